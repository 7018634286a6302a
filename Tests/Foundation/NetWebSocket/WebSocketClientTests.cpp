// The gateway with real clients: curl for the refusals, node with the ws package for the
// handshake, frames and refused frames, the transport's packets through the hybrid socket both
// ways, and headless chromium loading a page from an HttpServer on 127.0.0.1. A test lacking a
// client skips outside continuous integration and fails inside it.
#include "WebSocketTestSupport.h"

#include "Foundation/Http/HttpServer.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/NetWebSocket/WebSocketGateway.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace foundation;
using net::WsGatewayEvent;
using net::WsGatewayEventKind;
using wstest::kLimitSeconds;
using wstest::Program;

// Records where every received datagram came from, so a test sees the browser endpoints the
// transport is given.
class RecordingSocket final : public net::IDatagramSocket
{
public:
    explicit RecordingSocket(net::IDatagramSocket& inner) : m_inner(inner) {}
    void Send(const net::DatagramEndpoint& to, core::Span<const uint8_t> bytes) override { m_inner.Send(to, bytes); }
    bool Receive(net::DatagramEndpoint& from, core::Array<uint8_t>& buffer) override
    {
        if (!m_inner.Receive(from, buffer))
            return false;
        froms.push_back(from.value);
        return true;
    }
    net::DatagramEndpoint LocalEndpoint() const override { return m_inner.LocalEndpoint(); }

    std::vector<uint64_t> froms;

private:
    net::IDatagramSocket& m_inner;
};

// Transport time follows the wall clock, as it does in the game.
struct Clock
{
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    float Step()
    {
        const auto now = std::chrono::steady_clock::now();
        const float ms = std::chrono::duration<float, std::milli>(now - last).count();
        last = now;
        return ms;
    }
};

struct SeenNet
{
    net::NetEventKind kind;
    uint32_t peer;
    std::string payload;
};

void DrainNet(net::ReliableTransport& transport, std::vector<SeenNet>& seen)
{
    net::NetEvent event;
    while (transport.Poll(event))
        seen.push_back({event.kind, event.peer, wstest::Str(event.payload)});
}

bool HasKind(const std::vector<SeenNet>& seen, net::NetEventKind kind)
{
    for (const SeenNet& s : seen)
        if (s.kind == kind)
            return true;
    return false;
}

std::string Url(uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

// A hosting endpoint as the game makes one: the transport over the hybrid socket, accepting.
struct Host
{
    net::WebSocketHybridSocket hybrid{core::DefaultAllocator(), 0, 0};
    RecordingSocket recorder{hybrid};
    net::ReliableTransport transport{recorder, net::ReliableConfig{}};
    Clock clock;
    std::vector<SeenNet> events;

    Host() { transport.SetAccepting(true); }
    void Pump()
    {
        transport.Update(clock.Step());
        DrainNet(transport, events);
    }
};

TEST(WebSocketCurl, RefusedUpgradesGetExactlyThe400)
{
    HTTP_REQUIRE_PROGRAM(curl, "curl");
    net::WebSocketServerGateway gateway(core::DefaultAllocator(), 0);
    ASSERT_TRUE(gateway.IsOpen());
    const std::string url = "http://127.0.0.1:" + std::to_string(gateway.BoundPort()) + "/";
    const std::vector<std::string> upgrade = {"-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
                                              "Sec-WebSocket-Version: 13"};
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"-H", "Sec-WebSocket-Key: short"},
             {"-H", std::string("Sec-WebSocket-Key: ") + wstest::kSampleKey, "-H", "Origin: http://evil.example"}})
    {
        SCOPED_TRACE(extra[1]);
        std::vector<std::string> arguments = {curl, "-sS", "-i", "--max-time", "8"};
        arguments.insert(arguments.end(), upgrade.begin(), upgrade.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(url);
        Program client;
        ASSERT_TRUE(client.Start(arguments, false));
        ASSERT_TRUE(client.WaitForExit([&] { gateway.Pump(); }));
        EXPECT_EQ(client.Output(), wstest::kReject);
        EXPECT_EQ(client.Output().size(), 66u);
    }
    WsGatewayEvent event;
    EXPECT_FALSE(gateway.Poll(event));
}

TEST(WebSocketNode, ConnectRequestIsAcceptedByTheTransportOverTheHybridSocket)
{
    WS_REQUIRE_PACKAGE(ws);
    HTTP_REQUIRE_PROGRAM(node, "node");
    Host host;
    ASSERT_TRUE(host.hybrid.IsOpen());
    Program client;
    ASSERT_TRUE(client.Start({node, wstest::TestFile("ws-client.mjs"), ws, Url(host.hybrid.WebSocketBoundPort()), "accept"},
                             true));
    ASSERT_TRUE(client.WaitForExit([&] { host.Pump(); }));
    // E7 DC 01: the accept of the game protocol (id 0xDCE7, packet type 1); the close is answered
    // with an empty Close (1005: no status).
    EXPECT_EQ(client.Output(), "open\nmessage e7dc01\nclose 1005\n");
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events[0].kind, net::NetEventKind::Connected);
    ASSERT_FALSE(host.recorder.froms.empty());
    EXPECT_EQ(host.recorder.froms[0], 0x8000000000000001ull);
}

TEST(WebSocketNode, PingMessagesBothWaysAndCloseWithTheGateway)
{
    WS_REQUIRE_PACKAGE(ws);
    HTTP_REQUIRE_PROGRAM(node, "node");
    net::WebSocketServerGateway gateway(core::DefaultAllocator(), 0);
    std::vector<std::pair<WsGatewayEventKind, std::string>> seen;
    auto pump = [&] {
        gateway.Pump();
        WsGatewayEvent event;
        while (gateway.Poll(event))
        {
            seen.emplace_back(event.kind, wstest::Str(event.payload));
            if (event.kind == WsGatewayEventKind::Data)
                gateway.SendBinary(event.clientId, wstest::Bytes("xyz"));
        }
    };
    Program client;
    ASSERT_TRUE(client.Start({node, wstest::TestFile("ws-client.mjs"), ws, Url(gateway.BoundPort()), "ping"}, true));
    ASSERT_TRUE(client.WaitForExit(pump));
    EXPECT_EQ(client.Output(), "open\npong 0102030405\nmessage 78797a\nclose 1005\n");
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            return gateway.ClientCount() == 0;
        },
        kLimitSeconds, "the client to be pruned"));
    EXPECT_EQ(seen, (std::vector<std::pair<WsGatewayEventKind, std::string>>{
                        {WsGatewayEventKind::Connected, ""}, {WsGatewayEventKind::Data, "abc"}, {WsGatewayEventKind::Disconnected, ""}}));
}

TEST(WebSocketNode, RefusedFramesAndTheClientsOwnCloseGetTheirCloseCodes)
{
    WS_REQUIRE_PACKAGE(ws);
    HTTP_REQUIRE_PROGRAM(node, "node");
    net::WebSocketServerGateway gateway(core::DefaultAllocator(), 0);
    // The code the client sees is the one in the gateway's Close frame (1006 would mean none came).
    const std::pair<const char*, const char*> cases[] = {
        {"text", "close 1003"},     {"fragment", "close 1008"},  {"big", "close 1009"},
        {"unmasked", "close 1002"}, {"closecode", "close 3001"},
    };
    for (const auto& [mode, close] : cases)
    {
        SCOPED_TRACE(mode);
        std::vector<WsGatewayEventKind> seen;
        auto pump = [&] {
            gateway.Pump();
            WsGatewayEvent event;
            while (gateway.Poll(event))
                seen.push_back(event.kind);
        };
        Program client;
        ASSERT_TRUE(client.Start({node, wstest::TestFile("ws-client.mjs"), ws, Url(gateway.BoundPort()), mode}, true));
        ASSERT_TRUE(client.WaitForExit(pump));
        EXPECT_EQ(client.Output(), std::string("open\n") + close + "\n");
        EXPECT_EQ(seen, (std::vector<WsGatewayEventKind>{WsGatewayEventKind::Connected, WsGatewayEventKind::Disconnected}));
    }
}

TEST(WebSocketNode, ReliableMessagesCrossBothWaysThroughTheHybridSocket)
{
    WS_REQUIRE_PACKAGE(ws);
    HTTP_REQUIRE_PROGRAM(node, "node");
    Host host;
    // node relays a native client's UDP datagrams over its WebSocket, so the transport's packets
    // travel as masked binary frames one way and the gateway's frames the other.
    Program relay;
    ASSERT_TRUE(relay.Start({node, wstest::TestFile("ws-client.mjs"), ws, Url(host.hybrid.WebSocketBoundPort()), "relay"},
                            true));
    ASSERT_TRUE(relay.WaitForOutput("relay ", [&] { host.Pump(); }));
    ASSERT_TRUE(relay.WaitForOutput("\n", [&] { host.Pump(); }));
    const size_t at = relay.Output().find("relay ");
    ASSERT_NE(at, std::string::npos) << relay.Output();
    const uint16_t relayPort = uint16_t(std::stoi(relay.Output().substr(at + 6)));

    net::UdpSocket clientSocket(0, net::BindScope::Loopback);
    net::ReliableTransport client(clientSocket, net::ReliableConfig{});
    Clock clientClock;
    std::vector<SeenNet> clientEvents;
    const uint32_t serverPeer = client.Connect(net::DatagramEndpoint::Udp(net::kLoopbackAddress, relayPort));
    auto pumpBoth = [&] {
        host.Pump();
        client.Update(clientClock.Step());
        DrainNet(client, clientEvents);
        relay.Poll();
    };
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pumpBoth();
            return HasKind(clientEvents, net::NetEventKind::Connected) && HasKind(host.events, net::NetEventKind::Connected);
        },
        kLimitSeconds, "both ends to connect"));
    const uint32_t clientPeer = host.events[0].peer;

    // A short message and one the transport splits into fragments, each way.
    const std::string big(5000, 'q');
    client.Send(serverPeer, 1, wstest::Bytes("to the host"), net::Reliability::Reliable);
    client.Send(serverPeer, 1, wstest::Bytes(big), net::Reliability::Reliable);
    host.transport.Send(clientPeer, 2, wstest::Bytes("to the client"), net::Reliability::Reliable);
    host.transport.Send(clientPeer, 2, wstest::Bytes(big), net::Reliability::Reliable);
    auto data = [](const std::vector<SeenNet>& seen) {
        std::vector<std::string> payloads;
        for (const SeenNet& s : seen)
            if (s.kind == net::NetEventKind::Data)
                payloads.push_back(s.payload);
        return payloads;
    };
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pumpBoth();
            return data(host.events).size() >= 2 && data(clientEvents).size() >= 2;
        },
        kLimitSeconds, "the messages both ways"));
    EXPECT_EQ(data(host.events), (std::vector<std::string>{"to the host", big}));
    EXPECT_EQ(data(clientEvents), (std::vector<std::string>{"to the client", big}));
    for (uint64_t from : host.recorder.froms)
        EXPECT_EQ(from, 0x8000000000000001ull);
    relay.End();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// Loads ws-page.html in headless chromium from an HttpServer of its own, pointed at the gateway
// on `gatewayPort`, pumping `pump` beside it; the text the page posted, empty when none came.
template <class Pump>
std::string RunPage(const std::string& chromium, uint16_t gatewayPort, Pump&& pump)
{
    const std::string page = ReadFile(wstest::TestFile("ws-page.html"));
    EXPECT_FALSE(page.empty());
    http::HttpServer web(core::DefaultAllocator());
    EXPECT_TRUE(web.Start(http::HttpServerConfig{}));
    std::string result;
    web.SetHandler([&](const http::HttpRequest& request) {
        if (request.method == core::StringView(u8"POST") && request.target == core::StringView(u8"/result"))
        {
            result = httptest::Str(request.BodyText());
            return core::Optional<http::HttpResponse>(http::HttpResponse::Text(200, u8"text/plain", u8"ok"));
        }
        return core::Optional<http::HttpResponse>(http::HttpResponse::Text(200, u8"text/html", View(page)));
    });

    // A fresh profile each run; the sandbox needs a non-root user, so root runs without it.
    const std::filesystem::path profile =
        std::filesystem::path(::testing::TempDir()) / ("ws-chromium-" + std::to_string(getpid()));
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    std::filesystem::create_directories(profile);
    // The browser's own temporary folders go inside the profile, so they go with it; env execs the
    // browser in its own process, which End() still ends by its pid.
    const std::filesystem::path temporary = profile / "tmp";
    std::filesystem::create_directories(temporary);
    std::vector<std::string> arguments = {"/usr/bin/env",
                                          "TMPDIR=" + temporary.string(),
                                          chromium,
                                          "--headless",
                                          "--disable-gpu",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-extensions",
                                          "--disable-background-networking",
                                          "--user-data-dir=" + profile.string()};
    if (geteuid() == 0)
        arguments.push_back("--no-sandbox");
    arguments.push_back("http://127.0.0.1:" + std::to_string(web.BoundPort()) + "/ws-page.html?port=" +
                        std::to_string(gatewayPort));
    Program browser;
    EXPECT_TRUE(browser.Start(arguments, false));
    // A browser's start-up is slow on a loaded machine: this waits up to a minute.
    const bool answered = test::WaitUntil(
        [&] {
            web.Pump();
            pump();
            browser.Poll();
            return !result.empty();
        },
        60.0, "the page to post its result");
    browser.End();
    // The browser's helper processes may still be writing into the profile as it goes: the folder
    // is removed once they have let it be, within a few seconds.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        std::filesystem::remove_all(profile, ignored);
        if (!std::filesystem::exists(profile, ignored))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answered);
    return result;
}

TEST(WebSocketChromium, HeadlessPageConnectsAndGetsTheAccept)
{
    HTTP_REQUIRE_PROGRAM(chromium, "chromium");
    Host host;
    ASSERT_TRUE(host.hybrid.IsOpen());
    const std::string result = RunPage(chromium, host.hybrid.WebSocketBoundPort(), [&] { host.Pump(); });
    // The upgrade was answered without agreeing to the extension chromium offers.
    EXPECT_EQ(result, "reply=e7dc01 protocol=[] extensions=[]");
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events[0].kind, net::NetEventKind::Connected);
    ASSERT_FALSE(host.recorder.froms.empty());
    EXPECT_EQ(host.recorder.froms[0], 0x8000000000000001ull);
}

// Seventy idle TCP connections, from one address and from seventy, with the handshake time-out
// far away: node's ws and a headless chromium page still get their upgrade.
TEST(WebSocketIdleFlood, NodeAndChromiumUpgradesGetThrough)
{
    WS_REQUIRE_PACKAGE(ws);
    HTTP_REQUIRE_PROGRAM(node, "node");
    HTTP_REQUIRE_PROGRAM(chromium, "chromium");
    for (const bool oneSource : {true, false})
    {
        SCOPED_TRACE(oneSource ? "one source" : "seventy sources");
        net::WebSocketGatewayConfig config;
        config.handshakeTimeoutMs = 600000;
        net::WebSocketServerGateway gateway(core::DefaultAllocator(), config);
        ASSERT_TRUE(gateway.IsOpen());
        auto pump = [&] {
            gateway.Pump();
            WsGatewayEvent event;
            while (gateway.Poll(event))
                if (event.kind == WsGatewayEventKind::Data)
                    gateway.SendBinary(event.clientId, wstest::Bytes(std::string("\x01\x02\x03", 3)));
        };
        std::vector<net::TcpSocket> idle = wstest::HoldIdleConnections(70, oneSource, gateway.BoundPort(), pump);
        ASSERT_EQ(idle.size(), 70u);

        Program client;
        ASSERT_TRUE(client.Start({node, wstest::TestFile("ws-client.mjs"), ws, Url(gateway.BoundPort()), "accept"}, true));
        ASSERT_TRUE(client.WaitForExit(pump));
        EXPECT_EQ(client.Output(), "open\nmessage 010203\nclose 1005\n");

        // The connections closed for the node client are opened again before the page comes.
        std::vector<net::TcpSocket> again = wstest::HoldIdleConnections(70, oneSource, gateway.BoundPort(), pump);
        ASSERT_EQ(again.size(), 70u);
        EXPECT_EQ(RunPage(chromium, gateway.BoundPort(), pump), "reply=010203 protocol=[] extensions=[]");
    }
}

} // namespace
