// Reading a cooked shader pack of 2,000 variants (1 MiB of code) from memory, against copying the
// same bytes: the floor any reader that copies each code block once stands on. And the per-draw
// request of a shader variant from the shader system, in compile mode and in pack mode, against
// absl::flat_hash_map::find on the variant's precomputed 16-byte key.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Shaders/Pack.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

using namespace foundation;
using shaders::CookedShaderFormat;
using shaders::CookedShaderPack;
using shaders::ShaderFlags;
using shaders::ShaderStage;

namespace {

// Integer division gives each variant 1048576 / 2000 = 524 bytes of code, so the pack holds
// 1,048,000 bytes of code, slightly under 1 MiB.
constexpr int kVariants = 2000;
constexpr size_t kCodeBytes = 1u << 20;

struct Data
{
    // Builds the pack once, writes it to `stream`, then copies the encoded bytes to `bytes` for
    // the memcpy case. Name, stage and flags together differ for each i: 47 gives "Shader2", Pixel
    // and flag set 3, since 47 / 20 = 2, 47 is odd and (47 % 20) / 2 = 3. ShaderPackRead2000
    // relies on this when it expects Count() to equal kVariants.
    Data() : stream(core::DefaultAllocator())
    {
        CookedShaderPack pack;
        std::vector<uint8_t> code(kCodeBytes / kVariants);
        // 100 shaders of 20 variants: both stages, ten flag sets each.
        for (int i = 0; i < kVariants; ++i)
        {
            const std::string name = "Shader" + std::to_string(i / 20);
            // The view borrows the characters of `name`, which stays alive until the end of this
            // pass.
            const core::StringView view(reinterpret_cast<const char8_t*>(name.data()), name.size());
            // The cast keeps the low byte, so i = 10 and b = 5 store 315 - 256 = 59. Neighbouring
            // variants therefore get different code.
            for (size_t b = 0; b < code.size(); ++b)
                code[b] = static_cast<uint8_t>(i * 31 + b);
            const ShaderStage stage = (i % 2) == 0 ? ShaderStage::Vertex : ShaderStage::Pixel;
            pack.Add(view, stage, static_cast<ShaderFlags>((i % 20) / 2), CookedShaderFormat::SpirV,
                     core::Span<const uint8_t>(code.data(), code.size()));
            // Mask 15 covers bits 0 to 3, enough for the flag sets 0 to 9 used above. The same
            // mask is declared ten times for each name and stage, once per flag set.
            pack.AddDeclaredMask(view, stage, static_cast<ShaderFlags>(15));
        }
        pack.Write(stream);
        bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
    }
    // Shared by the pack benchmarks, position included, so each of them seeks to the beginning
    // before it reads.
    core::MemoryStream stream;
    std::vector<uint8_t> bytes;
};

// Built on the first call. Callers ask for it ahead of their timed loop, which keeps the cost of
// making the pack out of the results.
Data& Shared()
{
    static Data data;
    return data;
}

void ShaderPackRead2000(benchmark::State& state)
{
    Data& data = Shared();
    // One pack object takes every read. The Count() test in the loop thus also requires a repeated
    // Read to replace the old entries: adding to them would give 4000 on the second pass.
    CookedShaderPack pack;
    for (auto _ : state)
    {
        data.stream.Seek(0, core::sys::SeekOrigin::Begin);
        if (pack.Read(data.stream) != core::ErrorCode::Ok || pack.Count() != kVariants)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(pack);
    }
    // The rate counts the whole encoded pack, headers and names as well as code, the same figure
    // MemcpyPack uses, so the two can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.bytes.size()));
}
BENCHMARK(ShaderPackRead2000)->Name("ShaderPack/Read2000");

// The lookup a draw makes for its variant, over every variant of the pack in turn.
void ShaderPackFind2000(benchmark::State& state)
{
    Data& data = Shared();
    CookedShaderPack pack;
    data.stream.Seek(0, core::sys::SeekOrigin::Begin);
    if (pack.Read(data.stream) != core::ErrorCode::Ok)
        state.SkipWithError("read failed");
    // The four lookup fields are copied out with an empty code span, so the timed loop walks its
    // own array and not the entries being searched.
    std::vector<CookedShaderPack::Entry> keys;
    for (const CookedShaderPack::Entry& entry : pack.Entries())
        keys.push_back({entry.nameHash, entry.stage, entry.flags, entry.format, {}});
    for (auto _ : state)
    {
        for (const CookedShaderPack::Entry& key : keys)
            benchmark::DoNotOptimize(pack.Find(key.nameHash, key.stage, key.flags, key.format));
    }
    // One iteration looks up every key, so the time per iteration covers 2000 finds, and the items
    // rate gives the cost of one.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(ShaderPackFind2000)->Name("ShaderPack/Find2000");

void MemcpyPack(benchmark::State& state)
{
    Data& data = Shared();
    // The vector zero-fills its storage here, so the timed copies go to memory that has already
    // been written once.
    std::vector<uint8_t> target(data.bytes.size());
    for (auto _ : state)
    {
        std::memcpy(target.data(), data.bytes.data(), data.bytes.size());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as observed. Without it the repeated memcpy
        // could be dropped as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.bytes.size()));
}
BENCHMARK(MemcpyPack)->Name("Memcpy/Pack");

// The engine's own shaders with every variant they declare already made, as after the first frames.
struct Variants
{
    Variants() : device(core::DefaultAllocator()), files(u8"" ENGINE_DATA_DIR, core::DefaultAllocator())
    {
        compiled.SetCompilerLibraryPath(u8"" SHADER_COMPILER_LIBRARY);
        compiledReady = compiled.Initialize(device, files, shaders::ShaderPackPolicy::CompileOnly);
        cooked.SetCompilerLibraryPath(u8"/nonexistent/libshadercompiler.so");
        // Both conditions must hold: a host that initialized without a pack is not ready, and
        // GetVariantHit then reports an error instead of timing it as the pack case.
        cookedReady = cooked.Initialize(device, files, shaders::ShaderPackPolicy::Pack) && cooked.UsingPack();
        // Two names, two stages and four flag sets make 16 requests to each host. Flags 36 is 32
        // and 4 combined. The results are ignored here; GetVariantHit checks the one variant it
        // times.
        for (const char8_t* name : {u8"unlit", u8"blit"})
            for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::Pixel})
                for (uint32_t flags : {0u, 4u, 32u, 36u})
                {
                    compiled.GetVariant(name, stage, ShaderFlags(flags));
                    cooked.GetVariant(name, stage, ShaderFlags(flags));
                }
    }
    // The device and file system are declared before the hosts that are initialized with them, so
    // they are destroyed after the hosts.
    rhi::null::NullDevice device;
    vfs::NativeFileSystem files;
    shaders::ShaderSystemHost compiled{core::DefaultAllocator()};
    shaders::ShaderSystemHost cooked{core::DefaultAllocator()};
    bool compiledReady = false;
    bool cookedReady = false;
};

// The first benchmark to call this pays for setting up both hosts, before its own timed loop
// starts.
Variants& SharedVariants()
{
    static Variants variants;
    return variants;
}

// The request is the same for the shader system and the absl map, so both look for one identical
// variant.
constexpr core::StringView kRequestName = u8"unlit";
constexpr ShaderStage kRequestStage = ShaderStage::Pixel;
constexpr ShaderFlags kRequestFlags = ShaderFlags::VertexColors;

void GetVariantHit(benchmark::State& state, shaders::ShaderSystemHost& host, bool ready)
{
    shaders::ShaderSystem* system = host.System();
    // The order of the tests matters, as `system` is dereferenced last. The request also resolves
    // the timed variant once, so the loop measures repeat lookups only.
    if (!ready || system == nullptr || system->GetVariant(kRequestName, kRequestStage, kRequestFlags) == nullptr)
    {
        state.SkipWithError("no shader system");
        return;
    }
    // A mutable local copy: passing it to DoNotOptimize makes the compiler assume the name may
    // have changed, so work that depends on it cannot be moved out of the loop.
    core::StringView name = kRequestName;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(system->GetVariant(name, kRequestStage, kRequestFlags));
    }
}

void ShaderSystemGetVariantHit(benchmark::State& state)
{
    Variants& variants = SharedVariants();
    GetVariantHit(state, variants.compiled, variants.compiledReady);
}
BENCHMARK(ShaderSystemGetVariantHit)->Name("ShaderSystem/GetVariantHit");

void ShaderSystemGetCookedVariantHit(benchmark::State& state)
{
    Variants& variants = SharedVariants();
    GetVariantHit(state, variants.cooked, variants.cookedReady);
}
BENCHMARK(ShaderSystemGetCookedVariantHit)->Name("ShaderSystem/GetCookedVariantHit");

struct KeyHash
{
    // Hashes name hash, stage and flags, 8 + 4 + 4 = 16 bytes. Keys that compare equal must hash
    // equal, so a field that equality ignores must not be added here.
    size_t operator()(const shaders::ShaderVariantKey& key) const noexcept
    {
        return absl::Hash<std::tuple<uint64_t, uint32_t, uint32_t>>()(
            std::make_tuple(key.nameHash, static_cast<uint32_t>(key.stage), shaders::ToBits(key.flags)));
    }
};

// The peer: the same variants in an absl map, found by the key the caller already holds.
void AbslFindVariantKey(benchmark::State& state)
{
    // Holds the 16 variants requested in Variants. The mapped pointers are all null, because the
    // loop only observes the iterator and never reads the module.
    absl::flat_hash_map<shaders::ShaderVariantKey, rhi::ShaderModule*, KeyHash> map;
    static rhi::ShaderModule* const kModule = nullptr;
    for (const char8_t* name : {u8"unlit", u8"blit"})
        for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::Pixel})
            for (uint32_t flags : {0u, 4u, 32u, 36u})
                map[shaders::MakeVariantKey(name, stage, ShaderFlags(flags))] = kModule;
    // Made before the loop, so hashing the name is not part of this time, whereas GetVariantHit
    // passes the name on every call.
    shaders::ShaderVariantKey key = shaders::MakeVariantKey(kRequestName, kRequestStage, kRequestFlags);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(key);
        auto it = map.find(key);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(AbslFindVariantKey)->Name("Absl/FindVariantKey");

} // namespace

BENCHMARK_MAIN();
