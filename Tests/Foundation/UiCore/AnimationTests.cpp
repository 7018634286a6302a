// View animations on a simulated clock: progress through delay, easing, repeats and auto-reverse;
// start, stop and reset; the manager's walk (animations joining from handlers, cancellation by view
// and channel, cancellation from handlers while the walk runs); the ready-made view animations; and
// the context that advances them in its frame.
#include "UiTreeSupport.h"

#include "Foundation/Core/Math/Easing.h"
#include "Foundation/UiCore/Animation.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/ViewAnimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::New;

namespace {

// "%g" keeps six significant digits and drops trailing zeros, so a float near 0.6 prints as "0.6"
// and a whole number as "1". That lets the tests compare values as short text without float noise.
std::string Printed(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

// A 0-to-1 float animation that logs every value it applies and "done" when it completes.
core::UniquePtr<Animation> Logged(std::vector<std::string>& log, float duration, Animation::EasingFunction easing = nullptr,
                                  const char* name = "")
{
    // The callback holds the log by reference and the name as a bare pointer, so both must stay
    // valid for as long as the animation can be updated. The tests pass string literals as names.
    auto* a = core::DefaultAllocator().New<FloatAnimation>(
        0.0f, 1.0f, duration, core::Function<void(float)>([&log, name](float v) { log.push_back(name + Printed(v)); }),
        easing);
    // This handler is added before the animation is handed out, so "done" is logged ahead of
    // whatever handlers a test adds later.
    a->Completed.Add([&log, name](Animation*) { log.push_back(std::string(name) + "done"); });
    // The pointer carries the allocator that made the object, so destruction goes back to the same
    // place.
    return core::UniquePtr<Animation>(a, &core::DefaultAllocator());
}

// The separator is added once there is something in front of it, so an empty log gives "" and
// {"1", "done"} gives "1 done".
std::string Join(const std::vector<std::string>& log)
{
    std::string s;
    for (const std::string& item : log)
        s += (s.empty() ? "" : " ") + item;
    return s;
}

// One row of the table below: the settings of a single animation, the time steps fed to it and
// what must come of them.
struct ProgressCase
{
    const char* name;
    float duration;
    float delay;
    // Cycles added to the first one, so 2 means three cycles; -1 repeats without end.
    int32_t repeat;
    bool autoReverse;
    Animation::EasingFunction easing;
    // Seconds passed to the manager, one Update for each entry.
    std::vector<float> steps;
    const char* applied; // the values applied, in order, and "done" at completion
    // 0 when the animation completed and was dropped, 1 when the manager still holds it.
    uint64_t activeAfter;
};

TEST(UiAnimation, ProgressOverTime)
{
    // Traced for the delay row: the first 0.25 s applies nothing, the second reaches the 0.5 s
    // delay exactly and applies 0, and the last 0.5 s gives 0.5. For the eased auto-reverse row:
    // 0.25 squared is 0.0625, then 1; on the way back (1 - 0.25) squared is 0.5625, then 0.
    const ProgressCase cases[] = {
        {"duration 0 completes in the first update", 0, 0, 0, false, nullptr, {0.016f}, "1 done", 0},
        {"negative duration counts as 0", -2, 0, 0, false, nullptr, {0.016f}, "1 done", 0},
        {"nothing during the delay, then 0.5 at 1.0 s", 1, 0.5f, 0, false, nullptr, {0.25f, 0.25f, 0.5f}, "0 0.5", 1},
        {"the end value without easing", 1, 0, 0, false, core::EaseInQuadratic, {0.5f, 0.75f}, "0.25 1 done", 0},
        {"repeat 2 is three cycles with one completion", 1, 0, 2, false, nullptr,
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, "0.5 1 0.5 1 0.5 1 done", 0},
        {"auto-reverse applies easing(1 - p) on the way back", 1, 0, 1, true, core::EaseInQuadratic,
         {0.25f, 0.75f, 0.25f, 0.75f}, "0.0625 1 0.5625 0 done", 0},
        {"a zero-length reversed cycle still applies 1", 0, 0, 1, true, nullptr, {0.1f, 0.1f}, "1 1 done", 0},
        {"time past a cycle's end is dropped, the delay waited once", 1, 0.5f, 1, false, nullptr, {2.0f, 0.5f},
         "1 0.5", 1},
        {"repeat -1 never completes", 0.5f, 0, -1, false, nullptr,
         {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, "0.5 1 0.5 1 0.5 1 0.5", 1},
    };
    for (const ProgressCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the manager so that it is destroyed after it, since the manager's
        // animations write to this log.
        std::vector<std::string> log;
        AnimationManager manager(core::DefaultAllocator());
        core::UniquePtr<Animation> a = Logged(log, c.duration, c.easing);
        a->SetDelay(c.delay);
        a->SetRepeatCount(c.repeat);
        a->SetAutoReverse(c.autoReverse);
        // The cast to an rvalue hands ownership to the manager, so the settings are made before
        // this line. Adding also starts the animation.
        manager.Add(static_cast<core::UniquePtr<Animation>&&>(a));
        for (float dt : c.steps)
            manager.Update(dt);
        EXPECT_EQ(Join(log), c.applied);
        EXPECT_EQ(manager.ActiveCount(), c.activeAfter);
    }
}

TEST(UiAnimation, RepeatingForEverKeepsRunning)
{
    std::vector<std::string> log;
    AnimationManager manager(core::DefaultAllocator());
    core::UniquePtr<Animation> a = Logged(log, 0.1f);
    a->SetRepeatCount(-1);
    a->SetAutoReverse(true);
    // Taken before ownership moves to the manager; it stays valid as long as the manager holds the
    // animation.
    Animation* raw = a.Get();
    manager.Add(static_cast<core::UniquePtr<Animation>&&>(a));
    // A 0.1 s cycle takes two steps of 0.07 s: the first gives 0.7, the second passes the end and
    // the surplus is dropped. The loop therefore runs 5000 cycles, alternating forwards and
    // backwards.
    for (int i = 0; i < 10000; ++i)
        manager.Update(0.07f);
    EXPECT_EQ(manager.ActiveCount(), 1u);
    EXPECT_TRUE(raw->IsRunning());
    EXPECT_FALSE(raw->IsComplete());
    // Nothing is applied after completion, so a "done" would have stayed the last entry.
    EXPECT_NE(log.back(), "done");
}

TEST(UiAnimation, SettersClampNegativeTimes)
{
    std::vector<std::string> log;
    // No manager is involved here, so the setters are checked on an idle animation.
    core::UniquePtr<Animation> a = Logged(log, 1.0f);
    a->SetDelay(-1.0f);
    a->SetDuration(-3.0f);
    EXPECT_EQ(a->Delay(), 0.0f);
    EXPECT_EQ(a->Duration(), 0.0f);
}

TEST(UiAnimation, StartAfterCompletionAndAfterReset)
{
    std::vector<std::string> log;
    core::UniquePtr<Animation> a = Logged(log, 1.0f);
    // Driven by hand instead of through a manager, so it has to be started explicitly. Update
    // returns true once the animation is finished and can be dropped.
    a->Start();
    EXPECT_FALSE(a->Update(0.5f));
    EXPECT_TRUE(a->Update(0.5f));
    EXPECT_TRUE(a->IsComplete());

    // Complete stays complete: Start does nothing and Update keeps asking to be dropped.
    a->Start();
    EXPECT_FALSE(a->IsRunning());
    EXPECT_TRUE(a->Update(0.5f));
    EXPECT_EQ(Join(log), "0.5 1 done");

    // Reset clears the progress and the completed state but does not start the animation. The
    // duration and the callbacks are kept: after the next Start, 0.25 s again logs 0.25.
    a->Reset();
    EXPECT_FALSE(a->IsRunning());
    EXPECT_FALSE(a->IsComplete());
    EXPECT_EQ(a->Elapsed(), 0.0f);
    EXPECT_EQ(a->Cycle(), 0);
    EXPECT_FALSE(a->Update(0.5f)) << "idle after a reset until started";
    EXPECT_EQ(Join(log), "0.5 1 done");
    a->Start();
    EXPECT_FALSE(a->Update(0.25f));
    EXPECT_EQ(Join(log), "0.5 1 done 0.25");
}

TEST(UiAnimation, AStoppedAnimationStaysCountedAndResumes)
{
    std::vector<std::string> log;
    AnimationManager manager(core::DefaultAllocator());
    core::UniquePtr<Animation> a = Logged(log, 1.0f);
    Animation* raw = a.Get();
    manager.Add(static_cast<core::UniquePtr<Animation>&&>(a));
    EXPECT_TRUE(raw->IsRunning()) << "adding starts it";
    manager.Update(0.25f);
    // Stop keeps the elapsed time and the place in the manager.
    raw->Stop();
    manager.Update(0.5f);
    // These two updates add up to a full second, enough to finish the animation if it were still
    // advancing.
    manager.Update(0.5f);
    EXPECT_EQ(manager.ActiveCount(), 1u);
    EXPECT_EQ(raw->Elapsed(), 0.25f);
    // Start after Stop goes on from 0.25 s, so the next quarter second applies 0.5 and not 0.25.
    raw->Start();
    manager.Update(0.25f);
    EXPECT_EQ(Join(log), "0.25 0.5");
}

TEST(UiAnimation, OneAddedFromACompletedHandlerJoinsTheNextUpdate)
{
    std::vector<std::string> log;
    AnimationManager manager(core::DefaultAllocator());
    core::UniquePtr<Animation> first = Logged(log, 0.0f, nullptr, "a");
    // The handler runs while the manager is walking its animations, so the new one has to wait
    // until the walk is over.
    first->Completed.Add([&](Animation*) {
        manager.Add(Logged(log, 1.0f, nullptr, "b"));
        // The two are the finished animation, still held while its handlers run, and the one
        // waiting to join.
        EXPECT_EQ(manager.ActiveCount(), 2u) << "counted while it waits";
    });
    manager.Add(static_cast<core::UniquePtr<Animation>&&>(first));
    // "b" logs nothing here, although the step would have taken it to 0.5. Once the walk ends "a"
    // is dropped and "b" alone is counted.
    manager.Update(0.5f);
    EXPECT_EQ(Join(log), "a1 adone");
    EXPECT_EQ(manager.ActiveCount(), 1u);
    manager.Update(0.5f);
    EXPECT_EQ(Join(log), "a1 adone b0.5");
}

TEST(UiAnimation, WalkVisitsEveryActiveAnimationOnce)
{
    std::vector<std::string> log;
    AnimationManager manager(core::DefaultAllocator());
    const char* names[] = {"p", "q", "r", "s"};
    // q and s complete in the first update and are swapped out while the walk goes on.
    for (int i = 0; i < 4; ++i)
        manager.Add(Logged(log, i % 2 ? 0.5f : 2.0f, nullptr, names[i]));
    // Half a second takes "p" and "r" to 0.25 of their 2 s and finishes "q" and "s". An animation
    // skipped after a swap would be missing from the log, and one visited twice would appear
    // twice.
    manager.Update(0.5f);
    // Sorted because the order of the visits is not what this test pins down.
    std::vector<std::string> sorted = log;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Join(sorted), "p0.25 q1 qdone r0.25 s1 sdone");
    EXPECT_EQ(manager.ActiveCount(), 2u);
}

// A view whose animations are observed through its render fields.
struct AnimatedView
{
    core::RefPtr<View> view = New<View>();
    // Members are destroyed in reverse order, so the manager and its animations go before the view
    // they write to.
    AnimationManager manager{core::DefaultAllocator()};
    int completions = 0;

    void Add(core::UniquePtr<Animation> a)
    {
        // The handler keeps a pointer to this object, so the object must not be copied or moved
        // while animations are held.
        a->Completed.Add([this](Animation*) { ++completions; });
        manager.Add(static_cast<core::UniquePtr<Animation>&&>(a));
    }
};

TEST(UiAnimation, CancelForViewByChannelAndInFull)
{
    AnimatedView v;
    v.Add(ViewAnimator::ScaleTo(*v.view, 1.0f, 2.0f, 1.0f, nullptr));
    v.Add(ViewAnimator::FadeTo(*v.view, 0.0f, 1.0f, 1.0f, nullptr));
    v.Add(ViewAnimator::RotateTo(*v.view, 0.0f, 1.0f, 1.0f, nullptr));
    std::vector<std::string> log;
    v.manager.Add(Logged(log, 1.0f)); // no target
    // Half of each second has passed: the scale is at 1.5, the opacity and the rotation at 0.5.
    v.manager.Update(0.5f);
    ASSERT_EQ(v.manager.ActiveCount(), 4u);

    // Both the view and the channel must match, so the fade and the rotation on the same view
    // survive, as does the animation without a target.
    v.manager.CancelForView(v.view.Get(), AnimationChannel::Scale);
    EXPECT_EQ(v.manager.ActiveCount(), 3u);
    v.manager.Update(0.25f);
    EXPECT_EQ(v.view->RenderScale().x, 1.5f) << "a cancelled animation leaves its last value";
    EXPECT_EQ(v.view->Opacity(), 0.75f) << "other channels go on";

    // Without a channel, whatever still targets the view is cancelled. The one left is the logging
    // animation without a target.
    v.manager.CancelForView(v.view.Get());
    EXPECT_EQ(v.manager.ActiveCount(), 1u);
    // This finishes and drops the logging animation, while the view's fields must stay at the 0.75
    // they had when cancelled.
    v.manager.Update(1.0f);
    EXPECT_EQ(v.view->Opacity(), 0.75f);
    EXPECT_EQ(v.view->Rotation(), 0.75f);
    EXPECT_EQ(v.completions, 0) << "cancelling completes nothing";

    // A null view matches the animations without a target.
    std::vector<std::string> untargeted;
    // The manager is empty before this, so the null cancellation below is what brings the count
    // from 1 to 0.
    v.manager.Add(Logged(untargeted, 1.0f));
    v.manager.CancelForView(nullptr);
    EXPECT_EQ(v.manager.ActiveCount(), 0u);
    EXPECT_EQ(Join(untargeted), "");
}

TEST(UiAnimation, CancelAllDestroysEverything)
{
    std::vector<std::string> log;
    AnimationManager manager(core::DefaultAllocator());
    manager.Add(Logged(log, 1.0f));
    manager.Add(Logged(log, 2.0f));
    manager.CancelAll();
    EXPECT_EQ(manager.ActiveCount(), 0u);
    // An animation that had survived the cancellation would log a value in this update.
    manager.Update(1.0f);
    EXPECT_TRUE(log.empty());
}

// One row of the table below: how to make an animation, what it should claim to drive, and the
// view's field as text at three moments.
struct AnimatorCase
{
    const char* name;
    // Gets a fresh view for each row and returns an animation that has not been started.
    std::function<core::UniquePtr<Animation>(View&)> make;
    AnimationChannel channel;
    // The field the animation drives, read from the view.
    std::function<std::string(const View&)> read;
    // The fades write their start value on creation, as in "0.2" for FadeTo. The translations do
    // not: TranslateX from 10 still reads "0,0" until its first update.
    const char* before; // right after creation
    // After 0.5 s of 1 s. For the eased FadeOut the progress is 0.5 squared, or 0.25, so the
    // opacity is 1 - 0.25 = 0.75.
    const char* halfway;
    const char* end;
};

std::string PrintedPair(core::Float2 v) { return Printed(v.x) + "," + Printed(v.y); }

TEST(UiAnimation, ViewAnimatorDrivesEachField)
{
    auto opacity = [](const View& v) { return Printed(v.Opacity()); };
    auto translation = [](const View& v) { return PrintedPair(v.Translation()); };
    const AnimatorCase cases[] = {
        {"FadeTo sets its start at once", [](View& v) { return ViewAnimator::FadeTo(v, 0.2f, 1.0f, 1.0f, nullptr); },
         AnimationChannel::Opacity, opacity, "0.2", "0.6", "1"},
        {"FadeIn", [](View& v) { return ViewAnimator::FadeIn(v, 1.0f, nullptr); }, AnimationChannel::Opacity, opacity,
         "0", "0.5", "1"},
        {"FadeOut with easing", [](View& v) { return ViewAnimator::FadeOut(v, 1.0f, core::EaseInQuadratic); },
         AnimationChannel::Opacity, opacity, "1", "0.75", "0"},
        {"TranslateX", [](View& v) { return ViewAnimator::TranslateX(v, 10.0f, 30.0f, 1.0f, nullptr); },
         AnimationChannel::Translation, translation, "0,0", "20,0", "30,0"},
        {"TranslateY", [](View& v) { return ViewAnimator::TranslateY(v, -8.0f, 0.0f, 1.0f, nullptr); },
         AnimationChannel::Translation, translation, "0,0", "0,-4", "0,0"},
        {"TranslateTo",
         [](View& v) { return ViewAnimator::TranslateTo(v, {0.0f, 40.0f}, {10.0f, 20.0f}, 1.0f, nullptr); },
         AnimationChannel::Translation, translation, "0,0", "5,30", "10,20"},
        {"ScaleTo sets both factors", [](View& v) { return ViewAnimator::ScaleTo(v, 1.0f, 2.0f, 1.0f, nullptr); },
         AnimationChannel::Scale, [](const View& v) { return PrintedPair(v.RenderScale()); }, "1,1", "1.5,1.5", "2,2"},
        {"RotateTo", [](View& v) { return ViewAnimator::RotateTo(v, 0.0f, 3.0f, 1.0f, nullptr); },
         AnimationChannel::Rotation, [](const View& v) { return Printed(v.Rotation()); }, "0", "1.5", "3"},
    };
    for (const AnimatorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        core::RefPtr<View> view = New<View>();
        // Cleared before the animation is made, so the check at the end also covers a start value
        // written on creation.
        view->ClearRedrawFlag();
        core::UniquePtr<Animation> a = c.make(*view);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Target(), view.Get());
        EXPECT_EQ(a->Channel(), c.channel);
        EXPECT_EQ(a.Allocator(), &view->MemoryAllocator()) << "made from the view's own allocator";
        EXPECT_FALSE(a->IsRunning()) << "not started";
        EXPECT_EQ(c.read(*view), c.before);
        // No manager here, so nothing else would start it, and an idle animation ignores Update.
        a->Start();
        a->Update(0.5f);
        EXPECT_EQ(c.read(*view), c.halfway);
        a->Update(0.5f);
        EXPECT_EQ(c.read(*view), c.end);
        EXPECT_TRUE(a->IsComplete());
        EXPECT_FALSE(view->NeedsRedraw()) << "the setters do not invalidate";
    }
}

// The context's frame: animations advance inside BeginFrame, keep the context redrawing while any
// is held, and go when their view leaves the context.
TEST(UiAnimation, ContextAdvancesInItsAnimatingPhase)
{
    UIContext context(core::DefaultAllocator());
    core::RefPtr<RootView> root = uitest::NewRoot(context, 200, 100);
    core::RefPtr<View> box = New<View>();
    root->AddView(box.Get());
    vg::VGContext vgc;
    // One full update and draw settles the tree and clears its redraw request. Without it, the
    // checks in the loop would pass even if animations requested nothing.
    context.UpdateRootView(root.Get());
    context.DrawRootView(root.Get(), vgc);
    ASSERT_FALSE(context.NeedsRedraw());

    std::vector<UIContext::Phase> phases;
    // Lasts two frames of 0.25 s and records the context's phase each time a value is applied.
    auto* a = core::DefaultAllocator().New<FloatAnimation>(
        0.0f, 1.0f, 0.5f, core::Function<void(float)>([&](float) { phases.push_back(context.CurrentPhase()); }), nullptr);
    context.Animations().Add(core::UniquePtr<Animation>(a, &core::DefaultAllocator()));
    for (int frame = 0; frame < 2; ++frame)
    {
        context.BeginFrame(0.25f);
        // This holds for the second frame too, in which the animation completes and is dropped:
        // its last value still has to be drawn.
        EXPECT_TRUE(context.NeedsRedraw()) << "frame " << frame;
        EXPECT_EQ(context.CurrentPhase(), UIContext::Phase::Idle);
        // Drawing clears the request again, so the next frame's check depends on that frame's
        // BeginFrame alone.
        context.DrawRootView(root.Get(), vgc);
    }
    // Exactly one value was applied in each of the two frames.
    EXPECT_EQ(phases, (std::vector<UIContext::Phase>{UIContext::Phase::Animating, UIContext::Phase::Animating}));
    EXPECT_EQ(context.Animations().ActiveCount(), 0u);
    context.BeginFrame(0.25f);
    EXPECT_FALSE(context.NeedsRedraw()) << "nothing left to animate";

    // Leaving the context cancels the view's animations, without completing them.
    int completions = 0;
    core::UniquePtr<Animation> fade = ViewAnimator::FadeOut(*box, 1.0f, nullptr);
    fade->Completed.Add([&](Animation*) { ++completions; });
    context.Animations().Add(static_cast<core::UniquePtr<Animation>&&>(fade));
    context.Animations().Add(ViewAnimator::ScaleTo(*box, 1.0f, 0.0f, 1.0f, nullptr));
    // Takes the fade halfway, so an opacity of 0.5 after the removal shows that it was neither
    // finished nor put back.
    context.BeginFrame(0.5f);
    // The local reference keeps the view alive after this, so its opacity can still be read.
    root->RemoveView(box.Get());
    EXPECT_EQ(context.Animations().ActiveCount(), 0u);
    EXPECT_EQ(box->Opacity(), 0.5f);
    EXPECT_EQ(completions, 0);
    context.RemoveRootView(root.Get());
}

// Completed handlers run inside the walk: one removes its own view (which cancels the view's
// animations, the running one included), another cancels every animation of a second view, one of
// which the walk has not reached yet. Run under the address sanitizer this catches an animation
// destroyed while its handler runs or advanced after its cancellation.
TEST(UiAnimation, HandlersCancellingDuringTheWalk)
{
    UIContext context(core::DefaultAllocator());
    core::RefPtr<RootView> root = uitest::NewRoot(context, 200, 100);
    // This reference keeps the view alive after the handler removes it from the tree; the handler
    // and the checks at the end still use it.
    core::RefPtr<View> leaving = New<View>();
    core::RefPtr<View> other = New<View>();
    root->AddView(leaving.Get());
    root->AddView(other.Get());
    AnimationManager& manager = context.Animations();
    std::vector<std::string> log;

    // The walk goes from the last added to the first: "remove", "cancel", then "late" and "slow".
    core::UniquePtr<Animation> late = Logged(log, 0.0f, nullptr, "late");
    late->SetTarget(other.Get());
    manager.Add(static_cast<core::UniquePtr<Animation>&&>(late));
    // Cancelled along with its view before the walk reaches it; otherwise this frame would log
    // "slow0.02", 0.1 s of 5 s.
    core::UniquePtr<Animation> slow = Logged(log, 5.0f, nullptr, "slow");
    slow->SetTarget(leaving.Get());
    manager.Add(static_cast<core::UniquePtr<Animation>&&>(slow));
    core::UniquePtr<Animation> cancel = Logged(log, 0.0f, nullptr, "cancel");
    cancel->Completed.Add([&](Animation*) {
        manager.CancelForView(other.Get());
        // Of the four animations, "remove" and "slow" were cancelled with the first view and
        // "late" just now, so the count is 1: this animation itself, still running its handlers.
        log.push_back("count" + std::to_string(manager.ActiveCount()));
    });
    manager.Add(static_cast<core::UniquePtr<Animation>&&>(cancel));
    // A duration of 0 completes in the first update: it applies opacity 0 and then calls the
    // handler.
    core::UniquePtr<Animation> remove = ViewAnimator::FadeOut(*leaving, 0.0f, nullptr);
    remove->Completed.Add([&](Animation* self) {
        EXPECT_EQ(self->Target(), leaving.Get());
        root->RemoveView(leaving.Get()); // allowed outside drawing; cancels this very animation
        // Cancelling during the walk only marks the animation; it is destroyed later, so self
        // stays usable for the rest of the handler.
        EXPECT_EQ(self->Target(), leaving.Get()) << "still alive while its handlers run";
        log.push_back("removed");
    });
    manager.Add(static_cast<core::UniquePtr<Animation>&&>(remove));

    context.BeginFrame(0.1f);
    EXPECT_EQ(Join(log), "removed cancel1 canceldone count1") << "the marked ones no longer count";
    EXPECT_EQ(manager.ActiveCount(), 0u);
    EXPECT_EQ(leaving->Parent(), nullptr);
    EXPECT_EQ(leaving->Opacity(), 0.0f);

    // CancelAll from a handler, with one more waiting to join.
    core::UniquePtr<Animation> wipe = Logged(log, 0.0f, nullptr, "wipe");
    wipe->Completed.Add([&](Animation*) {
        // Waits to join, so it is not yet among the animations being walked. CancelAll has to
        // reach it there as well.
        manager.Add(Logged(log, 1.0f, nullptr, "joined"));
        manager.CancelAll();
    });
    // Added before "wipe", so the walk would come to it after the handler has cancelled it.
    manager.Add(Logged(log, 0.0f, nullptr, "skipped"));
    manager.Add(static_cast<core::UniquePtr<Animation>&&>(wipe));
    log.clear();
    context.BeginFrame(0.1f);
    // A second frame is needed because "joined" could not advance before it; had it survived, it
    // would log "joined0.1" here.
    context.BeginFrame(0.1f);
    EXPECT_EQ(Join(log), "wipe1 wipedone");
    EXPECT_EQ(manager.ActiveCount(), 0u);
    context.RemoveRootView(root.Get());
}

} // namespace
