// `GridView`: the items of an `IListAdapter` as equal cells, left to right and top to bottom, with
// as many columns as fit the padded width (at least one), scrolling vertically. Like the list view
// it realizes only the cells of the visible rows (plus one row), recycles the others through its
// `ViewRecycler`, keeps a `Selection` (single by default) painted behind the selected cells in
// "selection-color", and scrolls by wheel, bar, keys and momentum. Unlike the list: fixed cell
// sizes, arrows in four directions (always selecting, Shift does not extend), no drag scrolling,
// no long press, no focus taken on a click, and the pointer taken from the event.
//
// The adapter is not owned and must outlive its use; the grid observes it and detaches when
// destroyed or given another adapter. Cell views pooled for one adapter are never handed to
// another. UI thread only.
#pragma once

#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/ListAdapter.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/Controls/RealizedItems.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/SelectionModel.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class GridView : public ViewGroup, public IListAdapterObserver
{
public:
    GridView();
    ~GridView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "GridView" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // Primary: Ctrl toggles, Shift extends, else selects the hit cell, then ItemClicked; handled
    // even off the cells. Secondary: selects an unselected cell, then ItemContextRequested, or
    // BackgroundContextRequested off the cells.
    void OnMouseDown(MouseEventArgs& e) override;
    // Two rows a unit, while the content overflows.
    void OnMouseWheel(MouseWheelEventArgs& e) override;
    // ItemKeyDown first; then Home, End, Page Up/Down and the four arrows select. Left
    // unhandled without items.
    void OnKeyDown(KeyEventArgs& e) override;
    // The bounded maximum on each axis, else 300.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
    uint64_t VisualChildCount() const override { return m_items.Size() + 1; }
    View* GetVisualChild(uint64_t index) const override;

    void OnDataSetChanged() override;
    void OnItemRangeChanged(int32_t start, int32_t count) override;

    // Leaves the previous adapter, observes the new one, prunes the selection to its count and
    // recycles every cell.
    void SetAdapter(IListAdapter* adapter);
    IListAdapter* GetAdapter() const noexcept { return m_adapter; }
    ViewRecycler& Recycler() noexcept { return m_recycler; }
    ScrollBar* Bar() const noexcept { return m_bar.Get(); }
    // At least 0; 0 without an adapter.
    int32_t ItemCount() const;

    float ScrollY() const noexcept { return m_scrollY; }
    float MaxScrollY() const;
    void ScrollBy(float dy);
    // The least scroll that shows the whole row of the position.
    void ScrollToPosition(int32_t position);
    // The cell at a local point, or -1 (off the columns, or past the items).
    int32_t GetItemAtPoint(float x, float y) const;
    View* GetActiveView(int32_t position) const { return m_items.Find(position); }
    uint64_t ActiveCount() const noexcept { return m_items.Size(); }
    // Of the last layout.
    int32_t Columns() const noexcept { return m_columns; }
    int32_t Rows() const noexcept { return m_rows; }
    float TotalHeight() const noexcept { return m_totalHeight; }
    MomentumHelper& Momentum() noexcept { return m_momentum; }

    SelectionModel Selection{SelectionMode::Single};
    // Pixels; a value that is not finite is refused, a cell below 1 is raised to 1, a spacing
    // below 0 to 0.
    Property<float> CellWidth{60.0f};
    Property<float> CellHeight{60.0f};
    Property<float> Spacing{4.0f};
    Event<void(int32_t position, int32_t clickCount, float x, float y)> ItemClicked;
    Event<void(int32_t position, float x, float y)> ItemContextRequested;
    Event<void(float x, float y)> BackgroundContextRequested;
    Event<void(int32_t position, KeyEventArgs& e)> ItemKeyDown;

private:
    Thickness Pad() const;
    float RowPitch() const noexcept { return CellHeight.Value() + Spacing.Value(); }
    float ColumnPitch() const noexcept { return CellWidth.Value() + Spacing.Value(); }
    float ViewportHeight() const;
    float ClampScroll(float y) const;
    static bool CoerceCell(IPropertyOwner& owner, float& value);
    static bool CoerceSpacing(IPropertyOwner& owner, float& value);

    IListAdapter* m_adapter = nullptr;
    ViewRecycler m_recycler;
    float m_scrollY = 0.0f;
    MomentumHelper m_momentum;
    RealizedItems m_items{*this};
    core::RefPtr<ScrollBar> m_bar;
    bool m_barShown = false;
    int32_t m_columns = 1;
    int32_t m_rows = 0;
    float m_totalHeight = 0.0f;
};

} // namespace foundation::ui
