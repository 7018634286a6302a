// The graphics device for the backend a request names: the player's one way to bring up the GPU.
//
// Backends of this build: Vulkan and Null. The WebGPU backend is not part of it yet: asking for it
// logs why and fails, as does D3D12 (never implemented, failing without a message), so the player
// ends with its device-creation error.
#pragma once

#include "Foundation/Graphics/GraphicsDevice.h"

namespace foundation::graphics {

// Null: CreateNullGraphicsDevice (validation does not apply). Vulkan: the Vulkan backend (with the
// driver's validation layers when validation is asked for), then GraphicsDevice::FromBackend.
// WebGpu: logs that the backend is missing and fails. D3D12: fails at once. Any other value: GraphicsDevice::FromBackend with no
// backend, which reports it. Failures answer ErrorCode::Unknown.
core::Result<core::UniquePtr<GraphicsDevice>> CreateGraphicsDevice(const GraphicsDeviceDesc& desc);

} // namespace foundation::graphics
