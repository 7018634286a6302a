/*
 * Reads what a Vulkan physical device can do, reports it in the RHI's terms and creates logical
 * devices from it. The constructor makes the property, feature, memory and extension queries once
 * and stores the results. The other methods answer from that stored state: GetInfo through
 * buildFeatures, and the two find methods by searching the queue family and memory type tables.
 * Both searches return the first match, or -1 when there is none.
 */
#include "Foundation/RhiVulkan/Adapter.h"

#include "Foundation/RhiVulkan/Device.h"

#include <cstring>

namespace foundation::rhi::vulkan {

namespace {

// Room for the first extension query; a longer list costs a second round of calls but is still
// read.
constexpr uint32_t kUsualExtensionCount = 512;

// A linear search by exact name, run only a few times while the adapter is constructed.
bool HasExtension(const core::Array<VkExtensionProperties>& extensions, const char* name)
{
    for (const VkExtensionProperties& e : extensions)
        if (std::strcmp(e.extensionName, name) == 0)
            return true;
    return false;
}

} // namespace

// The order matters: the version and extension list decide which structures may be chained, and
// the chained answers decide the flags. A structure that is not queried stays zeroed, so its
// features read as missing.
VkAdapterImpl::VkAdapterImpl(IAllocator& allocator, VkPhysicalDevice physicalDevice, VkInstance instance,
                             bool debugUtils)
    : m_allocator(allocator), m_physicalDevice(physicalDevice), m_instance(instance),
      m_queueFamilies(allocator), m_debugUtils(debugUtils)
{
    vkGetPhysicalDeviceProperties(physicalDevice, &m_properties);
    vkGetPhysicalDeviceFeatures(physicalDevice, &m_features);
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &m_memory);
    // The largest texture: what the biggest device-local heap holds, and no more than an image of
    // the common sampled format may be.
    for (uint32_t i = 0; i < m_memory.memoryHeapCount; ++i)
        if ((m_memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 &&
            m_memory.memoryHeaps[i].size > m_maxTextureBytes)
            m_maxTextureBytes = m_memory.memoryHeaps[i].size;
    // Lowers the heap figure but never raises it: with an 8 GiB heap, an image limit of 2 GiB
    // gives 2 GiB and one of 16 GiB leaves 8 GiB. The image limit stands alone only when no heap
    // gave a size.
    VkImageFormatProperties image{};
    if (vkGetPhysicalDeviceImageFormatProperties(physicalDevice, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                                 VK_IMAGE_TILING_OPTIMAL,
                                                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, 0,
                                                 &image) == VK_SUCCESS &&
        image.maxResourceSize != 0 && (m_maxTextureBytes == 0 || image.maxResourceSize < m_maxTextureBytes))
        m_maxTextureBytes = image.maxResourceSize;
    uint32_t familyCount = 0;
    // The first call, with a null array, only reports the count; the second fills the resized
    // array.
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    m_queueFamilies.Resize(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, m_queueFamilies.Data());

    // The loader rebuilds its view of the device's layers and driver on every call (a few ms), so
    // the list is asked for once into room for any driver's, and again at its exact size only when
    // that room was short.
    core::Array<VkExtensionProperties> extensions(allocator);
    extensions.Resize(kUsualExtensionCount);
    uint32_t extensionCount = kUsualExtensionCount;
    VkResult listed = vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, extensions.Data());
    // The driver had more extensions than fit: with 600 of them the first call fills 512 and
    // reports this status. The count is then asked for afresh, since the one returned is only the
    // number written.
    if (listed == VK_INCOMPLETE)
    {
        extensionCount = 0;
        vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
        extensions.Resize(extensionCount);
        listed = vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, extensions.Data());
    }
    // Vulkan's errors are negative, while VK_INCOMPLETE is positive and still comes with usable
    // entries. After an error the list is empty, so the extension-based features turn out
    // unsupported.
    if (listed < 0)
        extensionCount = 0;
    // Cuts the array down to the entries that were written, so HasExtension never looks at
    // unfilled ones.
    extensions.Resize(extensionCount);

    const uint32_t major = VK_API_VERSION_MAJOR(m_properties.apiVersion);
    const uint32_t minor = VK_API_VERSION_MINOR(m_properties.apiVersion);
    // The major version is compared first, so 2.0 passes although its minor is 0, while 1.2 passes
    // this test and fails the next.
    const bool atLeast12 = major > 1 || (major == 1 && minor >= 2);
    const bool atLeast13 = major > 1 || (major == 1 && minor >= 3);
    const bool hasMeshExt = HasExtension(extensions, "VK_EXT_mesh_shader");
    // All four are needed together; one missing extension rules out ray tracing.
    const bool hasRayExt = HasExtension(extensions, "VK_KHR_ray_tracing_pipeline") &&
                           HasExtension(extensions, "VK_KHR_acceleration_structure") &&
                           HasExtension(extensions, "VK_KHR_deferred_host_operations") &&
                           HasExtension(extensions, "VK_KHR_ray_query");

    // What the device can do is what its feature structures report, not what its version or
    // extension list suggests: a driver may offer an extension without every feature in it.
    VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceMeshShaderFeaturesEXT mesh{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipeline{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accel{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
    VkPhysicalDeviceRayQueryFeaturesKHR rayQuery{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
    // Points at the pNext field to fill next. Each chain call links a structure there and moves on
    // to that structure's own pNext, so structures end up in call order and any of them can be
    // left out.
    void** next = &features2.pNext;
    auto chain = [&next](auto& s) {
        *next = &s;
        next = &s.pNext;
    };
    // A structure may only be chained when the device's version or extensions define it, hence a
    // test for each.
    if (atLeast12)
        chain(v12);
    if (atLeast13)
        chain(v13);
    if (hasMeshExt)
        chain(mesh);
    if (hasRayExt)
    {
        chain(rtPipeline);
        chain(accel);
        chain(rayQuery);
    }
    // On an older device this call is skipped and everything in the chain stays zero, including
    // the mesh and ray-tracing structures.
    if (atLeast12)
        vkGetPhysicalDeviceFeatures2(physicalDevice, &features2);

    m_dynamicRendering = v13.dynamicRendering == VK_TRUE;
    m_synchronization2 = v13.synchronization2 == VK_TRUE;
    m_maintenance4 = v13.maintenance4 == VK_TRUE;
    m_timelineSemaphore = v12.timelineSemaphore == VK_TRUE;
    // Bindless needs the whole set: non-uniform indexing, update after bind, partly bound and
    // variable-sized arrays. One missing feature turns it off.
    m_descriptorIndexing = v12.descriptorIndexing && v12.shaderSampledImageArrayNonUniformIndexing &&
                           v12.shaderStorageBufferArrayNonUniformIndexing &&
                           v12.descriptorBindingSampledImageUpdateAfterBind &&
                           v12.descriptorBindingStorageBufferUpdateAfterBind && v12.descriptorBindingPartiallyBound &&
                           v12.descriptorBindingVariableDescriptorCount && v12.runtimeDescriptorArray;
    // Task shaders are required as well, so a device with mesh shaders alone is reported as having
    // none.
    m_meshShader = hasMeshExt && mesh.meshShader && mesh.taskShader;
    // Buffer device addresses belong to the condition because acceleration structure builds take
    // their inputs by address.
    m_rayTracing = hasRayExt && rtPipeline.rayTracingPipeline && accel.accelerationStructure &&
                   rayQuery.rayQuery && v12.bufferDeviceAddress;

    // The fallback limit, replaced below when the device reports a real maximum buffer size.
    m_maxBufferSize = m_properties.limits.maxStorageBufferRange;
    if (atLeast12)
    {
        VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        VkPhysicalDeviceMaintenance4Properties maintenance4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
        m_meshProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_PROPERTIES_EXT};
        // The chain lambda holds next by reference, so pointing it here starts a second chain with
        // the same helper.
        next = &properties2.pNext;
        if (atLeast13)
            chain(maintenance4);
        if (m_meshShader)
            chain(m_meshProperties);
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        // This structure is a member and outlives the block, so it must not keep a link into a
        // chain of locals.
        m_meshProperties.pNext = nullptr;
        if (atLeast13 && maintenance4.maxBufferSize != 0)
            m_maxBufferSize = maintenance4.maxBufferSize;
    }
}

void VkAdapterImpl::GetInfo(AdapterInfo& info)
{
    // Vulkan gives the name as null-terminated UTF-8, which the cast passes on as such.
    info.name = core::String(reinterpret_cast<const char8_t*>(m_properties.deviceName));
    info.vendorId = m_properties.vendorID;
    info.deviceId = m_properties.deviceID;
    switch (m_properties.deviceType)
    {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        info.type = AdapterType::DiscreteGpu;
        break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        info.type = AdapterType::IntegratedGpu;
        break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        info.type = AdapterType::Cpu;
        break;
    // Virtual GPUs land here too, since they have no case of their own.
    default:
        info.type = AdapterType::Unknown;
        break;
    }
    info.features = buildFeatures();
}

// On success the caller receives the device; on failure out is null.
int VkAdapterImpl::CreateDevice(const DeviceDesc& desc, Device*& out)
{
    out = nullptr;
    VkDeviceImpl* device = m_allocator.New<VkDeviceImpl>(m_allocator);
    if (!device)
        return kStatusOutOfMemory;
    if (device->init(this, desc) != 0)
    {
        // Destroy is also what disposes of a device whose init stopped partway. The caller gets
        // the general backend failure, not init's own status.
        device->Destroy();
        return kStatusBackendFailure;
    }
    out = device;
    return kStatusOk;
}

// Compute and transfer prefer a family without the more general abilities, then accept any that
// has the needed bit. With family 0 doing everything, 1 compute and transfer, and 2 transfer only,
// graphics gets 0, compute 1 and transfer 2. With family 0 alone, all three get 0.
int VkAdapterImpl::findQueueFamily(QueueType type) const
{
    // Every requested bit must be present, not just one of them.
    const auto has = [](const VkQueueFamilyProperties& f, VkQueueFlags bits) { return (f.queueFlags & bits) == bits; };
    const auto first = [this](auto&& match) -> int {
        for (uint64_t i = 0; i < m_queueFamilies.Size(); ++i)
            if (match(m_queueFamilies[i]))
                return int(i);
        return -1;
    };
    switch (type)
    {
    case QueueType::Graphics:
        return first([&](const VkQueueFamilyProperties& f) { return has(f, VK_QUEUE_GRAPHICS_BIT); });
    case QueueType::Compute: {
        const int dedicated = first([&](const VkQueueFamilyProperties& f) {
            return has(f, VK_QUEUE_COMPUTE_BIT) && !has(f, VK_QUEUE_GRAPHICS_BIT);
        });
        return dedicated >= 0 ? dedicated
                              : first([&](const VkQueueFamilyProperties& f) { return has(f, VK_QUEUE_COMPUTE_BIT); });
    }
    case QueueType::Transfer: {
        const int dedicated = first([&](const VkQueueFamilyProperties& f) {
            // Compute families are excluded as well, so a family with compute and transfer can
            // only be chosen by the fallback.
            return has(f, VK_QUEUE_TRANSFER_BIT) && !has(f, VK_QUEUE_GRAPHICS_BIT) && !has(f, VK_QUEUE_COMPUTE_BIT);
        });
        return dedicated >= 0 ? dedicated
                              : first([&](const VkQueueFamilyProperties& f) { return has(f, VK_QUEUE_TRANSFER_BIT); });
    }
    }
    return -1;
}

// Bit i of typeBits says whether the resource may use memory type i. With typeBits 6, only types 1
// and 2 are considered, and the first having all required flags is returned.
int VkAdapterImpl::findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required) const
{
    // The bound of 32 keeps the shift within the width of the mask.
    for (uint32_t i = 0; i < m_memory.memoryTypeCount && i < 32; ++i)
        if ((typeBits & (1u << i)) && (m_memory.memoryTypes[i].propertyFlags & required) == required)
            return int(i);
    return -1;
}

VkMemoryPropertyFlags VkAdapterImpl::getMemoryFlags(MemoryLocation location)
{
    switch (location)
    {
    case MemoryLocation::GpuOnly:
    case MemoryLocation::GpuPreferred:
        // GpuPreferred is treated exactly like GpuOnly.
        return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    case MemoryLocation::CpuToGpu:
        // Coherent memory makes CPU writes visible to the device without an explicit flush.
        return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    case MemoryLocation::GpuToCpu:
        // Cached memory makes CPU reads fast. Coherence is not requested, so code that maps such
        // memory cannot count on it.
        return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    }
    // Reached only by a value outside the enum; findMemoryType then accepts the first type that
    // the mask allows.
    return 0;
}

// Combines the core limits and features with the flags worked out in the constructor; it makes no
// Vulkan calls.
AdapterInfo::Features VkAdapterImpl::buildFeatures() const
{
    const VkPhysicalDeviceLimits& l = m_properties.limits;
    AdapterInfo::Features f;
    f.bindless = m_descriptorIndexing;
    f.timestampQuery = l.timestampComputeAndGraphics == VK_TRUE;
    f.pipelineStatisticsQuery = m_features.pipelineStatisticsQuery == VK_TRUE;
    f.multiDrawIndirect = m_features.multiDrawIndirect == VK_TRUE;
    f.depthClamp = m_features.depthClamp == VK_TRUE;
    f.fillModeNonSolid = m_features.fillModeNonSolid == VK_TRUE;
    f.textureCompressionBC = m_features.textureCompressionBC == VK_TRUE;
    f.textureCompressionASTC = m_features.textureCompressionASTC_LDR == VK_TRUE;
    f.independentBlend = m_features.independentBlend == VK_TRUE;
    f.multiViewport = m_features.multiViewport == VK_TRUE;
    f.meshShader = m_meshShader;
    f.rayTracing = m_rayTracing;
    f.maxBindGroups = l.maxBoundDescriptorSets;
    f.maxSampledTexturesPerStage = l.maxPerStageDescriptorSampledImages;
    f.maxPushConstantSize = l.maxPushConstantsSize;
    f.maxTextureDimension2D = l.maxImageDimension2D;
    f.maxTextureArrayLayers = l.maxImageArrayLayers;
    f.maxComputeWorkgroupSizeX = l.maxComputeWorkGroupSize[0];
    f.maxComputeWorkgroupSizeY = l.maxComputeWorkGroupSize[1];
    f.maxComputeWorkgroupSizeZ = l.maxComputeWorkGroupSize[2];
    f.maxComputeWorkgroupsPerDimension = l.maxComputeWorkGroupCount[0];
    // Vulkan holds these alignments as 64-bit sizes, but they are small powers of two and fit the
    // narrower fields.
    f.minUniformBufferOffsetAlignment = uint32_t(l.minUniformBufferOffsetAlignment);
    f.minStorageBufferOffsetAlignment = uint32_t(l.minStorageBufferOffsetAlignment);
    f.timestampPeriod = uint32_t(l.timestampPeriod);
    f.maxBufferSize = m_maxBufferSize;
    f.maxTextureBytes = m_maxTextureBytes;
    // Without mesh shader support the properties were never queried, so the fields keep the
    // defaults of AdapterInfo::Features.
    if (m_meshShader)
    {
        f.maxMeshOutputVertices = m_meshProperties.maxMeshOutputVertices;
        f.maxMeshOutputPrimitives = m_meshProperties.maxMeshOutputPrimitives;
        f.maxMeshWorkgroupInvocations = m_meshProperties.maxMeshWorkGroupInvocations;
        f.maxTaskWorkgroupInvocations = m_meshProperties.maxTaskWorkGroupInvocations;
    }
    return f;
}

} // namespace foundation::rhi::vulkan
