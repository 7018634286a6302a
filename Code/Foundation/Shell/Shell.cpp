#include "Foundation/Shell/Shell.h"

#include <cstring>

namespace foundation::shell {

const char* WindowSystemName(WindowSystem kind) noexcept
{
    switch (kind)
    {
    case WindowSystem::Win32: return "Win32";
    case WindowSystem::X11: return "X11";
    case WindowSystem::Wayland: return "Wayland";
    case WindowSystem::Cocoa: return "Cocoa";
    default: return "Unknown";
    }
}

namespace {

// Key code → USB HID usage, indexed by the code. The runs of letters, digits, F-keys and keypad
// digits are spelled out so the table reads against the numbering in ShellTypes.h.
constexpr uint8_t kUsageOfKey[kKeyCodeCount] = {
    0,                                                                          // Unknown
    4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, // A..Z
    39,                                                                         // Num0
    30, 31, 32, 33, 34, 35, 36, 37, 38,                                         // Num1..Num9
    58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69,                             // F1..F12
    104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115,                 // F13..F24
    40, 41, 42, 43, 44,                                                         // Return..Space
    45, 46, 47, 48, 49,                                                         // Minus..Backslash
    51, 52, 53, 54, 55, 56,                                                     // Semicolon..Slash
    57, 71, 83,                                                                 // CapsLock, ScrollLock, NumLock
    70, 72, 73, 74, 75, 76, 77, 78,                                             // PrintScreen..PageDown
    79, 80, 81, 82,                                                             // Right, Left, Down, Up
    98,                                                                         // Keypad0
    89, 90, 91, 92, 93, 94, 95, 96, 97,                                         // Keypad1..Keypad9
    84, 85, 86, 87, 88, 99,                                                     // KeypadDivide..KeypadPeriod
    224, 225, 226, 227, 228, 229, 230, 231,                                     // LeftCtrl..RightGui
    101,                                                                        // Menu
};

// A miscounted row would shift every later code: pin the last one.
static_assert(kUsageOfKey[uint32_t(KeyCode::Menu)] == 101 && kUsageOfKey[uint32_t(KeyCode::Keypad0)] == 98);

struct UsageTable
{
    uint8_t keyOfUsage[256] = {};
    constexpr UsageTable()
    {
        for (uint32_t key = 1; key < kKeyCodeCount; ++key)
            keyOfUsage[kUsageOfKey[key]] = uint8_t(key);
    }
};

constexpr UsageTable kUsageTable;

// Length of the well-formed UTF-8 sequence at `p` (no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0 when the bytes there do not start one within `size`.
uint64_t Utf8SequenceLength(const unsigned char* p, uint64_t size) noexcept
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return 1;
    uint64_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF)
        length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        length = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        length = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    }
    else
        return 0;
    if (size < length || p[1] < lo || p[1] > hi)
        return 0;
    for (uint64_t i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

KeyCode KeyCodeFromHidUsage(uint32_t usage) noexcept
{
    return usage < 256 ? KeyCode(kUsageTable.keyOfUsage[usage]) : KeyCode::Unknown;
}

uint32_t HidUsageFromKeyCode(KeyCode key) noexcept
{
    const uint32_t index = uint32_t(key);
    return index < kKeyCodeCount ? kUsageOfKey[index] : 0;
}

uint64_t TakeTextInput(InputEvent& event, const char* text, uint64_t size) noexcept
{
    std::memset(event.text, 0, sizeof(event.text));
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    uint64_t taken = 0;
    uint64_t written = 0;
    while (taken < size)
    {
        const uint64_t length = Utf8SequenceLength(bytes + taken, size - taken);
        if (length == 0)
        {
            ++taken; // a stray byte: dropped so the event stays valid UTF-8
            continue;
        }
        if (written + length > kInputEventTextCapacity - 1)
            break;
        std::memcpy(event.text + written, bytes + taken, length);
        written += length;
        taken += length;
    }
    return taken;
}

void IShell::DrainDroppedFiles(core::Array<DroppedFile>&) {}

} // namespace foundation::shell
