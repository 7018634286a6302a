/*
 * Reads colours and lengths out of short texts and does the arithmetic on them. A length enters at
 * ParseLengthText, is trimmed, and is either split at a calc operator, both sides going through
 * the same routine before their terms are merged, or cut into number and unit for ParseUnit.
 * Failure travels up as an empty Optional, so one bad operand voids the whole calc form. The
 * constant colour table is the one thing shared, and no call depends on an earlier one.
 */
#include "Foundation/UiCore/Sss/StyleValueParser.h"

#include "Foundation/UiCore/Style/Palette.h"

#include <algorithm>
#include <cfloat>

namespace foundation::ui {

namespace {

// The same value ParseHexColor computes for the byte 80, so "gray" and "#808080" come out equal.
constexpr float kHalfByte = 128.0f / 255.0f;

struct NamedColor
{
    const char8_t* name;
    core::Color color;
};

// "transparent" is black with alpha 0, which shows when it is mixed: halfway to white gives 0.5 in
// all four channels.
constexpr NamedColor kNamedColors[] = {
    {u8"white", {1, 1, 1, 1}},
    {u8"black", {0, 0, 0, 1}},
    {u8"red", {1, 0, 0, 1}},
    {u8"green", {0, kHalfByte, 0, 1}},
    {u8"blue", {0, 0, 1, 1}},
    {u8"yellow", {1, 1, 0, 1}},
    {u8"cyan", {0, 1, 1, 1}},
    {u8"magenta", {1, 0, 1, 1}},
    {u8"gray", {kHalfByte, kHalfByte, kHalfByte, 1}},
    {u8"grey", {kHalfByte, kHalfByte, kHalfByte, 1}},
    {u8"transparent", {0, 0, 0, 0}},
};

// A NaN amount counts as 0.
float SssClampAmount(float t) noexcept { return t != t ? 0.0f : std::clamp(t, 0.0f, 1.0f); }

bool SssIsLengthBlank(char8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

core::StringView SssStripLengthBlanks(core::StringView text) noexcept
{
    uint64_t begin = 0;
    uint64_t end = text.Size();
    while (begin < end && SssIsLengthBlank(text[begin]))
        ++begin;
    while (end > begin && SssIsLengthBlank(text[end - 1]))
        --end;
    return text.SubStr(begin, end - begin);
}

bool SssIsDecimalDigit(char8_t c) noexcept { return c >= '0' && c <= '9'; }

// Optional "-", digits with an optional fraction (at least one digit in all), an optional
// exponent; nothing else. The conversion alone would also take "inf" and "nan".
bool SssIsDecimalNumber(core::StringView text) noexcept
{
    uint64_t i = 0;
    const uint64_t n = text.Size();
    if (i < n && text[i] == '-')
        ++i;
    uint64_t digits = 0;
    while (i < n && SssIsDecimalDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.')
    {
        ++i;
        while (i < n && SssIsDecimalDigit(text[i]))
            ++i, ++digits;
    }
    // Refuses "", "-" and "."; "5." and ".5" pass with their one digit.
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        uint64_t exponentDigits = 0;
        while (i < n && SssIsDecimalDigit(text[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    return i == n;
}

core::Optional<Unit> SssParsePlainLength(core::StringView text) noexcept
{
    // The number ends at the last digit, "-" or ".", not at the first letter, so that an exponent
    // stays with it: "1e2pt" splits into "1e2" and "pt". For "10px5" the number part is the whole
    // text, which the next check refuses.
    uint64_t numberEnd = 0;
    for (uint64_t i = 0; i < text.Size(); ++i)
        if (SssIsDecimalDigit(text[i]) || text[i] == '-' || text[i] == '.')
            numberEnd = i + 1;
    const core::StringView number = text.SubStr(0, numberEnd);
    const core::StringView unitText = text.SubStr(numberEnd, text.Size() - numberEnd);
    if (!SssIsDecimalNumber(number))
        return {};
    double parsed = 0.0;
    if (!core::detail::FloatFromChars(number.begin(), number.end(), parsed))
        return {};
    // Clamped while still a double, because converting one beyond the float range is undefined;
    // "1e39" becomes FLT_MAX.
    const float v = static_cast<float>(std::clamp(parsed, -double(FLT_MAX), double(FLT_MAX)));
    // A dp is a plain unit; unlike the tokens' units, an unknown unit makes no length.
    if (unitText == u8"dp")
        return StyleValueParser::ParseUnit(v, core::StringView());
    if (!unitText.IsEmpty() && unitText != u8"px" && unitText != u8"pt" && unitText != u8"em" && unitText != u8"%")
        return {};
    return StyleValueParser::ParseUnit(v, unitText);
}

} // namespace

namespace detail {

// Field by field over the five terms; the unit stays the left operand's.
Unit CombineLengths(Unit left, const Unit& right, float sign) noexcept
{
    // Terms of different units stay side by side, unconverted: "100%" minus "10px" holds percent
    // 100 and px -10.
    left.plain += sign * right.plain;
    left.pt += sign * right.pt;
    left.px += sign * right.px;
    left.percent += sign * right.percent;
    left.em += sign * right.em;
    return left;
}

} // namespace detail

core::Optional<uint8_t> StyleValueParser::ParseHexByte(core::StringView digits, int pos) noexcept
{
    if (pos < 0 || uint64_t(pos) + 2 > digits.Size())
        return {};
    const int high = core::HexDigitValue(digits[uint64_t(pos)]);
    const int low = core::HexDigitValue(digits[uint64_t(pos) + 1]);
    if (high < 0 || low < 0)
        return {};
    return static_cast<uint8_t>(high * 16 + low);
}

core::Optional<core::Color> StyleValueParser::ParseHexColor(core::StringView text) noexcept
{
    if (text.IsEmpty() || text[0] != '#' || (text.Size() != 7 && text.Size() != 9))
        return {};
    const core::StringView digits = text.SubStr(1, text.Size() - 1);
    // Six digits end the loop after k = 2 and leave alpha at 1; eight digits overwrite it.
    float channels[4] = {1, 1, 1, 1};
    for (int k = 0; k * 2 < int(digits.Size()); ++k)
    {
        const core::Optional<uint8_t> byte = ParseHexByte(digits, k * 2);
        if (!byte)
            return {};
        channels[k] = static_cast<float>(*byte) / 255.0f;
    }
    return core::Color(channels[0], channels[1], channels[2], channels[3]);
}

core::Optional<core::Color> StyleValueParser::ParseNamedColor(core::StringView name) noexcept
{
    for (const NamedColor& entry : kNamedColors)
        if (name == entry.name)
            return entry.color;
    return {};
}

Unit StyleValueParser::ParseUnit(float value, core::StringView unit) noexcept
{
    Unit result;
    if (unit == u8"px")
        result.unit = 2, result.px = value;
    else if (unit == u8"pt")
        result.unit = 1, result.pt = value;
    else if (unit == u8"em")
        result.unit = 4, result.em = value;
    else if (unit == u8"%")
        result.unit = 3, result.percent = value;
    else
        result.plain = value;
    return result;
}

Thickness StyleValueParser::ParseThickness(const float* values, int count) noexcept
{
    // Thickness takes left, top, right, bottom, while the shorthand runs clockwise from the top,
    // hence the shuffled indices: 1, 2, 3 gives left 2, top 1, right 2, bottom 3.
    switch (count)
    {
    case 1: return Thickness(values[0]);
    case 2: return Thickness(values[1], values[0], values[1], values[0]);
    case 3: return Thickness(values[1], values[0], values[1], values[2]);
    case 4: return Thickness(values[3], values[0], values[1], values[2]);
    default: return Thickness();
    }
}

namespace {

// Calc forms inside calc forms nest through the right operand; the bound keeps a hostile
// attribute from recursing as deep as its length allows.
core::Optional<Unit> SssParseLengthTextAt(core::StringView text, int depth) noexcept
{
    const core::StringView stripped = SssStripLengthBlanks(text);
    const uint64_t n = stripped.Size();
    // A bare "calc(" ends in "(" and fails the last test, so n is at least 6 inside and n - 6
    // cannot wrap.
    if (n > 4 && stripped.SubStr(0, 5) == u8"calc(" && stripped[n - 1] == ')')
    {
        const core::StringView inner = SssStripLengthBlanks(stripped.SubStr(5, n - 6));
        // depth counts the calc forms around this one: 32 may stand one inside another, a further
        // one gives no length.
        if (inner.Size() <= 2 || depth >= detail::kMaxCalcDepth)
            return {};
        // The bounds keep both neighbours inside the text. Spaces around the operator tell it from
        // a sign or an exponent, as in "1e-3". The first match decides: "100% - 10px" splits at
        // index 5.
        for (uint64_t i = 1; i + 1 < inner.Size(); ++i)
        {
            const char8_t op = inner[i];
            if ((op != '+' && op != '-') || inner[i - 1] != ' ' || inner[i + 1] != ' ')
                continue;
            // A calc form on the left would be cut at its own operator, leaving an unclosed
            // "calc(1px" that has no length.
            const core::Optional<Unit> left = SssParseLengthTextAt(inner.SubStr(0, i), depth + 1);
            const core::Optional<Unit> right = SssParseLengthTextAt(inner.SubStr(i + 1, inner.Size() - i - 1), depth + 1);
            if (!left || !right)
                return {};
            return detail::CombineLengths(*left, *right, op == '+' ? 1.0f : -1.0f);
        }
        return {};
    }
    return SssParsePlainLength(stripped);
}

} // namespace

core::Optional<Unit> StyleValueParser::ParseLengthText(core::StringView text) noexcept
{
    return SssParseLengthTextAt(text, 0);
}

core::Color ColorFunctions::Lighten(core::Color c, float t) noexcept { return Palette::Lighten(c, t); }

core::Color ColorFunctions::Darken(core::Color c, float t) noexcept { return Palette::Darken(c, t); }

core::Color ColorFunctions::Alpha(core::Color c, float a) noexcept
{
    // Replaced, not scaled: alpha 0.5 given 0.5 stays 0.5.
    c.a = SssClampAmount(a);
    return c;
}

core::Color ColorFunctions::Mix(core::Color c1, core::Color c2, float t) noexcept
{
    // Without the clamp a t above 1 would run past c2. Channels are mixed as stored, not weighted
    // by alpha.
    t = SssClampAmount(t);
    return {c1.r + (c2.r - c1.r) * t, c1.g + (c2.g - c1.g) * t, c1.b + (c2.b - c1.b) * t, c1.a + (c2.a - c1.a) * t};
}

} // namespace foundation::ui
