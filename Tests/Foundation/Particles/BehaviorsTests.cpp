/*
 * Runs single behaviors on hand-filled streams, and whole particle systems step by step, and
 * compares the resulting streams with values worked out by hand. ForceStage supplies the streams,
 * generator and context for the single runs; it does not spawn, so tests write the slots directly.
 * QuietSystem prepares a real ParticleSystem whose particles come from explicit spawns, for
 * effects that need the movement and death handling of Step. The groups go from forces through
 * collision to values over lifetime, and end with an allocation check.
 */
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/Effect.h"

#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace foundation;
using core::Float2;
using core::Float3;
using core::Float4;
using core::Random;
using particles::ParticleStreamContainer;
using particles::ParticleStreamId;
using particles::ParticleSystem;
using particles::ParticleUpdateContext;
using particles::StreamElementType;

namespace {

// Up to eight particles with a Velocity stream, a generator and a step of `dt`.
struct ForceStage
{
    // The eight slots bound the alive count a test may pass to the constructor.
    ParticleStreamContainer streams{8};
    Random rng{5, particles::kParticleRandomStream};
    ParticleUpdateContext context;

    explicit ForceStage(int alive, float dt = 0.5f)
    {
        // A new container has no velocity stream and V() dereferences its pointer, so the stream
        // has to exist before a test touches a velocity. Several tests also rely on its values
        // starting at zero.
        streams.EnsureStream(ParticleStreamId::Velocity, StreamElementType::Float3);
        streams.aliveCount = alive;
        context.deltaTime = dt;
        context.time = 1.0f;
        // The context points at this stage's own generator, so a copied stage would go on drawing
        // from the original's. Tests construct stages in place.
        context.random = &rng;
    }
    Float3& P(int i) { return (*streams.Positions())[i]; }
    Float3& V(int i) { return (*streams.Velocities())[i]; }
    float& Age(int i) { return (*streams.Ages())[i]; }
    float& Life(int i) { return (*streams.Lifetimes())[i]; }
    void Run(particles::ParticleBehavior& b) { b.Update(streams, context); }
};

// Steps its own copy of the earlier generator until the states match and returns the number of
// steps, so three particles with three draws each give 9. Up to 63 draws can be counted; with no
// match by then the result is the largest 64-bit value, which differs from the counts expected
// here.
uint64_t BehaviorDrawsBetween(Random before, const Random& after)
{
    for (uint64_t n = 0; n < 64; ++n)
    {
        if (before.State() == after.State())
            return n;
        before.NextU32();
    }
    return ~0ull;
}

// Returns the concrete type, so a test can still set the module's fields before or after handing
// it to a system.
template <typename M>
core::RefPtr<M> MakeModule()
{
    return core::MakeRef<M>(core::DefaultAllocator());
}

core::RefPtr<particles::LifetimeInitializer> LivingFor(float seconds)
{
    auto module = MakeModule<particles::LifetimeInitializer>();
    // Both values are the same, so the lifetime does not depend on a random draw.
    module->lifetime = {seconds, seconds};
    return module;
}

// A system that emits nothing by itself, with particles that live `seconds`.
void QuietSystem(ParticleSystem& system, float seconds = 100.0f)
{
    // With emission off, the alive counts in a test come from its own SpawnAt and SpawnParticles
    // calls.
    system.emitter.isEmitting = false;
    system.AddInitializer(LivingFor(seconds));
}

} // namespace

// --- forces ---------------------------------------------------------------------------------------

TEST(ParticleForces, GravityScalesByMultiplierDirectionAndDt)
{
    // The change per second is 9.81 x multiplier x direction, and the direction is not normalised:
    // one of length 2 doubles the pull to 19.62.
    const struct
    {
        float multiplier;
        Float3 direction;
        float expectedDy; // per second
    } cases[] = {
        {1.0f, Float3(0.0f, -1.0f, 0.0f), -9.81f},
        {1.0f, Float3(0.0f, -2.0f, 0.0f), -19.62f},
        {0.0f, Float3(0.0f, -1.0f, 0.0f), 0.0f},
        {0.5f, Float3(0.0f, 1.0f, 0.0f), 4.905f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expectedDy);
        ForceStage b(2, 0.5f);
        b.V(0) = Float3(1.0f, 2.0f, 3.0f);
        b.V(1) = Float3(-1.0f, 0.0f, 0.0f);
        particles::GravityBehavior gravity;
        gravity.multiplier = c.multiplier;
        gravity.direction = c.direction;
        b.Run(gravity);
        // The step is 0.5, so half of the per-second change is added to the old velocity; in the
        // first row 2 becomes 2 - 4.905.
        EXPECT_FLOAT_EQ(b.V(0).y, 2.0f + c.expectedDy * 0.5f);
        EXPECT_FLOAT_EQ(b.V(1).y, c.expectedDy * 0.5f);
        EXPECT_EQ(b.V(0).x, 1.0f);
        EXPECT_EQ(b.V(0).z, 3.0f);
        if (c.multiplier == 0.0f)
        {
            // Compared exactly: a multiplier of 0 must not disturb the velocity even by rounding.
            EXPECT_EQ(b.V(0), Float3(1.0f, 2.0f, 3.0f));
        }
    }
}

TEST(ParticleForces, DragDampsLinearlyAndStopsWithoutReversing)
{
    // The factor is 1 - drag x dt, held at 0 from below. Drag 4 over 0.125 leaves 0.5; drag 1 over
    // 2 would give -1 and reverse the particle, so it gives 0.
    const struct
    {
        float drag, dt, factor;
    } cases[] = {{1.0f, 0.25f, 0.75f}, {1.0f, 2.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, {4.0f, 0.125f, 0.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dt);
        ForceStage b(1, c.dt);
        b.V(0) = Float3(4.0f, -8.0f, 2.0f);
        particles::DragBehavior drag;
        drag.drag = c.drag;
        b.Run(drag);
        EXPECT_EQ(b.V(0), Float3(4.0f * c.factor, -8.0f * c.factor, 2.0f * c.factor));
    }

    // Drag before gravity damps only the old velocity; after it, the gravity change too.
    particles::DragBehavior drag;
    particles::GravityBehavior gravity;
    ForceStage dragFirst(1, 0.25f), gravityFirst(1, 0.25f);
    // Both stages start with the same velocity, so the order of the two behaviors is the one
    // difference between them.
    dragFirst.V(0) = gravityFirst.V(0) = Float3(0.0f, 4.0f, 0.0f);
    dragFirst.Run(drag);
    dragFirst.Run(gravity);
    gravityFirst.Run(gravity);
    gravityFirst.Run(drag);
    // Drag first gives 4 x 0.75 = 3 and then subtracts 2.4525. Gravity first gives 1.5475, which
    // drag then scales to about 1.16.
    EXPECT_FLOAT_EQ(dragFirst.V(0).y, 3.0f - 9.81f * 0.25f);
    EXPECT_FLOAT_EQ(gravityFirst.V(0).y, (4.0f - 9.81f * 0.25f) * 0.75f);
}

TEST(ParticleForces, WindAddsForceAndAlwaysDrawsThreePerParticle)
{
    ForceStage b(3, 0.5f);
    particles::WindBehavior wind;
    wind.force = Float3(2.0f, -4.0f, 1.0f);
    // Copied before the run so that the draws can be counted afterwards. With the default
    // turbulence the push is exactly force x dt, yet three numbers are drawn for each particle,
    // which keeps the random sequence independent of the setting.
    const Random before = b.rng;
    b.Run(wind);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(b.V(i), Float3(1.0f, -2.0f, 0.5f));
    EXPECT_EQ(BehaviorDrawsBetween(before, b.rng), 9u);

    // The random part stays within turbulence x dt per axis and is new every step.
    wind.turbulence = 2.0f;
    ForceStage t(4, 0.5f);
    t.Run(wind);
    const Float3 first = t.V(0);
    for (int i = 0; i < 4; ++i)
    {
        // Taking away the steady push of force x dt leaves the random part, bounded by 2 x 0.5 = 1
        // on each axis.
        const Float3 j = t.V(i) - Float3(1.0f, -2.0f, 0.5f);
        EXPECT_LE(std::fabs(j.x), 1.0f);
        EXPECT_LE(std::fabs(j.y), 1.0f);
        EXPECT_LE(std::fabs(j.z), 1.0f);
    }
    // The velocity goes back to zero so that the second step starts like the first and a
    // difference can come just from new random numbers.
    t.V(0) = Float3();
    t.Run(wind);
    EXPECT_NE(t.V(0), first);
}

TEST(ParticleForces, TurbulenceIsASmoothFieldThatScrollsWithTime)
{
    particles::TurbulenceBehavior turbulence;
    ForceStage b(1, 0.5f);
    b.P(0) = Float3(0.1f, 0.2f, 0.3f);
    b.context.time = 2.0f;
    turbulence.frequency = 2.0f;
    turbulence.speed = 0.5f;
    b.Run(turbulence);
    // Field coordinates are position x frequency + time x speed, so x becomes 0.1 x 2 + 2 x 0.5 =
    // 1.2. The 0.5 in front of each sine is dt, with the default strength of 1.
    const float X = 0.1f * 2.0f + 1.0f, Y = 0.2f * 2.0f + 1.0f, Z = 0.3f * 2.0f + 1.0f;
    EXPECT_FLOAT_EQ(b.V(0).x, 0.5f * std::sin(1.7f * Y + Z));
    EXPECT_FLOAT_EQ(b.V(0).y, 0.5f * std::sin(1.3f * Z + X));
    EXPECT_FLOAT_EQ(b.V(0).z, 0.5f * std::sin(1.9f * X + Y));
    // Taken after the first run, so the draw count below covers the run with strength 0.
    const Random before = b.rng;

    // Strength 0 changes nothing, and the module stays CPU-only whatever its settings.
    turbulence.strength = 0.0f;
    const Float3 kept = b.V(0);
    b.Run(turbulence);
    EXPECT_EQ(b.V(0), kept);
    EXPECT_EQ(turbulence.Support(), 0u);
    EXPECT_EQ(BehaviorDrawsBetween(before, b.rng), 0u);
    ParticleSystem system(4096, 1);
    // Gravity alone lets the system resolve to the requested Gpu mode. Adding a turbulence module
    // of strength 0 brings it down to Cpu, since support is judged by the module's type and not by
    // its settings. The mode is resolved again after each change to the list, before it is read.
    system.desiredMode = particles::SimulationMode::Gpu;
    system.AddBehavior(MakeModule<particles::GravityBehavior>());
    system.ResolveSimulationMode();
    EXPECT_EQ(system.ResolvedMode(), particles::SimulationMode::Gpu);
    auto still = MakeModule<particles::TurbulenceBehavior>();
    still->strength = 0.0f;
    system.AddBehavior(still);
    system.ResolveSimulationMode();
    EXPECT_EQ(system.ResolvedMode(), particles::SimulationMode::Cpu);

    // Speed 0 holds the field still: the same push at another time; with speed it moves.
    turbulence.strength = 1.0f;
    // A fresh stage for each call leaves time as the one input that varies. The behavior is
    // captured by reference, so the changes to speed below take effect in later calls.
    auto pushAt = [&](float time) {
        ForceStage at(1, 0.5f);
        at.P(0) = Float3(0.1f, 0.2f, 0.3f);
        at.context.time = time;
        at.Run(turbulence);
        return at.V(0);
    };
    turbulence.speed = 0.0f;
    EXPECT_EQ(pushAt(1.0f), pushAt(7.0f));
    turbulence.speed = 1.0f;
    EXPECT_NE(pushAt(1.0f), pushAt(7.0f));
}

TEST(ParticleForces, VortexTurnsAboutItsAxisAndLeavesTheAxisAlone)
{
    // The push is strength x dt along axis x offset, divided by the distance from the axis but by
    // no less than 0.1. At offset (3, 0, 0) from a y axis the cross product is (0, 0, -3), and
    // dividing by 3 gives -1. At offset 0.05 it is -0.05 / 0.1 = -0.5, so the push fades towards
    // the axis instead of jumping.
    const struct
    {
        const char* name;
        Float3 axis;
        Float3 position;
        Float3 expected; // velocity change with strength 2, dt 0.5, centre (0, 1, 0)
    } cases[] = {
        {"at the centre", Float3(0.0f, 1.0f, 0.0f), Float3(0.0f, 1.0f, 0.0f), Float3()},
        {"on the axis", Float3(0.0f, 1.0f, 0.0f), Float3(0.0f, 4.0f, 0.0f), Float3()},
        {"beside the axis", Float3(0.0f, 1.0f, 0.0f), Float3(3.0f, 1.0f, 0.0f), Float3(0.0f, 0.0f, -1.0f)},
        {"a long axis is normalised", Float3(0.0f, 5.0f, 0.0f), Float3(3.0f, 1.0f, 0.0f), Float3(0.0f, 0.0f, -1.0f)},
        {"a zero axis is (0, 1, 0)", Float3(), Float3(3.0f, 1.0f, 0.0f), Float3(0.0f, 0.0f, -1.0f)},
        {"within 0.1 the distance is clamped", Float3(0.0f, 1.0f, 0.0f), Float3(0.05f, 1.0f, 0.0f),
         Float3(0.0f, 0.0f, -0.5f)},
        {"about x", Float3(1.0f, 0.0f, 0.0f), Float3(0.0f, 1.0f, 2.0f), Float3(0.0f, -1.0f, 0.0f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ForceStage b(1, 0.5f);
        b.P(0) = c.position;
        particles::VortexBehavior vortex;
        vortex.strength = 2.0f;
        vortex.center = Float3(0.0f, 1.0f, 0.0f);
        vortex.axis = c.axis;
        b.Run(vortex);
        // Compared with a small tolerance, because normalising the axis and dividing by the
        // distance may round.
        EXPECT_NEAR(b.V(0).x, c.expected.x, 1e-6f);
        EXPECT_NEAR(b.V(0).y, c.expected.y, 1e-6f);
        EXPECT_NEAR(b.V(0).z, c.expected.z, 1e-6f);
    }
}

TEST(ParticleForces, AttractorFallsOffBeyondItsRadiusAndRadialPushesAtOneStrength)
{
    const struct
    {
        float radius;
        Float3 position;
        float expectedX; // velocity change along x, strength 3, dt 0.5, attractor at the origin
    } attractorCases[] = {
        {2.0f, Float3(1.0f, 0.0f, 0.0f), -1.5f},     // within the radius: full strength
        {2.0f, Float3(4.0f, 0.0f, 0.0f), -0.75f},    // twice the radius: half
        {0.0f, Float3(4.0f, 0.0f, 0.0f), -1.5f},     // no falloff
        {-1.0f, Float3(-8.0f, 0.0f, 0.0f), 1.5f},    // no falloff, from the other side
        {2.0f, Float3(0.00005f, 0.0f, 0.0f), 0.0f},  // within 1e-4: nothing
    };
    // Full strength is 3 x 0.5 = 1.5 towards the attractor. Beyond a positive radius it is scaled
    // by radius / distance, 2 / 4 in the second row; a radius of 0 or less switches the falloff
    // off. Very close to the attractor there is no usable direction, so no push is applied.
    for (const auto& c : attractorCases)
    {
        SCOPED_TRACE(c.position.x);
        ForceStage b(1, 0.5f);
        b.P(0) = c.position;
        particles::AttractorBehavior attractor;
        attractor.strength = 3.0f;
        attractor.radius = c.radius;
        b.Run(attractor);
        EXPECT_FLOAT_EQ(b.V(0).x, c.expectedX);
        EXPECT_EQ(b.V(0).y, 0.0f);
    }

    // Radial: strength x dt along the line from the emitter, whatever the distance.
    ForceStage b(4, 0.5f);
    b.context.emitterPosition = Float3(10.0f, 0.0f, 0.0f);
    // Just 0.00005 from the emitter, too close to give a direction, so this particle has to stay
    // at rest.
    b.P(0) = Float3(10.0f, 0.0f, 0.00005f);
    // The offset (3, 4, 0) has length 5, so the direction is (0.6, 0.8, 0). Times 4 x 0.5 = 2 this
    // gives the expected (1.2, 1.6).
    b.P(1) = Float3(13.0f, 4.0f, 0.0f);
    b.P(2) = Float3(10.0f, 100.0f, 0.0f);
    b.P(3) = Float3(9.0f, 0.0f, 0.0f);
    particles::RadialForceBehavior radial;
    radial.strength = 4.0f;
    b.Run(radial);
    EXPECT_EQ(b.V(0), Float3());
    EXPECT_FLOAT_EQ(b.V(1).x, 1.2f);
    EXPECT_FLOAT_EQ(b.V(1).y, 1.6f);
    EXPECT_EQ(b.V(2), Float3(0.0f, 2.0f, 0.0f));
    EXPECT_EQ(b.V(3), Float3(-2.0f, 0.0f, 0.0f));
}

// Positions of a local system are relative to its emitter: the push must come from the origin,
// not from the emitter's world position.
TEST(ParticleForces, RadialPushesFromTheOriginOfALocalSystem)
{
    for (const particles::ParticleSpace space : {particles::ParticleSpace::Local, particles::ParticleSpace::World})
    {
        SCOPED_TRACE(int(space));
        ParticleSystem system(8, 3);
        QuietSystem(system);
        system.simulationSpace = space;
        system.AddBehavior(MakeModule<particles::RadialForceBehavior>());
        system.m_position = Float3(100.0f, 0.0f, 0.0f);
        // Both starting points lie one unit along x from the emitter, each in its own space.
        // Measured from the world position 100, the local particle at 1 would be pushed towards
        // -x.
        const Float3 start = space == particles::ParticleSpace::Local ? Float3(1.0f, 0.0f, 0.0f) : Float3(101.0f, 0.0f, 0.0f);
        system.SpawnAt(1, start, Float3(), Float4(1.0f, 1.0f, 1.0f, 1.0f));
        system.Step(0.5f, Float3());
        ASSERT_EQ(system.AliveCount(), 1);
        // The default strength of 1 over 0.5 gives a velocity of 0.5. The same step then moves the
        // particle by 0.5 x 0.5 = 0.25, so forces act before the movement.
        EXPECT_EQ((*system.Streams().Velocities())[0], Float3(0.5f, 0.0f, 0.0f));
        EXPECT_EQ((*system.Streams().Positions())[0], start + Float3(0.25f, 0.0f, 0.0f));
    }
}

TEST(ParticleForces, EmptySystemsAndMissingVelocityChangeNothingAndDrawNothing)
{
    particles::GravityBehavior gravity;
    particles::DragBehavior drag;
    particles::WindBehavior wind;
    // Turbulence is switched on so that the wind has a random part to leave out when there is
    // nothing to push.
    wind.turbulence = 1.0f;
    particles::TurbulenceBehavior turbulence;
    particles::VortexBehavior vortex;
    particles::AttractorBehavior attractor;
    particles::RadialForceBehavior radial;
    particles::ParticleBehavior* forces[] = {&gravity, &drag, &wind, &turbulence, &vortex, &attractor, &radial};
    for (particles::ParticleBehavior* force : forces)
    {
        SCOPED_TRACE(force->GetType()->name);
        // Declares the Velocity stream and nothing else.
        ParticleStreamContainer declared(4);
        force->DeclareStreams(declared);
        EXPECT_NE(declared.Velocities(), nullptr);
        for (int id = 2; id < particles::kMaxParticleStreams; ++id)
        {
            // Age and Lifetime are skipped because a new container already carries them; a force
            // must not have added any of the other streams checked here.
            if (id != int(ParticleStreamId::Age) && id != int(ParticleStreamId::Lifetime))
            {
                EXPECT_EQ(declared.GetStream(ParticleStreamId(id)), nullptr) << id;
            }
        }
        EXPECT_EQ(force->Support(), force == &turbulence ? 0u : 2u);

        ForceStage empty(0);
        // The slot holds data but the alive count is 0, so a behavior that went by capacity
        // instead of the count would change it.
        empty.V(0) = Float3(1.0f, 2.0f, 3.0f);
        empty.P(0) = Float3(5.0f, 5.0f, 5.0f);
        Random before = empty.rng;
        empty.Run(*force);
        EXPECT_EQ(empty.V(0), Float3(1.0f, 2.0f, 3.0f));
        EXPECT_EQ(empty.rng.State(), before.State());

        // Four particles are alive but there is no velocity stream. Update has to return before it
        // writes or draws, which the unchanged generator state confirms.
        ParticleStreamContainer bare(4);
        bare.aliveCount = 4;
        (*bare.Positions())[0] = Float3(5.0f, 5.0f, 5.0f);
        Random rng(5, particles::kParticleRandomStream);
        before = rng;
        ParticleUpdateContext context;
        context.deltaTime = 0.5f;
        context.random = &rng;
        force->Update(bare, context);
        EXPECT_EQ((*bare.Positions())[0], Float3(5.0f, 5.0f, 5.0f));
        EXPECT_EQ(rng.State(), before.State());
    }
}

// --- collision ------------------------------------------------------------------------------------

TEST(ParticleCollision, GroundPlaneResponses)
{
    // A contact moves the particle out along the normal, multiplies the tangential velocity by 1 -
    // friction and turns the inward part around, scaled by bounce. For (10, -4, 0) with friction
    // 0.1 and bounce 0.5 that gives (9, 2, 0). The loss takes a share of the life that remains:
    // age 2 of 10 with loss 0.5 becomes 2 + 0.5 x 8 = 6. A particle that is inside but already
    // moving out has its position corrected and nothing else.
    const struct
    {
        const char* name;
        float bounce, friction, lifetimeLoss;
        Float3 position, velocity;
        Float3 expectedPosition, expectedVelocity;
        float expectedAge; // age 2 of lifetime 10 before the contact
    } cases[] = {
        {"default", 0.5f, 0.1f, 0.0f, Float3(0, -1, 0), Float3(0, -4, 0), Float3(0, 0, 0), Float3(0, 2, 0), 2.0f},
        {"tangential", 0.5f, 0.1f, 0.0f, Float3(3, -1, 0), Float3(10, -4, 0), Float3(3, 0, 0), Float3(9, 2, 0), 2.0f},
        {"bounce 0 slides", 0.0f, 0.1f, 0.0f, Float3(0, -1, 0), Float3(10, -4, 0), Float3(0, 0, 0), Float3(9, 0, 0), 2.0f},
        {"bounce 1 reflects", 1.0f, 0.1f, 0.0f, Float3(0, -1, 0), Float3(10, -4, 0), Float3(0, 0, 0), Float3(9, 4, 0), 2.0f},
        {"friction 1", 0.5f, 1.0f, 0.0f, Float3(0, -1, 0), Float3(10, -4, 5), Float3(0, 0, 0), Float3(0, 2, 0), 2.0f},
        {"loss 1", 0.5f, 0.1f, 1.0f, Float3(0, -1, 0), Float3(0, -4, 0), Float3(0, 0, 0), Float3(0, 2, 0), 10.0f},
        {"loss 0.5", 0.5f, 0.1f, 0.5f, Float3(0, -1, 0), Float3(0, -4, 0), Float3(0, 0, 0), Float3(0, 2, 0), 6.0f},
        {"inside, moving out", 0.5f, 0.1f, 1.0f, Float3(0, -1, 0), Float3(1, 3, 0), Float3(0, 0, 0), Float3(1, 3, 0), 2.0f},
        {"above", 0.5f, 0.1f, 1.0f, Float3(0, 1, 0), Float3(0, -4, 0), Float3(0, 1, 0), Float3(0, -4, 0), 2.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ForceStage b(1);
        b.P(0) = c.position;
        b.V(0) = c.velocity;
        b.Age(0) = 2.0f;
        b.Life(0) = 10.0f;
        particles::CollisionBehavior collision;
        collision.bounce = c.bounce;
        collision.friction = c.friction;
        collision.lifetimeLoss = c.lifetimeLoss;
        b.Run(collision);
        EXPECT_EQ(b.P(0), c.expectedPosition);
        EXPECT_FLOAT_EQ(b.V(0).x, c.expectedVelocity.x);
        EXPECT_FLOAT_EQ(b.V(0).y, c.expectedVelocity.y);
        EXPECT_FLOAT_EQ(b.V(0).z, c.expectedVelocity.z);
        EXPECT_FLOAT_EQ(b.Age(0), c.expectedAge);
    }

    // A plane normal of length 2 measures and pushes in multiples of its length.
    ForceStage b(1);
    // The measured distance is 2 x -0.5 = -1, and one unit of depth times the normal (0, 2, 0)
    // lifts the particle by 2, from -0.5 to 1.5.
    b.P(0) = Float3(0.0f, -0.5f, 0.0f);
    b.V(0) = Float3(0.0f, -4.0f, 0.0f);
    particles::CollisionBehavior collision;
    collision.planes[0].normal = Float3(0.0f, 2.0f, 0.0f);
    b.Run(collision);
    EXPECT_EQ(b.P(0), Float3(0.0f, 1.5f, 0.0f));
    // The normal part is n x (v . n) = (0, -16, 0), leaving (0, 12, 0) as "tangential".
    EXPECT_EQ(b.V(0).x, 0.0f);
    // The default friction of 0.1 keeps 0.9 of the 12. The bounce adds 0.5 x 8 along a normal of
    // length 2, which is another 8.
    EXPECT_FLOAT_EQ(b.V(0).y, 12.0f * 0.9f + 8.0f);

    // The particle's radius keeps its centre that far above the ground.
    collision = particles::CollisionBehavior();
    collision.radius = 0.25f;
    b.P(0) = Float3(0.0f, 0.1f, 0.0f);
    b.Run(collision);
    EXPECT_EQ(b.P(0), Float3(0.0f, 0.25f, 0.0f));
}

TEST(ParticleCollision, SpheresAndBoxesPushOutOnTheNearestSide)
{
    // The particle's radius of 0.25 enlarges both shapes: the unit sphere acts as one of radius
    // 1.25, and the box with half extents of 0.5 as one of 0.75. At (0.4, -0.1, 0.2) the depths to
    // the box faces are 0.35, 0.65 and 0.55, so it leaves through +x. Touching a face exactly is
    // not a contact.
    const struct
    {
        const char* name;
        bool box;
        Float3 position, velocity;
        Float3 expectedPosition, expectedVelocity;
    } cases[] = {
        {"sphere", false, Float3(0.5f, 0, 0), Float3(-2, 0, 0), Float3(1.25f, 0, 0), Float3(1, 0, 0)},
        {"sphere centre has no way out", false, Float3(0, 0, 0), Float3(-2, 0, 0), Float3(0, 0, 0), Float3(-2, 0, 0)},
        {"sphere outside", false, Float3(0, 1.3f, 0), Float3(0, -2, 0), Float3(0, 1.3f, 0), Float3(0, -2, 0)},
        {"box exits by the least depth", true, Float3(0.4f, -0.1f, 0.2f), Float3(-2, 0, 0), Float3(0.75f, -0.1f, 0.2f),
         Float3(1, 0, 0)},
        {"box exits below", true, Float3(0.1f, -0.6f, 0.2f), Float3(0, 2, 0), Float3(0.1f, -0.75f, 0.2f), Float3(0, -1, 0)},
        {"box ties go to +x", true, Float3(0, 0, 0), Float3(0, 0, 0), Float3(0.75f, 0, 0), Float3(0, 0, 0)},
        {"box face is outside", true, Float3(0.75f, 0, 0), Float3(-2, 0, 0), Float3(0.75f, 0, 0), Float3(-2, 0, 0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ForceStage b(1);
        b.P(0) = c.position;
        b.V(0) = c.velocity;
        particles::CollisionBehavior collision;
        // Without this the default ground plane would also act on the particles below y = 0.25,
        // such as the one that leaves the box downwards.
        collision.planeCount = 0;
        collision.radius = 0.25f;
        collision.friction = 0.0f;
        (c.box ? collision.boxCount : collision.sphereCount) = 1;
        // The line above selects by reference which count becomes 1, so the other shape list stays
        // empty.
        b.Run(collision);
        EXPECT_FLOAT_EQ(b.P(0).x, c.expectedPosition.x);
        EXPECT_FLOAT_EQ(b.P(0).y, c.expectedPosition.y);
        EXPECT_FLOAT_EQ(b.P(0).z, c.expectedPosition.z);
        EXPECT_EQ(b.V(0), c.expectedVelocity);
    }
}

TEST(ParticleCollision, ContactsRespondEachAndCountsAreClampedWhereUsed)
{
    // Two planes: each contact moves, responds and takes its lifetime loss.
    ForceStage b(1);
    b.P(0) = Float3(-1.0f, -1.0f, 0.0f);
    b.V(0) = Float3(-4.0f, -4.0f, 0.0f);
    b.Age(0) = 0.0f;
    b.Life(0) = 10.0f;
    particles::CollisionBehavior collision;
    collision.planeCount = 2;
    collision.planes[1].normal = Float3(1.0f, 0.0f, 0.0f);
    collision.lifetimeLoss = 0.5f;
    b.Run(collision);
    EXPECT_EQ(b.P(0), Float3());
    // The ground turns y from -4 into 2 and friction leaves x at -3.6. The second plane then turns
    // x into 1.8 and takes a tenth off y, which also ends at 1.8.
    EXPECT_FLOAT_EQ(b.V(0).x, 1.8f);
    EXPECT_FLOAT_EQ(b.V(0).y, 1.8f);
    // Each loss applies to what the previous one left: half of 10 gives age 5, and half of the
    // remaining 5 gives 7.5.
    EXPECT_FLOAT_EQ(b.Age(0), 7.5f);

    // A count of 7 acts as 4 (the fourth plane lifts the particle); -2 as 0 (the sphere around
    // the particle is ignored).
    ForceStage c(1);
    c.P(0) = Float3(0.0f, 1.0f, 0.0f);
    particles::CollisionBehavior clamped;
    clamped.planeCount = 7;
    // The first three planes lie at height 0, below the particle at y = 1, so just the last usable
    // slot can lift it to 5.
    clamped.planes[3].distance = 5.0f;
    clamped.sphereCount = -2;
    clamped.spheres[0].radius = 100.0f;
    clamped.boxCount = 9;
    c.Run(clamped);
    EXPECT_EQ(c.P(0), Float3(0.0f, 5.0f, 0.0f));
    // The clamping works on a value of its own; the stored counts are still what was set.
    EXPECT_EQ(clamped.planeCount, 7);
    EXPECT_EQ(clamped.sphereCount, -2);

    // Without velocity or without particles nothing happens; without age, no lifetime loss.
    ParticleStreamContainer bare(2);
    bare.aliveCount = 1;
    (*bare.Positions())[0] = Float3(0.0f, -1.0f, 0.0f);
    ParticleUpdateContext context;
    collision.Update(bare, context);
    EXPECT_EQ((*bare.Positions())[0], Float3(0.0f, -1.0f, 0.0f));
    Float3 position(0.0f, -1.0f, 0.0f), velocity(0.0f, -4.0f, 0.0f);
    // Called directly with a signed distance of -1 and no age or lifetime streams: the particle
    // moves one unit along the normal and the speed of 4 comes back as 2, with no age to update.
    collision.Resolve(position, velocity, Float3(0.0f, 1.0f, 0.0f), -1.0f, nullptr, nullptr, 0);
    EXPECT_EQ(position, Float3());
    EXPECT_EQ(velocity, Float3(0.0f, 2.0f, 0.0f));
    // With the streams the inward contact takes its loss; the outward one does not.
    (*bare.Ages())[1] = 2.0f;
    (*bare.Lifetimes())[1] = 4.0f;
    velocity = Float3(0.0f, -4.0f, 0.0f);
    // This call moves the particle to y = 0.5 and turns the velocity outwards. Age 2 of 4 with
    // loss 0.5 becomes 3.
    collision.Resolve(position, velocity, Float3(0.0f, 1.0f, 0.0f), -0.5f, bare.Ages(), bare.Lifetimes(), 1);
    EXPECT_EQ((*bare.Ages())[1], 3.0f);
    // The velocity is now outward, so the same call corrects the position by another 0.5 but
    // leaves the age at 3.
    collision.Resolve(position, velocity, Float3(0.0f, 1.0f, 0.0f), -0.5f, bare.Ages(), bare.Lifetimes(), 1);
    EXPECT_EQ((*bare.Ages())[1], 3.0f);
    EXPECT_EQ(position, Float3(0.0f, 1.0f, 0.0f));
}

TEST(ParticleCollision, InASystemLifetimeLossKillsAndFastParticlesTunnelThinBoxes)
{
    // Loss 1 on the first inward contact: the particle dies at the end of that step.
    {
        ParticleSystem system(8, 1);
        QuietSystem(system, 10.0f);
        auto collision = MakeModule<particles::CollisionBehavior>();
        // A loss of 1 takes the whole remaining life, so the age reaches the lifetime of 10
        // seconds within a single short step.
        collision->lifetimeLoss = 1.0f;
        system.AddBehavior(collision);
        system.SpawnAt(1, Float3(0.0f, -1.0f, 0.0f), Float3(0.0f, -4.0f, 0.0f), Float4(1, 1, 1, 1));
        system.Step(1.0f / 60.0f, Float3());
        EXPECT_EQ(system.AliveCount(), 0);
        EXPECT_EQ(system.DeathEvents().Size(), 1u);
    }
    // 2 units per step through a box 0.1 thick: never seen inside it. A plane, a half-space,
    // catches the same particle on the next step.
    for (const bool plane : {false, true})
    {
        SCOPED_TRACE(plane ? "plane" : "box");
        ParticleSystem system(8, 1);
        QuietSystem(system);
        auto collision = MakeModule<particles::CollisionBehavior>();
        collision->planeCount = plane ? 1 : 0;
        collision->boxCount = plane ? 0 : 1;
        // The box reaches from -0.05 to 0.05 in y. The particle goes from 1 to -1 in one step, and
        // neither end lies inside.
        collision->boxes[0].halfExtents = Float3(1.0f, 0.05f, 1.0f);
        collision->bounce = 1.0f;
        system.AddBehavior(collision);
        system.SpawnAt(1, Float3(0.0f, 1.0f, 0.0f), Float3(0.0f, -60.0f, 0.0f), Float4(1, 1, 1, 1));
        system.Step(1.0f / 30.0f, Float3());
        system.Step(1.0f / 30.0f, Float3());
        const Float3 p = (*system.Streams().Positions())[0];
        const Float3 v = (*system.Streams().Velocities())[0];
        if (plane)
        {
            // The plane puts the particle back at y = 0 and bounce 1 turns the full speed around,
            // so one movement of 2 units upwards ends at 2. The box leaves it to fall on from -1
            // to -3.
            EXPECT_FLOAT_EQ(p.y, 2.0f);
            EXPECT_EQ(v, Float3(0.0f, 60.0f, 0.0f));
        }
        else
        {
            EXPECT_FLOAT_EQ(p.y, -3.0f);
            EXPECT_EQ(v, Float3(0.0f, -60.0f, 0.0f));
        }
    }
}

// The collision acts on where each step leaves a particle: falling, bouncing and sliding particles
// are never on the far side of the ground (where they would be drawn), whatever the step rate and
// wherever gravity stands in the list.
TEST(ParticleCollision, NoParticleEndsAStepBelowItsGround)
{
    // The cases mix step rates from 30 to 240 Hz, both positions of gravity in the list, and
    // bounces from 0 to 1.
    const struct
    {
        float hz;
        bool gravityFirst;
        float bounce;
    } cases[] = {
        {30.0f, true, 0.5f},   {30.0f, false, 0.5f}, {60.0f, true, 0.0f},  {60.0f, false, 1.0f},
        {120.0f, true, 0.3f},  {144.0f, false, 0.3f}, {240.0f, true, 0.8f}, {240.0f, false, 0.0f},
    };
    constexpr float kGround = -2.0f;
    constexpr float kRadius = 0.05f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, gravity " << (c.gravityFirst ? "first" : "last")
                                        << ", bounce " << c.bounce);
        ParticleSystem system(512, 7);
        // 60 particles a second that live 4 seconds make at most about 240 at once, well below the
        // capacity of 512, so spawning is not cut short.
        system.emitter.spawnRate = 60.0f;
        system.AddInitializer(LivingFor(4.0f));
        auto velocity = MakeModule<particles::VelocityInitializer>();
        velocity->baseVelocity = Float3(0.0f, -4.0f, 0.0f);
        velocity->randomness = Float3(3.0f, 5.0f, 3.0f);
        system.AddInitializer(velocity);
        auto gravity = MakeModule<particles::GravityBehavior>();
        gravity->multiplier = 3.0f;
        auto ground = MakeModule<particles::CollisionBehavior>();
        ground->planes[0] = {Float3(0.0f, 1.0f, 0.0f), kGround};
        ground->radius = kRadius;
        ground->bounce = c.bounce;
        // Behaviors run in the order they were added, so the module is inserted on one side of the
        // collision or the other.
        if (c.gravityFirst)
            system.AddBehavior(gravity);
        system.AddBehavior(ground);
        if (!c.gravityFirst)
            system.AddBehavior(gravity);
        float lowest = 1e9f;
        int seen = 0;
        for (int step = 0; step < 600; ++step)
        {
            system.Step(1.0f / c.hz, Float3());
            // The stream pointer and the alive count are read after each step, so they describe
            // the particles as that step left them.
            const Float3* p = system.Streams().Positions()->Data();
            for (int i = 0; i < system.AliveCount(); ++i)
                lowest = std::min(lowest, p[i].y);
            seen += system.AliveCount();
        }
        // Makes sure that particles were really examined; with none, lowest would stay at 1e9 and
        // the check below would pass by itself.
        ASSERT_GT(seen, 1000);
        // The particle's radius counts too, so centres have to stay at or above -1.95, with a
        // small allowance for rounding.
        EXPECT_GE(lowest, kGround + kRadius - 1e-4f);
    }
}

// --- over lifetime --------------------------------------------------------------------------------

TEST(ParticleOverLifetime, EmptyCurvesLeaveValuesAloneButRotationStillTurns)
{
    particles::ColorOverLifetimeBehavior color;
    particles::AlphaOverLifetimeBehavior alpha;
    particles::SizeOverLifetimeBehavior size;
    particles::RotationOverLifetimeBehavior rotation;
    particles::SpeedOverLifetimeBehavior speed;
    particles::ParticleBehavior* all[] = {&color, &alpha, &size, &rotation, &speed};
    ForceStage b(2, 0.5f);
    for (particles::ParticleBehavior* module : all)
    {
        // The streams have to be declared before the loop below writes into them, as a missing
        // stream gives a null pointer.
        module->DeclareStreams(b.streams);
        EXPECT_EQ(module->Support(), 2u);
    }
    for (int i = 0; i < 2; ++i)
    {
        (*b.streams.Colors())[i] = Float4(0.1f, 0.2f, 0.3f, 0.4f);
        (*b.streams.Sizes())[i] = Float2(2.0f, 3.0f);
        (*b.streams.RotationSpeeds())[i] = 4.0f;
        b.V(i) = Float3(1.0f, 0.0f, 0.0f);
        (*b.streams.StartVelocities())[i] = Float3(5.0f, 0.0f, 0.0f);
        b.Age(i) = 0.5f;
        b.Life(i) = 1.0f;
    }
    for (particles::ParticleBehavior* module : all)
        b.Run(*module);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ((*b.streams.Colors())[i], Float4(0.1f, 0.2f, 0.3f, 0.4f));
        EXPECT_EQ((*b.streams.Sizes())[i], Float2(2.0f, 3.0f));
        // Without a curve the rotation speed counts in full: 4 x 0.5 turns the particle by 2.
        EXPECT_EQ((*b.streams.Rotations())[i], 2.0f);
        EXPECT_EQ(b.V(i), Float3(1.0f, 0.0f, 0.0f));
    }

    // A curve scales the rotation speed at the particle's life ratio.
    rotation.curve = particles::ParticleCurveFloat::Linear(0.0f, 2.0f);
    b.Run(rotation);
    // At age 0.5 of 1 the curve from 0 to 2 gives 1, so another 1 x 4 x 0.5 is added to the
    // earlier 2.
    EXPECT_FLOAT_EQ((*b.streams.Rotations())[0], 2.0f + 1.0f * 4.0f * 0.5f);

    // Missing streams: nothing happens and nothing is reached.
    ParticleStreamContainer bare(2);
    bare.aliveCount = 2;
    // The curves are filled first, so that an empty curve cannot be the reason why nothing
    // happens. The rotation curve was already set above.
    color.curve = particles::ParticleCurveColor::Constant(Float4(1, 0, 0, 1));
    size.curve = particles::ParticleCurveFloat2::Constant(Float2(1, 1));
    speed.curve = particles::ParticleCurveFloat::Constant(2.0f);
    alpha.curve = particles::ParticleCurveFloat::Constant(0.5f);
    for (particles::ParticleBehavior* module : all)
        module->Update(bare, b.context);
    // Update must not create the stream it misses; that is left to DeclareStreams.
    EXPECT_EQ(bare.Colors(), nullptr);
}

TEST(ParticleOverLifetime, CurvesReplaceAtTheLifeRatioInListOrder)
{
    particles::ColorOverLifetimeBehavior color;
    color.curve = particles::ParticleCurveColor::Linear(Float4(0, 0, 0, 0), Float4(1, 0.5f, 0.25f, 1));
    particles::AlphaOverLifetimeBehavior alpha;
    alpha.curve = particles::ParticleCurveFloat::Constant(0.75f);
    particles::SizeOverLifetimeBehavior size;
    size.curve = particles::ParticleCurveFloat2::Constant(Float2(2.0f, 4.0f));

    ForceStage b(4);
    // The alpha behavior writes into the colour stream too, so declaring the streams of color
    // covers both.
    color.DeclareStreams(b.streams);
    size.DeclareStreams(b.streams);
    const float ages[] = {0.5f, 3.0f, 1.0f, 1.0f};
    // The life ratio is age / lifetime held at 1 from above. A lifetime of 0 or less also counts
    // as 1, which avoids the division.
    const float lifetimes[] = {1.0f, 2.0f, 0.0f, -1.0f}; // half; over its life; lifetime <= 0
    for (int i = 0; i < 4; ++i)
    {
        b.Age(i) = ages[i];
        b.Life(i) = lifetimes[i];
    }
    b.Run(color);
    b.Run(alpha);
    b.Run(size);
    // Halfway along, the colour curve gives (0.5, 0.25, 0.125, 0.5). The alpha curve then replaces
    // the last component with 0.75 rather than multiplying it.
    EXPECT_EQ((*b.streams.Colors())[0], Float4(0.5f, 0.25f, 0.125f, 0.75f));
    for (int i = 1; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ((*b.streams.Colors())[i], Float4(1, 0.5f, 0.25f, 0.75f)); // evaluated at t = 1
        EXPECT_EQ((*b.streams.Sizes())[i], Float2(2.0f, 4.0f));
    }

    // The reverse order keeps the colour curve's alpha too.
    b.Run(alpha);
    b.Run(color);
    // Colour now runs last and writes all four components, so its own alpha of 0.5 replaces the
    // 0.75.
    EXPECT_EQ((*b.streams.Colors())[0], Float4(0.5f, 0.25f, 0.125f, 0.5f));
}

TEST(ParticleOverLifetime, SpeedScalesTheSpawnSpeedAndKeepsParticlesAtRest)
{
    // The new speed is the curve value's size times the length of the start velocity, along the
    // current direction: 0.5 x 4 gives (0, 2, 0) in the first row. A negative value turns the
    // particle around just when it still moves along its start velocity, so one already going back
    // keeps its direction. A particle at rest has no direction to scale and stays at rest.
    const struct
    {
        const char* name;
        float c;
        Float3 velocity, start, expected;
    } cases[] = {
        {"keeps the direction", 0.5f, Float3(0, 3, 0), Float3(4, 0, 0), Float3(0, 2, 0)},
        {"at rest stays at rest", 1.0f, Float3(0, 0, 0), Float3(4, 0, 0), Float3(0, 0, 0)},
        {"spawned at rest is stopped", 1.0f, Float3(0, 3, 0), Float3(0, 0, 0), Float3(0, 0, 0)},
        {"negative reverses", -1.0f, Float3(4, 0, 0), Float3(4, 0, 0), Float3(-4, 0, 0)},
        {"negative holds a reversed particle", -1.0f, Float3(-4, 0, 0), Float3(4, 0, 0), Float3(-4, 0, 0)},
        {"negative, across the start", -0.5f, Float3(0, 2, 0), Float3(4, 0, 0), Float3(0, 2, 0)},
        {"positive keeps a particle gravity turned", 1.0f, Float3(0, -3, 0), Float3(0, 4, 0), Float3(0, -4, 0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ForceStage b(1);
        particles::SpeedOverLifetimeBehavior speed;
        speed.curve = particles::ParticleCurveFloat::Constant(c.c);
        speed.DeclareStreams(b.streams);
        b.V(0) = c.velocity;
        (*b.streams.StartVelocities())[0] = c.start;
        b.Run(speed);
        EXPECT_EQ(b.V(0), c.expected);
    }
}

// A curve value of -1 keeps the particle moving back at its spawn speed step after step, rather
// than flipping its direction every step.
TEST(ParticleOverLifetime, NegativeSpeedMovesBackSteadily)
{
    ParticleSystem system(8, 1);
    QuietSystem(system);
    auto velocity = MakeModule<particles::VelocityInitializer>();
    velocity->baseVelocity = Float3(3.0f, 0.0f, 0.0f);
    system.AddInitializer(velocity);
    auto speed = MakeModule<particles::SpeedOverLifetimeBehavior>();
    speed->curve = particles::ParticleCurveFloat::Constant(-1.0f);
    system.AddBehavior(speed);
    system.SpawnParticles(1);
    const float dt = 0.25f;
    float x = 0.0f;
    for (int step = 0; step < 10; ++step)
    {
        system.Step(dt, Float3());
        // Each step moves the particle back by 3 x 0.25 = 0.75, starting with the first one, so
        // the velocity is already reversed before that step's movement.
        x -= 3.0f * dt;
        ASSERT_EQ(system.AliveCount(), 1);
        // Checked after each step, since a direction that flipped every time would still be right
        // on every other one.
        EXPECT_EQ((*system.Streams().Velocities())[0], Float3(-3.0f, 0.0f, 0.0f)) << step;
        EXPECT_FLOAT_EQ((*system.Streams().Positions())[0].x, x) << step;
    }
}

TEST(ParticleOverLifetime, RotationsAdvanceOnlyWithTheRotationBehavior)
{
    for (const bool withBehavior : {false, true})
    {
        SCOPED_TRACE(withBehavior);
        ParticleSystem system(8, 2);
        QuietSystem(system);
        auto rotation = MakeModule<particles::RotationInitializer>();
        rotation->rotation = {1.0f, 1.0f};
        // Four steps of 0.25 make one second, so a speed of 2 takes the rotation from 1 to 3 when
        // the rotation behavior is present.
        rotation->rotationSpeed = {2.0f, 2.0f};
        system.AddInitializer(rotation);
        system.AddBehavior(MakeModule<particles::GravityBehavior>());
        if (withBehavior)
            system.AddBehavior(MakeModule<particles::RotationOverLifetimeBehavior>());
        system.SpawnParticles(3);
        for (int step = 0; step < 4; ++step)
            system.Step(0.25f, Float3());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ((*system.Streams().Rotations())[i], withBehavior ? 3.0f : 1.0f);
    }
}

TEST(ParticleBehaviorAllocations, StepsWithEveryBehaviorAllocateNothing)
{
    if (!ENGINE_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    ParticleSystem system(256, 9);
    // 600 particles a second living half a second would need 300 slots, more than the 256 there
    // are, so the counted second includes spawning, deaths and a crowded container.
    system.emitter.spawnRate = 600.0f;
    system.AddInitializer(LivingFor(0.5f));
    system.AddInitializer(MakeModule<particles::VelocityInitializer>());
    system.AddInitializer(MakeModule<particles::RotationInitializer>());
    system.AddBehavior(MakeModule<particles::GravityBehavior>());
    system.AddBehavior(MakeModule<particles::DragBehavior>());
    system.AddBehavior(MakeModule<particles::WindBehavior>());
    system.AddBehavior(MakeModule<particles::TurbulenceBehavior>());
    system.AddBehavior(MakeModule<particles::VortexBehavior>());
    system.AddBehavior(MakeModule<particles::AttractorBehavior>());
    system.AddBehavior(MakeModule<particles::RadialForceBehavior>());
    auto collision = MakeModule<particles::CollisionBehavior>();
    // Spheres and boxes are off by default; one of each takes the shape loops beyond the ground
    // plane.
    collision->sphereCount = 1;
    collision->boxCount = 1;
    system.AddBehavior(collision);
    auto color = MakeModule<particles::ColorOverLifetimeBehavior>();
    color->curve = particles::ParticleCurveColor::FadeAlpha(Float4(1, 1, 1, 1), 0.5f);
    system.AddBehavior(color);
    auto alpha = MakeModule<particles::AlphaOverLifetimeBehavior>();
    alpha->curve = particles::ParticleCurveFloat::FadeOut(1.0f, 0.5f);
    system.AddBehavior(alpha);
    auto size = MakeModule<particles::SizeOverLifetimeBehavior>();
    size->curve = particles::ParticleCurveFloat2::Linear(Float2(0, 0), Float2(1, 1));
    system.AddBehavior(size);
    system.AddBehavior(MakeModule<particles::RotationOverLifetimeBehavior>());
    auto speed = MakeModule<particles::SpeedOverLifetimeBehavior>();
    speed->curve = particles::ParticleCurveFloat::Linear(1.0f, 0.0f);
    system.AddBehavior(speed);
    // One step runs before the first reading, so that work done once at the start is not counted
    // against the later steps.
    system.Step(1.0f / 60.0f, Float3());
    const uint64_t before = test::ThreadAllocations();
    for (int i = 0; i < 60; ++i)
        system.Step(1.0f / 60.0f, Float3());
    EXPECT_EQ(test::ThreadAllocations(), before);
    // Shows that the counted steps had particles to work on; an empty system would pass the
    // allocation check without running the behaviors' loops.
    EXPECT_GT(system.AliveCount(), 100);
}
