/*
 * Puts a chain of wrappers around a real graphics backend. CreateValidatedBackend wraps the
 * backend, EnumerateAdapters wraps its adapters, and CreateDevice on such an adapter wraps the
 * device. The device wrapper checks creation arguments, forwards to the inner device and records
 * each success in a list for its kind. Destroy calls look the pointer up in that list first, and
 * whatever the lists still hold when the device ends is reported. Command pools, fences and swap
 * chains are handed out as wrappers, so their destroy path has to unwrap them again.
 */
#include "Foundation/RhiValidation/ValidatedDevice.h"

#include <type_traits>

namespace foundation::rhi::validation {

namespace {

// Stands in for an empty label in Remember and for an absent one in LabelOf, so the two cases read
// the same in the log.
constexpr char8_t kUnlabelled[] = u8"(unlabelled)";

// Linear search by address, returning -1 when nothing matches. Both sides are compared as untyped
// pointers and the object is never dereferenced, so even a dangling pointer can be looked up. For
// lists of wrappers, a base class pointer matches only while that base sits at the very start of
// the wrapper object.
template <typename T>
int64_t IndexIn(const core::Array<T*>& list, const void* object)
{
    for (uint64_t i = 0; i < list.Size(); ++i)
        if (list[i] == object)
            return int64_t(i);
    return -1;
}

// Lets UTF-8 text be passed to a printf style %s, which takes char. The length is dropped, so the
// text behind the view must end in a zero byte.
const char* Text(core::StringView text)
{
    return reinterpret_cast<const char*>(text.Data());
}

} // namespace

// ---- Backend and adapter ------------------------------------------------------------------------

Backend* CreateValidatedBackend(Backend* inner, IAllocator& allocator)
{
    if (!inner)
    {
        LogErrorf("[Validation] CreateValidatedBackend: inner is null");
        return nullptr;
    }
    // Constructing the wrapper reads a field of `inner`, which is why the null test has to come
    // first.
    ValidatedBackend* wrapper = allocator.New<ValidatedBackend>(inner, allocator);
    if (!wrapper)
        inner->Destroy();
    return wrapper;
}

ValidatedBackend::ValidatedBackend(Backend* inner, IAllocator& allocator)
    : adapterWrappers(allocator), adapters(allocator), m_inner(inner), m_allocator(allocator)
{
    // Copied once, here. EnumerateAdapters asks the inner backend directly instead of relying on
    // this copy.
    initialized = inner->initialized;
}

ValidatedAdapter* ValidatedBackend::CreateValidatedAdapter(Adapter* inner, IAllocator& allocator)
{
    return allocator.New<ValidatedAdapter>(inner, allocator);
}

// Wraps the inner adapters on first use and hands out the same wrappers afterwards. The returned
// span points into `adapters`, so it must not be used after Destroy.
Span<Adapter*> ValidatedBackend::EnumerateAdapters()
{
    if (!m_inner->initialized)
    {
        LogErrorf("[Validation] enumerateAdapters: backend not initialized");
        return {};
    }
    // A filled list serves as the cache, which keeps adapter pointers given out earlier valid. If
    // the inner backend had no adapters the list stays empty and the next call asks again. A list
    // cut short for lack of room counts as filled and is returned as it is.
    if (!adapters.IsEmpty())
        return Span<Adapter*>(adapters.Data(), adapters.Size());
    for (Adapter* adapter : m_inner->EnumerateAdapters())
    {
        ValidatedAdapter* wrapper = CreateValidatedAdapter(adapter, m_allocator);
        if (!wrapper)
            break; // no room: the adapters wrapped so far are all there is
        // Two lists in step: `adapterWrappers` keeps the concrete type for deletion in Destroy,
        // while `adapters` holds the same objects as base pointers, because a span of Adapter*
        // cannot view an array of ValidatedAdapter*.
        adapterWrappers.PushBack(wrapper);
        adapters.PushBack(wrapper);
    }
    return Span<Adapter*>(adapters.Data(), adapters.Size());
}

int ValidatedBackend::CreateSurface(void* windowHandle, void* displayHandle, Surface*& out, SurfacePlatform platform)
{
    if (!windowHandle)
    {
        LogErrorf("[Validation] createSurface: windowHandle is null");
        out = nullptr;
        return kStatusInvalidArgument;
    }
    // The surface is not wrapped: the caller gets the inner backend's own object, which is why
    // CreateSwapChain can pass it on unchanged. `displayHandle` is forwarded without a check, even
    // when null.
    return m_inner->CreateSurface(windowHandle, displayHandle, out, platform);
}

// Tears down from the outside in: adapter wrappers, then the inner backend, then this object.
// Deleting itself must stay the last statement, since no member may be touched after it.
void ValidatedBackend::Destroy()
{
    for (ValidatedAdapter* wrapper : adapterWrappers)
        m_allocator.Delete(wrapper);
    adapterWrappers.Clear();
    adapters.Clear();
    m_inner->Destroy();
    m_allocator.Delete(this);
}

int ValidatedAdapter::CreateDevice(const DeviceDesc& desc, Device*& out)
{
    Device* created = nullptr;
    // The inner device goes into a local first, so the caller's `out` receives either the finished
    // wrapper or null and never the bare inner device.
    const int status = m_inner->CreateDevice(desc, created);
    out = nullptr;
    if (status != kStatusOk || !created)
        return status;
    out = m_allocator.New<ValidatedDevice>(created, m_allocator);
    if (!out)
    {
        // Without a wrapper nobody would own the new device, so it is destroyed here before the
        // failure is returned.
        created->Destroy();
        return kStatusOutOfMemory;
    }
    return kStatusOk;
}

// ---- Device: labels, creation and destruction ---------------------------------------------------

ValidatedDevice::ValidatedDevice(Device* inner, IAllocator& allocator)
    : queueWrappers(allocator), buffers(allocator), textures(allocator), textureViews(allocator), labels(allocator),
      samplers(allocator), shaderModules(allocator), bindGroupLayouts(allocator), bindGroups(allocator),
      pipelineLayouts(allocator), pipelineCaches(allocator), renderPipelines(allocator), computePipelines(allocator),
      meshPipelines(allocator), accelStructs(allocator), rayTracingPipelines(allocator), commandPools(allocator),
      fences(allocator), swapChains(allocator), querySets(allocator), m_inner(inner), m_allocator(allocator)
{
    // These are plain fields rather than virtual calls, so they have to be copied for callers to
    // see the inner device's values. The copy is made once; a later change in the inner device
    // would not show here.
    api = inner->api;
    features = inner->features;
    shaderGroupHandleSize = inner->shaderGroupHandleSize;
    shaderGroupHandleAlignment = inner->shaderGroupHandleAlignment;
    shaderGroupBaseAlignment = inner->shaderGroupBaseAlignment;
}

// Looks up by address only and does not touch the object. The view refers to the string stored in
// the map, so copy it before calling anything that adds, replaces or removes labels.
core::StringView ValidatedDevice::LabelOf(const void* object) const
{
    const core::String* label = labels.Find(object);
    return label ? label->GetView() : core::StringView(kUnlabelled);
}

// Stores its own copy of the text, so the caller's description need not outlive the call. An entry
// already present for that address is replaced, which matters when a new object lands where an
// older one was.
void ValidatedDevice::Remember(const void* object, core::StringView label)
{
    labels.InsertOrAssign(object, core::String(label.IsEmpty() ? core::StringView(kUnlabelled) : label, m_allocator));
}

bool ValidatedDevice::Gone(const char* name) const
{
    if (!destroyed)
        return false;
    LogErrorf("[Validation] %s: device destroyed", name);
    return true;
}

// Common path for objects handed out unwrapped. `create` does the argument checks and the inner
// call, and fills the same `out` through its by-reference capture. Its status is returned
// unchanged; the caller adds a label afterwards if the kind has one.
template <typename T, typename Create>
int ValidatedDevice::CreateTracked(const char* name, core::Array<T*>& list, T*& out, Create&& create)
{
    if (Gone(name))
    {
        out = nullptr;
        return kStatusBackendFailure;
    }
    const int status = create();
    // Both conditions count: some creators do not clear `out` beforehand, so after a failure it
    // may still hold the caller's old value, which must not enter the list.
    if (status == kStatusOk && out)
    {
        list.PushBack(out);
        // The sole place where the count behind CreatedObjectCount goes up. Objects created by
        // another route do not change it.
        ++m_created;
    }
    return status;
}

// Counterpart of CreateTracked. Null is ignored without a message; a pointer missing from the list
// gets a warning and is not forwarded. In every case the caller's pointer is null afterwards, so
// repeating the call through the same variable does nothing.
template <typename T>
void ValidatedDevice::DestroyTracked(const char* name, core::Array<T*>& list, T*& object,
                                     void (Device::*destroy)(T*&), bool labelled)
{
    if (!object)
        return;
    const int64_t index = IndexIn(list, object);
    if (index < 0)
    {
        // Possibly destroyed already: passing it on could free it a second time.
        LogWarningf("[Validation] %s: resource was not tracked (double-destroy or wrong device?)", name);
        object = nullptr;
        return;
    }
    // The list entry and the label go before the inner destroy. That call takes the pointer by
    // reference and may change it, and the pointer is still needed here as the label's key.
    list.RemoveAt(uint64_t(index));
    if (labelled)
        labels.Remove(object);
    (m_inner->*destroy)(object);
    object = nullptr;
}

// Turns the result of an inner creation into a wrapper. A failed status, or a null object, is
// passed back with `out` null. `created` is owned by this function until the wrapper exists, so a
// failed allocation destroys it through `destroy`. The wrapper enters the list as its concrete
// type, while the caller sees the base type.
template <typename Wrapper, typename T>
int ValidatedDevice::Wrap(int status, T* created, void (Device::*destroy)(T*&), core::Array<Wrapper*>& list, T*& out)
{
    out = nullptr;
    if (status != kStatusOk || !created)
        return status;
    Wrapper* wrapper = nullptr;
    // Must be decided at compile time: the command pool wrapper is built from three arguments and
    // the others from one, so with an ordinary `if` the branch not taken would fail to compile.
    if constexpr (std::is_same_v<Wrapper, ValidatedCommandPool>)
        wrapper = m_allocator.New<Wrapper>(created, m_allocator, api);
    else
        wrapper = m_allocator.New<Wrapper>(created);
    if (!wrapper)
    {
        (m_inner->*destroy)(created);
        return kStatusOutOfMemory;
    }
    list.PushBack(wrapper);
    out = wrapper;
    return kStatusOk;
}

// Counterpart of Wrap. The list search both checks the pointer and recovers the concrete wrapper
// type. A pointer that is not found is set to null without a log line, unlike in DestroyTracked.
template <typename Wrapper, typename T>
void ValidatedDevice::DestroyWrapped(core::Array<Wrapper*>& list, T*& object, void (Device::*destroy)(T*&))
{
    if (!object)
        return;
    const int64_t index = IndexIn(list, object);
    if (index < 0)
    {
        // Not ours, or freed already: nothing about it can be trusted enough to pass on.
        object = nullptr;
        return;
    }
    Wrapper* wrapper = list[uint64_t(index)];
    list.RemoveAt(uint64_t(index));
    // The inner device knows nothing of the wrapper, so it must be given the object inside. A
    // local is needed because the destroy method takes its argument by reference. It has to be
    // read before the wrapper is deleted.
    T* wrapped = wrapper->inner();
    (m_inner->*destroy)(wrapped);
    m_allocator.Delete(wrapper);
    object = nullptr;
}

// The checks run inside the lambda, after CreateTracked has tested the device. The label is stored
// only on success.
int ValidatedDevice::CreateBuffer(const BufferDesc& desc, Buffer*& out)
{
    const int status = CreateTracked("CreateBuffer", buffers, out, [&] {
        // Cleared first so that each early return below leaves the caller with null.
        out = nullptr;
        if (desc.size == 0)
        {
            LogErrorf("[Validation] CreateBuffer: size is 0");
            return kStatusInvalidArgument;
        }
        // Tests the one bit, so the memory rules below also apply when Storage is combined with
        // other usages.
        const bool storage = (desc.usage & BufferUsage::Storage) != BufferUsage::None;
        // Applied whatever `api` is, so a buffer that DX12 would refuse is refused on the other
        // backends too.
        if (storage && desc.memory == MemoryLocation::GpuToCpu)
        {
            LogErrorf("[Validation] CreateBuffer: Storage usage is not compatible with GpuToCpu memory. DX12 "
                      "READBACK heaps cannot have ALLOW_UNORDERED_ACCESS.");
            return kStatusInvalidArgument;
        }
        if (storage && desc.memory == MemoryLocation::CpuToGpu)
        {
            LogErrorf("[Validation] CreateBuffer: Storage usage is not compatible with CpuToGpu memory. DX12 "
                      "UPLOAD heaps cannot have ALLOW_UNORDERED_ACCESS. Use StorageRead for read-only structured "
                      "buffers, or GpuOnly memory with a staging copy pattern.");
            return kStatusInvalidArgument;
        }
        return m_inner->CreateBuffer(desc, out);
    });
    if (status == kStatusOk && out)
        Remember(out, desc.label);
    return status;
}

int ValidatedDevice::CreateTexture(const TextureDesc& desc, Texture*& out)
{
    const int status = CreateTracked("CreateTexture", textures, out, [&] {
        out = nullptr;
        if (desc.width == 0 || desc.height == 0)
        {
            LogErrorf("[Validation] CreateTexture: width or height is 0");
            return kStatusInvalidArgument;
        }
        return m_inner->CreateTexture(desc, out);
    });
    if (status == kStatusOk && out)
        Remember(out, desc.label);
    return status;
}

// The view has no label of its own: it takes the texture's and adds a suffix. A texture labelled
// "shadow" gives "shadow/view", one without a label gives "(unlabelled)/view".
int ValidatedDevice::CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out)
{
    const int status = CreateTracked("CreateTextureView", textureViews, out, [&] {
        out = nullptr;
        if (!texture)
        {
            LogErrorf("[Validation] CreateTextureView: texture is null");
            return kStatusInvalidArgument;
        }
        // Reported but not stopped: the call still reaches the inner device, and its status
        // decides the outcome.
        if (IndexIn(textures, texture) < 0)
            LogErrorf("[Validation] CreateTextureView: texture has been destroyed or was not created by this device");
        return m_inner->CreateTextureView(texture, desc, out);
    });
    if (status == kStatusOk && out)
    {
        // An owned copy, since LabelOf returns a view into the label map. The suffix needs a
        // string that can grow, and Remember then changes that same map.
        core::String label(LabelOf(texture), m_allocator);
        label.Append(core::StringView(u8"/view"));
        Remember(out, label);
    }
    return status;
}

// No checks of its own and no label; it passes through CreateTracked only to be listed for the
// destroy check and the leak report.
int ValidatedDevice::CreateSampler(const SamplerDesc& desc, Sampler*& out)
{
    return CreateTracked("CreateSampler", samplers, out, [&] { return m_inner->CreateSampler(desc, out); });
}

int ValidatedDevice::CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule*& out)
{
    return CreateTracked("CreateShaderModule", shaderModules, out, [&] {
        // Only the size is examined. The code itself goes to the inner device unread.
        if (desc.size == 0)
        {
            LogErrorf("[Validation] CreateShaderModule: code is empty");
            out = nullptr;
            return kStatusInvalidArgument;
        }
        return m_inner->CreateShaderModule(desc, out);
    });
}

int ValidatedDevice::CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout*& out)
{
    return CreateTracked("CreateBindGroupLayout", bindGroupLayouts, out,
                         [&] { return m_inner->CreateBindGroupLayout(desc, out); });
}

// Compares the given entries with the layout. A wrong count returns false and stops the creation;
// a missing resource is only logged, so one call can report several and the group is still passed
// on. `desc.layout` is dereferenced at once and must not be null.
bool ValidatedDevice::CheckBindGroupEntries(const BindGroupDesc& desc) const
{
    const Span<const BindGroupLayoutEntry> layoutEntries = desc.layout->Entries();
    // A range test on the enum, so the bindless types must stay next to each other, with
    // BindlessTextures first and BindlessStorageTextures last. A type inserted between them would
    // count as bindless.
    const auto bindless = [](BindingType type) {
        return type >= BindingType::BindlessTextures && type <= BindingType::BindlessStorageTextures;
    };
    uint32_t expected = 0;
    // Bindless bindings take no entry in the group. A layout of uniform buffer, bindless textures
    // and sampler therefore expects 2 entries, not 3.
    for (const BindGroupLayoutEntry& entry : layoutEntries)
        expected += bindless(entry.type) ? 0 : 1;
    const uint32_t given = uint32_t(desc.entries.Size());
    if (given != expected)
    {
        LogErrorf("[Validation] CreateBindGroup: entry count (%u) does not match non-bindless layout entry count (%u)",
                  given, expected);
        return false;
    }
    uint32_t i = 0;
    // Two indices: `l` walks the layout and `i` the given entries, and `i` stands still on
    // bindless ones. With uniform buffer, bindless textures, sampler, the sampler at `l` = 2 is
    // checked against entry 1. The number in the messages is `i`, the position in `desc.entries`.
    for (uint64_t l = 0; l < layoutEntries.Size() && i < given; ++l)
    {
        const BindingType type = layoutEntries[l].type;
        if (bindless(type))
            continue;
        const BindGroupEntry& entry = desc.entries[i];
        switch (type)
        {
        case BindingType::UniformBuffer:
        case BindingType::ReadOnlyStorageBuffer:
        case BindingType::StorageBuffer:
            if (!entry.buffer)
                LogErrorf("[Validation] CreateBindGroup: entry [%u] expects a buffer but Buffer is null", i);
            break;
        case BindingType::SampledTexture:
        case BindingType::ReadOnlyStorageTexture:
        case BindingType::StorageTexture:
            if (!entry.textureView)
            {
                // The label in the description is a view, which need not end in a zero byte, while
                // %s reads up to one. The copy supplies a string to print.
                const core::String label(desc.label, m_allocator);
                LogErrorf("[Validation] CreateBindGroup('%s'): entry [%u] expects a texture view but TextureView is "
                          "null",
                          Text(label.GetView()), i);
            }
            break;
        case BindingType::Sampler:
        case BindingType::ComparisonSampler:
            if (!entry.sampler)
                LogErrorf("[Validation] CreateBindGroup: entry [%u] expects a sampler but Sampler is null", i);
            break;
        case BindingType::AccelStruct:
            if (!entry.accelStruct)
                LogErrorf("[Validation] CreateBindGroup: entry [%u] expects an acceleration structure but "
                          "AccelStruct is null",
                          i);
            break;
        default:
            break; // a type this wrapper does not know: nothing to check it by
        }
        ++i;
    }
    return true;
}

int ValidatedDevice::CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out)
{
    return CreateTracked("CreateBindGroup", bindGroups, out, [&] {
        out = nullptr;
        // Has to come before CheckBindGroupEntries, which reads the layout without testing it.
        if (!desc.layout)
        {
            LogErrorf("[Validation] CreateBindGroup: layout is null");
            return kStatusInvalidArgument;
        }
        if (!CheckBindGroupEntries(desc))
            return kStatusInvalidArgument;
        return m_inner->CreateBindGroup(desc, out);
    });
}

int ValidatedDevice::CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout*& out)
{
    return CreateTracked("CreatePipelineLayout", pipelineLayouts, out,
                         [&] { return m_inner->CreatePipelineLayout(desc, out); });
}

int ValidatedDevice::CreatePipelineCache(const PipelineCacheDesc& desc, PipelineCache*& out)
{
    return CreateTracked("CreatePipelineCache", pipelineCaches, out,
                         [&] { return m_inner->CreatePipelineCache(desc, out); });
}

// The layout and the vertex module are the two things required here. The rest of the description,
// a missing fragment stage included, is left for the inner device to judge.
int ValidatedDevice::CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline*& out)
{
    return CreateTracked("CreateRenderPipeline", renderPipelines, out, [&] {
        out = nullptr;
        if (!desc.layout)
        {
            LogErrorf("[Validation] CreateRenderPipeline: layout is null");
            return kStatusInvalidArgument;
        }
        if (!desc.vertex.module)
        {
            LogErrorf("[Validation] CreateRenderPipeline: vertex shader module is null");
            return kStatusInvalidArgument;
        }
        return m_inner->CreateRenderPipeline(desc, out);
    });
}

int ValidatedDevice::CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline*& out)
{
    return CreateTracked("CreateComputePipeline", computePipelines, out, [&] {
        out = nullptr;
        if (!desc.layout)
        {
            LogErrorf("[Validation] CreateComputePipeline: layout is null");
            return kStatusInvalidArgument;
        }
        if (!desc.module)
        {
            LogErrorf("[Validation] CreateComputePipeline: compute shader module is null");
            return kStatusInvalidArgument;
        }
        return m_inner->CreateComputePipeline(desc, out);
    });
}

int ValidatedDevice::CreateQuerySet(const QuerySetDesc& desc, QuerySet*& out)
{
    // A query set without queries is refused before the inner device sees it. Here `out` is
    // cleared only in that case; otherwise the inner call is responsible for it.
    return CreateTracked("CreateQuerySet", querySets, out, [&] {
        if (desc.count == 0)
        {
            LogErrorf("[Validation] CreateQuerySet: count is 0");
            out = nullptr;
            return kStatusInvalidArgument;
        }
        return m_inner->CreateQuerySet(desc, out);
    });
}

// Wrapped kinds do not use CreateTracked: the inner object has a different address from the one
// handed out, and it is the wrapper that must be listed. `out` is cleared first, so it is null on
// every failure.
int ValidatedDevice::CreateCommandPool(QueueType type, CommandPool*& out)
{
    out = nullptr;
    if (Gone("createCommandPool"))
        return kStatusBackendFailure;
    CommandPool* created = nullptr;
    const int status = m_inner->CreateCommandPool(type, created);
    return Wrap(status, created, &Device::DestroyCommandPool, commandPools, out);
}

int ValidatedDevice::CreateFence(uint64_t initialValue, Fence*& out)
{
    out = nullptr;
    if (Gone("createFence"))
        return kStatusBackendFailure;
    Fence* created = nullptr;
    const int status = m_inner->CreateFence(initialValue, created);
    return Wrap(status, created, &Device::DestroyFence, fences, out);
}

// The two checks stop the call before anything is created, so there is nothing to undo when they
// fail.
int ValidatedDevice::CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain*& out)
{
    out = nullptr;
    if (Gone("CreateSwapChain"))
        return kStatusBackendFailure;
    if (!surface)
    {
        LogErrorf("[Validation] CreateSwapChain: surface is null");
        return kStatusInvalidArgument;
    }
    if (desc.width == 0 || desc.height == 0)
    {
        LogErrorf("[Validation] CreateSwapChain: width or height is 0");
        return kStatusInvalidArgument;
    }
    SwapChain* created = nullptr;
    const int status = m_inner->CreateSwapChain(surface, desc, created);
    return Wrap(status, created, &Device::DestroySwapChain, swapChains, out);
}

int ValidatedDevice::CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline*& out)
{
    if (destroyed)
    {
        out = nullptr;
        return kStatusBackendFailure;
    }
    // Goes straight to the inner device and the list, without CreateTracked. The new pipeline is
    // still known to DestroyMeshPipeline and to the leak report.
    const int status = m_inner->CreateMeshPipeline(desc, out);
    if (status == kStatusOk && out)
        meshPipelines.PushBack(out);
    return status;
}

int ValidatedDevice::CreateAccelStruct(const AccelStructDesc& desc, AccelStruct*& out)
{
    if (destroyed)
    {
        out = nullptr;
        return kStatusBackendFailure;
    }
    const int status = m_inner->CreateAccelStruct(desc, out);
    if (status == kStatusOk && out)
        accelStructs.PushBack(out);
    return status;
}

int ValidatedDevice::CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline*& out)
{
    if (destroyed)
    {
        out = nullptr;
        return kStatusBackendFailure;
    }
    const int status = m_inner->CreateRayTracingPipeline(desc, out);
    if (status == kStatusOk && out)
        rayTracingPipelines.PushBack(out);
    return status;
}

// The member pointer names the virtual method of Device, so calling it on the inner device reaches
// the real backend's version and not this one again. The destroy methods below work the same way.
void ValidatedDevice::DestroyBuffer(Buffer*& buffer)
{
    DestroyTracked("DestroyBuffer", buffers, buffer, &Device::DestroyBuffer, true);
}
void ValidatedDevice::DestroyTexture(Texture*& texture)
{
    DestroyTracked("DestroyTexture", textures, texture, &Device::DestroyTexture, true);
}
void ValidatedDevice::DestroyTextureView(TextureView*& view)
{
    DestroyTracked("DestroyTextureView", textureViews, view, &Device::DestroyTextureView, true);
}
// No label is stored when a sampler is created, so removing one normally finds nothing. The same
// holds for the kinds below that pass true.
void ValidatedDevice::DestroySampler(Sampler*& sampler)
{
    DestroyTracked("DestroySampler", samplers, sampler, &Device::DestroySampler, true);
}
void ValidatedDevice::DestroyShaderModule(ShaderModule*& module)
{
    DestroyTracked("DestroyShaderModule", shaderModules, module, &Device::DestroyShaderModule, true);
}
void ValidatedDevice::DestroyBindGroupLayout(BindGroupLayout*& layout)
{
    DestroyTracked("DestroyBindGroupLayout", bindGroupLayouts, layout, &Device::DestroyBindGroupLayout, true);
}
void ValidatedDevice::DestroyBindGroup(BindGroup*& group)
{
    DestroyTracked("DestroyBindGroup", bindGroups, group, &Device::DestroyBindGroup, true);
}
void ValidatedDevice::DestroyPipelineLayout(PipelineLayout*& layout)
{
    DestroyTracked("DestroyPipelineLayout", pipelineLayouts, layout, &Device::DestroyPipelineLayout, true);
}
void ValidatedDevice::DestroyPipelineCache(PipelineCache*& cache)
{
    DestroyTracked("DestroyPipelineCache", pipelineCaches, cache, &Device::DestroyPipelineCache, true);
}
void ValidatedDevice::DestroyRenderPipeline(RenderPipeline*& pipeline)
{
    DestroyTracked("DestroyRenderPipeline", renderPipelines, pipeline, &Device::DestroyRenderPipeline, true);
}
void ValidatedDevice::DestroyComputePipeline(ComputePipeline*& pipeline)
{
    DestroyTracked("DestroyComputePipeline", computePipelines, pipeline, &Device::DestroyComputePipeline, true);
}
void ValidatedDevice::DestroyQuerySet(QuerySet*& set)
{
    DestroyTracked("DestroyQuerySet", querySets, set, &Device::DestroyQuerySet, true);
}
// Passes false, as do the next two kinds: their creators store no label, so the map is not
// searched.
void ValidatedDevice::DestroyMeshPipeline(MeshPipeline*& pipeline)
{
    DestroyTracked("DestroyMeshPipeline", meshPipelines, pipeline, &Device::DestroyMeshPipeline, false);
}
void ValidatedDevice::DestroyAccelStruct(AccelStruct*& accelStruct)
{
    DestroyTracked("DestroyAccelStruct", accelStructs, accelStruct, &Device::DestroyAccelStruct, false);
}
void ValidatedDevice::DestroyRayTracingPipeline(RayTracingPipeline*& pipeline)
{
    DestroyTracked("DestroyRayTracingPipeline", rayTracingPipelines, pipeline, &Device::DestroyRayTracingPipeline,
                   false);
}

// Pools, fences and swap chains were handed out as wrappers, so they go through DestroyWrapped,
// which frees both the inner object and the wrapper.
void ValidatedDevice::DestroyCommandPool(CommandPool*& pool)
{
    DestroyWrapped(commandPools, pool, &Device::DestroyCommandPool);
}
void ValidatedDevice::DestroyFence(Fence*& fence)
{
    DestroyWrapped(fences, fence, &Device::DestroyFence);
}
void ValidatedDevice::DestroySwapChain(SwapChain*& swapChain)
{
    DestroyWrapped(swapChains, swapChain, &Device::DestroySwapChain);
}

// Gives one wrapper per inner queue. The key is the inner pointer, not type and index, so if two
// requests lead to the same inner queue the caller gets the same wrapper. The device owns it, and
// callers must not free it or use it after Destroy. Null means there is no such queue or no room
// for a wrapper.
Queue* ValidatedDevice::GetQueue(QueueType type, uint32_t index)
{
    Queue* queue = m_inner->GetQueue(type, index);
    if (!queue)
        return nullptr;
    for (const QueuePair& pair : queueWrappers)
        if (pair.queue == queue)
            return pair.wrapper;
    ValidatedQueue* wrapper = m_allocator.New<ValidatedQueue>(queue, m_allocator);
    if (wrapper)
        queueWrappers.PushBack({queue, wrapper});
    return wrapper;
}

// Reads only list sizes, addresses and stored labels and never the objects themselves. It frees
// nothing and leaves the lists as they are. A kind with nothing alive prints nothing.
void ValidatedDevice::reportLeaks() const
{
    const auto kind = [](uint64_t count, const char* name) {
        if (count)
            LogWarningf("[Validation] Device destroyed with %zu live %s(s)", size_t(count), name);
    };
    // Used for buffers, textures and texture views, the kinds whose creators store a label. For
    // the others a line per object would say no more than the count does.
    const auto live = [this](const auto& list, const char* name) {
        for (const auto* object : list)
            LogWarningf("[Validation]   live %s: %s", name, Text(LabelOf(object)));
    };
    kind(buffers.Size(), "Buffer");
    live(buffers, "Buffer");
    kind(textures.Size(), "Texture");
    live(textures, "Texture");
    kind(textureViews.Size(), "TextureView");
    live(textureViews, "TextureView");
    kind(samplers.Size(), "Sampler");
    kind(shaderModules.Size(), "ShaderModule");
    kind(bindGroupLayouts.Size(), "BindGroupLayout");
    kind(bindGroups.Size(), "BindGroup");
    kind(pipelineLayouts.Size(), "PipelineLayout");
    kind(pipelineCaches.Size(), "PipelineCache");
    kind(renderPipelines.Size(), "RenderPipeline");
    kind(computePipelines.Size(), "ComputePipeline");
    kind(meshPipelines.Size(), "MeshPipeline");
    kind(accelStructs.Size(), "AccelStruct");
    kind(rayTracingPipelines.Size(), "RayTracingPipeline");
    kind(commandPools.Size(), "CommandPool");
    kind(fences.Size(), "Fence");
    kind(swapChains.Size(), "SwapChain");
    kind(querySets.Size(), "QuerySet");
}

// The order matters: the report needs the lists and labels, and the queue wrappers refer to queues
// of the inner device, so both come before the inner device goes. Only queue wrappers are released
// here, so pools, fences and swap chains have to be given back through their own destroy methods
// beforehand.
void ValidatedDevice::Destroy()
{
    if (destroyed)
    {
        LogErrorf("[Validation] Device::destroy: already destroyed");
        return;
    }
    destroyed = true;
    reportLeaks();
    for (QueuePair& pair : queueWrappers)
        m_allocator.Delete(pair.wrapper);
    queueWrappers.Clear();
    m_inner->Destroy();
    // Frees the lists and labels together with the object, so nothing may follow this statement.
    m_allocator.Delete(this);
}

} // namespace foundation::rhi::validation
