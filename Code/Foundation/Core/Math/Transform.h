// Transform: position, rotation and scale of a scene object, with its conversion to and from
// the row-vector matrices of Float4x4.h (scale, then rotate, then translate) and interpolation.
// A pure value; any thread.
#pragma once

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"

namespace foundation::core {

struct Transform
{
    Float3 position{0.0f, 0.0f, 0.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Float3 scale{1.0f, 1.0f, 1.0f};

    // Rows 0-2: the rotation's rows (rotation used as stored, not normalised) times scale.x,
    // .y and .z; row 3: (position, 1).
    Float4x4 ToMatrix() const noexcept;

    // Decompose of m; a matrix with a zero-length basis row gives its translation with the
    // identity rotation and unit scale.
    static Transform FromMatrix(const Float4x4& m) noexcept;

    // Position and scale lerped, rotation slerped along the shorter arc; t is not clamped.
    static Transform Lerp(const Transform& a, const Transform& b, float t) noexcept;
};

} // namespace foundation::core
