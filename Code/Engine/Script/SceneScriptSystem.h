// SceneScriptSystem: a scene's level script. The scene's settings "sceneScript" name one script
// class; each time the scene starts, one instance of it is made in the run host's context with the
// scene as its argument, gets the declared properties with the scene's overrides, and hears
// "onStart", "onUpdate" (gameplay phase), "onFixedUpdate" and "onStop", and the scene's events
// through its "on<Event>" handlers. A failure to instantiate or a failing handler disables the
// level until the next start; a failure while the debugger holds the run is not counted, and an
// instance the held run could not make is tried again once it resumes.
//
// Runs before the scene's other systems of the gameplay phase (update order -10), and only while
// the scene's simulation is on. Ownership: the instance is the system's; the class is kept by the
// settings' reference; the host and the scene are borrowed. Threads: main thread.
#pragma once

#include "Engine/Script/ScriptComponent.h"
#include "Engine/Script/ScriptEventSubscriptions.h"
#include "Foundation/Scene/System.h"

namespace engine::script {

class ScriptRunHost;

struct SceneScriptSettings
{
    foundation::resource::Ref<ScriptClass> script;
    bool enabled = true; // a disabled level is never instantiated
    core::Array<ScriptPropertyOverride> overrides; // stored, not reflected

    // No caller in the player; the editor's.
    const ScriptPropertyOverride* FindOverride(uint64_t nameHash) const noexcept;
    void SetOverride(uint64_t nameHash, const ScriptPropertyValue& value);
    void RemoveOverride(uint64_t nameHash);
};

class SceneScriptSystem final : public foundation::scene::SceneSystem
{
public:
    SceneScriptSystem();

    void OnSceneCreate(foundation::scene::Scene& scene) override;
    void OnSceneStarted() override;
    // "onStop", the subscriptions and the instance go; the faulted flag stays.
    void OnSceneStopped() override;
    void OnUpdate(foundation::scene::ScenePhase phase, float dt) override;
    void OnFixedUpdate(float step) override;
    const core::TypeInfo* SettingsType() const override;
    void* SettingsInstance() override { return &m_settings; }
    core::StringView SettingsId() const override { return u8"sceneScript"; }
    // "script" (the Guid; a new one drops the old binding), "enabled", "overrides".
    void SerializeSettings(core::ISerializer& serializer) override;
    void ResolveResources(foundation::resource::ResourceManager& resources) override;
    int32_t UpdateOrder() const override { return -10; }
    bool IsSimulationOnly() const override { return true; }

    void SetRunHost(ScriptRunHost* host) noexcept { m_host = host; }
    ScriptRunHost* Host() const noexcept { return m_host; }
    ScriptRunHost* RunHost() const noexcept { return m_host; }
    SceneScriptSettings& Settings() noexcept { return m_settings; }
    bool LevelActive() const noexcept { return m_level.Get() != nullptr; }
    bool LevelFaulted() const noexcept { return m_faulted; }
    // Started, not faulted, with an instance and a host that the debugger does not hold.
    bool Ready() const noexcept;
    ScriptObject* Level() const noexcept { return m_level.Get(); }

    // "on" + the event name as received, with the payload as the one argument unless it is empty.
    void DispatchEvent(core::StringView eventName, const core::Variant& payload);
    // Calls the handler when the level is live, not faulted and its class declares it; a failure
    // faults the level (logged) unless the debugger holds the run.
    void Dispatch(core::StringView handler, core::Span<const core::Variant> args);
    void InstantiateLevel();
    void DestroyLevel();
    void CancelLevelCoroutines();

private:
    foundation::scene::Scene* m_scene = nullptr;
    ScriptRunHost* m_host = nullptr;
    SceneScriptSettings m_settings;
    core::RefPtr<ScriptObject> m_level;
    ScriptClass* m_levelClass = nullptr;
    ScriptEventSubscriptions m_subscriptions;
    bool m_started = false;
    bool m_faulted = false;
    // The debugger held the run while the instance was made, and none came back: try again, with
    // "onStart", on the first update after the resume.
    bool m_retryAfterPause = false;
};

// "SceneScriptSettings" in "rtti::engine::script", data version 2; built once per process.
core::TypeInfo const& RttiRegisterValue_SceneScriptSettings() noexcept;

} // namespace engine::script
