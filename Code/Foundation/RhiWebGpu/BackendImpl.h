// The WebGPU backend's objects, private to the module and its tests.
#pragma once

#include "Foundation/RhiWebGpu/Api.h"
#include "Foundation/RhiWebGpu/Backend.h"

namespace foundation::rhi::webgpu {

class WebGpuAdapter final : public Adapter
{
public:
    WebGpuAdapter(const WebGpuApi* api, WGPUInstance instance, WGPUAdapter adapter, core::IAllocator* allocator) noexcept
        : m_api(api), m_instance(instance), m_adapter(adapter), m_allocator(allocator)
    {
    }

    // Name, ids and type from the library; its limits when the limits query succeeds (the
    // record's defaults otherwise); the four features the engine uses.
    void GetInfo(AdapterInfo& info) override;
    // A device with every capability of Device.h's list the adapter has (Device.cpp).
    int CreateDevice(const DeviceDesc& desc, Device*& out) override;

    WGPUAdapter Handle() const noexcept { return m_adapter; }
    uint32_t WgpuBackendType() const;

private:
    const WebGpuApi* m_api;
    WGPUInstance m_instance;
    WGPUAdapter m_adapter;
    core::IAllocator* m_allocator;
};

class WebGpuBackend final : public Backend
{
public:
    explicit WebGpuBackend(core::IAllocator& allocator) noexcept : m_allocator(&allocator) {}

    Span<Adapter*> EnumerateAdapters() override;
    int CreateSurface(void* windowHandle, void* displayHandle, Surface*& out, SurfacePlatform platform) override;
    void Destroy() override;

    int Initialize(const WebGpuBackendDesc& desc);
    void EnumerateNow();
    // Releases the adapters and the instance and unloads the library; the object stays.
    void ReleaseAll();

    const WebGpuApi& Api() const noexcept { return m_api; }
    WGPUInstance Instance() const noexcept { return m_instance; }

private:
    core::IAllocator* m_allocator;
    WebGpuApi m_api;
    WGPUInstance m_instance = nullptr;
    core::Array<Adapter*> m_adapters;
};

} // namespace foundation::rhi::webgpu
