// The handshake that proves an address before anything is kept or sent for it, the token of a
// disconnect, and what acknowledgements an idle connection sends: byte goldens of the new packets,
// the real transport over UDP on 127.0.0.1, and the simulated network where a sender is forged.
#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/Net/SimNetwork.h"
#include "Support/WaitUntil.h"
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace foundation;
using namespace nettest;
using net::NetEventKind;
using net::ReliableConfig;
using net::ReliableTransport;
using net::Reliability;

namespace {

constexpr uint64_t kPeer = 77;

size_t CountKind(ReliableTransport& t, NetEventKind kind)
{
    size_t n = 0;
    net::NetEvent e;
    while (t.Poll(e))
        n += e.kind == kind ? 1 : 0;
    return n;
}

net::DatagramEndpoint LoopbackOf(const net::UdpSocket& s)
{
    return net::DatagramEndpoint::Udp(net::kLoopbackAddress, s.BoundPort());
}

// Every datagram a real socket receives until nothing waits.
std::vector<ByteVec> TakeAll(net::IDatagramSocket& s)
{
    std::vector<ByteVec> out;
    DatagramEndpoint from;
    core::Array<uint8_t> buffer;
    while (s.Receive(from, buffer))
        out.emplace_back(buffer.begin(), buffer.end());
    return out;
}

// Updates a connecting transport and its host on the real clock until both report the connection.
::testing::AssertionResult BothConnect(ReliableTransport& client, ReliableTransport& host, const char* what)
{
    size_t clientUp = 0, hostUp = 0;
    return test::WaitUntil(
        [&] {
            client.Update(1.0f);
            host.Update(1.0f);
            clientUp += CountKind(client, NetEventKind::Connected);
            hostUp += CountKind(host, NetEventKind::Connected);
            return clientUp == 1 && hostUp == 1;
        },
        10.0, what);
}

// Counts what a transport sends, passing everything on.
class CountingSocket final : public net::IDatagramSocket
{
public:
    explicit CountingSocket(net::IDatagramSocket& inner) : m_inner(inner) {}
    void Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes) override
    {
        sent.emplace_back(bytes.Data(), bytes.Data() + bytes.Size());
        m_inner.Send(to, bytes);
    }
    bool Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer) override { return m_inner.Receive(from, buffer); }
    DatagramEndpoint LocalEndpoint() const override { return m_inner.LocalEndpoint(); }
    void BeginBatch() override { m_inner.BeginBatch(); }
    void EndBatch() override { m_inner.EndBatch(); }

    std::vector<ByteVec> sent;

private:
    net::IDatagramSocket& m_inner;
};

} // namespace

TEST(Handshake, KeyedHashIsSipHash24)
{
    // The reference vector of the 16 bytes 00..0F under the key 00..0F.
    EXPECT_EQ(ReliableTransport::KeyedHash(0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull, 0x0706050403020100ull,
                                           0x0F0E0D0C0B0A0908ull),
              0x3F2ACC7F57C29BDBull);
}

TEST(Handshake, WireGoldensOfTheChallengeTheAcceptAndTheDisconnect)
{
    CaptureSocket socket;
    ReliableTransport t(socket, ReliableConfig());
    t.SetSecretKeys(1, 2, 3, 4);
    t.SetAccepting(true);
    // New bytes: the eight after each 3-byte header. The challenge is the request with the
    // cookie of endpoint 77 in slot 0; the accept carries the first token.
    const ByteVec challenge{0xE7, 0xDC, 0x00, 0x77, 0x08, 0xC0, 0x9A, 0x70, 0xB0, 0xD8, 0x81};
    const ByteVec accept{0xE7, 0xDC, 0x01, 0xA6, 0xB9, 0xDA, 0xCA, 0x29, 0xA1, 0x76, 0x7F};
    const ByteVec disconnect{0xE7, 0xDC, 0x03, 0xA6, 0xB9, 0xDA, 0xCA, 0x29, 0xA1, 0x76, 0x7F};
    socket.Inject(kPeer, Control(0));
    t.Update(1.0f);
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(socket.sent[0].bytes, challenge);
    EXPECT_EQ(t.RecordCount(), 0u);
    // The echoed request is the challenge sent back as it came.
    socket.Inject(kPeer, challenge);
    t.Update(1.0f);
    ASSERT_EQ(socket.sent.size(), 2u);
    EXPECT_EQ(socket.sent[1].bytes, accept);
    net::NetEvent e;
    ASSERT_TRUE(t.Poll(e));
    EXPECT_EQ(e.kind, NetEventKind::Connected);
    t.Disconnect(e.peer);
    ASSERT_EQ(socket.sent.size(), 3u);
    EXPECT_EQ(socket.sent[2].bytes, disconnect);

    // The requester's side: the first request is the 3 bytes; the challenge brings the echo at
    // once; the accept's token goes with its disconnect.
    CaptureSocket clientSocket;
    ReliableTransport client(clientSocket, ReliableConfig());
    const uint32_t server = client.Connect(DatagramEndpoint{kPeer});
    clientSocket.Inject(kPeer, challenge);
    client.Update(1.0f);
    clientSocket.Inject(kPeer, challenge); // the same challenge again adds nothing
    client.Update(1.0f);
    ASSERT_EQ(clientSocket.sent.size(), 2u);
    EXPECT_EQ(clientSocket.sent[0].bytes, Control(0));
    EXPECT_EQ(clientSocket.sent[1].bytes, challenge);
    clientSocket.Inject(kPeer, accept);
    client.Update(1.0f);
    EXPECT_EQ(CountKind(client, NetEventKind::Connected), 1u);
    client.Disconnect(server);
    EXPECT_EQ(clientSocket.sent.back().bytes, disconnect);
}

TEST(Handshake, OnlyAValidCookieMakesAConnection)
{
    CaptureSocket socket;
    ReliableTransport t(socket, ReliableConfig());
    t.SetAccepting(true);
    const uint64_t other = 78;
    const struct
    {
        const char* what;
        ByteVec request;
        bool challenged;
        bool connects;
    } rows[] = {
        {"plain request", Control(0), true, false},
        {"zero cookie", ControlWord(0, 0), true, false},
        {"wrong cookie", ControlWord(0, t.CookieFor(DatagramEndpoint{kPeer}, 0) ^ 1), false, false},
        {"another address's cookie", ControlWord(0, t.CookieFor(DatagramEndpoint{other}, 0)), false, false},
        {"a cookie two slots old", ControlWord(0, t.CookieFor(DatagramEndpoint{kPeer}, 0)), false, false},
        {"cookie cut short", ByteVec{0xE7, 0xDC, 0x00, 1, 2, 3, 4, 5, 6, 7}, false, false},
        {"last slot's cookie", ControlWord(0, t.CookieFor(DatagramEndpoint{kPeer}, 2)), false, true},
        {"slot 3's cookie, in slot 4 (after the row before)", ControlWord(0, t.CookieFor(DatagramEndpoint{kPeer}, 3)), false, true},
    };
    // Slot 3 (15 s to 20 s): slot 2's cookies are still taken, slot 0's (two slots old) not.
    t.Update(float(3.0 * ReliableTransport::kCookieSlotMs + 1.0));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        socket.sent.clear();
        socket.Inject(kPeer, row.request);
        t.Update(1.0f);
        uint32_t peer = 0;
        net::NetEvent e;
        while (t.Poll(e))
            peer = e.kind == NetEventKind::Connected ? e.peer : peer;
        EXPECT_EQ(peer != 0, row.connects);
        EXPECT_EQ(t.RecordCount(), row.connects ? 1u : 0u);
        if (row.connects)
        {
            ASSERT_EQ(socket.sent.size(), 1u);
            EXPECT_TRUE(WordOf(socket.sent[0].bytes, 1));
            // Closed by this side and freed within the slot, so the next row starts afresh.
            t.Disconnect(peer);
            t.Update(ReliableConfig().timeoutMs / 2);
            t.Update(ReliableConfig().timeoutMs / 2);
            EXPECT_EQ(t.RecordCount(), 0u);
            continue;
        }
        if (row.challenged)
        {
            ASSERT_EQ(socket.sent.size(), 1u);
            EXPECT_EQ(socket.sent[0].peer, DatagramEndpoint{kPeer});
            EXPECT_EQ(socket.sent[0].bytes, ControlWord(0, t.CookieFor(DatagramEndpoint{kPeer}, 3)));
        }
        else
        {
            EXPECT_TRUE(socket.sent.empty());
        }
    }
}

TEST(Handshake, AStreamPeerKeepsThePlainHandshake)
{
    // The stream proved the address: no cookie, no token, the 3-byte packets of before.
    CaptureSocket socket;
    ReliableTransport t(socket, ReliableConfig());
    t.SetAccepting(true);
    const uint64_t browser = 0x8000000000000001ull;
    socket.Inject(browser, Control(0));
    t.Update(1.0f);
    ASSERT_EQ(socket.sent.size(), 1u);
    EXPECT_EQ(socket.sent[0].bytes, Control(1));
    EXPECT_EQ(CountKind(t, NetEventKind::Connected), 1u);
    socket.Inject(browser, Control(3));
    t.Update(1.0f);
    EXPECT_EQ(CountKind(t, NetEventKind::Disconnected), 1u);
}

TEST(Handshake, ARequestFromAnAddressThatNeverAnswersGetsOneChallengeOverUdp)
{
    // A host on 127.0.0.1 and requesters that never go on: each gets what its row says, once,
    // and nothing more for six seconds of the host's time; no record is made.
    net::UdpSocket hostSocket(0, net::BindScope::Loopback);
    ASSERT_TRUE(hostSocket.IsOpen());
    ReliableTransport host(hostSocket, ReliableConfig());
    host.SetAccepting(true);
    const struct
    {
        const char* what;
        ByteVec request;
        size_t replies;
    } rows[] = {
        {"plain request", Control(0), 1},
        {"made-up cookie", ControlWord(0, 0x0123456789ABCDEFull), 0},
        {"disconnect", ControlWord(3, 0x0123456789ABCDEFull), 0},
        {"data packet", DataPacket(0, 0, 0, {Reliable(0, {1, 2, 3})}), 0},
    };
    std::vector<std::unique_ptr<net::UdpSocket>> probes;
    for (const auto& row : rows)
    {
        probes.push_back(std::make_unique<net::UdpSocket>(0, net::BindScope::Loopback));
        ASSERT_TRUE(probes.back()->IsOpen());
        probes.back()->Send(LoopbackOf(hostSocket), AsSpan(row.request));
    }
    std::vector<std::vector<ByteVec>> got(probes.size());
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            host.Update(1.0f);
            for (auto& d : TakeAll(*probes[0]))
                got[0].push_back(std::move(d));
            return !got[0].empty();
        },
        10.0, "the challenge of the plain request"));
    for (int i = 0; i < 120; ++i) // 50 ms steps: 6 s of the host's time
    {
        host.Update(50.0f);
        for (size_t p = 0; p < probes.size(); ++p)
            for (auto& d : TakeAll(*probes[p]))
                got[p].push_back(std::move(d));
    }
    EXPECT_EQ(host.RecordCount(), 0u);
    for (size_t p = 0; p < probes.size(); ++p)
    {
        SCOPED_TRACE(rows[p].what);
        ASSERT_EQ(got[p].size(), rows[p].replies);
        if (rows[p].replies == 1)
        {
            EXPECT_EQ(got[p][0].size(), rows[p].request.size() + ReliableTransport::kCookieBytes);
            EXPECT_TRUE(WordOf(got[p][0], 0));
        }
    }
    // An honest transport from the same kind of socket gets through.
    net::UdpSocket clientSocket(0, net::BindScope::Loopback);
    ReliableTransport client(clientSocket, ReliableConfig());
    client.Connect(LoopbackOf(hostSocket));
    EXPECT_TRUE(BothConnect(client, host, "the honest client to connect"));
}

TEST(Handshake, AFloodOfRequestsFromForgedSourcesLeavesNoRecordAndAnHonestClientConnects)
{
    // 100,000 requests from distinct forged sources over 2 s, 500 every 10 ms update; an honest
    // client starts half-way through.
    net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions{5.0f, 0, 0, 0, 0, 1});
    net::SimDatagramSocket* hostSocket = network.CreateSocket();
    net::SimDatagramSocket* clientSocket = network.CreateSocket();
    CountingSocket counted(*hostSocket);
    ReliableTransport host(counted, ReliableConfig());
    host.SetAccepting(true);
    ReliableTransport client(*clientSocket, ReliableConfig());
    const ByteVec request = Control(0);
    uint64_t forged = 1u << 20;
    double clientStart = -1.0, clientConnected = -1.0;
    size_t hostConnected = 0;
    for (int step = 1; step <= 300; ++step)
    {
        if (step <= 200)
            for (int i = 0; i < 500; ++i)
                network.SendFrom(DatagramEndpoint{forged++}, hostSocket->LocalEndpoint(), AsSpan(request));
        if (step == 100)
        {
            client.Connect(hostSocket->LocalEndpoint());
            clientStart = network.Now();
        }
        network.Advance(10.0f);
        host.Update(10.0f);
        client.Update(10.0f);
        hostConnected += CountKind(host, NetEventKind::Connected);
        if (CountKind(client, NetEventKind::Connected) > 0 && clientConnected < 0.0)
            clientConnected = network.Now();
    }
    EXPECT_EQ(forged - (1u << 20), 100000u);
    ASSERT_GE(clientConnected, 0.0);
    EXPECT_LE(clientConnected - clientStart, 1000.0);
    EXPECT_EQ(hostConnected, 1u);
    EXPECT_EQ(host.RecordCount(), 1u); // the honest client's alone
    // Each forged source got its one challenge and nothing else.
    size_t challenges = 0;
    for (const ByteVec& d : counted.sent)
        challenges += d.size() == request.size() + ReliableTransport::kCookieBytes && d[2] == 0 ? 1 : 0;
    EXPECT_EQ(challenges, 100001u);
}

TEST(Handshake, ADisconnectIsHonouredOnlyWithTheConnectionsToken)
{
    // Forged datagrams claim the honest client's address on the simulated network.
    const struct
    {
        const char* what;
        bool withToken;
        uint64_t tokenFlip; // XORed into the right token
        bool fromClient;    // else from a third address
        bool ends;
    } rows[] = {
        {"no token", false, 0, true, false},
        {"wrong token", true, 1, true, false},
        {"another token", true, 0xFFFFFFFF00000000ull, true, false},
        {"right token from another address", true, 0, false, false},
        {"right token", true, 0, true, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions{5.0f, 0, 0, 0, 0, 1});
        net::SimDatagramSocket* hostSocket = network.CreateSocket();
        net::SimDatagramSocket* clientSocket = network.CreateSocket();
        // The client's sends are seen, so the test learns the token from its own disconnect.
        CountingSocket counted(*clientSocket);
        ReliableTransport host(*hostSocket, ReliableConfig());
        host.SetAccepting(true);
        ReliableTransport client(counted, ReliableConfig());
        const uint32_t server = client.Connect(hostSocket->LocalEndpoint());
        uint32_t peer = 0;
        bool clientUp = false;
        for (int i = 0; i < 100 && (peer == 0 || !clientUp); ++i)
        {
            network.Advance(10.0f);
            host.Update(10.0f);
            client.Update(10.0f);
            net::NetEvent e;
            while (host.Poll(e))
                peer = e.kind == NetEventKind::Connected ? e.peer : peer;
            clientUp = clientUp || CountKind(client, NetEventKind::Connected) > 0;
        }
        ASSERT_NE(peer, 0u);
        ASSERT_TRUE(clientUp);
        // The accept's token, as the client sends it in its disconnect, which is lost on the way:
        // only the forged one arrives.
        network.SetSim(net::SimConditions{5.0f, 0, 1.0f, 0, 0, 1});
        client.Disconnect(server);
        network.SetSim(net::SimConditions{5.0f, 0, 0, 0, 0, 1});
        const std::optional<uint64_t> token = WordOf(counted.sent.back(), 3);
        ASSERT_TRUE(token);
        const ByteVec forged = row.withToken ? ControlWord(3, *token ^ row.tokenFlip) : Control(3);
        const DatagramEndpoint source = row.fromClient ? clientSocket->LocalEndpoint() : DatagramEndpoint{99};
        network.SendFrom(source, hostSocket->LocalEndpoint(), AsSpan(forged));
        network.Advance(10.0f);
        host.Update(10.0f);
        EXPECT_EQ(CountKind(host, NetEventKind::Disconnected), row.ends ? 1u : 0u);
        if (!row.ends)
        {
            // Still connected: a message to the peer is still sent.
            const uint64_t before = host.Stats(peer).bytesSent;
            host.Send(peer, 0, AsSpan(ByteVec{1}), Reliability::Reliable);
            host.Update(1.0f);
            EXPECT_GT(host.Stats(peer).bytesSent, before);
        }
    }
}

TEST(Handshake, IdleTransportsExchangeOnlyKeepAlivesOverUdp)
{
    net::UdpSocket aSocket(0, net::BindScope::Loopback), bSocket(0, net::BindScope::Loopback);
    ASSERT_TRUE(aSocket.IsOpen() && bSocket.IsOpen());
    CountingSocket aCounted(aSocket), bCounted(bSocket);
    ReliableTransport a(aCounted, ReliableConfig()), b(bCounted, ReliableConfig());
    b.SetAccepting(true);
    const uint32_t peer = a.Connect(LoopbackOf(bSocket));
    ASSERT_TRUE(BothConnect(a, b, "the two transports to connect"));
    // A reliable message and its acknowledgement, then quiet: five seconds of both clocks in
    // 10 ms updates.
    a.Send(peer, 0, AsSpan(ByteVec{7}), Reliability::Reliable);
    for (int i = 0; i < 20; ++i)
    {
        a.Update(10.0f);
        b.Update(10.0f);
    }
    ASSERT_EQ(a.QueuedReliableBytes(peer), 0u);
    aCounted.sent.clear();
    bCounted.sent.clear();
    for (int i = 0; i < 500; ++i)
    {
        a.Update(10.0f);
        b.Update(10.0f);
    }
    for (const auto* sent : {&aCounted.sent, &bCounted.sent})
    {
        EXPECT_GE(sent->size(), 25u) << "a side stopped sending keep-alives";
        EXPECT_LE(sent->size(), 60u) << "more than 12 packets a second";
        for (const ByteVec& d : *sent)
        {
            const auto packet = ParseData(d);
            ASSERT_TRUE(packet);
            EXPECT_TRUE(packet->messages.empty());
        }
    }
    EXPECT_EQ(CountKind(a, NetEventKind::Disconnected) + CountKind(b, NetEventKind::Disconnected), 0u);
}
