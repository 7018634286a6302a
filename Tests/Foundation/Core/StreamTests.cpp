/*
 * Tests the stream layers from the bottom up: growth, seeking and reading of the memory stream,
 * the binary reader and writer on top of it, the buffering stream between a caller and an inner
 * stream, and finally real files. Two helpers make hidden behaviour visible: an allocator that
 * logs requested block sizes, and an inner stream that logs the transfers it is asked for and can
 * start writing short. Many checks depend on scopes, because a buffered stream may still hold
 * bytes until it is flushed, moved, read or destroyed, so the inner stream is inspected after that
 * point.
 */
#include "Foundation/Core/IO/BinaryIO.h"
#include "Foundation/Core/IO/Stream.h"

#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace foundation::core;

namespace {

// Records every block size the stream under test asks for.
class RecordingAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        // Logged before forwarding and never removed by Free, so the list is the full history of
        // requests in order, not the blocks currently live.
        sizes.push_back(size);
        return DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override { DefaultAllocator().Free(ptr); }
    uint64_t Largest() const
    {
        // Stays 0 when nothing was requested, so an upper bound on the result also passes for a
        // string that never allocated.
        uint64_t largest = 0;
        for (uint64_t s : sizes)
            largest = s > largest ? s : largest;
        return largest;
    }
    std::vector<uint64_t> sizes;
};

// A memory stream that logs the sizes of the writes it is given and can be told to take at most
// `writeBudget` more bytes (then it writes short, as a full disk does).
class ProbeStream final : public IStream
{
public:
    ProbeStream() : memory(DefaultAllocator()) {}
    int64_t Read(void* destination, int64_t size) override
    {
        reads.push_back(size);
        return memory.Read(destination, size);
    }
    int64_t Write(const void* source, int64_t size) override
    {
        // The log keeps the size asked for, not the size taken. With a budget of 2, a write of 4
        // is logged as 4, stores 2 bytes and returns 2, and the budget is then 0.
        writes.push_back(size);
        if (size > writeBudget)
            size = writeBudget;
        writeBudget -= size;
        return memory.Write(source, size);
    }
    int64_t Seek(int64_t offset, sys::SeekOrigin origin) override { return memory.Seek(offset, origin); }
    int64_t Tell() const override { return memory.Tell(); }
    int64_t Size() const override { return memory.Size(); }
    bool IsValid() const override { return true; }

    std::string Contents() const
    {
        Span<const uint8_t> bytes = memory.Bytes();
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    MemoryStream memory;
    std::vector<int64_t> writes;
    std::vector<int64_t> reads;
    int64_t writeBudget = INT64_MAX;
};

void Fill(IStream& stream, const std::string& text)
{
    // A failed ASSERT returns from this helper only; the calling test carries on. On success the
    // stream is rewound, so the caller starts reading at the first byte.
    ASSERT_EQ(stream.Write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
    stream.Seek(0, sys::SeekOrigin::Begin);
}

std::string TempPath(const char* name)
{
    const char* dir = std::getenv("ENGINE_TEST_TMP");
    // An unset variable and an empty one both fall back to /tmp. The mkdir below creates just the
    // last path component, so the parent of a custom directory has to exist.
    std::string base = dir && *dir ? dir : "/tmp";
    ::mkdir(base.c_str(), 0700); // may exist already
    return base + "/" + name;
}

} // namespace

TEST(MemoryStreamTest, GrowsFrom64ByDoubling)
{
    RecordingAllocator allocator;
    MemoryStream stream(allocator);
    uint8_t bytes[100] = {};
    EXPECT_EQ(stream.Write(bytes, 5), 5);
    EXPECT_EQ(allocator.sizes, (std::vector<uint64_t>{64}));
    // 5 + 100 = 105 bytes no longer fit in 64, and one doubling to 128 is enough, so exactly one
    // more block is requested.
    EXPECT_EQ(stream.Write(bytes, 100), 100);
    EXPECT_EQ(allocator.sizes, (std::vector<uint64_t>{64, 128}));
    EXPECT_EQ(stream.Size(), 105);
    EXPECT_EQ(stream.Write(bytes, 0), 0);

    // Overwriting inside the contents never changes the size.
    stream.Seek(10, sys::SeekOrigin::Begin);
    EXPECT_EQ(stream.Write("abc", 3), 3);
    EXPECT_EQ(stream.Size(), 105);
    EXPECT_EQ(stream.Tell(), 13);
    EXPECT_EQ(std::memcmp(stream.Bytes().Data() + 10, "abc", 3), 0);

    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Tell(), 0);
    EXPECT_EQ(stream.Read(bytes, 10), 0);
    // 100 bytes fit in the 128 kept by Clear, so the allocation log must not grow.
    EXPECT_EQ(stream.Write(bytes, 100), 100);
    EXPECT_EQ(allocator.sizes.size(), 2u); // the storage was kept for reuse
}

// Growth leaves the added bytes unwritten until the copy fills them: every write, in place, across
// the end or on reused storage after Clear, must leave exactly the bytes written.
TEST(MemoryStreamTest, WritesLeaveExactlyTheirBytesWhereverTheyLand)
{
    struct Case
    {
        const char* first;
        int64_t seek;
        const char* second;
        const char* contents;
    };
    const Case cases[] = {
        {"abcdef", 6, "gh", "abcdefgh"},    // at the end, within the capacity
        {"abcdef", 4, "WXYZ", "abcdWXYZ"},  // across the end
        {"abcdef", 0, "AB", "ABcdef"},      // inside
        {"", 0, "xyz", "xyz"},              // into an empty stream
    };
    for (const Case& c : cases)
    {
        MemoryStream stream(DefaultAllocator());
        // Storage that held other bytes before: reused after Clear, it must not show through.
        const std::string junk(200, '#');
        stream.Write(junk.data(), int64_t(junk.size()));
        stream.Clear();
        stream.Write(c.first, int64_t(std::strlen(c.first)));
        // The first write leaves the position at its end; this moves it to where the second one
        // lands. Seeking to 4 in "abcdef" makes "WXYZ" overwrite "ef" and extend the contents by
        // two bytes.
        stream.Seek(c.seek, sys::SeekOrigin::Begin);
        stream.Write(c.second, int64_t(std::strlen(c.second)));
        const std::string got(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
        EXPECT_EQ(got, c.contents) << c.first << " @" << c.seek << " " << c.second;
    }
    // A write far larger than the storage grows it in one step and keeps what was there.
    MemoryStream big(DefaultAllocator());
    big.Write("head", 4);
    const std::string payload(5000, 'p');
    big.Write(payload.data(), int64_t(payload.size()));
    const std::string all(reinterpret_cast<const char*>(big.Bytes().Data()), big.Bytes().Size());
    EXPECT_EQ(all, "head" + payload);
}

TEST(MemoryStreamTest, AnUnsatisfiableWriteFailsWithoutLooping)
{
    // A block no allocator can give: the write reports the allocation failure and takes nothing,
    // whether or not the doubled capacity could still be expressed in 64 bits.
    class RefusingAllocator final : public IAllocator
    {
    public:
        void* Allocate(uint64_t size, uint64_t alignment) override
        {
            // Recorded before the size check, so refused requests count as well. The test relies
            // on this to see how much the stream asked for.
            largest = size > largest ? size : largest;
            return size > (1u << 20) ? nullptr : DefaultAllocator().Allocate(size, alignment);
        }
        void Free(void* ptr) override { DefaultAllocator().Free(ptr); }
        uint64_t largest = 0;
    };
    // The starts pick different overflow cases. With 1 byte present the total is exactly 2^63,
    // which doubling from 64 can reach. With 2 or 64 the total lies above 2^63, where the next
    // doubling would wrap to 0 and a plain doubling loop would never end.
    for (int64_t start : {1, 2, 64})
    {
        test::ScopedAssertCapture capture;
        RefusingAllocator allocator;
        MemoryStream stream(allocator);
        std::vector<uint8_t> prefix(size_t(start), 7);
        ASSERT_EQ(stream.Write(prefix.data(), start), start);
        const uint8_t byte = 1;
        // The source is a single byte, so the stream must give up before copying anything; the
        // huge size is there only to make the growth fail.
        EXPECT_EQ(stream.Write(&byte, INT64_MAX), 0) << start;
        EXPECT_EQ(stream.Size(), start);
        // The sum is formed in uint64_t because it exceeds the signed range. It shows that the
        // request covered the whole need and was not a wrapped, small number.
        EXPECT_GE(allocator.largest, uint64_t(start) + uint64_t(INT64_MAX)) << start;
    }
}

TEST(MemoryStreamTest, SeekTargetsAreCheckedAgainstTheSize)
{
    struct Case
    {
        int64_t start, offset;
        sys::SeekOrigin origin;
        int64_t expected; // -1: refused, position stays at `start`
    };
    // The contents are 10 bytes long. Position 10, just past the last byte, is a valid target,
    // while 11 and anything below 0 are refused. From the end, -1 gives 10 - 1 = 9. The unknown
    // origin starts at 4 and still yields 2 rather than 6, which shows the current position is
    // ignored.
    const Case cases[] = {
        {0, 10, sys::SeekOrigin::Begin, 10},
        {0, 11, sys::SeekOrigin::Begin, -1},
        {0, -1, sys::SeekOrigin::End, 9},
        {0, -11, sys::SeekOrigin::End, -1},
        {4, 3, sys::SeekOrigin::Current, 7},
        {4, -5, sys::SeekOrigin::Current, -1},
        {4, INT64_MAX, sys::SeekOrigin::Current, -1}, // would overflow
        {4, 2, static_cast<sys::SeekOrigin>(7), 2},   // unknown origins count from the start
    };
    for (const Case& c : cases)
    {
        MemoryStream stream(DefaultAllocator());
        stream.Write("0123456789", 10);
        stream.Seek(c.start, sys::SeekOrigin::Begin);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.start << " + " << c.offset;
        EXPECT_EQ(stream.Tell(), c.expected >= 0 ? c.expected : c.start);
    }
}

TEST(MemoryStreamTest, ReadStopsAtTheEnd)
{
    MemoryStream stream(DefaultAllocator());
    Fill(stream, "hello");
    char out[8] = {};
    EXPECT_EQ(stream.Read(out, 3), 3);
    EXPECT_EQ(stream.Read(out + 3, 8), 2);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_EQ(stream.Read(out, 1), 0);
    // A negative size reads nothing and returns 0, the same answer as at the end of the contents.
    EXPECT_EQ(stream.Read(out, -1), 0);
}

TEST(BinaryCodecTest, FixedSizeValuesAreLittleEndianAndRoundTrip)
{
    // Direct on a memory stream, and through a buffer small enough to split every value.
    for (uint64_t bufferSize : {0ull, 3ull, 1024ull})
    {
        SCOPED_TRACE(bufferSize);
        MemoryStream memory(DefaultAllocator());
        {
            BufferedStream buffered(memory, bufferSize);
            BinaryWriter writer(buffered);
            uint32_t u32 = 0x04030201u;
            int16_t i16 = -2;
            uint64_t u64 = 0x1122334455667788ull;
            float f32 = 1.5f;
            double f64 = -0.1;
            writer.WriteBytes(&u32, 4);
            writer.WriteBytes(&i16, 2);
            writer.WriteBytes(&u64, 8);
            writer.WriteBytes(&f32, 4);
            writer.WriteBytes(&f64, 8);
            EXPECT_TRUE(writer.WriteString(StringView(u8"h\u00e9llo")));
            EXPECT_TRUE(writer.IsOk());
            EXPECT_TRUE(buffered.Flush());
        }
        // The first 18 bytes cover the two integers, the 64-bit value and the float: -2 is fe ff,
        // and 1.5f is 0x3fc00000, stored as 00 00 c0 3f. The double fills bytes 18 to 25 and is
        // checked only by the round trip.
        const uint8_t expectedHead[] = {0x01, 0x02, 0x03, 0x04, 0xfe, 0xff, 0x88, 0x77, 0x66, 0x55, 0x44,
                                        0x33, 0x22, 0x11, 0x00, 0x00, 0xc0, 0x3f};
        ASSERT_EQ(memory.Size(), 4 + 2 + 8 + 4 + 8 + 4 + 6);
        EXPECT_EQ(std::memcmp(memory.Bytes().Data(), expectedHead, sizeof(expectedHead)), 0);
        // The length counts UTF-8 bytes, not characters: the accented letter takes two, so five
        // characters give 6. The field sits at offset 4 + 2 + 8 + 4 + 8 = 26, right before the
        // text.
        const uint8_t lengthField[] = {6, 0, 0, 0};
        EXPECT_EQ(std::memcmp(memory.Bytes().Data() + 26, lengthField, 4), 0);

        memory.Seek(0, sys::SeekOrigin::Begin);
        BufferedStream buffered(memory, bufferSize);
        BinaryReader reader(buffered);
        uint32_t u32 = 0;
        int16_t i16 = 0;
        uint64_t u64 = 0;
        float f32 = 0;
        double f64 = 0;
        String text;
        reader.ReadBytes(&u32, 4);
        reader.ReadBytes(&i16, 2);
        reader.ReadBytes(&u64, 8);
        reader.ReadBytes(&f32, 4);
        reader.ReadBytes(&f64, 8);
        EXPECT_TRUE(reader.ReadString(text));
        EXPECT_TRUE(reader.IsOk());
        EXPECT_EQ(u32, 0x04030201u);
        EXPECT_EQ(i16, -2);
        EXPECT_EQ(u64, 0x1122334455667788ull);
        EXPECT_EQ(f32, 1.5f);
        EXPECT_EQ(f64, -0.1);
        EXPECT_EQ(text, u8"h\u00e9llo");
        EXPECT_FALSE(reader.ReadBytes(&u32, 1)); // past the end
    }
}

TEST(BinaryCodecTest, EmptyStringIsFourZeroBytes)
{
    MemoryStream memory(DefaultAllocator());
    BinaryWriter writer(memory);
    EXPECT_TRUE(writer.WriteString(StringView()));
    ASSERT_EQ(memory.Size(), 4);
    EXPECT_EQ(std::memcmp(memory.Bytes().Data(), "\0\0\0\0", 4), 0);
    memory.Seek(0, sys::SeekOrigin::Begin);
    BinaryReader reader(memory);
    // Starts out non-empty so that a reader which returns early on length 0, leaving the old text
    // in place, would fail the check below.
    String text(u8"previous");
    EXPECT_TRUE(reader.ReadString(text));
    EXPECT_TRUE(text.IsEmpty());
}

TEST(BinaryCodecTest, ShortAndCorruptStringsFailWithoutOverAllocating)
{
    struct Case
    {
        const char* name;
        uint32_t declared;
        const char* bytes;
    };
    const Case cases[] = {
        {"length 5, 3 bytes", 5, "abc"},
        {"length 4294967295, 3 bytes", 0xffffffffu, "abc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryStream memory(DefaultAllocator());
        // Builds a record by hand whose length field promises more than the 3 bytes that follow
        // it.
        memory.Write(&c.declared, 4);
        memory.Write(c.bytes, 3);
        memory.Seek(0, sys::SeekOrigin::Begin);
        RecordingAllocator allocator;
        String text(allocator);
        BinaryReader reader(memory);
        EXPECT_FALSE(reader.ReadString(text));
        EXPECT_FALSE(reader.IsOk());
        EXPECT_EQ(text, u8"abc"); // the bytes read so far stay
        // The allocation has to follow the bytes actually available, not the declared length;
        // trusting the field would ask for about 4 GiB in the second case.
        EXPECT_LE(allocator.Largest(), 64u);
    }

    // Fewer than 4 length bytes: empty string, flag cleared. A cleared flag stays cleared, and the
    // next string's length is still consumed.
    MemoryStream memory(DefaultAllocator());
    memory.Write("\x01\x00", 2);
    memory.Seek(0, sys::SeekOrigin::Begin);
    BinaryReader reader(memory);
    String text(u8"x");
    EXPECT_FALSE(reader.ReadString(text));
    EXPECT_TRUE(text.IsEmpty());

    MemoryStream two(DefaultAllocator());
    uint32_t one = 1;
    two.Write(&one, 4);
    two.Write("z", 1);
    two.Seek(0, sys::SeekOrigin::Begin);
    BinaryReader failed(two);
    uint8_t big[8];
    EXPECT_FALSE(failed.ReadBytes(big, 8)); // short: all 5 bytes consumed
    two.Seek(0, sys::SeekOrigin::Begin);
    // The data is intact after the rewind, so this failure comes from the earlier short read
    // alone. Position 4 below shows the reader stopped between the length and the "z".
    EXPECT_FALSE(failed.ReadString(text));
    EXPECT_EQ(two.Tell(), 4); // the length was read, the text was not
}

TEST(BinaryCodecTest, StringFromAStreamWithoutASizeReservesNothingUpFront)
{
    FileStream missing(StringView(u8"/nonexistent/dir/file"), sys::FileMode::Read);
    ASSERT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.Size(), -1); // an error size, never a huge one
    RecordingAllocator allocator;
    String text(allocator);
    BinaryReader reader(missing);
    EXPECT_FALSE(reader.ReadString(text));
    // Size() is -1 here and would turn into an enormous count if taken as unsigned when reserving
    // space. No request at all shows that it was not used that way.
    EXPECT_TRUE(allocator.sizes.empty());
}

TEST(BinaryCodecTest, WriterFlagIsStickyButCallsContinue)
{
    ProbeStream probe;
    probe.writeBudget = 2;
    BinaryWriter writer(probe);
    uint32_t value = 7;
    EXPECT_FALSE(writer.WriteBytes(&value, 4));
    probe.writeBudget = INT64_MAX;
    // The inner stream accepts all 4 bytes this time, yet the result reports the writer's flag and
    // not this call alone. The 2 bytes from the short write plus these 4 give the final size of 6.
    EXPECT_FALSE(writer.WriteBytes(&value, 4)); // still performed, flag stays cleared
    EXPECT_EQ(probe.writes.size(), 2u);
    EXPECT_FALSE(writer.WriteBytes(&value, 0));
    EXPECT_FALSE(writer.IsOk());
    EXPECT_EQ(probe.memory.Size(), 6);
}

TEST(BufferedStreamTest, WritesGoOutInBufferSizedBlocks)
{
    enum class Finish
    {
        Flush,
        Seek,
        Read,
        Destroy,
    };
    // Ten bytes through a buffer of 4 leave 2 pending, and each way of finishing must push them
    // out exactly once. The probe lives outside the inner scope so it can be checked after the
    // destructor has run, which in the Destroy case is the only thing that writes them.
    for (Finish finish : {Finish::Flush, Finish::Seek, Finish::Read, Finish::Destroy})
    {
        SCOPED_TRACE(static_cast<int>(finish));
        ProbeStream probe;
        {
            BufferedStream buffered(probe, 4);
            EXPECT_EQ(buffered.Write("0123456789", 10), 10);
            EXPECT_EQ(probe.writes, (std::vector<int64_t>{4, 4})); // at once
            EXPECT_EQ(buffered.Tell(), 10);
            char byte;
            switch (finish)
            {
            case Finish::Flush: EXPECT_TRUE(buffered.Flush()); break;
            case Finish::Seek: EXPECT_EQ(buffered.Seek(0, sys::SeekOrigin::End), 10); break;
            // Nothing lies past byte 10, so the read returns 0, but the pending bytes must reach
            // the inner stream before it is tried.
            case Finish::Read: EXPECT_EQ(buffered.Read(&byte, 1), 0); break;
            case Finish::Destroy: break;
            }
        }
        EXPECT_EQ(probe.writes, (std::vector<int64_t>{4, 4, 2}));
        EXPECT_EQ(probe.Contents(), "0123456789");
    }
}

TEST(BufferedStreamTest, BufferSizeZeroActsAsOne)
{
    ProbeStream probe;
    BufferedStream buffered(probe, 0);
    EXPECT_EQ(buffered.Write("abc", 3), 3);
    EXPECT_EQ(probe.writes, (std::vector<int64_t>{1, 1, 1}));
    EXPECT_TRUE(buffered.Flush());
    // A block leaves as soon as it is full, so with one-byte blocks nothing is pending and the
    // flush adds no write.
    EXPECT_EQ(probe.writes.size(), 3u);
}

TEST(BufferedStreamTest, SwitchingFromReadingToWritingKeepsTheLogicalPosition)
{
    ProbeStream probe;
    // Filled through the inner memory stream, which keeps the probe's own logs empty before the
    // buffered stream is used.
    Fill(probe.memory, "abcdefghijklmnopqrst");
    {
        BufferedStream buffered(probe, 8);
        char out[3];
        EXPECT_EQ(buffered.Read(out, 3), 3);
        EXPECT_EQ(probe.reads, (std::vector<int64_t>{8}));
        EXPECT_EQ(buffered.Tell(), 3);
        // The inner stream stands at 8 after the read-ahead while the caller is at 3. The stream
        // has to step back over the 5 unread bytes first, or "XY" would land after "h" instead of
        // replacing "de".
        EXPECT_EQ(buffered.Write("XY", 2), 2);
        EXPECT_EQ(buffered.Tell(), 5);
        EXPECT_EQ(buffered.Read(out, 3), 3); // writing -> reading flushes first
        EXPECT_EQ(std::string(out, 3), "fgh");
    }
    EXPECT_EQ(probe.Contents(), "abcXYfghijklmnopqrst");
}

TEST(BufferedStreamTest, FlushWhileReadingDropsTheReadAhead)
{
    ProbeStream probe;
    Fill(probe.memory, "abcdefghijklmnopqrst");
    BufferedStream buffered(probe, 8);
    char out[3];
    buffered.Read(out, 3);
    // In reading mode this throws away the unread "defgh" without moving the inner stream back
    // from 8, so the logical position jumps from 3 to 8. Code that needs to keep its place has to
    // use SyncForSeek or Seek.
    EXPECT_TRUE(buffered.FlushWrites());
    EXPECT_EQ(buffered.Read(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "ijk"); // continues after the 8 buffered bytes

    buffered.SyncForSeek(); // reading: rewinds over the 5 unread bytes
    // The second read-ahead took the inner stream from 8 to 16, and the caller used 3 of those
    // bytes: 16 - 5 = 11, where both positions now agree.
    EXPECT_EQ(probe.memory.Tell(), 11);
    EXPECT_EQ(buffered.Tell(), 11);
}

TEST(BufferedStreamTest, ShortInnerWritesAreReportedNotSwallowed)
{
    // The inner stream takes 6 bytes, then writes short.
    ProbeStream probe;
    probe.writeBudget = 6;
    BufferedStream buffered(probe, 4);
    EXPECT_EQ(buffered.Write("0123", 4), 4);      // first block fits
    // Two of the four bytes do reach the inner stream, as the contents "012345" show, but the call
    // returns 0. A failed write therefore does not mean that nothing was stored.
    EXPECT_EQ(buffered.Write("4567", 4), 0);      // second block lands short: reported
    EXPECT_EQ(buffered.Write("89", 2), 0);        // and every later write too
    EXPECT_FALSE(buffered.Flush());
    EXPECT_EQ(probe.Contents(), "012345");

    // A failure that only shows on Flush (the pending bytes do not fit).
    ProbeStream second;
    second.writeBudget = 1;
    BufferedStream buffered2(second, 16);
    BinaryWriter writer(buffered2);
    uint32_t value = 42;
    // The writer knows only that the buffer accepted the bytes. Success is settled by Flush, whose
    // result has to be checked as well, since the writer's flag turns false only at its next
    // write.
    EXPECT_TRUE(writer.WriteBytes(&value, 4)); // still in the buffer
    EXPECT_FALSE(buffered2.Flush());
    EXPECT_FALSE(writer.WriteBytes(&value, 4));
    EXPECT_FALSE(writer.IsOk());
}

TEST(FileStreamTest, WritesReadsSeeksAndReportsErrors)
{
    std::string path = TempPath("stream-file-test.bin");
    StringView view(reinterpret_cast<const char8_t*>(path.c_str()));
    {
        FileStream file(view, sys::FileMode::Write);
        ASSERT_TRUE(file.IsValid());
        BinaryWriter writer(file);
        uint32_t value = 0xa1b2c3d4u;
        writer.WriteBytes(&value, 4);
        writer.WriteString(StringView(u8"file"));
        EXPECT_TRUE(writer.IsOk());
        // 4 bytes of value, 4 of length and 4 of text. The scope then ends, closing the file
        // before it is opened again for reading.
        EXPECT_EQ(file.Tell(), 12);
    }
    {
        FileStream file(view, sys::FileMode::Read);
        ASSERT_TRUE(file.IsValid());
        EXPECT_EQ(file.Size(), 12);
        // Skips the leading integer so that the reader starts on the string's length field.
        EXPECT_EQ(file.Seek(4, sys::SeekOrigin::Begin), 4);
        BinaryReader reader(file);
        String text;
        EXPECT_TRUE(reader.ReadString(text));
        EXPECT_EQ(text, u8"file");
        uint8_t byte;
        EXPECT_EQ(file.Read(&byte, 1), 0);
        EXPECT_EQ(file.Write(&byte, 1), 0); // opened for reading: the error becomes 0
        EXPECT_EQ(file.Seek(-1, sys::SeekOrigin::Begin), -1);
    }
    FileStream missing(StringView(u8"/nonexistent/dir/file"), sys::FileMode::Read);
    EXPECT_FALSE(missing.IsValid());
    uint8_t byte;
    // On a file that failed to open, transfers return 0 while the position is -1, so a caller
    // cannot tell this from the end of a file by the read result; IsValid makes the difference.
    EXPECT_EQ(missing.Read(&byte, 1), 0);
    EXPECT_EQ(missing.Write(&byte, 1), 0);
    EXPECT_EQ(missing.Tell(), -1);
    std::remove(path.c_str());
}
