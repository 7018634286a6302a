// The network manager over real sockets on 127.0.0.1: two managers replicating a scene loaded from
// one scene file, with a prefab spawned and destroyed on the server; a browser peer (node with the
// ws package relaying a native client's packets) through the gateway; and a browser peer that goes
// silent. Every wait is for the event, bounded in seconds. Simulated time is fed in fixed steps,
// so nothing depends on how fast the machine is.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/NetWebSocket/WebSocketTestSupport.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "NetManagerTestSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace foundation;
using namespace nmtest;
using net::NetworkManager;

namespace {

constexpr float kStepMs = 1000.0f / 60.0f;
constexpr double kWaitSeconds = 4.0;
constexpr core::Guid kMover{0x4D0E, 0x0001};
constexpr core::Guid kShip{0x5417, 0x0002};

// Keeps what the client is sent, as the seed of the endpoint fuzz target: records of a u16 length
// (little-endian) and the datagram.
class RecordingSocket final : public net::IDatagramSocket
{
public:
    static constexpr size_t kMaxRecordedBytes = 64 * 1024;

    explicit RecordingSocket(net::IDatagramSocket& inner) : m_inner(inner) {}
    void Send(const net::DatagramEndpoint& to, core::Span<const uint8_t> bytes) override { m_inner.Send(to, bytes); }
    bool Receive(net::DatagramEndpoint& from, core::Array<uint8_t>& buffer) override
    {
        if (!m_inner.Receive(from, buffer))
            return false;
        if (recorded.size() + buffer.Size() + 2 <= kMaxRecordedBytes)
        {
            recorded.push_back(char(buffer.Size() & 0xFF));
            recorded.push_back(char(buffer.Size() >> 8));
            recorded.append(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
        }
        return true;
    }
    net::DatagramEndpoint LocalEndpoint() const override { return m_inner.LocalEndpoint(); }
    void BeginBatch() override { m_inner.BeginBatch(); }
    void EndBatch() override { m_inner.EndBatch(); }

    std::string recorded;

private:
    net::IDatagramSocket& m_inner;
};

std::string WriteScene(scene::Scene& scene)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::BinarySerializer writer(stream, core::SerializeMode::Write);
    scene::SerializeScene(writer, scene, scene::ScenePrefabMode::Referenced, true,
                          scene::detail::SceneStreamEncoding::Binary);
    EXPECT_TRUE(writer.IsOk());
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

core::UniquePtr<core::IStream> StreamOf(const std::string& bytes)
{
    core::MemoryStream* stream = core::DefaultAllocator().New<core::MemoryStream>(core::DefaultAllocator());
    stream->Write(bytes.data(), int64_t(bytes.size()));
    stream->Seek(0, core::sys::SeekOrigin::Begin);
    return core::UniquePtr<core::IStream>(stream, &core::DefaultAllocator());
}

bool LoadScene(const std::string& path, scene::Scene& scene)
{
    core::FileStream file(test::View(path), core::sys::FileMode::Read);
    scene::detail::SceneStreamReader reader;
    core::Serializer* serializer = reader.Open(file);
    if (!serializer)
        return false;
    scene::SerializeScene(*serializer, scene, scene::ScenePrefabMode::Referenced, true, reader.Encoding());
    return serializer->IsOk();
}

// A networked scene that can spawn prefabs.
struct Level : World
{
    Level() { scene::AddPrefabSpawnSceneManagers(*scene); }
};

} // namespace

TEST(NetworkManagerOverUdp, TwoManagersReplicateASceneFileAndItsPrefabSpawns)
{
    // One scene file holding a networked entity, and a prefab of one networked root.
    test::TempTree tree;
    {
        Level authoring;
        authoring.Authored(kMover);
        tree.Write("level.scene", WriteScene(*authoring.scene));
    }
    std::string prefab;
    {
        Level authoring;
        authoring.Authored(core::Guid(0x5417, 0x1000));
        prefab = WriteScene(*authoring.scene);
    }
    Level serverWorld, clientWorld;
    ASSERT_TRUE(LoadScene(tree.Path("level.scene"), *serverWorld.scene));
    ASSERT_TRUE(LoadScene(tree.Path("level.scene"), *clientWorld.scene));

    core::UniquePtr<NetworkManager> server =
        NetworkManager::HostServer(core::DefaultAllocator(), 0, false, net::ReliableConfig(), 0);
    ASSERT_TRUE(server);
    net::UdpSocket clientUdp(0, net::BindScope::Loopback);
    RecordingSocket clientSocket(clientUdp);
    NetworkManager client(clientSocket, net::ReliableConfig());
    client.ConnectTo(net::DatagramEndpoint::Udp(net::kLoopbackAddress, server->BoundPort()));
    server->SetReplicatedScene(serverWorld.scene.get());
    client.SetReplicatedScene(clientWorld.scene.get());
    int spawned = 0;
    client.Replication().SetSpawnHandler([&](scene::Scene& s, const core::Guid& id, net::NetworkId) {
        EXPECT_EQ(id, kShip);
        ++spawned;
        core::UniquePtr<core::IStream> stream = StreamOf(prefab);
        return scene::SpawnPrefab(s, *stream, id, {}, nullptr, nullptr, nullptr, false);
    });

    const scene::EntityHandle mover = serverWorld.scene->FindEntity(kMover);
    const scene::EntityHandle copy = clientWorld.scene->FindEntity(kMover);
    ASSERT_TRUE(serverWorld.scene->IsValid(mover));
    ASSERT_TRUE(clientWorld.scene->IsValid(copy));
    std::vector<Seen> serverSeen, clientSeen;
    // Moves along x at a constant rate of the server's network time, so the state at any time
    // between two captures is known exactly.
    auto place = [&] { serverWorld.MoveX(mover, float(server->Session().NetworkTimeMs() * 0.001)); };
    auto step = [&](float ms) {
        server->UpdateTransport(ms, Recorder(serverSeen));
        client.UpdateTransport(ms, Recorder(clientSeen));
        place();
        server->UpdateReplication();
        client.UpdateReplication();
    };
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            step(kStepMs);
            return Has(serverSeen, net::NetEventKind::Connected) && Has(clientSeen, net::NetEventKind::Connected) &&
                   client.Session().HasClockSync();
        },
        kWaitSeconds, "the client to connect and hear the server's clock"));

    for (int i = 0; i < 120; ++i)
        step(kStepMs);
    // Time stands still while the last deltas arrive: the client then renders 100 ms behind.
    const uint32_t transformKey = net::ReplicationTypeHash(u8"net.Transform");
    const net::NetworkId moverId = net::StateReplication::AuthoredNetworkId(kMover);
    ASSERT_EQ(client.Replication().FindEntity(moverId), copy);
    const double lastCapture = server->Session().NetworkTimeMs();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server->UpdateTransport(0.0f);
            client.UpdateTransport(0.0f);
            const net::Timeline* timeline = client.Interpolation().FindTimeline(moverId, transformKey);
            return timeline && !timeline->IsEmpty() && (*timeline)[timeline->Size() - 1].time == lastCapture;
        },
        kWaitSeconds, "the last delta to reach the client"));
    client.UpdateReplication();
    const double renderTime = client.Session().NetworkTimeMs() - 100.0;
    EXPECT_NEAR(clientWorld.X(copy), renderTime * 0.001, 1e-4);
    EXPECT_GT(renderTime, lastCapture - 1000.0) << "the client's clock is far from the server's";

    // A prefab spawned on the server comes up on the client through the spawn handler, and goes.
    core::UniquePtr<core::IStream> stream = StreamOf(prefab);
    const scene::EntityHandle ship = scene::SpawnPrefab(*serverWorld.scene, *stream, kShip, {}, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(serverWorld.scene->IsValid(ship));
    const net::NetworkId shipId = server->Replication().AssignNetworkId(*serverWorld.scene, ship, kShip);
    ASSERT_NE(shipId, 0u);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            step(kStepMs);
            return clientWorld.scene->IsValid(client.Replication().FindEntity(shipId));
        },
        kWaitSeconds, "the ship to appear on the client"));
    EXPECT_EQ(spawned, 1);
    const scene::EntityHandle shipCopy = client.Replication().FindEntity(shipId);
    EXPECT_EQ(clientWorld.network->Get(shipCopy)->prefab, kShip);
    serverWorld.scene->DestroyEntity(ship);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            step(kStepMs);
            return !clientWorld.scene->IsValid(shipCopy);
        },
        kWaitSeconds, "the ship to go on the client"));
    EXPECT_TRUE(client.Replication().FindEntity(shipId).IsNull());

    // The recorded session is the endpoint fuzz target's seed when asked for.
    if (const char* dir = std::getenv("ENGINE_WRITE_NET_ENDPOINT_SEED"))
    {
        std::ofstream out(std::string(dir) + "/two-managers", std::ios::binary | std::ios::trunc);
        out << clientSocket.recorded;
    }
}

namespace {

std::string Url(uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

} // namespace

TEST(NetworkManagerBrowserPeer, ConnectsThroughTheGatewayAndItsDisconnectFreesTheSlot)
{
    WS_REQUIRE_PACKAGE(ws);
    HTTP_REQUIRE_PROGRAM(node, "node");
    uint16_t wsPort = 0;
    {
        net::TcpListener probe(0, true);
        wsPort = probe.BoundPort();
    }
    core::UniquePtr<NetworkManager> server =
        NetworkManager::HostServer(core::DefaultAllocator(), 0, false, net::ReliableConfig(), wsPort);
    ASSERT_TRUE(server) << "port " << wsPort << " was taken between the probe and the bind";
    net::WebSocketServerGateway& gateway = *server->Gateway();
    std::vector<Seen> serverSeen;

    // node speaks the native client's packets over its WebSocket: connect, keep-alives, acks.
    wstest::Program relay;
    ASSERT_TRUE(relay.Start({node, wstest::TestFile("ws-client.mjs"), ws, Url(server->WebSocketBoundPort()), "relay"},
                            true));
    auto pumpServer = [&] { server->UpdateTransport(kStepMs, Recorder(serverSeen)); };
    ASSERT_TRUE(relay.WaitForOutput("relay ", pumpServer, kWaitSeconds));
    ASSERT_TRUE(relay.WaitForOutput("\n", pumpServer, kWaitSeconds));
    const size_t at = relay.Output().find("relay ");
    ASSERT_NE(at, std::string::npos) << relay.Output();
    const uint16_t relayPort = uint16_t(std::stoi(relay.Output().substr(at + 6)));

    core::UniquePtr<NetworkManager> client =
        NetworkManager::JoinServer(core::DefaultAllocator(), u8"127.0.0.1", relayPort, net::ReliableConfig());
    ASSERT_TRUE(client);
    std::vector<Seen> clientSeen;
    auto pumpBoth = [&] {
        pumpServer();
        client->UpdateTransport(kStepMs, Recorder(clientSeen));
        relay.Poll();
    };
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pumpBoth();
            return Has(serverSeen, net::NetEventKind::Connected) && Has(clientSeen, net::NetEventKind::Connected);
        },
        kWaitSeconds, "the browser peer to connect"));
    const uint32_t browserPeer = server->Session().Peers()[0].id;
    EXPECT_EQ(server->Session().Transport().RemoteOf(browserPeer).value, net::BrowserEndpoint(1).value);
    EXPECT_EQ(gateway.ClientCount(), 1u);
    // Quiet connections stay: keep-alives and their acknowledgements cross a simulated second.
    for (int i = 0; i < 60; ++i)
        pumpBoth();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pumpBoth();
            return server->Session().Stats(browserPeer).rttMs > 0.0f;
        },
        kWaitSeconds, "a round trip through the gateway"));
    EXPECT_EQ(server->Session().PeerCount(), 1u);

    // Its disconnect packet: the server forgets the peer and the gateway lets the browser go.
    client->Session().Disconnect(client->Session().ServerPeer());
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pumpServer();
            relay.Poll();
            return Has(serverSeen, net::NetEventKind::Disconnected) && gateway.ClientCount() == 0;
        },
        kWaitSeconds, "the disconnect to free the gateway's slot"));
    EXPECT_EQ(server->Session().PeerCount(), 0u);
    ASSERT_TRUE(relay.WaitForOutput("close ", pumpServer, kWaitSeconds));
    relay.End();
}

TEST(NetworkManagerBrowserPeer, ASilentBrowserPeerFreesItsSlotAtTheTimeOut)
{
    uint16_t wsPort = 0;
    {
        net::TcpListener probe(0, true);
        wsPort = probe.BoundPort();
    }
    core::UniquePtr<NetworkManager> server = NetworkManager::HostServer(core::DefaultAllocator(), 0, false, net::ReliableConfig(), wsPort);
    ASSERT_TRUE(server) << "port " << wsPort << " was taken between the probe and the bind";
    std::vector<Seen> seen;
    float stepMs = kStepMs;
    auto pump = [&] { server->UpdateTransport(stepMs, Recorder(seen)); };

    // A client that upgrades, sends the transport's connect request and then nothing at all,
    // while keeping its TCP connection open.
    wstest::RawClient browser;
    ASSERT_TRUE(browser.Connect(server->WebSocketBoundPort(), pump));
    ASSERT_TRUE(browser.Send(wstest::UpgradeRequest(), pump));
    ASSERT_TRUE(browser.ReadUntil(wstest::UpgradeAnswer().size(), pump));
    ASSERT_TRUE(browser.Send(wstest::ClientFrame(net::WsOpcode::Binary, std::string("\xE7\xDC\x00", 3)), pump));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            return Has(seen, net::NetEventKind::Connected);
        },
        kWaitSeconds, "the browser peer to connect"));
    EXPECT_EQ(server->Gateway()->ClientCount(), 1u);

    // The transport's clock runs fast; the gateway's own idle limit (wall clock) is far away.
    stepMs = 250.0f;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            browser.Poll();
            return Has(seen, net::NetEventKind::Disconnected) && server->Gateway()->ClientCount() == 0;
        },
        kWaitSeconds, "the transport's time-out to free the gateway's slot"));
    ASSERT_TRUE(browser.ReadToClose(pump));
}
