// The WebGPU backend: the adapter order (a pure function), the instance tries and the adapter
// description on the stand-in library, and the real library through the engine's shim on the
// machine's Vulkan device (lavapipe in CI).
#include "Foundation/RhiWebGpu/Backend.h"
#include "Foundation/RhiWebGpu/BackendImpl.h"
#include "Foundation/RhiWebGpu/Device.h"
#include "StandInFixtures.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace foundation::rhi::webgpu {
namespace {

// Both values match WGPUBackendType in webgpu.h. An order key pairs one of them with an adapter
// type, so two discrete adapters can differ by backend alone.
constexpr uint32_t kD3D12 = 4;
constexpr uint32_t kVulkan = 6;

// Runs OrderAdapters and copies the result into a std::vector, which gtest can compare and print.
// The result holds indices into `keys`, best adapter first: {1, 0} means the second key wins. A
// null `variable` stands for an unset environment variable.
std::vector<uint32_t> Order(std::vector<AdapterOrderKey> keys, const char* variable)
{
    const core::Array<uint32_t> order = OrderAdapters(Span<const AdapterOrderKey>(keys.data(), keys.size()), variable);
    return std::vector<uint32_t>(order.Data(), order.Data() + order.Size());
}

using AdapterOrder = WebGpuBackendTest;

// A text that is not a plain index within the list must give the same order as no text at all,
// plus one error line. So "-1", " 0" and "x" give {1, 0} for the two discrete adapters, just as
// the null row does.
TEST_F(AdapterOrder, PreferenceTable)
{
    const AdapterOrderKey discreteD3D12{AdapterType::DiscreteGpu, kD3D12};
    const AdapterOrderKey discreteVulkan{AdapterType::DiscreteGpu, kVulkan};
    const AdapterOrderKey cpu{AdapterType::Cpu, kVulkan};
    const AdapterOrderKey integrated{AdapterType::IntegratedGpu, kVulkan};
    struct Row
    {
        const char* what;
        std::vector<AdapterOrderKey> adapters;
        const char* variable;
        std::vector<uint32_t> expected;
        // Whether the row must log the line about the invalid index; rows with false fail if that
        // line appears.
        bool error;
    };
    // A valid index moves the named adapter to the front and leaves the others in their default
    // order. In the last row "2" puts the integrated adapter first, then discrete 0, then CPU 1:
    // {2, 0, 1}.
    const Row rows[] = {
        {"Vulkan before D3D12 among discrete", {discreteD3D12, discreteVulkan}, nullptr, {1, 0}, false},
        {"the variable picks D3D12", {discreteD3D12, discreteVulkan}, "0", {0, 1}, false},
        {"integrated before CPU", {cpu, integrated}, "", {1, 0}, false},
        {"an index past the list", {integrated}, "1", {0}, true},
        {"a sign", {discreteD3D12, discreteVulkan}, "-1", {1, 0}, true},
        {"a leading space", {discreteD3D12, discreteVulkan}, " 0", {1, 0}, true},
        {"a letter", {discreteD3D12, discreteVulkan}, "x", {1, 0}, true},
        {"integrated named over discrete", {discreteVulkan, cpu, integrated}, "2", {2, 0, 1}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The log is cleared for each row, because the last row expects no error and comes right
        // after rows that log one.
        g_log = Captured{};
        EXPECT_EQ(Order(row.adapters, row.variable), row.expected);
        EXPECT_EQ(LoggedError("[webgpu] ENV_WEBGPU_ADAPTER is not a valid index into the list above - using the default order"),
            row.error);
    }
}

// The limits are the one part of the adapter description that may fail by itself. GetInfo must
// then leave the values a fresh AdapterInfo::Features starts with, and still fill in the name and
// independentBlend.
TEST_F(StandInBackend, AFailingLimitsQueryKeepsTheDefaultLimits)
{
    control->limitsStatus = WGPUStatus_Error;
    Backend* backend = nullptr;
    ASSERT_EQ(CreateBackend(WebGpuBackendDesc{View(STANDIN_WHOLE)}, backend, allocator), kStatusOk);
    ASSERT_EQ(backend->EnumerateAdapters().Size(), 1u);
    AdapterInfo info;
    backend->EnumerateAdapters()[0]->GetInfo(info);
    const AdapterInfo::Features defaults;
    EXPECT_EQ(info.name, core::String(u8"stand-in"));
    EXPECT_EQ(info.features.maxBindGroups, defaults.maxBindGroups);
    EXPECT_EQ(info.features.maxTextureDimension2D, defaults.maxTextureDimension2D);
    EXPECT_EQ(info.features.maxBufferSize, defaults.maxBufferSize);
    EXPECT_TRUE(info.features.independentBlend);

    control->limitsStatus = WGPUStatus_Success;
    AdapterInfo queried;
    backend->EnumerateAdapters()[0]->GetInfo(queried);
    EXPECT_EQ(queried.features.maxBindGroups, 7u) << "a query that succeeds is copied";
    backend->Destroy();
    EXPECT_EQ(allocator.live, 0u);
}

// CreateBackend asks for an instance with features first. When that gives null it asks once more
// with a feature count of 0, and the backend then has to record that the instance does not take
// SPIR-V.
TEST_F(StandInBackend, ANullFirstInstanceLeadsToASecondTryWithoutFeatures)
{
    control->nullInstances = 1;
    Backend* backend = nullptr;
    ASSERT_EQ(CreateBackend(WebGpuBackendDesc{View(STANDIN_WHOLE)}, backend, allocator), kStatusOk);
    EXPECT_EQ(control->instanceCalls, 2);
    EXPECT_EQ(control->lastFeatureCount, 0u);
    EXPECT_FALSE(static_cast<WebGpuBackend*>(backend)->Api().instanceSpirV);
    backend->Destroy();
    EXPECT_EQ(allocator.live, 0u);
}

// Two nulls use up both tries, so creation fails after the library was already loaded. The failure
// path has to free the backend, leave the output null and drop its own reference to the library.
TEST_F(StandInBackend, NoInstanceAtAllIsStatusOneAndTheLibraryIsUnloaded)
{
    control->nullInstances = 2;
    Backend* backend = nullptr;
    EXPECT_EQ(CreateBackend(WebGpuBackendDesc{View(STANDIN_WHOLE)}, backend, allocator), kStatusBackendFailure);
    EXPECT_EQ(backend, nullptr);
    EXPECT_TRUE(LoggedError("WebGpuBackend: wgpuCreateInstance returned null"));
    EXPECT_EQ(allocator.live, 0u);
    ::dlclose(handle);
    // The fixture's own reference has just been closed, so the backend's is the last that could
    // keep the library loaded.
    handle = nullptr;
    // RTLD_NOLOAD loads nothing: dlopen returns a handle just when the library is still in the
    // process, so null shows that no reference is left.
    EXPECT_EQ(::dlopen(STANDIN_WHOLE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the backend closed it too";
}

// Immediates are granted here, yet asking for WGSL through the variable also turns push-constant
// emulation on. The variable has to be set before Create(), where the device makes that choice.
TEST_F(StandInDevice, TheWgslVariableGivesWgslAndEmulationEvenWithImmediates)
{
    control->pushConstants = true;
    setenv("ENV_WEBGPU_WGSL", "1", 1);
    ASSERT_EQ(Create(), kStatusOk);
    EXPECT_EQ(Own()->PreferredShaderFormat(), ShaderFormat::Wgsl);
    EXPECT_TRUE(Own()->EmulatesPushConstants());
}

TEST_F(StandInDevice, ImmediatesGrantedAndNoVariableUseThemWithSpirV)
{
    control->pushConstants = true;
    ASSERT_EQ(Create(), kStatusOk);
    EXPECT_EQ(Own()->PreferredShaderFormat(), ShaderFormat::SpirV);
    EXPECT_FALSE(Own()->EmulatesPushConstants());
}

// The fixture has already made a backend with a full instance. It is destroyed and the controls
// are reset, so that the new backend meets one null and settles for the instance without features;
// the device then prefers WGSL.
TEST_F(StandInDevice, AnInstanceWithoutSpirVGivesWgsl)
{
    backend->Destroy();
    backend = nullptr;
    *control = StandInControl{};
    control->nullInstances = 1;
    ASSERT_EQ(CreateBackend(WebGpuBackendDesc{View(STANDIN_WHOLE)}, backend, allocator), kStatusOk);
    ASSERT_EQ(Create(), kStatusOk);
    EXPECT_EQ(Own()->PreferredShaderFormat(), ShaderFormat::Wgsl);
}

// `control` keeps the callbacks the device registered at creation. Calling them with their own
// userdata plays the part of the library reporting a lost device and then a validation error.
TEST_F(StandInDevice, LostAndUncapturedErrorReportsBecomeTheFlagAndLines)
{
    ASSERT_EQ(Create(), kStatusOk);
    static const char kWhy[] = "the GPU fell off";
    // The callbacks take a pointer to the device handle, so the handle needs a variable of its
    // own.
    WGPUDevice handle = Own()->Handle();
    // A WGPUStringView carries its length, hence sizeof minus one to leave out the terminating
    // zero. The reason is logged as its number, 1 for Unknown, and the error type below as 2 for
    // Validation.
    control->lost.callback(&handle, WGPUDeviceLostReason_Unknown, WGPUStringView{kWhy, sizeof kWhy - 1},
        control->lost.userdata1, control->lost.userdata2);
    EXPECT_TRUE(device->IsLost());
    EXPECT_TRUE(LoggedError("[webgpu] device LOST (reason 1): the GPU fell off"));
    static const char kError[] = "bad bind group";
    control->uncaptured.callback(&handle, WGPUErrorType_Validation, WGPUStringView{kError, sizeof kError - 1},
        control->uncaptured.userdata1, control->uncaptured.userdata2);
    EXPECT_TRUE(LoggedError("[webgpu] uncaptured error (type 2): bad bind group"));
}

TEST_F(StandInDevice, ARefusedRequestLogsTheLibrarysMessage)
{
    control->deviceAnswer = 1;
    EXPECT_EQ(Create(), kStatusBackendFailure);
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(LoggedError("[webgpu] RequestDevice failed: no device for you"));
}

TEST_F(StandInDevice, ARequestThatNeverAnswersTimesOutAndTheLateDeviceIsReleased)
{
    control->deviceAnswer = 2;
    EXPECT_EQ(Create(), kStatusBackendFailure);
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(LoggedError("[webgpu] RequestDevice callback did not fire (pump timed out)"));
    ASSERT_TRUE(control->requestPending);
    int late = 0;
    control->request.callback(WGPURequestDeviceStatus_Success, reinterpret_cast<WGPUDevice>(&late), WGPUStringView{nullptr, 0},
        control->request.userdata1, control->request.userdata2);
    EXPECT_EQ(control->devicesReleased, 1) << "the late callback released the device";
}

// A library that cannot be loaded has a status of its own, apart from the failure of a loaded
// library that gives no instance, and it leaves the error log empty.
TEST_F(WebGpuBackendTest, NoLibraryGivesNotFoundAndLogsNothing)
{
    CountingAllocator allocator;
    Backend* backend = nullptr;
    EXPECT_EQ(CreateBackend(WebGpuBackendDesc{View("/nonexistent/libwgpu_native.so")}, backend, allocator),
        kStatusLibraryNotFound);
    EXPECT_EQ(backend, nullptr);
    EXPECT_TRUE(g_log.errors.empty());
    EXPECT_EQ(allocator.live, 0u);
}

TEST_F(WebGpuBackendTest, TheShimWithoutItsLibraryGivesItsLineThenNoInstance)
{
    const std::filesystem::path folder = EmptyFolder();
    // The shim is copied alone into an empty folder, so the library it forwards to is not beside
    // it. The shim itself still loads, which is why the status is a backend failure and not
    // "library not found".
    const std::string copy = (folder / "libwgpu_native.so").string();
    std::filesystem::copy_file(WEBGPU_SHIM_LIBRARY, copy);
    CountingAllocator allocator;
    Backend* backend = nullptr;
    ::testing::internal::CaptureStderr();
    const int status = CreateBackend(WebGpuBackendDesc{View(copy.c_str())}, backend, allocator);
    // The shim writes its line to stderr and not to the engine's log, so it is read from the
    // capture, while the backend's own line is looked up in the log.
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kStatusBackendFailure);
    EXPECT_EQ(backend, nullptr);
    EXPECT_NE(text.find("libwgpu_native: the WebGPU library libwebgpu_wrapper.so was not found"), std::string::npos) << text;
    EXPECT_TRUE(LoggedError("WebGpuBackend: wgpuCreateInstance returned null"));
    EXPECT_EQ(allocator.live, 0u);
    // The checks above are EXPECTs, which do not leave the function, so a failed one still lets
    // the folder be removed.
    std::filesystem::remove_all(folder);
}

TEST_F(WebGpuBackendTest, OnTheMachinesDeviceThroughTheShim)
{
    CountingAllocator allocator;
    Backend* backend = nullptr;
    ASSERT_EQ(CreateBackend(WebGpuBackendDesc{View(WEBGPU_SHIM_LIBRARY)}, backend, allocator), kStatusOk);
    // The adapter line is matched by its start and its end, because the text between them comes
    // from the driver and can differ from machine to machine.
    bool listed = false;
    for (const std::string& line : g_log.infos)
        listed = listed || (line.find("[webgpu] adapter 0: 'llvmpipe") != std::string::npos &&
                               line.find("' (cpu, vulkan)") != std::string::npos);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(static_cast<WebGpuBackend*>(backend)->Api().instanceSpirV);
    // This is an ASSERT because the next lines index element 0.
    ASSERT_GE(backend->EnumerateAdapters().Size(), 1u);
    AdapterInfo info;
    backend->EnumerateAdapters()[0]->GetInfo(info);
    EXPECT_EQ(info.type, AdapterType::Cpu);
    EXPECT_EQ(info.vendorId, 0x10005u);
    EXPECT_EQ(info.features.maxTextureDimension2D, 16384u);
    EXPECT_EQ(info.features.maxBindGroups, 4u);
    Surface* surface = nullptr;
    EXPECT_EQ(backend->CreateSurface(nullptr, surface), kStatusNotSupported);
    backend->Destroy();
    EXPECT_EQ(allocator.live, 0u);
}

} // namespace
} // namespace foundation::rhi::webgpu
