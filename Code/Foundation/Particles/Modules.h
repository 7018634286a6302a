// Particle modules: the small serializable objects that configure a particle system. Initializers
// run once for every new particle and write its start values into the streams; behaviors run
// once per simulation step over all live particles. This header holds the two abstract bases, the
// record a step hands to behaviors, and the seven initializers. The behaviors are in Behaviors.h.
//
// Contract every module keeps:
// - DeclareStreams ensures each stream the module writes beyond Position, Age and Lifetime; it is
//   idempotent, and the system calls it again before every spawn, so a module placed in a list by
//   any route has its streams.
// - Initialize draws from the system's generator in a fixed order, also for degenerate ranges, so
//   the same seed and the same module list give the same particles.
// - Modules hold plain values only, no reference to their system, and allocate nothing while
//   they run.
//
// Objects are made with MakeRef and held through RefPtr. Reflection records live in
// "rtti::particles" and are built on first use of each type's StaticType.
// Threads: driven on the thread that steps their system (the main thread); no locking.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Particles/Shapes.h"
#include "Foundation/Particles/Streams.h"
#include "Foundation/Particles/Types.h"

#include <cstdint>

namespace foundation::particles {

// What a simulation step hands to every behavior.
struct ParticleUpdateContext
{
    float time = 0.0f;      // the system's simulated seconds, including this step
    float deltaTime = 0.0f; // this step's length in seconds
    core::Float3 emitterPosition; // world position of the system, also when it simulates locally
    core::Random* random = nullptr; // the system's generator
    // The system simulates in local space: positions are relative to emitterPosition, so a
    // behavior that acts about the emitter uses the origin.
    bool localSpace = false;
};

// Support() values, on the scale of SimulationMode: 0 CPU only, 2 no constraint.
inline constexpr uint8_t kModuleSupportCpuOnly = 0;
inline constexpr uint8_t kModuleSupportAny = 2;

class ParticleInitializer : public core::ISerializable
{
public:
    ~ParticleInitializer() override = default;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // Writes nothing: a module's own fields are its subclass's.
    void Serialize(core::ISerializer& s) override;
    virtual uint8_t Support() const = 0;
    virtual void DeclareStreams(ParticleStreamContainer& streams) = 0;
    // Writes the start values of particle `index` (below the container's capacity).
    virtual void Initialize(ParticleStreamContainer& streams, int index, core::Random& random) = 0;
    // The emitter's position and velocity before a spawn batch; ignored unless overridden.
    virtual void SetEmitterState(core::Float3 position, core::Float3 velocity);

    // "ParticleInitializer" in "rtti::particles", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
};

class ParticleBehavior : public core::ISerializable
{
public:
    ~ParticleBehavior() override = default;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    virtual uint8_t Support() const = 0;
    virtual void DeclareStreams(ParticleStreamContainer& streams) = 0;
    // Advances every live particle by one step.
    virtual void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) = 0;

    // "ParticleBehavior" in "rtti::particles", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;
};

// Every initializer supports any simulation mode. Serialize keys follow the fields' names in
// declaration order; range and shape members are written inline (their entries follow the key).

// "Position": a point of `shape`, offset by the emitter position unless localSpace is set.
class PositionInitializer final : public ParticleInitializer
{
public:
    EmissionShape shape = EmissionShape::Point();
    core::Float3 emitterPosition; // from SetEmitterState; not reflected or stored
    bool localSpace = false;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Initialize(ParticleStreamContainer& streams, int index, core::Random& random) override;
    void SetEmitterState(core::Float3 position, core::Float3 velocity) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Velocity": base + per-axis random term + shape direction x speed + inherited emitter velocity.
// Writes Velocity and StartVelocity. Three random draws per particle, whatever `randomness` is.
class VelocityInitializer final : public ParticleInitializer
{
public:
    core::Float3 baseVelocity{0.0f, 1.0f, 0.0f}; // units per second
    core::Float3 randomness;                      // per axis, half-width of a uniform term
    float shapeDirectionSpeed = 0.0f;
    float velocityInheritance = 0.0f;
    EmissionShape shape = EmissionShape::Point(); // sampled for its direction only
    core::Float3 emitterVelocity;                 // from SetEmitterState; not reflected or stored

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Initialize(ParticleStreamContainer& streams, int index, core::Random& random) override;
    void SetEmitterState(core::Float3 position, core::Float3 velocity) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Lifetime": age 0 and a lifetime drawn from the range, never below 0.01 s.
class LifetimeInitializer final : public ParticleInitializer
{
public:
    RangeFloat lifetime{1.0f, 1.0f}; // seconds

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Initialize(ParticleStreamContainer& streams, int index, core::Random& random) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Color": a point on the segment between the range's two RGBA ends.
class ColorInitializer final : public ParticleInitializer
{
public:
    RangeColor color{core::Float4(1.0f, 1.0f, 1.0f, 1.0f), core::Float4(1.0f, 1.0f, 1.0f, 1.0f)};

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Initialize(ParticleStreamContainer& streams, int index, core::Random& random) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Size": the particle's two-dimensional size.
class SizeInitializer final : public ParticleInitializer
{
public:
    RangeFloat2 size{core::Float2(0.1f, 0.1f), core::Float2(0.1f, 0.1f)};

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Initialize(ParticleStreamContainer& streams, int index, core::Random& random) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Rotation": start angle (radians) and angular speed (radians per second), one draw each.
class RotationInitializer final : public ParticleInitializer
{
public:
    RangeFloat rotation{0.0f, 6.2831855f};
    RangeFloat rotationSpeed{-2.0f, 2.0f};

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Initialize(ParticleStreamContainer& streams, int index, core::Random& random) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Mesh Orientation": the axis a mesh particle turns about, uniform on the sphere (two draws) or
// the normalised fixedAxis ((0, 1, 0) when it is degenerate; no draw).
class MeshOrientationInitializer final : public ParticleInitializer
{
public:
    bool randomAxis = true;
    core::Float3 fixedAxis{0.0f, 1.0f, 0.0f};

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Initialize(ParticleStreamContainer& streams, int index, core::Random& random) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// A Float3 member as its own object {"x", "y", "z"} under `key`, both directions. Shared with the
// behaviors.
void SerializeFloat3(core::ISerializer& s, const char* key, core::Float3& value);

} // namespace foundation::particles
