#include "Foundation/Core/Random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using namespace foundation::core;

namespace {

std::vector<uint32_t> Draws(Random random, int count)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(random.NextU32());
    return out;
}

} // namespace

// The expected draws were computed by a separate ten-line program (Python, not kept) from the
// recurrence alone, with 64-bit wrap-around:
//   inc = 2*stream + 1;  state = (seed + inc)*M + inc;  M = 0x5851f42d4c957f2d
//   draw: old = state; state = old*M + inc; x = (((old >> 18) ^ old) >> 27) mod 2^32;
//         result = x rotated right by (old >> 59)
// Published reference sequences do not apply: they take these constants as state and increment.
TEST(RandomTest, GoldenSequences)
{
    struct Case
    {
        uint64_t seed, stream;
        std::vector<uint32_t> expected;
    };
    for (const Case& c : {
             Case{Random::kDefaultSeed, Random::kDefaultStream,
                  {0x1bbeb4f2, 0xe82e89e9, 0x681cfdeb, 0xe00fa2ec, 0xb1e1a434, 0xbe56068d}},
             Case{0, 0, {0xe4c14788, 0x379c6516, 0x5c4ab3bb, 0x601d23e0, 0x1c382b8c, 0xd1faab16}},
             Case{42, 54, {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e}},
         })
        EXPECT_EQ(Draws(Random(c.seed, c.stream), 6), c.expected) << c.seed << "/" << c.stream;

    EXPECT_EQ(Draws(Random(), 6), Draws(Random(Random::kDefaultSeed, Random::kDefaultStream), 6));
}

TEST(RandomTest, SeedingAndStreams)
{
    const Random zero(0, 0);
    EXPECT_EQ(zero.Increment(), 1u);
    EXPECT_EQ(zero.State(), Random::kMultiplier + 1);

    EXPECT_EQ(Draws(Random(7, 3), 32), Draws(Random(7, 3), 32));
    EXPECT_NE(Draws(Random(7, 3), 32), Draws(Random(7, 4), 32));
    EXPECT_NE(Draws(Random(7, 3), 32), Draws(Random(8, 3), 32));

    // Every operation is exactly one step per 32-bit draw.
    Random a(5, 6), b(5, 6);
    a.NextU64();
    a.NextFloat();
    a.NextFloat(1, 2);
    a.NextInt(0, 9);
    a.NextBool();
    for (int i = 0; i < 6; ++i)
        b.NextU32();
    EXPECT_EQ(a.State(), b.State());

    Random c(9, 9), d(9, 9);
    const uint64_t high = d.NextU32();
    EXPECT_EQ(c.NextU64(), (high << 32) | d.NextU32());
}

TEST(RandomTest, RangesStayInBounds)
{
    Random random(1, 2);
    std::set<int32_t> seen;
    bool sawTrue = false, sawFalse = false;
    for (int i = 0; i < 10000; ++i)
    {
        EXPECT_EQ(random.NextInt(3, 3), 3);
        const int32_t v = random.NextInt(-2, 2);
        EXPECT_GE(v, -2);
        EXPECT_LE(v, 2);
        seen.insert(v);
        const float f = random.NextFloat();
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
        const float g = random.NextFloat(2.0f, 4.0f);
        EXPECT_GE(g, 2.0f);
        EXPECT_LE(g, 4.0f);
        (random.NextBool() ? sawTrue : sawFalse) = true;
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_TRUE(sawTrue && sawFalse);

    // The extremes of the bounds: no overflow in the range arithmetic.
    for (int i = 0; i < 100; ++i)
    {
        const int32_t top = random.NextInt(INT32_MAX - 1, INT32_MAX);
        EXPECT_TRUE(top == INT32_MAX - 1 || top == INT32_MAX);
        EXPECT_EQ(random.NextInt(INT32_MIN, INT32_MIN), INT32_MIN);
    }
}

TEST(RandomTest, FullRangeAndReversedBoundsAreDefined)
{
    // All 2^32 values: the raw draw, not a division by an empty range.
    Random a(11, 12), b(11, 12);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a.NextInt(INT32_MIN, INT32_MAX), static_cast<int32_t>(b.NextU32()));

    Random c(11, 12), d(11, 12);
    EXPECT_EQ(c.NextInt(5, 3), 5);
    d.NextU32();
    EXPECT_EQ(c.State(), d.State());
}

TEST(RandomTest, LargestDrawOfNextFloatRounds)
{
    // A seed whose first draw is 0xffffffff: the state bits 41 to 58 set make the output word all
    // ones with no rotation, and seed = (state - 1) x M^-1 - 1 (mod 2^64) for stream 0, computed
    // by the same separate program as the goldens.
    constexpr uint64_t kLargestFirstDraw = 0x2b16c678cd61d75aull;
    EXPECT_EQ(Random(kLargestFirstDraw, 0).State(), 0x07fffe0000000000ull);
    EXPECT_EQ(Random(kLargestFirstDraw, 0).NextU32(), 0xffffffffu);

    Random unit(kLargestFirstDraw, 0);
    const float largest = unit.NextFloat(); // (2^24 - 1) x 2^-24
    EXPECT_LT(largest, 1.0f);
    EXPECT_EQ(largest, 16777215.0f / 16777216.0f);
    Random scaled(kLargestFirstDraw, 0);
    EXPECT_EQ(scaled.NextFloat(2.0f, 4.0f), 4.0f); // the one way max arises: rounding
}
