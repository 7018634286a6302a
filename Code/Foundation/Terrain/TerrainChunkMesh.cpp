/*
 * Builds the shared vertex grid of a terrain chunk and the index lists that draw it at each level
 * of detail. Both index builders go through EmitGrid and differ only in the predicate that says
 * which quads stay, so a chunk with holes keeps the order of the full list. The indices rely on
 * the layout BuildChunkGridVertices writes: rows of 65, then the skirt copies in the same order.
 */
#include "Foundation/Terrain/TerrainChunkMesh.h"

#include "Foundation/Terrain/BlockHoles.h"

#include <cstdint>

namespace foundation::terrain {

namespace {

constexpr uint32_t kRow = kChunkVerticesPerSide;
constexpr uint32_t kLastRow = kChunkCells * kChunkVerticesPerSide; // first vertex of row 64

void AppendSkirtSegment(core::Array<uint32_t>& out, uint32_t p, uint32_t q)
{
    const uint32_t ps = p + kChunkSurfaceVertices;
    const uint32_t qs = q + kChunkSurfaceVertices;
    // Two triangles, then the same two with reversed winding.
    const uint32_t segment[12] = {p, ps, qs, p, qs, q, p, qs, ps, p, q, qs};
    for (uint32_t index : segment)
        out.PushBack(index);
}

// The shared emission of both lists; keep(i, j) says whether quad row i, column j stays. Skirt
// segment g of an edge borders quad g / s of the outermost row or column.
template <typename Keep>
void EmitGrid(uint32_t lod, core::Array<uint32_t>& out, uint32_t& surfaceCount, Keep&& keep)
{
    const uint32_t s = 1u << lod;
    const uint32_t n = ChunkQuadsPerSide(lod);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
        {
            if (!keep(i, j))
                continue;
            // Corners are s vertices apart: at level 2 (s = 4), quad row 1, column 2 has tl = 268,
            // tr = 272, bl = 528 and br = 532.
            const uint32_t tl = i * s * kRow + j * s;
            const uint32_t tr = tl + s;
            const uint32_t bl = tl + kRow * s;
            const uint32_t br = bl + s;
            const uint32_t quad[6] = {tl, bl, br, tl, br, tr};
            for (uint32_t index : quad)
                out.PushBack(index);
        }
    // Taken between the two passes, and right only because the callers hand in an empty list.
    surfaceCount = uint32_t(out.Size());
    for (uint32_t k = 0; k < n; ++k)
    {
        const uint32_t a = k * s;
        const uint32_t b = a + s;
        if (keep(0, k))
            AppendSkirtSegment(out, a, b);
        if (keep(n - 1, k))
            AppendSkirtSegment(out, kLastRow + a, kLastRow + b);
        if (keep(k, 0))
            AppendSkirtSegment(out, kRow * a, kRow * b);
        if (keep(k, n - 1))
            AppendSkirtSegment(out, kRow * a + kChunkCells, kRow * b + kChunkCells);
    }
}

// A block corner far outside the grid only has to stay outside it: the heightfield clamps it.
int32_t Saturate(int64_t v) noexcept
{
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

} // namespace

void BuildChunkGridVertices(core::Array<core::Float3>& out)
{
    out.Clear();
    out.Reserve(kChunkGridVertices);
    // The skirt value is the outermost loop, which puts each copy exactly kChunkSurfaceVertices
    // after its surface vertex.
    for (float skirt : {0.0f, 1.0f})
        for (uint32_t row = 0; row < kChunkVerticesPerSide; ++row)
            for (uint32_t column = 0; column < kChunkVerticesPerSide; ++column)
                out.PushBack({float(column) / 64.0f, float(row) / 64.0f, skirt});
}

void BuildChunkGridIndices(uint32_t lod, core::Array<uint32_t>& out)
{
    out.Clear();
    if (lod >= kChunkLodCount)
        return;
    const uint32_t n = ChunkQuadsPerSide(lod);
    // Four edges of n segments with 12 indices each make 48n; level 6 has one quad and needs 6 +
    // 48 = 54.
    out.Reserve(6ull * n * n + 48ull * n);
    uint32_t surfaceCount = 0;
    EmitGrid(lod, out, surfaceCount, [](uint32_t, uint32_t) { return true; });
}

void BuildHoledChunkIndices(const Heightfield& heightfield, int32_t x0, int32_t z0, uint32_t lod,
                            core::Array<uint32_t>& out, uint32_t& surfaceCount, bool dropOnAnyHole)
{
    out.Clear();
    surfaceCount = 0;
    if (lod >= kChunkLodCount)
        return;
    const int64_t s = int64_t(1) << lod;
    const uint32_t n = ChunkQuadsPerSide(lod);
    // Each quad is tested once here: the skirt pass asks about the outermost quads again.
    bool keep[kChunkCells][kChunkCells];
    uint64_t kept = 0;
    // Only the first n x n entries of keep are filled, and EmitGrid asks about no others.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
        {
            // The sum is formed in 64 bits, since an x0 near the int32_t limit would overflow
            // before it could be clamped.
            const int32_t bx0 = Saturate(int64_t(x0) + int64_t(j) * s);
            const int32_t bz0 = Saturate(int64_t(z0) + int64_t(i) * s);
            const int32_t bx1 = Saturate(int64_t(x0) + int64_t(j) * s + s);
            const int32_t bz1 = Saturate(int64_t(z0) + int64_t(i) * s + s);
            const bool dropped = dropOnAnyHole ? heightfield.BlockHasHole(bx0, bz0, bx1, bz1)
                                               : detail::BlockAllHoles(heightfield, bx0, bz0, bx1, bz1);
            keep[i][j] = !dropped;
            kept += dropped ? 0 : 1;
        }
    if (kept == 0)
        return;
    // Exact for the surface but an upper bound for the skirts, as dropped border quads emit none.
    out.Reserve(6 * kept + 48ull * n);
    EmitGrid(lod, out, surfaceCount, [&keep](uint32_t i, uint32_t j) { return keep[i][j]; });
}

} // namespace foundation::terrain
