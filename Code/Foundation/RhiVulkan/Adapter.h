// One Vulkan physical device: its properties, features, queue families and memory types, and the
// AdapterInfo it reports. Private to the backend (includes the Vulkan headers).
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace foundation::rhi::vulkan {

using core::IAllocator;

class VkAdapterImpl final : public Adapter
{
public:
    VkAdapterImpl(IAllocator& allocator, VkPhysicalDevice physicalDevice, VkInstance instance, bool debugUtils);

    void GetInfo(AdapterInfo& info) override;
    int CreateDevice(const DeviceDesc& desc, Device*& out) override;

    // -1 when the adapter has no family for the type.
    int findQueueFamily(QueueType type) const;
    // The lowest memory type allowed by `typeBits` with all of `required`, or -1.
    int findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required) const;
    static VkMemoryPropertyFlags getMemoryFlags(MemoryLocation location);
    AdapterInfo::Features buildFeatures() const;

    VkPhysicalDevice physicalDevice() const { return m_physicalDevice; }
    VkInstance instance() const { return m_instance; }
    const VkPhysicalDeviceProperties& properties() const { return m_properties; }
    const VkPhysicalDeviceFeatures& features10() const { return m_features; }
    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return m_memory; }
    const core::Array<VkQueueFamilyProperties>& queueFamilies() const { return m_queueFamilies; }
    bool supportsDescriptorIndexing() const { return m_descriptorIndexing; }
    bool supportsMeshShader() const { return m_meshShader; }
    bool supportsRayTracing() const { return m_rayTracing; }
    bool supportsMaintenance4() const { return m_maintenance4; }
    // Nanoseconds per timestamp tick, unrounded.
    float timestampPeriod() const { return m_properties.limits.timestampPeriod; }
    // Whether the instance has the debug-utils extension, so objects can be named.
    bool debugUtils() const { return m_debugUtils; }
    IAllocator& allocator() const { return m_allocator; }

private:
    IAllocator& m_allocator;
    VkPhysicalDevice m_physicalDevice;
    VkInstance m_instance;
    VkPhysicalDeviceProperties m_properties{};
    VkPhysicalDeviceFeatures m_features{};
    VkPhysicalDeviceMemoryProperties m_memory{};
    core::Array<VkQueueFamilyProperties> m_queueFamilies;
    bool m_dynamicRendering = false;
    bool m_timelineSemaphore = false;
    bool m_synchronization2 = false;
    bool m_descriptorIndexing = false;
    bool m_meshShader = false;
    bool m_rayTracing = false;
    bool m_debugUtils = false;
    bool m_maintenance4 = false;
    uint64_t m_maxBufferSize = 0;
    uint64_t m_maxTextureBytes = 0;
    VkPhysicalDeviceMeshShaderPropertiesEXT m_meshProperties{};
};

} // namespace foundation::rhi::vulkan
