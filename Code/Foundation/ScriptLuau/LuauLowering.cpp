// A recursive-descent parser of the Luau grammar that writes Lua 5.1 text as it goes. Tokens are
// written in source order onto their own lines; the few rewrites that must wrap text already
// written (floor division, if-expression branches) are recorded as insertions and applied once at
// the end, so no rewrite ever moves the text behind it and the pass stays linear.
#include "Foundation/ScriptLuau/LuauLowering.h"

#include "Foundation/ScriptLuau/LuauLowerer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace foundation::script::lowering {

// ---------------------------------------------------------------------------------------------
// Statements

namespace {

bool BlockEnds(Tok kind)
{
    return kind == Tok::Eof || kind == Tok::End || kind == Tok::Else || kind == Tok::Elseif || kind == Tok::Until;
}

// Whether a number literal may be zero (an exponent or a hex digit past the zeros counts as may).
bool IsZeroLiteral(core::StringView text)
{
    for (uint64_t i = 0; i < text.Size(); ++i)
    {
        const char8_t c = text[i];
        if (c == u8'e' || c == u8'E' || c == u8'p' || c == u8'P')
            break;
        if (c != u8'0' && c != u8'.' && c != u8'x' && c != u8'X' && c != u8'b' && c != u8'B' && c != u8'_')
            return false;
    }
    return true;
}

} // namespace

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
        PassToken();
        break;
    case Tok::If:
        IfStatement();
        break;
    case Tok::While:
        WhileStatement();
        break;
    case Tok::Do: {
        const uint32_t line = m_tok.line;
        PassToken();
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
        if (NameIs(m_tok, "const") && Peek().kind == Tok::Name)
        {
            LocalStatement();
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
    do
    {
        PassToken(); // `if`, then each `elseif`
        Expression();
        ExpectEmit(Tok::Then, "then");
        Block();
    } while (m_tok.kind == Tok::Elseif);
    if (m_tok.kind == Tok::Else)
    {
        PassToken();
        Block();
    }
    ExpectClose(Tok::End, "end", "if", line, true);
}

void Lowerer::LoopBody(LoopScope& scope, const char* opener, uint32_t openLine)
{
    scope.outer = m_loop;
    scope.label = ++m_labels;
    m_loop = &scope;
    PutBudgetStep(kBudgetLoop);
    Block();
    m_loop = scope.outer;
    if (m_tok.kind == Tok::End)
        CloseLoopBody(scope);
    ExpectClose(Tok::End, "end", opener, openLine, true);
}

void Lowerer::WhileStatement()
{
    const uint32_t line = m_tok.line;
    PassToken();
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
    PassToken();
    ExpectName(true);
    SkipAnnotation();
    if (m_tok.kind == Tok::Assign)
    {
        PassToken();
        Expression();
        ExpectEmit(Tok::Comma, ",");
        Expression();
        if (m_tok.kind == Tok::Comma)
        {
            PassToken();
            // A step of zero is an error, checked once as the loop starts; a literal step is not zero
            // unless it is spelled so.
            const Token& step = m_tok;
            const bool literal = step.kind == Tok::Number && !IsZeroLiteral(TokenView(step));
            if (literal)
                Expression();
            else
            {
                m_useForStep = true;
                PutHelper("step");
                Put("(");
                Expression();
                Put(")");
            }
        }
    }
    else
    {
        while (m_tok.kind == Tok::Comma)
        {
            PassToken();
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
    PassToken();
    LoopScope scope;
    scope.isRepeat = true;
    scope.outer = m_loop;
    scope.label = ++m_labels;
    m_loop = &scope;
    PutBudgetStep(kBudgetLoop);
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
    PassToken();
    ExpectName(true);
    while (m_tok.kind == Tok::Dot)
    {
        PassToken();
        ExpectName(true);
    }
    if (m_tok.kind == Tok::Colon)
    {
        PassToken();
        ExpectName(true);
    }
    FunctionBody(line);
}

void Lowerer::LocalStatement()
{
    // `const` declares locals the VM knows only as `local`.
    if (m_tok.kind == Tok::Name)
    {
        PadTo(m_tok.line);
        Put("local");
    }
    else
        PutToken(m_tok);
    Next();
    if (m_tok.kind == Tok::Function)
    {
        const uint32_t line = m_tok.line;
        PassToken();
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
        PassToken();
    }
    if (m_tok.kind == Tok::Assign)
    {
        PassToken();
        ExpressionList();
    }
}

void Lowerer::ReturnStatement()
{
    // A lone returned call stays a tail call (recursion in tail position runs in constant stack);
    // the line it stands on is recorded first, for a library function that fails there.
    PadTo(m_tok.line);
    const uint64_t before = Pos();
    PassToken();
    if (!BlockEnds(m_tok.kind) && m_tok.kind != Tok::Semicolon)
    {
        const uint32_t line = m_tok.line;
        const ExprInfo first = Expression();
        if (m_tok.kind == Tok::Comma)
        {
            PassToken();
            ExpressionList();
        }
        else if (first.kind == Kind::Call)
        {
            Insert(before, Piece::TailMark, line);
        }
    }
    if (m_tok.kind == Tok::Semicolon)
    {
        PassToken();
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
            PassToken();
            SkipAnnotation();
            break;
        }
        ExpectName(true);
        SkipAnnotation();
        if (m_tok.kind != Tok::Comma)
            break;
        PassToken();
    }
    ExpectClose(Tok::RParen, ")", "(", open, true);
    SkipAnnotation();
    LoopScope* const outerLoop = m_loop;
    m_loop = nullptr;
    PutBudgetStep(kBudgetEntry);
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
            PassToken();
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
        else if (op == Tok::ConcatAssign)
        {
            m_useConcatText = true;
            PutHelper("cat");
            Put("(");
            PutRaw(read, readSize, false);
            Put(")..");
            PutHelper("cat");
            Put("((");
            Expression();
            Put("))");
            return;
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

namespace {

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
// Vectors divide through their own metatable, which scripts cannot read, and floor by component.
constexpr const char* kFloorDivisionHelper =
    "local @idiv do local type, typeof, getmetatable, rawget, tonumber, error, floor, vcreate = type, typeof or type, "
    "getmetatable, rawget, tonumber, error, math.floor, vector and vector.create @idiv = function(a, b) if type(a) == \"number\" and "
    "type(b) == \"number\" then return floor(a / b) end local va, vb = type(a) == \"vector\", type(b) == \"vector\" "
    "if vcreate and (va or vb) and (va or tonumber(a)) and (vb or tonumber(b)) then local q = a / b return vcreate(floor(q.x), floor(q.y), floor(q.z)) end local m = getmetatable(a) local h = type(m) == \"table\" and rawget(m, \"__idiv\") "
    "if not h then m = getmetatable(b) h = type(m) == \"table\" and rawget(m, \"__idiv\") end if h then return "
    "(h(a, b)) end local x, y = tonumber(a), tonumber(b) if x and y then return floor(x / y) end "
    "local ta, tb = typeof(a), typeof(b) error(\"attempt to perform arithmetic (idiv) on \" .. ta .. (ta == tb and "
    "\"\" or \" and \" .. tb), 2) end end ";

// An object with __iter iterates as it says; one with only __call is called as an iterator function.
constexpr const char* kIterHelper =
    "local @iter do local type, getmetatable, rawget, error, pairs = type, getmetatable, rawget, error, pairs "
    "@iter = function(f, s, c) local t = type(f) if t == \"function\" then return f, s, c end local m = "
    "getmetatable(f) local h = type(m) == \"table\" and rawget(m, \"__iter\") if h then return h(f) end "
    "if h == nil and rawget(m, \"__call\") ~= nil then return f, s, c end if t == \"table\" then return "
    "pairs(f) end error(\"attempt to iterate over a \" .. t .. \" value\", 2) end end ";

constexpr const char* kToStringHelper = "local @str = __budgett.tostring ";

constexpr const char* kConcatTextHelper =
    "local @cat, @catl, @catr do local type, tostring, error, getmetatable = type, __budgett.tostring, error, "
    "getmetatable @cat = function(x) if type(x) == \"number\" then return tostring(x) end return x end "
    "local function never(t, x) return t == \"nil\" or t == \"boolean\" or t == \"function\" or t == \"thread\" or "
    "(t == \"table\" and getmetatable(x) == nil) end "
    "@catl = function(x) local t = type(x) if t == \"number\" then return tostring(x) end if t ~= \"string\" and "
    "never(t, x) then error(\"attempt to concatenate \" .. t .. \" with string\", 2) end return x end "
    "@catr = function(x) local t = type(x) if t == \"number\" then return tostring(x) end if t ~= \"string\" and "
    "never(t, x) then error(\"attempt to concatenate string with \" .. t, 2) end return x end end ";

// The length operator with __len honoured for tables (the VM's ignores it), from the library; the
// plain operator where the library is absent (a state without the Luau additions).
constexpr const char* kLengthHelper =
    "local @len = rawlen and rawlen(rawlen) or function(x) return #x end ";

constexpr const char* kForStepHelper =
    "local @step do local error = error @step = function(s) if s == 0 then error(\"'for' step is zero\", 2) end "
    "return s end end ";

} // namespace

void Lowerer::Assemble(core::String& out) const
{
    core::Array<Insertion> sorted;
    sorted.Reserve(m_insertions.Size());
    for (uint64_t i = m_insertions.Size(); i > 0; --i)
        sorted.PushBack(m_insertions[i - 1]);
    // Later insertions at one position wrap the earlier ones, so they come first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Insertion& a, const Insertion& b) { return a.pos < b.pos; });

    core::String prelude;
    prelude.Append(reinterpret_cast<const char8_t*>(kChunkOpening));
    prelude.Append(reinterpret_cast<const char8_t*>(kBudgetEntry));
    prelude.PushBack(u8' ');
    if (m_useFloorDivision)
        AppendText(prelude, kFloorDivisionHelper, m_prefix, m_prefixSize);
    if (m_useIter)
        AppendText(prelude, kIterHelper, m_prefix, m_prefixSize);
    if (m_useToString)
        AppendText(prelude, kToStringHelper, m_prefix, m_prefixSize);
    if (m_useConcatText)
        AppendText(prelude, kConcatTextHelper, m_prefix, m_prefixSize);
    if (m_useLength)
        AppendText(prelude, kLengthHelper, m_prefix, m_prefixSize);
    if (m_useForStep)
        AppendText(prelude, kForStepHelper, m_prefix, m_prefixSize);
    prelude.PushBack(u8';');

    core::Array<char8_t> pieces;
    out.Reserve(prelude.Size() + m_out.Size() + sorted.Size() * (m_prefixSize + 8) + 8);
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
    out.Append(reinterpret_cast<const char8_t*>(kChunkClosing));
    // Always there, so the last marker in the text is this one, whatever a string literal holds.
    out.Append(reinterpret_cast<const char8_t*>(kComparisonLinesMarker));
    for (uint64_t line = 0; line < m_comparisons.Size(); ++line)
    {
        const uint8_t kind = m_comparisons[line];
        if (kind != 1 && kind != 2)
            continue;
        char entry[16];
        const int length = std::snprintf(entry, sizeof(entry), "%llu%c", static_cast<unsigned long long>(line),
                                         kind == 1 ? '<' : '=');
        out.Append(reinterpret_cast<const char8_t*>(entry), uint64_t(length));
    }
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

} // namespace foundation::script::lowering

namespace foundation::script {

using lowering::ChoosePrefix;
using lowering::Lowerer;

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
