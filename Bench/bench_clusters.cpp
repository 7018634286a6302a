// Forward shading with clustered lights against walking every light per pixel, on the machine's
// Vulkan device (lavapipe in CI): one 1920 x 1080 view of a plane under 256 point and spot lights,
// drawn by the mesh renderer's forward shader through the frame renderer. The clustered frame also
// runs the "cluster.build" dispatch. The time is the GPU time of the frame's passes from the
// render graph's profiler, so both sides are measured the same way.
#include "Foundation/Render/ClusterSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/RenderGraph/Profiler.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Backend.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "../Tests/Foundation/Render/ClusterTestScene.h"
#include "VulkanBenchDevice.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace foundation;
using namespace foundation::render;

// Renders the same lit plane with and without a cluster grid and reports how long the GPU spent on
// the passes. Both cases go through RunForward, which fetches the shared ForwardScene, draws one
// untimed frame and then hands the milliseconds returned by Frame to the benchmark as manual time.
// Frame builds its registry, extracted scene and RenderFrame anew, while the device, renderers,
// target, pool and fence persist between calls. The scene's constructor must have set ok before
// Frame is called.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// One device with the mesh renderer, the cluster system and a 1080p target, shared by both cases.
struct ForwardScene
{
    rhi::Backend* backend = nullptr;
    rhi::Device* device = nullptr;
    vfs::NativeFileSystem files{core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator()};
    // Members are destroyed in reverse order, so the cluster system and mesh renderer go before
    // the retire queue, pipeline cache, materials and host they were given. Keep the declarations
    // in this order.
    std::unique_ptr<shaders::ShaderSystemHost> host;
    materials::MaterialSystem materials;
    std::unique_ptr<materials::PipelineStateCache> pipelines;
    GpuRetireQueue retire;
    std::unique_ptr<MeshRenderer> mesh;
    std::unique_ptr<ClusterSystem> clusters;
    geometry::StaticMesh plane;
    rhi::Texture* target = nullptr;
    rhi::TextureView* targetView = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::Fence* fence = nullptr;
    uint64_t fenceValue = 0;
    uint32_t frameIndex = 0;
    bool ok = false;

    // Stops at the first step that fails and leaves ok false, with the later members still null.
    ForwardScene()
    {
        device = CreateBenchDevice(backend);
        if (!device)
            return;
        host = std::make_unique<shaders::ShaderSystemHost>(core::DefaultAllocator());
        host->SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        // The host reports success as true, while the material system, mesh renderer and cluster
        // system report it as 0, hence the mixed tests.
        if (!host->Initialize(*device, files, shaders::ShaderPackPolicy::CompileOnly) ||
            materials.Initialize(*device) != 0)
            return;
        pipelines = std::make_unique<materials::PipelineStateCache>(*host->System(), *device);
        // The same 2 is passed to the retire queue, the mesh renderer, the cluster system and the
        // RenderFrame in Frame, so change them together.
        retire.Initialize(device, 2);
        mesh = std::make_unique<MeshRenderer>(core::DefaultAllocator(), *device, *host->System(), *pipelines,
                                              materials, 2);
        mesh->SetRetireQueue(&retire);
        clusters = std::make_unique<ClusterSystem>(*device, *host->System(), 2);
        clusters->SetRetireQueue(&retire);
        if (mesh->Initialize() != 0 || clusters->Initialize() != 0)
            return;
        MakeClusterPlane(plane);
        rhi::TextureDesc targetDesc;
        targetDesc.format = rhi::TextureFormat::RGBA8Unorm;
        targetDesc.width = kWidth;
        targetDesc.height = kHeight;
        targetDesc.usage = rhi::TextureUsage::RenderTarget;
        ok = device->CreateTexture(targetDesc, target) == rhi::kStatusOk &&
             device->CreateTextureView(target, {}, targetView) == rhi::kStatusOk &&
             device->CreateCommandPool(rhi::QueueType::Graphics, pool) == rhi::kStatusOk &&
             device->CreateFence(0, fence) == rhi::kStatusOk;
    }

    // One frame; the GPU milliseconds of its passes, or a negative value on failure.
    double Frame(bool clustered)
    {
        // The renderer, registry and scene are declared outside the inner block, so they outlive
        // the RenderFrame that refers to them.
        PlaneRenderer renderer(*mesh, materials, *pipelines, plane);
        RendererRegistry registry;
        registry.Register(&renderer);
        ExtractedScene scene(core::DefaultAllocator());
        auto* data = scene.Arena().New<RenderData>();
        data->category = category::kOpaque;
        data->rendererId = renderer.RendererId();
        scene.AddExternal(data);
        AddClusterGridLights(scene, 16, true);
        double ms = -1.0;
        {
            // The null cluster system is the whole difference between the two cases; everything
            // else in the frame is equal.
            RenderFrame frame(core::DefaultAllocator(), *device, registry, 2, clustered ? clusters.get() : nullptr);
            frame.EnableGpuProfiling();
            // Nothing recorded from this pool is still running, because Frame waits for an idle
            // device after each submission.
            pool->Reset();
            rhi::CommandEncoder* encoder = nullptr;
            if (pool->CreateEncoder(encoder) != rhi::kStatusOk)
                return -1.0;
            frame.Begin(*encoder, frameIndex);
            ViewSettings settings;
            settings.target.texture = target;
            settings.target.initialState = rhi::ResourceState::Undefined;
            frame.AddView(scene, ClusterPlaneCamera(float(kWidth) / float(kHeight)), settings, targetView,
                          rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight);
            frame.End();
            rhi::CommandBuffer* commands = encoder->Finish();
            rhi::CommandBuffer* const list[] = {commands};
            // Each submission signals a higher value than the one before, 1 for the first frame,
            // so the wait cannot be met by an earlier frame.
            ++fenceValue;
            if (commands != nullptr &&
                device->GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, fenceValue) == rhi::kStatusOk &&
                fence->Wait(fenceValue, rhi::kNoTimeout))
            {
                core::String report;
                frame.ReadGpuProfile(report);
                const rendergraph::GraphProfiler* profiler = frame.Graph().GpuProfiler();
                if (profiler != nullptr)
                {
                    // The sum starts from zero only once a profiler exists; otherwise ms keeps -1.
                    // Passes of 2.0, 0.5 and 1.5 ms give 4.0.
                    ms = 0.0;
                    for (uint32_t i = 0; i < frame.Graph().LastProfiledPassCount(); ++i)
                        ms += profiler->GetPassTimeMs(int(i));
                }
            }
            // This also runs when the submission or the wait failed, so the encoder and
            // RenderFrame are not destroyed under running GPU work.
            device->WaitIdle();
            pool->DestroyEncoder(encoder);
        }
        ++frameIndex;
        retire.Tick();
        // A time that was measured is still thrown away if the plane renderer counted a failure.
        return renderer.failures == 0 ? ms : -1.0;
    }
};

ForwardScene& TheForwardScene()
{
    // Built on the first call, which happens before a timed loop, and then reused by both cases.
    static ForwardScene scene;
    return scene;
}

void RunForward(benchmark::State& state, bool clustered)
{
    ForwardScene& s = TheForwardScene();
    if (!s.ok)
        return state.SkipWithError("no Vulkan device or renderer");
    if (s.Frame(clustered) < 0.0) // pipelines and buffers are made here, outside the timing
        return state.SkipWithError("the frame failed");
    for (auto _ : state)
    {
        const double ms = s.Frame(clustered);
        if (ms < 0.0)
            return state.SkipWithError("the frame failed");
        // Manual time is given in seconds, so a frame of 8 ms is passed as 0.008.
        state.SetIterationTime(ms / 1000.0);
    }
}

void ClustersBuild1080p256(benchmark::State& state)
{
    RunForward(state, true);
}

void ForwardNoClusters256(benchmark::State& state)
{
    RunForward(state, false);
}

} // namespace

// UseManualTime makes the result come from SetIterationTime. With five fixed iterations, a run
// draws six frames, counting the untimed first one.
BENCHMARK(ClustersBuild1080p256)->Name("Clusters/Build1080p256")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ForwardNoClusters256)->Name("Forward/NoClusters256")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
