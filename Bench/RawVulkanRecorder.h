// What the raw-Vulkan side of a benchmark records with: a transient command pool with one primary
// command buffer and a fence, through the device-level entry points the backend itself uses;
// Begin resets the pool and begins the buffer, SubmitAndWait ends, submits and waits.
// BeginColourRendering begins the cleared one-target pass the raw draw cases record into.
#pragma once

#include "Foundation/RhiVulkan/CommandFunctions.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Queue.h"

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
