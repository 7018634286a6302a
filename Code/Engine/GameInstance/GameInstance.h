// GameInstance: one running game. It owns the game's scenes through its own SceneManager, the
// event bus its scenes publish on, the input action runtime, the save file and the bookkeeping of
// scene loads that scripts started.
//
// Loads. LoadScene builds a scene at once and leaves it active but not current; LoadSceneAsync
// reads the scene stream, queues the scene's resource builds to workers and hands back a
// SceneLoadHandle whose scene stays inactive until the builds it asked for are done. Scripts'
// loads are tracked by id (1, 2, 3, ... per instance); PumpScriptLoads, once per frame, makes each
// finished one current and destroys the scene it replaces. Both loads spawn the scene's prefab
// instances through the opener and bind the spawned members' resources; an instance whose prefab
// does not open stays a pending record, written back unchanged when the scene is saved.
//
// A load waits only for the builds it started itself: other streaming in the same resource manager
// never holds it back, and its progress never goes backwards.
//
// The game script: a script class `Game` loaded into the run's one script context (the run host's,
// shared with the scenes' behaviours and level scripts). StartScript creates the object and calls
// its "launch", TickScript its "update" every frame, DispatchGameEvent its "on<Event>" handlers and
// StopScript its "exit". A failed "update" or handler faults the game script: the object goes, the
// context stays, and ScriptFault tells why until the next start.
//
// Input and networking: the instance evaluates its own action runtime over the input source the
// application gives it (DriveInput, with a trace line every 30th frame when ENV_INPUT_TRACE is set)
// and controls its own network endpoint through its NetworkController.
//
// Not copyable or movable: scenes and scripts keep pointers into it. Threads: main thread.
#pragma once

#include "Engine/GameInstance/NetworkController.h"
#include "Engine/GameInstance/Run.h"
#include "Engine/GameInstance/Save.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Input/ActionRuntime.h"
#include "Foundation/Messaging/EventBus.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Manager.h"
#include "Foundation/Scene/Scene.h"
#include "Engine/Script/ScriptEventSubscriptions.h"
#include "Engine/Script/ScriptRunHost.h"
#include "Foundation/ScriptResource/ScriptClass.h"

#include <cstdint>

namespace engine::runtime {

namespace scene = foundation::scene;

// Opens the scene stream of a prefab document by its asset id.
using PrefabStreamOpener = foundation::core::Function<foundation::core::UniquePtr<foundation::core::IStream>(
    const foundation::core::Guid&)>;

class SceneLoadHandle
{
public:
    SceneLoadHandle() = default;

    bool Failed() const noexcept { return m_failed; }
    // True once failed, without a resource manager, or when none of this load's builds is pending.
    bool IsComplete() const noexcept;
    // The finished share of this load's builds; 1 when failed or with nothing to wait for.
    float Progress() const noexcept;
    scene::Scene* Scene() const noexcept { return m_scene; }
    uint64_t BuildCount() const noexcept { return m_buildCount; }

private:
    friend class GameInstance;
    // Drops the builds that finished since the last look: one that is queued again later (a
    // reload, someone else's rebind) is no longer this load's, so progress never goes backwards.
    uint64_t PendingBuilds() const noexcept;

    scene::Scene* m_scene = nullptr;
    foundation::resource::ResourceManager* m_resources = nullptr;
    // Asynchronous builds this load started and has not yet seen finish.
    mutable foundation::core::Array<foundation::core::Guid> m_builds;
    uint64_t m_buildCount = 0;
    bool m_failed = false;
};

struct TrackedScriptLoad
{
    int32_t id = 0;
    SceneLoadHandle handle;
};

class GameInstance
{
public:
    using ActivationPolicy = foundation::core::Function<void(scene::Scene*)>;

    GameInstance();
    ~GameInstance();
    GameInstance(const GameInstance&) = delete;
    GameInstance& operator=(const GameInstance&) = delete;

    // Creates a scene in the instance's manager; null when the manager cannot.
    scene::Scene* CreateScene(foundation::core::StringView name, bool activate);
    // Active but not current on success; null (the scene destroyed again) when its stream cannot
    // be read.
    scene::Scene* LoadScene(foundation::content::Instance& asset, foundation::resource::ResourceManager& resources,
                            const PrefabStreamOpener& opener);
    SceneLoadHandle LoadSceneAsync(foundation::content::Instance& asset,
                                   foundation::resource::ResourceManager& resources, const PrefabStreamOpener& opener);
    // Activates a finished, successful load's scene; null and nothing changed otherwise.
    scene::Scene* ActivateLoadedScene(const SceneLoadHandle& handle);
    int32_t TrackScriptLoad(SceneLoadHandle handle);
    void PumpScriptLoads();
    void AdoptLoadedScene(scene::Scene* scene);

    // By load id. A load that was activated reads progress 1, complete and not failed. One that
    // failed, was never given (0 included), or whose scene was destroyed or cleared before it
    // finished reads failed; of those only a tracked failed load also reads complete.
    float ScriptLoadProgress(int32_t id) const;
    bool ScriptLoadComplete(int32_t id) const;
    bool ScriptLoadFailed(int32_t id) const;
    uint64_t TrackedLoadCount() const noexcept { return m_tracked.Size(); }

    void SetScene(scene::Scene* scene);
    scene::Scene* GetScene() const noexcept { return m_current; }
    bool SceneReady() const noexcept { return m_current != nullptr; }
    void SetSceneActivationPolicy(ActivationPolicy policy);
    void DestroyScene(scene::Scene* scene);
    void ClearScenes();

    void SetHeadless(bool headless) noexcept { m_headless = headless; }
    bool IsHeadless() const noexcept { return m_headless; }
    void SetInstanceTimeScale(float scale) noexcept { m_instanceTimeScale = scale; }
    float InstanceTimeScale() const noexcept { return m_instanceTimeScale; }
    double RunTime() const noexcept { return m_runTime; }
    void ResetRunClock() noexcept;
    void DrainRunEvents() { m_runEvents.Drain(); }

    // ---- game script ----------------------------------------------------------------------------
    // True when the game script runs; otherwise the fault text tells why.
    bool StartScript(foundation::core::StringView source, foundation::core::StringView sourceName,
                     foundation::core::Span<const foundation::core::String> handlers);
    bool StartScript(foundation::core::StringView source, foundation::core::StringView sourceName);
    bool StartScript(const foundation::script::ScriptClass& scriptClass);
    // Its "exit", then the object and context go, networking stops, the save is written and
    // gamepad rumble is switched off. Harmless when none runs.
    void StopScript();
    // Advances the run clock and calls "update" with dt x context x instance x scene scale.
    void TickScript(float dt, float contextTimeScale);
    // The run host's own clock and garbage collection; runs even while paused in the debugger.
    void DriveRunHost(float dt);
    void FaultScript(foundation::core::StringView where);
    // Makes the `Game` object and launches it; false (the script stopped, the fault set) when it
    // cannot be made, true also when the debugger holds its construction.
    bool LaunchGame(foundation::core::StringView name, foundation::core::Span<const foundation::core::String> handlers);
    void DispatchGameEvent(foundation::core::StringView name, const foundation::core::Variant& payload);
    // "run.runtime", "input.runtime" and "run.save" on the context.
    void InstallRunServices(foundation::script::IScriptContext& context);
    bool ScriptRunning() const noexcept { return m_game.Get() != nullptr; }
    // The game object's construction stopped in the script debugger: it is made again once the
    // debugger lets the run go on.
    bool ScriptStartPending() const noexcept { return m_startPending; }
    foundation::core::StringView ScriptFault() const noexcept { return m_fault.GetView(); }
    // NotFound without a game object.
    foundation::core::Result<foundation::core::Variant, foundation::core::ErrorCode> GetScriptProperty(
        foundation::core::StringView name);
    void SetScriptErrorHandler(foundation::script::IScriptErrorHandler* handler) noexcept { m_errorHandler = handler; }
    foundation::script::IScriptErrorHandler* ScriptErrorHandler() const noexcept { return m_errorHandler; }
    foundation::script::IScriptContext* ScriptContext() const noexcept { return m_context.Get(); }
    engine::script::ScriptRunHost& RunHost() noexcept { return m_host; }

    // ---- input ------------------------------------------------------------------------------------
    void SetInputSource(foundation::input::IInputSourceProvider* source) noexcept { m_inputSource = source; }
    foundation::input::IInputSourceProvider* InputSource() const noexcept { return m_inputSource; }
    void SetInputMap(const foundation::input::InputMap& map) { m_input.SetMap(map); }
    // Evaluates the actions (nothing without an input source), then TraceInput.
    void DriveInput(float dt, float timeScale);
    // "InputTrace: ..." (Info, "Input") on every 30th frame of the runtime while ENV_INPUT_TRACE
    // was set to a non-empty value when the process first asked.
    void TraceInput();

    // ---- networking (forwarded to the controller) -------------------------------------------------
    bool StartServer(uint16_t port, bool dedicated) { return m_network.StartServer(port, dedicated); }
    bool Connect(foundation::core::StringView host, uint16_t port) { return m_network.Connect(host, port); }
    void StopNetworking() { m_network.StopNetworking(); }
    engine::net::NetworkManager* NetEndpoint() const { return m_network.NetEndpoint(); }
    NetworkController& Network() noexcept { return m_network; }

    foundation::messaging::EventBus& RunEvents() noexcept { return m_runEvents; }
    scene::SceneManager& Scenes() noexcept { return m_scenes; }
    RunScriptBinding& RunBinding() noexcept { return m_binding; }
    foundation::input::ActionRuntime& InputRuntime() noexcept { return m_input; }
    RunSave& Saves() noexcept { return m_saves; }
    void SetSaveFile(foundation::core::StringView path) { m_saves.Open(path); }

private:
    enum class LoadOutcome : uint8_t
    {
        Loading,
        Activated,
        Dropped, // failed, destroyed or cleared before it finished
    };
    const TrackedScriptLoad* FindTracked(int32_t id) const noexcept;
    LoadOutcome OutcomeOf(int32_t id) const noexcept;
    void SetOutcome(int32_t id, LoadOutcome outcome);
    // Reads the stream into a new scene; null (scene destroyed) on failure.
    scene::Scene* ReadScene(foundation::content::Instance& asset, bool activate);
    void MakeCurrent(scene::Scene* scene);

    engine::script::ScriptRunHost m_host;
    foundation::messaging::EventBus m_runEvents;
    scene::SceneManager m_scenes;
    scene::Scene* m_current = nullptr;
    foundation::script::IScriptErrorHandler* m_errorHandler = nullptr;
    bool m_headless = false;
    float m_instanceTimeScale = 1.0f;
    foundation::core::RefPtr<foundation::script::IScriptContext> m_context;
    foundation::core::RefPtr<foundation::script::ScriptObject> m_game;
    foundation::core::String m_fault;
    // Set while the start waits on the debugger; the name and handlers to finish it with.
    bool m_startPending = false;
    // Whether a game script's code may have run since the last stop (its chunk was loaded).
    bool m_scriptRan = false;
    foundation::core::String m_pendingName;
    foundation::core::Array<foundation::core::String> m_pendingHandlers;
    double m_runTime = 0.0;
    engine::script::ScriptEventSubscriptions m_subscriptions;
    NetworkController m_network;
    RunScriptBinding m_binding;
    foundation::input::ActionRuntime m_input;
    RunSave m_saves;
    foundation::input::IInputSourceProvider* m_inputSource = nullptr;
    foundation::core::Array<TrackedScriptLoad> m_tracked;
    foundation::core::Array<LoadOutcome> m_outcomes; // by id - 1
    int32_t m_lastLoadId = 0;
    ActivationPolicy m_activationPolicy;
};

} // namespace engine::runtime
