/*
 * Plugs scripting into the engine as one module record of function pointers, which add systems to
 * a scene and fill the process-wide type registry. The two registration steps run their work once
 * per process, however often they are called. The SceneScripts methods serve script code: the
 * value carries a scene pointer and a serial, and that pair is tested for liveness before the
 * scene is used. Reads then fall back to zero, while actions on a scene that is gone fail the
 * calling script. Messages and events leave through the target entity or the scene's event bus, so
 * nothing here runs a handler directly.
 */
#include "Engine/Script/ScriptDomain.h"

#include "Engine/Script/SceneScripts.h"
#include "Engine/Script/ScriptComponent.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Messaging/EventBus.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptResource/ScriptClass.h"

#include <mutex>

namespace engine::script {

namespace fs = foundation::scene;

namespace {

constexpr const char* kScriptDomainNamespace = "rtti::engine::script";

} // namespace

// --- scenes --------------------------------------------------------------------------------------

void AddScriptSceneManagers(fs::Scene& scene)
{
    ScriptComponentManager* components = scene.AddSystem<ScriptComponentManager>();
    // Added before the link below, which needs both pointers.
    ScriptSceneSystem* behaviours = scene.AddSystem<ScriptSceneSystem>();
    // Removing a component then stops its behaviours through the system.
    if (components)
        components->SetScriptSystem(behaviours);
    scene.AddSystem<SceneScriptSystem>();
}

// --- records -------------------------------------------------------------------------------------

core::TypeInfo const& RttiRegisterValue_ScriptComponent() noexcept
{
    // Being a function-local static, the builder runs on the first call only, even when threads
    // race. What callers get is the TypeOf record, not this variable.
    static const core::TypeData s_type =
        core::TypeBuilder<ScriptComponent>("ScriptComponent", kScriptDomainNamespace, nullptr, 1)
            .Attribute("displayName", core::String(u8"Script"))
            .Attribute("category", core::String(u8"Scripting"))
            .BuildInPlace();
    return core::TypeOf<ScriptComponent>();
}

core::TypeInfo const& RttiRegisterValue_SceneScriptSettings() noexcept
{
    using S = SceneScriptSettings;
    // Each PropAttribute belongs to the Property call before it, so the order of the chain
    // matters: "Level Script" labels script and "Enabled" labels enabled.
    static const core::TypeData s_type =
        core::TypeBuilder<S>("SceneScriptSettings", kScriptDomainNamespace, nullptr, 2)
            .Attribute("displayName", core::String(u8"Scene Script"))
            .Attribute("category", core::String(u8"Scripting"))
            .Property<&S::script>("script")
            .PropAttribute("displayName", core::String(u8"Level Script"))
            .PropAttribute("description",
                           core::String(u8"A script class with onStart/onUpdate/onFixedUpdate/onStop, instantiated "
                                        u8"once per scene"))
            .Property<&S::enabled>("enabled")
            .PropAttribute("displayName", core::String(u8"Enabled"))
            .BuildInPlace();
    return core::TypeOf<SceneScriptSettings>();
}

core::TypeInfo const& RttiRegisterValue_SceneScripts() noexcept
{
    using F = SceneScripts;
    using core::Variant;
    // send and emit are overloaded, so each entry needs a cast to pick one signature. Both
    // overloads share a name and differ in their argument lists: two or three for send, one or two
    // for emit. A list must keep the order of the C++ parameters.
    static const core::TypeData s_type =
        core::TypeBuilder<F>("SceneScripts", kScriptDomainNamespace)
            .Constructor<>()
            .Method<&F::deltaTime>("deltaTime")
            .Method<&F::elapsed>("elapsed")
            .Method<static_cast<void (F::*)(F::Entity, const F::String&) const>(&F::send)>("send",
                                                                                          {"target", "message"})
            .Method<static_cast<void (F::*)(F::Entity, const F::String&, const Variant&) const>(&F::send)>(
                "send", {"target", "message", "payload"})
            .Method<static_cast<void (F::*)(const F::String&) const>(&F::emit)>("emit", {"name"})
            .Method<static_cast<void (F::*)(const F::String&, const Variant&) const>(&F::emit)>("emit",
                                                                                               {"name", "payload"})
            .Method<&F::addBehavior>("addBehavior", {"entity", "scriptClass"})
            .Method<&F::of>("of", {"scene"})
            .BuildInPlace();
    return core::TypeOf<SceneScripts>();
}

void RegisterScriptComponentReflection()
{
    // call_once also makes a second caller wait until the first has finished, so on return both
    // types are in the registry.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::GlobalTypeRegistry().Register(RttiRegisterValue_ScriptComponent(), core::kRuntimeTypeDomain);
        core::GlobalTypeRegistry().Register(RttiRegisterValue_SceneScriptSettings(), core::kRuntimeTypeDomain);
    });
}

void RegisterScriptSceneFacade()
{
    static std::once_flag s_once;
    // Has to run before the first script context is created: ScriptRunHost::EnsureContext hands
    // the registry's types to the backend at that moment and not again afterwards.
    std::call_once(s_once, [] {
        // The address of this record is passed on below, so it is taken by reference and not
        // copied.
        core::TypeInfo const& facade = RttiRegisterValue_SceneScripts();
        core::GlobalTypeRegistry().Register(facade, core::kRuntimeTypeDomain);
        foundation::script::RegisterExtraScriptRootType(&facade);
        foundation::script::RegisterExtraFacadeName(u8"SceneScripts");
    });
}

// --- the facade ----------------------------------------------------------------------------------

ScriptSceneSystem* SceneScripts::System() const
{
    // A script may keep the value past its scene: a gone scene is never touched.
    return fs::Scene::IsLive(scene, serial) ? scene->GetSystem<ScriptSceneSystem>() : nullptr;
}

namespace {

// Whether the value may act on its scene; a bound value whose scene is gone fails the script's call.
bool Changeable(const SceneScripts& facade) noexcept
{
    // The serial is tested along with the pointer, because a new scene can be created at the
    // address of one that is gone.
    if (fs::Scene::IsLive(facade.scene, facade.serial))
        return true;
    // A value that was never bound to a scene has a null pointer and is refused quietly; only a
    // bound one raises the script error.
    if (facade.scene)
        foundation::script::FailScriptCall(foundation::script::kStaleSceneValue);
    return false;
}

} // namespace

float SceneScripts::deltaTime() const
{
    // A gone scene or a missing behaviour system reads as 0 and does not fail the script's call,
    // unlike send, emit and addBehavior.
    const ScriptSceneSystem* system = System();
    return system ? system->DeltaTime() : 0.0f;
}

double SceneScripts::elapsed() const
{
    const ScriptSceneSystem* system = System();
    return system ? system->Elapsed() : 0.0;
}

void SceneScripts::send(Entity target, const String& message) const
{
    // Changeable comes first, so a stale facade fails the call whatever the target is. A target
    // from another scene is dropped without an error, and so is one with the same scene address
    // but another serial, say 3 against 4.
    if (Changeable(*this) && target.scene == scene && target.serial == serial)
        target.send(message);
}

void SceneScripts::send(Entity target, const String& message, const core::Variant& payload) const
{
    if (Changeable(*this) && target.scene == scene && target.serial == serial)
        target.send(message, payload);
}

void SceneScripts::emit(const String& name) const
{
    // An empty Variant means no payload; ScriptSceneSystem::BroadcastEvent calls handlers with no
    // argument for one.
    emit(name, core::Variant());
}

void SceneScripts::emit(const String& name, const core::Variant& payload) const
{
    // The scene is tested before the name, so an empty name on a gone scene still fails the
    // script's call, while on a live scene it does nothing.
    if (!Changeable(*this) || name.IsEmpty())
        return;
    // The topic is the hash of the exact name, as in ScriptEventSubscriptions::Ensure. Emitting
    // "PlayerDied" therefore reaches onPlayerDied, but "playerDied" is a different topic.
    if (foundation::messaging::EventBus* bus = scene->Events())
        bus->Publish(core::StringHash(name.GetView()), payload);
}

bool SceneScripts::addBehavior(Entity entity, const core::Guid& scriptClass) const
{
    ScriptSceneSystem* system = Changeable(*this) ? System() : nullptr;
    // The behaviour is only queued here, so true does not mean that it exists yet. False covers a
    // gone scene, a missing system, an entity of another scene and a refusal by the queue.
    return system && entity.scene == scene && entity.serial == serial && system->QueueBehavior(entity.handle, scriptClass);
}

// --- the domain ----------------------------------------------------------------------------------

const engine::domain::DomainModule& ScriptDomain()
{
    // The record below keeps a span over this array, so it must be static too, and the span's
    // length of 1 must follow the number of entries.
    static const foundation::resource::ResourceModule* const s_resources[] = {
        &foundation::script::kScriptResourceModule,
    };
    static const engine::domain::DomainModule s_domain{
        u8"script",
        {},
        &AddScriptSceneManagers,
        &RegisterScriptComponentReflection,
        &RegisterScriptSceneFacade,
        foundation::core::Span<const foundation::resource::ResourceModule* const>(s_resources, 1),
    };
    return s_domain;
}

} // namespace engine::script
