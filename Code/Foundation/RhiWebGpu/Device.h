// The WebGPU device: every optional capability the adapter has, one library queue behind the three
// RHI queues, the fixed format table, and the library's lost and error reports as the lost flag
// and log lines. Private to the backend (it carries the library's types).
//
// Surfaces are made by the backend (SwapChain.h) and destroyed here.
#pragma once

#include "Foundation/RhiWebGpu/Api.h"
#include "Foundation/RhiWebGpu/BackendImpl.h"
#include "Foundation/RhiWebGpu/BlitHelper.h"
#include "Foundation/RhiWebGpu/Queue.h"
#include "Foundation/RhiWebGpu/Resources.h"

#include <atomic>

namespace foundation::rhi::webgpu {

class WebGpuDevice final : public Device
{
public:
    WebGpuDevice(const WebGpuApi* api, WGPUInstance instance, WGPUAdapter adapter, WGPUDevice device,
        core::IAllocator* allocator) noexcept;

    ShaderFormat PreferredShaderFormat() const override;
    bool NeedsClipSpaceYFlip() const override { return false; }
    Queue* GetQueue(QueueType type, uint32_t index) override;
    uint32_t GetQueueCount(QueueType) override { return 1; }
    FormatSupport GetFormatSupport(TextureFormat format) override;
    uint32_t MaxColorDepthSampleCount() const override { return 4; }
    bool SupportsSampleCount(uint32_t count) override { return count == 1 || count == 4; }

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
    // Frees the encoders and bundle encoders the pool still holds.
    void DestroyCommandPool(CommandPool*& pool) override;
    // Signals still pending for the fence are detached; their callbacks free them.
    void DestroyFence(Fence*& fence) override;
    void DestroyQuerySet(QuerySet*& set) override;
    // Unconfigures the surface first.
    void DestroySwapChain(SwapChain*& swapChain) override;
    // After the swap chain on it.
    void DestroySurface(Surface*& surface) override;

    bool IsLost() override { return m_lost; }
    void WaitIdle() override;
    void Destroy() override;

    // Push constants become a uniform buffer when the library grants no immediates, or when
    // uniforms are forced.
    bool EmulatesPushConstants() const noexcept { return !m_immediatesSupported || m_forceUniformPushConstants; }
    void MarkLost() noexcept { m_lost = true; }
    void AdoptLostRoute(WebGpuDevice** slot) noexcept { m_lostRoute = slot; }
    void SetImmediatesSupported(bool supported) noexcept { m_immediatesSupported = supported; }
    void SetForceUniformPushConstants(bool force) noexcept { m_forceUniformPushConstants = force; }

    WGPUDevice Handle() const noexcept { return m_device; }
    WGPUInstance Instance() const noexcept { return m_instance; }
    const WebGpuApi& Api() const noexcept { return *m_api; }
    WebGpuBlitHelper& BlitHelper() noexcept { return m_blitHelper; }
    WebGpuBufferRegistry& BufferRegistry() noexcept { return m_bufferRegistry; }
    // The device's once-only line about push constants past the emulated block.
    bool* PushConstantOverflowTold() noexcept { return &m_toldPushConstantOverflow; }
    // How many buffers, textures, views, samplers, modules, layouts, groups, pipelines, fences and
    // query sets were made so far, the library's own made while recording (emulated push constants'
    // blocks and groups, query scratch) included: a steady frame makes none.
    uint64_t createdObjectCount() const noexcept { return m_createdObjects.load(std::memory_order_relaxed); }

private:
    int Counted(int status) noexcept
    {
        if (status == kStatusOk)
            m_createdObjects.fetch_add(1, std::memory_order_relaxed);
        return status;
    }

    const WebGpuApi* m_api;
    WGPUInstance m_instance;
    WGPUAdapter m_adapter;
    WGPUDevice m_device;
    core::IAllocator* m_allocator;
    WebGpuBlitHelper m_blitHelper;
    WebGpuBufferRegistry m_bufferRegistry;
    WGPUQueue m_libraryQueue = nullptr;
    WebGpuQueue m_queues[3];
    WebGpuDevice** m_lostRoute = nullptr;
    bool m_lost = false;
    bool m_immediatesSupported = false;
    bool m_forceUniformPushConstants = false;
    bool m_forceWgsl = false;
    bool m_toldNoSpirV = false;
    bool m_toldPushConstantOverflow = false;
    std::atomic<uint64_t> m_createdObjects{0};
};

} // namespace foundation::rhi::webgpu
