// The tween members through the reflection thunks on a live tree stepped frame by frame: targets,
// the fallback to an immediate value, one tween per view and channel, the pulse's two legs, the
// easing chosen by an Ease argument of each kind a backend passes, and a tween started on a popped
// screen while its exit transition runs.
#include "UiScriptTestSupport.h"

#include "Foundation/Core/Math/Easing.h"
#include "Foundation/UiGamekit/ScreenStack.h"

#include <cmath>
#include <vector>

namespace uiscripttest {
namespace {

// Reads the native child and not the script handle, so the expectations see what a tween really
// wrote into the tree.
float Opacity(const Tree& tree) { return tree.child->Opacity(); }

// Covers two rules of fadeTo: the target is clamped to 0..1 before the fade starts, and a duration
// of zero sets the value inside the call and ends a fade already running.
TEST(UiScriptTweens, FadeReachesTheClampedTargetAndZeroSecondsIsImmediate)
{
    for (const auto& [target, expected] : std::vector<std::pair<float, float>>{{2.0f, 1.0f}, {-1.0f, 0.0f}})
    {
        Tree tree;
        tree.child->SetOpacity(0.5f);
        us::View handle = tree.Handle();
        Call(handle, "fadeTo", {F(target), F(1.0f)});
        tree.Run(0.5f);
        // Half way the default InOut curve stands at 0.5, so the fade to 2 reads about 0.5 + 0.5 *
        // 0.5 = 0.75. With the target clamped only on writing, it would compute 0.5 + 0.5 * 1.5 =
        // 1.25 and already show 1, which the second check catches.
        EXPECT_NE(Opacity(tree), 0.5f);
        EXPECT_NE(Opacity(tree), expected) << "still on its way";
        tree.Run(0.6f);
        // 1.1 s have passed of a 1 s fade. The comparison is exact because the last step has to
        // land on the target itself, not on a rounded curve value near it.
        EXPECT_EQ(Opacity(tree), expected) << target;
        EXPECT_EQ(tree.context.Animations().ActiveCount(), 0u);
    }
    Tree tree;
    us::View handle = tree.Handle();
    Call(handle, "fadeTo", {F(0.0f), F(1.0f)});
    tree.Run(0.25f);
    Call(handle, "fadeTo", {F(0.5f), F(0.0f)});
    // No frame runs between the call and this check, so the value can only come from the call
    // itself.
    EXPECT_EQ(Opacity(tree), 0.5f) << "at once";
    // Long enough for the first fade to finish: had it survived, it would have pulled the opacity
    // down to 0 by now.
    tree.Run(1.0f);
    EXPECT_EQ(Opacity(tree), 0.5f) << "the running fade was cancelled";
}

// The setters differ on purpose here: setOpacity and setScale end a tween on their channel, while
// setTranslation writes its value and leaves the move running. Each block has its own tree, so no
// tween carries over.
TEST(UiScriptTweens, SettersAgainstRunningTweens)
{
    {
        Tree tree;
        us::View handle = tree.Handle();
        Call(handle, "fadeTo", {F(0.0f), F(1.0f)});
        tree.Run(0.1f);
        Call(handle, "setOpacity", {F(1.0f)});
        // Together with the 0.1 s before, this passes the fade's full second, so a fade that was
        // still alive would leave 0 and not 1.
        tree.Run(1.0f);
        EXPECT_EQ(Opacity(tree), 1.0f) << "setOpacity cancels the fade";
    }
    {
        Tree tree;
        us::View handle = tree.Handle();
        Call(handle, "moveTo", {F(100.0f), F(0.0f), F(1.0f)});
        tree.Run(0.1f);
        Call(handle, "setTranslation", {F(0.0f), F(0.0f)});
        // Checked before the next frame, since only until then does the setter's value stand
        // against the running move.
        EXPECT_EQ(tree.child->Translation().x, 0.0f);
        tree.Frame(1.0f / 60.0f);
        EXPECT_GT(tree.child->Translation().x, 0.0f) << "the move writes again at the next frame";
    }
    {
        Tree tree;
        us::View handle = tree.Handle();
        Call(handle, "scaleTo", {F(3.0f), F(1.0f)});
        tree.Run(0.1f);
        Call(handle, "setScale", {F(0.5f)});
        tree.Run(1.0f);
        EXPECT_EQ(tree.child->RenderScale().x, 0.5f) << "setScale cancels the scale tween";
    }
}

// A tween takes its start from the view's present value, so a repeated call continues from there.
// It replaces the earlier tween of its channel instead of running beside it.
TEST(UiScriptTweens, ASecondMoveRestartsFromWhereTheFirstGot)
{
    Tree tree;
    us::View handle = tree.Handle();
    Call(handle, "moveTo", {F(100.0f), F(50.0f), F(1.0f)});
    tree.Run(0.5f);
    const float reached = tree.child->Translation().x;
    Call(handle, "moveTo", {F(100.0f), F(50.0f), F(1.0f)});
    EXPECT_EQ(us::RunningTweens(tree.child.Get(), ui::AnimationChannel::Translation), 1u);
    tree.Frame(1.0f / 60.0f);
    EXPECT_GE(tree.child->Translation().x, reached);
    // The new move covers the remaining 50 or so units. After one frame InOut gives 2 * (1/60)^2,
    // about 0.0006 of them, so x grows by roughly 0.03. A restart from 0 would already fail the
    // check above.
    EXPECT_LT(tree.child->Translation().x, reached + 1.0f) << "no jump back to the first start";
    tree.Run(1.1f);
    EXPECT_EQ(tree.child->Translation().x, 100.0f);
    EXPECT_EQ(tree.child->Translation().y, 50.0f);
}

// The tween animates one factor and writes it to both axes, so a view scaled unevenly snaps its
// vertical factor to the horizontal one on the first frame.
TEST(UiScriptTweens, ScaleStartsFromTheHorizontalFactorOnBothAxes)
{
    Tree tree;
    tree.child->SetRenderScale({3.0f, 1.0f});
    us::View handle = tree.Handle();
    Call(handle, "scaleTo", {F(2.0f), F(1.0f)});
    // After 1 ms of a 1 s tween InOut has moved by about 2e-6 of the way, so the scale still shows
    // the start value: 3 on both axes, although y was 1.
    tree.Frame(0.001f);
    EXPECT_NEAR(tree.child->RenderScale().x, 3.0f, 1e-3f);
    EXPECT_EQ(tree.child->RenderScale().y, tree.child->RenderScale().x);
    tree.Run(1.1f);
    EXPECT_EQ(tree.child->RenderScale().y, 2.0f);
}

// The time is shared by two legs, here 0.2 s out to 1.2 and 0.2 s back. The way back ends at 1
// whatever the scale was before, which the uneven start of 0.5 and 0.7 makes visible.
TEST(UiScriptTweens, PulseRunsOutAndBackToExactlyOne)
{
    Tree tree;
    tree.child->SetRenderScale({0.5f, 0.7f});
    us::View handle = tree.Handle();
    Call(handle, "pulse", {F(1.2f), F(0.4f)});
    // Stops 0.1 ms short of the turn, so the first leg is read at its peak before the second one
    // begins.
    tree.Frame(0.2f - 1e-4f);
    EXPECT_NEAR(tree.child->RenderScale().x, 1.2f, 1e-3f) << "the peak after the first leg";
    tree.Run(0.3f);
    EXPECT_EQ(tree.child->RenderScale().x, 1.0f);
    EXPECT_EQ(tree.child->RenderScale().y, 1.0f);
    EXPECT_EQ(tree.context.Animations().ActiveCount(), 0u);

    // No time: nothing changes and a running scale tween keeps running.
    Call(handle, "scaleTo", {F(2.0f), F(1.0f)});
    tree.Run(0.2f);
    Call(handle, "pulse", {F(1.2f), F(0.0f)});
    EXPECT_EQ(us::RunningTweens(tree.child.Get(), ui::AnimationChannel::Scale), 1u);
    // A pulse during the scale tween replaces it; setScale ends the pulse.
    Call(handle, "pulse", {F(1.5f), F(1.0f)});
    // Still one: both legs of a pulse count as a single tween in the Scale slot.
    EXPECT_EQ(us::RunningTweens(tree.child.Get(), ui::AnimationChannel::Scale), 1u);
    tree.Run(0.1f);
    Call(handle, "setScale", {F(0.25f)});
    // Outlasts the pulse. If its return leg had survived setScale, the scale would end at 1 and
    // not at 0.25.
    tree.Run(1.0f);
    EXPECT_EQ(tree.child->RenderScale().x, 0.25f);
}

// Scripts pass degrees while the view stores radians, so the checks multiply by 180 / pi. The
// angle is neither reduced modulo 360 nor sent the shorter way round.
TEST(UiScriptTweens, RotationTurnsWithoutWrapping)
{
    Tree tree;
    us::View handle = tree.Handle();
    // Linear makes half of the time half of the angle: 1 s of 2 s gives 360 of 720 degrees.
    const core::Variant linear = core::Variant::From(us::Ease::Linear);
    Call(handle, "rotateTo", {F(720.0f), F(2.0f), linear});
    tree.Frame(1.0f);
    EXPECT_NEAR(tree.child->Rotation() * 57.2957763671875f, 360.0f, 0.05f) << "one full turn half way";
    tree.Frame(1.01f);
    EXPECT_NEAR(tree.child->Rotation() * 57.2957763671875f, 720.0f, 0.05f);

    Call(handle, "setRotation", {F(0.0f)});
    Call(handle, "rotateTo", {F(-90.0f), F(1.0f)});
    tree.Run(0.5f);
    // From 0 towards -90 the angle passes through negative values, about -45 degrees at this
    // point. Going the other way round to 270 would make it positive.
    EXPECT_LT(tree.child->Rotation(), 0.0f) << "counter-clockwise";
}

// A 1 s fade from 0 to 1 read after 0.25 s shows the curve's value at 0.25.
TEST(UiScriptTweens, EaseArgumentsOfEveryKindSelectTheCurve)
{
    // One ease argument as a backend could hand it over, with the curve the fade must then follow.
    struct Row
    {
        const char* what;
        core::Variant ease;
        float (*curve)(float);
    };
    // A double is cut towards zero, so 2.9 selects Out and 4.9 OutBack. An integer keeps its low
    // 32 bits, so 2^32 + 1 counts as 1 and selects In. A number that names no curve, such as 7, -1
    // or 1e300, falls back to InOut instead of failing the call.
    const Row rows[] = {
        {"Ease Out", core::Variant::From(us::Ease::Out), &core::EaseOutQuadratic},
        {"the double 2.9", core::Variant::From(2.9), &core::EaseOutQuadratic},
        {"the integer 3", core::Variant::From(int64_t(3)), &core::EaseInOutQuadratic},
        {"the integer 7", core::Variant::From(int64_t(7)), &core::EaseInOutQuadratic},
        {"the integer -1", core::Variant::From(int64_t(-1)), &core::EaseInOutQuadratic},
        {"the double 4.9", core::Variant::From(4.9), &core::EaseOutBack},
        {"the double 1e300", core::Variant::From(1e300), &core::EaseInOutQuadratic},
        {"the integer 2^32 + 1", core::Variant::From(int64_t(4294967297)), &core::EaseInQuadratic},
        {"Ease Linear", core::Variant::From(us::Ease::Linear), &core::EaseInLinear},
        {"Ease OutBounce", core::Variant::From(us::Ease::OutBounce), &core::EaseOutBounce},
        {"Ease OutElastic", core::Variant::From(us::Ease::OutElastic), &core::EaseOutElastic},
    };
    for (const Row& row : rows)
    {
        Tree tree;
        tree.child->SetOpacity(0.0f);
        us::View handle = tree.Handle();
        auto result = Call(handle, "fadeTo", {F(1.0f), F(1.0f), row.ease});
        ASSERT_TRUE(result.HasValue()) << row.what;
        // One single frame puts the elapsed time at exactly 0.25 s. Since the fade runs from 0 to
        // 1, the opacity then equals the curve's own value.
        tree.Frame(0.25f);
        EXPECT_NEAR(Opacity(tree), row.curve(0.25f), 1e-5f) << row.what;
    }
    // The two-parameter overload eases InOut.
    Tree tree;
    tree.child->SetOpacity(0.0f);
    us::View handle = tree.Handle();
    Call(handle, "fadeTo", {F(1.0f), F(1.0f)});
    tree.Frame(0.25f);
    // InOut's first half is 2 * t * t, and 2 * 0.25 * 0.25 = 0.125.
    EXPECT_NEAR(Opacity(tree), 0.125f, 1e-6f);
}

TEST(UiScriptTweens, TheCurvesAtQuarterPoints)
{
    struct Row
    {
        us::Ease ease;
        float at[4];
    };
    // Only the curves with exact values at these points are listed. At 0.25, In gives 0.25^2 =
    // 0.0625, Out gives 1 - 0.75^2 = 0.4375 and InOut gives 2 * 0.25^2 = 0.125.
    const Row rows[] = {
        {us::Ease::Linear, {0.0f, 0.25f, 0.5f, 1.0f}},
        {us::Ease::In, {0.0f, 0.0625f, 0.25f, 1.0f}},
        {us::Ease::Out, {0.0f, 0.4375f, 0.75f, 1.0f}},
        {us::Ease::InOut, {0.0f, 0.125f, 0.5f, 1.0f}},
    };
    const float ts[] = {0.0f, 0.25f, 0.5f, 1.0f};
    for (const Row& row : rows)
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(us::EasingOf(row.ease)(ts[i]), row.at[i], 1e-6f) << int(row.ease) << " at " << ts[i];
    // These three are held to their end points alone, which is what lets a tween start and finish
    // without a jump whatever happens in between.
    for (us::Ease e : {us::Ease::OutBack, us::Ease::OutBounce, us::Ease::OutElastic})
    {
        EXPECT_NEAR(us::EasingOf(e)(0.0f), 0.0f, 1e-5f) << int(e);
        EXPECT_NEAR(us::EasingOf(e)(1.0f), 1.0f, 1e-5f) << int(e);
    }
    EXPECT_GT(us::EasingOf(us::Ease::OutBack)(0.5f), 1.0f) << "overshoots";
    // Compares function pointers: a value outside the enum yields the InOut function itself, never
    // a null pointer that a tween would call.
    EXPECT_EQ(us::EasingOf(static_cast<us::Ease>(7)), &core::EaseInOutQuadratic);
    EXPECT_EQ(us::EasingOf(static_cast<us::Ease>(-1)), &core::EaseInOutQuadratic);
}

// Tweens live in a UIContext. A view outside a tree has none to run them, so the fade sets its
// target at once and the script still gets the end state.
TEST(UiScriptTweens, AViewWithoutContextTakesTheTargetThenTweensOnceAttached)
{
    Tree tree;
    core::RefPtr<ui::View> loose = New<ui::View>();
    us::View handle(loose);
    Call(handle, "fadeTo", {F(0.25f), F(1.0f)});
    EXPECT_EQ(loose->Opacity(), 0.25f);
    tree.group->AddView(loose.Get());
    Call(handle, "fadeTo", {F(1.0f), F(1.0f)});
    // Now that the view has a context, the call only starts a tween: the opacity stays at its old
    // value until a frame steps it.
    EXPECT_EQ(loose->Opacity(), 0.25f);
    EXPECT_EQ(us::RunningTweens(loose.Get(), ui::AnimationChannel::Opacity), 1u);
    tree.Run(1.1f);
    EXPECT_EQ(loose->Opacity(), 1.0f);
}

// A popped screen leaves through its exit transition, whose completion takes it out of the root and
// gives the focus back; a script fading the screen it still holds must not cancel that transition.
TEST(UiScriptTweens, AFadeOnAPoppedScreenLetsItsExitTransitionFinish)
{
    namespace gk = foundation::ui::gamekit;
    Tree tree;
    gk::ScreenStack stack;
    stack.Attach(tree.root.Get());
    core::RefPtr<gk::UIScreen> below = New<gk::UIScreen>();
    core::RefPtr<ui::View> button = New<ui::View>();
    button->SetFocusable(true);
    button->SetTabStop(true);
    below->AddView(button.Get());
    stack.Push(below);
    // Lets the lower screen settle before its button takes the focus. The focus has to be there
    // before the next push, so that there is something to give back after the pop.
    tree.Run(0.5f);
    tree.context.GetFocusManager()->SetFocus(button.Get(), ui::FocusSource::Unspecified);

    core::RefPtr<gk::UIScreen> top = New<gk::UIScreen>();
    gk::TransitionDesc fade;
    fade.kind = gk::TransitionKind::Fade;
    fade.duration = 0.2f;
    top->SetTransition(fade);
    stack.Push(top);
    // Longer than the 0.2 s fade, so the entry transition is over and the one running after the
    // pop is the exit.
    tree.Run(0.5f);
    ASSERT_EQ(top->Parent(), tree.root.Get());

    us::View s(top);
    stack.Pop();
    // The script's fade works on the opacity that the exit is fading too, and lasts longer, 0.3 s
    // against 0.2 s. Treating the exit as an earlier tween to replace would drop its completion,
    // and the screen would stay in the root.
    Call(s, "fadeTo", {F(0.0f), F(0.3f)});
    tree.Run(1.0f);
    EXPECT_EQ(top->Parent(), nullptr) << "the screen left the root";
    EXPECT_EQ(tree.context.GetFocusManager()->FocusedView(), button.Get()) << "the focus came back";
    EXPECT_EQ(tree.context.Animations().ActiveCount(), 0u);
    stack.Clear();
}

} // namespace
} // namespace uiscripttest

namespace uiscripttest {
namespace {

// Each context keeps its own tweens: retiring a view's tween in one leaves another context's
// tweens alone, and many live tweens each keep exactly their own (view, channel) slot.
TEST(UiScriptTweens, TweensArePerContextAndEachSlotHoldsOne)
{
    Tree first;
    Tree second;
    // Even views go to the first tree and odd ones to the second, 1000 each. With two tweens per
    // view, every context holds 2000, which happens to equal kViews.
    constexpr int kViews = 2000;
    std::vector<core::RefPtr<ui::View>> views;
    for (int i = 0; i < kViews; ++i)
    {
        Tree& tree = i % 2 ? second : first;
        core::RefPtr<ui::View> view = core::MakeRef<ui::View>(core::DefaultAllocator());
        tree.root->AddView(view.Get());
        // Ten seconds, far more than the test steps, so no tween ends by itself and each missing
        // one was retired or left with its view.
        us::FadeViewTo(view.Get(), 0.0f, 10.0f, us::Ease::Linear);
        us::MoveViewTo(view.Get(), {4.0f, 2.0f}, 10.0f, us::Ease::Linear);
        views.push_back(view);
    }
    EXPECT_EQ(us::LiveTweens(&first.context), uint64_t(kViews));
    EXPECT_EQ(us::LiveTweens(&second.context), uint64_t(kViews));
    // View 0 belongs to the first tree, views 1 and 1999 to the second, and each loses one of its
    // two channels.
    const struct
    {
        int view;
        ui::AnimationChannel channel;
    } retired[] = {{0, ui::AnimationChannel::Opacity}, {1, ui::AnimationChannel::Translation},
                   {kViews - 1, ui::AnimationChannel::Opacity}};
    for (const auto& r : retired)
        us::CancelTweens(views[size_t(r.view)].Get(), r.channel);
    // Checks all 4000 slots, so a retirement that moved or dropped a neighbour's entry shows up as
    // well.
    for (int i = 0; i < kViews; ++i)
        for (const ui::AnimationChannel channel : {ui::AnimationChannel::Opacity, ui::AnimationChannel::Translation})
        {
            bool gone = false;
            for (const auto& r : retired)
                gone = gone || (r.view == i && r.channel == channel);
            EXPECT_EQ(us::RunningTweens(views[size_t(i)].Get(), channel), gone ? 0u : 1u) << i;
        }
    // A view leaving its context takes its tweens with it.
    first.root->RemoveView(views[2].Get());
    EXPECT_EQ(us::RunningTweens(views[2].Get(), ui::AnimationChannel::Opacity), 0u);
    first.Run(0.1f);
    // 2000 less the opacity tween of view 0 and both tweens of view 2 leaves 1997. The other two
    // retirements were in the second context.
    EXPECT_EQ(us::LiveTweens(&first.context), uint64_t(kViews - 3));
}

} // namespace
} // namespace uiscripttest
