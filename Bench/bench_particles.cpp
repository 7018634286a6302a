// CPU particle simulation and render extraction speed (the extraction cases are described where
// they begin, below). Simulation: one system of capacity 100,000 stepped by 1/60 s after 60 warm-up
// steps, against floors that do the same arithmetic in hand-written loops over plain
// structure-of-arrays floats.
//
// ParticleSystem/Step100k: 100,000 live particles that never die (lifetimes of 1e6 s, ages spread
// over the first 90 % of it so the curves are met all along their keys), behaviors Gravity, Drag,
// Turbulence, ColorOverLifetime (3 keys), SizeOverLifetime (2 keys) and RotationOverLifetime;
// one iteration is one Step. FlatLoop/Step100k, its floor, runs one pass per behavior in the same
// order over the same starting values, the curves evaluated inline, then the same integration of
// positions and ages.
//
// ParticleSystem/Churn100k: a steady state of lifetime 1 s and 100,000 spawns per second with
// initializers Position (Sphere), Velocity (Cone), Lifetime, Color and Size and behaviors Gravity
// and Collision (one plane). FlatLoop/Churn100k makes the same draws from the same Random for its
// spawns, runs the same two passes and integration, and removes the dead by the same backward
// swap-remove, in plain loops.
//
// The ParticleSystem cases report what a steady step allocates (calls and bytes of the C heap on
// this thread) and how many particles were live; the floors report the largest difference of
// their positions from the system's after the same steps (Step100k), to show both sides compute
// the same thing.
#include "Engine/Particles/ParticleComponents.h"
#include "Engine/Particles/ParticleDomain.h"
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/Effect.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Scene/Scene.h"

#include "Support/AllocationCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace foundation;
using core::Float2;
using core::Float3;
using core::Float4;
using particles::ParticleSystem;

namespace {

// Both the stepped system and the churn system are built with this capacity. FlatChurn also sizes
// its arrays by it and stops spawning there, so the two churn sides hit the same ceiling.
constexpr int kCapacity = 100000;
constexpr float kStep = 1.0f / 60.0f;
// 60 steps of 1/60 s make one second, which is one full particle lifetime in the churn cases. By
// then their population has built up, and deaths begin to balance spawns.
constexpr int kWarmSteps = 60;
// The oldest particle starts near 900,000 s, so it would need about six million steps to die. One
// step moves the age ratio by roughly 1.7e-8, so the measured work stays the same from one
// iteration to the next.
constexpr float kLongLife = 1.0e6f;

// Each call makes a separate module on the default allocator. The callers set its fields through
// the returned pointer and hand the same pointer to the system.
template <typename M>
core::RefPtr<M> Make()
{
    return core::MakeRef<M>(core::DefaultAllocator());
}

// Shared by StepScene and FlatStep so both sides evaluate the same keys. FlatStep::Step indexes
// keys 0, 1 and 2 directly, so adding or removing a key here means rewriting its colour pass.
particles::ParticleCurveColor StepColorCurve()
{
    particles::ParticleCurveColor curve;
    curve.AddKey(0.0f, Float4(1.0f, 1.0f, 1.0f, 1.0f));
    curve.AddKey(0.4f, Float4(1.0f, 0.6f, 0.2f, 0.8f));
    curve.AddKey(1.0f, Float4(0.2f, 0.2f, 0.2f, 0.0f));
    return curve;
}

// The two keys carry tangents as well as values, which makes the curve Hermite rather than linear.
// FlatStep::Step reads the outgoing tangent of key 0 and the incoming tangent of key 1, and
// assumes there are exactly two keys.
particles::ParticleCurveFloat2 StepSizeCurve()
{
    particles::ParticleCurveFloat2 curve;
    curve.AddKey(0.0f, Float2(0.1f, 0.2f), Float2(0.0f, 0.0f), Float2(1.0f, 0.5f));
    curve.AddKey(1.0f, Float2(1.0f, 0.6f), Float2(-0.5f, 0.0f), Float2(0.0f, 0.0f));
    return curve;
}

// The Step100k system, spawned full, its ages spread, then warmed.
struct StepScene
{
    ParticleSystem system{kCapacity, 11};

    StepScene()
    {
        // No particles come from the emitter. The whole population comes from the single
        // SpawnParticles call below, so the live count stays at the capacity.
        system.emitter.isEmitting = false;
        auto position = Make<particles::PositionInitializer>();
        position->shape = particles::EmissionShape::Sphere(5.0f, false);
        system.AddInitializer(position);
        auto velocity = Make<particles::VelocityInitializer>();
        velocity->randomness = Float3(2.0f, 2.0f, 2.0f);
        system.AddInitializer(velocity);
        auto lifetime = Make<particles::LifetimeInitializer>();
        lifetime->lifetime = {kLongLife, kLongLife};
        system.AddInitializer(lifetime);
        system.AddInitializer(Make<particles::ColorInitializer>());
        system.AddInitializer(Make<particles::SizeInitializer>());
        system.AddInitializer(Make<particles::RotationInitializer>());

        // The order in which behaviors are added is the order of the passes in FlatStep::Step.
        // Drag scales the velocity after gravity has been added but before turbulence is, so
        // swapping two of them changes the result, and both sides must change together.
        system.AddBehavior(Make<particles::GravityBehavior>());
        auto drag = Make<particles::DragBehavior>();
        drag->drag = 0.2f;
        system.AddBehavior(drag);
        system.AddBehavior(Make<particles::TurbulenceBehavior>());
        auto color = Make<particles::ColorOverLifetimeBehavior>();
        color->curve = StepColorCurve();
        system.AddBehavior(color);
        auto size = Make<particles::SizeOverLifetimeBehavior>();
        size->curve = StepSizeCurve();
        system.AddBehavior(size);
        system.AddBehavior(Make<particles::RotationOverLifetimeBehavior>());

        // Spawning comes after the setup and before the ages are overwritten. Particle i then gets
        // the ratio 0.9 * i / 100,000: particle 50,000 starts at 450,000 s, ratio 0.45. Those
        // below about index 44,444 lie on the first colour segment (up to 0.4) and the rest on the
        // second.
        system.SpawnParticles(kCapacity);
        float* ages = system.Streams().Ages()->Data();
        for (int i = 0; i < kCapacity; ++i)
            ages[i] = 0.9f * kLongLife * float(i) / float(kCapacity);
    }
    void Step() { system.Step(kStep, Float3()); }
};

// The same particles as plain arrays, stepped by hand.
struct FlatStep
{
    std::vector<float> px, py, pz, vx, vy, vz, r, g, b, a, sx, sy, rot, spin, age, life;
    float time = 0.0f;
    particles::ParticleCurveColor color = StepColorCurve();
    particles::ParticleCurveFloat2 size = StepSizeCurve();

    // Splits the vector streams of a live system into one array per component. The colour, size,
    // rotation and rotation speed streams are dereferenced directly, so the source must have them,
    // as StepScene's does. Nothing is shared afterwards, and stepping one side leaves the other
    // alone.
    explicit FlatStep(const ParticleSystem& from)
    {
        const particles::ParticleStreamContainer& s = from.Streams();
        const int n = from.AliveCount();
        for (std::vector<float>* v : {&px, &py, &pz, &vx, &vy, &vz, &r, &g, &b, &a, &sx, &sy, &rot, &spin, &age, &life})
            v->resize(size_t(n));
        for (int i = 0; i < n; ++i)
        {
            const Float3 p = (*s.Positions())[i], v = (*s.Velocities())[i];
            const Float4 c = (*s.Colors())[i];
            const Float2 z = (*s.Sizes())[i];
            px[i] = p.x, py[i] = p.y, pz[i] = p.z, vx[i] = v.x, vy[i] = v.y, vz[i] = v.z;
            r[i] = c.x, g[i] = c.y, b[i] = c.z, a[i] = c.w, sx[i] = z.x, sy[i] = z.y;
            rot[i] = (*s.Rotations())[i], spin[i] = (*s.RotationSpeeds())[i];
            age[i] = (*s.Ages())[i], life[i] = (*s.Lifetimes())[i];
        }
        // The turbulence phase depends on the total time, so the copy must take over the clock as
        // well as the particles. Starting from zero would give different velocities from the first
        // step on.
        time = from.TotalTime();
    }

    // Normalised age for the curves. The negated test also catches a NaN lifetime and, like zero
    // or a negative one, sends it to the end of the curve. Only the upper side is clamped here,
    // because the curve passes already treat a ratio at or below their first key as that key.
    static float Ratio(float ageValue, float lifeValue)
    {
        if (!(lifeValue > 0.0f))
            return 1.0f;
        const float t = ageValue / lifeValue;
        return t > 1.0f ? 1.0f : t;
    }

    void Step()
    {
        const int n = int(px.size());
        const float dt = kStep;
        // The clock moves before the passes, so turbulence sees the time at the end of the step.
        // Ages move last, so the curves see the ages from before it.
        time += dt;
        // Gravity, default: direction (0, -1, 0).
        const float k = (1.0f * 9.81f) * dt;
        // For one step k is 9.81 / 60 = 0.1635, so vy drops by that amount. The zero components
        // are still multiplied and added, as they would be for an arbitrary direction.
        const float gx = k * 0.0f, gy = k * -1.0f, gz = k * 0.0f;
        for (int i = 0; i < n; ++i)
        {
            vx[i] += gx;
            vy[i] += gy;
            vz[i] += gz;
        }
        // Drag 0.2.
        const float raw = 1.0f - 0.2f * dt;
        // At 1/60 s the factor is 1 - 0.2 / 60, about 0.9967. The clamp matters only when drag
        // times dt exceeds 1, here for a step over 5 s, where a negative factor would turn
        // velocities around.
        const float f = raw > 0.0f ? raw : 0.0f;
        for (int i = 0; i < n; ++i)
        {
            vx[i] *= f;
            vy[i] *= f;
            vz[i] *= f;
        }
        // Turbulence, default: strength, frequency and speed 1.
        const float phase = time * 1.0f;
        const float kt = 1.0f * dt;
        for (int i = 0; i < n; ++i)
        {
            // Adding the same phase to all three coordinates slides the sine field through space
            // as time passes. Positions are only read in this pass, so every particle samples the
            // field where the previous step left it, and no axis changes a velocity by more than
            // 1/60 per step.
            const float X = px[i] * 1.0f + phase, Y = py[i] * 1.0f + phase, Z = pz[i] * 1.0f + phase;
            vx[i] += kt * std::sin(1.7f * Y + Z);
            vy[i] += kt * std::sin(1.3f * Z + X);
            vz[i] += kt * std::sin(1.9f * X + Y);
        }
        // Colour over lifetime: three keys, linear per channel, flat outside.
        const particles::CurveKeyColor* ck = color.keys;
        for (int i = 0; i < n; ++i)
        {
            const float t = Ratio(age[i], life[i]);
            Float4 c;
            if (t <= ck[0].time)
                c = ck[0].color;
            else if (t >= ck[2].time)
                c = ck[2].color;
            else
            {
                // Picks the segment by its upper key, since the ends have been handled above. For
                // t = 0.7 the middle key at 0.4 is too early, so j = 2, d = 0.6 and u = 0.5, which
                // gives the colour (0.6, 0.4, 0.2, 0.4).
                const int j = ck[1].time >= t ? 1 : 2;
                const float d = ck[j].time - ck[j - 1].time;
                // Two keys at nearly the same time would divide by almost zero, so such a segment
                // yields its lower key instead.
                const float u = d > 0.000001f ? (t - ck[j - 1].time) / d : 0.0f;
                const Float4 p = ck[j - 1].color, q = ck[j].color;
                c = Float4(p.x + (q.x - p.x) * u, p.y + (q.y - p.y) * u, p.z + (q.z - p.z) * u, p.w + (q.w - p.w) * u);
            }
            r[i] = c.x, g[i] = c.y, b[i] = c.z, a[i] = c.w;
        }
        // Size over lifetime: two Hermite keys per component.
        const float t0 = size.times[0], t1 = size.times[1];
        // The keys are read once before the loop because they are the same for every particle.
        // Only the tangents that face the segment between the two keys take part.
        const Float2 v0 = size.values[0], v1 = size.values[1], o0 = size.tangentsOut[0], i1 = size.tangentsIn[1];
        for (int i = 0; i < n; ++i)
        {
            const float t = Ratio(age[i], life[i]);
            if (t <= t0)
            {
                sx[i] = v0.x, sy[i] = v0.y;
                continue;
            }
            if (t >= t1)
            {
                sx[i] = v1.x, sy[i] = v1.y;
                continue;
            }
            const float d = t1 - t0;
            const float u = d > 0.000001f ? (t - t0) / d : 0.0f;
            const float u2 = u * u, u3 = u2 * u;
            // The Hermite weights: h00 and h01 blend the two values and add up to 1, h10 and h11
            // weight the tangents. At u = 0.5 they are 0.5, 0.125, 0.5 and -0.125, so the values
            // alone give a width of 0.5 * 0.1 + 0.5 * 1.0 = 0.55 before the tangents are added.
            const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f, h10 = u3 - 2.0f * u2 + u;
            const float h01 = 3.0f * u2 - 2.0f * u3, h11 = u3 - u2;
            // Tangents are slopes per unit of curve time, so they are multiplied by the segment
            // length d to fit the 0 to 1 range of u.
            sx[i] = h00 * v0.x + h10 * d * o0.x + h01 * v1.x + h11 * d * i1.x;
            sy[i] = h00 * v0.y + h10 * d * o0.y + h01 * v1.y + h11 * d * i1.y;
        }
        // Rotation over lifetime, empty curve.
        for (int i = 0; i < n; ++i)
            rot[i] = rot[i] + spin[i] * dt;
        // Integration.
        for (int i = 0; i < n; ++i)
        {
            // Positions use the velocity this step has just updated, not the one it began with.
            // Integrating before the velocity passes would give different paths.
            px[i] = px[i] + vx[i] * dt;
            py[i] = py[i] + vy[i] * dt;
            pz[i] = pz[i] + vz[i] * dt;
        }
        for (int i = 0; i < n; ++i)
            age[i] += dt;
    }
};

void SystemStep100k(benchmark::State& state)
{
    StepScene scene;
    for (int i = 0; i < kWarmSteps; ++i)
        scene.Step();
    // Allocation counts are summed over the timed steps only, so setup and warm-up are left out.
    // The division further down uses 1 when no step has run.
    uint64_t calls = 0, bytes = 0, steps = 0;
    for (auto _ : state)
    {
        // The thread's counters only grow, so each step is charged with the difference between the
        // readings before and after it. The readings lie inside the timed region and add their
        // small cost to it.
        const uint64_t c0 = test::ThreadAllocations(), b0 = test::ThreadAllocatedBytes();
        scene.Step();
        calls += test::ThreadAllocations() - c0;
        bytes += test::ThreadAllocatedBytes() - b0;
        ++steps;
    }
    state.counters["allocs_per_step"] = double(calls) / double(steps ? steps : 1);
    state.counters["alloc_bytes_per_step"] = double(bytes) / double(steps ? steps : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    state.counters["alive"] = double(scene.system.AliveCount());
    state.SetItemsProcessed(int64_t(state.iterations()) * scene.system.AliveCount());
}

void FlatStep100k(benchmark::State& state)
{
    StepScene scene;
    for (int i = 0; i < kWarmSteps; ++i)
        scene.Step();
    // The copy is taken after the warm-up, so the floor starts from the same state as the first
    // timed step of SystemStep100k. The system itself is not stepped in the timed loop.
    FlatStep flat(scene.system);
    for (auto _ : state)
    {
        flat.Step();
        // The library is told that the array is used and that memory may be read, so the compiler
        // cannot discard the stores of a result that nobody looks at.
        benchmark::DoNotOptimize(flat.px.data());
        benchmark::ClobberMemory();
    }
    // Check: the same steps from the same start on both sides.
    StepScene check;
    for (int i = 0; i < kWarmSteps; ++i)
        check.Step();
    // The comparison needs a fresh pair, because flat has already taken as many steps as the
    // library chose to run. Both sides here leave the same warmed state and take ten steps each,
    // outside the timing.
    FlatStep again(check.system);
    for (int i = 0; i < 10; ++i)
    {
        check.Step();
        again.Step();
    }
    // The difference of one particle is the sum of its absolute differences along x, y and z, and
    // the largest such sum is reported. Matching by index works because nobody dies in this scene,
    // so no swap-remove reorders the particles.
    float largest = 0.0f;
    const Float3* p = check.system.Streams().Positions()->Data();
    for (int i = 0; i < check.system.AliveCount(); ++i)
        largest = std::fmax(largest, std::fabs(p[i].x - again.px[size_t(i)]) + std::fabs(p[i].y - again.py[size_t(i)]) +
                                         std::fabs(p[i].z - again.pz[size_t(i)]));
    state.counters["max_diff_vs_system"] = double(largest);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(flat.px.size()));
}

// --- churn --------------------------------------------------------------------------------------

constexpr float kChurnRate = 100000.0f;
// Both sides start their generator from this seed. They stay comparable only while they draw the
// same numbers in the same order.
constexpr uint64_t kChurnSeed = 21;
const particles::EmissionShape kChurnSphere = particles::EmissionShape::Sphere(1.0f, false);
const particles::EmissionShape kChurnCone = particles::EmissionShape::Cone(0.5f, 0.4f);
constexpr float kChurnSpeed = 6.0f;
const Float3 kChurnRandomness(0.5f, 0.5f, 0.5f);
const particles::RangeColor kChurnColor{Float4(1.0f, 0.5f, 0.0f, 1.0f), Float4(1.0f, 1.0f, 0.5f, 0.5f)};
const particles::RangeFloat2 kChurnSize{Float2(0.05f, 0.05f), Float2(0.2f, 0.2f)};

struct ChurnScene
{
    ParticleSystem system{kCapacity, kChurnSeed};

    // The rate times the default lifetime of 1 s gives 100,000 live particles, exactly the
    // capacity. FlatChurn::Spawn draws in the order in which the initializers are added here, so a
    // change of order or of a range has to be made in both places.
    ChurnScene()
    {
        system.emitter.spawnRate = kChurnRate;
        auto position = Make<particles::PositionInitializer>();
        position->shape = kChurnSphere;
        system.AddInitializer(position);
        auto velocity = Make<particles::VelocityInitializer>();
        velocity->baseVelocity = Float3();
        velocity->randomness = kChurnRandomness;
        velocity->shape = kChurnCone;
        // Adds 6 units per second along the direction drawn from the cone to the random part of up
        // to 0.5 per axis. The fixed base velocity is zero.
        velocity->shapeDirectionSpeed = kChurnSpeed;
        system.AddInitializer(velocity);
        system.AddInitializer(Make<particles::LifetimeInitializer>()); // 1 s
        auto color = Make<particles::ColorInitializer>();
        color->color = kChurnColor;
        system.AddInitializer(color);
        auto size = Make<particles::SizeInitializer>();
        size->size = kChurnSize;
        system.AddInitializer(size);
        system.AddBehavior(Make<particles::GravityBehavior>());
        system.AddBehavior(Make<particles::CollisionBehavior>()); // the ground plane
    }
    void Step() { system.Step(kStep, Float3()); }
};

struct FlatChurn
{
    // Seventeen floats per particle; svx, svy and svz keep the velocity at spawn. Each array has
    // to appear in both the constructor's list and Remove's list, or it would stay empty or leave
    // a moved particle with someone else's value.
    std::vector<float> px, py, pz, vx, vy, vz, svx, svy, svz, r, g, b, a, sx, sy, age, life;
    // Indices below this are live. Entries from here up are leftovers that no pass reads, and
    // Spawn overwrites all seventeen values when it reuses one.
    int alive = 0;
    // The fraction of a particle still owed from earlier steps, carried so that rounding down does
    // not lower the spawn rate.
    float accumulator = 0.0f;
    core::Random rng{kChurnSeed, particles::kParticleRandomStream};

    FlatChurn()
    {
        for (std::vector<float>* v :
             {&px, &py, &pz, &vx, &vy, &vz, &svx, &svy, &svz, &r, &g, &b, &a, &sx, &sy, &age, &life})
            v->resize(size_t(kCapacity));
    }

    // Makes eleven draws: three for position, five for velocity and one each for lifetime, colour
    // and size. The sequence is part of the contract with the system, so a draw must stay even
    // where its result has no effect.
    void Spawn(int i)
    {
        // Position: the sphere's draws.
        {
            // A uniform height together with a uniform angle spreads directions evenly over the
            // sphere, with s as the radius of the circle at that height. The test on planar keeps
            // the root's argument from going below zero.
            const float z = rng.NextFloat(-1.0f, 1.0f);
            const float phi = rng.NextFloat(0.0f, 6.2831855f);
            const float planar = 1.0f - z * z;
            const float s = std::sqrt(planar > 0.0f ? planar : 0.0f);
            // The cube root fills the volume evenly; without it particles would crowd the centre.
            // A draw of 0.125, for example, lands at half the radius.
            const float radius = kChurnSphere.radius * std::pow(rng.NextFloat(), 0.33333334f);
            px[i] = s * std::cos(phi) * radius, py[i] = s * std::sin(phi) * radius, pz[i] = z * radius;
        }
        // Velocity: the cone's draws for its direction, then three of randomness.
        {
            const float phi = rng.NextFloat(0.0f, 6.2831855f);
            // The radius has no influence on the direction, but its draw has to be taken. Leaving
            // it out would shift each later number, for this particle and for those after it.
            const float rr = kChurnCone.radius * std::sqrt(rng.NextFloat());
            (void)rr;
            const float c = std::cos(phi), s = std::sin(phi);
            const float sinAngle = std::sin(kChurnCone.angle);
            // Every direction leans from the y axis by exactly the cone's angle, and only phi
            // varies. With 0.4 rad and speed 6 that is about 5.53 upwards and 2.34 sideways before
            // the randomness.
            const float tx = c * sinAngle, ty = std::cos(kChurnCone.angle), tz = s * sinAngle;
            const float length = std::sqrt(tx * tx + ty * ty + tz * tz);
            const float dx = tx / length, dy = ty / length, dz = tz / length;
            const float jx = rng.NextFloat(-kChurnRandomness.x, kChurnRandomness.x);
            const float jy = rng.NextFloat(-kChurnRandomness.y, kChurnRandomness.y);
            const float jz = rng.NextFloat(-kChurnRandomness.z, kChurnRandomness.z);
            vx[i] = svx[i] = jx + dx * kChurnSpeed;
            vy[i] = svy[i] = jy + dy * kChurnSpeed;
            vz[i] = svz[i] = jz + dz * kChurnSpeed;
        }
        // Lifetime 1 s, one draw.
        const float u = rng.NextFloat();
        // With both ends at 1 the draw cancels out and the result is 1 s. The line keeps the form
        // of a range, and the next one holds lifetimes to at least 0.01 s.
        const float l = 1.0f + (1.0f - 1.0f) * u;
        life[i] = l > 0.01f ? l : 0.01f;
        age[i] = 0.0f;
        // Colour and size, one draw each.
        const float uc = rng.NextFloat();
        const Float4 c0 = kChurnColor.min, c1 = kChurnColor.max;
        // One draw drives all four channels, so a colour lies on the straight line between the two
        // ends: uc = 0.5 gives (1, 0.75, 0.25, 0.75). The size does the same with its own draw for
        // both components.
        r[i] = c0.x + (c1.x - c0.x) * uc, g[i] = c0.y + (c1.y - c0.y) * uc;
        b[i] = c0.z + (c1.z - c0.z) * uc, a[i] = c0.w + (c1.w - c0.w) * uc;
        const float us = rng.NextFloat();
        sx[i] = kChurnSize.min.x + (kChurnSize.max.x - kChurnSize.min.x) * us;
        sy[i] = kChurnSize.min.y + (kChurnSize.max.y - kChurnSize.min.y) * us;
    }

    // Fills the hole with the last live particle, so the cost does not depend on i but the order
    // is not kept; i must be below alive. Step calls this from the highest index down, so the
    // particle moved into the hole has already been tested. Going upwards, it would be skipped for
    // that step.
    void Remove(int i)
    {
        const int last = alive - 1;
        if (i < last)
            for (std::vector<float>* v :
                 {&px, &py, &pz, &vx, &vy, &vz, &svx, &svy, &svz, &r, &g, &b, &a, &sx, &sy, &age, &life})
                (*v)[size_t(i)] = (*v)[size_t(last)];
        alive = last;
    }

    void Step()
    {
        const float dt = kStep;
        accumulator += kChurnRate * dt;
        // One step adds about 1,666.67, so the first spawns 1,666 and keeps 0.67, and the second
        // reaches 1,667.33 and spawns 1,667.
        int count = int(accumulator);
        accumulator -= float(count);
        // The whole count has already been taken off the accumulator, so spawns that find no room
        // are dropped rather than made up later.
        for (; count > 0 && alive < kCapacity; --count)
            Spawn(alive++);
        // Taken after spawning, so new particles get gravity, collision, movement and a full dt of
        // age in their first step.
        const int n = alive;
        // Gravity.
        const float k = (1.0f * 9.81f) * dt;
        const float gx = k * 0.0f, gy = k * -1.0f, gz = k * 0.0f;
        for (int i = 0; i < n; ++i)
        {
            vx[i] += gx;
            vy[i] += gy;
            vz[i] += gz;
        }
        // Collision with the ground plane: bounce 0.5, friction 0.1, radius 0.
        for (int i = 0; i < n; ++i)
        {
            // The signed distance to a plane with normal (0, 1, 0) through the origin, which comes
            // down to py. The terms of a general plane are written out. A particle exactly on the
            // plane is not treated as a hit.
            const float d = (0.0f * px[i] + 1.0f * py[i]) + 0.0f * pz[i] - 0.0f - 0.0f;
            if (!(d < 0.0f))
                continue;
            // Moves the particle back to the surface along the normal. This comes before the
            // velocity test, so a particle already on its way out is lifted too but keeps its
            // velocity.
            px[i] -= 0.0f * d, py[i] -= 1.0f * d, pz[i] -= 0.0f * d;
            const float vn = (vx[i] * 0.0f + vy[i] * 1.0f) + vz[i] * 0.0f;
            if (vn >= 0.0f)
                continue;
            const float nx = 0.0f * vn, ny = 1.0f * vn, nz = 0.0f * vn;
            // Splits the velocity into a part along the normal and a part along the plane;
            // friction keeps 0.9 of the latter and the bounce returns half of the former. With
            // velocity (2, -4, 0), vn is -4 and the result is (1.8, 2, 0).
            vx[i] = (vx[i] - nx) * 0.9f - nx * 0.5f;
            vy[i] = (vy[i] - ny) * 0.9f - ny * 0.5f;
            vz[i] = (vz[i] - nz) * 0.9f - nz * 0.5f;
        }
        // Integration.
        for (int i = 0; i < n; ++i)
        {
            px[i] = px[i] + vx[i] * dt;
            py[i] = py[i] + vy[i] * dt;
            pz[i] = pz[i] + vz[i] * dt;
        }
        for (int i = 0; i < n; ++i)
            age[i] += dt;
        // The dead, backwards, by swap-remove.
        for (int i = alive - 1; i >= 0; --i)
            if (age[size_t(i)] >= life[size_t(i)])
                Remove(i);
    }
};

void SystemChurn100k(benchmark::State& state)
{
    ChurnScene scene;
    for (int i = 0; i < kWarmSteps; ++i)
        scene.Step();
    uint64_t calls = 0, bytes = 0, steps = 0;
    for (auto _ : state)
    {
        const uint64_t c0 = test::ThreadAllocations(), b0 = test::ThreadAllocatedBytes();
        scene.Step();
        calls += test::ThreadAllocations() - c0;
        bytes += test::ThreadAllocatedBytes() - b0;
        ++steps;
    }
    state.counters["allocs_per_step"] = double(calls) / double(steps ? steps : 1);
    state.counters["alloc_bytes_per_step"] = double(bytes) / double(steps ? steps : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    state.counters["alive"] = double(scene.system.AliveCount());
    // The item rate multiplies all iterations by the live count after the last one. This fits
    // because the population is about the same from step to step.
    state.SetItemsProcessed(int64_t(state.iterations()) * scene.system.AliveCount());
}

void FlatChurn100k(benchmark::State& state)
{
    FlatChurn flat;
    for (int i = 0; i < kWarmSteps; ++i)
        flat.Step();
    for (auto _ : state)
    {
        flat.Step();
        benchmark::DoNotOptimize(flat.px.data());
        benchmark::ClobberMemory();
    }
    state.counters["alive"] = double(flat.alive);
    state.SetItemsProcessed(int64_t(state.iterations()) * flat.alive);
}

} // namespace

// --- render extraction ---------------------------------------------------------------------------
//
// Extraction/Billboards100kSorted: one component of a scene playing one alpha-blended, sorted
// system of 100,000 live particles with Color and Size streams and a 4 x 4 flipbook over their
// life, extracted into the ExtractedScene reset for each iteration (a new frame). FlatLoop/
// Billboards100kSorted, its floor: the same squared distances to the camera, std::sort of the
// indices by them, then one loop of sRGB decoding, flipbook frames and 80-byte packing.
//
// Extraction/Trails2kx16: 2,000 trail particles whose rings hold 16 points each (15 camera-facing
// quads per particle, 180,000 vertices). FlatLoop/Trails2kx16: the same segment, fade and width
// arithmetic over the points copied out newest first, into a vector sized once.
//
// The Extraction cases report what a steady extraction allocates (calls and bytes of the C heap).

namespace extract {

namespace ep = engine::particles;
namespace fr = foundation::render;

constexpr int kBillboards = 100000;
constexpr int kTrailParticles = 2000;
constexpr int kTrailPoints = 16;

inline float Decode(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// A scene with a connected particle manager and one entity playing `effect`.
struct ExtractScene
{
    explicit ExtractScene(particles::ParticleEffect& effect)
    {
        // The managers are added first because the next line looks one of them up in the scene.
        // The pointer is then used for the life of this struct.
        ep::AddParticleSceneManagers(scene);
        manager = scene.GetSystem<ep::ParticleEffectComponentManager>();
        manager->SetBillboardRendererId(1);
        manager->SetMeshRendererId(0);
        manager->Add(scene.CreateEntity(u8"fx"))->SetEffect(effect);
    }
    void Extract()
    {
        // Without the reset each extraction would add to the records of earlier ones, and the
        // first item would no longer belong to the current frame. The timed loop includes this
        // cost.
        extracted.Reset();
        manager->ExtractRenderData(extracted);
    }

    scene::Scene scene{core::DefaultAllocator(), u8"bench"};
    ep::ParticleEffectComponentManager* manager = nullptr;
    fr::ExtractedScene extracted{core::DefaultAllocator()};
};

// The streams are filled by hand and the system is never stepped, so each extraction meets the
// same particles. Both the extraction case and its floor build this struct with the same fixed
// seeds and so work on equal data.
struct BillboardEffect
{
    particles::ParticleEffect effect{u8"billboards"};
    ParticleSystem* system = nullptr;

    BillboardEffect()
    {
        system = effect.AddSystem(kBillboards, 3);
        system->emitter.isEmitting = false;
        system->sortParticles = true;
        system->blendMode = particles::ParticleBlendMode::Alpha;
        system->flipbook.enabled = true;
        system->flipbook.columns = 4;
        system->flipbook.rows = 4;
        particles::ParticleStreamContainer& s = system->Streams();
        // Colour and size are ensured before the loop writes through them. The live count is set
        // directly, since nothing is spawned.
        s.EnsureStream(particles::ParticleStreamId::Color, particles::StreamElementType::Float4);
        s.EnsureStream(particles::ParticleStreamId::Size, particles::StreamElementType::Float2);
        s.aliveCount = kBillboards;
        core::Random random(17, 1);
        for (int i = 0; i < kBillboards; ++i)
        {
            (*s.Positions())[i] = Float3(random.NextFloat(-50.0f, 50.0f), random.NextFloat(-20.0f, 20.0f),
                                         random.NextFloat(-100.0f, -1.0f));
            (*s.Colors())[i] = Float4(random.NextFloat(), random.NextFloat(), random.NextFloat(), random.NextFloat());
            (*s.Sizes())[i] = Float2(random.NextFloat(0.1f, 1.0f), random.NextFloat(0.1f, 1.0f));
            (*s.Lifetimes())[i] = 2.0f;
            (*s.Ages())[i] = random.NextFloat(0.0f, 2.0f);
        }
    }
};

// Runs the timed extraction for either effect; Effect only needs a member named effect. The caller
// chooses what an item is: particles for billboards, vertices for trails.
template <typename Effect>
void RunExtraction(benchmark::State& state, Effect& fx, uint64_t items)
{
    ExtractScene s(fx.effect);
    // A few untimed extractions come first, so that one-time allocations do not count towards the
    // steady figures.
    for (int i = 0; i < 3; ++i)
        s.Extract();
    uint64_t calls = 0, bytes = 0, runs = 0;
    for (auto _ : state)
    {
        const uint64_t c0 = test::ThreadAllocations(), b0 = test::ThreadAllocatedBytes();
        s.Extract();
        calls += test::ThreadAllocations() - c0;
        bytes += test::ThreadAllocatedBytes() - b0;
        ++runs;
        benchmark::DoNotOptimize(s.extracted.Items().Data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_extraction"] = double(calls) / double(runs ? runs : 1);
    state.counters["alloc_bytes_per_extraction"] = double(bytes) / double(runs ? runs : 1);
    state.counters["counts_allocations"] = ENGINE_TEST_COUNTS_ALLOCATIONS;
    // The scene plays a single effect with one system, so the first item is taken as its record.
    // If nothing was extracted the drawn counter shows 0 instead of reading a missing item.
    const ep::ParticleRenderData* record =
        s.extracted.Size() ? static_cast<const ep::ParticleRenderData*>(s.extracted.Items()[0]) : nullptr;
    state.counters["drawn"] = record ? double(record->count) : 0.0;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(items));
}

void ExtractBillboards100kSorted(benchmark::State& state)
{
    BillboardEffect fx;
    RunExtraction(state, fx, kBillboards);
}

// Twenty floats, as the shader reads them.
struct FlatInstance
{
    float px, py, pz, sx, sy, rotation, orientation, soft;
    float r, g, b, a, u, v, us, vs;
    float vx, vy, vz, stretch;
};
// Twenty floats of 4 bytes. The check stops the build if a field or padding changes the amount of
// memory the floor writes per particle.
static_assert(sizeof(FlatInstance) == 80);

void FlatBillboards100kSorted(benchmark::State& state)
{
    BillboardEffect fx;
    const particles::ParticleStreamContainer& s = fx.system->Streams();
    const int n = kBillboards;
    // The copying into plain arrays happens before the timed loop, so only sorting and packing are
    // measured.
    std::vector<float> px(n), py(n), pz(n), r(n), g(n), b(n), a(n), sx(n), sy(n), age(n), life(n);
    for (int i = 0; i < n; ++i)
    {
        const Float3 p = (*s.Positions())[i];
        const Float4 c = (*s.Colors())[i];
        px[size_t(i)] = p.x, py[size_t(i)] = p.y, pz[size_t(i)] = p.z;
        r[size_t(i)] = c.x, g[size_t(i)] = c.y, b[size_t(i)] = c.z, a[size_t(i)] = c.w;
        sx[size_t(i)] = (*s.Sizes())[i].x, sy[size_t(i)] = (*s.Sizes())[i].y;
        age[size_t(i)] = (*s.Ages())[i], life[size_t(i)] = (*s.Lifetimes())[i];
    }
    const particles::FlipbookSettings flipbook = fx.system->flipbook;
    const float soft = fx.system->softDistance;
    std::vector<float> keys(n);
    std::vector<int32_t> order(n);
    std::vector<FlatInstance> out(n);
    for (auto _ : state)
    {
        for (int i = 0; i < n; ++i)
        {
            // The camera is at the origin, so the squared length of the position is the key. The
            // root is not needed, as it would not change the order.
            keys[size_t(i)] = px[size_t(i)] * px[size_t(i)] + py[size_t(i)] * py[size_t(i)] + pz[size_t(i)] * pz[size_t(i)];
            // The indices are put back in their initial order for each iteration. Otherwise
            // std::sort would receive the already sorted result of the previous one and the timing
            // would describe a different job.
            order[size_t(i)] = i;
        }
        const float* k = keys.data();
        // Farthest first, as alpha blending needs: points at z = -3 and z = -5 on the axis have
        // keys 9 and 25, so the second is drawn first. Equal keys come out in no particular order.
        std::sort(order.begin(), order.end(), [k](int32_t x, int32_t y) { return k[x] > k[y]; });
        for (int i = 0; i < n; ++i)
        {
            const size_t p = size_t(order[size_t(i)]);
            FlatInstance& o = out[size_t(i)];
            o.px = px[p], o.py = py[p], o.pz = pz[p];
            o.sx = sx[p], o.sy = sy[p];
            o.rotation = 0.0f, o.orientation = 0.0f, o.soft = soft;
            o.r = Decode(r[p]), o.g = Decode(g[p]), o.b = Decode(b[p]), o.a = a[p];
            // Lifetimes are all 2 s here, so the division needs no guard, and the ratio covers the
            // flipbook from start to end.
            const Float4 uv = flipbook.FrameUV(age[p] / life[p], age[p]);
            o.u = uv.x, o.v = uv.y, o.us = uv.z, o.vs = uv.w;
            o.vx = 0.0f, o.vy = 0.0f, o.vz = 0.0f, o.stretch = 0.0f;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// Unlike the billboards, this effect has to be stepped, because the trail rings are filled by the
// system while it runs. FlatTrails2kx16 reads full rings, which this constructor has to provide.
struct TrailEffect
{
    particles::ParticleEffect effect{u8"trails"};
    ParticleSystem* system = nullptr;

    TrailEffect()
    {
        system = effect.AddSystem(kTrailParticles, 5);
        system->renderMode = particles::ParticleRenderMode::Trail;
        system->emitter.isEmitting = false;
        system->trail.enabled = true;
        system->trail.maxPoints = kTrailPoints;
        // With no minimum interval or distance, points are not held back. At one point per step
        // the oldest of 16 is 15 / 60 = 0.25 s older than the newest, well within the trail
        // lifetime of 0.5 s, so the tail is only about half faded.
        system->trail.recordInterval = 0.0f;
        system->trail.minVertexDistance = 0.0f;
        system->trail.lifetime = 0.5f;
        system->trail.widthEnd = 0.02f;
        particles::ParticleStreamContainer& s = system->Streams();
        s.EnsureStream(particles::ParticleStreamId::Color, particles::StreamElementType::Float4);
        s.aliveCount = kTrailParticles;
        core::Random random(23, 1);
        std::vector<Float3> base(kTrailParticles);
        for (int g = 0; g < kTrailParticles; ++g)
        {
            base[size_t(g)] = Float3(random.NextFloat(-30.0f, 30.0f), random.NextFloat(-10.0f, 10.0f),
                                     random.NextFloat(-60.0f, -5.0f));
            (*s.Colors())[g] = Float4(random.NextFloat(), random.NextFloat(), random.NextFloat(), 1.0f);
            (*s.Lifetimes())[g] = 1.0e6f;
        }
        // Four steps more than the ring has slots, so it fills and wraps round.
        for (int step = 0; step < kTrailPoints + 4; ++step)
        {
            // Positions are set before each step to a scripted path: 0.1 further along x each
            // time, with a wave in y that is offset per particle. Successive points therefore lie
            // apart and give segments that can be drawn.
            for (int g = 0; g < kTrailParticles; ++g)
                (*s.Positions())[g] = base[size_t(g)] + Float3(0.1f * float(step), 0.2f * std::sin(0.3f * float(step + g)), 0.0f);
            system->Step(1.0f / 60.0f, Float3());
        }
    }
};

void ExtractTrails2kx16(benchmark::State& state)
{
    TrailEffect fx;
    RunExtraction(state, fx, uint64_t(kTrailParticles) * (kTrailPoints - 1) * 6);
}

struct FlatVertex
{
    float x, y, z, u, v, r, g, b, a;
};
static_assert(sizeof(FlatVertex) == 36);

void FlatTrails2kx16(benchmark::State& state)
{
    TrailEffect fx;
    const ParticleSystem& sys = *fx.system;
    const int f = sys.TrailMaxPoints();
    const int n = sys.AliveCount();
    const size_t count = size_t(n) * size_t(f);
    // The rings newest first, channel by channel.
    std::vector<float> px(count), py(count), pz(count), r(count), g(count), b(count), a(count), t(count);
    for (int p = 0; p < n; ++p)
    {
        const particles::ParticleTrailState& st = sys.TrailStates()[uint64_t(p)];
        for (int k = 0; k < f; ++k)
        {
            // Walks back from the newest slot. The remainder of a negative number is negative in
            // C++, so f is added before the second one: with f = 16, head = 2 and k = 5, -3
            // becomes 13.
            const particles::TrailPoint& point = sys.TrailPoints()[uint64_t(p * f + ((st.head - k) % f + f) % f)];
            const size_t o = size_t(p * f + k);
            px[o] = point.position.x, py[o] = point.position.y, pz[o] = point.position.z;
            r[o] = point.color.r, g[o] = point.color.g, b[o] = point.color.b, a[o] = point.color.a;
            t[o] = point.time;
        }
    }
    const float total = sys.TotalTime();
    // The floor of 0.001 s keeps a zero trail lifetime from dividing by zero. With 0.5 s the
    // factor is 2, so a point 0.1 s old keeps 0.8 of its alpha.
    const float invLife = 1.0f / std::max(0.001f, sys.trail.lifetime);
    const float w0 = sys.trail.widthStart, dw = sys.trail.widthEnd - sys.trail.widthStart;
    // Room for the largest case, 2,000 * 15 * 6 = 180,000 vertices, so the loop never has to grow
    // it. Skipped segments leave no gaps, as written moves only after a quad is stored.
    std::vector<FlatVertex> out(size_t(n) * size_t(f - 1) * 6);
    size_t written = 0;
    for (auto _ : state)
    {
        written = 0;
        for (int p = 0; p < n; ++p)
        {
            const float span = float(f - 1);
            for (int k = 1; k < f; ++k)
            {
                const size_t ia = size_t(p * f + k - 1), ib = size_t(p * f + k);
                const float dx = px[ia] - px[ib], dy = py[ia] - py[ib], dz = pz[ia] - pz[ib];
                const float dd = dx * dx + dy * dy + dz * dz;
                // Points closer than 0.0001 give no usable direction, and the negated comparison
                // also turns away NaN. The test has to come before the division by the length
                // below.
                if (!(dd >= 1e-8f))
                    continue;
                float vx = (px[ia] + px[ib]) * 0.5f, vy = (py[ia] + py[ib]) * 0.5f, vz = (pz[ia] + pz[ib]) * 0.5f;
                const float vv = vx * vx + vy * vy + vz * vz;
                // With the camera at the origin, the segment's midpoint is also the view
                // direction. A midpoint on the camera gives a zero vector, which makes the cross
                // product zero and is turned away by the test on ss.
                const float vi = vv > 1e-12f ? 1.0f / std::sqrt(vv) : 0.0f;
                vx *= vi, vy *= vi, vz *= vi;
                const float di = 1.0f / std::sqrt(dd);
                const float ex = dx * di, ey = dy * di, ez = dz * di;
                // The cross product of segment and view direction is perpendicular to both, so
                // widening the segment along it turns the quad to the camera. It shrinks to
                // nothing when the segment points straight at the camera, and such segments are
                // skipped.
                float sx = ey * vz - ez * vy, sy = ez * vx - ex * vz, sz = ex * vy - ey * vx;
                const float ss = sx * sx + sy * sy + sz * sz;
                if (!(ss >= 1e-8f))
                    continue;
                const float si = 1.0f / std::sqrt(ss);
                sx *= si, sy *= si, sz *= si;
                const float fa = std::clamp(1.0f - (total - t[ia]) * invLife, 0.0f, 1.0f);
                const float fb = std::clamp(1.0f - (total - t[ib]) * invLife, 0.0f, 1.0f);
                const float ra = Decode(r[ia]), ga = Decode(g[ia]), ba = Decode(b[ia]), aa = a[ia] * fa;
                const float rb = Decode(r[ib]), gb = Decode(g[ib]), bb = Decode(b[ib]), ab = a[ib] * fb;
                // Half the width at each end, running linearly from the start width at the newest
                // point to the end width at the oldest. At k = 15 hb is half of 0.02, or 0.01.
                const float ha = (w0 + float(k - 1) / span * dw) * 0.5f, hb = (w0 + float(k) / span * dw) * 0.5f;
                const FlatVertex ap{px[ia] + sx * ha, py[ia] + sy * ha, pz[ia] + sz * ha, 0.5f, 0.0f, ra, ga, ba, aa};
                const FlatVertex am{px[ia] - sx * ha, py[ia] - sy * ha, pz[ia] - sz * ha, 0.5f, 1.0f, ra, ga, ba, aa};
                const FlatVertex bp{px[ib] + sx * hb, py[ib] + sy * hb, pz[ib] + sz * hb, 0.5f, 0.0f, rb, gb, bb, ab};
                const FlatVertex bm{px[ib] - sx * hb, py[ib] - sy * hb, pz[ib] - sz * hb, 0.5f, 1.0f, rb, gb, bb, ab};
                FlatVertex* o = out.data() + written;
                // Two triangles that share the diagonal from am to bp, six vertices without an
                // index buffer. Each segment uses its own side vector, so neighbouring quads do
                // not share corners.
                o[0] = ap, o[1] = am, o[2] = bp, o[3] = am, o[4] = bm, o[5] = bp;
                written += 6;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["drawn"] = double(written);
    // Counts the vertices really written in the last iteration, while the extraction case uses the
    // nominal 180,000. The two rates compare directly when no segment is skipped.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(written));
}

} // namespace extract

// Each case is followed by its floor under the same suffix, so the ratio of two neighbouring times
// shows what the engine costs over the bare arithmetic.
BENCHMARK(SystemStep100k)->Name("ParticleSystem/Step100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatStep100k)->Name("FlatLoop/Step100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(SystemChurn100k)->Name("ParticleSystem/Churn100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatChurn100k)->Name("FlatLoop/Churn100k")->Unit(benchmark::kMicrosecond);
BENCHMARK(extract::ExtractBillboards100kSorted)->Name("Extraction/Billboards100kSorted")->Unit(benchmark::kMicrosecond);
BENCHMARK(extract::FlatBillboards100kSorted)->Name("FlatLoop/Billboards100kSorted")->Unit(benchmark::kMicrosecond);
BENCHMARK(extract::ExtractTrails2kx16)->Name("Extraction/Trails2kx16")->Unit(benchmark::kMicrosecond);
BENCHMARK(extract::FlatTrails2kx16)->Name("FlatLoop/Trails2kx16")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
