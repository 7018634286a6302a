// NetworkManager: one network endpoint of a running game: a datagram socket (UDP, or UDP beside the
// browser gateway), the NetSession over it, a table of remote calls, the state replication of one
// scene and the interpolation buffer that smooths what a client receives. A server is opened with
// HostServer, a client with JoinServer; StartNetworking builds either from a NetworkStartup. The
// endpoint never runs by itself: the network subsystem calls UpdateTransport once per frame and
// the scene's network system calls UpdateReplication in every fixed step.
//
// Channels: 253 carries replication (the server's network time at capture as the 64 bits of an
// f64, then the delta entries of StateReplication), 254 remote calls (RpcTable), 255 session
// control (NetSession); 0 to 252 are the game's and reach the caller's event handler.
//
// Also here: NetworkStartup (the start-up request of an application), NetworkRuntime (what
// StartNetworking returns), and INetworkController, the interface through which scripts start and
// stop a game's networking (published as "net.runtime").
//
// Exposure: servers (and their gateway) listen on 127.0.0.1 unless the caller asks for every
// interface (a dedicated or LAN server); a client joining a 127.x host binds 127.0.0.1 too.
// Whatever arrives is data from outside: replication counts only on a client and only from its
// server peer (a message below 8 bytes or with a time that is not finite is dropped), remote calls
// carry the id of the connected peer that sent them, and no remote peer ever names a file, a
// command or a type. What a peer can make this endpoint hold is bounded by the transport, the
// gateway and the replication caps; a peer whose reliable queue is long gets no new delta until it
// drains, so a stalled peer cannot grow the server's memory.
//
// A client says, once, how its connection ended (Info "Net"): "could not reach {address} (no
// answer for 5 s)" when the connect was never answered, "lost the connection to {address}
// ({reason})" when a connected server went quiet or closed it; the session's role is None then.
//
// Not copyable or movable: the session keeps a reference to the socket. Threads: main thread; a
// name's lookup runs on a thread of its own and only hands its answer back.
#pragma once

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/NetSession.h"
#include "Foundation/Net/ReliableConfig.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/Net/Rpc.h"
#include "Foundation/NetReplication/Interpolation.h"
#include "Foundation/NetReplication/StateReplication.h"
#include "Foundation/NetWebSocket/WebSocketGateway.h"

#include <cstdint>

namespace foundation::net {

// The host text quoted in a log line: escaped, at most NetworkManager::kMaxHostBytes of it, with
// "..." where it was cut.
core::String QuoteHostForLog(core::StringView host);
// Whether `address` can be a game peer's: not 0.0.0.0 and not the broadcast address.
bool IsPeerAddress(uint32_t address) noexcept;

class NetworkManager
{
public:
    using EventHandler = core::Function<void(const NetEvent&)>;

    static constexpr double kInterpolationHistoryMs = 1000.0;
    static constexpr double kDefaultInterpolationDelayMs = 100.0;
    // A peer with more than this waiting in its reliable queue gets no delta in that step; its
    // baseline stays, so the next delta it gets carries every change it missed. A delta larger
    // than the transport's message limit goes as several messages in one step, none over it.
    static constexpr uint64_t kMaxQueuedBytesForDelta = 256u * 1024u;
    // The time field in front of every replication message.
    static constexpr uint64_t kReplicationHeaderBytes = 8;

    // Borrows the socket, which must outlive the manager; both ports read 0.
    NetworkManager(IDatagramSocket& socket, const ReliableConfig& config);
    // Takes the socket over; the bound port is its BoundPort(), the WebSocket port 0.
    NetworkManager(core::UniquePtr<UdpSocket> socket, const ReliableConfig& config);
    // Takes the socket over with both of its ports.
    NetworkManager(core::UniquePtr<WebSocketHybridSocket> socket, const ReliableConfig& config);
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // A server on `port` (0: an ephemeral one), with the browser gateway on `webSocketPort` when it
    // is not 0 (0 there: UDP only). Both bind in `scope`. Empty when a socket does not open (the
    // other one is closed again, so its port is free); nothing is logged, the caller reports.
    static core::UniquePtr<NetworkManager> HostServer(core::IAllocator& allocator, uint16_t port, bool dedicated,
                                                      const ReliableConfig& config, uint16_t webSocketPort,
                                                      BindScope scope = BindScope::Loopback);
    // A client on an ephemeral port, connecting to `host`. Dotted IPv4 connects at once; a name is
    // looked up off the main thread (the manager is a client meanwhile, with no peer) and connects
    // when the address arrives, or ends the client with an Error "Net" naming the host when it
    // does not resolve. Empty when the socket does not open, or with an Error "Net" (the host
    // quoted to at most kMaxHostBytes) for an empty host, one too long or holding a NUL, and for
    // the addresses no game peer has: 0.0.0.0 and the broadcast 255.255.255.255 (InvalidArgument).
    static core::UniquePtr<NetworkManager> JoinServer(core::IAllocator& allocator, core::StringView host,
                                                      uint16_t port, const ReliableConfig& config);

    // The longest host text taken (a DNS name is at most 253 bytes) and quoted in a log line.
    static constexpr uint64_t kMaxHostBytes = 255;
    // The blocking lookup behind JoinServer's names: dotted IPv4 or a name to its first IPv4
    // address, false when there is none. Runs on a thread of its own, one per endpoint at most.
    using HostResolver = bool (*)(const char* host, uint32_t* address);
    // Replaces the lookup of later joins (null: the system's) and returns the one it replaced.
    static HostResolver SetHostResolver(HostResolver resolver) noexcept;
    // Lookups of all endpoints waiting at once; a join past it fails with an Error "Net".
    static constexpr uint32_t kMaxLookupsInFlight = 4;
    // Lookups whose thread has not ended yet, of every endpoint.
    static uint32_t LookupsInFlight() noexcept;
    // True while a name given to JoinServer is still being looked up.
    bool IsResolving() const noexcept { return static_cast<bool>(m_lookup); }

    // The session becomes a server (DedicatedServer with `dedicated`) and accepts connections.
    void StartServer(bool dedicated);
    // The session becomes a client and starts connecting.
    void ConnectTo(const DatagramEndpoint& server);
    // ConnectTo the host's address: dotted IPv4 at once, a name once its lookup (off the main
    // thread) has answered. False, with an Error "Net", for the host text and addresses JoinServer
    // refuses and when no lookup can start.
    bool ConnectToHost(core::StringView host, uint16_t port);

    // Advances the transport by `dtMs` and dispatches what arrived: remote calls to Rpc(),
    // replication to the scene (client), everything else to `onEvent`, which may be empty. A
    // Disconnected peer's replication record is gone before `onEvent` sees the event.
    void UpdateTransport(float dtMs, const EventHandler& onEvent = EventHandler());
    // Server: captures and sends each peer its delta. Client: applies the interpolated state at
    // network time minus the interpolation delay. Nothing without a scene or a role.
    void UpdateReplication();
    // UpdateTransport, then UpdateReplication.
    void Update(float dtMs, const EventHandler& onEvent = EventHandler());

    // Null detaches. A server gives the scene's entities ids, anything else registers the authored
    // ones. The owner clears it before the scene goes.
    void SetReplicatedScene(scene::Scene* scene);
    scene::Scene* ReplicatedScene() const noexcept { return m_scene; }

    NetSession& Session() noexcept { return m_session; }
    const NetSession& Session() const noexcept { return m_session; }
    RpcTable& Rpc() noexcept { return m_rpc; }
    StateReplication& Replication() noexcept { return m_replication; }
    InterpolationBuffer& Interpolation() noexcept { return m_interpolation; }
    void SetInterpolationDelayMs(double ms) noexcept { m_interpolationDelayMs = ms; }
    double InterpolationDelayMs() const noexcept { return m_interpolationDelayMs; }

    uint16_t BoundPort() const noexcept { return m_boundPort; }
    uint16_t WebSocketBoundPort() const noexcept { return m_webSocketPort; }
    NetRole Role() const noexcept { return m_session.Role(); }
    bool IsServer() const noexcept { return m_session.IsServer(); }
    bool IsClient() const noexcept { return m_session.IsClient(); }
    // A client's server; the null endpoint otherwise.
    DatagramEndpoint ServerEndpoint() const noexcept { return m_server; }
    IDatagramSocket& Socket() noexcept { return *m_socket; }
    // The browser gateway of an owned hybrid socket, else null.
    WebSocketServerGateway* Gateway() noexcept { return m_hybrid ? &m_hybrid->Gateway() : nullptr; }

    // What the Net facade's script handlers on this endpoint hold and spend: the names registered,
    // the runs of the current pump (reset when UpdateTransport starts), the calls dropped past the
    // per-pump cap, and whether a handler is running now.
    struct ScriptRpcState
    {
        uint32_t handlers = 0;
        uint32_t ranThisPump = 0;
        uint64_t dropped = 0;
        uint32_t running = 0;
    };
    ScriptRpcState& ScriptRpc() noexcept { return m_scriptRpc; }
    const ScriptRpcState& ScriptRpc() const noexcept { return m_scriptRpc; }

private:
    struct HostLookup;

    void DispatchReplication(const NetEvent& event);
    // Starts the lookup of `host` on its own thread; false when no thread starts.
    bool BeginLookup(core::StringView host, uint16_t port);
    // Connects or ends the client once the lookup has answered.
    void FinishLookup();
    // Lets go of a lookup still running; its answer is not taken.
    void DropLookup();
    // Logs, once, how the client's connection ended.
    void ReportEnding();

    uint16_t m_boundPort = 0;
    uint16_t m_webSocketPort = 0;
    core::UniquePtr<IDatagramSocket> m_ownedSocket;
    IDatagramSocket* m_socket = nullptr;
    WebSocketHybridSocket* m_hybrid = nullptr; // the owned socket when it is one
    NetSession m_session;
    RpcTable m_rpc;
    StateReplication m_replication;
    InterpolationBuffer m_interpolation;
    scene::Scene* m_scene = nullptr;
    double m_interpolationDelayMs = kDefaultInterpolationDelayMs;
    uint64_t m_maxMessageBytes = 262144; // the transport's largest message
    DatagramEndpoint m_server;
    NetEvent m_event;    // reused by every pump
    BitWriter m_writer;  // reused by every delta
    ScriptRpcState m_scriptRpc;
    // Shared with the lookup's thread, which may outlive the manager while the name server is
    // silent; the last of the two to let go frees it.
    HostLookup* m_lookup = nullptr;
    uint16_t m_lookupPort = 0;
    core::String m_hostText; // the server as the caller named it, escaped and cut for log lines
    ClientEnding m_reported = ClientEnding::None;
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

// What StartNetworking returns. The manager borrows the socket, so it is declared after it and
// goes first.
struct NetworkRuntime
{
    core::UniquePtr<UdpSocket> socket;
    core::UniquePtr<NetworkManager> manager;

    bool IsActive() const noexcept { return static_cast<bool>(manager); }
};

// Mode 0: an empty runtime. Otherwise a UDP socket on the local port (a server binds every
// interface only when dedicated, a client joining a 127.x host binds 127.0.0.1) and a manager over
// it, started as a server (mode 1) or connected to host:remotePort (ConnectToHost: a name is
// looked up later). Empty, with an Error "Net", when the socket does not open or a client's host
// text is refused.
NetworkRuntime StartNetworking(core::IAllocator& allocator, const NetworkStartup& startup);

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
