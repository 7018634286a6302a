/*
 * Creates, loads, switches and destroys the scenes of a running game and keeps the books on loads
 * started by scripts. Both load paths read the stream into a new scene, bind its resources, spawn
 * its prefabs and bind again if any were spawned; the asynchronous path also notes which builds it
 * caused. A tracked load waits in m_tracked until PumpScriptLoads activates its scene and hands it
 * to MakeCurrent. Its outcome is stored apart from the entry, so an id can still be answered after
 * the entry is gone.
 */
#include "Engine/GameInstance/GameInstance.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Engine/Script/ScriptSystems.h"

namespace engine::runtime {

using namespace foundation;
namespace fscript = foundation::script;

namespace {

// The Guids of the asynchronous builds in flight right now.
core::Array<core::Guid> PendingGuids(const resource::ResourceManager& resources)
{
    // An unresolved id need not have a build in flight, hence the second test.
    core::Array<core::Guid> unresolved;
    resources.CollectUnresolved(unresolved);
    core::Array<core::Guid> pending;
    for (const core::Guid& guid : unresolved)
        if (resources.IsPending(guid))
            pending.PushBack(guid);
    return pending;
}

bool Holds(const core::Array<core::Guid>& list, const core::Guid& guid)
{
    for (const core::Guid& g : list)
        if (g == guid)
            return true;
    return false;
}

// Spawns the scene's pending prefab instances through the opener; whether there were any to spawn.
// Records whose prefab does not open stay pending, so saving the scene writes them back.
bool SpawnScenePrefabs(scene::Scene& loaded, const PrefabStreamOpener& opener)
{
    // An empty opener leaves the records pending. True means spawning was attempted, even if no
    // prefab opened, and tells the caller to bind again.
    if (!opener || scene::PendingPrefabInstanceCount(loaded) == 0)
        return false;
    scene::ResolveScenePrefabs(loaded, opener);
    return true;
}

// Appends the builds in flight that were not before and are not listed yet.
void NoteNewBuilds(const resource::ResourceManager& resources, const core::Array<core::Guid>& before,
                   core::Array<core::Guid>& builds)
{
    for (const core::Guid& guid : PendingGuids(resources))
        if (!Holds(before, guid) && !Holds(builds, guid))
            builds.PushBack(guid);
}

} // namespace

// --- SceneLoadHandle -----------------------------------------------------------------------------------

uint64_t SceneLoadHandle::PendingBuilds() const noexcept
{
    // Walks backwards so that RemoveAt does not shift entries still to be visited. Callers check
    // m_resources for null first; the handle keeps only a raw pointer, so the manager must outlive
    // it.
    for (uint64_t i = m_builds.Size(); i-- > 0;)
        if (!m_resources->IsPending(m_builds[i]))
            m_builds.RemoveAt(i);
    return m_builds.Size();
}

bool SceneLoadHandle::IsComplete() const noexcept
{
    return m_failed || !m_resources || PendingBuilds() == 0;
}

float SceneLoadHandle::Progress() const noexcept
{
    // The zero test also prevents a division by zero. With 4 builds noted and 1 still pending, the
    // result below is (4 - 1) / 4 = 0.75.
    if (m_failed || !m_resources || m_buildCount == 0)
        return 1.0f;
    const uint64_t pending = PendingBuilds();
    return float(m_buildCount - pending) / float(m_buildCount);
}

// --- GameInstance --------------------------------------------------------------------------------------

GameInstance::GameInstance() : m_scenes(core::DefaultAllocator()), m_saves(core::DefaultAllocator())
{
    m_scenes.SetSceneEventBus(&m_runEvents);
    m_scenes.SetSceneRun(this);
    m_host.Binding().run = this;
    m_host.SetOwnerServices([this](fscript::IScriptContext& context) { InstallRunServices(context); });
}

// Members go in reverse order of declaration, so m_scenes is destroyed before m_runEvents and
// m_host, which its scenes point to.
GameInstance::~GameInstance() = default;

scene::Scene* GameInstance::CreateScene(core::StringView name, bool activate)
{
    scene::Scene* created = m_scenes.CreateScene(name, activate);
    if (!created)
        return nullptr;
    // Every script of the game runs in this instance's one context, whatever scene it belongs to.
    if (auto* behaviours = created->GetSystem<engine::script::ScriptSceneSystem>())
        behaviours->SetRunHost(&m_host);
    if (auto* level = created->GetSystem<engine::script::SceneScriptSystem>())
        level->SetRunHost(&m_host);
    return created;
}

scene::Scene* GameInstance::ReadScene(content::Instance& asset, bool activate)
{
    scene::Scene* created = CreateScene(asset.Name(), activate);
    if (!created)
        return nullptr;
    const core::ErrorCode status = scene::LoadScene(asset, *created);
    if (status != core::ErrorCode::Ok)
    {
        // The stream reader reports nothing itself, and a script only learns "failed".
        core::Logf(core::LogLevel::Warning, u8"Scene", u8"could not load the scene '{}': {}",
                   core::EscapeForLog(asset.Name()), core::ErrorCodeName(status));
        DestroyScene(created);
        return nullptr;
    }
    return created;
}

scene::Scene* GameInstance::LoadScene(content::Instance& asset, resource::ResourceManager& resources,
                                      const PrefabStreamOpener& opener)
{
    scene::Scene* loaded = ReadScene(asset, true);
    if (!loaded)
        return nullptr;
    scene::ResolveSceneResources(*loaded, resources);
    // The spawned members' resources are bound by a second pass.
    if (SpawnScenePrefabs(*loaded, opener))
        scene::ResolveSceneResources(*loaded, resources);
    return loaded;
}

SceneLoadHandle GameInstance::LoadSceneAsync(content::Instance& asset, resource::ResourceManager& resources,
                                             const PrefabStreamOpener& opener)
{
    SceneLoadHandle handle;
    handle.m_resources = &resources;
    scene::Scene* loaded = ReadScene(asset, false);
    if (!loaded)
    {
        handle.m_failed = true;
        return handle;
    }
    // Builds already in flight belong to whoever started them; this load waits only for its own.
    const core::Array<core::Guid> before = PendingGuids(resources);
    {
        resource::AsyncBindScope async(resources);
        scene::ResolveSceneResources(*loaded, resources);
    }
    // Noted before spawning, because a build that finishes in the meantime is no longer pending
    // and would be missed. Example: A was in flight before and the scene needs A and B, so B is
    // noted here; if a spawned prefab then needs C, the second call adds C and the count is 2.
    NoteNewBuilds(resources, before, handle.m_builds);
    // Spawning reads prefab documents on this thread, so it happens outside the async scope.
    if (SpawnScenePrefabs(*loaded, opener))
    {
        resource::AsyncBindScope async(resources);
        scene::ResolveSceneResources(*loaded, resources);
    }
    NoteNewBuilds(resources, before, handle.m_builds);
    // Fixed here as the divisor for Progress, since m_builds itself shrinks as builds finish.
    handle.m_buildCount = handle.m_builds.Size();
    handle.m_scene = loaded;
    return handle;
}

scene::Scene* GameInstance::ActivateLoadedScene(const SceneLoadHandle& handle)
{
    // IsComplete is also true for a failed load, so failure is tested separately. Owns turns away
    // a scene that this manager does not hold.
    if (handle.Failed() || !handle.Scene() || !handle.IsComplete() || !m_scenes.Owns(handle.Scene()))
        return nullptr;
    m_scenes.ActivateScene(handle.Scene());
    return handle.Scene();
}

int32_t GameInstance::TrackScriptLoad(SceneLoadHandle handle)
{
    // One outcome is pushed per id, which keeps id n at index n - 1. A load that has already
    // failed is tracked too, so that its id reads both complete and failed.
    const int32_t id = ++m_lastLoadId;
    m_outcomes.PushBack(handle.Failed() ? LoadOutcome::Dropped : LoadOutcome::Loading);
    TrackedScriptLoad entry;
    entry.id = id;
    entry.handle = std::move(handle);
    m_tracked.PushBack(std::move(entry));
    return id;
}

void GameInstance::PumpScriptLoads()
{
    uint64_t i = 0;
    while (i < m_tracked.Size())
    {
        TrackedScriptLoad& entry = m_tracked[i];
        // Failed entries are stepped over but stay listed; ScriptLoadComplete relies on finding
        // them.
        if (entry.handle.Failed() || !entry.handle.IsComplete())
        {
            ++i;
            continue;
        }
        scene::Scene* activated = ActivateLoadedScene(entry.handle);
        if (!activated)
        {
            entry.handle.m_failed = true;
            SetOutcome(entry.id, LoadOutcome::Dropped);
            ++i;
            continue;
        }
        SetOutcome(entry.id, LoadOutcome::Activated);
        // The entry goes before MakeCurrent, which can remove tracked entries itself through
        // DestroyScene and would leave the reference stale. The index stays put because the next
        // entry moves into this slot. If loads 1 and 2 finish in the same pump, 2 replaces 1 and
        // the scene of 1 is destroyed, yet both ids read as activated.
        m_tracked.RemoveAt(i);
        MakeCurrent(activated);
    }
}

void GameInstance::MakeCurrent(scene::Scene* scene)
{
    // Saved before SetScene overwrites m_current. The old scene is destroyed last: the policy runs
    // while it still exists, and DestroyScene no longer sees it as current, so the new scene stays
    // the replicated one.
    scene::Scene* previous = m_current;
    SetScene(scene);
    m_scenes.SetCurrentScene(scene);
    if (m_activationPolicy)
        m_activationPolicy(scene);
    if (previous && previous != scene)
        DestroyScene(previous);
}

void GameInstance::AdoptLoadedScene(scene::Scene* scene)
{
    if (scene)
        MakeCurrent(scene);
}

const TrackedScriptLoad* GameInstance::FindTracked(int32_t id) const noexcept
{
    for (const TrackedScriptLoad& entry : m_tracked)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

GameInstance::LoadOutcome GameInstance::OutcomeOf(int32_t id) const noexcept
{
    // After three loads, ids 1 to 3 are valid; 0, negative ids and 4 read as Dropped. The sign is
    // tested before the cast to unsigned.
    if (id <= 0 || uint64_t(id) > m_outcomes.Size())
        return LoadOutcome::Dropped;
    return m_outcomes[uint64_t(id) - 1];
}

void GameInstance::SetOutcome(int32_t id, LoadOutcome outcome)
{
    if (id > 0 && uint64_t(id) <= m_outcomes.Size())
        m_outcomes[uint64_t(id) - 1] = outcome;
}

float GameInstance::ScriptLoadProgress(int32_t id) const
{
    const TrackedScriptLoad* entry = FindTracked(id);
    return entry ? entry->handle.Progress() : 1.0f;
}

bool GameInstance::ScriptLoadComplete(int32_t id) const
{
    // While an entry is tracked, only failure counts as complete: a load whose builds are done
    // still reads false until the pump has activated it.
    if (const TrackedScriptLoad* entry = FindTracked(id))
        return entry->handle.Failed();
    return OutcomeOf(id) == LoadOutcome::Activated;
}

bool GameInstance::ScriptLoadFailed(int32_t id) const
{
    if (const TrackedScriptLoad* entry = FindTracked(id))
        return entry->handle.Failed();
    return OutcomeOf(id) != LoadOutcome::Activated;
}

void GameInstance::SetScene(scene::Scene* scene)
{
    m_current = scene;
    m_network.SetReplicatedScene(scene);
    // Null is allowed and only clears the current and replicated scene. The previous scene is not
    // destroyed here; MakeCurrent does that.
    if (scene)
    {
        scene->SetEventBus(&m_runEvents);
        scene->SetRun(this);
    }
}

void GameInstance::SetSceneActivationPolicy(ActivationPolicy policy)
{
    // Releases the old policy and whatever it captured before the new one moves in. An empty
    // policy switches the call in MakeCurrent off.
    m_activationPolicy = ActivationPolicy();
    m_activationPolicy = std::move(policy);
}

void GameInstance::DestroyScene(scene::Scene* scene)
{
    // Entries are dropped before the scene is destroyed, so no tracked handle is left pointing to
    // it.
    for (uint64_t i = m_tracked.Size(); i-- > 0;)
    {
        if (m_tracked[i].handle.Scene() != scene)
            continue;
        SetOutcome(m_tracked[i].id, LoadOutcome::Dropped);
        m_tracked.RemoveAt(i);
    }
    if (!scene)
        return;
    if (scene == m_current)
    {
        m_current = nullptr;
        m_network.SetReplicatedScene(nullptr);
        // SetScene changes m_current without telling the manager, so the two can differ; the
        // manager's choice is cleared only if it is this scene.
        if (m_scenes.CurrentScene() == scene)
            m_scenes.SetCurrentScene(nullptr);
    }
    m_scenes.DestroyScene(scene);
}

void GameInstance::ClearScenes()
{
    // Outcomes are kept and the id counter is not reset, so an id from before the clear is not
    // given to a later load.
    for (const TrackedScriptLoad& entry : m_tracked)
        SetOutcome(entry.id, LoadOutcome::Dropped);
    m_tracked.Clear();
    m_current = nullptr;
    m_network.SetReplicatedScene(nullptr);
    m_scenes.Clear();
    m_scenes.SetTimeScale(1.0f);
}

void GameInstance::ResetRunClock() noexcept
{
    // Only the times restart; the instance time scale is kept.
    m_runTime = 0.0;
    m_binding.realDeltaTime = 0.0f;
    m_binding.realTime = 0.0;
}

} // namespace engine::runtime
