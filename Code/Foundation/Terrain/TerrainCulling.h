// Which chunks of a terrain a view sees, and how finely each is drawn: TerrainQuadtree over a
// terrain's chunk grid, culled by frustum; SelectChunkLod, a screen-size metric of a chunk matched
// against descending thresholds; and ExtractVisibleChunkDraws, the two together as one draw list.
//
// Everything works in terrain-local space: node and chunk bounds are local, and the frustum the
// caller passes is built from world x view-projection, so no box is transformed while culling.
// Conventions of Float4x4.h: row vectors, translation in row 3, a perspective projection has
// m[3][3] = 0.
//
// Ownership: a quadtree views the chunk list it was built over (the list must outlive it and stay
// unchanged) and owns its nodes; the static cull forms take a copied node list, as a frame's render
// data holds one. Values only, nothing shared: any thread, one writer at a time.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Terrain/TerrainChunk.h"

#include <cstdint>

namespace foundation::terrain {

// The terrain manager's level thresholds: t[i + 1] is the smallest metric that still draws level
// i (t[0] is not read), so a metric of 0.25 or more draws level 0 and one below 0.002 level 6.
inline constexpr float kChunkLodThresholds[7] = {1.0f, 0.25f, 0.08f, 0.03f, 0.012f, 0.005f, 0.002f};

// One visible chunk: its index in the terrain's chunk list and its level of detail.
struct ChunkDraw
{
    int32_t chunkIndex = 0;
    uint32_t lod = 0;
};

class TerrainQuadtree
{
public:
    struct Node
    {
        core::AABB bounds;       // terrain-local; the union of the children's, or the chunk's
        int32_t chunkIndex = -1; // a leaf's chunk, -1 for an inner node
        int32_t childCount = 0;  // 0 to 4
        int32_t children[4] = {-1, -1, -1, -1}; // node indices, always above the node's own
    };

    // Rebuilds over `chunks`, a row-major grid of chunksPerSide^2 chunks (extra chunks are not
    // used). The tree stays empty when chunksPerSide <= 0, when the span holds fewer chunks, or
    // when the grid has more chunks than an i32 index reaches. Node 0 is the root; each inner node
    // halves its column and row ranges (the lower half the smaller), children ordered (low x, low
    // z), (high x, low z), (low x, high z), (high x, high z), absent ones skipped.
    void Build(core::Span<const TerrainChunk> chunks, int32_t chunksPerSide);

    bool IsEmpty() const noexcept { return m_nodes.IsEmpty(); }
    uint64_t NodeCount() const noexcept { return m_nodes.Size(); }
    core::Span<const Node> Nodes() const noexcept { return {m_nodes.Data(), m_nodes.Size()}; }
    core::Span<const TerrainChunk> Chunks() const noexcept { return m_chunks; }
    int32_t ChunksPerSide() const noexcept { return m_chunksPerSide; }

    // Clears `out` and appends, in tree order, the chunk index of every leaf whose box the frustum
    // does not wholly exclude (Contains nonzero). A disjoint node is dropped with its subtree; below
    // a node wholly inside a plane that plane is not tested again (it could not exclude a child), so
    // a subtree wholly inside the frustum is listed without tests. Allocates only by growing `out`.
    void Cull(const core::BoundingFrustum& frustum, core::Array<int32_t>& out) const;
    // The same over a copied node list (root at 0; nothing for an empty list).
    static void CullNodes(core::Span<const Node> nodes, const core::BoundingFrustum& frustum,
                          core::Array<int32_t>& out);
    // Appends what the subtree of node `index` contributes, without clearing `out`. An index
    // outside the list, or a child that does not lie above its parent (which a list Build made
    // never holds, and which would let a walk run in circles), is a contract violation and skipped.
    static void CullNodeIn(core::Span<const Node> nodes, int32_t index, const core::BoundingFrustum& frustum,
                           core::Array<int32_t>& out);

private:
    int32_t BuildNode(int32_t x0, int32_t x1, int32_t z0, int32_t z1);

    core::Array<Node> m_nodes;
    core::Span<const TerrainChunk> m_chunks;
    int32_t m_chunksPerSide = 0;
};

// The level of detail of a chunk drawn with these matrices. The metric is the vertical focal
// scale (projection m[1][1]) times the chunk's radius (the length of its half extents, times the
// largest axis scale of `world`, so that a scaled terrain is measured at its drawn size); with a
// perspective projection it is divided by the depth of the chunk's centre in view space, at least
// 0.001 (a centre at or behind the camera plane draws level 0). lodBias scales it by
// 2^-lodBias: each positive unit halves it (coarser). The result is the first i with
// i = count - 1 or thresholds[i + 1] <= metric; 0 with fewer than two thresholds.
uint32_t SelectChunkLod(const TerrainChunk& chunk, const core::Float4x4& world, const core::Float4x4& view,
                        const core::Float4x4& projection, core::Span<const float> thresholds, float lodBias) noexcept;

// Clears `out` and lists each chunk the frustum sees, in cull order, with its SelectChunkLod level.
// `scratch` holds the culled indices; a renderer that keeps it (and `out`) across frames allocates
// nothing once both have grown. A chunk index outside `chunks` is a contract violation and skipped.
void ExtractVisibleChunkDraws(core::Span<const TerrainQuadtree::Node> nodes, core::Span<const TerrainChunk> chunks,
                              const core::Float4x4& world, const core::Float4x4& view,
                              const core::Float4x4& projection, const core::BoundingFrustum& frustum,
                              core::Span<const float> thresholds, float lodBias, core::Array<ChunkDraw>& out,
                              core::Array<int32_t>& scratch);
// The same with a scratch array of its own for this one call.
void ExtractVisibleChunkDraws(core::Span<const TerrainQuadtree::Node> nodes, core::Span<const TerrainChunk> chunks,
                              const core::Float4x4& world, const core::Float4x4& view,
                              const core::Float4x4& projection, const core::BoundingFrustum& frustum,
                              core::Span<const float> thresholds, float lodBias, core::Array<ChunkDraw>& out);

} // namespace foundation::terrain
