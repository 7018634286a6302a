// The windowed device layer: picks the backend named on the command line, owns the one backend and
// device of the process with its graphics queue, and makes a RenderWindow for each shell window.
//
// Ownership: GraphicsDevice owns its backend and device (destroyed in that reverse order after the
// device is idle); every RenderWindow it made must be destroyed before it. The backend-specific
// factories are elsewhere: CreateNullGraphicsDevice in foundation.graphics.null, and
// CreateGraphicsDevice (which picks among every backend of the build) in foundation.graphics.gpu.
// Failures are logged through the RHI log and answered with ErrorCode::Unknown.
//
// Main thread only.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::shell {
class IWindow;
}

namespace foundation::graphics {

// D3D12 is a value that no backend of this build implements: selecting it fails device creation.
enum class BackendType : uint8_t
{
    Vulkan = 0,
    D3D12 = 1,
    Null = 2,
    WebGpu = 3,
};

struct GraphicsDeviceDesc
{
    BackendType backend = BackendType::Vulkan;
    bool validation = false; // the validating wrapper and the driver's validation layers
    uint32_t framesInFlight = 2;
    rhi::AdapterInfo::Features features; // requested of the device
};

// The first of argv[1] .. argv[argc - 1] that equals a backend switch exactly decides:
// "--vulkan"/"--vk", "--dx12"/"--d3d12", "--webgpu"/"--wgpu", "--null-gpu". Otherwise `fallback`.
BackendType SelectBackendFromArguments(int argc, char** argv, BackendType fallback);

// What a render window's swap chain is made with; the defaults are the player's main window's.
struct RenderWindowDesc
{
    rhi::TextureFormat format = rhi::TextureFormat::BGRA8UnormSrgb;
    rhi::PresentMode presentMode = rhi::PresentMode::Fifo;
    uint32_t bufferCount = 2;
};

class RenderWindow;

class GraphicsDevice
{
    struct Key
    {
    };

public:
    // Takes over `backend` (destroying it on failure): the preferred adapter creates a device with
    // `features` requested and one graphics queue. framesInFlight 0 counts as 1.
    static core::Result<core::UniquePtr<GraphicsDevice>> FromBackend(rhi::Backend* backend, uint32_t framesInFlight,
                                                                     const rhi::AdapterInfo::Features& features);

    GraphicsDevice(Key, rhi::Backend* backend, rhi::Device* device, rhi::Queue* queue, uint32_t framesInFlight);
    GraphicsDevice(const GraphicsDevice&) = delete;
    GraphicsDevice& operator=(const GraphicsDevice&) = delete;
    // Waits for the device to be idle, then destroys the device and the backend.
    ~GraphicsDevice();

    rhi::Device* Raw() const noexcept { return device; }
    rhi::Queue* GfxQueue() const noexcept { return graphicsQueue; }
    uint32_t FramesInFlight() const noexcept { return framesInFlight; }
    uint32_t CurrentFrame() const noexcept { return currentFrame; }
    // The next frame slot, modulo the frames in flight.
    void AdvanceFrame() noexcept { currentFrame = (currentFrame + 1) % framesInFlight; }

    // A surface for the window's native handles, a swap chain of the window's current size and,
    // per frame in flight, a graphics command pool and a fence.
    core::Result<core::UniquePtr<RenderWindow>> CreateRenderWindow(shell::IWindow& window,
                                                                   const RenderWindowDesc& desc);

    rhi::Backend* backend;
    rhi::Device* device;
    rhi::Queue* graphicsQueue; // owned by the device
    uint32_t framesInFlight;   // at least 1
    uint32_t currentFrame = 0;
};

} // namespace foundation::graphics
