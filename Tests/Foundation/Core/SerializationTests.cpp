/*
 * Pins down the stored bytes of the binary format and checks how reading copes with truncated,
 * corrupt and deeply nested input. A typical test writes into a memory stream, compares the bytes
 * as hex, rewinds and reads them back with a second serializer; others start from hand-made bytes.
 * Small streams act as a pipe without a size or a disk that fills up, and forwarding allocators
 * measure what a read reserves. One Serialize function per type serves both directions, so field
 * order is the format. Regions, objects and version scopes are closed by whoever opened them, and
 * a failure stays in the serializer's status until the caller asks.
 */
#include "Foundation/Core/Serialization/BinarySerializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace foundation::core;

namespace {

// The eight bytes of each id all differ, so a slip in byte order shows in the expected hex: this
// one is stored as 8877665544332211.
constexpr uint64_t kOwnId = 0x1122334455667788;
constexpr uint64_t kBaseId = 0x0102030405060708;

// Two digits per byte, high half first and in stream order: the byte 0x3f has 3 above and 15
// below, which gives "3f".
std::string Hex(Span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < bytes.Size(); ++i)
    {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Takes two digits per byte and leaves the stream rewound, ready for a reader. A single digit left
// at the end is ignored, and text that is not hex makes std::stoul throw.
void FillFromHex(MemoryStream& stream, const std::string& hex)
{
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        uint8_t byte = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
        stream.Write(&byte, 1);
    }
    stream.Seek(0, sys::SeekOrigin::Begin);
}

// A stream over fixed bytes that cannot tell its size, as a pipe cannot.
class SizelessStream final : public IStream
{
public:
    explicit SizelessStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    int64_t Read(void* destination, int64_t size) override
    {
        // The position never passes the end, so the subtraction cannot wrap. With five bytes,
        // position 3 and a request for four, two are given; at the end the result is 0.
        int64_t n = std::min<int64_t>(size, static_cast<int64_t>(m_bytes.size() - m_position));
        if (n > 0) // an empty vector's data may be null
            std::memcpy(destination, m_bytes.data() + m_position, static_cast<size_t>(n));
        m_position += static_cast<size_t>(n);
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, sys::SeekOrigin) override { return -1; }
    int64_t Tell() const override { return -1; }
    // With -1 here a reader cannot check a stored count against the bytes left, and has to find
    // out by reading.
    int64_t Size() const override { return -1; }
    bool IsValid() const override { return true; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
};

// Accepts `budget` bytes, then writes short (a full disk).
class ShortWriteStream final : public IStream
{
public:
    explicit ShortWriteStream(int64_t budget) : m_budget(budget) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t size) override
    {
        // A budget of 5 takes five bytes of a request for eight and then nothing more. The short
        // count is the sole sign of failure.
        int64_t n = std::min(size, m_budget);
        m_budget -= n;
        return n;
    }
    int64_t Seek(int64_t, sys::SeekOrigin) override { return -1; }
    int64_t Tell() const override { return -1; }
    int64_t Size() const override { return -1; }
    bool IsValid() const override { return true; }

private:
    int64_t m_budget;
};

// Records the largest block asked for, to show that a corrupt count allocates nothing large.
class LargestBlockAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        // A running maximum over single requests, not a sum: many small blocks leave it small.
        largest = size > largest ? size : largest;
        return DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override { DefaultAllocator().Free(ptr); }
    uint64_t largest = 0;
};

// Tracks the live and peak bytes of the blocks it hands out.
class PeakAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        (void)alignment;
        // Free is given no size, so each block carries its own in front. The header takes 16
        // bytes, not the eight it needs, to keep the returned address on a 16-byte boundary; that
        // is the strictest alignment this allocator meets.
        auto* block = static_cast<uint64_t*>(DefaultAllocator().Allocate(size + 16, 16));
        block[0] = size;
        live += size;
        // Both figures count the bytes asked for and leave the header out, so they compare
        // directly with the limits in the tests.
        peak = live > peak ? live : peak;
        return block + 2;
    }
    void Free(void* ptr) override
    {
        // Null has to leave before the step back to the header, which would otherwise read from an
        // invalid address.
        if (!ptr)
            return;
        uint64_t* block = static_cast<uint64_t*>(ptr) - 2;
        live -= block[0];
        DefaultAllocator().Free(block);
    }
    uint64_t live = 0;
    uint64_t peak = 0;
};

// A reflected-style type holding an array of itself, with and without an object per element.
struct Node
{
    Array<Node> children;
};
// The array overload calls back into this one for each element, so the recursion is driven by the
// counts in the stream: one four-byte count per level.
void Serialize(ISerializer& s, Node& node) { Serialize(s, node.children); }

struct KeyedNode
{
    Array<KeyedNode> children;
};
// Opens an object and, inside it, an array, so one node uses two levels of the nesting bound.
void Serialize(ISerializer& s, KeyedNode& node)
{
    s.BeginObject();
    s.Key("children");
    Serialize(s, node.children);
    s.EndObject();
}

// `levels` arrays nested in each other: count 1 at every level but the innermost (count 0).
void FillNestedCounts(MemoryStream& stream, uint32_t levels)
{
    for (uint32_t i = 0; i < levels; ++i)
    {
        // Three levels give the counts 1, 1, 0. The closing 0 ends the recursion, so the input is
        // complete at any depth and a failure can come from the bound alone.
        const uint32_t count = i + 1 < levels ? 1 : 0;
        stream.Write(&count, sizeof(count));
    }
    stream.Seek(0, sys::SeekOrigin::Begin);
}

// Builds a line of `depth` nodes, the root included: 3 gives a root, its child and a grandchild,
// while 0 and 1 both give a bare root.
template <typename N>
N Chain(uint32_t depth)
{
    N root;
    N* at = &root;
    for (uint32_t i = 1; i < depth; ++i)
    {
        at->children.Resize(1);
        // The pointer stays good because the array it points into is not resized again; the next
        // pass resizes the array one level further down.
        at = &at->children[0];
    }
    return root;
}

struct Sample
{
    int32_t id = 0;
    String name;
    float weight = 0.0f;
};

// The binary form drops the keys, so a Sample is recognized by order alone: four bytes of id, the
// name's length and characters, four bytes of weight. Swapping two steps changes the stored
// format.
void Serialize(ISerializer& s, Sample& sample)
{
    s.BeginObject();
    s.Key("id");
    s.Scalar(&sample.id, ScalarKind::I32);
    s.Key("name");
    s.Text(sample.name);
    s.Key("weight");
    s.Scalar(&sample.weight, ScalarKind::F32);
    s.EndObject();
}

// A keyed text encoding in miniature: it records keys and texts, which is all the base's Guid
// text form needs.
class TextLog final : public Serializer
{
public:
    explicit TextLog(SerializeMode mode) : Serializer(mode) {}
    void BeginArray(uint32_t& count) override { (void)count; }
    // Leaves the value untouched and reports no failure; nothing but texts passes through this
    // class.
    void Scalar(void*, ScalarKind) override {}
    void Blob(void*, uint64_t) override {}
    // Writing appends to `texts`. Reading hands out the whole of `input` on every call without
    // using it up, so a test sets it before the read it is meant for.
    void Text(String& text) override
    {
        if (IsWriting())
            texts.emplace_back(reinterpret_cast<const char*>(text.Data()), text.Size());
        else
            text = String(StringView(reinterpret_cast<const char8_t*>(input.data()), input.size()));
    }
    std::vector<std::string> texts;
    std::string input;
};

} // namespace

TEST(BinarySerializer, ScalarsAreLittleEndianAtTheirKindsWidth)
{
    struct Case
    {
        ScalarKind kind;
        uint64_t bits;  // the value's bytes, little-endian in the low end
        const char* hex;
    };
    const Case cases[] = {
        {ScalarKind::Bool, 1, "01"},
        {ScalarKind::I8, 0xfe, "fe"},
        {ScalarKind::U8, 0x7f, "7f"},
        {ScalarKind::I16, 0xfffe, "feff"},
        {ScalarKind::U16, 0x1234, "3412"},
        {ScalarKind::I32, 0xfffffffe, "feffffff"},
        {ScalarKind::U32, 0x12345678, "78563412"},
        {ScalarKind::I64, 0xfffffffffffffffe, "feffffffffffffff"},
        {ScalarKind::U64, 0x0102030405060708, "0807060504030201"},
        {ScalarKind::F32, 0x3f800000, "0000803f"},            // 1.0f
        {ScalarKind::F64, 0x3ff0000000000000, "000000000000f03f"}, // 1.0
        {static_cast<ScalarKind>(11), 0x55, ""},
        {static_cast<ScalarKind>(200), 0x55, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        MemoryStream stream(DefaultAllocator());
        // The serializer gets the address of a 64-bit variable whatever the kind. On a
        // little-endian machine the low bytes lie at that address, so a narrower kind sees just
        // its own.
        uint64_t value = c.bits;
        {
            BinarySerializer writer(stream, SerializeMode::Write);
            writer.Scalar(&value, c.kind);
            // A kind outside the known ones writes no byte and is no failure either.
            EXPECT_TRUE(writer.IsOk());
        }
        EXPECT_EQ(Hex(stream.Bytes()), c.hex);

        stream.Seek(0, sys::SeekOrigin::Begin);
        // A read fills only the kind's width, so the rest must start at zero: the I16 bytes "feff"
        // turn 0 into 0xfffe. Unknown kinds, marked by empty hex, read nothing; there the variable
        // starts at the expected value and must keep it.
        uint64_t back = c.hex[0] ? 0 : c.bits;
        BinarySerializer reader(stream, SerializeMode::Read);
        reader.Scalar(&back, c.kind);
        EXPECT_TRUE(reader.IsOk());
        EXPECT_EQ(back, c.bits);
    }
}

TEST(BinarySerializer, KeysAndObjectsLeaveNoTrace)
{
    MemoryStream stream(DefaultAllocator());
    BinarySerializer writer(stream, SerializeMode::Write);
    int32_t i = -1;
    float f = 2.0f;
    bool b = true;
    writer.BeginObject();
    writer.Key("i");
    writer.Scalar(&i, ScalarKind::I32);
    writer.Key("f");
    writer.Scalar(&f, ScalarKind::F32);
    writer.Key("b");
    writer.Scalar(&b, ScalarKind::Bool);
    writer.EndObject();
    // Nine bytes in all: four for -1, four for 2.0f and one for the bool, with nothing in between
    // for names or braces.
    EXPECT_EQ(Hex(stream.Bytes()), "ffffffff0000004001");
    // True even for a name that was not written, because there are no names to look through. The
    // answer is no evidence that a field is present.
    EXPECT_TRUE(writer.HasKey("anything"));
    EXPECT_FALSE(writer.IsSelfDescribing());
    String description;
    writer.DescribeFailure(description);
    EXPECT_EQ(description.Size(), 0u);
}

TEST(BinarySerializer, TextGuidAndBlobBytes)
{
    MemoryStream stream(DefaultAllocator());
    {
        BinarySerializer writer(stream, SerializeMode::Write);
        String empty;
        String abc(u8"abc");
        Guid guid(0x0102030405060708, 0x1112131415161718);
        uint8_t blob[2] = {0xaa, 0xbb};
        writer.Text(empty);
        writer.Text(abc);
        writer.GuidValue(guid);
        writer.Blob(blob, 0);
        // Neither call stores a length: the blob of size 0 leaves nothing and this one just its
        // two bytes. The reader has to know the size beforehand.
        writer.RawBytes(blob, 2);
        EXPECT_TRUE(writer.IsOk());
    }
    // The expected bytes are the empty text as a bare length word, then "abc" behind its length 3,
    // then the Guid with its high half first and each half little-endian, then the raw bytes.
    EXPECT_EQ(Hex(stream.Bytes()), "00000000"
                                   "03000000616263"
                                   "0807060504030201"
                                   "1817161514131211"
                                   "aabb");

    stream.Seek(0, sys::SeekOrigin::Begin);
    BinarySerializer reader(stream, SerializeMode::Read);
    // Starts non-empty, so the stored length 0 must clear it and not merely add nothing.
    String empty(u8"was here");
    String abc;
    Guid guid;
    uint8_t blob[2] = {};
    reader.Text(empty);
    reader.Text(abc);
    reader.GuidValue(guid);
    reader.Blob(blob, 0);
    reader.Blob(blob, 2);
    EXPECT_TRUE(reader.IsOk());
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_TRUE(StringView(abc.Data(), abc.Size()) == StringView(u8"abc"));
    EXPECT_EQ(guid, Guid(0x0102030405060708, 0x1112131415161718));
    EXPECT_EQ(blob[0], 0xaa);
    EXPECT_EQ(blob[1], 0xbb);
    // Everything written has been used up; a wrong width in one of the reads would leave the
    // position short of the end.
    EXPECT_EQ(stream.Tell(), stream.Size());
}

TEST(BinarySerializer, StoredBoolByteOtherThanZeroOrOneReadsAsTrue)
{
    MemoryStream stream(DefaultAllocator());
    // Three single bools 02, ff, 00, then an array with count 3 and the bytes 00, 02, ff, so the
    // scalar path and the bulk path meet the same odd values.
    FillFromHex(stream, "02ff00" "03000000" "0002ff");
    BinarySerializer reader(stream, SerializeMode::Read);
    // The third value starts as true so that the stored 00 has to change it.
    bool values[3] = {false, false, true};
    for (bool& value : values)
        reader.Scalar(&value, ScalarKind::Bool);
    Array<bool> bulk;
    Serialize(reader, bulk);
    ASSERT_TRUE(reader.IsOk());
    ASSERT_EQ(bulk.Size(), 3u);

    // The bytes are compared instead of the bools, because a bool whose memory holds 2 may still
    // test as true while being an invalid value. A stored 02 must arrive as 1.
    uint8_t bytes[6];
    std::memcpy(bytes, values, 3);
    std::memcpy(bytes + 3, bulk.Data(), 3);
    const uint8_t expected[6] = {1, 1, 0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
}

TEST(BinarySerializer, ArraysOfEachElementFamily)
{
    MemoryStream stream(DefaultAllocator());
    Array<float> floats;
    floats.PushBack(1.0f);
    floats.PushBack(-2.0f);
    Array<uint16_t> none;
    Array<String> texts;
    texts.PushBack(String(u8"a"));
    texts.PushBack(String(u8""));
    Array<Guid> guids;
    guids.PushBack(Guid(1, 2));
    Array<Sample> samples;
    samples.PushBack(Sample{7, String(u8"x"), 0.5f});
    {
        BinarySerializer writer(stream, SerializeMode::Write);
        Serialize(writer, floats);
        Serialize(writer, none);
        Serialize(writer, texts);
        Serialize(writer, guids);
        Serialize(writer, samples);
        EXPECT_TRUE(writer.IsOk());
    }
    // Each array is a count followed by its elements. Floats lie back to back, and the empty array
    // is a bare count. Texts bring their own lengths, and the Sample shows as id 7, name "x" and
    // weight 0.5, without any frame around it.
    EXPECT_EQ(Hex(stream.Bytes()), "02000000" "0000803f" "000000c0"
                                   "00000000"
                                   "02000000" "0100000061" "00000000"
                                   "01000000" "0100000000000000" "0200000000000000"
                                   "01000000" "07000000" "0100000078" "0000003f");

    stream.Seek(0, sys::SeekOrigin::Begin);
    BinarySerializer reader(stream, SerializeMode::Read);
    Array<float> floats2;
    Array<uint16_t> none2;
    // An element left from before must be gone after a stored count of 0, since reading replaces
    // the contents.
    none2.PushBack(9);
    Array<String> texts2;
    Array<Guid> guids2;
    Array<Sample> samples2;
    Serialize(reader, floats2);
    Serialize(reader, none2);
    Serialize(reader, texts2);
    Serialize(reader, guids2);
    Serialize(reader, samples2);
    ASSERT_TRUE(reader.IsOk());
    ASSERT_EQ(floats2.Size(), 2u);
    EXPECT_EQ(floats2[1], -2.0f);
    EXPECT_EQ(none2.Size(), 0u);
    ASSERT_EQ(texts2.Size(), 2u);
    EXPECT_EQ(texts2[0].Size(), 1u);
    ASSERT_EQ(guids2.Size(), 1u);
    EXPECT_EQ(guids2[0], Guid(1, 2));
    ASSERT_EQ(samples2.Size(), 1u);
    EXPECT_EQ(samples2[0].id, 7);
    EXPECT_EQ(samples2[0].weight, 0.5f);
}

TEST(BinarySerializer, LargeBulkArrayArrivesWholeInPieces)
{
    // Large enough to take many pieces of the bulk read, with an odd tail; a misplaced piece
    // shows as a wrong value at its offset.
    Array<uint32_t> values;
    // 262147 elements, a little over one megabyte. The multiplier is odd, so the products modulo
    // 2^32 are all different and no two pieces can be swapped unnoticed.
    for (uint32_t i = 0; i < (1u << 18) + 3; ++i)
        values.PushBack(i * 2654435761u);
    MemoryStream stream(DefaultAllocator());
    {
        BinarySerializer writer(stream, SerializeMode::Write);
        Serialize(writer, values);
        ASSERT_TRUE(writer.IsOk());
    }
    std::vector<uint8_t> raw(stream.Bytes().Data(), stream.Bytes().Data() + stream.Size());
    for (bool sizeless : {false, true})
    {
        SCOPED_TRACE(sizeless ? "sizeless" : "memory");
        stream.Seek(0, sys::SeekOrigin::Begin);
        SizelessStream pipe(raw);
        // The cast gives both branches the type IStream, which the conditional needs to yield a
        // reference and not a copy.
        IStream& input = sizeless ? static_cast<IStream&>(pipe) : stream;
        BinarySerializer reader(input, SerializeMode::Read);
        Array<uint32_t> back;
        Serialize(reader, back);
        ASSERT_TRUE(reader.IsOk());
        ASSERT_EQ(back.Size(), values.Size());
        EXPECT_EQ(std::memcmp(back.Data(), values.Data(), values.Size() * sizeof(uint32_t)), 0);
    }
}

TEST(BinarySerializer, FramedRegionsNestAndSkipWhatTheReaderLeaves)
{
    MemoryStream stream(DefaultAllocator());
    {
        BinarySerializer writer(stream, SerializeMode::Write);
        // A region without contents still takes a length word of 0.
        writer.BeginFramedRegion();
        writer.EndFramedRegion();
        uint8_t a = 0xa1, b = 0xb2, c = 0xc3, tail = 0xee;
        // This region's length covers all that lies inside it, the inner length word included: 1
        // for a, 4 + 1 for the inner region and 1 for c make 7.
        writer.BeginFramedRegion();
        writer.Scalar(&a, ScalarKind::U8);
        writer.BeginFramedRegion();
        writer.Scalar(&b, ScalarKind::U8);
        writer.EndFramedRegion();
        writer.Scalar(&c, ScalarKind::U8);
        writer.EndFramedRegion();
        writer.Scalar(&tail, ScalarKind::U8);
        writer.EndFramedRegion(); // no open region: nothing
        EXPECT_TRUE(writer.IsOk());
    }
    EXPECT_EQ(Hex(stream.Bytes()), "00000000"
                                   "07000000" "a1" "01000000" "b2" "c3"
                                   "ee");

    stream.Seek(0, sys::SeekOrigin::Begin);
    BinarySerializer reader(stream, SerializeMode::Read);
    Array<uint8_t> rest;
    EXPECT_FALSE(reader.RawRemainder(rest)); // outside any region
    reader.BeginFramedRegion();
    EXPECT_TRUE(reader.RawRemainder(rest));
    EXPECT_EQ(rest.Size(), 0u);
    reader.EndFramedRegion();
    // One of the seven bytes is read here. Closing the region has to step over the other six, the
    // inner region among them, or the next scalar would pick up a length byte instead of 0xee.
    reader.BeginFramedRegion();
    uint8_t first = 0;
    reader.Scalar(&first, ScalarKind::U8); // the rest of the region stays unread
    reader.EndFramedRegion();
    uint8_t tail = 0;
    reader.Scalar(&tail, ScalarKind::U8);
    EXPECT_TRUE(reader.IsOk());
    EXPECT_EQ(first, 0xa1);
    EXPECT_EQ(tail, 0xee);
}

TEST(BinarySerializer, NestingOfArraysAndObjectsIsBounded)
{
    struct Case
    {
        uint32_t levels;
        ErrorCode expected;
    };
    // A stream of "count 1" words far deeper than any stack holds, and both sides of the bound.
    for (Case c : {Case{kMaxSerializedNesting, ErrorCode::Ok}, Case{kMaxSerializedNesting + 1, ErrorCode::OutOfRange},
                   Case{1000000, ErrorCode::OutOfRange}})
    {
        SCOPED_TRACE(c.levels);
        MemoryStream stream(DefaultAllocator());
        FillNestedCounts(stream, c.levels);
        // The outermost array is the first level already, so the counts in the stream equal the
        // levels opened while reading.
        Array<Node> top;
        BinarySerializer reader(stream, SerializeMode::Read);
        Serialize(reader, top);
        EXPECT_EQ(reader.GetStatus(), c.expected);
    }

    // An object around each element counts as a level of its own; writing fails past the bound
    // as reading does, and balanced calls do not add up.
    for (Case c : {Case{kMaxSerializedNesting / 2, ErrorCode::Ok}, Case{kMaxSerializedNesting / 2 + 1, ErrorCode::OutOfRange}})
    {
        SCOPED_TRACE(c.levels);
        // Two levels per node: half the bound in nodes just fits, and one node more goes past it.
        KeyedNode root = Chain<KeyedNode>(c.levels);
        MemoryStream stream(DefaultAllocator());
        {
            BinarySerializer writer(stream, SerializeMode::Write);
            Serialize(writer, root);
            // Writing the same tree twice shows that closing a level lowers the depth again;
            // otherwise the second pass would begin at the bound and fail.
            Serialize(writer, root);
            EXPECT_EQ(writer.GetStatus(), c.expected);
        }
        // A failed write leaves no complete document, so there is nothing to read back.
        if (c.expected != ErrorCode::Ok)
            continue;
        stream.Seek(0, sys::SeekOrigin::Begin);
        BinarySerializer reader(stream, SerializeMode::Read);
        KeyedNode first, second;
        Serialize(reader, first);
        Serialize(reader, second);
        EXPECT_TRUE(reader.IsOk());
        // The root counts as one, as it does in Chain. The walk follows the second tree, which
        // reads correctly only if the first one was used up exactly.
        uint32_t depth = 1;
        for (KeyedNode* at = &second; at->children.Size() == 1; at = &at->children[0])
            ++depth;
        EXPECT_EQ(depth, c.levels);
    }
}

namespace {

// A type holding an array of itself whose every level draws from one allocator, so the memory of
// a whole nested read can be measured.
PeakAllocator* g_nodeAllocator = nullptr;
struct TalliedNode
{
    // The initializer runs for each node, also for those an array makes while reading, where no
    // allocator could be passed in. The global must therefore be set before the first node exists,
    // and the allocator must outlive the last.
    Array<TalliedNode> children{*g_nodeAllocator};
};
void Serialize(ISerializer& s, TalliedNode& node) { Serialize(s, node.children); }

} // namespace

TEST(BinarySerializer, NestedCountClaimsReserveBoundedMemory)
{
    // Every level claims as many elements as the bytes left allow, then the next level opens;
    // past the chain a count no stream holds fails the read. Reserving what the bytes left can
    // hold at every open level would take the input's size once per level.
    constexpr uint32_t kLevels = 200;
    constexpr uint32_t kFiller = 1u << 20;
    std::vector<uint8_t> bytes(kLevels * sizeof(uint32_t) + kFiller, 0xFF);
    for (uint32_t level = 0; level < kLevels; ++level)
    {
        // Behind the last count there are exactly this many bytes, and behind the earlier ones
        // more. A check of one byte per element therefore passes at every level and the
        // reservation itself is put to the test.
        const uint32_t claim = kFiller;
        std::memcpy(bytes.data() + level * sizeof(uint32_t), &claim, sizeof(claim));
    }
    for (bool sized : {true, false})
    {
        SCOPED_TRACE(sized ? "in memory" : "without a size");
        PeakAllocator allocator;
        g_nodeAllocator = &allocator;
        ErrorCode status = ErrorCode::Ok;
        {
            // The inner block destroys the root and the reader before the figures are looked at;
            // `live` could not be 0 while a node still held memory.
            MemoryStream memory(DefaultAllocator());
            memory.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
            memory.Seek(0, sys::SeekOrigin::Begin);
            SizelessStream pipe(bytes);
            IStream& input = sized ? static_cast<IStream&>(memory) : pipe;
            TalliedNode root;
            BinarySerializer reader(input, SerializeMode::Read);
            Serialize(reader, root);
            status = reader.GetStatus();
            // An element whose read failed is not kept. The failure comes from the innermost
            // level, so each level above drops its element too, up to the root.
            EXPECT_EQ(root.children.Size(), 0u);
        }
        g_nodeAllocator = nullptr;
        EXPECT_NE(status, ErrorCode::Ok);
        // The limit is about 4 MB; reservations of the input's size at all 200 levels would add up
        // to some 200 MB.
        EXPECT_LE(allocator.peak, 4 * bytes.size());
        EXPECT_EQ(allocator.live, 0u);
    }
}

// Regions nested by the data: each level holds a value, the next region and a trailing value that
// the reader reads only at even levels. Reading keeps one buffer for the whole outermost region,
// so memory stays linear in the input however deep the regions go (a buffer per level would take
// about half the input's length times its size: some 80 MB here).
TEST(BinarySerializer, DeeplyNestedRegionsReadInMemoryLinearInTheInput)
{
    constexpr uint32_t kLevels = 4096;
    constexpr uint64_t kLinearBound = 8; // the input once, a few words of bookkeeping per level
    MemoryStream stream(DefaultAllocator());
    {
        PeakAllocator memory;
        // The serializer's own buffers come from the measured allocator, whereas the stream uses
        // the default one and so stays out of the figures.
        BinarySerializer writer(stream, SerializeMode::Write, memory);
        for (uint32_t i = 0; i < kLevels; ++i)
        {
            writer.BeginFramedRegion();
            writer.Scalar(&i, ScalarKind::U32);
        }
        // The decrement sits in the condition so that the unsigned counter visits 4095 down to 0
        // and stops, without a comparison below zero. Trailers are thus written from the inside
        // out, as the regions close.
        for (uint32_t i = kLevels; i-- > 0;)
        {
            // The mixed value differs from level to level, since 4096 levels fit in 16 bits, so a
            // trailer read at the wrong level is noticed.
            uint16_t trailer = static_cast<uint16_t>(i ^ 0x5a5a);
            writer.Scalar(&trailer, ScalarKind::U16);
            writer.EndFramedRegion();
        }
        EXPECT_TRUE(writer.IsOk());
        EXPECT_LE(memory.peak, kLinearBound * static_cast<uint64_t>(stream.Size()));
    }
    // Ten bytes a level: four of length, four of value and two of trailer, 40960 in all.
    ASSERT_EQ(stream.Size(), int64_t(kLevels) * 10);

    stream.Seek(0, sys::SeekOrigin::Begin);
    PeakAllocator memory;
    BinarySerializer reader(stream, SerializeMode::Read, memory);
    uint32_t wrongValues = 0;
    for (uint32_t i = 0; i < kLevels; ++i)
    {
        reader.BeginFramedRegion();
        uint32_t value = 0;
        reader.Scalar(&value, ScalarKind::U32);
        // Mismatches are counted and checked once at the end, so a single slip does not report
        // thousands of failures.
        wrongValues += value != i;
    }
    for (uint32_t i = kLevels; i-- > 0;)
    {
        // At odd levels the two trailer bytes are left for the closing call to skip. The next
        // trailer out is right only if the position then lands exactly behind the inner region.
        if (i % 2 == 0)
        {
            uint16_t trailer = 0;
            reader.Scalar(&trailer, ScalarKind::U16);
            wrongValues += trailer != static_cast<uint16_t>(i ^ 0x5a5a);
        }
        reader.EndFramedRegion();
    }
    uint8_t past = 0;
    reader.Scalar(&past, ScalarKind::U8); // the input ends with the outermost region
    // Running out of input is reported as Internal. It also shows that the regions together ended
    // where the stream does, with no byte over.
    EXPECT_EQ(reader.GetStatus(), ErrorCode::Internal);
    EXPECT_EQ(wrongValues, 0u);
    // Eight times 40960 bytes is a limit of 327680, far below what one buffer per level would
    // need.
    EXPECT_LE(memory.peak, kLinearBound * static_cast<uint64_t>(stream.Size()));
}

TEST(BinarySerializer, RawRemainderCarriesTheUnreadRestOfARegion)
{
    MemoryStream stream(DefaultAllocator());
    // A region of length 4: one byte the reader knows and three it does not.
    FillFromHex(stream, "04000000" "01" "020304");
    Array<uint8_t> rest;
    {
        BinarySerializer reader(stream, SerializeMode::Read);
        reader.BeginFramedRegion();
        uint8_t first = 0;
        reader.Scalar(&first, ScalarKind::U8);
        EXPECT_TRUE(reader.RawRemainder(rest));
        reader.EndFramedRegion();
        EXPECT_TRUE(reader.IsOk());
    }
    EXPECT_EQ(Hex(Span<const uint8_t>(rest)), "020304");

    MemoryStream out(DefaultAllocator());
    BinarySerializer writer(out, SerializeMode::Write);
    uint8_t first = 0x01;
    writer.BeginFramedRegion();
    writer.Scalar(&first, ScalarKind::U8);
    // The same call works the other way round for a writer and appends the saved bytes. Data a
    // reader does not understand can so be carried along, and the output equals the input byte for
    // byte.
    EXPECT_TRUE(writer.RawRemainder(rest));
    writer.EndFramedRegion();
    EXPECT_EQ(Hex(out.Bytes()), "0400000001020304");
}

TEST(BinarySerializer, TruncatedInputFailsWithInternalAndKeepsIt)
{
    // Every proper prefix of a document is truncated input.
    MemoryStream full(DefaultAllocator());
    // Writing and reading share this one list of fields, so both go through the same steps. It
    // takes in a scalar, a region with a text, a bulk array and a Guid, and the cuts fall inside
    // each of them.
    auto visit = [](BinarySerializer& s, uint32_t& u, String& text, Array<double>& values, Guid& guid) {
        s.Scalar(&u, ScalarKind::U32);
        s.BeginFramedRegion();
        s.Text(text);
        s.EndFramedRegion();
        Serialize(s, values);
        s.GuidValue(guid);
    };
    {
        uint32_t u = 5;
        String text(u8"hello");
        Array<double> values;
        values.Resize(3, 0.25);
        Guid guid(3, 4);
        BinarySerializer writer(full, SerializeMode::Write);
        visit(writer, u, text, values, guid);
        ASSERT_TRUE(writer.IsOk());
    }
    Span<const uint8_t> bytes = full.Bytes();
    // Stops before the full size, because the whole document is valid. The first pass hands the
    // reader an empty stream.
    for (uint64_t cut = 0; cut < bytes.Size(); ++cut)
    {
        SCOPED_TRACE(cut);
        MemoryStream prefix(DefaultAllocator());
        prefix.Write(bytes.Data(), static_cast<int64_t>(cut));
        prefix.Seek(0, sys::SeekOrigin::Begin);
        BinarySerializer reader(prefix, SerializeMode::Read);
        uint32_t u = 0;
        String text;
        Array<double> values;
        Guid guid;
        visit(reader, u, text, values, guid);
        // The status is the same wherever the cut falls, also between two fields, where the next
        // read finds nothing.
        EXPECT_EQ(reader.GetStatus(), ErrorCode::Internal);
        // A later failure must not replace the first, or the cause of the trouble would be lost.
        reader.FailPayload(ErrorCode::NotSupported);
        EXPECT_EQ(reader.GetStatus(), ErrorCode::Internal);
        EXPECT_FALSE(reader.IsPayloadOk());
    }
}

TEST(BinarySerializer, CorruptCountsFailWithoutLargeAllocations)
{
    enum class Field
    {
        ArrayCount,
        TextLength,
        RegionLength,
    };
    struct Case
    {
        const char* name;
        Field field;
        std::string hex;
    };
    // The counts are little-endian: "03000000" claims three elements with two bytes behind it, too
    // few even at one byte each. In the last case the region holds four bytes, all used by the
    // count itself, so its elements would lie outside the region.
    const Case cases[] = {
        {"array count", Field::ArrayCount, "ffffffff" "0102"},
        {"array count just past the end", Field::ArrayCount, "03000000" "0102"},
        {"text length", Field::TextLength, "fffffff0" "616263"},
        {"region length", Field::RegionLength, "ffffffff" "00"},
        {"count inside a region", Field::RegionLength, "04000000" "ffffff7f"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool sizeless : {false, true})
        {
            MemoryStream memory(DefaultAllocator());
            FillFromHex(memory, c.hex);
            // The pipe needs its own copy of the bytes, since SizelessStream keeps a vector.
            std::vector<uint8_t> raw(memory.Bytes().Data(), memory.Bytes().Data() + memory.Size());
            SizelessStream pipe(raw);
            IStream& input = sizeless ? static_cast<IStream&>(pipe) : memory;

            LargestBlockAllocator allocator;
            BinarySerializer reader(input, SerializeMode::Read);
            // Just the targets use this allocator, so `largest` shows what the stored count made
            // the array or text reserve, and not the reader's own buffers.
            Array<uint32_t> numbers(allocator);
            String text(allocator);
            if (c.field == Field::ArrayCount)
                Serialize(reader, numbers);
            else if (c.field == Field::TextLength)
                reader.Text(text);
            else
            {
                reader.BeginFramedRegion();
                Serialize(reader, numbers);
                reader.EndFramedRegion();
            }
            EXPECT_EQ(reader.GetStatus(), ErrorCode::Internal);
            // A few bytes of input must not buy megabytes, even where the size is unknown.
            EXPECT_LE(allocator.largest, 256u * 1024u);
            EXPECT_LE(numbers.Size(), 1u);
        }
    }
}

TEST(BinarySerializer, ShortWritesFailAndTheContextReportsThem)
{
    SerializerContextFactory factory = BinarySerializerFactory();
    // The text takes seven bytes, four of length and three of characters. The budgets run out
    // before the first byte, inside the length word, and one byte before the end.
    for (int64_t budget : {0, 3, 6})
    {
        SCOPED_TRACE(budget);
        ShortWriteStream stream(budget);
        UniquePtr<SerializerContext> context = factory(stream, SerializeMode::Write);
        ASSERT_TRUE(context);
        Serializer& s = *context->GetSerializer();
        EXPECT_TRUE(s.IsWriting());
        String text(u8"abc");
        s.Text(text);
        // Text returns nothing, so the short write comes to light in the status that Flush hands
        // back.
        EXPECT_EQ(context->Flush(stream), ErrorCode::Internal);
    }
    ShortWriteStream roomy(64);
    UniquePtr<SerializerContext> context = factory(roomy, SerializeMode::Write);
    uint32_t value = 1;
    context->GetSerializer()->Scalar(&value, ScalarKind::U32);
    // Four bytes fit in a budget of 64; the same path must report success when nothing was cut
    // off.
    EXPECT_TRUE(context->Flush(roomy).IsOk());
}

TEST(BinarySerializer, RegionEndingOnAFullDiskFails)
{
    // The region needs eight bytes, four of length and four of value, so the budget of 5 runs out
    // in the middle.
    ShortWriteStream stream(5);
    BinarySerializer writer(stream, SerializeMode::Write);
    uint32_t value = 1;
    writer.BeginFramedRegion();
    writer.Scalar(&value, ScalarKind::U32);
    EXPECT_TRUE(writer.IsOk()); // still in memory
    // The length stands in front of the contents but is known only now, so the region reaches the
    // stream when it is closed, and a full disk shows no earlier. Checking the status before this
    // call would miss it.
    writer.EndFramedRegion();
    EXPECT_EQ(writer.GetStatus(), ErrorCode::Internal);
}

TEST(Serializer, VersionScopesAnswerForTheInnermostScopeOnly)
{
    TextLog s(SerializeMode::Read);
    EXPECT_EQ(s.Version(), 0u);
    EXPECT_EQ(s.Version(kOwnId), 0u);
    s.PopVersionScope(); // none open: nothing

    // The first entry of a scope is the type itself: Version() without an id gives that entry's
    // version, here 3. Other entries are found by id.
    const SerializedDataVersion outer[] = {{kOwnId, 3}, {kBaseId, 1}};
    const SerializedDataVersion inner[] = {{kBaseId, 5}};
    s.PushVersionScope(outer, 2);
    EXPECT_EQ(s.Version(), 3u);
    EXPECT_EQ(s.Version(kBaseId), 1u);
    s.PushVersionScope(inner, 1);
    EXPECT_EQ(s.Version(), 5u);
    // An id missing from the inner scope gives 0 and is not looked up further out, so nested
    // payloads cannot pick up each other's versions.
    EXPECT_EQ(s.Version(kOwnId), 0u); // only in the outer scope
    // An empty scope hides the outer ones as well and answers 0, the same as having no scope at
    // all.
    s.PushVersionScope(nullptr, 0);
    EXPECT_EQ(s.Version(), 0u);
    s.PopVersionScope();
    s.PopVersionScope();
    EXPECT_EQ(s.Version(), 3u);
    EXPECT_EQ(s.Version(kBaseId), 1u);
    s.PopVersionScope();
    EXPECT_EQ(s.Version(), 0u);
}

TEST(Serializer, FirstFailureWins)
{
    TextLog s(SerializeMode::Write);
    EXPECT_TRUE(s.IsOk());
    EXPECT_TRUE(s.IsPayloadOk());
    // A payload failure marks the serializer as failed too, and the later, different code does not
    // take its place.
    s.FailPayload(ErrorCode::NotSupported);
    s.Fail(ErrorCode::Internal);
    EXPECT_EQ(s.GetStatus(), ErrorCode::NotSupported);
    EXPECT_FALSE(s.IsPayloadOk());
}

TEST(Serializer, GuidTravelsAsTextAndBadTextLeavesItAlone)
{
    const Guid guid(0x0123456789abcdef, 0x0000000000000001);
    TextLog writer(SerializeMode::Write);
    Guid copy = guid;
    writer.GuidValue(copy);
    ASSERT_EQ(writer.texts.size(), 1u);
    // The 32 digits are grouped 8-4-4-4-12 with the high half first. The low half, which is 1,
    // fills the last two groups.
    EXPECT_EQ(writer.texts[0], "01234567-89ab-cdef-0000-000000000001");

    TextLog reader(SerializeMode::Read);
    Guid read;
    // Upper case is read as well, although writing gives lower case.
    reader.input = "01234567-89AB-CDEF-0000-000000000001";
    reader.GuidValue(read);
    EXPECT_EQ(read, guid);
    // Bad text leaves the value from the previous read and the status stays good, so a caller
    // cannot tell from the status that no Guid was taken over.
    reader.input = "not a guid";
    reader.GuidValue(read);
    EXPECT_EQ(read, guid);
    EXPECT_TRUE(reader.IsOk());
}

TEST(VersionHeader, WritesOneEntryPerVersionedTypeAndOpensAScope)
{
    const SerializedDataVersion expected[] = {{kOwnId, 2}, {kBaseId, 1}};
    MemoryStream stream(DefaultAllocator());
    BinarySerializer writer(stream, SerializeMode::Write);
    VersionHeader(writer, expected, 2, 0);
    // A count, then for each entry eight bytes of id and four of version.
    EXPECT_EQ(Hex(stream.Bytes()), "02000000"
                                   "8877665544332211" "02000000"
                                   "0807060504030201" "01000000");
    EXPECT_EQ(writer.Version(), 2u);
    EXPECT_EQ(writer.Version(kBaseId), 1u);
    // VersionHeader leaves its scope open so that the fields after it can ask for versions;
    // closing it is up to the caller.
    writer.PopVersionScope();

    MemoryStream single(DefaultAllocator());
    BinarySerializer unversioned(single, SerializeMode::Write);
    // The type's own entry is written even at version 0. Its id lets a reader notice a payload of
    // some other type.
    const SerializedDataVersion zero[] = {{kOwnId, 0}};
    VersionHeader(unversioned, zero, 1, 0);
    EXPECT_EQ(Hex(single.Bytes()), "01000000" "8877665544332211" "00000000");
}

TEST(VersionHeader, ReadingAcceptsOnlyMatchingOrSupportedOlderLayouts)
{
    struct Case
    {
        const char* name;
        std::vector<SerializedDataVersion> stored;
        uint32_t current;
        // The oldest stored version still accepted, with 0 for none: stored 2 against current 3
        // passes with a minimum of 2, but fails with 0.
        uint32_t minimum;
        bool accepted;
    };
    const Case cases[] = {
        {"same version", {{kOwnId, 3}, {kBaseId, 1}}, 3, 0, true},
        {"older, no minimum", {{kOwnId, 2}, {kBaseId, 1}}, 3, 0, false},
        {"older, at minimum", {{kOwnId, 2}, {kBaseId, 1}}, 3, 2, true},
        {"older, below minimum", {{kOwnId, 1}, {kBaseId, 1}}, 3, 2, false},
        {"newer", {{kOwnId, 4}, {kBaseId, 1}}, 3, 2, false},
        {"other type", {{kBaseId, 3}, {kBaseId, 1}}, 3, 0, false},
        {"base version differs", {{kOwnId, 3}, {kBaseId, 2}}, 3, 0, false},
        {"one entry fewer", {{kOwnId, 3}}, 3, 0, false},
        {"one entry more", {{kOwnId, 3}, {kBaseId, 1}, {kBaseId, 1}}, 3, 0, false},
        {"no entries", {}, 3, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryStream stream(DefaultAllocator());
        {
            BinarySerializer writer(stream, SerializeMode::Write);
            uint32_t count = static_cast<uint32_t>(c.stored.size());
            // The header is put together by hand, because VersionHeader would write just the list
            // it is given as expected, and these cases need a stored one that differs.
            writer.BeginArray(count);
            for (SerializedDataVersion entry : c.stored)
            {
                writer.Scalar(&entry.typeId, ScalarKind::U64);
                writer.Scalar(&entry.version, ScalarKind::U32);
            }
            // A value right behind the header, to show where the reader stands afterwards.
            uint32_t marker = 0xabcd;
            writer.Scalar(&marker, ScalarKind::U32);
        }
        stream.Seek(0, sys::SeekOrigin::Begin);
        const SerializedDataVersion expected[] = {{kOwnId, c.current}, {kBaseId, 1}};
        BinarySerializer reader(stream, SerializeMode::Read);
        VersionHeader(reader, expected, 2, c.minimum);
        EXPECT_EQ(reader.IsPayloadOk(), c.accepted);
        // A mismatch is NotSupported, as distinct from the Internal that damaged input gives.
        EXPECT_EQ(reader.GetStatus(), c.accepted ? ErrorCode::Ok : ErrorCode::NotSupported);
        // The scope holds what was read, failed or not, so the caller's pop stays balanced.
        EXPECT_EQ(reader.Version(), c.stored.empty() ? 0u : c.stored[0].version);
        uint32_t marker = 0;
        reader.Scalar(&marker, ScalarKind::U32);
        // Even a refused header is read to its end, with fewer or more entries than expected, and
        // the failure does not block later reads. The caller can so go on behind it.
        EXPECT_EQ(marker, 0xabcdu);
        reader.PopVersionScope();
        EXPECT_EQ(reader.Version(), 0u);
    }
}

TEST(VersionHeader, SeventeenthAndLaterEntriesAreNotRecorded)
{
    std::vector<SerializedDataVersion> chain;
    // Ids 100 to 119 with versions 1 to 20, so an id tells its place in the chain.
    for (uint64_t i = 0; i < 20; ++i)
        chain.push_back({100 + i, static_cast<uint32_t>(i + 1)});
    MemoryStream stream(DefaultAllocator());
    BinarySerializer writer(stream, SerializeMode::Write);
    VersionHeader(writer, chain.data(), 20, 0);
    // 196 bytes: the count and 16 entries of 12 bytes. Id 115 is the sixteenth and last one kept;
    // 116 is unknown to the scope and answers 0.
    EXPECT_EQ(stream.Size(), 4 + 16 * 12);
    EXPECT_EQ(writer.Version(115), 16u);
    EXPECT_EQ(writer.Version(116), 0u);

    stream.Seek(0, sys::SeekOrigin::Begin);
    BinarySerializer reader(stream, SerializeMode::Read);
    // The reader is given all 20 types and must shorten them in the same way, or the stored count
    // of 16 would look like a different chain.
    VersionHeader(reader, chain.data(), 20, 0);
    EXPECT_TRUE(reader.IsOk());
}

// Texts and bytes looked at where they lie give what the copying reads give, value for value and
// status for status, for every cut of a document, in memory or not, inside a region or outside.
TEST(BinarySerializer, InPlaceViewsReadWhatCopiesRead)
{
    const std::string longText(300, 'x');
    MemoryStream full(DefaultAllocator());
    {
        BinarySerializer writer(full, SerializeMode::Write);
        uint16_t small = 0xBEEF;
        String shortText(u8"hello");
        String empty;
        String longOne(StringView(reinterpret_cast<const char8_t*>(longText.data()), longText.size()));
        uint8_t payload[5] = {1, 2, 3, 4, 5};
        uint32_t count = sizeof payload;
        Guid guid(3, 4);
        writer.Scalar(&small, ScalarKind::U16);
        writer.Text(shortText);
        writer.BeginFramedRegion();
        writer.Text(longOne);
        writer.BeginArray(count);
        writer.Blob(payload, count);
        writer.EndArray();
        writer.EndFramedRegion();
        writer.Text(empty);
        writer.GuidValue(guid);
        ASSERT_TRUE(writer.IsOk());
    }
    struct Outcome
    {
        ErrorCode status;
        std::vector<std::string> values;
        // Compares the status and all values in one step, so two reads can be checked against each
        // other whole.
        bool operator==(const Outcome&) const = default;
    };
    // Runs the same sequence of reads either way; only texts and the byte block differ in how they
    // are fetched.
    const auto read = [](IStream& stream, bool inPlace) {
        BinarySerializer s(stream, SerializeMode::Read);
        Outcome out;
        const auto text = [&] {
            // Holds old text on purpose: after a failed read both ways must agree on the result,
            // and leftovers in one of them would show.
            String scratch(u8"stale");
            if (!inPlace)
            {
                s.Text(scratch);
                out.values.emplace_back(reinterpret_cast<const char*>(scratch.Data()), scratch.Size());
                return;
            }
            const StringView view = s.TextView(scratch);
            // The view may point into the scratch string or the reader's memory, so the characters
            // are copied before either goes away.
            out.values.emplace_back(reinterpret_cast<const char*>(view.Data()), view.Size());
        };
        uint16_t small = 0;
        s.Scalar(&small, ScalarKind::U16);
        out.values.push_back(std::to_string(small));
        text();
        s.BeginFramedRegion();
        text();
        uint32_t count = 0;
        s.BeginArray(count);
        // A null result means that the bytes cannot be looked at in place, and the copying read
        // below takes over. For a count of 0 neither is needed.
        const uint8_t* at = inPlace ? s.ReadInPlace(count) : nullptr;
        std::vector<uint8_t> copy(count);
        if (!at && count != 0)
            s.Blob(copy.data(), count);
        out.values.emplace_back(at ? reinterpret_cast<const char*>(at) : reinterpret_cast<const char*>(copy.data()),
                                count);
        s.EndArray();
        s.EndFramedRegion();
        text();
        Guid guid;
        s.GuidValue(guid);
        out.values.push_back(std::to_string(guid.high) + ":" + std::to_string(guid.low));
        out.status = s.GetStatus();
        return out;
    };
    const Span<const uint8_t> bytes = full.Bytes();
    // Includes the full size, so the last pass compares a complete document and the earlier ones a
    // cut one.
    for (uint64_t cut = 0; cut <= bytes.Size(); ++cut)
    {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> prefix(bytes.Data(), bytes.Data() + cut);
        MemoryStream copied(DefaultAllocator());
        MemoryStream viewed(DefaultAllocator());
        copied.Write(prefix.data(), int64_t(cut));
        viewed.Write(prefix.data(), int64_t(cut));
        copied.Seek(0, sys::SeekOrigin::Begin);
        viewed.Seek(0, sys::SeekOrigin::Begin);
        // A stream that cannot tell its size fails differently on a cut; it is compared with itself.
        SizelessStream pipedCopied(prefix);
        SizelessStream pipedViewed(prefix);
        const Outcome expected = read(copied, false);
        EXPECT_EQ(read(viewed, true), expected);
        EXPECT_EQ(read(pipedViewed, true), read(pipedCopied, false));
        EXPECT_EQ(expected.status, cut == bytes.Size() ? ErrorCode::Ok : ErrorCode::Internal);
        if (cut == bytes.Size())
        {
            // 48879 is 0xBEEF in decimal, and "3:4" joins the two halves of the Guid.
            EXPECT_EQ(expected.values, (std::vector<std::string>{"48879", "hello", longText, "\x01\x02\x03\x04\x05", "",
                                                                  "3:4"}));
        }
    }
}

// Texts move in place when the target is in memory and through stream calls otherwise; both must
// give the same bytes and the same texts, at every length around the in-place bounds, outside and
// inside a framed region.
TEST(BinarySerializer, TextsReadAndWriteAlikeInMemoryAndThroughStreams)
{
    const uint32_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 255, 256, 257, 300};
    // Repeats the alphabet, so a lost or shifted character shows: length 28 ends in "zab".
    auto textOf = [](uint32_t length) {
        String text;
        for (uint32_t i = 0; i < length; ++i)
            text.PushBack(static_cast<char8_t>(u8'a' + i % 26));
        return text;
    };
    auto writeAll = [&](IStream& stream, bool framed) {
        BinarySerializer writer(stream, SerializeMode::Write);
        if (framed)
            writer.BeginFramedRegion();
        for (uint32_t length : lengths)
        {
            String text = textOf(length);
            writer.Text(text);
        }
        if (framed)
            writer.EndFramedRegion();
        EXPECT_TRUE(writer.IsOk());
    };
    for (bool framed : {false, true})
    {
        MemoryStream direct(DefaultAllocator());
        writeAll(direct, framed);
        MemoryStream behind(DefaultAllocator());
        {
            // The buffer of seven bytes is smaller than most of the texts, so lengths and
            // characters fall across its edges. The block ends the buffered stream before the
            // comparison, so that what it still holds reaches `behind`.
            BufferedStream buffered(behind, 7);
            writeAll(buffered, framed);
        }
        EXPECT_EQ(Hex(direct.Bytes()), Hex(behind.Bytes())) << "framed " << framed;

        direct.Seek(0, sys::SeekOrigin::Begin);
        BinarySerializer reader(direct, SerializeMode::Read);
        if (framed)
            reader.BeginFramedRegion();
        // Each text lands in a string that held something else, inline or on the heap.
        String text = textOf(40);
        // One string takes all the texts in turn, so short ones overwrite long ones and later ones
        // outgrow it again.
        for (uint32_t length : lengths)
        {
            reader.Text(text);
            EXPECT_TRUE(text.GetView() == textOf(length).GetView()) << "length " << length << " framed " << framed;
            // The byte after the last character must be zero, also when a short text replaces a
            // longer one; otherwise Data() could not be used as a C string.
            EXPECT_EQ(text.Data()[text.Size()], 0);
        }
        if (framed)
            reader.EndFramedRegion();
        EXPECT_TRUE(reader.IsOk());
        EXPECT_EQ(direct.Tell(), direct.Size());
    }

    // A short text whose length claims more than is left fails and leaves the rest unread.
    MemoryStream truncated(DefaultAllocator());
    // The length says 5 and three characters follow.
    FillFromHex(truncated, "05000000616263");
    BinarySerializer reader(truncated, SerializeMode::Read);
    String text(u8"kept?");
    reader.Text(text);
    EXPECT_EQ(reader.GetStatus(), ErrorCode::Internal);
}

// Reading structs into an array that already holds elements or has room: the elements read are
// kept, the one whose read failed is not, and none of the old ones is left behind.
TEST(BinarySerializer, StructArrayReadOverOldElementsKeepsOnlyWholeElements)
{
    // Two whole Samples: id 1, name "x", weight 1.0, and id 2, name "xy", weight 2.0. The failing
    // cases add a third with an id and a name length of 5, but no characters.
    const std::string twoGood = "01000000" "0100000078" "0000803f"
                                "02000000" "020000007879" "00000040";
    struct Case
    {
        const char* name;
        std::string hex;
        uint64_t held;     // old elements in the array before the read
        uint64_t room;     // its capacity
        ErrorCode status;
        uint64_t read;     // elements after the read
    };
    const Case cases[] = {
        {"third fails, nothing held", "03000000" + twoGood + "03000000" "05000000", 0, 8, ErrorCode::Internal, 2},
        {"third fails, one held", "03000000" + twoGood + "03000000" "05000000", 1, 8, ErrorCode::Internal, 2},
        {"third fails, five held", "03000000" + twoGood + "03000000" "05000000", 5, 8, ErrorCode::Internal, 2},
        {"two read over five", "02000000" + twoGood, 5, 5, ErrorCode::Ok, 2},
        {"two read over one, no room", "02000000" + twoGood, 1, 1, ErrorCode::Ok, 2},
        {"none read over three", "00000000", 3, 3, ErrorCode::Ok, 0},
    };
    for (const Case& c : cases)
    {
        MemoryStream stream(DefaultAllocator());
        FillFromHex(stream, c.hex);
        Array<Sample> samples;
        // Reserving first fixes the starting capacity, and no case holds more than that, so
        // filling does not grow the array. The read meets free room or, in the case with one old
        // element and room for one, has to grow.
        samples.Reserve(c.room);
        for (uint64_t i = 0; i < c.held; ++i)
            samples.PushBack(Sample{9, String(u8"an old name too long to be inline"), 9.0f});
        BinarySerializer reader(stream, SerializeMode::Read);
        Serialize(reader, samples);
        EXPECT_EQ(reader.GetStatus(), c.status) << c.name;
        ASSERT_EQ(samples.Size(), c.read) << c.name;
        if (c.read == 2)
        {
            EXPECT_EQ(samples[0].id, 1) << c.name;
            EXPECT_TRUE(samples[0].name.GetView() == StringView(u8"x")) << c.name;
            EXPECT_EQ(samples[1].id, 2) << c.name;
            EXPECT_TRUE(samples[1].name.GetView() == StringView(u8"xy")) << c.name;
            // The weight is the last field of the last whole element; 2.0 instead of the old 9.0
            // shows that the element was read to its end.
            EXPECT_EQ(samples[1].weight, 2.0f) << c.name;
        }
    }
}
