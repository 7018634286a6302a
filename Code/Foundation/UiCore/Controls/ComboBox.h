// `ComboBox`: a closed box showing the selected text item and an arrow, and a `ComboBoxDropdown`
// list of 28-high rows that opens as a popup below the box (above it when below does not fit). The
// box is the list's popup owner and hears from the popup layer when the list closes.
//
// The box keeps a reference to the list it has open: closing from the box (Escape, a press on the
// open box, CloseDropdown) takes the list off the screen too, so a second opening never stacks a
// second list, and a box destroyed while its list is open closes it and cuts the list's link back
// to it. Removing items keeps the selection on the same item; when the selected item itself goes
// the new index is announced on `SelectionChanged`.
//
// Styles select "ComboBox" and its part "arrow"; the list carries the class "contextmenu" and so
// looks like the context menus. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class ComboBox;

class ComboBoxDropdown : public View
{
public:
    static constexpr float kInset = 4.0f;

    // Focusable, with the class "contextmenu"; `owner` is not counted.
    explicit ComboBoxDropdown(ComboBox* owner);
    ~ComboBoxDropdown() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ComboBoxDropdown" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // A primary press on a row picks it and closes the list; elsewhere it is left.
    void OnMouseDown(MouseEventArgs& e) override;
    void OnMouseMove(MouseEventArgs& e) override;
    // Escape closes; Enter picks the hovered row; Up and Down move the hover.
    void OnKeyDown(KeyEventArgs& e) override;
    // The rows and the insets; at least 100 wide and as wide as the box.
    void OnMeasure(const BoxConstraints& constraints) override;

    // The row at a local y, -1 above the first, below the last and without an owner.
    int GetIndexAt(float y) const noexcept;
    int HoveredIndex() const noexcept { return m_hovered; }
    float RowHeight() const noexcept { return m_rowHeight; }
    ComboBox* Owner() const noexcept { return m_owner; }
    // The box going away: the list then shows nothing and picks nothing.
    void ClearOwner() noexcept { m_owner = nullptr; }
    // Closes the list on the context's mutation queue, after the event being handled.
    void QueueSelfClose();

private:
    int RowCount() const noexcept;
    void Pick(int index);
    void SetHovered(int index);

    ComboBox* m_owner;
    int m_hovered = -1;
    float m_rowHeight = 28.0f;
};

class ComboBox : public View, public IPopupOwner
{
public:
    // Focusable, a tab stop, a hand cursor.
    ComboBox();
    // Closes a list still open and cuts its link back.
    ~ComboBox() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ComboBox" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // A primary press opens the closed box and closes the open one.
    void OnMouseDown(MouseEventArgs& e) override;
    void OnKeyDown(KeyEventArgs& e) override;
    void OnActivate() override;
    // The widest item + 16 (16 without a font) + ArrowWidth; the line height + 12.
    void OnMeasure(const BoxConstraints& constraints) override;
    // The list it has open closed: forgets it.
    void OnPopupClosed(View* popup) override;
    View* OwnerView() override { return this; }

    int AddItem(core::StringView text);
    // Out of range does nothing.
    void RemoveItem(int index);
    void ClearItems();
    int ItemCount() const noexcept { return int(m_items.Size()); }
    // `index` must be valid.
    core::StringView ItemAt(int index) const noexcept { return m_items[uint64_t(index)].GetView(); }
    int SelectedIndex() const noexcept { return m_selected; }
    // Empty without a selection.
    core::StringView SelectedText() const noexcept;
    // -1 below -1, else at most the last index.
    void SetSelectedIndex(int index);
    bool IsOpen() const noexcept { return m_open; }
    // Nothing when open, without items or without a root to open in.
    void OpenDropdown();
    void CloseDropdown();
    // The list on the screen (or closing), null for none.
    ComboBoxDropdown* Dropdown() const noexcept { return m_dropdown.Get(); }

    Event<void(ComboBox*, int)> SelectionChanged;
    float ArrowWidth = 24.0f;

private:
    void StoreSelection(int index);
    // After removing an item or all: the same item stays selected, or the new index is announced.
    void AfterRemoval(int removed);

    core::Array<core::String> m_items;
    int m_revision = 0;
    int m_cachedRevision = -1;
    float m_cachedSize = -1.0f;
    core::String m_cachedFamily;
    float m_widest = 0.0f;
    int m_selected = -1;
    bool m_open = false;
    core::RefPtr<ComboBoxDropdown> m_dropdown;
};

} // namespace foundation::ui
