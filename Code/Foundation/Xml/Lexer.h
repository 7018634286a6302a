// XML lexer: the byte classes and token readers under the XML parser (Document.h).
//
// Everything here is static and stateless; the character tables are constant, so any thread may
// call any function at any time. Input is UTF-8 taken as bytes: nothing is decoded except
// character references, and bytes 0x80 and above are accepted in names unchecked.
//
// Readers take the text at their token, report through `consumed` how many bytes they accepted
// and clear their output strings first. On failure `consumed` is the offset of the byte where the
// fault was found, so a caller that advances by it points its error position at the fault.
#pragma once

#include "Foundation/Core/Text/String.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace foundation::xml {

using XmlString = core::String;
using XmlStringView = core::StringView;

// 0 on success, otherwise four capital ASCII letters read as a big-endian number.
using XmlParseStatus = uint32_t;
// A refused write: 0 when everything was written, otherwise the status the parser would give the
// printed text (the same four-letter codes).
using XmlWriteStatus = XmlParseStatus;

constexpr XmlParseStatus MakeXmlParseStatus(const char (&code)[5]) noexcept
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

namespace XmlStatus {
inline constexpr XmlParseStatus Ok = 0;
inline constexpr XmlParseStatus NORT = MakeXmlParseStatus("NORT"); // no root element
inline constexpr XmlParseStatus MULT = MakeXmlParseStatus("MULT"); // markup after the root element
inline constexpr XmlParseStatus CART = MakeXmlParseStatus("CART"); // character data after the root
inline constexpr XmlParseStatus TAUC = MakeXmlParseStatus("TAUC"); // end tag where the root should start
inline constexpr XmlParseStatus SYNT = MakeXmlParseStatus("SYNT"); // element step entered without "<"
inline constexpr XmlParseStatus TAIV = MakeXmlParseStatus("TAIV"); // tag without a valid name
inline constexpr XmlParseStatus TAUN = MakeXmlParseStatus("TAUN"); // tag not closed, end tag missing
inline constexpr XmlParseStatus TAMS = MakeXmlParseStatus("TAMS"); // end tag name differs
inline constexpr XmlParseStatus ATIV = MakeXmlParseStatus("ATIV"); // attribute without a valid name
inline constexpr XmlParseStatus ATDP = MakeXmlParseStatus("ATDP"); // attribute name twice
inline constexpr XmlParseStatus ATME = MakeXmlParseStatus("ATME"); // no "=" after attribute name
inline constexpr XmlParseStatus ATMQ = MakeXmlParseStatus("ATMQ"); // attribute value quotes
inline constexpr XmlParseStatus AVVI = MakeXmlParseStatus("AVVI"); // "<" in an attribute value
inline constexpr XmlParseStatus UNEF = MakeXmlParseStatus("UNEF"); // text ends inside a tag or content
inline constexpr XmlParseStatus CDMF = MakeXmlParseStatus("CDMF"); // malformed CDATA opening
inline constexpr XmlParseStatus CDUN = MakeXmlParseStatus("CDUN"); // CDATA without "]]>"
inline constexpr XmlParseStatus CMMF = MakeXmlParseStatus("CMMF"); // malformed comment opening
inline constexpr XmlParseStatus CMUN = MakeXmlParseStatus("CMUN"); // comment without "-->"
inline constexpr XmlParseStatus CMIS = MakeXmlParseStatus("CMIS"); // "--" inside a comment
inline constexpr XmlParseStatus PIIV = MakeXmlParseStatus("PIIV"); // malformed instruction or target
inline constexpr XmlParseStatus PIUN = MakeXmlParseStatus("PIUN"); // instruction without "?>"
inline constexpr XmlParseStatus DCPS = MakeXmlParseStatus("DCPS"); // "xml" target away from the start
inline constexpr XmlParseStatus DCIN = MakeXmlParseStatus("DCIN"); // malformed declaration
inline constexpr XmlParseStatus DCVR = MakeXmlParseStatus("DCVR"); // declaration without valid version
inline constexpr XmlParseStatus CRIV = MakeXmlParseStatus("CRIV"); // malformed character reference
inline constexpr XmlParseStatus CROR = MakeXmlParseStatus("CROR"); // character reference out of range
inline constexpr XmlParseStatus ENMF = MakeXmlParseStatus("ENMF"); // malformed entity reference
inline constexpr XmlParseStatus ENUK = MakeXmlParseStatus("ENUK"); // unknown or empty entity name
inline constexpr XmlParseStatus NMEM = MakeXmlParseStatus("NMEM"); // no name where one is expected
// Elements nested deeper than XmlLexer::kMaxDepth: refused by the parser and by the writer alike,
// so hostile input cannot make a tree of unbounded depth and every written tree reads back.
inline constexpr XmlParseStatus DEEP = MakeXmlParseStatus("DEEP");
} // namespace XmlStatus

namespace detail {
// The first and the last sizeof(Word) bytes of `n` (sizeof(Word) to twice that) are equal: two
// overlapping loads each, which cover all n bytes.
template <typename Word>
inline bool EqualEnds(const char8_t* x, const char8_t* y, uint64_t n) noexcept
{
    Word x0, x1, y0, y1;
    std::memcpy(&x0, x, sizeof(Word));
    std::memcpy(&y0, y, sizeof(Word));
    std::memcpy(&x1, x + n - sizeof(Word), sizeof(Word));
    std::memcpy(&y1, y + n - sizeof(Word), sizeof(Word));
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// Byte-for-byte equality over the full length. Names and keys are mostly a few bytes: up to 16
// are compared without a library call.
inline bool Equal(XmlStringView a, XmlStringView b) noexcept
{
    const uint64_t n = a.Size();
    if (n != b.Size())
        return false;
    const char8_t* x = a.Data();
    const char8_t* y = b.Data();
    if (n >= 8 && n <= 16)
        return EqualEnds<uint64_t>(x, y, n);
    if (n >= 4 && n < 8)
        return EqualEnds<uint32_t>(x, y, n);
    if (n < 4)
        return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
    return std::memcmp(x, y, n) == 0;
}
inline void Assign(XmlString& target, XmlStringView text)
{
    target.Clear();
    target.Append(text.Data(), text.Size());
}
} // namespace detail

// A 256-entry byte class table: 1 for bytes in the class, 0 otherwise.
struct XmlByteTable
{
    uint8_t state[256];
    constexpr uint8_t operator[](uint8_t c) const noexcept { return state[c]; }
};

constexpr XmlByteTable MakeXmlNameTable(bool nameStart) noexcept
{
    XmlByteTable table{};
    for (int c = 0; c < 256; ++c)
    {
        const bool start = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
        const bool name = start || c == '-' || c == '.' || (c >= '0' && c <= '9');
        table.state[c] = (nameStart ? start : name) ? 1 : 0;
    }
    return table;
}

class XmlLexer
{
public:
    // Deepest element nesting the parser accepts and the writer prints (the root element is level
    // 1). Far above what the serializers' own nesting bound needs; indented output of a chain this
    // deep holds about kMaxDepth squared indentation texts (16 M tabs), which stays affordable.
    static constexpr int kMaxDepth = 4096;

    static bool IsWhitespace(char8_t c) noexcept { return c == 9 || c == 10 || c == 13 || c == 32; }
    static bool IsNameStartChar(char8_t c) noexcept { return sNameStartCharState[uint8_t(c)] != 0; }
    static bool IsNameChar(char8_t c) noexcept { return sNameCharState[uint8_t(c)] != 0; }
    static bool IsHexDigit(char8_t c) noexcept { return core::HexDigitValue(c) >= 0; }
    // 0-15 for "0"-"9", "A"-"F" and "a"-"f"; -1 for any other byte.
    static int HexDigitValue(char8_t c) noexcept { return core::HexDigitValue(c); }
    // True for 9, 10, 13, 0x20-0xD7FF, 0xE000-0xFFFD and 0x10000-0x10FFFF.
    static bool IsValidXmlChar(uint32_t codePoint) noexcept;

    static size_t GetWhitespaceLength(XmlStringView view) noexcept
    {
        const char8_t* p = view.Data();
        const size_t n = view.Size();
        size_t i = 0;
        while (i < n && IsWhitespace(p[i]))
            ++i;
        return i;
    }
    // Non-empty, a name-start byte, then name bytes only.
    static bool IsValidName(XmlStringView view) noexcept;
    // Splits at the first colon; without one the prefix is empty and the local name is `name`.
    static void SplitQualifiedName(XmlStringView name, XmlStringView& prefix, XmlStringView& localName) noexcept;
    // The view from `offset` (clamped to the view's end).
    static XmlStringView Rest(XmlStringView view, size_t offset) noexcept
    {
        const size_t at = offset < view.Size() ? offset : view.Size();
        return XmlStringView(view.Data() + at, view.Size() - at);
    }
    static void AppendUtf8(XmlString& out, uint32_t codePoint);

    // A name at the start of `view`: 0 with its length, or NMEM with length 0.
    static XmlParseStatus ReadName(XmlStringView view, size_t& length) noexcept
    {
        const char8_t* p = view.Data();
        const size_t n = view.Size();
        length = 0;
        if (n == 0 || !IsNameStartChar(p[0]))
            return XmlStatus::NMEM;
        size_t i = 1;
        while (i < n && IsNameChar(p[i]))
            ++i;
        length = i;
        return XmlStatus::Ok;
    }
    static XmlParseStatus ReadName(XmlStringView view, size_t& length, XmlString& name);

    // A value in double quotes or apostrophes, references decoded, "<" refused (AVVI).
    static XmlParseStatus ReadAttributeValue(XmlStringView view, size_t& consumed, XmlString& value);
    // A reference at "&": a character reference when at least 3 bytes remain and "#" follows,
    // otherwise an entity reference. Appends the decoded text to `out` (does not clear it).
    static XmlParseStatus DecodeReference(XmlStringView view, size_t& consumed, XmlString& out);
    static XmlParseStatus DecodeCharacterReference(XmlStringView view, size_t& consumed, XmlString& out);
    static XmlParseStatus DecodeEntityReference(XmlStringView view, size_t& consumed, XmlString& out);
    // Bytes up to the first byte of `stopSet` (to the end when the set is empty), references
    // decoded; the stop byte is not consumed.
    static XmlParseStatus ReadTextContent(XmlStringView view, size_t& consumed, XmlString& text,
                                          XmlStringView stopSet);
    // Entered after "<![CDATA["; `consumed` covers the closing "]]>".
    static XmlParseStatus ReadCDataContent(XmlStringView view, size_t& consumed, XmlString& data);
    // Entered after "<!--"; `consumed` covers the closing "-->".
    static XmlParseStatus ReadCommentContent(XmlStringView view, size_t& consumed, XmlString& text);
    // Entered after "<?"; `consumed` covers the closing "?>".
    static XmlParseStatus ReadProcessingInstruction(XmlStringView view, size_t& consumed, XmlString& target,
                                                    XmlString& data);

    // Name-start bytes: ":", "A"-"Z", "_", "a"-"z" and 0x80-0xFF; name bytes add "-", "." and digits.
    static constexpr XmlByteTable sNameStartCharState = MakeXmlNameTable(true);
    static constexpr XmlByteTable sNameCharState = MakeXmlNameTable(false);
};

} // namespace foundation::xml
