// How RHI resource states become synchronization2 stages, accesses and image layouts, restricted
// to what the recording queue can do. Pure functions; the encoder's barrier recording builds on
// them. Private to the backend.
#pragma once

#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

struct StateMasks
{
    VkPipelineStageFlags2 stages = 0;
    VkAccessFlags2 access = 0;
};

// The union over the state's bits, restricted to the queue type; never an empty stage mask.
StateMasks stateMasks(ResourceState state, QueueType queue);
// The layout a texture of `format` must be in for `state`. A state that lets shaders write
// (StorageWrite or General) is GENERAL, whatever else it allows: no read-only layout may hold a
// subresource being written.
VkImageLayout stateLayout(ResourceState state, TextureFormat format);
// Colour, depth, stencil or both, by format.
VkImageAspectFlags aspectOf(TextureFormat format);

} // namespace foundation::rhi::vulkan
