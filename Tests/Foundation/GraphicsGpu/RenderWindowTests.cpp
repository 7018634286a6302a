// Each GPU graphics device end to end (Vulkan, and WebGPU from the library beside the program): a
// real SDL2 window (Xvfb in tests), a render window over it, frames cleared through FrameContext,
// presented and read back from the swap-chain image, and the swap chain following the window's
// size. On Vulkan the validation layer runs with synchronization validation; on WebGPU the
// library's uncaptured errors and a lost device are its reports. Any of them fails the test.

#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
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
    for (const char* failing : {"[Vulkan ERROR]", "[Vulkan WARN]", "[Validation]", "[webgpu] uncaptured error",
             "[webgpu] device LOST"})
        if (std::strncmp(text, failing, std::strlen(failing)) == 0)
            g_log.validation.emplace_back(text);
    return true;
}

struct GpuBackend
{
    BackendType type;
    rhi::GraphicsApi api;
    const char* name;
};

void PrintTo(const GpuBackend& backend, std::ostream* out) { *out << backend.name; }

class RenderWindowTest : public ::testing::TestWithParam<GpuBackend>
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // The software Vulkan driver races with itself on the library's device threads (inside
        // the driver, where nothing of ours runs); the thread checker would fail on its code.
        if (GetParam().type == BackendType::WebGpu)
            GTEST_SKIP() << "WebGPU is not run under the thread checker";
#endif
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
        desc.backend = GetParam().type;
        desc.validation = true;
        auto created = CreateGraphicsDevice(desc);
        ASSERT_TRUE(created.HasValue());
        graphics = std::move(created.Value());
        if (graphics->Raw()->api != GetParam().api)
            GTEST_SKIP() << "no " << GetParam().name << " device";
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
        if (texel == nullptr)
            return {};
        const bool bgra = renderWindow->Swap()->Format() == rhi::TextureFormat::BGRA8UnormSrgb ||
                          renderWindow->Swap()->Format() == rhi::TextureFormat::BGRA8Unorm;
        std::vector<int> rgba = bgra ? std::vector<int>{texel[2], texel[1], texel[0], texel[3]}
                                     : std::vector<int>{texel[0], texel[1], texel[2], texel[3]};
        readBack->Unmap(); // a mapped buffer may not be copied into again (WebGPU)
        return rgba;
    }

    bool IsWebGpu() const { return GetParam().type == BackendType::WebGpu; }

    core::UniquePtr<shell::IShell> appShell;
    shell::IWindow* window = nullptr;
    core::UniquePtr<GraphicsDevice> graphics;
    core::UniquePtr<RenderWindow> renderWindow;
    rhi::Buffer* readBack = nullptr;
};

TEST_P(RenderWindowTest, FramesClearedThroughTheFrameContextReadBackFromTheSwapChainImage)
{
    if (IsWebGpu())
    {
        EXPECT_TRUE(Logged("[RHI] swapchain surface format: requested BGRA8UnormSrgb, negotiated BGRA8UnormSrgb"));
    }
    else
    {
        EXPECT_TRUE(Logged("[RHI] Vulkan surface WSI: X11 (from shell)"));
        EXPECT_TRUE(Logged("[RHI] swapchain surface format: requested B8G8R8A8_SRGB, negotiated B8G8R8A8_SRGB "
                           "[SRGB_NONLINEAR]"));
    }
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

TEST_P(RenderWindowTest, TheSwapChainFollowsAResizedWindow)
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

TEST_P(RenderWindowTest, AnOutOfDateChainIsRecreatedByTheRenderWindowItself)
{
    ASSERT_TRUE(Frame(1, 0, 0));
    // Resized behind the host's back: the driver reports the chain out of date or suboptimal,
    // and the render window recreates it at the window's size.
    window->SetSize(176, 132);
    renderWindow->width = 176;
    renderWindow->height = 132;
    FrameContext frame;
    if (IsWebGpu())
    {
        // The WebGPU library reports no size change: it remakes its own images at the chain's
        // configured size, and frames go on at that size until the host resizes the chain.
        ASSERT_TRUE(test::WaitUntil([&] { return Frame(0, 0, 1, &frame) && window->Width() == 176; },
            "the window's new width of 176 to be applied"));
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(Frame(0, 0, 1, &frame)) << "frame " << i;
            EXPECT_EQ(frame.width, 128u);
            EXPECT_EQ(Centre(), (std::vector<int>{0, 0, 255, 255}));
        }
        return;
    }
    ASSERT_TRUE(test::WaitUntil([&] { return Frame(0, 0, 1, &frame) && frame.width == 176; },
                                "the render window to recreate its chain at the window's new width of 176"));
    EXPECT_EQ(frame.width, 176u);
    EXPECT_EQ(frame.height, 132u);
    EXPECT_EQ(Centre(), (std::vector<int>{0, 0, 255, 255}));
}

// What the player's screenshot does: the whole presented back buffer copied out in the frame
// (the swap chain's images are copy sources) and every pixel read back as the clear colour.
TEST_P(RenderWindowTest, AScreenshotOfAPresentedFrameIsTheWholeClearedImage)
{
    rhi::Device* device = graphics->Raw();
    rhi::BufferDesc shotDesc;
    shotDesc.size = 128 * 96 * 4;
    shotDesc.usage = rhi::BufferUsage::CopyDst;
    shotDesc.memory = rhi::MemoryLocation::GpuToCpu;
    rhi::Buffer* shot = nullptr;
    ASSERT_EQ(device->CreateBuffer(shotDesc, shot), rhi::kStatusOk);
    appShell->ProcessEvents();
    FrameContext frame = renderWindow->BeginFrame();
    ASSERT_TRUE(frame.valid);
    ASSERT_EQ(frame.width, 128u);
    frame.Clear(0.0f, 1.0f, 0.0f, 1.0f);
    frame.encoder->TransitionTexture(frame.backbuffer, rhi::ResourceState::RenderTarget, rhi::ResourceState::CopySource);
    rhi::BufferTextureCopyRegion region;
    region.width = frame.width;
    region.height = frame.height;
    region.depth = 1;
    frame.encoder->CopyTextureToBuffer(frame.backbuffer, shot, region);
    frame.encoder->TransitionBuffer(shot, rhi::ResourceState::CopyDest, rhi::ResourceState::General);
    frame.encoder->TransitionTexture(frame.backbuffer, rhi::ResourceState::CopySource, rhi::ResourceState::RenderTarget);
    const uint32_t slot = frame.frameIndex;
    renderWindow->EndFrame(frame);
    EXPECT_TRUE(renderWindow->fences[slot]->Wait(renderWindow->fenceValues[slot], rhi::kNoTimeout));
    graphics->AdvanceFrame();
    device->WaitIdle();
    const auto* pixels = static_cast<const uint8_t*>(shot->Map());
    ASSERT_NE(pixels, nullptr);
    int wrong = 0;
    for (uint32_t i = 0; i < 128 * 96; ++i)
        wrong += pixels[i * 4 + 1] != 255 || pixels[i * 4 + 3] != 255 || pixels[i * 4] != 0 || pixels[i * 4 + 2] != 0;
    EXPECT_EQ(wrong, 0);
    shot->Unmap();
    device->DestroyBuffer(shot);
}

INSTANTIATE_TEST_SUITE_P(Gpu, RenderWindowTest,
    ::testing::Values(GpuBackend{BackendType::Vulkan, rhi::GraphicsApi::Vulkan, "Vulkan"},
        GpuBackend{BackendType::WebGpu, rhi::GraphicsApi::WebGpu, "WebGpu"}),
    [](const ::testing::TestParamInfo<GpuBackend>& info) { return std::string(info.param.name); });

} // namespace
} // namespace foundation::graphics
