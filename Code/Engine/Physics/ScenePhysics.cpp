/*
 * Gives scripts ray, sphere and overlap queries on one scene's physics world, along with impulses,
 * gravity and character commands, and registers both value types for reflection. ScenePhysics and
 * RayCastHit own nothing: they carry a scene pointer with a serial and check the pair again
 * whenever they need the scene, so a value kept after its scene has gone yields misses, zeros or
 * no effect. Queries returning a RayCastHit start from MissOf and fill it in on success. Character
 * commands all resolve their component through Character, while an impulse goes to the body or
 * waits on its component.
 */
#include "Engine/Physics/ScenePhysics.h"

#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/NonFiniteArgument.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Scene/Scene.h"

#include <cmath>
#include <limits>

namespace engine::physics {

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
using core::Float3;

// The pointer may outlive its scene, so it must not be dereferenced until IsLive has accepted it
// together with the serial.
fs::Scene* LivePhysicsScene(fs::Scene* scene, uint64_t serial) noexcept
{
    return fs::Scene::IsLive(scene, serial) ? scene : nullptr;
}

// Scene and serial are set before the outcome is known, so a miss carries them too, and a hit can
// later find its entity and world through them.
RayCastHit MissOf(fs::Scene* scene, uint64_t serial) noexcept
{
    RayCastHit result;
    result.scene = scene;
    result.serial = serial;
    return result;
}

// Turns the hit fraction into a distance: fraction 0.25 of a 20 unit cast is 5. The surface is not
// set here, since only rayCast fills it.
void TakeHit(RayCastHit& result, const foundation::physics::RayHit& hit, float maxDistance) noexcept
{
    result.hit = true;
    result.body = hit.body;
    result.userData = hit.userData;
    result.distance = maxDistance * hit.fraction;
    result.position = hit.point;
    result.normal = hit.normal;
}

// Callers reject a radius that is not above zero before they build the probe.
foundation::physics::QueryShape SphereProbe(float radius) noexcept
{
    foundation::physics::QueryShape shape;
    shape.kind = foundation::physics::ShapeKind::Sphere;
    shape.radius = radius;
    return shape;
}

} // namespace

// Resolves the entity at the time of the call, not of the cast. The result is empty for a miss,
// for a scene that has gone, for an entity destroyed since, and for static capsules, whose user
// data is the null handle. User data 0x0000000500000002 decodes to index 5, generation 2.
foundation::script::Entity RayCastHit::entity() const noexcept
{
    fs::Scene* live = hit ? LivePhysicsScene(scene, serial) : nullptr;
    const fs::EntityHandle handle = EntityFromUserData(userData);
    if (!live || !live->IsValid(handle))
        return foundation::script::Entity();
    return foundation::script::Entity(scene, serial, handle);
}

// Reads the material that the entity's rigid body component has now, which may differ from the one
// at the time of the cast. A hit whose entity is gone or has no such component gives a default
// Guid.
core::Guid RayCastHit::material() const
{
    const foundation::script::Entity owner = entity();
    fs::Scene* live = owner.LiveScene();
    auto* bodies = live ? live->GetSystem<RigidBodyComponentManager>() : nullptr;
    const RigidBodyComponent* component = bodies ? bodies->Get(owner.Handle()) : nullptr;
    return component ? component->material.AssetGuid() : core::Guid();
}

// Uses the stored body id instead of going through entity(), so a body without an entity can be
// addressed as well. The temporary ScenePhysics repeats the check that the scene is alive.
void RayCastHit::impulse(float x, float y, float z) const
{
    if (!hit)
        return;
    if (foundation::physics::PhysicsWorld* world = ScenePhysics(scene, serial).World())
        world->AddImpulse(body, Float3{x, y, z});
}

PhysicsSceneSystem* ScenePhysics::System() const noexcept
{
    fs::Scene* live = LivePhysicsScene(scene, serial);
    return live ? live->GetSystem<PhysicsSceneSystem>() : nullptr;
}

// Null when the scene has gone, has no physics system, or has a system that holds no world at the
// moment, as before its start or after its stop. Callers treat all these cases alike, so a script
// can't tell them apart.
foundation::physics::PhysicsWorld* ScenePhysics::World() const noexcept
{
    PhysicsSceneSystem* system = System();
    return system ? system->World() : nullptr;
}

RayCastHit ScenePhysics::rayCast(const Float3& from, const Float3& direction, float maxDistance, uint32_t groupMask) const
{
    RayCastHit result = MissOf(scene, serial);
    foundation::physics::PhysicsWorld* world = World();
    foundation::physics::RayHit hit;
    if (!world || !world->RayCast(from, direction, maxDistance, hit, groupMask, false))
        return result;
    TakeHit(result, hit, maxDistance);
    // The triangle's user data is reinterpreted as signed, so a 32-bit value of 0xFFFFFFFF reads
    // as -1.
    result.surface = int32_t(hit.triangleUserData);
    return result;
}

RayCastHit ScenePhysics::sphereCast(const Float3& from, const Float3& direction, float maxDistance, float radius,
                                    uint32_t groupMask) const
{
    RayCastHit result = MissOf(scene, serial);
    foundation::physics::PhysicsWorld* world = World();
    foundation::physics::RayHit hit;
    // Written as !(radius > 0) so that NaN is refused along with zero and negative radii; radius
    // <= 0 would let NaN through. The rotation is the identity because turning a sphere changes
    // nothing.
    if (!world || !(radius > 0.0f) ||
        !world->ShapeCast(SphereProbe(radius), from, core::Quaternion(), direction, maxDistance, hit, groupMask))
        return result;
    TakeHit(result, hit, maxDistance);
    return result;
}

// Finds the bodies touching the sphere, then picks the one whose position is nearest the centre.
// Nearness is measured to the body's position, not its surface, so a large body that touches the
// centre can lose to a small one. The distance may also exceed the radius: a body 3 away that
// reaches into a sphere of radius 1 reports 3. The normal is not filled in.
RayCastHit ScenePhysics::nearestOverlap(const Float3& center, float radius, uint32_t groupMask) const
{
    RayCastHit result = MissOf(scene, serial);
    foundation::physics::PhysicsWorld* world = World();
    if (!world || !(radius > 0.0f))
        return result;
    core::Array<foundation::physics::BodyId> bodies;
    world->ShapeOverlap(SphereProbe(radius), center, core::Quaternion(), bodies, groupMask);
    float best = std::numeric_limits<float>::max();
    for (const foundation::physics::BodyId body : bodies)
    {
        Float3 position;
        core::Quaternion rotation;
        world->GetBodyTransform(body, position, rotation);
        const float d2 = core::LengthSquared(position - center);
        // Squared distances are enough for comparing, so the root is taken once at the end: a best
        // of 9 is reported as 3. The strict test keeps the first body on a tie, and a NaN distance
        // never wins.
        if (d2 < best)
        {
            best = d2;
            result.body = body;
            result.userData = world->UserData(body);
            result.position = position;
        }
    }
    // The body id is set only when a candidate won the comparison, so its validity decides whether
    // there was a hit.
    result.hit = result.body.IsValid();
    if (result.hit)
        result.distance = std::sqrt(best);
    return result;
}

// Returns one entry per overlapping body that has a live entity, in the order the world reports
// them. No world, a bad radius and an empty sphere all give an empty array.
core::Array<foundation::script::Entity> ScenePhysics::overlapSphere(const Float3& center, float radius,
                                                                   uint32_t groupMask) const
{
    core::Array<Entity> entities;
    foundation::physics::PhysicsWorld* world = World();
    if (!world || !(radius > 0.0f))
        return entities;
    core::Array<foundation::physics::BodyId> bodies;
    world->ShapeOverlap(SphereProbe(radius), center, core::Quaternion(), bodies, groupMask);
    for (const foundation::physics::BodyId body : bodies)
    {
        const fs::EntityHandle handle = EntityFromUserData(world->UserData(body));
        // Using scene directly is allowed here because World() returned non-null, which means the
        // scene is alive. Static capsules carry the null handle and drop out at this test.
        if (scene->IsValid(handle))
            entities.PushBack(Entity(scene, serial, handle));
    }
    return entities;
}

// Shared lookup for the character calls below. The entity must belong to this same live scene,
// because its handle could match an unrelated entity in another one. Null also covers an entity
// without a character component.
CharacterComponent* ScenePhysics::Character(Entity entity) const
{
    fs::Scene* live = LivePhysicsScene(scene, serial);
    if (!live || entity.LiveScene() != live)
        return nullptr;
    auto* characters = live->GetSystem<CharacterComponentManager>();
    return characters ? characters->Get(entity.Handle()) : nullptr;
}

// Like the three commands after it, this does nothing when Character finds no component, and the
// script gets no sign of it.
void ScenePhysics::moveCharacter(Entity entity, float velocityX, float velocityZ) const
{
    if (CharacterComponent* character = Character(entity))
        character->move(velocityX, velocityZ);
}

void ScenePhysics::jumpCharacter(Entity entity, float speed) const
{
    if (CharacterComponent* character = Character(entity))
        character->jump(speed);
}

void ScenePhysics::launchCharacter(Entity entity, float speed) const
{
    if (CharacterComponent* character = Character(entity))
        character->launch(speed);
}

void ScenePhysics::setCharacterPosition(Entity entity, const Float3& position) const
{
    if (CharacterComponent* character = Character(entity))
        character->setPosition(position);
}

// False means either that the character is not grounded or that the entity has no character here.
bool ScenePhysics::isCharacterGrounded(Entity entity) const
{
    const CharacterComponent* character = Character(entity);
    return character && character->grounded();
}

void ScenePhysics::setGravity(const Float3& value)
{
    // Checked before the world is looked up, so a bad value is refused even without a world. A NaN
    // gravity would otherwise spread into the velocities of the dynamic bodies as they are
    // stepped.
    if (RefuseNonFinite(u8"ScenePhysics.setGravity", u8"gravity", {value.x, value.y, value.z}))
        return;
    if (foundation::physics::PhysicsWorld* world = World())
        world->SetGravity(value);
}

// Zero is also the answer without a world, so it does not prove that gravity is switched off.
Float3 ScenePhysics::gravity() const
{
    foundation::physics::PhysicsWorld* world = World();
    return world ? world->Gravity() : Float3{0.0f, 0.0f, 0.0f};
}

// A float holds whole numbers exactly up to 16,777,216, far above a usual body count.
float ScenePhysics::bodyCount() const
{
    foundation::physics::PhysicsWorld* world = World();
    return world ? float(world->BodyCount()) : 0.0f;
}

// Sends the impulse to the body if there is one and otherwise stores it on the component. Without
// a world nothing is stored, so an impulse given before the scene's physics has started is lost.
void ScenePhysics::applyImpulse(Entity entity, const Float3& impulse)
{
    // Refused before either road: a pending impulse at NaN would reach the body when it is made.
    if (RefuseNonFinite(u8"ScenePhysics.applyImpulse", u8"impulse", {impulse.x, impulse.y, impulse.z}))
        return;
    foundation::physics::PhysicsWorld* world = World();
    // An entity value of another scene may carry a handle that names an unrelated entity here.
    if (!world || entity.LiveScene() != scene)
        return;
    auto* bodies = scene->GetSystem<RigidBodyComponentManager>();
    RigidBodyComponent* body = bodies ? bodies->Get(entity.Handle()) : nullptr;
    if (!body)
        return;
    // A component can lack a body, for instance while its shape loads. Impulses then add up: (0,
    // 5, 0) followed by (0, 3, 0) waits as (0, 8, 0).
    if (body->body.IsValid())
        world->AddImpulse(body->body, impulse);
    else
        body->pendingImpulse = body->pendingImpulse + impulse;
}

// The static local builds the type data on the first call only. Scripts see the hit's results but
// not its body id, user data, scene or serial, which are used only through entity, material and
// impulse.
core::TypeInfo const& RttiRegisterValue_RayCastHit() noexcept
{
    using H = RayCastHit;
    static const core::TypeData s_type = core::TypeBuilder<H>("RayCastHit", "rtti::engine::physics")
                                             .Property<&H::hit>("hit")
                                             .Property<&H::distance>("distance")
                                             .Property<&H::position>("position")
                                             .Property<&H::normal>("normal")
                                             .Property<&H::surface>("surface")
                                             .Method<&H::entity>("entity")
                                             .Method<&H::material>("material")
                                             .Method<&H::impulse>("impulse", {"x", "y", "z"})
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<RayCastHit>();
}

// Overloaded methods need the static_cast to name one signature, as a bare &S::rayCast would be
// ambiguous. Each cast must match its declaration exactly, so changing a parameter type means
// changing it here too. Note that the all-float forms of nearestOverlap and overlapSphere take the
// group mask as int32_t, while the Float3 forms take uint32_t. The names in braces follow the
// order of the parameters.
core::TypeInfo const& RttiRegisterValue_ScenePhysics() noexcept
{
    using S = ScenePhysics;
    using Entity = foundation::script::Entity;
    using EntityArray = core::Array<Entity>;
    static const core::TypeData s_type =
        core::TypeBuilder<S>("ScenePhysics", "rtti::engine::physics")
            .Method<static_cast<RayCastHit (S::*)(const Float3&, const Float3&, float) const>(&S::rayCast)>(
                "rayCast", {"from", "direction", "maxDistance"})
            .Method<static_cast<RayCastHit (S::*)(const Float3&, const Float3&, float, uint32_t) const>(&S::rayCast)>(
                "rayCast", {"from", "direction", "maxDistance", "groupMask"})
            .Method<static_cast<RayCastHit (S::*)(float, float, float, float, float, float, float) const>(&S::rayCast)>(
                "rayCast", {"fromX", "fromY", "fromZ", "dirX", "dirY", "dirZ", "maxDistance"})
            .Method<static_cast<RayCastHit (S::*)(const Float3&, const Float3&, float, float) const>(&S::sphereCast)>(
                "sphereCast", {"from", "direction", "maxDistance", "radius"})
            .Method<static_cast<RayCastHit (S::*)(const Float3&, const Float3&, float, float, uint32_t) const>(
                &S::sphereCast)>("sphereCast", {"from", "direction", "maxDistance", "radius", "groupMask"})
            .Method<static_cast<RayCastHit (S::*)(float, float, float, float, float, float, float, float) const>(
                &S::sphereCast)>("sphereCast",
                                 {"fromX", "fromY", "fromZ", "dirX", "dirY", "dirZ", "maxDistance", "radius"})
            .Method<static_cast<RayCastHit (S::*)(const Float3&, float) const>(&S::nearestOverlap)>(
                "nearestOverlap", {"center", "radius"})
            .Method<static_cast<RayCastHit (S::*)(const Float3&, float, uint32_t) const>(&S::nearestOverlap)>(
                "nearestOverlap", {"center", "radius", "groupMask"})
            .Method<static_cast<RayCastHit (S::*)(float, float, float, float, int32_t) const>(&S::nearestOverlap)>(
                "nearestOverlap", {"x", "y", "z", "radius", "groupMask"})
            .Method<static_cast<EntityArray (S::*)(const Float3&, float) const>(&S::overlapSphere)>(
                "overlapSphere", {"center", "radius"})
            .Method<static_cast<EntityArray (S::*)(const Float3&, float, uint32_t) const>(&S::overlapSphere)>(
                "overlapSphere", {"center", "radius", "groupMask"})
            .Method<static_cast<EntityArray (S::*)(float, float, float, float, int32_t) const>(&S::overlapSphere)>(
                "overlapSphere", {"x", "y", "z", "radius", "groupMask"})
            .Method<static_cast<void (S::*)(const Float3&)>(&S::setGravity)>("setGravity", {"gravity"})
            .Method<static_cast<void (S::*)(float, float, float)>(&S::setGravity)>("setGravity", {"x", "y", "z"})
            .Method<&S::gravity>("gravity")
            .Method<&S::gravityY>("gravityY")
            .Method<&S::bodyCount>("bodyCount")
            .Method<static_cast<void (S::*)(Entity, const Float3&)>(&S::applyImpulse)>("applyImpulse",
                                                                                      {"entity", "impulse"})
            .Method<static_cast<void (S::*)(Entity, float, float, float)>(&S::applyImpulse)>(
                "applyImpulse", {"entity", "x", "y", "z"})
            .Method<&S::moveCharacter>("moveCharacter", {"entity", "velocityX", "velocityZ"})
            .Method<&S::jumpCharacter>("jumpCharacter", {"entity", "speed"})
            .Method<&S::launchCharacter>("launchCharacter", {"entity", "speed"})
            .Method<&S::setCharacterPosition>("setCharacterPosition", {"entity", "position"})
            .Method<&S::isCharacterGrounded>("isCharacterGrounded", {"entity"})
            .Method<&S::of>("of", {"scene"})
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<ScenePhysics>();
}

} // namespace engine::physics
