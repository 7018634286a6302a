// The state of one Luau lowering: the token stream, the output being written with its line and
// its pending insertions, the loops that `continue` may target, and the parser functions over them.
// Internal to the module; one instance lowers one source, on one thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/ScriptLuau/LuauLexer.h"

#include <cstdint>
#include <cstring>

namespace foundation::script::lowering {

inline bool IsIdentChar(char8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The script budget's names: the step function and the count shared by the chunk's functions
// (upvalues), and each function's own count (a local). No script may spell a name that begins with
// the stem, so none can read, shadow or assign them.
inline constexpr const char* kReservedStem = kLuauReservedStem;
inline constexpr uint64_t kReservedStemSize = sizeof(kLuauReservedStem) - 1;
// A function entry counts one on the shared count, so calls that never loop still run it out; the
// function's loops then count on its own local, which costs the interpreter two instructions a
// pass. The step is called when a count reaches zero. A count left in a local when the function
// returns goes uncharged: at most an interval per call, and every call is charged. Once the entry
// is spent the VM's hook raises at every instruction, so a count past zero never matters. Both
// end in `end`, so a body that opens with '(' cannot read as a call of what comes before.
inline constexpr const char* kBudgetEntry =
    "local __budgetc=__budgetn-1 __budgetn=__budgetc if __budgetc==0 then __budgetc=__budget() __budgetn=__budgetc end";
inline constexpr const char* kBudgetLoop = "__budgetc=__budgetc-1 if __budgetc==0 then __budgetc=__budget() end";
// Lowered text is a chunk that takes the step, its interval, the state's support table and the
// chunk's name, and returns the script's function. The support table holds the library's own
// functions the helpers call (`tostring`: a script may replace the global before it loads text)
// and, in [1] and [2], the line and chunk of the last call made in tail position.
inline constexpr const char* kChunkOpening = "local __budget,__budgetn,__budgett,__budgets=... return function(...) ";
// Before a call in tail position: the call replaces the caller's frame, so a library function
// failing there finds the line it was called from here instead.
inline constexpr const char* kTailMarkOpening = "__budgett[1]=";
inline constexpr const char* kTailMarkClosing = " __budgett[2]=__budgets ";
inline constexpr const char* kChunkClosing = " end";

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
    bool text = false; // a string literal, an interpolated string or a concatenation: text as it is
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
    TailMark,   // records the line of a call in tail position (Insertion::line)
    ConcatText, // the helper that writes a number joined by `..` as Luau writes it
    ConcatBeforeText, // ConcatText for the left operand of a string literal (it names the types)
    ConcatAfterText,  // ConcatText for the right operand of a string literal
};

struct Insertion
{
    uint64_t pos;
    Piece piece;
    bool space;
    uint32_t line = 0;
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
    void RefuseReserved(const Token& token);

    // Output
    void PadTo(uint32_t line);
    void Put(const char8_t* text, uint64_t size, bool isNumber = false);
    void Put(const char* text) { Put(reinterpret_cast<const char8_t*>(text), std::strlen(text)); }
    void PutHelper(const char* suffix);
    void PutBudgetStep(const char* step);
    void PutRaw(const char8_t* text, uint64_t size, bool keepNewlines);
    void PutToken(const Token& token);
    // Writes the current token out as it stands and moves past it.
    void PassToken()
    {
        PutToken(m_tok);
        Next();
    }
    void PutNumber(const Token& token);
    void PutQuoted(const Token& token);
    void PutLong(const Token& token);
    void PutInterpolationSegment(const Token& token);
    void PutLabel(uint32_t label);
    uint64_t Pos() const { return m_out.Size(); }
    OutputMark Mark() const { return {m_out.Size(), m_insertions.Size(), m_line}; }
    void Rewind(const OutputMark& mark);
    void Insert(uint64_t pos, Piece piece, uint32_t line = 0);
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
    // Wraps the output from `start` to here in the concatenation helper.
    void WrapConcatOperand(uint64_t start, Piece piece = Piece::ConcatText);
    ExprInfo IfExpression();
    void InterpolatedString();
    Suffixed SuffixedExpression();
    void CallArguments();
    void SkipTypeInstantiation(); // <<T, U>> after a function or method name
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
    bool m_useConcatText = false;
    bool m_useLength = false;
    bool m_useForStep = false;
    // Per source line, the order comparisons on it: bit 1 for `<` and `>`, bit 2 for `<=` and `>=`.
    core::Array<uint8_t> m_comparisons;

    void NoteComparison(uint32_t from, uint32_t to, uint8_t kind);
};

// Appends the text of one insertion; helper names start with `prefix`.
void AppendPiece(core::Array<char8_t>& out, const Insertion& insertion, const char8_t* prefix, uint64_t prefixSize);

} // namespace foundation::script::lowering
