/*
 * Builds ray-tracing pipelines from shader stages and groups, and records their use on the command
 * encoder. On the encoder, SetRayTracingPipeline comes first: it stores the pipeline whose layout
 * SetBindGroup and SetPushConstants then use, and TraceRays launches the rays from shader tables
 * given as buffers and offsets. The commands that are extensions are looked up at run time, and
 * when a lookup fails init reports failure while TraceRays records nothing.
 */
#include "Foundation/RhiVulkan/RayTracingPipeline.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RhiVulkan/AccelStruct.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Commands.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Resources.h"

namespace foundation::rhi::vulkan {

VkRayTracingShaderGroupTypeKHR toVkShaderGroupType(uint32_t type)
{
    switch (type)
    {
    case 1: return VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
    case 2: return VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR;
    // Type 0 lands here as well as unknown values.
    default: return VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
    }
}

VkStridedDeviceAddressRegionKHR shaderTableRegion(uint64_t address, uint64_t size)
{
    // Vulkan takes an all-zero region as a table that is not there, which is how TraceRays passes
    // on a missing miss or hit table.
    if (address == 0)
        return {};
    // The fields are address, stride and size. Address 4096 with size 64 gives {4096, 64, 64}, so
    // only record 0 lies inside the region. Vulkan demands that stride equals size for the ray
    // generation table.
    return {address, size, size};
}

namespace {

// Stages not listed are treated as ray generation rather than refused.
VkShaderStageFlagBits RayTracingStage(ShaderStage stage)
{
    switch (stage)
    {
    case ShaderStage::ClosestHit: return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    case ShaderStage::Miss: return VK_SHADER_STAGE_MISS_BIT_KHR;
    case ShaderStage::AnyHit: return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    case ShaderStage::Intersection: return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    case ShaderStage::Callable: return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    default: return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    }
}

} // namespace

// The layout is looked up through the stored RHI object on each call, so that object must live as
// long as the pipeline is used for recording.
VkPipelineLayout VkRayTracingPipelineImpl::vkLayout() const { return vkLayoutOf(m_layout); }

// Vulkan objects are created only by the last call, so the early returns leave nothing to release.
int VkRayTracingPipelineImpl::init(VkDevice device, const RayTracingPipelineDesc& desc)
{
    if (!desc.layout)
        return kStatusBackendFailure;
    m_layout = desc.layout;

    // These strings hold the entry point names that the stage infos point to, so they must stay
    // alive until the creation call returns.
    core::Array<core::String> entries;
    entries.Reserve(desc.stages.Size());
    core::Array<VkPipelineShaderStageCreateInfo> stages;
    stages.Reserve(desc.stages.Size());
    for (const ShaderStageDesc& s : desc.stages)
    {
        if (!s.module)
            return kStatusBackendFailure;
        entries.PushBack(core::String(s.entryPoint));
        VkPipelineShaderStageCreateInfo stage{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        stage.stage = RayTracingStage(s.stage);
        stage.module = static_cast<VkShaderModuleImpl*>(s.module)->handle();
        stages.PushBack(stage);
    }
    // The names are taken once the array has stopped growing.
    for (uint64_t i = 0; i < stages.Size(); ++i)
        stages[i].pName = reinterpret_cast<const char*>(entries[i].CStr());

    core::Array<VkRayTracingShaderGroupCreateInfoKHR> groups;
    groups.Reserve(desc.groups.Size());
    for (const RayTracingShaderGroup& g : desc.groups)
    {
        // Stages are pushed one for one and in order, so the shader indices of a group count
        // positions in desc.stages. They are passed on unchanged, so a slot the group does not use
        // must already hold Vulkan's "unused" value.
        VkRayTracingShaderGroupCreateInfoKHR group{VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.type = toVkShaderGroupType(g.type);
        group.generalShader = g.generalShader;
        group.closestHitShader = g.closestHitShader;
        group.anyHitShader = g.anyHitShader;
        group.intersectionShader = g.intersectionShader;
        groups.PushBack(group);
    }

    // This is an extension command, so its address is asked of the device. The answer is null when
    // the extension is not enabled.
    const auto create = reinterpret_cast<PFN_vkCreateRayTracingPipelinesKHR>(
        vkGetDeviceProcAddr(device, "vkCreateRayTracingPipelinesKHR"));
    if (!create)
        return kStatusBackendFailure;
    VkRayTracingPipelineCreateInfoKHR info{VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
    info.stageCount = uint32_t(stages.Size());
    info.pStages = stages.Data();
    info.groupCount = uint32_t(groups.Size());
    info.pGroups = groups.Data();
    info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    info.layout = vkLayoutOf(desc.layout);
    // The null handle means no deferred operation, so compilation is finished when the call
    // returns. The cache is optional and may be null as well.
    if (create(device, VK_NULL_HANDLE, vkCacheOf(desc.cache), 1, &info, nullptr, &m_pipeline) != VK_SUCCESS)
    {
        m_pipeline = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    // Set only on success, so a failed init leaves the count as it was.
    m_groupCount = uint32_t(groups.Size());
    return kStatusOk;
}

void VkRayTracingPipelineImpl::cleanup(VkDevice device)
{
    if (m_pipeline)
        vkDestroyPipeline(device, m_pipeline, nullptr);
    m_pipeline = VK_NULL_HANDLE;
}

// ---- Recording on the command encoder ---------------------------------------------------------------

void VkCommandEncoderImpl::SetRayTracingPipeline(RayTracingPipeline* pipeline)
{
    // Passing null records nothing and forgets the pipeline, after which bind groups and push
    // constants are ignored until another one is set.
    m_rayTracingPipeline = static_cast<VkRayTracingPipelineImpl*>(pipeline);
    if (m_rayTracingPipeline)
        m_vk->CmdBindPipeline(m_commandBuffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                              m_rayTracingPipeline->handle());
}

void VkCommandEncoderImpl::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    // The pipeline supplies the layout to bind against, so a group set before any pipeline is
    // dropped.
    if (!m_rayTracingPipeline || !group)
        return;
    const VkDescriptorSet set = static_cast<VkBindGroupImpl*>(group)->handle();
    m_vk->CmdBindDescriptorSets(m_commandBuffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                                m_rayTracingPipeline->vkLayout(), index, 1, &set, uint32_t(dynamicOffsets.Size()),
                                dynamicOffsets.Data());
}

void VkCommandEncoderImpl::SetPushConstants(ShaderStage stages, uint32_t offset, uint32_t size, const void* data)
{
    if (m_rayTracingPipeline)
        m_vk->CmdPushConstants(m_commandBuffer, m_rayTracingPipeline->vkLayout(), toVkShaderStages(stages), offset,
                               size, data);
}

// A ray-tracing pipeline must already be bound on the command buffer. The ray generation table is
// required, while the miss and hit tables may be null.
void VkCommandEncoderImpl::TraceRays(Buffer* raygenTable, uint64_t raygenOffset, uint64_t raygenStride,
                                     Buffer* missTable, uint64_t missOffset, uint64_t missStride, Buffer* hitTable,
                                     uint64_t hitOffset, uint64_t hitStride, uint32_t width, uint32_t height,
                                     uint32_t depth)
{
    if (!raygenTable)
        return;
    static constexpr const char* kOperation = "TraceRays";
    const uint64_t raygen = bufferAddress(raygenTable, raygenOffset, kOperation);
    const uint64_t miss = missTable ? bufferAddress(missTable, missOffset, kOperation) : 0;
    const uint64_t hit = hitTable ? bufferAddress(hitTable, hitOffset, kOperation) : 0;
    // A table that was passed but yields address 0 cancels the trace. Without this check
    // shaderTableRegion would turn it into an empty region, as if the caller had left it out.
    if (!raygen || (missTable && !miss) || (hitTable && !hit))
        return;
    // The resolved pointer and its flag are encoder members, so the lookup by name need not be
    // repeated for each trace.
    const auto trace = resolveOnce(m_device, m_traceRays, m_traceRaysResolved, "vkCmdTraceRaysKHR");
    if (!trace)
        return;
    const VkStridedDeviceAddressRegionKHR raygenRegion = shaderTableRegion(raygen, raygenStride);
    const VkStridedDeviceAddressRegionKHR missRegion = shaderTableRegion(miss, missStride);
    const VkStridedDeviceAddressRegionKHR hitRegion = shaderTableRegion(hit, hitStride);
    // The callable region is empty, so shaders traced here have no callable records to execute.
    const VkStridedDeviceAddressRegionKHR callableRegion{};
    trace(m_commandBuffer, &raygenRegion, &missRegion, &hitRegion, &callableRegion, width, height, depth);
}

} // namespace foundation::rhi::vulkan
