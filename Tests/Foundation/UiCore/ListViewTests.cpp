// The list view: the realized window (fixed and own heights), recycling instead of making views
// when scrolling a very long list, selection by pointer and keys, events, long presses, and the
// list's bond with its adapter (detaching when destroyed or replaced, pruning on a new adapter).
#include "ControlScene.h"
#include "ListSupport.h"

#include "Foundation/UiCore/Controls/ListView.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace foundation::ui {
namespace list_view_test {

using uitest::New;
using uitest::TestAdapter;

// A list 200 x 300 (no padding) at the stage's origin over an adapter of `count` items. The
// adapter is declared first: it must outlive the list.
struct ListScene
{
    explicit ListScene(int32_t count, SelectionMode mode = SelectionMode::Single) : adapter(count), scene(false)
    {
        list = New<ListView>();
        list->Selection.mode = mode;
        list->SetAdapter(&adapter);
        scene.Place(list, 0, 0, 200, 300);
    }
    void Layout() { scene.context.UpdateRootView(scene.root.Get()); }
    bool Key(KeyCode key, KeyModifiers modifiers = KeyModifiers::None)
    {
        return scene.Input().ProcessKeyDown(key, modifiers, false, 0.0f);
    }
    // A press with the modifiers held (the input manager takes them from the latest key event).
    void Click(float x, float y, KeyModifiers modifiers = KeyModifiers::None, MouseButton button = MouseButton::Left)
    {
        scene.Input().ProcessKeyUp(KeyCode::None, modifiers, 0.0f);
        scene.Down(x, y, button);
        scene.Up(x, y, button);
        scene.Input().ProcessKeyUp(KeyCode::None, KeyModifiers::None, 0.0f);
    }
    std::vector<int32_t> Selected() const
    {
        std::vector<int32_t> out;
        for (const int32_t p : list->Selection.SelectedPositions())
            out.push_back(p);
        std::sort(out.begin(), out.end());
        return out;
    }

    TestAdapter adapter;
    uitest::ControlScene scene;
    core::RefPtr<ListView> list;
};

TEST(UiListView, EmptyAdapterRealizesNothing)
{
    ListScene s(0);
    EXPECT_EQ(s.list->ActiveCount(), 0u);
    EXPECT_EQ(s.list->Bar()->GetVisibility(), Visibility::Gone);
    EXPECT_EQ(s.list->VisualChildCount(), 1u);
    MouseWheelEventArgs wheel;
    wheel.deltaY = 1;
    s.list->OnMouseWheel(wheel);
    EXPECT_FALSE(wheel.handled);
    // No row to go to: the navigation keys are left to the parent and select nothing.
    s.scene.Focus(s.list.Get());
    for (KeyCode key : {KeyCode::Home, KeyCode::End, KeyCode::Down, KeyCode::Up, KeyCode::PageDown, KeyCode::PageUp})
        EXPECT_FALSE(s.Key(key)) << int(key);
    EXPECT_EQ(s.list->Selection.SelectedCount(), 0u);
    // Neither without an adapter.
    s.list->SetAdapter(nullptr);
    EXPECT_FALSE(s.Key(KeyCode::Down));
    s.Layout();
    EXPECT_EQ(s.list->ActiveCount(), 0u);
}

TEST(UiListView, RealizedWindowWithDefaultHeights)
{
    struct Case
    {
        float scroll;
        int32_t first, last;
    } cases[] = {
        {0, 0, 10},   // row 10's top lies exactly on the bottom edge
        {15, 0, 10},  // row 11's top is 315 below the top, past the edge
        {30, 1, 11},
        {2700, 90, 99},
        {99999, 90, 99}, // clamped to the end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scroll);
        ListScene s(100);
        s.list->ScrollBy(c.scroll);
        s.Layout();
        EXPECT_EQ(s.list->FirstActive(), c.first);
        EXPECT_EQ(s.list->LastActive(), c.last);
        EXPECT_EQ(s.list->ActiveCount(), uint64_t(c.last - c.first + 1));
        for (int32_t p = c.first; p <= c.last; ++p)
        {
            auto* row = static_cast<uitest::TaggedRow*>(s.list->GetActiveView(p));
            ASSERT_NE(row, nullptr) << p;
            EXPECT_EQ(row->position, p);
            EXPECT_EQ(row->Parent(), s.list.Get());
            EXPECT_TRUE(row->IsAttached());
            EXPECT_EQ(row->Bounds().y, 30.0f * float(p) - s.list->ScrollY());
            EXPECT_EQ(row->Bounds().height, 30.0f);
            EXPECT_EQ(row->Bounds().width, 190.0f); // the shown bar takes its thickness
        }
        EXPECT_EQ(s.list->GetActiveView(c.last + 1), nullptr);
        EXPECT_EQ(s.list->Bar()->GetVisibility(), Visibility::Visible);
        EXPECT_EQ(s.list->Bar()->MaxValue(), 2700.0f);
        EXPECT_EQ(s.list->Bar()->Value(), s.list->ScrollY());
    }
}

TEST(UiListView, OwnHeightsUsePrefixSums)
{
    ListScene s(10);
    s.adapter.heights[3] = 60;
    s.list->NotifyDataChanged();
    s.Layout();
    EXPECT_TRUE(s.list->HasVariableHeights());
    const float offsets[] = {0, 30, 60, 90, 150, 180};
    for (int32_t p = 0; p < 6; ++p)
        EXPECT_EQ(s.list->GetItemOffset(p), offsets[p]) << p;
    EXPECT_EQ(s.list->FindFirstVisible(100), 3);
    EXPECT_EQ(s.list->FindFirstVisible(-5), 0);
    EXPECT_EQ(s.list->FindFirstVisible(1e9f), 9); // below the last row: the last row
    EXPECT_EQ(s.list->GetItemHeightAt(3), 60.0f);
    EXPECT_EQ(s.list->GetActiveView(3)->Bounds().height, 60.0f);
    EXPECT_EQ(s.list->GetActiveView(4)->Bounds().y, 150.0f);
    EXPECT_EQ(s.list->MaxScrollY(), 330.0f - 300.0f);

    // Zero, negative and non-finite heights take the default.
    s.adapter.heights = {{0, 0.0f}, {1, 24.0f}, {2, -3.0f}, {3, std::numeric_limits<float>::infinity()},
                         {4, std::numeric_limits<float>::quiet_NaN()}};
    s.list->NotifyDataChanged();
    const float mixed[] = {0, 30, 54, 84, 114, 144};
    for (int32_t p = 0; p < 6; ++p)
        EXPECT_EQ(s.list->GetItemOffset(p), mixed[p]) << p;

    // A new default height moves the rows without an own height at once.
    s.list->ItemHeight.SetValue(20);
    const float shorter[] = {0, 20, 44, 64, 84, 104};
    for (int32_t p = 0; p < 6; ++p)
        EXPECT_EQ(s.list->GetItemOffset(p), shorter[p]) << p;
    s.Layout();
    EXPECT_EQ(s.list->GetActiveView(5)->Bounds().y, 104.0f);
}

TEST(UiListView, ItemHeightIsBounded)
{
    ListScene s(1000);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        s.list->ItemHeight.SetValue(bad);
        EXPECT_EQ(s.list->ItemHeight.Value(), 30.0f);
    }
    // Rows thinner than a pixel would let a viewport hold any number of them.
    s.list->ItemHeight.SetValue(0.0f);
    EXPECT_EQ(s.list->ItemHeight.Value(), 1.0f);
    s.Layout();
    EXPECT_LE(s.list->ActiveCount(), 301u);
}

TEST(UiListView, ScrollingAVeryLongListRecyclesAScreenful)
{
    ListScene s(1000000);
    const uint64_t visiblePlusOne = 300 / 30 + 1;
    int32_t lastFirst = 0;
    // Heights were asked once, when the adapter came; a layout of default heights asks none.
    const uint64_t heightsAtStart = s.adapter.heightCalls;
    for (int step = 0; step < 400; ++step)
    {
        s.list->ScrollBy(2718.5f * float(step % 7 + 1));
        const uint64_t bindsBefore = s.adapter.bound.size();
        s.Layout();
        ASSERT_LE(s.list->ActiveCount(), visiblePlusOne) << step;
        // A layout binds no more than the window it shows.
        ASSERT_LE(s.adapter.bound.size() - bindsBefore, visiblePlusOne) << step;
        lastFirst = s.list->FirstActive();
    }
    EXPECT_GT(lastFirst, 100000);
    EXPECT_EQ(s.adapter.heightCalls, heightsAtStart);
    // Made once, then reused: never more views than a window plus the one a shifted window needs.
    EXPECT_LE(s.list->Recycler().CreatedCount(), int32_t(visiblePlusOne) + 1);
    EXPECT_GT(s.list->Recycler().ReusedCount(), 1000);
    EXPECT_EQ(s.adapter.created.size(), uint64_t(s.list->Recycler().CreatedCount()));
    // The end of the list.
    s.scene.Focus(s.list.Get());
    s.Key(KeyCode::End);
    s.Layout();
    EXPECT_EQ(s.list->LastActive(), 999999);
    EXPECT_EQ(s.list->ScrollY(), 30.0f * 1000000 - 300.0f);
    EXPECT_EQ(s.Selected(), std::vector<int32_t>{999999});
}

TEST(UiListView, AVeryLongListOfOwnHeightsLaysOutItsWindowOnly)
{
    ListScene s(1000000);
    for (int32_t p = 0; p < 1000000; p += 7)
        s.adapter.heights[p] = 45;
    s.list->NotifyDataChanged();
    ASSERT_TRUE(s.list->HasVariableHeights());
    for (int step = 1; step <= 100; ++step)
    {
        s.list->ScrollBy(9973.0f * float(step));
        const uint64_t heightsBefore = s.adapter.heightCalls;
        s.Layout();
        ASSERT_LE(s.list->ActiveCount(), 11u) << step;
        // The window is found by binary search over the prefix sums: heights are asked only for
        // the rows it shows (to walk and to size them).
        ASSERT_LE(s.adapter.heightCalls - heightsBefore, 2u * 11u + 1u) << step;
        const int32_t first = s.list->FirstActive();
        ASSERT_LE(s.list->GetItemOffset(first), s.list->ScrollY());
        ASSERT_GT(s.list->GetItemOffset(first) + s.list->GetItemHeightAt(first), s.list->ScrollY());
    }
    EXPECT_LE(s.list->Recycler().CreatedCount(), 12);
}

TEST(UiListView, ClicksBelowTheLastRow)
{
    for (const bool own : {true, false})
    {
        SCOPED_TRACE(own);
        ListScene s(5);
        if (own)
            s.adapter.heights[1] = 40;
        s.list->NotifyDataChanged();
        s.Layout();
        std::vector<int32_t> clicked;
        s.list->ItemClicked.Add([&](int32_t p, int32_t, float, float) { clicked.push_back(p); });
        EXPECT_TRUE(s.scene.Down(100, 280));
        s.scene.Up(100, 280);
        EXPECT_EQ(s.Selected(), own ? std::vector<int32_t>{4} : std::vector<int32_t>{});
        EXPECT_EQ(clicked, own ? std::vector<int32_t>{4} : std::vector<int32_t>{});
        EXPECT_EQ(s.scene.context.GetFocusManager()->FocusedView(), s.list.Get());
    }
}

TEST(UiListView, ModifierClicks)
{
    struct Case
    {
        const char* name;
        SelectionMode mode;
        KeyModifiers modifiers;
        std::vector<int32_t> expected;
    } cases[] = {
        {"Ctrl-click on the selected row of a Single list deselects it", SelectionMode::Single, KeyModifiers::LeftCtrl, {}},
        {"Shift-click in Single selects just the clicked row", SelectionMode::Single, KeyModifiers::RightShift, {4}},
        {"Shift-click in Multiple extends from the anchor", SelectionMode::Multiple, KeyModifiers::LeftShift, {2, 3, 4}},
        {"Ctrl-click in Multiple adds", SelectionMode::Multiple, KeyModifiers::RightCtrl, {2, 4}},
        {"a plain click replaces", SelectionMode::Multiple, KeyModifiers::None, {4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ListScene s(8, c.mode);
        s.Click(50, 75); // row 2
        const float y = c.modifiers == KeyModifiers::LeftCtrl ? 75.0f : 135.0f; // row 2 again, or row 4
        s.Click(50, y, c.modifiers);
        EXPECT_EQ(s.Selected(), c.expected);
    }
}

TEST(UiListView, SecondaryClicks)
{
    ListScene s(8, SelectionMode::Multiple);
    s.list->Selection.Select(1);
    s.list->Selection.ExtendTo(3);
    std::vector<std::vector<float>> log;
    s.list->ItemContextRequested.Add([&](int32_t p, float x, float y) { log.push_back({float(p), x, y}); });
    s.list->BackgroundContextRequested.Add([&](float x, float y) { log.push_back({-1, x, y}); });
    s.Click(40, 65, KeyModifiers::None, MouseButton::Right); // row 2, selected
    EXPECT_EQ(s.Selected(), (std::vector<int32_t>{1, 2, 3}));
    s.Click(40, 185, KeyModifiers::None, MouseButton::Right); // row 6, not selected
    EXPECT_EQ(s.Selected(), std::vector<int32_t>{6});
    s.Click(40, 290, KeyModifiers::None, MouseButton::Right); // below the rows
    EXPECT_EQ(log, (std::vector<std::vector<float>>{{2, 40, 65}, {6, 40, 185}, {-1, 40, 290}}));
}

TEST(UiListView, KeyNavigation)
{
    ListScene s(100, SelectionMode::Multiple);
    s.scene.Focus(s.list.Get());
    struct Step
    {
        KeyCode key;
        KeyModifiers modifiers;
        std::vector<int32_t> selected;
        float scroll;
    } steps[] = {
        {KeyCode::Down, KeyModifiers::None, {0}, 0},        // from no selection: row 0
        {KeyCode::PageDown, KeyModifiers::None, {10}, 30},  // ten rows a page, row 10 brought in
        {KeyCode::Down, KeyModifiers::None, {11}, 60},
        {KeyCode::Up, KeyModifiers::None, {10}, 60},
        {KeyCode::End, KeyModifiers::None, {99}, 2700},
        {KeyCode::PageUp, KeyModifiers::None, {89}, 2670},
        {KeyCode::Home, KeyModifiers::None, {0}, 0},
        {KeyCode::Down, KeyModifiers::LeftShift, {0, 1}, 0},
        {KeyCode::Down, KeyModifiers::LeftShift, {0, 1, 2}, 0},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(int(step.key));
        EXPECT_TRUE(s.Key(step.key, step.modifiers));
        s.Layout();
        EXPECT_EQ(s.Selected(), step.selected);
        EXPECT_EQ(s.list->ScrollY(), step.scroll);
    }
    EXPECT_FALSE(s.Key(KeyCode::Left));
    EXPECT_FALSE(s.Key(KeyCode::Right));
    // The list grew: the bar still holds the old, smaller range when the keys scroll past it, and
    // must not pull the offset back into that range.
    s.adapter.count = 1000;
    s.list->NotifyDataChanged();
    EXPECT_TRUE(s.Key(KeyCode::End));
    s.Layout();
    EXPECT_EQ(s.list->ScrollY(), 29700.0f);
    EXPECT_EQ(s.list->Bar()->Value(), 29700.0f);
    EXPECT_EQ(s.list->LastActive(), 999);
}

TEST(UiListView, HandledItemKeyDownStopsNavigation)
{
    ListScene s(10);
    s.scene.Focus(s.list.Get());
    s.list->Selection.Select(4);
    std::vector<int32_t> origins;
    s.list->ItemKeyDown.Add([&](int32_t p, KeyEventArgs& e) {
        origins.push_back(p);
        if (e.key == KeyCode::Down)
            e.handled = true;
    });
    EXPECT_TRUE(s.Key(KeyCode::Down));
    EXPECT_EQ(s.Selected(), std::vector<int32_t>{4});
    EXPECT_TRUE(s.Key(KeyCode::Up));
    EXPECT_EQ(s.Selected(), std::vector<int32_t>{3});
    EXPECT_EQ(origins, (std::vector<int32_t>{4, 4}));
}

TEST(UiListView, LongPressOnceWhileTheContentFits)
{
    ListScene s(5);
    std::vector<int32_t> pressed;
    s.list->ItemLongPressed.Add([&](int32_t p) { pressed.push_back(p); });
    // Released after 0.3 s: nothing.
    s.scene.Down(50, 45);
    for (int i = 0; i < 18; ++i)
        s.scene.Frame(1.0f / 60.0f);
    s.scene.Up(50, 45);
    for (int i = 0; i < 60; ++i)
        s.scene.Frame(1.0f / 60.0f);
    EXPECT_TRUE(pressed.empty());
    // Held for a second: once.
    s.scene.Down(50, 105);
    for (int i = 0; i < 60; ++i)
        s.scene.Frame(1.0f / 60.0f);
    s.scene.Up(50, 105);
    EXPECT_EQ(pressed, std::vector<int32_t>{3});
}

TEST(UiListView, WheelAndDragScroll)
{
    ListScene s(100);
    s.list->ScrollBy(300);
    MouseWheelEventArgs wheel;
    wheel.deltaY = 1;
    s.list->OnMouseWheel(wheel);
    EXPECT_TRUE(wheel.handled);
    EXPECT_EQ(s.list->ScrollY(), 240.0f); // two default rows
    EXPECT_EQ(s.list->Momentum().velocityY, -200.0f);
    s.list->Momentum().Stop();

    s.scene.Down(50, 200);
    EXPECT_TRUE(s.list->IsDragScrolling());
    s.scene.Move(50, 150);
    EXPECT_EQ(s.list->ScrollY(), 290.0f);
    EXPECT_EQ(s.list->Momentum().velocityY, 3000.0f);
    s.scene.Up(50, 150);
    EXPECT_FALSE(s.list->IsDragScrolling());
    EXPECT_FALSE(s.scene.context.GetFocusManager()->HasCapture());
}

TEST(UiListView, RangeChangeBindsOnlyRealizedRows)
{
    ListScene s(1000);
    s.adapter.bound.clear();
    s.list->OnItemRangeChanged(0, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(s.adapter.bound.size(), s.list->ActiveCount());
    s.adapter.bound.clear();
    s.adapter.NotifyRangeChanged(5, 3);
    std::sort(s.adapter.bound.begin(), s.adapter.bound.end());
    EXPECT_EQ(s.adapter.bound, (std::vector<int32_t>{5, 6, 7}));
}

TEST(UiListView, DestroyedListIsNoLongerNotified)
{
    TestAdapter adapter(50);
    {
        uitest::ControlScene scene(false);
        core::RefPtr<ListView> list = New<ListView>();
        list->SetAdapter(&adapter);
        scene.Place(list, 0, 0, 200, 300);
        EXPECT_EQ(adapter.Observer(), list.Get());
    }
    EXPECT_EQ(adapter.Observer(), nullptr);
    adapter.NotifyDataSetChanged();
    adapter.NotifyRangeChanged(0, 5);
}

TEST(UiListView, NewAdapterPrunesAndLeavesTheOldOne)
{
    TestAdapter shorter(5);
    ListScene s(20, SelectionMode::Multiple);
    s.list->Selection.Select(2);
    s.list->Selection.ExtendTo(12);
    s.list->SetAdapter(&shorter);
    EXPECT_EQ(s.Selected(), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(s.adapter.Observer(), nullptr);
    EXPECT_EQ(shorter.Observer(), s.list.Get());
    // The old adapter's views are not handed to the new one.
    s.Layout();
    EXPECT_EQ(shorter.created.size(), 5u);
    for (int32_t p = 0; p < 5; ++p)
        EXPECT_EQ(static_cast<uitest::TaggedRow*>(s.list->GetActiveView(p))->position, p);
}

TEST(UiListView, RowsReturnToThePoolOfTheirOwnType)
{
    ListScene s(10);
    for (int32_t p = 0; p < 10; ++p)
        s.adapter.types[p] = p % 2;
    s.list->NotifyDataChanged();
    s.Layout();
    // Every type flips: each realized view must still come back only for its own type.
    for (int32_t p = 0; p < 10; ++p)
        s.adapter.types[p] = 1 - p % 2;
    s.list->NotifyDataChanged();
    s.Layout();
    for (int32_t p = 0; p < 10; ++p)
    {
        auto* row = static_cast<uitest::TaggedRow*>(s.list->GetActiveView(p));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->viewType, s.adapter.GetItemViewType(p)) << p;
    }
}

TEST(UiListView, TypeAndMarkupRecords)
{
    EXPECT_STREQ(ListView::StaticType().name, "ListView");
    EXPECT_STREQ(ListView::StaticType().ns, "rtti::ui");
    EXPECT_EQ(ListView::StaticType().base, &ViewGroup::StaticType());
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"ListView"), &ListView::StaticType());
    MarkupLoader::Initialize();
    core::RefPtr<View> made = MarkupRegistry::CreateView(u8"ListView", core::DefaultAllocator());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), &ListView::StaticType());
    // Reachable as the adapter's observer too.
    IListAdapterObserver* observer = static_cast<ListView*>(made.Get());
    observer->OnDataSetChanged();
    EXPECT_TRUE(made->IsFocusable());
    EXPECT_TRUE(made->IsTabStop());
}

} // namespace list_view_test
} // namespace foundation::ui
