// Expressions and types of the Luau lowering. Types are parsed only to find where they end;
// nothing of them is written.
#include "Foundation/ScriptLuau/LuauLowerer.h"

#include "Foundation/ScriptLuau/LuauLowering.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace foundation::script::lowering {

// ---------------------------------------------------------------------------------------------
// Expressions

namespace {

// Parses Luau expressions by recursive descent and writes their tokens as they are read. When a
// construct needs text in front of something already written, its output position was kept
// beforehand, so Insert can record the opening there while the closing is put at the end.
// SubExpression climbs over the binary operators and goes down through SimpleExpression to
// SuffixedExpression; the ExprInfo handed back says whether a value is surely truthy or surely
// text, which picks the lowered form. The Skip methods walk type syntax with the same single token
// of lookahead. A failure turns the current token into Eof, so the loops run out and later writes
// through Put do nothing.
struct Priority
{
    int left;
    int right;
};

// SubExpression takes an operator only if its left priority exceeds the limit, and passes the
// right one as the limit of the right operand. Equal numbers group to the left: in `a - b - c` the
// operand b stops at the second minus, since 6 > 6 fails. A smaller right number groups to the
// right: in `a .. b .. c` the operand b goes on, since 5 > 4. On false, priority is left unset and
// must not be read.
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

// Lies between the multiplicative 7 and the power 10: `-x^2` negates the power, since 10 > 8,
// while `-x*y` multiplies the negated x, since 7 > 8 fails.
constexpr int kUnaryPriority = 8;

} // namespace

// Writes one operand, then folds in each following operator that binds tighter than limit. All
// folds share the one start position, so a wrapper inserted there encloses everything folded so
// far.
ExprInfo Lowerer::SubExpression(int limit)
{
    if (!Enter())
        return {};
    // The line feeds must be written before the position is taken; otherwise an opening inserted
    // at start would stand on an earlier line than its operand.
    PadTo(m_tok.line);
    const uint64_t start = Pos();
    ExprInfo info;
    if (m_tok.kind == Tok::Hash)
    {
        // The VM's length operator ignores __len on tables; the helper honours it.
        m_useLength = true;
        // `#t` becomes a call of the helper with t as its argument; the operator itself is not
        // written.
        PutHelper("len");
        Put("(");
        Next();
        SubExpression(kUnaryPriority);
        Put(")");
    }
    else if (m_tok.kind == Tok::Not || m_tok.kind == Tok::Minus)
    {
        PassToken();
        SubExpression(kUnaryPriority);
    }
    else
        info = SimpleExpression();
    Priority priority;
    while (BinaryPriority(m_tok.kind, priority) && priority.left > limit && !m_failed)
    {
        if (m_tok.kind == Tok::Concat)
        {
            // The VM writes numbers joined by `..` with 14 digits; the helper writes them as
            // tostring does and hands every other value on, so strings and __concat are untouched.
            // Beside a string literal it also refuses a value that never joins, with Luau's text
            // naming both types (the VM's names only one).
            const bool leftLiteral = info.kind == Kind::Literal && info.text;
            const bool leftText = info.text;
            // The left operand is closed now, but its opening waits until the right side is known,
            // because that decides between two helpers. With the prefix left out, `a .. b` gives
            // `cat(a)..cat(b)`, `a .. "x"` gives `catl(a).."x"` and `"x" .. a` gives
            // `"x"..catr(a)`.
            if (!leftText)
                Put(")");
            PassToken();
            const uint64_t right = Pos();
            const ExprInfo rightInfo = SubExpression(priority.right);
            const bool rightLiteral = rightInfo.kind == Kind::Literal && rightInfo.text;
            if (!leftText)
            {
                m_useConcatText = true;
                Insert(start, rightLiteral ? Piece::ConcatBeforeText : Piece::ConcatText);
            }
            // In `a .. b .. c` the right side is itself a join and comes back as text, its
            // operands already wrapped, so it is not wrapped a second time.
            if (!rightInfo.text)
                WrapConcatOperand(right, leftLiteral ? Piece::ConcatAfterText : Piece::ConcatText);
            // A __concat handler may return any value, so the join does not count as truthy.
            info.kind = Kind::Other;
            info.text = true;
            continue;
        }
        // The left operand's text mark no longer holds for the result: in `"1" + 2 .. s` the sum
        // is a number and has to be wrapped before it is joined.
        info.text = false;
        const Tok op = m_tok.kind;
        const uint32_t opLine = m_tok.line;
        if (m_tok.kind == Tok::DoubleSlash)
        {
            m_useFloorDivision = true;
            // The piece opens two parentheses, closed together after the right operand: `a // b`
            // gives `(idiv(a,b))` with the prefix left out. In `a // b // c` the second opening
            // lands on the same position and goes outside the first.
            Insert(start, Piece::FloorDivision);
            PadTo(m_tok.line);
            Put(",");
            Next();
            SubExpression(priority.right);
            Put("))");
        }
        else
        {
            PassToken();
            SubExpression(priority.right);
        }
        // Noted only after the right operand is written, when m_line tells how far the comparison
        // reaches.
        if (op == Tok::Lt || op == Tok::Gt)
            NoteComparison(opLine, m_line, 1);
        else if (op == Tok::Le || op == Tok::Ge)
            NoteComparison(opLine, m_line, 2);
        info.kind = Kind::Other;
    }
    Leave();
    return info;
}

// Marks each line from the operator to the end of the right operand, 1 for a strict comparison and
// 2 for the others. The bits are or-ed, so a line with both `<` and `<=` holds 3 and no single
// operator can be read from it. The array is indexed by source line and grows with zeros.
void Lowerer::NoteComparison(uint32_t from, uint32_t to, uint8_t kind)
{
    // The VM names the line it compared on, which may be any the expression spans.
    if (to < from)
        to = from;
    if (m_comparisons.Size() <= to)
        m_comparisons.Resize(uint64_t(to) + 1, uint8_t(0));
    for (uint32_t line = from; line <= to; ++line)
        m_comparisons[line] |= kind;
}

// The operand must be the last thing written, since the closing parenthesis goes at the current
// end of the output.
void Lowerer::WrapConcatOperand(uint64_t start, Piece piece)
{
    m_useConcatText = true;
    Insert(start, piece);
    Put(")");
}

// Reads one operand without binary operators and reports what is certain about its value, for the
// choices in IfExpression and SubExpression.
ExprInfo Lowerer::SimpleExpression()
{
    ExprInfo info;
    switch (m_tok.kind)
    {
    case Tok::Number:
    case Tok::String:
    case Tok::LongString:
        info.kind = Kind::Literal;
        info.text = m_tok.kind != Tok::Number;
        PassToken();
        break;
    case Tok::True:
        info.kind = Kind::True;
        PassToken();
        break;
    // None of these is marked truthy: nil and false are not, and `...` may yield either.
    case Tok::Nil:
    case Tok::False:
    case Tok::Dots:
        PassToken();
        break;
    case Tok::LBrace:
        TableConstructor();
        info.kind = Kind::Truthy;
        break;
    case Tok::Function: {
        const uint32_t line = m_tok.line;
        PassToken();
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
        info.text = true;
        break;
    case Tok::InterpBegin:
        InterpolatedString();
        info.kind = Kind::Truthy;
        info.text = true;
        break;
    default: {
        const Suffixed suffixed = SuffixedExpression();
        info.kind = suffixed.kind == Kind::Field || suffixed.kind == Kind::Index ? Kind::Other : suffixed.kind;
        break;
    }
    }
    // Casts may follow one another, as in `x :: any :: T`. They are dropped from the output and
    // leave info as it is, so a cast string literal still counts as text.
    while (m_tok.kind == Tok::DoubleColon)
    {
        Next();
        SkipType();
    }
    return info;
}

// Which form is needed is known only once every branch but the last has been read, so the values
// are written bare and their output ranges kept in m_branches for wrapping afterwards. That array
// serves as a stack shared with nested if expressions; base marks where this one's entries begin.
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
        // `then` is checked but not written; the `and` below takes its place.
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
    // The last value's truthiness does not matter: `(c) and 1 or (x)` yields x when c fails,
    // whatever x is. A false value in an earlier branch would instead fall through to the next
    // one.
    Branch last{Pos(), 0, false};
    Expression();
    last.end = Pos();
    m_branches.PushBack(last);
    for (uint64_t i = base; i < m_branches.Size(); ++i)
    {
        const bool isLast = i + 1 == m_branches.Size();
        // A truthy branch is a literal, `true`, a table, a function or an interpolated string,
        // with no binary operator at its top, so it can follow `and` without parentheses.
        if (allTruthy && !isLast)
            continue;
        Insert(m_branches[i].begin, allTruthy ? Piece::ParenOpen : Piece::BraceOpen);
        Insert(m_branches[i].end, allTruthy ? Piece::ParenClose : Piece::BraceClose);
    }
    // Drops this expression's entries, so that an enclosing if expression finds only its own
    // branches above its base and does not wrap these again.
    m_branches.Resize(base);
    Put(")");
    // Unpacks the chosen table: `if c then nil else 2` gives `((c) and {nil} or {2})[1]`. The
    // index also cuts a call with several results down to the first.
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
        // A segment token includes one delimiter byte at each end, so a length of 2 means no text.
        // An interpolated string holding only `{x}` thus lowers to the helper call alone.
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
        // Catches empty braces, where the next segment follows at once, before Expression would
        // report a less helpful error.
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
    // The parentheses keep the joined pieces one operand; without them a unary minus in front
    // would bind to the first piece only.
    Put(")");
    Leave();
}

// Reads a name or a parenthesised expression and then its suffixes. The result describes the last
// suffix: for `a.b[c]` the kind is Index, prefixKind is Field, suffixPos lies before the bracket
// and the key range covers c. nameBegin and nameEnd keep the leading name even after suffixes, so
// kind must be checked before the whole is taken for a plain name.
Suffixed Lowerer::SuffixedExpression()
{
    Suffixed result;
    if (m_tok.kind == Tok::Name)
    {
        result.kind = Kind::Name;
        result.nameBegin = m_tok.begin;
        result.nameEnd = m_tok.end;
        // Only a leading name is compared: the x of `t.x` is read by ExpectName and is no local. A
        // null list turns the check off.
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
        PassToken();
    }
    else if (m_tok.kind == Tok::LParen)
    {
        const uint32_t line = m_tok.line;
        PassToken();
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
            PassToken();
            ExpectName(true);
            result.kind = Kind::Field;
            break;
        case Tok::LBracket: {
            const uint32_t line = m_tok.line;
            result.prefixKind = result.kind;
            result.suffixPos = Pos();
            PassToken();
            result.keyBegin = Pos();
            result.keyKind = Expression().kind;
            result.keyEnd = Pos();
            ExpectClose(Tok::RBracket, "]", "[", line, true);
            result.kind = Kind::Index;
            break;
        }
        case Tok::Colon:
            PassToken();
            ExpectName(true);
            SkipTypeInstantiation();
            CallArguments();
            result.kind = Kind::Call;
            break;
        // A single `<` ends the suffixes here, and SubExpression then reads it as a comparison.
        case Tok::Lt:
            // f<<T>>(...): explicit type arguments, which only a call may follow.
            if (Peek().kind != Tok::Lt)
                return result;
            SkipTypeInstantiation();
            if (m_tok.kind != Tok::LParen && m_tok.kind != Tok::String && m_tok.kind != Tok::LongString &&
                m_tok.kind != Tok::LBrace)
            {
                FailNear(u8"expected function arguments");
                return result;
            }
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

// Does nothing unless two `<` stand next. The closing `>>` is read as two tokens, so in
// `f<<List<T>>>()` the inner type takes the first `>` and the other two close the instantiation.
void Lowerer::SkipTypeInstantiation()
{
    if (m_tok.kind != Tok::Lt || Peek().kind != Tok::Lt)
        return;
    Next();
    Next();
    for (;;)
    {
        SkipType();
        if (m_failed || m_tok.kind != Tok::Comma)
            break;
        Next();
    }
    if (m_tok.kind != Tok::Gt || Peek().kind != Tok::Gt)
    {
        FailNear(u8"expected '>>' to close the type arguments");
        return;
    }
    Next();
    Next();
}

void Lowerer::CallArguments()
{
    switch (m_tok.kind)
    {
    case Tok::LParen: {
        const uint32_t line = m_tok.line;
        PassToken();
        // Expression would refuse the `)` of an empty argument list as an unexpected symbol.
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
        PassToken();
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
    PassToken();
    while (m_tok.kind != Tok::RBrace && !m_failed)
    {
        if (m_tok.kind == Tok::LBracket)
        {
            const uint32_t open = m_tok.line;
            PassToken();
            Expression();
            ExpectClose(Tok::RBracket, "]", "[", open, true);
            ExpectEmit(Tok::Assign, "=");
            Expression();
        }
        else if (m_tok.kind == Tok::Name && Peek().kind == Tok::Assign)
        {
            PassToken();
            PassToken();
            Expression();
        }
        else
            Expression();
        // A separator may be the last thing in the table: after `{1, 2,` the loop condition sees
        // the brace and stops.
        if (m_tok.kind != Tok::Comma && m_tok.kind != Tok::Semicolon)
            break;
        PassToken();
    }
    ExpectClose(Tok::RBrace, "}", "{", line, true);
    Leave();
}

// Needs at least one expression, and one after each comma, so a trailing comma is an error here,
// unlike in a table.
void Lowerer::ExpressionList()
{
    Expression();
    while (m_tok.kind == Tok::Comma && !m_failed)
    {
        PassToken();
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
    // Unions, intersections and `?` are read in one flat run, as in `A? | B & C`. How they group
    // does not matter when only the end is sought.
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

// Skips one type without the `?`, `|` or `&` after it, which SkipType handles.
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
        // Without a parenthesis after it, `typeof` is an ordinary type name.
        if (NameIs(m_tok, "typeof") && Peek().kind == Tok::LParen)
        {
            Next();
            const uint32_t line = m_tok.line;
            Next();
            // Parsed for its extent only: nothing of it reaches the output.
            const OutputMark mark = Mark();
            Expression();
            // Text, insertions and output line go back together: an insertion left behind would
            // point into text written later, and a line left too high would keep PadTo from
            // writing the line feeds again.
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
        // A name followed by dots is a generic pack, `T...`; dots in front, `...T`, are the
        // variadic case below.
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

// Takes a single `>` as its end, so in `Map<string, List<T>>` the inner list uses the first and
// the outer list the second.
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

// Reads a declared list such as `<T, U..., V = string>`: names with an optional pack mark and an
// optional default type, where SkipTypeArguments takes whole types.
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

// A group `(A)` and a parameter list `(A, B)` are read alike, and only an arrow after the
// parenthesis makes it a function. The result type goes through SkipType again, so `(A) -> (B) ->
// C` nests to the right.
void Lowerer::SkipFunctionOrGroupType()
{
    if (m_tok.kind == Tok::Lt)
        SkipGenericParameters();
    const uint32_t line = m_tok.line;
    Expect(Tok::LParen, "(");
    while (m_tok.kind != Tok::RParen && !m_failed)
    {
        // Skips a parameter's name and colon, as in `(x: number) -> ()`; a name without a colon is
        // itself the type.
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
        // `read` and `write` are modifiers only before a name or a bracket; in `{read: number}`
        // the colon shows that read is the field's own name.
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

} // namespace foundation::script::lowering
