/*
 * Checks the conventions and edge cases of the matrix types and of Transform: memory layout,
 * multiplication order, handedness, reversed depth, inversion and decomposition. Points go through
 * a local row-vector transform, so projection and view matrices are judged by where they send a
 * point as well as by single elements. Results that involve rounding are compared through Near or
 * MatrixNear, while fallback results and stored values are compared exactly. The Transform tests
 * at the end tie ToMatrix, FromMatrix and Lerp to the same conventions.
 */
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace foundation::core;
using test::Near;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

Float4x4 Scale(float x, float y, float z)
{
    // A default Float4x4 is the identity, so only the diagonal scale entries need setting and the
    // lower right element stays 1.
    Float4x4 m;
    m.m[0][0] = x;
    m.m[1][1] = y;
    m.m[2][2] = z;
    return m;
}

// Row-vector transform of a point with the homogeneous divide.
Float3 TransformPoint(Float3 p, const Float4x4& m)
{
    float out[4];
    for (int c = 0; c < 4; ++c)
        out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
    // For affine matrices the divisor is 1. For the perspective matrix it is -z, because that
    // matrix has -1 at [2][3] and 0 at [3][3].
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

::testing::AssertionResult MatrixNear(const Float4x4& a, const Float4x4& b, float tolerance = 1e-5f)
{
    // The test is written as a negated <= so that a NaN element fails; a plain > would be false
    // for NaN and let it through.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a.Data()[i] - b.Data()[i]) <= tolerance))
            return ::testing::AssertionFailure() << "element " << i << " is " << a.Data()[i] << ", expected "
                                                 << b.Data()[i];
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(MathMatrix, LayoutIsRowMajorWithTranslationInRowThree)
{
    static_assert(sizeof(Float4x4) == 16 * sizeof(float) && sizeof(Float3x3) == 9 * sizeof(float));
    Float4x4 m;
    // Row 1, column 3 of a four-wide matrix is element 1 * 4 + 3 = 7. In the 3x3 case below, 2 * 3
    // + 1 is also 7.
    m.m[1][3] = 7;
    EXPECT_EQ(m.Data()[7], 7.0f);
    Float3x3 n;
    n.m[2][1] = 5;
    EXPECT_EQ(n.Data()[7], 5.0f);

    Float4x4 translate;
    translate.m[3][0] = 10;
    // A * B applies A first: scale, then translate.
    EXPECT_TRUE(Near(TransformPoint({1, 2, 3}, Scale(2, 2, 2) * translate), {12, 4, 6}));
    EXPECT_TRUE(Near(TransformPoint({1, 2, 3}, translate * Scale(2, 2, 2)), {22, 4, 6}));
}

TEST(MathMatrix, RotationsAreRightHanded)
{
    const float a = kPi / 2;
    EXPECT_TRUE(Near(TransformPoint({0, 1, 0}, Float4x4::RotationX(a)), {0, 0, 1}));
    EXPECT_TRUE(Near(TransformPoint({0, 0, 1}, Float4x4::RotationY(a)), {1, 0, 0}));
    EXPECT_TRUE(Near(TransformPoint({1, 0, 0}, Float4x4::RotationZ(a)), {0, 1, 0}));
    // Fixes the signs of the sine terms for row vectors: row 2 is the image of +Z, so a positive
    // angle must send it towards +X.
    const Float4x4 ry = Float4x4::RotationY(0.3f);
    EXPECT_EQ(ry.m[0][2], -std::sin(0.3f));
    EXPECT_EQ(ry.m[2][0], std::sin(0.3f));
}

TEST(MathMatrix, PerspectiveUsesReversedDepth)
{
    // A vertical angle of 90 degrees makes the focal factor 1 / tan(45 degrees) = 1.
    const Float4x4 p = Float4x4::PerspectiveFovRH(kPi / 2, 1, 0.1f, 100);
    EXPECT_FLOAT_EQ(p.m[0][0], 1);
    EXPECT_FLOAT_EQ(p.m[1][1], 1);
    // Compared exactly, so the implementation has to divide near by the depth range first and then
    // multiply by far. Another order of operations may differ in the last bit.
    EXPECT_EQ(p.m[2][2], 0.1f / (100 - 0.1f));
    EXPECT_EQ(p.m[3][2], (0.1f / (100 - 0.1f)) * 100);
    EXPECT_EQ(p.m[2][3], -1);
    EXPECT_EQ(p.m[3][3], 0);
    EXPECT_EQ(p.m[0][1], 0);
    EXPECT_EQ(p.m[3][0], 0);
    // The near plane maps to depth 1 and the far plane to 0. At z = -100 the two depth terms
    // cancel, leaving 0 before the divide.
    EXPECT_NEAR(TransformPoint({0, 0, -0.1f}, p).z, 1, 1e-6f);
    EXPECT_NEAR(TransformPoint({0, 0, -100}, p).z, 0, 1e-6f);

    const Float4x4 wide = Float4x4::PerspectiveFovRH(kPi / 2, 2, 0.5f, 100);
    EXPECT_FLOAT_EQ(wide.m[0][0], 0.5f); // divided by the aspect
}

TEST(MathMatrix, OrthographicUsesReversedDepth)
{
    // Width and height of 2 give a scale of 1. Depth is 0.1 * z + 1, so z = 0 maps to 1 and z =
    // -10 maps to 0, and w stays 1 because nothing is divided by distance.
    const Float4x4 o = Float4x4::OrthographicRH(2, 2, 0, 10);
    EXPECT_EQ(o.m[0][0], 1);
    EXPECT_EQ(o.m[1][1], 1);
    EXPECT_FLOAT_EQ(o.m[2][2], 0.1f);
    EXPECT_FLOAT_EQ(o.m[3][2], 1);
    EXPECT_EQ(o.m[2][3], 0);
    EXPECT_EQ(o.m[3][3], 1);
    EXPECT_NEAR(TransformPoint({0, 0, 0}, o).z, 1, 1e-6f);
    EXPECT_NEAR(TransformPoint({0, 0, -10}, o).z, 0, 1e-6f);
}

TEST(MathMatrix, LookAt)
{
    Float4x4 expected;
    expected.m[3][2] = -5;
    EXPECT_EQ(Float4x4::LookAtRH({0, 0, 5}, {0, 0, 0}, {0, 1, 0}), expected);

    // Looking along +X from (1, 2, 3): the view maps the target onto -Z.
    const Float4x4 v = Float4x4::LookAtRH({1, 2, 3}, {4, 2, 3}, {0, 1, 0});
    EXPECT_TRUE(Near(TransformPoint({4, 2, 3}, v), {0, 0, -3}));
    EXPECT_TRUE(Near(TransformPoint({1, 3, 3}, v), {0, 1, 0}));
    EXPECT_TRUE(Near(TransformPoint({1, 2, 4}, v), {1, 0, 0}));

    // Up along the view direction: zero x and y axes, no NaN.
    const Float4x4 d = Float4x4::LookAtRH({0, 0, 5}, {0, 0, 0}, {0, 0, 1});
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_EQ(d.m[r][0], 0);
        EXPECT_EQ(d.m[r][1], 0);
    }
    EXPECT_EQ(d.m[2][2], 1);
    // With eye and target equal there is no view direction at all; the result only has to be free
    // of NaN.
    const Float4x4 same = Float4x4::LookAtRH({1, 1, 1}, {1, 1, 1}, {0, 1, 0});
    for (int i = 0; i < 16; ++i)
        EXPECT_FALSE(std::isnan(same.Data()[i]));
}

TEST(MathMatrix, EqualityIsExact)
{
    Float4x4 a = Float4x4::RotationY(0.5f), b = a;
    EXPECT_EQ(a, b);
    // This element is 0 in a rotation about Y, so the tiny increment is kept in full.
    b.m[2][1] += 1e-7f;
    EXPECT_FALSE(a == b);
    b = a;
    // Negative and positive zero must compare equal, and a NaN must differ even from itself. A
    // bytewise comparison would get both wrong.
    b.m[0][1] = -0.0f;
    a.m[0][1] = 0.0f;
    EXPECT_EQ(a, b);
    a.m[3][3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(a == a);
}

TEST(MathMatrix, DeterminantTransposeAndProduct)
{
    Float4x4 m;
    const float values[16] = {2, -1, 0, 3, 1, 4, -2, 0, 0, 5, 1, -1, 3, 0, 2, 1};
    for (int i = 0; i < 16; ++i)
        m.Data()[i] = values[i];
    // Cofactors along the first row give 44 + 9 + 0 - 156 = -103. Small integers like these are
    // exact in float, so equality holds without a tolerance.
    EXPECT_EQ(Determinant(m), -103.0f);
    EXPECT_EQ(Determinant(Transpose(m)), -103.0f);
    EXPECT_EQ(Transpose(m).m[1][0], -1.0f);
    EXPECT_EQ(Transpose(Transpose(m)), m);
    EXPECT_EQ(m * Float4x4::Identity(), m);
    EXPECT_EQ(Determinant(Scale(2, 3, 4)), 24.0f);

    Float3x3 n;
    const float small[9] = {2, 0, 1, 1, 3, 2, 1, 1, 2};
    for (int i = 0; i < 9; ++i)
        n.Data()[i] = small[i];
    // 2 * (6 - 2) + 1 * (1 - 3) = 6.
    EXPECT_EQ(Determinant(n), 6.0f);
    EXPECT_EQ(Transpose(n).m[0][1], 1.0f);
    EXPECT_EQ(n * Float3x3::Identity(), n);
}

TEST(MathMatrix, InverseUndoesTheMatrix)
{
    // Rotation, uneven scale and translation are combined so that no part of the inverse can be
    // skipped unnoticed, and both multiplication orders are checked.
    Float4x4 m = Float4x4::RotationX(0.4f) * Float4x4::RotationZ(-1.1f) * Scale(2, 0.5f, 3);
    m.m[3][0] = 4, m.m[3][1] = -2, m.m[3][2] = 7;
    EXPECT_TRUE(MatrixNear(m * Inverse(m), Float4x4::Identity()));
    EXPECT_TRUE(MatrixNear(Inverse(m) * m, Float4x4::Identity()));

    Float3x3 n;
    const float small[9] = {2, 0, 1, 1, 3, 2, 1, 1, 2};
    for (int i = 0; i < 9; ++i)
        n.Data()[i] = small[i];
    const Float3x3 product = n * Inverse(n);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(product.m[r][c], r == c ? 1 : 0, 1e-6f);
}

// Small determinants are not singular: a uniform scale of 0.01 (det 1e-6) or one axis scaled by
// 1e-7 must invert, or every small object in a scene would lose its world transform.
TEST(MathMatrix, InverseOfSmallScalesIsExactReciprocal)
{
    struct Case
    {
        float x, y, z;
    } cases[] = {{0.01f, 0.01f, 0.01f}, {1e-7f, 1, 1}, {1e-3f, 1e-3f, 1e-3f}};
    for (const Case& c : cases)
    {
        const Float4x4 inv = Inverse(Scale(c.x, c.y, c.z));
        EXPECT_FLOAT_EQ(inv.m[0][0], 1 / c.x);
        EXPECT_FLOAT_EQ(inv.m[1][1], 1 / c.y);
        EXPECT_FLOAT_EQ(inv.m[2][2], 1 / c.z);
        EXPECT_EQ(inv.m[3][3], 1);

        // Only the diagonal is set; the off-diagonal elements keep their default of 0.
        Float3x3 s;
        s.m[0][0] = c.x, s.m[1][1] = c.y, s.m[2][2] = c.z;
        EXPECT_FLOAT_EQ(Inverse(s).m[0][0], 1 / c.x);
    }
}

TEST(MathMatrix, InverseOfSingularMatrixIsIdentity)
{
    // Each matrix makes the determinant unusable in its own way. For the huge one, 1e30 * 1e30 =
    // 1e60 exceeds the float range of about 3.4e38. In all these cases the caller gets the
    // identity, so Inverse gives no other sign of failure.
    Float4x4 zero = Scale(0, 0, 0);
    zero.m[3][3] = 0;
    Float4x4 repeatedRow = Float4x4::Identity();
    repeatedRow.m[1][0] = 1, repeatedRow.m[1][1] = 0; // row 1 equals row 0
    Float4x4 withNaN;
    withNaN.m[2][1] = std::numeric_limits<float>::quiet_NaN();
    Float4x4 huge = Scale(1e30f, 1e30f, 1);
    Float4x4 tiny = Scale(1e-30f, 1e-20f, 1); // reciprocal of the determinant overflows
    for (const Float4x4* m : {&zero, &repeatedRow, &withNaN, &huge, &tiny})
        EXPECT_EQ(Inverse(*m), Float4x4::Identity());

    Float3x3 none;
    for (float& e : none.m[1])
        e = 0;
    EXPECT_EQ(Inverse(none), Float3x3::Identity());
}

TEST(MathMatrix, DecomposeRecoversTransform)
{
    Transform t;
    t.position = {1, -2, 3};
    t.rotation = Quaternion::FromAxisAngle({1, 2, 3}, 0.9f);
    t.scale = {2, 0.5f, 4};
    Float3 translation, scale;
    Quaternion rotation;
    // Near does not treat q and -q as equal, so this also relies on Decompose returning the sign
    // with positive w, as the 0.9 radian input has.
    EXPECT_TRUE(Decompose(t.ToMatrix(), translation, rotation, scale));
    EXPECT_EQ(translation, t.position);
    EXPECT_TRUE(Near(scale, t.scale, 2e-6f));
    EXPECT_TRUE(Near(rotation, t.rotation, 2e-6f));
}

TEST(MathMatrix, DecomposeOfMirrorIsNegativeZScale)
{
    Float4x4 m = Scale(-1, -1, -1);
    m.m[3][0] = 5;
    Float3 translation, scale;
    Quaternion rotation;
    EXPECT_TRUE(Decompose(m, translation, rotation, scale));
    EXPECT_EQ(translation, Float3(5, 0, 0));
    EXPECT_EQ(scale, Float3(1, 1, -1));
    EXPECT_TRUE(Near(rotation, {0, 0, 1, 0}, 0)); // half turn about Z
}

TEST(MathMatrix, DecomposeOfZeroRowFails)
{
    Float4x4 m = Scale(2, 0, 3);
    m.m[3][0] = 1, m.m[3][1] = 2, m.m[3][2] = 3;
    // Start values that differ from the defaults show that Decompose writes scale and rotation
    // even when it fails. Translation is still read from row 3.
    Float3 translation, scale{9, 9, 9};
    Quaternion rotation{1, 1, 1, 1};
    EXPECT_FALSE(Decompose(m, translation, rotation, scale));
    EXPECT_EQ(translation, Float3(1, 2, 3));
    EXPECT_EQ(scale, Float3::One);
    EXPECT_TRUE(Near(rotation, Quaternion::Identity, 0));

    // FromMatrix returns no status, so a matrix that cannot be decomposed yields a transform that
    // keeps the position and has unit scale.
    const Transform t = Transform::FromMatrix(m);
    EXPECT_EQ(t.position, Float3(1, 2, 3));
    EXPECT_EQ(t.scale, Float3::One);
}

TEST(MathTransform, ToMatrix)
{
    const Transform identity;
    EXPECT_EQ(identity.ToMatrix(), Float4x4::Identity());

    Transform t;
    t.rotation = Quaternion::FromAxisAngle({0, 0, 1}, 0.6f);
    EXPECT_TRUE(MatrixNear(t.ToMatrix(), Float4x4::RotationZ(0.6f), 1e-6f));

    t.scale = {2, 3, 4};
    t.position = {7, 8, 9};
    const Float3 p{1, 1, 1};
    // States the order in which the parts apply: scale, then rotate, then translate.
    EXPECT_TRUE(Near(TransformPoint(p, t.ToMatrix()), RotateVector(t.rotation, p * t.scale) + t.position, 2e-6f));

    // With x, y and z at 0 the result is the identity whatever w is. RotateVector, by contrast,
    // scales by 4 for this same quaternion.
    Transform raw; // used as stored, not normalised
    raw.rotation = {0, 0, 0, 2};
    EXPECT_EQ(raw.ToMatrix(), Float4x4::Identity());
}

TEST(MathTransform, Lerp)
{
    Transform a, b;
    a.position = {0, 0, 0};
    b.position = {10, -10, 2};
    b.scale = {3, 3, 3};
    b.rotation = Quaternion::FromAxisAngle({0, 1, 0}, kPi / 2);
    const Transform mid = Transform::Lerp(a, b, 0.5f);
    EXPECT_EQ(mid.position, Float3(5, -5, 1));
    EXPECT_EQ(mid.scale, Float3(2, 2, 2));
    EXPECT_TRUE(Near(mid.rotation, Quaternion::FromAxisAngle({0, 1, 0}, kPi / 4)));
    EXPECT_EQ(Transform::Lerp(a, b, 2).position, Float3(20, -20, 4)); // not clamped

    // q and -q are the same orientation: the result stays q.
    Transform p, n;
    p.rotation = Quaternion::FromAxisAngle({1, 0, 1}, 1.2f);
    n.rotation = {-p.rotation.x, -p.rotation.y, -p.rotation.z, -p.rotation.w};
    // Blending the raw components would give 0.7 - 0.3 = 0.4 times q at 0.3 and -q at 1. Flipping
    // one input first makes both ends equal, so even t = 1.7 stays put.
    for (float t : {0.0f, 0.3f, 1.0f, 1.7f})
        EXPECT_TRUE(Near(Transform::Lerp(p, n, t).rotation, p.rotation)) << t;
}
