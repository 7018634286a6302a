// Presentation on each backend's device: a swap chain on a real SDL2 window (Xvfb in tests), a
// cleared image presented and read back through the copy source usage, an unorm request, and a
// resized window. Where the backends differ by design (their log lines; Vulkan reports the chain
// out of date after a window resize where WebGPU's library goes on at the configured size), each
// keeps its row.
#include "SwapChainFixture.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <vector>

namespace foundation::rhi::testing_support {
namespace {

class SwapChainCases : public SwapChainFixture
{
};

TEST_P(SwapChainCases, AClearedImageIsPresentedAndReadsBackThroughTheTransferSourceUsage)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2), kStatusOk);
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
    EXPECT_EQ(swapChain->Format(), TextureFormat::BGRA8UnormSrgb);
    EXPECT_EQ(swapChain->Width(), 160u);
    EXPECT_EQ(swapChain->Height(), 120u);
    EXPECT_GE(swapChain->BufferCount(), 2u);
    // Vulkan's images exist from the start; WebGPU's are made by each acquisition (the read back
    // below shows them copy sources too).
    if (!IsWebGpu())
    {
        EXPECT_TRUE((swapChain->CurrentTexture()->desc.usage & TextureUsage::CopySrc) == TextureUsage::CopySrc);
    }

    // More frames than images: every image (and on Vulkan every semaphore) is used and reused.
    for (int frame = 0; frame < 6; ++frame)
    {
        bool acquired = false;
        EXPECT_EQ(Frame({1.0f, 0.0f, 0.0f, 1.0f}, acquired), 0) << "frame " << frame;
        ASSERT_TRUE(acquired);
        EXPECT_EQ(texel, (std::vector<uint8_t>{0, 0, 255, 255})) << "blue first in memory";
    }
}

TEST_P(SwapChainCases, AnUnormRequestKeepsItsFormatAndWarnsItIsNotSrgb)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8Unorm, PresentMode::Mailbox, 2), kStatusOk);
    EXPECT_EQ(swapChain->Format(), TextureFormat::BGRA8Unorm);
    // Vulkan's mailbox (or its fallback) takes at least the surface's minimum and one more; WebGPU
    // keeps the count asked for.
    EXPECT_GE(swapChain->BufferCount(), IsWebGpu() ? 2u : 3u);
    EXPECT_TRUE(Logged(IsWebGpu() ? "[RHI] swapchain negotiated a NON-sRGB format (BGRA8Unorm) - the surface offered no "
                                    "sRGB target; output may look washed out where the final pass assumes encode-on-write"
                                  : "[RHI] swapchain negotiated a NON-sRGB format (B8G8R8A8_UNORM) - the surface offered "
                                    "no sRGB target; output may look washed out where the final pass assumes "
                                    "encode-on-write"));
    bool acquired = false;
    EXPECT_EQ(Frame({0.0f, 1.0f, 0.0f, 1.0f}, acquired), 0);
    ASSERT_EQ(texel.size(), 4u);
    EXPECT_EQ(texel[1], 255);
}

TEST_P(SwapChainCases, AResizedWindowIsFollowedAndResizeRecreatesTheChain)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2), kStatusOk);
    bool acquired = false;
    ASSERT_EQ(Frame({0.0f, 0.0f, 1.0f, 1.0f}, acquired), 0);

    window->SetSize(240, 180);
    appShell->ProcessEvents();
    // Once the X server has applied the size, Vulkan's driver reports the chain out of date or
    // suboptimal on acquisition or presentation (frames may still go through at the old size until
    // then). WebGPU's library reports nothing: it remakes its images at the configured size, and
    // frames go on at that size until the chain is resized.
    if (IsWebGpu())
    {
        EXPECT_TRUE(test::WaitUntil([&] {
            appShell->ProcessEvents();
            return window->Width() == 240u;
        }, "the window's new width of 240 to be applied"));
        for (int frame = 0; frame < 3; ++frame)
        {
            EXPECT_EQ(Frame({0.0f, 0.0f, 1.0f, 1.0f}, acquired), 0) << "frame " << frame;
            EXPECT_TRUE(acquired);
            EXPECT_EQ(swapChain->Width(), 160u);
            EXPECT_EQ(swapChain->Height(), 120u);
        }
    }
    else
        EXPECT_TRUE(test::WaitUntil([&] { return Frame({0.0f, 0.0f, 1.0f, 1.0f}, acquired) != 0; },
            "an out-of-date or suboptimal chain to be reported after the resize"));

    ASSERT_EQ(swapChain->Resize(240, 180), 0);
    EXPECT_EQ(swapChain->Width(), 240u);
    EXPECT_EQ(swapChain->Height(), 180u);
    EXPECT_EQ(Frame({0.0f, 1.0f, 1.0f, 1.0f}, acquired), 0);
    EXPECT_TRUE(acquired);
    ASSERT_EQ(texel.size(), 4u);
    EXPECT_EQ(texel[0], 255);
}

INSTANTIATE_TEST_SUITE_P(Shared, SwapChainCases, ::testing::ValuesIn(SuiteBackends()), NameOf);

} // namespace
} // namespace foundation::rhi::testing_support
