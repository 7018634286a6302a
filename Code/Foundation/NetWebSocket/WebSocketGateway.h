// The browser gateway: WebSocketServerGateway accepts WebSocket connections on a TCP port,
// answers the HTTP upgrade and turns each binary message into one event carrying the client's id;
// WebSocketHybridSocket puts the gateway beside a UdpSocket behind IDatagramSocket, so the reliable
// transport sees a browser as one more datagram endpoint (the top bit set, the client id below) and
// a browser speaks the same packet protocol as a native peer, one datagram per binary message.
//
// Everything is polled on the caller's thread (Pump, or the hybrid socket's Receive); nothing is
// encrypted. Every connection is outside input and is bounded: at most kMaxClients at once and
// maxClientsPerSource from one address (when no slot is free, the handshaking connection that has
// sent the fewest bytes is closed to make room, see Http/ConnectionSlots.h; with none to close, a
// further one is closed as soon as it is accepted), kMaxAcceptsPerPump accepts and kMaxReadPerPump
// bytes read per client per Pump, messages of at most kMaxMessageBytes (one datagram), unsent
// output of at most kMaxOutputBytes (a browser that stops reading is dropped), an upgrade not done
// within handshakeTimeoutMs and an open client silent for idleTimeoutMs are closed. Only pages
// served from this machine (http://127.0.0.1 or http://localhost, any port), clients that send no
// Origin (native programs) and origins the game allows may upgrade. The listener binds where the
// owner asks: loopback unless hosting for the LAN.
//
// A client that breaks the protocol gets a Close frame telling why (RFC 6455 section 7.4.1):
// 1002 for a protocol error, 1003 for a text message, 1008 for a fragmented message (one
// message is one frame here), 1009 for a message over kMaxMessageBytes; a client's own Close is
// answered with its code. After a Close the gateway sends FIN and drops what still arrives for
// up to kCloseLingerMs, so the frame is not lost to a reset.
//
// Threads: the gateway and the hybrid socket belong to the thread that pumps them; no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Net/DatagramSocket.h"

#include <cstdint>

namespace foundation::net {

enum class WsGatewayEventKind : uint8_t
{
    Connected = 0,    // the upgrade succeeded
    Disconnected = 1, // an open client is gone (closed by the browser, a protocol error, a limit or a time-out)
    Data = 2,         // one binary message
};

struct WsGatewayEvent
{
    WsGatewayEventKind kind = WsGatewayEventKind::Connected;
    uint32_t clientId = 0;
    core::Array<uint8_t> payload; // empty except for Data
};

struct WebSocketGatewayConfig
{
    uint16_t port = 0;                     // 0: an ephemeral port
    BindScope scope = BindScope::Loopback; // where the listener accepts connections
    uint64_t handshakeTimeoutMs = 5000;    // from accept to a finished upgrade
    uint64_t idleTimeoutMs = 10000;        // an open client that sends nothing for this long is dropped
    uint64_t maxClientsPerSource = 8;      // held at once from one IPv4 address
};

// A browser peer's endpoint: the top bit set and the client id in the low 32 bits. UDP endpoints
// never have the top bit set.
inline constexpr uint64_t kBrowserEndpointBit = uint64_t(1) << 63;
constexpr DatagramEndpoint BrowserEndpoint(uint32_t clientId) noexcept
{
    return DatagramEndpoint{kBrowserEndpointBit | clientId};
}
constexpr bool IsBrowserEndpoint(const DatagramEndpoint& endpoint) noexcept
{
    return (endpoint.value & kBrowserEndpointBit) != 0;
}

class WebSocketServerGateway
{
public:
    static constexpr uint64_t kMaxClients = 64; // handshaking ones included
    static constexpr uint64_t kMaxAcceptsPerPump = 64;
    static constexpr uint64_t kReadChunk = 4096;
    static constexpr uint64_t kMaxReadPerPump = 65536; // per client
    static constexpr uint64_t kMaxRequestBodyBytes = 4096;
    // One message is one transport datagram, so it is as long as a UDP datagram may be.
    static constexpr uint64_t kMaxMessageBytes = UdpSocket::kReceiveCapacity;
    static constexpr uint64_t kMaxOutputBytes = 262144;
    // How long a closed connection waits for its peer to hang up before it is closed anyway.
    static constexpr uint64_t kCloseLingerMs = 2000;

    struct Impl;

    // The listener opens at once; check IsOpen.
    WebSocketServerGateway(core::IAllocator& allocator, uint16_t port, BindScope scope = BindScope::Loopback);
    WebSocketServerGateway(core::IAllocator& allocator, const WebSocketGatewayConfig& config);
    // Drops queued events and every client (without a close frame) and closes the listener.
    ~WebSocketServerGateway();
    WebSocketServerGateway(const WebSocketServerGateway&) = delete;
    WebSocketServerGateway& operator=(const WebSocketServerGateway&) = delete;

    bool IsOpen() const noexcept;
    uint16_t BoundPort() const noexcept;
    BindScope Scope() const noexcept;
    // Client records, handshaking ones included; closed ones waiting for their peer to hang up
    // are not counted.
    uint64_t ClientCount() const noexcept;

    // Origins besides this machine's pages that may upgrade, compared exactly but without ASCII
    // case (for example "https://game.example"); replaces the earlier list.
    void SetAllowedOrigins(core::Span<const core::StringView> origins);

    // Accepts, serves, times out and prunes clients; queues what happened.
    void Pump();
    // Moves the oldest unread event into `event`; false when none is left.
    bool Poll(WsGatewayEvent& event);
    // One binary frame to an open client; nothing for an unknown, handshaking or closed one. A
    // client whose unsent output would pass kMaxOutputBytes is closed with Disconnected.
    void SendBinary(uint32_t clientId, core::Span<const uint8_t> bytes);
    // An empty Close frame to an open client, then it is dropped; no event is queued.
    void DisconnectClient(uint32_t clientId);

private:
    Impl* m_impl;
    core::IAllocator* m_allocator;
};

// A UdpSocket and a gateway behind one IDatagramSocket. Receive gives UDP datagrams first, then
// pumps the gateway and gives its binary messages; the gateway's connect and disconnect events
// are dropped (a browser joins and leaves through the transport's own packets).
class WebSocketHybridSocket final : public IDatagramSocket
{
public:
    // Both sockets bind in `scope`.
    WebSocketHybridSocket(core::IAllocator& allocator, uint16_t udpPort, uint16_t webSocketPort,
                          BindScope scope = BindScope::Loopback);
    // The UDP socket binds in the gateway's scope.
    WebSocketHybridSocket(core::IAllocator& allocator, uint16_t udpPort, const WebSocketGatewayConfig& gatewayConfig);
    ~WebSocketHybridSocket() override;

    bool IsOpen() const noexcept { return m_udp.IsOpen() && m_gateway.IsOpen(); }
    uint16_t BoundPort() const noexcept { return m_udp.BoundPort(); }
    uint16_t WebSocketBoundPort() const noexcept { return m_gateway.BoundPort(); }
    WebSocketServerGateway& Gateway() noexcept { return m_gateway; }

    // A browser endpoint goes to the gateway as one binary message, anything else over UDP.
    void Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes) override;
    bool Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer) override;
    DatagramEndpoint LocalEndpoint() const override { return m_udp.LocalEndpoint(); }

private:
    UdpSocket m_udp;
    WebSocketServerGateway m_gateway;
    WsGatewayEvent m_event; // reused across Receive calls
};

} // namespace foundation::net
