// Luau's standard library as a Luau script sees it on the real backend: one table of cases per
// library, a row per function and edge (argument rules, bounds, error texts).
#include "LuauTestSupport.h"

#include "Foundation/Core/Math/Vector.h"

namespace {

// One row of a test table: a piece of Luau and the text it must produce. Both members are plain
// pointers that own nothing, so the strings must stay alive until the check that reads them has
// returned. Literals do by nature; rows built from std::string must be written straight into the
// call.
struct Case
{
    // The inside of a Luau function, so it has to return what it wants compared. The bodies that
    // return nothing are ones that expect an error, such as a bare call to an undefined name.
    // Backslashes meant for Luau are doubled, because the C++ literal takes the first layer of
    // escapes.
    const char* body;
    // The whole expected text, compared exactly. A boolean is written true or false, a missing
    // value nil, and a vector as its three components separated by commas. An error that escapes
    // the body is expected as its message with "error: " in front.
    const char* expected;
};

// Base for every test here. GoogleTest builds a new fixture object for each test, so nothing
// carries over between tests, but the rows of one test run one after another in the same context.
// A global that one row sets is still there for the next, which is why rows that replace globals
// put them back.
class LuauStandardLibrary : public test::LuauFixture
{
protected:
    // Each body runs on line 2 of the chunk "probe"; its first result is compared as tostring prints it.
    void ExpectCases(std::initializer_list<Case> cases)
    {
        for (const Case& c : cases)
            EXPECT_EQ(Eval(std::string("return tostring((function() ") + c.body + " end)())"), c.expected)
                << c.body;
    }
};

// The preprocessor splits macro arguments at commas that only braces enclose, so a table of rows
// reaches this macro as many arguments. Taking them as a variadic list and passing them on
// unchanged rebuilds the braced list. It adds nothing else, so calling ExpectCases directly means
// the same.
#define EXPECT_CASES(...) ExpectCases(__VA_ARGS__)

// The table library's sorting and its older iteration functions: results, the order a comparator
// is asked in, metamethods and the errors, with and without a protected call.
TEST_F(LuauStandardLibrary, TableSortAndIterationKeepTheirRules)
{
    // The logged comparisons pin the algorithm, not just the result. For the 15 numbers it asks
    // last against first (13<5), then middle against first (4<5); that swap makes 5 the pivot, and
    // the left scan asks 3<5 and 8<5 before the right scan starts at 5<11. A comparator that
    // answers true every time lets the left scan run past the end, which is what raises the order
    // error: with 8 elements the log ends 66,36, the last two slots against pivot 6. Changing the
    // order of comparisons breaks these rows even if sorting still works.
    EXPECT_CASES({
        {"local t = { 5, 3, 8, 1, 9, 2, 7, 4, 6, 10, 15, 12, 11, 14, 13 } local log = {} "
         "table.sort(t, function(a, b) log[#log + 1] = a .. '<' .. b return a < b end) "
         "return table.concat(t, ',') .. ' ' .. #log .. ' ' .. table.concat(log, ' ', 1, 24)",
         "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15 50 13<5 4<5 3<5 8<5 5<11 5<12 5<15 5<10 5<6 5<14 5<7 5<2 1<5 9<5 5<9 5<1 1<4 3<1 4<3 2<3 3<3 3<2 2<1 13<8"},
        {"local t = { 'pear', 'fig', 'apple', 'kiwi', 'date' } table.sort(t) return table.concat(t, ',')", "apple,date,fig,kiwi,pear"},
        {"local t = { 3, 1, 2 } table.sort(t, function(a, b) return a > b end) return table.concat(t, ',')", "3,2,1"},
        {"local t = { 2, 1 } table.sort(t) local u = { 1 } table.sort(u) local e = {} table.sort(e) "
         "return table.concat(t, ',') .. ';' .. u[1] .. ';' .. #e",
         "1,2;1;0"},
        {"local mt = { __lt = function(a, b) return a.v < b.v end } local t = {} "
         "for i, v in ipairs({ 4, 2, 5, 1, 3 }) do t[i] = setmetatable({ v = v }, mt) end table.sort(t) "
         "local out = {} for i, x in ipairs(t) do out[i] = x.v end return table.concat(out, ',')",
         "1,2,3,4,5"},
        {"return select(2, pcall(table.sort, { 3, 1, 2, 5, 4, 7, 6, 9, 8 }, function(a, b) return true end))", "invalid order function for sorting"},
        {"local ok, e = pcall(function() table.sort({ 3, 1, 2, 5, 4, 7, 6, 9, 8 }, function() return true end) end) "
         "return e",
         "invalid order function for sorting"},
        {"return select(2, pcall(table.sort, { 1, 'x', 3 }))", "attempt to compare string with number"},
        {"return select(2, pcall(table.sort, { 3, 2, 1 }, 5))", "invalid argument #2 to '?' (function expected, got number)"},
        {"local ok, e = pcall(function() table.sort({ 3, 2, 1 }, 5) end) return e", "invalid argument #2 to '?' (function expected, got number)"},
        {"return select(2, pcall(table.sort, 'x'))", "invalid argument #1 to 'sort' (table expected, got string)"},
        {"return select(2, pcall(table.sort, { 2, 1 }, function() error('boom') end))", "probe:2: boom"},
        {"local t = { 3, 1, 2 } table.sort(t, nil) return table.concat(t, ',')", "1,2,3"},
        {"local s = '' table.foreachi({ 10, 20, 30 }, function(i, v) s = s .. i .. '=' .. v .. ';' end) return s",
         "1=10;2=20;3=30;"},
        {"return table.foreachi({ 10, 20, 30 }, function(i, v) if v == 20 then return 'at' .. i end end)", "at2"},
        {"local t = setmetatable({ 1, nil, 3 }, { __index = function() return 'x' end }) local s = '' "
         "table.foreachi(t, function(i, v) s = s .. tostring(v) end) return s",
         "1"},
        {"local t = { a = 1, b = 2, c = 3, 7, 8 } local s = '' "
         "table.foreach(t, function(k, v) s = s .. tostring(k) .. v end) local r = '' "
         "for k, v in next, t do r = r .. tostring(k) .. v end return tostring(s == r) .. #s",
         "true10"},
        {"return table.foreach({ a = 1 }, function(k, v) return k .. v end)", "a1"},
        {"return select(2, pcall(table.foreach, { 1 }))", "invalid argument #2 to '?' (function expected, got nil)"},
        {"return select(2, pcall(table.foreachi, nil, print))", "invalid argument #1 to '?' (table expected, got nil)"},
        {"local ok, e = pcall(function() table.foreachi(nil, print) end) return e", "probe:2: invalid argument #1 to '?' (table expected, got nil)"},
        {"local ok, e = pcall(function() table.foreach({ 1 }, 5) end) return e", "probe:2: invalid argument #2 to '?' (function expected, got number)"},
        {"return select(2, pcall(table.foreachi, { 1 }, function() error('boom') end))", "probe:2: boom"},
        {"local t = setmetatable({ 1, 2, 3 }, { __len = function() return 9 end }) return table.getn(t)", "3"},
        {"return select(2, pcall(table.getn, 'x'))", "invalid argument #1 to '?' (table expected, got string)"},
        {"local ok, e = pcall(function() table.getn() end) return e", "probe:2: invalid argument #1 to '?' (table expected, got nil)"},
        {"return table.maxn({ 1, 2, [10] = 5, [2.5] = 1, x = 1, [-4] = 2 }) .. ' ' .. table.maxn({}) .. ' ' .. "
         "table.maxn({ [-1] = 1 }) .. ' ' .. table.maxn({ [0.5] = 1 })",
         "10 0 0 0.5"},
        {"return select(2, pcall(table.maxn, nil))", "invalid argument #1 to '?' (table expected, got nil)"},
        {"local ok, e = pcall(function() table.maxn(5) end) return e", "probe:2: invalid argument #1 to '?' (table expected, got number)"},
        {"return table.foreachi({}, print) == nil and table.foreach({}, print) == nil", "true"},
        {"local log = {} local ok, e = pcall(table.sort, { 3, 1, 2, 5, 4, 3, 7, 6 }, function(a, b) "
         "log[#log + 1] = tostring(a) .. tostring(b) return true end) return tostring(e) .. ' ' .. table.concat(log, ',')",
         "invalid order function for sorting 63,56,16,26,76,46,36,66,36"},
        {"local log = {} local ok, e = pcall(table.sort, { 3, 1, 2, 5, 4, 3, 7, 6 }, function(a, b) "
         "log[#log + 1] = tostring(a) .. tostring(b) return a <= b end) return tostring(e) .. ' ' .. table.concat(log, ',')",
         "nil 63,53,65,15,25,75,53,45,75,54,67,43,23,13,33,33,43,33,31,42,12,32,23,21,43"},
        {"local log = {} local ok, e = pcall(table.sort, { 3, 1, 2, 5, 4, 3, 7, 6 }, function(a, b) "
         "log[#log + 1] = tostring(a) .. tostring(b) return a >= b end) return tostring(e) .. ' ' .. table.concat(log, ',')",
         "nil 63,56,35,15,53,54,57,25,52,57,76,31,33,43,23,32,34,12,43"},
        {"local log = {} local ok, e = pcall(table.sort, { 3, 1, 2, 5, 4, 3, 7, 6 }, function(a, b) "
         "log[#log + 1] = tostring(a) .. tostring(b) return a == b or a < 3 end) return tostring(e) .. ' ' .. table.concat(log, ',')",
         "invalid order function for sorting 63,53,65,15,25,75,53,45,54,75,53,67,43,23,13,33,33,43,33,31,42,12,32,23,21"},
    });
}

// Arguments are reduced to 32 bits before the operation, and results come back as numbers from 0
// to 4294967295. So -1 reads as all ones, 2^32 + 5 reads as 5, and 3.9 loses its fraction. Folding
// no arguments gives the neutral element: all ones for band, zero for bor and bxor.
TEST_F(LuauStandardLibrary, Bit32IsUnsigned)
{
    // A negative shift count shifts the other way, so lshift(8, -2) is 2, and a count of 32 or
    // more empties the word, except that arshift keeps filling with the sign bit. Fields are given
    // as offset and width: extract(0xabcd, 4, 8) drops the low four bits to get 0xabc and keeps
    // eight, 0xbc or 188. Offset plus width may not pass 32, so 30 with 3 is refused; a width of
    // NaN or infinity has to end in that same refusal.
    EXPECT_CASES({
        {"return bit32.band(-1)", "4294967295"},
        {"return bit32.band()", "4294967295"},
        {"return bit32.bor() + bit32.bxor()", "0"},
        {"return bit32.band(0xffffffff, 0xf0f0f0f0) == 0xf0f0f0f0", "true"},
        {"return bit32.bor(1, 2, 4, 8)", "15"},
        {"return bit32.bxor(0xff, 0x0f, 0x01)", "241"},
        {"return bit32.bnot(0)", "4294967295"},
        {"return bit32.bnot(-1)", "0"},
        {"return bit32.band(2^32 + 5, 7)", "5"},
        {"return bit32.band(3.9, 7)", "3"},
        {"return tostring(bit32.btest(1, 2)) .. tostring(bit32.btest(3, 2)) .. tostring(bit32.btest())",
         "falsetruetrue"},
        {"return bit32.lshift(1, 31)", "2147483648"},
        {"return bit32.lshift(1, 32) + bit32.rshift(1, 32)", "0"},
        {"return bit32.lshift(8, -2)", "2"},
        {"return bit32.rshift(0x80000000, 31)", "1"},
        {"return bit32.rshift(2, -1)", "4"},
        {"return bit32.arshift(0x80000000, 1)", "3221225472"},
        {"return bit32.arshift(-1, 40)", "4294967295"},
        {"return bit32.arshift(0x40000000, 30)", "1"},
        {"return bit32.lrotate(0x80000001, 1)", "3"},
        {"return bit32.rrotate(3, 1)", "2147483649"},
        {"return bit32.lrotate(5, 32) + bit32.lrotate(5, -32)", "10"},
        {"return bit32.extract(0xabcd, 4, 8)", "188"},
        {"return bit32.extract(0x80000000, 31)", "1"},
        {"return bit32.extract(-1, 0, 32)", "4294967295"},
        {"return bit32.replace(0, 0xff, 8, 8)", "65280"},
        {"return bit32.replace(-1, 0, 31)", "2147483647"},
        {"return bit32.countlz(0) .. ' ' .. bit32.countlz(1) .. ' ' .. bit32.countlz(-1)", "32 31 0"},
        {"return bit32.countrz(0) .. ' ' .. bit32.countrz(8) .. ' ' .. bit32.countrz(0x80000000)", "32 3 31"},
        {"return bit32.byteswap(0x11223344) == 0x44332211", "true"},
        {"local ok, e = pcall(bit32.extract, 1, -1) return e", "invalid argument #2 to 'extract' (field cannot be negative)"},
        {"local ok, e = pcall(bit32.extract, 1, 0, 0) return e", "invalid argument #3 to 'extract' (width must be positive)"},
        {"local ok, e = pcall(bit32.extract, 1, 30, 3) return e", "trying to access non-existent bits"},
        {"local ok, e = pcall(bit32.replace, 1, 1, 32) return e", "trying to access non-existent bits"},
        {"local ok, e = pcall(bit32.extract, -1, 3, 0/0) return e", "trying to access non-existent bits"},
        {"local ok, e = pcall(bit32.replace, 1, 1, 3, math.huge) return e", "trying to access non-existent bits"},
    });
}

// Covers pack, unpack and rawlen, then what freezing means: a frozen table must read exactly like
// an ordinary one through indexing, iteration and the library, while every way of writing tried
// here is refused. Freezing returns the same table, not a copy, so references held elsewhere are
// frozen too.
TEST_F(LuauStandardLibrary, TableAdditions)
{
    // Several rows fold many reads into one number, so a mismatch means one of them went wrong.
    // For { a = 1, b = 2, 5 }, foreach adds 8, foreachi adds 10 * 5, and getn and maxn add 1 each,
    // which makes 60. Rows that print ok followed by t[1] check that the refused write also left
    // the content alone. A clone of a frozen table can be written and keeps the metatable.
    // Metamethods and iterators must be handed the table the script holds, which the rawequal rows
    // check.
    EXPECT_CASES({
        {"local t = table.pack(1, nil, 3) return t.n .. ' ' .. t[1] .. ' ' .. tostring(t[2]) .. ' ' .. t[3]",
         "3 1 nil 3"},
        {"return table.pack().n", "0"},
        {"return select('#', table.unpack({ 1, 2, 3 }))", "3"},
        {"return select(2, table.unpack({ 1, 2, 3 }, 2, 3))", "3"},
        {"return rawlen({ 1, 2, 3 }) + rawlen('abcd')", "7"},
        {"return rawlen(setmetatable({}, { __len = function() return 9 end }))", "0"},
        {"local ok, e = pcall(rawlen, 5) return e", "invalid argument #1 to 'rawlen' (table or string expected)"},
        // frozen tables read as before and refuse every write
        {"local t = table.freeze({ 1, 2, x = 3 }) return t[2] + t.x + rawlen(t) + rawget(t, 1)", "8"},
        {"local t = { 1 } return rawequal(table.freeze(t), t) and table.isfrozen(t) and not table.isfrozen({})",
         "true"},
        {"local t = table.freeze({ a = 1, b = 2 }) local n = 0 for k, v in pairs(t) do n = n + v end return n", "3"},
        {"local t = table.freeze({ a = 1, b = 2 }) local n = 0 for k, v in t do n = n + v end return n", "3"},
        {"local t = table.freeze({ 5, 6 }) local n = 0 for i, v in ipairs(t) do n = n + i * v end return n", "17"},
        {"local t = table.freeze({ 5 }) return next(t)", "1"},
        {"return table.concat(table.freeze({ 'a', 'b' }), ',') .. select('#', unpack(table.freeze({ 1, 2 })))",
         "a,b2"},
        {"local n = 0 local t = table.freeze({ a = 1, b = 2, 5 }) table.foreach(t, function(k, v) n = n + v end) "
         "table.foreachi(t, function(i, v) n = n + 10 * v end) return n + table.getn(t) + table.maxn(t)",
         "60"},
        {"local t = table.freeze({ 1 }) local ok, e = pcall(function() t[1] = 2 end) return e",
         "probe:2: attempt to modify a readonly table"},
        {"local t = table.freeze({ 1 }) local ok, e = pcall(function() t.new = 2 end) return e",
         "probe:2: attempt to modify a readonly table"},
        {"local t = table.freeze({}) local ok, e = pcall(function() rawset(t, 1, 2) end) return e",
         "probe:2: attempt to modify a readonly table"},
        {"local t = table.freeze({}) local ok, e = pcall(function() setmetatable(t, {}) end) return e",
         "probe:2: attempt to modify a readonly table"},
        {"local t = table.freeze({}) local ok, e = pcall(function() table.insert(t, 1) end) return e",
         "probe:2: attempt to modify a readonly table"},
        {"local t = table.freeze({ 2, 1 }) local ok, e = pcall(function() table.sort(t) end) return e",
         "probe:2: attempt to modify a readonly table"},
        {"local t = table.freeze({ 1 }) local ok = pcall(table.remove, t) return tostring(ok) .. t[1]", "false1"},
        {"local t = table.freeze({ 1 }) local ok = pcall(table.clear, t) return tostring(ok) .. t[1]", "false1"},
        {"local t = table.freeze({ 1 }) local ok = pcall(table.move, { 9 }, 1, 1, 1, t) return tostring(ok) .. t[1]",
         "false1"},
        {"local t = table.freeze({ 1 }) local ok = pcall(table.move, t, 1, 1, 2) return tostring(ok) .. rawlen(t)",
         "false1"},
        {"local t = table.freeze({ 1 }) local c = table.clone(t) c[1] = 2 return c[1] .. tostring(table.isfrozen(c))",
         "2false"},
        {"local m = { __index = function() return 7 end, __tostring = function() return 'T' end } "
         "local t = table.freeze(setmetatable({}, m)) return t.z .. tostring(t) .. tostring(getmetatable(t) == m)",
         "7Ttrue"},
        {"return getmetatable(table.freeze({})) == nil", "true"},
        // the entries' own table never reaches script code
        {"local t = table.freeze({ x = 1 }) local f, s = pairs(t) return rawequal(s, t)", "true"},
        {"local t = table.freeze({ 1 }) local f, s = ipairs(t) return tostring(rawequal(s, t)) .. select(2, f(s, 0))",
         "true1"},
        {"local seen local m = { __index = function(self, k) seen = self return k end } "
         "local t = table.freeze(setmetatable({ a = 1 }, m)) return t.zz .. t.a .. tostring(rawequal(seen, t))",
         "zz1true"},
        {"local m = { __index = { d = 4 } } local t = table.freeze(setmetatable({}, m)) "
         "local c = table.clone(t) return t.d .. c.d .. tostring(getmetatable(c) == m)",
         "44true"},
        {"local ok, e = pcall(table.freeze, table.freeze({})) return e",
         "invalid argument #1 to 'freeze' (table is already frozen)"},
        {"local ok, e = pcall(table.freeze, setmetatable({}, { __metatable = 1 })) return e",
         "invalid argument #1 to 'freeze' (table has a protected metatable)"},
    });
}

// Binary packing: byte order, sizes, alignment, the position returned after the values, and the
// error for each kind of bad format or data. Values are mostly packed and read back in one row;
// the rows that compare raw bytes are the ones that pin the layout.
TEST_F(LuauStandardLibrary, StringPack)
{
    // Alignment applies only after '!': 'b i4' takes 1 + 4 = 5 bytes, while '!4 b i4' pads the
    // first byte to 4 and takes 8. The plain 's' format writes an 8-byte length before the text,
    // so 'abc' becomes 11 bytes. Big-endian '>I3' over bytes 1, 2, 3 gives 65536 + 512 + 3 =
    // 66051. After its values unpack also returns the next unread position, which is why reading
    // 'hi', its zero and one more byte of value 7 yields hi, 7 and 5.
    EXPECT_CASES({
        {"return string.pack('<i4', 1) == '\\1\\0\\0\\0'", "true"},
        {"return string.pack('>I2', 258) == '\\1\\2'", "true"},
        {"return string.unpack('<i4', string.pack('<i4', -2))", "-2"},
        {"return select(2, string.unpack('<i4', string.pack('<i4', -2)))", "5"},
        {"return string.unpack('>I3', '\\1\\2\\3')", "66051"},
        {"return string.unpack('b', '\\255') .. ' ' .. string.unpack('B', '\\255')", "-1 255"},
        {"return string.unpack('<d', string.pack('<d', 0.1)) == 0.1", "true"},
        {"return string.unpack('f', string.pack('f', 0.5))", "0.5"},
        {"return string.unpack('s1', string.pack('s1', 'abc'))", "abc"},
        {"return #string.pack('s', 'abc')", "11"},
        {"local a, b, n = string.unpack('zB', 'hi\\0\\7') return a .. b .. n", "hi75"},
        {"return string.unpack('c3', 'abcdef', 4)", "def"},
        {"return #string.pack('!4 b i4', 1, 2) .. ' ' .. #string.pack('b i4', 1, 2)", "8 5"},
        {"return #string.pack('bXi4', 1)", "1"},
        {"return #string.pack('!bXi4', 1)", "4"},
        {"return string.packsize('i4 i8 d b') .. ' ' .. string.packsize('!8 b d')", "21 16"},
        {"return string.unpack('<i16', string.pack('<i16', -3))", "-3"},
        {"local ok, e = pcall(string.pack, 'i1', 200) return e", "invalid argument #2 to 'pack' (integer overflow)"},
        {"local ok, e = pcall(string.pack, 'I1', -1) return e", "invalid argument #2 to 'pack' (unsigned overflow)"},
        {"local ok, e = pcall(string.pack, 'i17', 1) return e", "integral size (17) out of limits [1,16]"},
        {"local ok, e = pcall(string.pack, 'y', 1) return e", "invalid format option 'y'"},
        {"local ok, e = pcall(string.pack, 'z', 'a\\0b') return e", "invalid argument #2 to 'pack' (string contains zeros)"},
        {"local ok, e = pcall(string.pack, 's1', string.rep('x', 256)) return e",
         "invalid argument #2 to 'pack' (string length does not fit in given size)"},
        {"local ok, e = pcall(string.unpack, 'i4', 'abc') return e", "invalid argument #2 to 'unpack' (data string too short)"},
        {"local ok, e = pcall(string.unpack, 'z', 'abc') return e",
         "invalid argument #2 to 'unpack' (unfinished string for format 'z')"},
        {"local ok, e = pcall(string.unpack, 'b', 'abc', 5) return e",
         "invalid argument #3 to 'unpack' (initial position out of string)"},
        {"local ok, e = pcall(string.packsize, 's') return e", "invalid argument #1 to 'packsize' (variable-length format)"},
        {"local ok, e = pcall(string.pack, '!3 i4', 1) return e", "format asks for alignment not power of 2"},
        {"local ok, e = pcall(string.pack, 'c', 'a') return e", "missing size for format option 'c'"},
        {"local ok, e = pcall(string.unpack, 'i9', string.rep('\\1', 9)) return e",
         "9-byte integer does not fit into Lua Integer"},
        {"local ok, e = pcall(string.packsize, string.rep('c1000000', 2000)) return e", "format result too large"},
    });
}

// Reads and writes of fixed-size raw memory. Offsets count from 0, unlike table indices, and new
// buffers are filled with zeros. An access has to fit completely inside the buffer; one that only
// partly overlaps it fails like one that lies outside.
TEST_F(LuauStandardLibrary, Buffer)
{
    // Integers wrap to the width written, so 257 stored as one byte reads back as 1, and
    // multi-byte values are little-endian: the first byte of 0x01020304 is 4. Bit fields count
    // from the lowest bit of byte 0, so 0x55 written at bit 3 is 0x2A8, giving bytes 168 and 2.
    // Copying within one buffer must handle overlap: 'abcdef' copied from 0 to 2 for three bytes
    // becomes 'ababcf'. A count that is left out means the rest of the source, so copying 4 bytes
    // into a buffer of 2 fails.
    EXPECT_CASES({
        {"local b = buffer.create(4) return buffer.len(b) .. buffer.readu32(b, 0) .. type(b) .. typeof(b)",
         "40bufferbuffer"},
        {"return buffer.tostring(buffer.fromstring('abc'))", "abc"},
        {"return buffer.len(buffer.create(0)) .. #buffer.tostring(buffer.create(3))", "03"},
        {"local b = buffer.create(8) buffer.writei8(b, 0, -1) return buffer.readi8(b, 0) .. ' ' .. buffer.readu8(b, 0)",
         "-1 255"},
        {"local b = buffer.create(8) buffer.writeu8(b, 1, 257) return buffer.readu8(b, 1)", "1"},
        {"local b = buffer.create(8) buffer.writei16(b, 2, -2) return buffer.readi16(b, 2) .. ' ' .. "
         "buffer.readu16(b, 2)",
         "-2 65534"},
        {"local b = buffer.create(8) buffer.writei32(b, 4, -5) return buffer.readi32(b, 4) .. ' ' .. "
         "buffer.readu32(b, 4)",
         "-5 4294967291"},
        {"local b = buffer.create(4) buffer.writeu32(b, 0, 0x01020304) return buffer.readu8(b, 0)", "4"},
        {"local b = buffer.create(8) buffer.writef32(b, 0, 0.5) buffer.writef32(b, 4, 0.1) "
         "return buffer.readf32(b, 0) .. ' ' .. tostring(buffer.readf32(b, 4) == 0.1)",
         "0.5 false"},
        {"local b = buffer.create(8) buffer.writef64(b, 0, 0.1) return buffer.readf64(b, 0) == 0.1", "true"},
        {"local b = buffer.create(6) buffer.writestring(b, 1, 'hello', 3) return buffer.readstring(b, 0, 6) == "
         "'\\0hel\\0\\0'",
         "true"},
        {"local b = buffer.fromstring('abcdef') buffer.copy(b, 2, b, 0, 3) return buffer.tostring(b)", "ababcf"},
        {"local a, b = buffer.create(3), buffer.fromstring('xyz') buffer.copy(a, 0, b, 1) return buffer.tostring(a) "
         "== 'yz\\0'",
         "true"},
        {"local b = buffer.create(4) buffer.fill(b, 1, 65, 2) return buffer.tostring(b) == '\\0AA\\0'", "true"},
        {"local b = buffer.create(3) buffer.fill(b, 1, 66) return buffer.readstring(b, 1, 2)", "BB"},
        {"local b = buffer.create(4) buffer.writebits(b, 3, 7, 0x55) return buffer.readbits(b, 3, 7) .. ' ' .. "
         "buffer.readu8(b, 0) .. ' ' .. buffer.readu8(b, 1)",
         "85 168 2"},
        {"local b = buffer.create(5) buffer.writebits(b, 4, 32, 0xffffffff) return buffer.readbits(b, 4, 32) .. ' ' "
         ".. buffer.readbits(b, 0, 4) .. ' ' .. buffer.readbits(b, 36, 4) .. ' ' .. buffer.readbits(b, 0, 0)",
         "4294967295 0 0 0"},
        {"return getmetatable(buffer.create(1)) == nil and tostring(buffer.create(1)):sub(1, 8) == 'buffer: '",
         "true"},
        {"local ok, e = pcall(function() local x = buffer.readu32(buffer.create(4), 1) end) return e",
         "probe:2: buffer access out of bounds"},
        {"local ok, e = pcall(function() local x = buffer.readi8(buffer.create(4), -1) end) return e",
         "probe:2: buffer access out of bounds"},
        {"local ok, e = pcall(function() buffer.writestring(buffer.create(2), 1, 'ab') end) return e",
         "probe:2: buffer access out of bounds"},
        {"local ok, e = pcall(function() buffer.copy(buffer.create(2), 0, buffer.create(4)) end) return e",
         "probe:2: buffer access out of bounds"},
        {"local ok, e = pcall(function() buffer.copy(buffer.create(8), 0, buffer.create(4), 2, 3) end) return e",
         "probe:2: buffer access out of bounds"},
        {"local ok, e = pcall(function() buffer.fill(buffer.create(2), 1, 0, 2) end) return e",
         "probe:2: buffer access out of bounds"},
        {"local ok, e = pcall(function() local x = buffer.readbits(buffer.create(1), 1, 8) end) return e",
         "probe:2: buffer access out of bounds"},
        {"local ok, e = pcall(buffer.readbits, buffer.create(8), 0, 33) return e",
         "invalid argument #3 to 'readbits' (bit count is out of range of [0; 32])"},
        {"local ok, e = pcall(buffer.create, -1) return e", "invalid argument #1 to 'create' (size)"},
        {"local ok, e = pcall(buffer.len, 'abc') return e", "invalid argument #1 to 'len' (buffer expected, got string)"},
        {"local ok, e = pcall(buffer.len, vector.one) return e", "invalid argument #1 to 'len' (buffer expected, got vector)"},
        {"return typeof(buffer.create(12)) .. ' ' .. type(buffer.create(4))", "buffer buffer"},
    });
}

// Sizes a script asks for are checked against the memory budget before anything is allocated.
TEST_F(LuauStandardLibrary, SizesAreCheckedAgainstTheMemoryBudget)
{
    // Starts from the default limits and changes just the one this test is about, so the other
    // limits can't be what stops a row.
    Limits limits;
    // 8 MiB. The buffer of 64 MiB is far above it, and a table of 4 * 1024 * 1024 slots needs at
    // least 32 MiB even at 8 bytes a slot.
    limits.memoryBudget = 8u << 20;
    // Limits are taken when a context is made, so the test needs a new one before its first row;
    // changing the struct afterwards has no effect on the rows below.
    MakeContext(limits);
    // In the joining rows the inputs fit and only the result doesn't: table.create(16, big) holds
    // one 1 MiB string sixteen times over, but joining it would need 16 MiB. The 1 MiB buffer in
    // the middle has to succeed, which shows both that the budget isn't simply exhausted and that
    // refusals before it left the context usable.
    ExpectCases({
        {"local ok, e = pcall(function() local x = buffer.create(64 * 1024 * 1024) end) return e",
         "probe:2: not enough memory"},
        {"local ok, e = pcall(function() local x = table.create(4 * 1024 * 1024) end) return e",
         "probe:2: not enough memory"},
        {"return buffer.len(buffer.create(1024 * 1024))", "1048576"},
        {"local big = string.rep('x', 1024 * 1024) local ok, e = pcall(function() "
         "local s = table.concat(table.create(16, big)) end) return e",
         "probe:2: not enough memory"},
        {"local big = string.rep('x', 1024 * 1024) local ok, e = pcall(function() "
         "local s = string.format(string.rep('%s', 16), table.unpack(table.create(16, big))) end) return e",
         "probe:2: not enough memory"},
    });
}

// Numbers print as the shortest text that reads back as the same double.
TEST_F(LuauStandardLibrary, NumberPrinting)
{
    EXPECT_CASES({
        {"return tostring(math.pi)", "3.141592653589793"},
        {"return tostring(2^53 - 1)", "9007199254740991"},
        {"return tostring(0.1) .. ' ' .. tostring(1/3)", "0.1 0.3333333333333333"},
        {"return tostring(100) .. ' ' .. tostring(-0.5) .. ' ' .. tostring(123456789012)", "100 -0.5 123456789012"},
        {"return tostring(1e100) .. ' ' .. tostring(2^-1074) .. ' ' .. tostring(1e-7)", "1e+100 5e-324 1e-07"},
        {"return tostring(1/0) .. ' ' .. tostring(-1/0) .. ' ' .. tostring(-0)", "inf -inf -0"},
        {"return tostring(0.1 + 0.2)", "0.30000000000000004"},
        // plain decimals while the point is within 5 places before the digits and 21 after them
        {"return tostring(1e15) .. ' ' .. tostring(1e20) .. ' ' .. tostring(1e21)",
         "1000000000000000 100000000000000000000 1e+21"},
        {"return tostring(1e-5) .. ' ' .. tostring(1.5e-6) .. ' ' .. tostring(1e-7) .. ' ' .. tostring(-2.5e-8)",
         "0.00001 0.0000015 1e-07 -2.5e-08"},
        {"return tostring(2^63) .. ' ' .. tostring(-1.5e300) .. ' ' .. tostring(123456.789e3)",
         "9223372036854776000 -1.5e+300 123456789"},
        {"return tostring(0/0) .. ' ' .. tostring(-(0/0)) .. ' ' .. tostring(math.huge)", "nan nan inf"},
        {"return select(2, table.unpack(string.split(1/3, '.')))", "3333333333333333"},
        {"return ('x'):gsub('x', 1/3) .. ('ab'):gsub('%w', { a = 0.1 + 0.2 }) .. tostring(string.find(1/3, '3333333333333333'))",
         "0.33333333333333330.30000000000000004b3"},
        // joined by `..`, numbers read as tostring writes them; strings and __concat are untouched
        {"local x = 1/3 return 'a' .. x .. 1e15 .. (2^53 - 1)", "a0.333333333333333310000000000000009007199254740991"},
        {"local s = 'x' s ..= 0.1 + 0.2 local t = { n = 1.5 } t.n ..= '!' return s .. ' ' .. t.n", "x0.30000000000000004 1.5!"},
        {"local n = 2 return n .. n * 1.5 .. -n .. #'ab' .. `{n}` .. 'z'", "23-222z"},
        {"local t, k = { 'a', 'b' }, 2 t[k] ..= k / 4 .. 1 local u = ((t[2] .. k) .. k) == 'x' and 1 or [[l]] .. k "
         "return t[k] .. u",
         "b0.51l2"},
        {"local m = { __concat = function(a, b) return 'joined' end } return 1/3 .. setmetatable({}, m)", "joined"},
        {"local ok, e = pcall(function() local s = 'a' .. {} end) return e", "probe:2: attempt to concatenate string with table"},
        {"local ok, e = pcall(function() local s = 1 ..\n\n undefined() end) return e", "probe:4: attempt to call a nil value"},
        {"return table.concat({ 1/3, 'b', 2^53 }, ',') .. table.concat({ 1, 2, 3 }, '', 2) .. table.concat({}, 'x')",
         "0.3333333333333333,b,900719925474099223"},
        {"return table.concat(table.freeze({ 'p', 'q' }), '-', 1, 2)", "p-q"},
        {"local ok, e = pcall(table.concat, { 1, {}, 3 }) return e", "invalid value (at index 2) in table for 'concat'"},
        {"local ok, e = pcall(table.concat, { 1 }, ',', 1, 2) return e", "invalid value (at index 2) in table for 'concat'"},
        {"return `{math.pi}`", "3.141592653589793"},
        {"return string.format('%s|%5s|%.3s', math.pi, 1, 0.5)", "3.141592653589793|    1|0.5"},
        {"return string.format('%* %* %* %*', 1.5, 'x', true, nil)", "1.5 x true nil"},
        {"return string.format('%d%%%*', 3, 0.1)", "3%0.1"},
        {"return string.format('%5.1f|%x', 2.5, 255)", "  2.5|ff"},
        {"return string.format('%.2f|%f|%.0f|%.f|%.2f|%.2f|%d|%.3f', 2.675, 1/3, 0.5, 1.5, -0.0, 1e22, -7, 2^-1074)",
         "2.67|0.333333|0|2|-0.00|10000000000000000000000.00|-7|0.000"},
        {"return #string.format(string.rep('%.2f', 100), table.unpack(table.create(100, 1/3)))", "400"},
        {"return string.format('%*', setmetatable({}, { __tostring = function() return 'obj' end }))", "obj"},
        {"local ok, e = pcall(string.format, '%*') return e", "missing argument #2"},
        {"error(0.1 + 0.2, 0)", "error: 0.30000000000000004"},
        // string.format's conversions
        {R"(return string.format('%q', 'a\n"b\r\0c') == '"a\\\n\\"b\\r\\000c"')", "true"},
        {"return string.format('%q|%5q', 1/3, 'x')", "\"0.3333333333333333\"|\"x\""},
        {"return string.format('%d %d %i %x', 3.7, -3.7, 2^53, -1)", "3 -3 9007199254740992 ffffffffffffffff"},
        {"return string.format('%5.2f|%c%c|%-5s|%.3s|%5s', 1/3, 72, 105, 'ab', 'abcdef', 'xy')",
         " 0.33|Hi|ab   |abc|   xy"},
        {"return string.format('%s %s %g %e', 1e15, 2^53, 0.5, 1)", "1000000000000000 9007199254740992 0.5 1.000000e+00"},
        {"return #string.format('%s', string.rep('x', 300)) .. #string.format('%5s', string.rep('x', 300))", "300300"},
        {"return string.format('%d', 0/0) == string.format('%d', -2^63)", "true"},
        {"local ok, e = pcall(string.format, '%d') return e", "missing argument #2"},
        {"local ok, e = pcall(string.format, '%s %s', 1) return e", "missing argument #3"},
        {"local ok, e = pcall(string.format, '%s', {}) return e", "invalid argument #2 to 'format' (string expected, got table)"},
        {"local ok, e = pcall(string.format, '%d', 'x') return e", "invalid argument #2 to 'format' (number expected, got string)"},
        {"local ok, e = pcall(string.format, '%y', 1) return e", "invalid option '%y' to 'format'"},
        {"local ok, e = pcall(string.format, 'a%', 1) return e", "invalid option '%' to 'format'"},
        {"local ok, e = pcall(string.format, '%5*', 1) return e", "'%*' does not take a form"},
        {"local ok, e = pcall(string.format, '%123d', 1) return e", "invalid format (width or precision too long)"},
        {"local ok, e = pcall(string.format, '%------d', 1) return e", "invalid format (repeated flags)"},
        // the printable-character class
        {"return ('a b\\tc!'):gsub('%g', '.')", ". .\t.."},
    });
}

// Rules that cross the language and its library: when metamethods take part, which positions the
// table functions accept, how loops handle an odd step, and which date conversions exist. Error
// rows sit next to working ones so that the edge between them is visible.
TEST_F(LuauStandardLibrary, MetamethodAndLibraryRules)
{
    // table.remove accepts one position past the end and returns nil, so 3 is fine for two
    // elements and 5 is an error. table.move must cope with overlap: moving slots 1 to 3 onto 2
    // gives 1,1,2,3 only if it copies from the back, while moving 2 to 3 onto 1 needs the front
    // first. Its size checks come before any copying, or the row with 2^31 - 1 elements would run
    // for a very long time. The loop row builds 321 by counting down and adds one for 1, 1.5 and
    // 2, making 324.
    EXPECT_CASES({
        // the length operator
        {"return #setmetatable({}, { __len = function() return 42 end })", "42"},
        {"return #{ 1, 2, 3 } + #'ab'", "5"},
        {"local t = table.freeze({ 1, 2 }) return #t", "2"},
        {"return #setmetatable({ 1 }, { __index = {} })", "1"},
        {"local ok, e = pcall(function() local n = #nil end) return e", "probe:2: attempt to get length of a nil value"},
        {"local ok, e = pcall(function() local n = #vector.one end) return e",
         "probe:2: attempt to get length of a vector value"},
        // generalized iteration over an object with __call
        {"local n = 0 local it = setmetatable({}, { __call = function(_, _, i) i = (i or 0) + 1 "
         "if i <= 3 then return i end end }) for i in it do n = n + i end return n",
         "6"},
        {"local n = 0 for k, v in setmetatable({ 1, 2 }, {}) do n = n + v end return n", "3"},
        // table.insert and table.remove positions
        {"local t = { 1, 2 } table.insert(t, 3, 9) return table.concat(t, ',')", "1,2,9"},
        {"local t = { 1, 2 } table.insert(t, 1, 9) return table.concat(t, ',')", "9,1,2"},
        // A position outside the array sets that slot and moves nothing, as Luau does.
        {"local ok, e = pcall(table.insert, { 1 }, 0, 5) return tostring(ok) .. tostring(e)", "truenil"},
        {"local t = { 1 } table.insert(t, 3, 5) return tostring(t[2]) .. t[3] .. #t", "nil51"},
        {"local t = { 1 } table.insert(t, 0, 5) return tostring(t[0]) .. t[1] .. #t", "511"},
        {"local t = { 1 } table.insert(t, -2, 5) return t[-2] .. table.concat(t, ',')", "51"},
        {"local t = { 1, 2, 3 } return table.remove(t, 1) .. table.concat(t, ',')", "12,3"},
        {"local t = { 1, 2 } return tostring(table.remove(t, 3)) .. #t", "nil2"},
        {"return tostring(table.remove({}))", "nil"},
        {"local ok, e = pcall(table.remove, { 1, 2 }, 5) return e", "invalid argument #2 to 'remove' (position out of bounds)"},
        // table.move
        {"return table.concat(table.move({ 1, 2, 3 }, 1, 3, 2), ',')", "1,1,2,3"},
        {"return table.concat(table.move({ 1, 2, 3 }, 2, 3, 1), ',')", "2,3,3"},
        {"return table.concat(table.move({ 1, 2 }, 1, 2, 1, { 7, 8, 9 }), ',')", "1,2,9"},
        {"return #table.move({ 1 }, 1, 0, 5)", "1"},
        {"local ok, e = pcall(table.move, {}, 1, 2^31 - 1, 2) return e",
         "invalid argument #4 to 'move' (destination wrap around)"},
        {"local ok, e = pcall(table.move, {}, -2^31, 2^31 - 1, 1) return e",
         "invalid argument #3 to 'move' (too many elements to move)"},
        // numeric for with a step of zero
        {"local ok, e = pcall(function() local z = 0 for i = 1, 2, z do end end) return e",
         "probe:2: 'for' step is zero"},
        {"local ok, e = pcall(function() for i = 1, 2, 0 do end end) return e", "probe:2: 'for' step is zero"},
        {"local n = 0 for i = 3, 1, -1 do n = n * 10 + i end for i = 1, 2, 0.5 do n = n + 1 end return n", "324"},
        // os.date formats
        {"return os.date('%Y', 0) .. os.date('!%H:%M', 3600)", "197001:00"},
        {"return type(os.date('*t', 0))", "table"},
        {"local ok, e = pcall(os.date, '%Q') return e", "invalid argument #1 to 'date' (invalid conversion specifier '%Q')"},
        {"local ok, e = pcall(os.date, '%') return e", "invalid argument #1 to 'date' (invalid conversion specifier '%')"},
        {"local ok, e = pcall(os.date, '%Ec') return e", "invalid argument #1 to 'date' (invalid conversion specifier '%E')"},
    });
}

// Errors read as Luau's where the VM words them otherwise, both as pcall sees them and as the
// engine is told of them.
TEST_F(LuauStandardLibrary, ErrorTexts)
{
    // Two distinctions run through the rows. An argument that was left out is "missing", while an
    // explicit nil is "invalid ... got nil", so the argument count matters and not just the value.
    // And a library function called straight by pcall has no script line to blame, so its text has
    // no prefix, while the same call made inside a script function starts with "probe:2:".
    // Handlers given to xpcall and errors that come out of coroutines see the same finished text.
    // The last two rows have no pcall around them, so they check what the host receives.
    EXPECT_CASES({
        {"local ok, e = pcall(bit32.band, 'x') return e", "invalid argument #1 to 'band' (number expected, got string)"},
        {"local ok, e = pcall(function() local x = bit32.band({}) end) return e",
         "probe:2: invalid argument #1 to 'band' (number expected, got table)"},
        {"local ok, e = pcall(buffer.len) return e", "missing argument #1 to 'len' (buffer expected)"},
        {"local ok, e = pcall(vector.dot, vector.one) return e", "missing argument #2 to 'dot' (vector expected)"},
        {"local ok, e = pcall(vector.dot, vector.one, 1) return e",
         "invalid argument #2 to 'dot' (vector expected, got number)"},
        {"local ok, e = pcall(string.split) return e", "missing argument #1 to 'split' (string expected)"},
        {"local ok, e = pcall(string.split, nil) return e", "invalid argument #1 to 'split' (string expected, got nil)"},
        {"local ok, e = pcall(table.insert, 1, 2) return e", "invalid argument #1 to 'insert' (table expected, got number)"},
        {"local ok, e = pcall(function() local x = math.floor() end) return e", "probe:2: missing argument #1 to 'floor' (number expected)"},
        {"local ok, e = pcall(function() local x = string.sub() end) return e", "probe:2: missing argument #1 to 'sub' (string expected)"},
        {"local ok, e = pcall(function() local x = math.floor('a') end) return e",
         "probe:2: invalid argument #1 to 'floor' (number expected, got string)"},
        {"local ok, e = pcall(function() assert() end) return e", "probe:2: missing argument #1"},
        {"local ok, e = pcall(function() assert(false, 'said so') end) return e", "probe:2: said so"},
        {"local ok, e = pcall(function() assert(nil) end) return e", "probe:2: assertion failed!"},
        {"local ok, e = pcall(function() not_defined() end) return e", "probe:2: attempt to call a nil value"},
        {"local ok, e = pcall(function() local t = {} t.method() end) return e", "probe:2: attempt to call a nil value"},
        {"local ok, e = pcall(function() local t = {} t:method() end) return e", "probe:2: attempt to call missing method 'method' of table"},
        {"local ok, e = pcall(function() local n = 1 n() end) return e", "probe:2: attempt to call a number value"},
        {"local ok, e = pcall(function() local x = math.random(1, 2, 3) end) return e",
         "probe:2: wrong number of arguments"},
        {"local ok, e = pcall(function() local x = math.random(0) end) return e",
         "probe:2: invalid argument #1 to 'random' (interval is empty)"},
        {"local ok, e = pcall() return e", "error: probe:2: missing argument #1 to 'pcall'"},
        {"local ok, e = pcall(function() local x = math.random(2, 1) end) return e",
         "probe:2: invalid argument #2 to 'random' (interval is empty)"},
        {"local x = math.random(3) local y = math.random(2, 4) local z = math.random() "
         "return x >= 1 and x <= 3 and y >= 2 and y <= 4 and z >= 0 and z < 1",
         "true"},
        {"local ok, e = xpcall(function() not_defined() end, function(m) return 'handled: ' .. m end) return e",
         "handled: probe:2: attempt to call a nil value"},
        {"local co = coroutine.create(function() not_defined() end) local ok, e = coroutine.resume(co) return e",
         "probe:2: attempt to call a nil value"},
        {"local ok, e = pcall(coroutine.wrap(function() not_defined() end)) return e",
         "probe:2: attempt to call a nil value"},
        {"local ok, e = pcall(error, { code = 1 }) return type(e) .. e.code", "table1"},
        {"local ok, e = pcall(function() local a = nil a() end) return ok", "false"},
        {"local ok, e = pcall(function() return 1, 2 end) return tostring(ok) .. e", "true1"},
        // what the engine is told
        {"not_defined()", "error: probe:2: attempt to call a nil value"},
        {"local x = math.floor()", "error: probe:2: missing argument #1 to 'floor' (number expected)"},
    });
}

// pcall's own script code never holds a yield, a step or a budget fault of the script's.
TEST_F(LuauStandardLibrary, ProtectedCallsStayTransparent)
{
    // The first call of the wrapped function runs up to the yield inside pcall; the second resumes
    // it there with 41, and the pcall returns 41 + 1. That needs pcall to survive being suspended
    // and resumed. Level 2 in the other row blames the line that called f, so any helper frame
    // pcall adds must not shift the count.
    EXPECT_CASES({
        {"local co = coroutine.wrap(function() local ok, v = pcall(function() return coroutine.yield(1) + 1 end) "
         "return v end) co() return co(41)",
         "42"},
        {"local function f() error('up', 2) end local ok, e = pcall(function() f() end) return e", "probe:2: up"},
    });
    // The yield rows above run with the default limits; the small budget is for the endless loop
    // alone.
    Limits limits;
    // Enough for the loop to go round many times, yet small enough that the test ends quickly.
    limits.instructionBudget = 20000;
    // Replaces the context used so far, along with everything the earlier rows left in it.
    MakeContext(limits);
    // The loop has no exit of its own, so the test can finish only if the budget error passes
    // through pcall. If pcall caught it like an ordinary error, the script would carry on with the
    // next round. The error is reported without any pcall around it, hence the "error: " prefix.
    ExpectCases({{"while true do pcall(function() end) end", "error: probe:2: script exceeded its instruction budget"}});
}

// Vectors are values: equal vectors are raw-equal and one table key.
TEST_F(LuauStandardLibrary, VectorsCompareByValue)
{
    // Two vectors made separately from the same components must count as one key: writing under
    // vector.one and then under create(1, 1, 1) leaves one entry holding 2, printed as 12. In the
    // loop i % 10 takes ten different values over 100 rounds, so the table must end with ten keys.
    // A vector that comes out of arithmetic has to meet the same rule as one that was created
    // directly.
    EXPECT_CASES({
        {"return rawequal(vector.create(1, 2, 3), vector.create(1, 2, 3))", "true"},
        {"return rawequal(vector.create(1, 2, 3), vector.create(1, 2, 4))", "false"},
        {"local t = {} t[vector.create(1, 2, 3)] = 'a' return t[vector.create(1, 2, 3)]", "a"},
        {"local t = {} t[vector.one] = 1 t[vector.create(1, 1, 1)] = 2 local n = 0 for _ in pairs(t) do n = n + 1 end "
         "return n .. t[vector.one]",
         "12"},
        {"return rawequal(vector.create(1, 2, 3) + vector.zero, vector.create(1, 2, 3))", "true"},
        {"return vector.create(0.5, 0, 0) == vector.create(0.5, 0, 0) and vector.one ~= vector.zero", "true"},
        {"local t = {} for i = 1, 100 do t[vector.create(i % 10, 0, 0)] = i end local n = 0 "
         "for _ in pairs(t) do n = n + 1 end return n",
         "10"},
    });
}

// A state's library objects come from a region of its own: scripts that drop them and make garbage
// until the collector frees them leave a state that keeps working, within its budget, and closes
// cleanly (the address sanitizer build checks that no region block reaches the allocator).
TEST_F(LuauStandardLibrary, LibraryObjectsDroppedByScriptsLeaveASoundState)
{
    // Default limits apart from memory, so that garbage has to be collected while the script runs.
    Limits limits;
    // 4 MiB, far less than the tables and strings made below would need if none of them were
    // freed.
    limits.memoryBudget = 4u << 20;
    // A new context is needed for the budget to apply, and it starts with its libraries complete,
    // which the count of removed entries relies on.
    MakeContext(limits);
    // Each library's keys are gathered first and removed afterwards, so the table isn't changed
    // while it is being walked. The 100000 short-lived tables then push the collector into freeing
    // the functions that nothing refers to any more. Checking that more than 100 entries were
    // removed guards against the test passing because the libraries were empty. The base functions
    // used here, such as pairs and tostring, are not in the list and keep working.
    ExpectCases({{"local n = 0 for _, lib in ipairs({ string, table, math, bit32, buffer, vector, utf8, os }) do "
                  "local keys = {} for k in pairs(lib) do keys[#keys + 1] = k end "
                  "for _, k in ipairs(keys) do lib[k] = nil n = n + 1 end end "
                  "for i = 1, 100000 do local t = { i, tostring(i) } end return n > 100",
                  "true"}});
    // Runs in the same context on purpose, after the libraries were emptied: a state damaged by
    // freeing them would show when it next has to allocate and grow a table.
    ExpectCases({{"local t = {} for i = 1, 50000 do t[i] = i end return #t", "50000"}});
}

// Interned vectors are held weakly: a loop making many distinct ones stays within a small budget.
TEST_F(LuauStandardLibrary, InternedVectorsAreCollected)
{
    // As in the test before, memory is the one limit that is changed.
    Limits limits;
    // 4 MiB spread over 200000 vectors is about 21 bytes each, too little to keep a table entry
    // for every one of them.
    limits.memoryBudget = 4u << 20;
    // The budget takes effect with the new context, which also starts with no vectors left over
    // from other scripts.
    MakeContext(limits);
    // No vector is kept beyond its own round, so each can be collected once its x has been read.
    // The sum checks that the values were right as well: 200000 * 200001 / 2 is 20000100000. Each
    // i is below 2^24, so it is held exactly even in a single-precision component.
    ExpectCases({{"local s = 0 for i = 1, 200000 do s = s + vector.create(i, 0, 0).x end return s", "20000100000"}});
}

// Syntax a Luau script may use that the VM's parser lacks or reads otherwise.
TEST_F(LuauStandardLibrary, Syntax)
{
    // Many rows come in pairs, one using the new syntax and one using the same word or sign in its
    // older sense. Double angle brackets give types to a call, yet a < b and b > a still compare;
    // const declares, yet it can also name a variable; continue skips a round, yet it can also be
    // a local. In the interpolation row with nested braces, the escaped brace is text, {1} is the
    // value, and the brace after it is text again, giving {1} followed by a backquote. A surrogate
    // such as U+D800 is written as three bytes, so two of them show lengths 3 and 3.
    EXPECT_CASES({
        // explicit type instantiation
        {"local function id<T>(x: T): T return x end return id<<number>>(5)", "5"},
        {"local function pair<A, B>(a: A, b: B) return b end return pair<<string, {number}>>('a', 7)", "7"},
        {"local o = { m = function(self, x) return x * 2 end } return o:m<<number>>(4)", "8"},
        {"local a, b = 1, 2 return tostring(a < b) .. tostring(b > a)", "truetrue"},
        // escapes inside interpolated strings
        {"local n = 3 return `a\\z   \n   b{n}`", "ab3"},
        {"return `x\\u{48}\\65{1}`", "xHA1"},
        {"return `a\\\nb{1}`", "a\nb1"},
        {"return `a\\\\ b`", "a\\ b"},
        // a backslash before a character of no escape stands for that character
        {"return `a\\ b{1}` .. \"|\\ |\" .. 'c\\ d\\q'", "a b1| |c dq"},
        {"return #\"\\u{D800}\" .. #`\\u{DFFF}`", "33"},
        {"return \"\\u{D800}\" == \"\\237\\160\\128\"", "true"},
        {"return `\\{{1}}\\``", "{1}`"},
        // const declarations
        {"const x = 4 const y: number, z = 5, 6 return x + y + z", "15"},
        {"local const = 2 return const * 3", "6"},
        // contextual names used as identifiers
        {"local goto = 5 return goto + 1", "6"},
        {"local function f(goto) return goto * 2 end return f(4)", "8"},
        {"local t = { goto = 1 } t.goto = t.goto + 1 return t.goto + t['goto']", "4"},
        {"goto = 7 local r = goto goto = nil return r", "7"},
        {"local continue = 3 return continue", "3"},
        {"local export, typeof_ = 1, 2 local type = 3 return export + typeof_ + type", "6"},
        {"local t = { type = 'k', export = 'e', continue = 'c' } return t.type .. t.export .. t.continue", "kec"},
        {"local n = 0 for i = 1, 3 do if i == 2 then continue end n = n + i end return n", "4"},
        // function attributes
        {"@native local function f() return 1 end return f()", "1"},
        {"@checked @native function g() return 2 end return g()", "2"},
        {"local h = @native function() return 3 end return h()", "3"},
    });
}

// Covers the newer math functions: interpolation, remapping a range, number classification and
// gradient noise. Results that are fixed by arithmetic are compared exactly; noise is checked by
// its properties, since its values have no simple closed form.
TEST_F(LuauStandardLibrary, MathAdditions)
{
    // lerp doesn't clamp: a factor of 2 between 0 and 10 gives 20. A factor of 1 must return the
    // second end exactly. map(5, 0, 10, 100, 200) lies halfway along the input range and so gives
    // 150, and the output range may run downwards. Noise is zero at whole coordinates, so the
    // range check samples 200 points off the grid and asks for both signs. NaN, infinity and huge
    // coordinates must still return a number, which needs care when a coordinate is turned into a
    // cell index.
    EXPECT_CASES({
        {"return math.lerp(2, 4, 0.5) .. ' ' .. math.lerp(1, 3, 1) .. ' ' .. math.lerp(0, 10, 2)", "3 3 20"},
        {"return math.map(5, 0, 10, 100, 200) .. ' ' .. math.map(0, 0, 10, 1, -1)", "150 1"},
        {"return tostring(math.isnan(0/0)) .. tostring(math.isnan(1)) .. tostring(math.isinf(-1/0)) .. "
         "tostring(math.isinf(0/0)) .. tostring(math.isfinite(1)) .. tostring(math.isfinite(1/0))",
         "truefalsetruefalsetruefalse"},
        {"return math.noise(1, 2, 3) .. ' ' .. math.noise(0) .. ' ' .. math.noise(-4, 0, 7)", "0 0 0"},
        {"local lo, hi = 0, 0 for i = 1, 200 do local n = math.noise(i * 0.37, i * 0.11, 0.5) "
         "lo = math.min(lo, n) hi = math.max(hi, n) end return lo >= -1 and hi <= 1 and lo < 0 and hi > 0",
         "true"},
        {"return math.noise(0.5, 0.25, 0.75) == math.noise(0.5, 0.25, 0.75) and math.noise(0.5, 0.3, 0.1) ~= 0", "true"},
        // Coordinates past the integers' range still find a lattice cell.
        {"return type(math.noise(1e300, -1e300, 2^63)) .. ' ' .. type(math.noise(0/0, math.huge, -math.huge))", "number number"},
        {"local ok, e = pcall(math.lerp, 1, 2) return e", "missing argument #3 to 'lerp' (number expected)"},
    });
}

// Component-wise vector functions and the signed angle. The expected texts are what tostring
// writes for a vector, so whole numbers appear without a decimal point.
TEST_F(LuauStandardLibrary, VectorAdditions)
{
    // min and max take more than two vectors and work on each component alone, so the result 4, 5,
    // 9 mixes three inputs. clamp refuses bounds whose maximum lies below the minimum and names
    // the component, here y with 1 below 2. Without an axis the angle is not negative; with one
    // its sign follows the direction of turn. A right angle is 1.5707 radians, so floor gives
    // 1570, but for the negative angle it rounds down, away from zero, and gives -1571.
    EXPECT_CASES({
        {"return vector.abs(vector.create(-1, 2, -3))", "1, 2, 3"},
        {"return vector.ceil(vector.create(1.2, -1.2, 3))", "2, -1, 3"},
        {"return vector.floor(vector.create(1.8, -1.2, 3))", "1, -2, 3"},
        {"return vector.sign(vector.create(-5, 0, 2))", "-1, 0, 1"},
        {"return vector.clamp(vector.create(-5, 0.5, 9), vector.zero, vector.one)", "0, 0.5, 1"},
        {"local ok, e = pcall(vector.clamp, vector.zero, vector.create(0, 2, 0), vector.one) return e",
         "invalid argument #3 to 'clamp' (max.y must be greater than or equal to min.y)"},
        {"return vector.lerp(vector.zero, vector.create(2, 4, 6), 0.5)", "1, 2, 3"},
        {"return vector.max(vector.create(1, 5, 3), vector.create(4, 2, 6), vector.create(0, 0, 9))", "4, 5, 9"},
        {"return vector.min(vector.create(1, 5, 3), vector.create(4, 2, 6))", "1, 2, 3"},
        {"return math.floor(vector.angle(vector.create(1, 0, 0), vector.create(0, 1, 0)) * 1000)", "1570"},
        {"return math.floor(vector.angle(vector.create(1, 0, 0), vector.create(0, 1, 0), vector.create(0, 0, -1)) "
         "* 1000)",
         "-1571"},
        {"local ok, e = pcall(vector.abs, 1) return e", "invalid argument #1 to 'abs' (vector expected, got number)"},
    });
}

// bit32, buffer, utf8 and vector are installed at their first use. Each row runs first thing in a
// context of its own, so it is the first look at the globals: whichever way a script looks, the
// libraries are there as if they always were, and a script's own assignment replaces one.
TEST_F(LuauStandardLibrary, DeferredLibrariesAreThereHoweverAScriptLooks)
{
    // These rows bypass ExpectCases, so no wrapper code runs around them, and the expected text is
    // that of the value the body returns. The row with next passes a library name as the previous
    // key, which fails if that key isn't in the table, so the libraries must be in place before
    // the walk begins. The row that clears the globals first saves _G and tostring in locals, as
    // their names are gone afterwards, and the cleared libraries must not come back on their own.
    static const Case kRows[] = {
        {"return type(rawget(_G, 'buffer')) .. type(rawget(getfenv(), 'vector'))", "tabletable"},
        {"return tostring(getmetatable(_G)) .. type(bit32)", "niltable"},
        {"local n = 0 for k in pairs(_G) do if k == 'bit32' or k == 'buffer' or k == 'utf8' or k == 'vector' then "
         "n = n + 1 end end return n",
         "4"},
        // the VM's next that pairs hands out, kept and used on the globals later
        {"local step = pairs({}) local n, k = 0, step(_G) while k ~= nil do if k == 'bit32' or k == 'buffer' or "
         "k == 'utf8' or k == 'vector' then n = n + 1 end k = step(_G, k) end return n",
         "4"},
        {"local k, v = next(_G, 'utf8') return tostring(pcall(next, _G, 'vector'))", "true"},
        {"return #_G .. type(utf8)", "0table"},
        {"buffer = nil return tostring(buffer) .. type(bit32)", "niltable"},
        {"_G.utf8 = 5 return utf8 + 1", "6"},
        {"rawset(_G, 'bit32', nil) return tostring(bit32) .. type(vector)", "niltable"},
        {"setmetatable(_G, { __index = function() return 1 end }) "
         "return type(buffer) .. tostring(missing) .. tostring(getmetatable(_G) ~= nil)",
         "table1true"},
        {"local c = table.clone(_G) return type(c.bit32) .. type(c.vector) .. tostring(getmetatable(c))",
         "tabletablenil"},
        {"local g, s = _G, tostring table.clear(g) return s(g.vector) .. s(g.buffer)", "nilnil"},
        {"table.freeze(_G) return tostring(table.isfrozen(_G)) .. type(rawget(_G, 'utf8')) .. type(buffer)",
         "truetabletable"},
        {"return coroutine.wrap(function() return type(utf8.char) end)()", "function"},
        {"return tostring(notAGlobal) .. ' ' .. select(2, pcall(function() notAGlobal() end))",
         "nil probe:2: attempt to call a nil value"},
        // a library installed after the first error is still named in error texts
        {"pcall(string.rep) local f = bit32.band return select(2, pcall(f, {}))",
         "invalid argument #1 to 'band' (number expected, got table)"},
    };
    // Every row is independent, so rows can be added, removed or reordered freely.
    for (const Case& row : kRows)
    {
        // A new state for each row is what the test depends on: in a shared one the first row
        // would install the libraries, and the later rows would pass without testing anything.
        MakeContext(Limits());
        // The body is evaluated as it stands, and on a failure it is printed to show which way of
        // looking at the globals went wrong.
        EXPECT_EQ(Eval(row.body), row.expected) << row.body;
    }

    // A vector the engine hands over before any script read the library is a whole vector.
    MakeContext(Limits());
    // Set from C++ while the library hasn't been installed yet, so whatever makes vectors behave
    // as vectors can't depend on a script having read the global first.
    context->SetGlobal(u8"given", foundation::core::Variant::From(foundation::core::Float3{1.0f, 2.0f, 3.0f}));
    // Three things are checked at once: the type name, arithmetic together with printing (1, 2, 3
    // doubled is 2, 4, 6), and being raw-equal to a vector the script creates. The last also reads
    // the library for the first time, after the vector already exists.
    EXPECT_EQ(Eval("return typeof(given) .. ' ' .. tostring(given + given) .. ' ' .. "
                   "tostring(rawequal(given, vector.create(1, 2, 3)))"),
              "vector 2, 4, 6 true");

    // An installation counts against the memory budget: refused, it fails the entry as a script's
    // allocation would, and the state goes on (the library installs at its next use).
    // Measured once a chunk has run, so the thread chunks and calls run on is counted.
    MakeContext(Limits());
    // Must come before the measurement below; otherwise the figure would be too low and the tight
    // budget would stop an ordinary chunk as well. The body touches none of the four libraries, so
    // they stay out of the count.
    EXPECT_EQ(Eval("return 0"), "0");
    // The fixture holds the context through a more general type, so it is cast down to the Luau
    // one to reach its VM state. The figure is in bytes and serves as a baseline for the contexts
    // made below, which start out the same way.
    const uint64_t bare = foundation::script::luavm::BytesInUse(
        static_cast<foundation::script::LuauScriptContext*>(context.Get())->State());
    // One struct is used for both budgets that follow; only memoryBudget changes between them.
    Limits tight;
    // Leaves 3000 bytes above what a bare context uses: enough for a small chunk to run, but
    // expected to be too little to install a library.
    tight.memoryBudget = bare + 3000;
    // The context that was measured is replaced, and the new one hasn't installed any of the four
    // libraries yet.
    MakeContext(tight);
    // Reading the global triggers the installation, which is refused. The message has no
    // "probe:2:" prefix, unlike the texts of library functions that fail inside a script function.
    EXPECT_EQ(Eval("return type(buffer)"), "error: not enough memory");
    // The refusal must not leave the state broken or its budget used up: the same context still
    // runs a chunk that needs no library.
    EXPECT_EQ(Eval("return 1 + 1"), "2");
    // 64 KiB above the baseline has to be enough for all four libraries together. If a library
    // grows past that, the last check of this test is the one that fails.
    tight.memoryBudget = bare + 64 * 1024;
    // Limits are read when a context is made, so the larger budget needs a new one; the refused
    // installation isn't retried here.
    MakeContext(tight);
    // Reads the four names in one expression, so all of them have to fit in the budget at the same
    // time.
    EXPECT_EQ(Eval("return type(bit32) .. type(buffer) .. type(utf8) .. type(vector)"), "tabletabletabletable");
}

// Closing is allowed for a coroutine that is suspended, finished or failed, and refused for one
// that is running or that is waiting for another it resumed. Afterwards the status is dead, and
// resuming it reports that.
TEST_F(LuauStandardLibrary, CoroutineClose)
{
    // Closing a failed coroutine returns false with the error it died of; error is called with
    // level 0 there, so the text is just boom. The refusal rows have to call close from inside. In
    // the nested one, each resume puts a true in front of the results and the inner pcall adds its
    // own false, so the message arrives as the fourth value.
    EXPECT_CASES({
        {"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
         "return tostring(coroutine.close(co)) .. coroutine.status(co)",
         "truedead"},
        {"local co = coroutine.create(function() end) return tostring(coroutine.close(co)) .. coroutine.status(co)",
         "truedead"},
        {"local co = coroutine.create(function() error('boom', 0) end) coroutine.resume(co) "
         "local ok, e = coroutine.close(co) return tostring(ok) .. e",
         "falseboom"},
        {"local co co = coroutine.create(function() return pcall(coroutine.close, co) end) "
         "local _, ok, e = coroutine.resume(co) return e",
         "cannot close running coroutine"},
        {"local outer outer = coroutine.create(function() local inner = coroutine.create(function() "
         "return pcall(coroutine.close, outer) end) return coroutine.resume(inner) end) "
         "local _, _, ok, e = coroutine.resume(outer) return e",
         "cannot close normal coroutine"},
        {"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) coroutine.close(co) "
         "local ok, e = coroutine.resume(co) return e",
         "cannot resume dead coroutine"},
    });
}

} // namespace

// Rows where the library read differently from Luau: the texts of its errors, string.packsize's
// counts, math.min and math.max over NaN, vectors as values, and a comparator that resizes what it
// sorts.
TEST_F(LuauStandardLibrary, ConformanceRows)
{
    // The anonymous namespace has closed, but its fixture and row type are still visible in this
    // source, so the tests from here on belong to the same suite. In min and max a NaN in first
    // place stays, because no comparison with it is true, while a later NaN is passed over: min(2,
    // 0/0, 1) is 1. Comparing two such results with ~= tests for NaN. For packsize 1073741824 is
    // the largest total accepted, and one byte more is refused. A comparator may add a named key
    // to the table it sorts, but not change the array's length.
    EXPECT_CASES({
        {"local ok, e = pcall(vector.dot, vector.create(1, 2, 3)) return e", "missing argument #2 to 'dot' (vector expected)"},
        {"local ok, e = pcall(vector.cross) return e", "missing argument #1 to 'cross' (vector expected)"},
        {"local f, e = loadstring('x = = 1') return e:sub(1, 19)", "[string \"x = = 1\"]:"},
        {"local f, e = loadstring('local a = 1\\nlocal b = = 2') return e:match('^[^:]+:%d+:')", "[string \"local a = 1...\"]:2:"},
        {"local f, e = loadstring('x = = 1', '=named') return e:sub(1, 8)", "named:1:"},
        {"return string.packsize('c1073741824')", "1073741824"},
        {"return string.packsize('c123456789') + string.packsize('i4c10')", "123456803"},
        {"local ok, e = pcall(string.packsize, 'c1' .. string.rep('0', 40)) return tostring(ok)", "false"},
        {"local ok, e = pcall(string.packsize, 'c1073741824c1') return e", "format result too large"},
        {"return math.min(0/0, 2) ~= math.min(0/0, 2)", "true"},
        {"return math.max(0/0, 2) ~= math.max(0/0, 2)", "true"},
        {"return math.min(2, 0/0, 1)", "1"},
        {"return math.max(2, 0/0, 3)", "3"},
        {"return math.min(3, 1, 2) .. math.max(3, 1, 2) .. math.min(5)", "135"},
        {"local ok, e = pcall(math.min) return e", "missing argument #1 to 'min' (number expected)"},
        {"return rawequal(vector.create(-0, 1, 2), vector.create(0, 1, 2))", "true"},
        {"local t = {} t[vector.create(0, -0, 0)] = 'zero' return t[vector.zero]", "zero"},
        {"return rawequal(vector.create(1, 2, 3), vector.create(1, 2, 3.5))", "false"},
        {"local t = { 3, 1, 2 } local ok, e = pcall(table.sort, t, function(a, b) t[#t + 1] = 0 return a < b end) "
         "return e",
         "table modified during sorting"},
        {"local t = { 3, 1, 2 } local ok, e = pcall(table.sort, t, function(a, b) t[#t] = nil return a < b end) "
         "return e",
         "table modified during sorting"},
        {"local t = { 3, 1, 2 } local n = 0 table.sort(t, function(a, b) n += 1 t.seen = n return a < b end) "
         "return table.concat(t, ',')",
         "1,2,3"},
        {"local a = { 1, 2 } table.insert(a, 0, 0) return tostring(a[0]) .. #a .. a[1] .. a[2]", "0212"},
        {"local ok, e = pcall(string.packsize, 'c1073741824') return tostring(ok) .. e", "true1073741824"},
    });
}

// newproxy as Luau has it: an empty userdata, with a fresh metatable on request, whose metamethods
// work and whose __gc is kept but never run.
TEST_F(LuauStandardLibrary, NewProxy)
{
    // Without an argument or with false the proxy has no metatable; with true it gets one of its
    // own, which the script fetches with getmetatable and fills in. Two proxies with the same __eq
    // compare equal but remain different objects, as rawequal shows. A __gc entry must read back
    // as it was stored, whether it was assigned or set with rawset, though it is never called. The
    // metatable appears to have no metatable itself, yet an attempt to change that is refused as
    // protected. A proxy is also not to be taken for a vector or a buffer.
    EXPECT_CASES({
        {"return type(newproxy()) .. typeof(newproxy(true)) .. tostring(getmetatable(newproxy()))", "userdatauserdatanil"},
        {"return type(getmetatable(newproxy(true))) .. tostring(getmetatable(newproxy(false)))", "tablenil"},
        {"local p = newproxy(true) local m = getmetatable(p) m.__index = function(_, k) return k .. '!' end "
         "m.__len = function() return 7 end m.__tostring = function() return 'proxy' end return p.hi .. #p .. tostring(p)",
         "hi!7proxy"},
        {"local a, b = newproxy(true), newproxy(true) local eq = function() return true end "
         "getmetatable(a).__eq = eq getmetatable(b).__eq = eq return tostring(a == b) .. tostring(rawequal(a, b))",
         "truefalse"},
        {"local p = newproxy(true) local m = getmetatable(p) m.__gc = print return tostring(m.__gc == print)", "true"},
        {"local m = getmetatable(newproxy(true)) rawset(m, '__gc', print) return tostring(m.__gc == print)", "true"},
        {"return tostring(getmetatable(getmetatable(newproxy(true))))", "nil"},
        {"local ok, e = pcall(setmetatable, getmetatable(newproxy(true)), nil) return e",
         "cannot change a protected metatable"},
        {"local ok, e = pcall(newproxy, 1) return e", "invalid argument #1 to 'newproxy' (nil or boolean expected, got number)"},
        {"local ok, e = pcall(vector.magnitude, newproxy()) return e",
         "invalid argument #1 to 'magnitude' (vector expected, got userdata)"},
        {"local ok, e = pcall(buffer.len, newproxy()) return e", "invalid argument #1 to 'len' (buffer expected, got userdata)"},
    });
}

// Threads as Luau runs them: a script's main chunk runs in a yieldable thread, and protected calls
// nest only as deep as the nesting bound, past which a call fails with "C stack overflow".
TEST_F(LuauStandardLibrary, ThreadsAndProtectedCallDepth)
{
    // Loading runs the chunk, so the global is set by the time this returns. It is an ASSERT
    // because the next check reads that global and would mean nothing if the load had failed.
    ASSERT_TRUE(Load("chunkYieldable = coroutine.isyieldable()", "chunk").IsOk());
    // Reads what the chunk saw while it was running, not the state of the thread that evaluates
    // this line.
    EXPECT_EQ(Eval("return chunkYieldable"), "true");
    // Being allowed to yield isn't the same as having someone to yield to: no coroutine of the
    // script surrounds the main chunk, so the yield ends the load with an error.
    EXPECT_EQ(Load("coroutine.yield()", "yields"), foundation::core::ErrorCode::Unknown);
    // Read straight after the load that failed, before another script call can leave a message of
    // its own.
    EXPECT_EQ(LastMessage(), "script call yielded outside a coroutine");
    // The recursive row allows a range, more than 50 and fewer than 200 calls, so the bound can be
    // tuned without touching the test. The rows with 300 rely on it: 300 pcalls left waiting in
    // suspended coroutines are more than the bound, so the final pcall works only if they aren't
    // counted against the caller. Running the recursion twice must give the same depth, or some
    // level wasn't given back on the way out. The row with 7900 arguments resumes a coroutine that
    // is 16000 calls deep; the failure has to land in that coroutine and not in the one resuming
    // it.
    EXPECT_CASES({
        {"return coroutine.isyieldable()", "true"},
        {"local n, last = 0, nil local function f() n += 1 local ok, e = pcall(f) if not ok and not last then last = e end end "
         "f() return tostring(n > 50 and n < 200) .. ' ' .. last",
         "true C stack overflow"},
        // the depth is given back as each call returns, whatever it returned
        {"local n = 0 local function f() n += 1 pcall(f) end f() local first = n n = 0 f() return tostring(first == n)", "true"},
        {"local function f() pcall(f) end f() return select(2, pcall(error, 'after'))", "after"},
        {"local r local function g() if not pcall(g) and not r then "
         "r = select(2, xpcall(print, function(e) return 'h: ' .. e end)) end end g() return r",
         "h: C stack overflow"},
        // what a resume hands a suspended coroutine is what its yield returns
        {"local co = coroutine.create(function(a, b) local c, d = coroutine.yield(a + b) local e = coroutine.yield(c * d) "
         "return e .. '!' end) local _, x = coroutine.resume(co, 1, 2) local _, y = coroutine.resume(co, 3, 4) "
         "local _, z = coroutine.resume(co, 'end') return x .. ' ' .. y .. ' ' .. z .. ' ' .. coroutine.status(co)",
         "3 12 end! dead"},
        {"local f = coroutine.wrap(function(...) local n = select('#', ...) while true do n = select('#', coroutine.yield(n)) end end) "
         "return f(1, 2, 3) .. f() .. f(nil, nil) .. f(unpack({}, 1, 300))",
         "302300"},
        {"local co = coroutine.create(function() local ok, v = pcall(coroutine.yield, 5) return tostring(ok) .. v end) "
         "coroutine.resume(co) return select(2, coroutine.resume(co, 'x'))",
         "truex"},
        // a coroutine deep in its calls that cannot take what it is handed fails itself, with its own error
        {"local args = {} for i = 1, 7900 do args[i] = i end "
         "local function deep(n) if n == 0 then return coroutine.yield() end local r = deep(n - 1) return r end "
         "local co = coroutine.create(deep) coroutine.resume(co, 16000) local ok, e = coroutine.resume(co, unpack(args)) "
         "return tostring(ok) .. ' ' .. e .. ' ' .. coroutine.status(co)",
         "false stack overflow dead"},
        // the wrappers' own refusals name the line that called them, as the builtins' do
        {"local ok, e = pcall(function() xpcall(print) end) return e", "probe:2: missing argument #2 to 'xpcall'"},
        {"local ok, e = pcall(xpcall, print) return e", "missing argument #2 to 'xpcall'"},
        {"local ok, e = pcall(pcall) return e", "missing argument #1 to 'pcall'"},
        // pcalls a suspended coroutine left pending are not the resumer's
        {"local cos = {} for i = 1, 300 do local co = coroutine.create(function() pcall(coroutine.yield) end) "
         "coroutine.resume(co) cos[i] = co end return tostring(pcall(function() return 1 end))",
         "true"},
        {"local co = coroutine.wrap(function() for i = 1, 300 do pcall(coroutine.yield) end end) "
         "for i = 1, 300 do co() end return select(2, pcall(function() return 'room' end))",
         "room"},
    });
}

// Interpolation in text loaded at run time writes its values with the library's own functions, as
// the script's own interpolation does, whatever the script put in the globals before loading it.
TEST_F(LuauStandardLibrary, InterpolationInLoadedTextUsesTheLibrarysOwnFunctions)
{
    // Placed in front of a row's script: it keeps the real functions in locals and then puts in
    // replacements that return a fixed word. If interpolation looked the functions up by their
    // global names, that word would turn up in the result.
    const std::string replace =
        "local tostring0, format0 = tostring, string.format "
        "tostring = function() return 'replaced' end string.format = function() return 'replaced' end ";
    // Puts the originals back before the row returns. The rows share one context, so without this
    // the replacements would still be there for every later row, and the wrapper around each row
    // needs tostring.
    const std::string restore = " tostring, string.format = tostring0, format0 ";
    // The std::string temporaries behind c_str() live until the end of the full expression, which
    // here is the whole call, so the pointers stay valid while the rows run. Moving these rows
    // into a named array first would leave the pointers dangling. The text is loaded and run
    // between the replacement and the restoring. The third row does the same for interpolation
    // written in the script itself, and the last shows that a value's own __tostring still counts.
    EXPECT_CASES({
        {(replace + "local r = load('return `{2}`')() " + restore + "return r").c_str(), "2"},
        {(replace + "local r = loadstring('local x = 0.1 return `a{x}b{true}{nil}`')() " + restore + "return r").c_str(),
         "a0.1btruenil"},
        {(replace + "local r = `{2}` " + restore + "return r").c_str(), "2"},
        {(replace + "local r = load('return `{setmetatable({}, { __tostring = function() return \"meta\" end })}`')() " +
          restore + "return r")
             .c_str(),
         "meta"},
    });
}

// Where a script first meets each library, the answer and the error text are Luau's: one table per
// library, a row per statement.
TEST_F(LuauStandardLibrary, BaseFunctionsAnswerAsLuau)
{
    // assert passes all of its arguments through when the first is true, hence the count of 3. Its
    // message may be a string or a number, but not a table, whereas error hands a table on as the
    // same object. The __tostring rows fix what may come back: a string or a number, with 12
    // turned into the string "12"; nothing, a boolean or a table is an error. That rule has to
    // hold on each route that prints a value, so tostring, print and interpolation are tried
    // separately.
    EXPECT_CASES({
        {"return select(2, pcall(assert))", "missing argument #1"},
        {"local ok, e = pcall(function() assert() end) return e", "probe:2: missing argument #1"},
        {"return select('#', assert(1, 2, 3))", "3"},
        {"local ok, e = pcall(function() assert(false, {}) end) return e",
         "probe:2: invalid argument #2 to 'assert' (string expected, got table)"},
        {"return select(2, pcall(function() assert(false, 5) end))", "probe:2: 5"},
        {"return select(2, pcall(function() error(5) end))", "probe:2: 5"},
        {"return select(2, pcall(function() error('x', 0) end))", "x"},
        {"local t = {} return select(2, pcall(function() error(t) end)) == t", "true"},
        {"return select(2, pcall(tostring, setmetatable({}, { __tostring = function() return {} end })))",
         "'__tostring' must return a string"},
        {"return select(2, pcall(tostring, setmetatable({}, { __tostring = function() end })))",
         "'__tostring' must return a string"},
        {"local ok, e = pcall(function() return tostring(setmetatable({}, { __tostring = function() return true end })) end) "
         "return e",
         "probe:2: '__tostring' must return a string"},
        {"return select(2, pcall(print, setmetatable({}, { __tostring = function() return false end })))",
         "'__tostring' must return a string"},
        {"return select(2, pcall(function() return `{setmetatable({}, { __tostring = function() end })}` end))",
         "probe:2: '__tostring' must return a string"},
        {"local x = tostring(setmetatable({}, { __tostring = function() return 12 end })) return type(x) .. x", "string12"},
        {"return tostring(setmetatable({}, { __tostring = function() return 'named' end }))", "named"},
    });
}

// The edges of a size argument: zero is allowed, while negative and NaN are refused before any
// memory is involved.
TEST_F(LuauStandardLibrary, BufferAnswersAsLuau)
{
    // NaN needs a row of its own, because a plain test for less than zero lets it through. A
    // negative length given to readstring is reported as a bad argument and not as an access out
    // of bounds.
    EXPECT_CASES({
        {"return select(2, pcall(buffer.create, -1))", "invalid argument #1 to 'create' (size)"},
        {"return select(2, pcall(buffer.create, 0/0))", "invalid argument #1 to 'create' (size)"},
        {"return select(2, pcall(buffer.readstring, buffer.create(4), 0, -1))", "invalid argument #3 to 'readstring' (size)"},
        {"return buffer.len(buffer.create(0))", "0"},
    });
}

// Where a script may yield: in its main chunk, in a coroutine, but not in a function that a
// library call has called back.
TEST_F(LuauStandardLibrary, CoroutinesAnswerAsLuau)
{
    // The main chunk runs in a yieldable thread, as every Luau script does.
    ASSERT_TRUE(Load("yieldable = coroutine.isyieldable()\nfunction probe() return tostring(yieldable) end", "probe").IsOk());
    // The function returns the value stored while the chunk was loading, so this reports on the
    // main chunk and not on the thread the call itself runs in.
    EXPECT_EQ(Text(Call("probe").Value()), "true");
    // The callback row copies the answer into a local of the enclosing function, since the return
    // value of a gsub callback would be used as the replacement text.
    EXPECT_CASES({
        {"return coroutine.isyieldable()", "true"},
        {"return coroutine.wrap(function() return coroutine.isyieldable() end)()", "true"},
        // A library call that calls back is not a place to yield from.
        {"return coroutine.wrap(function() local r string.gsub('a', '.', function(c) r = coroutine.isyieldable() end) "
         "return r end)()",
         "false"},
    });
}

// Times before 1970 and the empty format. Local time and UTC differ here: with a leading '!' a
// negative time is formatted, without it the result is nil.
TEST_F(LuauStandardLibrary, OsAnswersAsLuau)
{
    // The empty format with -1 still gives nil, so the time is checked even when there is nothing
    // to format; with 0 it gives an empty string. In UTC one second before the epoch falls in
    // 1969. The table form *t follows the local rule, so it returns nil for a negative time too.
    EXPECT_CASES({
        {"return os.date('', -1)", "nil"},
        {"return os.date('%Y', -1)", "nil"},
        {"return os.date('*t', -86400)", "nil"},
        {"return os.date('!%Y', -1)", "1969"},
        {"return os.date('!%Y-%m-%d', 0)", "1970-01-01"},
        {"return os.date('', 0)", ""},
    });
}

// Positions far outside the array, a position that isn't a number, and the wrong number of
// arguments.
TEST_F(LuauStandardLibrary, TableInsertAnswersAsLuau)
{
    // The first result reads in pieces: a[0] is 0, the array part is still 123, maxn finds key 10,
    // and the slot at -10^9 holds 42. It is written as two adjacent literals, which C++ joins into
    // one. A position of NaN must neither raise an error nor disturb the array, so the contents
    // stay 123 and the length 3. Too few and too many arguments share one message, because the
    // count is checked and not a single argument.
    EXPECT_CASES({
        {"local a = { 1, 2, 3 } table.insert(a, 0, 0) table.insert(a, 10, 10) table.insert(a, -10^9, 42) "
         "return a[0] .. table.concat(a) .. table.maxn(a) .. a[-10^9]",
         "012310" "42"},
        {"local a = { 1, 2, 3 } table.insert(a, 0 / 0, 42) return table.concat(a) .. #a", "1233"},
        {"return select(2, pcall(table.insert, { 1 }, 1, 2, 3))", "wrong number of arguments to 'insert'"},
        {"return select(2, pcall(table.insert, { 1 }))", "wrong number of arguments to 'insert'"},
    });
}

// The start position given to unpack may run from 1 to one past the last byte. Negative positions
// count from the end, and one that reaches back past the start is refused.
TEST_F(LuauStandardLibrary, StringUnpackAnswersAsLuau)
{
    // For 'abc' position 4 is valid as long as nothing is read there: c0 takes zero bytes and
    // returns 4 again, while 5 is refused. For an empty string that makes 1 the only valid
    // position, so 2 fails. A position error names argument 3; data that runs out after a valid
    // start names argument 2, which tells the two cases apart.
    EXPECT_CASES({
        {"return select(2, pcall(string.unpack, 'c0', '', 2))", "invalid argument #3 to 'unpack' (initial position out of string)"},
        {"return select(2, pcall(string.unpack, 'i4', 'abcd', 0))", "invalid argument #3 to 'unpack' (initial position out of string)"},
        {"return select(2, pcall(string.unpack, 'b', 'abc', -10))", "invalid argument #3 to 'unpack' (initial position out of string)"},
        {"return select(2, pcall(string.unpack, 'c0', 'abc', 5))", "invalid argument #3 to 'unpack' (initial position out of string)"},
        {"return select(2, string.unpack('c0', 'abc', 4))", "4"},
        {"return select(2, pcall(string.unpack, 'i4', 'abc'))", "invalid argument #2 to 'unpack' (data string too short)"},
        {"return select(2, pcall(string.unpack, 'z', 'abc'))", "invalid argument #2 to 'unpack' (unfinished string for format 'z')"},
    });
}

// Invalid bytes, values out of range and positions at the edge of the string. Decoding functions
// raise an error for bad text, except utf8.len, which returns nil and the position of the first
// bad byte.
TEST_F(LuauStandardLibrary, Utf8AnswersAsLuau)
{
    // The four bytes F4 9F BF BF are well formed but decode to 0x11FFFF, above the last code point
    // 0x10FFFF, so the value has to be checked as well as the shape. A continuation byte after a
    // complete character must be caught too, as in a followed by 0x80. Positions count bytes: the
    // character U+00E4 takes two, so the b after it is at 4. As with unpack, a start one past the
    // end is allowed and gives length 0.
    EXPECT_CASES({
        {"return select(2, pcall(utf8.codepoint, '\\xff'))", "invalid UTF-8 code"},
        {"return select(2, pcall(utf8.codepoint, '\\xF4\\x9F\\xBF\\xBF'))", "invalid UTF-8 code"},
        {"return select(2, pcall(function() for p, c in utf8.codes('ab\\xff') do end end))", "probe:2: invalid UTF-8 code"},
        {"return select(2, pcall(function() for p, c in utf8.codes('a\\x80') do end end))", "probe:2: invalid UTF-8 code"},
        {"local s = '' for p, c in utf8.codes('a\\u{e4}b') do s = s .. p .. ':' .. c .. ' ' end return s", "1:97 2:228 4:98 "},
        {"return tostring(utf8.len('ab\\xffc')) .. ' ' .. select(2, utf8.len('ab\\xffc'))", "nil 3"},
        {"return select(2, pcall(utf8.offset, '\\x80', 1))", "initial position is a continuation byte"},
        {"return select(2, pcall(utf8.char, -1))", "invalid argument #1 to 'char' (value out of range)"},
        {"return select(2, pcall(utf8.codepoint, 'abc', 1, 5))", "invalid argument #3 to 'codepoint' (out of range)"},
        {"return select(2, pcall(utf8.len, 'abc', 5))", "invalid argument #2 to 'len' (initial position out of string)"},
        {"return select(2, pcall(utf8.len, 'abc', -5))", "invalid argument #2 to 'len' (initial position out of string)"},
        {"return select(2, pcall(utf8.len, 'abc', 1, 4))", "invalid argument #3 to 'len' (final position out of string)"},
        {"return utf8.len('abc', 4)", "0"},
    });
}

// Mixed arithmetic between vectors and strings, and reading components by name. Both orders of the
// operands are tried, since division gives different results for each.
TEST_F(LuauStandardLibrary, VectorsAnswerAsLuau)
{
    // A string that reads as a number works as a scalar in multiplication and in both divisions,
    // including spaces and hexadecimal: ' 0x10 ' is 16. Addition has no scalar form, so even '1'
    // fails there. Component names are accepted in either case, so X, y and Z of 1, 2, 3 add up to
    // 6; a w component doesn't exist. The error names the key when it is a string, but only its
    // type when it is a number.
    EXPECT_CASES({
        {"return vector.create(1, 2, 4) * '8'", "8, 16, 32"},
        {"return '8' * vector.create(1, 2, 4)", "8, 16, 32"},
        {"return vector.create(8, 4, 2) / '2'", "4, 2, 1"},
        {"return '8' / vector.create(1, 2, 4)", "8, 4, 2"},
        {"return vector.create(3, 5, 7) // '2'", "1, 2, 3"},
        {"return vector.create(1, 2, 4) * ' 0x10 '", "16, 32, 64"},
        {"local ok, e = pcall(function() return vector.create(1, 2, 4) * 'x' end) return ok", "false"},
        {"local ok, e = pcall(function() return vector.create(1, 2, 4) + '1' end) return ok", "false"},
        {"local v = vector.create(1, 2, 3) return select(2, pcall(function() return v.zz end))",
         "probe:2: attempt to index vector with 'zz'"},
        {"local v = vector.create(1, 2, 3) return select(2, pcall(function() return v.w end))",
         "probe:2: attempt to index vector with 'w'"},
        {"local v = vector.create(1, 2, 3) return select(2, pcall(function() return v[1] end))",
         "probe:2: attempt to index vector with number"},
        {"local v = vector.create(1, 2, 3) return v.X + v.y + v.Z", "6"},
    });
}

// The patterns Luau's own error tests look for: position prefixes and their levels, the texts that
// need no operand names.
TEST_F(LuauStandardLibrary, ErrorMessagesMatchLuausPatterns)
{
    EXPECT_CASES({
        {"return select(2, pcall(loadstring(\"error('hi', 0)\")))", "hi"},
        {"local ok, e = pcall(loadstring('local a\\n for i=1,\\'a\\' do \\n print(i) \\n end')) return e:match(':(%d+):')", "2"},
        {"local ok, e = pcall(loadstring('function a.x.y ()\\na=a+1\\nend')) return e:match(':(%d+):')", "1"},
        {"local p = \"function g() f() end\\nfunction f(x) error('a', X) end\\ng()\\n\" local r = '' "
         "for _, x in ipairs({ 3, 0, 1, 2 }) do X = x local ok, e = pcall(loadstring(p)) "
         "r = r .. tostring(e:match(':(%d+):')) .. ',' end return r",
         "3,nil,2,1,"},
        {"function y() y() end local ok, e = pcall(y) return string.find(e, '^.-:%d+: stack overflow') ~= nil", "true"},
        {"local a, b = loadstring('nope', '@short') return b:match('[^ ]+')", "short:1:"},
        {"local a, b = loadstring('nope', '=short') return b:match('[^ ]+')", "short:1:"},
        {"local ok, e = pcall(function() not_defined() end) return e", "probe:2: attempt to call a nil value"},
        {"local ok, e = pcall(function() ({ foo = 42 }):foo() end) return e", "probe:2: attempt to call a number value"},
        {"local ok, e = pcall(function() local t = {} t[nil] = 2 end) return e", "probe:2: table index is nil"},
        {"local ok, e = pcall(function() local t = {} t[0/0] = 2 end) return e", "probe:2: table index is NaN"},
        {"local ok, e = pcall(function() local t = {} rawset(t, nil, 2) end) return e", "probe:2: table index is nil"},
        {"local ok, e = pcall(function() local t = {} rawset(t, 0/0, 2) end) return e", "probe:2: table index is NaN"},
    });
}

// A value that never joins, beside a string literal, fails with Luau's text naming both types in
// their order; what does join is untouched.
TEST_F(LuauStandardLibrary, ConcatenationAnswersAsLuau)
{
    EXPECT_CASES({
        {"local x return select(2, pcall(function() return 'a' .. x end))", "probe:2: attempt to concatenate string with nil"},
        {"local x return select(2, pcall(function() return x .. 'a' end))", "probe:2: attempt to concatenate nil with string"},
        {"return select(2, pcall(function() return 'a' .. true end))", "probe:2: attempt to concatenate string with boolean"},
        {"return select(2, pcall(function() return {} .. 'a' end))", "probe:2: attempt to concatenate table with string"},
        {"return select(2, pcall(function() return 'a' .. print end))", "probe:2: attempt to concatenate string with function"},
        {"local x return select(2, pcall(function() return 'p' .. 'q' .. x end))",
         "probe:2: attempt to concatenate string with nil"},
        {"local x return select(2, pcall(function()\nlocal s = 'a'\n.. x\nend))", "probe:4: attempt to concatenate string with nil"},
        {"return 'a' .. 1 .. 'b' .. 0.1 .. 'c' .. ('x'):rep(2)", "a1b0.1cxx"},
        {"return 'a' .. setmetatable({}, { __concat = function(a, b) return 'joined' end })", "joined"},
        {"return setmetatable({}, { __concat = function(a, b) return 'joined' end }) .. 'a'", "joined"},
        {"local s = 'a' s ..= 1 return s", "a1"},
    });
}

// Operators applied to values that cannot take them name the operator, both operands' types and
// the key as Luau does; values that can take them, through their own metamethods or coercion,
// still do, and the types that words these texts stay without a metatable to scripts.
TEST_F(LuauStandardLibrary, OperatorFaultsAnswerAsLuau)
{
    // Arithmetic names both types, or one if they are the same, while comparisons name both each
    // time. The VM turns > and >= round, so x > 1 with a nil x reads number < nil. A loaded line
    // that holds both < and <= keeps the wording "nil with number", because the line alone doesn't
    // say which one failed. Likewise two calls to foo on one line, on a table and on a string,
    // give the general text. A string key of 65 characters is named by type only. Texts that a
    // script raises itself with error must not gain details.
    EXPECT_CASES({
        {"local x return select(2, pcall(function() return x + 1 end))", "probe:2: attempt to perform arithmetic (add) on nil and number"},
        {"local x return select(2, pcall(function() return 1 - x end))", "probe:2: attempt to perform arithmetic (sub) on number and nil"},
        {"return select(2, pcall(function() return {} * 2 end))", "probe:2: attempt to perform arithmetic (mul) on table and number"},
        {"return select(2, pcall(function() return 2 / true end))", "probe:2: attempt to perform arithmetic (div) on number and boolean"},
        {"return select(2, pcall(function() return print % 2 end))", "probe:2: attempt to perform arithmetic (mod) on function and number"},
        {"return select(2, pcall(function() return 2 ^ {} end))", "probe:2: attempt to perform arithmetic (pow) on number and table"},
        {"local x return select(2, pcall(function() return -x end))", "probe:2: attempt to perform arithmetic (unm) on nil"},
        {"local x return select(2, pcall(function() return x + x end))", "probe:2: attempt to perform arithmetic (add) on nil"},
        {"return select(2, pcall(function() return 'a' + 1 end))", "probe:2: attempt to perform arithmetic (add) on string and number"},
        {"return select(2, pcall(function() return 1 // {} end))", "probe:2: attempt to perform arithmetic (idiv) on number and table"},
        {"local x return select(2, pcall(function() return x // x end))", "probe:2: attempt to perform arithmetic (idiv) on nil"},
        {"return select(2, pcall(function() return coroutine.create(print) + 1 end))",
         "probe:2: attempt to perform arithmetic (add) on thread and number"},
        {"return select(2, pcall(function() return vector.one + 1 end))", "probe:2: attempt to perform arithmetic (add) on vector and number"},
        {"local x return select(2, pcall(function() return x * vector.one end))", "probe:2: attempt to perform arithmetic (mul) on nil and vector"},
        {"return select(2, pcall(function() return vector.one * {} end))", "probe:2: attempt to perform arithmetic (mul) on vector and table"},
        {"return select(2, pcall(function() return vector.one // true end))", "probe:2: attempt to perform arithmetic (idiv) on vector and boolean"},
        {"local x return select(2, pcall(function() return x .. {} end))", "probe:2: attempt to concatenate nil with table"},
        {"local x return select(2, pcall(function() return print .. x end))", "probe:2: attempt to concatenate function with nil"},
        {"local x, y = {}, true return select(2, pcall(function() return y .. x end))", "probe:2: attempt to concatenate boolean with table"},
        {"local x return select(2, pcall(function() return x < 1 end))", "probe:2: attempt to compare nil < number"},
        {"local x return select(2, pcall(function() return x > 1 end))", "probe:2: attempt to compare number < nil"},
        {"local x return select(2, pcall(function() return 'a' <= x end))", "probe:2: attempt to compare string <= nil"},
        {"local x return select(2, pcall(function() return x >= {} end))", "probe:2: attempt to compare table <= nil"},
        {"return select(2, pcall(function() return {} < {} end))", "probe:2: attempt to compare table < table"},
        {"local x return select(2, pcall(function()\nlocal b = 1 <\n x\nend))", "probe:4: attempt to compare number < nil"},
        {"local f = load('local x return x < 1', '=loaded') load('return 1 <= 2', '=other') return select(2, pcall(f))",
         "loaded:1: attempt to compare nil < number"},
        {"local f = load('local x return x < 1 or x <= 1', '=loaded') return select(2, pcall(f))",
         "loaded:1: attempt to compare nil with number"},
        {"local x return select(2, pcall(function() error('attempt to compare nil with number') end))",
         "probe:2: attempt to compare nil with number"},
        {"local x return select(2, pcall(function() return x <= x end))", "probe:2: attempt to compare nil <= nil"},
        {"return select(2, pcall(function() return true < false end))", "probe:2: attempt to compare boolean < boolean"},
        {"return select(2, pcall(function() return print >= print end))", "probe:2: attempt to compare function <= function"},
        {"local x return select(2, pcall(function() return x.y end))", "probe:2: attempt to index nil with 'y'"},
        {"local x = 5 return select(2, pcall(function() return x.y end))", "probe:2: attempt to index number with 'y'"},
        {"local x = true return select(2, pcall(function() x.y = 1 end))", "probe:2: attempt to index boolean with 'y'"},
        {"local x return select(2, pcall(function() return x[1] end))", "probe:2: attempt to index nil with number"},
        {"local x return select(2, pcall(function() return x[string.rep('k', 65)] end))", "probe:2: attempt to index nil with string"},
        {"local x return select(2, pcall(function() x:m() end))", "probe:2: attempt to index nil with 'm'"},
        {"local t = {} return select(2, pcall(function()\nlocal v =\n t.a.b\nend))", "probe:4: attempt to index nil with 'b'"},
        {"local x return select(2, pcall(function() for i = x, 2 do end end))",
         "probe:2: invalid 'for' initial value (number expected, got nil)"},
        {"return select(2, pcall(function() for i = 1, {} do end end))", "probe:2: invalid 'for' limit (number expected, got table)"},
        {"local s = true return select(2, pcall(function() for i = 1, 2, s do end end))",
         "probe:2: invalid 'for' step (number expected, got boolean)"},
        {"return select(2, pcall(function() for i = 1, 2 do for j = 1, 'x' do end end end))",
         "probe:2: invalid 'for' limit (number expected, got string)"},
        {"return select(2, pcall(function() for i = 1, 2 do for j = 1, vector.one do end end end))",
         "probe:2: invalid 'for' limit (number expected, got vector)"},
        {"return coroutine.wrap(function() return select(2, pcall(function() for i = 1, nil do end end)) end)()",
         "probe:2: invalid 'for' limit (number expected, got nil)"},
        {"return select(2, pcall(function() error(\"'for' limit must be a number\") end))", "probe:2: 'for' limit must be a number"},
        {"local t = {} return select(2, pcall(function() t:foo() end))", "probe:2: attempt to call missing method 'foo' of table"},
        {"return select(2, pcall(function() local s = 'x' return s:nope(1, 2) end))",
         "probe:2: attempt to call missing method 'nope' of string"},
        {"local t = { a = {} } return select(2, pcall(function() local n = #t.a + t.a:bar(t, nil, {}) end))",
         "probe:2: attempt to call missing method 'bar' of table"},
        {"local t = {} return select(2, pcall(function()\nlocal x = 1\nt:foo(x, function() end)\nend))",
         "probe:4: attempt to call missing method 'foo' of table"},
        {"local t = {} return select(2, pcall(function() t:foo(('a'):foo()) end))", "probe:2: attempt to call a nil value"},
        {"local t, u = {}, newproxy(true) return select(2, pcall(function() return t:foo() or u:foo() end))",
         "probe:2: attempt to call missing method 'foo' of table"},
        {"return select(2, pcall(function() error(\"attempt to call method 'foo' (a nil value)\") end))",
         "probe:2: attempt to call a nil value"},
        {"return select(2, xpcall(function() for i = 1, nil do end end, function(e) return e end))",
         "probe:2: invalid 'for' limit (number expected, got nil)"},
    });
    // What works keeps working, through the operand's own metamethods whichever side it is on.
    EXPECT_CASES({
        {"local m = { __add = function(a, b) return 'added' end } local t = setmetatable({}, m) return (1 + t) .. (t + 1) .. (nil + t)",
         "addedaddedadded"},
        {"local t = setmetatable({}, { __concat = function(a, b) return 'joined' end }) return (1 .. t) .. (t .. true)", "joinedjoined"},
        {"local t = setmetatable({}, { __idiv = function(a, b) return 'floored' end }) return 7 // t", "floored"},
        {"return tostring(2 * vector.create(1, 2, 3))", "2, 4, 6"},
        {"return '10' + 1 .. ' ' .. 2 * '3' .. ' ' .. -'2'", "11 6 -2"},
        {"return tostring(getmetatable(nil)) .. tostring(getmetatable(1)) .. tostring(getmetatable(true)) .. "
         "tostring(getmetatable(print)) .. tostring(getmetatable(coroutine.create(print)))",
         "nilnilnilnilnil"},
        {"return rawequal(nil, nil) and tostring(nil) .. tostring(1) .. tostring(true)", "nil1true"},
        {"return (select(2, pcall(function() setmetatable(1, {}) end)):find('table expected, got number', 1, true) ~= nil)",
         "true"},
    });
}
