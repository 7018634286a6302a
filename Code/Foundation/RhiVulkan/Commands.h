// Command recording of the Vulkan backend: the command pool with its recycled command buffers and
// the command encoder over one primary command buffer. Private to the backend.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiVulkan/Passes.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

class VkAccelStructImpl;
class VkAdapterImpl;
class VkCommandBufferImpl;
class VkDeviceImpl;
class VkRayTracingPipelineImpl;

// Bytes per texel of the uncompressed formats (values 1 to 45); 0 for every other format.
uint32_t texelBytes(TextureFormat format);
// A buffer row pitch in texels for buffer-image copies; 0 (tightly packed) for formats without a
// texel size.
uint32_t bufferRowLength(TextureFormat format, uint32_t bytesPerRow);

class VkCommandPoolImpl final : public CommandPool
{
public:
    explicit VkCommandPoolImpl(VkDeviceImpl* device) : m_owner(device) {}

    // 0, or 1 when the queue type has no family or the pool cannot be created.
    int init(VkDevice device, VkAdapterImpl* adapter, QueueType type, core::IAllocator& allocator);
    // Frees everything handed out and the Vulkan pool; the device frees the object afterwards.
    void cleanup();

    int CreateEncoder(CommandEncoder*& out) override;
    void DestroyEncoder(CommandEncoder*& encoder) override;
    int Reset() override;
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override;

    void trackCommandBuffer(VkCommandBufferImpl* commandBuffer) { m_finished.PushBack(commandBuffer); }
    // Gives a command buffer that was never finished back for reuse; only the encoder's
    // destruction does this, so the handle is not executing.
    void releaseUnfinished(VkCommandBuffer commandBuffer);
    // A secondary command buffer in use until the next Reset; null when none can be allocated.
    VkCommandBuffer acquireSecondary();
    // The object Finish hands out for a recorded buffer, reused from earlier frames when it can be.
    VkCommandBufferImpl* newCommandBufferObject();

    // The barrier lists one Barrier call fills; the pool's encoders record on one thread, so one
    // set serves them all and keeps its capacity from frame to frame.
    struct BarrierScratch
    {
        core::Array<VkMemoryBarrier2> memory;
        core::Array<VkBufferMemoryBarrier2> buffers;
        core::Array<VkImageMemoryBarrier2> images;
    };
    BarrierScratch& barrierScratch() { return m_barrierScratch; }

    VkCommandPool handle() const { return m_pool; }
    VkDevice vkDevice() const { return m_device; }
    core::IAllocator* allocator() const { return m_allocator; }
    QueueType queueType() const { return m_queueType; }
    // The device's recording entry points, for every encoder of the pool.
    const VkCommandFunctions& functions() const { return *m_functions; }

private:
    VkCommandBuffer allocate(VkCommandBufferLevel level);
    // A block of storage kept in `spare` from an object of the same type, or a new one.
    void* takeSpare(core::Array<void*>& spare, uint64_t size, uint64_t alignment);

    VkDeviceImpl* m_owner;
    VkDevice m_device = VK_NULL_HANDLE;
    VkCommandPool m_pool = VK_NULL_HANDLE;
    core::IAllocator* m_allocator = nullptr;
    uint32_t m_family = 0;
    QueueType m_queueType = QueueType::Graphics;
    const VkCommandFunctions* m_functions = nullptr;
    core::Array<VkCommandBuffer> m_freePrimary;
    core::Array<VkCommandBufferImpl*> m_finished;
    core::Array<VkCommandBuffer> m_abandoned; // from encoders destroyed without Finish
    core::Array<VkCommandBuffer> m_freeSecondary;
    core::Array<VkCommandBuffer> m_secondaryInUse;
    core::Array<VkRenderBundleEncoderImpl*> m_bundleEncoders;
    // Storage of objects made every frame, kept for the next: encoders, bundle encoders and
    // finished-buffer objects, so a steady frame allocates none of them.
    core::Array<void*> m_spareEncoders;
    core::Array<void*> m_spareBundleEncoders;
    core::Array<VkCommandBufferImpl*> m_spareCommandBuffers;
    BarrierScratch m_barrierScratch;
};

class VkCommandEncoderImpl final : public CommandEncoder, public RayTracingEncoderExt
{
public:
    VkCommandEncoderImpl(VkCommandBuffer commandBuffer, VkDevice device, VkCommandPoolImpl* pool,
                         core::IAllocator& allocator);
    ~VkCommandEncoderImpl() override;

    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override;
    ComputePassEncoder* BeginComputePass(core::StringView label) override;
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override;
#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_COMMAND_ENCODER_RECORDING(RHI_VK_DECLARE_OVERRIDE)
    RHI_RAY_TRACING_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE
    CommandBuffer* Finish() override;
    RayTracingEncoderExt* AsRayTracingExt() override { return this; }

    VkCommandBuffer commandBuffer() const { return m_commandBuffer; }

private:
    void recordLabel(bool insert, StringView name, float r, float g, float b, float a);
    // The buffer's device address plus `offset`; 0, with an error naming `operation`, when the
    // buffer was created without a usage that gives it an address or the device has none.
    uint64_t bufferAddress(Buffer* buffer, uint64_t offset, const char* operation);
    // Records one build after checking that the destination's storage and the scratch range hold
    // what the geometry needs; records nothing, with an error, otherwise.
    void recordAccelStructBuild(VkAccelerationStructureBuildGeometryInfoKHR& info,
                                const VkAccelerationStructureBuildRangeInfoKHR* ranges,
                                const uint32_t* maxPrimitiveCounts, VkAccelStructImpl* dst, Buffer* scratch,
                                uint64_t scratchOffset, const char* operation);

    PFN_vkGetBufferDeviceAddress m_getBufferAddress = nullptr;
    PFN_vkGetAccelerationStructureBuildSizesKHR m_getBuildSizes = nullptr;
    PFN_vkCmdBuildAccelerationStructuresKHR m_buildAccelStructs = nullptr;
    PFN_vkCmdTraceRaysKHR m_traceRays = nullptr;
    bool m_getBufferAddressResolved = false;
    bool m_getBuildSizesResolved = false;
    bool m_buildAccelStructsResolved = false;
    bool m_traceRaysResolved = false;
    VkRayTracingPipelineImpl* m_rayTracingPipeline = nullptr; // kept across passes

    VkCommandBuffer m_commandBuffer;
    VkDevice m_device;
    VkCommandPoolImpl* m_pool;
    const VkCommandFunctions* m_vk;
    core::IAllocator& m_allocator;
    bool m_finished = false;
    VkRenderPassEncoderImpl m_renderPass;
    VkComputePassEncoderImpl m_computePass;
};

} // namespace foundation::rhi::vulkan
