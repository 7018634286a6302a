// XmlWriter: prints a document tree (Nodes.h, Document.h) as UTF-8 text, indented for people or
// compact. It never checks the tree: names and values are printed as they stand, with only text
// and attribute escaping; it has no failure results.
//
// Output is appended to one string, the caller's or the writer's own; nothing clears it but
// Clear. The settings hold views, so the indentation and line-break texts must outlive the
// writer. Threads: a writer and the tree it prints belong to one thread at a time.
#pragma once

#include "Foundation/Xml/Document.h"

namespace foundation::xml {

struct XmlWriteSettings
{
    // Writes indentText once per nesting level in front of nodes that start a line.
    bool indent = true;
    XmlStringView indentText = XmlStringView(u8"\t", 1);
    XmlStringView newLine = XmlStringView(u8"\n", 1);
    // WriteDocument leaves out the document's declaration.
    bool omitDeclaration = false;
    // No indentation and no line breaks at all.
    bool compact = false;

    static constexpr XmlWriteSettings Default() noexcept { return {}; }
};

class XmlWriter
{
public:
    XmlWriter() noexcept;
    explicit XmlWriter(XmlString& out) noexcept;
    explicit XmlWriter(const XmlWriteSettings& settings) noexcept;
    XmlWriter(XmlString& out, const XmlWriteSettings& settings) noexcept;
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    const XmlWriteSettings& Settings() const noexcept { return m_settings; }
    void SetSettings(const XmlWriteSettings& settings) noexcept { m_settings = settings; }
    XmlStringView Output() const noexcept { return m_out->GetView(); }
    // Appends the output to `out`.
    void CopyTo(XmlString& out) const;
    // Empties the output string in use (a caller's too) and resets the depth.
    void Clear() noexcept;

    void WriteDocument(const XmlDocument& document);
    // Dispatches on the kind; a document or attribute node writes nothing.
    void WriteNode(const XmlNode& node);
    void WriteElement(const XmlElement& element);
    void WriteText(const XmlText& text);
    void WriteCData(const XmlCData& cdata);
    void WriteComment(const XmlComment& comment);
    void WriteDeclaration(const XmlDeclaration& declaration);
    void WriteProcessingInstruction(const XmlProcessingInstruction& instruction);
    void WriteAttribute(const XmlAttribute& attribute);
    void WriteIndent();
    void WriteNewLine();

    static void EscapeText(XmlStringView text, XmlString& out) { xml::EscapeText(text, out); }
    static void EscapeAttributeValue(XmlStringView text, XmlString& out) { xml::EscapeAttributeValue(text, out); }

private:
    void Put(const char* literal);
    void Put(XmlStringView text) { m_out->Append(text.Data(), text.Size()); }
    void PutCData(const XmlCData& cdata);

    XmlString m_own;
    XmlString* m_out;
    XmlWriteSettings m_settings;
    int32_t m_depth = 0;
};

} // namespace foundation::xml
