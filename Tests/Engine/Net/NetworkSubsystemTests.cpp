// The network domain's record and scene installer, the subsystem's pump (the frame time it
// advances the transports by, paused frames included) and the scene system without an endpoint.
// Endpoints run over the simulated network, so every step is deterministic.
#include "Engine/Net/NetDomain.h"
#include "Engine/Net/NetworkSubsystem.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Net/SimNetwork.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Foundation/Scene/Scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fn = foundation::net;
namespace fs = foundation::scene;
using engine::net::NetworkManager;
using engine::net::NetworkSceneSystem;
using engine::net::NetworkSubsystem;

// A server and a client over the simulated network, each pumped by its own subsystem as two
// players' applications would.
struct Pair
{
    // Members are built in declaration order and destroyed in reverse: the sockets come from the
    // network, the managers are bound to the sockets, and the subsystems' sources reach the
    // managers. Moving one above what it uses would break construction or teardown.
    fn::SimDatagramNetwork network{core::DefaultAllocator(), fn::SimConditions()};
    fn::SimDatagramSocket* serverSocket = network.CreateSocket();
    fn::SimDatagramSocket* clientSocket = network.CreateSocket();
    NetworkManager server{*serverSocket, fn::ReliableConfig()};
    NetworkManager client{*clientSocket, fn::ReliableConfig()};
    NetworkSubsystem host;
    NetworkSubsystem joined;

    Pair()
    {
        server.StartServer(false);
        client.ConnectTo(serverSocket->LocalEndpoint());
        // Both sources capture `this`, so a Pair has to stay at the address where it was built; a
        // copy's subsystems would still visit the original's managers.
        host.SetEndpointSource([this](const NetworkSubsystem::Visitor& visit) { visit(server); });
        joined.SetEndpointSource([this](const NetworkSubsystem::Visitor& visit) { visit(client); });
    }
    // One frame of `dt` seconds on both; the host's game runs at `hostScale`.
    void Frame(float dt, float hostScale = 1.0f)
    {
        // The simulated network counts in milliseconds, the subsystems in seconds: a frame of 1/60
        // s moves the network by about 16.7.
        network.Advance(dt * 1000.0f);
        host.BeginFrame(dt);
        // Only PostUpdate gets the scaled time; BeginFrame above got the real frame. A `hostScale`
        // of 0 is therefore a paused game in a running application.
        host.PostUpdate(dt * hostScale);
        joined.BeginFrame(dt);
        joined.PostUpdate(dt);
    }
    bool Connected() const { return server.Session().PeerCount() == 1 && client.Session().PeerCount() == 1; }
};

} // namespace

TEST(NetDomain, TheRecordInstallsBothManagersBeforeTheSystemAndNamesItsHooks)
{
    const engine::domain::DomainModule& domain = engine::net::NetDomain();
    // Two calls have to return the same object, so the record's address can stand for the domain.
    EXPECT_EQ(&domain, &engine::net::NetDomain());
    EXPECT_EQ(domain.name, core::StringView(u8"net"));
    EXPECT_EQ(domain.registerReflection, &fn::RegisterReplicationComponents);
    EXPECT_EQ(domain.registerScriptFacades, &engine::net::RegisterNetworkScriptFacades);
    EXPECT_TRUE(domain.resources.IsEmpty());
    ASSERT_NE(domain.installScene, nullptr);

    domain.registerReflection();
    fs::Scene scene(core::DefaultAllocator(), u8"net");
    domain.installScene(scene);
    auto* components = scene.GetSystem<fn::NetworkComponentManager>();
    auto* transforms = scene.GetSystem<fn::NetworkedTransformComponentManager>();
    auto* system = scene.GetSystem<NetworkSceneSystem>();
    ASSERT_NE(components, nullptr);
    ASSERT_NE(transforms, nullptr);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->Endpoint(), nullptr);
    // Insertion order among systems of the same update order.
    std::vector<const void*> order;
    // The addresses are compared as plain `const void*`, which matches here because each system's
    // SceneSystem base shares the address of the whole object.
    for (fs::SceneSystem* s : scene.Systems())
        if (s == components || s == static_cast<fs::SceneSystem*>(transforms) || s == system)
            order.push_back(s);
    EXPECT_EQ(order, (std::vector<const void*>{components, transforms, system}));
}

TEST(NetworkSubsystem, InitRegistersTheReplicationComponents)
{
    NetworkSubsystem subsystem;
    subsystem.OnInit();
    EXPECT_NE(core::GlobalTypeRegistry().FindByName("rtti::net", "NetworkComponent"), nullptr);
    EXPECT_NE(core::GlobalTypeRegistry().FindByName("rtti::net", "NetworkedTransform"), nullptr);
}

TEST(NetworkSubsystem, WithoutASourceOrEndpointsNothingIsPumped)
{
    NetworkSubsystem subsystem;
    subsystem.BeginFrame(0.016f);
    subsystem.PostUpdate(0.016f);
    int visits = 0;
    // This source counts its calls and visits no endpoint, so one PostUpdate has to ask it exactly
    // once.
    subsystem.SetEndpointSource([&](const NetworkSubsystem::Visitor&) { ++visits; });
    subsystem.PostUpdate(0.016f);
    EXPECT_EQ(visits, 1);
    // An empty source switches the pumping off again.
    subsystem.SetEndpointSource(NetworkSubsystem::EndpointSource());
    subsystem.PostUpdate(0.016f);
    EXPECT_EQ(visits, 1);
}

TEST(NetworkSubsystem, AQuarterSecondFrameAdvancesTheTransportBy250Ms)
{
    fn::SimDatagramNetwork network(core::DefaultAllocator(), fn::SimConditions());
    NetworkManager server(*network.CreateSocket(), fn::ReliableConfig());
    server.StartServer(false);
    NetworkSubsystem subsystem;
    subsystem.SetEndpointSource([&](const NetworkSubsystem::Visitor& visit) { visit(server); });
    subsystem.BeginFrame(0.25f);
    subsystem.PostUpdate(0.25f);
    // 0.25 s has an exact binary value, so the time is exactly 250 ms and needs no tolerance.
    EXPECT_DOUBLE_EQ(server.Session().SessionTimeMs(), 250.0);
    // Paused (scaled time 0): the transport still advances by the frame.
    subsystem.BeginFrame(0.25f);
    // The transport's time comes from the 0.25 s given to BeginFrame, not from this 0, hence 250 +
    // 250 = 500.
    subsystem.PostUpdate(0.0f);
    EXPECT_DOUBLE_EQ(server.Session().SessionTimeMs(), 500.0);
}

TEST(NetworkSubsystem, SixSecondsPausedOnTheHostKeepThePeer)
{
    Pair pair;
    // The handshake gets at most 100 frames, about 1.7 simulated seconds, and the loop ends as
    // soon as both sides count a peer.
    for (int i = 0; i < 100 && !pair.Connected(); ++i)
        pair.Frame(1.0f / 60.0f);
    ASSERT_TRUE(pair.Connected());
    // Past the transport's 5 s time-out on both sides.
    for (int i = 0; i < 6 * 60; ++i)
        pair.Frame(1.0f / 60.0f, 0.0f);
    // The loop ran 360 frames of 1/60 s, six seconds in all. Had the host's transport followed the
    // scaled time, it would have stood still throughout.
    EXPECT_TRUE(pair.Connected());
}

TEST(NetworkSceneSystem, WithoutAnEndpointItsFixedStepsLeaveTheNetworkAlone)
{
    fn::RegisterReplicationComponents();
    Pair pair;
    for (int i = 0; i < 100 && !pair.Connected(); ++i)
        pair.Frame(1.0f / 60.0f);
    ASSERT_TRUE(pair.Connected());
    fs::Scene scene(core::DefaultAllocator(), u8"level");
    NetworkSceneSystem* system = engine::net::AddNetworkSceneManagers(scene);
    const fs::EntityHandle e = scene.CreateEntity(u8"crate");
    scene.GetSystem<fn::NetworkComponentManager>()->Add(e);
    scene.GetSystem<fn::NetworkedTransformComponentManager>()->Add(e);
    pair.server.SetReplicatedScene(&scene);

    // The baseline is taken after the handshake, so its traffic isn't counted. No subsystem runs
    // from here on; the sessions are updated by hand.
    const uint32_t sentBefore = pair.server.Session().Stats(pair.server.Session().Peers()[0].id).bytesSent;
    for (int i = 0; i < 10; ++i)
        system->OnFixedUpdate(1.0f / 60.0f);
    // An update by zero time sends what the steps may have queued without letting the session's
    // clock add traffic of its own.
    pair.server.Session().Update(0.0f);
    EXPECT_EQ(pair.server.Session().Stats(pair.server.Session().Peers()[0].id).bytesSent, sentBefore);

    // With the endpoint set, the same steps queue deltas.
    system->SetEndpoint(&pair.server);
    system->OnFixedUpdate(1.0f / 60.0f);
    pair.server.Session().Update(0.0f);
    EXPECT_GT(pair.server.Session().Stats(pair.server.Session().Peers()[0].id).bytesSent, sentBefore);
    // The scene is declared after the pair and so destroyed before it. Both links are cut here so
    // that the server isn't left pointing at a dead scene.
    system->SetEndpoint(nullptr);
    pair.server.SetReplicatedScene(nullptr);
}
