/*
 * Runs short Luau scripts in a real script context and checks what the sandbox lets them reach,
 * what the replaced library functions return, and how scripts that use too much time, memory or
 * stack are ended. The tests go through Probe, which wraps a script body in a function, loads it,
 * calls it and turns the outcome into text to compare. Tests about limits first build a context
 * with their own Limits, then cause the fault and probe the same context again, because a fault
 * must end one call and not the context. Globals persist between probes within a test.
 */
#include "LuauTestSupport.h"

using namespace foundation;
using namespace foundation::script;
using test::LuauFixture;

namespace {

// Runs `body` as the function "probe" and returns its first result as text ("<error> message" when
// the call failed).
class Sandbox : public LuauFixture
{
protected:
    std::string Probe(const std::string& body)
    {
        // Old entries are dropped first, so that the message read after a failure comes from this
        // probe and not from an earlier one.
        errors.entries.clear();
        if (!Load("function probe()\n" + body + "\nend", "Game").IsOk())
            return "<load> " + LastMessage();
        auto result = Call("probe");
        if (!result.HasValue())
            return "<error> " + LastMessage();
        if (result.Value().Is<bool>())
            return *static_cast<const bool*>(result.Value().Data()) ? "true" : "false";
        // An empty value stands for both an explicit nil and a function that returns nothing, so
        // `print` as the whole body also reads as "nil".
        if (result.Value().IsEmpty())
            return "nil";
        return Text(result.Value());
    }
};

} // namespace

// A refused name may be missing, which `tostring` shows as nil, or present but refusing, which
// `pcall` shows as false. `load` stays, but only for text: byte 27 opens a precompiled chunk, and
// such input is turned away. `collectgarbage` answers 'count' but fails for 'collect'. The
// `gcinfo` row rounds the count down before comparing, as `gcinfo` gives whole kilobytes.
TEST_F(Sandbox, RefusedNamesAreAbsentOrRefuse)
{
    const struct
    {
        const char* body;
        const char* expected;
    } rows[] = {
        {"return tostring(io)", "nil"},
        {"return tostring(require)", "nil"},
        {"return tostring(package)", "nil"},
        {"return tostring(debug)", "nil"},
        {"return tostring(jit)", "nil"},
        {"return tostring(ffi)", "nil"},
        {"return tostring(dofile) .. tostring(loadfile)", "nilnil"},
        {"return tostring(string.dump)", "nil"},
        {"return tostring(os.execute) .. tostring(os.exit) .. tostring(os.getenv) .. tostring(os.remove)",
         "nilnilnilnil"},
        {"return tostring(module)", "nil"},
        {"local ok, err = pcall(require, 'ffi') return tostring(ok)", "false"},
        {"local f, err = load('\\27LJ\\2\\0') return err", "attempt to load chunk with wrong mode"},
        {"local f, err = loadstring(string.char(27) .. 'LuaQ') return tostring(f)", "nil"},
        {"return tostring(pcall(collectgarbage, 'collect'))", "false"},
        {"return type(collectgarbage('count'))", "number"},
        {"local a, b = gcinfo(), collectgarbage('count') return type(a) .. tostring(a == math.floor(b))", "numbertrue"},
        {"return _VERSION", "Luau"},
        {"return type(os.clock()) .. type(os.time()) .. type(os.date('%Y')) .. type(os.difftime(2, 1))",
         "numbernumberstringnumber"},
        // The language's only bit library is bit32; the VM's own has another name and signed results.
        {"return tostring(bit) .. ' ' .. tostring(bit32.bor(12, 3))", "nil 15"},
        {"return load('return 1 + 1')() .. ''", "2"},
        {"local t = {} setmetatable(t, { __gc = function() gcRan = true end }) t = nil collectgarbage('count')\n"
         "return tostring(gcRan)",
         "nil"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Probe(row.body), row.expected) << row.body;
}

// The clock and calendar functions are the engine's own: their argument rules, the date table and
// the errors as scripts have always seen them. Every case holds in any time zone.
TEST_F(Sandbox, TheKeptOsFunctionsKeepTheirRules)
{
    // A leading '!' asks for UTC, which makes exact results possible. In the table row, 365 days
    // lead from the start of 1970 to the start of 1971, and 3723 seconds are 1 hour, 2 minutes and
    // 3 seconds. February 30 of 2020, a leap year, rolls over to March 1, while the caller's table
    // still says 2-30. A missing hour means 12, and a month of 1.9 counts as 1.
    const struct
    {
        const char* body;
        const char* expected;
    } rows[] = {
        {"return os.date('!%Y-%m-%d %H:%M:%S', 0)", "1970-01-01 00:00:00"},
        {"local t = os.date('!*t', 86400 * 365 + 3723) return string.format('%d %d %d %d %d %d %d %d %s', t.year, "
         "t.month, t.day, t.hour, t.min, t.sec, t.wday, t.yday, tostring(t.isdst))",
         "1971 1 1 1 2 3 6 1 false"},
        {"return os.date('!', 0) .. '|' .. os.date('', 0) .. '|'", "||"},
        {"return os.date('!%%', 0)", "%"},
        {"return tostring(os.date('!*t', 1e300)) .. tostring(os.date('!*t', 0/0))", "nilnil"},
        {"return os.date('!%Y', 1e9 + 0.9)", "2001"},
        {"return os.date('!%Y', '86400')", "1970"},
        {"return type(os.date()) .. type(os.date('*t').isdst)", "stringboolean"},
        {"local t = os.time() return tostring(os.time(os.date('*t', t)) == t)", "true"},
        {"local t = { year = 2020, month = 2, day = 30, hour = 12 } local s = os.time(t)\n"
         "return os.date('%m-%d', s) .. ' ' .. t.month .. '-' .. t.day",
         "03-01 2-30"},
        {"return tostring(os.time({ year = 2020, month = 1, day = 1 }) == os.time({ year = 2020, month = 1, day = 1, "
         "hour = 12, min = 0, sec = 0 }))",
         "true"},
        {"local base = os.time({ year = 2020, month = 1, day = 1, hour = 0 })\n"
         "return tostring(os.time({ year = '2020', month = 1.9, day = 1, hour = 0, sec = 5 }) - base)",
         "5"},
        {"local t = setmetatable({}, { __index = { year = 2020, month = 1, day = 1 } })\n"
         "return tostring(os.time(t) == os.time({ year = 2020, month = 1, day = 1 }))",
         "true"},
        {"return select(2, pcall(os.time, { year = 2020, month = 1 }))", "field 'day' missing in date table"},
        {"return select(2, pcall(os.time, { year = 2020, month = 1, day = 'x' }))",
         "field 'day' missing in date table"},
        {"return select(2, pcall(os.time, 'x'))", "invalid argument #1 to 'time' (table expected, got string)"},
        {"return select(2, pcall(os.date, '%Y', 'x'))", "invalid argument #2 to 'date' (number expected, got string)"},
        {"return select(2, pcall(os.date, {}))", "invalid argument #1 to 'date' (string expected, got table)"},
        {"return os.difftime(5, 2) .. ' ' .. os.difftime(5) .. ' ' .. os.difftime(5, nil)", "3 5 5"},
        {"return select(2, pcall(os.difftime))", "missing argument #1 to 'difftime' (number expected)"},
        {"return select(2, pcall(os.difftime, 1, 'x'))",
         "invalid argument #2 to 'difftime' (number expected, got string)"},
        {"local c = os.clock() return type(c) .. tostring(c >= 0)", "numbertrue"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Probe(row.body), row.expected) << row.body;
}

// Covers matching, captures, replacement and table edits, with results that are easy to check by
// hand. 'o w' spans characters 5 to 7 of 'hello world', and an empty pattern matches at four
// places around three letters, giving "-a-b-c-". In the pattern '()b()' the empty captures return
// positions, so the two bounds 2,2 are followed by 2 and 3.
TEST_F(Sandbox, TheReplacedLibraryFunctionsBehaveAsTheLanguageDefines)
{
    // The extra parentheses around `string.gsub` drop its second result, the number of
    // replacements; the row that wants that number picks it with `select`. The insert row joins
    // the list before `table.remove` takes its first element, so 0 appears in both halves of the
    // text.
    const struct
    {
        const char* body;
        const char* expected;
    } rows[] = {
        {"return table.concat({string.find('hello world', 'o w')}, ',')", "5,7"},
        {"return table.concat({string.find('a.b', '.', 1, true)}, ',')", "2,2"},
        {"return table.concat({string.find('key = value', '(%w+)%s*=%s*(%w+)')}, ',')", "1,11,key,value"},
        {"return string.match('  trim me  ', '^%s*(.-)%s*$')", "trim me"},
        {"return tostring(string.match('abc', '^b'))", "nil"},
        {"return string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
        {"return string.match('THE (quick) fox', '%f[%a]%a+', 5)", "quick"},
        {"return string.match('hello hello', '(h%a+) %1')", "hello"},
        {"local n = 0 for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do n = n + v end return tostring(n)", "3"},
        {"return (string.gsub('hello world', 'o', '0'))", "hell0 w0rld"},
        {"return (string.gsub('abc', '%w', '%0%0'))", "aabbcc"},
        {"return (string.gsub('$name is $age', '%$(%w+)', { name = 'Ann', age = 7 }))", "Ann is 7"},
        {"return (string.gsub('abc', '', '-'))", "-a-b-c-"},
        {"return (string.gsub('one two', '(%w+)', function(w) return w:upper() end, 1))", "ONE two"},
        {"return tostring(select(2, string.gsub('aaa', 'a', 'b')))", "3"},
        {"return table.concat({string.find('abc', '()b()')}, ',')", "2,2,2,3"},
        {"return tostring(pcall(string.find, 'a', '%'))", "false"},
        {"return select(2, pcall(string.find, 'a', '[a'))", "malformed pattern (missing ']')"},
        {"return '[' .. string.rep('x', -1) .. ']'", "[]"},
        {"local t = {1, 2} table.insert(t, 1, 0) table.insert(t, 9) return table.concat(t, ',') .. ' ' .. table.remove(t, 1)",
         "0,1,2,9 0"},
        {"return select(2, pcall(table.insert, {}, 2^40, 1))", "invalid argument #2 to 'insert' (position out of bounds)"},
        // Callbacks that raise give their nesting back: 300 caught failures leave room for more.
        {"for i = 1, 300 do pcall(string.gsub, 'a', '.', function() error('x') end) end\n"
         "for i = 1, 300 do pcall(table.sort, {2, 1}, function() error('x') end) end\n"
         "return (string.gsub('a', '.', function() return 'b' end))",
         "b"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Probe(row.body), row.expected) << row.body;
}

TEST_F(Sandbox, PrintLogsInfoEscaped)
{
    // The recorder has to exist before the script prints, since it can only collect entries logged
    // during its lifetime.
    test::LogRecorder log;
    EXPECT_EQ(Probe("print('score', 3, nil, 'line\\nbreak')"), "nil");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Info);
    EXPECT_EQ(log.entries[0].category, "Script");
    // The arguments are joined by tabs, and the whole text is then escaped. The doubled
    // backslashes here mean that the log holds a backslash followed by a letter, so a line break
    // printed by a script cannot start a new log line.
    EXPECT_EQ(log.entries[0].message, "score\\t3\\tnil\\tline\\nbreak");
    EXPECT_EQ(Probe("print(string.rep('x', 100000))"), "nil");
    ASSERT_EQ(log.entries.size(), 2u);
    // A long message is cut to 4096 characters and marked with three dots, so 100000 characters of
    // script output cost the log only a short entry.
    EXPECT_EQ(log.entries[1].message, std::string(4096, 'x') + "...");
}

// Each way a script can hold the player ends in its fault text at the line that ran, and the
// context answers the next call.
TEST_F(Sandbox, RunawayScriptsEndWithTheirFaultAndTheContextStaysUsable)
{
    Limits limits;
    limits.instructionBudget = 2'000'000;
    limits.memoryBudget = 16ull << 20;
    // The rows are about the instruction budget: two million instructions of thrown errors can
    // outlast the default wall-clock deadline in a sanitizer build on a loaded machine.
    limits.deadlineSeconds = 300.0;
    // The limits are passed in when the context is made, so they must be complete before this
    // call.
    MakeContext(limits);
    const std::string budget = "script exceeded its instruction budget";
    const struct
    {
        const char* kind;
        const char* body;
        std::string expected;
    } rows[] = {
        {"loop", "while true do end", "<error> Game:2: " + budget},
        {"pcall around a loop", "for i = 1, 10 do pcall(function()\nwhile true do end\nend) end\nreturn 'swallowed'",
         "<error> Game:2: " + budget}, // caught once inside, raised again by the loop around
        {"pcall loop", "while true do pcall(error, 'x') end", "<error> Game:2: " + budget},
        {"runaway coroutine", "local co = coroutine.wrap(function()\nwhile true do end\nend)\nco()",
         "<error> Game:3: " + budget},
        {"resumed runaway", "local co = coroutine.create(function()\nwhile true do end\nend)\n"
                            "local ok, err = coroutine.resume(co)\nreturn err",
         "<error> Game:6: " + budget},
        {"xpcall handler loops", "xpcall(function() error('a') end, function()\nwhile true do end\nend)",
         "<error> Game:5: " + budget}, // the handler's fault fails xpcall; the next line raises
        {"backtracking pattern", "local found = string.find(string.rep('a', 40), '.-.-.-.-.-.-.-.-.-.-b')\nreturn found",
         "<error> Game:2: " + budget},
        {"huge sort", "local t = {} for i = 1, 200000 do t[i] = -i end\ntable.sort(t)",
         "<error> Game:3: " + budget},
        {"inserts at the front", "local t = {} for i = 1, 3000 do table.insert(t, 1, i) end",
         "<error> Game:2: " + budget},
        {"growing table", "local t = {} while true do t[#t + 1] = { i = #t } end", "<error> not enough memory"},
        {"string doubling", "local s = 'x' while true do s = s .. s end", "<error> not enough memory"},
        {"repetition", "return string.rep('ab', 1e8)", "<error> not enough memory"},
        {"metamethod recursion",
         "local t = setmetatable({}, { __index = function(s, k) return s[k] end })\nreturn t.x",
         "<error> Game:2: stack overflow"},
        {"gsub callback recursion", "local function f(s) return (string.gsub(s, '.', f)) end\nreturn f('ab')",
         "<error> Game:2: C stack overflow"},
        {"nested coroutines",
         "local function f() local r = coroutine.wrap(f)() return r end\nreturn f()", "<error> Game:2: C stack overflow"},
        {"sort comparator recursion",
         "local function less(a, b) table.sort({3, 2, 1}, less) return a < b end\ntable.sort({2, 1}, less)",
         "<error> Game:2: C stack overflow"},
        {"print through tostring", "local t = setmetatable({}, { __tostring = function(s) print(s) return 'x' end })\n"
                                   "print(t)",
         "<error> Game:2: C stack overflow"},
    };
    for (const auto& row : rows)
    {
        const std::string got = Probe(row.body);
        // Only the start is compared, so whatever follows the expected text in a message does not
        // matter. Cutting past the end of a shorter message is harmless, as `substr` stops at the
        // end.
        EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << row.kind << ": " << got;
        // Runs in the context that has just faulted. A spent budget must therefore be renewed for
        // each call, and the stack and memory taken by the failed script must not block the next
        // one.
        EXPECT_EQ(Probe("return 'still here'"), "still here") << row.kind;
    }
}

TEST_F(Sandbox, ADeadlineEndsLongLibraryCalls)
{
    Limits limits;
    // Two to the power 62 instructions cannot be reached within the test, so only the deadline of
    // 0.05 seconds can end these scripts.
    limits.instructionBudget = uint64_t(1) << 62;
    limits.deadlineSeconds = 0.05;
    MakeContext(limits);
    // The text holds no 'b', so the matcher tries a huge number of ways to divide sixty letters
    // among the lazy items before it could give up. All of that happens inside one library call,
    // so the clock has to be checked there and not just between script instructions.
    EXPECT_EQ(Probe("local found = string.find(string.rep('a', 60), '.-.-.-.-.-.-.-.-.-.-.-.-b') return found"),
              "<error> Game:2: script exceeded its time budget");
    // The same deadline must also stop a plain loop that calls nothing.
    EXPECT_EQ(Probe("while true do end"), "<error> Game:2: script exceeded its time budget");
    EXPECT_EQ(Probe("return 'next'"), "next");
}

TEST_F(Sandbox, DeepSyntaxIsACompileError)
{
    // The 400 nested parentheses are twice the 200 levels named in the message, so the source is
    // refused on depth although it is otherwise valid.
    const std::string deep = "x = " + std::string(400, '(') + "1" + std::string(400, ')');
    EXPECT_EQ(Load(deep, "deep.luau"), core::ErrorCode::InvalidArgument);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
    // The lowering's own depth bound stops it before the VM's parser could recurse that deep.
    EXPECT_EQ(errors.entries[0].message, "deep.luau:1: nesting is deeper than 200 levels");
    // A source refused for its depth leaves nothing behind that would stop the next load in the
    // same context.
    EXPECT_EQ(Probe("return 'parsed'"), "parsed");
}

// A proxy's metatable never holds a finalizer the collector would run outside every budget, however
// the script writes it.
TEST_F(Sandbox, ProxiesNeverRunAFinalizer)
{
    // The cast reaches the VM state, which the forced collections below need. It is unchecked, so
    // it is valid only while the fixture creates a context of exactly this type.
    auto* luau = static_cast<LuauScriptContext*>(context.Get());
    // Tries different routes to the `__gc` field: plain assignment, `rawset`, assignment over an
    // existing non-function value, and a function whose environment is the metatable, so that a
    // global write lands in it. The `pcall` wrappers allow a route to be refused with an error.
    // `ran` is a global, so the probe after the collections can read the same counter.
    EXPECT_EQ(Probe("ran = 0 for i = 1, 50 do local m = getmetatable(newproxy(true)) "
                    "m.__gc = function() ran += 1 end end "
                    "for i = 1, 50 do local m = getmetatable(newproxy(true)) rawset(m, '__gc', function() ran += 1 end) end "
                    "for i = 1, 50 do local m = getmetatable(newproxy(true)) m.__gc = 1 m.__gc = function() ran += 1 end end "
                    "local f = function() ran += 1 end for i = 1, 50 do local m = getmetatable(newproxy(true)) "
                    "pcall(setmetatable, m, nil) pcall(table.freeze, m) pcall(rawset, m, '__gc', f) "
                    "setfenv(function() __gc = f end, m) end return tostring(ran)"),
              "0");
    // A script may not force a collection, so the test does it from here. By now the proxies are
    // unreachable, and any finalizer that had been accepted would get its chance to run and raise
    // the counter.
    luavm::CollectGarbage(luau->State());
    luavm::CollectGarbage(luau->State());
    EXPECT_EQ(Probe("return tostring(ran)"), "0");
}

// Memory that runs out while many coroutines sit suspended deep in their calls is the memory
// fault, at no invented line, and the context answers the next call.
TEST_F(Sandbox, MemoryRunsOutAmongSuspendedCoroutines)
{
    Limits limits;
    limits.memoryBudget = 4ull << 20;
    MakeContext(limits);
    // Each coroutine calls itself 150 levels down and then yields, so its whole call stack stays
    // allocated. The scripts below keep every coroutine in `cos`, which means the collector cannot
    // take any of them back.
    const std::string deep = "local cos = {} local function deep(n) if n == 0 then coroutine.yield() else deep(n - 1) end end ";
    // `coroutine.resume` returns a failure inside the coroutine as a value, which this loop
    // ignores. The script must still end with the memory fault once the budget is used up.
    EXPECT_EQ(Probe(deep + "while true do local co = coroutine.create(deep) coroutine.resume(co, 150) cos[#cos + 1] = co end"),
              "<error> not enough memory");
    // `coroutine.wrap` passes the error on to its caller, so here the fault can also arrive from
    // inside a coroutine. The message must still carry no line number.
    EXPECT_EQ(Probe(deep + "while true do local co = coroutine.wrap(deep) co(150) cos[#cos + 1] = co end"),
              "<error> not enough memory");
    // Unlike the instruction fault, the memory fault can be caught and the script may go on, so
    // the probe succeeds and there is no "<error>" in front. Level 0 in `error` adds no position,
    // which keeps the message unchanged when it is raised again.
    EXPECT_EQ(Probe(deep + "local ok, e = pcall(function() while true do local co = coroutine.create(deep) "
                           "local ok, e = coroutine.resume(co, 150) if not ok then error(e, 0) end cos[#cos + 1] = co end end) "
                           "return e"),
              "not enough memory");
    EXPECT_EQ(Probe("return 'still here'"), "still here");
}

TEST_F(Sandbox, MemoryIsGivenBackAfterAnEntryRunsOut)
{
    Limits limits;
    limits.memoryBudget = 8ull << 20;
    MakeContext(limits);
    auto* luau = static_cast<LuauScriptContext*>(context.Get());
    // The baseline is taken before the failing script runs, so memory that the context itself
    // needs is not counted against it.
    const uint64_t before = luavm::BytesInUse(luau->State());
    EXPECT_EQ(Probe("local t = {} while true do t[#t + 1] = 'row' .. #t end"), "<error> not enough memory");
    // The failed script had filled a budget of 8 MiB, yet usage must be back within 1 MiB of the
    // baseline as soon as the call returns. The test asks for no collection itself, so clearing up
    // is the context's task.
    EXPECT_LT(luavm::BytesInUse(luau->State()), before + (1u << 20));
    EXPECT_EQ(Probe("local t = {} for i = 1, 1000 do t[i] = i end return tostring(#t)"), "1000");
}
