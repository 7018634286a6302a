// Float4x4 and Float3x3: the engine's matrices and the conventions every renderer, the scene
// hierarchy and animation share. Right-handed (the camera looks down -Z in view space), row
// vectors (p' = p * M; rows 0-2 are the images of the axes, row 3 the translation), A * B
// applies A first, and projections use reversed depth (near plane at depth 1, far at 0).
// Storage is row-major, element m[r][c] is float 4r + c, which is also the GPU upload order.
// Pure values without allocation; any thread. Matrices pass by const reference.
#pragma once

#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"

namespace foundation::core {

struct Float4x4
{
    // Default is the identity.
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    float* Data() noexcept { return &m[0][0]; }
    const float* Data() const noexcept { return &m[0][0]; }

    static constexpr Float4x4 Identity() noexcept { return Float4x4{}; }
    // Angles in radians, right-handed turns about the named axis.
    static Float4x4 RotationX(float angle) noexcept;
    static Float4x4 RotationY(float angle) noexcept;
    static Float4x4 RotationZ(float angle) noexcept;
    // Vertical field of view in radians, aspect = width / height; maps z = -nearZ to depth 1
    // and z = -farZ to depth 0.
    static Float4x4 PerspectiveFovRH(float fovY, float aspect, float nearZ, float farZ) noexcept;
    // Centred on the view axis; z = -nearZ maps to depth 1, z = -farZ to 0.
    static Float4x4 OrthographicRH(float width, float height, float nearZ, float farZ) noexcept;
    // View matrix of a camera at eye looking at target. Degenerate input (eye on the target,
    // up parallel to the view direction) gives zero axes rather than NaN.
    static Float4x4 LookAtRH(Float3 eye, Float3 target, Float3 up) noexcept;
};

struct Float3x3
{
    // Default is the identity.
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    float* Data() noexcept { return &m[0][0]; }
    const float* Data() const noexcept { return &m[0][0]; }

    static constexpr Float3x3 Identity() noexcept { return Float3x3{}; }
};

// C[i][j] = sum over k of A[i][k] * B[k][j], accumulated in k order.
Float4x4 operator*(const Float4x4& a, const Float4x4& b) noexcept;
Float3x3 operator*(const Float3x3& a, const Float3x3& b) noexcept;

// Exact element-wise comparison: no tolerance, NaN unequal, +0 equals -0.
bool operator==(const Float4x4& a, const Float4x4& b) noexcept;
bool operator==(const Float3x3& a, const Float3x3& b) noexcept;

float Determinant(const Float4x4& m) noexcept;
float Determinant(const Float3x3& m) noexcept;
Float4x4 Transpose(const Float4x4& m) noexcept;
Float3x3 Transpose(const Float3x3& m) noexcept;

// The adjugate over the determinant. Only a singular matrix (determinant exactly 0, or a
// determinant or reciprocal that is not finite) gives the identity; small but regular
// determinants, such as the 1e-6 of a uniform scale of 0.01, invert normally. Singularity is
// not reported: callers that care test Determinant themselves.
Float4x4 Inverse(const Float4x4& m) noexcept;
Float3x3 Inverse(const Float3x3& m) noexcept;

// Splits an affine matrix into translation, rotation and scale. The translation is always
// written. With a zero-length basis row the result is false, scale (1, 1, 1) and the identity
// rotation. A mirrored basis (negative determinant) is told as a negative z scale. The rotation
// is not renormalised.
bool Decompose(const Float4x4& m, Float3& translation, Quaternion& rotation, Float3& scale) noexcept;

} // namespace foundation::core
