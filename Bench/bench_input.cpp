// Action evaluation per frame: 64 actions with 4 bindings each (two keys, a gamepad button, a
// gamepad axis), against a hand loop that reads the same device state and keeps the strongest
// value per action (the floor). Both read the devices through the shell's interfaces.
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Input/ActionRuntime.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace foundation;
using namespace foundation::input;
using shell::GamepadAxis;
using shell::GamepadButton;
using shell::KeyCode;

namespace {

constexpr int kActions = 64;

// Key state depends only on the key code and never changes, so each iteration evaluates identical
// input and no key ever reports a press or release edge.
class FakeKeyboard final : public shell::IKeyboard
{
public:
    // Codes divisible by five are held: of the codes 4 to 103 that MakeMap can bind, 5, 10 and so
    // on up to 100 read as down.
    bool IsKeyDown(KeyCode key) const override { return (uint32_t(key) % 5) == 0; }
    bool IsKeyPressed(KeyCode) const override { return false; }
    bool IsKeyReleased(KeyCode) const override { return false; }
    shell::KeyModifiers Modifiers() const override { return shell::KeyModifiers::None; }
};

class Pad final : public shell::IGamepad
{
public:
    int32_t Index() const override { return 0; }
    core::StringView Name() const override { return u8"pad"; }
    bool Connected() const override { return true; }
    // Odd button codes are held, even ones are not.
    bool IsButtonDown(GamepadButton b) const override { return (uint32_t(b) & 1) != 0; }
    bool IsButtonPressed(GamepadButton) const override { return false; }
    bool IsButtonReleased(GamepadButton) const override { return false; }
    // Grows with the axis code, 0.1 for axis 0 and 0.2 for axis 1, so no axis rests at zero.
    float Axis(GamepadAxis a) const override { return 0.1f * float(uint32_t(a) + 1); }
    void SetRumble(float, float, uint32_t) override {}
};

class Devices final : public IInputSourceProvider
{
public:
    shell::IKeyboard* Keyboard() override { return &keyboard; }
    shell::IMouse* Mouse() override { return nullptr; }
    int32_t GamepadCount() const override { return 1; }
    // Index 0 must stay non-null: FloorEvaluate dereferences the result without a check.
    shell::IGamepad* Gamepad(int32_t i) override { return i == 0 ? &pad : nullptr; }
    FakeKeyboard keyboard;
    Pad pad;
};

// Sets only the source and code; the other fields keep their defaults. The source is stored as a
// uint8_t, hence the same cast where FloorEvaluate compares it.
Binding Make(BindingSource source, uint32_t code)
{
    Binding b;
    b.source = uint8_t(source);
    b.code = code;
    return b;
}

InputMap MakeMap()
{
    InputMap map;
    ActionSet set;
    set.name = u8"Game";
    for (int a = 0; a < kActions; ++a)
    {
        Action action;
        action.name = core::Format(u8"action{}", a);
        action.bindings.PushBack(Make(BindingSource::Key, uint32_t(4 + a % 100)));
        // The factor 7 spreads the second key away from the first: action 1 gets codes 5 and 11,
        // action 3 gets 7 and 25. Actions 0 and 50 still bind one key twice (4 and 54).
        action.bindings.PushBack(Make(BindingSource::Key, uint32_t(4 + (a * 7) % 100)));
        // The modulo wraps the action number, so button and axis codes stay below their counts.
        action.bindings.PushBack(Make(BindingSource::GamepadButton, uint32_t(a % shell::kGamepadButtonCount)));
        action.bindings.PushBack(Make(BindingSource::GamepadAxis, uint32_t(a % shell::kGamepadAxisCount)));
        set.actions.PushBack(action);
    }
    map.sets.PushBack(set);
    return map;
}

void ActionRuntimeEvaluate(benchmark::State& state)
{
    ActionRuntime runtime;
    // The map is built and set before the loop, which keeps that cost out of the timing.
    runtime.SetMap(MakeMap());
    Devices devices;
    for (auto _ : state)
    {
        runtime.Update(devices, 0.016f);
        benchmark::DoNotOptimize(runtime.Frame());
    }
}

void FloorEvaluate(benchmark::State& state)
{
    InputMap map = MakeMap();
    Devices devices;
    std::vector<float> values(kActions);
    for (auto _ : state)
    {
        IInputSourceProvider& provider = devices;
        const auto& actions = map.sets[0].actions;
        for (int a = 0; a < kActions; ++a)
        {
            float best = 0.0f;
            for (const Binding& b : actions[uint64_t(a)].bindings)
            {
                float v = 0.0f;
                // The final else treats every other source as an axis, which holds only while
                // MakeMap binds just these three kinds.
                if (b.source == uint8_t(BindingSource::Key))
                    v = provider.Keyboard()->IsKeyDown(KeyCode(b.code)) ? 1.0f : 0.0f;
                else if (b.source == uint8_t(BindingSource::GamepadButton))
                    v = provider.Gamepad(0)->IsButtonDown(GamepadButton(b.code)) ? 1.0f : 0.0f;
                else
                    v = provider.Gamepad(0)->Axis(GamepadAxis(b.code));
                // Compares magnitudes but keeps the signed value; a tie leaves the earlier
                // binding. For action 1, key 5 is down and gives 1.0, which key 11 (up, 0.0) does
                // not replace.
                if (std::fabs(v) > std::fabs(best))
                    best = v;
            }
            values[size_t(a)] = best;
        }
        benchmark::DoNotOptimize(values.data());
    }
}

} // namespace

BENCHMARK(ActionRuntimeEvaluate)->Name("ActionRuntime/Evaluate");
BENCHMARK(FloorEvaluate)->Name("Floor/Evaluate");
BENCHMARK_MAIN();
