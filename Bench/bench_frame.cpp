// The cost of one frame of the application host's loop with 13 empty subsystems (the engine's
// count) and an application that only counts its calls, against the floor: a bare loop that
// makes 13 virtual calls per frame. The difference is what the host itself adds to every frame;
// Context/Frame shows how much of it is the context's four calls into every subsystem.
#include "Foundation/Runtime/Context.h"
#include "Foundation/RuntimeClient/App.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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

} // namespace

BENCHMARK(HostFrame)->Name("Host/Frame");
BENCHMARK(FloorFrame)->Name("Floor/Frame");

BENCHMARK(ContextFrame)->Name("Context/Frame");

BENCHMARK_MAIN();
