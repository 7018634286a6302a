// Luau's standard library as a Luau script sees it on the real backend: one table of cases per
// library, a row per function and edge (argument rules, bounds, error texts).
#include "LuauTestSupport.h"

namespace {

struct Case
{
    const char* body;
    const char* expected;
};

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

#define EXPECT_CASES(...) ExpectCases(__VA_ARGS__)

TEST_F(LuauStandardLibrary, Bit32IsUnsigned)
{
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
        {"local ok, e = pcall(bit32.extract, 1, -1) return e", "bad argument #2 to '?' (field cannot be negative)"},
        {"local ok, e = pcall(bit32.extract, 1, 0, 0) return e", "bad argument #3 to '?' (width must be positive)"},
        {"local ok, e = pcall(bit32.extract, 1, 30, 3) return e", "trying to access non-existent bits"},
        {"local ok, e = pcall(bit32.replace, 1, 1, 32) return e", "trying to access non-existent bits"},
    });
}

} // namespace
