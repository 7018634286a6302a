#include "Foundation/NetManager/NetworkManager.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/NetManager/NetFacade.h"
#include "Foundation/NetReplication/ReplicationComponents.h"

#include <bit>
#include <cmath>

namespace foundation::net {

namespace {

// Longest host text handed to the resolver (a DNS name is at most 253 bytes).
constexpr uint64_t kMaxHostBytes = 255;

// The IPv4 address of `host`; false, with an Error "Net" naming the host, when it has none.
bool ResolveHost(core::StringView host, uint32_t& address)
{
    bool hasNul = false;
    for (char8_t c : host)
        hasNul = hasNul || c == 0;
    address = 0;
    if (!hasNul && !host.IsEmpty() && host.Size() <= kMaxHostBytes &&
        core::sys::ResolveHostIPv4(core::detail::NullTerminated(host).CStr(), &address))
        return true;
    // A client that can never reach its server is not an open endpoint.
    core::Logf(core::LogLevel::Error, u8"Net", u8"host '{}' does not resolve to an IPv4 address",
               core::EscapeForLog(host));
    return false;
}

// A client talking to this machine needs no socket that other machines can reach.
BindScope ClientScope(uint32_t serverAddress) noexcept
{
    return (serverAddress >> 24) == 127 ? BindScope::Loopback : BindScope::AllInterfaces;
}

} // namespace

NetworkManager::NetworkManager(IDatagramSocket& socket, const ReliableConfig& config)
    : m_socket(&socket), m_session(socket, config)
{
    m_interpolation.SetHistoryMs(kInterpolationHistoryMs);
}

NetworkManager::NetworkManager(core::UniquePtr<UdpSocket> socket, const ReliableConfig& config)
    : m_boundPort(socket ? socket->BoundPort() : uint16_t(0)),
      m_ownedSocket(static_cast<core::UniquePtr<UdpSocket>&&>(socket)), m_socket(m_ownedSocket.Get()),
      m_session(*m_socket, config)
{
    m_interpolation.SetHistoryMs(kInterpolationHistoryMs);
}

NetworkManager::NetworkManager(core::UniquePtr<WebSocketHybridSocket> socket, const ReliableConfig& config)
    : m_boundPort(socket ? socket->BoundPort() : uint16_t(0)),
      m_webSocketPort(socket ? socket->WebSocketBoundPort() : uint16_t(0)),
      m_ownedSocket(static_cast<core::UniquePtr<WebSocketHybridSocket>&&>(socket)), m_socket(m_ownedSocket.Get()),
      m_hybrid(static_cast<WebSocketHybridSocket*>(m_ownedSocket.Get())), m_session(*m_socket, config)
{
    m_interpolation.SetHistoryMs(kInterpolationHistoryMs);
}

NetworkManager::~NetworkManager()
{
    // A spawn handler may hold on to what its owner gave it; it goes before anything else does.
    m_replication.SetScene(nullptr);
    m_replication.SetSpawnHandler(SpawnHandler());
}

core::UniquePtr<NetworkManager> NetworkManager::HostServer(core::IAllocator& allocator, uint16_t port, bool dedicated,
                                                           const ReliableConfig& config, uint16_t webSocketPort,
                                                           BindScope scope)
{
    NetworkManager* manager = nullptr;
    if (webSocketPort != 0)
    {
        // No fallback to UDP alone: a caller that asked for browser peers would not get them.
        WebSocketHybridSocket* socket = allocator.New<WebSocketHybridSocket>(allocator, port, webSocketPort, scope);
        if (!socket)
            return core::UniquePtr<NetworkManager>();
        if (!socket->IsOpen())
        {
            allocator.Delete(socket);
            return core::UniquePtr<NetworkManager>();
        }
        manager = allocator.New<NetworkManager>(core::UniquePtr<WebSocketHybridSocket>(socket, &allocator), config);
    }
    else
    {
        UdpSocket* socket = allocator.New<UdpSocket>(port, scope);
        if (!socket)
            return core::UniquePtr<NetworkManager>();
        if (!socket->IsOpen())
        {
            allocator.Delete(socket);
            return core::UniquePtr<NetworkManager>();
        }
        manager = allocator.New<NetworkManager>(core::UniquePtr<UdpSocket>(socket, &allocator), config);
    }
    if (!manager)
        return core::UniquePtr<NetworkManager>();
    manager->StartServer(dedicated);
    return core::UniquePtr<NetworkManager>(manager, &allocator);
}

core::UniquePtr<NetworkManager> NetworkManager::JoinServer(core::IAllocator& allocator, core::StringView host,
                                                           uint16_t port, const ReliableConfig& config)
{
    uint32_t address = 0;
    if (!ResolveHost(host, address))
        return core::UniquePtr<NetworkManager>();
    UdpSocket* socket = allocator.New<UdpSocket>(uint16_t(0), ClientScope(address));
    if (!socket)
        return core::UniquePtr<NetworkManager>();
    if (!socket->IsOpen())
    {
        allocator.Delete(socket);
        return core::UniquePtr<NetworkManager>();
    }
    NetworkManager* manager = allocator.New<NetworkManager>(core::UniquePtr<UdpSocket>(socket, &allocator), config);
    if (!manager)
        return core::UniquePtr<NetworkManager>();
    manager->ConnectTo(DatagramEndpoint::Udp(address, port));
    return core::UniquePtr<NetworkManager>(manager, &allocator);
}

void NetworkManager::StartServer(bool dedicated)
{
    m_server = DatagramEndpoint();
    m_session.StartServer(dedicated);
}

void NetworkManager::ConnectTo(const DatagramEndpoint& server)
{
    m_server = server;
    m_session.Connect(server);
}

void NetworkManager::UpdateTransport(float dtMs, const EventHandler& onEvent)
{
    // The transport takes at most ReliableTransport::kMaxDatagramsPerUpdate per update, so a flood
    // cannot hold the frame, and the session's queue holds only what that update delivered.
    m_scriptRpc.ranThisPump = 0;
    m_session.Update(dtMs);
    while (m_session.PollEvent(m_event))
    {
        if (m_event.kind == NetEventKind::Data && m_event.channel == NetSession::kRpcChannel)
        {
            m_rpc.Dispatch(m_event.peer, core::Span<const uint8_t>(m_event.payload.Data(), m_event.payload.Size()));
            continue;
        }
        if (m_event.kind == NetEventKind::Data && m_event.channel == NetSession::kReplicationChannel)
        {
            DispatchReplication(m_event);
            continue;
        }
        if (m_event.kind == NetEventKind::Disconnected)
        {
            m_replication.ForgetPeer(m_event.peer);
            // The transport is done with a browser peer, but its TCP connection and gateway slot
            // would stay until the gateway's own idle time-out: a peer that stops speaking the
            // protocol while keeping the socket open would hold a slot.
            if (m_hybrid)
            {
                const DatagramEndpoint remote = m_session.Transport().RemoteOf(m_event.peer);
                if (IsBrowserEndpoint(remote))
                    m_hybrid->Gateway().DisconnectClient(uint32_t(remote.value & 0xFFFFFFFFu));
            }
        }
        if (onEvent)
            onEvent(m_event);
    }
}

// Replication flows from a server to its clients only; anything else on the channel is a peer's
// forgery and is dropped without touching the scene.
void NetworkManager::DispatchReplication(const NetEvent& event)
{
    if (!m_scene || !m_session.IsClient() || event.peer != m_session.ServerPeer() ||
        event.payload.Size() < kReplicationHeaderBytes)
        return;
    BitReader reader(core::Span<const uint8_t>(event.payload.Data(), event.payload.Size()));
    const double serverTimeMs = std::bit_cast<double>(reader.ReadU64());
    // A time that is not finite would poison the interpolation timelines' order.
    if (!reader.Ok() || !std::isfinite(serverTimeMs))
        return;
    m_replication.ApplyDelta(*m_scene, reader, m_interpolation, serverTimeMs);
}

void NetworkManager::UpdateReplication()
{
    if (!m_scene)
        return;
    if (m_session.IsServer())
    {
        CaptureEntityTransforms(*m_scene);
        const uint64_t timeBits = std::bit_cast<uint64_t>(m_session.NetworkTimeMs());
        ReliableTransport& transport = m_session.Transport();
        for (const NetPeer& peer : m_session.Peers())
        {
            // A peer that does not acknowledge (loss, a stalled client) would otherwise get one more
            // delta every step until the transport refused them, and a refused delta is lost while
            // the baseline says it was sent. Skipping keeps the baseline, so nothing is lost.
            if (transport.QueuedReliableBytes(peer.id) > kMaxQueuedBytesForDelta)
                continue;
            m_writer.Reset();
            m_writer.WriteU64(timeBits);
            if (m_replication.CaptureDelta(*m_scene, peer.id, m_writer) != 0)
                m_session.Send(peer.id, NetSession::kReplicationChannel, m_writer.Data(), Reliability::Reliable);
        }
    }
    else if (m_session.IsClient())
    {
        m_replication.SampleInterpolation(*m_scene, m_interpolation,
                                          m_session.NetworkTimeMs() - m_interpolationDelayMs);
        ApplyEntityTransforms(*m_scene);
    }
}

void NetworkManager::Update(float dtMs, const EventHandler& onEvent)
{
    UpdateTransport(dtMs, onEvent);
    UpdateReplication();
}

void NetworkManager::SetReplicatedScene(scene::Scene* scene)
{
    m_scene = scene;
    m_replication.SetScene(scene);
    if (!scene)
        return;
    if (m_session.IsServer())
        m_replication.AssignSceneNetworkIds(*scene);
    else
        m_replication.RegisterAuthoredEntities(*scene);
}

NetworkRuntime StartNetworking(core::IAllocator& allocator, const NetworkStartup& startup)
{
    NetworkRuntime runtime;
    if (startup.mode == 0)
        return runtime;
    RegisterNetScriptFacade();
    const bool server = startup.mode == 1;
    uint32_t address = 0;
    BindScope scope = startup.dedicated ? BindScope::AllInterfaces : BindScope::Loopback;
    if (!server)
    {
        if (!ResolveHost(core::StringView(startup.host.Data(), startup.host.Size()), address))
            return runtime;
        scope = ClientScope(address);
    }
    UdpSocket* socket = allocator.New<UdpSocket>(startup.localPort, scope);
    runtime.socket = core::UniquePtr<UdpSocket>(socket, socket ? &allocator : nullptr);
    // A runtime over a socket that did not open would look active and never send or receive.
    if (!socket || !socket->IsOpen())
    {
        core::Logf(core::LogLevel::Error, u8"Net", u8"failed to open a UDP socket on port {}", startup.localPort);
        return NetworkRuntime();
    }
    NetworkManager* manager = allocator.New<NetworkManager>(*socket, startup.transport);
    if (!manager)
        return NetworkRuntime();
    runtime.manager = core::UniquePtr<NetworkManager>(manager, &allocator);
    if (server)
        manager->StartServer(startup.dedicated);
    else
        manager->ConnectTo(DatagramEndpoint::Udp(address, startup.remotePort));
    return runtime;
}

} // namespace foundation::net
