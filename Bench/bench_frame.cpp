// The cost of one frame of the application host's loop with 13 empty subsystems (the engine's
// count) and an application that only counts its calls, against the floor: a bare loop that
// makes 13 virtual calls per frame. The difference is what the host itself adds to every frame;
// Context/Frame shows how much of it is the context's four calls into every subsystem.
#include "Foundation/Runtime/Context.h"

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

} // namespace

BENCHMARK(FloorFrame)->Name("Floor/Frame");

BENCHMARK(ContextFrame)->Name("Context/Frame");

BENCHMARK_MAIN();
