// NetworkController: the network endpoint of one game instance. It opens a server or client
// endpoint on request (replacing whatever endpoint was open), replicates the instance's current
// scene through it, gives the game script the service "net.runtime" (through which the Net facade
// starts and stops networking) and closes the endpoint when networking stops.
//
// Contract:
// - Servers listen on 127.0.0.1 unless the game asks for a dedicated server or allows LAN hosting
//   (SetLanHosting); only then do other machines reach them.
// - The browser gateway listens on port + 1 in the same scope as the server; it refuses upgrade
//   requests whose Origin the game does not serve. State and spawn messages are applied only from
//   the session's server peer (see StateReplication). Remote peers never name files, commands or
//   types.
// - A start or connect whose ports overlap what the open endpoint holds closes that endpoint first,
//   so the new one can bind them. Any failed start or connect leaves networking off.
// - Connect to host text no lookup takes fails (false, with an Error); a name is looked up off the
//   main thread and, when it does not resolve, the endpoint ends up with no role (an Error later).
//
// All log lines use the category "App". Threads: main thread.
#pragma once

#include "Engine/Net/NetworkSubsystem.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"

namespace foundation::scene {
class Scene;
}
namespace foundation::script {
class IScriptContext;
}

namespace engine::runtime {

class NetworkController final : public engine::net::INetworkController
{
public:
    using NetworkManager = engine::net::NetworkManager;
    using SpawnResolverFactory = foundation::core::Function<engine::net::SpawnHandler()>;

    // How endpoints are opened: NetworkManager::HostServer and JoinServer unless replaced (tests
    // isolate the controller's rules with their own).
    struct EndpointOpener
    {
        foundation::core::Function<foundation::core::UniquePtr<NetworkManager>(
            uint16_t port, bool dedicated, engine::net::BindScope scope, const engine::net::ReliableConfig& config,
            uint16_t webSocketPort)>
            host;
        foundation::core::Function<foundation::core::UniquePtr<NetworkManager>(
            foundation::core::StringView host, uint16_t port, const engine::net::ReliableConfig& config)>
            join;
    };

    NetworkController();
    // Destroys a remaining endpoint without logging.
    ~NetworkController() override;
    NetworkController(const NetworkController&) = delete;
    NetworkController& operator=(const NetworkController&) = delete;

    // The gateway asks for port + 1 when 1 <= port <= 65534, else none.
    bool StartServer(uint16_t port, bool dedicated) override;
    bool Connect(foundation::core::StringView host, uint16_t port) override;
    void StopNetworking() override;
    NetworkManager* NetEndpoint() const override { return m_endpoint.Get(); }

    // Always the instance's current scene.
    void SetReplicatedScene(foundation::scene::Scene* scene);
    foundation::scene::Scene* ReplicatedScene() const noexcept { return m_replicatedScene; }
    // Gives the replicated scene's network system this endpoint (null detaches).
    void WireSceneSystem(NetworkManager* endpoint);
    // Asked for a fresh spawn handler whenever an endpoint opens; affects later endpoints only.
    void SetSpawnResolverFactory(SpawnResolverFactory factory);
    // Publishes "net.runtime" on the context (the binding's controller is set either way).
    void InstallScriptBinding(foundation::script::IScriptContext* context);
    const engine::net::NetScriptBinding& ScriptBinding() const noexcept { return m_binding; }

    // Whether non-dedicated servers accept peers from other machines (off: loopback only).
    void SetLanHosting(bool allowed) noexcept { m_lanHosting = allowed; }
    bool LanHosting() const noexcept { return m_lanHosting; }
    void SetEndpointOpener(EndpointOpener opener);

    // The transport settings of every endpoint the controller opens.
    static const engine::net::ReliableConfig& TransportSettings() noexcept;
    static uint16_t GatewayPortFor(uint16_t port) noexcept;

private:
    // Closes the open endpoint when it holds one of the ports.
    void ReleasePorts(uint16_t first, uint16_t second);
    // Replaces the endpoint; on failure detaches and returns false, else wires it up.
    bool Adopt(foundation::core::UniquePtr<NetworkManager> opened);

    foundation::core::UniquePtr<NetworkManager> m_endpoint;
    engine::net::NetScriptBinding m_binding;
    SpawnResolverFactory m_spawnResolverFactory;
    foundation::scene::Scene* m_replicatedScene = nullptr;
    EndpointOpener m_opener;
    bool m_lanHosting = false;
};

} // namespace engine::runtime
