/*
 * Drives raw mouse, wheel, key and text events through a UIContext's InputManager and compares the
 * calls the views received, as lines of one shared log, with the expected sequence. Scene builds a
 * small laid-out tree of probes, and tests clear the log after their setup so that only the event
 * under test is compared. An event goes from the root down through capture calls to the target,
 * then back up through the parents. Hover, press, capture and focus carry over from one event to
 * the next, so the order of calls in a test matters.
 */
#include "InputSupport.h"

#include "Support/AllocationCount.h"

#include "Foundation/UiCore/UIContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::Log;
using uitest::New;
using uitest::ProbeGroup;
using uitest::ProbeView;

namespace {

// root 400 x 300 > stage (the whole root; it logs nothing) > panel at (100, 0) 200 x 200 > button
// at (10, 20) 50 x 30, and a second button beside the panel at (320, 0).
struct Scene
{
    // The physical size grows with the DPI scale, so the logical root stays 400 x 300 and the
    // placements below still hold: at scale 2 the root is 800 x 600 physical.
    explicit Scene(float dpi = 1.0f)
    {
        root = New<uitest::Probe<RootView>>(&log, "root");
        root->SetPhysicalSize({400 * dpi, 300 * dpi});
        root->SetDpiScale(dpi);
        context.AddRootView(root.Get());
        panel = New<ProbeGroup>(&log, "panel");
        button = New<ProbeView>(&log, "button");
        other = New<ProbeView>(&log, "other");
        stage = New<ViewGroup>();
        stage->SetHitTestSelf(false); // its empty space is the root's
        root->AddView(stage.Get());
        stage->AddView(panel.Get(), uitest::Placed(100, 0, 200, 200));
        panel->AddView(button.Get(), uitest::Placed(10, 20, 50, 30));
        stage->AddView(other.Get(), uitest::Placed(320, 0, 50, 50));
        context.UpdateRootView(root.Get());
    }
    ~Scene() { context.RemoveRootView(root.Get()); }
    InputManager& Input() { return *context.GetInputManager(); }
    FocusManager& Focus() { return *context.GetFocusManager(); }

    UIContext context{core::DefaultAllocator()};
    Log log;
    core::RefPtr<uitest::Probe<RootView>> root;
    core::RefPtr<ViewGroup> stage;
    core::RefPtr<ProbeGroup> panel;
    core::RefPtr<ProbeView> button;
    core::RefPtr<ProbeView> other;
};

} // namespace

// The point (115,25) becomes (15,25) in the panel, which starts at x 100, and (5,5) in the button
// at (10,20) inside it. The case table shows where each taker ends the route: a handled capture
// call stops the event before it reaches the target.
TEST(UiInputRouting, PressesRunCaptureTargetAndBubbleWithEachViewsOwnPoint)
{
    struct Case
    {
        const char* taker; // "view.Call" that sets handled
        Log expected;
    };
    const Case cases[] = {
        {"",
         {"root.DownCapture@C(115,25)", "panel.DownCapture@C(15,25)", "button.Down@T(5,5)", "panel.Down@B(15,25)",
          "root.Down@B(115,25)"}},
        {"panel.DownCapture", {"root.DownCapture@C(115,25)", "panel.DownCapture@C(15,25)"}},
        {"button.Down", {"root.DownCapture@C(115,25)", "panel.DownCapture@C(15,25)", "button.Down@T(5,5)"}},
        {"panel.Down",
         {"root.DownCapture@C(115,25)", "panel.DownCapture@C(15,25)", "button.Down@T(5,5)", "panel.Down@B(15,25)"}},
    };
    for (const Case& c : cases)
    {
        Scene s;
        const std::string taker = c.taker;
        // "panel.DownCapture" splits into "panel" and "DownCapture". For the empty taker find
        // returns npos, who is empty, and the button gets an empty takes that matches no call.
        const std::string who = taker.substr(0, taker.find('.'));
        const std::string call = taker.empty() ? "" : taker.substr(taker.find('.') + 1);
        (who == "panel" ? s.panel->takes : s.button->takes) = call;
        s.Input().ProcessMouseMove(115, 25);
        s.log.clear();
        // True also for the empty taker, where no view sets handled: hitting a view below the root
        // is enough.
        EXPECT_TRUE(s.Input().ProcessMouseDown(MouseButton::Left, 115, 25, 1.0f)) << c.taker;
        EXPECT_EQ(s.log, c.expected) << c.taker;
        EXPECT_EQ(s.Input().PressedId(), s.button->Id());
    }
}

// Each press is compared with the one before it, not with the first: the third comes 0.75 s after
// the first but 0.35 s after the second, so it counts 3. Both limits exclude their own value, and
// the times 1.75 and 2.25 are exact in binary, so their difference is exactly 0.5.
TEST(UiInputRouting, ClickCountsFollowTheTimeAndDistanceLimits)
{
    Scene s;
    struct Press
    {
        float time, x, y;
        int32_t clicks;
    };
    const Press presses[] = {
        {1.0f, 115, 25, 1}, {1.4f, 118, 25, 2}, {1.75f, 118, 25, 3}, // 0.4 s and 3 units: repeats
        {2.25f, 118, 25, 1},                                          // exactly 0.5 s: a new sequence
        {2.5f, 122, 25, 1},                                           // exactly 4 units: a new sequence
        {2.75f, 122, 25, 2},
    };
    for (const Press& p : presses)
    {
        s.Input().ProcessMouseDown(MouseButton::Left, p.x, p.y, p.time);
        EXPECT_EQ(s.Input().MouseRecord().clickCount, p.clicks) << p.time;
        EXPECT_EQ(s.Input().MouseRecord().time, p.time);
        // The release between two presses must not reset the sequence: its own record says 1, yet
        // the next press can still count 2 or 3.
        s.Input().ProcessMouseUp(MouseButton::Left, p.x, p.y);
        EXPECT_EQ(s.Input().MouseRecord().clickCount, 1) << "releases count 1";
    }
}

// The release at (330,10) lies over the other view, yet it is routed to the button: 330 - 100 - 10
// = 220 and 10 - 20 = -10 in its units, a point outside it. No move came first, so the expected
// button.Leave also shows that the press itself set the hover.
TEST(UiInputRouting, ReleaseGoesToThePressedViewWhereverThePointerIs)
{
    Scene s;
    s.Input().ProcessMouseDown(MouseButton::Right, 115, 25, 0);
    s.log.clear();
    EXPECT_TRUE(s.Input().ProcessMouseUp(MouseButton::Right, 330, 10));
    EXPECT_EQ(s.log, (Log{"root.UpCapture@C(330,10)", "panel.UpCapture@C(230,10)", "button.Up@T(220,-10)",
                          "panel.Up@B(230,10)", "root.Up@B(330,10)", "button.Leave", "other.Enter"}));
    EXPECT_EQ(s.Input().MouseRecord().button, MouseButton::Right);
    EXPECT_EQ(s.Input().PressedId(), ViewId{});
    EXPECT_EQ(s.Input().HoveredId(), s.other->Id()) << "hover is recomputed after the release";
}

// The cursor is looked for from the hovered view upwards, and the first that is not None wins.
// Over the stage's empty space the root is hovered and has none, so the result is None.
TEST(UiInputRouting, HoverEntersAndLeavesOneViewAndAsksAncestorsForTheCursor)
{
    Scene s;
    s.panel->SetCursor(CursorType::Hand);
    EXPECT_TRUE(s.Input().ProcessMouseMove(115, 25));
    EXPECT_EQ(s.Input().CurrentCursor(), CursorType::Hand) << "the button asks for nothing; its panel decides";
    s.button->SetCursor(CursorType::IBeam);
    EXPECT_TRUE(s.Input().ProcessMouseMove(116, 25));
    EXPECT_EQ(s.Input().CurrentCursor(), CursorType::IBeam) << "recomputed on every move";
    EXPECT_FALSE(s.Input().ProcessMouseMove(390, 290)) << "the root itself takes nothing";
    EXPECT_EQ(s.Input().CurrentCursor(), CursorType::None);
    EXPECT_EQ(s.log, (Log{"button.Enter", "button.Move@T(5,5)", "button.Move@T(6,5)", "button.Leave", "root.Enter",
                          "root.Move@T(390,290)"}));
    s.log.clear();
    s.Input().ClearHover();
    EXPECT_EQ(s.log, Log{"root.Leave"});
    EXPECT_EQ(s.Input().HoveredId(), ViewId{});
}

TEST(UiInputRouting, CaptureTakesEveryMoveAndKeepsHoverUntilTheRelease)
{
    Scene s;
    s.Input().ProcessMouseMove(115, 25);
    s.Input().ProcessMouseDown(MouseButton::Left, 115, 25, 0);
    s.Focus().SetCapture(s.button.Get());
    s.log.clear();
    EXPECT_TRUE(s.Input().ProcessMouseMove(330, 10));
    EXPECT_EQ(s.log, Log{"button.Move@T(220,-10)"});
    EXPECT_EQ(s.Input().HoveredId(), s.button->Id());
    s.Input().ProcessMouseUp(MouseButton::Left, 330, 10);
    EXPECT_FALSE(s.Focus().HasCapture());
    EXPECT_EQ(s.Input().HoveredId(), s.other->Id());
}

TEST(UiInputRouting, WheelGoesToTheViewUnderItInRootUnits)
{
    Scene s(2.0f);
    s.Input().ProcessMouseMove(230, 50); // hovers the button at DPI 2
    EXPECT_EQ(s.Input().HoveredId(), s.button->Id());
    s.log.clear();
    // (660,20) halves to (330,10), over the other view: the wheel is routed by its own position,
    // not to the hovered button.
    EXPECT_TRUE(s.Input().ProcessMouseWheel(660, 20, 0, -3, KeyModifiers::LeftCtrl));
    EXPECT_EQ(s.log, (Log{"root.WheelCapture@C", "other.Wheel@T", "root.Wheel@B"}));
    EXPECT_EQ(s.Input().WheelRecord().x, 330.0f) << "logical, and not converted per view";
    EXPECT_EQ(s.Input().MouseX(), 115.0f) << "the wheel leaves the pointer where it was";
}

TEST(UiInputRouting, ADpiOfZeroStillRoutesFinitePositions)
{
    Scene s;
    // Set after the layout and with no new one, so the views keep their bounds from scale 1. The
    // position 1.15 becoming 115 means that a zero scale divides like 0.01 instead of giving
    // infinity.
    s.root->SetDpiScale(0.0f);
    s.Input().ProcessMouseMove(1.15f, 0.25f);
    EXPECT_TRUE(std::isfinite(s.Input().MouseX()));
    EXPECT_FLOAT_EQ(s.Input().MouseX(), 115.0f);
    EXPECT_EQ(s.Input().HoveredId(), s.button->Id());
}

TEST(UiInputRouting, DeletedViewsAreForgottenWithoutCalls)
{
    Scene s;
    s.Input().ProcessMouseMove(115, 25);
    s.Input().ProcessMouseDown(MouseButton::Left, 115, 25, 0);
    s.log.clear();
    // The scene still holds a reference, so the button is not destroyed here; leaving the tree is
    // enough to clear its ids.
    s.panel->RemoveView(s.button.Get());
    EXPECT_EQ(s.Input().HoveredId(), ViewId{});
    EXPECT_EQ(s.Input().PressedId(), ViewId{});
    EXPECT_FALSE(s.Input().ProcessMouseUp(MouseButton::Left, 115, 25)) << "no pressed view is left";
    EXPECT_EQ(s.log, Log{"panel.Enter"}) << "the removed view hears nothing; the panel is under the pointer now";
}

namespace {

// Drops itself from its group (and so its last outside reference) when pressed.
class SelfRemoving final : public View
{
public:
    explicit SelfRemoving(Log* log) : m_log(log) {}
    void OnMouseDown(MouseEventArgs& e) override
    {
        // The group's reference was the last one outside the routing, so the lines below touch a
        // live object only because the routing holds its own reference until it ends.
        Parent()->RemoveView(this);
        m_log->push_back(IsAttached() ? "attached" : "detached");
        e.handled = false;
    }

private:
    Log* m_log;
};

} // namespace

TEST(UiInputRouting, ATargetThatDropsItsLastReferenceLivesUntilTheRoutingEnds)
{
    Scene s;
    {
        core::RefPtr<SelfRemoving> doomed = New<SelfRemoving>(&s.log);
        s.panel->AddView(doomed.Get(), uitest::Placed(100, 100, 20, 20));
    }
    // The new view needs a layout before a press can hit it at (205,105), 5 units inside its
    // corner.
    s.context.UpdateRootView(s.root.Get());
    s.log.clear();
    EXPECT_TRUE(s.Input().ProcessMouseDown(MouseButton::Left, 205, 105, 0));
    EXPECT_EQ(s.log, (Log{"root.DownCapture@C(205,105)", "panel.DownCapture@C(105,105)", "detached"}))
        << "bubbling stops where the removed view has no parent";
    EXPECT_EQ(s.Input().PressedId(), ViewId{}) << "it left the context";
}

// The route has 71 views: the root, 69 groups above the target, and the target, which is the
// innermost group. The 64-entry chain keeps the target and its 63 nearest ancestors, so the root
// and the 6 outermost groups miss the capture call. The root is no probe, so the log shows the
// bubble calls of the 69 groups only.
TEST(UiInputRouting, DeepTreesLoseOnlyTheOutermostCaptureCalls)
{
    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = uitest::NewRoot(context, 100, 100);
    Log log;
    std::vector<core::RefPtr<ProbeGroup>> chain;
    ViewGroup* parent = root.Get();
    for (int i = 0; i < 70; ++i)
    {
        chain.push_back(New<ProbeGroup>(&log, "g"));
        parent->AddView(chain.back().Get(), uitest::Placed(0, 0, 100, 100));
        parent = chain.back().Get();
    }
    context.UpdateRootView(root.Get());
    context.GetInputManager()->ProcessMouseDown(MouseButton::Left, 5, 5, 0);
    uint64_t captures = 0, targets = 0, bubbles = 0;
    for (const std::string& line : log)
    {
        captures += line.find("DownCapture@C") != std::string::npos;
        targets += line.find("Down@T") != std::string::npos;
        bubbles += line.find("Down@B") != std::string::npos;
    }
    EXPECT_EQ(captures, 63u) << "the 63 nearest ancestors of the 64-entry chain";
    EXPECT_EQ(targets, 1u);
    EXPECT_EQ(bubbles, 69u) << "bubbling follows every parent";
    context.RemoveRootView(root.Get());
}

// A key takes the focused view's route first, and navigation follows only if nobody handled it.
// Tab is the exception: unless the focused view accepts Tab, a first Tab moves the focus without
// any route.
TEST(UiInputRouting, KeysRouteToTheFocusedViewAndThenDriveNavigation)
{
    Scene s;
    s.button->SetFocusable(true);
    s.button->SetTabStop(true);
    s.other->SetFocusable(true);
    s.other->SetTabStop(true);
    s.Focus().SetFocus(s.button.Get(), FocusSource::Pointer);
    s.log.clear();

    // Tab repeating is an ordinary key; a first Tab moves the focus.
    EXPECT_FALSE(s.Input().ProcessKeyDown(KeyCode::Tab, KeyModifiers::None, true, 0));
    EXPECT_EQ(s.log, (Log{"root.KeyDownCapture@C", "panel.KeyDownCapture@C", "button.KeyDown@T", "panel.KeyDown@B",
                          "root.KeyDown@B"}));
    EXPECT_EQ(s.Focus().FocusedView(), s.button.Get());
    s.log.clear();
    EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::Tab, KeyModifiers::None, false, 0));
    EXPECT_EQ(s.log, (Log{"button.Lost", "other.Gained"})) << "a view that does not accept Tab never sees it";
    EXPECT_EQ(s.Focus().Source(), FocusSource::Keyboard);
    s.log.clear();
    EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::Tab, KeyModifiers::RightShift, false, 0));
    EXPECT_EQ(s.Focus().FocusedView(), s.button.Get()) << "Shift+Tab goes back";

    // A view that accepts Tab sees it first and, leaving it unhandled, still lets it move focus.
    s.button->SetAcceptsTab(true);
    s.log.clear();
    EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::Tab, KeyModifiers::None, false, 0));
    EXPECT_EQ(s.log, (Log{"root.KeyDownCapture@C", "panel.KeyDownCapture@C", "button.KeyDown@T", "panel.KeyDown@B",
                          "root.KeyDown@B", "button.Lost", "other.Gained"}));
    s.other->takes = "KeyDown";
    s.log.clear();
    EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::Left, KeyModifiers::None, false, 0));
    EXPECT_EQ(s.log, (Log{"root.KeyDownCapture@C", "other.KeyDown@T"})) << "handled: no navigation";
    s.other->takes.clear();

    // Return activates; an arrow moves by geometry; keys up and text go to the focused view.
    s.log.clear();
    EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::Return, KeyModifiers::None, false, 0));
    EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::Left, KeyModifiers::None, false, 0));
    // Both keys pass the whole route unhandled before they act: Return then activates the view,
    // and Left moves from x 320 to the button, which ends at x 160.
    EXPECT_EQ(s.log, (Log{"root.KeyDownCapture@C", "other.KeyDown@T", "root.KeyDown@B", "other.Activate",
                          "root.KeyDownCapture@C", "other.KeyDown@T", "root.KeyDown@B", "other.Lost", "button.Gained"}));
    EXPECT_FALSE(s.Input().ProcessKeyDown(KeyCode::Left, KeyModifiers::None, false, 0)) << "nothing further left";
    EXPECT_FALSE(s.Input().ProcessKeyDown(KeyCode::Right, KeyModifiers::None, true, 0)) << "repeats do not move";
    EXPECT_EQ(s.Focus().FocusedView(), s.button.Get());
    // Names the capture call of the target itself. The target only gets Text, so nothing matches
    // and the event stays unhandled.
    s.button->takes = "TextCapture";
    s.log.clear();
    EXPECT_FALSE(s.Input().ProcessKeyUp(KeyCode::A, KeyModifiers::None, 0));
    EXPECT_FALSE(s.Input().ProcessTextInput(U'a')) << "a target's own capture twin is not called";
    EXPECT_EQ(s.log, (Log{"root.KeyUpCapture@C", "panel.KeyUpCapture@C", "button.KeyUp@T", "panel.KeyUp@B",
                          "root.KeyUp@B", "root.TextCapture@C", "panel.TextCapture@C", "button.Text@T",
                          "panel.Text@B", "root.Text@B"}));
}

namespace {

class AcceleratedView final : public View, public IAcceleratorHandler
{
public:
    AcceleratedView(Log* log, const char* name, KeyCode key) : m_log(log), m_name(name), m_key(key) {}
    IAcceleratorHandler* AsAcceleratorHandler() override { return this; }
    bool HandleAccelerator(KeyCode key, KeyModifiers) override
    {
        // Logs every offer, also the ones it refuses, so the log shows the order in which handlers
        // were asked.
        m_log->push_back(m_name);
        return key == m_key;
    }

private:
    Log* m_log;
    std::string m_name;
    KeyCode m_key;
};

} // namespace

// No layout follows the AddView calls: handlers are found through the tree, not by position. S
// with Alt is offered to first, which refuses it, then to save, which takes it, so later is not
// asked.
TEST(UiInputRouting, AltKeysReachVisibleEnabledAcceleratorsInTreeOrder)
{
    Scene s;
    const core::RefPtr<AcceleratedView> first = New<AcceleratedView>(&s.log, "first", KeyCode::F);
    const core::RefPtr<AcceleratedView> save = New<AcceleratedView>(&s.log, "save", KeyCode::S);
    const core::RefPtr<AcceleratedView> later = New<AcceleratedView>(&s.log, "later", KeyCode::S);
    s.panel->AddView(first.Get(), uitest::Placed(0, 100, 10, 10));
    s.panel->AddView(save.Get(), uitest::Placed(0, 120, 10, 10));
    s.stage->AddView(later.Get(), uitest::Placed(0, 250, 10, 10));
    s.log.clear();
    EXPECT_FALSE(s.Input().ProcessKeyDown(KeyCode::S, KeyModifiers::None, false, 0)) << "without Alt";
    EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::S, KeyModifiers::RightAlt, false, 0));
    EXPECT_EQ(s.log, (Log{"first", "save"}));

    struct Case
    {
        const char* what;
        Visibility visibility;
        bool enabled;
    };
    for (const Case& c : {Case{"hidden", Visibility::Hidden, true}, Case{"gone", Visibility::Gone, true},
                          Case{"disabled", Visibility::Visible, false}})
    {
        // Both states are set in each case, which undoes the one before: the disabled case makes
        // the panel visible again.
        s.panel->SetVisibility(c.visibility);
        s.panel->SetEnabled(c.enabled);
        s.log.clear();
        EXPECT_TRUE(s.Input().ProcessKeyDown(KeyCode::S, KeyModifiers::LeftAlt, false, 0)) << c.what;
        // first would log even its refusal, so its absence shows that the whole panel was skipped.
        EXPECT_EQ(s.log, Log{"later"}) << c.what << ": the panel's controls are not offered the key";
    }
}

TEST(UiInputRouting, PressesFocusTheNearestFocusableAncestorOrClearTheFocus)
{
    Scene s;
    s.panel->SetFocusable(true);
    s.other->SetFocusable(true);
    s.Input().ProcessMouseDown(MouseButton::Left, 115, 25, 0);
    EXPECT_EQ(s.Focus().FocusedView(), s.panel.Get());
    EXPECT_EQ(s.Focus().Source(), FocusSource::Pointer);
    s.log.clear();
    s.Input().ProcessMouseDown(MouseButton::Left, 116, 25, 1);
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "panel.Gained"), 0) << "already focused by the pointer";
    s.Input().ProcessMouseDown(MouseButton::Left, 390, 290, 2);
    EXPECT_EQ(s.Focus().FocusedView(), nullptr) << "nothing focusable under the press";
    EXPECT_EQ(s.Focus().Source(), FocusSource::Unspecified);
    EXPECT_FALSE(s.Input().ProcessMouseDown(MouseButton::Left, 390, 290, 3)) << "the root takes nothing";
}

TEST(UiInputRouting, RoutingAllocatesNothing)
{
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    Scene s;
    s.button->SetFocusable(true);
    s.button->takes = "KeyDown";
    // Log lines allocate, so the probes are muted; takes still works, since it is checked apart
    // from logging.
    s.root->Mute();
    s.panel->Mute();
    s.button->Mute();
    s.other->Mute();
    InputManager& input = s.Input();
    // Odd rounds use x 115 over the button, even ones 330 over the other view, so hover changes
    // from round to round. The press is on the button in both, which keeps it focused for the
    // keys.
    auto events = [&](int i) {
        const float x = i % 2 ? 115.0f : 330.0f;
        input.ProcessMouseMove(x, 25);
        input.ProcessMouseDown(MouseButton::Left, 115, 25, float(i));
        input.ProcessMouseUp(MouseButton::Left, x, 10);
        input.ProcessMouseWheel(x, 25, 0, 1, KeyModifiers::None);
        input.ProcessKeyDown(KeyCode::A, KeyModifiers::None, false, 0);
        input.ProcessKeyUp(KeyCode::A, KeyModifiers::None, 0);
        input.ProcessTextInput(U'a');
    };
    // One round runs uncounted, so storage that grows once and is then reused is not held against
    // the routing.
    events(0);
    const uint64_t before = test::ThreadAllocations();
    for (int i = 1; i < 20; ++i)
        events(i);
    EXPECT_EQ(test::ThreadAllocations(), before);
    // The last round, 19, is odd: it releases at (115,10), above the button's top at y 20, and the
    // wheel after it does not change the hover.
    EXPECT_EQ(input.HoveredId(), s.panel->Id()) << "the last release is over the panel, above the button";
    EXPECT_EQ(s.Focus().FocusedView(), s.button.Get());
#else
    GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
}
