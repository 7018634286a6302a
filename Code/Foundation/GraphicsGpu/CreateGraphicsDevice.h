// The graphics device for the backend a request names: the player's one way to bring up the GPU.
//
// Backends of this build: Null. The Vulkan and WebGPU backends are not part of it yet: asking for
// them logs why and fails, as does D3D12 (never implemented, failing without a message), so the
// player ends with its device-creation error.
#pragma once

#include "Foundation/Graphics/GraphicsDevice.h"

namespace foundation::graphics {

// Null: CreateNullGraphicsDevice (validation does not apply). Vulkan, WebGpu: their backend, the
// validating wrapper when `validation` is set, then GraphicsDevice::FromBackend. D3D12: fails at
// once. Failures answer ErrorCode::Unknown.
core::Result<core::UniquePtr<GraphicsDevice>> CreateGraphicsDevice(const GraphicsDeviceDesc& desc);

} // namespace foundation::graphics
