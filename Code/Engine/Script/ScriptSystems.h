// The two script systems every scene carries: ScriptSceneSystem runs the scene's entity behaviours
// and SceneScriptSystem its level script, both in the context of the run host they are bound to
// (the script subsystem's own host, or the host of the game instance that made the scene).
//
// What they hold now is the binding to that host and, for the behaviour system, the started state
// and the run observer the subsystem gives it; behaviours and level scripts come with their own
// components. Threads: main thread.
#pragma once

#include "Foundation/Core/Function.h"
#include "Foundation/Scene/System.h"

namespace engine::script {

class ScriptRunHost;

class ScriptSceneSystem final : public foundation::scene::SceneSystem
{
public:
    using RunObserver = foundation::core::Function<void()>;

    void SetRunHost(ScriptRunHost* host) noexcept { m_host = host; }
    ScriptRunHost* RunHost() const noexcept { return m_host; }
    // Called after the scene stops, so the owner may tear an idle host down.
    void SetRunObserver(RunObserver observer) { m_observer = static_cast<RunObserver&&>(observer); }
    bool IsStarted() const noexcept { return m_started; }
    // Behaviours that hold a live script instance.
    uint64_t LiveInstanceCount() const noexcept { return 0; }
    // As when the scene stops: not started any more, then the run observer.
    void StopAll();

    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }
    void OnSceneStarted() override { m_started = true; }
    void OnSceneStopped() override { StopAll(); }
    foundation::scene::Scene* OwnerScene() const noexcept { return m_scene; }

private:
    ScriptRunHost* m_host = nullptr;
    foundation::scene::Scene* m_scene = nullptr;
    RunObserver m_observer;
    bool m_started = false;
};

class SceneScriptSystem final : public foundation::scene::SceneSystem
{
public:
    void SetRunHost(ScriptRunHost* host) noexcept { m_host = host; }
    ScriptRunHost* RunHost() const noexcept { return m_host; }

private:
    ScriptRunHost* m_host = nullptr;
};

} // namespace engine::script
