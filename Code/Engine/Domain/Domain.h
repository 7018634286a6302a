#pragma once

// Domains of the game layer and their composition.
//
// A DomainModule is one constant record per domain (rendering, physics, ...): what it installs into
// every scene, the reflection of its components, its script facades and its resource modules.
// EngineComposition folds an ordered list of records into the ordered scene modules, the resource
// modules (each name once, first kept) and the domains whose facades register at start-up. Build
// makes it once; afterwards it only reads, from any thread.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/Scene/Composition.h"

#include <cstdint>

namespace engine::domain {

namespace core = foundation::core;
namespace resource = foundation::resource;
namespace fs = foundation::scene;

struct DomainModule
{
    core::StringView name; // also the id of its scene module
    core::Span<const DomainModule* const> dependsOn;
    void (*installScene)(fs::Scene&) = nullptr;
    void (*registerReflection)() = nullptr;
    void (*registerScriptFacades)() = nullptr;
    core::Span<const resource::ResourceModule* const> resources;

    constexpr bool HasScene() const noexcept { return installScene != nullptr || registerReflection != nullptr; }
};

class EngineComposition
{
public:
    static EngineComposition Build(core::Span<const DomainModule* const> domains);

    core::Span<const DomainModule* const> Modules() const noexcept { return m_domains; }
    core::Span<const resource::ResourceModule* const> ResourceModules() const noexcept { return m_resources; }
    const fs::SceneComposition& Scene() const noexcept { return m_scene; }
    bool HasResourceModule(core::StringView name) const noexcept;
    uint64_t FactoryDescriptionCount() const noexcept;

    void RegisterResourceTypes() const;
    void RegisterReflection() const { m_scene.RegisterReflection(); }
    void RegisterScriptFacades() const;
    void CreateFactories(resource::ResourceFactorySet& set, core::IAllocator& allocator,
                         const resource::IResourceServices& services) const;

private:
    core::Array<const DomainModule*> m_domains;
    core::Array<const resource::ResourceModule*> m_resources;
    fs::SceneComposition m_scene;
};

} // namespace engine::domain
