// Drag and drop through the real input routing: a drag source and two drop targets in one root,
// every call the source, the targets and the probes receive in one log.
#include "InputSupport.h"

#include "Foundation/UiCore/DragDrop.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/UIContext.h"
#include "Support/VgReferenceRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::Log;
using uitest::New;
using uitest::ProbeView;

namespace {

// Carries no state; the tests care only about which object it is, comparing its address to see
// that the object handed out by the source is the one handed back.
struct Payload : core::RefCounted
{
};

// Formats with %g, so whole coordinates print without decimals: Point("A.Effect", 30, 50) gives
// "A.Effect(30,50)", the spelling the expected logs use. Text beyond 63 characters would be cut
// off by snprintf, so names have to stay short.
std::string Point(const char* what, float x, float y)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s(%g,%g)", what, double(x), double(y));
    return text;
}

// Logs its drag calls; pressed between its own press and a release or the pointer leaving, as a
// button would be.
class SourceView : public ProbeView, public IDragSource
{
public:
    // The same log goes to the base class and to this one, so the probe's mouse lines and the drag
    // lines land in one sequence and their relative order can be checked.
    SourceView(Log* log_) : ProbeView(log_, "src"), log(log_) {}

    IDragSource* AsDragSource() override { return this; }
    // Hands out the stored object, not a new one, so the later callbacks can recognise it. A test
    // that sets `data` to null makes the source refuse the drag.
    core::RefPtr<core::RefCounted> CreateDragData() override
    {
        log->push_back("src.Data");
        return data;
    }
    core::RefPtr<View> CreateDragVisual() override
    {
        log->push_back("src.Visual");
        return visual;
    }
    // An object other than the one from CreateDragData adds a question mark to the line, which
    // makes the comparison with the expected log fail.
    void OnDragStarted(core::RefCounted* d) override
    {
        log->push_back(d == data.Get() ? "src.Started" : "src.Started?");
    }
    // Packs both results into the two coordinate places: a drop with effect 7 reads
    // "src.Completed(7,0)", a cancelled drag "src.Completed(0,1)".
    void OnDragCompleted(core::RefCounted* d, DragDropEffects effect, bool cancelled) override
    {
        log->push_back(Point(d == data.Get() ? "src.Completed" : "src.Completed?", float(effect), cancelled ? 1 : 0));
    }
    void OnMouseDown(MouseEventArgs& e) override
    {
        ProbeView::OnMouseDown(e);
        // A press of another button sets this to false, so the view counts as pressed for the left
        // button alone.
        pressed = e.button == MouseButton::Left;
    }
    void OnMouseUp(MouseEventArgs& e) override
    {
        ProbeView::OnMouseUp(e);
        pressed = false;
    }
    // After a drag the source hears a leave but no button release (see the expected logs), so this
    // is where `pressed` gets cleared. Without it the source would still report Pressed once the
    // drag is over.
    void OnMouseLeave() override
    {
        ProbeView::OnMouseLeave();
        pressed = false;
    }
    // Adds the Pressed bit to whatever the base reports, so other state bits survive.
    ControlState GetControlState() const override
    {
        return pressed ? ControlState::Pressed | View::GetControlState() : View::GetControlState();
    }

    Log* log;
    core::RefPtr<core::RefCounted> data = core::MakeRef<Payload>(core::DefaultAllocator());
    // Null unless a test sets it; a null visual makes the drag use the adorner's default grey box.
    core::RefPtr<View> visual;
    bool pressed = false;
};

class TargetView : public ProbeView, public IDropTarget
{
public:
    TargetView(Log* log_, const char* name_) : ProbeView(log_, name_), log(log_), name(name_) {}

    IDropTarget* AsDropTarget() override { return this; }
    // Coordinates arrive local to the target: pointer (130,50) over A, which sits at (100,0), logs
    // "A.Effect(30,50)". Returning 0 refuses the drop.
    DragDropEffects GetEffect(core::RefCounted*, float x, float y) override
    {
        log->push_back(Point((name + ".Effect").c_str(), x, y));
        return effect;
    }
    void OnDragEnter(core::RefCounted*, float x, float y) override
    {
        log->push_back(Point((name + ".DragEnter").c_str(), x, y));
    }
    void OnDragOver(core::RefCounted*, float x, float y) override
    {
        log->push_back(Point((name + ".DragOver").c_str(), x, y));
    }
    void OnDragLeave(core::RefCounted*) override { log->push_back(name + ".DragLeave"); }
    // The hook runs after the line is logged and before the result is returned, so whatever it
    // does to the tree happens while the manager is still in the middle of the drop.
    DragDropEffects OnDrop(core::RefCounted*, float x, float y) override
    {
        log->push_back(Point((name + ".Drop").c_str(), x, y));
        if (onDrop)
            onDrop();
        return dropEffect;
    }

    Log* log;
    std::string name;
    DragDropEffects effect = 1;
    // Differs from `effect` on purpose of the check: the 7 in "src.Completed(7,0)" can only come
    // from OnDrop, not from the 1 that GetEffect returned.
    DragDropEffects dropEffect = 7;
    std::function<void()> onDrop;
};

// root 400 x 300 > stage > the source at (10, 10) 50 x 50, target A at (100, 0) and B at (220, 0),
// both 100 x 100.
struct DragScene
{
    // Builds the tree, then updates the root once so the views have their bounds before the first
    // pointer event. The stage is not a hit target itself, so a pointer between the views does not
    // land on it.
    DragScene()
    {
        root = uitest::NewRoot(context, 400, 300);
        stage = New<ViewGroup>();
        stage->SetHitTestSelf(false);
        root->AddView(stage.Get());
        source = New<SourceView>(&log);
        a = New<TargetView>(&log, "A");
        b = New<TargetView>(&log, "B");
        stage->AddView(source.Get(), uitest::Placed(10, 10, 50, 50));
        stage->AddView(a.Get(), uitest::Placed(100, 0, 100, 100));
        stage->AddView(b.Get(), uitest::Placed(220, 0, 100, 100));
        context.UpdateRootView(root.Get());
    }
    // Detaches the root while the context, the log and the views still exist; some tests reach
    // this point with a drag still running.
    ~DragScene() { context.RemoveRootView(root.Get()); }
    InputManager& Input() { return *context.GetInputManager(); }
    DragDropManager& Drag() { return *context.DragDrop(); }
    uint64_t Popups() { return root->GetPopupLayer()->PopupCount(); }

    // Members are destroyed in reverse order, so the context goes last and the log outlives the
    // views, which hold a raw pointer to it. Keep these two ahead of the view references.
    UIContext context{core::DefaultAllocator()};
    Log log;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
    core::RefPtr<SourceView> source;
    core::RefPtr<TargetView> a;
    core::RefPtr<TargetView> b;
};

// One input event of a case. An Escape step leaves the coordinates at zero, as they are not read.
struct Step
{
    char kind; // 'm' move, 'u' release, 'e' Escape
    float x = 0, y = 0;
};

} // namespace

// Each row runs in a fresh scene: the pointer goes to (20,20), which is (10,10) inside the source,
// presses, then plays the steps. The log is cleared after the press, so `expected` begins with the
// first step.
TEST(UiDragDrop, PressMoveAndReleaseFollowTheDragRules)
{
    struct Case
    {
        const char* name;
        MouseButton button;
        bool doubleClick;
        DragDropEffects effectA;
        std::vector<Step> steps;
        Log expected;
        bool ended; // a drag ran and is over
    };
    // What one move from the source straight to (130,50) logs. The move that starts the drag also
    // enters the target beneath it.
    const Log started{"src.Data", "src.Visual", "src.Started", "A.DragEnter(30,50)", "A.Effect(30,50)"};
    auto with = [&](Log tail) {
        Log all = started;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The threshold is four units from the press at x = 20: a move to 23.9 is routed as usual, a
    // move to 24 starts the drag and leaves no "src.Move" line. It is still over the source there,
    // so no target is entered.
    const Case cases[] = {
        {"3.9 units routes the move, 4.0 starts the drag and takes the move", MouseButton::Left, false, 1,
         {{'m', 23.9f, 20}, {'m', 24, 20}},
         {"src.Move@T(13.9,10)", "src.Data", "src.Visual", "src.Started"}, false},
        {"the right button never makes a drag pending", MouseButton::Right, false, 1,
         {{'m', 40, 20}, {'m', 130, 50}}, {"src.Move@T(30,10)", "src.Leave", "A.Enter", "A.Move@T(30,50)"}, false},
        {"the second press of a double click makes no drag", MouseButton::Left, true, 1, {{'m', 40, 20}},
         {"src.Move@T(30,10)"}, false},
        {"press and release without a move is a click", MouseButton::Left, false, 1, {{'u', 20, 20}},
         {"src.Up@T(10,10)"}, false},
        {"A to B leaves A, enters B; staying over B asks on every move", MouseButton::Left, false, 1,
         {{'m', 130, 50}, {'m', 250, 50}, {'m', 260, 60}, {'m', 270, 60}},
         with({"A.DragLeave", "B.DragEnter(30,50)", "B.Effect(30,50)", "B.DragOver(40,60)", "B.Effect(40,60)",
               "B.DragOver(50,60)", "B.Effect(50,60)"}),
         false},
        {"a refusing target gets no drop; the source hears (0, cancelled)", MouseButton::Left, false, 0,
         {{'m', 130, 50}, {'u', 140, 50}},
         with({"A.DragOver(40,50)", "A.Effect(40,50)", "A.DragLeave", "src.Completed(0,1)", "src.Leave", "A.Enter"}),
         true},
        {"a drop, then leave on the same target, then completed (effect, false)", MouseButton::Left, false, 1,
         {{'m', 130, 50}, {'u', 140, 50}},
         with({"A.DragOver(40,50)", "A.Effect(40,50)", "A.Drop(40,50)", "A.DragLeave", "src.Completed(7,0)",
               "src.Leave", "A.Enter"}),
         true},
        {"Escape cancels", MouseButton::Left, false, 1, {{'m', 130, 50}, {'e'}},
         with({"A.DragLeave", "src.Completed(0,1)", "src.Leave", "A.Enter"}), true},
    };
    for (const Case& c : cases)
    {
        DragScene s;
        s.a->effect = c.effectA;
        s.Input().ProcessMouseMove(20, 20);
        if (c.doubleClick)
        {
            // The first click is completed at time 1.0, so the press at 1.2 on the same spot
            // counts as the second of a double click.
            s.Input().ProcessMouseDown(c.button, 20, 20, 1.0f);
            s.Input().ProcessMouseUp(c.button, 20, 20);
        }
        s.Input().ProcessMouseDown(c.button, 20, 20, 1.2f);
        // A left press only makes a drag possible; nothing is asked of the source until the
        // pointer has moved far enough.
        EXPECT_EQ(s.Drag().IsPotentialDrag(), c.button == MouseButton::Left && !c.doubleClick) << c.name;
        s.log.clear();
        for (const Step& step : c.steps)
        {
            if (step.kind == 'm')
                EXPECT_TRUE(s.Input().ProcessMouseMove(step.x, step.y)) << c.name;
            else if (step.kind == 'u')
                s.Input().ProcessMouseUp(MouseButton::Left, step.x, step.y);
            else
                EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::Escape, KeyModifiers::None, false, 2.0f)) << c.name;
            // Checked after each step and not just at the end: while a drag runs, the source holds
            // the capture and the adorner is the single open popup.
            if (s.Drag().IsDragging())
            {
                EXPECT_EQ(s.context.GetFocusManager()->CapturedView(), s.source.Get()) << c.name;
                // Fatal because the next check reads entry 0, which must exist.
                ASSERT_EQ(s.Popups(), 1u) << c.name;
                EXPECT_TRUE(core::IsSameOrDerived(s.root->GetPopupLayer()->EntryAt(0).view->GetType(),
                                                  DragAdorner::StaticType()));
                EXPECT_EQ(s.Drag().CurrentDragData(), s.source->data.Get());
            }
        }
        EXPECT_EQ(s.log, c.expected) << c.name;
        // Rows marked as not ended either never began a drag or leave it running, so the idle
        // checks below do not apply to them.
        if (!c.ended)
            continue;
        // Over: nothing open, nothing captured, and the source no longer pressed.
        EXPECT_EQ(s.Drag().State(), DragDropManager::DragState::Idle) << c.name;
        EXPECT_EQ(s.Drag().CurrentDragData(), nullptr);
        EXPECT_EQ(s.Popups(), 0u) << c.name;
        EXPECT_EQ(s.context.GetFocusManager()->CapturedView(), nullptr) << c.name;
        EXPECT_EQ(s.Input().PressedId(), ViewId{}) << c.name;
        EXPECT_EQ(uint32_t(s.source->GetControlState()) & uint32_t(ControlState::Pressed), 0u) << c.name;
        // A later release reaches no stale pressed view.
        s.log.clear();
        // (380,280) lies outside the source and both targets, so nobody takes the release. The one
        // line logged is A losing the hover it gained when the drag ended.
        EXPECT_FALSE(s.Input().ProcessMouseUp(MouseButton::Left, 380, 280)) << c.name;
        EXPECT_EQ(s.log, (Log{"A.Leave"})) << c.name;
    }
}

// With no visual from the source the box is 32 x 32 at the pointer plus its offset: (40,60) +
// (4,4) = (44,64).
TEST(UiDragDrop, TheDefaultAdornerIsAGreyBoxBelowAndRightOfThePointer)
{
    DragScene s;
    s.Input().ProcessMouseDown(MouseButton::Left, 20, 20, 1.0f);
    s.Input().ProcessMouseMove(40, 60);
    ASSERT_TRUE(s.Drag().IsDragging());
    DragAdorner* adorner = s.Drag().Adorner();
    ASSERT_NE(adorner, nullptr);
    EXPECT_EQ(adorner->OffsetX(), 4.0f);
    EXPECT_EQ(adorner->OffsetY(), 4.0f);
    EXPECT_FALSE(adorner->IsHitTestVisible());
    EXPECT_FLOAT_EQ(adorner->Opacity(), 0.7f);
    // The adorner gets its bounds from a layout pass, so the update has to come before they are
    // read.
    s.context.UpdateRootView(s.root.Get());
    EXPECT_EQ(adorner->Bounds(), (core::Rectangle{44, 64, 32, 32}));

    vg::VGContext vgc;
    s.context.DrawRootView(s.root.Get(), vgc);
    vgtest::VgReferenceRaster raster(400, 300);
    raster.Clear({0, 0, 0, 1});
    raster.Draw(vgc.GetBatch());
    // Grey at 128/255 alpha, faded to 70 %, over black: a third of 128; nothing outside the box.
    const uint8_t* inside = raster.At(60, 80);
    // Works out to about 45; the tolerance of 3 leaves room for rounding. The box spans x 44 to 76
    // and y 64 to 96, so the samples at x = 42 and y = 98 below fall just outside it.
    EXPECT_NEAR(inside[0], 128.0f * (128.0f / 255.0f) * 0.7f, 3.0f);
    EXPECT_EQ(inside[0], inside[1]);
    EXPECT_EQ(inside[1], inside[2]);
    EXPECT_EQ(raster.At(42, 80)[0], 0);
    EXPECT_EQ(raster.At(60, 98)[0], 0);
    // The rounded corner is cut.
    EXPECT_LT(raster.At(44, 64)[0], inside[0]);

    // The pointer passes through it to the target beneath.
    s.log.clear();
    s.Input().ProcessMouseMove(120, 20);
    EXPECT_EQ(s.log, (Log{"A.DragEnter(20,20)", "A.Effect(20,20)"}));
}

TEST(UiDragDrop, TheSourcesVisualSizesTheAdorner)
{
    DragScene s;
    s.source->visual = New<uitest::ContentView>(core::Float2{60, 20});
    s.Input().ProcessMouseDown(MouseButton::Left, 20, 20, 1.0f);
    s.Input().ProcessMouseMove(40, 40);
    ASSERT_NE(s.Drag().Adorner(), nullptr);
    s.context.UpdateRootView(s.root.Get());
    // The adorner takes the visual's 60 x 20 size in place of the default 32 x 32, and the visual
    // fills it from (0,0) in the adorner's own space.
    EXPECT_EQ(s.Drag().Adorner()->Bounds(), (core::Rectangle{44, 44, 60, 20}));
    EXPECT_EQ(s.source->visual->Bounds(), (core::Rectangle{0, 0, 60, 20}));
}

TEST(UiDragDrop, ASourceWithoutDataMakesNoDrag)
{
    DragScene s;
    s.source->data = nullptr;
    s.Input().ProcessMouseDown(MouseButton::Left, 20, 20, 1.0f);
    s.log.clear();
    s.Input().ProcessMouseMove(40, 20);
    // The move is far past the threshold, so the source is asked for data. Null ends the attempt
    // there: no visual is requested, no start is reported, and the same move is then routed like
    // an ordinary one.
    EXPECT_EQ(s.log, (Log{"src.Data", "src.Move@T(30,10)"}));
    EXPECT_EQ(s.Drag().State(), DragDropManager::DragState::Idle);
    EXPECT_EQ(s.Popups(), 0u);
}

TEST(UiDragDrop, DeletingTheTargetDropsItAndDeletingTheSourceCancels)
{
    {
        DragScene s;
        s.Input().ProcessMouseDown(MouseButton::Left, 20, 20, 1.0f);
        s.Input().ProcessMouseMove(130, 50);
        s.log.clear();
        // The scene still holds a reference to A, so the object survives and its leave call can be
        // logged; what is exercised is its removal from the tree. The drag itself goes on with no
        // target and effect 0.
        s.stage->RemoveView(s.a.Get());
        EXPECT_EQ(s.log, (Log{"A.DragLeave"}));
        EXPECT_TRUE(s.Drag().IsDragging());
        EXPECT_EQ(s.Drag().CurrentEffect(), 0u);
    }
    {
        DragScene s;
        s.Input().ProcessMouseDown(MouseButton::Left, 20, 20, 1.0f);
        s.Input().ProcessMouseMove(130, 50);
        s.log.clear();
        // Losing the source ends the drag, in the same order as a cancel: the target is left
        // first, then the source is told it was cancelled.
        s.stage->RemoveView(s.source.Get());
        EXPECT_EQ(s.log, (Log{"A.DragLeave", "src.Completed(0,1)"}));
        EXPECT_EQ(s.Drag().State(), DragDropManager::DragState::Idle);
        EXPECT_EQ(s.Popups(), 0u);
        EXPECT_EQ(s.context.GetFocusManager()->CapturedView(), nullptr);
    }
}

// Under the address sanitizer this shows the manager keeps the source alive: the target's OnDrop
// deletes the source while the manager still has to finish the drag with it.
TEST(UiDragDrop, ASourceDeletedInsideOnDropIsNeverCalledDangling)
{
    // `completions` is how often the source hears the end of the drag: once if its deletion is
    // queued, not at all if it has already left the tree when OnDrop returns.
    struct Case
    {
        const char* name;
        bool queued;
        int completions;
    };
    const Case cases[] = {{"queued deletion", true, 1}, {"removed at once", false, 0}};
    for (const Case& c : cases)
    {
        DragScene s;
        // A raw pointer for the hook to use, because the scene's own reference is dropped before
        // the drop happens.
        SourceView* source = s.source.Get();
        s.a->onDrop = [&] {
            if (c.queued)
                s.context.MutationQueueRef().QueueDelete(source);
            else
                s.stage->RemoveView(source);
        };
        s.Input().ProcessMouseDown(MouseButton::Left, 20, 20, 1.0f);
        s.Input().ProcessMouseMove(130, 50);
        // The tree and the manager hold the source; the test lets go.
        s.source = nullptr;
        s.log.clear();
        EXPECT_TRUE(s.Input().ProcessMouseUp(MouseButton::Left, 130, 50)) << c.name;
        // Starts a frame so that the queued deletion has been carried out before the children are
        // counted; just the two targets should remain.
        s.context.BeginFrame(0.016f);
        const auto completions = std::count_if(s.log.begin(), s.log.end(), [](const std::string& line) {
            // A prefix test: rfind from position 0 can match only at the start, so the line counts
            // whatever effect or question mark follows.
            return line.rfind("src.Completed", 0) == 0;
        });
        EXPECT_EQ(completions, c.completions) << c.name;
        EXPECT_EQ(s.stage->ChildCount(), 2u) << c.name;
        EXPECT_EQ(s.Drag().State(), DragDropManager::DragState::Idle);
        EXPECT_EQ(s.Popups(), 0u);
    }
}

TEST(UiDragDrop, ADragEndedWhileItsAdornerOpensLeavesNothingOpen)
{
    // The focused view loses the focus to the adorner's scope and cancels the drag from there.
    struct Canceller : ProbeView
    {
        Canceller(Log* log, UIContext* context_) : ProbeView(log, "focused"), context(context_) {}
        // Calls back into the manager while it is still opening the adorner, so the drag ends
        // before its own start has finished.
        void OnFocusLost() override { context->DragDrop()->CancelDrag(); }
        UIContext* context;
    };
    DragScene s;
    core::RefPtr<Canceller> focused = New<Canceller>(&s.log, &s.context);
    focused->SetFocusable(true);
    s.stage->AddView(focused.Get(), uitest::Placed(0, 200, 50, 50));
    s.Input().ProcessMouseDown(MouseButton::Left, 20, 20, 1.0f);
    // Focus is set after the press so that nothing the press does to the focus can undo it. The
    // move that follows starts the drag, and opening the adorner takes the focus away.
    s.context.GetFocusManager()->SetFocus(focused.Get(), FocusSource::Pointer);
    s.Input().ProcessMouseMove(40, 20);
    // The start must notice that the drag was cancelled underneath it; otherwise the adorner or
    // the capture would be left behind with no drag to close them.
    EXPECT_EQ(s.Drag().State(), DragDropManager::DragState::Idle);
    EXPECT_EQ(s.Drag().Adorner(), nullptr);
    EXPECT_EQ(s.Popups(), 0u);
    EXPECT_EQ(s.context.GetFocusManager()->CapturedView(), nullptr);
}
