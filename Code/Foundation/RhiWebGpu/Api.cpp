/*
 * Opens the WebGPU library from a list of candidate paths, fills the function table by symbol
 * name, and runs the waits that make callback-based requests look like blocking calls. A caller
 * makes a request record, passes it to the library and pumps until its flag is set; the callback
 * settles the record during a pump. If the waiter has given up by then, the callback frees the
 * record itself. Loading must come first, since the pumps call through the table.
 */
#include "Foundation/RhiWebGpu/Api.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/Rhi/Types.h"

#include <sched.h>

#ifndef ENGINE_INSTALL_LIBDIR
#define ENGINE_INSTALL_LIBDIR "/usr/local/lib"
#endif

namespace foundation::rhi::webgpu {

const char* const kWebGpuEntryPointNames[kWebGpuEntryPointCount] = {
#define WGPU_X(ret, name, params) #name,
    WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X
};

namespace {

constexpr char8_t kLibraryName[] = u8"libwgpu_native.so";

// The caller's path first, then beside the executable and the install prefix, whatever the
// path did: the player passes none, and a wrong one still finds the installed library.
core::Array<core::String> Candidates(core::StringView path)
{
    return core::RuntimeLibraryCandidates(path, false, core::StringView(kLibraryName),
        core::StringView(reinterpret_cast<const char8_t*>(ENGINE_INSTALL_LIBDIR)));
}

} // namespace

int LoadWebGpuApi(WebGpuApi& api, core::StringView path)
{
    void* library = nullptr;
    core::String opened;
    // The first candidate that opens ends the search, even if it turns out to lack an entry point;
    // later ones are then not tried.
    for (const core::String& candidate : Candidates(path))
    {
        // The loader takes a C string, which would end at an embedded NUL and name a different
        // file.
        if (core::detail::HasEmbeddedNul(candidate))
            continue;
        library = core::sys::LibraryOpen(reinterpret_cast<const char*>(candidate.CStr()));
        if (library != nullptr)
        {
            opened = candidate;
            break;
        }
    }
    if (library == nullptr)
        return kStatusLibraryNotFound;

    bool complete = true;
#define WGPU_X(ret, name, params)                                                    \
    api.name = reinterpret_cast<PFN_##name>(core::sys::LibrarySymbol(library, #name)); \
    complete = complete && api.name != nullptr;
    WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X
    api.library = library;
    // The handle is already stored in `api`, so unloading here can close it; pointers resolved so
    // far stay in the table.
    if (!complete)
    {
        UnloadWebGpuApi(api);
        return kStatusNotSupported;
    }
    LogInfof("[webgpu] library: %s", reinterpret_cast<const char*>(opened.CStr()));
    return kStatusOk;
}

void UnloadWebGpuApi(WebGpuApi& api)
{
    if (api.library != nullptr)
        core::sys::LibraryClose(api.library);
    api.library = nullptr;
}

void WebGpuApi::PumpUntil(WGPUInstance instance, const bool& flag) const
{
    // Callbacks set the flag inside the call. The loop also ends at its bound with the flag still
    // false, so callers must test it afterwards.
    for (uint32_t i = 0; i < kPumpInstanceBound && !flag; ++i)
        wgpuInstanceProcessEvents(instance);
}

void WebGpuApi::PumpUntilWithDevice(WGPUInstance instance, WGPUDevice device, const bool& flag) const
{
    for (uint32_t i = 0; i < kPumpDeviceBound && !flag; ++i)
    {
        if (i >= kPumpSpinsBeforeYield)
            sched_yield();
        wgpuInstanceProcessEvents(instance);
        if (flag || device == nullptr)
            continue;
        wgpuDevicePoll(device, 0, nullptr);
    }
}

WebGpuRequest* NewRequest(core::IAllocator& allocator, const WebGpuApi& api)
{
    WebGpuRequest* request = allocator.New<WebGpuRequest>();
    if (request != nullptr)
    {
        request->allocator = &allocator;
        request->api = &api;
    }
    return request;
}

void FreeRequest(WebGpuRequest* request)
{
    if (request != nullptr)
        request->allocator->Delete(request);
}

bool SettleRequest(WebGpuRequest* request, uint32_t status, void* produced,
    void (*release)(const WebGpuApi& api, void* produced))
{
    if (request->abandoned)
    {
        // Releasing needs the table pointer held in the record, so it comes before the record is
        // freed.
        if (produced != nullptr && release != nullptr)
            release(*request->api, produced);
        FreeRequest(request);
        return false;
    }
    request->status = status;
    request->result = produced;
    request->done = true;
    return true;
}

} // namespace foundation::rhi::webgpu
