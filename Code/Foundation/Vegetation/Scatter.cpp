/*
 * Places instances by rejection: a seeded generator proposes points, and tests drop them before a
 * matrix is built. The chunk path takes its candidate count from density times area and tests
 * share, slope and height in that order. The stamp path works in a disc and tests ground rules,
 * then spacing, then the caller's callback. Both take the random numbers of a candidate before its
 * first test, so a rejected candidate does not shift the numbers of the next. Both read their
 * limits from Filters and build matrices with InstanceMatrix, and no state outlives a call.
 */
#include "Foundation/Vegetation/Scatter.h"

#include "Foundation/Core/Random.h"

#include <algorithm>
#include <cmath>

namespace foundation::vegetation {

using namespace core;
using heightfield::Heightfield;
using terrain::SplatWeights;

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kDegreesToRadians = 0.017453292f;

float Clamp01(float v) noexcept { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; } // NaN gives 0

bool CellIsHoled(const Heightfield& heightfield, float x, float z) noexcept
{
    if (!heightfield.HasHoles())
        return false;
    int32_t cx = 0;
    int32_t cz = 0;
    heightfield.CellOfLocal(x, z, cx, cz);
    return heightfield.CellHasHole(cx, cz);
}

float SplatShare(const ScatterLayer& layer, const Heightfield& heightfield, const SplatWeights& splat, float x,
                 float z) noexcept
{
    // An empty map gives 0 for the base layer too, and the texel arithmetic below needs at least
    // one texel.
    if (splat.IsEmpty())
        return 0.0f;
    const Float2 world = heightfield.WorldSize();
    // Local coordinates have their origin at the field's centre: with a width of 100, x = -50
    // gives u = 0 and x = 25 gives u = 0.75. The fmax keeps a zero extent out of the divisor.
    const float u = Clamp01(x / std::fmax(world.x, 1e-6f) + 0.5f);
    const float v = Clamp01(z / std::fmax(world.y, 1e-6f) + 0.5f);
    // Nearest texel, with the first and last texels on the field's borders: 5 texels and u = 0.6
    // give 4 * 0.6 + 0.5 = 2.9, so texel 2.
    const int32_t tx = Heightfield::Clamp(int32_t(float(splat.Width() - 1) * u + 0.5f), 0, splat.Width() - 1);
    const int32_t ty = Heightfield::Clamp(int32_t(float(splat.Height() - 1) * v + 0.5f), 0, splat.Height() - 1);
    const uint8_t weight =
        layer.splatLayer == kBaseSplatLayer ? splat.BaseWeight(tx, ty) : splat.WeightOfLayer(tx, ty, layer.splatLayer);
    return float(weight) / 255.0f;
}

float MaskShare(const ScatterLayer& layer, const Heightfield& heightfield, const VegetationMask& mask, float x,
                float z) noexcept
{
    const Float2 world = heightfield.WorldSize();
    // No clamp is needed here, because ShareAt clamps u and v itself and takes NaN as 0.
    return mask.ShareAt(layer.maskPlane, x / std::fmax(world.x, 1e-6f) + 0.5f, z / std::fmax(world.y, 1e-6f) + 0.5f);
}

// The rules both placements share, taken once per call.
struct Filters
{
    float scaleMin;
    float scaleMax;
    float cosMaxSlope;
    float heightMin;
    float heightMax;

    explicit Filters(const ScatterLayer& layer) noexcept
    {
        // The two ends may come in either order: a range of (1.2, 0.8) still gives 0.8 to 1.2. The
        // height range is sorted the same way.
        scaleMin = std::fmin(layer.scaleRange.x, layer.scaleRange.y);
        scaleMax = std::fmax(layer.scaleRange.x, layer.scaleRange.y);
        // Limits the angle to 0 to 90 degrees. NaN fails the comparison and becomes 0, which lets
        // only level ground through.
        const float slope = layer.maxSlopeDegrees > 0.0f ? std::fmin(layer.maxSlopeDegrees, 90.0f) : 0.0f;
        // The y of a unit normal is the cosine of the slope, so one comparison replaces an arc
        // cosine per point. The default 35 degrees gives about 0.819, and a normal with y = 0.8 is
        // then too steep.
        cosMaxSlope = std::cos(slope * kDegreesToRadians);
        heightMin = std::fmin(layer.heightRange.x, layer.heightRange.y);
        heightMax = std::fmax(layer.heightRange.x, layer.heightRange.y);
    }
    // Heights exactly on either limit are accepted.
    bool HeightOutside(float h) const noexcept { return h < heightMin || h > heightMax; }
    // Linear between the limits: r = 0.5 in a range of 0.8 to 1.2 gives 1.0.
    float Scale(float r) const noexcept { return scaleMin + r * (scaleMax - scaleMin); }
};

Float4x4 InstanceMatrix(bool alignToNormal, Float3 normal, float yaw, float s, Float3 position) noexcept
{
    Float4x4 m = alignToNormal ? AlignedBasis(normal, yaw) : Float4x4::RotationY(yaw);
    // Only the 3x3 part is scaled, and the position is written afterwards, so the scale does not
    // move the instance.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] *= s;
    // AlignedBasis fills rows 0 to 2 only, so the whole of row 3 has to be written here.
    m.m[3][0] = position.x;
    m.m[3][1] = position.y;
    m.m[3][2] = position.z;
    m.m[3][3] = 1.0f;
    return m;
}

// GetHeightAt and GetNormalAt over the raw samples, written here so that the chunk loop inlines
// them: the same operations in the same order (the build keeps float contraction off), so the
// results are the heightfield's own to the bit. Grids below 2 samples per side take the
// heightfield's methods.
class Surface
{
public:
    // Keeps a reference and a raw sample pointer, so the heightfield must outlive this object and
    // keep its samples unchanged. With one sample per side the cell sizes divide by zero; the m_n
    // < 2 branches in Height and Normal keep those values from being used.
    explicit Surface(const Heightfield& field) noexcept
        : m_field(field), m_samples(field.Samples().Data()), m_n(field.Size()), m_n1(float(field.Size() - 1)),
          m_wx(field.WorldSize().x), m_wz(field.WorldSize().y), m_minY(field.MinY()),
          m_rangeY(field.MaxY() - field.MinY()), m_ex(m_wx / m_n1), m_ez(m_wz / m_n1)
    {
    }

    float Height(float x, float z) const noexcept
    {
        if (m_n < 2)
            return m_field.GetHeightAt(x, z);
        return HeightOfFinite(Finite(x), Finite(z));
    }

    Float3 Normal(float x, float z) const noexcept
    {
        if (m_n < 2)
            return m_field.GetNormalAt(x, z);
        x = Finite(x);
        z = Finite(z);
        const float halfW = 0.5f * m_wx;
        const float halfD = 0.5f * m_wz;
        // Takes heights one cell to each side, clipped at the border, where the difference becomes
        // one-sided. On a field 100 wide with 1 unit cells, x = 50 uses 49 and 50, and the divisor
        // below shrinks to 1 to match.
        const float x0 = std::max(x - m_ex, -halfW), x1 = std::min(x + m_ex, halfW);
        const float z0 = std::max(z - m_ez, -halfD), z1 = std::min(z + m_ez, halfD);
        // Divides by the distance really spanned, not by two cells. If clipping leaves no span,
        // the slope along that axis counts as 0.
        const float nx = x1 > x0 ? -(HeightOfFinite(Finite(x1), z) - HeightOfFinite(Finite(x0), z)) / (x1 - x0) : 0.0f;
        const float nz = z1 > z0 ? -(HeightOfFinite(x, Finite(z1)) - HeightOfFinite(x, Finite(z0))) / (z1 - z0) : 0.0f;
        // Normalizes (-dh/dx, 1, -dh/dz). A slope of 1 along x alone gives y = 1 / sqrt(2), about
        // 0.707, the value the slope filter compares with its cosine.
        const float length = std::sqrt(nx * nx + 1.0f + nz * nz);
        return {nx / length, 1.0f / length, nz / length};
    }

private:
    static float Finite(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }
    // Index of the cell's lower sample, at most m_n - 2 because HeightOfFinite also reads the next
    // sample on both axes. On the far border with 5 samples, g = 4 gives cell 3 and a fraction of
    // 1, which lands exactly on the last sample.
    int32_t Cell(float g) const noexcept
    {
        if (!(g > 0.0f) || m_n - 2 <= 0)
            return 0;
        const float cell = std::floor(g);
        // Compared as floats first, so a value too large for int32 never reaches the conversion.
        return cell >= float(m_n - 2) ? m_n - 2 : int32_t(cell);
    }
    float HeightOfFinite(float x, float z) const noexcept
    {
        float gx = (x / m_wx + 0.5f) * m_n1;
        float gz = (z / m_wz + 0.5f) * m_n1;
        // The negated test sends NaN to 0 as well, for instance from 0 / 0 on a field without
        // extent.
        gx = !(gx > 0.0f) ? 0.0f : std::min(gx, m_n1);
        gz = !(gz > 0.0f) ? 0.0f : std::min(gz, m_n1);
        const int32_t cx = Cell(gx);
        const int32_t cz = Cell(gz);
        const float fx = gx - float(cx);
        const float fz = gz - float(cz);
        // Samples lie row by row along x, so adding m_n steps one sample in z. The product is
        // taken in 64 bits.
        const uint16_t* row = m_samples + uint64_t(cz) * uint64_t(m_n) + uint64_t(cx);
        const float s00 = float(row[0]);
        const float s10 = float(row[1]);
        const float s01 = float(row[m_n]);
        const float s11 = float(row[m_n + 1]);
        // Bilinear: along x on both rows, then along z between the results. Rearranging this, even
        // into an algebraically equal form, can change the last bits and break the match with the
        // heightfield.
        const float a = s00 + fx * (s10 - s00);
        const float b = s01 + fx * (s11 - s01);
        const float v = a + fz * (b - a);
        // The 16-bit range spans MinY to MaxY: with MinY 0 and a range of 100, v = 32767.5 gives a
        // height of 50.
        return m_minY + m_rangeY * (v / 65535.0f);
    }

    const Heightfield& m_field;
    const uint16_t* m_samples;
    int32_t m_n;
    // The order matters: members are initialized as declared, and m_ex and m_ez are computed from
    // m_n1, m_wx and m_wz.
    float m_n1, m_wx, m_wz, m_minY, m_rangeY, m_ex, m_ez;
};

// Squared length, with anything at most 1e-12 taken as no direction at all.
Float3 NormalizedOrZero(Float3 v) noexcept
{
    const float s = LengthSquared(v);
    return s > 1e-12f ? v * (1.0f / std::sqrt(s)) : Float3{0.0f, 0.0f, 0.0f};
}

} // namespace

Float4x4 AlignedBasis(Float3 normal, float yaw) noexcept
{
    const Float3 n = NormalizedOrZero(normal);
    const float c = std::cos(yaw);
    const float s = std::sin(yaw);
    const Float3 a{c, 0.0f, -s};
    // Removes the part of the yawed X axis that points along the normal, leaving its direction
    // within the ground plane.
    Float3 t = a - n * Dot(a, n);
    // When the yawed X axis runs along the normal, nothing is left to normalize. The yawed Z axis
    // is perpendicular to it and takes over: yaw 0 with normal (1, 0, 0) gives t = (0, 0, 1).
    if (LengthSquared(t) < 1e-8f)
    {
        const Float3 b{s, 0.0f, c};
        t = b - n * Dot(b, n);
    }
    t = NormalizedOrZero(t);
    // For unit t and n at right angles the product already has length 1. The operand order fixes
    // the handedness: X cross Y gives Z, as in the unrotated case.
    const Float3 k = Cross(t, n);
    Float4x4 m;
    m.m[0][0] = t.x, m.m[0][1] = t.y, m.m[0][2] = t.z, m.m[0][3] = 0.0f;
    m.m[1][0] = n.x, m.m[1][1] = n.y, m.m[1][2] = n.z, m.m[1][3] = 0.0f;
    m.m[2][0] = k.x, m.m[2][1] = k.y, m.m[2][2] = k.z, m.m[2][3] = 0.0f;
    return m;
}

float PlacementShareAt(const ScatterLayer& layer, const Heightfield& heightfield, const SplatWeights* splat,
                       const VegetationMask* mask, float x, float z) noexcept
{
    // Holes come before the placement kind, so even Uniform grows nothing over them.
    if (CellIsHoled(heightfield, x, z))
        return 0.0f;
    switch (layer.placement)
    {
    case VegetationPlacement::Uniform:
        return 1.0f;
    case VegetationPlacement::Splat:
        return splat ? SplatShare(layer, heightfield, *splat, x, z) : 0.0f;
    case VegetationPlacement::Mask:
        return mask ? MaskShare(layer, heightfield, *mask, x, z) : 0.0f;
    case VegetationPlacement::SplatTimesMask:
        if (!splat || !mask)
            return 0.0f;
        return SplatShare(layer, heightfield, *splat, x, z) * MaskShare(layer, heightfield, *mask, x, z);
    }
    // Reached by placement bytes outside the named values, such as 3.
    return 0.0f;
}

namespace {

// Whether ScatterChunk draws at all. Written as !(x > 0) so that NaN stops here too.
bool Draws(const Heightfield& heightfield, const ScatterLayer& layer, float area) noexcept
{
    return !heightfield.IsEmpty() && layer.density > 0.0f && layer.maxInstancesPerChunk != 0 && area > 0.0f;
}

float AreaOf(const terrain::TerrainChunk& chunk) noexcept
{
    return (chunk.bounds.max.x - chunk.bounds.min.x) * (chunk.bounds.max.z - chunk.bounds.min.z);
}

// The candidates ScatterChunk draws for the chunk before its cap.
uint32_t WantedCandidates(const ScatterLayer& layer, float area) noexcept
{
    // The cap is applied before the cast because a large product may not fit in uint32. Density 2
    // on an area of 100.3 gives 200.6 + 0.5, so 201; a product below 0.5 gives 0.
    return uint32_t(std::fmin(layer.density * area, float(kMaxScatterCandidates)) + 0.5f);
}

} // namespace

uint32_t ScatterChunkBound(const terrain::TerrainChunk& chunk, const Heightfield& heightfield,
                           const ScatterLayer& layer) noexcept
{
    // Shares Draws and WantedCandidates with ScatterChunk, so that the two cannot drift apart. The
    // filters there only remove candidates, which keeps this an upper bound.
    const float area = AreaOf(chunk);
    return Draws(heightfield, layer, area) ? std::min(WantedCandidates(layer, area), layer.maxInstancesPerChunk) : 0;
}

void ScatterChunk(uint64_t seed, const terrain::TerrainChunk& chunk, const Heightfield& heightfield,
                  const SplatWeights* splat, const VegetationMask* mask, const ScatterLayer& layer,
                  const AABB& meshBounds, ScatterResult& result)
{
    // Set before any return, so a chunk that draws nothing still reports no instances and its own
    // bounds, whatever a reused result held before.
    result.instances.Clear();
    result.bounds = chunk.bounds;
    result.candidates = 0;
    result.density = 0.0f;
    result.overBudget = false;

    const float minX = chunk.bounds.min.x;
    const float minZ = chunk.bounds.min.z;
    const float width = chunk.bounds.max.x - chunk.bounds.min.x;
    const float depth = chunk.bounds.max.z - chunk.bounds.min.z;
    const float area = AreaOf(chunk);
    if (!Draws(heightfield, layer, area))
        return;
    const uint32_t wanted = WantedCandidates(layer, area);
    result.candidates = wanted;
    result.density = layer.density;
    if (wanted == 0)
        return;

    const Filters filters(layer);
    const uint32_t cap = layer.maxInstancesPerChunk;
    // Only the splat placements use splatThreshold. For SplatTimesMask it is compared with the
    // product: splat 0.5 times mask 0.4 is 0.2, which fails the default 0.25.
    const bool thresholded =
        layer.placement == VegetationPlacement::Splat || layer.placement == VegetationPlacement::SplatTimesMask;
    // The stream is the same for every chunk, so only the seed varies the pattern: equal seeds
    // propose the same relative points in chunks of equal size.
    Random random(seed, kScatterStream);
    const Surface surface(heightfield);
    result.instances.Reserve(cap < wanted ? cap : wanted);

    for (uint32_t i = 0; i < wanted; ++i)
    {
        // Tested before the draws, so i is the number of candidates used: if the last allowed
        // instance came from i = 5, candidates becomes 6. A cap reached by the very last candidate
        // does not count as over budget. Points are spread over the whole chunk from the start, so
        // stopping early thins it and leaves no part unvisited.
        if (result.instances.Size() >= cap)
        {
            result.overBudget = true;
            result.candidates = i;
            result.density = float(cap) / area;
            break;
        }
        // Five draws per candidate, each in its own statement to fix their order. Adding, removing
        // or swapping one changes the placement that existing seeds give.
        const float x = minX + random.NextFloat() * width;
        const float z = minZ + random.NextFloat() * depth;
        const float accept = random.NextFloat();
        const float yaw = random.NextFloat() * kTwoPi;
        const float scaleDraw = random.NextFloat();

        const float share = PlacementShareAt(layer, heightfield, splat, mask, x, z);
        // A share of 0.25 keeps about a quarter of the candidates, since accept must fall below
        // it. The threshold is a hard cut on top of that thinning.
        if (share <= 0.0f || accept >= share || (thresholded && share < layer.splatThreshold))
            continue;
        // The surface is sampled only for candidates that passed the share test, because a normal
        // costs four interpolated heights.
        const Float3 n = surface.Normal(x, z);
        if (n.y < filters.cosMaxSlope)
            continue;
        const float h = surface.Height(x, z);
        if (filters.HeightOutside(h))
            continue;
        result.instances.PushBack(
            InstanceMatrix(layer.alignToNormal, n, yaw, filters.Scale(scaleDraw), Float3{x, h, z}));
    }
    // Without instances, or with an inverted mesh box, the chunk's own bounds stand. The negated
    // comparison also stops NaN.
    if (result.instances.IsEmpty() || !(meshBounds.max.x >= meshBounds.min.x))
        return;
    // In any rotation, no mesh point is farther from the instance origin than these two lengths
    // together. Lengths 2 and 1 at a largest scale of 1.2 widen every side by 3.6.
    const float reach = filters.scaleMax * (Length(meshBounds.Extents()) + Length(meshBounds.Center()));
    result.bounds.min = result.bounds.min - Float3{reach, reach, reach};
    result.bounds.max = result.bounds.max + Float3{reach, reach, reach};
}

StampResult ScatterStamp(uint64_t seed, const Heightfield& heightfield, const ScatterLayer& layer,
                         const AABB& meshBounds, float centerX, float centerZ, float radius, float density,
                         float strength, float spacing, Span<const Float4x4> existing, const StampRejectFn& reject,
                         Array<Float4x4>& out)
{
    // Each attempt ends in exactly one of the other four counters, so together they add up to
    // attempts.
    StampResult counts;
    // The negated comparisons refuse NaN along with zero and negative values.
    if (!(strength > 0.0f) || !(density > 0.0f) || !(radius > 0.0f) || heightfield.IsEmpty())
        return counts;
    // Strength scales the count and stops at 1. Radius 2, density 1.5 and strength 0.5 give 0.5 *
    // 1.5 * 12.57, about 9.4, so 9 attempts.
    const float wantedFloat =
        std::fmin(std::fmin(strength, 1.0f) * (density * (3.1415927f * radius * radius)), float(kMaxStampAttempts));
    counts.attempts = uint32_t(wantedFloat + 0.5f);
    if (counts.attempts == 0)
        return counts;

    const Filters filters(layer);
    // A mesh with an inverted box is treated as having a radius of 0.5, so spacing and the
    // callback still get a usable size.
    const float meshRadius = meshBounds.max.x >= meshBounds.min.x ? Length(meshBounds.Extents()) : 0.5f;
    // Negative or NaN spacing becomes 0, which turns the spacing test off.
    const float spacingFactor = std::fmax(spacing, 0.0f) * meshRadius;
    // Entries already in `out` are not spaced against; a caller who wants that passes them in
    // `existing`. That span must not view `out` itself, whose storage can move when it grows.
    const uint64_t firstOwn = out.Size();
    Random random(seed, kScatterStream);

    for (uint32_t attempt = 0; attempt < counts.attempts; ++attempt)
    {
        const float angle = random.NextFloat() * kTwoPi;
        // The square root spreads points evenly over the area. Half the radius encloses a quarter
        // of the disc, and a draw of 0.25 maps to exactly half the radius; without the root,
        // points would crowd the centre.
        const float distance = std::sqrt(random.NextFloat()) * radius;
        const float yaw = random.NextFloat() * kTwoPi;
        const float scaleDraw = random.NextFloat();
        const float x = centerX + std::cos(angle) * distance;
        const float z = centerZ + std::sin(angle) * distance;
        const Float3 n = heightfield.GetNormalAt(x, z);
        const float h = heightfield.GetHeightAt(x, z);
        if (n.y < filters.cosMaxSlope || filters.HeightOutside(h) || CellIsHoled(heightfield, x, z))
        {
            ++counts.rejectedByFilter;
            continue;
        }
        const float s = filters.Scale(scaleDraw);
        // Uses the scale of the new instance only, not the neighbour's: spacing 1, mesh radius 0.5
        // and scale 1.2 ask for 0.6.
        const float minDistance = spacingFactor * s;
        if (minDistance > 0.0f)
        {
            const float limit = minDistance * minDistance;
            // Measured in x and z only, so a difference in height does not help. A neighbour
            // exactly at the limit is allowed.
            auto tooClose = [&](const Float4x4& m) {
                const float dx = m.m[3][0] - x;
                const float dz = m.m[3][2] - z;
                return dx * dx + dz * dz < limit;
            };
            bool close = false;
            for (uint64_t i = 0; i < existing.Size() && !close; ++i)
                close = tooClose(existing[i]);
            // Also checks what this call has placed so far, so the scan grows with every success.
            for (uint64_t i = firstOwn; i < out.Size() && !close; ++i)
                close = tooClose(out[i]);
            if (close)
            {
                ++counts.rejectedBySpacing;
                continue;
            }
        }
        // Asked last, so the callback sees only candidates that passed the other tests. An empty
        // function refuses nothing.
        if (reject && reject(Float3{x, h, z}, meshRadius * s))
        {
            ++counts.rejectedByCallback;
            continue;
        }
        out.PushBack(InstanceMatrix(layer.alignToNormal, n, yaw, s, Float3{x, h, z}));
        ++counts.placed;
    }
    return counts;
}

uint32_t EraseInstancesInDisc(Array<Float4x4>& instances, float centerX, float centerZ, float radius) noexcept
{
    const float limit = radius * radius;
    uint64_t kept = 0;
    const uint64_t count = instances.Size();
    // Compacts in place: survivors move down to the next free slot. With five instances and
    // indices 1 and 3 in the disc, 2 moves to 1, 4 moves to 2, and kept ends at 3.
    for (uint64_t i = 0; i < count; ++i)
    {
        const float dx = instances[i].m[3][0] - centerX;
        const float dz = instances[i].m[3][2] - centerZ;
        if (dx * dx + dz * dz <= limit)
            continue;
        if (kept != i)
            instances[kept] = instances[i];
        ++kept;
    }
    // The tail now holds only leftovers of moved or erased entries.
    while (instances.Size() > kept)
        instances.PopBack();
    return uint32_t(count - kept);
}

void ChunksTouchedBy(const heightfield::HeightfieldRegion& region, int32_t chunksPerSide, Array<uint32_t>& out)
{
    if (chunksPerSide < 1 || region.IsEmpty())
        return;
    // In 64 bits with a floor division: region bounds may sit anywhere in the int32 range.
    auto floorDiv = [](int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); };
    auto clampChunk = [&](int64_t v) { return v < 0 ? int64_t(0) : (v > chunksPerSide - 1 ? int64_t(chunksPerSide - 1) : v); };
    // Chunks are 64 cells wide and share their border samples. Subtracting 1 brings in the lower
    // neighbour: minX = 64 starts at column 0, while maxX = 64 ends at column 1. Clamping puts the
    // field's last sample, 256 with four chunks per side, into column 3.
    const int64_t firstColumn = clampChunk(floorDiv(int64_t(region.minX) - 1));
    const int64_t lastColumn = clampChunk(floorDiv(region.maxX));
    const int64_t firstRow = clampChunk(floorDiv(int64_t(region.minZ) - 1));
    const int64_t lastRow = clampChunk(floorDiv(region.maxZ));
    if (lastColumn < firstColumn || lastRow < firstRow)
        return;
    for (int64_t row = firstRow; row <= lastRow; ++row)
        for (int64_t column = firstColumn; column <= lastColumn; ++column)
        {
            const uint32_t index = uint32_t(row * chunksPerSide + column);
            bool present = false;
            // A linear search, which lets the caller collect several regions into one list without
            // repeats.
            for (uint64_t i = 0; i < out.Size() && !present; ++i)
                present = out[i] == index;
            if (!present)
                out.PushBack(index);
        }
}

} // namespace foundation::vegetation
