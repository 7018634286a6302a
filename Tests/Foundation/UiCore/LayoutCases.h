// What the layout container tables share: a fluent builder for a child's layout style, and a runner
// that builds a container of leaf children, measures it on given constraints, lays it out at its
// measured size and compares the container's size and every checked child rectangle. The container
// sits under a root of scale 2, so half units survive device-pixel snapping.
#pragma once

#include "Foundation/UiCore/Layouts/Gravity.h"
#include "UiTreeSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace uitest {

struct Style
{
    ui::LayoutStyle s;

    Style& W(float v) { return s.width.Set(ui::SizeSpec::Fixed(v)), *this; }
    Style& H(float v) { return s.height.Set(ui::SizeSpec::Fixed(v)), *this; }
    Style& Size(float w, float h) { return W(w).H(h); }
    Style& MatchW() { return s.width.Set(ui::SizeSpec::Fill()), *this; }
    Style& MatchH() { return s.height.Set(ui::SizeSpec::Fill()), *this; }
    Style& Margin(ui::Thickness m) { return s.margin.Set(m), *this; }
    Style& Gravity(ui::Gravity g) { return s.gravity = static_cast<int32_t>(g), *this; }
    Style& Dock(int32_t side) { return s.dock = side, *this; }
    Style& Left(float v) { return s.left.Set(v), *this; }
    Style& Top(float v) { return s.top.Set(v), *this; }
    Style& Right(float v) { return s.right.Set(v), *this; }
    Style& Bottom(float v) { return s.bottom.Set(v), *this; }
    Style& Absolute() { return s.absolute.Set(true), *this; }
    Style& Grow(float v) { return s.flexGrow.Set(v), *this; }
    Style& Basis(float plain)
    {
        ui::Unit u;
        u.plain = plain;
        return s.flexBasis.Set(u), *this;
    }
    Style& BasisPercent(float percent)
    {
        ui::Unit u;
        u.unit = 3;
        u.percent = percent;
        return s.flexBasis.Set(u), *this;
    }
    Style& Self(ui::AlignSelf a) { return s.alignSelf = a, *this; }
    Style& Cell(int32_t row, int32_t column) { return s.gridRow = row, s.gridColumn = column, *this; }
    Style& Span(int32_t rows, int32_t columns) { return s.gridRowSpan = rows, s.gridColumnSpan = columns, *this; }
};

// A leaf: its style, the content size it reports, and whether it is gone.
struct Kid
{
    Style style;
    core::Float2 content{0.0f, 0.0f};
    bool gone = false;
};

// A child rectangle the case does not check.
inline constexpr core::Rectangle kUnchecked{-1.0f, -1.0f, -1.0f, -1.0f};

template <typename Group>
struct LayoutCase
{
    const char* what;
    std::function<void(Group&)> configure;
    ui::BoxConstraints constraints;
    std::vector<Kid> kids;
    core::Float2 size;
    // Bounds in the container's coordinates, one per kid; kUnchecked skips one.
    std::vector<core::Rectangle> rects;
};

// The container of a case, measured and laid out, under `root`.
template <typename Group>
core::RefPtr<Group> BuildAndRun(const LayoutCase<Group>& c, ui::RootView& root)
{
    core::RefPtr<Group> group = New<Group>();
    if (c.configure)
        c.configure(*group);
    root.AddView(group.Get());
    for (const Kid& kid : c.kids)
    {
        const core::RefPtr<ContentView> leaf = New<ContentView>(kid.content);
        leaf->SetLayout(kid.style.s);
        if (kid.gone)
            leaf->SetVisibility(ui::Visibility::Gone);
        group->AddView(leaf.Get());
    }
    group->Measure(c.constraints);
    group->Layout(0.0f, 0.0f, group->MeasuredSize().x, group->MeasuredSize().y);
    return group;
}

template <typename Group>
void RunLayoutCases(const std::vector<LayoutCase<Group>>& cases)
{
    for (const LayoutCase<Group>& c : cases)
    {
        const core::RefPtr<ui::RootView> root = New<ui::RootView>();
        root->SetDpiScale(2.0f);
        const core::RefPtr<Group> group = BuildAndRun(c, *root);
        EXPECT_FLOAT_EQ(group->MeasuredSize().x, c.size.x) << c.what << ": width";
        EXPECT_FLOAT_EQ(group->MeasuredSize().y, c.size.y) << c.what << ": height";
        ASSERT_LE(c.rects.size(), c.kids.size()) << c.what;
        for (size_t i = 0; i < c.rects.size(); ++i)
        {
            const core::Rectangle& e = c.rects[i];
            if (e.width < 0.0f)
                continue;
            const core::Rectangle& a = group->GetChildAt(i)->Bounds();
            EXPECT_TRUE(a.x == e.x && a.y == e.y && a.width == e.width && a.height == e.height)
                << c.what << ": child " << i << " at (" << a.x << ", " << a.y << ") " << a.width << " x " << a.height
                << ", expected (" << e.x << ", " << e.y << ") " << e.width << " x " << e.height;
        }
    }
}

} // namespace uitest
