/*
 * Drives one script object through a scene's run: it is made when the scene starts, called on
 * updates and scene events, and dropped when the scene stops. Every handler call goes through
 * Dispatch, which filters out handlers the class lacks and turns a failed call into a fault that
 * silences the level. OnSceneCreate has to come first, because it supplies the scene and binds the
 * event callback, and a run host must be set before the start or no instance is made. The started,
 * faulted and retry flags decide together whether an update calls the script, makes the instance
 * again or does nothing.
 */
#include "Engine/Script/SceneScriptSystem.h"

#include "Engine/Script/ScriptProperties.h"
#include "Engine/Script/ScriptRunHost.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/SceneFacades.h"

namespace engine::script {

namespace fs = foundation::scene;

namespace {

constexpr const char8_t* kLevelCategory = u8"Script";

} // namespace

// --- settings ------------------------------------------------------------------------------------

const ScriptPropertyOverride* SceneScriptSettings::FindOverride(uint64_t nameHash) const noexcept
{
    return FindOverrideIn(overrides, nameHash);
}

void SceneScriptSettings::SetOverride(uint64_t nameHash, const ScriptPropertyValue& value)
{
    SetOverrideIn(overrides, nameHash, value);
}

void SceneScriptSettings::RemoveOverride(uint64_t nameHash)
{
    RemoveOverrideIn(overrides, nameHash);
}

// --- system --------------------------------------------------------------------------------------

SceneScriptSystem::SceneScriptSystem()
{
    // The settings payload header carries the record's data version, so it must exist before any
    // stream is read or written.
    RttiRegisterValue_SceneScriptSettings();
}

const core::TypeInfo* SceneScriptSystem::SettingsType() const
{
    return &RttiRegisterValue_SceneScriptSettings();
}

void SceneScriptSystem::OnSceneCreate(fs::Scene& scene)
{
    m_scene = &scene;
    // Only sets the route for events; the names listened to are added in InstantiateLevel, once
    // the class and its handlers are known.
    m_subscriptions.Bind(scene.Events(), [this](core::StringView name, const core::Variant& payload) {
        DispatchEvent(name, payload);
    });
}

void SceneScriptSystem::OnSceneStarted()
{
    m_started = true;
    InstantiateLevel();
    // Needs no check for success: without an instance Dispatch returns at once.
    Dispatch(u8"onStart", {});
}

void SceneScriptSystem::OnSceneStopped()
{
    // The order matters: Dispatch and CancelLevelCoroutines both need m_level and m_levelClass, so
    // "onStop" and the cancelling come before these are cleared.
    Dispatch(u8"onStop", {});
    m_subscriptions.Clear();
    if (m_level)
    {
        CancelLevelCoroutines();
        m_level = nullptr;
    }
    m_levelClass = nullptr;
    m_started = false;
    // Otherwise a start held by the debugger would leave its retry request behind after the stop.
    m_retryAfterPause = false;
}

bool SceneScriptSystem::Ready() const noexcept
{
    // Stricter than Dispatch, which tests neither m_started nor the debugger's hold before a call;
    // the update methods ask here first.
    return m_started && !m_faulted && m_level && m_host && !m_host->IsDebugPaused();
}

void SceneScriptSystem::OnUpdate(fs::ScenePhase phase, float dt)
{
    if (phase != fs::ScenePhase::Gameplay)
        return;
    // The "onStart" sent at scene start found no instance and was lost, so it is sent again here.
    // If the new attempt succeeds, the same update goes on to "onUpdate"; if the debugger stops it
    // again, InstantiateLevel sets the flag anew.
    if (m_retryAfterPause && m_started && !m_level && m_host && !m_host->IsDebugPaused())
    {
        m_retryAfterPause = false;
        InstantiateLevel();
        Dispatch(u8"onStart", {});
    }
    if (!Ready())
        return;
    const core::Variant step = core::Variant::From(dt);
    Dispatch(u8"onUpdate", core::Span<const core::Variant>(&step, 1));
}

void SceneScriptSystem::OnFixedUpdate(float step)
{
    if (!Ready())
        return;
    const core::Variant argument = core::Variant::From(step);
    Dispatch(u8"onFixedUpdate", core::Span<const core::Variant>(&argument, 1));
}

void SceneScriptSystem::SerializeSettings(core::ISerializer& s)
{
    s.Key("script");
    foundation::resource::Serialize(s, m_settings.script);
    s.Key("enabled");
    s.Scalar(&m_settings.enabled, core::ScalarKind::Bool);
    s.Key("overrides");
    SerializeOverrides(s, m_settings.overrides);
}

void SceneScriptSystem::ResolveResources(foundation::resource::ResourceManager& resources)
{
    // Has to happen before the scene starts: InstantiateLevel returns without a fault or a retry
    // when the reference yields no class.
    m_settings.script.Bind(resources);
}

// --- the level instance --------------------------------------------------------------------------

void SceneScriptSystem::InstantiateLevel()
{
    // Clearing the fault first gives each start a fresh chance, and a disabled level or one
    // without a script also ends up not faulted.
    m_faulted = false;
    m_retryAfterPause = false;
    if (!m_settings.enabled || !m_scene || !m_host)
        return;
    // The settings' reference keeps the class alive for as long as the instance lives.
    ScriptClass* cls = m_settings.script.Get();
    if (!cls)
        return;
    const core::Variant argument = core::Variant::From(foundation::script::Scene(m_scene));
    m_levelClass = cls;
    core::RefPtr<ScriptObject> made;
    // A failed load, a missing context and a failed construction all leave made null and share the
    // handling below. Only the last two log here as well, so they give two errors: one for the
    // class, one for the scene.
    if (m_host->EnsureClassLoaded(*cls))
    {
        // Script code runs while the instance is made; the context must outlive the call.
        const core::RefPtr<IScriptContext> context(m_host->Context());
        if (context)
            made = context->CreateInstance(cls->className.GetView(), core::Span<const core::Variant>(&argument, 1));
        if (!made && !m_host->IsDebugPaused())
            core::Logf(core::LogLevel::Error, kLevelCategory, u8"class '{}' failed to instantiate",
                       core::EscapeForLog(cls->className));
    }
    m_level = static_cast<core::RefPtr<ScriptObject>&&>(made);
    if (m_level)
    {
        // The constructor has already run, so it cannot see the overrides; "onStart" is the first
        // handler that can count on them.
        ApplyScriptProperties(*m_level, *cls,
                              core::Span<const ScriptPropertyOverride>(m_settings.overrides.Data(),
                                                                       m_settings.overrides.Size()),
                              m_scene, m_scene->Name());
        // Subscribing waits until an instance exists, and takes its names from the handlers the
        // class declares.
        m_subscriptions.EnsureFor(core::Span<const core::String>(cls->handlers.Data(), cls->handlers.Size()));
        return;
    }
    // A debugger stop inside the constructor is no fault of the level's.
    if (m_host->IsDebugPaused())
    {
        m_retryAfterPause = true;
        return;
    }
    m_faulted = true;
    core::Logf(core::LogLevel::Error, kLevelCategory, u8"scene '{}': level script '{}' failed to instantiate",
               core::EscapeForLog(m_scene->Name()), core::EscapeForLog(cls->className));
}

void SceneScriptSystem::Dispatch(core::StringView handler, core::Span<const core::Variant> args)
{
    // A handler the class does not declare is skipped quietly and is no fault, so a script may
    // implement just the ones it needs.
    if (m_faulted || !m_level || !m_levelClass || !m_levelClass->HasHandler(handler))
        return;
    // The handler may stop the scene, which releases the level: both live until the call returns.
    const core::RefPtr<ScriptObject> level = m_level;
    const core::RefPtr<ScriptClass> cls(m_levelClass);
    if (level->Invoke(handler, args).HasValue())
        return;
    if (m_host && m_host->IsDebugPaused())
        return;
    // The instance stays in m_level, but every later Dispatch stops at this flag, "onStop"
    // included. The log reads the local cls because a handler that stopped the scene has set
    // m_levelClass to null.
    m_faulted = true;
    core::Logf(core::LogLevel::Error, kLevelCategory, u8"scene '{}': level script '{}' faulted in {} - level disabled",
               m_scene ? core::EscapeForLog(m_scene->Name()) : core::String(u8"?"), core::EscapeForLog(cls->className),
               core::EscapeForLog(handler));
}

void SceneScriptSystem::DispatchEvent(core::StringView eventName, const core::Variant& payload)
{
    // The name is joined without changing case: "Opened" calls "onOpened", "opened" calls
    // "onopened". An empty payload gives a span of length 0, so the handler gets no argument.
    core::String handler(u8"on");
    handler.Append(eventName);
    Dispatch(handler.GetView(), core::Span<const core::Variant>(&payload, payload.IsEmpty() ? 0 : 1));
}

void SceneScriptSystem::CancelLevelCoroutines()
{
    if (!m_level || !m_levelClass || !m_levelClass->usesCoroutines || !m_host)
        return;
    IScriptManager* manager = m_host->Manager();
    // The manager is asked only when the class uses coroutines and the script backend reports
    // support for them.
    if (manager && (manager->Capabilities() & foundation::script::kScriptCapabilityCoroutines) != 0)
        manager->CancelCoroutinesFor(*m_level);
}

void SceneScriptSystem::DestroyLevel()
{
    // Cancelling needs the instance and the class, so it precedes the clearing. No "onStop" is
    // sent and the subscriptions stay; events that still arrive end in Dispatch for want of a
    // level.
    CancelLevelCoroutines();
    m_level = nullptr;
    m_levelClass = nullptr;
}

} // namespace engine::script
