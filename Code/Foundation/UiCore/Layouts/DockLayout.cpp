/*
 * Docks children by cutting strips off a shrinking free rectangle, in child order, so an earlier
 * child claims its edge before later ones. Measuring keeps the thickness used up on each edge, and
 * layout moves the four edges inward by the margin boxes that measuring left on the children. Both
 * passes take the same chrome, the same last index and the same fill test. Measure therefore has
 * to run before layout, and a change to one loop must be mirrored in the other.
 */
#include "Foundation/UiCore/Layouts/DockLayout.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <algorithm>

namespace foundation::ui {

core::TypeInfo const& DockLayout::StaticType() noexcept
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const core::TypeData s_type =
        core::TypeBuilder<DockLayout>("DockLayout", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

uint64_t DockLayout::LastInFlowIndex() const noexcept
{
    // "Last" means the last child that takes part: a gone or absolute child at the end would
    // otherwise leave no child to fill.
    for (uint64_t i = ChildCount(); i > 0; --i)
        if (IsInFlow(GetChildAt(i - 1)))
            return i - 1;
    // An index no loop reaches, so with nothing in flow the `i == last` test never matches.
    return ChildCount();
}

void DockLayout::OnMeasure(const BoxConstraints& c)
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const uint64_t last = LastInFlowIndex();
    float usedLeft = 0.0f, usedTop = 0.0f, usedRight = 0.0f, usedBottom = 0.0f;
    float width = 0.0f, height = 0.0f;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        // Clamped at zero because earlier children may already have used more than the space there
        // is.
        const float availW = std::max(c.maxWidth - chrome.left - chrome.right - usedLeft - usedRight, 0.0f);
        const float availH = std::max(c.maxHeight - chrome.top - chrome.bottom - usedTop - usedBottom, 0.0f);
        const DockSide side = static_cast<DockSide>(child->Layout().dock);
        const bool fills = side == DockSide::Fill || (i == last && m_lastChildFill);
        if (fills)
            child->Measure(BoxConstraints::Exact(availW, availH));
        else
        {
            // The minima are zero, so a docked child reports its own size and only the free space
            // caps it.
            child->Measure({0.0f, availW, 0.0f, availH});
            const core::Float2 box = child->MarginBoxSize();
            switch (side)
            {
            case DockSide::Left: usedLeft += box.x; break;
            case DockSide::Right: usedRight += box.x; break;
            case DockSide::Top: usedTop += box.y; break;
            case DockSide::Bottom: usedBottom += box.y; break;
            default: break;
            }
        }
        // Opposite edges share an axis: a left child 30 wide and a right one 20 wide need 50.
        width = std::max(width, usedLeft + usedRight);
        height = std::max(height, usedTop + usedBottom);
    }
    SetMeasuredSize({c.ConstrainWidth(chrome.left + chrome.right + width),
                     c.ConstrainHeight(chrome.top + chrome.bottom + height)});
}

void DockLayout::OnLayout(float, float, float w, float h)
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const uint64_t last = LastInFlowIndex();
    float left = chrome.left, top = chrome.top, right = w - chrome.right, bottom = h - chrome.bottom;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        const core::Float2 box = child->MarginBoxSize();
        const float remW = std::max(right - left, 0.0f);
        const float remH = std::max(bottom - top, 0.0f);
        const DockSide side = static_cast<DockSide>(child->Layout().dock);
        if (side == DockSide::Fill || (i == last && m_lastChildFill))
        {
            // The free rectangle is not reduced here, so a child after an explicit Fill child is
            // placed over the same space.
            child->Layout(left, top, remW, remH);
            continue;
        }
        switch (side)
        {
        case DockSide::Left:
            child->Layout(left, top, box.x, remH);
            left += box.x;
            break;
        case DockSide::Top:
            child->Layout(left, top, remW, box.y);
            top += box.y;
            break;
        case DockSide::Right:
            // The edge moves before the child is placed, because Layout takes the left position.
            // With 100 free and a box 20 wide, the edge goes to 80 and the child starts there.
            right -= box.x;
            child->Layout(right, top, box.x, remH);
            break;
        case DockSide::Bottom:
            bottom -= box.y;
            child->Layout(left, bottom, remW, box.y);
            break;
        default: break; // an unknown side is not placed
        }
    }
}

} // namespace foundation::ui
