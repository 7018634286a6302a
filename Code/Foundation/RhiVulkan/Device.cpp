/*
 * Creates the logical Vulkan device with its queues and acts as the factory for the objects made
 * from it. init must succeed before any other call: it settles which optional features are on, and
 * the later mesh and ray tracing calls branch on those flags. Objects in the table pass through
 * the create and destroy templates, which pair init with cleanup and allocation with release;
 * command pools, swap chains and surfaces follow the same pattern by hand. Destroy runs last,
 * after the caller has destroyed what it created, because it takes down the descriptor pools, the
 * VkDevice and this object itself.
 */
#include "Foundation/RhiVulkan/Device.h"

#include "Foundation/RhiVulkan/AccelStruct.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/MeshPipeline.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Queue.h"
#include "Foundation/RhiVulkan/RayTracingPipeline.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiVulkan/Surface.h"
#include "Foundation/RhiVulkan/SwapChain.h"

#include <algorithm>
#include <cstring>

namespace foundation::rhi::vulkan {

// Each of the three per-type lists is given the allocator explicitly. They are indexed by the
// numeric value of QueueType, so the enumerators must stay within 0 to 2; GetQueue and
// GetQueueCount refuse larger values.
VkDeviceImpl::VkDeviceImpl(core::IAllocator& allocator)
    : m_allocator(allocator), m_queues(allocator),
      m_queuesByType{core::Array<VkQueueImpl*>(allocator), core::Array<VkQueueImpl*>(allocator),
                     core::Array<VkQueueImpl*>(allocator)}
{
}

// Returns 0 on success and 1 when there is no graphics family or device creation fails. The work
// is ordered by dependency: features decide the extensions and the feature chain, queue requests
// are merged per family before vkCreateDevice, and queues are handed out afterwards from what was
// really requested.
int VkDeviceImpl::init(VkAdapterImpl* adapter, const DeviceDesc& desc)
{
    m_adapter = adapter;
    const AdapterInfo::Features offered = adapter->buildFeatures();
    features = offered;
    // An optional feature is on only when the caller asked for it and the adapter has it. A
    // request the adapter cannot meet does not fail init; the caller finds out by reading features
    // afterwards.
    m_bindlessEnabled = desc.requestedFeatures.bindless && adapter->supportsDescriptorIndexing();
    m_meshShaderEnabled = desc.requestedFeatures.meshShader && adapter->supportsMeshShader();
    m_rayTracingEnabled = desc.requestedFeatures.rayTracing && adapter->supportsRayTracing();
    // The record reports what the device has switched on, not what the adapter could.
    features.bindless = m_bindlessEnabled;
    features.meshShader = m_meshShaderEnabled;
    features.rayTracing = m_rayTracingEnabled;

    // A negative index means the adapter has no family for that type. Only graphics is mandatory;
    // a missing compute or transfer family just leaves that type without queues.
    const int families[3] = {adapter->findQueueFamily(QueueType::Graphics),
                             adapter->findQueueFamily(QueueType::Compute),
                             adapter->findQueueFamily(QueueType::Transfer)};
    if (families[0] < 0)
        return 1;
    const uint32_t requested[3] = {desc.graphicsQueueCount, desc.computeQueueCount, desc.transferQueueCount};
    const auto& familyProps = adapter->queueFamilies();
    struct Request
    {
        uint32_t family;
        uint32_t count;
    };
    core::Array<Request> requests;
    // Vulkan wants each family at most once in the create info, so types that share a family are
    // summed into one request, capped at the family's size. With 1 graphics, 2 compute and 1
    // transfer queue all on family 0 and a limit of 3, the count goes 1, 3, then min(4, 3) = 3.
    for (int t = 0; t < 3; ++t)
    {
        if (families[t] < 0 || requested[t] == 0)
            continue;
        const uint32_t family = uint32_t(families[t]);
        const uint32_t limit = familyProps[family].queueCount;
        Request* found = nullptr;
        for (Request& r : requests)
            if (r.family == family)
                found = &r;
        if (found)
            found->count = std::min(found->count + requested[t], limit);
        else
            requests.PushBack({family, std::min(requested[t], limit)});
    }
    // One array of equal priorities serves all requests, since each create info reads only its
    // first queueCount entries. It is sized for the largest request and must not grow once the
    // pointers to it are taken below.
    uint32_t maxCount = 1;
    for (const Request& r : requests)
        maxCount = std::max(maxCount, r.count);
    core::Array<float> priorities;
    priorities.Resize(maxCount, 1.0f);
    core::Array<VkDeviceQueueCreateInfo> queueInfos;
    for (const Request& r : requests)
    {
        VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        q.queueFamilyIndex = r.family;
        q.queueCount = r.count;
        q.pQueuePriorities = priorities.Data();
        queueInfos.PushBack(q);
    }

    core::Array<const char*> extensions;
    extensions.PushBack("VK_KHR_swapchain");
    if (m_meshShaderEnabled)
        extensions.PushBack("VK_EXT_mesh_shader");
    // The acceleration structure extension depends on deferred host operations, so that one has to
    // be listed even though nothing here calls it directly.
    if (m_rayTracingEnabled)
    {
        extensions.PushBack("VK_KHR_ray_tracing_pipeline");
        extensions.PushBack("VK_KHR_acceleration_structure");
        extensions.PushBack("VK_KHR_deferred_host_operations");
        extensions.PushBack("VK_KHR_ray_query");
    }

    // The core features travel inside this structure through pNext, so pEnabledFeatures of the
    // create info must stay null; Vulkan does not allow both.
    VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features2.features = adapter->features10();
    VkPhysicalDeviceRayQueryFeaturesKHR rayQuery{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accel{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipeline{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
    VkPhysicalDeviceMeshShaderFeaturesEXT mesh{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    // next holds the address of the pNext field to fill, so each call appends to the end of the
    // chain. The structures are linked by address: they must stay alive in this scope until
    // vkCreateDevice returns, and each may be chained only once.
    void** next = &features2.pNext;
    auto chain = [&next](auto& s) {
        *next = &s;
        next = &s.pNext;
    };
    if (m_rayTracingEnabled)
    {
        rayQuery.rayQuery = VK_TRUE;
        accel.accelerationStructure = VK_TRUE;
        rtPipeline.rayTracingPipeline = VK_TRUE;
        chain(rayQuery);
        chain(accel);
        chain(rtPipeline);
        // v12 is filled in from several branches and chained once further down, because Vulkan
        // forbids repeating a structure type in the chain. Buffer addresses are switched on only
        // together with ray tracing, so without it no buffer can be asked for its device address.
        v12.bufferDeviceAddress = VK_TRUE;
    }
    if (m_meshShaderEnabled)
    {
        mesh.taskShader = VK_TRUE;
        mesh.meshShader = VK_TRUE;
        chain(mesh);
    }
    // This feature and the first three of v13 are requested without asking the adapter here. If
    // one is missing, vkCreateDevice reports failure and init returns 1, whereas maintenance4 is
    // left off when unsupported.
    v12.timelineSemaphore = VK_TRUE;
    if (m_bindlessEnabled)
    {
        // Non-uniform indexing lets a shader pick a descriptor by a value that differs between
        // invocations. Update-after-bind and partially bound allow large tables to be changed
        // after binding and to have unfilled slots, and the last two allow arrays whose length is
        // not fixed in the shader or the layout.
        v12.descriptorIndexing = VK_TRUE;
        v12.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
        v12.shaderStorageBufferArrayNonUniformIndexing = VK_TRUE;
        v12.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
        v12.descriptorBindingStorageBufferUpdateAfterBind = VK_TRUE;
        v12.descriptorBindingPartiallyBound = VK_TRUE;
        v12.descriptorBindingVariableDescriptorCount = VK_TRUE;
        v12.runtimeDescriptorArray = VK_TRUE;
    }
    chain(v12);
    v13.dynamicRendering = VK_TRUE;
    v13.synchronization2 = VK_TRUE;
    v13.shaderDemoteToHelperInvocation = VK_TRUE;
    // SPIR-V for Vulkan 1.3 states workgroup sizes as constants ids, which needs maintenance4.
    v13.maintenance4 = adapter->supportsMaintenance4() ? VK_TRUE : VK_FALSE;
    chain(v13);

    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features2;
    info.queueCreateInfoCount = uint32_t(queueInfos.Size());
    info.pQueueCreateInfos = queueInfos.Data();
    info.enabledExtensionCount = uint32_t(extensions.Size());
    info.ppEnabledExtensionNames = extensions.Data();
    if (vkCreateDevice(adapter->physicalDevice(), &info, nullptr, &m_device) != VK_SUCCESS)
    {
        // The null handle is what makes WaitIdle and Destroy skip their Vulkan calls after a
        // failed init.
        m_device = VK_NULL_HANDLE;
        return 1;
    }
    // Needs the new device handle, and must come before the first command pool, whose encoders
    // record through this table.
    m_commandFunctions.load(m_device);
    api = GraphicsApi::Vulkan;
    // Names help only where the instance can report them.
    m_validation = adapter->debugUtils();
    if (m_validation)
        m_setObjectName = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetDeviceProcAddr(m_device, "vkSetDebugUtilsObjectNameEXT"));

    // The number of queues the device was created with in a family, after merging and capping; 0
    // for a family that was not requested. Asking vkGetDeviceQueue for an index past this count is
    // invalid.
    const auto countFor = [&](uint32_t family) {
        for (const Request& r : requests)
            if (r.family == family)
                return r.count;
        return 0u;
    };
    // Wraps count consecutive queues of a family, beginning at start. Each wrapper goes into two
    // lists: m_queues, through which Destroy frees it once, and the per-type list used for lookup.
    const auto addQueues = [&](QueueType type, uint32_t family, uint32_t start, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
        {
            VkQueue queue = VK_NULL_HANDLE;
            vkGetDeviceQueue(m_device, family, start + i, &queue);
            VkQueueImpl* q = m_allocator.New<VkQueueImpl>(queue, type, family, adapter->timestampPeriod(), this);
            m_queues.PushBack(q);
            m_queuesByType[uint32_t(type)].PushBack(q);
        }
    };
    // Types that share a family take consecutive ranges: graphics first, then compute, then
    // transfer. Continuing the example of 3 queues on family 0, graphics gets index 0, compute
    // starts at 1 and gets 2, and transfer starts at 3 with nothing left, so it has no queue.
    const uint32_t gFamily = uint32_t(families[0]);
    const uint32_t graphicsCount = std::min(desc.graphicsQueueCount, countFor(gFamily));
    addQueues(QueueType::Graphics, gFamily, 0, graphicsCount);
    uint32_t computeCount = 0;
    if (families[1] >= 0)
    {
        const uint32_t family = uint32_t(families[1]);
        const uint32_t start = family == gFamily ? graphicsCount : 0;
        // Compared before subtracting because both values are unsigned; a start beyond the count
        // would otherwise wrap to a huge number.
        const uint32_t available = countFor(family) > start ? countFor(family) - start : 0;
        computeCount = std::min(available, desc.computeQueueCount);
        addQueues(QueueType::Compute, family, start, computeCount);
    }
    if (families[2] >= 0)
    {
        const uint32_t family = uint32_t(families[2]);
        // Transfer skips the graphics range, the compute range or both, depending on which
        // families coincide. If it shares a family with compute but not with graphics, it starts
        // at computeCount.
        uint32_t start = family == gFamily ? graphicsCount : 0;
        if (families[1] >= 0 && family == uint32_t(families[1]))
            start += computeCount;
        const uint32_t available = countFor(family) > start ? countFor(family) - start : 0;
        addQueues(QueueType::Transfer, family, start, std::min(available, desc.transferQueueCount));
    }

    m_pools = m_allocator.New<VkDescriptorPoolManager>(m_device, 256u, m_rayTracingEnabled);

    // Whether optimally tiled images of the format can be depth attachments. Vulkan does not
    // guarantee either 24-bit format, so both are queried; the results go to namespace-level
    // flags, not to members of this device.
    const auto depthAttachment = [&](VkFormat format) {
        VkFormatProperties p;
        vkGetPhysicalDeviceFormatProperties(adapter->physicalDevice(), format, &p);
        return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
    };
    detail::g_depth24S8Supported = depthAttachment(VK_FORMAT_D24_UNORM_S8_UINT);
    detail::g_depth24Supported = depthAttachment(VK_FORMAT_X8_D24_UNORM_PACK32);

    // Filled only with ray tracing on. GetShaderGroupHandles relies on the handle size and checks
    // the same flag before using it.
    if (m_rayTracingEnabled)
    {
        VkPhysicalDeviceRayTracingPipelinePropertiesKHR rt{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR};
        VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        props.pNext = &rt;
        vkGetPhysicalDeviceProperties2(adapter->physicalDevice(), &props);
        shaderGroupHandleSize = rt.shaderGroupHandleSize;
        shaderGroupHandleAlignment = rt.shaderGroupHandleAlignment;
        shaderGroupBaseAlignment = rt.shaderGroupBaseAlignment;
    }
    return 0;
}

// The index counts within the type, not within the Vulkan family, so compute queue 0 may be queue
// 1 of its family. Null is returned past the end, which can come earlier than the requested count
// when the family was too small.
Queue* VkDeviceImpl::GetQueue(QueueType type, uint32_t index)
{
    const uint32_t t = uint32_t(type);
    if (t >= 3 || index >= m_queuesByType[t].Size())
        return nullptr;
    return m_queuesByType[t][index];
}

uint32_t VkDeviceImpl::GetQueueCount(QueueType type)
{
    const uint32_t t = uint32_t(type);
    return t < 3 ? uint32_t(m_queuesByType[t].Size()) : 0;
}

// Image abilities are read from the optimal tiling bits and buffer abilities from the buffer bits;
// linear tiling is not considered. A format the adapter cannot use at all has no bits set and
// yields None.
FormatSupport VkDeviceImpl::GetFormatSupport(TextureFormat format)
{
    VkFormatProperties p{};
    vkGetPhysicalDeviceFormatProperties(m_adapter->physicalDevice(), toVkFormat(format), &p);
    const VkFormatFeatureFlags o = p.optimalTilingFeatures;
    const VkFormatFeatureFlags b = p.bufferFeatures;
    FormatSupport s = FormatSupport::None;
    if (o & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) s |= FormatSupport::Sampled;
    if (o & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) s |= FormatSupport::Storage;
    if (o & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) s |= FormatSupport::RenderTarget;
    if (o & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) s |= FormatSupport::DepthStencil;
    if (b & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT) s |= FormatSupport::UniformTexelBuffer;
    if (b & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT) s |= FormatSupport::StorageTexelBuffer;
    if (b & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) s |= FormatSupport::VertexBuffer;
    if (o & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) s |= FormatSupport::Blendable;
    if (o & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) s |= FormatSupport::Filterable;
    return s;
}

// Intersects the two masks because colour and depth attachments of one pass need a common count.
// Colour bits 1, 2, 4, 8 (15) and depth bits 1, 4 (5) give 5, hence 4. Higher counts are not
// reported even when the hardware has them.
uint32_t VkDeviceImpl::MaxColorDepthSampleCount() const
{
    const VkPhysicalDeviceLimits& l = m_adapter->properties().limits;
    const VkSampleCountFlags both = l.framebufferColorSampleCounts & l.framebufferDepthSampleCounts;
    return (both & VK_SAMPLE_COUNT_4_BIT) ? 4 : (both & VK_SAMPLE_COUNT_2_BIT) ? 2 : 1;
}

bool VkDeviceImpl::SupportsSampleCount(uint32_t count)
{
    if (count <= 1)
        return true;
    if (count != 2 && count != 4)
        return false;
    const VkPhysicalDeviceLimits& l = m_adapter->properties().limits;
    // Vulkan's sample count bits equal the counts themselves (2 is bit value 2, 4 is bit value 4),
    // so the count can serve directly as the mask. This holds only for powers of two, which the
    // check above ensures.
    return (l.framebufferColorSampleCounts & l.framebufferDepthSampleCounts & count) != 0;
}

void VkDeviceImpl::setDebugName(VkObjectType type, uint64_t handle, StringView name)
{
    // The function pointer is null without debug utilities, and a zero handle marks a type with
    // nothing to name, so callers need not test for either.
    if (!m_setObjectName || name.Size() == 0 || handle == 0)
        return;
    // The view need not end in a zero, but Vulkan expects a C string, so the name is copied.
    // Longer names are cut: 300 characters become 255 plus the terminator.
    char text[256];
    const uint64_t n = std::min<uint64_t>(name.Size(), 255);
    std::memcpy(text, name.Data(), n);
    text[n] = 0;
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = text;
    m_setObjectName(m_device, &info);
}

// ---- The object table -----------------------------------------------------------------------------

namespace {

// Handles of the objects that carry a debug name.
uint64_t DebugHandle(const void*) { return 0; }
// Overload resolution prefers these exact types to the void pointer version above. A type without
// its own overload, such as the fence or the pipeline cache, falls back to 0 and is silently left
// unnamed; a newly nameable type needs a line here.
uint64_t DebugHandle(const VkBufferImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkTextureImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkTextureViewImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkSamplerImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkShaderModuleImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkBindGroupLayoutImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkBindGroupImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkPipelineLayoutImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkRenderPipelineImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkComputePipelineImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkQuerySetImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkMeshPipelineImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkRayTracingPipelineImpl* o) { return uint64_t(o->handle()); }
uint64_t DebugHandle(const VkAccelStructImpl* o) { return uint64_t(o->handle()); }

template <typename Impl>
void Cleanup(Impl* object, VkDevice device, VkDescriptorPoolManager*)
{
    object->cleanup(device);
}
// Chosen over the template for bind groups, whose cleanup also takes the descriptor pool manager
// that their init received.
void Cleanup(VkBindGroupImpl* object, VkDevice device, VkDescriptorPoolManager* pools)
{
    object->cleanup(device, pools);
}

} // namespace

// Makes an Impl in two steps, allocation and init, and publishes it through out only when both
// succeed; on failure out is null and the status is returned. The device handle is put in front of
// args, so every Impl's init must take it first.
template <typename Impl, typename Base, typename... Args>
int VkDeviceImpl::create(Base*& out, StringView label, VkObjectType type, Args&&... args)
{
    out = nullptr;
    Impl* object = m_allocator.New<Impl>();
    if (!object)
        return kStatusOutOfMemory;
    const int status = object->init(m_device, std::forward<Args>(args)...);
    if (status != 0)
    {
        // Cleanup also runs on an object whose init stopped halfway, so each Impl's cleanup must
        // cope with members that were never created.
        Cleanup(object, m_device, m_pools);
        m_allocator.Delete(object);
        return status;
    }
    setDebugName(type, DebugHandle(object), label);
    // Relaxed order is enough because the counter only has to be atomic; it publishes no other
    // data. It counts successes, and destroy does not lower it.
    m_createdObjects.fetch_add(1, std::memory_order_relaxed);
    out = object;
    return kStatusOk;
}

// Impl must be the type the object was created as, since the static_cast is unchecked. Null is
// accepted, and the caller's pointer is cleared, so a second call through the same variable does
// nothing.
template <typename Impl, typename Base>
void VkDeviceImpl::destroy(Base*& object)
{
    if (!object)
        return;
    Impl* impl = static_cast<Impl*>(object);
    Cleanup(impl, m_device, m_pools);
    m_allocator.Delete(impl);
    object = nullptr;
}

int VkDeviceImpl::CreateBuffer(const BufferDesc& desc, Buffer*& out)
{
    return create<VkBufferImpl>(out, desc.label, VK_OBJECT_TYPE_BUFFER, m_adapter, desc);
}
int VkDeviceImpl::CreateTexture(const TextureDesc& desc, Texture*& out)
{
    // An extent beyond the device's limits is invalid usage that drivers need not survive: it is
    // refused here, before Vulkan sees it.
    const bool flat = desc.dimension == TextureDimension::D2;
    // Zero width or height is refused for every dimension, but the 2D limits are applied only to
    // D2 textures, as other dimensions have limits of their own in Vulkan.
    if (desc.width == 0 || desc.height == 0 ||
        (flat && (desc.width > features.maxTextureDimension2D || desc.height > features.maxTextureDimension2D ||
                  desc.arrayLayers > features.maxTextureArrayLayers)))
    {
        LogErrorf("[Vulkan] CreateTexture: %ux%u with %u layers is outside the device's limits (%u, %u layers)",
                  desc.width, desc.height, desc.arrayLayers, features.maxTextureDimension2D,
                  features.maxTextureArrayLayers);
        // Cleared by hand because this path returns before create, which would otherwise do it.
        out = nullptr;
        return kStatusInvalidArgument;
    }
    return create<VkTextureImpl>(out, desc.label, VK_OBJECT_TYPE_IMAGE, m_adapter, desc);
}
int VkDeviceImpl::CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out)
{
    out = nullptr;
    if (!texture)
        return kStatusInvalidArgument;
    return create<VkTextureViewImpl>(out, desc.label, VK_OBJECT_TYPE_IMAGE_VIEW, static_cast<VkTextureImpl*>(texture),
                                     desc);
}
int VkDeviceImpl::CreateSampler(const SamplerDesc& desc, Sampler*& out)
{
    return create<VkSamplerImpl>(out, desc.label, VK_OBJECT_TYPE_SAMPLER, m_adapter, desc);
}
int VkDeviceImpl::CreateShaderModule(const ShaderModuleDesc& desc, ShaderModule*& out)
{
    return create<VkShaderModuleImpl>(out, desc.label, VK_OBJECT_TYPE_SHADER_MODULE, desc);
}
// Layouts and bind groups are both given m_shifts, so it must not change between creating a layout
// and creating the groups that use it.
int VkDeviceImpl::CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout*& out)
{
    return create<VkBindGroupLayoutImpl>(out, desc.label, VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, desc, m_shifts);
}
int VkDeviceImpl::CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out)
{
    return create<VkBindGroupImpl>(out, desc.label, VK_OBJECT_TYPE_DESCRIPTOR_SET, m_pools, desc, m_shifts);
}
int VkDeviceImpl::CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout*& out)
{
    return create<VkPipelineLayoutImpl>(out, desc.label, VK_OBJECT_TYPE_PIPELINE_LAYOUT, desc);
}
int VkDeviceImpl::CreatePipelineCache(const PipelineCacheDesc& desc, PipelineCache*& out)
{
    return create<VkPipelineCacheImpl>(out, {}, VK_OBJECT_TYPE_PIPELINE_CACHE, desc);
}
namespace {

// The description itself, or a copy that goes through the device's default cache.
template <typename Desc>
const Desc& WithDefaultCache(const Desc& desc, PipelineCache* fallback, Desc& copy)
{
    // A cache named in the description takes precedence over the default one. The changed copy
    // lives in storage supplied by the caller, so the returned reference stays valid for the whole
    // create call; returning a local here would dangle.
    if (desc.cache != nullptr || fallback == nullptr)
        return desc;
    copy = desc;
    copy.cache = fallback;
    return copy;
}

} // namespace

// Vendor, device and cache UUID are the fields Vulkan also writes into the header of pipeline
// cache data; the driver version is added to them. On false, out is left untouched.
bool VkDeviceImpl::GetPipelineCacheIdentity(PipelineCacheIdentity& out) const
{
    if (m_adapter == nullptr)
        return false;
    const VkPhysicalDeviceProperties& properties = m_adapter->properties();
    out.vendorId = properties.vendorID;
    out.deviceId = properties.deviceID;
    out.driverVersion = properties.driverVersion;
    static_assert(sizeof(out.cacheUuid) == VK_UUID_SIZE);
    std::memcpy(out.cacheUuid, properties.pipelineCacheUUID, VK_UUID_SIZE);
    return true;
}

int VkDeviceImpl::CreateRenderPipeline(const RenderPipelineDesc& desc, RenderPipeline*& out)
{
    RenderPipelineDesc copy;
    return create<VkRenderPipelineImpl>(out, desc.label, VK_OBJECT_TYPE_PIPELINE,
                                        WithDefaultCache(desc, m_defaultCache, copy));
}
int VkDeviceImpl::CreateComputePipeline(const ComputePipelineDesc& desc, ComputePipeline*& out)
{
    ComputePipelineDesc copy;
    return create<VkComputePipelineImpl>(out, desc.label, VK_OBJECT_TYPE_PIPELINE,
                                         WithDefaultCache(desc, m_defaultCache, copy));
}
int VkDeviceImpl::CreateFence(uint64_t initialValue, Fence*& out)
{
    return create<VkFenceImpl>(out, {}, VK_OBJECT_TYPE_SEMAPHORE, initialValue);
}
int VkDeviceImpl::CreateQuerySet(const QuerySetDesc& desc, QuerySet*& out)
{
    return create<VkQuerySetImpl>(out, desc.label, VK_OBJECT_TYPE_QUERY_POOL, desc);
}

// Written out by hand because the pool takes its owner in the constructor and reports plain 0 or
// 1, which is turned into a backend status here. A failed pool is cleaned up before its memory is
// released, as in create.
int VkDeviceImpl::CreateCommandPool(QueueType type, CommandPool*& out)
{
    out = nullptr;
    auto* pool = m_allocator.New<VkCommandPoolImpl>(this);
    if (pool->init(m_device, m_adapter, type, m_allocator) != 0)
    {
        pool->cleanup();
        m_allocator.Delete(pool);
        return kStatusBackendFailure;
    }
    out = pool;
    return kStatusOk;
}

// The surface is only borrowed: Vulkan requires it to outlive the swap chain, so DestroySwapChain
// has to come before DestroySurface.
int VkDeviceImpl::CreateSwapChain(Surface* surface, const SwapChainDesc& desc, SwapChain*& out)
{
    out = nullptr;
    if (!surface)
        return kStatusInvalidArgument;
    auto* swapChain = m_allocator.New<VkSwapChainImpl>();
    if (!swapChain)
        return kStatusOutOfMemory;
    if (swapChain->init(m_device, m_adapter->physicalDevice(), static_cast<VkSurfaceImpl*>(surface)->handle(), desc,
                        this, m_allocator) != 0)
    {
        // Whatever was made before the failure goes exactly as at destruction.
        swapChain->cleanup();
        m_allocator.Delete(swapChain);
        return kStatusBackendFailure;
    }
    out = swapChain;
    return kStatusOk;
}

// The template argument in each of these must name the same Impl as the matching Create function.
// None of them waits for the GPU, so the caller must know that submitted work no longer uses the
// object.
void VkDeviceImpl::DestroyBuffer(Buffer*& o) { destroy<VkBufferImpl>(o); }
void VkDeviceImpl::DestroyTexture(Texture*& o) { destroy<VkTextureImpl>(o); }
void VkDeviceImpl::DestroyTextureView(TextureView*& o) { destroy<VkTextureViewImpl>(o); }
void VkDeviceImpl::DestroySampler(Sampler*& o) { destroy<VkSamplerImpl>(o); }
void VkDeviceImpl::DestroyShaderModule(ShaderModule*& o) { destroy<VkShaderModuleImpl>(o); }
void VkDeviceImpl::DestroyBindGroupLayout(BindGroupLayout*& o) { destroy<VkBindGroupLayoutImpl>(o); }
// Cleanup passes m_pools along, so bind groups have to be destroyed before Destroy deletes the
// pool manager.
void VkDeviceImpl::DestroyBindGroup(BindGroup*& o) { destroy<VkBindGroupImpl>(o); }
void VkDeviceImpl::DestroyPipelineLayout(PipelineLayout*& o) { destroy<VkPipelineLayoutImpl>(o); }
void VkDeviceImpl::DestroyPipelineCache(PipelineCache*& o) { destroy<VkPipelineCacheImpl>(o); }
void VkDeviceImpl::DestroyRenderPipeline(RenderPipeline*& o) { destroy<VkRenderPipelineImpl>(o); }
void VkDeviceImpl::DestroyComputePipeline(ComputePipeline*& o) { destroy<VkComputePipelineImpl>(o); }
void VkDeviceImpl::DestroyFence(Fence*& o) { destroy<VkFenceImpl>(o); }
void VkDeviceImpl::DestroyQuerySet(QuerySet*& o) { destroy<VkQuerySetImpl>(o); }
void VkDeviceImpl::DestroyCommandPool(CommandPool*& o)
{
    if (!o)
        return;
    auto* pool = static_cast<VkCommandPoolImpl*>(o);
    pool->cleanup();
    m_allocator.Delete(pool);
    o = nullptr;
}
void VkDeviceImpl::DestroySwapChain(SwapChain*& o)
{
    if (!o)
        return;
    auto* swapChain = static_cast<VkSwapChainImpl*>(o);
    swapChain->cleanup();
    m_allocator.Delete(swapChain);
    o = nullptr;
}

// No function here creates surfaces, yet the memory is returned to m_allocator, so a surface
// passed in must have been allocated from that same allocator.
void VkDeviceImpl::DestroySurface(Surface*& o)
{
    if (!o)
        return;
    auto* surface = static_cast<VkSurfaceImpl*>(o);
    surface->Destroy();
    m_allocator.Delete(surface);
    o = nullptr;
}

int VkDeviceImpl::CreateMeshPipeline(const MeshPipelineDesc& desc, MeshPipeline*& out)
{
    // With the feature off, the base class decides the result, and no Vulkan call is made for an
    // extension the device did not enable. The acceleration structure and ray tracing pipeline
    // functions do likewise.
    if (!m_meshShaderEnabled)
        return Device::CreateMeshPipeline(desc, out);
    MeshPipelineDesc copy;
    return create<VkMeshPipelineImpl>(out, {}, VK_OBJECT_TYPE_PIPELINE, WithDefaultCache(desc, m_defaultCache, copy));
}
void VkDeviceImpl::DestroyMeshPipeline(MeshPipeline*& o) { destroy<VkMeshPipelineImpl>(o); }

int VkDeviceImpl::CreateAccelStruct(const AccelStructDesc& desc, AccelStruct*& out)
{
    if (!m_rayTracingEnabled)
        return Device::CreateAccelStruct(desc, out);
    // Builds check that their geometry fits this storage and refuse what does not.
    return create<VkAccelStructImpl>(out, {}, VK_OBJECT_TYPE_ACCELERATION_STRUCTURE_KHR, m_adapter, desc,
                                     kAccelStructStorageBytes);
}
void VkDeviceImpl::DestroyAccelStruct(AccelStruct*& o) { destroy<VkAccelStructImpl>(o); }

int VkDeviceImpl::CreateRayTracingPipeline(const RayTracingPipelineDesc& desc, RayTracingPipeline*& out)
{
    if (!m_rayTracingEnabled)
        return Device::CreateRayTracingPipeline(desc, out);
    RayTracingPipelineDesc copy;
    return create<VkRayTracingPipelineImpl>(out, {}, VK_OBJECT_TYPE_PIPELINE,
                                            WithDefaultCache(desc, m_defaultCache, copy));
}
void VkDeviceImpl::DestroyRayTracingPipeline(RayTracingPipeline*& o) { destroy<VkRayTracingPipelineImpl>(o); }

int VkDeviceImpl::GetShaderGroupHandles(RayTracingPipeline* pipeline, uint32_t firstGroup, uint32_t groupCount,
                                        Span<uint8_t> out)
{
    if (!m_rayTracingEnabled)
        return Device::GetShaderGroupHandles(pipeline, firstGroup, groupCount, out);
    // Groups past the pipeline's or handles past the output are invalid usage that drivers need
    // not survive: they are refused before Vulkan sees them.
    auto* impl = static_cast<VkRayTracingPipelineImpl*>(pipeline);
    // Both checks widen to 64 bits first. In 32 bits, firstGroup 0xFFFFFFFF plus 2 groups would
    // wrap to 1 and pass. For the output, 3 groups with 32-byte handles need 96 bytes.
    if (!impl || uint64_t(firstGroup) + groupCount > impl->groupCount() ||
        uint64_t(groupCount) * shaderGroupHandleSize > out.Size())
        return kStatusInvalidArgument;
    // Extension functions are not guaranteed to be exported by the loader, so the entry point is
    // looked up by name, on each call. The handles are written back to back; spacing them to the
    // alignments a shader binding table needs is up to the caller.
    const auto get = reinterpret_cast<PFN_vkGetRayTracingShaderGroupHandlesKHR>(
        vkGetDeviceProcAddr(m_device, "vkGetRayTracingShaderGroupHandlesKHR"));
    if (!get)
        return kStatusBackendFailure;
    const VkPipeline handle = impl->handle();
    return get(m_device, handle, firstGroup, groupCount, size_t(groupCount) * shaderGroupHandleSize, out.Data()) ==
                   VK_SUCCESS
               ? kStatusOk
               : kStatusBackendFailure;
}

// Only a lost device is recorded; other errors are dropped. Without a device the call does
// nothing, which lets Destroy use it after a failed init.
void VkDeviceImpl::WaitIdle()
{
    if (m_device && vkDeviceWaitIdle(m_device) == VK_ERROR_DEVICE_LOST)
        m_lost = true;
}

// Waits first because nothing may be freed while the GPU still uses it. The descriptor pools go
// before the device they were made from. The VkQueue handles belong to the device and need no call
// of their own; just their wrappers are deleted.
void VkDeviceImpl::Destroy()
{
    WaitIdle();
    if (m_pools)
    {
        m_pools->Destroy();
        m_allocator.Delete(m_pools);
        m_pools = nullptr;
    }
    for (VkQueueImpl* q : m_queues)
        m_allocator.Delete(q);
    m_queues.Destroy();
    for (auto& list : m_queuesByType)
        list.Destroy();
    if (m_device)
        vkDestroyDevice(m_device, nullptr);
    m_device = VK_NULL_HANDLE;
    // The reference is copied out because the member disappears with this object. Nothing may
    // touch the device after the Delete, neither here nor in the caller.
    core::IAllocator& allocator = m_allocator;
    allocator.Delete(this);
}

} // namespace foundation::rhi::vulkan
