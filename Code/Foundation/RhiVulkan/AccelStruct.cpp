/*
 * Creates the storage behind Vulkan ray-tracing acceleration structures and records the commands
 * that build them. An acceleration structure is a buffer, its device-local memory and a handle
 * placed over them, made by init and released by cleanup. The encoder methods turn geometry or
 * instance records into Vulkan descriptions made of device addresses, and both build kinds end in
 * recordAccelStructBuild. That step compares the sizes the driver asks for with the storage and
 * scratch at hand, and records nothing when either is too small. An address of 0 means failure
 * throughout the build path.
 */
#include "Foundation/RhiVulkan/AccelStruct.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Resources.h"

namespace foundation::rhi::vulkan {

VkFormat toVkAccelVertexFormat(VertexFormat format)
{
    // Geometry vertices use the numbering of vertex input attributes.
    return toVkVertexFormat(format);
}

bool hasDeviceAddress(const Buffer* buffer)
{
    // One of these usages is enough; bufferAddress relies on this test before it asks Vulkan for
    // an address, which is only allowed for buffers created for it.
    constexpr uint32_t kAddressUsages = uint32_t(BufferUsage::AccelStructInput) |
                                        uint32_t(BufferUsage::ShaderBindingTable) |
                                        uint32_t(BufferUsage::AccelStructScratch);
    return buffer && (uint32_t(buffer->Usage()) & kAddressUsages) != 0;
}

// Pure translation with no Vulkan calls. Index and transform addresses are ignored when the record
// has no such buffer, so the caller may pass a placeholder for them.
void describeTriangles(const AccelStructGeometryTriangles& record, uint64_t vertexAddress, uint64_t indexAddress,
                       uint64_t transformAddress, VkAccelerationStructureGeometryKHR& geometry,
                       VkAccelerationStructureBuildRangeInfoKHR& range)
{
    geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Keeps the two lowest bits, which Vulkan defines as opaque and no-duplicate-any-hit; higher
    // bits of the record are dropped.
    geometry.flags = record.flags & 3u;
    VkAccelerationStructureGeometryTrianglesDataKHR& t = geometry.geometry.triangles;
    t.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    t.vertexFormat = toVkAccelVertexFormat(record.vertexFormat);
    t.vertexData.deviceAddress = vertexAddress;
    t.vertexStride = record.vertexStride;
    // Vulkan wants the highest vertex index, not the count: 24 vertices give 23. The test keeps a
    // count of 0 from wrapping round to the largest uint32_t.
    t.maxVertex = record.vertexCount > 0 ? record.vertexCount - 1 : 0;
    if (record.indexBuffer)
    {
        // Format value 0 means 16-bit indices and any other value 32-bit.
        t.indexType = uint32_t(record.indexFormat) != 0 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
        t.indexData.deviceAddress = indexAddress;
    }
    else
    {
        t.indexType = VK_INDEX_TYPE_NONE_KHR;
        t.indexData.deviceAddress = 0;
    }
    // A zero transform address tells Vulkan that the geometry has no transform.
    t.transformData.deviceAddress = record.transformBuffer ? transformAddress : 0;
    range = {};
    // Three indices, or three vertices without an index buffer, make a triangle: 36 indices give
    // 12, and 7 loose vertices give 2 with the last one left over. The offsets in the range stay 0
    // because the buffer offsets are already part of the addresses.
    range.primitiveCount = (record.indexBuffer ? record.indexCount : record.vertexCount) / 3;
}

// ---- The object -----------------------------------------------------------------------------------

int VkAccelStructImpl::init(VkDevice device, VkAdapterImpl* adapter, const AccelStructDesc& desc, uint64_t size)
{
    m_type = desc.type;
    m_device = device;
    m_size = size;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    // The first usage lets a structure be placed in the buffer; the second makes the buffer
    // addressable by the device, which the memory must match below.
    info.usage = VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &m_buffer) != VK_SUCCESS)
    {
        m_buffer = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, m_buffer, &requirements);
    // Returns -1 when no memory type fits; that is tested before the allocation, so the cast of -1
    // below never reaches Vulkan.
    const int type = adapter->findMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    // Vulkan requires this flag on memory bound to a buffer that has the device address usage.
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.pNext = &flags;
    // The driver's figure, which may exceed the requested size because of alignment.
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = uint32_t(type);
    if (type < 0 || vkAllocateMemory(device, &alloc, nullptr, &m_memory) != VK_SUCCESS)
    {
        m_memory = VK_NULL_HANDLE;
        // The buffer is undone here and its handle cleared, so a later cleanup has nothing left to
        // release.
        vkDestroyBuffer(device, m_buffer, nullptr);
        m_buffer = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    // From here on a failure leaves the buffer and memory in their members, where cleanup finds
    // them.
    if (vkBindBufferMemory(device, m_buffer, m_memory, 0) != VK_SUCCESS)
        return kStatusBackendFailure;

    // Extension functions are looked up on the device by name; a null result means that the device
    // does not offer this one.
    const auto create = reinterpret_cast<PFN_vkCreateAccelerationStructureKHR>(
        vkGetDeviceProcAddr(device, "vkCreateAccelerationStructureKHR"));
    if (!create)
        return kStatusBackendFailure;
    VkAccelerationStructureCreateInfoKHR createInfo{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    createInfo.buffer = m_buffer;
    createInfo.offset = 0;
    createInfo.size = size;
    // Type 0 is a top-level structure and every other value a bottom-level one.
    createInfo.type = desc.type == 0 ? VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR
                                     : VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    if (create(device, &createInfo, nullptr, &m_handle) != VK_SUCCESS)
    {
        // Reset so that cleanup does not try to destroy a handle that was never made.
        m_handle = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    // If the lookup gives null, m_address keeps its initial 0 and init still succeeds.
    if (const auto address = reinterpret_cast<PFN_vkGetAccelerationStructureDeviceAddressKHR>(
            vkGetDeviceProcAddr(device, "vkGetAccelerationStructureDeviceAddressKHR")))
    {
        VkAccelerationStructureDeviceAddressInfoKHR addressInfo{
            VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR};
        addressInfo.accelerationStructure = m_handle;
        m_address = address(device, &addressInfo);
    }
    return kStatusOk;
}

// Works on a partly initialised object, since each handle is tested first, and a second call does
// nothing because each is cleared. The structure goes before the storage it sits in. As Vulkan
// demands, the device must have finished using it.
void VkAccelStructImpl::cleanup(VkDevice device)
{
    if (m_handle)
    {
        if (const auto destroy = reinterpret_cast<PFN_vkDestroyAccelerationStructureKHR>(
                vkGetDeviceProcAddr(device, "vkDestroyAccelerationStructureKHR")))
            destroy(device, m_handle, nullptr);
    }
    m_handle = VK_NULL_HANDLE;
    if (m_memory)
        vkFreeMemory(device, m_memory, nullptr);
    m_memory = VK_NULL_HANDLE;
    if (m_buffer)
        vkDestroyBuffer(device, m_buffer, nullptr);
    m_buffer = VK_NULL_HANDLE;
}

// ---- Builds on the command encoder ------------------------------------------------------------------

namespace {

// A fresh build of `dst`, preferring fast traces; the scratch address is filled in once checked.
VkAccelerationStructureBuildGeometryInfoKHR BuildInfo(VkAccelerationStructureTypeKHR type, VkAccelStructImpl* dst,
                                                      uint32_t geometryCount,
                                                      const VkAccelerationStructureGeometryKHR* geometries)
{
    VkAccelerationStructureBuildGeometryInfoKHR info{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = type;
    info.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    // Build mode starts from nothing, as opposed to updating an earlier structure, so no source
    // structure is set.
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.dstAccelerationStructure = dst->handle();
    info.geometryCount = geometryCount;
    // Only the pointer is kept, so the geometries must stay alive and unmoved until the build has
    // been recorded.
    info.pGeometries = geometries;
    return info;
}

} // namespace

// Gives the buffer's device address plus the offset, or 0 on failure. The offset is not compared
// with the buffer's size here.
uint64_t VkCommandEncoderImpl::bufferAddress(Buffer* buffer, uint64_t offset, const char* operation)
{
    if (!hasDeviceAddress(buffer))
    {
        LogErrorf("[Vulkan] %s: a buffer was created without a usage that gives it a device address", operation);
        return 0;
    }
    // The function pointer is kept in encoder members, next to a flag for whether the lookup has
    // been done.
    const auto get =
        resolveOnce(m_device, m_getBufferAddress, m_getBufferAddressResolved, "vkGetBufferDeviceAddress");
    if (!get)
        return 0;
    VkBufferDeviceAddressInfo info{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = static_cast<VkBufferImpl*>(buffer)->handle();
    const uint64_t address = get(m_device, &info);
    // A failed query must not become a plausible address: with an offset of 256, adding it to 0
    // would give 256 and slip past the callers' test for 0.
    return address ? address + offset : 0;
}

void VkCommandEncoderImpl::recordAccelStructBuild(VkAccelerationStructureBuildGeometryInfoKHR& info,
                                                  const VkAccelerationStructureBuildRangeInfoKHR* ranges,
                                                  const uint32_t* maxPrimitiveCounts, VkAccelStructImpl* dst,
                                                  Buffer* scratch, uint64_t scratchOffset, const char* operation)
{
    // Both functions are needed before anything else happens, since a build is not recorded
    // without its size check.
    const auto getSizes = resolveOnce(m_device, m_getBuildSizes, m_getBuildSizesResolved,
                                      "vkGetAccelerationStructureBuildSizesKHR");
    const auto build = resolveOnce(m_device, m_buildAccelStructs, m_buildAccelStructsResolved,
                                   "vkCmdBuildAccelerationStructuresKHR");
    if (!getSizes || !build)
        return;
    const uint64_t scratchAddress = bufferAddress(scratch, scratchOffset, operation);
    if (!scratchAddress)
        return;
    VkAccelerationStructureBuildSizesInfoKHR sizes{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    // The size query does not read the scratch address, so it can run before that is filled in.
    // The counts hold one entry per geometry, in the same order as the geometries in info.
    getSizes(m_device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info, maxPrimitiveCounts, &sizes);
    if (sizes.accelerationStructureSize > dst->storageSize())
    {
        LogErrorf("[Vulkan] %s: the geometry needs %llu bytes of structure storage but the structure has %llu",
                  operation, static_cast<unsigned long long>(sizes.accelerationStructureSize),
                  static_cast<unsigned long long>(dst->storageSize()));
        return;
    }
    // Only the part of the scratch buffer after the offset is usable: 65536 bytes with an offset
    // of 4096 leave 61440. An offset at or past the end leaves 0 instead of wrapping round in the
    // unsigned subtraction.
    const uint64_t scratchSize = scratch->GetSize();
    const uint64_t scratchRange = scratchOffset < scratchSize ? scratchSize - scratchOffset : 0;
    if (sizes.buildScratchSize > scratchRange)
    {
        LogErrorf("[Vulkan] %s: the build needs %llu bytes of scratch but the range holds %llu", operation,
                  static_cast<unsigned long long>(sizes.buildScratchSize),
                  static_cast<unsigned long long>(scratchRange));
        return;
    }
    info.scratchData.deviceAddress = scratchAddress;
    // Vulkan takes one range array per build. With a single build, the address of the ranges
    // pointer serves as that list of one.
    build(m_commandBuffer, 1, &info, &ranges);
}

// Triangles come first and boxes after them, so geometry indices follow that order, counting only
// records that are not skipped. A record without its main buffer is skipped, but an address that
// cannot be obtained abandons the whole build.
void VkCommandEncoderImpl::BuildBottomLevelAccelStruct(AccelStruct* dst, Buffer* scratch, uint64_t scratchOffset,
                                                       Span<const AccelStructGeometryTriangles> triangles,
                                                       Span<const AccelStructGeometryAABBs> boxes)
{
    if (!dst || !scratch)
        return;
    static constexpr const char* kOperation = "BuildBottomLevelAccelStruct";
    core::Array<VkAccelerationStructureGeometryKHR> geometries(m_allocator);
    core::Array<VkAccelerationStructureBuildRangeInfoKHR> ranges(m_allocator);
    // The two arrays grow in step: entry i of ranges always describes entry i of geometries.
    geometries.Reserve(triangles.Size() + boxes.Size());
    ranges.Reserve(triangles.Size() + boxes.Size());
    for (const AccelStructGeometryTriangles& record : triangles)
    {
        if (!record.vertexBuffer)
            continue;
        const uint64_t vertexAddress = bufferAddress(record.vertexBuffer, record.vertexOffset, kOperation);
        const uint64_t indexAddress =
            record.indexBuffer ? bufferAddress(record.indexBuffer, record.indexOffset, kOperation) : 1;
        const uint64_t transformAddress =
            record.transformBuffer ? bufferAddress(record.transformBuffer, record.transformOffset, kOperation) : 1;
        if (!vertexAddress || !indexAddress || !transformAddress)
            return;
        VkAccelerationStructureGeometryKHR geometry;
        VkAccelerationStructureBuildRangeInfoKHR range;
        describeTriangles(record, vertexAddress, indexAddress, transformAddress, geometry, range);
        geometries.PushBack(geometry);
        ranges.PushBack(range);
    }
    for (const AccelStructGeometryAABBs& record : boxes)
    {
        if (!record.buffer)
            continue;
        const uint64_t address = bufferAddress(record.buffer, record.offset, kOperation);
        if (!address)
            return;
        VkAccelerationStructureGeometryKHR geometry{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
        geometry.geometryType = VK_GEOMETRY_TYPE_AABBS_KHR;
        // The same two flag bits are kept as for triangles.
        geometry.flags = record.flags & 3u;
        geometry.geometry.aabbs.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_AABBS_DATA_KHR;
        geometry.geometry.aabbs.data.deviceAddress = address;
        geometry.geometry.aabbs.stride = record.stride;
        geometries.PushBack(geometry);
        VkAccelerationStructureBuildRangeInfoKHR range{};
        // Each box is one primitive, so the count is used undivided.
        range.primitiveCount = record.count;
        ranges.PushBack(range);
    }
    // The size query takes bare counts and not ranges, so they are copied out in the same order.
    core::Array<uint32_t> counts(m_allocator);
    counts.Reserve(ranges.Size());
    for (const VkAccelerationStructureBuildRangeInfoKHR& range : ranges)
        counts.PushBack(range.primitiveCount);

    auto* structure = static_cast<VkAccelStructImpl*>(dst);
    VkAccelerationStructureBuildGeometryInfoKHR info = BuildInfo(
        VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, structure, uint32_t(geometries.Size()), geometries.Data());
    recordAccelStructBuild(info, ranges.Data(), counts.Data(), structure, scratch, scratchOffset, kOperation);
}

void VkCommandEncoderImpl::BuildTopLevelAccelStruct(AccelStruct* dst, Buffer* scratch, uint64_t scratchOffset,
                                                    Buffer* instances, uint64_t instancesOffset,
                                                    uint32_t instanceCount)
{
    if (!dst || !scratch || !instances)
        return;
    // Appears in the log messages of the helpers, to tell which kind of build failed.
    static constexpr const char* kOperation = "BuildTopLevelAccelStruct";
    const uint64_t instanceAddress = bufferAddress(instances, instancesOffset, kOperation);
    if (!instanceAddress)
        return;
    VkAccelerationStructureGeometryKHR geometry{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The address points at the instance records themselves, packed one after another, and not at
    // a list of pointers to them.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = instanceAddress;
    VkAccelerationStructureBuildRangeInfoKHR range{};
    // A top-level build has one geometry whose primitives are the instances, so 1000 instances
    // give one range of 1000.
    range.primitiveCount = instanceCount;

    auto* structure = static_cast<VkAccelStructImpl*>(dst);
    VkAccelerationStructureBuildGeometryInfoKHR info =
        BuildInfo(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, structure, 1, &geometry);
    // The geometry, range and count are locals passed by pointer, which is enough because
    // recording finishes before this method returns.
    recordAccelStructBuild(info, &range, &instanceCount, structure, scratch, scratchOffset, kOperation);
}

} // namespace foundation::rhi::vulkan
