// What the virtualised collection views (list, grid) share about the item views they show: the
// map from position to realized view, each remembered with the view type it was made for (the
// pool it returns to, whatever type its position has after a data change), realizing from the
// recycler, recycling (detached from the context, parent cleared), binding again in place, the
// selection painted behind selected views, and letting every view go when the owner dies. The
// owner is the views' parent without holding them in its child list. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/UiCore/Controls/ListAdapter.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class SelectionModel;
class UIDrawContext;

class RealizedItems
{
public:
    // What a view's "selection-color" falls back to: RGBA (60, 120, 200, 80) / 255.
    static constexpr core::Color kSelectionFallback{60.0f / 255.0f, 120.0f / 255.0f, 200.0f / 255.0f, 80.0f / 255.0f};

    explicit RealizedItems(ViewGroup& owner) noexcept : m_owner(owner) {}
    // Detaches and lets go of every realized view.
    ~RealizedItems();
    RealizedItems(const RealizedItems&) = delete;
    RealizedItems& operator=(const RealizedItems&) = delete;

    uint64_t Size() const noexcept { return m_active.Size(); }
    View* Find(int32_t position) const noexcept;
    // The realized views in the map's order; null past the end.
    View* VisualAt(uint64_t index) const;

    // The position's view, realized from the recycler (parented, attached) when it has none; null
    // when the adapter made none.
    View* Realize(IListAdapter& adapter, ViewRecycler& recycler, int32_t position);
    void Recycle(ViewRecycler& recycler, int32_t position);
    // Every view outside first .. last.
    void RecycleOutside(ViewRecycler& recycler, int32_t first, int32_t last);
    void RecycleAll(ViewRecycler& recycler);
    // Every view back to the pools of the adapter that made it; those pools are dropped when the
    // adapter changes (its views are nothing another can bind); `current` leaves its observer and
    // becomes `next`, observed by `observer`.
    void ChangeAdapter(ViewRecycler& recycler, IListAdapter*& current, IListAdapter* next, IListAdapterObserver* observer);
    // BindView again for the realized positions in start .. end - 1.
    void Rebind(IListAdapter& adapter, int64_t start, int64_t end);
    // Fills the frame of every selected view in the owner's "selection-color", rounded by its
    // "corner-radius".
    void PaintSelection(UIDrawContext& context, const SelectionModel& selection) const;

private:
    struct Item
    {
        core::RefPtr<View> view;
        int32_t viewType = 0;
    };
    void Release(View* view) noexcept;

    ViewGroup& m_owner;
    core::HashMap<int32_t, Item> m_active;
    // The views in the map's order, for VisualAt; rebuilt after the map changed.
    mutable core::Array<View*> m_order;
    mutable bool m_orderDirty = false;
};

// The integer part of a quotient as an item position, saturated to 32 bits; NaN gives -1.
int32_t TruncatedPosition(double value) noexcept;

class ScrollBar;

// The vertical bar a collection view lays out itself: made from the owner's allocator, collapsed,
// parented to the owner; a value the user gives it is stored in `offset` and invalidates the
// owner (no clamping beyond the bar's own). `offset` lives in the owner.
core::RefPtr<ScrollBar> MakeOwnedVerticalBar(ViewGroup& owner, float& offset);

// Detaches a part a control lays out itself (a scroll bar) from its context and from the owner.
void ReleaseOwnedPart(ViewGroup& owner, View* part) noexcept;

} // namespace foundation::ui
