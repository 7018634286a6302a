// The null backend: every RHI interface implemented without a GPU, so that the engine, the render
// graph and every renderer create their objects and record their frames headless (the player's
// "--null-gpu"). Every creation succeeds, every recording is accepted and forgotten, fences reach
// the values they are asked to reach and the swap chain hands out its image indices in turn.
//
// It keeps only what an accessor must give back: descriptors of buffers, textures, views and
// samplers; the host memory of buffers (zero-filled, so mapping, uploads through mapped memory and
// read-backs work); swap-chain size and format; fence values.
//
// Ownership: the backend is allocated from the allocator given to CreateNullBackend, the adapter
// and device from the backend's, every device object from the device's. Objects handed out many
// times are embedded in their owner: the backend's adapter, the device's queues and their transfer
// batches, a pool's encoder with its pass, bundle encoder, bundle and command buffer, a swap
// chain's image. They are never freed on their own, and every call returns the same object again
// (two encoders from one pool are one object). The classes are public so that tests can derive
// from them to inject failures. Main thread only.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::rhi::null {

using core::IAllocator;

// Allocates the backend from `allocator`, marks it initialized and stores it in `out`. 0, or 4 when
// the allocator has no room (out is then null).
int CreateNullBackend(Backend*& out, IAllocator& allocator);

// The recording operations below take every argument and do nothing with it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define RHI_NULL_IGNORE(name, params, args) \
    void name params override {}

class NullTransferBatch final : public TransferBatch
{
public:
    void WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data) override {}
    // Records the state an upload leaves, as the real backends do; the bytes are dropped.
    void WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout, Extent3D extent,
                      uint32_t mipLevel, uint32_t arrayLayer) override
    {
        if (dst)
            dst->state = ResourceState::ShaderRead;
    }
    int Submit() override { return kStatusOk; }
    // The fence is left as it is; a later Wait raises it.
    int SubmitAsync(Fence* fence, uint64_t value) override { return kStatusOk; }
    void Reset() override {}
    void Destroy() override {}
};

class NullFence final : public Fence
{
public:
    explicit NullFence(uint64_t initialValue) : value(initialValue) {}
    uint64_t CompletedValue() override { return value; }
    // The timeline only grows: a wait for a value already passed leaves the fence where it is.
    bool Wait(uint64_t target, uint64_t timeout) override;
    // Signalling to a value below the current one leaves the fence where it is.
    void Signal(uint64_t target) { value = target > value ? target : value; }

    uint64_t value;
};

class NullQueue : public Queue
{
public:
    explicit NullQueue(QueueType queueType) { type = queueType; }
    int Submit(Span<CommandBuffer* const> commandBuffers) override { return kStatusOk; }
    int Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue) override;
    // The waits are ignored: every fence of this backend is reached when it is signalled.
    int Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
               Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue) override;
    void WaitIdle() override {}
    int CreateTransferBatch(TransferBatch*& out) override
    {
        out = &transferBatch;
        return kStatusOk;
    }
    // The embedded batch is not freed; the caller's pointer keeps its value.
    void DestroyTransferBatch(TransferBatch*& batch) override {}
    float TimestampPeriod() const override { return 1.0f; }

    NullTransferBatch transferBatch;
};

class NullBuffer final : public Buffer
{
public:
    ~NullBuffer() override;
    void* Map() override { return memory; }
    void Unmap() override {}

    void* memory = nullptr; // desc.size zeroed bytes from the default allocator; null for size 0
};

class NullTexture final : public Texture
{
};

class NullTextureView final : public TextureView
{
};

class NullSampler final : public Sampler
{
};

class NullQuerySet final : public QuerySet
{
public:
    QueryType type = QueryType::Timestamp;
    uint32_t count = 0;
};

class NullShaderModule final : public ShaderModule
{
};
class NullPipelineLayout final : public PipelineLayout
{
};
class NullSurface final : public Surface
{
};
class NullCommandBuffer final : public CommandBuffer
{
};
class NullRenderBundle final : public RenderBundle
{
};
class NullRenderPipeline final : public RenderPipeline
{
};
class NullComputePipeline final : public ComputePipeline
{
};
class NullMeshPipeline final : public MeshPipeline
{
};
class NullRayTracingPipeline final : public RayTracingPipeline
{
};

class NullAccelStruct final : public AccelStruct
{
public:
    uint32_t Type() const override { return 1; }
    uint64_t DeviceAddress() const override { return 0; }
};

class NullBindGroupLayout final : public BindGroupLayout
{
public:
    Span<const BindGroupLayoutEntry> Entries() const override { return {}; }
};

class NullBindGroup final : public BindGroup
{
public:
    BindGroupLayout* Layout() override { return nullptr; }
    void UpdateBindless(Span<const BindlessUpdateEntry> updates) override {}
};

class NullPipelineCache final : public PipelineCache
{
public:
    uint64_t GetDataSize() override { return 0; }
    int GetData(Span<uint8_t> out) override { return kStatusOk; }
};

class NullRenderPassEncoder final : public RenderPassEncoder, public MeshShaderPassExt
{
public:
    RHI_RENDER_COMMAND_RECORDING(RHI_NULL_IGNORE)
    MeshShaderPassExt* AsMeshShaderExt() override { return this; }
    RHI_RENDER_PASS_RECORDING(RHI_NULL_IGNORE)
    RHI_MESH_SHADER_RECORDING(RHI_NULL_IGNORE)
};

class NullComputePassEncoder final : public ComputePassEncoder
{
public:
    RHI_COMPUTE_PASS_RECORDING(RHI_NULL_IGNORE)
};

class NullRenderBundleEncoder final : public RenderBundleEncoder
{
public:
    explicit NullRenderBundleEncoder(RenderBundle* finished) : m_bundle(finished) {}
    RHI_RENDER_COMMAND_RECORDING(RHI_NULL_IGNORE)
    RenderBundle* Finish() override { return m_bundle; }

private:
    RenderBundle* m_bundle;
};

class NullCommandEncoder final : public CommandEncoder, public RayTracingEncoderExt
{
public:
    RayTracingEncoderExt* AsRayTracingExt() override { return this; }
    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override { return &m_renderPass; }
    ComputePassEncoder* BeginComputePass(core::StringView label) override { return &m_computePass; }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override { return &m_bundleEncoder; }
    RHI_COMMAND_ENCODER_RECORDING(RHI_NULL_IGNORE)
    CommandBuffer* Finish() override { return &m_commandBuffer; }
    RHI_RAY_TRACING_RECORDING(RHI_NULL_IGNORE)

private:
    NullRenderPassEncoder m_renderPass;
    NullComputePassEncoder m_computePass;
    NullRenderBundle m_bundle;
    NullRenderBundleEncoder m_bundleEncoder{&m_bundle};
    NullCommandBuffer m_commandBuffer;
};

class NullCommandPool final : public CommandPool
{
public:
    int CreateEncoder(CommandEncoder*& out) override
    {
        out = &encoder;
        return kStatusOk;
    }
    // The embedded encoder is not freed; the caller's pointer keeps its value.
    void DestroyEncoder(CommandEncoder*& given) override {}
    int Reset() override { return kStatusOk; }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override
    {
        return encoder.CreateRenderBundleEncoder(desc);
    }

    NullCommandEncoder encoder;
};

#undef RHI_NULL_IGNORE
#pragma GCC diagnostic pop

// One image, described with the swap chain's real format and size so that whatever reads the back
// buffer's descriptor (screenshots, the render graph) sees what it would on a GPU.
class NullSwapChain final : public SwapChain
{
public:
    explicit NullSwapChain(const SwapChainDesc& desc);

    TextureFormat Format() const override { return format; }
    uint32_t Width() const override { return width; }
    uint32_t Height() const override { return height; }
    uint32_t BufferCount() const override { return bufferCount; }
    uint32_t CurrentImageIndex() const override { return currentIndex; }
    int AcquireNextImage() override;
    Texture* CurrentTexture() override { return &texture; }
    TextureView* CurrentTextureView() override { return &view; }
    int Present(Queue*) override { return kStatusOk; }
    int Resize(uint32_t newWidth, uint32_t newHeight) override;

    NullTexture texture;
    NullTextureView view; // its texture pointer stays null
    TextureFormat format;
    uint32_t width;
    uint32_t height;
    uint32_t bufferCount; // at least 1
    uint32_t currentIndex = 0;
};

class NullDevice : public Device
{
public:
    explicit NullDevice(IAllocator& allocator);

    ShaderFormat PreferredShaderFormat() const override { return ShaderFormat::SpirV; }
    bool NeedsClipSpaceYFlip() const override { return false; }
    Queue* GetQueue(QueueType type, uint32_t index) override;
    uint32_t GetQueueCount(QueueType) override { return 1; }
    FormatSupport GetFormatSupport(TextureFormat) override
    {
        return FormatSupport::Sampled | FormatSupport::RenderTarget | FormatSupport::DepthStencil;
    }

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

    void DestroyBuffer(Buffer*& buffer) override { Release(buffer); }
    void DestroyTexture(Texture*& texture) override { Release(texture); }
    void DestroyTextureView(TextureView*& view) override { Release(view); }
    void DestroySampler(Sampler*& sampler) override { Release(sampler); }
    void DestroyShaderModule(ShaderModule*& module) override { Release(module); }
    void DestroyBindGroupLayout(BindGroupLayout*& layout) override { Release(layout); }
    void DestroyBindGroup(BindGroup*& group) override { Release(group); }
    void DestroyPipelineLayout(PipelineLayout*& layout) override { Release(layout); }
    void DestroyPipelineCache(PipelineCache*& cache) override { Release(cache); }
    void DestroyRenderPipeline(RenderPipeline*& pipeline) override { Release(pipeline); }
    void DestroyComputePipeline(ComputePipeline*& pipeline) override { Release(pipeline); }
    void DestroyCommandPool(CommandPool*& pool) override { Release(pool); }
    void DestroyFence(Fence*& fence) override { Release(fence); }
    void DestroyQuerySet(QuerySet*& set) override { Release(set); }
    void DestroySwapChain(SwapChain*& swapChain) override { Release(swapChain); }
    void DestroySurface(Surface*& surface) override { Release(surface); }

    bool IsLost() override { return false; }
    void WaitIdle() override {}
    void Destroy() override;

    IAllocator& Allocator() const noexcept { return m_allocator; }

protected:
    // Frees an object of this device and nulls the caller's pointer; null does nothing.
    template <typename T>
    void Release(T*& object)
    {
        m_allocator.Delete(object);
        object = nullptr;
    }
    // Allocates a T as `Base` into `out`: 0, or 4 with `out` null when the allocator has no room.
    template <typename T, typename Base, typename... Args>
    int Make(Base*& out, Args&&... args)
    {
        T* object = m_allocator.New<T>(static_cast<Args&&>(args)...);
        out = object;
        return object ? kStatusOk : kStatusOutOfMemory;
    }

    IAllocator& m_allocator;
    NullQueue m_graphicsQueue{QueueType::Graphics};
    NullQueue m_computeQueue{QueueType::Compute};
    NullQueue m_transferQueue{QueueType::Transfer};
};

class NullAdapter final : public Adapter
{
public:
    explicit NullAdapter(IAllocator& allocator) : m_allocator(allocator) {}
    // "Null Device", identifiers 0, a CPU adapter; the caller's feature record is left as it was.
    void GetInfo(AdapterInfo& info) override;
    // The request (features, queue counts) is ignored: the device has one queue of every type.
    int CreateDevice(const DeviceDesc& desc, Device*& out) override;

private:
    IAllocator& m_allocator;
};

class NullBackend final : public Backend
{
public:
    explicit NullBackend(IAllocator& allocator);

    Span<Adapter*> EnumerateAdapters() override { return Span<Adapter*>(m_adapters, 1); }
    // A surface whatever the handles and platform.
    int CreateSurface(void* windowHandle, void* displayHandle, Surface*& out, SurfacePlatform platform) override;
    void Destroy() override;
    using Backend::CreateSurface;

private:
    IAllocator& m_allocator;
    NullAdapter m_adapter;
    Adapter* m_adapters[1];
};

} // namespace foundation::rhi::null
