/*
 * Runs the application's desktop side on SDL: it starts the library, opens the main window and
 * turns SDL's events into input events, window events and device state. ProcessEvents is the
 * per-frame step: it clears the last frame's data, empties SDL's queue through HandleEvent and
 * then delivers finished dialogs. A quit, or a close of the main window, that QuitAllowed accepts
 * closes that window and clears m_running, which IsRunning takes into account. A failed start
 * still leaves an object, but one that is not running, with SDL's text kept for LastShellFailure.
 */
#include "Foundation/ShellDesktop/DesktopShell.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/ShellDesktop/Private/DesktopShellImpl.h"

#include <SDL.h>

#include <cstring>
#include <utility>

namespace foundation::shell {

namespace {

constexpr core::StringView kCategory = u8"Shell";

// SDL's modifier state to KeyModifiers: both shifts keep their bits, the eight bits from left Ctrl
// to Caps move down four places, Scroll becomes 0x400; level 5 and mode are dropped.
KeyModifiers MapModifiers(uint32_t sdl) noexcept
{
    // Left Shift with left Ctrl is 0x41 in SDL: 0x1 stays, 0x40 moves down to 0x4, and the result
    // is 0x5.
    uint32_t out = sdl & 0x3u;
    out |= (sdl & 0x3FC0u) >> 4;
    // Scroll is handled apart from the shift because moving it down four places would give 0x800,
    // not 0x400.
    if (sdl & 0x8000u)
        out |= 0x400u;
    return KeyModifiers(out);
}

// SDL's controller button numbers (positional face buttons) to GamepadButton.
constexpr GamepadButton kGamepadButtonOf[kGamepadButtonCount] = {
    GamepadButton::South,        GamepadButton::East,         GamepadButton::West,
    GamepadButton::North,        GamepadButton::Back,         GamepadButton::Guide,
    GamepadButton::Start,        GamepadButton::LeftStick,    GamepadButton::RightStick,
    GamepadButton::LeftShoulder, GamepadButton::RightShoulder, GamepadButton::DpadUp,
    GamepadButton::DpadDown,     GamepadButton::DpadLeft,     GamepadButton::DpadRight,
    GamepadButton::Misc1,        GamepadButton::RightPaddle1, GamepadButton::LeftPaddle1,
    GamepadButton::RightPaddle2, GamepadButton::LeftPaddle2,  GamepadButton::Touchpad,
};

// Fields not set here keep InputEvent's defaults, so each event case fills in only what applies to
// it.
InputEvent MakeEvent(InputEventType type, uint32_t windowId) noexcept
{
    InputEvent event;
    event.type = type;
    event.windowId = windowId;
    return event;
}

// SDL's error text at the last failed start (one shell at a time, main thread).
core::String& ShellFailure()
{
    static core::String s_failure;
    return s_failure;
}

void RecordShellFailure()
{
    // Call this before any further SDL call, which could replace the error text. The text is
    // copied because SDL reuses its buffer.
    const char* error = SDL_GetError();
    ShellFailure() = core::String(core::StringView(reinterpret_cast<const char8_t*>(error ? error : "")));
}

// A windowed main window the display cannot hold could not be seen whole (and beyond the window
// system's limits cannot be made at all): it opens at the default size. The default itself is
// always taken as it is (the headless drivers report displays smaller than it).
WindowSettings FitToDisplay(const WindowSettings& settings)
{
    SDL_Rect bounds{};
    // Fullscreen settings pass unchanged, and so do all settings when the display size cannot be
    // read or is empty. The check for positive sizes also keeps the unsigned casts below from
    // wrapping.
    if (settings.fullscreen != FullscreenMode::Windowed || SDL_GetDisplayBounds(0, &bounds) != 0 || bounds.w <= 0 ||
        bounds.h <= 0)
        return settings;
    const WindowSettings defaults;
    // On each axis the limit is the larger of display and default. If the default were 1280 wide,
    // a display of 1024 would still accept 1280 but not 1281.
    const uint32_t widest = uint32_t(bounds.w) > defaults.width ? uint32_t(bounds.w) : defaults.width;
    const uint32_t tallest = uint32_t(bounds.h) > defaults.height ? uint32_t(bounds.h) : defaults.height;
    if (settings.width <= widest && settings.height <= tallest)
        return settings;
    // One side that is too large replaces both, so the window does not end up with a mixed shape;
    // the other settings are kept.
    WindowSettings fitted = settings;
    fitted.width = defaults.width;
    fitted.height = defaults.height;
    core::Logf(core::LogLevel::Warning, kCategory,
               u8"a main window of {} x {} does not fit the display ({} x {}) - it opens at the default {} x {}",
               settings.width, settings.height, bounds.w, bounds.h, fitted.width, fitted.height);
    return fitted;
}

} // namespace

// The view points into the stored text, which the next shell's constructor replaces; copy it to
// keep it longer.
core::StringView LastShellFailure() noexcept { return ShellFailure().GetView(); }

// A constructor cannot return an error, so each failure path records SDL's text, clears m_running
// and returns early. The creator has to ask IsRunning before using the shell.
DesktopShell::DesktopShell(core::IAllocator& allocator, const WindowSettings& settings)
    : m_windows(allocator), m_input(allocator), m_dialogs(allocator, m_dialogBackend, &m_windows)
{
    // Tells SDL that the program has its own entry point and does not go through SDL_main; it has
    // to come before SDL_Init.
    SDL_SetMainReady();
    // Closing the last window is one close request, not a close request and a quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Face buttons by position (South is always the bottom one), not by printed label.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    // Cleared first, so that a text from an earlier start is not taken for a failure of this one.
    ShellFailure() = core::String();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
    {
        RecordShellFailure();
        m_running = false;
        return;
    }
    // Set as soon as SDL_Init succeeds, so the destructor calls SDL_Quit even when the window
    // below cannot be made.
    m_sdlInitialised = true;
    // SDL2 turns text input on with the video subsystem; windows start with it off.
    SDL_StopTextInput();

    core::Result<IWindow*> created = m_windows.CreateWindow(FitToDisplay(settings));
    if (!created.HasValue())
    {
        RecordShellFailure();
        m_running = false;
        return;
    }
    // The result is only an IWindow; looking it up by id gives the concrete window, whose SDL
    // handle the input side needs.
    DesktopWindow* window = m_windows.Find(created.Value()->Id());
    m_input.SetWindow(window ? window->Handle() : nullptr);

    const char* driver = SDL_GetCurrentVideoDriver();
    core::String line(u8"[Shell] SDL video driver: ");
    line.Append(core::StringView(reinterpret_cast<const char8_t*>(driver ? driver : "unknown")));
    line.Append(u8" | main window WSI: ");
    line.Append(core::StringView(reinterpret_cast<const char8_t*>(WindowSystemName(created.Value()->Native().kind))));
    line.Append(u8"\n");
    core::sys::ConsoleWrite(line.Data(), line.Size());
}

DesktopShell::~DesktopShell()
{
    // Dialogs first: their tools are ended and their requests freed while everything else stands.
    m_dialogBackend.CancelAll();
    // Controllers, cursors and windows belong to SDL and have to be gone before SDL_Quit.
    m_input.ReleaseDevices();
    m_windows.DestroyAllNow();
    if (m_sdlInitialised)
        SDL_Quit();
}

// True needs a main window that is still open and no failed start or accepted quit. The pointer is
// tested first because it is empty when no window was made.
bool DesktopShell::IsRunning() const
{
    IWindow* main = m_windows.MainWindow();
    return main && m_running && main->IsOpen();
}

// Appends to out without clearing it and hands each file over once. ProcessEvents does not empty
// this list, so files wait across frames until they are drained.
void DesktopShell::DrainDroppedFiles(core::Array<DroppedFile>& out)
{
    for (DroppedFile& file : m_droppedFiles)
        out.PushBack(std::move(file));
    m_droppedFiles.Clear();
}

void DesktopShell::SetClipboardText(core::StringView text)
{
    // A view need not end in a zero byte, which SDL requires. The copy only has to last for the
    // call, since SDL keeps its own.
    const core::detail::NullTerminated copy(text);
    SDL_SetClipboardText(copy.CStr());
}

core::String DesktopShell::GetClipboardText() const
{
    // SDL hands over a heap string that the caller must release with SDL_free, so it is copied
    // before it is freed.
    char* text = SDL_GetClipboardText();
    core::String out;
    if (text)
    {
        out = core::String(core::StringView(reinterpret_cast<const char8_t*>(text)));
        SDL_free(text);
    }
    return out;
}

bool DesktopShell::HasClipboardText() const
{
    return SDL_HasClipboardText() == SDL_TRUE;
}

void DesktopShell::ProcessEvents()
{
    // Clearing comes before polling; the other way round, this frame's events would be wiped
    // before anyone could read them.
    m_input.Update();
    m_windows.ClearEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event))
        HandleEvent(event);
    // Dialog results are handed over here, on the main thread, never on the thread that made them.
    m_dialogs.DeliverCompleted();
}

// SDL_QUIT names no window, so it is reported as a close request of the main window, and readers
// of window events see both kinds of exit alike. Without a main window only m_running changes. The
// caller has already asked QuitAllowed.
void DesktopShell::TakeQuit()
{
    if (DesktopWindow* main = m_windows.Find(m_windows.MainWindowId()))
    {
        main->Close();
        m_windows.PushEvent({WindowEventType::CloseRequested, main->Id(), 0, 0});
    }
    m_running = false;
}

void DesktopShell::HandleWindowEvent(const SDL_Event& event)
{
    const SDL_WindowEvent& window = event.window;
    const uint32_t id = window.windowID;
    switch (window.event)
    {
    case SDL_WINDOWEVENT_RESIZED:
        // Sizes for a window the shell does not own are dropped.
        if (DesktopWindow* owned = m_windows.Find(id))
        {
            // Negative sizes become 0 before the unsigned cast, which would turn -1 into
            // 4294967295.
            owned->OnResized(uint32_t(window.data1 > 0 ? window.data1 : 0), uint32_t(window.data2 > 0 ? window.data2 : 0));
            m_windows.PushEvent({WindowEventType::Resized, id, window.data1, window.data2});
        }
        break;
    case SDL_WINDOWEVENT_ENTER: m_input.SetHoverWindow(id); break;
    case SDL_WINDOWEVENT_LEAVE:
        // Cleared only if this window is still the hovered one: when the pointer's arrival in
        // window 2 is reported before its leaving window 1, the hover stays on 2.
        if (m_input.HoverWindow() == id)
            m_input.SetHoverWindow(0);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        m_input.SetFocusWindow(id);
        m_windows.PushEvent({WindowEventType::FocusGained, id, 0, 0});
        // SDL settles a focus change a little after the display reports it, and keys pressed in
        // between reach no window; the line tells a driver of several windows when keys count.
        core::Logf(core::LogLevel::Info, kCategory, u8"window {} has the keyboard focus", id);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // The same order problem as with the hover: a late loss must not erase the focus another
        // window has just gained.
        if (m_input.FocusedWindow() == id)
            m_input.SetFocusWindow(0);
        m_windows.PushEvent({WindowEventType::FocusLost, id, 0, 0});
        break;
    case SDL_WINDOWEVENT_CLOSE:
    {
        // Id 0 stands for no window, so it cannot count as the main one.
        const bool isMain = id != 0 && id == m_windows.MainWindowId();
        // A refused close leaves nothing behind: no event is pushed and the window stays open.
        if (isMain && !QuitAllowed())
            break;
        // For other windows this request is all that happens here; only the main window is closed
        // on the spot.
        m_windows.PushEvent({WindowEventType::CloseRequested, id, 0, 0});
        if (isMain)
        {
            if (DesktopWindow* main = m_windows.Find(id))
                main->Close();
            m_running = false;
        }
        break;
    }
    default: break;
    }
}

void DesktopShell::HandleEvent(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_QUIT:
        if (QuitAllowed())
            TakeQuit();
        break;
    case SDL_WINDOWEVENT: HandleWindowEvent(event); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    {
        const bool down = event.type == SDL_KEYDOWN;
        const uint32_t scancode = uint32_t(event.key.keysym.scancode);
        InputEvent out = MakeEvent(down ? InputEventType::KeyDown : InputEventType::KeyUp, event.key.windowID);
        // SDL numbers its scancodes by the USB HID keyboard usages (A is 4 in both), so the value
        // needs no conversion first.
        out.key = KeyCodeFromHidUsage(scancode);
        out.modifiers = MapModifiers(event.key.keysym.mod);
        // Logged on the press only, so the release does not repeat the line.
        if (down && out.key == KeyCode::Unknown)
        {
            const char* name = SDL_GetScancodeName(SDL_Scancode(scancode));
            core::Logf(core::LogLevel::Debug, kCategory, u8"unmapped key scancode {} ('{}')", scancode,
                       core::StringView(reinterpret_cast<const char8_t*>(name ? name : "")));
        }
        m_input.EmitEvent(out);
        m_input.KeyboardDevice().SetKey(out.key, down);
        m_input.KeyboardDevice().SetModifiers(out.modifiers);
        break;
    }
    case SDL_TEXTINPUT:
    {
        // Whole code points only: text longer than one event's room follows in further events.
        const char* text = event.text.text;
        // The length is bounded by the array, so the scan cannot run past it even without a
        // terminator.
        const uint64_t size = strnlen(text, sizeof(event.text.text));
        uint64_t offset = 0;
        // The body runs at least once, so an empty text still gives one event. The loop relies on
        // TakeTextInput taking at least one byte while any are left.
        do
        {
            InputEvent out = MakeEvent(InputEventType::TextInput, event.text.windowID);
            offset += TakeTextInput(out, text + offset, size - offset);
            m_input.EmitEvent(out);
        } while (offset < size);
        break;
    }
    case SDL_MOUSEMOTION:
    {
        const SDL_MouseMotionEvent& motion = event.motion;
        // Motion sets the hover too, so it is right even if no enter event came first.
        m_input.SetHoverWindow(motion.windowID);
        InputEvent out = MakeEvent(InputEventType::MouseMove, motion.windowID);
        out.x = float(motion.x);
        out.y = float(motion.y);
        out.deltaX = float(motion.xrel);
        out.deltaY = float(motion.yrel);
        m_input.EmitEvent(out);
        m_input.MouseDevice().OnMotion(out.x, out.y, out.deltaX, out.deltaY);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    {
        const SDL_MouseButtonEvent& button = event.button;
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        // SDL counts buttons from 1 (left 1, middle 2, right 3), so left becomes index 0. A button
        // number of 0 would wrap to a huge index and is mapped to Other instead.
        const uint32_t index = button.button >= 1 ? uint32_t(button.button) - 1 : uint32_t(MouseButton::Other);
        InputEvent out = MakeEvent(down ? InputEventType::MouseButtonDown : InputEventType::MouseButtonUp,
                                   button.windowID);
        // The event shows an index out of range as Other, while OnButton below gets the index
        // itself and ignores it if it is out of range.
        out.button = index < kMouseButtonCount ? MouseButton(index) : MouseButton::Other;
        out.x = float(button.x);
        out.y = float(button.y);
        m_input.EmitEvent(out);
        m_input.MouseDevice().OnButton(index, down);
        break;
    }
    case SDL_MOUSEWHEEL:
    {
        InputEvent out = MakeEvent(InputEventType::MouseWheel, event.wheel.windowID);
        // The precise fields keep the fractions of a notch that smooth wheels and touchpads
        // report.
        out.x = event.wheel.preciseX;
        out.y = event.wheel.preciseY;
        m_input.EmitEvent(out);
        m_input.MouseDevice().OnWheel(out.x, out.y);
        break;
    }
    case SDL_CONTROLLERAXISMOTION:
    {
        DesktopGamepad* gamepad = m_input.FindGamepadById(uint32_t(event.caxis.which));
        // An event may still be queued for a gamepad that is already gone. The range check comes
        // before the cast to GamepadAxis.
        if (!gamepad || event.caxis.axis >= kGamepadAxisCount)
            break;
        // Controller events name no window, so they go to the one with the keyboard focus, or to 0
        // when there is none.
        InputEvent out = MakeEvent(InputEventType::GamepadAxisMotion, m_input.FocusedWindow());
        out.gamepadAxis = GamepadAxis(event.caxis.axis);
        out.gamepadIndex = gamepad->Index();
        // Scaled as in DesktopGamepad::Axis, so event and poll agree. Nothing is stored on the
        // gamepad, because Axis reads from SDL.
        out.value = float(event.caxis.value) / 32767.0f;
        m_input.EmitEvent(out);
        break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    {
        DesktopGamepad* gamepad = m_input.FindGamepadById(uint32_t(event.cbutton.which));
        // The range check also guards the table lookup below.
        if (!gamepad || event.cbutton.button >= kGamepadButtonCount)
            break;
        const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
        InputEvent out = MakeEvent(down ? InputEventType::GamepadButtonDown : InputEventType::GamepadButtonUp,
                                   m_input.FocusedWindow());
        out.gamepadButton = kGamepadButtonOf[event.cbutton.button];
        out.gamepadIndex = gamepad->Index();
        m_input.EmitEvent(out);
        // The state is kept under the mapped button, the same value the event carries.
        gamepad->SetButton(out.gamepadButton, down);
        break;
    }
    // The field "which" is a device index when a controller is added but an instance id when one
    // is removed, so the two calls take different kinds of number.
    case SDL_CONTROLLERDEVICEADDED: m_input.AddGamepad(event.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: m_input.RemoveGamepad(uint32_t(event.cdevice.which)); break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
    {
        const SDL_TouchFingerEvent& finger = event.tfinger;
        const InputEventType type = event.type == SDL_FINGERDOWN   ? InputEventType::TouchDown
                                    : event.type == SDL_FINGERMOTION ? InputEventType::TouchMove
                                                                     : InputEventType::TouchUp;
        InputEvent out = MakeEvent(type, finger.windowID);
        out.touchId = uint64_t(finger.fingerId);
        // SDL gives finger positions as fractions of the window, usually 0 to 1, not in the window
        // coordinates of the mouse events.
        out.x = finger.x;
        out.y = finger.y;
        // A lifted finger has no pressure to report, so value keeps its default.
        if (type != InputEventType::TouchUp)
            out.value = finger.pressure;
        m_input.EmitEvent(out);
        // The lifted finger leaves the list here, so polling no longer finds it, though its
        // TouchUp event stays readable for the frame.
        if (type == InputEventType::TouchUp)
            m_input.TouchDevice().Remove(out.touchId);
        else
            m_input.TouchDevice().AddOrUpdate({out.touchId, finger.x, finger.y, finger.pressure});
        break;
    }
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
    {
        char* file = event.drop.file;
        // Dropped text and the begin and complete marks are not recorded; they only reach the free
        // below.
        if (event.type == SDL_DROPFILE && file)
        {
            // SDL2's drop carries no position: the pointer is where the file was let go.
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            DroppedFile dropped;
            dropped.windowId = event.drop.windowID;
            dropped.x = float(x);
            dropped.y = float(y);
            dropped.path = core::String(core::StringView(reinterpret_cast<const char8_t*>(file)));
            m_droppedFiles.PushBack(std::move(dropped));
        }
        SDL_free(file); // the receiver owns SDL's copy, also for the drops that are ignored
        break;
    }
    default: break;
    }
}

// A shell comes back even when SDL or the window failed to start, so a non-null result is no proof
// of success. The pointer gets the same allocator that made the object, so that it is released
// there.
core::UniquePtr<IShell> CreateShell(core::IAllocator& allocator, const WindowSettings& settings)
{
    DesktopShell* shell = allocator.New<DesktopShell>(allocator, settings);
    return core::UniquePtr<IShell>(shell, &allocator);
}

} // namespace foundation::shell
