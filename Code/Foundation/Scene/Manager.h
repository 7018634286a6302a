// Scene managers, scene observers and the scene registry.
//
// A SceneManager owns a set of scenes (allocated from its allocator, which each scene receives),
// keeps which of them are active (advanced and updated every frame, in activation order) and which
// one is current, gives every new scene its event bus and run key, lets an installer compose each
// new scene and an uninstaller see each scene before it is destroyed. A scene is always stopped
// before it is destroyed, so its systems hear OnSceneStopped. Scenes destroyed while the manager
// updates are destroyed after every active scene was updated.
//
// A SceneRegistry ties together, for the scene subsystem, the composition that fills new scenes,
// the registered managers (not owned) and the observers (not owned) that hear when a scene is
// being composed, has its systems, or is about to be destroyed, in ascending Order().
//
// Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Scene/Composition.h"
#include "Foundation/Scene/FrameTime.h"
#include "Foundation/Scene/Scene.h"

#include <cstdint>

namespace foundation::messaging {
class EventBus;
} // namespace foundation::messaging

namespace foundation::scene {

class SceneManager
{
public:
    using SceneCallback = core::Function<void(Scene&)>;

    explicit SceneManager(core::IAllocator& allocator);
    // Stops and destroys the scenes, first created first, without the uninstaller.
    ~SceneManager();
    SceneManager(const SceneManager&) = delete;
    SceneManager& operator=(const SceneManager&) = delete;

    // Called with each scene right after CreateScene made it.
    void SetSceneInstaller(SceneCallback installer) { m_installer = std::move(installer); }
    void ClearSceneInstaller() { m_installer = SceneCallback(); }
    // Called with each scene before it is destroyed.
    void SetSceneUninstaller(SceneCallback uninstaller) { m_uninstaller = std::move(uninstaller); }
    void ClearSceneUninstaller() { m_uninstaller = SceneCallback(); }
    // Both reach the scenes created afterwards only.
    void SetSceneEventBus(messaging::EventBus* bus) noexcept { m_eventBus = bus; }
    void SetSceneRun(const void* run) noexcept { m_run = run; }
    // Negative scales are stored as 0.
    void SetTimeScale(float scale) noexcept { m_timeScale = scale < 0.0f ? 0.0f : scale; }
    float TimeScale() const noexcept { return m_timeScale; }
    // Ownership is not checked.
    void SetCurrentScene(Scene* scene) noexcept { m_current = scene; }
    Scene* CurrentScene() const noexcept { return m_current; }

    // With `activate` the scene joins the active list and becomes current when none is.
    Scene* CreateScene(core::StringView name, bool activate);
    // Ignores null and scenes of other managers; an active scene keeps its place.
    void ActivateScene(Scene* scene);
    // Leaves the active list (and stops being current); the scene is not stopped.
    void DeactivateScene(Scene* scene);
    void RemoveFromActive(Scene* scene);
    bool Owns(const Scene* scene) const noexcept;
    bool IsActive(const Scene* scene) const noexcept;
    // While the manager updates, the scene is queued and destroyed after the update.
    void DestroyScene(Scene* scene);
    // Stops the scene, shows it to the uninstaller, takes it off the lists and destroys it when owned.
    void DestroyImmediate(Scene* scene);
    void ProcessPendingRemoves();
    // The first active scene with that name; scenes that are not active are not searched.
    Scene* GetScene(core::StringView name) const;
    core::Span<Scene* const> ActiveScenes() const noexcept
    {
        return core::Span<Scene* const>(m_active.Data(), m_active.Size());
    }
    uint64_t SceneCount() const noexcept { return m_scenes.Size(); }

    // Per active scene: the frame's fixed step when it has one, then the fixed steps due.
    void BeginFrame(const FrameTime& frameTime);
    // Updates every active scene with the frame time scaled by the manager's and the scene's scale.
    void Update(const FrameTime& frameTime);
    // Stops every scene and shows it to the uninstaller, newest first; then destroys them, oldest first.
    void Clear();
    void NotifyDestroyed(Scene& scene);
    // Every scene owned, in creation order (active or not).
    template <typename Visit>
    void ForEachScene(Visit&& visit) const
    {
        for (const core::UniquePtr<Scene>& scene : m_scenes)
            visit(*scene);
    }

private:
    SceneCallback m_installer;
    SceneCallback m_uninstaller;
    messaging::EventBus* m_eventBus = nullptr;
    const void* m_run = nullptr;
    float m_timeScale = 1.0f;
    Scene* m_current = nullptr;
    core::IAllocator& m_allocator;
    core::Array<core::UniquePtr<Scene>> m_scenes;
    core::Array<Scene*> m_active;
    core::Array<Scene*> m_pendingDestroys;
    bool m_updating = false;
};

class ISceneObserver
{
public:
    virtual ~ISceneObserver() = default;
    // The scene exists; no module is installed yet.
    virtual void OnComposing(Scene& scene) { (void)scene; }
    // Every module is installed.
    virtual void OnSystemsReady(Scene& scene) { (void)scene; }
    // The scene is about to be destroyed.
    virtual void OnDestroying(Scene& scene) { (void)scene; }
    // Lower is called earlier.
    virtual int32_t Order() const { return 0; }
};

enum class SceneLifecycleStage : uint8_t
{
    Composing = 0,
    SystemsReady = 1,
    Destroying = 2,
};

class SceneRegistry
{
public:
    struct ObserverEntry
    {
        ISceneObserver* observer = nullptr;
        SceneLifecycleStage stage = SceneLifecycleStage::Composing;
    };

    void SetComposition(SceneComposition composition) { m_composition = std::move(composition); }
    SceneComposition& Composition() noexcept { return m_composition; }
    const SceneComposition& Composition() const noexcept { return m_composition; }
    void RegisterReflection() const { m_composition.RegisterReflection(); }

    // One entry per (observer, stage); sorted by Order(), ties in registration order.
    void AddObserver(ISceneObserver* observer, SceneLifecycleStage stage);
    // Every entry of the observer, whatever its stage.
    void RemoveObserver(ISceneObserver* observer);
    void Notify(SceneLifecycleStage stage, Scene& scene) const;

    void RegisterManager(SceneManager* manager);
    void UnregisterManager(SceneManager* manager);
    uint64_t ManagerCount() const noexcept { return m_managers.Size(); }
    core::Span<SceneManager* const> Managers() const noexcept
    {
        return core::Span<SceneManager* const>(m_managers.Data(), m_managers.Size());
    }
    void BeginFrame(const FrameTime& frameTime);
    void Update(const FrameTime& frameTime);

private:
    SceneComposition m_composition;
    core::Array<SceneManager*> m_managers;
    core::Array<ObserverEntry> m_observers;
};

} // namespace foundation::scene
