// Presentation on the Vulkan backend: surfaces from the handles of a real SDL2 window (Xvfb in
// tests), swap chains with their log lines, a cleared image read back, recreation on resize and
// when the chain is out of date, and the choices of present mode, surface format and image count.

#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiVulkan/SwapChain.h"
#include "Foundation/ShellDesktop/DesktopShell.h"

#include "Support/WaitUntil.h"
#include "VulkanFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

namespace foundation::rhi::vulkan {
namespace {

using testing_support::g_log;

bool Logged(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    return std::find(g_log.all.begin(), g_log.all.end(), text) != g_log.all.end();
}

TEST(VulkanSwapChainChoices, PresentModeFallsBackByPreference)
{
    constexpr VkPresentModeKHR kFifoOnly[] = {VK_PRESENT_MODE_FIFO_KHR};
    constexpr VkPresentModeKHR kImmediateFifo[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR};
    constexpr VkPresentModeKHR kAll[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR,
                                         VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR};
    struct Row
    {
        PresentMode requested;
        const VkPresentModeKHR* offered;
        uint32_t count;
        VkPresentModeKHR expected;
    };
    const Row rows[] = {
        {PresentMode::Mailbox, kAll, 4, VK_PRESENT_MODE_MAILBOX_KHR},
        {PresentMode::FifoRelaxed, kAll, 4, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
        {PresentMode::Mailbox, kImmediateFifo, 2, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {PresentMode::Immediate, kFifoOnly, 1, VK_PRESENT_MODE_FIFO_KHR},
        {PresentMode::FifoRelaxed, kImmediateFifo, 2, VK_PRESENT_MODE_FIFO_KHR},
        {PresentMode(9), kAll, 4, VK_PRESENT_MODE_FIFO_KHR},
    };
    for (const Row& row : rows)
        EXPECT_EQ(choosePresentMode(row.requested, row.offered, row.count), row.expected)
            << "requested " << int(row.requested);
}

TEST(VulkanSwapChainChoices, SurfaceFormatAndImageCount)
{
    constexpr VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    constexpr VkColorSpaceKHR other = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
    const VkSurfaceFormatKHR unormOnly[] = {{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, other}};
    const VkSurfaceFormatKHR both[] = {{VK_FORMAT_B8G8R8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb},
                                       {VK_FORMAT_R16G16B16A16_SFLOAT, other}};
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_B8G8R8A8_SRGB, unormOnly, 2).format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_B8G8R8A8_SRGB, unormOnly, 2).colorSpace, other);
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_R16G16B16A16_SFLOAT, both, 3).format, VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_R8G8B8A8_SRGB, both, 3).format, VK_FORMAT_B8G8R8A8_SRGB);
    const VkSurfaceFormatKHR odd[] = {{VK_FORMAT_R5G6B5_UNORM_PACK16, srgb}};
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_B8G8R8A8_SRGB, odd, 1).format, VK_FORMAT_R5G6B5_UNORM_PACK16);

    EXPECT_EQ(chooseImageCount(VK_PRESENT_MODE_MAILBOX_KHR, 2, 2, 8), 3u);
    EXPECT_EQ(chooseImageCount(VK_PRESENT_MODE_MAILBOX_KHR, 5, 2, 0), 5u);
    EXPECT_EQ(chooseImageCount(VK_PRESENT_MODE_FIFO_KHR, 2, 3, 8), 3u);
    EXPECT_EQ(chooseImageCount(VK_PRESENT_MODE_FIFO_KHR, 6, 2, 4), 4u);
}

using testing_support::VulkanTest;

TEST_F(VulkanTest, SurfacesNeedAWindowAndAWindowSystemOfThisBackend)
{
    Surface* surface = nullptr;
    EXPECT_EQ(backend->CreateSurface(nullptr, nullptr, surface, SurfacePlatform::X11), kStatusInvalidArgument);
    EXPECT_EQ(surface, nullptr);
    EXPECT_TRUE(Logged("VkBackend: window handle is null"));

    int notAWindow = 0;
    EXPECT_EQ(backend->CreateSurface(&notAWindow, nullptr, surface, SurfacePlatform::Win32), kStatusBackendFailure);
    EXPECT_EQ(surface, nullptr);
    EXPECT_TRUE(Logged("[RHI] Vulkan surface WSI: Win32 (from shell)"));
    EXPECT_TRUE(Logged("VkBackend: surface creation failed (platform=1, tried wayland=0, x11=0)"));
    EXPECT_EQ(backend->CreateSurface(&notAWindow, nullptr, surface, SurfacePlatform(7)), kStatusBackendFailure);
    EXPECT_TRUE(Logged("[RHI] Vulkan surface WSI: Unknown (from shell)"));
    EXPECT_TRUE(Logged("VkBackend: surface creation failed (platform=7, tried wayland=0, x11=0)"));
}

// A real window on the X display, a surface for it and a graphics command pool.
class SwapChainTest : public VulkanTest
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "DISPLAY is unset: this test needs an X display (source Scripts/test-env.sh)";
        // Not on Wayland even where one runs: the surface must come from the X11 handles.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        shell::WindowSettings settings;
        settings.title = u8"swap chain test";
        settings.width = 160;
        settings.height = 120;
        appShell = shell::CreateShell(core::DefaultAllocator(), settings);
        ASSERT_TRUE(appShell);
        window = appShell->MainWindow();
        ASSERT_NE(window, nullptr);
        VulkanTest::SetUp();
        if (!device)
            return;
        const shell::NativeWindowHandle native = window->Native();
        ASSERT_EQ(native.kind, shell::WindowSystem::X11);
        ASSERT_EQ(backend->CreateSurface(reinterpret_cast<void*>(uintptr_t(native.window)), native.display, surface,
                                         SurfacePlatform::X11),
                  kStatusOk);
        ASSERT_EQ(device->CreateCommandPool(QueueType::Graphics, pool), kStatusOk);
        ASSERT_EQ(device->CreateFence(0, fence), kStatusOk);
        queue = device->GetQueue(QueueType::Graphics, 0);
    }

    void TearDown() override
    {
        if (device)
        {
            device->WaitIdle();
            device->DestroyBuffer(readBack);
            device->DestroyFence(fence);
            device->DestroyCommandPool(pool);
            device->DestroySwapChain(swapChain);
            device->DestroySurface(surface);
        }
        VulkanTest::TearDown();
        appShell.Reset();
    }

    int MakeSwapChain(TextureFormat format, PresentMode mode, uint32_t count)
    {
        SwapChainDesc desc;
        desc.width = window->Width();
        desc.height = window->Height();
        desc.format = format;
        desc.presentMode = mode;
        desc.bufferCount = count;
        return device->CreateSwapChain(surface, desc, swapChain);
    }

    // One frame: acquire, clear the image to `colour`, copy its centre texel out, submit with the
    // fence and present. Returns the present status; `acquired` says whether an image came.
    int Frame(const ClearColor& colour, bool& acquired)
    {
        acquired = swapChain->AcquireNextImage() == 0;
        if (!acquired)
            return 1;
        if (!readBack)
        {
            BufferDesc desc;
            desc.size = 4;
            desc.usage = BufferUsage::CopyDst;
            desc.memory = MemoryLocation::GpuToCpu;
            EXPECT_EQ(device->CreateBuffer(desc, readBack), kStatusOk);
        }
        EXPECT_EQ(pool->Reset(), 0);
        CommandEncoder* encoder = nullptr;
        EXPECT_EQ(pool->CreateEncoder(encoder), kStatusOk);
        Texture* image = swapChain->CurrentTexture();
        encoder->TransitionTexture(image, ResourceState::Undefined, ResourceState::RenderTarget);
        RenderPassDesc pass;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments[0].view = swapChain->CurrentTextureView();
        pass.colorAttachments[0].clearColor = colour;
        encoder->BeginRenderPass(pass)->End();
        encoder->TransitionTexture(image, ResourceState::RenderTarget, ResourceState::CopySource);
        BufferTextureCopyRegion region;
        region.originX = swapChain->Width() / 2;
        region.originY = swapChain->Height() / 2;
        region.width = 1;
        region.height = 1;
        region.depth = 1;
        encoder->CopyTextureToBuffer(image, readBack, region);
        encoder->TransitionBuffer(readBack, ResourceState::CopyDest, ResourceState::General);
        encoder->TransitionTexture(image, ResourceState::CopySource, ResourceState::Present);
        CommandBuffer* commands = encoder->Finish();
        EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&commands, 1), fence, ++fenceValue), kStatusOk);
        const int presented = swapChain->Present(queue);
        EXPECT_TRUE(fence->Wait(fenceValue, kNoTimeout));
        pool->DestroyEncoder(encoder);
        return presented;
    }

    core::UniquePtr<shell::IShell> appShell;
    shell::IWindow* window = nullptr;
    Surface* surface = nullptr;
    SwapChain* swapChain = nullptr;
    CommandPool* pool = nullptr;
    Fence* fence = nullptr;
    uint64_t fenceValue = 0;
    Buffer* readBack = nullptr;
    Queue* queue = nullptr;
};

TEST_F(SwapChainTest, AClearedImageIsPresentedAndReadsBackThroughTheTransferSourceUsage)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2), kStatusOk);
    EXPECT_TRUE(Logged("[RHI] Vulkan surface WSI: X11 (from shell)"));
    EXPECT_TRUE(Logged("[RHI] swapchain surface format: requested B8G8R8A8_SRGB, negotiated B8G8R8A8_SRGB "
                       "[SRGB_NONLINEAR]"));
    EXPECT_EQ(swapChain->Format(), TextureFormat::BGRA8UnormSrgb);
    EXPECT_EQ(swapChain->Width(), 160u);
    EXPECT_EQ(swapChain->Height(), 120u);
    EXPECT_GE(swapChain->BufferCount(), 2u);
    EXPECT_TRUE((swapChain->CurrentTexture()->desc.usage & TextureUsage::CopySrc) == TextureUsage::CopySrc);

    // More frames than images: every acquire and present semaphore is used and reused.
    for (int frame = 0; frame < 6; ++frame)
    {
        bool acquired = false;
        EXPECT_EQ(Frame({1.0f, 0.0f, 0.0f, 1.0f}, acquired), 0) << "frame " << frame;
        ASSERT_TRUE(acquired);
        const auto* texel = static_cast<const uint8_t*>(readBack->Map());
        EXPECT_EQ(texel[0], 0); // blue first in memory
        EXPECT_EQ(texel[1], 0);
        EXPECT_EQ(texel[2], 255);
        EXPECT_EQ(texel[3], 255);
    }
}

TEST_F(SwapChainTest, AnUnormRequestKeepsItsFormatAndWarnsItIsNotSrgb)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8Unorm, PresentMode::Mailbox, 2), kStatusOk);
    EXPECT_EQ(swapChain->Format(), TextureFormat::BGRA8Unorm);
    EXPECT_GE(swapChain->BufferCount(), 3u); // mailbox, or its fallback with at least the surface's minimum
    EXPECT_TRUE(Logged("[RHI] swapchain negotiated a NON-sRGB format (B8G8R8A8_UNORM) - the surface offered no sRGB "
                       "target; output may look washed out where the final pass assumes encode-on-write"));
    bool acquired = false;
    EXPECT_EQ(Frame({0.0f, 1.0f, 0.0f, 1.0f}, acquired), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(readBack->Map())[1], 255);
}

TEST_F(SwapChainTest, AResizedWindowMakesTheChainOutOfDateAndResizeRecreatesIt)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2), kStatusOk);
    bool acquired = false;
    ASSERT_EQ(Frame({0.0f, 0.0f, 1.0f, 1.0f}, acquired), 0);

    window->SetSize(240, 180);
    appShell->ProcessEvents();
    // The driver notices on acquisition or presentation once the X server has applied the size;
    // frames may still go through until then.
    EXPECT_TRUE(test::WaitUntil([&] { return Frame({0.0f, 0.0f, 1.0f, 1.0f}, acquired) != 0; },
                                "an out-of-date or suboptimal chain to be reported after the resize"));

    ASSERT_EQ(swapChain->Resize(240, 180), 0);
    EXPECT_EQ(swapChain->Width(), 240u);
    EXPECT_EQ(swapChain->Height(), 180u);
    EXPECT_EQ(Frame({0.0f, 1.0f, 1.0f, 1.0f}, acquired), 0);
    EXPECT_TRUE(acquired);
    EXPECT_EQ(static_cast<const uint8_t*>(readBack->Map())[0], 255);
}

TEST_F(SwapChainTest, AFrameSkippedAfterItsAcquisitionHandsTheSameImageToTheNext)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2), kStatusOk);
    ASSERT_EQ(swapChain->AcquireNextImage(), 0);
    const uint32_t held = swapChain->CurrentImageIndex();
    // Nothing submitted and nothing presented: the acquire semaphore is still pending.
    bool acquired = false;
    EXPECT_EQ(Frame({1.0f, 1.0f, 0.0f, 1.0f}, acquired), 0);
    EXPECT_TRUE(acquired);
    EXPECT_EQ(swapChain->CurrentImageIndex(), held);
    // A held image is also given up cleanly by a resize.
    ASSERT_EQ(swapChain->AcquireNextImage(), 0);
    EXPECT_EQ(swapChain->Resize(160, 120), 0);
    EXPECT_EQ(Frame({1.0f, 1.0f, 0.0f, 1.0f}, acquired), 0);
}

TEST_F(SwapChainTest, OnlyTheFencedSubmissionsTakeTheAcquiredImagesSemaphores)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2), kStatusOk);
    ASSERT_EQ(swapChain->AcquireNextImage(), 0);
    auto* chain = static_cast<VkSwapChainImpl*>(swapChain);
    EXPECT_TRUE(device->pendingAcquireIs(chain->currentAcquireSemaphore()));
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    CommandBuffer* empty = encoder->Finish();
    EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&empty, 1)), kStatusOk);
    EXPECT_TRUE(device->pendingAcquireIs(chain->currentAcquireSemaphore()));
    pool->DestroyEncoder(encoder);

    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    encoder->TransitionTexture(swapChain->CurrentTexture(), ResourceState::Undefined, ResourceState::Present);
    CommandBuffer* frame = encoder->Finish();
    // A null fence still submits the work, and the frame's semaphores with it.
    EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&frame, 1), nullptr, 0), kStatusOk);
    EXPECT_FALSE(device->pendingAcquireIs(chain->currentAcquireSemaphore()));
    EXPECT_EQ(swapChain->Present(queue), 0);
    device->WaitIdle();
    pool->DestroyEncoder(encoder);
}

} // namespace
} // namespace foundation::rhi::vulkan
