// The transport against hand-made and recorded datagrams: byte goldens of the wire, the send and
// receive rules, and what hostile datagrams can and cannot make it do.
#include "Foundation/Net/ReliableTransport.h"
#include "Support/FileTestSupport.h"
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

using namespace foundation;
using namespace nettest;
using net::NetEventKind;
using net::ReliableConfig;
using net::ReliableTransport;
using net::Reliability;

namespace {

struct Ev
{
    NetEventKind kind;
    uint32_t peer;
    uint8_t channel;
    ByteVec payload;
};

std::vector<Ev> Drain(ReliableTransport& t)
{
    std::vector<Ev> out;
    net::NetEvent e;
    while (t.Poll(e))
        out.push_back({e.kind, e.peer, e.channel, ByteVec(e.payload.begin(), e.payload.end())});
    return out;
}

std::vector<Ev> OfKind(const std::vector<Ev>& events, NetEventKind kind)
{
    std::vector<Ev> out;
    for (const Ev& e : events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

std::vector<WirePacket> DataSent(const CaptureSocket& s, size_t from = 0)
{
    std::vector<WirePacket> out;
    for (size_t i = from; i < s.sent.size(); ++i)
        if (auto p = ParseData(s.sent[i].bytes))
            out.push_back(*p);
    return out;
}

constexpr uint64_t kPeerAddress = 77;

// A server transport over a capture socket with one accepted peer at kPeerAddress.
struct ServerFixture
{
    CaptureSocket socket;
    ReliableTransport transport{socket, ReliableConfig()};
    uint32_t peer = 0;
    uint64_t token = 0;

    ServerFixture()
    {
        transport.SetAccepting(true);
        token = Handshake(socket, transport, kPeerAddress).value_or(0);
        auto events = Drain(transport);
        if (events.size() == 1 && events[0].kind == NetEventKind::Connected)
            peer = events[0].peer;
        socket.sent.clear();
    }
    void Feed(ByteVec bytes, float ms = 1.0f)
    {
        socket.Inject(kPeerAddress, std::move(bytes));
        transport.Update(ms);
    }
    // The next data packet the server sends, one keep-alive interval on at the latest: what it
    // acknowledges by now.
    WirePacket NextPacket()
    {
        const size_t before = socket.sent.size();
        transport.Update(ReliableConfig().keepAliveMs);
        const auto packets = DataSent(socket, before);
        return packets.empty() ? WirePacket{0xFFFF, 0xFFFF, 0xFFFFFFFFu, {}} : packets.front();
    }
};

constexpr uint64_t kToken = 0x1122334455667788ull;

// A client transport over a capture socket, connected to the server at kPeerAddress (the accept
// waits in its inbox, carrying kToken).
struct ClientFixture
{
    CaptureSocket socket;
    ReliableTransport transport;
    uint32_t peer = 0;

    explicit ClientFixture(const ReliableConfig& config = ReliableConfig()) : transport(socket, config)
    {
        peer = transport.Connect(DatagramEndpoint{kPeerAddress});
        socket.Inject(kPeerAddress, ControlWord(1, kToken));
    }
};

ByteVec Filled(size_t size, uint32_t seed = 1)
{
    ByteVec b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t((i * 31 + seed * 7) % 253);
    return b;
}

} // namespace

TEST(ReliableTransport, WireGoldensOfControlAndDataPackets)
{
    // A connect request with the default id.
    {
        CaptureSocket socket;
        ReliableTransport t(socket, ReliableConfig());
        EXPECT_EQ(t.Connect(DatagramEndpoint{kPeerAddress}), 1u);
        ASSERT_EQ(socket.sent.size(), 1u);
        EXPECT_EQ(socket.sent[0].bytes, (ByteVec{0xE7, 0xDC, 0x00}));
        EXPECT_EQ(socket.sent[0].peer, DatagramEndpoint{kPeerAddress});
    }
    // The first data packet carrying one byte on channel 7, unreliable and reliable.
    const struct
    {
        Reliability reliability;
        ByteVec golden;
    } firsts[] = {
        {Reliability::Unreliable, {0xE7, 0xDC, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x07, 0x02, 0x54, 0x01}},
        {Reliability::Reliable, {0xE7, 0xDC, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x07, 0x01, 0x00, 0x04, 0xA8, 0x02}},
    };
    for (const auto& c : firsts)
    {
        ClientFixture client;
        const uint8_t aa = 0xAA;
        client.transport.Send(client.peer, 7, core::Span<const uint8_t>(&aa, 1), c.reliability);
        client.transport.Update(0.0f);
        ASSERT_EQ(client.socket.sent.size(), 2u);
        EXPECT_EQ(client.socket.sent[1].bytes, c.golden);
        auto events = Drain(client.transport);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, NetEventKind::Connected);
    }
    // Sequence 5, ack 3, ack bits 1, no messages: five keep-alives first, then packets 2 and 3.
    {
        ServerFixture server;
        for (int i = 0; i < 5; ++i)
            server.transport.Update(100.0f);
        ASSERT_EQ(server.socket.sent.size(), 5u);
        server.socket.Inject(kPeerAddress, DataPacket(2, 0, 0, {}));
        server.socket.Inject(kPeerAddress, DataPacket(3, 0, 0, {}));
        server.transport.Update(1.0f);
        ASSERT_EQ(server.socket.sent.size(), 6u);
        EXPECT_EQ(server.socket.sent[5].bytes, (ByteVec{0xE7, 0xDC, 0x02, 0x05, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
    }
}

TEST(ReliableTransport, SequenceComparisonWrapsAtHalfTheSpace)
{
    const struct
    {
        uint16_t a, b;
        bool newer;
    } cases[] = {{0, 65535, true}, {65535, 0, false}, {32768, 0, true}, {0, 32768, false}, {5, 5, false},
                 {1, 0, true},     {100, 99, true},  {32767, 65535, false}, {32766, 65535, true}, {40000, 7000, false}, {7000, 40000, true}};
    for (const auto& c : cases)
        EXPECT_EQ(ReliableTransport::SeqGreater(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(ReliableTransport, LargeReliableMessageTravelsAsThreeFragmentsAndArrivesWhole)
{
    ClientFixture client;
    const ByteVec message = Filled(3000);
    client.transport.Send(client.peer, 9, AsSpan(message), Reliability::Reliable);
    client.transport.Update(0.0f);
    // All three fragments leave in the one update, one per packet.
    const auto packets = DataSent(client.socket);
    ASSERT_EQ(packets.size(), 3u);
    const size_t sizes[] = {1136, 1136, 728};
    for (size_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ(packets[i].messages.size(), 1u);
        const WireMessage& m = packets[i].messages[0];
        EXPECT_TRUE(m.reliable && m.fragment);
        EXPECT_EQ(m.id, i);
        EXPECT_EQ(m.index, i);
        EXPECT_EQ(m.count, 3u);
        EXPECT_EQ(m.channel, 9);
        EXPECT_EQ(m.payload.size(), sizes[i]);
    }

    // The receiving side joins them, the first fragment's bytes included.
    ServerFixture server;
    for (size_t i = 0; i < 3; ++i)
        server.socket.Inject(kPeerAddress, client.socket.sent[1 + i].bytes);
    server.transport.Update(1.0f);
    const auto events = Drain(server.transport);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetEventKind::Data);
    EXPECT_EQ(events[0].channel, 9);
    EXPECT_EQ(events[0].payload, message);
}

TEST(ReliableTransport, RefusesOversizedMessagesWithTheirWarnings)
{
    ClientFixture client;
    client.transport.Update(0.0f);
    client.socket.sent.clear();
    test::LogRecorder log;
    client.transport.Send(client.peer, 0, AsSpan(Filled(1137)), Reliability::Unreliable);
    client.transport.Send(client.peer, 0, AsSpan(Filled(262145)), Reliability::Reliable);
    client.transport.Send(client.peer, 1, AsSpan(Filled(1136)), Reliability::Unreliable);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].category, "Net");
    EXPECT_EQ(log.entries[0].message, "unreliable message 1137 B exceeds one datagram (1136 B) - dropped");
    EXPECT_EQ(log.entries[1].message, "message 262145 B exceeds maxMessageBytes 262144 - dropped");
    client.transport.Update(1.0f);
    const auto packets = DataSent(client.socket);
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].messages.size(), 1u);
    EXPECT_EQ(packets[0].messages[0].payload.size(), 1136u);
    EXPECT_EQ(packets[0].messages[0].channel, 1);
}

TEST(ReliableTransport, BudgetSendsTwoReliablePacketsInOneUpdateAndDropsUnreliableThatDoesNotFit)
{
    ClientFixture client;
    client.transport.Update(0.0f);
    client.socket.sent.clear();
    client.transport.Send(client.peer, 0, AsSpan(Filled(700, 1)), Reliability::Reliable);
    client.transport.Send(client.peer, 0, AsSpan(Filled(700, 2)), Reliability::Reliable);
    client.transport.Send(client.peer, 0, AsSpan(Filled(500, 3)), Reliability::Unreliable);
    client.transport.Update(1.0f);
    const auto packets = DataSent(client.socket);
    ASSERT_EQ(packets.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        ASSERT_EQ(packets[i].messages.size(), 1u);
        EXPECT_TRUE(packets[i].messages[0].reliable);
        EXPECT_EQ(packets[i].messages[0].payload, Filled(700, uint32_t(i + 1)));
    }
    // The unreliable one is gone, not carried over; nothing is due before the resend time-out.
    client.transport.Update(1.0f);
    EXPECT_EQ(DataSent(client.socket).size(), 2u);
}

TEST(ReliableTransport, AckBitsClearAfterFortyLostPacketsAndDuplicatesDeliverAsThePartSays)
{
    ServerFixture server;
    for (uint16_t s = 0; s < 10; ++s)
        server.socket.Inject(kPeerAddress, DataPacket(s, 0, 0, {}));
    server.transport.Update(1.0f);
    auto last = DataSent(server.socket).back();
    EXPECT_EQ(last.ack, 9);
    EXPECT_EQ(last.ackBits, 0x1FFu);
    server.Feed(DataPacket(50, 0, 0, {})); // 10 to 49 lost
    last = server.NextPacket();
    EXPECT_EQ(last.ack, 50);
    EXPECT_EQ(last.ackBits, 0u);
    // A late packet within 32 sets its bit.
    server.Feed(DataPacket(45, 0, 0, {}));
    EXPECT_EQ(server.NextPacket().ackBits, 1u << 4);

    // The same datagram twice: its unreliable message comes twice, its reliable one once.
    WireMessage unreliable;
    unreliable.channel = 3;
    unreliable.payload = {1, 2};
    const ByteVec datagram = DataPacket(51, 0, 0, {Reliable(0, {9}, 4), unreliable});
    server.socket.Inject(kPeerAddress, datagram);
    server.socket.Inject(kPeerAddress, datagram);
    server.transport.Update(1.0f);
    const auto events = Drain(server.transport);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].channel, 4);
    EXPECT_EQ(events[0].payload, ByteVec{9});
    EXPECT_EQ(events[1].channel, 3);
    EXPECT_EQ(events[2].channel, 3);
}

TEST(ReliableTransport, UnknownPeersAndAnEmptyPoll)
{
    CaptureSocket socket;
    ReliableTransport t(socket, ReliableConfig());
    const net::ConnectionStats stats = t.Stats(42);
    EXPECT_EQ(stats.rttMs, 0.0f);
    EXPECT_EQ(stats.bytesSent, 0u);
    EXPECT_EQ(stats.bytesReceived, 0u);
    EXPECT_EQ(t.QueuedReliableBytes(42), 0u);
    t.Send(42, 0, AsSpan(ByteVec{1}), Reliability::Reliable);
    t.Disconnect(42);
    t.Update(1000.0f);
    EXPECT_TRUE(socket.sent.empty());
    net::NetEvent e;
    e.kind = NetEventKind::Data;
    e.peer = 7;
    e.channel = 5;
    e.payload.PushBack(3);
    EXPECT_FALSE(t.Poll(e));
    EXPECT_EQ(e.kind, NetEventKind::Data);
    EXPECT_EQ(e.peer, 7u);
    EXPECT_EQ(e.channel, 5);
    ASSERT_EQ(e.payload.Size(), 1u);
    EXPECT_EQ(e.payload[0], 3);
    // Datagrams of another protocol and from strangers change nothing.
    t.SetAccepting(true);
    socket.Inject(5, ByteVec{0xE8, 0xDC, 0x00});
    socket.Inject(5, DataPacket(0, 0, 0, {Reliable(0, {1})}));
    socket.Inject(5, Control(3));
    socket.Inject(5, ByteVec{0xE7});
    t.Update(1.0f);
    EXPECT_FALSE(t.Poll(e));
    EXPECT_TRUE(socket.sent.empty());
}

TEST(ReliableTransport, CountsBytesAndMeasuresRoundTrip)
{
    ServerFixture server;
    server.transport.Send(server.peer, 0, AsSpan(ByteVec{1, 2, 3}), Reliability::Reliable);
    server.transport.Update(10.0f);
    const auto sent = DataSent(server.socket);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(server.transport.QueuedReliableBytes(server.peer), 3u);
    server.Feed(DataPacket(0, sent[0].sequence, 0, {}), 30.0f);
    EXPECT_EQ(server.transport.QueuedReliableBytes(server.peer), 0u);
    const auto stats = server.transport.Stats(server.peer);
    EXPECT_FLOAT_EQ(stats.rttMs, 30.0f);
    EXPECT_EQ(stats.bytesReceived, 12u);
    uint32_t sentBytes = 0;
    for (const auto& d : server.socket.sent)
        sentBytes += uint32_t(d.bytes.size());
    EXPECT_EQ(stats.bytesSent, sentBytes + 11u); // and the accept with its token
}

// A packet without messages is answered at once when its sender timed it, and only then: a
// keep-alive, or the first acknowledgement of a packet of ours that carried messages. Answering
// an answer would have two transports trade packets forever.
TEST(ReliableTransport, APacketWithoutMessagesIsAnsweredOnlyWhenItsSenderTimedIt)
{
    enum class Before
    {
        Nothing,         // the server sent nothing since the handshake
        Message,         // the server sent a packet with a message (sequence 0)
        KeepAlive,       // the server sent a keep-alive (sequence 0)
        AnsweredAlready, // as Message, then the peer's acknowledgement of it was answered (sequence 1)
    };
    const struct
    {
        const char* name;
        Before before;
        ByteVec packet;
        bool answered;
    } rows[] = {
        {"a keep-alive", Before::Nothing, DataPacket(0, 0, 0, {}), true},
        {"the first acknowledgement of a packet with messages", Before::Message, DataPacket(0, 0, 0, {}), true},
        {"the first acknowledgement of a keep-alive", Before::KeepAlive, DataPacket(0, 0, 0, {}), false},
        {"the first acknowledgement of an answer", Before::AnsweredAlready, DataPacket(1, 1, 1, {}), false},
        {"a keep-alive that repeats an old acknowledgement", Before::AnsweredAlready, DataPacket(1, 0, 0, {}), true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ServerFixture server;
        ASSERT_NE(server.peer, 0u);
        if (row.before == Before::Message || row.before == Before::AnsweredAlready)
        {
            server.transport.Send(server.peer, 4, AsSpan(ByteVec{9}), Reliability::Unreliable);
            server.transport.Update(1.0f);
        }
        if (row.before == Before::KeepAlive)
            server.transport.Update(ReliableConfig().keepAliveMs);
        if (row.before == Before::AnsweredAlready)
        {
            server.Feed(DataPacket(0, 0, 0, {}));
            ASSERT_EQ(DataSent(server.socket).size(), 2u);
        }
        const size_t before = server.socket.sent.size();
        const uint16_t sequence = ParseData(row.packet)->sequence;
        server.Feed(row.packet);
        const auto answers = DataSent(server.socket, before);
        ASSERT_EQ(answers.size(), row.answered ? 1u : 0u);
        if (row.answered)
        {
            EXPECT_TRUE(answers[0].messages.empty());
            EXPECT_EQ(answers[0].ack, sequence);
        }
        // Nothing more until the keep-alive is due.
        server.transport.Update(ReliableConfig().keepAliveMs / 2);
        EXPECT_EQ(server.socket.sent.size(), before + (row.answered ? 1u : 0u));
    }
}

// A transport that only receives sends no messages, so its round trip comes from its first
// acknowledgement of each packet with messages, which the peer answers at once; an answer, which
// the peer acknowledges only with its next packet, is never timed.
TEST(ReliableTransport, OnlyReceivingTimesItsAcknowledgementsOfMessagesAndNotItsAnswers)
{
    ServerFixture server;
    ASSERT_NE(server.peer, 0u);
    // The peer's message is acknowledged in the next update, by a packet with nothing else in it.
    server.Feed(DataPacket(0, 0, 0, {Reliable(0, {1})}));
    ASSERT_TRUE(DataSent(server.socket).empty());
    server.transport.Update(16.0f);
    auto sent = DataSent(server.socket);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].messages.empty());
    EXPECT_EQ(sent[0].ack, 0u);
    // The peer answers it 24 ms later: a true round trip.
    server.Feed(DataPacket(1, sent[0].sequence, 0, {}), 24.0f);
    EXPECT_FLOAT_EQ(server.transport.Stats(server.peer).rttMs, 24.0f);
    // A keep-alive of the peer's is answered at once; the peer acknowledges the answer only 90 ms
    // later, with the packet it had to send anyway, and that is no round trip.
    server.Feed(DataPacket(2, sent[0].sequence, 0, {}), 10.0f);
    sent = DataSent(server.socket);
    ASSERT_EQ(sent.size(), 2u);
    server.Feed(DataPacket(3, sent[1].sequence, 0, {Reliable(1, {2})}), 90.0f);
    EXPECT_FLOAT_EQ(server.transport.Stats(server.peer).rttMs, 24.0f);
}

TEST(ReliableTransport, ReliableQueueRefusesBeyondFourMebibytesWithOneWarning)
{
    ClientFixture client;
    test::LogRecorder log;
    const ByteVec big = Filled(262144);
    for (int i = 0; i < 16; ++i)
        client.transport.Send(client.peer, 0, AsSpan(big), Reliability::Reliable);
    EXPECT_EQ(client.transport.QueuedReliableBytes(client.peer), 4u << 20);
    EXPECT_TRUE(log.entries.empty());
    client.transport.Send(client.peer, 0, AsSpan(ByteVec{1}), Reliability::Reliable);
    client.transport.Send(client.peer, 0, AsSpan(ByteVec{1}), Reliability::Reliable);
    EXPECT_EQ(client.transport.QueuedReliableBytes(client.peer), 4u << 20);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].category, "Net");
    EXPECT_EQ(log.entries[0].message, "reliable queue of peer 1 full - message dropped");
    // Unreliable messages are not held by that cap.
    client.transport.Send(client.peer, 0, AsSpan(ByteVec{1}), Reliability::Unreliable);
    EXPECT_EQ(log.entries.size(), 1u);
}

TEST(ReliableTransport, ClosedRecordsAreFreedAfterTheTimeOutAndIdsAreNeverReused)
{
    ServerFixture server;
    ASSERT_EQ(server.peer, 1u);
    server.Feed(DataPacket(0, 0, 0, {}));
    server.Feed(ControlWord(3, server.token));
    auto events = Drain(server.transport);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetEventKind::Disconnected);
    EXPECT_NE(server.transport.Stats(1).bytesReceived, 0u); // kept while closed
    server.transport.Update(4990.0f);
    EXPECT_NE(server.transport.Stats(1).bytesReceived, 0u);
    server.transport.Update(20.0f);
    EXPECT_EQ(server.transport.Stats(1).bytesReceived, 0u); // freed
    ASSERT_TRUE(Handshake(server.socket, server.transport, kPeerAddress));
    events = Drain(server.transport);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetEventKind::Connected);
    EXPECT_EQ(events[0].peer, 2u);
}

TEST(ReliableTransport, AClosedRecordAnswersAReturningPeerWithAFreshConnection)
{
    ServerFixture server;
    server.Feed(DataPacket(0, 0, 0, {Reliable(0, {1})}));
    server.Feed(ControlWord(3, server.token));
    Drain(server.transport);
    server.socket.sent.clear();
    // The peer comes back before the record is freed: a new id and token, state from zero, data
    // flows.
    const std::optional<uint64_t> token = Handshake(server.socket, server.transport, kPeerAddress);
    auto events = Drain(server.transport);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetEventKind::Connected);
    EXPECT_EQ(events[0].peer, 2u);
    ASSERT_TRUE(token);
    EXPECT_NE(*token, server.token);
    EXPECT_EQ(server.transport.Stats(1).bytesSent, 0u);
    server.Feed(DataPacket(0, 0, 0, {Reliable(0, {5})}));
    events = Drain(server.transport);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].peer, 2u);
    EXPECT_EQ(events[0].payload, ByteVec{5});
}

// --- hostile datagrams ----------------------------------------------------------------------

TEST(ReliableTransportHostile, BadFragmentsAbandonTheReassemblyAndTheStreamGoesOn)
{
    const uint32_t maxCount = (262144 + 1135) / 1136; // 231
    const struct
    {
        const char* what;
        uint32_t index, count;
    } cases[] = {{"count 0", 0, 0}, {"count 2^32-1", 0, 0xFFFFFFFFu}, {"index past the count", 3, 3},
                 {"count above the largest message", 0, maxCount + 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ServerFixture server;
        // A reassembly in progress (fragment 0 of 2), then the bad fragment, then the rest of it.
        server.Feed(DataPacket(0, 0, 0,
                               {Fragment(0, 4, 0, 2, Filled(10)), Fragment(1, 4, c.index, c.count, Filled(10)),
                                Fragment(2, 4, 1, 2, Filled(10)), Reliable(3, {7})}));
        const auto events = Drain(server.transport);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, ByteVec{7});
    }
    // A well-formed group still joins.
    ServerFixture server;
    std::vector<WireMessage> parts;
    for (uint32_t i = 0; i < 3; ++i)
        parts.push_back(Fragment(uint16_t(i), 0, i, 3, Filled(5, i)));
    server.Feed(DataPacket(0, 0, 0, parts));
    const auto events = Drain(server.transport);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.size(), 15u);
}

TEST(ReliableTransportHostile, AReassemblyHoldsAtMostTheLargestMessage)
{
    ReliableConfig config;
    config.maxMessageBytes = 2000;
    CaptureSocket socket;
    ReliableTransport t(socket, config);
    t.SetAccepting(true);
    ASSERT_TRUE(Handshake(socket, t, kPeerAddress));
    // Two fragments of 1136 are 2272 bytes: over 2000 even though the count (2) is allowed.
    socket.Inject(kPeerAddress, DataPacket(0, 0, 0, {Fragment(0, 0, 0, 2, Filled(1136))}));
    socket.Inject(kPeerAddress, DataPacket(1, 0, 0, {Fragment(1, 0, 1, 2, Filled(1136)), Reliable(2, {1})}));
    t.Update(1.0f);
    const auto data = OfKind(Drain(t), NetEventKind::Data);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].payload, ByteVec{1});
}

TEST(ReliableTransportHostile, ALengthAboveTheDatagramBudgetOrTheBytesLeftEndsTheDatagram)
{
    WireMessage first;
    first.channel = 1;
    first.payload = {1};
    for (uint32_t length : {1201u, 1000u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(length);
        ServerFixture server;
        // The length field claims `length` bytes; only 20 follow.
        net::BitWriter w;
        w.WriteU16(0xDCE7);
        w.WriteU8(2);
        w.WriteU16(9);
        w.WriteU16(0);
        w.WriteU32(0);
        w.WriteVarU32(3);
        w.WriteU8(1);
        w.WriteBool(false);
        w.WriteVarU32(1);
        w.WriteU8(1);
        w.WriteU8(2);
        w.WriteBool(false);
        w.WriteVarU32(length);
        for (int i = 0; i < 20; ++i)
            w.WriteU8(0x55);
        const auto bytes = w.Data();
        server.Feed(ByteVec(bytes.Data(), bytes.Data() + bytes.Size()));
        const auto events = Drain(server.transport);
        ASSERT_EQ(events.size(), 1u); // the message before it
        EXPECT_EQ(events[0].channel, 1);
        // The datagram is not acknowledged (a legitimate sender sends it again).
        const WirePacket next = server.NextPacket();
        EXPECT_EQ(next.ack, 0);
        EXPECT_EQ(next.ackBits, 0u);
    }
}

TEST(ReliableTransportHostile, AheadOfOrderHoldsAWindowOfIdsAndTheRestComesAgain)
{
    ServerFixture server;
    // Ids 1 to 300 arrive before 0.
    for (uint16_t id = 1; id <= 300; ++id)
        server.socket.Inject(kPeerAddress, DataPacket(id, 0, 0, {Reliable(id, {uint8_t(id), uint8_t(id >> 8)})}));
    server.transport.Update(1.0f);
    EXPECT_TRUE(Drain(server.transport).empty());
    // Those past the window were not acknowledged: the latest packet acknowledged is 256.
    EXPECT_EQ(server.NextPacket().ack, 256);
    server.Feed(DataPacket(301, 0, 0, {Reliable(0, {0, 0})}));
    auto events = Drain(server.transport);
    ASSERT_EQ(events.size(), 257u);
    for (uint16_t i = 0; i < 257; ++i)
        EXPECT_EQ(events[i].payload, (ByteVec{uint8_t(i), uint8_t(i >> 8)}));
    // Resent, the others arrive in order.
    for (uint16_t id = 257; id <= 300; ++id)
        server.socket.Inject(kPeerAddress, DataPacket(uint16_t(id + 1000), 0, 0, {Reliable(id, {uint8_t(id), uint8_t(id >> 8)})}));
    server.transport.Update(1.0f);
    events = Drain(server.transport);
    ASSERT_EQ(events.size(), 44u);
    EXPECT_EQ(events.back().payload, (ByteVec{uint8_t(300), uint8_t(300 >> 8)}));
}

TEST(ReliableTransportHostile, AheadOfOrderHoldsAtMostOneMebibyte)
{
    ReliableConfig config;
    config.maxDatagramBytes = 60000; // room for big messages per datagram
    CaptureSocket socket;
    ReliableTransport t(socket, config);
    t.SetAccepting(true);
    ASSERT_TRUE(Handshake(socket, t, kPeerAddress));
    for (uint16_t id = 1; id <= 30; ++id)
        socket.Inject(kPeerAddress, DataPacket(id, 0, 0, {Reliable(id, Filled(50000, id))}));
    t.Update(1.0f);
    Drain(t);
    socket.Inject(kPeerAddress, DataPacket(100, 0, 0, {Reliable(0, {1})}));
    t.Update(1.0f);
    // 20 x 50000 bytes fit in 1 MiB, the 21st does not.
    EXPECT_EQ(OfKind(Drain(t), NetEventKind::Data).size(), 21u);
}

TEST(ReliableTransportHostile, ConnectRequestsAreCappedPerUpdateAndInTotal)
{
    CaptureSocket socket;
    ReliableTransport t(socket, ReliableConfig());
    t.SetAccepting(true);
    // Requests that echo their cookies (all proven addresses): the caps are what holds them.
    const auto echoed = [&](uint64_t source) { return ControlWord(0, t.CookieFor(DatagramEndpoint{source}, 0)); };
    for (uint64_t source = 1; source <= 20; ++source)
        socket.Inject(source, echoed(source));
    t.Update(1.0f);
    EXPECT_EQ(Drain(t).size(), 16u);
    EXPECT_EQ(socket.sent.size(), 16u);
    // The four unanswered ones keep asking, with 45 more: 65 sources in all, 64 answered.
    size_t connected = 16;
    for (int i = 0; i < 4; ++i)
    {
        for (uint64_t source = 17; source <= 65; ++source)
            socket.Inject(source, echoed(source));
        t.Update(1.0f);
        connected += OfKind(Drain(t), NetEventKind::Connected).size();
    }
    EXPECT_EQ(connected, 64u);
    socket.sent.clear();
    socket.Inject(65, echoed(65));
    t.Update(1.0f);
    for (const auto& d : socket.sent)
        EXPECT_NE(d.peer, DatagramEndpoint{65});
    // A live peer's repeated request is still answered, with the same token.
    socket.sent.clear();
    socket.Inject(3, echoed(3));
    t.Update(0.0f);
    socket.Inject(3, echoed(3));
    t.Update(0.0f);
    ASSERT_EQ(socket.sent.size(), 2u);
    EXPECT_TRUE(WordOf(socket.sent[0].bytes, 1));
    EXPECT_EQ(socket.sent[0].bytes, socket.sent[1].bytes);
}

TEST(ReliableTransportHostile, OneUpdateTakesAtMost1024Datagrams)
{
    CaptureSocket socket;
    ReliableTransport t(socket, ReliableConfig());
    t.SetAccepting(true);
    for (int i = 0; i < 2000; ++i)
        socket.Inject(uint64_t(1 + i % 7), ByteVec{0x12, 0x34, 0x02, 0x00});
    t.Update(1.0f);
    EXPECT_EQ(socket.inbox.size(), 2000u - 1024u);
    t.Update(1.0f);
    EXPECT_TRUE(socket.inbox.empty());
}
