/*
 * Runs the CPU particle simulation: an emitter turns elapsed time into a spawn count, a system
 * spawns, moves, ages and removes particles, and an instance steps the systems of an effect and
 * routes their events. Within a step, data flows through the shared stream arrays in a fixed
 * order: spawn, behaviors, integration, a second collision pass, trail recording, death events,
 * compaction. Birth and death events live until the system's next step, and the instance reads
 * them after all systems have stepped to spawn sub-emitter particles. Initializers and behaviors
 * draw from one seeded generator per system, so the order of modules is part of the result.
 */
#include "Foundation/Particles/Effect.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/ValueRegistration.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace foundation::particles {

using core::Float3;
using core::Float4;

namespace {

// A step length the simulation can use: NaN, infinities and negative values step as 0.
float SanitizeDelta(float deltaTime) noexcept
{
    // NaN fails the first comparison, so only infinity needs the second test.
    return (deltaTime >= 0.0f && std::isfinite(deltaTime)) ? deltaTime : 0.0f;
}

core::Color ToColor(Float4 c) noexcept
{
    return core::Color(c.x, c.y, c.z, c.w);
}

// Moves an element so that it ends up at index `to` of the finished list. `to` is applied after
// the removal: in A B C D, moving 0 to 2 leaves B C D and inserts at 2, giving B C A D.
// Out-of-range indices and from == to leave the list alone.
template <typename T>
void MoveInList(core::Array<T>& list, int from, int to)
{
    const int64_t count = int64_t(list.Size());
    if (from < 0 || to < 0 || from == to || from >= count || to >= count)
        return;
    T moved = std::move(list[uint64_t(from)]);
    list.RemoveAt(uint64_t(from));
    list.Insert(uint64_t(to), std::move(moved));
}

// trunc(v) as a 64-bit integer without the undefined conversion of NaN or out-of-range values.
int64_t SaturatingTruncate(float v) noexcept
{
    // NaN has to be handled first: it fails both range tests below and would reach the cast.
    if (std::isnan(v))
        return 0;
    // As a float this literal rounds to 2^63, the first value that no longer fits, so >= is the
    // exact test.
    if (v >= 9223372036854775807.0f)
        return INT64_MAX;
    if (v <= -9223372036854775808.0f)
        return INT64_MIN;
    return int64_t(v);
}

} // namespace

// --- emitter ----------------------------------------------------------------------------------

int32_t ParticleEmitter::CalculateSpawnCount(float deltaTime, int32_t capacity) noexcept
{
    // A switched-off emitter returns before touching any timer, so it resumes later exactly where
    // it stopped.
    if (!isEmitting)
        return 0;
    const float dt = SanitizeDelta(deltaTime);
    if (duration > 0.0f)
    {
        // Summed in double, so a small step is not lost against a large elapsed time before the
        // comparison. The step that reaches the duration of a non-looping emitter already spawns
        // nothing.
        const double elapsed = double(m_elapsed) + double(dt);
        if (elapsed >= double(duration))
        {
            if (!looping)
            {
                // Held at the duration: the emitter has run out, and the value never grows to
                // infinity however long it is stepped.
                m_elapsed = duration;
                return 0;
            }
            // The remainder of all whole cycles at once: a tiny duration or a huge step must not
            // turn into that many subtractions. Both values are positive, so fmod is the floored
            // remainder, exact, and below the duration.
            float rest = float(std::fmod(elapsed, double(duration)));
            // Narrowing to float can round the remainder up to the duration itself, which would
            // break elapsed < duration; that case restarts at 0. For example, duration 2 with 1.75
            // elapsed and a step of 0.5 gives 2.25, so the new cycle starts at 0.25.
            m_elapsed = rest < duration ? rest : 0.0f;
            // A new cycle re-arms the single burst and gives the emitter its full number of burst
            // cycles again.
            m_singleBurstDone = false;
            m_burstsFired = 0;
        }
        else
            m_elapsed = float(elapsed);
    }

    // The upper bound for this step: the capacity, held between 0 and kMaxSpawnPerStep. It ignores
    // how many particles are alive; SpawnInternal stops when the slots run out.
    const double limit = double(capacity < kMaxSpawnPerStep ? (capacity > 0 ? capacity : 0) : kMaxSpawnPerStep);
    double count = 0.0;
    if (mode == EmissionMode::Continuous || mode == EmissionMode::ContinuousAndBurst)
    {
        // The fraction left over is carried to the next step so that low rates still add up. At 10
        // per second and steps of 0.25, the first step has 2.5, spawns 2 and keeps 0.5; the second
        // has 3.0 and spawns 3.
        float e = spawnRate * dt + m_spawnAccumulator;
        // Past 2^30 a float has no fraction left; a NaN or negative rate spawns nothing.
        if (!(e >= 0.0f))
            e = 0.0f;
        if (e > float(kMaxSpawnPerStep))
            e = float(kMaxSpawnPerStep);
        const float whole = std::trunc(e);
        count = double(whole);
        // The whole part is given up here even if the limit below cuts the count: particles over
        // the limit are dropped, not owed to later steps.
        m_spawnAccumulator = e - whole;
    }
    if (mode == EmissionMode::Burst || mode == EmissionMode::ContinuousAndBurst)
    {
        // Without a positive interval there is one burst, which fires again only after the
        // duration loops or Reset clears the flag.
        if (burstInterval <= 0.0f)
        {
            if (!m_singleBurstDone)
            {
                count += double(burstCount);
                m_singleBurstDone = true;
            }
        }
        else
        {
            // A long step may cover several intervals, and all bursts due are fired together. With
            // an interval of 0.5, a timer of 0.25 and a step of 1.0, the timer reaches 1.25, two
            // bursts are due and 0.25 remains.
            double timer = double(m_burstTimer) + double(dt);
            const double interval = double(burstInterval);
            double due = std::floor(timer / interval);
            if (burstCycles != 0)
            {
                // A burstCycles of 0 means no limit. Otherwise only the cycles left may fire: with
                // 3 cycles and 2 fired, two due bursts become one. Once the cycles are used up, or
                // for a negative count, due becomes 0.
                const double left = double(burstCycles) - double(m_burstsFired);
                due = due < left ? due : (left > 0.0 ? left : 0.0);
            }
            if (due > 0.0)
            {
                // Unlimited bursts have used every whole interval, so the remainder is what stays.
                // With limited cycles only the intervals that really fired are taken off.
                if (burstCycles == 0)
                    timer = std::fmod(timer, interval);
                else
                {
                    timer -= due * interval;
                    if (timer < 0.0)
                        timer = 0.0;
                }
                const double fired = double(m_burstsFired) + due;
                // Saturates instead of overflowing, since converting an out-of-range double to
                // int32_t is undefined.
                m_burstsFired = fired < double(INT32_MAX) ? int32_t(fired) : INT32_MAX;
                // In double even for 2^31 bursts of 2^31 particles; the result is bounded below.
                count += double(burstCount) * due;
            }
            // The timer keeps growing while no burst may fire; the cap keeps the conversion to
            // float finite.
            m_burstTimer = timer < 3.0e38 ? float(timer) : 3.0e38f;
        }
    }
    // Written as a negated comparison so that NaN ends here too, along with the negative total a
    // negative burstCount can give.
    if (!(count > 0.0))
        return 0;
    // Compared as double before converting, so the cast only sees values that fit.
    return count < limit ? int32_t(count) : int32_t(limit);
}

// Clears the running state only; the configuration and isEmitting stay as they are, so a stopped
// emitter remains stopped.
void ParticleEmitter::Reset() noexcept
{
    m_elapsed = 0.0f;
    m_spawnAccumulator = 0.0f;
    m_burstTimer = 0.0f;
    m_burstsFired = 0;
    m_singleBurstDone = false;
}

// Runs the behaviors in list order on the same streams, so each one sees what the earlier ones
// wrote. Reordering the list can change the result.
void CPUSimulator::Simulate(ParticleStreamContainer& streams, const core::Array<core::RefPtr<ParticleBehavior>>& behaviors,
                            ParticleUpdateContext& context)
{
    for (uint64_t i = 0; i < behaviors.Size(); ++i)
        if (behaviors[i])
            behaviors[i]->Update(streams, context);
}

// --- system -----------------------------------------------------------------------------------

ParticleSystem::ParticleSystem(int maxParticles, uint64_t seed)
    : m_maxParticles(maxParticles > 0 ? maxParticles : 0), m_streams(maxParticles),
      m_simulator(core::DefaultAllocator().New<CPUSimulator>(), &core::DefaultAllocator()),
      m_random(seed, kParticleRandomStream), m_seed(seed)
{
}

ParticleSystem::~ParticleSystem() = default;

// Restarts the random sequence at once and stores the seed, from which Reset restarts it again.
// Live particles are not touched.
void ParticleSystem::SetSeed(uint64_t seed)
{
    m_seed = seed;
    m_random = core::Random(seed, kParticleRandomStream);
}

// The state array has one entry per slot of the capacity, or none before trails were first
// recorded, so the view is cut to the smaller of its size and the live count.
core::Span<const ParticleTrailState> ParticleSystem::TrailStates() const noexcept
{
    const uint64_t alive = uint64_t(AliveCount() > 0 ? AliveCount() : 0);
    return core::Span<const ParticleTrailState>(m_trailStates.Data(),
                                                alive < m_trailStates.Size() ? alive : m_trailStates.Size());
}

core::Span<const ParticleEvent> ParticleSystem::DeathEvents() const noexcept
{
    return core::Span<const ParticleEvent>(m_deathEvents, uint64_t(m_deathCount));
}

core::Span<const ParticleEvent> ParticleSystem::BirthEvents() const noexcept
{
    return core::Span<const ParticleEvent>(m_birthEvents, uint64_t(m_birthCount));
}

// Takes a shared reference to the module and returns false, leaving the list as it was, for a null
// module or a full list.
bool ParticleSystem::AddInitializer(core::RefPtr<ParticleInitializer> module)
{
    if (!module || m_initializers.Size() >= uint64_t(kMaxModulesPerList))
        return false;
    // Declared before the push, because the move leaves `module` empty.
    module->DeclareStreams(m_streams);
    m_initializers.PushBack(std::move(module));
    return true;
}

bool ParticleSystem::AddBehavior(core::RefPtr<ParticleBehavior> module)
{
    if (!module || m_behaviors.Size() >= uint64_t(kMaxModulesPerList))
        return false;
    module->DeclareStreams(m_streams);
    m_behaviors.PushBack(std::move(module));
    return true;
}

// Streams the module declared are not withdrawn here. An index out of range is ignored.
void ParticleSystem::RemoveInitializer(int index)
{
    if (index >= 0 && index < InitializerCount())
        m_initializers.RemoveAt(uint64_t(index));
}

void ParticleSystem::RemoveBehavior(int index)
{
    if (index >= 0 && index < BehaviorCount())
        m_behaviors.RemoveAt(uint64_t(index));
}

ParticleInitializer* ParticleSystem::GetInitializer(int index) const noexcept
{
    return index >= 0 && index < InitializerCount() ? m_initializers[uint64_t(index)].Get() : nullptr;
}

ParticleBehavior* ParticleSystem::GetBehavior(int index) const noexcept
{
    return index >= 0 && index < BehaviorCount() ? m_behaviors[uint64_t(index)].Get() : nullptr;
}

void ParticleSystem::MoveInitializer(int from, int to)
{
    MoveInList(m_initializers, from, to);
}

void ParticleSystem::MoveBehavior(int from, int to)
{
    MoveInList(m_behaviors, from, to);
}

// Step calls this every time, so DeclareStreams must be repeatable and must keep the contents of a
// stream that already exists.
void ParticleSystem::DeclareAllStreams()
{
    for (uint64_t i = 0; i < m_initializers.Size(); ++i)
        if (m_initializers[i])
            m_initializers[i]->DeclareStreams(m_streams);
    for (uint64_t i = 0; i < m_behaviors.Size(); ++i)
        if (m_behaviors[i])
            m_behaviors[i]->DeclareStreams(m_streams);
}

// Changing the capacity replaces the whole stream container, and with it the particles in it. The
// count is held between 1 and kMaxEffectParticles, and asking for the current capacity changes
// nothing.
void ParticleSystem::SetMaxParticles(int count)
{
    if (count < 2)
        count = 1;
    if (count > kMaxEffectParticles)
        count = kMaxEffectParticles;
    if (count == m_maxParticles)
        return;
    m_maxParticles = count;
    m_streams = ParticleStreamContainer(count);
    DeclareAllStreams();
    // Trail data is indexed by particle slot and sized by the capacity, so it goes together with
    // the old streams. A stored point count of 0 makes EnsureTrailStorage allocate again at the
    // next recording.
    m_trailStates.Clear();
    m_trailPoints.Clear();
    m_trailMaxPoints = 0;
    m_hasPreviousPosition = false;
}

// Picks the mode from the requested one and from the behaviors: a single CPU-only behavior
// overrides a request for the GPU.
void ParticleSystem::ResolveSimulationMode()
{
    bool cpuOnly = false;
    for (uint64_t i = 0; i < m_behaviors.Size(); ++i)
        if (m_behaviors[i] && m_behaviors[i]->Support() == kModuleSupportCpuOnly)
            cpuOnly = true;
    switch (desiredMode)
    {
    case SimulationMode::Cpu:
        m_resolvedMode = SimulationMode::Cpu;
        break;
    case SimulationMode::Gpu:
        m_resolvedMode = cpuOnly ? SimulationMode::Cpu : SimulationMode::Gpu;
        break;
    case SimulationMode::Auto:
        // Small systems stay on the CPU: a capacity of 1024 resolves to Cpu, 1025 to Gpu if no
        // behavior forbids it.
        m_resolvedMode = (cpuOnly || m_maxParticles <= 1024) ? SimulationMode::Cpu : SimulationMode::Gpu;
        break;
    default:
        // An unknown mode value keeps the mode resolved before.
        break;
    }
}

void ParticleSystem::Update(float deltaTime, Float3 viewPosition)
{
    Prewarm(viewPosition);
    Step(deltaTime, viewPosition);
}

// Simulates prewarmTime seconds in steps of at most kPrewarmStep, the last one taking the shorter
// remainder; 0.0001 seconds or less is not stepped. It runs once until Reset, so changing
// prewarmTime afterwards has no effect before then.
void ParticleSystem::Prewarm(Float3 viewPosition)
{
    if (m_prewarmed)
        return;
    // Set before the checks, so a non-finite time also counts as done and is not looked at again.
    m_prewarmed = true;
    float left = prewarmTime;
    if (!std::isfinite(left))
        return;
    // Past about 2^24 steps `left -= s` stops changing left, so the count bounds the loop too.
    for (int steps = 0; left > 0.0001f && steps < kMaxPrewarmSteps; ++steps)
    {
        const float s = left < kPrewarmStep ? left : kPrewarmStep;
        Step(s, viewPosition);
        left -= s;
    }
}

// Returns the factor on the spawn rate for the distance between emitter and viewer: 1 up to the
// start distance, falling linearly to lodMinRate, and 0 from a positive cull distance on. With
// start 10, cull 30 and minimum 0.2, a distance of 20 gives t = 0.5 and 1 - 0.8 x 0.5 = 0.6.
float ParticleSystem::CalculateLODMultiplier(Float3 viewPosition) const noexcept
{
    if (lodStartDistance <= 0.0f && lodCullDistance <= 0.0f)
        return 1.0f;
    const float d = core::Distance(m_position, viewPosition);
    if (lodStartDistance >= d)
        return 1.0f;
    if (lodCullDistance > 0.0f && d >= lodCullDistance)
        return 0.0f;
    // Covers start distances without a cull distance and keeps the divisor below above 0.
    if (lodStartDistance >= lodCullDistance)
        return 1.0f;
    const float t = (d - lodStartDistance) / (lodCullDistance - lodStartDistance);
    const float f = 1.0f - (1.0f - lodMinRate) * t;
    return lodMinRate < f ? f : lodMinRate;
}

// Advances the system by one step. The order matters: new particles are spawned first, so they
// already get the behaviors, the motion and the ageing of this whole step, and the dead are
// removed last, after trails and events have read them.
void ParticleSystem::Step(float deltaTime, Float3 viewPosition)
{
    const float dt = SanitizeDelta(deltaTime);
    m_stepDeltaTime = dt;
    m_totalTime += dt;
    // Events last from one step to the next. Births caused between steps, such as those of
    // sub-emitters, are added to the list and cleared here too.
    m_deathCount = 0;
    m_birthCount = 0;

    const float f = CalculateLODMultiplier(viewPosition);
    m_lodRateMultiplier = f;
    // Every module gets its streams before anything writes them, however it entered its list.
    DeclareAllStreams();
    // Asked even when the multiplier is 0, so the emitter's clock and bursts run on while the
    // system is culled and no backlog appears when the viewer returns.
    const int n = emitter.CalculateSpawnCount(dt, m_maxParticles);
    int count = 0;
    if (f > 0.0f)
    {
        const float scaled = float(n) * f;
        // Compared while still a float, so a value too large for int is never converted.
        count = scaled < float(kMaxSpawnPerStep) ? int(scaled) : kMaxSpawnPerStep;
    }
    SpawnInternal(count, false, Float3(), false, Float3(), Float4(1.0f, 1.0f, 1.0f, 1.0f));

    ParticleUpdateContext context;
    context.time = m_totalTime;
    context.deltaTime = dt;
    context.emitterPosition = m_position;
    // Behaviors share the generator with the initializers, so an extra draw in either shifts all
    // later ones of this system.
    context.random = &m_random;
    context.localSpace = simulationSpace == ParticleSpace::Local;
    m_simulator->Simulate(m_streams, m_behaviors, context);

    IntegrateVelocityAndAge(dt);
    // The step's motion may carry a particle into a shape the behaviors kept it out of: collision
    // acts again on where the step leaves it, which is where it is drawn.
    for (uint64_t i = 0; i < m_behaviors.Size(); ++i)
        if (m_behaviors[i] && m_behaviors[i]->GetType() == &CollisionBehavior::StaticType())
            static_cast<const CollisionBehavior&>(*m_behaviors[i]).Constrain(m_streams);
    if (TrailsActive())
        RecordTrailPoints();
    // Must run before compaction, while the dead particles still hold their slots and data.
    CollectDeathEvents();
    if (TrailsActive())
        CompactDeadWithTrails();
    else
        m_streams.CompactDead();
    // Stored last, because spawning at the start of the next step derives the emitter velocity
    // from it. Spawns made between steps see a velocity of zero unless the position has changed
    // since.
    m_previousPosition = m_position;
    m_hasPreviousPosition = true;
}

void ParticleSystem::SpawnParticles(int count)
{
    SpawnInternal(count, false, Float3(), false, Float3(), Float4(1.0f, 1.0f, 1.0f, 1.0f));
}

void ParticleSystem::SpawnImmediate(int count)
{
    SpawnParticles(count);
}

// Places the particles at `position`, adds `velocity` to what the initializers gave them and
// multiplies their colour by `color`; white leaves it unchanged.
void ParticleSystem::SpawnAt(int count, Float3 position, Float3 velocity, Float4 color)
{
    SpawnInternal(count, true, position, true, velocity, color);
}

// The emitter's motion since the last step, for initializers that use it. It is zero in a
// local-space system, where positions are relative to the emitter, and before a first step has set
// the previous position.
Float3 ParticleSystem::EmitterVelocity() const noexcept
{
    if (simulationSpace == ParticleSpace::Local || !m_hasPreviousPosition)
        return Float3();
    // The lower bound avoids a division by zero after a step of length 0. Moving 0.5 units in a
    // step of 0.1 gives 5 units per second.
    const float divisor = m_stepDeltaTime > 0.001f ? m_stepDeltaTime : 0.001f;
    return (m_position - m_previousPosition) / divisor;
}

// Creates up to `count` particles at the end of the live range and drops the rest once the
// capacity is reached. For each one the emitter position is written first, then the initializers
// run in list order, and the caller's values come last so that no initializer can overwrite them.
void ParticleSystem::SpawnInternal(int count, bool hasPosition, Float3 position, bool hasVelocity, Float3 velocity,
                                   Float4 color)
{
    if (count <= 0)
        return;
    const bool local = simulationSpace == ParticleSpace::Local;
    const Float3 emitterPosition = local ? Float3() : m_position;
    const Float3 emitterVelocity = EmitterVelocity();
    // Passed to all initializers before the first particle, since the emitter state is the same
    // for the whole batch.
    for (uint64_t k = 0; k < m_initializers.Size(); ++k)
        if (m_initializers[k])
            m_initializers[k]->SetEmitterState(emitterPosition, emitterVelocity);

    CPUStream<Float3>* positions = m_streams.Positions();
    CPUStream<Float3>* velocities = m_streams.Velocities();
    CPUStream<Float4>* colors = m_streams.Colors();
    for (int n = 0; n < count; ++n)
    {
        const int i = m_streams.aliveCount;
        if (i >= m_maxParticles)
            return;
        // Raised before the initializers run, so slot i already counts as live while they fill it.
        m_streams.aliveCount = i + 1;
        if (positions)
            (*positions)[i] = emitterPosition;
        for (uint64_t k = 0; k < m_initializers.Size(); ++k)
            if (m_initializers[k])
                m_initializers[k]->Initialize(m_streams, i, m_random);
        // Replaces what the initializers wrote, whereas velocity and colour below are combined
        // with it.
        if (hasPosition && positions)
            (*positions)[i] = position;
        // The flag covers the colour as well: SpawnAt is the caller that sets it, and it always
        // supplies both.
        if (hasVelocity)
        {
            if (velocities)
                (*velocities)[i] = (*velocities)[i] + velocity;
            if (colors)
            {
                const Float4 c = (*colors)[i];
                (*colors)[i] = Float4(c.x * color.x, c.y * color.y, c.z * color.z, c.w * color.w);
            }
        }
        // Recorded last, so the event carries the final position, velocity and colour.
        RecordBirthEvent(i);
    }
}

// Uses the velocities the behaviors have just changed, so a force acts on the position within the
// same step. Particles reaching their lifetime here are still in place until compaction.
void ParticleSystem::IntegrateVelocityAndAge(float deltaTime)
{
    const int alive = m_streams.LiveCount();
    CPUStream<Float3>* positions = m_streams.Positions();
    CPUStream<Float3>* velocities = m_streams.Velocities();
    CPUStream<float>* ages = m_streams.Ages();
    if (positions && velocities)
    {
        Float3* p = positions->Data();
        const Float3* v = velocities->Data();
        for (int i = 0; i < alive; ++i)
            p[i] = p[i] + v[i] * deltaTime;
    }
    if (ages)
    {
        float* a = ages->Data();
        for (int i = 0; i < alive; ++i)
            a[i] += deltaTime;
    }
}

// Makes the trail arrays match the current capacity and trail length, and returns whether trails
// can be recorded. Any change of either size clears all trails, because the points are laid out by
// both.
bool ParticleSystem::EnsureTrailStorage()
{
    const int points = trail.maxPoints;
    if (m_trailMaxPoints == points && m_trailStates.Size() == uint64_t(m_maxParticles))
        return points > 0;
    // Multiplied in 64 bits, so a large capacity times a long trail cannot wrap around below the
    // limit.
    const uint64_t total = points > 0 ? uint64_t(m_maxParticles) * uint64_t(points) : 0;
    if (points <= 0 || total > kMaxTrailPoints)
    {
        // Remembers the refused size, so the warning appears once for it and not on every step.
        if (total != m_refusedTrailPoints)
        {
            m_refusedTrailPoints = total;
            core::Logf(core::LogLevel::Warning, u8"Particles",
                       u8"trail of {} points per particle for {} particles exceeds {} points; the system records no trail",
                       points, m_maxParticles, kMaxTrailPoints);
        }
        return false;
    }
    m_trailStates.Resize(uint64_t(m_maxParticles));
    m_trailPoints.Resize(total);
    m_trailMaxPoints = points;
    for (uint64_t i = 0; i < m_trailStates.Size(); ++i)
        m_trailStates[i].Clear();
    return true;
}

// Adds at most one point per particle and step to its ring of m points, where `head` is the newest
// one. Particle i owns the points from i x m: with m = 16, particle 3 and head 5, that is point
// 53.
void ParticleSystem::RecordTrailPoints()
{
    if (!EnsureTrailStorage())
        return;
    CPUStream<Float3>* positions = m_streams.Positions();
    const int alive = m_streams.aliveCount;
    if (!positions || alive <= 0)
        return;
    CPUStream<Float4>* colors = m_streams.Colors();
    const uint64_t m = uint64_t(m_trailMaxPoints);
    const bool particleColor = colors && trail.useParticleColor;
    for (int i = 0; i < alive; ++i)
    {
        const Float3 p = (*positions)[i];
        ParticleTrailState& s = m_trailStates[uint64_t(i)];
        if (s.pointCount > 0)
        {
            // A point is skipped only if it is both too soon and too close; passing either
            // threshold records one.
            if (m_totalTime - s.lastRecordTime < trail.recordInterval &&
                core::Distance(s.lastRecordPosition, p) < trail.minVertexDistance)
                continue;
            // Advances only when a point exists, so the first one uses the current head. With m =
            // 4, head 3 wraps to 0 and overwrites the oldest point of a full trail.
            s.head = int32_t((uint64_t(s.head) + 1) % m);
        }
        TrailPoint& point = m_trailPoints[uint64_t(i) * m + uint64_t(s.head)];
        point.position = p;
        point.width = trail.widthStart;
        point.color = particleColor ? ToColor((*colors)[i]) : ToColor(trail.trailColor);
        point.time = m_totalTime;
        if (uint64_t(s.pointCount) < m)
            ++s.pointCount;
        s.lastRecordTime = m_totalTime;
        s.lastRecordPosition = p;
    }
}

// Copies the state of particles whose age has reached their lifetime. After kMaxParticleEvents
// entries the rest die without an event, and without both age and lifetime streams there are no
// deaths to report.
void ParticleSystem::CollectDeathEvents()
{
    CPUStream<float>* ages = m_streams.Ages();
    CPUStream<float>* lifetimes = m_streams.Lifetimes();
    if (!ages || !lifetimes)
        return;
    CPUStream<Float3>* positions = m_streams.Positions();
    CPUStream<Float3>* velocities = m_streams.Velocities();
    CPUStream<Float4>* colors = m_streams.Colors();
    const float* age = ages->Data();
    const float* lifetime = lifetimes->Data();
    const int alive = m_streams.LiveCount();
    for (int i = 0; i < alive; ++i)
    {
        // The same test as in CompactDeadWithTrails, and the two must agree; an age equal to the
        // lifetime is already dead.
        if (age[i] < lifetime[i])
            continue;
        if (m_deathCount >= kMaxParticleEvents)
            return;
        ParticleEvent& e = m_deathEvents[m_deathCount++];
        e.position = positions ? (*positions)[i] : Float3();
        e.velocity = velocities ? (*velocities)[i] : Float3();
        e.color = colors ? ToColor((*colors)[i]) : core::Color(1.0f, 1.0f, 1.0f, 1.0f);
    }
}

// Missing streams are reported as a zero position or velocity and as white. Births beyond
// kMaxParticleEvents in a step still happen but leave no event.
void ParticleSystem::RecordBirthEvent(int index)
{
    if (m_birthCount >= kMaxParticleEvents)
        return;
    CPUStream<Float3>* positions = m_streams.Positions();
    CPUStream<Float3>* velocities = m_streams.Velocities();
    CPUStream<Float4>* colors = m_streams.Colors();
    ParticleEvent& e = m_birthEvents[m_birthCount++];
    e.position = positions ? (*positions)[index] : Float3();
    e.velocity = velocities ? (*velocities)[index] : Float3();
    e.color = colors ? ToColor((*colors)[index]) : core::Color(1.0f, 1.0f, 1.0f, 1.0f);
}

// Removes dead particles by filling each gap with the last live one, and moves the trail along
// with it. Particle order is therefore not kept.
void ParticleSystem::CompactDeadWithTrails()
{
    CPUStream<float>* ages = m_streams.Ages();
    CPUStream<float>* lifetimes = m_streams.Lifetimes();
    if (!ages || !lifetimes)
        return;
    // A refused trail storage still leaves the dead to be removed.
    if (!EnsureTrailStorage())
    {
        m_streams.CompactDead();
        return;
    }
    const uint64_t m = uint64_t(m_trailMaxPoints);
    // Runs backwards so that the slot moved into a gap has already been tested. With 5 particles
    // and slots 1 and 4 dead, slot 4 is dropped first, then slot 3 moves into slot 1.
    for (int i = m_streams.aliveCount - 1; i >= 0; --i)
    {
        if ((*ages)[i] < (*lifetimes)[i])
            continue;
        const int last = m_streams.aliveCount - 1;
        if (i < last)
        {
            // The trail must be copied before SwapRemove lowers the live count, and from the same
            // slot SwapRemove takes the particle from, or a particle would continue another one's
            // trail.
            m_trailStates[uint64_t(i)] = m_trailStates[uint64_t(last)];
            for (uint64_t k = 0; k < m; ++k)
                m_trailPoints[uint64_t(i) * m + k] = m_trailPoints[uint64_t(last) * m + k];
        }
        // Leaves the freed slot empty, so the next particle spawned there starts a new trail.
        m_trailStates[uint64_t(last)].Clear();
        m_streams.SwapRemove(i);
    }
}

// Drops all particles and restarts the clock, the emitter and the random sequence from the stored
// seed. Prewarming runs again at the next update; modules and settings stay.
void ParticleSystem::Reset()
{
    m_streams.aliveCount = 0;
    emitter.Reset();
    m_totalTime = 0.0f;
    m_prewarmed = false;
    m_random = core::Random(m_seed, kParticleRandomStream);
    m_hasPreviousPosition = false;
}

// --- effect -----------------------------------------------------------------------------------

ParticleEffect::ParticleEffect(core::StringView effectName) : name(effectName) {}

ParticleEffect::~ParticleEffect() = default;

// Creates a system owned by the effect, or returns null when the number of systems or the total
// capacity would exceed its limit. The requested capacity is clamped first, so the total is
// checked with the size really used. The pointer stays valid while the list grows, because the
// list holds owning pointers, and ends with RemoveSystem or Clear.
ParticleSystem* ParticleEffect::AddSystem(int maxParticles, uint64_t seed)
{
    const int capacity = maxParticles < 1 ? 1 : (maxParticles > kMaxEffectParticles ? kMaxEffectParticles : maxParticles);
    if (SystemCount() >= kMaxEffectSystems || TotalCapacity() + capacity > kMaxEffectParticles)
        return nullptr;
    maxParticles = capacity;
    core::IAllocator& allocator = core::DefaultAllocator();
    ParticleSystem* system = allocator.New<ParticleSystem>(maxParticles, seed);
    m_systems.PushBack(core::UniquePtr<ParticleSystem>(system, &allocator));
    return system;
}

// The child index is not checked here, so a link may be added before its system;
// RouteSubEmitterEvents skips indices that are out of range.
bool ParticleEffect::AddSubEmitterLink(SubEmitterLink link)
{
    if (m_subEmitterLinks.Size() >= uint64_t(kMaxSubEmitterLinks))
        return false;
    m_subEmitterLinks.PushBack(link);
    return true;
}

int64_t ParticleEffect::TotalCapacity() const noexcept
{
    int64_t total = 0;
    for (uint64_t i = 0; i < m_systems.Size(); ++i)
        if (m_systems[i])
            total += m_systems[i]->MaxParticles();
    return total;
}

// Removes a system and repairs the links, which name their child by index. Removing system 1 turns
// links to children 0, 1 and 3 into links to 0 and 2.
void ParticleEffect::RemoveSystem(int index)
{
    if (index < 0 || index >= SystemCount())
        return;
    m_systems.RemoveAt(uint64_t(index));
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_subEmitterLinks.Size(); ++i)
    {
        SubEmitterLink link = m_subEmitterLinks[i];
        if (link.child == index)
            continue;
        if (link.child > index)
            --link.child;
        // Compacts in place: `kept` never passes i, so no unread link is overwritten.
        m_subEmitterLinks[kept++] = link;
    }
    m_subEmitterLinks.Resize(kept);
}

void ParticleEffect::Clear()
{
    // The links go too, since their indices would otherwise point at systems added later.
    m_systems.Clear();
    m_subEmitterLinks.Clear();
}

ParticleSystem* ParticleEffect::GetSystem(int index) const noexcept
{
    return index >= 0 && index < SystemCount() ? m_systems[uint64_t(index)].Get() : nullptr;
}

// --- instance ---------------------------------------------------------------------------------

void ParticleEffectInstance::Update(float deltaTime, Float3 viewPosition)
{
    if (!m_playing || !m_effect)
        return;
    const int count = m_effect->SystemCount();
    for (int i = 0; i < count; ++i)
    {
        ParticleSystem* system = m_effect->GetSystem(i);
        if (!system)
            continue;
        // Set before prewarming, so the prewarmed particles already appear at the instance's
        // position.
        system->m_position = position;
        system->Prewarm(viewPosition);
        // Clears the events of the prewarm steps, so only those of this last step reach the
        // sub-emitters.
        system->Step(deltaTime, viewPosition);
    }
    // Runs after every system has stepped, so the order of the systems does not decide which
    // events are seen. The particles spawned here get their first simulation step in the next
    // update.
    RouteSubEmitterEvents();
}

// Maps a position to a number from 0 to 999, the same each time for the same x and y. For (1, 0)
// the product is 73856096 and the result 96. The detour through 64 bits keeps the low 32 bits of
// negative products as well.
uint32_t SubEmitterSpawnHash(float x, float y) noexcept
{
    const uint32_t hx = uint32_t(uint64_t(SaturatingTruncate(x * 73856096.0f)));
    const uint32_t hy = uint32_t(uint64_t(SaturatingTruncate(y * 19349664.0f)));
    return (hx ^ hy) % 1000u;
}

// Lets each link spawn particles in its child system for the events of every other system; a link
// names no parent.
void ParticleEffectInstance::RouteSubEmitterEvents()
{
    if (!m_effect)
        return;
    const int n = m_effect->SystemCount();
    const core::Span<const SubEmitterLink> links = m_effect->SubEmitterLinks();
    if (links.IsEmpty() || n == 0)
        return;
    // Links run in order, and births they cause are visible to later links in the same call. If
    // link 0 spawns into system 1, a birth link to system 2 after it reacts to those particles.
    for (uint64_t l = 0; l < links.Size(); ++l)
    {
        const SubEmitterLink link = links[l];
        if (link.child < 0 || link.child >= n)
            continue;
        // A link that can never fire (NaN counts as "always", as for the stored default of 1).
        if (link.probability <= 0.0f)
            continue;
        ParticleSystem* child = m_effect->GetSystem(link.child);
        if (!child)
            continue;
        for (int j = 0; j < n; ++j)
        {
            // A system never feeds itself. This also means the event list being read does not grow
            // while the child spawns.
            if (j == link.child)
                continue;
            ParticleSystem* parent = m_effect->GetSystem(j);
            if (!parent)
                continue;
            // Trigger 1 means death; every other value means birth.
            const core::Span<const ParticleEvent> events =
                link.trigger == 1 ? parent->DeathEvents() : parent->BirthEvents();
            for (uint64_t k = 0; k < events.Size(); ++k)
            {
                const ParticleEvent& e = events[k];
                if (link.probability < 1.0f)
                {
                    // Decided by position instead of a random draw, so the generators of the
                    // systems are not disturbed. With a probability of 0.25, a hash of 250 still
                    // spawns and 251 does not.
                    const uint32_t h = SubEmitterSpawnHash(e.position.x, e.position.y);
                    if (double(h) / 1000.0 > double(link.probability))
                        continue;
                }
                // Velocity and colour are inherited only together with the position; without it
                // the child places its particles through its own emitter and initializers.
                if (link.inheritPosition)
                {
                    const Float3 velocity = link.inheritVelocity ? e.velocity * link.velInheritFactor : Float3();
                    const Float4 color = link.inheritColor ? Float4(e.color.r, e.color.g, e.color.b, e.color.a)
                                                           : Float4(1.0f, 1.0f, 1.0f, 1.0f);
                    child->SpawnAt(link.spawnCount, e.position, velocity, color);
                }
                else
                    child->SpawnImmediate(link.spawnCount);
            }
        }
    }
}

// Switches on playing and the emission of every system. It does not rewind: an emitter that has
// run out needs Reset to emit again.
void ParticleEffectInstance::Play()
{
    m_playing = true;
    if (!m_effect)
        return;
    for (int i = 0; i < m_effect->SystemCount(); ++i)
        m_effect->GetSystem(i)->emitter.isEmitting = true;
}

// Stops emission only. The instance keeps playing, so particles already alive move on and die
// normally.
void ParticleEffectInstance::Stop()
{
    if (!m_effect)
        return;
    for (int i = 0; i < m_effect->SystemCount(); ++i)
        m_effect->GetSystem(i)->emitter.isEmitting = false;
}

void ParticleEffectInstance::Reset()
{
    if (!m_effect)
        return;
    for (int i = 0; i < m_effect->SystemCount(); ++i)
        m_effect->GetSystem(i)->Reset();
}

// True once no particle is alive and no emitter can produce more, being either switched off or run
// out. An instance without an effect counts as finished.
bool ParticleEffectInstance::IsFinished() const noexcept
{
    if (!m_effect)
        return true;
    for (int i = 0; i < m_effect->SystemCount(); ++i)
    {
        const ParticleSystem* system = m_effect->GetSystem(i);
        if (system->AliveCount() > 0)
            return false;
        if (system->emitter.isEmitting && !system->emitter.HasRunOut())
            return false;
    }
    return true;
}

// --- reflection -------------------------------------------------------------------------------

void ParticleSystem::BuildReflection(core::TypeBuilder<ParticleSystem>& builder)
{
    using S = ParticleSystem;
    // The strings are the names the properties are known by in reflection, so renaming one affects
    // whoever looks it up. Capacity, seed and trail settings are not part of this record.
    builder.Property<&S::name>("name")
        .Property<&S::desiredMode>("desiredMode")
        .Property<&S::simulationSpace>("simulationSpace")
        .Property<&S::blendMode>("blendMode")
        .Property<&S::renderMode>("renderMode")
        .Property<&S::sortParticles>("sortParticles")
        .Property<&S::softParticles>("softParticles")
        .Property<&S::softDistance>("softDistance")
        .Property<&S::prewarmTime>("prewarmTime")
        .Property<&S::lodStartDistance>("lodStartDistance")
        .Property<&S::lodCullDistance>("lodCullDistance")
        .Property<&S::lodMinRate>("lodMinRate")
        .Nested<&S::emitter>("emitter")
        .Nested<&S::m_initializers>("initializers")
        .Nested<&S::m_behaviors>("behaviors");
}

// Describes the name and the systems; the sub-emitter links are not part of this record.
void ParticleEffect::BuildReflection(core::TypeBuilder<ParticleEffect>& builder)
{
    builder.Property<&ParticleEffect::name>("name").Nested<&ParticleEffect::m_systems>("systems");
}

// Can be called repeatedly and from several threads: call_once builds the records a single time,
// and other callers wait until they are complete. The records are static so that they outlive this
// call.
void RegisterParticleEffectReflection()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::EnumBuilder<EmissionMode>("EmissionMode", kParticleReflectionNs)
            .Value("Continuous", EmissionMode::Continuous)
            .Value("Burst", EmissionMode::Burst)
            .Value("ContinuousAndBurst", EmissionMode::ContinuousAndBurst)
            .Build();

        using E = ParticleEmitter;
        // The builder's enumeration setters already take the enumeration, a 64-bit integer or a
        // double (truncated) and keep the low byte.
        static core::TypeData s_emitter = core::TypeBuilder<E>("ParticleEmitter", kParticleReflectionNs)
                                              .Property<&E::mode>("mode")
                                              .Property<&E::spawnRate>("spawnRate")
                                              .Property<&E::burstCount>("burstCount")
                                              .Property<&E::burstInterval>("burstInterval")
                                              .Property<&E::burstCycles>("burstCycles")
                                              .Property<&E::isEmitting>("isEmitting")
                                              .Property<&E::duration>("duration")
                                              .Property<&E::looping>("looping")
                                              .BuildInPlace();
        (void)s_emitter;

        using S = ParticleSystem;
        core::TypeBuilder<S> systemBuilder("ParticleSystem", kParticleReflectionNs);
        S::BuildReflection(systemBuilder);
        static core::TypeData s_system = systemBuilder.BuildInPlace();
        (void)s_system;

        core::TypeBuilder<ParticleEffect> effectBuilder("ParticleEffect", kParticleReflectionNs);
        ParticleEffect::BuildReflection(effectBuilder);
        static core::TypeData s_effect = effectBuilder.BuildInPlace();
        (void)s_effect;

        // The effect's "systems" property is an array of owning pointers, a type that needs its
        // own registration.
        core::RegisterUniquePtrArrayType<ParticleSystem>();

        RegisterParticleValueType<ParticleEmitter>();
        RegisterParticleValueType<ParticleSystem>();
        RegisterParticleValueType<ParticleEffect>();
    });
}

} // namespace foundation::particles
