// Flow and dock layouts, as (constraints, children) -> rectangles.
#include "Foundation/UiCore/Layouts/DockLayout.h"
#include "Foundation/UiCore/Layouts/FlowLayout.h"
#include "LayoutCases.h"

#include <gtest/gtest.h>

namespace foundation::ui {
namespace {

using uitest::Kid;
using uitest::kUnchecked;
using uitest::LayoutCase;
using uitest::RunLayoutCases;
using S = uitest::Style;

// Dock() in the cases below is given the side as an int32_t, so the enum values are cast once
// here.
constexpr int32_t kDockLeft = static_cast<int32_t>(DockSide::Left);
constexpr int32_t kDockTop = static_cast<int32_t>(DockSide::Top);
constexpr int32_t kDockRight = static_cast<int32_t>(DockSide::Right);
constexpr int32_t kDockBottom = static_cast<int32_t>(DockSide::Bottom);
constexpr int32_t kDockFill = static_cast<int32_t>(DockSide::Fill);

// A row is closed when adding the next child would make it longer than the limit, so 50 + 50 in
// 100 stays together while 60 + 60 does not. A child that is too long by itself still gets placed,
// with its full size.
TEST(UiLayouts, FlowLayoutWrapsWhenTheNextChildPassesTheLimit)
{
    // Padding 5 leaves 110 - 10 = 100 for the children. Two of them with one gap take 40 + 4 + 40
    // = 84, and a third would need 128, so it wraps to y = 5 + 10 + 2 = 17. The size is 84 + 10 =
    // 94 by 22 + 10 = 32.
    const auto spaced = [](FlowLayout& f) {
        f.SetPadding(Thickness(5));
        f.SetHorizontalSpacing(4);
        f.SetVerticalSpacing(2);
    };
    // Here the horizontal spacing separates columns. With a limit of 50, 30 + 30 wraps, 30 + 20
    // fits exactly and a further 25 wraps again. The second column starts at 10 + 4 = 14 and is 12
    // wide, its widest child, so the third starts at 14 + 12 + 4 = 30.
    const auto vertical = [](FlowLayout& f) {
        f.SetVertical(true);
        f.SetHorizontalSpacing(4);
    };
    // The fields are the case name, a setup call or nullptr, the constraints as min width, max
    // width, min height, max height, the children, the expected size and the expected rectangles
    // in child order. Empty constraints mean unbounded. The expected size obeys the maximum even
    // where a child does not: the 150-wide child keeps its width while the layout reports 100.
    const std::vector<LayoutCase<FlowLayout>> cases = {
        {"60, 60, 60 in 100: three rows",
         nullptr,
         {0, 100, 0, 500},
         {{S().Size(60, 10)}, {S().Size(60, 10)}, {S().Size(60, 10)}},
         {60, 30},
         {{0, 0, 60, 10}, {0, 10, 60, 10}, {0, 20, 60, 10}}},
        {"50, 50 in 100: one row (only passing the limit wraps), top-aligned",
         nullptr,
         {0, 100, 0, 500},
         {{S().Size(50, 10)}, {S().Size(50, 30)}},
         {100, 30},
         {{0, 0, 50, 10}, {50, 0, 50, 30}}},
        {"a child wider than the limit has a row of its own",
         nullptr,
         {0, 100, 0, 500},
         {{S().Size(30, 10)}, {S().Size(150, 10)}, {S().Size(30, 10)}},
         {100, 30},
         {{0, 0, 30, 10}, {0, 10, 150, 10}, {0, 20, 30, 10}}},
        {"spacing and padding",
         spaced,
         {0, 110, 0, 500},
         {{S().Size(40, 10)}, {S().Size(40, 10)}, {S().Size(40, 10)}},
         {94, 32},
         {{5, 5, 40, 10}, {49, 5, 40, 10}, {5, 17, 40, 10}}},
        {"unbounded never wraps",
         nullptr,
         {},
         {{S().Size(300, 10)}, {S().Size(300, 10)}, {S().Size(300, 10)}},
         {900, 10},
         {{0, 0, 300, 10}, {300, 0, 300, 10}, {600, 0, 300, 10}}},
        {"no children: the padding", spaced, {}, {}, {10, 10}, {}},
        {"vertical: columns wrap rightwards; filling the limit exactly still fits",
         vertical,
         {0, 500, 0, 50},
         {{S().Size(10, 30)}, {S().Size(10, 30)}, {S().Size(12, 20)}, {S().Size(10, 25)}},
         {40, 50},
         {{0, 0, 10, 30}, {14, 0, 10, 30}, {14, 30, 12, 20}, {30, 0, 10, 25}}},
        {"gone and absolute children take no place",
         nullptr,
         {0, 100, 0, 500},
         {{S().Size(50, 10)}, {S().Size(80, 10), {}, true}, {S().Size(80, 10).Absolute()}, {S().Size(50, 10)}},
         {100, 10},
         {{0, 0, 50, 10}, kUnchecked, kUnchecked, {50, 0, 50, 10}}},
    };
    RunLayoutCases(cases);
}

// Docked children are served in child order, each cutting a strip off the space that is still
// free, so the order decides who gets the corners.
TEST(UiLayouts, DockLayoutAttachesChildrenToTheFreeEdges)
{
    const auto padded = [](DockLayout& d) { d.SetPadding(Thickness(5)); };
    // The fill applies to the last child in flow and overrides its own side, so gone and absolute
    // children at the end are skipped when it is chosen.
    const auto lastFills = [](DockLayout& d) { d.SetLastChildFill(true); };
    // Measured, these give 30 + 40 = 70 wide from left and right, and 15 high from top; the cross
    // sizes 10, 20 and 5 do not count. Laid out in 200 x 100, left takes x 0 to 30 at full height,
    // top takes the 170 beside it, and right gets the 85 of height below top.
    const std::vector<Kid> sides = {{S().Size(30, 10).Dock(kDockLeft)},
                                    {S().Size(20, 15).Dock(kDockTop)},
                                    {S().Size(40, 5).Dock(kDockRight)}};
    // In the last case the left child leaves 40 of 100 free. The right child still gets its
    // measured 60, placed at 100 - 60 = 40 and so overlapping the left one, and the free width
    // stops at 0 instead of going negative. Heights are still handed out: 10 to the top child and
    // the remaining 40 to the last.
    const std::vector<LayoutCase<DockLayout>> cases = {
        {"a fill-only child measures as the chrome alone", padded, {0, 200, 0, 100},
         {{S().Size(50, 50).Dock(kDockFill)}}, {10, 10}, {}},
        {"yet is laid out over the whole padding box", padded, {200, 200, 100, 100},
         {{S().Size(50, 50).Dock(kDockFill)}}, {200, 100}, {{5, 5, 190, 90}}},
        {"only sizes along each docking axis add up", nullptr, {0, 200, 0, 100}, sides, {70, 15}, {}},
        {"last-child-fill off: the last child docks by its side, the rest stays empty",
         nullptr,
         {200, 200, 100, 100},
         sides,
         {200, 100},
         {{0, 0, 30, 100}, {30, 0, 170, 15}, {160, 15, 40, 85}}},
        {"last-child-fill on: the last child takes what remains",
         lastFills,
         {200, 200, 100, 100},
         sides,
         {200, 100},
         {{0, 0, 30, 100}, {30, 0, 170, 15}, {30, 15, 170, 85}}},
        {"a gone last child: the last child in flow fills",
         lastFills,
         {200, 200, 100, 100},
         {{S().Size(30, 10).Dock(kDockLeft)}, {S().Size(20, 15).Dock(kDockTop)}, {S().Size(40, 5).Dock(kDockRight), {}, true}},
         {200, 100},
         {{0, 0, 30, 100}, {30, 0, 170, 100}}},
        {"an absolute last child: the last child in flow fills",
         lastFills,
         {200, 200, 100, 100},
         {{S().Size(30, 10).Dock(kDockLeft)}, {S().Size(40, 5).Absolute()}},
         {200, 100},
         {{0, 0, 200, 100}}},
        {"right and bottom stack inwards in child order",
         nullptr,
         {200, 200, 100, 100},
         {{S().W(30).Dock(kDockRight)}, {S().W(40).Dock(kDockRight)}, {S().H(10).Dock(kDockBottom)}, {S().H(20).Dock(kDockBottom)}},
         {200, 100},
         {{170, 0, 30, 100}, {130, 0, 40, 100}, {0, 90, 130, 10}, {0, 70, 130, 20}}},
        {"once the width is used up later children get width 0",
         nullptr,
         {100, 100, 50, 50},
         {{S().W(60).Dock(kDockLeft)}, {S().W(60).Dock(kDockRight)}, {S().H(10).Dock(kDockTop)}, {{}, {50, 10}}},
         {100, 50},
         {{0, 0, 60, 50}, {40, 0, 60, 50}, {60, 0, 0, 10}, {60, 10, 0, 40}}},
    };
    RunLayoutCases(cases);
}

} // namespace
} // namespace foundation::ui
