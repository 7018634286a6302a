// Start-up, windows, quit handling, clipboard, cursors and text input of the desktop shell.
#include "ShellDesktopTestSupport.h"
#include "Support/FileTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's macros would clash with the engine's names.
#undef None
#undef Status
#undef Bool

#include <cstring>

namespace shelltest {
namespace {

// Covers the shell's life from start-up to exit, and the windows it manages. Start-up tests open
// the shell themselves, because the driver and the printed line are what they check; the others
// get an open shell from the ShellWindows fixture. Window tests either push SDL window events and
// call ProcessEvents, or call the window manager directly, then compare the reported events with
// the window's own state. Tests that depend on a real window system ask for a display first.
// Destroying a window takes two steps, DestroyWindow and then FlushDestroyed, and pointers stay
// usable between them.
class ShellStartup : public ShellFixture
{
};

TEST_F(ShellStartup, X11ShellPrintsItsLineAndHandsOutX11Handles)
{
    // Comes before the capture starts, so that a test ended here leaves no capture open.
    SHELL_REQUIRE_DISPLAY();
    ::testing::internal::CaptureStdout();
    Open();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Compared whole, so anything else printed to stdout during start-up fails the test.
    EXPECT_EQ(out, "[Shell] SDL video driver: x11 | main window WSI: X11\n");
    const NativeWindowHandle native = main->Native();
    EXPECT_EQ(native.kind, WindowSystem::X11);
    EXPECT_NE(native.display, nullptr);
    EXPECT_NE(native.window, 0u);
    // The window is made ready for Vulkan on X11; the dummy driver's window below must lack the
    // flag.
    EXPECT_TRUE(SDL_GetWindowFlags(SDL_GetWindowFromID(main->Id())) & SDL_WINDOW_VULKAN);
    EXPECT_TRUE(shell->IsRunning());
    EXPECT_EQ(main->Width(), 320u);
    EXPECT_EQ(main->Height(), 240u);
    EXPECT_EQ(main->ContentScale(), 1.0f);
    // SDL2 starts with text input on; the shell starts with it off.
    EXPECT_FALSE(main->IsTextInputActive());
    EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST_F(ShellStartup, DummyDriverGivesWindowsWithoutSurfaceHandles)
{
    ::testing::internal::CaptureStdout();
    // The argument forces the dummy driver even when a display is present.
    Open(true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Shell] SDL video driver: dummy | main window WSI: Unknown\n");
    const NativeWindowHandle native = main->Native();
    // No native handle exists here, so code that creates a surface has to look at kind before
    // using the other fields.
    EXPECT_EQ(native.kind, WindowSystem::None);
    EXPECT_EQ(native.display, nullptr);
    EXPECT_EQ(native.window, 0u);
    EXPECT_FALSE(SDL_GetWindowFlags(SDL_GetWindowFromID(main->Id())) & SDL_WINDOW_VULKAN);
    EXPECT_TRUE(shell->IsRunning());
}

TEST_F(ShellStartup, FailedStartLeavesAShellThatIsNotRunning)
{
    // SDL reads this variable to pick its video driver; a name that matches none makes the start
    // fail.
    ScopedEnv driver("SDL_VIDEODRIVER", "no-such-driver");
    ::testing::internal::CaptureStdout();
    shell = CreateShell(allocator, SmallWindow());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // Failure does not show as a null shell. Callers have to look at IsRunning or MainWindow.
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->MainWindow(), nullptr);
    EXPECT_FALSE(shell->IsRunning());
    // Processing events and asking for input must still work without a main window.
    shell->ProcessEvents();
    EXPECT_EQ(shell->Input()->GamepadCount(), 0);
}

// Opens the shell before each test, on the X display if there is one and on the dummy driver
// otherwise, so main and shell are ready in the test body.
class ShellWindows : public ShellFixture
{
protected:
    void SetUp() override { Open(!HasDisplay()); }
};

TEST_F(ShellWindows, ResizeFocusHoverReachTheWindowState)
{
    const uint32_t id = main->Id();
    Push(SdlWindowEvent(SDL_WINDOWEVENT_RESIZED, id, 640, 480));
    Push(SdlWindowEvent(SDL_WINDOWEVENT_RESIZED, id + 100, 1, 1)); // unknown window: nothing
    Push(SdlWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, id));
    Push(SdlWindowEvent(SDL_WINDOWEVENT_ENTER, id));
    shell->ProcessEvents();
    const std::vector<WindowEvent> resized = WindowEventsOf(WindowEventType::Resized);
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].windowId, id);
    EXPECT_EQ(resized[0].data1, 640);
    EXPECT_EQ(resized[0].data2, 480);
    // The SDL window was never really resized; the new size comes from the pushed event alone.
    EXPECT_EQ(main->Width(), 640u);
    EXPECT_EQ(main->Height(), 480u);
    ASSERT_EQ(WindowEventsOf(WindowEventType::FocusGained).size(), 1u);
    EXPECT_EQ(shell->Input()->FocusedWindow(), id);
    EXPECT_EQ(shell->Input()->HoverWindow(), id);

    // The focus and hover ids are cleared only by an event that names the window they hold.
    // Otherwise a late loss from one window could wipe the focus another has just gained.
    Push(SdlWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST, id + 7)); // another window lost focus: reported only
    Push(SdlWindowEvent(SDL_WINDOWEVENT_LEAVE, id + 7));
    shell->ProcessEvents();
    EXPECT_EQ(WindowEventsOf(WindowEventType::FocusLost).size(), 1u);
    EXPECT_EQ(WindowEventsOf(WindowEventType::Resized).size(), 0u); // the list is per input frame
    EXPECT_EQ(shell->Input()->FocusedWindow(), id);
    EXPECT_EQ(shell->Input()->HoverWindow(), id);
    Push(SdlWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST, id));
    Push(SdlWindowEvent(SDL_WINDOWEVENT_LEAVE, id));
    shell->ProcessEvents();
    // Zero means that no window has the focus or the pointer.
    EXPECT_EQ(shell->Input()->FocusedWindow(), 0u);
    EXPECT_EQ(shell->Input()->HoverWindow(), 0u);

    // The new size can be read at once, without a ProcessEvents call in between.
    main->SetSize(300, 200);
    EXPECT_EQ(main->Width(), 300u);
    EXPECT_EQ(main->Height(), 200u);
}

// With no quit filter set, nothing holds the close back: it is reported once, the window counts as
// closed, and the shell stops running with it.
TEST_F(ShellWindows, ClosingTheMainWindowIsOneCloseRequestAndStopsTheShell)
{
    Push(SdlWindowEvent(SDL_WINDOWEVENT_CLOSE, main->Id()));
    shell->ProcessEvents();
    const std::vector<WindowEvent> closes = WindowEventsOf(WindowEventType::CloseRequested);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].windowId, main->Id());
    EXPECT_FALSE(main->IsOpen());
    EXPECT_FALSE(shell->IsRunning());
    Settle(); // no quit follows the close
    EXPECT_TRUE(WindowEventsOf(WindowEventType::CloseRequested).empty());
}

// The filter is asked about a quit and about closing the main window, and its refusal swallows
// both. A secondary window's close is reported without asking.
TEST_F(ShellWindows, QuitFilterKeepsTheMainWindowButSecondaryClosesAreReported)
{
    int asked = 0;
    // Refers to a local counter; it is replaced below before that counter goes out of scope.
    shell->SetQuitFilter([&asked] {
        ++asked;
        return false;
    });
    core::Result<IWindow*> second = shell->WindowManager()->CreateWindow(SmallWindow(u8"second"));
    ASSERT_TRUE(second.HasValue());
    IWindow* other = second.Value();
    EXPECT_EQ(shell->MainWindow(), main); // the first window stays the main one
    // Lets the new window's own start-up events pass, so they do not mix with the pushed ones.
    Settle();

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    Push(SdlWindowEvent(SDL_WINDOWEVENT_CLOSE, main->Id()));
    Push(SdlWindowEvent(SDL_WINDOWEVENT_CLOSE, other->Id()));
    shell->ProcessEvents();
    // Three events, two questions: the quit and the main window's close. The third event concerns
    // the other window.
    EXPECT_EQ(asked, 2);
    const std::vector<WindowEvent> closes = WindowEventsOf(WindowEventType::CloseRequested);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].windowId, other->Id());
    EXPECT_TRUE(other->IsOpen()); // closing it is the application's business
    EXPECT_TRUE(main->IsOpen());
    EXPECT_TRUE(shell->IsRunning());

    // Now the quit is allowed. SDL_QUIT names no window, so the shell reports it as a close
    // request for the main one.
    shell->SetQuitFilter([] { return true; });
    Push(quit);
    shell->ProcessEvents();
    ASSERT_EQ(WindowEventsOf(WindowEventType::CloseRequested).size(), 1u);
    EXPECT_EQ(WindowEventsOf(WindowEventType::CloseRequested)[0].windowId, main->Id());
    EXPECT_FALSE(main->IsOpen());
    EXPECT_FALSE(shell->IsRunning());
}

TEST_F(ShellWindows, DestroyedWindowsLiveUntilFlushed)
{
    IWindowManager* windows = shell->WindowManager();
    IWindow* other = windows->CreateWindow(SmallWindow(u8"second")).Value();
    ASSERT_EQ(windows->Windows().Size(), 2u);
    EXPECT_EQ(windows->GetWindow(other->Id()), other);
    // No window has the id 0, the same value that stands for no focus.
    EXPECT_EQ(windows->GetWindow(0), nullptr);

    windows->DestroyWindow(nullptr); // not ours: ignored
    // Marks the window closed and stops the shell, but the object stays: MainWindow still returns
    // it and main can still be read until the flush.
    windows->DestroyWindow(main);
    EXPECT_FALSE(main->IsOpen());
    EXPECT_EQ(windows->MainWindow(), main);
    EXPECT_FALSE(shell->IsRunning());
    windows->FlushDestroyed();
    // From here on main dangles and must not be used. The second window is not promoted to main,
    // which is why the shell stays stopped although a window is left.
    EXPECT_EQ(windows->MainWindow(), nullptr);
    EXPECT_EQ(shell->MainWindow(), nullptr);
    ASSERT_EQ(windows->Windows().Size(), 1u);
    EXPECT_EQ(windows->Windows()[0], other);
    EXPECT_FALSE(shell->IsRunning());
    // Event processing has to cope with a missing main window.
    shell->ProcessEvents();
}

TEST_F(ShellWindows, RequestExitStopsForGood)
{
    // Stops the shell without touching its windows, so IsRunning can be false while the main
    // window is still open.
    shell->RequestExit();
    EXPECT_FALSE(shell->IsRunning());
    EXPECT_TRUE(main->IsOpen());
}

TEST_F(ShellWindows, TextInputFollowsTheWindowSwitch)
{
    main->StartTextInput();
    EXPECT_TRUE(main->IsTextInputActive());
    EXPECT_TRUE(SDL_IsTextInputActive());
    // Starting twice is not counted: the single stop that follows turns text input off both for
    // the window and in SDL.
    main->StartTextInput();
    main->StopTextInput();
    EXPECT_FALSE(main->IsTextInputActive());
    EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST_F(ShellWindows, CursorsClipboardAndMouseModes)
{
    SHELL_REQUIRE_DISPLAY();
    IMouse* mouse = shell->Input()->Mouse();
    // Runs through the 20 cursor types, 0 to 19; 20 is the first value out of range.
    for (uint32_t type = 0; type < 20; ++type)
    {
        mouse->SetCursor(CursorType(type));
        EXPECT_EQ(SDL_GetCursor() != nullptr, true) << type;
    }
    // The cursor left by the loop. The pointer staying the same shows that the bad value set
    // nothing, not even a default.
    SDL_Cursor* current = SDL_GetCursor();
    mouse->SetCursor(CursorType(20)); // ignored
    EXPECT_EQ(SDL_GetCursor(), current);

    EXPECT_TRUE(mouse->CursorVisible());
    mouse->SetCursorVisible(false);
    EXPECT_FALSE(mouse->CursorVisible());
    // SDL_QUERY only reads the state, so the check does not change what it checks.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    mouse->SetCursorVisible(true);
    mouse->SetRelativeMode(true);
    EXPECT_TRUE(mouse->RelativeMode());
    mouse->SetRelativeMode(false);
    // Nothing is read back here; the two calls only have to get through on a real display.
    mouse->SetGlobalCapture(true);
    mouse->SetGlobalCapture(false);

    // Ends in a two-byte character, so a conversion that is not UTF-8 would show in the round
    // trip.
    shell->SetClipboardText(u8"copied \xC3\xA9");
    EXPECT_TRUE(shell->HasClipboardText());
    EXPECT_EQ(shell->GetClipboardText(), u8"copied \xC3\xA9");
}

TEST_F(ShellWindows, MinimizedStateComesFromTheWindowSystem)
{
    SHELL_REQUIRE_DISPLAY();
    // Xvfb runs no window manager; set the state a window manager would set on minimising.
    const NativeWindowHandle native = main->Native();
    ASSERT_EQ(native.kind, WindowSystem::X11);
    // Borrowed from the shell's window, not opened here, so it must not be closed here.
    Display* display = static_cast<Display*>(native.display);
    // Passing False makes the server create the atom if it is not there yet, so the result is
    // usable without any window manager.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    EXPECT_FALSE(main->IsMinimized());
    // Xlib takes 32-bit property data as an array of longs, which is how Atom is stored, so its
    // address fits. Replace drops any states set before.
    XChangeProperty(display, Window(native.window), state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&hidden), 1);
    // Xlib buffers requests; without the flush the change could sit in the client while the loop
    // below waits for it.
    XFlush(display);
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            shell->ProcessEvents();
            return main->IsMinimized();
        },
        "the window to report the hidden state set on it as minimised"));
}

TEST_F(ShellWindows, PositionIsReadFromTheWindowSystem)
{
    SHELL_REQUIRE_DISPLAY();
    WindowSettings settings = SmallWindow(u8"placed");
    settings.positioned = true;
    settings.x = 40;
    settings.y = 50;
    IWindow* placed = shell->WindowManager()->CreateWindow(settings).Value();
    // A loaded X server may place the window after its start-up events have gone quiet.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            shell->ProcessEvents();
            return placed->X() == 40 && placed->Y() == 50;
        },
        "the window system to place the window at (40, 50)"))
        << placed->X() << ", " << placed->Y();
}

TEST_F(ShellWindows, RefusedWindowsAreAnErrorAndChangeNothing)
{
    WindowSettings settings = SmallWindow(u8"too large");
    // SDL2 refuses windows wider or higher than 16384, so creation fails on either driver.
    settings.width = 20000; // beyond what SDL makes
    core::Result<IWindow*> refused = shell->WindowManager()->CreateWindow(settings);
    ASSERT_FALSE(refused.HasValue());
    EXPECT_EQ(refused.Error(), core::ErrorCode::Unknown);
    // The failed window leaves no entry behind, and the main window is untouched.
    EXPECT_EQ(shell->WindowManager()->Windows().Size(), 1u);
    EXPECT_EQ(shell->MainWindow(), main);
}

TEST_F(ShellWindows, FullscreenWithoutANearModeWarnsAndStillMakesTheWindow)
{
    SHELL_REQUIRE_DISPLAY();
    struct Row
    {
        FullscreenMode mode;
        uint32_t width;
        bool warnsNoMode;
    };
    // The width is used for the height as well. 9000 is far from usual display modes yet below
    // SDL's window limit, so the window can still be made. Desktop fullscreen needs no mode of its
    // own and therefore has nothing to warn about.
    const Row rows[] = {
        {FullscreenMode::Exclusive, 9000, true},
        {FullscreenMode::Exclusive, 320, false},
        {FullscreenMode::Desktop, 9000, false},
    };
    for (const Row& row : rows)
    {
        // One recorder per row, so a warning from an earlier row cannot count for a later one.
        test::LogRecorder log;
        WindowSettings settings = SmallWindow(u8"fullscreen");
        settings.fullscreen = row.mode;
        settings.width = row.width;
        settings.height = row.width;
        core::Result<IWindow*> window = shell->WindowManager()->CreateWindow(settings);
        ASSERT_TRUE(window.HasValue()) << row.width;
        bool warned = false;
        // Looks for the exact message among all entries, because other log lines may come with it.
        for (const test::LogRecorder::Entry& entry : log.entries)
            warned = warned || (entry.level == core::LogLevel::Warning && entry.category == "Shell" &&
                                entry.message == "no fullscreen mode near " + std::to_string(row.width) + "x" +
                                                     std::to_string(row.width) + "; the desktop's is used");
        EXPECT_EQ(warned, row.warnsNoMode) << row.width;
        shell->WindowManager()->DestroyWindow(window.Value());
        // Without the flush the fullscreen window would still exist when the next row creates its
        // own.
        shell->WindowManager()->FlushDestroyed();
    }
}

} // namespace
} // namespace shelltest
