// The grid view: columns from the width, rows and total height, the realized window (visible rows
// plus one), four-way keys, selection clicks and context requests, and the grid's bond with its
// adapter.
#include "ControlScene.h"
#include "ListSupport.h"

#include "Foundation/UiCore/Controls/GridView.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace foundation::ui {
namespace grid_view_test {

using uitest::New;
using uitest::TestAdapter;

// A grid of the given size (no padding) at the stage's origin over `count` items; the adapter is
// declared first, as it must outlive the grid.
struct GridScene
{
    // Placing the grid also lays it out, so tests read columns and active views straight after
    // construction. Layout is needed again only after a later change, such as a scroll or a new
    // cell size.
    GridScene(int32_t count, float width, float height) : adapter(count), scene(false)
    {
        grid = New<GridView>();
        grid->SetAdapter(&adapter);
        scene.Place(grid, 0, 0, width, height);
    }
    void Layout() { scene.context.UpdateRootView(scene.root.Get()); }
    // Calls the handler directly, without focus or event routing, and reports whether the grid
    // consumed the key.
    bool Key(KeyCode key)
    {
        KeyEventArgs e;
        e.key = key;
        grid->OnKeyDown(e);
        return e.handled;
    }
    // Sends a single click straight to the grid. The grid sits at the stage's origin, so x and y
    // are also its local coordinates.
    bool Press(float x, float y, MouseButton button = MouseButton::Left)
    {
        MouseEventArgs e;
        e.Set(x, y, button, 1, 0.0f, KeyModifiers::None);
        grid->OnMouseDown(e);
        return e.handled;
    }
    std::vector<int32_t> Selected() const
    {
        std::vector<int32_t> out;
        for (const int32_t p : grid->Selection.SelectedPositions())
            out.push_back(p);
        // Sorted so that comparisons do not depend on the order in which the selection lists its
        // positions.
        std::sort(out.begin(), out.end());
        return out;
    }

    TestAdapter adapter;
    uitest::ControlScene scene;
    core::RefPtr<GridView> grid;
};

TEST(UiGridView, ColumnsRowsAndHeight)
{
    // Cells are 60 with a spacing of 4, a pitch of 64. Columns are (width + 4) / 64 rounded down
    // but at least 1, so a width of 10 still gives one; rows are items / columns rounded up. The
    // total has no spacing after the last row: 3 rows give 3 x 60 + 2 x 4 = 188. No items means
    // height 0, while the columns still follow the width.
    struct Case
    {
        float width;
        int32_t items;
        int32_t columns, rows;
        float total;
    } cases[] = {
        {300, 10, 4, 3, 188}, // (300 + 4) / 64 = 4.75
        {100, 10, 1, 10, 636},
        {10, 3, 1, 3, 188},
        {300, 0, 4, 0, 0},
        {300, 8, 4, 2, 124},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " wide, " << c.items << " items");
        GridScene s(c.items, c.width, 300);
        EXPECT_EQ(s.grid->Columns(), c.columns);
        EXPECT_EQ(s.grid->Rows(), c.rows);
        EXPECT_EQ(s.grid->TotalHeight(), c.total);
        if (c.items == 0)
        {
            EXPECT_EQ(s.grid->ActiveCount(), 0u);
            EXPECT_EQ(s.grid->Bar()->GetVisibility(), Visibility::Gone);
        }
    }
}

TEST(UiGridView, RealizesTheVisibleRowsPlusOne)
{
    GridScene s(100, 300, 200);
    EXPECT_EQ(s.grid->ActiveCount(), 20u); // rows 0 to 4: 200 / 64 = 3, plus one
    for (int32_t p = 0; p < 20; ++p)
    {
        View* cell = s.grid->GetActiveView(p);
        ASSERT_NE(cell, nullptr) << p;
        EXPECT_EQ(cell->Bounds().x, 64.0f * float(p % 4));
        EXPECT_EQ(cell->Bounds().y, 64.0f * float(p / 4));
        EXPECT_EQ(cell->Bounds().width, 60.0f);
        EXPECT_EQ(cell->Parent(), s.grid.Get());
    }
    EXPECT_EQ(s.grid->GetActiveView(20), nullptr);
    EXPECT_EQ(s.grid->Bar()->GetVisibility(), Visibility::Visible);
    // Scrolled by 1.5 rows: rows 1 to 5.
    s.grid->ScrollBy(96);
    // The realized window is read only after a layout pass has applied the scroll offset.
    s.Layout();
    EXPECT_EQ(s.grid->GetActiveView(3), nullptr);
    EXPECT_NE(s.grid->GetActiveView(4), nullptr);
    EXPECT_NE(s.grid->GetActiveView(23), nullptr);
    EXPECT_EQ(s.grid->ActiveCount(), 20u);
    // The four views of row 0 were reused for row 5, so scrolling created none.
    EXPECT_EQ(s.grid->Recycler().CreatedCount(), 20);

    // A very long grid keeps a window's worth of views.
    GridScene big(4000000, 300, 200);
    for (int step = 1; step <= 200; ++step)
    {
        // Even the first step, about 15 rows, jumps past the whole window, so no view stays in
        // place and each layout must refill from the recycler. The steps add up to about 20
        // million of the 64 million pixels, so the end is never reached.
        big.grid->ScrollBy(997.25f * float(step));
        big.Layout();
        ASSERT_LE(big.grid->ActiveCount(), 20u) << step;
    }
    // Allows one spare row of four beyond the 20 views in the window.
    EXPECT_LE(big.grid->Recycler().CreatedCount(), 24);
}

TEST(UiGridView, KeysMoveInFourDirections)
{
    struct Step
    {
        KeyCode key;
        std::vector<int32_t> selected;
    };
    // A start of -1 means nothing is selected. Moves add to the position and are clamped to 0 to
    // 9: Down from nothing is -1 + 4 = 3, Down from 9 stays, and Up from 1 would be -3 and becomes
    // 0.
    struct Case
    {
        const char* name;
        int32_t start;
        std::vector<Step> steps;
    } cases[] = {
        {"Down from nothing", -1, {{KeyCode::Down, {3}}}},
        {"Right from nothing", -1, {{KeyCode::Right, {0}}}},
        {"Right on the last item stays", 9, {{KeyCode::Right, {9}}}},
        {"Left on item 0 stays", 0, {{KeyCode::Left, {0}}}},
        {"Up and Down by a row", 5, {{KeyCode::Down, {9}}, {KeyCode::Down, {9}}, {KeyCode::Up, {5}}, {KeyCode::Up, {1}}, {KeyCode::Up, {0}}}},
        {"Home and End", 4, {{KeyCode::End, {9}}, {KeyCode::Home, {0}}}},
        {"Pages of whole rows (two rows of four)", 1, {{KeyCode::PageDown, {9}}, {KeyCode::PageUp, {1}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Ten items in four columns make rows of 4, 4 and 2. A height of 130 holds 130 / 64 = 2
        // whole rows, so a page moves by 8: from 1 to 9 and back.
        GridScene s(10, 300, 130);
        if (c.start >= 0)
            s.grid->Selection.Select(c.start);
        for (const Step& step : c.steps)
        {
            // A navigation key counts as handled even where the selection cannot move.
            EXPECT_TRUE(s.Key(step.key));
            EXPECT_EQ(s.Selected(), step.selected);
        }
    }
    GridScene s(10, 300, 130);
    EXPECT_FALSE(s.Key(KeyCode::Tab));
    // The last row is brought into view.
    s.Key(KeyCode::End);
    // The offset is the total height minus the viewport, 58, and is in place without another
    // layout.
    EXPECT_EQ(s.grid->ScrollY(), 188.0f - 130.0f);
}

TEST(UiGridView, NavigationKeysWithoutItemsAreLeftAlone)
{
    GridScene s(0, 300, 200);
    for (KeyCode key : {KeyCode::Home, KeyCode::End, KeyCode::Down, KeyCode::Up, KeyCode::Left, KeyCode::Right,
                        KeyCode::PageDown, KeyCode::PageUp})
        EXPECT_FALSE(s.Key(key)) << int(key);
    EXPECT_EQ(s.grid->Selection.SelectedCount(), 0u);
    // No adapter must behave like an empty one.
    s.grid->SetAdapter(nullptr);
    EXPECT_FALSE(s.Key(KeyCode::Down));
}

TEST(UiGridView, ClicksAndContextRequests)
{
    GridScene s(10, 300, 300);
    // The first number in an entry tells the event: 0 for an item click, 1 for an item's context
    // request, 2 for the background's.
    std::vector<std::vector<float>> log;
    s.grid->ItemClicked.Add([&](int32_t p, int32_t count, float x, float y) { log.push_back({0, float(p), float(count), x, y}); });
    s.grid->ItemContextRequested.Add([&](int32_t p, float x, float y) {
        // The cell is selected before it is reported.
        log.push_back({1, float(p), float(s.grid->Selection.IsSelected(p)), x, y});
    });
    s.grid->BackgroundContextRequested.Add([&](float x, float y) { log.push_back({2, x, y}); });

    EXPECT_TRUE(s.Press(70, 10));  // column 1, row 0
    EXPECT_TRUE(s.Press(62, 70));  // in the spacing: the cell on the left, one row down: 4
    EXPECT_TRUE(s.Press(290, 10)); // right padding: no column, still handled
    // 140 / 64 and 150 / 64 both give 2, so the position is 2 x 4 + 2 = 10, one past the last
    // item, and the request goes to the background.
    EXPECT_TRUE(s.Press(140, 150, MouseButton::Right)); // position 10: past the items
    EXPECT_TRUE(s.Press(10, 140, MouseButton::Right));  // position 8, not selected
    EXPECT_FALSE(s.Press(10, 10, MouseButton::Middle));
    // Six presses leave four entries: the left press in the padding and the middle press report
    // nothing.
    EXPECT_EQ(log, (std::vector<std::vector<float>>{
                       {0, 1, 1, 70, 10}, {0, 4, 1, 62, 70}, {2, 140, 150}, {1, 8, 1, 10, 140}}));
    // The right press on 8 replaced the earlier selection of 4.
    EXPECT_EQ(s.Selected(), std::vector<int32_t>{8});
    EXPECT_EQ(s.grid->GetItemAtPoint(290, 10), -1);
    EXPECT_EQ(s.grid->GetItemAtPoint(-70, 10), -1);
}

TEST(UiGridView, CellSizesAreBounded)
{
    GridScene s(1000, 300, 300);
    // NaN is refused and the old value stays, whereas values that are too small are raised to a
    // minimum: 1 for cell sizes, 0 for the spacing. The pitch that divides the width therefore
    // never reaches zero.
    s.grid->CellWidth.SetValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(s.grid->CellWidth.Value(), 60.0f);
    s.grid->CellHeight.SetValue(0.0f);
    EXPECT_EQ(s.grid->CellHeight.Value(), 1.0f);
    s.grid->Spacing.SetValue(-5.0f);
    EXPECT_EQ(s.grid->Spacing.Value(), 0.0f);
    s.grid->CellWidth.SetValue(-3.0f);
    EXPECT_EQ(s.grid->CellWidth.Value(), 1.0f);
    s.Layout();
    // A cell of 1 and a spacing of 0 give (300 + 0) / 1 = 300 columns.
    EXPECT_EQ(s.grid->Columns(), 300);
    EXPECT_LE(s.grid->ActiveCount(), 1000u);
}

TEST(UiGridView, DestroyedGridIsNoLongerNotified)
{
    // Both adapters live outside the inner scope, so they outlive the grid and can still notify
    // after it is gone.
    TestAdapter adapter(50);
    TestAdapter second(5);
    {
        uitest::ControlScene scene(false);
        core::RefPtr<GridView> grid = New<GridView>();
        grid->SetAdapter(&adapter);
        scene.Place(grid, 0, 0, 300, 300);
        grid->Selection.Select(30);
        grid->SetAdapter(&second);
        // Swapping adapters has to detach the grid from the old one, or the old one would keep
        // notifying it.
        EXPECT_EQ(adapter.Observer(), nullptr);
        EXPECT_EQ(grid->Selection.SelectedCount(), 0u); // pruned to the new count at once
        scene.context.UpdateRootView(scene.root.Get());
        EXPECT_EQ(second.created.size(), 5u); // nothing of the first adapter's is reused
    }
    EXPECT_EQ(second.Observer(), nullptr);
    // If the destroyed grid were still registered, these calls would reach freed memory.
    second.NotifyDataSetChanged();
    second.NotifyRangeChanged(0, 5);
}

TEST(UiGridView, TypeAndMarkupRecords)
{
    EXPECT_STREQ(GridView::StaticType().name, "GridView");
    EXPECT_STREQ(GridView::StaticType().ns, "rtti::ui");
    EXPECT_EQ(GridView::StaticType().base, &ViewGroup::StaticType());
    // Resolving by name depends on the built-in types being registered first, just as creating the
    // view below depends on the loader's initialization.
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"GridView"), &GridView::StaticType());
    MarkupLoader::Initialize();
    core::RefPtr<View> made = MarkupRegistry::CreateView(u8"GridView", core::DefaultAllocator());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), &GridView::StaticType());
}

} // namespace grid_view_test
} // namespace foundation::ui
