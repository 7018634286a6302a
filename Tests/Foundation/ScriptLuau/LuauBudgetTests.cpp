// The budget as the lowered text keeps it: counted at function entries and loop back-edges, so a
// loop that calls nothing still ends at the budget, through names no script can reach, for text
// loaded at run time too, and shared by the coroutines an entry resumes.
#include "LuauTestSupport.h"

using namespace foundation;
using namespace foundation::script;
using test::LuauFixture;

namespace {

const std::string kBudgetText = "script exceeded its instruction budget";

class Budget : public LuauFixture
{
protected:
    void SetUp() override
    {
        Limits limits;
        limits.instructionBudget = 200'000;
        MakeContext(limits);
    }

    // Runs `body` as the function "probe" (its first line is line 2) and returns its first result
    // as text, "<error> message" when the call failed, "<load> message" when it did not load.
    std::string Probe(const std::string& body)
    {
        errors.entries.clear();
        if (!Load("function probe()\n" + body + "\nend", "Game").IsOk())
            return "<load> " + LastMessage();
        auto result = Call("probe");
        if (!result.HasValue())
            return "<error> " + LastMessage();
        if (result.Value().IsEmpty())
            return "nil";
        return Text(result.Value());
    }
};

} // namespace

TEST_F(Budget, LoopsThatCallNothingEndAtTheBudgetOnTheirOwnLine)
{
    const struct
    {
        const char* kind;
        const char* body;
    } rows[] = {
        {"while", "while true do end"},
        {"repeat", "repeat until false"},
        {"numeric for", "for i = 1, 2^53 do end"},
        {"numeric for, float step", "for i = 0, 1, 2^-60 do end"},
        {"generic for, engine iterator", "for _ in math.abs, -1, 0 do end"},
        {"generic for, script iterator", "local function it(s, c) return c + 1 end for _ in it, nil, 0 do end"},
        {"generic for, table", "local t = {1, 2, 3} while true do for _, v in t do end end"},
        {"while, continue", "local i = 0 while true do i += 1 if i % 2 == 0 then continue end end"},
        {"repeat, continue", "repeat local x = 1 if x then continue end until false"},
        {"numeric for, continue", "for i = 1, 2^53 do if i > 0 then continue end end"},
        {"generic for, continue", "for _ in math.abs, -1, 0 do continue end"},
        {"nested, inner continue",
         "while true do for i = 1, 3 do if i == 2 then continue end end end"},
        {"calls and no loop", "local function f(n) if n > 0 then f(n - 1) f(n - 1) end end f(40)"},
        {"pcall cannot swallow it", "while true do pcall(function() while true do end end) end"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(Probe(row.body), "<error> Game:2: " + kBudgetText) << row.kind;
        EXPECT_EQ(Probe("return 'still here'"), "still here") << row.kind;
    }
    // A loop spread over lines ends on a line of its body.
    EXPECT_EQ(Probe("local n = 0\nwhile true do\nn += 1\nend"), "<error> Game:4: " + kBudgetText);
}

TEST_F(Budget, WorkUnderTheBudgetRuns)
{
    EXPECT_EQ(Probe("local s = 0 for i = 1, 1000 do s += i end return tostring(s)"), "500500");
    EXPECT_EQ(Probe("local s = 0 repeat s += 1 if s % 2 == 0 then continue end until s >= 100 return tostring(s)"), "100");
    EXPECT_EQ(Probe("local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end return tostring(f(100))"), "100");
}

TEST_F(Budget, ReservedNamesDoNotCompile)
{
    const char* const names[] = {
        "local __budget = 1",
        "__budgetn = 0",
        "local function f(__budgett) end",
        "return __budget",
        "local t = { __budget = 1 }",
        "local t = {} t.__budgetx = 1",
        "for __budget = 1, 2 do end",
    };
    for (const char* body : names)
    {
        const std::string got = Probe(body);
        EXPECT_EQ(got.rfind("<load> Game:2: '__budget", 0), 0u) << body << " -> " << got;
        EXPECT_NE(got.find("names that begin with '__budget' are reserved for the script budget"), std::string::npos)
            << got;
        ASSERT_EQ(errors.entries.size(), 1u);
        EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
    }
    // Only that form is reserved; the text of a string is nobody's name.
    EXPECT_EQ(Probe("local _budget, __budge = 1, 2 return tostring(_budget + __budge)"), "3");
    EXPECT_EQ(Probe("local t = {} t['__budget'] = 5 return tostring(t['__budget'])"), "5");
    EXPECT_EQ(Probe("return tostring(rawget(_G, '__budget'))"), "nil");
}

TEST_F(Budget, TextLoadedAtRunTimeIsLoweredAndCounted)
{
    const struct
    {
        const char* kind;
        const char* body;
        std::string expected;
    } rows[] = {
        {"loadstring", "local f = loadstring('while true do end') f()",
         "<error> [string \"while true do end\"]:1: " + kBudgetText},
        {"load", "local f = load('repeat until false', '=chunk') f()", "<error> chunk:1: " + kBudgetText},
        {"load from a reader", "local parts = {'for i = 1, 2^53 ', 'do end'} local n = 0\n"
                               "local f = load(function() n += 1 return parts[n] end, '=read') f()",
         "<error> read:1: " + kBudgetText},
        {"arguments do not replace the step",
         "local f = loadstring('local a, b = ... while true do end') f(function() return 1e9 end, 1e9)",
         "<error> [string \"local a, b = ... while true do end\"]:1: " + kBudgetText},
        {"Luau syntax", "local f = loadstring('local x = 1 x += 2 return if x > 2 then `{x}` else nil') return f()",
         "3"},
        {"reserved names", "local f, err = loadstring('return __budget') return err",
         "[string \"return __budget\"]:1: '__budget': names that begin with '__budget' are reserved for the "
         "script budget"},
        {"syntax error", "local f, err = loadstring('x = = 1') return err", "[string \"x = = 1\"]:1: "},
    };
    for (const auto& row : rows)
    {
        const std::string got = Probe(row.body);
        EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << row.kind << ": " << got;
        EXPECT_EQ(Probe("return 'still here'"), "still here") << row.kind;
    }
}

TEST_F(Budget, ACoroutinesResumesShareTheBudgetOfTheEntryThatResumedThem)
{
    // Each resume runs 50,000 back-edges: four fit a budget of 200,000 only together with nothing else.
    const std::string resumer = "local co = coroutine.wrap(function() while true do for i = 1, 50000 do end "
                                "coroutine.yield() end end)\n";
    EXPECT_EQ(Probe(resumer + "for i = 1, 3 do co() end return 'three'"), "three");
    const std::string got = Probe(resumer + "for i = 1, 5 do co() end return 'five'");
    EXPECT_EQ(got.rfind("<error> Game:", 0), 0u) << got;
    EXPECT_NE(got.find(kBudgetText), std::string::npos) << got;
    // The next entry starts afresh.
    EXPECT_EQ(Probe(resumer + "for i = 1, 3 do co() end return 'three again'"), "three again");
}

// The budget's text stands where the body's first statement does: a body that opens with a
// parenthesis is still its own statement.
TEST_F(Budget, ABodyOpeningWithAParenthesisStaysAStatement)
{
    EXPECT_EQ(Probe("local log = {} local function f() (function() log[#log + 1] = 'a' end)() end f()\n"
                    "for i = 1, 2 do (function() log[#log + 1] = 'b' end)() end\n"
                    "repeat (function() log[#log + 1] = 'c' end)() until true return table.concat(log)"),
              "abbc");
}
