// The WebGPU function table: loading (stand-in libraries and empty folders), the bounded pumps
// on counting stubs, and the request record's hand-over to a late callback.
#include "Foundation/RhiWebGpu/Api.h"

#include "Foundation/Core/Platform/SystemUtils.h"
#include "TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace foundation::rhi::webgpu {
namespace {

// The loader's table of entry points, in its order.
const char* const kSpecifiedNames[] = {"wgpuCreateInstance", "wgpuInstanceRelease", "wgpuInstanceProcessEvents",
    "wgpuInstanceRequestAdapter", "wgpuAdapterGetInfo", "wgpuAdapterInfoFreeMembers", "wgpuAdapterGetLimits",
    "wgpuAdapterGetFeatures", "wgpuSupportedFeaturesFreeMembers", "wgpuAdapterRequestDevice", "wgpuAdapterRelease",
    "wgpuDeviceGetQueue", "wgpuDeviceCreateBuffer", "wgpuBufferMapAsync", "wgpuBufferGetConstMappedRange", "wgpuBufferUnmap",
    "wgpuBufferRelease", "wgpuQueueWriteBuffer", "wgpuQueueWriteTexture", "wgpuDeviceCreateTexture", "wgpuTextureRelease",
    "wgpuTextureGetWidth", "wgpuTextureGetHeight", "wgpuTextureCreateView", "wgpuTextureViewRelease", "wgpuDeviceCreateSampler",
    "wgpuSamplerRelease", "wgpuDeviceCreateShaderModule", "wgpuShaderModuleRelease", "wgpuAdapterHasFeature",
    "wgpuDeviceCreateBindGroupLayout", "wgpuBindGroupLayoutRelease", "wgpuDeviceCreateBindGroup", "wgpuBindGroupRelease",
    "wgpuDeviceCreatePipelineLayout", "wgpuPipelineLayoutRelease", "wgpuDeviceCreateRenderPipeline", "wgpuRenderPipelineRelease",
    "wgpuDeviceCreateComputePipeline", "wgpuComputePipelineRelease", "wgpuDeviceCreateCommandEncoder",
    "wgpuCommandEncoderBeginRenderPass", "wgpuCommandEncoderBeginComputePass", "wgpuCommandEncoderCopyBufferToBuffer",
    "wgpuCommandEncoderCopyBufferToTexture", "wgpuCommandEncoderCopyTextureToBuffer", "wgpuCommandEncoderCopyTextureToTexture",
    "wgpuCommandEncoderWriteTimestamp", "wgpuCommandEncoderResolveQuerySet", "wgpuCommandEncoderPushDebugGroup",
    "wgpuCommandEncoderPopDebugGroup", "wgpuCommandEncoderInsertDebugMarker", "wgpuCommandEncoderFinish",
    "wgpuCommandEncoderRelease", "wgpuCommandBufferRelease", "wgpuRenderPassEncoderSetPipeline",
    "wgpuRenderPassEncoderSetBindGroup", "wgpuRenderPassEncoderSetVertexBuffer", "wgpuRenderPassEncoderSetIndexBuffer",
    "wgpuRenderPassEncoderSetViewport", "wgpuRenderPassEncoderSetScissorRect", "wgpuRenderPassEncoderSetBlendConstant",
    "wgpuRenderPassEncoderSetStencilReference", "wgpuRenderPassEncoderDraw", "wgpuRenderPassEncoderDrawIndexed",
    "wgpuRenderPassEncoderDrawIndirect", "wgpuRenderPassEncoderDrawIndexedIndirect", "wgpuRenderPassEncoderExecuteBundles",
    "wgpuRenderPassEncoderBeginOcclusionQuery", "wgpuRenderPassEncoderEndOcclusionQuery", "wgpuRenderPassEncoderEnd",
    "wgpuRenderPassEncoderRelease", "wgpuComputePassEncoderSetPipeline", "wgpuComputePassEncoderSetBindGroup",
    "wgpuComputePassEncoderDispatchWorkgroups", "wgpuComputePassEncoderDispatchWorkgroupsIndirect", "wgpuComputePassEncoderEnd",
    "wgpuComputePassEncoderRelease", "wgpuDeviceCreateRenderBundleEncoder", "wgpuRenderBundleEncoderSetPipeline",
    "wgpuRenderBundleEncoderSetBindGroup", "wgpuRenderBundleEncoderSetVertexBuffer", "wgpuRenderBundleEncoderSetIndexBuffer",
    "wgpuRenderBundleEncoderDraw", "wgpuRenderBundleEncoderDrawIndexed", "wgpuRenderBundleEncoderDrawIndirect",
    "wgpuRenderBundleEncoderDrawIndexedIndirect", "wgpuRenderBundleEncoderFinish", "wgpuRenderBundleEncoderRelease",
    "wgpuRenderBundleRelease", "wgpuDeviceCreateQuerySet", "wgpuQuerySetRelease", "wgpuInstanceCreateSurface",
    "wgpuSurfaceConfigure", "wgpuSurfaceGetCapabilities", "wgpuSurfaceCapabilitiesFreeMembers", "wgpuSurfaceUnconfigure",
    "wgpuSurfaceGetCurrentTexture", "wgpuSurfacePresent", "wgpuSurfaceRelease", "wgpuDeviceRelease", "wgpuQueueSubmit",
    "wgpuQueueOnSubmittedWorkDone", "wgpuQueueRelease", "wgpuInstanceEnumerateAdapters", "wgpuDevicePoll",
    "wgpuQueueSubmitForIndex", "wgpuQueueGetTimestampPeriod", "wgpuSetLogCallback", "wgpuRenderPassEncoderSetImmediates",
    "wgpuComputePassEncoderSetImmediates", "wgpuRenderBundleEncoderSetImmediates"};

// The macro expands to one comparison per entry point, so a newly listed function is covered
// without a change here. The library handle is not part of the list; callers check it separately.
bool NoPointerSet(const WebGpuApi& api)
{
    bool none = true;
#define WGPU_X(ret, name, params) none = none && api.name == nullptr;
    WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X
    return none;
}


// The view borrows the string's bytes and must not outlive it. Passing a temporary within a call
// is fine, since it lives until the full expression ends.
core::StringView ViewOf(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

TEST(WebGpuLoader, TheTableIsTheSpecifiedListInOrder)
{
    // An assertion, because the loop indexes both arrays up to this one count and would run past
    // the shorter one if they differed.
    ASSERT_EQ(sizeof(kSpecifiedNames) / sizeof(kSpecifiedNames[0]), kWebGpuEntryPointCount);
    for (size_t i = 0; i < kWebGpuEntryPointCount; ++i)
        EXPECT_STREQ(kWebGpuEntryPointNames[i], kSpecifiedNames[i]) << "entry " << i;
}

TEST(WebGpuLoader, AfterAGivenPathTheExecutablesFolderAndThePrefixAreTriedButNoBareName)
{
    const core::Array<core::String> candidates =
        core::RuntimeLibraryCandidates(u8"/nowhere/libwgpu_native.so", false, u8"libwgpu_native.so", u8"/opt/engine/lib");
    // Three candidates exactly, in order of preference: the given path, the executable's folder,
    // the prefix. A fourth would mean that a fallback had slipped in.
    ASSERT_EQ(candidates.Size(), 3u);
    EXPECT_EQ(candidates[0], core::String(u8"/nowhere/libwgpu_native.so"));
    // The executable's folder depends on where the tests run, so the expected path is built at run
    // time.
    core::String beside = core::GetExecutableDirectory();
    beside.Append(core::StringView(u8"/libwgpu_native.so"));
    EXPECT_EQ(candidates[1], beside);
    EXPECT_EQ(candidates[2], core::String(u8"/opt/engine/lib/libwgpu_native.so"));
    // dlopen searches the system's library folders only for names without a slash. An absolute
    // path therefore keeps it from picking up some other installed library.
    for (const core::String& path : candidates)
        EXPECT_EQ(path[0], u8'/') << "never a name for the loader's search path";
}

TEST(WebGpuLoader, NothingFoundGivesNotFoundWithNothingSet)
{
    const std::filesystem::path folder = EmptyFolder();
    WebGpuApi api;
    // The status for no library differs from the one for an unsuitable library in the next test,
    // so a caller can tell the two cases apart.
    EXPECT_EQ(LoadWebGpuApi(api, ViewOf((folder / "libwgpu_native.so").string())), kStatusLibraryNotFound);
    EXPECT_TRUE(NoPointerSet(api));
    EXPECT_EQ(api.library, nullptr);
    std::filesystem::remove_all(folder);
}

TEST(WebGpuLoader, ALibraryLackingAnEntryPointIsRefusedAndClosed)
{
    WebGpuApi api;
    // One missing function is enough to refuse the library, so after a successful load callers
    // need not test single pointers.
    EXPECT_EQ(LoadWebGpuApi(api, ViewOf(STANDIN_WITHOUT_IMMEDIATES)), kStatusNotSupported);
    EXPECT_EQ(api.library, nullptr);
    // RTLD_NOLOAD loads nothing: it returns a handle only if the library is already in the
    // process. Null therefore proves that the loader closed it and did not merely clear its own
    // handle.
    EXPECT_EQ(::dlopen(STANDIN_WITHOUT_IMMEDIATES, RTLD_NOW | RTLD_NOLOAD), nullptr) << "closed again";
}

TEST(WebGpuLoader, AWholeLibraryResolvesEveryEntryPoint)
{
    WebGpuApi api;
    ASSERT_EQ(LoadWebGpuApi(api, ViewOf(STANDIN_WHOLE)), kStatusOk);
    EXPECT_NE(api.library, nullptr);
    // This is the last name in the list and wgpuCreateInstance below is the first, so the two show
    // that resolving ran from one end to the other.
    EXPECT_NE(api.wgpuRenderBundleEncoderSetImmediates, nullptr);
    EXPECT_NE(api.wgpuCreateInstance, nullptr);
    UnloadWebGpuApi(api);
    EXPECT_EQ(api.library, nullptr);
}

// Counting stubs: the flag is set on the n-th call of the chosen function (0: never).
struct Counts
{
    uint32_t events = 0;
    uint32_t polls = 0;
    // Setting this to 3 raises the flag during the third event call; setOnPoll does the same for
    // polls.
    uint32_t setOnEvent = 0;
    uint32_t setOnPoll = 0;
    // Has to point at the flag being pumped on before either trigger is non-zero, as the stubs
    // write through it without a check.
    bool* flag = nullptr;
    std::vector<char> order; // 'e' and 'p', the first few calls
};
// The stubs are called through plain C function pointers with no room for a context, so their
// state has to be global. The fixture resets it before each test.
Counts g_counts;

void CountEvents(WGPUInstance)
{
    ++g_counts.events;
    // Some tests make a million calls, so only the first eight are recorded; that is enough to
    // show the interleaving.
    if (g_counts.order.size() < 8)
        g_counts.order.push_back('e');
    if (g_counts.setOnEvent != 0 && g_counts.events == g_counts.setOnEvent)
        *g_counts.flag = true;
}

WGPUBool CountPolls(WGPUDevice, WGPUBool wait, WGPUSubmissionIndex const* index)
{
    // The pump must poll without blocking and without naming a submission. A waiting poll could
    // hang on a lost device, and the bound on the number of calls would then be no help.
    EXPECT_EQ(wait, 0u);
    EXPECT_EQ(index, nullptr);
    ++g_counts.polls;
    if (g_counts.order.size() < 8)
        g_counts.order.push_back('p');
    if (g_counts.setOnPoll != 0 && g_counts.polls == g_counts.setOnPoll)
        *g_counts.flag = true;
    // In wgpu-native a true result means the queue is empty. The pump must not stop on that, since
    // only the flag says that the callback has run.
    return 1;
}

class WebGpuPump : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_counts = Counts{};
        g_counts.flag = &flag;
        // Only the two functions the pumps use are filled in, so the tests run without any WebGPU
        // library.
        api.wgpuInstanceProcessEvents = &CountEvents;
        api.wgpuDevicePoll = &CountPolls;
    }

    WebGpuApi api;
    bool flag = false;
    // Made-up handles that nothing dereferences. They need only be non-null, as a null device
    // selects the events-only path.
    WGPUInstance instance = reinterpret_cast<WGPUInstance>(0x10);
    WGPUDevice device = reinterpret_cast<WGPUDevice>(0x20);
};

TEST_F(WebGpuPump, AFlagAlreadySetMakesNoCall)
{
    // The flag must be tested before the first call: a callback may already have fired inside the
    // request itself.
    flag = true;
    api.PumpUntil(instance, flag);
    api.PumpUntilWithDevice(instance, device, flag);
    EXPECT_EQ(g_counts.events, 0u);
    EXPECT_EQ(g_counts.polls, 0u);
}

TEST_F(WebGpuPump, ACallbackThatNeverFiresMakesExactlyTheBoundOfEventCalls)
{
    api.PumpUntil(instance, flag);
    EXPECT_FALSE(flag);
    // The bound turns a callback that never comes into a return with the flag still false. The
    // caller has to check the flag afterwards, as the pump ends the same way in both cases.
    EXPECT_EQ(g_counts.events, 100000u);
    EXPECT_EQ(g_counts.polls, 0u);
    // Only the event count is reset, since the polls are still at zero. The variant taking a
    // device has a bound ten times as high, even when the device is null.
    g_counts.events = 0;
    api.PumpUntilWithDevice(instance, nullptr, flag);
    EXPECT_EQ(g_counts.events, 1000000u) << "no device: events only";
    EXPECT_EQ(g_counts.polls, 0u);
}

TEST_F(WebGpuPump, WithADeviceEventsAndPollsInterleave)
{
    // The flag rises in the third event call, so the sequence is event, poll, event, poll, event.
    // The flag is thus read after the event as well as after the poll.
    g_counts.setOnEvent = 3;
    api.PumpUntilWithDevice(instance, device, flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(std::string(g_counts.order.begin(), g_counts.order.end()), "epepe") << "no poll after the event that set it";
}

TEST_F(WebGpuPump, AFlagSetLateIsSeenAndANeverSetOneMakesTheBoundOfPolls)
{
    // 5000 polls lie far beyond the first few rounds yet well below the bound, so a pump that gave
    // up early would be caught.
    g_counts.setOnPoll = 5000;
    api.PumpUntilWithDevice(instance, device, flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(g_counts.polls, 5000u);

    flag = false;
    // A fresh record clears the trigger, so the flag is never raised this time. It also clears the
    // flag pointer, which is why that is set again.
    g_counts = Counts{};
    g_counts.flag = &flag;
    api.PumpUntilWithDevice(instance, device, flag);
    EXPECT_FALSE(flag);
    // Each round makes one event call and one poll, so both counts reach the same bound of a
    // million.
    EXPECT_EQ(g_counts.polls, 1000000u);
    EXPECT_EQ(g_counts.events, 1000000u);
}

int g_released = 0;
// Stands in for releasing a device. It checks that the pointer given to SettleRequest arrives
// unchanged, and counts the calls so that a missing or double release shows.
void ReleaseProduced(const WebGpuApi&, void* produced)
{
    EXPECT_EQ(produced, reinterpret_cast<void*>(0x30));
    ++g_released;
}

TEST(WebGpuRequestRecord, ALateCallbackAfterAGiveUpFreesTheRecordAndReleasesWhatItProduced)
{
    CountingAllocator allocator;
    WebGpuApi api;
    // Answered in time: the waiter reads the result and frees the record.
    WebGpuRequest* answered = NewRequest(allocator, api);
    ASSERT_NE(answered, nullptr);
    // True means that a waiter is still there: the record stays allocated with done and result
    // filled in, and the waiter now owns both the record and the object.
    EXPECT_TRUE(SettleRequest(answered, 1, reinterpret_cast<void*>(0x30), &ReleaseProduced));
    EXPECT_TRUE(answered->done);
    EXPECT_EQ(answered->result, reinterpret_cast<void*>(0x30));
    FreeRequest(answered);
    // An answer in time must not release the object, as the waiter is going to use it.
    EXPECT_EQ(g_released, 0);

    // Given up: the late callback releases the device it brings and frees the record.
    WebGpuRequest* late = NewRequest(allocator, api);
    ASSERT_NE(late, nullptr);
    EXPECT_GT(allocator.live, 0u);
    // This is what a waiter leaves behind when it gives up. From here on the record belongs to the
    // callback, and the waiter must not free it.
    late->abandoned = true;
    // False means that nobody was waiting and the record is already gone, so late must not be read
    // after this call.
    EXPECT_FALSE(SettleRequest(late, 1, reinterpret_cast<void*>(0x30), &ReleaseProduced));
    EXPECT_EQ(g_released, 1);
    // Zero live allocations covers both records: the one freed by its waiter and the one freed by
    // the late callback.
    EXPECT_EQ(allocator.live, 0u);
}

} // namespace
} // namespace foundation::rhi::webgpu
