/*
 * Tests the sampling of emission shapes, the choice of a flipbook cell and the defaults of the
 * particle settings. The shape tests run over hundreds of seeds and check the sampled point and
 * direction, in part through DrawsTaken, which samples and counts the random draws at once. Where
 * two shapes must agree, each gets its own generator with the same seed, so their results can be
 * compared exactly. The flipbook tests need no randomness: they feed grids, ratios and ages to
 * FrameUV and compare the returned cell rectangle.
 */
#include "Foundation/Particles/Shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace foundation;
using core::Float3;
using core::Float4;
using particles::EmissionShape;
using particles::EmissionShapeType;
using particles::FlipbookSettings;

namespace {

constexpr float kShapeTolerance = 1e-5f;

float LengthOf(Float3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// How many 32-bit draws `shape.Sample` took from a generator, found by stepping a copy until the
// states agree.
int DrawsTaken(const EmissionShape& shape, uint64_t seed, Float3& position, Float3& direction)
{
    core::Random rng(seed, 0xda3e39cb94b95bdbull);
    const core::Random before = rng;
    shape.Sample(rng, position, direction);
    core::Random probe = before;
    // The comparison comes before each step, so zero draws are found at once and a shape that
    // takes three matches on the fourth comparison. More than eight draws, or a state that
    // stepping does not reach, gives -1, which equals none of the expected counts.
    for (int draws = 0; draws <= 8; ++draws)
    {
        if (probe.State() == rng.State())
            return draws;
        probe.NextU32();
    }
    return -1;
}

EmissionShape Hemisphere(float radius, bool shell)
{
    EmissionShape shape = EmissionShape::Sphere(radius, shell);
    shape.type = EmissionShapeType::Hemisphere;
    return shape;
}

} // namespace

TEST(EmissionShapes, BuildersSetTheirFieldsOverPoint)
{
    // Point supplies the baseline: radius 1, unit extents, an angle of a quarter of pi and a full
    // arc. The checks after it show that a builder sets its own fields and leaves others, such as
    // the cone's extents, at these values.
    const EmissionShape point = EmissionShape::Point();
    EXPECT_EQ(point.type, EmissionShapeType::Point);
    EXPECT_EQ(point.radius, 1.0f);
    EXPECT_EQ(point.extents, Float3(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(point.angle, 0.7853982f);
    EXPECT_EQ(point.arc, 1.0f);
    EXPECT_FALSE(point.emitFromShell);

    const EmissionShape cone = EmissionShape::Cone(2.0f, 0.3f);
    EXPECT_EQ(cone.type, EmissionShapeType::Cone);
    EXPECT_EQ(cone.radius, 2.0f);
    EXPECT_EQ(cone.angle, 0.3f);
    EXPECT_EQ(cone.extents, point.extents);
    EXPECT_EQ(EmissionShape::Box(Float3(1.0f, 2.0f, 3.0f)).extents, Float3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(EmissionShape::Box(Float3(1.0f, 2.0f, 3.0f)).radius, 1.0f);
    EXPECT_TRUE(EmissionShape::Sphere(3.0f, true).emitFromShell);
    EXPECT_TRUE(EmissionShape::Circle(3.0f, true).emitFromShell);
    EXPECT_EQ(EmissionShape::Circle(3.0f, false).type, EmissionShapeType::Circle);
    EXPECT_EQ(EmissionShape::Ring(4.0f).radius, 4.0f);
    EXPECT_EQ(EmissionShape::Edge(5.0f).radius, 5.0f);
    EXPECT_EQ(EmissionShape::Edge(5.0f).type, EmissionShapeType::Edge);
}

TEST(EmissionShapes, EveryShapeDrawsItsCountAndStaysInItsVolume)
{
    struct Case
    {
        const char* name;
        EmissionShape shape;
        // Expected number of 32-bit draws. It decides the generator's state after a sample, so
        // changing it for a shape also changes whatever is drawn next from the same generator.
        int draws;
    };
    EmissionShape unknown;
    // A type value without a shape of its own must act like Point: no draws, the origin and +Y.
    // Both end in the default branch of the switch below.
    unknown.type = EmissionShapeType(9);
    // Filling a shape costs one draw more than its shell: 2 against 1 for the circle, 3 against 2
    // for the sphere and hemisphere. The cone takes no more than the filled circle, as its
    // direction follows from the angle and the position's azimuth.
    const Case cases[] = {
        {"Point", EmissionShape::Point(), 0},
        {"type 9", unknown, 0},
        {"Edge", EmissionShape::Edge(2.0f), 1},
        {"Ring", EmissionShape::Ring(2.0f), 1},
        {"Circle shell", EmissionShape::Circle(2.0f, true), 1},
        {"Circle", EmissionShape::Circle(2.0f, false), 2},
        {"Cone", EmissionShape::Cone(2.0f, 0.5f), 2},
        {"Sphere shell", EmissionShape::Sphere(2.0f, true), 2},
        {"Sphere", EmissionShape::Sphere(2.0f, false), 3},
        {"Hemisphere shell", Hemisphere(2.0f, true), 2},
        {"Hemisphere", Hemisphere(2.0f, false), 3},
        {"Box", EmissionShape::Box(Float3(1.0f, 2.0f, 3.0f)), 3},
    };
    for (const Case& c : cases)
    {
        for (uint64_t seed = 1; seed <= 300; ++seed)
        {
            Float3 p, d;
            ASSERT_EQ(DrawsTaken(c.shape, seed, p, d), c.draws) << c.name;
            EXPECT_NEAR(LengthOf(d), 1.0f, kShapeTolerance) << c.name;
            switch (c.shape.type)
            {
            case EmissionShapeType::Sphere:
            case EmissionShapeType::Hemisphere:
                if (c.shape.emitFromShell)
                {
                    EXPECT_NEAR(LengthOf(p), 2.0f, kShapeTolerance) << c.name;
                    // The shell point is exactly the unit direction times the radius, so particles
                    // leave along the surface normal.
                    EXPECT_EQ(p, d * 2.0f) << c.name;
                }
                else
                {
                    EXPECT_LE(LengthOf(p), 2.0f + kShapeTolerance) << c.name;
                }
                if (c.shape.type == EmissionShapeType::Hemisphere)
                {
                    // The +Z half, never the +Y half.
                    EXPECT_GE(p.z, 0.0f) << c.name;
                    EXPECT_GE(d.z, 0.0f) << c.name;
                }
                break;
            case EmissionShapeType::Box:
                // Extents are half sizes: Box(1, 2, 3) reaches from -1 to 1 in x, from -2 to 2 in
                // y and from -3 to 3 in z.
                EXPECT_LT(std::fabs(p.x), 1.0f + kShapeTolerance);
                EXPECT_LT(std::fabs(p.y), 2.0f + kShapeTolerance);
                EXPECT_LT(std::fabs(p.z), 3.0f + kShapeTolerance);
                break;
            case EmissionShapeType::Ring:
                EXPECT_EQ(p.y, 0.0f);
                EXPECT_NEAR(LengthOf(p), 2.0f, kShapeTolerance);
                break;
            case EmissionShapeType::Circle:
            case EmissionShapeType::Cone:
                EXPECT_EQ(p.y, 0.0f) << c.name;
                if (c.shape.emitFromShell)
                {
                    EXPECT_NEAR(LengthOf(p), 2.0f, kShapeTolerance) << c.name;
                }
                else
                {
                    EXPECT_LE(LengthOf(p), 2.0f + kShapeTolerance) << c.name;
                }
                break;
            case EmissionShapeType::Edge:
                EXPECT_GE(p.x, -2.0f);
                EXPECT_LT(p.x, 2.0f);
                EXPECT_EQ(p.y, 0.0f);
                EXPECT_EQ(p.z, 0.0f);
                EXPECT_EQ(d, Float3(0.0f, 1.0f, 0.0f));
                break;
            default:
                EXPECT_EQ(p, Float3(0.0f, 0.0f, 0.0f)) << c.name;
                EXPECT_EQ(d, Float3(0.0f, 1.0f, 0.0f)) << c.name;
                break;
            }
        }
    }
}

TEST(EmissionShapes, ArcLimitsTheAzimuth)
{
    EmissionShape quarter = EmissionShape::Circle(1.0f, false);
    // arc is a fraction of a full turn that starts at +X and runs towards +Z: 0.25 keeps x and z
    // non-negative, and 0 leaves the ring's point at (2, 0, 0).
    quarter.arc = 0.25f;
    EmissionShape none = EmissionShape::Ring(2.0f);
    none.arc = 0.0f;
    EmissionShape negative = EmissionShape::Ring(2.0f);
    // An arc below 0 counts as 0 and one above 1 as 1, so this ring matches the zero arc and the
    // arc of 3 matches the full ring.
    negative.arc = -1.0f;
    EmissionShape three = EmissionShape::Ring(2.0f);
    three.arc = 3.0f;
    EmissionShape full = EmissionShape::Ring(2.0f);
    EmissionShape nan = EmissionShape::Ring(2.0f);
    nan.arc = std::numeric_limits<float>::quiet_NaN();
    EmissionShape infinite = EmissionShape::Sphere(1.0f, true);
    infinite.arc = std::numeric_limits<float>::infinity();
    EmissionShape fullSphere = EmissionShape::Sphere(1.0f, true);
    for (uint64_t seed = 1; seed <= 300; ++seed)
    {
        // One generator per shape, all in the same state, because Sample advances the one it is
        // given. Sharing one would give the shapes different draws, and the points would differ
        // for reasons unrelated to the arc.
        core::Random a(seed, 1), b(seed, 1), c(seed, 1), d(seed, 1), e(seed, 1), f(seed, 1), g(seed, 1);
        Float3 p, dir, q, qdir;
        quarter.Sample(a, p, dir);
        EXPECT_GE(p.x, 0.0f);
        EXPECT_GE(p.z, 0.0f);
        none.Sample(b, p, dir);
        EXPECT_EQ(p, Float3(2.0f, 0.0f, 0.0f));
        negative.Sample(c, p, dir);
        EXPECT_EQ(p, Float3(2.0f, 0.0f, 0.0f));
        three.Sample(d, p, dir);
        // q holds the full ring's point for this comparison and for the NaN one; the sphere
        // overwrites it afterwards, so the order of these calls matters.
        full.Sample(e, q, qdir);
        EXPECT_EQ(p, q);
        // A NaN arc counts as a full turn instead of making every position NaN.
        nan.Sample(f, p, dir);
        EXPECT_EQ(p, q);
        core::Random h(seed, 1);
        infinite.Sample(g, p, dir);
        fullSphere.Sample(h, q, qdir);
        EXPECT_EQ(p, q);
        EXPECT_FALSE(std::isnan(p.x));
    }
}

TEST(EmissionShapes, BoxAndConeCases)
{
    // With no size in any axis the position is the origin, which has no direction to normalise, so
    // +Y is used. The three draws are still taken.
    const EmissionShape flat = EmissionShape::Box(Float3(0.0f, 0.0f, 0.0f));
    const EmissionShape line = EmissionShape::Box(Float3(1.0f, 0.0f, 0.0f));
    const EmissionShape straight = EmissionShape::Cone(1.0f, 0.0f);
    const EmissionShape wide = EmissionShape::Cone(1.0f, 1.5707964f);
    const EmissionShape tilted = EmissionShape::Cone(1.0f, 0.5f);
    for (uint64_t seed = 1; seed <= 500; ++seed)
    {
        Float3 p, d;
        ASSERT_EQ(DrawsTaken(flat, seed, p, d), 3);
        EXPECT_EQ(p, Float3(0.0f, 0.0f, 0.0f));
        EXPECT_EQ(d, Float3(0.0f, 1.0f, 0.0f));

        DrawsTaken(line, seed, p, d);
        // The direction points from the centre to the particle, so x = -0.4 gives (-1, 0, 0).
        // Within 0.001 of the centre it falls back to +Y.
        if (std::fabs(p.x) <= 0.001f)
        {
            EXPECT_EQ(d, Float3(0.0f, 1.0f, 0.0f)) << p.x;
        }
        else
        {
            EXPECT_EQ(d, Float3(p.x > 0.0f ? 1.0f : -1.0f, 0.0f, 0.0f)) << p.x;
        }

        DrawsTaken(straight, seed, p, d);
        EXPECT_NEAR(d.x, 0.0f, kShapeTolerance);
        EXPECT_NEAR(d.y, 1.0f, kShapeTolerance);
        EXPECT_NEAR(d.z, 0.0f, kShapeTolerance);

        // Pointing away from the axis in the XZ plane, along the particle's own azimuth.
        DrawsTaken(wide, seed, p, d);
        EXPECT_NEAR(d.y, 0.0f, kShapeTolerance);
        // Close to the axis the division magnifies rounding errors, so those samples are left out.
        if (LengthOf(p) > 0.01f)
        {
            EXPECT_NEAR(d.x, p.x / LengthOf(p), 1e-4f);
            EXPECT_NEAR(d.z, p.z / LengthOf(p), 1e-4f);
        }

        DrawsTaken(tilted, seed, p, d);
        // The tilt from +Y equals the cone angle for each sample, so directions lie on the cone's
        // surface and are not spread inside it. acos at this angle roughly doubles an error in y,
        // hence the wider tolerance.
        EXPECT_NEAR(std::acos(d.y), 0.5f, 1e-4f);
    }
}

TEST(FlipbookFrames, FrameUV)
{
    FlipbookSettings sheet;
    sheet.enabled = true;
    sheet.columns = 4;
    sheet.rows = 2;
    struct Case
    {
        float lifeRatio;
        Float4 uv;
    };
    // Eight cells of 0.25 by 0.5: ratio 0.5 gives frame 4, column 0 of row 1; 0.99 gives 7.92, cut
    // to frame 7 in column 3; 1.0 gives frame 8, which wraps to 0. The age of 123 has no effect
    // while the ratio drives the frame.
    const Case overLife[] = {{0.0f, {0.0f, 0.0f, 0.25f, 0.5f}},
                             {0.5f, {0.0f, 0.5f, 0.25f, 0.5f}},
                             {0.99f, {0.75f, 0.5f, 0.25f, 0.5f}},
                             {1.0f, {0.0f, 0.0f, 0.25f, 0.5f}}};
    for (const Case& c : overLife)
        EXPECT_EQ(sheet.FrameUV(c.lifeRatio, 123.0f), c.uv) << c.lifeRatio;

    // By age: fps 10 over 4 cells in a row.
    FlipbookSettings byAge;
    // enabled stays false here and FrameUV still returns a cell, so testing that flag is up to the
    // caller.
    byAge.columns = 4;
    byAge.rows = 1;
    byAge.fps = 10.0f;
    byAge.overLifetime = false;
    EXPECT_EQ(byAge.FrameUV(0.9f, 0.35f), Float4(0.75f, 0.0f, 0.25f, 1.0f));
    EXPECT_EQ(byAge.FrameUV(0.9f, 0.45f), Float4(0.0f, 0.0f, 0.25f, 1.0f));
    byAge.startFrame = -1;
    EXPECT_EQ(byAge.FrameUV(0.0f, 0.0f), Float4(0.75f, 0.0f, 0.25f, 1.0f));
    // Ages far beyond the 64-bit range wrap like any other (huge floats are whole numbers).
    byAge.startFrame = 0;
    EXPECT_EQ(byAge.FrameUV(0.0f, 1e30f), byAge.FrameUV(0.0f, 0.0f));
    // -0.15 x 10 = -1.5 is cut towards zero; rounding down would give -2 and the cell at u = 0.5.
    EXPECT_EQ(byAge.FrameUV(0.0f, -0.15f), Float4(0.75f, 0.0f, 0.25f, 1.0f)); // -1 wraps to 3
}

TEST(FlipbookFrames, BadGridsAndNonFiniteFramesFallBack)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        int32_t columns, rows;
        float lifeRatio;
        Float4 uv;
    };
    const Float4 whole(0.0f, 0.0f, 1.0f, 1.0f);
    // An unusable grid gives the whole texture, while a usable grid with a non-finite frame gives
    // its first cell. A side of 4096 is still accepted and 4097 is not. -65536 times itself is
    // 2^32, which wraps to 0 in 32 bits.
    const Case cases[] = {
        {-1, -2, 0.5f, whole},                      // product 2 passes a cell-count guard
        {0, 5, 0.5f, whole},                        // a division by zero
        {4096, 4097, 0.5f, whole},                  // past the side limit
        {-65536, -65536, 0.5f, whole},              // a product that overflows 32 bits
        {1, 1, 0.5f, whole},                        // one cell is the whole texture
        {4096, 4096, 0.0f, {0.0f, 0.0f, 1.0f / 4096.0f, 1.0f / 4096.0f}},
        {4, 2, nan, {0.0f, 0.0f, 0.25f, 0.5f}},     // frame 0
        {4, 2, inf, {0.0f, 0.0f, 0.25f, 0.5f}},
        {4, 2, -inf, {0.0f, 0.0f, 0.25f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        FlipbookSettings sheet;
        sheet.enabled = true;
        sheet.columns = c.columns;
        sheet.rows = c.rows;
        sheet.startFrame = 3; // a non-finite frame is frame 0 whatever the offset
        if (std::isfinite(c.lifeRatio))
            sheet.startFrame = 0;
        EXPECT_EQ(sheet.FrameUV(c.lifeRatio, 0.0f), c.uv) << c.columns << " x " << c.rows << " at " << c.lifeRatio;
    }
    FlipbookSettings byAge;
    byAge.columns = 2;
    byAge.rows = 2;
    byAge.overLifetime = false;
    byAge.fps = 10.0f;
    // A NaN age and a NaN fps both make the computed frame NaN, so both end in frame 0 of the 2 x
    // 2 grid.
    EXPECT_EQ(byAge.FrameUV(0.0f, nan), Float4(0.0f, 0.0f, 0.5f, 0.5f));
    byAge.fps = nan;
    EXPECT_EQ(byAge.FrameUV(0.0f, 1.0f), Float4(0.0f, 0.0f, 0.5f, 0.5f));
}

TEST(ParticleSettings, Defaults)
{
    const particles::TrailSettings trail = particles::TrailSettings::Default();
    EXPECT_FALSE(trail.enabled);
    EXPECT_EQ(trail.maxPoints, 16);
    EXPECT_EQ(trail.recordInterval, 0.033f);
    EXPECT_EQ(trail.lifetime, 1.0f);
    EXPECT_EQ(trail.widthStart, 0.15f);
    EXPECT_EQ(trail.widthEnd, 0.0f);
    EXPECT_EQ(trail.minVertexDistance, 0.05f);
    EXPECT_TRUE(trail.useParticleColor);
    EXPECT_EQ(trail.trailColor, Float4(1.0f, 1.0f, 1.0f, 1.0f));

    const particles::SubEmitterLink link = particles::SubEmitterLink::Default();
    EXPECT_EQ(link.trigger, 1);
    EXPECT_EQ(link.child, -1);
    EXPECT_EQ(link.spawnCount, 1);
    EXPECT_EQ(link.probability, 1.0f);
    EXPECT_TRUE(link.inheritPosition);
    EXPECT_FALSE(link.inheritVelocity);
    EXPECT_EQ(link.velInheritFactor, 0.5f);
    EXPECT_FALSE(link.inheritColor);

    const FlipbookSettings flipbook;
    EXPECT_FALSE(flipbook.enabled);
    EXPECT_EQ(flipbook.columns, 1);
    EXPECT_EQ(flipbook.rows, 1);
    EXPECT_EQ(flipbook.fps, 0.0f);
    EXPECT_TRUE(flipbook.overLifetime);
    EXPECT_EQ(flipbook.startFrame, 0);

    particles::ParticleTrailState state;
    // These four values start non-zero, so the zeros checked below have to come from Clear.
    state.head = 3;
    state.pointCount = 4;
    state.lastRecordTime = 1.5f;
    state.lastRecordPosition = Float3(1.0f, 2.0f, 3.0f);
    state.Clear();
    EXPECT_EQ(state.head, 0);
    EXPECT_EQ(state.pointCount, 0);
    EXPECT_EQ(state.lastRecordTime, 0.0f);
    EXPECT_EQ(state.lastRecordPosition, Float3(0.0f, 0.0f, 0.0f));
}
