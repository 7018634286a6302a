// The navigation mesh blob: header and record layout, Load's refusals, single-tile replacement and
// patching, and the checks that keep crafted Detour tiles away from Detour.
#include "Foundation/Navigation/NavigationMesh.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace foundation;
using core::ErrorCode;
using navigation::NavigationBakeParams;
using navigation::NavigationMesh;
using navigation::NavigationMeshBuilder;
using navigation::NavigationTileGridDesc;
using test::navigation::TriangleSoup;

using Bytes = core::Array<std::byte>;

// Reads through memcpy because records follow each other without padding, so a field may sit at
// any alignment. The caller keeps offset + 4 within the array.
uint32_t U32At(const Bytes& b, uint64_t offset)
{
    uint32_t v;
    std::memcpy(&v, b.Data() + offset, 4);
    return v;
}
int32_t I32At(const Bytes& b, uint64_t offset) { return int32_t(U32At(b, offset)); }
float F32At(const Bytes& b, uint64_t offset)
{
    float v;
    std::memcpy(&v, b.Data() + offset, 4);
    return v;
}
// The Put helpers overwrite four bytes in place and do not grow the array. They leave the other
// header fields as they are, which is how the tests make blobs whose fields disagree.
void PutU32(Bytes& b, uint64_t offset, uint32_t v) { std::memcpy(b.Data() + offset, &v, 4); }
void PutI32(Bytes& b, uint64_t offset, int32_t v) { std::memcpy(b.Data() + offset, &v, 4); }
void PutF32(Bytes& b, uint64_t offset, float v) { std::memcpy(b.Data() + offset, &v, 4); }

// Owns a copy of the tile's data, so a record stays usable after the blob it came from is patched
// or shortened.
struct Record
{
    int32_t x, z;
    Bytes data;
};

// The records of a well-formed blob, as the header counts them.
std::vector<Record> Records(const Bytes& blob)
{
    std::vector<Record> records;
    uint64_t offset = 48;
    for (uint32_t r = 0; r < U32At(blob, 44); ++r)
    {
        // A record begins with x, z and the data length, four bytes each, so its data starts 12
        // bytes in.
        Record record{I32At(blob, offset), I32At(blob, offset + 4), {}};
        const uint32_t length = U32At(blob, offset + 8);
        record.data.Resize(length);
        std::memcpy(record.data.Data(), blob.Data() + offset + 12, length);
        records.push_back(std::move(record));
        offset += 12 + length;
    }
    return records;
}

// The header test expects the radius 0.6 and height 2 from here, and the 3 x 3 grid used
// throughout follows from the cell and tile size, so changes here reach most of the file.
NavigationBakeParams SmallTiles()
{
    NavigationBakeParams params;
    params.cellSize = 0.3f;
    params.cellHeight = 0.2f;
    params.agentRadius = 0.6f;
    params.agentHeight = 2.0f;
    params.agentMaxClimb = 0.9f;
    params.agentMaxSlopeDeg = 45.0f;
    params.tileSize = 32; // 9.6 m tiles
    return params;
}

// A 3 x 3 grid (26 x 26 m with 9.6 m tiles) with a few boxes.
TriangleSoup Scene3x3() { return test::navigation::PlaneWithBoxes(26.0f, 6, 11); }

// A failed bake is recorded with EXPECT because ASSERT returns without a value and cannot be used
// in a function that returns one. The caller still gets whatever the bake left in the blob.
Bytes Bake(const TriangleSoup& soup, const NavigationBakeParams& params)
{
    Bytes blob;
    EXPECT_EQ(NavigationMeshBuilder::BuildTiled(soup.vertices, soup.indices, params, blob, nullptr), ErrorCode::Ok);
    return blob;
}

// The debug output lists three points for each triangle. A new array is used on every call because
// DebugTriangles does not clear what it is given.
uint64_t TriangleCount(const NavigationMesh& mesh)
{
    core::Array<core::Float3> triangles;
    mesh.DebugTriangles(triangles);
    return triangles.Size() / 3;
}

// A header alone: "DANV", version 2, radius 0.5, height 2, the given grid and record count.
Bytes HeaderOnly(int32_t tilesX, int32_t tilesZ, uint32_t records)
{
    // The 48 bytes hold the magic at 0, version at 4, agent radius at 8, height at 12, payload
    // size at 16, grid origin at 20, tile width at 32, tile counts at 36 and 40 and record count
    // at 44.
    Bytes blob;
    blob.Resize(48);
    PutU32(blob, 0, navigation::kNavMeshBlobMagic);
    PutU32(blob, 4, 2);
    PutF32(blob, 8, 0.5f);
    PutF32(blob, 12, 2.0f);
    // The payload size counts what follows the first 20 bytes, so a header without records stores
    // 48 - 20 = 28.
    PutU32(blob, 16, 28);
    PutF32(blob, 32, 9.6f);
    PutI32(blob, 36, tilesX);
    PutI32(blob, 40, tilesZ);
    PutU32(blob, 44, records);
    return blob;
}

// The scene is baked once and shared by the tests of this fixture, since baking is the slow part.
// Tests have to copy the blob before changing it, or they would alter the input of those that run
// later.
class NavigationMeshTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The soup is made first because the bake reads it. It is also kept for the test that
        // bakes a single tile from the same scene.
        s_soup = new TriangleSoup(Scene3x3());
        s_blob = new Bytes(Bake(*s_soup, SmallTiles()));
    }
    static void TearDownTestSuite()
    {
        delete s_blob;
        delete s_soup;
    }
    static TriangleSoup* s_soup;
    static Bytes* s_blob;
};
TriangleSoup* NavigationMeshTest::s_soup = nullptr;
Bytes* NavigationMeshTest::s_blob = nullptr;

// Checks the raw bytes at fixed offsets before using the library's own readers, so a writer and
// reader that changed the layout together would still be caught.
TEST_F(NavigationMeshTest, BakedBlobHeaderAndRecordsFollowTheFormat)
{
    const Bytes& blob = *s_blob;
    ASSERT_GE(blob.Size(), 48u);
    EXPECT_EQ(std::memcmp(blob.Data(), "DANV", 4), 0);
    EXPECT_EQ(U32At(blob, 4), 2u);
    EXPECT_EQ(F32At(blob, 8), 0.6f);
    EXPECT_EQ(F32At(blob, 12), 2.0f);
    EXPECT_EQ(U32At(blob, 16), blob.Size() - 20);
    // Exact equality is fine here: multiplying by 32 only changes a float's exponent, so no
    // rounding enters.
    EXPECT_EQ(F32At(blob, 32), 32 * 0.3f);
    EXPECT_EQ(I32At(blob, 36), 3);
    EXPECT_EQ(I32At(blob, 40), 3);

    const std::vector<Record> records = Records(blob);
    ASSERT_EQ(records.size(), U32At(blob, 44));
    ASSERT_FALSE(records.empty());
    uint64_t end = 48;
    // Starts below the smallest key, so that tile (0, 0), whose key is 0, passes the strict
    // comparison.
    int64_t lastKey = -1;
    for (const Record& r : records)
    {
        // Keys number the cells row by row, so tile (2, 1) has key 1 * 3 + 2 = 5. Strictly rising
        // keys mean the records are sorted and no cell appears twice.
        const int64_t key = int64_t(r.z) * 3 + r.x;
        EXPECT_GT(key, lastKey);
        lastKey = key;
        EXPECT_GT(r.data.Size(), 0u);
        end += 12 + r.data.Size();
    }
    // The header and records add up to the full size, so nothing lies between or after them.
    EXPECT_EQ(end, blob.Size());

    NavigationTileGridDesc grid;
    ASSERT_TRUE(navigation::ReadTiledBlobGrid(blob, grid));
    EXPECT_EQ(grid.tilesX, 3);
    EXPECT_EQ(grid.tilesZ, 3);
    EXPECT_EQ(grid.origin.x, 0.0f);

    NavigationMesh mesh(core::DefaultAllocator());
    ASSERT_EQ(mesh.Load(blob), ErrorCode::Ok);
    EXPECT_TRUE(mesh.IsValid());
    EXPECT_NE(mesh.NativeHandle(), nullptr);
    EXPECT_EQ(mesh.BakedAgentRadius(), 0.6f);
    EXPECT_EQ(mesh.BakedAgentHeight(), 2.0f);
    EXPECT_GT(TriangleCount(mesh), 0u);
}

TEST_F(NavigationMeshTest, MalformedBlobsAreRefusedAndLeaveTheMeshEmpty)
{
    struct Case
    {
        const char* name;
        Bytes blob;
    };
    std::vector<Case> cases;
    // The header's own sizes agree here; what fails is that it promises a record and the blob ends
    // at byte 48. The next case promises none and is refused too, although PatchTiledNavMeshBlob
    // accepts such a blob as a starting point.
    cases.push_back({"header counting one tile", HeaderOnly(3, 3, 1)});
    cases.push_back({"header counting no tile", HeaderOnly(3, 3, 0)});
    {
        Bytes b = *s_blob;
        PutU32(b, 16, U32At(b, 16) + 1);
        cases.push_back({"payload one too large", std::move(b)});
        // The variable was moved from, so it gets a full new copy before it is used again.
        b = *s_blob;
        PutU32(b, 16, U32At(b, 16) - 1);
        cases.push_back({"payload one too small", std::move(b)});
    }
    {
        Bytes b = *s_blob;
        // The extra record would start exactly at the end of the blob, so its 12 leading bytes are
        // not there to read.
        PutU32(b, 44, U32At(b, 44) + 1);
        cases.push_back({"one record more than present", std::move(b)});
    }
    {
        Bytes b;
        // One byte short of the part that ends with the payload size, so not even that field can
        // be read whole.
        b.Resize(19);
        cases.push_back({"shorter than 20 bytes", std::move(b)});
    }
    // Takes raw bits, so it serves for integers and for the float 0, whose bits are all zero. The
    // other float values go through PutF32.
    auto mutated = [&](uint64_t offset, uint32_t value) {
        Bytes b = *s_blob;
        PutU32(b, offset, value);
        return b;
    };
    cases.push_back({"wrong magic", mutated(0, 0x564E4145u)});
    cases.push_back({"wrong version", mutated(4, 1)});
    cases.push_back({"no tiles along x", mutated(36, 0)});
    cases.push_back({"negative tiles along z", mutated(40, uint32_t(-3))});
    cases.push_back({"zero tile width", mutated(32, 0)});
    {
        Bytes b = *s_blob;
        PutF32(b, 32, std::numeric_limits<float>::quiet_NaN());
        cases.push_back({"NaN tile width", std::move(b)});
    }
    {
        Bytes b = *s_blob;
        PutF32(b, 32, std::numeric_limits<float>::infinity());
        cases.push_back({"infinite tile width", std::move(b)});
    }
    // A grid placed at a non-finite origin loads into Detour, but no lookup finds anything on it.
    const float inf = std::numeric_limits<float>::infinity();
    // The offsets 20, 24 and 28 are the origin's x, y and z. Each axis gets its own case, so a
    // check that skips one of them fails.
    for (const auto& [name, offset, value] : {std::tuple{"NaN origin x", 20, std::numeric_limits<float>::quiet_NaN()},
                                              std::tuple{"NaN origin y", 24, std::numeric_limits<float>::quiet_NaN()},
                                              std::tuple{"infinite origin z", 28, -inf}})
    {
        Bytes b = *s_blob;
        PutF32(b, uint64_t(offset), value);
        cases.push_back({name, std::move(b)});
    }
    // The first record starts at 48 and its length field lies 8 bytes in. The case after this one
    // sets the length to the whole blob's size, more than is left after the header and the
    // record's first 12 bytes.
    cases.push_back({"zero record length", mutated(48 + 8, 0)});
    cases.push_back({"record longer than the blob", mutated(48 + 8, uint32_t(s_blob->Size()))});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NavigationMesh mesh(core::DefaultAllocator());
        // Every case first loads a good blob. The refusal must therefore also drop the tiles and
        // agent sizes already there, which a mesh that began empty could not show.
        ASSERT_EQ(mesh.Load(*s_blob), ErrorCode::Ok);
        EXPECT_EQ(mesh.Load(c.blob), ErrorCode::InvalidArgument);
        EXPECT_FALSE(mesh.IsValid());
        EXPECT_EQ(mesh.NativeHandle(), nullptr);
        EXPECT_EQ(mesh.BakedAgentRadius(), 0.0f);
        EXPECT_EQ(mesh.BakedAgentHeight(), 0.0f);
        EXPECT_EQ(TriangleCount(mesh), 0u);
        // Every refusal names its reason.
        const char* reason = nullptr;
        EXPECT_FALSE(mesh.Load(c.blob, reason).IsOk());
        ASSERT_NE(reason, nullptr);
        EXPECT_GT(std::strlen(reason), 0u);
    }
    Bytes origin = *s_blob;
    PutF32(origin, 20, std::numeric_limits<float>::quiet_NaN());
    NavigationMesh mesh(core::DefaultAllocator());
    const char* reason = nullptr;
    EXPECT_EQ(mesh.Load(origin, reason), ErrorCode::InvalidArgument);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::string(reason).find("origin is not finite"), std::string::npos) << reason;
    // The variable still holds the message from the refusal above, so this shows that a successful
    // load resets it to null.
    EXPECT_EQ(mesh.Load(*s_blob, reason), ErrorCode::Ok);
    EXPECT_EQ(reason, nullptr);
}

TEST_F(NavigationMeshTest, ASmallerRecordCountLoadsOnlyTheCountedRecords)
{
    const std::vector<Record> records = Records(*s_blob);
    ASSERT_GE(records.size(), 2u);
    Bytes firstOnly = *s_blob;
    // Only the count changes. The payload size still covers all the records, so the bytes after
    // the first one are present but have to be ignored.
    PutU32(firstOnly, 44, 1);

    NavigationMesh all(core::DefaultAllocator()), first(core::DefaultAllocator()), single(core::DefaultAllocator());
    ASSERT_EQ(all.Load(*s_blob), ErrorCode::Ok);
    ASSERT_EQ(first.Load(firstOnly), ErrorCode::Ok);
    // The same first tile alone, in a blob that holds nothing else.
    Bytes alone = HeaderOnly(3, 3, 0);
    ASSERT_TRUE(navigation::PatchTiledNavMeshBlob(alone, records[0].x, records[0].z, records[0].data));
    ASSERT_EQ(single.Load(alone), ErrorCode::Ok);
    // Comparing with a mesh that holds just this tile shows that the first record was loaded in
    // full and nothing was added from the uncounted ones.
    EXPECT_EQ(TriangleCount(first), TriangleCount(single));
    EXPECT_LT(TriangleCount(first), TriangleCount(all));
}

TEST_F(NavigationMeshTest, GridSizeLimitsOfDetour)
{
    const std::vector<Record> records = Records(*s_blob);
    ASSERT_FALSE(records.empty());
    // Each blob carries the same single tile under a different grid size, so the outcome depends
    // on the grid alone.
    auto gridBlob = [&](int32_t tilesX, int32_t tilesZ) {
        Bytes blob = HeaderOnly(tilesX, tilesZ, 0);
        EXPECT_TRUE(navigation::PatchTiledNavMeshBlob(blob, records[0].x, records[0].z, records[0].data));
        return blob;
    };
    NavigationMesh mesh(core::DefaultAllocator());
    // A grid of 17 x 16 is 272 tiles and refused, while 16 x 16 = 256 loads. The code is Internal,
    // unlike the InvalidArgument for malformed blobs. The 46341 x 46341 case is chosen because its
    // product, 2147488281, is just past the largest signed 32-bit value, so a limit check done in
    // 32 bits could wrap and let it through.
    EXPECT_EQ(mesh.Load(gridBlob(17, 16)), ErrorCode::Internal);
    EXPECT_FALSE(mesh.IsValid());
    // Far past the limit: refused before Detour sizes its tile table by it.
    EXPECT_EQ(mesh.Load(gridBlob(46341, 46341)), ErrorCode::Internal);
    EXPECT_EQ(mesh.Load(gridBlob(16, 16)), ErrorCode::Ok);
    EXPECT_TRUE(mesh.IsValid());
}

TEST_F(NavigationMeshTest, ReplaceTileRemovesAndAddsSingleTiles)
{
    const std::vector<Record> records = Records(*s_blob);
    NavigationMesh mesh(core::DefaultAllocator());
    EXPECT_EQ(mesh.ReplaceTile(0, 0, {}), ErrorCode::InvalidArgument); // nothing loaded
    ASSERT_EQ(mesh.Load(*s_blob), ErrorCode::Ok);
    const uint64_t full = TriangleCount(mesh);

    // An absent cell: an empty replacement is a no-op.
    int emptyX = -1, emptyZ = -1;
    // Looks for the first of the nine cells that no record names, and stops as soon as emptyX is
    // set.
    for (int key = 0; key < 9 && emptyX < 0; ++key)
    {
        bool present = false;
        for (const Record& r : records)
            present |= r.z * 3 + r.x == key;
        if (!present)
        {
            // Undoes the key z * 3 + x: key 5 gives x = 2 and z = 1.
            emptyX = key % 3;
            emptyZ = key / 3;
        }
    }
    if (emptyX < 0)
    {
        emptyX = 7; // outside the grid: never loaded
        emptyZ = 7;
    }
    EXPECT_EQ(mesh.ReplaceTile(emptyX, emptyZ, {}), ErrorCode::Ok);
    EXPECT_EQ(TriangleCount(mesh), full);

    const Record& r = records.back();
    const uint64_t before = TriangleCount(mesh);
    // Empty data means removal. The triangle count has to fall here and return to the full value
    // once the record's own bytes are put back, so removing and adding are each checked by their
    // effect and not only by their status.
    ASSERT_EQ(mesh.ReplaceTile(r.x, r.z, {}), ErrorCode::Ok);
    EXPECT_LT(TriangleCount(mesh), before);
    ASSERT_EQ(mesh.ReplaceTile(r.x, r.z, r.data), ErrorCode::Ok);
    EXPECT_EQ(TriangleCount(mesh), full);
    // Replacing a loaded tile by itself.
    ASSERT_EQ(mesh.ReplaceTile(r.x, r.z, r.data), ErrorCode::Ok);
    EXPECT_EQ(TriangleCount(mesh), full);

    // A single-tile mesh is replaced only by Load.
    Bytes single = HeaderOnly(1, 1, 0);
    Bytes origin;
    ASSERT_EQ(NavigationMeshBuilder::BuildTileAt(s_soup->vertices, s_soup->indices, SmallTiles(), 0, 0, origin),
              ErrorCode::Ok);
    ASSERT_TRUE(navigation::PatchTiledNavMeshBlob(single, 0, 0, origin));
    ASSERT_EQ(mesh.Load(single), ErrorCode::Ok);
    // On a 1 x 1 grid both forms are refused, replacing and removing, even though the tile is the
    // very one that was loaded.
    EXPECT_EQ(mesh.ReplaceTile(0, 0, origin), ErrorCode::NotSupported);
    EXPECT_EQ(mesh.ReplaceTile(0, 0, {}), ErrorCode::NotSupported);
}

TEST_F(NavigationMeshTest, PatchKeepsKeyOrderAndNeverEmptiesABlob)
{
    const std::vector<Record> records = Records(*s_blob);
    ASSERT_GE(records.size(), 3u);

    // Rebuilding the blob record by record, in reverse order, gives the baked bytes.
    Bytes rebuilt = HeaderOnly(3, 3, 0);
    // Only the fields that PatchTiledNavMeshBlob does not maintain are copied. The payload size at
    // 16 and the record count at 44 are left out, so the final comparison proves that patching
    // kept them right.
    std::memcpy(rebuilt.Data() + 8, s_blob->Data() + 8, 8);   // radius, height
    std::memcpy(rebuilt.Data() + 20, s_blob->Data() + 20, 16); // origin, tile width
    // In reverse order each tile has a smaller key than those already in the blob, so it has to be
    // inserted in front. Appending would give the right size but the wrong bytes.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        ASSERT_TRUE(navigation::PatchTiledNavMeshBlob(rebuilt, it->x, it->z, it->data));
    ASSERT_EQ(rebuilt.Size(), s_blob->Size());
    EXPECT_EQ(std::memcmp(rebuilt.Data(), s_blob->Data(), rebuilt.Size()), 0);

    // Replacing the middle record with other bytes keeps its place.
    Bytes patched = *s_blob;
    const Record& mid = records[1];
    // The data belongs to another cell and the patch still succeeds: patching files the bytes
    // under the given cell and does not look inside them. Checking the tile is left to Load and
    // ReplaceTile.
    ASSERT_TRUE(navigation::PatchTiledNavMeshBlob(patched, mid.x, mid.z, records[0].data));
    const std::vector<Record> after = Records(patched);
    ASSERT_EQ(after.size(), records.size());
    EXPECT_EQ(after[1].x, mid.x);
    EXPECT_EQ(after[1].data.Size(), records[0].data.Size());
    // The replacement may have another length, so the payload size has to follow the blob's new
    // size.
    EXPECT_EQ(U32At(patched, 16), patched.Size() - 20);

    // Removing records one by one until one is left; the last cannot go.
    Bytes shrinking = *s_blob;
    // The bound i + 1 < size stops before the last record. With three records it removes 0 and 1
    // and leaves 2.
    for (uint64_t i = 0; i + 1 < records.size(); ++i)
        ASSERT_TRUE(navigation::PatchTiledNavMeshBlob(shrinking, records[i].x, records[i].z, {}));
    ASSERT_EQ(U32At(shrinking, 44), 1u);
    // The copy lets the test show that the refused removal changed no byte, beyond returning
    // false.
    const Bytes lastOne = shrinking;
    EXPECT_FALSE(navigation::PatchTiledNavMeshBlob(shrinking, records.back().x, records.back().z, {}));
    ASSERT_EQ(shrinking.Size(), lastOne.Size());
    EXPECT_EQ(std::memcmp(shrinking.Data(), lastOne.Data(), lastOne.Size()), 0);

    // Into a blob that counts no tile: one record.
    Bytes empty = HeaderOnly(3, 3, 0);
    ASSERT_TRUE(navigation::PatchTiledNavMeshBlob(empty, 2, 1, records[0].data));
    EXPECT_EQ(U32At(empty, 44), 1u);
    // The header's 48 bytes, the 12 that begin a record, and the data: no padding is added after a
    // tile.
    EXPECT_EQ(empty.Size(), 48 + 12 + records[0].data.Size());
    EXPECT_EQ(U32At(empty, 16), empty.Size() - 20);

    // Malformed blobs are left alone.
    Bytes truncated = *s_blob;
    // The payload size still describes the longer blob, so a single missing byte is enough for a
    // refusal.
    truncated.Resize(truncated.Size() - 1);
    const Bytes truncatedCopy = truncated;
    EXPECT_FALSE(navigation::PatchTiledNavMeshBlob(truncated, 0, 0, records[0].data));
    EXPECT_EQ(truncated.Size(), truncatedCopy.Size());
    Bytes tooShort;
    // One byte less than the header needs, so the record count at 44 cannot be read whole.
    tooShort.Resize(47);
    EXPECT_FALSE(navigation::PatchTiledNavMeshBlob(tooShort, 0, 0, records[0].data));
}

TEST_F(NavigationMeshTest, ReadTiledBlobGridReportsBadGridsButStillWritesThem)
{
    NavigationTileGridDesc grid;
    Bytes shortBlob = HeaderOnly(3, 3, 0);
    shortBlob.Resize(47);
    EXPECT_FALSE(navigation::ReadTiledBlobGrid(shortBlob, grid));
    EXPECT_TRUE(navigation::ReadTiledBlobGrid(HeaderOnly(3, 3, 0), grid));
    Bytes zeroZ = HeaderOnly(4, 0, 0);
    // The result is false because there are no tiles along z, but the fields have been filled in,
    // so a caller must look at the result before using the grid.
    EXPECT_FALSE(navigation::ReadTiledBlobGrid(zeroZ, grid));
    EXPECT_EQ(grid.tilesX, 4);
    EXPECT_EQ(grid.tileWidth, 9.6f);
    Bytes wrongVersion = HeaderOnly(3, 3, 0);
    PutU32(wrongVersion, 4, 3);
    // Cleared first, so that the 0 checked below shows that a blob with the wrong version leaves
    // the grid unwritten, unlike the bad grid above.
    grid = {};
    EXPECT_FALSE(navigation::ReadTiledBlobGrid(wrongVersion, grid));
    EXPECT_EQ(grid.tilesX, 0);
}

TEST(NavigationMesh, EmptyMeshKeepsDebugOutputAndReportsZeros)
{
    NavigationMesh mesh(core::DefaultAllocator());
    core::Array<core::Float3> out;
    // A point put in beforehand shows that an empty mesh neither clears the array nor adds to it.
    out.PushBack({1, 2, 3});
    mesh.DebugTriangles(out);
    ASSERT_EQ(out.Size(), 1u);
    EXPECT_EQ(out[0].y, 2.0f);
    EXPECT_FALSE(mesh.IsValid());
    EXPECT_EQ(mesh.BakedAgentRadius(), 0.0f);
    EXPECT_EQ(mesh.NativeHandle(), nullptr);

    NavigationMesh moved(std::move(mesh));
    EXPECT_FALSE(moved.IsValid());
    // Assigns back into the object that was moved from, which must still be able to take a new
    // value.
    mesh = std::move(moved);
    EXPECT_FALSE(mesh.IsValid());
}

// Offsets of Detour's tile format 7 (32-bit references), for crafting bad tiles.
constexpr uint64_t kTileX = 8, kTileY = 12, kPolyCount = 24, kVertCount = 28, kMaxLinkCount = 32,
                   kDetailMeshCount = 36, kDetailTriCount = 44, kBvNodeCount = 48, kOffMeshConCount = 52;
// The vertices follow the header directly, so this is also the offset of the first vertex's x,
// which one case below overwrites with NaN.
constexpr uint64_t kTileHeaderSize = 100;

// Each case damages one field of a tile that was baked correctly, then offers it through both ways
// in, Load and ReplaceTile. The two differ in what must be left: a refused Load empties the mesh,
// a refused replacement keeps it as it was.
TEST_F(NavigationMeshTest, CraftedTilesAreRefusedBeforeDetourSeesThem)
{
    const std::vector<Record> records = Records(*s_blob);
    const Record& victim = records[0];
    const uint32_t vertCount = U32At(victim.data, kVertCount);
    // Polygons come after the vertices, which take 12 bytes each, rounded up to a multiple of
    // four. Ten vertices put them at 100 + 120 = 220.
    const uint64_t polys = kTileHeaderSize + ((uint64_t(vertCount) * 12 + 3) & ~uint64_t(3));

    struct Case
    {
        const char* name;
        uint64_t offset;
        uint32_t value;
        bool byte = false;
    };
    // Values sit just past what is allowed where that is possible: tile x 3 in a grid numbered 0
    // to 2, seven vertices where a polygon holds six, a vertex index equal to the vertex count.
    // Neighbours are stored one higher than the polygon's index, with 0 for none, so the polygon
    // count itself is still valid and the case uses one more.
    const Case cases[] = {
        {"tile magic", 0, 0x12345678u},
        {"tile version", 4, 6},
        {"negative polygon count", kPolyCount, uint32_t(-1)},
        {"negative vertex count", kVertCount, uint32_t(-2)},
        {"no links", kMaxLinkCount, 0},
        {"section sizes longer than the record", kDetailTriCount, U32At(victim.data, kDetailTriCount) + 1},
        {"section sizes shorter than the record", kBvNodeCount, U32At(victim.data, kBvNodeCount) - 1},
        {"huge vertex count", kVertCount, 0x7FFFFFFFu},
        {"off-mesh connection without room", kOffMeshConCount, 1},
        {"tile x outside the grid", kTileX, 3},
        {"tile y outside the grid", kTileY, uint32_t(-1)},
        {"too few detail meshes", kDetailMeshCount, 0},
        {"polygon with seven vertices", polys + 30, 7, true},
        {"polygon vertex index past the vertices", polys + 4, vertCount, false},
        {"neighbour index past the polygons", polys + 16, U32At(victim.data, kPolyCount) + 1, false},
        // Coordinates an agent would stand on: a NaN vertex, an infinite bound (bmin x at 72).
        {"a vertex that is not a number", kTileHeaderSize, 0x7FC00000u},
        {"a bound at infinity", 72, 0x7F800000u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes tile = victim.data;
        // The write must match the field's width. The vertex count of a polygon is one byte and
        // its indices are two, so a four-byte write would also change the fields beside them and
        // the case would no longer test a single fault.
        if (c.byte)
            tile[c.offset] = std::byte(c.value);
        else if (c.offset == polys + 4 || c.offset == polys + 16)
        {
            const uint16_t v = uint16_t(c.value);
            std::memcpy(tile.Data() + c.offset, &v, 2); // an unsigned short field
        }
        else
            PutU32(tile, c.offset, c.value);

        Bytes blob = *s_blob;
        // The patch has to succeed with the damaged tile, so that the blob around it is well
        // formed and the refusal comes from the check of the tile itself.
        ASSERT_TRUE(navigation::PatchTiledNavMeshBlob(blob, victim.x, victim.z, tile));
        NavigationMesh mesh(core::DefaultAllocator());
        EXPECT_EQ(mesh.Load(blob), ErrorCode::InvalidArgument);
        EXPECT_FALSE(mesh.IsValid());

        // ReplaceTile refuses it too and keeps what was loaded.
        ASSERT_EQ(mesh.Load(*s_blob), ErrorCode::Ok);
        const uint64_t before = TriangleCount(mesh);
        EXPECT_EQ(mesh.ReplaceTile(victim.x, victim.z, tile), ErrorCode::InvalidArgument);
        EXPECT_EQ(TriangleCount(mesh), before);
    }

    // A bounding-volume leaf naming a polygon the tile does not have, and an escape past the end.
    const uint32_t bvCount = U32At(victim.data, kBvNodeCount);
    // With no nodes the write below would land past the end of the tile.
    ASSERT_GT(bvCount, 0u);
    // Because the node tree comes last, its start is found by counting back from the end, without
    // adding up the sections before it.
    const uint64_t bvEnd = victim.data.Size(); // the tree is last: baked tiles have no off-mesh connections
    ASSERT_EQ(U32At(victim.data, kOffMeshConCount), 0u);
    // A node's index of zero or more names a polygon, so the polygon count is the first bad one. A
    // negative index is a distance to skip: from the first of 5 nodes, 5 lands exactly at the end
    // and 6 goes past it, hence -6. The smallest 32-bit value is added because negating it
    // overflows.
    for (int32_t index : {int32_t(U32At(victim.data, kPolyCount)), -int32_t(bvCount) - 1,
                          std::numeric_limits<int32_t>::min()})
    {
        Bytes tile = victim.data;
        // A node takes 16 bytes with its index in the last four. With 5 nodes the tree starts 80
        // bytes before the end and this index lies 68 before it.
        PutI32(tile, bvEnd - 16 * uint64_t(bvCount) + 12, index); // the first node's index
        NavigationMesh mesh(core::DefaultAllocator());
        ASSERT_EQ(mesh.Load(*s_blob), ErrorCode::Ok);
        EXPECT_EQ(mesh.ReplaceTile(victim.x, victim.z, tile), ErrorCode::InvalidArgument) << index;
    }
}

} // namespace
