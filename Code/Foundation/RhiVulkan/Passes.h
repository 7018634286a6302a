// Render and compute pass encoders of the Vulkan backend. Each command encoder embeds one of each
// over its command buffer, so beginning a pass allocates nothing. Private to the backend.
#pragma once

#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

class VkRenderPipelineImpl;
class VkComputePipelineImpl;

class VkRenderPassEncoderImpl final : public RenderPassEncoder
{
public:
    explicit VkRenderPassEncoderImpl(VkCommandBuffer commandBuffer) : m_commandBuffer(commandBuffer) {}

    // Records the start of dynamic rendering over the attachments and their layout records.
    void begin(const RenderPassDesc& desc);

#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_RENDER_COMMAND_RECORDING(RHI_VK_DECLARE_OVERRIDE)
    RHI_RENDER_PASS_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE

private:
    VkCommandBuffer m_commandBuffer;
    VkRenderPipelineImpl* m_pipeline = nullptr;
};

class VkComputePassEncoderImpl final : public ComputePassEncoder
{
public:
    explicit VkComputePassEncoderImpl(VkCommandBuffer commandBuffer) : m_commandBuffer(commandBuffer) {}

#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_COMPUTE_PASS_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE

private:
    VkCommandBuffer m_commandBuffer;
    VkComputePipelineImpl* m_pipeline = nullptr;
};

} // namespace foundation::rhi::vulkan
