// The host's render windows on the null graphics device, over the in-memory shell.
#include "Foundation/RuntimeClient/App.h"

#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/RuntimeClient/ClientTestSupport.h"

#include <gtest/gtest.h>

using namespace foundation;
using client_test::FakeShell;
using client_test::RecordingApp;
using runtime::ApplicationHost;
using runtime_test::Calls;
using runtime_test::Journal;
using runtime_test::ScopedLogCapture;

namespace {

// The null backend, except that no surface can be made: every render window fails.
class SurfacelessBackend final : public rhi::Backend
{
public:
    explicit SurfacelessBackend(rhi::Backend* inner) : m_inner(inner) { initialized = true; }
    // Adapters come from the wrapped backend, so a device can still be made and the failure
    // appears when a render window needs a surface.
    rhi::Span<rhi::Adapter*> EnumerateAdapters() override { return m_inner->EnumerateAdapters(); }
    int CreateSurface(void*, void*, rhi::Surface*& out, rhi::SurfacePlatform) override
    {
        // A non-zero result means failure; the null out value leaves the caller no surface to use.
        out = nullptr;
        return 1;
    }
    void Destroy() override
    {
        // The inner backend goes first, as m_inner is out of reach after the Delete. The object
        // must therefore come from DefaultAllocator().New, and nothing may touch it after this
        // call.
        m_inner->Destroy();
        core::DefaultAllocator().Delete(this);
    }

private:
    rhi::Backend* m_inner;
};

core::UniquePtr<graphics::GraphicsDevice> NullDevice()
{
    auto device = graphics::CreateNullGraphicsDevice(2);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function with a result; on failure the caller gets an empty pointer.
    EXPECT_TRUE(device.HasValue());
    return device.HasValue() ? std::move(device.Value()) : core::UniquePtr<graphics::GraphicsDevice>();
}

class GraphicsHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shell::WindowSettings settings;
        settings.width = 640;
        settings.height = 480;
        // Made before any host starts, so it has id 1 and is the shell's main window, the one the
        // main render window attaches to.
        mainWindow = shell.windows.CreateWindow(settings).Value();
    }

    // Declared first, as shell and app keep its address and members are destroyed in reverse
    // order.
    Journal journal;
    FakeShell shell{journal};
    RecordingApp app{journal};
    core::UniquePtr<graphics::GraphicsDevice> device = NullDevice();
    shell::IWindow* mainWindow = nullptr;
};

} // namespace

TEST_F(GraphicsHostTest, MainRenderWindowIsMadeAtStartAndRenderedEveryFrame)
{
    ApplicationHost host(core::DefaultAllocator());
    host.Start(app, &shell, device.Get());
    EXPECT_EQ(journal, (Journal{"app:settings", "app:configure", "app:main-render-window", "app:startup",
                                "app:launch"}));
    ASSERT_EQ(host.Windows().Size(), 1u);
    graphics::RenderWindow* main = host.MainRenderWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Window(), mainWindow);
    EXPECT_EQ(main->Swap()->Width(), 640u);

    for (uint32_t frame = 1; frame <= 3; ++frame)
    {
        host.Tick(0.016f);
        // The device was made with 2 as its frame count, so the slot after each tick runs 1, 0, 1.
        EXPECT_EQ(device->CurrentFrame(), frame % 2);
    }
    EXPECT_EQ(app.renders, 3);
    EXPECT_EQ(app.rendered[0], main);
    host.Stop();
    EXPECT_TRUE(host.Windows().IsEmpty());
    EXPECT_EQ(host.MainRenderWindow(), nullptr);
}

TEST_F(GraphicsHostTest, SwapChainFollowsTheShellWindowButNeverToAZeroSize)
{
    ApplicationHost host(core::DefaultAllocator());
    host.Start(app, &shell, device.Get());
    graphics::RenderWindow* main = host.MainRenderWindow();
    ASSERT_NE(main, nullptr);
    const struct
    {
        uint32_t width, height;
        uint32_t swapWidth, swapHeight;
        bool drawn;
    } steps[] = {
        {800, 600, 800, 600, true},
        {0, 600, 800, 600, false}, // minimised to nothing: the frame is skipped, the swap chain kept
        {800, 600, 800, 600, true},
        {1024, 0, 800, 600, false},
        {1024, 768, 1024, 768, true},
    };
    // A zero in either dimension holds back both: at 1024x0 the swap chain stays 800x600 instead
    // of taking the new width. The return to 800x600 must draw again although the swap chain
    // already has that size.
    for (const auto& step : steps)
    {
        // No event accompanies the new size; the host has to find it by asking the window during
        // Tick.
        mainWindow->SetSize(step.width, step.height);
        const int before = app.renders;
        host.Tick(0.016f);
        EXPECT_EQ(main->width, step.swapWidth) << step.width << "x" << step.height;
        EXPECT_EQ(main->height, step.swapHeight);
        EXPECT_EQ(main->Swap()->Width(), step.swapWidth);
        EXPECT_EQ(main->Swap()->Height(), step.swapHeight);
        EXPECT_EQ(app.renders - before, step.drawn ? 1 : 0);
    }
    // Every frame advances the device's frame slot, drawn or not.
    EXPECT_EQ(device->CurrentFrame(), 5u % 2u);
    host.Stop();
}

TEST_F(GraphicsHostTest, OpenedWindowsRenderInOrderAndCloseOnceAtTheEndOfTheFrame)
{
    ApplicationHost host(core::DefaultAllocator());
    host.Start(app, &shell, device.Get());
    graphics::RenderWindow* main = host.MainRenderWindow();
    shell::WindowSettings settings;
    settings.width = 320;
    settings.height = 200;
    graphics::RenderWindow* second = host.OpenWindow(settings, graphics::RenderWindowDesc{});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Swap()->Width(), 320u);
    ASSERT_EQ(host.Windows().Size(), 2u);

    host.Tick(0.016f);
    EXPECT_EQ(app.rendered, (std::vector<graphics::RenderWindow*>{main, second}));

    // Closing twice in one frame closes once, after the frame has drawn it.
    app.rendered.clear();
    journal.clear();
    // The hook stays installed for the next tick as well, where it passes the pointer of a render
    // window that is already gone.
    app.onUpdate = [main](runtime::IApplicationHost& h) {
        h.CloseWindow(main);
        h.CloseWindow(main);
    };
    host.Tick(0.016f);
    EXPECT_EQ(app.rendered, (std::vector<graphics::RenderWindow*>{main, second}));
    // Calls strips the given suffix, so "destroy:1" yields "destroy"; a single element means
    // window 1 was destroyed once.
    EXPECT_EQ(Calls(journal, "1"), (std::vector<std::string>{"destroy"}));
    EXPECT_EQ(journal.back(), "flush");
    ASSERT_EQ(host.Windows().Size(), 1u);
    // The next render window moves up as main, though the fake shell no longer has a main window.
    EXPECT_EQ(host.MainRenderWindow(), second);

    // A window closed in an earlier frame is gone: closing it again touches nothing.
    journal.clear();
    host.Tick(0.016f);
    app.onUpdate = {};
    EXPECT_EQ(Calls(journal, "1"), std::vector<std::string>{});
    EXPECT_EQ(host.Windows().Size(), 1u);
    host.Stop();
}

TEST_F(GraphicsHostTest, OpenWindowFailuresReturnNullAndGiveTheShellWindowBack)
{
    ApplicationHost host(core::DefaultAllocator());
    host.Start(app, &shell, device.Get());
    // Here the shell fails before a window exists, so there is nothing to give back; the second
    // half covers a surface that fails after the window was made.
    shell.windows.refuseCreate = true;
    EXPECT_EQ(host.OpenWindow(shell::WindowSettings{}, graphics::RenderWindowDesc{}), nullptr);
    shell.windows.refuseCreate = false;
    host.Stop();

    rhi::Backend* inner = nullptr;
    ASSERT_EQ(rhi::null::CreateNullBackend(inner, core::DefaultAllocator()), 0);
    auto refusing = graphics::GraphicsDevice::FromBackend(core::DefaultAllocator().New<SurfacelessBackend>(inner), 2,
                                                          rhi::AdapterInfo::Features{});
    ASSERT_TRUE(refusing.HasValue());
    ScopedLogCapture log("Runtime");
    // The same application served the host above; clearing keeps that host's "app:launch" out of
    // the check below.
    journal.clear();
    ApplicationHost failing(core::DefaultAllocator());
    failing.Start(app, &shell, refusing.Value().Get());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[Error] failed to create the main render window (surface/swap "
                                                   "chain) - the application runs but renders NOTHING"}));
    EXPECT_EQ(failing.MainRenderWindow(), nullptr);
    EXPECT_EQ(Calls(journal, "launch"), (std::vector<std::string>{"app"}));

    const uint64_t windowsBefore = shell.windows.Windows().Size();
    journal.clear();
    EXPECT_EQ(failing.OpenWindow(shell::WindowSettings{}, graphics::RenderWindowDesc{}), nullptr);
    // The refused request took no id, so this window is number 2. It is flushed within OpenWindow,
    // without waiting for the end of a frame.
    EXPECT_EQ(journal, (Journal{"destroy:2", "flush"}));
    EXPECT_EQ(shell.windows.Windows().Size(), windowsBefore);
    failing.Tick(0.016f); // runs without drawing
    // The counter spans both hosts, and zero holds because the first was never ticked.
    EXPECT_EQ(app.renders, 0);
    failing.Stop();
}
