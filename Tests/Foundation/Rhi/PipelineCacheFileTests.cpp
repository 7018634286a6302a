// The pipeline cache file: what is refused before the driver sees it, and that concurrent writers
// never leave a reader with part of a file.
#include "Foundation/Rhi/PipelineCacheFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace foundation;
using namespace foundation::rhi;

namespace {

// Tests the cache file at three levels: encoding and decoding in memory, reading and writing on
// disk, and two writers racing with a reader. Identity and Payload produce repeatable input, and
// Encode and Decode wrap the library calls in standard vectors that the tests can cut, extend and
// edit. A file is accepted when its bytes are intact and both the identity and the content number
// match those it was encoded with. The disk tests work in a folder of their own and delete it at
// the end.
PipelineCacheIdentity Identity(uint32_t driverVersion = 7)
{
    PipelineCacheIdentity identity;
    identity.vendorId = 0x10005;
    identity.deviceId = 0;
    identity.driverVersion = driverVersion;
    // Gives 0, 17, 34 and so on up to 15 * 17 = 255, so the sixteen bytes all differ and a shifted
    // or partly copied id does not match.
    for (int i = 0; i < 16; ++i)
        identity.cacheUuid[i] = uint8_t(i * 17);
    return identity;
}

std::vector<uint8_t> Payload(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The cast keeps the low 8 bits. With seed 3 the bytes run 3, 34, 65, and at index 9 the sum
    // 282 wraps to 26. Different seeds give different bytes at the same index.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 31);
    return bytes;
}

std::vector<uint8_t> Encode(const PipelineCacheIdentity& identity, uint64_t content, const std::vector<uint8_t>& payload)
{
    const core::Array<uint8_t> file =
        EncodePipelineCacheFile(identity, content, core::Span<const uint8_t>(payload.data(), payload.size()));
    return std::vector<uint8_t>(file.Data(), file.Data() + file.Size());
}

struct Decoded
{
    bool ok;
    std::string why;
    std::vector<uint8_t> payload;
};

Decoded Decode(const std::vector<uint8_t>& file, const PipelineCacheIdentity& identity, uint64_t content)
{
    // Starts as an empty view. The bytes it refers to after decoding are copied into the result,
    // so Decoded does not depend on the lifetime of the file buffer.
    core::Span<const uint8_t> payload;
    const char* why = "";
    const bool ok =
        DecodePipelineCacheFile(core::Span<const uint8_t>(file.data(), file.size()), identity, content, payload, why);
    return {ok, ok ? "" : why, std::vector<uint8_t>(payload.Data(), payload.Data() + payload.Size())};
}

std::string TempFolder(const char* name)
{
    // ENGINE_TEST_TMP picks the base folder, with /tmp as the fallback. The process id in the name
    // keeps test processes running side by side apart, and anything left under the same name is
    // removed first.
    const char* base = std::getenv("ENGINE_TEST_TMP");
    std::filesystem::path folder = std::filesystem::path(base ? base : "/tmp") /
                                   (std::string(name) + "." + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

} // namespace

TEST(PipelineCacheFile, RoundTripsAndRefusesEveryOtherMakerDamageOrContent)
{
    const std::vector<uint8_t> payload = Payload(1000, 3);
    const std::vector<uint8_t> file = Encode(Identity(), 42, payload);
    ASSERT_EQ(file.size(), kPipelineCacheFileHeaderBytes + payload.size());
    const Decoded good = Decode(file, Identity(), 42);
    ASSERT_TRUE(good.ok) << good.why;
    EXPECT_EQ(good.payload, payload);

    PipelineCacheIdentity otherUuid = Identity();
    // Flips the lowest bit of the last id byte, 255 to 254, so a comparison that stops before the
    // sixteenth byte would miss it.
    otherUuid.cacheUuid[15] ^= 1;
    PipelineCacheIdentity otherDevice = Identity();
    otherDevice.deviceId = 1;
    std::vector<uint8_t> flipped = file;
    // One bit changes inside the payload while the header and length stay as they were, which
    // leaves the checksum to notice it.
    flipped[kPipelineCacheFileHeaderBytes + 500] ^= 0x40;
    std::vector<uint8_t> badMagic = file;
    badMagic[0] = 'X';
    std::vector<uint8_t> badVersion = file;
    badVersion[4] = 2;
    std::vector<uint8_t> reservedSet = file;
    reservedSet[39] = 0x80;
    std::vector<uint8_t> trailing = file;
    trailing.push_back(0);
    // Apart from the empty file, a row departs from the accepted call in one respect, so the
    // expected text shows which check refused it. The last rows keep the file intact and change
    // what the caller asks for instead.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        PipelineCacheIdentity identity;
        uint64_t content;
        const char* why;
    } cases[] = {
        {"empty", {}, Identity(), 42, "truncated header"},
        {"header cut", std::vector<uint8_t>(file.begin(), file.begin() + 63), Identity(), 42, "truncated header"},
        {"data cut", std::vector<uint8_t>(file.begin(), file.end() - 1), Identity(), 42, "truncated"},
        {"trailing byte", trailing, Identity(), 42, "trailing bytes after the cache data"},
        {"damaged data", flipped, Identity(), 42, "checksum mismatch (damaged)"},
        {"not ours", badMagic, Identity(), 42, "not a pipeline cache file"},
        {"other format", badVersion, Identity(), 42, "another format version"},
        {"reserved field set", reservedSet, Identity(), 42, "reserved header field is set"},
        {"other driver version", file, Identity(8), 42, "made by another device or driver"},
        {"other driver cache id", file, otherUuid, 42, "made by another device or driver"},
        {"other device", file, otherDevice, 42, "made by another device or driver"},
        {"other shader pack", file, Identity(), 43, "made for other shaders (another shader pack)"},
    };
    for (const auto& c : cases)
    {
        const Decoded result = Decode(c.bytes, c.identity, c.content);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.why, c.why) << c.name;
        // A refused file must not hand out payload bytes along with the reason.
        EXPECT_TRUE(result.payload.empty()) << c.name;
    }
}

TEST(PipelineCacheFile, ReadsWhatWasWrittenAndSaysMissingOrRefused)
{
    const std::string folder = TempFolder("pipeline_cache_read");
    const std::string path = folder + "/pipelines.cache";
    core::Array<uint8_t> payload;
    const char* why = "";
    // The folder exists but is still empty, so this is the Missing result, distinct from Refused
    // for a file that is there but does not fit.
    EXPECT_EQ(ReadPipelineCacheFile(path.c_str(), Identity(), 1, payload, why), PipelineCacheRead::Missing);

    const std::vector<uint8_t> bytes = Payload(4096, 9);
    const std::vector<uint8_t> file = Encode(Identity(), 1, bytes);
    ASSERT_TRUE(WritePipelineCacheFileAtomically(path.c_str(), core::Span<const uint8_t>(file.data(), file.size())));
    ASSERT_EQ(ReadPipelineCacheFile(path.c_str(), Identity(), 1, payload, why), PipelineCacheRead::Loaded);
    EXPECT_EQ(std::vector<uint8_t>(payload.Data(), payload.Data() + payload.Size()), bytes);
    EXPECT_EQ(ReadPipelineCacheFile(path.c_str(), Identity(), 2, payload, why), PipelineCacheRead::Refused);
    EXPECT_STREQ(why, "made for other shaders (another shader pack)");
    // The array still held the 4096 bytes of the successful read above, so being empty now shows
    // that a refusal clears it.
    EXPECT_TRUE(payload.IsEmpty());

    // No temporary is left beside the file.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 1u);
    std::filesystem::remove_all(folder);
}

TEST(PipelineCacheFile, ConcurrentWritersNeverLeaveAReaderHalfAFile)
{
    // Two players starting and ending at once: each writes whole files of its own size and bytes;
    // a reader at any moment finds no file yet, or one writer's whole file.
    const std::string folder = TempFolder("pipeline_cache_race");
    const std::string path = folder + "/pipelines.cache";
    // The sizes differ as well as the bytes, so a mixture of both writers would not decode as
    // either file.
    const std::vector<uint8_t> files[2] = {Encode(Identity(), 5, Payload(300000, 1)),
                                           Encode(Identity(), 5, Payload(200000, 2))};
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::vector<std::thread> writers;
    // The index is captured by value because the loop variable changes. Everything else is
    // captured by reference, so the threads must be joined before this function returns.
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            while (!stop.load())
            {
                EXPECT_TRUE(WritePipelineCacheFileAtomically(
                    path.c_str(), core::Span<const uint8_t>(files[w].data(), files[w].size())));
                ++writes;
            }
        });
    // Reads go on while the writers replace the file at least 20 times (bounded in seconds on a
    // slow machine); once one write is done the file is always there, so some reads load it.
    int loaded = 0;
    int reads = 0;
    core::Array<uint8_t> payload;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs until there are 200 reads and 20 finished writes, or the deadline passes. With 200
    // reads but 12 writes, for instance, it keeps reading.
    while ((reads < 200 || writes.load() < 20) && std::chrono::steady_clock::now() < deadline)
    {
        const char* why = "";
        const PipelineCacheRead read = ReadPipelineCacheFile(path.c_str(), Identity(), 5, payload, why);
        if (read == PipelineCacheRead::Refused)
        {
            // FAIL returns from the test at once, and destroying a thread that is still joinable
            // ends the process. The writers are therefore stopped and joined first.
            stop = true;
            for (std::thread& writer : writers)
                writer.join();
            FAIL() << "a reader saw part of a file: " << why;
        }
        // Adds 1 for a loaded file and 0 for a missing one, which is a valid outcome before the
        // first write has finished.
        loaded += read == PipelineCacheRead::Loaded;
        ++reads;
    }
    // Taken before the stop signal, so writes that finish while the threads wind down do not count
    // towards the required 20.
    const int written = writes.load();
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
    ASSERT_GE(written, 20) << "the writers did not get through in 20 seconds";
    EXPECT_GT(loaded, 0);
    std::filesystem::remove_all(folder);
}
