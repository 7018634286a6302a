// The bridge from the platform shell to the UI: shell input events become calls of the UI's input
// manager in the UI's own key codes, modifier bits, buttons and positions; the window's text input
// follows the UI's wish for it; the UI can also be fed by polling an input surface or a mouse; and
// the cursor the UI asks for is shown on the shell's mouse.
//
// Ownership: nothing is owned; the context, the text-input window and the devices passed in must
// outlive the calls. A bridge without a context does nothing. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Text/String.h"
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
// `emit` once per code point, by core::DecodeUtf8: each maximal subpart of a malformed sequence
// (stray continuation, invalid lead, cut short, overlong, surrogate, past U+10FFFF) is one U+FFFD.
template <typename Emit>
void DecodeUtf8(const char* text, uint64_t size, Emit&& emit)
{
    uint64_t length = 0;
    while (length < size && text[length] != 0)
        ++length;
    const core::StringView view(reinterpret_cast<const char8_t*>(text), length);
    for (uint64_t at = 0; at < length;)
        emit(core::DecodeUtf8(view, at));
}

} // namespace foundation::ui
