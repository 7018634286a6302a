/*
 * Draws and lays out a titled band above one content view, and shows or hides that content as the
 * section opens and closes. Press, key and activation all end in SetIsExpanded, which updates the
 * flag and the content's visibility before it tells subscribers. Measuring goes from the expander
 * to its header and on to the actions view; layout and the title's position then read those
 * measured sizes, so a measure must come first. The header keeps no expanded state of its own and
 * asks its owner for state, text and styles.
 */
#include "Foundation/UiCore/Controls/Expander.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace expander_detail {

constexpr float kUnboundedWidth = 200.0f;

// Drops the minimum sizes, so a child can report its natural size even where the section itself
// must fill more.
BoxConstraints Loosened(const BoxConstraints& c) noexcept { return {0.0f, c.maxWidth, 0.0f, c.maxHeight}; }

// Null counts as not shown, so callers need no check of their own; a view with a visibility other
// than Gone still takes up room.
bool IsShown(const View* view) noexcept { return view && view->GetVisibility() != Visibility::Gone; }

// Replaces the child `slot` points at with `view` (given `layout` first when there is one).
void ReplaceChild(ViewGroup& group, View*& slot, View* view, const LayoutStyle* layout, Visibility visibility,
                  bool setVisibility)
{
    if (slot)
        group.RemoveView(slot);
    slot = view;
    if (!view)
        return;
    // Layout and visibility are set before AddView, so the view joins the tree already in its
    // final state.
    if (layout)
        view->SetLayout(*layout);
    if (setVisibility)
        view->SetVisibility(visibility);
    group.AddView(view);
}

} // namespace expander_detail

using expander_detail::IsShown;
using expander_detail::Loosened;

// ---------------------------------------------------------------- ExpanderHeader

core::TypeInfo const& ExpanderHeader::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ExpanderHeader>("ExpanderHeader", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

ExpanderHeader::ExpanderHeader(Expander* owner) : m_owner(owner) { SetCursor(CursorType::Hand); }

ExpanderHeader::~ExpanderHeader() = default;

void ExpanderHeader::SetActions(View* actions)
{
    expander_detail::ReplaceChild(*this, m_actions, actions, nullptr, Visibility::Visible, false);
    Invalidate();
}

void ExpanderHeader::SetActions(View* actions, const LayoutStyle& layout)
{
    expander_detail::ReplaceChild(*this, m_actions, actions, &layout, Visibility::Visible, false);
    Invalidate();
}

float ExpanderHeader::ReservedActionsWidth() const noexcept
{
    return IsShown(m_actions) ? m_actions->MeasuredSize().x + 8.0f : 0.0f;
}

core::Rectangle ExpanderHeader::TitleRect() const noexcept
{
    // At width 200 with an actions view 40 wide, 48 is reserved and the title gets 200 - 24 - 48 -
    // 4 = 124, ending at 148. The actions start at 156, so 8 stays free between them.
    return {24.0f, 0.0f, std::max(Width() - 24.0f - ReservedActionsWidth() - 4.0f, 0.0f), Height()};
}

void ExpanderHeader::OnMouseDown(MouseEventArgs& e)
{
    if (!IsEffectivelyEnabled() || e.handled || e.button != MouseButton::Left || !m_owner)
        return;
    // Nothing of the header is read after this call, because an ExpandedChanged handler may let go
    // of the expander and its header with it.
    m_owner->Toggle();
    e.handled = true;
}

void ExpanderHeader::OnMeasure(const BoxConstraints& c)
{
    float h = m_owner ? m_owner->HeaderHeight.Value() : 28.0f;
    if (IsShown(m_actions))
    {
        m_actions->Measure(Loosened(c));
        // With HeaderHeight 28, actions 30 high raise the band to 34, while actions 20 high leave
        // it at 28.
        h = std::max(m_actions->MeasuredSize().y + 4.0f, h);
    }
    SetMeasuredSize({c.ConstrainWidth(c.BoundedMaxWidth(expander_detail::kUnboundedWidth)), c.ConstrainHeight(h)});
}

void ExpanderHeader::OnLayout(float, float, float width, float height)
{
    if (!IsShown(m_actions))
        return;
    const core::Float2 a = m_actions->MeasuredSize();
    // Actions wider than the band start at the left edge instead of at a negative position.
    m_actions->Layout(std::max(width - a.x - 4.0f, 0.0f), std::max((height - a.y) * 0.5f, 0.0f), a.x, a.y);
}

void ExpanderHeader::OnDraw(UIDrawContext& context)
{
    if (!m_owner)
    {
        DrawChildren(context);
        return;
    }
    const Expander& owner = *m_owner;
    ControlState state = GetControlState();
    if (!owner.IsEffectivelyEnabled())
        state = state | ControlState::Disabled;
    if (owner.IsExpanded())
        state = state | ControlState::Checked;

    vg::VGContext& vg = context.VG();
    const float width = Width();
    const float height = Height();
    if (Drawable* band = owner.ResolvePartDrawable(u8"header", StyleProperty::Background, state))
        band->Draw(context, {0.0f, 0.0f, width, height}, state);
    else
        vg.FillRect({0.0f, 0.0f, width, height}, control_look::Rgb(50, 55, 68));

    const float midY = height * 0.5f;
    const core::Color chevron =
        owner.ResolvePartColor(u8"chevron", StyleProperty::TextColor, state, control_look::Rgb(180, 185, 200));
    if (Drawable* look = owner.ResolvePartDrawable(u8"chevron", StyleProperty::Background, state))
        look->Draw(context, {8.0f, midY - 4.0f, 8.0f, 8.0f}, state);
    else
    {
        vg.BeginPath();
        if (owner.IsExpanded())
        {
            // The tip points down when open and right when collapsed; both shapes fit the 8 by 8
            // box a styled drawable gets.
            vg.MoveTo(8.0f, midY - 2.0f);
            vg.LineTo(12.0f, midY + 2.0f);
            vg.LineTo(16.0f, midY - 2.0f);
        }
        else
        {
            vg.MoveTo(10.0f, midY - 4.0f);
            vg.LineTo(14.0f, midY);
            vg.LineTo(10.0f, midY + 4.0f);
        }
        vg.Stroke(chevron, 2.0f);
    }

    if (!owner.HeaderText().IsEmpty() && context.FontService())
    {
        const core::String family = owner.ResolveStyleFontFamily();
        const float size = owner.ResolveStyleFloat(StyleProperty::FontSize, 16.0f);
        if (fonts::CachedFont* font = context.FontService()->GetFont(family.GetView(), size))
            vg.DrawText(owner.HeaderText(), font, TitleRect(), fonts::TextAlignment::Left,
                        fonts::VerticalAlignment::Middle,
                        owner.ResolveStyleColor(StyleProperty::TextColor, control_look::kText));
    }
    DrawChildren(context);
}

// ---------------------------------------------------------------- Expander

core::TypeInfo const& Expander::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<Expander>("Expander", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

Expander::Expander() { Init(); }

Expander::Expander(core::StringView headerText) : m_headerText(headerText) { Init(); }

void Expander::Init()
{
    HeaderHeight.Bind(this, InvalidationKind::Layout);
    BodySpacing.Bind(this, InvalidationKind::Layout);
    SetFocusable(true);
    core::RefPtr<ExpanderHeader> header = core::MakeRef<ExpanderHeader>(MemoryAllocator(), this);
    // The local reference ends with this function and m_header counts nothing: being a child keeps
    // the header alive. Measure and layout use m_header unchecked, so it must stay a child.
    m_header = header.Get();
    AddView(m_header);
}

Expander::~Expander() = default;

void Expander::SetIsExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    // Gone content adds no height in OnMeasure, which is what folds the section.
    if (m_content)
        m_content->SetVisibility(ContentVisibility());
    Invalidate();
    // A handler may drop the last other reference; a section made without MakeRef is its owner's.
    const core::RefPtr<Expander> alive(Control() ? this : nullptr);
    // Invoke still touches the event's state after the last handler returns, hence the reference
    // above. If a first handler collapses the section again as it opens, a second one hears false
    // and then true, though IsExpanded() is already false.
    ExpandedChanged.Invoke(this, expanded);
}

void Expander::SetContent(View* content)
{
    expander_detail::ReplaceChild(*this, m_content, content, nullptr, ContentVisibility(), true);
    Invalidate();
}

void Expander::SetContent(View* content, const LayoutStyle& layout)
{
    expander_detail::ReplaceChild(*this, m_content, content, &layout, ContentVisibility(), true);
    Invalidate();
}

void Expander::SetHeaderText(core::StringView text)
{
    m_headerText = core::String(text);
    Invalidate();
}

float Expander::HeaderBandHeight() const noexcept { return m_header->MeasuredSize().y; }

Thickness Expander::BodyInset() const
{
    Thickness chrome = ResolveBoxMetrics().Chrome();
    chrome.top = 0.0f;
    return chrome;
}

void Expander::OnActivate() { Toggle(); }

void Expander::OnKeyDown(KeyEventArgs& e)
{
    if (!IsEffectivelyEnabled())
        return;
    switch (e.key)
    {
    case KeyCode::Return:
    case KeyCode::Space:
        Toggle();
        e.handled = true;
        break;
    case KeyCode::Right:
        if (!m_expanded)
        {
            Expand();
            e.handled = true;
        }
        break;
    case KeyCode::Left:
        if (m_expanded)
        {
            Collapse();
            e.handled = true;
        }
        break;
    default:
        break;
    }
}

void Expander::OnMeasure(const BoxConstraints& c)
{
    m_header->Measure(Loosened(c));
    const float h = m_header->MeasuredSize().y;
    float body = 0.0f;
    if (IsShown(m_content))
    {
        const Thickness chrome = ResolveBoxMetrics().Chrome();
        const Thickness margin = m_content->Layout().margin.value;
        const BoxConstraints inner =
            Loosened(c.Deflate(Thickness(chrome.left, 0.0f, chrome.right, chrome.bottom))).Deflate(margin);
        m_content->Measure(inner);
        // Header 28, spacing 4, content 100 and a bottom chrome of 5 without margins give 137.
        // OnLayout undoes the same sum: the content starts at 32 and gets 137 - 32 - 5 = 100. A
        // term changed here must change there too.
        body = BodySpacing.Value() + m_content->MeasuredSize().y + margin.top + margin.bottom + chrome.bottom;
    }
    SetMeasuredSize(
        {c.ConstrainWidth(c.BoundedMaxWidth(expander_detail::kUnboundedWidth)), c.ConstrainHeight(h + body)});
}

void Expander::OnLayout(float, float, float width, float height)
{
    const float h = m_header->MeasuredSize().y;
    m_header->Layout(0.0f, 0.0f, width, h);
    if (!IsShown(m_content))
        return;
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const Thickness m = m_content->Layout().margin.value;
    const float top = h + BodySpacing.Value();
    m_content->Layout(chrome.left + m.left, top + m.top,
                      std::max(width - chrome.left - chrome.right - m.left - m.right, 0.0f),
                      std::max(height - top - chrome.bottom - m.top - m.bottom, 0.0f));
}

void Expander::OnDraw(UIDrawContext& context)
{
    // Children come first, so neither the band nor the content covers the border.
    DrawChildren(context);
    const float bw = ResolveStyleFloat(StyleProperty::BorderWidth, 0.0f);
    if (bw <= 0.0f)
        return;
    const core::Color colour = ResolveStyleColor(StyleProperty::BorderColor, control_look::Rgb(80, 80, 90));
    const float radius = ResolveStyleFloat(StyleProperty::CornerRadius, 0.0f);
    // Inset by half the border, so a stroke centred on it stays inside: at width 100 and border 2
    // it runs from 1 to 99 and paints 0 to 2 and 98 to 100. The radius shrinks by the same half, 6
    // to 5, which keeps the outer corner at the styled radius.
    const core::Rectangle r{bw * 0.5f, bw * 0.5f, Width() - bw, Height() - bw};
    if (radius > 0.0f)
        context.VG().StrokeRoundedRect(r, std::max(radius - bw * 0.5f, 0.0f), colour, bw);
    else
        context.VG().StrokeRect(r, colour, bw);
}

} // namespace foundation::ui
