// The Vulkan swap chain: the images of a window surface with their views and per-image
// semaphores, acquisition and presentation. Private to the backend.
//
// Synchronisation is hidden from the caller: acquiring leaves the image's acquire and present
// semaphores pending on the device, and the next fenced submission on a graphics queue waits on the
// first and signals the second, which presentation waits on. The frame index (which acquire
// semaphore comes next) cycles independently of the image index the driver returns; the present
// semaphore follows the image.
//
// Ownership: made and destroyed by the device; the surface is not owned. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace foundation::rhi::vulkan {

class VkDeviceImpl;
class VkTextureImpl;
class VkTextureViewImpl;

// The swap chain's present mode for a requested one: the requested mode when the surface has it;
// else, for Immediate and Mailbox, mailbox, immediate or FIFO in that order of preference; else FIFO.
VkPresentModeKHR choosePresentMode(PresentMode requested, const VkPresentModeKHR* offered, uint32_t count);
// Over the offered formats in the driver's order: the requested format exactly; else B8G8R8A8_SRGB
// in the sRGB non-linear colour space; else the first B8G8R8A8_UNORM; else the first offered.
VkSurfaceFormatKHR chooseSurfaceFormat(VkFormat requested, const VkSurfaceFormatKHR* offered, uint32_t count);
// The image count for a present mode: mailbox wants at least 3; then within the surface's bounds
// (a maximum of 0 is no bound).
uint32_t chooseImageCount(VkPresentModeKHR mode, uint32_t requested, uint32_t surfaceMin, uint32_t surfaceMax);

class VkSwapChainImpl final : public SwapChain
{
public:
    // 0, or 1 when no swap chain can be made now (a zero extent, a queue family that cannot
    // present, a driver failure); the device then calls cleanup and frees the object.
    int init(VkDevice device, VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, const SwapChainDesc& desc,
             VkDeviceImpl* owner, core::IAllocator& allocator);
    int CreateSwapChain(uint32_t width, uint32_t height, TextureFormat format, uint32_t imageCount,
                        VkSwapchainKHR old);
    // Waits for the device to be idle and releases everything but the surface.
    void cleanup();

    TextureFormat Format() const override { return m_format; }
    uint32_t Width() const override { return m_width; }
    uint32_t Height() const override { return m_height; }
    uint32_t BufferCount() const override { return m_imageCount; }
    uint32_t CurrentImageIndex() const override { return m_imageIndex; }
    // 0 when an image was acquired (also when the swap chain is suboptimal). An image acquired
    // earlier and never presented is handed out again instead of acquiring another.
    int AcquireNextImage() override;
    Texture* CurrentTexture() override;
    TextureView* CurrentTextureView() override;
    // 1 when the swap chain is out of date or suboptimal, or presentation failed.
    int Present(Queue* queue) override;
    int Resize(uint32_t width, uint32_t height) override;

    VkSwapchainKHR handle() const { return m_swapChain; }
    VkSemaphore currentAcquireSemaphore() const;
    VkSemaphore currentPresentSemaphore() const;

private:
    // Destroys the views, the image wrappers (not the images) and the semaphores.
    void releaseImages();
    int retrieveImages();
    // An image acquired and never submitted: an empty submission on `queue` waits on its acquire
    // semaphore (and signals `signal` when given), so that no signal is left pending.
    void drainPendingAcquire(VkQueue queue, VkSemaphore signal);

    VkDevice m_device = VK_NULL_HANDLE;
    VkPhysicalDevice m_physicalDevice = VK_NULL_HANDLE;
    VkSurfaceKHR m_surface = VK_NULL_HANDLE;
    VkSwapchainKHR m_swapChain = VK_NULL_HANDLE;
    VkDeviceImpl* m_owner = nullptr;
    core::IAllocator* m_allocator = nullptr;
    TextureFormat m_format = TextureFormat::Undefined;
    PresentMode m_presentMode = PresentMode::Fifo;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_imageCount = 0;
    uint32_t m_frameIndex = 0;
    uint32_t m_imageIndex = 0;
    bool m_imageHeld = false; // acquired and not yet presented
    TextureUsage m_imageUsage = TextureUsage::RenderTarget;
    core::Array<VkTextureImpl*> m_images;
    core::Array<VkTextureViewImpl*> m_views;
    core::Array<VkSemaphore> m_acquireSemaphores;
    core::Array<VkSemaphore> m_presentSemaphores;
};

} // namespace foundation::rhi::vulkan
