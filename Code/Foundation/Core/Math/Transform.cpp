/*
 * Converts position, rotation and scale to a matrix and back, and blends two transforms part by
 * part.
 */
#include "Foundation/Core/Math/Transform.h"

namespace foundation::core {

Float4x4 Transform::ToMatrix() const noexcept
{
    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    // The identity default supplies the last column (0, 0, 0, 1), which is not written below.
    Float4x4 r;
    // Scaling whole rows applies scale before rotation. With z = w = 0.7071, a quarter turn about
    // Z, row 0 becomes (0, scale.x, 0).
    r.m[0][0] = (1.0f - 2.0f * (y * y + z * z)) * scale.x;
    r.m[0][1] = 2.0f * (x * y + w * z) * scale.x;
    r.m[0][2] = 2.0f * (x * z - w * y) * scale.x;
    r.m[1][0] = 2.0f * (x * y - w * z) * scale.y;
    r.m[1][1] = (1.0f - 2.0f * (x * x + z * z)) * scale.y;
    r.m[1][2] = 2.0f * (y * z + w * x) * scale.y;
    r.m[2][0] = 2.0f * (x * z + w * y) * scale.z;
    r.m[2][1] = 2.0f * (y * z - w * x) * scale.z;
    r.m[2][2] = (1.0f - 2.0f * (x * x + y * y)) * scale.z;
    r.m[3][0] = position.x;
    r.m[3][1] = position.y;
    r.m[3][2] = position.z;
    return r;
}

Transform Transform::FromMatrix(const Float4x4& m) noexcept
{
    Transform t;
    (void)Decompose(m, t.position, t.rotation, t.scale);
    return t;
}

Transform Transform::Lerp(const Transform& a, const Transform& b, float t) noexcept
{
    Transform r;
    // Qualified because the member Lerp hides the namespace function.
    r.position = foundation::core::Lerp(a.position, b.position, t);
    r.scale = foundation::core::Lerp(a.scale, b.scale, t);
    r.rotation = Slerp(a.rotation, b.rotation, t);
    return r;
}

} // namespace foundation::core
