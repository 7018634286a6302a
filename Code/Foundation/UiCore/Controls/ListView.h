// `ListView`: the items of an `IListAdapter` as a vertical list of rows. Only the rows that meet
// the viewport have views; rows that scroll away go to the list's `ViewRecycler` and come back
// bound to other positions, so a list of a million items holds a screenful of views. Rows share
// `ItemHeight` unless the adapter gives some their own heights, when the list keeps prefix sums of
// every height (rebuilt on each structural change). The list scrolls by wheel, by dragging its
// content, by its own vertical `ScrollBar` and by keys, coasts with momentum, keeps a selection
// (`Selection`, single by default) painted behind the selected rows in "selection-color", and
// reports clicks, context requests, long presses (0.5 s, only while the content fits, since a
// primary press in an overflowing list drags it) and key presses on rows.
//
// The adapter is not owned and must outlive its use; the list registers itself as the adapter's
// observer and detaches when destroyed or given another adapter. Row views pooled for one adapter
// are never handed to another. Event coordinates are the list's local ones. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/ListAdapter.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/Controls/RealizedItems.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/SelectionModel.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class ListView : public ViewGroup, public IListAdapterObserver
{
public:
    ListView();
    ~ListView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ListView" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // Advances the momentum and a held press, paints the selection, then the rows and the bar.
    void OnDraw(UIDrawContext& context) override;
    // Focuses the list. Primary: drag scrolling while the content overflows, then (with Ctrl)
    // Toggle, (with Shift) ExtendTo, else Select of the row, and ItemClicked. Secondary: selects
    // an unselected row and asks for its context, or for the background's below the rows.
    void OnMouseDown(MouseEventArgs& e) override;
    void OnMouseUp(MouseEventArgs& e) override;
    void OnMouseMove(MouseEventArgs& e) override;
    // Two default rows a unit, while the content overflows.
    void OnMouseWheel(MouseWheelEventArgs& e) override;
    // ItemKeyDown first; then Home, End, Page Up/Down, Up and Down move the selection (Shift
    // extends it). Left unhandled without items.
    void OnKeyDown(KeyEventArgs& e) override;
    // The bounded maximum width, else 300; the content's height.
    void OnMeasure(const BoxConstraints& constraints) override;
    // Realizes the rows from the one at the top edge to the last whose top is inside the viewport.
    void OnLayout(float x, float y, float width, float height) override;
    // The realized rows, then the scroll bar.
    uint64_t VisualChildCount() const override { return m_items.Size() + 1; }
    View* GetVisualChild(uint64_t index) const override;

    void OnDataSetChanged() override;
    void OnItemRangeChanged(int32_t start, int32_t count) override;

    // Leaves the previous adapter (SetObserver(nullptr)), observes the new one, rebuilds the
    // offsets, recycles every row and prunes the selection to the new count.
    void SetAdapter(IListAdapter* adapter);
    IListAdapter* GetAdapter() const noexcept { return m_adapter; }
    ViewRecycler& Recycler() noexcept { return m_recycler; }
    ScrollBar* Bar() const noexcept { return m_bar.Get(); }
    // At least 0; 0 without an adapter.
    int32_t ItemCount() const;

    float ScrollY() const noexcept { return m_scrollY; }
    float MaxScrollY() const;
    // Clamped into 0 .. MaxScrollY().
    void ScrollBy(float dy);
    // The least scroll that shows the whole row; nothing for a position outside the items.
    void ScrollToPosition(int32_t position);

    // The position at a local y (may lie outside 0 .. count - 1).
    int32_t GetItemAtY(float y) const;
    // The position whose row holds a content y: with own heights the last row below the end,
    // else y / ItemHeight.
    int32_t FindFirstVisible(float contentY) const;
    float GetItemOffset(int32_t position) const;
    float GetItemHeightAt(int32_t position) const;
    // The realized row of a position, or null.
    View* GetActiveView(int32_t position) const { return m_items.Find(position); }
    uint64_t ActiveCount() const noexcept { return m_items.Size(); }
    int32_t FirstActive() const noexcept { return m_firstActive; }
    int32_t LastActive() const noexcept { return m_lastActive; }
    // Whether some item has its own height.
    bool HasVariableHeights() const noexcept { return m_variableHeights; }
    core::Float2 MouseScreenPos() const;
    // OnDataSetChanged, for data changed without an adapter notification.
    void NotifyDataChanged() { OnDataSetChanged(); }
    MomentumHelper& Momentum() noexcept { return m_momentum; }
    bool IsDragScrolling() const noexcept { return m_dragScrolling; }

    SelectionModel Selection{SelectionMode::Single};
    // Pixels; a value that is not finite is refused, one below 1 is raised to 1.
    Property<float> ItemHeight{30.0f};
    Event<void(int32_t position, int32_t clickCount, float x, float y)> ItemClicked;
    Event<void(int32_t position, float x, float y)> ItemContextRequested;
    Event<void(int32_t position)> ItemLongPressed;
    Event<void(float x, float y)> BackgroundContextRequested;
    // A handler that marks the event handled stops the list's own navigation.
    Event<void(int32_t position, KeyEventArgs& e)> ItemKeyDown;

private:
    Thickness Pad() const;
    float ContentHeight() const;
    float ViewportHeight() const;
    void RebuildOffsets();
    void RecycleAll();
    float ClampScroll(float y) const;
    core::Float2 PointerLocal(const MouseEventArgs& e) const;
    static bool CoerceItemHeight(IPropertyOwner& owner, float& value);

    float m_longPressDelay = 0.5f;
    IListAdapter* m_adapter = nullptr;
    ViewRecycler m_recycler;
    float m_scrollY = 0.0f;
    MomentumHelper m_momentum;
    RealizedItems m_items{*this};
    int32_t m_firstActive = -1;
    int32_t m_lastActive = -1;
    // The top of each item and the total at the end; empty while every item has the default
    // height.
    core::Array<float> m_offsets;
    bool m_variableHeights = false;
    float m_totalHeight = 0.0f;
    core::RefPtr<ScrollBar> m_bar;
    bool m_barShown = false;
    bool m_dragScrolling = false;
    float m_lastDragY = 0.0f;
    int32_t m_pressedPosition = -1;
    float m_pressTime = 0.0f;
    bool m_longPressFired = false;
};

} // namespace foundation::ui
