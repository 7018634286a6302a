/*
 * Reads one XML token per call from a byte view into strings: names, attribute values, text,
 * CDATA, comments and instructions. Attribute values and text share one scan, ScanDecoded, which
 * sends each "&" it takes through DecodeReference to the character or entity decoder. The CDATA,
 * comment and instruction readers instead jump with memchr between candidate terminator bytes and
 * copy their content raw. Those three fill the content string only once the terminator is found,
 * while the shared scan appends as it goes and can leave partial output on a fault.
 */
#include "Foundation/Xml/Lexer.h"

#include <cstring>

namespace foundation::xml {

namespace {

bool StartsWith(const char8_t* p, size_t n, const char* literal, size_t literalSize) noexcept
{
    // The size test must come first: it keeps memcmp from reading past the end of the text.
    return n >= literalSize && std::memcmp(p, literal, literalSize) == 0;
}

} // namespace

bool XmlLexer::IsValidXmlChar(uint32_t cp) noexcept
{
    return cp == 9 || cp == 10 || cp == 13 || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}


bool XmlLexer::IsValidName(XmlStringView view) noexcept
{
    size_t length = 0;
    // ReadName stops at the first byte outside the class without failing, so the length has to be
    // compared too: "a b" reads as Ok with length 1 of 3.
    return ReadName(view, length) == XmlStatus::Ok && length == view.Size();
}

void XmlLexer::SplitQualifiedName(XmlStringView name, XmlStringView& prefix, XmlStringView& localName) noexcept
{
    const char8_t* p = name.Data();
    const size_t n = name.Size();
    // Only the first colon splits: "a:b:c" gives prefix "a" and local name "b:c". Both results
    // point into the bytes of `name` and live no longer than they do.
    const void* colon = n ? std::memchr(p, ':', n) : nullptr;
    if (!colon)
    {
        prefix = XmlStringView(p, 0);
        localName = name;
        return;
    }
    const size_t at = size_t(static_cast<const char8_t*>(colon) - p);
    prefix = XmlStringView(p, at);
    localName = XmlStringView(p + at + 1, n - at - 1);
}


void XmlLexer::AppendUtf8(XmlString& out, uint32_t cp)
{
    core::AppendUtf8(out, cp);
}


XmlParseStatus XmlLexer::ReadName(XmlStringView view, size_t& length, XmlString& name)
{
    name.Clear();
    const XmlParseStatus status = ReadName(view, length);
    if (status == XmlStatus::Ok)
        name.Append(view.Data(), length);
    return status;
}

XmlParseStatus XmlLexer::DecodeReference(XmlStringView view, size_t& consumed, XmlString& out)
{
    // A bare "&#" at the end of the text has only 2 bytes and takes the entity path, where "#" is
    // no name start, so it ends as ENMF rather than CRIV.
    if (view.Size() >= 3 && view.Data()[1] == '#')
        return DecodeCharacterReference(view, consumed, out);
    return DecodeEntityReference(view, consumed, out);
}

XmlParseStatus XmlLexer::DecodeCharacterReference(XmlStringView view, size_t& consumed, XmlString& out)
{
    const char8_t* p = view.Data();
    const size_t n = view.Size();
    consumed = 0;
    // The shortest reference is four bytes, as in "&#9;". The check also makes the read of p[2]
    // below stay in bounds.
    if (n < 4 || p[0] != '&' || p[1] != '#')
        return XmlStatus::CRIV;
    size_t i = 2;
    const bool hex = p[i] == 'x' || p[i] == 'X';
    if (hex)
        ++i;
    const size_t firstDigit = i;
    uint32_t value = 0;
    while (i < n && p[i] != ';')
    {
        const int digit = hex ? core::HexDigitValue(p[i]) : ((p[i] >= '0' && p[i] <= '9') ? p[i] - '0' : -1);
        if (digit < 0)
        {
            consumed = i;
            return XmlStatus::CRIV;
        }
        const uint32_t next = value * (hex ? 16u : 10u) + uint32_t(digit);
        // Testing after every digit keeps the arithmetic from wrapping: `value` is at most
        // 0x10FFFF here, and sixteen times that plus 15 fits in 32 bits. Leading zeros are
        // accepted in any number. For "&#x110000;" the last zero trips the test, so `consumed` is
        // 8.
        if (next > 0x10FFFF)
        {
            consumed = i;
            return XmlStatus::CROR;
        }
        value = next;
        ++i;
    }
    if (i == firstDigit || i == n)
    {
        // No digit at all, or the digits run to the end with no room for ";".
        consumed = i;
        return XmlStatus::CRIV;
    }
    // Catches numbers that are small enough but name no allowed character, such as "&#0;" or the
    // surrogate "&#xD800;". The fault is put at the first digit because the number as a whole is
    // refused.
    if (value < 1 || !IsValidXmlChar(value))
    {
        consumed = firstDigit;
        return XmlStatus::CROR;
    }
    AppendUtf8(out, value);
    consumed = i + 1;
    return XmlStatus::Ok;
}

XmlParseStatus XmlLexer::DecodeEntityReference(XmlStringView view, size_t& consumed, XmlString& out)
{
    const char8_t* p = view.Data();
    const size_t n = view.Size();
    consumed = 0;
    if (n < 2 || p[0] != '&')
        return XmlStatus::ENMF;
    if (p[1] == ';')
    {
        consumed = 1;
        return XmlStatus::ENUK;
    }
    if (!IsNameStartChar(p[1]))
    {
        consumed = 1;
        return XmlStatus::ENMF;
    }
    size_t i = 2;
    while (i < n && IsNameChar(p[i]))
        ++i;
    // The name must run straight into ";": "&lt " stops at offset 3 and fails there.
    if (i == n || p[i] != ';')
    {
        consumed = i;
        return XmlStatus::ENMF;
    }
    const char8_t* name = p + 1;
    // `i` stands on the ";" and the name starts at 1, so "&amp;" has i = 4 and length 3. Each
    // comparison below tests the length before it touches the bytes. Case matters: "&LT;" is
    // unknown.
    const size_t length = i - 1;
    char8_t decoded = 0;
    if (length == 2 && name[0] == 'l' && name[1] == 't')
        decoded = '<';
    else if (length == 2 && name[0] == 'g' && name[1] == 't')
        decoded = '>';
    else if (length == 3 && std::memcmp(name, "amp", 3) == 0)
        decoded = '&';
    else if (length == 4 && std::memcmp(name, "apos", 4) == 0)
        decoded = '\'';
    else if (length == 4 && std::memcmp(name, "quot", 4) == 0)
        decoded = '"';
    if (decoded == 0)
    {
        consumed = 1;
        return XmlStatus::ENUK;
    }
    out.PushBack(decoded);
    consumed = i + 1;
    return XmlStatus::Ok;
}

namespace {

enum class ScanStep
{
    Take, // an ordinary byte
    End,  // the run ends here (the byte is not consumed)
    Fail, // the byte is refused
};

// Copies bytes from `start` until `classify` ends the run, decoding references on the way. On End
// `consumed` is the offset of the ending byte; on a failure it points at the fault.
template <typename Classify>
XmlParseStatus ScanDecoded(XmlStringView view, size_t start, size_t& consumed, XmlString& out, Classify&& classify,
                           XmlParseStatus failStatus, XmlParseStatus endOfText)
{
    const char8_t* p = view.Data();
    const size_t n = view.Size();
    size_t i = start;
    // Ordinary bytes are not copied singly: runStart marks the first one not yet appended, and the
    // run is flushed at a reference, at the ending byte or at the end of the text. In "a&lt;b" the
    // "a" is flushed at offset 1, "<" is decoded, and the next run starts at 5.
    size_t runStart = i;
    while (i < n)
    {
        const char8_t c = p[i];
        const ScanStep step = classify(c);
        if (step == ScanStep::End)
        {
            out.Append(p + runStart, i - runStart);
            consumed = i;
            return XmlStatus::Ok;
        }
        if (step == ScanStep::Fail)
        {
            consumed = i;
            return failStatus;
        }
        // Comes after `classify`, so a stop set holding "&" ends the run instead of decoding.
        // Decoded characters never pass through `classify`, which is why "&lt;" is allowed in an
        // attribute value while a raw "<" is not.
        if (c == '&')
        {
            out.Append(p + runStart, i - runStart);
            size_t used = 0;
            const XmlParseStatus status = XmlLexer::DecodeReference(XmlLexer::Rest(view, i), used, out);
            if (status != XmlStatus::Ok)
            {
                consumed = i + used;
                return status;
            }
            i += used;
            runStart = i;
            continue;
        }
        ++i;
    }
    out.Append(p + runStart, n - runStart);
    consumed = n;
    return endOfText;
}

} // namespace

XmlParseStatus XmlLexer::ReadAttributeValue(XmlStringView view, size_t& consumed, XmlString& value)
{
    value.Clear();
    consumed = 0;
    if (view.Size() < 2 || (view.Data()[0] != '"' && view.Data()[0] != '\''))
        return XmlStatus::ATMQ;
    const char8_t quote = view.Data()[0];
    // Only the opening kind of quote ends the value; the other kind is ordinary data. Running out
    // of text means the closing quote is missing, hence ATMQ as the last argument.
    const XmlParseStatus status = ScanDecoded(
        view, 1, consumed, value,
        [quote](char8_t c) { return c == quote ? ScanStep::End : c == '<' ? ScanStep::Fail : ScanStep::Take; },
        XmlStatus::AVVI, XmlStatus::ATMQ);
    if (status == XmlStatus::Ok)
        ++consumed; // the closing quote
    return status;
}

XmlParseStatus XmlLexer::ReadTextContent(XmlStringView view, size_t& consumed, XmlString& text,
                                         XmlStringView stopSet)
{
    text.Clear();
    const char8_t* stops = stopSet.Data();
    const size_t stopCount = stopSet.Size();
    // A single stop byte is compared directly, which spares a memchr call for each byte of text.
    if (stopCount == 1)
    {
        const char8_t stop = stops[0];
        // Reaching the end of the text is no fault here, so only a bad reference can fail. A
        // caller tells the end from a stop byte by comparing `consumed` with the view's size.
        return ScanDecoded(
            view, 0, consumed, text, [stop](char8_t c) { return c == stop ? ScanStep::End : ScanStep::Take; },
            XmlStatus::Ok, XmlStatus::Ok);
    }
    return ScanDecoded(
        view, 0, consumed, text,
        [stops, stopCount](char8_t c) {
            return stopCount != 0 && std::memchr(stops, c, stopCount) ? ScanStep::End : ScanStep::Take;
        },
        XmlStatus::Ok, XmlStatus::Ok);
}

XmlParseStatus XmlLexer::ReadCDataContent(XmlStringView view, size_t& consumed, XmlString& data)
{
    data.Clear();
    const char8_t* p = view.Data();
    const size_t n = view.Size();
    for (size_t i = 0; i + 3 <= n; ++i)
    {
        const void* hit = std::memchr(p + i, ']', n - i);
        if (!hit)
            break;
        i = size_t(static_cast<const char8_t*>(hit) - p);
        // A miss moves on by one byte only, so overlapping brackets are found: in "a]]]>" the
        // match is at offset 2, giving data "a]" and `consumed` 5.
        if (StartsWith(p + i, n - i, "]]>", 3))
        {
            data.Append(p, i);
            consumed = i + 3;
            return XmlStatus::Ok;
        }
    }
    consumed = n;
    return XmlStatus::CDUN;
}

XmlParseStatus XmlLexer::ReadCommentContent(XmlStringView view, size_t& consumed, XmlString& text)
{
    text.Clear();
    const char8_t* p = view.Data();
    const size_t n = view.Size();
    for (size_t i = 0; i + 3 <= n; ++i)
    {
        const void* hit = std::memchr(p + i, '-', n - i);
        if (!hit)
            break;
        i = size_t(static_cast<const char8_t*>(hit) - p);
        // memchr may land on one of the last two bytes, where p[i + 1] or p[i + 2] would lie past
        // the end.
        if (i + 3 > n)
            break;
        if (p[i + 1] != '-')
            continue;
        // Two hyphens must be followed by ">", so "a--->" is refused at offset 1 although it ends
        // in "-->".
        if (p[i + 2] != '>')
        {
            consumed = i;
            return XmlStatus::CMIS;
        }
        text.Append(p, i);
        consumed = i + 3;
        return XmlStatus::Ok;
    }
    consumed = n;
    return XmlStatus::CMUN;
}

XmlParseStatus XmlLexer::ReadProcessingInstruction(XmlStringView view, size_t& consumed, XmlString& target,
                                                   XmlString& data)
{
    data.Clear();
    size_t nameLength = 0;
    if (ReadName(view, nameLength, target) != XmlStatus::Ok)
    {
        consumed = 0;
        return XmlStatus::PIIV;
    }
    const char8_t* p = view.Data();
    const size_t n = view.Size();
    size_t i = nameLength;
    // Blanks between target and data belong to neither; blanks before "?>" stay in the data.
    i += GetWhitespaceLength(Rest(view, i));
    const size_t dataStart = i;
    for (; i + 2 <= n; ++i)
    {
        const void* hit = std::memchr(p + i, '?', n - i);
        if (!hit)
            break;
        i = size_t(static_cast<const char8_t*>(hit) - p);
        if (i + 2 <= n && p[i + 1] == '>')
        {
            data.Append(p + dataStart, i - dataStart);
            consumed = i + 2;
            return XmlStatus::Ok;
        }
    }
    consumed = n;
    return XmlStatus::PIUN;
}

} // namespace foundation::xml
