/*
 * Asks a physics world about its bodies with rays, swept shapes, overlaps and points, and compares
 * the answers with distances worked out by hand. No test steps the world, so the queries must see
 * bodies as soon as CreateBody returns. Helpers cook small meshes, build probe shapes and turn id
 * lists into vectors for comparison. Results go into objects the caller passes in: a miss leaves a
 * RayHit as it was, while list queries empty their array first, and several tests plant marker
 * values to prove it. Later tests feed overflowing and non-finite input and very large compounds.
 */
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Physics/PhysicsWorld.h"

#include "Foundation/Physics/PhysicsTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

#include <vector>

using namespace foundation;
using namespace test::physics;
using ph::BodyId;
using ph::MotionKind;
using ph::PhysicsWorld;

namespace {

ph::PhysicsWorldSettings Weightless()
{
    ph::PhysicsWorldSettings settings;
    settings.gravity = {0, 0, 0};
    return settings;
}

core::Array<uint8_t> QuadMesh()
{
    const Float3 vertices[] = {{-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}, {1, 0, 1}};
    // Both triangles wind so that their normals point to +y, the side the rays come from. They
    // meet on the diagonal x + z = 0: the first covers the side where the sum is negative and
    // carries 5, the second the positive side and carries 6.
    const uint32_t indices[] = {0, 2, 1, 1, 2, 3};
    const uint32_t data[] = {5, 6};
    core::Array<uint8_t> blob;
    EXPECT_TRUE(ph::WriteCookedMesh(core::Span<const Float3>(vertices, 4), core::Span<const uint32_t>(indices, 6),
                                    core::Span<const uint32_t>(data, 2), blob)
                    .IsOk());
    return blob;
}

// A closed tetrahedron as a triangle mesh, faces outwards.
core::Array<uint8_t> TetraMesh()
{
    // Three legs of length 2 along the axes: a point is inside when its coordinates are positive
    // and add up to less than 2.
    const Float3 vertices[] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    const uint32_t indices[] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    // One value is given per triangle; they are all 0 because the point query that uses this mesh
    // returns only body ids.
    const uint32_t data[] = {0, 0, 0, 0};
    core::Array<uint8_t> blob;
    EXPECT_TRUE(ph::WriteCookedMesh(core::Span<const Float3>(vertices, 4), core::Span<const uint32_t>(indices, 12),
                                    core::Span<const uint32_t>(data, 4), blob)
                    .IsOk());
    return blob;
}

ph::QueryShape Ball(float radius)
{
    ph::QueryShape shape;
    shape.kind = ph::ShapeKind::Sphere;
    shape.radius = radius;
    return shape;
}

// Keeps order and repeats, so EXPECT_EQ compares the whole list, including a body listed twice.
std::vector<BodyId> Ids(const core::Array<BodyId>& ids) { return std::vector<BodyId>(ids.begin(), ids.end()); }

} // namespace

TEST(PhysicsQueries, RayCastFiltersFractionsAndEnds)
{
    PhysicsWorld world(core::DefaultAllocator(), Weightless());
    // Each box is 1 deep in z, so the faces the rays meet lie half a unit before the centres: the
    // trigger at 4.5, the wall at 10, the group-3 wall at 15 and the far wall at 20.
    ph::BodyDesc zone = Body(MotionKind::Static, {Box({5, 5, 0.5f})}, {0, 0, 5}, 1);
    zone.isTrigger = true;
    const BodyId trigger = world.CreateBody(zone);
    const BodyId wall = world.CreateBody(Body(MotionKind::Static, {Box({5, 5, 0.5f})}, {0, 0, 10.5f}, 2));
    ph::BodyDesc farDesc = Body(MotionKind::Static, {Box({5, 5, 0.5f})}, {0, 0, 20.5f}, 3);
    farDesc.collisionGroup = 0;
    ph::BodyDesc group3 = Body(MotionKind::Static, {Box({5, 5, 0.5f})}, {0, 0, 15.5f}, 4);
    group3.collisionGroup = 3;
    const BodyId farWall = world.CreateBody(farDesc);
    world.CreateBody(group3);

    ph::RayHit hit;
    // The final true skips triggers, so the ray passes the zone at 4.5 and stops at the wall; the
    // same ray with false stops at the zone.
    ASSERT_TRUE(world.RayCast({0, 0, 0}, {0, 0, 1}, 30, hit, 0xFFFFFFFFu, true));
    EXPECT_EQ(hit.body, wall);
    EXPECT_EQ(hit.userData, 2u);
    EXPECT_NEAR(hit.fraction, 10.0f / 30.0f, 1e-4f);
    EXPECT_NEAR(hit.point.z, 10.0f, 1e-3f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-4f);
    // A box has no triangles to take a value from, so 0 is reported.
    EXPECT_EQ(hit.triangleUserData, 0u);
    ASSERT_TRUE(world.RayCast({0, 0, 0}, {0, 0, 1}, 30, hit, 0xFFFFFFFFu, false));
    EXPECT_EQ(hit.body, trigger);

    // Direction (0, 0, 2) over 5 covers 10 units: the wall face 10 away is the end, 4.5 away 0.45.
    ASSERT_TRUE(world.RayCast({0, 0, 0}, {0, 0, 2}, 5, hit, 0xFFFFFFFFu, true));
    EXPECT_NEAR(hit.fraction, 1.0f, 1e-4f);
    // The trigger face at 4.5 is 4 units from this origin, and 4 of the 10 covered is 0.4. The
    // fraction counts along direction times length, not along the length alone.
    ASSERT_TRUE(world.RayCast({0, 0, 0.5f}, {0, 0, 2}, 5, hit, 0xFFFFFFFFu, false));
    EXPECT_NEAR(hit.fraction, 0.4f, 1e-4f);
    // One short of the end misses and leaves the result alone.
    hit = ph::RayHit{};
    // The result was reset just before, so an invalid body afterwards shows that the miss wrote
    // nothing into it.
    EXPECT_FALSE(world.RayCast({0, 0, 0}, {0, 0, 1}, 9.9f, hit, 0xFFFFFFFFu, true));
    EXPECT_FALSE(hit.body.IsValid());

    // Without bit 3 the group-3 wall is skipped; without bit 0 only group 3 is seen.
    ASSERT_TRUE(world.RayCast({0, 0, 11.5f}, {0, 0, 1}, 30, hit, ~(1u << 3), true));
    EXPECT_EQ(hit.body, farWall);
    ASSERT_TRUE(world.RayCast({0, 0, 0}, {0, 0, 1}, 30, hit, 1u << 3, true));
    // The id of this wall was not kept, so it is recognised by its user data.
    EXPECT_EQ(hit.userData, 4u);
    // A mask of 0 admits no group, even with triggers allowed.
    EXPECT_FALSE(world.RayCast({0, 0, 0}, {0, 0, 1}, 30, hit, 0, false));
}

TEST(PhysicsQueries, RayReportsMeshTriangleUserData)
{
    PhysicsWorld world(core::DefaultAllocator(), Weightless());
    const core::Array<uint8_t> quad = QuadMesh();
    world.CreateBody(Body(MotionKind::Static, {Cooked(quad)}));
    // The same mesh as a compound's second child, off to the side.
    ph::ShapeDesc offset = Cooked(quad);
    // Tests that the triangle's value survives both the child's offset and its place behind
    // another child in the compound.
    offset.position = {10, 0, 0};
    world.CreateBody(Body(MotionKind::Static, {Box({0.5f, 0.5f, 0.5f}, {20, 0, 0}), offset}));
    world.CreateBody(Body(MotionKind::Static, {Box({0.5f, 0.5f, 0.5f})}, {-10, 0, 0}));
    const std::vector<float> heights(9, 0.0f);
    world.CreateBody(Body(MotionKind::Static, {Heightfield(heights, 3, {2, 2})}, {-20, 0, 0}));

    struct Case
    {
        Float3 origin;
        uint32_t expected;
    };
    // Subtracting the mesh's own x gives the side of the diagonal: 9.5 becomes -0.5, and with z
    // -0.5 the sum is -1, so 5; 10.5 with z 0.5 gives +1, so 6. The last two rays meet a box and a
    // height field, which have no such values and report 0.
    for (const Case c : {Case{{-0.5f, 1, -0.5f}, 5}, Case{{0.5f, 1, 0.5f}, 6}, Case{{9.5f, 1, -0.5f}, 5},
                         Case{{10.5f, 1, 0.5f}, 6}, Case{{-10, 1, 0}, 0}, Case{{-20.5f, 1, 0.3f}, 0}})
    {
        ph::RayHit hit;
        ASSERT_TRUE(world.RayCast(c.origin, {0, -1, 0}, 5, hit, 0xFFFFFFFFu, true)) << c.origin.x;
        EXPECT_EQ(hit.triangleUserData, c.expected) << c.origin.x;
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f) << c.origin.x;
    }
}

TEST(PhysicsQueries, PointQueriesCountSubShapesAndOverlapsCountBodies)
{
    PhysicsWorld world(core::DefaultAllocator(), Weightless());
    // The boxes span x from -1 to 1 and from 0 to 2, so they share the stretch from 0 to 1.
    const BodyId pair = world.CreateBody(Body(MotionKind::Static, {Box({1, 1, 1}), Box({1, 1, 1}, {1, 0, 0})}));
    const core::Array<uint8_t> tetra = TetraMesh();
    const BodyId mesh = world.CreateBody(Body(MotionKind::Static, {Cooked(tetra)}, {10, 0, 0}));
    const BodyId plane = world.CreateBody(Body(MotionKind::Static, {Plane({0, 1, 0}, 0, 5)}, {30, 0, 0}));
    const std::vector<float> heights(9, 1.0f);
    world.CreateBody(Body(MotionKind::Static, {Heightfield(heights, 3, {4, 4})}, {50, 0, 0}));
    ph::BodyDesc ballDesc = Body(MotionKind::Dynamic, {Sphere(0.5f)}, {70, 0, 0});
    ballDesc.isTrigger = true;
    const BodyId ball = world.CreateBody(ballDesc);

    core::Array<BodyId> out;
    struct Case
    {
        Float3 point;
        std::vector<BodyId> expected;
    };
    // A point query reports a body once per child that contains the point: x 0.5 lies in both
    // boxes and lists the pair twice, x -0.5 lists it once. For the tetrahedron, (0.3, 0.3, 0.3)
    // adds up to 0.9 and is inside; (1.5, 1.5, 1.5) lies within its bounding box but adds up to
    // 4.5 and is outside. The plane is solid below its surface.
    const Case cases[] = {
        {{0.5f, 0, 0}, {pair, pair}},
        {{-0.5f, 0, 0}, {pair}},
        {{10.3f, 0.3f, 0.3f}, {mesh}},
        {{11.5f, 1.5f, 1.5f}, {}},
        {{30, -0.5f, 4}, {plane}},
        {{30, 0.5f, 0}, {}},
        {{50, 0.5f, 0}, {}}, // height fields hold no points
        {{70.2f, 0, 0}, {ball}},
    };
    for (const Case& c : cases)
    {
        // A marker that belongs to no body here; it would show up in the comparison if the query
        // added to the list instead of replacing it.
        out.PushBack(BodyId{77});
        world.QueryPoint(c.point, out, 0xFFFFFFFFu);
        EXPECT_EQ(Ids(out), c.expected) << c.point.x << " " << c.point.y;
    }

    // An overlap touching both boxes of the compound lists it once; triggers are included.
    world.ShapeOverlap(Ball(0.25f), {0.5f, 0, 0}, {}, out, 0xFFFFFFFFu);
    EXPECT_EQ(Ids(out), std::vector<BodyId>{pair});
    ph::QueryShape box;
    box.kind = ph::ShapeKind::Box;
    box.halfExtents = {1, 1, 1};
    // The box spans z from 0.2 to 2.2 and the ball reaches 0.5, so they overlap although neither
    // centre lies in the other.
    world.ShapeOverlap(box, {70, 0, 1.2f}, {}, out, 0xFFFFFFFFu);
    EXPECT_EQ(Ids(out), std::vector<BodyId>{ball});
    // The list still holds the ball from the call before, so an empty result also proves that the
    // array was cleared.
    world.ShapeOverlap(box, {70, 0, 1.2f}, {}, out, 0);
    EXPECT_TRUE(out.IsEmpty());

    // Probes that build nothing list nothing, after emptying the output.
    ph::QueryShape cooked;
    cooked.kind = ph::ShapeKind::Cooked;
    cooked.radius = 1;
    // A ball of radius 0 and a cooked kind cannot be made into a probe. Both are tried at the
    // origin, where the pair would be found by a usable probe, so the empty answer comes from the
    // probe itself.
    for (const ph::QueryShape& probe : {Ball(0), cooked})
    {
        out.PushBack(BodyId{77});
        world.ShapeOverlap(probe, {0, 0, 0}, {}, out, 0xFFFFFFFFu);
        EXPECT_TRUE(out.IsEmpty());
        ph::RayHit hit;
        // A marker that must survive, since a failed cast may not touch the result.
        hit.userData = 99;
        EXPECT_FALSE(world.ShapeCast(probe, {0, 5, 0}, {}, {0, -1, 0}, 10, hit, 0xFFFFFFFFu));
        EXPECT_EQ(hit.userData, 99u);
    }
}

TEST(PhysicsQueries, ShapeCastHitsTheClosestBodyTriggersIncluded)
{
    PhysicsWorld world(core::DefaultAllocator(), Weightless());
    const BodyId floor = world.CreateBody(Body(MotionKind::Static, {Box({5, 0.5f, 5})}, {0, -0.5f, 0}, 8));
    ph::BodyDesc zone = Body(MotionKind::Static, {Box({1, 0.5f, 1})}, {20, 2, 0}, 9);
    zone.isTrigger = true;
    const BodyId trigger = world.CreateBody(zone);

    ph::RayHit hit;
    ASSERT_TRUE(world.ShapeCast(Ball(0.5f), {0, 5, 0}, {}, {0, -1, 0}, 10, hit, 0xFFFFFFFFu));
    EXPECT_EQ(hit.body, floor);
    EXPECT_EQ(hit.userData, 8u);
    // The floor's top is at y 0 and the ball's centre stops its radius above it, at 0.5. That is
    // 4.5 of the 10 units, so 0.45, while the reported point lies on the surface and not at the
    // centre.
    EXPECT_NEAR(hit.fraction, 0.45f, 2e-3f);
    EXPECT_NEAR(hit.point.y, 0.0f, 2e-3f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);

    ASSERT_TRUE(world.ShapeCast(Ball(0.5f), {20, 5, 0}, {}, {0, -1, 0}, 10, hit, 0xFFFFFFFFu));
    EXPECT_EQ(hit.body, trigger);
    // The zone's top is at 2.5, so the centre stops at 3 after 2 of 10 units. ShapeCast takes no
    // flag to leave triggers out, unlike RayCast.
    EXPECT_NEAR(hit.fraction, 0.2f, 2e-3f);

    // Starting inside the floor: fraction 0 and no normal.
    ASSERT_TRUE(world.ShapeCast(Ball(0.5f), {0, 0.2f, 0}, {}, {0, 1, 0}, 10, hit, 0xFFFFFFFFu));
    EXPECT_EQ(hit.body, floor);
    EXPECT_EQ(hit.fraction, 0.0f);
    EXPECT_EQ(hit.normal, Float3{});

    // Cleared once for both misses below, one cast away from the floor and one with an empty mask,
    // so a write by either would show.
    hit = ph::RayHit{};
    EXPECT_FALSE(world.ShapeCast(Ball(0.5f), {0, 5, 0}, {}, {0, 1, 0}, 10, hit, 0xFFFFFFFFu));
    EXPECT_FALSE(world.ShapeCast(Ball(0.5f), {0, 5, 0}, {}, {0, -1, 0}, 10, hit, 0));
    EXPECT_FALSE(hit.body.IsValid());
}

// However long a ray down from 100 m is, it meets the ground 100 m down; infinite and NaN lengths
// are refused; a ray too short to reach misses.
TEST(PhysicsQueries, RayLengthsPastTheWorldAreClampedToIt)
{
    PhysicsWorld world(core::DefaultAllocator(), {});
    const ph::BodyId ground = AddGround(world);
    struct Case
    {
        float length;
        bool hit;
    };
    // The ground is 100 below the origin of the ray, so 1 falls short and 100.5 just reaches it;
    // the larger lengths must give the same point.
    const Case cases[] = {{1.0f, false},
                          {100.5f, true},
                          {1e6f, true},
                          {1e20f, true},
                          {1e38f, true},
                          {std::numeric_limits<float>::infinity(), false},
                          {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        ph::RayHit hit;
        ASSERT_EQ(world.RayCast({0, 100, 0}, {0, -1, 0}, c.length, hit, 0xffffffffu, false), c.hit);
        if (!c.hit)
            continue;
        EXPECT_EQ(hit.body, ground);
        // The fraction refers to the length asked for, even where the cast itself was shortened:
        // for 1e20 it is about 1e-18, and the product is again 100.
        EXPECT_NEAR(hit.fraction * c.length, 100.0f, 1e-2f);
        EXPECT_NEAR(hit.point.y, 0.0f, 1e-2f);
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
    }
}

// Directions and lengths from a hostile script over a height field: each cast answers with the
// surface where the stretch, taken in double, really meets it, or with nothing; none walks the
// field's cells for the whole length of a float-overflowing stretch.
TEST(PhysicsQueries, HostileStretchesOverAHeightfieldAnswerWithTheSurfaceOrNothing)
{
    PhysicsWorld world(core::DefaultAllocator(), Weightless());
    // 65 by 65 samples of height 0 make a flat surface at y 0, so the expected points follow from
    // the direction alone.
    const std::vector<float> heights(65 * 65, 0.0f);
    const BodyId field = world.CreateBody(Body(MotionKind::Static, {Heightfield(heights, 65, {64, 64})}, {}, 5));
    ASSERT_TRUE(field.IsValid());
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Float3 direction;
        float length;
        bool hit;
        Float3 point; // where the ray from (0, 3, 0) meets the ground
    };
    // The stretch is direction times length. Direction (1e20, -1e20, 1e20) drops 3 while moving 3
    // along x and z, so it lands at (3, 0, 3); -1e-30 times 1e31 is a plain 10 downwards and meets
    // the ground at 3. Zero, infinite and NaN stretches have to miss.
    const Case cases[] = {
        {{1e20f, 1e20f, 1e20f}, 1.0f, false, {}},          // away from the ground
        {{1e20f, -1e20f, 1e20f}, 1.0f, true, {3, 0, 3}},   // squared length past the float range
        {{1e38f, -1e38f, 0}, 1e38f, true, {3, 0, 0}},      // the product overflows too
        {{0, -1, 0}, 1e38f, true, {0, 0, 0}},
        {{0, -1e-30f, 0}, 1e31f, true, {0, 0, 0}},         // tiny direction, long length
        {{0, -1, 0}, -1e20f, false, {}},                   // a negative length turns the ray up
        {{0, 1, 0}, -1e20f, true, {0, 0, 0}},
        {{0, 0, 0}, 1e20f, false, {}},
        {{0, -1, 0}, 0.0f, false, {}},
        {{nan, -1, 0}, 10.0f, false, {}},
        {{0, -inf, 0}, 10.0f, false, {}},
        {{0, -1, 0}, inf, false, {}},
        {{0, -1, 0}, nan, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.direction.x << ", " << c.direction.y << ", " << c.direction.z << " x "
                                        << c.length);
        ph::RayHit hit;
        ASSERT_EQ(world.RayCast({0, 3, 0}, c.direction, c.length, hit, 0xFFFFFFFFu, false), c.hit);
        if (c.hit)
        {
            EXPECT_EQ(hit.body, field);
            EXPECT_NEAR(hit.point.x, c.point.x, 1e-2f);
            EXPECT_NEAR(hit.point.y, c.point.y, 1e-2f);
            EXPECT_NEAR(hit.point.z, c.point.z, 1e-2f);
            // Only the range is checked, because the exact value can be lost: 1e38 times 1e38 is
            // 1e76, which makes the fraction about 3e-76, far below what a float can hold.
            EXPECT_GE(hit.fraction, 0.0f);
            EXPECT_LE(hit.fraction, 1.0f);
        }
        ph::RayHit swept;
        // The ball's lowest point starts at y 2.5, clear of the ground, so the sweep should hit or
        // miss exactly when the ray does. Only the body is compared, since on a slant the ball
        // touches earlier: at (2.5, 0, 2.5) where the ray meets (3, 0, 3).
        ASSERT_EQ(world.ShapeCast(Ball(0.5f), {0, 3, 0}, {}, c.direction, c.length, swept, 0xFFFFFFFFu), c.hit);
        if (c.hit)
        {
            EXPECT_EQ(swept.body, field);
        }
    }

    // Origins, positions and rotations that are not finite find nothing.
    ph::RayHit hit;
    // The rays and sweeps share one result, and the invalid body after them shows that none of
    // them wrote to it.
    EXPECT_FALSE(world.RayCast({nan, 3, 0}, {0, -1, 0}, 10, hit, 0xFFFFFFFFu, false));
    EXPECT_FALSE(world.RayCast({0, inf, 0}, {0, -1, 0}, 10, hit, 0xFFFFFFFFu, false));
    EXPECT_FALSE(world.ShapeCast(Ball(0.5f), {0, nan, 0}, {}, {0, -1, 0}, 10, hit, 0xFFFFFFFFu));
    EXPECT_FALSE(world.ShapeCast(Ball(0.5f), {0, 3, 0}, Quaternion(nan, 0, 0, 1), {0, -1, 0}, 10, hit, 0xFFFFFFFFu));
    EXPECT_FALSE(hit.body.IsValid());
    core::Array<BodyId> found;
    // Seeds the list so that the refused overlap has something to clear.
    found.PushBack(field);
    world.ShapeOverlap(Ball(1.0f), {0, nan, 0}, {}, found, 0xFFFFFFFFu);
    EXPECT_TRUE(found.IsEmpty());
    world.ShapeOverlap(Ball(1.0f), {0, 0.5f, 0}, Quaternion(0, inf, 0, 1), found, 0xFFFFFFFFu);
    EXPECT_TRUE(found.IsEmpty());
    // The same ball and place with a usable rotation does find the field, so the empty list before
    // it was due to the infinite rotation. It also fills the list again for the NaN point to
    // clear.
    world.ShapeOverlap(Ball(1.0f), {0, 0.5f, 0}, {}, found, 0xFFFFFFFFu);
    EXPECT_EQ(Ids(found), std::vector<BodyId>{field});
    world.QueryPoint({nan, 0, 0}, found, 0xFFFFFFFFu);
    EXPECT_TRUE(found.IsEmpty());
}

// A character told to move at 1e20 m/s, or for a step of 1e38 s, over a height field: the update
// returns with the character somewhere finite.
TEST(PhysicsQueries, CharacterMovesOfOverflowingLengthStayFinite)
{
    PhysicsWorld world(core::DefaultAllocator(), Weightless());
    const std::vector<float> heights(65 * 65, 0.0f);
    ASSERT_TRUE(world.CreateBody(Body(MotionKind::Static, {Heightfield(heights, 65, {64, 64})})).IsValid());
    struct Case
    {
        Float3 velocity;
        float dt;
    };
    // The cases overflow in different ways: 1e20 and 3e38 fit in a float but their squares do not,
    // a step of 1e38 stretches an ordinary speed, and 1e30 times 1e30 makes the move itself too
    // large.
    const Case cases[] = {{{1e20f, -1e20f, 1e20f}, kStep}, {{3e38f, 0, 3e38f}, kStep}, {{0, -1, 1}, 1e38f},
                          {{1e30f, 0, 0}, 1e30f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.velocity.x << ", " << c.velocity.y << ", " << c.velocity.z << " for "
                                        << c.dt);
        ph::CharacterDesc desc;
        desc.position = {0, 1, 0};
        // A new character for each case, destroyed at its end, so no position or velocity carries
        // over to the next.
        const ph::CharacterId character = world.CreateCharacter(desc);
        ASSERT_TRUE(character.IsValid());
        world.SetCharacterVelocity(character, c.velocity);
        world.UpdateCharacter(character, c.dt);
        const Float3 at = world.CharacterPosition(character);
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
        // Being finite is not enough, as 1e20 would pass that check; the sideways distance must
        // also stay within a bounded world.
        EXPECT_LE(std::fabs(at.x) + std::fabs(at.z), 2.0e6f);
        world.DestroyCharacter(character);
    }
}

// Compounds of many children (a cell of vegetation trunks holds thousands) get their tree built in
// one pass: each child, given in spatial order, is found by a ray at its own place, on a static body
// and on a dynamic one whose children were moved to its centre of mass afterwards.
TEST(PhysicsQueries, ARayFindsEveryChildOfALargeCompound)
{
    struct Case
    {
        const char* name;
        MotionKind motion;
        int count;
        int columns;
        ph::ShapeKind kind;
    };
    const Case cases[] = {
        {"static row of spheres, just past the bulk size", MotionKind::Static, 65, 65, ph::ShapeKind::Sphere},
        {"static grid of capsules", MotionKind::Static, 4096, 64, ph::ShapeKind::Capsule},
        {"dynamic grid of boxes off its centre", MotionKind::Dynamic, 300, 20, ph::ShapeKind::Box},
    };
    for (const Case& c : cases)
    {
        PhysicsWorld world(core::DefaultAllocator(), Weightless());
        // The body sits at x 0 and z 0, so a child's own x and z are also its world coordinates
        // for the rays; only the height of 5 has to be added.
        ph::BodyDesc desc = Body(c.motion, {}, {0, 5, 0}, 7);
        std::vector<Float3> places;
        for (int i = 0; i < c.count; ++i)
        {
            // Fills row by row, 2 apart: child 66 with 64 columns is column 2 of row 1, at (7, 0,
            // 2). The added 3 keeps the children to one side, so the centre of mass lies away from
            // the body's origin.
            const Float3 place{2.0f * float(i % c.columns) + 3.0f, 0.0f, 2.0f * float(i / c.columns)};
            ph::ShapeDesc shape = c.kind == ph::ShapeKind::Box ? Box({0.4f, 0.4f, 0.4f}, place) : Sphere(0.4f, place);
            if (c.kind == ph::ShapeKind::Capsule)
            {
                // Starts from the sphere made above and keeps its radius of 0.4, adding only the
                // straight part.
                shape.kind = ph::ShapeKind::Capsule;
                shape.halfHeight = 0.5f;
            }
            desc.shapes.PushBack(shape);
            places.push_back(place);
        }
        const BodyId id = world.CreateBody(desc);
        ASSERT_TRUE(id.IsValid()) << c.name;
        // The height of a child's top above its place: half height 0.5 plus radius 0.4 for a
        // capsule, and 0.4 for the radius of a sphere or the half extent of a box.
        const float top = c.kind == ph::ShapeKind::Capsule ? 0.9f : 0.4f;
        int found = 0;
        for (const Float3& place : places)
        {
            ph::RayHit hit;
            // The chain adds 1 only if the ray hits, names this body and meets the top at 5.4, or
            // 5.9 for capsules. Counting gives one failure message per case instead of thousands.
            found += world.RayCast({place.x, 20, place.z}, {0, -1, 0}, 30, hit, 0xFFFFFFFFu, true) && hit.body == id &&
                     std::fabs(hit.point.y - (5.0f + top)) < 1e-3f;
        }
        EXPECT_EQ(found, c.count) << c.name;
        ph::RayHit hit;
        // The nearest children stand at x 3 and 5 and z 0 and 2, each reaching only 0.4 sideways,
        // so a ray at (4, 1) passes through the gap. A hit here would mean that the tree answers
        // with bounds instead of shapes.
        EXPECT_FALSE(world.RayCast({4, 20, 1}, {0, -1, 0}, 30, hit, 0xFFFFFFFFu, true)) << c.name << ": between children";
    }
}
