// The "terrain" domain: what heightfield terrain contribute to the engine's composition.
//
// TerrainDomain() returns the same record on every call (built on its first call). Its scene installer and
// reflection registration make it a scene module: the installer gives every scene the terrain scene
// system (TerrainComponentManager, "terrain"), the reflection registers the terrain component; it has
// no script facade. Resource modules: "terrain", "heightfield".
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::terrain {

const engine::domain::DomainModule& TerrainDomain();

// Adds the terrain scene system to `scene` (Scene::AddSystem, which calls its OnSceneCreate).
void AddTerrainSceneManagers(foundation::scene::Scene& scene);
// Registers the terrain component's reflection, once per process.
void RegisterTerrainComponentReflection();

} // namespace engine::terrain
