/*
 * Shows a scrollable list of items as one popup view that draws its own rows, and turns mouse and
 * key input into a highlight, an open submenu or a run action. Measuring, hit testing and drawing
 * each walk the item heights from the same inset, so a change to one walk must be made in the
 * others. Open menus form a chain: m_parentMenu points up and m_openSubmenu points down. Show and
 * OpenSubmenuAt both prepare, measure, place and then hand the view to the popup layer. Submenus
 * are closed at once, while Close puts the menu's own closing on the context's mutation queue.
 */
#include "Foundation/UiCore/ContextMenu.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/PopupPositioner.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// All four arguments are on the 0 to 255 scale, alpha too: 100 becomes about 0.39.
constexpr core::Color Rgba(float r, float g, float b, float a) noexcept
{
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

void FillTriangle(vg::VGContext& vg, core::Float2 a, core::Float2 b, core::Float2 c, core::Color color)
{
    vg.BeginPath();
    vg.MoveTo(a);
    vg.LineTo(b);
    vg.LineTo(c);
    vg.ClosePath();
    vg.Fill(color);
}

} // namespace

// ---------------------------------------------------------------- MenuItem

MenuItem::MenuItem(core::StringView text_, core::Function<void()> action_, bool enabled_)
    : text(text_), action(static_cast<core::Function<void()>&&>(action_)), enabled(enabled_)
{
}

core::UniquePtr<MenuItem> MenuItem::CreateSeparator(core::IAllocator& allocator)
{
    // When the allocation fails the returned pointer is empty, which AddSeparator tests for. The
    // allocator goes into the UniquePtr so that the item is freed where it came from.
    MenuItem* item = allocator.New<MenuItem>(core::StringView(), core::Function<void()>(), true);
    if (item)
        item->separator = true;
    return core::UniquePtr<MenuItem>(item, &allocator);
}

// ---------------------------------------------------------------- ContextMenu

core::TypeInfo const& ContextMenu::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ContextMenu>("ContextMenu", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ContextMenu::ContextMenu()
{
    // Show and the keyboard path into a submenu give this view the focus, so that its OnKeyDown
    // gets the keys.
    SetFocusable(true);
    AddClass(u8"contextmenu");
}

ContextMenu::~ContextMenu()
{
    // Comes first, while the items that refer to the submenus still exist.
    CloseOpenSubmenu();
    // A submenu someone else still holds must not point back at a menu that is gone.
    for (core::UniquePtr<MenuItem>& item : m_items)
        if (item->submenu && item->submenu->m_parentMenu == this)
            item->submenu->m_parentMenu = nullptr;
    m_items.Destroy();
}

void ContextMenu::AddItem(core::StringView text, core::Function<void()> action, bool enabled)
{
    core::IAllocator& allocator = MemoryAllocator();
    MenuItem* item = allocator.New<MenuItem>(text, static_cast<core::Function<void()>&&>(action), enabled);
    // If the allocation failed, the list stays as it was.
    if (item)
        m_items.PushBack(core::UniquePtr<MenuItem>(item, &allocator));
    Invalidate();
}

void ContextMenu::AddSeparator()
{
    core::UniquePtr<MenuItem> item = MenuItem::CreateSeparator(MemoryAllocator());
    if (item)
        m_items.PushBack(static_cast<core::UniquePtr<MenuItem>&&>(item));
    Invalidate();
}

// The returned item is where the caller finds the submenu to fill. The list holds pointers, so the
// item stays at its address when more are added, until ClearItems. If only the submenu could not
// be made, the item is still added with a null submenu.
MenuItem* ContextMenu::AddSubmenu(core::StringView text)
{
    core::IAllocator& allocator = MemoryAllocator();
    MenuItem* item = allocator.New<MenuItem>(text, core::Function<void()>(), true);
    if (!item)
        return nullptr;
    item->submenu = core::MakeRef<ContextMenu>(allocator);
    if (item->submenu)
        item->submenu->m_parentMenu = this;
    m_items.PushBack(core::UniquePtr<MenuItem>(item, &allocator));
    Invalidate();
    return item;
}

void ContextMenu::ClearItems()
{
    CloseOpenSubmenu();
    for (core::UniquePtr<MenuItem>& item : m_items)
        if (item->submenu && item->submenu->m_parentMenu == this)
            item->submenu->m_parentMenu = nullptr;
    m_items.Clear();
    // RunAction compares this count around an action. The item's address alone would not do, since
    // a new item may be placed where a destroyed one was.
    ++m_itemsEpoch;
    m_hovered = -1;
    m_scroll = 0.0f;
    Invalidate();
}

MenuItem* ContextMenu::ItemAt(int32_t index) const noexcept
{
    return index >= 0 && index < ItemCount() ? m_items[uint64_t(index)].Get() : nullptr;
}

// Measured in the unscrolled list; callers subtract m_scroll themselves. An index past the end
// gives the bottom of the last row, and a negative one gives the top inset.
float ContextMenu::GetItemY(int32_t index) const noexcept
{
    float y = kListInset;
    const int32_t end = std::min(index, ItemCount());
    for (int32_t i = 0; i < end; ++i)
        y += ItemHeight(*m_items[uint64_t(i)]);
    return y;
}

// Rests on the height that the last DesiredSize stored. Content of 300 in a view of 200 scrolls by
// at most 100, and content that fits gives 0.
float ContextMenu::MaxScrollY() const noexcept { return std::max(m_contentHeight - Height(), 0.0f); }

int32_t ContextMenu::GetItemIndexAt(float y) const noexcept
{
    // Starts where OnDraw starts its rows, so y is a position in the view with the scroll already
    // applied.
    float top = kListInset - m_scroll;
    for (int32_t i = 0; i < ItemCount(); ++i)
    {
        const MenuItem& item = *m_items[uint64_t(i)];
        const float height = ItemHeight(item);
        // The lower edge belongs to the next row, so no y matches two rows. Separators and both
        // insets give -1, which the callers take as no item.
        if (y >= top && y < top + height)
            return item.separator ? -1 : i;
        top += height;
    }
    return -1;
}

bool ContextMenu::IsActivatable(int32_t index) const noexcept
{
    const MenuItem* item = ItemAt(index);
    return item && item->enabled && !item->separator;
}

void ContextMenu::SetHovered(int32_t index)
{
    m_hovered = index;
    InvalidateVisual();
}

// The caller must hold a reference to the menu, because members are read again after the action,
// which may release the others.
void ContextMenu::RunAction(int32_t index)
{
    MenuItem* item = ItemAt(index);
    if (!item || !item->action)
        return;
    // Held outside the item while it runs: the action may clear the items, which would destroy it
    // mid-call.
    core::Function<void()> action = static_cast<core::Function<void()>&&>(item->action);
    const uint32_t epoch = m_itemsEpoch;
    action();
    // The action goes back only if the items were not cleared and the same item is still at this
    // index; otherwise the pointer may be stale and is only compared, not followed.
    if (epoch == m_itemsEpoch && ItemAt(index) == item)
        item->action = static_cast<core::Function<void()>&&>(action);
}

// DesiredSize and OnDraw both get their font here, so text is measured with the font it is drawn
// with.
fonts::CachedFont* ContextMenu::MenuFont(fonts::IFontService* fonts) const
{
    if (!fonts)
        return nullptr;
    const core::String family = ResolveStyleFontFamily();
    return fonts->GetFont(family, ResolveStyleLength(StyleProperty::FontSize, 0.0f, 14.0f));
}

core::Float2 ContextMenu::DesiredSize(fonts::IFontService* fonts, const BoxConstraints& constraints)
{
    fonts::CachedFont* font = MenuFont(fonts);
    float width = m_minWidth;
    float height = kListInset;
    for (const core::UniquePtr<MenuItem>& item : m_items)
    {
        height += ItemHeight(*item);
        // The 40 leaves room for the margins and the submenu arrow. A text 100 wide asks for 140:
        // OnDraw starts it at 12, so it ends at 112, and the arrow begins at 140 - 16 = 124.
        if (font && font->font && !item->text.IsEmpty())
            width = std::max(width, vg::VGContext::MeasureTextWidth(item->text, font->font) + 40.0f);
    }
    height += kListInset;
    // The full height is kept before the constraints cut it, since MaxScrollY needs to know how
    // much does not fit.
    m_contentHeight = height;
    return {constraints.ConstrainWidth(width), constraints.ConstrainHeight(height)};
}

void ContextMenu::OnMeasure(const BoxConstraints& constraints)
{
    // Without a context there is no font, and the width falls back to the minimum width.
    SetMeasuredSize(DesiredSize(Context() ? Context()->FontService() : nullptr, constraints));
}

void ContextMenu::PrepareToOpen()
{
    m_hovered = -1;
    m_scroll = 0.0f;
    // Last, after the resets, and before the callers measure: the handler may rebuild the items,
    // and the size must be that of the new list.
    if (m_opening)
        m_opening(*this);
}

void ContextMenu::Show(UIContext* context, float x, float y, IPopupOwner* owner)
{
    // One view in two entries of a layer would be closed, detached and drawn twice over.
    if (PopupLayer* open = core::Cast<PopupLayer>(Parent()))
        open->ClosePopup(this);
    PrepareToOpen();
    RootView* root = context ? context->ActiveInputRoot() : nullptr;
    PopupLayer* layer = root ? root->GetPopupLayer() : nullptr;
    if (!layer)
        return;
    // Measured before it is attached, so the text is measured with the context it opens in.
    const core::Float2 room = root->LogicalSize();
    const core::Float2 size = DesiredSize(context->FontService(), {0.0f, room.x, 0.0f, room.y});
    // A menu that would cross the right edge opens to the left of the point instead. In a room 800
    // wide, x = 750 with a width of 120 gives 630. If that would be negative it starts at 0. The
    // height is treated the same way.
    if (x + size.x > room.x)
        x = std::max(x - size.x, 0.0f);
    if (y + size.y > room.y)
        y = std::max(y - size.y, 0.0f);
    layer->ShowPopup(this, owner, x, y, true, false, true, true);
    context->GetFocusManager()->SetFocus(this, FocusSource::Unspecified);
}

void ContextMenu::OpenSubmenuAt(int32_t index)
{
    MenuItem* item = ItemAt(index);
    UIContext* context = Context();
    if (!item || !item->submenu || !context || !core::IsSameOrDerived(item->submenu->GetType(), StaticType()))
        return;
    RootView* root = context->ActiveInputRoot();
    PopupLayer* layer = root ? root->GetPopupLayer() : nullptr;
    if (!layer)
        return;
    ContextMenu* submenu = item->submenu.Get();
    // Also covers the case where this very submenu is open: it is closed and then shown afresh.
    CloseOpenSubmenu();
    // Every showing starts from the top with no highlight, and lets the owner rebuild it.
    submenu->PrepareToOpen();
    const core::Float2 room = root->LogicalSize();
    const core::Float2 size = submenu->DesiredSize(context->FontService(), {0.0f, room.x, 0.0f, room.y});
    // The row's rectangle in the layer's coordinates. With the menu at y = 100, the row at 52 in
    // the list and a scroll of 20, the anchor is at 132.
    const core::Rectangle anchor{Bounds().x, Bounds().y + GetItemY(index) - m_scroll, Width(), m_itemHeight};
    const core::Float2 at = PopupPositioner::Submenu(anchor, size, {0.0f, 0.0f, room.x, room.y});
    m_openSubmenu = submenu;
    // This menu is passed as the owner, whose OnPopupClosed clears m_openSubmenu. No focus is set
    // here; the keyboard path does that itself.
    layer->ShowPopup(submenu, this, at.x, at.y, false, false, false, true);
}

void ContextMenu::CloseOpenSubmenu()
{
    ContextMenu* submenu = m_openSubmenu;
    if (!submenu)
        return;
    // Goes down the chain first, so the deepest menu closes before the ones it hangs from.
    submenu->CloseOpenSubmenu();
    // Cleared before the layer is called, so that a call back into this menu finds no open submenu
    // and does nothing more.
    m_openSubmenu = nullptr;
    // Closed in the layer it is open in (its parent while it is open).
    if (PopupLayer* layer = core::Cast<PopupLayer>(submenu->Parent()))
        layer->ClosePopup(submenu);
}

void ContextMenu::QueueClose()
{
    UIContext* context = Context();
    if (!context)
        return;
    // The queued action holds this reference, so the menu lives until it has run. The parent is
    // looked up at that time, because the menu may have been closed in between, and then there is
    // nothing left to do.
    core::RefPtr<ContextMenu> held(this);
    context->MutationQueueRef().QueueAction([held]() {
        if (PopupLayer* layer = core::Cast<PopupLayer>(held->Parent()))
            layer->ClosePopup(held.Get());
    });
}

void ContextMenu::Close()
{
    CloseOpenSubmenu();
    QueueClose();
}

// Only the topmost menu is queued; the menus below it close during this call. When called on an
// open submenu, that includes the caller itself, which is why the input handlers hold a reference.
void ContextMenu::CloseEntireChain()
{
    ContextMenu* top = this;
    while (top->m_parentMenu)
        top = top->m_parentMenu;
    top->Close();
}

void ContextMenu::OnPopupClosed(View* popup)
{
    // The comparison keeps a notice about another popup from dropping the submenu that is open
    // now.
    if (popup && popup == m_openSubmenu)
        m_openSubmenu = nullptr;
}

void ContextMenu::MoveFocusNext()
{
    const int32_t n = ItemCount();
    if (n < 1)
        return;
    // With no highlight (-1) the first step lands on 0, and from the last item it wraps to 0.
    // Disabled items can be highlighted; only separators are skipped. If the list has nothing
    // else, the highlight stays as it is.
    for (int32_t i = 1; i <= n; ++i)
    {
        const int32_t index = ((m_hovered + i) % n + n) % n;
        if (!m_items[uint64_t(index)]->separator)
        {
            m_hovered = index;
            break;
        }
    }
    EnsureItemVisible(m_hovered);
    InvalidateVisual();
}

void ContextMenu::MoveFocusPrev()
{
    const int32_t n = ItemCount();
    if (n < 1)
        return;
    // No highlight counts as item 0, so both step back to the last item.
    const int32_t start = std::max(m_hovered, 0) - 1;
    for (int32_t i = 0; i < n; ++i)
    {
        // In C++ the remainder of a negative number is negative, so n is added and the remainder
        // taken again. With 4 items and start -1 the indices are 3, 2, 1, 0.
        const int32_t index = ((start - i) % n + n) % n;
        if (!m_items[uint64_t(index)]->separator)
        {
            m_hovered = index;
            break;
        }
    }
    EnsureItemVisible(m_hovered);
    InvalidateVisual();
}

void ContextMenu::EnsureItemVisible(int32_t index)
{
    if (!ItemAt(index))
        return;
    const float top = GetItemY(index);
    if (m_scroll > top)
    {
        // Shows the inset above the row as well, so going back to the first item scrolls fully to
        // 0.
        m_scroll = std::max(top - kListInset, 0.0f);
        return;
    }
    // Takes in the inset below the row. With an inset of 4, a row 24 high at 190 ends at 218, so a
    // view of 200 scrolls to 18.
    const float bottom = top + m_itemHeight + kListInset;
    if (bottom - m_scroll > Height())
        m_scroll = std::min(bottom - Height(), MaxScrollY());
}

void ContextMenu::OnMouseMove(MouseEventArgs& e)
{
    const int32_t index = GetItemIndexAt(e.y);
    // Moves within one row stop here, which keeps its submenu open instead of closing and opening
    // it at each move.
    if (index == m_hovered)
        return;
    SetHovered(index);
    // Runs for a row without a submenu too, and for separators and insets, where the index is -1.
    CloseOpenSubmenu();
    const MenuItem* item = ItemAt(index);
    if (item && item->enabled && item->submenu)
        OpenSubmenuAt(index);
}

void ContextMenu::OnMouseDown(MouseEventArgs& e)
{
    const int32_t index = GetItemIndexAt(e.y);
    // A press on a separator, a disabled item or an item with a submenu is left unhandled.
    // Submenus open by hovering.
    if (!IsActivatable(index) || ItemAt(index)->submenu)
        return;
    // The action or the closing may release the other references to this menu while this call
    // still uses it.
    core::RefPtr<ContextMenu> alive(this);
    RunAction(index);
    CloseEntireChain();
    e.handled = true;
}

void ContextMenu::OnMouseWheel(MouseWheelEventArgs& e)
{
    const float maxScroll = MaxScrollY();
    // A list that fits does not take the wheel, and the event stays unhandled.
    if (maxScroll == 0.0f || e.deltaY == 0.0f)
        return;
    // A positive delta moves towards the top: from 100 a delta of 1 gives 60, and from 30 it stops
    // at 0.
    m_scroll = std::clamp(m_scroll - 40.0f * e.deltaY, 0.0f, maxScroll);
    // Wheel records carry root coordinates.
    const int32_t index = GetItemIndexAt(ScreenToLocal({e.x, e.y}).y);
    // The rows have moved under a pointer that stood still, so the highlight is found again.
    // Unlike a mouse move, this opens no submenu for the new row.
    if (index != m_hovered)
    {
        m_hovered = index;
        CloseOpenSubmenu();
    }
    InvalidateVisual();
    e.handled = true;
}

void ContextMenu::OnKeyDown(KeyEventArgs& e)
{
    core::RefPtr<ContextMenu> alive(this);
    auto openRight = [this] {
        const MenuItem* item = ItemAt(m_hovered);
        if (!item || !item->enabled || !item->submenu)
            return;
        OpenSubmenuAt(m_hovered);
        // OpenSubmenuAt can return early and leave an earlier submenu, or none, in place. Only the
        // submenu of this item may take the focus.
        ContextMenu* submenu = m_openSubmenu;
        if (!submenu || submenu != item->submenu.Get())
            return;
        if (UIContext* context = Context())
            context->GetFocusManager()->SetFocus(submenu, FocusSource::Unspecified);
        // PrepareToOpen left the submenu without a highlight, so this picks its first item that is
        // not a separator.
        submenu->MoveFocusNext();
    };
    // Closes this menu and what is open below it; a parent menu stays open.
    auto back = [this] {
        if (m_parentMenu)
            Close();
        else
            CloseEntireChain();
    };
    switch (e.key)
    {
    case KeyCode::Return:
        // Without an activatable item Return does nothing, yet the key still counts as handled.
        if (IsActivatable(m_hovered))
        {
            if (ItemAt(m_hovered)->submenu)
                openRight();
            else
            {
                RunAction(m_hovered);
                CloseEntireChain();
            }
        }
        break;
    case KeyCode::Escape: back(); break;
    case KeyCode::Right: openRight(); break;
    case KeyCode::Left:
        // In a top menu Left has nowhere to go back to, but is marked handled all the same.
        if (m_parentMenu)
            back();
        break;
    case KeyCode::Down: MoveFocusNext(); break;
    case KeyCode::Up: MoveFocusPrev(); break;
    // Other keys leave before the handled mark is set.
    default: return;
    }
    e.handled = true;
}

void ContextMenu::OnDraw(UIDrawContext& context)
{
    vg::VGContext& vg = context.VG();
    const float w = Width(), h = Height();
    const ControlState state = GetControlState();
    if (Drawable* background = ResolveStyleDrawable(StyleProperty::Background))
        background->Draw(context, {0.0f, 0.0f, w, h}, state);
    else
    {
        vg.FillRoundedRect({0.0f, 0.0f, w, h}, 4.0f, Rgba(45, 48, 58, 255));
        vg.StrokeRoundedRect({0.0f, 0.0f, w, h}, 4.0f, Rgba(70, 75, 90, 255), 1.0f);
    }
    const core::Color text = ResolveStyleColor(StyleProperty::TextColor, Rgba(220, 225, 235, 255));
    // Derived from the resolved text colour, so a style that sets the text colour changes disabled
    // items with it.
    const core::Color disabledText = Palette::ComputeDisabled(text);
    const core::Color separator = ResolveStyleColor(StyleProperty::BorderColor, Rgba(70, 75, 90, 255));
    const core::Color highlight = ResolveStyleColor(StyleProperty::AccentColor, Rgba(60, 120, 200, 100));
    fonts::CachedFont* font = MenuFont(context.FontService());
    Drawable* hover = ResolveStyleDrawable(StyleProperty::MenuItemHoverDrawable);

    // Every row is drawn, scrolled out or not, and the clip cuts off what lies outside the view.
    context.PushClip({0.0f, 0.0f, w, h});
    float y = kListInset - m_scroll;
    for (int32_t i = 0; i < ItemCount(); ++i)
    {
        const MenuItem& item = *m_items[uint64_t(i)];
        if (item.separator)
        {
            vg.DrawLine({8.0f, y + 4.0f}, {w - 8.0f, y + 4.0f}, separator, 1.0f);
            // Separators advance by their own height; adding the item height here would shift the
            // later rows away from where GetItemIndexAt looks for them.
            y += m_separatorHeight;
            continue;
        }
        if (i == m_hovered)
        {
            const core::Rectangle row{4.0f, y, w - 8.0f, m_itemHeight};
            if (hover)
                hover->Draw(context, row, state);
            else
                vg.FillRect(row, highlight);
        }
        if (font && !item.text.IsEmpty())
            vg.DrawText(item.text, font, {12.0f, y, w - 24.0f, m_itemHeight}, fonts::TextAlignment::Left,
                        fonts::VerticalAlignment::Middle, item.enabled ? text : disabledText);
        if (item.submenu)
        {
            const float cy = y + m_itemHeight * 0.5f;
            if (Drawable* arrow = ResolvePartDrawable(u8"submenu-arrow", StyleProperty::Background, state))
                arrow->Draw(context, {w - 16.0f, cy - 3.0f, 6.0f, 6.0f}, state);
            else
                FillTriangle(vg, {w - 16.0f, cy - 3.0f}, {w - 12.4f, cy}, {w - 16.0f, cy + 3.0f}, text);
        }
        y += m_itemHeight;
    }
    context.PopClip();

    if (m_contentHeight > h)
    {
        // The marks for more content are drawn after the rows, so they lie on top of them. At
        // scroll 0 only the lower one shows, at the maximum only the upper one, and in between
        // both.
        const float cx = w * 0.5f;
        if (m_scroll > 0.0f)
            FillTriangle(vg, {cx - 5.0f, 7.0f}, {cx, 2.0f}, {cx + 5.0f, 7.0f}, text);
        if (m_scroll < MaxScrollY())
            FillTriangle(vg, {cx - 5.0f, h - 7.0f}, {cx, h - 2.0f}, {cx + 5.0f, h - 7.0f}, text);
    }
}

} // namespace foundation::ui
