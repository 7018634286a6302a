// Progress bars, sliders, scroll bars and momentum: values corrected before any listener sees
// them, snapping that stays inside the range, NaN refused, the pointer and keys through the
// context's real input and focus managers, measuring, the drawn geometry, and the type records.
#include "UiTreeSupport.h"

#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/InputManager.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Support/VgReferenceRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace foundation::ui {
// Named, so the helpers stay apart from other files' in a unity build.
namespace range_control_test {

using uitest::New;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Opaque black, so a pixel nothing was painted on compares equal to this colour, and translucent
// colours blend to their value times their alpha.
const core::Color kClear{0.0f, 0.0f, 0.0f, 1.0f};

// Makes a view and not a copy, so the text has to outlive it. The callers here pass string
// literals.
core::StringView Utf8(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

// One 400 x 300 root at DPI 1 with a group filling it, views placed on it by their edges, and
// input through the context's own InputManager (positions in root units).
struct Scene
{
    // The views under test go on a group and not directly on the root, and that group fills the
    // root, so its coordinates equal root coordinates.
    Scene() : context(core::DefaultAllocator())
    {
        root = uitest::NewRoot(context, 400, 300);
        stage = New<ViewGroup>();
        root->AddView(stage.Get());
    }
    // Takes the root out while the context is still alive. The members declared after the context
    // are then released before it.
    ~Scene() { context.RemoveRootView(root.Get()); }

    template <typename T>
    T* Place(const core::RefPtr<T>& view, float x, float y, float width, float height)
    {
        // Layout runs at once, so the bounds are ready for a press or a query on the next line.
        // The stage holds the reference; the returned pointer is for convenience.
        stage->AddView(view.Get(), uitest::Placed(x, y, width, height));
        context.UpdateRootView(root.Get());
        return view.Get();
    }

    // One frame rasterised over black.
    vgtest::VgReferenceRaster Raster()
    {
        // Runs a complete frame, layout included, so property changes made after Place() show up
        // in the picture.
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg::VGContext vgc;
        context.DrawRootView(root.Get(), vgc);
        vgtest::VgReferenceRaster raster(400, 300);
        raster.Clear(kClear);
        raster.Draw(vgc.GetBatch());
        return raster;
    }

    InputManager& Input() { return *context.GetInputManager(); }
    FocusManager& Focus() { return *context.GetFocusManager(); }
    // Sends no release, unlike a full click, so a test can move the pointer and inspect the drag
    // before calling Up().
    bool Down(float x, float y, MouseButton button = MouseButton::Left)
    {
        pressTime += 1.0f; // never a double click
        return Input().ProcessMouseDown(button, x, y, pressTime);
    }
    bool Move(float x, float y) { return Input().ProcessMouseMove(x, y); }
    bool Up(float x, float y, MouseButton button = MouseButton::Left) { return Input().ProcessMouseUp(button, x, y); }

    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
    float pressTime = 0.0f;
};

// The pixel at (x, y) is `colour` (alpha-blended over black) within 2 / 255 per channel.
::testing::AssertionResult PixelIs(const vgtest::VgReferenceRaster& raster, uint32_t x, uint32_t y, core::Color colour)
{
    // The expected value is worked out in bytes: red 1.0 at alpha 0.5 gives 127.5, rounded to 128,
    // and 126 to 130 pass. The raster's own alpha is not compared. This holds only over the black
    // that Raster() clears to.
    const uint8_t* p = raster.At(x, y);
    const float expected[3] = {colour.r * colour.a, colour.g * colour.a, colour.b * colour.a};
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(std::lround(expected[c] * 255.0f))) > 2)
            return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << int(p[0]) << ", "
                                                 << int(p[1]) << ", " << int(p[2]) << ")";
    return ::testing::AssertionSuccess();
}

// What a slider publishes, in order.
struct SliderLog
{
    // The listeners capture this object, so it must stay where it is and exist for as long as the
    // slider may publish. Changes made before it is constructed are not recorded.
    explicit SliderLog(Slider& slider)
    {
        slider.ValueChanged.Add([this](Slider*, float v) { entries.push_back("value " + Number(v)); });
        slider.DragStarted.Add([this](Slider*) { entries.push_back("started"); });
        slider.DragCompleted.Add([this](Slider*) { entries.push_back("completed"); });
    }
    static std::string Number(float v)
    {
        char text[32];
        // "%g" keeps six significant digits and drops trailing zeros, so 10.0f reads "10" and 0.5f
        // reads "0.5". Tiny float errors do not reach the expected strings.
        std::snprintf(text, sizeof text, "%g", double(v));
        return text;
    }
    std::vector<std::string> entries;
};

// ---------------------------------------------------------------- corrected values

TEST(UiRangeControls, EveryListenerSeesTheStoredValue)
{
    core::RefPtr<ProgressBar> bar = New<ProgressBar>();
    std::vector<float> seen;
    bar->Value.Changed.Add([&](float v) { seen.push_back(v); });
    // With two listeners the test can tell a value corrected before publishing from one corrected
    // by a listener along the way: in the second case the first would see 1.5.
    bar->Value.Changed.Add([&](float v) { seen.push_back(v); });
    bar->Value.SetValue(1.5f);
    EXPECT_EQ(bar->Value.Value(), 1.0f);
    EXPECT_EQ(seen, (std::vector<float>{1.0f, 1.0f}));

    core::RefPtr<Slider> slider = New<Slider>();
    seen.clear();
    slider->Value.Changed.Add([&](float v) { seen.push_back(v); });
    // Sits between two listeners on the property itself, so all three routes have to deliver the
    // clamped 1 and none the raw 1.5.
    slider->ValueChanged.Add([&](Slider*, float v) { seen.push_back(v); });
    slider->Value.Changed.Add([&](float v) { seen.push_back(v); });
    slider->Value.SetValue(1.5f);
    EXPECT_EQ(slider->Value.Value(), 1.0f);
    // The slider's own listener, which publishes ValueChanged, was added first.
    EXPECT_EQ(seen, (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

TEST(UiProgressBar, ClampsIntoZeroToOneAndRefusesNaN)
{
    const struct
    {
        float set;
        float stored;
        int changes; // from 0.5
    } cases[] = {
        {1.5f, 1.0f, 1}, {-0.2f, 0.0f, 1}, {0.25f, 0.25f, 1}, {kInf, 1.0f, 1}, {-kInf, 0.0f, 1}, {kNaN, 0.5f, 0},
    };
    for (const auto& c : cases)
    {
        core::RefPtr<ProgressBar> bar = New<ProgressBar>();
        // Set before the counter is attached, so this change is not counted. Starting at 0.5 also
        // makes a refused NaN visible: the value stays at 0.5 with no change reported.
        bar->Value.SetValue(0.5f);
        int changes = 0;
        bar->Value.Changed.Add([&](float) { ++changes; });
        bar->Value.SetValue(c.set);
        EXPECT_EQ(bar->Value.Value(), c.stored) << c.set;
        EXPECT_EQ(changes, c.changes) << c.set;
    }
}

TEST(UiSlider, CorrectsEveryValueIntoTheRangeAndOntoTheStep)
{
    // Values are clamped first, then snapped in steps counted from the minimum. In -1..1 by 0.5,
    // setting 0.3 gives 1.3 / 0.5 = 2.6, so 3 steps and 0.5. In 0..10 by 3, setting 11 is clamped
    // to 10, gives 3.33, so 3 steps and 9. In 0..1 by 2, one step would pass the maximum, so the
    // value falls back to 0, where it already was, and nothing is published.
    const struct
    {
        float min, max, step, start, set;
        float stored;
        std::vector<std::string> published;
    } cases[] = {
        {0, 1, 0, 0, 1.5f, 1, {"value 1"}},
        {0, 1, 0, 0.5f, -0.2f, 0, {"value 0"}},
        {0, 1, 0, 0.5f, kInf, 1, {"value 1"}},
        {0, 1, 0, 0.5f, -kInf, 0, {"value 0"}},
        {0, 1, 0, 0.5f, kNaN, 0.5f, {}},
        // 5 / 2 = 2.5 rounds away from zero to 3 steps.
        {0, 10, 2, 0, 5, 6, {"value 6"}},
        {0, 10, 2, 0, 4.9f, 4, {"value 4"}},
        {-1, 1, 0.5f, 0, 0.3f, 0.5f, {"value 0.5"}},
        {0, 10, 3, 0, 11, 9, {"value 9"}},
        // A snap past the maximum goes back to the last step inside the range.
        {0, 9, 2, 0, 9, 8, {"value 8"}},
        {0, 1, 2, 0, 1, 0, {}},
        // An inverted range settles on its minimum.
        {5, 1, 0, 5, 3, 5, {}},
    };
    for (const auto& c : cases)
    {
        core::RefPtr<Slider> slider = New<Slider>(c.min, c.max, c.start);
        // The step is set before the log is attached, so whatever it does to the starting value
        // stays out of the expected entries.
        slider->Step.SetValue(c.step);
        SliderLog log(*slider);
        slider->Value.SetValue(c.set);
        EXPECT_EQ(slider->Value.Value(), c.stored) << c.min << ".." << c.max << " step " << c.step << " set " << c.set;
        EXPECT_EQ(log.entries, c.published) << c.min << ".." << c.max << " step " << c.step << " set " << c.set;
    }
}

TEST(UiSlider, ChangingTheRangeOrStepReclampsTheValueOnce)
{
    core::RefPtr<Slider> slider = New<Slider>(0.0f, 10.0f, 6.0f);
    SliderLog log(*slider);
    // Lowering the maximum below the current 6 pulls the value down to 4 and publishes it a single
    // time.
    slider->Max.SetValue(4.0f);
    EXPECT_EQ(slider->Value.Value(), 4.0f);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"value 4"}));

    log.entries.clear();
    slider->Min.SetValue(3.5f);
    EXPECT_TRUE(log.entries.empty()) << "4 is still inside";
    // The value lies 0.5 above the minimum, which is 0.25 of a step, so it rounds to no steps and
    // lands on 3.5.
    slider->Step.SetValue(2.0f); // 3.5 + 2 lies past 4
    EXPECT_EQ(slider->Value.Value(), 3.5f);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"value 3.5"}));
    slider->Max.SetValue(10.0f);
    // Steps are counted from the minimum and not from zero: (6 - 3.5) / 2 = 1.25 rounds to one
    // step, which gives 5.5.
    slider->Value.SetValue(6.0f);
    EXPECT_EQ(slider->Value.Value(), 5.5f);

    // A negative step is stored as 0, and snapping stops.
    slider->Step.SetValue(-1.0f);
    EXPECT_EQ(slider->Step.Value(), 0.0f);
    // With the step back at 0 the value is stored as given; under the former step of 2, 5 would
    // have become 5.5.
    slider->Value.SetValue(5.0f);
    EXPECT_EQ(slider->Value.Value(), 5.0f);

    // Bounds and steps that are not finite numbers are refused and publish nothing.
    log.entries.clear();
    int changes = 0;
    // Counts changes of the bounds and the step themselves. The slider log covers the value, so
    // between them a refused setting has nowhere to show up unnoticed.
    for (Property<float>* p : {&slider->Min, &slider->Max, &slider->Step})
        p->Changed.Add([&](float) { ++changes; });
    for (float bad : {kNaN, kInf, -kInf})
    {
        slider->Min.SetValue(bad);
        slider->Max.SetValue(bad);
        slider->Step.SetValue(bad);
    }
    // The values from before the loop are all still there, so a refusal keeps the old number and
    // does not fall back to a default.
    EXPECT_EQ(slider->Min.Value(), 3.5f);
    EXPECT_EQ(slider->Max.Value(), 10.0f);
    EXPECT_EQ(slider->Step.Value(), 0.0f);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(log.entries.empty());
}

TEST(UiSlider, ConstructionClampsWithoutSnappingOrNotifying)
{
    core::RefPtr<Slider> plain = New<Slider>();
    EXPECT_EQ(plain->Min.Value(), 0.0f);
    EXPECT_EQ(plain->Max.Value(), 1.0f);
    EXPECT_EQ(plain->Value.Value(), 0.0f);
    EXPECT_TRUE(plain->IsFocusable() && plain->IsTabStop());
    EXPECT_EQ(plain->Cursor(), CursorType::Hand);

    // The starting value is clamped into the range on both sides, while 3.3 inside it is kept
    // exactly as given.
    EXPECT_EQ(New<Slider>(0.0f, 10.0f, 15.0f)->Value.Value(), 10.0f);
    EXPECT_EQ(New<Slider>(0.0f, 10.0f, -3.0f)->Value.Value(), 0.0f);
    EXPECT_EQ(New<Slider>(0.0f, 10.0f, 3.3f)->Value.Value(), 3.3f);
    // Arguments that are not finite are replaced by the defaults seen above, 0 to 1 with the value
    // at 0, so no NaN gets into the slider through its constructor.
    core::RefPtr<Slider> odd = New<Slider>(kNaN, kInf, kNaN);
    EXPECT_EQ(odd->Min.Value(), 0.0f);
    EXPECT_EQ(odd->Max.Value(), 1.0f);
    EXPECT_EQ(odd->Value.Value(), 0.0f);
}

// ---------------------------------------------------------------- slider pointer and keys

TEST(UiSlider, PressesAndDragsMapThePointerOntoTheRange)
{
    // 216 wide with the default 16-pixel thumb: the thumb centre runs from 8 to 208.
    const struct
    {
        // Measured from the slider's left edge. The value is 10 + (pressX - 8) / 200 * 10, so 58
        // gives 12.5. Presses at 2 and 214 lie beyond the thumb centre's travel and clamp to the
        // ends.
        float pressX;
        float value;
    } presses[] = {{8, 10}, {108, 15}, {208, 20}, {2, 10}, {214, 20}, {58, 12.5f}};
    for (const auto& p : presses)
    {
        Scene scene;
        // Starts at 17, which no row expects, so a press that did nothing would fail in each case.
        Slider* slider = scene.Place(New<Slider>(10.0f, 20.0f, 17.0f), 20, 40, 216, 20);
        scene.Down(20 + p.pressX, 50);
        EXPECT_FLOAT_EQ(slider->Value.Value(), p.value) << "press at " << p.pressX;
        scene.Up(20 + p.pressX, 50);
    }

    Scene scene;
    core::RefPtr<Slider> vertical = New<Slider>(0.0f, 1.0f, 0.5f);
    vertical->Orientation.SetValue(Orientation::Vertical);
    scene.Place(vertical, 100, 10, 20, 216);
    scene.Down(110, 10 + 8); // the top is the maximum
    EXPECT_FLOAT_EQ(vertical->Value.Value(), 1.0f);
    // Vertical values grow upwards: 158 is 150 below the top of the travel, so the value is 1 -
    // 150 / 200 = 0.25.
    scene.Move(110, 10 + 158);
    EXPECT_FLOAT_EQ(vertical->Value.Value(), 0.25f);
    // The capture keeps the drag beyond the bounds, where it clamps.
    scene.Move(110, 290);
    EXPECT_FLOAT_EQ(vertical->Value.Value(), 0.0f);
    scene.Up(110, 290);
}

TEST(UiSlider, APressPublishesItsValueThenTheDragStartAndTheReleaseEndsIt)
{
    Scene scene;
    Slider* slider = scene.Place(New<Slider>(0.0f, 10.0f, 0.0f), 20, 40, 216, 20);
    slider->Step.SetValue(1.0f);
    SliderLog log(*slider);
    // 108 is 100 along a travel of 200, half of the range, so the value is 5. It is published
    // before the drag is announced, and listeners to DragStarted already find the new value.
    EXPECT_TRUE(scene.Down(20 + 108, 50));
    EXPECT_TRUE(slider->IsDragging());
    EXPECT_EQ(scene.Focus().CapturedView(), slider);
    // At y 200 the pointer is far below the slider, which ends at 60. The move still arrives
    // because the press captured the pointer.
    scene.Move(20 + 208, 200);
    scene.Move(400, 200);
    EXPECT_TRUE(scene.Up(400, 200));
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_EQ(scene.Focus().CapturedView(), nullptr);
    // The second move lands on the value it already has.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"value 5", "started", "value 10", "completed"}));

    // Only the primary button drags.
    log.entries.clear();
    // A primary press here would set the value to 0, so the value staying at 10 shows that the
    // right button was ignored.
    scene.Down(20 + 8, 50, MouseButton::Right);
    scene.Up(20 + 8, 50, MouseButton::Right);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(slider->Value.Value(), 10.0f);
}

TEST(UiSlider, DisabledItIgnoresPressesAndKeysButFinishesADrag)
{
    Scene scene;
    Slider* slider = scene.Place(New<Slider>(), 20, 40, 216, 20);
    SliderLog log(*slider);
    slider->SetEnabled(false);
    scene.Down(20 + 108, 50);
    scene.Up(20 + 108, 50);
    KeyEventArgs end;
    end.key = KeyCode::End;
    // Called directly, past the focus and input managers, so it is the slider's own check for
    // being enabled that is tested. The event must stay unhandled.
    slider->OnKeyDown(end);
    EXPECT_FALSE(end.handled);
    EXPECT_EQ(slider->Value.Value(), 0.0f);
    EXPECT_TRUE(log.entries.empty());

    slider->SetEnabled(true);
    scene.Down(20 + 108, 50);
    // Disabling in the middle of a drag does not cut it short: the move still sets the value and
    // the release still publishes the completion, so each "started" gets its "completed".
    slider->SetEnabled(false);
    scene.Move(20 + 208, 50);
    scene.Up(20 + 208, 50);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"value 0.5", "started", "value 1", "completed"}));
}

TEST(UiSlider, KeysMoveAlongTheOrientationByTheStepOrAShareOfTheRange)
{
    const struct
    {
        Orientation orientation;
        float step;
        float start;
        KeyCode key;
        bool handled;
        // With no step a key moves by a twentieth of the range, 0.05 here; otherwise by the step,
        // so 0.25 takes 0.5 to 0.75. Right at the maximum changes nothing but still counts as
        // handled, while arrows across the orientation are left unhandled.
        float value;
    } cases[] = {
        {Orientation::Horizontal, 0, 0.5f, KeyCode::Right, true, 0.55f},
        {Orientation::Horizontal, 0, 0.5f, KeyCode::Left, true, 0.45f},
        {Orientation::Horizontal, 0, 0.5f, KeyCode::Up, false, 0.5f},
        {Orientation::Horizontal, 0, 0.5f, KeyCode::Down, false, 0.5f},
        {Orientation::Horizontal, 0, 0.5f, KeyCode::End, true, 1.0f},
        {Orientation::Horizontal, 0, 0.5f, KeyCode::Home, true, 0.0f},
        {Orientation::Horizontal, 0.25f, 0.5f, KeyCode::Right, true, 0.75f},
        {Orientation::Horizontal, 0, 1.0f, KeyCode::Right, true, 1.0f},
        {Orientation::Horizontal, 0, 0.5f, KeyCode::Return, false, 0.5f},
        {Orientation::Vertical, 0, 0.5f, KeyCode::Up, true, 0.55f},
        {Orientation::Vertical, 0, 0.5f, KeyCode::Down, true, 0.45f},
        {Orientation::Vertical, 0, 0.5f, KeyCode::Right, false, 0.5f},
        {Orientation::Vertical, 0, 0.5f, KeyCode::End, true, 1.0f},
    };
    for (const auto& c : cases)
    {
        core::RefPtr<Slider> slider = New<Slider>(0.0f, 1.0f, c.start);
        // Orientation and step are set before the key is sent, since both decide what the key
        // does.
        slider->Orientation.SetValue(c.orientation);
        slider->Step.SetValue(c.step);
        KeyEventArgs e;
        e.key = c.key;
        slider->OnKeyDown(e);
        EXPECT_EQ(e.handled, c.handled) << "key " << uint32_t(c.key) << " step " << c.step;
        EXPECT_FLOAT_EQ(slider->Value.Value(), c.value) << "key " << uint32_t(c.key) << " step " << c.step;
    }

    // The same through the focus the keyboard gave it.
    Scene scene;
    Slider* slider = scene.Place(New<Slider>(), 20, 40, 216, 20);
    // Takes the whole route: the input manager sends the key to the focused view, and its true
    // result reports that the slider handled it.
    scene.Focus().SetFocus(slider, FocusSource::Keyboard);
    EXPECT_TRUE(scene.Input().ProcessKeyDown(KeyCode::End, KeyModifiers::None, false, 0.0f));
    EXPECT_EQ(slider->Value.Value(), 1.0f);
}

// ---------------------------------------------------------------- measuring and drawing

TEST(UiRangeControls, MeasureTheirDefaultOrBoundedLength)
{
    core::RefPtr<Slider> vertical = New<Slider>();
    // The constructor takes no orientation, so the vertical slider is prepared outside the table.
    vertical->Orientation.SetValue(Orientation::Vertical);
    const struct
    {
        const char* name;
        core::RefPtr<View> view;
        core::Float2 loose;
        core::Float2 bounded; // within 300 x 250
    } cases[] = {
        {"progress bar", New<ProgressBar>(), {200, 16}, {300, 16}},
        {"horizontal slider", New<Slider>(), {160, 20}, {300, 20}},
        {"vertical slider", vertical, {20, 160}, {20, 250}},
        {"horizontal scroll bar", New<ScrollBar>(true), {100, 10}, {300, 10}},
        {"vertical scroll bar", New<ScrollBar>(false), {10, 100}, {10, 250}},
    };
    for (const auto& c : cases)
    {
        // Without bounds a control takes its default length. Given a maximum it fills that along
        // its main axis, 300 across or 250 down, and keeps its thickness.
        c.view->OnMeasure(BoxConstraints{});
        EXPECT_TRUE(c.view->MeasuredSize().x == c.loose.x && c.view->MeasuredSize().y == c.loose.y) << c.name;
        c.view->OnMeasure(BoxConstraints{0, 300, 0, 250});
        EXPECT_TRUE(c.view->MeasuredSize().x == c.bounded.x && c.view->MeasuredSize().y == c.bounded.y) << c.name;
    }
}

TEST(UiProgressBar, FillsThePartOfTheTrackItsValueCovers)
{
    const struct
    {
        // The bar is 100 wide, so 0.5 fills it to x 50: the sample at 10 is filled and the one at
        // 90 is track. Values beyond the range are clamped and draw a full or an empty bar.
        float value;
        bool filledAt10, filledAt90;
    } cases[] = {{1.5f, true, true}, {-0.2f, false, false}, {0.5f, true, false}};
    for (const auto& c : cases)
    {
        Scene scene;
        ProgressBar* bar = scene.Place(New<ProgressBar>(), 0, 0, 100, 16);
        bar->Value.SetValue(c.value);
        const vgtest::VgReferenceRaster raster = scene.Raster();
        EXPECT_TRUE(PixelIs(raster, 10, 8, c.filledAt10 ? control_look::kRangeFill : control_look::kRangeTrack)) << c.value;
        EXPECT_TRUE(PixelIs(raster, 90, 8, c.filledAt90 ? control_look::kRangeFill : control_look::kRangeTrack)) << c.value;
    }
}

TEST(UiSlider, DrawsTrackFillAndThumbWhereItsValueLies)
{
    Scene scene;
    // Horizontal, 216 x 20 at 0.25: the thumb centre at 8 + 50; a flat range puts it at the start.
    scene.Place(New<Slider>(0.0f, 1.0f, 0.25f), 0, 0, 216, 20);
    // Minimum and maximum are equal, so there is no range to divide by. The thumb has to settle at
    // the start, with its centre at x 8.
    scene.Place(New<Slider>(5.0f, 5.0f, 5.0f), 0, 40, 216, 20);
    core::RefPtr<Slider> vertical = New<Slider>(0.0f, 1.0f, 0.25f);
    vertical->Orientation.SetValue(Orientation::Vertical);
    scene.Place(vertical, 300, 0, 20, 216);
    const vgtest::VgReferenceRaster raster = scene.Raster();

    // Along the middle of the slider, 30 lies before the thumb centre at 58 and is filled, while
    // 120 lies past the thumb and shows bare track.
    EXPECT_TRUE(PixelIs(raster, 30, 10, control_look::kRangeFill));
    EXPECT_TRUE(PixelIs(raster, 58, 10, control_look::kSliderThumb));
    EXPECT_TRUE(PixelIs(raster, 120, 10, control_look::kRangeTrack));
    // A track 4 high, centred in 20, covers y 8 to 12, so y 5 beside the thumb has to stay black.
    EXPECT_TRUE(PixelIs(raster, 120, 5, kClear)) << "the track is 4 high";

    EXPECT_TRUE(PixelIs(raster, 8, 50, control_look::kSliderThumb));
    EXPECT_TRUE(PixelIs(raster, 30, 50, control_look::kRangeTrack)) << "nothing is filled";

    // Vertical: filled from the bottom (208) up to the thumb centre at 158.
    EXPECT_TRUE(PixelIs(raster, 310, 190, control_look::kRangeFill));
    EXPECT_TRUE(PixelIs(raster, 310, 158, control_look::kSliderThumb));
    EXPECT_TRUE(PixelIs(raster, 310, 100, control_look::kRangeTrack));
}

TEST(UiSlider, PartStylesSizeAndPaintTheTrackAndThumb)
{
    Scene scene;
    Slider* slider = scene.Place(New<Slider>(0.0f, 1.0f, 0.0f), 0, 0, 240, 40);
    const core::Color green{0, 1, 0, 1}, red{1, 0, 0, 1};
    // Once the thumb is 40 wide its centre runs from 20 to 220 on the 240-wide slider, so a part
    // style changes how presses map to values as well as what is drawn.
    slider->SetPartStyle(u8"thumb", StyleProperty::Width, 40.0f);
    slider->SetPartStyle(u8"thumb", StyleProperty::Background, New<ColorDrawable>(red));
    // The 10-high track is centred in 40 and covers y 15 to 25, which is why 16 is expected to be
    // green and 12 to be clear.
    slider->SetPartStyle(u8"track", StyleProperty::Height, 10.0f);
    slider->SetPartStyle(u8"track", StyleProperty::Background, New<ColorDrawable>(green));
    const vgtest::VgReferenceRaster raster = scene.Raster();
    EXPECT_TRUE(PixelIs(raster, 2, 2, red)) << "a 40-pixel square thumb at the start";
    EXPECT_TRUE(PixelIs(raster, 100, 16, green)) << "the 10-high track";
    EXPECT_TRUE(PixelIs(raster, 100, 12, kClear));

    // A press at 20 + 100 is halfway along the 200 pixels the wider thumb leaves.
    scene.Down(120, 20);
    EXPECT_FLOAT_EQ(slider->Value.Value(), 0.5f);
    scene.Up(120, 20);
}

// ---------------------------------------------------------------- scroll bar

TEST(UiScrollBar, ThumbRatioAndRectangleFollowTheRange)
{
    const struct
    {
        // The ratio is viewport / (maximum + viewport), not below 0.05: 50 / (150 + 50) = 0.25,
        // while 50 / 10050 is raised to 0.05. The thumb starts at value / maximum of the space it
        // leaves free, so 50 of 100 with a thumb of 100 gives 50.
        float maxValue, viewport, value;
        float ratio;
        core::Rectangle thumb; // of a vertical bar 10 x 200
    } cases[] = {
        {0, 50, 0, 1.0f, {0, 0, 10, 200}},
        {10000, 50, 0, 0.05f, {0, 0, 10, 10}},
        {10000, 50, 10000, 0.05f, {0, 190, 10, 10}},
        {100, 100, 50, 0.5f, {0, 50, 10, 100}},
        {150, 50, 150, 0.25f, {0, 150, 10, 50}},
    };
    for (const auto& c : cases)
    {
        Scene scene;
        ScrollBar* bar = scene.Place(New<ScrollBar>(false), 0, 0, 10, 200);
        // The maximum has to be set before the value, because the value is clamped to the maximum
        // in force at that moment; 10000 would otherwise be cut short.
        bar->SetMaxValue(c.maxValue);
        bar->SetViewportSize(c.viewport);
        bar->SetValue(c.value);
        EXPECT_FLOAT_EQ(bar->ThumbRatio(), c.ratio) << c.maxValue << " / " << c.viewport;
        const core::Rectangle r = bar->GetThumbRect();
        EXPECT_TRUE(r.x == c.thumb.x && r.y == c.thumb.y && r.width == c.thumb.width && r.height == c.thumb.height)
            << c.maxValue << " / " << c.viewport << ": (" << r.x << ", " << r.y << ", " << r.width << ", " << r.height
            << ")";
    }
    // Laid out by hand without a scene, and left at its default range: the maximum is 100 and the
    // viewport 50, so the ratio is 50 / 150.
    ScrollBar horizontal(true);
    horizontal.Layout(0, 0, 200, 10);
    horizontal.SetValue(25);
    // A third of the track long, a quarter of the way along the rest.
    const core::Rectangle r = horizontal.GetThumbRect();
    EXPECT_FLOAT_EQ(r.width, 200.0f / 3.0f);
    EXPECT_FLOAT_EQ(r.x, 0.25f * (200.0f - r.width));
    EXPECT_TRUE(r.y == 0 && r.height == 10);
    EXPECT_EQ(horizontal.Cursor(), CursorType::Arrow);
}

TEST(UiScrollBar, SettersClampAndPublishOnlyRealChanges)
{
    Scene scene;
    ScrollBar* bar = scene.Place(New<ScrollBar>(false), 0, 0, 10, 200);
    std::vector<float> published;
    bar->ValueChanged.Add([&](ScrollBar*, float v) { published.push_back(v); });
    // Of the four calls three publish: 30, then 500 clamped to 100, then -1 clamped to 0. The
    // repeated 30 is no change.
    bar->SetValue(30);
    bar->SetValue(30);
    bar->SetValue(500);
    bar->SetValue(-1);
    EXPECT_EQ(published, (std::vector<float>{30, 100, 0}));

    published.clear();
    bar->SetValue(30);
    // A negative maximum is stored as 0. That pushes the value from 30 down to 0, and this
    // consequence is published like any other change.
    bar->SetMaxValue(-5);
    EXPECT_EQ(bar->MaxValue(), 0.0f);
    EXPECT_EQ(bar->Value(), 0.0f);
    EXPECT_EQ(published, (std::vector<float>{30, 0}));

    // The viewport is held at 1 or more, so the sum that the thumb ratio divides by cannot become
    // 0.
    bar->SetViewportSize(0);
    EXPECT_EQ(bar->ViewportSize(), 1.0f);

    // The maximum alone neither publishes nor asks for a redraw.
    bar->ClearRedrawFlag();
    published.clear();
    bar->SetMaxValue(200);
    EXPECT_FALSE(bar->NeedsRedraw());
    EXPECT_TRUE(published.empty());
    // Infinity is clamped to the maximum as a value, unlike a maximum or viewport of infinity,
    // which is refused below.
    bar->SetValue(kInf);
    EXPECT_EQ(bar->Value(), 200.0f);
    EXPECT_TRUE(bar->NeedsRedraw());

    // NaN is refused everywhere, as are a maximum or viewport that are not finite.
    published.clear();
    bar->SetValue(kNaN);
    bar->SetMaxValue(kNaN);
    bar->SetMaxValue(kInf);
    bar->SetViewportSize(kNaN);
    bar->SetViewportSize(kInf);
    EXPECT_EQ(bar->Value(), 200.0f);
    EXPECT_EQ(bar->MaxValue(), 200.0f);
    EXPECT_EQ(bar->ViewportSize(), 1.0f);
    EXPECT_TRUE(published.empty());
}

TEST(UiScrollBar, TrackClicksJumpAndThumbDragsFollowThePointer)
{
    // A vertical bar 10 x 200 at (50, 50), max 300 and viewport 100: the thumb is 50 long, has 150
    // to travel, and at value 150 spans 75 to 125 of the bar.
    Scene scene;
    ScrollBar* bar = scene.Place(New<ScrollBar>(false), 50, 50, 10, 200);
    bar->SetMaxValue(300);
    bar->SetViewportSize(100);
    const struct
    {
        float y;
        float value; // (y - 25) / 150 * 300, clamped
    } clicks[] = {{0, 0}, {199.5f, 300}, {40, 30}, {160, 270}};
    for (const auto& c : clicks)
    {
        // Puts the thumb back at 75 to 125 before each click, so the four positions all fall on
        // bare track.
        bar->SetValue(150);
        // A track click centres the 50-long thumb on the pointer: at 40 its top goes to 15, and 15
        // / 150 * 300 = 30. It does not begin a drag.
        EXPECT_TRUE(scene.Down(55, 50 + c.y));
        EXPECT_FALSE(bar->IsDragging()) << c.y;
        scene.Up(55, 50 + c.y);
        EXPECT_FLOAT_EQ(bar->Value(), c.value) << "click at " << c.y;
    }

    bar->SetValue(150);
    // The press at 120 is inside the thumb but off its centre. The value must not jump; the drag
    // is measured from this point.
    EXPECT_TRUE(scene.Down(55, 50 + 120));
    EXPECT_TRUE(bar->IsDragging());
    EXPECT_EQ(scene.Focus().CapturedView(), bar);
    scene.Move(55, 50 + 135);
    // The pointer moved 15 of the 150 pixels of travel, which is 15 / 150 * 300 = 30 on top of the
    // starting 150.
    EXPECT_FLOAT_EQ(bar->Value(), 180);
    // This is 120 below the press, so 150 + 240 = 390 is clamped to 300. The next move is 160
    // above the press and clamps to 0. Both positions lie outside the bar and rely on the capture.
    scene.Move(300, 290);
    EXPECT_FLOAT_EQ(bar->Value(), 300);
    scene.Move(55, 10);
    EXPECT_FLOAT_EQ(bar->Value(), 0);
    EXPECT_TRUE(scene.Up(55, 10));
    EXPECT_FALSE(bar->IsDragging());
    EXPECT_EQ(scene.Focus().CapturedView(), nullptr);

    // Other buttons neither jump nor drag.
    scene.Down(55, 150, MouseButton::Right);
    EXPECT_FALSE(bar->IsDragging());
    scene.Up(55, 150, MouseButton::Right);
    EXPECT_EQ(bar->Value(), 0.0f);
}

TEST(UiScrollBar, WithoutARangeEveryPressDragsAndNothingMoves)
{
    Scene scene;
    ScrollBar* bar = scene.Place(New<ScrollBar>(true), 0, 100, 200, 10);
    // With a maximum of 0 the thumb fills the whole track. No bare track is left to click, and the
    // thumb has no travel to divide a drag by.
    bar->SetMaxValue(0);
    EXPECT_EQ(bar->ThumbRatio(), 1.0f);
    for (float x : {0.0f, 100.0f, 199.0f})
    {
        scene.Down(x, 105);
        EXPECT_TRUE(bar->IsDragging()) << x;
        // Moves 50 pixels during each drag, the last time beyond the bar's end, and the value must
        // stay at exactly 0.
        scene.Move(x + 50, 105);
        EXPECT_EQ(bar->Value(), 0.0f);
        scene.Up(x + 50, 105);
    }
}

TEST(UiScrollBar, DrawsTheTrackAndThumbInTheirFallbackColours)
{
    Scene scene;
    ScrollBar* bar = scene.Place(New<ScrollBar>(false), 0, 0, 10, 200);
    bar->SetMaxValue(100);
    // The ratio is 100 / 200, so the thumb is half the bar; at the maximum it covers y 100 to 200.
    // The sample at 50 is therefore track and the one at 150 thumb.
    bar->SetViewportSize(100);
    bar->SetValue(100);
    const vgtest::VgReferenceRaster raster = scene.Raster();
    // Both translucent over black: the thumb is drawn over the track.
    const core::Color track = control_look::kScrollTrack;
    // Blends the thumb (100, 110, 130 at alpha 200) over the track (40, 42, 50 at alpha 150),
    // which shows through by 255 - 200 = 55. For red that is (20000 + 1294) / 255, about 83.5 of
    // 255. The alpha is 1 because the blending is already done.
    const core::Color thumbOver{(100.0f * 200.0f + 40.0f * 150.0f * 55.0f / 255.0f) / 255.0f / 255.0f,
                                (110.0f * 200.0f + 42.0f * 150.0f * 55.0f / 255.0f) / 255.0f / 255.0f,
                                (130.0f * 200.0f + 50.0f * 150.0f * 55.0f / 255.0f) / 255.0f / 255.0f, 1.0f};
    EXPECT_TRUE(PixelIs(raster, 5, 50, track));
    EXPECT_TRUE(PixelIs(raster, 5, 150, thumbOver));
}

// ---------------------------------------------------------------- momentum

TEST(UiMomentum, DecaysWithFrictionAndStopsBelowTheThreshold)
{
    const struct
    {
        // An update moves by velocity * dt, then scales the velocity by 1 - 6 * dt, not below 0.
        // At 1/60 that is 0.9, so 600 moves 10 and becomes 540. At a dt of 1 the factor would be
        // -5, and holding it at 0 keeps the motion from reversing.
        float vx, vy, dt;
        core::Float2 moved;
        core::Float2 after;
        bool active;
    } cases[] = {
        {600, -300, 1.0f / 60.0f, {10, -5}, {540, -270}, true},
        {600, -300, 1.0f / 6.0f, {100, -50}, {0, 0}, false},
        {600, 0, 1.0f, {600, 0}, {0, 0}, false},
        {0.52f, 0, 1.0f / 60.0f, {0.52f / 60.0f, 0}, {0, 0}, false},
        {0.4f, 0.4f, 1.0f / 60.0f, {0, 0}, {0.4f, 0.4f}, false},
        {0, 0.6f, 1.0f / 60.0f, {0, 0.01f}, {0, 0.54f}, true},
    };
    for (const auto& c : cases)
    {
        MomentumHelper m;
        // The numbers in the table rest on these defaults, so a change to either shows up here
        // first. 0.52 still moves once, then decays to 0.468, below 0.5, and is set to 0; 0.4
        // starts below the threshold, so it neither moves nor changes.
        EXPECT_TRUE(m.friction == 6.0f && m.stopThreshold == 0.5f);
        m.velocityX = c.vx;
        m.velocityY = c.vy;
        const core::Float2 moved = m.Update(c.dt);
        EXPECT_NEAR(moved.x, c.moved.x, 1e-4f) << c.vx << ", " << c.vy << " at " << c.dt;
        EXPECT_NEAR(moved.y, c.moved.y, 1e-4f) << c.vx << ", " << c.vy << " at " << c.dt;
        EXPECT_NEAR(m.velocityX, c.after.x, 1e-3f) << c.vx << ", " << c.vy << " at " << c.dt;
        EXPECT_NEAR(m.velocityY, c.after.y, 1e-3f) << c.vx << ", " << c.vy << " at " << c.dt;
        // One axis above the threshold is enough to stay active, as the last row shows with 0.54
        // on y and nothing on x.
        EXPECT_EQ(m.IsActive(), c.active) << c.vx << ", " << c.vy << " at " << c.dt;
    }
    MomentumHelper m;
    m.velocityX = 100;
    m.velocityY = -100;
    m.Stop();
    EXPECT_FALSE(m.IsActive());
    EXPECT_TRUE(m.Update(1.0f / 60.0f).x == 0.0f && m.velocityY == 0.0f);
}

// ---------------------------------------------------------------- type records

TEST(UiRangeControls, EachHasItsTypeRecordAndRegistryName)
{
    // Has to come before the lookups by name in the loop, which need the built-in types to be
    // registered.
    UITypeRegistry::RegisterBuiltins();
    const struct
    {
        const char* name;
        core::TypeInfo const* type;
        // Held as a plain View, so GetType() has to report the actual class and not the static
        // type of the reference.
        core::RefPtr<View> instance;
    } rows[] = {
        {"ProgressBar", &ProgressBar::StaticType(), New<ProgressBar>()},
        {"Slider", &Slider::StaticType(), New<Slider>()},
        {"ScrollBar", &ScrollBar::StaticType(), New<ScrollBar>(false)},
    };
    for (const auto& row : rows)
    {
        EXPECT_STREQ(row.type->name, row.name);
        EXPECT_STREQ(row.type->ns, "rtti::ui") << row.name;
        // Compares addresses, not contents: the base, the instance and the registry all have to
        // lead to the same record object.
        EXPECT_EQ(row.type->base, &View::StaticType()) << row.name;
        EXPECT_EQ(row.instance->GetType(), row.type) << row.name;
        EXPECT_EQ(UITypeRegistry::Resolve(Utf8(row.name)), row.type) << row.name;
    }
}

} // namespace range_control_test
} // namespace foundation::ui
