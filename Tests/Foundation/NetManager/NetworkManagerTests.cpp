/*
 * Checks the manager's start, join, replication and shutdown rules from the outside, by what its
 * sockets, events, scenes and log show. Tests about opening ports use real UDP and TCP sockets,
 * while tests about message handling run over a simulated datagram network whose time moves only
 * when a test advances it. TimedDelta and SpawnEntries build replication messages by hand, so a
 * test can send them straight through a session without the manager's own capture. Within a frame,
 * UpdateTransport takes in packets and raises events, and UpdateReplication then works on the
 * scene last given to SetReplicatedScene.
 */
#include "Foundation/Net/TcpSocket.h"
#include "Foundation/NetReplication/Interpolation.h"
#include "NetManagerTestSupport.h"
#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace foundation;
using namespace nmtest;
using net::BindScope;
using net::NetworkManager;

namespace {

constexpr core::Guid kAuthored{0x5EED, 0x0001};

// Lays out a replication message: eight bytes with the bit pattern of the time, then the entries
// unchanged. The bit cast carries NaN and infinity through as they are, which the malformed cases
// depend on. The result is a vector because a span over the local writer would dangle after the
// return.
std::vector<uint8_t> TimedDelta(double timeMs, core::Span<const uint8_t> entries)
{
    net::BitWriter w;
    w.WriteU64(std::bit_cast<uint64_t>(timeMs));
    w.WriteBytes(entries);
    const core::Span<const uint8_t> d = w.Data();
    return std::vector<uint8_t>(d.begin(), d.end());
}

// What a server captures for a fresh peer of a scene holding one networked entity at x.
std::vector<uint8_t> SpawnEntries(float x)
{
    // The entity's Guid is used by no other world here, so a client that applies these entries has
    // to create an entity, and its count goes from 0 to 1.
    World source;
    const scene::EntityHandle e = source.Authored(core::Guid(0xF00, 0xBA2));
    source.MoveX(e, x);
    // The order matters: the move, then the transform capture, then the delta, so that x is what
    // the entries hold.
    net::CaptureEntityTransforms(*source.scene);
    net::StateReplication replication;
    replication.AssignSceneNetworkIds(*source.scene);
    net::BitWriter w;
    // This replication object has sent peer 1 nothing before, so the single entity is new to that
    // peer and the count is 1.
    EXPECT_EQ(replication.CaptureDelta(*source.scene, 1, w), 1u);
    const core::Span<const uint8_t> d = w.Data();
    return std::vector<uint8_t>(d.begin(), d.end());
}

// The view does not own its bytes. A temporary may be passed only where the callee is done with it
// by the end of the full expression, as with TimedDelta, which copies the entries.
core::Span<const uint8_t> Bytes(const std::vector<uint8_t>& v) { return core::Span<const uint8_t>(v.data(), v.size()); }

} // namespace

TEST(UdpSocket, ReportsItsPortAndCutsLongDatagrams)
{
    // Port 0 lets the system choose a free port, so the test does not depend on a fixed number
    // being available.
    net::UdpSocket a(0, BindScope::Loopback), b(0, BindScope::Loopback);
    ASSERT_TRUE(a.IsOpen());
    EXPECT_NE(a.BoundPort(), 0);
    EXPECT_EQ(a.LocalEndpoint(), net::DatagramEndpoint::Udp(net::kLoopbackAddress, a.BoundPort()));
    EXPECT_FALSE(net::DatagramEndpoint().IsValid());
    core::Array<uint8_t> buffer;
    net::DatagramEndpoint from;
    // With nothing waiting, Receive answers false at once, which is what lets the tests poll it in
    // a loop.
    EXPECT_FALSE(b.Receive(from, buffer));
    EXPECT_EQ(buffer.Size(), 0u);
    std::vector<uint8_t> big(3000, 7);
    a.Send(b.LocalEndpoint(), core::Span<const uint8_t>(big.data(), big.size()));
    ASSERT_TRUE(test::WaitUntil([&] { return b.Receive(from, buffer); }, "the datagram to arrive over loopback"));
    // A datagram longer than the capacity is delivered cut to exactly that size, not dropped, and
    // still names its sender.
    EXPECT_EQ(buffer.Size(), net::UdpSocket::kReceiveCapacity);
    EXPECT_EQ(from, a.LocalEndpoint());
}

TEST(NetworkManager, HostsUdpOnlyOrWithTheGatewayOnLoopback)
{
    core::UniquePtr<NetworkManager> udp = NetworkManager::HostServer(core::DefaultAllocator(), 0, false, net::ReliableConfig(), 0);
    ASSERT_TRUE(udp);
    EXPECT_EQ(udp->Role(), net::NetRole::Server);
    EXPECT_NE(udp->BoundPort(), 0);
    EXPECT_EQ(udp->WebSocketBoundPort(), 0);
    EXPECT_EQ(udp->Gateway(), nullptr);
    // The unchecked cast relies on a manager without a gateway holding a plain UDP socket. For the
    // one with a gateway, the scope is read from the gateway itself.
    EXPECT_EQ(static_cast<net::UdpSocket&>(udp->Socket()).Scope(), BindScope::Loopback);

    // A WebSocket port of 0 turns the gateway off instead of picking a free port, so a number has
    // to be found first. The inner scope closes the probing listener before HostServer binds the
    // same port; another process could take it in between, hence the message on the assertion.
    uint16_t wsPort = 0;
    {
        net::TcpListener probe(0, true);
        wsPort = probe.BoundPort();
    }
    core::UniquePtr<NetworkManager> both =
        NetworkManager::HostServer(core::DefaultAllocator(), 0, true, net::ReliableConfig(), wsPort);
    ASSERT_TRUE(both) << "port " << wsPort << " was taken between the probe and the bind";
    EXPECT_EQ(both->Role(), net::NetRole::DedicatedServer);
    EXPECT_NE(both->BoundPort(), 0);
    EXPECT_EQ(both->WebSocketBoundPort(), wsPort);
    ASSERT_NE(both->Gateway(), nullptr);
    EXPECT_EQ(both->Gateway()->Scope(), BindScope::Loopback);

    // Borrowed: no port is the manager's.
    net::UdpSocket borrowed(0);
    // The manager keeps using the socket it is given, so the socket is declared first and
    // destroyed last.
    NetworkManager over(borrowed, net::ReliableConfig());
    EXPECT_EQ(over.BoundPort(), 0);
    EXPECT_EQ(over.WebSocketBoundPort(), 0);
    // A manager built over a socket has no role until StartServer or ConnectTo is called.
    EXPECT_EQ(over.Role(), net::NetRole::None);
}

TEST(NetworkManager, AHeldPortFailsTheWholeStartAndLeavesNothingOpen)
{
    // The port is held on all interfaces while a server that is not dedicated binds loopback only;
    // the two must still clash.
    net::UdpSocket heldUdp(0, BindScope::AllInterfaces);
    ASSERT_TRUE(heldUdp.IsOpen());
    uint16_t freeTcp = 0;
    {
        net::TcpListener probe(0, true);
        freeTcp = probe.BoundPort();
    }
    // Runs once without a gateway and once with a TCP port that was just released, so the held UDP
    // port is the only expected cause of failure in both.
    for (uint16_t ws : {uint16_t(0), freeTcp})
        EXPECT_FALSE(NetworkManager::HostServer(core::DefaultAllocator(), heldUdp.BoundPort(), false,
                                                net::ReliableConfig(), ws))
            << ws;

    // The gateway's port is listened on: the UDP socket that did open is closed again.
    net::TcpListener heldTcp(0, true);
    ASSERT_TRUE(heldTcp.IsOpen());
    uint16_t udpPort = 0;
    {
        // The probe must be closed before the start, or the UDP bind would fail first and the
        // gateway's failure would not be reached.
        net::UdpSocket probe(0, BindScope::Loopback);
        udpPort = probe.BoundPort();
    }
    EXPECT_FALSE(NetworkManager::HostServer(core::DefaultAllocator(), udpPort, false, net::ReliableConfig(),
                                            heldTcp.BoundPort()));
    // Binding the same number again is the proof, since it needs the failed start to have let go
    // of its own socket.
    net::UdpSocket again(udpPort, BindScope::Loopback);
    EXPECT_TRUE(again.IsOpen()) << "the UDP port stayed bound";
}

TEST(NetworkManager, JoinsOnlyAHostThatResolvesAndStaysOnLoopbackForALocalOne)
{
    core::UniquePtr<NetworkManager> server = NetworkManager::HostServer(core::DefaultAllocator(), 0, false, net::ReliableConfig(), 0);
    ASSERT_TRUE(server);
    core::UniquePtr<NetworkManager> client =
        NetworkManager::JoinServer(core::DefaultAllocator(), u8"127.0.0.1", server->BoundPort(), net::ReliableConfig());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->IsClient());
    EXPECT_NE(client->BoundPort(), 0);
    // Read before any update: a numeric address is known when JoinServer returns, unlike a name,
    // which has to be waited for below.
    EXPECT_EQ(client->ServerEndpoint(), net::DatagramEndpoint::Udp(net::kLoopbackAddress, server->BoundPort()));
    EXPECT_EQ(static_cast<net::UdpSocket&>(client->Socket()).Scope(), BindScope::Loopback);
    std::vector<Seen> serverSeen, clientSeen;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server->UpdateTransport(16.0f, Recorder(serverSeen));
            client->UpdateTransport(16.0f, Recorder(clientSeen));
            return Has(serverSeen, net::NetEventKind::Connected) && Has(clientSeen, net::NetEventKind::Connected);
        },
        8.0, "the client to connect over loopback"));

    // Installed only after the connection is up, so the entries counted below start with the
    // refused host at index 0.
    test::LogRecorder log;
    // The length is passed explicitly because reading up to the terminator would see just "127". A
    // host with an embedded NUL is refused at once, with a null result and one log entry.
    const char8_t withNul[] = {u8'1', u8'2', u8'7', 0, u8'x'};
    EXPECT_FALSE(NetworkManager::JoinServer(core::DefaultAllocator(), core::StringView(withNul, 5), 1,
                                            net::ReliableConfig()));
    EXPECT_EQ(log.entries.size(), 1u);
    // A name is looked up later, off the caller's thread; one that has no address ends the client.
    const NetworkManager::HostResolver system =
        NetworkManager::SetHostResolver([](const char*, uint32_t*) { return false; });
    // The substitute resolver fails without asking a name server, so the outcome does not depend
    // on the machine's network.
    core::UniquePtr<NetworkManager> unresolved =
        NetworkManager::JoinServer(core::DefaultAllocator(), u8"no-such-host.invalid", 1, net::ReliableConfig());
    // Put back before the assertions, because a failing ASSERT returns from the test and would
    // leave the substitute in place for later ones.
    NetworkManager::SetHostResolver(system);
    // A name that will not resolve still yields a manager. The failure shows later, as a lost
    // client role and the Unresolved ending.
    ASSERT_TRUE(unresolved);
    ASSERT_TRUE(WaitForLookup(*unresolved));
    EXPECT_FALSE(unresolved->IsClient());
    EXPECT_EQ(unresolved->Session().Ending(), net::ClientEnding::Unresolved);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1].message, "host 'no-such-host.invalid' does not resolve to an IPv4 address");
}

TEST(NetworkManager, ReservedChannelsNeverReachTheHandlerAndCallsCarryThePeer)
{
    SimPair pair;
    const uint32_t clientPeer = pair.Connect();
    ASSERT_NE(clientPeer, 0u);
    // The two ids are not interchangeable: clientPeer is valid on the server's session, serverPeer
    // on the client's.
    const uint32_t serverPeer = pair.client.Session().ServerPeer();

    std::vector<uint32_t> callers;
    pair.server.Rpc().On(u8"hit", [&](uint32_t peer, net::BitReader&) { callers.push_back(peer); });
    pair.client.Rpc().Call(pair.client.Session(), serverPeer, u8"hit", net::RpcTable::ArgumentWriter(),
                           net::Reliability::Reliable);
    // No scene on the client: a replication message is consumed and lost; one to the server is
    // dropped. A game channel goes through.
    const std::vector<uint8_t> delta = TimedDelta(10.0, Bytes(SpawnEntries(1.0f)));
    pair.server.Session().Send(clientPeer, 253, Bytes(delta), net::Reliability::Reliable);
    pair.client.Session().Send(serverPeer, 253, Bytes(delta), net::Reliability::Reliable);
    const uint8_t game[] = {42};
    pair.server.Session().Send(clientPeer, 7, core::Span<const uint8_t>(game, 1), net::Reliability::Reliable);
    for (int i = 0; i < 10; ++i)
        pair.Step();

    EXPECT_EQ(callers, std::vector<uint32_t>{clientPeer});
    int gameMessages = 0;
    for (const auto* seen : {&pair.serverEvents, &pair.clientEvents})
        for (const Seen& s : *seen)
        {
            // Channels from 253 up are reserved, so a Data event on one of them would mean that
            // internal traffic leaked to the game's handler.
            EXPECT_FALSE(s.kind == net::NetEventKind::Data && s.channel >= 253) << int(s.channel);
            // The byte 42 is the character "*". Both sides are added up, so a total of 1 also
            // rules out a duplicate or an echo to the sender.
            gameMessages += s.kind == net::NetEventKind::Data && s.channel == 7 && s.payload == "*";
        }
    EXPECT_EQ(gameMessages, 1);
    EXPECT_EQ(pair.client.Replication().NetworkedCount(), 0u);
    EXPECT_EQ(pair.server.Replication().NetworkedCount(), 0u);
}

TEST(NetworkManager, ReplicationIsTakenOnlyOnAClientFromItsServerAndOnlyWhenWellFormed)
{
    SimPair pair;
    const uint32_t clientPeer = pair.Connect();
    ASSERT_NE(clientPeer, 0u);
    World serverWorld, clientWorld;
    pair.server.SetReplicatedScene(serverWorld.scene.get());
    pair.client.SetReplicatedScene(clientWorld.scene.get());
    const std::vector<uint8_t> entries = SpawnEntries(3.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first row keeps four bytes, half of what the time field needs. The rows share one
    // connection and one client world, so the applied one has to come last: after it the entity
    // count stays at 1.
    const struct
    {
        const char* what;
        std::vector<uint8_t> message;
        bool applied;
    } cases[] = {
        {"shorter than the time field", std::vector<uint8_t>(entries.begin(), entries.begin() + 4), false},
        {"a time that is not a number", TimedDelta(nan, Bytes(entries)), false},
        {"an infinite time", TimedDelta(std::numeric_limits<double>::infinity(), Bytes(entries)), false},
        {"a well-formed delta", TimedDelta(20.0, Bytes(entries)), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        pair.server.Session().Send(clientPeer, 253, Bytes(c.message), net::Reliability::Reliable);
        // The same bytes towards the server change nothing there.
        pair.client.Session().Send(pair.client.Session().ServerPeer(), 253, Bytes(c.message), net::Reliability::Reliable);
        for (int i = 0; i < 5; ++i)
            pair.Step();
        // Both worlds start empty, so a count of 0 shows that the whole message was refused, not
        // just its time.
        EXPECT_EQ(clientWorld.scene->EntityCount(), c.applied ? 1u : 0u);
        EXPECT_EQ(serverWorld.scene->EntityCount(), 0u);
    }
}

TEST(NetworkManager, ADisconnectedPeerIsForgottenBeforeTheHandlerHearsOfIt)
{
    SimPair pair;
    World serverWorld;
    serverWorld.Authored(kAuthored);
    pair.server.SetReplicatedScene(serverWorld.scene.get());
    const uint32_t clientPeer = pair.Connect();
    ASSERT_NE(clientPeer, 0u);
    // There has to be a baseline to forget, or the check for zero in the handler would prove
    // nothing. The scene is set before connecting so that the new peer gets one.
    EXPECT_GT(pair.server.Replication().BaselineBytes(clientPeer), 0u);

    bool heard = false;
    pair.client.Session().Disconnect(pair.client.Session().ServerPeer());
    for (int i = 0; i < 10 && !heard; ++i)
    {
        // Only the network and the server advance here, so the server's events reach this test's
        // own handler.
        pair.network.Advance(16.0f);
        pair.server.UpdateTransport(16.0f, [&](const net::NetEvent& e) {
            if (e.kind != net::NetEventKind::Disconnected)
                return;
            heard = true;
            EXPECT_EQ(e.peer, clientPeer);
            // Checked inside the handler, because after UpdateTransport returns the order of
            // forgetting and reporting could no longer be told apart.
            EXPECT_EQ(pair.server.Replication().BaselineBytes(clientPeer), 0u);
        });
    }
    EXPECT_TRUE(heard);
}

TEST(NetworkManager, AServerWithoutPeersCapturesAndSendsNothing)
{
    net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions());
    NetworkManager server(*network.CreateSocket(), net::ReliableConfig());
    server.StartServer(false);
    World world;
    const scene::EntityHandle e = world.Authored(kAuthored);
    server.SetReplicatedScene(world.scene.get());
    world.MoveX(e, 4.0f);
    server.Update(16.0f);
    EXPECT_EQ(world.transforms->Get(e)->position.x, 4.0f);
    // The network is never advanced in this test. A scene with a moved entity must cause no
    // traffic while there is no peer to receive it.
    EXPECT_EQ(network.InFlightCount(), 0u);
}

TEST(NetworkManager, AClientSamplesAtNetworkTimeMinusItsDelay)
{
    net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions());
    NetworkManager client(*network.CreateSocket(), net::ReliableConfig());
    client.ConnectTo(net::DatagramEndpoint::Udp(net::kLoopbackAddress, 9));
    World world;
    const scene::EntityHandle e = world.Authored(kAuthored);
    client.SetReplicatedScene(world.scene.get());
    // Setting the scene is what gives the entity its id, so the id is read only afterwards; the
    // samples recorded below are keyed by it.
    const net::NetworkId id = world.network->Get(e)->id;
    ASSERT_NE(id, 0u);
    client.UpdateTransport(1000.0f); // no server: network time is the session's own, 1000 ms
    ASSERT_EQ(client.Session().NetworkTimeMs(), 1000.0);
    const uint32_t key = net::ReplicationTypeHash(u8"net.Transform");
    net::NetworkedTransform sample;
    sample.position.x = 0.0f;
    client.Interpolation().Record(id, key, 800.0, core::Instance::From(&sample));
    sample.position.x = 10.0f;
    client.Interpolation().Record(id, key, 1000.0, core::Instance::From(&sample));

    // The samples run from x = 0 at 800 ms to x = 10 at 1000 ms. The default delay of 100 renders
    // at 900, halfway, so 5; a delay of 150 renders at 850, a quarter of the way, so 2.5; no delay
    // gives the last sample, 10. The negative delay means "leave the default" and must come first,
    // since a delay once set stays.
    const struct
    {
        double delay;
        float x;
    } cases[] = {{-1.0, 5.0f}, {150.0, 2.5f}, {0.0, 10.0f}};
    for (const auto& c : cases)
    {
        if (c.delay >= 0.0)
            client.SetInterpolationDelayMs(c.delay);
        else
            EXPECT_EQ(client.InterpolationDelayMs(), 100.0);
        // The transport is not updated between cases, so network time stays at 1000 ms for all
        // three.
        client.UpdateReplication();
        EXPECT_FLOAT_EQ(world.X(e), c.x) << c.delay;
    }
}

TEST(NetworkManager, SettingASceneGivesIdsByRoleAndNullTouchesNothing)
{
    for (bool server : {true, false})
    {
        SCOPED_TRACE(server ? "server" : "client");
        net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions());
        NetworkManager manager(*network.CreateSocket(), net::ReliableConfig());
        // In the other case neither StartServer nor ConnectTo is called, and the scene's entities
        // must get their ids all the same.
        if (server)
            manager.StartServer(false);
        World world;
        const scene::EntityHandle e = world.Authored(kAuthored);
        manager.SetReplicatedScene(nullptr);
        EXPECT_EQ(manager.Replication().NetworkedCount(), 0u);
        EXPECT_EQ(world.network->Get(e)->id, 0u);
        manager.SetReplicatedScene(world.scene.get());
        EXPECT_EQ(manager.ReplicatedScene(), world.scene.get());
        EXPECT_EQ(manager.Replication().NetworkedCount(), 1u);
        // The id is computed from the authored Guid alone, so both roles reach the same one
        // without exchanging a message.
        EXPECT_EQ(manager.Replication().FindEntity(net::StateReplication::AuthoredNetworkId(kAuthored)), e);
        manager.SetReplicatedScene(nullptr);
        EXPECT_EQ(manager.ReplicatedScene(), nullptr);
        manager.UpdateReplication(); // nothing to do, nothing touched
    }
}

TEST(NetworkManager, StartNetworkingIsOffForModeZeroAndEmptyOverASocketThatDidNotOpen)
{
    net::NetworkStartup off;
    EXPECT_FALSE(net::StartNetworking(core::DefaultAllocator(), off).IsActive());

    net::NetworkStartup host;
    host.mode = 1;
    net::NetworkRuntime server = net::StartNetworking(core::DefaultAllocator(), host);
    ASSERT_TRUE(server.IsActive());
    ASSERT_TRUE(server.socket);
    EXPECT_TRUE(server.manager->IsServer());
    EXPECT_EQ(server.socket->Scope(), BindScope::Loopback);
    EXPECT_EQ(server.manager->BoundPort(), 0); // the socket is the runtime's

    net::NetworkStartup join;
    join.mode = 7; // any other mode connects
    // Taken from the runtime's socket, because the manager reports port 0 for a socket it only
    // borrows.
    join.remotePort = server.socket->BoundPort();
    net::NetworkRuntime client = net::StartNetworking(core::DefaultAllocator(), join);
    ASSERT_TRUE(client.IsActive());
    EXPECT_TRUE(client.manager->IsClient());
    EXPECT_EQ(client.socket->Scope(), BindScope::Loopback);
    // No remote host was set in the startup, so this also fixes loopback as the default.
    EXPECT_EQ(client.manager->ServerEndpoint(), net::DatagramEndpoint::Udp(net::kLoopbackAddress, join.remotePort));

    // On a held port: empty, and said so.
    test::LogRecorder log;
    net::NetworkStartup held;
    held.mode = 1;
    // The first runtime is still alive and keeps this port bound, which is what makes the second
    // start fail.
    held.localPort = server.socket->BoundPort();
    const net::NetworkRuntime failed = net::StartNetworking(core::DefaultAllocator(), held);
    EXPECT_FALSE(failed.IsActive());
    EXPECT_FALSE(failed.socket);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Error);
    EXPECT_EQ(log.entries[0].category, "Net");
    EXPECT_EQ(log.entries[0].message, "failed to open a UDP socket on port " + std::to_string(held.localPort));
}

TEST(NetworkManager, AStalledPeerGetsNoNewDeltasAndCatchesUpAfterwards)
{
    net::SimConditions conditions;
    conditions.latencyMs = 10.0f;
    conditions.seed = 77;
    SimPair pair(conditions);
    World serverWorld, clientWorld;
    std::vector<scene::EntityHandle> entities;
    for (uint64_t i = 0; i < 200; ++i)
        entities.push_back(serverWorld.Authored(core::Guid(0xABC, i + 1)));
    pair.server.SetReplicatedScene(serverWorld.scene.get());
    pair.client.SetReplicatedScene(clientWorld.scene.get());
    const uint32_t clientPeer = pair.Connect();
    ASSERT_NE(clientPeer, 0u);

    net::SimConditions lossy = conditions;
    lossy.lossChance = 1.0f;
    pair.network.SetSim(lossy);
    // The highest amount of queued reliable data seen at any step, through both the loss and the
    // recovery.
    uint64_t most = 0;
    float x = 0.0f;
    // Two seconds of total loss while every entity moves every step.
    for (int step = 0; step < 125; ++step)
    {
        x += 0.25f;
        for (scene::EntityHandle e : entities)
            serverWorld.MoveX(e, x);
        pair.Step();
        most = std::max(most, pair.server.Session().Transport().QueuedReliableBytes(clientPeer));
    }
    // The lower bound proves that the loss really filled the queue, without which the upper bound
    // would pass for nothing. The upper bound shows that the server stops adding deltas for a peer
    // that acknowledges nothing.
    EXPECT_GT(most, NetworkManager::kMaxQueuedBytesForDelta / 2) << "the loss did not back the queue up";
    EXPECT_LT(most, uint64_t(512) * 1024);

    pair.network.SetSim(conditions);
    // Simulated time only: the loop ends on the event, bounded by a simulated minute.
    auto converged = [&] {
        for (scene::EntityHandle e : entities)
        {
            // Entities are matched by network id, as handles belong to one scene. The position is
            // compared exactly: x stops at 125 * 0.25 = 31.25, which a float holds without
            // rounding, so a copy that is merely close has not caught up.
            const scene::EntityHandle copy = pair.client.Replication().FindEntity(serverWorld.network->Get(e)->id);
            if (!clientWorld.scene->IsValid(copy) || clientWorld.X(copy) != x)
                return false;
        }
        return true;
    };
    // At 16 ms a step, 3750 steps make the simulated minute, just as 125 made the two seconds of
    // loss.
    int steps = 0;
    for (; steps < 3750 && !converged(); ++steps)
    {
        pair.Step();
        most = std::max(most, pair.server.Session().Transport().QueuedReliableBytes(clientPeer));
    }
    EXPECT_TRUE(converged()) << "after " << steps << " steps";
    // Checked again because the deltas sent while catching up must not overfill the queue either.
    EXPECT_LT(most, uint64_t(512) * 1024);
    // The same connection has to survive the loss; recovering by dropping the peer would not
    // count.
    EXPECT_FALSE(Has(pair.serverEvents, net::NetEventKind::Disconnected));
}
