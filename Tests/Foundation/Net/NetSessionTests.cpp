// Sessions over the simulated network (every arrival time exact) and, once, over UDP on loopback:
// the time message on the wire, when a server sends it, the client's clock estimate and what it
// refuses, the network tick, the peer list and what PollEvent hands out.
#include "Foundation/Net/NetSession.h"
#include "SessionTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cfloat>
#include <cmath>
#include <limits>

using namespace foundation;
using namespace nettest;
using net::NetEventKind;
using net::NetRole;
using net::NetSession;
using net::Reliability;

namespace {

// Drives NetSession through a SessionWorld, whose steps move a simulated clock, so the update in
// which a datagram is handled can be worked out and times compared for equality. The end under
// test is a NetSession; the other end is often a bare transport, which can be made to send what a
// session would not. A test adds the ends, connects them, steps until they know each other, acts,
// steps past the latency, then drains and compares. Draining empties a queue, so events left from
// an earlier phase have to be drained or filtered out before counting. The last test uses two UDP
// sockets instead.
constexpr float kSessionLatencyMs = 30.0f;

// The peer of the first Connected among `events`; 0 when there is none.
uint32_t FirstConnectedPeer(const std::vector<SessionEvent>& events)
{
    for (const SessionEvent& e : events)
        if (e.kind == NetEventKind::Connected)
            return e.peer;
    // Peer ids start at 1, so 0 is free to mean none, and the waiting loops below read it as "not
    // connected yet".
    return 0;
}

// The server times of the time messages among `events`.
std::vector<double> ServerTimesIn(const std::vector<SessionEvent>& events)
{
    std::vector<double> out;
    for (const SessionEvent& e : events)
    {
        // Nine bytes are the type, 0, and an eight-byte double. Control messages of another shape
        // are passed over without a failure, so a test that cares about strays has to count the
        // channel 255 events itself.
        if (e.kind != NetEventKind::Data || e.channel != 255 || e.payload.size() != 9 || e.payload[0] != 0)
            continue;
        // Byte i fills bits 8i to 8i + 7, lowest first, so the result does not depend on the byte
        // order of the machine running the test.
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t(e.payload[1 + i]) << (8 * i);
        out.push_back(std::bit_cast<double>(bits));
    }
    return out;
}

// A client session connected to a bare accepting transport standing in for its server, which the
// test makes say exactly what it wants.
struct SessionClientFixture
{
    explicit SessionClientFixture(float latencyMs) : world(latencyMs)
    {
        // The order fixes the endpoints: the server is 0 and the client session 1, so a transport
        // that a test adds later is 2.
        server = &world.AddTransport(true);
        client = &world.AddSession();
        client->Connect(world.EndpointOf(0));
        // Waits for both ends, since sending needs the server's id for the client and the tests
        // need the client to list its server. A handshake that fails ends at 2000 simulated ms.
        // ASSERT macros cannot be used in a constructor, so each test checks Ready() before it
        // touches the client.
        while ((clientPeer == 0 || client->PeerCount() == 0) && world.now < 2000.0)
        {
            world.Step(10.0f);
            auto got = DrainTransport(*server);
            if (clientPeer == 0)
                clientPeer = FirstConnectedPeer(got);
        }
    }

    bool Ready() const { return clientPeer != 0 && client->PeerCount() == 1; }

    // Sends `message` on channel 255 so that the client handles it at world time `arrival`.
    void SendControlArriving(double arrival, const ByteVec& message, float latencyMs)
    {
        // The 10 ms are for the update that puts the queued message on the wire. For arrival 2000
        // and latency 20 it is queued at 1970, leaves at 1980 and is handled at 2000. Arrivals
        // must therefore lie more than latency + 10 ahead of the world's time.
        world.StepUntil(arrival - latencyMs - 10.0);
        server->Send(clientPeer, 255, AsSpan(message), Reliability::Unreliable);
        world.StepUntil(arrival);
    }

    SessionWorld world;
    // Both point at objects the world handed out by reference, and tests go on using them after
    // another AddTransport, so adding an end must not move the earlier ones.
    net::ReliableTransport* server = nullptr;
    NetSession* client = nullptr;
    uint32_t clientPeer = 0;
};

} // namespace

TEST(NetSession, TimeMessageAtServerTime1000IsTheTypeThenTheLittleEndianDouble)
{
    SessionWorld world(kSessionLatencyMs);
    NetSession& server = world.AddSession();
    net::ReliableTransport& client = world.AddTransport(false);
    server.StartServer(false);
    EXPECT_EQ(server.Role(), NetRole::Server);
    // The request leaves at once and waits at the server, which challenges it at 940; the cookie
    // comes back at 1000.
    client.Connect(world.EndpointOf(0));
    world.Step(940.0f);
    EXPECT_EQ(server.PeerCount(), 0u);
    // This step, to 970, brings the challenge to the client, whose answer leaves at once and needs
    // 30 ms more: 970 + 30 = 1000.
    world.Step(30.0f);
    world.Step(30.0f);
    ASSERT_EQ(server.PeerCount(), 1u);
    EXPECT_EQ(server.Peers()[0].connectedAtMs, 1000.0);

    std::vector<SessionEvent> got;
    // Stops in the step that delivers the first time message, long before another interval has
    // passed, which is why exactly one control message is expected below.
    while (got.empty() || ServerTimesIn(got).empty())
    {
        ASSERT_LT(world.now, 2000.0);
        world.Step(10.0f);
        for (SessionEvent& e : DrainTransport(client))
            got.push_back(std::move(e));
    }
    std::vector<SessionEvent> control;
    for (const SessionEvent& e : got)
        if (e.kind == NetEventKind::Data && e.channel == 255)
            control.push_back(e);
    ASSERT_EQ(control.size(), 1u);
    // 1000 is 1.953125 * 2^9, as a double 0x408F400000000000. Lowest byte first, that ends in 40
    // 8F 40, after the type byte and five zero bytes.
    EXPECT_EQ(control[0].payload, (ByteVec{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x8F, 0x40}));
    // Ties the TimeMessage helper to the golden bytes, because the later tests build their good
    // and bad messages with it.
    EXPECT_EQ(TimeMessage(1000.0), control[0].payload);
}

TEST(NetSession, ServerSendsTimeOnlyWithPeersInTheFirstUpdateWithOneThenOnceTheIntervalHasPassed)
{
    const struct
    {
        float stepMs;
        float intervalMs; // 0: the default
        double gapMs;
    } rows[] = {
        {16.0f, 0.0f, 256.0}, // 250 is not on the 16 ms grid: the first update at least that long after
        {10.0f, 100.0f, 100.0}, // on the grid: exactly the interval
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.stepMs);
        SessionWorld world(kSessionLatencyMs);
        NetSession& server = world.AddSession();
        server.StartServer(true);
        EXPECT_EQ(server.Role(), NetRole::DedicatedServer);
        EXPECT_TRUE(server.IsServer());
        if (row.intervalMs > 0.0f)
            server.SetTimeSyncIntervalMs(row.intervalMs);
        // 480 lies on both grids (30 steps of 16 ms, 48 of 10 ms) and past both intervals, so a
        // send that ignored the missing peers would have been due by now.
        while (world.now < 480.0)
            world.Step(row.stepMs);
        EXPECT_EQ(world.network.InFlightCount(), 0u) << "a server with no peers sent something";

        net::ReliableTransport& client = world.AddTransport(false);
        client.Connect(world.EndpointOf(0));
        double firstWithPeer = -1.0;
        std::vector<SessionEvent> got;
        while (world.now < 1600.0)
        {
            world.Step(row.stepMs);
            // Read right after the step in which the peer appeared, so it is the server time of
            // that very update. The steps are whole milliseconds, which doubles add without
            // rounding, so the times can be compared with EXPECT_EQ.
            if (firstWithPeer < 0.0 && server.PeerCount() == 1)
                firstWithPeer = server.SessionTimeMs();
            for (SessionEvent& e : DrainTransport(client))
                got.push_back(std::move(e));
        }
        ASSERT_GT(firstWithPeer, 480.0);
        const std::vector<double> times = ServerTimesIn(got);
        ASSERT_GE(times.size(), 3u);
        EXPECT_EQ(times[0], firstWithPeer);
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_EQ(times[i], times[i - 1] + row.gapMs) << "message " << i;
        // A message still missing must be too young to have arrived. In the 10 ms row the slack is
        // 100 + 10 + 30 = 140, so at 1600 the last time received has to be 1460 or later.
        EXPECT_GE(times.back() + row.gapMs + row.stepMs + kSessionLatencyMs, world.now) << "a due message was not sent";
    }
}

TEST(NetSession, ClientOffsetIsHalfTheRoundTripPlusServerTimeMinusOwnThenSmoothed)
{
    // One-way 20 ms, so every round-trip sample is exactly 40 ms.
    constexpr float kOneWay = 20.0f;
    SessionClientFixture f(kOneWay);
    ASSERT_TRUE(f.Ready());
    NetSession& client = *f.client;
    EXPECT_TRUE(client.IsClient());
    EXPECT_EQ(client.ServerPeer(), client.Peers()[0].id);
    EXPECT_FALSE(client.HasClockSync());
    f.world.StepUntil(1000.0);
    EXPECT_EQ(client.NetworkTimeMs(), 1000.0) << "unsynchronised, the network time is the own time";
    // The expected offsets below contain half of this value, so they hold only if the estimate is
    // exactly 40.
    ASSERT_EQ(client.Stats(client.ServerPeer()).rttMs, 40.0f);

    // 40 / 2 + 10000 - 2000 = 8020. The first sample is taken whole, as there is no earlier offset
    // to smooth it with.
    f.SendControlArriving(2000.0, TimeMessage(10000.0), kOneWay);
    ASSERT_TRUE(client.HasClockSync());
    EXPECT_EQ(client.ClockOffsetMs(), 8020.0);
    EXPECT_EQ(client.NetworkTimeMs(), 2000.0 + 8020.0);

    // 20 + 10200 - 2100 = 8120.
    f.SendControlArriving(2100.0, TimeMessage(10200.0), kOneWay);
    // The sample lies 100 above the old offset and moves it by a tenth: 8020 + 0.1 * (8120 - 8020)
    // = 8030. The tolerance is there because 0.1 has no exact binary form.
    EXPECT_NEAR(client.ClockOffsetMs(), 8030.0, 1e-9);
    for (const SessionEvent& e : DrainSession(client))
        EXPECT_FALSE(e.kind == NetEventKind::Data && e.channel == 255) << "a control message left the session";
}

TEST(NetSession, ClientIgnoresControlMessagesThatAreNotAFiniteTimeFromItsServer)
{
    SessionClientFixture f(kSessionLatencyMs);
    ASSERT_TRUE(f.Ready());
    NetSession& client = *f.client;
    const ByteVec good = TimeMessage(10000.0);
    // The rows with type 1 and 255 have the right size and a finite time, so only the type can
    // rule them out. The row cut to 7 bytes keeps the type, hence 8 bytes in all.
    const struct
    {
        const char* what;
        ByteVec message;
    } bad[] = {
        {"empty", {}},
        {"type only", {0x00}},
        {"time cut to 7 bytes", ByteVec(good.begin(), good.begin() + 8)},
        {"type 1", TimeMessage(10000.0, 1)},
        {"type 255", TimeMessage(10000.0, 255)},
        {"NaN", TimeMessage(std::numeric_limits<double>::quiet_NaN())},
        {"+inf", TimeMessage(std::numeric_limits<double>::infinity())},
        {"-inf", TimeMessage(-std::numeric_limits<double>::infinity())},
    };
    double arrival = 500.0;
    for (const auto& b : bad)
    {
        f.SendControlArriving(arrival, b.message, kSessionLatencyMs);
        arrival += 100.0;
        EXPECT_FALSE(client.HasClockSync()) << b.what;
        EXPECT_EQ(client.ClockOffsetMs(), 0.0) << b.what;
    }
    f.SendControlArriving(arrival, good, kSessionLatencyMs);
    ASSERT_TRUE(client.HasClockSync());
    const double synced = client.ClockOffsetMs();
    EXPECT_TRUE(std::isfinite(synced));
    // The same rows again, now with an offset they could spoil. The type 1 row arrives 400 ms
    // after the good message with the same server time, so accepting it would pull the offset down
    // by about 40; a NaN would stay in the smoothed value for good.
    for (const auto& b : bad)
    {
        arrival += 100.0;
        f.SendControlArriving(arrival, b.message, kSessionLatencyMs);
        EXPECT_EQ(client.ClockOffsetMs(), synced) << b.what;
        EXPECT_TRUE(client.HasClockSync()) << b.what;
    }
    for (const SessionEvent& e : DrainSession(client))
        EXPECT_FALSE(e.kind == NetEventKind::Data && e.channel == 255) << "a control message left the session";
}

TEST(NetSession, ClientTakesTimeOnlyFromItsServerPeer)
{
    SessionClientFixture f(kSessionLatencyMs);
    ASSERT_TRUE(f.Ready());
    NetSession& client = *f.client;
    // Another accepting transport that the client's transport also reaches.
    net::ReliableTransport& other = f.world.AddTransport(true);
    // Connects through the transport, beneath the session, so ServerPeer() goes on naming the
    // fixture's server. Ids are local to the end that gave them: otherPeer is the client's number
    // for this connection, clientAtOther the other end's.
    const uint32_t otherPeer = client.Transport().Connect(f.world.EndpointOf(2));
    uint32_t clientAtOther = 0;
    while (clientAtOther == 0 || client.PeerCount() < 2)
    {
        ASSERT_LT(f.world.now, 1000.0);
        f.world.Step(10.0f);
        if (clientAtOther == 0)
            clientAtOther = FirstConnectedPeer(DrainTransport(other));
    }
    ASSERT_NE(otherPeer, client.ServerPeer());

    other.Send(clientAtOther, 255, AsSpan(TimeMessage(50000.0)), Reliability::Reliable);
    f.world.StepUntil(f.world.now + 200.0);
    EXPECT_FALSE(client.HasClockSync());
    EXPECT_EQ(client.ClockOffsetMs(), 0.0);

    // The same message from the right peer is accepted, so the refusal above was due to its sender
    // and not to its content.
    f.server->Send(f.clientPeer, 255, AsSpan(TimeMessage(50000.0)), Reliability::Reliable);
    f.world.StepUntil(f.world.now + 200.0);
    EXPECT_TRUE(client.HasClockSync());
}

TEST(NetSession, ServerIgnoresTimeMessagesAndHandsOutEveryOtherEventInTransportOrder)
{
    SessionWorld world(kSessionLatencyMs);
    NetSession& server = world.AddSession();
    net::ReliableTransport& client = world.AddTransport(false);
    server.StartServer(false);
    client.Connect(world.EndpointOf(0));
    uint32_t serverAtClient = 0;
    while (serverAtClient == 0)
    {
        ASSERT_LT(world.now, 1000.0);
        world.Step(10.0f);
        serverAtClient = FirstConnectedPeer(DrainTransport(client));
    }
    // Two of the seven are time messages, placed between the others so that dropping them could
    // disturb the order. Five remain, and with Connected and Disconnected that makes the seven
    // events expected below.
    const uint8_t channels[] = {0, 7, 255, 254, 253, 255, 252};
    for (uint8_t c : channels)
        client.Send(serverAtClient, c, AsSpan(c == 255 ? TimeMessage(99999.0) : ByteVec{c, 1}), Reliability::Reliable);
    // Lets the messages arrive before the disconnect, so that Disconnected can be expected last.
    world.StepUntil(world.now + 200.0);
    client.Disconnect(serverAtClient);
    world.StepUntil(world.now + 200.0);

    EXPECT_FALSE(server.HasClockSync());
    EXPECT_EQ(server.ClockOffsetMs(), 0.0);
    EXPECT_EQ(server.NetworkTimeMs(), server.SessionTimeMs());
    EXPECT_EQ(server.PeerCount(), 0u);

    const std::vector<SessionEvent> events = DrainSession(server);
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0].kind, NetEventKind::Connected);
    const uint8_t expected[] = {0, 7, 254, 253, 252};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(events[1 + i].kind, NetEventKind::Data);
        EXPECT_EQ(events[1 + i].channel, expected[i]);
        EXPECT_EQ(events[1 + i].payload, (ByteVec{expected[i], 1}));
        EXPECT_EQ(events[1 + i].peer, events[0].peer);
    }
    EXPECT_EQ(events[6].kind, NetEventKind::Disconnected);
    EXPECT_EQ(events[6].peer, events[0].peer);
    net::NetEvent none;
    EXPECT_FALSE(server.PollEvent(none));
}

TEST(NetSession, LocalDisconnectRemovesThePeerAndQueuesOneDisconnected)
{
    SessionWorld world(kSessionLatencyMs);
    NetSession& server = world.AddSession();
    net::ReliableTransport& a = world.AddTransport(false);
    net::ReliableTransport& b = world.AddTransport(false);
    server.StartServer(false);
    a.Connect(world.EndpointOf(0));
    b.Connect(world.EndpointOf(0));
    while (server.PeerCount() < 2)
    {
        ASSERT_LT(world.now, 1000.0);
        world.Step(10.0f);
    }
    // Clears the Connected events, so the counts below see only what Disconnect queues.
    DrainSession(server);
    // Both ids are copied first because Disconnect shortens the list, after which index 0 names
    // the other peer.
    const uint32_t first = server.Peers()[0].id;
    const uint32_t second = server.Peers()[1].id;

    server.Disconnect(first);
    server.Disconnect(first);  // already gone: nothing more
    server.Disconnect(12345u); // never known
    ASSERT_EQ(server.PeerCount(), 1u);
    EXPECT_EQ(server.Peers()[0].id, second);
    // No step lies between Disconnect and this drain: the event has to be queued by the call
    // itself, not by a later update.
    std::vector<SessionEvent> events = DrainSession(server);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetEventKind::Disconnected);
    EXPECT_EQ(events[0].peer, first);

    server.Disconnect(second);
    EXPECT_EQ(server.PeerCount(), 0u);
    events = DrainSession(server);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].peer, second);

    // The remote ends hear of it, and nothing further comes back to the server.
    world.StepUntil(world.now + 200.0);
    for (net::ReliableTransport* remote : {&a, &b})
    {
        const std::vector<SessionEvent> heard = DrainTransport(*remote);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back().kind, NetEventKind::Disconnected);
    }
    EXPECT_EQ(DrainSession(server).size(), 0u);
}

TEST(NetSession, NetworkTickAndFixedStep)
{
    SessionWorld world(kSessionLatencyMs);
    NetSession& s = world.AddSession(); // no role: network time is the own time
    EXPECT_EQ(s.Role(), NetRole::None);
    EXPECT_EQ(s.FixedStepMs(), 50.0f);
    EXPECT_EQ(s.TimeSyncIntervalMs(), 250.0f);
    EXPECT_EQ(s.NetworkTick(), 0u);
    // The clock really goes to -5, as the 1005 that follows brings it to 1000. The tick is held at
    // 0 meanwhile, since converting a negative double to an unsigned integer is undefined.
    s.Update(-5.0f);
    EXPECT_EQ(s.NetworkTick(), 0u);
    s.Update(1005.0f);
    EXPECT_EQ(s.NetworkTimeMs(), 1000.0);
    EXPECT_EQ(s.NetworkTick(), 20u);

    // Zero, negative and NaN steps become 1 ms, which keeps the division by the step meaningful.
    // Small positive steps are kept, as the last check of this test relies on.
    const struct
    {
        float step;
        float expected;
    } steps[] = {{0.0f, 1.0f}, {-3.0f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {16.0f, 16.0f}};
    for (const auto& row : steps)
    {
        s.SetFixedStepMs(row.step);
        EXPECT_EQ(s.FixedStepMs(), row.expected) << row.step;
    }
    s.SetFixedStepMs(0.0f);
    EXPECT_EQ(s.NetworkTick(), 1000u);

    // Far times are held at 2^53 ms; a tiny step cannot take the tick past 64 bits.
    s.SetFixedStepMs(50.0f);
    // The clock is now near 3.4e38, but the tick is taken from 2^53: 2^53 / 50 gives
    // 180143985094819.
    s.Update(FLT_MAX);
    EXPECT_EQ(s.NetworkTick(), uint64_t(NetSession::kMaxTickTimeMs / 50.0));
    // 2^53 / 1e-40 is about 9e55, far beyond 64 bits. The expected value is 2^64 - 2048, the
    // largest double below 2^64.
    s.SetFixedStepMs(1e-40f);
    EXPECT_EQ(s.NetworkTick(), uint64_t(18446744073709549568.0));
}

TEST(NetSession, NetworkTickOfAServerTimeOf1e300IsTheBound)
{
    SessionClientFixture f(kSessionLatencyMs);
    ASSERT_TRUE(f.Ready());
    // 1e300 is finite, so the client accepts it as a time; the limit applies to the tick and not
    // to the network time.
    f.SendControlArriving(500.0, TimeMessage(1e300), kSessionLatencyMs);
    ASSERT_TRUE(f.client->HasClockSync());
    EXPECT_GT(f.client->NetworkTimeMs(), 9e299);
    EXPECT_EQ(f.client->NetworkTick(), uint64_t(9007199254740992.0 / 50.0));
}

TEST(NetSession, BroadcastReachesEveryPeerAndBroadcastExceptSkipsOne)
{
    SessionWorld world(kSessionLatencyMs);
    NetSession& server = world.AddSession();
    server.StartServer(false);
    net::ReliableTransport* clients[3];
    for (auto& c : clients)
    {
        c = &world.AddTransport(false);
        c->Connect(world.EndpointOf(0));
    }
    while (server.PeerCount() < 3)
    {
        ASSERT_LT(world.now, 1000.0);
        world.Step(10.0f);
    }
    for (auto& c : clients)
        DrainTransport(*c);
    server.Broadcast(9, AsSpan(ByteVec{1}), Reliability::Reliable);
    // Index 1 is taken to be clients[1], so this relies on the peers being listed in the order in
    // which the clients connected.
    server.BroadcastExcept(server.Peers()[1].id, 9, AsSpan(ByteVec{2}), Reliability::Reliable);
    world.StepUntil(world.now + 200.0);
    for (int i = 0; i < 3; ++i)
    {
        std::vector<ByteVec> got;
        // The server's time messages also reach these clients, so only channel 9 is compared.
        for (const SessionEvent& e : DrainTransport(*clients[i]))
            if (e.kind == NetEventKind::Data && e.channel == 9)
                got.push_back(e.payload);
        const std::vector<ByteVec> expected = i == 1 ? std::vector<ByteVec>{{1}} : std::vector<ByteVec>{{1}, {2}};
        EXPECT_EQ(got, expected) << "client " << i;
    }
}

TEST(NetSession, ClientOverUdpLoopbackSyncsWithinASecondAndAgreesWithinTwentyMs)
{
    // Port 0 lets the system pick a free port, read back with BoundPort(). The sockets are
    // declared before the sessions that use them and so are destroyed after them.
    net::UdpSocket serverSocket(0, net::BindScope::Loopback);
    net::UdpSocket clientSocket(0, net::BindScope::Loopback);
    ASSERT_TRUE(serverSocket.IsOpen());
    ASSERT_TRUE(clientSocket.IsOpen());
    NetSession server(serverSocket, net::ReliableConfig());
    NetSession client(clientSocket, net::ReliableConfig());
    server.StartServer(false);
    client.Connect(net::DatagramEndpoint::Udp(net::kLoopbackAddress, serverSocket.BoundPort()));

    // Both clocks move by one fixed step a pump, so they start and stay together. A step of the
    // real time that passed made the estimate depend on the scheduler: the time message leaves
    // with the server's next update, so a stall between two pumps of a loaded machine showed up
    // whole as clock error.
    constexpr float kStepMs = 5.0f;
    auto pump = [&] {
        server.Update(kStepMs);
        client.Update(kStepMs);
    };
    double connectedAt = -1.0;
    // Each evaluation of the condition pumps once. The 5 seconds are real time and only stop a
    // hang; the limit of 1000 ms below is session time, 200 pumps of 5 ms.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            if (connectedAt < 0.0 && client.PeerCount() == 1)
                connectedAt = client.SessionTimeMs();
            return client.HasClockSync();
        },
        5.0, "the client's clock to synchronise", std::chrono::milliseconds(1)));
    ASSERT_GE(connectedAt, 0.0);
    EXPECT_LE(client.SessionTimeMs() - connectedAt, 1000.0);
    // Both clocks have had the same steps, so the true offset is 0 and the difference is purely
    // the client's estimate; 20 ms are four steps.
    EXPECT_NEAR(client.NetworkTimeMs(), server.NetworkTimeMs(), 20.0);
    EXPECT_EQ(server.PeerCount(), 1u);
}
