/*
 * Places each in-flow child at its own left and top offsets inside the padding, so children may
 * overlap and none pushes another. The measure pass sizes the children and wraps the furthest
 * right and bottom edges they reach. The layout pass reuses those measured margin boxes, so it has
 * to run after a measure.
 */
#include "Foundation/UiCore/Layouts/AbsoluteLayout.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// Unset offsets read as 0, so a child with only a right or bottom offset sits at the origin.
float OffsetOrZero(const Declared<float>& offset) noexcept { return offset.declared ? offset.value : 0.0f; }

} // namespace

core::TypeInfo const& AbsoluteLayout::StaticType() noexcept
{
    // Built on the first call; the base type's record is obtained first because the builder takes
    // it as an argument.
    static const core::TypeData s_type =
        core::TypeBuilder<AbsoluteLayout>("AbsoluteLayout", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

void AbsoluteLayout::OnMeasure(const BoxConstraints& c)
{
    const Thickness pad = Padding();
    const float availW = std::max(c.maxWidth - pad.left - pad.right, 0.0f);
    const float availH = std::max(c.maxHeight - pad.top - pad.bottom, 0.0f);
    float w = 0.0f, h = 0.0f;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        const LayoutStyle& l = child->Layout();
        const bool matchW = l.width.value.mode == SizeMode::Fill;
        const bool matchH = l.height.value.mode == SizeMode::Fill;
        // A Fill axis is pinned to the whole padded space, while any other axis is unbounded, so
        // that child may outgrow this view.
        child->Measure({matchW ? availW : 0.0f, matchW ? availW : kUnbounded, matchH ? availH : 0.0f,
                        matchH ? availH : kUnbounded});
        const core::Float2 box = child->MarginBoxSize();
        // A maximum, not a sum: boxes 50 wide at left 10 and 40 wide at left 30 give 70.
        w = std::max(w, OffsetOrZero(l.left) + box.x);
        h = std::max(h, OffsetOrZero(l.top) + box.y);
    }
    SetMeasuredSize({c.ConstrainWidth(pad.left + pad.right + w), c.ConstrainHeight(pad.top + pad.bottom + h)});
}

void AbsoluteLayout::OnLayout(float, float, float width, float height)
{
    const Thickness pad = Padding();
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        const LayoutStyle& l = child->Layout();
        const float left = OffsetOrZero(l.left);
        const float top = OffsetOrZero(l.top);
        const core::Float2 box = child->MarginBoxSize();
        // Fill stops at the padding edge: width 200, padding 10 per side and left 30 leave 150.
        const float w = l.width.value.mode == SizeMode::Fill
                            ? std::max(width - pad.left - pad.right - left, 0.0f)
                            : box.x;
        const float h = l.height.value.mode == SizeMode::Fill
                            ? std::max(height - pad.top - pad.bottom - top, 0.0f)
                            : box.y;
        child->Layout(pad.left + left, pad.top + top, w, h);
    }
}

} // namespace foundation::ui
