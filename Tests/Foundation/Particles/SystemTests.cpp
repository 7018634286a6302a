/*
 * Checks the particle emitter and particle system through their public calls: spawn schedules,
 * distance-based rates, capacity limits, module lists, simulation space, prewarm, trails,
 * determinism and allocations. An emitter turns elapsed time into a spawn count, and a system's
 * Step uses that count, ages and moves particles, and packs the survivors to the front of the
 * streams. Small recording helpers expose what the system hands to its modules and to the log.
 * Expected values are mostly worked out by hand from the step length, so changing a step, rate or
 * lifetime means recomputing the list beside it. Within a test, state carries over from one call
 * to the next unless Reset is called, so the order of statements matters.
 */
#include "Foundation/Core/Log.h"
#include "Foundation/Particles/Effect.h"

#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace foundation;
using core::Float3;
using core::Float4;
using particles::EmissionMode;
using particles::ParticleEmitter;
using particles::ParticleSystem;

namespace {

// Notes every step's length and the context it was handed.
class StepRecorder final : public particles::ParticleBehavior
{
public:
    // Grows by one entry per Update and is not cleared by a system's Reset, so counts taken over
    // two runs add up.
    std::vector<float> deltas;
    Float3 lastEmitterPosition;
    char tag = 0;
    // Tests overwrite this to steer mode resolution: with 2 the GPU can be chosen, while 0 holds
    // the system to the CPU.
    uint8_t support = 2;

    uint8_t Support() const override { return support; }
    // Declares nothing, so attaching a recorder asks for no extra particle streams.
    void DeclareStreams(particles::ParticleStreamContainer&) override {}
    void Update(particles::ParticleStreamContainer&, particles::ParticleUpdateContext& context) override
    {
        deltas.push_back(context.deltaTime);
        lastEmitterPosition = context.emitterPosition;
    }
};

// The tag lets the module list tests read back the order of otherwise identical behaviors.
core::RefPtr<StepRecorder> MakeRecorder(char tag = 0)
{
    core::RefPtr<StepRecorder> recorder = core::MakeRef<StepRecorder>(core::DefaultAllocator());
    recorder->tag = tag;
    return recorder;
}

// Uses the same value for both ends of the range, so the random draw cannot change when a particle
// dies.
core::RefPtr<particles::LifetimeInitializer> Lifetime(float seconds)
{
    auto module = core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator());
    module->lifetime = {seconds, seconds};
    return module;
}

// Advances the emitter it is given by steps * dt, so a second call carries on where the first
// stopped unless the emitter is Reset in between.
std::vector<int> Counts(ParticleEmitter& emitter, float dt, int steps)
{
    std::vector<int> counts;
    for (int i = 0; i < steps; ++i)
        counts.push_back(emitter.CalculateSpawnCount(dt));
    return counts;
}

// Counts warnings logged in the "Particles" category while it is in scope. The message text is
// ignored, so an unrelated warning in that category would also raise the count.
class WarningCapture final : public core::ILogSink
{
public:
    WarningCapture() { core::GlobalLogger().AddSink(this); }
    // The logger was given a raw pointer to this object, so it has to be withdrawn before the
    // object goes away.
    ~WarningCapture() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView) override
    {
        // The view is turned into a string from its pointer and size, so the comparison does not
        // depend on a terminating zero.
        if (level == core::LogLevel::Warning &&
            std::string(reinterpret_cast<const char*>(category.Data()), category.Size()) == "Particles")
            ++warnings;
    }
    int warnings = 0;
};

} // namespace

// Each emitter here starts from its defaults, and only the fields that matter are set. The lists
// give the count returned by each successive call.
TEST(ParticleEmitterCounts, ContinuousAndBurstSchedules)
{
    ParticleEmitter continuous;
    const std::vector<int> rate = Counts(continuous, 1.0f / 60.0f, 60);
    int total = 0;
    for (int i = 0; i < 60; ++i)
    {
        // The default rate is 10 per second, so a 1/60 s step adds 1/6 of a particle. The fraction
        // is carried, and the sixth step completes a whole one.
        EXPECT_EQ(rate[i], (i % 6 == 5) ? 1 : 0) << "step " << i;
        total += rate[i];
    }
    EXPECT_EQ(total, 10);

    ParticleEmitter single;
    single.mode = EmissionMode::Burst;
    single.burstCount = 5;
    // With no interval set, the burst fires on the very first step and then stays spent.
    EXPECT_EQ(Counts(single, 0.1f, 4), (std::vector<int>{5, 0, 0, 0}));
    // A 2 s looping cycle fires the single burst again at each restart.
    single.Reset();
    single.duration = 2.0f;
    std::vector<int> cycles = Counts(single, 0.25f, 17);
    // Eight steps of 0.25 s make up 2 s, so the restarts fall on indices 7 and 15. The burst comes
    // out in the same step that completes the cycle, not in the one after.
    EXPECT_EQ(cycles, (std::vector<int>{5, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0}));

    ParticleEmitter timed;
    timed.mode = EmissionMode::Burst;
    timed.burstCount = 3;
    timed.burstInterval = 0.5f;
    timed.burstCycles = 2;
    // With an interval the first burst waits for it to pass: 0.5 s is reached at index 1 and 1.0 s
    // at index 3, and then both cycles are used up.
    EXPECT_EQ(Counts(timed, 0.25f, 8), (std::vector<int>{0, 3, 0, 3, 0, 0, 0, 0}));
    timed.Reset();
    // One long step has to catch up on the bursts it jumps over: 1.2 s passes 0.5 s and 1.0 s,
    // giving 2 * 3 = 6. The cycle limit then leaves nothing for the next call.
    EXPECT_EQ(timed.CalculateSpawnCount(1.2f), 6);
    EXPECT_EQ(timed.CalculateSpawnCount(1.2f), 0);

    ParticleEmitter both;
    both.mode = EmissionMode::ContinuousAndBurst;
    both.spawnRate = 4.0f;
    both.burstCount = 2;
    // The rate gives 4 * 0.5 = 2 per step, and the single burst adds 2 more to the first step
    // only.
    EXPECT_EQ(Counts(both, 0.5f, 3), (std::vector<int>{4, 2, 2}));
    // A mode value outside the enumeration spawns nothing, even though a rate and a burst count
    // are set.
    both.mode = EmissionMode(7);
    EXPECT_EQ(both.CalculateSpawnCount(1.0f), 0);
}

// Stopping through isEmitting freezes the emitter's time, whereas running out of duration is a
// separate state that leaves the flag alone.
TEST(ParticleEmitterCounts, StoppedAndOneShotEmitters)
{
    ParticleEmitter emitter;
    emitter.duration = 1.0f;
    emitter.looping = false;
    emitter.CalculateSpawnCount(0.25f);
    emitter.isEmitting = false;
    // Copied after the flag is cleared, so the flag itself does not show up as a difference below.
    const ParticleEmitter before = emitter;
    EXPECT_EQ(emitter.CalculateSpawnCount(0.25f), 0);
    EXPECT_EQ(std::memcmp(&before, &emitter, sizeof(emitter)), 0) << "a stopped emitter advances nothing";
    emitter.isEmitting = true;
    EXPECT_EQ(emitter.m_elapsed, 0.25f);

    // 10 per second, unlooped for 1 s: the step at which 1 s has accumulated spawns nothing.
    EXPECT_EQ(Counts(emitter, 0.25f, 5), (std::vector<int>{3, 2, 0, 0, 0}));
    EXPECT_TRUE(emitter.HasRunOut());
    EXPECT_TRUE(emitter.isEmitting);
    emitter.Reset();
    EXPECT_FALSE(emitter.HasRunOut());
    // Elapsed time had passed the 1 s duration, so getting 10 * 0.5 = 5 again depends on Reset
    // clearing it.
    EXPECT_EQ(emitter.CalculateSpawnCount(0.5f), 5);
}

// Extreme settings must neither loop for a huge number of cycles or bursts nor overflow the
// integer count, and must not leave a NaN or infinity in the emitter's timers.
TEST(ParticleEmitterCounts, CraftedValuesReturnAtOnceAndStayInRange)
{
    const struct
    {
        const char* what;
        EmissionMode mode;
        float rate;
        int32_t burstCount;
        float interval;
        int32_t cycles;
        float duration;
        float dt;
    } cases[] = {
        {"tiny duration", EmissionMode::Continuous, 10.0f, 0, 0.0f, 0, 1e-30f, 1.0f},
        {"huge step", EmissionMode::Continuous, 10.0f, 0, 0.0f, 0, 1.0f, 1e30f},
        {"tiny interval", EmissionMode::Burst, 0.0f, 3, 1e-30f, 0, 0.0f, 1.0f},
        {"tiny interval, cycles", EmissionMode::Burst, 0.0f, 3, 1e-30f, 2000000000, 0.0f, 1.0f},
        {"rate past int", EmissionMode::Continuous, 1e30f, 0, 0.0f, 0, 0.0f, 1.0f},
        {"negative rate", EmissionMode::Continuous, -1e30f, 0, 0.0f, 0, 0.0f, 1.0f},
        {"NaN rate", EmissionMode::ContinuousAndBurst, NAN, 2, 0.5f, 0, 0.0f, 1.0f},
        {"NaN step", EmissionMode::ContinuousAndBurst, 10.0f, 2, 0.5f, 0, 2.0f, NAN},
        {"infinite step", EmissionMode::ContinuousAndBurst, 10.0f, 2, 0.5f, 0, 2.0f, INFINITY},
        {"negative step", EmissionMode::ContinuousAndBurst, 10.0f, 2, 0.5f, 0, 2.0f, -5.0f},
        {"max step", EmissionMode::ContinuousAndBurst, 10.0f, 2147483647, 1e-30f, 0, 0.0f, 3.4e38f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParticleEmitter emitter;
        emitter.mode = c.mode;
        emitter.spawnRate = c.rate;
        emitter.burstCount = c.burstCount;
        emitter.burstInterval = c.interval;
        emitter.burstCycles = c.cycles;
        emitter.duration = c.duration;
        // Repeated calls matter because a timer spoiled by the first call would only distort the
        // counts of later ones.
        for (int i = 0; i < 4; ++i)
        {
            // The second argument is the upper limit for the returned count, which the checks
            // below rely on.
            const int n = emitter.CalculateSpawnCount(c.dt, 1000);
            EXPECT_GE(n, 0);
            EXPECT_LE(n, 1000);
            EXPECT_TRUE(std::isfinite(emitter.m_elapsed));
            EXPECT_TRUE(std::isfinite(emitter.m_burstTimer));
            EXPECT_TRUE(std::isfinite(emitter.m_spawnAccumulator));
        }
    }

    // A NaN or infinite step through a whole system leaves every position finite.
    ParticleSystem system(64, 1);
    system.AddInitializer(core::MakeRef<particles::VelocityInitializer>(core::DefaultAllocator()));
    // A long lifetime keeps the particles from the first valid step alive (100 * 0.1 = 10), so
    // there are positions left to inspect at the end.
    system.AddInitializer(Lifetime(100.0f));
    system.emitter.spawnRate = 100.0f;
    for (float dt : {0.1f, NAN, INFINITY, -1.0f, 0.1f})
        system.Step(dt, Float3());
    // Without this check an empty system would pass the loop below without testing anything.
    ASSERT_GT(system.AliveCount(), 0);
    for (int i = 0; i < system.AliveCount(); ++i)
        EXPECT_TRUE(std::isfinite((*system.Streams().Positions())[i].y)) << i;
    EXPECT_TRUE(std::isfinite(system.TotalTime()));
}

// The system stays at the origin, so the x of the point passed in is simply the viewing distance.
TEST(ParticleSystemLOD, FactorsAndCulling)
{
    ParticleSystem system(16, 1);
    system.lodStartDistance = 10.0f;
    system.lodCullDistance = 30.0f;
    system.lodMinRate = 0.1f;
    const struct
    {
        float start, cull, distance, factor;
    } cases[] = {
        {10.0f, 30.0f, 5.0f, 1.0f},   {10.0f, 30.0f, 20.0f, 0.55f}, {10.0f, 30.0f, 30.0f, 0.0f},
        {10.0f, 30.0f, 45.0f, 0.0f},  {10.0f, 0.0f, 5.0f, 1.0f},    {10.0f, 0.0f, 500.0f, 1.0f},
        {0.0f, 30.0f, 15.0f, 0.55f},  {0.0f, 30.0f, 30.0f, 0.0f},   {0.0f, 0.0f, 1e9f, 1.0f},
        {30.0f, 10.0f, 20.0f, 1.0f},  {30.0f, 10.0f, 40.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        system.lodStartDistance = c.start;
        system.lodCullDistance = c.cull;
        // Between start and cull the factor falls linearly from 1 to lodMinRate: at 20 in the
        // range 10 to 30 it is 1 - 0.5 * 0.9 = 0.55. At the cull distance it drops straight to 0.
        // A cull distance of 0 turns the effect off, and if start lies beyond cull, the rate stays
        // full up to start and is 0 past it.
        EXPECT_NEAR(system.CalculateLODMultiplier(Float3(c.distance, 0.0f, 0.0f)), c.factor, 1e-6f)
            << c.start << " " << c.cull << " " << c.distance;
    }

    // One particle due with a factor of 0.55 spawns none, and the fraction is not carried.
    system.lodStartDistance = 10.0f;
    system.lodCullDistance = 30.0f;
    system.AddInitializer(Lifetime(0.25f));
    system.emitter.spawnRate = 10.0f;
    system.Step(0.1f, Float3(20.0f, 0.0f, 0.0f));
    EXPECT_EQ(system.AliveCount(), 0);
    EXPECT_FLOAT_EQ(system.LODRateMultiplier(), 0.55f);
    // The emitter takes the whole particle out of its accumulator before the factor is applied, so
    // the 0.55 that was lost does not come back later.
    EXPECT_NEAR(system.emitter.m_spawnAccumulator, 0.0f, 1e-6f);

    // Culled while particles live: only the last death makes the system culled.
    system.Step(0.1f, Float3());
    // At distance 0 the full rate is back, and 10 * 0.1 gives exactly one particle.
    ASSERT_EQ(system.AliveCount(), 1);
    system.Step(0.1f, Float3(100.0f, 0.0f, 0.0f));
    EXPECT_EQ(system.LODRateMultiplier(), 0.0f);
    EXPECT_FALSE(system.IsLODCulled());
    system.Step(0.1f, Float3(100.0f, 0.0f, 0.0f));
    // By now the particle has lived through at least 0.3 s, past its 0.25 s lifetime.
    system.Step(0.1f, Float3(100.0f, 0.0f, 0.0f));
    EXPECT_EQ(system.AliveCount(), 0);
    EXPECT_TRUE(system.IsLODCulled());
}

// Covers what happens at limits: a full particle store, full event lists, out-of-range capacities,
// and bad indices into the module lists.
TEST(ParticleSystemCapacity, FullSystemsEventsAndModuleLists)
{
    ParticleSystem full(10, 1);
    full.AddInitializer(Lifetime(100.0f));
    // Switching emission off does not block SpawnParticles, so the system can be filled by hand to
    // an exact count.
    full.emitter.isEmitting = false;
    full.SpawnParticles(10);
    full.emitter.isEmitting = true;
    full.emitter.mode = EmissionMode::Burst;
    full.emitter.burstCount = 4;
    full.Step(0.1f, Float3());
    EXPECT_EQ(full.AliveCount(), 10);
    EXPECT_EQ(full.BirthEvents().Size(), 0u);
    // A burst that finds no room still counts as fired, so it is not held back until particles
    // die.
    EXPECT_TRUE(full.emitter.m_singleBurstDone);

    ParticleSystem dying(100, 1);
    dying.AddInitializer(Lifetime(0.0f));
    dying.emitter.isEmitting = false;
    dying.SpawnParticles(100);
    // The event lists stop at 64 entries although all 100 particles were created, so they cannot
    // be used to count births or deaths.
    EXPECT_EQ(dying.BirthEvents().Size(), 64u);
    dying.Step(0.1f, Float3());
    EXPECT_EQ(dying.DeathEvents().Size(), 64u);
    // Step starts its event lists afresh, which is why the births recorded by SpawnParticles are
    // gone.
    EXPECT_EQ(dying.BirthEvents().Size(), 0u);
    EXPECT_EQ(dying.AliveCount(), 0);
    EXPECT_EQ(dying.DeathEvents()[0].color.r, 1.0f) << "no Color stream: white";

    // The same capacity keeps the particles; a new one starts empty; below 2 becomes 1.
    full.SetMaxParticles(10);
    EXPECT_EQ(full.AliveCount(), 10);
    full.SetMaxParticles(0);
    EXPECT_EQ(full.MaxParticles(), 1);
    EXPECT_EQ(full.AliveCount(), 0);
    full.SetMaxParticles(-5);
    EXPECT_EQ(full.MaxParticles(), 1);

    ParticleSystem lists(4, 1);
    auto a = MakeRecorder('A'), b = MakeRecorder('B'), c = MakeRecorder('C');
    // Reads the tags in list order. The cast holds because only recorders are added to this
    // system, and a stored null would be dereferenced here.
    const auto order = [&] {
        std::string s;
        for (int i = 0; i < lists.BehaviorCount(); ++i)
            s += static_cast<StepRecorder*>(lists.GetBehavior(i))->tag;
        return s;
    };
    const struct
    {
        int from, to;
        const char* result;
    } moves[] = {{0, 2, "BCA"}, {2, 0, "CAB"}, {1, 3, "ABC"}, {-1, 0, "ABC"}, {1, 1, "ABC"}, {2, -1, "ABC"}};
    for (const auto& m : moves)
    {
        // The previous round left the list reordered, so it is rebuilt from ABC. The local
        // references keep the recorders alive while they are out of the list.
        while (lists.BehaviorCount() > 0)
            lists.RemoveBehavior(0);
        lists.AddBehavior(a);
        lists.AddBehavior(b);
        lists.AddBehavior(c);
        // A null behavior is ignored, so the list stays at three.
        lists.AddBehavior(nullptr);
        lists.MoveBehavior(m.from, m.to);
        EXPECT_EQ(order(), m.result) << m.from << " -> " << m.to;
    }
    // Only behaviors decide the resolved mode; one CPU-only behavior forces the CPU.
    const struct
    {
        particles::SimulationMode desired;
        int capacity;
        uint8_t support;
        particles::SimulationMode resolved;
    } modes[] = {
        {particles::SimulationMode::Cpu, 4, 2, particles::SimulationMode::Cpu},
        {particles::SimulationMode::Gpu, 4, 2, particles::SimulationMode::Gpu},
        {particles::SimulationMode::Gpu, 4, 0, particles::SimulationMode::Cpu},
        {particles::SimulationMode::Auto, 1024, 2, particles::SimulationMode::Cpu},
        {particles::SimulationMode::Auto, 2048, 0, particles::SimulationMode::Cpu},
        {particles::SimulationMode::Auto, 1025, 2, particles::SimulationMode::Gpu},
    };
    for (const auto& m : modes)
    {
        // Only the middle behavior changes, while the other two keep 2, so a single one is enough
        // to rule out the GPU. Auto also needs a capacity above 1024: 1024 itself stays on the CPU
        // and 1025 switches.
        b->support = m.support;
        lists.SetMaxParticles(m.capacity);
        lists.desiredMode = m.desired;
        lists.ResolveSimulationMode();
        EXPECT_EQ(lists.ResolvedMode(), m.resolved) << int(m.desired) << " " << m.capacity << " " << int(m.support);
    }
    // The last table row resolved to the GPU, and this check depends on it: a fallback to the CPU
    // would then be noticed.
    lists.desiredMode = particles::SimulationMode(9);
    lists.ResolveSimulationMode();
    EXPECT_EQ(lists.ResolvedMode(), particles::SimulationMode::Gpu) << "an unknown mode changes nothing";

    lists.RemoveBehavior(7);
    lists.RemoveBehavior(-1);
    EXPECT_EQ(lists.BehaviorCount(), 3);
    EXPECT_EQ(lists.GetBehavior(3), nullptr);
    EXPECT_EQ(lists.GetInitializer(0), nullptr);
}

TEST(ParticleSystemSpace, LocalStartsAtOriginAndEmitterVelocityIsPerSecond)
{
    ParticleSystem local(8, 1);
    local.simulationSpace = particles::ParticleSpace::Local;
    auto position = core::MakeRef<particles::PositionInitializer>(core::DefaultAllocator());
    // An edge of length zero leaves only one possible start point, so the position can be compared
    // exactly.
    position->shape = particles::EmissionShape::Edge(0.0f);
    local.AddInitializer(position);
    auto recorder = MakeRecorder();
    local.AddBehavior(recorder);
    local.m_position = Float3(5.0f, 5.0f, 5.0f);
    local.SpawnParticles(1);
    EXPECT_EQ((*local.Streams().Positions())[0], Float3(0.0f, 0.0f, 0.0f));
    local.Step(0.1f, Float3());
    // Behaviors are still handed the system's own position in local space, although the particles
    // are stored relative to it.
    EXPECT_EQ(recorder->lastEmitterPosition, Float3(5.0f, 5.0f, 5.0f));

    // World space: the first step after construction or Reset inherits nothing however far the
    // system stands from the origin; then 1 unit per 1/60 s step is 60 units per second.
    ParticleSystem world(64, 1);
    auto velocity = core::MakeRef<particles::VelocityInitializer>(core::DefaultAllocator());
    velocity->velocityInheritance = 1.0f;
    world.AddInitializer(velocity);
    world.AddInitializer(Lifetime(100.0f));
    // At 60 per second each 1/60 s step adds one particle, so the newest one's index is known: 0
    // after the first step, 1 after the second.
    world.emitter.spawnRate = 60.0f;
    const float dt = 1.0f / 60.0f;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        // The second run starts at 600 after the first ended at 101. If Reset kept the old
        // position, the first particle would inherit 499 * 60 = 29940 units per second.
        world.m_position = Float3(100.0f + 500.0f * float(run), 0.0f, 0.0f);
        world.Step(dt, Float3());
        ASSERT_EQ(world.AliveCount(), 1);
        EXPECT_EQ((*world.Streams().Velocities())[0], Float3(0.0f, 1.0f, 0.0f));
        world.m_position = world.m_position + Float3(1.0f, 0.0f, 0.0f);
        world.Step(dt, Float3());
        ASSERT_EQ(world.AliveCount(), 2);
        EXPECT_NEAR((*world.Streams().Velocities())[1].x, 60.0f, 1e-3f);
        EXPECT_EQ((*world.Streams().Velocities())[1].y, 1.0f);
        world.Reset();
    }
    // A new capacity forgets the previous position as well.
    world.Step(dt, Float3());
    // The capacity has to differ from 64, since setting the same one keeps the particles and
    // state. A remembered position would add 50 * 60 = 3000 to x below.
    world.SetMaxParticles(32);
    world.m_position = world.m_position + Float3(50.0f, 0.0f, 0.0f);
    world.Step(dt, Float3());
    EXPECT_EQ((*world.Streams().Velocities())[0], Float3(0.0f, 1.0f, 0.0f));
}

// Prewarm runs inside the first Update, ahead of the regular step, so the recorder sees its steps
// first and the 0.02 s step last.
TEST(ParticleSystemPrewarm, StepsAreBitExactAndBounded)
{
    const struct
    {
        float prewarm;
        std::vector<float> steps;
    } cases[] = {
        // The remainder is (0.1f - s) - s in single precision: 0.033333327f, "0.03333333" to 7 digits.
        {0.1f, {0.033333335f, 0.033333335f, 0.033333327f, 0.02f}},
        {0.00005f, {0.02f}},
        {0.0f, {0.02f}},
        {NAN, {0.02f}},
        {INFINITY, {0.02f}},
    };
    for (const auto& c : cases)
    {
        ParticleSystem system(4, 1);
        system.prewarmTime = c.prewarm;
        auto recorder = MakeRecorder();
        system.AddBehavior(recorder);
        // 0.1 s is split into steps of 1/30 s with the rest as the last one. A prewarm that is
        // zero, not finite or as tiny as 0.00005 s adds no step at all.
        system.Update(0.02f, Float3());
        ASSERT_EQ(recorder->deltas.size(), c.steps.size()) << c.prewarm;
        // Comparing bytes catches a difference in the last bit, such as a final step of
        // 0.033333335f in place of the true remainder.
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(std::memcmp(&recorder->deltas[i], &c.steps[i], sizeof(float)), 0)
                << c.prewarm << " step " << i << ": " << recorder->deltas[i];
        system.Update(0.02f, Float3());
        EXPECT_EQ(recorder->deltas.size(), c.steps.size() + 1) << "a second update does not prewarm";
    }

    ParticleSystem endless(4, 1);
    endless.prewarmTime = 1e9f;
    auto recorder = MakeRecorder();
    endless.AddBehavior(recorder);
    endless.Update(0.02f, Float3());
    // 1e9 s would need about 3e10 steps, so the step limit ends the prewarm early. The extra one
    // is the regular step.
    EXPECT_EQ(recorder->deltas.size(), size_t(particles::kMaxPrewarmSteps) + 1);
    endless.Reset();
    endless.Update(0.02f, Float3());
    EXPECT_EQ(recorder->deltas.size(), 2 * (size_t(particles::kMaxPrewarmSteps) + 1)) << "Reset arms the prewarm";
}

// The particles' rings lie one after another in a single array, trail.maxPoints entries each: with
// 4 points, slot 0 owns entries 0 to 3 and slot 1 owns 4 to 7.
TEST(ParticleSystemTrails, RecordingAndCompaction)
{
    // A one-point trail is no trail: nothing is sized and the dead still go.
    ParticleSystem one(4, 1);
    one.trail.enabled = true;
    one.trail.maxPoints = 1;
    one.AddInitializer(Lifetime(0.15f));
    one.emitter.isEmitting = false;
    one.SpawnParticles(2);
    one.Step(0.1f, Float3());
    one.Step(0.1f, Float3());
    EXPECT_EQ(one.TrailMaxPoints(), 0);
    EXPECT_EQ(one.TrailPoints().Size(), 0u);
    EXPECT_EQ(one.AliveCount(), 0);

    // Moving 1 unit per step records every step although the interval has not passed; resting
    // records once per interval.
    ParticleSystem moving(4, 1);
    moving.trail.enabled = true;
    moving.trail.maxPoints = 4;
    moving.trail.recordInterval = 0.5f;
    moving.AddInitializer(core::MakeRef<particles::VelocityInitializer>(core::DefaultAllocator()));
    moving.AddInitializer(Lifetime(100.0f));
    moving.emitter.isEmitting = false;
    moving.SpawnParticles(2);
    (*moving.Streams().Velocities())[0] = Float3(0.0f, 4.0f, 0.0f);
    (*moving.Streams().Velocities())[1] = Float3(0.0f, 0.0f, 0.0f);
    std::vector<int> movingCounts, restingCounts;
    for (int i = 0; i < 6; ++i)
    {
        moving.Step(0.25f, Float3());
        movingCounts.push_back(moving.TrailStates()[0].pointCount);
        restingCounts.push_back(moving.TrailStates()[1].pointCount);
    }
    EXPECT_EQ(moving.TrailMaxPoints(), 4);
    EXPECT_EQ(movingCounts, (std::vector<int>{1, 2, 3, 4, 4, 4}));
    // The first step records at 0.25 s. After that a resting particle waits for the 0.5 s
    // interval, so points follow at 0.75 s and 1.25 s.
    EXPECT_EQ(restingCounts, (std::vector<int>{1, 1, 2, 2, 3, 3}));
    // The ring's head is the newest point; the oldest was overwritten.
    const particles::ParticleTrailState head = moving.TrailStates()[0];
    // Six points went into four entries in the order 0, 1, 2, 3, 0, 1, so the newest sits at entry
    // 1, with time 6 * 0.25 = 1.5.
    EXPECT_EQ(head.head, 1);
    EXPECT_EQ(moving.TrailPoints()[uint64_t(head.head)].position, (*moving.Streams().Positions())[0]);
    EXPECT_EQ(moving.TrailPoints()[uint64_t(head.head)].time, 1.5f);
    EXPECT_EQ(moving.TrailPoints()[0].width, moving.trail.widthStart);

    // When slot 0 dies, slot 1 moves down with its ring and the freed slot starts empty.
    (*moving.Streams().Lifetimes())[0] = 0.0f;
    const particles::ParticleTrailState survivor = moving.TrailStates()[1];
    // The ring is copied out because the next step moves it over slot 0's entries.
    std::vector<particles::TrailPoint> ring(moving.TrailPoints().Data() + 4, moving.TrailPoints().Data() + 8);
    moving.Step(0.25f, Float3());
    ASSERT_EQ(moving.AliveCount(), 1);
    // Slot 1 last recorded at 1.25 s, so at 1.75 s the interval has passed again and the step adds
    // a fourth point. The three older ones must arrive unchanged.
    EXPECT_EQ(moving.TrailStates()[0].pointCount, survivor.pointCount + 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(moving.TrailPoints()[uint64_t(k)].position, ring[uint64_t(k)].position) << k;
    moving.SpawnParticles(1);
    moving.Step(0.25f, Float3());
    // The new particle reuses slot 1, whose old state held several points. A count of 1 shows it
    // did not inherit them.
    EXPECT_EQ(moving.TrailStates()[1].pointCount, 1);
}

TEST(ParticleSystemTrails, OversizedStorageIsRefusedOnce)
{
    // Declared ahead of the systems, so it is listening from their construction onwards.
    WarningCapture capture;
    // 300000 particles with 16 points each would take 4.8 million trail points, which is over what
    // the system agrees to allocate.
    ParticleSystem big(300000, 1);
    big.trail.enabled = true;
    big.trail.maxPoints = 16;
    big.AddInitializer(Lifetime(0.15f));
    big.emitter.isEmitting = false;
    big.SpawnParticles(3);
    for (int i = 0; i < 3; ++i)
        big.Step(0.1f, Float3());
    EXPECT_EQ(big.TrailMaxPoints(), 0);
    EXPECT_EQ(big.TrailPoints().Size(), 0u);
    EXPECT_EQ(big.TrailStates().Size(), 0u);
    EXPECT_EQ(big.AliveCount(), 0) << "the dead are removed without trails";
    // Three steps ran with trails still enabled, yet the refusal was reported only the first time.
    EXPECT_EQ(capture.warnings, 1);

    ParticleSystem huge(2, 1);
    huge.trail.enabled = true;
    // 2 * 2147483647 does not fit in a 32-bit int, so the size check must not wrap round to a
    // small number and accept it.
    huge.trail.maxPoints = 2147483647;
    huge.SpawnParticles(1);
    huge.Step(0.1f, Float3());
    EXPECT_EQ(huge.TrailMaxPoints(), 0);
    // The once-only rule applies per system, so this one adds its own warning.
    EXPECT_EQ(capture.warnings, 2);
}

namespace {

// Gives position, velocity, lifetime and color random ranges so that the seed shows in the
// results. It also provides the streams Run300 reads, and AppendStream fails the test if one of
// them is absent.
void AddEveryInitializer(ParticleSystem& system)
{
    core::IAllocator& a = core::DefaultAllocator();
    auto position = core::MakeRef<particles::PositionInitializer>(a);
    position->shape = particles::EmissionShape::Sphere(2.0f, false);
    auto velocity = core::MakeRef<particles::VelocityInitializer>(a);
    velocity->randomness = Float3(1.0f, 1.0f, 1.0f);
    velocity->shape = particles::EmissionShape::Cone(1.0f, 0.4f);
    velocity->shapeDirectionSpeed = 2.0f;
    auto lifetime = core::MakeRef<particles::LifetimeInitializer>(a);
    lifetime->lifetime = {0.2f, 1.5f};
    auto color = core::MakeRef<particles::ColorInitializer>(a);
    color->color = {Float4(1.0f, 0.0f, 0.0f, 1.0f), Float4(0.0f, 1.0f, 1.0f, 0.5f)};
    system.AddInitializer(position);
    system.AddInitializer(velocity);
    system.AddInitializer(lifetime);
    system.AddInitializer(color);
    system.AddInitializer(core::MakeRef<particles::SizeInitializer>(a));
    system.AddInitializer(core::MakeRef<particles::RotationInitializer>(a));
    system.AddInitializer(core::MakeRef<particles::MeshOrientationInitializer>(a));
}

// Appends the raw bytes of the living particles only, since entries past the alive count may hold
// leftovers. The result goes through a parameter because ASSERT_NE needs a function returning
// void; on failure it leaves just this helper.
template <typename T>
void AppendStream(std::vector<uint8_t>& out, const particles::CPUStream<T>* stream, int alive)
{
    ASSERT_NE(stream, nullptr);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream->Data());
    out.insert(out.end(), bytes, bytes + sizeof(T) * size_t(alive));
}

// Collects the streams after each of 300 steps, so two runs that differ briefly and then agree
// again still compare unequal. The 5 s covered exceed the longest lifetime of 1.5 s, so deaths and
// slot reuse are included.
std::vector<uint8_t> Run300(ParticleSystem& system)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 300; ++i)
    {
        // The path depends only on the step index, so runs being compared see identical emitter
        // motion.
        system.m_position = Float3(std::sin(float(i) * 0.1f), 0.0f, float(i) * 0.01f);
        system.Step(1.0f / 60.0f, Float3());
        const particles::ParticleStreamContainer& s = system.Streams();
        const int alive = system.AliveCount();
        AppendStream(bytes, s.Positions(), alive);
        AppendStream(bytes, s.Velocities(), alive);
        AppendStream(bytes, s.Colors(), alive);
        AppendStream(bytes, s.Sizes(), alive);
        AppendStream(bytes, s.Ages(), alive);
        AppendStream(bytes, s.Lifetimes(), alive);
        AppendStream(bytes, s.Rotations(), alive);
        AppendStream(bytes, s.Axes(), alive);
    }
    return bytes;
}

} // namespace

TEST(ParticleSystemDeterminism, SameSeedSameStreamsAlsoAfterReset)
{
    ParticleSystem a(256, 42), b(256, 42), other(256, 43);
    // The three systems are set up alike, so the seed is the only thing that can set the third
    // apart.
    for (ParticleSystem* s : {&a, &b, &other})
    {
        AddEveryInitializer(*s);
        s->emitter.spawnRate = 90.0f;
        s->emitter.mode = EmissionMode::ContinuousAndBurst;
        s->emitter.burstInterval = 0.7f;
        s->emitter.burstCount = 12;
    }
    const std::vector<uint8_t> first = Run300(a);
    // Guards against two empty or nearly empty recordings counting as a match.
    EXPECT_GT(first.size(), 100000u);
    EXPECT_EQ(first, Run300(b));
    EXPECT_NE(first, Run300(other));
    a.Reset();
    // Reset must put the random generator back to its seed along with the particles and emitter
    // timers, or the second run would continue the old sequence.
    EXPECT_EQ(first, Run300(a));
    a.SetSeed(43);
    a.Reset();
    b.SetSeed(43);
    b.Reset();
    // By now a has completed two runs and b one, so equal output also shows that nothing from
    // earlier runs leaks through SetSeed and Reset.
    EXPECT_EQ(Run300(a), Run300(b));
}

TEST(ParticleSystemAllocations, AStepAllocatesNothingOnceTrailsAreSized)
{
    if (!ENGINE_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    ParticleSystem system(128, 7);
    AddEveryInitializer(system);
    system.AddBehavior(core::MakeRef<StepRecorder>(core::DefaultAllocator()));
    // The recorder appends to a vector on each step, which would itself allocate, so it is taken
    // out again before anything is measured.
    system.RemoveBehavior(0);
    system.trail.enabled = true;
    system.trail.maxPoints = 8;
    system.emitter.spawnRate = 200.0f;
    system.prewarmTime = 0.2f;
    // The first Update runs the prewarm and sizes the trail storage. Those allocations are
    // allowed, so the count is read only afterwards.
    system.Update(1.0f / 60.0f, Float3());
    const uint64_t before = test::ThreadAllocations();
    // Nothing in this loop may allocate on its own, since the counter covers the whole thread.
    // That is why the checks wait until it has ended.
    for (int i = 0; i < 120; ++i)
    {
        system.m_position = Float3(float(i), 0.0f, 0.0f);
        system.Update(1.0f / 60.0f, Float3(3.0f, 0.0f, 0.0f));
        system.SpawnAt(2, Float3(), Float3(1.0f, 0.0f, 0.0f), Float4(1.0f, 1.0f, 1.0f, 1.0f));
    }
    EXPECT_EQ(test::ThreadAllocations(), before);
    EXPECT_GT(system.AliveCount(), 0);
}
