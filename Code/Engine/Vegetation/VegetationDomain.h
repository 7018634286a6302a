// The "vegetation" domain: what terrain vegetation contribute to the engine's composition.
//
// VegetationDomain() returns the same record on every call (built on its first call). Its scene installer and
// reflection registration make it a scene module; the registration covers the vegetation
// component and its layers; the scene installer adds the terrain vegetation scene system.
// Resource modules: "vegetation" (the base layer's vegetation masks).
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::vegetation {

const engine::domain::DomainModule& VegetationDomain();

// Adds the domain's scene system to `scene`: TerrainVegetationComponentManager ("terrainVegetation").
void AddVegetationSceneManagers(foundation::scene::Scene& scene);
// Registers the vegetation placement, the two layer types, their list types and the component,
// once per process.
void RegisterVegetationComponentReflection();

} // namespace engine::vegetation
