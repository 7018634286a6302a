/*
 * Draws a closed selection box and the popup list it opens, and keeps the two in step. The list
 * holds no copy of the items: it measures, hit-tests and paints by asking its owner, and hands a
 * picked row back through SetSelectedIndex. New selections go through StoreSelection, which stores
 * the index before announcing it. Closing takes two steps: CloseDropdown marks the box closed at
 * once and queues the removal of the list, and OnPopupClosed drops the reference when the popup
 * layer reports it gone. Handlers may destroy the box, so code that runs after an announcement
 * must not count on the box still existing.
 */
#include "Foundation/UiCore/Controls/ComboBox.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace combo_detail {

// Closed after the event being handled, in the layer it is open in; nothing once it closed.
void QueuePopupClose(View& popup)
{
    // Without a context there is no queue to defer to, so the call does nothing.
    UIContext* context = popup.Context();
    if (!context)
        return;
    // The captured reference keeps the popup alive until the queued action has run, even if its
    // owner lets go of it first.
    core::RefPtr<View> held(&popup);
    context->MutationQueueRef().QueueAction([held]() {
        // The parent is looked up when the action runs, not when it is queued, because the popup
        // may have been closed in between. Queuing the same close twice is therefore harmless.
        if (PopupLayer* layer = core::Cast<PopupLayer>(held->Parent()))
            layer->ClosePopup(held.Get());
    });
}

// Folds a missing service, an unknown font and an entry without font data into one null result, so
// callers need a single check before they read metrics or draw.
fonts::CachedFont* Font(fonts::IFontService* service, core::StringView family, float size)
{
    fonts::CachedFont* font = service ? service->GetFont(family, size) : nullptr;
    return font && font->font ? font : nullptr;
}

} // namespace combo_detail

// ---------------------------------------------------------------- ComboBoxDropdown

core::TypeInfo const& ComboBoxDropdown::StaticType() noexcept
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const core::TypeData s_type =
        core::TypeBuilder<ComboBoxDropdown>("ComboBoxDropdown", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ComboBoxDropdown::ComboBoxDropdown(ComboBox* owner) : m_owner(owner)
{
    SetFocusable(true);
    AddClass(u8"contextmenu");
}

ComboBoxDropdown::~ComboBoxDropdown() = default;

int ComboBoxDropdown::RowCount() const noexcept { return m_owner ? m_owner->ItemCount() : 0; }

int ComboBoxDropdown::GetIndexAt(float y) const noexcept
{
    // The inverse of the row placement in OnDraw. With an inset of 4 and rows of 28, y = 40 gives
    // t = 36 and 36 / 28 truncates to row 1.
    const float t = y - kInset;
    // Must come before the conversion to int, which truncates toward zero: a y just inside the top
    // inset would otherwise count as row 0.
    if (t < 0.0f)
        return -1;
    const int i = int(t / m_rowHeight);
    return i < RowCount() ? i : -1;
}

void ComboBoxDropdown::QueueSelfClose() { combo_detail::QueuePopupClose(*this); }

// Hands the row to the owner and closes the list. Picking the row that is already selected
// announces nothing but still closes.
void ComboBoxDropdown::Pick(int index)
{
    // A handler that destroys the box closes this list at once; it must outlive its own handler.
    core::RefPtr<ComboBoxDropdown> self(this);
    // Copied because the selection handler can clear m_owner. Afterwards the copy is just compared
    // with the member, and it is used again only when the two still match.
    ComboBox* owner = m_owner;
    if (!owner)
        return;
    owner->SetSelectedIndex(index);
    // The handler may have destroyed the box; it then cut the link and closed the list.
    if (m_owner == owner)
        owner->CloseDropdown();
    // Repeats the request CloseDropdown makes when the owner is still there, and covers the case
    // where the owner is gone or no longer refers to this list.
    QueueSelfClose();
}

// An index of -1 removes the highlight, which happens when the pointer moves onto an inset. Moves
// within one row cause no redraw.
void ComboBoxDropdown::SetHovered(int index)
{
    if (index == m_hovered)
        return;
    m_hovered = index;
    InvalidateVisual();
}

void ComboBoxDropdown::OnMouseMove(MouseEventArgs& e) { SetHovered(GetIndexAt(e.y)); }

void ComboBoxDropdown::OnMouseDown(MouseEventArgs& e)
{
    if (e.button != MouseButton::Left)
        return;
    const int i = GetIndexAt(e.y);
    if (i < 0)
        return;
    Pick(i);
    e.handled = true;
}

void ComboBoxDropdown::OnKeyDown(KeyEventArgs& e)
{
    const int rows = RowCount();
    switch (e.key)
    {
    case KeyCode::Escape:
        if (m_owner)
            m_owner->CloseDropdown();
        QueueSelfClose();
        break;
    case KeyCode::Return:
        // With no row hovered nothing is picked and the list stays open, yet the key still counts
        // as handled.
        if (m_hovered >= 0 && m_hovered < rows)
            Pick(m_hovered);
        break;
    // Starting from no hover (-1), Down goes to row 0. It stops at the last row and does not wrap.
    case KeyCode::Down:
        if (m_hovered < rows - 1)
            m_hovered = m_hovered + 1;
        InvalidateVisual();
        break;
    // Starting from no hover, Up jumps to the last row. From row 0 it stays there, and in an empty
    // list the hover remains -1.
    case KeyCode::Up:
        if (m_hovered > 0)
            --m_hovered;
        else if (m_hovered < 0 && rows > 0)
            m_hovered = rows - 1;
        InvalidateVisual();
        break;
    default: return;
    }
    e.handled = true;
}

void ComboBoxDropdown::OnMeasure(const BoxConstraints& c)
{
    // Three rows need 3 * 28 + 2 * 4 = 92.
    const float height = float(RowCount()) * m_rowHeight + 2.0f * kInset;
    const float width = std::max(100.0f, m_owner ? m_owner->Width() : 0.0f);
    SetMeasuredSize({c.ConstrainWidth(width), c.ConstrainHeight(height)});
}

void ComboBoxDropdown::OnDraw(UIDrawContext& context)
{
    vg::VGContext& vg = context.VG();
    const core::Rectangle bounds{0.0f, 0.0f, Width(), Height()};
    const ControlState state = GetControlState();
    if (Drawable* background = ResolveStyleDrawable(StyleProperty::Background))
        background->Draw(context, bounds, state);
    else
    {
        vg.FillRect(bounds, control_look::Rgb(45, 48, 58));
        vg.StrokeRect(bounds, control_look::Rgb(70, 75, 90), 1.0f);
    }
    if (!m_owner)
        return;
    const core::Color text = ResolveStyleColor(StyleProperty::TextColor, control_look::kText);
    const core::Color accent = ResolveStyleColor(StyleProperty::AccentColor, control_look::Rgb(60, 120, 200));
    Drawable* hover = ResolveStyleDrawable(StyleProperty::MenuItemHoverDrawable);
    // The selection fill borrows the corner radii of the hover drawable, so that both highlights
    // have the same shape.
    const RoundedRectDrawable* rounded = hover ? core::Cast<RoundedRectDrawable>(hover) : nullptr;
    const core::String family = ResolveStyleFontFamily();
    // The size comes from the box and the family from the list's own style, so row text follows
    // the font size of the box.
    fonts::CachedFont* font = combo_detail::Font(context.FontService(), family.GetView(),
                                                 m_owner->ResolveStyleFloat(StyleProperty::FontSize, 14.0f));
    // Row i starts at kInset + i * m_rowHeight. GetIndexAt relies on the same arithmetic, so a
    // change to one must be made in both.
    float y = kInset;
    for (int i = 0; i < m_owner->ItemCount(); ++i, y += m_rowHeight)
    {
        const core::Rectangle row{kInset, y, Width() - 2.0f * kInset, m_rowHeight};
        if (i == m_owner->SelectedIndex())
        {
            const core::Color fill{accent.r, accent.g, accent.b, 50.0f / 255.0f};
            const vg::CornerRadii radii = rounded ? rounded->Radii() : vg::CornerRadii();
            if (radii.topLeft > 0.0f || radii.topRight > 0.0f || radii.bottomRight > 0.0f || radii.bottomLeft > 0.0f)
                vg.FillRoundedRect(row, radii, fill);
            else
                vg.FillRect(row, fill);
        }
        // Painted after the selection fill and before the text, so a row that is both selected and
        // hovered shows the hover on top and its label stays readable.
        if (i == m_hovered)
        {
            if (hover)
                hover->Draw(context, row, state);
            else
                vg.FillRect(row, {accent.r, accent.g, accent.b, 100.0f / 255.0f});
        }
        if (font)
            vg.DrawText(m_owner->ItemAt(i), font, {12.0f, y, Width() - 24.0f, m_rowHeight},
                        fonts::TextAlignment::Left, fonts::VerticalAlignment::Middle, text);
    }
}

// ---------------------------------------------------------------- ComboBox

core::TypeInfo const& ComboBox::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ComboBox>("ComboBox", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ComboBox::ComboBox()
{
    SetFocusable(true);
    SetTabStop(true);
    SetCursor(CursorType::Hand);
}

ComboBox::~ComboBox()
{
    // Moving the reference out empties m_dropdown first, so a close notice that arrives while the
    // layer removes the list matches nothing in OnPopupClosed.
    core::RefPtr<ComboBoxDropdown> list = static_cast<core::RefPtr<ComboBoxDropdown>&&>(m_dropdown);
    if (!list)
        return;
    list->ClearOwner();
    // The layer's entry names this box as the owner: the list must not stay open past it.
    if (PopupLayer* layer = core::Cast<PopupLayer>(list->Parent()))
        layer->ClosePopup(list.Get());
}

// Returns the index of the new item, 0 for the first. The new revision makes the next OnMeasure
// work out the widest item again.
int ComboBox::AddItem(core::StringView text)
{
    m_items.PushBack(core::String(text));
    ++m_revision;
    Invalidate();
    return ItemCount() - 1;
}

// Expects the item to be gone from m_items already. With item 3 selected, removing item 1 moves
// the index to 2 without an announcement, since the same item stays selected.
void ComboBox::AfterRemoval(int removed)
{
    ++m_revision;
    Invalidate();
    if (m_selected < 0)
        return;
    if (removed < m_selected)
        --m_selected;
    else if (removed == m_selected || m_selected >= ItemCount())
    {
        // The item that moved into the gap becomes selected, or the new last one when there is
        // none. Removing item 3 of four gives min(3, 2) = 2, and removing a sole item gives -1.
        // The announcement is made even if the number is unchanged, because it now means another
        // item.
        m_selected = std::min(m_selected, ItemCount() - 1);
        const core::RefPtr<ComboBox> alive(Control() ? this : nullptr);
        SelectionChanged.Invoke(this, m_selected);
    }
}

void ComboBox::RemoveItem(int index)
{
    if (index < 0 || index >= ItemCount())
        return;
    m_items.RemoveAt(uint64_t(index));
    AfterRemoval(index);
}

void ComboBox::ClearItems()
{
    m_items.Destroy();
    // Remembered before the reset, so that clearing a box without a selection announces nothing.
    // The handler runs last and sees a box that is already empty.
    const bool hadSelection = m_selected >= 0;
    ++m_revision;
    m_selected = -1;
    Invalidate();
    if (!hadSelection)
        return;
    const core::RefPtr<ComboBox> alive(Control() ? this : nullptr);
    SelectionChanged.Invoke(this, -1);
}

core::StringView ComboBox::SelectedText() const noexcept
{
    return m_selected >= 0 && m_selected < ItemCount() ? ItemAt(m_selected) : core::StringView();
}

// Setting the current index again neither redraws nor announces, which also ends the recursion
// when a handler sets the same index.
void ComboBox::StoreSelection(int index)
{
    if (index == m_selected)
        return;
    m_selected = index;
    InvalidateVisual();
    // A handler may drop the last other reference; a box made without MakeRef is its owner's.
    const core::RefPtr<ComboBox> alive(Control() ? this : nullptr);
    SelectionChanged.Invoke(this, index);
}

// With three items, 7 becomes 2 and -5 becomes -1. In an empty box the upper bound is itself -1,
// so every index ends as no selection.
void ComboBox::SetSelectedIndex(int index) { StoreSelection(index < -1 ? -1 : std::min(index, ItemCount() - 1)); }

void ComboBox::OpenDropdown()
{
    if (m_open || m_items.Size() == 0 || !Context())
        return;
    RootView* root = Context()->ActiveInputRoot();
    PopupLayer* layer = root ? root->GetPopupLayer() : nullptr;
    if (!layer)
        return;
    // A list still closing from the last opening goes now, so only one is ever shown.
    if (m_dropdown)
    {
        // As in the destructor, the member is emptied before the close, so the notice for the old
        // list cannot be taken for one about the new list.
        core::RefPtr<ComboBoxDropdown> stale = static_cast<core::RefPtr<ComboBoxDropdown>&&>(m_dropdown);
        stale->ClearOwner();
        if (PopupLayer* old = core::Cast<PopupLayer>(stale->Parent()))
            old->ClosePopup(stale.Get());
    }
    core::RefPtr<ComboBoxDropdown> list = core::MakeRef<ComboBoxDropdown>(MemoryAllocator(), this);
    const core::Float2 p = LocalToScreen({0.0f, Height()});
    const core::Float2 room = root->LogicalSize();
    // The list is measured before it is shown because its height decides on which side of the box
    // it goes.
    list->Measure({0.0f, std::max(room.x, 0.0f), 0.0f, std::max(room.y, 0.0f)});
    const float listHeight = list->MeasuredSize().y;
    float y = p.y + 2.0f;
    // p.y is the lower edge of the box, so its height is subtracted as well. In a root 600 high,
    // with the box 30 high and ending at 580, a list of 92 would reach 674. It goes to 580 - 30 -
    // 2 - 92 = 456 instead and ends 2 above the box.
    if (y + listHeight > room.y)
        y = p.y - Height() - 2.0f - listHeight;
    // Stored before the list is shown, so that OnPopupClosed can recognise it.
    m_dropdown = list;
    layer->ShowPopup(list.Get(), this, p.x, y, true, false, true, true);
    m_open = true;
    InvalidateVisual();
}

// m_dropdown is kept on purpose: the list is on the screen until the queue runs, and OpenDropdown
// needs the reference to remove it if the box is opened again before that.
void ComboBox::CloseDropdown()
{
    if (m_dropdown)
        combo_detail::QueuePopupClose(*m_dropdown);
    m_open = false;
    InvalidateVisual();
}

void ComboBox::OnPopupClosed(View* popup)
{
    // The null test matters on its own: without a list m_dropdown is null too, and a null popup
    // would pass the comparison and be dereferenced below.
    if (!popup || popup != m_dropdown.Get())
        return;
    m_dropdown->ClearOwner();
    m_dropdown = nullptr;
    m_open = false;
    InvalidateVisual();
}

void ComboBox::OnMouseDown(MouseEventArgs& e)
{
    if (!IsEffectivelyEnabled() || e.button != MouseButton::Left)
        return;
    if (m_open)
        CloseDropdown();
    else
        OpenDropdown();
    // Also set when nothing could be opened, such as for a box without items. A disabled box
    // leaves the event alone.
    e.handled = true;
}

void ComboBox::OnActivate()
{
    if (IsEffectivelyEnabled())
        OpenDropdown();
}

void ComboBox::OnKeyDown(KeyEventArgs& e)
{
    if (!IsEffectivelyEnabled())
        return;
    switch (e.key)
    {
    case KeyCode::Return:
    case KeyCode::Space:
        if (!m_open)
            OpenDropdown();
        break;
    case KeyCode::Escape:
        // A closed box leaves Escape unhandled, so that others can still react to it.
        if (!m_open)
            return;
        CloseDropdown();
        break;
    // Down and Up change the selection directly, without opening the list. From no selection Down
    // picks item 0, and Up stops at item 0, so the keys cannot clear a selection.
    case KeyCode::Down:
        if (m_selected + 1 < ItemCount())
            StoreSelection(m_selected + 1);
        break;
    case KeyCode::Up:
        if (m_selected >= 1)
            StoreSelection(m_selected - 1);
        break;
    default: return;
    }
    e.handled = true;
}

void ComboBox::OnMeasure(const BoxConstraints& c)
{
    const float size = ResolveStyleFloat(StyleProperty::FontSize, 14.0f);
    float lineHeight = size;
    float contentWidth = 16.0f;
    const core::String family = ResolveStyleFontFamily();
    if (fonts::CachedFont* font =
            combo_detail::Font(Context() ? Context()->FontService() : nullptr, family.GetView(), size))
    {
        lineHeight = font->font->Metrics().lineHeight;
        // Measuring every string is costly, so the widest width is reused until the items, the
        // font size or the family change. The cached revision starts at -1 and the real one at 0,
        // which forces the first measurement.
        if (m_cachedRevision != m_revision || m_cachedSize != size || m_cachedFamily.GetView() != family.GetView())
        {
            m_widest = 0.0f;
            for (const core::String& item : m_items)
                m_widest = std::max(m_widest, font->font->MeasureString(item.GetView()));
            m_cachedRevision = m_revision;
            m_cachedSize = size;
            m_cachedFamily = family;
        }
        contentWidth = m_widest + 16.0f;
    }
    // A widest item of 80 gives 80 + 16 + 24 = 120 with the default arrow width. The 16 is the
    // margin of 8 on either side of the text that OnDraw leaves.
    SetMeasuredSize({c.ConstrainWidth(contentWidth + ArrowWidth), c.ConstrainHeight(lineHeight + 12.0f)});
}

void ComboBox::OnDraw(UIDrawContext& context)
{
    vg::VGContext& vg = context.VG();
    const ControlState state = GetControlState();
    const core::Rectangle bounds{0.0f, 0.0f, Width(), Height()};
    Drawable* background = ResolveStyleDrawable(StyleProperty::Background);
    if (background)
        background->Draw(context, bounds, state);
    else
    {
        core::Color fill = control_look::Rgb(40, 42, 52);
        if (control_look::Has(state, ControlState::Hover))
            fill = Palette::ComputeHover(fill);
        vg.FillRect(bounds, fill);
    }

    // The ring follows the outline of the background: the radii of a rounded drawable come first,
    // then the corner radius from the style, else a plain rectangle.
    if (m_open)
    {
        const core::Color ring = ResolveStyleColor(StyleProperty::AccentColor, control_look::Rgb(80, 160, 255));
        const RoundedRectDrawable* rounded = background ? core::Cast<RoundedRectDrawable>(background) : nullptr;
        if (rounded)
        {
            const vg::CornerRadii r = rounded->Radii();
            if (r.topLeft == 0.0f && r.topRight == 0.0f && r.bottomRight == 0.0f && r.bottomLeft == 0.0f)
                vg.StrokeRect(bounds, ring, 2.0f);
            else
                vg.StrokeRoundedRect(bounds, r, ring, 2.0f);
        }
        else if (const float radius = ResolveStyleFloat(StyleProperty::CornerRadius, 0.0f); radius > 0.0f)
            vg.StrokeRoundedRect(bounds, radius, ring, 2.0f);
        else
            vg.StrokeRect(bounds, ring, 2.0f);
    }

    if (m_selected >= 0 && m_selected < ItemCount())
    {
        const core::String family = ResolveStyleFontFamily();
        if (fonts::CachedFont* font = combo_detail::Font(context.FontService(), family.GetView(),
                                                         ResolveStyleFloat(StyleProperty::FontSize, 14.0f)))
            vg.DrawText(ItemAt(m_selected), font, {8.0f, 0.0f, Width() - 16.0f - ArrowWidth, Height()},
                        fonts::TextAlignment::Left, fonts::VerticalAlignment::Middle,
                        ResolveStyleColor(StyleProperty::TextColor, control_look::kText));
    }

    // Centre of the strip of ArrowWidth at the right edge: in a box 200 wide it is 188, and the
    // arrow spans 184 to 192.
    const float ax = Width() - ArrowWidth * 0.5f;
    const float ay = Height() * 0.5f;
    if (Drawable* arrow = ResolvePartDrawable(u8"arrow", StyleProperty::Background, state))
        arrow->Draw(context, {ax - 4.0f, ay - 4.0f, 8.0f, 8.0f}, state);
    else
    {
        // Fallback arrow without a styled drawable: a triangle 8 wide and 4 high, pointing down.
        vg.BeginPath();
        vg.MoveTo(ax - 4.0f, ay - 2.0f);
        vg.LineTo(ax + 4.0f, ay - 2.0f);
        vg.LineTo(ax, ay + 2.0f);
        vg.ClosePath();
        vg.Fill(ResolvePartColor(u8"arrow", StyleProperty::TextColor, state, control_look::Rgb(180, 185, 200)));
    }
}

} // namespace foundation::ui
