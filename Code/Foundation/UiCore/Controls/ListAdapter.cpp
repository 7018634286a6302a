/*
 * Passes an adapter's change notifications on to its observer, if one is set, and keeps idle item
 * views in one stack per view type. GetOrCreate tries the stack of the position's type before
 * asking the adapter for a new view, then binds either kind, which is how a reused view gets its
 * new item's data.
 */
#include "Foundation/UiCore/Controls/ListAdapter.h"

#include <utility>

namespace foundation::ui {

void ListAdapterBase::NotifyDataSetChanged()
{
    if (m_observer)
        m_observer->OnDataSetChanged();
}

void ListAdapterBase::NotifyRangeChanged(int32_t start, int32_t count)
{
    if (m_observer)
        m_observer->OnItemRangeChanged(start, count);
}

core::RefPtr<View> ViewRecycler::Acquire(int32_t viewType)
{
    core::Array<core::RefPtr<View>>* pool = m_pools.Find(viewType);
    if (!pool || pool->IsEmpty())
        return {};
    // The reference is moved to the caller before the slot goes, so the view stays alive through
    // PopBack.
    core::RefPtr<View> view = std::move(pool->Back());
    pool->PopBack();
    ++m_reused;
    return view;
}

void ViewRecycler::Recycle(core::RefPtr<View> view, int32_t viewType)
{
    if (!view)
        return;
    core::Array<core::RefPtr<View>>* pool = m_pools.Find(viewType);
    if (!pool)
        pool = &m_pools.InsertOrAssign(viewType, core::Array<core::RefPtr<View>>());
    pool->PushBack(std::move(view));
    ++m_recycled;
}

core::RefPtr<View> ViewRecycler::GetOrCreate(IListAdapter& adapter, int32_t position)
{
    const int32_t type = adapter.GetItemViewType(position);
    core::RefPtr<View> view = Acquire(type);
    if (!view)
    {
        view = adapter.CreateView(type);
        ++m_created;
    }
    // CreateView may give null; nothing is bound then and the caller must check.
    if (view)
        adapter.BindView(view.Get(), position);
    return view;
}

void ViewRecycler::Clear()
{
    for (auto& entry : m_pools)
        entry.value.Clear();
}

uint64_t ViewRecycler::PooledCount() const noexcept
{
    uint64_t count = 0;
    for (const auto& entry : m_pools)
        count += entry.value.Size();
    return count;
}

} // namespace foundation::ui
