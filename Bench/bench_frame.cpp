// The cost of one frame of the application host's loop with 13 empty subsystems (the engine's
// count) and an application that only counts its calls, against the floor: a bare loop that
// makes 13 virtual calls per frame. The difference is what the host itself adds to every frame;
// Context/Frame shows how much of it is the context's four calls into every subsystem.
#include "Engine/DefaultApp/DefaultApplication.h"
#include "Engine/DefaultApp/Screenshot.h"
#include "Foundation/Graphics/GraphicsDevice.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/RuntimeClient/App.h"

#include <benchmark/benchmark.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

namespace {

constexpr int kSubsystems = 13;
constexpr float kFrameSeconds = 1.0f / 60.0f;

// The floor's callee: out of line and behind a pointer, so each call stays a real virtual call.
class FloorTarget
{
public:
    virtual ~FloorTarget() = default;
    virtual void Update(float dt);

    float seen = 0.0f;
};

__attribute__((noinline)) void FloorTarget::Update(float dt)
{
    seen = dt;
}

void FloorFrame(benchmark::State& state)
{
    std::vector<std::unique_ptr<FloorTarget>> owned;
    std::vector<FloorTarget*> targets;
    for (int i = 0; i < kSubsystems; ++i)
    {
        owned.push_back(std::make_unique<FloorTarget>());
        targets.push_back(owned.back().get());
    }
    benchmark::DoNotOptimize(targets.data());
    for (auto _ : state)
    {
        for (FloorTarget* target : targets)
            target->Update(kFrameSeconds);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

class EmptySubsystem final : public foundation::runtime::Subsystem
{
};

// The context's share of a host frame: its four per-frame calls over 13 empty subsystems.
void ContextFrame(benchmark::State& state)
{
    foundation::runtime::Context context(foundation::core::DefaultAllocator());
    for (int i = 0; i < kSubsystems; ++i)
        context.AddSubsystem<EmptySubsystem>();
    context.Startup();
    for (auto _ : state)
    {
        context.BeginFrame(kFrameSeconds);
        context.Update(kFrameSeconds);
        context.PostUpdate(kFrameSeconds);
        context.EndFrame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Counts what a frame hands it, nothing more.
class CountingApp final : public foundation::runtime::IApplication
{
public:
    void Configure(foundation::runtime::IApplicationHost& host) override
    {
        for (int i = 0; i < kSubsystems; ++i)
            host.Ctx().AddSubsystem<EmptySubsystem>();
    }
    void OnUpdate(foundation::runtime::IApplicationHost&, float) override { ++updates; }
    void OnFixedUpdate(foundation::runtime::IApplicationHost&, float) override { ++fixedUpdates; }

    uint64_t updates = 0;
    uint64_t fixedUpdates = 0;
};

// One host frame: no shell and no device, as in a headless run, so that only the host's own
// work and the context's calls are measured.
void HostFrame(benchmark::State& state)
{
    CountingApp app;
    foundation::runtime::ApplicationHost host(foundation::core::DefaultAllocator());
    host.Start(app, nullptr, nullptr);
    for (auto _ : state)
    {
        host.Tick(kFrameSeconds);
        benchmark::ClobberMemory();
    }
    host.Stop();
    state.counters["fixed_per_frame"] =
        static_cast<double>(app.fixedUpdates) / static_cast<double>(app.updates != 0 ? app.updates : 1);
    state.SetItemsProcessed(state.iterations());
}

// One default-application frame on the null device with every subsystem it adds and no scenes.
void DefaultAppEmptyFrame(benchmark::State& state)
{
    auto created = foundation::graphics::CreateNullGraphicsDevice(2);
    if (!created.HasValue())
    {
        state.SkipWithError("no null device");
        return;
    }
    auto device = std::move(created.Value());
    const std::string root = (std::filesystem::temp_directory_path() / "bench_frame_data").string();
    std::filesystem::create_directories(root);
    std::fclose(std::fopen((root + "/.dataroot").c_str(), "w"));
    engine::runtime::DefaultApplication app;
    app.SetDataRoot(foundation::core::StringView(reinterpret_cast<const char8_t*>(root.data()), root.size()));
    foundation::runtime::ApplicationHost host(foundation::core::DefaultAllocator());
    host.Start(app, nullptr, device.Get());
    for (auto _ : state)
    {
        host.Tick(kFrameSeconds);
        benchmark::ClobberMemory();
    }
    // Shows that the frame ran with the full set of subsystems (thirteen with a device).
    state.counters["subsystems"] = static_cast<double>(host.Ctx().UpdateList().Size());
    host.Stop();
    state.SetItemsProcessed(state.iterations());
}

constexpr uint32_t kShotWidth = 1280;
constexpr uint32_t kShotHeight = 720;

std::string ShotPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// Recording the copy of a 1280x720 BGRA back buffer, reading it back and writing the PNG.
void ScreenshotPng720p(benchmark::State& state)
{
    namespace rhi = foundation::rhi;
    auto created = foundation::graphics::CreateNullGraphicsDevice(2);
    if (!created.HasValue())
    {
        state.SkipWithError("no null device");
        return;
    }
    auto graphics = std::move(created.Value());
    rhi::Device& device = *graphics->Raw();
    rhi::Texture* texture = nullptr;
    rhi::CommandPool* pool = nullptr;
    device.CreateTexture(rhi::TextureDesc::RenderTarget(rhi::TextureFormat(23), kShotWidth, kShotHeight), texture);
    device.CreateCommandPool(rhi::QueueType::Graphics, pool);
    const std::string path = ShotPath("bench_shot.png");
    const foundation::core::StringView view(reinterpret_cast<const char8_t*>(path.data()), path.size());
    engine::runtime::ScreenshotCapture capture;
    for (auto _ : state)
    {
        rhi::CommandEncoder* encoder = nullptr;
        pool->CreateEncoder(encoder);
        capture.Request(view);
        capture.Record(device, *encoder, texture, rhi::TextureFormat(23), kShotWidth, kShotHeight,
                       rhi::ResourceState::RenderTarget, 0, 0);
        foundation::image::Image image;
        benchmark::DoNotOptimize(capture.Complete(device, foundation::core::DefaultAllocator(), image));
        pool->DestroyEncoder(encoder);
    }
    capture.Release(device);
    device.DestroyTexture(texture);
    device.DestroyCommandPool(pool);
}

// The floor: stb_image_write's PNG encoder alone over the same (zero) pixels.
void StbPng720p(benchmark::State& state)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(kShotWidth) * kShotHeight * 4, 0);
    const std::string path = ShotPath("bench_stb.png");
    for (auto _ : state)
        benchmark::DoNotOptimize(stbi_write_png(path.c_str(), static_cast<int>(kShotWidth),
                                                static_cast<int>(kShotHeight), 4, pixels.data(),
                                                static_cast<int>(kShotWidth * 4)));
}

} // namespace

BENCHMARK(HostFrame)->Name("Host/Frame");
BENCHMARK(FloorFrame)->Name("Floor/Frame");

BENCHMARK(ContextFrame)->Name("Context/Frame");

BENCHMARK(DefaultAppEmptyFrame)->Name("DefaultApp/EmptyFrame");
BENCHMARK(ScreenshotPng720p)->Name("Screenshot/Png720p")->Unit(benchmark::kMillisecond);
BENCHMARK(StbPng720p)->Name("Stb/Png720p")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
