// The "spline" domain: what splines contribute to the engine's composition.
//
// SplineDomain() returns the same record on every call (constant data). Its scene installer and
// reflection registration make it a scene module; the scene systems and components of
// splines are not built yet, so both add nothing for now. Resource modules: none.
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::spline {

const engine::domain::DomainModule& SplineDomain();

// Adds the domain's scene systems and component managers to `scene`: none yet.
void AddSplineSceneManagers(foundation::scene::Scene& scene);
// Registers the reflection of the domain's components: none yet.
void RegisterSplineComponentReflection();
// Registers the script facades of splines; none exist yet, so it registers nothing.
void RegisterSplineScriptFacade();

} // namespace engine::spline
