// The network domain: the DomainModule record "net". Its scene installer gives every scene both
// replication component managers and a NetworkSceneSystem, idle until a game instance's controller
// sets an endpoint; its reflection hook is RegisterReplicationComponents, its facade hook the
// Net facade and the NetworkComponent global; it has no resource modules.
#pragma once

#include "Engine/Domain/Domain.h"

namespace engine::net {

class NetworkSceneSystem;

// The same record on every call.
const engine::domain::DomainModule& NetDomain();

// Adds a NetworkComponentManager, a NetworkedTransformComponentManager and the scene's
// NetworkSceneSystem, in that order; returns the system.
NetworkSceneSystem* AddNetworkSceneManagers(foundation::scene::Scene& scene);

// The Net facade, then the NetworkComponent facade; each once per process.
void RegisterNetworkScriptFacades();

} // namespace engine::net
