// The Vulkan queue: submission with timeline fences. Private to the backend.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/Rhi.h"

#include <vulkan/vulkan.h>

namespace foundation::rhi::vulkan {

class VkDeviceImpl;

class VkQueueImpl final : public Queue
{
public:
    VkQueueImpl(VkQueue queue, QueueType queueType, uint32_t family, float timestampPeriod, VkDeviceImpl* device);

    int Submit(Span<CommandBuffer* const> commandBuffers) override;
    int Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue) override;
    int Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
               Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue) override;
    void WaitIdle() override;
    int CreateTransferBatch(TransferBatch*& out) override;
    void DestroyTransferBatch(TransferBatch*& batch) override;
    float TimestampPeriod() const override { return m_timestampPeriod; }

    VkQueue handle() const { return m_queue; }
    uint32_t family() const { return m_family; }
    VkDeviceImpl* owner() const { return m_device; }

private:
    // takeSwapChainSync: the fenced forms wait on the image acquired last and signal its
    // presentation; the plain form never does.
    int submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
               Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue, bool takeSwapChainSync);

    VkQueue m_queue;
    uint32_t m_family;
    float m_timestampPeriod;
    VkDeviceImpl* m_device;
    // Reused per submission, so that a frame's submission allocates nothing once warmed up.
    core::Array<VkCommandBufferSubmitInfo> m_buffers;
    core::Array<VkSemaphoreSubmitInfo> m_waits;
};

} // namespace foundation::rhi::vulkan
