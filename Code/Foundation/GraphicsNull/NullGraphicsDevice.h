// A graphics device on the null backend: everything is accepted and nothing is drawn, so the whole
// engine runs headless ("--null-gpu", and every test that needs a device but no GPU).
#pragma once

#include "Foundation/Graphics/GraphicsDevice.h"

namespace foundation::graphics {

// The null backend on the default allocator, then GraphicsDevice::FromBackend with the default
// features. ErrorCode::Unknown when the backend cannot be made.
core::Result<core::UniquePtr<GraphicsDevice>> CreateNullGraphicsDevice(uint32_t framesInFlight);

} // namespace foundation::graphics
