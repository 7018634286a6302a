/*
 * Drives ActionRuntime with fake devices whose state each test writes directly. The usual path is
 * to build an InputMap with the helpers, hand it to SetMap, look the actions up by name with
 * Resolve, set device state and events, call Update with a frame time, and then read the value,
 * held state and edges through the refs. What is read describes the latest Update, so device
 * changes have no effect before the next one. The runtime keeps state between updates (blocked
 * inputs, interaction timers, smoothing, the touch stick's finger), so the order of the steps
 * inside a test matters. Other cases call the static dead zone and key functions without a map.
 */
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
    // The edge queries of the fakes answer false throughout, so the presses and releases seen in
    // these tests come from the runtime's own comparison of updates and from the events.
    bool IsKeyPressed(KeyCode) const override { return false; }
    bool IsKeyReleased(KeyCode) const override { return false; }
    KeyModifiers Modifiers() const override { return KeyModifiers(modifiers); }
    std::set<uint32_t> down;
    uint32_t modifiers = 0;
};

// One pad with a settable state. Buttons are a set of codes, axes start at 0, and rumble calls are
// recorded instead of played.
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
    // Keeps each call in order, so a test can tell a stop followed by a new rumble from the new
    // rumble alone.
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
        // The sign is tested first: a negative index converted to size_t would become a huge
        // number.
        if (i < 0 || size_t(i) >= points.size())
            return false;
        out = points[size_t(i)];
        return true;
    }
    bool HasTouch() const override { return true; }
    std::vector<shell::TouchPoint> points;
};

// Stands in for the shell. A null mouse, touchPresent = false or an empty pad list make a device
// absent, and a test may change them between two updates.
class FakeProvider final : public IInputSourceProvider
{
public:
    shell::IKeyboard* Keyboard() override { return &keyboard; }
    shell::IMouse* Mouse() override { return mouse; }
    int32_t GamepadCount() const override { return int32_t(pads.size()); }
    // The pointer refers to an element of the vector and becomes invalid when pads grows or is
    // cleared.
    shell::IGamepad* Gamepad(int32_t i) override { return i >= 0 && size_t(i) < pads.size() ? &pads[size_t(i)] : nullptr; }
    shell::ITouch* Touch() override { return touchPresent ? &touch : nullptr; }
    core::Span<const shell::InputEvent> Events() const override
    {
        // The span views the vector itself. Nothing empties it after an Update, so a test has to
        // replace or clear events or the same ones are delivered again.
        return core::Span<const shell::InputEvent>(events.data(), events.size());
    }

    FakeKeyboard keyboard;
    std::vector<shell::InputEvent> events;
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

// Device -1 listens to each connected pad, any other number to the pad with that index. Key and
// mouse bindings leave it at -1.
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

// With the default interaction the action is down in the same update as its control. The seconds
// matter to the timed interactions, such as Hold, Tap and DoubleTap.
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

// Wraps the actions in a single named set. The set is copied into the map, so tests that need two
// sets can push one map's set into another.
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
    // Sets no dead zone, so the binding's default applies; the values expected below show it to be
    // 0.15.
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
    // The stronger binding wins and nothing is added up: the key gives 1, the stick only (0.4 -
    // 0.15) / 0.85, about 0.29.
    EXPECT_FLOAT_EQ(rt.Value(move), 1.0f);
    EXPECT_TRUE(rt.IsDown(move));
    EXPECT_TRUE(rt.WasPressed(move));

    p.keyboard.down.clear();
    p.pads[0].axes[0] = 0.7f;
    rt.Update(p, 0.016f);
    // Past the dead zone the rest of the range is stretched to 0..1: (0.7 - 0.15) / 0.85 = 0.647.
    EXPECT_NEAR(rt.Value(move), 0.647f, 1e-3f);
    EXPECT_TRUE(rt.IsDown(move)); // above 0.5 although no button binding is active
    // The key went up and the stick took over between two updates, but the action stayed down, so
    // there is no second press.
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
    // Bits 0x4 and 0x8 are the two Ctrl keys and either one serves for the other. Each required
    // group must be present, as the row that needs Ctrl and CapsLock but holds only Ctrl shows.
    // Held modifiers that are not required are ignored, even 0xFFF.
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
    // Without a keyboard each key reads as up.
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
    // Opposite keys cancel: -1 + 1 = 0, so the action is not even down.
    p.keyboard.down = {uint32_t(KeyCode::A), uint32_t(KeyCode::D)};
    rt.Update(p, 0.016f);
    EXPECT_FLOAT_EQ(rt.Value2D(move).x, 0.0f);
    EXPECT_FALSE(rt.IsDown(move));

    p.keyboard.down = {uint32_t(KeyCode::D), uint32_t(KeyCode::W)};
    rt.Update(p, 0.016f);
    // Two keys would give (1, 1) with length 1.41. The composite scales it back to length 1, so
    // each part is 1 / sqrt(2) = 0.7071 and a diagonal is no faster than a straight line.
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
    // All rows use 0.3 seconds. Hold counts the frame of the press: 0.25 s is too short, 0.5 s
    // after the second frame is enough. A tap is reported on the frame of its release: two frames
    // make 0.2 s and count, five make 0.5 s and do not.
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
        // A new runtime for each row, so that no timer or half finished double tap carries over.
        ActionRuntime rt;
        // The interaction is stored as a plain number, which lets the row with the value 9 reach
        // the runtime as a map could deliver it.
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
    // Return was already down when the set was pushed. It must not confirm anything in the new
    // menu, so it counts as blocked.
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(confirm));
    rt.Update(p, 0.016f);
    // Still held after another update: the block ends with the release, not after a time.
    EXPECT_FALSE(rt.IsDown(confirm));
    p.keyboard.down.clear();
    // This update sees the key up and lifts the block. Without it the runtime would see an
    // unbroken hold and the press below would stay blocked.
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
    // As above, an update with the key up is needed before the next press counts.
    rt.Update(p, 0.016f);
    p.keyboard.down = {uint32_t(KeyCode::Return)};
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(confirm));
}

TEST(ActionRuntime, PriorityDecidesWhichSetAnswers)
{
    InputMap map = OneSet({MakeAction("Confirm", {KeyBinding(KeyCode::Space)})}, "Game", 0);
    InputMap menu = OneSet({MakeAction("Confirm", {KeyBinding(KeyCode::Return)})}, "Menu", 10);
    // Both sets now have an action called Confirm, on different keys; "Menu" has the higher
    // priority.
    map.sets.PushBack(menu.sets[0]);
    ActionRuntime rt;
    rt.SetMap(map);
    ActionRef confirm = rt.Resolve(u8"Confirm");
    // Resolving a name again gives the same index. The ref stands for the name, not for an action
    // in one set, which is why it can move from "Menu" to "Game" below without being resolved
    // again.
    EXPECT_EQ(rt.Resolve(u8"Confirm").index, confirm.index);
    FakeProvider p;
    p.keyboard.down = {uint32_t(KeyCode::Return)};
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(confirm)); // the Menu action answers
    rt.DisableSet(u8"Menu");
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(confirm)); // now the Game action, whose key is up

    // An unknown name still gives a valid ref that reads as up with value 0, so callers need no
    // special case for it. A default ActionRef reads as up too.
    ActionRef nobody = rt.Resolve(u8"Nobody");
    EXPECT_TRUE(nobody.IsValid());
    EXPECT_FALSE(rt.IsDown(nobody));
    EXPECT_FLOAT_EQ(rt.Value(nobody), 0.0f);
    EXPECT_FALSE(rt.IsDown(ActionRef{}));
}

TEST(ActionRuntime, RumbleQueueAndStop)
{
    ActionRuntime rt;
    // Rumble does not depend on actions, so an empty map will do.
    rt.SetMap(InputMap());
    FakeProvider p;
    p.pads.emplace_back(0);
    p.pads.emplace_back(1);

    // Strengths are clamped to 0..1, so 2 becomes 1 and -1 becomes 0. The duration 0.0004 s is 0.4
    // ms, which gives 0 whole milliseconds.
    rt.Rumble(0, 2.0f, -1.0f, 0.0004f);
    rt.Rumble(-1, 1.0f, 1.0f, 1.0f);
    // The request for pad -1 was dropped: only the one for pad 0 is waiting.
    ASSERT_EQ(rt.PendingRumble().Size(), 1u);
    EXPECT_FLOAT_EQ(rt.PendingRumble()[0].low, 1.0f);
    EXPECT_FLOAT_EQ(rt.PendingRumble()[0].high, 0.0f);
    EXPECT_EQ(rt.PendingRumble()[0].durationMs, 0u);
    // A NaN duration must not reach the conversion to an integer. The queue still has one entry,
    // with 0 ms.
    rt.Rumble(0, 0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(rt.PendingRumble().Size(), 1u);
    EXPECT_EQ(rt.PendingRumble()[0].durationMs, 0u);

    // Discards what is waiting and orders a stop for the pads. Rumble requested afterwards is kept
    // and has to be delivered after that stop.
    rt.StopRumble();
    rt.Rumble(1, 0.25f, 0.75f, 0.5f);
    rt.Update(p, 0.016f);
    // Pad 0 receives just the stop; its earlier requests are gone.
    ASSERT_EQ(p.pads[0].rumble.size(), 1u);
    EXPECT_FLOAT_EQ(p.pads[0].rumble[0].low, 0.0f);
    // Pad 1 receives the stop first and then the new request. In the other order the stop would
    // end the rumble at once. 0.5 s arrive as 500 ms.
    ASSERT_EQ(p.pads[1].rumble.size(), 2u);
    EXPECT_FLOAT_EQ(p.pads[1].rumble[0].low, 0.0f);
    EXPECT_FLOAT_EQ(p.pads[1].rumble[1].low, 0.25f);
    EXPECT_EQ(p.pads[1].rumble[1].ms, 500u);
    rt.Update(p, 0.016f);
    // Requests are sent once; the second update finds the queue empty.
    EXPECT_EQ(p.pads[1].rumble.size(), 2u);
}

TEST(ActionRuntime, TimeScaleScalesValuesNotHeldState)
{
    Action a = MakeAction("Fire", {KeyBinding(KeyCode::F)});
    a.timeScale = true;
    ActionRuntime rt;
    rt.SetMap(OneSet({a}));
    // A negative scale is clamped to 0, as it would otherwise reverse the action.
    rt.SetTimeScale(-2.0f);
    EXPECT_FLOAT_EQ(rt.TimeScale(), 0.0f);
    ActionRef fire = rt.Resolve(u8"Fire");
    FakeProvider p;
    p.keyboard.down = {uint32_t(KeyCode::F)};
    rt.Update(p, 0.016f);
    EXPECT_FLOAT_EQ(rt.Value(fire), 0.0f);
    // The value is 1 x 0 = 0, but the held state comes from the unscaled input, so a paused game
    // still sees the button.
    EXPECT_TRUE(rt.IsDown(fire));
}

TEST(ActionRuntime, SmoothingWithSnapAndGravity)
{
    Binding axis;
    // No code is set; the default one reads axis 0, which the test moves.
    axis.source = uint8_t(BindingSource::GamepadAxis);
    axis.deadZone = 0.0f;
    Action a = MakeAction("Steer", {axis});
    // Kind 1 is the analog kind, whose value follows the axis on both sides of zero.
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
    // The value moves towards the target 1 by sensitivity x time = 2 x 0.25 = 0.5.
    EXPECT_FLOAT_EQ(rt.Value(steer), 0.5f);
    p.pads[0].axes[0] = -1.0f; // reversal snaps to 0 first, then moves by 0.5
    rt.Update(p, 0.25f);
    EXPECT_FLOAT_EQ(rt.Value(steer), -0.5f);
    p.pads[0].axes[0] = 0.0f; // gravity returns faster
    rt.Update(p, 0.1f);
    // With the stick at rest gravity applies instead of sensitivity: -0.5 + 4 x 0.1 = -0.1.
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
    // A point is the finger's id followed by its position. The id stays 7 through the test, which
    // is how the runtime knows that it is the same finger.
    p.touch.points = {{7, 0.25f, 0.5f, 1.0f}};
    rt.Update(p, 0.016f); // acquires the finger
    // The place where the finger lands becomes the centre of the stick, so the first frame reads 0
    // wherever that is.
    EXPECT_FLOAT_EQ(rt.Value2D(move).x, 0.0f);
    p.touch.points = {{7, 0.30f, 0.5f, 1.0f}};
    rt.Update(p, 0.016f);
    // Moved by 0.05 with a radius of 0.1, which is half deflection.
    EXPECT_NEAR(rt.Value2D(move).x, 0.5f, 1e-5f);
    p.touch.points = {{7, 0.9f, 0.5f, 1.0f}}; // far outside: clamped to full deflection
    rt.Update(p, 0.016f);
    // (0.9 - 0.25) / 0.1 = 6.5, limited to 1. The finger is past the region's width of 0.5 but was
    // caught inside it, so the stick keeps following it.
    EXPECT_NEAR(rt.Value2D(move).x, 1.0f, 1e-5f);
    EXPECT_TRUE(rt.IsDown(move));
    // The finger is gone from the list, which counts as lifting it and releases the stick.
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
    // The second flag marks the keyboard as consumed. The first one does not affect keys, as the
    // next update shows.
    rt.SetConsumptionMask({false, true});
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(jump));
    rt.SetConsumptionMask({true, false});
    rt.Update(p, 0.016f);
    // Space was held all along and counts as soon as the keyboard is free again. Consumption only
    // skips the source for an update; it does not block until the release as disabling a set does.
    EXPECT_TRUE(rt.IsDown(jump));

    core::String summary;
    rt.AppendStateSummary(summary);
    // The summary gives the name, both value components and whether the action is down.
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
    // Inputs are put in range before the division. A zone above 1 counts as 1, where only full
    // deflection passes and no division by 1 - 1 may happen. A negative or NaN zone counts as 0, a
    // NaN value as 0, and infinities as full deflection. A value exactly on the edge of the zone
    // gives 0.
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
    // The circular form works on the length. (3, 4) has length 5 and must be brought to at most 1;
    // an infinite or NaN component would turn into NaN if the vector were simply divided by its
    // length.
    for (core::Float2 v : {core::Float2(inf, 0.0f), core::Float2(nan, 0.5f), core::Float2(3.0f, 4.0f),
                           core::Float2(-inf, inf)})
    {
        for (float zone : {0.0f, 0.15f, 1.0f, 7.0f, -3.0f})
        {
            core::Float2 c = ActionRuntime::ApplyCircularDeadZone(v, zone);
            EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y)) << v.x << "," << v.y << " zone " << zone;
            // The margin allows for float rounding in the scaling and in the square root.
            EXPECT_LE(std::sqrt(c.x * c.x + c.y * c.y), 1.0f + 1e-5f);
        }
    }
}

// Every source reads the devices present in this frame: the mouse's buttons, motion and wheel, each
// connected pad (or only the bound one), and a control that several bindings share.
TEST(ActionRuntime, MouseAndSeveralGamepads)
{
    ActionRuntime rt;
    // "Jump" has a key code and a pad button code that no device has, around a working Space
    // binding: the bad ones must be skipped without spoiling the good one. "Jump" and "Hop" share
    // Space but differ in modifiers, so each needs its own answer for the same key.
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
    // The pad is still listed by the provider, so the runtime has to ask whether it is connected
    // and cannot rely on the count.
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
    // Mouse axis 2 is the vertical wheel. Its value is inverted but not limited to 1, as a wheel
    // has no full deflection.
    EXPECT_FLOAT_EQ(rt.Value(zoom), -1.5f);
    // Both parts are doubled, 3 to 6 and 1 to 2, but invert turns only y around on a
    // two-dimensional source.
    EXPECT_FLOAT_EQ(rt.Value2D(look).x, 6.0f);
    EXPECT_FLOAT_EQ(rt.Value2D(look).y, -2.0f);
    EXPECT_TRUE(rt.IsDown(use));
    // Pad 1 gives -(0.9 - 0.15) / 0.85, about -0.88, and pad 0 about 0.41. The larger magnitude
    // wins and keeps its sign.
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
    // With pad 1 at rest, pad 0 decides: (0.5 - 0.15) / 0.85.
    EXPECT_NEAR(rt.Value(steer), 0.35f / 0.85f, 1e-5f);
    EXPECT_TRUE(rt.IsDown(jump));
    // Space was down already, but the binding became active only when Ctrl joined it, and that
    // counts as the press.
    EXPECT_TRUE(rt.WasPressed(hop));

    // Devices may vanish between updates. Their values must fall to 0 instead of keeping the last
    // reading, while the keyboard goes on working.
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
        // Each binding names a pad of its own, from 2 up to 100001, so none of them can be merged
        // with another.
        buttons.bindings.PushBack(SourceBinding(BindingSource::GamepadButton, uint32_t(GamepadButton::North), false,
                                                1.0f, i + 2));
        Binding axis = SourceBinding(BindingSource::GamepadAxis, uint32_t(GamepadAxis::RightY), false, 1.0f, 1);
        // Dead zones from 0.5 to just under 0.6, all on the same axis of pad 1.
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
    // North is down on both pads, so the action would read down if the bound pad number were lost
    // for any of the bindings.
    EXPECT_FALSE(rt.IsDown(rt.Resolve(u8"Buttons")));
    // The zone 0.5 gives (0.75 - 0.5) / 0.5 = 0.5, while one near 0.6 gives only about 0.375, so
    // the strongest value belongs to the first binding.
    EXPECT_NEAR(rt.Value(rt.Resolve(u8"Axes")), 0.5f, 1e-4f); // the smallest dead zone wins
}

namespace {

// The modifiers travel with the event, since the keyboard's own state may have changed by the time
// of the update.
shell::InputEvent KeyEvent(shell::InputEventType type, KeyCode key, uint32_t modifiers = 0)
{
    shell::InputEvent e;
    e.type = type;
    e.key = key;
    e.modifiers = KeyModifiers(modifiers);
    return e;
}

shell::InputEvent MouseEvent(shell::InputEventType type, shell::MouseButton button)
{
    shell::InputEvent e;
    e.type = type;
    e.button = button;
    return e;
}

shell::InputEvent PadEvent(shell::InputEventType type, GamepadButton button, int32_t pad)
{
    shell::InputEvent e;
    e.type = type;
    e.gamepadButton = button;
    e.gamepadIndex = pad;
    return e;
}

// A down and an up of the same control, both between two evaluations.
std::vector<shell::InputEvent> TapOf(const shell::InputEvent& down)
{
    // The copy keeps key, modifiers, button and pad, so that the up matches its down.
    shell::InputEvent up = down;
    // Whatever is neither a key nor a mouse button down is taken for a pad button, so only down
    // events may be passed in.
    up.type = down.type == shell::InputEventType::KeyDown           ? shell::InputEventType::KeyUp
              : down.type == shell::InputEventType::MouseButtonDown ? shell::InputEventType::MouseButtonUp
                                                                      : shell::InputEventType::GamepadButtonUp;
    return {down, up};
}

} // namespace

// Each row: one action and, per frame, the events that came between the evaluations (the control
// itself is up at every evaluation) and what the action reads after the frame: down, pressed and
// released.
TEST(ActionRuntime, PressesShorterThanAFrameCount)
{
    using T = shell::InputEventType;
    const shell::InputEvent space = KeyEvent(T::KeyDown, KeyCode::Space);
    // The first element is the down, the second the up; the rows below use spaceTap[1] as an up
    // alone.
    const std::vector<shell::InputEvent> spaceTap = TapOf(space);
    const std::vector<shell::InputEvent> none;
    struct Frame
    {
        std::vector<shell::InputEvent> events;
        bool down, pressed, released;
    };
    struct Case
    {
        const char* what;
        Action action;
        float dt;
        std::vector<Frame> frames;
    };
    const Binding right = SourceBinding(BindingSource::MouseButton, uint32_t(shell::MouseButton::Right));
    const Binding south = SourceBinding(BindingSource::GamepadButton, uint32_t(GamepadButton::South));
    // Listens to pad 1 only, while the binding before it accepts a tap from either pad.
    const Binding southOfPad1 = SourceBinding(BindingSource::GamepadButton, uint32_t(GamepadButton::South), false, 1.0f, 1);
    const Binding ctrlS = KeyBinding(KeyCode::S, 0x4);
    // A tap makes its control count as down for one update and as released on the next. A Tap
    // interaction is reported on the release and so comes one update later. With a frame of 0.5 s
    // and a limit of 0.3 s, charging the tap with the whole frame would wrongly refuse the Tap and
    // grant the Hold. The two taps of the DoubleTap row lie 0.2 s apart, within the limit.
    const std::vector<Case> cases = {
        {"a key tap is down for one update, released on the next", MakeAction("Jump", {KeyBinding(KeyCode::Space)}),
         0.11f, {{spaceTap, 1, 1, 0}, {none, 0, 0, 1}, {none, 0, 0, 0}}},
        {"a mouse click", MakeAction("Fire", {right}), 0.11f,
         {{TapOf(MouseEvent(T::MouseButtonDown, shell::MouseButton::Right)), 1, 1, 0}, {none, 0, 0, 1}}},
        {"another mouse button's click", MakeAction("Fire", {right}), 0.11f,
         {{TapOf(MouseEvent(T::MouseButtonDown, shell::MouseButton::Left)), 0, 0, 0}}},
        {"a pad button tap on any pad", MakeAction("Use", {south}), 0.11f,
         {{TapOf(PadEvent(T::GamepadButtonDown, GamepadButton::South, 0)), 1, 1, 0}, {none, 0, 0, 1}}},
        {"a tap on a pad the binding does not listen to", MakeAction("Use", {southOfPad1}), 0.11f,
         {{TapOf(PadEvent(T::GamepadButtonDown, GamepadButton::South, 0)), 0, 0, 0}}},
        {"a tap on the pad it listens to", MakeAction("Use", {southOfPad1}), 0.11f,
         {{TapOf(PadEvent(T::GamepadButtonDown, GamepadButton::South, 1)), 1, 1, 0}}},
        {"two taps in one frame are one press",
         MakeAction("Jump", {KeyBinding(KeyCode::Space)}), 0.11f,
         {{{space, spaceTap[1], space, spaceTap[1]}, 1, 1, 0}, {none, 0, 0, 1}}},
        {"taps in two frames with one between are two presses", MakeAction("Jump", {KeyBinding(KeyCode::Space)}),
         0.11f, {{spaceTap, 1, 1, 0}, {none, 0, 0, 1}, {spaceTap, 1, 1, 0}, {none, 0, 0, 1}}},
        {"an up alone presses nothing", MakeAction("Jump", {KeyBinding(KeyCode::Space)}), 0.11f,
         {{{spaceTap[1]}, 0, 0, 0}}},
        // The tap was held for less than the frame, however long the frame.
        {"a tap makes a Tap, reported on the next update",
         MakeAction("Jump", {KeyBinding(KeyCode::Space)}, uint8_t(Interaction::Tap), 0.3f), 0.5f,
         {{spaceTap, 0, 0, 0}, {none, 1, 1, 0}, {none, 0, 0, 1}}},
        {"a tap never makes a Hold",
         MakeAction("Jump", {KeyBinding(KeyCode::Space)}, uint8_t(Interaction::Hold), 0.3f), 0.5f,
         {{spaceTap, 0, 0, 0}, {none, 0, 0, 0}}},
        {"two taps make a DoubleTap",
         MakeAction("Jump", {KeyBinding(KeyCode::Space)}, uint8_t(Interaction::DoubleTap), 0.3f), 0.1f,
         {{spaceTap, 0, 0, 0}, {none, 0, 0, 0}, {spaceTap, 1, 1, 0}, {none, 0, 0, 1}}},
        {"a modified key's tap with the modifiers it carried", MakeAction("Save", {ctrlS}), 0.11f,
         {{TapOf(KeyEvent(T::KeyDown, KeyCode::S, 0x4)), 1, 1, 0}, {none, 0, 0, 1}}},
        {"a modified key's tap without them", MakeAction("Save", {ctrlS}), 0.11f,
         {{TapOf(KeyEvent(T::KeyDown, KeyCode::S)), 0, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        ActionRuntime rt;
        rt.SetMap(OneSet({c.action}));
        const ActionRef ref = rt.Resolve(c.action.name.GetView());
        // The fake devices are never set down in this test, so each press that is read must come
        // from the events.
        FakeProvider p;
        shelltest::FakeMouse mouse;
        p.mouse = &mouse;
        p.pads.emplace_back(0);
        p.pads.emplace_back(1);
        for (size_t f = 0; f < c.frames.size(); ++f)
        {
            // Replaces the events of the frame before, so a tap is delivered once only.
            p.events = c.frames[f].events;
            rt.Update(p, c.dt);
            EXPECT_EQ(rt.IsDown(ref), c.frames[f].down) << c.what << ", frame " << f;
            EXPECT_EQ(rt.WasPressed(ref), c.frames[f].pressed) << c.what << ", frame " << f;
            EXPECT_EQ(rt.WasReleased(ref), c.frames[f].released) << c.what << ", frame " << f;
        }
    }
}

// A key held across frames reads as before, whatever the events show: the down events the key's
// auto-repeat sends while it is held are no new press and do not hold it past its release, and
// the up and down of a release and a new press between two evaluations keep it down.
TEST(ActionRuntime, HeldKeysAndKeyRepeatReadAsPolled)
{
    using T = shell::InputEventType;
    const shell::InputEvent down = KeyEvent(T::KeyDown, KeyCode::Space);
    const shell::InputEvent up = KeyEvent(T::KeyUp, KeyCode::Space);
    struct Frame
    {
        bool held;
        std::vector<shell::InputEvent> events;
        bool down, pressed, released;
    };
    // A down counts as a new press only if the key was up before it. In the third row the key was
    // held and the first event is a down, so it is a repeat and the release shows at once. In the
    // seventh row an up comes first, which makes the following down a real tap: the key reads down
    // for this update and released on the next.
    const std::vector<Frame> frames = {
        {true, {down}, 1, 1, 0},
        {true, {down, down}, 1, 0, 0},   // repeats
        {false, {down, up}, 0, 0, 1},    // a repeat, then the release
        {false, {}, 0, 0, 0},
        {true, {down}, 1, 1, 0},
        {true, {up, down}, 1, 0, 0},     // let go and pressed again: still down, no second edge
        {false, {up, down, up}, 1, 0, 0}, // let go, tapped: down for one more update
        {false, {}, 0, 0, 1},
    };
    ActionRuntime rt;
    rt.SetMap(OneSet({MakeAction("Jump", {KeyBinding(KeyCode::Space)})}));
    const ActionRef jump = rt.Resolve(u8"Jump");
    FakeProvider p;
    for (size_t f = 0; f < frames.size(); ++f)
    {
        // The polled state is rebuilt in each frame from held and gives the key's position at the
        // moment of the update.
        p.keyboard.down.clear();
        if (frames[f].held)
            p.keyboard.down.insert(uint32_t(KeyCode::Space));
        p.events = frames[f].events;
        rt.Update(p, 0.016f);
        EXPECT_EQ(rt.IsDown(jump), frames[f].down) << "frame " << f;
        EXPECT_EQ(rt.WasPressed(jump), frames[f].pressed) << "frame " << f;
        EXPECT_EQ(rt.WasReleased(jump), frames[f].released) << "frame " << f;
    }
}

// A tap the UI took (the keyboard consumed) is skipped like a held key; a composite sees its keys'
// taps for one frame.
TEST(ActionRuntime, TapsOfConsumedSourcesAndComposites)
{
    using T = shell::InputEventType;
    Binding wasd;
    wasd.source = uint8_t(BindingSource::KeyComposite);
    wasd.negX = uint32_t(KeyCode::A);
    wasd.posX = uint32_t(KeyCode::D);
    wasd.negY = uint32_t(KeyCode::S);
    wasd.posY = uint32_t(KeyCode::W);
    ActionRuntime rt;
    rt.SetMap(OneSet({MakeAction("Jump", {KeyBinding(KeyCode::Space)}), MakeAction("Move", {wasd})}));
    const ActionRef jump = rt.Resolve(u8"Jump"), move = rt.Resolve(u8"Move");
    FakeProvider p;
    p.events = TapOf(KeyEvent(T::KeyDown, KeyCode::Space));
    // The tap arrives while the keyboard is consumed, so its event has to be ignored like a polled
    // key.
    rt.SetConsumptionMask({false, true});
    rt.Update(p, 0.016f);
    EXPECT_FALSE(rt.IsDown(jump));

    // An empty mask frees the sources again. The Space tap is replaced in the next line and must
    // not turn up late.
    rt.SetConsumptionMask({});
    p.events = TapOf(KeyEvent(T::KeyDown, KeyCode::D));
    p.keyboard.down = {uint32_t(KeyCode::W)};
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(move));
    // W is held and D only tapped, yet both count in this update, so the result is the diagonal
    // with 1 / sqrt(2) on each axis.
    EXPECT_NEAR(rt.Value2D(move).x, 0.7071f, 1e-4f);
    EXPECT_NEAR(rt.Value2D(move).y, 0.7071f, 1e-4f);
    p.events.clear();
    rt.Update(p, 0.016f);
    EXPECT_TRUE(rt.IsDown(move));
    // The tap has run out and W alone is left: back to (0, 1) at full length, with the action down
    // throughout.
    EXPECT_FLOAT_EQ(rt.Value2D(move).x, 0.0f);
    EXPECT_FLOAT_EQ(rt.Value2D(move).y, 1.0f);
}

// Two digital actions on the two sides of one axis (scale -1 for the left, 1 for the right): a push
// holds only the action on its side, although both read the axis's value. An analog action on the
// same axis is held on both sides.
TEST(ActionRuntime, DigitalActionsOnASingleAxisAreHeldOnTheirScalesSide)
{
    // The same axis for each action; only the scale decides which direction counts as positive.
    const auto stickX = [](float scale) {
        return SourceBinding(BindingSource::GamepadAxis, uint32_t(GamepadAxis::LeftX), false, scale);
    };
    // The analog counterpart on the same axis: it is held by the size of its value, whatever the
    // sign.
    Action steer = MakeAction("Steer", {stickX(1.0f)});
    steer.kind = 1;
    ActionRuntime rt;
    rt.SetMap(OneSet({MakeAction("MoveLeft", {KeyBinding(KeyCode::A), stickX(-1.0f)}),
                      MakeAction("MoveRight", {KeyBinding(KeyCode::D), stickX(1.0f)}), steer,
                      MakeAction("ZoomOut", {SourceBinding(BindingSource::MouseAxis, 2, false, -1.0f)})}));
    const ActionRef left = rt.Resolve(u8"MoveLeft"), right = rt.Resolve(u8"MoveRight");
    const ActionRef steering = rt.Resolve(u8"Steer"), zoomOut = rt.Resolve(u8"ZoomOut");
    FakeProvider p;
    shelltest::FakeMouse mouse;
    p.mouse = &mouse;
    p.pads.emplace_back(0);
    struct Row
    {
        float x;
        bool key, left, right, steer;
    };
    // A push of 0.8 gives (0.8 - 0.15) / 0.85, about 0.76. Scaled by -1 this is -0.76 for
    // MoveLeft, which is below 0.5 and so not held, while MoveRight is. In the last row the A key
    // holds MoveLeft by itself, so both directions are held at once.
    const std::vector<Row> rows = {
        {-0.8f, false, true, false, true},
        {0.8f, false, false, true, true},
        {0.4f, false, false, false, false}, // (0.4 - 0.15) / 0.85 is not above 0.5
        {0.0f, false, false, false, false},
        {0.8f, true, true, true, true}, // the left key with the stick pushed right
    };
    for (const Row& row : rows)
    {
        p.pads[0].axes[uint32_t(GamepadAxis::LeftX)] = row.x;
        p.keyboard.down.clear();
        if (row.key)
            p.keyboard.down.insert(uint32_t(KeyCode::A));
        rt.Update(p, 0.016f);
        EXPECT_EQ(rt.IsDown(left), row.left) << row.x;
        EXPECT_EQ(rt.IsDown(right), row.right) << row.x;
        EXPECT_EQ(rt.IsDown(steering), row.steer) << row.x;
        // The row with the key is left out because A adds its own 1 to the values MoveLeft can
        // choose from, and the two sides are no longer mirror images.
        if (!row.key)
        {
            EXPECT_NEAR(rt.Value(left), -rt.Value(right), 1e-6f) << row.x; // the values are as before
        }
    }
    mouse.scrollY = 2.0f;
    rt.Update(p, 0.016f);
    // Scrolling by 2 with scale -1 gives -2. Its size is above 0.5 but its sign is wrong, so the
    // side rule holds for the wheel as well as for sticks.
    EXPECT_FALSE(rt.IsDown(zoomOut));
    mouse.scrollY = -2.0f;
    rt.Update(p, 0.016f);
    // -2 x -1 = 2, now on the side of the action.
    EXPECT_TRUE(rt.IsDown(zoomOut));
}
