// A server scene and a client scene in one process, joined by sessions over the seeded simulated
// network with loss: the server captures a delta per fixed step for its peer and sends it reliably
// on the replication channel, prefixed by its network time; the client applies what arrives.
// Entities move, spawn, lose and regain their transform and are destroyed along the way. Time is
// simulated only, so the test takes no wall-clock time beyond its own work.
#include "Foundation/Net/NetSession.h"
#include "Foundation/Net/SimNetwork.h"
#include "Foundation/NetReplication/Interpolation.h"
#include "ReplicationWorld.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

namespace session_tests {

using namespace replication_test;

constexpr float kStepMs = 1000.0f / 60.0f;
constexpr core::Guid kShip{0xABCD, 0x1234};

struct Endpoints
{
    fn::SimDatagramNetwork network;
    fn::SimDatagramSocket* serverSocket;
    fn::SimDatagramSocket* clientSocket;
    fn::NetSession server;
    fn::NetSession client;

    explicit Endpoints(const fn::SimConditions& conditions)
        : network(core::DefaultAllocator(), conditions), serverSocket(network.CreateSocket()),
          clientSocket(network.CreateSocket()), server(*serverSocket, fn::ReliableConfig()),
          client(*clientSocket, fn::ReliableConfig())
    {
        server.StartServer(false);
        client.Connect(serverSocket->LocalEndpoint());
    }
};

TEST(ReplicationOverSessions, TheClientsCopyEndsEqualToTheServersUnderLoss)
{
    fn::SimConditions conditions;
    conditions.latencyMs = 30.0f;
    conditions.jitterMs = 10.0f;
    conditions.lossChance = 0.1f;
    conditions.reorderChance = 0.05f;
    conditions.seed = 1234;
    Endpoints net(conditions);

    World server;
    World client;
    fn::StateReplication serverSide;
    fn::StateReplication clientSide;
    fn::InterpolationBuffer buffer;
    int spawned = 0;
    clientSide.SetSpawnHandler([&](fs::Scene& scene, const core::Guid& prefab, fn::NetworkId) {
        EXPECT_EQ(prefab, kShip);
        ++spawned;
        return scene.CreateEntity(u8"ship");
    });

    std::vector<fs::EntityHandle> live;
    for (int i = 0; i < 8; ++i)
    {
        live.push_back(server.Make(0, true, kShip));
        serverSide.AssignNetworkId(*server.scene, live.back(), {});
    }

    std::vector<uint32_t> peers;
    uint64_t deltas = 0;
    uint64_t applied = 0;
    fn::NetEvent event;
    fn::BitWriter message;
    auto pump = [&] {
        net.network.Advance(kStepMs);
        net.server.Update(kStepMs);
        net.client.Update(kStepMs);
        while (net.server.PollEvent(event))
            if (event.kind == fn::NetEventKind::Connected)
                peers.push_back(event.peer);
        while (net.client.PollEvent(event))
        {
            if (event.kind != fn::NetEventKind::Data || event.channel != fn::NetSession::kReplicationChannel)
                continue;
            ASSERT_EQ(event.peer, net.client.ServerPeer());
            fn::BitReader reader(core::Span<const uint8_t>(event.payload.Data(), event.payload.Size()));
            const double time = std::bit_cast<double>(reader.ReadU64());
            clientSide.ApplyDelta(*client.scene, reader, buffer, time);
            ++applied;
        }
    };
    auto capture = [&] {
        fn::CaptureEntityTransforms(*server.scene);
        for (uint32_t peer : peers)
        {
            message.Reset();
            message.WriteU64(std::bit_cast<uint64_t>(net.server.NetworkTimeMs()));
            if (serverSide.CaptureDelta(*server.scene, peer, message) == 0)
                continue;
            net.server.Send(peer, fn::NetSession::kReplicationChannel, message.Data(), fn::Reliability::Reliable);
            ++deltas;
        }
    };

    fs::EntityHandle bare; // a server entity without its transform for a while
    for (int step = 0; step < 300; ++step)
    {
        for (uint64_t i = 0; i < live.size(); ++i)
        {
            core::Transform t = server.scene->GetLocalTransform(live[i]);
            t.position = {float(step) * 0.1f + float(i), float(i % 3), 0.0f};
            t.rotation = core::Quaternion::FromAxisAngle({0, 1, 0}, float(step) * 0.01f);
            server.scene->SetLocalTransform(live[i], t);
        }
        if (step % 40 == 10)
        {
            live.push_back(server.Make(0, true, kShip));
            serverSide.AssignNetworkId(*server.scene, live.back(), {});
        }
        if (step % 60 == 30)
        {
            server.scene->DestroyEntity(live.front());
            live.erase(live.begin());
        }
        if (step == 100 || step == 250)
        {
            bare = live.back();
            server.transforms->RemoveComponent(bare);
        }
        if (step == 200)
            server.transforms->Add(bare);
        capture();
        pump();
    }
    ASSERT_EQ(peers.size(), 1u);

    // Nothing changes any more: pump until the client has applied every delta sent, waiting on
    // the deliveries themselves (bounded in simulated time), then compare.
    for (int extra = 0; extra < 60 * 20 && applied < deltas; ++extra)
        pump();
    ASSERT_EQ(applied, deltas);
    EXPECT_GT(deltas, 250u);
    fn::BitWriter quiet;
    EXPECT_EQ(serverSide.CaptureDelta(*server.scene, peers[0], quiet), 0u);

    EXPECT_GT(spawned, 8);
    EXPECT_EQ(clientSide.NetworkedCount(), live.size());
    EXPECT_EQ(client.scene->EntityCount(), live.size());
    for (fs::EntityHandle e : live)
    {
        const fn::NetworkId id = server.Net(e)->id;
        SCOPED_TRACE(id);
        const fs::EntityHandle copy = clientSide.FindEntity(id);
        ASSERT_TRUE(client.scene->IsValid(copy));
        EXPECT_EQ(client.Net(copy)->prefab, kShip);
        const fn::NetworkedTransform* mine = server.Transform(e);
        const fn::NetworkedTransform* theirs = client.Transform(copy);
        ASSERT_EQ(mine != nullptr, theirs != nullptr);
        if (!mine)
            continue;
        EXPECT_EQ(std::memcmp(&mine->position, &theirs->position, sizeof mine->position), 0);
        EXPECT_EQ(std::memcmp(&mine->rotation, &theirs->rotation, sizeof mine->rotation), 0);
        EXPECT_EQ(std::memcmp(&mine->scale, &theirs->scale, sizeof mine->scale), 0);
    }
}

} // namespace session_tests
