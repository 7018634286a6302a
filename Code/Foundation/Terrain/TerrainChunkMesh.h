// The one grid mesh every terrain chunk is drawn with: 65 x 65 surface vertices in chunk-local unit
// coordinates plus a skirt copy of each, and an index list per level of detail (0 finest to 6
// coarsest, a vertex step of 2^L cells). A chunk with holes gets index lists of its own over the
// same vertices, with the quads its holes cover left out.
//
// A grid vertex is (column / 64, row / 64, skirt): skirt 0 on the surface, 1 on the copy the vertex
// shader drops below it. Vertex (row r, column c) is r * 65 + c, its skirt copy that plus 4225.
// An index list holds the surface triangles first (6 per quad: TL, BL, BR, TL, BR, TR) and then
// the skirts, each edge segment as both windings of its two triangles so that skirts need no cull
// mode of their own; drawing only the surface part draws the chunk without skirts.
//
// No GPU call: the renderer and the holed-mesh cache upload these lists. Any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Terrain/TerrainChunk.h"

#include <cstdint>

namespace foundation::terrain {

inline constexpr uint32_t kChunkVerticesPerSide = 65;
inline constexpr uint32_t kChunkSurfaceVertices = 4225; // 65 x 65
inline constexpr uint32_t kChunkGridVertices = 8450;    // surface and skirt copies
inline constexpr uint32_t kChunkLodCount = 7;

// Quads per side at a level (64 >> lod), 0 above level 6.
constexpr uint32_t ChunkQuadsPerSide(uint32_t lod) noexcept
{
    return lod < kChunkLodCount ? uint32_t(kChunkCells) >> lod : 0;
}

// Clears `out` and fills it with the 8450 grid vertices, surface rows first, then their copies.
void BuildChunkGridVertices(core::Array<core::Float3>& out);

// Clears `out` and fills it with the 6n^2 surface and 48n skirt indices of level `lod`
// (n = 64 >> lod); leaves it empty above level 6.
void BuildChunkGridIndices(uint32_t lod, core::Array<uint32_t>& out);

// The list of level `lod` for the chunk whose first sample is (x0, z0), in the same order as
// BuildChunkGridIndices but without the quads a hole removes: with dropOnAnyHole a quad goes when
// any sample of its inclusive (s + 1)^2 block is a hole, without it only when every one is. A skirt
// segment stays when the outermost quad it borders stays. surfaceCount receives how many leading
// indices are surface. Above level 6 `out` is empty and surfaceCount 0. Samples outside the
// heightfield read as their clamped neighbours (Heightfield's own rule).
void BuildHoledChunkIndices(const Heightfield& heightfield, int32_t x0, int32_t z0, uint32_t lod,
                            core::Array<uint32_t>& out, uint32_t& surfaceCount, bool dropOnAnyHole);

} // namespace foundation::terrain
