// A recursive-descent parser of the Luau grammar that writes Lua 5.1 text as it goes. Tokens are
// written in source order onto their own lines; the few rewrites that must wrap text already
// written (floor division, if-expression branches) are recorded as insertions and applied once at
// the end, so no rewrite ever moves the text behind it and the pass stays linear.
#include "Foundation/ScriptLuau/LuauLowering.h"

#include "Foundation/ScriptLuau/LuauLexer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace foundation::script {

namespace {

using lowering::Lexer;
using lowering::Tok;
using lowering::Token;

bool IsIdentChar(char8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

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

enum class Kind : uint8_t
{
    Other,
    Name,
    Literal, // number or string constant
    True,
    Truthy, // table constructor, function, interpolated string: never false or nil
    Call,
    Field,
    Index,
    Paren,
};

struct ExprInfo
{
    Kind kind = Kind::Other;
};

// What a suffixed expression ended with, for assignments and compound assignments.
struct Suffixed
{
    Kind kind = Kind::Other;
    Kind prefixKind = Kind::Other; // the expression before the last suffix
    Kind keyKind = Kind::Other;
    uint64_t suffixPos = 0; // output position where the last suffix starts
    uint64_t keyBegin = 0;  // for Index: the key expression's output span
    uint64_t keyEnd = 0;
    uint64_t nameBegin = 0; // for Name: the source span of the name
    uint64_t nameEnd = 0;
};

// One loop being parsed, for `continue`.
struct LoopScope
{
    LoopScope* outer = nullptr;
    uint32_t label = 0;
    bool used = false;
    bool isRepeat = false;
    bool opened = false; // a repeat body's tail was wrapped in do ... end after the first continue
    core::Array<core::StringView> late; // locals the wrapped tail declares
};

enum class Piece : uint8_t
{
    FloorDivision,
    BraceOpen,
    BraceClose,
    ParenOpen,
    ParenClose,
    DoOpen,
};

struct Insertion
{
    uint64_t pos;
    Piece piece;
    bool space;
};

struct OutputMark
{
    uint64_t pos;
    uint64_t insertions;
    uint32_t line;
};

struct Branch
{
    uint64_t begin;
    uint64_t end;
    bool truthy;
};

class Lowerer
{
public:
    Lowerer(core::StringView source) : m_src(source.Data()), m_lexer(source.Data(), source.Size())
    {
        // Lowered text is about as long as its source (comments and indentation go, helpers come).
        m_out.Reserve(source.Size() + source.Size() / 8 + 64);
    }

    bool Run(uint32_t lineCount);
    void Assemble(core::String& out) const;
    const core::String& ErrorText() const { return m_error; }
    uint32_t ErrorLine() const { return m_errorLine; }

private:
    // Tokens
    void Next();
    const Token& Peek();
    bool NameIs(const Token& token, const char* text) const;
    core::StringView TokenView(const Token& token) const
    {
        return core::StringView(m_src + token.begin, token.end - token.begin);
    }

    // Errors
    void Fail(uint32_t line, core::StringView text);
    void FailNear(core::StringView text);
    void Expect(Tok kind, const char* what);
    void ExpectEmit(Tok kind, const char* what) { Expect(kind, what, true); }
    void Expect(Tok kind, const char* what, bool emit);
    void ExpectClose(Tok kind, const char* what, const char* opener, uint32_t openLine, bool emit);
    void ExpectName(bool emit);

    // Output
    void PadTo(uint32_t line);
    void Put(const char8_t* text, uint64_t size, bool isNumber = false);
    void Put(const char* text) { Put(reinterpret_cast<const char8_t*>(text), std::strlen(text)); }
    void PutHelper(const char* suffix);
    void PutRaw(const char8_t* text, uint64_t size, bool keepNewlines);
    void PutToken(const Token& token);
    void PutNumber(const Token& token);
    void PutQuoted(const Token& token);
    void PutLong(const Token& token);
    void PutInterpolationSegment(const Token& token);
    void PutLabel(uint32_t label);
    uint64_t Pos() const { return m_out.Size(); }
    OutputMark Mark() const { return {m_out.Size(), m_insertions.Size(), m_line}; }
    void Rewind(const OutputMark& mark);
    void Insert(uint64_t pos, Piece piece);
    void Extract(const OutputMark& since, uint64_t begin, uint64_t end, core::Array<char8_t>& out) const;

    // Statements
    void Block(LoopScope* repeatBody = nullptr);
    void Statement();
    void IfStatement();
    void WhileStatement();
    void ForStatement();
    void RepeatStatement();
    void FunctionStatement();
    void LocalStatement();
    void ReturnStatement();
    void TypeDeclaration();
    void ExpressionStatement();
    void CompoundAssignment(const OutputMark& start, const Suffixed& target);
    void LoopBody(LoopScope& scope, const char* opener, uint32_t openLine);
    void CloseLoopBody(const LoopScope& scope);
    void FunctionBody(uint32_t line);
    void DeclareLocal(const Token& name);

    // Expressions
    ExprInfo Expression() { return SubExpression(0); }
    ExprInfo SubExpression(int limit);
    ExprInfo SimpleExpression();
    ExprInfo IfExpression();
    void InterpolatedString();
    Suffixed SuffixedExpression();
    void CallArguments();
    void TableConstructor();
    void ExpressionList();

    // Types: parsed to find where they end, never written
    void SkipType();
    void SkipTypeAtom();
    void SkipTypeArguments();
    void SkipGenericParameters();
    void SkipFunctionOrGroupType();
    void SkipTableType();
    void SkipAnnotation();

    bool Enter();
    void Leave() { --m_depth; }

    const char8_t* m_src;
    Lexer m_lexer;
    Token m_tok;
    Token m_ahead;
    bool m_hasAhead = false;

    core::Array<char8_t> m_out;
    core::Array<Insertion> m_insertions;
    core::Array<Branch> m_branches;
    uint32_t m_line = 1;
    bool m_lastIsNumber = false;

    bool m_failed = false;
    core::String m_error;
    uint32_t m_errorLine = 0;
    uint32_t m_depth = 0;

    LoopScope* m_loop = nullptr;
    core::Array<core::StringView>* m_lateSink = nullptr;
    const core::Array<core::StringView>* m_untilCheck = nullptr;
    uint32_t m_labels = 0;
    // Where the return or break that ended the last block parsed starts, or kNoTerminal.
    static constexpr uint64_t kNoTerminal = ~uint64_t(0);
    uint64_t m_terminal = kNoTerminal;

public:
    // Helper names: "__lw<n>_" with the smallest n the source never spells.
    char8_t m_prefix[24] = {};
    uint64_t m_prefixSize = 0;
    bool m_useIter = false;
    bool m_useFloorDivision = false;
    bool m_useToString = false;
};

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

void Lowerer::PutQuoted(const Token& token)
{
    const char8_t* text = m_src + token.begin;
    const uint64_t size = token.end - token.begin;
    if (!token.rewrite)
        Put(text, size);
    else
    {
        core::Array<char8_t> copy;
        for (uint64_t i = 0; i < size; ++i)
            if (text[i] != '\r')
                copy.PushBack(text[i]);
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

void Lowerer::Insert(uint64_t pos, Piece piece)
{
    if (m_failed)
        return;
    const bool space = (piece == Piece::FloorDivision || piece == Piece::DoOpen) && pos > 0 && IsIdentChar(m_out[pos - 1]);
    m_insertions.PushBack({pos, piece, space});
}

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
    }
    return "";
}

void AppendPiece(core::Array<char8_t>& out, const Insertion& insertion, const char8_t* prefix, uint64_t prefixSize)
{
    if (insertion.space)
        out.PushBack(u8' ');
    if (insertion.piece == Piece::FloorDivision)
        for (uint64_t i = 0; i < prefixSize; ++i)
            out.PushBack(prefix[i]);
    for (const char* p = PieceText(insertion.piece); *p; ++p)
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

// ---------------------------------------------------------------------------------------------
// Statements

bool BlockEnds(Tok kind)
{
    return kind == Tok::Eof || kind == Tok::End || kind == Tok::Else || kind == Tok::Elseif || kind == Tok::Until;
}

void Lowerer::Block(LoopScope* repeatBody)
{
    core::Array<core::StringView>* const outerSink = m_lateSink;
    m_lateSink = nullptr;
    uint64_t terminal = kNoTerminal;
    bool emitted = false;
    while (!BlockEnds(m_tok.kind))
    {
        PadTo(m_tok.line);
        // A statement that opens with '(' after one whose lowered text ends in a parenthesis the
        // source did not have (an if-expression, an interpolated string) would read as a call of
        // it: the separator keeps them apart, as they were in the source.
        if (m_tok.kind == Tok::LParen && emitted)
        {
            uint64_t last = Pos();
            while (last > 0 && (m_out[last - 1] == '\n' || m_out[last - 1] == ' '))
                --last;
            if (last > 0 && m_out[last - 1] != ';')
                Put(";");
        }
        const uint64_t start = Pos();
        if (m_tok.kind == Tok::Return)
        {
            ReturnStatement();
            terminal = start;
            break;
        }
        const bool isBreak = m_tok.kind == Tok::Break;
        Statement();
        terminal = isBreak ? start : kNoTerminal;
        emitted = emitted || Pos() > start;
        // After a continue, the rest of a repeat body goes into its own block: the jump then
        // skips no local's declaration, and the condition can tell which locals it would miss.
        if (repeatBody && repeatBody->used && !repeatBody->opened && !BlockEnds(m_tok.kind))
        {
            PadTo(m_tok.line);
            Put("do");
            repeatBody->opened = true;
            m_lateSink = &repeatBody->late;
            terminal = kNoTerminal;
        }
    }
    m_lateSink = outerSink;
    m_terminal = terminal;
}

void Lowerer::CloseLoopBody(const LoopScope& scope)
{
    if (!scope.used)
        return;
    PadTo(m_tok.line);
    // A return or break must stay last in its block, so one that ends the body gets a block of
    // its own before the continue label.
    if (m_terminal != kNoTerminal)
    {
        Insert(m_terminal, Piece::DoOpen);
        Put("end");
    }
    PutLabel(scope.label);
}

void Lowerer::Statement()
{
    if (!Enter())
        return;
    PadTo(m_tok.line);
    switch (m_tok.kind)
    {
    case Tok::Semicolon:
    case Tok::Break:
        PutToken(m_tok);
        Next();
        break;
    case Tok::If:
        IfStatement();
        break;
    case Tok::While:
        WhileStatement();
        break;
    case Tok::Do: {
        const uint32_t line = m_tok.line;
        PutToken(m_tok);
        Next();
        Block();
        ExpectClose(Tok::End, "end", "do", line, true);
        break;
    }
    case Tok::For:
        ForStatement();
        break;
    case Tok::Repeat:
        RepeatStatement();
        break;
    case Tok::Function:
        FunctionStatement();
        break;
    case Tok::Local:
        LocalStatement();
        break;
    case Tok::Name:
        if (NameIs(m_tok, "type") && Peek().kind == Tok::Name)
        {
            TypeDeclaration();
            break;
        }
        if (NameIs(m_tok, "export") && NameIs(Peek(), "type"))
        {
            Next();
            TypeDeclaration();
            break;
        }
        ExpressionStatement();
        break;
    default:
        ExpressionStatement();
        break;
    }
    Leave();
}

void Lowerer::IfStatement()
{
    const uint32_t line = m_tok.line;
    PutToken(m_tok);
    Next();
    Expression();
    ExpectEmit(Tok::Then, "then");
    Block();
    while (m_tok.kind == Tok::Elseif)
    {
        PutToken(m_tok);
        Next();
        Expression();
        ExpectEmit(Tok::Then, "then");
        Block();
    }
    if (m_tok.kind == Tok::Else)
    {
        PutToken(m_tok);
        Next();
        Block();
    }
    ExpectClose(Tok::End, "end", "if", line, true);
}

void Lowerer::LoopBody(LoopScope& scope, const char* opener, uint32_t openLine)
{
    scope.outer = m_loop;
    scope.label = ++m_labels;
    m_loop = &scope;
    Block();
    m_loop = scope.outer;
    if (m_tok.kind == Tok::End)
        CloseLoopBody(scope);
    ExpectClose(Tok::End, "end", opener, openLine, true);
}

void Lowerer::WhileStatement()
{
    const uint32_t line = m_tok.line;
    PutToken(m_tok);
    Next();
    Expression();
    ExpectEmit(Tok::Do, "do");
    LoopScope scope;
    LoopBody(scope, "while", line);
}

void Lowerer::SkipAnnotation()
{
    if (m_tok.kind == Tok::Colon)
    {
        Next();
        SkipType();
    }
}

void Lowerer::ForStatement()
{
    const uint32_t line = m_tok.line;
    PutToken(m_tok);
    Next();
    ExpectName(true);
    SkipAnnotation();
    if (m_tok.kind == Tok::Assign)
    {
        PutToken(m_tok);
        Next();
        Expression();
        ExpectEmit(Tok::Comma, ",");
        Expression();
        if (m_tok.kind == Tok::Comma)
        {
            PutToken(m_tok);
            Next();
            Expression();
        }
    }
    else
    {
        while (m_tok.kind == Tok::Comma)
        {
            PutToken(m_tok);
            Next();
            ExpectName(true);
            SkipAnnotation();
        }
        ExpectEmit(Tok::In, "in");
        // Generalised iteration: the helper passes a function list through and turns a table or
        // an object with __iter into one.
        m_useIter = true;
        PutHelper("iter");
        Put("(");
        ExpressionList();
        Put(")");
    }
    ExpectEmit(Tok::Do, "do");
    LoopScope scope;
    LoopBody(scope, "for", line);
}

void Lowerer::RepeatStatement()
{
    const uint32_t line = m_tok.line;
    PutToken(m_tok);
    Next();
    LoopScope scope;
    scope.isRepeat = true;
    scope.outer = m_loop;
    scope.label = ++m_labels;
    m_loop = &scope;
    Block(&scope);
    m_loop = scope.outer;
    if (m_tok.kind == Tok::Until)
    {
        PadTo(m_tok.line);
        if (scope.opened)
        {
            Put("end");
            m_terminal = kNoTerminal;
        }
        CloseLoopBody(scope);
    }
    ExpectClose(Tok::Until, "until", "repeat", line, true);
    const core::Array<core::StringView>* const outerCheck = m_untilCheck;
    if (!scope.late.IsEmpty())
        m_untilCheck = &scope.late;
    Expression();
    m_untilCheck = outerCheck;
}

void Lowerer::DeclareLocal(const Token& name)
{
    if (m_lateSink)
        m_lateSink->PushBack(TokenView(name));
}

void Lowerer::FunctionStatement()
{
    const uint32_t line = m_tok.line;
    PutToken(m_tok);
    Next();
    ExpectName(true);
    while (m_tok.kind == Tok::Dot)
    {
        PutToken(m_tok);
        Next();
        ExpectName(true);
    }
    if (m_tok.kind == Tok::Colon)
    {
        PutToken(m_tok);
        Next();
        ExpectName(true);
    }
    FunctionBody(line);
}

void Lowerer::LocalStatement()
{
    PutToken(m_tok);
    Next();
    if (m_tok.kind == Tok::Function)
    {
        const uint32_t line = m_tok.line;
        PutToken(m_tok);
        Next();
        if (m_tok.kind == Tok::Name)
            DeclareLocal(m_tok);
        ExpectName(true);
        FunctionBody(line);
        return;
    }
    for (;;)
    {
        if (m_tok.kind == Tok::Name)
            DeclareLocal(m_tok);
        ExpectName(true);
        SkipAnnotation();
        if (m_tok.kind != Tok::Comma)
            break;
        PutToken(m_tok);
        Next();
    }
    if (m_tok.kind == Tok::Assign)
    {
        PutToken(m_tok);
        Next();
        ExpressionList();
    }
}

void Lowerer::ReturnStatement()
{
    PutToken(m_tok);
    Next();
    if (!BlockEnds(m_tok.kind) && m_tok.kind != Tok::Semicolon)
        ExpressionList();
    if (m_tok.kind == Tok::Semicolon)
    {
        PutToken(m_tok);
        Next();
    }
    if (!BlockEnds(m_tok.kind))
        FailNear(u8"expected the end of the block after 'return'");
}

void Lowerer::TypeDeclaration()
{
    Next(); // 'type'
    ExpectName(false);
    if (m_tok.kind == Tok::Lt)
        SkipGenericParameters();
    Expect(Tok::Assign, "=");
    SkipType();
}

void Lowerer::FunctionBody(uint32_t line)
{
    if (m_tok.kind == Tok::Lt)
        SkipGenericParameters();
    const uint32_t open = m_tok.line;
    ExpectEmit(Tok::LParen, "(");
    while (m_tok.kind != Tok::RParen && !m_failed)
    {
        if (m_tok.kind == Tok::Dots)
        {
            PutToken(m_tok);
            Next();
            SkipAnnotation();
            break;
        }
        ExpectName(true);
        SkipAnnotation();
        if (m_tok.kind != Tok::Comma)
            break;
        PutToken(m_tok);
        Next();
    }
    ExpectClose(Tok::RParen, ")", "(", open, true);
    SkipAnnotation();
    LoopScope* const outerLoop = m_loop;
    m_loop = nullptr;
    Block();
    m_loop = outerLoop;
    ExpectClose(Tok::End, "end", "function", line, true);
}

void Lowerer::ExpressionStatement()
{
    const OutputMark start = Mark();
    const Suffixed target = SuffixedExpression();
    switch (m_tok.kind)
    {
    case Tok::PlusAssign:
    case Tok::MinusAssign:
    case Tok::StarAssign:
    case Tok::SlashAssign:
    case Tok::DoubleSlashAssign:
    case Tok::PercentAssign:
    case Tok::CaretAssign:
    case Tok::ConcatAssign:
        CompoundAssignment(start, target);
        return;
    case Tok::Assign:
    case Tok::Comma: {
        Suffixed current = target;
        for (;;)
        {
            if (current.kind != Kind::Name && current.kind != Kind::Field && current.kind != Kind::Index)
            {
                FailNear(u8"cannot assign to this expression");
                return;
            }
            if (m_tok.kind != Tok::Comma)
                break;
            PutToken(m_tok);
            Next();
            current = SuffixedExpression();
        }
        ExpectEmit(Tok::Assign, "=");
        ExpressionList();
        return;
    }
    default:
        break;
    }
    if (target.kind == Kind::Name && target.nameEnd - target.nameBegin == 8 &&
        std::memcmp(m_src + target.nameBegin, "continue", 8) == 0)
    {
        if (!m_loop)
        {
            Fail(start.line, u8"'continue' outside a loop");
            return;
        }
        Rewind(start);
        Put("goto");
        char8_t label[40];
        std::memcpy(label, m_prefix, m_prefixSize);
        const int length = std::snprintf(reinterpret_cast<char*>(label + m_prefixSize), 16, "c%u", m_loop->label);
        Put(label, m_prefixSize + uint64_t(length));
        m_loop->used = true;
        return;
    }
    if (target.kind != Kind::Call && !m_failed)
        FailNear(u8"expected an assignment or a function call");
}

void Lowerer::CompoundAssignment(const OutputMark& start, const Suffixed& target)
{
    const Tok op = m_tok.kind;
    if (target.kind != Kind::Name && target.kind != Kind::Field && target.kind != Kind::Index)
    {
        FailNear(u8"cannot assign to this expression");
        return;
    }
    Next();
    const char* operatorText = op == Tok::PlusAssign      ? "+"
                               : op == Tok::MinusAssign   ? "-"
                               : op == Tok::StarAssign    ? "*"
                               : op == Tok::SlashAssign   ? "/"
                               : op == Tok::PercentAssign ? "%"
                               : op == Tok::CaretAssign   ? "^"
                                                          : "..";
    const bool floorDivision = op == Tok::DoubleSlashAssign;
    if (floorDivision)
        m_useFloorDivision = true;

    // The target read again, as `target op (value)` or `idiv(target, value)`.
    auto update = [&](const char8_t* read, uint64_t readSize) {
        if (floorDivision)
        {
            PutHelper("idiv");
            Put("(");
            PutRaw(read, readSize, false);
            Put(",");
        }
        else
        {
            PutRaw(read, readSize, false);
            Put(operatorText);
            Put("(");
        }
        Expression();
        Put(")");
    };

    core::Array<char8_t> whole;
    Extract(start, start.pos, Pos(), whole);
    const bool oneLine = std::find(whole.begin(), whole.end(), char8_t('\n')) == whole.end();
    const bool simpleKey = target.kind != Kind::Index || target.keyKind == Kind::Literal || target.keyKind == Kind::Name;
    if (target.kind == Kind::Name || (oneLine && target.prefixKind == Kind::Name && simpleKey))
    {
        // Reading a name or a constant key again has no effect of its own.
        Put("=");
        update(whole.Data(), whole.Size());
        return;
    }
    // Otherwise the prefix (and the key) are evaluated once into locals of their own block.
    core::Array<char8_t> prefix;
    core::Array<char8_t> key;
    core::Array<char8_t> suffix;
    Extract(start, start.pos, target.suffixPos, prefix);
    if (target.kind == Kind::Index)
        Extract(start, target.keyBegin, target.keyEnd, key);
    else
        Extract(start, target.suffixPos, Pos(), suffix);
    Rewind(start);
    Put("do local");
    PutHelper("t");
    if (target.kind == Kind::Index)
    {
        Put(",");
        PutHelper("k");
    }
    Put("=");
    PutRaw(prefix.Data(), prefix.Size(), true);
    core::Array<char8_t> read;
    for (uint64_t i = 0; i < m_prefixSize; ++i)
        read.PushBack(m_prefix[i]);
    read.PushBack(u8't');
    if (target.kind == Kind::Index)
    {
        Put(",");
        PutRaw(key.Data(), key.Size(), true);
        read.PushBack(u8'[');
        for (uint64_t i = 0; i < m_prefixSize; ++i)
            read.PushBack(m_prefix[i]);
        read.PushBack(u8'k');
        read.PushBack(u8']');
        Put(";");
        PutRaw(read.Data(), read.Size(), false);
    }
    else
    {
        Put(";");
        PutHelper("t");
        PutRaw(suffix.Data(), suffix.Size(), true);
        for (const char8_t c : suffix)
            read.PushBack(c);
    }
    Put("=");
    update(read.Data(), read.Size());
    Put("end");
}

// ---------------------------------------------------------------------------------------------
// Expressions

struct Priority
{
    int left;
    int right;
};

bool BinaryPriority(Tok kind, Priority& priority)
{
    switch (kind)
    {
    case Tok::Or:
        priority = {1, 1};
        return true;
    case Tok::And:
        priority = {2, 2};
        return true;
    case Tok::Lt:
    case Tok::Gt:
    case Tok::Le:
    case Tok::Ge:
    case Tok::Ne:
    case Tok::Eq:
        priority = {3, 3};
        return true;
    case Tok::Concat:
        priority = {5, 4};
        return true;
    case Tok::Plus:
    case Tok::Minus:
        priority = {6, 6};
        return true;
    case Tok::Star:
    case Tok::Slash:
    case Tok::Percent:
    case Tok::DoubleSlash:
        priority = {7, 7};
        return true;
    case Tok::Caret:
        priority = {10, 9};
        return true;
    default:
        return false;
    }
}

constexpr int kUnaryPriority = 8;

ExprInfo Lowerer::SubExpression(int limit)
{
    if (!Enter())
        return {};
    PadTo(m_tok.line);
    const uint64_t start = Pos();
    ExprInfo info;
    if (m_tok.kind == Tok::Not || m_tok.kind == Tok::Minus || m_tok.kind == Tok::Hash)
    {
        PutToken(m_tok);
        Next();
        SubExpression(kUnaryPriority);
    }
    else
        info = SimpleExpression();
    Priority priority;
    while (BinaryPriority(m_tok.kind, priority) && priority.left > limit && !m_failed)
    {
        if (m_tok.kind == Tok::DoubleSlash)
        {
            m_useFloorDivision = true;
            Insert(start, Piece::FloorDivision);
            PadTo(m_tok.line);
            Put(",");
            Next();
            SubExpression(priority.right);
            Put(")");
        }
        else
        {
            PutToken(m_tok);
            Next();
            SubExpression(priority.right);
        }
        info.kind = Kind::Other;
    }
    Leave();
    return info;
}

ExprInfo Lowerer::SimpleExpression()
{
    ExprInfo info;
    switch (m_tok.kind)
    {
    case Tok::Number:
    case Tok::String:
    case Tok::LongString:
        info.kind = Kind::Literal;
        PutToken(m_tok);
        Next();
        break;
    case Tok::True:
        info.kind = Kind::True;
        PutToken(m_tok);
        Next();
        break;
    case Tok::Nil:
    case Tok::False:
    case Tok::Dots:
        PutToken(m_tok);
        Next();
        break;
    case Tok::LBrace:
        TableConstructor();
        info.kind = Kind::Truthy;
        break;
    case Tok::Function: {
        const uint32_t line = m_tok.line;
        PutToken(m_tok);
        Next();
        FunctionBody(line);
        info.kind = Kind::Truthy;
        break;
    }
    case Tok::If:
        info = IfExpression();
        break;
    case Tok::InterpSimple:
        PutInterpolationSegment(m_tok);
        Next();
        info.kind = Kind::Literal;
        break;
    case Tok::InterpBegin:
        InterpolatedString();
        info.kind = Kind::Truthy;
        break;
    default: {
        const Suffixed suffixed = SuffixedExpression();
        info.kind = suffixed.kind == Kind::Field || suffixed.kind == Kind::Index ? Kind::Other : suffixed.kind;
        break;
    }
    }
    while (m_tok.kind == Tok::DoubleColon)
    {
        Next();
        SkipType();
    }
    return info;
}

ExprInfo Lowerer::IfExpression()
{
    // `if c then a elseif d then b else e` becomes `((c) and a or (d) and b or (e))` when every
    // chosen value is a constant that cannot be false, else `((c) and {a} or ... or {e})[1]`: the
    // one-element tables let a false or nil result through.
    if (!Enter())
        return {};
    const uint32_t line = m_tok.line;
    PadTo(line);
    Put("(");
    const uint64_t base = m_branches.Size();
    bool allTruthy = true;
    Next();
    for (;;)
    {
        Put("(");
        Expression();
        Put(")");
        ExpectClose(Tok::Then, "then", "if", line, false);
        Put("and");
        Branch branch{Pos(), 0, false};
        const ExprInfo value = Expression();
        branch.end = Pos();
        branch.truthy = value.kind == Kind::Literal || value.kind == Kind::True || value.kind == Kind::Truthy;
        allTruthy = allTruthy && branch.truthy;
        m_branches.PushBack(branch);
        Put("or");
        if (m_tok.kind != Tok::Elseif)
            break;
        Next();
    }
    Expect(Tok::Else, "else");
    Branch last{Pos(), 0, false};
    Expression();
    last.end = Pos();
    m_branches.PushBack(last);
    for (uint64_t i = base; i < m_branches.Size(); ++i)
    {
        const bool isLast = i + 1 == m_branches.Size();
        if (allTruthy && !isLast)
            continue;
        Insert(m_branches[i].begin, allTruthy ? Piece::ParenOpen : Piece::BraceOpen);
        Insert(m_branches[i].end, allTruthy ? Piece::ParenClose : Piece::BraceClose);
    }
    m_branches.Resize(base);
    Put(")");
    if (!allTruthy)
        Put("[1]");
    Leave();
    return {};
}

void Lowerer::InterpolatedString()
{
    // `a{x}b` becomes ("a"..tostring(x).."b"), each piece on its source line.
    if (!Enter())
        return;
    PadTo(m_tok.line);
    Put("(");
    m_useToString = true;
    bool needsJoin = false;
    for (;;)
    {
        const Token segment = m_tok;
        if (segment.end - segment.begin > 2)
        {
            if (needsJoin)
                Put("..");
            PutInterpolationSegment(segment);
            needsJoin = true;
        }
        if (segment.kind == Tok::InterpEnd)
        {
            Next();
            break;
        }
        Next();
        if (m_tok.kind == Tok::InterpMid || m_tok.kind == Tok::InterpEnd)
        {
            FailNear(u8"expected an expression between the braces of an interpolated string");
            break;
        }
        if (needsJoin)
            Put("..");
        PutHelper("str");
        Put("(");
        Expression();
        Put(")");
        needsJoin = true;
        if (m_tok.kind != Tok::InterpMid && m_tok.kind != Tok::InterpEnd)
        {
            FailNear(u8"expected '}' after the expression of an interpolated string");
            break;
        }
    }
    Put(")");
    Leave();
}

Suffixed Lowerer::SuffixedExpression()
{
    Suffixed result;
    if (m_tok.kind == Tok::Name)
    {
        result.kind = Kind::Name;
        result.nameBegin = m_tok.begin;
        result.nameEnd = m_tok.end;
        if (m_untilCheck)
            for (const core::StringView& late : *m_untilCheck)
                if (late == TokenView(m_tok))
                {
                    core::String message(u8"the 'until' condition reads local '");
                    message.Append(late);
                    message.Append(u8"', which a 'continue' before it can skip");
                    Fail(m_tok.line, message);
                    return result;
                }
        PutToken(m_tok);
        Next();
    }
    else if (m_tok.kind == Tok::LParen)
    {
        const uint32_t line = m_tok.line;
        PutToken(m_tok);
        Next();
        Expression();
        ExpectClose(Tok::RParen, ")", "(", line, true);
        result.kind = Kind::Paren;
    }
    else
    {
        FailNear(u8"unexpected symbol");
        return result;
    }
    for (;;)
    {
        switch (m_tok.kind)
        {
        case Tok::Dot:
            result.prefixKind = result.kind;
            result.suffixPos = Pos();
            PutToken(m_tok);
            Next();
            ExpectName(true);
            result.kind = Kind::Field;
            break;
        case Tok::LBracket: {
            const uint32_t line = m_tok.line;
            result.prefixKind = result.kind;
            result.suffixPos = Pos();
            PutToken(m_tok);
            Next();
            result.keyBegin = Pos();
            result.keyKind = Expression().kind;
            result.keyEnd = Pos();
            ExpectClose(Tok::RBracket, "]", "[", line, true);
            result.kind = Kind::Index;
            break;
        }
        case Tok::Colon:
            PutToken(m_tok);
            Next();
            ExpectName(true);
            CallArguments();
            result.kind = Kind::Call;
            break;
        case Tok::LParen:
        case Tok::String:
        case Tok::LongString:
        case Tok::LBrace:
            CallArguments();
            result.kind = Kind::Call;
            break;
        default:
            return result;
        }
        if (m_failed)
            return result;
    }
}

void Lowerer::CallArguments()
{
    switch (m_tok.kind)
    {
    case Tok::LParen: {
        const uint32_t line = m_tok.line;
        PutToken(m_tok);
        Next();
        if (m_tok.kind != Tok::RParen)
            ExpressionList();
        ExpectClose(Tok::RParen, ")", "(", line, true);
        break;
    }
    case Tok::LBrace:
        TableConstructor();
        break;
    case Tok::String:
    case Tok::LongString:
        PutToken(m_tok);
        Next();
        break;
    default:
        FailNear(u8"expected function arguments");
        break;
    }
}

void Lowerer::TableConstructor()
{
    if (!Enter())
        return;
    const uint32_t line = m_tok.line;
    PutToken(m_tok);
    Next();
    while (m_tok.kind != Tok::RBrace && !m_failed)
    {
        if (m_tok.kind == Tok::LBracket)
        {
            const uint32_t open = m_tok.line;
            PutToken(m_tok);
            Next();
            Expression();
            ExpectClose(Tok::RBracket, "]", "[", open, true);
            ExpectEmit(Tok::Assign, "=");
            Expression();
        }
        else if (m_tok.kind == Tok::Name && Peek().kind == Tok::Assign)
        {
            PutToken(m_tok);
            Next();
            PutToken(m_tok);
            Next();
            Expression();
        }
        else
            Expression();
        if (m_tok.kind != Tok::Comma && m_tok.kind != Tok::Semicolon)
            break;
        PutToken(m_tok);
        Next();
    }
    ExpectClose(Tok::RBrace, "}", "{", line, true);
    Leave();
}

void Lowerer::ExpressionList()
{
    Expression();
    while (m_tok.kind == Tok::Comma && !m_failed)
    {
        PutToken(m_tok);
        Next();
        Expression();
    }
}

// ---------------------------------------------------------------------------------------------
// Types

void Lowerer::SkipType()
{
    if (!Enter())
        return;
    if (m_tok.kind == Tok::Pipe || m_tok.kind == Tok::Ampersand)
        Next();
    SkipTypeAtom();
    for (;;)
    {
        if (m_tok.kind == Tok::Question)
            Next();
        else if (m_tok.kind == Tok::Pipe || m_tok.kind == Tok::Ampersand)
        {
            Next();
            SkipTypeAtom();
        }
        else
            break;
    }
    Leave();
}

void Lowerer::SkipTypeAtom()
{
    if (!Enter())
        return;
    switch (m_tok.kind)
    {
    case Tok::Nil:
    case Tok::True:
    case Tok::False:
    case Tok::String:
    case Tok::LongString:
        Next();
        break;
    case Tok::Name:
        if (NameIs(m_tok, "typeof") && Peek().kind == Tok::LParen)
        {
            Next();
            const uint32_t line = m_tok.line;
            Next();
            // Parsed for its extent only: nothing of it reaches the output.
            const OutputMark mark = Mark();
            Expression();
            Rewind(mark);
            ExpectClose(Tok::RParen, ")", "(", line, false);
            break;
        }
        Next();
        if (m_tok.kind == Tok::Dot)
        {
            Next();
            ExpectName(false);
        }
        if (m_tok.kind == Tok::Lt)
            SkipTypeArguments();
        if (m_tok.kind == Tok::Dots)
            Next();
        break;
    case Tok::LBrace:
        SkipTableType();
        break;
    case Tok::LParen:
    case Tok::Lt:
        SkipFunctionOrGroupType();
        break;
    case Tok::Dots:
        Next();
        SkipType();
        break;
    default:
        FailNear(u8"expected a type");
        break;
    }
    Leave();
}

void Lowerer::SkipTypeArguments()
{
    const uint32_t line = m_tok.line;
    Next();
    while (m_tok.kind != Tok::Gt && !m_failed)
    {
        SkipType();
        if (m_tok.kind != Tok::Comma)
            break;
        Next();
    }
    ExpectClose(Tok::Gt, ">", "<", line, false);
}

void Lowerer::SkipGenericParameters()
{
    const uint32_t line = m_tok.line;
    Next();
    while (m_tok.kind != Tok::Gt && !m_failed)
    {
        ExpectName(false);
        if (m_tok.kind == Tok::Dots)
            Next();
        if (m_tok.kind == Tok::Assign)
        {
            Next();
            SkipType();
        }
        if (m_tok.kind != Tok::Comma)
            break;
        Next();
    }
    ExpectClose(Tok::Gt, ">", "<", line, false);
}

void Lowerer::SkipFunctionOrGroupType()
{
    if (m_tok.kind == Tok::Lt)
        SkipGenericParameters();
    const uint32_t line = m_tok.line;
    Expect(Tok::LParen, "(");
    while (m_tok.kind != Tok::RParen && !m_failed)
    {
        if (m_tok.kind == Tok::Name && Peek().kind == Tok::Colon)
        {
            Next();
            Next();
        }
        SkipType();
        if (m_tok.kind != Tok::Comma)
            break;
        Next();
    }
    ExpectClose(Tok::RParen, ")", "(", line, false);
    if (m_tok.kind == Tok::Arrow)
    {
        Next();
        SkipType();
    }
}

void Lowerer::SkipTableType()
{
    const uint32_t line = m_tok.line;
    Next();
    while (m_tok.kind != Tok::RBrace && !m_failed)
    {
        if ((NameIs(m_tok, "read") || NameIs(m_tok, "write")) &&
            (Peek().kind == Tok::Name || Peek().kind == Tok::LBracket))
            Next();
        if (m_tok.kind == Tok::LBracket)
        {
            const uint32_t open = m_tok.line;
            Next();
            SkipType();
            ExpectClose(Tok::RBracket, "]", "[", open, false);
            Expect(Tok::Colon, ":");
            SkipType();
        }
        else if (m_tok.kind == Tok::Name && Peek().kind == Tok::Colon)
        {
            Next();
            Next();
            SkipType();
        }
        else
            SkipType();
        if (m_tok.kind != Tok::Comma && m_tok.kind != Tok::Semicolon)
            break;
        Next();
    }
    ExpectClose(Tok::RBrace, "}", "{", line, false);
}

// ---------------------------------------------------------------------------------------------
// The chunk

bool Lowerer::Run(uint32_t lineCount)
{
    Next();
    Block();
    if (m_tok.kind != Tok::Eof)
        FailNear(u8"expected the end of the script");
    if (m_failed)
        return false;
    PadTo(lineCount);
    return true;
}

void AppendText(core::String& out, const char* text, const char8_t* prefix, uint64_t prefixSize)
{
    // '@' in a helper's text stands for the helper prefix.
    for (const char* p = text; *p; ++p)
    {
        if (*p == '@')
            out.Append(prefix, prefixSize);
        else
            out.PushBack(char8_t(*p));
    }
}

// Helpers capture the standard functions they call when the chunk starts, so a script that
// replaces a global later does not change them; errors name the caller's line (level 2).
constexpr const char* kFloorDivisionHelper =
    "local @idiv do local type, getmetatable, rawget, tonumber, error, floor = type, getmetatable, rawget, "
    "tonumber, error, math.floor @idiv = function(a, b) if type(a) == \"number\" and type(b) == \"number\" then "
    "return floor(a / b) end local m = getmetatable(a) local h = type(m) == \"table\" and rawget(m, \"__idiv\") "
    "if not h then m = getmetatable(b) h = type(m) == \"table\" and rawget(m, \"__idiv\") end if h then return "
    "(h(a, b)) end local x, y = tonumber(a), tonumber(b) if x and y then return floor(x / y) end "
    "error(\"attempt to perform arithmetic on a \" .. type(x and b or a) .. \" value\", 2) end end ";

constexpr const char* kIterHelper =
    "local @iter do local type, getmetatable, rawget, error, next = type, getmetatable, rawget, error, next "
    "@iter = function(f, s, c) local t = type(f) if t == \"function\" then return f, s, c end local m = "
    "getmetatable(f) local h = type(m) == \"table\" and rawget(m, \"__iter\") if h then return h(f) end if t == "
    "\"table\" then return next, f, nil end error(\"attempt to iterate over a \" .. t .. \" value\", 2) end end ";

constexpr const char* kToStringHelper = "local @str = tostring ";

void Lowerer::Assemble(core::String& out) const
{
    core::Array<Insertion> sorted;
    sorted.Reserve(m_insertions.Size());
    for (uint64_t i = m_insertions.Size(); i > 0; --i)
        sorted.PushBack(m_insertions[i - 1]);
    // Later insertions at one position wrap the earlier ones, so they come first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Insertion& a, const Insertion& b) { return a.pos < b.pos; });

    core::String prelude;
    if (m_useFloorDivision)
        AppendText(prelude, kFloorDivisionHelper, m_prefix, m_prefixSize);
    if (m_useIter)
        AppendText(prelude, kIterHelper, m_prefix, m_prefixSize);
    if (m_useToString)
        AppendText(prelude, kToStringHelper, m_prefix, m_prefixSize);
    if (!prelude.IsEmpty())
        prelude.PushBack(u8';');

    core::Array<char8_t> pieces;
    out.Reserve(prelude.Size() + m_out.Size() + sorted.Size() * (m_prefixSize + 8) + 1);
    out.Append(prelude);
    uint64_t from = 0;
    for (const Insertion& insertion : sorted)
    {
        out.Append(m_out.Data() + from, insertion.pos - from);
        from = insertion.pos;
        pieces.Clear();
        AppendPiece(pieces, insertion, m_prefix, m_prefixSize);
        out.Append(pieces.Data(), pieces.Size());
    }
    out.Append(m_out.Data() + from, m_out.Size() - from);
}

// The smallest n for which the source never spells "__lw<n>_": helper names built on it cannot
// meet a name of the script.
void ChoosePrefix(core::StringView source, Lowerer& lowerer)
{
    static constexpr char8_t kStem[] = u8"__lw";
    const uint64_t stem = 4;
    core::Array<uint64_t> taken;
    const char8_t* text = source.Data();
    const uint64_t size = source.Size();
    for (uint64_t i = 0; i + stem <= size; ++i)
    {
        const void* found = std::memchr(text + i, '_', size - i);
        if (!found)
            break;
        i = uint64_t(static_cast<const char8_t*>(found) - text);
        if (i + stem > size || std::memcmp(text + i, kStem, stem) != 0)
            continue;
        uint64_t value = 0;
        uint64_t k = i + stem;
        uint64_t digits = 0;
        while (k < size && text[k] >= '0' && text[k] <= '9' && digits < 12)
            value = value * 10 + uint64_t(text[k++] - '0'), ++digits;
        if (digits > 0 && digits < 12 && k < size && text[k] == '_')
            taken.PushBack(value);
    }
    std::sort(taken.begin(), taken.end());
    uint64_t n = 0;
    for (const uint64_t value : taken)
    {
        if (value == n)
            ++n;
        else if (value > n)
            break;
    }
    const int length = std::snprintf(reinterpret_cast<char*>(lowerer.m_prefix), sizeof(lowerer.m_prefix), "__lw%llu_",
                                      static_cast<unsigned long long>(n));
    lowerer.m_prefixSize = uint64_t(length);
}

} // namespace

LuauLoweringResult LowerLuauSource(core::StringView source, core::StringView chunkName)
{
    LuauLoweringResult result;
    uint64_t lineFeeds = 0;
    for (const char8_t* p = source.Data(); p && p < source.Data() + source.Size();)
    {
        const void* found = std::memchr(p, '\n', uint64_t(source.Data() + source.Size() - p));
        if (!found)
            break;
        ++lineFeeds;
        p = static_cast<const char8_t*>(found) + 1;
    }
    auto fail = [&](uint32_t line, core::StringView text) {
        char number[16];
        const int length = std::snprintf(number, sizeof(number), ":%u: ", line);
        result.status = core::ErrorCode::InvalidArgument;
        result.line = line;
        result.message = core::String(chunkName);
        result.message.Append(reinterpret_cast<const char8_t*>(number), uint64_t(length));
        result.message.Append(text);
        return result;
    };
    if (source.Size() >= (uint64_t(1) << 31))
        return fail(1, u8"the script is too large");

    Lowerer lowerer(source);
    ChoosePrefix(source, lowerer);
    if (!lowerer.Run(uint32_t(lineFeeds + 1)))
        return fail(lowerer.ErrorLine(), lowerer.ErrorText());
    lowerer.Assemble(result.text);
    return result;
}

} // namespace foundation::script
