// The heightfield's grid, holes and queries: the specified edge cases as one table, the bilinear
// surface and its ray march against a surface whose heights are known in closed form, and rays and
// coordinates that used to loop without end or convert NaN to an integer.
#include "Foundation/Heightfield/Heightfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
using foundation::heightfield::ClipToAabb;
using foundation::heightfield::Heightfield;
using foundation::heightfield::HeightfieldRegion;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 65 x 65 samples over 64 x 32 (cells 1 wide along X, 0.5 deep along Z), heights -10..10.
constexpr int32_t kN = 65;
constexpr float kW = 64.0f;
constexpr float kD = 32.0f;

Heightfield Field(const std::function<uint16_t(int32_t, int32_t)>& sample, float minY = -10.0f, float maxY = 10.0f)
{
    Heightfield field(kN, {kW, kD}, minY, maxY);
    for (int32_t z = 0; z < kN; ++z)
        for (int32_t x = 0; x < kN; ++x)
            field.SetSample(x, z, sample(x, z));
    return field;
}

// A sample value per grid point that keeps every cell planar (a sum of one term in x and one in z),
// so that the bilinear surface is the same as any triangulation of it.
uint16_t Hills(int32_t x, int32_t z)
{
    return uint16_t(20000 + 9000 * std::sin(float(x) * 0.21f) + 7000 * std::cos(float(z) * 0.17f));
}

// Where a vertical ray at (x, z) meets the surface, from the samples and the bilinear rule alone.
float HeightByHand(const Heightfield& field, float x, float z)
{
    const float gx = (x / kW + 0.5f) * float(kN - 1);
    const float gz = (z / kD + 0.5f) * float(kN - 1);
    const int32_t cx = std::min(int32_t(gx), kN - 2);
    const int32_t cz = std::min(int32_t(gz), kN - 2);
    const float fx = gx - float(cx);
    const float fz = gz - float(cz);
    const auto s = [&](int32_t i, int32_t j) { return float(field.GetSample(i, j)); };
    const float v = (1 - fx) * (1 - fz) * s(cx, cz) + fx * (1 - fz) * s(cx + 1, cz) + (1 - fx) * fz * s(cx, cz + 1) +
                    fx * fz * s(cx + 1, cz + 1);
    return field.MinY() + (field.MaxY() - field.MinY()) * v / 65535.0f;
}

struct Case
{
    const char* name;
    std::function<void()> run;
};

} // namespace

TEST(Heightfield, EdgeCases)
{
    const std::vector<Case> cases = {
        {"the empty heightfield has no surface",
         [] {
             Heightfield empty;
             EXPECT_TRUE(empty.IsEmpty());
             EXPECT_EQ(empty.Size(), 0);
             EXPECT_EQ(empty.Version(), 1u);
             EXPECT_NE(empty.Uid(), 0u);
             EXPECT_EQ(empty.WorldSize(), core::Float2(0, 0));
             EXPECT_EQ(empty.GetHeightAt(3, -7), 0.0f);
             EXPECT_EQ(empty.GetHeightAtGrid(2, 2), 0.0f);
             EXPECT_EQ(empty.GetNormalAt(3, -7), core::Float3(0, 1, 0));
             EXPECT_EQ(empty.GetSample(0, 0), 0);
             EXPECT_FALSE(empty.IsHole(0, 0));
             empty.SetSample(0, 0, 5);
             empty.SetHole(0, 0, true);
             EXPECT_EQ(empty.HoleCount(), 0);
             EXPECT_TRUE(empty.Samples().IsEmpty());
             float d = -1.0f;
             EXPECT_FALSE(empty.QueryRay({0, 5, 0}, {0, -1, 0}, d));
             EXPECT_FALSE(empty.QueryRayIgnoringHoles({0, -5, 0}, {0, 1, 0}, d));
             EXPECT_EQ(d, -1.0f);
         }},
        {"integer coordinates clamp to the nearest edge sample",
         [] {
             Heightfield field = Field([](int32_t x, int32_t z) { return uint16_t(x + 100 * z); });
             EXPECT_EQ(field.GetSample(-5, kN + 3), field.GetSample(0, kN - 1));
             EXPECT_EQ(field.GetSample(-5, kN + 3), 100 * (kN - 1));
             EXPECT_EQ(field.Index(-5, kN + 3), uint64_t(kN - 1) * kN);
             EXPECT_EQ(field.Index(INT32_MAX, INT32_MIN), uint64_t(kN - 1));
             EXPECT_EQ(field.GetHeightAtGrid(kN + 9, -1), field.GetHeightAtGrid(kN - 1, 0));
             // Local points far outside take the nearest edge's or corner's height.
             EXPECT_EQ(field.GetHeightAt(-1000, 1000), field.GetHeightAtGrid(0, kN - 1));
             EXPECT_EQ(field.GetHeightAt(1e30f, 0), field.GetHeightAt(kW / 2, 0));
         }},
        {"the far corner is exactly the corner sample",
         [] {
             const Heightfield field = Field(Hills);
             EXPECT_EQ(field.GetHeightAt(kW / 2, kD / 2), field.GetHeightAtGrid(kN - 1, kN - 1));
             EXPECT_EQ(field.GetHeightAt(-kW / 2, -kD / 2), field.GetHeightAtGrid(0, 0));
             int32_t cx = -1;
             int32_t cz = -1;
             field.CellOfLocal(kW / 2, kD / 2, cx, cz);
             EXPECT_EQ(cx, kN - 2);
             EXPECT_EQ(cz, kN - 2);
         }},
        {"SetHole counts changes only; SetHoles takes exactly N x N bytes and stores 255",
         [] {
             Heightfield field = Field(Hills);
             field.SetHole(3, 4, true);
             field.SetHole(3, 4, true);
             EXPECT_EQ(field.HoleCount(), 1);
             EXPECT_TRUE(field.IsHole(3, 4));
             EXPECT_EQ(field.Holes()[field.Index(3, 4)], 255);
             std::vector<uint8_t> bytes(size_t(kN) * kN, 0);
             bytes[0] = 1;
             bytes[200] = 200;
             EXPECT_FALSE(field.SetHoles(core::Span<const uint8_t>(bytes.data(), bytes.size() - 1)));
             EXPECT_EQ(field.HoleCount(), 1);
             EXPECT_TRUE(field.IsHole(3, 4));
             EXPECT_FALSE(field.IsHole(0, 0));
             EXPECT_TRUE(field.SetHoles(core::Span<const uint8_t>(bytes.data(), bytes.size())));
             EXPECT_EQ(field.HoleCount(), 2);
             EXPECT_TRUE(field.HasHoles());
             EXPECT_EQ(field.Holes()[0], 255);
             EXPECT_EQ(field.Holes()[200], 255);
             EXPECT_FALSE(field.IsHole(3, 4));
             field.SetHole(0, 0, false);
             field.SetHole(0, 0, false);
             EXPECT_EQ(field.HoleCount(), 1);
             EXPECT_EQ(field.Version(), 1u); // edits leave the version to BumpVersion
             field.BumpVersion();
             EXPECT_EQ(field.Version(), 2u);
         }},
        {"hole tests without holes, and around one hole",
         [] {
             Heightfield field = Field(Hills);
             EXPECT_FALSE(field.CellHasHole(0, 0));
             EXPECT_FALSE(field.BlockHasHole(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
             field.SetHole(10, 20, true);
             // Each of the four cells that have the sample as a corner, and no other.
             for (int32_t cz = 18; cz <= 21; ++cz)
                 for (int32_t cx = 8; cx <= 11; ++cx)
                     EXPECT_EQ(field.CellHasHole(cx, cz), (cx == 9 || cx == 10) && (cz == 19 || cz == 20))
                         << cx << "," << cz;
             EXPECT_TRUE(field.BlockHasHole(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
             EXPECT_TRUE(field.BlockHasHole(10, 20, 10, 20));
             EXPECT_FALSE(field.BlockHasHole(11, 20, 40, 40));
             EXPECT_FALSE(field.BlockHasHole(10, 20, 9, 20)); // x0 > x1
             field.SetHole(10, 20, false);
             EXPECT_FALSE(field.CellHasHole(9, 19));
             // A hole on the edge is reached by clamped cells beyond it.
             field.SetHole(0, 0, true);
             EXPECT_TRUE(field.CellHasHole(-7, -7));
             EXPECT_TRUE(field.CellHasHole(INT32_MIN, INT32_MIN));
             EXPECT_FALSE(field.CellHasHole(INT32_MAX, INT32_MAX));
         }},
        {"WorldYToSample: flat, below, top, halfway",
         [] {
             const Heightfield flat(kN, {kW, kD}, 3.0f, 3.0f);
             EXPECT_EQ(flat.WorldYToSample(-100.0f), 0);
             EXPECT_EQ(flat.WorldYToSample(3.0f), 0);
             EXPECT_EQ(flat.WorldYToSample(100.0f), 0);
             const Heightfield field(kN, {kW, kD}, 0.0f, 2.0f);
             EXPECT_EQ(field.WorldYToSample(-0.5f), 0);
             EXPECT_EQ(field.WorldYToSample(2.0f), 65535);
             EXPECT_EQ(field.WorldYToSample(7.0f), 65535);
             EXPECT_EQ(field.WorldYToSample(1.0f), 32768); // 32767.5 rounds away from zero
             EXPECT_EQ(field.WorldYToSample(kNaN), 0);
             EXPECT_EQ(field.SampleToWorldY(32768.0f), 0.0f + 32768.0f / 65535.0f * 2.0f);
         }},
        {"CellBounds: empty rectangles report maxY..minY; others the extreme samples",
         [] {
             Heightfield field = Field([](int32_t x, int32_t z) { return uint16_t(x == 5 && z == 6 ? 60000 : 1000); });
             field.SetSample(0, 0, 7);
             float lo = 0.0f;
             float hi = 0.0f;
             field.CellBounds(4, 4, 3, 9, lo, hi);
             EXPECT_EQ(lo, 10.0f);
             EXPECT_EQ(hi, -10.0f);
             field.CellBounds(4, 9, 9, 8, lo, hi);
             EXPECT_EQ(lo, 10.0f);
             EXPECT_EQ(hi, -10.0f);
             field.CellBounds(4, 4, 6, 6, lo, hi);
             EXPECT_EQ(lo, field.SampleToWorldY(1000.0f));
             EXPECT_EQ(hi, field.SampleToWorldY(60000.0f));
             field.CellBounds(INT32_MIN, INT32_MIN, 0, 0, lo, hi); // clamps to sample (0, 0)
             EXPECT_EQ(lo, field.SampleToWorldY(7.0f));
             EXPECT_EQ(hi, lo);
         }},
        {"rays: from below, straight down, into a hole, parallel outside, grazing",
         [] {
             Heightfield field = Field(Hills);
             float d = -1.0f;
             // Below the surface inside the box: a hit where it starts.
             const float under = field.GetHeightAt(3.0f, 2.0f) - 1.0f;
             ASSERT_TRUE(field.QueryRay({3.0f, under, 2.0f}, {0.3f, 1.0f, 0.2f}, d));
             EXPECT_EQ(d, 0.0f);
             // Straight down from above the box: the surface within one step / 2^12 (step 0.5).
             for (const core::Float2 p : {core::Float2{3.3f, 2.7f}, core::Float2{-20.1f, 11.9f}, core::Float2{31.5f, -15.5f}})
             {
                 ASSERT_TRUE(field.QueryRay({p.x, 50.0f, p.y}, {0.0f, -3.0f, 0.0f}, d));
                 EXPECT_NEAR(50.0f - d, field.GetHeightAt(p.x, p.y), 0.5f / 4096.0f) << p.x << "," << p.y;
             }
             // Into a holed cell: no hit with holes honoured, the surface without.
             field.SetHole(40, 40, true);
             const core::Float2 inHole = field.GridToWorld(40.5f, 40.5f);
             EXPECT_TRUE(field.HoleAt({inHole.x, 50.0f, inHole.y}, {0, -1, 0}, 10.0f));
             EXPECT_FALSE(field.QueryRay({inHole.x, 50.0f, inHole.y}, {0, -1, 0}, d));
             ASSERT_TRUE(field.QueryRayIgnoringHoles({inHole.x, 50.0f, inHole.y}, {0, -1, 0}, d));
             EXPECT_NEAR(50.0f - d, field.GetHeightAt(inHole.x, inHole.y), 0.5f / 4096.0f);
             // Parallel to X above the box, and parallel to Y beside it: no overlap.
             EXPECT_FALSE(field.QueryRay({-100.0f, 10.5f, 0.0f}, {1, 0, 0}, d));
             EXPECT_FALSE(field.QueryRay({0.0f, 50.0f, kD}, {0, -1, 0}, d));
             float enter = -1.0f;
             float exit = -1.0f;
             EXPECT_FALSE(ClipToAabb({0, 20, 0}, {1, 0, 0}, {-1, -1, -1}, {1, 1, 1}, enter, exit));
             EXPECT_EQ(enter, -1.0f); // nothing written on failure
             // Touching only the box's top edge at the far X side (tEnter == tExit): still marched,
             // so it hits where that edge is the surface and misses where the surface is lower.
             const Heightfield ridge = Field([](int32_t x, int32_t) { return uint16_t(x >= kN - 2 ? 65535 : 0); });
             const core::Float3 from{kW / 2 + 1.0f, 10.0f - 1.0f, 0.0f};
             const core::Float3 dir{-1.0f, 1.0f, 0.0f};
             ASSERT_TRUE(ClipToAabb(from, dir / std::sqrt(2.0f), {-kW / 2, -10, -kD / 2},
                                    {kW / 2, 10, kD / 2}, enter, exit));
             EXPECT_EQ(enter, exit);
             ASSERT_TRUE(ridge.QueryRay(from, dir, d));
             EXPECT_EQ(d, enter);
             EXPECT_FALSE(field.QueryRay(from, dir, d));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(Heightfield, SurfaceNormalAndRaysFollowTheBilinearGrid)
{
    const Heightfield field = Field(Hills);
    for (const core::Float2 p : {core::Float2{0.3f, 0.2f}, core::Float2{-17.75f, 9.1f}, core::Float2{25.0f, -13.3f}})
        EXPECT_NEAR(field.GetHeightAt(p.x, p.y), HeightByHand(field, p.x, p.y), 1e-4f) << p.x << "," << p.y;

    // A plane rising along X only: the normal is (-k, 1, 0) normalized, k the rise per metre.
    Heightfield ramp(kN, {kW, kD}, 0.0f, 16.0f);
    for (int32_t z = 0; z < kN; ++z)
        for (int32_t x = 0; x < kN; ++x)
            ramp.SetSample(x, z, uint16_t(x * 1023));
    const float k = 16.0f * 1023.0f / 65535.0f; // cells are 1 m wide
    const core::Float3 n = ramp.GetNormalAt(1.3f, -2.0f);
    EXPECT_NEAR(n.x, -k / std::sqrt(1.0f + k * k), 1e-4f);
    EXPECT_NEAR(n.y, 1.0f / std::sqrt(1.0f + k * k), 1e-4f);
    EXPECT_LT(n.x, 0.0f);
    EXPECT_NEAR(n.z, 0.0f, 1e-6f);

    // Slanted rays from above meet the surface where the surface's own gap is zero, and the
    // distance is along the normalized direction.
    for (const core::Float3 dir : {core::Float3{0.4f, -1.0f, 0.1f}, core::Float3{-0.5f, -1.0f, 0.4f}, core::Float3{0.2f, -2.0f, -0.5f}})
    {
        float d = 0.0f;
        const core::Float3 origin{1.0f, 12.0f, -1.0f};
        ASSERT_TRUE(field.QueryRay(origin, dir * 7.0f, d));
        const core::Float3 unit = dir / std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
        EXPECT_NEAR(field.SignedGap(origin, unit, d), 0.0f, 2e-3f);
        EXPECT_GT(field.SignedGap(origin, unit, d * 0.9f), 0.0f);
    }

    HeightfieldRegion region;
    EXPECT_TRUE(region.IsEmpty());
    EXPECT_EQ(region.Width(), 0);
    region.Add(4, 9);
    region.Add(-2, 10);
    EXPECT_FALSE(region.IsEmpty());
    EXPECT_EQ(region.Width(), 7);
    EXPECT_EQ(region.Height(), 2);
    EXPECT_EQ(region.minX, -2);
    EXPECT_EQ(region.maxZ, 10);
    region.Add(INT32_MIN, INT32_MAX);
    EXPECT_EQ(region.Width(), int64_t(4) - int64_t(INT32_MIN) + 1);
    EXPECT_TRUE((HeightfieldRegion{0, 0, -1, 5}).IsEmpty());

    const Heightfield first;
    const Heightfield second(kN, {kW, kD}, 0, 1);
    EXPECT_GT(second.Uid(), first.Uid());
}

// Rays that marched for ever: a far origin whose step the distance swallows, a zero or NaN step,
// a zero direction; and local coordinates that are not numbers.
TEST(Heightfield, DegenerateRaysAndCoordinatesEndAtOnce)
{
    const Heightfield field = Field(Hills);
    float d = -1.0f;
    // Step 0.5 at 1e20: t + step == t. The ray ends (here over the surface it cannot resolve).
    (void)field.QueryRay({1e20f, 5.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, d);
    (void)field.QueryRay({-1e20f, 9.9f, 3.0f}, {1.0f, -1e-9f, 0.0f}, d);
    (void)field.QueryRay({0.0f, 1e20f, 0.0f}, {0.0f, -1.0f, 0.0f}, d);

    // World size 0: step 0; world size NaN: step NaN. No hit, even from below.
    const Heightfield point(kN, {0.0f, 0.0f}, -1.0f, 1.0f);
    EXPECT_FALSE(point.QueryRay({0, 0.5f, 0}, {0, -1, 0}, d));
    EXPECT_FALSE(point.QueryRay({0, -0.5f, 0}, {0, -1, 0}, d));
    const Heightfield unknown(kN, {kNaN, kNaN}, -1.0f, 1.0f);
    EXPECT_FALSE(unknown.QueryRay({0, 0.5f, 0}, {0, -1, 0}, d));

    // A zero direction hits only where it starts at or below the surface, outside a hole.
    const float ground = field.GetHeightAt(2.0f, 3.0f);
    EXPECT_FALSE(field.QueryRay({2.0f, ground + 0.5f, 3.0f}, {0, 0, 0}, d));
    d = -1.0f;
    ASSERT_TRUE(field.QueryRay({2.0f, ground - 0.5f, 3.0f}, {1e-7f, 0, 0}, d));
    EXPECT_EQ(d, 0.0f);
    Heightfield holed = field;
    int32_t cx = 0;
    int32_t cz = 0;
    holed.CellOfLocal(2.0f, 3.0f, cx, cz);
    holed.SetHole(cx, cz, true);
    EXPECT_FALSE(holed.QueryRay({2.0f, ground - 0.5f, 3.0f}, {0, 0, 0}, d));
    EXPECT_TRUE(holed.QueryRayIgnoringHoles({2.0f, ground - 0.5f, 3.0f}, {0, 0, 0}, d));
    EXPECT_FALSE(field.QueryRay({kNaN, 5.0f, 0.0f}, {0, -1, 0}, d));
    EXPECT_FALSE(field.QueryRay({0.0f, 5.0f, 0.0f}, {0, kNaN, 0}, d));

    // A coordinate that is not finite reads as 0 (the sanitizer build catches a NaN reaching int).
    EXPECT_EQ(field.GetHeightAt(kNaN, 0.0f), field.GetHeightAt(0.0f, 0.0f));
    EXPECT_EQ(field.GetHeightAt(3.0f, kInf), field.GetHeightAt(3.0f, 0.0f));
    EXPECT_EQ(field.GetNormalAt(kNaN, -kInf), field.GetNormalAt(0.0f, 0.0f));
    int32_t a = -1;
    int32_t b = -1;
    field.CellOfLocal(kNaN, kInf, a, b);
    int32_t c = -2;
    int32_t e = -2;
    field.CellOfLocal(0.0f, 0.0f, c, e);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, e);
    EXPECT_EQ(holed.HoleAt({kNaN, 0, 0}, {0, -1, 0}, 1.0f), holed.HoleAt({0, 0, 0}, {0, -1, 0}, 1.0f));
    // World size 0 makes the grid coordinate NaN at the centre (cell 0) and infinite beside it
    // (the last cell).
    point.CellOfLocal(0.0f, -0.0f, a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    point.CellOfLocal(1.0f, -1.0f, a, b);
    EXPECT_EQ(a, kN - 2);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(std::isfinite(point.GetHeightAt(1.0f, 1.0f)));

    // N = 1: cell 0, the up normal, no ray hit.
    Heightfield single(1, {4.0f, 4.0f}, 0.0f, 10.0f);
    single.SetSample(0, 0, 30000);
    single.CellOfLocal(1.0f, -1.0f, a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(single.GetNormalAt(1.0f, 1.0f), core::Float3(0, 1, 0));
    EXPECT_EQ(single.GetHeightAt(1.0f, 1.0f), single.GetHeightAtGrid(0, 0));
    EXPECT_FALSE(single.QueryRay({0, 20, 0}, {0, -1, 0}, d));
    EXPECT_FALSE(single.QueryRay({0, 1, 0}, {0, -1, 0}, d));
}

// Level rays across a ridge on cells ten times longer than deep (64 m x 6.4 m over 3 x 3 samples):
// the ridge runs along x through z = 0 and falls linearly to 0 at z = -3.2 and 3.2, so a ray at
// height h meets it where |z| = 3.2 (1 - h / 10). Stepping by the long side stepped over it.
TEST(Heightfield, LevelRaysOnOblongCellsMeetARidgeWhereItRises)
{
    Heightfield ridge(3, {64.0f, 6.4f}, 0.0f, 10.0f);
    for (int32_t x = 0; x < 3; ++x)
        ridge.SetSample(x, 1, 65535);
    const struct
    {
        core::Float3 origin;
        core::Float3 direction;
        float hitZ;
    } cases[] = {
        {{0, 5, -10}, {0, 0, 1}, -1.6f},
        {{0, 8, -10}, {0, 0, 1}, -0.64f},
        {{20, 2, 10}, {0, 0, -1}, 2.56f},
        {{-30, 5, -10}, {0.3f, 0, 1}, -1.6f},
        {{25, 9, 10}, {-0.2f, 0, -1}, 0.32f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.origin.x << ", " << c.origin.y << ", " << c.origin.z);
        float d = 0.0f;
        ASSERT_TRUE(ridge.QueryRay(c.origin, c.direction, d));
        const core::Float3 unit = c.direction / std::sqrt(c.direction.x * c.direction.x + c.direction.z * c.direction.z);
        const core::Float3 at = c.origin + unit * d;
        EXPECT_NEAR(at.z, c.hitZ, 1e-3f);
        EXPECT_NEAR(at.y, c.origin.y, 1e-6f);
        EXPECT_NEAR(ridge.GetHeightAt(at.x, at.z), c.origin.y, 1e-3f);
    }
    // Above the crest a level ray passes.
    float d = 0.0f;
    EXPECT_FALSE(ridge.QueryRay({0, 10.5f, -10}, {0, 0, 1}, d));
}

// On a 45 degree ramp along x (cells 1 m wide, 0.5 m deep) the normal is the same at the border
// and its corners as inside: the slope there is taken one-sided, not against a clamped sample.
TEST(Heightfield, NormalsAtTheBorderMatchTheInteriorSlope)
{
    // Sample x * 1023 over a span of 65535 / 1023 m: one metre up per one-metre cell.
    Heightfield ramp(kN, {kW, kD}, 0.0f, 65535.0f / 1023.0f);
    for (int32_t z = 0; z < kN; ++z)
        for (int32_t x = 0; x < kN; ++x)
            ramp.SetSample(x, z, uint16_t(x * 1023));
    const core::Float3 expected{-1.0f / std::sqrt(2.0f), 1.0f / std::sqrt(2.0f), 0.0f};
    for (const core::Float2 p : {core::Float2{0.0f, 0.0f}, core::Float2{-32.0f, 0.0f}, core::Float2{-31.8f, 3.0f},
                                 core::Float2{32.0f, -2.0f}, core::Float2{31.7f, 5.0f}, core::Float2{4.0f, -16.0f},
                                 core::Float2{-6.0f, 15.9f}, core::Float2{-32.0f, -16.0f}, core::Float2{32.0f, 16.0f}})
    {
        const core::Float3 n = ramp.GetNormalAt(p.x, p.y);
        const float cosine = n.x * expected.x + n.y * expected.y + n.z * expected.z;
        EXPECT_GT(cosine, std::cos(1.0f * 3.14159265f / 180.0f)) << p.x << "," << p.y;
    }
}
