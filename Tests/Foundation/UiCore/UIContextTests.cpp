// The UI context: roots and the input root, attachment and the view table, the deferred-edit
// queue and its per-frame bound, the frame's phases and damage, DPI scaling of the drawing, and
// the style sheet's epoch and generation.
#include "Support/AssertCapture.h"
#include "UiTreeSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace foundation::ui {
namespace {

using uitest::New;

// The uitest::NewRoot helper already adds the root it returns, so a is attached before b and c are
// even created, and its scale of 2 is set before it joins the context. The test then follows the
// input root through removals until no root is left.
TEST(UiContext, RootsAttachOnceAndHandTheInputRootOn)
{
    UIContext context(core::DefaultAllocator());
    EXPECT_FLOAT_EQ(context.DpiScale(), 1.0f);
    const core::RefPtr<RootView> a = uitest::NewRoot(context, 10, 10, 2.0f);
    const core::RefPtr<RootView> b = New<RootView>();
    const core::RefPtr<RootView> c = New<RootView>();
    // This is the second add of a, the first being inside NewRoot. Of five adds in all, the repeat
    // and the null one leave no trace, which gives the count of 3.
    context.AddRootView(a.Get());
    context.AddRootView(b.Get());
    context.AddRootView(c.Get());
    context.AddRootView(nullptr);
    EXPECT_EQ(context.RootViewCount(), 3u) << "the same root is added once";
    EXPECT_EQ(context.ActiveInputRoot(), a.Get()) << "the first root takes input";
    // With no root the context reported 1; now it reports the scale of a, the input root. The
    // other two roots were given no scale.
    EXPECT_FLOAT_EQ(context.DpiScale(), 2.0f);
    EXPECT_EQ(context.GetViewById(b->Id()), b.Get());

    struct Step
    {
        RootView* remove;
        RootView* inputAfter;
        uint64_t countAfter;
    };
    // The rows run in order on the same context. Removing b leaves input with a; removing a hands
    // it to c, as b is already gone; removing a again changes nothing; removing c leaves no input
    // root and a count of 0.
    const Step steps[] = {{b.Get(), a.Get(), 2}, {a.Get(), c.Get(), 1}, {a.Get(), c.Get(), 1}, {c.Get(), nullptr, 0}};
    for (const Step& s : steps)
    {
        context.RemoveRootView(s.remove);
        EXPECT_EQ(context.ActiveInputRoot(), s.inputAfter);
        EXPECT_EQ(context.RootViewCount(), s.countAfter);
        EXPECT_FALSE(s.remove->IsAttached());
    }
    // The capture must be in place before the out-of-range call, so that the failed assertion is
    // recorded here and the call goes on to return null. With every root removed, even index 0 is
    // out of range.
    test::ScopedAssertCapture capture;
    EXPECT_EQ(context.GetRootView(0), nullptr);
    EXPECT_EQ(capture.Last().expression, "index < m_size");
}

// Focus sits on a grandchild of the root while its parent is what gets removed. Detaching
// therefore has to reach the whole subtree, both in the focus manager and in the table of ids.
TEST(UiContext, DetachingForgetsTheViewInTheManagers)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 10, 10);
    const core::RefPtr<ViewGroup> group = New<ViewGroup>();
    const core::RefPtr<View> field = New<View>();
    group->AddView(field.Get());
    root->AddView(group.Get());
    context.GetFocusManager()->SetFocus(field.Get(), FocusSource::Keyboard);
    EXPECT_TRUE(field->IsFocused());
    EXPECT_TRUE(field->IsFocusVisible()) << "focused from the keyboard";
    EXPECT_TRUE(group->IsFocusWithin());
    EXPECT_EQ(uint32_t(field->GetControlState()), uint32_t(ControlState::Focused));
    // The local pointers still hold group and field, so both outlive their removal and field's id
    // can be looked up afterwards.
    root->RemoveView(group.Get());
    EXPECT_EQ(context.GetFocusManager()->FocusedView(), nullptr) << "no stale focus";
    EXPECT_EQ(context.GetViewById(field->Id()), nullptr);
    context.RemoveRootView(root.Get());
}

// Queues its own removal (through the context's queue) when drawn.
class SelfRemovingView : public View
{
public:
    // The removal is queued because the parent is in the middle of drawing its children at this
    // point. Context() is usable here because the view is drawn as part of an attached tree.
    void OnDraw(UIDrawContext&) override { Context()->MutationQueueRef().QueueDelete(this); }
};

TEST(UiContext, QueueDeleteDuringDrawingRemovesAtTheNextFrame)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 100, 100);
    // The inner block drops the local reference, leaving the view to be kept alive by the tree.
    // This raw pointer is good only until the queued removal runs.
    View* view = nullptr;
    {
        const core::RefPtr<SelfRemovingView> v = New<SelfRemovingView>();
        root->AddView(v.Get());
        view = v.Get();
    }
    // Taken while the view is still alive: after BeginFrame the test may use only the id, not the
    // pointer.
    const ViewId id = view->Id();
    context.UpdateRootView(root.Get());
    vg::VGContext vgc;
    context.DrawRootView(root.Get(), vgc);
    EXPECT_EQ(root->ChildCount(), 1u) << "nothing changes while drawing";
    EXPECT_TRUE(context.MutationQueueRef().HasPending());
    // BeginFrame runs the queued removal and also records the frame's time step. The steps add up:
    // 0.02 here and 0.03 below give a total of 0.05.
    context.BeginFrame(0.02f);
    EXPECT_EQ(root->ChildCount(), 0u);
    EXPECT_EQ(context.GetViewById(id), nullptr);
    EXPECT_FALSE(context.MutationQueueRef().HasPending());
    EXPECT_FLOAT_EQ(context.DeltaTime(), 0.02f);
    context.BeginFrame(0.03f);
    EXPECT_FLOAT_EQ(context.TotalTime(), 0.05f);
    context.RemoveRootView(root.Get());
}

TEST(UiContext, DrainRunsChainedActionsButBoundsWhatTheyQueue)
{
    int runs = 0; // outlives the context, whose destruction runs what is still queued
    UIContext context(core::DefaultAllocator());
    MutationQueue& queue = context.MutationQueueRef();
    int outer = 0, inner = 0;
    // Both lambdas capture outer and inner by reference, and those locals die before the context
    // does. The pair must therefore be drained inside the test, which the HasPending check below
    // confirms.
    queue.QueueAction([&] {
        ++outer;
        queue.QueueAction([&] { ++inner; });
    });
    context.BeginFrame(0);
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1) << "an action queued by an action runs in the same drain";
    EXPECT_FALSE(queue.HasPending());

    // One that re-queues itself forever runs once plus 1,024 times per frame and never holds the
    // frame.
    struct Forever
    {
        // Pointers rather than references or owned state, so each queued copy works on the same
        // queue and the same counter.
        MutationQueue* queue;
        int* runs;
        void operator()() const
        {
            ++*runs;
            queue->QueueAction(Forever{queue, runs});
        }
    };
    queue.QueueAction(Forever{&queue, &runs});
    context.BeginFrame(0);
    // One action was waiting when the drain began, and the drain accepts 1,024 more queued while
    // it runs: 1 + 1,024 = 1,025. The last run queued another, so the next frame again starts with
    // one waiting and ends at 2,050.
    EXPECT_EQ(runs, 1025);
    EXPECT_TRUE(queue.HasPending()) << "the rest waits for the next frame";
    context.BeginFrame(0);
    EXPECT_EQ(runs, 2050);
    // The context's destructor runs one more bounded round and returns.
}

TEST(UiContext, PhasesDamageAndDpiScaling)
{
    UIContext context(core::DefaultAllocator());
    // 200 x 80 device pixels at scale 2 leave 100 x 40 units for layout, which is the size the
    // probe is expected to fill.
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 200, 80, 2.0f);

    // Records the phase and the device rectangle its full bounds map to.
    class Probe : public View
    {
    public:
        void OnDraw(UIDrawContext& dc) override
        {
            phase = Context()->CurrentPhase();
            dpi = dc.DpiScale();
            // The mapping has to be taken during the draw, while the root's scaling is in force.
            // The probe's 100 x 40 units times 2 come out as 200 x 80 device pixels.
            device = dc.VG().TransformRect({0, 0, Width(), Height()});
        }
        void OnLayout(float, float, float, float) override { layoutPhase = Context()->CurrentPhase(); }
        // Idle differs from both phases expected later, so a callback that never ran would fail
        // the checks instead of passing by default.
        UIContext::Phase phase = UIContext::Phase::Idle;
        UIContext::Phase layoutPhase = UIContext::Phase::Idle;
        float dpi = 0;
        core::Rectangle device;
    };
    const core::RefPtr<Probe> probe = New<Probe>();
    root->AddView(probe.Get());
    context.UpdateRootView(root.Get());
    EXPECT_TRUE(probe->Bounds() == core::Rectangle(0, 0, 100, 40));
    EXPECT_EQ(probe->layoutPhase, UIContext::Phase::Layout);
    EXPECT_EQ(context.CurrentPhase(), UIContext::Phase::Idle);
    vg::VGContext vgc;
    EXPECT_TRUE(context.NeedsRedraw());
    context.DrawRootView(root.Get(), vgc);
    EXPECT_EQ(probe->phase, UIContext::Phase::Drawing);
    EXPECT_FLOAT_EQ(probe->dpi, 2.0f);
    EXPECT_TRUE(probe->device == core::Rectangle(0, 0, 200, 80)) << "100 units over 200 device pixels";
    EXPECT_FALSE(context.NeedsRedraw());
    EXPECT_TRUE(context.NeedsLayout()) << "only the host clears layout damage";
    // Clearing here gives the next steps a known start: drawing has cleared the redraw damage and
    // this clears the layout damage, so what is seen afterwards comes from the single call before
    // it.
    context.ClearLayoutDamage();
    probe->InvalidateVisual();
    EXPECT_TRUE(context.NeedsRedraw());
    EXPECT_FALSE(context.NeedsLayout());
    probe->OnPropertyChanged(InvalidationKind::Layout);
    EXPECT_TRUE(context.NeedsLayout());
    // A null root is accepted by both calls; there is no result to check beyond their returning.
    context.UpdateRootView(nullptr);
    context.DrawRootView(nullptr, vgc);
    context.RemoveRootView(root.Get());
}

TEST(UiContext, SheetsRaiseTheEpochAndAttachingTheGeneration)
{
    UIContext context(core::DefaultAllocator());
    EXPECT_EQ(context.SheetEpoch(), 0u);
    EXPECT_EQ(context.StyleGeneration(), 1u);
    const core::RefPtr<StyleSheet> sheet = New<StyleSheet>();
    struct Step
    {
        const char* what;
        std::function<void()> act;
        // Totals expected after the step, not increments, so the rows depend on their order.
        uint32_t epoch, generation;
    };
    const core::RefPtr<RootView> root = New<RootView>();
    const core::RefPtr<View> leaf = New<View>();
    // The child joins while the root is still unattached, which leaves the generation at 1. That
    // is why one AddRootView later attaches two views at once.
    root->AddView(leaf.Get());
    // The epoch counts SetStyleSheet calls, even with the same sheet. The generation also rises by
    // one for an invalidation, for a move and for each view attached or detached: root and leaf
    // take it from 4 to 6, the move to 7, and detaching both to 9.
    const Step steps[] = {
        {"a sheet", [&] { context.SetStyleSheet(sheet); }, 1, 2},
        {"the same sheet again", [&] { context.SetStyleSheet(sheet); }, 2, 3},
        {"a style invalidation", [&] { context.InvalidateStyles(); }, 2, 4},
        {"attaching a root and a child", [&] { context.AddRootView(root.Get()); }, 2, 6},
        {"moving a child", [&] { root->MoveView(leaf.Get(), 0); }, 2, 7},
        {"detaching them", [&] { context.RemoveRootView(root.Get()); }, 2, 9},
    };
    for (const Step& s : steps)
    {
        s.act();
        EXPECT_EQ(context.SheetEpoch(), s.epoch) << s.what;
        EXPECT_EQ(context.StyleGeneration(), s.generation) << s.what;
    }
    EXPECT_EQ(context.GetStyleSheet(), sheet.Get());
}

} // namespace
} // namespace foundation::ui
