// Layout probes of the shim against the real library on the machine's Vulkan device (lavapipe in
// CI, under Xvfb): each descriptor the engine passes arrives as the library reads it, shown by
// the library's own getters or by what the GPU produces, with no uncaptured error.
#include "Foundation/RhiWebGpu/WebGpuC.h"
#include "Foundation/RhiWebGpuDawn/Tables.h"
#include "TestWindow.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace foundation::rhi::webgpu_dawn {
namespace {

// Passes descriptors through a dynamically loaded shim, then compares what went in with what the
// library underneath reports or what the GPU draws. Suite set-up loads the shim, fills this table
// of entry points from it, and makes one instance, adapter, device and queue that the fixture's
// tests share. A second table holds getters taken straight from the library, so a value can be
// read without passing back through the shim. The fixture's tests release what they create and end
// by polling the device for uncaptured errors. The last test stands outside the fixture and loads
// its own copy of the shim.
struct Api
{
// The list expands to one null pointer per entry point, named exactly like the exported symbol.
// SetUpTestSuite walks the same list to fill them, so a new entry in the list reaches both places
// without further edits.
#define WGPU_X(ret, name, params) PFN_##name name = nullptr;
    WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X
};

// Getters of the library itself, reached past the shim.
struct LibraryGetters
{
    // Handles created through the shim are passed to these getters unchanged, which works only
    // while the shim hands out the library's own objects. Formats come back in the library's
    // numbering and need FormatFromLibrary before a comparison; dimensions, usages and query types
    // are compared as they are.
    uint32_t (*textureFormat)(WGPUTexture) = nullptr;
    uint32_t (*textureDepthOrArrayLayers)(WGPUTexture) = nullptr;
    uint32_t (*textureMipLevelCount)(WGPUTexture) = nullptr;
    uint32_t (*textureSampleCount)(WGPUTexture) = nullptr;
    uint32_t (*textureDimension)(WGPUTexture) = nullptr;
    // Usages and sizes are 64 bits wide, the other results 32. The signatures are written by hand
    // and dlsym cannot check them, so a wrong width here would give wrong values without any
    // compile error.
    uint64_t (*textureUsage)(WGPUTexture) = nullptr;
    uint64_t (*bufferSize)(WGPUBuffer) = nullptr;
    uint64_t (*bufferUsage)(WGPUBuffer) = nullptr;
    uint32_t (*querySetType)(WGPUQuerySet) = nullptr;
    uint32_t (*querySetCount)(WGPUQuerySet) = nullptr;
};

// Borrows the text without copying it, so the characters must outlive every use of the view. The
// length leaves out the terminator, and null is not accepted because strlen reads it.
WGPUStringView View(const char* text)
{
    return WGPUStringView{text, std::strlen(text)};
}

// All state is static, so one device serves the whole suite and is not rebuilt for each test.
// Tests therefore share the queue and the error counter, and each must release its own objects and
// leave the device usable for the next one.
class WebGpuProbe : public ::testing::Test
{
protected:
    // Teardown does not close this handle, so the pointers in api stay valid after the suite has
    // ended.
    static inline void* shim = nullptr;
    static inline Api api;
    static inline LibraryGetters get;
    static inline WGPUInstance instance = nullptr;
    static inline WGPUAdapter adapter = nullptr;
    static inline WGPUDevice device = nullptr;
    static inline WGPUQueue queue = nullptr;
    // The library's swap chain keeps using the window's display until the device is gone, so the
    // window is closed only after everything else.
    static inline TestWindow window;
    // Grows in OnError and is set back to zero before each test. The message beside it is not
    // cleared, so it means something only while this count is above zero.
    static inline int uncapturedErrors = 0;
    static inline std::string lastError;

    // Copies the message, because lastError is read long after the callback has returned. The view
    // is taken by its length rather than as a terminated string, and a null one becomes an empty
    // string. With several errors the last message wins while the count shows how many there were.
    static void OnError(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void*, void*)
    {
        ++uncapturedErrors;
        lastError.assign(message.data != nullptr ? message.data : "", message.data != nullptr ? message.length : 0);
    }

    // Sets the flag on failure too, so the wait in SetUpTestSuite ends at once instead of running
    // out its tries. The device then stays null, and the check after that loop reports it.
    static void OnDevice(WGPURequestDeviceStatus status, WGPUDevice created, WGPUStringView, void* done, void*)
    {
        *static_cast<bool*>(done) = true;
        if (status == WGPURequestDeviceStatus_Success)
            device = created;
    }

    // The order matters: the shim first, then the instance, and only then the library's getters,
    // because the library is looked up among those already loaded. A failed ASSERT returns from
    // this function only, leaving the later handles null; SetUp and TearDownTestSuite both test
    // for that.
    static void SetUpTestSuite()
    {
        // Kept mapped after the library lets go of it, so that what the leak checker finds there
        // at exit still has names.
        ::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // RTLD_LOCAL keeps the shim's symbols out of the global scope. The library exports
        // functions of the same kind of name, so each table is filled by dlsym on its own handle,
        // and neither can pick up the other's functions by accident.
        shim = ::dlopen(WEBGPU_SHIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(shim, nullptr) << ::dlerror();
#define WGPU_X(ret, name, params) api.name = reinterpret_cast<PFN_##name>(::dlsym(shim, #name));
        WGPU_ENTRY_POINTS(WGPU_X)
#undef WGPU_X

        WGPUInstanceExtras extras{};
        // The type tag tells the reader of the chain which record the link belongs to. The
        // descriptor holds only pointers to this record and to the feature below, so both must
        // live until wgpuCreateInstance returns.
        extras.chain.sType = WGPUSType_InstanceExtras;
        extras.backends = WGPUInstanceBackend_Primary;
        const WGPUInstanceFeatureName spirv = WGPUInstanceFeatureName_ShaderSourceSPIRV;
        WGPUInstanceDescriptor descriptor{&extras.chain, 1, &spirv, nullptr};
        instance = api.wgpuCreateInstance(&descriptor);
        ASSERT_NE(instance, nullptr);

        // The library was opened by the shim from its folder: the same file is the same library.
        const std::string library = std::filesystem::path(WEBGPU_SHIM_LIBRARY).parent_path() / "libwebgpu_wrapper.so";
        // RTLD_NOLOAD gives a handle only if this very file is already loaded, so a null here
        // means the shim took its library from somewhere else. It also adds a reference, which the
        // dlclose after the lookups gives back; the shim's own reference keeps the getters' code
        // mapped.
        void* dawn = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        ASSERT_NE(dawn, nullptr);
        get.textureFormat = reinterpret_cast<uint32_t (*)(WGPUTexture)>(::dlsym(dawn, "wgpuTextureGetFormat"));
        get.textureDepthOrArrayLayers = reinterpret_cast<uint32_t (*)(WGPUTexture)>(::dlsym(dawn, "wgpuTextureGetDepthOrArrayLayers"));
        get.textureMipLevelCount = reinterpret_cast<uint32_t (*)(WGPUTexture)>(::dlsym(dawn, "wgpuTextureGetMipLevelCount"));
        get.textureSampleCount = reinterpret_cast<uint32_t (*)(WGPUTexture)>(::dlsym(dawn, "wgpuTextureGetSampleCount"));
        get.textureDimension = reinterpret_cast<uint32_t (*)(WGPUTexture)>(::dlsym(dawn, "wgpuTextureGetDimension"));
        get.textureUsage = reinterpret_cast<uint64_t (*)(WGPUTexture)>(::dlsym(dawn, "wgpuTextureGetUsage"));
        get.bufferSize = reinterpret_cast<uint64_t (*)(WGPUBuffer)>(::dlsym(dawn, "wgpuBufferGetSize"));
        get.bufferUsage = reinterpret_cast<uint64_t (*)(WGPUBuffer)>(::dlsym(dawn, "wgpuBufferGetUsage"));
        get.querySetType = reinterpret_cast<uint32_t (*)(WGPUQuerySet)>(::dlsym(dawn, "wgpuQuerySetGetType"));
        get.querySetCount = reinterpret_cast<uint32_t (*)(WGPUQuerySet)>(::dlsym(dawn, "wgpuQuerySetGetCount"));
        ::dlclose(dawn);

        // The first call, with no array, only counts; the second fills an array of that size. Each
        // adapter returned is a reference the caller owns, so with three adapters the first is
        // kept and the loop below releases the second and third.
        const size_t count = api.wgpuInstanceEnumerateAdapters(instance, nullptr, nullptr);
        ASSERT_GE(count, 1u);
        std::vector<WGPUAdapter> adapters(count);
        ASSERT_EQ(api.wgpuInstanceEnumerateAdapters(instance, nullptr, adapters.data()), count);
        adapter = adapters[0];
        for (size_t i = 1; i < count; ++i)
            api.wgpuAdapterRelease(adapters[i]);

        // Every feature the probes can use, when the adapter has it.
        std::vector<WGPUFeatureName> features;
        for (WGPUFeatureName feature : {WGPUFeatureName_TimestampQuery, WGPUFeatureName_TextureCompressionBC,
                 WGPUFeatureName_TextureCompressionASTC, WGPUFeatureName_Depth32FloatStencil8, WGPUFeatureName_PushConstants})
        {
            // Asking for a feature the adapter lacks would make the whole device request fail, so
            // only those present are requested.
            if (api.wgpuAdapterHasFeature(adapter, feature))
                features.push_back(feature);
        }
        WGPUDeviceDescriptor deviceDescriptor{};
        deviceDescriptor.requiredFeatureCount = features.size();
        deviceDescriptor.requiredFeatures = features.data();
        // No user pointer is needed, since OnError writes to static members.
        deviceDescriptor.uncapturedErrorCallbackInfo.callback = &OnError;
        bool done = false;
        // In this mode the callback does not run on its own: it waits for
        // wgpuInstanceProcessEvents, which the loop below calls. It writes the flag through a
        // pointer to this function's local variable.
        api.wgpuAdapterRequestDevice(adapter, &deviceDescriptor,
            WGPURequestDeviceCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents, &OnDevice, &done, nullptr});
        // The number of tries is bounded, so a driver that never answers ends in a failed check
        // rather than a hung run.
        for (int i = 0; i < 100000 && !done; ++i)
            api.wgpuInstanceProcessEvents(instance);
        ASSERT_NE(device, nullptr);
        queue = api.wgpuDeviceGetQueue(device);
    }

    // Releases in the reverse order of creation. Each handle is tested first because set-up may
    // have stopped part of the way through.
    static void TearDownTestSuite()
    {
        if (queue != nullptr)
            api.wgpuQueueRelease(queue);
        if (device != nullptr)
            api.wgpuDeviceRelease(device);
        if (adapter != nullptr)
            api.wgpuAdapterRelease(adapter);
        if (instance != nullptr)
        {
            // Gives callbacks still pending after the device's release a last chance to run while
            // there is an instance to deliver them.
            api.wgpuInstanceProcessEvents(instance);
            api.wgpuInstanceRelease(instance);
        }
        // Also runs when no test opened the window, so CloseTestWindow has to accept a
        // default-constructed one.
        CloseTestWindow(window);
        // Cleared so that a repeated run of the suite in the same process starts afresh. OnDevice
        // writes the device only on success, so an old pointer left here would hide a failed
        // second request from the null checks.
        queue = nullptr;
        device = nullptr;
        adapter = nullptr;
        instance = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test has to
        // check the device itself.
        ASSERT_NE(device, nullptr);
        uncapturedErrors = 0;
    }

    // Lets errors of earlier calls arrive, then checks there were none.
    void ExpectNoErrors()
    {
        // With the wait flag set and no index, the poll waits for everything submitted so far.
        // This matters because a creation call that fails validation can still return a non-null
        // handle; the error callback is what tells acceptance from rejection.
        api.wgpuDevicePoll(device, 1, nullptr);
        // The count is not reset here. A test that calls this repeatedly fails from the first bad
        // step onwards, so the first reported failure names the culprit.
        EXPECT_EQ(uncapturedErrors, 0) << lastError;
    }

    // Asks the adapter, not the device. The two agree only for the features requested in
    // SetUpTestSuite, so a test that needs another feature must have it added to that list first.
    bool Has(WGPUFeatureName feature) { return api.wgpuAdapterHasFeature(adapter, feature) != 0; }

    // Submits and waits for the queue to finish it.
    void SubmitAndWait(WGPUCommandEncoder encoder)
    {
        // Takes over the caller's reference to the encoder and releases it below, so the caller
        // must not touch the encoder afterwards. Every pass on it must already have ended, or
        // finishing is a validation error.
        WGPUCommandBuffer commands = api.wgpuCommandEncoderFinish(encoder, nullptr);
        const WGPUSubmissionIndex index = api.wgpuQueueSubmitForIndex(queue, 1, &commands);
        // Waits for this submission by its index, so that a read-back that follows finds the
        // copied bytes in place.
        api.wgpuDevicePoll(device, 1, &index);
        api.wgpuCommandBufferRelease(commands);
        api.wgpuCommandEncoderRelease(encoder);
    }

    // Maps a MapRead buffer and copies its bytes out.
    std::vector<uint8_t> ReadBack(WGPUBuffer buffer, size_t size)
    {
        // The callback is a lambda without captures, as a C function pointer demands, so its
        // result travels through this record by way of the user pointer.
        struct Map
        {
            bool done = false;
            WGPUMapAsyncStatus status{};
        } map;
        api.wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size,
            WGPUBufferMapCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents,
                [](WGPUMapAsyncStatus status, WGPUStringView, void* user, void*) {
                    static_cast<Map*>(user)->done = true;
                    static_cast<Map*>(user)->status = status;
                },
                &map, nullptr});
        // Events are processed first, and the device is polled without blocking only while the map
        // is still pending, to move the GPU work along. The bound turns a map that never completes
        // into an empty result.
        for (int i = 0; i < 1000000 && !map.done; ++i)
        {
            api.wgpuInstanceProcessEvents(instance);
            if (!map.done)
                api.wgpuDevicePoll(device, 0, nullptr);
        }
        std::vector<uint8_t> bytes;
        // Failure is reported as an empty vector, so callers must check the size before they index
        // into it.
        if (!map.done || map.status != WGPUMapAsyncStatus_Success)
            return bytes;
        // The mapped pointer is valid only until the unmap, so the bytes are copied out before it.
        const uint8_t* data = static_cast<const uint8_t*>(api.wgpuBufferGetConstMappedRange(buffer, 0, size));
        bytes.assign(data, data + size);
        api.wgpuBufferUnmap(buffer);
        return bytes;
    }
};

// The label points at a string literal, so the descriptor can be returned by value without leaving
// a dangling view. Members not set here stay zero, which among others means no extra view formats.
WGPUTextureDescriptor TextureDescription(WGPUTextureFormat format, WGPUTextureUsage usage, WGPUExtent3D size,
    uint32_t mipLevels = 1, uint32_t samples = 1, WGPUTextureDimension dimension = WGPUTextureDimension_2D)
{
    WGPUTextureDescriptor descriptor{};
    descriptor.label = View("probe");
    descriptor.usage = usage;
    descriptor.dimension = dimension;
    descriptor.size = size;
    descriptor.format = format;
    descriptor.mipLevelCount = mipLevels;
    descriptor.sampleCount = samples;
    return descriptor;
}

// Relies on the engine's numbering keeping the depth and stencil formats in one unbroken run
// between these two names. A colour format placed inside that run would be taken for depth.
bool IsDepthOrStencil(WGPUTextureFormat format)
{
    return format >= WGPUTextureFormat_Stencil8 && format <= WGPUTextureFormat_Depth32FloatStencil8;
}

// The cases come from the format list itself, so a format added there is probed without a change
// here. For colour formats the layer, mip and sample counts are 3, 2 and 1, all different, so
// members swapped on the way to the library show up as a mismatch.
TEST_F(WebGpuProbe, TexturesOfEveryFormatReportTheirMembers)
{
    struct Case
    {
        WGPUTextureFormat format;
        WGPUFeatureName needs; // 0: core
    };
    std::vector<Case> cases;
#define WGPU_X(name, value) cases.push_back(Case{WGPUTextureFormat_##name, WGPUFeatureName(0)});
    WGPU_TEXTURE_FORMATS(WGPU_X)
#undef WGPU_X
    int tried = 0;
    for (const Case& entry : cases)
    {
        const WGPUTextureFormat format = entry.format;
        if (format == WGPUTextureFormat_Undefined)
            continue;
        // What the device cannot hold without a feature it lacks is left out.
        if (format >= WGPUTextureFormat_BC1RGBAUnorm && format <= WGPUTextureFormat_BC7RGBAUnormSrgb && !Has(WGPUFeatureName_TextureCompressionBC))
            continue;
        // Left out without asking the adapter, because the suite does not request the feature for
        // these formats even where it exists.
        if (format >= WGPUTextureFormat_ETC2RGB8Unorm && format <= WGPUTextureFormat_EACRG11Snorm)
            continue;
        // There is no upper bound: every format numbered from this one on counts as ASTC. One
        // added later with a higher number would be skipped too on a device without ASTC.
        if (format >= WGPUTextureFormat_ASTC4x4Unorm && !Has(WGPUFeatureName_TextureCompressionASTC))
            continue;
        if (format == WGPUTextureFormat_Depth32FloatStencil8 && !Has(WGPUFeatureName_Depth32FloatStencil8))
            continue;
        if (format == WGPUTextureFormat_R16Unorm || format == WGPUTextureFormat_R16Snorm || format == WGPUTextureFormat_RG16Unorm ||
            format == WGPUTextureFormat_RG16Snorm || format == WGPUTextureFormat_RGBA16Unorm || format == WGPUTextureFormat_RGBA16Snorm)
            continue; // behind the library's own features, which the engine never asks for
        SCOPED_TRACE(::testing::Message() << "format 0x" << std::hex << format);
        // 120 texels: a whole number of blocks of every block size.
        const WGPUTextureDescriptor descriptor = TextureDescription(format, WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
            WGPUExtent3D{120, 120, 3}, IsDepthOrStencil(format) ? 1 : 2);
        WGPUTexture texture = api.wgpuDeviceCreateTexture(device, &descriptor);
        ASSERT_NE(texture, nullptr);
        // The library answers in its own numbering, so the value is translated back before it is
        // compared. A wrong entry in the translation shows up here under the format printed by the
        // trace.
        EXPECT_EQ(FormatFromLibrary(get.textureFormat(texture)), uint32_t(format));
        EXPECT_EQ(api.wgpuTextureGetWidth(texture), 120u);
        EXPECT_EQ(api.wgpuTextureGetHeight(texture), 120u);
        EXPECT_EQ(get.textureDepthOrArrayLayers(texture), 3u);
        EXPECT_EQ(get.textureMipLevelCount(texture), descriptor.mipLevelCount);
        EXPECT_EQ(get.textureSampleCount(texture), 1u);
        EXPECT_EQ(get.textureDimension(texture), uint32_t(WGPUTextureDimension_2D));
        EXPECT_EQ(get.textureUsage(texture), descriptor.usage);
        // A view in the texture's format is accepted too.
        WGPUTextureViewDescriptor view{};
        // The base mip level and base layer stay zero. The view covers the first mip alone but all
        // three layers, which is why it needs the array dimension.
        view.format = format;
        view.dimension = WGPUTextureViewDimension_2DArray;
        view.mipLevelCount = 1;
        view.arrayLayerCount = 3;
        view.aspect = WGPUTextureAspect_All;
        WGPUTextureView created = api.wgpuTextureCreateView(texture, &view);
        EXPECT_NE(created, nullptr);
        api.wgpuTextureViewRelease(created);
        api.wgpuTextureRelease(texture);
        ++tried;
    }
    // Guards against the skips above. If they dropped nearly everything, the loop would pass while
    // having checked almost nothing.
    EXPECT_GE(tried, 40);

    // A multisampled render target and a 3D texture report their own members.
    const WGPUTextureDescriptor msaa =
        TextureDescription(WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_RenderAttachment, WGPUExtent3D{16, 8, 1}, 1, 4);
    // WebGPU allows several samples only on a 2D render attachment with one mip level and one
    // layer, hence the plain 16 by 8 shape.
    WGPUTexture multisampled = api.wgpuDeviceCreateTexture(device, &msaa);
    ASSERT_NE(multisampled, nullptr);
    EXPECT_EQ(get.textureSampleCount(multisampled), 4u);
    EXPECT_EQ(FormatFromLibrary(get.textureFormat(multisampled)), uint32_t(WGPUTextureFormat_BGRA8Unorm));
    api.wgpuTextureRelease(multisampled);
    const WGPUTextureDescriptor volume = TextureDescription(WGPUTextureFormat_RGBA16Float, WGPUTextureUsage_TextureBinding,
        WGPUExtent3D{8, 8, 4}, 1, 1, WGPUTextureDimension_3D);
    WGPUTexture texture3d = api.wgpuDeviceCreateTexture(device, &volume);
    ASSERT_NE(texture3d, nullptr);
    EXPECT_EQ(get.textureDimension(texture3d), uint32_t(WGPUTextureDimension_3D));
    // The same member that counts layers in a 2D texture holds the depth of a 3D one.
    EXPECT_EQ(get.textureDepthOrArrayLayers(texture3d), 4u);
    api.wgpuTextureRelease(texture3d);
    ExpectNoErrors();
}

// The size of 1028 is a multiple of 4 but not of 16 or 256, so a size rounded up to a coarser
// alignment would not compare equal.
TEST_F(WebGpuProbe, BuffersQuerySetsAndTheLimitsRecord)
{
    WGPUBufferDescriptor descriptor{};
    descriptor.label = View("probe");
    descriptor.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst | WGPUBufferUsage_Storage;
    descriptor.size = 1028;
    WGPUBuffer buffer = api.wgpuDeviceCreateBuffer(device, &descriptor);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(get.bufferSize(buffer), 1028u);
    EXPECT_EQ(get.bufferUsage(buffer), descriptor.usage);
    api.wgpuBufferRelease(buffer);

    WGPUQuerySetDescriptor queries{};
    queries.type = WGPUQueryType_Occlusion;
    queries.count = 7;
    WGPUQuerySet occlusion = api.wgpuDeviceCreateQuerySet(device, &queries);
    ASSERT_NE(occlusion, nullptr);
    EXPECT_EQ(get.querySetType(occlusion), uint32_t(WGPUQueryType_Occlusion));
    EXPECT_EQ(get.querySetCount(occlusion), 7u);
    api.wgpuQuerySetRelease(occlusion);
    // Creating a timestamp set without the feature is a validation error, which ExpectNoErrors
    // would count.
    if (Has(WGPUFeatureName_TimestampQuery))
    {
        queries.type = WGPUQueryType_Timestamp;
        queries.count = 4;
        WGPUQuerySet timestamps = api.wgpuDeviceCreateQuerySet(device, &queries);
        ASSERT_NE(timestamps, nullptr);
        EXPECT_EQ(get.querySetType(timestamps), uint32_t(WGPUQueryType_Timestamp));
        api.wgpuQuerySetRelease(timestamps);
    }

    // The limits record is written exactly up to its end, nothing past it.
    static_assert(sizeof(WGPULimits) == 152);
    // The array is 256 bytes with three fills laid over each other. Bytes 152 to 255 keep 0xA5 as
    // a guard, the record itself starts as 0xFF so that an unwritten member stays recognisable,
    // and its first pointer is zeroed so that no chain is followed.
    alignas(WGPULimits) unsigned char bytes[256];
    std::memset(bytes, 0xA5, sizeof bytes);
    std::memset(bytes, 0xFF, sizeof(WGPULimits));
    std::memset(bytes, 0, sizeof(void*)); // no chained record
    ASSERT_EQ(api.wgpuAdapterGetLimits(adapter, reinterpret_cast<WGPULimits*>(bytes)), WGPUStatus_Success);
    for (size_t i = sizeof(WGPULimits); i < sizeof bytes; ++i)
        ASSERT_EQ(bytes[i], 0xA5) << "byte " << i << " past the record was written";
    WGPULimits limits;
    // Copied into a real record rather than read through the cast pointer, which keeps the access
    // within the language's aliasing rules.
    std::memcpy(&limits, bytes, sizeof limits);
    // These values belong to the adapter, so running the suite on another device or driver may
    // call for other numbers.
    EXPECT_EQ(limits.maxTextureDimension2D, 16384u);
    EXPECT_EQ(limits.maxBindGroups, 4u);
    EXPECT_EQ(limits.maxComputeWorkgroupSizeX, 1024u);
    EXPECT_NE(limits.maxImmediateSize, 0xFFFFFFFFu) << "the last member was written";
    EXPECT_EQ(api.wgpuQueueGetTimestampPeriod(queue), 1.0f);
    ExpectNoErrors();
}

TEST_F(WebGpuProbe, LayoutEntriesOfEveryBindingTypeAreAccepted)
{
    std::vector<WGPUBindGroupLayoutEntry> entries;
    // Each binding number is the entry's index, taken before the push. The reference returned
    // points into the vector and dies when the next call makes it grow, so every entry must be
    // filled in completely before another is added. Kinds of binding left at zero count as unused,
    // so one entry describes exactly one kind.
    auto entry = [&entries](WGPUShaderStage visibility) -> WGPUBindGroupLayoutEntry& {
        WGPUBindGroupLayoutEntry e{};
        e.binding = static_cast<uint32_t>(entries.size());
        e.visibility = visibility;
        entries.push_back(e);
        return entries.back();
    };
    entry(WGPUShaderStage_Vertex | WGPUShaderStage_Fragment).buffer.type = WGPUBufferBindingType_Uniform;
    {
        WGPUBindGroupLayoutEntry& dynamic = entry(WGPUShaderStage_Vertex);
        dynamic.buffer.type = WGPUBufferBindingType_Uniform;
        dynamic.buffer.hasDynamicOffset = 1;
        dynamic.buffer.minBindingSize = 64;
    }
    // Writable storage is not allowed in the vertex stage, so this entry is visible to compute
    // only.
    entry(WGPUShaderStage_Compute).buffer.type = WGPUBufferBindingType_Storage;
    entry(WGPUShaderStage_Fragment).buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
    entry(WGPUShaderStage_Fragment).sampler.type = WGPUSamplerBindingType_Filtering;
    entry(WGPUShaderStage_Fragment).sampler.type = WGPUSamplerBindingType_NonFiltering;
    entry(WGPUShaderStage_Fragment).sampler.type = WGPUSamplerBindingType_Comparison;
    {
        WGPUBindGroupLayoutEntry& texture = entry(WGPUShaderStage_Fragment);
        texture.texture.sampleType = WGPUTextureSampleType_Float;
        texture.texture.viewDimension = WGPUTextureViewDimension_2D;
    }
    {
        WGPUBindGroupLayoutEntry& cube = entry(WGPUShaderStage_Fragment);
        cube.texture.sampleType = WGPUTextureSampleType_Depth;
        cube.texture.viewDimension = WGPUTextureViewDimension_Cube;
    }
    {
        WGPUBindGroupLayoutEntry& integer = entry(WGPUShaderStage_Compute);
        integer.texture.sampleType = WGPUTextureSampleType_Uint;
        integer.texture.viewDimension = WGPUTextureViewDimension_2DArray;
    }
    {
        WGPUBindGroupLayoutEntry& storage = entry(WGPUShaderStage_Compute);
        storage.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
        storage.storageTexture.format = WGPUTextureFormat_RGBA8Unorm;
        storage.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    }
    {
        WGPUBindGroupLayoutEntry& readWrite = entry(WGPUShaderStage_Compute);
        readWrite.storageTexture.access = WGPUStorageTextureAccess_ReadWrite;
        // Read-write access is open to few formats in core WebGPU, the single-channel 32-bit ones,
        // so the RGBA8 of the entry before would be refused here.
        readWrite.storageTexture.format = WGPUTextureFormat_R32Float;
        readWrite.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    }
    // Every entry gets a layout of its own, so that an error can be tied to the one binding the
    // trace names.
    for (const WGPUBindGroupLayoutEntry& one : entries)
    {
        SCOPED_TRACE(::testing::Message() << "binding " << one.binding);
        WGPUBindGroupLayoutDescriptor descriptor{nullptr, View("probe"), 1, &one};
        WGPUBindGroupLayout layout = api.wgpuDeviceCreateBindGroupLayout(device, &descriptor);
        EXPECT_NE(layout, nullptr);
        api.wgpuBindGroupLayoutRelease(layout);
        ExpectNoErrors();
    }

    // A bind group on a layout with a buffer, a sampler and a texture, and a pipeline layout.
    WGPUBindGroupLayoutEntry three[3] = {entries[0], entries[4], entries[7]};
    // The three copies are the uniform buffer, the filtering sampler and the 2D float texture,
    // picked by index; an entry inserted earlier in the list would shift them. They still carry
    // bindings 0, 4 and 7, so the last two are renumbered to match the bind group below.
    three[1].binding = 1;
    three[2].binding = 2;
    WGPUBindGroupLayoutDescriptor layoutDescriptor{nullptr, View("three"), 3, three};
    WGPUBindGroupLayout layout = api.wgpuDeviceCreateBindGroupLayout(device, &layoutDescriptor);
    ASSERT_NE(layout, nullptr);
    WGPUBufferDescriptor bufferDescriptor{nullptr, View("uniform"), WGPUBufferUsage_Uniform, 256, 0};
    WGPUBuffer buffer = api.wgpuDeviceCreateBuffer(device, &bufferDescriptor);
    WGPUSamplerDescriptor samplerDescriptor{};
    // Anisotropy above 1 requires all three filters to be linear. No compare function is set,
    // which keeps this an ordinary sampler, as the filtering binding expects.
    samplerDescriptor.addressModeU = samplerDescriptor.addressModeV = samplerDescriptor.addressModeW = WGPUAddressMode_Repeat;
    samplerDescriptor.magFilter = samplerDescriptor.minFilter = WGPUFilterMode_Linear;
    samplerDescriptor.mipmapFilter = WGPUMipmapFilterMode_Linear;
    samplerDescriptor.lodMaxClamp = 32.0f;
    samplerDescriptor.maxAnisotropy = 16;
    WGPUSampler sampler = api.wgpuDeviceCreateSampler(device, &samplerDescriptor);
    const WGPUTextureDescriptor textureDescriptor =
        TextureDescription(WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureUsage_TextureBinding, WGPUExtent3D{4, 4, 1});
    WGPUTexture texture = api.wgpuDeviceCreateTexture(device, &textureDescriptor);
    // A null descriptor asks for the default view, which covers the whole texture in its own
    // format.
    WGPUTextureView view = api.wgpuTextureCreateView(texture, nullptr);
    WGPUBindGroupEntry groupEntries[3] = {};
    groupEntries[0].binding = 0;
    groupEntries[0].buffer = buffer;
    groupEntries[0].size = 256;
    groupEntries[1].binding = 1;
    groupEntries[1].sampler = sampler;
    groupEntries[2].binding = 2;
    groupEntries[2].textureView = view;
    WGPUBindGroupDescriptor groupDescriptor{nullptr, View("group"), layout, 3, groupEntries};
    WGPUBindGroup group = api.wgpuDeviceCreateBindGroup(device, &groupDescriptor);
    EXPECT_NE(group, nullptr);
    WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor{nullptr, View("layout"), 1, &layout, 0};
    WGPUPipelineLayout pipelineLayout = api.wgpuDeviceCreatePipelineLayout(device, &pipelineLayoutDescriptor);
    EXPECT_NE(pipelineLayout, nullptr);
    api.wgpuPipelineLayoutRelease(pipelineLayout);
    api.wgpuBindGroupRelease(group);
    api.wgpuTextureViewRelease(view);
    api.wgpuTextureRelease(texture);
    api.wgpuSamplerRelease(sampler);
    api.wgpuBufferRelease(buffer);
    api.wgpuBindGroupLayoutRelease(layout);
    ExpectNoErrors();
}

// Position, normal, texture coordinate, colour and an id: 52 bytes a vertex. The colour is shown
// only where the id arrives intact, so every attribute offset and the stride are checked.
constexpr char kTriangleShader[] = R"(
struct Vertex {
  @location(0) position : vec3f,
  @location(1) normal : vec3f,
  @location(2) uv : vec2f,
  @location(3) color : vec4f,
  @location(4) id : u32,
};
struct Varyings {
  @builtin(position) position : vec4f,
  @location(0) color : vec4f,
};
@vertex fn vs(v : Vertex) -> Varyings {
  var out : Varyings;
  out.position = vec4f(v.position.xy + v.uv * 0.0, v.normal.z * 0.0 + 0.5, 1.0);
  out.color = select(vec4f(1.0, 0.0, 1.0, 1.0), v.color, v.id == 7u);
  return out;
}
@fragment fn fs(in : Varyings) -> @location(0) vec4f { return in.color; }
)";

// Every member is made of 4-byte values, so there is no padding and the offsets are 0, 12, 24, 32
// and 48. The attributes in the test below repeat these numbers and the shader its locations, so a
// change here must be made in all three places.
struct Vertex52
{
    float position[3];
    float normal[3];
    float uv[2];
    float color[4];
    uint32_t id;
};
static_assert(sizeof(Vertex52) == 52);

// Draws with every attribute in use, copies the target into a buffer and compares each pixel. A
// wrong offset or stride makes the id differ from 7, and the shader then paints magenta in place
// of the vertex colour.
TEST_F(WebGpuProbe, ATriangleOf52ByteVerticesReadsBackItsColours)
{
    WGPUShaderSourceWGSL wgsl{{nullptr, WGPUSType_ShaderSourceWGSL}, View(kTriangleShader)};
    WGPUShaderModuleDescriptor moduleDescriptor{&wgsl.chain, View("triangle")};
    WGPUShaderModule module = api.wgpuDeviceCreateShaderModule(device, &moduleDescriptor);
    ASSERT_NE(module, nullptr);

    const WGPUVertexAttribute attributes[5] = {
        {nullptr, WGPUVertexFormat_Float32x3, 0, 0},
        {nullptr, WGPUVertexFormat_Float32x3, 12, 1},
        {nullptr, WGPUVertexFormat_Float32x2, 24, 2},
        {nullptr, WGPUVertexFormat_Float32x4, 32, 3},
        {nullptr, WGPUVertexFormat_Uint32, 48, 4},
    };
    WGPUVertexBufferLayout bufferLayout{nullptr, WGPUVertexStepMode_Vertex, sizeof(Vertex52), 5, attributes};
    WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{nullptr, module, View("fs"), 0, nullptr, 1, &target};
    WGPUDepthStencilState depth{};
    depth.format = WGPUTextureFormat_Depth24PlusStencil8;
    // The shader puts every vertex at depth 0.5 and the pass clears to 1.0, so each triangle
    // passes the test once. A second draw over the same pixels would fail, as 0.5 is not less than
    // 0.5; the scissors keep the two apart.
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    depth.depthCompare = WGPUCompareFunction_Less;
    depth.stencilFront = depth.stencilBack = WGPUStencilFaceState{WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
        WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
    depth.stencilReadMask = depth.stencilWriteMask = 0xFF;
    WGPURenderPipelineDescriptor pipelineDescriptor{};
    pipelineDescriptor.label = View("triangle");
    pipelineDescriptor.vertex = WGPUVertexState{nullptr, module, View("vs"), 0, nullptr, 1, &bufferLayout};
    pipelineDescriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pipelineDescriptor.primitive.frontFace = WGPUFrontFace_CCW;
    pipelineDescriptor.primitive.cullMode = WGPUCullMode_None;
    pipelineDescriptor.depthStencil = &depth;
    pipelineDescriptor.multisample = WGPUMultisampleState{nullptr, 1, 0xFFFFFFFFu, 0};
    pipelineDescriptor.fragment = &fragment;
    WGPURenderPipeline pipeline = api.wgpuDeviceCreateRenderPipeline(device, &pipelineDescriptor);
    ASSERT_NE(pipeline, nullptr);

    // Two whole-target triangles, each cut to one half by the scissor: the left half gets the
    // first colour, the right half the second.
    const Vertex52 vertices[6] = {
        {{-1, -1, 0}, {0, 0, 1}, {0, 0}, {0.25f, 0.5f, 0.75f, 1}, 7}, {{3, -1, 0}, {0, 0, 1}, {1, 0}, {0.25f, 0.5f, 0.75f, 1}, 7},
        {{-1, 3, 0}, {0, 0, 1}, {0, 1}, {0.25f, 0.5f, 0.75f, 1}, 7}, {{-1, -1, 0}, {0, 0, 1}, {0, 0}, {1, 0.5f, 0, 1}, 7},
        {{3, -1, 0}, {0, 0, 1}, {1, 0}, {1, 0.5f, 0, 1}, 7}, {{-1, 3, 0}, {0, 0, 1}, {0, 1}, {1, 0.5f, 0, 1}, 7},
    };
    WGPUBufferDescriptor vertexDescriptor{nullptr, View("vertices"), WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, sizeof vertices, 0};
    WGPUBuffer vertexBuffer = api.wgpuDeviceCreateBuffer(device, &vertexDescriptor);
    // Queue writes take effect before any later submission, so the draw sees the data without an
    // explicit wait. The size is 6 times 52, or 312 bytes, which meets the rule that writes be a
    // multiple of 4.
    api.wgpuQueueWriteBuffer(queue, vertexBuffer, 0, vertices, sizeof vertices);

    const WGPUTextureDescriptor colorDescriptor = TextureDescription(WGPUTextureFormat_RGBA8Unorm,
        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, WGPUExtent3D{4, 4, 1});
    WGPUTexture color = api.wgpuDeviceCreateTexture(device, &colorDescriptor);
    const WGPUTextureDescriptor depthDescriptor =
        TextureDescription(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_RenderAttachment, WGPUExtent3D{4, 4, 1});
    WGPUTexture depthTexture = api.wgpuDeviceCreateTexture(device, &depthDescriptor);
    WGPUTextureView colorView = api.wgpuTextureCreateView(color, nullptr);
    WGPUTextureView depthView = api.wgpuTextureCreateView(depthTexture, nullptr);
    // A texture cannot be mapped, and a MapRead buffer can otherwise only be a copy destination,
    // so the pixels go through this buffer. A row holds just 16 bytes of pixels but takes 256, the
    // row alignment WebGPU demands for such copies, which makes 1024 bytes for four rows.
    WGPUBufferDescriptor readDescriptor{nullptr, View("read-back"), WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, 256 * 4, 0};
    WGPUBuffer readBuffer = api.wgpuDeviceCreateBuffer(device, &readDescriptor);

    WGPUCommandEncoder encoder = api.wgpuDeviceCreateCommandEncoder(device, nullptr);
    // The depth slice must be given as undefined for a view that is not 3D; a zero would name a
    // slice. Clearing to all zeros makes a pixel that no triangle reached differ from both
    // expected colours.
    WGPURenderPassColorAttachment colorAttachment{nullptr, colorView, WGPU_DEPTH_SLICE_UNDEFINED, nullptr, WGPULoadOp_Clear,
        WGPUStoreOp_Store, WGPUColor{0, 0, 0, 0}};
    WGPURenderPassDepthStencilAttachment depthAttachment{nullptr, depthView, WGPULoadOp_Clear, WGPUStoreOp_Store, 1.0f, 0,
        WGPULoadOp_Clear, WGPUStoreOp_Store, 0, 0};
    WGPURenderPassDescriptor passDescriptor{nullptr, View("pass"), 1, &colorAttachment, &depthAttachment, nullptr, nullptr};
    WGPURenderPassEncoder pass = api.wgpuCommandEncoderBeginRenderPass(encoder, &passDescriptor);
    api.wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    api.wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vertexBuffer, 0, sizeof vertices);
    api.wgpuRenderPassEncoderSetViewport(pass, 0, 0, 4, 4, 0, 1);
    api.wgpuRenderPassEncoderSetScissorRect(pass, 0, 0, 2, 4);
    api.wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    api.wgpuRenderPassEncoderSetScissorRect(pass, 2, 0, 2, 4);
    // Starts at vertex 3, which lies at byte 156, so the right half is correct only if the stride
    // of 52 is honoured.
    api.wgpuRenderPassEncoderDraw(pass, 3, 1, 3, 0);
    // The encoder accepts no copy while a pass is open, so the pass ends first.
    api.wgpuRenderPassEncoderEnd(pass);
    api.wgpuRenderPassEncoderRelease(pass);
    WGPUTexelCopyTextureInfo source{color, 0, WGPUOrigin3D{0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyBufferInfo destination{WGPUTexelCopyBufferLayout{0, 256, 4}, readBuffer};
    WGPUExtent3D size{4, 4, 1};
    api.wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &size);
    SubmitAndWait(encoder);

    const std::vector<uint8_t> pixels = ReadBack(readBuffer, 256 * 4);
    // Fatal on purpose: a failed map gives an empty vector, and the loop below would index past
    // its end.
    ASSERT_EQ(pixels.size(), 256u * 4);
    for (uint32_t y = 0; y < 4; ++y)
    {
        for (uint32_t x = 0; x < 4; ++x)
        {
            // Steps by the padded row of 256 bytes, not by the 16 that are in use. Pixel 3,2 is at
            // 512 + 12, byte 524.
            const uint8_t* p = &pixels[y * 256 + x * 4];
            SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
            // The unorm target stores each channel times 255, rounded: 0.25 gives 63.75 and so 64,
            // 0.5 gives 127.5 and here 128, 0.75 gives 191.25 and so 191. Comparing as int makes a
            // failure print numbers instead of characters.
            if (x < 2)
                EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{64, 128, 191, 255}));
            else
                EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 128, 0, 255}));
        }
    }

    api.wgpuBufferRelease(readBuffer);
    api.wgpuTextureViewRelease(depthView);
    api.wgpuTextureViewRelease(colorView);
    api.wgpuTextureRelease(depthTexture);
    api.wgpuTextureRelease(color);
    api.wgpuBufferRelease(vertexBuffer);
    api.wgpuRenderPipelineRelease(pipeline);
    api.wgpuShaderModuleRelease(module);
    ExpectNoErrors();
}

// The bundle stays empty, because only the descriptor is under test. Colour formats arrive through
// an array and the depth format as a plain member, so both ways of passing a format are used.
TEST_F(WebGpuProbe, BundleEncodersTakeTheirFormats)
{
    const WGPUTextureFormat colors[2] = {WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_RGBA16Float};
    WGPURenderBundleEncoderDescriptor descriptor{nullptr, View("bundle"), 2, colors, WGPUTextureFormat_Depth32Float, 1, 0, 0};
    WGPURenderBundleEncoder encoder = api.wgpuDeviceCreateRenderBundleEncoder(device, &descriptor);
    ASSERT_NE(encoder, nullptr);
    WGPURenderBundle bundle = api.wgpuRenderBundleEncoderFinish(encoder, nullptr);
    EXPECT_NE(bundle, nullptr);
    api.wgpuRenderBundleRelease(bundle);
    api.wgpuRenderBundleEncoderRelease(encoder);
    ExpectNoErrors();
}

TEST_F(WebGpuProbe, AThousandWaitedSubmissionsLeaveNoFuturesBehind)
{
    // Starting from zero also demands that the first index be above zero, since the comparison in
    // the loop is strict.
    WGPUSubmissionIndex last = 0;
    for (int i = 0; i < 1000; ++i)
    {
        WGPUCommandEncoder encoder = api.wgpuDeviceCreateCommandEncoder(device, nullptr);
        WGPUCommandBuffer commands = api.wgpuCommandEncoderFinish(encoder, nullptr);
        const WGPUSubmissionIndex index = api.wgpuQueueSubmitForIndex(queue, 1, &commands);
        ASSERT_GT(index, last) << "indices grow";
        last = index;
        // A poll that waited for the submission answers that nothing is left in flight.
        ASSERT_EQ(api.wgpuDevicePoll(device, 1, &index), 1u) << "submission " << i;
        api.wgpuCommandBufferRelease(commands);
        api.wgpuCommandEncoderRelease(encoder);
    }
    // Several in flight, then one wait for all of them.
    for (int i = 0; i < 8; ++i)
        api.wgpuQueueSubmitForIndex(queue, 0, nullptr);
    // A submission without command buffers still counts as one. The blocking poll must report an
    // empty queue, and the second, which does not wait, must find it still empty.
    EXPECT_EQ(api.wgpuDevicePoll(device, 1, nullptr), 1u);
    EXPECT_EQ(api.wgpuDevicePoll(device, 0, nullptr), 1u);
    ExpectNoErrors();
}

TEST_F(WebGpuProbe, SurfaceFormatsComeBackInTheEngineNumbering)
{
    // The window is the static one, because the surface and its swap chain use the display beyond
    // this test. Its size matches the one configured below.
    ASSERT_TRUE(OpenTestWindow(window, 64, 48)) << "these probes run under an X server (Xvfb in CI)";
    WGPUSurfaceSourceXlibWindow sourceXlib{{nullptr, WGPUSType_SurfaceSourceXlibWindow}, window.display, window.window};
    WGPUSurfaceDescriptor descriptor{&sourceXlib.chain, View("window")};
    WGPUSurface surface = api.wgpuInstanceCreateSurface(instance, &descriptor);
    ASSERT_NE(surface, nullptr);

    WGPUSurfaceCapabilities capabilities{};
    // The call allocates the arrays inside the record. They belong to the caller until
    // wgpuSurfaceCapabilitiesFreeMembers, so everything read from them is read before that call.
    ASSERT_EQ(api.wgpuSurfaceGetCapabilities(surface, adapter, &capabilities), WGPUStatus_Success);
    ASSERT_GT(capabilities.formatCount, 0u);
    bool plain = false;
    bool srgb = false;
    for (size_t i = 0; i < capabilities.formatCount; ++i)
    {
        // Gathered over the whole list, as the order of the formats is not fixed.
        plain = plain || capabilities.formats[i] == WGPUTextureFormat_BGRA8Unorm;
        srgb = srgb || capabilities.formats[i] == WGPUTextureFormat_BGRA8UnormSrgb;
        EXPECT_NE(FormatToLibrary(capabilities.formats[i]), 0u) << "a format of the engine's numbering";
    }
    EXPECT_TRUE(plain);
    EXPECT_TRUE(srgb);
    EXPECT_GT(capabilities.presentModeCount, 0u);
    api.wgpuSurfaceCapabilitiesFreeMembers(capabilities);

    WGPUSurfaceConfiguration configuration{};
    configuration.device = device;
    configuration.format = WGPUTextureFormat_BGRA8UnormSrgb;
    configuration.usage = WGPUTextureUsage_RenderAttachment;
    configuration.width = 64;
    configuration.height = 48;
    configuration.alphaMode = WGPUCompositeAlphaMode_Auto;
    // Fifo is the present mode that every surface has to support, so the list of modes need not be
    // searched.
    configuration.presentMode = WGPUPresentMode_Fifo;
    api.wgpuSurfaceConfigure(surface, &configuration);
    WGPUSurfaceTexture frame{};
    api.wgpuSurfaceGetCurrentTexture(surface, &frame);
    // Other states, such as an outdated or lost surface, may come without a texture, so the test
    // stops here before it makes a view of one.
    ASSERT_TRUE(frame.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
        frame.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal);
    ASSERT_NE(frame.texture, nullptr);
    EXPECT_EQ(FormatFromLibrary(get.textureFormat(frame.texture)), uint32_t(WGPUTextureFormat_BGRA8UnormSrgb));
    WGPUTextureView view = api.wgpuTextureCreateView(frame.texture, nullptr);
    WGPUCommandEncoder encoder = api.wgpuDeviceCreateCommandEncoder(device, nullptr);
    WGPURenderPassColorAttachment attachment{nullptr, view, WGPU_DEPTH_SLICE_UNDEFINED, nullptr, WGPULoadOp_Clear, WGPUStoreOp_Store,
        WGPUColor{0.9, 0.2, 0.8, 1}};
    WGPURenderPassDescriptor pass{nullptr, View("clear"), 1, &attachment, nullptr, nullptr, nullptr};
    WGPURenderPassEncoder encoderPass = api.wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    api.wgpuRenderPassEncoderEnd(encoderPass);
    api.wgpuRenderPassEncoderRelease(encoderPass);
    // The clear has to be submitted before the frame is presented. The view and the texture are
    // let go after the present, and before the surface loses its configuration.
    SubmitAndWait(encoder);
    EXPECT_EQ(api.wgpuSurfacePresent(surface), WGPUStatus_Success);
    api.wgpuTextureViewRelease(view);
    api.wgpuTextureRelease(frame.texture);
    api.wgpuSurfaceUnconfigure(surface);
    api.wgpuSurfaceRelease(surface);
    ExpectNoErrors();
}

// Needs neither fixture nor device. A copy under another path is a different file to the loader,
// so it is loaded afresh with its own state, even when the suite's shim is already open in this
// process.
TEST(WebGpuShim, WithoutTheLibraryBesideItGivesItsLineAndNoInstance)
{
    // A copy of the shim alone in an empty folder: the library is neither beside it nor, on a
    // test machine, under the install prefix.
    const char* tmp = std::getenv("ENGINE_TEST_TMP");
    const std::filesystem::path base = tmp != nullptr ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::string pattern = (base / "webgpu-shim-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // folder's real name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder(pattern);
    const std::filesystem::path copy = folder / "libwgpu_native.so";
    std::filesystem::copy_file(WEBGPU_SHIM_LIBRARY, copy);

    // Opening the shim has to succeed even without the library, so it is not linked against it;
    // the search happens in the call to create below.
    void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto create = reinterpret_cast<PFN_wgpuCreateInstance>(::dlsym(handle, "wgpuCreateInstance"));
    ASSERT_NE(create, nullptr);
    ::testing::internal::CaptureStderr();
    // The null descriptor does not matter, since the call must give up before there is a library
    // to pass it to. Capturing begins just before it, so the text checked is what this call
    // writes.
    WGPUInstance instance = create(nullptr);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(instance, nullptr);
    // The text stops right after the first path, so the shim may go on to list further places it
    // searched.
    EXPECT_NE(text.find("libwgpu_native: the WebGPU library libwebgpu_wrapper.so was not found (looked in " +
                  (folder / "libwebgpu_wrapper.so").string()),
        std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line";
    ::dlclose(handle);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace foundation::rhi::webgpu_dawn
