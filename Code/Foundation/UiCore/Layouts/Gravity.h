// Gravity: how a box is placed in an area (a frame layout's children, markup's "gravity"), and the
// rule that turns it into a rectangle. A pure value; any thread.
#pragma once

#include "Foundation/Core/Math/Rectangle.h"

#include <cstdint>

namespace foundation::ui {

enum class Gravity : uint32_t
{
    None = 0,
    Left = 1, // also what no horizontal bit means
    Right = 2,
    CenterH = 4,
    FillH = 8,
    Top = 16, // also what no vertical bit means
    Bottom = 32,
    CenterV = 64,
    FillV = 128,
    Center = 0x44,
    Fill = 0x88,
    TopLeft = 0x11,
    TopRight = 0x12,
    BottomLeft = 0x21,
    BottomRight = 0x22,
};

constexpr Gravity operator|(Gravity a, Gravity b) noexcept
{
    return static_cast<Gravity>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool HasGravity(Gravity set, Gravity bit) noexcept
{
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(bit)) != 0;
}

struct GravityHelper
{
    // The child's rectangle relative to the area's top-left corner. Per axis the fill bit wins,
    // then the far side, then the centre; sizes are at least 0, positions are not clamped (a child
    // larger than the area goes negative when aligned right, bottom or centre).
    static core::Rectangle Apply(Gravity gravity, float areaWidth, float areaHeight, float childWidth,
                                 float childHeight) noexcept;
};

} // namespace foundation::ui
