// The WebGPU device on the machine's Vulkan device (lavapipe in CI) through the engine's shim.
#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/Backend.h"
#include "Foundation/RhiWebGpu/Device.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace foundation::rhi::webgpu {
namespace {

// Brings a backend and a device up on the machine's first adapter, checks what the device reports,
// then tears both down. Log text runs through a sink into one global list, which the test empties
// first and later searches by substring. Order matters: the sink is installed before the backend
// is created so that creation messages are caught, and the allocator's live count is read after
// device and backend are destroyed.
struct DeviceLog
{
    std::vector<std::string> lines;
};
DeviceLog g_deviceLog;

// Copies the text into a std::string, so a stored line stays valid whatever the caller does with
// its buffer. The context pointer goes unused because the list is global.
bool CaptureDeviceLog(void*, bool, const char* text)
{
    g_deviceLog.lines.emplace_back(text);
    return true;
}

// Finds the text anywhere within a single line, so surrounding words do not matter; an empty log
// gives false.
bool Logged(const std::string& text)
{
    for (const std::string& line : g_deviceLog.lines)
    {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST(WebGpuDeviceOnTheMachine, ComesUpWithOneQueueBehindThreeAndGoesWithoutALostLine)
{
    g_deviceLog = DeviceLog{};
    SetLogSink(&CaptureDeviceLog, nullptr);
    unsetenv("ENV_WEBGPU_WGSL");
    CountingAllocator allocator;
    Backend* backend = nullptr;
    const char* shim = WEBGPU_SHIM_LIBRARY;
    ASSERT_EQ(CreateBackend(WebGpuBackendDesc{core::StringView(reinterpret_cast<const char8_t*>(shim), std::strlen(shim))},
                  backend, allocator),
        kStatusOk);
    ASSERT_GE(backend->EnumerateAdapters().Size(), 1u);
    Device* created = nullptr;
    ASSERT_EQ(backend->EnumerateAdapters()[0]->CreateDevice(DeviceDesc{}, created), kStatusOk);
    ASSERT_NE(created, nullptr);
    // Either outcome passes, as the feature depends on the machine, but one of the two lines must
    // have been logged.
    EXPECT_TRUE(Logged("WebGpuAdapter: float32-filterable ENABLED") ||
        Logged("WebGpuAdapter: float32-filterable MISSING (rgba32f linear-sample will fail)"));
    WebGpuDevice* device = static_cast<WebGpuDevice*>(created);
    EXPECT_EQ(device->api, GraphicsApi::WebGpu);
    EXPECT_EQ(device->PreferredShaderFormat(), ShaderFormat::SpirV);
    EXPECT_FALSE(device->NeedsClipSpaceYFlip());
    Queue* graphics = device->GetQueue(QueueType::Graphics, 0);
    Queue* compute = device->GetQueue(QueueType::Compute, 0);
    Queue* transfer = device->GetQueue(QueueType::Transfer, 0);
    ASSERT_NE(graphics, nullptr);
    EXPECT_NE(graphics, compute);
    EXPECT_NE(compute, transfer);
    // Graphics and transfer share one native handle even though the engine offers three queue
    // types.
    EXPECT_EQ(static_cast<WebGpuQueue*>(graphics)->Handle(), static_cast<WebGpuQueue*>(transfer)->Handle());
    EXPECT_EQ(device->GetQueue(QueueType::Graphics, 1), nullptr);
    EXPECT_EQ(device->GetQueueCount(QueueType::Compute), 1u);
    EXPECT_EQ(graphics->TimestampPeriod(), 1.0f);
    // Of these counts 1 and 4 alone must be accepted; 0, 2, 3 and 8 must be refused.
    for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 8u})
        EXPECT_EQ(device->SupportsSampleCount(count), count == 1 || count == 4) << count;
    EXPECT_EQ(device->MaxColorDepthSampleCount(), 4u);
    EXPECT_EQ(device->features.maxPushConstantSize, 128u);
    EXPECT_TRUE(device->EmulatesPushConstants()) << "the library grants no immediates";
    EXPECT_EQ(device->GetFormatSupport(TextureFormat::RGBA8Unorm), FormatSupport(0x185));
    EXPECT_EQ(device->GetFormatSupport(TextureFormat::RGBA16Unorm), FormatSupport::None);
    // Timestamps are offered only where the library also writes them on command encoders.
    const WebGpuApi& api = static_cast<WebGpuBackend*>(backend)->Api();
    const WGPUAdapter adapter = static_cast<WebGpuAdapter*>(backend->EnumerateAdapters()[0])->Handle();
    EXPECT_EQ(device->features.timestampQuery,
        api.wgpuAdapterHasFeature(adapter, WGPUFeatureName_TimestampQuery) != 0 &&
            api.wgpuAdapterHasFeature(adapter, WGPUFeatureName_TimestampQueryInsideEncoders) != 0);
    EXPECT_FALSE(device->IsLost());
    device->WaitIdle();
    graphics->WaitIdle();
    created->Destroy();
    // Searched after the device is destroyed, so messages logged during its teardown count too.
    EXPECT_FALSE(Logged("device LOST"));
    EXPECT_FALSE(Logged("uncaptured error"));
    backend->Destroy();
    EXPECT_EQ(allocator.live, 0u);
    SetLogSink(nullptr, nullptr);
}

} // namespace
} // namespace foundation::rhi::webgpu
