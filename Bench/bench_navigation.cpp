// Navigation-mesh baking over a seeded 100 x 100 m plane with 60 boxes, cell size 0.3 and 64-cell
// tiles (6 x 6 tiles of 19.2 m).
//
// Navigation/Bake is a serial NavigationMeshBuilder::BuildTiled; RawRecast/Bake, its floor, bakes
// the same tiles with the same Recast configuration and dtCreateNavMeshData in a plain loop and
// keeps each tile's data. Navigation/BakeParallel is BuildTiled with parallel tiles, on a job
// system of one worker per usable core minus one (run under `taskset -c 0-3` for the 4-core
// figure). Every case reports the total polygon count of what it baked (which must agree) and
// peak_heap_bytes, the C heap's highest live bytes during a bake above what was live before it.
#include "Foundation/Navigation/NavigationMesh.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>
#include <recastnavigation/DetourAlloc.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/Recast.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace core = foundation::core;
namespace navigation = foundation::navigation;
using test::navigation::TriangleSoup;

const TriangleSoup& Scene()
{
    static const TriangleSoup soup = test::navigation::PlaneWithBoxes(100.0f, 60, 2024);
    return soup;
}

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
    dtMeshHeader header;
    std::memcpy(&header, tile, sizeof(header));
    return header.polyCount;
}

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
        blob.Destroy();
        const int64_t before = test::HeapLiveBytes();
        test::ResetHeapPeak();
        const core::Status status = navigation::NavigationMeshBuilder::BuildTiled(soup.vertices, soup.indices, params,
                                                                                  blob, nullptr);
        peak = std::max(peak, test::HeapPeakBytes() - before);
        if (!status.IsOk())
        {
            state.SkipWithError("bake failed");
            return;
        }
        benchmark::DoNotOptimize(blob.Data());
    }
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
    rcConfig cfg{};
    cfg.cs = 0.3f;
    cfg.ch = 0.2f;
    cfg.walkableSlopeAngle = 45.0f;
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
    cfg.borderSize = cfg.walkableRadius + 3;
    cfg.width = cfg.height = cfg.tileSize + cfg.borderSize * 2;
    const float tw = float(cfg.tileSize) * cfg.cs, border = float(cfg.borderSize) * cfg.cs;
    cfg.bmin[0] = gmin[0] + float(tx) * tw - border;
    cfg.bmin[1] = gmin[1];
    cfg.bmin[2] = gmin[2] + float(tz) * tw - border;
    cfg.bmax[0] = gmin[0] + float(tx + 1) * tw + border;
    cfg.bmax[1] = gmax[1];
    cfg.bmax[2] = gmin[2] + float(tz + 1) * tw + border;

    rcContext ctx(false);
    unsigned char* result = nullptr;
    rcHeightfield* solid = rcAllocHeightfield();
    rcCompactHeightfield* chf = rcAllocCompactHeightfield();
    rcContourSet* cset = rcAllocContourSet();
    rcPolyMesh* pmesh = rcAllocPolyMesh();
    rcPolyMeshDetail* dmesh = rcAllocPolyMeshDetail();
    std::vector<unsigned char> areas(size_t(ntris), 0);
    if (rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    {
        rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts, nverts, tris, ntris, areas.data());
        rcRasterizeTriangles(&ctx, verts, nverts, tris, areas.data(), ntris, *solid, cfg.walkableClimb);
        rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
        rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
        rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);
        if (rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf) &&
            rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf) && rcBuildDistanceField(&ctx, *chf) &&
            rcBuildRegions(&ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea) &&
            rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset) &&
            rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh) &&
            rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh) &&
            pmesh->npolys > 0)
        {
            for (int i = 0; i < pmesh->npolys; ++i)
                pmesh->flags[i] = pmesh->areas[i] == RC_WALKABLE_AREA ? 1 : 0;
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
            p.tileY = tz;
            std::memcpy(p.bmin, pmesh->bmin, sizeof(p.bmin));
            std::memcpy(p.bmax, pmesh->bmax, sizeof(p.bmax));
            p.walkableHeight = 2.0f;
            p.walkableRadius = 0.6f;
            p.walkableClimb = 0.9f;
            p.cs = cfg.cs;
            p.ch = cfg.ch;
            p.buildBvTree = true;
            if (!dtCreateNavMeshData(&p, &result, dataSize))
                result = nullptr;
        }
    }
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
    const float* verts = &soup.vertices.Data()->x;
    const int nverts = int(soup.vertices.Size());
    std::vector<int> tris(soup.indices.begin(), soup.indices.end());
    const int ntris = int(tris.size() / 3);
    float gmin[3], gmax[3];
    rcCalcBounds(verts, nverts, gmin, gmax);
    const float tw = 64 * 0.3f;
    const int tilesX = std::max(1, int(std::ceil((gmax[0] - gmin[0]) / tw)));
    const int tilesZ = std::max(1, int(std::ceil((gmax[2] - gmin[2]) / tw)));

    std::vector<unsigned char*> tiles;
    int64_t peak = 0;
    int polygons = 0;
    for (auto _ : state)
    {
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
    for (unsigned char* t : tiles)
    {
        polygons += TilePolygons(t);
        dtFree(t);
    }
    state.counters["polygons"] = double(polygons);
    state.counters["peak_heap_bytes"] = double(peak);
}

} // namespace

BENCHMARK(Navigation_Bake)->Name("Navigation/Bake")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawRecast_Bake)->Name("RawRecast/Bake")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Navigation_BakeParallel)->Name("Navigation/BakeParallel")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
