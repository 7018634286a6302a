/*
 * Holds the working parts of an in-memory XML tree: the storage of node texts, the linking and
 * destruction of nodes, attribute and namespace lookup on elements, and the escaping of markup
 * characters. A node keeps its allocator and passes it to its texts on each assignment and
 * release, since the texts do not remember it themselves. Linked children and attributes belong to
 * the node that holds them and are destroyed with it, while detaching one hands it back to the
 * caller. Markup is appended to the caller's string through a short-lived compact writer, except
 * for plain text nodes, which are escaped directly.
 */
#include "Foundation/Xml/Nodes.h"

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Xml/Document.h"
#include "Foundation/Xml/Writer.h"

// A violated tree contract is reported and the operation then does nothing, so a handler that
// lets execution go on never sees a corrupted child list.
#define XML_REQUIRE(condition, message)                                                                        \
    do                                                                                                         \
    {                                                                                                          \
        if (!(condition))                                                                                      \
        {                                                                                                      \
            CORE_ASSERT_MSG(condition, message);                                                           \
            return;                                                                                            \
        }                                                                                                      \
    } while (0)

namespace foundation::xml {

using detail::Equal;

namespace {

// The XML namespaces standard binds these two names to the prefixes xml and xmlns without a
// declaration. The two resolve methods of XmlElement fall back on them once no element up the tree
// has a match.
const char8_t kXmlNamespace[] = u8"http://www.w3.org/XML/1998/namespace";
const char8_t kXmlnsNamespace[] = u8"http://www.w3.org/2000/xmlns/";

// The size excludes the terminator, so callers that measure an array pass sizeof minus one.
XmlStringView ViewOf(const char8_t* text, size_t size) noexcept { return XmlStringView(text, size); }

// The view does not own its bytes. The callers here pass string literals, which live as long as
// the program, so such a view may even be returned.
XmlStringView Literal(const char* text) noexcept
{
    return XmlStringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
}


// Compact settings make the writer print exactly the outer markup.
XmlWriteSettings OuterXmlSettings() noexcept
{
    XmlWriteSettings settings = XmlWriteSettings::Default();
    settings.indent = false;
    settings.compact = true;
    return settings;
}

// The writer exists just for this call and appends to whatever out already holds. The callback
// picks the write method that fits its node kind.
template <typename Write>
void AppendCompact(XmlString& out, Write&& write)
{
    XmlWriter writer(out, OuterXmlSettings());
    write(writer);
}

} // namespace

// --- node texts -----------------------------------------------------------------------------

bool detail::NodeText::Reserve(core::IAllocator& allocator, uint64_t size, uint64_t keep)
{
    // Capacity counts text bytes without the terminator. The block is one byte larger, so a text
    // that fills its capacity exactly still has room for the closing zero.
    if (size <= Capacity() && m_data)
        return true;
    CORE_ASSERT_MSG(size < kMaxSize, "XML node text of 2 GiB or more");
    if (size >= kMaxSize)
        return false;
    // Exact for the first text (parsed texts never grow); doubling once a text is appended to.
    const uint64_t doubled = uint64_t(Capacity()) * 2;
    // With a capacity of 10, a request for 12 gets 20 bytes, while one for 25 exceeds the doubled
    // size and gets exactly 25. Doubling is also given up once it would reach the size limit, so a
    // large text can still grow up to that limit.
    const uint64_t capacity = m_data && size < doubled && doubled < kMaxSize ? doubled : size;
    auto* block = static_cast<char8_t*>(allocator.Allocate(capacity + 1, 1));
    CORE_ASSERT_MSG(block != nullptr, "no memory for an XML node text");
    if (!block)
        return false;
    // The old bytes must be copied before the release below. A caller that overwrites everything
    // passes a keep of 0 and saves the copy.
    if (keep != 0)
        std::memcpy(block, m_data, keep);
    // The size is carried across the release so that Append still finds its write position
    // afterwards. Assign sets a new size itself.
    const uint32_t kept = m_size;
    Release(allocator);
    m_size = kept;
    m_data = block;
    m_capacity = uint32_t(capacity);
    return true;
}

// True for a pointer anywhere in the block, its terminator and unused room included. Assign and
// Append ask this first, because writing to or replacing the block would destroy a source that
// lies inside it.
bool detail::NodeText::Holds(const char8_t* p) const noexcept
{
    return m_data && p >= m_data && p <= m_data + Capacity();
}

// Goes through the list form, so a single text gets the same treatment of overlap, empty input and
// failed allocation.
void detail::NodeText::Assign(core::IAllocator& allocator, XmlStringView text)
{
    Assign(allocator, {text});
}

// Joins the pieces into one text with a single allocation at most: the first pass adds up the
// sizes and looks for overlap, the second copies. Pieces may view this very text.
void detail::NodeText::Assign(core::IAllocator& allocator, std::initializer_list<XmlStringView> pieces)
{
    uint64_t size = 0;
    bool aliased = false;
    for (XmlStringView piece : pieces)
    {
        size += piece.Size();
        // An empty piece is never read, so where it points does not matter.
        aliased = aliased || (piece.Size() != 0 && Holds(piece.Data()));
    }
    if (size == 0)
    {
        Clear();
        return;
    }
    if (aliased)
    {
        // A piece views this text itself: build a fresh text from it, then let the old one go.
        NodeText fresh;
        // The fresh text has no block yet, so nothing can overlap it and this inner call takes the
        // plain path below. The old block stays alive until the copy is complete.
        fresh.Assign(allocator, pieces);
        if (fresh.m_data == nullptr)
            return;
        Release(allocator);
        m_data = fresh.m_data;
        m_size = fresh.m_size;
        m_capacity = fresh.m_capacity;
        // The block now belongs to this text, so the local one must give up its pointer before it
        // goes out of scope.
        fresh.m_data = nullptr;
        return;
    }
    if (!Reserve(allocator, size, 0))
    {
        // Reserve leaves the old text in place when it fails. Clearing it makes the text read
        // empty instead of showing a stale value.
        Clear();
        return;
    }
    uint64_t at = 0;
    for (XmlStringView piece : pieces)
    {
        if (piece.Size() != 0)
            std::memcpy(m_data + at, piece.Data(), piece.Size());
        at += piece.Size();
    }
    m_size = uint32_t(size);
    m_data[size] = 0;
}

// Adds to the end and keeps the terminator in place. If the room cannot be had, the text stays as
// it was, because Reserve changes nothing on failure.
void detail::NodeText::Append(core::IAllocator& allocator, XmlStringView text)
{
    if (text.Size() == 0)
        return;
    if (Holds(text.Data()))
    {
        // Appending a part of itself: copy it out first.
        XmlString copy(text);
        // The copy lies outside this block, so the nested call goes straight to the plain append.
        Append(allocator, copy.GetView());
        return;
    }
    // The sum is taken in 64 bits. Two 32-bit sizes could wrap around and slip past the limit that
    // Reserve checks.
    const uint64_t size = uint64_t(m_size) + text.Size();
    if (!Reserve(allocator, size, m_size))
        return;
    std::memcpy(m_data + m_size, text.Data(), text.Size());
    m_size = uint32_t(size);
    m_data[size] = 0;
}


// Stores the text in one allocation, with size and capacity in a header in front of the bytes. A
// text that was never set has no block at all and costs one pointer, which is why assigning an
// empty text to it returns at once.
void detail::RareText::Assign(core::IAllocator& allocator, XmlStringView text)
{
    const uint64_t size = text.Size();
    if (!m_block && size == 0)
        return;
    if (m_block && size <= m_block->capacity)
    {
        // In place; memmove, as the text may view this very block.
        if (size != 0)
            std::memmove(Bytes(m_block), text.Data(), size);
        m_block->size = uint32_t(size);
        Bytes(m_block)[size] = 0;
        return;
    }
    CORE_ASSERT_MSG(size < 0x80000000u, "XML node text of 2 GiB or more");
    if (size >= 0x80000000u)
        return;
    // Short texts get a little room to change in place.
    constexpr uint64_t kLeast = 7;
    // A first text of 3 bytes gets a capacity of 7, so a later one of up to 7 bytes is written in
    // place. A text of 20 bytes gets exactly 20.
    const uint64_t capacity = size < kLeast ? kLeast : size;
    auto* block = static_cast<Block*>(allocator.Allocate(sizeof(Block) + capacity + 1, alignof(Block)));
    CORE_ASSERT_MSG(block != nullptr, "no memory for an XML node text");
    if (!block)
    {
        // As with NodeText, a text that could not be stored reads empty.
        if (m_block)
        {
            m_block->size = 0;
            Bytes(m_block)[0] = 0;
        }
        return;
    }
    // The old block is released only after this copy, since the text may be a view into it.
    std::memcpy(Bytes(block), text.Data(), size);
    Bytes(block)[size] = 0;
    block->size = uint32_t(size);
    block->capacity = uint32_t(capacity);
    Release(allocator);
    m_block = block;
}

// Stores the whole name once and remembers where the local part begins. For svg:rect, split into
// svg and rect, the start is 8 - 4 = 4.
void detail::QualifiedName::Set(core::IAllocator& allocator, XmlStringView qualifiedName, uint32_t& localStart)
{
    XmlStringView prefix, localName;
    XmlLexer::SplitQualifiedName(qualifiedName, prefix, localName);
    // Worked out before the assignment: the name may view the stored text, and the split views
    // would then point into a block that has been replaced.
    const uint64_t start = qualifiedName.Size() - localName.Size();
    text.Assign(allocator, qualifiedName);
    localStart = uint32_t(start);
}

// Builds the name from its parts. The prefix xlink with the local name href is stored as
// xlink:href with a start of 5 + 1 = 6; without a prefix no colon is written and the start is 0.
void detail::QualifiedName::Set(core::IAllocator& allocator, XmlStringView prefix, XmlStringView localName,
                                uint32_t& localStart)
{
    if (prefix.Size() == 0)
    {
        text.Assign(allocator, localName);
        localStart = 0;
        return;
    }
    text.Assign(allocator, {prefix, XmlStringView(u8":", 1), localName});
    localStart = uint32_t(prefix.Size() + 1);
}

// --- XmlNode --------------------------------------------------------------------------------

ChildIterator& ChildIterator::operator++() noexcept
{
    m_node = m_node->NextSibling();
    return *this;
}


// Runs the destructor and gives the memory back. It does not unlink the node, so the caller must
// already have taken it out of its parent's list or attribute array, or be discarding that whole
// list.
void XmlNode::Destroy(XmlNode* node)
{
    if (!node)
        return;
    // Read before the destructor runs, because the allocator is a member of the node and is still
    // needed for the final free.
    core::IAllocator& allocator = node->Allocator();
    // The kinds a parsed tree is made of are destroyed without a virtual call (each is final);
    // the rest, a document linked below an element included, through the virtual destructor.
    switch (node->m_type)
    {
    case XmlNodeType::Element: static_cast<XmlElement*>(node)->~XmlElement(); break;
    case XmlNodeType::Attribute: static_cast<XmlAttribute*>(node)->~XmlAttribute(); break;
    case XmlNodeType::Text: static_cast<XmlText*>(node)->~XmlText(); break;
    default: node->~XmlNode(); break;
    }
    allocator.Free(node);
}

// Walks the whole child list on every call, so it should not serve as a loop condition.
uint64_t XmlNode::ChildCount() const noexcept
{
    uint64_t count = 0;
    for (const XmlNode* child = m_firstChild; child; child = child->m_nextSibling)
        ++count;
    return count;
}


// Records that the tree differs from what was parsed. A parsed node sets the flag in its
// allocator, and the cast there relies on m_parsed being set only for nodes from a
// ParsedTreeAllocator. Other nodes report nothing, unless the node is itself a document.
void XmlNode::NoteChange() noexcept
{
    if (m_parsed)
        static_cast<detail::ParsedTreeAllocator*>(m_allocator)->changed = true;
    else if (m_type == XmlNodeType::Document)
        static_cast<XmlDocument*>(this)->NoteTreeChange();
}

// Checks nothing: callers must make sure that the child has no parent. In an empty list the child
// becomes both first and last.
void XmlNode::LinkFirst(XmlNode* child)
{
    NoteChange();
    child->m_parent = this;
    child->m_prevSibling = nullptr;
    child->m_nextSibling = m_firstChild;
    if (m_firstChild)
        m_firstChild->m_prevSibling = child;
    else
        m_lastChild = child;
    m_firstChild = child;
}

// Takes a node without a parent and owns it from then on. To move a node, remove it from its old
// parent first; otherwise two child lists would share one set of sibling links.
void XmlNode::AppendChild(XmlNode* child)
{
    XML_REQUIRE(child->m_parent == nullptr, "Node already has a parent");
    NoteChange();
    LinkLast(child);
}

void XmlNode::PrependChild(XmlNode* child)
{
    XML_REQUIRE(child->m_parent == nullptr, "Node already has a parent");
    LinkFirst(child);
}

// A null reference means the end of the list, so a loop that has run off its last sibling can pass
// its pointer unchanged.
void XmlNode::InsertBefore(XmlNode* newChild, XmlNode* refChild)
{
    if (!refChild)
    {
        AppendChild(newChild);
        return;
    }
    XML_REQUIRE(refChild->m_parent == this, "Reference child is not a child of this node");
    // This also stops a node from being inserted before itself, since the reference has just been
    // shown to have a parent.
    XML_REQUIRE(newChild->m_parent == nullptr, "New node already has a parent");
    NoteChange();
    if (refChild == m_firstChild)
    {
        LinkFirst(newChild);
        return;
    }
    newChild->m_parent = this;
    newChild->m_prevSibling = refChild->m_prevSibling;
    newChild->m_nextSibling = refChild;
    // The first child was handled above, so the reference has a previous sibling here.
    refChild->m_prevSibling->m_nextSibling = newChild;
    refChild->m_prevSibling = newChild;
}

// The mirror of InsertBefore: a null reference means the start of the list.
void XmlNode::InsertAfter(XmlNode* newChild, XmlNode* refChild)
{
    if (!refChild)
    {
        PrependChild(newChild);
        return;
    }
    XML_REQUIRE(refChild->m_parent == this, "Reference child is not a child of this node");
    XML_REQUIRE(newChild->m_parent == nullptr, "New node already has a parent");
    NoteChange();
    if (refChild == m_lastChild)
    {
        LinkLast(newChild);
        return;
    }
    newChild->m_parent = this;
    newChild->m_prevSibling = refChild;
    newChild->m_nextSibling = refChild->m_nextSibling;
    // The last child was handled above, so a next sibling exists here.
    refChild->m_nextSibling->m_prevSibling = newChild;
    refChild->m_nextSibling = newChild;
}

// Unlinks the child without destroying it; the caller then owns it and can link it elsewhere or
// destroy it.
void XmlNode::RemoveChild(XmlNode* child)
{
    XML_REQUIRE(child->m_parent == this, "Node is not a child of this node");
    NoteChange();
    // Parent and child may come from different allocators, for example a node created by hand
    // below a parsed one, so each reports the change for itself.
    child->NoteChange();
    if (child->m_prevSibling)
        child->m_prevSibling->m_nextSibling = child->m_nextSibling;
    else
        m_firstChild = child->m_nextSibling;
    if (child->m_nextSibling)
        child->m_nextSibling->m_prevSibling = child->m_prevSibling;
    else
        m_lastChild = child->m_prevSibling;
    // Cleared links are what let the node be inserted again, as the insert methods refuse one that
    // still has a parent.
    child->m_parent = nullptr;
    child->m_prevSibling = nullptr;
    child->m_nextSibling = nullptr;
    // A document keeps pointers of its own to some children and must drop them, or they would
    // outlast the removal.
    if (m_type == XmlNodeType::Document)
        static_cast<XmlDocument*>(this)->ForgetChild(child);
}

void XmlNode::RemoveFromParent()
{
    if (m_parent)
        m_parent->RemoveChild(this);
}

// Destroys all nodes below this one. The list is detached first, so this node already looks empty
// while its former children are being destroyed.
void XmlNode::ClearChildren()
{
    XmlNode* child = m_firstChild;
    m_firstChild = nullptr;
    m_lastChild = nullptr;
    // Without children the document's pointers are already null; the test also keeps the base
    // destructor from reaching into a document that is already destroyed.
    if (child && m_type == XmlNodeType::Document)
        static_cast<XmlDocument*>(this)->ForgetChild(nullptr);
    // The subtree is destroyed without recursion, whatever its depth: a node with children first
    // hands them to the list still to be destroyed, in front of its next sibling, so every node is
    // childless when its destructor runs.
    while (child)
    {
        XmlNode* next = child->m_nextSibling;
        if (XmlNode* grandchild = child->m_firstChild)
        {
            // Take a list A, B where A has the children x and y. Linking y to B and going on with
            // x leaves x, y, B to be destroyed, and A can go at once.
            child->m_lastChild->m_nextSibling = next;
            next = grandchild;
            child->m_firstChild = nullptr;
            child->m_lastChild = nullptr;
        }
        // A node that was moved up into the list still points to its former parent, which is
        // already destroyed, so the pointer is cleared before the destructor runs.
        child->m_parent = nullptr;
        Destroy(child);
        child = next;
    }
}

// The search starts at the node itself, so a document returns itself, and a node below nested
// documents gets the nearest one. A detached subtree has no document and yields null.
XmlDocument* XmlNode::OwnerDocument() const noexcept
{
    for (const XmlNode* node = this; node; node = node->m_parent)
        if (node->m_type == XmlNodeType::Document)
            return static_cast<XmlDocument*>(const_cast<XmlNode*>(node));
    return nullptr;
}

// --- XmlAttribute ---------------------------------------------------------------------------


XmlAttribute::XmlAttribute(core::IAllocator& allocator, XmlStringView qualifiedName, XmlStringView value)
    : XmlNode(allocator, XmlNodeType::Attribute)
{
    SetName(qualifiedName);
    SetValue(value);
}

XmlAttribute::XmlAttribute(core::IAllocator& allocator, XmlStringView prefix, XmlStringView localName,
                           XmlStringView namespaceUri, XmlStringView value)
    : XmlNode(allocator, XmlNodeType::Attribute)
{
    SetQualifiedName(prefix, localName, namespaceUri);
    SetValue(value);
}

// The texts need the allocator passed in to free their blocks, so each must be released here by
// hand. A text member added later needs its own line.
XmlAttribute::~XmlAttribute()
{
    m_name.text.Release(Allocator());
    m_namespaceUri.Release(Allocator());
    m_value.Release(Allocator());
}

void XmlAttribute::GetInnerText(XmlString& out) const { out.Append(Value()); }

void XmlAttribute::GetOuterXml(XmlString& out) const
{
    AppendCompact(out, [this](XmlWriter& writer) { writer.WriteAttribute(*this); });
}

// Changes just the name. The namespace URI stays as it was; SetQualifiedName sets both together.
void XmlAttribute::SetName(XmlStringView qualifiedName) { m_name.Set(Allocator(), qualifiedName, m_localStart); }

void XmlAttribute::SetQualifiedName(XmlStringView prefix, XmlStringView localName, XmlStringView namespaceUri)
{
    m_namespaceUri.Assign(Allocator(), namespaceUri);
    m_name.Set(Allocator(), prefix, localName, m_localStart);
}

void XmlAttribute::SetValue(XmlStringView value) { m_value.Assign(Allocator(), value); }

// Matches both forms of declaration: plain xmlns for the default namespace and xmlns:p for a
// prefix p.
bool XmlAttribute::IsNamespaceDeclaration() const noexcept
{
    return Equal(Name(), Literal("xmlns")) || Equal(Prefix(), Literal("xmlns"));
}

// Empty for the default declaration, but also for an attribute that declares nothing, so ask
// IsNamespaceDeclaration first to tell the two apart.
XmlStringView XmlAttribute::DeclaredPrefix() const noexcept
{
    if (Equal(Prefix(), Literal("xmlns")))
        return LocalName();
    return XmlStringView();
}

XmlStringView XmlAttribute::DeclaredNamespaceUri() const noexcept
{
    return IsNamespaceDeclaration() ? Value() : XmlStringView();
}

// --- XmlElement -----------------------------------------------------------------------------

// The attribute array shares the element's allocator (in every constructor): a parsed element
// and its array then come from the document's arena together.
XmlElement::XmlElement(core::IAllocator& allocator, XmlStringView tagName)
    : XmlNode(allocator, XmlNodeType::Element), m_attributes(allocator)
{
    SetTagName(tagName);
}

XmlElement::XmlElement(core::IAllocator& allocator, XmlStringView prefix, XmlStringView localName,
                       XmlStringView namespaceUri)
    : XmlNode(allocator, XmlNodeType::Element), m_attributes(allocator)
{
    SetQualifiedName(prefix, localName, namespaceUri);
}

// Attributes are not in the child list, so clearing the children does not reach them and they are
// destroyed here.
XmlElement::~XmlElement()
{
    for (XmlAttribute* attribute : m_attributes)
        Destroy(attribute);
    m_attributes.Clear();
    // The namespace table comes from the default allocator, not from the element's own, and must
    // go back to the same place.
    core::DefaultAllocator().Delete(m_namespaces);
    m_tagName.text.Release(Allocator());
    m_namespaceUri.Release(Allocator());
}

void XmlElement::GetInnerText(XmlString& out) const
{
    // Pre-order over the subtree without recursion; only text and CDATA contribute, and a nested
    // node of another kind (a document linked below an element) answers for itself.
    const XmlNode* node = FirstChild();
    while (node)
    {
        const XmlNodeType type = node->NodeType();
        if (type == XmlNodeType::Element && node->FirstChild())
        {
            node = node->FirstChild();
            continue;
        }
        // An element that gets this far has no children and adds nothing. Comments and processing
        // instructions are asked too, but append nothing.
        if (type != XmlNodeType::Element)
            node->GetInnerText(out);
        // Climbs until some ancestor has a next sibling. Stopping at this element keeps the walk
        // from running on into its own siblings.
        while (node != this && !node->NextSibling())
            node = node->Parent();
        node = node == this ? nullptr : node->NextSibling();
    }
}

void XmlElement::GetOuterXml(XmlString& out) const
{
    AppendCompact(out, [this](XmlWriter& writer) { writer.WriteElement(*this); });
}

void XmlElement::SetTagName(XmlStringView qualifiedName) { m_tagName.Set(Allocator(), qualifiedName, m_localStart); }

void XmlElement::SetQualifiedName(XmlStringView prefix, XmlStringView localName, XmlStringView namespaceUri)
{
    m_namespaceUri.Assign(Allocator(), namespaceUri);
    m_tagName.Set(Allocator(), prefix, localName, m_localStart);
}

// Compares the full name with its prefix, one attribute after another, and returns the first
// match.
XmlAttribute* XmlElement::GetAttributeNode(XmlStringView name) const noexcept
{
    for (XmlAttribute* attribute : m_attributes)
        if (Equal(attribute->Name(), name))
            return attribute;
    return nullptr;
}

// A missing attribute and one with an empty value both read empty; GetAttributeNode tells them
// apart.
XmlStringView XmlElement::GetAttribute(XmlStringView name) const noexcept
{
    const XmlAttribute* attribute = GetAttributeNode(name);
    return attribute ? attribute->Value() : XmlStringView();
}

// Matches by namespace and local name, so the prefix that the attribute was written with plays no
// part.
XmlAttribute* XmlElement::GetAttributeNodeNS(XmlStringView namespaceUri, XmlStringView localName) const noexcept
{
    for (XmlAttribute* attribute : m_attributes)
        if (Equal(attribute->NamespaceUri(), namespaceUri) && Equal(attribute->LocalName(), localName))
            return attribute;
    return nullptr;
}

bool XmlElement::HasAttributeNS(XmlStringView namespaceUri, XmlStringView localName) const noexcept
{
    return GetAttributeNodeNS(namespaceUri, localName) != nullptr;
}

XmlStringView XmlElement::GetAttributeNS(XmlStringView namespaceUri, XmlStringView localName) const noexcept
{
    const XmlAttribute* attribute = GetAttributeNodeNS(namespaceUri, localName);
    return attribute ? attribute->Value() : XmlStringView();
}

XmlAttribute* XmlElement::SetAttribute(XmlStringView name, XmlStringView value)
{
    if (XmlAttribute* existing = GetAttributeNode(name))
    {
        existing->SetValue(value);
        return existing;
    }
    return AddAttribute(name, value);
}

XmlAttribute* XmlElement::AddAttribute(XmlStringView name, XmlStringView value)
{
    return AddAttribute(Allocator(), name, value);
}

// An attribute found by namespace and local name gets the new value but keeps the prefix it had,
// even if the given name carries another one. Returns null if a new attribute cannot be allocated.
XmlAttribute* XmlElement::SetAttributeNS(XmlStringView namespaceUri, XmlStringView qualifiedName,
                                         XmlStringView value)
{
    XmlStringView prefix, localName;
    XmlLexer::SplitQualifiedName(qualifiedName, prefix, localName);
    if (XmlAttribute* existing = GetAttributeNodeNS(namespaceUri, localName))
    {
        existing->SetValue(value);
        return existing;
    }
    XmlAttribute* attribute = Allocator().New<XmlAttribute>(Allocator(), prefix, localName, namespaceUri, value);
    if (!attribute)
        return nullptr;
    attribute->SetOwnerElement(this);
    m_attributes.PushBack(attribute);
    return attribute;
}

// Takes ownership of the attribute and puts it at the end of the array. A different attribute with
// the same full name is destroyed, so pointers to it become invalid.
void XmlElement::SetAttributeNode(XmlAttribute* attribute)
{
    NoteChange();
    // An attribute that already has an owner (this element or another) is taken away from it
    // first; two arrays holding one attribute would destroy it twice.
    if (XmlElement* owner = attribute->OwnerElement())
        owner->RemoveAttributeNode(attribute);
    for (uint64_t i = 0; i < m_attributes.Size(); ++i)
    {
        if (Equal(m_attributes[i]->Name(), attribute->Name()))
        {
            Destroy(m_attributes[i]);
            m_attributes.RemoveAt(i);
            break;
        }
    }
    attribute->SetOwnerElement(this);
    m_attributes.PushBack(attribute);
    if (attribute->IsNamespaceDeclaration())
        DeclareNamespace(attribute->DeclaredPrefix(), attribute->Value());
}

// Destroys the attribute as well, so pointers to it become invalid. RemoveAttributeNode is the one
// that keeps it alive. An unknown name does nothing.
void XmlElement::RemoveAttribute(XmlStringView name)
{
    for (uint64_t i = 0; i < m_attributes.Size(); ++i)
    {
        if (Equal(m_attributes[i]->Name(), name))
        {
            Destroy(m_attributes[i]);
            m_attributes.RemoveAt(i);
            return;
        }
    }
}

void XmlElement::RemoveAttributeNS(XmlStringView namespaceUri, XmlStringView localName)
{
    for (uint64_t i = 0; i < m_attributes.Size(); ++i)
    {
        const XmlAttribute* attribute = m_attributes[i];
        if (Equal(attribute->NamespaceUri(), namespaceUri) && Equal(attribute->LocalName(), localName))
        {
            Destroy(m_attributes[i]);
            m_attributes.RemoveAt(i);
            return;
        }
    }
}

// Compares pointers, not names, and leaves the attribute alive without an owner, so the caller
// must destroy it or set it on another element.
void XmlElement::RemoveAttributeNode(XmlAttribute* attribute)
{
    NoteChange();
    for (uint64_t i = 0; i < m_attributes.Size(); ++i)
    {
        if (m_attributes[i] == attribute)
        {
            m_attributes.RemoveAt(i);
            attribute->SetOwnerElement(nullptr);
            return;
        }
    }
}

void XmlElement::ClearAttributes()
{
    for (XmlAttribute* attribute : m_attributes)
        Destroy(attribute);
    m_attributes.Clear();
    // The declarations go with the attributes, but the emptied table is kept for later use.
    if (m_namespaces)
        m_namespaces->Clear();
}

// Creates the table on the first declaration, so elements without one carry just a null pointer.
// An empty prefix stands for the default namespace, and declaring a prefix again replaces its URI.
void XmlElement::DeclareNamespace(XmlStringView prefix, XmlStringView namespaceUri)
{
    NoteChange();
    if (!m_namespaces)
        m_namespaces = core::DefaultAllocator().New<core::HashMap<XmlString, XmlString>>();
    CORE_ASSERT_MSG(m_namespaces != nullptr, "no memory for a namespace table");
    if (m_namespaces)
        m_namespaces->InsertOrAssign(XmlString(prefix), XmlString(namespaceUri));
}

// Looks from this element outwards, so the nearest declaration wins. The walk ends at the first
// parent that is not an element. The returned view may point into an element's table, so it must
// not be kept across changes to that table.
XmlStringView XmlElement::ResolveNamespacePrefix(XmlStringView prefix) const
{
    const XmlString key(prefix);
    for (const XmlElement* element = this;;)
    {
        // The test is on the entry, not on its text: a prefix bound to an empty URI ends the
        // search here and hides outer declarations.
        if (const XmlString* uri = element->m_namespaces ? element->m_namespaces->Find(key) : nullptr)
            return uri->GetView();
        const XmlNode* parent = element->Parent();
        if (!parent || parent->NodeType() != XmlNodeType::Element)
            break;
        element = static_cast<const XmlElement*>(parent);
    }
    if (Equal(prefix, Literal("xml")))
        return ViewOf(kXmlNamespace, sizeof(kXmlNamespace) - 1);
    if (Equal(prefix, Literal("xmlns")))
        return ViewOf(kXmlnsNamespace, sizeof(kXmlnsNamespace) - 1);
    return XmlStringView();
}

// The reverse lookup, from URI to prefix. An empty result can mean the default namespace or no
// match at all. If one element binds several prefixes to the URI, the first in the table's
// iteration order is returned.
XmlStringView XmlElement::ResolveNamespaceUri(XmlStringView namespaceUri) const
{
    for (const XmlElement* element = this;;)
    {
        if (element->m_namespaces)
            for (const auto& entry : *element->m_namespaces)
                if (Equal(entry.value.GetView(), namespaceUri))
                    return entry.key.GetView();
        const XmlNode* parent = element->Parent();
        if (!parent || parent->NodeType() != XmlNodeType::Element)
            break;
        element = static_cast<const XmlElement*>(parent);
    }
    if (Equal(namespaceUri, ViewOf(kXmlNamespace, sizeof(kXmlNamespace) - 1)))
        return Literal("xml");
    if (Equal(namespaceUri, ViewOf(kXmlnsNamespace, sizeof(kXmlnsNamespace) - 1)))
        return Literal("xmlns");
    return XmlStringView();
}

// The given node is itself the first candidate, so callers pass the neighbour they want to start
// from. The loop ends at an element or at null, which makes the cast valid in both cases.
XmlElement* XmlElement::NextElement(XmlNode* node, bool forward) noexcept
{
    while (node && node->NodeType() != XmlNodeType::Element)
        node = forward ? node->NextSibling() : node->PrevSibling();
    return static_cast<XmlElement*>(node);
}

XmlElement* XmlElement::FirstChildElement() const noexcept { return NextElement(FirstChild(), true); }
XmlElement* XmlElement::LastChildElement() const noexcept { return NextElement(LastChild(), false); }
XmlElement* XmlElement::NextSiblingElement() const noexcept { return NextElement(NextSibling(), true); }
XmlElement* XmlElement::PrevSiblingElement() const noexcept { return NextElement(PrevSibling(), false); }

// An empty name is compared like any other here; it does not stand for every element as it does in
// the two collecting methods below.
XmlElement* XmlElement::GetFirstChildElement(XmlStringView name) const noexcept
{
    for (XmlElement* child = FirstChildElement(); child; child = child->NextSiblingElement())
        if (Equal(child->TagName(), name))
            return child;
    return nullptr;
}

// Looks at direct children only and adds to the array without clearing it, so results of several
// calls can be gathered. An empty name takes every element.
void XmlElement::GetChildElements(XmlStringView name, core::Array<XmlElement*>& out) const
{
    for (XmlElement* child = FirstChildElement(); child; child = child->NextSiblingElement())
        if (name.Size() == 0 || Equal(child->TagName(), name))
            out.PushBack(child);
}

// Collects matches in document order and leaves out this element itself. Unlike GetInnerText, the
// walk enters any node that has children, whatever its kind.
void XmlElement::GetDescendantElements(XmlStringView name, core::Array<XmlElement*>& out) const
{
    // Iterative pre-order walk, so programmatically built deep trees cannot exhaust the stack.
    const XmlNode* node = FirstChild();
    while (node)
    {
        if (node->NodeType() == XmlNodeType::Element)
        {
            XmlElement* element = static_cast<XmlElement*>(const_cast<XmlNode*>(node));
            if (name.Size() == 0 || Equal(element->TagName(), name))
                out.PushBack(element);
        }
        if (node->FirstChild())
        {
            node = node->FirstChild();
            continue;
        }
        while (node != this && !node->NextSibling())
            node = node->Parent();
        node = node == this ? nullptr : node->NextSibling();
    }
}

// Replaces all children by one text node, or by none if the text is empty. The text must not view
// anything below this element, because the children are destroyed before it is copied.
void XmlElement::SetTextContent(XmlStringView text)
{
    ClearChildren();
    if (text.Size() == 0)
        return;
    if (XmlText* node = Allocator().New<XmlText>(Allocator(), text))
        AppendChild(node);
}

// --- character data nodes -------------------------------------------------------------------


XmlText::XmlText(core::IAllocator& allocator, XmlStringView text) : XmlNode(allocator, XmlNodeType::Text)
{
    SetText(text);
}

XmlText::~XmlText() { m_text.Release(Allocator()); }

void XmlText::GetInnerText(XmlString& out) const { out.Append(Text()); }

void XmlText::GetOuterXml(XmlString& out) const { EscapeText(Text(), out); }

void XmlText::SetText(XmlStringView text)
{
    m_text.Assign(Allocator(), text);
    UpdateWhitespaceFlag();
}

// The flag covers the whole text, so it is worked out again from the start after each append; many
// small appends to a long blank text scan it each time.
void XmlText::AppendText(XmlStringView text)
{
    m_text.Append(Allocator(), text);
    UpdateWhitespaceFlag();
}

void XmlText::Clear()
{
    m_text.Clear();
    UpdateWhitespaceFlag();
}

// Must run after every change of m_text. The text counts as whitespace if its leading whitespace
// spans all of it: two blanks and a letter give 2 against 3, so false, while an empty text gives 0
// against 0, so true.
void XmlText::UpdateWhitespaceFlag() noexcept
{
    m_textIsWhitespace = XmlLexer::GetWhitespaceLength(Text()) == m_text.Size();
}

XmlCData::XmlCData(core::IAllocator& allocator, XmlStringView data) : XmlNode(allocator, XmlNodeType::CData)
{
    SetData(data);
}

XmlCData::~XmlCData() { m_data.Release(Allocator()); }

void XmlCData::GetInnerText(XmlString& out) const { out.Append(Data()); }

void XmlCData::GetOuterXml(XmlString& out) const
{
    AppendCompact(out, [this](XmlWriter& writer) { writer.WriteCData(*this); });
}

void XmlCData::SetData(XmlStringView data) { m_data.Assign(Allocator(), data); }
void XmlCData::Clear() { m_data.Clear(); }

XmlComment::XmlComment(core::IAllocator& allocator, XmlStringView text) : XmlNode(allocator, XmlNodeType::Comment)
{
    SetText(text);
}

XmlComment::~XmlComment() { m_text.Release(Allocator()); }

// Comments, declarations and processing instructions are not content, so their inner text stays
// empty and out is left untouched.
void XmlComment::GetInnerText(XmlString&) const {}

void XmlComment::GetOuterXml(XmlString& out) const
{
    AppendCompact(out, [this](XmlWriter& writer) { writer.WriteComment(*this); });
}

void XmlComment::SetText(XmlStringView text) { m_text.Assign(Allocator(), text); }
void XmlComment::Clear() { m_text.Clear(); }

// An empty standalone value stands for one that was not given.
XmlDeclaration::XmlDeclaration(core::IAllocator& allocator)
    : XmlDeclaration(allocator, Literal("1.0"), Literal("utf-8"), XmlStringView())
{
}

XmlDeclaration::XmlDeclaration(core::IAllocator& allocator, XmlStringView version, XmlStringView encoding,
                               XmlStringView standalone)
    : XmlNode(allocator, XmlNodeType::Declaration)
{
    SetVersion(version);
    SetEncoding(encoding);
    SetStandalone(standalone);
}

XmlDeclaration::~XmlDeclaration()
{
    m_version.Release(Allocator());
    m_encoding.Release(Allocator());
    m_standalone.Release(Allocator());
}

void XmlDeclaration::GetInnerText(XmlString&) const {}

void XmlDeclaration::GetOuterXml(XmlString& out) const
{
    AppendCompact(out, [this](XmlWriter& writer) { writer.WriteDeclaration(*this); });
}

void XmlDeclaration::SetVersion(XmlStringView version) { m_version.Assign(Allocator(), version); }
void XmlDeclaration::SetEncoding(XmlStringView encoding) { m_encoding.Assign(Allocator(), encoding); }
void XmlDeclaration::SetStandalone(XmlStringView standalone) { m_standalone.Assign(Allocator(), standalone); }

XmlProcessingInstruction::XmlProcessingInstruction(core::IAllocator& allocator, XmlStringView target,
                                                   XmlStringView data)
    : XmlNode(allocator, XmlNodeType::ProcessingInstruction)
{
    SetTarget(target);
    SetData(data);
}

XmlProcessingInstruction::~XmlProcessingInstruction()
{
    m_target.Release(Allocator());
    m_data.Release(Allocator());
}

void XmlProcessingInstruction::GetInnerText(XmlString&) const {}

void XmlProcessingInstruction::GetOuterXml(XmlString& out) const
{
    AppendCompact(out, [this](XmlWriter& writer) { writer.WriteProcessingInstruction(*this); });
}

void XmlProcessingInstruction::SetTarget(XmlStringView target) { m_target.Assign(Allocator(), target); }
void XmlProcessingInstruction::SetData(XmlStringView data) { m_data.Assign(Allocator(), data); }

// --- escaping -------------------------------------------------------------------------------

namespace {

// Copies runs of ordinary bytes in one append; `replacement` gives the entity for a byte or null.
template <typename Replacement>
void EscapeWith(XmlStringView text, XmlString& out, Replacement&& replacement)
{
    const char8_t* p = text.Data();
    const size_t n = text.Size();
    size_t runStart = 0;
    for (size_t i = 0; i < n; ++i)
    {
        // The entities replace ASCII characters only. All bytes of a multi-byte UTF-8 sequence lie
        // above that range, so such characters are never split or changed.
        const char* entity = replacement(p[i]);
        if (!entity)
            continue;
        // For a<b the run a is appended, then the entity, and the next run starts at index 2. The
        // append after the loop adds b; without it, everything behind the last entity would be
        // lost.
        out.Append(p + runStart, i - runStart);
        out.Append(reinterpret_cast<const char8_t*>(entity), std::strlen(entity));
        runStart = i + 1;
    }
    out.Append(p + runStart, n - runStart);
}

} // namespace

// Quotes may stand as they are between tags. The closing bracket is escaped because XML forbids
// the sequence ]]> in character data.
void EscapeText(XmlStringView text, XmlString& out)
{
    EscapeWith(text, out, [](char8_t c) -> const char* {
        switch (c)
        {
        case u8'&': return "&amp;";
        case u8'<': return "&lt;";
        case u8'>': return "&gt;";
        default: return nullptr;
        }
    });
}

// A parser turns a raw tab or line break in an attribute value into a space, so these are written
// as character references to survive reading back. Both kinds of quotes are escaped, so the result
// fits either delimiter.
void EscapeAttributeValue(XmlStringView text, XmlString& out)
{
    EscapeWith(text, out, [](char8_t c) -> const char* {
        switch (c)
        {
        case u8'\t': return "&#x9;";
        case u8'\n': return "&#xA;";
        case u8'\r': return "&#xD;";
        case u8'"': return "&quot;";
        case u8'&': return "&amp;";
        case u8'\'': return "&apos;";
        case u8'<': return "&lt;";
        case u8'>': return "&gt;";
        default: return nullptr;
        }
    });
}

// Leaves the apostrophe unescaped, so the result belongs between double quotes only.
void detail::EscapeDeclarationValue(XmlStringView text, XmlString& out)
{
    EscapeWith(text, out, [](char8_t c) -> const char* {
        switch (c)
        {
        case u8'"': return "&quot;";
        case u8'&': return "&amp;";
        case u8'<': return "&lt;";
        default: return nullptr;
        }
    });
}

} // namespace foundation::xml
