// The WebGPU library's function table and its loader, and the two waits that turn the library's
// callbacks into blocking calls. Private to the WebGPU backend (it carries the library's C types).
//
// The library is opened at run time, never linked: `LoadWebGpuApi` resolves the 112 entry points
// of WebGpuC.h into one `WebGpuApi`, which the backend owns and every WebGPU object points to.
// Asynchronous library calls use callback mode 2 (AllowProcessEvents), so callbacks run only
// inside the pumps below, on the thread that pumps. Written once by the loader, then only read.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Types.h"
#include "Foundation/RhiWebGpu/WebGpuC.h"

#include <cstddef>
#include <cstdint>

namespace foundation::rhi::webgpu {

inline constexpr size_t kWebGpuEntryPointCount = 112;
inline constexpr uint32_t kPumpInstanceBound = 100000;   // ProcessEvents calls of PumpUntil
inline constexpr uint32_t kPumpDeviceBound = 1000000;    // iterations of PumpUntilWithDevice
inline constexpr uint32_t kPumpSpinsBeforeYield = 1024;  // then each iteration yields first

struct WebGpuApi
{
#define WGPU_X(ret, name, params) PFN_##name name = nullptr;
    WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X
    void* library = nullptr;     // the loader's handle; null when nothing is loaded
    bool instanceSpirV = false;  // the instance was created with the SPIR-V shader-source feature
    bool frameOpen = false;      // NoteFrameOpen/NoteFrameClosed; nothing reads it

    // Processes instance events until `flag` is set, at most kPumpInstanceBound calls.
    void PumpUntil(WGPUInstance instance, const bool& flag) const;
    // The same with a non-blocking device poll after each event pass (no device: events only),
    // at most kPumpDeviceBound iterations. From the 1025th iteration each one first yields the
    // processor: the work waited for runs on the driver's threads, which a pure spin starves on a
    // loaded machine.
    void PumpUntilWithDevice(WGPUInstance instance, WGPUDevice device, const bool& flag) const;
    // Nothing on this platform; the fence wait calls it once per iteration.
    void YieldToEventLoop() const {}
    void NoteFrameOpen() { frameOpen = true; }
    void NoteFrameClosed() { frameOpen = false; }
};

// The 112 names in table order.
extern const char* const kWebGpuEntryPointNames[kWebGpuEntryPointCount];

// 0 when a library opened and every entry point resolved; 5 when none could be opened; 6 when
// one lacks an entry point (it is closed again). Tried in order: `path` when not empty, then
// "libwgpu_native.so" in the executable's folder, then in the install prefix's library folder;
// never a bare name on the loader's search path. Logs "[webgpu] library: <path>" on success.
int LoadWebGpuApi(WebGpuApi& api, core::StringView path);
// Closes the library if open and clears the handle; the pointers must not be called afterwards.
void UnloadWebGpuApi(WebGpuApi& api);

// The record of one blocking request: passed as the callback's first user data, freed by the
// waiter when the pump returns with `done` set, and otherwise, after the waiter gave up, by the
// late callback (SettleRequest), which also releases what the request produced.
struct WebGpuRequest
{
    core::IAllocator* allocator = nullptr;
    const WebGpuApi* api = nullptr;
    bool done = false;
    bool abandoned = false;
    uint32_t status = 0;
    void* result = nullptr; // what the request produced (a device, for instance)
};

// Null when the allocator has no room.
WebGpuRequest* NewRequest(core::IAllocator& allocator, const WebGpuApi& api);
void FreeRequest(WebGpuRequest* request);
// For callbacks: on a live request stores the outcome, sets `done` and returns true. On an
// abandoned one releases `produced` (when not null) with `release`, frees the record and returns
// false: the waiter is gone.
bool SettleRequest(WebGpuRequest* request, uint32_t status, void* produced,
    void (*release)(const WebGpuApi& api, void* produced));

} // namespace foundation::rhi::webgpu
