// Mesh-shader pipelines: an optional task stage, the mesh stage and an optional fragment stage over
// the fixed-function state of the render pipelines, with dynamic rendering. Private to the backend.
#pragma once

#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiVulkan/ObjectSerial.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

class VkMeshPipelineImpl final : public MeshPipeline
{
public:
    int init(VkDevice device, const MeshPipelineDesc& desc);
    void cleanup(VkDevice device);
    VkPipeline handle() const { return m_pipeline; }
    VkPipelineLayout vkLayout() const;
    PipelineLayout* layout() const { return m_layout; }
    uint64_t serial() const { return m_serial.value; }

private:
    ObjectSerial m_serial;
    PipelineLayout* m_layout = nullptr;
    VkPipeline m_pipeline = VK_NULL_HANDLE;
};

} // namespace foundation::rhi::vulkan
