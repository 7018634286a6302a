// The state behind PhysicsWorld, shared by the world's implementation files only (never included
// outside foundation_physics). The physics library's types appear here only as declared names
// behind pointers; the files that use them include the library themselves.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Physics/PhysicsWorld.h"

#include <cstdint>

class btBroadphaseInterface;
class btCapsuleShape;
class btCollisionDispatcher;
class btCollisionShape;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class btRigidBody;
class btSequentialImpulseConstraintSolver;
class btTriangleIndexVertexArray;
class btTypedConstraint;
class btQuaternion;
class btTransform;
class btVector3;
struct btOverlapFilterCallback;

namespace foundation::physics {

// The longest stretch one ray, sweep or character move covers, in metres: a longer one is cut
// there (PhysicsWorld.h), which keeps the library's walks over height fields and its sweeps bounded.
inline constexpr double kMaxQueryLength = 1.0e6;

// A triangle mesh a body's shape reads from: the library keeps pointers into these arrays.
struct MeshStore
{
    core::Array<float> vertices; // three per vertex
    core::Array<int32_t> indices; // three per triangle
    core::Array<uint32_t> triangleUserData;
    btTriangleIndexVertexArray* triangles = nullptr;
    btCollisionShape* shape = nullptr;
    bool fromHeightfield = false; // point queries never enter height fields
};

// A plane's box, for point queries: inside means under the plane, within its square.
struct PlaneStore
{
    btCollisionShape* shape = nullptr; // the compound holding the box
    Float3 normal{};
    float constant = 0.0f;
    float halfExtent = 0.0f;
};

// Everything a body's shape owns: every library shape made for it (children before their
// compounds), the meshes and the height samples they read.
struct ShapeStore
{
    core::Array<btCollisionShape*> shapes;
    core::Array<MeshStore*> meshes;
    core::Array<core::Array<float>*> heights;
    core::Array<PlaneStore> planes;
    btCollisionShape* root = nullptr;
};

struct BodySlot
{
    btRigidBody* body = nullptr; // null while the slot is free
    ShapeStore* store = nullptr;
    uint64_t userData = 0;
    // The centre-of-mass frame in body-origin space: the library places the body by this frame.
    Float3 comPosition{};
    Quaternion comRotation{};
    bool hasComFrame = false;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    Float3 kinematicLinear{};
    Float3 kinematicAngular{};
    Float3 pendingForce{};
    bool hasPendingForce = false;
    Float3 velocityBefore{}; // linear velocity before the current collision step
    // The library's transform after the last step that left the body finite: where a body whose
    // state turned non-finite is put back (at rest), so one bad value does not poison it for good.
    Float3 lastFinitePosition{};
    Quaternion lastFiniteRotation{};
    uint16_t objectLayer = 0;
    uint16_t generation = 0;
    MotionKind motion = MotionKind::Static; // as simulated (a moving body over a static-only shape is Static)
    bool sensor = false;
    // How the body-space shape was built, for inspection.
    bool builtAsCompound = false;
    uint32_t builtChildCount = 0;
    bool builtScaled = false;
};

// A touching pair as of the last collision step, in the order the pairs began.
struct TouchingPair
{
    uint64_t key = 0; // bodyA in the high half, bodyB in the low half
    BodyId bodyA;
    BodyId bodyB;
    bool trigger = false;
    uint32_t seenStep = 0;
};

struct JointSlot
{
    btTypedConstraint* constraint = nullptr; // null while the slot is free
    BodyId bodyA;
    BodyId bodyB;
    JointKind kind = JointKind::Fixed;
    float motorLimit = 0.0f; // hinge: torque, turned into an impulse per collision step
};

struct CharacterSlot
{
    btCapsuleShape* shape = nullptr; // null while the slot is free
    btCapsuleShape* reach = nullptr; // the shape grown by the predictive contact distance
    btCapsuleShape* padded = nullptr; // the shape grown by the character padding
    Float3 position{};
    Float3 velocity{};
    float radius = 0.0f;
    float halfHeight = 0.0f;
    float cosMaxSlope = 0.0f;
    float mass = 0.0f;
    float maxStrength = 0.0f;
    float stepUp = 0.0f;
    float stepDown = 0.0f;
    uint64_t userData = 0;
    CharacterGround ground = CharacterGround::InAir;
    Float3 groundNormal{0.0f, 1.0f, 0.0f};
    core::Array<BodyId> sensed;
};

struct PhysicsWorld::Impl
{
    explicit Impl(core::IAllocator& allocator) noexcept
        : allocator(allocator), slots(allocator), freeSlots(allocator), pairs(allocator), pairTable(allocator),
          beginsThisStep(allocator), events(allocator), joints(allocator), characters(allocator)
    {
    }

    core::IAllocator& allocator;
    uint32_t groupMasks[32] = {};
    uint32_t maxBodies = 0;
    const char8_t* lastRefusal = u8""; // why the last CreateBody made nothing
    bool capacityWarned = false;        // the first body past maxBodies logs, later ones do not

    btDefaultCollisionConfiguration* configuration = nullptr;
    btCollisionDispatcher* dispatcher = nullptr;
    btBroadphaseInterface* broadphase = nullptr;
    btSequentialImpulseConstraintSolver* solver = nullptr;
    btDiscreteDynamicsWorld* world = nullptr;
    btOverlapFilterCallback* pairFilter = nullptr;

    core::Array<BodySlot> slots;
    core::Array<uint32_t> freeSlots;
    uint32_t bodyCount = 0;

    // Contact comparison: the touching pairs, an open-addressing table from pair key to the pair's
    // index (0 marks an empty entry; a key is never 0, since a pair names two bodies), and the
    // begins found in the current collision step, in library order.
    core::Array<TouchingPair> pairs;
    core::Array<uint64_t> pairTable; // key, index pairs: [2i] key, [2i + 1] index
    core::Array<ContactEvent> beginsThisStep;
    uint32_t stepStamp = 0;

    // Recorded events until DrainContacts.
    core::Mutex eventMutex;
    core::Array<ContactEvent> events;

    core::Array<JointSlot> joints;
    core::Array<CharacterSlot> characters;

    // The slot an id names while its body lives, else null.
    BodySlot* Find(BodyId id) noexcept
    {
        const uint32_t index = id.value & 0xFFFFFu;
        if (!id.IsValid() || index >= slots.Size())
            return nullptr;
        BodySlot& slot = slots[index];
        if (slot.body == nullptr || slot.generation != (id.value >> 20))
            return nullptr;
        return &slot;
    }
    const BodySlot* Find(BodyId id) const noexcept { return const_cast<Impl*>(this)->Find(id); }

    static BodyId MakeId(uint32_t index, uint16_t generation) noexcept
    {
        return BodyId{index | (uint32_t(generation) << 20)};
    }
};

// What the world's bodies carry as their second user index, telling them from the other objects
// the library may list in a pair or a query.
inline constexpr int kBodyTag = 0x50425944;

btVector3 ToBt(Float3 v) noexcept;
Float3 FromBt(const btVector3& v) noexcept;
// Normalised; the identity for a quaternion without length.
btQuaternion ToBt(Quaternion q) noexcept;
Quaternion FromBt(const btQuaternion& q) noexcept;
// The body's centre-of-mass frame in body-origin space (identity for bodies that have none).
btTransform ComFrame(const BodySlot& slot) noexcept;
// Joints (PhysicsJoints.cpp): the motors' per-step impulses, and the end of a body's joints.
void PrepareJoints(PhysicsWorld::Impl& w, float dt);
void DestroyJointsOf(PhysicsWorld::Impl& w, BodyId body);
void DestroyAllJoints(PhysicsWorld::Impl& w);
// Characters (PhysicsCharacter.cpp): frees every controller's shapes.
void DestroyAllCharacters(PhysicsWorld::Impl& w);

// Mass, centre of mass and inertia of a body's shapes, in body-origin space.
struct BodyMassProperties
{
    bool valid = false; // false: no positive, finite mass (a shape without volume)
    float mass = 0.0f;
    Float3 centerOfMass{};
    Quaternion principalRotation{}; // the frame in which the inertia is diagonal
    Float3 inertia{};               // principal moments
};

// A body's shape in body-origin space, built from its descriptions (PhysicsShapes.cpp).
struct BuiltBodyShape
{
    btCollisionShape* root = nullptr;
    bool mustBeStatic = false; // plane, height field, mesh, or a compound holding one
    bool compound = false;     // several shapes, or one placed off the origin
    uint32_t childCount = 0;
    bool scaled = false;       // the (first) shape carries a scale
    BodyMassProperties mass;   // filled when asked for; density 1000 when not positive
    const char8_t* refusal = u8""; // why the shape did not build
};
// False when any shape does not build; what was made so far stays in the store for the caller to
// release.
bool BuildBodyShape(core::Span<const ShapeDesc> shapes, float density, bool wantMass, ShapeStore& store,
                    BuiltBodyShape& out);
// Moves the body-origin shape into a centre-of-mass frame (the root becomes a compound when it is
// not one) and returns the new root.
btCollisionShape* ShiftShapeToFrame(ShapeStore& store, const BuiltBodyShape& built, Float3 position, Quaternion rotation);
// Frees every shape, mesh and height array of the store (not the store itself).
void ReleaseShapeStore(core::IAllocator& allocator, ShapeStore& store);

// The solid box of `size` centred at `center`, at `density`.
BodyMassProperties BoxMass(Float3 size, Float3 center, float density);
// Scales mass and inertia so that the mass becomes `mass`.
void ScaleMass(BodyMassProperties& props, float mass);

} // namespace foundation::physics
