// The backend-neutral RHI cases run here on the WebGPU backend over the engine's shim, on the
// machine's device (lavapipe in CI): the library's uncaptured errors and a lost device fail a test.
#include "Foundation/RhiWebGpu/Backend.h"
#include "Support/RhiDeviceFixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>

namespace foundation::rhi::testing_support {

std::vector<NamedBackend> SuiteBackends()
{
    NamedBackend webgpu;
    webgpu.name = "WebGpu";
    webgpu.logPrefix = "[webgpu] ";
    webgpu.create = [](Backend*& out, core::IAllocator& allocator) {
        unsetenv("ENV_WEBGPU_WGSL");
        unsetenv("ENV_WEBGPU_ADAPTER");
        const char* path = WEBGPU_SHIM_LIBRARY;
        const core::StringView library(reinterpret_cast<const char8_t*>(path), std::strlen(path));
        return webgpu::CreateBackend(webgpu::WebGpuBackendDesc{library}, out, allocator);
    };
    webgpu.failing[0] = "[webgpu] uncaptured error";
    webgpu.failing[1] = "[webgpu] device LOST";
    // The software driver's code generator keeps blocks for the life of its module; kept loaded past
    // the instance, they stay reachable for the leak checker (see the machine fixture).
    webgpu.deviceMade = [] { ::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); };
    return {webgpu};
}

} // namespace foundation::rhi::testing_support
