// Ray-tracing pipelines: shader stages and groups over one layout. Private to the backend.
#pragma once

#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

// Vulkan's group type of an RHI group type; values past the procedural hit group are general.
VkRayTracingShaderGroupTypeKHR toVkShaderGroupType(uint32_t type);
// One shader binding table region holding exactly one record of `size` bytes; empty for address 0.
VkStridedDeviceAddressRegionKHR shaderTableRegion(uint64_t address, uint64_t size);

class VkRayTracingPipelineImpl final : public RayTracingPipeline
{
public:
    int init(VkDevice device, const RayTracingPipelineDesc& desc);
    void cleanup(VkDevice device);
    VkPipeline handle() const { return m_pipeline; }
    VkPipelineLayout vkLayout() const;
    PipelineLayout* layout() const { return m_layout; }
    uint32_t groupCount() const { return m_groupCount; }

private:
    PipelineLayout* m_layout = nullptr;
    uint32_t m_groupCount = 0;
    VkPipeline m_pipeline = VK_NULL_HANDLE;
};

} // namespace foundation::rhi::vulkan
