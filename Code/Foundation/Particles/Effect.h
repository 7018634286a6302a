// Particle systems and effects. A ParticleSystem is one emitter with its particles: authored
// settings, a ParticleEmitter that says how many particles each step spawns, ordered initializer
// and behavior modules, the stream container, a seeded generator, this step's birth and death
// events and the per-particle trail rings. A ParticleEffect owns systems and the sub-emitter links
// between them; a ParticleEffectInstance plays an effect at a position, stepping every system once
// per frame and then routing the frame's events through the links.
//
// Reproducible: a system draws only from its own generator, Random(seed, kParticleRandomStream),
// and every module draws in a fixed order, so the same seed, modules and inputs give the same
// particles, again after Reset.
//
// No operation reports an error. Out-of-range indices are ignored, spawns beyond the capacity and
// events beyond 64 per step are dropped, crafted timing values (non-finite or negative steps,
// tiny intervals, huge rates) are bounded so a step always ends; a trail storage above
// kMaxTrailPoints is refused with a Warning and the system runs without trails.
//
// Memory: streams are sized when the capacity is set; the trail storage when trails are first
// recorded or their size changed. A step otherwise allocates nothing.
// Ownership: an effect owns its systems, a system its modules (by reference), streams and
// simulator; an instance only points at its effect, which must outlive it.
// Threads: main thread only, no locking; the reflection registration is safe from any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Particles/Modules.h"
#include "Foundation/Particles/Shapes.h"
#include "Foundation/Particles/Streams.h"

#include <cstdint>

namespace foundation::core {
template <typename T>
class TypeBuilder;
}

namespace foundation::particles {

enum class EmissionMode : uint8_t
{
    Continuous = 0,
    Burst = 1,
    ContinuousAndBurst = 2,
};

enum class SimulationMode : uint8_t
{
    Cpu = 0,
    Gpu = 1,
    Auto = 2,
};

enum class ParticleSpace : uint8_t
{
    World = 0, // new particles start at the system's world position
    Local = 1, // positions are relative to the system; new particles start at its origin
};

// How the renderers blend a system's particles.
enum class ParticleBlendMode : uint8_t
{
    Alpha = 0,
    Additive = 1,
    Premultiplied = 2,
    Multiply = 3,
};

// How a system's particles are drawn; any other value draws as Billboard.
enum class ParticleRenderMode : uint8_t
{
    Billboard = 0,
    StretchedBillboard = 1,
    OrientedBillboard2 = 2,
    OrientedBillboard1 = 3,
    Mesh = 4,
    Trail = 5,
    BillboardAndLight = 6,
};

// The generator stream every system's Random uses.
inline constexpr uint64_t kParticleRandomStream = 0xda3e39cb94b95bdbull;
// Birth and death events kept per system and step.
inline constexpr int32_t kMaxParticleEvents = 64;
// Prewarm steps of at most 1/30 s; a prewarm longer than this many steps is cut short.
inline constexpr int32_t kMaxPrewarmSteps = 600;
inline constexpr float kPrewarmStep = 1.0f / 30.0f;
// Trail points a system may hold (capacity x maxPoints); above it the system records no trail.
inline constexpr uint64_t kMaxTrailPoints = 4194304;
// The most particles one emitter step asks for.
inline constexpr int32_t kMaxSpawnPerStep = int32_t(1) << 30;
// Effects come from outside the player (games, mods): what one effect may hold. A system's capacity
// never exceeds kMaxEffectParticles, nor does the sum over an effect's systems.
inline constexpr int32_t kMaxEffectSystems = 64;
inline constexpr int32_t kMaxModulesPerList = 64;
inline constexpr int32_t kMaxSubEmitterLinks = 256;
inline constexpr int32_t kMaxEffectParticles = 1048576;
inline constexpr int32_t kMaxTrailPointsPerParticle = 1024;

// How many particles a system spawns per step. A plain value; the authored fields come first, the
// m_ fields are the emitter's progress and are cleared by Reset.
struct ParticleEmitter
{
    EmissionMode mode = EmissionMode::Continuous;
    float spawnRate = 10.0f;    // particles per second of continuous emission
    int32_t burstCount = 0;     // particles per burst
    float burstInterval = 0.0f; // seconds between bursts; 0 or less: one burst per cycle
    int32_t burstCycles = 0;    // bursts per cycle; 0: unlimited
    bool isEmitting = true;
    float duration = 0.0f; // seconds of one cycle; 0 or less: endless
    bool looping = true;

    float m_elapsed = 0.0f;          // time into the current cycle
    float m_spawnAccumulator = 0.0f; // fraction of a continuous spawn carried over
    float m_burstTimer = 0.0f;       // time towards the next burst
    int32_t m_burstsFired = 0;       // bursts of this cycle
    bool m_singleBurstDone = false;  // the single burst of this cycle has fired

    // The particles to spawn in a step of `deltaTime` seconds, advancing the progress. Nothing
    // while isEmitting is off. A non-finite or negative step counts as 0; the result lies in
    // 0 to min(capacity, kMaxSpawnPerStep) (at least 0), and every due burst counts as fired even
    // when the limit drops its particles.
    int32_t CalculateSpawnCount(float deltaTime, int32_t capacity = kMaxSpawnPerStep) noexcept;
    // Zeroes the progress; the authored fields stay.
    void Reset() noexcept;
    // A non-looping emitter whose duration has elapsed: it spawns nothing until Reset.
    bool HasRunOut() const noexcept { return duration > 0.0f && !looping && m_elapsed >= duration; }
};

// One birth or death: where the particle was, its velocity ((0, 0, 0) without a Velocity stream)
// and colour ((1, 1, 1, 1) without a Color stream).
struct ParticleEvent
{
    core::Float3 position;
    core::Float3 velocity;
    core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
};

// One recorded point of a particle's trail.
struct TrailPoint
{
    core::Float3 position;
    float width = 0.0f; // the trail's widthStart when recorded
    core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
    float time = 0.0f; // the system's simulated time when recorded
};

class ParticleSimulator
{
public:
    virtual ~ParticleSimulator() = default;
    virtual void Simulate(ParticleStreamContainer& streams, const core::Array<core::RefPtr<ParticleBehavior>>& behaviors,
                          ParticleUpdateContext& context) = 0;
    virtual int CompactDead(ParticleStreamContainer& streams) = 0;
};

// Runs every behavior's Update in list order, whatever the module's Support().
class CPUSimulator final : public ParticleSimulator
{
public:
    void Simulate(ParticleStreamContainer& streams, const core::Array<core::RefPtr<ParticleBehavior>>& behaviors,
                  ParticleUpdateContext& context) override;
    int CompactDead(ParticleStreamContainer& streams) override { return streams.CompactDead(); }
};

class ParticleSystem
{
public:
    ParticleSystem(int maxParticles, uint64_t seed);
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;
    ~ParticleSystem();

    // --- authored settings ---
    core::String name;
    SimulationMode desiredMode = SimulationMode::Cpu;
    ParticleSpace simulationSpace = ParticleSpace::World;
    ParticleBlendMode blendMode = ParticleBlendMode::Alpha;
    ParticleRenderMode renderMode = ParticleRenderMode::Billboard;
    core::Guid textureRef;
    core::Guid meshRef;
    float meshScale = 1.0f;
    core::Array<core::Guid> materialRefs;
    bool sortParticles = false;
    bool softParticles = true;
    float softDistance = 0.6f;
    TrailSettings trail = TrailSettings::Default();
    FlipbookSettings flipbook;
    float prewarmTime = 0.0f;       // seconds simulated ahead on the first update
    float lodStartDistance = 0.0f;  // emission thins out beyond it; 0 or less: none
    float lodCullDistance = 0.0f;   // nothing is emitted from it on; 0 or less: none
    float lodMinRate = 0.1f;        // lowest emission factor between the two
    core::Float3 m_position;        // world position for the coming step; the effect writes it
    core::Float3 m_previousPosition; // m_position of the last step
    ParticleEmitter emitter;

    void SetSeed(uint64_t seed);
    uint64_t Seed() const noexcept { return m_seed; }
    int MaxParticles() const noexcept { return m_maxParticles; }
    int AliveCount() const noexcept { return m_streams.aliveCount; }
    float TotalTime() const noexcept { return m_totalTime; }
    float LODRateMultiplier() const noexcept { return m_lodRateMultiplier; }
    SimulationMode ResolvedMode() const noexcept { return m_resolvedMode; }
    int TrailMaxPoints() const noexcept { return m_trailMaxPoints; }
    bool IsPrewarmed() const noexcept { return m_prewarmed; }
    ParticleStreamContainer& Streams() noexcept { return m_streams; }
    const ParticleStreamContainer& Streams() const noexcept { return m_streams; }
    // One ring header per live particle; meaningful while TrailMaxPoints() is at least 2.
    core::Span<const ParticleTrailState> TrailStates() const noexcept;
    // TrailMaxPoints() points per particle slot, slot i from i x TrailMaxPoints().
    core::Span<const TrailPoint> TrailPoints() const noexcept { return m_trailPoints; }
    core::Span<const ParticleEvent> DeathEvents() const noexcept;
    core::Span<const ParticleEvent> BirthEvents() const noexcept;
    // No emission this step (the level of detail culled it) and no particle left.
    bool IsLODCulled() const noexcept { return m_lodRateMultiplier <= 0.0f && AliveCount() == 0; }

    // Null is ignored, and so is a module beyond kMaxModulesPerList (false); otherwise the module
    // declares its streams and is appended.
    bool AddInitializer(core::RefPtr<ParticleInitializer> module);
    bool AddBehavior(core::RefPtr<ParticleBehavior> module);
    // Out-of-range indices are ignored; the streams a removed module declared stay.
    void RemoveInitializer(int index);
    void RemoveBehavior(int index);
    int InitializerCount() const noexcept { return int(m_initializers.Size()); }
    int BehaviorCount() const noexcept { return int(m_behaviors.Size()); }
    // Not owned by the caller; null outside the list.
    ParticleInitializer* GetInitializer(int index) const noexcept;
    ParticleBehavior* GetBehavior(int index) const noexcept;
    // Takes the module out at `from` and inserts it at `to` of the shortened list; nothing when
    // from == to or either index is outside the list.
    void MoveInitializer(int from, int to);
    void MoveBehavior(int from, int to);

    // Below 2 becomes 1, above kMaxEffectParticles becomes kMaxEffectParticles. A new capacity discards every particle and the trail history.
    void SetMaxParticles(int count);
    // Informational: the system always simulates on the CPU.
    void ResolveSimulationMode();

    // One frame: the prewarm on the first call (and after Reset), then one Step.
    void Update(float deltaTime, core::Float3 viewPosition);
    // Runs the prewarm steps unless they ran since construction or Reset: steps of at most 1/30 s
    // until no more than 0.0001 s of prewarmTime is left, at most kMaxPrewarmSteps, none for a
    // non-finite prewarmTime.
    void Prewarm(core::Float3 viewPosition);
    // One simulation step; a non-finite or negative deltaTime steps as 0.
    void Step(float deltaTime, core::Float3 viewPosition);
    // The emission factor Step would use from `viewPosition`.
    float CalculateLODMultiplier(core::Float3 viewPosition) const noexcept;

    // Up to `count` particles at the emitter, as a step spawns them (two names, one behaviour).
    void SpawnParticles(int count);
    void SpawnImmediate(int count);
    // Up to `count` particles placed at `position` after the initializers ran, their velocity
    // increased by `velocity` and their colour multiplied by `color`.
    void SpawnAt(int count, core::Float3 position, core::Float3 velocity, core::Float4 color);

    // No particle, emitter cycle restarted, time 0, prewarm armed, generator re-seeded.
    void Reset();

    // Adds the reflected settings, then "emitter", "initializers" and "behaviors".
    static void BuildReflection(core::TypeBuilder<ParticleSystem>& builder);

private:
    void DeclareAllStreams();
    core::Float3 EmitterVelocity() const noexcept;
    void SpawnInternal(int count, bool hasPosition, core::Float3 position, bool hasVelocity, core::Float3 velocity,
                       core::Float4 color);
    void IntegrateVelocityAndAge(float deltaTime);
    void RecordTrailPoints();
    void CollectDeathEvents();
    void CompactDeadWithTrails();
    void RecordBirthEvent(int index);
    // Sizes the trail storage for the capacity and trail.maxPoints; false when it is refused.
    bool EnsureTrailStorage();
    bool TrailsActive() const noexcept { return trail.enabled && trail.maxPoints >= 2; }

    int m_maxParticles = 0;
    core::Array<ParticleTrailState> m_trailStates;
    core::Array<TrailPoint> m_trailPoints;
    int m_trailMaxPoints = 0;
    ParticleStreamContainer m_streams;
    core::Array<core::RefPtr<ParticleInitializer>> m_initializers;
    core::Array<core::RefPtr<ParticleBehavior>> m_behaviors;
    core::UniquePtr<ParticleSimulator> m_simulator;
    core::Random m_random;
    float m_totalTime = 0.0f;
    float m_lodRateMultiplier = 1.0f;
    bool m_prewarmed = false;
    uint64_t m_seed = 0;
    SimulationMode m_resolvedMode = SimulationMode::Cpu;
    ParticleEvent m_deathEvents[kMaxParticleEvents];
    ParticleEvent m_birthEvents[kMaxParticleEvents];
    int m_deathCount = 0;
    int m_birthCount = 0;
    // The emitter velocity is m_position - m_previousPosition over the step that moved it; there
    // is no previous position before the first step after construction, Reset or a new capacity.
    bool m_hasPreviousPosition = false;
    float m_stepDeltaTime = 0.0f;
    // The trail size last refused, so the Warning comes once per size.
    uint64_t m_refusedTrailPoints = 0;
};

class ParticleEffect
{
public:
    explicit ParticleEffect(core::StringView name);
    ParticleEffect(const ParticleEffect&) = delete;
    ParticleEffect& operator=(const ParticleEffect&) = delete;
    ~ParticleEffect();

    core::String name;

    // A new system with default settings, owned by the effect; its capacity is bounded as
    // SetMaxParticles bounds it. Null, and nothing added, beyond kMaxEffectSystems systems or when
    // the summed capacity would exceed kMaxEffectParticles.
    ParticleSystem* AddSystem(int maxParticles, uint64_t seed);
    // False, and nothing added, beyond kMaxSubEmitterLinks links.
    bool AddSubEmitterLink(SubEmitterLink link);
    // The capacities of every system, summed.
    int64_t TotalCapacity() const noexcept;
    // Out-of-range indices are ignored. Links into the removed system are dropped and links to
    // later systems follow them down by one, so no link ever retargets another system.
    void RemoveSystem(int index);
    void Clear();
    int SystemCount() const noexcept { return int(m_systems.Size()); }
    ParticleSystem* GetSystem(int index) const noexcept;
    core::Span<const SubEmitterLink> SubEmitterLinks() const noexcept { return m_subEmitterLinks; }

    // Adds "name" and the nested "systems".
    static void BuildReflection(core::TypeBuilder<ParticleEffect>& builder);

private:
    core::Array<core::UniquePtr<ParticleSystem>> m_systems;
    core::Array<SubEmitterLink> m_subEmitterLinks;
};

// Plays an effect at `position`. Starts playing; while not playing Update does nothing.
class ParticleEffectInstance
{
public:
    explicit ParticleEffectInstance(ParticleEffect& effect) : m_effect(&effect) {}

    core::Float3 position;

    ParticleEffect* Effect() const noexcept { return m_effect; }
    // Moves every system to `position`, prewarms it when due and steps it, then routes events.
    void Update(float deltaTime, core::Float3 viewPosition);
    // Spawns into each link's child for the parents' events of this frame (births appended by an
    // earlier link are seen by later ones).
    void RouteSubEmitterEvents();
    // Playing again, and emission on in every system.
    void Play();
    // Emission off in every system; live particles keep simulating, dying and triggering links.
    void Stop();
    // Reset of every system; the playing state and isEmitting stay.
    void Reset();
    // No effect or no system, or every system has no live particle and has stopped emitting or run
    // out its non-looping duration.
    bool IsFinished() const noexcept;
    // While false Update does nothing, so particles, emitters and timers hold still (a pause);
    // unlike Play, setting it true leaves the emitters alone.
    void SetPlaying(bool playing) noexcept { m_playing = playing; }
    bool IsPlaying() const noexcept { return m_playing; }

private:
    bool m_playing = true;
    ParticleEffect* m_effect = nullptr;
};

// The value in 0 to 999 a sub-emitter link with a probability below 1 compares against: the low 32
// bits of trunc(x * 73856096) XOR those of trunc(y * 19349664), products in single precision,
// modulo 1000. The truncations saturate at the 64-bit range and give 0 for NaN.
uint32_t SubEmitterSpawnHash(float x, float y) noexcept;

// Registers EmissionMode, ParticleEmitter, ParticleSystem and ParticleEffect with their properties
// and the systems array's container description, then enters the three records in the global
// type registry. Once per process.
void RegisterParticleEffectReflection();

} // namespace foundation::particles
