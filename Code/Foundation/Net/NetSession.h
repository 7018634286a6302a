// NetSession: one client or server endpoint of the game protocol over a ReliableTransport it owns.
// It keeps the list of connected peers, gives the game a shared network clock (the server's session
// time, which a client estimates from the time messages the server sends on channel 255) and a
// network tick from a fixed step, and hands every other transport event to its owner through its
// own queue (PollEvent).
//
// Reserved channels: 255 carries session control and never reaches the owner; 254 carries remote
// calls (RpcTable); 253 carries replication. A control message is the type (u8, 0 = time) and, for
// type 0, the server's session time as the 64 bits of its f64 (WriteU64, low half first).
//
// Control messages are outside input: a server ignores them, a client takes them only from its
// server peer, and a time that is not finite (or an estimate that is not) is ignored, so no peer
// can make the clock NaN or infinite.
//
// A client whose server peer is Disconnected (the connect never answered, the server went quiet
// for the transport's time-out or closed the connection) has no role any more: Role() is None, it
// has no peers, and Ending() says how the connection ended until the next Connect or StartServer.
//
// Time is milliseconds (64-bit float) advanced only by Update, by the same amounts as the
// transport's clock. Nothing here blocks or starts a thread. Threads: the owner's; no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/ReliableConfig.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/Net/WireStream.h"

#include <cstdint>

namespace foundation::net {

// The role numbers are part of what scripts and tools see; keep them.
enum class NetRole : uint8_t
{
    None = 0,
    Client = 1,
    Server = 2,
    DedicatedServer = 3,
};

// How a client's connection to its server ended.
enum class ClientEnding : uint8_t
{
    None = 0,        // still connecting or connected, or never a client
    Unreachable = 1, // no answer to the connect requests for the time-out
    TimedOut = 2,    // connected, then nothing heard for the time-out
    Closed = 3,      // connected, then the server closed the connection
    Unresolved = 4,  // the server's name did not resolve
};

struct NetPeer
{
    uint32_t id = 0;
    double connectedAtMs = 0.0; // session time of the Connected event
};

class NetSession
{
public:
    static constexpr uint8_t kControlChannel = 255;
    static constexpr uint8_t kRpcChannel = 254;
    static constexpr uint8_t kReplicationChannel = 253;
    static constexpr uint8_t kControlTime = 0;
    static constexpr uint64_t kTimeMessageBytes = 9;
    // Network times above this are taken as this: the largest f64 range where every integer
    // millisecond is exact, and a quotient that always fits the tick.
    static constexpr double kMaxTickTimeMs = 9007199254740992.0; // 2^53

    // `socket` is not owned and must outlive the session.
    NetSession(IDatagramSocket& socket, const ReliableConfig& config);
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    // Role becomes DedicatedServer or Server; the transport starts accepting connections.
    void StartServer(bool dedicated);
    // Role becomes Client; the server's peer id is the transport's for `server`. A client's
    // earlier server is disconnected first (no event here).
    void Connect(const DatagramEndpoint& server);
    // Role becomes Client with no server yet (its address is being looked up): no peer, nothing
    // sent until Connect.
    void AwaitServerAddress();
    // A client still waiting for its server's address gives up: role None, Ending() Unresolved.
    void EndUnresolved();

    void Send(uint32_t peer, uint8_t channel, core::Span<const uint8_t> payload, Reliability reliability);
    // To every peer in list order.
    void Broadcast(uint8_t channel, core::Span<const uint8_t> payload, Reliability reliability);
    void BroadcastExcept(uint32_t peer, uint8_t channel, core::Span<const uint8_t> payload, Reliability reliability);
    // Closes the connection and, when the peer is in the list, removes it and queues a
    // Disconnected event for it, so the owner's bookkeeping runs as for a remote disconnect.
    void Disconnect(uint32_t peer);

    // Advances session and transport time, takes the transport's events and, on a server with
    // peers, sends the time message when the interval has passed (in this Update, stamped with
    // the time it leaves at).
    void Update(float elapsedMs);
    // The oldest pending event into `out`; false (and `out` untouched) when there is none.
    bool PollEvent(NetEvent& out);

    NetRole Role() const noexcept { return m_role; }
    bool IsServer() const noexcept { return m_role == NetRole::Server || m_role == NetRole::DedicatedServer; }
    bool IsClient() const noexcept { return m_role == NetRole::Client; }
    core::Span<const NetPeer> Peers() const noexcept { return core::Span<const NetPeer>(m_peers.Data(), m_peers.Size()); }
    uint64_t PeerCount() const noexcept { return m_peers.Size(); }
    // A client's server; 0 before Connect.
    uint32_t ServerPeer() const noexcept { return m_serverPeer; }
    // How the last client connection ended; None while one is open.
    ClientEnding Ending() const noexcept { return m_ending; }
    // The transport's time-out, after which a silent server counts as gone.
    float TimeoutMs() const noexcept { return m_timeoutMs; }
    ConnectionStats Stats(uint32_t peer) const { return m_transport.Stats(peer); }
    ReliableTransport& Transport() noexcept { return m_transport; }
    const ReliableTransport& Transport() const noexcept { return m_transport; }
    bool HasClockSync() const noexcept { return m_clockSynced; }
    double SessionTimeMs() const noexcept { return m_timeMs; }
    double ClockOffsetMs() const noexcept { return m_clockOffsetMs; }

    // Values <= 0 and NaN become 1.
    void SetFixedStepMs(float stepMs) noexcept;
    float FixedStepMs() const noexcept { return m_fixedStepMs; }
    void SetTimeSyncIntervalMs(float intervalMs) noexcept { m_timeSyncIntervalMs = intervalMs; }
    float TimeSyncIntervalMs() const noexcept { return m_timeSyncIntervalMs; }

    // A server's session time; otherwise session time + clock offset.
    double NetworkTimeMs() const noexcept;
    // floor(t / step) for t = NetworkTimeMs() > 0 (t capped at kMaxTickTimeMs), else 0.
    uint64_t NetworkTick() const noexcept;

private:
    void AddPeer(uint32_t peer);
    bool RemovePeer(uint32_t peer);
    void HandleControl(const NetEvent& event);
    // Moves what the transport reported into the session's own queue.
    void TakeTransportEvents();
    void QueueEvent(NetEvent&& event);
    void SendTimeMessage();
    // Notes what the client heard from its server; ends the client when the server peer is gone.
    void TrackServer(const NetEvent& event);

    ReliableTransport m_transport;
    NetRole m_role = NetRole::None;
    uint32_t m_serverPeer = 0;
    bool m_serverConnected = false;
    double m_lastHeardMs = 0.0; // session time of the last event from the server peer
    ClientEnding m_ending = ClientEnding::None;
    float m_timeoutMs = 5000.0f;
    double m_timeMs = 0.0;
    core::Array<NetPeer> m_peers; // in order of connection
    // Events [m_nextEvent, size) are pending.
    core::Array<NetEvent> m_events;
    uint64_t m_nextEvent = 0;
    float m_fixedStepMs = 50.0f;
    float m_timeSyncIntervalMs = 250.0f;
    double m_lastTimeSyncMs = -1e9; // so the first time message is due at once
    double m_clockOffsetMs = 0.0;
    bool m_clockSynced = false;
    NetEvent m_incoming; // reused for every transport event
    BitWriter m_writer;
};

} // namespace foundation::net
