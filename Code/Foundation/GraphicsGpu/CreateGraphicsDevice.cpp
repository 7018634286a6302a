#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"

#include "Foundation/GraphicsNull/NullGraphicsDevice.h"

namespace foundation::graphics {

core::Result<core::UniquePtr<GraphicsDevice>> CreateGraphicsDevice(const GraphicsDeviceDesc& desc)
{
    rhi::Backend* backend = nullptr;
    switch (desc.backend)
    {
    case BackendType::Null:
        return CreateNullGraphicsDevice(desc.framesInFlight);
    case BackendType::WebGpu:
        rhi::LogErrorf("[webgpu] CreateBackend: the WebGPU backend is not part of this build");
        rhi::LogErrorf("CreateGraphicsDevice: WebGPU CreateBackend failed");
        return core::ErrorCode::Unknown;
    case BackendType::Vulkan:
        rhi::LogErrorf("[Vulkan] CreateBackend: the Vulkan backend is not part of this build");
        return core::ErrorCode::Unknown;
    case BackendType::D3D12:
        return core::ErrorCode::Unknown;
    default:
        break; // no backend: FromBackend reports it
    }
    // The validating wrapper stands over a real backend only; there is none to wrap here.
    return GraphicsDevice::FromBackend(backend, desc.framesInFlight, desc.features);
}

} // namespace foundation::graphics
