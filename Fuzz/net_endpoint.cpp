// Datagrams from a server reach a client network manager. The input is a list of records, each a
// u16 length (little-endian) and that many bytes, sent from a simulated server endpoint to a
// client that is already connected (the harness answers its connect request first) and replicates
// a scene with both replication managers and one authored networked entity. After each datagram
// the client runs its transport and its replication for one fixed step. Whatever the bytes: no
// reserved channel reaches the event handler, the client maps at most kMaxClientEntities ids, the
// scene and the interpolation buffer stay within that bound, its reliable queue stays within the
// transport's cap, and the client's clock stays finite.
//
// The seed "two-managers" is what the client of the two-manager test over UDP received; that test
// writes it into the directory ENGINE_WRITE_NET_ENDPOINT_SEED names: run foundation_net_manager_tests
// with --gtest_filter='NetworkManagerOverUdp.*' and ENGINE_WRITE_NET_ENDPOINT_SEED=Fuzz/corpus/net_endpoint.
#include "Foundation/Net/SimNetwork.h"
#include "Foundation/NetManager/NetworkManager.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Foundation/Scene/Scene.h"
#include "Support/Check.h"

#include <cmath>
#include <cstdint>

using namespace foundation;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    net::RegisterReplicationComponents();
    net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions());
    net::SimDatagramSocket* serverSocket = network.CreateSocket();
    net::SimDatagramSocket* clientSocket = network.CreateSocket();
    net::NetworkManager client(*clientSocket, net::ReliableConfig());
    client.ConnectTo(serverSocket->LocalEndpoint());

    scene::Scene world(core::DefaultAllocator(), u8"fuzz");
    net::NetworkComponentManager* components = world.AddSystem<net::NetworkComponentManager>();
    world.AddSystem<net::NetworkedTransformComponentManager>();
    const scene::EntityHandle authored = world.CreateEntity(core::Guid(0x4D0E, 0x0001), u8"authored");
    components->Add(authored);
    client.SetReplicatedScene(&world);
    client.Replication().SetSpawnHandler(
        [](scene::Scene& s, const core::Guid&, net::NetworkId) { return s.CreateEntity(u8"spawned"); });

    bool connected = false;
    const net::NetworkManager::EventHandler onEvent = [&](const net::NetEvent& e) {
        Check(e.kind != net::NetEventKind::Data || e.channel < 253);
        connected = connected || e.kind == net::NetEventKind::Connected;
    };
    core::Array<uint8_t> drained;
    net::DatagramEndpoint from;
    const uint8_t accept[] = {0xE7, 0xDC, 0x01};
    auto step = [&] {
        network.Advance(16.0f);
        client.Update(16.0f, onEvent);
        // What the client answers is read and dropped, so the simulated inbox does not grow.
        while (serverSocket->Receive(from, drained))
        {
        }
        const uint32_t server = client.Session().ServerPeer();
        Check(client.Replication().NetworkedCount() <= net::StateReplication::kMaxClientEntities + 1);
        Check(client.Interpolation().TrackedEntities() <= net::StateReplication::kMaxClientEntities + 1);
        Check(client.Session().Transport().QueuedReliableBytes(server) <= net::ReliableTransport::kMaxQueuedReliableBytes);
        Check(std::isfinite(client.Session().NetworkTimeMs()));
    };
    serverSocket->Send(clientSocket->LocalEndpoint(), core::Span<const uint8_t>(accept, 3));
    step();
    Check(connected);

    size_t at = 0;
    while (data && at + 2 <= size)
    {
        size_t length = size_t(data[at]) | (size_t(data[at + 1]) << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        serverSocket->Send(clientSocket->LocalEndpoint(), core::Span<const uint8_t>(data + at, length));
        at += length;
        step();
    }
    // Entities the client made stay within the cap beside the authored one.
    Check(world.EntityCount() <= net::StateReplication::kMaxClientEntities + 1);
    client.SetReplicatedScene(nullptr);
    return 0;
}
