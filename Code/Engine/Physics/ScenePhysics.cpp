#include "Engine/Physics/ScenePhysics.h"

#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Scene/Scene.h"

namespace engine::physics {

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
using core::Float3;

fs::Scene* LivePhysicsScene(fs::Scene* scene, uint64_t serial) noexcept
{
    return fs::Scene::IsLive(scene, serial) ? scene : nullptr;
}

} // namespace

foundation::script::Entity RayCastHit::entity() const noexcept
{
    fs::Scene* live = hit ? LivePhysicsScene(scene, serial) : nullptr;
    const fs::EntityHandle handle = EntityFromUserData(userData);
    if (!live || !live->IsValid(handle))
        return foundation::script::Entity();
    return foundation::script::Entity(scene, serial, handle);
}

PhysicsSceneSystem* ScenePhysics::System() const noexcept
{
    fs::Scene* live = LivePhysicsScene(scene, serial);
    return live ? live->GetSystem<PhysicsSceneSystem>() : nullptr;
}

foundation::physics::PhysicsWorld* ScenePhysics::World() const noexcept
{
    PhysicsSceneSystem* system = System();
    return system ? system->World() : nullptr;
}

RayCastHit ScenePhysics::rayCast(const Float3& from, const Float3& direction, float maxDistance, uint32_t groupMask) const
{
    RayCastHit result;
    result.scene = scene;
    result.serial = serial;
    foundation::physics::PhysicsWorld* world = World();
    foundation::physics::RayHit hit;
    if (!world || !world->RayCast(from, direction, maxDistance, hit, groupMask, false))
        return result;
    result.hit = true;
    result.body = hit.body;
    result.userData = hit.userData;
    result.distance = maxDistance * hit.fraction;
    result.position = hit.point;
    result.normal = hit.normal;
    result.surface = int32_t(hit.triangleUserData);
    return result;
}

void ScenePhysics::setGravity(const Float3& value)
{
    if (foundation::physics::PhysicsWorld* world = World())
        world->SetGravity(value);
}

Float3 ScenePhysics::gravity() const
{
    foundation::physics::PhysicsWorld* world = World();
    return world ? world->Gravity() : Float3{0.0f, 0.0f, 0.0f};
}

float ScenePhysics::bodyCount() const
{
    foundation::physics::PhysicsWorld* world = World();
    return world ? float(world->BodyCount()) : 0.0f;
}

void ScenePhysics::applyImpulse(Entity entity, const Float3& impulse)
{
    foundation::physics::PhysicsWorld* world = World();
    // An entity value of another scene may carry a handle that names an unrelated entity here.
    if (!world || entity.LiveScene() != scene)
        return;
    auto* bodies = scene->GetSystem<RigidBodyComponentManager>();
    RigidBodyComponent* body = bodies ? bodies->Get(entity.Handle()) : nullptr;
    if (!body)
        return;
    if (body->body.IsValid())
        world->AddImpulse(body->body, impulse);
    else
        body->pendingImpulse = body->pendingImpulse + impulse;
}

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
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<RayCastHit>();
}

core::TypeInfo const& RttiRegisterValue_ScenePhysics() noexcept
{
    using S = ScenePhysics;
    using Entity = foundation::script::Entity;
    static const core::TypeData s_type =
        core::TypeBuilder<S>("ScenePhysics", "rtti::engine::physics")
            .Method<static_cast<RayCastHit (S::*)(const Float3&, const Float3&, float) const>(&S::rayCast)>(
                "rayCast", {"from", "direction", "maxDistance"})
            .Method<static_cast<RayCastHit (S::*)(const Float3&, const Float3&, float, uint32_t) const>(&S::rayCast)>(
                "rayCast", {"from", "direction", "maxDistance", "groupMask"})
            .Method<static_cast<RayCastHit (S::*)(float, float, float, float, float, float, float) const>(&S::rayCast)>(
                "rayCast", {"fromX", "fromY", "fromZ", "dirX", "dirY", "dirZ", "maxDistance"})
            .Method<static_cast<void (S::*)(const Float3&)>(&S::setGravity)>("setGravity", {"gravity"})
            .Method<static_cast<void (S::*)(float, float, float)>(&S::setGravity)>("setGravity", {"x", "y", "z"})
            .Method<&S::gravity>("gravity")
            .Method<&S::gravityY>("gravityY")
            .Method<&S::bodyCount>("bodyCount")
            .Method<static_cast<void (S::*)(Entity, const Float3&)>(&S::applyImpulse)>("applyImpulse",
                                                                                      {"entity", "impulse"})
            .Method<static_cast<void (S::*)(Entity, float, float, float)>(&S::applyImpulse)>(
                "applyImpulse", {"entity", "x", "y", "z"})
            .Method<&S::of>("of", {"scene"})
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<ScenePhysics>();
}

} // namespace engine::physics
