// The "spline" domain: what splines contribute to the engine's composition.
//
// SplineDomain() returns the same record on every call (constant data). Its scene installer puts
// the spline and path-follow component managers into every scene; its reflection registration
// builds their type records (once per process) without adding them to the type registry.
// Resource modules: none.
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::spline {

const engine::domain::DomainModule& SplineDomain();

// Adds SplineComponentManager, then PathFollowComponentManager, to `scene`.
void AddSplineSceneManagers(foundation::scene::Scene& scene);
// Builds the type records of SplineComponent and PathFollowComponent; later calls return at once.
void RegisterSplineComponentReflection();
// Puts SplineHit, PathFollowComponent and SceneSplines into the type registry as script root types
// under their own names as facade names (the component reflection first); later calls return at
// once. SplineComponent stays out: scripts reach splines through SceneSplines.
void RegisterSplineScriptFacade();

} // namespace engine::spline
