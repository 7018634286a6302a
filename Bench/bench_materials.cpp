// What the pipeline cache pays per draw: one PipelineConfig::HashCode and one operator== against
// the cached key, over a mix of configurations a frame draws with. The peer hashes the same fields
// with absl::Hash and compares the records with memcmp.
//
// The per-draw path itself: a PipelineStateCache hit (over the engine's "unlit" shader on the null
// device) against absl::flat_hash_map::find keyed by absl::Hash of the same triple, and
// MaterialSystem::PrepareInstance of a clean instance against a find of its bind group.
#include "Foundation/Materials/Pipeline.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string_view>
#include <vector>

using namespace foundation;
using materials::PipelineConfig;
using shaders::ShaderFlags;

namespace {

// Times the work a draw does to find its pipeline and bind group, next to Abseil doing the same
// job. Two fixtures carry the data, each a function-local static built on first use: Shared()
// holds configuration pairs for the hashing cases, and Path() holds a pipeline cache, a material
// system and two peer maps filled with the pointers those two returned. The cases fetch their
// fixture before the timed loop, so building it is not measured. An iteration sweeps a full set of
// 256 entries and folds the results into a sum given to DoNotOptimize, which keeps the compiler
// from dropping the lookups.
constexpr int kConfigs = 256;

// String literals live for the whole run, so a view made from one of these pointers stays valid.
const char8_t* const kShaderNames[] = {u8"forward", u8"unlit", u8"skybox", u8"terrain", u8"foliage", u8"water"};

// Two parallel vectors with equal contents at equal indices. They are separate objects, so a
// comparison reads two different addresses, as a draw's key and a stored key would be.
struct Data
{
    Data()
    {
        // For example i = 5 gives "water", an opaque mesh, flags 35, instanced, two colour targets
        // with the second RGBA16Float, and one sample.
        for (int i = 0; i < kConfigs; ++i)
        {
            const core::StringView name = kShaderNames[i % 6];
            PipelineConfig config = (i % 3) == 0 ? PipelineConfig::ForTransparentMesh(name, ShaderFlags::None)
                                                 : PipelineConfig::ForOpaqueMesh(name, ShaderFlags::None);
            // The largest value, 255 * 7 = 1785, is below the mask's 2047, so no bits are cut and
            // all 256 configurations differ at least in their flags.
            config.flags = static_cast<ShaderFlags>((i * 7) & 0x7FF);
            config.instanced = (i & 4) != 0;
            config.colorTargetCount = static_cast<uint8_t>(1 + (i % 4));
            // Starts at 1 because slot 0 keeps the format that the factory function gave it.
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
    // Borrowed, not copied: the configuration must outlive the key. The users here build the key
    // as a temporary inside a single hash call.
    const PipelineConfig& c;

    template <typename H>
    friend H AbslHashValue(H h, const AbslKey& key)
    {
        const PipelineConfig& c = key.c;
        // Only the formats in use enter the hash, at most 8 of them: a count of 2 reads
        // colorFormats[0] and [1]. The count itself is hashed at the end.
        const uint32_t used = c.colorTargetCount < 8 ? c.colorTargetCount : 8;
        // The name is hashed by its characters and not by its pointer, so equal names stored at
        // different addresses hash alike.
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
        // memcmp covers every byte of the record, padding included. A mismatch would only make the
        // sum smaller by one; it does not stop the run.
        for (int i = 0; i < kConfigs; ++i)
            sum += hasher(AbslKey{data.configs[i]}) +
                   (std::memcmp(&data.configs[i], &data.cached[i], sizeof(PipelineConfig)) == 0 ? 1u : 0u);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}

// The triple the cache keys on, owned, for the absl side.
struct AbslTriple
{
    PipelineConfig config;
    const void* layout;
    uint32_t format;

    template <typename H>
    friend H AbslHashValue(H h, const AbslTriple& key)
    {
        // Wraps the owned configuration in a temporary AbslKey, so both Abseil cases hash a
        // configuration by the same field list.
        return H::combine(std::move(h), AbslKey{key.config}, key.layout, key.format);
    }
    bool operator==(const AbslTriple& other) const
    {
        // The pointer and the integer come first, so a mismatch there skips the long configuration
        // compare. Triples that compare equal must also hash equal, or flat_hash_map would miss
        // them.
        return layout == other.layout && format == other.format && config == other.config;
    }
};

// Configuration i is paired with layout i % kLayouts here and in both GetHit cases. If one side
// changed the pairing, its lookups would ask for triples that were not prepared.
constexpr int kLayouts = 4;
constexpr int kInstances = 256;

// A cache and a material system over the null device, every configuration and instance prepared.
struct DrawPath
{
    DrawPath() : device(core::DefaultAllocator()), data(u8"" ENGINE_DATA_DIR, core::DefaultAllocator())
    {
        host.SetCompilerLibraryPath(core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY)));
        // On failure the constructor ends early with cache still null, which is what the GetHit
        // cases test before they use it.
        if (!host.Initialize(device, data, shaders::ShaderPackPolicy::CompileOnly))
            return;
        cache = core::DefaultAllocator().New<materials::PipelineStateCache>(*host.System(), device);
        for (int i = 0; i < kLayouts; ++i)
            device.CreatePipelineLayout({}, layouts[i]);
        // All 256 configurations differ: i % 6 and (i / 6) % 3 together tell apart any 18
        // consecutive indices, and depthBias changes every 16. For example i = 9 gives instanced,
        // blend mode 3, two targets, four samples and bias 0.
        for (int i = 0; i < kConfigs; ++i)
        {
            PipelineConfig config = PipelineConfig::ForOpaqueMesh(u8"unlit", ShaderFlags::None);
            config.instanced = (i & 1) != 0;
            config.blendMode = static_cast<materials::BlendMode>(i % 6);
            config.colorTargetCount = static_cast<uint8_t>(1 + (i / 6) % 3);
            config.sampleCount = (i & 8) != 0 ? 4 : 1;
            config.depthBias = static_cast<int16_t>(i / 16);
            configs.push_back(config);
            rhi::PipelineLayout* layout = layouts[i % kLayouts];
            // This first request puts the triple into the cache, so the timed requests are hits.
            // The same pointer goes into the peer map, so both sides look up the same results.
            rhi::RenderPipeline* pipeline = cache->GetPipeline(config, layout, rhi::TextureFormat::BGRA8Unorm);
            peers.emplace(AbslTriple{config, layout, uint32_t(rhi::TextureFormat::BGRA8Unorm)}, pipeline);
        }
        system.Initialize(device);
        material = materials::BuiltinMaterialTemplate(u8"unlit");
        for (int i = 0; i < kInstances; ++i)
        {
            instances.push_back(core::DefaultAllocator().New<materials::MaterialInstance>(material.Get()));
            // Preparing once here leaves the instance unchanged for the timed calls. The map is
            // keyed by the instance's heap address, which does not move when the vector grows.
            groups.emplace(instances.back(), system.PrepareInstance(*instances.back(), nullptr));
        }
    }
    // Tears down users before what they use: the instances go before the material system shuts
    // down, and the cache before the layouts. The remaining members follow in reverse order of
    // declaration.
    ~DrawPath()
    {
        for (materials::MaterialInstance* instance : instances)
            core::DefaultAllocator().Delete(instance);
        system.Shutdown();
        core::DefaultAllocator().Delete(cache);
        for (rhi::PipelineLayout*& layout : layouts)
            device.DestroyPipelineLayout(layout);
    }

    // Declared first so that it is built before, and destroyed after, the members that work with
    // it.
    rhi::null::NullDevice device;
    vfs::NativeFileSystem data;
    shaders::ShaderSystemHost host{core::DefaultAllocator()};
    materials::PipelineStateCache* cache = nullptr;
    rhi::PipelineLayout* layouts[kLayouts] = {};
    std::vector<PipelineConfig> configs;
    absl::flat_hash_map<AbslTriple, rhi::RenderPipeline*> peers;
    materials::MaterialSystem system;
    core::RefPtr<materials::Material> material;
    std::vector<materials::MaterialInstance*> instances;
    absl::flat_hash_map<const materials::MaterialInstance*, rhi::BindGroup*> groups;
};

DrawPath& Path()
{
    static DrawPath path;
    return path;
}

void CacheGetHit(benchmark::State& state)
{
    DrawPath& path = Path();
    if (path.cache == nullptr)
        return state.SkipWithError("no shader system");
    for (auto _ : state)
    {
        uintptr_t sum = 0;
        for (int i = 0; i < kConfigs; ++i)
            sum += reinterpret_cast<uintptr_t>(
                path.cache->GetPipeline(path.configs[i], path.layouts[i % kLayouts], rhi::TextureFormat::BGRA8Unorm));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}

void AbslGetHit(benchmark::State& state)
{
    DrawPath& path = Path();
    if (path.cache == nullptr)
        return state.SkipWithError("no shader system");
    for (auto _ : state)
    {
        uintptr_t sum = 0;
        for (int i = 0; i < kConfigs; ++i)
        {
            // The key owns its configuration, so every lookup also pays for copying a
            // PipelineConfig, besides the hash and the compare.
            const auto found = path.peers.find(AbslTriple{path.configs[i], path.layouts[i % kLayouts],
                                                          uint32_t(rhi::TextureFormat::BGRA8Unorm)});
            sum += reinterpret_cast<uintptr_t>(found != path.peers.end() ? found->second : nullptr);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kConfigs);
}

void PrepareClean(benchmark::State& state)
{
    DrawPath& path = Path();
    for (auto _ : state)
    {
        uintptr_t sum = 0;
        for (materials::MaterialInstance* instance : path.instances)
            sum += reinterpret_cast<uintptr_t>(path.system.PrepareInstance(*instance, nullptr));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}

void AbslFindInstance(benchmark::State& state)
{
    DrawPath& path = Path();
    for (auto _ : state)
    {
        uintptr_t sum = 0;
        for (const materials::MaterialInstance* instance : path.instances)
        {
            // The key is a plain pointer, so only the address is hashed and the instance itself is
            // not read.
            const auto found = path.groups.find(instance);
            sum += reinterpret_cast<uintptr_t>(found != path.groups.end() ? found->second : nullptr);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}

} // namespace

BENCHMARK(CacheGetHit)->Name("PipelineCache/GetHit");
BENCHMARK(AbslGetHit)->Name("Absl/GetHit");
BENCHMARK(PrepareClean)->Name("MaterialSystem/PrepareClean");
BENCHMARK(AbslFindInstance)->Name("Absl/FindInstance");
BENCHMARK(EngineHashEq)->Name("PipelineConfig/HashEq");
BENCHMARK(AbslHashEq)->Name("Absl/HashEq");
BENCHMARK_MAIN();
