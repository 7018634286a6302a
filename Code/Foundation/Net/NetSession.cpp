#include "Foundation/Net/NetSession.h"

#include <bit>
#include <cmath>
#include <utility>

namespace foundation::net {

NetSession::NetSession(IDatagramSocket& socket, const ReliableConfig& config)
    : m_transport(socket, config), m_timeoutMs(config.timeoutMs)
{
}

NetSession::~NetSession() = default;

void NetSession::StartServer(bool dedicated)
{
    m_role = dedicated ? NetRole::DedicatedServer : NetRole::Server;
    m_ending = ClientEnding::None;
    m_transport.SetAccepting(true);
}

void NetSession::Connect(const DatagramEndpoint& server)
{
    // A client has one server: the one it had is let go (it hears a disconnect), and its peer
    // no longer counts.
    if (IsClient() && m_serverPeer != 0)
    {
        m_transport.Disconnect(m_serverPeer);
        RemovePeer(m_serverPeer);
    }
    m_role = NetRole::Client;
    m_ending = ClientEnding::None;
    m_serverConnected = false;
    m_lastHeardMs = m_timeMs;
    m_clockSynced = false;
    m_clockOffsetMs = 0.0;
    m_serverPeer = m_transport.Connect(server);
}

void NetSession::AwaitServerAddress()
{
    m_role = NetRole::Client;
    m_ending = ClientEnding::None;
    m_serverConnected = false;
    m_serverPeer = 0;
}

void NetSession::EndUnresolved()
{
    if (!IsClient() || m_serverPeer != 0)
        return;
    m_role = NetRole::None;
    m_ending = ClientEnding::Unresolved;
}

void NetSession::Send(uint32_t peer, uint8_t channel, core::Span<const uint8_t> payload, Reliability reliability)
{
    m_transport.Send(peer, channel, payload, reliability);
}

void NetSession::Broadcast(uint8_t channel, core::Span<const uint8_t> payload, Reliability reliability)
{
    for (const NetPeer& p : m_peers)
        m_transport.Send(p.id, channel, payload, reliability);
}

void NetSession::BroadcastExcept(uint32_t peer, uint8_t channel, core::Span<const uint8_t> payload,
                                 Reliability reliability)
{
    for (const NetPeer& p : m_peers)
        if (p.id != peer)
            m_transport.Send(p.id, channel, payload, reliability);
}

void NetSession::Disconnect(uint32_t peer)
{
    m_transport.Disconnect(peer);
    // The transport reports nothing for a local disconnect; left in the list, the peer would still
    // count and be sent to, and the owner would never forget it.
    if (!RemovePeer(peer))
        return;
    NetEvent event;
    event.kind = NetEventKind::Disconnected;
    event.peer = peer;
    QueueEvent(std::move(event));
}

void NetSession::Update(float elapsedMs)
{
    m_timeMs += double(elapsedMs);
    m_transport.Update(elapsedMs);
    TakeTransportEvents();
    if (IsServer() && !m_peers.IsEmpty() && m_timeMs - m_lastTimeSyncMs >= double(m_timeSyncIntervalMs))
    {
        m_lastTimeSyncMs = m_timeMs;
        SendTimeMessage();
        // Sent now, at the time it carries: left for the next Update, it would leave a frame later
        // with a time a frame old, and every client's clock would run that frame behind.
        m_transport.Update(0.0f);
        TakeTransportEvents();
    }
}

void NetSession::TakeTransportEvents()
{
    while (m_transport.Poll(m_incoming))
    {
        if (IsClient() && m_incoming.peer == m_serverPeer)
            TrackServer(m_incoming);
        switch (m_incoming.kind)
        {
        case NetEventKind::Connected:
            AddPeer(m_incoming.peer);
            QueueEvent(std::move(m_incoming));
            break;
        case NetEventKind::Disconnected:
            RemovePeer(m_incoming.peer);
            QueueEvent(std::move(m_incoming));
            break;
        case NetEventKind::Data:
            if (m_incoming.channel == kControlChannel)
                HandleControl(m_incoming);
            else
                QueueEvent(std::move(m_incoming));
            break;
        }
        // A moved-from event is reused for the next poll.
        m_incoming.payload.Clear();
    }
}

void NetSession::TrackServer(const NetEvent& event)
{
    if (event.kind == NetEventKind::Connected)
        m_serverConnected = true;
    if (event.kind != NetEventKind::Disconnected)
    {
        m_lastHeardMs = m_timeMs;
        return;
    }
    // The transport says only that the connection closed: silence for the time-out is its own
    // time-out, anything sooner the server's disconnect.
    if (!m_serverConnected)
        m_ending = ClientEnding::Unreachable;
    else
        m_ending = m_timeMs - m_lastHeardMs >= 0.9 * double(m_timeoutMs) ? ClientEnding::TimedOut : ClientEnding::Closed;
    // A client that can reach nobody is no client: scripts and the game see the role fall back.
    m_role = NetRole::None;
    m_serverConnected = false;
    m_clockSynced = false;
}

void NetSession::SendTimeMessage()
{
    m_writer.Reset();
    m_writer.WriteU8(kControlTime);
    m_writer.WriteU64(std::bit_cast<uint64_t>(m_timeMs));
    const core::Span<const uint8_t> message = m_writer.Data();
    for (const NetPeer& p : m_peers)
        m_transport.Send(p.id, kControlChannel, message, Reliability::Unreliable);
}

bool NetSession::PollEvent(NetEvent& out)
{
    if (m_nextEvent >= m_events.Size())
        return false;
    out = std::move(m_events[m_nextEvent++]);
    if (m_nextEvent == m_events.Size())
    {
        m_events.Clear();
        m_nextEvent = 0;
    }
    return true;
}

void NetSession::QueueEvent(NetEvent&& event) { m_events.PushBack(std::move(event)); }

void NetSession::AddPeer(uint32_t peer)
{
    for (const NetPeer& p : m_peers)
        if (p.id == peer)
            return;
    m_peers.PushBack(NetPeer{peer, m_timeMs});
}

bool NetSession::RemovePeer(uint32_t peer)
{
    for (uint64_t i = 0; i < m_peers.Size(); ++i)
    {
        if (m_peers[i].id == peer)
        {
            m_peers.RemoveAt(i);
            return true;
        }
    }
    return false;
}

void NetSession::HandleControl(const NetEvent& event)
{
    BitReader reader(core::Span<const uint8_t>(event.payload.Data(), event.payload.Size()));
    const uint8_t type = reader.ReadU8();
    // Only a client's own server sets its clock; another connection of the same transport (or a
    // session with no role) has no say in it.
    if (!reader.Ok() || type != kControlTime || !IsClient() || event.peer != m_serverPeer)
        return;
    const double serverTime = std::bit_cast<double>(reader.ReadU64());
    if (!reader.Ok() || !std::isfinite(serverTime))
        return;
    const double estimate = 0.5 * double(m_transport.Stats(event.peer).rttMs) + serverTime - m_timeMs;
    if (!std::isfinite(estimate))
        return;
    const double offset = m_clockSynced ? 0.1 * estimate + 0.9 * m_clockOffsetMs : estimate;
    if (!std::isfinite(offset))
        return;
    m_clockOffsetMs = offset;
    m_clockSynced = true;
}

void NetSession::SetFixedStepMs(float stepMs) noexcept { m_fixedStepMs = stepMs > 0.0f ? stepMs : 1.0f; }

double NetSession::NetworkTimeMs() const noexcept { return IsServer() ? m_timeMs : m_timeMs + m_clockOffsetMs; }

uint64_t NetSession::NetworkTick() const noexcept
{
    double t = NetworkTimeMs();
    if (!(t > 0.0))
        return 0;
    if (t > kMaxTickTimeMs)
        t = kMaxTickTimeMs;
    // A step below 1 ms could still take the quotient past 64 bits.
    const double ticks = t / double(m_fixedStepMs);
    constexpr double kMaxTicks = 18446744073709549568.0; // the largest f64 below 2^64
    return ticks >= kMaxTicks ? uint64_t(kMaxTicks) : uint64_t(ticks);
}

} // namespace foundation::net
