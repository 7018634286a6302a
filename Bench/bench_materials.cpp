// What the pipeline cache pays per draw: one PipelineConfig::HashCode and one operator== against
// the cached key, over a mix of configurations a frame draws with. The peer hashes the same fields
// with absl::Hash and compares the records with memcmp.
#include "Foundation/Materials/Pipeline.h"

#include <absl/hash/hash.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string_view>
#include <vector>

using namespace foundation;
using materials::PipelineConfig;
using shaders::ShaderFlags;

namespace {

constexpr int kConfigs = 256;

const char8_t* const kShaderNames[] = {u8"forward", u8"unlit", u8"skybox", u8"terrain", u8"foliage", u8"water"};

struct Data
{
    Data()
    {
        for (int i = 0; i < kConfigs; ++i)
        {
            const core::StringView name = kShaderNames[i % 6];
            PipelineConfig config = (i % 3) == 0 ? PipelineConfig::ForTransparentMesh(name, ShaderFlags::None)
                                                 : PipelineConfig::ForOpaqueMesh(name, ShaderFlags::None);
            config.flags = static_cast<ShaderFlags>((i * 7) & 0x7FF);
            config.instanced = (i & 4) != 0;
            config.colorTargetCount = static_cast<uint8_t>(1 + (i % 4));
            for (uint32_t t = 1; t < config.colorTargetCount; ++t)
                config.colorFormats[t] = rhi::TextureFormat::RGBA16Float;
            config.sampleCount = (i & 8) != 0 ? 4 : 1;
            configs.push_back(config);
            cached.push_back(config); // the key the cache holds: a copy
        }
    }
    std::vector<PipelineConfig> configs;
    std::vector<PipelineConfig> cached;
};

Data& Shared()
{
    static Data data;
    return data;
}

// The same fields the engine hashes, in the same order.
struct AbslKey
{
    const PipelineConfig& c;

    template <typename H>
    friend H AbslHashValue(H h, const AbslKey& key)
    {
        const PipelineConfig& c = key.c;
        const uint32_t used = c.colorTargetCount < 8 ? c.colorTargetCount : 8;
        h = H::combine(std::move(h),
                       std::string_view(reinterpret_cast<const char*>(c.shaderName.Data()), c.shaderName.Size()),
                       shaders::ToBits(c.flags), c.vertexLayout, c.keyExtra, c.keyExtraByte, c.instanced, c.topology,
                       c.cullMode, c.frontFace, c.fillMode, c.blendMode, c.colorWriteMask, c.depthMode, c.depthCompare,
                       c.depthFormat, c.depthBias);
        h = H::combine_contiguous(std::move(h), c.colorFormats, used);
        return H::combine(std::move(h), c.colorTargetCount, c.sampleCount, c.depthOnly, c.maskExtraTargets);
    }
};

void EngineHashEq(benchmark::State& state)
{
    const Data& data = Shared();
    for (auto _ : state)
    {
        uint64_t sum = 0;
        for (int i = 0; i < kConfigs; ++i)
            sum += data.configs[i].HashCode() + (data.configs[i] == data.cached[i] ? 1u : 0u);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}

void AbslHashEq(benchmark::State& state)
{
    const Data& data = Shared();
    const absl::Hash<AbslKey> hasher;
    for (auto _ : state)
    {
        uint64_t sum = 0;
        for (int i = 0; i < kConfigs; ++i)
            sum += hasher(AbslKey{data.configs[i]}) +
                   (std::memcmp(&data.configs[i], &data.cached[i], sizeof(PipelineConfig)) == 0 ? 1u : 0u);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}

} // namespace

BENCHMARK(EngineHashEq)->Name("PipelineConfig/HashEq");
BENCHMARK(AbslHashEq)->Name("Absl/HashEq");
BENCHMARK_MAIN();
