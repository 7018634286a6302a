#include "Foundation/Xml/Document.h"

#include "Foundation/Xml/Writer.h"

namespace foundation::xml {

using detail::Equal;

XmlDocument::XmlDocument(core::IAllocator& allocator) : XmlNode(allocator, XmlNodeType::Document) {}

XmlDocument::~XmlDocument()
{
    // The children go first so that the arena sees their blocks back before the document lets go.
    ClearChildren();
    if (m_arena)
        m_arena->Release();
}

core::IAllocator& XmlDocument::NodeAllocator() noexcept
{
    if (!m_arena)
        m_arena = core::ArenaAllocator::Create(Allocator());
    return m_arena ? static_cast<core::IAllocator&>(*m_arena) : Allocator();
}

void XmlDocument::AppendChild(XmlNode* child)
{
    XmlNode::AppendChild(child);
    if (child->Parent() != this)
        return;
    if (child->NodeType() == XmlNodeType::Declaration)
        m_declaration = static_cast<XmlDeclaration*>(child);
    else if (child->NodeType() == XmlNodeType::Element && !m_rootElement)
        m_rootElement = static_cast<XmlElement*>(child);
}

void XmlDocument::ForgetChild(const XmlNode* child) noexcept
{
    if (!child || child == m_declaration)
        m_declaration = nullptr;
    if (!child || child == m_rootElement)
        m_rootElement = nullptr;
}

void XmlDocument::GetInnerText(XmlString& out) const
{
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
    for (XmlElement* element : all)
        if ((namespaceUri.IsEmpty() || Equal(namespaceUri, element->NamespaceUri())) &&
            (localName.IsEmpty() || Equal(localName, element->LocalName())))
            out.PushBack(element);
}

XmlElement* XmlDocument::GetElementById(XmlStringView id) const
{
    if (!m_rootElement)
        return nullptr;
    core::Array<XmlElement*> all;
    all.PushBack(m_rootElement);
    m_rootElement->GetDescendantElements(XmlStringView(), all);
    for (XmlElement* element : all)
        if (Equal(element->GetAttribute(XmlStringView(u8"id", 2)), id))
            return element;
    return nullptr;
}

} // namespace foundation::xml
