/*
 * Stacks the in-flow children of a frame in one shared area. The measure pass keeps the largest
 * margin box per axis and adds the chrome; the layout pass gives each child's margin box and
 * gravity to GravityHelper and shifts the answer by the chrome. Layout reuses the margin boxes
 * that measuring left in the children, so the measure pass has to come first.
 */
#include "Foundation/UiCore/Layouts/FrameLayout.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Layouts/Gravity.h"

#include <algorithm>

namespace foundation::ui {

core::TypeInfo const& FrameLayout::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<FrameLayout>("FrameLayout", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

void FrameLayout::OnMeasure(const BoxConstraints& c)
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const BoxConstraints inner = c.Deflate(chrome);
    float w = 0.0f, h = 0.0f;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        child->Measure(AvailForChild(inner.maxWidth, inner.maxHeight, child));
        const core::Float2 box = child->MarginBoxSize();
        // The axes grow independently: boxes of 100x20 and 40x60 give a content size of 100x60.
        w = std::max(w, box.x);
        h = std::max(h, box.y);
    }
    SetMeasuredSize({c.ConstrainWidth(chrome.left + chrome.right + w), c.ConstrainHeight(chrome.top + chrome.bottom + h)});
}

void FrameLayout::OnLayout(float, float, float width, float height)
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const float areaW = width - chrome.left - chrome.right;
    const float areaH = height - chrome.top - chrome.bottom;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        const core::Float2 box = child->MarginBoxSize();
        const core::Rectangle r =
            GravityHelper::Apply(static_cast<Gravity>(child->Layout().gravity), areaW, areaH, box.x, box.y);
        // Apply answers relative to the inner area, so the chrome is added back. In a 200 wide
        // frame with chrome of 10 on both sides, a 50 wide box aligned right lands at 10 + (180 -
        // 50) = 140.
        child->Layout(chrome.left + r.x, chrome.top + r.y, r.width, r.height);
    }
}

} // namespace foundation::ui
