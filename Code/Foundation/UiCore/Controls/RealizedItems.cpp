/*
 * Keeps a map from item position to live view for a collection control, and moves views between
 * that map and a recycler. Realize takes a view from the recycler, parents and attaches it and
 * stores it with its view type; Recycle undoes those steps and hands the view back under the
 * stored type. RecycleOutside, RecycleAll and ChangeAdapter all work through Recycle. Changes to
 * the map mark the cached order stale, and VisualAt rebuilds it on demand.
 */
#include "Foundation/UiCore/Controls/RealizedItems.h"

#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/SelectionModel.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace foundation::ui {

int32_t TruncatedPosition(double value) noexcept
{
    if (std::isnan(value))
        return -1;
    // The clamp comes before the cast because converting a double outside the 32-bit range is
    // undefined. Truncation goes toward zero, so 7.9 gives 7 and -0.5 gives 0, not -1.
    return int32_t(std::clamp(std::trunc(value), double(INT32_MIN), double(INT32_MAX)));
}

core::RefPtr<ScrollBar> MakeOwnedVerticalBar(ViewGroup& owner, float& offset)
{
    core::RefPtr<ScrollBar> bar = core::MakeRef<ScrollBar>(owner.MemoryAllocator(), false);
    bar->SetVisibility(Visibility::Gone);
    owner.AdoptVisual(bar.Get());
    // Both captures are references, so the owner and its offset must still exist whenever the bar
    // publishes.
    bar->ValueChanged.Add([&owner, &offset](ScrollBar*, float value) {
        offset = value;
        owner.Invalidate();
    });
    return bar;
}

void ReleaseOwnedPart(ViewGroup& owner, View* part) noexcept
{
    if (!part)
        return;
    if (UIContext* context = part->Context())
        context->DetachView(part);
    owner.ReleaseVisual(part);
}

RealizedItems::~RealizedItems()
{
    // The views may be held elsewhere: none may stay in a context's table or point back.
    for (auto& entry : m_active)
        ReleaseOwnedPart(m_owner, entry.value.view.Get());
}

View* RealizedItems::Find(int32_t position) const noexcept
{
    const Item* item = m_active.Find(position);
    return item ? item->view.Get() : nullptr;
}

View* RealizedItems::VisualAt(uint64_t index) const
{
    if (m_orderDirty)
    {
        // These are raw pointers that hold no reference, so the list must not be read after the
        // map changes without this rebuild.
        m_order.Clear();
        for (const auto& entry : m_active)
            m_order.PushBack(entry.value.view.Get());
        m_orderDirty = false;
    }
    return index < m_order.Size() ? m_order[index] : nullptr;
}

View* RealizedItems::Realize(IListAdapter& adapter, ViewRecycler& recycler, int32_t position)
{
    if (Item* item = m_active.Find(position))
        return item->view.Get();
    const int32_t type = adapter.GetItemViewType(position);
    core::RefPtr<View> view = recycler.GetOrCreate(adapter, position);
    // Nothing is stored for a refused position, so the next call asks the recycler again.
    if (!view)
        return nullptr;
    m_owner.AdoptVisual(view.Get());
    if (UIContext* context = m_owner.Context())
        context->AttachView(view.Get());
    m_orderDirty = true;
    return m_active.InsertOrAssign(position, Item{std::move(view), type}).view.Get();
}

void RealizedItems::Recycle(ViewRecycler& recycler, int32_t position)
{
    Item* found = m_active.Find(position);
    if (!found)
        return;
    // The item is moved out first because Remove destroys its slot; the local reference keeps the
    // view alive until the recycler receives it.
    Item item = std::move(*found);
    m_active.Remove(position);
    m_orderDirty = true;
    ReleaseOwnedPart(m_owner, item.view.Get());
    recycler.Recycle(std::move(item.view), item.viewType);
}

void RealizedItems::RecycleOutside(ViewRecycler& recycler, int32_t first, int32_t last)
{
    // Positions are collected first, as Recycle removes entries from the map this loop is walking.
    core::Array<int32_t> leaving;
    for (const auto& entry : m_active)
        if (entry.key < first || entry.key > last)
            leaving.PushBack(entry.key);
    for (const int32_t position : leaving)
        Recycle(recycler, position);
}

void RealizedItems::RecycleAll(ViewRecycler& recycler)
{
    core::Array<int32_t> positions;
    positions.Reserve(m_active.Size());
    for (const auto& entry : m_active)
        positions.PushBack(entry.key);
    for (const int32_t position : positions)
        Recycle(recycler, position);
}

void RealizedItems::ChangeAdapter(ViewRecycler& recycler, IListAdapter*& current, IListAdapter* next,
                                  IListAdapterObserver* observer)
{
    // This runs before Clear so that the old adapter's views are in the pools when those are
    // dropped. With the same adapter the pools stay, and the views can be reused.
    RecycleAll(recycler);
    if (current != next)
        recycler.Clear();
    if (current)
        current->SetObserver(nullptr);
    current = next;
    if (current)
        current->SetObserver(observer);
}

// The 64-bit bounds let a range end beyond the largest int32_t position without wrapping.
void RealizedItems::Rebind(IListAdapter& adapter, int64_t start, int64_t end)
{
    // The realized views, not the range, which may be huge.
    for (auto& entry : m_active)
        if (entry.key >= start && entry.key < end)
            adapter.BindView(entry.value.view.Get(), entry.key);
}

void RealizedItems::PaintSelection(UIDrawContext& context, const SelectionModel& selection) const
{
    if (selection.SelectedCount() == 0 || m_active.IsEmpty())
        return;
    const core::Color colour = m_owner.ResolveStyleColor(StyleProperty::SelectionColor, kSelectionFallback);
    const float radius = m_owner.ResolveStyleFloat(StyleProperty::CornerRadius, 0.0f);
    for (const auto& entry : m_active)
    {
        if (!selection.IsSelected(entry.key))
            continue;
        const core::Rectangle& r = entry.value.view->Bounds();
        if (radius > 0.0f)
            context.VG().FillRoundedRect(r, radius, colour);
        else
            context.VG().FillRect(r, colour);
    }
}

} // namespace foundation::ui
