/*
 * Translates shell input into calls on the UI's input manager, either event by event through
 * Dispatch or once per frame through the Pump functions. Both paths use the same static mapping
 * functions and both record the pointer position in m_lastMouse. Event dispatch needs that
 * position because a wheel event carries scroll amounts where other mouse events carry
 * coordinates. After input is delivered, SyncTextInput brings the window's text input in line with
 * what the UI now wants. SyncCursor carries the UI's cursor back to the shell and is called
 * separately.
 */
#include "Foundation/UiShell/InputBridge.h"

namespace foundation::ui {

// Runs of keys that are consecutive in both enums are shifted by a fixed offset, and the rest go
// through the switch. The offsets depend on the numbering of both enums, so renumbering either one
// breaks the mapping without a compile error. The results are HID usages, where A is 4, so v + 3
// is right only while the shell's A is 1.
KeyCode UiInputBridge::MapKey(shell::KeyCode key) noexcept
{
    using SK = shell::KeyCode;
    const uint32_t v = uint32_t(key);
    if (v >= uint32_t(SK::A) && v <= uint32_t(SK::Z))
        return KeyCode(v + 3);
    // HID places 0 after 9 (1 is usage 30, 0 is 39), so it cannot share the offset of the other
    // digits.
    if (key == SK::Num0)
        return KeyCode::Digit0;
    if (v >= uint32_t(SK::Num1) && v <= uint32_t(SK::Num9))
        return KeyCode(v + 2);
    if (v >= uint32_t(SK::F1) && v <= uint32_t(SK::F12))
        return KeyCode(v + 21);
    // HID leaves a gap between F12 (69) and F13 (104), so the second run of function keys needs an
    // offset 34 larger than the first: 55 instead of 21.
    if (v >= uint32_t(SK::F13) && v <= uint32_t(SK::F24))
        return KeyCode(v + 55);
    switch (key)
    {
    case SK::Return: return KeyCode::Return;
    case SK::Escape: return KeyCode::Escape;
    case SK::Backspace: return KeyCode::Backspace;
    case SK::Tab: return KeyCode::Tab;
    case SK::Space: return KeyCode::Space;
    case SK::Minus: return KeyCode::Minus;
    case SK::Equals: return KeyCode::Equals;
    case SK::LeftBracket: return KeyCode::LeftBracket;
    case SK::RightBracket: return KeyCode::RightBracket;
    case SK::Backslash: return KeyCode::Backslash;
    case SK::Semicolon: return KeyCode::Semicolon;
    case SK::Apostrophe: return KeyCode::Apostrophe;
    case SK::Grave: return KeyCode::Grave;
    case SK::Comma: return KeyCode::Comma;
    case SK::Period: return KeyCode::Period;
    case SK::Slash: return KeyCode::Slash;
    case SK::Insert: return KeyCode::Insert;
    case SK::Home: return KeyCode::Home;
    case SK::PageUp: return KeyCode::PageUp;
    case SK::Delete: return KeyCode::Delete;
    case SK::End: return KeyCode::End;
    case SK::PageDown: return KeyCode::PageDown;
    case SK::Right: return KeyCode::Right;
    case SK::Left: return KeyCode::Left;
    case SK::Down: return KeyCode::Down;
    case SK::Up: return KeyCode::Up;
    case SK::KeypadEnter: return KeyCode::Return;
    case SK::LeftCtrl: return KeyCode::LeftCtrl;
    case SK::LeftShift: return KeyCode::LeftShift;
    case SK::LeftAlt: return KeyCode::LeftAlt;
    case SK::LeftGui: return KeyCode::LeftGui;
    case SK::RightCtrl: return KeyCode::RightCtrl;
    case SK::RightShift: return KeyCode::RightShift;
    case SK::RightAlt: return KeyCode::RightAlt;
    case SK::RightGui: return KeyCode::RightGui;
    default: return KeyCode::None;
    }
}

KeyModifiers UiInputBridge::MapModifiers(shell::KeyModifiers modifiers) noexcept
{
    using SM = shell::KeyModifiers;
    // Built up from four tests instead of cast from the shell's bits, so a shell bit that is not
    // tested here cannot leak into the UI's modifiers.
    KeyModifiers out = KeyModifiers::None;
    if (shell::IsHeld(modifiers, SM::Shift))
        out = out | KeyModifiers::Shift;
    if (shell::IsHeld(modifiers, SM::Ctrl))
        out = out | KeyModifiers::Ctrl;
    if (shell::IsHeld(modifiers, SM::Alt))
        out = out | KeyModifiers::Alt;
    if (shell::IsHeld(modifiers, SM::Gui))
        out = out | KeyModifiers::Gui;
    return out;
}

core::Optional<MouseButton> UiInputBridge::MapButton(shell::MouseButton button) noexcept
{
    // The cast below relies on both enums numbering these buttons alike. Comparing as unsigned
    // sends any value above X2 to the empty result.
    const uint32_t v = uint32_t(button);
    if (v <= uint32_t(shell::MouseButton::X2))
        return MouseButton(v);
    return {};
}

shell::CursorType UiInputBridge::MapCursor(CursorType cursor) noexcept
{
    using SC = shell::CursorType;
    switch (cursor)
    {
    case CursorType::Hand: return SC::Hand;
    case CursorType::IBeam: return SC::IBeam;
    case CursorType::Crosshair: return SC::Crosshair;
    case CursorType::ResizeNS: return SC::ResizeNS;
    case CursorType::ResizeEW: return SC::ResizeEW;
    case CursorType::ResizeNWSE: return SC::ResizeNWSE;
    case CursorType::ResizeNESW: return SC::ResizeNESW;
    case CursorType::Move: return SC::Move;
    case CursorType::NotAllowed: return SC::NotAllowed;
    case CursorType::Wait: return SC::Wait;
    default: return SC::Arrow;
    }
}

// Needs a context, which Dispatch has already checked. The capacity bounds the scan when the text
// fills its buffer without a closing zero. The bytes C3 A9, for example, arrive as one call with
// U+00E9.
void UiInputBridge::DispatchText(const char* text, uint64_t capacity)
{
    InputManager* input = m_context->GetInputManager();
    DecodeUtf8(text, capacity, [input](char32_t codepoint) { input->ProcessTextInput(codepoint); });
}

bool UiInputBridge::Dispatch(const shell::InputEvent& event)
{
    if (!m_context)
        return false;
    InputManager* input = m_context->GetInputManager();
    bool handed = true;
    switch (event.type)
    {
    case shell::InputEventType::KeyDown:
        // A key without a UI code is still delivered, as KeyCode::None, and counts as handed over.
        // Times come from the context's clock, not from the event.
        input->ProcessKeyDown(MapKey(event.key), MapModifiers(event.modifiers), false, m_context->TotalTime());
        break;
    case shell::InputEventType::KeyUp:
        input->ProcessKeyUp(MapKey(event.key), MapModifiers(event.modifiers), m_context->TotalTime());
        break;
    case shell::InputEventType::TextInput:
        // sizeof gives the capacity only while `text` is an array inside the event; for a pointer
        // it would give the pointer's size.
        DispatchText(event.text, sizeof(event.text));
        break;
    case shell::InputEventType::MouseMove:
        m_lastMouse = core::Float2(event.x, event.y);
        input->ProcessMouseMove(event.x, event.y);
        break;
    case shell::InputEventType::MouseButtonDown:
    case shell::InputEventType::MouseButtonUp: {
        // Recorded before the button is mapped, so even a button the UI does not know updates
        // where the next wheel event lands.
        m_lastMouse = core::Float2(event.x, event.y);
        const core::Optional<MouseButton> button = MapButton(event.button);
        if (!button)
            handed = false;
        else if (event.type == shell::InputEventType::MouseButtonDown)
            input->ProcessMouseDown(*button, event.x, event.y, m_context->TotalTime());
        else
            input->ProcessMouseUp(*button, event.x, event.y);
        break;
    }
    case shell::InputEventType::MouseWheel:
        // Here event.x and event.y are the scroll amounts, so the position has to come from the
        // last move or button event.
        input->ProcessMouseWheel(m_lastMouse.x, m_lastMouse.y, event.x, event.y, MapModifiers(event.modifiers));
        break;
    default: handed = false; break;
    }
    // Done after delivery, because the event may have changed whether the UI wants text. It also
    // runs for events that were not handed over.
    if (m_textInputTarget)
        SyncTextInput();
    return handed;
}

void UiInputBridge::SyncTextInput()
{
    if (!m_textInputTarget || !m_context)
        return;
    // The wish is compared with the window's real state, so start and stop are called only on a
    // difference and this can run after every event or frame.
    const bool wants = m_context->WantsTextInput();
    const bool active = m_textInputTarget->IsTextInputActive();
    if (wants && !active)
        m_textInputTarget->StartTextInput();
    else if (!wants && active)
        m_textInputTarget->StopTextInput();
}

// Two passes: first the frame's button events in order, then the device's edges for buttons that
// had no event. With a press at (10, 10), a release at (50, 10) and the pointer now at (60, 10),
// the UI gets move, down, move, up and a last move to (60, 10). Callers must have checked the
// context.
void UiInputBridge::PumpButtons(float x, float y, shell::IMouse& mouse, const shell::InputSurface* surface)
{
    InputManager* input = m_context->GetInputManager();
    bool fromEvents[3] = {}; // by shell button number: Left 0, Middle 1, Right 2
    core::Float2 at(x, y);
    // `at` starts at the polled position, which the UI has not been told yet. This flag makes the
    // first event send a move even if it happened exactly there.
    bool moved = false;
    const shell::IInputManager* manager = surface ? surface->Raw() : nullptr;
    if (manager && surface->MouseActive())
    {
        for (const shell::InputEvent& event : manager->Events())
        {
            const bool down = event.type == shell::InputEventType::MouseButtonDown;
            const auto button = uint32_t(event.button);
            // The range test also guards the index into `fromEvents`, which has three entries.
            // Events of other windows are skipped because their coordinates do not belong to this
            // surface.
            if ((!down && event.type != shell::InputEventType::MouseButtonUp) || button > 2 ||
                event.windowId != surface->Window())
                continue;
            core::Float2 q(x, y);
            // When the point cannot be converted to content space, the button is delivered at the
            // polled position instead of being dropped, so a press still gets its release.
            if (!surface->Fit().ToContent(core::Float2(event.x, event.y), q))
                q = core::Float2(x, y);
            // The pointer goes where the event happened first, so a press and release far apart
            // within one frame are a drag there.
            if (!moved || q.x != at.x || q.y != at.y)
                input->ProcessMouseMove(q.x, q.y);
            moved = true;
            at = q;
            // Keeps the edge pass below from delivering the same press or release a second time.
            fromEvents[button] = true;
            if (down)
                input->ProcessMouseDown(MouseButton(button), q.x, q.y, m_context->TotalTime());
            else
                input->ProcessMouseUp(MouseButton(button), q.x, q.y);
        }
    }
    m_lastMouse = core::Float2(x, y);
    // Leaves the UI's pointer at the polled position. Without button events this is the frame's
    // only move; after them it is sent only if the last one happened elsewhere.
    if (!moved || at.x != x || at.y != y)
        input->ProcessMouseMove(x, y);
    for (shell::MouseButton button : {shell::MouseButton::Left, shell::MouseButton::Middle, shell::MouseButton::Right})
    {
        if (fromEvents[uint32_t(button)])
            continue;
        const MouseButton uiButton = MouseButton(uint32_t(button));
        // Press is tested before release, so a button with both edges in one frame arrives as a
        // complete click.
        if (mouse.IsButtonPressed(button))
            input->ProcessMouseDown(uiButton, x, y, m_context->TotalTime());
        if (mouse.IsButtonReleased(button))
            input->ProcessMouseUp(uiButton, x, y);
    }
}

void UiInputBridge::PumpFromSurface(shell::InputSurface& surface)
{
    if (!m_context)
        return;
    shell::IMouse& mouse = *surface.Mouse();
    const float x = mouse.X();
    const float y = mouse.Y();
    // Comes before the wheel, so the UI already has this frame's pointer position and button
    // changes when the scroll arrives.
    PumpButtons(x, y, mouse, &surface);
    const float scrollX = mouse.ScrollX();
    const float scrollY = mouse.ScrollY();
    if (scrollX != 0.0f || scrollY != 0.0f)
    {
        // A surface may have no keyboard; its wheel then scrolls without modifiers.
        const shell::IKeyboard* keyboard = surface.Keyboard();
        const KeyModifiers modifiers = keyboard ? MapModifiers(keyboard->Modifiers()) : KeyModifiers::None;
        m_context->GetInputManager()->ProcessMouseWheel(x, y, scrollX, scrollY, modifiers);
    }
    SyncTextInput();
}

void UiInputBridge::PumpMouseAt(float x, float y, shell::IMouse* mouse)
{
    if (!m_context || !mouse)
        return;
    // The null surface means there are no events to read, so all three buttons go by the device's
    // edges.
    PumpButtons(x, y, *mouse, nullptr);
    SyncTextInput();
}

void UiInputBridge::SyncCursor(shell::IMouse& mouse)
{
    // Reads the cursor as it stands now, so calling this after the frame's input shows the shape
    // for the new pointer position. Without a context the shell's cursor is left alone.
    if (m_context)
        mouse.SetCursor(MapCursor(m_context->GetInputManager()->CurrentCursor()));
}

} // namespace foundation::ui
