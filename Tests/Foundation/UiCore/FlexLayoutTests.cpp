// Flex layout, as (constraints, children) -> rectangles: grow, basis, wrapping, justify, the cross
// alignments and the lines across; and that a steady frame of every container allocates nothing.
#include "Support/AllocationCount.h"
#include "Foundation/UiCore/Layouts/AbsoluteLayout.h"
#include "Foundation/UiCore/Layouts/DockLayout.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/Layouts/FlowLayout.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/Layouts/GridLayout.h"
#include "LayoutCases.h"

#include <gtest/gtest.h>

namespace foundation::ui {
namespace {

using uitest::ContentView;
using uitest::LayoutCase;
using uitest::New;
using uitest::RunLayoutCases;
using S = uitest::Style;

// Each case gives a container's limits and children and the rectangles they must produce. With no
// setup function the container is a non-wrapping row whose children stretch across it. Free space
// across is divided as well as along: in the align-content stretch case two lines of 20 leave 60
// of 100, each line gains 30, and both items end up 50 tall.
TEST(UiLayouts, FlexLayoutGrowsWrapsAndAlignsItsItems)
{
    // These helpers build a case's setup step. The inner lambdas capture by value because they are
    // stored in the table and run after the helper has returned, when a reference to its parameter
    // would dangle.
    const auto wrap = [](FlexLayout& f) { f.SetWrap(true); };
    const auto justify = [](Justify j) { return [j](FlexLayout& f) { f.SetJustify(j); }; };
    const auto align = [](AlignSelf a) { return [a](FlexLayout& f) { f.SetAlign(a); }; };
    // A row reads: name, setup or null, constraints as min width, max width, min height, max
    // height, then the children, the container's expected size and each child's x, y, width,
    // height. Empty constraints leave both axes unbounded. Every child needs a rectangle in the
    // same order, even one that is skipped.
    const std::vector<LayoutCase<FlexLayout>> cases = {
        {"grow 1, 1, 2 in 300: 75, 75, 150 whatever the content",
         nullptr,
         {300, 300, 0, 100},
         {{S().Grow(1), {20, 10}}, {S().Grow(1), {120, 10}}, {S().Grow(2), {5, 10}}},
         {300, 10},
         {{0, 0, 75, 10}, {75, 0, 75, 10}, {150, 0, 150, 10}}},
        {"basis 100 and 50 percent of 300, grow 0: measured exactly so",
         nullptr,
         {300, 300, 0, 100},
         {{S().Basis(100), {30, 10}}, {S().BasisPercent(50), {30, 10}}},
         {300, 10},
         {{0, 0, 100, 10}, {100, 0, 150, 10}}},
        {"unbounded: a growing item keeps its content size", nullptr, {}, {{S().Grow(1), {20, 10}}}, {20, 10},
         {{0, 0, 20, 10}}},
        {"wrap: 50 and 50.4 fit 100 (half a unit of slack)",
         wrap,
         {0, 100, 0, 100},
         {{S().Size(50, 10)}, {S().Size(50.4f, 10)}},
         {100, 10},
         {{0, 0, 50, 10}, {50, 0, 50.5f, 10}}},
        {"wrap: 50 and 51 do not",
         wrap,
         {0, 100, 0, 100},
         {{S().Size(50, 10)}, {S().Size(51, 10)}},
         {51, 20},
         {{0, 0, 50, 10}, {0, 10, 51, 10}}},
        {"wrap: one line per child wider than the limit",
         wrap,
         {0, 100, 0, 500},
         {{S().Size(150, 10)}, {S().Size(150, 10)}, {S().Size(150, 10)}},
         {100, 30},
         {{0, 0, 150, 10}, {0, 10, 150, 10}, {0, 20, 150, 10}}},
        {"wrap with both gaps",
         [](FlexLayout& f) {
             // 48 + 4 + 48 is exactly 100, so two items share the first line. The third starts at
             // 10 + 6 = 16, making the container 26 tall.
             f.SetWrap(true);
             f.SetColumnGap(4.0f);
             f.SetRowGap(6.0f);
         },
         {0, 100, 0, 100},
         {{S().Size(48, 10)}, {S().Size(48, 10)}, {S().Size(48, 10)}},
         {100, 26},
         {{0, 0, 48, 10}, {52, 0, 48, 10}, {0, 16, 48, 10}}},
        {"no wrap: the line spans the cross size, so center centres in the container",
         align(AlignSelf::Center),
         {200, 200, 100, 100},
         {{S().Size(20, 10)}, {S().Size(20, 30)}},
         {200, 100},
         {{0, 45, 20, 10}, {20, 35, 20, 30}}},
        {"space-between with one item: at the start",
         justify(Justify::SpaceBetween),
         {100, 100, 10, 10},
         {{S().Size(10, 10)}},
         {100, 10},
         {{0, 0, 10, 10}}},
        {"space-evenly, three of 10 in 100: gaps of 17.5",
         justify(Justify::SpaceEvenly),
         {100, 100, 10, 10},
         {{S().Size(10, 10)}, {S().Size(10, 10)}, {S().Size(10, 10)}},
         {100, 10},
         {{17.5f, 0, 10, 10}, {45, 0, 10, 10}, {72.5f, 0, 10, 10}}},
        {"align-content stretch: two lines of 20 in 100 become 50 each",
         wrap,
         {100, 100, 100, 100},
         {{{}, {60, 20}}, {{}, {60, 20}}},
         {100, 100},
         {{0, 0, 60, 50}, {0, 50, 60, 50}}},
        {"align-content end: the lines at the far side",
         [](FlexLayout& f) {
             // Two lines of 20 leave 60 of the 100 free, and all of it goes before the first line,
             // hence y of 60 and then 80.
             f.SetWrap(true);
             f.SetAlignContent(AlignContent::End);
         },
         {100, 100, 100, 100},
         {{S().Size(60, 20)}, {S().Size(60, 20)}},
         {100, 100},
         {{0, 60, 60, 20}, {0, 80, 60, 20}}},
        {"stretch: align-self end keeps its height at the bottom, content size stretches, fixed does not",
         nullptr,
         {100, 100, 50, 50},
         {{S().Self(AlignSelf::End), {20, 10}}, {{}, {20, 10}}, {S().Size(20, 10)}},
         {100, 50},
         {{0, 40, 20, 10}, {20, 0, 20, 50}, {40, 0, 20, 10}}},
        {"match across is measured again at the line's cross size",
         align(AlignSelf::Start),
         {0, 100, 0, 100},
         {{S().Size(10, 30)}, {S().W(10).MatchH(), {0, 5}}},
         {20, 30},
         {{0, 0, 10, 30}, {10, 0, 10, 30}}},
        {"a column: the row gap along it, justify end",
         [](FlexLayout& f) {
             // Along the column the items take 20 + 5 + 30 = 55 of 100, so the first starts at 45
             // and the second at 45 + 20 + 5 = 70.
             f.SetColumn(true);
             f.SetRowGap(5.0f);
             f.SetJustify(Justify::End);
         },
         {50, 50, 100, 100},
         {{S().Size(10, 20)}, {S().Size(10, 30)}},
         {50, 100},
         {{0, 45, 10, 20}, {0, 70, 10, 30}}},
        {"empty: the padding", [](FlexLayout& f) { f.SetPadding(Thickness(4)); }, {}, {}, {8, 8}, {}},
        {"padding and spacing, gone and absolute children skipped",
         [](FlexLayout& f) {
             // Skipped children add neither size nor a gap: the width is 4 + 10 + 3 + 10 + 4 = 31
             // and the last item starts at 4 + 10 + 3 = 17.
             f.SetPadding(Thickness(4));
             f.SetSpacing(3);
         },
         {},
         {{S().Size(10, 10)}, {S().Size(50, 50), {}, true}, {S().Size(50, 50).Absolute()}, {S().Size(10, 10)}},
         {31, 18},
         {{4, 4, 10, 10}, uitest::kUnchecked, uitest::kUnchecked, {17, 4, 10, 10}}},
    };
    RunLayoutCases(cases);
}

// Checks the arithmetic directly, without views. The 60 left over is split by item count:
// space-between with three items adds 60 / 2 = 30 to the gap of 2, space-around adds 60 / 3 = 20
// with half of that in front, and space-evenly adds 60 / 4 = 15 and starts at 15. Counts of 0 and
// 1 must leave the gap at 2 and start at 0.
TEST(UiLayouts, JustifyAndTheGapsFollowTheirRules)
{
    struct Case
    {
        Justify justify;
        uint64_t count;
        float offset, spacing;
    };
    // 100 available, 40 used, a main gap of 2.
    const Case cases[] = {
        {Justify::Start, 3, 0, 2},         {Justify::End, 3, 60, 2},          {Justify::Center, 3, 30, 2},
        {Justify::SpaceBetween, 3, 0, 32}, {Justify::SpaceBetween, 1, 0, 2},  {Justify::SpaceAround, 3, 10, 22},
        {Justify::SpaceAround, 0, 0, 2},   {Justify::SpaceEvenly, 3, 15, 17}, {Justify::SpaceEvenly, 0, 0, 2},
    };
    for (const Case& c : cases)
    {
        // The offset starts at -1 so that a call which never writes it fails even where 0 is
        // expected. The spacing goes in as the main gap and comes out with the shared space added.
        float offset = -1, spacing = 2;
        FlexLayout::ComputeJustify(c.justify, 100, 40, c.count, offset, spacing);
        EXPECT_FLOAT_EQ(offset, c.offset) << int(c.justify) << " with " << c.count;
        EXPECT_FLOAT_EQ(spacing, c.spacing) << int(c.justify) << " with " << c.count;
    }

    // The general spacings act as fallbacks, and a row or column gap overrides the one for the
    // axis it lies on. Turning the row into a column swaps those axes, so the 5 moves from the
    // main gap to the cross gap and the main gap falls back to 1.
    const core::RefPtr<FlexLayout> flex = New<FlexLayout>();
    flex->SetSpacing(1);
    flex->SetCrossSpacing(2);
    EXPECT_EQ(flex->MainGap(), 1.0f);
    EXPECT_EQ(flex->CrossGap(), 2.0f);
    flex->SetColumnGap(5.0f);
    EXPECT_EQ(flex->MainGap(), 5.0f) << "a row runs along the column gap";
    EXPECT_EQ(flex->CrossGap(), 2.0f);
    flex->SetColumn(true);
    EXPECT_EQ(flex->MainGap(), 1.0f);
    EXPECT_EQ(flex->CrossGap(), 5.0f) << "a column's lines are separated by the column gap";
}

TEST(UiLayouts, ASteadyFrameOfEveryContainerAllocatesNothing)
{
    const core::RefPtr<RootView> root = New<RootView>();
    const core::RefPtr<FlexLayout> top = New<FlexLayout>();
    top->SetColumn(true);
    root->AddView(top.Get());
    const core::RefPtr<GridLayout> grid = New<GridLayout>();
    core::Array<TrackSize> tracks;
    tracks.PushBack(TrackSize::Auto());
    tracks.PushBack(TrackSize::Flex(1));
    grid->SetColumns(tracks);
    const core::RefPtr<FlexLayout> wrapRow = New<FlexLayout>();
    wrapRow->SetWrap(true);
    // The array keeps a reference to each container, and every entry must derive from ViewGroup,
    // since the loop below downcasts without a check.
    const core::RefPtr<View> groups[] = {New<FrameLayout>(), New<AbsoluteLayout>(), New<FlowLayout>(),
                                         New<DockLayout>(), grid, wrapRow};
    for (const core::RefPtr<View>& g : groups)
    {
        ViewGroup* group = static_cast<ViewGroup*>(g.Get());
        top->AddView(group);
        for (int i = 0; i < 5; ++i)
        {
            // The widths run 30, 37, 44, 51, 58. They total 220 against a limit of 120, so the
            // wrapping row needs more than one line.
            const core::RefPtr<ContentView> leaf = New<ContentView>(core::Float2{float(30 + 7 * i), 10});
            LayoutStyle l;
            l.flexGrow.Set(float(i % 3));
            leaf->SetLayout(l);
            group->AddView(leaf.Get());
        }
    }
    const auto frame = [&] {
        top->Measure({0, 120, 0, 800});
        top->Layout(0, 0, top->MeasuredSize().x, top->MeasuredSize().y);
    };
    // The first pass may allocate while storage grows, so it runs before the counter is read.
    frame();
    const core::Rectangle before = wrapRow->GetChildAt(4)->Bounds();
    const uint64_t allocations = test::ThreadAllocations();
    frame();
    // The count is compared only in builds that track allocations; the bounds check below runs in
    // every build.
    if (ENGINE_TEST_COUNTS_ALLOCATIONS)
    {
        EXPECT_EQ(test::ThreadAllocations(), allocations);
    }
    EXPECT_TRUE(wrapRow->GetChildAt(4)->Bounds() == before) << "the same frame again";
}

} // namespace
} // namespace foundation::ui
