// Feeds arbitrary bytes to the style-sheet tokenizer, then runs every value reader of the parser
// from every token position, and the text readers over the whole input. Whatever the bytes, the
// token array ends with exactly one End token, no reader moves past the array's end, and every
// value read is a plain value (the readers never crash or hang on partial notations).
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Sss/StyleValueParser.h"
#include "Foundation/UiCore/Sss/Tokenizer.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::ui;

namespace {

using fuzz::Check;

// Runs one reader on a parser over tokens[start..] and checks the cursor stayed inside.
template <typename Read>
void RunReader(const core::Array<Token>& tokens, uint64_t start, PaletteVariables& palette, Read read)
{
    core::Array<Token> rest;
    rest.Reserve(tokens.Size() - start);
    for (uint64_t i = start; i < tokens.Size(); ++i)
        rest.PushBack(tokens[i]);
    const uint64_t size = rest.Size();
    SSSParser parser(core::DefaultAllocator(), static_cast<core::Array<Token>&&>(rest), &palette, nullptr, nullptr,
                     nullptr, core::String());
    read(parser);
    Check(uint64_t(parser.Position()) <= size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each start position copies the rest of the array: keep the quadratic walk small.
    if (size > 4096)
        return 0;
    const core::StringView text(reinterpret_cast<const char8_t*>(data), size);

    core::Array<Token> tokens;
    Tokenizer(text).TokenizeAll(tokens);
    Check(!tokens.IsEmpty() && tokens.Back().kind == TokenKind::End);
    for (uint64_t i = 0; i + 1 < tokens.Size(); ++i)
    {
        const Token& token = tokens[i];
        Check(token.kind != TokenKind::End);
        Check(token.text.Size() <= size && token.offset >= 0 && uint64_t(token.offset) <= size);
        Check(token.text.IsEmpty() || (token.text.Data() >= text.Data() && token.text.end() <= text.end()));
    }

    PaletteVariables palette;
    palette.InsertOrAssign(core::String(u8"primary"), core::Color(0.2f, 0.4f, 0.6f, 1.0f));
    palette.InsertOrAssign(core::String(u8"surface"), core::Color(0.1f, 0.1f, 0.1f, 0.5f));

    for (uint64_t start = 0; start < tokens.Size(); ++start)
    {
        RunReader(tokens, start, palette, [](SSSParser& p) { p.ParseColorValue(); });
        RunReader(tokens, start, palette, [](SSSParser& p) { p.ParseFloatValue(); });
        RunReader(tokens, start, palette, [](SSSParser& p) { p.ParseLengthOrFloat(); });
        RunReader(tokens, start, palette, [](SSSParser& p) { p.ParseLengthTerm(); });
        RunReader(tokens, start, palette, [](SSSParser& p) { p.ParseThicknessValue(); });
        RunReader(tokens, start, palette, [](SSSParser& p) { p.ParseCornerRadiiValue(); });
        RunReader(tokens, start, palette, [](SSSParser& p) {
            const int32_t before = p.Position();
            const bool atEnd = p.IsAtEnd();
            p.ParseTimeSeconds();
            Check(atEnd || p.Position() == before + 1);
        });
        RunReader(tokens, start, palette, [](SSSParser& p) {
            p.SkipUntilSemicolonOrBrace();
            p.SkipUntilSemicolon();
            Check(p.IsAtEnd() || p.Position() > 0);
        });
        RunReader(tokens, start, palette, [](SSSParser& p) { SSSParser::ParseEasingName(p.Peek().text); });
    }

    StyleValueParser::ParseLengthText(text);
    StyleValueParser::ParseHexColor(text);
    StyleValueParser::ParseNamedColor(text);
    return 0;
}
