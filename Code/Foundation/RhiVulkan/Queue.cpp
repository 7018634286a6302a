/*
 * Turns lists of command buffers and timeline fences into single vkQueueSubmit2 calls, and creates
 * transfer batches that work on the same queue. The public Submit forms differ only in what they
 * hand to the private submit, which gathers waits, command buffers and signals, adds the pending
 * swap-chain semaphores where they apply, and tells the device object when the device is lost. The
 * gathering arrays are members shared by successive submissions and no lock guards them, so one
 * queue object must not be submitted to from two threads at once.
 */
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
    // The type field is inherited from Queue, so it cannot be set in the initializer list above.
    type = queueType;
}

int VkQueueImpl::Submit(Span<CommandBuffer* const> commandBuffers)
{
    // Passing false leaves a pending swap-chain image alone, so this submission cannot take the
    // semaphores meant for the frame's fenced one.
    return submit(commandBuffers, {}, {}, nullptr, 0, false);
}

int VkQueueImpl::Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue)
{
    return submit(commandBuffers, {}, {}, signalFence, signalValue, true);
}

int VkQueueImpl::Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                        Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue)
{
    return submit(commandBuffers, waitFences, waitValues, signalFence, signalValue, true);
}

int VkQueueImpl::submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                        Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue,
                        bool takeSwapChainSync)
{
    // Null command buffers are skipped. The list may end up empty, and the submission then still
    // performs its waits and signals.
    m_buffers.Clear();
    for (CommandBuffer* cb : commandBuffers)
        if (cb)
            m_buffers.PushBack({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr,
                                static_cast<VkCommandBufferImpl*>(cb)->handle, 0});
    m_waits.Clear();
    // A fence without a matching value waits for 0, which a timeline semaphore has always reached:
    // with three fences and two values, the third does not block.
    for (uint64_t i = 0; i < waitFences.Size(); ++i)
        if (waitFences[i])
            m_waits.PushBack({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr,
                              static_cast<VkFenceImpl*>(waitFences[i])->handle(),
                              i < waitValues.Size() ? waitValues[i] : 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
    // Two slots are enough: one for the caller's fence and one for presentation.
    VkSemaphoreSubmitInfo signals[2] = {{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO}, {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO}};
    uint32_t signalCount = 0;
    if (signalFence)
    {
        signals[signalCount].semaphore = static_cast<VkFenceImpl*>(signalFence)->handle();
        signals[signalCount].value = signalValue;
        signals[signalCount].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        ++signalCount;
    }
    // The frame's submission waits for its swap-chain image and tells presentation when it is done;
    // only a graphics queue draws into the image.
    VkSemaphore acquire = VK_NULL_HANDLE;
    VkSemaphore present = VK_NULL_HANDLE;
    if (takeSwapChainSync && type == QueueType::Graphics && m_device->consumePendingSwapChainSync(acquire, present))
    {
        // Swap-chain semaphores are binary, so the value 0 is ignored. Waiting at colour output
        // lets earlier stages, such as vertex work, run before the image is available.
        m_waits.PushBack({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, acquire, 0,
                          VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, 0});
        signals[signalCount].semaphore = present;
        signals[signalCount].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        ++signalCount;
    }
    VkSubmitInfo2 info{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    // The data pointers are taken after the last PushBack, because growth can move an array's
    // storage.
    info.waitSemaphoreInfoCount = uint32_t(m_waits.Size());
    info.pWaitSemaphoreInfos = m_waits.Data();
    info.commandBufferInfoCount = uint32_t(m_buffers.Size());
    info.pCommandBufferInfos = m_buffers.Data();
    info.signalSemaphoreInfoCount = signalCount;
    info.pSignalSemaphoreInfos = signals;
    // No VkFence is passed: completion is seen through the timeline value signalled above.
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
    // The batch comes from the device's allocator, and DestroyTransferBatch gives it back to the
    // same one.
    out = m_device->allocator().New<VkTransferBatchImpl>(m_device->handle(), m_queue, m_family,
                                                        m_device->adapter()->physicalDevice());
    return kStatusOk;
}

void VkQueueImpl::DestroyTransferBatch(TransferBatch*& batch)
{
    if (!batch)
        return;
    // Destroy() must run while the object still exists. Nulling the caller's pointer afterwards
    // makes a second call do nothing.
    batch->Destroy();
    m_device->allocator().Delete(static_cast<VkTransferBatchImpl*>(batch));
    batch = nullptr;
}

} // namespace foundation::rhi::vulkan
