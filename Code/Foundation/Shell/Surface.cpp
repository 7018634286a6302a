/*
 * Gives each viewport its own gated view of the window's mouse, keyboard, gamepads and touch, and
 * decides per frame which viewport input goes to. InputRouter::Update reads the manager's mouse,
 * settles hover, then capture, then focus, and writes the outcome into the private fields of its
 * InputSurfaces. The device objects hold no input state: a gated query checks those fields through
 * m_surface, then asks the manager's device or answers with a neutral value. Touch is filtered by
 * position alone, not by hover or focus. Reading a surface before the frame's Update gives the
 * previous frame's gate.
 */
#include "Foundation/Shell/Surface.h"

#include "Foundation/Core/Log.h"

namespace foundation::shell {

// ---- SurfaceMouse ------------------------------------------------------------------------------

IMouse* SurfaceMouse::Inner() const
{
    // Null when the surface has no manager; the callers test the result and fall back to zero,
    // false or, for the cursor, visible.
    return m_surface->Raw() ? m_surface->Raw()->Mouse() : nullptr;
}

// Position and motion need no MouseActive test: the router already writes zero motion to a surface
// that is not the pointer's target, and may leave an older position in place.
float SurfaceMouse::X() const { return m_surface->ContentMouse().x; }
float SurfaceMouse::Y() const { return m_surface->ContentMouse().y; }
float SurfaceMouse::DeltaX() const { return m_surface->ContentDelta().x; }
float SurfaceMouse::DeltaY() const { return m_surface->ContentDelta().y; }

float SurfaceMouse::GlobalX() const
{
    // Neither gated nor mapped: the manager's value passes through whether or not the surface is
    // hovered.
    IMouse* mouse = Inner();
    return mouse ? mouse->GlobalX() : 0.0f;
}

float SurfaceMouse::GlobalY() const
{
    IMouse* mouse = Inner();
    return mouse ? mouse->GlobalY() : 0.0f;
}

float SurfaceMouse::ScrollX() const
{
    IMouse* mouse = Inner();
    // Groups as (mouse && active) ? scroll : 0, so the device is not asked while the gate is shut.
    return mouse && m_surface->MouseActive() ? mouse->ScrollX() : 0.0f;
}

float SurfaceMouse::ScrollY() const
{
    IMouse* mouse = Inner();
    return mouse && m_surface->MouseActive() ? mouse->ScrollY() : 0.0f;
}

bool SurfaceMouse::IsButtonDown(MouseButton button) const
{
    IMouse* mouse = Inner();
    // Capture counts as active, so a drag that began in this surface still sees its button down
    // after the pointer has left it.
    return mouse && m_surface->MouseActive() && mouse->IsButtonDown(button);
}

bool SurfaceMouse::IsButtonHeldNow(MouseButton button) const
{
    IMouse* mouse = Inner();
    return mouse && m_surface->MouseActive() && mouse->IsButtonHeldNow(button);
}

bool SurfaceMouse::IsButtonPressed(MouseButton button) const
{
    IMouse* mouse = Inner();
    return mouse && m_surface->MouseActive() && mouse->IsButtonPressed(button);
}

bool SurfaceMouse::IsButtonReleased(MouseButton button) const
{
    IMouse* mouse = Inner();
    return mouse && m_surface->MouseActive() && mouse->IsButtonReleased(button);
}

bool SurfaceMouse::RelativeMode() const
{
    IMouse* mouse = Inner();
    return mouse && mouse->RelativeMode();
}

void SurfaceMouse::SetRelativeMode(bool on)
{
    if (IMouse* mouse = Inner())
        mouse->SetRelativeMode(on);
}

bool SurfaceMouse::CursorVisible() const
{
    IMouse* mouse = Inner();
    return mouse ? mouse->CursorVisible() : true;
}

void SurfaceMouse::SetCursorVisible(bool visible)
{
    if (IMouse* mouse = Inner())
        mouse->SetCursorVisible(visible);
}

void SurfaceMouse::SetCursor(CursorType type)
{
    if (IMouse* mouse = Inner())
        mouse->SetCursor(type);
}

void SurfaceMouse::SetGlobalCapture(bool on)
{
    if (IMouse* mouse = Inner())
        mouse->SetGlobalCapture(on);
}

// ---- SurfaceKeyboard ---------------------------------------------------------------------------

IKeyboard* SurfaceKeyboard::Gated() const
{
    // Null stands for a shut gate as well as a missing manager. A key held while focus is lost
    // therefore reads as up, without IsKeyReleased reporting a release here.
    if (!m_surface->Focused() || !m_surface->Raw())
        return nullptr;
    return m_surface->Raw()->Keyboard();
}

bool SurfaceKeyboard::IsKeyDown(KeyCode key) const
{
    IKeyboard* keyboard = Gated();
    return keyboard && keyboard->IsKeyDown(key);
}

bool SurfaceKeyboard::IsKeyPressed(KeyCode key) const
{
    IKeyboard* keyboard = Gated();
    return keyboard && keyboard->IsKeyPressed(key);
}

bool SurfaceKeyboard::IsKeyReleased(KeyCode key) const
{
    IKeyboard* keyboard = Gated();
    return keyboard && keyboard->IsKeyReleased(key);
}

KeyModifiers SurfaceKeyboard::Modifiers() const
{
    IKeyboard* keyboard = Gated();
    return keyboard ? keyboard->Modifiers() : KeyModifiers::None;
}

// ---- SurfaceGamepad ----------------------------------------------------------------------------

IGamepad* SurfaceGamepad::Pad() const
{
    // Unlike the other devices, this one is default-constructed and has no surface until Bind,
    // hence the extra test.
    if (!m_surface || !m_surface->Raw())
        return nullptr;
    // Looked up on each call and not stored, so the object follows whatever the manager has at
    // this index now.
    return m_surface->Raw()->GetGamepad(m_index);
}

IGamepad* SurfaceGamepad::Gated() const
{
    // Buttons and axes come through here; name, connection and rumble use Pad directly and so work
    // without focus.
    return m_surface && m_surface->Focused() ? Pad() : nullptr;
}

core::StringView SurfaceGamepad::Name() const
{
    IGamepad* pad = Pad();
    return pad ? pad->Name() : core::StringView();
}

bool SurfaceGamepad::Connected() const
{
    IGamepad* pad = Pad();
    return pad && pad->Connected();
}

bool SurfaceGamepad::IsButtonDown(GamepadButton button) const
{
    IGamepad* pad = Gated();
    return pad && pad->IsButtonDown(button);
}

bool SurfaceGamepad::IsButtonPressed(GamepadButton button) const
{
    IGamepad* pad = Gated();
    return pad && pad->IsButtonPressed(button);
}

bool SurfaceGamepad::IsButtonReleased(GamepadButton button) const
{
    IGamepad* pad = Gated();
    return pad && pad->IsButtonReleased(button);
}

float SurfaceGamepad::Axis(GamepadAxis axis) const
{
    IGamepad* pad = Gated();
    return pad ? pad->Axis(axis) : 0.0f;
}

void SurfaceGamepad::SetRumble(float low, float high, uint32_t durationMs)
{
    if (IGamepad* pad = Pad())
        pad->SetRumble(low, high, durationMs);
}

// ---- SurfaceTouch ------------------------------------------------------------------------------

bool SurfaceTouch::Map(const TouchPoint& point, TouchPoint& out) const
{
    // Goes from window fractions to pixels, to content units, to content fractions. In a 1000 x
    // 500 window a touch at (0.25, 0.5) is pixel (250, 250); if the fit maps that to (50, 25) of a
    // 200 x 100 content, the result is (0.25, 0.25).
    const Float2 window = m_surface->WindowSize();
    const ContentFit& fit = m_surface->Fit();
    // The negated form also rejects NaN sizes, and it keeps the divisions below from dividing by
    // zero.
    if (!(window.x > 0.0f && window.y > 0.0f && fit.contentSize.x > 0.0f && fit.contentSize.y > 0.0f))
        return false;
    Float2 content;
    if (!fit.ToContent(Float2(point.x * window.x, point.y * window.y), content))
        return false;
    // Carries over the id and pressure; only the position is replaced. When Map returns false,
    // `out` is untouched.
    out = point;
    out.x = content.x / fit.contentSize.x;
    out.y = content.y / fit.contentSize.y;
    return true;
}

int32_t SurfaceTouch::TouchCount() const
{
    ITouch* touch = m_surface->Raw() ? m_surface->Raw()->Touch() : nullptr;
    if (!touch)
        return 0;
    // Counts with the same two tests that GetTouchPoint uses, so indices 0 to TouchCount() - 1 are
    // the ones it can answer.
    int32_t count = 0;
    const int32_t total = touch->TouchCount();
    for (int32_t i = 0; i < total; ++i)
    {
        TouchPoint point, mapped;
        if (touch->GetTouchPoint(i, point) && Map(point, mapped))
            ++count;
    }
    return count;
}

bool SurfaceTouch::GetTouchPoint(int32_t index, TouchPoint& out) const
{
    ITouch* touch = m_surface->Raw() ? m_surface->Raw()->Touch() : nullptr;
    if (!touch || index < 0)
        return false;
    const int32_t total = touch->TouchCount();
    int32_t seen = 0;
    for (int32_t i = 0; i < total; ++i)
    {
        TouchPoint point, mapped;
        if (!touch->GetTouchPoint(i, point) || !Map(point, mapped))
            continue;
        // The index counts mapped points only. With three manager points of which the second lies
        // outside, index 1 skips it and returns the third.
        if (seen++ == index)
        {
            out = mapped;
            return true;
        }
    }
    return false;
}

bool SurfaceTouch::HasTouch() const { return TouchCount() > 0; }

// ---- InputSurface ------------------------------------------------------------------------------

InputSurface::InputSurface(IInputManager* manager, uint32_t window, const ContentFit& fit) noexcept
    : m_manager(manager), m_window(window), m_fit(fit), m_mouse(this), m_keyboard(this), m_touch(this)
{
    // Array elements cannot take `this` in the initializer list as the other devices do, so they
    // are bound here.
    for (int i = 0; i < kSurfaceGamepadCount; ++i)
        m_gamepads[i].Bind(this, i);
}

void InputSurface::ApplyGate(bool hovered, bool focused, bool captured, Float2 contentMouse,
                             Float2 contentDelta) noexcept
{
    // If the surface also sits in an InputRouter, the next Update replaces the flags and the
    // motion written here.
    m_hovered = hovered;
    m_focused = focused;
    m_captured = captured;
    m_contentMouse = contentMouse;
    m_contentDelta = contentDelta;
}

SurfaceGamepad* InputSurface::Gamepad(int index) noexcept
{
    return index >= 0 && index < kSurfaceGamepadCount ? &m_gamepads[index] : nullptr;
}

// ---- InputRouter -------------------------------------------------------------------------------

void InputRouter::AddSurface(InputSurface* surface)
{
    // The order of adding is the stacking order: where surfaces overlap, Update lets the later one
    // win the hover.
    if (surface)
        m_surfaces.PushBack(surface);
}

void InputRouter::RemoveSurface(InputSurface* surface)
{
    for (uint64_t i = 0; i < m_surfaces.Size(); ++i)
    {
        if (m_surfaces[i] == surface)
        {
            m_surfaces.RemoveAt(i);
            break;
        }
    }
    if (surface == nullptr)
        return;
    // Focus is not handed to another surface; it stays empty until Update assigns it again.
    if (m_focused == surface)
        m_focused = nullptr;
    // Goes through SetCaptured so that the stuck counter and its warning flag are reset as well.
    if (m_captured == surface)
        SetCaptured(nullptr);
    // Left until the next Update, the hovered pointer would dangle once the caller frees the
    // surface; the next Update recomputes it anyway.
    if (m_hovered == surface)
        m_hovered = nullptr;
}

void InputRouter::SetCaptured(InputSurface* surface) noexcept
{
    // Setting the same surface again must not restart the count of stuck frames.
    if (surface == m_captured)
        return;
    m_captured = surface;
    m_stuckFrames = 0;
    m_stuckWarned = false;
}

void InputRouter::Update()
{
    IMouse* mouse = m_manager ? m_manager->Mouse() : nullptr;
    const Float2 p = mouse ? Float2(mouse->X(), mouse->Y()) : Float2();
    const Float2 d = mouse ? Float2(mouse->DeltaX(), mouse->DeltaY()) : Float2();
    const uint32_t hoverWindow = m_manager ? m_manager->HoverWindow() : 0;

    // While something outside owns the mouse nothing is hovered, so no press below can start a
    // capture or move the focus.
    m_hovered = nullptr;
    if (!m_externalMouseCapture)
        for (InputSurface* surface : m_surfaces)
            if (surface->m_window == hoverWindow && surface->m_fit.DstRect().Contains(p))
                m_hovered = surface; // the last one in the list is on top

    bool anyDown = false;
    bool anyPressed = false;
    bool anyHeldNow = false;
    // The side buttons X1 and X2 are not looked at: they neither start nor hold a capture, and do
    // not move the focus.
    if (mouse)
        for (MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle})
        {
            anyDown = anyDown || mouse->IsButtonDown(button);
            anyPressed = anyPressed || mouse->IsButtonPressed(button);
            anyHeldNow = anyHeldNow || mouse->IsButtonHeldNow(button);
        }

    // Release comes before start, so a press in the frame where an old capture ends can capture
    // the surface hovered now. A second button pressed during a drag changes nothing, because
    // m_captured is still set.
    if (m_captured && !(anyDown && !m_externalMouseCapture))
        SetCaptured(nullptr);
    if (!m_captured && !m_externalMouseCapture && m_hovered && anyPressed)
        SetCaptured(m_hovered);

    // The capture itself follows the events, which end it in the same Update as the last button-up;
    // what can hold it with no button down is a button-up the events missed, so the platform's own
    // state is the witness here.
    if (m_captured && !anyHeldNow)
    {
        ++m_stuckFrames;
        // The 30th such frame in a row logs. A frame with a button held resets the count but not
        // m_stuckWarned, so one capture logs at most once.
        if (m_stuckFrames >= kStuckCaptureFrames && !m_stuckWarned)
        {
            m_stuckWarned = true;
            core::Logf(core::LogLevel::Error, u8"Input",
                       u8"viewport capture STUCK: held {} frames with no mouse button down (leak - a button-up was "
                       u8"likely missed)",
                       m_stuckFrames);
        }
    }
    else
        m_stuckFrames = 0;

    // Without outside capture, a press over no surface leaves the focus where it was.
    if (m_externalKeyboardCapture)
        m_focused = nullptr;
    else if (m_hovered && (m_focusFollowsHover || anyPressed))
        m_focused = m_hovered;

    // Capture wins over hover, so motion during a drag keeps going to the surface where it began.
    InputSurface* pointerTarget = m_captured ? m_captured : m_hovered;
    for (InputSurface* surface : m_surfaces)
    {
        Float2 content;
        // If the pointer is in another window or does not map into the content, the previous
        // position stays.
        if (surface->m_window == hoverWindow && surface->m_fit.ToContent(p, content))
            surface->m_contentMouse = content;
        if (surface == pointerTarget)
        {
            // Turns window pixels into content units: with a scale of 2, a motion of 3 pixels
            // becomes 6 units.
            const Float2 scale = surface->m_fit.Scale();
            surface->m_contentDelta = Float2(d.x * scale.x, d.y * scale.y);
        }
        else
            surface->m_contentDelta = Float2();
        // Written for each surface in the list, so one that has just lost hover, focus or capture
        // has its gate shut in the same pass.
        surface->m_hovered = surface == m_hovered;
        surface->m_focused = surface == m_focused;
        surface->m_captured = surface == m_captured;
    }
}

} // namespace foundation::shell
