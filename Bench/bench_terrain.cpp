// Terrain chunking and culling on the CPU; the renderer's frame cases are in Terrain/RendererCases.cpp.
//
// Terrain/BuildChunks4097 cuts a 4097 x 4097 heightfield (varied heights, a few holes) into its
// 64 x 64 chunks of 65 x 65 samples; FlatLoop/BuildChunks4097, its floor, does the same scan, hole
// test and bounds in one plain loop over the raw sample and hole arrays. Both start each call from
// a fresh array and report the allocations a call makes (allocs_per_call, the C heap's entry
// points counted on this thread).
//
// TerrainCull/* runs ExtractVisibleChunkDraws over 64 x 64 synthetic chunks of 64 m with varied
// heights, with the caller's scratch kept across calls; Flat/*, the floor, tests every chunk's box
// against the six planes in a plain loop and computes the same level metric into a reserved array.
// Grazing4096 looks across the ground from 2 m above it; AllVisible4096 looks down from high above
// at the whole terrain. Every case reports the visible chunks and the sum of their levels (which
// must agree between a case and its floor), and the cull cases their allocations per call.
//
// Terrain/StaticGeometry1025 collects a 1025 x 1025 heightfield (no holes) under a rotated and
// translated terrain entity as static geometry, the whole terrain in the box at a spacing of one
// cell: 2,097,152 triangles into a list whose storage is kept across calls. FlatLoop/
// StaticGeometry1025, its floor, reads the same corners from the raw sample array, transforms them
// by the same matrix and appends the same six vertices per block in one plain loop to a list
// reserved once. Both report the triangles and a checksum of their vertices, which must agree.
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Terrain/TerrainChunk.h"
#include "Foundation/Terrain/TerrainCulling.h"

#include "Engine/Terrain/TerrainComponents.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

namespace core = foundation::core;
namespace terrain = foundation::terrain;
using foundation::heightfield::Heightfield;

constexpr int32_t kSize = 4097;
constexpr float kWorld = 4096.0f;

const Heightfield& Field4097()
{
    static const Heightfield* field = [] {
        auto* f = new Heightfield(kSize, {kWorld, kWorld}, -50.0f, 350.0f);
        uint32_t state = 12345;
        core::Span<uint16_t> samples = f->Samples();
        for (int32_t z = 0; z < kSize; ++z)
            for (int32_t x = 0; x < kSize; ++x)
            {
                state = state * 1664525u + 1013904223u;
                const float hills = std::sin(float(x) * 0.004f) * std::cos(float(z) * 0.003f);
                samples[uint64_t(z) * kSize + uint64_t(x)] =
                    uint16_t(32768.0f + 24000.0f * hills + float(state >> 24) * 16.0f);
            }
        // A few holes: a pond of 9 x 9 samples, a shaft on a chunk corner and some single samples.
        for (int32_t z = 1000; z < 1009; ++z)
            for (int32_t x = 2000; x < 2009; ++x)
                f->SetHole(x, z, true);
        f->SetHole(640, 640, true);
        for (int32_t i = 0; i < 8; ++i)
            f->SetHole(100 + 481 * i, 3000 - 300 * i, true);
        return f;
    }();
    return *field;
}

uint64_t ChunkChecksum(const core::Array<terrain::TerrainChunk>& chunks)
{
    uint64_t sum = 0;
    for (const terrain::TerrainChunk& c : chunks)
        sum += uint64_t(c.hasHoles) * 3 + uint64_t(c.allHoles) + uint64_t(std::lround(c.bounds.max.y - c.bounds.min.y));
    return sum;
}

void TerrainBuildChunks(benchmark::State& state)
{
    const Heightfield& field = Field4097();
    uint64_t allocations = 0;
    uint64_t calls = 0;
    uint64_t checksum = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        core::Array<terrain::TerrainChunk> chunks;
        terrain::BuildChunks(field, chunks);
        allocations += test::ThreadAllocations() - before;
        ++calls;
        checksum = ChunkChecksum(chunks);
        benchmark::DoNotOptimize(chunks.Data());
    }
    state.counters["allocs_per_call"] = double(allocations) / double(calls ? calls : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    state.counters["checksum"] = double(checksum);
}

void FlatBuildChunks(benchmark::State& state)
{
    const Heightfield& field = Field4097();
    uint64_t allocations = 0;
    uint64_t calls = 0;
    uint64_t checksum = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        core::Array<terrain::TerrainChunk> chunks;
        const int32_t n = (field.Size() - 1) >> 6;
        const uint64_t stride = uint64_t(field.Size());
        chunks.Reserve(uint64_t(n) * uint64_t(n));
        const uint16_t* samples = field.Samples().Data();
        const uint8_t* holes = field.Holes().Data();
        const float n1 = float(field.Size() - 1);
        const float minY = field.MinY();
        const float rangeY = field.MaxY() - field.MinY();
        for (int32_t row = 0; row < n; ++row)
            for (int32_t column = 0; column < n; ++column)
            {
                const int32_t x0 = 64 * column, z0 = 64 * row;
                uint16_t lowest = UINT16_MAX, highest = 0;
                uint8_t any = 0, all = 255;
                for (int32_t z = z0; z <= z0 + 64; ++z)
                {
                    const uint16_t* s = samples + uint64_t(z) * stride + uint64_t(x0);
                    const uint8_t* h = holes + uint64_t(z) * stride + uint64_t(x0);
                    for (int32_t x = 0; x <= 64; ++x)
                    {
                        lowest = std::min(lowest, s[x]);
                        highest = std::max(highest, s[x]);
                        any |= h[x];
                        all &= h[x];
                    }
                }
                terrain::TerrainChunk& chunk = chunks.EmplaceBack();
                chunk.column = column;
                chunk.row = row;
                chunk.firstSampleX = x0;
                chunk.firstSampleZ = z0;
                chunk.bounds = {{(float(x0) / n1 - 0.5f) * kWorld, minY + float(lowest) / 65535.0f * rangeY,
                                 (float(z0) / n1 - 0.5f) * kWorld},
                                {(float(x0 + 64) / n1 - 0.5f) * kWorld, minY + float(highest) / 65535.0f * rangeY,
                                 (float(z0 + 64) / n1 - 0.5f) * kWorld}};
                chunk.hasHoles = any != 0;
                chunk.allHoles = all != 0;
            }
        allocations += test::ThreadAllocations() - before;
        ++calls;
        checksum = ChunkChecksum(chunks);
        benchmark::DoNotOptimize(chunks.Data());
    }
    state.counters["allocs_per_call"] = double(allocations) / double(calls ? calls : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    state.counters["checksum"] = double(checksum);
}

// 64 x 64 chunks of 64 m around the origin, ground heights rolling between about 0 and 60 m.
constexpr int32_t kChunksPerSide = 64;
constexpr float kChunkSize = 64.0f;

float Ground(float x, float z)
{
    return 30.0f + 20.0f * std::sin(x * 0.003f) * std::cos(z * 0.002f) + 8.0f * std::sin(x * 0.02f + z * 0.015f);
}

struct CullScene
{
    core::Array<terrain::TerrainChunk> chunks;
    terrain::TerrainQuadtree tree;
};

const CullScene& Scene4096()
{
    static const CullScene* scene = [] {
        auto* s = new CullScene;
        for (int32_t row = 0; row < kChunksPerSide; ++row)
            for (int32_t column = 0; column < kChunksPerSide; ++column)
            {
                terrain::TerrainChunk& chunk = s->chunks.EmplaceBack();
                chunk.column = column;
                chunk.row = row;
                chunk.firstSampleX = 64 * column;
                chunk.firstSampleZ = 64 * row;
                const float x0 = (float(column) - kChunksPerSide / 2) * kChunkSize;
                const float z0 = (float(row) - kChunksPerSide / 2) * kChunkSize;
                float low = 1e9f, high = -1e9f;
                for (int k = 0; k <= 4; ++k)
                    for (int l = 0; l <= 4; ++l)
                    {
                        const float y = Ground(x0 + float(k) * 16.0f, z0 + float(l) * 16.0f);
                        low = std::min(low, y);
                        high = std::max(high, y);
                    }
                chunk.bounds = {{x0, low, z0}, {x0 + kChunkSize, high, z0 + kChunkSize}};
            }
        s->tree.Build(s->chunks, kChunksPerSide);
        return s;
    }();
    return *scene;
}

struct Camera
{
    core::Float4x4 world; // the terrain's
    core::Float4x4 view;
    core::Float4x4 projection;
    core::BoundingFrustum frustum;
};

Camera MakeCamera(bool grazing)
{
    Camera camera;
    if (grazing)
    {
        // From the south-west quarter across the terrain towards the north-east, 2 m up.
        const core::Float3 eye{-1200.0f, Ground(-1200.0f, -1000.0f) + 2.0f, -1000.0f};
        camera.view = core::Float4x4::LookAtRH(eye, {eye.x + 1000.0f, eye.y, eye.z + 700.0f}, {0.0f, 1.0f, 0.0f});
        camera.projection = core::Float4x4::PerspectiveFovRH(1.0471976f, 16.0f / 9.0f, 0.5f, 1400.0f);
    }
    else
    {
        camera.view = core::Float4x4::LookAtRH({0.0f, 5000.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
        camera.projection = core::Float4x4::PerspectiveFovRH(1.0471976f, 16.0f / 9.0f, 1.0f, 10000.0f);
    }
    camera.frustum.SetMatrix(camera.world * camera.view * camera.projection);
    return camera;
}

const core::Span<const float> kThresholds{terrain::kChunkLodThresholds, 7};

void ReportDraws(benchmark::State& state, const core::Array<terrain::ChunkDraw>& draws, uint64_t allocations)
{
    uint64_t levels = 0;
    for (const terrain::ChunkDraw& d : draws)
        levels += d.lod;
    state.counters["visible"] = double(draws.Size());
    state.counters["visible_pct"] = 100.0 * double(draws.Size()) / double(kChunksPerSide * kChunksPerSide);
    state.counters["level_sum"] = double(levels);
    state.counters["allocs_per_call"] = double(allocations) / double(state.iterations());
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
}

void TerrainCull(benchmark::State& state, bool grazing)
{
    const CullScene& scene = Scene4096();
    const Camera camera = MakeCamera(grazing);
    core::Array<terrain::ChunkDraw> draws;
    core::Array<int32_t> scratch;
    const auto run = [&] {
        terrain::ExtractVisibleChunkDraws(scene.tree.Nodes(), scene.chunks, camera.world, camera.view,
                                          camera.projection, camera.frustum, kThresholds, 0.0f, draws, scratch);
    };
    run(); // the renderer's arrays have grown in an earlier frame
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        run();
        allocations += test::ThreadAllocations() - before;
        benchmark::DoNotOptimize(draws.Data());
    }
    ReportDraws(state, draws, allocations);
}

// The level metric as a plain expression: radius times the largest axis scale, the focal scale,
// the depth of the centre, the thresholds from the finest level.
uint32_t FlatLod(const core::AABB& box, const Camera& camera, float radiusScale, bool perspective)
{
    const core::Float3 c = box.Center();
    float metric = camera.projection.m[1][1] * (Length(box.Extents()) * radiusScale);
    if (perspective)
    {
        const core::Float4x4& w = camera.world;
        const core::Float4x4& v = camera.view;
        const float wx = c.x * w.m[0][0] + c.y * w.m[1][0] + c.z * w.m[2][0] + w.m[3][0];
        const float wy = c.x * w.m[0][1] + c.y * w.m[1][1] + c.z * w.m[2][1] + w.m[3][1];
        const float wz = c.x * w.m[0][2] + c.y * w.m[1][2] + c.z * w.m[2][2] + w.m[3][2];
        const float depth = -(wx * v.m[0][2] + wy * v.m[1][2] + wz * v.m[2][2] + v.m[3][2]);
        metric = metric / (depth > 0.001f ? depth : 0.001f);
    }
    uint32_t lod = 0;
    while (lod < 6 && !(terrain::kChunkLodThresholds[lod + 1] <= metric))
        ++lod;
    return lod;
}

void FlatCull(benchmark::State& state, bool grazing)
{
    const CullScene& scene = Scene4096();
    const Camera camera = MakeCamera(grazing);
    core::Array<terrain::ChunkDraw> draws;
    draws.Reserve(scene.chunks.Size());
    const core::Plane* planes = camera.frustum.Planes();
    float radiusScale = 0.0f;
    for (int r = 0; r < 3; ++r)
        radiusScale = std::max(radiusScale, core::LengthSquared({camera.world.m[r][0], camera.world.m[r][1],
                                                           camera.world.m[r][2]}));
    radiusScale = std::sqrt(radiusScale);
    const bool perspective = camera.projection.m[3][3] == 0.0f;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        draws.Clear();
        const terrain::TerrainChunk* chunks = scene.chunks.Data();
        const int32_t count = int32_t(scene.chunks.Size());
        for (int32_t i = 0; i < count; ++i)
        {
            const core::AABB& box = chunks[i].bounds;
            bool outside = false;
            for (int p = 0; p < 6 && !outside; ++p)
            {
                const core::Float3 n = planes[p].normal;
                const core::Float3 nearest{n.x >= 0 ? box.min.x : box.max.x, n.y >= 0 ? box.min.y : box.max.y,
                                           n.z >= 0 ? box.min.z : box.max.z};
                outside = planes[p].SignedDistance(nearest) > 0.0f;
            }
            if (!outside)
                draws.PushBack({i, FlatLod(box, camera, radiusScale, perspective)});
        }
        allocations += test::ThreadAllocations() - before;
        benchmark::DoNotOptimize(draws.Data());
    }
    ReportDraws(state, draws, allocations);
}

constexpr int32_t kGeometrySize = 1025;

core::RefPtr<Heightfield> Field1025()
{
    auto field =
        core::MakeRef<Heightfield>(core::DefaultAllocator(), kGeometrySize, core::Float2{1024.0f, 1024.0f}, -20.0f, 80.0f);
    core::Span<uint16_t> samples = field->Samples();
    for (int32_t z = 0; z < kGeometrySize; ++z)
        for (int32_t x = 0; x < kGeometrySize; ++x)
            samples[uint64_t(z) * kGeometrySize + uint64_t(x)] =
                uint16_t(32768.0f + 30000.0f * std::sin(float(x) * 0.013f) * std::cos(float(z) * 0.011f));
    return field;
}

core::Transform GeometryPlacement()
{
    core::Transform placed;
    placed.position = {350.0f, -12.0f, -780.0f};
    placed.rotation = core::Quaternion::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.6f);
    return placed;
}

double VertexChecksum(const core::Float3* vertices, uint64_t count)
{
    double sum = 0.0;
    for (uint64_t i = 0; i < count; i += 997)
        sum += double(vertices[i].x) + double(vertices[i].y) * 3.0 + double(vertices[i].z) * 7.0;
    return sum;
}

void TerrainStaticGeometry(benchmark::State& state)
{
    foundation::scene::Scene scene(core::DefaultAllocator(), u8"bench");
    auto* manager = scene.AddSystem<engine::terrain::TerrainComponentManager>();
    const foundation::scene::EntityHandle entity = scene.CreateEntity(u8"terrain");
    scene.SetLocalTransform(entity, GeometryPlacement());
    auto resource = core::MakeRef<terrain::TerrainResource>(core::DefaultAllocator());
    resource->heightfield.SetDirect(Field1025());
    manager->Add(entity)->terrain.SetDirect(resource);
    const float inf = std::numeric_limits<float>::infinity();
    const core::AABB everything{{-inf, -inf, -inf}, {inf, inf, inf}};
    foundation::scene::IStaticGeometrySource& source = *manager->AsStaticGeometrySource();
    core::Array<core::Float3> triangles;
    for (auto _ : state)
    {
        triangles.Clear();
        source.CollectStaticGeometry(scene, everything, 1.0f, triangles);
        benchmark::DoNotOptimize(triangles.Data());
        benchmark::ClobberMemory();
    }
    state.counters["triangles"] = double(triangles.Size() / 3);
    state.counters["checksum"] = VertexChecksum(triangles.Data(), triangles.Size());
}

void FlatStaticGeometry(benchmark::State& state)
{
    const core::RefPtr<Heightfield> field = Field1025();
    const core::Float4x4 m = GeometryPlacement().ToMatrix();
    const uint16_t* samples = field->Samples().Data();
    const float n1 = float(kGeometrySize - 1);
    const float width = field->WorldSize().x;
    const float depth = field->WorldSize().y;
    const float minY = field->MinY();
    const float range = field->MaxY() - minY;
    const auto corner = [&](int32_t x, int32_t z, float localZ) {
        const float lx = (float(x) / n1 - 0.5f) * width;
        const float h = minY + float(samples[uint64_t(z) * kGeometrySize + uint64_t(x)]) / 65535.0f * range;
        return core::Float3{lx * m.m[0][0] + h * m.m[1][0] + localZ * m.m[2][0] + m.m[3][0],
                            lx * m.m[0][1] + h * m.m[1][1] + localZ * m.m[2][1] + m.m[3][1],
                            lx * m.m[0][2] + h * m.m[1][2] + localZ * m.m[2][2] + m.m[3][2]};
    };
    const uint64_t cells = uint64_t(kGeometrySize - 1);
    core::Array<core::Float3> out;
    out.Reserve(cells * cells * 6);
    for (auto _ : state)
    {
        out.Clear();
        for (int32_t z = 0; z + 1 < kGeometrySize; ++z)
        {
            const float za = (float(z) / n1 - 0.5f) * depth;
            const float zb = (float(z + 1) / n1 - 0.5f) * depth;
            core::Float3 a0 = corner(0, z, za);
            core::Float3 a1 = corner(0, z + 1, zb);
            for (int32_t x = 0; x + 1 < kGeometrySize; ++x)
            {
                const core::Float3 b0 = corner(x + 1, z, za);
                const core::Float3 b1 = corner(x + 1, z + 1, zb);
                out.PushBack(a0);
                out.PushBack(a1);
                out.PushBack(b1);
                out.PushBack(a0);
                out.PushBack(b1);
                out.PushBack(b0);
                a0 = b0;
                a1 = b1;
            }
        }
        benchmark::DoNotOptimize(out.Data());
        benchmark::ClobberMemory();
    }
    state.counters["triangles"] = double(out.Size() / 3);
    state.counters["checksum"] = VertexChecksum(out.Data(), out.Size());
}

} // namespace

BENCHMARK(TerrainBuildChunks)->Name("Terrain/BuildChunks4097")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatBuildChunks)->Name("FlatLoop/BuildChunks4097")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TerrainCull, Grazing, true)->Name("TerrainCull/Grazing4096")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FlatCull, Grazing, true)->Name("Flat/Grazing4096")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TerrainCull, AllVisible, false)->Name("TerrainCull/AllVisible4096")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FlatCull, AllVisible, false)->Name("Flat/AllVisible4096")->Unit(benchmark::kMicrosecond);

BENCHMARK(TerrainStaticGeometry)->Name("Terrain/StaticGeometry1025")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatStaticGeometry)->Name("FlatLoop/StaticGeometry1025")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
