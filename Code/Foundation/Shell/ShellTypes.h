// The records and enumerations that cross the platform shell's interfaces: window settings and
// native handles, window and input events, touch points, dropped files, file-dialog filters, and
// the numbering of keys, modifiers, mouse and gamepad buttons, gamepad axes and system cursors.
//
// The numbers of KeyCode, MouseButton, GamepadButton and GamepadAxis are stored in input map
// assets, so they are a file format: never renumber, only append where the enumeration allows.
// Everything here is plain data, usable from any thread; the interfaces that carry it are
// main-thread only (see Shell.h).
#pragma once

#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::shell {

// ---- Windows -----------------------------------------------------------------------------------

enum class FullscreenMode : uint8_t
{
    Windowed = 0,
    // A real display mode close to the requested size on the primary display.
    Exclusive = 1,
    // A borderless window covering the desktop at the desktop's own mode.
    Desktop = 2,
};

// What a window is created with. `title` is only read during creation.
struct WindowSettings
{
    core::StringView title;   // UTF-8
    uint32_t width = 1280;    // requested client size in pixels
    uint32_t height = 720;
    bool positioned = false;  // true: placed at x, y; false: the system places it
    int32_t x = 0;
    int32_t y = 0;
    bool resizable = true;
    bool borderless = false;
    FullscreenMode fullscreen = FullscreenMode::Windowed;
};

enum class WindowSystem : uint8_t
{
    None = 0,
    Win32 = 1,
    X11 = 2,
    Wayland = 3,
    Cocoa = 4,
};

// "Win32", "X11", "Wayland", "Cocoa"; "Unknown" for None and any other value.
const char* WindowSystemName(WindowSystem kind) noexcept;

// What a graphics surface is made from. With kind None both handles are zero and no surface can
// be made.
struct NativeWindowHandle
{
    WindowSystem kind = WindowSystem::None;
    void* display = nullptr; // X11 Display* or wl_display*
    uint64_t window = 0;     // X11 window id, or the wl_surface* as an integer
};

enum class WindowEventType : uint8_t
{
    Resized = 0,
    // 1 is never produced.
    FocusGained = 2,
    FocusLost = 3,
    CloseRequested = 4,
};

// A window-level notification, collected per input frame.
struct WindowEvent
{
    WindowEventType type = WindowEventType::Resized;
    uint32_t windowId = 0;
    int32_t data1 = 0; // new width for Resized, else 0
    int32_t data2 = 0; // new height for Resized, else 0
};

// ---- Input numbering ---------------------------------------------------------------------------

// Derived from USB HID keyboard usage ids; every value but Unknown has exactly one usage.
enum class KeyCode : uint32_t
{
    Unknown = 0,
    A = 1, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z, // 1..26
    Num0 = 27,
    Num1 = 28, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9, // 28..36
    F1 = 37, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,     // 37..48
    F13 = 49, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24, // 49..60
    Return = 61,
    Escape = 62,
    Backspace = 63,
    Tab = 64,
    Space = 65,
    Minus = 66,
    Equals = 67,
    LeftBracket = 68,
    RightBracket = 69,
    Backslash = 70,
    Semicolon = 71,
    Apostrophe = 72,
    Grave = 73,
    Comma = 74,
    Period = 75,
    Slash = 76,
    CapsLock = 77,
    ScrollLock = 78,
    NumLock = 79,
    PrintScreen = 80,
    Pause = 81,
    Insert = 82,
    Home = 83,
    PageUp = 84,
    Delete = 85,
    End = 86,
    PageDown = 87,
    Right = 88,
    Left = 89,
    Down = 90,
    Up = 91,
    Keypad0 = 92,
    Keypad1 = 93, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9, // 93..101
    KeypadDivide = 102,
    KeypadMultiply = 103,
    KeypadMinus = 104,
    KeypadPlus = 105,
    KeypadEnter = 106,
    KeypadPeriod = 107,
    LeftCtrl = 108,
    LeftShift = 109,
    LeftAlt = 110,
    LeftGui = 111,
    RightCtrl = 112,
    RightShift = 113,
    RightAlt = 114,
    RightGui = 115,
    Menu = 116,
};

inline constexpr uint32_t kKeyCodeCount = 117;

// The key code of a USB HID keyboard usage id; Unknown for every usage without one.
KeyCode KeyCodeFromHidUsage(uint32_t usage) noexcept;
// The inverse: the usage of a key code, 0 for Unknown and values above 116.
uint32_t HidUsageFromKeyCode(KeyCode key) noexcept;

// Bit set of held modifier keys and lock states.
enum class KeyModifiers : uint32_t
{
    None = 0,
    LeftShift = 0x1,
    RightShift = 0x2,
    LeftCtrl = 0x4,
    RightCtrl = 0x8,
    LeftAlt = 0x10,
    RightAlt = 0x20,
    LeftGui = 0x40,
    RightGui = 0x80,
    NumLock = 0x100,
    CapsLock = 0x200,
    ScrollLock = 0x400,
    // Groups: a group counts as held when either of its bits is set.
    Shift = 0x3,
    Ctrl = 0xC,
    Alt = 0x30,
    Gui = 0xC0,
};

constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) noexcept
{
    return KeyModifiers(uint32_t(a) | uint32_t(b));
}
constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) noexcept
{
    return KeyModifiers(uint32_t(a) & uint32_t(b));
}
// True when any bit of `bits` (one modifier or a group) is set in `mods`.
constexpr bool IsHeld(KeyModifiers mods, KeyModifiers bits) noexcept
{
    return (uint32_t(mods) & uint32_t(bits)) != 0;
}

enum class MouseButton : uint32_t
{
    Left = 0,
    Middle = 1,
    Right = 2,
    X1 = 3,
    X2 = 4,
    // Only in events, for any further platform button; devices track 0..4.
    Other = 5,
};

inline constexpr uint32_t kMouseButtonCount = 5;

enum class GamepadButton : uint32_t
{
    South = 0,
    East = 1,
    West = 2,
    North = 3,
    LeftShoulder = 4,
    RightShoulder = 5,
    LeftStick = 6,
    RightStick = 7,
    DpadUp = 8,
    DpadDown = 9,
    DpadLeft = 10,
    DpadRight = 11,
    Back = 12,
    Guide = 13,
    Start = 14,
    LeftPaddle1 = 15,
    LeftPaddle2 = 16,
    RightPaddle1 = 17,
    RightPaddle2 = 18,
    Touchpad = 19,
    Misc1 = 20,
};

inline constexpr uint32_t kGamepadButtonCount = 21;

// Sticks -1..1, triggers 0..1.
enum class GamepadAxis : uint32_t
{
    LeftX = 0,
    LeftY = 1,
    RightX = 2,
    RightY = 3,
    LeftTrigger = 4,
    RightTrigger = 5,
};

inline constexpr uint32_t kGamepadAxisCount = 6;

enum class CursorType : uint32_t
{
    Arrow = 0,
    IBeam = 1,
    Wait = 2,
    Crosshair = 3,
    WaitArrow = 4,
    ResizeNWSE = 5,
    ResizeNESW = 6,
    ResizeEW = 7,
    ResizeNS = 8,
    ResizeNW = 9,
    ResizeN = 10,
    ResizeNE = 11,
    ResizeE = 12,
    ResizeSE = 13,
    ResizeS = 14,
    ResizeSW = 15,
    ResizeW = 16,
    Move = 17,
    NotAllowed = 18,
    Hand = 19,
};

inline constexpr uint32_t kCursorTypeCount = 20;

// ---- Input events ------------------------------------------------------------------------------

enum class InputEventType : uint8_t
{
    KeyDown = 0,
    KeyUp = 1,
    TextInput = 2,
    MouseMove = 3,
    MouseButtonDown = 4,
    MouseButtonUp = 5,
    MouseWheel = 6,
    GamepadButtonDown = 7,
    GamepadButtonUp = 8,
    GamepadAxisMotion = 9,
    TouchDown = 10,
    TouchMove = 11,
    TouchUp = 12,
};

inline constexpr uint32_t kInputEventTextCapacity = 32; // 31 bytes of text and a zero byte

// One translated platform input event. Fields that do not belong to the event's type are zero.
struct InputEvent
{
    InputEventType type = InputEventType::KeyDown;
    // The window the event belongs to; for gamepad events the window that had keyboard focus
    // (0 when none).
    uint32_t windowId = 0;
    KeyCode key = KeyCode::Unknown;                 // key events
    KeyModifiers modifiers = KeyModifiers::None;    // key events
    MouseButton button = MouseButton::Left;         // mouse button events
    GamepadButton gamepadButton = GamepadButton::South; // gamepad button events
    GamepadAxis gamepadAxis = GamepadAxis::LeftX;   // axis events
    int32_t gamepadIndex = 0;                       // the gamepad's current index
    // Pointer position (mouse move and buttons, window pixels), wheel amounts (wheel) or the
    // normalised touch position (touch).
    float x = 0.0f;
    float y = 0.0f;
    float deltaX = 0.0f; // relative motion (mouse move)
    float deltaY = 0.0f;
    float value = 0.0f;  // axis value, or touch pressure for TouchDown and TouchMove
    uint64_t touchId = 0;
    // TextInput: UTF-8, at most 31 bytes and a zero byte. Always whole code points: longer text
    // arrives as several TextInput events (see SplitTextInput).
    char text[kInputEventTextCapacity] = {};
};

// Fills `event.text` with the longest prefix of `text` (at most 31 bytes) that ends on a code-point
// boundary and returns the number of bytes taken. Bytes that do not form a valid UTF-8 sequence are
// skipped, never copied, so the event text is always valid UTF-8; they count as taken. A caller
// repeats with the rest of the text until it is used up: each call takes at least one byte of a
// non-empty text.
uint64_t TakeTextInput(InputEvent& event, const char* text, uint64_t size) noexcept;

// ---- Touch, drops, dialogs ---------------------------------------------------------------------

struct TouchPoint
{
    uint64_t id = 0;       // finger id
    float x = 0.0f;        // normalised 0..1
    float y = 0.0f;
    float pressure = 0.0f;
};

struct DroppedFile
{
    uint32_t windowId = 0;
    float x = 0.0f; // drop position in the window
    float y = 0.0f;
    core::String path; // UTF-8
};

// A file-dialog filter: `pattern` lists extensions without dots, separated by ';' ("png;jpg"),
// "*" for all files.
struct FileFilter
{
    core::StringView name;
    core::StringView pattern;
};

} // namespace foundation::shell
