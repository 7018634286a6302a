// Hostile sources and scripts against the budgets every entry runs under: nesting too deep for the
// library's parser, library work that grows with its input, the wall clock, and text past the
// memory budget.
#include "AngelScriptTestSupport.h"

#include "Foundation/ScriptAngelScript/AngelScriptContext.h"

#include <string>

using namespace foundation;
using namespace foundation::script;

namespace {

using angel_test::ViewOf;

// The count is unsigned and a count of 0 gives an empty text. A caller that subtracts must not go
// below zero, or the loop runs for about four billion rounds.
std::string Repeat(const std::string& piece, uint32_t count)
{
    std::string text;
    for (uint32_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Each test gets a new manager, so limits set by one test do not reach the next. Tests set them on
// the manager, and the context made in SetUp runs under them.
class AngelBudgets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = MakeAngelScriptManager(core::DefaultAllocator(), kAngelScriptLibraryVersion);
        ASSERT_TRUE(manager);
        core::RefPtr<IScriptContext> made = manager->CreateContext();
        ASSERT_TRUE(made);
        made->SetErrorHandler(&errors);
        context = core::RefPtr<AngelScriptContext>(static_cast<AngelScriptContext*>(made.Get()));
    }

    // The default section name is the one most expected reports below carry. The temporary string
    // behind the name lives until the call returns, so the view stays valid for the whole load.
    core::Status Load(const std::string& source, const char* name = "budget.as")
    {
        return context->Load(ViewOf(source), ViewOf(std::string(name)));
    }

    Result<Variant, ErrorCode> Call(const char* name)
    {
        return context->Call(ViewOf(std::string(name)), Span<const Variant>());
    }

    // The one report a failed load or call left: its kind, section, line and text.
    void ExpectOneError(ScriptErrorKind kind, const char* source, int32_t line, const std::string& message)
    {
        // ASSERT leaves this helper alone and the calling test goes on, but it keeps the lines
        // below from indexing an empty log.
        ASSERT_EQ(errors.entries.size(), 1u);
        EXPECT_EQ(errors.entries[0].kind, kind);
        EXPECT_EQ(errors.entries[0].source, source);
        EXPECT_EQ(errors.entries[0].line, line);
        EXPECT_EQ(errors.entries[0].message, message);
        // Emptying the log lets a test check several failures in a row, each starting from no
        // reports.
        errors.entries.clear();
    }

    core::RefPtr<AngelScriptManager> manager;
    // The context was given the address of this log. Members are destroyed in reverse order, so
    // the log outlives the context reference declared after it.
    test::ErrorLog errors;
    core::RefPtr<AngelScriptContext> context;
};

// Each form nests `levels` deep on line 3, counting the function body and, where the form needs
// them, the condition's parentheses and the statement's assignment.
struct NestingForm
{
    const char* what;
    // Takes the total depth, not the number of repeated pieces. It must be at least 3, because the
    // else if form repeats its piece levels - 3 times. The entries are lambdas without captures,
    // which convert to this pointer type.
    std::string (*source)(uint32_t levels);
};

const NestingForm kNestingForms[] = {
    {"parentheses", [](uint32_t n) { return "int f()\n{\n  return " + Repeat("(", n - 1) + "1" + Repeat(")", n - 1) + ";\n}\n"; }},
    {"brackets",
     [](uint32_t n) { return "int f(array<int>@ a)\n{\n  return a" + Repeat("[a", n - 2) + "[0" + Repeat("]", n - 1) + ";\n}\n"; }},
    {"braces", [](uint32_t n) { return "void f()\n{\n  " + Repeat("{", n - 1) + Repeat("}", n - 1) + "\n}\n"; }},
    {"if blocks", [](uint32_t n) { return "void f(bool b)\n{\n  " + Repeat("if (b) ", n - 2) + "b = false;\n}\n"; }},
    {"else if chains",
     [](uint32_t n) { return "int f(int b)\n{\n  if (b == 0) return 0;" + Repeat(" else if (b == 1) return 1;", n - 3) + "\n  return 2;\n}\n"; }},
    {"calls", [](uint32_t n) { return "int g(int a) { return a; }\nint f()\n{ return " + Repeat("g(", n - 1) + "1" + Repeat(")", n - 1) + "; }\n"; }},
    {"conditions", [](uint32_t n) { return "int f(bool b)\n{\n  return " + Repeat("b ? 1 : ", n - 1) + "0;\n}\n"; }},
    {"assignments", [](uint32_t n) { return "void f()\n{\n  int a; " + Repeat("a = ", n - 1) + "0;\n}\n"; }},
};

TEST_F(AngelBudgets, SourcesNestedPastTheBoundAreCompileErrorsAndJustUnderItCompile)
{
    // The bound is spelled out here while the sources are built from kAngelScriptMaxNesting, so
    // the two have to be changed together.
    const std::string tooDeep = "nesting is deeper than 200 levels";
    for (const NestingForm& form : kNestingForms)
    {
        SCOPED_TRACE(form.what);
        // A depth equal to the bound is still accepted, and the load two steps down, one level
        // deeper, is the first to be refused.
        EXPECT_TRUE(Load(form.source(kAngelScriptMaxNesting), "under.as").IsOk());
        // The streamed message is evaluated when the expectation fails, and then entry 0 exists.
        EXPECT_TRUE(errors.entries.empty()) << errors.entries[0].message;
        errors.entries.clear();
        EXPECT_EQ(Load(form.source(kAngelScriptMaxNesting + 1), "over.as").Code(), ErrorCode::InvalidArgument);
        ExpectOneError(ScriptErrorKind::Compile, "over.as", 3, tooDeep);
        // Far past the bound the library's parser would have overflowed the stack.
        EXPECT_EQ(Load(form.source(100'000), "deep.as").Code(), ErrorCode::InvalidArgument);
        ExpectOneError(ScriptErrorKind::Compile, "deep.as", 3, tooDeep);
    }
    // Brackets inside comments and string literals are not nesting.
    const std::string quoted = "// " + Repeat("(", 1000) + "\n/* " + Repeat("{", 1000) + " */\nstring f() { return \"" +
                               Repeat("[", 1000) + "\" + '" + Repeat("(", 1000) + "' + \"\"\"" + Repeat("{", 1000) +
                               "\"\"\"; }\n";
    // Each run of 1000 opening brackets has no closing ones, so counting any single run as nesting
    // would go past the 200 levels.
    EXPECT_TRUE(Load(quoted).IsOk());
    EXPECT_TRUE(errors.entries.empty());
    // A blob compile refuses the same sources.
    EXPECT_EQ(manager->CompileToBlob(ViewOf(kNestingForms[0].source(100'000)), u8"blob.as").Error(), ErrorCode::InvalidArgument);
}

// The library aborts the process on a type whose name has 100 characters or more (it takes it for
// a damaged record): every kind of name past the bound is a compile error at its line, one at the
// bound compiles, and long words in comments and string literals are not names.
TEST_F(AngelBudgets, NamesPastTheLengthBoundAreCompileErrors)
{
    // Spells out the bound that the sources below take from kAngelScriptMaxNameBytes, so both
    // change together.
    const std::string tooLong = "a name is longer than 99 characters";
    const struct
    {
        const char* what;
        std::string (*source)(const std::string& name);
    } forms[] = {
        {"a class", [](const std::string& n) { return "int x;\n\nclass " + n + " { int y; }\n"; }},
        {"a class's factory", [](const std::string& n) { return "int x;\n\nclass " + n + " { " + n + "() {} }\n"; }},
        {"an enum", [](const std::string& n) { return "int x;\n\nenum " + n + " { A, B }\n"; }},
        {"a function", [](const std::string& n) { return "int x;\n\nvoid " + n + "() {}\n"; }},
        {"a variable", [](const std::string& n) { return "int x;\n\nint " + n + " = 1;\n"; }},
        {"a type of a parameter", [](const std::string& n) { return "int x;\n\nvoid f(" + n + "@ p) {}\n"; }},
    };
    for (const auto& form : forms)
    {
        SCOPED_TRACE(form.what);
        errors.entries.clear();
        // One T and 99 times p make 100 characters, the shortest name that is refused.
        EXPECT_EQ(Load(form.source("T" + Repeat("p", kAngelScriptMaxNameBytes)), "long.as").Code(),
                  ErrorCode::InvalidArgument);
        ExpectOneError(ScriptErrorKind::Compile, "long.as", 3, tooLong);
        errors.entries.clear();
        EXPECT_EQ(Load(form.source("T" + Repeat("p", 10'000)), "longer.as").Code(), ErrorCode::InvalidArgument);
        ExpectOneError(ScriptErrorKind::Compile, "longer.as", 3, tooLong);
    }
    errors.entries.clear();
    // One T and 98 times p make 99 characters, the longest name allowed. The enum below reaches
    // the same length with E and 98 times e.
    const std::string atTheBound = "T" + Repeat("p", kAngelScriptMaxNameBytes - 1);
    EXPECT_TRUE(Load("class " + atTheBound + " { " + atTheBound + "() {} }\nenum E" + Repeat("e", 98) +
                     " { A }\n// " + Repeat("c", 500) + "\nstring s = \"" + Repeat("s", 500) + "\";\n")
                    .IsOk());
    EXPECT_TRUE(errors.entries.empty()) << errors.entries[0].message;
    // A blob compile refuses the same sources.
    EXPECT_EQ(manager->CompileToBlob(ViewOf(forms[0].source("T" + Repeat("p", 200))), u8"blob.as").Error(),
              ErrorCode::InvalidArgument);
}

TEST_F(AngelBudgets, LibraryWorkIsChargedToTheInstructionBudget)
{
    AngelScriptLimits limits;
    // The budget starts afresh for each entry: the calls of drop below succeed although the call
    // before them used its budget up.
    limits.instructionBudget = 1'000'000;
    manager->SetLimits(limits);
    // Each statement's work grows with the array or the text, so statements alone would not end them.
    ASSERT_TRUE(Load("array<string> a;\narray<int> b;\nstring s;\n"
                     "void grow() { while (true) a.insertLast(\"grown\"); }\n"
                     "void resize() { while (true) b.resize(b.length() + 1024); }\n"
                     "void build() { while (true) s = s + \"ab\"; }\n"
                     "void scan() { string t; t.resize(1 << 20); while (true) t.findFirst(\"x\"); }\n"
                     "void drop() { a.resize(0); b.resize(0); s = \"\"; }\n")
                    .IsOk());
    const struct
    {
        const char* function;
        int32_t line;
    } cases[] = {{"grow", 4}, {"resize", 5}, {"build", 6}, {"scan", 7}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(Call(c.function).Error(), ErrorCode::Internal);
        ExpectOneError(ScriptErrorKind::Runtime, "budget.as", c.line, "script exceeded its instruction budget");
        // Empties what the last case left in the globals, so the next one does not start from a
        // large array or text.
        ASSERT_TRUE(Call("drop"));
    }
}

// The array methods that loop over the elements inside one call pay before they start: a sort
// (by insertion, so its worst case) of a long array is refused at once, and repeated scans end by
// the budget, each at its line; short arrays sort and search as before.
TEST_F(AngelBudgets, ArrayMethodsThatLoopPayTheirWorkBeforeTheyRun)
{
    AngelScriptLimits limits;
    limits.instructionBudget = 1'000'000;
    manager->SetLimits(limits);
    ASSERT_TRUE(Load("array<int> big;\narray<int> other;\n"
                     "void fill() { big.resize(200000); other.resize(200000); }\n"
                     "void sortAsc() { big.sortAsc(); }\n"
                     "void sortDesc() { big.sortDesc(10, 150000); }\n"
                     "bool less(const int &in a, const int &in b) { return a < b; }\n"
                     "void sortWith() { big.sort(less); }\n"
                     "void find() { while (true) big.find(7); }\n"
                     "void findByRef() { while (true) big.findByRef(100, 7); }\n"
                     "void reverse() { while (true) big.reverse(); }\n"
                     "void equals() { while (big == other) {} }\n"
                     "void shift() { while (true) { big.insertAt(0, 1); big.removeAt(0); } }\n"
                     "void cut() { while (true) { big.removeRange(0, 1); big.insertLast(1); } }\n"
                     "int small() { array<int> s(1000); for (uint i = 0; i < s.length(); ++i) s[i] = 7 * i % 1000;\n"
                     "  s.sortDesc(); s.reverse(); return s[0] + s[999] + s.find(500) + (s == s ? 1 : 0); }\n")
                    .IsOk());
    const struct
    {
        const char* function;
        int32_t line;
    } cases[] = {{"sortAsc", 4},  {"sortDesc", 5}, {"sortWith", 7}, {"find", 8},  {"findByRef", 9},
                 {"reverse", 10}, {"equals", 11},  {"shift", 12},   {"cut", 13}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.function);
        // Puts both arrays back to 200000 elements, since a case may be stopped halfway with one
        // element more or less. It does not rewrite elements that are kept. The loop in equals
        // needs equal arrays or it would end at once, so shift and cut, which insert ones, have to
        // come after it.
        ASSERT_TRUE(Call("fill"));
        EXPECT_EQ(Call(c.function).Error(), ErrorCode::Internal);
        ExpectOneError(ScriptErrorKind::Runtime, "budget.as", c.line, "script exceeded its instruction budget");
    }
    // 1000 elements need at most 999 * 1000 / 2 = 499500 comparisons in an insertion sort, while
    // 200000 elements can need about 20 billion, far beyond the budget of one million.
    const Result<Variant, ErrorCode> small = Call("small");
    ASSERT_TRUE(small) << (errors.entries.empty() ? "" : errors.entries[0].message);
    ASSERT_TRUE(small.Value().Is<double>());
    // 7 shares no factor with 1000, so 7 * i % 1000 gives each value from 0 to 999 once. Sorted
    // down and then reversed, s[i] equals i: s[0] is 0, s[999] is 999, find(500) returns 500, and
    // the self comparison adds 1.
    EXPECT_EQ(*static_cast<const double*>(small.Value().Data()), 0 + 999 + 500 + 1);
}

TEST_F(AngelBudgets, EntriesPastTheirDeadlineEndWithTheTimeText)
{
    AngelScriptLimits limits;
    // The largest possible instruction budget leaves the clock as the limit that ends these loops.
    limits.instructionBudget = ~uint64_t(0);
    limits.deadlineSeconds = 0.05;
    manager->SetLimits(limits);
    ASSERT_TRUE(Load("int spins;\nvoid spin()\n{\n  while (true) { spins++; }\n}\n"
                     "void later() { wait(0.0f); while (true) {} }\n"
                     "void start() { startCoroutine(later); }\nint quick() { return 7; }\n")
                    .IsOk());
    EXPECT_EQ(Call("spin").Error(), ErrorCode::Internal);
    ExpectOneError(ScriptErrorKind::Runtime, "budget.as", 4, "script exceeded its time budget");
    EXPECT_TRUE(Call("quick")) << "the next entry has a deadline of its own";
    // A coroutine's resume is an entry with its own deadline too.
    ASSERT_TRUE(Call("start"));
    // The wait in later puts its endless loop behind a suspension, so start returns normally and
    // the loop runs inside this call. The report comes through the error handler, as there is no
    // result to look at.
    manager->AdvanceCoroutines(0.0);
    ExpectOneError(ScriptErrorKind::Runtime, "budget.as", 6, "script exceeded its time budget");
    // A coroutine that ran out of time is dropped from the list and not resumed again.
    EXPECT_TRUE(manager->Coroutines().IsEmpty());
}

TEST_F(AngelBudgets, ScriptTextCountsAgainstTheMemoryBudget)
{
    AngelScriptLimits limits;
    // 4 MiB, or 4194304 bytes, which leaves room for the 1 MiB text of keep.
    limits.memoryBudget = 4ull << 20;
    manager->SetLimits(limits);
    ASSERT_TRUE(Load("string kept;\n"
                     "void doubling()\n{\n  string s = \"x\";\n  while (true)\n    s += s;\n}\n"
                     "void keep() { kept.resize(1 << 20); }\n"
                     "void drop() { kept = \"\"; }\n"
                     "uint joined() { string t = \"ab\"; t += t; t = t + t.substr(1); return t.length(); }\n")
                    .IsOk());
    // Taken after the load, so the compiled script is already in the figure and the differences
    // below come from the text.
    const uint64_t before = manager->CountedBytes();
    ASSERT_TRUE(Call("keep"));
    EXPECT_GE(manager->CountedBytes(), before + (1u << 20)) << "a script's text is counted";
    ASSERT_TRUE(Call("drop"));
    EXPECT_LT(manager->CountedBytes(), before + (1u << 20)) << "and given back";

    // The text doubles each round, so after 22 rounds it alone would have 4194304 characters, the
    // whole budget; the loop must be stopped by then.
    EXPECT_EQ(Call("doubling").Error(), ErrorCode::Internal);
    ExpectOneError(ScriptErrorKind::Runtime, "budget.as", 6, "not enough memory");
    // The allocation that was refused must not stay in the count.
    EXPECT_LE(manager->CountedBytes(), limits.memoryBudget);
    // The array add-on's own refusal reads the same.
    ASSERT_TRUE(Load("void grow() { array<int> a; while (true) a.resize(a.length() + 65536); }\n", "array.as").IsOk());
    // Each round asks for 65536 more ints of 4 bytes, 256 KiB, so 16 rounds would fill the 4 MiB.
    EXPECT_EQ(Call("grow").Error(), ErrorCode::Internal);
    ExpectOneError(ScriptErrorKind::Runtime, "array.as", 1, "not enough memory");
    Result<Variant, ErrorCode> joined = Call("joined");
    ASSERT_TRUE(joined);
    // The text goes from ab to abab, then gets its own substr(1), bab, and becomes ababbab with 7
    // characters. The function belongs to the first script, which is still callable after array.as
    // was loaded.
    EXPECT_EQ(*static_cast<double const*>(joined.Value().Data()), 7.0) << "memory given back is usable again";
}

// The string type keeps the add-on's interface, which game scripts rely on.
TEST_F(AngelBudgets, ScriptStringsKeepTheAddOnsInterface)
{
    ASSERT_TRUE(Load("string f()\n{\n"
                     "  string s = \"hello\";\n"
                     "  s += ' ' + 12 + \" \" + 1.5 + \" \" + true;\n"
                     "  s.insert(0, \"[\");\n  s.erase(1, 1);\n  s[0] = 72;\n"
                     "  string r = s.substr(0, 4) + \"|\" + s.findFirst(\"l\") + \"|\" + s.findLast(\"l\") + \"|\" +\n"
                     "             s.findFirstOf(\"0123456789\") + \"|\" + s.findLastNotOf(\"e\") + \"|\" + s.length();\n"
                     "  r += \"|\" + formatInt(42, \"0\", 5) + \"|\" + formatInt(255, \"H\") + \"|\" + formatFloat(2.5, \"\", 0, 2);\n"
                     "  uint used = 0;\n"
                     "  r += \"|\" + parseInt(\"-17x\", 10, used) + \"/\" + used + \"|\" + parseUInt(\"ff\", 16) + \"|\" + parseFloat(\"2.25\");\n"
                     "  string e;\n  r += \"|\" + (e.isEmpty() ? \"empty\" : \"full\") + \"|\" + (\"a\" < \"b\" ? \"less\" : \"more\") + \"|\" + (s == s ? \"same\" : \"differ\");\n"
                     "  return r;\n}\n"
                     "int outOfRange() { string s = \"ab\"; return s[2]; }\n")
                    .IsOk());
    Result<Variant, ErrorCode> text = Call("f");
    ASSERT_TRUE(text);
    ASSERT_TRUE(text.Value().Is<String>());
    // The edits turn hello into "Hello 12 1.5 true": the inserted bracket takes the place of the
    // erased h and is then overwritten with 72, an H. That text has 17 characters, its first digit
    // at 6 and its last character other than e at 15. In -17/3 the 3 is the number of characters
    // parseInt used before the x.
    EXPECT_EQ(*static_cast<String const*>(text.Value().Data()),
              StringView(u8"Hell|2|3|6|15|17|00042|FF|2.50|-17/3|255|2.25|empty|less|same"));
    // For a text of two characters the valid indices are 0 and 1, so an index equal to the length
    // is already refused.
    EXPECT_EQ(Call("outOfRange").Error(), ErrorCode::Internal);
    ExpectOneError(ScriptErrorKind::Runtime, "budget.as", 17, "Out of range");
}

} // namespace
