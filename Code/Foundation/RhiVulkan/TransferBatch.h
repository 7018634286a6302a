// Uploads through one growing, persistently mapped staging buffer, recorded into the batch's own
// command pool and executed on the queue that made the batch. Private to the backend.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

class VkTransferBatchImpl final : public TransferBatch
{
public:
    struct BufCopy
    {
        Buffer* dst;
        uint64_t dstOffset;
        uint64_t stagingOffset;
        uint64_t size;
    };
    struct TexCopy
    {
        Texture* dst;
        uint64_t stagingOffset;
        uint32_t mipLevel;
        uint32_t arrayLayer;
        Extent3D extent;
        TextureDataLayout layout;
    };

    VkTransferBatchImpl(VkDevice device, VkQueue queue, uint32_t family, VkPhysicalDevice physicalDevice);

    void WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data) override;
    void WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout, Extent3D extent,
                      uint32_t mipLevel, uint32_t arrayLayer) override;
    int Submit() override;
    int SubmitAsync(Fence* fence, uint64_t value) override;
    void Reset() override;
    void Destroy() override;

    uint64_t writeOffset() const { return m_writeOffset; }
    uint64_t capacity() const { return m_capacity; }

private:
    int ensureStagingBuffer(uint64_t required);
    // Copies the data to the staging buffer; the staging offset, or false when the write is lost.
    bool stage(Span<const uint8_t> data, uint64_t& offset);
    VkCommandBuffer recordCommands();
    // Waits for an outstanding asynchronous submission, then recycles the command buffers.
    void recycle();

    VkDevice m_device;
    VkPhysicalDevice m_physicalDevice;
    VkQueue m_queue;
    uint32_t m_family;
    VkCommandPool m_pool = VK_NULL_HANDLE;
    core::Array<VkCommandBuffer> m_commandBuffers; // every buffer allocated from the pool
    uint64_t m_commandBuffersInUse = 0;
    VkBuffer m_staging = VK_NULL_HANDLE;
    VkDeviceMemory m_stagingMemory = VK_NULL_HANDLE;
    uint8_t* m_mapped = nullptr;
    uint64_t m_writeOffset = 0;
    uint64_t m_capacity = 0;
    bool m_writeLost = false; // a write could not be staged since the last Reset
    core::Array<BufCopy> m_bufferCopies;
    core::Array<TexCopy> m_textureCopies;
    Fence* m_asyncFence = nullptr;
    uint64_t m_asyncValue = 0;
};

} // namespace foundation::rhi::vulkan
