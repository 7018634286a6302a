#include "Foundation/Shell/Surface.h"

#include "FakeInputManager.h"

#include "Foundation/Core/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::shell;
using shelltest::FakeInputManager;

namespace {

// Keeps every Error line of the "Input" category while it lives.
class InputErrors final : public core::ILogSink
{
public:
    InputErrors() { core::GlobalLogger().AddSink(this); }
    ~InputErrors() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        if (level == core::LogLevel::Error && category == core::StringView(u8"Input"))
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

ContentFit Fit(Rectangle region, Float2 content)
{
    ContentFit fit;
    fit.destination = region;
    fit.contentSize = content;
    fit.mode = FitMode::Stretch;
    return fit;
}

// Window 1 holds A (0..100 x 0..100, content 200x200: two content units per pixel) and B
// (50..150 x 0..100, content 100x100) overlapping A on x 50..100; C lies in window 2.
class Router : public ::testing::Test
{
protected:
    Router()
        : a(&input, 1, Fit({0, 0, 100, 100}, {200, 200})), b(&input, 1, Fit({50, 0, 100, 100}, {100, 100})),
          c(&input, 2, Fit({0, 0, 100, 100}, {100, 100})), router(&input)
    {
        router.AddSurface(&a);
        router.AddSurface(&b);
        router.AddSurface(&c);
    }

    // One input frame: the pointer at (x, y) having moved by (dx, dy), Left as given.
    void Frame(float x, float y, bool left = false, float dx = 0, float dy = 0)
    {
        input.Update();
        input.mouse.x = x;
        input.mouse.y = y;
        input.mouse.dx = dx;
        input.mouse.dy = dy;
        input.mouse.Set(MouseButton::Left, left);
        router.Update();
    }

    FakeInputManager input;
    InputSurface a, b, c;
    InputRouter router;
};

TEST_F(Router, TheLaterSurfaceWinsWhereTheyOverlapAndOtherWindowsKeepTheirPointer)
{
    Frame(20, 50);
    EXPECT_EQ(router.Hovered(), &a);
    EXPECT_EQ(a.ContentMouse(), Float2(40, 100));
    EXPECT_EQ(c.ContentMouse(), Float2(0, 0)); // window 2 is not under the pointer

    Frame(75, 50);
    EXPECT_EQ(router.Hovered(), &b);
    EXPECT_TRUE(b.Hovered());
    EXPECT_FALSE(a.Hovered());
    EXPECT_EQ(a.ContentMouse(), Float2(150, 100)); // still mapped: the point is on A's content too
    EXPECT_EQ(b.ContentMouse(), Float2(25, 50));

    Frame(400, 400);
    EXPECT_EQ(router.Hovered(), nullptr);
    EXPECT_EQ(b.ContentMouse(), Float2(25, 50)); // off the content: the last position stays
}

TEST_F(Router, APressKeepsTheCaptureWhileDraggingOntoAnotherSurfaceAndReleaseEndsIt)
{
    Frame(20, 50, true);
    EXPECT_TRUE(a.Captured());
    EXPECT_TRUE(a.Focused()); // focus moves on click

    Frame(120, 50, true, 10, 4); // over B only, Left still held
    EXPECT_EQ(router.Hovered(), &b);
    EXPECT_TRUE(a.Captured());
    EXPECT_FALSE(b.Captured());
    EXPECT_EQ(a.ContentDelta(), Float2(20, 8)); // A's fit: two content units per pixel
    EXPECT_EQ(b.ContentDelta(), Float2(0, 0));
    EXPECT_TRUE(a.Mouse()->IsButtonDown(MouseButton::Left)); // captured
    EXPECT_TRUE(b.Mouse()->IsButtonDown(MouseButton::Left)); // hovered
    EXPECT_FALSE(c.Mouse()->IsButtonDown(MouseButton::Left));
    EXPECT_EQ(a.Mouse()->DeltaX(), 20.0f);
    EXPECT_EQ(a.Mouse()->GlobalX(), 1120.0f);

    Frame(120, 50, false);
    EXPECT_EQ(router.Captured(), nullptr);
    EXPECT_FALSE(a.Captured());
    EXPECT_TRUE(a.Focused()); // hovering B without a press does not move the focus
}

TEST_F(Router, FocusMovesOnClickOrFollowsHoverAndExternalCaptureGatesBoth)
{
    input.keyboard.held = KeyCode::A;
    Frame(20, 50, true);
    Frame(20, 50);
    Frame(120, 50);
    EXPECT_EQ(router.Focused(), &a);
    EXPECT_TRUE(a.Keyboard()->IsKeyDown(KeyCode::A));
    EXPECT_FALSE(b.Keyboard()->IsKeyDown(KeyCode::A));
    Frame(120, 50, true);
    EXPECT_EQ(router.Focused(), &b);
    Frame(120, 50);

    router.SetFocusFollowsHover(true);
    Frame(20, 50);
    EXPECT_EQ(router.Focused(), &a);
    Frame(400, 400); // off every surface: the focus stays
    EXPECT_EQ(router.Focused(), &a);

    router.SetExternalCapture(true, false);
    Frame(20, 50, true);
    EXPECT_EQ(router.Hovered(), nullptr);
    EXPECT_EQ(router.Captured(), nullptr);
    EXPECT_EQ(router.Focused(), &a);
    EXPECT_FALSE(a.Mouse()->IsButtonDown(MouseButton::Left));

    router.SetExternalCapture(false, true);
    Frame(20, 50);
    EXPECT_EQ(router.Focused(), nullptr);
    EXPECT_FALSE(a.Keyboard()->IsKeyDown(KeyCode::A));
    EXPECT_EQ(a.Keyboard()->Modifiers(), KeyModifiers::None);
}

TEST_F(Router, RemovingASurfaceForgetsItAsHoveredCapturedAndFocused)
{
    Frame(120, 50, true);
    ASSERT_EQ(router.Hovered(), &b);
    ASSERT_EQ(router.Captured(), &b);
    ASSERT_EQ(router.Focused(), &b);
    router.RemoveSurface(&b);
    EXPECT_EQ(router.Hovered(), nullptr);
    EXPECT_EQ(router.Captured(), nullptr);
    EXPECT_EQ(router.Focused(), nullptr);

    Frame(75, 50, true); // A is on top again where B was; the order of the rest is kept
    EXPECT_EQ(router.Hovered(), &a);
    router.RemoveSurface(nullptr);
    router.RemoveSurface(&b); // no longer held: nothing changes
    EXPECT_EQ(router.Hovered(), &a);
}

TEST_F(Router, AHeldCaptureIsNeverReportedStuckWhileAButtonIsDown)
{
    InputErrors errors;
    Frame(20, 50, true);
    for (uint32_t i = 0; i < kStuckCaptureFrames + 10; ++i)
        Frame(20, 50, true); // a missed button-up looks like a button still held
    EXPECT_TRUE(a.Captured());
    Frame(20, 50, false);
    EXPECT_FALSE(a.Captured());
    EXPECT_TRUE(errors.lines.empty());
}

// The events keep Left down after a button-up they missed, while the platform reports no button:
// the capture is reported once, at the 30th such frame, and again only for a later capture. A
// press-drag-release the platform agrees with is never reported.
TEST_F(Router, AMissedButtonUpIsReportedStuckOncePerCapture)
{
    const std::string stuck = "viewport capture STUCK: held " + std::to_string(kStuckCaptureFrames) +
                              " frames with no mouse button down (leak - a button-up was likely missed)";
    input.mouse.hasPlatform = true;
    InputErrors errors;
    auto frame = [&](float x, bool eventsDown, bool platformDown) {
        input.mouse.heldNow[0] = platformDown;
        Frame(x, 50, eventsDown, 1, 0);
    };

    for (float x : {20.0f, 40.0f, 120.0f, 130.0f})
        frame(x, true, true);
    frame(130, false, false);
    frame(130, false, false);
    EXPECT_EQ(router.Captured(), nullptr);
    // A frame in which the platform sees the button again starts the count over.
    frame(20, true, true);
    for (int half = 0; half < 2; ++half)
    {
        for (uint32_t i = 1; i < kStuckCaptureFrames; ++i)
            frame(20, true, false);
        frame(20, true, true);
    }
    frame(20, false, false);
    EXPECT_TRUE(errors.lines.empty());

    for (int capture = 1; capture <= 2; ++capture)
    {
        SCOPED_TRACE(capture);
        frame(20, true, true);
        ASSERT_TRUE(a.Captured());
        for (uint32_t i = 1; i < kStuckCaptureFrames; ++i)
            frame(20, true, false);
        EXPECT_EQ(errors.lines.size(), size_t(capture - 1)) << "frame " << kStuckCaptureFrames - 1;
        frame(20, true, false);
        ASSERT_EQ(errors.lines.size(), size_t(capture));
        EXPECT_EQ(errors.lines.back(), stuck);
        for (uint32_t i = 0; i < 3 * kStuckCaptureFrames; ++i)
            frame(20, true, false);
        EXPECT_EQ(errors.lines.size(), size_t(capture));
        EXPECT_TRUE(a.Captured()); // the capture rule still follows the events
        frame(20, false, false);
        EXPECT_FALSE(a.Captured());
    }
}

// A mouse that reports a click made and undone inside one frame as pressed but not down: the
// capture it takes is released on the next frame, long before it could count as stuck.
TEST_F(Router, ACaptureTakenWithoutAButtonDownEndsOnTheNextFrame)
{
    InputErrors errors;
    input.Update();
    input.mouse.x = 20;
    input.mouse.y = 50;
    input.mouse.clicked[0] = true;
    router.Update();
    ASSERT_TRUE(a.Captured());
    ASSERT_FALSE(a.Mouse()->IsButtonDown(MouseButton::Left));
    for (uint32_t i = 0; i < kStuckCaptureFrames + 5; ++i)
        Frame(20, 50, false);
    EXPECT_FALSE(a.Captured());
    EXPECT_TRUE(errors.lines.empty());
}

TEST(InputSurfaceDevices, GamepadsAndKeysNeedFocusAndTouchNeedsTheFittedContent)
{
    FakeInputManager input;
    ContentFit fit = Fit({100, 0, 100, 100}, {50, 50});
    fit.mode = FitMode::Letterbox;
    InputSurface surface(&input, 1, fit);
    EXPECT_EQ(surface.Gamepad(8), nullptr);
    EXPECT_EQ(surface.Gamepad(-1), nullptr);
    SurfaceGamepad* pad = surface.Gamepad(0);
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->Connected());
    EXPECT_EQ(pad->Axis(GamepadAxis::LeftX), 0.0f); // unfocused
    EXPECT_FALSE(pad->IsButtonDown(GamepadButton::South));
    pad->SetRumble(0.25f, 0, 10); // forwarded whatever the focus
    EXPECT_EQ(input.pad.rumble, 0.25f);
    EXPECT_FALSE(surface.Gamepad(1)->Connected());
    EXPECT_TRUE(surface.Gamepad(1)->Name().IsEmpty());

    surface.ApplyGate(false, true, false, {1, 2}, {3, 4});
    EXPECT_EQ(pad->Axis(GamepadAxis::LeftX), 0.5f);
    EXPECT_TRUE(pad->IsButtonDown(GamepadButton::South));
    EXPECT_EQ(surface.Mouse()->X(), 1.0f);
    EXPECT_EQ(surface.Mouse()->DeltaY(), 4.0f);
    input.mouse.scrollY = 2;
    EXPECT_EQ(surface.Mouse()->ScrollY(), 0.0f); // neither hovered nor captured

    // Window 400x100: (0.375, 0.5) is (150, 50), the centre of the surface; (0.1, 0.5) is left of it.
    input.touch.points = {{7, 0.1f, 0.5f, 1.0f}, {9, 0.375f, 0.5f, 0.5f}};
    EXPECT_EQ(surface.Touch()->TouchCount(), 0); // no window size yet
    surface.SetWindowSize({400, 100});
    EXPECT_EQ(surface.Touch()->TouchCount(), 1);
    TouchPoint point;
    ASSERT_TRUE(surface.Touch()->GetTouchPoint(0, point));
    EXPECT_EQ(point.id, 9u);
    EXPECT_EQ(point.pressure, 0.5f);
    EXPECT_FLOAT_EQ(point.x, 0.5f);
    EXPECT_FLOAT_EQ(point.y, 0.5f);
    EXPECT_FALSE(surface.Touch()->GetTouchPoint(1, point));
    EXPECT_FALSE(surface.Touch()->GetTouchPoint(-1, point));
}

} // namespace
