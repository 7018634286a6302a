// The entry objects of a backend: Backend (brings the API up and lists adapters), Adapter (one GPU
// or software device, creates the logical device) and Device (creates and destroys every GPU
// object), plus the adapter preference order.
//
// Ownership: a backend owns its adapters; a device owns its queues; everything a device creates
// belongs to the caller until it is destroyed through that same device, dependants before what they
// refer to. Nothing is deleted with `delete`: each backend allocates from the IAllocator it was
// given and frees through it. Every create operation returns a status (Types.h) and leaves `out`
// null on failure; every destroy operation accepts null and nulls the caller's pointer.
// Main thread only.
#pragma once

#include "Foundation/Rhi/PipelineCacheFile.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Rhi/SwapChain.h"

#include <cstdint>

namespace foundation::rhi {

struct AdapterInfo
{
    // Capabilities of an adapter, and the same record for those requested of a device: a device
    // turns on bindless, mesh shading or ray tracing only when requested and offered.
    struct Features
    {
        bool bindless = false; // descriptor indexing: bindless arrays and BindGroup::UpdateBindless
        bool timestampQuery = false;
        bool pipelineStatisticsQuery = false;
        bool multiDrawIndirect = false;
        bool depthClamp = false;
        bool fillModeNonSolid = false;
        bool textureCompressionBC = false;
        bool textureCompressionASTC = false;
        bool independentBlend = false;
        bool multiViewport = false;
        bool meshShader = false;
        bool rayTracing = false;
        uint32_t maxBindGroups = 4;
        uint32_t maxSampledTexturesPerStage = 16;
        uint32_t maxPushConstantSize = 128; // bytes
        uint32_t maxTextureDimension2D = 8192;
        uint32_t maxTextureArrayLayers = 256;
        uint32_t maxComputeWorkgroupSizeX = 256;
        uint32_t maxComputeWorkgroupSizeY = 256;
        uint32_t maxComputeWorkgroupSizeZ = 64;
        uint32_t maxComputeWorkgroupsPerDimension = 65535;
        uint32_t minUniformBufferOffsetAlignment = 256;
        uint32_t minStorageBufferOffsetAlignment = 256;
        uint32_t timestampPeriod = 1; // whole nanoseconds per tick
        uint64_t maxBufferSize = 268435456; // 256 MiB
        // Bytes of the largest texture the device can hold (all levels and layers): the smaller of
        // its largest device-local heap and its image size limit. 0: no limit known.
        uint64_t maxTextureBytes = 0;
        // Filled only when mesh shading is supported.
        uint32_t maxMeshOutputVertices = 0;
        uint32_t maxMeshOutputPrimitives = 0;
        uint32_t maxMeshWorkgroupInvocations = 0;
        uint32_t maxTaskWorkgroupInvocations = 0;
    };

    core::String name;
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    AdapterType type = AdapterType::Unknown;
    Features features;
};

struct DeviceDesc
{
    AdapterInfo::Features requestedFeatures;
    uint32_t graphicsQueueCount = 1;
    uint32_t computeQueueCount = 0;
    uint32_t transferQueueCount = 0;
};

class Adapter
{
public:
    virtual ~Adapter() = default;

    // Fills the name, identifiers, type and features.
    virtual void GetInfo(AdapterInfo& info) = 0;
    virtual int CreateDevice(const DeviceDesc& desc, Device*& out) = 0;

    // A default record (type Unknown, no features, default limits) filled by GetInfo.
    AdapterInfo Info();
};

class Backend
{
public:
    virtual ~Backend() = default;

    // The adapters in preference order (SortAdaptersByPreference); owned by the backend.
    virtual Span<Adapter*> EnumerateAdapters() = 0;
    // A surface for a native window; `displayHandle` may be null.
    virtual int CreateSurface(void* windowHandle, void* displayHandle, Surface*& out, SurfacePlatform platform) = 0;
    // Releases the adapters, the backend's resources and the backend object itself.
    virtual void Destroy() = 0;

    // The virtual form with no display handle and SurfacePlatform::Unknown.
    int CreateSurface(void* windowHandle, Surface*& out);

    bool initialized = false; // set once the backend is up; wrappers read it from what they wrap
};

class Device
{
public:
    virtual ~Device() = default;

    virtual ShaderFormat PreferredShaderFormat() const = 0;
    // Whether projection matrices must flip Y for this device.
    virtual bool NeedsClipSpaceYFlip() const = 0;
    // Null when the device has no such queue.
    virtual Queue* GetQueue(QueueType type, uint32_t index) = 0;
    virtual uint32_t GetQueueCount(QueueType type) = 0;
    virtual FormatSupport GetFormatSupport(TextureFormat format) = 0;
    // The largest sample count usable by colour and depth attachments together.
    virtual uint32_t MaxColorDepthSampleCount() const { return 1; }
    virtual bool SupportsSampleCount(uint32_t count) { return count <= 1; }

    virtual int CreateBuffer(const BufferDesc& desc, Buffer*& out) = 0;
    virtual int CreateTexture(const TextureDesc& desc, Texture*& out) = 0;
    virtual int CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out) = 0;
    virtual int CreateSampler(const SamplerDesc& desc, Sampler*& out) = 0;
    virtual int CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule*& out) = 0;
    virtual int CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout*& out) = 0;
    virtual int CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out) = 0;
    virtual int CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout*& out) = 0;
    virtual int CreatePipelineCache(const PipelineCacheDesc& desc, PipelineCache*& out) = 0;
    virtual int CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline*& out) = 0;
    virtual int CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline*& out) = 0;
    virtual int CreateCommandPool(QueueType type, CommandPool*& out) = 0;
    virtual int CreateFence(uint64_t initialValue, Fence*& out) = 0;
    virtual int CreateQuerySet(const QuerySetDesc& desc, QuerySet*& out) = 0;
    virtual int CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain*& out) = 0;

    virtual void DestroyBuffer(Buffer*& buffer) = 0;
    virtual void DestroyTexture(Texture*& texture) = 0;
    virtual void DestroyTextureView(TextureView*& view) = 0;
    virtual void DestroySampler(Sampler*& sampler) = 0;
    virtual void DestroyShaderModule(ShaderModule*& module) = 0;
    virtual void DestroyBindGroupLayout(BindGroupLayout*& layout) = 0;
    virtual void DestroyBindGroup(BindGroup*& group) = 0;
    virtual void DestroyPipelineLayout(PipelineLayout*& layout) = 0;
    virtual void DestroyPipelineCache(PipelineCache*& cache) = 0;
    virtual void DestroyRenderPipeline(RenderPipeline*& pipeline) = 0;
    virtual void DestroyComputePipeline(ComputePipeline*& pipeline) = 0;
    virtual void DestroyCommandPool(CommandPool*& pool) = 0;
    virtual void DestroyFence(Fence*& fence) = 0;
    virtual void DestroyQuerySet(QuerySet*& set) = 0;
    virtual void DestroySwapChain(SwapChain*& swapChain) = 0;
    virtual void DestroySurface(Surface*& surface) = 0;

    // Optional capabilities: the base answers "not supported" with a null object.
    virtual int CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline*& out);
    virtual void DestroyMeshPipeline(MeshPipeline*& pipeline);
    virtual int CreateAccelStruct(const AccelStructDesc& desc, AccelStruct*& out);
    virtual void DestroyAccelStruct(AccelStruct*& accelStruct);
    virtual int CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline*& out);
    virtual void DestroyRayTracingPipeline(RayTracingPipeline*& pipeline);
    // Copies the groups' shader handles into `out`.
    virtual int GetShaderGroupHandles(RayTracingPipeline* pipeline, uint32_t firstGroup, uint32_t groupCount,
                                      Span<uint8_t> out);

    // Pipeline cache data that outlives the run (see PipelineCacheFile.h). The identity is what
    // stored data must have been made by; false when the device keeps no such data (the base).
    // Pipelines created without a cache of their own (`cache` null) go through the default cache
    // once one is set; null sets none; the base ignores it. The cache must outlive its use.
    virtual bool GetPipelineCacheIdentity(PipelineCacheIdentity& out) const;
    virtual void SetDefaultPipelineCache(PipelineCache* cache);

    // A lost device draws nothing more.
    virtual bool IsLost() = 0;
    // Blocks until all submitted work is finished.
    virtual void WaitIdle() = 0;
    // Releases every queue and the device object itself.
    virtual void Destroy() = 0;

    GraphicsApi api = GraphicsApi::Null;
    AdapterInfo::Features features; // what is actually enabled
    // Shader binding table layout; 0 without ray tracing.
    uint32_t shaderGroupHandleSize = 0;
    uint32_t shaderGroupHandleAlignment = 0;
    uint32_t shaderGroupBaseAlignment = 0;
};

// Orders adapters by type (discrete, integrated, unknown, CPU, then any other value); adapters of
// one type keep their order. The first is the preferred one.
void SortAdaptersByPreference(core::Array<Adapter*>& adapters);

} // namespace foundation::rhi
