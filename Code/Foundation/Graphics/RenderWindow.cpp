/*
 * Owns the swap chain and frame slots of one window and runs each frame through them. BeginFrame
 * picks the slot from the device's current frame, waits on that slot's fence, acquires an image
 * and opens an encoder; EndFrame submits the recording with the slot's next fence value and
 * presents. The value stored in fenceValues links the two: EndFrame raises it, and the next
 * BeginFrame on that slot waits for it. Neither call advances the device's frame counter, so the
 * caller does that between frames.
 */
#include "Foundation/Graphics/RenderWindow.h"

#include "Foundation/Shell/Shell.h"

#include <utility>

namespace foundation::graphics {

RenderWindow::RenderWindow(Key, GraphicsDevice& device, shell::IWindow& shellWindow, rhi::Surface* ownedSurface,
                           rhi::SwapChain* ownedSwapChain, core::Array<rhi::CommandPool*>&& pools,
                           core::Array<rhi::Fence*>&& slotFences)
    : graphicsDevice(&device), window(&shellWindow), surface(ownedSurface), swapChain(ownedSwapChain),
      commandPools(std::move(pools)), fences(std::move(slotFences)), width(shellWindow.Width()),
      height(shellWindow.Height())
{
    // Zero marks a slot that has submitted nothing, and the fences are created at 0, so the first
    // submission signals 1. The size is read from the member array, since the parameter has been
    // moved from.
    fenceValues.Resize(fences.Size(), 0);
}

RenderWindow::~RenderWindow()
{
    rhi::Device* device = graphicsDevice->Raw();
    if (device)
    {
        // Command buffers from any slot may still be running, and their pools and the swap chain
        // images must outlive that work.
        device->WaitIdle();
        DestroyObjects(*device, commandPools, fences, swapChain, surface);
    }
    data.Reset();
}

// Static, so that GraphicsDevice can also call it for a half-built set before any RenderWindow
// exists. The two arrays may differ in length.
void RenderWindow::DestroyObjects(rhi::Device& device, core::Array<rhi::CommandPool*>& pools,
                                  core::Array<rhi::Fence*>& fences, rhi::SwapChain*& swapChain,
                                  rhi::Surface*& surface)
{
    for (rhi::CommandPool*& pool : pools)
        device.DestroyCommandPool(pool);
    for (rhi::Fence*& fence : fences)
        device.DestroyFence(fence);
    device.DestroySwapChain(swapChain);
    device.DestroySurface(surface);
}

bool RenderWindow::SlotFinished(uint32_t slot) const
{
    if (slot >= fences.Size() || slot >= fenceValues.Size())
        return false;
    const uint64_t value = fenceValues[slot];
    // Fence values only grow, so a completed value above the stored one also means the slot's work
    // is done.
    return value == 0 || fences[slot]->CompletedValue() >= value;
}

// Returns false when the device is lost or the time runs out, and the caller then skips the frame.
// The slot must be in range; BeginFrame ensures that with its modulo.
bool RenderWindow::WaitForSlot(uint32_t slot)
{
    const uint64_t value = fenceValues[slot];
    if (value == 0)
        return true; // nothing was submitted from this slot yet
    rhi::Device* device = graphicsDevice->Raw();
    // Slices instead of one unbounded wait: a hung or lost GPU must not freeze the main thread.
    for (uint32_t slice = 0; slice < kFrameWaitSlices; ++slice)
    {
        if (fences[slot]->Wait(value, kFrameWaitSliceNs))
            return true;
        if (device->IsLost())
            return false;
    }
    // The limit comes to 100,000,000 / 1,000,000 * 50 = 5000 ms.
    rhi::LogWarningf("[RHI] RenderWindow: frame slot %u did not finish within %llu ms; frame skipped", slot,
                     static_cast<unsigned long long>(kFrameWaitSliceNs / 1000000 * kFrameWaitSlices));
    return false;
}

void RenderWindow::RecreateSwapChain()
{
    const uint32_t newWidth = window->Width();
    const uint32_t newHeight = window->Height();
    if (newWidth == 0 || newHeight == 0)
        return; // nothing to present to; the next frame that can be drawn tries again
    // Earlier frames may still be using the current images, so the GPU is drained before the
    // resize replaces them.
    graphicsDevice->Raw()->WaitIdle();
    if (swapChain->Resize(newWidth, newHeight) == rhi::kStatusOk)
    {
        // The recorded size changes only after a successful resize, so it keeps describing the
        // swap chain as it was last sized.
        width = newWidth;
        height = newHeight;
    }
}

FrameContext RenderWindow::BeginFrame()
{
    rhi::Device* device = graphicsDevice->Raw();
    // These checks come before the fence wait, so a window that cannot be drawn costs no waiting
    // time.
    if (window->IsMinimized() || window->Width() == 0 || window->Height() == 0 || !device || device->IsLost())
        return {};
    if (fences.IsEmpty())
        return {};
    const uint32_t slot = graphicsDevice->CurrentFrame() % static_cast<uint32_t>(fences.Size());
    if (!WaitForSlot(slot))
        return {};
    // A failed acquisition gives up this frame even if the swap chain is then resized; a later
    // call acquires from the new images.
    if (swapChain->AcquireNextImage() != rhi::kStatusOk)
    {
        RecreateSwapChain();
        return {};
    }
    rhi::CommandPool* pool = commandPools[slot];
    rhi::CommandEncoder* encoder = nullptr;
    // Resetting the pool reclaims the memory of its earlier command buffers, which is allowed only
    // because WaitForSlot has confirmed that the GPU finished them.
    if (pool->Reset() != rhi::kStatusOk || pool->CreateEncoder(encoder) != rhi::kStatusOk || !encoder)
        return {};

    FrameContext frame;
    frame.valid = true;
    frame.window = this;
    frame.frameIndex = slot;
    frame.width = swapChain->Width();
    frame.height = swapChain->Height();
    frame.encoder = encoder;
    frame.pool = pool;
    frame.backbuffer = swapChain->CurrentTexture();
    frame.backbufferView = swapChain->CurrentTextureView();
    // The image's old contents are not kept.
    encoder->TransitionTexture(frame.backbuffer, rhi::ResourceState::Undefined, rhi::ResourceState::RenderTarget);
    return frame;
}

void RenderWindow::EndFrame(FrameContext& frame)
{
    if (!frame.valid || !frame.encoder)
        return;
    // A barrier cannot be recorded inside a pass: close a back-buffer pass left open.
    frame.EndBackbufferPass();
    rhi::CommandEncoder* encoder = frame.encoder;
    encoder->TransitionTexture(frame.backbuffer, rhi::ResourceState::RenderTarget, rhi::ResourceState::Present);
    rhi::CommandBuffer* commands = encoder->Finish();

    const uint32_t slot = frame.frameIndex;
    // Each slot counts for itself. After a failed submission the stored value stays, say, 4, so
    // the next attempt signals 5 again and no one waits for a signal that was never queued.
    const uint64_t next = fenceValues[slot] + 1;
    rhi::Queue* queue = graphicsDevice->GfxQueue();
    const int status = commands ? queue->Submit(core::Span<rhi::CommandBuffer* const>(&commands, 1), fences[slot], next)
                                : rhi::kStatusBackendFailure;
    if (status == rhi::kStatusOk)
    {
        // Only work that reached the GPU is waited for when the slot comes round again.
        fenceValues[slot] = next;
        m_submitFailureLogged = false;
    }
    else if (!m_submitFailureLogged)
    {
        rhi::LogErrorf("[RHI] RenderWindow: submitting the frame failed (status %d)", status);
        m_submitFailureLogged = true;
    }

    if (swapChain->Present(queue) != rhi::kStatusOk)
        RecreateSwapChain();

    frame.pool->DestroyEncoder(frame.encoder);
    // With the encoder cleared, a second EndFrame on the same context returns at once and
    // BeginBackbufferPass gives null.
    frame.encoder = nullptr;
}

rhi::RenderPassEncoder* FrameContext::BeginBackbufferPass(rhi::ClearColor clear)
{
    if (!encoder)
        return nullptr;
    rhi::RenderPassDesc desc;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments[0].view = backbufferView;
    desc.colorAttachments[0].loadOp = rhi::LoadOp::Clear;
    desc.colorAttachments[0].storeOp = rhi::StoreOp::Store;
    desc.colorAttachments[0].clearColor = clear;
    desc.hasDepthStencil = false;
    pass = encoder->BeginRenderPass(desc);
    return pass;
}

void FrameContext::EndBackbufferPass()
{
    if (pass)
        pass->End();
    // Forgetting the pass makes a repeated call harmless, which lets EndFrame call this whether or
    // not a pass is open.
    pass = nullptr;
}

void FrameContext::Clear(float r, float g, float b, float a)
{
    // The clear happens through the pass's load operation, so no draw is recorded between begin
    // and end.
    if (BeginBackbufferPass(rhi::ClearColor{r, g, b, a}))
        EndBackbufferPass();
}

} // namespace foundation::graphics
