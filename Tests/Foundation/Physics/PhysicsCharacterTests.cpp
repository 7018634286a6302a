/*
 * Drives characters through a physics world step by step and checks where they end up and what
 * ground they report. In each step the caller reads the ground state and velocity left by the last
 * update, sets a new velocity that includes gravity, and then calls UpdateCharacter, so the order
 * matters. Walk does this at the fixed step, and the jump test has its own version for other
 * rates. Trigger events gather in the world until a test drains them.
 */
#include "Foundation/Physics/PhysicsWorld.h"

#include "Foundation/Physics/PhysicsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace foundation;
using namespace test::physics;
using ph::BodyId;
using ph::CharacterGround;
using ph::CharacterId;
using ph::ContactKind;
using ph::MotionKind;
using ph::PhysicsWorld;

namespace {

// Half the capsule's height is 0.9, and it rests 0.02 clear of what it touches, a gap the wall
// test below expects as well.
constexpr float kStand = 0.9f + 0.02f; // centre height of the default capsule standing on y = 0

// One walking step as a game drives it: the horizontal request, gravity while not on ground.
void Walk(PhysicsWorld& world, CharacterId id, float vx, float vz)
{
    const Float3 c = world.CharacterVelocity(id);
    const bool grounded = world.GetCharacterGround(id) == uint8_t(CharacterGround::OnGround);
    // On the ground the vertical speed is set to 0, or it would keep growing while the character
    // stands; in the air it builds on the last update's result. The horizontal part is replaced
    // outright, so a caller has to ask for it in each step.
    world.SetCharacterVelocity(id, {vx, grounded ? 0.0f : c.y + world.Gravity().y * kStep, vz});
    world.UpdateCharacter(id, kStep);
}

ph::CharacterDesc At(Float3 position)
{
    ph::CharacterDesc desc;
    desc.position = position;
    desc.userData = 42;
    return desc;
}

// Makes a static box from its lowest and highest corners: (-10, -1, -10) and (10, 0, 10) give half
// extents (10, 0.5, 10) around (0, -0.5, 0), so its top lies at y = 0.
BodyId Block(PhysicsWorld& world, Float3 low, Float3 high)
{
    const Float3 half = (high - low) * 0.5f;
    return world.CreateBody(Body(MotionKind::Static, {Box(half)}, (low + high) * 0.5f));
}

uint8_t Ground(const PhysicsWorld& world, CharacterId id) { return world.GetCharacterGround(id); }

} // namespace

TEST(PhysicsCharacters, StandsOnAPlaneAndReadsItsGround)
{
    PhysicsWorld world(core::DefaultAllocator(), {});
    world.CreateBody(Body(MotionKind::Static, {Plane()}));
    const CharacterId id = world.CreateCharacter(At({0, 1.5f, 0}));
    // No update has run yet, so this is the starting state: in the air, with an upward normal.
    EXPECT_EQ(Ground(world, id), uint8_t(CharacterGround::InAir));
    EXPECT_EQ(world.CharacterGroundNormal(id), Float3(0, 1, 0));
    for (int i = 0; i < 60; ++i)
        Walk(world, id, 0, 0);
    EXPECT_EQ(Ground(world, id), uint8_t(CharacterGround::OnGround));
    EXPECT_NEAR(world.CharacterPosition(id).y, kStand, 0.02f);
    const Float3 n = world.CharacterGroundNormal(id);
    EXPECT_NEAR(n.y, 1.0f, 1e-4f);
    // Body queries never see the character.
    ph::RayHit hit;
    // The ray ends at y = 0.5, above the plane but well inside the standing capsule, so the
    // character is the only thing it could hit.
    EXPECT_FALSE(world.RayCast({0, 5, 0}, {0, -1, 0}, 4.5f, hit, 0xFFFFFFFFu, false));
}

TEST(PhysicsCharacters, ClimbsStepsItsStepUpAllows)
{
    struct Case
    {
        float step;
        float stepUp;
        bool climbs;
    };
    // A step of 0.3 is under the 0.4 limit, a step of 0.5 is over it, and a limit of 0 refuses
    // even the 0.3 step.
    for (const Case c : {Case{0.3f, 0.4f, true}, Case{0.5f, 0.4f, false}, Case{0.3f, 0.0f, false}})
    {
        PhysicsWorld world(core::DefaultAllocator(), {});
        Block(world, {-10, -1, -10}, {10, 0, 10});
        Block(world, {1, 0, -5}, {6, c.step, 5});
        ph::CharacterDesc desc = At({0, kStand, 0});
        desc.stepUp = c.stepUp;
        const CharacterId id = world.CreateCharacter(desc);
        for (int i = 0; i < 60; ++i)
            Walk(world, id, 2, 0);
        const Float3 p = world.CharacterPosition(id);
        if (c.climbs)
        {
            // The step begins at x = 1, so 1.2 puts the centre over it, and the height becomes
            // 0.92 + 0.3 = 1.22.
            EXPECT_GT(p.x, 1.2f) << c.step;
            EXPECT_NEAR(p.y, kStand + c.step, 0.03f) << c.step;
            EXPECT_EQ(Ground(world, id), uint8_t(CharacterGround::OnGround));
        }
        else
        {
            EXPECT_LT(p.x, 0.7f) << c.step << " " << c.stepUp; // against the step's edge, not on it
            EXPECT_NEAR(p.y, kStand, 0.03f) << c.step << " " << c.stepUp;
        }
    }
}

TEST(PhysicsCharacters, SlidesAlongAWallWithoutEnteringIt)
{
    PhysicsWorld world(core::DefaultAllocator(), {});
    Block(world, {-10, -1, -10}, {10, 0, 10});
    Block(world, {1, 0, -10}, {2, 3, 10});
    const CharacterId id = world.CreateCharacter(At({0, kStand, -5}));
    const float v = 2.0f * std::cos(0.78539816f);
    float z = 0.0f;
    for (int i = 0; i < 90; ++i)
    {
        // Taken before the move, so after the loop z is the position one step before the end, and
        // the difference gives the speed of the last step alone.
        z = world.CharacterPosition(id).z;
        Walk(world, id, v, v);
        // At 0.65 the capsule's side, 0.35 from its centre, would touch the wall. Checking in each
        // step catches a brief overlap that the final position would hide.
        EXPECT_LE(world.CharacterPosition(id).x, 1.0f - 0.35f + 1e-3f);
    }
    EXPECT_NEAR((world.CharacterPosition(id).z - z) / kStep, v, 0.05f * v);
    EXPECT_NEAR(world.CharacterPosition(id).x, 1.0f - 0.35f - 0.02f, 0.01f);
}

TEST(PhysicsCharacters, SlidesDownSlopesSteeperThanItsLimit)
{
    PhysicsWorld world(core::DefaultAllocator(), {});
    ph::BodyDesc slope = Body(MotionKind::Static, {Box({10, 0.5f, 10})});
    slope.rotation = Quaternion::FromAxisAngle({0, 0, 1}, 60.0f * 0.017453292f);
    world.CreateBody(slope);
    // Just above the slope's surface at x = 0: its top passes through (0, 0.5 / cos 60) = (0, 1).
    const CharacterId id = world.CreateCharacter(At({0, 3, 0}));
    bool steep = false;
    for (int i = 0; i < 60; ++i)
    {
        Walk(world, id, 0, 0);
        steep = steep || Ground(world, id) == uint8_t(CharacterGround::OnSteepGround);
    }
    EXPECT_TRUE(steep);
    const float y = world.CharacterPosition(id).y;
    for (int i = 0; i < 30; ++i)
        Walk(world, id, 0, 0);
    // Another 30 steps must keep lowering it, which shows that it slides and doesn't come to rest
    // on the slope.
    EXPECT_LT(world.CharacterPosition(id).y, y - 0.1f);
    EXPECT_LT(world.CharacterPosition(id).x, -0.1f); // down the slope, which falls towards -x
}

TEST(PhysicsCharacters, SticksToTheFloorOverADropItsStepDownAllows)
{
    // The second floor is 0.4 lower: a reach of 0.5 covers that drop, while a reach of 0 leaves
    // the character to fall.
    for (float stepDown : {0.5f, 0.0f})
    {
        PhysicsWorld world(core::DefaultAllocator(), {});
        Block(world, {-10, -1, -10}, {1, 0, 10});
        Block(world, {1, -1.4f, -10}, {10, -0.4f, 10});
        ph::CharacterDesc desc = At({0, kStand, 0});
        desc.stepDown = stepDown;
        const CharacterId id = world.CreateCharacter(desc);
        // One update has to come first, since a new character reports InAir until then.
        Walk(world, id, 0, 0);
        ASSERT_EQ(Ground(world, id), uint8_t(CharacterGround::OnGround));
        bool left = false;
        for (int i = 0; i < 60; ++i)
        {
            Walk(world, id, 2, 0);
            left = left || Ground(world, id) == uint8_t(CharacterGround::InAir);
        }
        EXPECT_GT(world.CharacterPosition(id).x, 1.5f);
        // Both runs end on the lower floor at 0.92 - 0.4 = 0.52, so only this check tells
        // following the floor from falling onto it.
        EXPECT_EQ(left, stepDown == 0.0f) << stepDown;
        EXPECT_NEAR(world.CharacterPosition(id).y, kStand - 0.4f, 0.05f) << stepDown;
    }
}

TEST(PhysicsCharacters, TouchingOnlyALedgeIsNotSupported)
{
    ph::PhysicsWorldSettings settings;
    settings.gravity = {0, 0, 0};
    PhysicsWorld world(core::DefaultAllocator(), settings);
    Block(world, {0.4f, -5, -1}, {2, 0, 1}); // top at the capsule's centre height, 0.05 from its side
    const CharacterId id = world.CreateCharacter(At({0, 0, 0}));
    world.UpdateCharacter(id, kStep);
    // NotSupported means that something is in reach but doesn't carry the character. The second
    // character has nothing near it and reports InAir with the default normal.
    EXPECT_EQ(Ground(world, id), uint8_t(CharacterGround::NotSupported));
    ph::CharacterDesc far = At({0, 20, 0});
    const CharacterId air = world.CreateCharacter(far);
    world.UpdateCharacter(air, kStep);
    EXPECT_EQ(Ground(world, air), uint8_t(CharacterGround::InAir));
    EXPECT_EQ(world.CharacterGroundNormal(air), Float3(0, 1, 0));
}

TEST(PhysicsCharacters, PushesBodiesWithinItsStrength)
{
    for (float strength : {500.0f, 0.0f})
    {
        PhysicsWorld world(core::DefaultAllocator(), {});
        AddGround(world);
        ph::BodyDesc crate = Body(MotionKind::Dynamic, {Box({0.5f, 0.5f, 0.5f})}, {1.5f, 0.5f, 0});
        crate.mass = 10.0f;
        const BodyId box = world.CreateBody(crate);
        ph::CharacterDesc desc = At({0, kStand, 0});
        desc.maxStrength = strength;
        const CharacterId id = world.CreateCharacter(desc);
        for (int i = 0; i < 120; ++i)
        {
            Walk(world, id, 1, 0);
            // Walk moves the character and lets it push; the crate itself moves when the world
            // steps.
            world.Step(kStep, 1);
        }
        Float3 p;
        Quaternion q;
        world.GetBodyTransform(box, p, q);
        if (strength > 0.0f)
            EXPECT_GT(p.x, 1.8f);
        else
            EXPECT_NEAR(p.x, 1.5f, 0.01f);
    }
}

TEST(PhysicsCharacters, SensesTriggersOncePerVisitInAnyGroup)
{
    PhysicsWorld world(core::DefaultAllocator(), {});
    // Both sensors contain the origin, where the character starts. They differ in collision group
    // to show that the group doesn't keep a character from being sensed.
    auto sensor = [&](Float3 center, uint8_t group, uint64_t userData) {
        ph::BodyDesc desc = Body(MotionKind::Static, {Box({1, 1, 1})}, center, userData);
        desc.isTrigger = true;
        desc.collisionGroup = group;
        return world.CreateBody(desc);
    };
    const BodyId first = sensor({0, 0, 0}, 0, 7);
    const BodyId second = sensor({0.5f, 0, 0}, 13, 8);
    const CharacterId id = world.CreateCharacter(At({0, 0, 0}));
    world.SenseTriggers(id);
    world.SenseTriggers(id); // standing still inside: nothing further
    std::vector<ph::ContactEvent> events = Drain(world);
    ASSERT_EQ(Kinds(events), (std::vector<ContactKind>{ContactKind::TriggerEnter, ContactKind::TriggerEnter}));
    // The sensor is bodyA. The character is not a body, so bodyB is invalid and the user data from
    // At is what identifies it.
    EXPECT_EQ(events[0].userDataB, 42u);
    EXPECT_FALSE(events[0].bodyB.IsValid());
    EXPECT_TRUE((events[0].bodyA == first && events[1].bodyA == second) ||
                (events[0].bodyA == second && events[1].bodyA == first));
    // Either sensor may come first, so the order is noted here to compare the exits with.
    const BodyId sensedFirst = events[0].bodyA;

    // Leaving both in one update: two exits, in the order they were sensed.
    world.SetCharacterPosition(id, {20, 0, 0});
    world.UpdateCharacter(id, kStep);
    events = Drain(world);
    ASSERT_EQ(Kinds(events), (std::vector<ContactKind>{ContactKind::TriggerExit, ContactKind::TriggerExit}));
    EXPECT_EQ(events[0].bodyA, sensedFirst);
    EXPECT_EQ(events[0].point, Float3(20, 0, 0));

    // Destroying a character inside a sensor tells its exit; the slot comes back empty-handed.
    const CharacterId other = world.CreateCharacter(At({30, 0, 0}));
    ASSERT_EQ(other.value, 1u);
    world.SetCharacterPosition(id, {0, 0, 0});
    world.SenseTriggers(id);
    // Throws away the enters of this second visit, so that only the exits caused by the
    // destruction are compared.
    Drain(world);
    world.DestroyCharacter(id);
    events = Drain(world);
    ASSERT_EQ(Kinds(events), (std::vector<ContactKind>{ContactKind::TriggerExit, ContactKind::TriggerExit}));
    EXPECT_EQ(world.CharacterPosition(id), Float3{});
    EXPECT_EQ(Ground(world, id), uint8_t(CharacterGround::InAir));
    ph::CharacterDesc again = At({-20, 0, 0});
    again.stepUp = 0.0f;
    // The freed slot and its id value are used again, so an id kept from before would now name the
    // new character.
    EXPECT_EQ(world.CreateCharacter(again).value, 0u);
    // The new character is outside both sensors, so an event here could only come from visits left
    // over from the previous one.
    world.SenseTriggers(CharacterId{0});
    world.DestroyCharacter(CharacterId{0});
    EXPECT_TRUE(Drain(world).empty());
}

namespace {

// The apex of a jump at `speed` under the explicit step a game drives (the vertical speed is the
// last one plus gravity times the step, and the move uses it whole): v²/2g plus about v·dt/2.
float SteppedApex(float speed, float dt, float g)
{
    // With speed 1, dt 0.05 and g 10, the moves are 0.05 and 0.025 before v reaches 0, so the apex
    // is 0.075: 0.05 from v²/2g and 0.025 from v * dt / 2.
    float y = 0.0f, top = 0.0f;
    for (float v = speed; v > 0.0f; v -= g * dt)
        top = std::max(top, y += v * dt);
    return top;
}

} // namespace

// A jump from rest on a floor rises as high as its speed gives at every step rate and lands again:
// the floor within reach below does not hold a character that leaves it.
TEST(PhysicsCharacters, JumpsRiseTheirHeightAndLandAtEveryStepRate)
{
    for (const float hz : {30.0f, 60.0f, 120.0f, 240.0f})
        for (const float speed : {1.0f, 3.0f, 4.0f, 5.0f, 9.0f})
        {
            const float dt = 1.0f / hz;
            PhysicsWorld world(core::DefaultAllocator(), {});
            Block(world, {-10, -1, -10}, {10, 0, 10});
            const CharacterId id = world.CreateCharacter(At({0, kStand, 0}));
            const float g = -world.Gravity().y;
            auto step = [&](float jump) {
                const Float3 c = world.CharacterVelocity(id);
                const bool grounded = Ground(world, id) == uint8_t(CharacterGround::OnGround);
                world.SetCharacterVelocity(id, {0, grounded ? jump : c.y - g * dt, 0});
                world.UpdateCharacter(id, dt);
            };
            for (int i = 0; i < 10; ++i)
                step(0.0f);
            ASSERT_EQ(Ground(world, id), uint8_t(CharacterGround::OnGround)) << hz;
            const float rest = world.CharacterPosition(id).y;
            step(speed);
            float top = world.CharacterPosition(id).y;
            int steps = 1;
            // The flight time 2v / g plus one spare second, counted in steps: at 60 Hz with speed
            // 5 and g 10 that is 60 * (1 + 1) = 120. It ends the loop when the character doesn't
            // land.
            const int limit = int(hz * (2.0f * speed / g + 1.0f));
            while (Ground(world, id) != uint8_t(CharacterGround::OnGround) && steps < limit)
            {
                step(0.0f);
                top = std::max(top, world.CharacterPosition(id).y);
                ++steps;
            }
            const float expected = SteppedApex(speed, dt, g);
            EXPECT_NEAR(top - rest, expected, 0.05f * expected) << speed << " m/s at " << hz << " Hz";
            // Against the continuous height the tolerance grows by speed * dt, because the stepped
            // jump goes about half of that higher.
            EXPECT_NEAR(top - rest, speed * speed / (2.0f * g), 0.05f * speed * speed / (2.0f * g) + speed * dt)
                << speed << " m/s at " << hz << " Hz";
            // The loop can also end at its limit, so landing is checked on its own.
            EXPECT_EQ(Ground(world, id), uint8_t(CharacterGround::OnGround)) << speed << " m/s at " << hz << " Hz";
            EXPECT_NEAR(world.CharacterPosition(id).y, rest, 0.02f) << speed << " m/s at " << hz << " Hz";
        }
}

// Walking down and up a walkable slope keeps the character on it, close to its surface (a move
// along a slope, or down it, does not leave the ground the way a jump does).
TEST(PhysicsCharacters, WalksDownAndUpAThirtyDegreeSlopeOnTheGround)
{
    PhysicsWorld world(core::DefaultAllocator(), {});
    ph::BodyDesc slope = Body(MotionKind::Static, {Box({10, 0.5f, 10})});
    slope.rotation = Quaternion::FromAxisAngle({0, 0, 1}, 30.0f * 0.017453292f);
    world.CreateBody(slope);
    // The slope's top passes through (0, 0.5 / cos 30) and rises towards +x; a capsule resting on
    // it has its centre r / cos 30 + halfHeight above the surface under it.
    const auto resting = [](float x) { return (0.5f + 0.35f) / 0.8660254f + 0.55f + x * 0.57735027f; };
    const CharacterId id = world.CreateCharacter(At({0, 2.5f, 0}));
    for (int i = 0; i < 90; ++i)
        Walk(world, id, 0, 0);
    ASSERT_EQ(Ground(world, id), uint8_t(CharacterGround::OnGround));
    EXPECT_NEAR(world.CharacterPosition(id).y, resting(0.0f), 0.05f);
    for (const float vx : {-2.0f, 2.0f})
    {
        const float x = world.CharacterPosition(id).x;
        int off = 0;
        for (int i = 0; i < 60; ++i)
        {
            Walk(world, id, vx, 0);
            off += Ground(world, id) != uint8_t(CharacterGround::OnGround);
        }
        EXPECT_EQ(off, 0) << vx;
        const Float3 p = world.CharacterPosition(id);
        // Up the slope the request slides along it: cos² 30 of it is left across.
        EXPECT_NEAR(p.x - x, vx < 0.0f ? vx : 0.75f * vx, 0.1f) << vx;
        EXPECT_NEAR(p.y, resting(p.x), 0.05f) << vx;
    }
}
