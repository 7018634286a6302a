/*
 * Checks that pak archives survive a round trip and that damaged, hostile or shrinking ones are
 * refused. Archive bytes come either from PakBuilder, which tests the write side too, or from
 * RawPak, which can state headers and records the builder would not produce. Both end up in the
 * fixture's temporary tree and are mounted by path as a PakFileSystem, which validates while it is
 * constructed. A test therefore writes the file first, mounts it, asks IsValid, and then tries
 * Open, Find, Exists and Enumerate on it.
 */
#include "Foundation/VfsPak/PakFileSystem.h"

#include "Support/AssertCapture.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace foundation;
using core::ErrorCode;
using core::sys::FileMode;
using test::Bytes;
using test::ReadAll;
using test::Std;
using test::TempTree;
using test::View;

namespace {

// Keeps the order Enumerate appended in, and marks directories with a trailing slash so that a
// file "b" and a directory "b" compare as different.
std::vector<std::string> List(vfs::PakFileSystem& pak, const std::string& dir)
{
    core::Array<vfs::DirEntry> out;
    EXPECT_TRUE(pak.Enumerate(View(dir), out).IsOk());
    std::vector<std::string> names;
    for (const vfs::DirEntry& e : out)
        names.push_back(Std(e.name) + (e.isDirectory ? "/" : ""));
    return names;
}

// Little-endian archive bytes written by hand, to state what a broken archive holds.
struct RawPak
{
    std::string bytes;

    // Appends the value's bytes in host order, and the argument's type sets the field width.
    // Callers must pass the exact integer type: a plain int where a uint16_t belongs would shift
    // everything after it.
    template <typename T>
    RawPak& Put(T value)
    {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        bytes.append(raw, sizeof(T));
        return *this;
    }
    // Writes 4 + 4 + 8 + 8 + 8 = 32 bytes and checks none of the values against what follows, so a
    // case can claim a count, offset or size that does not match.
    RawPak& Header(uint64_t count, uint64_t tableOffset, uint64_t tableSize, uint32_t magic = vfs::kPakMagic,
                   uint32_t version = 1)
    {
        return Put(magic).Put(version).Put(count).Put(tableOffset).Put(tableSize);
    }
    RawPak& Data(const std::string& data)
    {
        bytes += data;
        return *this;
    }
    // A record takes 28 bytes plus its name: 2 for the length, 8 for the offset, 8 for each of the
    // two sizes, and 2 for the flags. "f" therefore takes 29.
    RawPak& Record(const std::string& name, uint64_t offset, uint64_t size, uint16_t flags = 0)
    {
        Put(static_cast<uint16_t>(name.size()));
        bytes += name;
        return Put(offset).Put(size).Put(size).Put(flags);
    }
};

class PakTest : public ::testing::Test
{
protected:
    std::string Save(const std::string& bytes, const std::string& name = "raw.pak")
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed out. Saving again under the same name replaces the
        // contents.
        std::ofstream(m_tree.Path(name), std::ios::binary) << bytes;
        return m_tree.Path(name);
    }
    bool Loads(const std::string& bytes)
    {
        vfs::PakFileSystem pak(View(Save(bytes)), core::DefaultAllocator());
        return pak.IsValid();
    }

    // gtest builds a new fixture object for each test, so tests can reuse names such as
    // Content.pak without sharing a tree.
    TempTree m_tree;
};

} // namespace

TEST_F(PakTest, BuilderOutputServesEveryEntryBackInOrder)
{
    const std::string big(100000, 'z');
    vfs::PakBuilder builder;
    builder.Add(View("a/x"), Bytes("first"));
    builder.Add(View("a/b/y"), Bytes("why"));
    builder.Add(View("a/b/z"), Bytes(big));
    builder.Add(View("empty"), Bytes(""));
    // Adds a name that is already present. Both copies are stored and counted, lookups find the
    // earlier one, and listings show both.
    builder.Add(View("a/x"), Bytes("second"));
    const std::string path = m_tree.Path("Content.pak");
    ASSERT_TRUE(builder.Write(View(path)).IsOk());

    // The layout: header, data back to back from 32, then the table.
    const std::string file = m_tree.Read("Content.pak");
    // A lower bound, because the table follows the data: header, "first", "why", the big entry and
    // "second" make 100046 bytes, and the empty entry adds none.
    ASSERT_GE(file.size(), 32u + 5 + 3 + big.size() + 6);
    EXPECT_EQ(file.substr(0, 4), "RPAK");
    EXPECT_EQ(file.substr(32, 8), "firstwhy");

    vfs::PakFileSystem pak(View(path), core::DefaultAllocator());
    ASSERT_TRUE(pak.IsValid());
    EXPECT_EQ(pak.EntryCount(), 5u);
    // Enumeration is the one optional interface an archive offers; the others must come back null.
    EXPECT_EQ(pak.AsEnumerable(), static_cast<vfs::IEnumerableFileSystem*>(&pak));
    EXPECT_EQ(pak.AsWritable(), nullptr);
    EXPECT_EQ(pak.AsStat(), nullptr);
    EXPECT_EQ(pak.AsWatchable(), nullptr);

    const struct
    {
        const char* name;
        std::string contents;
    } reads[] = {{"a/x", "first"}, {"a/b/y", "why"}, {"a/b/z", big}, {"empty", ""}};
    for (const auto& r : reads)
    {
        auto stream = pak.Open(View(r.name), FileMode::Read);
        ASSERT_TRUE(stream) << r.name;
        EXPECT_EQ(stream->Tell(), 0);
        EXPECT_EQ(ReadAll(*stream), r.contents) << r.name;
    }
    const vfs::PakFileSystem::Entry* first = pak.Find(View("a/x"));
    ASSERT_NE(first, nullptr);
    // Offset and size tell which "a/x" was found: the later one would start at 32 + 5 + 3 + 100000
    // = 100040 and hold 6 bytes.
    EXPECT_EQ(first->offset, 32u);
    EXPECT_EQ(first->size, 5u);
    EXPECT_EQ(first->secondSize, 5u);

    EXPECT_FALSE(pak.Open(View("a/x"), FileMode::Write));
    EXPECT_FALSE(pak.Open(View("a/x"), FileMode::ReadWrite));
    // Names are matched with their case.
    EXPECT_FALSE(pak.Open(View("A/X"), FileMode::Read));
    for (const char* directory : {"a", "a/", "", "."}) // the root and directories are no entries
        EXPECT_FALSE(pak.Open(View(directory), FileMode::Read)) << directory;
    EXPECT_TRUE(pak.Exists(View("a/x")));
    EXPECT_FALSE(pak.Exists(View("a")));
    EXPECT_FALSE(pak.Exists(View("a/")));
    EXPECT_EQ(pak.Find(View("missing")), nullptr);

    // Listings follow archive order. "b/" takes the place of its first entry, a/b/y, and a/b/z
    // does not add it again.
    EXPECT_EQ(List(pak, "a"), (std::vector<std::string>{"x", "b/", "x"}));
    EXPECT_EQ(List(pak, "a/b"), (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(List(pak, ""), (std::vector<std::string>{"a/", "empty"}));
    // A trailing slash is not stripped, so "a/" matches nothing. Neither this nor an unknown
    // directory is an error: List expects Enumerate to succeed with no results.
    EXPECT_EQ(List(pak, "a/"), std::vector<std::string>{});
    EXPECT_EQ(List(pak, "nothing"), std::vector<std::string>{});

    // A directory already listed by the caller is not listed again; its files still are.
    core::Array<vfs::DirEntry> out;
    out.PushBack(vfs::DirEntry{core::String(u8"b"), true});
    ASSERT_TRUE(pak.Enumerate(View("a"), out).IsOk());
    // The preset "b" plus the two "x" files.
    EXPECT_EQ(out.Size(), 3u);

    // Streams are independent of the archive file.
    auto stream = pak.Open(View("a/b/y"), FileMode::Read);
    std::remove(path.c_str());
    EXPECT_EQ(ReadAll(*stream), "why");
    // The table is still in memory, but the entry's bytes are fetched from the path on each Open,
    // so this fails once the file is gone.
    EXPECT_FALSE(pak.Open(View("a/b/y"), FileMode::Read));
}

TEST_F(PakTest, EmptyBuilderWritesAValidEmptyArchive)
{
    const std::string path = m_tree.Path("empty.pak");
    ASSERT_TRUE(vfs::PakBuilder().Write(View(path)).IsOk());
    // With no entries the file is just the header.
    EXPECT_EQ(m_tree.Read("empty.pak").size(), 32u);
    vfs::PakFileSystem pak(View(path), core::DefaultAllocator());
    EXPECT_TRUE(pak.IsValid());
    EXPECT_EQ(pak.EntryCount(), 0u);
    EXPECT_EQ(List(pak, ""), std::vector<std::string>{});
}

TEST_F(PakTest, HeaderAndTableBoundaries)
{
    // In most cases these bytes fill 32 to 35 and the table starts at 36. One record "f" then ends
    // at 36 + 29 = 65.
    const std::string fourBytes = "DATA";
    struct Case
    {
        const char* what;
        std::string bytes;
        bool valid;
    };
    // Cases sit in pairs around a limit. No record is shorter than 28 bytes, so a 55-byte table
    // has room for one and a count of 2 is refused. The wrapping size matters because 33 + (2^64 -
    // 1) comes out as 32, which a plain end check against 36 would accept. The record cut to 64
    // bytes lacks its last flags byte, while the one that overruns tableSize by a byte still lies
    // within the file and loads.
    const Case cases[] = {
        {"31 bytes", RawPak().Header(0, 32, 0).bytes.substr(0, 31), false},
        {"wrong magic", RawPak().Header(0, 32, 0, 0x4B415053u).bytes, false},
        {"version 2", RawPak().Header(0, 32, 0, vfs::kPakMagic, 2).bytes, false},
        {"empty, table at the end", RawPak().Header(0, 32, 0).bytes, true},
        {"empty, table size within the file", RawPak().Header(0, 32, 4).Data(fourBytes).bytes, true},
        {"table size past the file", RawPak().Header(0, 32, 5).Data(fourBytes).bytes, false},
        {"table offset 31", RawPak().Header(0, 31, 0).Data(fourBytes).bytes, false},
        {"table offset past the file", RawPak().Header(0, 37, 0).Data(fourBytes).bytes, false},
        {"count above table size / 28", RawPak().Header(2, 32, 55).Data(std::string(55, '\0')).bytes, false},
        {"huge count", RawPak().Header(~0ull, 32, 0).bytes, false},
        {"entry ends at the table", RawPak().Header(1, 36, 29).Data(fourBytes).Record("f", 32, 4).bytes, true},
        {"entry one byte past", RawPak().Header(1, 36, 29).Data(fourBytes).Record("f", 32, 5).bytes, false},
        {"entry offset in the header", RawPak().Header(1, 36, 29).Data(fourBytes).Record("f", 31, 1).bytes, false},
        {"entry offset past the table", RawPak().Header(1, 36, 29).Data(fourBytes).Record("f", 37, 0).bytes, false},
        {"empty entry at the table", RawPak().Header(1, 36, 29).Data(fourBytes).Record("f", 36, 0).bytes, true},
        {"size wraps around", RawPak().Header(1, 36, 29).Data(fourBytes).Record("f", 33, ~0ull).bytes, false},
        {"flags set", RawPak().Header(1, 36, 29).Data(fourBytes).Record("f", 32, 4, 1).bytes, false},
        // Records are not held to tableSize, only to what the file holds.
        {"record past the table", RawPak().Header(1, 36, 28).Data(fourBytes).Record("f", 32, 4).Data("x").bytes,
         true},
        {"name past the file",
         RawPak().Header(1, 36, 28).Data(fourBytes).Put(uint16_t(60000)).Data(std::string(26, '\0')).bytes, false},
        {"record past the file", RawPak().Header(1, 36, 28).Data(fourBytes).Record("f", 32, 4).bytes.substr(0, 64),
         false},
        // Entries may share bytes: an archive can store one copy of identical contents.
        {"overlapping entries",
         RawPak().Header(2, 36, 58).Data(fourBytes).Record("f", 32, 3).Record("g", 34, 2).bytes, true},
        {"identical entries", RawPak().Header(2, 36, 58).Data(fourBytes).Record("f", 32, 4).Record("g", 32, 4).bytes,
         true},
        {"adjacent entries", RawPak().Header(2, 36, 58).Data(fourBytes).Record("f", 32, 2).Record("g", 34, 2).bytes,
         true},
        {"duplicate empty entries",
         RawPak().Header(2, 36, 58).Data(fourBytes).Record("f", 33, 0).Record("f", 33, 0).bytes, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Loads(c.bytes), c.valid) << c.what;
}

TEST_F(PakTest, InvalidArchiveKeepsEarlierRecordsButServesNothing)
{
    // The table size is exact, 30 + 31 + 29 = 90, so the size of 99 in "bad" is the sole fault.
    // Reading stops there: "ok" has been kept, and "x" is never counted although it is well
    // formed.
    const std::string bytes =
        RawPak().Header(3, 36, 90).Data("DATA").Record("ok", 32, 4).Record("bad", 32, 99).Record("x", 32, 0).bytes;
    // Must exist before the mount, since the warning is logged during construction.
    test::LogRecorder log;
    vfs::PakFileSystem pak(View(Save(bytes)), core::DefaultAllocator());
    EXPECT_FALSE(pak.IsValid());
    EXPECT_EQ(pak.EntryCount(), 1u);
    EXPECT_FALSE(pak.Open(View("ok"), FileMode::Read));
    EXPECT_FALSE(pak.Exists(View("ok")));
    core::Array<vfs::DirEntry> out;
    // An invalid archive answers NotFound even for the root, whereas a valid one answers success
    // with an empty list for an unknown directory.
    EXPECT_EQ(pak.Enumerate(View(""), out).Code(), ErrorCode::NotFound);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[Warning] VFS: pak archive '" + m_tree.Path("raw.pak") +
                                "' is not readable: an entry's bytes lie outside the data area\n");

    // Mounted after the log check, so anything it logs cannot disturb the count of one.
    vfs::PakFileSystem missing(View(m_tree.Path("missing.pak")), core::DefaultAllocator());
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.EntryCount(), 0u);
}

TEST_F(PakTest, EntryNamesThatLeaveTheRootMakeTheArchiveInvalid)
{
    // "a/../../x" goes one level down and two up, ending above the root. The last name needs its
    // explicit length, because a C string would stop at the null byte.
    const std::string names[] = {"/etc/passwd", "../x", "a/../../x", "..", "a\\b", std::string("a\0b", 3)};
    for (const std::string& name : names)
    {
        // The table size fits the name exactly, leaving the name as the only reason to refuse.
        const uint64_t tableSize = 28 + name.size();
        const std::string bytes = RawPak().Header(1, 36, tableSize).Data("DATA").Record(name, 32, 4).bytes;
        EXPECT_FALSE(Loads(bytes)) << name;

        // The builder refuses to write what could not be read back.
        vfs::PakBuilder builder;
        builder.Add(View(name), Bytes("DATA"));
        // The bad name is reported by Write, and before a file appears at the target path.
        EXPECT_EQ(builder.Write(View(m_tree.Path("refused.pak"))).Code(), ErrorCode::InvalidArgument) << name;
        EXPECT_FALSE(m_tree.Has("refused.pak"));
    }
}

TEST_F(PakTest, BuilderRefusesNamesTheLengthFieldCannotHold)
{
    vfs::PakBuilder longest;
    // 65535 is the largest value the 16-bit length can hold; 65536 would be stored as 0.
    longest.Add(View(std::string(65535, 'n')), Bytes("ok"));
    ASSERT_TRUE(longest.Write(View(m_tree.Path("longest.pak"))).IsOk());
    vfs::PakFileSystem pak(View(m_tree.Path("longest.pak")), core::DefaultAllocator());
    EXPECT_TRUE(pak.IsValid());
    EXPECT_TRUE(pak.Exists(View(std::string(65535, 'n'))));

    vfs::PakBuilder tooLong;
    tooLong.Add(View(std::string(65536, 'n')), Bytes("ok"));
    EXPECT_EQ(tooLong.Write(View(m_tree.Path("long.pak"))).Code(), ErrorCode::InvalidArgument);
    EXPECT_FALSE(m_tree.Has("long.pak"));

    // The builder is empty, so no name can be at fault: a target that cannot be created gives
    // Internal, not InvalidArgument.
    EXPECT_EQ(vfs::PakBuilder().Write(View(m_tree.Path("no/such/dir/x.pak"))).Code(), ErrorCode::Internal);
}

TEST_F(PakTest, LookupsRefuseEscapingPaths)
{
    vfs::PakBuilder builder;
    builder.Add(View("dir/file"), Bytes("x"));
    ASSERT_TRUE(builder.Write(View(m_tree.Path("Content.pak"))).IsOk());
    vfs::PakFileSystem pak(View(m_tree.Path("Content.pak")), core::DefaultAllocator());
    ASSERT_TRUE(pak.IsValid());
    test::LogRecorder log;
    // "dir/../dir/file" would resolve to an existing entry but is refused all the same, as paths
    // are not normalised. The last path is the real name plus a null byte, 9 bytes in all.
    const std::string escapes[] = {"/dir/file", "../dir/file", "dir/../dir/file", "dir\\file",
                                   std::string("dir/file\0", 9)};
    for (const std::string& path : escapes)
    {
        core::Array<vfs::DirEntry> out;
        EXPECT_FALSE(pak.Open(View(path), FileMode::Read)) << path;
        EXPECT_FALSE(pak.Exists(View(path))) << path;
        EXPECT_EQ(pak.Enumerate(View(path), out).Code(), ErrorCode::InvalidArgument) << path;
    }
    // Five paths times three calls, with one line logged for each refusal.
    EXPECT_EQ(log.lines.size(), 15u);
}

TEST_F(PakTest, AnEntryTheFileNoLongerHoldsIsNotServed)
{
    vfs::PakBuilder builder;
    builder.Add(View("f"), Bytes(std::string(1000, 'q')));
    const std::string path = m_tree.Path("Content.pak");
    ASSERT_TRUE(builder.Write(View(path)).IsOk());
    vfs::PakFileSystem pak(View(path), core::DefaultAllocator());
    ASSERT_TRUE(pak.IsValid());
    // The entry ran from 32 to 1032 and passed the check at mount. Now 468 of its bytes remain,
    // and Open has to fail rather than return a short stream.
    std::filesystem::resize_file(path, 500);
    EXPECT_FALSE(pak.Open(View("f"), FileMode::Read));
}

// An allocator that refuses what would take its live bytes past a budget, and records the peak.
struct BudgetAllocator final : core::IAllocator
{
    explicit BudgetAllocator(uint64_t limit) : budget(limit) {}
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        // live never exceeds budget, so the subtraction cannot wrap, while live + size could for a
        // huge request.
        if (size > budget - live)
            return nullptr;
        // The 16 extra bytes in front hold the size, because Free is given only a pointer. They
        // are not charged to the budget.
        void* block = core::DefaultAllocator().Allocate(size + 16, alignment > 16 ? alignment : 16);
        if (!block)
            return nullptr;
        std::memcpy(block, &size, sizeof(size));
        live += size;
        peak = live > peak ? live : peak;
        return static_cast<std::byte*>(block) + 16;
    }
    void Free(void* ptr) override
    {
        if (!ptr)
            return;
        // Steps back over the prefix to the address the default allocator gave out.
        void* block = static_cast<std::byte*>(ptr) - 16;
        uint64_t size = 0;
        std::memcpy(&size, block, sizeof(size));
        live -= size;
        core::DefaultAllocator().Free(block);
    }
    uint64_t budget;
    uint64_t live = 0;
    uint64_t peak = 0;
};

// Open takes one block of the entry's size through a path that may fail: short of memory an entry
// is not served (never an assertion, never served cut), and serving never takes twice its size.
TEST_F(PakTest, AnEntryIsServedFromOneBlockOfItsSizeOrNotAtAll)
{
    constexpr uint64_t kMiB = 1 << 20;
    // The first budget is 1.25 MiB for a 1 MiB entry, so a second copy would not fit. The last
    // entry is 3 * 512 MiB = 1.5 GiB against a 1 GiB budget.
    const struct
    {
        const char* name;
        uint64_t entrySize;
        uint64_t budget;
        bool served;
    } cases[] = {
        {"room for the entry once", kMiB, kMiB + kMiB / 4, true},
        {"too little room", kMiB, kMiB / 2, false},
        {"a sparse 1.5 GB entry under a 1 GB limit", 3 * (kMiB << 9), kMiB << 10, false},
    };
    for (const auto& c : cases)
    {
        // Written by hand so the large entry stays a hole in the file rather than bytes on disk.
        const std::string path = m_tree.Path("sparse.pak");
        {
            const uint64_t tableOffset = vfs::kPakHeaderSize + c.entrySize;
            // The table is built before the header, which has to state its length in bytes.
            RawPak table;
            table.Record("big", vfs::kPakHeaderSize, c.entrySize);
            RawPak header;
            header.Header(1, tableOffset, table.bytes.size());
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << header.bytes;
            // Seeking past the end leaves the hole. The 'z' becomes the entry's last byte, and the
            // table then lands exactly at tableOffset.
            out.seekp(static_cast<std::streamoff>(vfs::kPakHeaderSize + c.entrySize - 1));
            out.put('z');
            out << table.bytes;
        }
        // Declared before the file system so that it is destroyed after it.
        BudgetAllocator allocator(c.budget);
        vfs::PakFileSystem pak(View(path), allocator);
        ASSERT_TRUE(pak.IsValid()) << c.name;
        test::ScopedAssertCapture capture;
        // Taken after the mount, so what the mount itself holds is not charged to Open.
        const uint64_t before = allocator.live;
        auto stream = pak.Open(View("big"), FileMode::Read);
        EXPECT_EQ(capture.Count(), 0) << c.name;
        ASSERT_EQ(static_cast<bool>(stream), c.served) << c.name;
        if (!stream)
        {
            EXPECT_EQ(allocator.live, before) << c.name << ": nothing kept";
            continue;
        }
        // The 4096 bytes allow for small side allocations and stay far below a second copy of the
        // entry.
        EXPECT_LE(allocator.peak - before, c.entrySize + 4096) << c.name;
        ASSERT_EQ(stream->Size(), static_cast<int64_t>(c.entrySize)) << c.name;
        // Reading the final byte shows that the contents reach the end, not merely that Size
        // reports it.
        EXPECT_EQ(stream->Seek(-1, core::sys::SeekOrigin::End), static_cast<int64_t>(c.entrySize - 1));
        char last = 0;
        EXPECT_EQ(stream->Read(&last, 1), 1);
        EXPECT_EQ(last, 'z');
        EXPECT_EQ(stream->Write("x", 1), 0); // entries are read-only
        stream = nullptr;
        EXPECT_EQ(allocator.live, before) << c.name;
    }
}

// Decode stages read assets from several job workers at once through one archive.
TEST_F(PakTest, ConcurrentReadersEachGetWholeEntries)
{
    vfs::PakBuilder builder;
    std::vector<std::string> contents;
    for (int i = 0; i < 8; ++i)
    {
        // Each entry has its own letter and length, from 1000 to 1259 bytes, so a mixed-up or
        // short read cannot compare equal.
        contents.push_back(std::string(1000 + i * 37, static_cast<char>('a' + i)));
        builder.Add(View("e" + std::to_string(i)), Bytes(contents.back()));
    }
    const std::string path = m_tree.Path("Content.pak");
    ASSERT_TRUE(builder.Write(View(path)).IsOk());
    vfs::PakFileSystem pak(View(path), core::DefaultAllocator());
    ASSERT_TRUE(pak.IsValid());

    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
    {
        // t is copied because the loop changes it; the rest is captured by reference and outlives
        // the threads, which are joined below.
        readers.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
            {
                // Threads start on different entries and each passes over all eight, so the same
                // entries are read by several threads.
                const int i = (t + round) % 8;
                const std::string name = "e" + std::to_string(i);
                auto stream = pak.Open(View(name), FileMode::Read);
                core::Array<vfs::DirEntry> listing;
                if (!stream || ReadAll(*stream) != contents[i] || !pak.Exists(View(name)) ||
                    !pak.Enumerate(View(""), listing).IsOk() || listing.Size() != 8)
                    ++mismatches;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Each directory is listed once; finding whether it was already listed must not rescan the listing
// (60000 directories took seconds that way; a hostile archive of a million, most of an hour).
TEST_F(PakTest, ListingManyDirectoriesStaysLinear)
{
    constexpr int kDirs = 60000;
    vfs::PakBuilder builder;
    for (int i = 0; i < kDirs; ++i)
        builder.Add(View("d" + std::to_string(i) + "/f"), Bytes(""));
    // Returns to the first directory after 59999 others. If it were listed again, the size would
    // be 60001 and the last name "d0/".
    builder.Add(View("d0/g"), Bytes(""));
    ASSERT_TRUE(builder.Write(View(m_tree.Path("Content.pak"))).IsOk());
    vfs::PakFileSystem pak(View(m_tree.Path("Content.pak")), core::DefaultAllocator());
    ASSERT_TRUE(pak.IsValid());
    // Building and mounting stay outside the measured time.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> listing = List(pak, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(listing.size(), static_cast<size_t>(kDirs));
    EXPECT_EQ(listing.front(), "d0/");
    EXPECT_EQ(listing.back(), "d" + std::to_string(kDirs - 1) + "/");
}
