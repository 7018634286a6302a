// PhysicsWorld: one rigid-body simulation, owned by one running scene. It creates bodies from plain
// description records (BodyDesc with its ShapeDescs), advances the simulation in fixed steps,
// answers pose and velocity requests and records contact events that the caller drains after each
// step. The physics library stays behind this header: only opaque ids, plain records and the
// engine's math types cross it.
//
// Bodies. A BodyId names a slot of the world's body table: the slot index in the low 20 bits and the
// slot's generation in the high 12 bits, so an id kept past DestroyBody names nothing (every
// operation on it does nothing or gives a neutral answer). 0xFFFFFFFF is never handed out. The
// pose of a body is its origin, the point its shapes are placed from, not its centre of mass.
//
// Mass. A dynamic body's mass and inertia come from its shapes and density (1000 when the density
// is not positive); a positive `mass` scales both to that mass. A convex shape without volume takes
// the mass of the solid box of its bounds and logs a Warning. Shapes that can only be static
// (plane, height field, cooked mesh, and compounds holding one) make a moving body static, with an
// Error line.
//
// Layers. A body's 16-bit object layer holds its PhysicsLayer in the high byte and its collision
// group (0..31) in the low byte; sensors are always on layer Trigger. Two bodies may collide when
// CanLayersCollide says so and at least one of them is dynamic.
//
// Contacts. After every collision step the world compares the step's touching pairs with the
// previous step's: a pair begins when one of its contact points lies within 0.01 and ends when none
// lies within 0.02. Ends are recorded first, in the order the pairs began, then begins, in the
// order the library lists them. Each event names the lower slot first (bodyA); its normal points
// from A to B and its point lies on A. Pairs with a sensor begin as TriggerEnter and end as
// TriggerExit, other pairs as ContactBegin and ContactEnd; persisting pairs record nothing.
//
// Threads: everything runs on the calling thread, and one thread at a time uses a world. Two
// worlds share nothing.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::physics {

using core::Float2;
using core::Float3;
using core::Quaternion;

struct BodyId
{
    uint32_t value = 0xFFFFFFFFu;
    constexpr bool IsValid() const noexcept { return value != 0xFFFFFFFFu; }
    constexpr bool operator==(const BodyId&) const noexcept = default;
};

struct JointId
{
    uint32_t value = 0xFFFFFFFFu;
    constexpr bool IsValid() const noexcept { return value != 0xFFFFFFFFu; }
    constexpr bool operator==(const JointId&) const noexcept = default;
};

struct CharacterId
{
    uint32_t value = 0xFFFFFFFFu;
    constexpr bool IsValid() const noexcept { return value != 0xFFFFFFFFu; }
    constexpr bool operator==(const CharacterId&) const noexcept = default;
};

enum class MotionKind : uint8_t
{
    Static = 0,
    Kinematic = 1,
    Dynamic = 2,
};

enum class PhysicsLayer : uint8_t
{
    Static = 0,
    Dynamic = 1,
    Kinematic = 2,
    Trigger = 3,
};

enum class ShapeKind : uint8_t
{
    Box = 0,
    Sphere = 1,
    Capsule = 2,
    Cooked = 3,
    Plane = 4,
    Heightfield = 5,
};

enum class ContactKind : uint8_t
{
    ContactBegin = 0,
    ContactEnd = 1,
    TriggerEnter = 2,
    TriggerExit = 3,
};

// The object layer a body is filed under: the physics layer in the high byte (Trigger for sensors,
// whatever `layer` says) and the low five bits of the group in the low byte.
constexpr uint16_t ObjectLayerOf(PhysicsLayer layer, bool isTrigger, uint8_t collisionGroup) noexcept
{
    const uint32_t physicsLayer = isTrigger ? uint32_t(PhysicsLayer::Trigger) : uint32_t(layer);
    return uint16_t((physicsLayer << 8) | (collisionGroup & 31u));
}

struct PhysicsWorldSettings
{
    Float3 gravity{0.0f, -9.81f, 0.0f};
    // Body capacity: CreateBody returns none past it (at most 2^20).
    uint32_t maxBodies = 4096;
    // Pair and contact capacities, enforced so that bodies piled on one spot keep memory bounded:
    // a broad-phase pair past maxBodyPairs is not created (one Warning per step naming how many
    // were refused), and contact points past maxContactConstraints are dropped for the step (the
    // manifolds past the budget are emptied before the solver runs).
    uint32_t maxBodyPairs = 4096;
    uint32_t maxContactConstraints = 2048;
    // Bit g of entry h set: group h may touch group g. A pair needs both directions.
    uint32_t groupMasks[32] = {
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
    };
};

// The world's pair rule over two object layers (physics layer in the high byte, group in the low
// five bits): not both Static, not both Trigger, no Trigger with a Static, and each group admits
// the other in `groupMasks`. It looks at layers only, never at motion kinds.
bool CanLayersCollide(uint16_t a, uint16_t b, const uint32_t (&groupMasks)[32]) noexcept;

// One collision shape, placed in body space. The spans do not own their data: the caller keeps it
// alive until CreateBody returns (the world copies what it keeps).
struct ShapeDesc
{
    ShapeKind kind = ShapeKind::Box;
    Float3 halfExtents{};
    float radius = 0.0f;
    float halfHeight = 0.0f; // capsule: half height of the cylindrical part, along y
    Float3 position{};
    Quaternion rotation{};
    // Cooked: one shape in the engine's cooked-shape format (CookedShapeFormat.h).
    core::Span<const uint8_t> cookedBlob;
    Float3 scale{1.0f, 1.0f, 1.0f};
    // Plane: points p with Dot(normal, p) + constant = 0 (normal need not be unit length), as a
    // finite square of half size planeHalfExtent with solid space below it.
    Float3 planeNormal{0.0f, 1.0f, 0.0f};
    float planeConstant = 0.0f;
    float planeHalfExtent = 0.0f;
    // Heightfield: sampleCount x sampleCount heights, column x and row z at index z * sampleCount
    // + x, centred on the body origin in x and z across worldSize; the largest finite float is a
    // hole.
    core::Span<const float> heights;
    uint32_t sampleCount = 0;
    Float2 worldSize{};
};

struct BodyDesc
{
    MotionKind motion = MotionKind::Static;
    PhysicsLayer layer = PhysicsLayer::Static;
    // One or more shapes; several make a compound. Copied storage is the caller's allocator's.
    core::Array<ShapeDesc> shapes;
    Float3 position{};
    Quaternion rotation{};
    float density = 0.0f; // not positive: 1000
    float friction = 0.0f;
    float restitution = 0.0f;
    float linearDamping = 0.0f;  // per second: each step scales the speed by max(0, 1 - d dt)
    float angularDamping = 0.0f; // per second, likewise
    bool isTrigger = false;
    bool continuousCollision = false;
    float mass = 0.0f; // positive: the dynamic body's mass
    uint8_t collisionGroup = 0;
    uint64_t userData = 0;
};

struct ContactEvent
{
    ContactKind kind = ContactKind::ContactBegin;
    BodyId bodyA;
    BodyId bodyB;
    uint64_t userDataA = 0; // 0 when the body is gone
    uint64_t userDataB = 0;
    Float3 point{};  // world space, on body A (zero on ends)
    Float3 normal{}; // world space, from A to B (zero on ends)
    float approachSpeed = 0.0f; // |n . (vA - vB)| from the velocities before the step it began in
};

// The probe of ShapeOverlap and ShapeCast; kinds other than Box, Sphere and Capsule, and sizes that
// are not positive, make the query do nothing.
struct QueryShape
{
    ShapeKind kind = ShapeKind::Sphere;
    float radius = 0.0f;
    Float3 halfExtents{};
    float halfHeight = 0.0f;
};

struct RayHit
{
    BodyId body;
    uint64_t userData = 0;
    Float3 point{};
    Float3 normal{};     // unit surface normal, or zero for a sweep that starts overlapping
    float fraction = 0.0f; // 0 at the start, 1 at the full length of the cast
    uint32_t triangleUserData = 0; // a ray's hit triangle of a cooked mesh, else 0
};

enum class JointKind : uint8_t
{
    Fixed = 0,
    Point = 1,
    Hinge = 2,
    Slider = 3,
    Distance = 4,
};

// One joint, in world space. bodyB none ties bodyA to the fixed world.
struct JointDesc
{
    JointKind kind = JointKind::Fixed;
    BodyId bodyA;
    BodyId bodyB;
    Float3 anchor{}; // Point, Hinge; Distance to the world
    Float3 axis{};   // Hinge, Slider; need not be unit length, zero means (0, 1, 0)
    float limitMin = 0.0f; // radians (hinge) or length (slider); limitMax below limitMin: no limits
    float limitMax = 0.0f;
    float minDistance = 0.0f; // Distance; negative: the distance at creation
    float maxDistance = 0.0f;
    bool motorEnabled = false;
    // Radians or length per second of bodyA relative to bodyB, about or along the axis.
    float motorTargetVelocity = 0.0f;
    float motorLimit = 0.0f;          // largest motor torque (hinge) or force (slider)
};

// The unit perpendicular joints take as their normal axis: for a unit (x, y, z), (z, 0, -x)
// normalised when |x| > |y|, else (0, z, -y) normalised.
Float3 JointPerpendicular(Float3 unitAxis) noexcept;

// A virtual character: a capsule (cylinder along y between two hemispheres) that is not a body.
// It slides along what it touches, climbs steps up to stepUp, sticks to floors up to stepDown
// below, stands on slopes up to maxSlopeDegrees and pushes dynamic bodies with at most maxStrength.
// It collides as a dynamic body of group 0 would; body queries never see it.
struct CharacterDesc
{
    float radius = 0.35f;
    float halfHeight = 0.55f;
    float maxSlopeDegrees = 50.0f;
    float mass = 70.0f;        // kg, when pushing bodies
    float maxStrength = 500.0f; // N
    float stepUp = 0.4f;       // 0: no stair climbing
    float stepDown = 0.5f;     // 0: no floor sticking
    Float3 position{};         // the capsule's centre
    uint64_t userData = 0;
};

// A character's ground: on ground, on ground too steep to stand on, touching only what cannot
// support it, or in the air.
enum class CharacterGround : uint8_t
{
    OnGround = 0,
    OnSteepGround = 1,
    NotSupported = 2,
    InAir = 3,
};

class PhysicsWorld
{
public:
    PhysicsWorld(core::IAllocator& allocator, const PhysicsWorldSettings& settings);
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    void SetGravity(Float3 gravity);
    Float3 Gravity() const;

    // None when the shape does not build (no shapes, a degenerate box, a bad cooked blob, a height
    // field without its samples) or the body table is full; LastBodyRefusal then says why. The
    // first body refused for capacity logs one Warning naming maxBodies; nothing else is logged.
    BodyId CreateBody(const BodyDesc& desc);
    // Why the last CreateBody made no body, in words for a log line; empty after one that did.
    core::StringView LastBodyRefusal() const;
    // Removes the body; its touching pairs end at the next step with its user data 0.
    void DestroyBody(BodyId id);
    uint32_t BodyCount() const;
    // A dynamic body's mass; 0 for static and kinematic bodies and ids that name nothing.
    float BodyMass(BodyId id) const;

    // Advances by dt in max(collisionSteps, 1) equal collision steps, with no accumulator.
    void Step(float dt, int32_t collisionSteps);

    // The body origin's pose; zero and identity for ids that name nothing.
    void GetBodyTransform(BodyId id, Float3& position, Quaternion& rotation) const;
    // Teleports the body origin and wakes the body.
    void SetBodyTransform(BodyId id, Float3 position, Quaternion rotation);
    // Velocities that bring the body origin to the target pose in dt (kinematic bodies keep them
    // until the next call).
    void MoveKinematic(BodyId id, Float3 targetPosition, Quaternion targetRotation, float dt);
    void SetLinearVelocity(BodyId id, Float3 velocity);
    // Zero for static bodies and ids that name nothing.
    Float3 LinearVelocity(BodyId id) const;
    // At the centre of mass; both wake the body. A force acts during the next Step.
    void AddImpulse(BodyId id, Float3 impulse);
    void AddForce(BodyId id, Float3 force);
    bool IsActive(BodyId id) const;
    uint64_t UserData(BodyId id) const;

    // Queries. A group mask admits the bodies whose collision group's bit is set. RayCast and
    // ShapeCast leave `out` untouched when nothing is hit; QueryPoint and ShapeOverlap empty it
    // first. The direction is not normalised: fractions measure along direction x maxDistance.
    // solidOnly skips sensors; the other queries include them. A position, rotation, direction or
    // length that is not finite finds nothing, as does a cast of length 0 (a sweep that starts
    // inside a body still reports it). The length of direction x maxDistance is taken in double;
    // a cast that reaches past the world's bounds (grown by a metre, and at least 10 km) is cut
    // there, and never goes further than 1,000 km; its fraction still measures the whole cast.
    // A character's move per update is cut to 1,000 km likewise.
    bool RayCast(Float3 origin, Float3 direction, float maxDistance, RayHit& out, uint32_t groupMask,
                 bool solidOnly) const;
    // One entry per sub-shape holding the point (height fields hold none).
    void QueryPoint(Float3 point, core::Array<BodyId>& out, uint32_t groupMask) const;
    // Each overlapping body once, in order of its first hit.
    void ShapeOverlap(const QueryShape& shape, Float3 position, Quaternion rotation, core::Array<BodyId>& out,
                      uint32_t groupMask) const;
    // The closest hit of the probe swept along direction x maxDistance; a probe overlapping a body
    // at its start hits it at fraction 0 with a zero normal.
    bool ShapeCast(const QueryShape& shape, Float3 position, Quaternion rotation, Float3 direction, float maxDistance,
                   RayHit& out, uint32_t groupMask) const;

    // Joints. Ids are slot indexes, reused after DestroyJoint. None when bodyA names no body, a
    // given bodyB names none, or the kind is unknown. Destroying a body destroys its joints.
    JointId CreateJoint(const JointDesc& desc);
    // Wakes both bodies.
    void DestroyJoint(JointId id);
    // Hinge and slider joints only; a non-zero target with the motor on wakes the bodies.
    void SetJointMotor(JointId id, bool enabled, float targetVelocity);

    // Characters. Ids are slot indexes, reused after DestroyCharacter; unusable ids do nothing
    // or give zero, (0, 1, 0) or InAir.
    CharacterId CreateCharacter(const CharacterDesc& desc);
    // Records the TriggerExit of every sensor the character is inside, then frees the slot.
    void DestroyCharacter(CharacterId id);
    void SetCharacterVelocity(CharacterId id, Float3 velocity);
    // The velocity after the last update, less what the character was stopped from.
    Float3 CharacterVelocity(CharacterId id) const;
    void SetCharacterStrength(CharacterId id, float maxStrength);
    // Moves the character by its velocity for dt (no gravity is added), then senses triggers.
    void UpdateCharacter(CharacterId id, float dt);
    // Records TriggerEnter for each sensor the character newly overlaps (in order of first hit)
    // and TriggerExit for each it left (in the order they were sensed): bodyA the sensor, bodyB
    // none, userDataB the character's, point the character's position. Sensors of any group.
    void SenseTriggers(CharacterId id);
    Float3 CharacterPosition(CharacterId id) const;
    void SetCharacterPosition(CharacterId id, Float3 position);
    // The unit ground normal, or (0, 1, 0) in the air.
    Float3 CharacterGroundNormal(CharacterId id) const;
    uint8_t GetCharacterGround(CharacterId id) const;

    // Appends every recorded event, in recording order, to `out` (not cleared first) and empties
    // the world's buffer, which keeps its capacity.
    void DrainContacts(core::Array<ContactEvent>& out);

    struct Impl;

private:
    friend struct PhysicsWorldInspector;
    core::IAllocator* m_allocator;
    Impl* m_impl;
};

} // namespace foundation::physics
