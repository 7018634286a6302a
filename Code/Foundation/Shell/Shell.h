// The platform shell: the engine's only view of the operating system's windows and input.
//
// Windows with their native handles, one event pump per frame, keyboard, mouse, gamepads and
// touch as polled devices plus a per-frame list of input events, the clipboard, dropped files and
// file and folder dialogs. Everything above (host loop, application, input actions, UI bridge,
// graphics surfaces) talks to these interfaces and never to the platform library. The desktop
// implementation lives in foundation.shell.desktop (CreateShell).
//
// Ownership: the shell owns its window manager, input manager and dialog service for its whole
// life; the window manager owns every window it created; the input manager owns its devices.
// Pointers handed out stay valid until the object is destroyed: a window until FlushDestroyed
// after its DestroyWindow, a gamepad until it is removed during ProcessEvents.
//
// Input frames: an input frame is the time between two IShell::ProcessEvents calls. Device state
// moves forward only there; "pressed" and "released" compare with the state at the end of the
// previous input frame. Between two calls every query gives the same answer, except those that
// read the platform at the call (IMouse::GlobalX/GlobalY, IGamepad::Axis, IWindow::X/Y/
// IsMinimized/ContentScale).
//
// Threads: main thread only. The one exception is documented on IDialogService.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Shell/ShellTypes.h"

#include <cstdint>

namespace foundation::shell {

class IWindow
{
public:
    virtual ~IWindow() = default;

    // Unique among the shell's windows; never 0.
    virtual uint32_t Id() const = 0;
    // The last known client size in pixels (resize events and SetSize update it).
    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    // Desktop position; 0 without a native window.
    virtual int32_t X() const = 0;
    virtual int32_t Y() const = 0;
    virtual void SetPosition(int32_t x, int32_t y) = 0;
    // Resizes and updates the cached size at once.
    virtual void SetSize(uint32_t width, uint32_t height) = 0;
    // The display scale of the window's display; 1.0 when unknown or not positive.
    virtual float ContentScale() const = 0;
    virtual NativeWindowHandle Native() const = 0;
    // True from creation until Close.
    virtual bool IsOpen() const = 0;
    virtual bool IsMinimized() const = 0;
    // Marks the window closed; it stays alive until destroyed.
    virtual void Close() = 0;
    // Platform text input (TextInput events, on-screen keyboard, input method) on or off for this
    // window; each does nothing when already in that state.
    virtual void StartTextInput() = 0;
    virtual void StopTextInput() = 0;
    virtual bool IsTextInputActive() const = 0;
};

class IWindowManager
{
public:
    virtual ~IWindowManager() = default;

    // Creates and owns a window; ErrorCode::Unknown when the platform refuses it. The first window
    // ever created becomes the main window for life.
    virtual core::Result<IWindow*> CreateWindow(const WindowSettings& settings) = 0;
    // Deferred destruction: a window of this manager is closed at once and queued until
    // FlushDestroyed; any other pointer is ignored.
    virtual void DestroyWindow(IWindow* window) = 0;
    // Live windows (queued ones included) in creation order.
    virtual core::Span<IWindow* const> Windows() const = 0;
    // The live window with the main window's id, else null.
    virtual IWindow* MainWindow() const = 0;
    virtual IWindow* GetWindow(uint32_t id) const = 0;
    // This input frame's window events in arrival order.
    virtual core::Span<const WindowEvent> Events() const = 0;
    // Destroys every queued window; called by the host at the end of a frame, after its render
    // windows let go of them.
    virtual void FlushDestroyed() = 0;
};

class IKeyboard
{
public:
    virtual ~IKeyboard() = default;

    // A KeyCode outside 0..116 is treated as Unknown (0), whose slot tracks the last unmapped key.
    virtual bool IsKeyDown(KeyCode key) const = 0;
    // Down now and up at the end of the previous input frame.
    virtual bool IsKeyPressed(KeyCode key) const = 0;
    // Up now and down at the end of the previous input frame.
    virtual bool IsKeyReleased(KeyCode key) const = 0;
    // The modifier state carried by the latest key event.
    virtual KeyModifiers Modifiers() const = 0;
};

class IMouse
{
public:
    virtual ~IMouse() = default;

    // Pointer position from the latest motion event, in pixels of that event's window.
    virtual float X() const = 0;
    virtual float Y() const = 0;
    // Pointer position on the desktop, read from the platform at the call.
    virtual float GlobalX() const = 0;
    virtual float GlobalY() const = 0;
    // Relative motion summed over this input frame.
    virtual float DeltaX() const = 0;
    virtual float DeltaY() const = 0;
    // Wheel amounts summed over this input frame.
    virtual float ScrollX() const = 0;
    virtual float ScrollY() const = 0;
    // A button outside 0..4 is treated as Left (0).
    virtual bool IsButtonDown(MouseButton button) const = 0;
    virtual bool IsButtonPressed(MouseButton button) const = 0;
    virtual bool IsButtonReleased(MouseButton button) const = 0;
    // Relative (captured, hidden-pointer) mode on the window the mouse belongs to.
    virtual bool RelativeMode() const = 0;
    virtual void SetRelativeMode(bool on) = 0;
    // Initially true.
    virtual bool CursorVisible() const = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    // Shows a system cursor; values above 19 are ignored.
    virtual void SetCursor(CursorType type) = 0;
    // Keeps mouse events coming while the pointer is outside the window (drags); does nothing when
    // already in that state.
    virtual void SetGlobalCapture(bool on) = 0;
    // Whether the platform reports the button held right now, read at the call rather than from
    // events, so a button-up the events missed shows. A mouse without a platform to ask answers
    // with the event-derived IsButtonDown.
    virtual bool IsButtonHeldNow(MouseButton button) const { return IsButtonDown(button); }
};

class IGamepad
{
public:
    virtual ~IGamepad() = default;

    // Position in the input manager's list (0-based); shifts down when an earlier pad is removed.
    virtual int32_t Index() const = 0;
    // Product name, empty when unknown.
    virtual core::StringView Name() const = 0;
    virtual bool Connected() const = 0;
    // A button outside 0..20 is treated as South (0).
    virtual bool IsButtonDown(GamepadButton button) const = 0;
    virtual bool IsButtonPressed(GamepadButton button) const = 0;
    virtual bool IsButtonReleased(GamepadButton button) const = 0;
    // Read from the platform at the call: raw signed 16-bit value / 32767 (sticks -1.00003..1,
    // triggers 0..1); 0 when not connected.
    virtual float Axis(GamepadAxis axis) const = 0;
    // Low- and high-frequency motor strengths 0..1 for `durationMs`; 0, 0, 0 stops rumble.
    virtual void SetRumble(float low, float high, uint32_t durationMs) = 0;
};

class ITouch
{
public:
    virtual ~ITouch() = default;

    // Fingers down.
    virtual int32_t TouchCount() const = 0;
    // False for an index outside 0..count-1 (`out` untouched).
    virtual bool GetTouchPoint(int32_t index, TouchPoint& out) const = 0;
    virtual bool HasTouch() const = 0;
};

class IInputManager
{
public:
    virtual ~IInputManager() = default;

    virtual IKeyboard* Keyboard() = 0;
    virtual IMouse* Mouse() = 0;
    virtual ITouch* Touch() = 0;
    virtual int32_t GamepadCount() const = 0;
    // Null for a negative or too large index.
    virtual IGamepad* GetGamepad(int32_t index) = 0;
    // This input frame's input events in arrival order.
    virtual core::Span<const InputEvent> Events() const = 0;
    // The window under the pointer, 0 when none.
    virtual uint32_t HoverWindow() const = 0;
    // The window with keyboard focus, 0 when none.
    virtual uint32_t FocusedWindow() const = 0;
    // Begins an input frame: current device state becomes previous, motion and wheel sums return
    // to zero, the event list is emptied. IShell::ProcessEvents calls it.
    virtual void Update() = 0;
};

// Receives the chosen paths (UTF-8); an empty span when the dialog failed or was cancelled.
using DialogResultFunction = core::Function<void(core::Span<const core::String>)>;

// Asynchronous file and folder dialogs: each Show call returns at once; the result function is
// called exactly once later. Show calls are made on the main thread. Where a result function runs
// is the implementation's to say (the desktop shell hands results over on the main thread inside
// ProcessEvents).
class IDialogService
{
public:
    virtual ~IDialogService() = default;

    virtual void ShowOpenFile(DialogResultFunction onResult, core::Span<const FileFilter> filters,
                              core::StringView defaultPath, bool allowMany, uint32_t parentWindowId) = 0;
    virtual void ShowSaveFile(DialogResultFunction onResult, core::Span<const FileFilter> filters,
                              core::StringView defaultPath, uint32_t parentWindowId) = 0;
    virtual void ShowOpenFolder(DialogResultFunction onResult, core::StringView defaultPath, bool allowMany,
                                uint32_t parentWindowId) = 0;
    // Shows a file or folder (an absolute path or a file:// URI) in the system file manager.
    virtual void OpenPath(core::StringView path) = 0;
};

// Decides whether a quit request (the platform's quit, or closing the main window) is honoured.
using QuitFilter = core::Function<bool()>;

class IShell
{
public:
    virtual ~IShell() = default;

    virtual IWindowManager* WindowManager() = 0;
    // The window manager's main window, null when there is none.
    virtual IWindow* MainWindow() = 0;
    virtual IInputManager* Input() = 0;
    virtual IDialogService* Dialogs() = 0;
    // Once per frame, before the frame's update: starts a new input frame, empties the window-event
    // list, then translates every pending platform event into device state, input events, window
    // events and queued dropped files.
    virtual void ProcessEvents() = 0;
    // True while the main window exists and is open and no quit was taken.
    virtual bool IsRunning() const = 0;
    // IsRunning is false from then on.
    virtual void RequestExit() = 0;
    // Appends the files dropped since the last call, oldest first, and forgets them. The base
    // implementation does nothing.
    virtual void DrainDroppedFiles(core::Array<DroppedFile>& out);
    virtual void SetClipboardText(core::StringView text) = 0;
    // Empty when the clipboard holds no text.
    virtual core::String GetClipboardText() const = 0;
    virtual bool HasClipboardText() const = 0;

    // When set, a quit request is honoured only if the filter returns true; when empty, always.
    void SetQuitFilter(QuitFilter filter) noexcept { m_quitFilter = static_cast<QuitFilter&&>(filter); }

protected:
    // The quit filter's verdict: true when no filter is set.
    bool QuitAllowed() { return !m_quitFilter || m_quitFilter(); }

    QuitFilter m_quitFilter;
};

} // namespace foundation::shell
