// The main loop over the real desktop shell (an X display, e.g. Xvfb) and the null graphics
// device: real windows with native handles, real event pumping, render windows over them.
#include "Foundation/RuntimeDesktop/RunApplication.h"

#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/RuntimeClient/ClientTestSupport.h"
#include "Foundation/ShellDesktop/DesktopShell.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace foundation;
using client_test::RecordingApp;
using runtime_test::Journal;

namespace {

// Member order matters here: journal is declared before app, which is constructed on it, and
// destruction runs in reverse, so the device is released before the shell.
class DesktopRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        // The skip returns from SetUp at once, leaving desktop and device empty; gtest then does
        // not run the test body that would dereference them.
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "DISPLAY is unset: this test needs an X display (source Scripts/test-env.sh)";
        shell::WindowSettings settings;
        settings.title = u8"host test";
        settings.width = 320;
        settings.height = 240;
        ::testing::internal::CaptureStdout();
        desktop = shell::CreateShell(core::DefaultAllocator(), settings);
        // Ends the capture begun before the shell was created and drops whatever creation printed.
        static_cast<void>(::testing::internal::GetCapturedStdout());
        ASSERT_TRUE(desktop);
        ASSERT_NE(desktop->MainWindow(), nullptr);
        auto created = graphics::CreateNullGraphicsDevice(2);
        ASSERT_TRUE(created.HasValue());
        device = std::move(created.Value());
    }

    Journal journal;
    RecordingApp app{journal};
    core::UniquePtr<shell::IShell> desktop;
    core::UniquePtr<graphics::GraphicsDevice> device;
};

} // namespace

TEST_F(DesktopRun, FramesRenderIntoTheShellWindowsUntilTheApplicationAsksToExit)
{
    app.quiet = true;
    graphics::RenderWindow* second = nullptr;
    std::vector<uint32_t> mainWidths;
    app.onUpdate = [&](runtime::IApplicationHost& host) {
        graphics::RenderWindow* main = host.MainRenderWindow();
        ASSERT_NE(main, nullptr);
        mainWidths.push_back(main->width);
        if (app.updates == 2)
        {
            shell::WindowSettings settings;
            settings.title = u8"second";
            settings.width = 200;
            settings.height = 150;
            second = host.OpenWindow(settings, graphics::RenderWindowDesc{});
            EXPECT_NE(second, nullptr);
            host.Shell()->MainWindow()->SetSize(400, 300);
        }
        // Closing during update 5 still lets the window draw in that frame, which is why it
        // renders four times (frames 2, 3, 4 and 5) and not three.
        if (app.updates == 5)
            host.CloseWindow(second);
        if (app.updates == 8)
            host.RequestExit(2);
    };
    EXPECT_EQ(runtime::RunApplication(app, *desktop, device.Get()), 2);
    EXPECT_EQ(app.updates, 8);
    // One frame per window each frame: the second window drew in frames 2 to 5.
    EXPECT_EQ(app.renders, 8 + 4);
    EXPECT_EQ(mainWidths.front(), 320u);
    // The resize is requested in update 2, but only the first and last widths are compared, so the
    // test does not depend on the frame in which the new size arrives.
    EXPECT_EQ(mainWidths.back(), 400u);
    EXPECT_EQ(desktop->WindowManager()->Windows().Size(), 1u);
}

TEST_F(DesktopRun, ShellQuitEndsTheLoopAfterTheFrameAndKeepsTheExitCode)
{
    app.onUpdate = [&](runtime::IApplicationHost& host) {
        // The host gets no exit code on this path, so the loop returns 0. The third frame still
        // renders before the loop stops: three updates, three renders.
        if (app.updates == 3)
            host.Shell()->RequestExit();
    };
    EXPECT_EQ(runtime::RunApplication(app, *desktop, device.Get()), 0);
    EXPECT_EQ(app.updates, 3);
    EXPECT_EQ(app.renders, 3);
}
