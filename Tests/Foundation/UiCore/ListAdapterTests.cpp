// List adapters and view recycling: the interface defaults, the base's notifications, and the
// recycler's pools (last in, first out per view type), GetOrCreate and counters.
#include "ListSupport.h"

#include "Foundation/UiCore/Controls/ListAdapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace foundation::ui {
namespace list_adapter_test {

using uitest::New;

// Only what an adapter must write.
class MinimalAdapter : public IListAdapter
{
public:
    // Three items cover positions 0 to 2, the ones the defaults are asked for below.
    int32_t ItemCount() const override { return 3; }
    core::RefPtr<View> CreateView(int32_t) override { return New<View>(); }
    void BindView(View*, int32_t) override {}
    void SetObserver(IListAdapterObserver*) override {}
};

// Both callbacks write to one log, so a test can check order as well as content. {-1, -1} marks a
// whole-data change.
struct RecordingObserver : IListAdapterObserver
{
    void OnDataSetChanged() override { calls.push_back({-1, -1}); }
    void OnItemRangeChanged(int32_t start, int32_t count) override { calls.push_back({start, count}); }
    std::vector<std::pair<int32_t, int32_t>> calls;
};

TEST(UiListAdapter, InterfaceDefaults)
{
    MinimalAdapter adapter;
    EXPECT_EQ(adapter.GetItemViewType(0), 0);
    EXPECT_EQ(adapter.GetItemViewType(2), 0);
    EXPECT_EQ(adapter.ViewTypeCount(), 1);
    // A negative height means the row has none of its own; TestAdapter answers the same for
    // positions missing from its map.
    EXPECT_EQ(adapter.GetItemHeight(1), -1.0f);
}

TEST(UiListAdapter, BaseNotifiesItsOneObserver)
{
    uitest::TestAdapter adapter(5);
    // Without an observer nothing happens (and nothing crashes).
    adapter.NotifyDataSetChanged();
    adapter.NotifyRangeChanged(1, 2);

    RecordingObserver first, second;
    // Setting an observer replaces the previous one, and nullptr detaches. So `first` sees only
    // the range change, `second` only the data change, and the last notification reaches neither.
    adapter.SetObserver(&first);
    adapter.NotifyRangeChanged(1, 2);
    adapter.SetObserver(&second);
    adapter.NotifyDataSetChanged();
    adapter.SetObserver(nullptr);
    adapter.NotifyDataSetChanged();
    EXPECT_EQ(first.calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
    EXPECT_EQ(second.calls, (std::vector<std::pair<int32_t, int32_t>>{{-1, -1}}));
}

TEST(UiViewRecycler, PoolsAreLastInFirstOutPerType)
{
    ViewRecycler recycler;
    // Raw pointers, used only to compare identity. Once `v` leaves scope the pool holds the sole
    // reference, and a view acquired below dies at the end of its statement.
    std::vector<View*> views;
    for (int i = 0; i < 3; ++i)
    {
        core::RefPtr<View> v = New<View>();
        views.push_back(v.Get());
        recycler.Recycle(v, 1);
    }
    core::RefPtr<View> other = New<View>();
    recycler.Recycle(other, 2);
    // RecycledCount is a running total and PooledCount what is held now; they agree at 3 + 1 = 4
    // only because nothing has been acquired yet.
    EXPECT_EQ(recycler.RecycledCount(), 4);
    EXPECT_EQ(recycler.PooledCount(), 4u);

    EXPECT_EQ(recycler.Acquire(1).Get(), views[2]);
    EXPECT_EQ(recycler.Acquire(1).Get(), views[1]);
    EXPECT_EQ(recycler.Acquire(1).Get(), views[0]);
    EXPECT_EQ(recycler.ReusedCount(), 3);
    // The pool of type 1 is now empty. A miss returns null and does not count as a reuse, so the
    // counter stays at 3.
    EXPECT_EQ(recycler.Acquire(1).Get(), nullptr);
    EXPECT_EQ(recycler.Acquire(7).Get(), nullptr); // a pool that never existed
    EXPECT_EQ(recycler.ReusedCount(), 3);
    EXPECT_EQ(recycler.Acquire(2).Get(), other.Get());
}

TEST(UiViewRecycler, GetOrCreateAsksByTypeThenBindsByPosition)
{
    uitest::TestAdapter adapter(10);
    // Type 3 at position 6: the numbers differ so that passing one for the other would show up in
    // the logs.
    adapter.types[6] = 3;
    ViewRecycler recycler;

    core::RefPtr<View> made = recycler.GetOrCreate(adapter, 6);
    EXPECT_EQ(adapter.created, std::vector<int32_t>{3}); // the type, not the position
    EXPECT_EQ(adapter.bound, std::vector<int32_t>{6});
    EXPECT_EQ(static_cast<uitest::TaggedRow*>(made.Get())->position, 6);
    EXPECT_EQ(recycler.CreatedCount(), 1);
    EXPECT_EQ(recycler.ReusedCount(), 0);

    // `made` keeps its reference while the view is pooled, so the identity check below compares
    // against a living object.
    recycler.Recycle(made, 3);
    adapter.types[8] = 3;
    core::RefPtr<View> again = recycler.GetOrCreate(adapter, 8);
    EXPECT_EQ(again.Get(), made.Get());
    EXPECT_EQ(adapter.created.size(), 1u);
    // A reused view is bound again, otherwise it would still show position 6.
    EXPECT_EQ(adapter.bound, (std::vector<int32_t>{6, 8}));
    EXPECT_EQ(recycler.CreatedCount(), 1);
    EXPECT_EQ(recycler.ReusedCount(), 1);

    // Another type does not take it.
    recycler.Recycle(again, 3);
    // Position 0 has the default type 0, whose pool is empty, so a second view is created although
    // one of type 3 is waiting.
    recycler.GetOrCreate(adapter, 0);
    EXPECT_EQ(adapter.created, (std::vector<int32_t>{3, 0}));
}

TEST(UiViewRecycler, ClearKeepsTheCounters)
{
    ViewRecycler recycler;
    core::RefPtr<View> a = New<View>();
    recycler.Recycle(a, 0);
    recycler.Recycle(New<View>(), 1);
    // The returned reference is dropped at once; `a` keeps the view alive to be recycled again. By
    // the snapshot there are three recycles, one reuse and one view in each of two pools.
    recycler.Acquire(0);
    recycler.Recycle(a, 0);
    const int32_t created = recycler.CreatedCount(), recycled = recycler.RecycledCount(), reused = recycler.ReusedCount();
    recycler.Clear();
    EXPECT_EQ(recycler.PooledCount(), 0u);
    EXPECT_EQ(recycler.Acquire(0).Get(), nullptr);
    EXPECT_EQ(recycler.Acquire(1).Get(), nullptr);
    EXPECT_EQ(recycler.CreatedCount(), created);
    EXPECT_EQ(recycler.RecycledCount(), recycled);
    EXPECT_EQ(recycler.ReusedCount(), reused);
    // The pooled views were released: only the test's reference is left.
    EXPECT_EQ(a->RefCount(), 1);
}

} // namespace list_adapter_test
} // namespace foundation::ui
