// Heightfield: a terrain's elevation, a square grid of N x N 16-bit height samples over the
// rectangle [-W/2, W/2] x [-D/2, D/2] of its local X/Z plane, with a hole byte per sample; and the
// queries its users make of it (bilinear height, normal, cell bounds, holes, a ray march).
// HeightfieldRegion names a changed rectangle of samples; ClipToAabb clips a ray to a box.
//
// Sample (i, j) lies at x = (i / (N-1) - 0.5) * W, z = (j / (N-1) - 0.5) * D; sample value s
// stands for minY + (maxY - minY) * s / 65535. Storage is row-major (index z * N + x). A cell
// (cx, cz) is the quad of samples (cx..cx+1, cz..cz+1) and counts as holed when any corner is a
// hole. Every integer sample coordinate is clamped into [0, N-1] first, so no accessor fails; on
// an empty heightfield (N <= 0) reads give 0 / false and writes do nothing. A local coordinate that
// is not finite reads as 0 (it is never converted to an integer).
//
// Not here: the transform of the terrain entity (users apply it), file formats (the heightfield
// resource), chunking and GPU data (terrain).
//
// Ownership: a reference-counted object; both arrays live on the default allocator.
// Threads: built on a resource worker, then read on the main thread without a lock; readers assume
// no concurrent writer. The uid counter is the only shared state (an atomic increment).
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"

#include <cstdint>

namespace foundation::heightfield {

namespace core = foundation::core;

// An inclusive rectangle of sample coordinates; empty when maxX < minX or maxZ < minZ. The default
// is empty, and Add makes it the added sample.
struct HeightfieldRegion
{
    int32_t minX = INT32_MAX;
    int32_t minZ = INT32_MAX;
    int32_t maxX = INT32_MIN;
    int32_t maxZ = INT32_MIN;

    bool IsEmpty() const noexcept { return maxX < minX || maxZ < minZ; }
    // maxX - minX + 1 and maxZ - minZ + 1 (64-bit: the full int32 range does not wrap); 0 when empty.
    int64_t Width() const noexcept { return IsEmpty() ? 0 : int64_t(maxX) - int64_t(minX) + 1; }
    int64_t Height() const noexcept { return IsEmpty() ? 0 : int64_t(maxZ) - int64_t(minZ) + 1; }
    // Widens the bounds to include sample (x, z).
    void Add(int32_t x, int32_t z) noexcept
    {
        minX = x < minX ? x : minX;
        minZ = z < minZ ? z : minZ;
        maxX = x > maxX ? x : maxX;
        maxZ = z > maxZ ? z : maxZ;
    }
};

// The slab method, axes X, Y, Z, starting from tEnter = 0 and tExit = the largest float. An axis
// whose direction component is below 1e-8 in magnitude is parallel: it fails when the origin lies
// strictly outside [min, max] and otherwise leaves the interval. Fails when tEnter > tExit (equal
// passes). On success both distances are written and the result is true.
bool ClipToAabb(core::Float3 origin, core::Float3 direction, core::Float3 boxMin, core::Float3 boxMax, float& tEnter,
                float& tExit) noexcept;

// The next process-unique heightfield id; the first is 1.
uint64_t NextUid() noexcept;

class Heightfield final : public core::Object
{
public:
    // Empty: size 0, world size (0, 0), minY = maxY = 0, version 1, a new uid.
    Heightfield() noexcept;
    // size x size samples of 0 and no holes (nothing is stored for size <= 0).
    Heightfield(int32_t size, core::Float2 worldSize, float minY, float maxY);
    // A copy is a new heightfield: its own uid (caches key on uid and version), the same version.
    Heightfield(const Heightfield& other);
    Heightfield& operator=(const Heightfield&) = delete;

    bool IsEmpty() const noexcept { return m_size <= 0; }
    uint64_t Uid() const noexcept { return m_uid; }
    // Samples per side, N.
    int32_t Size() const noexcept { return m_size; }
    // Extent along local X (x) and along local Z (y).
    core::Float2 WorldSize() const noexcept { return m_worldSize; }
    float MinY() const noexcept { return m_minY; }
    float MaxY() const noexcept { return m_maxY; }
    // 1 at construction; raised only by BumpVersion (editing samples or holes does not).
    uint64_t Version() const noexcept { return m_version; }
    void BumpVersion() noexcept { ++m_version; }

    // Clamped row-major index z * N + x; 0 on an empty heightfield (which has no sample to index).
    uint64_t Index(int32_t x, int32_t z) const noexcept;
    uint16_t GetSample(int32_t x, int32_t z) const noexcept;
    void SetSample(int32_t x, int32_t z, uint16_t value) noexcept;
    core::Span<const uint16_t> Samples() const noexcept { return {m_samples.Data(), m_samples.Size()}; }
    core::Span<uint16_t> Samples() noexcept { return {m_samples.Data(), m_samples.Size()}; }

    // A nonzero hole byte is a hole.
    bool IsHole(int32_t x, int32_t z) const noexcept;
    // Stores 255 or 0 and moves the hole count by one, only when the state changes.
    void SetHole(int32_t x, int32_t z, bool hole) noexcept;
    // N x N bytes, 0 (solid) or 255 (hole).
    core::Span<const uint8_t> Holes() const noexcept { return {m_holes.Data(), m_holes.Size()}; }
    // With exactly N x N bytes: 255 for each nonzero byte, 0 otherwise, the count taken anew, true.
    // Any other length changes nothing and returns false.
    bool SetHoles(core::Span<const uint8_t> holes) noexcept;
    int32_t HoleCount() const noexcept { return m_holeCount; }
    bool HasHoles() const noexcept { return m_holeCount != 0; }
    // Whether any clamped corner of cell (cx, cz) is a hole; false at once without holes.
    bool CellHasHole(int32_t cx, int32_t cz) const noexcept;
    // Whether any sample of the clamped inclusive rectangle is a hole; false at once without holes
    // and when, after clamping, x0 > x1 or z0 > z1.
    bool BlockHasHole(int32_t x0, int32_t z0, int32_t x1, int32_t z1) const noexcept;

    // World heights of the lowest and highest sample of the inclusive rectangle (indices clamped).
    // An empty rectangle (x1 < x0 or z1 < z0) reports minHeight = maxY and maxHeight = minY.
    void CellBounds(int32_t x0, int32_t z0, int32_t x1, int32_t z1, float& minHeight, float& maxHeight) const noexcept;
    // The cell under a local point, each index clamped into [0, N-2]; cell 0 when N <= 1.
    void CellOfLocal(float x, float z, int32_t& cx, int32_t& cz) const noexcept;
    // ((x / W + 0.5) * (N-1), (z / D + 0.5) * (N-1)), not clamped.
    core::Float2 WorldToGrid(float x, float z) const noexcept;
    // ((gx / (N-1) - 0.5) * W, (gz / (N-1) - 0.5) * D).
    core::Float2 GridToWorld(float gx, float gz) const noexcept;
    // minY + s / 65535 * (maxY - minY).
    float SampleToWorldY(float sample) const noexcept { return m_minY + sample / 65535.0f * (m_maxY - m_minY); }
    // 0 when maxY <= minY or below minY; 65535 at or above maxY; else the fraction times 65535
    // rounded half away from zero. A height that is not a number gives 0.
    uint16_t WorldYToSample(float y) const noexcept;
    // World height of the clamped sample; 0 on an empty heightfield.
    float GetHeightAtGrid(int32_t x, int32_t z) const noexcept;
    // Bilinear height at a local point; points outside take the nearest edge's height; 0 when empty.
    float GetHeightAt(float x, float z) const noexcept;
    // normalize(-(dh/dx), 1, -(dh/dz)) by central differences one cell apart, one-sided within a
    // cell of the border (the point outside the grid is taken back to the edge); (0, 1, 0) when
    // N <= 1.
    core::Float3 GetNormalAt(float x, float z) const noexcept;

    // The first downward crossing of the surface along the ray (distance along the normalized
    // direction), holes let through / holes solid.
    bool QueryRay(core::Float3 origin, core::Float3 direction, float& distance) const noexcept
    {
        return MarchRay(origin, direction, distance, true);
    }
    bool QueryRayIgnoringHoles(core::Float3 origin, core::Float3 direction, float& distance) const noexcept
    {
        return MarchRay(origin, direction, distance, false);
    }
    // Clips the ray to the grid's box (minY..maxY), takes a hit where it enters at or below the
    // surface, else marches in steps of half the smaller cell side (measured along the dominant
    // axis) and bisects
    // a crossing 12 times. With respectHoles a crossing over a holed cell is passed by and the ray
    // goes on underneath. The march takes a parameter local to the entry point (so a far origin
    // does not swallow the step) and at most ceil(length / step) + 2 steps, never more than
    // kMaxMarchSteps (a longer ray is marched with proportionally longer steps). A step that is 0
    // or not finite gives no hit; so does N <= 1; a zero direction hits only where it starts, at
    // or below the surface and outside a hole.
    bool MarchRay(core::Float3 origin, core::Float3 direction, float& distance, bool respectHoles) const noexcept;
    // (origin.y + t dir.y) - GetHeightAt(origin.x + t dir.x, origin.z + t dir.z).
    float SignedGap(core::Float3 origin, core::Float3 direction, float t) const noexcept;
    // Whether the cell under the ray point at t (CellOfLocal) has a hole; false without holes.
    bool HoleAt(core::Float3 origin, core::Float3 direction, float t) const noexcept;

    static constexpr uint32_t kMaxMarchSteps = 1u << 20;

    static int32_t Clamp(int32_t v, int32_t lo, int32_t hi) noexcept { return v < lo ? lo : (v < hi ? v : hi); }
    static float Clamp(float v, float lo, float hi) noexcept { return v < lo ? lo : (v < hi ? v : hi); }
    static float Clamp01(float v) noexcept { return Clamp(v, 0.0f, 1.0f); }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Heightfield" in "rtti::heightfield", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

private:
    int32_t ClampCoord(int64_t v) const noexcept;
    float GapAt(core::Float3 point) const noexcept;
    bool HoleUnder(core::Float3 point) const noexcept;

    uint64_t m_uid;
    int32_t m_size = 0;
    core::Float2 m_worldSize{};
    float m_minY = 0.0f;
    float m_maxY = 0.0f;
    uint64_t m_version = 1;
    core::Array<uint16_t> m_samples;
    core::Array<uint8_t> m_holes;
    int32_t m_holeCount = 0;
};

} // namespace foundation::heightfield
