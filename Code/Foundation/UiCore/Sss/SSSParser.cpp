/*
 * Walks a token array and provides the cursor and the value readers on which the declaration and
 * drawable parsing are built. Peek looks, Consume advances, and the Match and Expect helpers
 * advance only on the token they name. The readers report no errors: bad input gives a default
 * such as white or 0, often with the token left unread, and the caller skips ahead to recover.
 * Nested colour functions share one depth counter, and going past the limit raises a flag that
 * makes ParseProperty drop the declaration.
 */
#include "Foundation/UiCore/Sss/SSSParser.h"

#include "Foundation/UiCore/Sss/StyleValueParser.h"
#include "Foundation/UiCore/Style/Palette.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

// One shared token to refer to past the end, so Peek and PeekNext can return a reference without
// bounds checks in their callers.
const Token& SssEndToken() noexcept
{
    static const Token kEnd;
    return kEnd;
}

constexpr core::Color kSssWhite{1.0f, 1.0f, 1.0f, 1.0f};

// A point is 4/3 of a plain unit, as the length resolution counts it.
constexpr float kSssPlainPerPoint = 4.0f / 3.0f;

} // namespace

// Takes over the tokens but only borrows the tables, which have to outlive the parser. Each table
// may be null, and the lookups check for that.
SSSParser::SSSParser(core::IAllocator& allocator, core::Array<Token> tokens, PaletteVariables* paletteVariables,
                     NamedSvgs* namedSvgs, NamedImages* namedImages, IResourceProvider* provider,
                     core::String basePath)
    : m_allocator(allocator),
      m_tokens(static_cast<core::Array<Token>&&>(tokens)),
      m_paletteVariables(paletteVariables),
      m_namedSvgs(namedSvgs),
      m_namedImages(namedImages),
      m_provider(provider),
      m_basePath(static_cast<core::String&&>(basePath))
{
}

const Token& SSSParser::Peek() const noexcept
{
    return uint64_t(m_position) < m_tokens.Size() ? m_tokens[uint64_t(m_position)] : SssEndToken();
}

const Token& SSSParser::PeekNext() const noexcept
{
    const uint64_t next = uint64_t(m_position) + 1;
    return next < m_tokens.Size() ? m_tokens[next] : SssEndToken();
}

// Returns a copy and stays put at the end of the array, so repeated calls there are harmless. A
// loop around it therefore needs its own end test, as the skip functions have.
Token SSSParser::Consume() noexcept
{
    const Token token = Peek();
    if (uint64_t(m_position) < m_tokens.Size())
        ++m_position;
    return token;
}

bool SSSParser::IsAtEnd() const noexcept
{
    // Covers both ways of ending: running out of the array and reaching an explicit end token.
    return uint64_t(m_position) >= m_tokens.Size() || m_tokens[uint64_t(m_position)].kind == TokenKind::End;
}

// A missing token is tolerated: nothing is consumed and parsing carries on from the same place.
void SSSParser::Expect(TokenKind kind) noexcept
{
    if (Peek().kind == kind)
        Consume();
}

bool SSSParser::MatchComma() noexcept
{
    if (Peek().kind != TokenKind::Comma)
        return false;
    Consume();
    return true;
}

bool SSSParser::MatchSemicolon() noexcept
{
    if (Peek().kind != TokenKind::Semicolon)
        return false;
    Consume();
    return true;
}

core::StringView SSSParser::PeekIdent() const noexcept
{
    return Peek().kind == TokenKind::Ident ? Peek().text : core::StringView();
}

core::StringView SSSParser::ConsumeIdent() noexcept
{
    if (Peek().kind != TokenKind::Ident)
        return {};
    return Consume().text;
}

core::StringView SSSParser::ConsumeString() noexcept
{
    if (Peek().kind != TokenKind::String)
        return {};
    return Consume().text;
}

// Gives the name only when an equals sign follows it, which tells "radius = 4" from a plain word
// such as a colour name. Nothing is consumed.
core::StringView SSSParser::PeekKeywordArg() const noexcept
{
    if (Peek().kind != TokenKind::Ident || uint64_t(m_position) + 1 >= m_tokens.Size() ||
        PeekNext().kind != TokenKind::Equals)
        return {};
    return Peek().text;
}

// Drops the name and its equals sign without checking them, so PeekKeywordArg has to have returned
// a name first.
void SSSParser::ConsumeKeywordArg() noexcept
{
    Consume();
    Consume();
}

// Runs past braces as well, stopping only at a semicolon, which it consumes, or at the end.
void SSSParser::SkipUntilSemicolon() noexcept
{
    while (!IsAtEnd() && Peek().kind != TokenKind::Semicolon)
        Consume();
    MatchSemicolon();
}

// A closing brace is left unread because it ends the enclosing rule, while a semicolon is
// consumed.
void SSSParser::SkipUntilSemicolonOrBrace() noexcept
{
    while (!IsAtEnd() && Peek().kind != TokenKind::Semicolon && Peek().kind != TokenKind::RBrace)
        Consume();
    MatchSemicolon();
}

// Reads a colour and always returns one. White stands for a bad hex value, an unknown variable or
// a token that is no colour, and in the last case nothing is consumed. Callers that need to know
// whether a colour was there use TryParseColorValue.
core::Color SSSParser::ParseColorValue()
{
    const Token& token = Peek();
    switch (token.kind)
    {
    case TokenKind::HexColor:
    {
        const core::Optional<core::Color> color = StyleValueParser::ParseHexColor(Consume().text);
        return color ? *color : kSssWhite;
    }
    case TokenKind::Variable: return ResolveVariable(Consume().text);
    case TokenKind::Ident:
    {
        const core::StringView name = token.text;
        if (const core::Optional<core::Color> named = StyleValueParser::ParseNamedColor(name))
        {
            Consume();
            return *named;
        }
        if (name == u8"rgb" || name == u8"rgba")
            return ParseRgbFunction();
        if (name == u8"lighten" || name == u8"darken" || name == u8"alpha" || name == u8"mix" ||
            name == u8"hover" || name == u8"pressed" || name == u8"disabled" || name == u8"focused")
            return ParseColorFunction();
        return kSssWhite;
    }
    default: return kSssWhite;
    }
}

core::Color SSSParser::ResolveVariable(core::StringView name) const
{
    // The table is searched without the dollar sign, so $accent looks up "accent".
    if (!name.IsEmpty() && name[0] == '$')
        name = name.SubStr(1, name.Size() - 1);
    if (!m_paletteVariables)
        return kSssWhite;
    const core::Color* found = m_paletteVariables->Find(core::String(name));
    return found ? *found : kSssWhite;
}

// Channels are written from 0 to 255 and cut to whole numbers before scaling: 127.9 becomes 127 /
// 255, about 0.498. The alpha is used as written, so 0.5 and 50% both give 0.5, and it is 1 when
// left out.
core::Color SSSParser::ParseRgbFunction()
{
    Consume();
    Expect(TokenKind::LParen);
    const float r = ParseFloatValue();
    MatchComma();
    const float g = ParseFloatValue();
    MatchComma();
    const float b = ParseFloatValue();
    float a = 1.0f;
    if (MatchComma())
        a = ParseFloatValue();
    Expect(TokenKind::RParen);
    return {std::trunc(r) / 255.0f, std::trunc(g) / 255.0f, std::trunc(b) / 255.0f, a};
}

// Every function takes a colour first, and that colour may be another function, as in
// darken(mix(red, blue, 50%), 0.1). What follows depends on the name: an amount, a second colour
// with an amount, a second colour alone, or nothing.
core::Color SSSParser::ParseColorFunction()
{
    const core::StringView name = Consume().text;
    Expect(TokenKind::LParen);
    if (m_depth >= detail::kMaxCalcDepth)
    {
        // Too deep to follow: the arguments stay unread and the caller's recovery skips them.
        m_tooDeep = true;
        return kSssWhite;
    }
    ++m_depth;
    core::Color result = kSssWhite;
    const core::Color c = ParseColorValue();
    if (name == u8"lighten" || name == u8"darken" || name == u8"alpha")
    {
        MatchComma();
        const float t = ParseFloatValue();
        result = name == u8"lighten" ? ColorFunctions::Lighten(c, t)
                 : name == u8"darken" ? ColorFunctions::Darken(c, t)
                                      : ColorFunctions::Alpha(c, t);
    }
    else if (name == u8"mix")
    {
        MatchComma();
        const core::Color c2 = ParseColorValue();
        MatchComma();
        result = ColorFunctions::Mix(c, c2, ParseFloatValue());
    }
    else if (name == u8"hover")
        result = Palette::ComputeHover(c);
    else if (name == u8"pressed")
        result = Palette::ComputePressed(c);
    else if (name == u8"disabled")
        result = Palette::ComputeDisabled(c);
    else if (name == u8"focused")
    {
        MatchComma();
        result = Palette::ComputeFocused(c, ParseColorValue());
    }
    --m_depth;
    Expect(TokenKind::RParen);
    return result;
}

// Reads a number and ignores its unit; a percentage is divided by 100, so 50% gives 0.5. A
// variable is consumed and counts as 0, while any other token counts as 0 and stays unread.
float SSSParser::ParseFloatValue() noexcept
{
    const Token& token = Peek();
    if (token.kind == TokenKind::Variable)
    {
        Consume();
        return 0.0f;
    }
    if (token.kind != TokenKind::Number)
        return 0.0f;
    const float v = Consume().number;
    const bool percent = Peek().kind == TokenKind::Percent;
    if (percent)
        Consume();
    // Checked only after the number and its percent sign are consumed, so the cursor moves on even
    // for an infinite value.
    if (!std::isfinite(v))
        return 0.0f;
    return percent ? v / 100.0f : v;
}

// Reads one operand of a length. Unlike ParseFloatValue it keeps 50% as 50 in the percent field,
// since the size it refers to is not known here. Without a number it returns a default Unit and
// consumes nothing.
Unit SSSParser::ParseLengthTerm() noexcept
{
    if (Peek().kind != TokenKind::Number)
        return Unit();
    const Token number = Consume();
    const bool percent = Peek().kind == TokenKind::Percent;
    if (percent)
        Consume();
    if (!std::isfinite(number.number))
        return Unit();
    if (percent)
    {
        Unit unit;
        unit.unit = 3;
        unit.percent = number.number;
        return unit;
    }
    return StyleValueParser::ParseUnit(number.number, number.unit);
}

// Gives a length where the value depends on something else (calc, percent, em) and a plain float
// otherwise.
StyleValue SSSParser::ParseLengthOrFloat()
{
    const Token& token = Peek();
    if (token.kind == TokenKind::Ident && token.text == u8"calc")
    {
        Consume();
        Expect(TokenKind::LParen);
        Unit sum = ParseLengthTerm();
        // Sums the terms from left to right. Each pass consumes an operator or a number, so the
        // loop ends. For "100% - 20" the second term is combined with a factor of -1.
        for (;;)
        {
            const TokenKind kind = Peek().kind;
            if (kind == TokenKind::Plus || kind == TokenKind::Minus)
            {
                Consume();
                sum = detail::CombineLengths(sum, ParseLengthTerm(), kind == TokenKind::Plus ? 1.0f : -1.0f);
            }
            else if (kind == TokenKind::Number)
                sum = detail::CombineLengths(sum, ParseLengthTerm(), 1.0f);
            else
                break;
        }
        Expect(TokenKind::RParen);
        return StyleValue::LengthVal(sum);
    }
    if (token.kind != TokenKind::Number)
        return StyleValue::None();
    if (PeekNext().kind == TokenKind::Percent || token.unit == u8"em")
        return StyleValue::LengthVal(ParseLengthTerm());
    // Points are turned into plain units here, so 12pt gives 16. Other units that reach this line
    // are dropped, so 12px gives 12.
    const bool points = token.unit == u8"pt";
    const float v = ParseFloatValue();
    return StyleValue::FloatVal(points ? v * kSssPlainPerPoint : v);
}

Thickness SSSParser::ParseThicknessValue() noexcept
{
    float values[4] = {};
    int count = 0;
    while (count < 4 && Peek().kind == TokenKind::Number)
        values[count++] = ParseFloatValue();
    // The count goes along with the values because the unread slots hold 0, which could not be
    // told from a written 0.
    return StyleValueParser::ParseThickness(values, count);
}

// Four numbers set the corners one by one. With fewer, the first is used for every corner and the
// others are ignored, so "4 8" gives 4 throughout; with none, the radius is 0.
vg::CornerRadii SSSParser::ParseCornerRadiiValue() noexcept
{
    float values[4] = {};
    int count = 0;
    while (count < 4 && Peek().kind == TokenKind::Number)
        values[count++] = ParseFloatValue();
    if (count == 4)
        return vg::CornerRadii(values[0], values[1], values[2], values[3]);
    return vg::CornerRadii(values[0]);
}

// Only the unit "s" means seconds; anything else counts as milliseconds, so 250ms and a bare 250
// both give 0.25. Negative and non-finite times become 0. The token is consumed unchecked, so
// callers test for a number first.
float SSSParser::ParseTimeSeconds() noexcept
{
    const Token token = Consume();
    const float x = std::isfinite(token.number) ? std::max(token.number, 0.0f) : 0.0f;
    return token.unit == u8"s" ? x : x / 1000.0f;
}

// An unknown name falls back to Ease, the same easing a transition gets when it names none.
TransitionEasing SSSParser::ParseEasingName(core::StringView name) noexcept
{
    if (name == u8"linear")
        return TransitionEasing::Linear;
    if (name == u8"ease-in")
        return TransitionEasing::EaseIn;
    if (name == u8"ease-out")
        return TransitionEasing::EaseOut;
    if (name == u8"ease-in-out")
        return TransitionEasing::EaseInOut;
    return TransitionEasing::Ease;
}

} // namespace foundation::ui
