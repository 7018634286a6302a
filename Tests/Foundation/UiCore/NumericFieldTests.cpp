// The numeric field in the control scene: monospace fonts at 14 px (a glyph advances 7), a field at
// (10, 10) 120 x 30 whose spin column is its last 20, and scripted input through the context's real
// InputManager. Every ValueChanged is logged with its value.
#include "ControlScene.h"

#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace foundation::ui {
namespace numeric_field_test {

using uitest::New;
using uitest::Str;
using uitest::Utf8;

// Each test builds a fresh scene, drives its field through setters, keys, text or the mouse, and
// compares the shown text, the value and the logged events. Events are logged while the input is
// being handled, so most checks follow the input directly; frames are run only where time or
// drawing matters. Text and value may differ while the user types, and Return brings them together
// again. Typed text and keys need the field focused first. Where the setup itself changes the
// value, the tests clear the event log before the part they judge.
struct NumberScene : uitest::ControlScene
{
    NumberScene()
    {
        // The field spans x 10 to 130 and y 10 to 40, so its spin column starts at x 110 and the
        // column's halves meet at y 25.
        field = Place(New<NumericField>(), 10, 10, 120, 30);
        // The handler captures this, so a scene must stay where it was built.
        field->ValueChanged.Add([this](NumericField*, double v) { values.push_back(v); });
    }
    void Type(const char* text)
    {
        // Each byte is sent as its own code point, so this is for ASCII. The cast through uint8_t
        // keeps a byte above 127 from being sign-extended into a huge code point.
        for (const char* p = text; *p; ++p)
            Input().ProcessTextInput(char32_t(uint8_t(*p)));
    }
    std::string Text() const { return Str(field->Text()); }

    NumericField* field = nullptr;
    std::vector<double> values;
};

TEST(UiNumericField, ParsesLiveAndRewritesOnCommit)
{
    NumberScene scene;
    EXPECT_EQ(scene.Text(), "0");
    EXPECT_EQ(scene.field->Min(), 0.0);
    EXPECT_EQ(scene.field->Max(), 100.0);
    EXPECT_EQ(scene.field->Step(), 1.0);
    scene.Focus(scene.field);
    EXPECT_EQ(scene.field->Behavior().SelectionEnd() - scene.field->Behavior().SelectionStart(), 1) << "all selected";
    // The selected "0" is replaced by the first digit, so the text reads 1, 15 and 150 in turn,
    // and the last is clamped to 100.
    scene.Type("150");
    EXPECT_EQ(scene.Text(), "150") << "shown as typed";
    EXPECT_EQ(scene.field->Value(), 100.0) << "clamped at once";
    EXPECT_EQ(scene.values, (std::vector<double>{1, 15, 100}));
    scene.Type("0");
    EXPECT_EQ(scene.values.size(), 3u) << "1500 is still 100: no event";
    EXPECT_TRUE(scene.Key(KeyCode::Return));
    EXPECT_EQ(scene.Text(), "100");
    EXPECT_EQ(scene.values.back(), 100.0) << "the commit publishes again";
    EXPECT_EQ(scene.values.size(), 4u);
    // The commit shortened "1500" to "100", so the caret must sit at 3 and not at its old place
    // behind four characters.
    EXPECT_EQ(scene.field->Behavior().CursorPosition(), 3) << "caret at the end";
}

TEST(UiNumericField, FormatsWithItsDecimalPlaces)
{
    struct Case
    {
        int places;
        double value;
        const char* text;
    };
    // In the last case 99.96 rounds up to 100.0 and gains a digit, although the value itself stays
    // below the maximum.
    const Case cases[] = {
        {2, 1.005, "1.00"}, // the double lies just below 1.005
        {-3, 2.25, "2"},    // negative counts as 0
        {3, 0.1, "0.100"},
        {0, 42.0, "42"},
        {1, 99.96, "100.0"},
    };
    for (const Case& c : cases)
    {
        NumberScene scene;
        scene.field->SetDecimalPlaces(c.places);
        scene.field->SetValue(c.value);
        EXPECT_EQ(scene.Text(), c.text) << c.value << " at " << c.places;
        EXPECT_GE(scene.field->DecimalPlaces(), 0);
    }
    // A text that does not fit the format buffer shows nothing rather than a cut number.
    NumberScene wide;
    // The maximum goes first, or the value would be clamped to 100. Written out, 1e200 has 201
    // digits.
    wide.field->SetMax(1e200);
    wide.field->SetValue(1e200);
    EXPECT_EQ(wide.Text(), "");
}

TEST(UiNumericField, RefusesWhatIsNoNumber)
{
    struct Case
    {
        const char* text;
        bool reads;
        double value;
    };
    // So many nines exceed the range of a double. The string must outlive the table, which keeps
    // only its c_str().
    const std::string digits(100000, '9');
    const Case cases[] = {
        {"12.5", true, 12.5},    {" \t-0.5\r\n", true, -0.5}, {"1e3", true, 1000.0}, {"", false, 0},
        {"   ", false, 0},       {"+1", false, 0},            {"1-2", false, 0},     {"1x", false, 0},
        {"--1", false, 0},       {"inf", false, 0},           {"-inf", false, 0},    {"nan", false, 0},
        {"1e400", false, 0},     {digits.c_str(), false, 0},  {"0x10", false, 0},    {"1..2", false, 0},
    };
    for (const Case& c : cases)
    {
        // A marker that no case expects as its result: finding it again proves that a refused text
        // leaves the output untouched.
        double out = -7.0;
        EXPECT_EQ(NumericField::ParseNumber(Utf8(c.text), out), c.reads) << c.text;
        EXPECT_EQ(out, c.reads ? c.value : -7.0) << c.text;
    }

    NumberScene scene;
    scene.Focus(scene.field);
    scene.Type("ab+");
    EXPECT_EQ(scene.Text(), "0") << "letters and '+' are filtered out";
    // The filtered letters did not delete the selected "0", so "1" still replaces it. "1" reads as
    // a number, while "1-" and "1-2" do not, which leaves the value at 1.
    scene.Type("1-2");
    EXPECT_EQ(scene.Text(), "1-2");
    EXPECT_EQ(scene.field->Value(), 1.0) << "the last text that read";
    EXPECT_EQ(scene.values, (std::vector<double>{1}));
    scene.Key(KeyCode::Return);
    EXPECT_EQ(scene.Text(), "1") << "commit reverts";
    EXPECT_EQ(scene.values, (std::vector<double>{1})) << "nothing read, so nothing published";
}

TEST(UiNumericField, NonFiniteValuesAndBoundsAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    NumberScene scene;
    scene.field->SetValue(50);
    scene.values.clear();
    // Each setter gets all three, so even -inf as a minimum or inf as a maximum is refused and the
    // old bound stays.
    for (double bad : {nan, inf, -inf})
    {
        scene.field->SetValue(bad);
        scene.field->SetMin(bad);
        scene.field->SetMax(bad);
    }
    EXPECT_TRUE(scene.values.empty());
    EXPECT_EQ(scene.field->Value(), 50.0);
    EXPECT_EQ(scene.field->Min(), 0.0);
    EXPECT_EQ(scene.field->Max(), 100.0);
    EXPECT_EQ(scene.Text(), "50");
    // Unlike the bounds, a bad step does not keep the old value of 1 but becomes 0, which turns
    // stepping off.
    scene.field->SetStep(nan);
    EXPECT_EQ(scene.field->Step(), 0.0);

    // A minimum above the maximum pushes the maximum up with it: the range becomes 200 to 200 and
    // the value moves from 50 to 200.
    scene.field->SetMin(200);
    EXPECT_EQ(scene.field->Min(), 200.0);
    EXPECT_EQ(scene.field->Max(), 200.0);
    EXPECT_EQ(scene.field->Value(), 200.0);
    EXPECT_EQ(scene.values, (std::vector<double>{200})) << "one event";
    // The reverse case: a maximum of -5 pulls the minimum down from 200, and the value follows.
    scene.field->SetMax(-5);
    EXPECT_EQ(scene.field->Min(), -5.0);
    EXPECT_EQ(scene.field->Value(), -5.0);
    EXPECT_EQ(scene.Text(), "-5");
}

TEST(UiNumericField, KeysStepAndEscapeIsLeftAlone)
{
    struct Case
    {
        double step;
        double start;
        KeyCode key;
        double value;
        size_t events;
    };
    // A page key moves ten steps: 50 becomes 60, while 95 would reach 105 and stops at 100. A step
    // of 0, or Up at the maximum, changes nothing and so publishes nothing.
    const Case cases[] = {
        {1, 50, KeyCode::PageUp, 60, 1},  {1, 95, KeyCode::PageUp, 100, 1}, {1, 3, KeyCode::PageDown, 0, 1},
        {0, 50, KeyCode::PageUp, 50, 0},  {1, 50, KeyCode::Up, 51, 1},      {1, 50, KeyCode::Down, 49, 1},
        {1, 100, KeyCode::Up, 100, 0},    {0.5, 1, KeyCode::Down, 0.5, 1},
    };
    for (const Case& c : cases)
    {
        NumberScene scene;
        scene.field->SetDecimalPlaces(1);
        scene.field->SetStep(c.step);
        scene.field->SetValue(c.start);
        scene.Focus(scene.field);
        // Setting the start value may have logged an event of its own.
        scene.values.clear();
        // The key counts as handled even when the value cannot move.
        EXPECT_TRUE(scene.Key(c.key));
        EXPECT_EQ(scene.field->Value(), c.value) << c.start << " step " << c.step;
        EXPECT_EQ(scene.values.size(), c.events) << c.start << " step " << c.step;
    }
    NumberScene scene;
    scene.Focus(scene.field);
    EXPECT_FALSE(scene.Key(KeyCode::Escape)) << "a dialog can close with Escape";
    // A key the field has no use for is still consumed; Escape is the exception.
    EXPECT_TRUE(scene.Key(KeyCode::F5));
}

TEST(UiNumericField, TheWheelStepsOnlyWhileFocused)
{
    NumberScene scene;
    scene.field->SetValue(10);
    scene.values.clear();
    MouseWheelEventArgs e;
    e.deltaY = 1;
    // Called directly rather than through the input manager, so the test can read the handled flag
    // afterwards.
    scene.field->OnMouseWheel(e);
    EXPECT_FALSE(e.handled);
    EXPECT_EQ(scene.field->Value(), 10.0);
    scene.Focus(scene.field);
    // The value goes 10, 11, 12, 11. The last delta of 0 is consumed like the others but neither
    // steps nor publishes.
    for (float delta : {1.0f, 1.0f, -1.0f, 0.0f})
    {
        MouseWheelEventArgs w;
        w.deltaY = delta;
        scene.field->OnMouseWheel(w);
        EXPECT_TRUE(w.handled);
    }
    EXPECT_EQ(scene.field->Value(), 11.0);
    EXPECT_EQ(scene.values, (std::vector<double>{11, 12, 11}));
}

TEST(UiNumericField, TheFirstClickKeepsTheSelectionFocusMade)
{
    NumberScene scene;
    scene.field->SetValue(1234);
    scene.field->SetMax(10000);
    // Only now does 1234 stand, since the default maximum of 100 would clamp it.
    scene.field->SetValue(1234);
    NumericField* field = scene.field;
    const float y = 25;
    // The last argument is the time of the press. Ten seconds between the first clicks keeps them
    // from pairing up as a double click.
    scene.Input().ProcessMouseDown(MouseButton::Left, 30, y, 10.0f);
    scene.Input().ProcessMouseUp(MouseButton::Left, 30, y);
    ASSERT_EQ(scene.context.GetFocusManager()->FocusedView(), field);
    EXPECT_EQ(field->Behavior().SelectionStart(), 0);
    EXPECT_EQ(field->Behavior().SelectionEnd(), 4) << "the click that focused keeps select-all";
    scene.Input().ProcessMouseDown(MouseButton::Left, 30, y, 20.0f);
    scene.Input().ProcessMouseUp(MouseButton::Left, 30, y);
    EXPECT_FALSE(field->Behavior().HasSelection()) << "the next click places the caret";
    // The text starts at 10 + 6 = 16, so a click at x 30 lies 14 px into it: two glyphs of 7.
    EXPECT_EQ(field->Behavior().CursorPosition(), 2);

    // Without focus the click at 30.0 selects everything again. The one 0.1 s later would leave a
    // bare caret if it counted as single, so four selected characters show that the double click
    // got through.
    scene.context.GetFocusManager()->ClearFocus();
    scene.Input().ProcessMouseDown(MouseButton::Left, 30, y, 30.0f);
    scene.Input().ProcessMouseUp(MouseButton::Left, 30, y);
    scene.Input().ProcessMouseDown(MouseButton::Left, 30, y, 30.1f);
    scene.Input().ProcessMouseUp(MouseButton::Left, 30, y);
    EXPECT_EQ(field->Behavior().SelectionEnd() - field->Behavior().SelectionStart(), 4)
        << "a double click reaches the behaviour (the word)";
}

TEST(UiNumericField, AHeldSpinButtonRepeatsInFrameTime)
{
    // A slow and a fast frame rate must give the same steps, because the repeat follows elapsed
    // time and not the number of frames.
    for (const float fps : {30.0f, 120.0f})
    {
        NumberScene scene;
        const float dt = 1.0f / fps;
        // The middle of the spin column, which covers x 110 to 130.
        const float up = 10.0f + 110.0f;
        scene.Frame(dt);
        scene.Input().ProcessMouseDown(MouseButton::Left, up, 15, 1.0f);
        EXPECT_EQ(scene.field->Value(), 1.0) << fps << ": one step at once";
        EXPECT_EQ(scene.field->HeldSpinDirection(), 1);
        // Unfocused, nothing else asks for frames: the repeat must.
        scene.context.GetFocusManager()->ClearFocus();
        float held = 0.0f;
        // Runs whole frames as long as the held time stays below the limit. The sum carries over
        // between calls, so each limit counts from the press, not from the previous call.
        auto holdUntil = [&](float until) {
            while (held + dt < until)
            {
                held += dt;
                scene.Frame(dt);
                EXPECT_TRUE(scene.context.NeedsRedraw()) << fps << ": a held button asks for the next frame";
            }
        };
        // At 30 fps this stops after 11 frames, about 0.367 s.
        holdUntil(NumericField::kRepeatDelay - 0.5f * dt);
        EXPECT_EQ(scene.field->Value(), 1.0) << fps << ": nothing before the delay";
        // 0.4 s is a whole number of frames at both rates: judged a frame later, clear of the tie.
        holdUntil(NumericField::kRepeatDelay + 1.5f * dt);
        EXPECT_EQ(scene.field->Value(), 2.0) << fps << ": the first repeat after 0.4 s";
        holdUntil(1.0f + 0.5f * dt);
        // 0.6 s more at 0.05 s a step: 12, give or take the frame a tie falls in.
        EXPECT_GE(scene.field->Value(), 13.0) << fps;
        EXPECT_LE(scene.field->Value(), 14.0) << fps;

        scene.Input().ProcessMouseUp(MouseButton::Left, up, 15);
        EXPECT_EQ(scene.field->HeldSpinDirection(), 0);
        EXPECT_EQ(scene.context.GetFocusManager()->CapturedView(), nullptr);
        const double released = scene.field->Value();
        // Longer than the repeat delay, so a button still held would have stepped here.
        scene.Frame(0.5f);
        EXPECT_EQ(scene.field->Value(), released);

        scene.Input().ProcessMouseDown(MouseButton::Left, up, 35, 5.0f);
        EXPECT_EQ(scene.field->Value(), released - 1.0) << "the lower half steps down";
        scene.Input().ProcessMouseUp(MouseButton::Left, up, 35);
    }
}

TEST(UiNumericField, DecorationsAndTheSpinColumnShareTheWidth)
{
    NumberScene scene;
    NumericField* field = scene.field;
    field->SetValue(42);
    field->SetPrefix(u8"$");
    field->SetSuffix(u8"kg");
    // 120 wide: 20 of spin column, 6 inset on each side, the prefix 7 + 4 and the suffix 14 + 4.
    EXPECT_EQ(field->TextAreaWidth(), 120.0f - 20.0f - 12.0f - 11.0f - 18.0f);
    scene.Frame();
    // Gives the x of the first such glyph drawn, or -1 if there was none. Positions are relative
    // to the field, so the prefix is expected at 6 and not at 16.
    auto glyphX = [&](char c) {
        for (const uitest::DrawnGlyph& g : scene.fonts.log.glyphs)
            if (g.codepoint == c)
                return g.x;
        return -1.0f;
    };
    EXPECT_EQ(glyphX('$'), 6.0f);
    EXPECT_EQ(glyphX('4'), 6.0f + 11.0f);
    // That is 76; the suffix's 18 and the inset of 6 then end at 100, where the spin column
    // begins.
    EXPECT_EQ(glyphX('k'), 6.0f + 11.0f + field->TextAreaWidth());

    scene.Move(10.0f + 110.0f, 12.0f);
    EXPECT_EQ(field->HoveredSpinDirection(), 1);
    EXPECT_EQ(field->Cursor(), CursorType::Arrow);
    scene.Move(10.0f + 110.0f, 38.0f);
    EXPECT_EQ(field->HoveredSpinDirection(), -1);
    scene.Move(40.0f, 20.0f);
    EXPECT_EQ(field->HoveredSpinDirection(), 0);
    EXPECT_EQ(field->Cursor(), CursorType::IBeam);

    // The 20 of the column go to the text, which grows from 59 to 79.
    field->ShowSpinButtons.SetValue(false);
    EXPECT_EQ(field->TextAreaWidth(), 120.0f - 12.0f - 11.0f - 18.0f);
    // The same point that hovered the upper button before now lies outside any button.
    scene.Input().ProcessMouseDown(MouseButton::Left, 10.0f + 110.0f, 12.0f, 3.0f);
    EXPECT_EQ(field->Value(), 42.0) << "no column, no spin press";
}

TEST(UiNumericField, MarkupSetsTheRangeAsDoubles)
{
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"NumericField"), &NumericField::StaticType());
    MarkupLoader::Initialize();
    using R = MarkupRegistry;
    // This reference keeps the view alive while the test works through the raw field pointer.
    const core::RefPtr<View> view = R::CreateView(u8"NumericField", core::DefaultAllocator());
    NumericField* field = core::Cast<NumericField>(view.Get());
    ASSERT_NE(field, nullptr);
    // The order matters: the range is set before the value that must fit it. The last two entries
    // are accepted as known attributes, yet their unusable values must leave the earlier -1 and
    // 0.1 in place.
    for (const auto& [attribute, value] : std::vector<std::pair<const char*, const char*>>{
             {"min", "-1"}, {"max", "0.3"}, {"step", "0.1"}, {"value", "0.1"}, {"show-spin-buttons", "false"},
             {"min", "nan"}, {"value", "lots"}})
        EXPECT_TRUE(R::SetProperty(u8"NumericField", field, Utf8(attribute), Utf8(value))) << attribute;
    EXPECT_EQ(field->Min(), -1.0);
    // Compared exactly: passed through a float, 0.3 would come back as a slightly different
    // double.
    EXPECT_EQ(field->Max(), 0.3);
    EXPECT_EQ(field->Step(), 0.1);
    EXPECT_EQ(field->Value(), 0.1);
    EXPECT_FALSE(field->ShowSpinButtons.Value());
    EXPECT_EQ(field->EffectiveButtonWidth(), 0.0f);
}

} // namespace numeric_field_test
} // namespace foundation::ui
