// The screen stack on a real UIContext with a simulated clock: which screens show and take input,
// transitions as view animations, focus saved and given back per screen, the lifecycle hooks and
// their order, and edits made inside a frame phase taking effect at the next frame.
#include "ScreenStackSupport.h"

#include "Foundation/Core/Math/Easing.h"

#include <gtest/gtest.h>

namespace gamekittest {
namespace {

using gk::ScreenMode;
using gk::TransitionDesc;
using gk::TransitionKind;
using ui::Visibility;

// Words must match to the letter: no trimming, no folding of case. A word that is not known gives
// a defined result, None for a transition and Modal for a mode.
TEST(UiScreen, WordsParseExactly)
{
    struct Case
    {
        const char8_t* text;
        TransitionKind kind;
    };
    // "none" and the empty string end at None just like a misspelt word, so the result does not
    // tell a deliberate choice from a mistake.
    const Case cases[] = {
        {u8"fade", TransitionKind::Fade},          {u8"slide-left", TransitionKind::SlideLeft},
        {u8"slide-right", TransitionKind::SlideRight}, {u8"slide-up", TransitionKind::SlideUp},
        {u8"slide-down", TransitionKind::SlideDown}, {u8"scale", TransitionKind::Scale},
        {u8"Slide-Left", TransitionKind::None},    {u8"FADE", TransitionKind::None},
        {u8" fade", TransitionKind::None},         {u8"slide-left ", TransitionKind::None},
        {u8"", TransitionKind::None},              {u8"none", TransitionKind::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gk::TransitionKindFromString(core::StringView(c.text)), c.kind)
            << reinterpret_cast<const char*>(c.text);

    struct ModeCase
    {
        const char8_t* text;
        ScreenMode mode;
        bool shields;
        bool hides;
    };
    // The two flags follow from the mode: Overlay neither shields nor hides, Modal shields the
    // input but leaves the screens below visible, and Opaque does both.
    const ModeCase modes[] = {
        {u8"overlay", ScreenMode::Overlay, false, false}, {u8"opaque", ScreenMode::Opaque, true, true},
        {u8"modal", ScreenMode::Modal, true, false},      {u8"Overlay", ScreenMode::Modal, true, false},
        {u8"", ScreenMode::Modal, true, false},
    };
    for (const ModeCase& m : modes)
    {
        gk::UIScreen screen;
        // Starts from Overlay because Modal is the default: if an unknown word were ignored, the
        // screen would stay an overlay and the rows for "Overlay" and "" would fail.
        screen.SetMode(ScreenMode::Overlay);
        screen.SetModeFromString(core::StringView(m.text));
        EXPECT_EQ(screen.Mode(), m.mode) << reinterpret_cast<const char*>(m.text);
        EXPECT_EQ(screen.ShieldsInput(), m.shields) << reinterpret_cast<const char*>(m.text);
        EXPECT_EQ(screen.HidesBelow(), m.hides) << reinterpret_cast<const char*>(m.text);
    }
}

TEST(UiScreen, DefaultsTypeAndTransitionWordsSetOnlyTheKind)
{
    core::RefPtr<gk::UIScreen> screen = New<gk::UIScreen>();
    EXPECT_EQ(screen->Mode(), ScreenMode::Modal);
    EXPECT_EQ(screen->InTransition().kind, TransitionKind::None);
    EXPECT_FLOAT_EQ(screen->InTransition().duration, 0.2f);
    // A null easing leaves the curve to the stack. The stack tests below expect EaseOutCubic on
    // the way in and EaseInCubic on the way out.
    EXPECT_EQ(screen->OutTransition().easing, nullptr);
    EXPECT_TRUE(screen->DefaultFocus().IsEmpty());
    EXPECT_STREQ(screen->GetType()->name, "UIScreen");
    // The screen's type must have ViewGroup among its bases, since casts and lookups by type go
    // through this chain.
    EXPECT_TRUE(core::IsSameOrDerived(screen->GetType(), ui::ViewGroup::StaticType()));
    EXPECT_EQ(screen->GetType(), &gk::UIScreen::StaticType());

    // Sets both directions to the same description, so what follows shows which fields a word
    // replaces: "slide-up" changes only the outgoing kind, while the 0.5 s and the curve stay.
    screen->SetTransition({TransitionKind::Fade, 0.5f, &core::EaseInCubic});
    screen->SetOutTransitionFromString(u8"slide-up");
    EXPECT_EQ(screen->InTransition().kind, TransitionKind::Fade);
    EXPECT_EQ(screen->OutTransition().kind, TransitionKind::SlideUp);
    EXPECT_FLOAT_EQ(screen->OutTransition().duration, 0.5f);
    EXPECT_EQ(screen->OutTransition().easing, &core::EaseInCubic);
    // Sets both kinds to Scale. The unknown word after it then resets the incoming kind to None
    // instead of being ignored, and leaves the outgoing one alone.
    screen->SetTransitionFromString(u8"scale");
    screen->SetInTransitionFromString(u8"bogus");
    EXPECT_EQ(screen->InTransition().kind, TransitionKind::None);
    EXPECT_EQ(screen->OutTransition().kind, TransitionKind::Scale);
    EXPECT_FLOAT_EQ(screen->InTransition().duration, 0.5f);
}

TEST(UiScreen, FillsItsRootAndStacksItsChildrenInsideThePadding)
{
    Stage s;
    core::RefPtr<gk::UIScreen> screen = New<gk::UIScreen>();
    // Left 10, top 20, right 30, bottom 40: the chrome takes 40 units across and 60 down.
    screen->SetPadding(ui::Thickness(10.0f, 20.0f, 30.0f, 40.0f));
    // The two visible children ask for very different sizes, so equal bounds after layout show
    // that the screen stretches them and does not go by their wishes.
    core::RefPtr<uitest::ContentView> a = New<uitest::ContentView>(core::Float2{50.0f, 30.0f});
    core::RefPtr<uitest::ContentView> b = New<uitest::ContentView>(core::Float2{500.0f, 300.0f});
    core::RefPtr<uitest::ContentView> gone = New<uitest::ContentView>(core::Float2{5.0f, 5.0f});
    gone->SetVisibility(Visibility::Gone);
    screen->AddView(a.Get());
    screen->AddView(b.Get());
    screen->AddView(gone.Get());
    s.stack.Push(screen);
    // Bounds exist only after layout, so a frame has to run first.
    s.Frame(1.0f / 60.0f);
    EXPECT_EQ(screen->Bounds(), (core::Rectangle{0.0f, 0.0f, 1280.0f, 720.0f}));
    // Both children get the same rectangle, one over the other: 1280 - 40 = 1240 wide and 720 - 60
    // = 660 high, starting at (10, 20). The casts give the two elements of the list one common
    // type.
    for (const ui::View* child : {static_cast<ui::View*>(a.Get()), static_cast<ui::View*>(b.Get())})
        EXPECT_EQ(child->Bounds(), (core::Rectangle{10.0f, 20.0f, 1240.0f, 660.0f}));
    EXPECT_EQ(gone->Bounds().width, 0.0f);

    // Unbounded, it wraps its largest child and the chrome.
    screen->Measure({0.0f, ui::kUnbounded, 0.0f, ui::kUnbounded});
    // The largest child counts, not the sum: 500 + 40 = 540 and 300 + 60 = 360. Adding the
    // children up would give 590 across.
    EXPECT_EQ(screen->MeasuredSize(), (core::Float2{540.0f, 360.0f}));
}

// What shows and what takes a press while screens stack and leave.
TEST(UiScreenStack, AnOpaqueScreenHidesTheScreensBelowUntilItLeaves)
{
    // No frame runs in this test, so the visibility has to be brought up to date within Push and
    // Pop themselves.
    Stage s;
    core::RefPtr<LogScreen> overlay = s.Screen("hud", ScreenMode::Overlay);
    core::RefPtr<LogScreen> modal = s.Screen("pause", ScreenMode::Modal);
    core::RefPtr<LogScreen> opaque = s.Screen("options", ScreenMode::Opaque);
    s.stack.Push(overlay);
    s.stack.Push(modal);
    EXPECT_EQ(overlay->GetVisibility(), Visibility::Visible);
    EXPECT_EQ(modal->GetVisibility(), Visibility::Visible);
    s.stack.Push(opaque);
    EXPECT_EQ(opaque->GetVisibility(), Visibility::Visible);
    // Everything below the opaque screen is hidden, not just its direct neighbour. The screens
    // stay on the stack, which still counts three.
    EXPECT_EQ(modal->GetVisibility(), Visibility::Hidden);
    EXPECT_EQ(overlay->GetVisibility(), Visibility::Hidden);
    EXPECT_EQ(s.stack.Count(), 3u);
    EXPECT_EQ(s.stack.Top(), opaque.Get());
    s.stack.Pop();
    EXPECT_EQ(modal->GetVisibility(), Visibility::Visible);
    EXPECT_EQ(overlay->GetVisibility(), Visibility::Visible);
    // The popped screen has no exit transition, so it leaves the root within the call to Pop.
    EXPECT_FALSE(s.InRoot(opaque.Get()));
    EXPECT_EQ(s.stack.Top(), modal.Get());
}

// Presses one spot over a HUD button while a second screen of each mode lies on top, and reads
// from the shared log whether the button heard of it.
TEST(UiScreenStack, CoveringScreensTakePressesMeantForTheHud)
{
    struct Case
    {
        ScreenMode mode;
        bool hudPressed;
    };
    for (const Case c : {Case{ScreenMode::Modal, false}, Case{ScreenMode::Opaque, false}, Case{ScreenMode::Overlay, true}})
    {
        Stage s;
        core::RefPtr<LogScreen> hud = s.Screen("hud", ScreenMode::Overlay);
        // The HUD's button covers x 100 to 300 and y 100 to 140, and the press at (150, 120) falls
        // inside it. The menu's button lies well away, so only the covering screen itself can keep
        // the press from the HUD.
        AddFocusable(*hud, &s.log, "hudButton", 100.0f, 100.0f);
        s.stack.Push(hud);
        core::RefPtr<LogScreen> menu = s.Screen("menu", c.mode);
        AddFocusable(*menu, &s.log, "menuButton", 600.0f, 300.0f);
        s.stack.Push(menu);
        // Hit testing needs bounds, so layout runs before the press. The log is then cleared of
        // the lines from the pushes.
        s.Frame(1.0f / 60.0f);
        s.log.clear();
        s.Input().ProcessMouseDown(ui::MouseButton::Left, 150.0f, 120.0f, 0.0f);
        bool pressed = false;
        // Compares only the beginning of each line, so whatever detail follows "Down" does not
        // matter.
        for (const std::string& line : s.log)
            pressed = pressed || line.rfind("hudButton.Down", 0) == 0;
        EXPECT_EQ(pressed, c.hudPressed) << int(c.mode);
        // An overlay is no hit target itself: where none of its children is hit, the press goes on
        // to the screen below.
        EXPECT_EQ(menu->IsHitTestSelf(), c.mode != ScreenMode::Overlay);
    }
}

TEST(UiScreenStack, BackNeverPopsTheLastScreenAndCountDropsBeforeTheExitEnds)
{
    Stage s;
    core::RefPtr<LogScreen> menu = s.Screen("menu");
    s.stack.Push(menu);
    // False tells the caller that the request was not used. The single screen stays on the stack
    // and in the root.
    EXPECT_FALSE(s.stack.HandleBack());
    EXPECT_EQ(s.stack.Count(), 1u);
    EXPECT_TRUE(s.InRoot(menu.Get()));

    core::RefPtr<LogScreen> options = s.Screen("options");
    options->SetOutTransition({TransitionKind::Fade, 0.2f, nullptr});
    s.stack.Push(options);
    // Drops the lines from the pushes, so that only what follows the request to go back is
    // compared.
    s.log.clear();
    EXPECT_TRUE(s.stack.HandleBack());
    // The stack counts the screen as gone from the moment it starts to leave, although its view
    // remains in the root for the length of the fade.
    EXPECT_EQ(s.stack.Count(), 1u);
    EXPECT_EQ(s.stack.Top(), menu.Get());
    // Still drawn while it fades out; nothing has heard of its leaving yet.
    s.Frame(0.1f);
    EXPECT_TRUE(s.InRoot(options.Get()));
    // Halfway through the 0.2 s the eased progress is 0.5³ = 0.125, so the opacity is 0.875.
    EXPECT_NEAR(options->Opacity(), 1.0f - core::EaseInCubic(0.5f), 1e-5f);
    EXPECT_TRUE(s.log.empty());
    // Reaches the end of the fade: the opacity is 0, yet the view is still in the root.
    s.Frame(0.1f);
    EXPECT_FLOAT_EQ(options->Opacity(), 0.0f);
    // The completion fired inside the animation update: the removal waits for the next frame.
    EXPECT_TRUE(s.InRoot(options.Get()));
    // The third frame brings the deferred removal. Only with it do the hooks run: the leaving
    // screen's Exit first, then Shown on the screen that is on top again.
    s.Frame(0.1f);
    EXPECT_FALSE(s.InRoot(options.Get()));
    EXPECT_EQ(s.log, (Log{"options.Exit", "menu.Shown"}));
}

TEST(UiScreenStack, SlideLeftLeavesOverTheRootsWidthThenGivesTheFocusBack)
{
    Stage s;
    core::RefPtr<LogScreen> menu = s.Screen("menu");
    core::RefPtr<uitest::ProbeView> play = AddFocusable(*menu, nullptr, "play", 40.0f, 40.0f);
    s.stack.Push(menu);
    s.Frame(1.0f / 60.0f);
    // Set before the push, because that is when the stack notes the focus to give back, together
    // with its source.
    s.Focus().SetFocus(play.Get(), ui::FocusSource::Keyboard);

    core::RefPtr<LogScreen> options = s.Screen("options");
    core::RefPtr<uitest::ProbeView> back = AddFocusable(*options, nullptr, "back", 40.0f, 40.0f);
    // Only the outgoing word is set, so the screen enters in place: its translation is 0 after the
    // first frame.
    options->SetOutTransitionFromString(u8"slide-left");
    s.stack.Push(options);
    EXPECT_EQ(s.Focus().FocusedView(), back.Get());
    s.Frame(1.0f / 60.0f);
    EXPECT_EQ(options->Translation().x, 0.0f);

    s.stack.Pop();
    // The focus stays on the leaving screen as long as the slide lasts; it goes back only when the
    // view has been removed.
    EXPECT_EQ(s.Focus().FocusedView(), back.Get());
    // Steps of 0.05 s are quarters of the 0.2 s. Cubed and scaled by the root's width, they give
    // 20, 160, 540 and 1280. The value is positive: on the way out, a left slide runs back to the
    // right.
    const float expected[] = {1280.0f * core::EaseInCubic(0.25f), 1280.0f * core::EaseInCubic(0.5f),
                              1280.0f * core::EaseInCubic(0.75f), 1280.0f};
    for (float x : expected)
    {
        s.Frame(0.05f);
        EXPECT_NEAR(options->Translation().x, x, 0.01f);
        EXPECT_TRUE(s.InRoot(options.Get()));
    }
    // As with the fade, removal comes one frame after the end of the movement, and the focus
    // returns with it.
    s.Frame(0.05f);
    EXPECT_FALSE(s.InRoot(options.Get()));
    EXPECT_EQ(s.Focus().FocusedView(), play.Get());
    // The source is given back along with the view, so the view is focused by keyboard again, as
    // it was before the push.
    EXPECT_EQ(s.Focus().Source(), ui::FocusSource::Keyboard);
}

TEST(UiScreenStack, TransitionsPlayTheirKindOverTheirDurationOrTheDefault)
{
    struct Case
    {
        const char8_t* word;
        float duration;
        float seconds; // what it plays over
    };
    // A duration of zero or less plays over the default of 0.2 s instead of ending at once; a
    // positive one is used as given.
    const Case cases[] = {
        {u8"fade", 0.0f, 0.2f},       {u8"fade", -1.0f, 0.2f},       {u8"fade", 0.4f, 0.4f},
        {u8"slide-right", 0.2f, 0.2f}, {u8"slide-up", 0.2f, 0.2f}, {u8"slide-down", 0.2f, 0.2f},
        {u8"scale", 0.2f, 0.2f},
    };
    for (const Case& c : cases)
    {
        Stage s;
        core::RefPtr<LogScreen> screen = s.Screen("screen");
        screen->SetInTransition({gk::TransitionKindFromString(core::StringView(c.word)), c.duration, nullptr});
        s.stack.Push(screen);
        // 1 - 0.5³ = 0.875, so at half time an eighth of the way is left.
        const float half = core::EaseOutCubic(0.5f);
        s.Frame(c.seconds * 0.5f);
        const core::Float2 t = screen->Translation();
        // Each kind starts from its own offset and ends at rest. With an eighth left, sliding
        // right stands at x = -160, up at y = 90, down at y = -90, and the scale is 0.9 + 0.0875 =
        // 0.9875. A word that parsed to None would land in the default branch and fail.
        switch (screen->InTransition().kind)
        {
        case TransitionKind::Fade: EXPECT_NEAR(screen->Opacity(), half, 1e-5f); break;
        case TransitionKind::SlideRight: EXPECT_NEAR(t.x, -1280.0f * (1.0f - half), 0.01f); break;
        case TransitionKind::SlideUp: EXPECT_NEAR(t.y, 720.0f * (1.0f - half), 0.01f); break;
        case TransitionKind::SlideDown: EXPECT_NEAR(t.y, -720.0f * (1.0f - half), 0.01f); break;
        case TransitionKind::Scale:
            EXPECT_NEAR(screen->Opacity(), half, 1e-5f);
            EXPECT_NEAR(screen->RenderScale().x, 0.9f + 0.1f * half, 1e-5f);
            break;
        default: ADD_FAILURE(); break;
        }
        s.Frame(c.seconds * 0.5f);
        EXPECT_EQ(s.context.Animations().ActiveCount(), 0u) << reinterpret_cast<const char*>(c.word);
        // Compared exactly and not nearly: a finished transition has to leave the screen at its
        // plain values, or a small offset would remain for as long as it shows.
        EXPECT_EQ(screen->Opacity(), 1.0f);
        EXPECT_EQ(screen->Translation(), (core::Float2{0.0f, 0.0f}));
        EXPECT_EQ(screen->RenderScale(), (core::Float2{1.0f, 1.0f}));
    }
}

TEST(UiScreenStack, AWordInAnotherCaseShowsTheScreenWithoutAnimation)
{
    Stage s;
    core::RefPtr<LogScreen> screen = s.Screen("screen");
    screen->SetTransitionFromString(u8"Slide-Left");
    EXPECT_EQ(screen->InTransition().kind, TransitionKind::None);
    s.stack.Push(screen);
    // With the kind None no animation is started at all, rather than one that moves nothing.
    EXPECT_EQ(s.context.Animations().ActiveCount(), 0u);
    s.Frame(1.0f / 60.0f);
    EXPECT_EQ(screen->Translation().x, 0.0f);
    EXPECT_EQ(screen->Bounds().width, 1280.0f);
    // Leaving without animation: gone at once.
    s.stack.Pop();
    // Pop may remove the last screen, which HandleBack refuses to do.
    EXPECT_FALSE(s.InRoot(screen.Get()));
}

TEST(UiScreenStack, APushWhileDrawingTakesEffectAtTheNextFrame)
{
    Stage s;
    core::RefPtr<DrawHook> hook = New<DrawHook>();
    s.root->AddView(hook.Get());
    core::RefPtr<LogScreen> menu = s.Screen("menu");
    uint64_t countInDraw = 0;
    // Runs inside DrawRootView, where the views of the root are being walked and must not be
    // changed. The captured locals all live past the frame that runs it.
    hook->action = [&]() {
        s.stack.Push(menu);
        countInDraw = s.stack.Count();
    };
    s.Frame(1.0f / 60.0f);
    // The stack's own list changes at once, so Count and Top already answer for the new screen.
    // The view and the hooks wait until the views may be edited.
    EXPECT_EQ(countInDraw, 1u);
    EXPECT_EQ(s.stack.Top(), menu.Get());
    EXPECT_FALSE(s.InRoot(menu.Get()));
    EXPECT_TRUE(s.log.empty());
    // Beginning the next frame is enough; neither layout nor drawing is needed for the deferred
    // push to take effect.
    s.context.BeginFrame(1.0f / 60.0f);
    EXPECT_TRUE(s.InRoot(menu.Get()));
    EXPECT_EQ(s.log, (Log{"menu.Enter", "menu.Shown"}));
}

TEST(UiScreenStack, TheDefaultFocusIsFoundByNameElseTheFirstFocusableView)
{
    struct Case
    {
        const char8_t* name;
        const char* focused;
    };
    // A name that is not found and an empty one both fall back to the first focusable view, here
    // "play", because it was added first.
    const Case cases[] = {{u8"quit", "quit"}, {u8"missing", "play"}, {u8"", "play"}};
    for (const Case& c : cases)
    {
        Stage s;
        core::RefPtr<LogScreen> menu = s.Screen("menu");
        AddFocusable(*menu, nullptr, "play", 40.0f, 40.0f);
        AddFocusable(*menu, nullptr, "quit", 40.0f, 100.0f);
        // Has to precede the push, since that is when the default focus is looked up.
        menu->SetDefaultFocus(core::StringView(c.name));
        s.stack.Push(menu);
        ASSERT_NE(s.Focus().FocusedView(), nullptr);
        EXPECT_EQ(s.Focus().FocusedView()->Name(), core::StringView(reinterpret_cast<const char8_t*>(c.focused)));
        // When the stack moves the focus by itself it names no source; a caller that asks for it
        // passes its own.
        EXPECT_EQ(s.Focus().Source(), ui::FocusSource::Unspecified);
        // Asked again, the caller's source goes with it.
        EXPECT_TRUE(s.stack.FocusDefault(ui::FocusSource::Keyboard));
        EXPECT_EQ(s.Focus().Source(), ui::FocusSource::Keyboard);
    }
    Stage s;
    // Returns false when there is nothing to focus, be it an empty stack or a top screen without a
    // focusable view.
    EXPECT_FALSE(s.stack.FocusDefault(ui::FocusSource::Keyboard));
    s.stack.Push(s.Screen("empty"));
    EXPECT_FALSE(s.stack.FocusDefault(ui::FocusSource::Keyboard));
}

// The screens have no transitions, so each call finishes its hooks before the next one starts, and
// the one log shows the order across all three.
TEST(UiScreenStack, HooksComeInOrder)
{
    Stage s;
    core::RefPtr<LogScreen> menu = s.Screen("menu");
    core::RefPtr<LogScreen> options = s.Screen("options");
    core::RefPtr<LogScreen> video = s.Screen("video");
    s.stack.Replace(menu); // on an empty stack, a push
    EXPECT_EQ(s.stack.Count(), 1u);
    EXPECT_TRUE(s.InRoot(menu.Get()));
    s.stack.Push(options);
    s.stack.Replace(video);
    s.stack.Pop();
    // A screen that has left may be pushed again and gets its Enter a second time.
    s.stack.Push(options);
    s.stack.Clear();
    // Hidden and Shown follow the top of the stack, not the visibility: these screens are modal,
    // so the menu remains visible while it hears Hidden. After Replace it hears Hidden a second
    // time with no Shown between, so an override must not count on strict pairs. Clear sends no
    // Shown to a screen it uncovers on the way down.
    EXPECT_EQ(s.log, (Log{"menu.Enter", "menu.Shown",                       // Replace on empty
                          "menu.Hidden", "options.Enter", "options.Shown",  // Push
                          "options.Exit", "menu.Hidden", "video.Enter",     // Replace: no OnShown on menu,
                          "video.Shown",                                    // then a push over it
                          "video.Exit", "menu.Shown",                       // Pop
                          "menu.Hidden", "options.Enter", "options.Shown",  // Push
                          "options.Exit", "menu.Exit"}));                   // Clear, top first
    EXPECT_EQ(s.stack.Count(), 0u);
    EXPECT_EQ(s.root->ChildCount(), 0u);
}

// Replacing the options by a sub-page and going back lands on the menu's button, not on a view of
// the replaced screen.
TEST(UiScreenStack, AReplacingScreenGivesBackTheFocusFromBeforeTheReplacedOne)
{
    Stage s;
    core::RefPtr<LogScreen> menu = s.Screen("menu");
    AddButton(*menu, "play", 40.0f, 40.0f);
    core::RefPtr<ui::Button> options = AddButton(*menu, "options", 40.0f, 100.0f);
    s.stack.Push(menu);
    // Puts the focus on the second button rather than the first, so that returning to it cannot be
    // mistaken for the default focus.
    s.Focus().SetFocus(options.Get(), ui::FocusSource::Keyboard);
    core::RefPtr<LogScreen> settings = s.Screen("settings");
    AddButton(*settings, "video", 40.0f, 40.0f);
    s.stack.Push(settings);
    core::RefPtr<LogScreen> video = s.Screen("video");
    AddButton(*video, "back", 40.0f, 40.0f);
    // The new screen takes over the focus noted by the one it replaces. A view of the replaced
    // screen would be useless as a target, since that screen has left the root.
    s.stack.Replace(video);
    EXPECT_EQ(s.Focus().FocusedView()->Name(), core::StringView(u8"back"));
    s.stack.Pop();
    EXPECT_EQ(s.Focus().FocusedView(), options.Get());
    EXPECT_EQ(s.Focus().Source(), ui::FocusSource::Keyboard);
}

TEST(UiScreenStack, WithoutARootOrAScreenNothingHappens)
{
    Log log;
    // Never attached, so there is no root to show anything in. A push is dropped rather than kept
    // for later: the count stays 0 and no hook runs.
    gk::ScreenStack stack;
    core::RefPtr<LogScreen> screen = New<LogScreen>(&log, "menu");
    stack.Push(screen);
    stack.Pop();
    EXPECT_FALSE(stack.HandleBack());
    EXPECT_EQ(stack.Count(), 0u);
    EXPECT_EQ(stack.Top(), nullptr);
    // Without a context there is no frame phase that could forbid an edit.
    EXPECT_TRUE(stack.SafeToMutateNow());
    EXPECT_TRUE(log.empty());

    Stage s;
    // A null screen is ignored and leaves no empty entry, and Pop on an empty stack does nothing.
    s.stack.Push(nullptr);
    s.stack.Pop();
    EXPECT_EQ(s.stack.Count(), 0u);
}

// A modal menu over a HUD: Tab and the arrows stay among the menu's buttons, and the HUD's come
// back into the order once the menu has left.
TEST(UiScreenStack, ACoveringTopScreenIsTheFocusScope)
{
    Stage s;
    core::RefPtr<LogScreen> hud = s.Screen("hud", ScreenMode::Overlay);
    core::RefPtr<ui::Button> map = AddButton(*hud, "map", 20.0f, 20.0f);
    AddButton(*hud, "inventory", 20.0f, 660.0f);
    s.stack.Push(hud);
    core::RefPtr<LogScreen> pause = s.Screen("pause", ScreenMode::Modal);
    AddButton(*pause, "resume", 540.0f, 200.0f);
    AddButton(*pause, "options", 540.0f, 260.0f);
    AddButton(*pause, "quit", 540.0f, 320.0f);
    s.stack.Push(pause);
    s.Frame(1.0f / 60.0f);
    // The focus manager is confined to the covering screen, and both Tab and the arrow keys search
    // within this root.
    EXPECT_EQ(s.Focus().GetFocusRoot(), pause.Get());

    // Built from data and size, because a string view need not end in a zero. Gives an empty
    // string when nothing is focused.
    auto focusedName = [&]() {
        const ui::View* v = s.Focus().FocusedView();
        return v ? std::string(reinterpret_cast<const char*>(v->Name().Data()), v->Name().Size()) : std::string();
    };
    std::vector<std::string> walked;
    // The push has already focused "resume", so the first Tab lands on "options". Four steps are
    // one more than there are buttons, enough to show the wrap from "quit" to "resume" and on.
    for (int i = 0; i < 4; ++i)
    {
        s.Input().ProcessKeyDown(ui::KeyCode::Tab, ui::KeyModifiers::None, false, 0.0f);
        walked.push_back(focusedName());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"options", "quit", "resume", "options"}));
    // Up from the top button finds nothing inside the menu, never the HUD's map above it.
    s.stack.FocusDefault(ui::FocusSource::Keyboard);
    // The walk ended on "options", so the focus is first put back on the top button. A move that
    // finds no target returns false and leaves the focus where it is.
    EXPECT_FALSE(s.Focus().MoveFocus(ui::FocusDirection::Up));
    EXPECT_EQ(focusedName(), "resume");

    s.stack.Pop();
    // The HUD is an overlay and covers nothing, so the scope widens to the whole root again.
    EXPECT_EQ(s.Focus().GetFocusRoot(), s.root.Get());
    s.Focus().SetFocus(map.Get(), ui::FocusSource::Keyboard);
    s.Input().ProcessKeyDown(ui::KeyCode::Tab, ui::KeyModifiers::None, false, 0.0f);
    EXPECT_EQ(focusedName(), "inventory");
}

TEST(UiScreenStack, PushingAStackedScreenAgainIsIgnored)
{
    Stage s;
    core::RefPtr<LogScreen> menu = s.Screen("menu");
    core::RefPtr<LogScreen> options = s.Screen("options");
    s.stack.Push(menu);
    s.stack.Push(options);
    s.log.clear();
    // Tries the screen on top, one further down, and Replace with one further down. The last must
    // not take the top off either, or the stack would lose a screen without gaining one.
    s.stack.Push(options);
    s.stack.Push(menu);
    s.stack.Replace(menu);
    EXPECT_TRUE(s.log.empty());
    EXPECT_EQ(s.stack.Count(), 2u);
    EXPECT_EQ(s.stack.Top(), options.Get());
    // The root must hold each view once; the stack's count alone would not show a view that was
    // added twice.
    EXPECT_EQ(s.root->ChildCount(), 2u);
    // Replacing the top with itself takes it out and puts it back.
    s.stack.Replace(options);
    // The same order as for any other replacement. The exit runs in full before the screen enters
    // again, so its hooks may release and rebuild what they hold.
    EXPECT_EQ(s.log, (Log{"options.Exit", "menu.Hidden", "options.Enter", "options.Shown"}));
    EXPECT_EQ(s.stack.Count(), 2u);
    EXPECT_TRUE(s.InRoot(options.Get()));
}

TEST(UiScreenStack, AScreenPushedAgainWhileLeavingStays)
{
    Stage s;
    core::RefPtr<LogScreen> menu = s.Screen("menu");
    core::RefPtr<LogScreen> options = s.Screen("options");
    options->SetOutTransitionFromString(u8"fade");
    s.stack.Push(menu);
    s.stack.Push(options);
    s.stack.Pop();
    // Halfway through the 0.2 s fade, so the exit is still running when the screen is pushed
    // again.
    s.Frame(0.1f);
    s.stack.Push(options);
    // Runs 0.4 s, well past the end of the old fade and the frame in which its removal would have
    // come due. The new push has to cancel that removal, or the top screen would vanish from the
    // root.
    for (int i = 0; i < 4; ++i)
        s.Frame(0.1f);
    EXPECT_TRUE(s.InRoot(options.Get()));
    EXPECT_EQ(s.stack.Top(), options.Get());
}

TEST(UiScreenStack, WorkOutlivingTheStackDoesNothing)
{
    // Built by hand instead of with a Stage, because here the stack has to die before the context
    // and the root do.
    Log log;
    ui::UIContext context(core::DefaultAllocator());
    core::RefPtr<ui::RootView> root = uitest::NewRoot(context, 1280.0f, 720.0f);
    core::RefPtr<LogScreen> menu = New<LogScreen>(&log, "menu");
    core::RefPtr<LogScreen> options = New<LogScreen>(&log, "options");
    core::RefPtr<LogScreen> late = New<LogScreen>(&log, "late");
    options->SetOutTransitionFromString(u8"fade");
    core::RefPtr<DrawHook> hook = New<DrawHook>();
    // The hook sits directly in the root, so it is drawn whichever screens are showing.
    root->AddView(hook.Get());
    {
        // The inner scope ends with two pieces of work pending in the context: an exit transition
        // and a push queued while drawing. Both were started by a stack that is then gone.
        gk::ScreenStack stack;
        stack.Attach(root.Get());
        stack.Push(menu);
        stack.Push(options);
        stack.Pop(); // its exit transition outlives the stack
        hook->action = [&]() { stack.Push(late); }; // so does this queued push
        // 0.1 s is half of the fade, so the transition is still running when the scope ends.
        context.BeginFrame(0.1f);
        foundation::vg::VGContext vg;
        context.DrawRootView(root.Get(), vg);
    }
    log.clear();
    // Enough time for the fade to finish and for queued edits to run. Neither may reach the
    // destroyed stack, so no hook is logged and the late screen never gets a parent.
    for (int i = 0; i < 4; ++i)
        context.BeginFrame(0.1f);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(late->Parent());
    // The stack is no longer there to take its screens out, so the root is emptied by hand before
    // it leaves the context.
    root->RemoveAllViews();
    context.RemoveRootView(root.Get());
}

} // namespace
} // namespace gamekittest
