// Particle behaviors: the modules that change the live particles once per simulation step, before
// the system moves every particle by its velocity and ages it.
//
// - Forces (Gravity, Drag, Wind, Turbulence, Vortex, Attractor, RadialForce) change velocities
//   only, each scaled by the step's dt.
// - Collision keeps particles out of up to four planes, four spheres and four boxes held inside
//   the module, in the system's simulation space.
// - Over-lifetime behaviors (Color, Alpha, Size, Rotation, Speed) drive one attribute from the
//   particle's life ratio through a curve.
//
// Each Update is one pass over the raw stream arrays, up to the live count (never past the
// capacity), with its per-call constants computed before the loop; it allocates nothing, takes no
// locks and reports nothing: a missing stream or an empty system makes it a no-op. Only Wind draws random numbers (three per particle, always).
// Behaviors hold configuration only; nothing survives between steps but what they wrote.
//
// Reflection records live in "rtti::particles" and are built on first use of StaticType.
// Threads: run on the thread that steps their system (the main thread).
#pragma once

#include "Foundation/Particles/Modules.h"

#include <cstdint>

namespace foundation::particles {

// The pull of GravityBehavior per unit multiplier, units per second squared.
inline constexpr float kGravityAcceleration = 9.81f;

// --- forces -------------------------------------------------------------------------------------

// "Gravity": v += multiplier x 9.81 x dt x direction. The direction is not normalised: its length
// scales the pull.
class GravityBehavior final : public ParticleBehavior
{
public:
    float multiplier = 1.0f;
    core::Float3 direction{0.0f, -1.0f, 0.0f};

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Drag": v x= max(0, 1 - drag x dt); a large step stops particles, never reverses them.
class DragBehavior final : public ParticleBehavior
{
public:
    float drag = 1.0f; // per second

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Wind": v += (force + j) x dt, j drawn per particle and axis from [-turbulence, turbulence);
// the three draws are taken also when turbulence is 0, so adding turbulence later never shifts
// the draws of what follows.
class WindBehavior final : public ParticleBehavior
{
public:
    core::Float3 force{1.0f, 0.0f, 0.0f}; // units per second squared
    float turbulence = 0.0f;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Turbulence": a smooth field of three sine waves over position that scrolls with time; no
// random numbers. CPU only, whatever its settings.
class TurbulenceBehavior final : public ParticleBehavior
{
public:
    float strength = 1.0f;  // peak acceleration per axis
    float frequency = 1.0f; // positions are multiplied by it
    float speed = 1.0f;     // scroll rate of the field with time

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportCpuOnly; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Vortex": a tangential push about the axis through `center`, strength x dt x sin(angle) beyond
// 0.1 of the centre. A zero axis acts as (0, 1, 0).
class VortexBehavior final : public ParticleBehavior
{
public:
    float strength = 1.0f;
    core::Float3 center;                  // simulation space
    core::Float3 axis{0.0f, 1.0f, 0.0f};  // normalised on use

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Attractor": an acceleration of `strength` toward `position` (negative repels), falling off as
// radius / distance beyond a positive `radius`; nothing within 1e-4 of the position.
class AttractorBehavior final : public ParticleBehavior
{
public:
    float strength = 1.0f;
    core::Float3 position; // simulation space
    float radius = 0.0f;   // 0 or less: no falloff

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Radial Force": strength x dt away from the system's centre (negative pulls), whatever the
// distance; nothing within 1e-4 of it. The centre is the emitter position in a world-space
// system and the origin in a local-space one, where positions are relative to the emitter.
class RadialForceBehavior final : public ParticleBehavior
{
public:
    float strength = 1.0f;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// --- collision ----------------------------------------------------------------------------------

// The points p with normal . p = distance; particles are kept on the side the normal points to.
// The normal is used as stored: a longer one measures and pushes in multiples of its length.
struct CollisionPlane
{
    core::Float3 normal{0.0f, 1.0f, 0.0f};
    float distance = 0.0f;
};

// A solid sphere.
struct CollisionSphere
{
    core::Float3 center;
    float radius = 1.0f;
};

// A solid box aligned with the coordinate axes.
struct CollisionBox
{
    core::Float3 center;
    core::Float3 halfExtents{0.5f, 0.5f, 0.5f};
};

inline constexpr int32_t kMaxCollisionShapes = 4;

// The used slots of a stored shape count: clamped to 0 to kMaxCollisionShapes.
constexpr int32_t ClampCollisionCount(int32_t count) noexcept
{
    return count < 0 ? 0 : (count > kMaxCollisionShapes ? kMaxCollisionShapes : count);
}

// "Collision": particles are spheres of `radius` pushed out of the shapes onto their surfaces;
// the velocity into a surface is reflected and scaled by `bounce`, the part along it scaled by
// 1 - `friction`, and `lifetimeLoss` of the remaining life taken per such contact. Shapes are in
// the system's simulation space and are tested per particle planes, spheres, boxes, each seeing
// what the previous left; every contact responds on its own.
//
// Counts are kept as stored (a file's 7 or -2 is written back as read) and clamped wherever they
// are used. Collision acts twice in a system's step: in the behavior list (Update) on the
// positions the previous step left, and again (Constrain) on the positions the step's integration
// produced, so no particle ends a step, and is drawn, on the far side of a surface it reached. A
// particle faster than a sphere's or box's thickness per step can still pass through it; a plane,
// a half-space, always catches it.
class CollisionBehavior final : public ParticleBehavior
{
public:
    CollisionPlane planes[kMaxCollisionShapes];
    CollisionSphere spheres[kMaxCollisionShapes];
    CollisionBox boxes[kMaxCollisionShapes];
    int32_t planeCount = 1;
    int32_t sphereCount = 0;
    int32_t boxCount = 0;
    float radius = 0.0f;       // of every particle
    float bounce = 0.5f;       // factor on the reflected normal velocity
    float friction = 0.1f;     // fraction of the tangential velocity removed per contact
    float lifetimeLoss = 0.0f; // fraction of the remaining lifetime removed per contact

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "planeCount", "sphereCount", "boxCount" (i32, as stored), then one "plane", "sphere" or
    // "box" object per used slot, then "radius", "bounce", "friction", "lifetimeLoss". Reading
    // takes the counts first; the slots beyond them keep their values.
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    // The contact tests and responses of Update, for every live particle as it stands now.
    void Constrain(ParticleStreamContainer& streams) const;
    // The response to one contact of particle `index`: moves `position` out along `normal` by
    // -penetration (penetration below 0); when the particle moves into the surface, answers its
    // velocity and takes the lifetime loss (when both age and lifetime streams are given).
    void Resolve(core::Float3& position, core::Float3& velocity, core::Float3 normal, float penetration,
                 CPUStream<float>* ages, CPUStream<float>* lifetimes, int index) const;
    static core::TypeInfo const& StaticType() noexcept;
};

// --- over lifetime ------------------------------------------------------------------------------
// t is the particle's life ratio (GetLifeRatio: 1 without age or lifetime, or for a lifetime of 0
// or less). An empty curve makes each a no-op, except Rotation, which then turns by the speed.

// "Color over Lifetime": colour = c(t), all four channels.
class ColorOverLifetimeBehavior final : public ParticleBehavior
{
public:
    ParticleCurveColor curve;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Alpha over Lifetime": colour.w = c(t); red, green and blue stay.
class AlphaOverLifetimeBehavior final : public ParticleBehavior
{
public:
    ParticleCurveFloat curve;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Size over Lifetime": size = c(t).
class SizeOverLifetimeBehavior final : public ParticleBehavior
{
public:
    ParticleCurveFloat2 curve;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Rotation over Lifetime": rotation += c(t) x rotationSpeed x dt (rotationSpeed x dt with an
// empty curve). The only place rotations advance: without it they keep their spawn value.
class RotationOverLifetimeBehavior final : public ParticleBehavior
{
public:
    ParticleCurveFloat curve;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// "Speed over Lifetime": the speed becomes |c(t)| x the spawn speed. c >= 0 keeps the current
// direction; c < 0 reverses a particle that still moves along its start velocity and keeps the
// direction of one already moving against or across it, so a negative value holds the particle
// moving backwards instead of flipping it every step. A particle at rest (below 1e-6) is left
// alone.
class SpeedOverLifetimeBehavior final : public ParticleBehavior
{
public:
    ParticleCurveFloat curve;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer& s) override;
    uint8_t Support() const override { return kModuleSupportAny; }
    void DeclareStreams(ParticleStreamContainer& streams) override;
    void Update(ParticleStreamContainer& streams, ParticleUpdateContext& context) override;
    static core::TypeInfo const& StaticType() noexcept;
};

// Each builds its record once and registers it with the global type registry.
void RttiRegisterValue_CollisionPlane();
void RttiRegisterValue_CollisionSphere();
void RttiRegisterValue_CollisionBox();

} // namespace foundation::particles
