// Small value records a particle system, an effect and the modules hold by value: the emission
// shape (where a new particle starts relative to its emitter and which way it heads), the
// flipbook (texture-sheet animation of billboards), the trail parameters, a sub-emitter rule and
// the per-particle bookkeeping of a trail ring.
//
// EmissionShape and EmissionShapeType are reflected in "rtti::particles"; the other records are
// written by the effect file under their field names and have no reflection of their own.
// Sample and FrameUV never fail and never allocate: odd settings (a type above 7, a non-finite
// arc, a grid outside 1 to 4096 cells a side, a non-finite frame) fall back to a plain result.
// Threads: plain values; the registration functions are safe to call from any thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Random.h"

#include <cstdint>

namespace foundation::core {
class ISerializer;
}

namespace foundation::particles {

enum class EmissionShapeType : uint8_t
{
    Point = 0,      // the emitter's position
    Sphere = 1,     // ball of radius, or its surface
    Hemisphere = 2, // the half of that ball with z >= 0 (the +Z half)
    Box = 3,        // box of half sizes extents
    Cone = 4,       // disc of radius in the XZ plane, directions tilted by angle from +Y
    Ring = 5,       // circle of radius in the XZ plane
    Circle = 6,     // disc of radius in the XZ plane, or its rim
    Edge = 7,       // segment on the X axis from -radius to +radius
};

struct EmissionShape
{
    EmissionShapeType type = EmissionShapeType::Point;
    float radius = 1.0f;                 // for Edge the half length
    core::Float3 extents{1.0f, 1.0f, 1.0f}; // Box half sizes
    float angle = 0.7853982f;            // Cone tilt from +Y, radians
    float arc = 1.0f;                    // azimuth range as a fraction of a full turn
    bool emitFromShell = false;          // Sphere, Hemisphere: surface; Circle: rim

    // A start position relative to the emitter and a unit direction. Draws from `rng` in a fixed
    // order, at most three: Point none, Edge and Ring one, Cone two, Circle two (one on the rim),
    // Box three, Sphere and Hemisphere three (two on the shell). A type above 7 is a Point.
    void Sample(core::Random& rng, core::Float3& position, core::Float3& direction) const noexcept;

    // Every field not named takes the value of Point(). There is no Hemisphere builder.
    static EmissionShape Point() noexcept;
    static EmissionShape Sphere(float radius, bool shell) noexcept;
    static EmissionShape Box(core::Float3 extents) noexcept;
    static EmissionShape Cone(float radius, float angle) noexcept;
    static EmissionShape Circle(float radius, bool shell) noexcept;
    static EmissionShape Ring(float radius) noexcept;
    static EmissionShape Edge(float halfLength) noexcept;
};

// Flat, without an object of its own: "type" u8, "radius", "extents" {"x", "y", "z"}, "angle",
// "arc", "shell" bool. `name` is set as the key and superseded by "type", so it is not stored.
void Serialize(core::ISerializer& s, const char* name, EmissionShape& shape);

struct FlipbookSettings
{
    bool enabled = false;
    int32_t columns = 1;
    int32_t rows = 1;
    float fps = 0.0f; // frames per second of particle age, when overLifetime is off
    bool overLifetime = true;
    int32_t startFrame = 0; // added before wrapping

    // The cell to show as (u offset, v offset, u scale, v scale); cells run left to right, then
    // top to bottom. The whole texture (0, 0, 1, 1) unless 1 <= columns, rows <= 4096; frame 0
    // for a non-finite life ratio, age or fps.
    core::Float4 FrameUV(float lifeRatio, float age) const noexcept;
};

struct TrailSettings
{
    bool enabled = false;
    int32_t maxPoints = 16;         // ring size per particle
    float recordInterval = 0.033f;  // seconds since the last point
    float lifetime = 1.0f;          // seconds over which a point fades
    float widthStart = 0.15f;
    float widthEnd = 0.0f;
    float minVertexDistance = 0.05f; // movement since the last point that also records one
    bool useParticleColor = true;
    core::Float4 trailColor{1.0f, 1.0f, 1.0f, 1.0f}; // RGBA, when useParticleColor is off

    static TrailSettings Default() noexcept { return TrailSettings(); }
};

struct SubEmitterLink
{
    uint8_t trigger = 1; // 1: deaths; any other value: births
    int32_t child = -1;  // index of the receiving system in the effect; -1: none
    int32_t spawnCount = 1;
    float probability = 1.0f;
    bool inheritPosition = true;
    bool inheritVelocity = false;
    float velInheritFactor = 0.5f;
    bool inheritColor = false;

    static SubEmitterLink Default() noexcept { return SubEmitterLink(); }
};

// One per particle slot of a trail-recording system. While pointCount > 0, head is the newest
// point's slot and the oldest sits pointCount - 1 slots behind it, wrapping. All zero: no point yet.
struct ParticleTrailState
{
    int32_t head = 0;
    int32_t pointCount = 0;
    float lastRecordTime = 0.0f;
    core::Float3 lastRecordPosition;

    void Clear() noexcept { *this = ParticleTrailState(); }
};

// Flat, without an object of its own: "enabled", "maxPoints" i32, "recordInterval", "lifetime",
// "widthStart", "widthEnd", "minVertexDistance", "useParticleColor", then "trailColor" as an
// object of "x", "y", "z", "w". Values are stored as read; users bound maxPoints.
void Serialize(core::ISerializer& s, TrailSettings& trail);

// Each registers its type once; later calls do nothing.
void RttiRegisterEnum_EmissionShapeType();
void RttiRegisterValue_EmissionShape();

} // namespace foundation::particles
