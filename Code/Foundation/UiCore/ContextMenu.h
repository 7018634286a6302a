// Context menus: ContextMenu is a self-drawing popup list of MenuItems (text items, separators and
// items that open a submenu) shown in the root's popup layer at a point, navigated with the
// pointer, the wheel and the keyboard, scrolled when taller than the room it gets, and closed —
// with its whole chain of submenus — when an item is chosen. A submenu is a ContextMenu too, shown
// next to its item with the parent menu as its popup owner.
//
// Geometry is in the menu's logical units: the list starts 4 below the top, items are 28 high,
// separators 8, and the menu is at least 150 wide (text width + 40 when wider). Colours, drawables
// and the font come from the style system with fixed fallbacks; the text is drawn through the
// context's font service.
//
// Ownership: a menu owns its items (and through them its submenus); the parent and open-submenu
// links are not owning. Closing a top-level menu is queued on the context's MutationQueue so that
// an item's action and the event dispatch finish first; submenus close at once. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::fonts {
class CachedFont;
class IFontService;
} // namespace foundation::fonts

namespace foundation::ui {

class ContextMenu;

class MenuItem
{
public:
    MenuItem(core::StringView text, core::Function<void()> action, bool enabled);
    // Empty text, enabled, a separator.
    static core::UniquePtr<MenuItem> CreateSeparator(core::IAllocator& allocator);

    core::String text;
    // May be empty.
    core::Function<void()> action;
    bool enabled = true;
    bool separator = false;
    // Null for plain items.
    core::RefPtr<ContextMenu> submenu;
};

class ContextMenu : public View, public IPopupOwner
{
public:
    static constexpr float kListInset = 4.0f;

    ContextMenu();
    // Closes the open submenu; the items go with the menu.
    ~ContextMenu() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ContextMenu" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;
    void OnDraw(UIDrawContext& context) override;
    void OnMouseDown(MouseEventArgs& e) override;
    void OnMouseMove(MouseEventArgs& e) override;
    void OnMouseWheel(MouseWheelEventArgs& e) override;
    void OnKeyDown(KeyEventArgs& e) override;
    void OnMeasure(const BoxConstraints& constraints) override;
    // Clears the open-submenu link when that submenu closed.
    void OnPopupClosed(View* popup) override;
    View* OwnerView() override { return this; }

    // Called with the menu each time it is about to open, so its owner can rebuild the items.
    void SetOpeningCallback(core::Function<void(ContextMenu&)> callback)
    {
        m_opening = static_cast<core::Function<void(ContextMenu&)>&&>(callback);
    }

    void AddItem(core::StringView text, core::Function<void()> action, bool enabled = true);
    void AddSeparator();
    // An enabled item with a new empty submenu whose parent is this menu; fill it through the
    // returned item's submenu.
    MenuItem* AddSubmenu(core::StringView text);
    // Closes the open submenu, destroys the items, no highlight, no scroll.
    void ClearItems();

    int32_t ItemCount() const noexcept { return int32_t(m_items.Size()); }
    // Null out of range.
    MenuItem* ItemAt(int32_t index) const noexcept;
    // -1 for none.
    int32_t HoveredIndex() const noexcept { return m_hovered; }
    // Top of an item without scroll.
    float GetItemY(int32_t index) const noexcept;
    float MaxScrollY() const noexcept;
    float ScrollOffset() const noexcept { return m_scroll; }
    float ContentHeight() const noexcept { return m_contentHeight; }
    ContextMenu* OpenSubmenu() const noexcept { return m_openSubmenu; }
    ContextMenu* ParentMenu() const noexcept { return m_parentMenu; }
    // The item under a local y; -1 for none and for a separator.
    int32_t GetItemIndexAt(float y) const noexcept;

    // No highlight, no scroll, then the opening callback.
    void PrepareToOpen();
    // Opens the menu at a point of the context's active input root (left of or above the point when
    // it would not fit) and gives it the keyboard focus.
    void Show(UIContext* context, float x, float y, IPopupOwner* owner);
    // This menu's open submenus at once, itself queued.
    void Close();
    // The whole chain from the top-level menu down.
    void CloseEntireChain();
    // The open submenu (after its own, recursively), at once.
    void CloseOpenSubmenu();
    // Shows an item's submenu to the right of this menu (left when it does not fit).
    void OpenSubmenuAt(int32_t index);
    // Keyboard highlight, skipping separators and wrapping.
    void MoveFocusNext();
    void MoveFocusPrev();
    void EnsureItemVisible(int32_t index);

private:
    float ItemHeight(const MenuItem& item) const noexcept { return item.separator ? m_separatorHeight : m_itemHeight; }
    bool IsActivatable(int32_t index) const noexcept;
    // Runs an item's action; the action may clear or rebuild the items meanwhile.
    void RunAction(int32_t index);
    // The measured size for the constraints, with text measured through `fonts` when given; stores
    // the content height.
    core::Float2 DesiredSize(fonts::IFontService* fonts, const BoxConstraints& constraints);
    fonts::CachedFont* MenuFont(fonts::IFontService* fonts) const;
    // Queues the closing of this menu's popup.
    void QueueClose();
    void SetHovered(int32_t index);

    core::Function<void(ContextMenu&)> m_opening;
    core::Array<core::UniquePtr<MenuItem>> m_items;
    int32_t m_hovered = -1;
    ContextMenu* m_openSubmenu = nullptr;
    ContextMenu* m_parentMenu = nullptr;
    float m_itemHeight = 28.0f;
    float m_separatorHeight = 8.0f;
    float m_minWidth = 150.0f;
    float m_contentHeight = 0.0f;
    float m_scroll = 0.0f;
    // Bumped whenever the items are cleared, so a running action knows its item went.
    uint32_t m_itemsEpoch = 0;
};

} // namespace foundation::ui
