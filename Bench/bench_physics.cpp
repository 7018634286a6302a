// One physics step of 1,000 dynamic 0.5 m boxes, dropped as a 10 x 10 x 10 lattice onto a static
// ground and stepped 120 times before measuring: through the engine's world (a step and a drain of
// its contact events) and on the physics library directly with the same shapes, masses, friction,
// sleeping thresholds and solver, stepped alike and with one pass over its contact manifolds. A
// third case measures the world's contact comparison and drain alone. The engine's allocator and
// the global operator new count what a steady step allocates in engine code; the library's own
// allocations are counted apart, for both sides. Engine/TrunkCell65536 makes the static body of
// one cell of 65,536 vegetation trunks.
#define BENCH_COUNT_GLOBAL_NEW
#include "AllocationCount.h"

#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/Physics/PhysicsWorldInspection.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

using bench::CountingAllocator;
using bench::g_news;

std::atomic<uint64_t> g_libraryAllocations{0};

void* CountedLibraryAlloc(size_t size)
{
    g_libraryAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void LibraryFree(void* p) { std::free(p); }

// Installed before main, so every library object of this program is counted the same way.
const bool g_libraryHook = [] {
    btAlignedAllocSetCustom(CountedLibraryAlloc, LibraryFree);
    return true;
}();

namespace core = foundation::core;
namespace ph = foundation::physics;

constexpr float kStep = 1.0f / 60.0f;
constexpr int kWarmUpSteps = 120;
constexpr float kHalf = 0.25f;
constexpr float kSpacing = 0.6f;
constexpr float kDensity = 1000.0f;
constexpr float kFriction = 0.5f;
constexpr float kSleepThreshold = 0.05f; // the world's own sleeping thresholds
constexpr float kBoxMargin = 0.05f;      // min(0.5 x smallest half extent, 0.05), as the world gives boxes

core::Float3 LatticePoint(int i)
{
    const int x = i % 10;
    const int z = (i / 10) % 10;
    const int y = i / 100;
    return {(float(x) - 4.5f) * kSpacing, kHalf + 0.05f + float(y) * kSpacing, (float(z) - 4.5f) * kSpacing};
}

struct EngineScene
{
    CountingAllocator allocator;
    std::unique_ptr<ph::PhysicsWorld> world;
    core::Array<ph::ContactEvent> events;

    EngineScene()
    {
        world = std::make_unique<ph::PhysicsWorld>(allocator, ph::PhysicsWorldSettings{});
        ph::BodyDesc ground;
        ground.shapes.EmplaceBack().halfExtents = {50, 0.5f, 50};
        ground.position = {0, -0.5f, 0};
        ground.friction = kFriction;
        world->CreateBody(ground);
        for (int i = 0; i < 1000; ++i)
        {
            ph::BodyDesc box;
            box.motion = ph::MotionKind::Dynamic;
            box.layer = ph::PhysicsLayer::Dynamic;
            box.shapes.EmplaceBack().halfExtents = {kHalf, kHalf, kHalf};
            box.position = LatticePoint(i);
            box.density = kDensity;
            box.friction = kFriction;
            world->CreateBody(box);
        }
        for (int i = 0; i < kWarmUpSteps; ++i)
            StepOnce();
    }

    void StepOnce()
    {
        events.Clear();
        world->Step(kStep, 1);
        world->DrainContacts(events);
    }
};

struct RawScene
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    uint64_t touching = 0;

    RawScene()
    {
        world.setGravity(btVector3(0, -9.81f, 0));
        AddBox(btVector3(50, 0.5f, 50), btVector3(0, -0.5f, 0), 0.0f);
        const float mass = kDensity * 8.0f * kHalf * kHalf * kHalf;
        for (int i = 0; i < 1000; ++i)
        {
            const core::Float3 p = LatticePoint(i);
            AddBox(btVector3(kHalf, kHalf, kHalf), btVector3(p.x, p.y, p.z), mass);
        }
        for (int i = 0; i < kWarmUpSteps; ++i)
            StepOnce();
    }
    ~RawScene()
    {
        for (auto& body : bodies)
            world.removeRigidBody(body.get());
    }

    void AddBox(btVector3 half, btVector3 position, float mass)
    {
        auto* box = new btBoxShape(half);
        box->setMargin(kBoxMargin);
        shapes.emplace_back(box);
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f)
            box->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, box, inertia);
        info.m_startWorldTransform.setOrigin(position);
        info.m_friction = kFriction;
        info.m_linearSleepingThreshold = kSleepThreshold;
        info.m_angularSleepingThreshold = kSleepThreshold;
        bodies.emplace_back(new btRigidBody(info));
        world.addRigidBody(bodies.back().get());
    }

    void StepOnce()
    {
        world.stepSimulation(kStep, 0);
        const int count = dispatcher.getNumManifolds();
        for (int m = 0; m < count; ++m)
        {
            const btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(m);
            for (int p = 0; p < manifold->getNumContacts(); ++p)
                if (manifold->getContactPoint(p).getDistance() <= 0.01f)
                {
                    ++touching;
                    break;
                }
        }
    }
};

void ReportAllocations(benchmark::State& state, uint64_t engine, uint64_t library)
{
    const double n = double(state.iterations() ? state.iterations() : 1);
    state.counters["engine_allocations_per_step"] = double(engine) / n;
    state.counters["library_allocations_per_step"] = double(library) / n;
}

void Engine_Bodies1000(benchmark::State& state)
{
    EngineScene scene;
    const uint64_t before = scene.allocator.allocations + g_news.load();
    const uint64_t libraryBefore = g_libraryAllocations.load();
    for (auto _ : state)
    {
        scene.StepOnce();
        benchmark::DoNotOptimize(scene.events.Size());
    }
    ReportAllocations(state, scene.allocator.allocations + g_news.load() - before,
                      g_libraryAllocations.load() - libraryBefore);
    state.counters["bodies"] = double(scene.world->BodyCount());
}
BENCHMARK(Engine_Bodies1000)->Name("Engine/Bodies1000")->Unit(benchmark::kMicrosecond);

void RawBullet_Bodies1000(benchmark::State& state)
{
    RawScene scene;
    const uint64_t before = g_news.load();
    const uint64_t libraryBefore = g_libraryAllocations.load();
    for (auto _ : state)
    {
        scene.StepOnce();
        benchmark::DoNotOptimize(scene.touching);
    }
    ReportAllocations(state, g_news.load() - before, g_libraryAllocations.load() - libraryBefore);
}
BENCHMARK(RawBullet_Bodies1000)->Name("RawBullet/Bodies1000")->Unit(benchmark::kMicrosecond);

void Engine_ContactCollect1000(benchmark::State& state)
{
    EngineScene scene;
    const uint64_t before = scene.allocator.allocations + g_news.load();
    for (auto _ : state)
    {
        scene.events.Clear();
        ph::PhysicsWorldInspector::CompareContactsAgain(*scene.world);
        scene.world->DrainContacts(scene.events);
        benchmark::DoNotOptimize(scene.events.Size());
    }
    ReportAllocations(state, scene.allocator.allocations + g_news.load() - before, 0);
}
BENCHMARK(Engine_ContactCollect1000)->Name("Engine/ContactCollect1000")->Unit(benchmark::kMicrosecond);
// One cell of vegetation trunks as physics makes it at scene start: a static body holding 65,536
// upright capsules (0.3 m, 2 m tall) on a 256 x 256 grid a quarter metre apart, created and
// destroyed in a fresh world each iteration. A scene that fills the vegetation's solid budget of
// 262,144 trunks makes 4 of them.
void Engine_TrunkCell65536(benchmark::State& state)
{
    namespace ph = foundation::physics;
    ph::BodyDesc desc;
    desc.motion = ph::MotionKind::Static;
    desc.layer = ph::PhysicsLayer::Static;
    desc.userData = 0xFFFFFFFF00000000ull;
    desc.shapes.Reserve(65536);
    for (int i = 0; i < 65536; ++i)
    {
        ph::ShapeDesc& shape = desc.shapes.EmplaceBack();
        shape.kind = ph::ShapeKind::Capsule;
        shape.radius = 0.3f;
        shape.halfHeight = 0.7f;
        shape.position = {-32.0f + 0.25f * float(i % 256), 1.0f, -32.0f + 0.25f * float(i / 256)};
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto world =
            std::make_unique<ph::PhysicsWorld>(foundation::core::DefaultAllocator(), ph::PhysicsWorldSettings{});
        state.ResumeTiming();
        const ph::BodyId body = world->CreateBody(desc);
        benchmark::DoNotOptimize(body);
        state.PauseTiming();
        if (!body.IsValid())
            state.SkipWithError("the cell's body was refused");
        world.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(Engine_TrunkCell65536)->Name("Engine/TrunkCell65536")->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
