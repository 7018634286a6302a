// ContentFit: how content of a fixed size (the game's render resolution) is placed into a
// destination rectangle (the window or a viewport), and how points and movements map between
// window space and content space. Recomputed on every call; callers replace the value when the
// window size, the resolution or the mode changes. Pure values; any thread.
//
// A fit with a destination or content extent <= 0 is unusable and falls back to the unfitted
// mapping (dst = destination, src = the whole content); nothing fails.
#pragma once

#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::core {

enum class FitMode : int32_t
{
    Stretch = 0,      // each axis scaled on its own; also any value outside the enumeration
    Letterbox = 1,    // uniform scale, whole content visible, bars on the free sides
    Crop = 2,         // uniform scale covering the destination, the centred part shown
    IntegerScale = 3, // whole-number uniform scale (at least 1), centred
};

struct FitRects
{
    Rectangle dst; // where the content is drawn, destination units
    Rectangle src; // the part of the content shown, content units
};

struct ContentFit
{
    Rectangle destination; // destination units (window pixels)
    Float2 contentSize;    // content units (render pixels)
    FitMode mode = FitMode::Stretch;

    FitRects Compute() const noexcept;
    Rectangle DstRect() const noexcept { return Compute().dst; }
    Rectangle SrcRect() const noexcept { return Compute().src; }
    // Content units per destination unit on each axis (0 on an axis whose divisor is 0), so a
    // movement in window units times Scale() is the movement in content units.
    Float2 Scale() const noexcept;
    // The content point under p; false (out untouched) when p is not on the shown content,
    // for example in a letterbox bar.
    bool ToContent(Float2 p, Float2& out) const noexcept;
    // The destination point of content point q, unbounded (points outside the shown part map
    // outside dst).
    Float2 FromContent(Float2 q) const noexcept;
};

} // namespace foundation::core
