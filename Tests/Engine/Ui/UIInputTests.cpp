// The game UI's input pump in a runtime context driven by a scripted input source with fixed
// frame times: the root that takes the pointer (modal overlay, screens, scene roots), tier
// mapping, pointer mode with its button edges and wheel, keys through the bridge with focus
// landing, gamepad navigation with repeat, South and East, pointer over UI and the actions' mask,
// the trace and "[UIRAY]" lines, and the camera-ray and panel geometry.
#include "Engine/Input/InputSubsystem.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UIInput.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiGamekit/UIScreen.h"

#include "Support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fui = foundation::ui;
namespace gk = foundation::ui::gamekit;
namespace shell = foundation::shell;
namespace input = foundation::input;
using core::Float2;
using core::Float3;
using engine::ui::ScreenTier;
using engine::ui::UISubsystem;

constexpr float kFrame = 1.0f / 60.0f;

class ScriptedMouse final : public shell::IMouse
{
public:
    float X() const override { return x; }
    float Y() const override { return y; }
    float GlobalX() const override { return gx; }
    float GlobalY() const override { return gy; }
    float DeltaX() const override { return dx; }
    float DeltaY() const override { return dy; }
    float ScrollX() const override { return scrollX; }
    float ScrollY() const override { return scrollY; }
    bool IsButtonDown(shell::MouseButton b) const override { return down[Index(b)]; }
    bool IsButtonPressed(shell::MouseButton b) const override { return down[Index(b)] && !before[Index(b)]; }
    bool IsButtonReleased(shell::MouseButton b) const override { return !down[Index(b)] && before[Index(b)]; }
    bool RelativeMode() const override { return relative; }
    void SetRelativeMode(bool on) override { relative = on; }
    bool CursorVisible() const override { return true; }
    void SetCursorVisible(bool) override {}
    void SetCursor(shell::CursorType) override {}
    void SetGlobalCapture(bool) override {}

    // Moves with the motion that counts as pointer activity.
    void MoveTo(float nx, float ny)
    {
        dx = nx - x;
        dy = ny - y;
        x = gx = nx;
        y = gy = ny;
    }
    // A motion event that reports no distance, at (nx, ny) in the window, as the platform sends
    // one: the pointer came back into the window there (it moved on the desktop too), or the window
    // appeared under the resting pointer (it did not).
    void ReportAt(float nx, float ny, bool movedOnTheDesktop)
    {
        if (movedOnTheDesktop)
        {
            gx += nx - x;
            gy += ny - y;
        }
        x = nx;
        y = ny;
    }
    void Advance()
    {
        for (int i = 0; i < 5; ++i)
            before[i] = down[i];
        dx = dy = scrollX = scrollY = 0.0f;
    }

    float x = 0, y = 0, gx = 0, gy = 0, dx = 0, dy = 0, scrollX = 0, scrollY = 0;
    bool down[5] = {};
    bool before[5] = {};
    bool relative = false;

private:
    static int Index(shell::MouseButton b) { return uint32_t(b) < 5 ? int(b) : 0; }
};

class ScriptedPad final : public shell::IGamepad
{
public:
    int32_t Index() const override { return 0; }
    core::StringView Name() const override { return u8"scripted"; }
    bool Connected() const override { return true; }
    bool IsButtonDown(shell::GamepadButton b) const override { return down[uint32_t(b) % 21]; }
    bool IsButtonPressed(shell::GamepadButton b) const override
    {
        return down[uint32_t(b) % 21] && !before[uint32_t(b) % 21];
    }
    bool IsButtonReleased(shell::GamepadButton b) const override
    {
        return !down[uint32_t(b) % 21] && before[uint32_t(b) % 21];
    }
    float Axis(shell::GamepadAxis a) const override { return axes[uint32_t(a) % 6]; }
    void SetRumble(float, float, uint32_t) override {}

    void Set(shell::GamepadButton b, bool on) { down[uint32_t(b)] = on; }
    void Advance()
    {
        for (int i = 0; i < 21; ++i)
            before[i] = down[i];
    }

    bool down[21] = {};
    bool before[21] = {};
    float axes[6] = {};
};

class ScriptedKeyboard final : public shell::IKeyboard
{
public:
    bool IsKeyDown(shell::KeyCode key) const override { return held[uint32_t(key) % 117]; }
    bool IsKeyPressed(shell::KeyCode key) const override { return held[uint32_t(key) % 117]; }
    bool IsKeyReleased(shell::KeyCode) const override { return false; }
    shell::KeyModifiers Modifiers() const override { return shell::KeyModifiers::None; }
    bool held[117] = {};
};

// What one frame of input looks like; a test writes it, the frame reads it, Advance moves on.
class ScriptedSource final : public input::IInputSourceProvider
{
public:
    shell::IKeyboard* Keyboard() override { return &keyboard; }
    shell::IMouse* Mouse() override { return hasMouse ? &mouse : nullptr; }
    int32_t GamepadCount() const override { return hasPad ? 1 : 0; }
    shell::IGamepad* Gamepad(int32_t index) override { return hasPad && index == 0 ? &pad : nullptr; }
    core::Span<const shell::InputEvent> Events() const override
    {
        return core::Span<const shell::InputEvent>(events.data(), events.size());
    }

    void Key(shell::InputEventType type, shell::KeyCode key)
    {
        shell::InputEvent event;
        event.type = type;
        event.key = key;
        events.push_back(event);
    }
    // A mouse button going down or up where the pointer is, as a shell reports it: the state and
    // the event.
    void Button(int button, bool down, float x, float y)
    {
        mouse.down[button] = down;
        shell::InputEvent event;
        event.type = down ? shell::InputEventType::MouseButtonDown : shell::InputEventType::MouseButtonUp;
        event.button = shell::MouseButton(button);
        event.x = x;
        event.y = y;
        events.push_back(event);
    }
    void Button(int button, bool down) { Button(button, down, mouse.x, mouse.y); }
    // The motion event of the pointer where the mouse now is.
    void Motion()
    {
        shell::InputEvent event;
        event.type = shell::InputEventType::MouseMove;
        event.x = mouse.x;
        event.y = mouse.y;
        event.deltaX = mouse.dx;
        event.deltaY = mouse.dy;
        events.push_back(event);
    }
    void Advance()
    {
        mouse.Advance();
        pad.Advance();
        events.clear();
    }

    ScriptedMouse mouse;
    ScriptedPad pad;
    ScriptedKeyboard keyboard;
    std::vector<shell::InputEvent> events;
    bool hasMouse = true;
    bool hasPad = false;
};

// A focusable view that records the keys and wheel deltas it is given, and takes them.
class Recorder final : public fui::View
{
public:
    Recorder()
    {
        SetFocusable(true);
        SetTabStop(true);
    }
    void OnKeyDown(fui::KeyEventArgs& e) override
    {
        keys.push_back(uint32_t(e.key));
        e.handled = true;
    }
    void OnMouseWheel(fui::MouseWheelEventArgs& e) override
    {
        wheels.push_back({e.deltaX, e.deltaY});
        e.handled = true;
    }
    std::vector<uint32_t> keys;
    std::vector<Float2> wheels;
};

// An absolutely placed box.
fui::LayoutStyle AbsoluteBox(float x, float y, float w, float h)
{
    fui::LayoutStyle at;
    at.absolute.Set(true);
    at.left.Set(x);
    at.top.Set(y);
    at.width.Set(fui::SizeSpec::Fixed(w));
    at.height.Set(fui::SizeSpec::Fixed(h));
    return at;
}

// A context with input, scenes and the UI over the scripted source (bound to no scene key).
struct InputRig
{
    InputRig()
    {
        input = context.AddSubsystem<engine::input::InputSubsystem>(nullptr);
        scenes = context.AddSubsystem<engine::scene::SceneSubsystem>();
        ui = context.AddSubsystem<UISubsystem>(context.Allocator(), files);
        scenes->RegisterManager(&manager);
        context.Startup();
        input->SetSourceProvider(&source, nullptr);
        Layout(*ui->ScreenRoot());
    }
    ~InputRig()
    {
        input->ClearSourceProviderIf(&source);
        manager.Clear();
        scenes->UnregisterManager(&manager);
        context.Shutdown();
    }
    void Layout(fui::RootView& root, Float2 size = Float2(640, 480))
    {
        root.SetPhysicalSize(size);
        ui->Context().UpdateRootView(&root);
    }
    // One frame of the context (the UI first), then the devices move on.
    void Frame(float dt = kFrame)
    {
        context.BeginFrame(dt);
        context.Update(dt);
        source.Advance();
    }
    // A left press at (x, y) in one frame, its release in the next.
    void Click(float x, float y)
    {
        source.mouse.MoveTo(x, y);
        source.Button(0, true);
        Frame();
        source.Button(0, false);
        Frame();
    }
    fs::Scene& NewScene() { return *manager.CreateScene(u8"scene", true); }
    // A scene root with one canvas host (hit only through its children) of the root's size.
    fui::ViewGroup& CanvasHost(fs::Scene& scene)
    {
        engine::ui::SceneUI* record = ui->FindSceneUI(scene);
        core::RefPtr<fui::ViewGroup> host = core::MakeRef<fui::ViewGroup>(core::DefaultAllocator());
        host->SetHitTestSelf(false);
        record->root->AddView(host.Get(), AbsoluteBox(0, 0, 400, 300));
        return *host;
    }
    fui::FocusManager& Focus() { return *ui->Context().GetFocusManager(); }

    ScriptedSource source;
    test::MemoryFileSystem files;
    foundation::runtime::Context context{core::DefaultAllocator()};
    engine::input::InputSubsystem* input = nullptr;
    engine::scene::SceneSubsystem* scenes = nullptr;
    UISubsystem* ui = nullptr;
    fs::SceneManager manager{core::DefaultAllocator()};
};

template <typename T>
core::RefPtr<T> Place(fui::ViewGroup& parent, float x, float y, float w, float h)
{
    core::RefPtr<T> view = core::MakeRef<T>(core::DefaultAllocator());
    parent.AddView(view.Get(), AbsoluteBox(x, y, w, h));
    return view;
}

// A stage in the shared root that lets clicks on its empty parts through.
fui::ViewGroup& ScreenStage(InputRig& rig)
{
    core::RefPtr<fui::ViewGroup> stage = core::MakeRef<fui::ViewGroup>(core::DefaultAllocator());
    stage->SetHitTestSelf(false);
    rig.ui->ScreenRoot()->AddView(stage.Get(), AbsoluteBox(0, 0, 640, 480));
    return *stage;
}

// A screen on the shared stack with focusable recorders stacked top to bottom; nothing focused.
std::vector<core::RefPtr<Recorder>> RecorderScreen(InputRig& rig, int count)
{
    core::RefPtr<gk::UIScreen> screen = core::MakeRef<gk::UIScreen>(core::DefaultAllocator());
    std::vector<core::RefPtr<Recorder>> views;
    for (int i = 0; i < count; ++i)
        views.push_back(Place<Recorder>(*screen, 10, 10 + 50.0f * float(i), 100, 40));
    rig.ui->Screens().Push(screen);
    rig.Layout(*rig.ui->ScreenRoot());
    rig.Focus().ClearFocus();
    return views;
}

class LogLines final : public core::ILogSink
{
public:
    LogLines() { core::GlobalLogger().AddSink(this); }
    ~LogLines() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel, core::StringView category, core::StringView message) override
    {
        if (category == core::StringView(u8"UI") && std::string_view(reinterpret_cast<const char*>(message.Data()), message.Size()).starts_with("UiTrace"))
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

core::Float4x4 Translation(Float3 t)
{
    core::Float4x4 m;
    m.m[3][0] = t.x;
    m.m[3][1] = t.y;
    m.m[3][2] = t.z;
    return m;
}

core::Float4x4 Scaling(float s)
{
    core::Float4x4 m;
    m.m[0][0] = m.m[1][1] = m.m[2][2] = s;
    return m;
}

template <uint64_t N>
core::Span<const engine::ui::WorldPanelTarget> Panels(const engine::ui::WorldPanelTarget (&panels)[N])
{
    return core::Span<const engine::ui::WorldPanelTarget>(panels, N);
}

struct EnvVar
{
    EnvVar(const char* n, const char* value) : name(n) { ::setenv(name, value, 1); }
    ~EnvVar() { ::unsetenv(name); }
    const char* name;
};

} // namespace

// Holding the d-pad steps at once, then after 0.4 s, then every 0.12 s, each on a frame boundary:
// at 1/16 s frames that is frames 1, 8, 10, 12 and 14; letting go and holding again steps at once.
TEST(UIInput, HeldDpadStepsAtOnceThenAfterTheFirstAndFollowingRepeats)
{
    InputRig rig;
    rig.source.hasPad = true;
    std::vector<core::RefPtr<Recorder>> views = RecorderScreen(rig, 1);
    rig.Focus().SetFocus(views[0].Get(), fui::FocusSource::Keyboard);
    std::vector<int> steps;
    rig.source.pad.Set(shell::GamepadButton::DpadDown, true);
    for (int frame = 1; frame <= 15; ++frame)
    {
        const uint64_t before = views[0]->keys.size();
        rig.Frame(1.0f / 16.0f);
        if (views[0]->keys.size() != before)
            steps.push_back(frame);
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 8, 10, 12, 14}));
    for (uint32_t key : views[0]->keys)
        EXPECT_EQ(key, uint32_t(fui::KeyCode::Down));
    rig.source.pad.Set(shell::GamepadButton::DpadDown, false);
    rig.Frame(1.0f / 16.0f);
    rig.source.pad.Set(shell::GamepadButton::DpadDown, true);
    const uint64_t before = views[0]->keys.size();
    rig.Frame(1.0f / 16.0f);
    EXPECT_EQ(views[0]->keys.size(), before + 1);
}

// The left stick navigates past 0.6 on either axis only; Y is positive downwards.
TEST(UIInput, LeftStickNavigatesOnlyPastTheThreshold)
{
    struct Case
    {
        shell::GamepadAxis axis;
        float value;
        std::vector<uint32_t> keys;
    };
    const Case cases[] = {
        {shell::GamepadAxis::LeftY, -0.5f, {}},
        {shell::GamepadAxis::LeftY, -0.7f, {uint32_t(fui::KeyCode::Up)}},
        {shell::GamepadAxis::LeftY, 0.7f, {uint32_t(fui::KeyCode::Down)}},
        {shell::GamepadAxis::LeftX, -0.6f, {}},
        {shell::GamepadAxis::LeftX, -0.7f, {uint32_t(fui::KeyCode::Left)}},
        {shell::GamepadAxis::LeftX, 0.9f, {uint32_t(fui::KeyCode::Right)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "axis " << uint32_t(c.axis) << " at " << c.value);
        InputRig rig;
        rig.source.hasPad = true;
        std::vector<core::RefPtr<Recorder>> views = RecorderScreen(rig, 1);
        rig.Focus().SetFocus(views[0].Get(), fui::FocusSource::Keyboard);
        rig.source.pad.axes[uint32_t(c.axis)] = c.value;
        rig.Frame();
        EXPECT_EQ(views[0]->keys, c.keys);
    }
}

// With nothing focused, the first arrow key only lands the focus on the top screen's first view;
// the second, with a view focused, is the UI's. Other keys are delivered at once.
TEST(UIInput, FirstArrowKeyLandsTheFocusAndIsNotDelivered)
{
    InputRig rig;
    std::vector<core::RefPtr<Recorder>> views = RecorderScreen(rig, 2);
    ASSERT_EQ(rig.Focus().FocusedView(), nullptr);
    rig.source.Key(shell::InputEventType::KeyDown, shell::KeyCode::Down);
    rig.Frame();
    EXPECT_EQ(rig.Focus().FocusedView(), views[0].Get());
    EXPECT_EQ(rig.Focus().Source(), fui::FocusSource::Keyboard);
    EXPECT_TRUE(views[0]->keys.empty());
    rig.source.Key(shell::InputEventType::KeyUp, shell::KeyCode::Down);
    rig.source.Key(shell::InputEventType::KeyDown, shell::KeyCode::Down);
    rig.Frame();
    EXPECT_EQ(views[0]->keys, (std::vector<uint32_t>{uint32_t(fui::KeyCode::Down)}));

    rig.Focus().ClearFocus();
    rig.source.Key(shell::InputEventType::KeyDown, shell::KeyCode::A);
    rig.Frame();
    EXPECT_EQ(rig.Focus().FocusedView(), nullptr);
}

// South activates only when released on the view it went down on; East sends one Escape, on its
// release.
TEST(UIInput, SouthActivatesOnTheSameViewAndEastSendsOneEscapeOnRelease)
{
    InputRig rig;
    rig.source.hasPad = true;
    std::vector<core::RefPtr<Recorder>> views = RecorderScreen(rig, 2);
    rig.Focus().SetFocus(views[0].Get(), fui::FocusSource::Keyboard);
    const uint32_t kReturn = uint32_t(fui::KeyCode::Return);
    const uint32_t kEscape = uint32_t(fui::KeyCode::Escape);

    rig.source.pad.Set(shell::GamepadButton::South, true);
    rig.Frame();
    rig.Focus().SetFocus(views[1].Get(), fui::FocusSource::Keyboard);
    rig.source.pad.Set(shell::GamepadButton::South, false);
    rig.Frame();
    EXPECT_TRUE(views[0]->keys.empty());
    EXPECT_TRUE(views[1]->keys.empty());

    rig.source.pad.Set(shell::GamepadButton::South, true);
    rig.Frame();
    EXPECT_TRUE(views[1]->keys.empty());
    rig.source.pad.Set(shell::GamepadButton::South, false);
    rig.Frame();
    EXPECT_EQ(views[1]->keys, (std::vector<uint32_t>{kReturn}));

    views[1]->keys.clear();
    rig.source.pad.Set(shell::GamepadButton::East, true);
    rig.Frame();
    rig.Frame();
    EXPECT_TRUE(views[1]->keys.empty());
    rig.source.pad.Set(shell::GamepadButton::East, false);
    rig.Frame();
    rig.Frame();
    EXPECT_EQ(views[1]->keys, (std::vector<uint32_t>{kEscape}));
}

// A visible, hit-testable overlay takes the input even over a scene canvas, and the pointer over
// it counts as over UI; hidden again, the canvas gets the pointer back.
TEST(UIInput, VisibleOverlayTakesInputOverASceneCanvas)
{
    InputRig rig;
    fs::Scene& scene = rig.NewScene();
    fui::ViewGroup& host = rig.CanvasHost(scene);
    core::RefPtr<fui::Button> sceneButton = Place<fui::Button>(host, 0, 0, 400, 300);
    rig.Layout(*rig.ui->SceneRoot(scene), Float2(400, 300));
    core::RefPtr<fui::View> loading = core::MakeRef<fui::FrameLayout>(core::DefaultAllocator());
    loading->SetVisibility(fui::Visibility::Hidden);
    rig.ui->PushScreenOverlay(loading);
    rig.Layout(*rig.ui->ScreenRoot());

    rig.source.mouse.MoveTo(600, 400); // outside the canvas: no view there
    rig.Frame();
    EXPECT_FALSE(rig.ui->PointerOverUI());
    rig.source.mouse.MoveTo(50, 50);
    rig.Frame();
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), rig.ui->SceneRoot(scene));
    EXPECT_TRUE(rig.ui->PointerOverUI());

    loading->SetVisibility(fui::Visibility::Visible);
    rig.Layout(*rig.ui->ScreenRoot());
    int clicks = 0;
    sceneButton->Click.Add([&](fui::ButtonBase*) { ++clicks; });
    rig.source.Button(0, true);
    rig.Frame();
    rig.source.Button(0, false);
    rig.Frame();
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), rig.ui->ScreenRoot());
    EXPECT_TRUE(rig.ui->ScreenRoot()->GetChildAt(0)->IsHitTestSelf());
    EXPECT_TRUE(rig.ui->PointerOverUI());
    EXPECT_EQ(clicks, 0);

    rig.ui->RemoveScreenOverlay(loading.Get());
    rig.Frame();
    EXPECT_FALSE(rig.ui->ScreenRoot()->GetChildAt(0)->IsHitTestSelf());
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), rig.ui->SceneRoot(scene));
}

// A click on a screen's button is the screen's; on the screen's empty area it passes to the scene
// canvas, drawn at its viewport's origin; nowhere at all it leaves the keys to the scene with a
// canvas, and then to the screens once no scene has one.
TEST(UIInput, ClicksOnEmptyScreenAreaPassToTheSceneCanvasAtItsViewport)
{
    InputRig rig;
    fui::ViewGroup& stage = ScreenStage(rig);
    core::RefPtr<fui::Button> screenButton = Place<fui::Button>(stage, 500, 400, 100, 40);
    rig.Layout(*rig.ui->ScreenRoot());
    fs::Scene& scene = rig.NewScene();
    engine::ui::SceneUI* record = rig.ui->FindSceneUI(scene);
    record->viewportX = 200;
    record->viewportY = 100;
    core::RefPtr<fui::Button> sceneButton = Place<fui::Button>(rig.CanvasHost(scene), 10, 10, 20, 20);
    rig.Layout(*record->root, Float2(400, 300));
    int screenClicks = 0;
    int sceneClicks = 0;
    screenButton->Click.Add([&](fui::ButtonBase*) { ++screenClicks; });
    sceneButton->Click.Add([&](fui::ButtonBase*) { ++sceneClicks; });
    auto click = [&](float x, float y) { rig.Click(x, y); };

    click(510, 410);
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), rig.ui->ScreenRoot());
    EXPECT_EQ(screenClicks, 1);
    click(210, 110);
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), record->root.Get());
    EXPECT_EQ(sceneClicks, 1);
    click(15, 15); // the raw point of the scene button, outside its viewport
    EXPECT_EQ(sceneClicks, 1);
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), record->root.Get()); // the scene with a canvas
    EXPECT_FALSE(rig.ui->PointerOverUI());

    rig.input->SetUnboundScenePolicy(engine::input::UnboundInputScenePolicy::Withhold);
    click(210, 110);
    EXPECT_EQ(sceneClicks, 1);
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), rig.ui->ScreenRoot());
}

// The buttons reach the UI as the frame's events, in order and each at its own position: a press
// and release both inside one pump (the button is up again when the pump runs) click the button
// under them once; a press and release far apart in one pump are a drag off the button, no click;
// focus and hover land as for a click over two pumps.
TEST(UIInput, ButtonEventsWithinOnePumpClickInOrderAtTheirPositions)
{
    struct Press
    {
        bool down;
        float x, y;
    };
    struct Case
    {
        const char* what;
        std::vector<Press> events;
        Float2 pointer; // where the pointer is when the pump runs
        int clicksA, clicksB;
        int focused, hovered; // 0: A, 1: B, -1: none
    };
    const std::vector<Case> cases = {
        {"one click", {{true, 150, 120}, {false, 150, 120}}, {150, 120}, 1, 0, 0, 0},
        {"a click, then the pointer moved on", {{true, 150, 120}, {false, 150, 120}}, {350, 120}, 1, 0, 0, 1},
        {"two clicks", {{true, 150, 120}, {false, 150, 120}, {true, 150, 120}, {false, 150, 120}}, {150, 120}, 2, 0, 0, 0},
        {"a drag from A onto B", {{true, 150, 120}, {false, 350, 120}}, {350, 120}, 0, 0, 0, 1},
        {"a release with no press", {{false, 150, 120}}, {150, 120}, 0, 0, -1, 0},
    };
    for (const Case& c : cases)
    {
        InputRig rig;
        fui::ViewGroup& stage = ScreenStage(rig);
        core::RefPtr<fui::Button> a = Place<fui::Button>(stage, 100, 100, 100, 40);
        core::RefPtr<fui::Button> b = Place<fui::Button>(stage, 300, 100, 100, 40);
        rig.Layout(*rig.ui->ScreenRoot());
        int clicksA = 0, clicksB = 0;
        a->Click.Add([&](fui::ButtonBase*) { ++clicksA; });
        b->Click.Add([&](fui::ButtonBase*) { ++clicksB; });
        rig.source.mouse.MoveTo(10, 10);
        rig.Frame();

        rig.source.mouse.MoveTo(c.pointer.x, c.pointer.y);
        for (const Press& press : c.events)
            rig.source.Button(0, press.down, press.x, press.y);
        rig.Frame();
        EXPECT_EQ(clicksA, c.clicksA) << c.what;
        EXPECT_EQ(clicksB, c.clicksB) << c.what;
        fui::View* views[2] = {a.Get(), b.Get()};
        EXPECT_EQ(rig.Focus().FocusedView(), c.focused < 0 ? nullptr : views[c.focused]) << c.what;
        const fui::InputManager& manager = *rig.ui->Context().GetInputManager();
        EXPECT_EQ(manager.HoveredId(), c.hovered < 0 ? fui::ViewId() : views[c.hovered]->Id()) << c.what;
        EXPECT_FALSE(manager.PressedId().IsValid()) << c.what;
        EXPECT_FALSE(a->IsPressed()) << c.what;

        rig.Frame(); // nothing more comes of it
        EXPECT_EQ(clicksA, c.clicksA) << c.what;
        EXPECT_EQ(clicksB, c.clicksB) << c.what;
    }
}

// Only the events press: a button the device reports down with no press event presses nothing. A
// press whose release the events never brought (let go while the window had no focus) ends once
// the device reports the button up.
TEST(UIInput, OnlyEventsPressAndAMissedReleaseStillEndsThePress)
{
    InputRig rig;
    core::RefPtr<fui::Button> button = Place<fui::Button>(ScreenStage(rig), 100, 100, 100, 40);
    rig.Layout(*rig.ui->ScreenRoot());
    int clicks = 0;
    button->Click.Add([&](fui::ButtonBase*) { ++clicks; });
    const fui::InputManager& manager = *rig.ui->Context().GetInputManager();

    rig.source.mouse.MoveTo(150, 120);
    rig.source.mouse.down[0] = true;
    rig.Frame();
    EXPECT_FALSE(manager.PressedId().IsValid());
    rig.source.mouse.down[0] = false;
    rig.Frame();
    EXPECT_EQ(clicks, 0);

    rig.source.Button(0, true);
    rig.Frame();
    EXPECT_EQ(manager.PressedId(), button->Id());
    rig.Frame();
    EXPECT_EQ(manager.PressedId(), button->Id()); // still held
    rig.source.mouse.down[0] = false;             // released, but no event came
    rig.source.mouse.MoveTo(10, 10);
    rig.Frame();
    EXPECT_FALSE(manager.PressedId().IsValid());
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(clicks, 0); // let go off the button
}

// A held slider drag keeps the pointer over UI after it leaves every view, until the release; a
// release made while pointer mode is off (a key went down during the drag) still ends the drag in
// that pump.
TEST(UIInput, SliderDragKeepsThePointerOverUIAndEndsOnAReleaseAfterAKey)
{
    InputRig rig;
    fui::ViewGroup& stage = ScreenStage(rig);
    core::RefPtr<fui::Slider> slider = Place<fui::Slider>(stage, 10, 10, 200, 30);
    rig.Layout(*rig.ui->ScreenRoot());

    rig.source.mouse.MoveTo(50, 20);
    rig.source.Button(0, true);
    rig.Frame();
    ASSERT_TRUE(slider->IsDragging());
    rig.source.mouse.MoveTo(400, 300);
    rig.Frame();
    EXPECT_TRUE(rig.ui->PointerOverUI());
    rig.source.Button(0, false);
    rig.Frame();
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_FALSE(rig.ui->PointerOverUI());

    rig.source.mouse.MoveTo(50, 20);
    rig.source.Button(0, true);
    rig.Frame();
    ASSERT_TRUE(slider->IsDragging());
    rig.source.Key(shell::InputEventType::KeyDown, shell::KeyCode::A);
    rig.Frame();
    rig.source.Button(0, false);
    rig.Frame();
    EXPECT_FALSE(slider->IsDragging());
}

// Either wheel axis reaches the view under the pointer: a horizontal-only scroll too.
TEST(UIInput, HorizontalOnlyScrollReachesTheWheelHandler)
{
    InputRig rig;
    core::RefPtr<Recorder> view = Place<Recorder>(ScreenStage(rig), 10, 10, 100, 100);
    rig.Layout(*rig.ui->ScreenRoot());
    rig.source.mouse.x = 20;
    rig.source.mouse.y = 20;
    rig.source.mouse.scrollX = 1.0f;
    rig.Frame();
    ASSERT_EQ(view->wheels.size(), 1u);
    EXPECT_EQ(view->wheels[0].x, 1.0f);
    EXPECT_EQ(view->wheels[0].y, 0.0f);
}

// The game's keyboard actions pause while a text field wants text, its pointer actions while the
// pointer is over UI.
TEST(UIInput, ActionsSkipWhatTheUIConsumed)
{
    InputRig rig;
    input::InputMap map;
    input::ActionSet set;
    set.name = u8"Game";
    input::Action jump;
    jump.name = u8"Jump";
    input::Binding space;
    space.source = uint8_t(input::BindingSource::Key);
    space.code = uint32_t(shell::KeyCode::Space);
    jump.bindings.PushBack(space);
    input::Action fire;
    fire.name = u8"Fire";
    input::Binding left;
    left.source = uint8_t(input::BindingSource::MouseButton);
    left.code = uint32_t(shell::MouseButton::Left);
    fire.bindings.PushBack(left);
    set.actions.PushBack(jump);
    set.actions.PushBack(fire);
    map.sets.PushBack(set);
    rig.input->SetMap(map);
    const input::ActionRef jumpRef = rig.input->Runtime().Resolve(u8"Jump");
    const input::ActionRef fireRef = rig.input->Runtime().Resolve(u8"Fire");

    fui::ViewGroup& stage = ScreenStage(rig);
    core::RefPtr<fui::EditText> field = Place<fui::EditText>(stage, 10, 10, 200, 30);
    rig.Layout(*rig.ui->ScreenRoot());
    rig.source.keyboard.held[uint32_t(shell::KeyCode::Space)] = true;
    rig.Frame();
    EXPECT_TRUE(rig.input->Runtime().IsDown(jumpRef));
    rig.Focus().SetFocus(field.Get(), fui::FocusSource::Keyboard);
    rig.Frame();
    rig.Frame();
    EXPECT_FALSE(rig.input->Runtime().IsDown(jumpRef));
    rig.source.keyboard.held[uint32_t(shell::KeyCode::Space)] = false;
    rig.Focus().ClearFocus();

    rig.source.mouse.MoveTo(300, 300);
    rig.source.Button(0, true);
    rig.Frame();
    EXPECT_TRUE(rig.input->Runtime().IsDown(fireRef));
    rig.source.Button(0, false);
    rig.Frame();
    rig.source.mouse.MoveTo(20, 20);
    rig.Frame();
    rig.source.Button(0, true);
    rig.Frame();
    EXPECT_TRUE(rig.ui->PointerOverUI());
    EXPECT_FALSE(rig.input->Runtime().IsDown(fireRef));
}

// Gamepad and keys put the pointer to rest: a view focused by code then shows the focus outline.
TEST(UIInput, NavigationShowsTheOutlineOfAViewFocusedByCode)
{
    InputRig rig;
    std::vector<core::RefPtr<Recorder>> views = RecorderScreen(rig, 1);
    rig.Focus().SetFocus(views[0].Get(), fui::FocusSource::Unspecified);
    rig.source.mouse.MoveTo(5, 5);
    rig.Frame();
    EXPECT_EQ(rig.Focus().Source(), fui::FocusSource::Unspecified);
    rig.source.Key(shell::InputEventType::KeyDown, shell::KeyCode::A);
    rig.Frame();
    EXPECT_EQ(rig.Focus().Source(), fui::FocusSource::Keyboard);
}

// Pointer mode and hover around motion events that report no distance (the platform forgets the
// pointer's place when it leaves the window): one that brings the pointer back in elsewhere is a
// move and hovers the button under it; one at the pointer's old place, or the very first one (a
// window mapped or raised under a resting pointer), leaves the keyboard's mode, with nothing
// hovered. In pointer mode a button that appears under the resting pointer is hovered at the next
// pump, without any motion.
TEST(UIInput, MotionWithoutDistanceHoversWhenThePointerCameBackElsewhere)
{
    struct Step
    {
        enum Kind
        {
            Move,        // a move with distance, and its event
            Back,        // an event with no distance, the pointer moved on the desktop
            Appear,      // an event with no distance, the window came to the pointer
            Key,         // a key down
            PlaceButton, // the button appears at (100, 100, 100 x 40)
        } kind;
        float x, y;
    };
    const struct
    {
        const char* what;
        std::vector<Step> steps;
        bool hovered;
    } cases[] = {
        {"the first event of all, on the button",
         {{Step::PlaceButton, 0, 0}, {Step::Appear, 150, 120}},
         false},
        {"back into the window onto the button after a key",
         {{Step::PlaceButton, 0, 0}, {Step::Move, 10, 10}, {Step::Key, 0, 0}, {Step::Back, 150, 120}},
         true},
        {"an event at the old place after a key",
         {{Step::PlaceButton, 0, 0}, {Step::Move, 150, 120}, {Step::Key, 0, 0}, {Step::Appear, 150, 120}},
         false},
        {"a button appearing under the resting pointer", {{Step::Move, 150, 120}, {Step::PlaceButton, 0, 0}}, true},
    };
    for (const auto& c : cases)
    {
        InputRig rig;
        fui::ViewGroup& stage = ScreenStage(rig);
        rig.Layout(*rig.ui->ScreenRoot());
        core::RefPtr<fui::Button> button;
        for (const Step& step : c.steps)
        {
            switch (step.kind)
            {
            case Step::Move:
                rig.source.mouse.MoveTo(step.x, step.y);
                rig.source.Motion();
                break;
            case Step::Back:
            case Step::Appear:
                rig.source.mouse.ReportAt(step.x, step.y, step.kind == Step::Back);
                rig.source.Motion();
                break;
            case Step::Key: rig.source.Key(shell::InputEventType::KeyDown, shell::KeyCode::A); break;
            case Step::PlaceButton:
                button = Place<fui::Button>(stage, 100, 100, 100, 40);
                rig.Layout(*rig.ui->ScreenRoot());
                break;
            }
            rig.Frame();
        }
        rig.Frame();
        ASSERT_NE(button, nullptr) << c.what;
        EXPECT_EQ(rig.ui->Context().GetInputManager()->HoveredId() == button->Id(), c.hovered) << c.what;
    }
}

// Every 30th pump traces what is focused and hovered and where the pointer is; names from markup
// are quoted escaped, never read as a format, and the line stays one line.
TEST(UIInput, TraceLogsEveryThirtiethPumpWithEscapedNames)
{
    EnvVar trace("ENV_INPUT_TRACE", "1");
    LogLines log;
    InputRig rig;
    rig.source.mouse.x = 5;
    rig.source.mouse.y = 6;
    for (int i = 0; i < 29; ++i)
        rig.Frame();
    EXPECT_TRUE(log.lines.empty());
    rig.Frame();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "UiTrace: focused none | hovered none | pointer (5,6) layout (5,6)");

    std::vector<core::RefPtr<Recorder>> views = RecorderScreen(rig, 1);
    views[0]->SetName(u8"%s{}\n");
    rig.Focus().SetFocus(views[0].Get(), fui::FocusSource::Unspecified);
    rig.source.hasMouse = false;
    for (int i = 0; i < 30; ++i)
        rig.Frame();
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "UiTrace: focused '%s{}\\n' View by Programmatic | hovered none");
}

// "ENV_UI_RAY_DEBUG" prints the frame line naming the input root's kind, and nothing unset.
TEST(UIInput, RayDebugPrintsTheFrameLine)
{
    InputRig rig;
    Place<fui::Button>(ScreenStage(rig), 10, 10, 100, 40);
    rig.Layout(*rig.ui->ScreenRoot());
    rig.source.hasMouse = false;
    testing::internal::CaptureStderr();
    rig.Frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    {
        EnvVar debug("ENV_UI_RAY_DEBUG", "1");
        testing::internal::CaptureStderr();
        rig.Frame();
        rig.source.hasMouse = true;
        rig.source.mouse.x = 20;
        rig.source.mouse.y = 30;
        rig.Frame();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[UIRAY] frame target=none mouse=0 pos=(-1,-1)\n"
                                                          "[UIRAY] frame target=screen(hit) mouse=1 pos=(20,30)\n");
    }
}

// The bound scene's run tier takes input while per-run screens are on; roots name their tiers.
TEST(UIInput, InputTierFollowsTheBoundScenesRun)
{
    InputRig rig;
    fs::Scene& scene = rig.NewScene();
    int run = 0;
    scene.SetRun(&run);
    EXPECT_EQ(rig.ui->InputTier(), &rig.ui->SharedTier());
    rig.ui->SetRunScreens(true);
    fui::RootView* runRoot = rig.ui->ScreenRootFor(&run);
    EXPECT_EQ(rig.ui->InputTier(), &rig.ui->SharedTier()); // no bound key yet
    rig.input->SetSourceProvider(&rig.source, &scene);
    ScreenTier* tier = rig.ui->InputTier();
    ASSERT_NE(tier, &rig.ui->SharedTier());
    EXPECT_EQ(tier->root.Get(), runRoot);
    EXPECT_EQ(rig.ui->TierOfRoot(runRoot), tier);
    EXPECT_EQ(rig.ui->TierOfRoot(rig.ui->ScreenRoot()), &rig.ui->SharedTier());
    EXPECT_EQ(rig.ui->TierOfRoot(rig.ui->SceneRoot(scene)), nullptr);
    EXPECT_EQ(rig.ui->TierOfRoot(nullptr), nullptr);
}

// Pointer positions in content units map into a tier root's layout units (less the crop origin)
// and its physical pixels (over the fit's vertical scale).
TEST(UIInput, TierCoordinatesFollowTheFit)
{
    struct Case
    {
        const char* name;
        uint32_t width, height;
        core::FitMode fit;
        Float2 output;
        Float2 layout;  // of content point (400, 300)
        Float2 pointer;
    };
    const Case cases[] = {
        {"no resolution", 0, 0, core::FitMode::Letterbox, {1920, 1080}, {400, 300}, {400, 300}},
        {"letterbox", 1280, 720, core::FitMode::Letterbox, {1920, 1080}, {400, 300}, {600, 450}},
        {"crop", 1280, 720, core::FitMode::Crop, {1000, 1000}, {120, 300}, {120 * 1000.0f / 720, 300 * 1000.0f / 720}},
        {"never drawn", 1280, 720, core::FitMode::Letterbox, {0, 0}, {400, 300}, {400, 300}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScreenTier tier;
        UISubsystem::ApplyResolution(tier, c.width, c.height, c.fit);
        tier.outputWidth = c.output.x;
        tier.outputHeight = c.output.y;
        const Float2 layout = UISubsystem::ScreenLayoutPoint(tier, Float2(400, 300));
        const Float2 pointer = UISubsystem::ScreenPointerPoint(tier, Float2(400, 300));
        EXPECT_NEAR(layout.x, c.layout.x, 1e-3f);
        EXPECT_NEAR(layout.y, c.layout.y, 1e-3f);
        EXPECT_NEAR(pointer.x, c.pointer.x, 1e-2f);
        EXPECT_NEAR(pointer.y, c.pointer.y, 1e-2f);
    }
}

// The ray of the reversed-depth camera starts on the near plane and points forward, through the
// view's centre along the camera's view direction and through a corner along that corner's edge.
TEST(UIInput, CameraRaysPointForwardFromTheNearPlane)
{
    foundation::render::ViewCamera camera;
    const float fovY = 1.5707963f; // 90 degrees: the corners lie at 45 degrees
    camera.projection = core::Float4x4::PerspectiveFovRH(fovY, 2.0f, 0.5f, 100.0f);
    // Standing at (1, 2, 3), looking down -Z.
    camera.view = core::Inverse(Translation(Float3{1, 2, 3}));
    struct Case
    {
        Float2 point;
        Float3 direction;
    };
    const float n = 1.0f / std::sqrt(6.0f);
    const Case cases[] = {
        {{400, 200}, {0, 0, -1}},
        {{0, 0}, {-2 * n, n, -n}},
        {{800, 400}, {2 * n, -n, -n}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        Float3 origin;
        Float3 direction;
        engine::ui::PointerRayFromCamera(camera, c.point, Float2(800, 400), origin, direction);
        EXPECT_NEAR(direction.x, c.direction.x, 1e-4f);
        EXPECT_NEAR(direction.y, c.direction.y, 1e-4f);
        EXPECT_NEAR(direction.z, c.direction.z, 1e-4f);
        EXPECT_NEAR(origin.z, 3.0f - 0.5f, 1e-3f);
    }
    // A view never drawn has no size: no ray rather than one made of NaNs.
    Float3 origin{1, 1, 1};
    Float3 direction{1, 1, 1};
    engine::ui::PointerRayFromCamera(camera, Float2(0, 0), Float2(0, 0), origin, direction);
    EXPECT_EQ(direction, (Float3{0, 0, 0}));
    EXPECT_EQ(origin, (Float3{0, 0, 0}));
}

// Of two panels on one ray the nearer takes the pointer whatever their order, an equal distance
// keeps the earlier, an edge-on or a behind panel is never hit, the entity's scale does not grow
// the panel, and the pointer lands at uv times the panel root's pixels.
TEST(UIInput, NearestWorldPanelOnTheRayTakesThePointer)
{
    using engine::ui::WorldPanelTarget;
    core::RefPtr<fui::RootView> nearRoot = core::MakeRef<fui::RootView>(core::DefaultAllocator());
    core::RefPtr<fui::RootView> farRoot = core::MakeRef<fui::RootView>(core::DefaultAllocator());
    nearRoot->SetPhysicalSize(Float2(200, 100));
    farRoot->SetPhysicalSize(Float2(400, 400));
    const Float3 origin{0.5f, 0.25f, 0};
    const Float3 forward{0, 0, -1};
    const WorldPanelTarget nearPanel{Translation(Float3{0, 0, -3}), Float2(2, 1), nearRoot.Get()};
    const WorldPanelTarget farPanel{Translation(Float3{0, 0, -5}), Float2(2, 2), farRoot.Get()};
    for (const bool nearFirst : {true, false})
    {
        const WorldPanelTarget panels[2] = {nearFirst ? nearPanel : farPanel, nearFirst ? farPanel : nearPanel};
        engine::ui::WorldPanelPick best;
        ASSERT_TRUE(engine::ui::PickWorldPanel(origin, forward, Panels(panels), false, best));
        EXPECT_EQ(best.root, nearRoot.Get());
        EXPECT_FLOAT_EQ(best.t, 3.0f);
        EXPECT_FLOAT_EQ(best.pointer.x, 0.75f * 200);
        EXPECT_FLOAT_EQ(best.pointer.y, 0.25f * 100);
    }
    {
        const WorldPanelTarget twins[2] = {farPanel, {farPanel.world, farPanel.sizeMeters, nearRoot.Get()}};
        engine::ui::WorldPanelPick best;
        ASSERT_TRUE(engine::ui::PickWorldPanel(origin, forward, Panels(twins), false, best));
        EXPECT_EQ(best.root, farRoot.Get());
    }
    struct Miss
    {
        const char* name;
        core::Float4x4 world;
    };
    const Miss misses[] = {
        {"edge-on", core::Float4x4::RotationY(1.5707964f) * Translation(Float3{0.5f, 0.25f, -3})},
        {"behind", Translation(Float3{0, 0, 2})},
        {"beside", Translation(Float3{1.6f, 0, -3})},
        {"scaled, still beside", Scaling(4) * Translation(Float3{1.6f, 0, -3})},
    };
    for (const Miss& miss : misses)
    {
        SCOPED_TRACE(miss.name);
        const engine::ui::PanelRayHit hit = engine::ui::RayHitsPanel(origin, forward, miss.world, Float2(2, 1));
        EXPECT_FALSE(hit.hit);
        const WorldPanelTarget only[1] = {{miss.world, Float2(2, 1), nearRoot.Get()}};
        engine::ui::WorldPanelPick best;
        EXPECT_FALSE(engine::ui::PickWorldPanel(origin, forward, Panels(only), false, best));
    }
    // Each panel tested gets a debug line; a miss shows uv and distance 0.
    {
        const WorldPanelTarget pair[2] = {nearPanel, {Translation(Float3{9, 0, -3}), Float2(2, 1), farRoot.Get()}};
        engine::ui::WorldPanelPick best;
        testing::internal::CaptureStderr();
        engine::ui::PickWorldPanel(origin, forward, Panels(pair), true, best);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[UIRAY]   panel at (0.00,0.00,-3.00) size=(2.0,1.0) hit=1 uv=(0.75,0.25) d=3.00\n"
                  "[UIRAY]   panel at (9.00,0.00,-3.00) size=(2.0,1.0) hit=0 uv=(0.00,0.00) d=0.00\n");
    }
    // A panel without area has no texture point to land on.
    EXPECT_FALSE(engine::ui::RayHitsPanel(origin, forward, Translation(Float3{0.5f, 0.25f, -3}), Float2(0, 1)).hit);
    // An edge-on panel seen exactly side-on, straight through its centre.
    const core::Float4x4 sideOn = core::Float4x4::RotationY(1.5707964f) * Translation(Float3{0, 0, -3});
    EXPECT_FALSE(engine::ui::RayHitsPanel(Float3{0, 0, 0}, forward, sideOn, Float2(2, 1)).hit);
}

// The ray through the centre of a view is the camera's view direction, as picking with a locked
// pointer uses.
TEST(UIInput, CentredPointRaysAlongTheViewDirection)
{
    foundation::render::ViewCamera camera;
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 16.0f / 9.0f, 0.1f, 50.0f);
    const core::Float4x4 world = core::Float4x4::RotationY(0.5f);
    camera.view = core::Inverse(world);
    Float3 origin;
    Float3 direction;
    engine::ui::PointerRayFromCamera(camera, Float2(640, 360), Float2(1280, 720), origin, direction);
    // The camera looks down its own -Z: minus the world matrix's Z row.
    EXPECT_NEAR(direction.x, -world.m[2][0], 1e-4f);
    EXPECT_NEAR(direction.y, -world.m[2][1], 1e-4f);
    EXPECT_NEAR(direction.z, -world.m[2][2], 1e-4f);
    EXPECT_GT(std::fabs(direction.x), 0.4f);
}

// Without an input subsystem the pump only makes a wanting overlay layer hit-testable: no root
// changes, nothing is traced.
TEST(UIInput, WithoutAnInputSubsystemOnlyTheOverlayLayerFollows)
{
    EnvVar trace("ENV_INPUT_TRACE", "1");
    LogLines log;
    test::MemoryFileSystem files;
    foundation::runtime::Context context(core::DefaultAllocator());
    UISubsystem* ui = context.AddSubsystem<UISubsystem>(context.Allocator(), files);
    context.Startup();
    fui::View* layer = ui->ScreenRoot()->GetChildAt(0);
    core::RefPtr<fui::View> overlay = core::MakeRef<fui::FrameLayout>(core::DefaultAllocator());
    ui->PushScreenOverlay(overlay);
    for (int i = 0; i < 30; ++i)
        context.BeginFrame(kFrame);
    EXPECT_TRUE(layer->IsHitTestSelf());
    overlay->SetVisibility(fui::Visibility::Gone);
    context.BeginFrame(kFrame);
    EXPECT_FALSE(layer->IsHitTestSelf());
    EXPECT_FALSE(ui->PointerOverUI());
    EXPECT_TRUE(log.lines.empty());
    context.Shutdown();
}

// A press nothing else took goes down the scene camera's ray to the nearest interactive panel,
// whose own root gets it at the hit texture point; a locked pointer aims through the view's centre.
TEST(UIInput, WorldPanelsTakeThePointerTheScreensAndSceneRootsLeft)
{
    InputRig rig;
    fs::Scene& scene = rig.NewScene();
    engine::ui::SceneUI& record = *rig.ui->FindSceneUI(scene);
    record.root->SetPhysicalSize(Float2(400, 300));
    auto* cameras = scene.AddSystem<engine::render::CameraComponentManager>();
    auto* panels = scene.AddSystem<engine::ui::UIWorldPanelComponentManager>();
    cameras->Add(scene.CreateEntity(u8"camera"))->primary = true; // at the origin, looking down -Z
    struct Panel
    {
        fs::EntityHandle entity;
        core::RefPtr<fui::RootView> root;
        core::RefPtr<fui::Button> button;
        int clicks = 0;
    };
    Panel nearPanel;
    Panel farPanel;
    for (Panel* panel : {&farPanel, &nearPanel})
    {
        panel->entity = scene.CreateEntity(u8"panel");
        scene.SetLocalPosition(panel->entity, Float3{0, 0, panel == &nearPanel ? -3.0f : -5.0f});
        panel->root = core::MakeRef<fui::RootView>(core::DefaultAllocator());
        panel->button = Place<fui::Button>(*panel->root, 0, 0, 200, 100);
        rig.ui->Context().AddRootView(panel->root.Get());
        rig.Layout(*panel->root, Float2(200, 100));
        panel->button->Click.Add([panel](fui::ButtonBase*) { ++panel->clicks; });
        engine::ui::UIWorldPanelComponent& component = *panels->Add(panel->entity);
        component.sizeMeters = Float2(2, 1);
        component.textureRoot = panel->root;
    }
    auto click = [&](float x, float y) { rig.Click(x, y); };

    click(200, 150);
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), nearPanel.root.Get());
    EXPECT_TRUE(rig.ui->PointerOverUI());
    EXPECT_EQ(nearPanel.clicks, 1);
    EXPECT_EQ(farPanel.clicks, 0);

    click(10, 10); // off both panels
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), rig.ui->ScreenRoot());
    EXPECT_FALSE(rig.ui->PointerOverUI());
    rig.source.mouse.relative = true;
    click(10, 10);
    EXPECT_EQ(nearPanel.clicks, 2);
    rig.source.mouse.relative = false;

    panels->Get(nearPanel.entity)->interactive = false;
    click(200, 150);
    EXPECT_EQ(rig.ui->Context().ActiveInputRoot(), farPanel.root.Get());
    EXPECT_EQ(farPanel.clicks, 1);
    EXPECT_EQ(nearPanel.clicks, 2);

    for (Panel* panel : {&farPanel, &nearPanel})
    {
        panels->Get(panel->entity)->textureRoot = nullptr;
        rig.ui->Context().RemoveRootView(panel->root.Get());
    }
}
