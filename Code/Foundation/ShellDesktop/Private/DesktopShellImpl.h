// The desktop shell's classes over SDL2. Private to foundation.shell.desktop: nothing outside the
// module includes this header (it names SDL's opaque types); users reach the shell through
// CreateShell and the interfaces of Foundation/Shell/Shell.h. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/ShellDesktop/CommandDialogBackend.h"
#include "Foundation/ShellDesktop/DialogService.h"
#include "Foundation/Shell/Shell.h"

#include <cstdint>

// Declared here so that the header needs no SDL include. The tags must match SDL's own, including
// the leading underscore of the controller struct and the union for events, or the pointers would
// name different types.
struct SDL_Window;
struct SDL_Cursor;
struct _SDL_GameController;
union SDL_Event;

namespace foundation::shell {

// The native handles of an SDL window: X11 or Wayland by SDL's window-system report, else None.
NativeWindowHandle QueryNativeHandle(SDL_Window* window) noexcept;

// Wraps one SDL window. Size, id and the open flag are kept here and answered without asking SDL,
// while position, scale and minimized state are queried on each call.
class DesktopWindow final : public IWindow
{
public:
    // Reads the window's id and current size; owns `handle` from here on.
    explicit DesktopWindow(SDL_Window* handle) noexcept;
    ~DesktopWindow() override;
    // Two copies would both destroy the same SDL window.
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    uint32_t Id() const override { return m_id; }
    uint32_t Width() const override { return m_width; }
    uint32_t Height() const override { return m_height; }
    int32_t X() const override;
    int32_t Y() const override;
    void SetPosition(int32_t x, int32_t y) override;
    void SetSize(uint32_t width, uint32_t height) override;
    float ContentScale() const override;
    NativeWindowHandle Native() const override;
    bool IsOpen() const override { return m_open; }
    bool IsMinimized() const override;
    // Only clears the flag; the SDL window lives on until the manager frees this object. Nothing
    // sets the flag again, so a closed window cannot be reopened.
    void Close() override { m_open = false; }
    void StartTextInput() override;
    void StopTextInput() override;
    bool IsTextInputActive() const override { return m_textInput; }

    // Lent, not given away: the destructor still destroys the handle.
    SDL_Window* Handle() const noexcept { return m_handle; }
    // Updates the stored size without calling SDL, so it suits a size that SDL itself has
    // reported.
    void OnResized(uint32_t width, uint32_t height) noexcept
    {
        m_width = width;
        m_height = height;
    }

private:
    SDL_Window* m_handle;
    // SDL numbers its windows from 1, which leaves 0 free to mean no window; the manager's Find
    // relies on that.
    uint32_t m_id = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    bool m_open = true;
    bool m_textInput = false;
};

// Owns the windows and holds the window events for readers. An IWindow pointer obtained here is
// borrowed, and is good until the FlushDestroyed that follows its DestroyWindow, or until
// DestroyAllNow.
class DesktopWindowManager final : public IWindowManager
{
public:
    explicit DesktopWindowManager(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    ~DesktopWindowManager() override { DestroyAllNow(); }

    core::Result<IWindow*> CreateWindow(const WindowSettings& settings) override;
    void DestroyWindow(IWindow* window) override;
    // A view of the live list: creating a window or flushing destroyed ones can invalidate it, so
    // do neither while iterating over it.
    core::Span<IWindow* const> Windows() const override { return m_windowList; }
    IWindow* MainWindow() const override { return GetWindow(m_mainWindowId); }
    IWindow* GetWindow(uint32_t id) const override;
    core::Span<const WindowEvent> Events() const override { return m_events; }
    void FlushDestroyed() override;

    // Events pile up through PushEvent until this is called. A span taken from Events() earlier
    // must not be used across either call.
    void ClearEvents() noexcept { m_events.Clear(); }
    void PushEvent(const WindowEvent& event) { m_events.PushBack(event); }
    DesktopWindow* Find(uint32_t id) const noexcept;
    bool Owns(IWindow* window) const noexcept;
    void DestroyAllNow() noexcept;
    uint32_t MainWindowId() const noexcept { return m_mainWindowId; }

private:
    // Each owned window is freed through this allocator, so it must outlive the manager.
    core::IAllocator& m_allocator;
    core::Array<core::UniquePtr<DesktopWindow>> m_owned;
    // The same windows as m_owned, as interface pointers, so that Windows() can return a span
    // without building a list.
    core::Array<IWindow*> m_windowList;
    // Ids of closed windows waiting for FlushDestroyed. Ids are kept instead of pointers, so an
    // entry whose window is already gone simply matches nothing.
    core::Array<uint32_t> m_destroyQueue;
    core::Array<WindowEvent> m_events;
    uint32_t m_mainWindowId = 0;
};

// Keeps two snapshots of the keys, and derives the pressed and released edges by comparing them
// instead of storing them.
class DesktopKeyboard final : public IKeyboard
{
public:
    bool IsKeyDown(KeyCode key) const override { return m_current[Index(key)] != 0; }
    // Current 1 with previous 0 is a press; 1 with 1 is a key still held. If a key goes down and
    // up while m_previous stays 0, both arrays end at 0 and neither edge is reported.
    bool IsKeyPressed(KeyCode key) const override { return m_current[Index(key)] && !m_previous[Index(key)]; }
    bool IsKeyReleased(KeyCode key) const override { return !m_current[Index(key)] && m_previous[Index(key)]; }
    KeyModifiers Modifiers() const override { return m_modifiers; }

    void SetKey(KeyCode key, bool down) noexcept { m_current[Index(key)] = down ? 1 : 0; }
    void SetModifiers(KeyModifiers modifiers) noexcept { m_modifiers = modifiers; }
    void BeginFrame() noexcept;
    // Keeps every array access in bounds: a code at or beyond kKeyCodeCount shares slot 0, for
    // writing as well as reading.
    static uint32_t Index(KeyCode key) noexcept { return uint32_t(key) < kKeyCodeCount ? uint32_t(key) : 0; }

private:
    uint8_t m_current[kKeyCodeCount] = {};
    uint8_t m_previous[kKeyCodeCount] = {};
    KeyModifiers m_modifiers = KeyModifiers::None;
};

// Holds the pointer state in the same two-snapshot form as the keyboard, with position, motion and
// wheel values beside it. It also keeps SDL cursors, which the destructor gives up through
// ReleaseCursors.
class DesktopMouse final : public IMouse
{
public:
    // Has to be spelled out, because declaring the copy constructor below, even as deleted, stops
    // the compiler from supplying a default one.
    DesktopMouse() = default;
    ~DesktopMouse() override { ReleaseCursors(); }
    DesktopMouse(const DesktopMouse&) = delete;
    DesktopMouse& operator=(const DesktopMouse&) = delete;

    float X() const override { return m_x; }
    float Y() const override { return m_y; }
    float GlobalX() const override;
    float GlobalY() const override;
    float DeltaX() const override { return m_dx; }
    float DeltaY() const override { return m_dy; }
    float ScrollX() const override { return m_wheelX; }
    float ScrollY() const override { return m_wheelY; }
    bool IsButtonDown(MouseButton button) const override { return m_current[Index(button)] != 0; }
    bool IsButtonPressed(MouseButton button) const override
    {
        return m_current[Index(button)] && !m_previous[Index(button)];
    }
    bool IsButtonReleased(MouseButton button) const override
    {
        return !m_current[Index(button)] && m_previous[Index(button)];
    }
    bool RelativeMode() const override { return m_relative; }
    void SetRelativeMode(bool on) override;
    bool CursorVisible() const override { return m_cursorVisible; }
    void SetCursorVisible(bool visible) override;
    void SetCursor(CursorType type) override;
    void SetGlobalCapture(bool on) override;
    bool IsButtonHeldNow(MouseButton button) const override;

    // The window is borrowed. Whoever destroys it must see that the mouse no longer uses the
    // pointer.
    void SetWindow(SDL_Window* window) noexcept { m_window = window; }
    void OnMotion(float x, float y, float dx, float dy) noexcept;
    void OnButton(uint32_t index, bool down) noexcept;
    void OnWheel(float x, float y) noexcept;
    void BeginFrame() noexcept;
    void ReleaseCursors() noexcept;
    CursorType Cursor() const noexcept { return m_cursor; }
    static uint32_t Index(MouseButton button) noexcept
    {
        // The cast to unsigned also turns a negative value into a large one, so a single
        // comparison covers both ends of the range.
        return uint32_t(button) < kMouseButtonCount ? uint32_t(button) : 0;
    }

private:
    SDL_Window* m_window = nullptr;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_dx = 0.0f;
    float m_dy = 0.0f;
    float m_wheelX = 0.0f;
    float m_wheelY = 0.0f;
    uint8_t m_current[kMouseButtonCount] = {};
    uint8_t m_previous[kMouseButtonCount] = {};
    bool m_relative = false;
    bool m_cursorVisible = true;
    bool m_globalCapture = false;
    CursorType m_cursor = CursorType::Arrow;
    // One slot per cursor type, all null at the start.
    SDL_Cursor* m_cursors[kCursorTypeCount] = {};
};

// One controller, known by two numbers: the instance id by which SDL's events are matched to it,
// and the index under which the interface presents it, which SetIndex can change.
class DesktopGamepad final : public IGamepad
{
public:
    DesktopGamepad(_SDL_GameController* handle, uint32_t instanceId, int32_t index, core::StringView name);
    ~DesktopGamepad() override;
    DesktopGamepad(const DesktopGamepad&) = delete;
    DesktopGamepad& operator=(const DesktopGamepad&) = delete;

    int32_t Index() const override { return m_index; }
    // Views m_name, so the text is good only as long as this object.
    core::StringView Name() const override { return m_name; }
    // The handle doubles as the connection state; there is no separate flag to keep in step.
    bool Connected() const override { return m_handle != nullptr; }
    bool IsButtonDown(GamepadButton button) const override { return m_current[Index(button)] != 0; }
    bool IsButtonPressed(GamepadButton button) const override
    {
        return m_current[Index(button)] && !m_previous[Index(button)];
    }
    bool IsButtonReleased(GamepadButton button) const override
    {
        return !m_current[Index(button)] && m_previous[Index(button)];
    }
    float Axis(GamepadAxis axis) const override;
    void SetRumble(float low, float high, uint32_t durationMs) override;

    uint32_t Id() const noexcept { return m_instanceId; }
    _SDL_GameController* Handle() const noexcept { return m_handle; }
    void SetIndex(int32_t index) noexcept { m_index = index; }
    void SetButton(GamepadButton button, bool down) noexcept { m_current[Index(button)] = down ? 1 : 0; }
    // Forgets the handle without closing it and leaves name and button state as they are. A caller
    // that still needs the handle must read Handle() first.
    void Disconnect() noexcept { m_handle = nullptr; }
    void BeginFrame() noexcept;
    static uint32_t Index(GamepadButton button) noexcept
    {
        return uint32_t(button) < kGamepadButtonCount ? uint32_t(button) : 0;
    }

private:
    _SDL_GameController* m_handle;
    uint32_t m_instanceId;
    int32_t m_index;
    core::String m_name;
    uint8_t m_current[kGamepadButtonCount] = {};
    uint8_t m_previous[kGamepadButtonCount] = {};
};

// Lists the current touch points. An index is only a place in that list and can name another
// finger after a removal, so a finger is followed by its id.
class DesktopTouch final : public ITouch
{
public:
    int32_t TouchCount() const override { return int32_t(m_points.Size()); }
    bool GetTouchPoint(int32_t index, TouchPoint& out) const override;
    bool HasTouch() const override { return !m_points.IsEmpty(); }

    void AddOrUpdate(const TouchPoint& point);
    void Remove(uint64_t id) noexcept;

private:
    core::Array<TouchPoint> m_points;
};

// Holds the keyboard, mouse and touch devices by value, so their interface pointers are never null
// and stay good as long as the manager. Gamepads come and go, and are owned one by one through
// m_gamepads.
class DesktopInputManager final : public IInputManager
{
public:
    explicit DesktopInputManager(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    ~DesktopInputManager() override { ReleaseDevices(); }

    IKeyboard* Keyboard() override { return &m_keyboard; }
    IMouse* Mouse() override { return &m_mouse; }
    ITouch* Touch() override { return &m_touch; }
    // Counts the entries in the list, whether or not Connected() is true for them.
    int32_t GamepadCount() const override { return int32_t(m_gamepads.Size()); }
    IGamepad* GetGamepad(int32_t index) override;
    core::Span<const InputEvent> Events() const override { return m_events; }
    uint32_t HoverWindow() const override { return m_hoverWindow; }
    uint32_t FocusedWindow() const override { return m_focusWindow; }
    void Update() override;

    DesktopKeyboard& KeyboardDevice() noexcept { return m_keyboard; }
    DesktopMouse& MouseDevice() noexcept { return m_mouse; }
    DesktopTouch& TouchDevice() noexcept { return m_touch; }
    // The mouse is the one device that needs the window, so the pointer is passed on and not kept
    // here.
    void SetWindow(SDL_Window* window) noexcept { m_mouse.SetWindow(window); }
    // Appending may move the array, so a span from Events() must not be held across this call.
    void EmitEvent(const InputEvent& event) { m_events.PushBack(event); }
    void SetHoverWindow(uint32_t id) noexcept { m_hoverWindow = id; }
    void SetFocusWindow(uint32_t id) noexcept { m_focusWindow = id; }
    // SDL2 announces a controller by its device index; the pad is kept by its instance id.
    void AddGamepad(int32_t deviceIndex);
    DesktopGamepad* FindGamepadById(uint32_t instanceId) const noexcept;
    void RemoveGamepad(uint32_t instanceId);
    void ReleaseDevices() noexcept;

private:
    DesktopKeyboard m_keyboard;
    DesktopMouse m_mouse;
    DesktopTouch m_touch;
    core::IAllocator& m_allocator;
    core::Array<core::UniquePtr<DesktopGamepad>> m_gamepads;
    core::Array<InputEvent> m_events;
    // Window ids, not pointers, with 0 for none; looking one up in the window manager gives null
    // if that window has been freed.
    uint32_t m_hoverWindow = 0;
    uint32_t m_focusWindow = 0;
};

// Ties the parts together and owns them all by value, so the interface pointers it returns last
// exactly as long as the shell.
class DesktopShell final : public IShell
{
public:
    DesktopShell(core::IAllocator& allocator, const WindowSettings& settings);
    // Members are destroyed after this destructor's body has run. If the body shuts SDL down,
    // everything that calls SDL on release, such as the windows, must be released in it first.
    ~DesktopShell() override;
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    IWindowManager* WindowManager() override { return &m_windows; }
    IWindow* MainWindow() override { return m_windows.MainWindow(); }
    IInputManager* Input() override { return &m_input; }
    IDialogService* Dialogs() override { return &m_dialogs; }
    void ProcessEvents() override;
    bool IsRunning() const override;
    // Only clears the flag; no window is closed and nothing is freed here.
    void RequestExit() override { m_running = false; }
    void DrainDroppedFiles(core::Array<DroppedFile>& out) override;
    void SetClipboardText(core::StringView text) override;
    core::String GetClipboardText() const override;
    bool HasClipboardText() const override;

private:
    void HandleEvent(const ::SDL_Event& event);
    void HandleWindowEvent(const ::SDL_Event& event);
    void TakeQuit();

    // Declaration order matters from here on, because members are destroyed in reverse.
    DesktopWindowManager m_windows;
    DesktopInputManager m_input;
    // Must stay above m_dialogs: the dialog service keeps a reference to its backend and calls
    // CancelAll on it while being destroyed, so the backend has to go later.
    CommandDialogBackend m_dialogBackend;
    DesktopDialogService m_dialogs;
    bool m_sdlInitialised = false;
    bool m_running = true;
    core::Array<DroppedFile> m_droppedFiles;
};

} // namespace foundation::shell
