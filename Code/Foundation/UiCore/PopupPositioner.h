// Where a popup of a given size goes next to an anchor rectangle, inside bounds (all in the same
// coordinates, normally the popup layer's). A popup overflows an edge when its far side lies
// strictly beyond it. Pure functions; any thread.
#pragma once

#include "Foundation/Core/Math/Rectangle.h"

namespace foundation::ui {

struct PopupPositioner
{
    // Below the anchor, left edges aligned; shifted left on overflow of the right edge, above the
    // anchor on overflow of the bottom; finally never left of or above the bounds.
    static core::Float2 BestFit(const core::Rectangle& anchor, core::Float2 size, const core::Rectangle& bounds) noexcept;
    // x as BestFit; y at the anchor's bottom, neither flipped nor clamped.
    static core::Float2 Below(const core::Rectangle& anchor, core::Float2 size, const core::Rectangle& bounds) noexcept;
    // x as BestFit; y above the anchor, not above the bounds.
    static core::Float2 Above(const core::Rectangle& anchor, core::Float2 size, const core::Rectangle& bounds) noexcept;
    // Right of the anchor with a 2-unit gap, else left of it (not clamped); top aligned, pushed up
    // on overflow of the bottom, never above the bounds.
    static core::Float2 Submenu(const core::Rectangle& anchor, core::Float2 size, const core::Rectangle& bounds) noexcept;
    static core::Float2 Center(core::Float2 size, const core::Rectangle& bounds) noexcept;
};

} // namespace foundation::ui
