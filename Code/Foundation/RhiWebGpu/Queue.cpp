/*
 * Submits command buffers, tracks their completion through fences and uploads data through
 * transfer batches. A submission flushes mapped buffers, hands the commands over in groups and
 * gets an index, which the signalled fence notes so that a wait can block on exactly that work. A
 * work-done callback also raises the fence's value, and it arrives while events are being
 * processed. Transfer batches copy writes into one payload, then replay them onto the queue when
 * submitted. Records shared with callbacks live on the heap, because a callback may come after the
 * fence or the wait that asked for it is gone.
 */
#include "Foundation/RhiWebGpu/Queue.h"

#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/Commands.h"
#include "Foundation/RhiWebGpu/Resources.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace foundation::rhi::webgpu {

namespace {

// Command buffers go to the library from the stack in groups of this many.
constexpr size_t kSubmitBatch = 16;
// Iterations of a fence wait's pump, and how often it reads the clock.
constexpr uint32_t kFenceWaitBound = 1000000;
constexpr uint32_t kFenceClockEvery = 256;

// The callback owns the signal record and frees it on every path, using the allocator stored in
// the record itself. A null fence means the fence was destroyed first, so there is nothing left to
// signal.
void OnSignalWorkDone(WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*)
{
    WebGpuPendingSignal* signal = static_cast<WebGpuPendingSignal*>(userdata1);
    if (signal->fence != nullptr)
    {
        // Detached before the record is deleted below, or the fence's destructor would later write
        // through a dangling pointer.
        signal->fence->DetachPending(signal);
        signal->fence->SignalFromCallback(signal->value);
    }
    signal->allocator->Delete(signal);
}

void OnRequestWorkDone(WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata1, void*)
{
    SettleRequest(static_cast<WebGpuRequest*>(userdata1), status, nullptr, nullptr);
}

// Blocks, within the pump's bound, until the work submitted to `queue` so far is done.
void WaitForQueue(const WebGpuApi& api, core::IAllocator& allocator, WGPUInstance instance, WGPUDevice device,
    WGPUQueue queue)
{
    // The request is on the heap and not on this stack because the callback may fire after the
    // pump has given up and this function has returned.
    WebGpuRequest* request = NewRequest(allocator, api);
    if (request == nullptr)
    {
        // Without memory for a request no callback can be registered, so a blocking poll of the
        // device does the waiting instead.
        api.wgpuDevicePoll(device, 1, nullptr);
        return;
    }
    api.wgpuQueueOnSubmittedWorkDone(queue,
        WGPUQueueWorkDoneCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents, &OnRequestWorkDone, request, nullptr});
    api.PumpUntilWithDevice(instance, device, request->done);
    // Ownership depends on who finishes last. A settled request is freed here; an unsettled one
    // still belongs to the pending callback and must not be touched again after it is marked.
    if (request->done)
        FreeRequest(request);
    else
        request->abandoned = true; // the late callback frees it
}

} // namespace

// ---- fence ------------------------------------------------------------------------------------

WebGpuFence::WebGpuFence(const WebGpuApi* api, WGPUInstance instance, WGPUDevice device, core::IAllocator& allocator,
    uint64_t initialValue) noexcept
    : m_api(api), m_instance(instance), m_device(device), m_completed(initialValue), m_pending(allocator)
{
}

// The library cannot be told to drop a registered callback, so the records still pending are cut
// loose from the fence. Their callbacks then find null and only free the record.
WebGpuFence::~WebGpuFence()
{
    for (WebGpuPendingSignal* signal : m_pending)
        signal->fence = nullptr;
    m_pending.Destroy();
}

// Tries the cheapest way first: the value may already be reached, then a noted submission may
// cover it, and only then does it pump events in a bounded loop. The result is false if the value
// was not reached before the timeout or the bound.
bool WebGpuFence::Wait(uint64_t value, uint64_t timeout)
{
    if (m_completed >= value)
        return true;
    // A noted submission that signals a higher value also satisfies this wait. With 7 noted and 5
    // wanted, the poll blocks until the submission for 7 is done and the fence then stands at 7.
    if (m_noted && m_notedValue >= value)
    {
        const WGPUSubmissionIndex index = m_notedIndex;
        m_api->wgpuDevicePoll(m_device, 1, &index);
        SignalFromCallback(m_notedValue);
        // The note is used up: its value is now in m_completed, so later waits for it return at
        // the first check.
        m_noted = false;
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    // The clock is first read on pass 255, then on 511 and so on, so even a timeout of zero pumps
    // 256 times before giving up. With kNoTimeout the clock is not read and only the bound ends
    // the loop.
    for (uint32_t i = 0; i < kFenceWaitBound; ++i)
    {
        m_api->wgpuInstanceProcessEvents(m_instance);
        if (m_completed >= value)
            break;
        // The render window waits in short slices and looks for a lost device between them.
        if (timeout != kNoTimeout && i % kFenceClockEvery == kFenceClockEvery - 1 &&
            std::chrono::steady_clock::now() - start >= std::chrono::nanoseconds(timeout))
            break;
        // A poll that does not block. It lets the device make progress so that the work-done
        // callback can become due.
        m_api->wgpuDevicePoll(m_device, 0, nullptr);
        m_api->YieldToEventLoop();
        // As in the bounded pumps: the work waited for runs on the driver's threads.
        if (i >= kPumpSpinsBeforeYield)
            sched_yield();
    }
    // The loop can end by success, timeout or bound, so the value is checked once more instead of
    // remembering which it was.
    return m_completed >= value;
}

// Only the latest submission is kept. An earlier value is still covered by it as long as values
// rise with each submission, and its own callback remains registered as well.
void WebGpuFence::NoteSubmission(uint64_t value, uint64_t submissionIndex) noexcept
{
    m_notedValue = value;
    m_notedIndex = submissionIndex;
    m_noted = true;
}

// Returns false when the array could not grow, seen by its size not changing. The caller then
// still owns the signal.
bool WebGpuFence::AttachPending(WebGpuPendingSignal* signal)
{
    const uint64_t before = m_pending.Size();
    m_pending.PushBack(signal);
    return m_pending.Size() != before;
}

void WebGpuFence::DetachPending(WebGpuPendingSignal* signal) noexcept
{
    for (uint64_t i = 0; i < m_pending.Size(); ++i)
    {
        if (m_pending[i] == signal)
        {
            // The order of pending signals has no meaning, so the gap is filled by swapping
            // instead of shifting. Each signal is attached once, so the search can stop here.
            m_pending.RemoveAtSwap(i);
            return;
        }
    }
}

// The value never goes back. A callback for 5 that arrives after a wait has already raised the
// fence to 7 leaves it at 7.
void WebGpuFence::SignalFromCallback(uint64_t value) noexcept
{
    if (value > m_completed)
        m_completed = value;
}

// Ties a fence value to all work submitted to the queue so far. On success the record belongs to
// the callback. False means nothing was registered and the fence will not be signalled by this
// call.
bool SignalWhenWorkDone(const WebGpuApi& api, WGPUQueue queue, core::IAllocator& allocator, WebGpuFence& fence,
    uint64_t value)
{
    WebGpuPendingSignal* signal = allocator.New<WebGpuPendingSignal>(WebGpuPendingSignal{&fence, value, &allocator});
    if (signal == nullptr)
        return false;
    // Attached before the callback is registered, since the callback detaches and frees the
    // record. If attaching fails, no callback will come, so the record is freed here.
    if (!fence.AttachPending(signal))
    {
        allocator.Delete(signal);
        return false;
    }
    api.wgpuQueueOnSubmittedWorkDone(queue,
        WGPUQueueWorkDoneCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents, &OnSignalWorkDone, signal, nullptr});
    return true;
}

// ---- queue ------------------------------------------------------------------------------------

void WebGpuQueue::Initialize(const WebGpuApi* api, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
    QueueType queueType, core::IAllocator* allocator, WebGpuBufferRegistry* registry) noexcept
{
    m_api = api;
    m_instance = instance;
    m_device = device;
    m_queue = queue;
    m_allocator = allocator;
    m_registry = registry;
    type = queueType;
}

// Returns the index of the last group submitted, or 0 if the span held command buffers but none
// gave a handle. Forty handles go out as groups of 16, 16 and 8, and the index is that of the
// group of 8.
uint64_t WebGpuQueue::SubmitForIndex(Span<CommandBuffer* const> commandBuffers)
{
    // Data written into buffers that stay mapped must be on the GPU before the commands reading it.
    if (m_registry != nullptr)
        m_registry->FlushOutstanding();
    // An empty span still makes a submission with no commands, so the caller gets an index from
    // the library that a fence can note.
    if (commandBuffers.IsEmpty())
        return m_api->wgpuQueueSubmitForIndex(m_queue, 0, nullptr);
    WGPUCommandBuffer handles[kSubmitBatch];
    size_t count = 0;
    uint64_t index = 0;
    auto flush = [&] {
        index = m_api->wgpuQueueSubmitForIndex(m_queue, count, handles);
        // Take passed the handles to this function, so they are released here once the library has
        // them.
        for (size_t i = 0; i < count; ++i)
            m_api->wgpuCommandBufferRelease(handles[i]);
        count = 0;
    };
    for (CommandBuffer* commandBuffer : commandBuffers)
    {
        WGPUCommandBuffer handle = commandBuffer != nullptr ? static_cast<WebGpuCommandBuffer*>(commandBuffer)->Take() : nullptr;
        // Null entries and command buffers with no handle to give are skipped, so they take no
        // slot in the group.
        if (handle == nullptr)
            continue;
        handles[count++] = handle;
        if (count == kSubmitBatch)
            flush();
    }
    if (count > 0)
        flush();
    return index;
}

// Gives the fence two ways to reach the value: the noted index lets Wait block on the exact
// submission, and the callback raises the value for callers that only read it or pump events.
void WebGpuQueue::NoteAndSignal(WebGpuFence* fence, uint64_t value, uint64_t submissionIndex)
{
    if (fence == nullptr)
        return;
    // Without a submission there is no index to poll for; the work-done callback still signals.
    if (submissionIndex != 0)
        fence->NoteSubmission(value, submissionIndex);
    if (!SignalWhenWorkDone(*m_api, m_queue, *m_allocator, *fence, value))
        LogErrorf("[webgpu] Queue::Submit: no memory for the fence's signal; only a wait will see value %llu",
            static_cast<unsigned long long>(value));
}

int WebGpuQueue::Submit(Span<CommandBuffer* const> commandBuffers)
{
    SubmitForIndex(commandBuffers);
    return kStatusOk;
}

int WebGpuQueue::Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue)
{
    const uint64_t index = SubmitForIndex(commandBuffers);
    NoteAndSignal(static_cast<WebGpuFence*>(signalFence), signalValue, index);
    return kStatusOk;
}

int WebGpuQueue::Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
    Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue)
{
    // Fences and values are matched by position, and the shorter span sets the number of pairs.
    // The waits happen on the CPU, before anything is submitted, so this call can block.
    const uint64_t pairs = std::min(waitFences.Size(), waitValues.Size());
    for (uint64_t i = 0; i < pairs; ++i)
    {
        if (waitFences[i] != nullptr)
            waitFences[i]->Wait(waitValues[i], kNoTimeout);
    }
    return Submit(commandBuffers, signalFence, signalValue);
}

void WebGpuQueue::WaitIdle()
{
    WaitForQueue(*m_api, *m_allocator, m_instance, m_device, m_queue);
}

int WebGpuQueue::CreateTransferBatch(TransferBatch*& out)
{
    out = m_allocator->New<WebGpuTransferBatch>(m_api, m_instance, m_device, m_queue, *m_allocator);
    return out != nullptr ? kStatusOk : kStatusOutOfMemory;
}

void WebGpuQueue::DestroyTransferBatch(TransferBatch*& batch)
{
    if (batch != nullptr)
    {
        // The batch's arrays are emptied before the object is deleted, and the caller's pointer is
        // cleared below so that it cannot be used again.
        batch->Destroy();
        m_allocator->Delete(static_cast<WebGpuTransferBatch*>(batch));
    }
    batch = nullptr;
}

float WebGpuQueue::TimestampPeriod() const
{
    return m_api->wgpuQueueGetTimestampPeriod(m_queue);
}

// ---- transfer batch ---------------------------------------------------------------------------

WebGpuTransferBatch::WebGpuTransferBatch(const WebGpuApi* api, WGPUInstance instance, WGPUDevice device, WGPUQueue queue,
    core::IAllocator& allocator) noexcept
    : m_api(api), m_instance(instance), m_device(device), m_queue(queue), m_allocator(&allocator),
      m_bufferWrites(allocator), m_textureWrites(allocator), m_payload(allocator)
{
}

// Copies the bytes to the end of the shared payload and reports where they start. Writes keep this
// offset and not a pointer, because the payload may move as it grows.
bool WebGpuTransferBatch::Append(Span<const uint8_t> data, uint64_t& payloadOffset)
{
    payloadOffset = m_payload.Size();
    const uint64_t needed = payloadOffset + data.Size();
    if (needed > m_payload.Capacity())
    {
        // Grows by at least half so that many small writes do not reallocate each time. At
        // capacity 1000, a need of 1100 reserves 1500, while a need of 2000 reserves 2000.
        const uint64_t grown = m_payload.Capacity() + m_payload.Capacity() / 2;
        m_payload.Reserve(std::max(needed, grown));
    }
    m_payload.Resize(needed, 0);
    if (m_payload.Size() != needed)
    {
        // Puts the payload back to its earlier size, so a failed append leaves the offsets of
        // earlier writes valid.
        m_payload.Resize(payloadOffset);
        return false;
    }
    if (!data.IsEmpty())
        std::memcpy(m_payload.Data() + payloadOffset, data.Data(), static_cast<size_t>(data.Size()));
    return true;
}

void WebGpuTransferBatch::WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data)
{
    if (dst == nullptr || data.IsEmpty())
        return;
    // The buffer's full size is stored along with the write, because the replay needs it to tell
    // whether padding would fall past the buffer's end.
    BufferWrite write{WgpuBufferOf(dst), dst->desc.size, dstOffset, 0, data.Size()};
    if (Append(data, write.payloadOffset))
        m_bufferWrites.PushBack(write);
}

void WebGpuTransferBatch::WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout,
    Extent3D extent, uint32_t mipLevel, uint32_t arrayLayer)
{
    if (dst == nullptr)
        return;
    // The library writes compressed textures in whole blocks only.
    const uint32_t format = static_cast<uint32_t>(dst->desc.format);
    if (format >= static_cast<uint32_t>(TextureFormat::BC1RGBAUnorm) &&
        format <= static_cast<uint32_t>(TextureFormat::ASTC8x8UnormSrgb))
    {
        // Rounds up to whole blocks: with blocks 4 texels wide, a width of 10 becomes (10 + 3) / 4
        // * 4 = 12, and a 2-texel mip becomes 4.
        const TexelBlock block = TexelBlockOf(dst->desc.format);
        extent.width = (extent.width + block.width - 1) / block.width * block.width;
        extent.height = (extent.height + block.height - 1) / block.height * block.height;
    }
    TextureWrite write{static_cast<WebGpuTexture*>(dst)->Handle(), dst, layout, extent, mipLevel, arrayLayer, 0, data.Size()};
    if (Append(data, write.payloadOffset))
        m_textureWrites.PushBack(write);
}

// Writes one run, given as positions sorted by offset, with a single library call. The first entry
// therefore has the lowest offset, but the end must be searched for, since an early long write can
// reach past later ones.
int WebGpuTransferBatch::ReplayBufferRun(const uint32_t* order, uint64_t count)
{
    const BufferWrite& first = m_bufferWrites[order[0]];
    uint64_t start = first.offset;
    uint64_t end = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        const BufferWrite& write = m_bufferWrites[order[i]];
        end = std::max(end, write.offset + write.size);
    }
    // A single aligned write goes straight from the payload, without building a merged block.
    if (count == 1 && start % 4 == 0 && first.size % 4 == 0)
    {
        m_api->wgpuQueueWriteBuffer(m_queue, first.buffer, first.offset, m_payload.Data() + first.payloadOffset,
            static_cast<size_t>(first.size));
        return kStatusOk;
    }
    // The library writes whole 4-byte words at word offsets: the padding may only take bytes of
    // the run itself, or the buffer's unused aligned tail.
    const uint64_t alignedEnd = (end + 3) & ~uint64_t(3);
    // Writes of 6 bytes at 0 and 2 bytes at 6 merge to end at 8 and pass. An end of 10 rounds to
    // 12, which is accepted only if the buffer is 10 bytes long; in a larger buffer the two
    // padding bytes would overwrite its data.
    if (start % 4 != 0 || (alignedEnd != end && end != first.bufferSize))
    {
        LogErrorf("[webgpu] TransferBatch: unaligned write of %llu bytes at %llu refused",
            static_cast<unsigned long long>(end - start), static_cast<unsigned long long>(start));
        return kStatusBackendFailure;
    }
    core::Array<uint8_t> block(*m_allocator);
    // Zero-filled, but only the padding after the end keeps those zeros: the writes of a run touch
    // or overlap, so they leave no gap between them.
    block.Resize(alignedEnd - start, 0);
    core::Array<uint32_t> byRecording(*m_allocator);
    for (uint64_t i = 0; i < count; ++i)
        byRecording.PushBack(order[i]);
    if (block.Size() != alignedEnd - start || byRecording.Size() != count)
        return kStatusBackendFailure;
    // Recording order: later writes win where writes overlap.
    std::sort(byRecording.begin(), byRecording.end());
    for (uint32_t index : byRecording)
    {
        const BufferWrite& write = m_bufferWrites[index];
        std::memcpy(block.Data() + (write.offset - start), m_payload.Data() + write.payloadOffset, static_cast<size_t>(write.size));
    }
    m_api->wgpuQueueWriteBuffer(m_queue, first.buffer, start, block.Data(), static_cast<size_t>(block.Size()));
    return kStatusOk;
}

// Sends the buffer writes first, then the texture writes. A run that fails sets the returned
// status but does not stop the rest, so part of the batch may reach the queue even when this
// reports failure.
int WebGpuTransferBatch::Replay()
{
    int status = kStatusOk;
    // Writes to one buffer, ordered by offset (recording order among equal offsets), are replayed
    // as runs of writes that touch or overlap.
    core::Array<uint32_t> order(*m_allocator);
    for (uint64_t i = 0; i < m_bufferWrites.Size(); ++i)
        order.PushBack(static_cast<uint32_t>(i));
    if (order.Size() != m_bufferWrites.Size())
        return kStatusBackendFailure;
    // Comparing buffer handles only serves to bring writes to the same buffer together. The final
    // comparison by index makes the order complete, so equal offsets stay in recording order.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const BufferWrite& left = m_bufferWrites[a];
        const BufferWrite& right = m_bufferWrites[b];
        if (left.buffer != right.buffer)
            return left.buffer < right.buffer;
        if (left.offset != right.offset)
            return left.offset < right.offset;
        return a < b;
    });
    uint64_t runStart = 0;
    while (runStart < order.Size())
    {
        const BufferWrite& first = m_bufferWrites[order[runStart]];
        uint64_t end = first.offset + first.size;
        uint64_t runEnd = runStart + 1;
        while (runEnd < order.Size())
        {
            const BufferWrite& next = m_bufferWrites[order[runEnd]];
            // Writes covering 0 to 6, 6 to 8 and 16 to 20 form two runs: the second starts exactly
            // at the end of the first and joins it, while the third lies beyond 8 and begins a new
            // one.
            if (next.buffer != first.buffer || next.offset > end)
                break;
            end = std::max(end, next.offset + next.size);
            ++runEnd;
        }
        if (ReplayBufferRun(order.Data() + runStart, runEnd - runStart) != kStatusOk)
            status = kStatusBackendFailure;
        runStart = runEnd;
    }
    // The target's state is changed here and not when the write was recorded, so the texture
    // object must still exist at replay.
    for (const TextureWrite& write : m_textureWrites)
    {
        const WGPUTexelCopyTextureInfo destination{write.texture, write.mipLevel, WGPUOrigin3D{0, 0, write.arrayLayer},
            WGPUTextureAspect_All};
        const WGPUTexelCopyBufferLayout layout{write.layout.offset, write.layout.bytesPerRow, write.layout.rowsPerImage};
        const WGPUExtent3D extent{write.extent.width, write.extent.height, write.extent.depth};
        m_api->wgpuQueueWriteTexture(m_queue, &destination, m_payload.Data() + write.payloadOffset,
            static_cast<size_t>(write.payloadSize), &layout, &extent);
        // As on Vulkan: render-graph imports start from the truth.
        write.target->state = ResourceState::ShaderRead;
    }
    return status;
}

int WebGpuTransferBatch::Submit()
{
    if (m_bufferWrites.IsEmpty() && m_textureWrites.IsEmpty())
        return kStatusOk;
    // The wait and the reset follow even when a write was refused, because other writes of the
    // batch may already be on the queue.
    const int status = Replay();
    WaitForQueue(*m_api, *m_allocator, m_instance, m_device, m_queue);
    Reset();
    return status;
}

int WebGpuTransferBatch::SubmitAsync(Fence* fence, uint64_t value)
{
    // Returns without waiting for the GPU. The payload can be cleared right away, because the
    // library's queue writes take their own copy of the data during the call.
    const int status = Replay();
    // A refused write signals nothing, as a failed submission does.
    if (status == kStatusOk && fence != nullptr &&
        !SignalWhenWorkDone(*m_api, m_queue, *m_allocator, *static_cast<WebGpuFence*>(fence), value))
    {
        Reset();
        return kStatusOutOfMemory;
    }
    Reset();
    return status;
}

// The three arrays are cleared together because the write records hold offsets into the payload
// and mean nothing without it.
void WebGpuTransferBatch::Reset()
{
    m_bufferWrites.Clear();
    m_textureWrites.Clear();
    m_payload.Clear();
}

void WebGpuTransferBatch::Destroy()
{
    m_bufferWrites.Destroy();
    m_textureWrites.Destroy();
    m_payload.Destroy();
}

} // namespace foundation::rhi::webgpu
