// Frame and absolute layouts, as (constraints, children) -> rectangles, and the type records and
// registry names every layout container shares.
#include "Foundation/UiCore/Layouts/AbsoluteLayout.h"
#include "Foundation/UiCore/Layouts/DockLayout.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/Layouts/FlowLayout.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/Layouts/GridLayout.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "LayoutCases.h"

#include <gtest/gtest.h>

#include <cstring>

namespace foundation::ui {
namespace {

using uitest::Kid;
using uitest::kUnchecked;
using uitest::LayoutCase;
using uitest::New;
using uitest::RunLayoutCases;
using S = uitest::Style;

// Checks that the type record, the live object and the registry agree for the six containers.
// Types are compared by address, so this relies on there being a single record per type.
TEST(UiLayouts, EachContainerHasItsTypeRecordAndRegistryNames)
{
    // Must come before the lookups below, which expect the built-in names to be registered.
    UITypeRegistry::RegisterBuiltins();
    // The name appears twice because the type record holds plain char text while the registry is
    // asked with UTF-8 text. The instance is held as a View, so GetType() has to report the
    // concrete class through the base.
    const struct
    {
        const char* name;
        const char8_t* name8;
        const char8_t* alias;
        core::TypeInfo const* type;
        core::RefPtr<View> instance;
    } rows[] = {
        {"FrameLayout", u8"FrameLayout", u8"Frame", &FrameLayout::StaticType(), New<FrameLayout>()},
        {"AbsoluteLayout", u8"AbsoluteLayout", u8"Absolute", &AbsoluteLayout::StaticType(), New<AbsoluteLayout>()},
        {"FlowLayout", u8"FlowLayout", u8"Flow", &FlowLayout::StaticType(), New<FlowLayout>()},
        {"DockLayout", u8"DockLayout", u8"Dock", &DockLayout::StaticType(), New<DockLayout>()},
        {"GridLayout", u8"GridLayout", u8"Grid", &GridLayout::StaticType(), New<GridLayout>()},
        {"FlexLayout", u8"FlexLayout", u8"Flex", &FlexLayout::StaticType(), New<FlexLayout>()},
    };
    for (const auto& row : rows)
    {
        EXPECT_STREQ(row.type->name, row.name);
        EXPECT_STREQ(row.type->ns, "rtti::ui") << row.name;
        EXPECT_EQ(row.type->base, &ViewGroup::StaticType()) << row.name;
        EXPECT_EQ(row.instance->GetType(), row.type) << row.name;
        EXPECT_EQ(UITypeRegistry::Resolve(row.name8), row.type) << row.name;
        // The short name must lead to the very same record as the full name, not to a copy of it.
        EXPECT_EQ(UITypeRegistry::Resolve(row.alias), row.type) << row.name << " by its short name";
    }
}

// Children are placed independently, so they may overlap, and a child larger than the frame is not
// shrunk to fit.
TEST(UiLayouts, FrameLayoutPlacesEachChildByItsGravity)
{
    // Adds 10 to the width and to the height. This chrome is also clamped: with a minimum width of
    // 30 and a maximum height of 4, an empty frame is 30 x 4.
    const auto padded = [](FrameLayout& f) { f.SetPadding(Thickness(5)); };
    // Width and height take their maxima separately: a 40 x 20 child and a 10 x 30 child with
    // margin 1, so 12 x 32, give 40 + 10 = 50 by 32 + 10 = 42. Centring 100 in 60 starts at (60 -
    // 100) / 2 = -20. For bottom-right the 30 x 20 margin box goes to (70, 30), and the margin of
    // 5 then moves the child to (75, 35). The match child gets 90 - 10 = 80.
    const std::vector<LayoutCase<FrameLayout>> cases = {
        {"no children: the chrome alone", padded, {0, 200, 0, 200}, {}, {10, 10}, {}},
        {"no children: the chrome clamped by the constraints", padded, {30, 200, 0, 4}, {}, {30, 4}, {}},
        {"gravity 0 sits top-left in the padding box with its measured size",
         padded,
         {100, 100, 100, 100},
         {{S().Size(40, 20)}},
         {100, 100},
         {{5, 5, 40, 20}}},
        {"the size is the largest margin box plus the chrome",
         padded,
         {0, 500, 0, 500},
         {{S().Size(40, 20)}, {S().Size(10, 30).Margin(Thickness(1))}},
         {50, 42},
         {{5, 5, 40, 20}, {6, 6, 10, 30}}},
        {"Center of 100 in 60 goes negative",
         nullptr,
         {60, 60, 60, 60},
         {{S().Size(100, 20).Gravity(Gravity::Center)}},
         {60, 60},
         {{-20, 20, 100, 20}}},
        {"FillH with Right fills",
         nullptr,
         {100, 100, 50, 50},
         {{S().Size(40, 10).Gravity(Gravity::FillH | Gravity::Right)}},
         {100, 50},
         {{0, 0, 100, 10}}},
        {"bottom-right with a margin: the margin box is placed",
         nullptr,
         {100, 100, 50, 50},
         {{S().Size(20, 10).Margin(Thickness(5)).Gravity(Gravity::BottomRight)}},
         {100, 50},
         {{75, 35, 20, 10}}},
        {"a match child is measured at the inner maximum",
         padded,
         {0, 90, 0, 90},
         {{S().MatchW().H(10)}, {S().Size(30, 30)}},
         {90, 40},
         {{5, 5, 80, 10}, {5, 5, 30, 30}}},
        {"gone and absolute children do not count",
         nullptr,
         {0, 500, 0, 500},
         {{S().Size(30, 20)}, {S().Size(300, 300), {}, true}, {S().Size(400, 400).Absolute().Left(0).Top(0)}},
         {30, 20},
         {{0, 0, 30, 20}}},
    };
    RunLayoutCases(cases);
}

// Offsets count from the padding corner, and a margin is added on top of them. Right and bottom
// offsets do not move a child here.
TEST(UiLayouts, AbsoluteLayoutPlacesChildrenAtTheirOffsets)
{
    // Leaves an inner box of 180 x 80 in the 200 x 100 cases, starting at (10, 10).
    const auto padded = [](AbsoluteLayout& a) { a.SetPadding(Thickness(10)); };
    // A match child with left 30 gets 180 - 30 = 150 at x = 40; with left 190 the difference is
    // -10, so its width is 0. The unbounded size comes from the farthest edges: 30 + 40 = 70
    // across, and 50 + 10 + 4 = 64 down with the margins, each plus 20, giving 90 x 84. When a
    // child reaches past the maximum, as 10 + 150 does in 100, the container's own size is limited
    // but the child's is not.
    const std::vector<LayoutCase<AbsoluteLayout>> cases = {
        {"a match child runs from its left offset to the far padding edge, never below 0",
         padded,
         {200, 200, 100, 100},
         {{S().MatchW().H(10).Left(30)}, {S().MatchW().H(10).Left(190)}},
         {200, 100},
         {{40, 10, 150, 10}, {200, 10, 0, 10}}},
        {"only right and bottom offsets: at the origin",
         padded,
         {200, 200, 100, 100},
         {{S().Size(20, 20).Right(5).Bottom(5)}},
         {200, 100},
         {{10, 10, 20, 20}}},
        {"the size is the farthest offset plus margin box, plus the padding",
         padded,
         {},
         {{S().Size(40, 20).Left(30).Top(5)}, {S().Size(10, 10).Top(50).Margin(Thickness(2))}},
         {90, 84},
         {{40, 15, 40, 20}, {12, 62, 10, 10}}},
        {"a margin box wider than the container keeps its width",
         nullptr,
         {0, 100, 0, 100},
         {{S().Size(150, 20).Left(10)}},
         {100, 20},
         {{10, 0, 150, 20}}},
        {"gone and absolute children do not count",
         nullptr,
         {},
         {{S().Size(30, 20)}, {S().Size(300, 300), {}, true}, {S().Size(400, 400).Absolute().Left(0).Top(0)}},
         {30, 20},
         {{0, 0, 30, 20}}},
    };
    RunLayoutCases(cases);
}

} // namespace
} // namespace foundation::ui
