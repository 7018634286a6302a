/*
 * Translates RHI resource states into the stage masks, access masks and image layouts that a
 * Vulkan barrier takes. stateMasks joins the table rows of all bits set in a state and then cuts
 * the result down to what a compute or transfer queue accepts. stateLayout has to settle on one
 * layout even when several bits are set, so it tests them in a fixed priority. Nothing here keeps
 * mutable state, so the functions can be called in any order.
 */
#include "Foundation/RhiVulkan/Barriers.h"

namespace foundation::rhi::vulkan {

namespace {

bool Has(ResourceState state, ResourceState bit)
{
    return (uint32_t(state) & uint32_t(bit)) != 0;
}

// Graphics and compute together, because a state does not say which shader stage will use the
// resource; the queue masks below drop the graphics part where it does not apply.
constexpr VkPipelineStageFlags2 kShaderStages =
    VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_ALL_GRAPHICS_BIT;
constexpr VkPipelineStageFlags2 kFragmentTests =
    VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;

struct BitMeaning
{
    ResourceState bit;
    VkPipelineStageFlags2 stages;
    VkAccessFlags2 access;
};

// One row per state bit. A bit without a row would add nothing to the masks, so a new
// ResourceState bit needs a row here.
constexpr BitMeaning kBits[] = {
    {ResourceState::VertexBuffer, VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT, VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT},
    {ResourceState::IndexBuffer, VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT, VK_ACCESS_2_INDEX_READ_BIT},
    {ResourceState::ConstantBuffer, kShaderStages, VK_ACCESS_2_UNIFORM_READ_BIT},
    {ResourceState::ShaderRead, kShaderStages, VK_ACCESS_2_SHADER_READ_BIT},
    {ResourceState::StorageWrite, kShaderStages, VK_ACCESS_2_SHADER_WRITE_BIT},
    {ResourceState::RenderTarget, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
     VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT},
    {ResourceState::DepthWrite, kFragmentTests,
     VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
    {ResourceState::DepthRead, kFragmentTests, VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT},
    {ResourceState::IndirectArgument, VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT, VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT},
    {ResourceState::CopySource, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT},
    {ResourceState::CopyDest, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT},
    {ResourceState::Present, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, VK_ACCESS_2_NONE},
    {ResourceState::General, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
     VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT},
    {ResourceState::AccelStructRead,
     VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR | VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR,
     VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR},
    {ResourceState::AccelStructWrite, VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
     VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR},
};

// What a compute queue may name in a barrier. The graphics stages are left out, since Vulkan
// rejects stages the queue family does not support.
constexpr VkPipelineStageFlags2 kComputeStages =
    VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT |
    VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT |
    VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_HOST_BIT | VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT |
    VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR |
    VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_RESOLVE_BIT | VK_PIPELINE_STAGE_2_BLIT_BIT |
    VK_PIPELINE_STAGE_2_CLEAR_BIT;
constexpr VkAccessFlags2 kComputeAccess =
    VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_2_UNIFORM_READ_BIT | VK_ACCESS_2_SHADER_READ_BIT |
    VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT |
    VK_ACCESS_2_HOST_READ_BIT | VK_ACCESS_2_HOST_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT |
    VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR |
    VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT |
    VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
constexpr VkPipelineStageFlags2 kTransferStages =
    VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT | VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT |
    VK_PIPELINE_STAGE_2_HOST_BIT | VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_COPY_BIT |
    VK_PIPELINE_STAGE_2_CLEAR_BIT;
constexpr VkAccessFlags2 kTransferAccess = VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT |
                                           VK_ACCESS_2_HOST_READ_BIT | VK_ACCESS_2_HOST_WRITE_BIT |
                                           VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;

} // namespace

// For example, ShaderRead on a compute queue starts as compute plus all graphics stages and ends
// as the compute stage alone, with shader-read access kept.
StateMasks stateMasks(ResourceState state, QueueType queue)
{
    StateMasks m;
    for (const BitMeaning& b : kBits)
        if (Has(state, b.bit))
        {
            m.stages |= b.stages;
            m.access |= b.access;
        }
    // Reached when no bit matched a row, so there is no earlier use to wait for. Both queue masks
    // keep this stage.
    if (m.stages == 0)
        m.stages = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
    if (queue == QueueType::Compute)
    {
        m.stages &= kComputeStages;
        m.access &= kComputeAccess;
    }
    else if (queue == QueueType::Transfer)
    {
        m.stages &= kTransferStages;
        m.access &= kTransferAccess;
    }
    // The queue mask can remove every stage. RenderTarget on a compute queue loses both its stage
    // and its accesses, and becomes ALL_COMMANDS with no access: an execution dependency only.
    if (m.stages == 0)
        m.stages = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    return m;
}

// The first match wins, so the order of the tests is the rule. ShaderRead with StorageWrite gives
// GENERAL because the write test comes before the read test.
VkImageLayout stateLayout(ResourceState state, TextureFormat format)
{
    if (Has(state, ResourceState::Present))
        return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    if (Has(state, ResourceState::RenderTarget))
        return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    if (Has(state, ResourceState::DepthWrite))
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    if (Has(state, ResourceState::DepthRead))
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    if (Has(state, ResourceState::StorageWrite) || Has(state, ResourceState::General))
        return VK_IMAGE_LAYOUT_GENERAL;
    // The range test relies on the depth formats standing together in TextureFormat, from
    // Depth16Unorm to Depth32FloatStencil8.
    if (Has(state, ResourceState::ShaderRead))
        return format >= TextureFormat::Depth16Unorm && format <= TextureFormat::Depth32FloatStencil8
                   ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                   : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    if (Has(state, ResourceState::CopySource))
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    if (Has(state, ResourceState::CopyDest))
        return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    // No bit that implies a layout was set. As the old layout of a barrier, UNDEFINED lets the
    // driver discard the contents.
    return VK_IMAGE_LAYOUT_UNDEFINED;
}

// Any format not named here counts as colour, so a new depth or stencil format has to be added to
// this switch.
VkImageAspectFlags aspectOf(TextureFormat format)
{
    switch (format)
    {
    case TextureFormat::Depth16Unorm:
    case TextureFormat::Depth24Plus:
    case TextureFormat::Depth32Float: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case TextureFormat::Depth24PlusStencil8:
    case TextureFormat::Depth32FloatStencil8: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    case TextureFormat::Stencil8: return VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
    }
}

} // namespace foundation::rhi::vulkan
