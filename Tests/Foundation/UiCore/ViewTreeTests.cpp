// The view tree: moves between groups, clamped inserts and moves, z-ordered drawing and hit
// testing, visibility, hit-test flags, render transforms in hit tests, effective visibility, the
// popup-layer slot, queued removal, and the contract that keeps tree edits out of drawing.
#include "Support/AssertCapture.h"
#include "UiTreeSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace foundation::ui {
namespace {

using uitest::LoggingView;
using uitest::New;

// Gives the children in child order, which is not the drawing order once z-indices differ. The
// length is passed along, so the names need no terminating zero.
std::vector<std::string> Names(const ViewGroup& group)
{
    std::vector<std::string> names;
    for (uint64_t i = 0; i < group.ChildCount(); ++i)
    {
        const core::StringView n = group.GetChildAt(i)->Name();
        names.emplace_back(reinterpret_cast<const char*>(n.Data()), n.Size());
    }
    return names;
}

core::RefPtr<View> Named(const char* name)
{
    core::RefPtr<View> v = New<View>();
    v->SetName(core::StringView(reinterpret_cast<const char8_t*>(name)));
    return v;
}

// Sets the z-index and leaves the rest of the layout at its defaults, so FillingAt can build on
// it.
LayoutStyle ZIndex(int32_t z)
{
    LayoutStyle l;
    l.zIndex.Set(z);
    return l;
}

// Fills whatever space its group offers.
LayoutStyle FillingAt(int32_t z)
{
    LayoutStyle l = ZIndex(z);
    l.width.Set(SizeSpec::Fill());
    l.height.Set(SizeSpec::Fill());
    return l;
}

TEST(UiViewTree, AddingAChildOfAnotherGroupMovesItBetweenContexts)
{
    UIContext first(core::DefaultAllocator()), second(core::DefaultAllocator());
    const core::RefPtr<RootView> a = uitest::NewRoot(first, 100, 100);
    const core::RefPtr<RootView> b = uitest::NewRoot(second, 100, 100);
    const core::RefPtr<ViewGroup> panel = New<ViewGroup>();
    const core::RefPtr<View> leaf = New<View>();
    // The leaf joins the panel while the panel is still detached. Attaching the panel afterwards
    // must then register the whole subtree and not just the view that was passed in.
    panel->AddView(leaf.Get());
    a->AddView(panel.Get());
    EXPECT_EQ(first.GetViewById(leaf->Id()), leaf.Get()) << "the subtree attaches with its group";
    // Building the trees has already asked for layout. Clearing both contexts makes the two
    // NeedsLayout checks below depend on the move alone.
    first.ClearLayoutDamage();
    second.ClearLayoutDamage();

    // There is no RemoveView first: AddView itself must take the panel out of its old parent and
    // carry the leaf's registration from one context to the other.
    b->AddView(panel.Get());
    EXPECT_EQ(a->ChildCount(), 0u);
    EXPECT_EQ(panel->Parent(), b.Get());
    EXPECT_EQ(first.GetViewById(leaf->Id()), nullptr);
    EXPECT_EQ(first.GetViewById(panel->Id()), nullptr);
    EXPECT_EQ(second.GetViewById(leaf->Id()), leaf.Get());
    EXPECT_EQ(leaf->Context(), &second);
    EXPECT_TRUE(first.NeedsLayout());
    EXPECT_TRUE(second.NeedsLayout());

    // Adding a present child, null or the group itself changes nothing.
    b->AddView(panel.Get());
    b->AddView(nullptr);
    // The count of 1 expected below is the leaf from the start of the test; a group that accepted
    // itself would have two children and form a cycle.
    panel->AddView(panel.Get());
    EXPECT_EQ(b->ChildCount(), 1u);
    EXPECT_EQ(panel->ChildCount(), 1u);

    // A group that is the only holder of a moving child keeps it alive through the move.
    const core::RefPtr<ViewGroup> other = New<ViewGroup>();
    // A raw pointer on purpose: once the inner scope ends, the panel holds the last reference to
    // the view.
    View* loose = nullptr;
    {
        const core::RefPtr<View> only = New<View>();
        panel->AddView(only.Get());
        loose = only.Get();
    }
    // The new group has to take its reference before the panel lets go. In the other order the
    // count would reach zero and the pointer would dangle in the middle of the move.
    other->AddView(loose);
    EXPECT_EQ(other->GetChildAt(0), loose);
    EXPECT_EQ(loose->Context(), nullptr) << "a detached group gives no context";

    // A view attached without a parent leaves its context when a detached group takes it.
    const core::RefPtr<View> orphan = New<View>();
    // This view is registered with the context but has no parent, so no removal from a parent
    // could detach it. AddView has to look at the view's own context as well.
    second.AttachView(orphan.Get());
    other->AddView(orphan.Get());
    EXPECT_EQ(second.GetViewById(orphan->Id()), nullptr);
    EXPECT_EQ(orphan->Context(), nullptr);

    // The roots leave while both contexts still exist. The contexts are declared first and so are
    // destroyed after the references below them.
    second.RemoveRootView(b.Get());
    first.RemoveRootView(a.Get());
}

TEST(UiViewTree, InsertsAndMovesClampTheirIndex)
{
    const core::RefPtr<ViewGroup> g = New<ViewGroup>();
    const core::RefPtr<View> a = Named("a"), b = Named("b"), c = Named("c"), d = Named("d");
    g->AddView(a.Get());
    // With one child present, 99 becomes 1 and the result is a, b. Inserting c at 0 then gives c,
    // a, b.
    g->InsertView(b.Get(), 99);
    g->InsertView(c.Get(), 0);
    EXPECT_EQ(Names(*g), (std::vector<std::string>{"c", "a", "b"})) << "past the end appends";
    // Moving differs from inserting in that the count stays at three, so the last valid place is
    // index 2 and not 3.
    g->MoveView(c.Get(), 99);
    EXPECT_EQ(Names(*g), (std::vector<std::string>{"a", "b", "c"})) << "past the end moves last";
    g->MoveView(b.Get(), 0);
    EXPECT_EQ(Names(*g), (std::vector<std::string>{"b", "a", "c"}));
    // The view d has no parent yet. Moving it must not insert it, and removing it must not disturb
    // the others.
    g->MoveView(d.Get(), 0);
    g->RemoveView(d.Get());
    EXPECT_EQ(Names(*g), (std::vector<std::string>{"b", "a", "c"})) << "absent children are ignored";
    g->RemoveView(a.Get());
    EXPECT_EQ(Names(*g), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(a->Parent(), nullptr);
    g->InsertView(d.Get(), 1, ZIndex(3));
    EXPECT_EQ(Names(*g), (std::vector<std::string>{"b", "d", "c"}));
    EXPECT_EQ(d->Layout().zIndex.value, 3) << "the layout comes with the insert";
    g->RemoveAllViews();
    EXPECT_EQ(g->ChildCount(), 0u);
    EXPECT_EQ(b->Parent(), nullptr);

    // While this is in scope a failed contract check is recorded, so the test can go on to look at
    // both the returned null and the text of the failed condition.
    test::ScopedAssertCapture capture;
    EXPECT_EQ(g->GetChildAt(0), nullptr);
    EXPECT_EQ(capture.Last().expression, "index < m_size");
}

TEST(UiViewTree, ZIndexOrdersDrawingAndReverseHitTesting)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 100, 100);
    std::vector<std::string> log;
    const char* names[] = {"first", "second", "third"};
    // The middle child has the highest index, so the drawing order first, third, second differs
    // from both child order and its reverse.
    const int32_t z[] = {0, 5, 0};
    std::vector<core::RefPtr<LoggingView>> views;
    for (int i = 0; i < 3; ++i)
    {
        views.push_back(New<LoggingView>(&log, names[i]));
        root->AddView(views.back().Get(), ZIndex(z[i]));
    }
    context.UpdateRootView(root.Get());
    vg::VGContext vgc;
    context.DrawRootView(root.Get(), vgc);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third", "second"}));
    EXPECT_EQ(root->HitTest({50, 50}), views[1].Get()) << "the highest z-index is hit first";
    // With the z 5 view out of the way the two left both have index 0. The third was drawn over
    // the first, so it has to take the hit.
    views[1]->SetVisibility(Visibility::Hidden);
    EXPECT_EQ(root->HitTest({50, 50}), views[2].Get()) << "then the later of equal z-indices";

    // All z-indices equal keep child order.
    log.clear();
    // The view is shown again and its index set to 0 with no layout pass before the next draw, so
    // the order has to follow the new value at once.
    views[1]->SetVisibility(Visibility::Visible);
    views[1]->SetLayout(ZIndex(0));
    context.DrawRootView(root.Get(), vgc);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
    context.RemoveRootView(root.Get());
}

TEST(UiViewTree, WideGroupsOrderMoreThanTheInlineSlots)
{
    // 70 children with falling z-indices inside a group of 66: both spill past the 64 inline
    // slots, one nested in the other.
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 100, 100);
    std::vector<std::string> log;
    std::vector<core::RefPtr<View>> keep;
    // Will hold the inner group and 65 plain views, 66 children in all.
    const core::RefPtr<ViewGroup> outer = New<ViewGroup>();
    root->AddView(outer.Get());
    const core::RefPtr<ViewGroup> inner = New<ViewGroup>();
    // Added first yet drawn last, because its index 1 is above the 0 of the 65 views that follow.
    outer->AddView(inner.Get(), FillingAt(1));
    for (int i = 0; i < 65; ++i)
    {
        keep.push_back(New<LoggingView>(&log, "outer"));
        outer->AddView(keep.back().Get());
    }
    // The 65 outer entries come first. The inner names are appended below from 69 down to 0,
    // because the child with the lowest index is drawn first.
    std::vector<std::string> expected(65, "outer");
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i)
        names.push_back("inner" + std::to_string(i));
    for (int i = 0; i < 70; ++i)
    {
        // The index is 70 - i, so inner0 gets 70 and inner69 gets 1. All the names are in place
        // before the first c_str() call, so no push_back can move the strings under those
        // pointers.
        keep.push_back(New<LoggingView>(&log, names[size_t(i)].c_str()));
        inner->AddView(keep.back().Get(), FillingAt(70 - i));
    }
    for (int i = 69; i >= 0; --i)
        expected.push_back(names[size_t(i)]);
    context.UpdateRootView(root.Get());
    vg::VGContext vgc;
    context.DrawRootView(root.Get(), vgc);
    EXPECT_EQ(log, expected) << "the z-index 1 group draws last, its children by falling index";
    // Slots 0 to 64 of keep are the outer views, which makes slot 65 inner0, the child with
    // z-index 70.
    EXPECT_EQ(root->HitTest({5, 5}), keep[65].Get()) << "topmost: the inner group's first child";
    context.RemoveRootView(root.Get());
}

TEST(UiViewTree, HiddenAndGoneChildrenAreNeitherDrawnNorHit)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 100, 100);
    std::vector<std::string> log;
    const core::RefPtr<ViewGroup> column = New<ViewGroup>();
    root->AddView(column.Get());
    const core::RefPtr<uitest::ContentView> hidden = New<uitest::ContentView>(core::Float2{30, 30});
    const core::RefPtr<uitest::ContentView> gone = New<uitest::ContentView>(core::Float2{30, 30});
    hidden->SetVisibility(Visibility::Hidden);
    gone->SetVisibility(Visibility::Gone);
    column->AddView(hidden.Get());
    column->AddView(gone.Get());
    const core::RefPtr<LoggingView> shown = New<LoggingView>(&log, "shown");
    column->AddView(shown.Get());
    context.UpdateRootView(root.Get());
    EXPECT_FLOAT_EQ(hidden->Width(), 30.0f) << "a hidden child is still measured and laid out";
    EXPECT_FLOAT_EQ(gone->Width(), 0.0f) << "a gone child is skipped by layout";
    vg::VGContext vgc;
    context.DrawRootView(root.Get(), vgc);
    EXPECT_EQ(log, (std::vector<std::string>{"shown"}));
    // The point lies inside the hidden child's 30 by 30 area, so what is tested is that its
    // visibility is respected, not that its bounds are missed.
    EXPECT_EQ(root->HitTest({10, 10}), column.Get()) << "neither the hidden nor the gone child takes the hit";

    // A pass-through group gives null where no child is hit; hit-test invisible removes a subtree.
    column->SetHitTestSelf(false);
    EXPECT_EQ(column->HitTest({10, 10}), nullptr);
    // No layout pass is needed before the next hit test, since the child was laid out while
    // hidden. The hit also shows that a group which refuses hits for itself still passes them to
    // its children.
    hidden->SetVisibility(Visibility::Visible);
    EXPECT_EQ(root->HitTest({10, 10}), hidden.Get());
    // Unlike the flag above, this one takes the children out too. The visible child no longer
    // counts and the root gets the hit.
    column->SetHitTestVisible(false);
    EXPECT_EQ(root->HitTest({10, 10}), root.Get());
    context.RemoveRootView(root.Get());
}

TEST(UiViewTree, RenderTransformsMoveHitTestsButNotCoordinates)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 400, 400);
    const core::RefPtr<ViewGroup> holder = New<ViewGroup>();
    root->AddView(holder.Get());
    const core::RefPtr<uitest::ContentView> bar = New<uitest::ContentView>(core::Float2{100, 20});
    LayoutStyle at;
    at.absolute.Set(true);
    at.left.Set(100);
    at.top.Set(100);
    holder->AddView(bar.Get(), at);
    context.UpdateRootView(root.Get());
    // The points below are worked out from this rectangle, whose centre is (150, 110), so the test
    // stops here if layout puts the bar elsewhere.
    ASSERT_TRUE(bar->Bounds() == core::Rectangle(100, 100, 100, 20));

    struct Case
    {
        const char* what;
        float rotation;
        core::Float2 scale;
        core::Float2 point;
        bool hit;
    };
    const float quarter = std::numbers::pi_v<float> / 2;
    // A quarter turn about the centre makes the bar cover x 140 to 160 and y 60 to 160: (195, 110)
    // falls outside, (150, 150) and (150, 65) inside. A scale of (2, 1) stretches it to x 50 to
    // 250, which takes in (240, 110).
    const Case cases[] = {
        {"untransformed end", 0, {1, 1}, {195, 110}, true},
        {"untransformed outside", 0, {1, 1}, {150, 135}, false},
        {"rotated: the old end misses", quarter, {1, 1}, {195, 110}, false},
        {"rotated: the turned bar is hit", quarter, {1, 1}, {150, 150}, true},
        {"rotated: above the centre", quarter, {1, 1}, {150, 65}, true},
        {"scaled (2, 1): past the old end", 0, {2, 1}, {240, 110}, true},
    };
    for (const Case& c : cases)
    {
        // Rotation and scale are both set in each case, so nothing is left over from the one
        // before.
        bar->SetRotation(c.rotation);
        bar->SetRenderScale(c.scale);
        EXPECT_EQ(root->HitTest(c.point) == bar.Get(), c.hit) << c.what;
    }
    bar->SetRotation(quarter);
    // The result is the point minus the layout position, 150 - 100 on both axes. The scale of (2,
    // 1) from the last case is still set here and has no effect either.
    EXPECT_TRUE(bar->ScreenToLocal({150, 150}) == core::Float2(50, 50)) << "conversion ignores the rotation";
    EXPECT_TRUE(bar->LocalToScreen({0, 0}) == core::Float2(100, 100));

    // Scale (2, 1) then a rotation of pi/4: the point drawn for a local spot hits the bar.
    bar->SetRenderScale({2, 1});
    bar->SetRotation(std::numbers::pi_v<float> / 4);
    bar->SetTranslation({7, -3});
    // Rebuilds the bar's transform by hand from its layout position, its translation and a pivot
    // at its centre (50, 10). The hit test is thus held to where the drawing transform puts a
    // point, and not to its own arithmetic. With an uneven scale the order of Scale and Rotate
    // matters and must stay as it is.
    vg::VGContext probe;
    probe.Translate(100, 100);
    probe.Translate(7, -3);
    probe.Translate(50, 10);
    probe.Scale(2, 1);
    probe.Rotate(std::numbers::pi_v<float> / 4);
    probe.Translate(-50, -10);
    // Three spots within the bar's own 100 by 20 area, near its right end, its top left corner and
    // its bottom edge.
    for (const core::Float2 local : {core::Float2{95, 10}, core::Float2{5, 2}, core::Float2{50, 18}})
    {
        const core::Float2 drawn = probe.TransformPoint(local);
        EXPECT_EQ(root->HitTest(drawn), bar.Get()) << "local (" << local.x << ", " << local.y << ") drawn at ("
                                                   << drawn.x << ", " << drawn.y << ")";
    }
    // Local y 30 is 10 below the bar's bottom edge at 20, so the same transform has to land
    // outside. This catches a hit test that accepts too much.
    const core::Float2 outside = probe.TransformPoint({50, 30});
    EXPECT_NE(root->HitTest(outside), bar.Get());
    context.RemoveRootView(root.Get());
}

TEST(UiViewTree, ChildrenOutsideAClipAreCulledUnlessTransformed)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 200, 200);
    const core::RefPtr<ViewGroup> clip = New<ViewGroup>();
    clip->SetClipsContent(true);
    LayoutStyle box;
    box.width.Set(SizeSpec::Fixed(50));
    box.height.Set(SizeSpec::Fixed(50));
    const core::RefPtr<ViewGroup> holder = New<ViewGroup>();
    root->AddView(holder.Get());
    holder->AddView(clip.Get(), box);
    std::vector<std::string> log;
    const char* names[] = {"inside", "outside", "moved-outside"};
    // The clip is 50 wide. The first child covers x 10 to 20 and is inside, while the other two
    // cover 120 to 130 and are outside by layout.
    const float lefts[] = {10, 120, 120};
    std::vector<core::RefPtr<LoggingView>> views;
    for (int i = 0; i < 3; ++i)
    {
        views.push_back(New<LoggingView>(&log, names[i]));
        LayoutStyle l;
        l.absolute.Set(true);
        l.left.Set(lefts[i]);
        l.width.Set(SizeSpec::Fixed(10));
        l.height.Set(SizeSpec::Fixed(10));
        clip->AddView(views.back().Get(), l);
    }
    // The shift brings the third child to x 20 to 30, within the clip, though its layout bounds
    // stay outside. Culling by those bounds would lose a view that can be seen.
    views[2]->SetTranslation({-100, 0});
    context.UpdateRootView(root.Get());
    vg::VGContext vgc;
    context.DrawRootView(root.Get(), vgc);
    EXPECT_EQ(log, (std::vector<std::string>{"inside", "moved-outside"})) << "a transformed child is never culled";

    // The cursor comes from the view or, when it asks for none, its nearest ancestor that does.
    clip->SetCursor(CursorType::Hand);
    EXPECT_EQ(views[0]->EffectiveCursor({15, 5}), CursorType::Hand);
    views[0]->SetCursor(CursorType::IBeam);
    EXPECT_EQ(views[0]->EffectiveCursor({15, 5}), CursorType::IBeam);
    context.RemoveRootView(root.Get());
}

TEST(UiViewTree, EffectiveVisibilityNeedsARoot)
{
    const core::RefPtr<ViewGroup> loose = New<ViewGroup>();
    const core::RefPtr<View> leaf = New<View>();
    loose->AddView(leaf.Get());
    EXPECT_FALSE(leaf->IsEffectivelyVisible()) << "no root at the top";
    // No UIContext takes part in this test, so the answers have to come from the parent chain and
    // the root at its top.
    const core::RefPtr<RootView> root = New<RootView>();
    root->AddView(loose.Get());
    EXPECT_TRUE(leaf->IsEffectivelyVisible());
    EXPECT_EQ(leaf->Root(), root.Get());
    loose->SetVisibility(Visibility::Hidden);
    EXPECT_FALSE(leaf->IsEffectivelyVisible());
    // The group is still hidden at this point. Enabled state is asked for separately and is also
    // taken from the ancestors, as the leaf itself was never disabled.
    loose->SetEnabled(false);
    EXPECT_FALSE(leaf->IsEffectivelyEnabled());
    EXPECT_EQ(uint32_t(leaf->GetControlState()), uint32_t(ControlState::Disabled));
}

// The using-declaration makes the inherited InstallPopupLayer public, so the test can fill the
// popup slot with a plain view.
class PopupHost : public RootView
{
public:
    using RootView::InstallPopupLayer;
};

TEST(UiViewTree, ThePopupLayerStaysTheTopmostChild)
{
    const core::RefPtr<PopupHost> root = New<PopupHost>();
    const core::RefPtr<View> a = Named("a"), layer = Named("popups"), b = Named("b"), c = Named("c");
    root->AddView(a.Get());
    // Peeking before anything is installed gives null and must not create a layer as a side
    // effect.
    EXPECT_EQ(root->PeekPopupLayer(), nullptr);
    root->InstallPopupLayer(layer);
    EXPECT_EQ(root->PeekPopupLayer(), layer.Get());
    // Both are plain appends made after the layer went in, yet they have to end up in front of it.
    // Adding the layer again must neither move nor duplicate it.
    root->AddView(b.Get());
    root->AddView(c.Get());
    root->AddView(layer.Get());
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"a", "b", "c", "popups"}));
}

TEST(UiViewTree, QueuedRemovalNeedsAnAttachedView)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<ViewGroup> loose = New<ViewGroup>();
    const core::RefPtr<View> detached = New<View>();
    loose->AddView(detached.Get());
    // The view has a parent but no context, so there is no queue to put the request in. It must
    // not be left marked as pending, because no frame would ever clear the mark.
    detached->QueueRemove();
    EXPECT_FALSE(detached->IsPendingRemoval());
    EXPECT_FALSE(context.MutationQueueRef().HasPending());

    const core::RefPtr<RootView> root = uitest::NewRoot(context, 10, 10);
    View* leaf = nullptr;
    {
        const core::RefPtr<View> v = New<View>();
        root->AddView(v.Get());
        leaf = v.Get();
    }
    // The id is copied now because the view is destroyed in BeginFrame and leaf must not be read
    // after that.
    const ViewId id = leaf->Id();
    // Two requests for one view before the same frame. The second must not act on the view again
    // after the first has released it.
    leaf->QueueRemove();
    leaf->QueueDestroy();
    EXPECT_TRUE(leaf->IsPendingRemoval());
    // The queue is worked off at the start of a frame, so until this call the view is still in the
    // tree, merely marked.
    context.BeginFrame(0.016f);
    EXPECT_EQ(root->ChildCount(), 0u);
    EXPECT_EQ(context.GetViewById(id), nullptr) << "removed, and destroyed with its last reference";
    context.RemoveRootView(root.Get());
}

// Tries a tree edit from inside the drawing pass.
class EditingView : public View
{
public:
    explicit EditingView(ViewGroup* target) : m_target(target) {}
    void OnDraw(UIDrawContext&) override
    {
        // The member keeps the new view alive whatever AddView does with it, so the edit can be
        // refused without leaving a dangling pointer.
        m_child = New<View>();
        m_target->AddView(m_child.Get());
    }
    core::RefPtr<View> m_child;

private:
    // Not owned. The test holds a reference to the group that outlasts the draw.
    ViewGroup* m_target;
};

TEST(UiViewTree, EditingTheTreeWhileDrawingIsAContractViolation)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 50, 50);
    const core::RefPtr<ViewGroup> target = New<ViewGroup>();
    root->AddView(target.Get());
    const core::RefPtr<EditingView> editor = New<EditingView>(target.Get());
    root->AddView(editor.Get());
    context.UpdateRootView(root.Get());
    vg::VGContext vgc;
    // Opened after the tree is built and laid out, so what it records comes from the draw and the
    // steps after it.
    test::ScopedAssertCapture capture;
    context.DrawRootView(root.Get(), vgc);
    // At least one and not exactly one, as a single edit may trip further checks. Stopping here
    // also keeps Last() from being asked of an empty record.
    ASSERT_GE(capture.Count(), 1);
    // This has to match the source text of the condition in AddView letter for letter, so
    // rewording that check means changing this string too.
    EXPECT_EQ(capture.Last().expression,
              "Context == nullptr || Context->CurrentPhase() != UIContext::Phase::Drawing");
    EXPECT_EQ(capture.Last().function, "AddView");
    context.RemoveRootView(root.Get());
}

TEST(UiViewTree, NamesUserDataAndTypeRecords)
{
    const core::RefPtr<RootView> root = New<RootView>();
    const core::RefPtr<ViewGroup> panel = New<ViewGroup>();
    const core::RefPtr<View> deep = Named("deep"), twin = Named("deep");
    root->AddView(panel.Get());
    panel->AddView(deep.Get());
    root->AddView(twin.Get());
    // The match sits two levels down inside the panel, while its twin is a direct child of the
    // root but comes later. A search level by level would find the twin instead.
    EXPECT_EQ(root->FindByName(u8"deep"), deep.Get()) << "depth first, first match wins";
    EXPECT_EQ(ViewGroup::FindInSubtree(root.Get(), u8"missing"), nullptr);
    EXPECT_EQ(root->FindByName(u8""), nullptr) << "empty names never match";

    int value = 0;
    // The view is given the address of a local, and the same address has to come back. The local
    // lives to the end of the test, longer than any lookup.
    deep->SetUserData(u8"k", &value);
    EXPECT_EQ(deep->GetUserData(u8"k"), &value);
    EXPECT_EQ(deep->GetUserData(u8"other"), nullptr);

    EXPECT_TRUE(core::IsSameOrDerived(root->GetType(), ViewGroup::StaticType()));
    EXPECT_TRUE(core::IsSameOrDerived(&ViewGroup::StaticType(), View::StaticType()));
    // The two views share a name, so a name cannot identify a view but an id can.
    EXPECT_NE(deep->Id(), twin->Id());
    EXPECT_TRUE(deep->Id().IsValid());
}

} // namespace
} // namespace foundation::ui
