// A graphics device brought up on a worker thread: it is handed over once, its messages appear
// when it is taken (never when it is not), and a Vulkan device made beside the window's creation
// renders into that window from the main thread.

#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/ShellDesktop/DesktopShell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace foundation::graphics {
namespace {

std::vector<std::string> g_messages;

bool Collect(void*, bool, const char* text)
{
    g_messages.emplace_back(text);
    return true;
}

class PendingGraphicsDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_messages.clear();
        rhi::SetLogSink(Collect, nullptr);
    }
    void TearDown() override { rhi::SetLogSink(nullptr, nullptr); }

    static GraphicsDeviceDesc Desc(BackendType backend)
    {
        GraphicsDeviceDesc desc;
        desc.backend = backend;
        return desc;
    }
};

TEST_F(PendingGraphicsDeviceTest, TheDeviceIsHandedOverOnce)
{
    PendingGraphicsDevice pending(Desc(BackendType::Null));
    core::Result<core::UniquePtr<GraphicsDevice>> first = pending.Take();
    ASSERT_TRUE(first.HasValue());
    ASSERT_TRUE(first.Value());
    EXPECT_NE(first.Value()->Raw(), nullptr);
    EXPECT_EQ(first.Value()->FramesInFlight(), 2u);
    core::Result<core::UniquePtr<GraphicsDevice>> second = pending.Take();
    EXPECT_FALSE(second.HasValue());
    EXPECT_EQ(second.Error(), core::ErrorCode::Unknown);
}

// WebGPU comes up with a few lines of its own (the library, its adapters, a feature): they wait
// for Take and then read as those of a device made at once, in their order; a pending device that
// is never taken leaves no line at all.
TEST_F(PendingGraphicsDeviceTest, CreationMessagesAppearWhenTakenAndOnlyThen)
{
    std::vector<std::string> direct;
    {
        core::Result<core::UniquePtr<GraphicsDevice>> made = CreateGraphicsDevice(Desc(BackendType::WebGpu));
        ASSERT_TRUE(made.HasValue()) << "the WebGPU library is linked beside this program by the build";
        direct = g_messages;
    }
    ASSERT_FALSE(direct.empty());
    g_messages.clear();
    {
        PendingGraphicsDevice pending(Desc(BackendType::WebGpu));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(g_messages.empty());
        core::Result<core::UniquePtr<GraphicsDevice>> taken = pending.Take();
        ASSERT_TRUE(taken.HasValue());
        EXPECT_EQ(taken.Value()->Raw()->api, rhi::GraphicsApi::WebGpu);
        EXPECT_EQ(g_messages, direct);
    }
    g_messages.clear();
    {
        PendingGraphicsDevice pending(Desc(BackendType::WebGpu));
    }
    EXPECT_TRUE(g_messages.empty());
    PendingGraphicsDevice d3d12(Desc(BackendType::D3D12));
    EXPECT_FALSE(d3d12.Take().HasValue());
    EXPECT_TRUE(g_messages.empty());
}

// What the player does: the driver starts on the worker while the shell opens its window; the
// device then makes the window's swap chain and presents a cleared frame from this thread.
TEST_F(PendingGraphicsDeviceTest, AVulkanDeviceMadeBesideTheWindowPresentsIntoIt)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "DISPLAY is unset: this test needs an X display (source Scripts/test-env.sh)";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    PendingGraphicsDevice pending(Desc(BackendType::Vulkan));
    shell::WindowSettings settings;
    settings.title = u8"pending device test";
    settings.width = 96;
    settings.height = 64;
    core::UniquePtr<shell::IShell> appShell = shell::CreateShell(core::DefaultAllocator(), settings);
    ASSERT_TRUE(appShell);
    ASSERT_NE(appShell->MainWindow(), nullptr);

    testing::internal::CaptureStderr();
    core::Result<core::UniquePtr<GraphicsDevice>> taken = pending.Take();
    const std::string banner = testing::internal::GetCapturedStderr();
    if (!taken.HasValue())
        GTEST_SKIP() << "no Vulkan device here";
    EXPECT_NE(banner.find("[Vulkan] validation layers: DISABLED\n"), std::string::npos);
    core::UniquePtr<GraphicsDevice> graphics = std::move(taken.Value());
    ASSERT_EQ(graphics->Raw()->api, rhi::GraphicsApi::Vulkan);

    auto made = graphics->CreateRenderWindow(*appShell->MainWindow(), RenderWindowDesc{});
    ASSERT_TRUE(made.HasValue());
    core::UniquePtr<RenderWindow> renderWindow = std::move(made.Value());
    appShell->ProcessEvents();
    FrameContext frame = renderWindow->BeginFrame();
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(frame.width, 96u);
    EXPECT_EQ(frame.height, 64u);
    frame.Clear(0.0f, 0.5f, 1.0f, 1.0f);
    const uint32_t slot = frame.frameIndex;
    renderWindow->EndFrame(frame);
    EXPECT_TRUE(renderWindow->fences[slot]->Wait(renderWindow->fenceValues[slot], rhi::kNoTimeout));
    renderWindow.Reset();
    graphics.Reset();
    appShell.Reset();
}

} // namespace
} // namespace foundation::graphics
