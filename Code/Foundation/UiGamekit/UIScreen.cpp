/*
 * Turns markup text into a screen's mode and transition kinds, and lays the children out as
 * overlapping layers that share one content area inside the screen's chrome. OnMeasure and
 * OnLayout both skip children that are Gone; Hidden ones still take part.
 */
#include "Foundation/UiGamekit/UIScreen.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <algorithm>

namespace foundation::ui::gamekit {

// Matching is exact and case-sensitive; other text, including empty text, gives None, which
// ScreenStack treats as no animation.
TransitionKind TransitionKindFromString(core::StringView text) noexcept
{
    if (text == u8"fade")
        return TransitionKind::Fade;
    if (text == u8"slide-left")
        return TransitionKind::SlideLeft;
    if (text == u8"slide-right")
        return TransitionKind::SlideRight;
    if (text == u8"slide-up")
        return TransitionKind::SlideUp;
    if (text == u8"slide-down")
        return TransitionKind::SlideDown;
    if (text == u8"scale")
        return TransitionKind::Scale;
    return TransitionKind::None;
}

core::TypeInfo const& UIScreen::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<UIScreen>("UIScreen", "rtti::ui.gamekit", ViewGroup::StaticType()).Build();
    return s_type.info;
}

// Unrecognised text selects Modal rather than keeping the previous mode.
void UIScreen::SetModeFromString(core::StringView text) noexcept
{
    if (text == u8"overlay")
        m_mode = ScreenMode::Overlay;
    else if (text == u8"opaque")
        m_mode = ScreenMode::Opaque;
    else
        m_mode = ScreenMode::Modal;
}

void UIScreen::OnDraw(UIDrawContext& context) { DrawChildren(context); }

void UIScreen::OnMeasure(const BoxConstraints& k)
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const BoxConstraints inner = k.Deflate(chrome);
    float w = 0.0f, h = 0.0f;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (child->GetVisibility() == Visibility::Gone)
            continue;
        // Zero minimums let a child be smaller than the content area.
        child->Measure({0.0f, inner.maxWidth, 0.0f, inner.maxHeight});
        const core::Float2 box = child->MarginBoxSize();
        w = std::max(w, box.x);
        h = std::max(h, box.y);
    }
    // Layers overlap, so sizes are not summed: children of 300x100 and 200x400 with chrome of 10
    // per side give 320x420 as the content-based size.
    SetMeasuredSize({k.BoundedMaxWidth(chrome.left + chrome.right + w),
                     k.BoundedMaxHeight(chrome.top + chrome.bottom + h)});
}

// The position is unused because children are placed relative to the screen. Clamping keeps the
// area from going negative: width 30 with chrome of 20 per side gives 0, not -10.
void UIScreen::OnLayout(float, float, float width, float height)
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const float innerW = std::max(width - chrome.left - chrome.right, 0.0f);
    const float innerH = std::max(height - chrome.top - chrome.bottom, 0.0f);
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (child->GetVisibility() != Visibility::Gone)
            child->Layout(chrome.left, chrome.top, innerW, innerH);
    }
}

} // namespace foundation::ui::gamekit
