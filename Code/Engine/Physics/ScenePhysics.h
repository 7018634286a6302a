#pragma once

// The script values through which games reach a scene's physics: ScenePhysics casts rays against
// the scene's running world, reads and sets its gravity, counts its bodies and pushes rigid bodies;
// RayCastHit is the record a cast returns. Neither keeps state beyond its scene: every call looks up
// the scene's physics system and world afresh, and a missing scene, system, world, component or
// body gives the miss record, zero or no effect, without an error or a log line.
//
// A script may keep a value past its scene, so each value names its scene by pointer and serial and
// every call first checks that the scene is alive and still the one it was made for
// (scene::Scene::IsLive); a gone scene answers as a missing one. An entity argument of another scene
// is refused: a handle that happens to name an entity of the facade's scene moves nothing it was
// not given.
//
// Threads: main thread, where scripts run, outside the world's step.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

#include <cstdint>

namespace foundation::scene {
class Scene;
} // namespace foundation::scene

namespace engine::physics {

class PhysicsSceneSystem;

struct RayCastHit
{
    using Float3 = foundation::core::Float3;

    foundation::scene::Scene* scene = nullptr; // the facade's scene at the time of the query
    uint64_t serial = 0;
    foundation::physics::BodyId body;
    uint64_t userData = 0;
    bool hit = false;
    float distance = -1.0f;
    Float3 position{};
    Float3 normal{};
    int32_t surface = 0;

    // The hit body's entity while it lives in the hit's live scene, else the null entity.
    foundation::script::Entity entity() const noexcept;
    // The live entity's rigid body material, the nil Guid when it has none or is no rigid body.
    foundation::core::Guid material() const;
    // On the body hit, while the hit's scene has a running world.
    void impulse(float x, float y, float z) const;
};

struct CharacterComponent;

class ScenePhysics
{
public:
    using Entity = foundation::script::Entity;
    using Float3 = foundation::core::Float3;

    constexpr ScenePhysics() noexcept = default;
    // `scene_` must be live (or null): its serial is read now.
    explicit ScenePhysics(foundation::scene::Scene* scene_) noexcept
        : scene(scene_), serial(foundation::script::SerialOf(scene_))
    {
    }
    constexpr ScenePhysics(foundation::scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_) {}

    // The segment from `from` to from + direction x maxDistance; trigger bodies stop it too.
    RayCastHit rayCast(const Float3& from, const Float3& direction, float maxDistance) const
    {
        return rayCast(from, direction, maxDistance, 0xFFFFFFFFu);
    }
    RayCastHit rayCast(const Float3& from, const Float3& direction, float maxDistance, uint32_t groupMask) const;
    RayCastHit rayCast(float fromX, float fromY, float fromZ, float dirX, float dirY, float dirZ, float maxDistance) const
    {
        return rayCast(Float3{fromX, fromY, fromZ}, Float3{dirX, dirY, dirZ}, maxDistance, 0xFFFFFFFFu);
    }

    // A sphere swept along direction x maxDistance; a radius that is not positive finds nothing.
    RayCastHit sphereCast(const Float3& from, const Float3& direction, float maxDistance, float radius) const
    {
        return sphereCast(from, direction, maxDistance, radius, 0xFFFFFFFFu);
    }
    RayCastHit sphereCast(const Float3& from, const Float3& direction, float maxDistance, float radius,
                          uint32_t groupMask) const;
    RayCastHit sphereCast(float fromX, float fromY, float fromZ, float dirX, float dirY, float dirZ, float maxDistance,
                          float radius) const
    {
        return sphereCast(Float3{fromX, fromY, fromZ}, Float3{dirX, dirY, dirZ}, maxDistance, radius, 0xFFFFFFFFu);
    }

    // Of the bodies overlapping the sphere, the one whose origin is nearest the centre.
    RayCastHit nearestOverlap(const Float3& center, float radius) const { return nearestOverlap(center, radius, 0xFFFFFFFFu); }
    RayCastHit nearestOverlap(const Float3& center, float radius, uint32_t groupMask) const;
    RayCastHit nearestOverlap(float x, float y, float z, float radius, int32_t groupMask) const
    {
        return nearestOverlap(Float3{x, y, z}, radius, uint32_t(groupMask));
    }

    // The live entities of the bodies overlapping the sphere, in the world's order.
    foundation::core::Array<Entity> overlapSphere(const Float3& center, float radius) const
    {
        return overlapSphere(center, radius, 0xFFFFFFFFu);
    }
    foundation::core::Array<Entity> overlapSphere(const Float3& center, float radius, uint32_t groupMask) const;
    foundation::core::Array<Entity> overlapSphere(float x, float y, float z, float radius, int32_t groupMask) const
    {
        return overlapSphere(Float3{x, y, z}, radius, uint32_t(groupMask));
    }

    // Only the running world changes; a world built later starts from the scene's settings again.
    void setGravity(const Float3& gravity);
    void setGravity(float x, float y, float z) { setGravity(Float3{x, y, z}); }
    Float3 gravity() const;
    float gravityY() const { return gravity().y; }
    float bodyCount() const;

    // On the entity's body, or stored on its rigid body component until the body is created.
    void applyImpulse(Entity entity, const Float3& impulse);
    void applyImpulse(Entity entity, float x, float y, float z) { applyImpulse(entity, Float3{x, y, z}); }

    // Requests to the entity's character; an entity of another scene has none here.
    void moveCharacter(Entity entity, float velocityX, float velocityZ) const;
    void jumpCharacter(Entity entity, float speed) const;
    void launchCharacter(Entity entity, float speed) const;
    void setCharacterPosition(Entity entity, const Float3& position) const;
    bool isCharacterGrounded(Entity entity) const;

    static ScenePhysics of(foundation::script::Scene scene) noexcept { return ScenePhysics(scene.scene, scene.serial); }

    // The live scene's physics system, and its world while the simulation runs; else null.
    PhysicsSceneSystem* System() const noexcept;
    foundation::physics::PhysicsWorld* World() const noexcept;
    CharacterComponent* Character(Entity entity) const;

    foundation::scene::Scene* scene = nullptr;
    uint64_t serial = 0;
};

// The records of the two values, built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_RayCastHit() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_ScenePhysics() noexcept;

} // namespace engine::physics
