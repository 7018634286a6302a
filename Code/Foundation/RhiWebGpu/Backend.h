// The WebGPU backend: the RHI backend over the WebGPU library the engine opens at run time
// (libwgpu_native.so; Api.h). This is the module's public header; it carries no WebGPU type.
//
// Ownership: the backend is allocated from the allocator given to CreateBackend, and so are its
// adapters. Main thread only; the library's callbacks run inside the backend's own pumps.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::rhi::webgpu {

struct WebGpuBackendDesc
{
    // The library to open; empty (the player) tries only the executable's folder and the install
    // prefix.
    core::StringView libraryPath;
};

// 0 with `out` set; 5 when no library was found, 6 when it lacks an entry point, 1 when no
// instance could be created, 4 when the allocator has no room. Nothing is logged for 5 and 6.
int CreateBackend(const WebGpuBackendDesc& desc, Backend*& out, core::IAllocator& allocator);

// What the adapter order looks at: the adapter's type and the library's backend type.
struct AdapterOrderKey
{
    AdapterType type = AdapterType::Unknown;
    uint32_t backendType = 0;
};

// Enumeration indices in preference order. Default: by type (discrete, integrated, unknown,
// CPU), then adapters on Vulkan or Metal before the others, stable. `variable` is the value of
// "ENV_WEBGPU_ADAPTER" (null or empty: unset): a decimal index below the count puts that adapter
// first and the others by type alone, and is logged; anything else logs an error and keeps the
// default order.
core::Array<uint32_t> OrderAdapters(Span<const AdapterOrderKey> adapters, const char* variable);

} // namespace foundation::rhi::webgpu
