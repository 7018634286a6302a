// SceneScripts: the script value of one scene's behaviour system. Scripts read the behaviour
// update's frame time and accumulated time, send messages to entities of this scene, emit events on
// the scene's bus and add behaviours to its entities at run time; they reach it with
// SceneScripts.of(entity.scene).
//
// One non-owning scene pointer with the scene's serial, copied freely. A value of a scene that is
// gone (or of a later scene at its address) reads as unbound, and its sends, emits and additions
// fail the script's call (kStaleSceneValue). An unbound value, a scene without a
// behaviour system, an entity of another scene or an empty event name does nothing and answers the
// neutral value (0, false). Nothing is logged. Threads: main thread, inside script calls.
#pragma once

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

namespace engine::script {

class ScriptSceneSystem;

struct SceneScripts
{
    using String = foundation::core::String;
    using Entity = foundation::script::Entity;

    constexpr SceneScripts() noexcept = default;
    // `scene_` must be live (or null): its serial is read now.
    explicit SceneScripts(foundation::scene::Scene* scene_) noexcept
        : scene(scene_), serial(foundation::script::SerialOf(scene_))
    {
    }
    constexpr SceneScripts(foundation::scene::Scene* scene_, uint64_t serial_) noexcept : scene(scene_), serial(serial_)
    {
    }

    // The scene's behaviour system; null without a live scene or without the system.
    ScriptSceneSystem* System() const;

    float deltaTime() const;
    double elapsed() const;
    // Only to an entity of this scene, under the message's handler name ("hit" -> "onHit").
    void send(Entity target, const String& message) const;
    void send(Entity target, const String& message, const foundation::core::Variant& payload) const;
    void emit(const String& name) const;
    void emit(const String& name, const foundation::core::Variant& payload) const;
    // The behaviour joins the entity in this update's pending step and is instantiated in the next
    // update; false for an entity of another scene, a stale entity or the nil Guid.
    bool addBehavior(Entity entity, const foundation::core::Guid& scriptClass) const;
    static SceneScripts of(foundation::script::Scene scene) noexcept { return SceneScripts(scene.scene, scene.serial); }

    foundation::scene::Scene* scene = nullptr; // not owning
    uint64_t serial = 0;
};
static_assert(sizeof(SceneScripts) == 16 && alignof(SceneScripts) == alignof(void*));

// "SceneScripts" in "rtti::engine::script"; built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_SceneScripts() noexcept;

} // namespace engine::script
