/*
 * Fills the table of recording entry points for a device by expanding the shared name list into
 * one lookup per entry, so a name added to that list is loaded here too.
 */
#include "Foundation/RhiVulkan/CommandFunctions.h"

namespace foundation::rhi::vulkan {

void VkCommandFunctions::load(VkDevice device)
{
#define RHI_VK_COMMAND_FUNCTION_LOAD(name)                                                                            \
    name = reinterpret_cast<PFN_vk##name>(vkGetDeviceProcAddr(device, "vk" #name));                                  \
    if (!name)                                                                                                        \
        name = &::vk##name;
    RHI_VK_COMMAND_FUNCTIONS(RHI_VK_COMMAND_FUNCTION_LOAD)
#undef RHI_VK_COMMAND_FUNCTION_LOAD
}

} // namespace foundation::rhi::vulkan
