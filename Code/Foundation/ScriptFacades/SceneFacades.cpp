/*
 * Carries out script calls on a scene through values that hold a scene pointer and its serial.
 * Every call first turns that pair into a live scene: reads go through LiveScene and answer
 * neutrally when it is gone, changes go through SceneForChange, which fails the script's call, and
 * calls that add entities go through SceneForAdding, which also enforces the process-wide entity
 * limit. The spawn overloads of Scene and ScenePrefabs all end in SpawnPrefab. The last three
 * functions build the reflection records that expose these methods to scripts.
 */
#include "Foundation/ScriptFacades/SceneFacades.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Messaging/EventBus.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/SceneResource/PrefabSpawn.h"

#include <atomic>

namespace foundation::script {

using core::Float3;
using core::Guid;
using core::Quaternion;
using core::String;

namespace {

constexpr const char* kSceneFacadeNamespace = "rtti::script";

// The scene when it is still alive and the one the value was made for, else null.
scene::Scene* LiveScene(scene::Scene* scene, uint64_t serial) noexcept
{
    // The pointer may dangle, so it goes to IsLive together with the serial and must not be
    // dereferenced before that. In front of "::" a name is looked up only as a namespace or type,
    // so scene::Scene still means the engine class although a parameter is called scene.
    return scene::Scene::IsLive(scene, serial) ? scene : nullptr;
}

// LiveScene for a change: a bound value whose scene is gone fails the script's call.
scene::Scene* SceneForChange(scene::Scene* scene, uint64_t serial) noexcept
{
    scene::Scene* live = LiveScene(scene, serial);
    // Three outcomes: a live scene is returned; a bound value whose scene is gone gives null and
    // fails the call; an unbound value gives null silently.
    if (scene && !live)
        FailScriptCall(kStaleSceneValue);
    return live;
}

// Atomic so that the limit can be set on one thread while another reads it.
std::atomic<uint32_t> g_scriptEntityLimit{kDefaultScriptEntityLimit};

// SceneForChange for a call that adds entities: a scene at the limit fails the script's call.
scene::Scene* SceneForAdding(scene::Scene* scene, uint64_t serial) noexcept
{
    scene::Scene* live = SceneForChange(scene, serial);
    // The count is taken before the addition: with the default limit a scene of 262,143 entities
    // still accepts a call and one of 262,144 refuses it. A null live has already been dealt with
    // by SceneForChange, so no second error is raised here.
    if (live && live->EntityCount() >= ScriptEntityLimit())
    {
        FailScriptCall(kSceneEntityLimitReached);
        return nullptr;
    }
    return live;
}

Entity EntityOf(scene::Scene* scene, scene::EntityHandle handle) noexcept
{
    // A lookup that found nothing becomes the plain null Entity, not one that carries a scene with
    // a null handle, so scripts see the same neutral value whichever way a call came up empty.
    return handle.IsNull() ? Entity() : Entity(scene, handle);
}

Entity SpawnPrefab(scene::Scene* target, uint64_t serial, const Guid& prefab, const Float3& position,
                   const Quaternion& rotation, Entity parent)
{
    // A nil prefab adds nothing, so it skips the limit check: in a full scene it returns the null
    // Entity without an error. A stale scene still fails the call, which is why the scene is
    // checked before the nil case returns.
    scene::Scene* live = prefab.IsNil() ? SceneForChange(target, serial) : SceneForAdding(target, serial);
    if (!live || prefab.IsNil())
        return Entity();
    // A scene without a prefab spawn system gives the null Entity and does not fail the script's
    // call.
    scene::PrefabSpawnSystem* spawner = live->GetSystem<scene::PrefabSpawnSystem>();
    if (!spawner)
        return Entity();
    // An unusable parent spawns at the root rather than failing the call.
    const scene::EntityHandle under =
        parent.LiveScene() == live ? parent.handle : scene::EntityHandle();
    return EntityOf(live, spawner->Spawn(prefab, position, rotation, under));
}

} // namespace

void SetScriptEntityLimit(uint32_t limit) noexcept
{
    // Relaxed order is enough because the limit is a single number and no other data is published
    // along with it. Entities already above a lowered limit stay; only later additions are
    // refused.
    g_scriptEntityLimit.store(limit, std::memory_order_relaxed);
}

uint32_t ScriptEntityLimit() noexcept
{
    return g_scriptEntityLimit.load(std::memory_order_relaxed);
}

// --- SceneEvents -----------------------------------------------------------------------------------

void SceneEvents::emit(const String& name) const
{
    emit(name, core::Variant());
}

void SceneEvents::emit(const String& name, const core::Variant& payload) const
{
    // The scene is checked before the name, so a stale value fails the call even when the name is
    // empty.
    scene::Scene* live = SceneForChange(scene, serial);
    messaging::EventBus* bus = live ? live->Events() : nullptr;
    if (bus && !name.IsEmpty())
        bus->Publish(core::StringHash(name.GetView()), payload);
}

// --- Scene -----------------------------------------------------------------------------------------

scene::Scene* Scene::Live() const noexcept
{
    return LiveScene(scene, serial);
}

Entity Scene::spawn(const Guid& prefab, float x, float y, float z) const
{
    return SpawnPrefab(scene, serial, prefab, Float3{x, y, z}, Quaternion::Identity, Entity());
}

Entity Scene::find(const String& entityName) const
{
    // A lookup uses LiveScene rather than SceneForChange: a scene that is gone reads as "not
    // found" and the script goes on.
    scene::Scene* live = LiveScene(scene, serial);
    return live ? EntityOf(live, live->FindEntityByName(entityName.GetView())) : Entity();
}

Entity Scene::findByPath(const String& path) const
{
    scene::Scene* live = LiveScene(scene, serial);
    return live ? EntityOf(live, live->FindEntityByPath(path.GetView())) : Entity();
}

Entity Scene::createEntity() const
{
    scene::Scene* live = SceneForAdding(scene, serial);
    return live ? EntityOf(live, live->CreateEntity()) : Entity();
}

Entity Scene::createEntity(const String& entityName) const
{
    scene::Scene* live = SceneForAdding(scene, serial);
    return live ? EntityOf(live, live->CreateEntity(entityName.GetView())) : Entity();
}

void Scene::destroyEntity(Entity entity) const
{
    // Testing scene first lets an unbound value fall through to the next test and do nothing,
    // while a bound value whose scene is gone fails the call and leaves here.
    if (scene && !SceneForChange(scene, serial))
        return;
    // Pointer and serial must both agree, since a later scene may occupy the address of an earlier
    // one. An entity of another scene is ignored without an error.
    if (scene && entity.scene == scene && entity.serial == serial)
        entity.destroy();
}

Entity Scene::findEntity(const Guid& id) const
{
    scene::Scene* live = LiveScene(scene, serial);
    // A nil id is never looked up; it gives the null Entity at once.
    return live && !id.IsNil() ? EntityOf(live, live->FindEntity(id)) : Entity();
}

String Scene::name() const
{
    scene::Scene* live = LiveScene(scene, serial);
    return live ? String(live->Name()) : String();
}

uint32_t Scene::entityCount() const
{
    scene::Scene* live = LiveScene(scene, serial);
    return live ? live->EntityCount() : 0u;
}

// --- ScenePrefabs ----------------------------------------------------------------------------------

Entity ScenePrefabs::spawn(const Guid& prefab, const Float3& position) const
{
    return SpawnPrefab(scene, serial, prefab, position, Quaternion::Identity, Entity());
}

Entity ScenePrefabs::spawn(const Guid& prefab, const Float3& position, const Quaternion& rotation) const
{
    return SpawnPrefab(scene, serial, prefab, position, rotation, Entity());
}

Entity ScenePrefabs::spawn(const Guid& prefab, const Float3& position, const Quaternion& rotation, Entity parent) const
{
    return SpawnPrefab(scene, serial, prefab, position, rotation, parent);
}

// --- records ---------------------------------------------------------------------------------------

core::TypeInfo const& RttiRegisterValue_Scene() noexcept
{
    using S = Scene;
    // s_type is not read afterwards; being a static it makes the build run once, on the first
    // call, before TypeOf hands out the type. createEntity has two overloads, so each needs a cast
    // to its exact signature to say which one is meant.
    static const core::TypeData s_type =
        core::TypeBuilder<S>("Scene", kSceneFacadeNamespace)
            .Constructor<>()
            .ComputedProperty<&S::eventsHandle>("events")
            .Method<&S::spawn>("spawn")
            .Method<&S::find>("find")
            .Method<&S::findByPath>("findByPath")
            .Method<static_cast<Entity (S::*)() const>(&S::createEntity)>("createEntity")
            .Method<static_cast<Entity (S::*)(const String&) const>(&S::createEntity)>("createEntity", {"name"})
            .Method<&S::destroyEntity>("destroyEntity", {"entity"})
            .Method<&S::findEntity>("findEntity", {"id"})
            .Method<&S::name>("name")
            .Method<&S::entityCount>("entityCount")
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<Scene>();
}

core::TypeInfo const& RttiRegisterValue_SceneEvents() noexcept
{
    using E = SceneEvents;
    // Both emit overloads go in under the same script name and differ in their parameter count,
    // one or two.
    static const core::TypeData s_type =
        core::TypeBuilder<E>("SceneEvents", kSceneFacadeNamespace)
            .Constructor<>()
            .Method<static_cast<void (E::*)(const String&) const>(&E::emit)>("emit")
            .Method<static_cast<void (E::*)(const String&, const core::Variant&) const>(&E::emit)>(
                "emit", {"name", "payload"})
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<SceneEvents>();
}

core::TypeInfo const& RttiRegisterValue_ScenePrefabs() noexcept
{
    using P = ScenePrefabs;
    // The three spawn overloads share one script name and take two, three or four arguments. A new
    // overload needs its own cast here, as &P::spawn alone would be ambiguous; the static method
    // "of" has no overloads and needs none.
    static const core::TypeData s_type =
        core::TypeBuilder<P>("ScenePrefabs", kSceneFacadeNamespace)
            .Constructor<>()
            .Method<static_cast<Entity (P::*)(const Guid&, const Float3&) const>(&P::spawn)>(
                "spawn", {"prefab", "position"})
            .Method<static_cast<Entity (P::*)(const Guid&, const Float3&, const Quaternion&) const>(&P::spawn)>(
                "spawn", {"prefab", "position", "rotation"})
            .Method<static_cast<Entity (P::*)(const Guid&, const Float3&, const Quaternion&, Entity) const>(
                &P::spawn)>("spawn", {"prefab", "position", "rotation", "parent"})
            .Method<&P::of>("of", {"scene"})
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<ScenePrefabs>();
}

} // namespace foundation::script
