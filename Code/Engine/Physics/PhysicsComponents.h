// The physics components a scene author attaches to entities, their managers and the per-scene
// physics settings.
//
// RigidBodyComponent makes its entity one body of the scene's physics world; ColliderComponent adds
// a shape (placed by its entity's transform) to the body of the nearest rigid body at or above its
// entity; JointComponent ties the body of its entity to a target entity's body, or to the world.
// PhysicsSceneSettings configure a scene's world. The enumerations are the physics world's own,
// reflected in "rtti::engine::physics" like every type here.
//
// Values are never range-tested: a record or a script may store a negative radius, a group above
// 31 or an enumeration value outside its enumerators; what is built from them decides (see
// BodyDescription.h). Fields marked "run time" belong to the physics scene system and are neither
// reflected nor stored. Records ("physics.RigidBody" version 3, "physics.Collider" 2,
// "physics.Joint" 1, settings "physics" 1) are read only at their current version. A record never
// binds a reference: a Guid read that differs from the held one drops both handles, and the
// managers' ResolveResources bind again.
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/PhysicsResource/PhysicsResource.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Entity.h"

#include <cstdint>

namespace engine::physics {

namespace core = foundation::core;
namespace fp = foundation::physics;
namespace fh = foundation::heightfield;
namespace fs = foundation::scene;

class PhysicsSceneSystem;

using fp::JointKind;
using fp::MotionKind;
using fp::PhysicsLayer;
using fp::ShapeKind;
using foundation::resource::Ref;

struct RigidBodyComponent
{
    MotionKind motion = MotionKind::Dynamic;
    PhysicsLayer layer = PhysicsLayer::Dynamic; // independent of motion
    ShapeKind shape = ShapeKind::Box;
    core::Float3 halfExtents{0.5f, 0.5f, 0.5f}; // metres
    float radius = 0.5f;
    float halfHeight = 0.5f; // of the capsule's cylindrical middle
    float planeHalfExtent = 1000.0f;
    float friction = 0.5f;
    float restitution = 0.0f;
    float linearDamping = 0.05f;
    float angularDamping = 0.05f;
    bool isTrigger = false; // a sensor, on the Trigger layer whatever `layer` says
    bool continuousCollision = false;
    float mass = 0.0f; // kg; zero or less keeps the mass derived from shape and density
    uint8_t collisionGroup = 0;
    Ref<fp::CollisionShape> collisionShape;
    Ref<fh::Heightfield> heightfield;
    // When bound, its friction and restitution replace the component's and its density is the body's.
    Ref<fp::PhysicalMaterial> material;

    // Run time.
    fp::BodyId body;
    core::Float3 pendingImpulse{}; // requested while there is no body
    bool wasActive = false;
    core::Float3 prevPosition{};
    core::Float3 currPosition{};
    core::Quaternion prevRotation{};
    core::Quaternion currRotation{};

    RigidBodyComponent() = default;
    RigidBodyComponent(const RigidBodyComponent&) = default;
    RigidBodyComponent(RigidBodyComponent&&) noexcept = default;
    RigidBodyComponent& operator=(const RigidBodyComponent&) = default;
    // Takes over the references (the source is left without handles) and copies every other
    // field, the run-time ones included; assigning a component to itself changes nothing.
    RigidBodyComponent& operator=(RigidBodyComponent&& other) noexcept;
};

struct ColliderComponent
{
    ShapeKind shape = ShapeKind::Box;
    core::Float3 halfExtents{0.5f, 0.5f, 0.5f};
    float radius = 0.5f;
    float halfHeight = 0.5f;
    float planeHalfExtent = 1000.0f;
    Ref<fp::CollisionShape> collisionShape;
    Ref<fh::Heightfield> heightfield;
};

struct JointComponent
{
    JointKind kind = JointKind::Fixed;
    // Nil: the nearest entity above with a live body, else the world.
    fs::EntityRef targetEntity;
    core::Float3 localAnchor{};
    core::Float3 localAxis{0.0f, 1.0f, 0.0f};
    // Limits apply only when limitMin is not above limitMax: the defaults mean none.
    float limitMin = 1.0f;
    float limitMax = -1.0f;
    float minDistance = -1.0f; // negative: left to the joint
    float maxDistance = -1.0f;
    bool motorEnabled = false;
    float motorTargetVelocity = 0.0f;
    float motorLimit = 1.0e6f;

    // Run time.
    fp::JointId joint;
    bool wasActive = false;
};

struct PhysicsSceneSettings
{
    core::Float3 gravity{0.0f, -9.81f, 0.0f};
    int32_t collisionSteps = 1; // below 2: one
    bool debugDraw = false;
    // Not reflected. Index = group number.
    core::Array<core::String> groupNames;
    // Bit j of entry i: group i may collide with group j. Groups without an entry collide with all.
    core::Array<uint32_t> groupCollides;
};

// The stored fields in record order (which for the rigid body differs from its property order).
void Serialize(core::ISerializer& s, RigidBodyComponent& body);
void Serialize(core::ISerializer& s, ColliderComponent& collider);
void Serialize(core::ISerializer& s, JointComponent& joint);
// "gravity", "collisionSteps", "debugDraw", then the two group lists.
void Serialize(core::ISerializer& s, PhysicsSceneSettings& settings);

// Bind collisionShape, heightfield and material (the collider: the first two), in that order.
void ResolveResources(foundation::resource::ResourceManager& resources, RigidBodyComponent& body);
void ResolveResources(foundation::resource::ResourceManager& resources, ColliderComponent& collider);
inline void ResolveResources(foundation::resource::ResourceManager&, JointComponent&) {}

// The world's 32 group masks from the settings: all bits set, then entry i of groupCollides
// replaces mask i for i below min(32, entries).
void ApplyGroupMasks(const PhysicsSceneSettings& settings, fp::PhysicsWorldSettings& world);

// A physics component manager: reading a record reads into a copy of the entity's component (a
// default one when it has none), so a reference whose Guid the record repeats keeps its binding,
// and a damaged record changes nothing.
template <typename T>
class PhysicsComponentManager : public fs::SerializableComponentManager<T>
{
public:
    using fs::SerializableComponentManager<T>::SerializableComponentManager;

    bool ReadComponentFields(core::ISerializer& serializer, fs::EntityHandle entity) override
    {
        T* component = this->Get(entity);
        T read = component ? *component : T{};
        Serialize(serializer, read);
        if (!serializer.IsPayloadOk())
            return false;
        component = this->Get(entity);
        if (!component)
            component = this->AddNew(entity);
        *component = static_cast<T&&>(read);
        return true;
    }
};

// "physics.RigidBody"; the scene's static geometry source: the triangles of its active static
// non-trigger bodies.
class RigidBodyComponentManager final : public PhysicsComponentManager<RigidBodyComponent>,
                                        public fs::IStaticGeometrySource
{
public:
    RigidBodyComponentManager();

    fs::IStaticGeometrySource* AsStaticGeometrySource() override { return this; }
    // Appends the triangles inside `bounds`; the margin is not used.
    void CollectStaticGeometry(fs::Scene& scene, const core::AABB& bounds, float margin,
                               core::Array<core::Float3>& triangles) override;
    void OnSceneCreate(fs::Scene& scene) override { m_scene = &scene; }

protected:
    // A removed component's body leaves the scene's physics world at once.
    void OnComponentDestroyed(RigidBodyComponent& component, fs::EntityHandle entity) override;

private:
    fs::Scene* m_scene = nullptr;
};

// "physics.Collider".
class ColliderComponentManager final : public PhysicsComponentManager<ColliderComponent>
{
public:
    ColliderComponentManager();
};

// "physics.Joint".
class JointComponentManager final : public PhysicsComponentManager<JointComponent>
{
public:
    JointComponentManager();
    void OnSceneCreate(fs::Scene& scene) override { m_scene = &scene; }

protected:
    // A removed component's joint leaves the scene's physics world at once.
    void OnComponentDestroyed(JointComponent& component, fs::EntityHandle entity) override;

private:
    fs::Scene* m_scene = nullptr;
};

// The reflection records, each registered once per process.
void RttiRegisterEnum_MotionKind();
void RttiRegisterEnum_PhysicsLayer();
void RttiRegisterEnum_ShapeKind();
void RttiRegisterEnum_JointKind();
void RttiRegisterValue_RigidBodyComponent();
void RttiRegisterValue_ColliderComponent();
void RttiRegisterValue_JointComponent();
void RttiRegisterValue_PhysicsSceneSettings();

} // namespace engine::physics
