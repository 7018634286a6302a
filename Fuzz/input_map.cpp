// Arbitrary bytes read as an input map asset, the first byte choosing the encoding (even: XML,
// odd: binary). Input maps ship with games and mods, so reading must end in a status, never a
// crash, a hang or an allocation sized by a claimed count. A map that reads cleanly must write and
// read again to the same bytes, and is then evaluated for a few frames against devices that
// report every key, button and axis, so codes and devices outside their ranges are exercised too.
#include "Foundation/Input/ActionRuntime.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;
using namespace foundation::core;
using namespace foundation::input;

namespace {

class EverythingDown final : public shell::IKeyboard, public shell::IGamepad, public shell::ITouch
{
public:
    bool IsKeyDown(shell::KeyCode) const override { return true; }
    bool IsKeyPressed(shell::KeyCode) const override { return true; }
    bool IsKeyReleased(shell::KeyCode) const override { return false; }
    shell::KeyModifiers Modifiers() const override { return shell::KeyModifiers(0xFFF); }
    int32_t Index() const override { return 0; }
    StringView Name() const override { return u8"fuzz"; }
    bool Connected() const override { return true; }
    bool IsButtonDown(shell::GamepadButton) const override { return true; }
    bool IsButtonPressed(shell::GamepadButton) const override { return true; }
    bool IsButtonReleased(shell::GamepadButton) const override { return false; }
    float Axis(shell::GamepadAxis) const override { return 0.9f; }
    void SetRumble(float, float, uint32_t) override {}
    int32_t TouchCount() const override { return 2; }
    bool GetTouchPoint(int32_t index, shell::TouchPoint& out) const override
    {
        out = shell::TouchPoint{uint64_t(index + 1), 0.3f * float(index + 1), 0.5f, 1.0f};
        return index >= 0 && index < 2;
    }
    bool HasTouch() const override { return true; }
};

class Provider final : public IInputSourceProvider
{
public:
    shell::IKeyboard* Keyboard() override { return &devices; }
    shell::IMouse* Mouse() override { return nullptr; }
    int32_t GamepadCount() const override { return 1; }
    shell::IGamepad* Gamepad(int32_t index) override { return index == 0 ? &devices : nullptr; }
    shell::ITouch* Touch() override { return &devices; }
    EverythingDown devices;
};

void VisitMap(ISerializer& s, InputMap& map) { SerializeInputMap(s, map); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    InputMap map;
    if (!fuzz::ReadRecord(data + 1, size - 1, binary, map, VisitMap))
        return 0;
    fuzz::ExpectStableRoundTrip(map, binary, VisitMap);

    ActionRuntime runtime;
    runtime.SetMap(map);
    Provider provider;
    for (const ActionSet& set : map.sets)
        for (const Action& action : set.actions)
            runtime.Resolve(action.name.GetView());
    for (int frame = 0; frame < 3; ++frame)
        runtime.Update(provider, 0.25f);
    String summary;
    runtime.AppendStateSummary(summary);
    return 0;
}
