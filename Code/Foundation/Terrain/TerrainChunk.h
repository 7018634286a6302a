// TerrainChunk and BuildChunks: the cut of a heightfield into square chunks of 64 x 64 cells, the
// unit the terrain renderer draws and culls and the vegetation scatter fills. A chunk covers the
// 65 x 65 samples from (firstSampleX, firstSampleZ) to 64 further on each axis, inclusive, so
// neighbouring chunks share their edge samples. Only whole chunks are cut: with N samples per side
// there are (N - 1) >> 6 chunks per side, and cells past the last whole chunk (128 samples leave
// sample 64 to 127 of each row) lie outside every chunk.
//
// Not here: meshes, levels of detail and culling (TerrainChunkMesh.h, TerrainCulling.h).
// Values only; any thread, as long as nobody writes the heightfield while chunks are built.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Heightfield/Heightfield.h"

#include <cstdint>

namespace foundation::terrain {

namespace core = foundation::core;
using heightfield::Heightfield;

// Cells per chunk side.
inline constexpr int32_t kChunkCells = 64;

struct TerrainChunk
{
    int32_t column = 0;       // along x, 0 .. chunks per side - 1
    int32_t row = 0;          // along z
    int32_t firstSampleX = 0; // 64 x column
    int32_t firstSampleZ = 0; // 64 x row
    // Terrain-local: x and z from GridToWorld of the first and last corner, y from the lowest to
    // the highest world height among the chunk's samples.
    core::AABB bounds;
    bool hasHoles = false; // some sample of the 65 x 65 block is a hole
    bool allHoles = false; // every sample is (false whenever hasHoles is)
};

// Chunks per side for a heightfield of `size` samples per side: (size - 1) >> 6, 0 below 65.
constexpr int32_t ChunksPerSide(int32_t size) noexcept
{
    return size > kChunkCells ? (size - 1) >> 6 : 0;
}

// Clears `chunks` and appends the chunk grid row by row (x fastest): chunk (column, row) has index
// row x chunks per side + column. Reserves exactly once.
void BuildChunks(const Heightfield& heightfield, core::Array<TerrainChunk>& chunks);

} // namespace foundation::terrain
