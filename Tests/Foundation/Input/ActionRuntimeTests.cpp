#include "Foundation/Input/ActionRuntime.h"
#include "Foundation/Shell/FakeInputManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

using namespace foundation;
using namespace foundation::input;
using shell::GamepadAxis;
using shell::GamepadButton;
using shell::KeyCode;
using shell::KeyModifiers;

namespace {

// Devices whose state a test sets directly.
class FakeKeyboard final : public shell::IKeyboard
{
public:
    bool IsKeyDown(KeyCode key) const override { return down.count(uint32_t(key)) != 0; }
    bool IsKeyPressed(KeyCode) const override { return false; }
    bool IsKeyReleased(KeyCode) const override { return false; }
    KeyModifiers Modifiers() const override { return KeyModifiers(modifiers); }
    std::set<uint32_t> down;
    uint32_t modifiers = 0;
};

class FakeGamepad final : public shell::IGamepad
{
public:
    explicit FakeGamepad(int32_t index) : index(index) {}
    int32_t Index() const override { return index; }
    core::StringView Name() const override { return u8"pad"; }
    bool Connected() const override { return connected; }
    bool IsButtonDown(GamepadButton b) const override { return buttons.count(uint32_t(b)) != 0; }
    bool IsButtonPressed(GamepadButton) const override { return false; }
    bool IsButtonReleased(GamepadButton) const override { return false; }
    float Axis(GamepadAxis a) const override { return axes[uint32_t(a)]; }
    void SetRumble(float low, float high, uint32_t ms) override { rumble.push_back({low, high, ms}); }

    struct Call
    {
        float low, high;
        uint32_t ms;
    };
    int32_t index;
    bool connected = true;
    std::set<uint32_t> buttons;
    float axes[shell::kGamepadAxisCount] = {};
    std::vector<Call> rumble;
};

class FakeTouch final : public shell::ITouch
{
public:
    int32_t TouchCount() const override { return int32_t(points.size()); }
    bool GetTouchPoint(int32_t i, shell::TouchPoint& out) const override
    {
        if (i < 0 || size_t(i) >= points.size())
            return false;
        out = points[size_t(i)];
        return true;
    }
    bool HasTouch() const override { return true; }
    std::vector<shell::TouchPoint> points;
};

class FakeProvider final : public IInputSourceProvider
{
public:
    shell::IKeyboard* Keyboard() override { return &keyboard; }
    shell::IMouse* Mouse() override { return mouse; }
    int32_t GamepadCount() const override { return int32_t(pads.size()); }
    shell::IGamepad* Gamepad(int32_t i) override { return i >= 0 && size_t(i) < pads.size() ? &pads[size_t(i)] : nullptr; }
    shell::ITouch* Touch() override { return touchPresent ? &touch : nullptr; }

    FakeKeyboard keyboard;
    std::vector<FakeGamepad> pads;
    FakeTouch touch;
    bool touchPresent = true;
    shell::IMouse* mouse = nullptr;
};

Binding KeyBinding(KeyCode key, uint32_t modifiers = 0)
{
    Binding b;
    b.source = uint8_t(BindingSource::Key);
    b.code = uint32_t(key);
    b.modifiers = modifiers;
    return b;
}

Binding SourceBinding(BindingSource source, uint32_t code, bool invert = false, float scale = 1.0f, int32_t device = -1)
{
    Binding b;
    b.source = uint8_t(source);
    b.code = code;
    b.invert = invert;
    b.scale = scale;
    b.device = device;
    return b;
}

Action MakeAction(const char* name, std::initializer_list<Binding> bindings, uint8_t interaction = 0,
                  float seconds = 0.3f)
{
    Action a;
    a.name = core::String(reinterpret_cast<const char8_t*>(name));
    for (const Binding& b : bindings)
        a.bindings.PushBack(b);
    a.interaction = interaction;
    a.interactionSeconds = seconds;
    return a;
}

InputMap OneSet(std::initializer_list<Action> actions, const char* name = "Game", int32_t priority = 0)
{
    InputMap map;
    ActionSet set;
    set.name = core::String(reinterpret_cast<const char8_t*>(name));
    set.priority = priority;
    for (const Action& a : actions)
        set.actions.PushBack(a);
    map.sets.PushBack(set);
    return map;
}

} // namespace

TEST(ActionRuntime, KeyAndGamepadAxisCombine)
{
    Binding axis;
    axis.source = uint8_t(BindingSource::GamepadAxis);
    axis.code = uint32_t(GamepadAxis::LeftX);
    ActionRuntime rt;
    rt.SetMap(OneSet({MakeAction("Move", {KeyBinding(KeyCode::D), axis})}));
    ActionRef move = rt.Resolve(u8"Move");
    FakeProvider p;
    p.pads.emplace_back(0);

    p.keyboard.down.insert(uint32_t(KeyCode::D));
    p.pads[0].axes[0] = 0.4f;
    rt.Update(p, 0.016f);
    EXPECT_FLOAT_EQ(rt.Value(move), 1.0f);
    EXPECT_TRUE(rt.IsDown(move));
    EXPECT_TRUE(rt.WasPressed(move));

    p.keyboard.down.clear();
    p.pads[0].axes[0] = 0.7f;
    rt.Update(p, 0.016f);
    EXPECT_NEAR(rt.Value(move), 0.647f, 1e-3f);
    EXPECT_TRUE(rt.IsDown(move)); // above 0.5 although no button binding is active
    EXPECT_FALSE(rt.WasPressed(move));

    p.pads[0].axes[0] = 0.1f; // inside the dead zone
    rt.Update(p, 0.016f);
    EXPECT_FLOAT_EQ(rt.Value(move), 0.0f);
    EXPECT_TRUE(rt.WasReleased(move));
}

TEST(ActionRuntime, KeyModifierGroupsAndLocks)
{
    struct Case
    {
        uint32_t required;
        uint32_t held;
        bool passes;
    };
    const Case cases[] = {
        {0x4, 0x8, true},         // right Ctrl satisfies the Ctrl requirement
        {0x4, 0x8 | 0x1, true},   // a held Shift does not matter
        {0x4, 0x1, false},
        {0x200, 0x0, false},      // CapsLock required but off
        {0x200, 0x200, true},
        {0x4 | 0x200, 0x4, false},
        {0x0, 0xFFF, true},
    };
    FakeKeyboard keyboard;
    keyboard.down.insert(uint32_t(KeyCode::S));
    for (const Case& c : cases)
    {
        keyboard.modifiers = c.held;
        EXPECT_EQ(ActionRuntime::KeyDown(&keyboard, uint32_t(KeyCode::S), c.required), c.passes)
            << std::hex << c.required << " held " << c.held;
    }
    EXPECT_FALSE(ActionRuntime::KeyDown(nullptr, uint32_t(KeyCode::S), 0));
    // A map may bind any number; codes past the key table never read the keyboard.
    EXPECT_FALSE(ActionRuntime::KeyDown(&keyboard, 0xFFFFFFFFu, 0));
}

TEST(ActionRuntime, KeyComposite)
{
    Binding c;
    c.source = uint8_t(BindingSource::KeyComposite);
    c.negX = uint32_t(KeyCode::A);
    c.posX = uint32_t(KeyCode::D);
    c.negY = uint32_t(KeyCode::S);
    c.posY = uint32_t(KeyCode::W);
    ActionRuntime rt;
    rt.SetMap(OneSet({MakeAction("Move", {c})}));
    ActionRef move = rt.Resolve(u8"Move");
    FakeProvider p;
    p.keyboard.down = {uint32_t(KeyCode::A), uint32_t(KeyCode::D)};
    rt.Update(p, 0.016f);
    EXPECT_FLOAT_EQ(rt.Value2D(move).x, 0.0f);
    EXPECT_FALSE(rt.IsDown(move));

    p.keyboard.down = {uint32_t(KeyCode::D), uint32_t(KeyCode::W)};
    rt.Update(p, 0.016f);
    EXPECT_NEAR(rt.Value2D(move).x, 0.7071f, 1e-4f);
    EXPECT_NEAR(rt.Value2D(move).y, 0.7071f, 1e-4f);
    EXPECT_TRUE(rt.IsDown(move));
}

// Each row: the interaction, the frame time, whether the key is down in each frame, and whether
// the action reads held in each frame.
TEST(ActionRuntime, InteractionTables)
{
    struct Case
    {
        const char* what;
        Interaction interaction;
        float dt;
        std::vector<int> key;
        std::vector<int> held;
    };
    const std::vector<Case> cases = {
        {"hold", Interaction::Hold, 0.25f, {1, 1, 1, 0}, {0, 1, 1, 0}},
        {"tap short", Interaction::Tap, 0.1f, {1, 1, 0, 0}, {0, 0, 1, 0}},
        {"tap long", Interaction::Tap, 0.1f, {1, 1, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
        // Presses at 0 s and 0.2 s give one held frame at the second; a third at 0.35 s starts a new pair.
        {"double tap", Interaction::DoubleTap, 0.05f,
         {1, 0, 0, 0, 1, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"press", Interaction::Press, 0.1f, {1, 1, 0}, {1, 1, 0}},
        {"unknown acts as press", Interaction(9), 0.1f, {1, 0}, {1, 0}},
    };
    for (const Case& c : cases)
    {
        ActionRuntime rt;
        rt.SetMap(OneSet({MakeAction("Jump", {KeyBinding(KeyCode::Space)}, uint8_t(c.interaction), 0.3f)}));
        ActionRef jump = rt.Resolve(u8"Jump");
        FakeProvider p;
        for (size_t f = 0; f < c.key.size(); ++f)
        {
            if (c.key[f])
                p.keyboard.down = {uint32_t(KeyCode::Space)};
            else
                p.keyboard.down.clear();
            rt.Update(p, c.dt);
            EXPECT_EQ(rt.IsDown(jump), c.held[f] != 0) << c.what << " frame " << f;
        }
    }
}

TEST(ActionRuntime, SuppressedInputStaysBlockedUntilReleased)
{
    InputMap map = OneSet({MakeAction("Confirm", {KeyBinding(KeyCode::Return)})}, "Menu", 10);
    ActionRuntime rt;
    rt.SetMap(map);
    ActionRef confirm = rt.Resolve(u8"Confirm");
    FakeProvider p;
    p.keyboard.down = {uint32_t(KeyCode::Return)};

    // Pushing an exclusive set while its own action's key is held.
    rt.PushExclusiveSet(u8"Menu");
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(confirm));
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(confirm));
    p.keyboard.down.clear();
    rt.Update(p, 0.016f);
    p.keyboard.down = {uint32_t(KeyCode::Return)};
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(confirm));

    // Disabling while held reads as released with value 0; re-enabling keeps it blocked.
    rt.DisableSet(u8"Menu");
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(confirm));
    EXPECT_FLOAT_EQ(rt.Value(confirm), 0.0f);
    rt.EnableSet(u8"Menu", true);
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(confirm));
    p.keyboard.down.clear();
    rt.Update(p, 0.016f);
    p.keyboard.down = {uint32_t(KeyCode::Return)};
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(confirm));
}

TEST(ActionRuntime, PriorityDecidesWhichSetAnswers)
{
    InputMap map = OneSet({MakeAction("Confirm", {KeyBinding(KeyCode::Space)})}, "Game", 0);
    InputMap menu = OneSet({MakeAction("Confirm", {KeyBinding(KeyCode::Return)})}, "Menu", 10);
    map.sets.PushBack(menu.sets[0]);
    ActionRuntime rt;
    rt.SetMap(map);
    ActionRef confirm = rt.Resolve(u8"Confirm");
    EXPECT_EQ(rt.Resolve(u8"Confirm").index, confirm.index);
    FakeProvider p;
    p.keyboard.down = {uint32_t(KeyCode::Return)};
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(confirm)); // the Menu action answers
    rt.DisableSet(u8"Menu");
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(confirm)); // now the Game action, whose key is up

    ActionRef nobody = rt.Resolve(u8"Nobody");
    EXPECT_TRUE(nobody.IsValid());
    EXPECT_FALSE(rt.IsDown(nobody));
    EXPECT_FLOAT_EQ(rt.Value(nobody), 0.0f);
    EXPECT_FALSE(rt.IsDown(ActionRef{}));
}

TEST(ActionRuntime, RumbleQueueAndStop)
{
    ActionRuntime rt;
    rt.SetMap(InputMap());
    FakeProvider p;
    p.pads.emplace_back(0);
    p.pads.emplace_back(1);

    rt.Rumble(0, 2.0f, -1.0f, 0.0004f);
    rt.Rumble(-1, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(rt.PendingRumble().Size(), 1u);
    EXPECT_FLOAT_EQ(rt.PendingRumble()[0].low, 1.0f);
    EXPECT_FLOAT_EQ(rt.PendingRumble()[0].high, 0.0f);
    EXPECT_EQ(rt.PendingRumble()[0].durationMs, 0u);
    rt.Rumble(0, 0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(rt.PendingRumble().Size(), 1u);
    EXPECT_EQ(rt.PendingRumble()[0].durationMs, 0u);

    rt.StopRumble();
    rt.Rumble(1, 0.25f, 0.75f, 0.5f);
    rt.Update(p, 0.016f);
    ASSERT_EQ(p.pads[0].rumble.size(), 1u);
    EXPECT_FLOAT_EQ(p.pads[0].rumble[0].low, 0.0f);
    ASSERT_EQ(p.pads[1].rumble.size(), 2u);
    EXPECT_FLOAT_EQ(p.pads[1].rumble[0].low, 0.0f);
    EXPECT_FLOAT_EQ(p.pads[1].rumble[1].low, 0.25f);
    EXPECT_EQ(p.pads[1].rumble[1].ms, 500u);
    rt.Update(p, 0.016f);
    EXPECT_EQ(p.pads[1].rumble.size(), 2u);
}

TEST(ActionRuntime, TimeScaleScalesValuesNotHeldState)
{
    Action a = MakeAction("Fire", {KeyBinding(KeyCode::F)});
    a.timeScale = true;
    ActionRuntime rt;
    rt.SetMap(OneSet({a}));
    rt.SetTimeScale(-2.0f);
    EXPECT_FLOAT_EQ(rt.TimeScale(), 0.0f);
    ActionRef fire = rt.Resolve(u8"Fire");
    FakeProvider p;
    p.keyboard.down = {uint32_t(KeyCode::F)};
    rt.Update(p, 0.016f);
    EXPECT_FLOAT_EQ(rt.Value(fire), 0.0f);
    EXPECT_TRUE(rt.IsDown(fire));
}

TEST(ActionRuntime, SmoothingWithSnapAndGravity)
{
    Binding axis;
    axis.source = uint8_t(BindingSource::GamepadAxis);
    axis.deadZone = 0.0f;
    Action a = MakeAction("Steer", {axis});
    a.kind = 1;
    a.sensitivity = 2.0f;
    a.gravity = 4.0f;
    a.snap = true;
    ActionRuntime rt;
    rt.SetMap(OneSet({a}));
    ActionRef steer = rt.Resolve(u8"Steer");
    FakeProvider p;
    p.pads.emplace_back(0);
    p.pads[0].axes[0] = 1.0f;
    rt.Update(p, 0.25f);
    EXPECT_FLOAT_EQ(rt.Value(steer), 0.5f);
    p.pads[0].axes[0] = -1.0f; // reversal snaps to 0 first, then moves by 0.5
    rt.Update(p, 0.25f);
    EXPECT_FLOAT_EQ(rt.Value(steer), -0.5f);
    p.pads[0].axes[0] = 0.0f; // gravity returns faster
    rt.Update(p, 0.1f);
    EXPECT_NEAR(rt.Value(steer), -0.1f, 1e-6f);
}

TEST(ActionRuntime, TouchStickFollowsItsFinger)
{
    Binding stick;
    stick.source = uint8_t(BindingSource::TouchStick);
    stick.regionW = 0.5f;
    stick.deadZone = 0.0f;
    stick.stickRadius = 0.1f;
    ActionRuntime rt;
    rt.SetMap(OneSet({MakeAction("Move", {stick})}));
    ActionRef move = rt.Resolve(u8"Move");
    FakeProvider p;
    p.touch.points = {{7, 0.25f, 0.5f, 1.0f}};
    rt.Update(p, 0.016f); // acquires the finger
    EXPECT_FLOAT_EQ(rt.Value2D(move).x, 0.0f);
    p.touch.points = {{7, 0.30f, 0.5f, 1.0f}};
    rt.Update(p, 0.016f);
    EXPECT_NEAR(rt.Value2D(move).x, 0.5f, 1e-5f);
    p.touch.points = {{7, 0.9f, 0.5f, 1.0f}}; // far outside: clamped to full deflection
    rt.Update(p, 0.016f);
    EXPECT_NEAR(rt.Value2D(move).x, 1.0f, 1e-5f);
    EXPECT_TRUE(rt.IsDown(move));
    p.touch.points.clear();
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(move));
}

TEST(ActionRuntime, ConsumedSourcesAreSkipped)
{
    ActionRuntime rt;
    rt.SetMap(OneSet({MakeAction("Jump", {KeyBinding(KeyCode::Space)})}));
    ActionRef jump = rt.Resolve(u8"Jump");
    FakeProvider p;
    p.keyboard.down = {uint32_t(KeyCode::Space)};
    rt.SetConsumptionMask({false, true});
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(jump));
    rt.SetConsumptionMask({true, false});
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(jump));

    core::String summary;
    rt.AppendStateSummary(summary);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(summary.Data()), summary.Size()), "Jump=(1,0) down");
}

// No stick value and no dead zone a map may carry gives a value outside [-1, 1], an infinity or a NaN.
TEST(ActionRuntime, DeadZonesStayInTheUnitRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float value, zone, expected;
    };
    const Case cases[] = {
        {0.7f, 0.15f, 0.647059f}, {-0.7f, 0.15f, -0.647059f}, {0.1f, 0.15f, 0.0f}, {0.15f, 0.15f, 0.0f},
        {0.5f, 1.0f, 0.0f},       {1.0f, 1.0f, 1.0f},         {0.5f, 5.0f, 0.0f},  {0.5f, -1.0f, 0.5f},
        {3.0f, 0.0f, 1.0f},       {inf, 0.2f, 1.0f},          {-inf, 0.2f, -1.0f}, {nan, 0.2f, 0.0f},
        {0.5f, nan, 0.5f},
    };
    for (const Case& c : cases)
    {
        const float v = ActionRuntime::ApplyDeadZone(c.value, c.zone);
        EXPECT_NEAR(v, c.expected, 1e-5f) << c.value << " zone " << c.zone;
    }
    for (core::Float2 v : {core::Float2(inf, 0.0f), core::Float2(nan, 0.5f), core::Float2(3.0f, 4.0f),
                           core::Float2(-inf, inf)})
    {
        for (float zone : {0.0f, 0.15f, 1.0f, 7.0f, -3.0f})
        {
            core::Float2 c = ActionRuntime::ApplyCircularDeadZone(v, zone);
            EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y)) << v.x << "," << v.y << " zone " << zone;
            EXPECT_LE(std::sqrt(c.x * c.x + c.y * c.y), 1.0f + 1e-5f);
        }
    }
}

// Every source reads the devices present in this frame: the mouse's buttons, motion and wheel, each
// connected pad (or only the bound one), and a control that several bindings share.
TEST(ActionRuntime, MouseAndSeveralGamepads)
{
    ActionRuntime rt;
    rt.SetMap(OneSet({
        MakeAction("Fire", {SourceBinding(BindingSource::MouseButton, uint32_t(shell::MouseButton::Right))}),
        MakeAction("Zoom", {SourceBinding(BindingSource::MouseAxis, 2, true)}),
        MakeAction("Look", {SourceBinding(BindingSource::MouseDelta, 0, true, 2.0f)}),
        MakeAction("Use", {SourceBinding(BindingSource::GamepadButton, uint32_t(GamepadButton::East), false, 1.0f, 1)}),
        MakeAction("Steer", {SourceBinding(BindingSource::GamepadAxis, uint32_t(GamepadAxis::LeftX))}),
        MakeAction("Jump", {SourceBinding(BindingSource::Key, 500), KeyBinding(KeyCode::Space),
                            SourceBinding(BindingSource::GamepadButton, 99)}),
        MakeAction("Hop", {KeyBinding(KeyCode::Space, 0x4)}),
    }));
    ActionRef fire = rt.Resolve(u8"Fire"), zoom = rt.Resolve(u8"Zoom"), look = rt.Resolve(u8"Look");
    ActionRef use = rt.Resolve(u8"Use"), steer = rt.Resolve(u8"Steer"), jump = rt.Resolve(u8"Jump");
    ActionRef hop = rt.Resolve(u8"Hop");
    FakeProvider p;
    shelltest::FakeMouse mouse;
    p.mouse = &mouse;
    p.pads.emplace_back(0);
    p.pads.emplace_back(1);
    p.pads.emplace_back(2);
    p.pads[2].connected = false;

    mouse.Set(shell::MouseButton::Right, true);
    mouse.scrollY = 1.5f;
    mouse.dx = 3.0f;
    mouse.dy = 1.0f;
    p.pads[1].buttons = {uint32_t(GamepadButton::East)};
    p.pads[0].axes[0] = 0.5f;
    p.pads[1].axes[0] = -0.9f;
    p.pads[2].axes[0] = 1.0f; // disconnected: not read
    p.keyboard.down = {uint32_t(KeyCode::Space)};
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(fire));
    EXPECT_FLOAT_EQ(rt.Value(zoom), -1.5f);
    EXPECT_FLOAT_EQ(rt.Value2D(look).x, 6.0f);
    EXPECT_FLOAT_EQ(rt.Value2D(look).y, -2.0f);
    EXPECT_TRUE(rt.IsDown(use));
    EXPECT_NEAR(rt.Value(steer), -0.75f / 0.85f, 1e-5f); // the stronger pad wins
    EXPECT_TRUE(rt.IsDown(jump));
    EXPECT_FALSE(rt.IsDown(hop)); // same key, but Ctrl is not held

    p.keyboard.modifiers = 0x4;
    p.pads[1].buttons.clear();
    p.pads[0].buttons = {uint32_t(GamepadButton::East)}; // not the pad "Use" listens to
    p.pads[1].axes[0] = 0.0f;
    mouse.Set(shell::MouseButton::Right, false);
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(fire));
    EXPECT_TRUE(rt.WasReleased(use));
    EXPECT_NEAR(rt.Value(steer), 0.35f / 0.85f, 1e-5f);
    EXPECT_TRUE(rt.IsDown(jump));
    EXPECT_TRUE(rt.WasPressed(hop));

    p.mouse = nullptr;
    p.pads.clear();
    rt.Update(p, 0.016f);
    EXPECT_FLOAT_EQ(rt.Value(zoom), 0.0f);
    EXPECT_FLOAT_EQ(rt.Value2D(look).x, 0.0f);
    EXPECT_FLOAT_EQ(rt.Value(steer), 0.0f);
    EXPECT_TRUE(rt.IsDown(jump));
}

// A map is content: one with a great many distinct pads and dead zones compiles in time linear in
// its size, and each binding still reads its own pad through its own dead zone.
TEST(ActionRuntime, LargeMapsOfDistinctControls)
{
    constexpr int kBindings = 100000;
    Action buttons = MakeAction("Buttons", {});
    Action axes = MakeAction("Axes", {});
    for (int i = 0; i < kBindings; ++i)
    {
        buttons.bindings.PushBack(SourceBinding(BindingSource::GamepadButton, uint32_t(GamepadButton::North), false,
                                                1.0f, i + 2));
        Binding axis = SourceBinding(BindingSource::GamepadAxis, uint32_t(GamepadAxis::RightY), false, 1.0f, 1);
        axis.deadZone = 0.5f + float(i) * 1e-6f;
        axes.bindings.PushBack(axis);
    }
    ActionRuntime rt;
    rt.SetMap(OneSet({buttons, axes}));
    FakeProvider p;
    p.pads.emplace_back(0);
    p.pads.emplace_back(1);
    p.pads[0].buttons = {uint32_t(GamepadButton::North)}; // no binding listens to pad 0 or 1
    p.pads[1].buttons = {uint32_t(GamepadButton::North)};
    p.pads[1].axes[uint32_t(GamepadAxis::RightY)] = 0.75f;
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(rt.Resolve(u8"Buttons")));
    EXPECT_NEAR(rt.Value(rt.Resolve(u8"Axes")), 0.5f, 1e-4f); // the smallest dead zone wins
}
