#include "Foundation/Net/ReliableTransport.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"

#include <chrono>

#include <cstring>
#include <utility>

namespace foundation::net {

namespace {

enum PacketType : uint8_t
{
    kConnectRequest = 0,
    kConnectAccept = 1,
    kData = 2,
    kDisconnect = 3,
};

enum State : uint8_t
{
    kConnecting = 0,
    kConnected = 1,
    kClosed = 2,
};

// Budget a message takes in a packet beyond its payload: enough for its widest header.
constexpr int64_t kReliableOverhead = 24;
constexpr int64_t kUnreliableOverhead = 12;

constexpr uint64_t kControlBytes = 3;
constexpr uint64_t kControlWordBytes = kControlBytes + 8;

// The u64 after the 3-byte header: `none` when the datagram is the header alone, false when it is
// any other length but a header and a word (or longer).
bool ReadWord(core::Span<const uint8_t> bytes, uint64_t none, uint64_t& word)
{
    if (bytes.Size() == kControlBytes)
    {
        word = none;
        return true;
    }
    if (bytes.Size() < kControlWordBytes)
        return false;
    word = 0;
    for (uint32_t i = 0; i < 8; ++i)
        word |= uint64_t(bytes[kControlBytes + i]) << (8 * i);
    return true;
}

constexpr uint64_t Rotl(uint64_t x, int b) noexcept
{
    return (x << b) | (x >> (64 - b));
}

constexpr void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) noexcept
{
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
}

void CopyInto(core::Array<uint8_t>& to, core::Span<const uint8_t> from)
{
    to.ResizeForOverwrite(from.Size());
    if (from.Size() > 0)
        std::memcpy(to.Data(), from.Data(), from.Size());
}

} // namespace

ReliableTransport::ReliableTransport(IDatagramSocket& socket, const ReliableConfig& config)
    : m_socket(socket), m_config(config)
{
    uint64_t keys[4] = {};
    if (!core::sys::FillEntropy(keys, sizeof(keys)))
    {
        // No system entropy: the clock and this object's address are weak, but still unknown to
        // a remote sender, and cookies stay per run.
        core::Logf(core::LogLevel::Warning, u8"Net", u8"no system entropy for the handshake keys - using the clock");
        const uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(this));
        for (uint64_t i = 0; i < 4; ++i)
            keys[i] = KeyedHash(t, a, i, uint64_t(std::chrono::system_clock::now().time_since_epoch().count()));
    }
    SetSecretKeys(keys[0], keys[1], keys[2], keys[3]);
}

void ReliableTransport::SetSecretKeys(uint64_t cookie0, uint64_t cookie1, uint64_t token0, uint64_t token1) noexcept
{
    m_cookieKey[0] = cookie0;
    m_cookieKey[1] = cookie1;
    m_tokenKey[0] = token0;
    m_tokenKey[1] = token1;
}

uint64_t ReliableTransport::KeyedHash(uint64_t key0, uint64_t key1, uint64_t word0, uint64_t word1) noexcept
{
    uint64_t v0 = key0 ^ 0x736F6D6570736575ull;
    uint64_t v1 = key1 ^ 0x646F72616E646F6Dull;
    uint64_t v2 = key0 ^ 0x6C7967656E657261ull;
    uint64_t v3 = key1 ^ 0x7465646279746573ull;
    for (const uint64_t m : {word0, word1})
    {
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    const uint64_t last = uint64_t(16) << 56; // the message length; no bytes left over
    v3 ^= last;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i)
        SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t ReliableTransport::CookieFor(const DatagramEndpoint& from, uint64_t slot) const noexcept
{
    const uint64_t cookie = KeyedHash(m_cookieKey[0], m_cookieKey[1], from.value, slot);
    return cookie != 0 ? cookie : 1;
}

// Nothing is looked up or kept: the cookie is made again from the sender and the clock.
bool ReliableTransport::CookieValid(const DatagramEndpoint& from, uint64_t cookie) const noexcept
{
    const uint64_t slot = uint64_t(m_now / kCookieSlotMs);
    return cookie == CookieFor(from, slot) || (slot > 0 && cookie == CookieFor(from, slot - 1));
}

ReliableTransport::~ReliableTransport() = default;

uint32_t ReliableTransport::FragPayloadLimit() const noexcept
{
    return m_config.maxDatagramBytes > 65 ? m_config.maxDatagramBytes - 64 : 1;
}

uint32_t ReliableTransport::MaxFragmentCount() const noexcept
{
    const uint64_t limit = FragPayloadLimit();
    const uint64_t count = (uint64_t(m_config.maxMessageBytes) + limit - 1) / limit;
    return count > 0 ? uint32_t(count) : 1u;
}

ReliableTransport::Connection* ReliableTransport::FindByPeer(uint32_t peer)
{
    for (Connection& c : m_connections)
        if (c.peer == peer)
            return &c;
    return nullptr;
}

const ReliableTransport::Connection* ReliableTransport::FindByPeer(uint32_t peer) const
{
    for (const Connection& c : m_connections)
        if (c.peer == peer)
            return &c;
    return nullptr;
}

ReliableTransport::Connection* ReliableTransport::FindByRemote(const DatagramEndpoint& remote)
{
    for (Connection& c : m_connections)
        if (c.remote == remote)
            return &c;
    return nullptr;
}

uint32_t ReliableTransport::LiveConnections() const
{
    uint32_t live = 0;
    for (const Connection& c : m_connections)
        live += c.state != kClosed ? 1u : 0u;
    return live;
}

ReliableTransport::Connection& ReliableTransport::OpenConnection(const DatagramEndpoint& remote)
{
    Connection& c = m_connections.EmplaceBack();
    c.peer = m_nextPeerId++;
    c.remote = remote;
    ResetConnection(c);
    return c;
}

void ReliableTransport::ResetConnection(Connection& c)
{
    c.state = kConnecting;
    c.nextSequence = 0;
    c.latestReceived = 0;
    c.ackBits = 0;
    c.receivedAny = false;
    c.history.Resize(kHistorySize);
    c.unackedPackets = 0;
    // Room for the most reliable messages one packet can carry, so sending never allocates.
    const uint64_t perPacket = m_config.maxDatagramBytes / uint64_t(kReliableOverhead) + 1;
    for (SentPacket& p : c.history)
    {
        p.acknowledged = true;
        p.reliableIds.Clear();
        if (p.reliableIds.Capacity() < perPacket)
            p.reliableIds.Reserve(perPacket);
    }
    c.nextMessageId = 0;
    c.nextFragmentGroup = 0;
    c.reliableQueue.Clear();
    c.reliableHead = 0;
    c.queuedReliableBytes = 0;
    c.unreliableQueue.Clear();
    c.expectedId = 0;
    for (BufferedIn& b : c.ahead)
        b.occupied = false;
    c.aheadCount = 0;
    c.aheadBytes = 0;
    c.reassembling = false;
    c.reassembly.Clear();
    c.smoothedRtt = 0.0;
    c.timeLastReceived = m_now;
    c.timeLastSent = -1000.0;
    c.timeLastConnectRequest = -1000.0;
    c.ackPending = false;
    c.ackAnswered = false;
    c.answerNow = false;
    c.receivedSinceSend = false;
    c.token = 0;
    c.cookie = 0;
    c.timeClosed = 0.0;
    c.warnedQueueFull = false;
    c.ackSeen = false;
}

// Nothing queued on a closed connection is ever sent or delivered, so its memory goes at once.
void ReliableTransport::Close(Connection& c)
{
    c.state = kClosed;
    c.timeClosed = m_now;
    c.reliableQueue.Destroy();
    c.reliableHead = 0;
    c.queuedReliableBytes = 0;
    c.unreliableQueue.Destroy();
    c.ahead.Destroy();
    c.aheadCount = 0;
    c.aheadBytes = 0;
    c.reassembling = false;
    c.reassembly.Destroy();
    c.history.Destroy();
}

uint32_t ReliableTransport::Connect(const DatagramEndpoint& remote)
{
    Connection* c = FindByRemote(remote);
    if (c)
        ResetConnection(*c);
    else
        c = &OpenConnection(remote);
    SendConnectRequest(*c);
    return c->peer;
}

uint64_t ReliableTransport::QueuedReliableBytes(uint32_t peer) const
{
    const Connection* c = FindByPeer(peer);
    return c ? c->queuedReliableBytes : 0;
}

DatagramEndpoint ReliableTransport::RemoteOf(uint32_t peer) const
{
    const Connection* c = FindByPeer(peer);
    return c ? c->remote : DatagramEndpoint();
}

void ReliableTransport::Send(uint32_t peer, uint8_t channel, core::Span<const uint8_t> payload, Reliability reliability)
{
    Connection* c = FindByPeer(peer);
    if (!c || c->state == kClosed)
        return;
    const uint64_t size = payload.Size();
    if (size > m_config.maxMessageBytes)
    {
        core::Logf(core::LogLevel::Warning, u8"Net", u8"message {} B exceeds maxMessageBytes {} - dropped", size,
                   m_config.maxMessageBytes);
        return;
    }
    const uint64_t limit = FragPayloadLimit();
    if (reliability != Reliability::Reliable)
    {
        if (size > limit)
        {
            core::Logf(core::LogLevel::Warning, u8"Net", u8"unreliable message {} B exceeds one datagram ({} B) - dropped",
                       size, limit);
            return;
        }
        OutMessage& m = c->unreliableQueue.EmplaceBack();
        m.channel = channel;
        CopyInto(m.payload, payload);
        return;
    }
    if (c->queuedReliableBytes + size > kMaxQueuedReliableBytes)
    {
        if (!c->warnedQueueFull)
            core::Logf(core::LogLevel::Warning, u8"Net", u8"reliable queue of peer {} full - message dropped", peer);
        c->warnedQueueFull = true;
        return;
    }
    c->queuedReliableBytes += size;
    if (size <= limit)
    {
        OutMessage& m = c->reliableQueue.EmplaceBack();
        m.channel = channel;
        m.reliable = true;
        m.messageId = c->nextMessageId++;
        CopyInto(m.payload, payload);
        return;
    }
    const uint32_t count = uint32_t((size + limit - 1) / limit);
    const uint32_t group = c->nextFragmentGroup++;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t begin = uint64_t(i) * limit;
        const uint64_t end = begin + limit < size ? begin + limit : size;
        OutMessage& m = c->reliableQueue.EmplaceBack();
        m.channel = channel;
        m.reliable = true;
        m.messageId = c->nextMessageId++;
        m.fragment = true;
        m.fragmentGroup = group;
        m.fragmentIndex = i;
        m.fragmentCount = count;
        CopyInto(m.payload, core::Span<const uint8_t>(payload.Data() + begin, end - begin));
    }
}

void ReliableTransport::Disconnect(uint32_t peer)
{
    Connection* c = FindByPeer(peer);
    if (!c || c->state == kClosed)
        return;
    if (c->token != 0)
        SendControlWord(*c, kDisconnect, c->token);
    else
        SendControl(*c, kDisconnect);
    Close(*c);
}

bool ReliableTransport::Poll(NetEvent& out)
{
    if (m_nextEvent >= m_eventCount)
        return false;
    NetEvent& e = m_events[m_nextEvent++];
    out.kind = e.kind;
    out.peer = e.peer;
    out.channel = e.channel;
    std::swap(out.payload, e.payload);
    if (m_nextEvent == m_eventCount)
    {
        m_nextEvent = 0;
        m_eventCount = 0;
    }
    return true;
}

ConnectionStats ReliableTransport::Stats(uint32_t peer) const
{
    const Connection* c = FindByPeer(peer);
    if (!c)
        return ConnectionStats();
    return ConnectionStats{float(c->smoothedRtt), c->bytesSent, c->bytesReceived};
}

NetEvent& ReliableTransport::PushEvent(NetEventKind kind, uint32_t peer, uint8_t channel)
{
    if (m_eventCount == m_events.Size())
        m_events.EmplaceBack();
    NetEvent& e = m_events[m_eventCount++];
    e.kind = kind;
    e.peer = peer;
    e.channel = channel;
    e.payload.Clear();
    return e;
}

void ReliableTransport::Update(float elapsedMs)
{
    m_now += double(elapsedMs);
    m_newThisUpdate = 0;
    ++m_updateCount;
    // Everything an update sends (answers, data and acknowledgements) leaves in one hand-over.
    m_socket.BeginBatch();
    ReceiveAll();
    for (Connection& c : m_connections)
        UpdateConnection(c);
    m_socket.EndBatch();
    FreeExpiredRecords();
}

void ReliableTransport::ReceiveAll()
{
    DatagramEndpoint from;
    for (uint32_t n = 0; n < kMaxDatagramsPerUpdate && m_socket.Receive(from, m_receiveBuffer); ++n)
        HandlePacket(from, core::Span<const uint8_t>(m_receiveBuffer.Data(), m_receiveBuffer.Size()));
}

// A closed record is kept a time-out long, so late datagrams of the old connection find it and are
// ignored, then freed: a server that sees many peers come and go does not grow.
void ReliableTransport::FreeExpiredRecords()
{
    for (uint64_t i = 0; i < m_connections.Size();)
    {
        const Connection& c = m_connections[i];
        if (c.state == kClosed && m_now - c.timeClosed >= double(m_config.timeoutMs))
            m_connections.RemoveAt(i);
        else
            ++i;
    }
}

void ReliableTransport::UpdateConnection(Connection& c)
{
    if (c.state == kClosed)
        return;
    if (m_now - c.timeLastReceived > double(m_config.timeoutMs))
    {
        Close(c);
        PushEvent(NetEventKind::Disconnected, c.peer, 0);
        return;
    }
    if (c.state == kConnecting)
    {
        if (m_now - c.timeLastConnectRequest >= double(m_config.connectRetryMs))
        {
            // A cookie that may have gone stale is dropped: the plain request fetches a new one.
            if (c.cookie != 0 && m_now - c.timeCookie >= kCookieSlotMs)
                c.cookie = 0;
            SendConnectRequest(c);
        }
        return;
    }
    const double rto = ResendTimeout(c);
    const bool ackDue = c.answerNow || (c.ackPending && c.ackPendingUpdate < m_updateCount);
    if (!(ackDue || AnyReliableDue(c, rto) || !c.unreliableQueue.IsEmpty() ||
          m_now - c.timeLastSent >= double(m_config.keepAliveMs)))
        return;
    // More packets while due reliable messages remain, so one connection is not held to one
    // datagram per frame; a packet that carried none means the rest cannot go now.
    uint32_t carried = SendDataPacket(c);
    for (uint32_t k = 1; k < kMaxPacketsPerUpdate && carried > 0 && AnyReliableDue(c, rto); ++k)
        carried = SendDataPacket(c);
}

double ReliableTransport::ResendTimeout(const Connection& c) const
{
    double r = c.smoothedRtt > 0.0 ? 1.5 * c.smoothedRtt : double(m_config.minRtoMs);
    if (r < double(m_config.minRtoMs))
        r = double(m_config.minRtoMs);
    else if (r > double(m_config.maxRtoMs))
        r = double(m_config.maxRtoMs);
    return r;
}

// Only the kAheadWindow ids from the oldest unacknowledged message are sent: the peer holds no
// more ahead of order, and ids never alias in flight however long the queue is.
bool ReliableTransport::InSendWindow(const Connection& c, const OutMessage& m) const
{
    const uint16_t oldest = c.reliableQueue[c.reliableHead].messageId;
    return uint16_t(m.messageId - oldest) < kAheadWindow;
}

bool ReliableTransport::AnyReliableDue(const Connection& c, double rto) const
{
    for (uint64_t i = c.reliableHead; i < c.reliableQueue.Size(); ++i)
    {
        const OutMessage& m = c.reliableQueue[i];
        if (m.acknowledged)
            continue;
        if (!InSendWindow(c, m))
            return false;
        if (m_now - m.timeLastSent >= rto)
            return true;
    }
    return false;
}

void ReliableTransport::SendConnectRequest(Connection& c)
{
    if (c.cookie != 0 && !c.remote.IsStreamPeer())
        SendControlWord(c, kConnectRequest, c.cookie);
    else
        SendControl(c, kConnectRequest);
    c.timeLastConnectRequest = m_now;
}

void ReliableTransport::SendControlWord(Connection& c, uint8_t type, uint64_t word)
{
    uint8_t bytes[kControlWordBytes] = {uint8_t(m_config.protocolId), uint8_t(m_config.protocolId >> 8), type};
    for (uint32_t i = 0; i < 8; ++i)
        bytes[kControlBytes + i] = uint8_t(word >> (8 * i));
    RawSend(c, core::Span<const uint8_t>(bytes, kControlWordBytes));
}

void ReliableTransport::SendAccept(Connection& c)
{
    if (c.token != 0)
        SendControlWord(c, kConnectAccept, c.token);
    else
        SendControl(c, kConnectAccept);
}

void ReliableTransport::SendControl(Connection& c, uint8_t type)
{
    const uint8_t bytes[kControlBytes] = {uint8_t(m_config.protocolId), uint8_t(m_config.protocolId >> 8), type};
    RawSend(c, core::Span<const uint8_t>(bytes, kControlBytes));
}

void ReliableTransport::RawSend(Connection& c, core::Span<const uint8_t> bytes)
{
    m_socket.Send(c.remote, bytes);
    c.bytesSent += uint32_t(bytes.Size());
    c.timeLastSent = m_now;
}

uint32_t ReliableTransport::SendDataPacket(Connection& c)
{
    BitWriter& w = m_writer;
    w.Reset();
    const uint16_t sequence = c.nextSequence++;
    w.WriteU16(m_config.protocolId);
    w.WriteU8(kData);
    w.WriteU16(sequence);
    w.WriteU16(c.latestReceived);
    w.WriteU32(c.ackBits);

    int64_t budget = int64_t(m_config.maxDatagramBytes);
    const double rto = ResendTimeout(c);
    m_chosen.Clear();
    for (uint64_t i = c.reliableHead; i < c.reliableQueue.Size(); ++i)
    {
        OutMessage& m = c.reliableQueue[i];
        if (m.acknowledged)
            continue;
        if (!InSendWindow(c, m))
            break;
        if (m_now - m.timeLastSent < rto)
            continue;
        const int64_t cost = int64_t(m.payload.Size()) + kReliableOverhead;
        if (cost > budget)
        {
            // It leads the next packet: its bytes, queued long ago, come in from memory while
            // this packet is written.
            for (uint64_t at = 0; at < m.payload.Size(); at += 64)
                __builtin_prefetch(m.payload.Data() + at);
            break;
        }
        budget -= cost;
        m_chosen.PushBack(uint32_t(i));
        m.timeLastSent = m_now;
    }
    uint64_t unreliable = 0;
    for (const OutMessage& m : c.unreliableQueue)
    {
        const int64_t cost = int64_t(m.payload.Size()) + kUnreliableOverhead;
        if (cost > budget)
            break;
        budget -= cost;
        ++unreliable;
    }

    w.WriteVarU32(uint32_t(m_chosen.Size() + unreliable));
    for (uint32_t index : m_chosen)
    {
        const OutMessage& m = c.reliableQueue[index];
        w.WriteU8(m.channel);
        w.WriteBool(true);
        w.WriteU16(m.messageId);
        w.WriteBool(m.fragment);
        if (m.fragment)
        {
            w.WriteVarU32(m.fragmentGroup);
            w.WriteVarU32(m.fragmentIndex);
            w.WriteVarU32(m.fragmentCount);
        }
        w.WriteVarU32(uint32_t(m.payload.Size()));
        w.WriteBytes(m.payload);
    }
    for (uint64_t i = 0; i < unreliable; ++i)
    {
        const OutMessage& m = c.unreliableQueue[i];
        w.WriteU8(m.channel);
        w.WriteBool(false);
        w.WriteVarU32(uint32_t(m.payload.Size()));
        w.WriteBytes(m.payload);
    }
    // Unreliable messages that did not fit are dropped, never carried over.
    c.unreliableQueue.Clear();
    const bool carriedMessages = m_chosen.Size() + unreliable > 0;
    RecordSent(c, sequence, carriedMessages || !c.receivedSinceSend || c.ackAnswered, carriedMessages);
    // Whatever the packet carries, it acknowledges everything received so far.
    c.ackPending = false;
    c.ackAnswered = false;
    c.answerNow = false;
    c.receivedSinceSend = false;
    RawSend(c, w.Data());
    return uint32_t(m_chosen.Size());
}

void ReliableTransport::RecordSent(Connection& c, uint16_t sequence, bool timed, bool carriedMessages)
{
    // Sequences are consecutive, so the ring slot of a sequence holds it until 256 newer ones went.
    SentPacket& p = c.history[sequence % kHistorySize];
    c.ackSeen = false; // the new packet may be what a repeated acknowledgement names
    if (p.acknowledged)
        ++c.unackedPackets; // else it replaces a packet never acknowledged, still one waiting
    p.sequence = sequence;
    p.timeSent = m_now;
    p.acknowledged = false;
    p.timed = timed;
    p.carriedMessages = carriedMessages;
    p.reliableIds.Clear();
    for (uint32_t index : m_chosen)
        p.reliableIds.PushBack(c.reliableQueue[index].messageId);
}

void ReliableTransport::HandlePacket(const DatagramEndpoint& from, core::Span<const uint8_t> bytes)
{
    BitReader reader(bytes);
    const uint16_t protocol = reader.ReadU16();
    const uint8_t type = reader.ReadU8();
    if (!reader.Ok() || protocol != m_config.protocolId)
        return;
    Connection* c = FindByRemote(from);
    if (type == kDisconnect)
    {
        uint64_t token = 0;
        if (!c || c->state == kClosed || !ReadWord(bytes, 0, token) || token != c->token)
            return;
        Close(*c);
        PushEvent(NetEventKind::Disconnected, c->peer, 0);
        return;
    }
    if (type == kConnectAccept)
    {
        uint64_t token = 0;
        if (!c || c->state == kClosed || !ReadWord(bytes, 0, token))
            return;
        if (c->state == kConnecting)
        {
            c->token = token;
            c->state = kConnected;
            c->timeLastReceived = m_now;
            PushEvent(NetEventKind::Connected, c->peer, 0);
        }
        else if (token == c->token)
        {
            c->timeLastReceived = m_now;
        }
        return;
    }
    if (type == kConnectRequest)
    {
        uint64_t cookie = 0;
        if (ReadWord(bytes, 0, cookie))
            HandleConnectRequest(c, from, cookie);
        return;
    }
    if (!c || c->state == kClosed)
        return;
    HandleData(*c, reader, bytes.Size());
}

void ReliableTransport::HandleConnectRequest(Connection* c, const DatagramEndpoint& from, uint64_t cookie)
{
    // From the address this side connects to, a cookie is that host's challenge: the request goes
    // again at once with it (once per cookie, so a repeated challenge adds no traffic).
    if (c && c->state == kConnecting && cookie != 0)
    {
        if (cookie != c->cookie)
        {
            c->cookie = cookie;
            c->timeCookie = m_now;
            SendConnectRequest(*c);
        }
        return;
    }
    if (!m_accepting)
        return;
    const bool stream = from.IsStreamPeer();
    if (!stream)
    {
        if (cookie == 0)
        {
            // The challenge is the request with the sender's cookie; nothing is kept.
            uint8_t bytes[kControlWordBytes] = {uint8_t(m_config.protocolId), uint8_t(m_config.protocolId >> 8),
                                                kConnectRequest};
            const uint64_t made = CookieFor(from, uint64_t(m_now / kCookieSlotMs));
            for (uint32_t i = 0; i < 8; ++i)
                bytes[kControlBytes + i] = uint8_t(made >> (8 * i));
            m_socket.Send(from, core::Span<const uint8_t>(bytes, kControlWordBytes));
            return;
        }
        if (!CookieValid(from, cookie))
            return;
    }
    // The address is proven: by its cookie, or by the stream it came over.
    if (c && c->state != kClosed)
    {
        // A repeated request (our accept was lost): answer again, change nothing.
        c->timeLastReceived = m_now;
        SendAccept(*c);
        return;
    }
    // New, or the peer of a closed record coming back: a fresh connection. Over the caps the
    // request gets no answer at all.
    if (m_newThisUpdate >= kMaxNewConnectionsPerUpdate || LiveConnections() >= kMaxLiveConnections)
        return;
    if (c)
        m_connections.RemoveAt(uint64_t(c - m_connections.Data()));
    Connection& fresh = OpenConnection(from);
    fresh.state = kConnected;
    if (!stream)
    {
        // A keyed hash of a count is as unpredictable as the key; 0 is kept for "no token".
        const uint64_t token = KeyedHash(m_tokenKey[0], m_tokenKey[1], m_tokensMade++, from.value);
        fresh.token = token != 0 ? token : 1;
    }
    ++m_newThisUpdate;
    SendAccept(fresh);
    PushEvent(NetEventKind::Connected, fresh.peer, 0);
}

void ReliableTransport::HandleData(Connection& c, BitReader& reader, uint64_t size)
{
    c.bytesReceived += uint32_t(size);
    c.timeLastReceived = m_now;
    const uint16_t sequence = reader.ReadU16();
    const uint16_t ack = reader.ReadU16();
    const uint32_t ackBits = reader.ReadU32();
    if (!reader.Ok())
        return;
    const uint32_t acked = ProcessAcks(c, ack, ackBits);
    const uint32_t count = reader.ReadVarU32();
    if (count > 0)
    {
        if (!c.ackPending)
            c.ackPendingUpdate = m_updateCount;
        c.ackPending = true;
    }
    else if (acked == kAckedNone || (acked & kAckedMessages) != 0)
    {
        // Nothing in it: a keep-alive, or the first acknowledgement of a packet of ours that
        // carried messages, answered now: its sender timed it, and a peer that only receives has
        // no other packet for its round trip. One that acknowledged only packets of ours without
        // messages (answers themselves) gets no answer, or two peers would trade them forever.
        c.answerNow = true;
    }
    // The packet is acknowledged only when all of it was read and every reliable message in it was
    // taken: a message refused for room must come again, and an acknowledged packet never does.
    bool acknowledge = reader.Ok();
    for (uint32_t i = 0; i < count && acknowledge; ++i)
    {
        InMessage m;
        m.channel = reader.ReadU8();
        const bool reliable = reader.ReadBool();
        uint16_t id = 0;
        if (reliable)
        {
            id = reader.ReadU16();
            m.fragment = reader.ReadBool();
            if (m.fragment)
            {
                m.group = reader.ReadVarU32();
                m.index = reader.ReadVarU32();
                m.count = reader.ReadVarU32();
            }
        }
        const uint32_t length = reader.ReadVarU32();
        if (!reader.Ok() || length > m_config.maxDatagramBytes || uint64_t(length) * 8 > reader.RemainingBits())
        {
            acknowledge = false;
            break;
        }
        if (reliable)
        {
            m_scratch.ResizeForOverwrite(length);
            reader.ReadBytes(core::Span<uint8_t>(m_scratch.Data(), length));
            if (!DeliverReliable(c, id, m, m_scratch))
                acknowledge = false;
        }
        else
        {
            NetEvent& e = PushEvent(NetEventKind::Data, c.peer, m.channel);
            e.payload.ResizeForOverwrite(length);
            reader.ReadBytes(core::Span<uint8_t>(e.payload.Data(), length));
        }
    }
    if (acknowledge)
    {
        // The first acknowledgement of a packet with messages is answered by the peer at once.
        if (UpdateReceivedhistory(c, sequence) && count > 0)
            c.ackAnswered = true;
        c.receivedSinceSend = true;
    }
}

uint32_t ReliableTransport::ProcessAcks(Connection& c, uint16_t ack, uint32_t bits)
{
    // Nothing waits for an acknowledgement (a quiet exchange), or the same one came before: there
    // is nothing to find.
    if (c.unackedPackets == 0 || (c.ackSeen && c.seenAck == ack && c.seenAckBits == bits))
        return kAckedNone;
    c.ackSeen = true;
    c.seenAck = ack;
    c.seenAckBits = bits;
    uint32_t found = AckOne(c, ack);
    for (uint32_t i = 0; i < 32 && c.unackedPackets > 0; ++i)
        if (bits & (1u << i))
            found |= AckOne(c, uint16_t(ack - 1 - i));
    CompactReliableQueue(c);
    return found;
}

uint32_t ReliableTransport::AckOne(Connection& c, uint16_t sequence)
{
    SentPacket& p = c.history[sequence % kHistorySize];
    if (p.acknowledged || p.sequence != sequence)
        return kAckedNone;
    p.acknowledged = true;
    --c.unackedPackets;
    if (p.timed)
    {
        const double sample = m_now - p.timeSent;
        c.smoothedRtt = c.smoothedRtt <= 0.0 ? sample : 0.9 * c.smoothedRtt + 0.1 * sample;
    }
    for (uint16_t id : p.reliableIds)
        AckReliableMessage(c, id);
    return p.carriedMessages ? kAckedNew | kAckedMessages : kAckedNew;
}

void ReliableTransport::AckReliableMessage(Connection& c, uint16_t id)
{
    core::Array<OutMessage>& q = c.reliableQueue;
    if (c.reliableHead >= q.Size())
        return;
    // Queued reliable messages carry consecutive ids, acknowledged ones keep their places until the
    // head passes them: the first message with `id` is found by its distance from the head.
    const uint64_t index = c.reliableHead + uint16_t(id - q[c.reliableHead].messageId);
    if (index >= q.Size() || q[index].acknowledged || q[index].messageId != id)
        return;
    OutMessage& m = q[index];
    m.acknowledged = true;
    c.queuedReliableBytes -= m.payload.Size();
    m.payload.Destroy();
    while (c.reliableHead < q.Size() && q[c.reliableHead].acknowledged)
        ++c.reliableHead;
}

// Drops the acknowledged head of the queue once it is at least half of it, so each message is
// moved a bounded number of times.
void ReliableTransport::CompactReliableQueue(Connection& c)
{
    core::Array<OutMessage>& q = c.reliableQueue;
    const uint64_t head = c.reliableHead;
    if (head == 0)
        return;
    if (head == q.Size())
    {
        q.Clear();
        c.reliableHead = 0;
        return;
    }
    if (head < 64 || head * 2 < q.Size())
        return;
    const uint64_t live = q.Size() - head;
    for (uint64_t i = 0; i < live; ++i)
        q[i] = std::move(q[head + i]);
    while (q.Size() > live)
        q.PopBack();
    c.reliableHead = 0;
}

bool ReliableTransport::UpdateReceivedhistory(Connection& c, uint16_t sequence)
{
    if (!c.receivedAny)
    {
        c.receivedAny = true;
        c.latestReceived = sequence;
        c.ackBits = 0;
        return true;
    }
    if (SeqGreater(sequence, c.latestReceived))
    {
        const uint16_t d = uint16_t(sequence - c.latestReceived);
        c.ackBits = d > 31 ? 0u : (c.ackBits << d) | (1u << (d - 1));
        c.latestReceived = sequence;
        return true;
    }
    const uint16_t x = uint16_t(c.latestReceived - sequence);
    if (x < 1 || x > 32 || (c.ackBits & (1u << (x - 1))) != 0)
        return false;
    c.ackBits |= 1u << (x - 1);
    return true;
}

bool ReliableTransport::DeliverReliable(Connection& c, uint16_t id, const InMessage& m, core::Array<uint8_t>& payload)
{
    if (SeqGreater(c.expectedId, id))
        return true; // delivered before
    if (id == c.expectedId)
    {
        ReleaseMessage(c, m, payload);
        ++c.expectedId;
        while (c.aheadCount > 0)
        {
            BufferedIn& b = c.ahead[c.expectedId % kAheadWindow];
            if (!b.occupied || b.messageId != c.expectedId)
                break;
            b.occupied = false;
            --c.aheadCount;
            c.aheadBytes -= b.payload.Size();
            InMessage held;
            held.channel = b.channel;
            held.fragment = b.fragment;
            held.group = b.fragmentGroup;
            held.index = b.fragmentIndex;
            held.count = b.fragmentCount;
            ReleaseMessage(c, held, b.payload);
            ++c.expectedId;
        }
        return true;
    }
    // Ahead of order: held in a window of ids after the expected one, so slot id % window is the
    // message's own.
    if (uint16_t(id - c.expectedId) > kAheadWindow)
        return false;
    if (c.ahead.IsEmpty())
        c.ahead.Resize(kAheadWindow);
    BufferedIn& b = c.ahead[id % kAheadWindow];
    if (b.occupied)
        return b.messageId == id; // already held
    if (c.aheadBytes + payload.Size() > kMaxAheadBytes)
        return false;
    b.occupied = true;
    b.messageId = id;
    b.channel = m.channel;
    b.fragment = m.fragment;
    b.fragmentGroup = m.group;
    b.fragmentIndex = m.index;
    b.fragmentCount = m.count;
    CopyInto(b.payload, payload);
    ++c.aheadCount;
    c.aheadBytes += payload.Size();
    return true;
}

void ReliableTransport::ReleaseMessage(Connection& c, const InMessage& m, core::Array<uint8_t>& payload)
{
    if (!m.fragment)
    {
        // The event takes the bytes; `payload` keeps the event slot's old storage for reuse.
        NetEvent& e = PushEvent(NetEventKind::Data, c.peer, m.channel);
        std::swap(e.payload, payload);
        return;
    }
    if (m.count == 0 || m.count > MaxFragmentCount() || m.index >= m.count)
    {
        c.reassembling = false;
        return;
    }
    if (m.index == 0)
    {
        c.reassembling = true;
        c.reassemblyGroup = m.group;
        c.reassemblyNext = 0;
        c.reassemblyCount = m.count;
        c.reassemblyChannel = m.channel;
        c.reassembly.Clear();
    }
    else if (!c.reassembling)
    {
        return;
    }
    else if (m.group != c.reassemblyGroup || m.index != c.reassemblyNext || m.count != c.reassemblyCount)
    {
        c.reassembling = false;
        return;
    }
    const uint64_t held = c.reassembly.Size();
    if (held + payload.Size() > m_config.maxMessageBytes)
    {
        c.reassembling = false;
        return;
    }
    c.reassembly.ResizeForOverwrite(held + payload.Size());
    if (payload.Size() > 0)
        std::memcpy(c.reassembly.Data() + held, payload.Data(), payload.Size());
    ++c.reassemblyNext;
    if (c.reassemblyNext == c.reassemblyCount)
    {
        NetEvent& e = PushEvent(NetEventKind::Data, c.peer, c.reassemblyChannel);
        std::swap(e.payload, c.reassembly);
        c.reassembly.Clear();
        c.reassembling = false;
    }
}

} // namespace foundation::net
