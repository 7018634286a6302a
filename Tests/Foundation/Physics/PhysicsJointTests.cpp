/*
 * Joins bodies with hinges, sliders, ropes and pins in small simulated worlds and checks where
 * they end up. Apart from the pure vector check, each test owns its PhysicsWorld, creates bodies
 * first because a joint description refers to them by id, then steps by kStep and judges the
 * result from the transforms it reads back. The helpers fix one scene convention: gravity runs
 * along -y and the bar has its held end on the origin. The last test follows ids and sleep
 * instead, so the order of its create, destroy and step calls decides the slot numbers it expects.
 */
#include "Foundation/Physics/PhysicsWorld.h"

#include "Foundation/Physics/PhysicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace foundation;
using namespace test::physics;
using ph::BodyId;
using ph::JointId;
using ph::JointKind;
using ph::MotionKind;
using ph::PhysicsWorld;

namespace {


// Takes the strength as a positive number and points it down; 0 leaves a body to the forces and
// motors of the test alone.
ph::PhysicsWorldSettings Gravity(float g)
{
    ph::PhysicsWorldSettings settings;
    settings.gravity = {0, -g, 0};
    return settings;
}

// A 1 kg bar from the origin to (1, 0, 0).
BodyId Arm(PhysicsWorld& world)
{
    // Half extent 0.5 around a centre at x 0.5 puts one end exactly on the origin, the point the
    // hinge tests expect to stay still.
    ph::BodyDesc desc = Body(MotionKind::Dynamic, {Box({0.5f, 0.05f, 0.05f})}, {0.5f, 0, 0});
    desc.mass = 1.0f;
    return world.CreateBody(desc);
}

// Leaves bodyB and the anchor at their defaults, which the tests expect to hold the body to the
// world at the origin. Passing low above high, as in (1, -1), asks for a hinge without limits.
ph::JointDesc HingeAt(BodyId body, Float3 axis, float low, float high)
{
    ph::JointDesc joint;
    joint.kind = JointKind::Hinge;
    joint.bodyA = body;
    joint.axis = axis;
    joint.limitMin = low;
    joint.limitMax = high;
    return joint;
}

// The body's turn about `axis` (a unit axis) from the identity, in (-pi, pi].
float TurnAbout(const PhysicsWorld& world, BodyId id, Float3 axis)
{
    Float3 p;
    Quaternion q;
    world.GetBodyTransform(id, p, q);
    // For a turn a about the axis, the vector part is sin(a/2) times the axis and w is cos(a/2),
    // so atan2 gives half the turn. A quarter turn has 0.707 and 0.707: atan2 gives pi/4, doubled
    // to pi/2.
    return 2.0f * std::atan2(core::Dot(Float3(q.x, q.y, q.z), axis), q.w);
}

Float3 Position(const PhysicsWorld& world, BodyId id)
{
    Float3 p;
    Quaternion q;
    world.GetBodyTransform(id, p, q);
    return p;
}

} // namespace

TEST(PhysicsJoints, PerpendicularRule)
{
    struct Case
    {
        Float3 axis;
        Float3 expected;
    };
    // The sign matters as much as the right angle: the opposite vector is just as perpendicular
    // but fails here. The x and y axes share one answer, (0, 0, -1).
    for (const Case c : {Case{{1, 0, 0}, {0, 0, -1}}, Case{{0, 0, 1}, {0, 1, 0}}, Case{{0, 1, 0}, {0, 0, -1}}})
    {
        const Float3 n = ph::JointPerpendicular(c.axis);
        EXPECT_NEAR(n.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(n.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(n.z, c.expected.z, 1e-6f);
    }
}

TEST(PhysicsJoints, HingeLimitsHoldUnderATorque)
{
    struct Case
    {
        float low;
        float high;
        float settles; // NAN: beyond 0.5, no limit
    };
    // (1, -1) means no limits; (0.2, 0.5) holds a body that starts at 0 at 0.2 with the torque
    // pushing it the other way.
    for (const Case c : {Case{-0.5f, 0.5f, 0.5f}, Case{1, -1, NAN}, Case{0.2f, 0.5f, 0.2f}})
    {
        PhysicsWorld world(core::DefaultAllocator(), Gravity(0));
        const BodyId arm = Arm(world);
        ASSERT_TRUE(world.CreateJoint(HingeAt(arm, {0, 0, 1}, c.low, c.high)).IsValid());
        // Pushes towards the limit under test: +y for 0.5 and for the free hinge, -y for 0.2. NAN
        // compares false with 0.3, so it needs its own check to get the positive push.
        const float push = std::isnan(c.settles) || c.settles > 0.3f ? 2.0f : -2.0f;
        float largest = 0.0f;
        // Both start outside the range a turn can have, so the first sample replaces them.
        float lastLow = 10.0f;
        float lastHigh = -10.0f;
        for (int i = 0; i < 180; ++i)
        {
            world.AddForce(arm, {0, push, 0});
            world.Step(kStep, 1);
            const float turn = TurnAbout(world, arm, {0, 0, 1});
            largest = std::fmax(largest, std::fabs(turn));
            // The first 120 steps let the arm settle; the extremes of the last 60 then show
            // whether it rests at the limit or trembles around it.
            if (i >= 120)
            {
                lastLow = std::fmin(lastLow, turn);
                lastHigh = std::fmax(lastHigh, turn);
            }
        }
        const float angle = TurnAbout(world, arm, {0, 0, 1});
        if (std::isnan(c.settles))
        {
            // The push keeps its world direction, so a free arm swings to and fro about +y like a
            // pendulum. Its last angle says little, which is why the largest turn is tested.
            EXPECT_GT(largest, 1.0f);
        }
        else
        {
            // Held at the limit the torque pushes against, steadily.
            EXPECT_NEAR(angle, c.settles, 0.01f) << c.low;
            EXPECT_NEAR(lastLow, c.settles, 0.01f) << c.low;
            EXPECT_NEAR(lastHigh, c.settles, 0.01f) << c.low;
        }
        // The anchor end stays at the origin.
        const Float3 tip = Position(world, arm);
        // The centre lies 0.5 from the held end, so this distance stays 0.5 at every angle as long
        // as the hinge does not let the end drift.
        EXPECT_NEAR(core::Length(tip), 0.5f, 0.01f);
    }
}

TEST(PhysicsJoints, ZeroAxisHingesAboutUp)
{
    PhysicsWorld world(core::DefaultAllocator(), Gravity(0));
    const BodyId arm = Arm(world);
    ASSERT_TRUE(world.CreateJoint(HingeAt(arm, {0, 0, 0}, 1, -1)).IsValid());
    for (int i = 0; i < 30; ++i)
    {
        // Taken at the centre, 0.5 along x, this force has the torque (0, -1.5, 1.5). The y part
        // turns the arm the negative way, hence the fabs below, and the hinge has to withstand the
        // z part.
        world.AddForce(arm, {0, 3, 3}); // only the part about y may turn it
        world.Step(kStep, 1);
    }
    EXPECT_GT(std::fabs(TurnAbout(world, arm, {0, 1, 0})), 0.3f);
    EXPECT_NEAR(TurnAbout(world, arm, {0, 0, 1}), 0.0f, 0.01f);
    EXPECT_NEAR(TurnAbout(world, arm, {1, 0, 0}), 0.0f, 0.01f);
}

TEST(PhysicsJoints, DistanceJointsAnchorToTheWorldOrBetweenCentres)
{
    PhysicsWorld world(core::DefaultAllocator(), Gravity(9.81f));
    ph::BodyDesc ballDesc = Body(MotionKind::Dynamic, {Sphere(0.2f)}, {0, 2, 0});
    const BodyId toWorld = world.CreateBody(ballDesc);
    ph::JointDesc rope;
    rope.kind = JointKind::Distance;
    rope.bodyA = toWorld;
    // The ball starts 3 below this anchor with a rope of at most 2, so the joint must pull it up
    // to y = 5 - 2 = 3 rather than merely stop a fall.
    rope.anchor = {0, 5, 0};
    rope.minDistance = 0;
    rope.maxDistance = 2;
    ASSERT_TRUE(world.CreateJoint(rope).IsValid());

    const BodyId hook = world.CreateBody(Body(MotionKind::Static, {Box({0.1f, 0.1f, 0.1f})}, {10, 5, 0}));
    ballDesc.position = {10, 4, 0};
    const BodyId hung = world.CreateBody(ballDesc);
    // The same description is reused, so the kind and the minimum of 0 carry over. This ball
    // starts 1 below the hook and drops until the rope is taut at y = 5 - 1.5 = 3.5.
    rope.bodyA = hung;
    rope.bodyB = hook;
    rope.anchor = {100, 100, 100}; // not used between bodies
    rope.maxDistance = 1.5f;
    ASSERT_TRUE(world.CreateJoint(rope).IsValid());

    for (int i = 0; i < 120; ++i)
        world.Step(kStep, 1);
    EXPECT_NEAR(Position(world, toWorld).y, 3.0f, 0.02f);
    EXPECT_NEAR(Position(world, hung).y, 3.5f, 0.02f);
    EXPECT_NEAR(Position(world, hung).x, 10.0f, 0.02f);
}

TEST(PhysicsJoints, DistanceJointHoldsAPendulumWithinItsRange)
{
    PhysicsWorld world(core::DefaultAllocator(), Gravity(9.81f));
    // Starts 1.5 from the origin, inside the range of 1 to 2, so the joint leaves it alone until
    // it has fallen about 1.32 and the distance reaches 2.
    const BodyId bob = world.CreateBody(Body(MotionKind::Dynamic, {Sphere(0.1f)}, {1.5f, 0, 0}));
    ph::JointDesc rope;
    rope.kind = JointKind::Distance;
    rope.bodyA = bob;
    rope.minDistance = 1;
    rope.maxDistance = 2;
    ASSERT_TRUE(world.CreateJoint(rope).IsValid());
    float shortest = 10.0f;
    float longest = 0.0f;
    for (int i = 0; i < 600; ++i)
    {
        world.Step(kStep, 1);
        const float d = core::Length(Position(world, bob));
        shortest = std::fmin(shortest, d);
        longest = std::fmax(longest, d);
    }
    EXPECT_GE(shortest, 0.99f);
    EXPECT_LE(longest, 2.01f);
    EXPECT_GT(longest, 1.9f); // it did swing out to the rope's length
}

TEST(PhysicsJoints, MotorsReachTheirSpeeds)
{
    {
        PhysicsWorld world(core::DefaultAllocator(), Gravity(9.81f));
        const BodyId arm = Arm(world);
        // With the axis upright gravity has no torque about it, so the motor only has to bring the
        // arm up to speed.
        ph::JointDesc hinge = HingeAt(arm, {0, 1, 0}, 1, -1);
        hinge.motorEnabled = true;
        hinge.motorTargetVelocity = 2.0f;
        hinge.motorLimit = 5.0f;
        ASSERT_TRUE(world.CreateJoint(hinge).IsValid());
        float previous = 0.0f;
        float speed = 0.0f;
        for (int i = 0; i < 60; ++i)
        {
            world.Step(kStep, 1);
            const float angle = TurnAbout(world, arm, {0, 1, 0});
            float delta = angle - previous;
            // The angle jumps by a full turn where it passes pi. From 3.12 to -3.13 the raw
            // difference is -6.25, and adding 6.28318 restores the true 0.033.
            if (delta > 3.14159f)
                delta -= 6.28318f;
            if (delta < -3.14159f)
                delta += 6.28318f;
            speed = delta / kStep;
            previous = angle;
        }
        // Only the last step's speed is left here, so the time the motor took to get going does
        // not count.
        EXPECT_NEAR(speed, 2.0f, 0.1f);
    }
    {
        PhysicsWorld world(core::DefaultAllocator(), Gravity(9.81f));
        ph::BodyDesc desc = Body(MotionKind::Dynamic, {Box({0.2f, 0.2f, 0.2f})}, {0, 1, 0});
        desc.mass = 1.0f;
        const BodyId carriage = world.CreateBody(desc);
        ph::JointDesc slider;
        slider.kind = JointKind::Slider;
        slider.bodyA = carriage;
        slider.axis = {1, 0, 0};
        // As with the hinge, a minimum above the maximum means no limits.
        slider.limitMin = 1;
        slider.limitMax = -1;
        slider.motorEnabled = true;
        slider.motorTargetVelocity = 1.0f;
        slider.motorLimit = 100.0f;
        ASSERT_TRUE(world.CreateJoint(slider).IsValid());
        for (int i = 0; i < 60; ++i)
            world.Step(kStep, 1);
        const Float3 p = Position(world, carriage);
        // Sixty steps at 1 m/s should cover about 1 m; the height must not change although gravity
        // is on, because a slider frees only its own axis.
        EXPECT_NEAR(p.x, 1.0f, 0.05f);
        EXPECT_NEAR(p.y, 1.0f, 0.01f);
    }
}

TEST(PhysicsJoints, WakingSlotsAndFailures)
{
    PhysicsWorld world(core::DefaultAllocator(), Gravity(0));
    const BodyId arm = Arm(world);
    ph::JointDesc point;
    point.kind = JointKind::Point;
    point.bodyA = arm;
    const JointId pin = world.CreateJoint(point);
    const JointId hinge = world.CreateJoint(HingeAt(arm, {0, 0, 1}, 1, -1));
    // Slots are handed out from 0 in order of creation, and the checks further down build on these
    // two numbers.
    ASSERT_EQ(pin.value, 0u);
    ASSERT_EQ(hinge.value, 1u);
    // The bound of 200 keeps the test from hanging if the arm never falls asleep; the assertion
    // after it reports that case.
    for (int i = 0; i < 200 && world.IsActive(arm); ++i)
        world.Step(kStep, 1);
    ASSERT_FALSE(world.IsActive(arm));

    world.SetJointMotor(pin, true, 5.0f); // a point joint has no motor
    EXPECT_FALSE(world.IsActive(arm));
    // Enabling a motor with target speed 0 asks for no movement, so it must not wake the body; a
    // speed of 2 must, at once and without a step.
    world.SetJointMotor(hinge, true, 0.0f);
    EXPECT_FALSE(world.IsActive(arm));
    world.SetJointMotor(hinge, true, 2.0f);
    EXPECT_TRUE(world.IsActive(arm));

    for (int i = 0; i < 200 && world.IsActive(arm); ++i)
    {
        // The arm has to come to rest again so that destroying the pin can be seen to wake it.
        world.SetJointMotor(hinge, false, 0.0f);
        world.Step(kStep, 1);
    }
    world.DestroyJoint(pin);
    EXPECT_TRUE(world.IsActive(arm));
    // Slot 0 was just freed while the hinge still holds slot 1, so the new joint takes 0.
    EXPECT_EQ(world.CreateJoint(point).value, 0u);
    // An empty id and one that was never handed out are both ignored.
    world.DestroyJoint(JointId{});
    world.DestroyJoint(JointId{57});

    // Failures leave no slot behind: a missing bodyA, a destroyed bodyB, an unknown kind.
    const BodyId gone = world.CreateBody(Body(MotionKind::Dynamic, {Sphere(0.5f)}, {5, 0, 0}));
    world.DestroyBody(gone);
    ph::JointDesc bad = point;
    bad.bodyB = gone;
    EXPECT_FALSE(world.CreateJoint(bad).IsValid());
    bad.bodyA = BodyId{};
    bad.bodyB = BodyId{};
    EXPECT_FALSE(world.CreateJoint(bad).IsValid());
    // Copying the good description again restores both bodies, so the kind is the only thing wrong
    // with it.
    bad = point;
    bad.kind = JointKind(5);
    EXPECT_FALSE(world.CreateJoint(bad).IsValid());
    ph::JointDesc fixed;
    fixed.kind = JointKind::Fixed;
    fixed.bodyA = arm;
    // Slots 0 and 1 are in use. Had one of the three failed calls kept a slot, this joint would
    // get a number above 2.
    EXPECT_EQ(world.CreateJoint(fixed).value, 2u);

    // Destroying a body ends its joints, so their slots are free again.
    world.DestroyBody(arm);
    world.Step(kStep, 1);
    const BodyId next = Arm(world);
    point.bodyA = next;
    EXPECT_EQ(world.CreateJoint(point).value, 0u);
}
