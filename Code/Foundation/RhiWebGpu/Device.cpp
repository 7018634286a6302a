/*
 * Turns an adapter into a working WebGPU device and then serves as the factory for the objects
 * made on it. Device creation is asynchronous in the library, so the request's callback and the
 * event pump meet in a shared request record, while a small heap slot lets the lost-device
 * callback find a device object that does not exist yet when the callback is registered. Most
 * objects pass through one pair of templates that allocate, initialise and undo on failure, or
 * release and free; pools, fences, swap chains and surfaces have their own paths. The queues, the
 * blit helper and the buffer registry live inside the device and are shared by what it creates, so
 * those objects have to go before Destroy, which tears down in a fixed order and ends by deleting
 * the device itself.
 */
#include "Foundation/RhiWebGpu/Device.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/Binding.h"
#include "Foundation/RhiWebGpu/Commands.h"
#include "Foundation/RhiWebGpu/FormatSupport.h"
#include "Foundation/RhiWebGpu/Pipelines.h"
#include "Foundation/RhiWebGpu/Resources.h"
#include "Foundation/RhiWebGpu/SwapChain.h"

#include <cstring>
#include <vector>

namespace foundation::rhi::webgpu {

namespace {

// Gives the precision for a "%.*s" argument, which must be an int. A view whose length is
// WGPU_STRLEN is null-terminated and is measured here; any other length is taken as given, since
// such text need not end in a null. Lengths above the int range are capped so that the cast cannot
// turn negative, which printf would read as no precision at all.
int MessageLength(WGPUStringView message)
{
    if (message.data == nullptr)
        return 0;
    const size_t length = message.length == WGPU_STRLEN ? std::strlen(message.data) : message.length;
    return length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
}

// Pairs with MessageLength: a view without data prints as an empty string, so the formatter never
// receives a null pointer.
const char* MessageText(WGPUStringView message)
{
    return message.data != nullptr ? message.data : "";
}

// Has the untyped signature SettleRequest takes, so that the request code can release a device
// without knowing its type.
void ReleaseDevice(const WebGpuApi& api, void* device)
{
    api.wgpuDeviceRelease(static_cast<WGPUDevice>(device));
}

// Runs from the event pump, normally inside CreateDevice's PumpUntil. If the pump gave up earlier,
// the request is marked abandoned and CreateDevice has already returned and logged, so a late
// answer is settled without another line. A failed status always passes null on, and CreateDevice
// tells failure by that null result.
void OnDeviceRequested(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata1, void*)
{
    WebGpuRequest* request = static_cast<WebGpuRequest*>(userdata1);
    if (request->abandoned)
    {
        SettleRequest(request, status, status == WGPURequestDeviceStatus_Success ? device : nullptr, &ReleaseDevice);
        return;
    }
    if (status != WGPURequestDeviceStatus_Success)
        LogErrorf("[webgpu] RequestDevice failed: %.*s", MessageLength(message), MessageText(message));
    SettleRequest(request, status, status == WGPURequestDeviceStatus_Success ? device : nullptr, &ReleaseDevice);
}

// Receives the slot rather than the device, because the callback is registered before the
// WebGpuDevice is constructed; until CreateDevice fills the slot it holds null, and a loss is only
// logged.
void OnDeviceLost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void* userdata1, void*)
{
    // A deliberate release is no loss. Returning before the slot is read also matters when
    // CreateDevice releases the handle and frees the slot at once: the callback may arrive after
    // that.
    if (reason == WGPUDeviceLostReason_Destroyed)
        return;
    WebGpuDevice** slot = static_cast<WebGpuDevice**>(userdata1);
    if (slot != nullptr && *slot != nullptr)
        (*slot)->MarkLost();
    LogErrorf("[webgpu] device LOST (reason %d): %.*s", static_cast<int>(reason), MessageLength(message), MessageText(message));
}

// Only logs: the call that caused the error gets no status from here. This is why several Create
// methods below check limits and features themselves before they call the library.
void OnUncapturedError(WGPUDevice const*, WGPUErrorType type, WGPUStringView message, void*, void*)
{
    LogErrorf("[webgpu] uncaptured error (type %d): %.*s", static_cast<int>(type), MessageLength(message), MessageText(message));
}

} // namespace

// ---- Device request ----------------------------------------------------------------------------

int WebGpuAdapter::CreateDevice(const DeviceDesc&, Device*& out)
{
    out = nullptr;
    // Holds the future device's address for OnDeviceLost. Each failure return below has to free
    // it, until the finished device adopts it.
    WebGpuDevice** slot = m_allocator->New<WebGpuDevice*>(nullptr);
    if (slot == nullptr)
        return kStatusOutOfMemory;
    AdapterInfo info;
    GetInfo(info);

    std::vector<WGPUFeatureName> features;
    // Adds a feature to the request only if the adapter has it, because asking for a missing one
    // makes the whole device request fail. The result tells the caller whether the feature will be
    // enabled.
    auto want = [&](WGPUFeatureName feature) {
        const bool has = m_api->wgpuAdapterHasFeature(m_adapter, feature) != 0;
        if (has)
            features.push_back(feature);
        return has;
    };
    const bool timestamps = want(WGPUFeatureName_TimestampQuery);
    want(WGPUFeatureName_TextureCompressionBC);
    want(WGPUFeatureName_TextureCompressionASTC);
    want(WGPUFeatureName_DepthClipControl);
    const bool immediates = want(WGPUFeatureName_PushConstants);
    const bool float32Filterable = want(WGPUFeatureName_Float32Filterable);
    LogInfof("WebGpuAdapter: float32-filterable %s", float32Filterable ? "ENABLED" : "MISSING (rgba32f linear-sample will fail)");
    // The short circuit means the encoder feature is asked for only when plain timestamp queries
    // exist, as it is of no use without them.
    const bool encoderTimestamps = timestamps && want(WGPUFeatureName_TimestampQueryInsideEncoders);

    WGPULimits limits;
    // All bits set is the library's "undefined" value for a limit, so a field the adapter does not
    // fill in asks for nothing. The same fill leaves garbage in the chain pointer, which must be
    // reset before the call.
    std::memset(&limits, 0xFF, sizeof limits);
    limits.nextInChain = nullptr;
    const bool haveLimits = m_api->wgpuAdapterGetLimits(m_adapter, &limits) == WGPUStatus_Success;

    WGPUDeviceDescriptor descriptor{};
    descriptor.requiredFeatureCount = features.size();
    descriptor.requiredFeatures = features.empty() ? nullptr : features.data();
    // Passing the adapter's own limits back requests the most it offers. With null the device
    // would get only the standard's default limits, which can be far lower.
    descriptor.requiredLimits = haveLimits ? &limits : nullptr;
    // AllowProcessEvents keeps the callback from running until the instance's events are
    // processed, so the pump in Destroy can decide when it fires.
    descriptor.deviceLostCallbackInfo =
        WGPUDeviceLostCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents, &OnDeviceLost, slot, nullptr};
    descriptor.uncapturedErrorCallbackInfo = WGPUUncapturedErrorCallbackInfo{nullptr, &OnUncapturedError, nullptr, nullptr};

    WebGpuRequest* request = NewRequest(*m_allocator, *m_api);
    if (request == nullptr)
    {
        m_allocator->Delete(slot);
        return kStatusOutOfMemory;
    }
    m_api->wgpuAdapterRequestDevice(m_adapter, &descriptor,
        WGPURequestDeviceCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents, &OnDeviceRequested, request, nullptr});
    m_api->PumpUntil(m_instance, request->done);
    if (!request->done)
    {
        LogErrorf("[webgpu] RequestDevice callback did not fire (pump timed out)");
        // The library still holds the request pointer for its callback, so the request is not
        // freed here; the mark tells OnDeviceRequested that nobody is waiting for the result.
        request->abandoned = true;
        m_allocator->Delete(slot);
        return kStatusBackendFailure;
    }
    // The handle is copied out before the request that carries it is freed.
    WGPUDevice handle = static_cast<WGPUDevice>(request->result);
    FreeRequest(request);
    if (handle == nullptr)
    {
        m_allocator->Delete(slot);
        return kStatusBackendFailure;
    }
    WebGpuDevice* device = m_allocator->New<WebGpuDevice>(m_api, m_instance, m_adapter, handle, m_allocator);
    if (device == nullptr)
    {
        // No WebGpuDevice exists to own the handle, so it is released here; otherwise that is left
        // to Destroy.
        m_api->wgpuDeviceRelease(handle);
        m_allocator->Delete(slot);
        return kStatusOutOfMemory;
    }
    // Starts from what the adapter reports; the lines below then correct the entries that depend
    // on what was actually enabled. The size checks in CreateBuffer and CreateTexture read these
    // values.
    device->features = info.features;
    // The engine's profiler writes timestamps on command encoders, which this library allows only
    // with its encoder-timestamp feature; timestamp queries without it would fail every frame.
    device->features.timestampQuery = timestamps && encoderTimestamps;
    // Reported whether or not the library has push constants.
    device->features.maxPushConstantSize = 128;
    device->SetImmediatesSupported(immediates);
    device->BlitHelper().SetFloat32Filterable(float32Filterable);
    *slot = device;
    // From here a loss reaches MarkLost through the slot. The slot now goes with the device and is
    // freed in Destroy, so the failure paths above must not be copied below this point.
    device->AdoptLostRoute(slot);
    out = device;
    return kStatusOk;
}

// ---- Device ----------------------------------------------------------------------------------

WebGpuDevice::WebGpuDevice(const WebGpuApi* api, WGPUInstance instance, WGPUAdapter adapter, WGPUDevice device,
    core::IAllocator* allocator) noexcept
    : m_api(api), m_instance(instance), m_adapter(adapter), m_device(device), m_allocator(allocator)
{
    // The constructor parameter hides the member of the same name, hence the explicit `this`.
    this->api = GraphicsApi::WebGpu;
    // Takes a queue reference that Destroy gives back. The three engine queues set up below all
    // submit to this one library queue.
    m_libraryQueue = m_api->wgpuDeviceGetQueue(m_device);
    const QueueType types[3] = {QueueType::Graphics, QueueType::Compute, QueueType::Transfer};
    for (uint32_t i = 0; i < 3; ++i)
        m_queues[i].Initialize(m_api, m_instance, m_device, m_libraryQueue, types[i], m_allocator, &m_bufferRegistry);
    m_blitHelper.Initialize(m_api, m_device);
    char value[1024] = {};
    // Only the return value is tested and the text is not looked at. Being set forces WGSL and
    // uniform-based push constants together, even where the library could do without either.
    if (core::sys::GetEnvironmentVariable("ENV_WEBGPU_WGSL", value, sizeof value) != 0)
    {
        m_forceWgsl = true;
        m_forceUniformPushConstants = true;
    }
}

// SPIR-V is chosen only if the instance takes it and WGSL is not forced; in the other three
// combinations the answer is WGSL.
ShaderFormat WebGpuDevice::PreferredShaderFormat() const
{
    return m_forceWgsl || !m_api->instanceSpirV ? ShaderFormat::Wgsl : ShaderFormat::SpirV;
}

Queue* WebGpuDevice::GetQueue(QueueType type, uint32_t index)
{
    // The enum value is used directly as the index, so the order of `types` in the constructor
    // must match the enumerators' values. There is one queue per type: any index but 0 gives null.
    const uint32_t slot = static_cast<uint32_t>(type);
    return index == 0 && slot < 3 ? &m_queues[slot] : nullptr;
}

FormatSupport WebGpuDevice::GetFormatSupport(TextureFormat format)
{
    return WebGpuFormatSupport(format, features.textureCompressionBC, features.textureCompressionASTC);
}

// ---- Resources --------------------------------------------------------------------------------

namespace {

// Allocates, initialises and hands out one object; a failed initialisation releases and frees it
// again and passes its status on.
template <typename Object, typename Base, typename Init>
int MakeObject(core::IAllocator& allocator, Base*& out, Init&& init)
{
    // Cleared first so that the caller sees null on each failure path. Release also runs after a
    // failed `init`, so an object's Release has to cope with being only partly initialised.
    out = nullptr;
    Object* object = allocator.New<Object>();
    if (object == nullptr)
        return kStatusOutOfMemory;
    const int status = init(*object);
    if (status != kStatusOk)
    {
        object->Release();
        allocator.Delete(object);
        return status;
    }
    out = object;
    return kStatusOk;
}

// The cast is unchecked: the object must have been made by this backend as exactly `Object`, from
// the same allocator. Clearing the caller's pointer makes a second destroy through that variable
// do nothing, but other copies of the pointer are left dangling.
template <typename Object, typename Base>
void FreeObject(core::IAllocator& allocator, Base*& object)
{
    if (object == nullptr)
        return;
    Object* own = static_cast<Object*>(object);
    own->Release();
    allocator.Delete(own);
    object = nullptr;
}

} // namespace

int WebGpuDevice::CreateBuffer(const BufferDesc& desc, Buffer*& out)
{
    // Needed here although MakeObject clears it too, because the size check can return before
    // MakeObject runs. A size equal to the limit passes.
    out = nullptr;
    // Beyond the limit the library would hand back an invalid buffer and report success here.
    if (desc.size > features.maxBufferSize)
    {
        LogErrorf("[webgpu] CreateBuffer: %llu bytes is beyond the device's limit (%llu)",
            static_cast<unsigned long long>(desc.size), static_cast<unsigned long long>(features.maxBufferSize));
        return kStatusInvalidArgument;
    }
    const int status = Counted(MakeObject<WebGpuBuffer>(*m_allocator, out, [&](WebGpuBuffer& buffer) {
        return buffer.Initialize(m_api, m_allocator, m_instance, m_device, m_libraryQueue, desc);
    }));
    // Registered only after success, so the registry that the queues share never lists a buffer
    // whose initialisation failed and which was freed again.
    if (status == kStatusOk)
        m_bufferRegistry.Add(static_cast<WebGpuBuffer*>(out));
    return status;
}

int WebGpuDevice::CreateTexture(const TextureDesc& desc, Texture*& out)
{
    out = nullptr;
    // As for buffers: an extent the library refuses would still come back as a texture.
    const bool flat = desc.dimension == TextureDimension::D2;
    // Zero width or height is refused for each dimension, but the upper limits are checked for 2D
    // textures only. With a limit of 8192, for example, a 2D texture of 8192x1 passes and one of
    // 8193x1 is refused, while a 3D texture is not measured here.
    if (desc.width == 0 || desc.height == 0 ||
        (flat && (desc.width > features.maxTextureDimension2D || desc.height > features.maxTextureDimension2D ||
                     desc.arrayLayers > features.maxTextureArrayLayers)))
    {
        LogErrorf("[webgpu] CreateTexture: %ux%u with %u layers is outside the device's limits (%u, %u layers)", desc.width,
            desc.height, desc.arrayLayers, features.maxTextureDimension2D, features.maxTextureArrayLayers);
        return kStatusInvalidArgument;
    }
    // The one format of the table the library makes only with an optional feature the device does
    // not take: refused here, so that a caller probing formats by creating one is told the truth.
    if (desc.format == TextureFormat::Depth32FloatStencil8)
        return kStatusNotSupported;
    return Counted(MakeObject<WebGpuTexture>(*m_allocator, out,
        [&](WebGpuTexture& texture) { return texture.Initialize(m_api, m_device, desc); }));
}

int WebGpuDevice::CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out)
{
    out = nullptr;
    // Checked before any allocation, since the view is initialised from this texture.
    if (texture == nullptr)
        return kStatusInvalidArgument;
    return Counted(MakeObject<WebGpuTextureView>(*m_allocator, out,
        [&](WebGpuTextureView& view) { return view.Initialize(m_api, texture, desc); }));
}

int WebGpuDevice::CreateSampler(const SamplerDesc& desc, Sampler*& out)
{
    return Counted(MakeObject<WebGpuSampler>(*m_allocator, out,
        [&](WebGpuSampler& sampler) { return sampler.Initialize(m_api, m_device, desc); }));
}

int WebGpuDevice::CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule*& out)
{
    const int status = Counted(MakeObject<WebGpuShaderModule>(*m_allocator, out,
        [&](WebGpuShaderModule& module) { return module.Initialize(m_api, m_device, desc); }));
    // Run-time compiled shaders are always SPIR-V: without this line nothing would say why
    // nothing draws.
    if (status == kStatusNotSupported && !m_toldNoSpirV && WebGpuShaderModule::IsSpirV(desc.code, desc.size))
    {
        // Logged once per device, as a renderer may try many shaders. The flag is set only when
        // the refused code really is SPIR-V, so another unsupported module neither prints the line
        // nor uses it up.
        m_toldNoSpirV = true;
        LogErrorf("[webgpu] this library takes no SPIR-V shader modules (instance without SPIR-V support); only cooked "
                  "WGSL shaders can be used");
    }
    return status;
}

void WebGpuDevice::DestroyBuffer(Buffer*& buffer)
{
    // Must come before the free: the registry holds the plain pointer, and the queues would
    // otherwise still find a deleted buffer there.
    if (buffer != nullptr)
        m_bufferRegistry.Remove(static_cast<WebGpuBuffer*>(buffer));
    FreeObject<WebGpuBuffer>(*m_allocator, buffer);
}

void WebGpuDevice::DestroyTexture(Texture*& texture)
{
    FreeObject<WebGpuTexture>(*m_allocator, texture);
}

void WebGpuDevice::DestroyTextureView(TextureView*& view)
{
    FreeObject<WebGpuTextureView>(*m_allocator, view);
}

void WebGpuDevice::DestroySampler(Sampler*& sampler)
{
    FreeObject<WebGpuSampler>(*m_allocator, sampler);
}

void WebGpuDevice::DestroyShaderModule(ShaderModule*& module)
{
    FreeObject<WebGpuShaderModule>(*m_allocator, module);
}

// ---- Binding ----------------------------------------------------------------------------------

int WebGpuDevice::CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout*& out)
{
    return Counted(MakeObject<WebGpuBindGroupLayout>(*m_allocator, out,
        [&](WebGpuBindGroupLayout& layout) { return layout.Initialize(m_api, m_device, desc); }));
}

int WebGpuDevice::CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out)
{
    return Counted(MakeObject<WebGpuBindGroup>(*m_allocator, out,
        [&](WebGpuBindGroup& group) { return group.Initialize(m_api, m_device, desc); }));
}

int WebGpuDevice::CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout*& out)
{
    const bool emulate = EmulatesPushConstants();
    return Counted(MakeObject<WebGpuPipelineLayout>(*m_allocator, out,
        [&](WebGpuPipelineLayout& layout) { return layout.Initialize(m_api, m_device, desc, emulate); }));
}

void WebGpuDevice::DestroyBindGroupLayout(BindGroupLayout*& layout)
{
    FreeObject<WebGpuBindGroupLayout>(*m_allocator, layout);
}

void WebGpuDevice::DestroyBindGroup(BindGroup*& group)
{
    FreeObject<WebGpuBindGroup>(*m_allocator, group);
}

void WebGpuDevice::DestroyPipelineLayout(PipelineLayout*& layout)
{
    FreeObject<WebGpuPipelineLayout>(*m_allocator, layout);
}

// ---- Pipelines, pipeline cache and query sets ------------------------------------------------------------

int WebGpuDevice::CreatePipelineCache(const PipelineCacheDesc&, PipelineCache*& out)
{
    // Nothing is made in the library, so the initialiser does no work, running out of memory is
    // the only failure, and the creation is not passed through Counted.
    return MakeObject<WebGpuPipelineCache>(*m_allocator, out, [](WebGpuPipelineCache&) { return kStatusOk; });
}

int WebGpuDevice::CreateQuerySet(const QuerySetDesc& desc, QuerySet*& out)
{
    out = nullptr;
    // Without the timestamp features the library hands back an invalid set and reports an error
    // only later, so a caller (the render graph's pass timing) would take it for a working one.
    if (desc.type == QueryType::Timestamp && !features.timestampQuery)
        return kStatusNotSupported;
    return Counted(MakeObject<WebGpuQuerySet>(*m_allocator, out,
        [&](WebGpuQuerySet& set) { return set.Initialize(m_api, m_device, desc); }));
}

int WebGpuDevice::CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline*& out)
{
    return Counted(MakeObject<WebGpuRenderPipeline>(*m_allocator, out,
        [&](WebGpuRenderPipeline& pipeline) { return pipeline.Initialize(m_api, m_device, desc); }));
}

int WebGpuDevice::CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline*& out)
{
    return Counted(MakeObject<WebGpuComputePipeline>(*m_allocator, out,
        [&](WebGpuComputePipeline& pipeline) { return pipeline.Initialize(m_api, m_device, desc); }));
}

void WebGpuDevice::DestroyRenderPipeline(RenderPipeline*& pipeline)
{
    FreeObject<WebGpuRenderPipeline>(*m_allocator, pipeline);
}

void WebGpuDevice::DestroyComputePipeline(ComputePipeline*& pipeline)
{
    FreeObject<WebGpuComputePipeline>(*m_allocator, pipeline);
}

void WebGpuDevice::DestroyPipelineCache(PipelineCache*& cache)
{
    FreeObject<WebGpuPipelineCache>(*m_allocator, cache);
}

void WebGpuDevice::DestroyQuerySet(QuerySet*& set)
{
    FreeObject<WebGpuQuerySet>(*m_allocator, set);
}

// ---- Recording --------------------------------------------------------------------------------

// One pool serves every queue type: the library has a single queue.
int WebGpuDevice::CreateCommandPool(QueueType, CommandPool*& out)
{
    // The context carries pointers to the device's own members, so a pool must be destroyed before
    // the device. Sharing the overflow flag keeps that message to once per device rather than once
    // per pool.
    const WebGpuRecordingContext context{
        m_api, m_device, m_allocator, &m_blitHelper, &m_toldPushConstantOverflow, &m_createdObjects};
    out = m_allocator->New<WebGpuCommandPool>(context);
    return out != nullptr ? kStatusOk : kStatusOutOfMemory;
}

void WebGpuDevice::DestroyCommandPool(CommandPool*& pool)
{
    // There is no Release step: the pool's destructor frees the encoders still in it, so encoder
    // pointers obtained from the pool are dead afterwards.
    if (pool != nullptr)
        m_allocator->Delete(static_cast<WebGpuCommandPool*>(pool));
    pool = nullptr;
}

// ---- Submission ------------------------------------------------------------------------------

int WebGpuDevice::CreateFence(uint64_t initialValue, Fence*& out)
{
    // The constructor does all the setup and returns no status, so MakeObject is not used and a
    // failed allocation is the only error reported.
    out = m_allocator->New<WebGpuFence>(m_api, m_instance, m_device, *m_allocator, initialValue);
    return Counted(out != nullptr ? kStatusOk : kStatusOutOfMemory);
}

void WebGpuDevice::DestroyFence(Fence*& fence)
{
    if (fence != nullptr)
        m_allocator->Delete(static_cast<WebGpuFence*>(fence));
    fence = nullptr;
}

// ---- Presenting ------------------------------------------------------------------------------

int WebGpuDevice::CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain*& out)
{
    out = nullptr;
    if (surface == nullptr)
        return kStatusInvalidArgument;
    WebGpuSwapChain* chain = m_allocator->New<WebGpuSwapChain>();
    if (chain == nullptr)
        return kStatusOutOfMemory;
    // The chain is given the graphics queue, which is entry 0 of `types` in the constructor.
    const int status = chain->Initialize(m_api, m_adapter, m_device, &m_queues[0], static_cast<WebGpuSurface*>(surface), desc);
    if (status != kStatusOk)
    {
        // Initialize may have stopped halfway, so whatever it did acquire is cleaned up before the
        // memory goes.
        chain->Cleanup();
        m_allocator->Delete(chain);
        return status;
    }
    out = chain;
    return kStatusOk;
}

void WebGpuDevice::DestroySwapChain(SwapChain*& swapChain)
{
    if (swapChain != nullptr)
    {
        WebGpuSwapChain* chain = static_cast<WebGpuSwapChain*>(swapChain);
        chain->Cleanup();
        m_allocator->Delete(chain);
    }
    swapChain = nullptr;
}

void WebGpuDevice::DestroySurface(Surface*& surface)
{
    if (surface != nullptr)
    {
        WebGpuSurface* own = static_cast<WebGpuSurface*>(surface);
        own->Release();
        // Frees with the device's allocator, so the surface must have been allocated from that
        // same one.
        m_allocator->Delete(own);
    }
    surface = nullptr;
}

void WebGpuDevice::WaitIdle()
{
    // The second argument asks the poll to block until submitted work is done; the null names no
    // particular submission, so it waits for all of it.
    m_api->wgpuDevicePoll(m_device, 1, nullptr);
}

// Ends the device's life: `this` is deleted, and the caller's pointer must not be used again. The
// instance and the adapter are not released here, and the instance must still be alive because its
// events are pumped below.
void WebGpuDevice::Destroy()
{
    // The helper's library objects and the queue reference are given up while the device handle is
    // still held; the device goes last.
    m_blitHelper.Release();
    m_api->wgpuQueueRelease(m_libraryQueue);
    m_api->wgpuDeviceRelease(m_device);
    if (m_lostRoute != nullptr)
    {
        // The release's lost callback (reason: destroyed) runs now, while the slot is still valid.
        m_api->wgpuInstanceProcessEvents(m_instance);
        // Freed only after the pump, since the library keeps this address as the callback's user
        // data.
        m_allocator->Delete(m_lostRoute);
    }
    m_bufferRegistry.Release();
    // Copied to a local first, because deleting the device also destroys the member that names its
    // allocator.
    core::IAllocator* allocator = m_allocator;
    allocator->Delete(this);
}

} // namespace foundation::rhi::webgpu
