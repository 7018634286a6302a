// The vegetation scatter of one terrain chunk on the CPU.
//
// Scatter/Chunk64Uniform runs ScatterChunk for a Uniform layer at density 1 (4096 candidates) on
// chunk 0 of a flat, hole-free 257 x 257 heightfield of 256 m; Flat/Chunk64Uniform, its floor, is a
// plain loop with the same PCG32 draws, the bilinear height and the central-difference normal
// written inline over the raw samples, and the same matrices. Scatter/Chunk64SplatMask scatters the
// same chunk with a SplatTimesMask layer over a 257 x 257 splat map and a 257 x 257 mask. Each case
// reports a hash of the instance bits (the Uniform case and its floor must agree), the instances
// and the allocations a call makes (allocs_per_call, the C heap's entry points on this thread).
//
// The scene system over a 1025-sample terrain of 1024 m (256 chunks) with two procedural layers
// (1/4 per m2) and two prop layers (1024 props a chunk), 1,024 sets of about 1,000 instances, all
// built, the view at the centre with thinning from 100 m to 800 m:
// - Vegetation/ExtractSteady: one ExtractRenderData into a reset ExtractedScene per iteration;
//   FlatLoop/ExtractSteady, its floor, the same distances, smoothstep thinning and record fills
//   in one plain loop over the same sets.
// - Vegetation/Recompose: the terrain moves every iteration, so every instance is composed anew
//   (and then extracted); FlatLoop/Recompose, its floor, the plain matrix products and bounds over
//   the same arrays.
// Each reports the allocations and bytes an iteration makes (allocs_per_iter, bytes_per_iter) and
// the bytes the manager holds per instance (bytes_per_instance).
//
// VegetationStart/256DenseSolidLayers collects the static capsules of a fresh scene whose 256 solid
// layers each ask for the per-chunk maximum on a 257-sample terrain, as physics does at scene start;
// VegetationStart/Control collects from the same scene without the layers. The budgets refuse
// every set that could pass them before scattering it (scattered_sets).
// VegetationStart/SceneWithPhysics256DenseSolidLayers and VegetationStart/SceneWithPhysicsControl
// start the same two scenes with the physics scene system (the world, the trunks collected and made
// into cell bodies), the start a player waits for: the first must stay within a second of the
// second. These report the trunks held (capsules) and the world's bodies.
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Render/Extract.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/Render/Data.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Terrain/TerrainChunk.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/Vegetation/Scatter.h"
#include "Foundation/VegetationResource/VegetationResource.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace core = foundation::core;
namespace terrain = foundation::terrain;
namespace fv = foundation::vegetation;
using foundation::heightfield::Heightfield;

constexpr int32_t kSize = 257;
constexpr uint64_t kSeed = 0x5eed;

const Heightfield& Field()
{
    static const Heightfield* field = [] {
        auto* f = new Heightfield(kSize, {256.0f, 256.0f}, -8.0f, 8.0f);
        for (uint16_t& s : f->Samples())
            s = 32768;
        return f;
    }();
    return *field;
}

const terrain::TerrainChunk& ChunkZero()
{
    static const terrain::TerrainChunk chunk = [] {
        core::Array<terrain::TerrainChunk> chunks;
        terrain::BuildChunks(Field(), chunks);
        return chunks[0];
    }();
    return chunk;
}

const terrain::SplatWeights& Splat()
{
    static const terrain::SplatWeights* splat = [] {
        auto* s = new terrain::SplatWeights(kSize, kSize);
        for (int32_t y = 0; y < kSize; ++y)
            for (int32_t x = 0; x < kSize; ++x)
            {
                const uint64_t at = s->TexelOffset(x, y);
                s->Indices()[at] = 2;
                s->Weights()[at] = uint8_t(128 + (x * 7 + y * 3) % 128);
            }
        return s;
    }();
    return *splat;
}

const fv::VegetationMask& Mask()
{
    static const fv::VegetationMask* mask = [] {
        auto* m = new fv::VegetationMask(kSize, kSize, 1);
        for (int32_t y = 0; y < kSize; ++y)
            for (int32_t x = 0; x < kSize; ++x)
                m->SetDensity(0, x, y, uint8_t(160 + (x + y) % 96));
        return m;
    }();
    return *mask;
}

fv::ScatterLayer UniformLayer()
{
    fv::ScatterLayer layer;
    layer.placement = fv::VegetationPlacement::Uniform;
    layer.density = 1.0f;
    layer.maxInstancesPerChunk = 1u << 20;
    return layer;
}

const core::AABB kMesh{{-0.5f, 0.0f, -0.5f}, {0.5f, 2.0f, 0.5f}};

uint64_t HashOf(const core::Float4x4* m, uint64_t count)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(m);
    for (uint64_t i = 0; i < count * sizeof(core::Float4x4); ++i)
    {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void Report(benchmark::State& state, uint64_t allocations, uint64_t calls, uint64_t hash, uint64_t instances)
{
    state.counters["allocs_per_call"] = double(allocations) / double(calls ? calls : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    state.counters["hash_low32"] = double(hash & 0xffffffffu);
    state.counters["instances"] = double(instances);
}

void RunScatter(benchmark::State& state, const fv::ScatterLayer& layer, const terrain::SplatWeights* splat,
                const fv::VegetationMask* mask)
{
    uint64_t allocations = 0, calls = 0, hash = 0, instances = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        fv::ScatterResult result;
        fv::ScatterChunk(kSeed, ChunkZero(), Field(), splat, mask, layer, kMesh, result);
        allocations += test::ThreadAllocations() - before;
        ++calls;
        hash = HashOf(result.instances.Data(), result.instances.Size());
        instances = result.instances.Size();
        benchmark::DoNotOptimize(result.instances.Data());
    }
    Report(state, allocations, calls, hash, instances);
}

void ScatterUniform(benchmark::State& state) { RunScatter(state, UniformLayer(), nullptr, nullptr); }

void ScatterSplatMask(benchmark::State& state)
{
    fv::ScatterLayer layer = UniformLayer();
    layer.placement = fv::VegetationPlacement::SplatTimesMask;
    layer.splatLayer = 2;
    layer.splatThreshold = 0.25f;
    RunScatter(state, layer, &Splat(), &Mask());
}

// The floor: the same draws and the same arithmetic as Heightfield's bilinear height and normal,
// straight over the sample array, for a Uniform layer without a cap in reach.
void FlatUniform(benchmark::State& state)
{
    const Heightfield& field = Field();
    const terrain::TerrainChunk& chunk = ChunkZero();
    const fv::ScatterLayer layer = UniformLayer();
    const uint16_t* samples = field.Samples().Data();
    const int32_t n = field.Size();
    const float n1 = float(n - 1);
    const float wx = field.WorldSize().x, wz = field.WorldSize().y;
    const float minY = field.MinY(), rangeY = field.MaxY() - field.MinY();
    const float ex = wx / n1, ez = wz / n1;
    const float cosMaxSlope = std::cos(layer.maxSlopeDegrees * 0.017453292f);
    const float scaleMin = std::min(layer.scaleRange.x, layer.scaleRange.y);
    const float scaleMax = std::max(layer.scaleRange.x, layer.scaleRange.y);
    auto height = [&](float x, float z) {
        float gx = (x / wx + 0.5f) * n1, gz = (z / wz + 0.5f) * n1;
        gx = !(gx > 0.0f) ? 0.0f : std::min(gx, n1);
        gz = !(gz > 0.0f) ? 0.0f : std::min(gz, n1);
        const int32_t cx = !(gx > 0.0f) ? 0 : std::min(int32_t(std::floor(gx)), n - 2);
        const int32_t cz = !(gz > 0.0f) ? 0 : std::min(int32_t(std::floor(gz)), n - 2);
        const float fx = gx - float(cx), fz = gz - float(cz);
        const uint16_t* row = samples + uint64_t(cz) * uint64_t(n) + uint64_t(cx);
        const float s00 = float(row[0]), s10 = float(row[1]), s01 = float(row[n]), s11 = float(row[n + 1]);
        const float a = s00 + fx * (s10 - s00);
        const float b = s01 + fx * (s11 - s01);
        return minY + rangeY * ((a + fz * (b - a)) / 65535.0f);
    };
    const float minX = chunk.bounds.min.x, minZ = chunk.bounds.min.z;
    const float width = chunk.bounds.max.x - minX, depth = chunk.bounds.max.z - minZ;
    const uint32_t wanted = uint32_t(std::min(layer.density * width * depth, 1048576.0f) + 0.5f);

    uint64_t allocations = 0, calls = 0, hash = 0, instances = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        core::Array<core::Float4x4> out;
        out.Reserve(wanted);
        core::Random random(kSeed, fv::kScatterStream);
        for (uint32_t i = 0; i < wanted; ++i)
        {
            const float x = minX + random.NextFloat() * width;
            const float z = minZ + random.NextFloat() * depth;
            const float accept = random.NextFloat();
            const float yaw = random.NextFloat() * 6.2831855f;
            const float r5 = random.NextFloat();
            if (accept >= 1.0f)
                continue;
            const float nx = -(height(x + ex, z) - height(x - ex, z)) / (2.0f * ex);
            const float nz = -(height(x, z + ez) - height(x, z - ez)) / (2.0f * ez);
            if (1.0f / std::sqrt(nx * nx + 1.0f + nz * nz) < cosMaxSlope)
                continue;
            const float h = height(x, z);
            if (h < layer.heightRange.x || h > layer.heightRange.y)
                continue;
            const float s = scaleMin + r5 * (scaleMax - scaleMin);
            const float c = std::cos(yaw), sn = std::sin(yaw);
            core::Float4x4& m = out.EmplaceBack();
            m.m[0][0] = c * s, m.m[0][1] = 0.0f * s, m.m[0][2] = -sn * s;
            m.m[1][0] = 0.0f * s, m.m[1][1] = 1.0f * s, m.m[1][2] = 0.0f * s;
            m.m[2][0] = sn * s, m.m[2][1] = 0.0f * s, m.m[2][2] = c * s;
            m.m[3][0] = x, m.m[3][1] = h, m.m[3][2] = z, m.m[3][3] = 1.0f;
        }
        allocations += test::ThreadAllocations() - before;
        ++calls;
        hash = HashOf(out.Data(), out.Size());
        instances = out.Size();
        benchmark::DoNotOptimize(out.Data());
    }
    Report(state, allocations, calls, hash, instances);
}

BENCHMARK(ScatterUniform)->Name("Scatter/Chunk64Uniform");
BENCHMARK(ScatterSplatMask)->Name("Scatter/Chunk64SplatMask");
BENCHMARK(FlatUniform)->Name("Flat/Chunk64Uniform");

// --- the scene system ---------------------------------------------------------------------------

namespace ev = engine::vegetation;
namespace fr = foundation::render;
namespace fs = foundation::scene;
using Manager = ev::TerrainVegetationComponentManager;

constexpr float kFadeStart = 100.0f;
constexpr float kFadeEnd = 800.0f;

struct VegetationScene
{
    VegetationScene()
    {
        auto* terrains = scene.AddSystem<engine::terrain::TerrainComponentManager>();
        ev::AddVegetationSceneManagers(scene);
        manager = scene.GetSystem<Manager>();
        auto field = core::MakeRef<Heightfield>(core::DefaultAllocator(), 1025, core::Float2{1024, 1024}, 0.0f, 20.0f);
        for (int32_t z = 0; z < 1025; ++z)
            for (int32_t x = 0; x < 1025; ++x)
                field->SetSample(x, z, uint16_t(32768 + 8000 * std::sin(x * 0.02) * std::cos(z * 0.03)));
        auto resource = core::MakeRef<terrain::TerrainResource>(core::DefaultAllocator());
        resource->heightfield.SetDirect(field);
        mesh = core::MakeRef<foundation::geometry::StaticMesh>(core::DefaultAllocator());
        mesh->bounds = {{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};
        entity = scene.CreateEntity(u8"terrain");
        terrains->Add(entity)->terrain.SetDirect(resource);
        ev::TerrainVegetationComponent* component = manager->Add(entity);
        for (int i = 0; i < 2; ++i)
        {
            ev::ProceduralVegetationLayer& layer = component->proceduralLayers.EmplaceBack();
            layer.mesh.SetDirect(mesh);
            layer.placement = fv::VegetationPlacement::Uniform;
            layer.density = 0.25f;
            layer.maxSlopeDegrees = 90.0f;
            layer.scaleRange = {0.8f + 0.1f * float(i), 1.2f};
            layer.fadeStart = kFadeStart;
            layer.fadeEnd = kFadeEnd;
        }
        for (int i = 0; i < 2; ++i)
        {
            ev::PropVegetationLayer& layer = component->propLayers.EmplaceBack();
            layer.mesh.SetDirect(mesh);
            layer.fadeStart = kFadeStart;
            layer.fadeEnd = kFadeEnd;
            layer.instances.Reserve(1024u * 256u);
            for (int32_t z = 0; z < 512; ++z)
                for (int32_t x = 0; x < 512; ++x)
                {
                    core::Float4x4 m = core::Float4x4::Identity();
                    m.m[3][0] = -512.0f + 2.0f * float(x) + 0.5f + float(i);
                    m.m[3][2] = -512.0f + 2.0f * float(z) + 0.5f;
                    m.m[3][1] = field->GetHeightAt(m.m[3][0], m.m[3][2]);
                    layer.instances.PushBack(m);
                }
        }
        manager->SetBuildBudget(1u << 20);
        extracted.Reset();
        manager->ExtractRenderData(extracted); // every set, without a view origin
        Extract();
        for (const auto* key : {&kKeys[0], &kKeys[1], &kKeys[2], &kKeys[3]})
        {
            const Manager::LayerCache* cache = manager->FindCache(entity, *key);
            for (const Manager::ChunkSet& set : cache->sets)
                sets.push_back(&set);
            caches.push_back(cache);
        }
    }
    void Extract()
    {
        extracted.Reset();
        extracted.SetViewOrigin({0.0f, 30.0f, 0.0f});
        manager->ExtractRenderData(extracted);
    }
    static constexpr uint32_t kKeys[4] = {0, 1, Manager::kPropLayerBit, Manager::kPropLayerBit | 1};

    fs::Scene scene{core::DefaultAllocator(), u8"bench"};
    Manager* manager = nullptr;
    core::RefPtr<foundation::geometry::StaticMesh> mesh;
    fs::EntityHandle entity;
    fr::ExtractedScene extracted{core::DefaultAllocator()};
    std::vector<const Manager::ChunkSet*> sets;
    std::vector<const Manager::LayerCache*> caches;
};

VegetationScene& Veg()
{
    static VegetationScene* scene = new VegetationScene();
    return *scene;
}

void ReportScene(benchmark::State& state, uint64_t allocations, uint64_t bytes, uint64_t iterations)
{
    VegetationScene& v = Veg();
    state.counters["allocs_per_iter"] = double(allocations) / double(iterations ? iterations : 1);
    state.counters["bytes_per_iter"] = double(bytes) / double(iterations ? iterations : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    state.counters["records"] = double(v.extracted.Size());
    state.counters["instances"] = double(v.manager->InstanceCount());
    state.counters["sets"] = double(v.sets.size());
    state.counters["bytes_per_instance"] = double(v.manager->HeldBytes()) / double(v.manager->InstanceCount());
}

void VegetationExtractSteady(benchmark::State& state)
{
    VegetationScene& v = Veg();
    uint64_t allocations = 0, bytes = 0, iterations = 0;
    for (auto _ : state)
    {
        v.extracted.Reset();
        v.extracted.SetViewOrigin({0.0f, 30.0f, 0.0f});
        const uint64_t before = test::ThreadAllocations();
        const uint64_t beforeBytes = test::ThreadAllocatedBytes();
        v.manager->ExtractRenderData(v.extracted);
        allocations += test::ThreadAllocations() - before;
        bytes += test::ThreadAllocatedBytes() - beforeBytes;
        ++iterations;
        benchmark::DoNotOptimize(v.extracted.Items().Data());
    }
    ReportScene(state, allocations, bytes, iterations);
}

// The same distance, thinning and record fill per set as the manager, over a flat list of the sets.
void FlatExtractSteady(benchmark::State& state)
{
    VegetationScene& v = Veg();
    const core::Float3 view{0.0f, 30.0f, 0.0f};
    const core::Float4x4 t = v.caches[0]->transform;
    const float maxScale = 1.0f;
    const uint64_t entity = engine::render::PackEntity(v.entity);
    const uint32_t stateKey = engine::render::StateKey(v.mesh.Get(), nullptr);
    uint64_t allocations = 0, bytes = 0, iterations = 0;
    for (auto _ : state)
    {
        v.extracted.Reset();
        v.extracted.SetViewOrigin(view);
        const uint64_t before = test::ThreadAllocations();
        const uint64_t beforeBytes = test::ThreadAllocatedBytes();
        for (uint64_t i = 0; i < v.sets.size(); ++i)
        {
            const Manager::ChunkSet& set = *v.sets[i];
            core::Float3 c = set.worldCenter;
            float r = set.worldRadius;
            if (!set.built)
            {
                const core::AABB& b = v.caches[i >> 8]->chunks[i & 255].bounds;
                c = engine::render::TransformPoint(t, b.Center());
                r = std::sqrt(core::LengthSquared(b.Extents())) * maxScale;
            }
            const float dist = std::max(0.0f, std::sqrt(core::LengthSquared(view - c)) - r);
            if (!(dist < kFadeEnd))
                continue;
            const uint64_t count = set.worldInstances.Size();
            if (count == 0)
                continue;
            uint64_t draw = count;
            if (dist > kFadeStart)
            {
                const float s = (dist - kFadeStart) / (kFadeEnd - kFadeStart);
                const float f = 1.0f - (3.0f - 2.0f * s) * s * s;
                if (f <= 0.0f)
                    continue;
                if (f < 1.0f)
                    draw = std::min<uint64_t>(count, uint64_t(std::floor(f * float(count) + 0.5f)));
            }
            void* memory = v.extracted.Arena().Allocate(sizeof(fr::MultiMeshRenderData), 8);
            if (memory == nullptr)
                break;
            auto* record = ::new (memory) fr::MultiMeshRenderData();
            v.extracted.AddExternal(record);
            record->setKey = set.seed;
            record->instances = set.worldInstances.Data();
            record->instanceCount = uint32_t(draw);
            record->reserveCount = uint32_t(count);
            record->fadeStart = kFadeStart;
            record->fadeEnd = kFadeEnd;
            record->instancesRevision = set.version;
            record->mesh = v.mesh.Get();
            record->boundsCenter = set.worldCenter;
            record->boundsRadius = set.worldRadius;
            record->entity = entity;
            record->category = engine::render::CategoryForMaterial(nullptr);
            record->stateKey = stateKey;
            record->castShadows = 0;
        }
        allocations += test::ThreadAllocations() - before;
        bytes += test::ThreadAllocatedBytes() - beforeBytes;
        ++iterations;
        benchmark::DoNotOptimize(v.extracted.Items().Data());
    }
    ReportScene(state, allocations, bytes, iterations);
}

void VegetationRecompose(benchmark::State& state)
{
    VegetationScene& v = Veg();
    uint64_t allocations = 0, bytes = 0, iterations = 0;
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x == 0.0f ? 1.0f : 0.0f;
        v.scene.SetLocalPosition(v.entity, {x, 0.0f, 0.0f});
        v.extracted.Reset();
        v.extracted.SetViewOrigin({0.0f, 30.0f, 0.0f});
        const uint64_t before = test::ThreadAllocations();
        const uint64_t beforeBytes = test::ThreadAllocatedBytes();
        v.manager->ExtractRenderData(v.extracted);
        allocations += test::ThreadAllocations() - before;
        bytes += test::ThreadAllocatedBytes() - beforeBytes;
        ++iterations;
        benchmark::DoNotOptimize(v.extracted.Items().Data());
    }
    ReportScene(state, allocations, bytes, iterations);
}

// Every set's instances times the matrix and the box of its eight moved corners, written plainly.
void FlatRecompose(benchmark::State& state)
{
    VegetationScene& v = Veg();
    std::vector<core::Float4x4*> worlds;
    for (const Manager::ChunkSet* set : v.sets)
        worlds.push_back(const_cast<core::Float4x4*>(set->worldInstances.Data()));
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x == 0.0f ? 1.0f : 0.0f;
        core::Float4x4 t = core::Float4x4::Identity();
        t.m[3][0] = x;
        for (uint64_t s = 0; s < v.sets.size(); ++s)
        {
            const Manager::ChunkSet& set = *v.sets[s];
            const core::Float4x4* local = set.localInstances.Data();
            core::Float4x4* world = worlds[s];
            const uint64_t n = set.localInstances.Size();
            for (uint64_t i = 0; i < n; ++i)
                for (int r = 0; r < 4; ++r)
                {
                    const float a = local[i].m[r][0], b = local[i].m[r][1], c = local[i].m[r][2], d = local[i].m[r][3];
                    for (int k = 0; k < 4; ++k)
                        world[i].m[r][k] = a * t.m[0][k] + b * t.m[1][k] + c * t.m[2][k] + d * t.m[3][k];
                }
            core::AABB box = core::AABB::Empty();
            for (int i = 0; i < 8; ++i)
            {
                const core::AABB& l = set.localBounds;
                const core::Float3 p{(i & 1) ? l.max.x : l.min.x, (i & 2) ? l.max.y : l.min.y,
                                     (i & 4) ? l.max.z : l.min.z};
                const core::Float3 q = engine::render::TransformPoint(t, p);
                box.min = {std::min(box.min.x, q.x), std::min(box.min.y, q.y), std::min(box.min.z, q.z)};
                box.max = {std::max(box.max.x, q.x), std::max(box.max.y, q.y), std::max(box.max.z, q.z)};
            }
            benchmark::DoNotOptimize(box);
        }
        benchmark::ClobberMemory();
    }
    ReportScene(state, 0, 0, 1);
}

// The scene a start is measured on: a 257-sample terrain of 256 m (16 chunks) carrying `layers`
// solid procedural layers that each ask for the per-chunk maximum (density 100, cap 65536), with
// the physics managers when `physics` (the scene-wide budgets hold 4 of the 4,096 sets asked for).
std::unique_ptr<fs::Scene> StartScene(int layers, bool physics)
{
    auto scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"start");
    auto* terrains = scene->AddSystem<engine::terrain::TerrainComponentManager>();
    ev::AddVegetationSceneManagers(*scene);
    if (physics)
        engine::physics::AddPhysicsSceneManagers(*scene);
    Manager* manager = scene->GetSystem<Manager>();
    auto field = core::MakeRef<Heightfield>(core::DefaultAllocator(), 257, core::Float2{256, 256}, 0.0f, 20.0f);
    auto resource = core::MakeRef<terrain::TerrainResource>(core::DefaultAllocator());
    resource->heightfield.SetDirect(field);
    auto mesh = core::MakeRef<foundation::geometry::StaticMesh>(core::DefaultAllocator());
    mesh->bounds = {{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};
    const fs::EntityHandle entity = scene->CreateEntity(u8"terrain");
    terrains->Add(entity)->terrain.SetDirect(resource);
    ev::TerrainVegetationComponent* component = manager->Add(entity);
    for (int i = 0; i < layers; ++i)
    {
        ev::ProceduralVegetationLayer& layer = component->proceduralLayers.EmplaceBack();
        layer.mesh.SetDirect(mesh);
        layer.placement = fv::VegetationPlacement::Uniform;
        layer.density = 100.0f;
        layer.maxInstancesPerChunk = Manager::kMaxInstancesPerChunk;
        layer.maxSlopeDegrees = 90.0f;
        layer.collisionRadius = 0.3f;
        layer.collisionHeight = 4.0f;
    }
    return scene;
}

// A fresh StartScene's start: without physics, what physics asks of vegetation then
// (CollectStaticCapsules); with it, the whole Scene::Start, which makes the world, collects the
// trunks and builds their cell bodies. The stop and the teardown are not timed.
void MeasureStart(benchmark::State& state, int layers, bool physics)
{
    uint64_t capsules = 0;
    uint64_t scattered = 0;
    uint64_t bodies = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<fs::Scene> scene = StartScene(layers, physics);
        Manager* manager = scene->GetSystem<Manager>();
        core::Array<fs::StaticCapsule> out;
        state.ResumeTiming();
        if (physics)
            scene->Start();
        else
            manager->CollectStaticCapsules(*scene, out);
        state.PauseTiming();
        capsules = physics ? manager->HeldSolidInstances() : out.Size();
        scattered = manager->ScatterCount();
        if (physics)
        {
            const foundation::physics::PhysicsWorld* world = scene->GetSystem<engine::physics::PhysicsSceneSystem>()->World();
            bodies = world != nullptr ? world->BodyCount() : 0;
        }
        out = core::Array<fs::StaticCapsule>();
        scene->Stop();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["capsules"] = double(capsules);
    state.counters["scattered_sets"] = double(scattered);
    if (physics)
        state.counters["bodies"] = double(bodies);
}

void StartHostileLayers(benchmark::State& state) { MeasureStart(state, 256, false); }
void StartControl(benchmark::State& state) { MeasureStart(state, 0, false); }
void SceneStartHostileLayers(benchmark::State& state) { MeasureStart(state, 256, true); }
void SceneStartControl(benchmark::State& state) { MeasureStart(state, 0, true); }

BENCHMARK(StartHostileLayers)->Name("VegetationStart/256DenseSolidLayers")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StartControl)->Name("VegetationStart/Control")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SceneStartHostileLayers)->Name("VegetationStart/SceneWithPhysics256DenseSolidLayers")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SceneStartControl)->Name("VegetationStart/SceneWithPhysicsControl")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(VegetationExtractSteady)->Name("Vegetation/ExtractSteady");
BENCHMARK(FlatExtractSteady)->Name("FlatLoop/ExtractSteady");
BENCHMARK(VegetationRecompose)->Name("Vegetation/Recompose")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatRecompose)->Name("FlatLoop/Recompose")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
