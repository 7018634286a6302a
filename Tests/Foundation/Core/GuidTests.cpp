/*
 * Pins the text form of a Guid, its parser and its two generators. A Guid is a pair of 64-bit
 * halves: high supplies the first 16 hex digits and low the last 16. Text and View convert between
 * the library's char8_t text and the plain char text used in the expectations, and ExpectVersion4
 * serves both generator tests.
 */
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Text/Format.h"

#include <gtest/gtest.h>

#include <string>

using namespace foundation::core;

namespace {

std::string Text(const Guid& guid)
{
    // The extra byte is for the terminating zero, which ToChars must write because the std::string
    // is read up to it.
    char8_t buffer[Guid::kTextLength + 1];
    guid.ToChars(buffer);
    return reinterpret_cast<const char*>(buffer);
}

StringView View(const char* text) { return StringView(reinterpret_cast<const char8_t*>(text)); }

// Checks the same bits twice, as text and as numbers. Index 14 follows 8 digits, a hyphen, 4
// digits and a hyphen, so it is bits 12 to 15 of high. Index 19 is the top four bits of low; when
// the upper two are binary 10, the digit is 8, 9, a or b.
void ExpectVersion4(const Guid& guid)
{
    const std::string text = Text(guid);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ((guid.high >> 12) & 0xF, 4u);
    EXPECT_EQ(guid.low >> 62, 2u);
}

} // namespace

TEST(GuidTest, TextForm)
{
    const Guid guid(0x0123456789abcdefull, 1);
    EXPECT_EQ(Text(guid), "01234567-89ab-cdef-0000-000000000001");
    EXPECT_EQ(Text(Guid()), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Text(Guid(~0ull, ~0ull)), "ffffffff-ffff-ffff-ffff-ffffffffffff");
    EXPECT_EQ(Text(Guid(0xfedcba9876543210ull, 0x0f1e2d3c4b5a6978ull)), "fedcba98-7654-3210-0f1e-2d3c4b5a6978");

    const String formatted = Format(u8"<{}>", guid);
    EXPECT_TRUE(formatted == u8"<01234567-89ab-cdef-0000-000000000001>");
}

TEST(GuidTest, ParseAcceptsBothCasesAndRoundTrips)
{
    const Guid expected(0xfedcba9876543210ull, 0x0f1e2d3c4b5a6978ull);
    for (const char* text : {"fedcba98-7654-3210-0f1e-2d3c4b5a6978", "FEDCBA98-7654-3210-0F1E-2D3C4B5A6978",
                             "FeDcBa98-7654-3210-0f1E-2d3C4b5A6978"})
    {
        Guid out;
        EXPECT_TRUE(Guid::TryParse(View(text), out)) << text;
        EXPECT_EQ(out, expected) << text;
        EXPECT_EQ(Guid(View(text)), expected) << text;
    }
}

TEST(GuidTest, ParseRejectsEverythingElseAndLeavesOutput)
{
    for (const char* text : {
             "{fedcba98-7654-3210-0f1e-2d3c4b5a6978}", // braces
             "fedcba9876543210 0f1e2d3c4b5a6978",      // 32 digits and a space, wrong length
             "fedcba9876543210" "0f1e2d3c4b5a6978",    // no hyphens
             "fedcba9-87654-3210-0f1e-2d3c4b5a6978",   // hyphen moved by one
             "fedcba98-7654-3210-0f1e-2d3c4b5a697",    // 35 bytes
             "fedcba98-7654-3210-0f1e-2d3c4b5a69789",  // 37 bytes
             "fedcba98-7654-3210-0f1e-2d3c4b5a697g",   // not a digit
             "fedcba98-7654-3210-0f1e 2d3c4b5a6978",   // space for a hyphen
             " edcba98-7654-3210-0f1e-2d3c4b5a6978",   // space for a digit
             "",
         })
    {
        // A recognisable non-nil value, so that a failed parse that writes to its output is
        // noticed.
        Guid out(7, 7);
        EXPECT_FALSE(Guid::TryParse(View(text), out)) << text;
        EXPECT_EQ(out, Guid(7, 7)) << text;
        // The constructor has no result to return, so bad text shows up as the nil id.
        EXPECT_TRUE(Guid(View(text)).IsNil()) << text;
    }
    EXPECT_TRUE(Guid().IsNil());
    EXPECT_FALSE(Guid(0, 1).IsNil());
    EXPECT_FALSE(Guid(1, 0) == Guid(0, 1));
}

TEST(GuidTest, GenerateSetsVersionAndVariant)
{
    Random random(3, 4);
    // The same seeds give the same sequence, so mirror replays the draws that Generate consumes,
    // high half first.
    Random mirror(3, 4);
    for (int i = 0; i < 200; ++i)
    {
        const Guid guid = Guid::Generate(random);
        ExpectVersion4(guid);
        // Only the version and variant bits differ from the two raw draws.
        const uint64_t high = mirror.NextU64();
        const uint64_t low = mirror.NextU64();
        // The mask hides the four version bits; the shift below pushes out the two variant bits at
        // the top of low.
        EXPECT_EQ(guid.high & ~0xF000ull, high & ~0xF000ull);
        EXPECT_EQ(guid.low << 2, low << 2);
    }
}

TEST(GuidTest, SystemEntropyIdsAreVersion4AndDistinct)
{
    Guid a, b;
    ASSERT_TRUE(Guid::TryGenerateFromSystemEntropy(a));
    ASSERT_TRUE(Guid::TryGenerateFromSystemEntropy(b));
    ExpectVersion4(a);
    ExpectVersion4(b);
    EXPECT_FALSE(a == b);
}
