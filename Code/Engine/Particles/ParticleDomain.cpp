#include "Engine/Particles/ParticleDomain.h"

#include "Engine/Particles/ParticleResource.h"

namespace engine::particles {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddParticleSceneManagers(foundation::scene::Scene& scene)
{
    (void)scene;
}

void RegisterParticleComponentReflection() {}

void RegisterParticleScriptFacade() {}

const engine::domain::DomainModule& ParticleDomain()
{
    static const resource::ResourceModule* const s_resources[] = {&kParticlesResourceModule};
    static const engine::domain::DomainModule s_domain{
        u8"particles",
        {},
        &AddParticleSceneManagers,
        &RegisterParticleComponentReflection,
        &RegisterParticleScriptFacade,
        core::Span<const resource::ResourceModule* const>(s_resources, sizeof(s_resources) / sizeof(s_resources[0]))};
    return s_domain;
}

} // namespace engine::particles
