// Where vegetation instances stand on a heightfield: the share a layer wants at a point
// (PlacementShareAt), the procedural placement of one terrain chunk (ScatterChunk), placement and
// removal in a disc for hand-placed lists (ScatterStamp, EraseInstancesInDisc), and which chunks a
// changed region of samples invalidates (ChunksTouchedBy).
//
// Pure functions over read-only inputs. The same seed, layer, inputs and mesh bounds give the same
// instances in the same order, bit for bit: every random number comes from one PCG32 stream per
// call, drawn in a fixed order. Coordinates are heightfield-local; instance matrices are row
// vectors (rows 0-2 the rotation times the uniform scale, row 3 the ground point).
//
// Work is bounded before it starts: at most kMaxScatterCandidates candidates per chunk and
// kMaxStampAttempts attempts per stamp, and a chunk's instance array is reserved once.
//
// Threads: any, also concurrently, as long as nobody writes the inputs meanwhile.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Terrain/TerrainChunk.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/Vegetation/ScatterLayer.h"
#include "Foundation/VegetationResource/VegetationResource.h"

#include <cstdint>

namespace foundation::vegetation {

// The stream selector of every scatter generator.
inline constexpr uint64_t kScatterStream = 15726070495360670683ull;
inline constexpr uint32_t kMaxScatterCandidates = 1u << 20;
// Also the stamp's bound: without it a wide disc asks for hundreds of millions of attempts, each
// with a linear spacing scan.
inline constexpr uint32_t kMaxStampAttempts = 1u << 20;
// splatLayer value that selects the base layer's weight.
inline constexpr uint32_t kBaseSplatLayer = 0xffffffffu;

struct ScatterResult
{
    core::Array<core::Float4x4> instances;
    core::AABB bounds;       // the chunk's, widened by the mesh's reach when instances exist
    uint32_t candidates = 0; // drawn: the wanted count, or where the instance cap stopped the loop
    float density = 0.0f;    // the layer density, or cap / area when the cap stopped the loop
    bool overBudget = false;
};

struct StampResult
{
    uint32_t attempts = 0;
    uint32_t placed = 0;
    uint32_t rejectedBySpacing = 0;
    uint32_t rejectedByCallback = 0;
    uint32_t rejectedByFilter = 0;
};

// Given a position and an instance radius, true to refuse the instance.
using StampRejectFn = core::Function<bool(core::Float3, float)>;

// How strongly the layer wants to grow at local (x, z), in [0, 1]: 0 over a holed cell, then 1
// (Uniform), the splat share of splatLayer (Splat), the mask's share of maskPlane (Mask), their
// product (SplatTimesMask), 0 for any other placement; a missing input gives 0.
float PlacementShareAt(const ScatterLayer& layer, const heightfield::Heightfield& heightfield,
                       const terrain::SplatWeights* splat, const VegetationMask* mask, float x, float z) noexcept;

// The most instances ScatterChunk can place on the chunk for the layer, found without drawing any:
// the wanted count (density x area, rounded and capped at kMaxScatterCandidates) bounded by the
// layer's per-chunk cap; 0 wherever ScatterChunk places nothing before its loop.
uint32_t ScatterChunkBound(const terrain::TerrainChunk& chunk, const heightfield::Heightfield& heightfield,
                           const ScatterLayer& layer) noexcept;

// Procedural placement for one chunk; `result` is reset first.
void ScatterChunk(uint64_t seed, const terrain::TerrainChunk& chunk, const heightfield::Heightfield& heightfield,
                  const terrain::SplatWeights* splat, const VegetationMask* mask, const ScatterLayer& layer,
                  const core::AABB& meshBounds, ScatterResult& result);

// Placement into the disc (centerX, centerZ, radius), appended to `out`; `existing` and what this
// call appends are kept at least spacing x mesh radius x scale apart. Splat weights, masks and the
// layer's caps are not consulted.
StampResult ScatterStamp(uint64_t seed, const heightfield::Heightfield& heightfield, const ScatterLayer& layer,
                         const core::AABB& meshBounds, float centerX, float centerZ, float radius, float density,
                         float strength, float spacing, core::Span<const core::Float4x4> existing,
                         const StampRejectFn& reject, core::Array<core::Float4x4>& out);

// Removes the instances whose translation lies in the disc (border included), keeping the order
// of the rest; returns how many went.
uint32_t EraseInstancesInDisc(core::Array<core::Float4x4>& instances, float centerX, float centerZ,
                              float radius) noexcept;

// Appends the index (row x chunksPerSide + column) of every chunk the region's samples overlap and
// that `out` does not hold yet; a sample on a chunk border belongs to both neighbours.
void ChunksTouchedBy(const heightfield::HeightfieldRegion& region, int32_t chunksPerSide, core::Array<uint32_t>& out);

// The rotation of an instance standing on ground of normal `normal`, turned by `yaw`: rows t, n,
// t x n with t the yawed X axis projected onto the ground plane. RotationY(yaw) for n = up.
core::Float4x4 AlignedBasis(core::Float3 normal, float yaw) noexcept;

} // namespace foundation::vegetation
