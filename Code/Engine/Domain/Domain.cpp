/*
 * Folds an ordered list of domain records into one composition, then answers and forwards from it.
 * Build keeps each non-null record, gathers the resource modules, and turns the records with a
 * scene part into scene modules linked by their dependencies. The other methods only read those
 * lists, so Build has to come first.
 */
#include "Engine/Domain/Domain.h"

#include <cstring>

namespace engine::domain {

namespace {

bool SameName(core::StringView a, core::StringView b) noexcept
{
    // memcmp is skipped for two empty names, whose data pointers may be null.
    return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

} // namespace

EngineComposition EngineComposition::Build(core::Span<const DomainModule* const> domains)
{
    EngineComposition composition;
    core::Array<const DomainModule*> sceneDomains;
    for (const DomainModule* domain : domains)
    {
        if (!domain)
            continue;
        composition.m_domains.PushBack(domain);
        // The test runs against what is already collected, so when two domains list modules of the
        // same name, the earlier one stays.
        for (const resource::ResourceModule* module : domain->resources)
            if (module && !composition.HasResourceModule(module->name))
                composition.m_resources.PushBack(module);
        if (domain->HasScene())
            sceneDomains.PushBack(domain);
    }
    if (sceneDomains.IsEmpty())
        return composition;

    // Scene modules and their dependency lists live only while the scene composition is built.
    const uint64_t count = sceneDomains.Size();
    // Sized once and never grown: the dependency lists take addresses of slots here before the
    // slots are filled, and a reallocation would leave them dangling.
    core::Array<fs::SceneModule> modules;
    modules.Resize(count);
    core::Array<core::Array<const fs::SceneModule*>> dependencies;
    dependencies.Resize(count);
    // Matching is by record address: for scene domains A, B with B depending on A, dependencies[1]
    // becomes { &modules[0] }. A dependency that is not in the list, or has no scene part, adds no
    // link.
    for (uint64_t i = 0; i < count; ++i)
        for (const DomainModule* wanted : sceneDomains[i]->dependsOn)
            for (uint64_t j = 0; j < count; ++j)
                if (sceneDomains[j] == wanted)
                    dependencies[i].PushBack(&modules[j]);
    core::Array<const fs::SceneModule*> order;
    for (uint64_t i = 0; i < count; ++i)
    {
        const DomainModule& domain = *sceneDomains[i];
        modules[i] = fs::SceneModule(domain.name, domain.installScene, domain.registerReflection,
                                     core::Span<const fs::SceneModule* const>(dependencies[i].Data(), dependencies[i].Size()));
        order.PushBack(&modules[i]);
    }
    composition.m_scene = fs::SceneComposition::Build(core::Span<const fs::SceneModule* const>(order.Data(), order.Size()));
    return composition;
}

bool EngineComposition::HasResourceModule(core::StringView name) const noexcept
{
    for (const resource::ResourceModule* module : m_resources)
        if (SameName(module->name, name))
            return true;
    return false;
}

uint64_t EngineComposition::FactoryDescriptionCount() const noexcept
{
    uint64_t total = 0;
    for (const resource::ResourceModule* module : m_resources)
        total += module->factoryCount;
    return total;
}

void EngineComposition::RegisterResourceTypes() const
{
    // A module shared by two domains registers once, because Build kept each name once.
    for (const resource::ResourceModule* module : m_resources)
        module->RegisterTypes();
}

void EngineComposition::RegisterScriptFacades() const
{
    for (const DomainModule* domain : m_domains)
        if (domain->registerScriptFacades)
            domain->registerScriptFacades();
}

void EngineComposition::CreateFactories(resource::ResourceFactorySet& set, core::IAllocator& allocator,
                                        const resource::IResourceServices& services) const
{
    set.Create(core::Span<const resource::ResourceModule* const>(m_resources.Data(), m_resources.Size()), allocator,
               services);
}

} // namespace engine::domain
