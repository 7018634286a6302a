/*
 * Checks how Tokenizer cuts style text into tokens. Most cases turn a token list into a single
 * line of text and compare it with a literal, so a failure shows kinds, text, values and units
 * side by side. SssTokens runs a Tokenizer over a string, gathers the tokens with TokenizeAll and
 * passes them to SssDump, which builds the line from the small formatting helpers. The last test
 * drives NextToken and Slice directly, to see what happens past the end of the input and when one
 * array is filled twice.
 */
#include "Foundation/UiCore/Sss/Tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace foundation;
using namespace foundation::ui;

namespace {

// The enum's numeric value is the index into the table, so the names must stand in the order in
// which TokenKind declares its kinds. A kind inserted in the middle of the enum needs its name at
// the same place here, or the later ones print wrongly.
const char* SssKindName(TokenKind kind)
{
    static const char* const kNames[] = {
        "End",   "Ident",  "String", "Number", "HexColor",  "Variable", "Directive", "PseudoState",
        "Class", "LBrace", "RBrace", "LParen", "RParen",    "Colon",    "Semicolon", "Comma",
        "Equals", "Percent", "Greater", "Plus", "Minus",    "Bool",     "Extends",
    };
    // The unsigned cast lets the one upper bound check below also cover negative values, which
    // wrap to large indexes.
    const auto index = static_cast<uint32_t>(kind);
    return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "?";
}

std::string SssText(core::StringView view) { return std::string(reinterpret_cast<const char*>(view.Data()), view.Size()); }

std::string SssFormatNumber(float number)
{
    // The C standard lets printf write infinity as "inf" or "infinity", so it is spelled out here
    // to keep the expected dumps the same on all platforms.
    if (std::isinf(number))
        return number > 0 ? "inf" : "-inf";
    char buffer[32];
    // "%g" keeps six significant digits and drops trailing zeros, so 5.0 prints as "5" and -0.5 as
    // "-0.5".
    std::snprintf(buffer, sizeof(buffer), "%g", double(number));
    return buffer;
}

// Kind and text of every token; numbers add "=value unit", and `positions` adds "@line:column".
std::string SssDump(const core::Array<Token>& tokens, bool positions)
{
    std::string out;
    for (const Token& token : tokens)
    {
        if (!out.empty())
            out += ' ';
        out += SssKindName(token.kind);
        // End is printed by name alone. Other kinds show their text in quotes, so an empty string
        // token still appears, as String''.
        if (token.kind != TokenKind::End)
            out += "'" + SssText(token.text) + "'";
        if (token.kind == TokenKind::Number)
            out += "=" + SssFormatNumber(token.number) + SssText(token.unit);
        if (positions)
            out += "@" + std::to_string(token.line) + ":" + std::to_string(token.column);
    }
    return out;
}

// The dump copies the token text into a new string before returning, so a caller may pass a
// temporary.
std::string SssTokens(const std::string& text, bool positions = false)
{
    core::Array<Token> tokens;
    Tokenizer(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size())).TokenizeAll(tokens);
    return SssDump(tokens, positions);
}

TEST(SssTokenizer, TokenDumps)
{
    struct Case
    {
        // In these literals a hex escape swallows any hex digits after it, so the letter following
        // one must lie outside a-f, like the x and y used below.
        std::string input;
        const char* dump;
    };
    // What follows decides how '-' and '.' are read: "-5px" is one number but "-x" is Minus and a
    // name, ".5em" is a number, ".primary" a class, and a lone "." comes out as Colon. There is no
    // exponent form, so "1e3" is 1 with unit "e" and then 3. A backslash does not escape a quote,
    // and an unclosed string or comment runs to the end of the input.
    const Case cases[] = {
        {"", "End"},
        {"Button.primary:hover", "Ident'Button' Class'.primary' PseudoState':hover' End"},
        {"TabView::tab", "Ident'TabView' Colon':' PseudoState':tab' End"},
        {"--accent", "Ident'--accent' End"},
        {"-x", "Minus'-' Ident'x' End"},
        {"-5px", "Number'-5px'=-5px End"},
        {"-.5", "Number'-.5'=-0.5 End"},
        {".5em", "Number'.5em'=0.5em End"},
        {"- 5", "Minus'-' Number'5'=5 End"},
        {"5.", "Number'5.'=5 End"},
        {".", "Colon'.' End"},
        {"a . b", "Ident'a' Colon'.' Ident'b' End"},
        {"#1a2b3c #my-id #", "HexColor'#1a2b3c' HexColor'#my-id' HexColor'#' End"},
        {"$ $accent-2", "Variable'$' Variable'$accent-2' End"},
        {"true false TRUE True extends extends2", "Bool'true' Bool'false' Ident'TRUE' Ident'True' Extends'extends' "
                                                  "Ident'extends2' End"},
        {"ends-with- _x", "Ident'ends-with-' Ident'_x' End"},
        {"50%", "Number'50'=50 Percent'%' End"},
        {"1e3", "Number'1e'=1e Number'3'=3 End"},
        {"10px-5px", "Number'10px'=10px Number'-5px'=-5px End"},
        {"a/b", "Ident'a' Ident'b' End"},
        {"a/* x\n y */b", "Ident'a' Ident'b' End"},
        {"a/* /* */b", "Ident'a' Ident'b' End"},
        {"@font-face", "Directive'@font' Minus'-' Ident'face' End"},
        {"{}();,=>+", "LBrace'{' RBrace'}' LParen'(' RParen')' Semicolon';' Comma',' Equals'=' Greater'>' Plus'+' End"},
        {"\"abc", "String'abc' End"},
        {"\"a\\\"b\"", "String'a\\' Ident'b' String'' End"},
        {"\"x;y\" z", "String'x;y' Ident'z' End"},
        {"/* open", "End"},
        // A byte that starts no token is stepped over; what follows is still read.
        {"color: red !important; opacity: 0.5",
         "Ident'color' Colon':' Ident'red' Ident'important' Semicolon';' Ident'opacity' Colon':' Number'0.5'=0.5 End"},
        {"a*b&c[d]e'f\\g", "Ident'a' Ident'b' Ident'c' Ident'd' Ident'e' Ident'f' Ident'g' End"},
        {"Butt\xC3\xA9 { }", "Ident'Butt' LBrace'{' RBrace'}' End"},
        {"\xF0\x9F\x98\x80x \xFF\x80y", "Ident'x' Ident'y' End"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SssTokens(c.input), c.dump) << "input: " << c.input;
}

TEST(SssTokenizer, PositionsCountLinesAndBytes)
{
    struct Case
    {
        std::string input;
        const char* dump;
    };
    const Case cases[] = {
        {"a\n  b", "Ident'a'@1:1 Ident'b'@2:3 End@2:4"},
        {"a /* one\ntwo */ b", "Ident'a'@1:1 Ident'b'@2:8 End@2:9"},
        {"\"l1\nl2\" x", "String'l1\nl2'@1:1 Ident'x'@2:5 End@2:6"},
        // Columns count bytes: two-byte characters, inside a string or stepped over, move by two.
        {"\"\xC3\xA9\" x", "String'\xC3\xA9'@1:1 Ident'x'@1:6 End@1:7"},
        {"a\xC3\xA9 b", "Ident'a'@1:1 Ident'b'@1:5 End@1:6"},
        {"\t\r x", "Ident'x'@1:4 End@1:5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SssTokens(c.input, true), c.dump) << "input: " << c.input;
}

TEST(SssTokenizer, NumbersConvertTheirWholeText)
{
    // 69 zeros and a 5: a reading of only the first bytes would give 0.
    const std::string padded = std::string(69, '0') + "5";
    EXPECT_EQ(SssTokens(padded), "Number'" + padded + "'=5 End");
    // This is 1e-70, far below the smallest float, so the conversion must give exactly 0.
    const std::string fraction = "0." + std::string(60, '0') + "0000000001";
    core::Array<Token> tokens;
    Tokenizer(core::StringView(reinterpret_cast<const char8_t*>(fraction.data()), fraction.size())).TokenizeAll(tokens);
    // A number and End. The assert stops the test before the index below could run past the array.
    ASSERT_EQ(tokens.Size(), 2u);
    EXPECT_EQ(tokens[0].number, 0.0f);

    // Seventy nines overflow a float; four hundred overflow a double. Both are infinite, never
    // the value of a cut-off prefix.
    EXPECT_EQ(SssTokens(std::string(70, '9')), "Number'" + std::string(70, '9') + "'=inf End");
    EXPECT_EQ(SssTokens("-" + std::string(400, '9') + "px"), "Number'-" + std::string(400, '9') + "px'=-infpx End");
    // A sign and a dot with no digits still form a number, with value 0 and unit "x". "%g" would
    // print a negative zero as "-0", so the value must be positive zero.
    EXPECT_EQ(SssTokens("-.x"), "Number'-.x'=0x End");
}

TEST(SssTokenizer, EndRepeatsAndTokenizeAllAppends)
{
    const char8_t text[] = u8"a b";
    Tokenizer tokenizer{core::StringView(text)};
    EXPECT_EQ(tokenizer.NextToken().kind, TokenKind::Ident);
    EXPECT_EQ(tokenizer.NextToken().kind, TokenKind::Ident);
    // Once the input is used up, NextToken keeps returning the same End, at column 4, one past the
    // three bytes.
    for (int k = 0; k < 3; ++k)
    {
        const Token end = tokenizer.NextToken();
        EXPECT_EQ(end.kind, TokenKind::End);
        EXPECT_TRUE(end.text.IsEmpty());
        EXPECT_EQ(end.column, 4);
        EXPECT_EQ(end.number, 0.0f);
    }

    // TokenizeAll does not clear the array. Each run adds its tokens and its own End, so reusing
    // an array leaves an End in the middle.
    core::Array<Token> tokens;
    Tokenizer(core::StringView(u8"x")).TokenizeAll(tokens);
    Tokenizer(core::StringView(u8"y z")).TokenizeAll(tokens);
    EXPECT_EQ(SssDump(tokens, false), "Ident'x' End Ident'y' Ident'z' End");
    // Token 3 is "z". Its offset counts from the start of its own input "y z", not from the first
    // text in the array.
    EXPECT_EQ(tokens[3].offset, 2);
    EXPECT_EQ(Tokenizer(core::StringView(text)).Slice(0, 1), core::StringView(u8"a"));
}

} // namespace
