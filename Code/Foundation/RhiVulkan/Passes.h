// Render and compute pass encoders of the Vulkan backend. Each command encoder embeds one of each
// over its command buffer, so beginning a pass allocates nothing. Private to the backend.
#pragma once

#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiVulkan/CommandFunctions.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

class VkRenderPipelineImpl;
class VkComputePipelineImpl;

// The draw-level commands shared by render passes and render bundles, over one command buffer.
template <typename Base>
class VkRenderCommands : public Base
{
public:
    VkRenderCommands(VkCommandBuffer commandBuffer, const VkCommandFunctions* functions)
        : m_commandBuffer(commandBuffer), m_vk(functions)
    {
    }

#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_RENDER_COMMAND_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE

protected:
    VkCommandBuffer m_commandBuffer;
    const VkCommandFunctions* m_vk;
    VkRenderPipelineImpl* m_pipeline = nullptr;
    // The layout of the pipeline bound last, render or mesh: bind groups and push constants use it.
    VkPipelineLayout m_layout = VK_NULL_HANDLE;
};

class VkRenderPassEncoderImpl final : public VkRenderCommands<RenderPassEncoder>, public MeshShaderPassExt
{
public:
    using VkRenderCommands::VkRenderCommands;

    // The device the mesh-draw commands are resolved from, on their first use.
    void setDevice(VkDevice device) { m_device = device; }
    // Records the start of dynamic rendering over the attachments and their layout records.
    void begin(const RenderPassDesc& desc);

#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_RENDER_PASS_RECORDING(RHI_VK_DECLARE_OVERRIDE)
    RHI_MESH_SHADER_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE
    MeshShaderPassExt* AsMeshShaderExt() override { return this; }

private:
    VkDevice m_device = VK_NULL_HANDLE;
    PFN_vkCmdDrawMeshTasksEXT m_drawMeshTasks = nullptr;
    PFN_vkCmdDrawMeshTasksIndirectEXT m_drawMeshTasksIndirect = nullptr;
    PFN_vkCmdDrawMeshTasksIndirectCountEXT m_drawMeshTasksIndirectCount = nullptr;
    bool m_drawMeshTasksResolved = false;
    bool m_drawMeshTasksIndirectResolved = false;
    bool m_drawMeshTasksIndirectCountResolved = false;
};

class VkRenderBundleImpl final : public RenderBundle
{
public:
    explicit VkRenderBundleImpl(VkCommandBuffer commandBuffer) : handle(commandBuffer) {}
    VkCommandBuffer handle;
};

// Records into a secondary command buffer that its pool hands out and takes back at Reset.
class VkRenderBundleEncoderImpl final : public VkRenderCommands<RenderBundleEncoder>
{
public:
    using VkRenderCommands::VkRenderCommands;

    RenderBundle* Finish() override;

private:
    VkRenderBundleImpl m_bundle{VK_NULL_HANDLE};
    bool m_finished = false;
};

class VkComputePassEncoderImpl final : public ComputePassEncoder
{
public:
    VkComputePassEncoderImpl(VkCommandBuffer commandBuffer, const VkCommandFunctions* functions)
        : m_commandBuffer(commandBuffer), m_vk(functions)
    {
    }

#define RHI_VK_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_COMPUTE_PASS_RECORDING(RHI_VK_DECLARE_OVERRIDE)
#undef RHI_VK_DECLARE_OVERRIDE

private:
    VkCommandBuffer m_commandBuffer;
    const VkCommandFunctions* m_vk;
    VkComputePipelineImpl* m_pipeline = nullptr;
};

} // namespace foundation::rhi::vulkan
