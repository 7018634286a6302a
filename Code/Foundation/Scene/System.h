// Scene systems: everything a scene does beyond holding entities and transforms.
//
// A SceneSystem is owned by one scene (Scene::AddSystem), kept in the scene's list ordered by
// UpdateOrder() (ties in the order added) and called at the scene's life-cycle points: once when
// added, at start and stop, when an entity is destroyed or its own active flag changes, once per
// update phase and once per fixed step. Every operation has a default, so a system overrides only
// what it needs. Systems may carry per-scene settings (optionally replaced by a profile asset) and
// may offer facets that other subsystems query without knowing the system's type; the scene only
// hands the facets out. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Scene/Entity.h"

#include <cstdint>

namespace foundation::core {
class ISerializer;
struct TypeInfo;
} // namespace foundation::core

namespace foundation::resource {
class ResourceManager;
} // namespace foundation::resource

namespace foundation::scene {

class Scene;
class ComponentManagerBase;

// The phase handed to SceneSystem::OnUpdate. TransformUpdate is never dispatched: the scene's own
// transform update runs in its place.
enum class ScenePhase : uint8_t
{
    Early = 1,
    Gameplay = 2,
    PostGameplay = 3,
    Animation = 4,
    TransformUpdate = 5,
    PostTransform = 6,
};

// What a ray query found. Further fields belong to the implementing subsystems.
struct SceneRayHit
{
    float distance = 0.0f;
    core::Float3 point{0.0f, 0.0f, 0.0f};
    core::Float3 normal{0.0f, 0.0f, 0.0f};
};

// An upright capsule that a static collider source hands to physics.
struct StaticCapsule
{
    core::Float3 basePosition{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    float height = 0.0f; // total height, caps included
    uint32_t userValue = 0; // carried to the collider unchanged
};

// Facets: offered by a system through its As...() operation; never deleted through the facet.
class IStaticGeometrySource
{
public:
    virtual ~IStaticGeometrySource() = default;
    // Appends three vertices per triangle of static geometry overlapping `bounds`.
    virtual void CollectStaticGeometry(Scene& scene, const core::AABB& bounds, float margin,
                                       core::Array<core::Float3>& triangles) = 0;
};

class ISceneRayQuery
{
public:
    virtual ~ISceneRayQuery() = default;
    virtual bool CastRay(core::Float3 origin, core::Float3 direction, float maxDistance, uint32_t mask,
                         SceneRayHit& hit) = 0;
};

class ISceneCharacterMotion
{
public:
    virtual ~ISceneCharacterMotion() = default;
    virtual bool HasCharacter(EntityHandle entity) const = 0;
    virtual void MoveCharacter(EntityHandle entity, core::Float3 displacement) = 0;
};

class IStaticColliderSource
{
public:
    virtual ~IStaticColliderSource() = default;
    // False while the source is not ready; the caller asks again later.
    virtual bool CollectStaticCapsules(Scene& scene, core::Array<StaticCapsule>& capsules) = 0;
};

class SceneSystem
{
public:
    virtual ~SceneSystem() = default;

    virtual ComponentManagerBase* AsComponentManager() { return nullptr; }
    virtual IStaticGeometrySource* AsStaticGeometrySource() { return nullptr; }
    virtual ISceneRayQuery* AsRayQuery() { return nullptr; }
    virtual ISceneCharacterMotion* AsCharacterMotion() { return nullptr; }
    virtual IStaticColliderSource* AsStaticColliderSource() { return nullptr; }

    // Once, right after the system was added to `scene`.
    virtual void OnSceneCreate(Scene& scene) { (void)scene; }
    virtual void OnSceneStarted() {}
    virtual void OnSceneStopped() {}
    // Before the entity's slot is cleared; children are reported before their parents.
    virtual void OnEntityDestroyed(EntityHandle entity) { (void)entity; }
    // The entity's own flag changed; descendants whose effective flag followed are not reported.
    virtual void OnEntityActiveChanged(EntityHandle entity, bool active)
    {
        (void)entity;
        (void)active;
    }
    virtual void OnUpdate(ScenePhase phase, float dt)
    {
        (void)phase;
        (void)dt;
    }
    virtual void OnFixedUpdate(float step) { (void)step; }

    // Per-scene settings: the record's type (null without settings), the scene's own record, the
    // key in scene streams, and its fields through a serializer.
    virtual const core::TypeInfo* SettingsType() const { return nullptr; }
    virtual void* SettingsInstance() { return nullptr; }
    virtual core::StringView SettingsId() const { return {}; }
    virtual void SerializeSettings(core::ISerializer& serializer) { (void)serializer; }
    // Settings profiles: an asset whose settings replace the scene's own while in use.
    virtual const core::TypeInfo* SettingsProfileType() const { return nullptr; }
    virtual void* EffectiveSettingsInstance() { return SettingsInstance(); }
    virtual core::Guid SettingsProfile() { return {}; }
    // The zero id selects no profile.
    virtual void UseSettingsProfile(const core::Guid& profile) { (void)profile; }
    virtual void CopySettingsProfileIntoScene() {}

    // Binds every resource reference the system holds, or those of one entity.
    virtual void ResolveResources(resource::ResourceManager& resources) { (void)resources; }
    virtual void ResolveEntityResources(EntityHandle entity, resource::ResourceManager& resources)
    {
        (void)entity;
        (void)resources;
    }

    // Position in the scene's system order, ascending; asked at insertion only.
    virtual int32_t UpdateOrder() const { return 0; }
    // Runs (updates and fixed steps) only while the scene's simulation is enabled.
    virtual bool IsSimulationOnly() const { return false; }
};

} // namespace foundation::scene
