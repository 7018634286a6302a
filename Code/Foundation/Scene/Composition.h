// Scene composition: the recipes that fill every new scene with its systems.
//
// A SceneModule is one domain's recipe: an install function that adds its systems to a scene and
// a function that registers its reflection data, with the modules it must come after. A
// SceneComposition is the ordered list of modules, built once from the engine's domains in
// dependency order (a cycle is logged and broken, never fatal). SceneModuleContributions is the
// process-wide list of modules added at run time by native game modules: each is keyed by the type
// id of the system it adds, installed into every live scene when it arrives (through a sink the
// scene subsystem connects) and removed from them again by that key.
//
// Main thread only; SceneModuleContributions::Global() is created on first use (thread-safe) and
// lives until process exit.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::scene {

class Scene;

class SceneModule
{
public:
    using InstallFn = void (*)(Scene&);
    using RegisterReflectionFn = void (*)();

    constexpr SceneModule() noexcept = default;
    // `id` and `dependsOn` must outlive the module.
    constexpr SceneModule(core::StringView id, InstallFn install, RegisterReflectionFn registerReflection,
                          core::Span<const SceneModule* const> dependsOn = {}) noexcept
        : m_id(id), m_install(install), m_registerReflection(registerReflection), m_dependsOn(dependsOn)
    {
    }

    core::StringView Id() const noexcept { return m_id; }
    core::Span<const SceneModule* const> DependsOn() const noexcept { return m_dependsOn; }
    bool HasInstall() const noexcept { return m_install != nullptr; }
    InstallFn InstallFunction() const noexcept { return m_install; }
    RegisterReflectionFn RegisterReflectionFunction() const noexcept { return m_registerReflection; }
    // Each does nothing when its function is not set.
    void Install(Scene& scene) const;
    void RegisterReflection() const;

private:
    core::StringView m_id;
    InstallFn m_install = nullptr;
    RegisterReflectionFn m_registerReflection = nullptr;
    core::Span<const SceneModule* const> m_dependsOn;
};

class SceneComposition
{
public:
    // The modules in the given order wherever their dependencies allow it; dependencies outside the
    // given set are ignored. When no module is ready, an Error names the first pending one and it is
    // taken anyway. The copies carry no dependency lists.
    static SceneComposition Build(core::Span<const SceneModule* const> modules);

    // Every module's install function in composition order, then every run-time contribution.
    void Instantiate(Scene& scene) const;
    // Every module's registration function, then the contributions'.
    void RegisterReflection() const;
    uint64_t ModuleCount() const noexcept { return m_modules.Size(); }

private:
    core::Array<SceneModule> m_modules;
};

class SceneModuleContributions
{
public:
    struct Contribution
    {
        core::StringView id;
        void (*install)(Scene&) = nullptr; // required
        void (*registerReflection)() = nullptr;
        uint64_t key = 0; // required: the type id of the system the module adds
    };
    using VisitFn = void (*)(void* context, Scene& scene);
    // Calls `visit` with `context` for every live scene.
    using LiveSceneSinkFn = void (*)(void* user, VisitFn visit, void* context);
    using LiveInstallHookFn = void (*)(void* user, Scene& scene);
    using RegistrationObserverFn = void (*)(void* user, uint64_t key);

    static SceneModuleContributions& Global();

    bool Contains(uint64_t key) const noexcept;
    // Ignored without key or install function, or when the key is present. Otherwise appended, its
    // reflection registered, installed into every live scene (each followed by the live install
    // hook), and the registration observer told the key.
    void Add(const Contribution& contribution);
    // Removes the key's system from every live scene, then the contribution. The observer is not told.
    void Remove(uint64_t key);
    void InstallAll(Scene& scene) const;
    void RegisterAllReflection() const;
    uint64_t Count() const noexcept { return m_contributions.Size(); }

    // A null function switches the feature off.
    void SetLiveSceneSink(LiveSceneSinkFn sink, void* user) noexcept;
    void SetLiveInstallHook(LiveInstallHookFn hook, void* user) noexcept;
    void SetRegistrationObserver(RegistrationObserverFn observer, void* user) noexcept;
    void ForEachLiveScene(VisitFn visit, void* context) const;

private:
    core::Array<Contribution> m_contributions;
    LiveSceneSinkFn m_liveSceneSink = nullptr;
    void* m_liveSceneUser = nullptr;
    LiveInstallHookFn m_liveInstallHook = nullptr;
    void* m_liveInstallUser = nullptr;
    RegistrationObserverFn m_registrationObserver = nullptr;
    void* m_registrationUser = nullptr;
};

} // namespace foundation::scene
