/*
 * Turns gravity bits into a rectangle by solving each axis separately with the same helper.
 */
#include "Foundation/UiCore/Layouts/Gravity.h"

#include <algorithm>

namespace foundation::ui {

namespace {

struct Span
{
    float offset;
    float size;
};

// In an area of 100 a child of 30 starts at 70 for far, 35 for centre and 0 without a bit.
Span PlaceOnAxis(Gravity gravity, Gravity fill, Gravity far, Gravity centre, float area, float child) noexcept
{
    if (HasGravity(gravity, fill))
        return {0.0f, area};
    if (HasGravity(gravity, far))
        return {area - child, child};
    if (HasGravity(gravity, centre))
        return {(area - child) * 0.5f, child};
    return {0.0f, child};
}

} // namespace

core::Rectangle GravityHelper::Apply(Gravity gravity, float areaWidth, float areaHeight, float childWidth,
                                     float childHeight) noexcept
{
    const Span h = PlaceOnAxis(gravity, Gravity::FillH, Gravity::Right, Gravity::CenterH, areaWidth, childWidth);
    const Span v = PlaceOnAxis(gravity, Gravity::FillV, Gravity::Bottom, Gravity::CenterV, areaHeight, childHeight);
    // A fill takes the area's size, which is negative when insets exceed the view, hence the cut
    // to 0.
    return {h.offset, v.offset, std::max(h.size, 0.0f), std::max(v.size, 0.0f)};
}

} // namespace foundation::ui
