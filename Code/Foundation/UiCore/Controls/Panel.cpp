/*
 * Measures and lays out children that share one padded area, and paints a background beneath them.
 * OnMeasure takes the largest in-flow child in each direction, and OnLayout later gives each of
 * those children the full inner rectangle. Both passes skip children that IsInFlow rejects.
 */
#include "Foundation/UiCore/Controls/Panel.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Drawable.h"

#include <algorithm>

namespace foundation::ui {

core::TypeInfo const& Panel::StaticType() noexcept
{
    static const core::TypeData s_type = core::TypeBuilder<Panel>("Panel", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

Panel::~Panel() = default;

void Panel::OnDraw(UIDrawContext& context)
{
    if (Drawable* background = ResolveStyleDrawable(StyleProperty::Background))
        background->Draw(context, {0.0f, 0.0f, Width(), Height()}, GetControlState());
    DrawChildren(context);
}

void Panel::OnMeasure(const BoxConstraints& c)
{
    const Thickness chrome = EffectivePadding();
    BoxConstraints inner = c.Deflate(chrome);
    // Minimums are dropped so a child can report its natural size; the panel's own minimum is
    // applied to the total below.
    inner.minWidth = inner.minHeight = 0.0f;
    float w = 0.0f, h = 0.0f;
    // Absolute children are measured and placed by their edges after this, and size nothing.
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        child->Measure(inner);
        const core::Float2 box = child->MarginBoxSize();
        w = std::max(w, box.x);
        h = std::max(h, box.y);
    }
    // Children of 50 by 20 and 30 by 40 with 10 of chrome on each side ask for 70 by 60.
    SetMeasuredSize({c.ConstrainWidth(chrome.left + chrome.right + w), c.ConstrainHeight(chrome.top + chrome.bottom + h)});
}

void Panel::OnLayout(float, float, float width, float height)
{
    const Thickness chrome = EffectivePadding();
    // Chrome wider than the panel would give a negative size, so it stops at 0.
    const float innerW = std::max(width - chrome.left - chrome.right, 0.0f);
    const float innerH = std::max(height - chrome.top - chrome.bottom, 0.0f);
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (IsInFlow(child))
            child->Layout(chrome.left, chrome.top, innerW, innerH);
    }
}

} // namespace foundation::ui
