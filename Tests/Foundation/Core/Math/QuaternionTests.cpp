/*
 * Fixes the quaternion conventions: components in x, y, z, w order, the Hamilton product,
 * right-handed rotation and the right operand applied first. Later tests build on this by checking
 * yaw, pitch and roll against a product of axis rotations, and Slerp against known angles.
 * Degenerate inputs such as a zero quaternion or a zero axis have fixed results that callers can
 * depend on. Near tells q from -q, so the expected signs matter throughout.
 */
#include "Foundation/Core/Math/Quaternion.h"
#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace foundation::core;
using test::Near;

namespace {
constexpr float kPiRadians = std::numbers::pi_v<float>;
}

TEST(MathQuaternion, HamiltonProduct)
{
    // In the first row, w is 4 * 8 - 1 * 5 - 2 * 6 - 3 * 7 = -6 and x is 4 * 5 + 1 * 8 + 2 * 7 - 3
    // * 6 = 24.
    struct Case
    {
        Quaternion a, b, product;
    } cases[] = {
        {{1, 2, 3, 4}, {5, 6, 7, 8}, {24, 48, 48, -6}},
        {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},  // i j = k
        {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}}, // j i = -k
        {{0, 0, 0, 1}, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        const Quaternion p = c.a * c.b;
        EXPECT_EQ(p.x, c.product.x);
        EXPECT_EQ(p.y, c.product.y);
        EXPECT_EQ(p.z, c.product.z);
        EXPECT_EQ(p.w, c.product.w);
    }
}

// This is the reverse of the matrix convention, where the left factor acts first. Take care when
// porting a chain of rotations from one to the other.
TEST(MathQuaternion, ProductRotatesByRightOperandFirst)
{
    const Quaternion a = Quaternion::FromAxisAngle({0, 1, 0}, 0.7f);
    const Quaternion b = Quaternion::FromAxisAngle({1, 2, -1}, -1.3f);
    const Float3 v{0.5f, -2, 3};
    EXPECT_TRUE(Near(RotateVector(a * b, v), RotateVector(a, RotateVector(b, v)), 2e-6f));
    // Confirms that the chosen rotations do not commute; otherwise the check above would pass for
    // either order.
    EXPECT_FALSE(Near(RotateVector(b * a, v), RotateVector(a, RotateVector(b, v)), 1e-3f));
}

TEST(MathQuaternion, RotateVector)
{
    // A right-handed quarter turn about +Y takes +X to -Z.
    EXPECT_TRUE(Near(RotateVector(Quaternion::FromAxisAngle({0, 1, 0}, kPiRadians / 2), {1, 0, 0}), {0, 0, -1}));
    EXPECT_TRUE(Near(RotateVector(Quaternion::FromAxisAngle({0, 0, 1}, kPiRadians / 2), {1, 0, 0}), {0, 1, 0}));
    // Not normalised first: |q|^2 = 4 scales the vector.
    EXPECT_EQ(RotateVector({0, 0, 0, 2}, {1, 2, 3}), Float3(4, 8, 12));
}

TEST(MathQuaternion, NormalizedInverseConjugate)
{
    // A zero quaternion becomes the identity, unlike a zero vector, which stays zero when
    // normalised.
    EXPECT_EQ(Normalized(Quaternion(0, 0, 0, 0)).w, 1.0f);
    EXPECT_TRUE(Near(Normalized(Quaternion(0, 0, 0, 0)), Quaternion::Identity, 0));
    EXPECT_TRUE(Near(Inverse(Quaternion(0, 0, 0, 0)), Quaternion::Identity, 0));
    EXPECT_TRUE(Near(Normalized(Quaternion(0, 3, 0, 4)), {0, 0.6f, 0, 0.8f}));
    // The inverse is the conjugate divided by the squared length: 2 / 4 = 0.5 here, and -2 / 4 =
    // -0.5 in the next line. Only for unit quaternions does it equal the plain conjugate.
    EXPECT_TRUE(Near(Inverse(Quaternion(0, 0, 0, 2)), {0, 0, 0, 0.5f}, 0));
    EXPECT_TRUE(Near(Inverse(Quaternion(2, 0, 0, 0)), {-0.5f, 0, 0, 0}, 0));

    const Quaternion q = Quaternion::FromAxisAngle({1, -2, 0.5f}, 2.1f);
    EXPECT_TRUE(Near(Conjugate(q), {-q.x, -q.y, -q.z, q.w}, 0));
    EXPECT_TRUE(Near(Inverse(q), Conjugate(q)));
    EXPECT_TRUE(Near(q * Inverse(q), Quaternion::Identity));
}

TEST(MathQuaternion, FromAxisAngleNormalisesTheAxis)
{
    const float theta = 1.1f;
    const Quaternion unit = Quaternion::FromAxisAngle({0, 0, 1}, theta);
    const Quaternion longer = Quaternion::FromAxisAngle({0, 0, 2}, theta);
    EXPECT_TRUE(Near(longer, unit, 0));
    EXPECT_TRUE(Near(unit, {0, 0, std::sin(theta / 2), std::cos(theta / 2)}, 0));
    // A zero axis leaves only the cosine, about 0.853 for this angle. The result is not a unit
    // quaternion, so callers have to rule out such an axis or normalise afterwards.
    EXPECT_TRUE(Near(Quaternion::FromAxisAngle({0, 0, 0}, theta), {0, 0, 0, std::cos(theta / 2)}, 0));
}

TEST(MathQuaternion, FromYawPitchRoll)
{
    EXPECT_TRUE(Near(Quaternion::FromYawPitchRoll(0, 0, 0), Quaternion::Identity, 0));
    EXPECT_TRUE(Near(Quaternion::FromYawPitchRoll(0.8f, 0, 0), Quaternion::FromAxisAngle({0, 1, 0}, 0.8f), 0));
    // At a pitch of 90 degrees yaw and roll turn about the same line. Equal amounts cancel here
    // and leave a quarter turn about X.
    EXPECT_TRUE(Near(Quaternion::FromYawPitchRoll(kPiRadians / 2, kPiRadians / 2, kPiRadians / 2), {0.70710677f, 0, 0, 0.70710677f}));

    // Rolled first, then pitched, then yawed.
    const float yaw = 0.4f, pitch = -1.2f, roll = 2.5f;
    const Quaternion composed = Quaternion::FromAxisAngle({0, 1, 0}, yaw) * Quaternion::FromAxisAngle({1, 0, 0}, pitch) *
                                Quaternion::FromAxisAngle({0, 0, 1}, roll);
    EXPECT_TRUE(Near(Quaternion::FromYawPitchRoll(yaw, pitch, roll), composed));
    // The roll takes +X to +Y, which the yaw leaves alone; yawing first would end at -Z. In the
    // next line the pitch takes +Y to +Z and the yaw takes that to +X.
    EXPECT_TRUE(Near(RotateVector(Quaternion::FromYawPitchRoll(kPiRadians / 2, 0, kPiRadians / 2), {1, 0, 0}), {0, 1, 0}));
    EXPECT_TRUE(Near(RotateVector(Quaternion::FromYawPitchRoll(kPiRadians / 2, kPiRadians / 2, 0), {0, 1, 0}), {1, 0, 0}));
}

TEST(MathQuaternion, Slerp)
{
    const Quaternion a = Quaternion::Identity;
    const Quaternion quarter = Quaternion::FromAxisAngle({0, 0, 1}, kPiRadians / 2);
    const Quaternion eighth = Quaternion::FromAxisAngle({0, 0, 1}, kPiRadians / 4);
    // Same orientation as quarter with all signs reversed. Its dot product with the identity is
    // negative, which makes Slerp flip it before blending.
    const Quaternion negQuarter{-quarter.x, -quarter.y, -quarter.z, -quarter.w};

    EXPECT_TRUE(Near(Slerp(a, quarter, 0), a, 0));
    EXPECT_TRUE(Near(Slerp(a, quarter, 1), quarter));
    // Halfway to 90 degrees is 45, and the quaternion stores half of that: sin(22.5 degrees) =
    // 0.3827.
    EXPECT_TRUE(Near(Slerp(a, quarter, 0.5f), {0, 0, 0.38268343f, 0.9238795f}));
    EXPECT_TRUE(Near(Slerp(a, negQuarter, 0.5f), eighth));     // shorter arc
    EXPECT_TRUE(Near(Slerp(a, quarter, 2), {0, 0, 1, 0}));     // extrapolates to a half turn
    EXPECT_TRUE(Near(Slerp(a, negQuarter, 1), quarter));       // -b comes back as b here

    const Quaternion q = Quaternion::FromAxisAngle({1, 1, 0}, 0.9f);
    EXPECT_TRUE(Near(Slerp(q, {-q.x, -q.y, -q.z, -q.w}, 0.5f), q)); // b flipped onto a

    // Nearly parallel (dot 0.9996): the linear branch, renormalised.
    const Quaternion close{0, 0, std::sqrt(1 - 0.9996f * 0.9996f), 0.9996f};
    // The midpoint of the straight line between the inputs has squared length (1 + 0.9996) / 2 =
    // 0.9998. Without renormalising, the length check below would miss its 1e-6 tolerance.
    const Quaternion mid = Slerp(a, close, 0.5f);
    EXPECT_NEAR(mid.x * mid.x + mid.y * mid.y + mid.z * mid.z + mid.w * mid.w, 1.0f, 1e-6f);
    EXPECT_TRUE(Near(mid, Normalized(Quaternion{0, 0, close.z * 0.5f, (1 + close.w) * 0.5f}), 0));
}
