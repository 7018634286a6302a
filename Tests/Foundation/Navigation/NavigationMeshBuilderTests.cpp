// Baking: refused inputs, the grid, empty tiles, single-tile bakes matching the blob's records, and
// parallel bakes matching serial ones.
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Navigation/NavigationMesh.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace foundation;
using core::ErrorCode;
using navigation::NavigationBakeParams;
using navigation::NavigationBakeStages;
using navigation::NavigationMesh;
using navigation::NavigationMeshBuilder;
using navigation::NavigationTileGridDesc;
using test::navigation::TriangleSoup;

using Bytes = core::Array<std::byte>;

// Copying through memcpy keeps the read valid at any alignment, which matters because a record may
// start after data of any length. Nothing checks the range: offset + 4 must not exceed the blob's
// size.
uint32_t ReadU32(const Bytes& b, uint64_t offset)
{
    uint32_t v;
    std::memcpy(&v, b.Data() + offset, 4);
    return v;
}

// Holds a position rather than the bytes, so it is meaningful only with the blob it was read from,
// and only until that blob changes.
struct BlobRecord
{
    int32_t x, z;
    uint64_t offset, length; // of the data
};

// Walks the records from the end of the 48-byte header, taking their count from offset 44. Each
// has 12 bytes of x, z and length before its data: a first record of 100 bytes has its data at 60,
// and the next record starts at 160. The lengths are followed without checks, so the blob must be
// well formed.
std::vector<BlobRecord> RecordsOf(const Bytes& blob)
{
    std::vector<BlobRecord> records;
    uint64_t offset = 48;
    for (uint32_t r = 0; r < ReadU32(blob, 44); ++r)
    {
        const uint32_t length = ReadU32(blob, offset + 8);
        records.push_back({int32_t(ReadU32(blob, offset)), int32_t(ReadU32(blob, offset + 4)), offset + 12, length});
        offset += 12 + length;
    }
    return records;
}

// The size test comes first so that memcmp stays within both arrays, and two empty arrays compare
// equal without handing it their data pointers.
bool SameBytes(const Bytes& a, const Bytes& b)
{
    return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

// With 0.3 m cells the default of 32 cells gives tiles 9.6 m wide. The scene sizes and expected
// grid counts in these tests are worked out from that, so changing either number shifts them all.
NavigationBakeParams Params(uint32_t tileSize = 32)
{
    NavigationBakeParams params;
    params.cellSize = 0.3f;
    params.cellHeight = 0.2f;
    params.agentRadius = 0.6f;
    params.agentHeight = 2.0f;
    params.agentMaxClimb = 0.9f;
    params.agentMaxSlopeDeg = 45.0f;
    params.tileSize = tileSize;
    return params;
}

TriangleSoup Plane(float sizeX, float sizeZ)
{
    TriangleSoup soup;
    test::navigation::AddPlane(soup, 0, 0, sizeX, sizeZ);
    return soup;
}

// Each case starts from a plane that bakes and breaks one thing, so a refusal can be put down to
// that one change. The whole-blob bake and the single-tile bake must refuse the same inputs.
TEST(NavigationMeshBuilder, RefusedInputsLeaveTheOutputEmpty)
{
    const TriangleSoup plane = Plane(12, 12);
    // The values run 0, 1, 2, 0, 1, 2, 0 and stay small, so what is wrong is the count, which does
    // not divide into triangles.
    core::Array<uint32_t> seven;
    for (int i = 0; i < 7; ++i)
        seven.PushBack(uint32_t(i % 3));
    // With n vertices the last valid index is n - 1, so n itself is the smallest index that must
    // be refused.
    core::Array<uint32_t> pastTheEnd = plane.indices;
    pastTheEnd[4] = uint32_t(plane.vertices.Size());
    core::Array<core::Float3> withNaN = plane.vertices;
    withNaN[2].y = std::numeric_limits<float>::quiet_NaN();
    core::Array<core::Float3> withInf = plane.vertices;
    withInf[0].x = std::numeric_limits<float>::infinity();

    // The spans only view the arrays declared above, which therefore have to outlive the case
    // table.
    struct Case
    {
        const char* name;
        core::Span<const core::Float3> vertices;
        core::Span<const uint32_t> indices;
        NavigationBakeParams params;
    };
    // Returns a fresh copy of the default parameters after one edit, so no case inherits a change
    // from another.
    auto with = [](auto edit) {
        NavigationBakeParams p = Params();
        edit(p);
        return p;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The three disjoint boxes each miss the plane along one axis while overlapping it on the
    // other two: the first covers x from 20 to 30 beside a plane that ends at 12. A test of fewer
    // axes would let one of them through. The size 4097 is the first above the accepted limit.
    const Case cases[] = {
        {"tileSize 0", plane.vertices, plane.indices, with([](auto& p) { p.tileSize = 0; })},
        {"tileSize above 4096", plane.vertices, plane.indices, with([](auto& p) { p.tileSize = 4097; })},
        {"no vertices", {}, plane.indices, Params()},
        {"no indices", plane.vertices, {}, Params()},
        {"seven indices", plane.vertices, seven, Params()},
        {"index equal to the vertex count", plane.vertices, pastTheEnd, Params()},
        {"bounds disjoint in x", plane.vertices, plane.indices,
         with([](auto& p) { p.bounds = {{20, -1, 0}, {30, 1, 12}}; })},
        {"bounds disjoint in y", plane.vertices, plane.indices,
         with([](auto& p) { p.bounds = {{0, 5, 0}, {12, 6, 12}}; })},
        {"bounds disjoint in z", plane.vertices, plane.indices,
         with([](auto& p) { p.bounds = {{0, -1, -9}, {12, 1, -1}}; })},
        {"NaN vertex", withNaN, plane.indices, Params()},
        {"infinite vertex", withInf, plane.indices, Params()},
        {"cell size 0", plane.vertices, plane.indices, with([](auto& p) { p.cellSize = 0; })},
        {"negative cell size", plane.vertices, plane.indices, with([](auto& p) { p.cellSize = -0.3f; })},
        {"NaN cell size", plane.vertices, plane.indices, with([nan](auto& p) { p.cellSize = nan; })},
        {"infinite cell size", plane.vertices, plane.indices, with([inf](auto& p) { p.cellSize = inf; })},
        {"cell height 0", plane.vertices, plane.indices, with([](auto& p) { p.cellHeight = 0; })},
        {"NaN cell height", plane.vertices, plane.indices, with([nan](auto& p) { p.cellHeight = nan; })},
        {"NaN agent radius", plane.vertices, plane.indices, with([nan](auto& p) { p.agentRadius = nan; })},
        {"agent radius wider than any raster", plane.vertices, plane.indices,
         with([](auto& p) { p.agentRadius = 1e6f; })},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes blob;
        // The byte put in beforehand shows that the refusing call itself clears the output; an
        // array that began empty would prove nothing.
        blob.PushBack(std::byte{1});
        EXPECT_EQ(NavigationMeshBuilder::BuildTiled(c.vertices, c.indices, c.params, blob, nullptr),
                  ErrorCode::InvalidArgument);
        EXPECT_TRUE(blob.IsEmpty());
        Bytes tile;
        tile.PushBack(std::byte{1});
        EXPECT_EQ(NavigationMeshBuilder::BuildTileAt(c.vertices, c.indices, c.params, 0, 0, tile),
                  ErrorCode::InvalidArgument);
        EXPECT_TRUE(tile.IsEmpty());
    }

    // Outside the grid, and grids a tile cannot be cut from.
    Bytes tile;
    // The plane is 12 m wide and a tile 9.6 m, so the grid has two tiles per side and 2 is the
    // first index outside it.
    EXPECT_EQ(NavigationMeshBuilder::BuildTileAt(plane.vertices, plane.indices, Params(), 2, 0, tile),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(NavigationMeshBuilder::BuildTileAt(plane.vertices, plane.indices, Params(), 0, -1, tile),
              ErrorCode::InvalidArgument);
    // The grids fail in turn by a zero tile width, no tiles along x, a negative count along z and
    // a NaN width. NaN makes every ordered comparison false, so a check written only as width <= 0
    // would miss it.
    for (NavigationTileGridDesc grid : {NavigationTileGridDesc{{}, 0.0f, 1, 1}, NavigationTileGridDesc{{}, 9.6f, 0, 1},
                                        NavigationTileGridDesc{{}, 9.6f, 1, -1},
                                        NavigationTileGridDesc{{}, std::numeric_limits<float>::quiet_NaN(), 1, 1}})
    {
        tile.PushBack(std::byte{1});
        EXPECT_EQ(NavigationMeshBuilder::BuildTileInGrid(plane.vertices, plane.indices, Params(), grid, 0, 0, tile),
                  ErrorCode::InvalidArgument);
        EXPECT_TRUE(tile.IsEmpty());
    }
}

// The quads stand upright, far beyond the 45 degree slope limit, so the input is valid but nothing
// can be walked on. That is reported as NotFound, which lets a caller tell it from a refused
// input.
TEST(NavigationMeshBuilder, SteepGeometryHasNoPolygons)
{
    TriangleSoup walls;
    for (int i = 0; i < 4; ++i)
    {
        const float x = float(i) * 3.0f;
        walls.Quad({x, 0, 0}, {x, 4, 0}, {x, 4, 10}, {x, 0, 10});
    }
    Bytes blob;
    NavigationBakeStages stages;
    EXPECT_EQ(NavigationMeshBuilder::BuildTiled(walls.vertices, walls.indices, Params(), blob, &stages),
              ErrorCode::NotFound);
    EXPECT_TRUE(blob.IsEmpty());
    Bytes tile;
    EXPECT_EQ(NavigationMeshBuilder::BuildTileAt(walls.vertices, walls.indices, Params(), 0, 0, tile),
              ErrorCode::NotFound);
    EXPECT_TRUE(tile.IsEmpty());
}

TEST(NavigationMeshBuilder, NarrowInputIsOneTileAndEmptyTilesGetNoRecord)
{
    Bytes blob;
    // Both sides are shorter than one 9.6 m tile, so the grid rounds up to 1 x 1.
    const TriangleSoup narrow = Plane(9, 6);
    ASSERT_EQ(NavigationMeshBuilder::Build(narrow.vertices, narrow.indices, Params(), blob), ErrorCode::Ok);
    NavigationTileGridDesc grid;
    ASSERT_TRUE(navigation::ReadTiledBlobGrid(blob, grid));
    EXPECT_EQ(grid.tilesX, 1);
    EXPECT_EQ(grid.tilesZ, 1);
    EXPECT_EQ(ReadU32(blob, 44), 1u);

    // Two patches in opposite corners of a 3 x 3 grid: the cells between them hold nothing.
    TriangleSoup corners;
    // The first patch ends at 5 m, inside tile 0. The second runs from 23 to 28 m, inside tile 2,
    // which covers 19.2 to 28.8 m. The grid is 3 x 3 because 28 / 9.6 is about 2.9, rounded up.
    test::navigation::AddPlane(corners, 0, 0, 5, 5);
    test::navigation::AddPlane(corners, 23, 23, 5, 5);
    // The blob still holds the bake of the narrow plane, so this also needs Build to replace old
    // contents.
    ASSERT_EQ(NavigationMeshBuilder::Build(corners.vertices, corners.indices, Params(), blob), ErrorCode::Ok);
    ASSERT_TRUE(navigation::ReadTiledBlobGrid(blob, grid));
    EXPECT_EQ(grid.tilesX, 3);
    EXPECT_EQ(grid.tilesZ, 3);
    const std::vector<BlobRecord> records = RecordsOf(blob);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].x, 0);
    EXPECT_EQ(records[0].z, 0);
    EXPECT_EQ(records[1].x, 2);
    EXPECT_EQ(records[1].z, 2);
    Bytes middle;
    // Cell (1, 1) lies inside the grid, so the answer is NotFound and not the InvalidArgument that
    // an index outside the grid gets.
    EXPECT_EQ(NavigationMeshBuilder::BuildTileAt(corners.vertices, corners.indices, Params(), 1, 1, middle),
              ErrorCode::NotFound);

    NavigationMesh mesh(core::DefaultAllocator());
    ASSERT_EQ(mesh.Load(blob), ErrorCode::Ok);
    core::Array<core::Float3> triangles;
    mesh.DebugTriangles(triangles);
    // Without this check an empty mesh would pass the loop below unnoticed.
    ASSERT_GT(triangles.Size(), 0u);
    // Tile 0 ends at 9.6 m and tile 2 starts at 19.2 m. A point must be in the same corner on both
    // axes, so a tile placed at (2, 0) or (0, 2) fails too.
    for (const core::Float3& p : triangles)
        EXPECT_TRUE((p.x < 9.6f && p.z < 9.6f) || (p.x > 19.2f && p.z > 19.2f)) << p.x << " " << p.z;
    // An empty cell loads empty: removing nothing there succeeds.
    EXPECT_EQ(mesh.ReplaceTile(1, 1, {}), ErrorCode::Ok);
}

TEST(NavigationMeshBuilder, GridsPastWhatAMeshLoadsAreRefused)
{
    // 2.4 m tiles: 40 m is 17 tiles along x, 38 m is 16.
    const NavigationBakeParams params = Params(8);
    Bytes blob;
    // This gives 17 x 16 = 272 tiles, while the 16 x 16 = 256 of the plane further down is
    // accepted and loads.
    const TriangleSoup tooWide = Plane(40, 38);
    blob.PushBack(std::byte{1});
    EXPECT_EQ(NavigationMeshBuilder::BuildTiled(tooWide.vertices, tooWide.indices, params, blob, nullptr),
              ErrorCode::InvalidArgument);
    EXPECT_TRUE(blob.IsEmpty());
    Bytes tile;
    // Tile (0, 0) is inside the grid, yet the bake is refused: the limit applies to the whole
    // grid, so no tile is made for a mesh that could not load it.
    EXPECT_EQ(NavigationMeshBuilder::BuildTileAt(tooWide.vertices, tooWide.indices, params, 0, 0, tile),
              ErrorCode::InvalidArgument);

    const TriangleSoup widest = Plane(38, 38);
    ASSERT_EQ(NavigationMeshBuilder::BuildTiled(widest.vertices, widest.indices, params, blob, nullptr),
              ErrorCode::Ok);
    NavigationTileGridDesc grid;
    ASSERT_TRUE(navigation::ReadTiledBlobGrid(blob, grid));
    EXPECT_EQ(grid.tilesX, 16);
    EXPECT_EQ(grid.tilesZ, 16);
    NavigationMesh mesh(core::DefaultAllocator());
    EXPECT_EQ(mesh.Load(blob), ErrorCode::Ok);
}

// Three routes to a tile must agree byte for byte: the full bake, BuildTileAt, which gets no grid
// from the caller, and BuildTileInGrid, which is given the grid read from the blob. Re-baking one
// tile depends on this, since its edges have to meet neighbours baked earlier.
TEST(NavigationMeshBuilder, SingleTileBakesMatchTheBlobsRecords)
{
    const TriangleSoup scene = test::navigation::PlaneWithBoxes(26, 6, 11);
    const NavigationBakeParams params = Params();
    Bytes blob;
    ASSERT_EQ(NavigationMeshBuilder::Build(scene.vertices, scene.indices, params, blob), ErrorCode::Ok);
    NavigationTileGridDesc grid;
    ASSERT_TRUE(navigation::ReadTiledBlobGrid(blob, grid));
    const std::vector<BlobRecord> records = RecordsOf(blob);
    // The patch step at the end uses records[1], so there have to be at least two.
    ASSERT_GE(records.size(), 2u);
    for (const BlobRecord& r : records)
    {
        // The scene is 26 m wide, which makes three tiles per side, so this number identifies the
        // cell: tile (2, 1) is traced as 5.
        SCOPED_TRACE(r.z * 3 + r.x);
        Bytes expected;
        expected.Resize(r.length);
        std::memcpy(expected.Data(), blob.Data() + r.offset, r.length);
        Bytes at, inGrid;
        ASSERT_EQ(NavigationMeshBuilder::BuildTileAt(scene.vertices, scene.indices, params, r.x, r.z, at),
                  ErrorCode::Ok);
        EXPECT_TRUE(SameBytes(at, expected));
        ASSERT_EQ(NavigationMeshBuilder::BuildTileInGrid(scene.vertices, scene.indices, params, grid, r.x, r.z, inGrid),
                  ErrorCode::Ok);
        EXPECT_TRUE(SameBytes(inGrid, expected));
    }

    // The re-bake round: a tile re-baked in the blob's grid patches into the blob unchanged.
    Bytes tile;
    ASSERT_EQ(NavigationMeshBuilder::BuildTileInGrid(scene.vertices, scene.indices, params, grid, records[1].x,
                                                     records[1].z, tile),
              ErrorCode::Ok);
    // Patches a copy, so that the baked blob stays as the reference for the comparison.
    Bytes patched = blob;
    ASSERT_TRUE(navigation::PatchTiledNavMeshBlob(patched, records[1].x, records[1].z, tile));
    EXPECT_TRUE(SameBytes(patched, blob));
}

// Holds the process-wide job system for the test, so a bake's own pool runs beside it.
class GlobalJobs
{
public:
    // Two workers, the same number as the jobs that the test uses to occupy them. The destructor
    // shuts the system down even when an assertion leaves the test early.
    GlobalJobs() { core::InitGlobalJobSystem(2); }
    ~GlobalJobs() { core::ShutdownGlobalJobSystem(); }
};

TEST(NavigationMeshBuilder, ParallelAndSerialBakesAreIdentical)
{
    GlobalJobs global;
    ASSERT_TRUE(core::HasGlobalJobSystem());
    // A 30 m side over 9.6 m tiles is 3.125, so four tiles per side and 16 in all, enough for
    // tiles to finish out of order.
    const TriangleSoup scene = test::navigation::PlaneWithBoxes(30, 10, 5);
    NavigationBakeParams params = Params();
    Bytes serial, parallel;
    NavigationBakeStages serialStages, parallelStages;
    // The serial bake has to come before the jobs are scheduled: an assertion that returned from
    // the test while they ran would leave them spinning on locals that no longer exist.
    ASSERT_EQ(NavigationMeshBuilder::BuildTiled(scene.vertices, scene.indices, params, serial, &serialStages),
              ErrorCode::Ok);
    params.parallel = true;
    // The global pool's workers stay busy with jobs of their own until the bake is done.
    core::JobSystem& jobs = *core::GlobalJobs();
    std::atomic<bool> baked{false};
    std::atomic<int> ran{0};
    // Starts at the number of jobs scheduled below, so Wait returns after both have finished.
    core::Counter busy(2);
    for (int i = 0; i < 2; ++i)
        jobs.Schedule(jobs.MakeJob(
            [&] {
                while (!baked.load())
                    std::this_thread::yield();
                ran.fetch_add(1);
            },
            &busy));
    // The status is stored and not asserted yet. The jobs refer to locals of this test, so they
    // must first be released and waited for, whatever the bake returned.
    const core::Status status =
        NavigationMeshBuilder::BuildTiled(scene.vertices, scene.indices, params, parallel, &parallelStages);
    // Has to be set before the wait; the jobs loop until they see it, so the other order would not
    // finish.
    baked = true;
    jobs.Wait(busy);
    ASSERT_EQ(status, ErrorCode::Ok);
    EXPECT_EQ(ran.load(), 2);

    // Equal bytes mean that the order in which the workers finish tiles does not show in the order
    // of the records.
    EXPECT_TRUE(SameBytes(serial, parallel));
    NavigationTileGridDesc grid;
    ASSERT_TRUE(navigation::ReadTiledBlobGrid(parallel, grid));
    EXPECT_EQ(grid.tilesX * grid.tilesZ, 16);

    EXPECT_GT(serialStages.contourSegments.Size(), 0u);
    // Contour points come in pairs, the two ends of a segment, so an odd count would mean half a
    // segment.
    EXPECT_EQ(serialStages.contourSegments.Size() % 2, 0u);
    EXPECT_GT(serialStages.walkableSpans.Size(), 0u);
    // The sizes are asserted before the memcmp, which takes its length from the serial array and
    // would otherwise read past a shorter parallel one.
    ASSERT_EQ(parallelStages.contourSegments.Size(), serialStages.contourSegments.Size());
    ASSERT_EQ(parallelStages.walkableSpans.Size(), serialStages.walkableSpans.Size());
    EXPECT_EQ(std::memcmp(parallelStages.contourSegments.Data(), serialStages.contourSegments.Data(),
                          serialStages.contourSegments.Size() * sizeof(core::Float3)),
              0);
    // Spans are sampled on every second cell from the tile's bordered raster corner.
    for (const core::Float3& p : serialStages.walkableSpans)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));

    NavigationMesh mesh(core::DefaultAllocator());
    EXPECT_EQ(mesh.Load(parallel), ErrorCode::Ok);
}

// The box cuts the 30 m plane down to 9 m along x, which fits one tile, and leaves 30 m along z,
// which needs four. The origin's height is 0 although the box starts at -1, so the grid does not
// simply take over the box's corner.
TEST(NavigationMeshBuilder, ClipBoxLimitsTheGrid)
{
    const TriangleSoup plane = Plane(30, 30);
    NavigationBakeParams params = Params();
    params.bounds = {{0, -1, 0}, {9, 1, 30}};
    Bytes blob;
    ASSERT_EQ(NavigationMeshBuilder::Build(plane.vertices, plane.indices, params, blob), ErrorCode::Ok);
    NavigationTileGridDesc grid;
    ASSERT_TRUE(navigation::ReadTiledBlobGrid(blob, grid));
    EXPECT_EQ(grid.tilesX, 1);
    EXPECT_EQ(grid.tilesZ, 4);
    EXPECT_EQ(grid.origin.y, 0.0f);
}

} // namespace
