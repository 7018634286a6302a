// Acceleration structures of the ray-tracing backend: each owns a device-local storage buffer that
// its builds must fit. Private to the backend.
#pragma once

#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace foundation::rhi::vulkan {

class VkAdapterImpl;

// The storage every acceleration structure the device creates gets.
inline constexpr uint64_t kAccelStructStorageBytes = 262144;

// Vulkan's vertex format of an RHI vertex format value; undefined above the last.
VkFormat toVkAccelVertexFormat(VertexFormat format);
// One triangle geometry and its build range from the record and the addresses of its buffers
// (0 for a buffer it has none of).
void describeTriangles(const AccelStructGeometryTriangles& record, uint64_t vertexAddress, uint64_t indexAddress,
                       uint64_t transformAddress, VkAccelerationStructureGeometryKHR& geometry,
                       VkAccelerationStructureBuildRangeInfoKHR& range);
// True when the buffer was created with a usage that gives it a device address.
bool hasDeviceAddress(const Buffer* buffer);

class VkAccelStructImpl final : public AccelStruct
{
public:
    int init(VkDevice device, VkAdapterImpl* adapter, const AccelStructDesc& desc, uint64_t size);
    void cleanup(VkDevice device);

    uint32_t Type() const override { return m_type; }
    uint64_t DeviceAddress() const override { return m_address; }

    VkAccelerationStructureKHR handle() const { return m_handle; }
    uint64_t storageSize() const { return m_size; }

private:
    VkBuffer m_buffer = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE;
    uint32_t m_type = 0;
    uint64_t m_size = 0;
    VkAccelerationStructureKHR m_handle = VK_NULL_HANDLE;
    uint64_t m_address = 0;
};

} // namespace foundation::rhi::vulkan
