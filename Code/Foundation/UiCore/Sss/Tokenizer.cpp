/*
 * Cuts style-sheet text into tokens with one cursor (offset, line, column) that moves forward
 * only. TokenizeAll repeats NextToken until the End token; NextToken adds the foreign-byte mark to
 * what NextTokenAfterForeign finds. That method skips blanks and comments, notes the position, and
 * picks a reader by the next one or two bytes. A reader expects the cursor on the token's first
 * byte, moves it past the last one, and then slices the source between the two.
 */
#include "Foundation/UiCore/Sss/Tokenizer.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace foundation::ui {

namespace {

// None of these tests accepts 0, which At returns past the end, so the scanning loops in the
// readers stop there without a check of their own.
bool SssIsLetter(char8_t c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool SssIsDigit(char8_t c) noexcept { return c >= '0' && c <= '9'; }
bool SssIsNameChar(char8_t c) noexcept { return SssIsLetter(c) || SssIsDigit(c) || c == '_' || c == '-'; }

// The whole numeric part ("-", digits, ".", digits) as a float. A value beyond the float range is
// infinite rather than wrapped or cut to its first digits; one too small for a double is 0; a
// part with no digit at all ("-.") is 0.
float SssNumberValue(core::StringView numeric) noexcept
{
    double value = 0.0;
    if (core::detail::FloatFromChars(numeric.begin(), numeric.end(), value))
    {
        // Tested before the cast, which is undefined for a finite double beyond the float range: a
        // 1 followed by 39 zeros becomes infinity here.
        if (value > double(FLT_MAX))
            return std::numeric_limits<float>::infinity();
        if (value < -double(FLT_MAX))
            return -std::numeric_limits<float>::infinity();
        return static_cast<float>(value);
    }
    // Out of the double range: overflow needs a non-zero digit before the point.
    bool negative = false;
    // A 1 followed by 400 zeros meets its non-zero digit first and is infinite; "0." with 400
    // zeros before a 1 reaches the point first and falls through to 0.
    for (char8_t c : numeric)
    {
        if (c == '-')
            negative = true;
        else if (c == '.')
            break;
        else if (c != '0')
            return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return 0.0f;
}

} // namespace

Tokenizer::Tokenizer(core::StringView text) noexcept
    : m_text(text.Data()),
      m_size(text.Size() > uint64_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(text.Size()))
{
}

core::StringView Tokenizer::Slice(int32_t begin, int32_t end) const noexcept
{
    if (begin < 0)
        begin = 0;
    if (end > m_size)
        end = m_size;
    // Even an empty slice points into the source or just past its end, never at null for a
    // non-null text.
    if (end <= begin)
        return core::StringView(m_text + (begin < m_size ? begin : m_size), 0);
    return core::StringView(m_text + begin, uint64_t(end - begin));
}

Token Tokenizer::Make(TokenKind kind, int32_t begin, int32_t line, int32_t column) const noexcept
{
    // The text ends at the cursor, so the token's bytes must be consumed before this call.
    Token token(kind, Slice(begin, m_offset), line, column);
    token.offset = begin;
    return token;
}

void Tokenizer::SkipWhitespaceAndComments() noexcept
{
    while (!AtEnd())
    {
        const char8_t c = m_text[m_offset];
        if (c == '\t' || c == '\r' || c == ' ')
            Advance();
        else if (c == '\n')
            AdvanceAny();
        else if (c == '/' && At(1) == '*')
        {
            Advance();
            Advance();
            while (!AtEnd())
            {
                if (m_text[m_offset] == '*' && At(1) == '/')
                {
                    Advance();
                    Advance();
                    break;
                }
                AdvanceAny();
            }
        }
        else
            return;
    }
}

void Tokenizer::SkipForeignByte() noexcept
{
    // One code point as core::DecodeUtf8 reads it (a malformed piece is its maximal subpart).
    uint64_t after = uint64_t(m_offset);
    core::DecodeUtf8(core::StringView(m_text, uint64_t(m_size)), after);
    // Taken unconditionally, so the caller's loop moves on whatever the decoder reports. Newlines
    // were skipped as whitespace before, so the line count cannot be missed here.
    Advance();
    while (uint64_t(m_offset) < after && !AtEnd())
        Advance();
}

Token Tokenizer::NextToken()
{
    Token token = NextTokenAfterForeign();
    // The flag is handed over and cleared, so in "a ~ b c" the mark falls on "b" and not on "c".
    token.afterForeign = m_steppedOverForeign;
    m_steppedOverForeign = false;
    return token;
}

Token Tokenizer::NextTokenAfterForeign()
{
    for (;;)
    {
        SkipWhitespaceAndComments();
        const int32_t line = m_line;
        const int32_t column = m_column;
        if (AtEnd())
            return Make(TokenKind::End, m_offset, line, column);

        const char8_t c = m_text[m_offset];
        const char8_t next = At(1);
        const int32_t begin = m_offset;
        auto single = [&](TokenKind kind) {
            Advance();
            return Make(kind, begin, line, column);
        };
        switch (c)
        {
        case '"': return ReadString(line, column);
        case '#': return ReadHexColor(line, column);
        case '$': return ReadVariable(line, column);
        case '@': return ReadDirective(line, column);
        case '-':
            if (next == '-')
                return ReadIdent(line, column);
            // A "-" directly before a digit belongs to the number: "10px-5px" gives two Numbers
            // and no Minus, while "10px - 5px" gives a Minus between them.
            if (SssIsDigit(next) || next == '.')
                return ReadNumber(line, column);
            return single(TokenKind::Minus);
        case '.':
            if (SssIsLetter(next) || next == '_')
                return ReadClassSelector(line, column);
            if (SssIsDigit(next))
                return ReadNumber(line, column);
            return single(TokenKind::Colon);
        case ':':
            // Spacing decides the kind: "color:red" yields the PseudoState ":red" after the Ident,
            // "color: red" a Colon and the Ident "red".
            if (SssIsLetter(next) || next == '_')
                return ReadPseudoState(line, column);
            return single(TokenKind::Colon);
        case '{': return single(TokenKind::LBrace);
        case '}': return single(TokenKind::RBrace);
        case '(': return single(TokenKind::LParen);
        case ')': return single(TokenKind::RParen);
        case ';': return single(TokenKind::Semicolon);
        case ',': return single(TokenKind::Comma);
        case '=': return single(TokenKind::Equals);
        case '%': return single(TokenKind::Percent);
        case '>': return single(TokenKind::Greater);
        case '+': return single(TokenKind::Plus);
        default: break;
        }
        if (SssIsDigit(c))
            return ReadNumber(line, column);
        if (SssIsLetter(c) || c == '_')
            return ReadIdent(line, column);
        SkipForeignByte();
        m_steppedOverForeign = true;
    }
}

void Tokenizer::TokenizeAll(core::Array<Token>& out)
{
    for (;;)
    {
        // Other tokens consume at least one byte, so End is reached. The reference is used before
        // the next PushBack, which may move the array's storage.
        Token& token = out.PushBack(NextToken());
        if (token.kind == TokenKind::End)
            return;
    }
}

Token Tokenizer::ReadIdent(int32_t line, int32_t column)
{
    const int32_t begin = m_offset;
    Advance();
    while (SssIsNameChar(At(0)))
        Advance();
    Token token = Make(TokenKind::Ident, begin, line, column);
    // Compared after the whole word is read, so "trueish" and "True" stay Ident.
    if (token.text == u8"true" || token.text == u8"false")
        token.kind = TokenKind::Bool;
    else if (token.text == u8"extends")
        token.kind = TokenKind::Extends;
    return token;
}

Token Tokenizer::ReadLeadAndName(TokenKind kind, int32_t line, int32_t column)
{
    // The text keeps its lead character, as ParseHexColor expects. The name is not checked and may
    // be empty: "#main" is a HexColor token too, and a lone "$" a Variable.
    const int32_t begin = m_offset;
    Advance();
    while (SssIsNameChar(At(0)))
        Advance();
    return Make(kind, begin, line, column);
}

Token Tokenizer::ReadHexColor(int32_t line, int32_t column) { return ReadLeadAndName(TokenKind::HexColor, line, column); }
Token Tokenizer::ReadVariable(int32_t line, int32_t column) { return ReadLeadAndName(TokenKind::Variable, line, column); }
Token Tokenizer::ReadPseudoState(int32_t line, int32_t column)
{
    return ReadLeadAndName(TokenKind::PseudoState, line, column);
}
Token Tokenizer::ReadClassSelector(int32_t line, int32_t column)
{
    return ReadLeadAndName(TokenKind::ClassSelector, line, column);
}

Token Tokenizer::ReadDirective(int32_t line, int32_t column)
{
    const int32_t begin = m_offset;
    Advance();
    // Unlike other names, a directive stops at "-".
    for (char8_t c = At(0); SssIsLetter(c) || SssIsDigit(c) || c == '_'; c = At(0))
        Advance();
    return Make(TokenKind::Directive, begin, line, column);
}

Token Tokenizer::ReadNumber(int32_t line, int32_t column)
{
    const int32_t begin = m_offset;
    if (At(0) == '-')
        Advance();
    while (SssIsDigit(At(0)))
        Advance();
    if (At(0) == '.')
    {
        Advance();
        while (SssIsDigit(At(0)))
            Advance();
    }
    // Letters right after the digits are the unit, so there is no exponent: "1e2" becomes 1 with
    // unit "e", then the Number 2. In "50%" the sign is a Percent token of its own.
    const int32_t unitBegin = m_offset;
    while (SssIsLetter(At(0)))
        Advance();
    Token token = Make(TokenKind::Number, begin, line, column);
    token.unit = Slice(unitBegin, m_offset);
    token.number = SssNumberValue(Slice(begin, unitBegin));
    return token;
}

Token Tokenizer::ReadString(int32_t line, int32_t column)
{
    const int32_t beginQuote = m_offset;
    Advance();
    const int32_t begin = m_offset;
    while (!AtEnd() && m_text[m_offset] != '"')
    {
        AdvanceAny();
    }
    // Built without Make because the text starts after the quote while the offset is that of the
    // quote. A backslash has no special meaning, and an unclosed string takes the rest of the
    // text.
    Token token(TokenKind::String, Slice(begin, m_offset), line, column);
    token.offset = beginQuote;
    if (!AtEnd())
        Advance();
    return token;
}

} // namespace foundation::ui
