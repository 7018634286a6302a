// Asynchronous resource loading: 2,000 small assets, each decoded on job workers (one side data
// file read plus a few microseconds of work) and finalized on the main thread by Pump with the
// player's 0.002 s budget, with a pool on all cores against a single worker. The same <Case> name
// means the same work. Pump is called back to back, one call standing for one frame. Counters:
// pump_us is the main thread's mean time in one call, pump_busy_us the mean over calls that
// finalized something, pump_max_us the longest call, pump_ms_per_load the main thread's whole time
// in Pump for one load, pumps the calls one load needed.
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Core/Time/Time.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace foundation;
using core::Object;
using core::RefPtr;
using core::TypeInfo;

namespace bench_resources {

constexpr uint32_t kAssetCount = 2000;
constexpr uint32_t kBlobBytes = 512;
constexpr double kFrameBudget = 0.002;

class BenchProduct final : public Object
{
public:
    explicit BenchProduct(double value_) : value(value_) {}
    TypeInfo const* GetType() const override { return &StaticType(); }
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record =
            core::MakeTypeInfo<BenchProduct>("BenchProduct", "bench.resource", &Object::StaticType(), 0);
        return s_record;
    }
    double value;
};

class BenchRecord final : public core::ISerializable
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer&) override {}
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record =
            core::MakeTypeInfo<BenchRecord>("BenchRecord", "bench.resource", &core::ISerializable::StaticType(), 0);
        return s_record;
    }
};

// Reads the asset's "blob" file and folds it through a few microseconds of dependent arithmetic;
// the decoded object is the product (no main-thread work beyond handing it over).
class BenchFactory final : public resource::IResourceFactory
{
public:
    TypeInfo const* ProductType() const override { return &BenchProduct::StaticType(); }
    TypeInfo const* CookedType() const override { return &BenchRecord::StaticType(); }
    bool SupportsAsync() const override { return true; }
    RefPtr<Object> Create(resource::ResourceManager& manager, content::Instance& instance) override
    {
        return FinalizeStage(manager, DecodeStage(instance));
    }
    RefPtr<Object> DecodeStage(content::Instance& instance) override
    {
        core::UniquePtr<core::IStream> stream = instance.ReadData(u8"blob");
        if (!stream)
            return RefPtr<Object>();
        unsigned char bytes[kBlobBytes];
        const int64_t got = stream->Read(bytes, sizeof(bytes));
        if (got <= 0)
            return RefPtr<Object>();
        double x = 1.0;
        for (int round = 0; round < 4; ++round)
            for (int64_t i = 0; i < got; ++i)
                x = std::sqrt(x * 1.0000001 + bytes[i] * 1e-3);
        return core::MakeRef<BenchProduct>(core::DefaultAllocator(), x);
    }
    RefPtr<Object> FinalizeStage(resource::ResourceManager&, RefPtr<Object> decoded) override { return decoded; }
};

// The fixture content, written once per process into a temporary directory removed at exit.
struct Fixture
{
    Fixture()
    {
        types.Register(BenchRecord::StaticType(), core::kRuntimeTypeDomain);
        const char* env = std::getenv("TMPDIR");
        std::string pattern = std::string(env && *env ? env : "/tmp") + "/bench-resources-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()))
            root = buffer.data();
        fs = std::make_unique<vfs::NativeFileSystem>(
            core::StringView(reinterpret_cast<const char8_t*>(root.data()), root.size()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(),
                                                        u8".xasset", serializables, types);
        std::vector<std::byte> blob(kBlobBytes);
        for (uint32_t i = 0; i < kAssetCount; ++i)
        {
            const core::Guid id(0xbe4c000000004000ull, 0x8000000000000000ull | i);
            const std::string name = "asset" + std::to_string(i);
            content::Instance* instance = db->RootGroup().CreateInstanceWithId(
                id, core::StringView(reinterpret_cast<const char8_t*>(name.data()), name.size()),
                BenchRecord::StaticType());
            for (uint32_t b = 0; b < kBlobBytes; ++b)
                blob[b] = static_cast<std::byte>((i * 31 + b) & 0xff);
            if (instance &&
                instance->WriteData(u8"blob", core::Span<const std::byte>(blob.data(), blob.size()),
                                    content::StreamEncoding::Data)
                    .IsOk())
                ids.push_back(id);
        }
    }
    ~Fixture()
    {
        db.reset();
        fs.reset();
        std::error_code ec;
        if (!root.empty())
            std::filesystem::remove_all(root, ec);
    }

    std::string root;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
    std::vector<core::Guid> ids;
};

Fixture& Content()
{
    static Fixture fixture;
    return fixture;
}

// One load per iteration: a fresh manager binds every asset asynchronously, then Pump runs once per
// frame with the budget until nothing is pending.
void LoadAll(benchmark::State& state, uint32_t workerCount)
{
    Fixture& fixture = Content();
    if (fixture.ids.size() != kAssetCount)
    {
        state.SkipWithError("fixture content could not be written");
        return;
    }
    core::JobSystem pool(core::DefaultAllocator(), workerCount);
    BenchFactory factory;
    double pumpSeconds = 0;
    double pumpMax = 0;
    uint64_t pumps = 0;
    double busySeconds = 0; // calls that finalized something
    uint64_t busyPumps = 0;
    for (auto _ : state)
    {
        resource::ResourceManager manager(core::DefaultAllocator(), *fixture.db, &pool);
        manager.AddFactory(&factory);
        for (const core::Guid& id : fixture.ids)
            benchmark::DoNotOptimize(manager.BindAsync(BenchProduct::StaticType(), id).Get());
        while (manager.PendingCount() != 0)
        {
            const uint64_t before = manager.PendingCount();
            const core::Stopwatch frame = core::Stopwatch::StartNew();
            manager.Pump(kFrameBudget);
            const double spent = frame.Elapsed().Seconds();
            pumpSeconds += spent;
            pumpMax = spent > pumpMax ? spent : pumpMax;
            ++pumps;
            if (manager.PendingCount() < before)
            {
                busySeconds += spent;
                ++busyPumps;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kAssetCount);
    state.counters["workers"] = pool.WorkerCount();
    state.counters["pump_us"] = pumps ? pumpSeconds / static_cast<double>(pumps) * 1e6 : 0;
    state.counters["pump_max_us"] = pumpMax * 1e6;
    state.counters["pump_busy_us"] = busyPumps ? busySeconds / static_cast<double>(busyPumps) * 1e6 : 0;
    state.counters["pump_ms_per_load"] = pumpSeconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["pumps"] = static_cast<double>(pumps) / static_cast<double>(state.iterations());
}

void AllCores(benchmark::State& state) { LoadAll(state, 0); }
void OneWorker(benchmark::State& state) { LoadAll(state, 1); }

} // namespace bench_resources

BENCHMARK(bench_resources::AllCores)->Name("ResourceAsync/AllCores")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bench_resources::OneWorker)->Name("ResourceAsync/OneWorker")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
