// A scriptable input manager for isolating the surfaces and the UI bridge from the platform: the
// test writes device state directly and reads back what was forwarded.
#pragma once

#include "Foundation/Shell/Shell.h"

#include <vector>

namespace shelltest {

using namespace foundation::shell;

// Device state lives in public fields that a test writes directly. Presses and releases are not
// stored but derived by comparing down with wasDown, so Advance must run between two frames,
// before the new state is written.
class FakeMouse final : public IMouse
{
public:
    float X() const override { return x; }
    float Y() const override { return y; }
    // The fixed offsets differ per axis, so a test can tell global from window coordinates and X
    // from Y: x = 120 reads as 1120.
    float GlobalX() const override { return 1000.0f + x; }
    float GlobalY() const override { return 2000.0f + y; }
    float DeltaX() const override { return dx; }
    float DeltaY() const override { return dy; }
    float ScrollX() const override { return scrollX; }
    float ScrollY() const override { return scrollY; }
    bool IsButtonDown(MouseButton b) const override { return down[Index(b)]; }
    bool IsButtonPressed(MouseButton b) const override
    {
        // The second half is the press edge. A button held for two frames is pressed only in the
        // first, because Advance then copies down into wasDown.
        return clicked[Index(b)] || (down[Index(b)] && !wasDown[Index(b)]);
    }
    bool IsButtonReleased(MouseButton b) const override { return !down[Index(b)] && wasDown[Index(b)]; }
    bool RelativeMode() const override { return relative; }
    void SetRelativeMode(bool on) override { relative = on; }
    bool CursorVisible() const override { return visible; }
    void SetCursorVisible(bool v) override { visible = v; }
    void SetCursor(CursorType type) override { cursors.push_back(type); }
    void SetGlobalCapture(bool on) override { globalCapture = on; }
    // Without a platform the base's answer (the event state); with one, what the test sets.
    bool IsButtonHeldNow(MouseButton b) const override
    {
        return hasPlatform ? heldNow[Index(b)] : IMouse::IsButtonHeldNow(b);
    }

    // Next input frame: the current buttons become the previous ones.
    void Advance()
    {
        // The buttons in down stay as they are, so a held button remains held until Set changes
        // it. Movement and scroll are per-frame amounts and return to zero, so a test must write
        // them after this call.
        for (int i = 0; i < 5; ++i)
        {
            wasDown[i] = down[i];
            clicked[i] = false;
        }
        dx = dy = scrollX = scrollY = 0.0f;
    }
    void Set(MouseButton b, bool isDown) { down[Index(b)] = isDown; }

    float x = 0, y = 0, dx = 0, dy = 0, scrollX = 0, scrollY = 0;
    bool down[5] = {};
    bool wasDown[5] = {};
    // A press made and undone inside one frame: reported as pressed while not down.
    bool clicked[5] = {};
    bool hasPlatform = false;
    bool heldNow[5] = {};
    bool relative = false, visible = true, globalCapture = false;
    std::vector<CursorType> cursors;

private:
    // A value outside 0..4 falls back to slot 0, which keeps the five-element arrays from being
    // read or written past their end.
    static int Index(MouseButton b) { return uint32_t(b) < 5 ? int(b) : 0; }
};

class FakeKeyboard final : public IKeyboard
{
public:
    // One key can be held at a time, and it counts as both down and pressed in every frame, as no
    // previous state is kept.
    bool IsKeyDown(KeyCode key) const override { return key == held; }
    bool IsKeyPressed(KeyCode key) const override { return key == held; }
    bool IsKeyReleased(KeyCode) const override { return false; }
    KeyModifiers Modifiers() const override { return modifiers; }

    KeyCode held = KeyCode::Unknown;
    KeyModifiers modifiers = KeyModifiers::None;
};

class FakeGamepad final : public IGamepad
{
public:
    int32_t Index() const override { return 0; }
    foundation::core::StringView Name() const override { return u8"pad"; }
    bool Connected() const override { return true; }
    bool IsButtonDown(GamepadButton b) const override { return b == GamepadButton::South; }
    bool IsButtonPressed(GamepadButton) const override { return false; }
    bool IsButtonReleased(GamepadButton) const override { return false; }
    // A constant other than zero lets a test tell a forwarded axis from one that was gated to 0.
    float Axis(GamepadAxis) const override { return 0.5f; }
    // Only the low strength is recorded; the other two arguments are dropped.
    void SetRumble(float low, float, uint32_t) override { rumble = low; }

    float rumble = 0.0f;
};

class FakeTouch final : public ITouch
{
public:
    int32_t TouchCount() const override { return int32_t(points.size()); }
    bool GetTouchPoint(int32_t i, TouchPoint& out) const override
    {
        // On a refused index, out keeps its previous contents.
        if (i < 0 || i >= TouchCount())
            return false;
        out = points[size_t(i)];
        return true;
    }
    bool HasTouch() const override { return !points.empty(); }

    std::vector<TouchPoint> points;
};

class FakeInputManager final : public IInputManager
{
public:
    IKeyboard* Keyboard() override { return &keyboard; }
    IMouse* Mouse() override { return &mouse; }
    ITouch* Touch() override { return &touch; }
    int32_t GamepadCount() const override { return hasPad ? 1 : 0; }
    IGamepad* GetGamepad(int32_t index) override { return hasPad && index == 0 ? &pad : nullptr; }
    foundation::core::Span<const InputEvent> Events() const override
    {
        // The span views the vector's own storage, so it must be fetched again after a test adds
        // or removes events.
        return foundation::core::Span<const InputEvent>(events.data(), events.size());
    }
    uint32_t HoverWindow() const override { return hoverWindow; }
    // Focus is tied to the hover window, so changing hoverWindow moves both together.
    uint32_t FocusedWindow() const override { return hoverWindow; }
    // Only the mouse has frame-to-frame state. Events, touch points and the held key stay until
    // the test replaces them.
    void Update() override { mouse.Advance(); }

    FakeMouse mouse;
    FakeKeyboard keyboard;
    FakeGamepad pad;
    FakeTouch touch;
    std::vector<InputEvent> events; // the frame's events, as the test writes them
    bool hasPad = true;
    uint32_t hoverWindow = 1;
};

} // namespace shelltest
