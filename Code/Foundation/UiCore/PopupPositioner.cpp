/*
 * Computes a popup's top-left corner from its size, an anchor and the bounds. BestFit, Below and
 * Above share AlignedX for the horizontal position and differ only in y, while Submenu and Center
 * work out both axes themselves.
 */
#include "Foundation/UiCore/PopupPositioner.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// Left-aligned with the anchor, shifted left on overflow of the right edge, not left of the bounds.
float AlignedX(const core::Rectangle& anchor, float width, const core::Rectangle& bounds) noexcept
{
    float x = anchor.x;
    if (x + width > bounds.x + bounds.width)
        x = bounds.x + bounds.width - width;
    // The left edge wins over the right: in bounds from 0 to 800 with the anchor at 700, a width
    // of 200 gives 600, but 900 gives -100 and so 0.
    return std::max(x, bounds.x);
}

} // namespace

core::Float2 PopupPositioner::BestFit(const core::Rectangle& anchor, core::Float2 size,
                                      const core::Rectangle& bounds) noexcept
{
    float y = anchor.y + anchor.height;
    if (y + size.y > bounds.y + bounds.height)
        y = anchor.y - size.y;
    return {AlignedX(anchor, size.x, bounds), std::max(y, bounds.y)};
}

core::Float2 PopupPositioner::Below(const core::Rectangle& anchor, core::Float2 size,
                                    const core::Rectangle& bounds) noexcept
{
    return {AlignedX(anchor, size.x, bounds), anchor.y + anchor.height};
}

core::Float2 PopupPositioner::Above(const core::Rectangle& anchor, core::Float2 size,
                                    const core::Rectangle& bounds) noexcept
{
    return {AlignedX(anchor, size.x, bounds), std::max(anchor.y - size.y, bounds.y)};
}

core::Float2 PopupPositioner::Submenu(const core::Rectangle& anchor, core::Float2 size,
                                      const core::Rectangle& bounds) noexcept
{
    float x = anchor.x + anchor.width + 2.0f;
    // For an anchor from 600 to 700, a size of 150 and bounds ending at 800, 702 + 150 overflows,
    // so x becomes 448.
    if (x + size.x > bounds.x + bounds.width)
        x = anchor.x - size.x - 2.0f;
    float y = anchor.y;
    if (y + size.y > bounds.y + bounds.height)
        y = bounds.y + bounds.height - size.y;
    return {x, std::max(y, bounds.y)};
}

core::Float2 PopupPositioner::Center(core::Float2 size, const core::Rectangle& bounds) noexcept
{
    // A popup larger than the bounds sticks out equally on both sides.
    return {bounds.x + (bounds.width - size.x) * 0.5f, bounds.y + (bounds.height - size.y) * 0.5f};
}

} // namespace foundation::ui
