// The graph's GPU pass timing on the WebGPU device (from the library the build links beside this
// program): timing is on exactly when the device offers timestamps, which it does only where the
// library also writes them on command encoders, so a profiled frame never records a timestamp the
// library would refuse.
#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/Backend.h"

#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace foundation::rendergraph {
namespace {

std::vector<std::string> g_webGpuProfilerErrors;

bool CollectWebGpuProfilerErrors(void*, bool isError, const char* text)
{
    if (isError)
        g_webGpuProfilerErrors.emplace_back(text);
    return true;
}

TEST(WebGpuGraphProfiler, PassTimingOnlyWhereTheDeviceWritesTimestamps)
{
    g_webGpuProfilerErrors.clear();
    rhi::SetLogSink(&CollectWebGpuProfilerErrors, nullptr);
    rhi::Backend* backend = nullptr;
    ASSERT_EQ(rhi::webgpu::CreateBackend(rhi::webgpu::WebGpuBackendDesc{}, backend, core::DefaultAllocator()), rhi::kStatusOk)
        << "the WebGPU library is linked beside this program by the build";
    rhi::Device* device = nullptr;
    ASSERT_EQ(backend->EnumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc{}, device), rhi::kStatusOk);
    const bool timestamps = device->features.timestampQuery;
    {
        RenderGraph graph(core::DefaultAllocator(), device);
        graph.EnableGpuProfiling();
        EXPECT_EQ(graph.GpuProfiler() != nullptr, timestamps);
        graph.BeginFrame(0);
        graph.AddPass(u8"p", RGPassType::Copy, [](PassBuilder& p) { p.NeverCull(); });
        test::RecordingEncoder encoder;
        ASSERT_EQ(graph.Execute(&encoder), 0);
        const bool wroteTimestamps = std::any_of(encoder.calls.begin(), encoder.calls.end(),
            [](const std::string& call) { return call.rfind("WriteTimestamp:", 0) == 0; });
        EXPECT_EQ(wroteTimestamps, timestamps);
    }
    device->WaitIdle();
    device->Destroy();
    backend->Destroy();
    rhi::SetLogSink(nullptr, nullptr);
    EXPECT_TRUE(g_webGpuProfilerErrors.empty()) << g_webGpuProfilerErrors.front();
}

} // namespace
} // namespace foundation::rendergraph
