// Tokens, errors and the output of the Luau lowering: every token is written on its source line,
// with a space only where two tokens would otherwise run together.
#include "Foundation/ScriptLuau/LuauLowerer.h"

#include "Foundation/ScriptLuau/LuauLowering.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace foundation::script::lowering {

namespace {

// Whether two adjacent pieces of text would run together into another token.
bool NeedsSpace(char8_t last, bool lastIsNumber, char8_t first)
{
    if (IsIdentChar(last) && IsIdentChar(first))
        return true;
    if (lastIsNumber && first == '.')
        return true;
    if (last == '.' && (first == '.' || (first >= '0' && first <= '9')))
        return true;
    if (last == '-' && first == '-')
        return true;
    if (last == '[' && (first == '[' || first == '='))
        return true;
    if ((last == '=' || last == '<' || last == '>' || last == '~') && first == '=')
        return true;
    return last == ':' && first == ':';
}

} // namespace
// ---------------------------------------------------------------------------------------------
// Tokens and errors

void Lowerer::Next()
{
    if (m_failed)
    {
        m_tok.kind = Tok::Eof;
        return;
    }
    if (m_hasAhead)
    {
        m_tok = m_ahead;
        m_hasAhead = false;
        return;
    }
    if (!m_lexer.Next(m_tok))
    {
        Fail(m_lexer.ErrorLine(), m_lexer.ErrorText());
        m_tok.kind = Tok::Eof;
    }
    RefuseReserved(m_tok);
}

void Lowerer::RefuseReserved(const Token& token)
{
    const uint64_t size = token.end - token.begin;
    if (token.kind != Tok::Name || size < kReservedStemSize || m_src[token.begin] != '_' ||
        std::memcmp(m_src + token.begin, kReservedStem, kReservedStemSize) != 0)
        return;
    core::String message(u8"'");
    message.Append(core::StringView(m_src + token.begin, size > 40 ? 40 : size));
    message.Append(size > 40 ? u8"...'" : u8"'");
    message.Append(u8": names that begin with '__budget' are reserved for the script budget");
    Fail(token.line, message);
}

void Lowerer::PutBudgetStep(const char* step)
{
    // On the body's first line, so a function entered or a loop passed again starts no line of its
    // own: a debugger stepping in stops where the body starts, as it would without the step.
    PadTo(m_tok.line);
    Put(step);
}

const Token& Lowerer::Peek()
{
    if (!m_hasAhead && !m_failed)
    {
        if (!m_lexer.Next(m_ahead))
        {
            Fail(m_lexer.ErrorLine(), m_lexer.ErrorText());
            m_ahead.kind = Tok::Eof;
        }
        RefuseReserved(m_ahead);
        m_hasAhead = true;
    }
    if (m_failed)
        m_ahead.kind = Tok::Eof;
    return m_ahead;
}

bool Lowerer::NameIs(const Token& token, const char* text) const
{
    const uint64_t size = std::strlen(text);
    return token.kind == Tok::Name && token.end - token.begin == size && std::memcmp(m_src + token.begin, text, size) == 0;
}

void Lowerer::Fail(uint32_t line, core::StringView text)
{
    if (m_failed)
        return;
    m_failed = true;
    m_error = core::String(text);
    m_errorLine = line;
    m_tok.kind = Tok::Eof;
    m_ahead.kind = Tok::Eof;
}

void Lowerer::FailNear(core::StringView text)
{
    if (m_failed)
        return;
    core::String message(text);
    if (m_tok.kind == Tok::Eof)
        message.Append(u8" near <eof>");
    else
    {
        message.Append(u8" near '");
        const core::StringView near = TokenView(m_tok);
        const uint64_t shown = near.Size() > 32 ? 32 : near.Size();
        for (uint64_t i = 0; i < shown; ++i)
            message.PushBack(near[i] < 0x20 ? char8_t('?') : near[i]);
        if (shown < near.Size())
            message.Append(u8"...");
        message.PushBack(u8'\'');
    }
    Fail(m_tok.line, message);
}

void Lowerer::Expect(Tok kind, const char* what)
{
    Expect(kind, what, false);
}

void Lowerer::Expect(Tok kind, const char* what, bool emit)
{
    if (m_tok.kind == kind)
    {
        if (emit)
            PutToken(m_tok);
        Next();
        return;
    }
    core::String message(u8"expected '");
    message.Append(reinterpret_cast<const char8_t*>(what), std::strlen(what));
    message.PushBack(u8'\'');
    FailNear(message);
}

void Lowerer::ExpectClose(Tok kind, const char* what, const char* opener, uint32_t openLine, bool emit)
{
    if (m_tok.kind == kind || m_tok.line == openLine)
    {
        Expect(kind, what, emit);
        return;
    }
    char text[96];
    const int length = std::snprintf(text, sizeof(text), "expected '%s' (to close '%s' at line %u)", what, opener, openLine);
    FailNear(core::StringView(reinterpret_cast<const char8_t*>(text), uint64_t(length)));
}

void Lowerer::ExpectName(bool emit)
{
    if (m_tok.kind != Tok::Name)
    {
        FailNear(u8"expected a name");
        return;
    }
    if (emit)
        PutToken(m_tok);
    Next();
}

bool Lowerer::Enter()
{
    if (++m_depth <= kLuauMaxNesting)
        return true;
    char text[64];
    const int length = std::snprintf(text, sizeof(text), "nesting is deeper than %u levels", kLuauMaxNesting);
    Fail(m_tok.line, core::StringView(reinterpret_cast<const char8_t*>(text), uint64_t(length)));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Output

void Lowerer::PadTo(uint32_t line)
{
    while (m_line < line)
    {
        m_out.PushBack(u8'\n');
        ++m_line;
    }
}

void Lowerer::Put(const char8_t* text, uint64_t size, bool isNumber)
{
    if (size == 0 || m_failed)
        return;
    const uint64_t used = m_out.Size();
    const bool space = used > 0 && m_out[used - 1] != '\n' && NeedsSpace(m_out[used - 1], m_lastIsNumber, text[0]);
    const uint64_t at = used + (space ? 1 : 0);
    m_out.ResizeForOverwrite(at + size);
    if (m_out.Size() != at + size)
        return; // the allocation failed and was reported
    char8_t* const data = m_out.Data();
    if (space)
        data[used] = u8' ';
    std::memcpy(data + at, text, size);
    m_lastIsNumber = isNumber;
}

void Lowerer::PutHelper(const char* suffix)
{
    char8_t name[40];
    std::memcpy(name, m_prefix, m_prefixSize);
    const uint64_t length = std::strlen(suffix);
    std::memcpy(name + m_prefixSize, suffix, length);
    Put(name, m_prefixSize + length);
}

void Lowerer::PutLabel(uint32_t label)
{
    char8_t text[64];
    text[0] = text[1] = ':';
    std::memcpy(text + 2, m_prefix, m_prefixSize);
    const int length = std::snprintf(reinterpret_cast<char*>(text + 2 + m_prefixSize), 24, "c%u::", label);
    Put(text, 2 + m_prefixSize + uint64_t(length));
}

void Lowerer::PutRaw(const char8_t* text, uint64_t size, bool keepNewlines)
{
    if (size == 0 || m_failed)
        return;
    if (!m_out.IsEmpty() && m_out.Back() != '\n' && NeedsSpace(m_out.Back(), m_lastIsNumber, text[0]))
        m_out.PushBack(u8' ');
    for (uint64_t i = 0; i < size; ++i)
    {
        if (text[i] == '\n')
        {
            if (!keepNewlines)
            {
                m_out.PushBack(u8' ');
                continue;
            }
            ++m_line;
        }
        m_out.PushBack(text[i]);
    }
    m_lastIsNumber = false;
}

void Lowerer::PutToken(const Token& token)
{
    PadTo(token.line);
    switch (token.kind)
    {
    case Tok::Number:
        if (token.rewrite)
            PutNumber(token);
        else
            Put(m_src + token.begin, token.end - token.begin, true);
        return;
    case Tok::String:
        PutQuoted(token);
        return;
    case Tok::LongString:
        PutLong(token);
        return;
    default:
        Put(m_src + token.begin, token.end - token.begin);
        return;
    }
}

void Lowerer::PutNumber(const Token& token)
{
    core::Array<char8_t> digits;
    for (uint64_t i = token.begin; i < token.end; ++i)
        if (m_src[i] != '_')
            digits.PushBack(m_src[i]);
    if (digits.Size() > 2 && (digits[1] == 'b' || digits[1] == 'B'))
    {
        // Binary digits become hexadecimal ones, four bits a digit, so no length overflows.
        core::Array<char8_t> hex;
        hex.PushBack(u8'0');
        hex.PushBack(u8'x');
        const uint64_t bits = digits.Size() - 2;
        uint64_t i = 2;
        uint64_t group = bits % 4 == 0 ? 4 : bits % 4;
        while (i < digits.Size())
        {
            unsigned value = 0;
            for (uint64_t k = 0; k < group; ++k, ++i)
                value = value * 2 + unsigned(digits[i] - '0');
            hex.PushBack(char8_t(value < 10 ? '0' + value : 'a' + value - 10));
            group = 4;
        }
        Put(hex.Data(), hex.Size(), true);
        return;
    }
    Put(digits.Data(), digits.Size(), true);
}

namespace {

// At text[i] = '\\' of "\\u{XXXX}" with a code point Luau accepts (up to U+10FFFF, surrogates
// included): its UTF-8 bytes as decimal escapes the VM reads, `i` moved past the '}'. False, nothing
// written, for anything else.
bool AppendUnicodeEscape(const char8_t* text, uint64_t size, uint64_t& i, core::Array<char8_t>& out)
{
    if (i + 3 >= size || text[i + 1] != u8'u' || text[i + 2] != u8'{')
        return false;
    uint32_t value = 0;
    uint64_t j = i + 3;
    for (; j < size && text[j] != u8'}'; ++j)
    {
        const int digit = core::HexDigitValue(text[j]);
        if (digit < 0 || value > 0x10FFFF)
            return false;
        value = value * 16 + uint32_t(digit);
    }
    if (j >= size || j == i + 3 || value > 0x10FFFF)
        return false;
    char8_t bytes[4];
    const int count = int(core::detail::EncodeUtf8(value, bytes));
    for (int k = 0; k < count; ++k)
    {
        out.PushBack(u8'\\');
        const uint8_t byte = uint8_t(bytes[k]);
        out.PushBack(char8_t(u8'0' + byte / 100));
        out.PushBack(char8_t(u8'0' + byte / 10 % 10));
        out.PushBack(char8_t(u8'0' + byte % 10));
    }
    i = j + 1;
    return true;
}

// Whether the VM reads "\\c" as an escape of its own. Luau reads any other character after a
// backslash as that character itself ("\\ " is a space); the VM refuses it. A zero byte is left
// to the VM, which refuses it as Luau does.
bool IsVmEscape(char8_t c)
{
    return c == 0 || (c >= u8'0' && c <= u8'9') || std::strchr("abfnrtvxzu\\\"'\n\r", int(c)) != nullptr;
}

// Whether a quoted string holds an escape the VM does not read as Luau does: "\\u{" or a
// backslash before a character the VM refuses (an escaped backslash before either is none).
bool NeedsEscapeRewrite(const char8_t* text, uint64_t size)
{
    for (uint64_t i = 0; i + 1 < size; ++i)
    {
        if (text[i] != u8'\\')
            continue;
        if (!IsVmEscape(text[i + 1]) || (i + 2 < size && text[i + 1] == u8'u' && text[i + 2] == u8'{'))
            return true;
        ++i;
    }
    return false;
}

} // namespace

void Lowerer::PutQuoted(const Token& token)
{
    const char8_t* text = m_src + token.begin;
    const uint64_t size = token.end - token.begin;
    const bool escapes = NeedsEscapeRewrite(text, size);
    if (!token.rewrite && !escapes)
        Put(text, size);
    else
    {
        // The VM reads neither a carriage return as text, nor "\\u{...}" escapes, nor a backslash
        // before a character of no escape.
        core::Array<char8_t> copy;
        for (uint64_t i = 0; i < size;)
        {
            if (text[i] == u8'\\' && escapes && AppendUnicodeEscape(text, size, i, copy))
                continue;
            if (text[i] == u8'\\' && escapes && i + 1 < size && !IsVmEscape(text[i + 1]))
            {
                copy.PushBack(text[i + 1]);
                i += 2;
                continue;
            }
            if (text[i] == u8'\\' && i + 1 < size && text[i + 1] != u8'\r')
            {
                copy.PushBack(text[i++]);
                copy.PushBack(text[i++]);
                continue;
            }
            if (text[i] != u8'\r')
                copy.PushBack(text[i]);
            ++i;
        }
        Put(copy.Data(), copy.Size());
    }
    m_line += token.endLine - token.line;
}

void Lowerer::PutLong(const Token& token)
{
    const char8_t* text = m_src + token.begin;
    const uint64_t size = token.end - token.begin;
    if (!token.rewrite)
    {
        Put(text, size);
        m_line += token.endLine - token.line;
        return;
    }
    // A carriage return would count as a line of its own in the VM: the string is rewritten as a
    // quoted one whose line breaks are escaped newlines, each still on its source line.
    uint64_t level = 0;
    while (text[1 + level] == '=')
        ++level;
    uint64_t i = level + 2;
    const uint64_t close = size - level - 2;
    if (i < close && text[i] == '\r' && i + 1 < close && text[i + 1] == '\n')
        i += 2;
    else if (i < close && (text[i] == '\n' || text[i] == '\r'))
        ++i;
    core::Array<char8_t> copy;
    copy.PushBack(u8'"');
    uint32_t newlines = 0;
    for (; i < close; ++i)
    {
        const char8_t c = text[i];
        if (c == '\r' && i + 1 < close && text[i + 1] == '\n')
            continue;
        if (c == '\n')
        {
            copy.PushBack(u8'\\');
            copy.PushBack(u8'\n');
            ++newlines;
        }
        else if (c == '"' || c == '\\')
        {
            copy.PushBack(u8'\\');
            copy.PushBack(c);
        }
        else if (c < 0x20 || c == 0x7F)
        {
            char8_t escaped[8];
            const int length = std::snprintf(reinterpret_cast<char*>(escaped), sizeof(escaped), "\\%03u", unsigned(c));
            for (int k = 0; k < length; ++k)
                copy.PushBack(escaped[k]);
        }
        else
            copy.PushBack(c);
    }
    copy.PushBack(u8'"');
    Put(copy.Data(), copy.Size());
    m_line += newlines;
}

void Lowerer::PutInterpolationSegment(const Token& token)
{
    PadTo(token.line);
    const char8_t* text = m_src + token.begin + 1;
    const uint64_t size = token.end - token.begin - 2;
    core::Array<char8_t> copy;
    copy.PushBack(u8'"');
    for (uint64_t i = 0; i < size;)
    {
        const char8_t c = text[i];
        if (c == '\\' && i + 1 < size)
        {
            const char8_t escaped = text[i + 1];
            if (escaped == '`' || escaped == '{')
            {
                copy.PushBack(escaped);
                i += 2;
                continue;
            }
            if (AppendUnicodeEscape(text, size, i, copy))
                continue;
            if (!IsVmEscape(escaped))
            {
                copy.PushBack(escaped);
                i += 2;
                continue;
            }
            copy.PushBack(u8'\\');
            i += escaped == '\r' ? 2 : 1;
            if (i < size)
                copy.PushBack(text[i++]);
            continue;
        }
        if (c == '"')
        {
            copy.PushBack(u8'\\');
            copy.PushBack(u8'"');
        }
        else if (c != '\r')
            copy.PushBack(c);
        ++i;
    }
    copy.PushBack(u8'"');
    Put(copy.Data(), copy.Size());
    m_line += token.endLine - token.line;
}

void Lowerer::Rewind(const OutputMark& mark)
{
    m_out.Resize(mark.pos);
    m_insertions.Resize(mark.insertions);
    m_line = mark.line;
    m_lastIsNumber = false;
}

void Lowerer::Insert(uint64_t pos, Piece piece, uint32_t line)
{
    if (m_failed)
        return;
    // A mark always opens with a space: after "1." a name would read as part of the number.
    const bool space = piece == Piece::TailMark ||
                       ((piece == Piece::FloorDivision || piece == Piece::DoOpen || piece == Piece::ConcatText ||
                         piece == Piece::ConcatBeforeText || piece == Piece::ConcatAfterText) &&
                        pos > 0 && IsIdentChar(m_out[pos - 1]));
    m_insertions.PushBack({pos, piece, space, line});
}

namespace {

const char* PieceText(Piece piece)
{
    switch (piece)
    {
    case Piece::FloorDivision:
        return "idiv(";
    case Piece::BraceOpen:
        return "{";
    case Piece::BraceClose:
        return "}";
    case Piece::ParenOpen:
        return "(";
    case Piece::ParenClose:
        return ")";
    case Piece::DoOpen:
        return "do ";
    case Piece::TailMark:
        return kTailMarkOpening;
    case Piece::ConcatText:
        return "cat(";
    case Piece::ConcatBeforeText:
        return "catl(";
    case Piece::ConcatAfterText:
        return "catr(";
    }
    return "";
}

} // namespace

void AppendPiece(core::Array<char8_t>& out, const Insertion& insertion, const char8_t* prefix, uint64_t prefixSize)
{
    if (insertion.space)
        out.PushBack(u8' ');
    // In parentheses: a floor division in tail position is then no tail call, and the helper's
    // error still finds the line that divided.
    if (insertion.piece == Piece::FloorDivision)
        out.PushBack(u8'(');
    if (insertion.piece == Piece::FloorDivision || insertion.piece == Piece::ConcatText ||
        insertion.piece == Piece::ConcatBeforeText || insertion.piece == Piece::ConcatAfterText)
        for (uint64_t i = 0; i < prefixSize; ++i)
            out.PushBack(prefix[i]);
    for (const char* p = PieceText(insertion.piece); *p; ++p)
        out.PushBack(char8_t(*p));
    if (insertion.piece != Piece::TailMark)
        return;
    char digits[16];
    const int count = std::snprintf(digits, sizeof(digits), "%u", insertion.line);
    for (int i = 0; i < count; ++i)
        out.PushBack(char8_t(digits[i]));
    for (const char* p = kTailMarkClosing; *p; ++p)
        out.PushBack(char8_t(*p));
}

// The output text of [begin, end) with the insertions made since `since` applied.
void Lowerer::Extract(const OutputMark& since, uint64_t begin, uint64_t end, core::Array<char8_t>& out) const
{
    core::Array<Insertion> inside;
    for (uint64_t i = since.insertions; i < m_insertions.Size(); ++i)
        if (m_insertions[i].pos >= begin && m_insertions[i].pos < end)
            inside.PushBack(m_insertions[i]);
    // Later insertions at one position wrap the earlier ones, so they come first.
    std::reverse(inside.begin(), inside.end());
    std::stable_sort(inside.begin(), inside.end(), [](const Insertion& a, const Insertion& b) { return a.pos < b.pos; });
    uint64_t next = 0;
    for (uint64_t at = begin; at <= end; ++at)
    {
        while (next < inside.Size() && inside[next].pos == at)
            AppendPiece(out, inside[next++], m_prefix, m_prefixSize);
        if (at < end)
            out.PushBack(m_out[at]);
    }
}

} // namespace foundation::script::lowering
