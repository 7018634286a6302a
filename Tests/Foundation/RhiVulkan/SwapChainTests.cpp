// Presentation on the Vulkan backend: surfaces from the handles of a real SDL2 window (Xvfb in
// tests), the acquisition semaphores of held and fenced frames, and the choices of present mode,
// surface format and image count (the cleared, unorm and resized chains are shared cases).

#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiVulkan/SwapChain.h"
#include "Foundation/ShellDesktop/DesktopShell.h"

#include "Foundation/RhiShared/SwapChainFixture.h"
#include "VulkanFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

namespace foundation::rhi::vulkan {
namespace {

using testing_support::g_log;

// Tests presentation from the inside out: first the functions that choose a mode, format and image
// count from hand-written lists, then surface creation with unusable windows, and last whole
// frames on a swap chain. The first group needs no device, and the second checks both the status
// and the exact log line through Logged, which matches complete lines under the log's mutex. The
// swap-chain tests follow the acquire semaphore from AcquireNextImage, where it becomes pending,
// to the submission that takes it and the present after that.
bool Logged(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_log.mutex);
    return std::find(g_log.all.begin(), g_log.all.end(), text) != g_log.all.end();
}

TEST(VulkanSwapChainChoices, PresentModeFallsBackByPreference)
{
    // FIFO is the one mode Vulkan requires of every surface that can present, so it is in each
    // list and is the last resort.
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
    // The fallback depends on the request: Mailbox goes to Immediate before FIFO, while
    // FifoRelaxed goes straight to FIFO even where Immediate is offered. The value 9 is no known
    // mode and gives FIFO although all four are available.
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
    // The sRGB format is missing, so its unorm twin with the same channel order wins, although it
    // is listed second and has the other colour space. The format and colour space must come from
    // the same entry.
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_B8G8R8A8_SRGB, unormOnly, 2).format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_B8G8R8A8_SRGB, unormOnly, 2).colorSpace, other);
    // An exact format match is taken whatever its colour space.
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_R16G16B16A16_SFLOAT, both, 3).format, VK_FORMAT_R16G16B16A16_SFLOAT);
    // Neither the RGBA format nor its unorm twin is offered; the choice is then the BGRA format
    // that keeps sRGB, not the first entry.
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_R8G8B8A8_SRGB, both, 3).format, VK_FORMAT_B8G8R8A8_SRGB);
    const VkSurfaceFormatKHR odd[] = {{VK_FORMAT_R5G6B5_UNORM_PACK16, srgb}};
    // With nothing related on offer, the first entry is used.
    EXPECT_EQ(chooseSurfaceFormat(VK_FORMAT_B8G8R8A8_SRGB, odd, 1).format, VK_FORMAT_R5G6B5_UNORM_PACK16);

    // The arguments are the mode, the wanted count, and the surface's minimum and maximum. Mailbox
    // raises 2 to 3 here; the 5 in the next case stands, because a maximum of 0 means no limit in
    // Vulkan.
    EXPECT_EQ(chooseImageCount(VK_PRESENT_MODE_MAILBOX_KHR, 2, 2, 8), 3u);
    EXPECT_EQ(chooseImageCount(VK_PRESENT_MODE_MAILBOX_KHR, 5, 2, 0), 5u);
    // FIFO only clamps: 2 rises to the minimum of 3, and 6 drops to the maximum of 4.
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

    // The address of a plain int gets past the null check without being a window, so the backend
    // must fail without using it as one. The zeros in the message show that neither window system
    // was tried.
    int notAWindow = 0;
    EXPECT_EQ(backend->CreateSurface(&notAWindow, nullptr, surface, SurfacePlatform::Win32), kStatusBackendFailure);
    EXPECT_EQ(surface, nullptr);
    EXPECT_TRUE(Logged("[RHI] Vulkan surface WSI: Win32 (from shell)"));
    EXPECT_TRUE(Logged("VkBackend: surface creation failed (platform=1, tried wayland=0, x11=0)"));
    // A platform outside the enumeration is logged as Unknown, but the failure message keeps its
    // raw number, 7.
    EXPECT_EQ(backend->CreateSurface(&notAWindow, nullptr, surface, SurfacePlatform(7)), kStatusBackendFailure);
    EXPECT_TRUE(Logged("[RHI] Vulkan surface WSI: Unknown (from shell)"));
    EXPECT_TRUE(Logged("VkBackend: surface creation failed (platform=7, tried wayland=0, x11=0)"));
}

// The shared swap-chain fixture on the suite's (unwrapped) Vulkan device.
class VulkanSwapChainTest : public rhi::testing_support::SwapChainFixture
{
protected:
    // The cast is unchecked and holds only while the suite creates its device without a wrapper
    // around it.
    VkDeviceImpl* Own() { return static_cast<VkDeviceImpl*>(device); }
};

// An acquired image that was never submitted stays with the chain, and the next acquisition must
// return it instead of asking for another.
TEST_P(VulkanSwapChainTest, AFrameSkippedAfterItsAcquisitionHandsTheSameImageToTheNext)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2), kStatusOk);
    ASSERT_EQ(swapChain->AcquireNextImage(), 0);
    const uint32_t held = swapChain->CurrentImageIndex();
    // Nothing submitted and nothing presented: the acquire semaphore is still pending.
    bool acquired = false;
    // Frame runs on the image already held, so the index afterwards must still be the one saved
    // above.
    EXPECT_EQ(Frame({1.0f, 1.0f, 0.0f, 1.0f}, acquired), 0);
    EXPECT_TRUE(acquired);
    EXPECT_EQ(swapChain->CurrentImageIndex(), held);
    // A held image is also given up cleanly by a resize.
    ASSERT_EQ(swapChain->AcquireNextImage(), 0);
    // The resize happens while an image is held, and the full frame after it shows that the
    // resized chain can acquire and present again.
    EXPECT_EQ(swapChain->Resize(160, 120), 0);
    EXPECT_EQ(Frame({1.0f, 1.0f, 0.0f, 1.0f}, acquired), 0);
}

TEST_P(VulkanSwapChainTest, OnlyTheFencedSubmissionsTakeTheAcquiredImagesSemaphores)
{
    ASSERT_EQ(MakeSwapChain(TextureFormat::BGRA8UnormSrgb, PresentMode::Fifo, 2), kStatusOk);
    ASSERT_EQ(swapChain->AcquireNextImage(), 0);
    // The concrete type is needed to ask for the semaphore, which is then compared with the one
    // the device holds as pending.
    auto* chain = static_cast<VkSwapChainImpl*>(swapChain);
    EXPECT_TRUE(Own()->pendingAcquireIs(chain->currentAcquireSemaphore()));
    CommandEncoder* encoder = nullptr;
    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    CommandBuffer* empty = encoder->Finish();
    // This overload takes no fence argument, and its submission must leave the semaphore pending
    // for the frame still to come.
    EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&empty, 1)), kStatusOk);
    EXPECT_TRUE(Own()->pendingAcquireIs(chain->currentAcquireSemaphore()));
    pool->DestroyEncoder(encoder);

    ASSERT_EQ(pool->CreateEncoder(encoder), kStatusOk);
    // Nothing is drawn; the transition alone brings the image into the layout that presenting
    // requires.
    encoder->TransitionTexture(swapChain->CurrentTexture(), ResourceState::Undefined, ResourceState::Present);
    CommandBuffer* frame = encoder->Finish();
    // A null fence still submits the work, and the frame's semaphores with it.
    EXPECT_EQ(queue->Submit(Span<CommandBuffer* const>(&frame, 1), nullptr, 0), kStatusOk);
    // The semaphore has been taken by that submission, so a later one cannot wait on it a second
    // time.
    EXPECT_FALSE(Own()->pendingAcquireIs(chain->currentAcquireSemaphore()));
    EXPECT_EQ(swapChain->Present(queue), 0);
    // The encoder's commands may still be running after Present returns, so the device is idled
    // before the encoder is destroyed.
    device->WaitIdle();
    pool->DestroyEncoder(encoder);
}

// TEST_P bodies run only through an instantiation, once for each backend that SuiteBackends
// returns; this suite returns Vulkan alone.
INSTANTIATE_TEST_SUITE_P(Vulkan, VulkanSwapChainTest, ::testing::ValuesIn(rhi::testing_support::SuiteBackends()),
    rhi::testing_support::NameOf);

} // namespace
} // namespace foundation::rhi::vulkan
