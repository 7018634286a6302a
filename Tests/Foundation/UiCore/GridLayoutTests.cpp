// Grid layout, as (constraints, children) -> rectangles: track sizing, placement and spans.
#include "Foundation/UiCore/Layouts/GridLayout.h"
#include "LayoutCases.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace foundation::ui {
namespace {

using uitest::LayoutCase;
using uitest::New;
using uitest::RunLayoutCases;
using S = uitest::Style;

// Runs grid layouts as a table: a case names a setup, constraints, children, and the expected size
// and child rectangles. Tracks copies a track list into an array, Grid wraps two such arrays and
// the gaps into a setup function, and the shared runner applies the table to GridLayout. Below the
// table, the unbounded flex case and the test that changes the columns between Measure and Layout
// drive a grid by hand, because they need steps the table cannot express.
core::Array<TrackSize> Tracks(std::initializer_list<TrackSize> list)
{
    core::Array<TrackSize> tracks;
    for (const TrackSize& t : list)
        tracks.PushBack(t);
    return tracks;
}

std::function<void(GridLayout&)> Grid(std::initializer_list<TrackSize> columns, std::initializer_list<TrackSize> rows,
                                      float columnGap = 0, float rowGap = 0, bool autoPlacement = true)
{
    // The elements behind an initializer_list die with the calling expression, while the returned
    // function runs later from the case table. It therefore captures these arrays, and the gaps,
    // by value.
    core::Array<TrackSize> c = Tracks(columns), r = Tracks(rows);
    return [c, r, columnGap, rowGap, autoPlacement](GridLayout& g) {
        g.SetColumns(c);
        g.SetRows(r);
        g.SetColumnGap(columnGap);
        g.SetRowGap(rowGap);
        g.SetAutoPlacement(autoPlacement);
    };
}

TEST(UiLayouts, GridLayoutSizesTracksAndPlacesChildrenInCells)
{
    const TrackSize A = TrackSize::Auto();
    const auto F = [](float v) { return TrackSize::Fixed(v); };
    const auto X = [](float v) { return TrackSize::Flex(v); };
    // Constraints read as minimum width, maximum width, minimum height, maximum height. In the
    // cursor case the first child takes cell 0 despite its row of 1, the second sits in column 1
    // without moving the cursor, and the third then takes cell 1 on top of it. In the
    // two-auto-column case the 50 wide span goes to column 0 alone and the 10 wide child sizes
    // column 1, hence x 50 and a total of 60.
    const std::vector<LayoutCase<GridLayout>> cases = {
        {"no tracks: one cell holding every child, sized to the largest",
         nullptr,
         {0, 500, 0, 500},
         {{S().Size(30, 10)}, {S().Size(20, 40)}},
         {30, 40},
         {{0, 0, 30, 40}, {0, 0, 30, 40}}},
        {"auto, fixed 50, flex 1 in 300: 40, 50, 210",
         Grid({A, F(50), X(1)}, {}),
         {300, 300, 0, 100},
         {{S().Size(40, 10).Cell(0, 0)}, {S().Size(10, 10).Cell(0, 1)}, {S().Size(5, 10).Cell(0, 2)}},
         {300, 10},
         {{0, 0, 40, 10}, {40, 0, 50, 10}, {90, 0, 210, 10}}},
        {"flex 1 and 3 share 200 as 50 and 150",
         Grid({X(1), X(3)}, {F(10)}),
         {200, 200, 0, 100},
         {{S().Cell(0, 0)}, {S().Cell(0, 1)}},
         {200, 10},
         {{0, 0, 50, 10}, {50, 0, 150, 10}}},
        {"flex gets 0 when the other tracks already overfill",
         Grid({F(150), F(100), X(1)}, {F(10)}),
         {200, 200, 0, 100},
         {{S().Cell(0, 2)}},
         {200, 10},
         {{250, 0, 0, 10}}},
        {"column 5 of 3 is the last; a span of 4 from column 1 is cut to 2; gaps and padding",
         [=](GridLayout& g) {
             // Columns start at 3, 15 and 37, rows at 3 and 14. The cut span is 20 + 2 + 30 = 52
             // wide; the row span of 5 is cut to 2, 10 + 1 + 10 = 21 high, and the column span of
             // 0 counts as 1. The total is 60 + 4 + 6 = 70 by 20 + 1 + 6 = 27.
             Grid({F(10), F(20), F(30)}, {F(10), F(10)}, 2, 1)(g);
             g.SetPadding(Thickness(3));
         },
         {},
         {{S().Cell(0, 5)}, {S().Cell(1, 1).Span(1, 4)}, {S().Cell(0, 0).Span(5, 0)}},
         {70, 27},
         {{37, 3, 30, 10}, {15, 14, 52, 10}, {3, 3, 10, 21}}},
        {"auto placement off: a row or column of -1 is 0",
         Grid({F(30), F(40)}, {F(10), F(20)}, 0, 0, false),
         {},
         {{S().Cell(-1, 1)}, {S().Cell(1, -1)}},
         {70, 30},
         {{30, 0, 40, 10}, {0, 10, 30, 20}}},
        {"six auto-placed children in 2 x 2: the last two land in the last row again",
         Grid({F(10), F(20)}, {F(5), F(6)}),
         {},
         {{}, {}, {}, {}, {}, {}},
         {30, 11},
         {{0, 0, 10, 5}, {10, 0, 20, 5}, {0, 5, 10, 6}, {10, 5, 20, 6}, {0, 5, 10, 6}, {10, 5, 20, 6}}},
        {"with auto placement one unset coordinate takes both from the cursor, which skips nothing",
         Grid({F(10), F(20)}, {F(5), F(6)}),
         {},
         {{S().Cell(1, -1)}, {S().Cell(0, 1)}, {}},
         {30, 11},
         {{0, 0, 10, 5}, {10, 0, 20, 5}, {10, 0, 20, 5}}},
        {"a span over two auto columns widens only the first",
         Grid({A, A}, {A, A}),
         {},
         {{S().Size(50, 10).Cell(0, 0).Span(1, 2)}, {S().Size(10, 10).Cell(1, 1)}},
         {60, 20},
         {{0, 0, 60, 10}, {50, 10, 10, 10}}},
        {"gone children take no cell and size no track",
         Grid({A, A}, {}),
         {},
         {{S().Size(10, 10)}, {S().Size(99, 99), {}, true}, {S().Size(20, 10)}},
         {30, 10},
         {{0, 0, 10, 10}, uitest::kUnchecked, {10, 0, 20, 10}}},
    };
    RunLayoutCases(cases);

    // Unbounded with a flex track: the share is huge and the constraint's maximum is the answer.
    const core::RefPtr<GridLayout> grid = New<GridLayout>();
    Grid({F(10), X(3)}, {})(*grid);
    grid->Measure({0, kUnbounded, 0, 100});
    EXPECT_EQ(grid->MeasuredSize().x, kUnbounded);
    // Without children no row gets any height, although up to 100 is allowed.
    EXPECT_EQ(grid->MeasuredSize().y, 0.0f);
}

TEST(UiLayouts, GridLayoutRecutsItsCellsWhenTheTracksChangeBeforeLayout)
{
    // Placements from a wider table must not index past the new track lists.
    const core::RefPtr<GridLayout> grid = New<GridLayout>();
    grid->SetColumns(Tracks({TrackSize::Fixed(10), TrackSize::Fixed(20), TrackSize::Fixed(30)}));
    const core::RefPtr<View> child = New<View>();
    LayoutStyle l;
    l.gridColumn = 2;
    l.gridRow = 0;
    child->SetLayout(l);
    grid->AddView(child.Get());
    grid->Measure({});
    // Confirms that a placement in column 2 is really stored; otherwise the clamping below would
    // prove nothing.
    EXPECT_EQ(grid->Placements()[0].column, 2);
    // No Measure follows this change, so Layout meets a placement made for three columns with only
    // one left and has to cut column 2 back to 0.
    grid->SetColumns(Tracks({TrackSize::Fixed(10)}));
    grid->Layout(0, 0, 60, 10);
    EXPECT_EQ(grid->Placements()[0].column, 0);
    // The fixed track keeps its width of 10 although the grid is laid out 60 wide.
    EXPECT_TRUE(child->Bounds() == core::Rectangle(0, 0, 10, 0)) << "the auto row holds a child of height 0";
}

} // namespace
} // namespace foundation::ui
