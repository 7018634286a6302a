// The Vulkan queue: submission with timeline fences. Private to the backend.
#pragma once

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

private:
    VkQueue m_queue;
    uint32_t m_family;
    float m_timestampPeriod;
    VkDeviceImpl* m_device;
};

} // namespace foundation::rhi::vulkan
