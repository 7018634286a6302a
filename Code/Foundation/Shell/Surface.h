// Input surfaces: several viewports sharing one window, each with its own gated view of the input
// devices. An InputSurface places its content in the window through a ContentFit and hands out
// device objects that implement the shell's device interfaces, so code written against IMouse or
// IKeyboard runs unchanged inside a viewport: positions come in content coordinates, buttons and
// wheel only while the pointer is over the surface or it holds the mouse capture, keys and gamepads
// only while it has focus. The InputRouter decides once per frame which surface is hovered, holds
// the capture and has focus, and writes each surface's gate and content-space pointer.
//
// Ownership: neither class owns the input manager; the router does not own its surfaces. A surface
// holds pointers to itself in its device objects, so it is neither copied nor moved. Main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Shell/Shell.h"

#include <cstdint>

namespace foundation::shell {

using core::ContentFit;
using core::FitMode;
using core::Float2;
using core::Rectangle;

class InputSurface;

class SurfaceMouse final : public IMouse
{
public:
    explicit SurfaceMouse(InputSurface* surface) noexcept : m_surface(surface) {}

    // Content coordinates and content-unit motion as the router (or ApplyGate) wrote them.
    float X() const override;
    float Y() const override;
    float GlobalX() const override;
    float GlobalY() const override;
    float DeltaX() const override;
    float DeltaY() const override;
    // Wheel and buttons: the manager's values while hovered or captured, else 0 / false.
    float ScrollX() const override;
    float ScrollY() const override;
    bool IsButtonDown(MouseButton button) const override;
    bool IsButtonPressed(MouseButton button) const override;
    bool IsButtonReleased(MouseButton button) const override;
    // Always forwarded: these act on the window, not on the viewport.
    bool RelativeMode() const override;
    void SetRelativeMode(bool on) override;
    bool CursorVisible() const override;
    void SetCursorVisible(bool visible) override;
    void SetCursor(CursorType type) override;
    void SetGlobalCapture(bool on) override;
    // Gated like IsButtonDown.
    bool IsButtonHeldNow(MouseButton button) const override;

private:
    IMouse* Inner() const;
    InputSurface* m_surface;
};

// Every query answers only while the surface is focused, else false (keys) or None (modifiers).
class SurfaceKeyboard final : public IKeyboard
{
public:
    explicit SurfaceKeyboard(InputSurface* surface) noexcept : m_surface(surface) {}

    bool IsKeyDown(KeyCode key) const override;
    bool IsKeyPressed(KeyCode key) const override;
    bool IsKeyReleased(KeyCode key) const override;
    KeyModifiers Modifiers() const override;

private:
    IKeyboard* Gated() const;
    InputSurface* m_surface;
};

// One gamepad index seen through a surface: identity and rumble always, buttons and axes only
// while the surface is focused.
class SurfaceGamepad final : public IGamepad
{
public:
    SurfaceGamepad() noexcept = default;
    void Bind(InputSurface* surface, int index) noexcept
    {
        m_surface = surface;
        m_index = index;
    }

    int32_t Index() const override { return m_index; }
    // Empty when unbound or when the manager has no gamepad at this index.
    core::StringView Name() const override;
    bool Connected() const override;
    bool IsButtonDown(GamepadButton button) const override;
    bool IsButtonPressed(GamepadButton button) const override;
    bool IsButtonReleased(GamepadButton button) const override;
    float Axis(GamepadAxis axis) const override;
    void SetRumble(float low, float high, uint32_t durationMs) override;

private:
    IGamepad* Pad() const;
    IGamepad* Gated() const;
    InputSurface* m_surface = nullptr;
    int32_t m_index = 0;
};

// The manager's touch points that land on the surface's fitted content, positions normalised across
// the content (0..1). Nothing counts while the window size or the content size is not positive.
class SurfaceTouch final : public ITouch
{
public:
    explicit SurfaceTouch(InputSurface* surface) noexcept : m_surface(surface) {}

    int32_t TouchCount() const override;
    bool GetTouchPoint(int32_t index, TouchPoint& out) const override;
    bool HasTouch() const override;

private:
    // Maps a manager point into the surface; false when it does not count.
    bool Map(const TouchPoint& point, TouchPoint& out) const;
    InputSurface* m_surface;
};

inline constexpr int kSurfaceGamepadCount = 8;

class InputSurface
{
public:
    InputSurface(IInputManager* manager, uint32_t window, const ContentFit& fit) noexcept;
    InputSurface(const InputSurface&) = delete;
    InputSurface& operator=(const InputSurface&) = delete;

    void SetFit(const ContentFit& fit) noexcept { m_fit = fit; }
    void SetRegion(Rectangle region) noexcept { m_fit.destination = region; }
    void SetContentSize(Float2 size) noexcept { m_fit.contentSize = size; }
    void SetFitMode(FitMode mode) noexcept { m_fit.mode = mode; }
    // Window pixels; touch positions (normalised to the window) are scaled by it.
    void SetWindowSize(Float2 size) noexcept { m_windowSize = size; }
    void SetWindow(uint32_t window) noexcept { m_window = window; }

    IInputManager* Raw() const noexcept { return m_manager; }
    const ContentFit& Fit() const noexcept { return m_fit; }
    uint32_t Window() const noexcept { return m_window; }
    Float2 WindowSize() const noexcept { return m_windowSize; }
    bool Hovered() const noexcept { return m_hovered; }
    bool Focused() const noexcept { return m_focused; }
    bool Captured() const noexcept { return m_captured; }
    bool MouseActive() const noexcept { return m_hovered || m_captured; }
    Float2 ContentMouse() const noexcept { return m_contentMouse; }
    Float2 ContentDelta() const noexcept { return m_contentDelta; }

    // For owners that route without an InputRouter.
    void ApplyGate(bool hovered, bool focused, bool captured, Float2 contentMouse, Float2 contentDelta) noexcept;

    SurfaceMouse* Mouse() noexcept { return &m_mouse; }
    SurfaceKeyboard* Keyboard() noexcept { return &m_keyboard; }
    SurfaceTouch* Touch() noexcept { return &m_touch; }
    // Null outside 0..7.
    SurfaceGamepad* Gamepad(int index) noexcept;

private:
    friend class InputRouter;

    IInputManager* m_manager;
    uint32_t m_window;
    ContentFit m_fit;
    Float2 m_windowSize;
    bool m_hovered = false;
    bool m_focused = false;
    bool m_captured = false;
    Float2 m_contentMouse;
    Float2 m_contentDelta;
    SurfaceMouse m_mouse;
    SurfaceKeyboard m_keyboard;
    SurfaceTouch m_touch;
    SurfaceGamepad m_gamepads[kSurfaceGamepadCount];
};

// Frames a capture may be held while the platform reports no mouse button down (IsButtonHeldNow)
// before the router reports it as stuck, once per capture.
inline constexpr uint32_t kStuckCaptureFrames = 30;

class InputRouter
{
public:
    explicit InputRouter(IInputManager* manager) noexcept : m_manager(manager) {}
    InputRouter(const InputRouter&) = delete;
    InputRouter& operator=(const InputRouter&) = delete;

    // Appends; null is ignored; a surface added twice is held twice.
    void AddSurface(InputSurface* surface);
    // Removes the first occurrence, keeping the order of the rest, and at once stops naming the
    // surface as hovered, focused or captured: the caller may destroy it right after.
    void RemoveSurface(InputSurface* surface);

    void SetFocusFollowsHover(bool on) noexcept { m_focusFollowsHover = on; }
    // Set by the owner while something outside the surfaces owns the mouse or the keyboard.
    void SetExternalCapture(bool mouse, bool keyboard) noexcept
    {
        m_externalMouseCapture = mouse;
        m_externalKeyboardCapture = keyboard;
    }

    InputSurface* Hovered() const noexcept { return m_hovered; }
    InputSurface* Focused() const noexcept { return m_focused; }
    InputSurface* Captured() const noexcept { return m_captured; }

    // Once per frame, after the shell has processed its events and before the surfaces are read.
    void Update();

private:
    void SetCaptured(InputSurface* surface) noexcept;

    IInputManager* m_manager;
    core::Array<InputSurface*> m_surfaces;
    InputSurface* m_hovered = nullptr;
    InputSurface* m_focused = nullptr;
    InputSurface* m_captured = nullptr;
    bool m_focusFollowsHover = false;
    bool m_externalMouseCapture = false;
    bool m_externalKeyboardCapture = false;
    uint32_t m_stuckFrames = 0;
    bool m_stuckWarned = false;
};

} // namespace foundation::shell
