// Scene modules, the composition built from them, and the run-time contributions.
#include "Foundation/Scene/Composition.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Scene/Scene.h"

namespace foundation::scene {

// Turns a set of scene modules into an ordered composition and applies that composition to scenes.
// Build sorts the modules so that each follows its dependencies, unless a cycle prevents it, and
// keeps plain copies. Instantiate and RegisterReflection walk those copies first and then the
// process-wide contributions, which are read at call time, so a contribution added after Build
// still reaches later scenes. Add and Remove also reach scenes that already exist, through the
// connected sink.
void SceneModule::Install(Scene& scene) const
{
    if (m_install)
        m_install(scene);
}

void SceneModule::RegisterReflection() const
{
    if (m_registerReflection)
        m_registerReflection();
}

namespace {

// Compares addresses, not ids, so two module objects with the same id count as different modules.
bool Contains(const core::Array<const SceneModule*>& list, const SceneModule* module)
{
    for (const SceneModule* entry : list)
    {
        if (entry == module)
            return true;
    }
    return false;
}

} // namespace

// Repeatedly takes the first pending module whose dependencies are all emitted, then scans again
// from the front. With A, B, C given and A depending on C, the passes take B, then C, then A.
// Entries must not be null, since each is dereferenced.
SceneComposition SceneComposition::Build(core::Span<const SceneModule* const> modules)
{
    core::Array<const SceneModule*> given;
    for (const SceneModule* module : modules)
        given.PushBack(module);
    core::Array<const SceneModule*> pending = given;
    core::Array<const SceneModule*> emitted;
    SceneComposition composition;
    while (!pending.IsEmpty())
    {
        // The list size serves as "none found": it is never a valid index, and the scan stops as
        // soon as a ready module replaces it.
        uint64_t taken = pending.Size();
        for (uint64_t i = 0; i < pending.Size() && taken == pending.Size(); ++i)
        {
            bool ready = true;
            for (const SceneModule* dependency : pending[i]->DependsOn())
            {
                if (Contains(given, dependency) && !Contains(emitted, dependency))
                {
                    ready = false;
                    break;
                }
            }
            if (ready)
                taken = i;
        }
        if (taken == pending.Size())
        {
            // Taking the front module shrinks the list even in a cycle, so the outer loop always
            // ends. Modules waiting only for this one become ready in the next pass.
            taken = 0;
            core::Logf(core::LogLevel::Error, u8"Scene",
                       u8"scene-module dependency CYCLE - emitting '{}' out of order; fix the dependsOn declarations",
                       pending[0]->Id());
        }
        const SceneModule* module = pending[taken];
        // The original pointer is recorded because dependency lists refer to the originals, not to
        // the copies stored in the composition.
        emitted.PushBack(module);
        composition.m_modules.PushBack(
            SceneModule(module->Id(), module->InstallFunction(), module->RegisterReflectionFunction()));
        pending.RemoveAt(taken);
    }
    return composition;
}

void SceneComposition::Instantiate(Scene& scene) const
{
    for (const SceneModule& module : m_modules)
        module.Install(scene);
    SceneModuleContributions::Global().InstallAll(scene);
}

void SceneComposition::RegisterReflection() const
{
    for (const SceneModule& module : m_modules)
        module.RegisterReflection();
    SceneModuleContributions::Global().RegisterAllReflection();
}

// ---- run-time contributions ------------------------------------------------------------------

SceneModuleContributions& SceneModuleContributions::Global()
{
    static SceneModuleContributions instance;
    return instance;
}

bool SceneModuleContributions::Contains(uint64_t key) const noexcept
{
    for (const Contribution& contribution : m_contributions)
    {
        if (contribution.key == key)
            return true;
    }
    return false;
}

void SceneModuleContributions::Add(const Contribution& contribution)
{
    if (contribution.key == 0 || !contribution.install || Contains(contribution.key))
        return;
    // Stored before the live scenes are visited, so the entry is already listed when install
    // functions and the hook run.
    m_contributions.PushBack(contribution);
    if (contribution.registerReflection)
        contribution.registerReflection();
    // The visitor is a plain function pointer and cannot capture, so its state travels through the
    // context pointer. This object lives on the stack: the sink must finish its visits before it
    // returns.
    struct Installing
    {
        SceneModuleContributions* self;
        const Contribution* contribution;
    } installing{this, &contribution};
    ForEachLiveScene(
        [](void* context, Scene& scene) {
            const Installing& job = *static_cast<const Installing*>(context);
            job.contribution->install(scene);
            if (job.self->m_liveInstallHook)
                job.self->m_liveInstallHook(job.self->m_liveInstallUser, scene);
        },
        &installing);
    if (m_registrationObserver)
        m_registrationObserver(m_registrationUser, contribution.key);
}

void SceneModuleContributions::Remove(uint64_t key)
{
    for (uint64_t i = 0; i < m_contributions.Size(); ++i)
    {
        if (m_contributions[i].key != key)
            continue;
        // The key doubles as the system's type id, which is what RemoveSystem receives. Without a
        // sink no scene is visited and only the entry goes.
        ForEachLiveScene([](void* context, Scene& scene) { scene.RemoveSystem(*static_cast<uint64_t*>(context)); },
                         &key);
        m_contributions.RemoveAt(i);
        // Add refuses duplicate keys, so there is no second match to look for.
        return;
    }
}

void SceneModuleContributions::InstallAll(Scene& scene) const
{
    for (const Contribution& contribution : m_contributions)
        contribution.install(scene);
}

void SceneModuleContributions::RegisterAllReflection() const
{
    for (const Contribution& contribution : m_contributions)
    {
        if (contribution.registerReflection)
            contribution.registerReflection();
    }
}

void SceneModuleContributions::SetLiveSceneSink(LiveSceneSinkFn sink, void* user) noexcept
{
    m_liveSceneSink = sink;
    // Clearing the function also drops the user pointer, so no pointer to a departed owner is
    // kept.
    m_liveSceneUser = sink ? user : nullptr;
}

void SceneModuleContributions::SetLiveInstallHook(LiveInstallHookFn hook, void* user) noexcept
{
    m_liveInstallHook = hook;
    m_liveInstallUser = hook ? user : nullptr;
}

void SceneModuleContributions::SetRegistrationObserver(RegistrationObserverFn observer, void* user) noexcept
{
    m_registrationObserver = observer;
    m_registrationUser = observer ? user : nullptr;
}

void SceneModuleContributions::ForEachLiveScene(VisitFn visit, void* context) const
{
    if (m_liveSceneSink)
        m_liveSceneSink(m_liveSceneUser, visit, context);
}

} // namespace foundation::scene
