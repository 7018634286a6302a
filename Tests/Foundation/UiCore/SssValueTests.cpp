/*
 * Checks how style values are read at two levels: SSSParser, which takes them from a token list
 * and moves a cursor, and the static functions of StyleValueParser and ColorFunctions, which work
 * on plain text and numbers. ReadFrom links the first group to the tokenizer: it tokenizes a text,
 * builds a parser with a small palette, runs a lambda on it and reports how far the cursor moved.
 * Many tables therefore hold a token count beside the value, because a reader that stops in the
 * wrong place would spoil whatever is read next. The levels differ on purpose-made cases: the
 * parser answers bad colours with white, while the text functions return an empty result.
 */
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Sss/StyleValueParser.h"
#include "Foundation/UiCore/Sss/Tokenizer.h"
#include "Foundation/UiCore/Style/Palette.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace foundation;
using namespace foundation::ui;

namespace {

// About 0.50196, the same value that the colour table writes as 0.5019608 for "green" and "grey".
constexpr float kSssHalf = 128.0f / 255.0f;
// Also the colour the parser falls back to when it cannot read or find one.
const core::Color kSssWhite{1, 1, 1, 1};
const core::Color kPrimary{0.2f, 0.4f, 0.6f, 1.0f};
// The alpha below 1 lets the darken cases show that only r, g and b change.
const core::Color kSurface{0.5f, 0.25f, 1.0f, 0.8f};

core::StringView SssView(const char* text) { return core::StringView(reinterpret_cast<const char8_t*>(text)); }

// Tokenizes `text` (a literal, so the tokens' views stay valid), runs `read` on a parser with a
// two-colour palette and returns its result; `consumed` is how many tokens it took.
template <typename Read>
auto ReadFrom(const char* text, Read read, int* consumed = nullptr)
{
    // Built on the first call and kept, so the pointer given to the parser stays valid. Each
    // lambda type makes its own instance of this template and so has its own palette. The keys are
    // stored without the "$".
    static PaletteVariables palette = [] {
        PaletteVariables map;
        map.InsertOrAssign(core::String(u8"primary"), kPrimary);
        map.InsertOrAssign(core::String(u8"surface"), kSurface);
        return map;
    }();
    core::Array<Token> tokens;
    Tokenizer(SssView(text)).TokenizeAll(tokens);
    // The cast moves the array into the parser, so `tokens` must not be read after this line.
    SSSParser parser(core::DefaultAllocator(), static_cast<core::Array<Token>&&>(tokens), &palette, nullptr, nullptr,
                     nullptr, core::String());
    // The result is held in a variable, so `read` has to return something. Lambdas that only make
    // checks end with "return 0" for this reason.
    auto result = read(parser);
    // The cursor starts at 0, so its position after the read equals the number of tokens taken.
    if (consumed)
        *consumed = parser.Position();
    return result;
}

// Compares channel by channel with EXPECT_FLOAT_EQ, which allows a few units in the last place,
// since values such as 128/255 are rounded. `input` names the failing table row.
void ExpectSssColor(core::Color actual, core::Color expected, const char* input)
{
    EXPECT_FLOAT_EQ(actual.r, expected.r) << input;
    EXPECT_FLOAT_EQ(actual.g, expected.g) << input;
    EXPECT_FLOAT_EQ(actual.b, expected.b) << input;
    EXPECT_FLOAT_EQ(actual.a, expected.a) << input;
}

// All five amounts are compared and not just the one named by `unit`, because a calc result can
// hold several at once: "calc(100% - 20px)" has percent 100 and px -20.
void ExpectSssUnit(const Unit& actual, const Unit& expected, const char* input)
{
    EXPECT_EQ(actual.unit, expected.unit) << input;
    EXPECT_FLOAT_EQ(actual.plain, expected.plain) << input;
    EXPECT_FLOAT_EQ(actual.pt, expected.pt) << input;
    EXPECT_FLOAT_EQ(actual.px, expected.px) << input;
    EXPECT_FLOAT_EQ(actual.percent, expected.percent) << input;
    EXPECT_FLOAT_EQ(actual.em, expected.em) << input;
}

// The kinds are 0 plain, 1 pt, 2 px, 3 percent and 4 em, and the amounts follow in that same
// order. So MakeSssUnit(2, 0, 0, 10, 0, 0) is 10px.
Unit MakeSssUnit(uint32_t kind, float plain, float pt, float px, float percent, float em)
{
    Unit u;
    u.unit = kind;
    u.plain = plain;
    u.pt = pt;
    u.px = px;
    u.percent = percent;
    u.em = em;
    return u;
}

TEST(SssValues, Colors)
{
    // White comes back in two ways that the count tells apart. A malformed hex colour or an
    // unknown variable is used up (1 token), while an unknown name, a number or empty input leaves
    // the cursor where it was (0), so the caller has to step past it.
    struct Case
    {
        const char* input;
        core::Color expected;
        int consumed; // tokens taken
    };
    // Darkening by 25% multiplies r, g and b by 0.75 and keeps the alpha of 0.8.
    const core::Color darkSurface{kSurface.r * 0.75f, kSurface.g * 0.75f, kSurface.b * 0.75f, kSurface.a};
    // Brackets, commas and "%" count as tokens: "rgb(255, 128, 0)" takes 8, and 6 without the
    // optional commas. Channels lose their fraction (127.9 reads as 127) but are not capped at
    // 255. Missing channels read as 0 and a missing alpha as 1. An amount is a fraction unless "%"
    // follows, so 25% is 0.25 while a bare 25 is limited to 1 and darkens to black.
    const Case cases[] = {
        {"#ff000080", {1, 0, 0, 128.0f / 255.0f}, 1},
        {"#1A2b3C", {0x1a / 255.0f, 0x2b / 255.0f, 0x3c / 255.0f, 1}, 1},
        {"#fff", kSssWhite, 1},
        {"#ff00", kSssWhite, 1},
        {"#GG0000", kSssWhite, 1},
        {"rgb(255, 128, 0)", {1, 128.0f / 255.0f, 0, 1}, 8},
        {"rgb(255 128 0)", {1, 128.0f / 255.0f, 0, 1}, 6},
        {"rgba(255, 0, 0, 0.5)", {1, 0, 0, 0.5f}, 10},
        {"rgb(255, 0, 0, 0.5)", {1, 0, 0, 0.5f}, 10},
        {"rgba(255, 0, 0)", {1, 0, 0, 1}, 8},
        {"rgb(127.9, 0, 0)", {127.0f / 255.0f, 0, 0, 1}, 8},
        {"rgb(300, 0, 0)", {300.0f / 255.0f, 0, 0, 1}, 8},
        {"rgb(255", {1, 0, 0, 1}, 3},
        {"$primary", kPrimary, 1},
        {"$absent", kSssWhite, 1},
        {"darken($surface, 25%)", darkSurface, 7},
        {"darken($surface, 25)", {0, 0, 0, kSurface.a}, 6},
        {"lighten(black, 0.25)", {0.25f, 0.25f, 0.25f, 1}, 6},
        {"alpha(red, 0.5)", {1, 0, 0, 0.5f}, 6},
        {"alpha(red, 7)", {1, 0, 0, 1}, 6},
        {"mix(red, blue, 0.25)", {0.75f, 0, 0.25f, 1}, 8},
        {"mix(red, darken(blue, 50%), 1)", {0, 0, 0.5f, 1}, 14},
        {"hover(red)", Palette::ComputeHover({1, 0, 0, 1}), 4},
        {"pressed($primary)", Palette::ComputePressed(kPrimary), 4},
        {"disabled(red)", Palette::ComputeDisabled({1, 0, 0, 1}), 4},
        {"focused(red, blue)", Palette::ComputeFocused({1, 0, 0, 1}, {0, 0, 1, 1}), 6},
        {"lighten()", Palette::Lighten(kSssWhite, 0), 3},
        {"white", {1, 1, 1, 1}, 1},
        {"black", {0, 0, 0, 1}, 1},
        {"red", {1, 0, 0, 1}, 1},
        {"green", {0, 0.5019608f, 0, 1}, 1},
        {"blue", {0, 0, 1, 1}, 1},
        {"yellow", {1, 1, 0, 1}, 1},
        {"cyan", {0, 1, 1, 1}, 1},
        {"magenta", {1, 0, 1, 1}, 1},
        {"gray", {kSssHalf, kSssHalf, kSssHalf, 1}, 1},
        {"grey", {0.5019608f, 0.5019608f, 0.5019608f, 1}, 1},
        {"transparent", {0, 0, 0, 0}, 1},
        {"Red", kSssWhite, 0},
        {"nonsense", kSssWhite, 0},
        {"12", kSssWhite, 0},
        {"", kSssWhite, 0},
    };
    for (const Case& c : cases)
    {
        // Starts at -1, a count that no row expects, so a value that was never written cannot pass
        // as 0.
        int consumed = -1;
        ExpectSssColor(ReadFrom(c.input, [](SSSParser& p) { return p.ParseColorValue(); }, &consumed), c.expected,
                    c.input);
        EXPECT_EQ(consumed, c.consumed) << c.input;
    }
    // ResolveVariable gets the bare name here, in the form the palette stores it.
    ExpectSssColor(ReadFrom("$primary", [](SSSParser& p) { return p.ResolveVariable(u8"primary"); }), kPrimary, "name");
}

TEST(SssValues, ColorFunctionsNestOnlySoDeep)
{
    // Both strings live until the test ends, which the token views into them need.
    std::string shallow, deep;
    // Gives 32 nested calls around "red", with an equal number of closing parts. Alpha sets the
    // value instead of multiplying it, so the result is still 0.5 after 32 rounds.
    for (int k = 0; k < 32; ++k)
        shallow += "alpha(";
    shallow += "red";
    for (int k = 0; k < 32; ++k)
        shallow += ", 0.5)";
    // No call is closed here, so the depth limit has to take effect while the parser is still
    // going down, before 5000 nested calls can use up the stack.
    for (int k = 0; k < 5000; ++k)
        deep += "lighten(";
    deep += "red";

    // Starts as true so that the first lambda has to clear it. The second run then starts from
    // false and has to set it again.
    bool tooDeep = true;
    ExpectSssColor(ReadFrom(shallow.c_str(),
                         [&](SSSParser& p) {
                             const core::Color c = p.ParseColorValue();
                             // Tokens left over count as failure too, since they would mean that
                             // some of the closing parts were not read.
                             tooDeep = p.TooDeep() || !p.IsAtEnd();
                             return c;
                         }),
                {1, 0, 0, 0.5f}, "32 deep");
    EXPECT_FALSE(tooDeep);
    ReadFrom(deep.c_str(), [&](SSSParser& p) {
        p.ParseColorValue();
        tooDeep = p.TooDeep();
        return 0;
    });
    EXPECT_TRUE(tooDeep);
}

TEST(SssValues, Numbers)
{
    struct Case
    {
        const char* input;
        float expected;
        int consumed;
    };
    // Seventy sevens are beyond the range of a float, so the token's number is infinite. The
    // parser turns that into 0 but still takes the token.
    static const std::string huge = std::string(70, '7');
    // "50%" becomes the fraction 0.5 and takes two tokens, while "12px" loses its unit. A variable
    // reads as 0 and is taken, but a name or a lone "%" stays in front of the cursor.
    const Case cases[] = {
        {"50%", 0.5f, 2}, {"12px", 12, 1}, {"-.5", -0.5f, 1}, {"$primary", 0, 1},
        {"abc", 0, 0},    {"%", 0, 0},     {huge.c_str(), 0, 1},
    };
    for (const Case& c : cases)
    {
        int consumed = -1;
        EXPECT_FLOAT_EQ(ReadFrom(c.input, [](SSSParser& p) { return p.ParseFloatValue(); }, &consumed), c.expected)
            << c.input;
        EXPECT_EQ(consumed, c.consumed) << c.input;
    }
}

TEST(SssValues, LengthsAndCalc)
{
    // Only one of `number` and `length` matters in a row, depending on `kind`. The other is a
    // filler and is not compared.
    struct Case
    {
        const char* input;
        StyleValueKind kind;
        float number; // a Float's value
        Unit length;  // a Length's value
        int consumed;
    };
    // Percent, em and calc give a Length, and other numbers give a Float, with points scaled by
    // 4/3 so that 12pt is 16. In calc, amounts add up per unit and the result keeps the kind of
    // its first term: "calc(2pt + 3 - 50%)" is kind 1 with pt 2, plain 3 and percent -50.
    // "calc(10px -5px)" has no Minus token, because "-5px" is one number, and the two terms still
    // add up to 5.
    const Case cases[] = {
        {"50%", StyleValueKind::Length, 0, MakeSssUnit(3, 0, 0, 0, 50, 0), 2},
        {"calc(100% - 20px)", StyleValueKind::Length, 0, MakeSssUnit(3, 0, 0, -20, 100, 0), 7},
        {"calc(10px -5px)", StyleValueKind::Length, 0, MakeSssUnit(2, 0, 0, 5, 0, 0), 5},
        {"calc(1em + 2em + 3em)", StyleValueKind::Length, 0, MakeSssUnit(4, 0, 0, 0, 0, 6), 8},
        {"calc(5px)", StyleValueKind::Length, 0, MakeSssUnit(2, 0, 0, 5, 0, 0), 4},
        {"calc(2pt + 3 - 50%)", StyleValueKind::Length, 0, MakeSssUnit(1, 3, 2, 0, -50, 0), 9},
        {"calc(", StyleValueKind::Length, 0, Unit(), 2},
        {"1.5em", StyleValueKind::Length, 0, MakeSssUnit(4, 0, 0, 0, 0, 1.5f), 1},
        {"12px", StyleValueKind::Float, 12, Unit(), 1},
        {"12", StyleValueKind::Float, 12, Unit(), 1},
        {"12pt", StyleValueKind::Float, 16, Unit(), 1},
        {"12xyz", StyleValueKind::Float, 12, Unit(), 1},
        {"auto", StyleValueKind::None, 0, Unit(), 0},
        {"#fff", StyleValueKind::None, 0, Unit(), 0},
    };
    for (const Case& c : cases)
    {
        int consumed = -1;
        const StyleValue value = ReadFrom(c.input, [](SSSParser& p) { return p.ParseLengthOrFloat(); }, &consumed);
        EXPECT_EQ(value.GetKind(), c.kind) << c.input;
        // For None the count is 0, so the caller can try to read the same token as something else.
        EXPECT_EQ(consumed, c.consumed) << c.input;
        if (c.kind == StyleValueKind::Float)
        {
            EXPECT_FLOAT_EQ(*value.AsFloat(), c.number) << c.input;
        }
        if (c.kind == StyleValueKind::Length)
            ExpectSssUnit(*value.AsLength(), c.length, c.input);
    }
    // A term on its own keeps its unit; a term that is no number is an all-zero plain one.
    ExpectSssUnit(ReadFrom("10px", [](SSSParser& p) { return p.ParseLengthTerm(); }), MakeSssUnit(2, 0, 0, 10, 0, 0), "10px");
    // Unlike ParseLengthOrFloat, a term does not scale points: 3pt stays 3 in `pt`.
    ExpectSssUnit(ReadFrom("3pt", [](SSSParser& p) { return p.ParseLengthTerm(); }), MakeSssUnit(1, 0, 3, 0, 0, 0), "3pt");
    ExpectSssUnit(ReadFrom("x", [](SSSParser& p) { return p.ParseLengthTerm(); }), Unit(), "x");
}

TEST(SssValues, ThicknessesAndRadii)
{
    struct Case
    {
        const char* input;
        Thickness expected; // left, top, right, bottom
        int consumed;
    };
    // The input order is top, right, bottom, left, but the constructor starts with left, so "1 2 3
    // 4" is Thickness(4, 1, 2, 3). Two values are vertical then horizontal, and three are top,
    // horizontal, bottom. A fifth value is left unread. Units are dropped, except that "10%"
    // becomes 0.1 and takes two tokens.
    const Case cases[] = {
        {"8", Thickness(8, 8, 8, 8), 1},
        {"8 12", Thickness(12, 8, 12, 8), 2},
        {"1 2 3", Thickness(2, 1, 2, 3), 3},
        {"1 2 3 4", Thickness(4, 1, 2, 3), 4},
        {"1 2 3 4 5", Thickness(4, 1, 2, 3), 4},
        {"10% 5", Thickness(5, 0.1f, 5, 0.1f), 3},
        {"4px 2em", Thickness(2, 4, 2, 4), 2},
        {"auto", Thickness(), 0},
    };
    for (const Case& c : cases)
    {
        int consumed = -1;
        const Thickness t = ReadFrom(c.input, [](SSSParser& p) { return p.ParseThicknessValue(); }, &consumed);
        EXPECT_FLOAT_EQ(t.left, c.expected.left) << c.input;
        EXPECT_FLOAT_EQ(t.top, c.expected.top) << c.input;
        EXPECT_FLOAT_EQ(t.right, c.expected.right) << c.input;
        EXPECT_FLOAT_EQ(t.bottom, c.expected.bottom) << c.input;
        EXPECT_EQ(consumed, c.consumed) << c.input;
    }

    struct RadiiCase
    {
        const char* input;
        vg::CornerRadii expected;
        int consumed;
    };
    // Only four values set the corners one by one. With two or three, all are taken but the first
    // is used for every corner, so "4 8" equals "4".
    const RadiiCase radii[] = {
        {"4", vg::CornerRadii(4), 1},
        {"4 8", vg::CornerRadii(4), 2},
        {"4 8 9", vg::CornerRadii(4), 3},
        {"1 2 3 4", vg::CornerRadii(1, 2, 3, 4), 4},
        {"x", vg::CornerRadii(0), 0},
    };
    for (const RadiiCase& c : radii)
    {
        int consumed = -1;
        EXPECT_EQ(ReadFrom(c.input, [](SSSParser& p) { return p.ParseCornerRadiiValue(); }, &consumed), c.expected)
            << c.input;
        EXPECT_EQ(consumed, c.consumed) << c.input;
    }
}

TEST(SssValues, DurationsAndEasings)
{
    struct Case
    {
        const char* input;
        float seconds;
    };
    // Only the unit "s" means seconds. No unit or any other counts as milliseconds, so "120" is
    // 0.12 and "2min" is 0.002. Negative times become 0.
    const Case cases[] = {{"0.25s", 0.25f}, {"120ms", 0.12f}, {"120", 0.12f}, {"-5s", 0},    {"0.2s", 0.2f},
                          {"200ms", 0.2f},  {"200", 0.2f},    {"2min", 0.002f}, {"linear", 0}};
    for (const Case& c : cases)
    {
        int consumed = -1;
        EXPECT_FLOAT_EQ(ReadFrom(c.input, [](SSSParser& p) { return p.ParseTimeSeconds(); }, &consumed), c.seconds)
            << c.input;
        // One token is taken even when it is no number, as with "linear". ParseFloatValue, in
        // contrast, leaves a name unread.
        EXPECT_EQ(consumed, 1) << c.input;
    }

    struct EasingCase
    {
        const char8_t* name;
        TransitionEasing easing;
    };
    // Names must match in case. Others, such as "Linear", fall back to Ease.
    const EasingCase easings[] = {{u8"linear", TransitionEasing::Linear},       {u8"ease-in", TransitionEasing::EaseIn},
                                  {u8"ease-out", TransitionEasing::EaseOut},    {u8"ease-in-out", TransitionEasing::EaseInOut},
                                  {u8"ease", TransitionEasing::Ease},           {u8"Linear", TransitionEasing::Ease}};
    for (const EasingCase& c : easings)
        EXPECT_EQ(SSSParser::ParseEasingName(c.name), c.easing);
}

TEST(SssValues, Cursor)
{
    // Ten tokens with the End. The calls below share one cursor, so their order matters and each
    // check depends on what the ones before it took.
    const char* text = "a = 1; b } ;\"s\" c";
    ReadFrom(text, [](SSSParser& p) {
        EXPECT_EQ(p.PeekKeywordArg(), core::StringView(u8"a"));
        EXPECT_EQ(p.PeekIdent(), core::StringView(u8"a"));
        // On a token of another kind ConsumeString returns an empty view and does not move, so "a"
        // is still there for the next call.
        EXPECT_TRUE(p.ConsumeString().IsEmpty());
        // Takes the name and the "=" together, which leaves the cursor on "1".
        p.ConsumeKeywordArg();
        EXPECT_TRUE(p.PeekIsNumber());
        EXPECT_TRUE(p.PeekKeywordArg().IsEmpty());
        EXPECT_FALSE(p.MatchComma());
        // Expect does not advance on a mismatch, so the number is still next. When the kind
        // matches, as with the brace further down, it takes the token.
        p.Expect(TokenKind::Comma);
        EXPECT_TRUE(p.PeekIsNumber());
        p.SkipUntilSemicolon(); // takes "1" and ";"
        EXPECT_EQ(p.ConsumeIdent(), core::StringView(u8"b"));
        p.SkipUntilSemicolonOrBrace(); // stops in front of "}"
        EXPECT_EQ(p.Peek().kind, TokenKind::RBrace);
        p.Expect(TokenKind::RBrace);
        EXPECT_TRUE(p.MatchSemicolon());
        EXPECT_EQ(p.ConsumeString(), core::StringView(u8"s"));
        EXPECT_EQ(p.ConsumeIdent(), core::StringView(u8"c"));
        EXPECT_TRUE(p.IsAtEnd());
        // Past the end the cursor stays on the End token of the array.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(p.Consume().kind, TokenKind::End);
        // Nine tokens and one End. Taking End the first time moves the position to 10, and further
        // calls leave it there.
        EXPECT_EQ(p.Position(), 10);
        return 0;
    });
    // A name as the last token is no keyword argument, and an empty array reads as End at 0:0.
    ReadFrom("a", [](SSSParser& p) {
        EXPECT_TRUE(p.PeekKeywordArg().IsEmpty());
        return 0;
    });
    // Without a palette a variable still resolves, to white, as the last check of this test shows.
    SSSParser empty(core::DefaultAllocator(), core::Array<Token>(), nullptr, nullptr, nullptr, nullptr, core::String());
    EXPECT_TRUE(empty.IsAtEnd());
    EXPECT_EQ(empty.Peek().line, 0);
    EXPECT_EQ(empty.Consume().column, 0);
    EXPECT_EQ(empty.Position(), 0);
    ExpectSssColor(empty.ResolveVariable(u8"$primary"), kSssWhite, "no palette");
}

TEST(SssValueText, HexNamedUnitAndThickness)
{
    // The second argument is the index of the first of two hex digits: 0 reads "a0" and 1 reads
    // "0F". At 2 only one digit remains, so the result is empty.
    EXPECT_EQ(*StyleValueParser::ParseHexByte(u8"a0F", 0), uint8_t(0xA0));
    EXPECT_EQ(*StyleValueParser::ParseHexByte(u8"a0F", 1), uint8_t(0x0F));
    EXPECT_FALSE(StyleValueParser::ParseHexByte(u8"a0F", 2));
    EXPECT_FALSE(StyleValueParser::ParseHexByte(u8"g0", 0));
    // The "#" is required, and seven digits are refused. A failure shows as an empty result and
    // not as white, so the caller picks the fallback.
    EXPECT_FALSE(StyleValueParser::ParseHexColor(u8"ff0000"));
    EXPECT_FALSE(StyleValueParser::ParseHexColor(u8"#ff00000"));
    EXPECT_FALSE(StyleValueParser::ParseNamedColor(u8"Red"));
    ExpectSssColor(*StyleValueParser::ParseHexColor(u8"#00ff0040"), {0, 1, 0, 64.0f / 255.0f}, "#00ff0040");

    ExpectSssUnit(StyleValueParser::ParseUnit(3, u8"px"), MakeSssUnit(2, 0, 0, 3, 0, 0), "px");
    ExpectSssUnit(StyleValueParser::ParseUnit(3, u8"pt"), MakeSssUnit(1, 0, 3, 0, 0, 0), "pt");
    ExpectSssUnit(StyleValueParser::ParseUnit(3, u8"em"), MakeSssUnit(4, 0, 0, 0, 0, 3), "em");
    ExpectSssUnit(StyleValueParser::ParseUnit(3, u8"%"), MakeSssUnit(3, 0, 0, 0, 3, 0), "%");
    // Units must match in case, and an unknown one is not an error here: the number becomes a
    // plain amount. ParseLengthText is stricter and rejects "10PX".
    ExpectSssUnit(StyleValueParser::ParseUnit(3, u8"PX"), MakeSssUnit(0, 3, 0, 0, 0, 0), "PX");

    // A count of five gives an all-zero thickness. The values are all positive, so the sum would
    // show it if any of them had been used.
    const float values[] = {1, 2, 3, 4, 5};
    const Thickness five = StyleValueParser::ParseThickness(values, 5);
    EXPECT_EQ(five.left + five.top + five.right + five.bottom, 0.0f);
}

TEST(SssValueText, LengthText)
{
    struct Case
    {
        const char* input;
        bool accepted;
        Unit expected;
    };
    // Wraps the text 40 times in the nested form that the table accepts at one level, so only the
    // depth can be the reason for its refusal.
    std::string deep = "1px";
    for (int k = 0; k < 40; ++k)
        deep = "calc(1px + " + deep + ")";
    // The whole text must form one length. Outer whitespace is ignored, but "10 px" is refused.
    // Exponents work here, unlike in the tokenizer: "1e2px" is 100px. A calc operator needs spaces
    // around it, a chain of three terms is refused, and a nested calc is accepted as the right
    // operand but not as the left.
    const Case cases[] = {
        {" 10px ", true, MakeSssUnit(2, 0, 0, 10, 0, 0)},
        {"\t10\r\n", true, MakeSssUnit(0, 10, 0, 0, 0, 0)},
        {"10dp", true, MakeSssUnit(0, 10, 0, 0, 0, 0)},
        {"12pt", true, MakeSssUnit(1, 0, 12, 0, 0, 0)},
        {"1.5em", true, MakeSssUnit(4, 0, 0, 0, 0, 1.5f)},
        {"50%", true, MakeSssUnit(3, 0, 0, 0, 50, 0)},
        {"1e2px", true, MakeSssUnit(2, 0, 0, 100, 0, 0)},
        {"-2.5E-1px", true, MakeSssUnit(2, 0, 0, -0.25f, 0, 0)},
        {"calc(100% - 20px)", true, MakeSssUnit(3, 0, 0, -20, 100, 0)},
        {"calc(10px - -5px)", true, MakeSssUnit(2, 0, 0, 15, 0, 0)},
        {"calc(1px + calc(2px - 1px))", true, MakeSssUnit(2, 0, 0, 2, 0, 0)},
        {"10PX", false, Unit()},
        {"10 px", false, Unit()},
        {"10xyz", false, Unit()},
        {"+5", false, Unit()},
        {"inf", false, Unit()},
        {"nan", false, Unit()},
        {"px", false, Unit()},
        {"", false, Unit()},
        {"1e", false, Unit()},
        {"1-2", false, Unit()},
        {"calc(10px+5px)", false, Unit()},
        {"calc(1px + 2px + 3px)", false, Unit()},
        {"calc(calc(2px - 1px) + 1px)", false, Unit()},
        {"calc()", false, Unit()},
        {"calc(1px + )", false, Unit()},
        {deep.c_str(), false, Unit()},
    };
    for (const Case& c : cases)
    {
        const core::Optional<Unit> unit = StyleValueParser::ParseLengthText(SssView(c.input));
        EXPECT_EQ(bool(unit), c.accepted) << c.input;
        // The value is read only if there is one and one was expected. A disagreement has already
        // been reported by the check above.
        if (unit && c.accepted)
            ExpectSssUnit(*unit, c.expected, c.input);
    }
}

TEST(SssValueText, ColorFunctionClamps)
{
    // NaN fails every ordered comparison, so a simple range check can let it through. These
    // functions have to treat it as 0, which for Mix means the first colour.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ColorFunctions::Alpha({1, 0, 0, 1}, nan).a, 0.0f);
    EXPECT_EQ(ColorFunctions::Alpha({1, 0, 0, 1}, -1).a, 0.0f);
    ExpectSssColor(ColorFunctions::Mix({1, 0, 0, 1}, {0, 0, 1, 0}, nan), {1, 0, 0, 1}, "mix nan");
    // Mix blends alpha like the other channels: halfway between 1 and 0 is 0.5.
    ExpectSssColor(ColorFunctions::Mix({1, 0, 0, 1}, {0, 0, 1, 0}, 0.5f), {0.5f, 0, 0.5f, 0.5f}, "mix alpha");
    // The amount 2 is limited to 1, which gives full white, and the alpha of 0.5 is kept.
    ExpectSssColor(ColorFunctions::Lighten({0, 0, 0, 0.5f}, 2), {1, 1, 1, 0.5f}, "lighten clamp");
    ExpectSssColor(ColorFunctions::Darken({1, 1, 1, 0.5f}, 0.5f), {0.5f, 0.5f, 0.5f, 0.5f}, "darken");
}

} // namespace
