// The state-to-stage, access and layout mapping of barriers: a pure table, no device needed.

#include "Foundation/RhiVulkan/Barriers.h"

#include <gtest/gtest.h>

namespace foundation::rhi::vulkan {
namespace {

TEST(VulkanBarrierMapping, LayoutsByPriority)
{
    struct Case
    {
        ResourceState state;
        TextureFormat format;
        VkImageLayout layout;
    } cases[] = {
        {ResourceState::Undefined, TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_UNDEFINED},
        {ResourceState::Present | ResourceState::RenderTarget, TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
        {ResourceState::RenderTarget, TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
        {ResourceState::DepthWrite, TextureFormat::Depth32Float, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
        {ResourceState::DepthRead, TextureFormat::Depth32Float, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
        {ResourceState::ShaderRead, TextureFormat::Depth24PlusStencil8, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
        {ResourceState::ShaderRead, TextureFormat::Stencil8, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {ResourceState::ShaderRead, TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        // Storage writes need GENERAL even when reads are allowed too.
        {ResourceState::ShaderRead | ResourceState::StorageWrite, TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_GENERAL},
        {ResourceState::ShaderRead | ResourceState::General, TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_GENERAL},
        {ResourceState::CopySource, TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
        {ResourceState::CopyDest, TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {ResourceState(4096), TextureFormat::RGBA8Unorm, VK_IMAGE_LAYOUT_UNDEFINED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stateLayout(c.state, c.format), c.layout) << uint32_t(c.state);
}

TEST(VulkanBarrierMapping, MasksPerQueue)
{
    struct Case
    {
        ResourceState state;
        QueueType queue;
        VkPipelineStageFlags2 stages;
        VkAccessFlags2 access;
    } cases[] = {
        {ResourceState::Undefined, QueueType::Graphics, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, 0},
        {ResourceState(4096), QueueType::Graphics, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, 0},
        {ResourceState::VertexBuffer | ResourceState::IndexBuffer, QueueType::Graphics,
         VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT,
         VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_2_INDEX_READ_BIT},
        {ResourceState::RenderTarget, QueueType::Graphics, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
         VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT},
        {ResourceState::Present, QueueType::Graphics, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, 0},
        {ResourceState::CopyDest | ResourceState::General, QueueType::Graphics,
         VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT | VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
         VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT},
        // Graphics stages are dropped on a compute queue; colour output alone leaves all commands.
        {ResourceState::ShaderRead, QueueType::Compute, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
         VK_ACCESS_2_SHADER_READ_BIT},
        {ResourceState::RenderTarget, QueueType::Compute, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0},
        {ResourceState::ShaderRead, QueueType::Transfer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0},
        {ResourceState::CopySource, QueueType::Transfer, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
         VK_ACCESS_2_TRANSFER_READ_BIT},
    };
    for (const Case& c : cases)
    {
        const StateMasks m = stateMasks(c.state, c.queue);
        EXPECT_EQ(m.stages, c.stages) << uint32_t(c.state) << " on queue " << uint32_t(c.queue);
        EXPECT_EQ(m.access, c.access) << uint32_t(c.state) << " on queue " << uint32_t(c.queue);
    }
}

TEST(VulkanBarrierMapping, AspectsByFormat)
{
    EXPECT_EQ(aspectOf(TextureFormat::RGBA8Unorm), VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(aspectOf(TextureFormat::Depth24Plus), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(aspectOf(TextureFormat::Depth32FloatStencil8),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(aspectOf(TextureFormat::Stencil8), VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT));
}

} // namespace
} // namespace foundation::rhi::vulkan
