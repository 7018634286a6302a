/*
 * Turns SVG attribute text into numbers, packed colours, affine matrices and PathBuilder calls.
 * The parsers share a cursor style: a helper takes the text and a position by reference, steps
 * over separators, reads one item and reports by bool whether it was there. Transforms and path
 * data read their numbers through ScanNumber, which hands the matched characters to ConvertNumber,
 * while colours use their own integer and hex readers. Colour and transform parsing give a whole
 * value or an error. Path parsing streams, so the builder keeps the segments sent to it before an
 * error.
 */
#include "Foundation/VgSvg/SVGParsers.h"

#include <algorithm>
#include <cmath>

namespace foundation::vg::svg {

namespace detail {

bool EqualsIgnoreCase(core::StringView a, core::StringView b) noexcept
{
    // Checked first so that one index is valid for both views in the loop; it also rules out
    // prefix matches.
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
        if (LowerAscii(a.Data()[i]) != LowerAscii(b.Data()[i]))
            return false;
    return true;
}

// Converts characters already picked out as one number. `out` is written only on success, so a
// caller's default survives a failure.
bool ConvertNumber(const char8_t* first, uint64_t size, float& out) noexcept
{
    // Only the first 63 characters are converted, though ScanNumber still steps over the whole
    // run.
    size = std::min<uint64_t>(size, 63);
    if (size > 0 && first[0] == '+')
    {
        // The plus is dropped here and FloatFromChars sees only what follows it. Without the next
        // test "+-1" would come out as -1.
        ++first;
        --size;
        // "+-1" is no number.
        if (size > 0 && first[0] == '-')
            return false;
    }
    double value = 0.0;
    if (size == 0 || !core::detail::FloatFromChars(first, first + size, value))
        return false;
    const auto f = static_cast<float>(value);
    // The double can hold more than a float: 1e39 is finite above but beyond the float range, so
    // it is turned down here.
    if (!std::isfinite(f))
        return false;
    out = f;
    return true;
}

// Reads the longest number at `pos` and stops at the first character that cannot belong to it, so
// packed lists need no separators: "10-5" gives 10 then -5, and "1.5.5" gives 1.5 then .5. On
// failure neither `pos` nor `out` changes. Leading spaces are not skipped; callers do that first.
bool ScanNumber(core::StringView text, uint64_t& pos, float& out) noexcept
{
    const char8_t* s = text.Data();
    const uint64_t n = text.Size();
    uint64_t i = pos;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Counts digits on both sides of the point, so ".5" passes while "-" and "." alone fail.
    uint64_t digits = 0;
    while (i < n && IsDigit(s[i]))
        ++i, ++digits;
    if (i < n && s[i] == '.')
    {
        ++i;
        while (i < n && IsDigit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E'))
    {
        // The exponent is scanned with a second index and taken only when a digit follows. "2em"
        // therefore reads 2 and leaves `pos` at the "e", while "2e3" is taken whole.
        uint64_t e = i + 1;
        if (e < n && (s[e] == '+' || s[e] == '-'))
            ++e;
        if (e < n && IsDigit(s[e]))
        {
            while (e < n && IsDigit(s[e]))
                ++e;
            i = e;
        }
    }
    if (!ConvertNumber(s + pos, i - pos, out))
        return false;
    pos = i;
    return true;
}

} // namespace detail

// --- colours ---

namespace {

struct NamedColor
{
    const char8_t* name;
    uint8_t r, g, b, a;
};

// Searched from the top, ignoring case. "none" and "transparent" have the same four zero bytes, so
// a caller that must tell them apart has to look at the text itself.
constexpr NamedColor kNamedColors[] = {
    {u8"red", 255, 0, 0, 255},        {u8"black", 0, 0, 0, 255},         {u8"white", 255, 255, 255, 255},
    {u8"green", 0, 128, 0, 255},      {u8"blue", 0, 0, 255, 255},        {u8"yellow", 255, 255, 0, 255},
    {u8"cyan", 0, 255, 255, 255},     {u8"aqua", 0, 255, 255, 255},      {u8"magenta", 255, 0, 255, 255},
    {u8"fuchsia", 255, 0, 255, 255},  {u8"gray", 128, 128, 128, 255},    {u8"grey", 128, 128, 128, 255},
    {u8"silver", 192, 192, 192, 255}, {u8"maroon", 128, 0, 0, 255},      {u8"olive", 128, 128, 0, 255},
    {u8"lime", 0, 255, 0, 255},       {u8"teal", 0, 128, 128, 255},      {u8"navy", 0, 0, 128, 255},
    {u8"purple", 128, 0, 128, 255},   {u8"orange", 255, 165, 0, 255},    {u8"pink", 255, 192, 203, 255},
    {u8"brown", 165, 42, 42, 255},    {u8"coral", 255, 127, 80, 255},    {u8"gold", 255, 215, 0, 255},
    {u8"indigo", 75, 0, 130, 255},    {u8"ivory", 255, 255, 240, 255},   {u8"khaki", 240, 230, 140, 255},
    {u8"lavender", 230, 230, 250, 255}, {u8"none", 0, 0, 0, 0},          {u8"transparent", 0, 0, 0, 0},
};

// Red sits in the lowest byte and alpha in the highest: orange (255, 165, 0, 255) packs to
// 0xFF00A5FF. SVGColorParser::Parse unpacks with the same shifts, so both must change together.
constexpr uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) noexcept
{
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Colour text counts only these two as blank. The transform and path parsers use
// detail::IsXmlSpace instead.
bool IsSpaceOrTab(char8_t c) noexcept { return c == ' ' || c == '\t'; }

} // namespace

void SVGColorParser::SkipWhitespace(core::StringView text, uint64_t& pos) noexcept
{
    while (pos < text.Size() && IsSpaceOrTab(text.Data()[pos]))
        ++pos;
}

void SVGColorParser::SkipComma(core::StringView text, uint64_t& pos) noexcept
{
    // Takes one comma at most, with blanks on either side. In "1,,2" the position stops at the
    // second comma and the next number fails.
    SkipWhitespace(text, pos);
    if (pos < text.Size() && text.Data()[pos] == ',')
        ++pos;
    SkipWhitespace(text, pos);
}

int SVGColorParser::HexVal(char8_t c) noexcept { return core::HexDigitValue(c); }

bool SVGColorParser::ParseHexNibble(core::StringView text, uint64_t pos, uint8_t& out) noexcept
{
    if (pos >= text.Size())
        return false;
    const int v = HexVal(text.Data()[pos]);
    if (v < 0)
        return false;
    out = uint8_t(v);
    return true;
}

bool SVGColorParser::ParseHexByte(core::StringView text, uint64_t pos, uint8_t& out) noexcept
{
    uint8_t hi = 0, lo = 0;
    // Both digits must be valid before `out` is written. For "A5" the result is 10 * 16 + 5 = 165.
    if (!ParseHexNibble(text, pos, hi) || !ParseHexNibble(text, pos + 1, lo))
        return false;
    out = uint8_t(hi * 16 + lo);
    return true;
}

// Reads a signed integer that saturates instead of overflowing. Blanks before it are consumed even
// when no digit follows, but a lone sign is not.
bool SVGColorParser::ParseInt(core::StringView text, uint64_t& pos, int32_t& out) noexcept
{
    SkipWhitespace(text, pos);
    uint64_t i = pos;
    bool negative = false;
    if (i < text.Size() && (text.Data()[i] == '+' || text.Data()[i] == '-'))
        negative = text.Data()[i++] == '-';
    double value = 0.0;
    const uint64_t start = i;
    // The sum is kept in a double and capped at each digit, so a run of any length stays in
    // int32_t range and the cast below is defined, also after negation. "99999999999" gives
    // 2147483647.
    while (i < text.Size() && detail::IsDigit(text.Data()[i]))
        value = std::min(value * 10.0 + double(text.Data()[i++] - '0'), 2147483647.0);
    if (i == start)
        return false;
    out = int32_t(negative ? -value : value);
    pos = i;
    return true;
}

// Matches the whole text and does not trim; ParseBytes removes the outer blanks before calling it.
core::Optional<uint32_t> SVGColorParser::ParseNamedColor(core::StringView text) noexcept
{
    for (const NamedColor& named : kNamedColors)
        if (detail::EqualsIgnoreCase(text, core::StringView(named.name)))
            return Pack(named.r, named.g, named.b, named.a);
    return {};
}

// Picks the form by the first characters: "#" for hex, "rgb(" for channels, anything else is
// looked up as a name. An empty result means not a colour, which differs from "none", a present
// value of 0.
core::Optional<uint32_t> SVGColorParser::ParseBytes(core::StringView text) noexcept
{
    uint64_t begin = 0, end = text.Size();
    while (begin < end && IsSpaceOrTab(text.Data()[begin]))
        ++begin;
    while (end > begin && IsSpaceOrTab(text.Data()[end - 1]))
        --end;
    const core::StringView t = text.SubStr(begin, end - begin);
    if (t.IsEmpty())
        return {};
    if (t[0] == '#')
    {
        // The digit count alone selects the layout, so lengths other than 3, 6 and 8 are refused
        // before any digit is read.
        const uint64_t digits = t.Size() - 1;
        if (digits == 3)
        {
            uint8_t r = 0, g = 0, b = 0;
            if (!ParseHexNibble(t, 1, r) || !ParseHexNibble(t, 2, g) || !ParseHexNibble(t, 3, b))
                return {};
            // Multiplying by 17 doubles the hex digit: 0xA becomes 170, which is 0xAA. "#f80"
            // gives 255, 136, 0.
            return Pack(r * 17u, g * 17u, b * 17u, 255);
        }
        if (digits == 6 || digits == 8)
        {
            // Alpha starts opaque and is replaced only by the eight-digit form, where it comes
            // last: "#FF000080" is red with alpha 128.
            uint8_t r = 0, g = 0, b = 0, a = 255;
            if (!ParseHexByte(t, 1, r) || !ParseHexByte(t, 3, g) || !ParseHexByte(t, 5, b) ||
                (digits == 8 && !ParseHexByte(t, 7, a)))
                return {};
            return Pack(r, g, b, a);
        }
        return {};
    }
    if (t.Size() >= 5 && t.SubStr(0, 4) == core::StringView(u8"rgb("))
    {
        uint64_t pos = 4;
        int32_t channel[3] = {};
        for (int i = 0; i < 3; ++i)
        {
            // The separator is skipped only between channels, so a comma before the first one
            // makes ParseInt fail.
            if (i > 0)
                SkipComma(t, pos);
            if (!ParseInt(t, pos, channel[i]))
                return {};
        }
        // Out-of-range channels clamp, as CSS does, rather than wrap into another colour.
        const auto clamp = [](int32_t v) { return uint32_t(std::clamp(v, 0, 255)); };
        return Pack(clamp(channel[0]), clamp(channel[1]), clamp(channel[2]), 255);
    }
    return ParseNamedColor(t);
}

core::Result<core::Color> SVGColorParser::Parse(core::StringView text)
{
    const core::Optional<uint32_t> bytes = ParseBytes(text);
    if (!bytes)
        return core::ErrorCode::InvalidArgument;
    const uint32_t v = *bytes;
    // Each byte is scaled from 0..255 to 0..1 as it stands; no gamma conversion takes place.
    return core::Color(float(v & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f, float((v >> 16) & 0xFF) / 255.0f,
                       float(v >> 24) / 255.0f);
}

// --- transforms ---

namespace {

// Takes the six numbers in the order of SVG's matrix(a b c d e f) and lays them out for row
// vectors, with the translation in row 3: x' = a*x + c*y + e and y' = b*x + d*y + f. The order of
// the products in SVGTransformParser::Parse depends on this layout.
core::Float4x4 Affine(float a, float b, float c, float d, float e, float f) noexcept
{
    core::Float4x4 t;
    t.m[0][0] = a;
    t.m[0][1] = b;
    t.m[1][0] = c;
    t.m[1][1] = d;
    t.m[3][0] = e;
    t.m[3][1] = f;
    return t;
}

constexpr float kDegrees = 3.1415927f / 180.0f;

// Looks at one character only, so a bare sign or point also counts. ScanNumber then refuses it,
// which makes "translate(5 -)" an error rather than a call with one argument.
bool StartsNumber(core::StringView text, uint64_t pos) noexcept
{
    if (pos >= text.Size())
        return false;
    const char8_t c = text.Data()[pos];
    return detail::IsDigit(c) || c == '+' || c == '-' || c == '.';
}

// After a first number: separators, then whether an optional one follows.
bool OptionalFollows(core::StringView text, uint64_t& pos) noexcept
{
    // Moves `pos` to the next argument or to the closing parenthesis, so the caller goes on from
    // there in both cases.
    SVGTransformParser::SkipComma(text, pos);
    return StartsNumber(text, pos);
}

} // namespace

void SVGTransformParser::SkipWhitespace(core::StringView text, uint64_t& pos) noexcept
{
    while (pos < text.Size() && detail::IsXmlSpace(text.Data()[pos]))
        ++pos;
}

bool SVGTransformParser::StartsWith(core::StringView text, uint64_t pos, core::StringView prefix) noexcept
{
    // The first test must stay ahead of the subtraction: with `pos` past the end, the unsigned
    // difference would wrap to a huge length.
    return pos <= text.Size() && text.Size() - pos >= prefix.Size() && text.SubStr(pos, prefix.Size()) == prefix;
}

bool SVGTransformParser::SkipParen(core::StringView text, uint64_t& pos) noexcept
{
    SkipWhitespace(text, pos);
    if (pos >= text.Size() || text.Data()[pos] != '(')
        return false;
    ++pos;
    return true;
}

void SVGTransformParser::SkipComma(core::StringView text, uint64_t& pos) noexcept
{
    SkipWhitespace(text, pos);
    if (pos < text.Size() && text.Data()[pos] == ',')
        ++pos;
    SkipWhitespace(text, pos);
}

bool SVGTransformParser::SkipCloseParen(core::StringView text, uint64_t& pos) noexcept
{
    SkipWhitespace(text, pos);
    if (pos >= text.Size() || text.Data()[pos] != ')')
        return false;
    ++pos;
    return true;
}

bool SVGTransformParser::ParseFloat(core::StringView text, uint64_t& pos, float& out) noexcept
{
    SkipComma(text, pos);
    return detail::ScanNumber(text, pos, out);
}

// Folds the list of functions into one matrix. Empty or blank text gives the identity, and one bad
// function fails the whole list, including those already read.
core::Result<core::Float4x4> SVGTransformParser::Parse(core::StringView text)
{
    core::Float4x4 m = core::Float4x4::Identity();
    uint64_t pos = 0;
    bool first = true;
    for (;;)
    {
        SkipWhitespace(text, pos);
        if (pos >= text.Size())
            break;
        // Functions are separated by comma-whitespace: one comma at most, never before the first.
        if (!first && text.Data()[pos] == ',')
        {
            // A second comma, or one at the end of the text, leaves no keyword at `pos`, so `ok`
            // stays false and the list fails.
            ++pos;
            SkipWhitespace(text, pos);
        }
        first = false;
        core::Float4x4 t;
        float v[6] = {};
        bool ok = false;
        // Longer keywords first where one is a prefix of another.
        if (StartsWith(text, pos, u8"translate"))
        {
            // Only the prefix has been matched. For a longer name such as "translateX(5)"
            // SkipParen meets the "X" and the function is refused.
            pos += 9;
            if (SkipParen(text, pos) && ParseFloat(text, pos, v[0]))
            {
                // A missing second number leaves v[1] at 0, so "translate(5)" moves along x only.
                ok = !OptionalFollows(text, pos) || ParseFloat(text, pos, v[1]);
                t = Affine(1, 0, 0, 1, v[0], v[1]);
            }
        }
        else if (StartsWith(text, pos, u8"scale"))
        {
            pos += 5;
            if (SkipParen(text, pos) && ParseFloat(text, pos, v[0]))
            {
                // Set before the optional number is read, so "scale(2)" is uniform and "scale(2
                // 3)" overwrites it.
                v[1] = v[0];
                ok = !OptionalFollows(text, pos) || ParseFloat(text, pos, v[1]);
                t = Affine(v[0], 0, 0, v[1], 0, 0);
            }
        }
        else if (StartsWith(text, pos, u8"rotate"))
        {
            pos += 6;
            if (SkipParen(text, pos) && ParseFloat(text, pos, v[0]))
            {
                ok = true;
                // Takes one number or three. "rotate(90 5)" fails because the third is missing.
                if (OptionalFollows(text, pos))
                    ok = ParseFloat(text, pos, v[1]) && ParseFloat(text, pos, v[2]);
                t = core::Float4x4::RotationZ(v[0] * kDegrees);
                // With row vectors the leftmost matrix acts first: move the centre to the origin,
                // turn, move it back. Under "rotate(90 10 0)" the point (10, 0) goes to the origin
                // and returns to (10, 0).
                if (ok && (v[1] != 0.0f || v[2] != 0.0f))
                    t = Affine(1, 0, 0, 1, -v[1], -v[2]) * t * Affine(1, 0, 0, 1, v[1], v[2]);
            }
        }
        else if (StartsWith(text, pos, u8"skewX") || StartsWith(text, pos, u8"skewY"))
        {
            // Must be read before `pos` moves on. The index is in range because five characters
            // have just matched.
            const bool x = text.Data()[pos + 4] == 'X';
            pos += 5;
            if (SkipParen(text, pos) && ParseFloat(text, pos, v[0]))
            {
                ok = true;
                const float k = std::tan(v[0] * kDegrees);
                // skewX puts the tangent in c and skewY puts it in b. For "skewX(45)" the tangent
                // is about 1, so (0, 10) lands near (10, 10).
                t = x ? Affine(1, 0, k, 1, 0, 0) : Affine(1, k, 0, 1, 0, 0);
            }
        }
        else if (StartsWith(text, pos, u8"matrix"))
        {
            pos += 6;
            ok = SkipParen(text, pos);
            // All six numbers are required. After a failure the matrix is still built from what
            // was read, but the check below returns before it is used.
            for (int i = 0; ok && i < 6; ++i)
                ok = ParseFloat(text, pos, v[i]);
            t = Affine(v[0], v[1], v[2], v[3], v[4], v[5]);
        }
        // Unknown keywords end here too, since no branch has set `ok`. Surplus arguments are
        // caught by SkipCloseParen, which finds a number instead of ")".
        if (!ok || !SkipCloseParen(text, pos))
            return core::ErrorCode::InvalidArgument;
        // The newest function goes on the left, so the last one written acts first on a point, as
        // SVG nesting requires. In "translate(10 0) scale(2)" the point (1, 0) is scaled to 2 and
        // then moved to 12.
        m = t * m;
    }
    return m;
}

// --- path data ---

void SVGPathParser::SkipWhitespaceAndCommas(core::StringView text, uint64_t& pos) noexcept
{
    // Looser than SVGTransformParser::SkipComma: a run of several commas counts as one separator.
    while (pos < text.Size() && (detail::IsXmlSpace(text.Data()[pos]) || text.Data()[pos] == ','))
        ++pos;
}

bool SVGPathParser::IsCommand(char8_t c) noexcept
{
    switch (detail::LowerAscii(c))
    {
    case 'a': case 'c': case 'h': case 'l': case 'm': case 'q': case 's': case 't': case 'v': case 'z':
        return true;
    default:
        return false;
    }
}

bool SVGPathParser::Float(core::StringView text, uint64_t& pos, float& out) noexcept
{
    SkipWhitespaceAndCommas(text, pos);
    return detail::ScanNumber(text, pos, out);
}

// Reads exactly one character, because arc flags may be written without separators. In "0110 10"
// the flags are 0 and 1 and the end point is (10, 10); ScanNumber would take "0110" as one number.
bool SVGPathParser::Flag(core::StringView text, uint64_t& pos, bool& out) noexcept
{
    SkipWhitespaceAndCommas(text, pos);
    if (pos >= text.Size() || (text.Data()[pos] != '0' && text.Data()[pos] != '1'))
        return false;
    out = text.Data()[pos++] == '1';
    return true;
}

// Runs one command per pass and calls the builder at once. On InvalidArgument the builder already
// holds the earlier segments: "M0 0 L10 0 L5" leaves a move and a line in it. Each pass consumes
// something or returns, so the loop ends.
core::ErrorCode SVGPathParser::Parse(core::StringView text, PathBuilder& builder)
{
    constexpr auto kFail = core::ErrorCode::InvalidArgument;
    core::Float2 current, start, lastControl;
    char8_t previous = 0;
    uint64_t pos = 0;
    for (;;)
    {
        SkipWhitespaceAndCommas(text, pos);
        if (pos >= text.Size())
            return core::ErrorCode::Ok;
        const char8_t c = text.Data()[pos];
        char8_t command = 0;
        if (IsCommand(c))
        {
            command = c;
            ++pos;
        }
        else if (detail::IsDigit(c) || c == '+' || c == '-' || c == '.')
        {
            // A number without a letter repeats the previous command, so it needs one that takes
            // numbers. It is an error at the start and after a close.
            if (previous == 0 || previous == 'Z' || previous == 'z')
                return kFail;
            // Further pairs after a move are lines in SVG: "M0 0 10 0" gives MoveTo and then
            // LineTo(10, 0).
            command = previous == 'M' ? u8'L' : previous == 'm' ? u8'l' : previous;
        }
        else
            return kFail;

        const bool relative = command >= 'a';
        // A copy, not a reference, since the cases below change `current` before the last call to
        // `point`. Every point of a relative curve is measured from where the command began: from
        // (10, 10), "c1 0 2 0 3 0" gives (11, 10), (12, 10) and (13, 10).
        const core::Float2 origin = relative ? current : core::Float2{};
        float n[7] = {};
        const auto numbers = [&](int count) {
            for (int i = 0; i < count; ++i)
                if (!Float(text, pos, n[i]))
                    return false;
            return true;
        };
        const auto point = [&](int i) { return core::Float2{n[i] + origin.x, n[i + 1] + origin.y}; };
        // Mirrors the last control point through the current point: with `current` (10, 0) and
        // `lastControl` (8, 5) it gives (12, -5). `lastControl` goes stale after other commands,
        // so it counts only when `previous` is in `kinds`; otherwise the current point serves as
        // the control point.
        const auto reflected = [&](const char8_t* kinds) {
            for (const char8_t* k = kinds; *k; ++k)
                if (previous == *k)
                    return core::Float2{2.0f * current.x - lastControl.x, 2.0f * current.y - lastControl.y};
            return current;
        };
        switch (detail::LowerAscii(command))
        {
        case 'm':
            if (!numbers(2))
                return kFail;
            // `start` is kept for the close command, which returns to it.
            current = start = point(0);
            builder.MoveTo(current);
            break;
        case 'l':
            if (!numbers(2))
                return kFail;
            current = point(0);
            builder.LineTo(current);
            break;
        case 'h':
            if (!numbers(1))
                return kFail;
            current.x = n[0] + origin.x;
            builder.LineTo(current);
            break;
        case 'v':
            if (!numbers(1))
                return kFail;
            current.y = n[0] + origin.y;
            builder.LineTo(current);
            break;
        case 'c':
            if (!numbers(6))
                return kFail;
            lastControl = point(2);
            current = point(4);
            builder.CubicTo(point(0), lastControl, current);
            break;
        case 's': {
            if (!numbers(4))
                return kFail;
            // Must be taken before the next two lines overwrite `lastControl` and `current`, which
            // it reads.
            const core::Float2 first = reflected(u8"CcSs");
            lastControl = point(0);
            current = point(2);
            builder.CubicTo(first, lastControl, current);
            break;
        }
        case 'q':
            if (!numbers(4))
                return kFail;
            lastControl = point(0);
            current = point(2);
            builder.QuadTo(lastControl, current);
            break;
        case 't':
            if (!numbers(2))
                return kFail;
            // The mirrored point is stored, so a chain of "t" commands mirrors each from the one
            // before. It must be worked out before `current` moves.
            lastControl = reflected(u8"QqTt");
            current = point(0);
            builder.QuadTo(lastControl, current);
            break;
        case 'a': {
            bool large = false, sweep = false;
            // The flags sit between the numbers and need their own reader, so the end point is
            // read one number at a time into n[3] and n[4], where point(3) looks for it.
            if (!numbers(3) || !Flag(text, pos, large) || !Flag(text, pos, sweep) || !Float(text, pos, n[3]) ||
                !Float(text, pos, n[4]))
                return kFail;
            current = point(3);
            builder.ArcTo(n[0], n[1], n[2] * kDegrees, large, sweep, current);
            break;
        }
        default: // z
            builder.Close();
            // A relative command after a close starts from the subpath's first point: in "m10 10
            // h5 z l1 0" the last line ends at (11, 10).
            current = start;
            break;
        }
        // Stores the resolved command, so after an implied line `previous` is "L" or "l" and no
        // longer the move.
        previous = command;
    }
}

} // namespace foundation::vg::svg
