// The data-source side of the virtualised collection views. `IListAdapter` is what application code
// implements: how many items there are, which kind of view each needs, how to make and fill one,
// and optionally an item's own height. `IListAdapterObserver` is how an adapter tells its one view
// that the data changed; `ListAdapterBase` keeps that observer and offers the two notifications.
// `ViewRecycler` pools the item views that left the screen by view type (last in, first out), so
// scrolling binds existing views instead of making new ones.
//
// Nothing here owns across the boundary: a view holds its adapter by a plain pointer and the
// adapter holds the view's observer the same way. A view detaches itself (SetObserver(nullptr))
// when it is destroyed or given another adapter, so an adapter never notifies a dead view; the
// adapter itself must outlive its use by the view. Pools have no size limit: a view that once
// showed many rows keeps that many. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class IListAdapterObserver
{
public:
    virtual ~IListAdapterObserver() = default;
    // Items were added, removed, moved or the count changed.
    virtual void OnDataSetChanged() = 0;
    // Only the contents of items start .. start + count - 1 changed (not their number, types or,
    // for fixed-height lists, heights).
    virtual void OnItemRangeChanged(int32_t start, int32_t count) = 0;
};

class IListAdapter
{
public:
    virtual ~IListAdapter() = default;
    // Positions 0 .. count - 1. Asked on every measure, layout, wheel and key event: cheap, and
    // stable between notifications.
    virtual int32_t ItemCount() const = 0;
    // Views are only reused for positions of the same type.
    virtual int32_t GetItemViewType(int32_t) const { return 0; }
    // A new, unbound view of that type; always followed by BindView.
    virtual core::RefPtr<View> CreateView(int32_t viewType) = 0;
    // Fills a new or reused view with a position's data; overwrites everything item-dependent.
    virtual void BindView(View* view, int32_t position) = 0;
    // Not consulted by the views.
    virtual int32_t ViewTypeCount() const { return 1; }
    // A positive height in pixels for an item of its own height; 0 or less (or not finite) means
    // the view's default item height.
    virtual float GetItemHeight(int32_t) const { return -1.0f; }
    // The one observer to notify, kept without ownership; null detaches.
    virtual void SetObserver(IListAdapterObserver* observer) = 0;
};

class ListAdapterBase : public IListAdapter
{
public:
    void SetObserver(IListAdapterObserver* observer) override { m_observer = observer; }
    IListAdapterObserver* Observer() const noexcept { return m_observer; }
    // Nothing without an observer.
    void NotifyDataSetChanged();
    void NotifyRangeChanged(int32_t start, int32_t count);

private:
    IListAdapterObserver* m_observer = nullptr;
};

class ViewRecycler
{
public:
    ViewRecycler() = default;
    ViewRecycler(const ViewRecycler&) = delete;
    ViewRecycler& operator=(const ViewRecycler&) = delete;

    // The most recently recycled view of that type, counting a reuse; null (nothing counted) when
    // the pool is missing or empty.
    core::RefPtr<View> Acquire(int32_t viewType);
    // The caller has detached the view from its context and cleared its parent.
    void Recycle(core::RefPtr<View> view, int32_t viewType);
    // A pooled view of the position's type, else a new one from the adapter; bound to the position.
    core::RefPtr<View> GetOrCreate(IListAdapter& adapter, int32_t position);
    // Releases every pooled view; the pools stay (empty) and the counters keep their values.
    void Clear();

    int32_t CreatedCount() const noexcept { return m_created; }
    int32_t RecycledCount() const noexcept { return m_recycled; }
    int32_t ReusedCount() const noexcept { return m_reused; }
    // Views waiting in every pool.
    uint64_t PooledCount() const noexcept;

private:
    core::HashMap<int32_t, core::Array<core::RefPtr<View>>> m_pools;
    int32_t m_created = 0;
    int32_t m_recycled = 0;
    int32_t m_reused = 0;
};

} // namespace foundation::ui
