/*
 * Stores a square grid of 16-bit heights with a hole byte per sample, and answers height, normal,
 * bounds, hole and ray queries on it. Queries at local points go through WorldToGrid, which turns
 * local X/Z into fractional sample coordinates, and then through a cell index clamped to the grid.
 * The ray march builds on the same path: it clips the ray to the terrain's box, then follows the
 * sign of the gap between ray point and bilinear surface. The hole count is kept in step with the
 * hole bytes by both hole setters, because the hole queries return early when it is 0.
 */
#include "Foundation/Heightfield/Heightfield.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace foundation::heightfield {

using namespace core;

namespace {

// The open end of an unclipped ray; each slab that the ray is not parallel to can only lower it.
constexpr float kLargestFloat = 3.4028235e38f;

bool Finite(float v) noexcept { return std::isfinite(v); }
bool Finite(Float3 v) noexcept { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// A local coordinate that is not finite reads as 0, so that no NaN ever reaches an integer.
float Coordinate(float v) noexcept { return Finite(v) ? v : 0.0f; }

// floor(g) as a cell index in [0, last]; a negative or non-number g is cell 0.
int32_t CellIndex(float g, int32_t last) noexcept
{
    // Written as !(g > 0) so that a NaN also lands in cell 0. Callers pass N - 2 as last, so grids
    // of one or two samples per side leave only cell 0.
    if (!(g > 0.0f) || last <= 0)
        return 0;
    const float cell = std::floor(g);
    // The comparison is made in float before the conversion, since converting a float beyond the
    // int32 range is undefined.
    return cell >= float(last) ? last : int32_t(cell);
}

} // namespace

bool ClipToAabb(Float3 origin, Float3 direction, Float3 boxMin, Float3 boxMax, float& tEnter, float& tExit) noexcept
{
    float enter = 0.0f;
    float exit = kLargestFloat;
    const float o[3] = {origin.x, origin.y, origin.z};
    const float d[3] = {direction.x, direction.y, direction.z};
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        // Dividing by a component this small would give huge or infinite distances, so a parallel
        // axis is decided by the origin's position alone.
        if (std::fabs(d[axis]) < 1e-8f)
        {
            if (o[axis] < lo[axis] || o[axis] > hi[axis])
                return false;
            continue;
        }
        const float inv = 1.0f / d[axis];
        const float t1 = (lo[axis] - o[axis]) * inv;
        const float t2 = (hi[axis] - o[axis]) * inv;
        // A negative direction component swaps t1 and t2, so min and max sort them into entry and
        // exit. With origin -10, direction 1 and slab [-5, 5] the distances are 5 and 15; from
        // origin 10 with direction -1 they come out as 15 and 5 and give the same interval.
        // Because enter starts at 0, an origin inside the box enters at distance 0.
        enter = std::max(enter, std::min(t1, t2));
        exit = std::min(exit, std::max(t1, t2));
        if (enter > exit)
            return false;
    }
    tEnter = enter;
    tExit = exit;
    return true;
}

uint64_t NextUid() noexcept
{
    // Relaxed order is enough: the atomic increment alone makes ids distinct, and no other data is
    // published through it.
    static std::atomic<uint64_t> s_next{0};
    return s_next.fetch_add(1, std::memory_order_relaxed) + 1;
}

Heightfield::Heightfield() noexcept : m_uid(NextUid()) {}

Heightfield::Heightfield(int32_t size, Float2 worldSize, float minY, float maxY)
    : m_uid(NextUid()), m_size(size), m_worldSize(worldSize), m_minY(minY), m_maxY(maxY)
{
    if (size <= 0)
        return;
    const uint64_t count = uint64_t(size) * uint64_t(size);
    m_samples.Resize(count);
    m_holes.Resize(count);
}

Heightfield::Heightfield(const Heightfield& other)
    : Object(other), m_uid(NextUid()), m_size(other.m_size), m_worldSize(other.m_worldSize), m_minY(other.m_minY),
      m_maxY(other.m_maxY), m_version(other.m_version), m_samples(other.m_samples), m_holes(other.m_holes),
      m_holeCount(other.m_holeCount)
{
}

TypeInfo const& Heightfield::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<Heightfield>("Heightfield", "rtti::heightfield", &Object::StaticType(), 0);
    return s_type;
}

int32_t Heightfield::ClampCoord(int64_t v) const noexcept
{
    // The argument is 64-bit so that callers can pass cx + 1 without wrapping at INT32_MAX. On an
    // empty grid the upper bound would be negative, so callers rule that case out first.
    return v < 0 ? 0 : (v < int64_t(m_size - 1) ? int32_t(v) : m_size - 1);
}

uint64_t Heightfield::Index(int32_t x, int32_t z) const noexcept
{
    if (m_size <= 0)
        return 0;
    // Widened before multiplying so the product is formed in 64 bits. With N = 65, sample (3, 2)
    // is at 2 * 65 + 3 = 133.
    return uint64_t(ClampCoord(z)) * uint64_t(m_size) + uint64_t(ClampCoord(x));
}

uint16_t Heightfield::GetSample(int32_t x, int32_t z) const noexcept
{
    return m_size > 0 ? m_samples[Index(x, z)] : 0;
}

void Heightfield::SetSample(int32_t x, int32_t z, uint16_t value) noexcept
{
    if (m_size > 0)
        m_samples[Index(x, z)] = value;
}

bool Heightfield::IsHole(int32_t x, int32_t z) const noexcept
{
    return m_size > 0 && m_holes[Index(x, z)] != 0;
}

void Heightfield::SetHole(int32_t x, int32_t z, bool hole) noexcept
{
    if (m_size <= 0)
        return;
    uint8_t& stored = m_holes[Index(x, z)];
    // Setting a state that is already there must not touch the count, or repeated calls would move
    // it away from the real number of holes.
    if ((stored != 0) == hole)
        return;
    stored = hole ? 255 : 0;
    m_holeCount += hole ? 1 : -1;
}

bool Heightfield::SetHoles(Span<const uint8_t> holes) noexcept
{
    if (holes.Size() != m_holes.Size())
        return false;
    // The whole array is replaced, so the count starts over instead of being adjusted from the old
    // one.
    m_holeCount = 0;
    for (uint64_t i = 0; i < holes.Size(); ++i)
    {
        const bool hole = holes[i] != 0;
        m_holes[i] = hole ? 255 : 0;
        m_holeCount += hole ? 1 : 0;
    }
    return true;
}

bool Heightfield::CellHasHole(int32_t cx, int32_t cz) const noexcept
{
    // This also covers the empty heightfield, whose count stays 0, so the clamping and indexing
    // below run only with samples present.
    if (m_holeCount == 0)
        return false;
    const int32_t x0 = ClampCoord(cx);
    // Widened before adding 1, so INT32_MAX does not overflow. At the last sample both corners
    // clamp to the same index.
    const int32_t x1 = ClampCoord(int64_t(cx) + 1);
    const int32_t z0 = ClampCoord(cz);
    const int32_t z1 = ClampCoord(int64_t(cz) + 1);
    const uint64_t n = uint64_t(m_size);
    return m_holes[uint64_t(z0) * n + uint64_t(x0)] != 0 || m_holes[uint64_t(z0) * n + uint64_t(x1)] != 0 ||
           m_holes[uint64_t(z1) * n + uint64_t(x0)] != 0 || m_holes[uint64_t(z1) * n + uint64_t(x1)] != 0;
}

bool Heightfield::BlockHasHole(int32_t x0, int32_t z0, int32_t x1, int32_t z1) const noexcept
{
    if (m_holeCount == 0)
        return false;
    x0 = ClampCoord(x0);
    z0 = ClampCoord(z0);
    x1 = ClampCoord(x1);
    z1 = ClampCoord(z1);
    // Tested after clamping, so a rectangle wholly outside the grid reads the nearest edge: with N
    // = 65, columns 70 to 80 become 64 to 64.
    if (z0 > z1 || x0 > x1)
        return false;
    // Bounds are clamped above, so whole rows are read through a pointer, eight hole bytes to a
    // word, without a branch per sample: chunk builds scan every chunk of a holed terrain.
    const uint8_t* holes = m_holes.Data();
    const uint64_t count = uint64_t(x1 - x0) + 1;
    for (int32_t z = z0; z <= z1; ++z)
    {
        const uint8_t* row = holes + uint64_t(z) * uint64_t(m_size) + uint64_t(x0);
        uint64_t any = 0;
        uint64_t x = 0;
        // A row of 10 bytes takes one word and then two single bytes. The word is loaded with
        // memcpy because a row may start at an unaligned address.
        for (; x + 8 <= count; x += 8)
        {
            uint64_t word;
            std::memcpy(&word, row + x, sizeof(word));
            any |= word;
        }
        for (; x < count; ++x)
            any |= row[x];
        if (any != 0)
            return true;
    }
    return false;
}

void Heightfield::CellBounds(int32_t x0, int32_t z0, int32_t x1, int32_t z1, float& minHeight,
                             float& maxHeight) const noexcept
{
    // Tested before clamping, unlike in BlockHasHole: columns 80 to 70 are reversed here, though
    // both would clamp to the same edge column.
    if (z1 < z0 || x1 < x0 || m_size <= 0)
    {
        // Swapped bounds leave a caller's running minimum and maximum unchanged when they already
        // lie within minY to maxY.
        minHeight = m_maxY;
        maxHeight = m_minY;
        return;
    }
    // Clamping the bounds reaches the same samples as clamping each index, without walking the
    // part of the rectangle outside the grid.
    x0 = ClampCoord(x0);
    z0 = ClampCoord(z0);
    x1 = ClampCoord(x1);
    z1 = ClampCoord(z1);
    uint16_t lowest = UINT16_MAX;
    uint16_t highest = 0;
    const uint16_t* samples = m_samples.Data();
    for (int32_t z = z0; z <= z1; ++z)
    {
        const uint16_t* row = samples + uint64_t(z) * uint64_t(m_size);
        for (int32_t x = x0; x <= x1; ++x)
        {
            const uint16_t s = row[x];
            lowest = s < lowest ? s : lowest;
            highest = s > highest ? s : highest;
        }
    }
    // Samples are compared as integers and only the two extremes are converted, which gives the
    // same result because the mapping to height is linear and rises from minY to maxY.
    minHeight = SampleToWorldY(float(lowest));
    maxHeight = SampleToWorldY(float(highest));
}

void Heightfield::CellOfLocal(float x, float z, int32_t& cx, int32_t& cz) const noexcept
{
    // A coordinate that is not finite becomes 0, the middle of the terrain, rather than an edge.
    const Float2 g = WorldToGrid(Coordinate(x), Coordinate(z));
    cx = CellIndex(g.x, m_size - 2);
    cz = CellIndex(g.y, m_size - 2);
}

Float2 Heightfield::WorldToGrid(float x, float z) const noexcept
{
    const float n1 = float(m_size - 1);
    // Local 0 is the centre of the grid. With N = 65 and W = 128, x = -64 maps to 0, x = 0 to 32
    // and x = 64 to 64.
    return {(x / m_worldSize.x + 0.5f) * n1, (z / m_worldSize.y + 0.5f) * n1};
}

Float2 Heightfield::GridToWorld(float gx, float gz) const noexcept
{
    const float n1 = float(m_size - 1);
    return {(gx / n1 - 0.5f) * m_worldSize.x, (gz / n1 - 0.5f) * m_worldSize.y};
}

uint16_t Heightfield::WorldYToSample(float y) const noexcept
{
    const float range = m_maxY - m_minY;
    if (!(range > 0.0f))
        return 0;
    const float t = (y - m_minY) / range;
    // The negated test sends a NaN height to 0 as well, so it never reaches the integer
    // conversion.
    if (!(t > 0.0f))
        return 0;
    if (t >= 1.0f)
        return 65535;
    // Here t lies strictly between 0 and 1, so the result fits 16 bits. For minY 0, maxY 100 and y
    // 50, t is 0.5 and 32767.5 + 0.5 gives 32768.
    return uint16_t(std::floor(t * 65535.0f + 0.5f));
}

float Heightfield::GetHeightAtGrid(int32_t x, int32_t z) const noexcept
{
    return m_size > 0 ? SampleToWorldY(float(GetSample(x, z))) : 0.0f;
}

float Heightfield::GetHeightAt(float x, float z) const noexcept
{
    if (m_size <= 0)
        return 0.0f;
    const float n1 = float(m_size - 1);
    Float2 g = WorldToGrid(Coordinate(x), Coordinate(z));
    // Clamping the grid position, not just the cell, keeps the fractions below within 0 to 1, so
    // points outside take the edge height instead of extrapolating.
    g.x = !(g.x > 0.0f) ? 0.0f : std::min(g.x, n1);
    g.y = !(g.y > 0.0f) ? 0.0f : std::min(g.y, n1);
    // The last cell is N - 2, so a point on the far edge falls in it with fraction 1 and takes the
    // last sample exactly. With N = 65, grid position 64 is cell 63 plus 1.
    const int32_t cx = CellIndex(g.x, m_size - 2);
    const int32_t cz = CellIndex(g.y, m_size - 2);
    const float fx = g.x - float(cx);
    const float fz = g.y - float(cz);
    const float s00 = float(GetSample(cx, cz));
    const float s10 = float(GetSample(cx + 1, cz));
    const float s01 = float(GetSample(cx, cz + 1));
    const float s11 = float(GetSample(cx + 1, cz + 1));
    // Blends along X on both rows, then along Z, still in sample units. For corners 0, 100, 200
    // and 300 with fx 0.5 and fz 0.25, a is 50, b is 250 and v is 100.
    const float a = s00 + fx * (s10 - s00);
    const float b = s01 + fx * (s11 - s01);
    const float v = a + fz * (b - a);
    return m_minY + (m_maxY - m_minY) * (v / 65535.0f);
}

Float3 Heightfield::GetNormalAt(float x, float z) const noexcept
{
    if (m_size <= 1)
        return {0.0f, 1.0f, 0.0f};
    x = Coordinate(x);
    z = Coordinate(z);
    const float ex = m_worldSize.x / float(m_size - 1);
    const float ez = m_worldSize.y / float(m_size - 1);
    // One-sided at the border: a sample clamped to the edge would halve the slope there.
    const float halfW = 0.5f * m_worldSize.x;
    const float halfD = 0.5f * m_worldSize.y;
    const float x0 = std::max(x - ex, -halfW), x1 = std::min(x + ex, halfW);
    const float z0 = std::max(z - ez, -halfD), z1 = std::min(z + ez, halfD);
    // Dividing by the distance really spanned keeps the slope right when one end was pulled to the
    // border. Further than a cell outside, x0 passes x1 and the slope is taken as 0: with W = 128
    // and cells of 2, x = 100 gives 98 and 64.
    const float nx = x1 > x0 ? -(GetHeightAt(x1, z) - GetHeightAt(x0, z)) / (x1 - x0) : 0.0f;
    const float nz = z1 > z0 ? -(GetHeightAt(x, z1) - GetHeightAt(x, z0)) / (z1 - z0) : 0.0f;
    // The fixed Y part of 1 keeps the length at 1 or more, so the division below never meets 0. A
    // slope of 1 along X gives about (-0.707, 0.707, 0).
    const float length = std::sqrt(nx * nx + 1.0f + nz * nz);
    return {nx / length, 1.0f / length, nz / length};
}

// Positive above the surface, zero or negative on or below it; MarchRay depends on this sign.
float Heightfield::GapAt(Float3 point) const noexcept { return point.y - GetHeightAt(point.x, point.z); }

bool Heightfield::HoleUnder(Float3 point) const noexcept
{
    if (m_holeCount == 0)
        return false;
    int32_t cx = 0;
    int32_t cz = 0;
    CellOfLocal(point.x, point.z, cx, cz);
    return CellHasHole(cx, cz);
}

// Here t counts in multiples of direction as given, which is not normalized, whereas MarchRay
// reports distance along the unit direction.
float Heightfield::SignedGap(Float3 origin, Float3 direction, float t) const noexcept
{
    return GapAt(origin + direction * t);
}

bool Heightfield::HoleAt(Float3 origin, Float3 direction, float t) const noexcept
{
    return HoleUnder(origin + direction * t);
}

bool Heightfield::MarchRay(Float3 origin, Float3 direction, float& distance, bool respectHoles) const noexcept
{
    if (m_size <= 1 || !Finite(origin) || !Finite(direction))
        return false;
    const float length2 = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    // A squared length of 1e-12 is a length of 1e-6; anything shorter is treated as a point, which
    // avoids dividing by a length near 0.
    const bool still = length2 <= 1e-12f;
    const Float3 dir = still ? Float3{} : direction / std::sqrt(length2);

    const Float3 boxMin{-0.5f * m_worldSize.x, m_minY, -0.5f * m_worldSize.y};
    const Float3 boxMax{0.5f * m_worldSize.x, m_maxY, 0.5f * m_worldSize.y};
    float tEnter = 0.0f;
    float tExit = 0.0f;
    if (!ClipToAabb(origin, dir, boxMin, boxMax, tEnter, tExit))
        return false;

    // Half the smaller cell side: a ray along the narrow side of oblong cells steps no cell over.
    float step = (std::min(m_worldSize.x, m_worldSize.y) / float(m_size - 1)) * 0.5f;
    // For a unit direction m lies between about 0.707 and 1, and dividing by it makes the larger
    // of the horizontal and vertical movement equal one step. With cells of 2 the step is 1; a ray
    // falling at 45 degrees has m = 0.707 and steps 1.414, which moves 1 across and 1 down. The
    // guard below is for the still ray, whose m is 0.
    const float m = std::max(std::sqrt(dir.x * dir.x + dir.z * dir.z), std::fabs(dir.y));
    if (m > 1e-6f)
        step /= m;
    if (!still && !(step > 0.0f && Finite(step)))
        return false;

    // The march runs over s in [0, length] from the entry point, so that a far origin's large
    // distances never absorb the step.
    const Float3 entry = origin + dir * tEnter;
    const float entryGap = GapAt(entry);
    const bool passHoles = respectHoles && m_holeCount != 0;
    // A ray that enters below the surface through a hole is not a hit. It marches on with a
    // negative gap and must first rise above the surface before a crossing can count.
    if (entryGap <= 0.0f && !(passHoles && HoleUnder(entry)))
    {
        distance = tEnter;
        return true;
    }
    if (still)
        return false; // a point that never moves crosses nothing

    const float length = tExit - tEnter;
    if (!Finite(length))
        return false;
    // The two extra steps leave room for rounding, so the loop ends by reaching the exit and not
    // by running out of steps. A length of 100 with step 1 allows 102.
    uint64_t steps = uint64_t(std::ceil(double(length) / double(step))) + 2;
    if (steps > kMaxMarchSteps)
    {
        // Dividing by the limit less 2 keeps the same two spare steps, so the longer steps still
        // cover the whole length.
        step = length / float(kMaxMarchSteps - 2);
        steps = kMaxMarchSteps;
    }

    float prevS = 0.0f;
    float prevGap = entryGap;
    for (uint64_t k = 1; k <= steps; ++k)
    {
        // Computed from k each time instead of summed, so rounding errors do not build up over a
        // long march.
        const float s = float(k) * step;
        if (s > length + step)
            return false;
        // The last sample is placed exactly at the box exit, so a crossing within the final
        // partial step is still found.
        const float sc = std::min(s, length);
        const float gap = GapAt(entry + dir * sc);
        // Only a change from above to at or below counts; coming up through the surface from
        // underneath is no hit.
        if (prevGap > 0.0f && gap <= 0.0f)
        {
            float lo = prevS;
            float hi = sc;
            // Each pass keeps lo above the surface and hi on or below it while halving the
            // bracket, so 12 passes narrow one step to 1/4096 of it.
            for (int i = 0; i < 12; ++i)
            {
                const float mid = (lo + hi) * 0.5f;
                if (GapAt(entry + dir * mid) > 0.0f)
                    lo = mid;
                else
                    hi = mid;
            }
            const float hit = (lo + hi) * 0.5f;
            // Holes are tested at the refined point, because the step's end may already lie over
            // another cell. When the crossing is over a hole the march goes on with prevGap at or
            // below 0.
            if (!(passHoles && HoleUnder(entry + dir * hit)))
            {
                // The march is measured from the entry point, so tEnter is added back to give the
                // distance from the ray's origin.
                distance = tEnter + hit;
                return true;
            }
        }
        if (sc >= length)
            return false;
        prevS = sc;
        prevGap = gap;
    }
    return false;
}

} // namespace foundation::heightfield
