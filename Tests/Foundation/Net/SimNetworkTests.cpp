// The simulated network itself, and the transport over it with loss, duplication, reordering and
// jitter: every run is repeatable from its seed, so these are exact, not statistical.
#include "Foundation/Core/Random.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/Net/SimNetwork.h"
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace foundation;
using namespace nettest;
using net::NetEventKind;
using net::ReliableConfig;
using net::ReliableTransport;
using net::Reliability;
using net::SimConditions;
using net::SimDatagramNetwork;
using net::SimDatagramSocket;

namespace {

// Events are stamped when they are polled, not when their datagram arrived. Under SimPair every
// time is therefore the clock at the end of a Step. The payload is copied into its own vector, so
// it outlives the transport that produced it.
struct SimEv
{
    NetEventKind kind;
    uint32_t peer;
    uint8_t channel;
    ByteVec payload;
    double time;
};

// Turns on every effect at once, with the seed as the one input. Two calls with equal seeds give
// equal conditions, which the repeatability tests depend on.
SimConditions Lossy(uint64_t seed)
{
    SimConditions c;
    c.latencyMs = 40.0f;
    c.jitterMs = 20.0f;
    c.lossChance = 0.2f;
    c.duplicateChance = 0.1f;
    c.reorderChance = 0.1f;
    c.seed = seed;
    return c;
}

// Sets nothing but the latency. Tests that need one particular effect start from here and switch
// on just that field, so the outcome can be worked out by hand.
SimConditions Clean(float latency = 0.0f)
{
    SimConditions c;
    c.latencyMs = latency;
    return c;
}

void Send(SimDatagramSocket* from, SimDatagramSocket* to, ByteVec bytes)
{
    from->Send(to->LocalEndpoint(), AsSpan(bytes));
}

// Empties the inbox without moving the clock. A datagram that has been sent but not yet delivered
// by Advance is not seen here, even when its latency is zero.
std::vector<ByteVec> TakeAll(SimDatagramSocket* s)
{
    std::vector<ByteVec> out;
    DatagramEndpoint from;
    core::Array<uint8_t> buffer;
    while (s->Receive(from, buffer))
        out.emplace_back(buffer.begin(), buffer.end());
    return out;
}

// A client and a server transport over one simulated network, stepped together.
struct SimPair
{
    // Members are built in this order and destroyed in reverse: the network must exist before its
    // sockets, and the sockets before the transports that refer to them. Moving `net` below the
    // others would break both ends of the lifetime.
    SimDatagramNetwork net;
    SimDatagramSocket* clientSocket;
    SimDatagramSocket* serverSocket;
    ReliableTransport client;
    // Held by pointer so that RestartServer can destroy and rebuild it while the network, the
    // sockets and the client carry on.
    std::unique_ptr<ReliableTransport> server;
    std::vector<SimEv> clientEvents, serverEvents;
    // Stays 0 until the server reports its first Connected event and is overwritten by later ones.
    // A restart does not clear it, so after RestartServer it is stale until the next connection.
    uint32_t serverPeer = 0; // the client as the server knows it

    explicit SimPair(const SimConditions& c)
        : net(core::DefaultAllocator(), c), clientSocket(net.CreateSocket()), serverSocket(net.CreateSocket()),
          client(*clientSocket, ReliableConfig())
    {
        RestartServer();
    }
    // The old transport is destroyed before the new one is built, so the two never share the
    // socket. Assigning alone would construct the new one first. Events already collected stay in
    // serverEvents.
    void RestartServer()
    {
        server.reset();
        server = std::make_unique<ReliableTransport>(*serverSocket, ReliableConfig());
        server->SetAccepting(true);
    }
    void Collect(ReliableTransport& t, std::vector<SimEv>& into)
    {
        net::NetEvent e;
        while (t.Poll(e))
        {
            into.push_back({e.kind, e.peer, e.channel, ByteVec(e.payload.begin(), e.payload.end()), net.Now()});
            // The transport is recognised by its address, since both ends go through this method
            // and the client's Connected events must not change serverPeer.
            if (&t == server.get() && e.kind == NetEventKind::Connected)
                serverPeer = e.peer;
        }
    }
    // The order is fixed because the traces depend on it. The clock moves first, so that due
    // datagrams are waiting when the transports update, and events are polled last. What a
    // transport sends during its update is delivered by a later Advance, so it takes at least one
    // more step to cross.
    void Step(float ms = 10.0f)
    {
        net.Advance(ms);
        client.Update(ms);
        server->Update(ms);
        Collect(client, clientEvents);
        Collect(*server, serverEvents);
    }
    // The condition is tested before the limit, so one that already holds costs no step, and one
    // that comes true on the last step still counts. The limit is simulated time: 4000 ms is about
    // 400 steps of 10 ms, however long they really take.
    template <class Done>
    bool StepUntil(Done done, double limitMs)
    {
        const double end = net.Now() + limitMs;
        while (!done())
        {
            if (net.Now() >= end)
                return false;
            Step();
        }
        return true;
    }
    static size_t Count(const std::vector<SimEv>& events, NetEventKind kind)
    {
        size_t n = 0;
        for (const SimEv& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }
    // Compares against the count taken before connecting, so it also works for a reconnect, when
    // older Connected events are still in the list. It waits for the client's side alone; a test
    // that needs serverPeer waits for that itself. EXPECT is used because a gtest ASSERT cannot
    // return from a function with a result.
    uint32_t ConnectBoth()
    {
        const size_t before = Count(clientEvents, NetEventKind::Connected);
        const uint32_t peer = client.Connect(serverSocket->LocalEndpoint());
        EXPECT_TRUE(StepUntil([&] { return Count(clientEvents, NetEventKind::Connected) > before; }, 4000.0));
        return peer;
    }
    // Rebuilds the list on each call, in the order the server polled the messages and across all
    // channels and peers.
    std::vector<ByteVec> ServerData() const
    {
        std::vector<ByteVec> out;
        for (const SimEv& e : serverEvents)
            if (e.kind == NetEventKind::Data)
                out.push_back(e.payload);
        return out;
    }
};

// The first four bytes hold the index, low byte first, so payloads with different indices never
// compare equal; sizes below 4 are raised to 4. The rest is a running fill. For i = 300 and size 8
// the bytes are 44, 1, 0, 0, 64, 65, 66, 67.
ByteVec Numbered(uint32_t i, size_t size)
{
    ByteVec b(size < 4 ? 4 : size);
    for (size_t k = 0; k < b.size(); ++k)
        b[k] = uint8_t(i * 13 + k);
    b[0] = uint8_t(i);
    b[1] = uint8_t(i >> 8);
    b[2] = uint8_t(i >> 16);
    b[3] = uint8_t(i >> 24);
    return b;
}

// Xor then multiply, in the manner of FNV-1a but taking 64 bits at a time. The result depends on
// the order of the values, so the same events in another order are expected to give another hash.
uint64_t Hash(uint64_t h, uint64_t v)
{
    return (h ^ v) * 0x100000001B3ull;
}

} // namespace

// --- the network --------------------------------------------------------------------------

TEST(SimNetwork, DeliversAfterTheLatencyNeverBeforeTheSendTime)
{
    SimDatagramNetwork net(core::DefaultAllocator(), Clean(30.0f));
    SimDatagramSocket* a = net.CreateSocket();
    SimDatagramSocket* b = net.CreateSocket();
    // Endpoints are numbered from 1 in order of creation, which is why 3 and 99 name nobody in
    // this test.
    EXPECT_EQ(a->LocalEndpoint(), DatagramEndpoint{1});
    EXPECT_EQ(b->LocalEndpoint(), DatagramEndpoint{2});
    EXPECT_EQ(net.Find(DatagramEndpoint{2}), b);
    EXPECT_EQ(net.Find(DatagramEndpoint{3}), nullptr);
    Send(a, b, {1});
    net.Advance(29.0f);
    EXPECT_TRUE(TakeAll(b).empty());
    // The clock now stands at exactly 30 ms, so this also pins that a datagram due at the current
    // time is delivered.
    net.Advance(1.0f);
    EXPECT_EQ(TakeAll(b), std::vector<ByteVec>{ByteVec{1}});

    // Negative latency plus jitter: due at the send time, not before.
    SimConditions negative = Clean(-50.0f);
    // Jitter of up to 20 cannot lift a latency of -50 above zero, so the result does not depend on
    // the draw.
    negative.jitterMs = 20.0f;
    net.SetSim(negative);
    net.Advance(10.0f);
    Send(a, b, {2});
    EXPECT_TRUE(TakeAll(b).empty());
    net.Advance(0.0f);
    EXPECT_EQ(TakeAll(b), std::vector<ByteVec>{ByteVec{2}});

    // Due together: in the order sent; the inbox is handed out in order, then is empty. A
    // datagram for nobody is discarded.
    net.SetSim(Clean(5.0f));
    Send(a, b, {3});
    Send(a, b, {4});
    a->Send(DatagramEndpoint{99}, AsSpan(ByteVec{5}));
    Send(a, b, {6});
    net.Advance(5.0f);
    EXPECT_EQ(TakeAll(b), (std::vector<ByteVec>{{3}, {4}, {6}}));
    // The datagram for endpoint 99 must have left the queue as well, not just the three that were
    // delivered.
    EXPECT_EQ(net.InFlightCount(), 0u);
    DatagramEndpoint from;
    core::Array<uint8_t> buffer;
    EXPECT_FALSE(b->Receive(from, buffer));
}

TEST(SimNetwork, DrawsOnlyForEffectsThatAreOnInThePartOrder)
{
    // Loss 1: nothing arrives.
    {
        SimConditions c = Clean(1.0f);
        c.lossChance = 1.0f;
        SimDatagramNetwork net(core::DefaultAllocator(), c);
        SimDatagramSocket* a = net.CreateSocket();
        SimDatagramSocket* b = net.CreateSocket();
        for (int i = 0; i < 100; ++i)
            Send(a, b, {uint8_t(i)});
        net.Advance(1000.0f);
        EXPECT_TRUE(TakeAll(b).empty());
    }
    // Loss and jitter off, reorder certain: the reorder test and its delay are the first two
    // draws, so the delivery time follows from a generator of the same seed.
    SimConditions c = Clean(100.0f);
    c.reorderChance = 1.0f;
    c.seed = 1234;
    SimDatagramNetwork net(core::DefaultAllocator(), c);
    SimDatagramSocket* a = net.CreateSocket();
    SimDatagramSocket* b = net.CreateSocket();
    // Same seed and same stream as the network, so it yields the same draws. The first, discarded
    // below, stands for the reorder test; the second sets the extra delay.
    core::Random reference(1234, SimDatagramNetwork::kStream);
    (void)reference.NextFloat();
    // The delay adds up to one more latency: a draw of 0.25 would give 100 + 25 = 125 ms. An extra
    // draw for an effect that is off would shift the sequence and move the delivery away from this
    // time.
    const double due = double(100.0f) + double(100.0f * reference.NextFloat());
    Send(a, b, {1});
    // Stops 0.01 ms short, then steps 0.02 ms to land just past the due time. The margin absorbs
    // float rounding while still pinning the draw.
    net.Advance(float(due - 0.01));
    EXPECT_TRUE(TakeAll(b).empty()) << due;
    net.Advance(0.02f);
    EXPECT_EQ(TakeAll(b).size(), 1u) << due;
}

TEST(SimNetwork, DuplicatesArriveWithinAMillisecondOfTheFirstCopy)
{
    SimConditions c = Clean(20.0f);
    c.duplicateChance = 1.0f;
    c.jitterMs = 5.0f;
    SimDatagramNetwork net(core::DefaultAllocator(), c);
    SimDatagramSocket* a = net.CreateSocket();
    SimDatagramSocket* b = net.CreateSocket();
    std::map<uint8_t, std::vector<double>> arrivals;
    // The 4000 steps cover 400 ms. One datagram goes out every 50 steps, or 5 ms, until 50 are
    // sent; the last leaves at about 245 ms, which gives it ample time to arrive.
    for (int step = 0; step < 4000; ++step)
    {
        if (step % 50 == 0 && step < 2500)
            Send(a, b, {uint8_t(step / 50)});
        net.Advance(0.1f);
        for (const ByteVec& d : TakeAll(b))
            arrivals[d[0]].push_back(net.Now());
    }
    ASSERT_EQ(arrivals.size(), 50u);
    for (const auto& [index, times] : arrivals)
    {
        ASSERT_EQ(times.size(), 2u) << int(index);
        // Arrivals are noticed once per 0.1 ms step, so the measured gap can exceed the real one
        // by up to a step. The last 0.01 is room for rounding.
        EXPECT_LE(times[1] - times[0], 1.0 + 0.11) << int(index);
    }
}

TEST(SimNetwork, OneSeedGivesOneDeliveryOrder)
{
    auto run = [](uint64_t seed) {
        SimDatagramNetwork net(core::DefaultAllocator(), Lossy(seed));
        SimDatagramSocket* a = net.CreateSocket();
        SimDatagramSocket* b = net.CreateSocket();
        std::vector<std::pair<double, ByteVec>> seen;
        for (int step = 0; step < 500; ++step)
        {
            // One datagram per millisecond for 300 ms, then 200 ms without sends so that delayed
            // ones land. The index needs two bytes because it passes 255.
            if (step < 300)
                Send(a, b, {uint8_t(step), uint8_t(step >> 8)});
            net.Advance(1.0f);
            for (ByteVec& d : TakeAll(b))
                seen.emplace_back(net.Now(), std::move(d));
        }
        return seen;
    };
    const auto first = run(99);
    EXPECT_EQ(first, run(99));
    EXPECT_NE(first, run(100));
    EXPECT_LT(first.size(), 300u); // some were lost
}

// --- the transport over it ------------------------------------------------------------------

TEST(TransportOverSimNetwork, ThousandReliableMessagesOnThreeChannelsArriveOnceInSendOrder)
{
    SimPair pair(Lossy(2024));
    const uint32_t peer = pair.ConnectBoth();
    // Requests may be lost, repeated or duplicated on this network, yet the server must report one
    // connection.
    ASSERT_EQ(pair.Count(pair.serverEvents, NetEventKind::Connected), 1u);
    std::vector<ByteVec> sent;
    for (uint32_t i = 0; i < 1000; ++i)
    {
        // Mostly small, some spanning several fragments.
        sent.push_back(Numbered(i, i % 97 == 0 ? 3000 : 8 + i % 200));
        pair.client.Send(peer, uint8_t(i % 3), AsSpan(sent.back()), Reliability::Reliable);
        if (i % 10 == 9)
            pair.Step();
    }
    // Waits for at least 1000, not exactly 1000, so a surplus message ends the wait and is then
    // caught by the exact count below.
    ASSERT_TRUE(pair.StepUntil([&] { return pair.ServerData().size() >= 1000; }, 60000.0));
    // Two more simulated seconds, in which a late copy could surface as a second delivery and the
    // last acknowledgements can return.
    for (int i = 0; i < 200; ++i)
        pair.Step();
    const auto data = pair.ServerData();
    ASSERT_EQ(data.size(), 1000u);
    size_t k = 0;
    for (const SimEv& e : pair.serverEvents)
    {
        if (e.kind != NetEventKind::Data)
            continue;
        // Compared with the single list of sent messages, so the order is checked across the three
        // channels together, not just within each one.
        EXPECT_EQ(e.payload, sent[k]) << k;
        EXPECT_EQ(e.channel, k % 3) << k;
        ++k;
    }
    EXPECT_EQ(pair.client.QueuedReliableBytes(peer), 0u);
    EXPECT_GT(pair.client.Stats(peer).rttMs, 40.0f);
    EXPECT_EQ(pair.Count(pair.clientEvents, NetEventKind::Disconnected), 0u);
}

TEST(TransportOverSimNetwork, ADuplicatedUnreliableMessageArrivesTwice)
{
    SimPair pair(Lossy(7));
    const uint32_t peer = pair.ConnectBoth();
    // The server's side must be ready first: an unreliable message is not sent again if it comes
    // too early.
    ASSERT_TRUE(pair.StepUntil([&] { return pair.serverPeer != 0; }, 2000.0));
    // Certain duplication without loss covers just the send and the one step after it. The lossy
    // conditions then return, and the copies already in flight must still both arrive.
    SimConditions always = Lossy(7);
    always.lossChance = 0.0f;
    always.duplicateChance = 1.0f;
    pair.net.SetSim(always);
    pair.client.Send(peer, 5, AsSpan(ByteVec{4, 2}), Reliability::Unreliable);
    pair.Step();
    pair.net.SetSim(Lossy(7));
    for (int i = 0; i < 50; ++i)
        pair.Step();
    EXPECT_EQ(pair.ServerData(), (std::vector<ByteVec>{{4, 2}, {4, 2}}));
}

TEST(TransportOverSimNetwork, OneSeedGivesOneEventTrace)
{
    // Network, transports and events are built afresh on each call, so nothing but the seed can
    // make two traces differ.
    auto trace = [](uint64_t seed) {
        SimPair pair(Lossy(seed));
        const uint32_t peer = pair.ConnectBoth();
        for (uint32_t i = 0; i < 200; ++i)
        {
            pair.client.Send(peer, uint8_t(i % 4), AsSpan(Numbered(i, 16 + i)),
                             i % 3 == 0 ? Reliability::Unreliable : Reliability::Reliable);
            // The server cannot address the client before its own Connected event, so replies wait
            // until serverPeer is set.
            if (pair.serverPeer != 0 && i % 5 == 0)
                pair.server->Send(pair.serverPeer, 1, AsSpan(Numbered(i, 40)), Reliability::Reliable);
            pair.Step();
        }
        for (int i = 0; i < 300; ++i)
            pair.Step();
        uint64_t h = 0xCBF29CE484222325ull;
        for (const auto* events : {&pair.clientEvents, &pair.serverEvents})
            for (const SimEv& e : *events)
            {
                // Kind, peer and channel are packed into separate bit ranges: the 32-bit peer
                // fills bits 8 to 39 and the channel starts at 40, so they cannot overlap.
                h = Hash(h, uint64_t(e.kind) | uint64_t(e.peer) << 8 | uint64_t(e.channel) << 40);
                h = Hash(h, uint64_t(e.time * 1000.0));
                for (uint8_t b : e.payload)
                    h = Hash(h, b);
            }
        return std::make_pair(h, pair.serverEvents.size() + pair.clientEvents.size());
    };
    const auto first = trace(31);
    // Of the 200 client messages 133 are reliable, and the server adds up to 40 replies. The floor
    // keeps the comparison below from passing on two nearly empty traces.
    EXPECT_GT(first.second, 150u);
    EXPECT_EQ(first, trace(31));
    EXPECT_NE(first.first, trace(32).first);
}

TEST(TransportOverSimNetwork, ASilentEndpointGetsARequestEvery100MsAndTimesOutAt5000)
{
    SimDatagramNetwork net(core::DefaultAllocator(), Clean());
    SimDatagramSocket* a = net.CreateSocket();
    SimDatagramSocket* silent = net.CreateSocket();
    ReliableTransport client(*a, ReliableConfig());
    const uint32_t peer = client.Connect(silent->LocalEndpoint());
    std::vector<double> requests;
    double disconnectedAt = -1.0;
    // The first turn leaves the clock at 0, so the request sent by Connect itself is recorded at
    // time 0.
    for (int ms = 0; ms <= 6000 && disconnectedAt < 0; ++ms)
    {
        if (ms > 0)
        {
            net.Advance(1.0f);
            client.Update(1.0f);
        }
        // With no latency, what the update just sent is due now. Advancing by zero delivers it at
        // this millisecond rather than the next, which keeps the recorded times exact.
        net.Advance(0.0f);
        for (const ByteVec& d : TakeAll(silent))
        {
            EXPECT_EQ(d, Control(0));
            requests.push_back(net.Now());
        }
        net::NetEvent e;
        while (client.Poll(e))
        {
            EXPECT_EQ(e.kind, NetEventKind::Disconnected);
            EXPECT_EQ(e.peer, peer);
            disconnectedAt = net.Now();
        }
    }
    // Requests at 0, 100 and so on up to 5000 make 51. The one at 5000 still goes out because the
    // timeout needs more than 5000 ms of silence.
    ASSERT_EQ(requests.size(), 51u);
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], 100.0 * double(i));
    EXPECT_EQ(disconnectedAt, 5001.0); // the first update past 5000 ms of silence
}

TEST(TransportOverSimNetwork, ReconnectingAfterADisconnectGetsAFreshConnection)
{
    SimPair pair(Clean(40.0f));
    const uint32_t peer = pair.ConnectBoth();
    pair.client.Send(peer, 0, AsSpan(ByteVec{1}), Reliability::Reliable);
    ASSERT_TRUE(pair.StepUntil([&] { return pair.ServerData().size() == 1; }, 2000.0));
    const uint32_t firstServerPeer = pair.serverPeer;
    pair.client.Disconnect(peer);
    ASSERT_TRUE(pair.StepUntil([&] { return pair.Count(pair.serverEvents, NetEventKind::Disconnected) == 1; }, 2000.0));
    // Same socket, same record on the client; the server makes a new connection for it.
    EXPECT_EQ(pair.ConnectBoth(), peer);
    ASSERT_TRUE(pair.StepUntil([&] { return pair.serverPeer != firstServerPeer; }, 2000.0));
    for (uint8_t i = 0; i < 10; ++i)
        pair.client.Send(peer, 2, AsSpan(ByteVec{i}), Reliability::Reliable);
    // One message from the first connection and ten from the second, since serverEvents is not
    // cleared in between.
    ASSERT_TRUE(pair.StepUntil([&] { return pair.ServerData().size() == 11; }, 5000.0));
    EXPECT_EQ(pair.ServerData().back(), ByteVec{9});
    EXPECT_EQ(pair.serverEvents.back().peer, pair.serverPeer);
}

TEST(TransportOverSimNetwork, HundredMessagesReachARestartedServer)
{
    SimPair pair(Lossy(11));
    const uint32_t peer = pair.ConnectBoth();
    for (uint32_t i = 0; i < 50; ++i)
        pair.client.Send(peer, 0, AsSpan(Numbered(i, 3000)), Reliability::Reliable);
    ASSERT_TRUE(pair.StepUntil([&] { return pair.ServerData().size() == 50; }, 30000.0));
    // The server process goes away and comes back on the same address.
    pair.RestartServer();
    // Drops the 50 messages of the old server, so that the counts and the final comparison cover
    // the new one alone.
    pair.serverEvents.clear();
    // The new server has no record of this connection. The client must first report the old one as
    // ended; ConnectBoth then starts again on the same peer number.
    ASSERT_TRUE(pair.StepUntil([&] { return pair.Count(pair.clientEvents, NetEventKind::Disconnected) == 1; }, 10000.0));
    EXPECT_EQ(pair.ConnectBoth(), peer);
    std::vector<ByteVec> sent;
    for (uint32_t i = 0; i < 100; ++i)
    {
        sent.push_back(Numbered(i, 10 + i));
        pair.client.Send(peer, uint8_t(i % 2), AsSpan(sent.back()), Reliability::Reliable);
    }
    ASSERT_TRUE(pair.StepUntil([&] { return pair.ServerData().size() >= 100; }, 30000.0));
    EXPECT_EQ(pair.ServerData(), sent);
}
