#include "Foundation/RhiVulkan/Queue.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Resources.h"
#include "Foundation/RhiVulkan/TransferBatch.h"

namespace foundation::rhi::vulkan {

VkQueueImpl::VkQueueImpl(VkQueue queue, QueueType queueType, uint32_t family, float timestampPeriod,
                         VkDeviceImpl* device)
    : m_queue(queue), m_family(family), m_timestampPeriod(timestampPeriod), m_device(device)
{
    type = queueType;
}

int VkQueueImpl::Submit(Span<CommandBuffer* const> commandBuffers)
{
    return Submit(commandBuffers, {}, {}, nullptr, 0);
}

int VkQueueImpl::Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue)
{
    return Submit(commandBuffers, {}, {}, signalFence, signalValue);
}

int VkQueueImpl::Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                        Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue)
{
    if (waitFences.Size() != waitValues.Size())
        return kStatusInvalidArgument;
    core::Array<VkCommandBufferSubmitInfo> buffers;
    for (CommandBuffer* cb : commandBuffers)
        if (cb)
            buffers.PushBack({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr,
                              static_cast<VkCommandBufferImpl*>(cb)->handle, 0});
    core::Array<VkSemaphoreSubmitInfo> waits;
    for (uint64_t i = 0; i < waitFences.Size(); ++i)
        if (waitFences[i])
            waits.PushBack({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr,
                            static_cast<VkFenceImpl*>(waitFences[i])->handle(), waitValues[i],
                            VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
    VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    if (signalFence)
    {
        signal.semaphore = static_cast<VkFenceImpl*>(signalFence)->handle();
        signal.value = signalValue;
        signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    }
    VkSubmitInfo2 info{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    info.waitSemaphoreInfoCount = uint32_t(waits.Size());
    info.pWaitSemaphoreInfos = waits.Data();
    info.commandBufferInfoCount = uint32_t(buffers.Size());
    info.pCommandBufferInfos = buffers.Data();
    info.signalSemaphoreInfoCount = signalFence ? 1 : 0;
    info.pSignalSemaphoreInfos = &signal;
    const VkResult result = vkQueueSubmit2(m_queue, 1, &info, VK_NULL_HANDLE);
    if (result == VK_ERROR_DEVICE_LOST)
        m_device->markLost();
    return result == VK_SUCCESS ? kStatusOk : kStatusBackendFailure;
}

void VkQueueImpl::WaitIdle()
{
    if (vkQueueWaitIdle(m_queue) == VK_ERROR_DEVICE_LOST)
        m_device->markLost();
}

int VkQueueImpl::CreateTransferBatch(TransferBatch*& out)
{
    out = m_device->allocator().New<VkTransferBatchImpl>(m_device->handle(), m_queue, m_family,
                                                        m_device->adapter()->physicalDevice());
    return kStatusOk;
}

void VkQueueImpl::DestroyTransferBatch(TransferBatch*& batch)
{
    if (!batch)
        return;
    batch->Destroy();
    m_device->allocator().Delete(static_cast<VkTransferBatchImpl*>(batch));
    batch = nullptr;
}

} // namespace foundation::rhi::vulkan
