// The engine's composition: the one written-out list of the sixteen domain records this engine is
// built from (kAllDomains, in installation order) and the process-wide EngineComposition folded
// from it, with the start-up registrations that run over it.
//
// Ownership: the records are immutable constants. The full composition is built on the first call
// of any function below (one thread builds it, the others wait) and lives until process exit.
// Threads: the build is thread-safe and the composition is read-only afterwards; the registration
// and install functions run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

#include <array>
#include <cstddef>

namespace foundation::scene {
class Scene;
class SceneComposition;
} // namespace foundation::scene

namespace engine::composition {

inline constexpr size_t kDomainCount = 16;

// "prefabs": installs each scene's PrefabSpawnSystem; its resource module "scene" registers the
// scene and prefab document types and has no factories.
extern const engine::domain::DomainModule kPrefabsDomain;

// "render", "animation", "particles", "physics", "terrain", "vegetation", "navigation", "audio",
// "script", "ui", "net", "spline", "prefabs", "input", "ui.script", "run". Filled by static
// initialisation before main; FullComposition does not depend on that having happened.
extern const std::array<const engine::domain::DomainModule*, kDomainCount> kAllDomains;

const engine::domain::EngineComposition& FullComposition();
const foundation::scene::SceneComposition& FullSceneComposition();
// Installs every scene module of the composition (and the run-time contributions) into `scene`.
void AddAllSceneManagers(foundation::scene::Scene& scene);
void RegisterAllSceneComponentReflection();
void RegisterAllResourceTypes();
// The core types and the built-in facades' reflection first, then every domain's facades in order.
void RegisterAllScriptFacades();

} // namespace engine::composition
