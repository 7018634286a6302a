// The UI's input manager: turns the host's raw pointer, wheel, key and text events into calls on
// views. The host calls one Process operation per event, in arrival order, and uses the result to
// decide whether the UI took the event (and so withholds it from the game).
//
// Positions passed in are physical pixels of the input root; they are divided by the context's DPI
// scale and kept in logical units. Key and text events go to the focused view (FocusManager); the
// pointer is tracked and its events recorded, and they reach no view while the context has no
// view under the pointer. Owned by its UIContext. Main thread only.
#pragma once

#include "Foundation/UiCore/InputTypes.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class UIContext;
class View;

class InputManager
{
public:
    explicit InputManager(UIContext* context) noexcept : m_context(context) {}
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // Each returns true when a view handled the event.
    bool ProcessMouseMove(float x, float y);
    bool ProcessMouseDown(MouseButton button, float x, float y, float time);
    bool ProcessMouseUp(MouseButton button, float x, float y);
    bool ProcessMouseWheel(float x, float y, float deltaX, float deltaY, KeyModifiers modifiers);
    bool ProcessKeyDown(KeyCode key, KeyModifiers modifiers, bool repeat, float time);
    bool ProcessKeyUp(KeyCode key, KeyModifiers modifiers, float time);
    bool ProcessTextInput(char32_t codepoint);

    // Logical pointer position of the latest pointer event.
    float MouseX() const noexcept { return m_mouseX; }
    float MouseY() const noexcept { return m_mouseY; }
    // The shape the view under the pointer asks for; None when no view does.
    CursorType CurrentCursor() const noexcept { return m_cursor; }
    // The modifiers of the latest key event.
    KeyModifiers CurrentModifiers() const noexcept { return m_modifiers; }

    // The view under the pointer; 0 while routing tracks none.
    ViewId HoveredId() const noexcept { return m_hovered; }
    // Forgets a view that leaves the context.
    void OnViewDeleted(const View* view) noexcept;

    // The records of the latest mouse press or release and of the latest wheel event, as views
    // see them.
    const MouseEventArgs& MouseRecord() const noexcept { return m_mouse; }
    const MouseWheelEventArgs& WheelRecord() const noexcept { return m_wheel; }

private:
    void StorePointer(float x, float y) noexcept;
    View* FocusedView() const noexcept;

    UIContext* m_context;
    ViewId m_hovered;
    float m_mouseX = 0.0f;
    float m_mouseY = 0.0f;
    CursorType m_cursor = CursorType::None;
    KeyModifiers m_modifiers = KeyModifiers::None;
    MouseEventArgs m_mouse;
    MouseWheelEventArgs m_wheel;
    KeyEventArgs m_key;
    TextInputEventArgs m_text;
};

} // namespace foundation::ui
