// ReliableTransport: connection-oriented message channels between peers over any IDatagramSocket.
// It performs the connect handshake, numbers and acknowledges packets, resends reliable messages
// until a packet carrying them is acknowledged, delivers them in send order (one ordered stream per
// connection, shared by all channels), splits large reliable messages into fragments and joins them
// again, carries unreliable messages best-effort, closes silent peers after a time-out and keeps
// quiet connections alive. Everything is reported as NetEvents the owner polls.
//
// The wire is the game network protocol: every datagram starts with the protocol id (u16) and a
// packet type (u8: 0 connect request, 1 connect accept, 2 data, 3 disconnect); a data packet goes on
// with its sequence, the latest sequence received, 32 ack bits and bit-packed messages (see
// SendDataPacket). Fields are packed with BitWriter, least significant bit first.
//
// The handshake proves an address before anything is kept or sent for it. A connect request is the
// 3 bytes alone, or followed by a cookie (u64); an accepting transport answers one without a valid
// cookie with a challenge, which is a connect request carrying the cookie for the sender (a keyed
// hash of its endpoint and a coarse time slot, under a key made at start-up, valid for two slots),
// and remembers nothing. A requester takes the challenge of the address it connects to and repeats
// the request with that cookie; only then is a record made, answered with an accept carrying a
// random token (u64). A disconnect carries the token and is honoured only with it. A request with a
// wrong cookie gets no answer, so two hosts can never keep answering each other. Bytes sent to an
// unproven address are at most its request plus the cookie. Peers of a stream socket (endpoints
// with the top bit set: the stream already proved the address) keep the 3-byte packets, with no
// cookie and no token. Data packets carry no per-packet secret: whoever can spoof a connected
// peer's address can still inject data for it.
//
// Acknowledgements: a packet that carries messages is acknowledged by the next packet out, at the
// latest in the next Update (so an answer the owner sends in between carries it). A packet without
// messages is answered at once when it is a keep-alive (nothing new to acknowledge) or the first
// acknowledgement of a packet of ours that carried messages, so a peer that only receives still
// has packets whose round trip is true; any other packet that only acknowledges is never answered.
// Such an answer acknowledges nothing but a packet without messages, so two transports never keep
// trading them. Only packets whose acknowledgement comes back at once are timed for the round trip.
//
// Every datagram is outside input. A data packet is read only as far as its bytes go; a length is
// checked against maxDatagramBytes and the bits left before anything is allocated. One Update takes
// at most kMaxDatagramsPerUpdate datagrams; an accepting transport holds at most kMaxLiveConnections
// live connections and opens at most kMaxNewConnectionsPerUpdate per Update; messages received
// ahead of order are held in a window of kAheadWindow ids and kMaxAheadBytes; a reassembly holds at
// most maxMessageBytes; a connection's reliable send queue at most kMaxQueuedReliableBytes. Servers
// listen on 127.0.0.1 unless LAN or dedicated hosting is asked for.
//
// Time is milliseconds (64-bit float) advanced only by Update. Nothing here blocks or starts a
// thread. Threads: the owner's (the main thread in the game); no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/ReliableConfig.h"
#include "Foundation/Net/WireStream.h"

#include <cstdint>

namespace foundation::net {

// Per-message delivery mode. Any value other than Reliable is sent unreliably.
enum class Reliability : uint8_t
{
    Unreliable = 0,
    Reliable = 2,
};

enum class NetEventKind : uint8_t
{
    Connected = 0,
    Disconnected = 1,
    Data = 2,
};

// One thing that happened on a connection. Moved, never copied. Channel and payload are empty
// except for Data.
struct NetEvent
{
    NetEventKind kind = NetEventKind::Connected;
    uint32_t peer = 0;
    uint8_t channel = 0;
    core::Array<uint8_t> payload;

    NetEvent() = default;
    NetEvent(NetEvent&&) noexcept = default;
    NetEvent& operator=(NetEvent&&) noexcept = default;
    NetEvent(const NetEvent&) = delete;
    NetEvent& operator=(const NetEvent&) = delete;
};

struct ConnectionStats
{
    float rttMs = 0.0f; // smoothed round-trip time; 0 before the first sample
    uint32_t bytesSent = 0;     // every datagram sent to the peer
    uint32_t bytesReceived = 0; // data packets from the peer
};

class ReliableTransport
{
public:
    // Caps on what outside datagrams can make the transport hold or do.
    static constexpr uint32_t kMaxDatagramsPerUpdate = 1024;
    static constexpr uint32_t kMaxLiveConnections = 64;
    static constexpr uint32_t kMaxNewConnectionsPerUpdate = 16;
    // Ids ahead of the next expected one that are held back (the window), and their bytes.
    static constexpr uint32_t kAheadWindow = 256;
    static constexpr uint64_t kMaxAheadBytes = 1u << 20;
    static constexpr uint64_t kMaxQueuedReliableBytes = 4u << 20;
    // Data packets per connection per Update while due reliable messages remain.
    static constexpr uint32_t kMaxPacketsPerUpdate = 8;
    static constexpr uint32_t kHistorySize = 256;
    // Bytes of the cookie a challenge and a repeated connect request carry, and of the token of an
    // accept and a disconnect; both follow the 3-byte header as a little-endian u64.
    static constexpr uint32_t kCookieBytes = 8;
    static constexpr uint32_t kTokenBytes = 8;
    // A cookie is made for the current slot of this length and taken in that slot and the next.
    static constexpr double kCookieSlotMs = 5000.0;

    // `socket` is not owned and must outlive the transport. `config.maxDatagramBytes` must be at
    // least 25, or no reliable message ever fits a packet.
    ReliableTransport(IDatagramSocket& socket, const ReliableConfig& config);
    virtual ~ReliableTransport();
    ReliableTransport(const ReliableTransport&) = delete;
    ReliableTransport& operator=(const ReliableTransport&) = delete;

    // Queues a message; nothing leaves before the next Update. Unknown and closed peers are
    // ignored; oversized messages and a full reliable queue are refused with a Warning "Net".
    virtual void Send(uint32_t peer, uint8_t channel, core::Span<const uint8_t> payload, Reliability reliability);
    // Sends one disconnect packet and closes the connection; no event on this side.
    virtual void Disconnect(uint32_t peer);
    // Moves the oldest pending event into `out`; false (and `out` untouched) when there is none.
    // The storage of `out`'s old payload is kept for a later event.
    virtual bool Poll(NetEvent& out);
    // Advances the clock, receives, resends, acknowledges and sends.
    virtual void Update(float elapsedMs);
    // All zero for an unknown (or freed) peer.
    virtual ConnectionStats Stats(uint32_t peer) const;

    // The peer id of the connection to `remote`, made with the next id when there is none. An
    // existing record keeps its id and byte counters but starts afresh: sequences, acknowledgements,
    // message ids, queues, reassembly and round-trip time are reset, so a peer that restarted can
    // be reached again. Sends a connect request at once.
    uint32_t Connect(const DatagramEndpoint& remote);
    // Whether connect requests are answered (servers set it).
    void SetAccepting(bool accepting) noexcept { m_accepting = accepting; }
    // Payload bytes waiting in the reliable queue of `peer` (0 when unknown), so the owner can hold
    // back before Send refuses.
    uint64_t QueuedReliableBytes(uint32_t peer) const;
    // The address of `peer`'s connection, also of a closed one while its record is kept (a time-out
    // long, so the owner can still tell whom a Disconnected event was about); the null endpoint
    // for an unknown peer.
    DatagramEndpoint RemoteOf(uint32_t peer) const;

    // Records kept, closed ones included (a time-out long).
    uint32_t RecordCount() const noexcept { return uint32_t(m_connections.Size()); }
    // Replaces the keys of cookies and tokens, which start random: only for fuzzing and byte
    // goldens, which need cookies they can know in advance.
    void SetSecretKeys(uint64_t cookie0, uint64_t cookie1, uint64_t token0, uint64_t token1) noexcept;
    // The keyed hash of cookies and tokens: SipHash-2-4 of the two words as 16 little-endian bytes.
    static uint64_t KeyedHash(uint64_t key0, uint64_t key1, uint64_t word0, uint64_t word1) noexcept;
    // The cookie of `from` in time slot `slot` under the cookie key; never 0 (0 is no cookie).
    uint64_t CookieFor(const DatagramEndpoint& from, uint64_t slot) const noexcept;

    // Newer in 16-bit sequence space.
    static constexpr bool SeqGreater(uint16_t a, uint16_t b) noexcept
    {
        return (a > b && a - b <= 32768) || (a < b && b - a > 32768);
    }

private:
    struct OutMessage
    {
        uint8_t channel = 0;
        bool reliable = false;
        uint16_t messageId = 0;
        bool fragment = false;
        uint32_t fragmentGroup = 0;
        uint32_t fragmentIndex = 0;
        uint32_t fragmentCount = 1;
        double timeLastSent = -1e9;
        core::Array<uint8_t> payload;
        bool acknowledged = false; // left in place until the queue's head passes it
    };

    // Slot `sequence % kHistorySize` of the sent-packet ring; an acknowledged slot acks nothing.
    struct SentPacket
    {
        uint16_t sequence = 0;
        double timeSent = 0.0;
        bool acknowledged = true;
        // Its acknowledgement is expected at once (it carried messages, was a keep-alive with
        // nothing new to acknowledge, or first acknowledged a packet of the peer's that carried
        // messages), so its round trip is a true sample; any other pure acknowledgement waits for
        // the peer's next packet and is not sampled.
        bool timed = true;
        bool carriedMessages = false; // its first acknowledgement, even a pure one, is answered
        core::Array<uint16_t> reliableIds;
    };

    // Slot `id % kAheadWindow` of the ahead-of-order window.
    struct BufferedIn
    {
        uint16_t messageId = 0;
        uint8_t channel = 0;
        bool fragment = false;
        uint32_t fragmentGroup = 0;
        uint32_t fragmentIndex = 0;
        uint32_t fragmentCount = 0;
        core::Array<uint8_t> payload;
        bool occupied = false;
    };

    struct Connection
    {
        uint32_t peer = 0;
        DatagramEndpoint remote;
        uint8_t state = 0; // 0 connecting, 1 connected, 2 closed
        uint16_t nextSequence = 0;
        uint16_t latestReceived = 0;
        uint32_t ackBits = 0;
        bool receivedAny = false;
        core::Array<SentPacket> history; // kHistorySize slots
        uint32_t unackedPackets = 0;     // history slots still waiting for their acknowledgement
        uint16_t nextMessageId = 0;
        uint32_t nextFragmentGroup = 0;
        core::Array<OutMessage> reliableQueue; // live from reliableHead on, in send order
        uint64_t reliableHead = 0;
        uint64_t queuedReliableBytes = 0;
        core::Array<OutMessage> unreliableQueue;
        uint16_t expectedId = 0;
        core::Array<BufferedIn> ahead; // kAheadWindow slots once anything arrived ahead of order
        uint32_t aheadCount = 0;
        uint64_t aheadBytes = 0;
        bool reassembling = false;
        uint32_t reassemblyGroup = 0;
        uint32_t reassemblyNext = 0;
        uint32_t reassemblyCount = 0;
        uint8_t reassemblyChannel = 0;
        core::Array<uint8_t> reassembly;
        double smoothedRtt = 0.0;
        double timeLastReceived = 0.0;
        double timeLastSent = -1000.0;
        double timeLastConnectRequest = -1000.0;
        bool ackPending = false;     // messages arrived: acknowledged in the next Update at the latest
        bool ackAnswered = false;    // our next packet first acknowledges some: the peer answers it
        uint64_t ackPendingUpdate = 0; // the Update they arrived in
        bool answerNow = false;        // a packet to answer arrived: answered in this Update
        bool receivedSinceSend = false; // a data packet was taken since the last one sent
        uint64_t token = 0;        // of the accept; 0 for a stream peer (or a host that gave none)
        uint64_t cookie = 0;       // connecting: the challenge's cookie, repeated in each request
        double timeCookie = 0.0;
        uint32_t bytesSent = 0;
        uint32_t bytesReceived = 0;
        double timeClosed = 0.0;
        bool warnedQueueFull = false;
        // The acknowledgement last processed, while no packet was sent since: the same one again
        // (every packet of a burst carries it) can acknowledge nothing more.
        bool ackSeen = false;
        uint16_t seenAck = 0;
        uint32_t seenAckBits = 0;
    };

    // What the reader of one message hands on.
    struct InMessage
    {
        uint8_t channel = 0;
        bool fragment = false;
        uint32_t group = 0;
        uint32_t index = 0;
        uint32_t count = 1;
    };

    Connection& OpenConnection(const DatagramEndpoint& remote);
    void ResetConnection(Connection& c);
    void Close(Connection& c);
    void SendConnectRequest(Connection& c);
    void SendControl(Connection& c, uint8_t type);
    // A control packet followed by `word` as a little-endian u64.
    void SendControlWord(Connection& c, uint8_t type, uint64_t word);
    void SendAccept(Connection& c);
    void HandleConnectRequest(Connection* c, const DatagramEndpoint& from, uint64_t cookie);
    bool CookieValid(const DatagramEndpoint& from, uint64_t cookie) const noexcept;
    // One data packet; returns how many reliable messages it carried.
    uint32_t SendDataPacket(Connection& c);
    void RecordSent(Connection& c, uint16_t sequence, bool timed, bool carriedMessages);
    void RawSend(Connection& c, core::Span<const uint8_t> bytes);
    void HandlePacket(const DatagramEndpoint& from, core::Span<const uint8_t> bytes);
    void HandleData(Connection& c, BitReader& reader, uint64_t size);
    // What ProcessAcks found: packets of ours acknowledged for the first time, and among them any
    // that carried messages.
    enum AckFound : uint32_t
    {
        kAckedNone = 0,
        kAckedNew = 1,
        kAckedMessages = 2,
    };
    uint32_t ProcessAcks(Connection& c, uint16_t ack, uint32_t bits);
    uint32_t AckOne(Connection& c, uint16_t sequence);
    void AckReliableMessage(Connection& c, uint16_t id);
    // Whether `sequence` was not recorded before.
    bool UpdateReceivedhistory(Connection& c, uint16_t sequence);
    // False when the message was refused for room: the packet must then not be acknowledged.
    bool DeliverReliable(Connection& c, uint16_t id, const InMessage& m, core::Array<uint8_t>& payload);
    void ReleaseMessage(Connection& c, const InMessage& m, core::Array<uint8_t>& payload);
    double ResendTimeout(const Connection& c) const;
    bool InSendWindow(const Connection& c, const OutMessage& m) const;
    bool AnyReliableDue(const Connection& c, double rto) const;
    Connection* FindByPeer(uint32_t peer);
    const Connection* FindByPeer(uint32_t peer) const;
    Connection* FindByRemote(const DatagramEndpoint& remote);
    uint32_t FragPayloadLimit() const noexcept;
    uint32_t MaxFragmentCount() const noexcept;
    // The next event slot, its payload emptied but keeping its storage.
    NetEvent& PushEvent(NetEventKind kind, uint32_t peer, uint8_t channel);
    void ReceiveAll();
    void UpdateConnection(Connection& c);
    void CompactReliableQueue(Connection& c);
    void FreeExpiredRecords();
    uint32_t LiveConnections() const;

    IDatagramSocket& m_socket;
    ReliableConfig m_config;
    bool m_accepting = false;
    double m_now = 0.0;
    uint32_t m_nextPeerId = 1;
    core::Array<Connection> m_connections; // in creation order
    // Events [m_nextEvent, m_eventCount) are pending; slots past them keep their payload storage.
    core::Array<NetEvent> m_events;
    uint64_t m_eventCount = 0;
    uint64_t m_nextEvent = 0;
    uint32_t m_newThisUpdate = 0;
    uint64_t m_updateCount = 0;
    uint64_t m_cookieKey[2] = {0, 0};
    uint64_t m_tokenKey[2] = {0, 0};
    uint64_t m_tokensMade = 0;
    // Reused by every datagram of one transport: the receive buffer, the writer and a payload.
    core::Array<uint8_t> m_receiveBuffer;
    BitWriter m_writer;
    core::Array<uint8_t> m_scratch;
    core::Array<uint32_t> m_chosen; // queue indices of the reliable messages of one packet
};

} // namespace foundation::net
