/*
 * Describes networking to the engine as one constant record, whose hooks add the scene managers
 * and register the component types and script facades.
 */
#include "Engine/Net/NetDomain.h"

#include "Engine/Net/NetworkSubsystem.h"
#include "Foundation/NetManager/NetFacade.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Foundation/Scene/Scene.h"

namespace engine::net {

NetworkSceneSystem* AddNetworkSceneManagers(foundation::scene::Scene& scene)
{
    (void)scene.AddSystem<foundation::net::NetworkComponentManager>();
    (void)scene.AddSystem<foundation::net::NetworkedTransformComponentManager>();
    return scene.AddSystem<NetworkSceneSystem>();
}

void RegisterNetworkScriptFacades()
{
    foundation::net::RegisterNetScriptFacade();
    foundation::net::RegisterNetworkComponentScriptFacade();
}

namespace {

// Drops the returned system to fit the installer hook, which returns nothing.
void InstallNetwork(foundation::scene::Scene& scene)
{
    (void)AddNetworkSceneManagers(scene);
}

// Built at compile time, so NetDomain can hand out the reference even during static
// initialisation.
constexpr engine::domain::DomainModule kNetDomain{
    u8"net", {}, &InstallNetwork, &foundation::net::RegisterReplicationComponents, &RegisterNetworkScriptFacades, {}};

} // namespace

const engine::domain::DomainModule& NetDomain()
{
    return kNetDomain;
}

} // namespace engine::net
