/*
 * Gathers buffer and texture uploads in one host-visible staging buffer and sends them to the GPU
 * together. The write methods copy the caller's bytes at once through stage and note where they
 * should go; Submit or SubmitAsync has recordCommands turn the notes into copy commands. Submit
 * blocks until the queue is idle, while SubmitAsync signals a fence that recycle later waits on.
 * Neither clears the notes, so Reset must come between batches, or the same copies are recorded
 * again.
 */
#include "Foundation/RhiVulkan/TransferBatch.h"

#include "Foundation/RhiVulkan/Barriers.h"
#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Resources.h"

#include <algorithm>
#include <cstring>

namespace foundation::rhi::vulkan {

namespace {

// The smallest staging buffer made, 4 MiB, so that many small writes share one allocation.
constexpr uint64_t kMinStagingBytes = 4ull << 20;

// Covers exactly one mip level of one array layer, so the others keep their layouts. The ignored
// queue families mean that no ownership transfer takes place.
void imageBarrier(VkCommandBuffer commandBuffer, VkImage image, VkImageAspectFlags aspect, uint32_t mip,
                  uint32_t layer, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage, VkAccessFlags srcAccess,
                  VkAccessFlags dstAccess, VkImageLayout oldLayout, VkImageLayout newLayout)
{
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = oldLayout;
    barrier.newLayout = newLayout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {aspect, mip, 1, layer, 1};
    vkCmdPipelineBarrier(commandBuffer, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

} // namespace

VkTransferBatchImpl::VkTransferBatchImpl(VkDevice device, VkQueue queue, uint32_t family,
                                         VkPhysicalDevice physicalDevice)
    : m_device(device), m_physicalDevice(physicalDevice), m_queue(queue), m_family(family)
{
}

// Grows by at least doubling, which keeps reallocations rare. A first write of 100 bytes gives 4
// MiB; needing 5 MiB after that gives 8 MiB, twice the old capacity. The members change only once
// the new buffer is mapped, so a failure leaves the earlier writes in place.
int VkTransferBatchImpl::ensureStagingBuffer(uint64_t required)
{
    if (m_staging && m_capacity >= required)
        return 0;
    uint64_t capacity = std::max(required, m_capacity * 2);
    if (capacity <= kMinStagingBytes)
        capacity = kMinStagingBytes;

    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = capacity;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (vkCreateBuffer(m_device, &info, nullptr, &buffer) != VK_SUCCESS)
        return 1;
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(m_device, buffer, &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(m_physicalDevice, &properties);
    constexpr VkMemoryPropertyFlags kWanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // The type count doubles as "not found", and the loop stops at the first match. Coherent
    // memory is required because writes through the mapping are never flushed explicitly.
    uint32_t type = properties.memoryTypeCount;
    for (uint32_t i = 0; i < properties.memoryTypeCount && type == properties.memoryTypeCount; ++i)
        if ((requirements.memoryTypeBits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & kWanted) == kWanted)
            type = i;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = type;
    // The tests run left to right, so the invalid type index never reaches vkAllocateMemory.
    // Freeing the memory also ends a mapping, so the failure path needs no unmap.
    if (type == properties.memoryTypeCount || vkAllocateMemory(m_device, &allocate, nullptr, &memory) != VK_SUCCESS ||
        vkBindBufferMemory(m_device, buffer, memory, 0) != VK_SUCCESS ||
        vkMapMemory(m_device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
    {
        if (memory)
            vkFreeMemory(m_device, memory, nullptr);
        vkDestroyBuffer(m_device, buffer, nullptr);
        return 1;
    }
    // Bytes staged earlier move to the same offsets in the new buffer, so the copies already noted
    // stay correct. They hold offsets rather than addresses for this reason.
    if (m_stagingMemory)
    {
        if (m_mapped && m_writeOffset)
            std::memcpy(mapped, m_mapped, m_writeOffset);
        vkUnmapMemory(m_device, m_stagingMemory);
        vkFreeMemory(m_device, m_stagingMemory, nullptr);
    }
    if (m_staging)
        vkDestroyBuffer(m_device, m_staging, nullptr);
    m_staging = buffer;
    m_stagingMemory = memory;
    m_mapped = static_cast<uint8_t*>(mapped);
    m_capacity = capacity;
    return 0;
}

// Appends the data and returns its start through offset, which is left untouched on failure. The
// caller's memory is no longer needed once this returns.
bool VkTransferBatchImpl::stage(Span<const uint8_t> data, uint64_t& offset)
{
    // A lost write must not pass for a finished upload: Submit reports it.
    if (ensureStagingBuffer(m_writeOffset + data.Size()) != 0 || !m_mapped)
    {
        m_writeLost = true;
        return false;
    }
    offset = m_writeOffset;
    if (data.Size())
        std::memcpy(m_mapped + offset, data.Data(), data.Size());
    // Rounds the next start up to a multiple of 16: after 20 bytes at offset 0 it is (0 + 20 + 15)
    // with the low four bits cleared, which is 32. Vulkan wants image copies to start at a
    // multiple of the texel block size, and 16 satisfies blocks of 4, 8 and 16 bytes.
    m_writeOffset = (offset + data.Size() + 15) & ~uint64_t(15);
    return true;
}

// Only the pointer to dst is kept, so the buffer must stay alive until the copy has been submitted
// and has finished on the GPU.
void VkTransferBatchImpl::WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data)
{
    uint64_t offset = 0;
    if (stage(data, offset))
        m_bufferCopies.PushBack({dst, dstOffset, offset, data.Size()});
}

// The layout describes the rows inside data, and its offset is counted from the start of data. As
// with WriteBuffer, dst must outlive the copy.
void VkTransferBatchImpl::WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout,
                                       Extent3D extent, uint32_t mipLevel, uint32_t arrayLayer)
{
    uint64_t offset = 0;
    if (stage(data, offset))
        m_textureCopies.PushBack({dst, offset, mipLevel, arrayLayer, extent, layout});
}

// Creates the pool on first use and returns a command buffer ready to submit, or null on failure.
// Buffer copies are recorded before texture copies, whatever order the writes came in.
VkCommandBuffer VkTransferBatchImpl::recordCommands()
{
    if (!m_pool)
    {
        VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        info.queueFamilyIndex = m_family;
        if (vkCreateCommandPool(m_device, &info, nullptr, &m_pool) != VK_SUCCESS)
        {
            m_pool = VK_NULL_HANDLE;
            return VK_NULL_HANDLE;
        }
    }
    // Buffers come back when the pool is reset; only a submission beyond them allocates.
    if (m_commandBuffersInUse == m_commandBuffers.Size())
    {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = m_pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkCommandBuffer allocated = VK_NULL_HANDLE;
        if (vkAllocateCommandBuffers(m_device, &info, &allocated) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        m_commandBuffers.PushBack(allocated);
    }
    // The counter is the index of the next unused buffer: two asynchronous submissions in a row
    // take 0 and 1, and recycle sets it back to 0.
    const VkCommandBuffer commandBuffer = m_commandBuffers[m_commandBuffersInUse++];
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commandBuffer, &begin);

    for (const BufCopy& copy : m_bufferCopies)
    {
        if (!copy.dst)
            continue;
        const VkBufferCopy region{copy.stagingOffset, copy.dstOffset, copy.size};
        vkCmdCopyBuffer(commandBuffer, m_staging, static_cast<VkBufferImpl*>(copy.dst)->handle(), 1, &region);
    }
    for (const TexCopy& copy : m_textureCopies)
    {
        auto* texture = static_cast<VkTextureImpl*>(copy.dst);
        if (!texture)
            continue;
        const TextureFormat format = texture->desc.format;
        const VkImageAspectFlags aspect = aspectOf(format);
        // An undefined old layout lets the driver drop what the subresource held, so texels the
        // upload does not cover are not preserved.
        imageBarrier(commandBuffer, texture->handle(), aspect, copy.mipLevel, copy.arrayLayer,
                     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy region{};
        region.bufferOffset = copy.stagingOffset + copy.layout.offset;
        // Vulkan counts a row in texels while the layout gives it in bytes, hence the conversion.
        region.bufferRowLength = bufferRowLength(format, copy.layout.bytesPerRow);
        // A height of 0 tells Vulkan that the rows are packed according to the copy extent; it is
        // used when texelBytes gives 0 for the format.
        region.bufferImageHeight = texelBytes(format) ? copy.layout.rowsPerImage : 0;
        region.imageSubresource = {aspect, copy.mipLevel, copy.arrayLayer, 1};
        region.imageExtent = {copy.extent.width, copy.extent.height, copy.extent.depth};
        vkCmdCopyBufferToImage(commandBuffer, m_staging, texture->handle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        imageBarrier(commandBuffer, texture->handle(), aspect, copy.mipLevel, copy.arrayLayer,
                     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        // Later barriers take their old layout from the record; left as it was, they would
        // start from the layout before the upload and could discard it.
        texture->setSubresourceLayout(copy.mipLevel, 1, copy.arrayLayer, 1, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        // The state the render graph starts an import from: true once every subresource is
        // uploaded (the records are uniform again).
        if (!texture->hasSubresourceLayouts())
            texture->state = ResourceState::ShaderRead;
    }
    vkEndCommandBuffer(commandBuffer);
    return commandBuffer;
}

// A lost write does not hold back the others: they are still uploaded and the result is 1, so 1
// does not mean that nothing arrived.
int VkTransferBatchImpl::Submit()
{
    if (m_bufferCopies.IsEmpty() && m_textureCopies.IsEmpty())
        return m_writeLost ? 1 : 0;
    const VkCommandBuffer commandBuffer = recordCommands();
    if (!commandBuffer)
        return 1;
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = 1;
    info.pCommandBuffers = &commandBuffer;
    if (vkQueueSubmit(m_queue, 1, &info, VK_NULL_HANDLE) != VK_SUCCESS)
        return 1;
    // Waits for everything on the queue, not just this batch, so no fence is needed before the
    // pool is reset.
    vkQueueWaitIdle(m_queue);
    recycle();
    return m_writeLost ? 1 : 0;
}

// Returns without waiting. The staging buffer and command buffer stay in use until the fence
// reaches value, so call Reset, which waits for it, before writing the next batch.
int VkTransferBatchImpl::SubmitAsync(Fence* fence, uint64_t value)
{
    if (m_bufferCopies.IsEmpty() && m_textureCopies.IsEmpty())
        return m_writeLost ? 1 : 0;
    if (!fence)
        return 1;
    const VkCommandBuffer commandBuffer = recordCommands();
    if (!commandBuffer)
        return 1;
    // The fence is a timeline semaphore, so value must be greater than any it has already reached.
    const VkSemaphore semaphore = static_cast<VkFenceImpl*>(fence)->handle();
    VkTimelineSemaphoreSubmitInfo timeline{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    timeline.signalSemaphoreValueCount = 1;
    timeline.pSignalSemaphoreValues = &value;
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.pNext = &timeline;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &commandBuffer;
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = &semaphore;
    if (vkQueueSubmit(m_queue, 1, &info, VK_NULL_HANDLE) != VK_SUCCESS)
        return 1;
    // Remembered for recycle, which calls Wait on the fence; the fence must therefore outlive the
    // next Submit, Reset or Destroy.
    m_asyncFence = fence;
    m_asyncValue = value;
    return m_writeLost ? 1 : 0;
}

// Resetting a pool whose buffers are still executing is invalid, so the wait has to come first. It
// has no time limit.
void VkTransferBatchImpl::recycle()
{
    if (m_asyncFence)
    {
        m_asyncFence->Wait(m_asyncValue, ~uint64_t(0));
        m_asyncFence = nullptr;
    }
    if (m_pool)
        vkResetCommandPool(m_device, m_pool, 0);
    m_commandBuffersInUse = 0;
}

void VkTransferBatchImpl::Reset()
{
    // The staging memory and the command buffers may still be read by an asynchronous
    // submission; the next writes would overwrite them under the GPU.
    recycle();
    // Only the contents are dropped. The staging buffer, the pool and its command buffers are
    // kept, so later batches of similar size need no new allocation.
    m_bufferCopies.Clear();
    m_textureCopies.Clear();
    m_writeOffset = 0;
    m_writeLost = false;
}

void VkTransferBatchImpl::Destroy()
{
    // Waits for an asynchronous submission, as everything released below may still be in use by
    // it.
    recycle();
    if (m_pool)
        vkDestroyCommandPool(m_device, m_pool, nullptr);
    m_pool = VK_NULL_HANDLE;
    // Destroying the pool has already freed the command buffers, so only the array of handles is
    // left to release.
    m_commandBuffers.Destroy();
    if (m_stagingMemory)
    {
        vkUnmapMemory(m_device, m_stagingMemory);
        vkFreeMemory(m_device, m_stagingMemory, nullptr);
    }
    if (m_staging)
        vkDestroyBuffer(m_device, m_staging, nullptr);
    m_staging = VK_NULL_HANDLE;
    m_stagingMemory = VK_NULL_HANDLE;
    m_mapped = nullptr;
    m_capacity = 0;
    m_bufferCopies.Destroy();
    m_textureCopies.Destroy();
}

} // namespace foundation::rhi::vulkan
