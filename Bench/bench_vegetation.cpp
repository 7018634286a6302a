// The vegetation scatter of one terrain chunk on the CPU.
//
// Scatter/Chunk64Uniform runs ScatterChunk for a Uniform layer at density 1 (4096 candidates) on
// chunk 0 of a flat, hole-free 257 x 257 heightfield of 256 m; Flat/Chunk64Uniform, its floor, is a
// plain loop with the same PCG32 draws, the bilinear height and the central-difference normal
// written inline over the raw samples, and the same matrices. Scatter/Chunk64SplatMask scatters the
// same chunk with a SplatTimesMask layer over a 257 x 257 splat map and a 257 x 257 mask. Each case
// reports a hash of the instance bits (the Uniform case and its floor must agree), the instances
// and the allocations a call makes (allocs_per_call, the C heap's entry points on this thread).
#include "Foundation/Core/Containers/Array.h"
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

} // namespace

BENCHMARK_MAIN();
