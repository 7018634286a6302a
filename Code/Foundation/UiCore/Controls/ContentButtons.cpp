/*
 * Measures, places and paints the faces of two buttons and a plain picture view. The buttons
 * report only the size of their face from OnMeasureContent and draw the shared background before
 * the face, so the face lies on top. The picture view derives both its measured size and its
 * fitted rectangle from ContentSize. Changes that can affect size call Invalidate, while a change
 * that affects painting alone calls InvalidateVisual.
 */
#include "Foundation/UiCore/Controls/ContentButtons.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

// ---------------------------------------------------------------- ContentButton

core::TypeInfo const& ContentButton::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ContentButton>("ContentButton", "rtti::ui", ButtonBase::StaticType()).Build();
    return s_type.info;
}

ContentButton::ContentButton(core::RefPtr<View> content) : m_content(static_cast<core::RefPtr<View>&&>(content)) {}

// Takes the same path as a replacement, with nothing as the new content, so the view is let go in
// one way in both cases.
ContentButton::~ContentButton() { ReplaceContent(m_content, nullptr); }

void ContentButton::SetContent(core::RefPtr<View> content)
{
    ReplaceContent(m_content, static_cast<core::RefPtr<View>&&>(content));
    Invalidate();
}

core::Float2 ContentButton::OnMeasureContent(const BoxConstraints& c)
{
    return MeasureContent(*this, m_content.Get(), c);
}

// The position is not needed: the content is placed from the button's width and height alone.
void ContentButton::OnLayout(float, float, float width, float height)
{
    LayoutContent(*this, m_content.Get(), width, height);
}

void ContentButton::OnDraw(UIDrawContext& context)
{
    DrawButtonBackground(context, {0.0f, 0.0f, Width(), Height()}, GetControlState());
    DrawContent(context, m_content.Get());
}

// ---------------------------------------------------------------- IconButton

core::TypeInfo const& IconButton::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<IconButton>("IconButton", "rtti::ui", ButtonBase::StaticType()).Build();
    return s_type.info;
}

IconButton::IconButton(core::RefPtr<SVGDrawable> icon, float size)
    : m_icon(static_cast<core::RefPtr<SVGDrawable>&&>(icon)), m_size(size)
{
}

IconButton::~IconButton() = default;

void IconButton::SetIcon(core::RefPtr<SVGDrawable> icon)
{
    m_icon = static_cast<core::RefPtr<SVGDrawable>&&>(icon);
    Invalidate();
}

void IconButton::SetSize(float size)
{
    m_size = size;
    Invalidate();
}

core::Float2 IconButton::OnMeasureContent(const BoxConstraints& c)
{
    // Each axis is clamped by itself, so the result need not be square: a size of 20 under a
    // maximum height of 16 gives 20 by 16.
    return {c.ConstrainWidth(m_size), c.ConstrainHeight(m_size)};
}

void IconButton::OnDraw(UIDrawContext& context)
{
    const ControlState state = GetControlState();
    DrawButtonBackground(context, {0.0f, 0.0f, Width(), Height()}, state);
    if (!m_icon)
        return;
    core::Color colour = ResolveStyleColor(StyleProperty::TextColor, control_look::kText);
    if (control_look::Has(state, ControlState::Disabled))
        colour = Palette::ComputeDisabled(colour);
    // The icon fills what the insets leave. With 3 on every side, a button of 26 by 26 draws it at
    // (3, 3) with a size of 20 by 20.
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    // The icon may be shared with other views, so its tint is borrowed for one Draw call. The
    // optional is saved whole, so an icon without a tint gets back to having none.
    const core::Optional<core::Color> saved = m_icon->tint;
    m_icon->tint = colour;
    m_icon->Draw(context,
                 {chrome.left, chrome.top, Width() - chrome.left - chrome.right, Height() - chrome.top - chrome.bottom},
                 state);
    m_icon->tint = saved;
}

// ---------------------------------------------------------------- DrawableView

core::TypeInfo const& DrawableView::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<DrawableView>("DrawableView", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

DrawableView::DrawableView() = default;

DrawableView::DrawableView(core::RefPtr<Drawable> drawable) : m_drawable(static_cast<core::RefPtr<Drawable>&&>(drawable))
{
}

DrawableView::DrawableView(core::RefPtr<Drawable> drawable, float width, float height)
    : m_drawable(static_cast<core::RefPtr<Drawable>&&>(drawable)), m_width(width), m_height(height)
{
}

DrawableView::~DrawableView() = default;

void DrawableView::SetDrawable(core::RefPtr<Drawable> drawable)
{
    if (drawable == m_drawable)
        return;
    m_drawable = static_cast<core::RefPtr<Drawable>&&>(drawable);
    Invalidate();
}

void DrawableView::SetExplicitWidth(core::Optional<float> width)
{
    // An empty optional is a value here too: it returns the axis to the drawable's intrinsic size.
    if (detail::PropertyValuesEqual(width, m_width))
        return;
    m_width = width;
    Invalidate();
}

void DrawableView::SetExplicitHeight(core::Optional<float> height)
{
    if (detail::PropertyValuesEqual(height, m_height))
        return;
    m_height = height;
    Invalidate();
}

void DrawableView::SetKeepAspect(bool keep)
{
    if (keep == m_keepAspect)
        return;
    m_keepAspect = keep;
    // Keeping the aspect changes DrawRect but not ContentSize, so the measured size stays valid
    // and no layout pass is needed.
    InvalidateVisual();
}

core::Float2 DrawableView::ContentSize() const
{
    const core::Optional<core::Float2> intrinsic = m_drawable ? m_drawable->IntrinsicSize() : core::Optional<core::Float2>();
    // The axes fall back separately: an explicit width of 100 on a drawable of 64 by 32 gives 100
    // by 32. An explicit 0 counts as set, because presence is tested and not the value.
    return {m_width ? *m_width : intrinsic ? intrinsic->x : 0.0f, m_height ? *m_height : intrinsic ? intrinsic->y : 0.0f};
}

void DrawableView::OnMeasure(const BoxConstraints& c)
{
    const core::Float2 size = ContentSize();
    SetMeasuredSize({c.ConstrainWidth(size.x), c.ConstrainHeight(size.y)});
}

core::Rectangle DrawableView::DrawRect() const
{
    const float w = Width();
    const float h = Height();
    if (m_keepAspect)
    {
        const core::Float2 content = ContentSize();
        // Keeps the divisions below from dividing by zero, and an empty view from getting a scale
        // of 0.
        if (content.x > 0.0f && content.y > 0.0f && w > 0.0f && h > 0.0f)
        {
            // The smaller ratio makes both axes fit. Content of 50 by 50 in a view of 200 by 100
            // has ratios 4 and 2, so it is drawn 100 by 100 at x = 50, y = 0.
            const float scale = std::min(w / content.x, h / content.y);
            const float dw = content.x * scale;
            const float dh = content.y * scale;
            return {(w - dw) * 0.5f, (h - dh) * 0.5f, dw, dh};
        }
    }
    // Without a kept aspect the drawable is given the full bounds, whatever its own proportions.
    return {0.0f, 0.0f, w, h};
}

void DrawableView::OnDraw(UIDrawContext& context)
{
    // Without a drawable nothing is painted, though explicit sizes still reserve their space in
    // OnMeasure.
    if (m_drawable)
        m_drawable->Draw(context, DrawRect(), GetControlState());
}

} // namespace foundation::ui
