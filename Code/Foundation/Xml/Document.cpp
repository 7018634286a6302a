/*
 * Implements the document node: it keeps shortcuts to the declaration and the root element beside
 * the child list, and decides where parsed nodes get their memory. BeginParsedTree sets up a tree
 * allocator inside an empty arena, NodeAllocator hands it out, and DropChildren later reads its
 * `changed` mark to choose between freeing the arena's blocks in one step and destroying node by
 * node. The Create functions use the document's own allocator instead. Searches and inner text
 * start from the root element and yield nothing without one.
 */
#include "Foundation/Xml/Document.h"

#include "Foundation/Xml/Writer.h"

namespace foundation::xml {

using detail::Equal;

XmlDocument::XmlDocument(core::IAllocator& allocator) : XmlNode(allocator, XmlNodeType::Document) {}

XmlDocument::~XmlDocument()
{
    // The children go first so that the arena sees their blocks back before the document lets go.
    DropChildren();
    // Gives up only the document's hold: nodes taken out of the tree may still have blocks in the
    // arena.
    if (m_arena)
        m_arena->Release();
}

void XmlDocument::DropChildren()
{
    if (m_parsedTree && !m_parsedTree->changed)
    {
        // Every block of the arena is a node of this tree or a text, attribute or array of one
        // (the arena starts empty for each parse, below): none needs more than its block back.
        m_firstChild = nullptr;
        m_lastChild = nullptr;
        // Null clears both shortcuts, which would otherwise point into freed blocks.
        ForgetChild(nullptr);
        m_parsedTree = nullptr;
        // The tree allocator's own block is in this count as well, which is why its pointer is
        // cleared first.
        m_arena->FreeBlocks(m_arena->LiveBlocks());
        return;
    }
    // Runs while the tree allocator still exists, because the parsed nodes got their memory
    // through it.
    ClearChildren();
    if (m_parsedTree)
    {
        // Nodes taken out of the tree keep the rest of the arena (this block included) alive:
        // it is theirs now, and the next parse starts a fresh one.
        m_arena->Free(m_parsedTree);
        m_parsedTree = nullptr;
        if (m_arena->LiveBlocks() != 0)
        {
            m_arena->Release();
            m_arena = nullptr;
        }
    }
}

// If the arena cannot be created or still has live blocks, m_parsedTree stays null and
// DropChildren takes the node by node way. Call this before NodeAllocator, whose blocks would make
// the arena count as in use.
void XmlDocument::BeginParsedTree()
{
    if (!m_arena)
        m_arena = core::ArenaAllocator::Create(Allocator());
    // Only an arena that holds nothing else can be let go of by counting (see DropChildren).
    if (m_arena && m_arena->LiveBlocks() == 0)
        m_parsedTree = m_arena->New<detail::ParsedTreeAllocator>(*m_arena);
}

core::IAllocator& XmlDocument::NodeAllocator() noexcept
{
    if (m_parsedTree)
        return *m_parsedTree;
    if (!m_arena)
        m_arena = core::ArenaAllocator::Create(Allocator());
    // Without an arena, parsing goes on with the document's own allocator.
    return m_arena ? static_cast<core::IAllocator&>(*m_arena) : Allocator();
}

void XmlDocument::AppendChild(XmlNode* child)
{
    XmlNode::AppendChild(child);
    // The shortcuts may only name real children, so a child that the base call did not attach is
    // left out.
    if (child->Parent() == this)
        TakeTopLevel(child);
}

// The latest declaration replaces an earlier one, while the first element stays root: after
// appending a and then b, the root is a.
void XmlDocument::TakeTopLevel(XmlNode* child) noexcept
{
    if (child->NodeType() == XmlNodeType::Declaration)
        m_declaration = static_cast<XmlDeclaration*>(child);
    else if (child->NodeType() == XmlNodeType::Element && !m_rootElement)
        m_rootElement = static_cast<XmlElement*>(child);
}

// Compares addresses only and never reads the child. Clearing the root does not choose another
// element in its place.
void XmlDocument::ForgetChild(const XmlNode* child) noexcept
{
    if (!child || child == m_declaration)
        m_declaration = nullptr;
    if (!child || child == m_rootElement)
        m_rootElement = nullptr;
}

void XmlDocument::GetInnerText(XmlString& out) const
{
    // Without a root, `out` is left as it was.
    if (m_rootElement)
        m_rootElement->GetInnerText(out);
}

void XmlDocument::GetOuterXml(XmlString& out) const { WriteTo(out); }

XmlWriteStatus XmlDocument::WriteTo(XmlString& out) const { return WriteTo(out, XmlWriteSettings::Default()); }

XmlWriteStatus XmlDocument::WriteTo(XmlString& out, const XmlWriteSettings& settings) const
{
    XmlWriter writer(out, settings);
    return writer.WriteDocument(*this);
}

XmlElement* XmlDocument::CreateElement(XmlStringView tagName)
{
    // Not taken from the arena, since DropChildren relies on its blocks belonging to the parsed
    // tree. The node is not linked in here; it can become the root only through AppendChild.
    return Allocator().New<XmlElement>(Allocator(), tagName);
}

XmlElement* XmlDocument::CreateElement(XmlStringView prefix, XmlStringView localName, XmlStringView namespaceUri)
{
    return Allocator().New<XmlElement>(Allocator(), prefix, localName, namespaceUri);
}

XmlAttribute* XmlDocument::CreateAttribute(XmlStringView name)
{
    return Allocator().New<XmlAttribute>(Allocator(), name, XmlStringView());
}

XmlAttribute* XmlDocument::CreateAttribute(XmlStringView prefix, XmlStringView localName,
                                           XmlStringView namespaceUri)
{
    return Allocator().New<XmlAttribute>(Allocator(), prefix, localName, namespaceUri, XmlStringView());
}

XmlText* XmlDocument::CreateTextNode(XmlStringView text) { return Allocator().New<XmlText>(Allocator(), text); }

XmlCData* XmlDocument::CreateCDataSection(XmlStringView data)
{
    return Allocator().New<XmlCData>(Allocator(), data);
}

XmlComment* XmlDocument::CreateComment(XmlStringView text)
{
    return Allocator().New<XmlComment>(Allocator(), text);
}

XmlProcessingInstruction* XmlDocument::CreateProcessingInstruction(XmlStringView target, XmlStringView data)
{
    return Allocator().New<XmlProcessingInstruction>(Allocator(), target, data);
}

// An empty name matches every element. The root is tested separately because the descendant search
// starts below it; matches are added to what `out` already holds.
void XmlDocument::GetElementsByTagName(XmlStringView name, core::Array<XmlElement*>& out) const
{
    if (!m_rootElement)
        return;
    if (name.IsEmpty() || Equal(m_rootElement->TagName(), name))
        out.PushBack(m_rootElement);
    m_rootElement->GetDescendantElements(name, out);
}

void XmlDocument::GetElementsByTagNameNS(XmlStringView namespaceUri, XmlStringView localName,
                                         core::Array<XmlElement*>& out) const
{
    if (!m_rootElement)
        return;
    core::Array<XmlElement*> all;
    all.PushBack(m_rootElement);
    m_rootElement->GetDescendantElements(XmlStringView(), all);
    // An empty argument matches anything, so an empty URI with the local name "rect" finds each
    // rect whatever its namespace.
    for (XmlElement* element : all)
        if ((namespaceUri.IsEmpty() || Equal(namespaceUri, element->NamespaceUri())) &&
            (localName.IsEmpty() || Equal(localName, element->LocalName())))
            out.PushBack(element);
}

XmlElement* XmlDocument::GetElementById(XmlStringView id) const
{
    if (!m_rootElement)
        return nullptr;
    // The whole tree is collected on each call, with the root first, and the first match in that
    // order wins. No index is kept, so repeated lookups cost a full walk each.
    core::Array<XmlElement*> all;
    all.PushBack(m_rootElement);
    m_rootElement->GetDescendantElements(XmlStringView(), all);
    for (XmlElement* element : all)
        if (Equal(element->GetAttribute(XmlStringView(u8"id", 2)), id))
            return element;
    return nullptr;
}

} // namespace foundation::xml
