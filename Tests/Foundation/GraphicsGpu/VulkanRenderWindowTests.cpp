// The Vulkan graphics device end to end: a real SDL2 window (Xvfb in tests), a render window over
// it, frames cleared through FrameContext and read back from the swap-chain image, and the swap
// chain following the window's size. The validation layer runs with synchronization validation;
// any message it reports fails the test.

#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace foundation::graphics {
namespace {

struct Captured
{
    std::mutex mutex;
    std::vector<std::string> validation;
    std::vector<std::string> all;
} g_log;

bool Sink(void*, bool, const char* text)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    g_log.all.emplace_back(text);
    // The device is wrapped by the validating backend as well: its reports fail the test too.
    if (std::strncmp(text, "[Vulkan ERROR]", 14) == 0 || std::strncmp(text, "[Vulkan WARN]", 13) == 0 ||
        std::strncmp(text, "[Validation]", 12) == 0)
        g_log.validation.emplace_back(text);
    return true;
}

class VulkanRenderWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "DISPLAY is unset: this test needs an X display (source Scripts/test-env.sh)";
        setenv("SDL_VIDEODRIVER", "x11", 1);
#if !defined(__SANITIZE_ADDRESS__) // see EnableSynchronizationValidation in the RHI's Vulkan tests
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
#endif
        {
            std::lock_guard<std::mutex> lock(g_log.mutex);
            g_log.validation.clear();
            g_log.all.clear();
        }
        rhi::SetLogSink(Sink, nullptr);
        shell::WindowSettings settings;
        settings.title = u8"render window test";
        settings.width = 128;
        settings.height = 96;
        appShell = shell::CreateShell(core::DefaultAllocator(), settings);
        ASSERT_TRUE(appShell);
        window = appShell->MainWindow();
        ASSERT_NE(window, nullptr);

        GraphicsDeviceDesc desc;
        desc.backend = BackendType::Vulkan;
        desc.validation = true;
        auto created = CreateGraphicsDevice(desc);
        ASSERT_TRUE(created.HasValue());
        graphics = std::move(created.Value());
        if (graphics->Raw()->api != rhi::GraphicsApi::Vulkan)
            GTEST_SKIP() << "no Vulkan device";
        auto made = graphics->CreateRenderWindow(*window, RenderWindowDesc{});
        ASSERT_TRUE(made.HasValue());
        renderWindow = std::move(made.Value());

        rhi::BufferDesc bufferDesc;
        bufferDesc.size = 4;
        bufferDesc.usage = rhi::BufferUsage::CopyDst;
        bufferDesc.memory = rhi::MemoryLocation::GpuToCpu;
        ASSERT_EQ(graphics->Raw()->CreateBuffer(bufferDesc, readBack), rhi::kStatusOk);
    }

    void TearDown() override
    {
        if (graphics && readBack)
        {
            graphics->Raw()->WaitIdle();
            graphics->Raw()->DestroyBuffer(readBack);
        }
        renderWindow.Reset();
        graphics.Reset();
        appShell.Reset();
        rhi::SetLogSink(nullptr, nullptr);
        std::lock_guard<std::mutex> lock(g_log.mutex);
        for (const std::string& message : g_log.validation)
            ADD_FAILURE() << message;
    }

    bool Logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(g_log.mutex);
        for (const std::string& line : g_log.all)
            if (line == text)
                return true;
        return false;
    }

    // What the player's host loop does each frame: follow the window's size, then one frame
    // cleared to the colour, whose centre texel is copied out of the back buffer before it is
    // presented. False when the frame was skipped.
    bool Frame(float r, float g, float b, FrameContext* out = nullptr)
    {
        appShell->ProcessEvents();
        if (window->Width() && window->Height() &&
            (window->Width() != renderWindow->width || window->Height() != renderWindow->height))
        {
            renderWindow->width = window->Width();
            renderWindow->height = window->Height();
            graphics->Raw()->WaitIdle();
            renderWindow->Swap()->Resize(window->Width(), window->Height());
        }
        FrameContext frame = renderWindow->BeginFrame();
        const bool valid = frame.valid;
        if (valid)
        {
            frame.Clear(r, g, b, 1.0f);
            frame.encoder->TransitionTexture(frame.backbuffer, rhi::ResourceState::RenderTarget,
                                             rhi::ResourceState::CopySource);
            rhi::BufferTextureCopyRegion region;
            region.originX = frame.width / 2;
            region.originY = frame.height / 2;
            region.width = 1;
            region.height = 1;
            region.depth = 1;
            frame.encoder->CopyTextureToBuffer(frame.backbuffer, readBack, region);
            frame.encoder->TransitionBuffer(readBack, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
            frame.encoder->TransitionTexture(frame.backbuffer, rhi::ResourceState::CopySource,
                                             rhi::ResourceState::RenderTarget);
            if (out)
                *out = frame;
            const uint32_t slot = frame.frameIndex;
            renderWindow->EndFrame(frame);
            EXPECT_TRUE(renderWindow->fences[slot]->Wait(renderWindow->fenceValues[slot], rhi::kNoTimeout));
        }
        graphics->AdvanceFrame();
        return valid;
    }

    // The centre texel read back, as RGBA whatever the swap chain's byte order.
    std::vector<int> Centre()
    {
        const auto* texel = static_cast<const uint8_t*>(readBack->Map());
        const bool bgra = renderWindow->Swap()->Format() == rhi::TextureFormat::BGRA8UnormSrgb ||
                          renderWindow->Swap()->Format() == rhi::TextureFormat::BGRA8Unorm;
        return bgra ? std::vector<int>{texel[2], texel[1], texel[0], texel[3]}
                    : std::vector<int>{texel[0], texel[1], texel[2], texel[3]};
    }

    core::UniquePtr<shell::IShell> appShell;
    shell::IWindow* window = nullptr;
    core::UniquePtr<GraphicsDevice> graphics;
    core::UniquePtr<RenderWindow> renderWindow;
    rhi::Buffer* readBack = nullptr;
};

TEST_F(VulkanRenderWindowTest, FramesClearedThroughTheFrameContextReadBackFromTheSwapChainImage)
{
    EXPECT_TRUE(Logged("[RHI] Vulkan surface WSI: X11 (from shell)"));
    EXPECT_TRUE(Logged("[RHI] swapchain surface format: requested B8G8R8A8_SRGB, negotiated B8G8R8A8_SRGB "
                       "[SRGB_NONLINEAR]"));
    EXPECT_EQ(renderWindow->Swap()->Format(), rhi::TextureFormat::BGRA8UnormSrgb);
    // Asked for validation, the caller holds the validating wrapper's device.
    EXPECT_NE(dynamic_cast<rhi::validation::ValidatedDevice*>(graphics->Raw()), nullptr);
    // More frames than slots and images: every slot waits for its previous frame.
    const float colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    for (const auto& c : colours)
    {
        FrameContext frame;
        ASSERT_TRUE(Frame(c[0], c[1], c[2], &frame));
        EXPECT_EQ(frame.width, 128u);
        EXPECT_EQ(frame.height, 96u);
        EXPECT_EQ(Centre(), (std::vector<int>{int(c[0] * 255), int(c[1] * 255), int(c[2] * 255), 255}));
    }
}

TEST_F(VulkanRenderWindowTest, TheSwapChainFollowsAResizedWindow)
{
    ASSERT_TRUE(Frame(1, 0, 0));
    window->SetSize(200, 150);
    // The X server applies the size when it gets to it; frames go on at the old size until then.
    FrameContext frame;
    ASSERT_TRUE(test::WaitUntil([&] { return Frame(0, 1, 0, &frame) && frame.width == 200; },
                                "a frame at the window's new width of 200"));
    EXPECT_EQ(frame.width, 200u);
    EXPECT_EQ(frame.height, 150u);
    EXPECT_EQ(Centre(), (std::vector<int>{0, 255, 0, 255}));
}

TEST_F(VulkanRenderWindowTest, AnOutOfDateChainIsRecreatedByTheRenderWindowItself)
{
    ASSERT_TRUE(Frame(1, 0, 0));
    // Resized behind the host's back: the driver reports the chain out of date or suboptimal,
    // and the render window recreates it at the window's size.
    window->SetSize(176, 132);
    renderWindow->width = 176;
    renderWindow->height = 132;
    FrameContext frame;
    ASSERT_TRUE(test::WaitUntil([&] { return Frame(0, 0, 1, &frame) && frame.width == 176; },
                                "the render window to recreate its chain at the window's new width of 176"));
    EXPECT_EQ(frame.width, 176u);
    EXPECT_EQ(frame.height, 132u);
    EXPECT_EQ(Centre(), (std::vector<int>{0, 0, 255, 255}));
}

} // namespace
} // namespace foundation::graphics
