// XmlWriter: prints a document tree (Nodes.h, Document.h) as UTF-8 text, indented for people or
// compact. Names and values are printed as they stand, with text and attribute escaping, except
// where the printed form would read back as a different tree: CDATA data holding "]]>" is split
// into consecutive sections, declaration values are escaped, and a write is refused (the output
// left as it was before the call, the offending node kept in FailedNode) for
//   - elements nested deeper than XmlLexer::kMaxDepth, the parser's bound (DEEP),
//   - a comment holding "--" or ending in "-" (CMIS),
//   - a processing instruction holding "?>" (PIUN).
// The tree is walked without recursion, so any depth is safe to hand in.
//
// Output is appended to one string, the caller's or the writer's own; nothing clears it but
// Clear. The settings hold views, so the indentation and line-break texts must outlive the
// writer. Threads: a writer and the tree it prints belong to one thread at a time.
#pragma once

#include "Foundation/Xml/Document.h"

#include <cstring>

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

    // The operations that can refuse a node return its status; on a refusal nothing of the call
    // stays in the output.
    XmlWriteStatus WriteDocument(const XmlDocument& document);
    // Dispatches on the kind; a document or attribute node writes nothing.
    XmlWriteStatus WriteNode(const XmlNode& node);
    XmlWriteStatus WriteElement(const XmlElement& element);
    void WriteText(const XmlText& text);
    void WriteCData(const XmlCData& cdata);
    XmlWriteStatus WriteComment(const XmlComment& comment);
    void WriteDeclaration(const XmlDeclaration& declaration);
    XmlWriteStatus WriteProcessingInstruction(const XmlProcessingInstruction& instruction);
    void WriteAttribute(const XmlAttribute& attribute);
    void WriteIndent();
    void WriteNewLine();

    // The node the last refused write stopped at; null after a write that succeeded.
    const XmlNode* FailedNode() const noexcept { return m_failedNode; }

    static void EscapeText(XmlStringView text, XmlString& out) { xml::EscapeText(text, out); }
    static void EscapeAttributeValue(XmlStringView text, XmlString& out) { xml::EscapeAttributeValue(text, out); }

private:
    // Output goes through a small buffer of the writer's own and reaches the string in use in
    // pieces of kBufferSize, so printing a node costs a few copies rather than a string append per
    // token. Every public operation hands the buffer on before it returns (Batch).
    static constexpr size_t kBufferSize = 4096;
    struct Batch
    {
        explicit Batch(XmlWriter& writer) noexcept : writer(writer) { ++writer.m_batch; }
        ~Batch()
        {
            if (--writer.m_batch == 0)
                writer.Flush();
        }
        XmlWriter& writer;
    };
    void Flush();
    // Copies `size` bytes with a few fixed-size moves when the piece is short (names, values and
    // the markup between them mostly are), without a library call per piece.
    static void CopyShort(char8_t* to, const char8_t* from, size_t size) noexcept
    {
        if (size >= 8)
        {
            std::memcpy(to, from, 8);
            std::memcpy(to + size - 8, from + size - 8, 8);
        }
        else if (size >= 4)
        {
            std::memcpy(to, from, 4);
            std::memcpy(to + size - 4, from + size - 4, 4);
        }
        else if (size != 0)
        {
            to[0] = from[0];
            to[size / 2] = from[size / 2];
            to[size - 1] = from[size - 1];
        }
    }
    void Put(const char8_t* data, size_t size)
    {
        if (size > kBufferSize - m_used)
        {
            Flush();
            if (size > kBufferSize)
            {
                m_out->Append(data, size);
                return;
            }
        }
        if (size <= 16)
            CopyShort(m_buffer + m_used, data, size);
        else
            std::memcpy(m_buffer + m_used, data, size);
        m_used += size;
    }
    template <size_t N>
    void Put(const char (&literal)[N])
    {
        if (N - 1 > kBufferSize - m_used)
            Flush();
        std::memcpy(m_buffer + m_used, literal, N - 1);
        m_used += N - 1;
    }
    void Put(XmlStringView text) { Put(text.Data(), text.Size()); }
    // The unbatched forms of the public writes, for use inside a batch.
    void PutIndent();
    void PutNewLine()
    {
        if (!m_settings.compact)
            Put(m_settings.newLine);
    }
    void PutAttribute(const XmlAttribute& attribute);
    // Text (attribute: true for attribute) escaping into the buffer.
    void PutEscaped(XmlStringView text, bool attribute);
    template <bool Attribute>
    void PutEscapedAs(XmlStringView text);
    void PutCData(const XmlCData& cdata);
    // The unguarded forms: they leave what they wrote on a refusal.
    XmlWriteStatus PutNode(const XmlNode& node);
    XmlWriteStatus PutElement(const XmlElement& element);
    XmlWriteStatus PutComment(const XmlComment& comment);
    XmlWriteStatus PutProcessingInstruction(const XmlProcessingInstruction& instruction);
    // Runs `write`; on a refusal cuts the output back to where it was and restores the depth.
    template <typename Write>
    XmlWriteStatus Guarded(Write&& write);
    XmlWriteStatus Refuse(XmlWriteStatus status, const XmlNode& node) noexcept;

    XmlString m_own;
    XmlString* m_out;
    XmlWriteSettings m_settings;
    int32_t m_depth = 0;
    const XmlNode* m_failedNode = nullptr;
    int32_t m_batch = 0;
    size_t m_used = 0;
    char8_t m_buffer[kBufferSize];
};

} // namespace foundation::xml
