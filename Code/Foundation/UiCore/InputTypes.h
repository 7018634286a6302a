// The UI's own input vocabulary: key codes (USB HID keyboard usage ids), modifier bits with
// separate left and right keys, mouse buttons, the cursor shapes a view asks for, and the event
// records the input manager fills and hands to views. Hosts convert their platform's values into
// these (the shell bridge does it for the desktop shell). Plain data; any thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::ui {

// USB HID usage ids of the keyboard page; 0 is no key.
enum class KeyCode : uint32_t
{
    None = 0,
    A = 4, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z, // 4..29
    Digit1 = 30, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9, // 30..38
    Digit0 = 39,
    Return = 40,
    Escape = 41,
    Backspace = 42,
    Tab = 43,
    Space = 44,
    Minus = 45,
    Equals = 46,
    LeftBracket = 47,
    RightBracket = 48,
    Backslash = 49,
    Semicolon = 51,
    Apostrophe = 52,
    Grave = 53,
    Comma = 54,
    Period = 55,
    Slash = 56,
    F1 = 58, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, // 58..69
    Insert = 73,
    Home = 74,
    PageUp = 75,
    Delete = 76,
    End = 77,
    PageDown = 78,
    Right = 79,
    Left = 80,
    Down = 81,
    Up = 82,
    F13 = 104, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24, // 104..115
    LeftCtrl = 224,
    LeftShift = 225,
    LeftAlt = 226,
    LeftGui = 227,
    RightCtrl = 228,
    RightShift = 229,
    RightAlt = 230,
    RightGui = 231,
};

// Bit set; only the four groups carry meaning, and a group is tested by its two-bit mask.
enum class KeyModifiers : uint32_t
{
    None = 0,
    LeftShift = 0x1,
    RightShift = 0x2,
    LeftCtrl = 0x40,
    RightCtrl = 0x80,
    LeftAlt = 0x100,
    RightAlt = 0x200,
    LeftGui = 0x400,
    RightGui = 0x800,
    Shift = 0x3,
    Ctrl = 0xC0,
    Alt = 0x300,
    Gui = 0xC00,
};

constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) noexcept
{
    return KeyModifiers(uint32_t(a) | uint32_t(b));
}
constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) noexcept
{
    return KeyModifiers(uint32_t(a) & uint32_t(b));
}

enum class MouseButton : uint32_t
{
    Left = 0, // the only button that starts a drag
    Middle = 1,
    Right = 2,
    X1 = 3,
    X2 = 4,
};

enum class CursorType : uint32_t
{
    None = 0, // nothing asked for: an ancestor decides, else the host's default
    Arrow = 1,
    Hand = 2,
    IBeam = 3,
    Crosshair = 4,
    ResizeNS = 5,
    ResizeEW = 6,
    ResizeNWSE = 7,
    ResizeNESW = 8,
    Move = 9,
    NotAllowed = 10,
    Wait = 11,
};

// Capture runs from the root down to the target's parent, then the target, then bubbling back up.
enum class EventPhase : uint32_t
{
    Capture = 0,
    Target = 1,
    Bubble = 2,
};

// The records below are reused by the input manager for every event of their kind: a handler reads
// them during the call only. A handler sets `handled` to stop the routing.

struct MouseEventArgs
{
    float x = 0.0f; // in the coordinates of the view receiving the call
    float y = 0.0f;
    MouseButton button = MouseButton::Left; // Left for moves
    int32_t clickCount = 0;                 // 1 single, 2 double, ...
    KeyModifiers modifiers = KeyModifiers::None;
    float time = 0.0f; // seconds, presses only
    bool handled = false;
    EventPhase phase = EventPhase::Target;

    core::Float2 Position() const noexcept { return {x, y}; }
    void Reset() noexcept { *this = MouseEventArgs(); }
    void Set(float x_, float y_, MouseButton button_, int32_t clickCount_, float time_, KeyModifiers modifiers_) noexcept
    {
        x = x_;
        y = y_;
        button = button_;
        clickCount = clickCount_;
        time = time_;
        modifiers = modifiers_;
        handled = false;
        phase = EventPhase::Target;
    }
};

struct MouseWheelEventArgs
{
    float x = 0.0f; // logical root coordinates
    float y = 0.0f;
    float deltaX = 0.0f; // the host's values
    float deltaY = 0.0f;
    KeyModifiers modifiers = KeyModifiers::None;
    bool handled = false;
    EventPhase phase = EventPhase::Target;

    void Reset() noexcept { *this = MouseWheelEventArgs(); }
};

struct KeyEventArgs
{
    KeyCode key = KeyCode::None;
    int32_t extra = 0;
    KeyModifiers modifiers = KeyModifiers::None;
    bool repeat = false; // auto-repeat
    float time = 0.0f;   // seconds
    bool handled = false;
    EventPhase phase = EventPhase::Target;

    void Reset() noexcept { *this = KeyEventArgs(); }
    void Set(KeyCode key_, KeyModifiers modifiers_, bool repeat_, float time_, int32_t extra_) noexcept
    {
        key = key_;
        modifiers = modifiers_;
        repeat = repeat_;
        time = time_;
        extra = extra_;
        handled = false;
        phase = EventPhase::Target;
    }
};

struct TextInputEventArgs
{
    char32_t codepoint = 0; // one Unicode scalar value
    bool handled = false;
    EventPhase phase = EventPhase::Target;

    void Reset() noexcept { *this = TextInputEventArgs(); }
};

} // namespace foundation::ui
