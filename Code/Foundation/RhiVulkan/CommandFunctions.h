// The command-recording entry points of one device, resolved once through vkGetDeviceProcAddr.
// Calling through them skips the loader's trampoline, which finds the device's dispatch table from
// the command buffer again on every command; with the validation layer on they are the layer's
// own entry points, so everything recorded is still checked. Private to the backend.
#pragma once

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

#define RHI_VK_COMMAND_FUNCTIONS(X)                                                                                   \
    X(AllocateCommandBuffers)                                                                                         \
    X(BeginCommandBuffer)                                                                                             \
    X(EndCommandBuffer)                                                                                               \
    X(ResetCommandPool)                                                                                               \
    X(CmdPipelineBarrier2)                                                                                            \
    X(CmdCopyBuffer)                                                                                                  \
    X(CmdCopyBufferToImage)                                                                                           \
    X(CmdCopyImageToBuffer)                                                                                           \
    X(CmdCopyImage)                                                                                                   \
    X(CmdBlitImage)                                                                                                   \
    X(CmdResolveImage)                                                                                                \
    X(CmdResetQueryPool)                                                                                              \
    X(CmdWriteTimestamp)                                                                                              \
    X(CmdCopyQueryPoolResults)                                                                                        \
    X(CmdBeginQuery)                                                                                                  \
    X(CmdEndQuery)                                                                                                    \
    X(CmdBeginRendering)                                                                                              \
    X(CmdEndRendering)                                                                                                \
    X(CmdExecuteCommands)                                                                                             \
    X(CmdBindPipeline)                                                                                                \
    X(CmdBindDescriptorSets)                                                                                          \
    X(CmdPushConstants)                                                                                               \
    X(CmdBindVertexBuffers)                                                                                           \
    X(CmdBindIndexBuffer)                                                                                             \
    X(CmdSetViewport)                                                                                                 \
    X(CmdSetScissor)                                                                                                  \
    X(CmdSetBlendConstants)                                                                                           \
    X(CmdSetStencilReference)                                                                                         \
    X(CmdDraw)                                                                                                        \
    X(CmdDrawIndexed)                                                                                                 \
    X(CmdDrawIndirect)                                                                                                \
    X(CmdDrawIndexedIndirect)                                                                                         \
    X(CmdDispatch)                                                                                                    \
    X(CmdDispatchIndirect)

struct VkCommandFunctions
{
#define RHI_VK_COMMAND_FUNCTION_MEMBER(name) PFN_vk##name name = nullptr;
    RHI_VK_COMMAND_FUNCTIONS(RHI_VK_COMMAND_FUNCTION_MEMBER)
#undef RHI_VK_COMMAND_FUNCTION_MEMBER

    // Fills every entry; one the device does not resolve keeps the loader's exported function, so
    // no entry is ever null.
    void load(VkDevice device);
};

// An extension entry point looked up on first use and kept, null when the device lacks it: the
// lookup is made once whatever it answers.
template <typename Fn>
Fn resolveOnce(VkDevice device, Fn& cached, bool& resolved, const char* name)
{
    if (!resolved)
    {
        cached = device ? reinterpret_cast<Fn>(vkGetDeviceProcAddr(device, name)) : nullptr;
        resolved = true;
    }
    return cached;
}

} // namespace foundation::rhi::vulkan
