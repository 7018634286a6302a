// A render window: the surface, swap chain and per-frame-slot command pools and fences of one shell
// window, and the acquire, record, submit and present protocol of a frame.
//
// Per frame: BeginFrame waits until the slot's previous work is done (bounded, watching for a lost
// device), acquires an image, opens an encoder and moves the back buffer to RenderTarget; the
// application records into the FrameContext; EndFrame moves the back buffer to Present, submits
// with the slot's fence and presents. A frame that cannot begin (minimized or zero-sized window,
// lost device, no image, no encoder, the slot's work not finishing) is skipped and the next one
// tries again. A swap chain that reports itself out of date on acquisition or presentation is
// recreated at the window's current size.
//
// Ownership: created only by GraphicsDevice::CreateRenderWindow; owns its GPU objects and the
// attached IRenderWindowData; the shell window and the graphics device must outlive it. Main
// thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Graphics/GraphicsDevice.h"

#include <cstdint>

namespace foundation::graphics {

// Per-window state that the application attaches to a render window.
class IRenderWindowData
{
public:
    virtual ~IRenderWindowData() = default;
};

// One frame being recorded. An invalid context has every field zero or null.
struct FrameContext
{
    bool valid = false;
    RenderWindow* window = nullptr;
    uint32_t frameIndex = 0; // the frame slot, 0 to framesInFlight - 1
    uint32_t width = 0;      // the swap chain's current size
    uint32_t height = 0;
    rhi::CommandEncoder* encoder = nullptr; // recording
    rhi::CommandPool* pool = nullptr;       // the slot's
    rhi::Texture* backbuffer = nullptr;     // the acquired image, in RenderTarget
    rhi::TextureView* backbufferView = nullptr;
    rhi::RenderPassEncoder* pass = nullptr; // the pass opened by BeginBackbufferPass

    // A pass over the back buffer that clears it to `clear`; null without an encoder.
    rhi::RenderPassEncoder* BeginBackbufferPass(rhi::ClearColor clear);
    void EndBackbufferPass();
    // Clears the back buffer with an empty pass.
    void Clear(float r, float g, float b, float a);
};

class RenderWindow
{
    friend class GraphicsDevice;
    struct Key
    {
    };

public:
    RenderWindow(Key, GraphicsDevice& graphicsDevice, shell::IWindow& window, rhi::Surface* surface,
                 rhi::SwapChain* swapChain, core::Array<rhi::CommandPool*>&& commandPools,
                 core::Array<rhi::Fence*>&& fences);
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;
    // Waits for the device to be idle; destroys the pools, the fences, the swap chain and the
    // surface in that order, then the attached data.
    ~RenderWindow();

    FrameContext BeginFrame();
    // Nothing for an invalid context.
    void EndFrame(FrameContext& frame);

    shell::IWindow* Window() const noexcept { return window; }
    rhi::SwapChain* Swap() const noexcept { return swapChain; }
    IRenderWindowData* Data() const noexcept { return data.Get(); }
    // Replaces the attached data, destroying the previous one.
    void SetData(core::UniquePtr<IRenderWindowData> newData) { data = static_cast<core::UniquePtr<IRenderWindowData>&&>(newData); }

    // How long BeginFrame waits for a frame slot: slices of this many nanoseconds, with a device
    // lost check between them, up to this many slices before the frame is skipped.
    static constexpr uint64_t kFrameWaitSliceNs = 100'000'000;
    static constexpr uint32_t kFrameWaitSlices = 50;

    GraphicsDevice* graphicsDevice;
    shell::IWindow* window;
    rhi::Surface* surface;
    rhi::SwapChain* swapChain;
    core::Array<rhi::CommandPool*> commandPools; // one per frame in flight
    core::Array<rhi::Fence*> fences;             // one per frame in flight
    // The value each slot's fence reaches when the slot's last successful submission completes.
    core::Array<uint64_t> fenceValues;
    uint32_t width;  // the window size the swap chain was last sized for
    uint32_t height;
    core::UniquePtr<IRenderWindowData> data;

    // Whether the last submission from frame slot `slot` has completed (true when none was made);
    // a look at its fence, never a wait. False for a slot the window does not have.
    bool SlotFinished(uint32_t slot) const;

private:
    // Destroys the pools, the fences, the swap chain and the surface, in that order: the order of
    // both the destructor and a creation that failed part way.
    static void DestroyObjects(rhi::Device& device, core::Array<rhi::CommandPool*>& pools,
                               core::Array<rhi::Fence*>& fences, rhi::SwapChain*& swapChain, rhi::Surface*& surface);
    bool WaitForSlot(uint32_t slot);
    // After an out-of-date acquisition or presentation: the swap chain at the window's size now.
    void RecreateSwapChain();

    bool m_submitFailureLogged = false;
};

} // namespace foundation::graphics
