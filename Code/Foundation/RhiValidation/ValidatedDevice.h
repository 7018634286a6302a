// The validating wrapper backend: it stands between the engine and a real backend when GPU
// validation is asked for, checks every call, reports misuse through the RHI log ("[Validation] "
// lines, errors and warnings) and forwards to the object it wraps. Nothing aborts: a failed check
// either stops the call (failure status, null out pointer) or lets it go on. The device wrapper
// counts the tracked objects it made, so a steady frame can be shown to make none.
//
// Wrapped: backend, adapter, device, queue, fence, swap chain, command pool and the recording
// objects (ValidatedCommands.h). Everything else a device creates is the real backend's object,
// handed out unchanged and recorded in the device wrapper's list of its kind, so that a destroy of
// something the device does not know is caught and whatever is still alive at the device's end is
// reported. Wrapped kinds given back as arguments are unwrapped before they are forwarded.
//
// Ownership: every wrapper is allocated from, and freed through, the allocator given to
// CreateValidatedBackend. The backend wrapper owns the backend it wraps, the device wrapper the
// device. No locks: a device and what it made are used from the thread that owns the device.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::rhi::validation {

using core::IAllocator;

class ValidatedAdapter;
class ValidatedQueue;
class ValidatedFence;
class ValidatedSwapChain;
class ValidatedCommandPool;
class ValidatedRenderBundleEncoder;

// The wrapper over `inner`, which it takes over; null (with an error) when `inner` is null or the
// allocator has no room (then `inner` is destroyed).
Backend* CreateValidatedBackend(Backend* inner, IAllocator& allocator);

class ValidatedBackend final : public Backend
{
public:
    ValidatedBackend(Backend* inner, IAllocator& allocator);

    Span<Adapter*> EnumerateAdapters() override;
    int CreateSurface(void* windowHandle, void* displayHandle, Surface*& out, SurfacePlatform platform) override;
    void Destroy() override;
    using Backend::CreateSurface;

    static ValidatedAdapter* CreateValidatedAdapter(Adapter* inner, IAllocator& allocator);
    Backend* inner() const noexcept { return m_inner; }

    core::Array<ValidatedAdapter*> adapterWrappers;
    core::Array<Adapter*> adapters;

private:
    Backend* m_inner;
    IAllocator& m_allocator;
};

class ValidatedAdapter final : public Adapter
{
public:
    ValidatedAdapter(Adapter* inner, IAllocator& allocator) : m_inner(inner), m_allocator(allocator) {}

    void GetInfo(AdapterInfo& info) override { m_inner->GetInfo(info); }
    int CreateDevice(const DeviceDesc& desc, Device*& out) override;

    Adapter* inner() const noexcept { return m_inner; }

private:
    Adapter* m_inner;
    IAllocator& m_allocator;
};

class ValidatedDevice final : public Device
{
public:
    ValidatedDevice(Device* inner, IAllocator& allocator);

    ShaderFormat PreferredShaderFormat() const override { return m_inner->PreferredShaderFormat(); }
    bool NeedsClipSpaceYFlip() const override { return m_inner->NeedsClipSpaceYFlip(); }
    Queue* GetQueue(QueueType type, uint32_t index) override;
    uint32_t GetQueueCount(QueueType type) override { return m_inner->GetQueueCount(type); }
    FormatSupport GetFormatSupport(TextureFormat format) override { return m_inner->GetFormatSupport(format); }
    uint32_t MaxColorDepthSampleCount() const override { return m_inner->MaxColorDepthSampleCount(); }
    bool SupportsSampleCount(uint32_t count) override { return m_inner->SupportsSampleCount(count); }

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
    bool GetPipelineCacheIdentity(PipelineCacheIdentity& out) const override
    {
        return m_inner->GetPipelineCacheIdentity(out);
    }
    void SetDefaultPipelineCache(PipelineCache* cache) override { m_inner->SetDefaultPipelineCache(cache); }
    void DestroyRenderPipeline(RenderPipeline*& pipeline) override;
    void DestroyComputePipeline(ComputePipeline*& pipeline) override;
    void DestroyCommandPool(CommandPool*& pool) override;
    void DestroyFence(Fence*& fence) override;
    void DestroyQuerySet(QuerySet*& set) override;
    void DestroySwapChain(SwapChain*& swapChain) override;
    void DestroySurface(Surface*& surface) override { m_inner->DestroySurface(surface); }

    int CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline*& out) override;
    void DestroyMeshPipeline(MeshPipeline*& pipeline) override;
    int CreateAccelStruct(const AccelStructDesc& desc, AccelStruct*& out) override;
    void DestroyAccelStruct(AccelStruct*& accelStruct) override;
    int CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline*& out) override;
    void DestroyRayTracingPipeline(RayTracingPipeline*& pipeline) override;
    int GetShaderGroupHandles(RayTracingPipeline* pipeline, uint32_t firstGroup, uint32_t groupCount,
                              Span<uint8_t> out) override
    {
        return m_inner->GetShaderGroupHandles(pipeline, firstGroup, groupCount, out);
    }

    bool IsLost() override { return m_inner->IsLost(); }
    void WaitIdle() override { m_inner->WaitIdle(); }
    // Reports what is still alive, then destroys the queue wrappers, the wrapped device and itself.
    void Destroy() override;

    Device* inner() const noexcept { return m_inner; }
    // Buffers, textures, views, samplers, shader modules, layouts, bind groups, pipelines and
    // query sets made so far.
    uint64_t CreatedObjectCount() const noexcept { return m_created; }
    // The label stored for an object, "(unlabelled)" when there is none.
    core::StringView LabelOf(const void* object) const;
    void Remember(const void* object, core::StringView label);
    // One warning per kind with live objects, and one line per live buffer, texture and view.
    void reportLeaks() const;

    bool destroyed = false;
    struct QueuePair
    {
        Queue* queue;
        ValidatedQueue* wrapper;
    };
    core::Array<QueuePair> queueWrappers;
    core::Array<Buffer*> buffers;
    core::Array<Texture*> textures;
    core::Array<TextureView*> textureViews;
    core::HashMap<const void*, core::String> labels;
    core::Array<Sampler*> samplers;
    core::Array<ShaderModule*> shaderModules;
    core::Array<BindGroupLayout*> bindGroupLayouts;
    core::Array<BindGroup*> bindGroups;
    core::Array<PipelineLayout*> pipelineLayouts;
    core::Array<PipelineCache*> pipelineCaches;
    core::Array<RenderPipeline*> renderPipelines;
    core::Array<ComputePipeline*> computePipelines;
    core::Array<MeshPipeline*> meshPipelines;
    core::Array<AccelStruct*> accelStructs;
    core::Array<RayTracingPipeline*> rayTracingPipelines;
    core::Array<ValidatedCommandPool*> commandPools;
    core::Array<ValidatedFence*> fences;
    core::Array<ValidatedSwapChain*> swapChains;
    core::Array<QuerySet*> querySets;

private:
    // Whether the device is gone, with the "device destroyed" error under `name`.
    bool Gone(const char* name) const;
    template <typename T, typename Create>
    int CreateTracked(const char* name, core::Array<T*>& list, T*& out, Create&& create);
    template <typename T>
    void DestroyTracked(const char* name, core::Array<T*>& list, T*& object, void (Device::*destroy)(T*&),
                        bool labelled);
    // Wraps a created object of the inner device; on no room the inner object is destroyed.
    template <typename Wrapper, typename T>
    int Wrap(int status, T* created, void (Device::*destroy)(T*&), core::Array<Wrapper*>& list, T*& out);
    template <typename Wrapper, typename T>
    void DestroyWrapped(core::Array<Wrapper*>& list, T*& object, void (Device::*destroy)(T*&));
    bool CheckBindGroupEntries(const BindGroupDesc& desc) const;

    Device* m_inner;
    IAllocator& m_allocator;
    uint64_t m_created = 0;
};

class ValidatedQueue final : public Queue
{
public:
    ValidatedQueue(Queue* inner, IAllocator& allocator) : m_inner(inner), m_allocator(allocator)
    {
        type = inner->type;
    }

    int Submit(Span<CommandBuffer* const> commandBuffers) override;
    int Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue) override;
    int Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
               Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue) override;
    void WaitIdle() override { m_inner->WaitIdle(); }
    int CreateTransferBatch(TransferBatch*& out) override;
    void DestroyTransferBatch(TransferBatch*& batch) override;
    float TimestampPeriod() const override { return m_inner->TimestampPeriod(); }

    Queue* inner() const noexcept { return m_inner; }

private:
    Queue* m_inner;
    IAllocator& m_allocator;
};

class ValidatedFence final : public Fence
{
public:
    explicit ValidatedFence(Fence* inner) : m_inner(inner) {}

    uint64_t CompletedValue() override { return m_inner->CompletedValue(); }
    bool Wait(uint64_t value, uint64_t timeout) override;

    // Told by whoever is about to submit work that signals the fence to `value`.
    void trackSignal(uint64_t value);
    Fence* inner() const noexcept { return m_inner; }

    uint64_t lastSignaled = 0;

private:
    Fence* m_inner;
};

class ValidatedSwapChain final : public SwapChain
{
public:
    explicit ValidatedSwapChain(SwapChain* inner) : m_inner(inner) {}

    TextureFormat Format() const override { return m_inner->Format(); }
    uint32_t Width() const override { return m_inner->Width(); }
    uint32_t Height() const override { return m_inner->Height(); }
    uint32_t BufferCount() const override { return m_inner->BufferCount(); }
    uint32_t CurrentImageIndex() const override { return m_inner->CurrentImageIndex(); }
    int AcquireNextImage() override;
    Texture* CurrentTexture() override { return m_inner->CurrentTexture(); }
    TextureView* CurrentTextureView() override { return m_inner->CurrentTextureView(); }
    int Present(Queue* queue) override;
    int Resize(uint32_t width, uint32_t height) override;

    SwapChain* inner() const noexcept { return m_inner; }

    bool acquired = false;

private:
    SwapChain* m_inner;
};

class ValidatedCommandPool final : public CommandPool
{
public:
    ValidatedCommandPool(CommandPool* inner, IAllocator& allocator, GraphicsApi api)
        : m_inner(inner), m_allocator(allocator), m_api(api), bundleEncoders(allocator)
    {
    }
    ~ValidatedCommandPool() override { releaseBundleEncoders(); }

    int CreateEncoder(CommandEncoder*& out) override;
    void DestroyEncoder(CommandEncoder*& encoder) override;
    int Reset() override;
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override;

    CommandPool* inner() const noexcept { return m_inner; }
    void releaseBundleEncoders();

private:
    CommandPool* m_inner;
    IAllocator& m_allocator;
    GraphicsApi m_api;

public:
    core::Array<ValidatedRenderBundleEncoder*> bundleEncoders;
};

} // namespace foundation::rhi::validation
