/*
 * Carries the stored fields of the physics components and settings through a serializer, binds
 * their resource references, copies group masks into a world's settings and builds the reflection
 * records. Serialize has one body for both directions, since its helpers take each field by
 * reference. When a manager reads a record, Serialize fills a copy of the component, and for a
 * rigid body the move assignment here then puts that copy in place, run-time state included. Each
 * manager's constructor registers its component's reflection, and function-local statics keep that
 * work to one run per process.
 */
#include "Engine/Physics/PhysicsComponents.h"

#include "Engine/Physics/ComponentOf.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/KeyedVector.h"
#include "Foundation/Core/Serialization/Serializer.h"

#include <utility>

namespace engine::physics {

using core::Float3;
using core::ISerializer;
using core::ScalarKind;

namespace {

constexpr char kPhysicsNs[] = "rtti::engine::physics";

core::String PhysicsText(const char8_t* text) { return core::String(text); }

// An enumeration travels through a one-byte temporary as scalar kind u8.
template <typename E>
void KeyedEnumByte(ISerializer& s, const char* key, E& value)
{
    // Seeded with the current value, which is what a write sends; a read overwrites it. The cast
    // back is not range-checked, so a stored 200 becomes an E without an enumerator. E must fit in
    // eight bits: a value of 256 would travel as 0.
    uint8_t byte = static_cast<uint8_t>(value);
    s.Key(key);
    s.Scalar(&byte, ScalarKind::U8);
    value = static_cast<E>(byte);
}

// The shape fields the rigid body and the collider share, in the order both records hold them.
template <typename C>
void ShapeFields(ISerializer& s, C& c)
{
    // The rigid body puts motion and layer before these five, the collider starts with them, so a
    // change here alters both records. All five are stored whatever the shape is: a sphere's
    // record still holds halfExtents.
    KeyedEnumByte(s, "shape", c.shape);
    core::KeyedFloat3(s, "halfExtents", c.halfExtents);
    core::KeyedScalar(s, "radius", c.radius);
    core::KeyedScalar(s, "halfHeight", c.halfHeight);
    core::KeyedScalar(s, "planeHalfExtent", c.planeHalfExtent);
}

// The type attributes every physics component record starts with.
template <typename T>
core::TypeBuilder<T> PhysicsComponentBuilder(const char* name, const char8_t* displayName, uint32_t dataVersion)
{
    // dataVersion follows the record versions in the header: 3 for the rigid body, 2 for the
    // collider, 1 for the joint. Both attributes are set before the first Property, so they belong
    // to the type; the caller chains its properties onto the returned builder.
    core::TypeBuilder<T> builder(name, kPhysicsNs, nullptr, dataVersion);
    builder.Attribute("displayName", PhysicsText(displayName)).Attribute("category", PhysicsText(u8"Physics"));
    return builder;
}

} // namespace

// The fields are listed by hand, so a field added to the struct must be added here too, or
// assignment keeps the old value without a compile error.
// PhysicsComponentManager::ReadComponentFields ends with this assignment: for an entity that has
// the component, the source began as a copy of it, so body, pendingImpulse and the poses come
// through a record read unchanged.
RigidBodyComponent& RigidBodyComponent::operator=(RigidBodyComponent&& other) noexcept
{
    // Without this test a self-assignment would reach the Unbind calls below and drop the
    // component's own references.
    if (this == &other)
        return *this;
    motion = other.motion;
    layer = other.layer;
    shape = other.shape;
    halfExtents = other.halfExtents;
    radius = other.radius;
    halfHeight = other.halfHeight;
    planeHalfExtent = other.planeHalfExtent;
    friction = other.friction;
    restitution = other.restitution;
    linearDamping = other.linearDamping;
    angularDamping = other.angularDamping;
    isTrigger = other.isTrigger;
    continuousCollision = other.continuousCollision;
    mass = other.mass;
    collisionGroup = other.collisionGroup;
    collisionShape = std::move(other.collisionShape);
    heightfield = std::move(other.heightfield);
    material = std::move(other.material);
    // Unbinding leaves the source without handles whatever a moved-from Ref still holds. It has to
    // follow the moves: done earlier, it would drop the references before they were taken over.
    other.collisionShape.Unbind();
    other.heightfield.Unbind();
    other.material.Unbind();
    // The id is copied and the source keeps it, so until the source goes away both objects name
    // the same body.
    body = other.body;
    pendingImpulse = other.pendingImpulse;
    wasActive = other.wasActive;
    prevPosition = other.prevPosition;
    currPosition = other.currPosition;
    prevRotation = other.prevRotation;
    currRotation = other.currRotation;
    return *this;
}

// The stored order differs from the property order: heightfield comes after material, and
// continuousCollision and mass close the record. The fields from body on have no key, so a read
// leaves them as they were in b.
void Serialize(ISerializer& s, RigidBodyComponent& b)
{
    KeyedEnumByte(s, "motion", b.motion);
    KeyedEnumByte(s, "layer", b.layer);
    ShapeFields(s, b);
    core::KeyedScalar(s, "friction", b.friction);
    core::KeyedScalar(s, "restitution", b.restitution);
    core::KeyedScalar(s, "linearDamping", b.linearDamping);
    core::KeyedScalar(s, "angularDamping", b.angularDamping);
    core::KeyedScalar(s, "isTrigger", b.isTrigger);
    core::KeyedScalar(s, "collisionGroup", b.collisionGroup);
    foundation::resource::KeyedRef(s, "collisionShape", b.collisionShape);
    foundation::resource::KeyedRef(s, "material", b.material);
    foundation::resource::KeyedRef(s, "heightfield", b.heightfield);
    core::KeyedScalar(s, "continuousCollision", b.continuousCollision);
    core::KeyedScalar(s, "mass", b.mass);
}

void Serialize(ISerializer& s, ColliderComponent& c)
{
    ShapeFields(s, c);
    foundation::resource::KeyedRef(s, "collisionShape", c.collisionShape);
    foundation::resource::KeyedRef(s, "heightfield", c.heightfield);
}

void Serialize(ISerializer& s, JointComponent& j)
{
    KeyedEnumByte(s, "kind", j.kind);
    // EntityRef is serialized by the scene module's own function, which takes no key, so the key
    // is announced just before it; nothing may come between the two calls.
    s.Key("targetEntity");
    fs::Serialize(s, j.targetEntity);
    core::KeyedFloat3(s, "localAnchor", j.localAnchor);
    core::KeyedFloat3(s, "localAxis", j.localAxis);
    core::KeyedScalar(s, "limitMin", j.limitMin);
    core::KeyedScalar(s, "limitMax", j.limitMax);
    core::KeyedScalar(s, "minDistance", j.minDistance);
    core::KeyedScalar(s, "maxDistance", j.maxDistance);
    core::KeyedScalar(s, "motorEnabled", j.motorEnabled);
    core::KeyedScalar(s, "motorTargetVelocity", j.motorTargetVelocity);
    core::KeyedScalar(s, "motorLimit", j.motorLimit);
}

// Stores two fields more than the reflection record has: groupNames and groupCollides travel here
// but are not properties.
void Serialize(ISerializer& s, PhysicsSceneSettings& settings)
{
    core::KeyedFloat3(s, "gravity", settings.gravity);
    core::KeyedScalar(s, "collisionSteps", settings.collisionSteps);
    core::KeyedScalar(s, "debugDraw", settings.debugDraw);
    core::KeyedArray(s, "groupNames", settings.groupNames);
    core::KeyedArray(s, "groupCollides", settings.groupCollides);
}

// All three references are bound whatever shape selects, so a box body that also names a
// heightfield asks for that too.
void ResolveResources(foundation::resource::ResourceManager& resources, RigidBodyComponent& body)
{
    body.collisionShape.Bind(resources);
    body.heightfield.Bind(resources);
    body.material.Bind(resources);
}

void ResolveResources(foundation::resource::ResourceManager& resources, ColliderComponent& collider)
{
    collider.collisionShape.Bind(resources);
    collider.heightfield.Bind(resources);
}

void ApplyGroupMasks(const PhysicsSceneSettings& settings, fp::PhysicsWorldSettings& world)
{
    // All masks are set first, so values from an earlier use of world do not survive and groups
    // past the last entry collide with all. With the entries {0x1, 0x3}, mask 0 becomes 0x1, mask
    // 1 becomes 0x3 and masks 2 to 31 stay 0xFFFFFFFF.
    for (uint32_t& mask : world.groupMasks)
        mask = 0xFFFFFFFFu;
    // Capped at the world's 32 masks: of 40 entries the last 8 are ignored, and an empty list
    // skips the loop.
    const uint64_t count = settings.groupCollides.Size() < 32 ? settings.groupCollides.Size() : 32;
    for (uint64_t i = 0; i < count; ++i)
        world.groupMasks[i] = settings.groupCollides[i];
}

RigidBodyComponentManager::RigidBodyComponentManager() : PhysicsComponentManager(u8"physics.RigidBody")
{
    // Gives the component its reflection as soon as a scene has this manager, even if
    // RegisterPhysicsComponentReflection has not run. For later scenes the call returns at once.
    RttiRegisterValue_RigidBodyComponent();
}

ColliderComponentManager::ColliderComponentManager() : PhysicsComponentManager(u8"physics.Collider")
{
    RttiRegisterValue_ColliderComponent();
}

JointComponentManager::JointComponentManager() : PhysicsComponentManager(u8"physics.Joint")
{
    RttiRegisterValue_JointComponent();
}

// --- reflection ----------------------------------------------------------------------------------

void RttiRegisterEnum_MotionKind()
{
    // A function-local static is initialised on the first call; if several threads arrive
    // together, one builds it and the others wait. The value itself is not used, and the cast to
    // void keeps the compiler from warning about that.
    static const bool s_once = core::EnumBuilder<MotionKind>("MotionKind", kPhysicsNs)
                                   .Value("Static", MotionKind::Static)
                                   .Value("Kinematic", MotionKind::Kinematic)
                                   .Value("Dynamic", MotionKind::Dynamic)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_PhysicsLayer()
{
    static const bool s_once = core::EnumBuilder<PhysicsLayer>("PhysicsLayer", kPhysicsNs)
                                   .Value("Static", PhysicsLayer::Static)
                                   .Value("Dynamic", PhysicsLayer::Dynamic)
                                   .Value("Kinematic", PhysicsLayer::Kinematic)
                                   .Value("Trigger", PhysicsLayer::Trigger)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_ShapeKind()
{
    // The visibleWhen conditions below select shapes by number, not by these names: 0 goes with
    // halfExtents, 1 and 2 with radius, 4 with planeHalfExtent and 5 with heightfield. Renumbering
    // ShapeKind means editing those strings in both component records.
    static const bool s_once = core::EnumBuilder<ShapeKind>("ShapeKind", kPhysicsNs)
                                   .Value("Box", ShapeKind::Box)
                                   .Value("Sphere", ShapeKind::Sphere)
                                   .Value("Capsule", ShapeKind::Capsule)
                                   .Value("Cooked", ShapeKind::Cooked)
                                   .Value("Plane", ShapeKind::Plane)
                                   .Value("Heightfield", ShapeKind::Heightfield)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_JointKind()
{
    // Joint conditions use numbers as well: 2 and 3 go with the axis, the limits and the motor
    // switch, 4 with the two distances.
    static const bool s_once = core::EnumBuilder<JointKind>("JointKind", kPhysicsNs)
                                   .Value("Fixed", JointKind::Fixed)
                                   .Value("Point", JointKind::Point)
                                   .Value("Hinge", JointKind::Hinge)
                                   .Value("Slider", JointKind::Slider)
                                   .Value("Distance", JointKind::Distance)
                                   .Build();
    (void)s_once;
}

void RttiRegisterValue_RigidBodyComponent()
{
    using B = RigidBodyComponent;
    static const core::TypeData s_type = [] {
        // The enumerations go first, so their records exist before properties of those types are
        // added. The collider also asks for ShapeKind; whichever call comes second does nothing.
        RttiRegisterEnum_MotionKind();
        RttiRegisterEnum_PhysicsLayer();
        RttiRegisterEnum_ShapeKind();
        // PropAttribute belongs to the Property just before it, so each pair must stay together
        // when lines are moved. With shape at 2, radius and halfHeight meet their conditions while
        // halfExtents, planeHalfExtent and heightfield do not. Run-time fields are left out, which
        // keeps them off the reflected surface.
        return PhysicsComponentBuilder<B>("RigidBodyComponent", u8"Rigid Body", 3)
            .Property<&B::motion>("motion")
            .Property<&B::layer>("layer")
            .Property<&B::shape>("shape")
            .Property<&B::halfExtents>("halfExtents")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=0"))
            .Property<&B::radius>("radius")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=1,2"))
            .Property<&B::halfHeight>("halfHeight")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=2"))
            .Property<&B::planeHalfExtent>("planeHalfExtent")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=4"))
            .Property<&B::heightfield>("heightfield")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=5"))
            .Property<&B::friction>("friction")
            .Property<&B::restitution>("restitution")
            .Property<&B::linearDamping>("linearDamping")
            .Property<&B::angularDamping>("angularDamping")
            .Property<&B::isTrigger>("isTrigger")
            .Property<&B::continuousCollision>("continuousCollision")
            .Property<&B::mass>("mass")
            .Property<&B::collisionGroup>("collisionGroup")
            .Property<&B::collisionShape>("collisionShape")
            .Property<&B::material>("material")
            .Method<&ComponentOf<B>>("of")
            .Returns<B>()
            .BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_ColliderComponent()
{
    using C = ColliderComponent;
    static const core::TypeData s_type = [] {
        RttiRegisterEnum_ShapeKind();
        // With shape at 3 only collisionShape meets its condition, at 1 only radius; shape itself
        // has none, so the choice can always be changed.
        return PhysicsComponentBuilder<C>("ColliderComponent", u8"Collider", 2)
            .Property<&C::shape>("shape")
            .Property<&C::halfExtents>("halfExtents")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=0"))
            .Property<&C::radius>("radius")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=1,2"))
            .Property<&C::halfHeight>("halfHeight")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=2"))
            .Property<&C::planeHalfExtent>("planeHalfExtent")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=4"))
            .Property<&C::collisionShape>("collisionShape")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=3"))
            .Property<&C::heightfield>("heightfield")
            .PropAttribute("visibleWhen", PhysicsText(u8"shape=5"))
            .BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_JointComponent()
{
    using J = JointComponent;
    static const core::TypeData s_type = [] {
        RttiRegisterEnum_JointKind();
        // A condition without a number names a flag: motorTargetVelocity and motorLimit depend on
        // motorEnabled, and kind is not part of their test.
        return PhysicsComponentBuilder<J>("JointComponent", u8"Joint", 1)
            .Property<&J::kind>("kind")
            .Property<&J::targetEntity>("targetEntity")
            .Property<&J::localAnchor>("localAnchor")
            .Property<&J::localAxis>("localAxis")
            .PropAttribute("visibleWhen", PhysicsText(u8"kind=2,3"))
            .Property<&J::limitMin>("limitMin")
            .PropAttribute("visibleWhen", PhysicsText(u8"kind=2,3"))
            .Property<&J::limitMax>("limitMax")
            .PropAttribute("visibleWhen", PhysicsText(u8"kind=2,3"))
            .Property<&J::minDistance>("minDistance")
            .PropAttribute("visibleWhen", PhysicsText(u8"kind=4"))
            .Property<&J::maxDistance>("maxDistance")
            .PropAttribute("visibleWhen", PhysicsText(u8"kind=4"))
            .Property<&J::motorEnabled>("motorEnabled")
            .PropAttribute("visibleWhen", PhysicsText(u8"kind=2,3"))
            .Property<&J::motorTargetVelocity>("motorTargetVelocity")
            .PropAttribute("visibleWhen", PhysicsText(u8"motorEnabled"))
            .Property<&J::motorLimit>("motorLimit")
            .PropAttribute("visibleWhen", PhysicsText(u8"motorEnabled"))
            .BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_PhysicsSceneSettings()
{
    using S = PhysicsSceneSettings;
    // Uses the plain TypeBuilder because the settings belong to a scene and are no component: the
    // record gets no displayName or category.
    static const core::TypeData s_type = core::TypeBuilder<S>("PhysicsSceneSettings", kPhysicsNs, nullptr, 1)
                                             .Property<&S::gravity>("gravity")
                                             .Property<&S::collisionSteps>("collisionSteps")
                                             .Property<&S::debugDraw>("debugDraw")
                                             .BuildInPlace();
    (void)s_type;
}

} // namespace engine::physics
