/*
 * Checks how a network controller opens, replaces and closes its endpoint, and how the current
 * scene follows it. Some tests use real loopback sockets on ports chosen by the system; others
 * swap in an opener that records what was asked and hands back a loopback endpoint. A GameInstance
 * passes its networking calls to its own controller, which attaches the endpoint to the scene
 * being replicated and detaches it again. Datagrams are handled only when an endpoint is pumped,
 * so connection tests poll until a peer appears or time runs out.
 */
#include "Engine/GameInstance/GameInstance.h"
#include "Engine/Net/NetDomain.h"
#include "Engine/Net/NetworkSubsystem.h"
#include "Support/FakeScriptContext.h"
#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using engine::net::BindScope;
using engine::net::NetworkManager;
using engine::net::NetworkSceneSystem;
using engine::runtime::GameInstance;
using engine::runtime::NetworkController;

namespace {

// Compares the whole message. Tests that care about only part of a line search the recorder's
// entries themselves.
bool HasLogLine(const test::LogRecorder& log, core::LogLevel level, const std::string& category, const std::string& text)
{
    for (const auto& entry : log.entries)
        if (entry.level == level && entry.category == category && entry.message == text)
            return true;
    return false;
}

// A real loopback server endpoint on an ephemeral port, UDP only.
core::UniquePtr<NetworkManager> LoopbackEndpoint()
{
    // Port 0 lets the system choose a free port, so callers read the real one from BoundPort().
    // The final 0 asks for no browser gateway.
    return NetworkManager::HostServer(core::DefaultAllocator(), 0, false, NetworkController::TransportSettings(), 0);
}

// The transport's connect request (protocol id 0xDCE7, packet type 0), as a first datagram.
const uint8_t kConnectRequest[] = {0xE7, 0xDC, 0x00};

// Whether `endpoint` took the request sent from `peer` as a connection: the request, then its
// challenge sent back as it came (a challenge is the request with the cookie).
bool AcceptsAConnection(NetworkManager& endpoint, net::UdpSocket& peer, const char* what)
{
    const net::DatagramEndpoint to = net::DatagramEndpoint::Udp(net::kLoopbackAddress, endpoint.BoundPort());
    peer.Send(to, core::Span<const uint8_t>(kConnectRequest, 3));
    bool echoed = false;
    return test::WaitUntil(
        [&] {
            // The endpoint does no work of its own between polls. This call makes it read the
            // request, send the challenge and later accept the echo.
            endpoint.UpdateTransport(1.0f);
            net::DatagramEndpoint from;
            core::Array<uint8_t> challenge;
            // The flag is tested first, so once the challenge has been returned the socket is not
            // read again and the echo is sent only once.
            if (!echoed && peer.Receive(from, challenge))
            {
                peer.Send(to, core::Span<const uint8_t>(challenge.Data(), challenge.Size()));
                echoed = true;
            }
            return endpoint.Session().PeerCount() != 0;
        },
        8.0, what);
}

// Records what the controller asks for and answers with loopback endpoints (or none).
struct RecordingOpener
{
    // One call to the opener, kept as it was asked. The endpoint handed back may differ from it,
    // so tests check port, scope and gateway here.
    struct Request
    {
        uint16_t port;
        bool dedicated;
        BindScope scope;
        uint16_t webSocketPort;
    };
    std::vector<Request> requests;
    bool fail = false;

    NetworkController::EndpointOpener Make()
    {
        NetworkController::EndpointOpener opener;
        // The lambda captures `this`, so the recorder must outlive the controller that uses it.
        // The tests declare it before the controller for that reason.
        opener.host = [this](uint16_t port, bool dedicated, BindScope scope, const net::ReliableConfig& config,
                             uint16_t webSocketPort) {
            EXPECT_EQ(config.protocolId, 0xDCE7);
            requests.push_back({port, dedicated, scope, webSocketPort});
            // The requested port and scope are recorded but not honoured: the endpoint sits on
            // loopback at a port the system picked.
            return fail ? core::UniquePtr<NetworkManager>() : LoopbackEndpoint();
        };
        // This opener serves host tests only; joining through it yields no endpoint.
        opener.join = [](core::StringView, uint16_t, const net::ReliableConfig&) {
            return core::UniquePtr<NetworkManager>();
        };
        return opener;
    }
};

scene::Scene* NetworkedScene(GameInstance& game, const char* name)
{
    scene::Scene* s = game.CreateScene(core::StringView(reinterpret_cast<const char8_t*>(name)), true);
    // Adds the networking systems to the scene. Tests then read the endpoint through
    // NetworkSceneSystem without a null check, so a scene they inspect this way should come from
    // this helper.
    engine::net::AddNetworkSceneManagers(*s);
    return s;
}

} // namespace

TEST(NetworkController, UsesTheTransportDefaults)
{
    const net::ReliableConfig& c = NetworkController::TransportSettings();
    // 56551 is 0xDCE7, the id spelled out in kConnectRequest. Changing it means changing those
    // bytes too.
    EXPECT_EQ(c.protocolId, 56551);
    EXPECT_EQ(c.keepAliveMs, 100.0f);
    EXPECT_EQ(c.connectRetryMs, 100.0f);
    EXPECT_EQ(c.timeoutMs, 5000.0f);
    EXPECT_EQ(c.minRtoMs, 20.0f);
    EXPECT_EQ(c.maxRtoMs, 1000.0f);
    EXPECT_EQ(c.maxMessageBytes, 262144u);
    EXPECT_EQ(c.maxDatagramBytes, 1200u);
}

TEST(NetworkController, AsksForTheGatewayOnTheNextPort)
{
    // The gateway takes the port above the server's, and 0 means none. Port 0 gets none because
    // the real port is not known when asking; 65535 gets none because 65536 does not fit in 16
    // bits. 65534 is the last port with a gateway.
    const struct
    {
        uint16_t port;
        uint16_t gateway;
    } cases[] = {{0, 0}, {1, 2}, {7000, 7001}, {65534, 65535}, {65535, 0}};
    for (const auto& c : cases)
    {
        RecordingOpener opener;
        NetworkController controller;
        controller.SetEndpointOpener(opener.Make());
        test::LogRecorder log;
        ASSERT_TRUE(controller.StartServer(c.port, false)) << c.port;
        ASSERT_EQ(opener.requests.size(), 1u);
        EXPECT_EQ(opener.requests[0].webSocketPort, c.gateway) << c.port;
        // The opener's endpoints serve UDP only, and the line says so.
        const std::string expected = "server listening on port " + std::to_string(controller.NetEndpoint()->BoundPort());
        EXPECT_TRUE(HasLogLine(log, core::LogLevel::Info, "App", expected)) << expected;
    }
}

TEST(NetworkController, ARealServerOpensItsGatewayOnTheNextPortAndLogsBoth)
{
    // A port the system just handed out, with the one above it free for the gateway. Another
    // program may take either in between: then the next free pair is tried, never the same one.
    NetworkController controller;
    test::LogRecorder log;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt)
    {
        uint16_t candidate = 0;
        {
            // The inner block closes the probe before the server starts; otherwise the probe
            // itself would hold the port being tried.
            net::UdpSocket probe(0, BindScope::Loopback);
            candidate = probe.BoundPort();
        }
        // A candidate of 0 means the probe got no port, and 65535 has no port above it. In both
        // cases, or when the start fails, `port` stays 0 and the loop tries again.
        if (candidate != 0 && candidate < 65535 && controller.StartServer(candidate, false))
            port = candidate;
    }
    ASSERT_NE(port, 0);
    NetworkManager* endpoint = controller.NetEndpoint();
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->BoundPort(), port);
    // The sum is an int and cannot wrap, because the loop accepted only candidates below 65535.
    EXPECT_EQ(endpoint->WebSocketBoundPort(), port + 1);
    ASSERT_NE(endpoint->Gateway(), nullptr);
    const std::string expected = "server listening on port " + std::to_string(port) + " (browser gateway ws://:" +
                                 std::to_string(port + 1) + ")";
    EXPECT_TRUE(HasLogLine(log, core::LogLevel::Info, "App", expected)) << expected;
}

TEST(NetworkController, ServersStayOnLoopbackUnlessDedicatedOrLanIsAsked)
{
    // Either flag alone opens the server to all interfaces. The third row also shows that LAN
    // hosting does not turn the server into a dedicated one.
    const struct
    {
        bool dedicated;
        bool lan;
        BindScope scope;
    } cases[] = {{false, false, BindScope::Loopback},
                 {true, false, BindScope::AllInterfaces},
                 {false, true, BindScope::AllInterfaces}};
    for (const auto& c : cases)
    {
        RecordingOpener opener;
        NetworkController controller;
        controller.SetEndpointOpener(opener.Make());
        controller.SetLanHosting(c.lan);
        ASSERT_TRUE(controller.StartServer(0, c.dedicated));
        EXPECT_EQ(opener.requests[0].scope, c.scope);
        EXPECT_EQ(opener.requests[0].dedicated, c.dedicated);
    }

    // And the real endpoint: a loopback socket that answers on 127.0.0.1.
    NetworkController controller;
    ASSERT_TRUE(controller.StartServer(0, false));
    NetworkManager* endpoint = controller.NetEndpoint();
    ASSERT_NE(endpoint, nullptr);
    EXPECT_TRUE(endpoint->IsServer());
    // The cast relies on the real opener using a UdpSocket for the server's main socket; another
    // socket type would make it undefined behaviour.
    auto& socket = static_cast<net::UdpSocket&>(endpoint->Socket());
    EXPECT_EQ(socket.Scope(), BindScope::Loopback);
    net::UdpSocket peer(0, BindScope::Loopback);
    EXPECT_TRUE(AcceptsAConnection(*endpoint, peer, "the peer's connect request to reach the server"));
}

TEST(NetworkController, AFailedStartLeavesNetworkingOffAndDetachesTheScene)
{
    GameInstance game;
    scene::Scene* level = NetworkedScene(game, "level");
    game.SetScene(level);
    // The scene is set before the server starts, so the start itself has to attach the endpoint to
    // it.
    ASSERT_TRUE(game.StartServer(0, false));
    NetworkSceneSystem* system = level->GetSystem<NetworkSceneSystem>();
    EXPECT_EQ(system->Endpoint(), game.NetEndpoint());

    net::UdpSocket squatter(0, BindScope::AllInterfaces); // holds a port nobody else can bind
    ASSERT_TRUE(squatter.IsOpen());
    test::LogRecorder log;
    // The failed start also ends the server that was already running. The scene's pointer must be
    // cleared along with it, or it would refer to a destroyed endpoint.
    EXPECT_FALSE(game.StartServer(squatter.BoundPort(), false));
    EXPECT_TRUE(HasLogLine(log, core::LogLevel::Error, "App",
                       "failed to open a server socket on port " + std::to_string(squatter.BoundPort())));
    EXPECT_EQ(game.NetEndpoint(), nullptr);
    EXPECT_EQ(system->Endpoint(), nullptr);
}

TEST(NetworkController, RestartingOnTheHeldPortReleasesItFirst)
{
    NetworkController controller;
    ASSERT_TRUE(controller.StartServer(0, false));
    const uint16_t port = controller.NetEndpoint()->BoundPort();
    // The controller's own endpoint holds this port, so opening the new one first would collide
    // with it. Getting the same port back shows the old one was released beforehand.
    ASSERT_TRUE(controller.StartServer(port, true));
    EXPECT_EQ(controller.NetEndpoint()->BoundPort(), port);
    EXPECT_EQ(controller.NetEndpoint()->Role(), net::NetRole::DedicatedServer);

    // An endpoint on another port is kept until the new one opened; then replaced.
    RecordingOpener opener;
    NetworkController fake;
    fake.SetEndpointOpener(opener.Make());
    ASSERT_TRUE(fake.StartServer(0, false));
    // Kept only for its address. The two differ because the first endpoint is still alive while
    // the second is opened; releasing it earlier could let the allocator reuse the address.
    const NetworkManager* first = fake.NetEndpoint();
    ASSERT_TRUE(fake.StartServer(0, false));
    EXPECT_NE(fake.NetEndpoint(), first);
}

TEST(NetworkController, ConnectsToAResolvedHostAndRefusesOneThatDoesNotResolve)
{
    // A second controller plays the server, giving the client a port that is really in use.
    NetworkController server;
    ASSERT_TRUE(server.StartServer(0, false));
    const uint16_t port = server.NetEndpoint()->BoundPort();

    NetworkController client;
    test::LogRecorder log;
    ASSERT_TRUE(client.Connect(u8"127.0.0.1", port));
    EXPECT_TRUE(HasLogLine(log, core::LogLevel::Info, "App", "connecting to 127.0.0.1:" + std::to_string(port)));
    ASSERT_NE(client.NetEndpoint(), nullptr);
    EXPECT_TRUE(client.NetEndpoint()->IsClient());
    EXPECT_EQ(client.NetEndpoint()->ServerEndpoint(), net::DatagramEndpoint::Udp(net::kLoopbackAddress, port));

    // A name that does not resolve is not refused here: it is looked up off the caller's thread
    // (NetworkManagerClient tests follow it), so only text no lookup takes fails at once.
    for (const char8_t* host : {u8"", u8"bad\nhost"})
    {
        // A fresh recorder for each host, so the second host has to produce its own pair of error
        // lines.
        test::LogRecorder failed;
        EXPECT_FALSE(client.Connect(host, port));
        EXPECT_EQ(client.NetEndpoint(), nullptr); // the old endpoint is gone too
        EXPECT_TRUE(HasLogLine(failed, core::LogLevel::Error, "App", "failed to open a client socket"));
        bool named = false;
        // Searches for part of the message because the full wording is not fixed here. The newline
        // check matters for the second host, whose name would otherwise split the log line in two.
        for (const auto& entry : failed.entries)
            named = named || (entry.category == "Net" && entry.level == core::LogLevel::Error &&
                              entry.message.find("does not resolve") != std::string::npos &&
                              entry.message.find('\n') == std::string::npos);
        EXPECT_TRUE(named);
    }
}

TEST(NetworkController, ReplicatesTheCurrentSceneAndStopsQuietlyWhenOff)
{
    GameInstance game;
    scene::Scene* first = NetworkedScene(game, "first");
    scene::Scene* second = NetworkedScene(game, "second");
    game.SetScene(first);
    int factories = 0;
    // The factory builds the handler that creates replicated entities. This one returns an empty
    // handle, since the test checks only that it is called once and that its result reaches the
    // endpoint.
    game.Network().SetSpawnResolverFactory([&factories] {
        ++factories;
        return net::SpawnHandler([](scene::Scene&, const core::Guid&, net::NetworkId) { return scene::EntityHandle(); });
    });
    ASSERT_TRUE(game.StartServer(0, false));
    NetworkManager* endpoint = game.NetEndpoint();
    EXPECT_EQ(factories, 1);
    EXPECT_TRUE(endpoint->Replication().HasSpawnHandler());
    EXPECT_EQ(endpoint->ReplicatedScene(), first);
    EXPECT_EQ(first->GetSystem<NetworkSceneSystem>()->Endpoint(), endpoint);

    // Switching scenes moves the endpoint: the old scene's system loses it, the new one gets it,
    // and the endpoint replicates the new scene.
    game.SetScene(second);
    EXPECT_EQ(first->GetSystem<NetworkSceneSystem>()->Endpoint(), nullptr);
    EXPECT_EQ(second->GetSystem<NetworkSceneSystem>()->Endpoint(), endpoint);
    EXPECT_EQ(endpoint->ReplicatedScene(), second);

    // Destroying the replicated scene must clear the pointer in the controller and in the
    // endpoint, as either would otherwise dangle on the next update.
    game.DestroyScene(second);
    EXPECT_EQ(game.Network().ReplicatedScene(), nullptr);
    EXPECT_EQ(endpoint->ReplicatedScene(), nullptr);

    test::LogRecorder log;
    game.StopNetworking();
    // The second stop finds nothing to close and must not log, so the line is counted once.
    game.StopNetworking();
    int stopped = 0;
    for (const auto& entry : log.entries)
        stopped += entry.message == "networking stopped";
    EXPECT_EQ(stopped, 1);
}

TEST(NetworkController, PublishesItselfAsNetRuntime)
{
    NetworkController controller;
    test::FakeScriptContext context;
    controller.InstallScriptBinding(&context);
    auto* binding = static_cast<net::NetScriptBinding*>(context.GetService(u8"net.runtime"));
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->controller, &controller);
    // A null context is accepted, and the binding still points at its controller afterwards.
    controller.InstallScriptBinding(nullptr);
    EXPECT_EQ(controller.ScriptBinding().controller, &controller);
}

TEST(NetworkSubsystem, PumpsEveryEndpointTheSourceVisits)
{
    GameInstance a, b;
    ASSERT_TRUE(a.StartServer(0, false));
    ASSERT_TRUE(b.StartServer(0, false));
    engine::net::NetworkSubsystem subsystem;
    subsystem.PostUpdate(0.016f); // no source: nothing
    // The subsystem owns no endpoints; it asks this callback for them during PostUpdate. The
    // lambda refers to both games, which are declared before the subsystem and so outlive it.
    subsystem.SetEndpointSource([&](const engine::net::NetworkSubsystem::Visitor& visit) {
        for (GameInstance* game : {&a, &b})
            if (NetworkManager* endpoint = game->NetEndpoint())
                visit(*endpoint);
    });
    net::UdpSocket peer(0, BindScope::Loopback);
    // A single socket contacts both servers. Their challenges arrive on it mixed together, and the
    // sender address tells them apart.
    for (GameInstance* game : {&a, &b})
        peer.Send(net::DatagramEndpoint::Udp(net::kLoopbackAddress, game->NetEndpoint()->BoundPort()),
                  core::Span<const uint8_t>(kConnectRequest, 3));
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            subsystem.PostUpdate(0.016f);
            // Each server's challenge goes back to it as it came.
            net::DatagramEndpoint from;
            core::Array<uint8_t> challenge;
            // Several datagrams may be waiting, so the queue is emptied on each poll. An 11-byte
            // challenge is the 3 request bytes plus 8 more; checking the size first also makes
            // reading index 2 valid. Other packets are dropped.
            while (peer.Receive(from, challenge))
                if (challenge.Size() == 11 && challenge[2] == 0)
                    peer.Send(from, core::Span<const uint8_t>(challenge.Data(), challenge.Size()));
            // Both counts must be met, so a pump that reached only the first endpoint would run
            // into the timeout.
            return a.NetEndpoint()->Session().PeerCount() == 1 && b.NetEndpoint()->Session().PeerCount() == 1;
        },
        8.0, "both servers to take the connect request"));
}
