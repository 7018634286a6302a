// Scene managers and the scene registry.
#include "Foundation/Scene/Manager.h"

namespace foundation::scene {

namespace {

// Runs the life of scenes from creation through per-frame updates to destruction, and keeps the
// ordered lists of managers and observers. A manager owns its scenes in one array, while the
// active list and the current scene are plain pointers into it that have to be dropped when a
// scene goes. A frame takes BeginFrame for fixed steps and Update for the variable step; scenes
// destroyed during Update wait in a queue until its loop ends. The registry forwards both calls to
// its managers in registration order.
template <typename T>
bool RemoveFirst(core::Array<T>& list, const T& value)
{
    for (uint64_t i = 0; i < list.Size(); ++i)
    {
        if (list[i] == value)
        {
            list.RemoveAt(i);
            return true;
        }
    }
    return false;
}

template <typename T>
bool ListContains(const core::Array<T>& list, const T& value)
{
    for (const T& entry : list)
    {
        if (entry == value)
            return true;
    }
    return false;
}

} // namespace

SceneManager::SceneManager(core::IAllocator& allocator) : m_allocator(allocator) {}

SceneManager::~SceneManager()
{
    // Systems must hear that their scene stops before it goes.
    for (core::UniquePtr<Scene>& scene : m_scenes)
    {
        scene->Stop();
        scene.Reset();
    }
}

Scene* SceneManager::CreateScene(core::StringView name, bool activate)
{
    Scene* scene = m_allocator.New<Scene>(m_allocator, name);
    if (!scene)
        return nullptr;
    // The owning pointer receives the same allocator that made the scene, so the memory returns to
    // where it came from.
    m_scenes.PushBack(core::UniquePtr<Scene>(scene, &m_allocator));
    if (activate)
    {
        m_active.PushBack(scene);
        if (!m_current)
            m_current = scene;
    }
    // Event bus and run key are set before the installer runs, so systems can already find them on
    // the scene while being installed.
    scene->SetEventBus(m_eventBus);
    scene->SetRun(m_run);
    if (m_installer)
        m_installer(*scene);
    return scene;
}

void SceneManager::ActivateScene(Scene* scene)
{
    if (!scene || !Owns(scene) || IsActive(scene))
        return;
    m_active.PushBack(scene);
    if (!m_current)
        m_current = scene;
}

void SceneManager::DeactivateScene(Scene* scene)
{
    // No other active scene is promoted: the current scene stays null until one is set, or until a
    // scene is activated or created active.
    if (m_current == scene)
        m_current = nullptr;
    RemoveFirst(m_active, scene);
}

// Unlike DeactivateScene, this leaves the current scene as it is.
void SceneManager::RemoveFromActive(Scene* scene)
{
    RemoveFirst(m_active, scene);
}

bool SceneManager::Owns(const Scene* scene) const noexcept
{
    for (const core::UniquePtr<Scene>& owned : m_scenes)
    {
        if (owned.Get() == scene)
            return true;
    }
    return false;
}

bool SceneManager::IsActive(const Scene* scene) const noexcept
{
    for (const Scene* active : m_active)
    {
        if (active == scene)
            return true;
    }
    return false;
}

void SceneManager::DestroyScene(Scene* scene)
{
    if (!scene)
        return;
    if (m_updating)
    {
        // Queued once: a second entry would reach the scene after it was freed.
        if (!ListContains(m_pendingDestroys, scene))
            m_pendingDestroys.PushBack(scene);
        return;
    }
    DestroyImmediate(scene);
}

void SceneManager::DestroyImmediate(Scene* scene)
{
    // Stopping and the uninstaller come first because both need the scene alive and still listed;
    // the pointers to it are dropped before its memory is released.
    scene->Stop();
    if (m_uninstaller)
        m_uninstaller(*scene);
    if (m_current == scene)
        m_current = nullptr;
    RemoveFirst(m_active, scene);
    for (uint64_t i = 0; i < m_scenes.Size(); ++i)
    {
        if (m_scenes[i].Get() == scene)
        {
            m_scenes.RemoveAt(i);
            return;
        }
    }
}

void SceneManager::ProcessPendingRemoves()
{
    // Moved to a local so that the loop does not walk the member list while uninstallers run.
    const core::Array<Scene*> pending(std::move(m_pendingDestroys));
    for (Scene* scene : pending)
        DestroyImmediate(scene);
}

Scene* SceneManager::GetScene(core::StringView name) const
{
    for (Scene* scene : m_active)
    {
        if (scene->Name() == name)
            return scene;
    }
    return nullptr;
}

void SceneManager::BeginFrame(const FrameTime& frameTime)
{
    // Iterates a copy, because systems may change the active list during their steps. A scene
    // activated meanwhile waits for the next call.
    const core::Array<Scene*> active = m_active;
    for (Scene* scene : active)
    {
        // Timing is set only when the step differs, so an unchanged step does not reconfigure the
        // scene every frame.
        if (frameTime.fixedStep > 0.0f && frameTime.fixedStep != scene->FixedTimeStep())
            scene->SetFixedTiming(frameTime.fixedStep, 4);
        // The scales come from the manager and the scene themselves; those inside frameTime are
        // not read. With dt 0.02, context scale 0.5, manager scale 2 and scene scale 0.5, the
        // scene advances by 0.01.
        scene->AdvanceTime(frameTime.ContextDt() * m_timeScale * scene->TimeScale());
    }
}

void SceneManager::Update(const FrameTime& frameTime)
{
    m_updating = true;
    const core::Array<Scene*> active = m_active;
    for (Scene* scene : active)
        scene->Update(frameTime.ContextDt() * m_timeScale * scene->TimeScale());
    // Lowered before the queue is processed, so a DestroyScene call made by an uninstaller acts at
    // once instead of waiting for another update.
    m_updating = false;
    ProcessPendingRemoves();
}

void SceneManager::Clear()
{
    // Every scene is stopped and shown to the uninstaller before the first one is freed, so those
    // callbacks still find the other scenes alive. The countdown tests before decrementing, so an
    // empty array never wraps the unsigned index.
    for (uint64_t i = m_scenes.Size(); i-- > 0;)
    {
        Scene& scene = *m_scenes[i];
        scene.Stop();
        if (m_uninstaller)
            m_uninstaller(scene);
    }
    m_active.Clear();
    m_pendingDestroys.Clear();
    m_current = nullptr;
    for (core::UniquePtr<Scene>& scene : m_scenes)
        scene.Reset();
    m_scenes.Clear();
}

// Only runs the uninstaller; the scene is neither stopped, unlisted nor freed here.
void SceneManager::NotifyDestroyed(Scene& scene)
{
    if (m_uninstaller)
        m_uninstaller(scene);
}

// ---- registry -------------------------------------------------------------------------------

void SceneRegistry::AddObserver(ISceneObserver* observer, SceneLifecycleStage stage)
{
    if (!observer)
        return;
    for (const ObserverEntry& entry : m_observers)
    {
        if (entry.observer == observer && entry.stage == stage)
            return;
    }
    m_observers.PushBack({observer, stage});
    const int32_t order = observer->Order();
    // Moves the new entry forward past strictly higher orders, so equal ones keep registration
    // order. Adding 3 to 0, 5, 5 gives 0, 3, 5, 5. Order() is read only while adding, so a value
    // that changes later does not re-sort the list.
    for (uint64_t i = m_observers.Size() - 1; i > 0 && m_observers[i - 1].observer->Order() > order; --i)
    {
        const ObserverEntry moved = m_observers[i - 1];
        m_observers[i - 1] = m_observers[i];
        m_observers[i] = moved;
    }
}

void SceneRegistry::RemoveObserver(ISceneObserver* observer)
{
    // Runs backwards because RemoveAt shifts later entries down; going forwards would skip the
    // entry after each removed one.
    for (uint64_t i = m_observers.Size(); i-- > 0;)
    {
        if (m_observers[i].observer == observer)
            m_observers.RemoveAt(i);
    }
}

void SceneRegistry::Notify(SceneLifecycleStage stage, Scene& scene) const
{
    // Walks the member list itself, so callbacks must not add or remove observers.
    for (const ObserverEntry& entry : m_observers)
    {
        if (entry.stage != stage)
            continue;
        switch (stage)
        {
        case SceneLifecycleStage::Composing:
            entry.observer->OnComposing(scene);
            break;
        case SceneLifecycleStage::SystemsReady:
            entry.observer->OnSystemsReady(scene);
            break;
        case SceneLifecycleStage::Destroying:
            entry.observer->OnDestroying(scene);
            break;
        }
    }
}

void SceneRegistry::RegisterManager(SceneManager* manager)
{
    // A manager listed twice would advance and update its scenes twice per frame.
    if (!manager || ListContains(m_managers, manager))
        return;
    m_managers.PushBack(manager);
}

void SceneRegistry::UnregisterManager(SceneManager* manager)
{
    RemoveFirst(m_managers, manager);
}

void SceneRegistry::BeginFrame(const FrameTime& frameTime)
{
    for (SceneManager* manager : m_managers)
        manager->BeginFrame(frameTime);
}

void SceneRegistry::Update(const FrameTime& frameTime)
{
    for (SceneManager* manager : m_managers)
        manager->Update(frameTime);
}

} // namespace foundation::scene
