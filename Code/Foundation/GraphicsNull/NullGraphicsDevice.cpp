/*
 * Builds a null backend on the default allocator and hands it to GraphicsDevice::FromBackend; if
 * the backend fails, the call ends before any device exists.
 */
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"

#include "Foundation/RhiNull/NullBackend.h"

namespace foundation::graphics {

core::Result<core::UniquePtr<GraphicsDevice>> CreateNullGraphicsDevice(uint32_t framesInFlight)
{
    rhi::Backend* backend = nullptr;
    if (rhi::null::CreateNullBackend(backend, core::DefaultAllocator()) != rhi::kStatusOk)
        return core::ErrorCode::Unknown;
    return GraphicsDevice::FromBackend(backend, framesInFlight, rhi::AdapterInfo::Features{});
}

} // namespace foundation::graphics
