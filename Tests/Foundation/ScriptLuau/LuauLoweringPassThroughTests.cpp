// Plain Lua 5.1 through the Luau lowering behaves as it does without it; the helpers the lowering
// adds stay out of the script's reach; nesting is bounded.
#include "Foundation/ScriptLuau/LoweringRunner.h"
#include "Foundation/ScriptLuau/LuauLowering.h"

#include <gtest/gtest.h>

#include <string>

using foundation::script::kLuauMaxNesting;
using foundation::script::LowerLuauSource;
using foundation::script::test::CountLineFeeds;
using foundation::script::test::LoweringRun;
using foundation::script::test::RunLuau;

namespace {

// A view of the string's bytes as UTF-8 without a copy, valid only while the string lives. A
// temporary argument, as with "Game" further down, lasts to the end of the full expression
// containing the call.
foundation::core::StringView View(const std::string& text)
{
    return foundation::core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

TEST(LuauLoweringPassThrough, PlainLuaBehavesAsWithoutTheLowering)
{
    // Valid programs come first, then one that raises at run time, then four that do not parse.
    // The loop tells them apart by the stage the plain run reaches, so a new source needs no
    // expected value.
    static const char* const sources[] = {
        "local a, b = 1, 2\na, b = b, a\nreturn a, b",
        "local t = {1, 2, 3, n = 'x', [10] = true; 'four'}\nreturn #t, t.n, t[10], t[4]",
        "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(15)",
        "local s = 0 for i = 10, 1, -3 do s = s + i end return s",
        "local s = '' for k, v in ipairs({'a', 'b'}) do s = s .. k .. v end return s",
        "local n = 0 for k in pairs({x = 1, y = 2}) do n = n + 1 end return n",
        "local i = 0 while true do i = i + 1 if i > 4 then break end end return i",
        "local i = 0 repeat local j = i i = i + 1 until j >= 3 return i",
        "return 2^3^2, -2^2, not nil == true, 1 .. 2, 7 % -3, 5 / 2",
        "return 1 < 2 and 'y' or 'n', nil and 1, false or nil, #'abc'",
        "return [[long\nstring]], [==[with ]] inside]==], 'esc\\t\\65\\x41\\z\n   end'",
        "return 0x1F, 1e3, 3.25, .5, 5e-1",
        ("local o = {v = 1} function o:get() return self.v end function o.static(x) return x end return o:get(), "
         "o.static(2)"),
        "local f = function(...) local a, b = ... return select('#', ...), a, b end return f(1, nil, 3)",
        "local t = setmetatable({}, {__index = function(_, k) return k .. '!' end}) return t.hi, t['x y']",
        "local co = coroutine.wrap(function() coroutine.yield(1) return 2 end) return co(), co()",
        "do local x = 1 end return x",
        "local s = string.format('%d-%s', 3, 'x') return s:rep(2), ('abc'):sub(2)",
        "local function p(x) return type(x) end local a = p 'text' local b = p [[long]] return a, b, p{}",
        "local t = {} t.a = {} t.a.b = 3 t['a'].c = t.a.b * 2 return t.a.c;",
        "local x = (1) + (2) * 3; local y = ((x)) return y",
        "return pcall(error, 'raised')",
        "local ok, e = pcall(function() local t = nil return t.x end) return ok, e",
        "error('plain error')",
        "local x = = 1",
        "local function f() return 1\nlocal y = 2 end",
        "for i = 1 do end",
        "return 1 +",
    };
    for (const char* source : sources)
    {
        // The last argument switches the lowering off or on; the plain run provides the expected
        // outcome for the lowered one.
        const LoweringRun plain = RunLuau(source, "Game", false);
        const LoweringRun lowered = RunLuau(source, "Game", true);
        if (lowered.stage != LoweringRun::Stage::Lowering)
        {
            // Equal line counts keep the VM's line numbers true to the script. After a failure in
            // the lowering there is no output to count.
            EXPECT_EQ(CountLineFeeds(lowered.lowered), CountLineFeeds(source)) << source;
        }
        if (plain.stage == LoweringRun::Stage::Load)
        {
            // A syntax error is found by the lowering itself, on the line the VM names.
            EXPECT_EQ(lowered.stage, LoweringRun::Stage::Lowering) << source << "\n" << lowered.lowered;
            // Compares chunk name and line but not the wording. In "Game:1: ..." the first colon
            // is at index 4, so searching from 5 finds the one after the line number and leaves
            // "Game:1". The 5 therefore depends on the four-letter chunk name.
            EXPECT_EQ(plain.error.substr(0, plain.error.find(':', 5)), lowered.error.substr(0, lowered.error.find(':', 5)))
                << source << "\n" << plain.error << "\n" << lowered.error;
            continue;
        }
        EXPECT_EQ(static_cast<int>(lowered.stage), static_cast<int>(plain.stage)) << source << "\n" << lowered.error;
        EXPECT_EQ(lowered.value, plain.value) << source << "\n" << lowered.lowered;
        // Run-time errors must match in full, including the line they name.
        EXPECT_EQ(lowered.error, plain.error) << source << "\n" << lowered.lowered;
    }
}

TEST(LuauLoweringPassThrough, HelpersAreChunkLocalsTheScriptCannotReplace)
{
    // The helpers live in locals of line 1: globals neither show them nor change them.
    const LoweringRun run = RunLuau("local n = 0\nfor k in pairs(_G) do if tostring(k):find('__lw') then n = n + 1 end end\n"
                                    "tostring = nil next = nil math.floor = nil\n"
                                    "local s = 0 for _, v in {1, 2} do s += v end\n"
                                    "return n, `{s}`, 7 // 2");
    EXPECT_EQ(run.stage, LoweringRun::Stage::Ok) << run.error << "\n" << run.lowered;
    EXPECT_EQ(run.value, "0, 3, 3");
    const std::string firstLine = run.lowered.substr(0, run.lowered.find('\n'));
    EXPECT_NE(firstLine.find("__lw0_iter"), std::string::npos) << "helpers must stay on line 1";
    EXPECT_NE(firstLine.find("local n"), std::string::npos) << "the script's line 1 must follow them";
    // The script's five lines have four line feeds; helpers spread over lines of their own would
    // raise the count.
    EXPECT_EQ(CountLineFeeds(run.lowered), 4u);

    // A script that spells the helper names itself gets helpers under other names.
    const LoweringRun taken = RunLuau("local __lw0_str, __lw1_str = 'mine', 'also'\nreturn `{__lw0_str}{__lw1_str}`");
    EXPECT_EQ(taken.stage, LoweringRun::Stage::Ok) << taken.error << "\n" << taken.lowered;
    EXPECT_EQ(taken.value, "minealso");
    // Both __lw0_ and __lw1_ occur in the script, so the helper moves on to the next free number,
    // and the script's own values stay intact.
    EXPECT_NE(taken.lowered.find("__lw2_str"), std::string::npos) << taken.lowered;

    // Plain Lua gets no helpers at all.
    const LoweringRun plain = RunLuau("local t = {} t.x = 1 return t.x");
    EXPECT_EQ(plain.lowered.find("__lw"), std::string::npos) << plain.lowered;
}

TEST(LuauLoweringPassThrough, NestingBeyondTheLimitIsAnErrorNotAStackOverflow)
{
    // A source is head, open repeated, tail, then close repeated: the first shape at depth 2 gives
    // "return ((1))". The space in "- " matters, since two minus signs in a row would start a
    // comment.
    struct Shape
    {
        const char* open;
        const char* close;
        const char* head;
        const char* tail;
    };
    static const Shape shapes[] = {
        {"(", ")", "return ", "1"},
        {"{", "}", "return ", ""},
        {"do ", " end", "", ""},
        {"if true then ", " end", "", ""},
        {"- ", "", "return ", "1"},
        {"`{", "}`", "return ", "1"},
        {"if true then ", " else 0", "return ", "1"},
        {"{", "}", "local x: ", "number"},
        {"(", ") -> ()", "type F = ", "number"},
        {"(function() return ", " end)()", "return ", "1"},
    };
    for (const Shape& shape : shapes)
    {
        // 30 has to pass for every shape, while 100000 is deep enough to exhaust the native stack
        // of a recursive parser without a limit.
        for (const uint32_t depth : {30u, 100000u})
        {
            std::string source = shape.head;
            for (uint32_t i = 0; i < depth; ++i)
                source += shape.open;
            source += shape.tail;
            for (uint32_t i = 0; i < depth; ++i)
                source += shape.close;
            const auto result = LowerLuauSource(View(source), View("Game"));
            const std::string message(reinterpret_cast<const char*>(result.message.Data()), result.message.Size());
            if (depth < kLuauMaxNesting / 4)
                EXPECT_TRUE(result.status.IsOk()) << source << "\n" << message;
            else
                EXPECT_EQ(message, "Game:1: nesting is deeper than 200 levels") << shape.open;
        }
    }
}

} // namespace
