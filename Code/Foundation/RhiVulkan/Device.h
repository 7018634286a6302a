// The Vulkan logical device: features and queues enabled at creation, and the creation and
// destruction of every RHI object. Private to the backend.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/CommandFunctions.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

namespace foundation::rhi::vulkan {

class VkAdapterImpl;
class VkQueueImpl;

class VkDeviceImpl final : public Device
{
public:
    explicit VkDeviceImpl(core::IAllocator& allocator);

    // 0, or 1 when the device cannot be created; the caller then calls Destroy.
    int init(VkAdapterImpl* adapter, const DeviceDesc& desc);

    ShaderFormat PreferredShaderFormat() const override { return ShaderFormat::SpirV; }
    bool NeedsClipSpaceYFlip() const override { return false; }
    Queue* GetQueue(QueueType type, uint32_t index) override;
    uint32_t GetQueueCount(QueueType type) override;
    FormatSupport GetFormatSupport(TextureFormat format) override;
    uint32_t MaxColorDepthSampleCount() const override;
    bool SupportsSampleCount(uint32_t count) override;

    int CreateBuffer(const BufferDesc& desc, Buffer*& out) override;
    int CreateTexture(const TextureDesc& desc, Texture*& out) override;
    int CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out) override;
    int CreateSampler(const SamplerDesc& desc, Sampler*& out) override;
    int CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule*& out) override;
    int CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout*& out) override;
    int CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out) override;
    int CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout*& out) override;
    int CreatePipelineCache(const PipelineCacheDesc& desc, PipelineCache*& out) override;
    int CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline*& out) override;
    int CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline*& out) override;
    int CreateCommandPool(QueueType type, CommandPool*& out) override;
    int CreateFence(uint64_t initialValue, Fence*& out) override;
    int CreateQuerySet(const QuerySetDesc& desc, QuerySet*& out) override;
    int CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain*& out) override;

    void DestroyBuffer(Buffer*& buffer) override;
    void DestroyTexture(Texture*& texture) override;
    void DestroyTextureView(TextureView*& view) override;
    void DestroySampler(Sampler*& sampler) override;
    void DestroyShaderModule(ShaderModule*& module) override;
    void DestroyBindGroupLayout(BindGroupLayout*& layout) override;
    void DestroyBindGroup(BindGroup*& group) override;
    void DestroyPipelineLayout(PipelineLayout*& layout) override;
    void DestroyPipelineCache(PipelineCache*& cache) override;
    void DestroyRenderPipeline(RenderPipeline*& pipeline) override;
    void DestroyComputePipeline(ComputePipeline*& pipeline) override;
    void DestroyCommandPool(CommandPool*& pool) override;
    void DestroyFence(Fence*& fence) override;
    void DestroyQuerySet(QuerySet*& set) override;
    void DestroySwapChain(SwapChain*& swapChain) override;
    void DestroySurface(Surface*& surface) override;
    bool GetPipelineCacheIdentity(PipelineCacheIdentity& out) const override;
    void SetDefaultPipelineCache(PipelineCache* cache) override { m_defaultCache = cache; }

    // Only on devices created with mesh shading or ray tracing; otherwise not supported.
    int CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline*& out) override;
    void DestroyMeshPipeline(MeshPipeline*& pipeline) override;
    int CreateAccelStruct(const AccelStructDesc& desc, AccelStruct*& out) override;
    void DestroyAccelStruct(AccelStruct*& accelStruct) override;
    int CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline*& out) override;
    void DestroyRayTracingPipeline(RayTracingPipeline*& pipeline) override;
    int GetShaderGroupHandles(RayTracingPipeline* pipeline, uint32_t firstGroup, uint32_t groupCount,
                              Span<uint8_t> out) override;

    bool IsLost() override { return m_lost; }
    void WaitIdle() override;
    void Destroy() override;

    VkDevice handle() const { return m_device; }
    // The recording entry points every command pool of this device records through.
    const VkCommandFunctions& commandFunctions() const { return m_commandFunctions; }
    VkAdapterImpl* adapter() const { return m_adapter; }
    core::IAllocator& allocator() const { return m_allocator; }
    bool validationEnabled() const { return m_validation; }
    // How many buffers, textures, views, samplers, modules, layouts, groups, pipelines, fences and
    // query sets were made so far: a steady frame makes none.
    uint64_t createdObjectCount() const { return m_createdObjects.load(std::memory_order_relaxed); }
    const BindingShifts& bindingShifts() const { return m_shifts; }
    void setBindingShifts(const BindingShifts& shifts) { m_shifts = shifts; }
    VkDescriptorPoolManager* descriptorPools() const { return m_pools; }
    void markLost() { m_lost = true; }

    // The semaphores of the swap-chain image acquired last, until the next fenced submission on a
    // graphics queue waits on the first and signals the second. One swap chain acquires and one
    // graphics queue submits between them, on the main thread.
    void setPendingSwapChainSync(VkSemaphore acquire, VkSemaphore present)
    {
        m_pendingAcquire = acquire;
        m_pendingPresent = present;
    }
    // False when nothing is pending; otherwise hands the semaphores over and forgets them.
    bool consumePendingSwapChainSync(VkSemaphore& acquire, VkSemaphore& present)
    {
        if (!m_pendingAcquire)
            return false;
        acquire = m_pendingAcquire;
        present = m_pendingPresent;
        clearPendingSwapChainSync();
        return true;
    }
    bool pendingAcquireIs(VkSemaphore acquire) const { return acquire && m_pendingAcquire == acquire; }
    void clearPendingSwapChainSync()
    {
        m_pendingAcquire = VK_NULL_HANDLE;
        m_pendingPresent = VK_NULL_HANDLE;
    }
    // Names the object for the validation layer's messages and debuggers; nothing without debug utils.
    void setDebugName(VkObjectType type, uint64_t handle, StringView name);

private:
    template <typename Impl, typename Base, typename... Args>
    int create(Base*& out, StringView label, VkObjectType type, Args&&... args);
    template <typename Impl, typename Base>
    void destroy(Base*& object);

    core::IAllocator& m_allocator;
    VkDevice m_device = VK_NULL_HANDLE;
    VkCommandFunctions m_commandFunctions;
    VkAdapterImpl* m_adapter = nullptr;
    bool m_lost = false;
    std::atomic<uint64_t> m_createdObjects{0};
    bool m_meshShaderEnabled = false;
    bool m_rayTracingEnabled = false;
    bool m_bindlessEnabled = false;
    bool m_validation = false;
    PipelineCache* m_defaultCache = nullptr; // not owned
    BindingShifts m_shifts;
    VkDescriptorPoolManager* m_pools = nullptr;
    core::Array<VkQueueImpl*> m_queues;
    core::Array<VkQueueImpl*> m_queuesByType[3];
    PFN_vkSetDebugUtilsObjectNameEXT m_setObjectName = nullptr;
    VkSemaphore m_pendingAcquire = VK_NULL_HANDLE;
    VkSemaphore m_pendingPresent = VK_NULL_HANDLE;
};

} // namespace foundation::rhi::vulkan
