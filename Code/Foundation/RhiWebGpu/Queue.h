// Submission on the WebGPU backend: the queue (three RHI queues over the one library queue), the
// timeline fences it emulates with the library's work-done callbacks and submission indices, and
// the transfer batch that uploads through queue writes. Private to the backend (it carries the
// library's types).
//
// Main thread only: callbacks run inside the library's event processing on the thread that pumps
// (Api.h), so the fences' values and pending lists need no lock. A fence owns nothing of its
// pending signals: each record frees itself in its callback, and a fence destroyed first only
// detaches them, so it may go while work that signals it is in flight.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiWebGpu/Api.h"

namespace foundation::rhi::webgpu {

class WebGpuBufferRegistry;
class WebGpuFence;

// One signal waiting for the library's work-done callback; freed by the callback.
struct WebGpuPendingSignal
{
    WebGpuFence* fence = nullptr; // null once the fence is gone
    uint64_t value = 0;
    core::IAllocator* allocator = nullptr;
};

class WebGpuFence final : public Fence
{
public:
    WebGpuFence(const WebGpuApi* api, WGPUInstance instance, WGPUDevice device, core::IAllocator& allocator,
        uint64_t initialValue) noexcept;
    ~WebGpuFence() override;
    WebGpuFence(const WebGpuFence&) = delete;
    WebGpuFence& operator=(const WebGpuFence&) = delete;

    // Only callbacks and waits raise it; reading it processes no events.
    uint64_t CompletedValue() override { return m_completed; }
    // A value the last fenced submission signals takes one blocking poll of that submission;
    // any other pumps events until the value is reached, the timeout (nanoseconds, read every 256
    // passes) passes or the pump bound is spent.
    bool Wait(uint64_t value, uint64_t timeout) override;

    // The submission that will signal `value`; replaces an earlier note.
    void NoteSubmission(uint64_t value, uint64_t submissionIndex) noexcept;
    bool AttachPending(WebGpuPendingSignal* signal);
    void DetachPending(WebGpuPendingSignal* signal) noexcept;
    void SignalFromCallback(uint64_t value) noexcept;

    uint64_t PendingCount() const noexcept { return m_pending.Size(); }

private:
    const WebGpuApi* m_api;
    WGPUInstance m_instance;
    WGPUDevice m_device;
    uint64_t m_completed;
    uint64_t m_notedValue = 0;
    uint64_t m_notedIndex = 0;
    bool m_noted = false;
    core::Array<WebGpuPendingSignal*> m_pending;
};

// Arranges for `fence` to reach `value` once the work submitted to `queue` so far is done; false
// when the record could not be made (nothing is arranged then).
bool SignalWhenWorkDone(const WebGpuApi& api, WGPUQueue queue, core::IAllocator& allocator, WebGpuFence& fence,
    uint64_t value);

class WebGpuQueue final : public Queue
{
public:
    void Initialize(const WebGpuApi* api, WGPUInstance instance, WGPUDevice device, WGPUQueue queue, QueueType queueType,
        core::IAllocator* allocator, WebGpuBufferRegistry* registry) noexcept;

    // Each returns 0: the library reports errors in submitted work through the uncaptured-error
    // callback, not here.
    int Submit(Span<CommandBuffer* const> commandBuffers) override;
    int Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue) override;
    int Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences, Span<const uint64_t> waitValues,
        Fence* signalFence, uint64_t signalValue) override;
    void WaitIdle() override;
    int CreateTransferBatch(TransferBatch*& out) override;
    void DestroyTransferBatch(TransferBatch*& batch) override;
    float TimestampPeriod() const override;

    // The submitting part of Submit: the buffers' library command buffers in groups of 16, after
    // the mapped buffers' shadows went up. The index of the last submission; 0 when none was made
    // (every buffer of a non-empty span was taken already). An empty span makes one empty
    // submission, which a fence can still be signalled after.
    uint64_t SubmitForIndex(Span<CommandBuffer* const> commandBuffers);
    // The signal arrangement of the fence-taking Submit on its own.
    void NoteAndSignal(WebGpuFence* fence, uint64_t value, uint64_t submissionIndex);

    WGPUQueue Handle() const noexcept { return m_queue; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUInstance m_instance = nullptr;
    WGPUDevice m_device = nullptr;
    WGPUQueue m_queue = nullptr;
    core::IAllocator* m_allocator = nullptr;
    WebGpuBufferRegistry* m_registry = nullptr;
};

// Uploads recorded on the CPU into one payload and replayed as queue writes on submission.
// Buffer writes to one buffer are merged where they touch or overlap (later bytes win), so the
// library's whole-word writes pad with the batch's own bytes; a run ending at the buffer's size
// pads into the unused aligned tail. A run whose padding would cover bytes the batch does not
// hold is refused with a line, and the submission returns 1.
class WebGpuTransferBatch final : public TransferBatch
{
public:
    struct BufferWrite
    {
        WGPUBuffer buffer = nullptr;
        uint64_t bufferSize = 0; // the RHI size, without the library's alignment
        uint64_t offset = 0;
        uint64_t payloadOffset = 0;
        uint64_t size = 0;
    };
    struct TextureWrite
    {
        WGPUTexture texture = nullptr;
        Texture* target = nullptr;
        TextureDataLayout layout;
        Extent3D extent;
        uint32_t mipLevel = 0;
        uint32_t arrayLayer = 0;
        uint64_t payloadOffset = 0;
        uint64_t payloadSize = 0;
    };

    WebGpuTransferBatch(const WebGpuApi* api, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
        core::IAllocator& allocator) noexcept;

    void WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data) override;
    void WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout, Extent3D extent,
        uint32_t mipLevel, uint32_t arrayLayer) override;
    int Submit() override;
    int SubmitAsync(Fence* fence, uint64_t value) override;
    void Reset() override;
    void Destroy() override;

    Span<const BufferWrite> BufferWrites() const noexcept { return m_bufferWrites; }
    Span<const TextureWrite> TextureWrites() const noexcept { return m_textureWrites; }
    uint64_t PayloadCapacity() const noexcept { return m_payload.Capacity(); }

private:
    // Appends to the payload; false when it could not grow.
    bool Append(Span<const uint8_t> data, uint64_t& payloadOffset);
    // Issues the recorded writes; 1 when a write was refused or a block could not be made.
    int Replay();
    int ReplayBufferRun(const uint32_t* order, uint64_t count);

    const WebGpuApi* m_api;
    WGPUInstance m_instance;
    WGPUDevice m_device;
    WGPUQueue m_queue;
    core::IAllocator* m_allocator;
    core::Array<BufferWrite> m_bufferWrites;
    core::Array<TextureWrite> m_textureWrites;
    core::Array<uint8_t> m_payload;
};

} // namespace foundation::rhi::webgpu
