/*
 * Pins the bit-packed wire format from both ends: BitWriter packs values low bit first and
 * BitReader takes them back in the same order. Golden tables fix exact bytes, and round trips then
 * repeat the writes at the eight positions within a byte. The stream carries no types, ranges or
 * widths, so a reader's calls must mirror the writer's. Running out of input sets a lasting error
 * on the reader, while a bad width raises an assertion and leaves the stream as it was. Asking a
 * writer for its bytes pads it to a boundary, so the tests check bit counts first.
 */
#include "Foundation/Net/WireStream.h"
#include "Support/AssertCapture.h"
#include "Support/LiveBytesAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

using namespace foundation;
using net::BitReader;
using net::BitWriter;

namespace {

// Calling Data pads a partly filled last byte with zero bits, so this changes the writer. The
// result is a copy that later writes can't alter.
std::vector<uint8_t> Bytes(BitWriter& writer)
{
    const core::Span<const uint8_t> data = writer.Data();
    return std::vector<uint8_t>(data.begin(), data.end());
}

// The span borrows the vector's storage, so callers keep the vector in a named local for as long
// as the reader is used.
core::Span<const uint8_t> View(const std::vector<uint8_t>& bytes)
{
    return core::Span<const uint8_t>(bytes.data(), bytes.size());
}

} // namespace

TEST(BitWriter, WritesTheByteGoldens)
{
    struct Case
    {
        const char* name;
        std::function<void(BitWriter&)> write;
        std::vector<uint8_t> bytes;
    };
    // Worked rows: 300 splits into seven-bit groups, low first, so 0x2C with the continue bit 7
    // gives 0xAC, then 0x02. A ranged 0.5 at 8 bits is 0.5 * 255 = 127.5, which rounds up to 0x80.
    // The 32-bit maximum has a row of its own because a float can't hold 0xFFFFFFFF and rounds it
    // to 2^32, one more than 32 bits can carry.
    const Case cases[] = {
        {"bool, 3 bits, u8",
         [](BitWriter& w) {
             // True takes bit 0 and 5 (binary 101) takes bits 1 to 3, giving 0xB. The low half of
             // 0xFF fills the rest of that byte, and its high half lands in the next as 0x0F.
             w.WriteBool(true);
             w.WriteBits(5, 3);
             w.WriteU8(0xFF);
         },
         {0xFB, 0x0F}},
        {"u16 on a boundary", [](BitWriter& w) { w.WriteU16(0x1234); }, {0x34, 0x12}},
        {"u16 after one false",
         [](BitWriter& w) {
             // One bit ahead shifts 0x1234 to 0x2468, sent low byte first. The seventeenth bit is
             // a zero but still costs a third byte.
             w.WriteBool(false);
             w.WriteU16(0x1234);
         },
         {0x68, 0x24, 0x00}},
        {"varu32 300", [](BitWriter& w) { w.WriteVarU32(300); }, {0xAC, 0x02}},
        {"varu32 max", [](BitWriter& w) { w.WriteVarU32(0xFFFFFFFF); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"ranged max at 16 bits", [](BitWriter& w) { w.WriteFloatRanged(10.0f, -10.0f, 10.0f, 16); }, {0xFF, 0xFF}},
        {"ranged above max", [](BitWriter& w) { w.WriteFloatRanged(99.0f, -10.0f, 10.0f, 16); }, {0xFF, 0xFF}},
        {"ranged below min", [](BitWriter& w) { w.WriteFloatRanged(-11.0f, -10.0f, 10.0f, 16); }, {0x00, 0x00}},
        {"ranged empty range", [](BitWriter& w) { w.WriteFloatRanged(5.0f, 5.0f, 5.0f, 16); }, {0x00, 0x00}},
        {"ranged inverted range", [](BitWriter& w) { w.WriteFloatRanged(2.0f, 10.0f, -10.0f, 16); }, {0x00, 0x00}},
        {"ranged NaN value", [](BitWriter& w) { w.WriteFloatRanged(std::nanf(""), -1.0f, 1.0f, 8); }, {0x00}},
        {"ranged max at 32 bits", [](BitWriter& w) { w.WriteFloatRanged(1.0f, 0.0f, 1.0f, 32); },
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"ranged middle at 8 bits", [](BitWriter& w) { w.WriteFloatRanged(0.5f, 0.0f, 1.0f, 8); }, {0x80}},
        {"u64 low half first", [](BitWriter& w) { w.WriteU64(0x0123456789ABCDEFull); },
         {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {"i32 two's complement", [](BitWriter& w) { w.WriteI32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"float bit pattern", [](BitWriter& w) { w.WriteFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
        {"bits keep only the low ones", [](BitWriter& w) { w.WriteBits(0xFF, 4); }, {0x0F}},
        {"zero bits write nothing", [](BitWriter& w) { w.WriteBits(0xFFFFFFFF, 0); }, {}},
        {"bytes off a boundary",
         [](BitWriter& w) {
             // The leading bit pushes the top bit of 0x80 into the next byte, where it joins 0x01
             // shifted left by one: 2 + 1 = 0x03. The third byte holds one carried zero bit and
             // padding.
             w.WriteBool(true);
             const uint8_t bytes[] = {0x80, 0x01};
             w.WriteBytes(core::Span<const uint8_t>(bytes, 2));
         },
         {0x01, 0x03, 0x00}},
        {"writing on after Data starts a new byte",
         [](BitWriter& w) {
             w.WriteBool(true);
             // Data has to flush the lone bit to show it, so the next write starts at byte 1 and
             // the seven padding bits stay in the stream.
             EXPECT_EQ(w.Data().Size(), 1u);
             w.WriteU8(0xAA);
         },
         {0x01, 0xAA}},
    };
    for (const Case& c : cases)
    {
        // A fresh writer for each row keeps a partial byte from one case out of the next.
        BitWriter writer;
        c.write(writer);
        EXPECT_EQ(Bytes(writer), c.bytes) << c.name;
    }
}

TEST(BitWriter, CountsBitsWithoutFlushingAndBytesAfterFlushing)
{
    BitWriter writer;
    writer.WriteBool(true);
    writer.WriteBool(false);
    writer.WriteBool(true);
    // This check must come before ByteCount, which flushes: the three bits become one whole byte,
    // and BitCount reports 8 from then on.
    EXPECT_EQ(writer.BitCount(), 3u);
    EXPECT_EQ(writer.ByteCount(), 1u);
    EXPECT_EQ(writer.BitCount(), 8u);
    writer.Flush(); // on a boundary: nothing more
    EXPECT_EQ(writer.ByteCount(), 1u);
    EXPECT_EQ(Bytes(writer), std::vector<uint8_t>{0x05});
}

TEST(BitWriter, KeepsItsBytesOnItsAllocatorAndResetKeepsTheCapacity)
{
    // Declared outside the inner scope so that it outlives the writer and can show, after the
    // writer's destruction, that the storage was given back.
    test::LiveBytesAllocator allocator;
    {
        BitWriter writer(allocator);
        // Nine bytes are one more than the first allocation of 8 holds, which forces a single
        // growth.
        for (int i = 0; i < 9; ++i)
            writer.WriteU8(uint8_t(i));
        EXPECT_EQ(allocator.live, 16u); // 8 first, then doubled
        writer.Reset();
        EXPECT_EQ(writer.BitCount(), 0u);
        EXPECT_EQ(allocator.live, 16u);
        // After the reset the stream starts again at bit 0, and none of the nine earlier bytes
        // shows in the result.
        writer.WriteBits(3, 2);
        EXPECT_EQ(Bytes(writer), std::vector<uint8_t>{0x03});
    }
    EXPECT_EQ(allocator.live, 0u);
}

TEST(BitReader, ReadsTheGoldensBack)
{
    const std::vector<uint8_t> first = {0xFB, 0x0F};
    BitReader a(View(first));
    EXPECT_TRUE(a.ReadBool());
    EXPECT_EQ(a.ReadBits(3), 5u);
    EXPECT_EQ(a.ReadU8(), 0xFF);
    // 16 bits of input less 1 + 3 + 8 taken leaves the four padding bits.
    EXPECT_EQ(a.RemainingBits(), 4u);

    // Two values back to back: the first must stop at 0x02, whose bit 7 is clear, or the second
    // would start in the wrong place.
    const std::vector<uint8_t> vars = {0xAC, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    BitReader b(View(vars));
    EXPECT_EQ(b.ReadVarU32(), 300u);
    EXPECT_EQ(b.ReadVarU32(), 0xFFFFFFFFu);
    EXPECT_TRUE(b.Ok());
    EXPECT_TRUE(b.AtEnd());

    BitWriter writer;
    writer.WriteFloatRanged(10.0f, -10.0f, 10.0f, 16);
    writer.WriteFloatRanged(-50.0f, -10.0f, 10.0f, 16);
    writer.WriteFloatRanged(1.0f, 0.0f, 1.0f, 32);
    // An empty range still takes its five bits, all zero, so the reader stays in step and gets the
    // lower bound back.
    writer.WriteFloatRanged(7.0f, 3.0f, 3.0f, 5);
    const std::vector<uint8_t> ranged = Bytes(writer);
    BitReader c(View(ranged));
    EXPECT_EQ(c.ReadFloatRanged(-10.0f, 10.0f, 16), 10.0f);
    // The -50 was clamped to the range when written, so the lower bound comes back and not the
    // original value.
    EXPECT_EQ(c.ReadFloatRanged(-10.0f, 10.0f, 16), -10.0f);
    EXPECT_EQ(c.ReadFloatRanged(0.0f, 1.0f, 32), 1.0f);
    EXPECT_EQ(c.ReadFloatRanged(3.0f, 3.0f, 5), 3.0f);
    EXPECT_TRUE(c.Ok());
}

TEST(BitReader, AVarU32TakesFiveGroupsAtMostAndStopsWhereInputEnds)
{
    // Bit 7 set in all six groups: the fifth is taken whole and the sixth is left alone.
    const std::vector<uint8_t> endless = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BitReader a(View(endless));
    EXPECT_EQ(a.ReadVarU32(), 0xFFFFFFFFu);
    // Five groups of 8 bits leave 8 of the 48, so a stream of continue bits can't hold the reader
    // in a loop.
    EXPECT_EQ(a.RemainingBits(), 8u);
    EXPECT_TRUE(a.Ok());
    // The fifth group's bits above its low four fall off the 32-bit result.
    const std::vector<uint8_t> wide = {0x80, 0x80, 0x80, 0x80, 0x7F};
    BitReader b(View(wide));
    EXPECT_EQ(b.ReadVarU32(), 0xF0000000u);

    // 0x81 supplies the value 1 and asks for more, 0x80 adds nothing and asks again, and the third
    // group isn't there. The value so far is returned, so Ok is what tells a cut number from a
    // real 1.
    const std::vector<uint8_t> cut = {0x81, 0x80};
    BitReader c(View(cut));
    EXPECT_EQ(c.ReadVarU32(), 1u);
    EXPECT_FALSE(c.Ok());
    EXPECT_TRUE(c.AtEnd());
}

TEST(BitReader, ARunOutReadKeepsWhatItFoundAndTheErrorStays)
{
    const std::vector<uint8_t> two = {0x34, 0x12};
    BitReader reader(View(two));
    // The 16 bits present fill the low half and the missing high half reads as zero. The input
    // counts as used up even though the read failed.
    EXPECT_EQ(reader.ReadU32(), 0x1234u);
    EXPECT_FALSE(reader.Ok());
    EXPECT_TRUE(reader.AtEnd());
    // Every later read returns its empty value and the flag stays set.
    EXPECT_FALSE(reader.ReadBool());
    EXPECT_EQ(reader.ReadU64(), 0u);
    EXPECT_EQ(reader.ReadFloat(), 0.0f);
    // A ranged read's empty value is its lower bound, not 0.0, because a raw code of zero maps to
    // the minimum.
    EXPECT_EQ(reader.ReadFloatRanged(-3.0f, 4.0f, 9), -3.0f);
    EXPECT_EQ(reader.ReadVarU32(), 0u);
    // A zero-width read needs no input, yet it must not clear the earlier error either.
    EXPECT_EQ(reader.ReadBits(0), 0u);
    EXPECT_FALSE(reader.Ok());

    // ReadBytes fills its whole span: the part of a byte still there, then zeros.
    const std::vector<uint8_t> one = {0xAB, 0xCD};
    BitReader bytes(View(one));
    EXPECT_EQ(bytes.ReadBits(4), 0xBu);
    // Filled with a value the read should never produce, so a byte that ReadBytes left untouched
    // would show as 0xEE.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    bytes.ReadBytes(core::Span<uint8_t>(out, 4));
    // With the low half of 0xAB gone, the first byte is 0xA with 0xD above it, 0xDA. The second
    // gets the last four bits, 0xC, with zeros above.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xDA, 0x0C, 0x00, 0x00}));
    EXPECT_FALSE(bytes.Ok());
    // The same shortage starting on a byte boundary, where whole bytes can be copied: the two
    // present arrive and the third is zeroed.
    const std::vector<uint8_t> aligned = {1, 2};
    BitReader copy(View(aligned));
    uint8_t three[3] = {9, 9, 9};
    copy.ReadBytes(core::Span<uint8_t>(three, 3));
    EXPECT_EQ(std::vector<uint8_t>(three, three + 3), (std::vector<uint8_t>{1, 2, 0}));
    EXPECT_FALSE(copy.Ok());
    // Asking for no bytes of an empty input is no overrun, so the error stays clear.
    BitReader empty(core::Span<const uint8_t>{});
    empty.ReadBytes(core::Span<uint8_t>());
    EXPECT_TRUE(empty.Ok());
    EXPECT_TRUE(empty.AtEnd());
}

TEST(BitReader, IsAtItsEndOnlyOnceEveryBitIsTaken)
{
    const std::vector<uint8_t> one = {0x01};
    BitReader reader(View(one));
    EXPECT_FALSE(reader.AtEnd());
    EXPECT_TRUE(reader.ReadBool());
    EXPECT_FALSE(reader.AtEnd());
    // The zero bits above the value count as input, as a writer's padding does. A reader that
    // stops after its last real value may therefore not be at its end.
    for (int i = 1; i < 8; ++i)
        EXPECT_FALSE(reader.ReadBool());
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(reader.RemainingBits(), 0u);
}

// Every write lands intact wherever the stream stands within a byte, between a prefix and a marker.
TEST(BitStreams, EveryWriteRoundTripsAtEveryBitOffset)
{
    struct Case
    {
        const char* name;
        // Must be the exact number of bits the write appends: the expected bit count, byte count
        // and leftover padding are all computed from it.
        uint32_t bits;
        std::function<void(BitWriter&)> write;
        // Must take exactly the bits the write produced, or the marker after it is read from the
        // wrong place.
        std::function<bool(BitReader&)> readBack;
    };
    // The byte-run lambdas capture this array by reference, so it has to live as long as the cases
    // do.
    const uint8_t payload[] = {0x00, 0xFF, 0x5A, 0x81, 0x7E};
    std::vector<Case> cases = {
        {"bits 10", 10, [](BitWriter& w) { w.WriteBits(0x2A5, 10); }, [](BitReader& r) { return r.ReadBits(10) == 0x2A5; }},
        {"bits 32", 32, [](BitWriter& w) { w.WriteBits(0xFFFFFFFF, 32); },
         [](BitReader& r) { return r.ReadBits(32) == 0xFFFFFFFF; }},
        {"bits 0", 0, [](BitWriter& w) { w.WriteBits(7, 0); }, [](BitReader& r) { return r.ReadBits(0) == 0; }},
        {"bool true", 1, [](BitWriter& w) { w.WriteBool(true); }, [](BitReader& r) { return r.ReadBool(); }},
        {"bool false", 1, [](BitWriter& w) { w.WriteBool(false); }, [](BitReader& r) { return !r.ReadBool(); }},
        {"u8", 8, [](BitWriter& w) { w.WriteU8(0xA5); }, [](BitReader& r) { return r.ReadU8() == 0xA5; }},
        {"u16", 16, [](BitWriter& w) { w.WriteU16(0xBEEF); }, [](BitReader& r) { return r.ReadU16() == 0xBEEF; }},
        {"u32", 32, [](BitWriter& w) { w.WriteU32(0xDEADBEEF); },
         [](BitReader& r) { return r.ReadU32() == 0xDEADBEEF; }},
        {"u64", 64, [](BitWriter& w) { w.WriteU64(0x0123456789ABCDEFull); },
         [](BitReader& r) { return r.ReadU64() == 0x0123456789ABCDEFull; }},
        {"i32", 32, [](BitWriter& w) { w.WriteI32(-123456); }, [](BitReader& r) { return r.ReadI32() == -123456; }},
        {"float", 32, [](BitWriter& w) { w.WriteFloat(-3.5f); }, [](BitReader& r) { return r.ReadFloat() == -3.5f; }},
        {"ranged 12", 12, [](BitWriter& w) { w.WriteFloatRanged(3.25f, -10.0f, 10.0f, 12); },
         [](BitReader& r) {
             const float back = r.ReadFloatRanged(-10.0f, 10.0f, 12);
             // The range of 20 is cut into 4095 steps, and rounding to the nearest is off by at
             // most half a step, 10 / 4095 or about 0.0024. The extra 1e-6 allows for float
             // rounding.
             return std::fabs(back - 3.25f) <= 10.0f / 4095.0f + 1e-6f;
         }},
        {"ranged 32", 32, [](BitWriter& w) { w.WriteFloatRanged(1.0f, 0.0f, 1.0f, 32); },
         [](BitReader& r) { return r.ReadBits(32) == 0xFFFFFFFF; }},
        {"bytes", 40, [&](BitWriter& w) { w.WriteBytes(core::Span<const uint8_t>(payload, 5)); },
         [&](BitReader& r) {
             uint8_t out[5] = {};
             r.ReadBytes(core::Span<uint8_t>(out, 5));
             return std::memcmp(out, payload, 5) == 0;
         }},
        {"no bytes", 0, [](BitWriter& w) { w.WriteBytes(core::Span<const uint8_t>()); },
         [](BitReader& r) {
             r.ReadBytes(core::Span<uint8_t>());
             return true;
         }},
    };
    // The group counts of the variable-length form, at each threshold.
    const struct
    {
        uint32_t value;
        // A group carries seven bits of value, so 127 fits one and 128 needs two. Five are needed
        // from 2^28 on.
        uint32_t groups;
    } vars[] = {{0, 1},       {127, 1},     {128, 2},        {16383, 2},      {16384, 3},         {(1u << 21) - 1, 3},
                {1u << 21, 4}, {(1u << 28) - 1, 4}, {1u << 28, 5}, {0xFFFFFFFF, 5}};
    for (const auto& v : vars)
    {
        // The lambdas run after this loop has ended, so they keep a copy of the value.
        const uint32_t value = v.value;
        cases.push_back({"varu32", v.groups * 8, [value](BitWriter& w) { w.WriteVarU32(value); },
                         [value](BitReader& r) { return r.ReadVarU32() == value; }});
    }

    for (const Case& c : cases)
    {
        for (uint32_t offset = 0; offset < 8; ++offset)
        {
            SCOPED_TRACE(testing::Message() << c.name << " at offset " << offset);
            BitWriter writer;
            // Writes the low `offset` bits of the pattern, nothing at offset 0, to put the write
            // under test at that position. Damage to bits already written shows when the prefix is
            // read back.
            writer.WriteBits(0xA5, offset);
            c.write(writer);
            // The marker's outer bits are both set, so a write that is too long, too short or
            // leaves stray bits upsets it or the counts.
            writer.WriteBits(0x5, 3);
            const uint64_t bits = uint64_t(offset) + c.bits + 3;
            // Has to precede Bytes, whose flush would round the count up. For a u8 at offset 6 it
            // is 6 + 8 + 3 = 17 bits, hence three bytes with seven padding bits.
            EXPECT_EQ(writer.BitCount(), bits);
            const std::vector<uint8_t> bytes = Bytes(writer);
            EXPECT_EQ(bytes.size(), (bits + 7) / 8);

            BitReader reader(View(bytes));
            EXPECT_EQ(reader.ReadBits(offset), 0xA5u & ((1u << offset) - 1));
            EXPECT_TRUE(c.readBack(reader));
            EXPECT_EQ(reader.ReadBits(3), 0x5u);
            EXPECT_TRUE(reader.Ok());
            // Only the zero bits that complete the last byte are left.
            EXPECT_EQ(reader.RemainingBits(), bytes.size() * 8 - bits);
            // At most seven bits are left here, well within the 32 that ReadBits accepts.
            EXPECT_EQ(reader.ReadBits(uint32_t(reader.RemainingBits())), 0u);
            EXPECT_TRUE(reader.AtEnd());
            EXPECT_TRUE(reader.Ok());
        }
    }
}

// Runs of bytes off a byte boundary take a word-wise path: every length around its word and
// register widths, at every offset, must give exactly what writing and reading byte by byte gives.
TEST(BitStreams, ByteRunsMatchByteByByteAtEveryOffsetAndLength)
{
    std::vector<uint8_t> source(1200);
    // The `i >> 3` term breaks the 256-byte repeat that the product alone would have: bytes 256
    // apart differ by 224, so a block taken from the wrong place is noticed.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 131 + (i >> 3) * 7 + 1);
    // No length may exceed the 1200 bytes of source, since the run is a view into it.
    const size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 47, 1024, 1136, 1200};
    for (const size_t length : lengths)
    {
        for (uint32_t offset = 0; offset < 8; ++offset)
        {
            SCOPED_TRACE(testing::Message() << length << " bytes at offset " << offset);
            const core::Span<const uint8_t> run(source.data(), length);
            // `whole` takes the run in one call and `single` byte by byte as the reference, with
            // the same prefix and marker around both.
            BitWriter whole, single;
            whole.WriteBits(0x5A, offset);
            single.WriteBits(0x5A, offset);
            whole.WriteBytes(run);
            for (const uint8_t b : run)
                single.WriteU8(b);
            whole.WriteBits(0x3, 2);
            single.WriteBits(0x3, 2);
            const std::vector<uint8_t> bytes = Bytes(whole);
            // Stops the test on a mismatch, as reading back a wrong stream would only add noise.
            ASSERT_EQ(bytes, Bytes(single));

            BitReader reader(View(bytes));
            EXPECT_EQ(reader.ReadBits(offset), 0x5Au & ((1u << offset) - 1));
            std::vector<uint8_t> back(length);
            reader.ReadBytes(core::Span<uint8_t>(back.data(), back.size()));
            EXPECT_EQ(back, std::vector<uint8_t>(run.begin(), run.end()));
            EXPECT_EQ(reader.ReadBits(2), 0x3u);
            EXPECT_TRUE(reader.Ok());
        }
    }
}

TEST(BitStreams, WidthsOutOfRangeAreReportedAndChangeNothing)
{
    // While this is in scope a failed assertion is recorded and execution goes on, which lets the
    // test see what the rejected calls return.
    test::ScopedAssertCapture capture;
    BitWriter writer;
    writer.WriteBool(true);
    writer.WriteBits(1, 33);
    EXPECT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "bits <= 32");
    EXPECT_EQ(capture.Last().function, "BitWriter::WriteBits");
    writer.WriteFloatRanged(0.5f, 0.0f, 1.0f, 0);
    EXPECT_EQ(capture.Last().expression, "bits >= 1 && bits <= 32");
    EXPECT_EQ(capture.Last().function, "BitWriter::WriteFloatRanged");
    writer.WriteFloatRanged(0.5f, 0.0f, 1.0f, 33);
    // One report for each bad call: a ranged write checks its width itself and doesn't raise a
    // second one through WriteBits.
    EXPECT_EQ(capture.Count(), 3);
    // Just the opening bool is there, so none of the three rejected writes added a bit.
    EXPECT_EQ(writer.BitCount(), 1u);

    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BitReader reader(View(bytes));
    // All 40 bits are available, so the refusal comes from the width alone. It returns zero and
    // takes nothing, as the remaining count below confirms.
    EXPECT_EQ(reader.ReadBits(40), 0u);
    EXPECT_EQ(capture.Last().expression, "bits <= 32");
    EXPECT_EQ(capture.Last().function, "BitReader::ReadBits");
    EXPECT_EQ(reader.ReadFloatRanged(-2.0f, 2.0f, 0), -2.0f);
    EXPECT_EQ(capture.Last().expression, "bits >= 1 && bits <= 32");
    EXPECT_EQ(capture.Last().function, "BitReader::ReadFloatRanged");
    EXPECT_EQ(capture.Count(), 5);
    EXPECT_EQ(reader.RemainingBits(), 40u);
    // A bad width is the caller's mistake and not a shortage of input, so the reader's error flag
    // stays clear.
    EXPECT_TRUE(reader.Ok());
}

using BitWriterDeathTest = ::testing::Test;

// With no capture installed, the same assertion ends the process. The DeathTest suffix makes
// GoogleTest run this suite ahead of the ordinary ones.
TEST_F(BitWriterDeathTest, AWidthAbove32TrapsNamingTheUnitAndTheOperation)
{
    // The statement runs in a child process, so the trap doesn't end the test run. The width is
    // volatile so the compiler can't treat it as a known constant, and the pattern accepts any
    // line number so edits to the source don't break it.
    EXPECT_EXIT(
        {
            BitWriter writer;
            volatile uint32_t width = 33;
            writer.WriteBits(0x1234, width);
        },
        ::testing::KilledBySignal(SIGILL),
        "expression: bits <= 32\n  message   : \\(none\\)\n  location  : Foundation/Net/WireStream:[0-9]+\n"
        "  function  : BitWriter::WriteBits\n");
}
