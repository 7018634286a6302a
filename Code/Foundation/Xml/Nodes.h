// XML document model: the node classes of the in-memory tree that the parser builds, the writer
// prints and the engine's loaders walk. XmlDocument itself is in Document.h.
//
// Ownership: a node owns its children (a doubly linked list) and an element owns its attributes
// (an array; attributes are never linked as children). Nodes are allocated from an IAllocator
// (alignment 8) and freed through the allocator stored in each node, so a tree may live on a
// dedicated allocator. A node's texts (names, values, data) are blocks from that same allocator,
// so parsed nodes and their texts share the document's arena; a qualified name is held once and
// its prefix and local name are views into it. Text is UTF-8 held as bytes; names and values
// compare byte for byte, without case folding or normalisation.
//
// Threads: none. A tree belongs to one thread at a time; nothing is locked. Misuse of the tree
// operations (linking a node that has a parent, a reference node of another parent) is a
// contract violation.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Memory/Arena.h"
#include "Foundation/Xml/Lexer.h"

#include <cstdint>
#include <initializer_list>

namespace foundation::xml {

enum class XmlNodeType : uint8_t
{
    Document = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    Comment = 5,
    Declaration = 6,
    ProcessingInstruction = 7,
};

class XmlNode;
class XmlElement;
class XmlDocument;

namespace detail {

// One text of a node: a NUL-terminated block from the node's allocator, or none while empty. The
// node passes its allocator in, which keeps the text at 16 bytes; the node releases it when it
// is destroyed. A parsed node's texts are borrowed: they sit in the node's own block, right after
// the node, and go with it; a change that needs more room moves the text to a block of its own.
// Texts of 2 GiB and more are a contract violation.
class NodeText
{
public:
    NodeText() noexcept = default;
    NodeText(const NodeText&) = delete;
    NodeText& operator=(const NodeText&) = delete;

    XmlStringView View() const noexcept { return m_data ? XmlStringView(m_data, m_size) : XmlStringView(u8"", 0); }
    uint64_t Size() const noexcept { return m_size; }
    void Assign(core::IAllocator& allocator, XmlStringView text);
    // `pieces` written one after another.
    void Assign(core::IAllocator& allocator, std::initializer_list<XmlStringView> pieces);
    void Append(core::IAllocator& allocator, XmlStringView text);
    void Clear() noexcept
    {
        m_size = 0;
        if (m_data)
            m_data[0] = 0;
    }
    void Release(core::IAllocator& allocator) noexcept
    {
        if (m_data && !(m_capacity & kBorrowed))
            allocator.Free(m_data);
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }
    // Copies `text` to `room` (size + 1 bytes that outlive this text) and advances it.
    void Borrow(char8_t*& room, XmlStringView text) noexcept
    {
        if (text.Size() == 0)
            return;
        CopySmall(room, text.Data(), text.Size());
        room[text.Size()] = 0;
        m_data = room;
        m_size = uint32_t(text.Size());
        m_capacity = uint32_t(text.Size()) | kBorrowed;
        room += text.Size() + 1;
    }
    // Room Borrow needs for `text`.
    static uint64_t RoomFor(XmlStringView text) noexcept { return text.Size() == 0 ? 0 : text.Size() + 1; }

private:
    // Parsed names and values are mostly a few bytes: two overlapping fixed-size moves copy them
    // without a library call.
    static void CopySmall(char8_t* to, const char8_t* from, uint64_t n) noexcept
    {
        if (n >= 8 && n <= 16)
        {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        }
        else if (n >= 4 && n < 8)
        {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        }
        else if (n < 4)
        {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
        else
            std::memcpy(to, from, n);
    }

    static constexpr uint32_t kBorrowed = 0x80000000u;
    static constexpr uint64_t kMaxSize = kBorrowed - 1;
    uint32_t Capacity() const noexcept { return m_capacity & ~kBorrowed; }
    bool Holds(const char8_t* p) const noexcept;
    // Room for at least `size` bytes and the terminator, keeping the first `keep` bytes.
    bool Reserve(core::IAllocator& allocator, uint64_t size, uint64_t keep);

    char8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0; // bytes before the terminator; the top bit marks a borrowed text
};

// A text most nodes never have (a namespace URI): a single pointer while unset, the size and
// the bytes with their terminator in a block from the node's allocator once set. The node passes
// its allocator in and releases the text when it is destroyed, as with NodeText.
class RareText
{
public:
    RareText() noexcept = default;
    RareText(const RareText&) = delete;
    RareText& operator=(const RareText&) = delete;

    XmlStringView View() const noexcept
    {
        return m_block ? XmlStringView(Bytes(m_block), m_block->size) : XmlStringView(u8"", 0);
    }
    void Assign(core::IAllocator& allocator, XmlStringView text);
    void Release(core::IAllocator& allocator) noexcept
    {
        if (m_block)
            allocator.Free(m_block);
        m_block = nullptr;
    }

private:
    // The header of the block; the bytes follow it.
    struct Block
    {
        uint32_t size;
        uint32_t capacity; // bytes before the terminator
    };
    static char8_t* Bytes(Block* block) noexcept { return reinterpret_cast<char8_t*>(block + 1); }
    Block* m_block = nullptr;
};

// A qualified name held once: the prefix and the local name are views into it. Where the local
// name starts (0 without a prefix, else the prefix length plus the colon) is kept by the node,
// in room its base class has spare, and passed in.
struct QualifiedName
{
    NodeText text;

    XmlStringView Name() const noexcept { return text.View(); }
    XmlStringView Prefix(uint32_t localStart) const noexcept
    {
        return XmlStringView(text.View().Data(), localStart ? localStart - 1 : 0);
    }
    XmlStringView LocalName(uint32_t localStart) const noexcept { return XmlLexer::Rest(text.View(), localStart); }
    // Split at the first colon.
    void Set(core::IAllocator& allocator, XmlStringView qualifiedName, uint32_t& localStart);
    void Borrow(char8_t*& room, XmlStringView qualifiedName, uint32_t& localStart) noexcept
    {
        // The split of SplitQualifiedName, by a plain scan: parsed names are short.
        uint32_t colon = 0;
        const char8_t* p = qualifiedName.Data();
        const uint64_t n = qualifiedName.Size();
        for (uint64_t i = 0; i < n; ++i)
        {
            if (p[i] == ':')
            {
                colon = uint32_t(i + 1);
                break;
            }
        }
        localStart = colon;
        text.Borrow(room, qualifiedName);
    }
    void Set(core::IAllocator& allocator, XmlStringView prefix, XmlStringView localName, uint32_t& localStart);
};

// A node of type T, made empty from `source` in one block with `room` bytes after it for its
// borrowed texts; `at` points there. The node frees itself through `owner`. Null when the
// allocator gives no memory. `Source` is an IAllocator, or the arena by its own type so that its
// Allocate inlines.
template <typename T, typename Source>
T* NewNodeWithRoom(Source& source, core::IAllocator& owner, uint64_t room, char8_t*& at)
{
    void* block = source.Allocate(sizeof(T) + room, alignof(T));
    if (!block)
        return nullptr;
    at = static_cast<char8_t*>(block) + sizeof(T);
    return ::new (block) T(owner);
}
template <typename T, typename Source>
T* NewNodeWithRoom(Source& allocator, uint64_t room, char8_t*& at)
{
    return NewNodeWithRoom<T>(allocator, allocator, room, at);
}

// The allocator of the nodes one parse makes: the document's arena, and a mark that the tree was
// changed from outside the parser in a way that lets a node leave it or brings in one the arena
// cannot simply drop. Unmarked, the document lets go of the whole tree by counting its blocks
// back instead of walking it. It lives in the arena itself, so that a node that left the tree
// reaches it after the document is gone.
class ParsedTreeAllocator final : public core::IAllocator
{
public:
    explicit ParsedTreeAllocator(core::ArenaAllocator& arena) noexcept : m_arena(arena) {}
    void* Allocate(uint64_t size, uint64_t alignment) override { return m_arena.Allocate(size, alignment); }
    void Free(void* ptr) override { m_arena.Free(ptr); }
    core::ArenaAllocator& Arena() const noexcept { return m_arena; }

    bool changed = false;

private:
    core::ArenaAllocator& m_arena;
};

} // namespace detail

// Walks a child list through next-sibling links; null is the end.
class ChildIterator
{
public:
    explicit ChildIterator(XmlNode* node) noexcept : m_node(node) {}
    XmlNode* operator*() const noexcept { return m_node; }
    ChildIterator& operator++() noexcept;
    bool operator!=(const ChildIterator& other) const noexcept { return m_node != other.m_node; }

private:
    XmlNode* m_node;
};

class ChildRange
{
public:
    explicit ChildRange(XmlNode* first) noexcept : m_first(first) {}
    ChildIterator begin() const noexcept { return ChildIterator(m_first); }
    ChildIterator end() const noexcept { return ChildIterator(nullptr); }

private:
    XmlNode* m_first;
};

// Abstract base of the eight node kinds.
class XmlNode
{
public:
    XmlNode(core::IAllocator& allocator, XmlNodeType type) noexcept : m_allocator(&allocator), m_type(type) {}
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;
    // Destroys every child (each freed through its own allocator), at any depth without recursion.
    virtual ~XmlNode()
    {
        if (m_firstChild)
            ClearChildren();
    }

    // Links `child` (which must have no parent) as the last child.
    virtual void AppendChild(XmlNode* child);
    // Appends the node's text content to `out` (never clears it).
    virtual void GetInnerText(XmlString& out) const = 0;
    // Appends the node's markup to `out`, without indentation or line breaks; nothing when the
    // writer refuses the subtree (see XmlWriter).
    virtual void GetOuterXml(XmlString& out) const = 0;

    core::IAllocator& Allocator() const noexcept { return *m_allocator; }
    XmlNodeType NodeType() const noexcept { return m_type; }
    XmlNode* Parent() const noexcept { return m_parent; }
    XmlNode* FirstChild() const noexcept { return m_firstChild; }
    XmlNode* LastChild() const noexcept { return m_lastChild; }
    XmlNode* PrevSibling() const noexcept { return m_prevSibling; }
    XmlNode* NextSibling() const noexcept { return m_nextSibling; }
    bool HasChildren() const noexcept { return m_firstChild != nullptr; }
    // Walks the list.
    uint64_t ChildCount() const noexcept;
    ChildRange Children() const noexcept { return ChildRange(m_firstChild); }

    void PrependChild(XmlNode* child);
    // A null `refChild` appends through the virtual AppendChild.
    void InsertBefore(XmlNode* newChild, XmlNode* refChild);
    // A null `refChild` links `newChild` first.
    void InsertAfter(XmlNode* newChild, XmlNode* refChild);
    // Unlinks `child`; it is not destroyed and now belongs to the caller.
    void RemoveChild(XmlNode* child);
    void RemoveFromParent();
    // Unlinks, destroys and frees every child.
    void ClearChildren();
    // The nearest Document node from this node up through the parents; null when none.
    XmlDocument* OwnerDocument() const noexcept;

    // Runs the node's destructor and frees it through its own allocator; null does nothing.
    static void Destroy(XmlNode* node);

protected:
    // Marks the parsed tree this node is in (when it is a parsed node or a document) as changed:
    // for every link, unlink and namespace table, see detail::ParsedTreeAllocator.
    void NoteChange() noexcept;
    // For a node made for `other` from its allocator (an attribute for its element).
    void TakeParsedMark(const XmlNode& other) noexcept { m_parsed = other.m_parsed; }
    // Links `child` last without the checks of AppendChild, for a caller that made the child.
    void LinkLast(XmlNode* child) noexcept
    {
        child->m_parent = this;
        child->m_prevSibling = m_lastChild;
        child->m_nextSibling = nullptr;
        if (m_lastChild)
            m_lastChild->m_nextSibling = child;
        else
            m_firstChild = child;
        m_lastChild = child;
    }

private:
    friend class XmlDocument; // the parser links the nodes it makes through LinkLast

    void LinkFirst(XmlNode* child);

    core::IAllocator* m_allocator;
    XmlNodeType m_type;
    // Made by a parse of a document whose nodes free through a detail::ParsedTreeAllocator.
    bool m_parsed = false;

protected:
    // Fields of the kinds kept in what would otherwise be padding, so that the many small parsed
    // nodes take fewer bytes: a text's whitespace mark; where the local name starts in an
    // element's or attribute's qualified name (see detail::QualifiedName).
    bool m_textIsWhitespace = false;
    uint32_t m_localStart = 0;

private:
    XmlNode* m_parent = nullptr;
    XmlNode* m_firstChild = nullptr;
    XmlNode* m_lastChild = nullptr;
    XmlNode* m_prevSibling = nullptr;
    XmlNode* m_nextSibling = nullptr;
};

class XmlAttribute final : public XmlNode
{
public:
    explicit XmlAttribute(core::IAllocator& allocator) : XmlNode(allocator, XmlNodeType::Attribute) {}
    XmlAttribute(core::IAllocator& allocator, XmlStringView qualifiedName, XmlStringView value);
    XmlAttribute(core::IAllocator& allocator, XmlStringView prefix, XmlStringView localName,
                 XmlStringView namespaceUri, XmlStringView value);
    ~XmlAttribute() override;

    void GetInnerText(XmlString& out) const override;
    void GetOuterXml(XmlString& out) const override;

    XmlStringView Name() const noexcept { return m_name.Name(); }
    XmlStringView Prefix() const noexcept { return m_name.Prefix(m_localStart); }
    XmlStringView LocalName() const noexcept { return m_name.LocalName(m_localStart); }
    XmlStringView NamespaceUri() const noexcept { return m_namespaceUri.View(); }
    XmlStringView Value() const noexcept { return m_value.View(); }
    XmlElement* OwnerElement() const noexcept { return m_owner; }

    // Stores the name and splits it at its first colon; the namespace URI stays.
    void SetName(XmlStringView qualifiedName);
    void SetQualifiedName(XmlStringView prefix, XmlStringView localName, XmlStringView namespaceUri);
    void SetValue(XmlStringView value);
    void SetOwnerElement(XmlElement* element) noexcept { m_owner = element; }

    // The name is exactly "xmlns" or the prefix is exactly "xmlns".
    bool IsNamespaceDeclaration() const noexcept;
    // The prefix a declaration binds: empty for "xmlns", the local name for "xmlns:p".
    XmlStringView DeclaredPrefix() const noexcept;
    XmlStringView DeclaredNamespaceUri() const noexcept;

private:
    friend class XmlElement;

    detail::QualifiedName m_name;
    detail::RareText m_namespaceUri;
    detail::NodeText m_value;
    XmlElement* m_owner = nullptr;
};

class XmlElement final : public XmlNode
{
public:
    explicit XmlElement(core::IAllocator& allocator)
        : XmlNode(allocator, XmlNodeType::Element), m_attributes(allocator)
    {
    }
    XmlElement(core::IAllocator& allocator, XmlStringView tagName);
    XmlElement(core::IAllocator& allocator, XmlStringView prefix, XmlStringView localName,
               XmlStringView namespaceUri);
    // Destroys the attributes (each through its own allocator), then the children.
    ~XmlElement() override;

    void GetInnerText(XmlString& out) const override;
    void GetOuterXml(XmlString& out) const override;

    void SetTagName(XmlStringView qualifiedName);
    void SetQualifiedName(XmlStringView prefix, XmlStringView localName, XmlStringView namespaceUri);
    XmlStringView TagName() const noexcept { return m_tagName.Name(); }
    XmlStringView Prefix() const noexcept { return m_tagName.Prefix(m_localStart); }
    XmlStringView LocalName() const noexcept { return m_tagName.LocalName(m_localStart); }
    XmlStringView NamespaceUri() const noexcept { return m_namespaceUri.View(); }
    uint64_t AttributeCount() const noexcept { return m_attributes.Size(); }
    const core::Array<XmlAttribute*>& Attributes() const noexcept { return m_attributes; }

    // Lookups scan the attributes from the front and take the first match.
    bool HasAttribute(XmlStringView name) const noexcept { return GetAttributeNode(name) != nullptr; }
    // The value; an empty view when absent.
    XmlStringView GetAttribute(XmlStringView name) const noexcept;
    XmlAttribute* GetAttributeNode(XmlStringView name) const noexcept;
    bool HasAttributeNS(XmlStringView namespaceUri, XmlStringView localName) const noexcept;
    XmlStringView GetAttributeNS(XmlStringView namespaceUri, XmlStringView localName) const noexcept;
    XmlAttribute* GetAttributeNodeNS(XmlStringView namespaceUri, XmlStringView localName) const noexcept;

    // Replaces the value of an existing attribute in place, or appends a new one (a new namespace
    // declaration also binds its prefix). Returns the attribute, null when no memory was had.
    XmlAttribute* SetAttribute(XmlStringView name, XmlStringView value);
    // Matches by namespace URI and local name; never touches the namespace table.
    XmlAttribute* SetAttributeNS(XmlStringView namespaceUri, XmlStringView qualifiedName, XmlStringView value);
    // Takes ownership of `attribute` (taking it from the element that owns it, this one included):
    // an attribute of the same name is destroyed, the new one goes last, and a namespace
    // declaration rebinds its prefix.
    void SetAttributeNode(XmlAttribute* attribute);
    // These three never remove a namespace binding.
    void RemoveAttribute(XmlStringView name);
    void RemoveAttributeNS(XmlStringView namespaceUri, XmlStringView localName);
    // Unlinks without destroying; the caller owns the attribute afterwards.
    void RemoveAttributeNode(XmlAttribute* attribute);
    // Destroys every attribute and empties the namespace table.
    void ClearAttributes();

    void DeclareNamespace(XmlStringView prefix, XmlStringView namespaceUri);
    // Through this element and its element ancestors; the reserved "xml" and "xmlns" prefixes
    // resolve at the top; anything else unresolved gives an empty view.
    XmlStringView ResolveNamespacePrefix(XmlStringView prefix) const;
    XmlStringView ResolveNamespaceUri(XmlStringView namespaceUri) const;

    XmlElement* FirstChildElement() const noexcept;
    XmlElement* LastChildElement() const noexcept;
    XmlElement* NextSiblingElement() const noexcept;
    XmlElement* PrevSiblingElement() const noexcept;
    // From `node` itself, the first element walking next (forward) or previous siblings.
    static XmlElement* NextElement(XmlNode* node, bool forward) noexcept;

    // The first child element whose tag equals `name` (an empty name matches an empty tag only).
    XmlElement* GetFirstChildElement(XmlStringView name) const noexcept;
    // Appends child elements whose tag equals `name`, or all of them when `name` is empty.
    void GetChildElements(XmlStringView name, core::Array<XmlElement*>& out) const;
    // The same over all descendants in pre-order.
    void GetDescendantElements(XmlStringView name, core::Array<XmlElement*>& out) const;

    void GetTextContent(XmlString& out) const { GetInnerText(out); }
    // Destroys all children, then appends one text node holding `text` unless it is empty.
    void SetTextContent(XmlStringView text);

private:
    friend class XmlDocument;

    // Appends a new attribute (the caller knows the name is not present yet); a namespace
    // declaration binds its prefix. Null when no memory was had. The block comes from `allocator`:
    // the element's own, or the arena behind it by its own type (the parser's); the attribute
    // frees through the element's allocator either way.
    XmlAttribute* AddAttribute(XmlStringView name, XmlStringView value);
    template <typename Source>
    XmlAttribute* AddAttribute(Source& allocator, XmlStringView name, XmlStringView value);

    detail::QualifiedName m_tagName;
    detail::RareText m_namespaceUri;
    core::Array<XmlAttribute*> m_attributes;
    // Made by the first declaration (most elements declare none), on the default allocator.
    core::HashMap<XmlString, XmlString>* m_namespaces = nullptr;
};

template <typename Source>
XmlAttribute* XmlElement::AddAttribute(Source& allocator, XmlStringView name, XmlStringView value)
{
    // One block for the attribute and both its texts.
    char8_t* room = nullptr;
    XmlAttribute* attribute = detail::NewNodeWithRoom<XmlAttribute>(
        allocator, Allocator(), detail::NodeText::RoomFor(name) + detail::NodeText::RoomFor(value), room);
    if (!attribute)
        return nullptr;
    attribute->TakeParsedMark(*this);
    attribute->m_name.Borrow(room, name, attribute->m_localStart);
    attribute->m_value.Borrow(room, value);
    attribute->SetOwnerElement(this);
    // Most elements carry one attribute: the array starts with room for exactly that (it grows
    // by doubling from there), instead of the eight slots an empty array takes by default.
    if (m_attributes.Capacity() == 0)
        m_attributes.Reserve(1);
    m_attributes.PushBack(attribute);
    if (name.Size() >= 5 && std::memcmp(name.Data(), "xmlns", 5) == 0 && attribute->IsNamespaceDeclaration())
        DeclareNamespace(attribute->DeclaredPrefix(), value);
    return attribute;
}

class XmlText final : public XmlNode
{
public:
    explicit XmlText(core::IAllocator& allocator) : XmlNode(allocator, XmlNodeType::Text) { m_textIsWhitespace = true; }
    XmlText(core::IAllocator& allocator, XmlStringView text);
    ~XmlText() override;

    void GetInnerText(XmlString& out) const override;
    void GetOuterXml(XmlString& out) const override;

    XmlStringView Text() const noexcept { return m_text.View(); }
    void SetText(XmlStringView text);
    void AppendText(XmlStringView text);
    void Clear();
    // True when the text is empty or every byte is tab, line feed, carriage return or space.
    bool IsWhitespace() const noexcept { return m_textIsWhitespace; }
    void UpdateWhitespaceFlag() noexcept;

private:
    friend class XmlDocument;

    detail::NodeText m_text;
};

class XmlCData final : public XmlNode
{
public:
    explicit XmlCData(core::IAllocator& allocator) : XmlNode(allocator, XmlNodeType::CData) {}
    XmlCData(core::IAllocator& allocator, XmlStringView data);
    ~XmlCData() override;

    void GetInnerText(XmlString& out) const override;
    void GetOuterXml(XmlString& out) const override;

    XmlStringView Data() const noexcept { return m_data.View(); }
    void SetData(XmlStringView data);
    void Clear();

private:
    friend class XmlDocument;

    detail::NodeText m_data;
};

class XmlComment final : public XmlNode
{
public:
    explicit XmlComment(core::IAllocator& allocator) : XmlNode(allocator, XmlNodeType::Comment) {}
    XmlComment(core::IAllocator& allocator, XmlStringView text);
    ~XmlComment() override;

    void GetInnerText(XmlString& out) const override;
    void GetOuterXml(XmlString& out) const override;

    XmlStringView Text() const noexcept { return m_text.View(); }
    void SetText(XmlStringView text);
    void Clear();

private:
    friend class XmlDocument;

    detail::NodeText m_text;
};

class XmlDeclaration final : public XmlNode
{
public:
    // Version "1.0", encoding "utf-8", standalone empty.
    explicit XmlDeclaration(core::IAllocator& allocator);
    XmlDeclaration(core::IAllocator& allocator, XmlStringView version, XmlStringView encoding,
                   XmlStringView standalone);
    ~XmlDeclaration() override;

    void GetInnerText(XmlString& out) const override;
    void GetOuterXml(XmlString& out) const override;

    XmlStringView Version() const noexcept { return m_version.View(); }
    XmlStringView Encoding() const noexcept { return m_encoding.View(); }
    XmlStringView Standalone() const noexcept { return m_standalone.View(); }
    void SetVersion(XmlStringView version);
    void SetEncoding(XmlStringView encoding);
    void SetStandalone(XmlStringView standalone);

private:
    friend class XmlDocument;

    detail::NodeText m_version;
    detail::NodeText m_encoding;
    detail::NodeText m_standalone;
};

class XmlProcessingInstruction final : public XmlNode
{
public:
    explicit XmlProcessingInstruction(core::IAllocator& allocator)
        : XmlNode(allocator, XmlNodeType::ProcessingInstruction)
    {
    }
    XmlProcessingInstruction(core::IAllocator& allocator, XmlStringView target, XmlStringView data);
    ~XmlProcessingInstruction() override;

    void GetInnerText(XmlString& out) const override;
    void GetOuterXml(XmlString& out) const override;

    XmlStringView Target() const noexcept { return m_target.View(); }
    XmlStringView Data() const noexcept { return m_data.View(); }
    void SetTarget(XmlStringView target);
    void SetData(XmlStringView data);

private:
    friend class XmlDocument;

    detail::NodeText m_target;
    detail::NodeText m_data;
};

// Text escaping: "&", "<" and ">" become "&amp;", "&lt;" and "&gt;"; appended to `out`.
void EscapeText(XmlStringView text, XmlString& out);
// Attribute escaping: additionally tab, line feed, carriage return, '"' and "'" become "&#x9;",
// "&#xA;", "&#xD;", "&quot;" and "&apos;"; appended to `out`.
void EscapeAttributeValue(XmlStringView text, XmlString& out);

namespace detail {
// A declaration value is read back as a quoted attribute value: the double quote, "&" and "<",
// the bytes that would end or change it, become "&quot;", "&amp;" and "&lt;"; appended to `out`.
void EscapeDeclarationValue(XmlStringView text, XmlString& out);
} // namespace detail

} // namespace foundation::xml
