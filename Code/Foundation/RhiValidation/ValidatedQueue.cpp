/*
 * Validation wrappers that log misuse of queues, fences, swap chains and command pools and then
 * forward the call to the wrapped backend object. Misuse is reported but does not stop a call.
 * Fences and queues passed in are cast to their wrapper types and unwrapped, so they must come
 * from this layer. Objects made here pair a backend object with a wrapper, and destroying one
 * releases both. Fences remember the last signal value and swap chains remember whether an image
 * is held, which is what the order checks rely on.
 */
#include "Foundation/RhiValidation/ValidatedDevice.h"

#include "Foundation/RhiValidation/ValidatedCommands.h"

namespace foundation::rhi::validation {

namespace {

Fence* UnwrapFence(Fence* fence)
{
    // A null fence stays null, so optional fences can be passed through without a check at the
    // call.
    return fence ? static_cast<ValidatedFence*>(fence)->inner() : nullptr;
}

} // namespace

// ---- Queue --------------------------------------------------------------------------------------

int ValidatedQueue::Submit(Span<CommandBuffer* const> commandBuffers)
{
    // Command buffers are only checked for null and handed on unconverted, unlike fences.
    for (uint64_t i = 0; i < commandBuffers.Size(); ++i)
        if (!commandBuffers[i])
            LogErrorf("[Validation] Queue::submit: commandBuffer[%zu] is null", size_t(i));
    return m_inner->Submit(commandBuffers);
}

int ValidatedQueue::Submit(Span<CommandBuffer* const> commandBuffers, Fence* signalFence, uint64_t signalValue)
{
    if (!signalFence)
    {
        LogErrorf("[Validation] Queue::submit: signalFence is null");
        // Dropping the submission would lose the recorded work; it goes on without a signal, with
        // the same swap-chain synchronisation a signalling submission takes.
        return m_inner->Submit(commandBuffers, Span<Fence* const>(), Span<const uint64_t>(), nullptr, 0);
    }
    auto* fence = static_cast<ValidatedFence*>(signalFence);
    // Recorded so that later waits and signals on this fence can be compared with this value.
    fence->trackSignal(signalValue);
    return m_inner->Submit(commandBuffers, fence->inner(), signalValue);
}

int ValidatedQueue::Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const> waitFences,
                           Span<const uint64_t> waitValues, Fence* signalFence, uint64_t signalValue)
{
    // Values pair with fences by index, so 2 fences with 1 value is logged as an error; the
    // submission still goes ahead.
    if (waitFences.Size() != waitValues.Size())
        LogErrorf("[Validation] Queue::submit: waitFences and waitValues count mismatch");
    if (!signalFence)
        LogErrorf("[Validation] Queue::submit: signalFence is null");
    core::Array<Fence*> waits(m_allocator);
    waits.Reserve(waitFences.Size());
    // A null entry is kept as null rather than dropped, so waits[i] still belongs to
    // waitValues[i].
    for (Fence* fence : waitFences)
        waits.PushBack(UnwrapFence(fence));
    if (signalFence)
        static_cast<ValidatedFence*>(signalFence)->trackSignal(signalValue);
    return m_inner->Submit(commandBuffers, Span<Fence* const>(waits.Data(), waits.Size()), waitValues,
                           UnwrapFence(signalFence), signalValue);
}

int ValidatedQueue::CreateTransferBatch(TransferBatch*& out)
{
    // The caller sees a non-null batch only when both the backend batch and its wrapper exist.
    out = nullptr;
    TransferBatch* created = nullptr;
    const int status = m_inner->CreateTransferBatch(created);
    if (status != kStatusOk || !created)
        return status;
    out = m_allocator.New<ValidatedTransferBatch>(created);
    if (!out)
    {
        // Without a wrapper nobody could reach the backend batch again, so it is returned to the
        // queue here.
        m_inner->DestroyTransferBatch(created);
        return kStatusOutOfMemory;
    }
    return kStatusOk;
}

void ValidatedQueue::DestroyTransferBatch(TransferBatch*& batch)
{
    if (!batch)
        return;
    auto* wrapper = static_cast<ValidatedTransferBatch*>(batch);
    // Read before the wrapper is deleted, and into a local because the backend call takes the
    // pointer by reference.
    TransferBatch* inner = wrapper->inner();
    m_inner->DestroyTransferBatch(inner);
    m_allocator.Delete(wrapper);
    batch = nullptr;
}

// ---- Fence --------------------------------------------------------------------------------------

bool ValidatedFence::Wait(uint64_t value, uint64_t timeout)
{
    // A lastSignaled of 0 means no signal has been tracked yet, and the check is skipped. After a
    // signal of 5, waiting for 7 warns and waiting for 5 does not; the wait runs either way.
    if (lastSignaled != 0 && value > lastSignaled)
        LogWarningf("[Validation] Fence::wait: waiting for value %llu but highest signaled is %llu",
                    static_cast<unsigned long long>(value), static_cast<unsigned long long>(lastSignaled));
    return m_inner->Wait(value, timeout);
}

// Called by the signalling submits. Repeating a value warns too: after 5, both 5 and 3 warn and 6
// does not. The new value is stored even when it is lower, so after 5 then 3, a signal of 4 passes
// silently.
void ValidatedFence::trackSignal(uint64_t value)
{
    if (lastSignaled != 0 && value <= lastSignaled)
        LogWarningf("[Validation] Fence signal value %llu is not monotonically increasing (last=%llu)",
                    static_cast<unsigned long long>(value), static_cast<unsigned long long>(lastSignaled));
    lastSignaled = value;
}

// ---- Swap chain ---------------------------------------------------------------------------------

int ValidatedSwapChain::AcquireNextImage()
{
    if (acquired)
        LogWarningf("[Validation] SwapChain::acquireNextImage: image already acquired");
    const int status = m_inner->AcquireNextImage();
    // Any other status leaves the flag alone, so a failed acquire does not count as holding an
    // image.
    if (status == kStatusOk)
        acquired = true;
    return status;
}

int ValidatedSwapChain::Present(Queue* queue)
{
    if (!acquired)
        LogWarningf("[Validation] SwapChain::present: no image acquired");
    // Cleared before the backend presents, so the image counts as given up whatever status comes
    // back.
    acquired = false;
    return m_inner->Present(queue ? static_cast<ValidatedQueue*>(queue)->inner() : nullptr);
}

int ValidatedSwapChain::Resize(uint32_t width, uint32_t height)
{
    if (acquired)
        LogErrorf("[Validation] SwapChain::resize: cannot resize while image is acquired");
    if (width == 0 || height == 0)
        LogErrorf("[Validation] SwapChain::resize: dimensions are zero");
    return m_inner->Resize(width, height);
}

// ---- Command pool -------------------------------------------------------------------------------

int ValidatedCommandPool::CreateEncoder(CommandEncoder*& out)
{
    out = nullptr;
    CommandEncoder* created = nullptr;
    const int status = m_inner->CreateEncoder(created);
    if (status != kStatusOk || !created)
        return status;
    // The wrapper gets the pool's allocator and API along with the backend encoder it forwards to.
    out = m_allocator.New<ValidatedCommandEncoder>(created, m_allocator, m_api);
    if (!out)
    {
        m_inner->DestroyEncoder(created);
        return kStatusOutOfMemory;
    }
    return kStatusOk;
}

void ValidatedCommandPool::DestroyEncoder(CommandEncoder*& encoder)
{
    if (!encoder)
        return;
    auto* wrapper = static_cast<ValidatedCommandEncoder*>(encoder);
    // The backend encoder goes first, while the wrapper that holds its pointer still exists.
    CommandEncoder* inner = wrapper->inner();
    m_inner->DestroyEncoder(inner);
    m_allocator.Delete(wrapper);
    encoder = nullptr;
}

// Deletes the wrappers listed in bundleEncoders and empties the list, so a second call cannot
// delete them again.
void ValidatedCommandPool::releaseBundleEncoders()
{
    for (ValidatedRenderBundleEncoder* encoder : bundleEncoders)
        m_allocator.Delete(encoder);
    bundleEncoders.Clear();
}

int ValidatedCommandPool::Reset()
{
    // Bundle encoder pointers obtained before a reset are dangling after it.
    releaseBundleEncoders();
    return m_inner->Reset();
}

RenderBundleEncoder* ValidatedCommandPool::CreateRenderBundleEncoder(const RenderBundleDesc& desc)
{
    // The pool's own list is passed along; wrappers in it live until releaseBundleEncoders runs,
    // not until the caller is done with them.
    return MakeBundleEncoder(*m_inner, desc, m_api, m_allocator, bundleEncoders);
}

} // namespace foundation::rhi::validation
