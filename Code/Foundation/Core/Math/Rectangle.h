// Rectangle: an axis-aligned 2D rectangle by its left-top corner and extent (y grows with
// height), used for UI layout and clipping, viewports, pick rectangles and texture regions.
// Nothing enforces a non-negative extent; a negative one contains no point. A pure value.
#pragma once

#include "Foundation/Core/Math/Vector.h"

#include <algorithm>

namespace foundation::core {

struct Rectangle
{
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    constexpr Rectangle() noexcept = default;
    constexpr Rectangle(float x_, float y_, float width_, float height_) noexcept
        : x(x_), y(y_), width(width_), height(height_)
    {
    }

    constexpr Float2 Min() const noexcept { return {x, y}; }
    constexpr Float2 Max() const noexcept { return {x + width, y + height}; }
    constexpr Float2 Center() const noexcept { return {x + width * 0.5f, y + height * 0.5f}; }
    // Borders included.
    constexpr bool Contains(Float2 p) const noexcept
    {
        return x <= p.x && p.x <= x + width && y <= p.y && p.y <= y + height;
    }
    // Rectangles that only touch intersect.
    constexpr bool Intersects(const Rectangle& other) const noexcept
    {
        return x <= other.x + other.width && other.x <= x + width && y <= other.y + other.height &&
               other.y <= y + height;
    }
    // The overlap; on an axis without overlap the extent is 0, placed at the later start.
    static constexpr Rectangle Intersect(const Rectangle& a, const Rectangle& b) noexcept
    {
        const float left = std::max(a.x, b.x);
        const float top = std::max(a.y, b.y);
        return {left, top, std::max(std::min(a.x + a.width, b.x + b.width) - left, 0.0f),
                std::max(std::min(a.y + a.height, b.y + b.height) - top, 0.0f)};
    }
};

constexpr bool operator==(const Rectangle& a, const Rectangle& b) noexcept
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace foundation::core
