/*
 * Checks the vector types and Color: their memory layout, component-wise arithmetic, exact
 * equality, and packing of colours into 32 bits. Layout is enforced at compile time, so a change
 * that breaks it stops the build before any test runs. Arithmetic neither clamps nor guards
 * against zero divisors; Normalized and ToRGBA8 are where degenerate or out-of-range input gets
 * special handling.
 */
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Vector.h"
#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

using namespace foundation::core;

// Arrays of these types are handed to the GPU and to bulk serializers as runs of floats.
static_assert(sizeof(Float2) == 8 && sizeof(Float3) == 12 && sizeof(Float4) == 16);
// Alignment equal to that of float means an array can start at any float boundary. Giving Float4
// or Color 16-byte alignment would break this.
static_assert(sizeof(Color) == 16 && alignof(Float4) == alignof(float) && alignof(Color) == alignof(float));
// Trivial copying is what allows whole arrays to be moved with memcpy.
static_assert(std::is_trivially_copyable_v<Float3> && std::is_trivially_copyable_v<Color>);
static_assert(std::is_standard_layout_v<Float4> && std::is_standard_layout_v<Color>);

TEST(MathVector, DefaultsAndConstants)
{
    EXPECT_EQ(Float2(), Float2(0, 0));
    EXPECT_EQ(Float3(), Float3::Zero);
    EXPECT_EQ(Float4(), Float4::Zero);
    // The default colour is opaque, so its alpha is 1 while the default Float4 is zero in all four
    // components.
    EXPECT_EQ(Color(), Color::Black);
    EXPECT_EQ(Color().a, 1.0f);
    EXPECT_EQ(Cross(Float3::UnitX, Float3::UnitY), Float3::UnitZ); // right-handed
    EXPECT_EQ(Cross(Float3::UnitY, Float3::UnitZ), Float3::UnitX);
    EXPECT_EQ(Float4(1, 2, 3, 4).XYZ(), Float3(1, 2, 3));
}

TEST(MathVector, ArithmeticIsComponentWise)
{
    EXPECT_EQ(Float2(1, 2) * Float2(3, 4), Float2(3, 8));
    EXPECT_EQ(Float2(1, 2) / 2.0f, Float2(0.5f, 1));
    EXPECT_EQ(Float3(1, 2, 3) - Float3(3, 2, 1), Float3(-2, 0, 2));
    EXPECT_EQ(Float3(1, 2, 3) / Float3(2, 4, 8), Float3(0.5f, 0.5f, 0.375f));
    // The scalar product comes first: (8, 6, 4, 2) plus (1, 2, 3, 4).
    EXPECT_EQ(Float4(1, 2, 3, 4) + Float4(4, 3, 2, 1) * 2.0f, Float4(9, 8, 7, 6));
    EXPECT_EQ(Dot(Float3(1, 2, 3), Float3(4, -5, 6)), 12.0f);
    EXPECT_EQ(Length(Float3(2, 3, 6)), 7.0f);
    EXPECT_EQ(Distance(Float3(1, 1, 1), Float3(4, 5, 1)), 5.0f);
    EXPECT_EQ(Lerp(Float3::Zero, Float3(2, 2, 2), 1.5f), Float3(3, 3, 3)); // extrapolates

    // IEEE division gives +infinity, -infinity and NaN for 1, -1 and 0 over zero. Callers that may
    // divide by zero have to check for themselves.
    const Float3 q = Float3(1, -1, 0) / 0.0f; // no check before dividing
    EXPECT_TRUE(std::isinf(q.x) && q.x > 0 && std::isinf(q.y) && q.y < 0 && std::isnan(q.z));
}

// Too short a vector yields zero instead of NaN or a direction made of rounding noise. Code that
// needs a unit vector must therefore handle a zero result.
TEST(MathVector, NormalizedZeroesDegenerateInput)
{
    struct Case
    {
        Float3 in, out;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{1e-7f, 0, 0}, {0, 0, 0}}, // squared length 1e-14 is below the threshold
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, -2, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Normalized(c.in), c.out) << c.in.x << " " << c.in.y << " " << c.in.z;
}

TEST(MathVector, NegationAndExactEquality)
{
    const Float3 n = -Float3(0, 1, -2);
    // Negation has to flip the sign bit; computing 0 - x would give +0 here. The comparison below
    // still holds because -0 equals 0.
    EXPECT_TRUE(std::signbit(n.x)); // 0 becomes -0
    EXPECT_EQ(n, Float3(0, -1, 2));
    EXPECT_EQ(Float2(0, 0), Float2(-0.0f, 0));
    EXPECT_EQ(-Float4(1, 2, 3, 4), Float4(-1, -2, -3, -4));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(Float2(nan, 0) == Float2(nan, 0));
    EXPECT_FALSE(Float3(0, 0, nan) == Float3(0, 0, nan));
    EXPECT_FALSE(Float4(0, 0, 0, nan) == Float4(0, 0, 0, nan));
    EXPECT_FALSE(Color(nan, 0, 0, 1) == Color(nan, 0, 0, 1));
    // The literal rounds to the next float above 3, the smallest difference there is at that size.
    EXPECT_FALSE(Float3(1, 2, 3) == Float3(1, 2, 3.0000002f)); // no tolerance
}

TEST(MathColor, PacksToRGBA8)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Red sits in the highest byte and alpha in the lowest. NaN packs to 0 and infinities go to
    // the nearer end of the range. This has to be settled before the integer cast, since casting a
    // float outside the target's range is undefined behaviour.
    struct Case
    {
        Color color;
        uint32_t packed;
    } cases[] = {
        {{1, 1, 1, 1}, 0xFFFFFFFFu},
        {{1, 0.5f, 0, 1}, 0xFF8000FFu}, // 0.5 * 255 + 0.5 = 128: halves go up
        {{2, -1, 0.5f, 0}, 0xFF008000u}, // clamped on both sides
        {{nan, 1, nan, 1}, 0x00FF00FFu},
        {{inf, -inf, 0.2f, 0.999f}, 0xFF0033FFu},
        {{0.0019f, 0.002f, 0, 0}, 0x00010000u}, // 0.4845 truncates to 0, 0.51 rounds to 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.color.ToRGBA8(), c.packed) << std::hex << c.packed;
}

TEST(MathColor, UnpacksFromRGBA8)
{
    // The bytes from the top are 128, 255, 0 and 64, each divided by 255.
    EXPECT_EQ(Color::FromRGBA8(0x80FF0040u), Color(128.0f / 255.0f, 1, 0, 64.0f / 255.0f));
    EXPECT_EQ(Color::FromRGBA8(0x00000000u), Color::Transparent);

    // Within half a step, plus the rounding of the float arithmetic at exact half-steps.
    const float halfStep = 1.0f / 510.0f + 1e-7f;
    for (int i = 0; i <= 1000; ++i)
    {
        const float k = static_cast<float>(i) / 1000.0f;
        const Color back = Color::FromRGBA8(Color(k, 1 - k, k * 0.5f, 1).ToRGBA8());
        EXPECT_LE(std::fabs(back.r - k), halfStep);
        EXPECT_LE(std::fabs(back.g - (1 - k)), halfStep);
        EXPECT_LE(std::fabs(back.b - k * 0.5f), halfStep);
        EXPECT_EQ(back.a, 1.0f);
    }
}

TEST(MathColor, ArithmeticIncludesAlphaWithoutClamping)
{
    // Sums may leave the 0 to 1 range and keep their value; limiting happens when the colour is
    // packed.
    EXPECT_EQ(Color(0.5f, 1, 0, 1) + Color(1, 1, 0.25f, 0.5f), Color(1.5f, 2, 0.25f, 1.5f));
    EXPECT_EQ(Color(0.5f, 1, 0, 0.5f) * 4.0f, Color(2, 4, 0, 2));
}
