// The two script systems every scene carries: ScriptSceneSystem runs the scene's entity behaviours
// and SceneScriptSystem its level script, both in the context of the run host they are bound to
// (the script subsystem's own host, or the host of the game instance that made the scene).
//
// ScriptSceneSystem turns the scene's ScriptComponent records into live script objects and, once
// per frame in the gameplay phase, ticks them: "onEnable" and "onStart" once, then "onUpdate"
// (throttled by the behaviour's update interval), "onDisable" when disabled, coroutines cancelled
// while the entity is inactive, "onDestroy" when the scene stops or the component goes. A failing
// handler faults its behaviour only. It then adds the behaviours scripts queued and advances the
// run's coroutines (once per frame per host, whatever number of scenes the run updates).
//
// Handlers may change the scene under the tick: destroy entities, spawn prefabs, add components,
// queue behaviours. The tick walks a snapshot of entity handles and looks each component up again
// before every behaviour; behaviours of a component destroyed while one of its handlers runs stay
// alive until the walk ends. Threads: main thread.
#pragma once

#include "Engine/Script/SceneScriptSystem.h"
#include "Engine/Script/ScriptComponent.h"
#include "Engine/Script/ScriptEventSubscriptions.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Scene/System.h"

namespace engine::script {

class ScriptRunHost;

class ScriptSceneSystem final : public foundation::scene::SceneSystem
{
public:
    using RunObserver = foundation::core::Function<void()>;
    using EntityHandle = foundation::scene::EntityHandle;

    // A behaviour a script asked to add, waiting for the next update.
    struct PendingBehavior
    {
        EntityHandle entity;
        core::Guid scriptClass;
    };

    void OnSceneCreate(foundation::scene::Scene& scene) override;
    void OnSceneStarted() override { m_started = true; }
    // Not started any more, every instance stopped, the subscriptions gone, then the run observer.
    void OnSceneStopped() override;
    void OnUpdate(foundation::scene::ScenePhase phase, float dt) override;
    bool IsSimulationOnly() const override { return true; }

    void SetRunHost(ScriptRunHost* host) noexcept;
    // Called after the scene stops, so the owner may tear an idle host down.
    void SetRunObserver(RunObserver observer) { m_runObserver = static_cast<RunObserver&&>(observer); }
    ScriptRunHost* Host() const noexcept { return m_host; }
    bool Started() const noexcept { return m_started; }
    foundation::scene::Scene* ScenePtr() const noexcept { return m_scene; }
    float DeltaTime() const noexcept { return m_deltaTime; }
    double Elapsed() const noexcept { return m_elapsed; }

    // One entity message waiting for the next drain; the arguments are the message's own.
    struct PendingMessage
    {
        EntityHandle entity;
        core::String handler;
        core::Array<core::Variant> args;
    };
    // One drain delivers at most this many messages; a handler that keeps sending to its own
    // entity would otherwise never let the frame end.
    static constexpr uint64_t kMaxMessagesPerDrain = 4096;

    // Queued under "on" + the name with its first ASCII letter capitalised ("hit" -> "onHit"); an
    // empty name queues nothing. Neither the entity nor the name is checked here: a message named
    // "start" calls "onStart" again.
    void EnqueueMessage(EntityHandle entity, core::StringView name, core::Span<const core::Variant> args);
    static core::String BuildMessageHandlerName(core::StringView name);
    // Queued under `handler` itself (physics contacts); an empty handler drops the arguments.
    void EnqueueContact(EntityHandle entity, core::StringView handler, core::Array<core::Variant> args);
    // Delivers the queue in order, messages queued by handlers in the same drain, to every live
    // behaviour of the entity that declares the handler; then empties the queue. Called by the
    // update; messages queued while the scene is stopped wait for it.
    void DrainMessages();
    // One scene event to every live behaviour declaring "on" + the event name; lost unless the
    // scene runs on a host that is not held by the debugger.
    void BroadcastEvent(core::StringView eventName, const core::Variant& payload);
    uint64_t PendingMessageCount() const noexcept { return m_messages.Size(); }

    // False (nothing queued) without a scene, for an entity that is not valid or a nil Guid.
    bool QueueBehavior(EntityHandle entity, const core::Guid& scriptClass);
    // Behaviours, over every component, that hold a live instance.
    uint32_t InstanceCount() const;

    // 0 done (or nothing to call), 1 the handler failed and faulted the behaviour, 2 the call was
    // broken off while the debugger holds the run (nothing marked).
    int InvokeHandler(ScriptBehavior& b, const ScriptClass& cls, EntityHandle entity, core::StringView handler,
                      core::Span<const core::Variant> args);
    void TickBehaviors(float dt);
    void TickBehavior(ScriptBehavior& b, EntityHandle entity, float dt);
    void AddPendingBehaviors();
    void InstantiateBehavior(ScriptBehavior& b, EntityHandle entity, ScriptClass& cls);
    void ApplyProperties(ScriptBehavior& b, const ScriptClass& cls, EntityHandle entity);
    // "onDestroy" first when asked and due (started, not faulted); then the instance goes.
    void StopBehavior(ScriptBehavior& b, EntityHandle entity, bool callDestroy);
    void DestroyAllInstances();
    void CancelCoroutines(ScriptBehavior& b);
    void ReleaseComponentInstances(ScriptComponent& component, EntityHandle entity);

private:
    // Counts the system's walks over behaviours; behaviours retired during one are freed when the
    // outermost ends.
    class WalkScope
    {
    public:
        explicit WalkScope(ScriptSceneSystem& system) noexcept : m_system(system) { ++system.m_walkDepth; }
        ~WalkScope()
        {
            if (--m_system.m_walkDepth == 0 && m_system.m_scriptDepth == 0)
                m_system.m_retired.Clear();
        }
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        ScriptSceneSystem& m_system;
    };
    // Every live, enabled, unfaulted behaviour of the entity, looked up again before each call.
    void InvokeOnEntity(EntityHandle entity, core::StringView handler, core::Span<const core::Variant> args);

    ScriptComponentManager* Components() const;
    core::StringView EntityName(EntityHandle entity) const;

    foundation::scene::Scene* m_scene = nullptr;
    ScriptRunHost* m_host = nullptr;
    RunObserver m_runObserver;
    core::Array<EntityHandle> m_tickEntities;
    core::Array<PendingBehavior> m_pendingBehaviors;
    core::Array<PendingMessage> m_messages;
    ScriptEventSubscriptions m_subscriptions;
    float m_deltaTime = 0.0f;
    double m_elapsed = 0.0;
    bool m_started = false;
    uint32_t m_walkDepth = 0;
    uint32_t m_scriptDepth = 0; // script code this system entered and that has not returned yet
    core::Array<core::Array<ScriptBehavior>> m_retired;
};

} // namespace engine::script
