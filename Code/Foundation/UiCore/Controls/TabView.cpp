/*
 * Lays out, draws and handles input for a strip of tabs and the content of the selected one.
 * `RebuildTabRects` is the centre: it turns titles, sizes and the scroll offset into one rectangle
 * per tab, under the same index as in `m_tabs`, and both hit testing and drawing read the result.
 * It runs in layout and again at the start of a draw, so a press or pointer move is tested against
 * the rectangles of the last run. Adding, removing, selecting and scrolling change the state and
 * request a new pass, and the next rebuild settles the scroll offset. `SelectionChanged` is raised
 * after index and visibility agree.
 */
#include "Foundation/UiCore/Controls/TabView.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/InputManager.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace {

constexpr core::Color kRegionFill = control_look::Rgb(42, 44, 54);
constexpr float kWheelStep = 40.0f;

bool Contains(const core::Rectangle& r, core::Float2 p) noexcept
{
    // The right and bottom edges are excluded, so neighbours never both claim a point: with tabs
    // at 0 to 80 and 80 to 160, x = 80 belongs to the second.
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

} // namespace

core::TypeInfo const& TabView::StaticType() noexcept
{
    // Built on the first call; asking the base for its type here makes sure that one exists first.
    // The static keeps the returned reference valid for later callers.
    static const core::TypeData s_type =
        core::TypeBuilder<TabView>("TabView", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

TabView::TabView()
{
    TabHeight.Bind(this, InvalidationKind::Layout);
    Placement.Bind(this, InvalidationKind::Layout);
    TabsClosable.Bind(this, InvalidationKind::Visual);
    CloseButtonSize.Bind(this, InvalidationKind::Visual);
    MinTabWidth.Bind(this, InvalidationKind::Layout);
    SetFocusable(true);
}

TabView::~TabView() = default;

bool TabView::Horizontal() const noexcept
{
    return Placement.Value() == TabPlacement::Top || Placement.Value() == TabPlacement::Bottom;
}

View* TabView::SelectedContent() const noexcept
{
    // The range check covers the empty view, where `m_selected` is -1, so callers need only test
    // for null.
    return m_selected >= 0 && m_selected < TabCount() ? m_tabs[uint64_t(m_selected)].content : nullptr;
}

int TabView::AddTab(core::StringView title, View* content, bool closable)
{
    if (!content)
        return -1;
    TabItem item;
    item.title = core::String(title);
    item.content = content;
    // `TabsClosable` is read once, when the tab is added; changing it later leaves the flag of
    // existing tabs as it is.
    item.closable = closable || TabsClosable.Value();
    m_tabs.PushBack(static_cast<TabItem&&>(item));
    ++m_revision;
    // Hidden before it becomes a child, so that content which is not selected never takes part in
    // layout or drawing.
    content->SetVisibility(Visibility::Gone);
    AddView(content);
    // A negative selection means there were no tabs before, so index 0 is the tab just added.
    // `SelectionChanged` is therefore raised from inside this call for the first tab.
    if (m_selected < 0)
        SetSelectedIndex(0);
    Invalidate();
    return TabCount() - 1;
}

void TabView::RemoveTab(int index)
{
    if (index < 0 || index >= TabCount())
        return;
    // Fetched before `RemoveAt`, which drops the item that holds the pointer.
    View* content = m_tabs[uint64_t(index)].content;
    m_tabs.RemoveAt(uint64_t(index));
    // Counts changes of the tab list, which tells `EnsureTitleWidths` that its cached widths are
    // stale even if a removal and an addition leave the count the same.
    ++m_revision;
    RemoveView(content);
    const bool selectedWent = index == m_selected;
    // Tabs behind the removed one move down by one. With tab 2 selected, removing tab 0 gives
    // index 1 for the same content, so nothing is announced. Removing the selected tab keeps the
    // index, which now names its successor, or steps back at the end: of three tabs, removing
    // selected tab 2 gives min(2, 1) = 1. Removing the only tab gives min(0, -1) = -1, the value
    // for no selection.
    if (index < m_selected)
        --m_selected;
    else if (selectedWent)
        m_selected = std::min(m_selected, TabCount() - 1);
    for (int i = 0; i < TabCount(); ++i)
        m_tabs[uint64_t(i)].content->SetVisibility(i == m_selected ? Visibility::Visible : Visibility::Gone);
    if (m_hovered >= TabCount())
        m_hovered = -1;
    m_revealSelected = true;
    Invalidate();
    if (!selectedWent)
        return;
    // A handler may drop the last other reference; a view made without MakeRef is its owner's.
    const core::RefPtr<TabView> alive(Control() ? this : nullptr);
    // Sent last, since a handler may add, remove or select tabs itself. The index passed is -1
    // when no tab is left.
    SelectionChanged.Invoke(this, m_selected);
}

void TabView::SetSelectedIndex(int index)
{
    if (index == m_selected || index < 0 || index >= TabCount())
        return;
    // Must come before the assignment below, because `SelectedContent` looks up the old content
    // through `m_selected`.
    if (View* old = SelectedContent())
        old->SetVisibility(Visibility::Gone);
    m_selected = index;
    // A one-time request that the next `RebuildTabRects` consumes. A lasting flag would pull the
    // strip back to the selection after every turn of the wheel.
    m_revealSelected = true;
    m_tabs[uint64_t(index)].content->SetVisibility(Visibility::Visible);
    Invalidate();
    const core::RefPtr<TabView> alive(Control() ? this : nullptr);
    SelectionChanged.Invoke(this, index);
}

// `size` is written in every case, but `family` only when there is a service; without one the
// caller's string stays as it was and the result is null.
fonts::CachedFont* TabView::TabFont(fonts::IFontService* service, core::String* family, float* size) const
{
    *size = ResolveStyleFloat(StyleProperty::FontSize, 14.0f);
    if (!service)
        return nullptr;
    *family = ResolveStyleFontFamily();
    return service->GetFont(family->GetView(), *size);
}

void TabView::EnsureTitleWidths(fonts::CachedFont* font, core::StringView family, float size)
{
    if (!font || !font->font)
    {
        // Without a usable font there is nothing to measure. The revision -1 can't match
        // `m_revision`, which starts at 0 and only grows, so the next usable font measures again.
        m_titleWidths.Clear();
        m_cachedRevision = -1;
        return;
    }
    // Layout and drawing both come through here, so titles are measured again only when the tab
    // list, the font size or the family has changed.
    if (m_cachedRevision == m_revision && m_cachedSize == size && m_cachedFamily.GetView() == family &&
        m_titleWidths.Size() == m_tabs.Size())
        return;
    m_titleWidths.Clear();
    for (const TabItem& tab : m_tabs)
        m_titleWidths.PushBack(font->font->MeasureString(tab.title.GetView()));
    m_cachedRevision = m_revision;
    m_cachedSize = size;
    m_cachedFamily = core::String(family);
}

float TabView::ComputeStripWidth()
{
    if (Horizontal())
        return 0.0f;
    core::String family;
    float size = 0.0f;
    fonts::CachedFont* font = TabFont(Context() ? Context()->FontService() : nullptr, &family, &size);
    if (!font || !font->font)
        return 100.0f;
    EnsureTitleWidths(font, family.GetView(), size);
    float widest = 0.0f;
    for (float w : m_titleWidths)
        widest = std::max(widest, w);
    // With a widest title of 60 the strip is 84 across; with `TabsClosable` set and a close button
    // of 12 it is 84 + 12 + 4 = 100.
    return widest + 24.0f + (TabsClosable.Value() ? CloseButtonSize.Value() + 4.0f : 0.0f);
}

core::Rectangle TabView::StripRect()
{
    const float s = TabHeight.Value();
    const float w = Width();
    const float h = Height();
    switch (Placement.Value())
    {
    case TabPlacement::Bottom: return {0.0f, h - s, w, s};
    case TabPlacement::Left: return {0.0f, 0.0f, ComputeStripWidth(), h};
    case TabPlacement::Right:
    {
        const float sw = ComputeStripWidth();
        return {w - sw, 0.0f, sw, h};
    }
    default: return {0.0f, 0.0f, w, s};
    }
}

core::Rectangle TabView::ContentRect()
{
    const float s = TabHeight.Value();
    const float w = Width();
    const float h = Height();
    switch (Placement.Value())
    {
    case TabPlacement::Bottom: return {0.0f, 0.0f, w, h - s};
    case TabPlacement::Left:
    {
        const float sw = ComputeStripWidth();
        return {sw, 0.0f, w - sw, h};
    }
    case TabPlacement::Right: return {0.0f, 0.0f, w - ComputeStripWidth(), h};
    default: return {0.0f, s, w, h - s};
    }
}

void TabView::RebuildTabRects()
{
    m_tabRects.Clear();
    core::String family;
    float size = 0.0f;
    fonts::CachedFont* font = TabFont(Context() ? Context()->FontService() : nullptr, &family, &size);
    EnsureTitleWidths(font, family.GetView(), size);
    // The size check guards the indexed access to `m_titleWidths` below; when this is false, each
    // horizontal tab falls back to a base of 80.
    const bool measured = font && font->font && m_titleWidths.Size() == m_tabs.Size();

    const bool horizontal = Horizontal();
    const float s = TabHeight.Value();
    core::Array<float> extents;
    float total = 0.0f;
    for (uint64_t i = 0; i < m_tabs.Size(); ++i)
    {
        // Length along the strip. In a vertical strip every tab is simply `TabHeight` long, and
        // only a horizontal one depends on the title.
        float extent = s;
        if (horizontal)
        {
            const float base = measured ? m_titleWidths[i] + 24.0f : 80.0f;
            const float close = m_tabs[i].closable ? CloseButtonSize.Value() + 4.0f : 0.0f;
            // A title of 40 on a closable tab gives 40 + 24 + 12 + 4 = 80 with the default button
            // size. A title of 10 without a close box gives 34, which the default minimum raises
            // to 50.
            extent = std::max(base + close, MinTabWidth.Value());
        }
        extents.PushBack(extent);
        total += extent;
    }

    const float available = horizontal ? Width() : Height();
    // Never negative, as `std::clamp` needs its lower bound not to exceed the upper one. Tabs that
    // all fit give 0, which also resets an old offset.
    const float maxScroll = std::max(total - available, 0.0f);
    m_scroll = std::clamp(m_scroll, 0.0f, maxScroll);
    // Moves the strip by the least amount that shows the selected tab. With five tabs of 100 in a
    // width of 300 and scroll 0, selecting tab 3 gives start 300 and end 400; 400 - 0 exceeds 300,
    // so the scroll becomes 100 and the tab ends at the right edge.
    if (m_revealSelected && m_selected >= 0 && m_selected < TabCount())
    {
        float start = 0.0f;
        for (int i = 0; i < m_selected; ++i)
            start += extents[uint64_t(i)];
        const float end = start + extents[uint64_t(m_selected)];
        if (m_scroll > start)
            m_scroll = start;
        else if (end - m_scroll > available)
            m_scroll = end - available;
        m_scroll = std::clamp(m_scroll, 0.0f, maxScroll);
    }
    m_overflows = total - available > 0.0f;
    m_revealSelected = false;

    const float sw = horizontal ? 0.0f : ComputeStripWidth();
    // The offset goes straight into the rectangles, so tabs scrolled out lie partly or wholly
    // outside the strip. Hit testing and drawing need no scroll correction of their own.
    float along = -m_scroll;
    for (float extent : extents)
    {
        switch (Placement.Value())
        {
        case TabPlacement::Top: m_tabRects.PushBack({along, 0.0f, extent, s}); break;
        case TabPlacement::Bottom: m_tabRects.PushBack({along, Height() - s, extent, s}); break;
        case TabPlacement::Left: m_tabRects.PushBack({0.0f, along, sw, s}); break;
        case TabPlacement::Right: m_tabRects.PushBack({Width() - sw, along, sw, s}); break;
        }
        along += extent;
    }
}

int TabView::TabAtPoint(core::Float2 local) const noexcept
{
    for (uint64_t i = 0; i < m_tabRects.Size(); ++i)
        if (Contains(m_tabRects[i], local))
            return int(i);
    return -1;
}

core::Float2 TabView::PointerLocal() const noexcept
{
    const InputManager* input = Context() ? Context()->GetInputManager() : nullptr;
    // Local coordinates start at (0, 0), so (-1, -1) is a point outside the view and stands for
    // having no pointer.
    return input ? ScreenToLocal({input->MouseX(), input->MouseY()}) : core::Float2{-1.0f, -1.0f};
}

void TabView::SetHovered(int index)
{
    // Pointer moves within one tab end here, so they cause no redraw. A change of hover affects
    // looks but no geometry, which is why a visual invalidation is enough.
    if (index == m_hovered)
        return;
    m_hovered = index;
    InvalidateVisual();
}

void TabView::OnMouseDown(MouseEventArgs& e)
{
    if (e.button != MouseButton::Left || !IsEffectivelyEnabled())
        return;
    const core::Float2 p = PointerLocal();
    const int i = TabAtPoint(p);
    if (i < 0)
        return;
    const core::Rectangle& r = m_tabRects[uint64_t(i)];
    const float size = CloseButtonSize.Value();
    const float right = r.x + r.width;
    const float top = r.y + (r.height - size) * 0.5f;
    // The close box sits 4 in from the right edge and is centred vertically. For a tab at (0, 0)
    // of 80 by 28 with a size of 12, it spans x from 64 to 76 and y from 8 to 20.
    const bool onClose =
        m_tabs[uint64_t(i)].closable && p.x >= right - size - 4.0f && p.x <= right - 4.0f && p.y >= top &&
        p.y <= top + size;
    e.handled = true;
    const core::RefPtr<TabView> alive(Control() ? this : nullptr);
    if (onClose)
        TabCloseRequested.Invoke(this, i);
    else
        SetSelectedIndex(i);
}

void TabView::OnMouseMove(MouseEventArgs&) { SetHovered(TabAtPoint(PointerLocal())); }

void TabView::OnMouseLeave() { SetHovered(-1); }

void TabView::OnMouseWheel(MouseWheelEventArgs& e)
{
    // A strip that fits, or a pointer over the content, leaves the event unhandled.
    if (!m_overflows || !Contains(StripRect(), ScreenToLocal({e.x, e.y})))
        return;
    // The vertical delta wins; a horizontal one counts only when there is no vertical movement.
    const float delta = e.deltaY != 0.0f ? e.deltaY : e.deltaX;
    if (delta == 0.0f)
        return;
    // A delta of 1 moves the strip back by 40. The offset may leave its range here;
    // `RebuildTabRects` clamps it before any rectangle is made from it.
    m_scroll -= kWheelStep * delta;
    // The tabs shift under a resting pointer, so the old index would mark the wrong tab; the next
    // pointer move finds the new one.
    m_hovered = -1;
    Invalidate();
    e.handled = true;
}

void TabView::OnKeyDown(KeyEventArgs& e)
{
    if (m_tabs.Size() == 0 || (e.key != KeyCode::Left && e.key != KeyCode::Right))
        return;
    if (e.key == KeyCode::Right && m_selected < TabCount() - 1)
        SetSelectedIndex(m_selected + 1);
    else if (e.key == KeyCode::Left && m_selected > 0)
        SetSelectedIndex(m_selected - 1);
    // Also reached at the first and last tab, where the selection stays put: the arrow is taken as
    // long as there is a tab.
    e.handled = true;
}

void TabView::OnMeasure(const BoxConstraints& c)
{
    const bool horizontal = Horizontal();
    const float s = TabHeight.Value();
    const float sw = horizontal ? 0.0f : ComputeStripWidth();
    // Only the space left matters for measuring, so the strip is taken off the top or left
    // whatever the placement; `ContentRect` later puts the content on the proper side.
    const BoxConstraints inner =
        horizontal ? c.Deflate(Thickness(0.0f, s, 0.0f, 0.0f)) : c.Deflate(Thickness(sw, 0.0f, 0.0f, 0.0f));
    core::Float2 content{0.0f, 0.0f};
    View* selected = SelectedContent();
    if (selected && selected->GetVisibility() != Visibility::Gone)
    {
        selected->Measure(inner);
        content = selected->MeasuredSize();
    }
    // Content of 300 by 200 under a strip of 28 asks for 300 by 228, before the constraints apply.
    // The length of the tabs doesn't count, since a strip that is too long scrolls.
    const core::Float2 size = horizontal ? core::Float2{content.x, content.y + s} : core::Float2{sw + content.x, content.y};
    SetMeasuredSize({c.ConstrainWidth(size.x), c.ConstrainHeight(size.y)});
}

void TabView::OnLayout(float, float, float, float)
{
    RebuildTabRects();
    View* selected = SelectedContent();
    if (!selected || selected->GetVisibility() == Visibility::Gone)
        return;
    const core::Rectangle r = ContentRect();
    // A view smaller than its strip gives a negative rest, such as 20 - 28 = -8, which becomes 0.
    selected->Layout(r.x, r.y, std::max(r.width, 0.0f), std::max(r.height, 0.0f));
}

// The corners go clockwise from the top left. With a radius of 6 everywhere and the strip on top,
// a tab gets {6, 6, 0, 0} and the content {0, 0, 6, 6}, so the edges where they meet stay square.
vg::CornerRadii TabView::MaskRadiiForTab(vg::CornerRadii r) const noexcept
{
    switch (Placement.Value())
    {
    case TabPlacement::Top: return {r.topLeft, r.topRight, 0.0f, 0.0f};
    case TabPlacement::Bottom: return {0.0f, 0.0f, r.bottomRight, r.bottomLeft};
    case TabPlacement::Left: return {r.topLeft, 0.0f, 0.0f, r.bottomLeft};
    default: return {0.0f, r.topRight, r.bottomRight, 0.0f};
    }
}

vg::CornerRadii TabView::MaskRadiiForContent(vg::CornerRadii r) const noexcept
{
    switch (Placement.Value())
    {
    case TabPlacement::Top: return {0.0f, 0.0f, r.bottomRight, r.bottomLeft};
    case TabPlacement::Bottom: return {r.topLeft, r.topRight, 0.0f, 0.0f};
    case TabPlacement::Left: return {0.0f, r.topRight, r.bottomRight, 0.0f};
    default: return {r.topLeft, 0.0f, 0.0f, r.bottomLeft};
    }
}

void TabView::DrawRegion(UIDrawContext& context, Drawable* drawable, const core::Rectangle& rect)
{
    if (drawable)
        drawable->Draw(context, rect, GetControlState());
    else
        context.VG().FillRect(rect, kRegionFill);
}

namespace {

// Draws a rounded drawable with the masked radii in place for the one drawing.
void DrawMasked(UIDrawContext& context, Drawable& drawable, const core::Rectangle& rect, ControlState state,
                vg::CornerRadii (TabView::*mask)(vg::CornerRadii) const noexcept, const TabView& view)
{
    RoundedRectDrawable* rounded = core::Cast<RoundedRectDrawable>(&drawable);
    if (!rounded)
    {
        drawable.Draw(context, rect, state);
        return;
    }
    // The radii are changed on the drawable itself, which may serve several tabs or views, so they
    // must be put back after drawing. Otherwise corners set to 0 here would stay square in later
    // drawings.
    const vg::CornerRadii kept = rounded->Radii();
    rounded->SetRadii((view.*mask)(kept));
    drawable.Draw(context, rect, state);
    rounded->SetRadii(kept);
}

} // namespace

void TabView::DrawTabRegion(UIDrawContext& context, Drawable* drawable, const core::Rectangle& rect,
                            ControlState state)
{
    if (drawable)
        DrawMasked(context, *drawable, rect, state, &TabView::MaskRadiiForTab, *this);
    else
        context.VG().FillRect(rect, kRegionFill);
}

void TabView::DrawContentRegion(UIDrawContext& context, Drawable* drawable, const core::Rectangle& rect)
{
    if (drawable)
        DrawMasked(context, *drawable, rect, GetControlState(), &TabView::MaskRadiiForContent, *this);
    else
        context.VG().FillRect(rect, kRegionFill);
}

void TabView::OnDraw(UIDrawContext& context)
{
    // A wheel turn changes just the offset, so the rectangles are made afresh to match the scroll,
    // font and selection of this frame.
    RebuildTabRects();
    core::String family;
    float fontSize = 0.0f;
    fonts::CachedFont* font = TabFont(context.FontService(), &family, &fontSize);
    // From here on a null `font` also covers a cached font without a usable one inside, and titles
    // are left out.
    if (font && !font->font)
        font = nullptr;

    vg::VGContext& vg = context.VG();
    const ControlState state = GetControlState();
    Drawable* strip = ResolvePartDrawable(u8"strip", StyleProperty::Background, state);
    Drawable* content = ResolvePartDrawable(u8"content", StyleProperty::Background, state);
    const core::Color separator = ResolveStyleColor(StyleProperty::BorderColor, control_look::Rgb(60, 65, 80));
    const core::Color indicator = ResolveStyleColor(StyleProperty::AccentColor, control_look::kChecked);

    const core::Rectangle stripRect = StripRect();
    const core::Rectangle contentRect = ContentRect();
    // True for a strip at the origin, as with Top and Left. That strip is drawn before the
    // content, others after it, and where the two overlap the later one covers the earlier.
    const bool stripFirst = stripRect.x == 0.0f && stripRect.y == 0.0f;
    if (stripFirst)
        DrawRegion(context, strip, stripRect);
    DrawContentRegion(context, content, contentRect);
    if (!stripFirst)
        DrawRegion(context, strip, stripRect);

    switch (Placement.Value())
    {
    case TabPlacement::Top: vg.DrawLine({0.0f, stripRect.height}, {Width(), stripRect.height}, separator, 1.0f); break;
    case TabPlacement::Bottom: vg.DrawLine({0.0f, stripRect.y}, {Width(), stripRect.y}, separator, 1.0f); break;
    case TabPlacement::Left: vg.DrawLine({stripRect.width, 0.0f}, {stripRect.width, Height()}, separator, 1.0f); break;
    case TabPlacement::Right: vg.DrawLine({stripRect.x, 0.0f}, {stripRect.x, Height()}, separator, 1.0f); break;
    }

    // Scrolled tabs reach beyond the strip and would otherwise paint over the surroundings. The
    // `continue` in the loop stays inside this clip, so the single `PopClip` after it always
    // matches.
    vg.PushClipRect(stripRect);
    for (uint64_t i = 0; i < m_tabRects.Size(); ++i)
    {
        const core::Rectangle& r = m_tabRects[i];
        const TabItem& tab = m_tabs[i];
        const bool selected = int(i) == m_selected;
        const bool hovered = int(i) == m_hovered;
        ControlState tabState = ControlState::None;
        if (selected)
            tabState = tabState | ControlState::Checked;
        if (hovered)
            tabState = tabState | ControlState::Hover;
        if (Drawable* look = ResolvePartDrawable(u8"tab", StyleProperty::Background, tabState))
            DrawTabRegion(context, look, r, tabState);

        if (selected)
        {
            // The 2 thick bar lies on the tab's edge towards the content: the bottom for Top, and
            // the opposite or side edge for the other placements.
            core::Rectangle bar{r.x, r.y + r.height - 2.0f, r.width, 2.0f};
            if (Placement.Value() == TabPlacement::Bottom)
                bar = {r.x, r.y, r.width, 2.0f};
            else if (Placement.Value() == TabPlacement::Left)
                bar = {r.x + r.width - 2.0f, r.y, 2.0f, r.height};
            else if (Placement.Value() == TabPlacement::Right)
                bar = {r.x, r.y, 2.0f, r.height};
            vg.FillRect(bar, indicator);
        }

        const float closeWidth = ResolvePartFloat(u8"close-button", StyleProperty::Width, state, 12.0f);
        if (font)
        {
            const core::Color fallback = selected  ? control_look::Rgb(240, 240, 245)
                                         : hovered ? control_look::Rgb(200, 205, 215)
                                                   : control_look::Rgb(140, 145, 160);
            const core::Color colour = ResolvePartColor(u8"tab", StyleProperty::TextColor, tabState, fallback);
            // A margin of 8 on each side, less the close box and its gap: a closable tab of 80
            // with a box of 12 leaves 80 - 16 - 16 = 48 for the title.
            const float w = r.width - 16.0f - (tab.closable ? closeWidth + 4.0f : 0.0f);
            vg.DrawText(tab.title.GetView(), font, {r.x + 8.0f, r.y, w, r.height}, fonts::TextAlignment::Left,
                        fonts::VerticalAlignment::Middle, colour);
        }
        if (!tab.closable)
            continue;
        // The box takes its hover look from the whole tab being hovered or selected, not from the
        // pointer being over the box.
        const ControlState closeState = hovered || selected ? ControlState::Hover : ControlState::None;
        const core::Color colour =
            ResolvePartColor(u8"close-button", StyleProperty::TextColor, closeState, control_look::Rgb(120, 125, 140));
        const float cx = r.x + r.width - closeWidth - 4.0f;
        if (Drawable* look = ResolvePartDrawable(u8"close-button", StyleProperty::Background, closeState))
        {
            // A drawable brings its own colours, so only the alpha of the text colour is applied,
            // as opacity. It must be popped before the next tab is drawn.
            vg.PushOpacity(colour.a);
            look->Draw(context, {cx, r.y + (r.height - closeWidth) * 0.5f, closeWidth, closeWidth}, closeState);
            vg.PopOpacity();
        }
        else if (font)
            vg.DrawText(u8"x", font, {cx, r.y, closeWidth, r.height}, fonts::TextAlignment::Center,
                        fonts::VerticalAlignment::Middle, colour);
    }
    vg.PopClip();
    // After the clip is gone, as the content lies outside the strip and would be cut away by it.
    DrawChildren(context);
}

} // namespace foundation::ui
