// The SVG attribute parsers: paint colours ("fill", "stroke", "stop-color"), the "transform" list
// and path data ("d"). Stateless static functions over a text and a byte position that they
// advance; positions never pass the end of the text. None allocates except through the path
// builder it is given, none logs. Any thread.
//
// Numbers: an optional sign, digits, an optional fraction and an optional exponent (taken only
// when digits follow the "e"). A number ends at the first character that cannot continue it, so
// "1-2" is two numbers and "0.5.5" is 0.5 then .5. Values beyond the float range fail to read, so
// no infinity reaches geometry.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Vg/Path.h"

#include <cstdint>

namespace foundation::vg::svg {

namespace core = foundation::core;

namespace detail {

constexpr bool IsXmlSpace(char8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsDigit(char8_t c) noexcept { return c >= '0' && c <= '9'; }
constexpr char8_t LowerAscii(char8_t c) noexcept { return c >= 'A' && c <= 'Z' ? char8_t(c + 32) : c; }

// Equality of two texts, ASCII letters compared case-insensitively.
bool EqualsIgnoreCase(core::StringView a, core::StringView b) noexcept;

// The number syntax above from `pos` (nothing skipped first); false, with `pos` unchanged, when no
// number starts there or it does not convert to a finite float.
bool ScanNumber(core::StringView text, uint64_t& pos, float& out) noexcept;

// Converts at most 63 bytes of [first, first + size) as a decimal float (a leading "+" allowed);
// false for anything that is not one finite number.
bool ConvertNumber(const char8_t* first, uint64_t size, float& out) noexcept;

} // namespace detail

struct SVGColorParser
{
    // InvalidArgument for anything that is not a colour of the grammar.
    static core::Result<core::Color> Parse(core::StringView text);

    // Red in the lowest byte, then green, blue and alpha.
    static core::Optional<uint32_t> ParseBytes(core::StringView text) noexcept;
    // The whole text against the named colours, ignoring ASCII case.
    static core::Optional<uint32_t> ParseNamedColor(core::StringView text) noexcept;
    // Spaces and tabs, an optional sign and decimal digits; no digits is a failure. The value
    // saturates at the 32-bit range.
    static bool ParseInt(core::StringView text, uint64_t& pos, int32_t& out) noexcept;
    static void SkipComma(core::StringView text, uint64_t& pos) noexcept;
    static bool ParseHexByte(core::StringView text, uint64_t pos, uint8_t& out) noexcept;
    static bool ParseHexNibble(core::StringView text, uint64_t pos, uint8_t& out) noexcept;
    // 0-15, or -1 for a character that is not a hex digit.
    static int HexVal(char8_t c) noexcept;
    static void SkipWhitespace(core::StringView text, uint64_t& pos) noexcept;
};

// Row vectors: a point p maps to p x M, the translation in the fourth row. The last function of
// a list applies to points first, as SVG requires.
struct SVGTransformParser
{
    // The empty or all-blank text is the identity. Functions are separated by whitespace and at
    // most one comma.
    static core::Result<core::Float4x4> Parse(core::StringView text);

    static void SkipWhitespace(core::StringView text, uint64_t& pos) noexcept;
    static bool StartsWith(core::StringView text, uint64_t pos, core::StringView prefix) noexcept;
    static bool SkipParen(core::StringView text, uint64_t& pos) noexcept;
    static void SkipComma(core::StringView text, uint64_t& pos) noexcept;
    static bool SkipCloseParen(core::StringView text, uint64_t& pos) noexcept;
    // Whitespace, one optional comma, whitespace, then a number.
    static bool ParseFloat(core::StringView text, uint64_t& pos, float& out) noexcept;
};

struct SVGPathParser
{
    // Ok, or InvalidArgument at the first error; the segments before it stay in the builder.
    static core::ErrorCode Parse(core::StringView text, PathBuilder& builder);

    static void SkipWhitespaceAndCommas(core::StringView text, uint64_t& pos) noexcept;
    static bool IsCommand(char8_t c) noexcept;
    static bool Float(core::StringView text, uint64_t& pos, float& out) noexcept;
    // One character "0" or "1" after separators.
    static bool Flag(core::StringView text, uint64_t& pos, bool& out) noexcept;
};

} // namespace foundation::vg::svg
