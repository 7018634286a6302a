/*
 * Runs small physics scenes and checks where bodies settle, which contact events come out, which
 * bodies are refused and what is logged. A typical test describes its bodies with the shared
 * builders, creates them in a world of its own, steps that world at a fixed rate and reads back
 * poses, velocities, events or the inspector's view. Contact events gather in the world until they
 * are drained, so the place of a drain decides which steps it covers. Log recorders are compared
 * by exact entry count, so each is declared just ahead of the work whose messages it should hold.
 * One test swaps the physics library's global allocator and hands it back once its world is gone.
 */
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/Physics/PhysicsWorldInspection.h"

#include "Support/FileTestSupport.h"
#include "Foundation/Physics/PhysicsTestSupport.h"

#include <gtest/gtest.h>

#include <LinearMath/btAlignedAllocator.h>

#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <limits>

using namespace foundation;
using namespace test::physics;
using ph::BodyId;
using ph::ContactKind;
using ph::MotionKind;
using ph::PhysicsWorld;
using ph::PhysicsWorldInspector;

namespace {


// Only the gravity is set, and the other settings keep their defaults. Tests that pass zero
// gravity do so to see one effect, such as damping or a force, without a fall mixed in.
ph::PhysicsWorldSettings Settings(Float3 gravity = {0, -9.81f, 0})
{
    ph::PhysicsWorldSettings settings;
    settings.gravity = gravity;
    return settings;
}

// The collision steps subdivide each frame and do not lengthen it: the simulated time is steps /
// 60 seconds whatever their number.
void Advance(PhysicsWorld& world, int steps, int collisionSteps = 1)
{
    for (int i = 0; i < steps; ++i)
        world.Step(kStep, collisionSteps);
}

// An id that names nothing reads as 0 here, since such a body reports the zero position; check
// that the id is valid before trusting a height near 0.
float Y(const PhysicsWorld& world, BodyId id)
{
    Float3 p;
    Quaternion q;
    world.GetBodyTransform(id, p, q);
    return p.y;
}

// Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so do not
// compile in a function that returns one. After a failure the caller still gets the blob.
core::Array<uint8_t> HullBlob(std::vector<Float3> points)
{
    core::Array<uint8_t> blob;
    EXPECT_TRUE(ph::WriteCookedHull(core::Span<const Float3>(points.data(), points.size()), blob).IsOk());
    return blob;
}

// Bits 0, 1 and 2 of the index pick the signs of x, y and z. Index 5 (binary 101) gives (+h, -h,
// +h), and the indices 0 to 7 give each corner once.
std::vector<Float3> CubePoints(float h, Float3 center = {})
{
    std::vector<Float3> points;
    for (int i = 0; i < 8; ++i)
        points.push_back(center + Float3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
    return points;
}

} // namespace

TEST(PhysicsWorld, BoxFallsOntoTheGroundAndRests)
{
    // Both grounds have their surface at y = 0, so the same expected height holds for a finite box
    // and for a plane.
    for (bool planeGround : {false, true})
    {
        SCOPED_TRACE(planeGround ? "plane ground" : "box ground");
        PhysicsWorld world(core::DefaultAllocator(), Settings());
        if (planeGround)
            ASSERT_TRUE(world.CreateBody(Body(MotionKind::Static, {Plane()})).IsValid());
        else
            ASSERT_TRUE(AddGround(world).IsValid());
        const BodyId box = world.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 3, 0}));
        ASSERT_TRUE(box.IsValid());
        // The centre drops 2.5 m, which takes about 0.71 s at 9.81 m/s²; two seconds leave more
        // than one for the box to settle.
        Advance(world, 120);
        EXPECT_NEAR(Y(world, box), 0.5f, 0.01f);
        EXPECT_LT(core::Length(world.LinearVelocity(box)), 0.05f);
    }
}

TEST(PhysicsWorld, LayerRuleTruthTableAndGroupMasks)
{
    using ph::PhysicsLayer;
    // With each mask bit set no group is barred, so the table below tests the layer rule alone.
    uint32_t all[32];
    std::fill(std::begin(all), std::end(all), 0xFFFFFFFFu);
    // The table is symmetric: layers 0 and 3 meet neither themselves nor each other, while 1 and 2
    // meet all four. The layer number sits above bit 8 of the object layer and the group in the
    // low bits, hence the shifts by 8 with group 0.
    const bool expected[4][4] = {
        {false, true, true, false},
        {true, true, true, true},
        {true, true, true, true},
        {false, true, true, false},
    };
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(ph::CanLayersCollide(uint16_t(a << 8), uint16_t(b << 8), all), expected[a][b]) << a << " " << b;

    // Group 37 is group 5; a sensor is filed under Trigger whatever its layer says.
    EXPECT_EQ(ph::ObjectLayerOf(PhysicsLayer::Dynamic, false, 37), (1 << 8) | 5);
    EXPECT_EQ(ph::ObjectLayerOf(PhysicsLayer::Dynamic, true, 2), (3 << 8) | 2);

    // Groups 2 and 7 need both directions.
    uint32_t masks[32];
    std::fill(std::begin(masks), std::end(masks), 0xFFFFFFFFu);
    // Only group 2's mask loses a bit; group 7 still accepts group 2. Both argument orders must
    // fail all the same, because a pair needs the consent of both masks.
    masks[2] &= ~(1u << 7);
    const uint16_t g2 = ph::ObjectLayerOf(PhysicsLayer::Dynamic, false, 2);
    const uint16_t g7 = ph::ObjectLayerOf(PhysicsLayer::Dynamic, false, 7);
    EXPECT_FALSE(ph::CanLayersCollide(g2, g7, masks));
    EXPECT_FALSE(ph::CanLayersCollide(g7, g2, masks));
    EXPECT_TRUE(ph::CanLayersCollide(g2, g2, masks));
    EXPECT_TRUE(ph::CanLayersCollide(g7, g7, masks));

    // In a world: a box of group 2 falls through one of group 7 and lands on the ground.
    ph::PhysicsWorldSettings settings = Settings();
    // The masks reach the world through its settings, so they have to be filled in before it is
    // constructed.
    std::copy(std::begin(masks), std::end(masks), settings.groupMasks);
    PhysicsWorld world(core::DefaultAllocator(), settings);
    AddGround(world);
    ph::BodyDesc low = Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 0.5f, 0});
    low.collisionGroup = 7;
    ph::BodyDesc high = Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 2.0f, 0});
    // 34 wraps to group 2, as there are 32 groups; the inspected object layer below confirms it.
    high.collisionGroup = 2 + 32;
    world.CreateBody(low);
    const BodyId falling = world.CreateBody(high);
    EXPECT_EQ(PhysicsWorldInspector::Inspect(world, falling).objectLayer, (1 << 8) | 2);
    Advance(world, 120);
    // If the two boxes collided, the upper one would come to rest on the lower at about y = 1.5. A
    // height of 0.5 shows that it passed through to the ground.
    EXPECT_NEAR(Y(world, falling), 0.5f, 0.02f);
}

// The zone spans y = 1.75 to 2.25. The 1 m box starts at y = 4, reaches the zone when its centre
// is at 2.75, leaves it at 1.25 and lands at 0.5, which fixes the order of the three events.
TEST(PhysicsWorld, TriggerCrossingAndRestingContacts)
{
    PhysicsWorld world(core::DefaultAllocator(), Settings());
    const BodyId ground = AddGround(world, 1);
    ph::BodyDesc zone = Body(MotionKind::Static, {Box({2, 0.25f, 2})}, {0, 2, 0}, 2);
    zone.isTrigger = true;
    // The layer is set to Dynamic to show that the trigger flag wins: the body is still filed
    // under layer 3.
    zone.layer = ph::PhysicsLayer::Dynamic;
    const BodyId trigger = world.CreateBody(zone);
    EXPECT_EQ(PhysicsWorldInspector::Inspect(world, trigger).objectLayer, 3 << 8);
    const BodyId box = world.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 4, 0}, 3));

    std::vector<ph::ContactEvent> events;
    // Four seconds leave a long rest after the landing. A contact that was reported again while it
    // lasts would add entries and break the exact comparison below.
    for (int i = 0; i < 240; ++i)
    {
        world.Step(kStep, 1);
        for (const ph::ContactEvent& e : Drain(world))
            events.push_back(e);
    }
    ASSERT_EQ(Kinds(events),
              (std::vector<ContactKind>{ContactKind::TriggerEnter, ContactKind::TriggerExit, ContactKind::ContactBegin}));
    // The lower slot is body A: the ground, then the trigger, then the box.
    EXPECT_EQ(events[0].bodyA, trigger);
    EXPECT_EQ(events[0].bodyB, box);
    EXPECT_EQ(events[0].userDataA, 2u);
    EXPECT_EQ(events[0].userDataB, 3u);
    EXPECT_EQ(events[1].bodyA, trigger);
    EXPECT_EQ(events[2].bodyA, ground);
    EXPECT_EQ(events[2].bodyB, box);
    // From A (the ground) up to B, at the ground's top face, with the box's landing speed.
    EXPECT_NEAR(events[2].normal.y, 1.0f, 1e-3f);
    EXPECT_NEAR(events[2].point.y, 0.0f, 0.02f);
    // The box falls 3.5 m from y = 4 to 0.5, which gives sqrt(2 * 9.81 * 3.5), about 8.3 m/s. The
    // wide bounds leave room for the step size.
    EXPECT_GT(events[2].approachSpeed, 5.0f);
    EXPECT_LT(events[2].approachSpeed, 10.0f);
    EXPECT_NEAR(Y(world, box), 0.5f, 0.01f);
}

// The box is created exactly touching the ground, so its contact starts without a fall.
TEST(PhysicsWorld, RestingBoxBeginsOnceAndEndsWhenLifted)
{
    PhysicsWorld world(core::DefaultAllocator(), Settings());
    AddGround(world);
    const BodyId box = world.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 0.5f, 0}));
    core::Array<ph::ContactEvent> events;
    for (int i = 0; i < 120; ++i)
    {
        // Alternates one and two collision steps a frame. The begin event must come once per
        // contact, and neither the frame count nor the number of collision steps may repeat it.
        world.Step(kStep, i % 2 + 1);
        world.DrainContacts(events);
    }
    ASSERT_EQ(events.Size(), 1u);
    EXPECT_EQ(events[0].kind, ContactKind::ContactBegin);

    // Draining into a non-empty array appends; a second drain adds nothing.
    world.SetBodyTransform(box, {0, 5, 0}, {});
    // The end is looked for after a step, as pairs are compared while stepping and not when the
    // body is moved.
    world.Step(kStep, 1);
    world.DrainContacts(events);
    ASSERT_EQ(events.Size(), 2u);
    EXPECT_EQ(events[1].kind, ContactKind::ContactEnd);
    // An end event has no contact point to give, so the field keeps its zero value.
    EXPECT_EQ(events[1].point, Float3{});
    world.DrainContacts(events);
    EXPECT_EQ(events.Size(), 2u);
}

// Covers the hardest order of calls: a body is destroyed while touching, and its slot is taken
// again before the next step has reported the end of the contact.
TEST(PhysicsWorld, DestroyedBodyEndsItsPairsWithUserDataZero)
{
    PhysicsWorld world(core::DefaultAllocator(), Settings());
    AddGround(world, 7);
    const BodyId box = world.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 0.5f, 0}, 9));
    Advance(world, 5);
    ASSERT_EQ(Kinds(Drain(world)), std::vector<ContactKind>{ContactKind::ContactBegin});
    world.DestroyBody(box);
    EXPECT_EQ(world.BodyCount(), 1u);
    // The slot is reused at once, under a new id; the old id names nothing.
    const BodyId other = world.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {5, 3, 0}, 11));
    // The low 20 bits of an id are the slot. They match, so the inequality on the next line must
    // come from the bits above, which change with each use of the slot.
    EXPECT_EQ(other.value & 0xFFFFFu, box.value & 0xFFFFFu);
    EXPECT_NE(other, box);
    // A stale id reads as a missing body and never as the slot's new owner, whose user data is 11.
    EXPECT_EQ(world.UserData(box), 0u);
    EXPECT_EQ(world.BodyMass(box), 0.0f);
    world.Step(kStep, 1);
    const std::vector<ph::ContactEvent> events = Drain(world);
    ASSERT_EQ(Kinds(events), std::vector<ContactKind>{ContactKind::ContactEnd});
    // The event carries the id of the destroyed body although another now holds its slot, so a
    // listener can still match it to the earlier begin.
    EXPECT_EQ(events[0].bodyB, box);
    EXPECT_EQ(events[0].userDataA, 7u);
    // The user data went with the body. The expected 0 is neither its old 9 nor the 11 of the body
    // that now has the slot.
    EXPECT_EQ(events[0].userDataB, 0u);
}

// Guards against contact state shared between worlds and keyed by slot. Both worlds have a static
// body in the first slot and a dynamic one in the second, but only the first world's pair touches.
TEST(PhysicsWorld, TwoWorldsNeverMixContacts)
{
    PhysicsWorld first(core::DefaultAllocator(), Settings());
    PhysicsWorld second(core::DefaultAllocator(), Settings());
    AddGround(first);
    first.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 0.5f, 0}));
    // The same slots in the second world, apart.
    second.CreateBody(Body(MotionKind::Static, {Box({0.5f, 0.5f, 0.5f})}, {50, 0, 0}));
    second.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 0.5f, 0}));
    for (int i = 0; i < 10; ++i)
    {
        // The worlds step in turn, so anything one left behind would be met by the other at once.
        first.Step(kStep, 1);
        second.Step(kStep, 1);
    }
    EXPECT_EQ(Drain(first).size(), 1u);
    EXPECT_TRUE(Drain(second).empty());
}

// Three bodies overlap at the origin without gravity, so each pair would report on the first step
// if the layer rule let it through: trigger with trigger, and each trigger with the body on layer
// Static.
TEST(PhysicsWorld, TriggersMeetNeitherTriggersNorStaticLayers)
{
    PhysicsWorld world(core::DefaultAllocator(), Settings({0, 0, 0}));
    ph::BodyDesc a = Body(MotionKind::Dynamic, {Box({1, 1, 1})});
    a.isTrigger = true;
    ph::BodyDesc b = a;
    world.CreateBody(a);
    world.CreateBody(b);
    // A dynamic body on layer Static against a trigger: the layer decides, not the motion.
    ph::BodyDesc onStaticLayer = Body(MotionKind::Dynamic, {Box({1, 1, 1})});
    onStaticLayer.layer = ph::PhysicsLayer::Static;
    world.CreateBody(onStaticLayer);
    Advance(world, 5);
    EXPECT_TRUE(Drain(world).empty());
}

// The bodies of this test overlap, which does not matter because the world is never stepped and
// masses are read straight after creation.
TEST(PhysicsWorld, MassFromShapeAndDensity)
{
    PhysicsWorld world(core::DefaultAllocator(), Settings());
    struct Case
    {
        const char* name;
        ph::BodyDesc desc;
        float mass;
    };
    // A mass of 0 means that it is derived from volume and density; any other value here overrides
    // both.
    auto dyn = [](std::vector<ph::ShapeDesc> shapes, float density, float mass = 0.0f) {
        ph::BodyDesc d = Body(MotionKind::Dynamic, shapes);
        d.density = density;
        d.mass = mass;
        return d;
    };
    ph::ShapeDesc capsule;
    capsule.kind = ph::ShapeKind::Capsule;
    capsule.radius = 0.5f;
    capsule.halfHeight = 1.0f;
    ph::ShapeDesc scaled = Box({0.5f, 0.5f, 0.5f});
    // Stretching a unit cube to twice its width doubles its volume, so at density 1 the mass is 2.
    scaled.scale = {2, 1, 1};
    // The points lie around x = 3, which must not change the volume: the cube still holds 1 cubic
    // metre.
    const core::Array<uint8_t> cube = HullBlob(CubePoints(0.5f, {3, 0, 0}));
    const float pi = 3.14159265f;
    // Density 0 falls back to 1000. The capsule's half height covers only its straight part: a
    // cylinder of radius 0.5 and length 2, plus two half spheres that make one whole. A compound
    // adds up its children, here 2 cubic metres at density 10.
    const Case cases[] = {
        {"1 m box at 1000", dyn({Box({0.5f, 0.5f, 0.5f})}, 1000), 1000.0f},
        {"default density", dyn({Box({0.5f, 0.5f, 0.5f})}, 0), 1000.0f},
        {"sphere", dyn({Sphere(1)}, 3), 4.0f * pi},
        {"capsule", dyn({capsule}, 1), pi * 0.25f * 2.0f + 4.0f / 3.0f * pi * 0.125f},
        {"scaled box", dyn({scaled}, 1), 2.0f},
        {"hull cube off the origin", dyn({Cooked(cube)}, 1000), 1000.0f},
        {"compound", dyn({Box({0.5f, 0.5f, 0.5f}, {-1, 0, 0}), Box({0.5f, 0.5f, 0.5f}, {2, 0, 0})}, 10), 20.0f},
        {"override", dyn({Box({0.5f, 0.5f, 0.5f})}, 1000, 5), 5.0f},
    };
    for (const Case& c : cases)
    {
        const BodyId id = world.CreateBody(c.desc);
        // The tolerance is relative, so a mass of 2 is held to the same precision as one of 1000.
        EXPECT_NEAR(world.BodyMass(id), c.mass, c.mass * 1e-4f) << c.name;
    }
    EXPECT_EQ(world.BodyMass(AddGround(world)), 0.0f);
    EXPECT_EQ(world.BodyMass(BodyId{}), 0.0f);

    // The compound's centre of mass lies between its boxes, but its pose stays its origin.
    const ph::BodyDesc pair = dyn({Box({0.5f, 0.5f, 0.5f}, {-1, 0, 0}), Box({0.5f, 0.5f, 0.5f}, {3, 0, 0})}, 10);
    ph::BodyDesc placed = pair;
    placed.position = {1, 2, 3};
    placed.rotation = Quaternion::FromAxisAngle({0, 1, 0}, 0.5f);
    const BodyId compound = world.CreateBody(placed);
    // Equal boxes at x = -1 and x = 3 balance at 1. The value is in the body's own frame: the
    // placement at {1, 2, 3} and the turn do not enter it.
    EXPECT_NEAR(PhysicsWorldInspector::Inspect(world, compound).centerOfMass.x, 1.0f, 1e-5f);
    Float3 p;
    Quaternion q;
    world.GetBodyTransform(compound, p, q);
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.y, 2.0f, 1e-5f);
    EXPECT_NEAR(p.z, 3.0f, 1e-5f);
    // A quaternion and its negation are the same rotation, so the sign is dropped before
    // comparing.
    EXPECT_NEAR(std::fabs(q.y), std::fabs(placed.rotation.y), 1e-5f);
    // Setting a pose must account for the offset centre of mass just as reading one does. If only
    // one of the two did, the position would come back shifted by that metre.
    world.SetBodyTransform(compound, {-4, 6, 0}, {});
    world.GetBodyTransform(compound, p, q);
    EXPECT_NEAR(p.x, -4.0f, 1e-5f);
    EXPECT_NEAR(p.y, 6.0f, 1e-5f);
    EXPECT_NEAR(q.w, 1.0f, 1e-5f);
}

TEST(PhysicsWorld, ZeroVolumeShapeTakesTheMassOfItsBounds)
{
    // A flat square hull: 2 x 0 x 2 bounds, taken as 2 x 0.01 x 2.
    const core::Array<uint8_t> flat = HullBlob({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}});
    struct Case
    {
        float density;
        float mass;
        float expected;
    };
    // The box is 0.04 cubic metres: 40 at the default density of 1000 and 20 at 500. An explicit
    // mass of 3 is taken as it is, yet the warning is still expected.
    for (const Case c : {Case{0, 0, 40.0f}, Case{500, 0, 20.0f}, Case{500, 3, 3.0f}})
    {
        test::LogRecorder log;
        PhysicsWorld world(core::DefaultAllocator(), Settings());
        ph::BodyDesc desc = Body(MotionKind::Dynamic, {Cooked(flat)});
        desc.density = c.density;
        desc.mass = c.mass;
        const BodyId id = world.CreateBody(desc);
        EXPECT_NEAR(world.BodyMass(id), c.expected, c.expected * 1e-3f);
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_EQ(log.entries[0].category, "Physics");
        // rfind with position 0 matches only at the start, so this is a prefix test; what follows
        // the bracket is left unchecked.
        EXPECT_EQ(log.entries[0].message.rfind("dynamic body: its convex shape derives no mass (zero volume); using its "
                                               "bounds as a solid box (",
                                               0),
                  0u);
    }
}

TEST(PhysicsWorld, DampingScalesSpeedEachStep)
{
    PhysicsWorld world(core::DefaultAllocator(), Settings({0, 0, 0}));
    ph::BodyDesc desc = Body(MotionKind::Dynamic, {Sphere(0.5f)});
    desc.linearDamping = 0.5f;
    const BodyId id = world.CreateBody(desc);
    world.SetLinearVelocity(id, {10, 0, 0});
    Advance(world, 60);
    // Each step multiplies the speed by 1 - 0.5 / 60, and 60 steps give 0.6053. Continuous decay
    // would give e^-0.5 = 0.6065, which the tolerance is tight enough to reject.
    EXPECT_NEAR(world.LinearVelocity(id).x / 10.0f, 0.6053f, 5e-4f);

    // Speeds are capped at 500.
    desc.linearDamping = 0.0f;
    // The first sphere has travelled almost 8 m along x by now, so a second one at the origin does
    // not touch it.
    const BodyId fast = world.CreateBody(desc);
    world.SetLinearVelocity(fast, {0, 0, 2000});
    world.Step(kStep, 1);
    EXPECT_NEAR(world.LinearVelocity(fast).z, 500.0f, 0.01f);
}

TEST(PhysicsWorld, MovingBodyOverStaticOnlyShapeIsStatic)
{
    for (MotionKind motion : {MotionKind::Dynamic, MotionKind::Kinematic})
    {
        test::LogRecorder log;
        PhysicsWorld world(core::DefaultAllocator(), Settings());
        const BodyId id = world.CreateBody(Body(motion, {Plane()}, {0, 3, 0}));
        ASSERT_TRUE(id.IsValid());
        Advance(world, 30);
        // Exact equality is right here, since a static body's position is never integrated.
        EXPECT_EQ(Y(world, id), 3.0f);
        EXPECT_EQ(PhysicsWorldInspector::Inspect(world, id).motion, MotionKind::Static);
        EXPECT_FALSE(world.IsActive(id));
        // One entry after creation and 30 steps shows that the error comes once for the body and
        // not once a step.
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Error);
        EXPECT_EQ(log.lines[0],
                  std::string("[Error] Physics: ") + (motion == MotionKind::Kinematic ? "kinematic" : "dynamic") +
                      " body over a mesh/plane/heightfield shape: such a shape can only be static (a moving body needs "
                      "a convex shape: box, sphere, capsule, convex hull) - simulated as STATIC\n");
    }
}

TEST(PhysicsWorld, ShapeBuildingRules)
{
    test::LogRecorder log;
    PhysicsWorld world(core::DefaultAllocator(), Settings());
    // A refused body yields an id that names nothing, and the inspector answers that with found =
    // false, so one lambda serves both outcomes.
    auto info = [&](std::vector<ph::ShapeDesc> shapes) {
        return PhysicsWorldInspector::Inspect(world, world.CreateBody(Body(MotionKind::Static, shapes)));
    };
    ph::ShapeDesc wOnly = Box({1, 1, 1});
    // No rotation axis and a w that is not 1: this still counts as unrotated, so the shape needs
    // no compound around it.
    wOnly.rotation = {0, 0, 0, 0.5f};
    // An offset of a single millimetre is enough to wrap the shape in a compound with one child.
    ph::ShapeDesc nudged = Box({1, 1, 1}, {0, 0, 0.001f});
    ph::ShapeDesc unitScale = Box({1, 1, 1});
    unitScale.scale = {1, 1, 1};
    ph::ShapeDesc nearUnit = Box({1, 1, 1});
    // Only a scale of exactly 1 on each axis is skipped; there is no tolerance that would swallow
    // 1.0001.
    nearUnit.scale = {1, 1, 1.0001f};

    EXPECT_FALSE(info({}).found);
    EXPECT_FALSE(info({Box({1, 0, 1})}).found);
    // One bad shape refuses the whole body, even though the first shape would do by itself.
    EXPECT_FALSE(info({Box({1, 1, 1}), Box({1, -1, 1}, {3, 0, 0})}).found);
    const ph::BodyShapeInfo direct = info({wOnly});
    EXPECT_TRUE(direct.found);
    EXPECT_FALSE(direct.compound);
    const ph::BodyShapeInfo one = info({nudged});
    EXPECT_TRUE(one.compound);
    EXPECT_EQ(one.childCount, 1u);
    EXPECT_NEAR(one.boundsMax.z, 1.001f, 1e-4f);
    EXPECT_FALSE(info({unitScale}).scaled);
    EXPECT_TRUE(info({nearUnit}).scaled);
    EXPECT_EQ(info({Box({1, 1, 1}), Sphere(1, {3, 0, 0})}).childCount, 2u);
    EXPECT_TRUE(log.entries.empty());
    // Five of the eight calls succeeded. The three refused bodies leave nothing behind in the
    // world and nothing in the log.
    EXPECT_EQ(world.BodyCount(), 5u);
}

TEST(PhysicsWorld, CookedAndHeightfieldShapes)
{
    PhysicsWorld world(core::DefaultAllocator(), Settings());
    auto build = [&](const ph::ShapeDesc& shape) {
        return PhysicsWorldInspector::Inspect(world, world.CreateBody(Body(MotionKind::Static, {shape})));
    };
    const core::Array<uint8_t> hull = HullBlob(CubePoints(1));
    EXPECT_TRUE(build(Cooked(hull)).found);
    core::Array<uint8_t> kind34 = hull;
    // Altering the first byte is enough to have the blob refused, and so is losing the last one
    // below. A damaged blob gives no body instead of a partly read shape.
    kind34[0] = 34;
    EXPECT_FALSE(build(Cooked(kind34)).found);
    core::Array<uint8_t> truncated = hull;
    truncated.PopBack();
    EXPECT_FALSE(build(Cooked(truncated)).found);
    EXPECT_FALSE(build(Cooked(core::Array<uint8_t>())).found);

    // 121 samples are 11 rows of 11. Index 5 lies in row 0, column 5, and is the only raised one.
    std::vector<float> heights(121, 0.0f);
    heights[5] = 2.0f;
    // The sample count per side and the number of heights are passed separately so that they can
    // disagree, as with 11 a side and only 120 heights.
    auto field = [&](uint32_t n, uint64_t count) {
        ph::ShapeDesc shape = Heightfield(heights, n, {10, 20});
        shape.heights = core::Span<const float>(heights.data(), count);
        return shape;
    };
    EXPECT_FALSE(build(field(1, 1)).found);
    EXPECT_FALSE(build(field(11, 120)).found);
    for (bool holes : {false, true})
    {
        // Index 60 is the middle sample, row 5 and column 5. FLT_MAX marks a hole and must not
        // count as a height, so the upper bound has to stay at 2 either way.
        heights[60] = holes ? FLT_MAX : 0.0f;
        const ph::BodyShapeInfo info = build(field(11, 121));
        ASSERT_TRUE(info.found) << holes;
        // The world size of 10 by 20 is centred on the body, giving -5 to 5 in x and -10 to 10 in
        // z.
        EXPECT_NEAR(info.boundsMin.x, -5.0f, 0.1f);
        EXPECT_NEAR(info.boundsMax.x, 5.0f, 0.1f);
        EXPECT_NEAR(info.boundsMin.z, -10.0f, 0.1f);
        EXPECT_NEAR(info.boundsMax.z, 10.0f, 0.1f);
        EXPECT_NEAR(info.boundsMin.y, 0.0f, 0.1f);
        EXPECT_NEAR(info.boundsMax.y, 2.0f, 0.1f);
    }
    // NaN is not another way to write a hole: it makes the whole field invalid.
    heights[60] = NAN;
    EXPECT_FALSE(build(field(11, 121)).found);
    // The descriptions view this same vector, so the sample must be finite again before the field
    // is built for the drop.
    heights[60] = 0.0f;

    // A ball dropped on the field's raised sample (column 5, row 0: x = 0, z = -10) rests on it.
    const BodyId ground = world.CreateBody(Body(MotionKind::Static, {field(11, 121)}, {100, 0, 0}));
    ASSERT_TRUE(ground.IsValid());
    const BodyId ball = world.CreateBody(Body(MotionKind::Dynamic, {Sphere(0.25f)}, {100, 4, -10}));
    const BodyId flatBall = world.CreateBody(Body(MotionKind::Dynamic, {Sphere(0.25f)}, {102.5f, 4, 5}));
    Advance(world, 90);
    // The ball's radius of 0.25 sits on the sample of height 2. The other ball lands where the
    // field is flat and ends at 0.25.
    EXPECT_NEAR(Y(world, ball), 2.25f, 0.05f);
    EXPECT_NEAR(Y(world, flatBall), 0.25f, 0.05f);
}

TEST(PhysicsWorld, KinematicBodiesMoveToTheirTargetsAndPush)
{
    PhysicsWorld world(core::DefaultAllocator(), Settings());
    AddGround(world);
    const BodyId pusher = world.CreateBody(Body(MotionKind::Kinematic, {Box({0.5f, 0.5f, 0.5f})}, {-2, 0.5f, 0}));
    const BodyId box = world.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 0.5f, 0}));
    for (int i = 0; i < 60; ++i)
    {
        Float3 p;
        Quaternion q;
        world.GetBodyTransform(pusher, p, q);
        // The target is 2 / 60 m ahead and the time given equals the step, so the body moves at 2
        // m/s. The target is set anew before each step, from the pose the last one reached.
        world.MoveKinematic(pusher, p + Float3(2.0f * kStep, 0, 0), {}, kStep);
        world.Step(kStep, 1);
    }
    Float3 p;
    Quaternion q;
    world.GetBodyTransform(pusher, p, q);
    // Sixty moves of 1/30 m carry the pusher 2 m, from x = -2 to 0.
    EXPECT_NEAR(p.x, 0.0f, 0.01f);
    EXPECT_NEAR(p.y, 0.5f, 1e-5f);
    EXPECT_NEAR(world.LinearVelocity(pusher).x, 2.0f, 1e-3f);
    EXPECT_TRUE(world.IsActive(pusher));
    world.GetBodyTransform(box, p, q);
    // The pusher's front face ends at x = 0.5, so a box of half width 0.5 must be at about 1 or
    // beyond. The bound leaves 0.1 for penetration.
    EXPECT_GT(p.x, 0.9f);
}

TEST(PhysicsWorld, ForcesImpulsesAndCapacity)
{
    ph::PhysicsWorldSettings settings = Settings({0, 0, 0});
    settings.maxBodies = 2;
    PhysicsWorld world(core::DefaultAllocator(), settings);
    ph::BodyDesc desc = Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})});
    desc.density = 1000;
    const BodyId a = world.CreateBody(desc);
    desc.position = {5, 0, 0};
    const BodyId b = world.CreateBody(desc);
    // The world holds two bodies at most, so the third gets an invalid id.
    EXPECT_FALSE(world.CreateBody(desc).IsValid());
    world.AddImpulse(a, {1000, 0, 0});
    // The box weighs 1000, so the impulse adds 1 m/s. It shows at once, before any step.
    EXPECT_NEAR(world.LinearVelocity(a).x, 1.0f, 1e-5f);
    // A force acts for one Step, over all its collision steps.
    world.AddForce(b, {0, 6000, 0});
    world.Step(0.1f, 2);
    // 6000 / 1000 * 0.1 s = 0.6 m/s. If the force were dropped after the first of the two
    // collision steps, only 0.3 would be reached.
    EXPECT_NEAR(world.LinearVelocity(b).y, 0.6f, 1e-4f);
    world.Step(0.1f, 1);
    // No gravity, no damping and no force left: the speed must stay as it was.
    EXPECT_NEAR(world.LinearVelocity(b).y, 0.6f, 1e-4f);

    // Ids that name nothing get neutral answers.
    const BodyId none;
    world.SetLinearVelocity(none, {1, 1, 1});
    world.AddForce(none, {1, 1, 1});
    EXPECT_EQ(world.LinearVelocity(none), Float3{});
    EXPECT_FALSE(world.IsActive(none));
    // Both outputs start with values that are not neutral, so the checks prove that the call
    // overwrites them with the origin and the identity rotation.
    Float3 p{9, 9, 9};
    Quaternion q{1, 0, 0, 0};
    world.GetBodyTransform(BodyId{12345}, p, q);
    EXPECT_EQ(p, Float3{});
    EXPECT_EQ(q.w, 1.0f);
    world.DestroyBody(a);
    // Destroying the same id twice has to do nothing the second time; the count falls by one, not
    // two.
    world.DestroyBody(a);
    EXPECT_EQ(world.BodyCount(), 1u);
    world.SetGravity({0, -1, 0});
    EXPECT_EQ(world.Gravity(), Float3(0, -1, 0));
}

namespace {

// True only if position, rotation and velocity are all finite. One NaN or infinity in any of the
// ten numbers is enough to fail.
bool FinitePose(const PhysicsWorld& world, BodyId id)
{
    Float3 p;
    Quaternion q;
    world.GetBodyTransform(id, p, q);
    const Float3 v = world.LinearVelocity(id);
    for (const float f : {p.x, p.y, p.z, q.x, q.y, q.z, q.w, v.x, v.y, v.z})
        if (!std::isfinite(f))
            return false;
    return true;
}

} // namespace

// Non-finite inputs are refused with a Warning naming the argument, and the crate goes on finite.
TEST(PhysicsWorld, NonFiniteInputsAreRefusedAndTheCrateStaysFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::function<void(PhysicsWorld&, BodyId)> call;
        const char* warning;
    };
    // Each case names the call and the argument its warning must name. The gravity case ignores
    // the body id because it acts on the whole world.
    const Case cases[] = {
        {"NaN impulse", [&](PhysicsWorld& w, BodyId id) { w.AddImpulse(id, {nan, 0, 0}); }, "AddImpulse: impulse"},
        {"infinite impulse", [&](PhysicsWorld& w, BodyId id) { w.AddImpulse(id, {0, -inf, 0}); }, "AddImpulse: impulse"},
        {"NaN force", [&](PhysicsWorld& w, BodyId id) { w.AddForce(id, {0, nan, 0}); }, "AddForce: force"},
        {"infinite velocity", [&](PhysicsWorld& w, BodyId id) { w.SetLinearVelocity(id, {inf, 0, 0}); },
         "SetLinearVelocity: velocity"},
        {"NaN gravity", [&](PhysicsWorld& w, BodyId) { w.SetGravity({0, nan, 0}); }, "SetGravity: gravity"},
        {"NaN position", [&](PhysicsWorld& w, BodyId id) { w.SetBodyTransform(id, {nan, 1, 0}, Quaternion{}); },
         "SetBodyTransform: position"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case keeps the count below at exactly that case's three
        // warnings.
        test::LogRecorder log;
        PhysicsWorld world(core::DefaultAllocator(), Settings());
        AddGround(world);
        const BodyId crate = world.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {0, 2, 0}));
        for (int frame = 0; frame < 3; ++frame) // three frames in a row, as a script would
        {
            c.call(world, crate);
            world.Step(kStep, 1);
        }
        for (int i = 0; i < 120; ++i)
            world.Step(kStep, 1);
        EXPECT_TRUE(FinitePose(world, crate));
        // A refused gravity leaves the old one in force, which is also why the crate can still
        // fall and settle.
        EXPECT_NEAR(world.Gravity().y, -9.81f, 1e-4f);
        Float3 p;
        Quaternion q;
        world.GetBodyTransform(crate, p, q);
        EXPECT_NEAR(p.y, 0.5f, 0.05f); // fell and rests on the ground
        // Three bad calls give three warnings: repeats are not merged, and the 120 good steps add
        // none.
        ASSERT_EQ(log.entries.size(), 3u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_EQ(log.entries[0].message, std::string(c.warning) + " is not finite; ignored");
    }
}

// A body whose state becomes non-finite all the same (a finite gravity whose force on a heavy body
// overflows) is put back at its last finite pose at rest, with one Warning each time.
TEST(PhysicsWorld, ABodyThatTurnsNonFiniteIsResetToItsLastFinitePoseAtRest)
{
    test::LogRecorder log;
    PhysicsWorld world(core::DefaultAllocator(), Settings());
    AddGround(world);
    ph::BodyDesc desc = Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {3, 2, 0}, 77);
    desc.mass = 1000.0f;
    const BodyId crate = world.CreateBody(desc);
    // A few steps of falling move the crate off its starting pose, so a reset to the creation pose
    // could not pass for one to the last finite pose.
    for (int i = 0; i < 5; ++i)
        world.Step(kStep, 1);
    Float3 before;
    Quaternion q;
    world.GetBodyTransform(crate, before, q);
    // 3e38 is below the largest float, about 3.4e38, so SetGravity accepts it. Multiplied by the
    // mass of 1000 it overflows to infinity during the step.
    world.SetGravity({0, -3e38f, 0});
    world.Step(kStep, 1);
    EXPECT_TRUE(FinitePose(world, crate));
    Float3 after;
    world.GetBodyTransform(crate, after, q);
    EXPECT_NEAR(after.x, before.x, 1e-4f);
    EXPECT_NEAR(after.y, before.y, 1e-4f);
    EXPECT_EQ(world.LinearVelocity(crate), Float3{});
    ASSERT_EQ(log.entries.size(), 1u);
    // The crate is the second body created, after the ground, and the message names it as body 1
    // together with its user data.
    EXPECT_EQ(log.entries[0].message.find("body 1 (user data 77): its state became non-finite"), 0u)
        << log.entries[0].message;
    // Normal gravity has to return before the crate can go on; it then falls from the restored
    // pose with no speed.
    world.SetGravity({0, -9.81f, 0});
    for (int i = 0; i < 120; ++i)
        world.Step(kStep, 1);
    EXPECT_TRUE(FinitePose(world, crate));
    world.GetBodyTransform(crate, after, q);
    EXPECT_NEAR(after.y, 0.5f, 0.05f);
    // Still the one warning from the reset: the recovered body is not reported again.
    EXPECT_EQ(log.entries.size(), 1u);
}

namespace {

// The library's allocations, counted: live and peak bytes (each block carries its size ahead of it).
struct LibraryBytes
{
    static inline std::atomic<int64_t> live{0};
    static inline std::atomic<int64_t> peak{0};
    // Reserves 16 extra bytes ahead of the block for its size. A header of two 8-byte words shifts
    // the pointer by 16, so it keeps the 16-byte alignment of what malloc returned.
    static void* Allocate(size_t size)
    {
        auto* block = static_cast<uint64_t*>(std::malloc(size + 16));
        if (!block)
            return nullptr;
        block[0] = size;
        // The compound assignment on the atomic returns the new total, so each thread compares the
        // peak with a value that was really reached.
        const int64_t now = live += int64_t(size);
        int64_t seen = peak.load();
        // A failed exchange reloads the peak into seen. The loop ends once this thread has stored
        // its total or another has stored one at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now))
        {
        }
        return block + 2;
    }
    // Accepts only pointers that Allocate returned, since it steps back 16 bytes to find the size
    // and the address to free.
    static void Free(void* memory)
    {
        if (!memory)
            return;
        uint64_t* block = static_cast<uint64_t*>(memory) - 2;
        live -= int64_t(block[0]);
        std::free(block);
    }
};

} // namespace

// Thousands of boxes piled on one spot: the world makes at most its pair capacity of pairs (with a
// Warning per step naming how many it refused) and solves at most its contact capacity, so the
// library's memory stays within the capacities' worth plus the bodies, and every step ends.
TEST(PhysicsWorld, BodiesPiledOnOneSpotStayWithinThePairAndContactCapacities)
{
    // Must come before the world is built and be undone after it is destroyed, hence the inner
    // scope: a block has to be freed by the partner of the function that allocated it.
    btAlignedAllocSetCustom(&LibraryBytes::Allocate, &LibraryBytes::Free);
    {
        test::LogRecorder log;
        ph::PhysicsWorldSettings settings = Settings();
        PhysicsWorld world(core::DefaultAllocator(), settings);
        AddGround(world);
        // 4,000 boxes, what a runaway script piles up, make 8 million overlapping pairs, almost
        // 2,000 times the pair capacity.
        constexpr int kBoxes = 4000;
        // The remainders shift the boxes by at most 6 mm in x and 4 mm in y, so each 1 m box
        // overlaps all the others without lying exactly on them.
        for (int i = 0; i < kBoxes; ++i)
            ASSERT_TRUE(world.CreateBody(Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})},
                                              {0.001f * float(i % 7), 1.0f + 0.001f * float(i % 5), 0}))
                            .IsValid());
        const int64_t bodies = LibraryBytes::live.load();
        // Restarts the peak at the present total, so the difference below counts only what
        // stepping adds and not the 4,000 bodies.
        LibraryBytes::peak = bodies;
        for (int step = 0; step < 60; ++step)
            world.Step(kStep, 1);
        // A pair costs its cache entry, its collision algorithm and a manifold of four points: well
        // under 2 KiB each; the contact budget adds nothing per body.
        const int64_t grown = LibraryBytes::peak.load() - bodies;
        // At 4096 pairs this allows 8 MiB for the pairs and another 8 MiB of slack, 16 MiB in all.
        // Storing all 8 million pairs would go far beyond it.
        EXPECT_LT(grown, int64_t(settings.maxBodyPairs) * 2048 + (8 << 20)) << grown;
        ASSERT_FALSE(log.entries.empty());
        EXPECT_EQ(log.entries[0].message.find("physics world: "), 0u) << log.entries[0].message;
        // The first entry must name the cap, and the last must also mention moved bodies that were
        // not searched: past the cap the search itself is cut short.
        EXPECT_NE(log.entries[0].message.find("new body pairs refused this step at the cap of 4096 pairs"),
                  std::string::npos)
            << log.entries[0].message;
        EXPECT_NE(log.entries.back().message.find("moved bodies not searched for pairs)"), std::string::npos)
            << log.entries.back().message;
        EXPECT_LE(log.entries.size(), 60u); // one a step at most
    }
    btAlignedAllocSetCustom(nullptr, nullptr);
}

// A body the world refuses says why; the first refused for capacity logs the capacity once.
TEST(PhysicsWorld, RefusedBodiesSayWhyAndOnlyTheFirstPastCapacityWarns)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Nine heights make a 3 by 3 field, valid by itself; the cases below break one property at a
    // time.
    const std::vector<float> flat(9, 0.0f);
    const std::vector<float> holes(9, FLT_MAX);
    const std::vector<float> infinite = {0, 0, 0, 0, inf, 0, 0, 0, 0};
    // Each body has one fault and the reason expected for it. In the case with two fields the
    // first is valid, so the reason must come from the second. Asking 4 samples a side needs 16
    // heights where only 9 are given.
    const struct
    {
        std::vector<ph::ShapeDesc> shapes;
        const char* reason;
    } cases[] = {
        {{}, "it has no shapes"},
        {{Box({0, 1, 1})}, "a box's half extents are not positive and finite"},
        {{Box({1, 1, 1}, {inf, 0, 0})}, "a shape's position is not finite"},
        {{Heightfield(flat, 3, {2, 2}), Heightfield(flat, 1, {2, 2})}, "the height field has fewer than 2 samples a side"},
        {{Heightfield(flat, 4, {2, 2})}, "the height field has fewer heights than samples"},
        {{Heightfield(flat, 3, {0, 2})}, "the height field's world size is not positive and finite"},
        {{Heightfield(infinite, 3, {2, 2})}, "a height of the height field is not finite"},
        {{Heightfield(holes, 3, {2, 2})}, "every sample of the height field is a hole"},
    };
    ph::PhysicsWorldSettings settings;
    // Room for a single body also shows that refused ones take up no capacity: after all the cases
    // the first valid body must still fit.
    settings.maxBodies = 1;
    PhysicsWorld world(core::DefaultAllocator(), settings);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reason);
        test::LogRecorder log;
        EXPECT_FALSE(world.CreateBody(Body(MotionKind::Static, c.shapes)).IsValid());
        // The reason is a run of bytes with a length, so the string is built from both and does
        // not rely on a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(world.LastBodyRefusal().Data()),
                              world.LastBodyRefusal().Size()),
                  c.reason);
        // A faulty description is reported through LastBodyRefusal alone and logs nothing; the
        // capacity refusal further down does log.
        EXPECT_TRUE(log.entries.empty());
    }
    ASSERT_TRUE(world.CreateBody(Body(MotionKind::Static, {Box({1, 1, 1})})).IsValid());
    // A body that is accepted clears the reason left by the one refused before it.
    EXPECT_TRUE(world.LastBodyRefusal().IsEmpty());
    test::LogRecorder log;
    // Three bodies past the limit are each refused with the reason set, but only the first adds a
    // log entry.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(world.CreateBody(Body(MotionKind::Static, {Box({1, 1, 1})})).IsValid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(world.LastBodyRefusal().Data()), world.LastBodyRefusal().Size()),
              "the world holds as many bodies as it can");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].message,
              "the world is at its capacity of 1 bodies: this body and any later past it are refused");
}
