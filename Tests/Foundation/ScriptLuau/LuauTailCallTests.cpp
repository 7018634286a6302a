// Calls in tail position on the real backend: a returned call replaces its caller's frame, for a
// plain function and a method alike, so recursion in tail position runs to any depth; the budget
// still ends one that never stops, and a library function failing there still names the line of
// the call.
#include "LuauTestSupport.h"

namespace {

using test::LuauFixture;

class LuauTailCalls : public LuauFixture
{
};

TEST_F(LuauTailCalls, RecursionInTailPositionRunsToAnyDepth)
{
    const struct
    {
        const char* form;
        const char* definition;
        const char* call;
    } forms[] = {
        {"function", "local function deep(n) if n > 0 then return deep(n - 1) else return 101 end end\n", "deep"},
        {"global function", "function deep(n) if n > 0 then return deep(n - 1) else return 101 end end\n", "deep"},
        {"method", "local a = {} function a:deep(n) if n > 0 then return self:deep(n - 1) else return 101 end end\n",
         "a:deep"},
        {"field function", "local a = {} function a.deep(n) if n > 0 then return a.deep(n - 1) else return 101 end end\n",
         "a.deep"},
        {"typed method, mutual",
         "local a = {} function a:even(n: number): number if n == 0 then return 101 end return self:odd(n - 1) end "
         "function a:odd(n: number): number return self:even(n - 1) end\n",
         "a:even"},
    };
    for (const auto& form : forms)
        for (const char* depth : {"10000", "1000000"})
            EXPECT_EQ(Eval(std::string(form.definition) + "return " + form.call + "(" + depth + ")"), "101")
                << form.form << " at " << depth;
}

TEST_F(LuauTailCalls, TheBudgetEndsTailRecursionThatNeverStops)
{
    Limits limits;
    limits.instructionBudget = 200'000;
    MakeContext(limits);
    for (const char* body : {"local function f() return f() end return f()",
                             "local a = {} function a:f() return self:f() end return a:f()"})
    {
        EXPECT_EQ(Eval(body), "error: probe:2: script exceeded its instruction budget") << body;
        EXPECT_EQ(Eval("return 'still here'"), "still here") << body;
    }
}

// A library function called in tail position has no script caller left on the stack: its error
// still carries the line of the call, as it would if the frame had been kept.
TEST_F(LuauTailCalls, ALibraryFunctionFailingInTailPositionNamesTheLineOfTheCall)
{
    const struct
    {
        const char* body;
        const char* expected;
    } cases[] = {
        {"return select(2, pcall(function()\nreturn error('boom')\nend))", "probe:3: boom"},
        {"return select(2, pcall(function()\nreturn error('boom', 0)\nend))", "boom"},
        {"return select(2, pcall(function()\nreturn assert(false, 'said so')\nend))", "probe:3: said so"},
        {"return select(2, pcall(function()\nreturn assert(nil)\nend))", "probe:3: assertion failed!"},
        {"return select(2, pcall(function()\nreturn assert()\nend))", "probe:3: missing argument #1"},
        {"return select(2, pcall(function()\nreturn buffer.create('x')\nend))",
         "probe:3: invalid argument #1 to 'create' (number expected, got string)"},
        {"return select(2, pcall(function()\nreturn vector.dot(vector.one)\nend))",
         "probe:3: missing argument #2 to 'dot' (vector expected)"},
        // Called by pcall itself, the library function has no script line to name, as in Luau.
        {"local f = function() return 1 end\nlocal g = function() return f() end\ng()\n"
         "return select(2, pcall(error, 'plain'))",
         "plain"},
        {"local function g() return 1 end\nlocal function f() return g() end\nf()\n"
         "return select(2, pcall(vector.dot, vector.one))",
         "missing argument #2 to 'dot' (vector expected)"},
        // With a script frame below, that frame's line is named: the frame that made the call is gone.
        {"local function f()\nlocal x = nil\nreturn error('inner')\nend\nreturn select(2, pcall(function()\nlocal v = f()\nend))",
         "probe:7: inner"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.body), c.expected) << c.body;
}

} // namespace
