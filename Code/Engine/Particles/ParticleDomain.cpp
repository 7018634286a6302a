/*
 * Builds the static record through which the engine takes in the particle feature: callbacks plus
 * a list of resource modules. Building the record registers nothing; the scene, reflection and
 * script work happens when a caller runs the function pointers. The script callback runs the
 * reflection step itself, so it does not rely on the reflection callback having run first.
 */
#include "Engine/Particles/ParticleDomain.h"

#include "Engine/Particles/ParticleComponents.h"
#include "Engine/Particles/ParticleFacade.h"
#include "Foundation/ParticlesResource/ParticlesResource.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

namespace engine::particles {

namespace core = foundation::core;
namespace resource = foundation::resource;

void AddParticleSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<ParticleEffectComponentManager>();
}

void RegisterParticleComponentReflection()
{
    RttiRegisterValue_ParticleEffectComponent();
}

void RegisterParticleScriptFacade()
{
    RegisterParticleComponentReflection();
    // A repeat is absorbed by the registry and the two name lists.
    foundation::script::RegisterFacadeType(core::TypeOf<ParticleEffectComponent>(), u8"ParticleEffectComponent");
    foundation::script::RegisterFacadeType(RttiRegisterValue_SceneParticles(), u8"SceneParticles");
}

const engine::domain::DomainModule& ParticleDomain()
{
    // Static because the record keeps only a span over this array, which must live as long as the
    // record.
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
