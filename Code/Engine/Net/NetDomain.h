// The network domain: the DomainModule record "net". Its scene installer gives every scene a
// NetworkSceneSystem, idle until a game instance's controller sets an endpoint; it has no resource
// modules.
#pragma once

#include "Engine/Domain/Domain.h"

namespace engine::net {

class NetworkSceneSystem;

// The same record on every call.
const engine::domain::DomainModule& NetDomain();

// Adds the scene's NetworkSceneSystem.
NetworkSceneSystem* AddNetworkSceneManagers(foundation::scene::Scene& scene);

} // namespace engine::net
