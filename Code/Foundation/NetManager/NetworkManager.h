// NetworkManager: one network endpoint of a running game. It owns its datagram socket and the
// replication of one scene; a server is opened with HostServer, a client with JoinServer. The
// endpoint never runs by itself: the network subsystem pumps its transport once per frame and the
// scene's network system runs its replication in every fixed step.
//
// Also here: NetworkStartup (the start-up request of an application), and INetworkController, the
// interface through which scripts start and stop a game's networking (published as "net.runtime").
//
// Exposure: a server socket listens on 127.0.0.1 unless the caller asks for every interface (a
// dedicated or LAN server); a client binds an ephemeral port. Whatever arrives is data from
// outside: state and spawn messages count only from the session's server peer (see
// StateReplication), and no remote peer ever names a file, a command or a type.
//
// What is here now: the sockets, the roles, the server address, the replicated scene, the spawn
// handler and the reliable transport over the socket (a server accepts connections; the transport
// caps what one pump takes). The session (clock, control channel), remote calls and the browser
// gateway come later; until the session reads the transport's events, each pump discards them.
// Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/NetSession.h"
#include "Foundation/Net/ReliableConfig.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/NetReplication/StateReplication.h"

#include <cstdint>

namespace foundation::net {

class NetworkManager
{
public:
    // Takes the socket over; `boundPort` and `webSocketPort` are what the socket is bound to.
    NetworkManager(core::UniquePtr<IDatagramSocket> socket, uint16_t boundPort, uint16_t webSocketPort,
                   const ReliableConfig& config);
    // Borrows the socket, which must outlive the manager; both ports read 0.
    NetworkManager(IDatagramSocket& socket, const ReliableConfig& config);
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // A server on `port` (0: an ephemeral one). Empty when the socket does not open; nothing is
    // logged, the caller reports. A non-zero `webSocketPort` asks for the browser gateway, which
    // this build does not open yet: the endpoint then serves UDP only (WebSocketBoundPort 0).
    static core::UniquePtr<NetworkManager> HostServer(core::IAllocator& allocator, uint16_t port, bool dedicated,
                                                      const ReliableConfig& config, uint16_t webSocketPort,
                                                      BindScope scope = BindScope::Loopback);
    // A client on an ephemeral port, connecting to `host` (dotted IPv4 or a name, looked up with a
    // blocking call). Empty when the socket does not open or the host does not resolve to IPv4
    // (Error "Net" naming the host).
    static core::UniquePtr<NetworkManager> JoinServer(core::IAllocator& allocator, core::StringView host,
                                                      uint16_t port, const ReliableConfig& config);

    void StartServer(bool dedicated) noexcept
    {
        m_role = dedicated ? NetRole::DedicatedServer : NetRole::Server;
        m_transport.SetAccepting(true);
    }
    void ConnectTo(const DatagramEndpoint& server) noexcept;

    // Receives what arrived (and, with the session, resends and acknowledges).
    void UpdateTransport(float dtMs);
    // Sends deltas (server) or applies interpolated state (client); needs the session.
    void UpdateReplication() {}

    // Null detaches. The owner clears it before the scene goes.
    void SetReplicatedScene(scene::Scene* scene) noexcept;
    scene::Scene* ReplicatedScene() const noexcept { return m_scene; }
    StateReplication& Replication() noexcept { return m_replication; }

    uint16_t BoundPort() const noexcept { return m_boundPort; }
    uint16_t WebSocketBoundPort() const noexcept { return m_webSocketPort; }
    NetRole Role() const noexcept { return m_role; }
    bool IsServer() const noexcept { return m_role == NetRole::Server || m_role == NetRole::DedicatedServer; }
    bool IsClient() const noexcept { return m_role == NetRole::Client; }
    // A client's server; the null endpoint otherwise.
    DatagramEndpoint ServerEndpoint() const noexcept { return m_server; }
    const ReliableConfig& Config() const noexcept { return m_config; }
    IDatagramSocket& Socket() noexcept { return *m_socket; }
    // Datagrams taken off the socket so far.
    uint64_t ReceivedDatagrams() const noexcept { return m_counter.received; }

private:
    static core::UniquePtr<NetworkManager> OpenUdp(core::IAllocator& allocator, uint16_t port, BindScope scope,
                                                   const ReliableConfig& config);

    // The socket as the transport sees it: counts what the transport takes off it.
    struct CountingSocket final : IDatagramSocket
    {
        explicit CountingSocket(IDatagramSocket& inner) noexcept : inner(&inner) {}
        void Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes) override { inner->Send(to, bytes); }
        bool Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer) override
        {
            const bool got = inner->Receive(from, buffer);
            received += got ? 1u : 0u;
            return got;
        }
        DatagramEndpoint LocalEndpoint() const override { return inner->LocalEndpoint(); }

        IDatagramSocket* inner;
        uint64_t received = 0;
    };

    uint16_t m_boundPort = 0;
    uint16_t m_webSocketPort = 0;
    core::UniquePtr<IDatagramSocket> m_ownedSocket;
    IDatagramSocket* m_socket = nullptr;
    ReliableConfig m_config;
    CountingSocket m_counter;
    ReliableTransport m_transport;
    NetEvent m_discarded;
    StateReplication m_replication;
    scene::Scene* m_scene = nullptr;
    NetRole m_role = NetRole::None;
    DatagramEndpoint m_server;
};

// The start-up request an application carries out.
struct NetworkStartup
{
    uint32_t mode = 0;        // 0 off, 1 host a server, 2 (or any other) connect as a client
    uint16_t localPort = 0;   // 0: ephemeral
    core::String host = core::String(u8"127.0.0.1");
    uint16_t remotePort = 0;
    bool dedicated = false;
    ReliableConfig transport;
};

// How scripts control a game's networking. The service "net.runtime" is a NetScriptBinding whose
// first field is the controller.
class INetworkController
{
public:
    virtual ~INetworkController() = default;
    // True when an endpoint is open afterwards.
    virtual bool StartServer(uint16_t port, bool dedicated) = 0;
    virtual bool Connect(core::StringView host, uint16_t port) = 0;
    virtual void StopNetworking() = 0;
    // Null while the game is not networking.
    virtual NetworkManager* NetEndpoint() const = 0;
};

// The record published as "net.runtime".
struct NetScriptBinding
{
    INetworkController* controller = nullptr;
};

} // namespace foundation::net
