/*
 * Paints diagnostic bands and outlines over one view in its local space, where the view's box runs
 * from (0, 0) to (w, h); each kind has its own switch, and later marks land on top of earlier
 * ones.
 */
#include "Foundation/UiCore/UIDebugOverlay.h"

#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

namespace {

bool IsZero(const Thickness& t) noexcept
{
    return t.left == 0.0f && t.top == 0.0f && t.right == 0.0f && t.bottom == 0.0f;
}

} // namespace

void UIDebugOverlay::DrawOverlays(UIDrawContext& context, View& view)
{
    const UIDebugDrawSettings& settings = context.DebugSettings();
    vg::VGContext& vg = context.VG();
    const float w = view.Width();
    const float h = view.Height();
    if (settings.padding)
        if (const ViewGroup* group = core::Cast<ViewGroup>(&view))
        {
            const Thickness p = group->Padding();
            if (!IsZero(p))
            {
                // Top and bottom take the corners and the sides fill only what is between, so no
                // translucent area is painted twice: at height 50 with padding 10, the side bands
                // run from y 10 for 30.
                vg.FillRect({0.0f, 0.0f, w, p.top}, kPadding);
                vg.FillRect({0.0f, h - p.bottom, w, p.bottom}, kPadding);
                vg.FillRect({0.0f, p.top, p.left, h - p.top - p.bottom}, kPadding);
                vg.FillRect({w - p.right, p.top, p.right, h - p.top - p.bottom}, kPadding);
            }
        }
    if (settings.margin)
    {
        const Thickness m = view.Layout().margin.value;
        if (!IsZero(m))
        {
            // Margins lie outside the box, hence the negative origin: width 100 with margins of 5
            // gives a band from x -5, 110 wide.
            vg.FillRect({-m.left, -m.top, w + m.left + m.right, m.top}, kMargin);
            vg.FillRect({-m.left, h, w + m.left + m.right, m.bottom}, kMargin);
            vg.FillRect({-m.left, 0.0f, m.left, h}, kMargin);
            vg.FillRect({w, 0.0f, m.right, h}, kMargin);
        }
    }
    if (settings.bounds)
        vg.StrokeRect({0.0f, 0.0f, w, h}, kBounds, 1.0f);
    if (settings.hover && view.IsHovered())
        vg.FillRect({0.0f, 0.0f, w, h}, kHover);
    if (settings.focus)
    {
        // Tested first because IsFocusWithin is also true for the focused view itself.
        if (view.IsFocused())
            vg.StrokeRect({-2.0f, -2.0f, w + 4.0f, h + 4.0f}, kFocused, 2.0f);
        else if (view.IsFocusWithin())
            vg.StrokeRect({-1.0f, -1.0f, w + 2.0f, h + 2.0f}, kFocusWithin, 1.0f);
    }
}

} // namespace foundation::ui
