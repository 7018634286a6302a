// SceneSubsystem: the engine subsystem through which the runtime context drives every scene.
//
// It holds the scene registry: the composition built from the engine's domains, the scene managers
// of the running game instances (not owned) and the scene observers (not owned). Each registered
// manager gets an installer that composes every new scene (stage-0 observers, the composition's
// modules and the run-time contributions, stage-1 observers) and an uninstaller that tells the
// stage-2 observers before a scene is destroyed. Each frame it builds the FrameTime from the frame
// time and the context's time scale and fixed step, advances the fixed steps of every active scene
// at the beginning of the frame and updates them in the update pass. While registered with a
// context it connects the process-wide run-time contributions to every live scene and reads the
// records those scenes kept unresolved once a contribution adds their manager.
//
// SceneContributionRecorder lets the plug-in host record the contributions a native game module
// adds while it loads and remove them again at unload.
//
// Main thread only.
#pragma once

#include "Foundation/Runtime/Context.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/FrameTime.h"
#include "Foundation/Scene/Manager.h"

#include <cstdint>

namespace engine::scene {

namespace fs = foundation::scene;

class SceneSubsystem final : public foundation::runtime::Subsystem
{
public:
    SceneSubsystem() = default;
    // A context destroys its subsystems without unregistering them: the process-wide contributions
    // must not keep calling into a subsystem that is gone.
    ~SceneSubsystem() override;

    int32_t UpdateOrder() const override { return foundation::runtime::update_order::kScene; }
    void OnRegister(foundation::runtime::Context* context) override;
    void OnUnregister() override;
    void BeginFrame(float dt) override;
    // Uses the frame time of the last BeginFrame; `dt` is not read.
    void Update(float dt) override;

    // Null is ignored. The installer and uninstaller stay set after UnregisterManager.
    void RegisterManager(fs::SceneManager* manager);
    void UnregisterManager(fs::SceneManager* manager);
    void RegisterObserver(fs::ISceneObserver* observer, fs::SceneLifecycleStage stage);
    void UnregisterObserver(fs::ISceneObserver* observer);
    void SetComposition(fs::SceneComposition composition);
    fs::SceneComposition& Composition() noexcept { return m_registry.Composition(); }
    const fs::SceneComposition& Composition() const noexcept { return m_registry.Composition(); }
    fs::SceneRegistry& Registry() noexcept { return m_registry; }

private:
    void DisconnectContributions();

    fs::SceneRegistry m_registry;
    fs::FrameTime m_frameTime{0.0f, 1.0f, 1.0f, 1.0f, 1.0f / 60.0f};
};

// The watch a subsystem that keeps per-scene state holds on its context's scenes: its observer hears
// each scene whose systems are ready and each scene about to be destroyed. Starting a running watch,
// starting without a scene subsystem and stopping an idle watch do nothing.
class SceneLifecycleWatch
{
public:
    void Start(foundation::runtime::Context* context, fs::ISceneObserver* observer);
    void Stop();
    bool Watching() const noexcept { return m_observer != nullptr; }

private:
    foundation::runtime::Context* m_context = nullptr;
    fs::ISceneObserver* m_observer = nullptr;
};

// Records the keys of the scene-module contributions added while armed; Reverse removes one.
class SceneContributionRecorder final : public foundation::runtime::IRegistrationRecorder
{
public:
    // Only the address of `sink` is kept.
    void Arm(foundation::core::Array<uint64_t>& sink) override;
    void Disarm() override;
    void Reverse(uint64_t key) override;
};

// The process-wide recorder.
SceneContributionRecorder* GlobalSceneContributionRecorder();

} // namespace engine::scene
