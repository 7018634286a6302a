// The graphics device for the backend a request names: the player's one way to bring up the GPU.
//
// Backends of this build: Vulkan, WebGPU and Null. WebGPU opens its library (libwgpu_native.so)
// beside the executable or in the install prefix; without it, asking for WebGPU fails with one
// line, and D3D12 (never implemented) fails without a message, so the player ends with its
// device-creation error.
//
// Bringing up a GPU device is mostly the driver's start-up (loading it, creating the instance and
// the device), which needs no window; PendingGraphicsDevice runs it on a worker thread while the
// caller opens its window, and hands the device to the caller's thread afterwards.
#pragma once

#include "Foundation/Core/Threading/Thread.h"
#include "Foundation/Graphics/GraphicsDevice.h"
#include "Foundation/Rhi/Log.h"

namespace foundation::graphics {

// Null: CreateNullGraphicsDevice (validation does not apply). Vulkan: the Vulkan backend (with the
// driver's validation layers when validation is asked for), then GraphicsDevice::FromBackend.
// WebGpu: the WebGPU backend from an empty description (the library's default places), then
// GraphicsDevice::FromBackend. Validation puts the validating wrapper over either real backend.
// D3D12: fails at once. Any other value: GraphicsDevice::FromBackend with no backend, which
// reports it. Failures answer ErrorCode::Unknown.
core::Result<core::UniquePtr<GraphicsDevice>> CreateGraphicsDevice(const GraphicsDeviceDesc& desc);

// CreateGraphicsDevice started on a worker thread at construction and finished by Take. What the
// creation logs through the RHI log is held back and written by Take, so the console shows it where
// a device created at that moment would have; a pending device never taken is destroyed with its
// messages unwritten, as if it had never been asked for. When no worker can be started, Take creates
// the device itself. Construction, Take and destruction belong to one thread (the caller's).
class PendingGraphicsDevice
{
public:
    explicit PendingGraphicsDevice(const GraphicsDeviceDesc& desc);
    // Waits for the worker, then destroys a device that was not taken.
    ~PendingGraphicsDevice();
    PendingGraphicsDevice(const PendingGraphicsDevice&) = delete;
    PendingGraphicsDevice& operator=(const PendingGraphicsDevice&) = delete;

    // Waits for the worker, writes the held messages and hands over the result of
    // CreateGraphicsDevice. Once only: a second call answers ErrorCode::Unknown.
    core::Result<core::UniquePtr<GraphicsDevice>> Take();

private:
    GraphicsDeviceDesc m_desc;
    rhi::LogHold m_log;
    core::Result<core::UniquePtr<GraphicsDevice>> m_result{core::ErrorCode::Unknown};
    core::Thread m_worker;
    bool m_taken = false;
};

} // namespace foundation::graphics
