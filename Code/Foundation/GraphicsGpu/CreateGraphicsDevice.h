// The graphics device for the backend a request names: the player's one way to bring up the GPU.
//
// Backends of this build: Null. The Vulkan and WebGPU backends are not part of it yet: asking for
// them logs why and fails, as does D3D12 (never implemented, failing without a message), so the
// player ends with its device-creation error.
#pragma once

#include "Foundation/Graphics/GraphicsDevice.h"

namespace foundation::graphics {

// Null: CreateNullGraphicsDevice (validation does not apply). Vulkan, WebGpu: log that the backend
// is missing and fail. D3D12: fails at once. Any other value: GraphicsDevice::FromBackend with no
// backend, which reports it. Failures answer ErrorCode::Unknown.
core::Result<core::UniquePtr<GraphicsDevice>> CreateGraphicsDevice(const GraphicsDeviceDesc& desc);

} // namespace foundation::graphics
