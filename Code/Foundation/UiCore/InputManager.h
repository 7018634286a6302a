// The UI's input router: turns the host's raw pointer, wheel, key and text events into calls on
// the views of the active input root. The host calls one Process operation per event, in arrival
// order, and uses the result to decide whether the UI took the event (and so withholds it from the
// game).
//
// Positions passed in are physical pixels of the input root; they are divided by the context's DPI
// scale (at least 0.01) and kept in logical units. The manager keeps the hovered and the pressed
// view, counts repeat clicks, and routes presses, releases, wheel, key and text events in three
// phases: capture from the outermost ancestor down (each ancestor sees the point in its own
// coordinates), the target, then bubbling back up the parents. Unhandled keys drive focus
// navigation (Tab, Shift+Tab, arrows, Return), then shortcuts, then accelerators with Alt. Drag and
// drop comes before all of it: a running drag takes the moves and the release, Escape cancels it,
// and a first primary press on a drag source makes one pending. While
// popups are open a press first lets the popup layer close those it lands outside of, and a press
// outside the topmost focus-scope popup keeps the keyboard focus inside that popup. The context's
// tooltips hear of every hover change and, before it is hit-tested, of every press.
//
// Views are remembered by id and resolved through the context on every use; the target of a
// routing is kept alive until it ends. Routing allocates nothing: the records and the 64-entry
// ancestor chain are the manager's own. Owned by its UIContext. UI thread only.
#pragma once

#include "Foundation/UiCore/InputTypes.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class UIContext;

// What a view returned by View::AsAcceleratorHandler answers: whether it took an Alt+key press.
class IAcceleratorHandler
{
public:
    virtual ~IAcceleratorHandler() = default;
    virtual bool HandleAccelerator(KeyCode key, KeyModifiers modifiers) = 0;
};

class InputManager
{
public:
    static constexpr uint32_t kChainCapacity = 64;

    explicit InputManager(UIContext* context) noexcept : m_context(context) {}
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // Each returns true when the UI took the event.
    bool ProcessMouseMove(float x, float y);
    bool ProcessMouseDown(MouseButton button, float x, float y, float time);
    bool ProcessMouseUp(MouseButton button, float x, float y);
    bool ProcessMouseWheel(float x, float y, float deltaX, float deltaY, KeyModifiers modifiers);
    bool ProcessKeyDown(KeyCode key, KeyModifiers modifiers, bool repeat, float time);
    bool ProcessKeyUp(KeyCode key, KeyModifiers modifiers, float time);
    bool ProcessTextInput(char32_t codepoint);
    // The pointer left the UI.
    void ClearHover();

    // Seconds and logical units within which a second press repeats the first (both strict).
    float doubleClickTime = 0.5f;
    float doubleClickDistance = 4.0f;

    // Logical pointer position of the latest pointer event (wheel events excepted).
    float MouseX() const noexcept { return m_mouseX; }
    float MouseY() const noexcept { return m_mouseY; }
    // The shape the view under the pointer (or its nearest asking ancestor) wants; None if none.
    CursorType CurrentCursor() const noexcept { return m_cursor; }
    // The modifiers of the latest key event.
    KeyModifiers CurrentModifiers() const noexcept { return m_modifiers; }
    ViewId HoveredId() const noexcept { return m_hovered; }
    ViewId PressedId() const noexcept { return m_pressed; }
    // Forgets the view without telling it anything.
    void OnViewDeleted(const View* view) noexcept;

    // The records of the latest mouse event and of the latest wheel event, as views last saw them.
    const MouseEventArgs& MouseRecord() const noexcept { return m_mouse; }
    const MouseWheelEventArgs& WheelRecord() const noexcept { return m_wheel; }

private:
    enum class Route : uint8_t
    {
        MouseDown,
        MouseUp,
        Wheel,
        KeyDown,
        KeyUp,
        Text,
    };

    void StorePointer(float x, float y) noexcept;
    View* Resolve(ViewId id) const noexcept;
    View* FocusedView() const noexcept;
    View* HitTestRoot(core::Float2 point) const;
    void UpdateHover(float x, float y);
    void RouteEvent(View* target, Route route);
    void CallHandler(View* view, Route route, bool capture);
    bool& Handled(Route route) noexcept;
    void SetPhase(Route route, EventPhase phase) noexcept;
    void FocusForPress(View* target);
    // A drag ended on a release or Escape: the press that began it is over.
    void AfterDragEnded();
    bool SearchAccelerators(View* view, KeyCode key, KeyModifiers modifiers);

    UIContext* m_context;
    ViewId m_hovered;
    ViewId m_pressed;
    float m_mouseX = 0.0f;
    float m_mouseY = 0.0f;
    float m_lastClickTime = 0.0f;
    float m_lastClickX = 0.0f;
    float m_lastClickY = 0.0f;
    int32_t m_clickCount = 0;
    CursorType m_cursor = CursorType::None;
    KeyModifiers m_modifiers = KeyModifiers::None;
    MouseEventArgs m_mouse;
    MouseWheelEventArgs m_wheel;
    KeyEventArgs m_key;
    TextInputEventArgs m_text;
    // The root point of the routed mouse event, which capture converts for each ancestor.
    core::Float2 m_routePoint;
    View* m_chain[kChainCapacity] = {};
};

} // namespace foundation::ui
