// The Luau lowering run end to end: each snippet is lowered, loaded by the VM in text mode and run,
// and must return what Luau gives for it; the lowered text keeps every line where it was.
#include "Foundation/ScriptLuau/LoweringRunner.h"
#include "Foundation/ScriptLuau/LuauLowering.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using foundation::script::kLuauMaxNesting;
using foundation::script::LowerLuauSource;
using foundation::script::test::CountLineFeeds;
using foundation::script::test::LoweringRun;
using foundation::script::test::RunLuau;

namespace {

// The view borrows the string's bytes without copying them, so the string must outlive the view. A
// temporary argument lives only to the end of the full expression that makes the call, which is
// enough when the view is used up inside that same call.
foundation::core::StringView CoreView(const std::string& text)
{
    return foundation::core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// Copies by length and not up to a terminator, so a zero byte inside the text would not cut it
// short. The copy lets messages be searched and printed with the standard string functions.
std::string ToStd(const foundation::core::String& text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// One row of a value table: a script and the text of everything it returns. Several results are
// joined with a comma and a space, so a script ending in `return x, s` with 1 and nil must give
// "1, nil".
struct ValueCase
{
    const char* source;
    const char* expected;
};

// Runs each row through RunLuau and checks the stage, then the values, then the line feeds. The
// checks are EXPECT and not ASSERT, so one bad row does not hide the rows after it, and each
// failure prints the script that caused it along with the lowered text where that helps.
void ExpectValues(const ValueCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const ValueCase& c = cases[i];
        const LoweringRun run = RunLuau(c.source);
        EXPECT_EQ(run.stage, LoweringRun::Stage::Ok) << c.source << "\n-> " << run.error << "\n" << run.lowered;
        EXPECT_EQ(run.value, c.expected) << c.source << "\n" << run.lowered;
        // A row that stopped in the lowering has already failed the stage check above. Its line
        // feeds are not compared, since a refused source yields empty text and the mismatch would
        // only repeat the failure.
        if (run.stage != LoweringRun::Stage::Lowering)
        {
            EXPECT_EQ(CountLineFeeds(run.lowered), CountLineFeeds(c.source)) << c.source;
        }
    }
}

// The argument must be a true array in scope. With a pointer, the division would give a
// meaningless count and the loop would read the wrong number of rows.
#define EXPECT_VALUES(table) ExpectValues(table, sizeof(table) / sizeof(table[0]))

// Each script must act as if its types had never been written: `(5 :: any) :: number` is still 5,
// so x + 1 gives 6. The Nested row spreads one type over seven line feeds, which lets the line
// check in ExpectValues catch a removal that swallows line breaks. The last rows use `type`,
// `export` and `continue` as plain names, which the lowering can only tell from declarations by
// what follows them.
TEST(LuauLowering, TypeAnnotationsAndDeclarationsAreRemoved)
{
    static const ValueCase cases[] = {
        {"local x: number = 1; local s: string? = nil; return x, s", "1, nil"},
        {"local a: {number}, b: {[string]: boolean} = {1}, {}; return #a", "1"},
        {"local function f(a: number, b: string?, ...: any): (number, string) return a, ... end return f(1, nil, 'v')",
         "1, v"},
        {"local function id<T>(x: T): T return x end return id(5)", "5"},
        {"local f = function<T...>(...: T...): ...number return select('#', ...) end return f(1, 2, 3)", "3"},
        {"local m = {} function m.add<T>(self: any, x: T) return x end function m:twice(x: number): number return x * 2 "
         "end return m:twice(4)",
         "8"},
        {"type Point = { x: number, y: number }\nlocal p: Point = { x = 1, y = 2 }\nreturn p.x + p.y", "3"},
        {"export type Callback = (number, string) -> ()\nlocal ok = true\nreturn ok", "true"},
        {"type Map<K, V = string> = { [K]: V }\ntype Fn = <T>(T) -> T\ntype U = | 'a' | 'b' | nil\nreturn 1", "1"},
        {"type Nested = {\n  inner: {\n    list: { { id: number } },\n    cb: (a: number, b: { n: number }) -> "
         "{ string },\n  },\n  read name: string,\n}\nreturn 2",
         "2"},
        {"local t = { n = 4 }\ntype T = typeof(t)\nlocal u: typeof(t.n) = 3\nreturn u", "3"},
        {"type A = number & { tag: 'x' }\ntype B = ((number) -> string)?\ntype C = Module.Kind<number>\nreturn 0", "0"},
        {"local x = (5 :: any) :: number\nlocal y = ({} :: { n: number? })\nreturn x + 1", "6"},
        {"local s = ('a' :: string) .. 'b' :: string\nreturn s", "ab"},
        {"for i: number = 1, 2 do end for k: string, v: number in pairs({a = 1}) do return k, v end", "a, 1"},
        // `type`, `export` and `continue` stay names where they are no declaration or statement
        {"return type(1)", "number"},
        {"local type = 1; type = type + 1; return type", "2"},
        {"local export = { type = 3 }; return export.type", "3"},
        {"local continue = 4; return continue", "4"},
        {"local t = { continue = function() return 'c' end }; return t.continue()", "c"},
        {"local function continue() return 7 end; local r = continue(); return r", "7"},
    };
    EXPECT_VALUES(cases);
}

// The table and key of a compound assignment may have side effects, so they must run once per
// statement. In the row with f(), one plain and one compound assignment give 2 calls; expanding
// the target into both sides of an ordinary assignment would give 3.
TEST(LuauLowering, CompoundAssignmentEvaluatesTargetOnce)
{
    // The right-hand side counts as one operand: `x *= 1 + 2` from 2 gives 2 * 3 = 6, where
    // pasting the text without grouping would give 2 * 1 + 2 = 4. The metatable row reads 1
    // through `__index` and stores 2 in the table itself, which `rawget` confirms.
    static const ValueCase cases[] = {
        {"local x = 1; x += 2; return x", "3"},
        {"local x = 10; x -= 3; x *= 2; x /= 7; return x", "2"},
        {"local x = 7; x //= 2; local y = -7; y //= 2; return x, y", "3, -4"},
        {"local x = 7; x %= 4; x ^= 2; return x", "9"},
        {"local s = 'a'; s ..= 'b' .. 'c'; s ..= 1; return s", "abc1"},
        {"local x = 2; x *= 1 + 2; return x", "6"},
        {"g = 5; g += 1; return g", "6"},
        {"local t = { n = 1 }; t.n += 4; return t.n", "5"},
        {"local t = { 1, 2 }; t[2] += 10; t['k'] = 1; t['k'] ..= 'x'; return t[2], t.k", "12, 1x"},
        {"local t = {}; local calls = 0; local function f() calls += 1; return 'k' end t[f()] = 0; t[f()] += 1; "
         "return calls, t.k",
         "2, 1"},
        {"local calls = 0; local o = { inner = { v = 2 } }; local function get() calls += 1; return o end "
         "get().inner.v *= 3; get()['inner']['v'] += 1; return calls, o.inner.v",
         "2, 7"},
        {"local t = { { 5 } }; local i = 1; t[i][i] -= 1; return t[1][1]", "4"},
        {"local v = setmetatable({}, { __index = function() return 1 end }); v.x += 1; return rawget(v, 'x')", "2"},
        {"local t = { n = 9 }; t.n //= 2; t['n'] //= 2; return t.n", "2"},
        {"local t = { a = { b = 1 } }\nt\n.a\n.b += 1\nreturn t.a.b", "2"},
        {"local t, u = { x = 1 }, { x = 2 }; (if true then t else u).x += 5; return t.x, u.x", "6, 2"},
        {"local t = { 0, 0, 0 }; t[7 // 2] += 1; t[if false then 1 else 2] -= 1; return t[3], t[2]", "1, -1"},
    };
    EXPECT_VALUES(cases);
}

// A continue must still do what its loop does between iterations: step the counter, fetch the next
// pair, or test the `until` condition. The first three rows add the even numbers up to 10 in three
// kinds of loop and must agree on 30.
TEST(LuauLowering, ContinueSkipsToTheNextIterationInEveryLoop)
{
    // Nested loops show that a continue belongs to the innermost one: the inner loop adds 1 + 3 =
    // 4 three times, and the outer adds 100 for i = 1 and i = 3, giving 212. In Lua's grammar a
    // `return` must end its block, so bodies that finish with one get rows of their own: nothing
    // can simply be appended after it.
    static const ValueCase cases[] = {
        {"local s = 0; for i = 1, 10 do if i % 2 == 1 then continue end s += i end return s", "30"},
        {"local s, i = 0, 0; while i < 10 do i += 1; if i % 2 == 1 then continue end s += i end return s", "30"},
        {"local s, i = 0, 0; repeat i += 1; if i % 2 == 1 then continue end s += i until i >= 10 return s", "30"},
        {"local s = 0; for _, v in ipairs({1, 2, 3, 4}) do if v % 2 == 1 then continue end local d = v * 2; s += d end "
         "return s",
         "12"},
        // locals declared after the continue, and an until that reads one declared before it
        {"local n, s = 0, 0; repeat local i = n + 1; n = i; if i % 2 == 1 then continue end local sq = i * i; s += sq "
         "until i >= 6 return s",
         "56"},
        {"local s = 0; for i = 1, 3 do for j = 1, 3 do if j == 2 then continue end s += j end if i == 2 then continue "
         "end s += 100 end return s",
         "212"},
        // a body that ends in return or break after a continue
        {"local function f() for i = 1, 5 do if i < 3 then continue end return i end end return f()", "3"},
        {"local n = 0; while true do n += 1; if n < 4 then continue end break end return n", "4"},
        {"local n = 0; repeat n += 1; if n < 2 then continue end break until false return n", "2"},
        {"local n = 0; for _ in {1, 2, 3} do n += 1; if n == 1 then continue end do break end end return n", "2"},
        {"local out = {}; for i = 1, 3 do local f = function() for k = 1, 2 do if k == 1 then continue end "
         "out[#out + 1] = k end end f() end return #out",
         "3"},
    };
    EXPECT_VALUES(cases);
}

// The rows that choose `false` or `nil` matter most: rewriting to `a and b or c` would fall
// through to the else value, giving true for `if true then false else true`. The hit() row shows
// that the other branch never runs, since n ends at 1. A chosen branch also yields a single value,
// so pair() gives 1 and drops the 2.
TEST(LuauLowering, IfExpressionsEvaluateOnlyTheChosenBranch)
{
    // In the rows with a line that starts with a parenthesis, Lua would otherwise read the
    // expression before it and the parenthesis as one call. The changed value of n proves that the
    // function ran as a statement of its own, while v or s keeps the value taken before it.
    static const ValueCase cases[] = {
        {"local x = 1; return if x > 0 then 'pos' else 'neg'", "pos"},
        {"local x = -1; return if x > 0 then 'pos' elseif x == 0 then 'zero' else 'neg'", "neg"},
        {"local x = 0; return if x > 0 then 'pos' elseif x == 0 then 'zero' else 'neg'", "zero"},
        {"return if true then false else true", "false"},
        {"return if true then nil else 1", "nil"},
        {"local v = if false then 1 else false; return v", "false"},
        {"local n = 0; local function hit() n += 1; return n end local r = if n == 0 then hit() else hit() + 100; "
         "return r, n",
         "1, 1"},
        {"local function pair() return 1, 2 end return if true then pair() else 0", "1"},
        {"return 1 + if false then 10 else 20 + 1", "22"},
        {"local t = { v = if 1 < 2 then 'a' else 'b' }; return t.v", "a"},
        {"return (if true then 2 else 3) * 4", "8"},
        {"local x = if true then if false then 1 else 2 else 3; return x", "2"},
        // a statement opening with '(' after one is no call of it
        {"local n = 0\nlocal v = if n == 0 then 'a' else 'b'\n(function() n = 5 end)()\nreturn v, n", "a, 5"},
        {"local n = 0\nlocal s = `{n}`\n(function() n = 6 end)()\nreturn s, n", "0, 6"},
        {"local n = 0\ntype T = number\n(function() n = 7 end)()\nlocal x = 1;\n(function() n += 1 end)()\nreturn n",
         "8"},
        {"local function f(...) return if select('#', ...) > 1 then (select(2, ...)) else ... end return f(1, 'b')",
         "b"},
    };
    EXPECT_VALUES(cases);
}

// Finding the end of an embedded expression takes real scanning: a brace inside a quoted string, a
// table constructor or a nested interpolated string must not close it. So `{1 + 1}{"}"}` gives
// "2}". Values go through the `tostring` rules, which is why nil, booleans and a `__tostring`
// metamethod all work. Backslashes are doubled here for C++, so the script sees half as many.
TEST(LuauLowering, InterpolatedStringsFormatEachExpression)
{
    static const ValueCase cases[] = {
        {"return `{1 + 1}{\"}\"}`", "2}"},
        {"local name = 'ann'; return `hi {name}!`", "hi ann!"},
        {"return `plain`", "plain"},
        {"return `{nil} {true} {1.5}`", "nil true 1.5"},
        {"return `a\\`b\\{c}`", "a`b{c}"},
        {"local t = { k = 'v' }; return `{t['k']} {#{1, 2}} { ({ n = 3 }).n }`", "v 2 3"},
        {"return `nested {`in {1}`} done`", "nested in 1 done"},
        {"return `quote \" and \\n`", "quote \" and \n"},
        {"local s = `x{2}y`; return #s, s:upper()", "3, X2Y"},
        {"local p = setmetatable({}, { __tostring = function() return 'P' end }); return `<{p}>`", "<P>"},
        {"return `{if true then 'a' else 'b'}` .. `{1}`", "a1"},
    };
    EXPECT_VALUES(cases);
}

// A loop over a plain table, an iterator call such as `ipairs`, a list such as `next, { 7 }` and
// an object with `__iter` must each pick the right protocol at run time. The object row yields 10,
// 20 and 30, giving 60. Table rows check sums, so they do not depend on the order of keys.
TEST(LuauLowering, GeneralizedIterationCoversTablesFunctionListsAndIter)
{
    static const ValueCase cases[] = {
        {"local s = 0; for _, v in {1, 2, 3} do s += v end return s", "6"},
        {"local n = 0; for k, v in { a = 1, b = 2 } do n += v end return n", "3"},
        {"local s = 0; for i, v in ipairs({4, 5}) do s += i * v end return s", "14"},
        {"local s = 0; for k, v in pairs({ x = 2 }) do s += v end return s", "2"},
        {"local s = 0; for k, v in next, { 7 } do s += v end return s", "7"},
        {"local function range(n) local i = 0 return function() i += 1 if i <= n then return i end end end "
         "local s = 0; for i in range(4) do s += i end return s",
         "10"},
        {"local obj = setmetatable({}, { __iter = function(self) local i = 0 return function() i += 1 if i <= 3 then "
         "return i, i * 10 end end end }); local s = 0; for i, v in obj do s += v end return s",
         "60"},
        {"local ok, e = pcall(function() for x in 5 do end end); return ok, e:find('iterate') ~= nil", "false, true"},
    };
    EXPECT_VALUES(cases);
}

// The result rounds toward minus infinity, so -7 // 2 is -4 and not -3, and dividing by zero gives
// inf and no error. The operator groups to the left: 100 // 10 // 3 is 10 // 3 = 3, where grouping
// to the right would give 33. The `3 // v` row needs `__idiv` to be found on the right operand
// too.
TEST(LuauLowering, FloorDivisionFloorsAndUsesIdiv)
{
    static const ValueCase cases[] = {
        {"return 7 // 2, -7 // 2", "3, -4"},
        {"return 7.5 // 2, 1 // 0", "3, inf"},
        {"return 2 * 7 // 3, 7 // 3 * 2, 1 + 7 // 2", "4, 4, 4"},
        {"return 2 ^ 3 // 3, -9 // 2 ^ 1", "2, -5"},
        {"return 100 // 10 // 3", "3"},
        {"return '9' // 2", "4"},
        {"local v = setmetatable({ n = 9 }, { __idiv = function(a, b) return a.n // b end }); return v // 2", "4"},
        {"local v = setmetatable({}, { __idiv = function(a, b) return 'r' .. a end }); return 3 // v", "r3"},
        {"local ok, e = pcall(function() return {} // 1 end); return ok, e:find('arithmetic') ~= nil", "false, true"},
    };
    EXPECT_VALUES(cases);
}

// Underscores may stand in the digits of the whole part, the fraction and the exponent, so
// `1_0.2_5` is 10.25. The long binary row compares with 2^53 - 1, a value that a double still
// holds exactly, so a lost digit would show.
TEST(LuauLowering, NumericLiteralsTakeBinaryAndSeparators)
{
    static const ValueCase cases[] = {
        {"return 0b101, 0B11", "5, 3"},
        {"return 1_000_000, 0xFF_FF, 0b1111_0000", "1000000, 65535, 240"},
        {"return 1_0.2_5, 1e1_0 == 1e10, .5", "10.25, true, 0.5"},
        {"return 0b11111111111111111111111111111111111111111111111111111 == 2^53 - 1", "true"},
        {"return 0x10 + 1 .. ''", "17"},
    };
    EXPECT_VALUES(cases);
}

TEST(LuauLowering, EveryLineFeedStaysWhereItWas)
{
    // Each source spans lines in another way; the lowered text holds the same line feeds and a
    // runtime error after the construct names its source line.
    static const char* const sources[] = {
        ("export type Config = {\n  name: string,\n  size: number,\n  tags: { string },\n  nested: {\n    a: number,\n"
         "    b: (number) -> (),\n  },\n  last: boolean,\n}\nlocal cfg: Config = nil :: any\nerror('boom')"),
        "local v = if 1 > 2\n  then 'a'\n  else 'b'\nerror('boom')",
        "local s = `first {1\n+ 1} second`\nerror('boom')",
        "local t = {}\nt[\n  1\n] = 0\nt[1] +=\n 1\nerror('boom')",
        "local s = [[\nline\nline]]\nlocal c = [==[\r\nwith\r\ncarriage\rreturns]==]\nerror('boom')",
        "local s = 'a\\\nb\\z\n   c'\nlocal w = `x\\\ny`\nerror('boom')",
        "--[[ long\ncomment ]] local x = 1 -- tail\n--[==[\n]==]\nerror('boom')",
        "for k, v in\n  {1}\ndo\n  if v == 1 then\n    continue\n  end\nend\nerror('boom')",
        "local x = 1\nx //=\n  2\nlocal y = x\n  // 3\nerror('boom')",
        "local x = 1\r\nlocal s = 'a\\\r\nb'\r\n--[[\r\n]]\r\nerror('boom')",
        "local function f<T>(\n  a: T,\n  b: number\n): (\n  T, number\n)\n  return a, b\nend\nerror('boom')",
    };
    for (const char* source : sources)
    {
        const LoweringRun run = RunLuau(source, "Game");
        EXPECT_EQ(CountLineFeeds(run.lowered), CountLineFeeds(source)) << source;
        // Stopping at the Run stage is the success here: the text was lowered and loaded, and the
        // script then raised its own error.
        EXPECT_EQ(run.stage, LoweringRun::Stage::Run) << source << "\n" << run.error << "\n" << run.lowered;
        // The `error` call stands on the last line and no line feed follows it, so its line is the
        // number of line feeds plus one. The if expression spread over three lines has three of
        // them, which makes "Game:4: boom".
        const std::string line = "Game:" + std::to_string(CountLineFeeds(source) + 1) + ": boom";
        EXPECT_EQ(run.error, line) << source << "\n" << run.lowered;
    }
}

TEST(LuauLowering, RuntimeErrorsInsideConstructsNameTheirLine)
{
    struct Case
    {
        const char* source;
        const char* message;
    };
    static const Case cases[] = {
        {"local t = nil\n\nlocal x = t.y", "Game:3: attempt to index"},
        {"local a = {}\nlocal b =\n  a // 2", "Game:3: attempt to perform arithmetic (idiv) on table and number"},
        {"local a = 1\nfor x in a do\nend", "Game:2: attempt to iterate over a number value"},
        {"local v = if true\n  then nil + 1\n  else 0", "Game:2: attempt to perform arithmetic"},
        {"local s = `a {\n  nil .. 'x'\n}`", "Game:2: attempt to concatenate"},
        {"local n = nil\n\nn += 1", "Game:3: attempt to perform arithmetic"},
    };
    for (const Case& c : cases)
    {
        const LoweringRun run = RunLuau(c.source, "Game");
        EXPECT_EQ(run.stage, LoweringRun::Stage::Run) << c.source << "\n" << run.lowered;
        // Searching backward from position 0 can match only at the very start, so this is a prefix
        // test. The rest of the VM's message is left open.
        EXPECT_EQ(run.error.rfind(c.message, 0), 0u) << c.source << "\n-> " << run.error << "\n" << run.lowered;
    }
}

TEST(LuauLowering, SyntaxErrorsReportTheirOwnLine)
{
    struct Case
    {
        const char* source;
        uint32_t line;
        const char* text; // a part of the message
    };
    static const Case cases[] = {
        {"local x = 1\nif x then\n  x = 2\n", 4, "expected 'end' (to close 'if' at line 2)"},
        {"local x: { a: number = 1\nreturn x", 1, "expected '}'"},
        {"\n\nlocal y: { a: number,\n  b: string\nlocal z = 1", 5, "expected '}' (to close '{' at line 3)"},
        {"local s = `abc\nreturn s", 1, "unfinished interpolated string"},
        {"local s = `{{1}}`", 1, "double braces"},
        {"local s = `a{}b`", 1, "expected an expression"},
        {"\nlocal n = 0b102", 2, "malformed number"},
        {"local n = 1LL", 1, "malformed number"},
        {"local n = 0x", 1, "malformed number"},
        {"\n\ncontinue", 3, "'continue' outside a loop"},
        {"for i = 1, 2 do\n  local f = function() continue end\nend", 2, "'continue' outside a loop"},
        {"local i = 0\nrepeat\n  i += 1\n  if i < 3 then continue end\n  local stop = i > 5\nuntil stop", 6,
         "the 'until' condition reads local 'stop'"},
        {"f() += 1", 1, "cannot assign"},
        {"local x = if true then 1", 1, "expected 'else'"},
        {"x + 1", 1, "expected an assignment or a function call"},
        {"local s = 'unfinished\nreturn 1", 1, "unfinished string"},
        {"local s = [[ never closed\n\n", 1, "unfinished long string"},
        {"return 1\nlocal x = 2", 2, "after 'return'"},
        {"local x = 1 end", 1, "expected the end of the script"},
        {"local t = { 1, 2\nlocal u = 3", 2, "expected '}' (to close '{' at line 1)"},
        {"local x = a ~ b", 1, "unexpected character"},
        {"local function f(a: (number) -> ) end", 1, "expected a type"},
    };
    for (const Case& c : cases)
    {
        const auto result = LowerLuauSource(CoreView(c.source), CoreView(std::string("Game")));
        EXPECT_EQ(result.status, foundation::core::ErrorCode::InvalidArgument) << c.source;
        EXPECT_EQ(result.line, c.line) << c.source << "\n-> " << ToStd(result.message);
        const std::string message = ToStd(result.message);
        // The position is given twice, as a number in the result and as a "Game:4: " style prefix
        // in the message, and both must agree.
        EXPECT_EQ(message.rfind("Game:" + std::to_string(c.line) + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.text), std::string::npos) << c.source << "\n-> " << message;
        // A refused source leaves no partial output that a caller could load by mistake.
        EXPECT_TRUE(result.text.IsEmpty());
    }
}

TEST(LuauLowering, SampleGameScriptRuns)
{
    // The data directory macro must expand to a string literal, since it is joined to the path at
    // compile time. Binary mode keeps carriage returns as they are in the file, so the text that
    // is run is byte for byte what is stored.
    std::ifstream file(ENGINE_TEST_DATA_DIR "/../Fuzz/corpus/luau_lowering/game_script.luau", std::ios::binary);
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    const LoweringRun run = RunLuau(text.str(), "Game");
    ASSERT_EQ(run.stage, LoweringRun::Stage::Ok) << run.error << "\n" << run.lowered;
    // The expected values belong to the content of the sample script, so an edit to that script
    // that changes what it returns needs the same edit here.
    EXPECT_EQ(run.value, "Welcome ann, this is your second visit (lanterns lit: 5/10), lit=5;toggles=5;visitors=1;, "
                         "7, 5, 16763904, 2");
    EXPECT_EQ(CountLineFeeds(run.lowered), CountLineFeeds(text.str()));
}

} // namespace
