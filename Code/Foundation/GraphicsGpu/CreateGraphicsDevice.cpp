/*
 * Creates a graphics device for the requested backend, either directly or on a worker thread.
 * CreateGraphicsDevice makes the backend, optionally wraps it for validation and hands it to
 * GraphicsDevice::FromBackend. PendingGraphicsDevice runs that same function on its worker, and
 * Take joins the worker before touching the result, so the two threads do not use it at once.
 */
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"

#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiWebGpu/Backend.h"

namespace foundation::graphics {

core::Result<core::UniquePtr<GraphicsDevice>> CreateGraphicsDevice(const GraphicsDeviceDesc& desc)
{
    rhi::Backend* backend = nullptr;
    switch (desc.backend)
    {
    case BackendType::Null:
        // Returns directly, so the validation wrapper and the requested features do not apply to
        // the null device.
        return CreateNullGraphicsDevice(desc.framesInFlight);
    case BackendType::WebGpu:
        if (rhi::webgpu::CreateBackend(rhi::webgpu::WebGpuBackendDesc{}, backend, core::DefaultAllocator()) != rhi::kStatusOk)
        {
            rhi::LogErrorf("CreateGraphicsDevice: WebGPU CreateBackend failed");
            return core::ErrorCode::Unknown;
        }
        break;
    case BackendType::Vulkan: {
        rhi::vulkan::VkBackendDesc vulkanDesc;
        vulkanDesc.validation = desc.validation;
        if (rhi::vulkan::CreateBackend(vulkanDesc, backend, core::DefaultAllocator()) != rhi::kStatusOk)
        {
            rhi::LogErrorf("CreateGraphicsDevice: Vulkan CreateBackend failed");
            return core::ErrorCode::Unknown;
        }
        break;
    }
    case BackendType::D3D12:
        return core::ErrorCode::Unknown;
    default:
        break; // no backend: FromBackend reports it
    }
    if (desc.validation && backend)
    {
        // Wrapping comes before FromBackend so that the adapters and the device are obtained
        // through the wrapper.
        backend = rhi::validation::CreateValidatedBackend(backend, core::DefaultAllocator());
        if (!backend)
            return core::ErrorCode::Unknown;
    }
    return GraphicsDevice::FromBackend(backend, desc.framesInFlight, desc.features);
}

PendingGraphicsDevice::PendingGraphicsDevice(const GraphicsDeviceDesc& desc) : m_desc(desc)
{
    m_worker = core::Thread([this] {
        m_log.Begin();
        m_result = CreateGraphicsDevice(m_desc);
        m_log.End();
    });
}

PendingGraphicsDevice::~PendingGraphicsDevice()
{
    // The worker writes to members through `this`, so it must end before they are destroyed, even
    // if Take was not called.
    m_worker.Join();
}

// Hands the result out once; a second call gets Unknown because the first has moved it away.
core::Result<core::UniquePtr<GraphicsDevice>> PendingGraphicsDevice::Take()
{
    if (m_taken)
        return core::ErrorCode::Unknown;
    m_taken = true;
    if (m_worker.IsJoinable())
    {
        m_worker.Join();
        m_log.Release();
    }
    else
        m_result = CreateGraphicsDevice(m_desc);
    return static_cast<core::Result<core::UniquePtr<GraphicsDevice>>&&>(m_result);
}

} // namespace foundation::graphics
