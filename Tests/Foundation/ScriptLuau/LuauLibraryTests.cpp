// Luau's additions to the VM's standard library: the vector value and its library, type/typeof,
// and the table, string, math and utf8 functions, each with its edge cases and errors.
#include "LuauTestSupport.h"

namespace {

using LuauLibrary = test::LuauFixture;

// One row of the table: a function body and the text its result must give. Rows that expect an
// error catch it with pcall and return the message, so it is compared like any other result.
struct Case
{
    // A row can combine several results in one value. In the table.clone row, c[1] + c.a +
    // c.missing is 1 + 2 + 7 = 10, where the 7 comes from __index, so the sum also proves that the
    // clone kept its metatable.
    const char* body;
    // Numbers and booleans are compared in text form, so formatting matters: the x of
    // vector.create(0.1, 0, 0) reads 0.100000001 because components are stored in single
    // precision. Halves round away from zero, so math.round gives 3 for 2.5 and -3 for -2.5, while
    // // floors, turning -1 // 2 into -1.
    const char* expected;
};

// Errors raised by the library name the script's line: "probe:2: ..." (the body is line 2).
const Case kCases[] = {
    // vector
    {"local v = vector.create(1, 2, 3) return v.x + v.y * 10 + v.z * 100", "321"},
    {"return tostring(vector.create(1, 2.5, -3))", "1, 2.5, -3"},
    {"return tostring(vector.create(1, 2, 3) + vector.create(1, 1, 1))", "2, 3, 4"},
    {"return tostring(vector.create(1, 2, 3) - vector.one)", "0, 1, 2"},
    {"return tostring(vector.create(1, 2, 3) * 2)", "2, 4, 6"},
    {"return tostring(2 * vector.create(1, 2, 3))", "2, 4, 6"},
    {"return tostring(vector.create(2, 4, 6) / 2)", "1, 2, 3"},
    {"return tostring(12 / vector.create(2, 4, 6))", "6, 3, 2"},
    {"return tostring(vector.create(3, 5, -1) // 2)", "1, 2, -1"},
    {"return tostring(-vector.create(1, 2, 3))", "-1, -2, -3"},
    {"return tostring(vector.create(1, 2, 3) * vector.create(2, 2, 2))", "2, 4, 6"},
    {"return vector.create(1, 2, 3) == vector.create(1, 2, 3)", "true"},
    {"return vector.create(1, 2, 3) ~= vector.create(1, 2, 4)", "true"},
    {"return vector.create(0.1, 0, 0).x", "0.100000001"},
    {"return tostring(vector.zero) .. ' ' .. tostring(vector.one)", "0, 0, 0 1, 1, 1"},
    {"return vector.magnitude(vector.create(3, 4, 0))", "5"},
    {"return tostring(vector.normalize(vector.create(0, 3, 4)))", "0, 0.6, 0.8"},
    {"return vector.dot(vector.create(1, 2, 3), vector.create(4, 5, 6))", "32"},
    {"return tostring(vector.cross(vector.create(1, 0, 0), vector.create(0, 1, 0)))", "0, 0, 1"},
    {"return type(vector.one) .. ' ' .. typeof(vector.one) .. ' ' .. type({}) .. ' ' .. typeof(1)",
     "vector vector table number"},
    {"local ok, e = pcall(function() return vector.one + 1 end) return e",
     "probe:2: attempt to perform arithmetic (add) on vector and number"},
    {"local ok, e = pcall(function() return vector.one.w end) return e", "probe:2: attempt to index vector with 'w'"},
    {"local ok, e = pcall(function() local v = vector.one v.x = 2 end) return e", "probe:2: vectors are read-only"},
    // table
    {"return table.find({ 'a', 'b', 'c' }, 'b')", "2"},
    {"return table.find({ 'a', 'b', 'a' }, 'a', 2)", "3"},
    {"return tostring(table.find({ 'a' }, 'z'))", "nil"},
    {"local t = { 1, 2, x = 3 } table.clear(t) return next(t) == nil", "true"},
    {"local t = table.create(3, 'x') return #t .. t[3]", "3x"},
    {"return #table.create(5)", "0"},
    {"local ok, e = pcall(table.create, -1) return e", "invalid argument #1 to 'create' (size out of range)"},
    {"local m = { __index = function() return 7 end } local c = table.clone(setmetatable({ 1, a = 2 }, m)) "
     "return c[1] + c.a + c.missing",
     "10"},
    {"local t = { 1 } local c = table.clone(t) c[1] = 5 return t[1]", "1"},
    {"local ok, e = pcall(table.clone, setmetatable({}, { __metatable = 'no' })) return e",
     "table has a protected metatable"},
    // string
    {"return table.concat(string.split('a,b,,c'), '|')", "a|b||c"},
    {"return table.concat(string.split('a--b', '--'), '|')", "a|b"},
    {"return table.concat(('abc'):split(''), '|')", "a|b|c"},
    {"return #string.split('', ',')", "1"},
    // math
    {"return math.clamp(5, 1, 3) + math.clamp(-5, 1, 3) * 10", "13"},
    {"local ok, e = pcall(math.clamp, 1, 3, 1) return e",
     "invalid argument #3 to 'clamp' (max must be greater than or equal to min)"},
    {"return math.sign(-2) .. math.sign(0) .. math.sign(3)", "-101"},
    {"return math.round(2.5) .. ' ' .. math.round(-2.5) .. ' ' .. math.round(2.4)", "3 -3 2"},
    // utf8
    {"return utf8.char(72, 228, 8364, 128512)", "H\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
    {"return utf8.len('H\xc3\xa4\xe2\x82\xac')", "3"},
    {"local n, at = utf8.len('a\\xffb') return tostring(n) .. at", "nil2"},
    {"return select('#', utf8.codepoint('H\xc3\xa4\xe2\x82\xac', 1, -1)) .. ' ' .. utf8.codepoint('\xc3\xa4')", "3 228"},
    {"return utf8.offset('a\xc3\xa4' .. 'b', 3)", "4"},
    {"return utf8.offset('a\xc3\xa4' .. 'b', -1)", "4"},
    {"local s = '' for p, c in utf8.codes('a\xc3\xa4') do s = s .. p .. ':' .. c .. ' ' end return s", "1:97 2:228 "},
    {"return #utf8.charpattern > 0 and ('\xc3\xa4'):match(utf8.charpattern) == '\xc3\xa4'", "true"},
    {"local ok, e = pcall(utf8.codepoint, '\\xff') return e", "invalid UTF-8 code"},
    {"local ok, e = pcall(utf8.char, 0x110000) return e", "invalid argument #1 to 'char' (value out of range)"},
};

TEST_F(LuauLibrary, LuauLibraryAdditions)
{
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed body tells which
    // row failed. The rows share one context, so a body must not change globals that later rows
    // use.
    for (const Case& c : kCases)
        EXPECT_EQ(Eval(c.body), c.expected) << c.body;
}

// Library loops charge the instruction budget, so a huge request ends as a budget fault.
TEST_F(LuauLibrary, LibraryLoopsAreBudgeted)
{
    Limits limits;
    // A tenth of the 1,000,000 elements requested below, so filling the table cannot finish within
    // it if the loop is charged for its elements.
    limits.instructionBudget = 100000;
    // The limits are given when the context is made, so this has to come before Eval.
    MakeContext(limits);
    // The script itself needs only a few instructions, since the filling happens inside a single
    // library call. Without charging in that loop the result would be 1000000 and the check below
    // would fail.
    const std::string result = Eval("local t = table.create(1000000, true) return #t");
    // Searches for a fragment, because the result may carry a position in front of the message. It
    // also shows that Eval hands back an error's text as its result.
    EXPECT_NE(result.find("script exceeded its instruction budget"), std::string::npos) << result;
}

} // namespace
