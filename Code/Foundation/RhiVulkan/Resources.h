// The plain GPU objects of the Vulkan backend: buffers, textures with their per-subresource layout
// records, views, samplers, shader modules, timeline fences, query sets and finished command
// buffers, plus the texture format conversion every other part uses. Private to the backend.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiVulkan/ObjectSerial.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace foundation::rhi::vulkan {

class VkAdapterImpl;

namespace detail {
// Written by every device creation: whether the packed 24-bit depth formats work as attachments.
inline bool g_depth24Supported = false;
inline bool g_depth24S8Supported = false;
} // namespace detail

VkFormat toVkFormat(TextureFormat format);
bool isDepthFormat(TextureFormat format);
// 1 to 7 keep their number; anything else is never.
VkCompareOp toVkCompareOp(CompareFunction function);

class VkBufferImpl final : public Buffer
{
public:
    int init(VkDevice device, VkAdapterImpl* adapter, const BufferDesc& desc);
    void cleanup(VkDevice device);

    // Read-back memory that is not coherent is invalidated first, so the CPU sees what the GPU wrote.
    void* Map() override;
    void Unmap() override {}
    void FlushRange(uint64_t offset, uint64_t size) override;

    VkBuffer handle() const { return m_buffer; }
    VkDeviceMemory memory() const { return m_memory; }
    bool coherent() const { return m_coherent; }
    uint64_t serial() const { return m_serial.value; }

private:
    ObjectSerial m_serial;
    VkDevice m_device = VK_NULL_HANDLE;
    VkBuffer m_buffer = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    void* m_mapped = nullptr;
    bool m_coherent = true;
};

class VkTextureImpl final : public Texture
{
public:
    int init(VkDevice device, VkAdapterImpl* adapter, const TextureDesc& desc);
    // Wraps an image the texture does not own (swap-chain images).
    void initFromExisting(VkImage image, const TextureDesc& desc);
    void cleanup(VkDevice device);

    VkImageLayout getSubresourceLayout(uint32_t mip, uint32_t layer) const;
    // A count of 0xFFFFFFFF means up to the last level or layer.
    void setSubresourceLayout(uint32_t baseMip, uint32_t mipCount, uint32_t baseLayer, uint32_t layerCount,
                              VkImageLayout layout);
    bool hasSubresourceLayouts() const { return !m_subresourceLayouts.IsEmpty(); }

    VkImage handle() const { return m_image; }
    VkFormat vkFormat() const { return toVkFormat(desc.format); }
    bool ownsImage() const { return m_ownsImage; }

    // The layout of every subresource while there are no per-subresource records.
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;

    // Textures with memory currently allocated, and memory allocation failures so far.
    static inline uint32_t g_liveTexAllocs = 0;
    static inline uint32_t s_failN = 0;

private:
    VkImage m_image = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    bool m_ownsImage = false;
    core::Array<VkImageLayout> m_subresourceLayouts;
};

class VkTextureViewImpl final : public TextureView
{
public:
    int init(VkDevice device, VkTextureImpl* texture, const TextureViewDesc& desc);
    void cleanup(VkDevice device);

    TextureFormat Format() const { return m_format; }
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    VkImageView handle() const { return m_view; }
    VkImageAspectFlags aspect() const { return m_aspect; }

private:
    VkImageView m_view = VK_NULL_HANDLE;
    TextureFormat m_format = TextureFormat::Undefined;
    uint32_t m_width = 1;
    uint32_t m_height = 1;
    VkImageAspectFlags m_aspect = 0;
};

class VkSamplerImpl final : public Sampler
{
public:
    int init(VkDevice device, VkAdapterImpl* adapter, const SamplerDesc& desc);
    void cleanup(VkDevice device);
    VkSampler handle() const { return m_sampler; }

private:
    VkSampler m_sampler = VK_NULL_HANDLE;
};

class VkShaderModuleImpl final : public ShaderModule
{
public:
    int init(VkDevice device, const ShaderModuleDesc& desc);
    void cleanup(VkDevice device);
    VkShaderModule handle() const { return m_module; }
    // Whether the module reads the vertex index or the base vertex (decorates either built-in).
    bool readsVertexIndex() const { return m_readsVertexIndex; }

private:
    VkShaderModule m_module = VK_NULL_HANDLE;
    bool m_readsVertexIndex = true;
};

class VkFenceImpl final : public Fence
{
public:
    int init(VkDevice device, uint64_t initialValue);
    void cleanup(VkDevice device);
    uint64_t CompletedValue() override;
    bool Wait(uint64_t value, uint64_t timeout) override;
    VkSemaphore handle() const { return m_semaphore; }

private:
    VkSemaphore m_semaphore = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE;
};

class VkQuerySetImpl final : public QuerySet
{
public:
    int init(VkDevice device, const QuerySetDesc& desc);
    void cleanup(VkDevice device);
    VkQueryPool handle() const { return m_pool; }
    uint32_t type() const { return m_type; }
    uint32_t count() const { return m_count; }

private:
    uint32_t m_type = 0;
    uint32_t m_count = 0;
    VkQueryPool m_pool = VK_NULL_HANDLE;
};

class VkCommandBufferImpl final : public CommandBuffer
{
public:
    VkCommandBuffer handle = VK_NULL_HANDLE;
};

} // namespace foundation::rhi::vulkan
