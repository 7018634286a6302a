/*
 * Creates graphics pipelines from mesh-shader stages and records their draws in a render pass.
 * init gathers the stages and fixed-function state into one create call, and cleanup releases the
 * result. SetMeshPipeline goes through the same bindPipeline as render pipelines, so both kinds
 * share one record of what is bound. The draws fetch their extension entry points on first use and
 * record nothing when that yields null.
 */
#include "Foundation/RhiVulkan/MeshPipeline.h"

#include "Foundation/RhiVulkan/Passes.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Resources.h"

namespace foundation::rhi::vulkan {

VkPipelineLayout VkMeshPipelineImpl::vkLayout() const { return vkLayoutOf(m_layout); }

int VkMeshPipelineImpl::init(VkDevice device, const MeshPipelineDesc& desc)
{
    if (!desc.layout)
        return kStatusBackendFailure;
    // Borrowed, as cleanup leaves it alone. SetMeshPipeline reads it again at each bind, so the
    // layout has to outlive that use.
    m_layout = desc.layout;
    if (!desc.mesh.module)
        return kStatusBackendFailure;

    // pName points into these strings until vkCreateGraphicsPipelines returns, so they are locals
    // of init and not of addStage.
    const core::String taskEntry(desc.task.entryPoint);
    const core::String meshEntry(desc.mesh.entryPoint);
    const core::String fragmentEntry(desc.fragment.entryPoint);
    VkPipelineShaderStageCreateInfo stages[3] = {};
    uint32_t stageCount = 0;
    // Packs the stages without gaps: with no task stage, the mesh stage lands at index 0.
    const auto addStage = [&](VkShaderStageFlagBits stage, ShaderModule* module, const core::String& entry) {
        VkPipelineShaderStageCreateInfo& s = stages[stageCount++];
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.stage = stage;
        s.module = static_cast<VkShaderModuleImpl*>(module)->handle();
        s.pName = reinterpret_cast<const char*>(entry.CStr());
    };
    if (desc.hasTask && desc.task.module)
        addStage(VK_SHADER_STAGE_TASK_BIT_EXT, desc.task.module, taskEntry);
    addStage(VK_SHADER_STAGE_MESH_BIT_EXT, desc.mesh.module, meshEntry);
    if (desc.hasFragment && desc.fragment.module)
        addStage(VK_SHADER_STAGE_FRAGMENT_BIT, desc.fragment.module, fragmentEntry);

    const VkGraphicsStates states(desc.rasterizer, desc.hasDepthStencil, desc.depthStencil, desc.multisample,
                                  desc.colorTargets);
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    states.apply(info);
    info.stageCount = stageCount;
    info.pStages = stages;
    info.layout = vkLayoutOf(desc.layout);
    // A failed creation leaves a null handle, which cleanup skips.
    if (vkCreateGraphicsPipelines(device, vkCacheOf(desc.cache), 1, &info, nullptr, &m_pipeline) != VK_SUCCESS)
    {
        m_pipeline = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

void VkMeshPipelineImpl::cleanup(VkDevice device)
{
    if (m_pipeline)
        vkDestroyPipeline(device, m_pipeline, nullptr);
    m_pipeline = VK_NULL_HANDLE;
}

// ---- Recording --------------------------------------------------------------------------------------

void VkRenderPassEncoderImpl::SetMeshPipeline(MeshPipeline* pipeline)
{
    // m_pipeline holds only render pipelines. Clearing it keeps flushVertexBuffers from applying
    // an earlier one's vertex slots and strides. With a null pipeline the layout is cleared too,
    // so SetBindGroup and SetPushConstants do nothing until the next pipeline is set.
    auto* mesh = static_cast<VkMeshPipelineImpl*>(pipeline);
    m_pipeline = nullptr;
    if (mesh)
        bindPipeline(mesh->handle(), mesh->serial(), mesh->vkLayout(), layoutSerialOf(mesh->layout()));
    else
        m_layout = VK_NULL_HANDLE;
}

void VkRenderPassEncoderImpl::DrawMeshTasks(uint32_t x, uint32_t y, uint32_t z)
{
    if (auto fn = resolveOnce(m_device, m_drawMeshTasks, m_drawMeshTasksResolved, "vkCmdDrawMeshTasksEXT"))
        fn(m_commandBuffer, x, y, z);
}

// A stride of 0 means tightly packed commands: three 32-bit group counts, 12 bytes.
void VkRenderPassEncoderImpl::DrawMeshTasksIndirect(Buffer* args, uint64_t offset, uint32_t drawCount,
                                                    uint32_t stride)
{
    if (!args)
        return;
    if (auto fn = resolveOnce(m_device, m_drawMeshTasksIndirect, m_drawMeshTasksIndirectResolved,
                                     "vkCmdDrawMeshTasksIndirectEXT"))
        fn(m_commandBuffer, static_cast<VkBufferImpl*>(args)->handle(), offset, drawCount, stride ? stride : 12);
}

// The GPU reads the real draw count from countBuffer at countOffset, and maxDrawCount caps it.
void VkRenderPassEncoderImpl::DrawMeshTasksIndirectCount(Buffer* args, uint64_t offset, Buffer* countBuffer,
                                                         uint64_t countOffset, uint32_t maxDrawCount,
                                                         uint32_t stride)
{
    if (!args || !countBuffer)
        return;
    if (auto fn = resolveOnce(m_device, m_drawMeshTasksIndirectCount, m_drawMeshTasksIndirectCountResolved,
                                     "vkCmdDrawMeshTasksIndirectCountEXT"))
        fn(m_commandBuffer, static_cast<VkBufferImpl*>(args)->handle(), offset,
           static_cast<VkBufferImpl*>(countBuffer)->handle(), countOffset, maxDrawCount, stride ? stride : 12);
}

} // namespace foundation::rhi::vulkan
