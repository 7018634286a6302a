#include "Engine/Particles/ParticleDomain.h"

#include "Foundation/ParticlesResource/ParticlesResource.h"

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
    static const resource::ResourceModule* const s_resources[] = {&foundation::particles::kParticlesResourceModule};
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
