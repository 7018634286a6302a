// Scene hierarchy speed: the transform update of a 100,000-entity tree against the same matrix
// products over a flat array, and entity destruction and creation.
//
// The tree is 10 levels deep (entity i's parent is entity (i - 1) / 4, so slot order is parent
// first). Scene/UpdateTransforms marks 10,000 entities dirty, which makes the whole tree stale,
// and rebuilds it; Flat/UpdateTransforms does the same 100,000 local-to-world products over a
// std::vector in parent-first order, the floor. Scene/CreateDestroy destroys 10,000 leaves and
// creates 10,000 entities again; its items are entities destroyed and recreated.
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace foundation;
using core::Float4x4;
using core::Transform;
using scene::EntityHandle;

namespace {

constexpr uint32_t kEntityCount = 100'000;
constexpr uint32_t kArity = 4; // 4-ary, so 100,000 entities make 10 levels
constexpr uint32_t kMarked = 10'000;
constexpr uint32_t kRecreated = 10'000;

uint32_t ParentOf(uint32_t i) { return (i - 1) / kArity; }

Transform LocalOf(uint32_t i)
{
    Transform t;
    t.position = {float(i % 7) * 0.5f, float(i % 5) * 0.25f, 1.0f};
    t.rotation = core::Quaternion::FromAxisAngle({0.0f, 1.0f, 0.0f}, float(i % 11) * 0.1f);
    t.scale = {1.0f, 1.0f, 1.0f};
    return t;
}

std::vector<EntityHandle> BuildTree(scene::Scene& s)
{
    std::vector<EntityHandle> entities;
    entities.reserve(kEntityCount);
    for (uint32_t i = 0; i < kEntityCount; ++i)
    {
        entities.push_back(s.CreateEntity());
        s.SetLocalTransform(entities.back(), LocalOf(i));
        if (i > 0)
            s.SetParent(entities.back(), entities[ParentOf(i)]);
    }
    s.UpdateTransforms();
    return entities;
}

void SceneUpdateTransforms(benchmark::State& state)
{
    scene::Scene s(core::DefaultAllocator(), u8"bench");
    const std::vector<EntityHandle> entities = BuildTree(s);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kMarked; ++i)
            s.MarkDirty(entities[(uint64_t(i) * 7919u) % kEntityCount]);
        s.UpdateTransforms();
        benchmark::DoNotOptimize(s.TransformsUpdatedThisFrame().Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntityCount);
}

struct FlatNode
{
    Transform local;
    Float4x4 world;
    uint32_t parent;
};

void FlatUpdateTransforms(benchmark::State& state)
{
    std::vector<FlatNode> nodes(kEntityCount);
    for (uint32_t i = 0; i < kEntityCount; ++i)
    {
        nodes[i].local = LocalOf(i);
        nodes[i].parent = i == 0 ? 0 : ParentOf(i);
    }
    for (auto _ : state)
    {
        nodes[0].world = nodes[0].local.ToMatrix();
        for (uint32_t i = 1; i < kEntityCount; ++i)
            nodes[i].world = nodes[i].local.ToMatrix() * nodes[nodes[i].parent].world;
        benchmark::DoNotOptimize(nodes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntityCount);
}

void SceneCreateDestroy(benchmark::State& state)
{
    scene::Scene s(core::DefaultAllocator(), u8"bench");
    std::vector<EntityHandle> entities = BuildTree(s);
    for (auto _ : state)
    {
        // The last 10,000 slots are leaves of the deepest level.
        for (uint32_t i = kEntityCount - kRecreated; i < kEntityCount; ++i)
            s.DestroyEntity(entities[i]);
        for (uint32_t i = kEntityCount - kRecreated; i < kEntityCount; ++i)
            entities[i] = s.CreateEntity();
        benchmark::DoNotOptimize(entities.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecreated);
}

} // namespace

BENCHMARK(SceneUpdateTransforms)->Name("Scene/UpdateTransforms")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatUpdateTransforms)->Name("Flat/UpdateTransforms")->Unit(benchmark::kMillisecond);
BENCHMARK(SceneCreateDestroy)->Name("Scene/CreateDestroy")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
