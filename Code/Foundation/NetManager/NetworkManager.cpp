#include "Foundation/NetManager/NetworkManager.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/NetManager/NetFacade.h"
#include "Foundation/NetReplication/ReplicationComponents.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Threading/Thread.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <string>

namespace foundation::net {

namespace {

std::atomic<NetworkManager::HostResolver> g_resolver{nullptr};
// Lookups whose thread has not ended, of every endpoint (a closed endpoint's may still wait).
std::atomic<uint32_t> g_lookupsInFlight{0};

bool SystemResolver(const char* host, uint32_t* address)
{
    return core::sys::ResolveHostIPv4(host, address);
}

// The text the resolver may take: not empty, at most kMaxHostBytes, no control byte or space (no
// host name has one, so no lookup is started for it). False with an Error "Net" naming the host
// otherwise.
bool AcceptableHostText(core::StringView host)
{
    bool hasControl = false;
    for (char8_t c : host)
        hasControl = hasControl || uint8_t(c) <= 0x20 || uint8_t(c) == 0x7F;
    if (!hasControl && !host.IsEmpty() && host.Size() <= NetworkManager::kMaxHostBytes)
        return true;
    core::Logf(core::LogLevel::Error, u8"Net", u8"host '{}' does not resolve to an IPv4 address",
               QuoteHostForLog(host));
    return false;
}

// `quoted`: the host as QuoteHostForLog gives it.
void LogNotAPeer(core::StringView quoted)
{
    core::Logf(core::LogLevel::Error, u8"Net", u8"host '{}' is not an address a game peer can have (InvalidArgument)",
               quoted);
}

} // namespace

core::String QuoteHostForLog(core::StringView host)
{
    if (host.Size() <= NetworkManager::kMaxHostBytes)
        return core::EscapeForLog(host);
    // Cut on a character boundary, so the quote stays valid UTF-8.
    uint64_t end = NetworkManager::kMaxHostBytes;
    while (end > 0 && (uint8_t(host[end]) & 0xC0) == 0x80)
        --end;
    core::String quoted = core::EscapeForLog(core::StringView(host.Data(), end));
    quoted.Append(u8"...");
    return quoted;
}

bool IsPeerAddress(uint32_t address) noexcept
{
    return address != 0 && address != 0xFFFFFFFFu;
}

namespace {

// A client talking to this machine needs no socket that other machines can reach.
BindScope ClientScope(uint32_t serverAddress) noexcept
{
    return (serverAddress >> 24) == 127 ? BindScope::Loopback : BindScope::AllInterfaces;
}

// The scope a client socket for `host` binds: 127.0.0.1 for a 127.x address, every interface for
// any other address and for a name (whose address comes later). False, logged, for host text
// JoinServer refuses.
bool ClientScopeFor(core::StringView host, BindScope& scope)
{
    if (!AcceptableHostText(host))
        return false;
    uint32_t address = 0;
    if (!core::sys::ParseIPv4(core::detail::NullTerminated(host).CStr(), &address))
    {
        scope = BindScope::AllInterfaces;
        return true;
    }
    if (!IsPeerAddress(address))
    {
        LogNotAPeer(QuoteHostForLog(host));
        return false;
    }
    scope = ClientScope(address);
    return true;
}

} // namespace

// What the lookup's thread and the manager share. The thread only writes the answer; whichever of
// the two lets go last frees the record.
struct NetworkManager::HostLookup
{
    std::mutex mutex;
    bool done = false;
    bool found = false;
    uint32_t address = 0;
    int holders = 2;
    std::string host;
};

NetworkManager::NetworkManager(IDatagramSocket& socket, const ReliableConfig& config)
    : m_socket(&socket), m_session(socket, config)
{
    m_interpolation.SetHistoryMs(kInterpolationHistoryMs);
    m_maxMessageBytes = config.maxMessageBytes;
}

NetworkManager::NetworkManager(core::UniquePtr<UdpSocket> socket, const ReliableConfig& config)
    : m_boundPort(socket ? socket->BoundPort() : uint16_t(0)),
      m_ownedSocket(static_cast<core::UniquePtr<UdpSocket>&&>(socket)), m_socket(m_ownedSocket.Get()),
      m_session(*m_socket, config)
{
    m_interpolation.SetHistoryMs(kInterpolationHistoryMs);
    m_maxMessageBytes = config.maxMessageBytes;
}

NetworkManager::NetworkManager(core::UniquePtr<WebSocketHybridSocket> socket, const ReliableConfig& config)
    : m_boundPort(socket ? socket->BoundPort() : uint16_t(0)),
      m_webSocketPort(socket ? socket->WebSocketBoundPort() : uint16_t(0)),
      m_ownedSocket(static_cast<core::UniquePtr<WebSocketHybridSocket>&&>(socket)), m_socket(m_ownedSocket.Get()),
      m_hybrid(static_cast<WebSocketHybridSocket*>(m_ownedSocket.Get())), m_session(*m_socket, config)
{
    m_interpolation.SetHistoryMs(kInterpolationHistoryMs);
    m_maxMessageBytes = config.maxMessageBytes;
}

NetworkManager::~NetworkManager()
{
    DropLookup();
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
    BindScope scope = BindScope::Loopback;
    if (!ClientScopeFor(host, scope))
        return core::UniquePtr<NetworkManager>();
    UdpSocket* socket = allocator.New<UdpSocket>(uint16_t(0), scope);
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
    core::UniquePtr<NetworkManager> owned(manager, &allocator);
    if (!manager->ConnectToHost(host, port))
        return core::UniquePtr<NetworkManager>();
    return owned;
}

uint32_t NetworkManager::LookupsInFlight() noexcept
{
    return g_lookupsInFlight.load();
}

bool NetworkManager::ConnectToHost(core::StringView host, uint16_t port)
{
    if (!AcceptableHostText(host))
        return false;
    m_hostText = QuoteHostForLog(host);
    uint32_t address = 0;
    if (!core::sys::ParseIPv4(core::detail::NullTerminated(host).CStr(), &address))
        return BeginLookup(host, port);
    if (!IsPeerAddress(address))
    {
        LogNotAPeer(m_hostText);
        return false;
    }
    ConnectTo(DatagramEndpoint::Udp(address, port));
    return true;
}

NetworkManager::HostResolver NetworkManager::SetHostResolver(HostResolver resolver) noexcept
{
    return g_resolver.exchange(resolver);
}

void NetworkManager::DropLookup()
{
    // A lookup still waiting on its name server keeps only its own half of the record.
    if (!m_lookup)
        return;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_lookup->mutex);
        last = --m_lookup->holders == 0;
    }
    if (last)
        core::DefaultAllocator().Delete(m_lookup);
    m_lookup = nullptr;
}

bool NetworkManager::BeginLookup(core::StringView host, uint16_t port)
{
    DropLookup();
    // Each endpoint has one lookup at most, but a script that joins again and again replaces the
    // endpoint each time while a silent name server keeps the threads of the old ones.
    if (g_lookupsInFlight.fetch_add(1) >= kMaxLookupsInFlight)
    {
        g_lookupsInFlight.fetch_sub(1);
        core::Logf(core::LogLevel::Error, u8"Net", u8"host '{}' not looked up: {} lookups are still waiting for an answer",
                   m_hostText, kMaxLookupsInFlight);
        return false;
    }
    HostLookup* lookup = core::DefaultAllocator().New<HostLookup>();
    if (!lookup)
        return false;
    lookup->host.assign(reinterpret_cast<const char*>(host.Data()), host.Size());
    HostResolver chosen = g_resolver.load();
    if (!chosen)
        chosen = &SystemResolver;
    core::Thread thread([lookup, chosen] {
        uint32_t address = 0;
        const bool found = chosen(lookup->host.c_str(), &address);
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->done = true;
            lookup->found = found;
            lookup->address = address;
            last = --lookup->holders == 0;
        }
        if (last)
            core::DefaultAllocator().Delete(lookup);
        g_lookupsInFlight.fetch_sub(1);
    });
    if (!thread.IsJoinable())
    {
        g_lookupsInFlight.fetch_sub(1);
        core::DefaultAllocator().Delete(lookup);
        return false;
    }
    thread.Detach();
    m_lookup = lookup;
    m_lookupPort = port;
    m_server = DatagramEndpoint();
    m_reported = ClientEnding::None;
    m_session.AwaitServerAddress();
    return true;
}

void NetworkManager::FinishLookup()
{
    HostLookup* lookup = m_lookup;
    bool found = false;
    uint32_t address = 0;
    {
        std::lock_guard<std::mutex> lock(lookup->mutex);
        if (!lookup->done)
            return;
        found = lookup->found;
        address = lookup->address;
        --lookup->holders;
    }
    core::DefaultAllocator().Delete(lookup);
    m_lookup = nullptr;
    if (!found)
    {
        core::Logf(core::LogLevel::Error, u8"Net", u8"host '{}' does not resolve to an IPv4 address", m_hostText);
        m_session.EndUnresolved();
        m_reported = ClientEnding::Unresolved;
        return;
    }
    if (!IsPeerAddress(address))
    {
        LogNotAPeer(m_hostText);
        m_session.EndUnresolved();
        m_reported = ClientEnding::Unresolved;
        return;
    }
    ConnectTo(DatagramEndpoint::Udp(address, m_lookupPort));
}

void NetworkManager::ReportEnding()
{
    const ClientEnding ending = m_session.Ending();
    if (ending == m_reported)
        return;
    m_reported = ending;
    const uint32_t a = m_server.Address();
    const auto address = core::Format(u8"{}.{}.{}.{}:{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                                      m_server.Port());
    const int seconds = int(std::lround(double(m_session.TimeoutMs()) / 1000.0));
    if (ending == ClientEnding::Unreachable)
        core::Logf(core::LogLevel::Warning, u8"Net", u8"could not reach {} (no answer for {} s)", address, seconds);
    else if (ending == ClientEnding::TimedOut)
        core::Logf(core::LogLevel::Warning, u8"Net", u8"lost the connection to {} (no answer for {} s)", address,
                   seconds);
    else if (ending == ClientEnding::Closed)
        core::Logf(core::LogLevel::Warning, u8"Net", u8"lost the connection to {} (the host closed it)", address);
}

void NetworkManager::StartServer(bool dedicated)
{
    DropLookup();
    m_server = DatagramEndpoint();
    m_reported = ClientEnding::None;
    m_session.StartServer(dedicated);
}

void NetworkManager::ConnectTo(const DatagramEndpoint& server)
{
    // An address given now wins over one still being looked up.
    DropLookup();
    m_server = server;
    m_reported = ClientEnding::None;
    // Another server's clock: its states would land behind the old one's and be dropped.
    m_interpolation = InterpolationBuffer();
    m_interpolation.SetHistoryMs(kInterpolationHistoryMs);
    m_session.Connect(server);
}

void NetworkManager::UpdateTransport(float dtMs, const EventHandler& onEvent)
{
    // The transport takes at most ReliableTransport::kMaxDatagramsPerUpdate per update, so a flood
    // cannot hold the frame, and the session's queue holds only what that update delivered.
    m_scriptRpc.ranThisPump = 0;
    if (m_lookup)
        FinishLookup();
    m_session.Update(dtMs);
    ReportEnding();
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
            // A delta the transport would refuse is lost once its baseline has moved, so each
            // message takes what fits and the rest follows in more messages of the same step.
            const uint64_t budget =
                m_maxMessageBytes > kReplicationHeaderBytes ? m_maxMessageBytes - kReplicationHeaderBytes : 1;
            bool more = true;
            while (more)
            {
                m_writer.Reset();
                m_writer.WriteU64(timeBits);
                const uint64_t entries = m_replication.CaptureDelta(*m_scene, peer.id, m_writer, budget);
                if (entries == 0)
                    break;
                m_session.Send(peer.id, NetSession::kReplicationChannel, m_writer.Data(), Reliability::Reliable);
                more = m_replication.CaptureLeftEntries() &&
                       transport.QueuedReliableBytes(peer.id) <= kMaxQueuedBytesForDelta;
            }
        }
    }
    else if (m_session.IsClient())
    {
        m_replication.SampleInterpolation(*m_scene, m_interpolation,
                                          m_session.NetworkTimeMs() - m_interpolationDelayMs);
        ApplyEntityTransforms(*m_scene, m_interpolation);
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
    const core::StringView host(startup.host.Data(), startup.host.Size());
    BindScope scope = startup.dedicated ? BindScope::AllInterfaces : BindScope::Loopback;
    if (!server && !ClientScopeFor(host, scope))
        return runtime;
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
    else if (!manager->ConnectToHost(host, startup.remotePort))
        return NetworkRuntime();
    return runtime;
}

} // namespace foundation::net
