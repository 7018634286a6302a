/*
 * Splits source text into tokens one at a time, checking number literals and string endings as it
 * goes. Next skips blanks, comments and attributes, marks where the token starts, then lets its
 * first character pick a reader or a symbol. They all share one cursor and one line counter, so
 * each reader must leave the cursor just past its text and count the newlines it crossed. A stack
 * of open braces decides whether a '}' is a symbol or goes back into an interpolated string. An
 * error moves the cursor to the end, so a caller must stop at the first false: the next call would
 * report a normal end of file.
 */
#include "Foundation/ScriptLuau/LuauLexer.h"

#include <cstdio>
#include <cstring>

namespace foundation::script::lowering {

namespace {

// ASCII only: a byte of 0x80 or above is no letter, digit or space here, so outside strings and
// comments it ends up as an unexpected character.
bool IsAlpha(char8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char8_t c)
{
    return c >= '0' && c <= '9';
}
bool IsSpace(char8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// `size` must be the exact length of `text`: it is compared first and is then the byte count given
// to memcmp.
struct Keyword
{
    const char* text;
    uint64_t size;
    Tok kind;
};

// Letters, digits and '_', looked up per byte on the lexer's hottest path.
struct IdentTable
{
    // Indexed directly by a char8_t, which is unsigned, so 256 entries cover every byte without a
    // range check.
    bool ident[256] = {};
    constexpr IdentTable()
    {
        for (int c = 0; c < 256; ++c)
            ident[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
};
constexpr IdentTable kIdent;

constexpr Keyword kKeywords[] = {
    {"and", 3, Tok::And},
    {"break", 5, Tok::Break},
    {"do", 2, Tok::Do},
    {"else", 4, Tok::Else},
    {"elseif", 6, Tok::Elseif},
    {"end", 3, Tok::End},
    {"false", 5, Tok::False},
    {"for", 3, Tok::For},
    {"function", 8, Tok::Function},
    {"if", 2, Tok::If},
    {"in", 2, Tok::In},
    {"local", 5, Tok::Local},
    {"nil", 3, Tok::Nil},
    {"not", 3, Tok::Not},
    {"or", 2, Tok::Or},
    {"repeat", 6, Tok::Repeat},
    {"return", 6, Tok::Return},
    {"then", 4, Tok::Then},
    {"true", 4, Tok::True},
    {"until", 5, Tok::Until},
    {"while", 5, Tok::While},
};

Tok KeywordOrName(const char8_t* text, uint64_t size)
{
    // Cheap rejection before the table scan. The bounds come from the table: "do" is the shortest
    // keyword, "function" the longest, and first letters run from 'a' (and) to 'w' (while). A new
    // keyword outside these bounds would come out as a Name unless they are widened too.
    if (size < 2 || size > 8 || text[0] < 'a' || text[0] > 'w')
        return Tok::Name;
    for (const Keyword& keyword : kKeywords)
        if (keyword.size == size && keyword.text[0] == char(text[0]) && std::memcmp(keyword.text, text, size) == 0)
            return keyword.kind;
    return Tok::Name;
}

// Luau's numeric literal once its underscores are gone: decimal with optional fraction and
// exponent, hexadecimal or binary digits. Anything else (LuaJIT's 64-bit and imaginary suffixes
// among it) is malformed.
bool ValidNumber(const char8_t* text, uint64_t size)
{
    uint64_t i = 0;
    // Steps over underscores before looking, so the rest of the function never sees one. It
    // returns 0 once the span is used up, which is why peek() == 0 below means that everything was
    // consumed.
    auto peek = [&]() -> char8_t {
        while (i < size && text[i] == '_')
            ++i;
        return i < size ? text[i] : char8_t(0);
    };
    auto digits = [&](auto accept) {
        uint64_t count = 0;
        while (accept(peek()))
            ++i, ++count;
        return count;
    };
    const auto decimal = [](char8_t c) { return IsDigit(c); };
    // A base prefix needs at least one digit after it and nothing else: "0x_FF" counts two digits
    // and passes, "0x" counts none and fails, and "0xFFULL" stops at 'U' and fails.
    if (peek() == '0' && size > 1)
    {
        ++i;
        const char8_t base = peek();
        if (base == 'x' || base == 'X' || base == 'b' || base == 'B')
        {
            ++i;
            const uint64_t count = base == 'x' || base == 'X'
                                       ? digits([](char8_t c) { return c != 0 && core::HexDigitValue(c) >= 0; })
                                       : digits([](char8_t c) { return c == '0' || c == '1'; });
            return count > 0 && peek() == 0;
        }
        // A leading zero without a base letter, as in "0.5", is read again from the start as a
        // decimal.
        i = 0;
    }
    // Digits on both sides of the point are added together, so "5." and ".5" each count one and
    // pass, while a point with no digits fails.
    uint64_t mantissa = digits(decimal);
    if (peek() == '.')
    {
        ++i;
        mantissa += digits(decimal);
    }
    if (mantissa == 0)
        return false;
    if (peek() == 'e' || peek() == 'E')
    {
        ++i;
        if (peek() == '+' || peek() == '-')
            ++i;
        if (digits(decimal) == 0)
            return false;
    }
    return peek() == 0;
}

// Quotes at most 32 bytes of source in an error message, adding "..." when more was cut. Control
// bytes are spelled out, a tab as "<\9>", so they cannot break up the message; the longest form,
// "<\127>", takes six characters and a terminator, within the eight available.
void AppendNear(core::String& out, const char8_t* text, uint64_t size)
{
    out.Append(u8" near '");
    const uint64_t shown = size > 32 ? 32 : size;
    for (uint64_t i = 0; i < shown; ++i)
    {
        const char8_t c = text[i];
        if (c < 0x20 || c == 0x7F)
        {
            char8_t escaped[8];
            const int length = std::snprintf(reinterpret_cast<char*>(escaped), sizeof(escaped), "<\\%u>", unsigned(c));
            out.Append(escaped, uint64_t(length));
        }
        else
            out.PushBack(c);
    }
    if (shown < size)
        out.Append(u8"...");
    out.PushBack(u8'\'');
}

} // namespace

// Returns false so that a reader can end with `return Fail(...)`. Anything that needs the old
// cursor, such as the quoted text of a message, must be built before the call.
bool Lexer::Fail(uint32_t line, core::StringView text)
{
    m_error = core::String(text);
    m_errorLine = line;
    m_pos = m_size;
    return false;
}

// Counts the '=' between the two brackets: for "[==[" at offset 0 the scan stops at 3, giving 3 -
// 0 - 1 = 2. "[[" gives 0, so callers test for >= 0 rather than for non-zero.
int64_t Lexer::LongBracketLevel(uint64_t at) const
{
    if (At(at) != '[')
        return -1;
    uint64_t i = at + 1;
    while (At(i) == '=' && i < m_size)
        ++i;
    return At(i) == '[' && i < m_size ? int64_t(i - at - 1) : -1;
}

bool Lexer::Next(Token& token)
{
    // The caller may reuse one Token, and only the number and string readers set this flag, so a
    // value from an earlier token has to be cleared.
    token.rewrite = false;
    for (;;)
    {
        // Reaching the end is a success, and further calls keep returning Eof with an empty span
        // at m_size.
        if (m_pos >= m_size)
        {
            token.kind = Tok::Eof;
            token.line = token.endLine = m_line;
            token.begin = token.end = m_size;
            return true;
        }
        const char8_t c = m_text[m_pos];
        // Only '\n' advances the line; '\r' is skipped as a blank, so a CRLF pair counts once.
        if (c == '\n')
        {
            ++m_line;
            ++m_pos;
        }
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')
        {
            ++m_pos;
            while (m_pos < m_size && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
                ++m_pos;
        }
        else if (c == '@' && IsAlpha(At(m_pos + 1)))
        {
            // A function attribute (@native, @checked): accepted and ignored, like a comment.
            m_pos += 2;
            while (m_pos < m_size && kIdent.ident[m_text[m_pos]])
                ++m_pos;
        }
        else if (c == '-' && At(m_pos + 1) == '-')
        {
            m_pos += 2;
            // The bracket must follow the dashes directly. "--[[" opens a long comment, while
            // "--[=x" or "-- [[" has level -1 and runs to the end of the line.
            const int64_t level = LongBracketLevel(m_pos);
            if (level >= 0)
            {
                if (!ReadLong(token, uint64_t(level), true))
                    return false;
            }
            else
            {
                const void* newline = std::memchr(m_text + m_pos, '\n', m_size - m_pos);
                // Stops on the newline, not past it, so that the loop above counts it.
                m_pos = newline ? uint64_t(static_cast<const char8_t*>(newline) - m_text) : m_size;
            }
        }
        else
            break;
    }

    // Start line and offset are fixed here, before any reader runs; readers that can cross lines
    // move endLine afterwards.
    token.line = token.endLine = m_line;
    token.begin = m_pos;
    const char8_t c = m_text[m_pos];
    const char8_t c1 = At(m_pos + 1);
    const char8_t c2 = At(m_pos + 2);
    // Takes `length` bytes as one symbol. The cases below test longer spellings first, as "..."
    // and "..=" before "..", since a shorter match would split the operator.
    auto symbol = [&](Tok kind, uint64_t length) {
        token.kind = kind;
        m_pos += length;
        token.end = m_pos;
        return true;
    };
    if (IsAlpha(c))
        return ReadName(token);
    // Has to come before the switch, whose '.' case would otherwise turn ".5" into a Dot and a
    // Number.
    if (IsDigit(c) || (c == '.' && IsDigit(c1)))
        return ReadNumber(token);
    switch (c)
    {
    case '"':
    case '\'':
        return ReadQuoted(token);
    case '`':
        ++m_pos;
        return ReadInterpolated(token, true);
    case '[': {
        const int64_t level = LongBracketLevel(m_pos);
        if (level >= 0)
            return ReadLong(token, uint64_t(level), false);
        // "[=" without a second bracket cannot start an index expression either, so it is reported
        // here rather than split into two symbols.
        if (c1 == '=')
            return Fail(m_line, u8"invalid long string delimiter");
        return symbol(Tok::LBracket, 1);
    }
    case '{':
        m_braces.PushBack(0);
        return symbol(Tok::LBrace, 1);
    case '}':
        // In `a{ {1} }b` the string pushes 1 and the table brace pushes 0. The first '}' pops 0
        // and is an RBrace; the second pops 1 and resumes the string at "}b`". With nothing open,
        // a '}' is still returned as an RBrace.
        if (!m_braces.IsEmpty())
        {
            const uint8_t interpolation = m_braces.Back();
            m_braces.PopBack();
            if (interpolation)
            {
                ++m_pos;
                return ReadInterpolated(token, false);
            }
        }
        return symbol(Tok::RBrace, 1);
    case '.':
        if (c1 == '.')
        {
            if (c2 == '.')
                return symbol(Tok::Dots, 3);
            if (c2 == '=')
                return symbol(Tok::ConcatAssign, 3);
            return symbol(Tok::Concat, 2);
        }
        return symbol(Tok::Dot, 1);
    case '+':
        return c1 == '=' ? symbol(Tok::PlusAssign, 2) : symbol(Tok::Plus, 1);
    case '-':
        if (c1 == '=')
            return symbol(Tok::MinusAssign, 2);
        if (c1 == '>')
            return symbol(Tok::Arrow, 2);
        return symbol(Tok::Minus, 1);
    case '*':
        return c1 == '=' ? symbol(Tok::StarAssign, 2) : symbol(Tok::Star, 1);
    case '/':
        if (c1 == '/')
            return c2 == '=' ? symbol(Tok::DoubleSlashAssign, 3) : symbol(Tok::DoubleSlash, 2);
        return c1 == '=' ? symbol(Tok::SlashAssign, 2) : symbol(Tok::Slash, 1);
    case '%':
        return c1 == '=' ? symbol(Tok::PercentAssign, 2) : symbol(Tok::Percent, 1);
    case '^':
        return c1 == '=' ? symbol(Tok::CaretAssign, 2) : symbol(Tok::Caret, 1);
    case '#':
        return symbol(Tok::Hash, 1);
    case '=':
        return c1 == '=' ? symbol(Tok::Eq, 2) : symbol(Tok::Assign, 1);
    case '~':
        if (c1 == '=')
            return symbol(Tok::Ne, 2);
        // '~' exists only as part of "~=", so alone it falls through to the error below.
        break;
    case '<':
        return c1 == '=' ? symbol(Tok::Le, 2) : symbol(Tok::Lt, 1);
    case '>':
        return c1 == '=' ? symbol(Tok::Ge, 2) : symbol(Tok::Gt, 1);
    case '(':
        return symbol(Tok::LParen, 1);
    case ')':
        return symbol(Tok::RParen, 1);
    case ']':
        return symbol(Tok::RBracket, 1);
    case ';':
        return symbol(Tok::Semicolon, 1);
    case ':':
        return c1 == ':' ? symbol(Tok::DoubleColon, 2) : symbol(Tok::Colon, 1);
    case ',':
        return symbol(Tok::Comma, 1);
    case '?':
        return symbol(Tok::Question, 1);
    case '|':
        return symbol(Tok::Pipe, 1);
    case '&':
        return symbol(Tok::Ampersand, 1);
    default:
        break;
    }
    core::String text(u8"unexpected character");
    AppendNear(text, m_text + m_pos, 1);
    return Fail(m_line, text);
}

bool Lexer::ReadName(Token& token)
{
    uint64_t i = m_pos + 1;
    while (i < m_size && kIdent.ident[m_text[i]])
        ++i;
    token.kind = KeywordOrName(m_text + m_pos, i - m_pos);
    m_pos = i;
    token.end = i;
    return true;
}

bool Lexer::ReadNumber(Token& token)
{
    // The span Luau reads as one literal: digits, dots and underscores, an exponent sign, then
    // every letter, digit and underscore after it; the whole span must then be well formed.
    uint64_t i = m_pos;
    // Dots are taken greedily, so "1..2" is one span and is refused as malformed; a concatenation
    // of numbers needs a space, as in "1 ..2".
    while (i < m_size && (IsDigit(m_text[i]) || m_text[i] == '.' || m_text[i] == '_'))
        ++i;
    // A sign joins the literal only when the 'e' directly follows the leading digits and dots.
    // "3e-2" is one number, but "0xe+1" stops at 'x' first and gives 0xe, '+' and 1.
    if (i < m_size && (m_text[i] == 'e' || m_text[i] == 'E'))
    {
        ++i;
        if (i < m_size && (m_text[i] == '+' || m_text[i] == '-'))
            ++i;
    }
    while (i < m_size && (IsAlpha(m_text[i]) || IsDigit(m_text[i])))
        ++i;
    const char8_t* text = m_text + m_pos;
    const uint64_t size = i - m_pos;
    if (!ValidNumber(text, size))
    {
        core::String message(u8"malformed number");
        AppendNear(message, text, size);
        return Fail(m_line, message);
    }
    token.kind = Tok::Number;
    token.rewrite = std::memchr(text, '_', size) != nullptr || (size > 1 && (text[1] == 'b' || text[1] == 'B'));
    token.end = i;
    m_pos = i;
    return true;
}

// Enters with `at` just past the backslash and moves it past the escape, or as far as must be
// skipped for the caller not to mistake it for a delimiter. False means the text ended, or a '\r'
// came without its '\n'; the caller then reports an unfinished string.
bool Lexer::ReadEscape(uint64_t& at, bool& carriageReturn)
{
    if (at >= m_size)
        return false;
    const char8_t c = m_text[at];
    if (c == '\n')
    {
        ++m_line;
        ++at;
    }
    else if (c == '\r')
    {
        if (At(at + 1) != '\n')
            return false;
        carriageReturn = true;
        ++m_line;
        at += 2;
    }
    else if (c == 'u' && At(at + 1) == '{')
    {
        // "\u{...}": its braces are the escape's, not an interpolation's.
        at += 2;
        while (at < m_size && m_text[at] != '}' && m_text[at] != '\n' && m_text[at] != '`' && m_text[at] != '"' &&
               m_text[at] != '\'')
            ++at;
        if (at < m_size && m_text[at] == '}')
            ++at;
    }
    else if (c == 'z')
    {
        ++at;
        while (at < m_size && IsSpace(m_text[at]))
        {
            if (m_text[at] == '\n')
                ++m_line;
            else if (m_text[at] == '\r')
                carriageReturn = true;
            ++at;
        }
    }
    else
        ++at; // the VM validates the escape itself, on this same line
    return true;
}

// A raw line break ends the string with an error, reported at the opening line; only an escaped
// break or "\z" may carry it further.
bool Lexer::ReadQuoted(Token& token)
{
    const char8_t quote = m_text[m_pos];
    const uint32_t startLine = m_line;
    uint64_t at = m_pos + 1;
    bool carriageReturn = false;
    for (;;)
    {
        if (at >= m_size || m_text[at] == '\n' || m_text[at] == '\r')
            return Fail(startLine, u8"unfinished string");
        const char8_t c = m_text[at++];
        if (c == quote)
            break;
        if (c == '\\' && !ReadEscape(at, carriageReturn))
            return Fail(startLine, u8"unfinished string");
    }
    token.kind = Tok::String;
    token.rewrite = carriageReturn;
    token.endLine = m_line;
    token.end = at;
    m_pos = at;
    return true;
}

bool Lexer::ReadLong(Token& token, uint64_t level, bool comment)
{
    const uint32_t startLine = m_line;
    // Skips the opening bracket: its two '[' and `level` equals signs, so four bytes for "[==[".
    uint64_t at = m_pos + level + 2;
    bool carriageReturn = false;
    for (;;)
    {
        const void* found = at < m_size ? std::memchr(m_text + at, ']', m_size - at) : nullptr;
        if (!found)
            return Fail(startLine, comment ? u8"unfinished long comment" : u8"unfinished long string");
        const uint64_t close = uint64_t(static_cast<const char8_t*>(found) - m_text);
        for (uint64_t i = at; i < close; ++i)
        {
            if (m_text[i] == '\n')
                ++m_line;
            else if (m_text[i] == '\r')
                carriageReturn = true;
        }
        uint64_t i = close + 1;
        // Stops after `level` equals signs, so with level 1 "]==]" is no match: the byte after the
        // first '=' is not ']'.
        while (i < m_size && m_text[i] == '=' && i - close - 1 < level)
            ++i;
        if (i - close - 1 == level && At(i) == ']' && i < m_size)
        {
            at = i + 1;
            break;
        }
        // Resumes right after this ']' because the next one may begin the real close: in "]]=]" at
        // level 1 the first bracket fails and the second matches.
        at = close + 1;
    }
    // A comment only moves the cursor and the line count; Next is still looking for the token to
    // fill in.
    if (!comment)
    {
        token.kind = Tok::LongString;
        token.rewrite = carriageReturn;
        token.endLine = m_line;
        token.end = at;
    }
    m_pos = at;
    return true;
}

bool Lexer::ReadInterpolated(Token& token, bool first)
{
    const uint32_t startLine = m_line;
    uint64_t at = m_pos;
    bool carriageReturn = false;
    for (;;)
    {
        if (at >= m_size || m_text[at] == '\n' || m_text[at] == '\r')
            return Fail(startLine, u8"unfinished interpolated string");
        const char8_t c = m_text[at++];
        if (c == '`')
        {
            token.kind = first ? Tok::InterpSimple : Tok::InterpEnd;
            break;
        }
        if (c == '{')
        {
            if (At(at) == '{' && at < m_size)
                return Fail(m_line, u8"double braces in an interpolated string (write '\\{' for a brace)");
            token.kind = first ? Tok::InterpBegin : Tok::InterpMid;
            // Marks this brace as the string's own, so that its matching '}' comes back here with
            // `first` false.
            m_braces.PushBack(1);
            break;
        }
        if (c == '\\' && !ReadEscape(at, carriageReturn))
            return Fail(startLine, u8"unfinished interpolated string");
    }
    token.rewrite = carriageReturn;
    token.endLine = m_line;
    token.end = at;
    m_pos = at;
    return true;
}

} // namespace foundation::script::lowering
