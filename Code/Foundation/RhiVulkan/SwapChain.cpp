/*
 * Negotiates a window surface's size, present mode, image count and format, then builds the swap
 * chain with an image wrapper, a view and two semaphores per image. init and Resize both go
 * through CreateSwapChain, which ends in retrieveImages; releaseImages undoes the latter and has
 * to run before a rebuild. In each frame AcquireNextImage takes an image and leaves its semaphores
 * pending on the owning device, a submission uses them up, and Present hands the image back.
 * m_imageHeld records which half of that cycle the object is in, and drainPendingAcquire covers
 * frames that acquired an image but submitted nothing.
 */
#include "Foundation/RhiVulkan/SwapChain.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/Resources.h"

#include <algorithm>
#include <cstdio>

namespace foundation::rhi::vulkan {

namespace {

// One row ties a Vulkan format to the engine's format and to the text used in log lines.
struct NamedFormat
{
    VkFormat vk;
    TextureFormat rhi;
    const char* name;
};

// The formats a swap chain is known to carry; any other negotiated format keeps the requested one.
constexpr NamedFormat kSwapChainFormats[] = {
    {VK_FORMAT_R8G8B8A8_UNORM, TextureFormat::RGBA8Unorm, "R8G8B8A8_UNORM"},
    {VK_FORMAT_R8G8B8A8_SRGB, TextureFormat::RGBA8UnormSrgb, "R8G8B8A8_SRGB"},
    {VK_FORMAT_B8G8R8A8_UNORM, TextureFormat::BGRA8Unorm, "B8G8R8A8_UNORM"},
    {VK_FORMAT_B8G8R8A8_SRGB, TextureFormat::BGRA8UnormSrgb, "B8G8R8A8_SRGB"},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, TextureFormat::RGB10A2Unorm, "A2B10G10R10_UNORM_PACK32"},
    {VK_FORMAT_R16G16B16A16_SFLOAT, TextureFormat::RGBA16Float, "R16G16B16A16_SFLOAT"},
};

// A linear search by Vulkan format. The result points into the constant table, so it stays valid
// and is not freed; null means the format has no row.
const NamedFormat* findFormat(VkFormat format)
{
    for (const NamedFormat& f : kSwapChainFormats)
        if (f.vk == format)
            return &f;
    return nullptr;
}

const char* formatName(VkFormat format)
{
    const NamedFormat* f = findFormat(format);
    return f ? f->name : "(other)";
}

// A format without a case here counts as linear. A new sRGB format therefore has to be added, or
// CreateSwapChain logs its non-sRGB warning for it.
bool isSrgb(TextureFormat format)
{
    switch (format)
    {
    case TextureFormat::RGBA8UnormSrgb:
    case TextureFormat::BGRA8UnormSrgb:
    case TextureFormat::BC1RGBAUnormSrgb:
    case TextureFormat::BC2RGBAUnormSrgb:
    case TextureFormat::BC3RGBAUnormSrgb:
    case TextureFormat::BC7RGBAUnormSrgb:
    case TextureFormat::ASTC4x4UnormSrgb:
    case TextureFormat::ASTC5x5UnormSrgb:
    case TextureFormat::ASTC6x6UnormSrgb:
    case TextureFormat::ASTC8x8UnormSrgb: return true;
    default: return false;
    }
}

// With a count of 0 the range is empty and the answer is false, so an empty list leads the caller
// to its fallback.
bool offers(const VkPresentModeKHR* offered, uint32_t count, VkPresentModeKHR mode)
{
    return std::find(offered, offered + count, mode) != offered + count;
}

// Gives a null handle instead of failing when there is no owner or no graphics queue;
// drainPendingAcquire accepts that and skips its submission.
VkQueue graphicsQueueOf(VkDeviceImpl* owner)
{
    Queue* queue = owner ? owner->GetQueue(QueueType::Graphics, 0) : nullptr;
    return queue ? static_cast<VkQueueImpl*>(queue)->handle() : VK_NULL_HANDLE;
}

} // namespace

// Requesting Immediate from a surface that offers only FIFO and mailbox gives mailbox; requesting
// FifoRelaxed there gives FIFO. FIFO can be returned without being found in the list because
// Vulkan requires every presentable surface to support it.
VkPresentModeKHR choosePresentMode(PresentMode requested, const VkPresentModeKHR* offered, uint32_t count)
{
    VkPresentModeKHR wanted = VK_PRESENT_MODE_FIFO_KHR;
    switch (requested)
    {
    case PresentMode::Immediate: wanted = VK_PRESENT_MODE_IMMEDIATE_KHR; break;
    case PresentMode::Mailbox: wanted = VK_PRESENT_MODE_MAILBOX_KHR; break;
    case PresentMode::FifoRelaxed: wanted = VK_PRESENT_MODE_FIFO_RELAXED_KHR; break;
    default: break;
    }
    if (offers(offered, count, wanted))
        return wanted;
    VkPresentModeKHR chosen = VK_PRESENT_MODE_FIFO_KHR;
    if (requested == PresentMode::Immediate || requested == PresentMode::Mailbox)
    {
        if (offers(offered, count, VK_PRESENT_MODE_MAILBOX_KHR))
            chosen = VK_PRESENT_MODE_MAILBOX_KHR;
        else if (offers(offered, count, VK_PRESENT_MODE_IMMEDIATE_KHR))
            chosen = VK_PRESENT_MODE_IMMEDIATE_KHR;
    }
    char line[128];
    // snprintf returns the length the full text would have had, which can exceed the buffer. The
    // write below is therefore capped at 127 characters, the most the 128-byte array holds before
    // its terminator.
    const int n = std::snprintf(line, sizeof line, "[swapchain] requested present mode (vk %d) unavailable; using vk %d\n",
                                int(wanted), int(chosen));
    if (n > 0)
        core::sys::ConsoleWrite(line, std::min<size_t>(size_t(n), sizeof line - 1));
    return chosen;
}

// The first pass compares the format alone, so the colour space comes from whichever matching
// entry is listed first. An empty list yields a fixed B8G8R8A8_UNORM pair, so the caller gets a
// usable value even when the query returned nothing.
VkSurfaceFormatKHR chooseSurfaceFormat(VkFormat requested, const VkSurfaceFormatKHR* offered, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (offered[i].format == requested)
            return offered[i];
    for (uint32_t i = 0; i < count; ++i)
        if (offered[i].format == VK_FORMAT_B8G8R8A8_SRGB && offered[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return offered[i];
    for (uint32_t i = 0; i < count; ++i)
        if (offered[i].format == VK_FORMAT_B8G8R8A8_UNORM)
            return offered[i];
    return count ? offered[0] : VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

// Mailbox with 2 requested and bounds 2 to 8 gives 3. FIFO with 2 requested, a minimum of 3 and a
// maximum of 0 also gives 3. The maximum is applied last and wins: mailbox on a surface limited to
// 2 images gets 2.
uint32_t chooseImageCount(VkPresentModeKHR mode, uint32_t requested, uint32_t surfaceMin, uint32_t surfaceMax)
{
    uint32_t count = requested;
    if (mode == VK_PRESENT_MODE_MAILBOX_KHR && count < 4)
        count = 3;
    count = std::max(count, surfaceMin);
    if (surfaceMax != 0)
        count = std::min(count, surfaceMax);
    return count;
}

int VkSwapChainImpl::init(VkDevice device, VkPhysicalDevice physicalDevice, VkSurfaceKHR surface,
                          const SwapChainDesc& desc, VkDeviceImpl* owner, core::IAllocator& allocator)
{
    // The members are stored before anything can fail, because cleanup after a failed init needs
    // the device, the owner and the allocator.
    m_device = device;
    m_physicalDevice = physicalDevice;
    m_surface = surface;
    m_owner = owner;
    m_allocator = &allocator;
    m_presentMode = desc.presentMode;
    m_imageCount = desc.bufferCount;
    // The frame is submitted and presented on the graphics queue: its family must reach the surface.
    Queue* queue = owner->GetQueue(QueueType::Graphics, 0);
    // The call's own result and the flag it writes are separate answers: the query can succeed and
    // still report that the family cannot present.
    VkBool32 supported = VK_FALSE;
    if (!queue || vkGetPhysicalDeviceSurfaceSupportKHR(physicalDevice, static_cast<VkQueueImpl*>(queue)->family(),
                                                       surface, &supported) != VK_SUCCESS ||
        !supported)
    {
        LogErrorf("[RHI] swapchain: the graphics queue family cannot present to this surface");
        return 1;
    }
    return CreateSwapChain(desc.width, desc.height, desc.format, desc.bufferCount, VK_NULL_HANDLE);
}

// Used for the first build with a null old swap chain, and by Resize with the current one. The
// image lists must be empty on entry, since retrieveImages appends to them. The steps up to
// vkCreateSwapchainKHR leave the old swap chain in m_swapChain, so a failure there still lets
// cleanup destroy it.
int VkSwapChainImpl::CreateSwapChain(uint32_t width, uint32_t height, TextureFormat format, uint32_t imageCount,
                                     VkSwapchainKHR old)
{
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physicalDevice, m_surface, &caps) != VK_SUCCESS)
        return 1;
    // This special width means the surface has no size of its own and takes that of the swap
    // chain. The request is then clamped: 5000 x 3000 with a maximum of 4096 x 4096 becomes 4096 x
    // 3000. Otherwise the surface dictates the size and the requested one is ignored.
    if (caps.currentExtent.width == 0xFFFFFFFFu)
    {
        m_width = std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width);
        m_height = std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height);
    }
    else
    {
        m_width = caps.currentExtent.width;
        m_height = caps.currentExtent.height;
    }
    if (m_width == 0 || m_height == 0)
        return 1; // a minimised window: nothing to present to

    // The usual Vulkan pair of calls: the first gets the count, the second fills the array. The
    // second may also write back a smaller count, so modeCount is what gets passed on, not the
    // array's size.
    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(m_physicalDevice, m_surface, &modeCount, nullptr);
    core::Array<VkPresentModeKHR> modes(*m_allocator);
    modes.Resize(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(m_physicalDevice, m_surface, &modeCount, modes.Data());
    const VkPresentModeKHR mode = choosePresentMode(m_presentMode, modes.Data(), modeCount);
    const uint32_t count = chooseImageCount(mode, imageCount, caps.minImageCount, caps.maxImageCount);

    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(m_physicalDevice, m_surface, &formatCount, nullptr);
    core::Array<VkSurfaceFormatKHR> formats(*m_allocator);
    formats.Resize(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(m_physicalDevice, m_surface, &formatCount, formats.Data());
    const VkFormat requested = toVkFormat(format);
    const VkSurfaceFormatKHR chosen = chooseSurfaceFormat(requested, formats.Data(), formatCount);
    const NamedFormat* known = findFormat(chosen.format);
    // Width() and Format() report what was negotiated, not what was asked for, so callers should
    // build their pipelines from these values after init and after each Resize.
    m_format = known ? known->rhi : format;
    LogInfof("[RHI] swapchain surface format: requested %s, negotiated %s [%s]", formatName(requested),
             formatName(chosen.format),
             chosen.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR ? "SRGB_NONLINEAR" : "(other)");
    if (!isSrgb(m_format))
        LogWarningf("[RHI] swapchain negotiated a NON-sRGB format (%s) - the surface offered no sRGB target; output "
                    "may look washed out where the final pass assumes encode-on-write",
                    formatName(chosen.format));

    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = m_surface;
    // This is only a minimum. The driver may create more images, which is why retrieveImages asks
    // for the real number.
    info.minImageCount = count;
    info.imageFormat = chosen.format;
    info.imageColorSpace = chosen.colorSpace;
    info.imageExtent = {m_width, m_height};
    info.imageArrayLayers = 1;
    // Transfer source for screenshots, transfer destination for blits into the back buffer.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Kept in step with info.imageUsage, because retrieveImages puts it in each wrapper's
    // description. A copy flag is added only where the surface supports it, since asking for an
    // unsupported usage makes the creation invalid.
    m_imageUsage = TextureUsage::RenderTarget;
    if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
    {
        info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        m_imageUsage |= TextureUsage::CopySrc;
    }
    if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)
    {
        info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        m_imageUsage |= TextureUsage::CopyDst;
    }
    // Exclusive sharing is enough because rendering and presentation both take place on the
    // graphics queue family, which init has checked.
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    info.oldSwapchain = old;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    if (vkCreateSwapchainKHR(m_device, &info, nullptr, &created) != VK_SUCCESS)
        return 1;
    // The old swap chain has to live through the creation call, which reads it from
    // info.oldSwapchain. Its views and semaphores are already gone, as Resize runs releaseImages
    // first.
    if (old)
        vkDestroySwapchainKHR(m_device, old, nullptr);
    m_swapChain = created;
    if (retrieveImages() != 0)
        return 1;
    // The semaphores are all new and none is signalled, so the cycle restarts at slot 0 with no
    // image held.
    m_frameIndex = 0;
    m_imageIndex = 0;
    m_imageHeld = false;
    return 0;
}

// Each object joins its list as soon as it is complete, so after a failure halfway the lists hold
// exactly what releaseImages must free. The images themselves belong to the swap chain and are
// only wrapped.
int VkSwapChainImpl::retrieveImages()
{
    uint32_t count = 0;
    vkGetSwapchainImagesKHR(m_device, m_swapChain, &count, nullptr);
    core::Array<VkImage> images(*m_allocator);
    images.Resize(count);
    if (vkGetSwapchainImagesKHR(m_device, m_swapChain, &count, images.Data()) != VK_SUCCESS)
        return 1;
    // The driver's count replaces the requested one. It sets the number of acquire semaphores and
    // the modulus for m_frameIndex, so the two have to agree.
    m_imageCount = count;
    TextureDesc desc;
    desc.dimension = TextureDimension::D2;
    desc.format = m_format;
    desc.width = m_width;
    desc.height = m_height;
    desc.usage = m_imageUsage;
    desc.label = u8"swapchain";
    for (uint32_t i = 0; i < count; ++i)
    {
        VkTextureImpl* texture = m_allocator->New<VkTextureImpl>();
        if (!texture)
            return 1;
        texture->initFromExisting(images[i], desc);
        m_images.PushBack(texture);
        VkTextureViewImpl* view = m_allocator->New<VkTextureViewImpl>();
        if (!view)
            return 1;
        if (view->init(m_device, texture, TextureViewDesc{}) != kStatusOk)
        {
            // The view is not in m_views yet, so nothing else would free it. Its texture is
            // already in m_images and is left to releaseImages.
            m_allocator->Delete(view);
            return 1;
        }
        m_views.PushBack(view);
    }
    VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (uint32_t i = 0; i < count; ++i)
    {
        VkSemaphore acquire = VK_NULL_HANDLE;
        VkSemaphore present = VK_NULL_HANDLE;
        if (vkCreateSemaphore(m_device, &semaphoreInfo, nullptr, &acquire) != VK_SUCCESS)
            return 1;
        m_acquireSemaphores.PushBack(acquire);
        if (vkCreateSemaphore(m_device, &semaphoreInfo, nullptr, &present) != VK_SUCCESS)
            return 1;
        m_presentSemaphores.PushBack(present);
    }
    return 0;
}

// Acts only while the device still lists this frame's acquire semaphore as pending; once a
// submission has taken it, the call does nothing. The pending pair is cleared before the
// submission, so that a later one does not wait on the same semaphore again.
void VkSwapChainImpl::drainPendingAcquire(VkQueue queue, VkSemaphore signal)
{
    if (!m_imageHeld || m_frameIndex >= m_acquireSemaphores.Size())
        return;
    const VkSemaphore acquire = m_acquireSemaphores[m_frameIndex];
    if (!m_owner->pendingAcquireIs(acquire))
        return;
    m_owner->clearPendingSwapChainSync();
    if (!queue)
        return;
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &acquire;
    info.pWaitDstStageMask = &stage;
    // With no signal semaphore the count is 0 and Vulkan ignores the pointer beside it.
    info.signalSemaphoreCount = signal ? 1 : 0;
    info.pSignalSemaphores = &signal;
    if (vkQueueSubmit(queue, 1, &info, VK_NULL_HANDLE) == VK_ERROR_DEVICE_LOST)
        m_owner->markLost();
}

// The drain comes first because it needs m_imageHeld and the acquire semaphore. The idle wait
// further down then also covers the submission the drain may have made, so the semaphores are out
// of use when destroyed. Callers wait for the device beforehand, as the views are destroyed before
// that idle wait.
void VkSwapChainImpl::releaseImages()
{
    drainPendingAcquire(graphicsQueueOf(m_owner), VK_NULL_HANDLE);
    m_imageHeld = false;
    for (VkTextureViewImpl* view : m_views)
    {
        view->cleanup(m_device);
        m_allocator->Delete(view);
    }
    m_views.Clear();
    for (VkTextureImpl* texture : m_images)
    {
        texture->cleanup(m_device); // a wrapper: the image stays the swap chain's
        m_allocator->Delete(texture);
    }
    m_images.Clear();
    if (m_device)
        vkDeviceWaitIdle(m_device); // no submission may still wait on or signal the semaphores
    for (VkSemaphore s : m_acquireSemaphores)
        vkDestroySemaphore(m_device, s, nullptr);
    for (VkSemaphore s : m_presentSemaphores)
        vkDestroySemaphore(m_device, s, nullptr);
    m_acquireSemaphores.Clear();
    m_presentSemaphores.Clear();
}

// A null device means init never ran. The order matters: GPU work ends, then the views and
// semaphores go, then the swap chain that owns the images.
void VkSwapChainImpl::cleanup()
{
    if (!m_device)
        return;
    m_owner->WaitIdle();
    releaseImages();
    if (m_swapChain)
        vkDestroySwapchainKHR(m_device, m_swapChain, nullptr);
    m_swapChain = VK_NULL_HANDLE;
}

int VkSwapChainImpl::AcquireNextImage()
{
    if (!m_swapChain || m_images.IsEmpty())
        return 1; // a failed recreation left nothing to acquire
    if (m_imageHeld)
    {
        // A frame skipped after its acquisition: its image and still-pending semaphores serve the
        // next frame instead of acquiring again over a semaphore that is already signalled.
        if (m_owner->pendingAcquireIs(m_acquireSemaphores[m_frameIndex]))
            return 0;
        // Submitted but never presented: give the image back first.
        Present(m_owner->GetQueue(QueueType::Graphics, 0));
    }
    // Read only now, because the Present above moves m_frameIndex on: with 3 images, slot 2 is
    // followed by slot 0.
    const VkSemaphore acquire = m_acquireSemaphores[m_frameIndex];
    uint32_t index = 0;
    // The timeout is the largest 64-bit value, so this blocks until an image is free. The index is
    // known only when the call returns, which is why the acquire semaphore is picked by frame and
    // the present semaphore by image.
    const VkResult result = vkAcquireNextImageKHR(m_device, m_swapChain, ~uint64_t(0), acquire, VK_NULL_HANDLE, &index);
    if (result == VK_ERROR_DEVICE_LOST)
        m_owner->markLost();
    // A suboptimal result still delivers an image and signals the semaphore, so it must be treated
    // as held. An out-of-date swap chain delivers none, and the caller gets 1.
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR)
        return 1;
    if (index >= m_images.Size())
        return 1;
    m_imageIndex = index;
    m_imageHeld = true;
    m_owner->setPendingSwapChainSync(acquire, m_presentSemaphores[index]);
    return 0;
}

// Checks only the index, not m_imageHeld. The pointer belongs to the swap chain and dies with the
// next Resize or cleanup, so fetch it again after each acquisition.
Texture* VkSwapChainImpl::CurrentTexture()
{
    return m_imageIndex < m_images.Size() ? m_images[m_imageIndex] : nullptr;
}

TextureView* VkSwapChainImpl::CurrentTextureView()
{
    return m_imageIndex < m_views.Size() ? m_views[m_imageIndex] : nullptr;
}

VkSemaphore VkSwapChainImpl::currentAcquireSemaphore() const
{
    return m_frameIndex < m_acquireSemaphores.Size() ? m_acquireSemaphores[m_frameIndex] : VK_NULL_HANDLE;
}

VkSemaphore VkSwapChainImpl::currentPresentSemaphore() const
{
    return m_imageIndex < m_presentSemaphores.Size() ? m_presentSemaphores[m_imageIndex] : VK_NULL_HANDLE;
}

// Needs an image from AcquireNextImage; without one it returns 1 and changes nothing.
int VkSwapChainImpl::Present(Queue* queue)
{
    if (!queue || !m_swapChain || !m_imageHeld || m_imageIndex >= m_images.Size())
        return 1;
    const VkQueue vkQueue = static_cast<VkQueueImpl*>(queue)->handle();
    const VkSemaphore present = m_presentSemaphores[m_imageIndex];
    // Nothing was submitted for this image: presenting would wait on a semaphore no one signals.
    drainPendingAcquire(vkQueue, present);
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &present;
    info.swapchainCount = 1;
    info.pSwapchains = &m_swapChain;
    info.pImageIndices = &m_imageIndex;
    const VkResult result = vkQueuePresentKHR(vkQueue, &info);
    // The image counts as given back whatever the result, so the next AcquireNextImage takes a new
    // one rather than presenting this one again.
    m_imageHeld = false;
    m_frameIndex = (m_frameIndex + 1) % m_imageCount;
    if (result == VK_ERROR_DEVICE_LOST)
        m_owner->markLost();
    return result == VK_SUCCESS ? 0 : 1;
}

// Passes on the negotiated format and the driver's image count, not the original request: if 2
// buffers were asked for and 3 were made, the rebuild asks for 3. The wait comes first because the
// GPU may still be using the views. For a minimised window this returns 1 with no images left, and
// a later Resize with a real size can build them again.
int VkSwapChainImpl::Resize(uint32_t width, uint32_t height)
{
    m_owner->WaitIdle();
    releaseImages();
    return CreateSwapChain(width, height, m_format, m_imageCount, m_swapChain);
}

} // namespace foundation::rhi::vulkan
