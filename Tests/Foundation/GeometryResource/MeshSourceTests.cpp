/*
 * Exercises the flat, serializable mesh records against the meshes they describe. Data runs both
 * ways: FromMesh packs a mesh into byte blobs and parallel arrays, and FillStatic or FillSkinned
 * checks such a record and rebuilds a mesh from it. Most tests start from a small valid record,
 * damage one part of it and look at how the fill answers: a broken draw list is refused, while
 * inconsistent level-of-detail arrays merely cost the extra levels. RoundTrip adds the
 * serializers, sending a record through one memory stream in binary or XML and handing back the
 * reader's status.
 */
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/GeometryResource/MeshFixture.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace meshfixture;
using geometry::IndexBuffer;

namespace {

// A record of `vertices` default vertices and indices 0, 1, 2, ... `indices` - 1 (mod vertices).
StaticMeshSource Record(uint32_t vertices, uint32_t indices)
{
    // Only positions are set on the mesh. It has no sub-meshes, so the record's sub-mesh arrays
    // stay empty until a test fills them in.
    StaticMesh mesh;
    mesh.vertices.Resize(vertices);
    for (uint32_t i = 0; i < vertices; ++i)
        mesh.vertices[i].position = {float(i), 0, 0};
    StaticMeshSource record;
    StaticMeshSource::FromMesh(mesh, record);
    // The indices go straight into the record, bypassing the mesh's index buffer. Record(2, 6)
    // gives 0, 1, 0, 1, 0, 1, all below the vertex count. With no vertices i is used as it is,
    // because i % 0 is undefined.
    for (uint32_t i = 0; i < indices; ++i)
        record.indexData.PushBack(vertices ? i % vertices : i);
    return record;
}

// Callers name T themselves, since a braced list such as {1, 2} would otherwise deduce int where
// the record field needs uint8_t.
template <typename T>
core::Array<T> Values(std::initializer_list<T> values)
{
    core::Array<T> out;
    for (const T& v : values)
        out.PushBack(v);
    return out;
}

// The record written and read back in one encoding; the reader's status.
core::ErrorCode RoundTrip(StaticMeshSource& written, StaticMeshSource& read, bool binary)
{
    // Writer and reader share this one stream, so what is read is exactly what was written.
    core::MemoryStream stream(core::DefaultAllocator());
    const core::SerializerContextFactory factory = binary ? core::BinarySerializerFactory() : xml::XmlSerializerFactory();
    {
        // The inner scope ends the writer's life before the stream is rewound and a reader is
        // opened on it.
        core::UniquePtr<core::SerializerContext> writer = factory(stream, core::SerializeMode::Write);
        // The same call serves both directions and the context's mode decides which. The type is
        // asked of the object, so a SkinnedMeshSource passed through the base reference is handled
        // with its skinning data too.
        core::SerializeVersionedPayload(*writer->GetSerializer(), *written.GetType(), written);
        // Write errors are reported here as test failures. They do not reach the caller, whose
        // return value speaks for the reader alone.
        EXPECT_TRUE(writer->GetSerializer()->IsOk());
        EXPECT_TRUE(writer->Flush(stream).IsOk());
    }
    // Writing left the position at the end, so without this the reader would find no data.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> reader = factory(stream, core::SerializeMode::Read);
    core::SerializeVersionedPayload(*reader->GetSerializer(), *read.GetType(), read);
    return reader->GetSerializer()->GetStatus();
}

} // namespace

TEST(StaticMeshSource, FillTakesWholeVerticesAndDefaultsMissingSubMeshFields)
{
    StaticMeshSource record = Record(2, 6);
    // A vertex takes 52 bytes, so 110 / 52 gives 2 whole vertices and the remainder is dropped
    // without an error.
    record.vertexBlob.Resize(110); // two vertices and 6 stray bytes
    record.subStart = Values<int32_t>({0, 3});
    record.subCount = Values<int32_t>({3, 3});
    // One material for two sub-meshes: the second falls back to 0. No primitives are given at all,
    // so both sub-meshes get primitive 0.
    record.subMaterial = Values<int32_t>({4});
    record.name = core::String(u8"crate");
    StaticMesh mesh;
    ASSERT_TRUE(record.FillStatic(mesh).IsOk());
    EXPECT_EQ(mesh.VertexCount(), 2u);
    EXPECT_EQ(mesh.name, core::String(u8"crate"));
    EXPECT_EQ(mesh.vertices[1].position, core::Float3(1, 0, 0));
    ASSERT_EQ(mesh.subMeshes.Size(), 2u);
    EXPECT_EQ(mesh.subMeshes[0].material, 4);
    EXPECT_EQ(mesh.subMeshes[1].material, 0);
    EXPECT_EQ(mesh.subMeshes[0].primitive, 0);
    EXPECT_EQ(mesh.subMeshes[1].primitive, 0);
    EXPECT_EQ(mesh.IndexCount(), 6u);
    // Record sets no bounds on its mesh, so this corner has to come from the positions, whose x is
    // 0 and 1 and whose y and z are 0.
    EXPECT_EQ(mesh.bounds.max, core::Float3(1, 0, 0));
    EXPECT_EQ(mesh.lodCount, 1u);
}

TEST(StaticMeshSource, FillKeepsTheMeshIndexFormat)
{
    StaticMeshSource record = Record(3, 3);
    StaticMesh mesh;
    // The index format belongs to the target mesh and must be chosen before the fill. The record's
    // wider indices are narrowed to it: 3 indices of 2 bytes make the 6 bytes checked below.
    mesh.indices = IndexBuffer(IndexBuffer::Format::Uint16);
    ASSERT_TRUE(record.FillStatic(mesh).IsOk());
    EXPECT_EQ(mesh.indices.GetFormat(), IndexBuffer::Format::Uint16);
    EXPECT_EQ(mesh.indices.DataSize(), 6u);
    EXPECT_EQ(mesh.indices.Get(2), 2u);
}

// Inconsistent level arrays are no error. The fill still succeeds, but the mesh ends up with level
// 0 alone.
TEST(StaticMeshSource, LevelsAreTakenOverOnlyWhenEveryLevelArrayAgrees)
{
    struct Case
    {
        const char* name;
        std::function<void(StaticMeshSource&)> change;
        uint32_t levels;
    };
    // Each change breaks one rule of the valid record built in the loop. For example, level entry
    // 3 starts at index 3, so a count of 7 would end at 10 with only 6 indices present. Two
    // INT32_MAX values add up to 4294967294, which as a signed 32-bit sum would become -2 and slip
    // under an upper limit.
    const Case cases[] = {
        {"consistent", [](StaticMeshSource&) {}, 3},
        {"two coverage values", [](StaticMeshSource& r) { r.lodCoverage.PopBack(); }, 1},
        {"a range past the indices", [](StaticMeshSource& r) { r.lodIndexCount[3] = 7; }, 1},
        {"a negative start", [](StaticMeshSource& r) { r.lodStart[1] = -1; }, 1},
        {"a negative count", [](StaticMeshSource& r) { r.lodIndexCount[1] = -1; }, 1},
        {"counts shorter than starts", [](StaticMeshSource& r) { r.lodIndexCount.PopBack(); }, 1},
        {"one level too few", [](StaticMeshSource& r) { r.lodCount = 2; }, 1},
        {"lodCount 1", [](StaticMeshSource& r) { r.lodCount = 1; }, 1},
        {"no sub-meshes", [](StaticMeshSource& r) { r.subStart.Clear(); r.subCount.Clear(); }, 1},
        {"a sum that wraps in 32 bits",
         [](StaticMeshSource& r) { r.lodStart[0] = INT32_MAX; r.lodIndexCount[0] = INT32_MAX; }, 1},
    };
    for (const Case& c : cases)
    {
        // A fresh record for each case keeps one case's damage out of the next.
        StaticMeshSource record = Record(4, 6);
        record.subStart = Values<int32_t>({0, 3});
        record.subCount = Values<int32_t>({3, 3});
        record.subMaterial = Values<int32_t>({5, 6});
        record.subPrim = Values<uint8_t>({1, 2});
        // Level 0 is described by subStart and subCount, so the level arrays cover levels 1 and 2:
        // (3 - 1) levels times 2 sub-meshes makes 4 entries. The entry for a level is (level - 1)
        // * 2 + sub-mesh. Coverage has one value per level, level 0 included.
        record.lodCount = 3;
        record.lodStart = Values<int32_t>({0, 3, 0, 3});
        record.lodIndexCount = Values<int32_t>({3, 3, 3, 0});
        record.lodCoverage = Values<float>({1.0f, 0.5f, 0.25f});
        c.change(record);
        StaticMesh mesh;
        ASSERT_TRUE(record.FillStatic(mesh).IsOk()) << c.name;
        EXPECT_EQ(mesh.lodCount, c.levels) << c.name;
        // After the fallback both level arrays of the mesh must be empty, not partly filled.
        if (c.levels == 1)
        {
            EXPECT_TRUE(mesh.lodSubMeshes.IsEmpty()) << c.name;
            EXPECT_TRUE(mesh.lodCoverage.IsEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(mesh.lodSubMeshes.Size(), 4u);
        EXPECT_EQ(mesh.lodCoverage[2], 0.25f);
        // Level arrays carry no material or primitive of their own; each entry takes them from the
        // level-0 sub-mesh in the same position.
        EXPECT_EQ(mesh.SubMeshesForLod(2)[0].material, 5); // entry 2 is level-0 sub-mesh 0's
        EXPECT_EQ(mesh.SubMeshesForLod(2)[1].primitive, 2);
        // Sub-mesh 1 of level 2 is entry (2 - 1) * 2 + 1 = 3, whose count is 0. An empty range is
        // valid and keeps its place.
        EXPECT_EQ(mesh.SubMeshesForLod(2)[1].count, 0);
    }
}

// Each draw-list fault refuses the whole record and leaves the mesh as it was.
TEST(StaticMeshSource, RecordsThatWouldDrawOutOfRangeAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(StaticMeshSource&)> change;
        const char* fault; // null: the record fills
    };
    // The valid record has indices 0, 1, 2, 3, 0, 1 over 4 vertices, drawn as ranges 0 to 3 and 3
    // to 6. An index of 4 is the first one out of range. A count of 4 from start 3 ends at 7, past
    // the 6 indices, while start 6 with count 0 ends exactly at 6 and is accepted.
    const Case cases[] = {
        {"valid", [](StaticMeshSource&) {}, nullptr},
        {"subCount shorter than subStart", [](StaticMeshSource& r) { r.subCount.PopBack(); },
         "\"subCount\" has fewer entries than \"subStart\""},
        // One sub-mesh per "subStart" entry: the extra count is not read.
        {"subCount longer than subStart", [](StaticMeshSource& r) { r.subCount.PushBack(99); }, nullptr},
        {"negative start", [](StaticMeshSource& r) { r.subStart[1] = -3; }, "a sub-mesh start or count is negative"},
        {"negative count", [](StaticMeshSource& r) { r.subCount[0] = -1; }, "a sub-mesh start or count is negative"},
        {"range past the indices", [](StaticMeshSource& r) { r.subCount[1] = 4; },
         "a sub-mesh reaches past the index data"},
        {"a sum that wraps in 32 bits", [](StaticMeshSource& r) { r.subStart[1] = INT32_MAX; r.subCount[1] = INT32_MAX; },
         "a sub-mesh reaches past the index data"},
        {"an index at the vertex count", [](StaticMeshSource& r) { r.indexData[4] = 4; },
         "an index is not below the vertex count"},
        {"an index far past the vertices", [](StaticMeshSource& r) { r.indexData[5] = 0xffffffffu; },
         "an index is not below the vertex count"},
        {"indices without vertices", [](StaticMeshSource& r) { r.vertexBlob.Clear(); r.indexData[0] = 77; },
         "it has indices but no vertices"},
        {"an empty range at the end", [](StaticMeshSource& r) { r.subStart[1] = 6; r.subCount[1] = 0; }, nullptr},
    };
    for (const Case& c : cases)
    {
        StaticMeshSource record = Record(4, 6);
        record.subStart = Values<int32_t>({0, 3});
        record.subCount = Values<int32_t>({3, 3});
        c.change(record);
        StaticMesh mesh;
        // A recognisable name on the target shows whether a refused fill wrote to it before
        // finding the fault.
        mesh.name = core::String(u8"before");
        const core::Status filled = record.FillStatic(mesh);
        if (!c.fault)
        {
            EXPECT_EQ(record.Fault(), nullptr) << c.name;
            EXPECT_TRUE(filled.IsOk()) << c.name;
            EXPECT_EQ(mesh.subMeshes.Size(), 2u) << c.name;
            continue;
        }
        ASSERT_NE(record.Fault(), nullptr) << c.name;
        // Fault() gives the reason as text, while FillStatic reports the same InvalidArgument for
        // each of the faults.
        EXPECT_STREQ(record.Fault(), c.fault) << c.name;
        EXPECT_EQ(filled, core::ErrorCode::InvalidArgument) << c.name;
        EXPECT_EQ(mesh.name, core::String(u8"before")) << c.name;
        EXPECT_EQ(mesh.VertexCount(), 0u) << c.name;
        EXPECT_TRUE(mesh.subMeshes.IsEmpty()) << c.name;
    }
}

TEST(StaticMeshSource, FromMeshWritesWhatFillReadsBack)
{
    StaticMesh quad;
    FillQuad(quad);
    StaticMeshSource record;
    StaticMeshSource::FromMesh(quad, record);
    EXPECT_EQ(record.lodCount, 3u);
    EXPECT_EQ(record.vertexBlob.Size(), 4u * 52u);
    EXPECT_EQ(record.subPrim.Size(), 2u);
    StaticMesh filled;
    ASSERT_TRUE(record.FillStatic(filled).IsOk());
    // The mesh comparison covers the way back from the record; converting the result again and
    // comparing the records below shows that a second trip changes nothing.
    EXPECT_TRUE(SameMesh(quad, filled));
    EXPECT_TRUE(InvariantsHold(filled));
    StaticMeshSource again;
    StaticMeshSource::FromMesh(filled, again);
    EXPECT_TRUE(SameRecord(record, again));

    // 16-bit indices are widened; a mesh claiming no levels at all is written with one.
    StaticMesh narrow;
    narrow.indices = IndexBuffer(IndexBuffer::Format::Uint16);
    // Resize makes room and Add then fills it: the record is expected to hold 2 indices, not 4.
    // 65535 is the largest 16-bit value and would come out as 0xffffffff if it were widened as a
    // signed number.
    narrow.indices.Resize(2);
    narrow.indices.Add(65535);
    narrow.indices.Add(7);
    narrow.lodCount = 0;
    StaticMeshSource::FromMesh(narrow, record);
    EXPECT_EQ(record.lodCount, 1u);
    ASSERT_EQ(record.indexData.Size(), 2u);
    EXPECT_EQ(record.indexData[0], 65535u);
    // The record still held the quad's data before this call, so the empty arrays also show that
    // FromMesh replaces old contents and does not append to them.
    EXPECT_TRUE(record.vertexBlob.IsEmpty());
    EXPECT_TRUE(record.subStart.IsEmpty());
    EXPECT_TRUE(record.lodCoverage.IsEmpty());
}

TEST(SkinnedMeshSource, ReadsOnlyWithTwentyFourSkinningBytesPerVertex)
{
    struct Case
    {
        uint64_t vertexBytes;
        uint64_t skinningBytes;
        core::ErrorCode status;
    };
    // At 52 bytes a vertex, 156 bytes are 3 vertices, which need 3 * 24 = 72 skinning bytes; 48
    // would cover two. 160 / 52 is still 3. With no vertices the skinning data must be empty as
    // well.
    const Case cases[] = {
        {156, 72, core::ErrorCode::Ok},
        {156, 48, core::ErrorCode::InvalidArgument},
        {160, 72, core::ErrorCode::Ok}, // stray vertex bytes do not make a vertex
        {0, 0, core::ErrorCode::Ok},
        {0, 24, core::ErrorCode::InvalidArgument},
    };
    // The size check has to hold in both encodings, as each reads the record through a different
    // serializer.
    for (bool binary : {true, false})
    {
        for (const Case& c : cases)
        {
            SkinnedMeshSource written;
            written.vertexBlob.Resize(c.vertexBytes);
            written.skinningBlob.Resize(c.skinningBytes);
            written.skeletonIndex = 3;
            SkinnedMeshSource read;
            EXPECT_EQ(RoundTrip(written, read, binary), c.status)
                << c.vertexBytes << "/" << c.skinningBytes << (binary ? " binary" : " xml");
            // A refused record has no defined contents to compare, so only its status is checked.
            if (c.status == core::ErrorCode::Ok)
            {
                EXPECT_TRUE(SameRecord(written, read));
            }
        }
    }
}

TEST(SkinnedMeshSource, FillAndFromMeshCarryTheStreamAndSkeleton)
{
    SkinnedMesh arm;
    FillSkinnedTriangle(arm);
    SkinnedMeshSource record;
    SkinnedMeshSource::FromMesh(arm, record);
    EXPECT_EQ(record.skinningBlob.Size(), 72u);
    EXPECT_EQ(record.skeletonIndex, 2);
    SkinnedMesh filled;
    ASSERT_TRUE(record.FillSkinned(filled).IsOk());
    EXPECT_TRUE(SameMesh(arm, filled));
    EXPECT_EQ(filled.skinning[2].joints[1], 302);
    // The packing the skinning shader reads: joint 1 in the high half of the first u32.
    uint32_t firstWord = 0;
    // The offset counts whole skinning entries, so this reads vertex 2, whose first two joints are
    // 2 and 302. Copying the bytes avoids reading the entry through a pointer of another type. The
    // expected word, 302 * 65536 + 2 = 19791874, assumes little-endian order.
    std::memcpy(&firstWord, filled.SkinningData() + 2, 4);
    EXPECT_EQ(firstWord, 2u | 302u << 16);

    // subStart keeps its entries, so the draw list is now broken. FillSkinned must apply the
    // static record's checks as well as its own.
    record.subCount.Clear();
    EXPECT_EQ(record.FillSkinned(filled), core::ErrorCode::InvalidArgument);
}

TEST(MeshSources, RecordTypesCarryTheirDataVersions)
{
    // The versions are pinned here, so raising one in the record type has to be matched by an edit
    // of this test.
    EXPECT_EQ(StaticMeshSource::StaticType().dataVersion, 5u);
    EXPECT_EQ(SkinnedMeshSource::StaticType().dataVersion, 4u);
    EXPECT_EQ(SkinnedMeshSource::StaticType().base, &StaticMeshSource::StaticType());
    EXPECT_EQ(std::string_view(StaticMeshSource::StaticType().ns), "rtti::geometry");

    // Every key is written, in order: a round trip keeps every field.
    StaticMesh quad;
    FillQuad(quad);
    StaticMeshSource written;
    StaticMeshSource::FromMesh(quad, written);
    // These characters have a meaning in XML markup, so the name survives only if the writer
    // escapes them and the reader undoes it.
    written.name = core::String(u8"quad <&> \"q\"");
    for (bool binary : {true, false})
    {
        StaticMeshSource read;
        ASSERT_EQ(RoundTrip(written, read, binary), core::ErrorCode::Ok);
        EXPECT_TRUE(SameRecord(written, read)) << (binary ? "binary" : "xml");
    }
}
