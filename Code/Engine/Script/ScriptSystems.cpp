/*
 * Runs the script behaviours of one scene inside a shared run context. An update ticks the
 * behaviours, drains queued messages, adds behaviours queued meanwhile and may then advance the
 * run's coroutines. Lifecycle handlers go through InvokeHandler, which disables a behaviour whose
 * call fails. Handlers can change the component store under a running walk, so walks copy the
 * entity handles and look the component up again at each step. m_scriptDepth counts the script
 * calls in progress and decides when memory may be collected and when behaviour storage must be
 * kept.
 */
#include "Engine/Script/ScriptSystems.h"

#include "Engine/Script/ScriptProperties.h"
#include "Engine/Script/ScriptRunHost.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

namespace engine::script {

namespace fs = foundation::scene;
using foundation::script::kScriptCapabilityCoroutines;

namespace {

constexpr const char8_t* kSystemsCategory = u8"Script";

} // namespace

// --- scene hooks ---------------------------------------------------------------------------------

void ScriptSceneSystem::OnSceneCreate(fs::Scene& scene)
{
    m_scene = &scene;
    // Events arrive in BroadcastEvent; InstantiateBehavior adds the subscriptions as classes with
    // handlers come into use.
    m_subscriptions.Bind(scene.Events(), [this](core::StringView name, const core::Variant& payload) {
        BroadcastEvent(name, payload);
    });
}

void ScriptSceneSystem::OnSceneStopped()
{
    // The observer comes last because it may tear down the host: by then the system no longer
    // counts as started and its instances are gone. Destroying them needs the host's context, so
    // the order matters.
    m_started = false;
    if (m_host)
        m_host->ForgetCoroutineAdvancer(this);
    DestroyAllInstances();
    m_subscriptions.Clear();
    if (m_runObserver)
        m_runObserver();
}

void ScriptSceneSystem::SetRunHost(ScriptRunHost* host) noexcept
{
    // The old host must not keep this system in its coroutine round. Setting the same host again
    // leaves the round as it is.
    if (m_host && m_host != host)
        m_host->ForgetCoroutineAdvancer(this);
    m_host = host;
}

void ScriptSceneSystem::OnUpdate(fs::ScenePhase phase, float dt)
{
    // A debugger pause also stops m_elapsed, so the time held at a breakpoint does not appear as
    // script time.
    if (phase != fs::ScenePhase::Gameplay || !m_started || !m_scene || !m_host || m_host->IsDebugPaused())
        return;
    m_deltaTime = dt;
    m_elapsed += static_cast<double>(dt);
    // Behaviours are added last, so one queued by a handler in this update gets its first tick in
    // the next.
    TickBehaviors(dt);
    DrainMessages();
    AddPendingBehaviors();
    foundation::script::IScriptManager* manager = m_host->Manager();
    // The claim stands last in the condition because asking counts as a turn. With two scenes on
    // one host, the requests A, B, A, B yield true, false, true, false.
    if (manager && (manager->Capabilities() & kScriptCapabilityCoroutines) != 0 && m_host->ClaimCoroutineAdvance(this))
        manager->AdvanceCoroutines(static_cast<double>(dt));
}

// --- queries -------------------------------------------------------------------------------------

ScriptComponentManager* ScriptSceneSystem::Components() const
{
    return m_scene ? m_scene->GetSystem<ScriptComponentManager>() : nullptr;
}

core::StringView ScriptSceneSystem::EntityName(EntityHandle entity) const
{
    return m_scene ? m_scene->GetEntityName(entity) : core::StringView(u8"?");
}

bool ScriptSceneSystem::QueueBehavior(EntityHandle entity, const core::Guid& scriptClass)
{
    if (!m_scene || !m_scene->IsValid(entity) || scriptClass.IsNil())
        return false;
    // Adding is put off because growing a component's behaviour array would move the
    // ScriptBehavior that a running handler belongs to. True means queued; the entity is checked
    // again when its turn comes.
    m_pendingBehaviors.PushBack(PendingBehavior{entity, scriptClass});
    return true;
}

uint32_t ScriptSceneSystem::InstanceCount() const
{
    ScriptComponentManager* manager = Components();
    if (!manager)
        return 0;
    uint32_t count = 0;
    for (const ScriptComponent& component : manager->Components())
        for (const ScriptBehavior& behavior : component.behaviors)
            count += behavior.instance ? 1u : 0u;
    return count;
}

// --- the tick ------------------------------------------------------------------------------------

int ScriptSceneSystem::InvokeHandler(ScriptBehavior& b, const ScriptClass& cls, EntityHandle entity,
                                     core::StringView handler, core::Span<const core::Variant> args)
{
    // Returns 0 when the handler ran or there was nothing to call, 1 when it failed and the
    // behaviour was disabled, 2 when the debugger broke the call off. TickBehavior ends its tick
    // on a nonzero result from onEnable or onStart.
    if (!b.instance || !cls.HasHandler(handler))
        return 0;
    // The handler may stop its own behaviour (its entity destroyed at once, its component
    // removed): the object lives until its call returns.
    core::RefPtr<ScriptObject> object = b.instance;
    ++m_scriptDepth;
    const bool done = object->Invoke(handler, args).HasValue();
    --m_scriptDepth;
    if (done)
        return 0;
    // A call without a result during a pause is not a fault: the behaviour keeps its instance and
    // stays enabled.
    if (m_host && m_host->IsDebugPaused())
        return 2;
    b.faulted = true;
    core::Logf(core::LogLevel::Error, kSystemsCategory, u8"'{}': behavior '{}' faulted in {} - behavior disabled",
               core::EscapeForLog(EntityName(entity)), core::EscapeForLog(cls.className), handler);
    // A disabled behaviour keeps nothing: its instance and what it holds go now, so that a behaviour
    // that ran out of memory does not leave the scripts after it without any. Outside other script
    // code the memory is collected at once, else by the frame's collection.
    CancelCoroutines(b);
    // Both references have to go, the member and the local one, or the collection below would
    // still find the object held. Coroutines were cancelled first because CancelCoroutines needs
    // b.instance.
    b.instance = nullptr;
    object = core::RefPtr<ScriptObject>();
    foundation::script::IScriptManager* manager = m_host ? m_host->Manager() : nullptr;
    if (manager && m_scriptDepth == 0)
        manager->CollectGarbage();
    return 1;
}

void ScriptSceneSystem::TickBehaviors(float dt)
{
    ScriptComponentManager* manager = Components();
    if (!manager || manager->ComponentCount() == 0)
        return;
    WalkScope walk(*this);
    // The handles are copied because handlers may change the store's own list. An entity that
    // gains a component during the walk waits for the next update; one that loses it is passed
    // over.
    m_tickEntities.Clear();
    for (EntityHandle owner : manager->OwnerHandles())
        m_tickEntities.PushBack(owner);
    for (uint64_t i = 0; i < m_tickEntities.Size(); ++i)
    {
        const EntityHandle entity = m_tickEntities[i];
        for (uint64_t j = 0;; ++j)
        {
            // Handlers may add or remove components, which moves them in the store.
            ScriptComponent* component = manager->Get(entity);
            if (!component || j >= component->behaviors.Size())
                break;
            TickBehavior(component->behaviors[j], entity, dt);
            // The walk is not taken up again after a pause: the remaining behaviours miss this
            // update and the next one starts from the first entity.
            if (m_host && m_host->IsDebugPaused())
                return;
        }
    }
}

void ScriptSceneSystem::TickBehavior(ScriptBehavior& b, EntityHandle entity, float dt)
{
    // Deactivating an entity cancels its coroutines once and calls no handler. enableCalled stays
    // set, so a reactivated behaviour goes on with onUpdate without a new onEnable.
    if (m_scene && !m_scene->IsEffectivelyActive(entity))
    {
        if (b.inactiveHandled)
            return;
        b.inactiveHandled = true;
        CancelCoroutines(b);
        return;
    }
    b.inactiveHandled = false;
    ScriptClass* cls = b.script.Get();
    if (!cls)
    {
        // The class is gone but the instance still lives: it is stopped through instanceClass, the
        // class it was made from, and may still hear onDestroy.
        if (b.instance)
            StopBehavior(b, entity, true);
        return;
    }
    if (b.instance && b.instanceClass != cls)
    {
        // A new class object under a live instance (a reload): the old one goes without handlers.
        CancelCoroutines(b);
        b.instance = nullptr;
        b.instanceClass = nullptr;
        // Cleared flags make the new object go through onEnable and onStart, in this same tick if
        // the behaviour is enabled.
        b.startCalled = false;
        b.enableCalled = false;
        b.faulted = false;
        if (!b.enabled)
            return;
        InstantiateBehavior(b, entity, *cls);
        if (!b.instance)
            return;
    }
    else
    {
        if (!b.enabled)
        {
            // onDisable answers an earlier onEnable, and the flag is cleared first so it is heard
            // once. Cancelling afterwards also ends coroutines started by the handler itself.
            if (b.instance && b.enableCalled)
            {
                b.enableCalled = false;
                InvokeHandler(b, *cls, entity, u8"onDisable", {});
                CancelCoroutines(b);
            }
            return;
        }
        if (b.faulted)
            return;
        if (!b.instance)
        {
            InstantiateBehavior(b, entity, *cls);
            if (!b.instance)
                return;
        }
    }
    // Each flag is set before its handler runs, so a failed or broken-off call is not tried again.
    if (!b.enableCalled)
    {
        b.enableCalled = true;
        if (InvokeHandler(b, *cls, entity, u8"onEnable", {}) != 0)
            return;
    }
    // onStart runs once per instance, whereas onEnable runs again after a disable. If onEnable
    // stopped its own behaviour, the calls from here on find no instance and do nothing.
    if (!b.startCalled)
    {
        b.startCalled = true;
        if (InvokeHandler(b, *cls, entity, u8"onStart", {}) != 0)
            return;
    }
    float argument = dt;
    // With an interval of 0.1 and frames of 0.04 the sum goes 0.04, 0.08, 0.12; the third tick
    // calls onUpdate with 0.12 and starts again from 0. The excess is passed on in the argument,
    // not carried over. An interval of 0 or less updates on each tick with the frame's dt.
    if (b.updateInterval > 0.0f)
    {
        b.accumulated += dt;
        // The tolerance lets frames that sum to the interval in decimal reach it in float.
        if (b.accumulated + 1e-6f < b.updateInterval)
            return;
        argument = b.accumulated;
        b.accumulated = 0.0f;
    }
    const core::Variant update = core::Variant::From(argument);
    InvokeHandler(b, *cls, entity, u8"onUpdate", core::Span<const core::Variant>(&update, 1));
}

void ScriptSceneSystem::InstantiateBehavior(ScriptBehavior& b, EntityHandle entity, ScriptClass& cls)
{
    // A script without a class name gets no instance, and that is not a fault.
    if (cls.className.IsEmpty())
    {
        b.instanceClass = &cls;
        return;
    }
    const core::Variant argument = core::Variant::From(foundation::script::Entity(m_scene, entity));
    ++m_scriptDepth;
    // Needs a host, without which OnUpdate returns early. The entity is the constructor's one
    // argument, and the call counts as script depth because the constructor runs script code.
    core::RefPtr<ScriptObject> made = m_host->Instantiate(cls, core::Span<const core::Variant>(&argument, 1));
    --m_scriptDepth;
    b.instance = static_cast<core::RefPtr<ScriptObject>&&>(made);
    b.instanceClass = &cls;
    b.startCalled = false;
    b.enableCalled = false;
    b.accumulated = 0.0f;
    if (b.instance)
    {
        // Overrides are applied after the constructor and before onEnable and onStart, so those
        // handlers see the final values while the constructor does not.
        ApplyProperties(b, cls, entity);
        m_subscriptions.EnsureFor(core::Span<const core::String>(cls.handlers.Data(), cls.handlers.Size()));
        return;
    }
    // Held in the debugger, the constructor did not fail: the next tick after the resume makes it.
    if (m_host->IsDebugPaused())
        return;
    // Without this flag the next tick would find no instance, try again and log the same error
    // each frame.
    b.faulted = true;
    core::Logf(core::LogLevel::Error, kSystemsCategory, u8"'{}': behavior '{}' failed to instantiate - behavior disabled",
               core::EscapeForLog(EntityName(entity)), core::EscapeForLog(cls.className));
}

void ScriptSceneSystem::ApplyProperties(ScriptBehavior& b, const ScriptClass& cls, EntityHandle entity)
{
    // The extra reference keeps the object alive through the call even if b.instance is cleared
    // meanwhile.
    const core::RefPtr<ScriptObject> object = b.instance;
    if (!object)
        return;
    ++m_scriptDepth;
    ApplyScriptProperties(*object, cls, core::Span<const ScriptPropertyOverride>(b.overrides.Data(), b.overrides.Size()),
                          m_scene, EntityName(entity));
    --m_scriptDepth;
}

void ScriptSceneSystem::CancelCoroutines(ScriptBehavior& b)
{
    // Works through b.instance and b.instanceClass, so callers must cancel before they clear
    // either.
    if (!b.instance || !b.instanceClass || !b.instanceClass->usesCoroutines || !m_host)
        return;
    foundation::script::IScriptManager* manager = m_host->Manager();
    if (manager && (manager->Capabilities() & kScriptCapabilityCoroutines) != 0)
        manager->CancelCoroutinesFor(*b.instance);
}

// --- stopping ------------------------------------------------------------------------------------

void ScriptSceneSystem::StopBehavior(ScriptBehavior& b, EntityHandle entity, bool callDestroy)
{
    // onDestroy is the counterpart of onStart: a behaviour that never started, or that faulted,
    // goes without it. The call itself may fault and clear the instance, hence the second check
    // below.
    if (callDestroy && b.instance && b.startCalled && b.instanceClass && !b.faulted)
        InvokeHandler(b, *b.instanceClass, entity, u8"onDestroy", {});
    if (b.instance)
    {
        CancelCoroutines(b);
        b.instance = nullptr;
    }
    b.instanceClass = nullptr;
    b.startCalled = false;
    b.enableCalled = false;
}

void ScriptSceneSystem::ReleaseComponentInstances(ScriptComponent& component, EntityHandle entity)
{
    WalkScope walk(*this);
    ScriptComponentManager* manager = Components();
    // A handler that adds components moves the stored ones: the component is found again each time.
    const bool stored = manager && manager->Get(entity) == &component;
    for (uint64_t j = 0;; ++j)
    {
        // A component that is not the stored one for its entity is used directly, as looking it up
        // would find another or none.
        ScriptComponent* current = stored ? manager->Get(entity) : &component;
        if (!current || j >= current->behaviors.Size())
            break;
        StopBehavior(current->behaviors[j], entity, true);
    }
    // Script code of this system is still running: a behaviour of this component may be the one
    // being ticked further up, so its storage outlives the component until the walk ends.
    ScriptComponent* current = stored ? manager->Get(entity) : &component;
    if (current && m_scriptDepth > 0)
        m_retired.PushBack(static_cast<core::Array<ScriptBehavior>&&>(current->behaviors));
}

void ScriptSceneSystem::DestroyAllInstances()
{
    ScriptComponentManager* manager = Components();
    if (!m_scene || !manager)
        return;
    WalkScope walk(*this);
    // A local list is used, not m_tickEntities, because a handler may stop the scene while
    // TickBehaviors is still walking that one.
    core::Array<EntityHandle> owners;
    owners.Reserve(manager->ComponentCount());
    for (EntityHandle owner : manager->OwnerHandles())
        owners.PushBack(owner);
    for (EntityHandle owner : owners)
    {
        for (uint64_t j = 0;; ++j)
        {
            ScriptComponent* component = manager->Get(owner);
            if (!component || j >= component->behaviors.Size())
                break;
            StopBehavior(component->behaviors[j], owner, true);
        }
    }
}

// --- behaviours added at run time ----------------------------------------------------------------

void ScriptSceneSystem::AddPendingBehaviors()
{
    if (m_pendingBehaviors.IsEmpty())
        return;
    // Behaviours queued while these are added wait for the next update.
    core::Array<PendingBehavior> taken = static_cast<core::Array<PendingBehavior>&&>(m_pendingBehaviors);
    // The queue is emptied before the checks below, so without a scene or component manager the
    // taken entries are dropped, not retried.
    m_pendingBehaviors = core::Array<PendingBehavior>();
    ScriptComponentManager* manager = Components();
    if (!manager || !m_scene)
        return;
    foundation::resource::ResourceManager* resources =
        m_host && m_host->Binding().resources ? m_host->Binding().resources() : nullptr;
    for (const PendingBehavior& entry : taken)
    {
        // The entity may have been destroyed since it was queued. Entries are not compared with
        // each other: the same class queued twice for one entity gives two behaviours.
        if (!m_scene->IsValid(entry.entity))
            continue;
        ScriptBehavior behavior;
        behavior.script = foundation::resource::Ref<ScriptClass>(entry.scriptClass);
        // Without a resource manager the behaviour is still added, with its class reference left
        // unbound.
        if (resources)
            behavior.script.Bind(*resources);
        // The pointer is fetched anew for each entry because an Add for an earlier one may have
        // moved the stored components.
        ScriptComponent* component = manager->Get(entry.entity);
        if (!component)
            component = manager->Add(entry.entity);
        component->behaviors.PushBack(static_cast<ScriptBehavior&&>(behavior));
    }
}

} // namespace engine::script
