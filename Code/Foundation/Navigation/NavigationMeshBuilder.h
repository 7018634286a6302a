// NavigationMeshBuilder: bakes navigation-mesh tiles from a triangle soup with Recast and packs
// them with Detour, as a whole "navMeshBlob" (see NavigationMesh.h) or as one tile's raw Detour
// data for PatchTiledNavMeshBlob or NavigationMesh::ReplaceTile.
//
// The grid: the vertices' bounding box (clipped by `bounds` when that box is valid), cut into
// square tiles of tileSize x cellSize world units in x and z, at least 1 x 1 and at most 256
// tiles (what a mesh can load). Each tile is rasterised with a border of walkableRadius + 3 cells
// so neighbouring tiles meet. Tiles without polygons get no record.
//
// Tool input, not content: the player never bakes. Still, non-finite vertices or cell sizes and
// rasters too large to allocate are refused with InvalidArgument.
//
// Threads: the operations are static and reentrant. A parallel bake runs its tiles on a JobSystem
// of its own that lives for that call only (the calling thread helps), independent of the global
// one.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Navigation/NavigationMesh.h"

#include <cstddef>
#include <cstdint>

namespace foundation::navigation {

inline constexpr uint32_t kNavigationMaxTileSize = 4096; // cells

struct NavigationBakeParams
{
    float cellSize = 0.3f;         // voxel size in x and z (world units), finite and above 0
    float cellHeight = 0.2f;       // voxel size in y, finite and above 0
    float agentRadius = 0.6f;      // world units
    float agentHeight = 2.0f;      // world units
    float agentMaxClimb = 0.9f;    // the highest step, world units
    float agentMaxSlopeDeg = 45.0f; // the steepest walkable slope
    uint32_t tileSize = 64;        // tile edge in cells, 1 to 4096
    bool parallel = false;         // bake the tiles as parallel jobs
    core::AABB bounds = core::AABB::Empty(); // clip box, used only when valid
};

// Debug geometry of a bake, on the default allocator.
struct NavigationBakeStages
{
    core::Array<core::Float3> contourSegments; // line list: two points per simplified contour edge
    core::Array<core::Float3> walkableSpans;   // top of each walkable span on every second cell
};

class NavigationMeshBuilder
{
public:
    // Every operation empties its output first and leaves it empty on failure. Indices are three
    // per triangle. Ok, InvalidArgument (bad input or grid), NotFound (no tile holds a polygon),
    // Internal (Recast or Detour failed).
    static core::Status Build(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                              const NavigationBakeParams& params, core::Array<std::byte>& blob);
    // The whole grid as a blob; `stages` may be null.
    static core::Status BuildTiled(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                                   const NavigationBakeParams& params, core::Array<std::byte>& blob,
                                   NavigationBakeStages* stages);
    // One tile of the grid BuildTiled would use, as raw Detour tile data.
    static core::Status BuildTileAt(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                                    const NavigationBakeParams& params, int tileX, int tileZ,
                                    core::Array<std::byte>& tileData);
    // One tile of a given grid (e.g. one ReadTiledBlobGrid read), as raw Detour tile data. The
    // parameters must be the ones the grid was baked with (tileSize x cellSize = the tile width).
    static core::Status BuildTileInGrid(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                                        const NavigationBakeParams& params, const NavigationTileGridDesc& grid,
                                        int tileX, int tileZ, core::Array<std::byte>& tileData);
};

} // namespace foundation::navigation
