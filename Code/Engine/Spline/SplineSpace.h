// Taking spline samples between a spline entity's local space and the world, in the engine's
// row-vector convention (rows 0-2 are the images of the axes, row 3 the translation). Internal to
// the spline module.
#pragma once

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"

#include <cmath>

namespace engine::spline::detail {

inline foundation::core::Float3 PointThrough(const foundation::core::Float3& p,
                                             const foundation::core::Float4x4& m) noexcept
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// The upper 3 x 3 part only: no translation.
inline foundation::core::Float3 DirectionThrough(const foundation::core::Float3& v,
                                                 const foundation::core::Float4x4& m) noexcept
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// v over its length, or zero when its squared length is at most 1e-12.
inline foundation::core::Float3 UnitOrZero(const foundation::core::Float3& v) noexcept
{
    const float squared = foundation::core::LengthSquared(v);
    return squared > 1e-12f ? v * (1.0f / std::sqrt(squared)) : foundation::core::Float3{};
}

} // namespace engine::spline::detail
