/*
 * Turns an XML tree into text. Pieces gather in m_buffer, Flush moves them on to m_out, and m_out
 * is either the writer's own string or one the caller supplied. Entry points that can meet content
 * XML cannot express run inside Guarded, which undoes their partial output when they fail; the
 * others write directly, having nothing to refuse. The Put functions do the printing and share
 * m_depth, the nesting level that indentation and the depth limit are both taken from.
 */
#include "Foundation/Xml/Writer.h"

#include <cstring>

#include <emmintrin.h>

namespace foundation::xml {

namespace {

// Plain substring search: memchr jumps to the next possible first byte and memcmp checks the whole
// literal there. The literal must not be empty, since its first byte drives the search.
bool Contains(XmlStringView text, const char* literal) noexcept
{
    const size_t n = std::strlen(literal);
    const char8_t* p = text.Data();
    const size_t size = text.Size();
    for (size_t i = 0; i + n <= size;)
    {
        // The length covers just the starts where the literal still fits: with 5 bytes of text and
        // a 2-byte literal, positions 0 to 3. That keeps the memcmp below inside the text.
        const void* hit = std::memchr(p + i, literal[0], size - i - n + 1);
        if (!hit)
            return false;
        i = size_t(static_cast<const char8_t*>(hit) - p);
        if (std::memcmp(p + i, literal, n) == 0)
            return true;
        ++i;
    }
    return false;
}

} // namespace

// Without a caller's string the text collects in m_own. A supplied string is held by pointer, so
// it must outlive the writer, and it is not emptied here: output lands after whatever it already
// holds.
XmlWriter::XmlWriter() noexcept : m_out(&m_own), m_settings(XmlWriteSettings::Default()) {}
XmlWriter::XmlWriter(XmlString& out) noexcept : m_out(&out), m_settings(XmlWriteSettings::Default()) {}
XmlWriter::XmlWriter(const XmlWriteSettings& settings) noexcept : m_out(&m_own), m_settings(settings) {}
XmlWriter::XmlWriter(XmlString& out, const XmlWriteSettings& settings) noexcept : m_out(&out), m_settings(settings)
{
}

// Copies what has reached m_out; bytes still waiting in m_buffer are not part of it.
void XmlWriter::CopyTo(XmlString& out) const { out.Append(m_out->Data(), m_out->Size()); }

// Drops pending bytes along with the finished text, so nothing old can surface at the next Flush.
// With a caller's string, it is that string which is emptied.
void XmlWriter::Clear() noexcept
{
    m_used = 0;
    m_out->Clear();
    m_depth = 0;
}

// m_used counts the bytes of m_buffer not yet in m_out; resetting it keeps them from being
// appended twice.
void XmlWriter::Flush()
{
    if (m_used != 0)
        m_out->Append(m_buffer, m_used);
    m_used = 0;
}

namespace {

// Per byte: 0 for a byte copied as it is, else the index of its entity in kEntities, for text
// (first table) and attribute values (second).
struct EscapeTables
{
    uint8_t text[256] = {};
    uint8_t attribute[256] = {};
    constexpr EscapeTables()
    {
        // These numbers are positions in kEntities, so both lists must change together.
        text[u8'&'] = attribute[u8'&'] = 1;
        text[u8'<'] = attribute[u8'<'] = 2;
        text[u8'>'] = attribute[u8'>'] = 3;
        attribute[u8'"'] = 4;
        attribute[u8'\''] = 5;
        // A parser turns literal tabs and line breaks in an attribute value into spaces; written
        // as character references they survive being read back.
        attribute[u8'\t'] = 6;
        attribute[u8'\n'] = 7;
        attribute[u8'\r'] = 8;
    }
};
constexpr EscapeTables kEscapes;
const XmlStringView kEntities[] = {XmlStringView(),         XmlStringView(u8"&amp;"),  XmlStringView(u8"&lt;"),
                                   XmlStringView(u8"&gt;"),   XmlStringView(u8"&quot;"), XmlStringView(u8"&apos;"),
                                   XmlStringView(u8"&#x9;"),  XmlStringView(u8"&#xA;"),  XmlStringView(u8"&#xD;")};

} // namespace

namespace {

// One bit per byte of the 16 at `p` that needs escaping in text (or in an attribute value).
template <bool Attribute>
[[gnu::always_inline]] inline unsigned EscapeMask(const char8_t* p) noexcept
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                               _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    if constexpr (Attribute)
    {
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    }
    // Bit k stands for byte k, which lets the caller turn a bit's position straight into a text
    // offset.
    return unsigned(_mm_movemask_epi8(hit));
}

} // namespace

// The same bytes as EscapeText and EscapeAttributeValue, written through the buffer. Sixteen
// bytes are looked at a step; the tail shorter than a step goes byte-wise, so nothing past the
// text is read.
template <bool Attribute>
void XmlWriter::PutEscapedAs(XmlStringView text)
{
    const uint8_t* table = Attribute ? kEscapes.attribute : kEscapes.text;
    const char8_t* p = text.Data();
    const size_t n = text.Size();
    // Everything before runStart has been written already. Clean bytes are held back and put as
    // one run when an entity or the end of the text is reached: "a&b" gives "a", then "&amp;",
    // then "b".
    size_t runStart = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        // Each round handles the lowest set bit and then clears it. With hits at bytes 3 and 9 the
        // mask is 0x208: the first round yields 3 and leaves 0x200, the second yields 9.
        for (unsigned mask = EscapeMask<Attribute>(p + i); mask != 0; mask &= mask - 1)
        {
            const size_t at = i + size_t(__builtin_ctz(mask));
            Put(p + runStart, at - runStart);
            Put(kEntities[table[uint8_t(p[at])]]);
            runStart = at + 1;
        }
    }
    for (; i < n; ++i)
    {
        const uint8_t entity = table[uint8_t(p[i])];
        if (entity == 0)
            continue;
        Put(p + runStart, i - runStart);
        Put(kEntities[entity]);
        runStart = i + 1;
    }
    // The clean run after the last entity, or the whole text in one piece if nothing needed
    // escaping.
    Put(p + runStart, n - runStart);
}

void XmlWriter::PutEscaped(XmlStringView text, bool attribute)
{
    if (attribute)
        PutEscapedAs<true>(text);
    else
        PutEscapedAs<false>(text);
}

// Makes a write all or nothing: on any status but Ok, the text and the depth go back to what they
// were before the call. The failed node stays recorded for the caller, and is null after a
// success.
template <typename Write>
XmlWriteStatus XmlWriter::Guarded(Write&& write)
{
    Batch batch(*this);
    // Earlier output has to be in m_out before its size is taken, or a rollback would throw away
    // pending bytes that belong to previous calls.
    Flush();
    const uint64_t mark = m_out->Size();
    const int32_t depth = m_depth;
    m_failedNode = nullptr;
    const XmlWriteStatus status = write();
    if (status != XmlStatus::Ok)
    {
        // Part of the refused output may already have been flushed and part may still be buffered,
        // so both places are cut back.
        m_used = 0;
        // Refusals are rare: a fresh string holding the text before the call is good enough.
        XmlString kept(XmlStringView(m_out->Data(), mark), m_out->GetAllocator());
        *m_out = static_cast<XmlString&&>(kept);
        // PutElement returns from the middle of its walk on a refusal, with m_depth still raised
        // by the elements left open.
        m_depth = depth;
    }
    return status;
}

// Records the offending node by address, without owning it, and hands the status back so a caller
// can refuse in one return statement.
XmlWriteStatus XmlWriter::Refuse(XmlWriteStatus status, const XmlNode& node) noexcept
{
    m_failedNode = &node;
    return status;
}

void XmlWriter::WriteIndent()
{
    Batch batch(*this);
    PutIndent();
}

// Writes the indent text m_depth times, or nothing when indenting is off or the output is compact.
void XmlWriter::PutIndent()
{
    if (!m_settings.indent || m_settings.compact)
        return;
    const XmlStringView unit = m_settings.indentText;
    const size_t depth = size_t(m_depth);
    if (unit.Size() == 1 && depth <= kBufferSize)
    {
        // The common one-byte indentation is one fill; shallow ones are two overlapping stores.
        if (depth > kBufferSize - m_used)
            Flush();
        char8_t* to = m_buffer + m_used;
        if (depth <= 16 && depth >= 8)
        {
            // The multiplication repeats the byte eight times. Two such stores cover any length
            // from 8 to 16: for depth 11 they fill bytes 0 to 7 and 3 to 10, overlapping
            // harmlessly.
            const uint64_t fill = 0x0101010101010101ull * uint8_t(unit.Data()[0]);
            std::memcpy(to, &fill, 8);
            std::memcpy(to + depth - 8, &fill, 8);
        }
        else
        {
            std::memset(to, unit.Data()[0], depth);
        }
        m_used += depth;
        return;
    }
    for (int32_t i = 0; i < m_depth; ++i)
        Put(unit);
}

void XmlWriter::WriteNewLine()
{
    Batch batch(*this);
    PutNewLine();
}

XmlWriteStatus XmlWriter::WriteDocument(const XmlDocument& document)
{
    return Guarded([&]() -> XmlWriteStatus {
        if (!m_settings.omitDeclaration && document.Declaration())
        {
            WriteDeclaration(*document.Declaration());
            PutNewLine();
        }
        // The declaration is skipped among the children because it was either printed above or
        // deliberately omitted; one refused child undoes the whole document, declaration included.
        for (const XmlNode* child : document.Children())
            if (child->NodeType() != XmlNodeType::Declaration)
                if (const XmlWriteStatus status = PutNode(*child))
                    return status;
        return XmlStatus::Ok;
    });
}

XmlWriteStatus XmlWriter::WriteNode(const XmlNode& node)
{
    return Guarded([&] { return PutNode(node); });
}

XmlWriteStatus XmlWriter::WriteElement(const XmlElement& element)
{
    return Guarded([&] { return PutElement(element); });
}

XmlWriteStatus XmlWriter::WriteComment(const XmlComment& comment)
{
    return Guarded([&] { return PutComment(comment); });
}

XmlWriteStatus XmlWriter::WriteProcessingInstruction(const XmlProcessingInstruction& instruction)
{
    return Guarded([&] { return PutProcessingInstruction(instruction); });
}

XmlWriteStatus XmlWriter::PutNode(const XmlNode& node)
{
    switch (node.NodeType())
    {
    case XmlNodeType::Element: return PutElement(static_cast<const XmlElement&>(node));
    case XmlNodeType::Text: WriteText(static_cast<const XmlText&>(node)); break;
    case XmlNodeType::CData: WriteCData(static_cast<const XmlCData&>(node)); break;
    case XmlNodeType::Comment: return PutComment(static_cast<const XmlComment&>(node));
    case XmlNodeType::Declaration: WriteDeclaration(static_cast<const XmlDeclaration&>(node)); break;
    case XmlNodeType::ProcessingInstruction:
        return PutProcessingInstruction(static_cast<const XmlProcessingInstruction&>(node));
    // Neither kind is printed as a node here: they write nothing and count as success.
    case XmlNodeType::Document:
    case XmlNodeType::Attribute: break;
    }
    return XmlStatus::Ok;
}

// Runs as a loop with two states: a non-null element means its start tag is due, null means the
// innermost open element continues with its next child or its end tag. With one-space indentation,
// an a holding a b with text x prints a's start tag, then b on one line at depth 1, then a's end
// tag at depth 0.
XmlWriteStatus XmlWriter::PutElement(const XmlElement& top)
{
    // One entry per element whose end tag is still to come; the walk itself never recurses.
    struct Open
    {
        const XmlElement* element;
        const XmlNode* next;  // the child to print next; null when only the end tag is left
        bool flat;            // children printed with nothing around them
        bool inlineContent;   // the single text or CDATA child: no line breaks at all
    };
    core::Array<Open> open;
    const XmlElement* element = &top;
    for (;;)
    {
        if (element)
        {
            // Checked before anything of the element is written, and for childless elements too.
            // The limit counts from the depth the writer already had, not from the top element.
            if (m_depth >= XmlLexer::kMaxDepth)
                return Refuse(XmlStatus::DEEP, *element);
            PutIndent();
            Put("<");
            Put(element->TagName());
            for (const XmlAttribute* attribute : element->Attributes())
            {
                Put(" ");
                PutAttribute(*attribute);
            }
            const XmlNode* first = element->FirstChild();
            if (first)
            {
                Put(">");
                // A lone text or CDATA child stays on the line of its tags, as breaks and
                // indentation around it would become part of the content when read back.
                const bool inlineContent = first == element->LastChild() && (first->NodeType() == XmlNodeType::Text ||
                                                                             first->NodeType() == XmlNodeType::CData);
                const bool flat = m_settings.compact || inlineContent;
                if (!flat)
                    PutNewLine();
                ++m_depth;
                open.PushBack(Open{element, first, flat, inlineContent});
                element = nullptr;
                continue;
            }
            Put("/>");
        }
        else
        {
            Open& parent = open.Back();
            if (const XmlNode* child = parent.next)
            {
                // Advanced before the child is handled: a child element pushes its own entry,
                // which may move the array, and this one is only looked at again after that child
                // is complete.
                parent.next = child->NextSibling();
                if (child->NodeType() == XmlNodeType::Element)
                {
                    element = static_cast<const XmlElement*>(child);
                    continue;
                }
                // Flat content bypasses PutNode, whose text and CDATA cases would indent first.
                if (parent.flat && child->NodeType() == XmlNodeType::Text)
                    PutEscaped(static_cast<const XmlText*>(child)->Text(), false);
                else if (parent.flat && child->NodeType() == XmlNodeType::CData)
                    PutCData(*static_cast<const XmlCData*>(child));
                else if (const XmlWriteStatus status = PutNode(*child))
                    return status;
                if (!parent.flat)
                    PutNewLine();
                continue;
            }
            // Copied, because PopBack removes the entry that parent refers to.
            const Open done = parent;
            open.PopBack();
            // Lowered before indenting, so that the end tag lines up with its start tag.
            --m_depth;
            if (!done.inlineContent)
                PutIndent();
            Put("</");
            Put(done.element->TagName());
            Put(">");
        }
        // An element is complete: the line break its parent puts after every child.
        if (open.IsEmpty())
            return XmlStatus::Ok;
        if (!open.Back().flat)
            PutNewLine();
        element = nullptr;
    }
}

void XmlWriter::WriteText(const XmlText& text)
{
    Batch batch(*this);
    PutIndent();
    PutEscaped(text.Text(), false);
}

void XmlWriter::PutCData(const XmlCData& cdata)
{
    // "]]>" cannot stand inside a section: it is split between two, "]]" ending the first and ">"
    // opening the next, so the text reads back unchanged.
    Put("<![CDATA[");
    XmlStringView rest = cdata.Data();
    for (;;)
    {
        const char8_t* p = rest.Data();
        // The full size means no match; a real match lies at least three bytes before the end, so
        // the two cannot be confused.
        size_t at = rest.Size();
        for (size_t i = 0; i + 3 <= rest.Size(); ++i)
        {
            const void* hit = std::memchr(p + i, u8']', rest.Size() - i);
            if (!hit)
                break;
            i = size_t(static_cast<const char8_t*>(hit) - p);
            // The bound is tested again because memchr may have found a bracket among the last two
            // bytes. After a mismatch the search moves on by one byte only, so "]]]>" is still
            // matched at its second bracket.
            if (i + 3 <= rest.Size() && p[i + 1] == u8']' && p[i + 2] == u8'>')
            {
                at = i;
                break;
            }
        }
        if (at == rest.Size())
            break;
        // For "a]]>b" this puts "a]]" and leaves ">b" for the next section. The remainder starts
        // with ">", so the same match cannot come up again.
        Put(p, at + 2);
        Put("]]><![CDATA[");
        rest = XmlLexer::Rest(rest, at + 2);
    }
    Put(rest);
    Put("]]>");
}

void XmlWriter::WriteCData(const XmlCData& cdata)
{
    Batch batch(*this);
    PutIndent();
    PutCData(cdata);
}

// Comments have no escape mechanism, so text holding "--" is refused rather than altered. A final
// "-" is refused as well, since it would run into the closing mark as "--->".
XmlWriteStatus XmlWriter::PutComment(const XmlComment& comment)
{
    const XmlStringView text = comment.Text();
    if (Contains(text, "--") || (!text.IsEmpty() && text.Data()[text.Size() - 1] == u8'-'))
        return Refuse(XmlStatus::CMIS, comment);
    PutIndent();
    Put("<!--");
    Put(text);
    Put("-->");
    return XmlStatus::Ok;
}

XmlWriteStatus XmlWriter::PutProcessingInstruction(const XmlProcessingInstruction& instruction)
{
    // "?>" would end the instruction early and cannot be escaped. The test comes before the first
    // Put, as in PutComment.
    if (Contains(instruction.Target(), "?>") || Contains(instruction.Data(), "?>"))
        return Refuse(XmlStatus::PIUN, instruction);
    PutIndent();
    Put("<?");
    Put(instruction.Target());
    if (!instruction.Data().IsEmpty())
    {
        Put(" ");
        Put(instruction.Data());
    }
    Put("?>");
    return XmlStatus::Ok;
}

void XmlWriter::WriteDeclaration(const XmlDeclaration& declaration)
{
    Batch batch(*this);
    // One scratch string serves all the values, emptied before each so that none carries over into
    // the next.
    XmlString value;
    auto putValue = [&](XmlStringView text) {
        value.Clear();
        detail::EscapeDeclarationValue(text, value);
        Put(value.GetView());
    };
    Put("<?xml version=\"");
    putValue(declaration.Version());
    Put("\"");
    // Optional parts are left out when empty; XML fixes their order as version, encoding,
    // standalone. The encoding is only a label here: nothing in this function converts the text.
    if (!declaration.Encoding().IsEmpty())
    {
        Put(" encoding=\"");
        putValue(declaration.Encoding());
        Put("\"");
    }
    if (!declaration.Standalone().IsEmpty())
    {
        Put(" standalone=\"");
        putValue(declaration.Standalone());
        Put("\"");
    }
    Put("?>");
}

void XmlWriter::WriteAttribute(const XmlAttribute& attribute)
{
    Batch batch(*this);
    PutAttribute(attribute);
}

// Values are always put in double quotes, and the attribute escaping replaces any double quote
// inside, so a value cannot close itself early. The separating space is left to the caller, as
// PutElement does.
void XmlWriter::PutAttribute(const XmlAttribute& attribute)
{
    Put(attribute.Name());
    Put("=\"");
    PutEscaped(attribute.Value(), true);
    Put("\"");
}

} // namespace foundation::xml
