/*
 * Pins down the wire form of replicated fields. WriteFieldValue and ReadFieldValue handle one
 * Variant, and the bytes they produce are compared literally, so a change of width, byte order or
 * component order fails here. ReplicatedProperties gives the list of fields of a type, and
 * WriteReplicatedState and ReadReplicatedState walk that list for a whole object. The stream
 * carries no names or types, so both ends must agree on the list and its order. The remaining
 * tests cover what happens with unsupported types, short payloads, non-finite values and read-only
 * fields.
 */
#include "Foundation/Core/Log.h"
#include "Foundation/NetReplication/ReplicatedFields.h"
#include "Foundation/Net/WireStream.h"
#include "Foundation/NetReplication/ReplicationTestTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace foundation;
using replication_test::AllFields;

namespace {

// Collects log lines for as long as it exists: the constructor adds it to the global logger and
// the destructor removes it, so the logger is not left with a pointer to a dead sink. The logger
// holds its address, so it must not be moved or copied while in use.
struct FieldLogSink final : core::ILogSink
{
    FieldLogSink() { core::GlobalLogger().AddSink(this); }
    ~FieldLogSink() override { core::GlobalLogger().RemoveSink(this); }
    // Copies category and message into owned strings, because the views need not outlive the call.
    // The casts turn the text units of core::StringView into plain char for std::string.
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        lines.push_back({level, std::string(reinterpret_cast<const char*>(category.Data()), category.Size()),
                         std::string(reinterpret_cast<const char*>(message.Data()), message.Size())});
    }
    struct Line
    {
        core::LogLevel level;
        std::string category;
        std::string message;
    };
    std::vector<Line> lines;
};

// Copies the written bytes out, so they stay valid independently of the writer and can be cut
// short by a test.
std::vector<uint8_t> Bytes(net::BitWriter& writer)
{
    const core::Span<const uint8_t> data = writer.Data();
    return std::vector<uint8_t>(data.Data(), data.Data() + data.Size());
}

// Makes a span that does not own its data. The vector must outlive the reader built on it, which
// is why the tests keep the bytes in a named variable.
core::Span<const uint8_t> View(const std::vector<uint8_t>& bytes)
{
    return core::Span<const uint8_t>(bytes.data(), bytes.size());
}

std::vector<std::string> Names(core::Span<const core::PropertyInfo* const> list)
{
    std::vector<std::string> names;
    for (const core::PropertyInfo* property : list)
        names.emplace_back(property->name);
    return names;
}

// One value with its expected type, its exact width in bits and its exact bytes on the wire.
struct EncodingRow
{
    const char* name;
    core::Variant value;
    const core::TypeInfo* type;
    uint64_t bits;
    std::vector<uint8_t> bytes;
};

} // namespace

// Values are sent low byte first. For example 1.0f is 0x3F800000 and gives 00 00 80 3F, and -2 as
// i16 is 0xFFFE and gives FE FF. Vectors send their components one after another, and a bool takes
// a single bit.
TEST(ReplicatedFieldEncoding, EachTypeHasItsWidthBytesAndReadsBackAsItself)
{
    const std::vector<EncodingRow> rows = {
        {"bool", core::Variant::From(true), &core::TypeOf<bool>(), 1, {0x01}},
        {"f32", core::Variant::From(1.0f), &core::TypeOf<float>(), 32, {0x00, 0x00, 0x80, 0x3F}},
        // The bit pattern 0x3FF0000000000000, low 32 bits first.
        {"f64", core::Variant::From(1.0), &core::TypeOf<double>(), 64, {0, 0, 0, 0, 0x00, 0x00, 0xF0, 0x3F}},
        {"i8", core::Variant::From(int8_t(-1)), &core::TypeOf<int8_t>(), 8, {0xFF}},
        {"u8", core::Variant::From(uint8_t(200)), &core::TypeOf<uint8_t>(), 8, {0xC8}},
        {"i16", core::Variant::From(int16_t(-2)), &core::TypeOf<int16_t>(), 16, {0xFE, 0xFF}},
        {"u16", core::Variant::From(uint16_t(0x1234)), &core::TypeOf<uint16_t>(), 16, {0x34, 0x12}},
        {"i32", core::Variant::From(int32_t(-3)), &core::TypeOf<int32_t>(), 32, {0xFD, 0xFF, 0xFF, 0xFF}},
        {"u32", core::Variant::From(uint32_t(0xDEADBEEF)), &core::TypeOf<uint32_t>(), 32, {0xEF, 0xBE, 0xAD, 0xDE}},
        {"i64", core::Variant::From(int64_t(-4)), &core::TypeOf<int64_t>(), 64,
         {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"u64", core::Variant::From(uint64_t(0x0123456789ABCDEFull)), &core::TypeOf<uint64_t>(), 64,
         {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {"Float2", core::Variant::From(core::Float2(1.0f, -2.0f)), &core::TypeOf<core::Float2>(), 64,
         {0, 0, 0x80, 0x3F, 0, 0, 0x00, 0xC0}},
        {"Float3", core::Variant::From(core::Float3(1.0f, 2.0f, 3.0f)), &core::TypeOf<core::Float3>(), 96,
         {0, 0, 0x80, 0x3F, 0, 0, 0x00, 0x40, 0, 0, 0x40, 0x40}},
        {"Float4", core::Variant::From(core::Float4(1.0f, 2.0f, 3.0f, 4.0f)), &core::TypeOf<core::Float4>(), 128,
         {0, 0, 0x80, 0x3F, 0, 0, 0x00, 0x40, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40}},
        // Storage order x, y, z, w: 0.5, -0.5, 0.25, 1.
        {"Quaternion", core::Variant::From(core::Quaternion(0.5f, -0.5f, 0.25f, 1.0f)),
         &core::TypeOf<core::Quaternion>(), 128,
         {0, 0, 0x00, 0x3F, 0, 0, 0x00, 0xBF, 0, 0, 0x80, 0x3E, 0, 0, 0x80, 0x3F}},
    };
    // One row for each of the 15 field types that AllFields carries. A new supported type needs a
    // row here too.
    ASSERT_EQ(rows.size(), 15u);
    for (const EncodingRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(net::IsFieldTypeSupported(row.type));
        net::BitWriter writer;
        ASSERT_TRUE(net::WriteFieldValue(writer, row.value));
        EXPECT_EQ(writer.BitCount(), row.bits);
        const std::vector<uint8_t> bytes = Bytes(writer);
        EXPECT_EQ(bytes, row.bytes);

        net::BitReader reader(View(bytes));
        core::Variant out;
        ASSERT_TRUE(net::ReadFieldValue(reader, row.type, out));
        EXPECT_TRUE(reader.Ok());
        // The type has to come back exactly, since signed and unsigned integers of one width look
        // the same on the wire.
        EXPECT_EQ(out.Type(), row.type);
        // Compares bit patterns, so a floating-point value that is merely close does not pass.
        EXPECT_EQ(std::memcmp(out.Data(), row.value.Data(), row.type->size), 0);
    }
}

// The bool takes bit 0 and the i8 the next eight bits. The nine set bits fill the first byte,
// 0xFF, and leave one in the second, 0x01. Padding after the bool would give 0x01, 0xFF instead.
TEST(ReplicatedFieldEncoding, ValuesFollowOneAnotherWithoutAlignment)
{
    net::BitWriter writer;
    ASSERT_TRUE(net::WriteFieldValue(writer, core::Variant::From(true)));
    ASSERT_TRUE(net::WriteFieldValue(writer, core::Variant::From(int8_t(-1))));
    EXPECT_EQ(writer.BitCount(), 9u);
    const std::vector<uint8_t> bytes = Bytes(writer);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x01}));

    // -1 comes back as the i8 -1, not the u8 255.
    net::BitReader reader(View(bytes));
    core::Variant flag;
    core::Variant small;
    ASSERT_TRUE(net::ReadFieldValue(reader, &core::TypeOf<bool>(), flag));
    ASSERT_TRUE(net::ReadFieldValue(reader, &core::TypeOf<int8_t>(), small));
    ASSERT_TRUE(small.Is<int8_t>());
    EXPECT_FALSE(small.Is<uint8_t>());
    EXPECT_EQ(*static_cast<const int8_t*>(small.Data()), -1);
    EXPECT_TRUE(*static_cast<const bool*>(flag.Data()));
}

// A refused type returns false before the stream or the output is touched, so the caller's
// position in the stream stays valid.
TEST(ReplicatedFieldEncoding, OtherTypesAreRefusedAndTouchNothing)
{
    const core::TypeInfo* unsupported[] = {nullptr, &core::TypeOf<core::String>(), &core::TypeOf<char>(),
                                           &core::TypeOf<AllFields>()};
    for (const core::TypeInfo* type : unsupported)
        EXPECT_FALSE(net::IsFieldTypeSupported(type));

    net::BitWriter writer;
    // Starts from three bits already written, so the later count also shows that a refusal neither
    // adds padding nor resets the writer.
    writer.WriteBits(5, 3);
    EXPECT_FALSE(net::WriteFieldValue(writer, core::Variant()));
    EXPECT_FALSE(net::WriteFieldValue(writer, core::Variant::From(core::String(u8"text"))));
    EXPECT_EQ(writer.BitCount(), 3u);

    const std::vector<uint8_t> bytes = {0x12, 0x34};
    net::BitReader reader(View(bytes));
    // A known value in out makes it visible if a refused read clears or replaces it.
    core::Variant out = core::Variant::From(int32_t(9));
    EXPECT_FALSE(net::ReadFieldValue(reader, &core::TypeOf<core::String>(), out));
    EXPECT_FALSE(net::ReadFieldValue(reader, nullptr, out));
    ASSERT_TRUE(out.Is<int32_t>());
    EXPECT_EQ(*static_cast<const int32_t*>(out.Data()), 9);
    EXPECT_EQ(reader.RemainingBits(), 16u);

    // A read past the end is still a read; the reader says it ran out.
    core::Variant wide;
    // Asks for 64 bits where 16 remain. The return value only says that the type is supported, so
    // callers must also check Ok() before they use the result.
    EXPECT_TRUE(net::ReadFieldValue(reader, &core::TypeOf<uint64_t>(), wide));
    EXPECT_FALSE(reader.Ok());
}

// The order of this list is the order on the wire, so moving a replicated property changes the
// format.
TEST(ReplicatedFieldLists, FollowDeclarationOrderAndComeFromTheCache)
{
    replication_test::RegisterTypes();
    const core::TypeInfo& all = core::TypeOf<AllFields>();
    const auto list = net::ReplicatedProperties(all);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"flag", "f32", "f64", "i8", "u8", "i16", "u16", "i32", "u32",
                                                     "i64", "u64", "f2", "f3", "f4", "q"}));
    for (const core::PropertyInfo* property : list)
        EXPECT_TRUE(net::IsReplicated(*property));
    const auto again = net::ReplicatedProperties(all);
    // The same address means that the second call returned the stored list and did not build a new
    // one.
    EXPECT_EQ(again.Data(), list.Data());
    EXPECT_EQ(again.Size(), list.Size());

    // Near-miss names and a nameless attribute do not mark a property.
    const core::TypeInfo& unmarked = core::TypeOf<replication_test::Unmarked>();
    EXPECT_EQ(net::ReplicatedProperties(unmarked).Size(), 0u);
    EXPECT_FALSE(net::IsReplicated(unmarked.properties[0]));
    EXPECT_FALSE(net::IsReplicated(unmarked.properties[1]));
}

// A marked property of unsupported type is left out of the list, and the others stay. The warning
// comes when the list is built, so the sink has to exist before the first request for Labelled; a
// list already in the cache would log nothing.
TEST(ReplicatedFieldLists, AnUnsupportedTypeIsLeftOutWithOneWarning)
{
    replication_test::RegisterTypes();
    FieldLogSink sink;
    const core::TypeInfo& labelled = core::TypeOf<replication_test::Labelled>();
    EXPECT_EQ(Names(net::ReplicatedProperties(labelled)), (std::vector<std::string>{"speed"}));
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].level, core::LogLevel::Warning);
    EXPECT_EQ(sink.lines[0].category, "Net");
    EXPECT_EQ(sink.lines[0].message,
              "replicated field 'label' on 'Labelled' has an unsupported type - excluded from replication");
    // IsReplicated looks at the type as well as the mark, so it agrees with the list.
    EXPECT_FALSE(net::IsReplicated(labelled.properties[1]));

    EXPECT_EQ(Names(net::ReplicatedProperties(labelled)), (std::vector<std::string>{"speed"}));
    // Still one line: the second call took the list from the cache and did not warn again.
    EXPECT_EQ(sink.lines.size(), 1u);
}

// The integers lie near the ends of their ranges, so a lost high bit or a wrong sign shows. For
// example 250 does not fit in an i8, and 18000000000000000000 does not fit in an i64.
TEST(ReplicatedState, RoundTripsEveryFieldType)
{
    replication_test::RegisterTypes();
    AllFields source;
    source.flag = true;
    source.f32 = -1.5f;
    source.f64 = 1e300;
    source.i8 = -100;
    source.u8 = 250;
    source.i16 = -30000;
    source.u16 = 60000;
    source.i32 = -2000000000;
    source.u32 = 4000000000u;
    source.i64 = -9000000000000000000ll;
    source.u64 = 18000000000000000000ull;
    source.f2 = {1.0f, 2.0f};
    source.f3 = {3.0f, 4.0f, 5.0f};
    source.f4 = {6.0f, 7.0f, 8.0f, 9.0f};
    source.q = {0.0f, 0.0f, 0.70710677f, 0.70710677f};

    net::BitWriter writer;
    EXPECT_EQ(net::WriteReplicatedState(writer, core::Instance::From(&source)), 15u);
    // The widths add up: 1 for the bool, 96 for f32 and f64, 240 for the eight integers and 64 +
    // 96 + 128 + 128 = 416 for the vectors and the quaternion, together 753.
    EXPECT_EQ(writer.BitCount(), 753u);
    const std::vector<uint8_t> bytes = Bytes(writer);
    // 753 bits fill 94 bytes and one bit of the next, so the payload takes 95.
    EXPECT_EQ(bytes.size(), 95u);

    AllFields target;
    net::BitReader reader(View(bytes));
    EXPECT_EQ(net::ReadReplicatedState(reader, core::Instance::From(&target)), 15u);
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(std::memcmp(&target.f2, &source.f2, sizeof source.f2), 0);
    EXPECT_EQ(std::memcmp(&target.f3, &source.f3, sizeof source.f3), 0);
    EXPECT_EQ(std::memcmp(&target.f4, &source.f4, sizeof source.f4), 0);
    EXPECT_EQ(std::memcmp(&target.q, &source.q, sizeof source.q), 0);
    EXPECT_EQ(target.flag, source.flag);
    EXPECT_EQ(target.f32, source.f32);
    EXPECT_EQ(target.f64, source.f64);
    EXPECT_EQ(target.i8, source.i8);
    EXPECT_EQ(target.u8, source.u8);
    EXPECT_EQ(target.i16, source.i16);
    EXPECT_EQ(target.u16, source.u16);
    EXPECT_EQ(target.i32, source.i32);
    EXPECT_EQ(target.u32, source.u32);
    EXPECT_EQ(target.i64, source.i64);
    EXPECT_EQ(target.u64, source.u64);
}

// Fields read in full before the end are assigned and counted. The one that runs out is not, and
// it keeps the value it had.
TEST(ReplicatedState, ATruncatedPayloadStopsAtTheFieldThatRunsOut)
{
    replication_test::RegisterTypes();
    // Exactly the 12 bytes of the position.
    net::BitWriter writer;
    ASSERT_TRUE(net::WriteFieldValue(writer, core::Variant::From(core::Float3(1.0f, 2.0f, 3.0f))));
    ASSERT_TRUE(net::WriteFieldValue(writer, core::Variant::From(core::Quaternion(0.0f, 1.0f, 0.0f, 0.0f))));
    std::vector<uint8_t> bytes = Bytes(writer);
    // The position takes 96 bits, which is 12 bytes, so the cut removes the rotation entirely.
    bytes.resize(12);

    replication_test::Pose pose;
    net::BitReader reader(View(bytes));
    EXPECT_EQ(net::ReadReplicatedState(reader, core::Instance::From(&pose)), 1u);
    EXPECT_EQ(pose.position.x, 1.0f);
    EXPECT_EQ(pose.position.y, 2.0f);
    EXPECT_EQ(pose.position.z, 3.0f);
    // The rotation that was cut off had y = 1 and w = 0. Finding w = 1 and y = 0 shows that the
    // default identity was left in place.
    EXPECT_EQ(pose.rotation.w, 1.0f);
    EXPECT_EQ(pose.rotation.y, 0.0f);
}

// The reader checks a field for NaN and infinity before it assigns it, and stops there. The
// returned count is then the number of fields that came before it.
TEST(ReplicatedState, ANonFiniteValueEndsTheReadLikeATruncation)
{
    replication_test::RegisterTypes();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // A NaN in the position of (position, rotation): nothing is assigned.
    {
        net::BitWriter writer;
        writer.WriteFloat(1.0f);
        writer.WriteFloat(nan);
        writer.WriteFloat(3.0f);
        for (int i = 0; i < 4; ++i)
            writer.WriteFloat(0.5f);
        const std::vector<uint8_t> bytes = Bytes(writer);
        replication_test::Pose pose;
        net::BitReader reader(View(bytes));
        EXPECT_EQ(net::ReadReplicatedState(reader, core::Instance::From(&pose)), 0u);
        // The 1.0 sent for x is finite but is not assigned either: a field is taken whole or not
        // at all.
        EXPECT_EQ(pose.position.x, 0.0f);
        EXPECT_EQ(pose.position.y, 0.0f);
        // The rotation after the bad field was sent as 0.5 in each component. It stays at its
        // default because the read has ended.
        EXPECT_EQ(pose.rotation.w, 1.0f);
    }

    // Every float-bearing type, at its place in the full list: the fields before it arrive.
    struct Case
    {
        const char* name;
        // The place of the spoiled field in the replicated list, counted from 0. It equals the
        // number of fields that arrive before it, so it is also the expected return value.
        uint64_t index;
        void (*spoil)(AllFields&);
    };
    // Static, because the lambdas below become plain function pointers and so cannot capture the
    // local nan and inf.
    static float s_nan = nan;
    static float s_inf = inf;
    const Case cases[] = {
        {"f32 NaN", 1, [](AllFields& o) { o.f32 = s_nan; }},
        {"f64 infinity", 2, [](AllFields& o) { o.f64 = -std::numeric_limits<double>::infinity(); }},
        {"Float2 y", 11, [](AllFields& o) { o.f2.y = s_inf; }},
        {"Float3 z", 12, [](AllFields& o) { o.f3.z = s_nan; }},
        {"Float4 w", 13, [](AllFields& o) { o.f4.w = -s_inf; }},
        {"Quaternion w", 14, [](AllFields& o) { o.q.w = s_nan; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AllFields source;
        source.flag = true;
        source.u64 = 77;
        source.f2 = {5.0f, 5.0f};
        source.f3 = {6.0f, 6.0f, 6.0f};
        source.f4 = {7.0f, 7.0f, 7.0f, 7.0f};
        c.spoil(source);
        net::BitWriter writer;
        // Writing does not check for finite values: all 15 fields go out, and the refusal happens
        // on the reading side.
        ASSERT_EQ(net::WriteReplicatedState(writer, core::Instance::From(&source)), 15u);
        const std::vector<uint8_t> bytes = Bytes(writer);

        AllFields target;
        net::BitReader reader(View(bytes));
        EXPECT_EQ(net::ReadReplicatedState(reader, core::Instance::From(&target)), c.index);
        EXPECT_TRUE(target.flag);
        // u64 has index 10, so 77 arrives only if the spoiled field comes later. In the f32 and
        // f64 cases the read ends earlier and the default 0 remains.
        EXPECT_EQ(target.u64, c.index > 10 ? 77u : 0u);
        EXPECT_TRUE(std::isfinite(target.f32) && std::isfinite(target.f64) && std::isfinite(target.f2.y) &&
                    std::isfinite(target.f3.z) && std::isfinite(target.f4.w) && std::isfinite(target.q.w));
        // The quaternion is last in the list, so in none of the cases is it assigned.
        EXPECT_EQ(target.q.w, 1.0f);
    }
}

// The read-only serial keeps its 7, but its 32 bits still have to be consumed. If they were
// skipped over without reading, count would receive 1234 in place of 55.
TEST(ReplicatedState, AReadOnlyFieldIsConsumedButNotAssigned)
{
    replication_test::RegisterTypes();
    net::BitWriter writer;
    writer.WriteU32(1234);
    writer.WriteU32(55);
    const std::vector<uint8_t> bytes = Bytes(writer);

    replication_test::Guarded guarded;
    net::BitReader reader(View(bytes));
    // The count includes the read-only field, so it tells how many fields were read, not how many
    // were changed.
    EXPECT_EQ(net::ReadReplicatedState(reader, core::Instance::From(&guarded)), 2u);
    EXPECT_EQ(guarded.serial, 7u);
    EXPECT_EQ(guarded.count, 55u);
    EXPECT_TRUE(reader.AtEnd());

    // Writing still sends the read-only field, so both ends stay in step.
    net::BitWriter echo;
    EXPECT_EQ(net::WriteReplicatedState(echo, core::Instance::From(&guarded)), 2u);
    EXPECT_EQ(echo.BitCount(), 64u);
}

// A type without marked fields, an empty Instance and an Instance without a type are all treated
// as an empty list: nothing is written and nothing is read.
TEST(ReplicatedState, NothingToReplicateIsZeroBitsAndZeroFields)
{
    replication_test::RegisterTypes();
    replication_test::Unmarked unmarked;
    // With all bits set, a read that wrongly took place would change a or b from zero.
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF};
    const core::Instance instances[] = {core::Instance::From(&unmarked), core::Instance(),
                                        core::Instance(&unmarked, nullptr)};
    for (const core::Instance& instance : instances)
    {
        net::BitWriter writer;
        EXPECT_EQ(net::WriteReplicatedState(writer, instance), 0u);
        EXPECT_EQ(writer.BitCount(), 0u);
        net::BitReader reader(View(bytes));
        EXPECT_EQ(net::ReadReplicatedState(reader, instance), 0u);
        EXPECT_EQ(reader.RemainingBits(), 32u);
    }
    EXPECT_EQ(unmarked.a, 0.0f);
    EXPECT_EQ(unmarked.b, 0);
}
