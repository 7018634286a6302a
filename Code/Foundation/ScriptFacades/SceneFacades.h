// The script values of one scene: Scene finds, creates, destroys and spawns entities; SceneEvents
// publishes named events on the scene's event bus; ScenePrefabs spawns prefab assets with a
// position, a rotation and an optional parent. Each is one non-owning scene pointer (null when
// unbound) with the scene's serial, copied freely, and hands out Entity values.
//
// As with Entity, every operation first checks that the scene is alive and still the one the value
// was made for (scene::Scene::IsLive with the serial): a value of no scene or of a scene that is
// gone answers the neutral value (the null Entity, an empty string, 0); one that would create,
// destroy, spawn or publish fails the script's call with kStaleSceneValue (an unbound value does
// nothing). Nothing is logged.
//
// Threads: main thread, like the scenes and the event bus they reach.
#pragma once

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <cstdint>

namespace foundation::script {

// Scripts create and spawn entities only in a scene holding fewer live entities than the limit
// (process-wide, 262,144 unless set); past it the call is the script's error.
inline constexpr uint32_t kDefaultScriptEntityLimit = 1u << 18;
inline constexpr const char* kSceneEntityLimitReached = "Scene: the scene holds as many entities as scripts may create";
void SetScriptEntityLimit(uint32_t limit) noexcept;
uint32_t ScriptEntityLimit() noexcept;

class SceneEvents
{
public:
    constexpr SceneEvents() noexcept = default;
    constexpr SceneEvents(scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_) {}

    // Queues the event under the FNV-1a hash of the name, with an empty payload or a copy of the
    // given one; an empty name, no scene or no event bus publishes nothing.
    void emit(const core::String& name) const;
    void emit(const core::String& name, const core::Variant& payload) const;

    scene::Scene* scene = nullptr;
    uint64_t serial = 0;
};

struct Scene
{
    using String = core::String;

    // The unbound value.
    constexpr Scene() noexcept = default;
    // `scene_` must be live (or null): its serial is read now.
    explicit Scene(scene::Scene* scene_) noexcept : scene(scene_), serial(SerialOf(scene_)) {}
    constexpr Scene(scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_) {}

    // The prefab spawned at the root at (x, y, z) with the identity rotation.
    Entity spawn(const core::Guid& prefab, float x, float y, float z) const;
    // The live entity with the name in the lowest slot.
    Entity find(const String& name) const;
    // "/"-separated names from the roots; empty segments do not count.
    Entity findByPath(const String& path) const;
    Entity createEntity() const;
    Entity createEntity(const String& name) const;
    // Only an entity of this scene.
    void destroyEntity(Entity entity) const;
    Entity findEntity(const core::Guid& id) const;
    String name() const;
    uint32_t entityCount() const;
    SceneEvents eventsHandle() const noexcept { return SceneEvents(scene, serial); }
    // The scene while it is alive and still the one this value was made for, else null.
    scene::Scene* Live() const noexcept;

    constexpr bool operator==(const Scene&) const noexcept = default;

    scene::Scene* scene = nullptr; // first member: facades of other domains read it directly
    uint64_t serial = 0;           // the scene's serial when the value was made
};
static_assert(sizeof(Scene) == 16 && alignof(Scene) == 8);

class ScenePrefabs
{
public:
    constexpr ScenePrefabs() noexcept = default;
    constexpr ScenePrefabs(scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_) {}

    Entity spawn(const core::Guid& prefab, const core::Float3& position) const;
    Entity spawn(const core::Guid& prefab, const core::Float3& position, const core::Quaternion& rotation) const;
    // A parent that is gone or of another scene spawns at the root instead.
    Entity spawn(const core::Guid& prefab, const core::Float3& position, const core::Quaternion& rotation,
                 Entity parent) const;
    // Holds the same scene, null included.
    static ScenePrefabs of(Scene scene) noexcept { return ScenePrefabs(scene.scene, scene.serial); }

    scene::Scene* scene = nullptr;
    uint64_t serial = 0;
};

// "Scene", "SceneEvents" and "ScenePrefabs" in "rtti::script", value types; each built once.
core::TypeInfo const& RttiRegisterValue_Scene() noexcept;
core::TypeInfo const& RttiRegisterValue_SceneEvents() noexcept;
core::TypeInfo const& RttiRegisterValue_ScenePrefabs() noexcept;

} // namespace foundation::script
