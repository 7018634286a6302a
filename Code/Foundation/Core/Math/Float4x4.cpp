/*
 * Builds, multiplies, inverts and decomposes matrices that act on row vectors, so translation sits
 * in row 3 and a * b applies a first. Rotations and the view matrix overwrite entries of a default
 * identity, while projections start from zero. Both Inverse overloads share one determinant guard
 * and fall back to the identity without a signal, whereas Decompose returns false when a basis row
 * has no length.
 */
#include "Foundation/Core/Math/Float4x4.h"

#include <cmath>

namespace foundation::core {

namespace {

Float4x4 Zero4x4() noexcept
{
    Float4x4 r;
    // The default matrix is the identity, so clearing the diagonal is enough.
    r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 0.0f;
    return r;
}

// Any non-finite or zero determinant, or one whose reciprocal overflows, has no usable inverse.
bool InvertibleDeterminant(float det, float& reciprocal) noexcept
{
    if (det == 0.0f || !std::isfinite(det))
        return false;
    // A determinant such as 1e-39 is finite and non-zero, yet its reciprocal exceeds the float
    // range, hence the second check.
    reciprocal = 1.0f / det;
    return std::isfinite(reciprocal);
}

} // namespace

Float4x4 Float4x4::RotationX(float angle) noexcept
{
    // A quarter turn makes row 1 (0, 0, 1), so +Y turns towards +Z.
    const float c = std::cos(angle), s = std::sin(angle);
    Float4x4 r;
    r.m[1][1] = c;
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    return r;
}

Float4x4 Float4x4::RotationY(float angle) noexcept
{
    // The sine signs are mirrored compared with the X and Z rotations because a positive turn
    // about Y takes +Z to +X: a quarter turn makes row 2 (1, 0, 0).
    const float c = std::cos(angle), s = std::sin(angle);
    Float4x4 r;
    r.m[0][0] = c;
    r.m[0][2] = -s;
    r.m[2][0] = s;
    r.m[2][2] = c;
    return r;
}

Float4x4 Float4x4::RotationZ(float angle) noexcept
{
    // A quarter turn makes row 0 (0, 1, 0), so +X turns towards +Y.
    const float c = std::cos(angle), s = std::sin(angle);
    Float4x4 r;
    r.m[0][0] = c;
    r.m[0][1] = s;
    r.m[1][0] = -s;
    r.m[1][1] = c;
    return r;
}

Float4x4 Float4x4::PerspectiveFovRH(float fovY, float aspect, float nearZ, float farZ) noexcept
{
    const float t = std::tan(fovY * 0.5f);
    // Depth is reversed, 1 at nearZ and 0 at farZ. With 1 and 5, depth is 0.25 and the offset
    // 1.25: view z of -1 gives 1 over a w of 1, and -5 gives 0. The two distances must differ and
    // farZ must be finite.
    const float depth = nearZ / (farZ - nearZ);
    Float4x4 r = Zero4x4();
    r.m[0][0] = (1.0f / t) / aspect;
    r.m[1][1] = 1.0f / t;
    r.m[2][2] = depth;
    // Puts -z into w, so the perspective divide is by the distance in front of the camera.
    r.m[2][3] = -1.0f;
    r.m[3][2] = depth * farZ;
    return r;
}

Float4x4 Float4x4::OrthographicRH(float width, float height, float nearZ, float farZ) noexcept
{
    // Same reversed range as the perspective matrix, but linear since w stays 1: for 1 and 5,
    // depth is 0.25 * z + 1.25.
    const float depth = 1.0f / (farZ - nearZ);
    Float4x4 r = Zero4x4();
    r.m[0][0] = 2.0f / width;
    r.m[1][1] = 2.0f / height;
    r.m[2][2] = depth;
    r.m[3][2] = depth * farZ;
    r.m[3][3] = 1.0f;
    return r;
}

Float4x4 Float4x4::LookAtRH(Float3 eye, Float3 target, Float3 up) noexcept
{
    // The camera looks along its own -Z, so this axis points from target back to eye. eye and
    // target must differ, and up must not be parallel to the line between them, or a zero vector
    // reaches Normalized.
    const Float3 zAxis = Normalized(eye - target);
    const Float3 xAxis = Normalized(Cross(up, zAxis));
    // The cross product of two perpendicular unit vectors is already unit length.
    const Float3 yAxis = Cross(zAxis, xAxis);
    Float4x4 r;
    // The axes go into columns because a view matrix is the inverse of the camera's placement; the
    // last row then moves eye to the origin.
    r.m[0][0] = xAxis.x, r.m[0][1] = yAxis.x, r.m[0][2] = zAxis.x;
    r.m[1][0] = xAxis.y, r.m[1][1] = yAxis.y, r.m[1][2] = zAxis.y;
    r.m[2][0] = xAxis.z, r.m[2][1] = yAxis.z, r.m[2][2] = zAxis.z;
    r.m[3][0] = -Dot(xAxis, eye), r.m[3][1] = -Dot(yAxis, eye), r.m[3][2] = -Dot(zAxis, eye);
    return r;
}

Float4x4 operator*(const Float4x4& a, const Float4x4& b) noexcept
{
    Float4x4 c;
    // The leading 0.0f turns a sum of only negative zeros into positive zero. Results go to a
    // local, so an operand may also be the assignment target.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            c.m[i][j] = 0.0f + a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
    return c;
}

Float3x3 operator*(const Float3x3& a, const Float3x3& b) noexcept
{
    Float3x3 c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c.m[i][j] = 0.0f + a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return c;
}

namespace {

template <int N, typename M>
bool ElementsEqual(const M& a, const M& b) noexcept
{
    // A NaN element makes a matrix unequal even to itself, while -0 and +0 match.
    for (int i = 0; i < N * N; ++i)
        if (!(a.Data()[i] == b.Data()[i]))
            return false;
    return true;
}

template <int N, typename M>
M Transposed(const M& m) noexcept
{
    M r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            r.m[i][j] = m.m[j][i];
    return r;
}

} // namespace

bool operator==(const Float4x4& a, const Float4x4& b) noexcept { return ElementsEqual<4>(a, b); }
bool operator==(const Float3x3& a, const Float3x3& b) noexcept { return ElementsEqual<3>(a, b); }
Float4x4 Transpose(const Float4x4& m) noexcept { return Transposed<4>(m); }
Float3x3 Transpose(const Float3x3& m) noexcept { return Transposed<3>(m); }

namespace {

// The six 2x2 minors of rows 0 and 1 (s) and of rows 2 and 3 (c), shared by the determinant
// and the inverse.
struct Minors
{
    // Suffixes 0 to 5 stand for the column pairs 01, 02, 03, 12, 13 and 23, in both sets.
    float s0, s1, s2, s3, s4, s5;
    float c0, c1, c2, c3, c4, c5;

    explicit Minors(const Float4x4& a) noexcept
    {
        const auto& m = a.m;
        s0 = m[0][0] * m[1][1] - m[0][1] * m[1][0];
        s1 = m[0][0] * m[1][2] - m[0][2] * m[1][0];
        s2 = m[0][0] * m[1][3] - m[0][3] * m[1][0];
        s3 = m[0][1] * m[1][2] - m[0][2] * m[1][1];
        s4 = m[0][1] * m[1][3] - m[0][3] * m[1][1];
        s5 = m[0][2] * m[1][3] - m[0][3] * m[1][2];
        c0 = m[2][0] * m[3][1] - m[2][1] * m[3][0];
        c1 = m[2][0] * m[3][2] - m[2][2] * m[3][0];
        c2 = m[2][0] * m[3][3] - m[2][3] * m[3][0];
        c3 = m[2][1] * m[3][2] - m[2][2] * m[3][1];
        c4 = m[2][1] * m[3][3] - m[2][3] * m[3][1];
        c5 = m[2][2] * m[3][3] - m[2][3] * m[3][2];
    }
};

} // namespace

float Determinant(const Float4x4& m) noexcept
{
    const Minors k(m);
    // Expands along the top two rows: each s minor meets the c minor of the two other columns, so
    // the suffixes add up to 5. A diagonal of 1, 2, 3, 4 leaves s0 * c5 = 2 * 12 = 24.
    return k.s0 * k.c5 - k.s1 * k.c4 + k.s2 * k.c3 + k.s3 * k.c2 - k.s4 * k.c1 + k.s5 * k.c0;
}

float Determinant(const Float3x3& a) noexcept
{
    const auto& m = a.m;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Float4x4 Inverse(const Float4x4& a) noexcept
{
    const auto& m = a.m;
    const Minors k(a);
    Float4x4 r;
    // First column of the adjugate: the cofactors of row 0, which also give the determinant.
    r.m[0][0] = m[1][1] * k.c5 - m[1][2] * k.c4 + m[1][3] * k.c3;
    r.m[1][0] = -m[1][0] * k.c5 + m[1][2] * k.c2 - m[1][3] * k.c1;
    r.m[2][0] = m[1][0] * k.c4 - m[1][1] * k.c2 + m[1][3] * k.c0;
    r.m[3][0] = -m[1][0] * k.c3 + m[1][1] * k.c1 - m[1][2] * k.c0;
    const float det = m[0][0] * r.m[0][0] + m[0][1] * r.m[1][0] + m[0][2] * r.m[2][0] + m[0][3] * r.m[3][0];
    float inv = 0.0f;
    // Only the first column is filled at this point, so r cannot be returned. The identity given
    // instead looks the same as the inverse of a real identity matrix.
    if (!InvertibleDeterminant(det, inv))
        return Float4x4::Identity();

    // The remaining cofactors, stored transposed. Columns 0 and 1 leave out a top row and use the
    // c minors; columns 2 and 3 leave out a bottom row and use the s minors.
    r.m[0][1] = -m[0][1] * k.c5 + m[0][2] * k.c4 - m[0][3] * k.c3;
    r.m[1][1] = m[0][0] * k.c5 - m[0][2] * k.c2 + m[0][3] * k.c1;
    r.m[2][1] = -m[0][0] * k.c4 + m[0][1] * k.c2 - m[0][3] * k.c0;
    r.m[3][1] = m[0][0] * k.c3 - m[0][1] * k.c1 + m[0][2] * k.c0;
    r.m[0][2] = m[3][1] * k.s5 - m[3][2] * k.s4 + m[3][3] * k.s3;
    r.m[1][2] = -m[3][0] * k.s5 + m[3][2] * k.s2 - m[3][3] * k.s1;
    r.m[2][2] = m[3][0] * k.s4 - m[3][1] * k.s2 + m[3][3] * k.s0;
    r.m[3][2] = -m[3][0] * k.s3 + m[3][1] * k.s1 - m[3][2] * k.s0;
    r.m[0][3] = -m[2][1] * k.s5 + m[2][2] * k.s4 - m[2][3] * k.s3;
    r.m[1][3] = m[2][0] * k.s5 - m[2][2] * k.s2 + m[2][3] * k.s1;
    r.m[2][3] = -m[2][0] * k.s4 + m[2][1] * k.s2 - m[2][3] * k.s0;
    r.m[3][3] = m[2][0] * k.s3 - m[2][1] * k.s1 + m[2][2] * k.s0;
    // Scaling comes last because the determinant was formed from the unscaled first column.
    for (int i = 0; i < 16; ++i)
        r.Data()[i] *= inv;
    return r;
}

Float3x3 Inverse(const Float3x3& a) noexcept
{
    const auto& m = a.m;
    Float3x3 r;
    // Follows the 4x4 order: first adjugate column, determinant, guard, then the rest. A diagonal
    // of 2, 4, 5 gives 20 here and a determinant of 40, so this entry ends as 0.5.
    r.m[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    r.m[1][0] = -(m[1][0] * m[2][2] - m[1][2] * m[2][0]);
    r.m[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const float det = m[0][0] * r.m[0][0] + m[0][1] * r.m[1][0] + m[0][2] * r.m[2][0];
    float inv = 0.0f;
    if (!InvertibleDeterminant(det, inv))
        return Float3x3::Identity();

    r.m[0][1] = -(m[0][1] * m[2][2] - m[0][2] * m[2][1]);
    r.m[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    r.m[2][1] = -(m[0][0] * m[2][1] - m[0][1] * m[2][0]);
    r.m[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    r.m[1][2] = -(m[0][0] * m[1][2] - m[0][2] * m[1][0]);
    r.m[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    for (int i = 0; i < 9; ++i)
        r.Data()[i] *= inv;
    return r;
}

bool Decompose(const Float4x4& a, Float3& translation, Quaternion& rotation, Float3& scale) noexcept
{
    const auto& m = a.m;
    translation = {m[3][0], m[3][1], m[3][2]};
    // Each row is a rotated axis times its scale, so its length is that scale. This needs
    // perpendicular rows; the outputs have no place for shear.
    const Float3 row0{m[0][0], m[0][1], m[0][2]};
    const Float3 row1{m[1][0], m[1][1], m[1][2]};
    const Float3 row2{m[2][0], m[2][1], m[2][2]};
    const float l0 = LengthSquared(row0), l1 = LengthSquared(row1), l2 = LengthSquared(row2);
    scale = {std::sqrt(l0), std::sqrt(l1), std::sqrt(l2)};
    // Guards the divisions below. Translation keeps the matrix's values even on this failing path.
    if (l0 == 0.0f || l1 == 0.0f || l2 == 0.0f)
    {
        scale = Float3::One;
        rotation = Quaternion::Identity;
        return false;
    }
    // A negative triple product means a mirrored basis, which no quaternion can express. The sign
    // goes to Z whichever axis was mirrored: a scale of (-1, 1, 1) comes back as (1, 1, -1) with a
    // half turn about Y.
    if (Dot(row0, Cross(row1, row2)) < 0.0f)
        scale.z = -scale.z;

    const Float3 r0 = row0 / scale.x, r1 = row1 / scale.y, r2 = row2 / scale.z;
    const float trace = r0.x + r1.y + r2.z;
    if (trace > 0.0f)
    {
        // A positive trace puts w above 0.5, so s is above 1 and the division is well conditioned.
        // The identity has trace 3, giving s = 2 and w = 1.
        const float s = std::sqrt(trace + 1.0f), h = 0.5f / s;
        rotation = {(r1.z - r2.y) * h, (r2.x - r0.z) * h, (r0.y - r1.x) * h, s / 2.0f};
    }
    else if (r0.x >= r1.y && r0.x >= r2.z)
    {
        // Here w may be near zero, so the largest diagonal entry picks the component to solve
        // first. A half turn about X has the diagonal 1, -1, -1, giving s = 2 and x = 1.
        const float s = std::sqrt(1.0f + r0.x - r1.y - r2.z), h = 0.5f / s;
        rotation = {s / 2.0f, (r0.y + r1.x) * h, (r2.x + r0.z) * h, (r1.z - r2.y) * h};
    }
    else if (r1.y > r2.z)
    {
        const float s = std::sqrt(1.0f + r1.y - r0.x - r2.z), h = 0.5f / s;
        rotation = {(r0.y + r1.x) * h, s / 2.0f, (r1.z + r2.y) * h, (r2.x - r0.z) * h};
    }
    else
    {
        // Z is largest here or ties with Y; a half turn about Z gives s = 2 and z = 1.
        const float s = std::sqrt(1.0f + r2.z - r0.x - r1.y), h = 0.5f / s;
        rotation = {(r2.x + r0.z) * h, (r1.z + r2.y) * h, s / 2.0f, (r0.y - r1.x) * h};
    }
    return true;
}

} // namespace foundation::core
