// Buttons: clicks from scripted pointer and key input through the real input manager (press,
// move off and back, release, secondary button, disabled), the fallback chrome per state, content
// sizes and the ellipsis of the text, a click handler dropping the button, the repeat button's
// timing (called directly and driven by its own drawing), and the type records and sheet names of
// every button and check control.
#include "ControlScene.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Foundation/UiCore/Style/Palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace button_test {

using uitest::New;
using uitest::Utf8;

// Counts the clicks of a button.
struct Clicks
{
    // The handler keeps the address of this counter, so a Clicks must not be copied or moved, and
    // the button must not click once the counter is gone.
    explicit Clicks(ButtonBase& button)
    {
        button.Click.Add([this](ButtonBase*) { ++count; });
    }
    int count = 0;
};

// Each case replays its steps on a new scene, so a press or hover left by one case cannot change
// the next. Pressed and click are checked apart because a press can be held without ending in a
// click.
TEST(UiButton, PointerInputClicksOnlyOnAReleaseOverThePressedButton)
{
    enum class Step
    {
        Down,
        RightDown,
        MoveOff,
        MoveBack,
        UpOver,
        UpOff,
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        bool enabled;
        // Clicks expected after the whole script. A release away from the button gives 0, while
        // coming back over it before the release gives 1.
        int clicks;
        // What IsPressed() must say just before the final step. It is true in "press, move off,
        // release off" because leaving the button does not end the press, and true in the disabled
        // case because only the click is withheld there.
        bool pressedBeforeLast;
    };
    const Case cases[] = {
        {"press and release over", {Step::Down, Step::UpOver}, true, 1, true},
        {"press, move off, release off", {Step::Down, Step::MoveOff, Step::UpOff}, true, 0, true},
        {"press, move off and back, release", {Step::Down, Step::MoveOff, Step::MoveBack, Step::UpOver}, true, 1, true},
        {"secondary press and release", {Step::RightDown, Step::UpOver}, true, 0, false},
        {"disabled press and release", {Step::Down, Step::UpOver}, false, 0, true},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        // The button covers x 10 to 110 and y 10 to 50, so (50, 30) and (60, 30) are over it and
        // (300, 200) is well away.
        Button* button = scene.Place(New<Button>(Utf8("OK")), 10, 10, 100, 40);
        button->SetEnabled(c.enabled);
        Clicks clicks(*button);
        bool pressedBeforeLast = false;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            // Sampled before the last step runs. That step is the release, which clears the
            // pressed state, so a later reading would be false in all cases.
            if (i + 1 == c.steps.size())
                pressedBeforeLast = button->IsPressed();
            switch (c.steps[i])
            {
            case Step::Down:
                scene.Down(50, 30);
                // This also runs for the disabled case: a disabled button still takes the primary
                // press, so the event is marked handled although no click follows.
                EXPECT_TRUE(scene.Input().MouseRecord().handled) << c.name << ": the primary press is taken";
                break;
            case Step::RightDown:
                scene.Down(50, 30, MouseButton::Right);
                EXPECT_FALSE(scene.Input().MouseRecord().handled) << c.name << ": other buttons are left";
                break;
            case Step::MoveOff: scene.Move(300, 200); break;
            case Step::MoveBack: scene.Move(60, 30); break;
            // The release has to name the same mouse button as the press. With a fixed left
            // release, the secondary case would send a release that has no matching press.
            case Step::UpOver: scene.Up(50, 30, c.steps[0] == Step::RightDown ? MouseButton::Right : MouseButton::Left); break;
            case Step::UpOff: scene.Up(300, 200); break;
            }
        }
        EXPECT_EQ(pressedBeforeLast, c.pressedBeforeLast) << c.name;
        EXPECT_EQ(clicks.count, c.clicks) << c.name;
        EXPECT_FALSE(button->IsPressed()) << c.name << ": the release clears the pressed state";
    }
}

// The state is followed through one long press: disabled under the pointer, enabled again while
// held, moved off, then released. Each check depends on the steps before it, so they cannot be
// reordered.
TEST(UiButton, HeldStateCarriesPressedAndDisabledAndAReleaseRedraws)
{
    uitest::ControlScene scene;
    Button* button = scene.Place(New<Button>(Utf8("OK")), 10, 10, 100, 40);
    button->SetEnabled(false);
    scene.Down(50, 30);
    EXPECT_EQ(button->GetControlState(), ControlState::Hover | ControlState::Pressed | ControlState::Disabled);
    // Enabling the button during the press removes the Disabled flag but leaves the press in
    // place, which is why Pressed alone remains after the move.
    button->SetEnabled(true);
    scene.Move(300, 200);
    EXPECT_EQ(button->GetControlState(), ControlState::Pressed) << "still held, no longer hovered";
    scene.Frame();
    // The frame has to use up the redraw requests of the earlier steps first. Without this
    // baseline the check after the release could pass on an old request.
    ASSERT_FALSE(scene.context.NeedsRedraw());
    scene.Up(300, 200);
    EXPECT_TRUE(scene.context.NeedsRedraw()) << "a release away from the button redraws it";
    EXPECT_EQ(button->GetControlState(), ControlState::None);
}

// Clicks and handling are separate columns because they can differ: Return on a disabled button is
// taken but clicks 0 times, while Escape is neither taken nor a click.
TEST(UiButton, ReturnAndSpaceClickEveryRepeatAndOtherKeysAreLeft)
{
    struct Case
    {
        const char* name;
        KeyCode key;
        bool repeat;
        bool enabled;
        int clicks;
        bool taken;
    };
    const Case cases[] = {
        {"Return", KeyCode::Return, false, true, 1, true},
        {"auto-repeated Return", KeyCode::Return, true, true, 1, true},
        {"Space", KeyCode::Space, false, true, 1, true},
        {"auto-repeated Space", KeyCode::Space, true, true, 1, true},
        {"Escape", KeyCode::Escape, false, true, 0, false},
        {"A", KeyCode::A, false, true, 0, false},
        {"Return while disabled", KeyCode::Return, false, false, 0, true},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        Button* button = scene.Place(New<Button>(Utf8("OK")), 10, 10, 100, 40);
        Clicks clicks(*button);
        // Focus is given before the enabled state is set, so in the disabled case the button
        // already holds the focus when it is disabled and the key still goes to it.
        scene.Focus(button);
        button->SetEnabled(c.enabled);
        EXPECT_EQ(scene.Key(c.key, c.repeat), c.taken) << c.name;
        // A Return that nobody handles activates the focused view, and activation clicks too. A
        // count of exactly 1 shows that the key handler clicked and that no second click came
        // through activation.
        EXPECT_EQ(clicks.count, c.clicks) << c.name << ": one click per key-down, activation adds none";
    }
    uitest::ControlScene scene;
    Button* button = scene.Place(New<Button>(Utf8("OK")), 10, 10, 100, 40);
    Clicks clicks(*button);
    // Activation is called directly on an unfocused button, so this one click cannot come from the
    // key path tested above.
    button->OnActivate();
    EXPECT_EQ(clicks.count, 1) << "activation clicks";
}

// The button is not attached to any scene here, so these values come from construction and not
// from layout or a style sheet.
TEST(UiButton, ConstructionMakesAFocusableTabStop)
{
    const core::RefPtr<Button> button = New<Button>(Utf8("OK"));
    EXPECT_TRUE(button->IsFocusable());
    EXPECT_TRUE(button->IsTabStop());
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(uitest::Str(button->Text.Value().GetView()), "OK");
}

// The order of precedence is disabled, pressed, focused, hover, then the base colour. Disabled |
// Pressed | Hover therefore gives ComputeDisabled(base), with no mixing in of the other two
// states.
TEST(UiButton, FallbackChromeTakesTheFirstStateThatApplies)
{
    const core::Color base{55.0f / 255.0f, 58.0f / 255.0f, 70.0f / 255.0f, 1.0f};
    // The accent enters the focused colour alone; the other states are computed from the base.
    const core::Color accent{60.0f / 255.0f, 130.0f / 255.0f, 220.0f / 255.0f, 1.0f};
    struct Case
    {
        const char* name;
        ControlState state;
        core::Color colour;
    };
    const Case cases[] = {
        {"normal", ControlState::None, base},
        {"hover", ControlState::Hover, Palette::ComputeHover(base)},
        {"focused over hover", ControlState::Focused | ControlState::Hover, Palette::ComputeFocused(base, accent)},
        {"pressed over focused", ControlState::Pressed | ControlState::Focused, Palette::ComputePressed(base)},
        {"disabled over all", ControlState::Disabled | ControlState::Pressed | ControlState::Hover,
         Palette::ComputeDisabled(base)},
    };
    const core::Rectangle rect{0, 0, 80, 30};
    for (const Case& c : cases)
    {
        const core::RefPtr<Button> button = New<Button>();
        // The button draws into one context and the expected shape is drawn by hand into the
        // other. Comparing the batches checks rectangle, corner radius and colour together.
        vg::VGContext drawn, expected;
        UIDrawContext context(drawn, 1.0f, nullptr);
        button->DrawButtonBackground(context, rect, c.state);
        // A radius of 4 is what the chrome uses when no "corner-radius" style is set, as on these
        // buttons.
        expected.FillRoundedRect(rect, 4.0f, c.colour);
        uitest::ExpectSameBatch(drawn.GetBatch(), expected.GetBatch(), c.name);
    }
    // A "corner-radius" of 0 fills a plain rectangle; a "background" drawable replaces the chrome.
    const core::RefPtr<Button> square = New<Button>();
    square->SetStyle(StyleProperty::CornerRadius, 0.0f);
    vg::VGContext drawn, expected;
    UIDrawContext context(drawn, 1.0f, nullptr);
    square->DrawButtonBackground(context, rect, ControlState::None);
    expected.FillRect(rect, base);
    uitest::ExpectSameBatch(drawn.GetBatch(), expected.GetBatch(), "square");

    const core::Color red{1, 0, 0, 1};
    const core::RefPtr<Button> styled = New<Button>();
    styled->SetStyle(StyleProperty::Background, New<ColorDrawable>(red));
    vg::VGContext drawnStyled, expectedStyled;
    UIDrawContext styledContext(drawnStyled, 1.0f, nullptr);
    // The state passed is Pressed, yet plain red is expected: the pressed colour belongs to the
    // fallback chrome and does not tint this background drawable.
    styled->DrawButtonBackground(styledContext, rect, ControlState::Pressed);
    expectedStyled.FillRect(rect, red);
    uitest::ExpectSameBatch(drawnStyled.GetBatch(), expectedStyled.GetBatch(), "background drawable");
}

TEST(UiButton, ContentSizeIsTheTextsOrTheFontSizeHighWithoutText)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool withFonts;
        float maxHeight;
        // Expected content size without the padding, after the height limit is applied: 16 becomes
        // 10 in a box 10 high, and 20 becomes 12 in a box 12 high.
        core::Float2 content;
    };
    const Case cases[] = {
        {"empty text", "", true, kUnbounded, {0, 16}},
        {"empty text in a low box", "", true, 10, {0, 10}},
        {"text", "abc", true, kUnbounded, {24, 20}},
        {"text in a low box", "abc", true, 12, {24, 12}},
        {"text without a font service", "abc", false, kUnbounded, {0, 16}},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene(c.withFonts);
        Button* button = scene.Place(New<Button>(Utf8(c.text)), 0, 0, 100, 40);
        // OnMeasureContent is called directly to leave the padding out. The last value of the
        // constraints is the greatest height allowed.
        const core::Float2 content = button->OnMeasureContent({0, kUnbounded, 0, c.maxHeight});
        EXPECT_EQ(content.x, c.content.x) << c.name;
        EXPECT_EQ(content.y, c.content.y) << c.name;
    }
    // Measured as a whole, the default padding 12 / 8 comes around it; FontSize overrides the style.
    uitest::ControlScene scene;
    const core::RefPtr<Button> button = New<Button>();
    // The button must be attached before it is measured, since text is measured with the font
    // service of the context.
    scene.stage->AddView(button.Get());
    button->Measure({});
    // Without text the width is the padding alone, 12 + 12, and the height is the font size
    // between its paddings, 8 + 16 + 8.
    EXPECT_EQ(button->MeasuredSize().x, 24.0f);
    EXPECT_EQ(button->MeasuredSize().y, 32.0f);
    button->SetText(Utf8("ab"));
    button->FontSize.SetValue(32.0f);
    button->Measure({});
    EXPECT_EQ(button->MeasuredSize().x, 24.0f + 32.0f);
    EXPECT_EQ(button->MeasuredSize().y, 16.0f + 40.0f);
}

TEST(UiButton, TextIsCentredAndCutWithAnEllipsisInsideThePadding)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool enabled;
        std::string drawn;
        // Expected left edge of the text. "abcd" is 32 wide in 40 units, and half of the 8 left
        // over goes before it: 12 + 4 = 16. A text that fills the width starts at the padding, 12.
        float x;
    };
    // 64 wide less 12 + 12 padding: 40 units, five glyphs of 8.
    const Case cases[] = {
        {"fits", "abcd", true, "abcd", 12 + 4},
        {"exactly fits", "abcde", true, "abcde", 12},
        {"too long", "abcdefghij", true, "ab...", 12},
        {"too long, disabled", "abcdefghij", false, "ab...", 12},
    };
    // For the ten-letter text the three dots take 24 of the 40 units, and the remaining 16 hold
    // two letters, which gives "ab...". Disabling the button changes neither the cut nor the
    // position.
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        Button* button = scene.Place(New<Button>(Utf8(c.text)), 0, 0, 64, 36);
        button->SetEnabled(c.enabled);
        scene.Frame();
        const std::vector<uitest::DrawnLine> lines = scene.fonts.log.Lines();
        // This has to be an assertion that stops the test, because the next lines read lines[0].
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].text, c.drawn) << c.name;
        EXPECT_EQ(lines[0].x, c.x) << c.name;
    }
    uitest::ControlScene scene;
    scene.Place(New<Button>(), 0, 0, 64, 36);
    scene.Frame();
    EXPECT_TRUE(scene.fonts.log.glyphs.empty()) << "no text, no glyphs";
}

// The click is raised inside the handling of the release, so the handler removes the button while
// button and input code are still running. The test needs the stage to hold the last outside
// reference at that moment.
TEST(UiButton, AClickHandlerMayRemoveTheButtonAndDropItsLastReference)
{
    uitest::ControlScene scene;
    core::RefPtr<Button> button = New<Button>(Utf8("Close"));
    scene.Place(button, 10, 10, 100, 40);
    int clicks = 0;
    button->Click.Add([&](ButtonBase* b) {
        ++clicks;
        // Counted first, then removed: from here on the stage no longer holds the button.
        scene.stage->RemoveView(b);
        // The stage has already let go, so reading the text works only while something keeps the
        // button alive until its click has ended. "Close" has 5 characters.
        EXPECT_EQ(static_cast<Button*>(b)->Text.Value().Size(), 5u) << "still alive inside its own click";
    });
    Button* raw = button.Get();
    button = nullptr; // the stage holds the only reference now
    scene.Down(50, 30);
    // The press alone raises nothing; the handler runs within this release, and the input manager
    // then has to finish with a button that has left the tree.
    scene.Up(50, 30);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(scene.stage->ChildCount(), 0u);
    (void)raw;
}

// ---------------------------------------------------------------- RepeatButton

TEST(UiRepeatButton, HoldClicksAfterTheDelayThenPerIntervalAtMostOncePerCall)
{
    // The table shows a delay of 0.4 s and an interval of 0.05 s. Ten steps of 0.05 s reach the
    // delay at the eighth and click there, at the ninth and at the tenth: 3 clicks.
    struct Case
    {
        const char* name;
        std::vector<float> steps;
        // Clicks from repeating alone, before the release. A single 1 s step gives 1, since one
        // call clicks at most once however much time it covers.
        int clicks;
    };
    const Case cases[] = {
        {"short of the delay", {0.39f}, 0},
        {"the delay in one step", {0.4f}, 1},
        {"a single 1 s step", {1.0f}, 1},
        {"the delay, then less than an interval", {0.4f, 0.03f}, 1},
        {"the delay, then more than an interval", {0.4f, 0.0625f}, 2},
        {"ten steps of 0.05 s", {0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f}, 3},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        RepeatButton* button = scene.Place(New<RepeatButton>(Utf8("+")), 10, 10, 60, 40);
        Clicks clicks(*button);
        scene.Down(30, 30);
        EXPECT_TRUE(button->IsRepeating()) << c.name;
        // Time is passed in by hand and no frame is drawn in between, so the button's own drawing
        // cannot add to it.
        for (float dt : c.steps)
            button->UpdateRepeat(dt);
        EXPECT_EQ(clicks.count, c.clicks) << c.name;
        scene.Up(30, 30);
        EXPECT_EQ(clicks.count, c.clicks + 1) << c.name << ": the release over it clicks once more";
        EXPECT_FALSE(button->IsRepeating()) << c.name;
        // One second is well past the delay, so a repeat that had survived the release would show
        // up as an extra click.
        button->UpdateRepeat(1.0f);
        EXPECT_EQ(clicks.count, c.clicks + 1) << c.name << ": released, it never repeats";
    }
    // A secondary press neither presses nor repeats.
    uitest::ControlScene scene;
    RepeatButton* button = scene.Place(New<RepeatButton>(Utf8("+")), 10, 10, 60, 40);
    Clicks clicks(*button);
    scene.Down(30, 30, MouseButton::Right);
    // Long enough for a click if the secondary press had started a repeat.
    button->UpdateRepeat(1.0f);
    EXPECT_FALSE(button->IsRepeating());
    EXPECT_EQ(clicks.count, 0);
}

TEST(UiRepeatButton, AHeldButtonRepeatsFromItsOwnFramesAndAsksForTheNext)
{
    uitest::ControlScene scene;
    RepeatButton* button = scene.Place(New<RepeatButton>(Utf8("+")), 10, 10, 60, 40);
    std::vector<int> clickFrames;
    // Declared before the handler, which captures it by reference and so records the frame that is
    // being drawn when the click comes.
    int frame = 0;
    button->Click.Add([&](ButtonBase*) { clickFrames.push_back(frame); });
    scene.Frame();
    // The press comes before frame 1, so after frame n the button has been held for n / 60 s.
    scene.Down(30, 30);
    for (frame = 1; frame <= 30; ++frame)
    {
        scene.Frame(1.0f / 60.0f);
        // Checked after the frame was drawn, so the request was made by that drawing. Without it,
        // an application that draws on demand would stop and the repeat would stall.
        EXPECT_TRUE(scene.context.NeedsRedraw()) << "frame " << frame << ": a held button asks for the next frame";
    }
    // 0.4 s is frame 24; every 0.05 s (three frames) after it.
    EXPECT_EQ(clickFrames, (std::vector<int>{24, 27, 30}));
    scene.Up(30, 30);
    scene.Frame();
    // The release asks for a redraw of its own, so frames are run to use that up before checking
    // that nothing more is requested.
    scene.Frame();
    EXPECT_FALSE(scene.context.NeedsRedraw()) << "released, it asks for nothing";
    EXPECT_EQ(clickFrames.size(), 4u) << "one more click on the release";
}

// ---------------------------------------------------------------- type records

TEST(UiButtonTypes, RecordsAndSheetNamesOfTheButtonAndCheckControls)
{
    // Resolve, used at the end of the loop, finds types by their sheet name, so the built-in names
    // have to be registered first.
    UITypeRegistry::RegisterBuiltins();
    struct Case
    {
        const char* name;
        core::TypeInfo const* type;
        // The parent in the type record need not be the nearest C++ base: CheckBox can be held as
        // a CheckableTextView, yet its record names View.
        core::TypeInfo const* parent;
        // The type as a live object reports it. The object is a temporary, but the pointer stays
        // usable because it refers to the static record of the class.
        core::TypeInfo const* made;
    };
    const Case cases[] = {
        {"ButtonBase", &ButtonBase::StaticType(), &View::StaticType(), New<ButtonBase>()->GetType()},
        {"Button", &Button::StaticType(), &ButtonBase::StaticType(), New<Button>()->GetType()},
        {"RepeatButton", &RepeatButton::StaticType(), &Button::StaticType(), New<RepeatButton>()->GetType()},
        {"ToggleButton", &ToggleButton::StaticType(), &ButtonBase::StaticType(), New<ToggleButton>()->GetType()},
        {"ContentButton", &ContentButton::StaticType(), &ButtonBase::StaticType(), New<ContentButton>()->GetType()},
        {"IconButton", &IconButton::StaticType(), &ButtonBase::StaticType(), New<IconButton>()->GetType()},
        {"CheckBox", &CheckBox::StaticType(), &View::StaticType(), New<CheckBox>()->GetType()},
        {"RadioButton", &RadioButton::StaticType(), &View::StaticType(), New<RadioButton>()->GetType()},
        {"ToggleSwitch", &ToggleSwitch::StaticType(), &View::StaticType(), New<ToggleSwitch>()->GetType()},
        {"RadioGroup", &RadioGroup::StaticType(), &FlexLayout::StaticType(), New<RadioGroup>()->GetType()},
        {"DrawableView", &DrawableView::StaticType(), &View::StaticType(), New<DrawableView>()->GetType()},
    };
    for (const Case& c : cases)
    {
        // Pointers are compared, so the object must report the very same record as StaticType(). A
        // class that did not override its type would report its parent's record and fail here.
        EXPECT_EQ(c.made, c.type) << c.name;
        // The conversion to std::string compares the characters and not the addresses of two
        // names.
        EXPECT_EQ(std::string(c.type->name), c.name);
        EXPECT_EQ(std::string(c.type->ns), "rtti::ui") << c.name;
        EXPECT_EQ(c.type->base, c.parent) << c.name;
        EXPECT_EQ(UITypeRegistry::Resolve(Utf8(c.name)), c.type) << c.name;
    }
}

} // namespace button_test
} // namespace foundation::ui
