#include "Foundation/Xml/Writer.h"

#include <cstring>

namespace foundation::xml {

XmlWriter::XmlWriter() noexcept : m_out(&m_own), m_settings(XmlWriteSettings::Default()) {}
XmlWriter::XmlWriter(XmlString& out) noexcept : m_out(&out), m_settings(XmlWriteSettings::Default()) {}
XmlWriter::XmlWriter(const XmlWriteSettings& settings) noexcept : m_out(&m_own), m_settings(settings) {}
XmlWriter::XmlWriter(XmlString& out, const XmlWriteSettings& settings) noexcept : m_out(&out), m_settings(settings)
{
}

void XmlWriter::CopyTo(XmlString& out) const { out.Append(m_out->Data(), m_out->Size()); }

void XmlWriter::Clear() noexcept
{
    m_out->Clear();
    m_depth = 0;
}

void XmlWriter::Put(const char* literal)
{
    m_out->Append(reinterpret_cast<const char8_t*>(literal), std::strlen(literal));
}

void XmlWriter::WriteIndent()
{
    if (!m_settings.indent || m_settings.compact)
        return;
    for (int32_t i = 0; i < m_depth; ++i)
        Put(m_settings.indentText);
}

void XmlWriter::WriteNewLine()
{
    if (!m_settings.compact)
        Put(m_settings.newLine);
}

void XmlWriter::WriteDocument(const XmlDocument& document)
{
    if (!m_settings.omitDeclaration && document.Declaration())
    {
        WriteDeclaration(*document.Declaration());
        WriteNewLine();
    }
    for (const XmlNode* child : document.Children())
        if (child->NodeType() != XmlNodeType::Declaration)
            WriteNode(*child);
}

void XmlWriter::WriteNode(const XmlNode& node)
{
    switch (node.NodeType())
    {
    case XmlNodeType::Element: WriteElement(static_cast<const XmlElement&>(node)); break;
    case XmlNodeType::Text: WriteText(static_cast<const XmlText&>(node)); break;
    case XmlNodeType::CData: WriteCData(static_cast<const XmlCData&>(node)); break;
    case XmlNodeType::Comment: WriteComment(static_cast<const XmlComment&>(node)); break;
    case XmlNodeType::Declaration: WriteDeclaration(static_cast<const XmlDeclaration&>(node)); break;
    case XmlNodeType::ProcessingInstruction:
        WriteProcessingInstruction(static_cast<const XmlProcessingInstruction&>(node));
        break;
    case XmlNodeType::Document:
    case XmlNodeType::Attribute: break;
    }
}

void XmlWriter::WriteElement(const XmlElement& element)
{
    WriteIndent();
    Put("<");
    Put(element.TagName());
    for (const XmlAttribute* attribute : element.Attributes())
    {
        Put(" ");
        WriteAttribute(*attribute);
    }
    const XmlNode* first = element.FirstChild();
    if (!first)
    {
        Put("/>");
        return;
    }
    Put(">");
    const bool inlineContent = first == element.LastChild() &&
                               (first->NodeType() == XmlNodeType::Text || first->NodeType() == XmlNodeType::CData);
    const bool flat = m_settings.compact || inlineContent;
    if (!flat)
        WriteNewLine();
    ++m_depth;
    for (const XmlNode* child : element.Children())
    {
        if (!flat)
        {
            WriteNode(*child);
            WriteNewLine();
        }
        else if (child->NodeType() == XmlNodeType::Text)
            EscapeText(static_cast<const XmlText*>(child)->Text(), *m_out);
        else if (child->NodeType() == XmlNodeType::CData)
            PutCData(*static_cast<const XmlCData*>(child));
        else
            WriteNode(*child);
    }
    --m_depth;
    if (!inlineContent)
        WriteIndent();
    Put("</");
    Put(element.TagName());
    Put(">");
}

void XmlWriter::WriteText(const XmlText& text)
{
    WriteIndent();
    EscapeText(text.Text(), *m_out);
}

void XmlWriter::PutCData(const XmlCData& cdata)
{
    Put("<![CDATA[");
    Put(cdata.Data());
    Put("]]>");
}

void XmlWriter::WriteCData(const XmlCData& cdata)
{
    WriteIndent();
    PutCData(cdata);
}

void XmlWriter::WriteComment(const XmlComment& comment)
{
    WriteIndent();
    Put("<!--");
    Put(comment.Text());
    Put("-->");
}

void XmlWriter::WriteProcessingInstruction(const XmlProcessingInstruction& instruction)
{
    WriteIndent();
    Put("<?");
    Put(instruction.Target());
    if (!instruction.Data().IsEmpty())
    {
        Put(" ");
        Put(instruction.Data());
    }
    Put("?>");
}

void XmlWriter::WriteDeclaration(const XmlDeclaration& declaration)
{
    Put("<?xml version=\"");
    Put(declaration.Version());
    Put("\"");
    if (!declaration.Encoding().IsEmpty())
    {
        Put(" encoding=\"");
        Put(declaration.Encoding());
        Put("\"");
    }
    if (!declaration.Standalone().IsEmpty())
    {
        Put(" standalone=\"");
        Put(declaration.Standalone());
        Put("\"");
    }
    Put("?>");
}

void XmlWriter::WriteAttribute(const XmlAttribute& attribute)
{
    Put(attribute.Name());
    Put("=\"");
    EscapeAttributeValue(attribute.Value(), *m_out);
    Put("\"");
}

} // namespace foundation::xml
