// What the raw-Vulkan side of a benchmark records with: a transient command pool with one primary
// command buffer and a fence, through the device-level entry points the backend itself uses;
// Begin resets the pool and begins the buffer, SubmitAndWait ends, submits and waits.
// BeginColourRendering begins the cleared one-target pass the raw draw cases record into;
// BeginColourDepthRendering and TransitionForPresent frame a presented pass with a depth buffer.
#pragma once

#include "Foundation/RhiVulkan/CommandFunctions.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Queue.h"

// The depth attachment of a raw pass: none without an image; with `stencil` the image has both
// aspects and both are attached; with `store` its contents are kept after the pass.
struct RawDepthTarget
{
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    bool stencil = false;
    bool store = false;
};

struct RawVulkanRecorder
{
    RawVulkanRecorder(foundation::rhi::vulkan::VkDeviceImpl& owner, foundation::rhi::vulkan::VkQueueImpl& submitTo)
        : device(owner.handle()), queue(&submitTo)
    {
        vk.load(device);
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = queue->family();
        vkCreateCommandPool(device, &poolInfo, nullptr, &pool);
        VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocInfo.commandPool = pool;
        allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocInfo.commandBufferCount = 1;
        vk.AllocateCommandBuffers(device, &allocInfo, &cb);
        VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        vkCreateFence(device, &fenceInfo, nullptr, &fence);
    }
    ~RawVulkanRecorder()
    {
        vkDestroyFence(device, fence, nullptr);
        vkDestroyCommandPool(device, pool, nullptr);
    }
    RawVulkanRecorder(const RawVulkanRecorder&) = delete;
    RawVulkanRecorder& operator=(const RawVulkanRecorder&) = delete;

    void Begin()
    {
        vk.ResetCommandPool(device, pool, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vk.BeginCommandBuffer(cb, &begin);
    }
    void SubmitAndWait()
    {
        vk.EndCommandBuffer(cb);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        vkQueueSubmit(queue->handle(), 1, &submit, fence);
        vkWaitForFences(device, 1, &fence, VK_TRUE, ~uint64_t(0));
        vkResetFences(device, 1, &fence);
    }

    // Begins dynamic rendering into one colour attachment of width x height, cleared to zero and
    // stored, with a negative-height viewport and a scissor over all of it.
    void BeginColourRendering(VkImageView view, uint32_t width, uint32_t height)
    {
        VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        colour.imageView = view;
        colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea.extent = {width, height};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &colour;
        vk.CmdBeginRendering(cb, &rendering);
        SetViewportAndScissor(width, height);
    }

    // Moves `colourImage` (its contents dropped) and the depth image, if any, into attachment
    // layouts, then begins dynamic rendering into them: the colour cleared to `clear` and stored,
    // the depth (and stencil) cleared to 0, the far plane of reversed depth; viewport and scissor as
    // above.
    void BeginColourDepthRendering(VkImage colourImage, VkImageView colourView, const RawDepthTarget& depthTarget,
                                   uint32_t width, uint32_t height, VkClearColorValue clear)
    {
        const VkImageLayout depthLayout = depthTarget.stencil ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                                              : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
        VkImageMemoryBarrier2 barriers[2] = {{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2},
                                             {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2}};
        barriers[0].srcStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        barriers[0].dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        barriers[0].dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT;
        barriers[0].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barriers[0].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        barriers[0].srcQueueFamilyIndex = barriers[0].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barriers[0].image = colourImage;
        barriers[0].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        barriers[1] = barriers[0];
        barriers[1].srcStageMask = VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
        barriers[1].dstStageMask = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT;
        barriers[1].dstAccessMask = VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        barriers[1].newLayout = depthLayout;
        barriers[1].image = depthTarget.image;
        barriers[1].subresourceRange = {
            VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | (depthTarget.stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0)), 0,
            1, 0, 1};
        const bool withDepth = depthTarget.image != VK_NULL_HANDLE;
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = withDepth ? 2 : 1;
        dependency.pImageMemoryBarriers = barriers;
        vk.CmdPipelineBarrier2(cb, &dependency);
        VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        colour.imageView = colourView;
        colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        colour.clearValue.color = clear;
        VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        depth.imageView = depthTarget.view;
        depth.imageLayout = depthLayout;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        depth.storeOp = depthTarget.store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        depth.clearValue.depthStencil = {0.0f, 0};
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea.extent = {width, height};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &colour;
        rendering.pDepthAttachment = withDepth ? &depth : nullptr;
        rendering.pStencilAttachment = withDepth && depthTarget.stencil ? &depth : nullptr;
        vk.CmdBeginRendering(cb, &rendering);
        SetViewportAndScissor(width, height);
    }

    // After the pass's colour writes, moves `image` from the attachment layout to the present one.
    void TransitionForPresent(VkImage image)
    {
        VkImageMemoryBarrier2 present{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        present.srcStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        present.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        present.dstStageMask = VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT;
        present.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        present.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        present.srcQueueFamilyIndex = present.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        present.image = image;
        present.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &present;
        vk.CmdPipelineBarrier2(cb, &dependency);
    }

    // A negative-height viewport (y up, as the engine's projections expect) and a scissor over all
    // of width x height.
    void SetViewportAndScissor(uint32_t width, uint32_t height)
    {
        const VkViewport viewport{0, float(height), float(width), -float(height), 0, 1};
        vk.CmdSetViewport(cb, 0, 1, &viewport);
        const VkRect2D scissor{{0, 0}, {width, height}};
        vk.CmdSetScissor(cb, 0, 1, &scissor);
    }

    VkDevice device;
    foundation::rhi::vulkan::VkQueueImpl* queue;
    foundation::rhi::vulkan::VkCommandFunctions vk;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};
