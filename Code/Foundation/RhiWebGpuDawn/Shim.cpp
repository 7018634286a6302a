// libwgpu_native.so: the engine's WebGPU library, a translation layer over the Dawn build of the
// npm package "bun-webgpu-linux-x64" (libwebgpu_wrapper.so, opened from this library's own folder
// or the install prefix, never by a bare name). It exports exactly the 112 entry points of
// Foundation/RhiWebGpu/WebGpuC.h. Names whose ABI is the same in both header generations jump
// straight into the library; the others copy their descriptors and translate what differs
// (instance descriptor, feature and texture-format numbers, adapter enumeration, device poll,
// submission indices, immediates, the log callback, the present status).
//
// Like the library, it is driven from one thread; only the first load is guarded.
#include "Foundation/RhiWebGpu/WebGpuC.h"
#include "Foundation/RhiWebGpuDawn/DawnC.h"
#include "Foundation/RhiWebGpuDawn/Tables.h"

#include <dlfcn.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifndef ENGINE_INSTALL_LIBDIR
// Fallback directory, used when the build does not define its own. LoadLibrary tries it second,
// after the folder this library was itself loaded from.
#define ENGINE_INSTALL_LIBDIR "/usr/local/lib"
#endif

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace lib = foundation::rhi::webgpu_dawn::lib;
using foundation::rhi::webgpu_dawn::FeatureFromLibrary;
using foundation::rhi::webgpu_dawn::FeatureToLibrary;
using foundation::rhi::webgpu_dawn::FormatFromLibrary;
using foundation::rhi::webgpu_dawn::FormatToLibrary;
using foundation::rhi::webgpu_dawn::LogLevelFromLibrary;
using foundation::rhi::webgpu_dawn::SubmissionBook;

// Names whose ABI is equal in both generations: each export is a bare jump through the slot the
// loader filled, so every argument (integers, floats, structures by value) arrives untouched.
#define SHIM_PASS_THROUGH(X)                                                                                        \
    X(wgpuInstanceProcessEvents) X(wgpuInstanceRequestAdapter) X(wgpuAdapterGetInfo) X(wgpuAdapterInfoFreeMembers)     \
    X(wgpuAdapterGetLimits) X(wgpuAdapterRelease) X(wgpuDeviceGetQueue) X(wgpuDeviceCreateBuffer)                      \
    X(wgpuBufferMapAsync) X(wgpuBufferGetConstMappedRange) X(wgpuBufferUnmap) X(wgpuBufferRelease)                     \
    X(wgpuQueueWriteBuffer) X(wgpuQueueWriteTexture) X(wgpuTextureRelease) X(wgpuTextureGetWidth)                      \
    X(wgpuTextureGetHeight) X(wgpuTextureViewRelease) X(wgpuDeviceCreateSampler) X(wgpuSamplerRelease)                 \
    X(wgpuDeviceCreateShaderModule) X(wgpuShaderModuleRelease) X(wgpuBindGroupLayoutRelease)                           \
    X(wgpuDeviceCreateBindGroup) X(wgpuBindGroupRelease) X(wgpuDeviceCreatePipelineLayout)                             \
    X(wgpuPipelineLayoutRelease) X(wgpuRenderPipelineRelease) X(wgpuDeviceCreateComputePipeline)                       \
    X(wgpuComputePipelineRelease) X(wgpuDeviceCreateCommandEncoder) X(wgpuCommandEncoderBeginRenderPass)               \
    X(wgpuCommandEncoderBeginComputePass) X(wgpuCommandEncoderCopyBufferToBuffer)                                      \
    X(wgpuCommandEncoderCopyBufferToTexture) X(wgpuCommandEncoderCopyTextureToBuffer)                                  \
    X(wgpuCommandEncoderCopyTextureToTexture) X(wgpuCommandEncoderWriteTimestamp) X(wgpuCommandEncoderResolveQuerySet) \
    X(wgpuCommandEncoderPushDebugGroup) X(wgpuCommandEncoderPopDebugGroup) X(wgpuCommandEncoderInsertDebugMarker)      \
    X(wgpuCommandEncoderFinish) X(wgpuCommandEncoderRelease) X(wgpuCommandBufferRelease)                               \
    X(wgpuRenderPassEncoderSetPipeline) X(wgpuRenderPassEncoderSetBindGroup) X(wgpuRenderPassEncoderSetVertexBuffer)   \
    X(wgpuRenderPassEncoderSetIndexBuffer) X(wgpuRenderPassEncoderSetViewport) X(wgpuRenderPassEncoderSetScissorRect)  \
    X(wgpuRenderPassEncoderSetBlendConstant) X(wgpuRenderPassEncoderSetStencilReference) X(wgpuRenderPassEncoderDraw)  \
    X(wgpuRenderPassEncoderDrawIndexed) X(wgpuRenderPassEncoderDrawIndirect) X(wgpuRenderPassEncoderDrawIndexedIndirect) \
    X(wgpuRenderPassEncoderExecuteBundles) X(wgpuRenderPassEncoderBeginOcclusionQuery)                                 \
    X(wgpuRenderPassEncoderEndOcclusionQuery) X(wgpuRenderPassEncoderEnd) X(wgpuRenderPassEncoderRelease)              \
    X(wgpuComputePassEncoderSetPipeline) X(wgpuComputePassEncoderSetBindGroup)                                         \
    X(wgpuComputePassEncoderDispatchWorkgroups) X(wgpuComputePassEncoderDispatchWorkgroupsIndirect)                    \
    X(wgpuComputePassEncoderEnd) X(wgpuComputePassEncoderRelease) X(wgpuRenderBundleEncoderSetPipeline)                \
    X(wgpuRenderBundleEncoderSetBindGroup) X(wgpuRenderBundleEncoderSetVertexBuffer)                                   \
    X(wgpuRenderBundleEncoderSetIndexBuffer) X(wgpuRenderBundleEncoderDraw) X(wgpuRenderBundleEncoderDrawIndexed)      \
    X(wgpuRenderBundleEncoderDrawIndirect) X(wgpuRenderBundleEncoderDrawIndexedIndirect) X(wgpuRenderBundleEncoderFinish) \
    X(wgpuRenderBundleEncoderRelease) X(wgpuRenderBundleRelease) X(wgpuDeviceCreateQuerySet) X(wgpuQuerySetRelease)    \
    X(wgpuInstanceCreateSurface) X(wgpuSurfaceUnconfigure) X(wgpuSurfaceGetCurrentTexture) X(wgpuSurfaceRelease)       \
    X(wgpuDeviceRelease) X(wgpuQueueSubmit) X(wgpuQueueOnSubmittedWorkDone) X(wgpuQueueRelease)

// One jump slot per pass-through name, filled once by the loader. C names, hidden, so that the
// trampolines reach them relative to the instruction pointer.
#define SHIM_X(name) extern "C" __attribute__((visibility("hidden"))) void* shim_slot_##name;
// This first pass only declares the slots. The definitions in the second pass carry no attributes
// of their own and take C linkage and hidden visibility from these declarations, so the
// declarations have to come first.
SHIM_PASS_THROUGH(SHIM_X)
#undef SHIM_X
#define SHIM_X(name) void* shim_slot_##name = nullptr;
SHIM_PASS_THROUGH(SHIM_X)
#undef SHIM_X

namespace {

// A file name only. LoadLibrary joins it to a directory before opening, and a path with a slash
// makes dlopen skip its search through the system library folders.
constexpr char kLibraryFile[] = "libwebgpu_wrapper.so";
// Ten seconds in nanoseconds. The product, 10,000,000,000, does not fit in 32 bits, hence the ull
// on the first factor.
constexpr uint64_t kWaitTimeoutNs = 10ull * 1000 * 1000 * 1000;

// The opened library and its typed entry points. The members named in IsShimOnly stay null here,
// because LoadLibrary never looks them up, so they must not be called through Lib().
struct Library
{
    void* handle = nullptr;
    // Becomes true only after every required name was found and every jump slot filled.
    // wgpuCreateInstance tests this flag, not the handle.
    bool usable = false;
    // The translated names, typed as the library declares them.
    WGPUInstance (*createInstance)(const lib::InstanceDescriptor*) = nullptr;
// Extra entry points get the prefix x_ below so that they cannot clash with the engine's names:
// wgpuSurfacePresent, for one, returns nothing in the library's declaration but a WGPUStatus in
// the shim's own export.
#define WGPU_X(ret, name, params) PFN_##name name = nullptr;
    WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X
#define DAWN_X(ret, name, params) ret(*x_##name) params = nullptr;
    DAWN_EXTRA_ENTRY_POINTS(DAWN_X)
#undef DAWN_X
};

// State for the whole process, shared by the exports and the callbacks. It follows a single
// instance, the one created last, and has no lock beyond the flag for the first load.
struct ShimState
{
    Library library;
    std::once_flag loadOnce;
    // Kept because wgpuDevicePoll receives only a device, while pumping events and waiting on a
    // future both need the instance.
    WGPUInstance instance = nullptr;
    // Backend mask taken from the last wgpuCreateInstance call. wgpuInstanceEnumerateAdapters
    // falls back to it when the caller passes no options.
    WGPUInstanceBackend backends = WGPUInstanceBackend_Primary;
    SubmissionBook submissions;
    // The list owns these adapters. Handing them to the engine empties it without a release;
    // ReleaseEnumerated releases what was never handed out.
    std::vector<WGPUAdapter> enumerated; // adapters counted but not yet handed out
    WGPULogCallback logCallback = nullptr;
    void* logUserdata = nullptr;
};

// The static is built on first use, so the state exists whichever export or callback asks first,
// independent of the order in which global objects are initialised.
ShimState& State()
{
    static ShimState state;
    return state;
}

// The names the library does not have: the shim implements them itself.
bool IsShimOnly(const char* name)
{
    // LoadLibrary skips these names. Without an entry here, a name the library does not export
    // would be counted as missing and the whole load would fail, so a new export implemented only
    // in the shim must be added to this list.
    static const char* const kOwn[] = {"wgpuInstanceEnumerateAdapters", "wgpuDevicePoll", "wgpuQueueSubmitForIndex",
        "wgpuQueueGetTimestampPeriod", "wgpuSetLogCallback", "wgpuRenderPassEncoderSetImmediates",
        "wgpuComputePassEncoderSetImmediates", "wgpuRenderBundleEncoderSetImmediates"};
    for (const char* own : kOwn)
    {
        if (std::strcmp(own, name) == 0)
            return true;
    }
    return false;
}

// Finds the folder of this shared library by asking the loader which file contains the address of
// State. A path such as /opt/app/lib/libwgpu_native.so gives /opt/app/lib. The result is empty
// when the lookup fails or the path has no slash, and LoadLibrary then leaves that candidate out.
std::string OwnDirectory()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&State), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path(info.dli_fname);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Looks up one symbol and casts it to the type of the member it fills. Only the first failure is
// stored in missing, so the error message names one symbol even when several are absent.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& out, std::string& missing)
{
    out = reinterpret_cast<Fn>(::dlsym(handle, name));
    if (out == nullptr && missing.empty())
        missing = name;
    return out != nullptr;
}

// Opens the library, resolves every name, and only then publishes the jump slots. It runs once per
// process under call_once, so a failure is final: usable stays false and later wgpuCreateInstance
// calls return null without another try.
void LoadLibrary(Library& library)
{
    std::vector<std::string> candidates;
    const std::string own = OwnDirectory();
    if (!own.empty())
        candidates.push_back(own + "/" + kLibraryFile);
    candidates.push_back(std::string(ENGINE_INSTALL_LIBDIR) + "/" + kLibraryFile);

    std::string openedPath;
    for (const std::string& path : candidates)
    {
        // RTLD_NOW makes unresolved references fail here and not in the middle of a frame.
        // RTLD_LOCAL keeps the library's symbols out of the global scope, which matters because it
        // exports many of the same names as this shim.
        library.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library.handle != nullptr)
        {
            openedPath = path;
            break;
        }
    }
    if (library.handle == nullptr)
    {
        std::string looked;
        for (const std::string& path : candidates)
            looked += (looked.empty() ? "" : ", ") + path;
        std::fprintf(stderr, "libwgpu_native: the WebGPU library %s was not found (looked in %s)\n", kLibraryFile,
            looked.c_str());
        return;
    }

    std::string missing;
    // The same symbol is also resolved below under the engine's own type. This member has the
    // library's type, which takes the older instance descriptor that wgpuCreateInstance builds.
    Resolve(library.handle, "wgpuCreateInstance", library.createInstance, missing);
#define WGPU_X(ret, name, params) \
    if (!IsShimOnly(#name))       \
        Resolve(library.handle, #name, library.name, missing);
    WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X
#define DAWN_X(ret, name, params) Resolve(library.handle, #name, library.x_##name, missing);
    DAWN_EXTRA_ENTRY_POINTS(DAWN_X)
#undef DAWN_X
    if (!missing.empty())
    {
        // The message has to be printed before the reset. Closing the handle invalidates every
        // pointer resolved so far, so the whole record goes back to its null defaults.
        std::fprintf(stderr, "libwgpu_native: the WebGPU library %s lacks %s\n", openedPath.c_str(), missing.c_str());
        ::dlclose(library.handle);
        library = Library{};
        return;
    }
// Slots are filled after the check for missing names, so none of them can point into a library
// that was closed again. Until this runs they are null, which is why a successful
// wgpuCreateInstance must come before any pass-through call.
#define SHIM_X(name) shim_slot_##name = reinterpret_cast<void*>(library.name);
    SHIM_PASS_THROUGH(SHIM_X)
#undef SHIM_X
    library.usable = true;
}

Library& Lib()
{
    return State().library;
}

// Used on every format that goes into the library. The two header generations number texture
// formats differently, so an untranslated value would select another format or none.
WGPUTextureFormat ToLibrary(WGPUTextureFormat format)
{
    return static_cast<WGPUTextureFormat>(FormatToLibrary(static_cast<uint32_t>(format)));
}

WGPUTextureFormat FromLibrary(WGPUTextureFormat format)
{
    return static_cast<WGPUTextureFormat>(FormatFromLibrary(static_cast<uint32_t>(format)));
}

// Translates one to one, so callers can keep the count of the original descriptor. A count of zero
// never reads the pointer, which may then be null. The result must stay alive until the library
// call that reads it has returned.
std::vector<WGPUTextureFormat> ToLibrary(const WGPUTextureFormat* formats, size_t count)
{
    std::vector<WGPUTextureFormat> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = ToLibrary(formats[i]);
    return out;
}

// Lets go of adapters that were counted but never fetched. Clearing the list afterwards prevents a
// second release.
void ReleaseEnumerated(ShimState& state)
{
    for (WGPUAdapter adapter : state.enumerated)
        Lib().wgpuAdapterRelease(adapter);
    state.enumerated.clear();
}

// Surface capabilities handed to the engine: its formats are ours (translated), the rest the
// library's, kept until the engine frees the record.
struct CapabilitiesBlock
{
    // The library's record is kept whole because its own free function needs the original
    // pointers, while the engine's copy has its format pointer replaced.
    WGPUSurfaceCapabilities library;
    // Number of formats that survived translation, which can be smaller than the library's count.
    size_t formatCount;
    // Start of a longer array: wgpuSurfaceGetCapabilities allocates extra room behind the block.
    // The address of this member is what the engine holds, and wgpuSurfaceCapabilitiesFreeMembers
    // works back from it to the block.
    WGPUTextureFormat formats[1];
};

// The engine's callback and its user data, set aside while OnDeviceRequested stands in for them.
// It lives on the heap because the answer may arrive after wgpuAdapterRequestDevice has returned;
// OnDeviceRequested deletes it.
struct DeviceRequest
{
    WGPURequestDeviceCallback callback;
    void* userdata1;
    void* userdata2;
};

void ForwardLog(uint32_t type, WGPUStringView message, void*, void*)
{
    // The callback is read at the time of each message, so a later wgpuSetLogCallback also takes
    // effect for devices already hooked up, and a null callback silences them.
    ShimState& state = State();
    if (state.logCallback != nullptr)
        state.logCallback(static_cast<WGPULogLevel>(LogLevelFromLibrary(type)), message, state.logUserdata);
}

void OnDeviceRequested(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata1, void*)
{
    DeviceRequest* request = static_cast<DeviceRequest*>(userdata1);
    // The log hook is installed before the engine's callback runs, so messages caused by the
    // engine's first calls on the device are already forwarded. It is installed only if a log
    // callback is set at this moment.
    if (status == WGPURequestDeviceStatus_Success && device != nullptr && State().logCallback != nullptr)
        Lib().x_wgpuDeviceSetLoggingCallback(device, lib::LoggingCallbackInfo{nullptr, &ForwardLog, nullptr, nullptr});
    if (request->callback != nullptr)
        request->callback(status, device, message, request->userdata1, request->userdata2);
    delete request;
}

void OnSubmissionDone(WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*)
{
    // The user data is the submission index itself stored in a pointer, not an address. The status
    // is ignored, so a submission that ended in an error also counts as finished and does not keep
    // a poll waiting.
    State().submissions.Complete(reinterpret_cast<uintptr_t>(userdata1));
}

struct AdapterRequest
{
    // Separate from the adapter because a refused request also leaves the adapter null. The pump
    // loop in RequestAdapters needs to tell an answer of none from no answer yet.
    bool done = false;
    WGPUAdapter adapter = nullptr;
};

void OnAdapterRequested(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* userdata1, void*)
{
    AdapterRequest* request = static_cast<AdapterRequest*>(userdata1);
    request->done = true;
    request->adapter = status == WGPURequestAdapterStatus_Success ? adapter : nullptr;
}

// One adapter request per backend of the mask, in the library's order of preference.
std::vector<WGPUAdapter> RequestAdapters(WGPUInstance instance, WGPUInstanceBackend backends)
{
    struct BackendBit
    {
        WGPUInstanceBackend bit;
        WGPUBackendType type;
    };
    // The order of this table is the order of the returned adapters. Backend bits without a row
    // here produce no request.
    static const BackendBit kOrder[] = {{WGPUInstanceBackend_Vulkan, WGPUBackendType_Vulkan},
        {WGPUInstanceBackend_Metal, WGPUBackendType_Metal}, {WGPUInstanceBackend_DX12, WGPUBackendType_D3D12},
        {WGPUInstanceBackend_GL, WGPUBackendType_OpenGL}};
    // All is compared as a whole value and then spelled out, because the loop below tests single
    // bits.
    if (backends == WGPUInstanceBackend_All)
        backends = WGPUInstanceBackend_Vulkan | WGPUInstanceBackend_Metal | WGPUInstanceBackend_DX12 | WGPUInstanceBackend_GL;
    std::vector<WGPUAdapter> adapters;
    for (const BackendBit& entry : kOrder)
    {
        if ((backends & entry.bit) == 0)
            continue;
        WGPURequestAdapterOptions options{};
        options.featureLevel = WGPUFeatureLevel_Core;
        options.backendType = entry.type;
        AdapterRequest request;
        Lib().wgpuInstanceRequestAdapter(instance, &options,
            WGPURequestAdapterCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents, &OnAdapterRequested, &request, nullptr});
        // In this callback mode the answer is delivered from wgpuInstanceProcessEvents, so the
        // loop pumps until it arrives. The limit keeps a backend that never answers from blocking
        // enumeration forever.
        for (int i = 0; i < 100000 && !request.done; ++i)
            Lib().wgpuInstanceProcessEvents(instance);
        if (request.adapter != nullptr)
            adapters.push_back(request.adapter);
    }
    return adapters;
}

bool Pending(uint64_t index)
{
    return State().submissions.PendingFuture(index) != 0;
}

} // namespace

// A naked function has no frame of its own: the jump leaves the caller's registers and stack
// exactly as they were, so the library sees the original call. It takes the type of the function
// it jumps to, so it carries no type of its own for Clang's function-type check to compare.
#if defined(__clang__)
#define SHIM_UNTYPED __attribute__((no_sanitize("function")))
#else
#define SHIM_UNTYPED
#endif
// The jump replaces the call, so the library returns straight to the engine and its return value
// passes through as well. That is why each function can be declared as void without parameters.
// The instruction is written for x86-64.
#define SHIM_X(name) \
    SHIM_EXPORT __attribute__((naked)) SHIM_UNTYPED void name() { __asm__("jmp *shim_slot_" #name "(%rip)"); }
SHIM_PASS_THROUGH(SHIM_X)
#undef SHIM_X

SHIM_EXPORT WGPUInstance wgpuCreateInstance(WGPUInstanceDescriptor const* descriptor)
{
    ShimState& state = State();
    std::call_once(state.loadOnce, [&state] { LoadLibrary(state.library); });
    if (!state.library.usable)
        return nullptr;
    // Reset on every call, so that a mask requested for an earlier instance does not carry over to
    // one created without extras.
    state.backends = WGPUInstanceBackend_Primary;
    if (descriptor != nullptr)
    {
        for (const WGPUChainedStruct* chain = descriptor->nextInChain; chain != nullptr; chain = chain->next)
        {
            // The cast is valid only once the type tag has matched. If the chain held several such
            // records, the last one would win.
            if (chain->sType == WGPUSType_InstanceExtras)
                state.backends = reinterpret_cast<const WGPUInstanceExtras*>(chain)->backends;
        }
    }
    // The extras and the required features have no place in the library's descriptor (it
    // refuses the one and accepts SPIR-V without the other); timed waits carry the blocking poll.
    lib::InstanceDescriptor own{};
    // Waiting with a non-zero timeout has to be enabled when the instance is created. One future
    // is enough, since wgpuDevicePoll waits on a single one at a time.
    own.capabilities.timedWaitAnyEnable = 1;
    own.capabilities.timedWaitAnyMaxCount = 1;
    WGPUInstance instance = state.library.createInstance(&own);
    if (instance != nullptr)
        state.instance = instance;
    return instance;
}

SHIM_EXPORT void wgpuInstanceRelease(WGPUInstance instance)
{
    ShimState& state = State();
    // Only the instance being followed owns the shim's state; releasing another leaves the state
    // alone. The leftover adapters go first, while the instance is still held, and the submission
    // records are dropped because their futures belong to it.
    if (instance == state.instance)
    {
        ReleaseEnumerated(state);
        state.submissions = SubmissionBook{};
        state.instance = nullptr;
    }
    Lib().wgpuInstanceRelease(instance);
}

// Works as a pair of calls: with a null array it returns the count, with an array it fills it. If
// Vulkan and OpenGL each yield an adapter, the first call returns 2 and the second writes Vulkan,
// then OpenGL. The array must have room for the full count.
SHIM_EXPORT size_t wgpuInstanceEnumerateAdapters(WGPUInstance instance, WGPUInstanceEnumerateAdapterOptions const* options,
    WGPUAdapter* adapters)
{
    ShimState& state = State();
    const WGPUInstanceBackend backends = options != nullptr ? options->backends : state.backends;
    // Counting requests the adapters (the slow part, for Vulkan) and keeps them for the fill.
    if (state.enumerated.empty())
        state.enumerated = RequestAdapters(instance, backends);
    const size_t count = state.enumerated.size();
    if (adapters != nullptr)
    {
        for (size_t i = 0; i < count; ++i)
            adapters[i] = state.enumerated[i];
        // The adapters now belong to the caller, who must release them. With the list empty, the
        // next call sends new requests.
        state.enumerated.clear();
    }
    return count;
}

SHIM_EXPORT void wgpuAdapterGetFeatures(WGPUAdapter adapter, WGPUSupportedFeatures* features)
{
    WGPUSupportedFeatures own{};
    Lib().wgpuAdapterGetFeatures(adapter, &own);
    // One element more than needed, so the size is never zero and a null result can only mean that
    // memory ran out. In that case the loop is skipped and the engine receives an empty list.
    WGPUFeatureName* translated = static_cast<WGPUFeatureName*>(std::malloc(sizeof(WGPUFeatureName) * (own.featureCount + 1)));
    size_t count = 0;
    for (size_t i = 0; translated != nullptr && i < own.featureCount; ++i)
    {
        // Zero marks a feature without an engine counterpart. It is left out, so the reported
        // count can be lower than the library's.
        const uint32_t feature = FeatureFromLibrary(static_cast<uint32_t>(own.features[i]));
        if (feature != 0)
            translated[count++] = static_cast<WGPUFeatureName>(feature);
    }
    // The library's list can be freed here because the translated values are copies.
    Lib().wgpuSupportedFeaturesFreeMembers(own);
    features->featureCount = count;
    features->features = translated;
}

SHIM_EXPORT void wgpuSupportedFeaturesFreeMembers(WGPUSupportedFeatures value)
{
    // The array came from malloc in wgpuAdapterGetFeatures, not from the library, so it must not
    // be passed to the library's function of the same name.
    std::free(const_cast<WGPUFeatureName*>(value.features));
}

SHIM_EXPORT WGPUBool wgpuAdapterHasFeature(WGPUAdapter adapter, WGPUFeatureName feature)
{
    const uint32_t own = FeatureToLibrary(static_cast<uint32_t>(feature));
    // A feature without a library number is reported as absent without asking the library.
    return own != 0 && Lib().wgpuAdapterHasFeature(adapter, static_cast<WGPUFeatureName>(own));
}

SHIM_EXPORT WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, WGPUDeviceDescriptor const* descriptor,
    WGPURequestDeviceCallbackInfo callbackInfo)
{
    WGPUDeviceDescriptor own{};
    std::vector<WGPUFeatureName> features;
    if (descriptor != nullptr)
    {
        // A shallow copy: everything except the feature list, including chained structures,
        // reaches the library as the engine wrote it. The features vector is declared outside this
        // block so that its data still exists at the call below.
        own = *descriptor;
        for (size_t i = 0; i < descriptor->requiredFeatureCount; ++i)
        {
            const uint32_t feature = FeatureToLibrary(static_cast<uint32_t>(descriptor->requiredFeatures[i]));
            if (feature != 0)
                features.push_back(static_cast<WGPUFeatureName>(feature));
        }
        own.requiredFeatureCount = features.size();
        own.requiredFeatures = features.empty() ? nullptr : features.data();
    }
    DeviceRequest* request = new DeviceRequest{callbackInfo.callback, callbackInfo.userdata1, callbackInfo.userdata2};
    // callbackInfo is the shim's own copy, so the engine's structure is not touched. The callback
    // mode stays as the engine chose it.
    callbackInfo.callback = &OnDeviceRequested;
    callbackInfo.userdata1 = request;
    callbackInfo.userdata2 = nullptr;
    return Lib().wgpuAdapterRequestDevice(adapter, descriptor != nullptr ? &own : nullptr, callbackInfo);
}

SHIM_EXPORT WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, WGPUTextureDescriptor const* descriptor)
{
    WGPUTextureDescriptor own = *descriptor;
    own.format = ToLibrary(descriptor->format);
    // The vector has to be a named local, since the descriptor points into it until the library
    // call returns. The count needs no change.
    const std::vector<WGPUTextureFormat> views = ToLibrary(descriptor->viewFormats, descriptor->viewFormatCount);
    own.viewFormats = views.empty() ? nullptr : views.data();
    return Lib().wgpuDeviceCreateTexture(device, &own);
}

SHIM_EXPORT WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, WGPUTextureViewDescriptor const* descriptor)
{
    // A null descriptor asks for the default view and holds no format to translate, so it is
    // passed on as it is.
    if (descriptor == nullptr)
        return Lib().wgpuTextureCreateView(texture, nullptr);
    WGPUTextureViewDescriptor own = *descriptor;
    own.format = ToLibrary(descriptor->format);
    return Lib().wgpuTextureCreateView(texture, &own);
}

SHIM_EXPORT WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device, WGPUBindGroupLayoutDescriptor const* descriptor)
{
    WGPUBindGroupLayoutDescriptor own = *descriptor;
    // The entries are copied because the engine's array is const. The format is translated on
    // every entry, whatever kind of binding it describes.
    std::vector<WGPUBindGroupLayoutEntry> entries(descriptor->entries, descriptor->entries + descriptor->entryCount);
    for (WGPUBindGroupLayoutEntry& entry : entries)
        entry.storageTexture.format = ToLibrary(entry.storageTexture.format);
    own.entries = entries.empty() ? nullptr : entries.data();
    return Lib().wgpuDeviceCreateBindGroupLayout(device, &own);
}

SHIM_EXPORT WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device, WGPURenderPipelineDescriptor const* descriptor)
{
    WGPURenderPipelineDescriptor own = *descriptor;
    // The copies of the nested states are declared at function level, because own points to them
    // until the final call. Declared inside the if blocks, they would be gone by then.
    WGPUDepthStencilState depthStencil{};
    if (descriptor->depthStencil != nullptr)
    {
        depthStencil = *descriptor->depthStencil;
        depthStencil.format = ToLibrary(depthStencil.format);
        own.depthStencil = &depthStencil;
    }
    WGPUFragmentState fragment{};
    std::vector<WGPUColorTargetState> targets;
    if (descriptor->fragment != nullptr)
    {
        fragment = *descriptor->fragment;
        // Colour targets sit two pointers deep, so both the fragment state and its target array
        // are copied before the formats change.
        targets.assign(fragment.targets, fragment.targets + fragment.targetCount);
        for (WGPUColorTargetState& target : targets)
            target.format = ToLibrary(target.format);
        fragment.targets = targets.empty() ? nullptr : targets.data();
        own.fragment = &fragment;
    }
    return Lib().wgpuDeviceCreateRenderPipeline(device, &own);
}

SHIM_EXPORT WGPURenderBundleEncoder wgpuDeviceCreateRenderBundleEncoder(WGPUDevice device,
    WGPURenderBundleEncoderDescriptor const* descriptor)
{
    WGPURenderBundleEncoderDescriptor own = *descriptor;
    const std::vector<WGPUTextureFormat> colors = ToLibrary(descriptor->colorFormats, descriptor->colorFormatCount);
    own.colorFormats = colors.empty() ? nullptr : colors.data();
    own.depthStencilFormat = ToLibrary(descriptor->depthStencilFormat);
    return Lib().wgpuDeviceCreateRenderBundleEncoder(device, &own);
}

SHIM_EXPORT void wgpuSurfaceConfigure(WGPUSurface surface, WGPUSurfaceConfiguration const* config)
{
    WGPUSurfaceConfiguration own = *config;
    own.format = ToLibrary(config->format);
    const std::vector<WGPUTextureFormat> views = ToLibrary(config->viewFormats, config->viewFormatCount);
    own.viewFormats = views.empty() ? nullptr : views.data();
    Lib().wgpuSurfaceConfigure(surface, &own);
}

SHIM_EXPORT WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities* capabilities)
{
    WGPUSurfaceCapabilities own{};
    const WGPUStatus status = Lib().wgpuSurfaceGetCapabilities(surface, adapter, &own);
    // An empty record is written on failure, so a later call to the free function finds a null
    // format pointer and does nothing.
    if (status != WGPUStatus_Success)
    {
        *capabilities = WGPUSurfaceCapabilities{};
        return status;
    }
    // The block already contains one format, so with three library formats there is room for at
    // least four. Dropped formats only leave space unused.
    void* memory = std::malloc(sizeof(CapabilitiesBlock) + sizeof(WGPUTextureFormat) * own.formatCount);
    if (memory == nullptr)
    {
        // Without a block nothing could hold on to the library's record, so it is freed at once.
        Lib().wgpuSurfaceCapabilitiesFreeMembers(own);
        *capabilities = WGPUSurfaceCapabilities{};
        return WGPUStatus_Error;
    }
    CapabilitiesBlock* block = static_cast<CapabilitiesBlock*>(memory);
    block->library = own;
    block->formatCount = 0;
    for (size_t i = 0; i < own.formatCount; ++i)
    {
        const WGPUTextureFormat format = FromLibrary(own.formats[i]);
        // A format the engine cannot name is skipped, which keeps the list dense and stops
        // Undefined from being offered as a choice.
        if (format != WGPUTextureFormat_Undefined)
            block->formats[block->formatCount++] = format;
    }
    *capabilities = own;
    capabilities->formatCount = block->formatCount;
    capabilities->formats = block->formats;
    return WGPUStatus_Success;
}

SHIM_EXPORT void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities value)
{
    if (value.formats == nullptr)
        return;
    // Steps back from the format array to the start of the block around it. This works only for a
    // record whose format pointer is still the one wgpuSurfaceGetCapabilities returned.
    CapabilitiesBlock* block = reinterpret_cast<CapabilitiesBlock*>(
        reinterpret_cast<char*>(const_cast<WGPUTextureFormat*>(value.formats)) - offsetof(CapabilitiesBlock, formats));
    // The library's members are freed first, because their record is stored inside the block freed
    // next.
    Lib().wgpuSurfaceCapabilitiesFreeMembers(block->library);
    std::free(block);
}

SHIM_EXPORT WGPUStatus wgpuSurfacePresent(WGPUSurface surface)
{
    // The library's function returns no status, so there is nothing to translate and the engine is
    // told success.
    Lib().x_wgpuSurfacePresent(surface);
    return WGPUStatus_Success;
}

SHIM_EXPORT WGPUSubmissionIndex wgpuQueueSubmitForIndex(WGPUQueue queue, size_t commandCount, WGPUCommandBuffer const* commands)
{
    ShimState& state = State();
    Lib().wgpuQueueSubmit(queue, commandCount, commands);
    // The index is worked out before the callback is registered, because it travels in the user
    // data. If the last index is 7, the callback carries 8, and the Add below has to record the
    // future under that same 8.
    const uint64_t index = state.submissions.LastIndex() + 1;
    const WGPUFuture future = Lib().wgpuQueueOnSubmittedWorkDone(queue,
        WGPUQueueWorkDoneCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents, &OnSubmissionDone,
            reinterpret_cast<void*>(static_cast<uintptr_t>(index)), nullptr});
    // The completion callback runs only while events are processed or a future is waited on, so
    // the entry is in the book before Complete can be called for it.
    state.submissions.Add(future.id);
    return index;
}

SHIM_EXPORT WGPUBool wgpuDevicePoll(WGPUDevice device, WGPUBool wait, WGPUSubmissionIndex const* submissionIndex)
{
    ShimState& state = State();
    Library& library = Lib();
    // Even a poll that does not wait moves the device forward and then delivers finished
    // callbacks, which is how OnSubmissionDone gets to update the book.
    library.x_wgpuDeviceTick(device);
    if (state.instance != nullptr)
        library.wgpuInstanceProcessEvents(state.instance);
    if (wait && state.instance != nullptr)
    {
        // Without an index the wait is for the newest submission. A zero from PendingFuture means
        // there is nothing left to wait for.
        const uint64_t index = submissionIndex != nullptr ? *submissionIndex : state.submissions.LastIndex();
        const uint64_t future = state.submissions.PendingFuture(index);
        if (future != 0)
        {
            lib::FutureWaitInfo info{WGPUFuture{future}, 0};
            // The result is not examined; the loop below asks the book instead. When the wait has
            // completed the submission, the loop ends before its first pass. The deadline starts
            // only after this call returns, so a poll can last about twice the ten seconds.
            library.x_wgpuInstanceWaitAny(state.instance, 1, &info, kWaitTimeoutNs);
            // Should the timed wait be refused, pump instead, for at most as long.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kWaitTimeoutNs);
            while (Pending(index) && std::chrono::steady_clock::now() < deadline)
            {
                library.x_wgpuDeviceTick(device);
                library.wgpuInstanceProcessEvents(state.instance);
                sched_yield();
            }
        }
        library.wgpuInstanceProcessEvents(state.instance);
    }
    // Tells whether the whole queue is drained, not only the requested index: after waiting for
    // submission 3 with 4 still running, the answer is 0.
    return state.submissions.Empty() ? 1 : 0;
}

SHIM_EXPORT float wgpuQueueGetTimestampPeriod(WGPUQueue)
{
    return 1.0f; // the library resolves timestamps in nanoseconds
}

SHIM_EXPORT void wgpuSetLogCallback(WGPULogCallback callback, void* userdata)
{
    // Set this before requesting a device: OnDeviceRequested hooks up the device's log only when a
    // callback is already present.
    State().logCallback = callback;
    State().logUserdata = userdata;
}

SHIM_EXPORT void wgpuRenderPassEncoderSetImmediates(WGPURenderPassEncoder encoder, uint32_t offset, uint32_t sizeBytes, void const* data)
{
    // The library takes the data pointer before the size, the engine the size before the pointer,
    // so these exports reorder the arguments and cannot be plain jumps.
    Lib().x_wgpuRenderPassEncoderSetImmediateData(encoder, offset, data, sizeBytes);
}

SHIM_EXPORT void wgpuComputePassEncoderSetImmediates(WGPUComputePassEncoder encoder, uint32_t offset, uint32_t sizeBytes, void const* data)
{
    Lib().x_wgpuComputePassEncoderSetImmediateData(encoder, offset, data, sizeBytes);
}

SHIM_EXPORT void wgpuRenderBundleEncoderSetImmediates(WGPURenderBundleEncoder encoder, uint32_t offset, uint32_t sizeBytes, void const* data)
{
    Lib().x_wgpuRenderBundleEncoderSetImmediateData(encoder, offset, data, sizeBytes);
}
