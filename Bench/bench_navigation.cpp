// Navigation-mesh baking over a seeded 100 x 100 m plane with 60 boxes, cell size 0.3 and 64-cell
// tiles (6 x 6 tiles of 19.2 m).
//
// Navigation/Bake is a serial NavigationMeshBuilder::BuildTiled; RawRecast/Bake, its floor, bakes
// the same tiles with the same Recast configuration and dtCreateNavMeshData in a plain loop and
// keeps each tile's data. Navigation/BakeParallel is BuildTiled with parallel tiles, on a job
// system of one worker per usable core minus one (run under `taskset -c 0-3` for the 4-core
// figure). Every case reports the total polygon count of what it baked (which must agree) and
// peak_heap_bytes, the C heap's highest live bytes during a bake above what was live before it.
//
// On the serially baked mesh of that field: Navigation/FindPath1000 runs 1000 seeded start and end
// pairs through NavigationMeshQuery::FindPath with one reused NavigationPath; RawDetour/FindPath1000
// runs the same pairs through findNearestPoly twice, findPath and findStraightPath on the same
// dtNavMesh with the same filter, extents, node count and limits. Navigation/Crowd64 steps 64
// agents walking across the field (Update(1/60), then every agent's position, velocity and state);
// RawDetour/Crowd64 does the same with dtCrowd::update and getAgent. Both crowd cases run a fixed
// 600 steps from the same start, so their checksums compare. Each reports its corner count or
// position checksum (equal between peers) and the C heap allocations made after the first
// iteration (goal: 0). NavigationScene/Agents64 is the game layer's NavigationSceneSystem::OnUpdate
// over the same field as one zone with the same 64 agents navigating to the same targets
// (commands, crowd step, read-back and the entities' transforms written), for the same 600 steps
// (goal: within 1.15x of RawDetour/Crowd64, no allocation in a steady update).
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Navigation/NavigationCrowd.h"
#include "Foundation/Navigation/NavigationMesh.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationQuery.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>
#include <recastnavigation/DetourAlloc.h>
#include <recastnavigation/DetourCrowd.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>
#include <recastnavigation/Recast.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace core = foundation::core;
namespace navigation = foundation::navigation;
using test::navigation::TriangleSoup;

// Bakes a generated field into navigation tiles and moves over it with path queries and crowds,
// through the engine's classes and through Recast and Detour directly. The inputs are chained and
// built on first use: Scene() feeds the bakes and FieldBlob(), the blob feeds FieldMesh(), and the
// query and crowd cases share that one mesh. Path and bake counters describe a single sweep or
// bake, so they do not depend on the iteration count. Crowd checksums grow with every step and
// compare only because the number of steps is fixed. Allocation counts leave out the first
// iteration, when buffers may still grow.
const TriangleSoup& Scene()
{
    static const TriangleSoup soup = test::navigation::PlaneWithBoxes(100.0f, 60, 2024);
    return soup;
}

// RawTile repeats these values as its own constants. A change here must be made there too, or the
// two bakes no longer do the same work and their polygon counts stop being comparable.
navigation::NavigationBakeParams Params(bool parallel)
{
    navigation::NavigationBakeParams params;
    params.cellSize = 0.3f;
    params.cellHeight = 0.2f;
    params.agentRadius = 0.6f;
    params.agentHeight = 2.0f;
    params.agentMaxClimb = 0.9f;
    params.agentMaxSlopeDeg = 45.0f;
    params.tileSize = 64;
    params.parallel = parallel;
    return params;
}

// The polygon count in a tile's Detour header.
int TilePolygons(const unsigned char* tile)
{
    // Copied out instead of read through a cast pointer, because a tile inside a blob may start at
    // an address that is not aligned for the header.
    dtMeshHeader header;
    std::memcpy(&header, tile, sizeof(header));
    return header.polyCount;
}

// Walks the records to add up their polygons. The record count is at byte 44 and the records start
// at byte 48. Each has a 12-byte prefix, with the tile's length at its byte 8, followed by the
// tile. The blob must come from a successful bake, since the walk takes the count and lengths as
// they are.
int BlobPolygons(const core::Array<std::byte>& blob)
{
    uint32_t records;
    std::memcpy(&records, blob.Data() + 44, 4);
    uint64_t offset = 48;
    int polygons = 0;
    for (uint32_t r = 0; r < records; ++r)
    {
        uint32_t length;
        std::memcpy(&length, blob.Data() + offset + 8, 4);
        polygons += TilePolygons(reinterpret_cast<const unsigned char*>(blob.Data() + offset + 12));
        // With a first tile of 100 bytes, the tile lies at 60 and the next record starts at 48 +
        // 12 + 100 = 160.
        offset += 12 + length;
    }
    return polygons;
}

void BakeCase(benchmark::State& state, bool parallel)
{
    const TriangleSoup& soup = Scene();
    const navigation::NavigationBakeParams params = Params(parallel);
    core::Array<std::byte> blob;
    int64_t peak = 0;
    int polygons = 0;
    for (auto _ : state)
    {
        // The previous result is dropped before the baseline is read, so it counts neither as live
        // memory nor towards this bake's peak.
        blob.Destroy();
        const int64_t before = test::HeapLiveBytes();
        // The peak restarts from the current level after the baseline is taken, so peak minus
        // baseline is what this bake added.
        test::ResetHeapPeak();
        const core::Status status = navigation::NavigationMeshBuilder::BuildTiled(soup.vertices, soup.indices, params,
                                                                                  blob, nullptr);
        // Keeps the highest figure of all iterations, not that of the last one.
        peak = std::max(peak, test::HeapPeakBytes() - before);
        if (!status.IsOk())
        {
            state.SkipWithError("bake failed");
            return;
        }
        benchmark::DoNotOptimize(blob.Data());
    }
    // Counted after the loop, so the walk is not timed. It sees the blob of the last iteration.
    polygons = BlobPolygons(blob);
    state.counters["polygons"] = double(polygons);
    state.counters["peak_heap_bytes"] = double(peak);
    state.counters["blob_bytes"] = double(blob.Size());
}

void Navigation_Bake(benchmark::State& state) { BakeCase(state, false); }
void Navigation_BakeParallel(benchmark::State& state) { BakeCase(state, true); }

// The floor: one tile through Recast and Detour with nothing around it.
unsigned char* RawTile(const float* verts, int nverts, const int* tris, int ntris, const float* gmin,
                       const float* gmax, int tx, int tz, int* dataSize)
{
    // Value-initialised, so a field that is not set below is zero.
    rcConfig cfg{};
    cfg.cs = 0.3f;
    cfg.ch = 0.2f;
    cfg.walkableSlopeAngle = 45.0f;
    // Converts metres to whole cells and rounds to the strict side: height and radius up, climb
    // down. That gives 2.0 / 0.2 = 10 cells of height, 0.9 / 0.2 = 4.5 cut to 4 cells of climb,
    // and 0.6 / 0.3 = 2 cells of radius.
    cfg.walkableHeight = int(std::ceil(2.0f / cfg.ch));
    cfg.walkableClimb = int(std::floor(0.9f / cfg.ch));
    cfg.walkableRadius = int(std::ceil(0.6f / cfg.cs));
    cfg.maxEdgeLen = int(12.0f / cfg.cs);
    cfg.maxSimplificationError = 1.3f;
    cfg.minRegionArea = 64;
    cfg.mergeRegionArea = 400;
    cfg.maxVertsPerPoly = 6;
    cfg.detailSampleDist = 6.0f * cfg.cs;
    cfg.detailSampleMaxError = cfg.ch;
    cfg.tileSize = 64;
    // The tile is built with a margin so that erosion and regions at its edge take the
    // neighbouring ground into account. Here the margin is 2 + 3 = 5 cells, which makes the grid
    // 64 + 10 = 74 cells wide.
    cfg.borderSize = cfg.walkableRadius + 3;
    cfg.width = cfg.height = cfg.tileSize + cfg.borderSize * 2;
    const float tw = float(cfg.tileSize) * cfg.cs, border = float(cfg.borderSize) * cfg.cs;
    // A tile is 19.2 m and its margin 1.5 m, so tile 1 spans 17.7 to 39.9 m from the minimum: 22.2
    // m, or exactly 74 cells. Bounds and cell count must agree in this way.
    cfg.bmin[0] = gmin[0] + float(tx) * tw - border;
    cfg.bmin[1] = gmin[1];
    cfg.bmin[2] = gmin[2] + float(tz) * tw - border;
    cfg.bmax[0] = gmin[0] + float(tx + 1) * tw + border;
    cfg.bmax[1] = gmax[1];
    cfg.bmax[2] = gmin[2] + float(tz + 1) * tw + border;

    rcContext ctx(false);
    // Stays null unless every stage succeeds, so null tells the caller that there is no tile here.
    unsigned char* result = nullptr;
    rcHeightfield* solid = rcAllocHeightfield();
    rcCompactHeightfield* chf = rcAllocCompactHeightfield();
    rcContourSet* cset = rcAllocContourSet();
    rcPolyMesh* pmesh = rcAllocPolyMesh();
    rcPolyMeshDetail* dmesh = rcAllocPolyMeshDetail();
    // Starts at zero, Recast's null area. The marking step writes only the triangles that are flat
    // enough, so steep ones remain unwalkable.
    std::vector<unsigned char> areas(size_t(ntris), 0);
    if (rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    {
        // Marking comes before rasterizing because the rasterizer copies each triangle's area into
        // its spans. The three filters then correct those spans, and must do so before the compact
        // heightfield is built from the walkable ones.
        rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts, nverts, tris, ntris, areas.data());
        rcRasterizeTriangles(&ctx, verts, nverts, tris, areas.data(), ntris, *solid, cfg.walkableClimb);
        rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
        rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
        rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);
        // Each stage reads what the one before it produced, and the first failure ends the chain.
        // Erosion precedes the distance field because distances are measured from the edge of the
        // walkable area. The polygon test comes last, so a tile without walkable ground gives no
        // data.
        if (rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf) &&
            rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf) && rcBuildDistanceField(&ctx, *chf) &&
            rcBuildRegions(&ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea) &&
            rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset) &&
            rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh) &&
            rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh) &&
            pmesh->npolys > 0)
        {
            // Detour's default filter rejects a polygon whose flags are 0, so walkable polygons
            // get a non-zero flag.
            for (int i = 0; i < pmesh->npolys; ++i)
                pmesh->flags[i] = pmesh->areas[i] == RC_WALKABLE_AREA ? 1 : 0;
            // Zeroed, so the fields not filled in below, such as the off-mesh connections, are
            // empty.
            dtNavMeshCreateParams p{};
            p.verts = pmesh->verts;
            p.vertCount = pmesh->nverts;
            p.polys = pmesh->polys;
            p.polyFlags = pmesh->flags;
            p.polyAreas = pmesh->areas;
            p.polyCount = pmesh->npolys;
            p.nvp = pmesh->nvp;
            p.detailMeshes = dmesh->meshes;
            p.detailVerts = dmesh->verts;
            p.detailVertsCount = dmesh->nverts;
            p.detailTris = dmesh->tris;
            p.detailTriCount = dmesh->ntris;
            p.tileX = tx;
            // Detour numbers tiles by x and y, and its y runs along the world's z axis.
            p.tileY = tz;
            // Taken from the polygon mesh and not from cfg, because building the contours has
            // already trimmed the margin from these bounds.
            std::memcpy(p.bmin, pmesh->bmin, sizeof(p.bmin));
            std::memcpy(p.bmax, pmesh->bmax, sizeof(p.bmax));
            // These three are in metres again, unlike the cell counts of the same names in cfg.
            p.walkableHeight = 2.0f;
            p.walkableRadius = 0.6f;
            p.walkableClimb = 0.9f;
            p.cs = cfg.cs;
            p.ch = cfg.ch;
            p.buildBvTree = true;
            // On success Detour allocates the buffer and the caller takes ownership; it has to be
            // released with dtFree.
            if (!dtCreateNavMeshData(&p, &result, dataSize))
                result = nullptr;
        }
    }
    // Reached on every path, whether or not the stages ran. The tile data is a separate buffer and
    // does not point into these objects.
    rcFreeHeightField(solid);
    rcFreeCompactHeightfield(chf);
    rcFreeContourSet(cset);
    rcFreePolyMesh(pmesh);
    rcFreePolyMeshDetail(dmesh);
    return result;
}

void RawRecast_Bake(benchmark::State& state)
{
    const TriangleSoup& soup = Scene();
    // Hands the vertex array to Recast as a flat run of floats, which holds only while a vertex is
    // exactly three tightly packed floats.
    const float* verts = &soup.vertices.Data()->x;
    const int nverts = int(soup.vertices.Size());
    // Recast takes int indices, so they are copied once here, outside the timed loop and before
    // the heap baseline is read.
    std::vector<int> tris(soup.indices.begin(), soup.indices.end());
    const int ntris = int(tris.size() / 3);
    float gmin[3], gmax[3];
    rcCalcBounds(verts, nverts, gmin, gmax);
    // Must equal tileSize * cs in RawTile, or the tiles would overlap or leave gaps.
    const float tw = 64 * 0.3f;
    // Rounds up so that the last, partly filled tile is included: 100 / 19.2 = 5.2 gives 6. The
    // lower limit of 1 keeps one tile for a field without extent.
    const int tilesX = std::max(1, int(std::ceil((gmax[0] - gmin[0]) / tw)));
    const int tilesZ = std::max(1, int(std::ceil((gmax[2] - gmin[2]) / tw)));

    std::vector<unsigned char*> tiles;
    int64_t peak = 0;
    int polygons = 0;
    for (auto _ : state)
    {
        // Releases the previous iteration's tiles before the baseline is read, so that they do not
        // count towards the new peak.
        for (unsigned char* t : tiles)
            dtFree(t);
        tiles.clear();
        const int64_t before = test::HeapLiveBytes();
        test::ResetHeapPeak();
        for (int tz = 0; tz < tilesZ; ++tz)
            for (int tx = 0; tx < tilesX; ++tx)
            {
                int size = 0;
                if (unsigned char* data = RawTile(verts, nverts, tris.data(), ntris, gmin, gmax, tx, tz, &size))
                    tiles.push_back(data);
            }
        peak = std::max(peak, test::HeapPeakBytes() - before);
        benchmark::DoNotOptimize(tiles.data());
    }
    // Only the last iteration's tiles are still held here; they are counted and then freed,
    // outside the timing.
    for (unsigned char* t : tiles)
    {
        polygons += TilePolygons(t);
        dtFree(t);
    }
    state.counters["polygons"] = double(polygons);
    state.counters["peak_heap_bytes"] = double(peak);
}

// The baked field's blob, baked once.
const core::Array<std::byte>& FieldBlob()
{
    // Kept behind a pointer that is never deleted, so the blob stays valid until the process ends.
    // A failed bake aborts, as there is no benchmark state here to report it to.
    static const core::Array<std::byte>* blob = [] {
        auto* baked = new core::Array<std::byte>();
        if (!navigation::NavigationMeshBuilder::BuildTiled(Scene().vertices, Scene().indices, Params(false), *baked,
                                                           nullptr)
                 .IsOk())
            std::abort();
        return baked;
    }();
    return *blob;
}

// The baked field, loaded once.
const navigation::NavigationMesh& FieldMesh()
{
    // Also never deleted, because the queries and crowds of several cases work directly on this
    // mesh.
    static const navigation::NavigationMesh* mesh = [] {
        auto* loaded = new navigation::NavigationMesh(core::DefaultAllocator());
        if (!loaded->Load(FieldBlob()).IsOk())
            std::abort();
        return loaded;
    }();
    return *mesh;
}

struct PointPair
{
    core::Float3 start, end;
};

const std::vector<PointPair>& Pairs()
{
    static const std::vector<PointPair> pairs = [] {
        std::vector<PointPair> out;
        // The fixed seed gives every run, and both path cases, the same pairs. The range from 2 to
        // 98 keeps the points 2 m inside the edge of the field.
        core::Random random(77, 3);
        for (int i = 0; i < 1000; ++i)
        {
            PointPair pair;
            pair.start = {random.NextFloat(2.0f, 98.0f), 0.0f, random.NextFloat(2.0f, 98.0f)};
            pair.end = {random.NextFloat(2.0f, 98.0f), 0.0f, random.NextFloat(2.0f, 98.0f)};
            out.push_back(pair);
        }
        return out;
    }();
    return pairs;
}

void Navigation_FindPath1000(benchmark::State& state)
{
    const navigation::NavigationMeshQuery query(core::DefaultAllocator(), FieldMesh());
    // Lives outside the loop so that its storage can be reused by all searches; the allocation
    // counter shows whether it is.
    navigation::NavigationPath path;
    const std::vector<PointPair>& pairs = Pairs();
    int64_t corners = 0;
    uint64_t allocations = 0;
    bool warm = false;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        // Reset on each iteration, so the counter is the total of one sweep over the 1000 pairs
        // however many iterations run.
        corners = 0;
        for (const PointPair& pair : pairs)
            if (query.FindPath(pair.start, pair.end, path).IsOk())
                corners += int64_t(path.points.Size());
        // The first sweep may still grow buffers, so counting starts with the second one.
        if (warm)
            allocations += test::ThreadAllocations() - before;
        warm = true;
        benchmark::DoNotOptimize(corners);
    }
    state.counters["corners"] = double(corners);
    state.counters["allocations_after_warmup"] = double(allocations);
}

void RawDetour_FindPath1000(benchmark::State& state)
{
    const auto* mesh = static_cast<const dtNavMesh*>(FieldMesh().NativeHandle());
    dtNavMeshQuery* query = dtAllocNavMeshQuery();
    if (!query || dtStatusFailed(query->init(mesh, navigation::kQueryMaxNodes)))
    {
        state.SkipWithError("no Detour query");
        return;
    }
    const dtQueryFilter filter;
    // Half sizes of the search box: a point may lie up to 2 m to the side and 4 m above or below a
    // polygon.
    const float extents[3] = {2.0f, 4.0f, 2.0f};
    const std::vector<PointPair>& pairs = Pairs();
    // Room for 256 polygons and 256 corners of three floats each; the same limits are passed to
    // the two searches below.
    dtPolyRef polys[256];
    float straight[256 * 3];
    int64_t corners = 0;
    uint64_t allocations = 0;
    bool warm = false;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        corners = 0;
        for (const PointPair& pair : pairs)
        {
            dtPolyRef startRef = 0, endRef = 0;
            float startPoint[3], endPoint[3];
            // Detour reports success even if no polygon lies in the box and then leaves the
            // reference at 0, so the references are tested as well as the status.
            if (dtStatusFailed(query->findNearestPoly(&pair.start.x, extents, &filter, &startRef, startPoint)) ||
                dtStatusFailed(query->findNearestPoly(&pair.end.x, extents, &filter, &endRef, endPoint)) ||
                !startRef || !endRef)
                continue;
            int polyCount = 0;
            // A partial path also has a success status, so a pair whose goal cannot be reached
            // still goes on and adds its corners.
            if (dtStatusFailed(
                    query->findPath(startRef, endRef, startPoint, endPoint, &filter, polys, &polyCount, 256)) ||
                polyCount == 0)
                continue;
            int count = 0;
            if (dtStatusSucceed(query->findStraightPath(startPoint, endPoint, polys, polyCount, straight, nullptr,
                                                        nullptr, &count, 256, 0)))
                corners += count;
        }
        if (warm)
            allocations += test::ThreadAllocations() - before;
        warm = true;
        benchmark::DoNotOptimize(corners);
    }
    dtFreeNavMeshQuery(query);
    state.counters["corners"] = double(corners);
    state.counters["allocations_after_warmup"] = double(allocations);
}

constexpr int kCrowdAgents = 64;
// At 1/60 s per step this is 10 seconds of simulated walking.
constexpr int kCrowdSteps = 600;

// The agents' starts, and targets across the field (the start mirrored through its centre).
std::vector<PointPair> CrowdPlaces()
{
    std::vector<PointPair> out;
    // Seeded anew on each call, so every crowd case gets identical places in the same order.
    core::Random random(91, 5);
    for (int i = 0; i < kCrowdAgents; ++i)
    {
        const core::Float3 start{random.NextFloat(5.0f, 95.0f), 0.0f, random.NextFloat(5.0f, 95.0f)};
        // A start at x = 20, z = 70 gets the target x = 80, z = 30.
        out.push_back({start, {100.0f - start.x, 0.0f, 100.0f - start.z}});
    }
    return out;
}

// Shared by all three crowd cases, so a change here reaches each of them and they stay comparable.
const navigation::NavigationAgentParams kAgent{0.5f, 2.0f, 3.5f, 8.0f};

void Navigation_Crowd64(benchmark::State& state)
{
    navigation::NavigationCrowd crowd(core::DefaultAllocator(), FieldMesh(), kCrowdAgents, 0.6f);
    std::vector<int> agents;
    for (const PointPair& place : CrowdPlaces())
    {
        const int agent = crowd.AddAgent(place.start, kAgent);
        agents.push_back(agent);
        if (agent >= 0)
            crowd.SetTarget(agent, place.end);
    }
    double checksum = 0.0;
    uint64_t allocations = 0;
    bool warm = false;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        crowd.Update(1.0f / 60.0f);
        for (int agent : agents)
        {
            const core::Float3 p = crowd.AgentPosition(agent);
            const core::Float3 v = crowd.AgentVelocity(agent);
            const navigation::NavigationAgentState s = crowd.AgentState(agent);
            // Added up over every agent and every step, in the same order as in the Detour case,
            // since floating-point sums depend on their order.
            checksum += double(p.x) + double(p.y) + double(p.z);
            // Velocity and state do not enter the checksum. They are passed on here so that the
            // cost of reading them stays in the measurement.
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(s);
        }
        if (warm)
            allocations += test::ThreadAllocations() - before;
        warm = true;
    }
    state.counters["checksum"] = checksum;
    state.counters["allocations_after_warmup"] = double(allocations);
}

void RawDetour_Crowd64(benchmark::State& state)
{
    dtCrowd* crowd = dtAllocCrowd();
    // Detour's init wants a non-const mesh, so the const of the shared mesh is cast away for this
    // call.
    if (!crowd ||
        !crowd->init(kCrowdAgents, 0.6f, const_cast<dtNavMesh*>(static_cast<const dtNavMesh*>(FieldMesh().NativeHandle()))))
    {
        state.SkipWithError("no Detour crowd");
        return;
    }
    dtCrowdAgentParams params{};
    params.radius = kAgent.radius;
    params.height = kAgent.height;
    params.maxAcceleration = kAgent.maxAcceleration;
    params.maxSpeed = kAgent.maxSpeed;
    // Both ranges scale with the radius: a radius of 0.5 would give 6 and 15. These settings steer
    // the agents, so the checksum can match the engine's only if its crowd uses equal ones.
    params.collisionQueryRange = kAgent.radius * 12.0f;
    params.pathOptimizationRange = kAgent.radius * 30.0f;
    params.separationWeight = 2.0f;
    params.updateFlags = 0x1F;
    params.obstacleAvoidanceType = 3;
    params.queryFilterType = 0;
    std::vector<int> agents;
    for (const PointPair& place : CrowdPlaces())
    {
        const int agent = crowd->addAgent(&place.start.x, &params);
        agents.push_back(agent);
        // Detour needs a target as a polygon and a point on it, so the place is first snapped to
        // the mesh. This uses the crowd's own search box and filter 0, the filter the agents are
        // given above.
        dtPolyRef ref = 0;
        float nearest[3];
        if (agent >= 0 &&
            dtStatusSucceed(crowd->getNavMeshQuery()->findNearestPoly(&place.end.x, crowd->getQueryHalfExtents(),
                                                                      crowd->getFilter(0), &ref, nearest)) &&
            ref)
            crowd->requestMoveTarget(agent, ref, nearest);
    }
    double checksum = 0.0;
    uint64_t allocations = 0;
    bool warm = false;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        crowd->update(1.0f / 60.0f, nullptr);
        for (int agent : agents)
        {
            const dtCrowdAgent* record = crowd->getAgent(agent);
            // A slot without an active agent has no position to add.
            if (!record || !record->active)
                continue;
            checksum += double(record->npos[0]) + double(record->npos[1]) + double(record->npos[2]);
            benchmark::DoNotOptimize(record->vel[0]);
            benchmark::DoNotOptimize(record->targetState);
            benchmark::DoNotOptimize(record->ncorners);
        }
        if (warm)
            allocations += test::ThreadAllocations() - before;
        warm = true;
    }
    dtFreeCrowd(crowd);
    state.counters["checksum"] = checksum;
    state.counters["allocations_after_warmup"] = double(allocations);
}

void NavigationScene_Agents64(benchmark::State& state)
{
    namespace en = engine::navigation;
    namespace fs = foundation::scene;
    core::RefPtr<navigation::NavigationZoneResource> resource =
        core::MakeRef<navigation::NavigationZoneResource>(core::DefaultAllocator(), core::DefaultAllocator());
    if (!resource->mesh.Load(FieldBlob()).IsOk())
    {
        state.SkipWithError("no zone mesh");
        return;
    }
    fs::Scene scene(core::DefaultAllocator(), u8"bench");
    en::AddNavigationSceneManagers(scene);
    const fs::EntityHandle field = scene.CreateEntity(u8"field");
    en::NavMeshZoneComponent& zone = *scene.GetSystem<en::NavMeshZoneComponentManager>()->Add(field);
    zone.extents = {100.0f, 50.0f, 100.0f};
    zone.zone.SetDirect(resource);
    en::NavAgentComponentManager& agents = *scene.GetSystem<en::NavAgentComponentManager>();
    for (const PointPair& place : CrowdPlaces())
    {
        const fs::EntityHandle e = scene.CreateEntity(u8"agent");
        scene.SetLocalPosition(e, place.start);
        // The reference is used only until the next Add, so it does not matter if the manager
        // moves its components as it grows.
        en::NavAgentComponent& agent = *agents.Add(e);
        agent.radius = kAgent.radius;
        agent.height = kAgent.height;
        agent.maxSpeed = kAgent.maxSpeed;
        agent.maxAcceleration = kAgent.maxAcceleration;
    }
    // The zone and all agents are in place before the scene is initialised and started, and the
    // navigate commands follow only after that.
    scene.InitializePendingComponents();
    scene.Start();
    const core::Span<const fs::EntityHandle> owners = agents.OwnerHandles();
    std::vector<PointPair> places = CrowdPlaces();
    // Pairs agents and targets by index, which relies on the manager listing its owners in the
    // order they were created.
    for (uint64_t i = 0; i < owners.Size(); ++i)
        agents.Get(owners[i])->navigate(places[i].end.x, places[i].end.y, places[i].end.z);
    en::NavigationSceneSystem& system = *scene.GetSystem<en::NavigationSceneSystem>();
    double checksum = 0.0;
    uint64_t allocations = 0;
    bool warm = false;
    for (auto _ : state)
    {
        const uint64_t before = test::ThreadAllocations();
        // Calls the one system directly instead of updating the whole scene, so no other system's
        // work is measured.
        system.OnUpdate(fs::ScenePhase::Gameplay, 1.0f / 60.0f);
        // Read before the loop that sums positions, so the count covers the update alone, although
        // that loop is still inside the timed iteration.
        if (warm)
            allocations += test::ThreadAllocations() - before;
        warm = true;
        // The positions written into the entities (the zone frame is the identity), as the peers
        // sum the crowd's.
        for (const fs::EntityHandle owner : owners)
        {
            const core::Float3 p = scene.GetLocalTransform(owner).position;
            checksum += double(p.x) + double(p.y) + double(p.z);
        }
    }
    scene.Stop();
    state.counters["checksum"] = checksum;
    state.counters["allocations_after_warmup"] = double(allocations);
}

} // namespace

BENCHMARK(Navigation_FindPath1000)->Name("Navigation/FindPath1000")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawDetour_FindPath1000)->Name("RawDetour/FindPath1000")->Unit(benchmark::kMillisecond)->UseRealTime();
// The checksum grows with each iteration, so the count is fixed; left to the library, it would
// differ between cases and the sums could not be compared.
BENCHMARK(Navigation_Crowd64)->Name("Navigation/Crowd64")->Iterations(kCrowdSteps)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RawDetour_Crowd64)->Name("RawDetour/Crowd64")->Iterations(kCrowdSteps)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(NavigationScene_Agents64)->Name("NavigationScene/Agents64")->Iterations(kCrowdSteps)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(Navigation_Bake)->Name("Navigation/Bake")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawRecast_Bake)->Name("RawRecast/Bake")->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time matters most here: the calling thread's CPU time would leave out the tiles baked
// by the workers.
BENCHMARK(Navigation_BakeParallel)->Name("Navigation/BakeParallel")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
