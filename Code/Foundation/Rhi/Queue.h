// Queues and timeline fences.
//
// A queue belongs to its device; submissions on one queue execute in submission order. A fence is
// a 64-bit timeline value that only grows. Main thread only.
#pragma once

#include "Foundation/Rhi/Resources.h"

#include <cstdint>

namespace foundation::rhi {

// Timeout of Fence::Wait that never expires.
inline constexpr uint64_t kNoTimeout = ~uint64_t(0);

class Fence
{
public:
    virtual ~Fence() = default;
    // The value reached so far.
    virtual uint64_t CompletedValue() = 0;
    // True once the fence has reached `value`; `timeout` in nanoseconds (kNoTimeout: no limit).
    virtual bool Wait(uint64_t value, uint64_t timeout) = 0;
};

class Queue
{
public:
    virtual ~Queue() = default;

    // Each Submit returns a status: 0 when the work was handed to the GPU. A failed submission
    // signals nothing, so callers must not wait for its fence value.
    virtual int Submit(Span<CommandBuffer* const> commandBuffers) = 0;
    // Signals `signalFence` to `signalValue` when the work is done.
    virtual int Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue) = 0;
    // First waits until each wait fence reaches its value.
    virtual int Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                       Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue) = 0;
    virtual void WaitIdle() = 0;
    virtual int CreateTransferBatch(TransferBatch*& out) = 0;
    virtual void DestroyTransferBatch(TransferBatch*& batch) = 0;
    // Nanoseconds per timestamp tick.
    virtual float TimestampPeriod() const = 0;

    QueueType type = QueueType::Graphics;
};

} // namespace foundation::rhi
