// The "navigation" domain: what navigation meshes and agents contribute to the engine's composition.
//
// NavigationDomain() returns the same record on every call (built on its first call). Its scene installer and
// reflection registration make it a scene module: zones, agents and the scene system that steers
// them (NavigationComponents.h, NavigationSceneSystem.h). Resource modules: "navigation"
// (foundation_navigation: zone assets carrying a baked navigation mesh).
//
// Threads: the record may be read from any thread; the functions it names run on the main thread.
#pragma once

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::navigation {

const engine::domain::DomainModule& NavigationDomain();

// Adds NavMeshZoneComponentManager, NavAgentComponentManager and NavigationSceneSystem to `scene`,
// in this order.
void AddNavigationSceneManagers(foundation::scene::Scene& scene);
// Registers the type records of the zone and agent components and of the scene settings, once.
void RegisterNavigationComponentReflection();
// Runs the reflection registration when it has not run, then enters the NavAgentComponent record
// into the global type registry (runtime domain) as the only script root type of navigation, with
// the facade name "NavAgentComponent"; later calls do nothing.
void RegisterNavigationScriptFacade();

} // namespace engine::navigation
