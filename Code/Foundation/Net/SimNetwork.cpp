/*
 * Carries datagrams between in-process sockets on a simulated clock. A socket's Send goes to the
 * network's Route, which draws the datagram's fate and queues a copy under its delivery time.
 * Advance moves the clock and passes due records to the receivers' inboxes, where Receive picks
 * them up. Even with no latency, nothing arrives before the next Advance. The sockets share one
 * generator, so an added or dropped send can change the fate of later ones.
 */
#include "Foundation/Net/SimNetwork.h"

#include <cstring>
#include <utility>

namespace foundation::net {

SimDatagramSocket::SimDatagramSocket(SimDatagramNetwork& network, DatagramEndpoint local) noexcept
    : m_network(&network), m_local(local), m_inbox(network.m_sockets.Allocator())
{
}

void SimDatagramSocket::Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes)
{
    m_network->Route(m_local, to, bytes);
}

bool SimDatagramSocket::Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer)
{
    // m_nextInbox is a read cursor, so taking the oldest entry shifts nothing. Entries already
    // read stay in the array until the last one is taken and both are reset.
    if (m_nextInbox >= m_inbox.Size())
        return false;
    Received& r = m_inbox[m_nextInbox++];
    from = r.from;
    buffer = std::move(r.payload);
    if (m_nextInbox == m_inbox.Size())
    {
        m_inbox.Clear();
        m_nextInbox = 0;
    }
    return true;
}

SimDatagramNetwork::SimDatagramNetwork(core::IAllocator& allocator, const SimConditions& conditions)
    : m_allocator(&allocator), m_conditions(conditions), m_random(conditions.seed, kStream), m_inFlight(allocator),
      m_sockets(allocator)
{
}

SimDatagramNetwork::~SimDatagramNetwork() = default;

SimDatagramSocket* SimDatagramNetwork::CreateSocket()
{
    SimDatagramSocket* socket = m_allocator->New<SimDatagramSocket>(*this, DatagramEndpoint{m_nextSocket++});
    if (!socket)
        return nullptr;
    m_sockets.PushBack(core::UniquePtr<SimDatagramSocket>(socket, m_allocator));
    return socket;
}

SimDatagramSocket* SimDatagramNetwork::Find(const DatagramEndpoint& endpoint) const
{
    for (const core::UniquePtr<SimDatagramSocket>& socket : m_sockets)
        if (socket->LocalEndpoint() == endpoint)
            return socket.Get();
    return nullptr;
}

bool SimDatagramNetwork::Chance(float p) noexcept
{
    return p > 0.0f && p > m_random.NextFloat();
}

float SimDatagramNetwork::Jitter() noexcept
{
    if (m_conditions.jitterMs <= 0.0f)
        return 0.0f;
    // Maps a draw from 0..1 to -1..1: with jitterMs 10, a draw of 0.25 gives -5 ms and 0.75 gives
    // +5 ms.
    return (2.0f * m_random.NextFloat() - 1.0f) * m_conditions.jitterMs;
}

void SimDatagramNetwork::Route(const DatagramEndpoint& from, const DatagramEndpoint& to, core::Span<const uint8_t> bytes)
{
    if (Chance(m_conditions.lossChance))
        return;
    const float delay = m_conditions.latencyMs + Jitter();
    // Jitter can exceed the latency: 5 ms with -8 ms of jitter would be due before it was sent, so
    // the delay stops at 0.
    double t = m_now + double(delay > 0.0f ? delay : 0.0f);
    if (Chance(m_conditions.reorderChance))
    {
        // The 1 ms floor lets reordering work without latency too.
        const float span = m_conditions.latencyMs > 1.0f ? m_conditions.latencyMs : 1.0f;
        t += double(span * m_random.NextFloat());
    }
    Enqueue(from, to, bytes, t);
    // The copy's delay counts from the final t, reorder delay included, and its number is higher,
    // so it queues behind the first.
    if (Chance(m_conditions.duplicateChance))
        Enqueue(from, to, bytes, t + double(m_random.NextFloat()));
}

void SimDatagramNetwork::Enqueue(const DatagramEndpoint& from, const DatagramEndpoint& to,
                                 core::Span<const uint8_t> bytes, double t)
{
    InFlight record;
    record.from = from;
    record.to = to;
    record.payload = core::Array<uint8_t>(*m_allocator);
    record.payload.ResizeForOverwrite(bytes.Size());
    // An empty datagram still travels, but memcpy must not be given a null pointer even for zero
    // bytes.
    if (bytes.Size() > 0)
        std::memcpy(record.payload.Data(), bytes.Data(), bytes.Size());
    record.deliveryTime = t;
    record.number = m_nextInFlight++;
    // Behind the last record that leaves earlier (or at t, sent earlier): numbers only grow, so
    // that is the last record whose time is <= t.
    uint64_t at = m_inFlight.Size();
    // With times 5, 8, 8, 12 and t = 8, only 12 is passed and the record goes in at index 3.
    while (at > 0 && m_inFlight[at - 1].deliveryTime > t)
        --at;
    m_inFlight.Insert(at, std::move(record));
}

void SimDatagramNetwork::Advance(float elapsedMs)
{
    m_now += double(elapsedMs);
    // The queue is sorted by time, so the due records form a prefix.
    uint64_t due = 0;
    while (due < m_inFlight.Size() && m_now >= m_inFlight[due].deliveryTime)
        ++due;
    for (uint64_t i = 0; i < due; ++i)
    {
        InFlight& record = m_inFlight[i];
        // The receiver is looked up on delivery, not on sending, so a socket created while the
        // datagram was in flight still gets it.
        if (SimDatagramSocket* socket = Find(record.to))
            socket->m_inbox.PushBack(SimDatagramSocket::Received{record.from, std::move(record.payload)});
    }
    // Remove the delivered prefix in one pass.
    const uint64_t left = m_inFlight.Size() - due;
    for (uint64_t i = 0; i < left; ++i)
        m_inFlight[i] = std::move(m_inFlight[due + i]);
    while (m_inFlight.Size() > left)
        m_inFlight.PopBack();
}

} // namespace foundation::net
