// The Vulkan backend: the default GPU backend of the player, over the system's Vulkan loader.
//
// This is the module's only public header; it carries no Vulkan type. The other headers of this
// directory include the Vulkan headers and are private to the backend (and its tests).
//
// Ownership: the backend is allocated from the allocator given to CreateBackend; its adapters,
// devices and every device object come from the same allocator. One thread at a time: the backend
// and its device may be created on a worker and handed over (the player brings them up beside its
// window), then used from the main thread only. The driver may report validation messages from any
// thread (they touch an atomic counter and the RHI log only).
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::rhi::vulkan {

struct VkBackendDesc
{
    // The Khronos validation layer and the debug messenger; when the layer or the debug-utils
    // extension is not installed, a warning is logged and the backend comes up without them.
    bool validation = false;
};

// 0 with `out` set; 4 when the allocator has no room; 1 when the instance cannot be created.
int CreateBackend(const VkBackendDesc& desc, Backend*& out, core::IAllocator& allocator);

// Validation error messages reported by the driver's layers in this process so far.
uint32_t ValidationErrorCount() noexcept;

} // namespace foundation::rhi::vulkan
