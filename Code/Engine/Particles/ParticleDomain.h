// The "particles" domain: what particle effects contribute to the engine's composition.
//
// ParticleDomain() returns the same record on every call (built on its first call). Its scene
// installer gives every scene a ParticleEffectComponentManager; its reflection registration records
// ParticleEffectComponent. Resource modules: "particles".
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::particles {

const engine::domain::DomainModule& ParticleDomain();

// Adds the ParticleEffectComponentManager to `scene`.
void AddParticleSceneManagers(foundation::scene::Scene& scene);
// Builds the ParticleEffectComponent record once per process.
void RegisterParticleComponentReflection();
// The component reflection, then ParticleEffectComponent and SceneParticles as script facade types
// (so "of" reaches scripts); repeating it registers nothing twice.
void RegisterParticleScriptFacade();

} // namespace engine::particles
