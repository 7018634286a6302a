// The bridge from the platform shell to the UI: shell input events become calls of the UI's input
// manager in the UI's own key codes, modifier bits, buttons and positions; the window's text input
// follows the UI's wish for it; the UI can also be fed by polling an input surface or a mouse; and
// the cursor the UI asks for is shown on the shell's mouse.
//
// Ownership: nothing is owned; the context, the text-input window and the devices passed in must
// outlive the calls. A bridge without a context does nothing. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Shell/Shell.h"
#include "Foundation/Shell/Surface.h"
#include "Foundation/UiCore/UIContext.h"

namespace foundation::ui {

class UiInputBridge
{
public:
    explicit UiInputBridge(UIContext* context) noexcept : m_context(context) {}

    // The window whose text input follows the UI; null turns the syncing off.
    void SetTextInputTarget(shell::IWindow* window) noexcept { m_textInputTarget = window; }

    // Hands key, text and mouse events to the UI and returns true when it did; gamepad and touch
    // events, and mouse buttons the UI has no number for, are not handed over (false). Runs the
    // text-input step afterwards whenever a target window is set.
    bool Dispatch(const shell::InputEvent& event);
    // The text-input step alone: starts or stops the target window's text input to match the UI.
    void SyncTextInput();

    // Feed the UI by polling: the surface's content-space pointer, the left, middle and right
    // buttons of this frame, and its wheel; or a mouse at a given position (no wheel). A surface's
    // buttons come from its input manager's events for its window while it has the mouse, in
    // order and each at its own content position, so a click within one frame is not lost; a
    // button without such events this frame, and every button of a plain mouse, goes by the
    // device's pressed and released edges.
    void PumpFromSurface(shell::InputSurface& surface);
    void PumpMouseAt(float x, float y, shell::IMouse* mouse);
    // Shows the cursor the UI asks for (the default arrow when it asks for none).
    void SyncCursor(shell::IMouse& mouse);

    // The last pointer position handed to the UI; wheel events are delivered there.
    core::Float2 LastMouse() const noexcept { return m_lastMouse; }

    // HID usage of the key; None for keys the UI has no code for (locks, keypad digits and
    // operators, print screen, pause, menu, unknown). Keypad Enter arrives as Return.
    static KeyCode MapKey(shell::KeyCode key) noexcept;
    // Side-independent: either key of a group sets both UI bits of that group; locks are dropped.
    static KeyModifiers MapModifiers(shell::KeyModifiers modifiers) noexcept;
    // Left, Middle, Right, X1 and X2 keep their numbers; Other (and anything unknown) has no UI
    // button and comes back empty, so it can never arrive as a left click.
    static core::Optional<MouseButton> MapButton(shell::MouseButton button) noexcept;
    // Shapes 2 to 11 map onto the shell's cursors; None, Arrow and unknown values give Arrow.
    static shell::CursorType MapCursor(CursorType cursor) noexcept;

private:
    void DispatchText(const char* text, uint64_t capacity);
    void PumpButtons(float x, float y, shell::IMouse& mouse, const shell::InputSurface* surface);

    UIContext* m_context;
    shell::IWindow* m_textInputTarget = nullptr;
    core::Float2 m_lastMouse;
};

// Decodes UTF-8 up to the first zero byte or `size` bytes, whichever comes first, and calls
// `emit` once per code point. Every malformed piece becomes one U+FFFD: a stray continuation or an
// invalid lead byte (decoding goes on with the next byte), a sequence cut short by a non-
// continuation byte (that byte is read again), an overlong form, a surrogate or a value above
// U+10FFFF; a sequence cut short by the end of the text gives one U+FFFD and decoding stops.
template <typename Emit>
void DecodeUtf8(const char* text, uint64_t size, Emit&& emit)
{
    constexpr char32_t kReplacement = 0xFFFD;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    uint64_t i = 0;
    while (i < size && bytes[i] != 0)
    {
        const unsigned char lead = bytes[i++];
        if (lead < 0x80)
        {
            emit(char32_t(lead));
            continue;
        }
        uint32_t length = 0;
        char32_t value = 0;
        if ((lead & 0xE0) == 0xC0)
            length = 2, value = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, value = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, value = lead & 0x07;
        else
        {
            emit(kReplacement);
            continue;
        }
        bool cut = false;
        for (uint32_t k = 1; k < length; ++k)
        {
            if (i >= size || bytes[i] == 0)
            {
                emit(kReplacement); // the text ends inside the sequence
                return;
            }
            if ((bytes[i] & 0xC0) != 0x80)
            {
                cut = true; // this byte starts the next code point
                break;
            }
            value = (value << 6) | (bytes[i++] & 0x3F);
        }
        if (cut)
        {
            emit(kReplacement);
            continue;
        }
        static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        const bool valid = value >= kMinimum[length] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        emit(valid ? value : kReplacement);
    }
}

} // namespace foundation::ui
