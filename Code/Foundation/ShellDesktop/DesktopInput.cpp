/*
 * Keeps what the keyboard, mouse, gamepads and touch points have done, and passes cursor, capture
 * and rumble requests on to SDL. Event handling writes the current state through calls such as
 * OnMotion, OnButton and AddOrUpdate. DesktopInputManager::Update opens a frame by copying current
 * buttons to previous ones and clearing the sums and the event list, so it has to run before that
 * frame's events are fed in. Global pointer position, IsButtonHeldNow and gamepad axes are asked
 * of SDL at the moment of the call and do not follow the frame.
 */
#include "Foundation/ShellDesktop/Private/DesktopShellImpl.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

namespace foundation::shell {

namespace {

// SDL2 has 12 system cursors; the eight single-edge resize cursors share the four two-way ones.
constexpr SDL_SystemCursor kSystemCursorOf[kCursorTypeCount] = {
    SDL_SYSTEM_CURSOR_ARROW,     // Arrow
    SDL_SYSTEM_CURSOR_IBEAM,     // IBeam
    SDL_SYSTEM_CURSOR_WAIT,      // Wait
    SDL_SYSTEM_CURSOR_CROSSHAIR, // Crosshair
    SDL_SYSTEM_CURSOR_WAITARROW, // WaitArrow
    SDL_SYSTEM_CURSOR_SIZENWSE,  // ResizeNWSE
    SDL_SYSTEM_CURSOR_SIZENESW,  // ResizeNESW
    SDL_SYSTEM_CURSOR_SIZEWE,    // ResizeEW
    SDL_SYSTEM_CURSOR_SIZENS,    // ResizeNS
    SDL_SYSTEM_CURSOR_SIZENWSE,  // ResizeNW
    SDL_SYSTEM_CURSOR_SIZENS,    // ResizeN
    SDL_SYSTEM_CURSOR_SIZENESW,  // ResizeNE
    SDL_SYSTEM_CURSOR_SIZEWE,    // ResizeE
    SDL_SYSTEM_CURSOR_SIZENWSE,  // ResizeSE
    SDL_SYSTEM_CURSOR_SIZENS,    // ResizeS
    SDL_SYSTEM_CURSOR_SIZENESW,  // ResizeSW
    SDL_SYSTEM_CURSOR_SIZEWE,    // ResizeW
    SDL_SYSTEM_CURSOR_SIZEALL,   // Move
    SDL_SYSTEM_CURSOR_NO,        // NotAllowed
    SDL_SYSTEM_CURSOR_HAND,      // Hand
};

// A motor strength as SDL's 16-bit value: × 65535, truncated, low 16 bits kept. Values outside
// 0..1 are not clamped here (the action runtime clamps); NaN and values no integer can hold give 0
// instead of an undefined conversion.
Uint16 MotorStrength(float strength) noexcept
{
    // 0.5 gives 32767.5 and so 32767 after truncation; 1.0 gives exactly 65535.
    const double scaled = double(strength) * 65535.0;
    // Written as a negated "less than" because every comparison with NaN is false, so NaN takes
    // this branch too. The bound lies just under 2^63 (about 9.22e18), which keeps the cast to
    // int64_t defined.
    if (!(std::fabs(scaled) < 9.0e18))
        return 0;
    // Going through int64_t and uint64_t makes the wrap well defined: 2.0 gives 131070 (0x1FFFE)
    // and keeps 0xFFFE, -1.0 gives -65535 and keeps 0x0001.
    return Uint16(uint64_t(int64_t(scaled)) & 0xFFFFu);
}

} // namespace

// ---- Keyboard ----------------------------------------------------------------------------------

void DesktopKeyboard::BeginFrame() noexcept
{
    // After the copy the two arrays differ only where a key changes during the new frame. A key
    // pressed and released within one frame leaves them equal again, so only the event list shows
    // it.
    std::memcpy(m_previous, m_current, sizeof(m_current));
}

// ---- Mouse -------------------------------------------------------------------------------------

float DesktopMouse::GlobalX() const
{
    // SDL accepts null for the coordinate that is not wanted.
    int x = 0;
    SDL_GetGlobalMouseState(&x, nullptr);
    return float(x);
}

float DesktopMouse::GlobalY() const
{
    int y = 0;
    SDL_GetGlobalMouseState(nullptr, &y);
    return float(y);
}

void DesktopMouse::SetRelativeMode(bool on)
{
    // Relative mode is process-wide in SDL2; it follows the window that has the mouse.
    if (m_window)
        SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
    m_relative = on;
}

void DesktopMouse::SetCursorVisible(bool visible)
{
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    m_cursorVisible = visible;
}

void DesktopMouse::SetCursor(CursorType type)
{
    const uint32_t index = uint32_t(type);
    // Guards both arrays indexed below; an unknown type leaves the cursor as it is.
    if (index >= kCursorTypeCount)
        return;
    // Each system cursor is made on first use and kept for later switches until ReleaseCursors
    // frees it.
    if (!m_cursors[index])
    {
        m_cursors[index] = SDL_CreateSystemCursor(kSystemCursorOf[index]);
        // The slot stays null after a failure, so the next request tries again, and m_cursor still
        // names the cursor last set.
        if (!m_cursors[index])
            return;
    }
    SDL_SetCursor(m_cursors[index]);
    m_cursor = type;
}

void DesktopMouse::SetGlobalCapture(bool on)
{
    // SDL is called only when the state changes.
    if (on == m_globalCapture)
        return;
    SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
    m_globalCapture = on;
}

// Asks SDL for the state at this moment instead of reading m_current, which changes only as events
// are handled.
bool DesktopMouse::IsButtonHeldNow(MouseButton button) const
{
    // Button indices are SDL's button numbers less one, as the events map them.
    return (SDL_GetGlobalMouseState(nullptr, nullptr) & (1u << Index(button))) != 0;
}

void DesktopMouse::OnMotion(float x, float y, float dx, float dy) noexcept
{
    m_x = x;
    m_y = y;
    // Position is replaced but motion adds up: events of 3 and 4 in one frame leave 7 until
    // BeginFrame.
    m_dx += dx;
    m_dy += dy;
}

void DesktopMouse::OnButton(uint32_t index, bool down) noexcept
{
    // Buttons past the tracked range keep no held state here.
    if (index < kMouseButtonCount)
        m_current[index] = down ? 1 : 0;
}

void DesktopMouse::OnWheel(float x, float y) noexcept
{
    m_wheelX += x;
    m_wheelY += y;
}

void DesktopMouse::BeginFrame() noexcept
{
    std::memcpy(m_previous, m_current, sizeof(m_current));
    // Only the sums start again at zero; position and held buttons carry over into the next frame.
    m_dx = m_dy = 0.0f;
    m_wheelX = m_wheelY = 0.0f;
}

void DesktopMouse::ReleaseCursors() noexcept
{
    for (SDL_Cursor*& cursor : m_cursors)
    {
        if (cursor)
            SDL_FreeCursor(cursor);
        // A cleared slot is not freed twice and lets SetCursor make the cursor again.
        cursor = nullptr;
    }
}

// ---- Gamepad -----------------------------------------------------------------------------------

DesktopGamepad::DesktopGamepad(_SDL_GameController* handle, uint32_t instanceId, int32_t index,
                               core::StringView name)
    : m_handle(handle), m_instanceId(instanceId), m_index(index), m_name(name)
{
}

DesktopGamepad::~DesktopGamepad()
{
    // The object owns the handle that AddGamepad opened.
    if (m_handle)
        SDL_GameControllerClose(m_handle);
}

float DesktopGamepad::Axis(GamepadAxis axis) const
{
    if (!m_handle || uint32_t(axis) >= kGamepadAxisCount)
        return 0.0f;
    // SDL's range is -32768 to 32767, so full deflection one way is exactly 1 and the other way
    // about -1.00003.
    return float(SDL_GameControllerGetAxis(m_handle, SDL_GameControllerAxis(axis))) / 32767.0f;
}

void DesktopGamepad::SetRumble(float low, float high, uint32_t durationMs)
{
    if (!m_handle)
        return;
    // The zero test below uses the converted values: a strength of 0.00001 scales to 0.66,
    // truncates to 0 and counts as off.
    const Uint16 lowStrength = MotorStrength(low);
    const Uint16 highStrength = MotorStrength(high);
    // SDL reads a duration of 0 with a non-zero strength as "until stopped"; a requested 0 ms is
    // the shortest rumble there is, never an endless one.
    if ((lowStrength != 0 || highStrength != 0) && durationMs == 0)
        durationMs = 1;
    SDL_GameControllerRumble(m_handle, lowStrength, highStrength, durationMs);
}

void DesktopGamepad::BeginFrame() noexcept
{
    std::memcpy(m_previous, m_current, sizeof(m_current));
}

// ---- Touch -------------------------------------------------------------------------------------

bool DesktopTouch::GetTouchPoint(int32_t index, TouchPoint& out) const
{
    if (index < 0 || uint64_t(index) >= m_points.Size())
        return false;
    out = m_points[uint64_t(index)];
    return true;
}

void DesktopTouch::AddOrUpdate(const TouchPoint& point)
{
    // The id identifies a finger, so a known id is overwritten and the list holds one entry per
    // finger. A move for an id not in the list adds it.
    for (TouchPoint& existing : m_points)
        if (existing.id == point.id)
        {
            existing = point;
            return;
        }
    m_points.PushBack(point);
}

void DesktopTouch::Remove(uint64_t id) noexcept
{
    for (uint64_t i = 0; i < m_points.Size(); ++i)
        if (m_points[i].id == id)
        {
            // Swap removal does not keep the order, so follow a finger by its id and not by its
            // index.
            m_points.RemoveAtSwap(i);
            return;
        }
}

// ---- Input manager -----------------------------------------------------------------------------

IGamepad* DesktopInputManager::GetGamepad(int32_t index)
{
    if (index < 0 || uint64_t(index) >= m_gamepads.Size())
        return nullptr;
    // The manager keeps ownership; the pointer dies when the gamepad is removed or the devices are
    // released.
    return m_gamepads[uint64_t(index)].Get();
}

void DesktopInputManager::Update()
{
    m_keyboard.BeginFrame();
    m_mouse.BeginFrame();
    for (core::UniquePtr<DesktopGamepad>& gamepad : m_gamepads)
        gamepad->BeginFrame();
    m_events.Clear();
}

void DesktopInputManager::AddGamepad(int32_t deviceIndex)
{
    // A device index is only a position in SDL's current list, while the instance id stays with
    // the controller as long as it is connected. A negative id means failure, and a known one
    // means the controller is already open.
    const SDL_JoystickID instanceId = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    if (instanceId < 0 || FindGamepadById(uint32_t(instanceId)))
        return;
    SDL_GameController* handle = SDL_GameControllerOpen(deviceIndex);
    if (!handle)
        return;
    const char* name = SDL_GameControllerName(handle);
    // The new gamepad's index is the current count, which is the place PushBack gives it below.
    DesktopGamepad* gamepad = m_allocator.New<DesktopGamepad>(
        handle, uint32_t(instanceId), int32_t(m_gamepads.Size()),
        core::StringView(reinterpret_cast<const char8_t*>(name ? name : "")));
    if (!gamepad)
    {
        // No object owns the handle yet, so it has to be closed by hand.
        SDL_GameControllerClose(handle);
        return;
    }
    m_gamepads.PushBack(core::UniquePtr<DesktopGamepad>(gamepad, &m_allocator));
}

DesktopGamepad* DesktopInputManager::FindGamepadById(uint32_t instanceId) const noexcept
{
    for (const core::UniquePtr<DesktopGamepad>& gamepad : m_gamepads)
        if (gamepad->Id() == instanceId)
            return gamepad.Get();
    return nullptr;
}

void DesktopInputManager::RemoveGamepad(uint32_t instanceId)
{
    for (uint64_t i = 0; i < m_gamepads.Size(); ++i)
    {
        if (m_gamepads[i]->Id() != instanceId)
            continue;
        // Destroying the entry closes its controller. Later gamepads move down and are renumbered
        // so that index and array place agree: of 0, 1 and 2, removing 1 turns 2 into 1.
        m_gamepads.RemoveAt(i);
        for (uint64_t j = 0; j < m_gamepads.Size(); ++j)
            m_gamepads[j]->SetIndex(int32_t(j));
        return;
    }
}

void DesktopInputManager::ReleaseDevices() noexcept
{
    // Both steps call into SDL, so they must come before SDL_Quit.
    m_gamepads.Clear();
    m_mouse.ReleaseCursors();
}

} // namespace foundation::shell
