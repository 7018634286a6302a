#include "Foundation/NetManager/NetworkManager.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"

namespace foundation::net {

namespace {

// Longest host text handed to the resolver (a DNS name is at most 253 bytes).
constexpr uint64_t kMaxHostBytes = 255;

} // namespace

// A manager over a new UDP socket; empty (the socket closed again) when the socket does not open.
core::UniquePtr<NetworkManager> NetworkManager::OpenUdp(core::IAllocator& allocator, uint16_t port, BindScope scope,
                                                        const ReliableConfig& config)
{
    UdpSocket* socket = allocator.New<UdpSocket>(port, scope);
    if (!socket)
        return core::UniquePtr<NetworkManager>();
    if (!socket->IsOpen())
    {
        allocator.Delete(socket);
        return core::UniquePtr<NetworkManager>();
    }
    const uint16_t bound = socket->BoundPort();
    NetworkManager* manager = allocator.New<NetworkManager>(core::UniquePtr<IDatagramSocket>(socket, &allocator),
                                                            bound, uint16_t(0), config);
    return core::UniquePtr<NetworkManager>(manager, manager ? &allocator : nullptr);
}

NetworkManager::NetworkManager(core::UniquePtr<IDatagramSocket> socket, uint16_t boundPort, uint16_t webSocketPort,
                               const ReliableConfig& config)
    : m_boundPort(boundPort), m_webSocketPort(webSocketPort), m_ownedSocket(static_cast<core::UniquePtr<IDatagramSocket>&&>(socket)),
      m_socket(m_ownedSocket.Get()), m_config(config), m_counter(*m_socket), m_transport(m_counter, config)
{
}

NetworkManager::NetworkManager(IDatagramSocket& socket, const ReliableConfig& config)
    : m_socket(&socket), m_config(config), m_counter(socket), m_transport(m_counter, config)
{
}

NetworkManager::~NetworkManager()
{
    m_replication.SetScene(nullptr);
    m_replication.SetSpawnHandler(SpawnHandler());
}

core::UniquePtr<NetworkManager> NetworkManager::HostServer(core::IAllocator& allocator, uint16_t port, bool dedicated,
                                                           const ReliableConfig& config, uint16_t webSocketPort,
                                                           BindScope scope)
{
    (void)webSocketPort;
    core::UniquePtr<NetworkManager> manager = OpenUdp(allocator, port, scope, config);
    if (manager)
        manager->StartServer(dedicated);
    return manager;
}

core::UniquePtr<NetworkManager> NetworkManager::JoinServer(core::IAllocator& allocator, core::StringView host,
                                                           uint16_t port, const ReliableConfig& config)
{
    bool hasNul = false;
    for (char8_t c : host)
        hasNul = hasNul || c == 0;
    uint32_t address = 0;
    const bool resolvable = !hasNul && !host.IsEmpty() && host.Size() <= kMaxHostBytes &&
                            core::sys::ResolveHostIPv4(core::detail::NullTerminated(host).CStr(), &address);
    if (!resolvable)
    {
        // A client that can never reach its server is not an open endpoint.
        core::Logf(core::LogLevel::Error, u8"Net", u8"host '{}' does not resolve to an IPv4 address",
                   core::EscapeForLog(host));
        return core::UniquePtr<NetworkManager>();
    }
    core::UniquePtr<NetworkManager> manager = OpenUdp(allocator, 0, BindScope::AllInterfaces, config);
    if (manager)
        manager->ConnectTo(DatagramEndpoint::Udp(address, port));
    return manager;
}

void NetworkManager::ConnectTo(const DatagramEndpoint& server) noexcept
{
    m_role = NetRole::Client;
    m_server = server;
}

void NetworkManager::UpdateTransport(float dtMs)
{
    // The transport takes at most ReliableTransport::kMaxDatagramsPerUpdate, so a flood cannot
    // hold the frame.
    m_transport.Update(dtMs);
    while (m_transport.Poll(m_discarded))
    {
    }
}

void NetworkManager::SetReplicatedScene(scene::Scene* scene) noexcept
{
    m_scene = scene;
    m_replication.SetScene(scene);
}

} // namespace foundation::net
