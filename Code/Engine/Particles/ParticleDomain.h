// The "particles" domain: what particle effects contribute to the engine's composition.
//
// ParticleDomain() returns the same record on every call (built on its first call). Its scene installer and
// reflection registration make it a scene module; the scene systems and components of
// particle effects are not built yet, so both add nothing for now. Resource modules: "particles".
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::particles {

const engine::domain::DomainModule& ParticleDomain();

// Adds the domain's scene systems and component managers to `scene`: none yet.
void AddParticleSceneManagers(foundation::scene::Scene& scene);
// Registers the reflection of the domain's components: none yet.
void RegisterParticleComponentReflection();
// Registers the script facades of particle effects; none exist yet, so it registers nothing.
void RegisterParticleScriptFacade();

} // namespace engine::particles
