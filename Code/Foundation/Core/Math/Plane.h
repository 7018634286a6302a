// Plane: the points p with dot(normal, p) + d = 0. The signed distance is positive on the side
// the normal points to and is scaled by the normal's length, which need not be 1. A pure value;
// any thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"

#include <cmath>

namespace foundation::core {

struct Plane
{
    Float3 normal; // default: all zero
    float d = 0.0f;

    // The normal is kept as given (not normalised).
    static constexpr Plane FromPointNormal(Float3 point, Float3 n) noexcept { return {n, -Dot(point, n)}; }

    constexpr float SignedDistance(Float3 p) const noexcept { return Dot(normal, p) + d; }

    // Unit-normal form; returned unchanged when the normal is shorter than 1e-6.
    Plane Normalized() const noexcept
    {
        const float length = Length(normal);
        if (length <= 1e-6f)
            return *this;
        const float k = 1.0f / length;
        return {normal * k, d * k};
    }
};

} // namespace foundation::core
