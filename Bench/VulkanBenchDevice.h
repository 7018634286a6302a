// The device the Vulkan benchmarks measure on: the backend, without its validation layer, on the
// machine's first adapter (the software device in CI).
#pragma once

#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/RhiVulkan/Device.h"

// Null when there is no backend, no adapter or no device; `backend` is then whatever was made, for
// the caller to destroy as it would on success.
inline foundation::rhi::vulkan::VkDeviceImpl* CreateBenchDevice(foundation::rhi::Backend*& backend)
{
    using namespace foundation::rhi;
    if (vulkan::CreateBackend(vulkan::VkBackendDesc{}, backend, foundation::core::DefaultAllocator()) != 0 ||
        backend->EnumerateAdapters().Size() == 0)
        return nullptr;
    Device* created = nullptr;
    if (backend->EnumerateAdapters()[0]->CreateDevice(DeviceDesc{}, created) != 0)
        return nullptr;
    return static_cast<vulkan::VkDeviceImpl*>(created);
}
