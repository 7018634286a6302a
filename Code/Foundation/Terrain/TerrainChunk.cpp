/*
 * Cuts a heightfield into a row-by-row list of chunks, each with its bounds and hole flags taken
 * from the heightfield's own queries. TerrainQuadtree finds a chunk by its position in this list,
 * so the order has to stay.
 */
#include "Foundation/Terrain/TerrainChunk.h"

#include "Foundation/Terrain/BlockHoles.h"

namespace foundation::terrain {

void BuildChunks(const Heightfield& heightfield, core::Array<TerrainChunk>& chunks)
{
    chunks.Clear();
    const int32_t n = ChunksPerSide(heightfield.Size());
    if (n <= 0)
        return;
    chunks.Reserve(uint64_t(n) * uint64_t(n));
    for (int32_t row = 0; row < n; ++row)
        for (int32_t column = 0; column < n; ++column)
        {
            const int32_t x0 = kChunkCells * column;
            const int32_t z0 = kChunkCells * row;
            // The far corner is inclusive: column 1 spans samples 64 to 128, and column 0 ends at
            // the same sample 64.
            const int32_t x1 = x0 + kChunkCells;
            const int32_t z1 = z0 + kChunkCells;
            float lowest = 0.0f;
            float highest = 0.0f;
            heightfield.CellBounds(x0, z0, x1, z1, lowest, highest);
            const core::Float2 p0 = heightfield.GridToWorld(float(x0), float(z0));
            const core::Float2 p1 = heightfield.GridToWorld(float(x1), float(z1));

            TerrainChunk& chunk = chunks.EmplaceBack();
            chunk.column = column;
            chunk.row = row;
            chunk.firstSampleX = x0;
            chunk.firstSampleZ = z0;
            // GridToWorld returns a Float2, so its y is the z coordinate here.
            chunk.bounds = {{p0.x, lowest, p0.y}, {p1.x, highest, p1.y}};
            chunk.hasHoles = heightfield.BlockHasHole(x0, z0, x1, z1);
            // The full scan runs only for chunks that have a hole at all.
            chunk.allHoles = chunk.hasHoles && detail::BlockAllHoles(heightfield, x0, z0, x1, z1);
        }
}

} // namespace foundation::terrain
