// Measure and layout: lengths against their basis, limits, the box around content, device-pixel
// snapping, absolute children, margins wider than the space, and what roots do with their children.
#include "UiTreeSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace foundation::ui {
namespace {

using uitest::ContentView;
using uitest::New;

// Leaves the unit selector at its default, which is what makes the plain field the one that
// counts.
Unit Plain(float v)
{
    Unit u;
    u.plain = v;
    return u;
}

// Each row measures a fresh, unattached view once. Constraints are listed as minimum width,
// maximum width, minimum height, maximum height; an empty list leaves both directions unbounded.
TEST(UiLayout, MeasureResolvesSizesAndLimitsAgainstTheConstraints)
{
    struct Case
    {
        const char* what;
        LayoutStyle layout;
        BoxConstraints constraints;
        core::Float2 expected;
        core::Float2 content{-1, -1}; // negative: measured as an empty view
        float stylePadding = 0;
        float styleBorder = 0;
    };
    std::vector<Case> cases;
    {
        LayoutStyle l;
        // A percentage needs a bounded maximum as its basis: 50 percent of 300 is 150, while
        // without a bound there is nothing to take half of and the result is 0. The height is 0 in
        // both rows because the view is empty.
        l.width.Set(SizeSpec::Percent(50));
        cases.push_back({"50 percent of an unbounded width is 0", l, {}, {0, 0}});
        cases.push_back({"50 percent of 300", l, {0, 300, 0, 100}, {150, 0}});
    }
    {
        LayoutStyle l;
        // The view's own maximum is applied after its minimum, giving 80. BoxConstraints settles
        // the same conflict the other way round, as LayoutStylesCompareEveryField checks.
        l.minWidth.Set(Plain(100));
        l.maxWidth.Set(Plain(80));
        cases.push_back({"a max below the min wins", l, {}, {80, 0}});
    }
    {
        LayoutStyle l;
        l.width.Set(SizeSpec::Fixed(40));
        // The measured size leaves the margin out: the result is 40, not 40 + 2 * 5 = 50.
        l.margin.Set(Thickness(5));
        cases.push_back({"a fixed width inside margins", l, {0, 200, 0, 200}, {40, 0}});
    }
    {
        LayoutStyle l;
        Unit pt;
        // The selector decides which field of Unit is read: 1 takes pt and 4 takes em. 30 pt at 96
        // units to 72 points is 40, and 2 em of 16 is 32.
        pt.unit = 1;
        pt.pt = 30;
        l.height.value.mode = SizeMode::Length;
        l.height.Set(SizeSpec{SizeMode::Length, pt});
        Unit em;
        em.unit = 4;
        em.em = 2;
        l.width.Set(SizeSpec{SizeMode::Length, em});
        cases.push_back({"30 pt and 2 em (16 units each)", l, {}, {32, 40}});
    }
    // Both sides count: 10 + 2 * 4 + 2 * 1 = 20.
    cases.push_back({"content (10, 10) + padding 4 + border 1 from the style", {}, {}, {20, 20}, {10, 10}, 4, 1});
    for (const Case& c : cases)
    {
        const core::RefPtr<View> v = New<ContentView>(c.content);
        // Set only where the row asks for it, so the other rows run with no style value at all
        // rather than with an explicit zero.
        if (c.stylePadding > 0)
            v->SetStyle(StyleProperty::Padding, Thickness(c.stylePadding));
        if (c.styleBorder > 0)
            v->SetStyle(StyleProperty::BorderWidth, c.styleBorder);
        v->SetLayout(c.layout);
        v->Measure(c.constraints);
        EXPECT_FLOAT_EQ(v->MeasuredSize().x, c.expected.x) << c.what;
        EXPECT_FLOAT_EQ(v->MeasuredSize().y, c.expected.y) << c.what;
    }
}

TEST(UiLayout, ContentIsMeasuredInsideItsPaddingAndBorder)
{
    const core::RefPtr<ContentView> label = New<ContentView>(core::Float2{10, 10}, Thickness(4));
    label->Measure({});
    EXPECT_TRUE(label->MeasuredSize() == core::Float2(18, 18)) << "content 10 plus padding 4 each side";
    // The maximum width of 12 cuts the 18 the label wants; the height has no bound and stays at
    // 18.
    label->Measure({0, 12, 0, kUnbounded});
    EXPECT_TRUE(label->MeasuredSize() == core::Float2(12, 18)) << "the constraints still apply";

    // The border adds to the padding side by side.
    BoxMetrics metrics;
    metrics.padding = Thickness(4);
    metrics.border = Thickness(1);
    EXPECT_TRUE(metrics.Chrome() == Thickness(5));

    // A group pads its stacked children with its own padding.
    const core::RefPtr<ViewGroup> group = New<ViewGroup>();
    group->SetPadding(Thickness(5));
    group->AddView(New<ContentView>(core::Float2{10, 10}).Get());
    group->AddView(New<ContentView>(core::Float2{4, 30}).Get());
    group->Measure({});
    // Stacked children share one spot, so the group takes the largest of each side and not the
    // sum: max(10, 4) + 10 = 20 wide and max(10, 30) + 10 = 40 high.
    EXPECT_TRUE(group->MeasuredSize() == core::Float2(20, 40));
    group->Layout(0, 0, 20, 40);
    // The narrower child starts at the padding and keeps its measured width of 4; it is not
    // stretched to the 10 units of the content box.
    EXPECT_TRUE(group->GetChildAt(1)->Bounds() == core::Rectangle(5, 5, 4, 30));
    EXPECT_TRUE(group->ContentBounds() == core::Rectangle(5, 5, 10, 30));
}

// The child hangs under a root of scale 1.5 because snapping depends on that scale. Layout is
// called on it directly, so each row controls the exact position and width passed in.
TEST(UiLayout, LayoutSnapsToDevicePixelsAndKeepsMarginsInside)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 300, 300, 1.5f);
    const core::RefPtr<ViewGroup> holder = New<ViewGroup>();
    root->AddView(holder.Get());
    const core::RefPtr<View> child = New<View>();
    holder->AddView(child.Get());

    // Edges in device pixels: N(v) rounds halves away from zero.
    struct Case
    {
        const char* what;
        float x, width;
        Thickness margin;
        // Expected edges in device pixels; the checks divide them by 1.5 to get back to units.
        float leftPx, rightPx;
    };
    // Left and right edges are rounded separately and the width is their difference. For x 1 and
    // width 10 the edges 1.5 and 16.5 become 2 and 17, so 15 pixels, or 10 units, remain. In the
    // last row margins of 6 + 6 exceed the width of 8; the width stops at zero instead of turning
    // negative, and both edges fall at (10 + 6) * 1.5 = 24.
    const Case cases[] = {
        {"x 0.3, width 10: N(0.45) = 0 and N(15.45) = 15", 0.3f, 10, {}, 0, 15},
        {"x 1, width 10: N(1.5) = 2 and N(16.5) = 17", 1.0f, 10, {}, 2, 17},
        {"margins past the width: zero width at x + left margin", 10, 8, {6, 0, 6, 0}, 24, 24},
    };
    for (const Case& c : cases)
    {
        LayoutStyle l;
        l.margin.Set(c.margin);
        child->SetLayout(l);
        child->Layout(c.x, 0, c.width, 4);
        const core::Rectangle& b = child->Bounds();
        EXPECT_FLOAT_EQ(b.x, c.leftPx / 1.5f) << c.what;
        // The width comes from subtracting two rounded edges, so it may miss the quotient by a few
        // float steps; hence a tolerance here.
        EXPECT_NEAR(b.width, (c.rightPx - c.leftPx) / 1.5f, 1e-5f) << c.what;
        EXPECT_FLOAT_EQ(b.height, 4.0f) << c.what;
    }
    context.RemoveRootView(root.Get());
}

// The box fills the 200 x 100 root and its padding of 2 leaves an inner area of 196 x 96 at (2,
// 2). Edge offsets are counted from that inner area, not from the box's outer bounds.
TEST(UiLayout, AbsoluteChildrenArePlacedByTheirEdges)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 200, 100);
    const core::RefPtr<ViewGroup> box = New<ViewGroup>();
    root->AddView(box.Get());
    box->SetPadding(Thickness(2));

    struct Case
    {
        const char* what;
        // Each edge pairs a value with a declared flag. An undeclared edge takes no part in the
        // placement, which differs from one declared as 0.
        Declared<float> left, top, right, bottom;
        SizeSpec width;
        core::Rectangle expected;
    };
    const Declared<float> none{};
    const SizeSpec wrap{};
    // Right 10 with width 30 puts x at 2 + 196 - 10 - 30 = 158. With all edges given and no width,
    // x is 2 + 10 = 12 and the width 196 - 10 - 20 = 166; the height is 96 - 5 - 5 = 86. An
    // undeclared vertical pair falls back to the inner top at 2, and the empty view's own height
    // is 0.
    const Case cases[] = {
        {"only right 10: 10 from the inner right edge", none, none, {10, true}, none, SizeSpec::Fixed(30),
         {2 + 196 - 10 - 30, 2, 30, 0}},
        {"left and right: the width spans between them", {10, true}, {5, true}, {20, true}, {5, true}, wrap,
         {12, 7, 166, 86}},
        {"bottom only", none, none, none, {4, true}, SizeSpec::Fixed(8), {2, 2 + 96 - 4, 8, 0}},
    };
    for (const Case& c : cases)
    {
        const core::RefPtr<View> child = New<View>();
        LayoutStyle l;
        l.absolute.Set(true);
        l.left = c.left;
        l.top = c.top;
        l.right = c.right;
        l.bottom = c.bottom;
        l.width.Set(c.width);
        box->AddView(child.Get(), l);
        context.UpdateRootView(root.Get());
        EXPECT_TRUE(child->Bounds() == c.expected)
            << c.what << ": (" << child->Bounds().x << ", " << child->Bounds().y << ", " << child->Bounds().width
            << ", " << child->Bounds().height << ")";
        // Each row gets a new child, so taking this one out keeps the box down to the single view
        // under test.
        box->RemoveView(child.Get());
    }
    context.RemoveRootView(root.Get());
}

TEST(UiLayout, RootsFillEveryChildAndSkipGoneOnes)
{
    UIContext context(core::DefaultAllocator());
    // The size is physical: 300 x 150 pixels at scale 1.5 make the 200 x 100 units expected below.
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 300, 150, 1.5f);
    const core::RefPtr<ContentView> shown = New<ContentView>(core::Float2{5, 5});
    const core::RefPtr<ContentView> gone = New<ContentView>(core::Float2{5, 5});
    gone->SetVisibility(Visibility::Gone);
    LayoutStyle absolute;
    absolute.absolute.Set(true);
    const core::RefPtr<ContentView> floating = New<ContentView>(core::Float2{5, 5});
    root->AddView(shown.Get());
    root->AddView(gone.Get());
    root->AddView(floating.Get(), absolute);
    context.UpdateRootView(root.Get());
    EXPECT_TRUE(root->MeasuredSize() == core::Float2(200, 100));
    EXPECT_TRUE(shown->Bounds() == core::Rectangle(0, 0, 200, 100));
    EXPECT_TRUE(floating->Bounds() == core::Rectangle(0, 0, 200, 100)) << "absolute or not, a root child fills";
    // The content is 5 x 5, so a size of zero shows that the measure never reached this view.
    EXPECT_TRUE(gone->MeasuredSize() == core::Float2(0, 0)) << "a gone root child is not measured";
    EXPECT_TRUE(gone->Bounds() == core::Rectangle(0, 0, 0, 0)) << "nor laid out";
    context.RemoveRootView(root.Get());
}

TEST(UiLayout, LayoutStylesCompareEveryField)
{
    LayoutStyle a, b;
    EXPECT_TRUE(a == b);
    // Only the declared flag is meant to differ here; the value is the 0 an untouched field holds.
    b.zIndex = Declared<int32_t>(0, true);
    EXPECT_FALSE(a == b) << "the declared flag counts";
    b = a;
    b.flexGrow.Set(std::numeric_limits<float>::quiet_NaN());
    // A straight copy still compares unequal, since the NaN in flexGrow is unequal to itself.
    LayoutStyle c = b;
    EXPECT_FALSE(b == c) << "NaN never equals";
    // Starting again from the default style leaves alignSelf as the single difference.
    b = a;
    b.alignSelf = AlignSelf::Center;
    EXPECT_FALSE(a == b);

    // Setting an equal layout does not invalidate.
    const core::RefPtr<View> v = New<View>();
    // Clears whatever creation left in the flag, so the two reads below depend on SetLayout alone.
    v->ClearRedrawFlag();
    v->SetLayout(LayoutStyle{});
    EXPECT_FALSE(v->NeedsRedraw());
    v->SetLayout(b);
    EXPECT_TRUE(v->NeedsRedraw());
    EXPECT_TRUE(v->Layout() == b);
    // The style in force changes only alignSelf, so the view is neither absolute nor gone and
    // takes part in normal flow.
    EXPECT_TRUE(View::IsInFlow(v.Get()));

    // The child has no margin, so the full width of 30 is passed on as its maximum.
    EXPECT_TRUE(ViewGroup::AvailForChild(30, 40, v.Get()).maxWidth == 30);
    EXPECT_FALSE(IsUnitSet(Unit{}));
    // Minimum 50 and maximum 40 contradict each other on purpose: 45 is raised to 50 and not cut
    // back to 40.
    BoxConstraints k{50, 40, 0, 10};
    EXPECT_FLOAT_EQ(k.ConstrainWidth(45), 50) << "the minimum wins over the maximum";
    // The argument is a fallback for the unbounded case only: a maximum of 10 is returned as it
    // is, while default constraints give back the -1.
    EXPECT_FLOAT_EQ(k.BoundedMaxHeight(-1), 10);
    EXPECT_FLOAT_EQ(BoxConstraints{}.BoundedMaxHeight(-1), -1);
}

// A group that measures its child, makes an edit, then measures it again within one pass.
class EditingGroup : public ViewGroup
{
public:
    std::function<void(EditingGroup&)> edit;
    // A measured width cannot be -1, so the checks fail if OnMeasure never ran.
    float before = -1, after = -1;

    // Needs a child and a non-empty edit, as calling an empty std::function throws. Both measures
    // pass identical constraints, so a reused first result would show up as an unchanged width.
    void OnMeasure(const BoxConstraints& k) override
    {
        View* child = GetChildAt(0);
        child->Measure({0, 200, 0, 200});
        before = child->MeasuredSize().x;
        edit(*this);
        child->Measure({0, 200, 0, 200});
        after = child->MeasuredSize().x;
        // Asks for nothing itself and takes the minimum it is given, so exact constraints are
        // still met.
        SetMeasuredSize({k.ConstrainWidth(0), k.ConstrainHeight(0)});
    }
};

// Each edit changes a style or scale the child's width depends on while the parent is in the
// middle of measuring. The width before proves the rule was not yet in force, and the width after
// proves the second measure saw the edit.
TEST(UiLayout, EditsWithinAPassReachTheMeasuresAfterThem)
{
    struct Case
    {
        const char* what;
        std::function<void(EditingGroup&)> edit;
        float after;
        // The child's content width, which holds as long as no rule sets a width.
        float before = 10;
        LayoutStyle layout;
    };
    LayoutStyle devicePixels;
    Unit px;
    // Selector 2 reads the px field, in device pixels: 60 of them are 60 units at scale 1 and 20
    // units at scale 3.
    px.unit = 2;
    px.px = 60;
    devicePixels.width.Set(SizeSpec{SizeMode::Length, px});
    // The expected widths come from separate rules: 50 from the class added by the edit, 30 from
    // the disabled state that the child takes over from its parent, and 40 from the sheet set on
    // the parent. Distinct numbers show which rule took effect.
    const Case cases[] = {
        {"a class the sheet sizes", [](EditingGroup& g) { g.GetChildAt(0)->AddClass(u8"wide"); }, 50},
        {"the parent disabled", [](EditingGroup& g) { g.SetEnabled(false); }, 30},
        {"a local sheet on the parent",
         [](EditingGroup& g) {
             const core::RefPtr<StyleSheet> local = New<StyleSheet>();
             local->ForClass(u8"child")->Set(StyleProperty::Width, 40.0f);
             g.SetLocalStyleSheet(local);
         },
         40},
        {"the root's scale under a device-pixel width", [](EditingGroup& g) { g.Root()->SetDpiScale(3); }, 20, 60,
         devicePixels},
    };
    // Attached, the sheet is the context's; detached, the root's own.
    for (const bool attached : {true, false})
        for (const Case& c : cases)
        {
            UIContext context(core::DefaultAllocator());
            // Neither rule matches the child at first: it lacks the class and is enabled, so the
            // first measure still sees plain content.
            const core::RefPtr<StyleSheet> sheet = New<StyleSheet>();
            sheet->ForClass(u8"wide")->Set(StyleProperty::Width, 50.0f);
            sheet->ForTypeState(&View::StaticType(), ControlState::Disabled)->Set(StyleProperty::Width, 30.0f);
            core::RefPtr<RootView> root;
            if (attached)
            {
                context.SetStyleSheet(sheet);
                root = uitest::NewRoot(context, 300, 300);
            }
            else
            {
                root = New<RootView>();
                root->SetPhysicalSize({300, 300});
                root->SetLocalStyleSheet(sheet);
            }
            const core::RefPtr<EditingGroup> group = New<EditingGroup>();
            group->edit = c.edit;
            root->AddView(group.Get());
            const core::RefPtr<ContentView> child = New<ContentView>(core::Float2{10, 10});
            // Matches the rule in the local sheet of the third case; the other cases have no rule
            // for it.
            child->AddClass(u8"child");
            child->SetLayout(c.layout);
            group->AddView(child.Get());
            // A detached root has no context to run the update, so it is measured directly at the
            // same 300 x 300.
            if (attached)
                context.UpdateRootView(root.Get());
            else
                root->Measure(BoxConstraints::Exact(300, 300));
            EXPECT_FLOAT_EQ(group->before, c.before) << c.what << (attached ? "" : ", detached");
            EXPECT_FLOAT_EQ(group->after, c.after) << c.what << (attached ? "" : ", detached");
            if (attached)
                context.RemoveRootView(root.Get());
        }
}

} // namespace
} // namespace foundation::ui
