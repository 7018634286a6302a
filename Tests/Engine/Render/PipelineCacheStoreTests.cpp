// The pipeline cache kept between runs: what reaches the driver, what is refused with a Warning,
// and what is written back.
#include "Engine/Render/PipelineCacheStore.h"
#include "Foundation/Core/Log.h"
#include "Foundation/RhiNull/NullBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace pipeline_store_test {

namespace core = foundation::core;
namespace rhi = foundation::rhi;
using engine::render::PipelineCacheStore;

namespace {

// A driver whose cache hands back what it was created with, plus what this run added.
class CacheDevice final : public rhi::null::NullDevice
{
public:
    // Plays the driver's cache object. Its bytes are fixed when CreatePipelineCache fills them,
    // and the store reads them back through the two calls below.
    class Cache final : public rhi::PipelineCache
    {
    public:
        std::vector<uint8_t> bytes;
        uint64_t GetDataSize() override { return bytes.size(); }
        int GetData(core::Span<uint8_t> out) override
        {
            // A buffer that is too small is refused as a whole, so the caller never gets a partial
            // cache.
            if (out.Size() < bytes.size())
                return rhi::kStatusInvalidArgument;
            std::memcpy(out.Data(), bytes.data(), bytes.size());
            return rhi::kStatusOk;
        }
    };

    // The identity stays the same for the device's life, so files the tests encode with m_identity
    // match what the store is told through GetPipelineCacheIdentity.
    CacheDevice() : NullDevice(core::DefaultAllocator())
    {
        m_identity.vendorId = 0x10005;
        m_identity.driverVersion = 25;
        m_identity.cacheUuid[0] = 0xAB;
    }

    bool GetPipelineCacheIdentity(rhi::PipelineCacheIdentity& out) const override
    {
        out = m_identity;
        return true;
    }
    // Only records the pointer, which lets RunGame check that the cache is installed while the
    // store is open and withdrawn once it is closed.
    void SetDefaultPipelineCache(rhi::PipelineCache* cache) override { defaultCache = cache; }
    int CreatePipelineCache(const rhi::PipelineCacheDesc& desc, rhi::PipelineCache*& out) override
    {
        auto* cache = new Cache;
        const auto* initial = static_cast<const uint8_t*>(desc.initialData);
        // On a first run the size is 0 and this range is empty. The copy is kept apart from the
        // cache so that tests can inspect it after the cache is destroyed.
        initial_ = std::vector<uint8_t>(initial, initial + desc.initialDataSize);
        cache->bytes = initial_;
        // Appending here stands for the pipelines a run compiles: created with 1, 2, 3, 4 and with
        // 9 to add, the cache reports 1, 2, 3, 4, 9.
        cache->bytes.insert(cache->bytes.end(), added.begin(), added.end());
        out = cache;
        return rhi::kStatusOk;
    }
    void DestroyPipelineCache(rhi::PipelineCache*& cache) override
    {
        // Frees what CreatePipelineCache allocated with new; the caller's pointer is cleared
        // through the reference.
        delete static_cast<Cache*>(cache);
        cache = nullptr;
    }

    rhi::PipelineCacheIdentity m_identity;
    // Tests change this between runs. Left empty, the driver returns just what it was given, which
    // is the case of nothing new to store.
    std::vector<uint8_t> added = {1, 2, 3, 4};
    std::vector<uint8_t> initial_; // what the last cache was created with
    rhi::PipelineCache* defaultCache = nullptr;
};

// Listens to the global logger for exactly its own lifetime, so the scope it is declared in
// decides which warnings it collects.
class WarningCapture final : public core::ILogSink
{
public:
    WarningCapture() { core::GlobalLogger().AddSink(this); }
    ~WarningCapture() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView, core::StringView message) override
    {
        // The message arrives as a view, so its bytes are copied into a string of the capture's
        // own.
        if (level == core::LogLevel::Warning)
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

// Returns a path that does not exist yet: leftovers are removed and nothing is created, so a test
// can tell whether the store made the folder. The process id keeps runs in parallel apart.
std::string Folder(const char* name)
{
    const char* base = std::getenv("ENGINE_TEST_TMP");
    const std::filesystem::path folder =
        std::filesystem::path(base ? base : "/tmp") / (std::string(name) + "." + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    return folder.string();
}

// A file that cannot be opened reads as empty, which then shows up as a payload mismatch in the
// test.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder must already exist. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file before the store opens it.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   std::streamsize(bytes.size()));
}

// One run of a game: opens the store, lets the "driver" add its bytes, closes.
void RunGame(CacheDevice& device, const std::string& folder, uint64_t pack)
{
    PipelineCacheStore store(core::DefaultAllocator());
    store.Open(device, core::StringView(reinterpret_cast<const char8_t*>(folder.data()), folder.size()), pack);
    // A failed ASSERT leaves only this function; the calling test goes on with its own checks.
    ASSERT_TRUE(store.IsOpen());
    EXPECT_NE(device.defaultCache, nullptr);
    // Closed by hand and not left to the destructor, so that the default cache can be checked
    // afterwards while the store still exists.
    store.Close();
    EXPECT_EQ(device.defaultCache, nullptr);
}

// A file that does not decode gives an empty result, so tests compare with non-empty bytes to tell
// the two apart. The span owns nothing, hence the copy on return.
std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& file, const CacheDevice& device, uint64_t pack)
{
    core::Span<const uint8_t> payload;
    const char* why = "";
    if (!rhi::DecodePipelineCacheFile(core::Span<const uint8_t>(file.data(), file.size()), device.m_identity, pack,
                                      payload, why))
        return {};
    return std::vector<uint8_t>(payload.Data(), payload.Data() + payload.Size());
}

} // namespace

TEST(PipelineCacheStore, AFirstRunWritesTheCacheAndTheSecondHandsItToTheDriver)
{
    // Neither this folder nor its parent exists at the start, so the store has to create both
    // levels.
    const std::string folder = Folder("pipeline_store_runs") + "/Game";
    const std::string path = folder + "/pipelines.cache";
    CacheDevice device;
    WarningCapture warnings;
    RunGame(device, folder, 7); // the folder is made
    EXPECT_TRUE(device.initial_.empty());
    EXPECT_EQ(PayloadOf(ReadAll(path), device, 7), device.added);

    // The second run should be created with the 1, 2, 3, 4 saved by the first and save them again
    // with the 9 at the end.
    device.added = {9};
    RunGame(device, folder, 7);
    EXPECT_EQ(device.initial_, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(PayloadOf(ReadAll(path), device, 7), (std::vector<uint8_t>{1, 2, 3, 4, 9}));

    // Nothing new: the file is not written again.
    device.added.clear();
    // The bytes alone would not reveal a rewrite with equal content, so the modification time is
    // compared as well.
    const auto before = std::filesystem::last_write_time(path);
    const std::vector<uint8_t> bytes = ReadAll(path);
    RunGame(device, folder, 7);
    EXPECT_EQ(ReadAll(path), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_TRUE(warnings.lines.empty());
    // The folder is the Game subfolder, so its parent is removed to take the whole tree away.
    std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
}

TEST(PipelineCacheStore, ACorruptTruncatedForeignOrOtherPackFileIsIgnoredWithAWarningAndRewritten)
{
    const std::string folder = Folder("pipeline_store_refused");
    const std::string path = folder + "/pipelines.cache";
    CacheDevice device;
    const std::vector<uint8_t> stored = {5, 6, 7, 8, 9, 10};
    const core::Array<uint8_t> good =
        rhi::EncodePipelineCacheFile(device.m_identity, 7, core::Span<const uint8_t>(stored.data(), stored.size()));
    const std::vector<uint8_t> valid(good.Data(), good.Data() + good.Size());
    std::vector<uint8_t> corrupt = valid;
    // One byte is flipped and the length stays the same, so it is the checksum that has to catch
    // the damage.
    corrupt.back() ^= 0xFF;
    rhi::PipelineCacheIdentity foreign = device.m_identity;
    // Only the driver version differs, 26 against the device's 25; that alone must be enough to
    // refuse the file.
    foreign.driverVersion += 1;
    const core::Array<uint8_t> foreignFile =
        rhi::EncodePipelineCacheFile(foreign, 7, core::Span<const uint8_t>(stored.data(), stored.size()));
    // Same device and payload, but encoded for pack 6 while the runs below open the store with 7.
    const core::Array<uint8_t> otherPack =
        rhi::EncodePipelineCacheFile(device.m_identity, 6, core::Span<const uint8_t>(stored.data(), stored.size()));
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"corrupt", corrupt, "checksum mismatch (damaged)"},
        {"truncated", std::vector<uint8_t>(valid.begin(), valid.end() - 2), "truncated"},
        {"garbage", std::vector<uint8_t>(100, 0x5A), "not a pipeline cache file"},
        {"foreign", std::vector<uint8_t>(foreignFile.Data(), foreignFile.Data() + foreignFile.Size()),
         "made by another device or driver"},
        {"other pack", std::vector<uint8_t>(otherPack.Data(), otherPack.Data() + otherPack.Size()),
         "made for other shaders (another shader pack)"},
    };
    for (const auto& c : cases)
    {
        // Folder only cleared the path, so the first pass needs this; on later passes the folder
        // is already there and the call does nothing.
        std::filesystem::create_directories(folder);
        WriteAll(path, c.bytes);
        // A new capture for each case starts the count at zero, so exactly one warning belongs to
        // this file.
        WarningCapture warnings;
        RunGame(device, folder, 7);
        EXPECT_TRUE(device.initial_.empty()) << c.name << ": refused bytes reached the driver";
        ASSERT_EQ(warnings.lines.size(), 1u) << c.name;
        EXPECT_EQ(warnings.lines[0], "pipeline cache '" + path + "' ignored (" + c.reason + "); it will be rewritten")
            << c.name;
        // The new file holds only what this run added, with nothing carried over from the refused
        // one.
        EXPECT_EQ(PayloadOf(ReadAll(path), device, 7), device.added) << c.name << ": not rewritten";
    }
    std::filesystem::remove_all(folder);
}

TEST(PipelineCacheStore, ADeviceWithoutAPipelineCacheKeepsNoFile)
{
    const std::string folder = Folder("pipeline_store_none");
    // The plain null device is used without the overrides of CacheDevice, and the store must then
    // stay closed. Closing it anyway has to be harmless, and not even the folder may appear.
    rhi::null::NullDevice device(core::DefaultAllocator());
    PipelineCacheStore store(core::DefaultAllocator());
    store.Open(device, core::StringView(reinterpret_cast<const char8_t*>(folder.data()), folder.size()), 1);
    EXPECT_FALSE(store.IsOpen());
    store.Close();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace pipeline_store_test
