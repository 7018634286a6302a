#include "Engine/Net/NetDomain.h"

#include "Engine/Net/NetworkSubsystem.h"
#include "Foundation/Scene/Scene.h"

namespace engine::net {

NetworkSceneSystem* AddNetworkSceneManagers(foundation::scene::Scene& scene)
{
    return scene.AddSystem<NetworkSceneSystem>();
}

namespace {

void InstallNetwork(foundation::scene::Scene& scene)
{
    (void)AddNetworkSceneManagers(scene);
}

constexpr engine::domain::DomainModule kNetDomain{u8"net", {}, &InstallNetwork, nullptr, nullptr, {}};

} // namespace

const engine::domain::DomainModule& NetDomain()
{
    return kNetDomain;
}

} // namespace engine::net
