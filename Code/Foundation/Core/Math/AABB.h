// AABB: an axis-aligned box by its min and max corners, the extent record of meshes, terrain
// chunks and physics shapes. Start from Empty() and Expand by points. A pure value; any thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"

#include <algorithm>

namespace foundation::core {

struct AABB
{
    Float3 min; // default: both corners at the origin
    Float3 max;

    // min at the largest finite float, max at its negation: invalid until the first Expand,
    // which makes it that single point.
    static constexpr AABB Empty() noexcept
    {
        return {{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}};
    }
    // extents are half sizes and may be negative.
    static constexpr AABB FromCenterExtents(Float3 center, Float3 extents) noexcept
    {
        return {center - extents, center + extents};
    }

    constexpr Float3 Center() const noexcept { return (min + max) * 0.5f; }
    constexpr Float3 Size() const noexcept { return max - min; }
    constexpr Float3 Extents() const noexcept { return (max - min) * 0.5f; }
    // max is not below min on any axis; NaN makes it false.
    constexpr bool IsValid() const noexcept { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }
    // Borders included.
    constexpr bool Contains(Float3 p) const noexcept
    {
        return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
    }
    // Boxes that only touch intersect.
    constexpr bool Intersects(const AABB& other) const noexcept
    {
        return other.max.x >= min.x && max.x >= other.min.x && other.max.y >= min.y && max.y >= other.min.y &&
               other.max.z >= min.z && max.z >= other.min.z;
    }
    constexpr void Expand(Float3 p) noexcept
    {
        min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
        max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
    }
};

} // namespace foundation::core
