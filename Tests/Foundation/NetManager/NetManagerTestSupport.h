// Test support for the network manager: a scene with both replication managers and authored
// networked entities, a server and a client manager over the seeded simulated network, and what
// each handed to its event handler.
#pragma once

#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Net/SimNetwork.h"
#include "Foundation/NetManager/NetworkManager.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Foundation/Scene/Scene.h"
#include "Support/WaitUntil.h"

#include <memory>
#include <string>
#include <vector>

namespace nmtest {

using namespace foundation;

struct Seen
{
    net::NetEventKind kind;
    uint32_t peer;
    uint8_t channel;
    std::string payload;
};

inline net::NetworkManager::EventHandler Recorder(std::vector<Seen>& into)
{
    return [&into](const net::NetEvent& e) {
        into.push_back(Seen{e.kind, e.peer, e.channel,
                            std::string(reinterpret_cast<const char*>(e.payload.Data()), e.payload.Size())});
    };
}

inline bool Has(const std::vector<Seen>& seen, net::NetEventKind kind)
{
    for (const Seen& s : seen)
        if (s.kind == kind)
            return true;
    return false;
}

// Pumps `client` until the lookup of its server's name has answered.
inline ::testing::AssertionResult WaitForLookup(net::NetworkManager& client)
{
    return test::WaitUntil(
        [&] {
            client.UpdateTransport(16.0f);
            return !client.IsResolving();
        },
        test::kEventSeconds, "the lookup to answer");
}

// A scene with the networking managers.
struct World
{
    std::unique_ptr<scene::Scene> scene;
    net::NetworkComponentManager* network = nullptr;
    net::NetworkedTransformComponentManager* transforms = nullptr;

    World() : scene(std::make_unique<scene::Scene>(core::DefaultAllocator(), u8"net"))
    {
        net::RegisterReplicationComponents();
        network = scene->AddSystem<net::NetworkComponentManager>();
        transforms = scene->AddSystem<net::NetworkedTransformComponentManager>();
    }

    // An authored networked entity (id 0: it takes the one its Guid gives).
    scene::EntityHandle Authored(const core::Guid& id)
    {
        const scene::EntityHandle e = scene->CreateEntity(id, u8"authored");
        network->Add(e);
        transforms->Add(e);
        return e;
    }
    void MoveX(scene::EntityHandle e, float x)
    {
        core::Transform t = scene->GetLocalTransform(e);
        t.position.x = x;
        scene->SetLocalTransform(e, t);
    }
    float X(scene::EntityHandle e) const { return scene->GetLocalTransform(e).position.x; }
};

// A server and a client manager joined over a simulated network, with what each reported.
struct SimPair
{
    net::SimDatagramNetwork network;
    net::SimDatagramSocket* serverSocket;
    net::SimDatagramSocket* clientSocket;
    net::NetworkManager server;
    net::NetworkManager client;
    std::vector<Seen> serverEvents;
    std::vector<Seen> clientEvents;

    explicit SimPair(const net::SimConditions& conditions = net::SimConditions())
        : network(core::DefaultAllocator(), conditions), serverSocket(network.CreateSocket()),
          clientSocket(network.CreateSocket()), server(*serverSocket, net::ReliableConfig()),
          client(*clientSocket, net::ReliableConfig())
    {
        server.StartServer(false);
        client.ConnectTo(serverSocket->LocalEndpoint());
    }

    // One fixed step of simulated time on both ends, transport then replication.
    void Step(float ms = 16.0f)
    {
        network.Advance(ms);
        server.Update(ms, Recorder(serverEvents));
        network.Advance(0.0f);
        client.Update(ms, Recorder(clientEvents));
    }
    // The client's peer id on the server, once both ends saw Connected (0 until then).
    uint32_t Connect()
    {
        for (int i = 0; i < 50 && !(Has(serverEvents, net::NetEventKind::Connected) &&
                                    Has(clientEvents, net::NetEventKind::Connected));
             ++i)
            Step();
        for (const Seen& s : serverEvents)
            if (s.kind == net::NetEventKind::Connected)
                return s.peer;
        return 0;
    }
};

} // namespace nmtest
