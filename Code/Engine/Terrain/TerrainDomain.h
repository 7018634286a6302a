// The "terrain" domain: what heightfield terrain contribute to the engine's composition.
//
// TerrainDomain() returns the same record on every call (built on its first call). Its scene installer and
// reflection registration make it a scene module: the reflection registers the terrain component; the
// installer adds nothing yet. Resource modules: "terrain", "heightfield".
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::terrain {

const engine::domain::DomainModule& TerrainDomain();

// Adds the domain's scene systems and component managers to `scene`: none yet.
void AddTerrainSceneManagers(foundation::scene::Scene& scene);
// Registers the terrain component's reflection, once per process.
void RegisterTerrainComponentReflection();

} // namespace engine::terrain
