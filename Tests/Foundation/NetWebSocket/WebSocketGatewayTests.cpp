// The gateway and the hybrid socket over real sockets on 127.0.0.1, with raw clients that send
// exact bytes: the upgrade and its refusals, frames both ways, the client cap, time-outs, the
// output bound, and the hybrid socket's order of UDP and browser datagrams.
#include "WebSocketTestSupport.h"

#include "Foundation/NetWebSocket/WebSocketGateway.h"

#include <chrono>
#include <memory>

namespace {

using namespace foundation;
using net::WebSocketGatewayConfig;
using net::WebSocketServerGateway;
using net::WsGatewayEvent;
using net::WsGatewayEventKind;
using net::WsOpcode;
using wstest::ClientFrame;
using wstest::kLimitSeconds;
using wstest::RawClient;
using wstest::ServerFrame;
using wstest::UpgradeAnswer;
using wstest::UpgradeRequest;

struct Seen
{
    WsGatewayEventKind kind;
    uint32_t id;
    std::string payload;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << "{" << int(seen.kind) << ", " << seen.id << ", \"" << seen.payload << "\"}";
}

std::vector<Seen> Drain(WebSocketServerGateway& gateway)
{
    std::vector<Seen> seen;
    WsGatewayEvent event;
    while (gateway.Poll(event))
        seen.push_back({event.kind, event.clientId, wstest::Str(event.payload)});
    return seen;
}

class WebSocketGatewayTest : public ::testing::Test
{
protected:
    void Open(WebSocketGatewayConfig config = {})
    {
        gateway = std::make_unique<WebSocketServerGateway>(core::DefaultAllocator(), config);
        ASSERT_TRUE(gateway->IsOpen());
        ASSERT_EQ(gateway->Scope(), net::BindScope::Loopback);
        pump = [this] {
            gateway->Pump();
            for (Seen& seen : Drain(*gateway))
                events.push_back(std::move(seen));
        };
    }

    // Connects and upgrades a raw client; the gateway has queued its Connected.
    ::testing::AssertionResult Upgrade(RawClient& client, const std::string& extra = "")
    {
        ::testing::AssertionResult step = client.Connect(gateway->BoundPort(), pump);
        if (step)
            step = client.Send(UpgradeRequest(wstest::kSampleKey, extra), pump);
        if (step)
            step = client.ReadUntil(UpgradeAnswer().size(), pump);
        if (step && client.received != UpgradeAnswer())
            step = ::testing::AssertionFailure() << "answer: " << client.received;
        client.received.clear();
        return step;
    }

    std::unique_ptr<WebSocketServerGateway> gateway;
    std::function<void()> pump;
    std::vector<Seen> events;
};

TEST_F(WebSocketGatewayTest, RequestAndFrameInOneSegmentThenFramesBothWaysAndAClose)
{
    Open();
    RawClient client;
    ASSERT_TRUE(client.Connect(gateway->BoundPort(), [] {}));
    // The request and the first frame leave in one send, before the gateway has looked: the
    // first Pump that sees anything must give Connected and then the Data.
    const std::string first = UpgradeRequest() + ClientFrame(WsOpcode::Binary, "hello");
    ASSERT_EQ(client.socket.Send(wstest::Bytes(first)), int64_t(first.size()));
    std::vector<Seen> firstPump;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            gateway->Pump();
            firstPump = Drain(*gateway);
            return !firstPump.empty();
        },
        kLimitSeconds, "the gateway's first events"));
    EXPECT_EQ(firstPump, (std::vector<Seen>{{WsGatewayEventKind::Connected, 1, ""}, {WsGatewayEventKind::Data, 1, "hello"}}));
    ASSERT_TRUE(client.ReadUntil(UpgradeAnswer().size(), pump));
    EXPECT_EQ(client.received, UpgradeAnswer());
    client.received.clear();

    // Gateway to client: one unmasked binary frame. A Ping is answered with its payload and the
    // client stays open.
    gateway->SendBinary(1, wstest::Bytes("xyz"));
    ASSERT_TRUE(client.Send(ClientFrame(WsOpcode::Ping, "p!"), pump));
    const std::string expected = ServerFrame(WsOpcode::Binary, "xyz") + ServerFrame(WsOpcode::Pong, "p!");
    ASSERT_TRUE(client.ReadUntil(expected.size(), pump));
    EXPECT_EQ(client.received, expected);
    EXPECT_EQ(gateway->ClientCount(), 1u);
    EXPECT_TRUE(events.empty());

    // A Close is answered with its code, then the connection goes and Disconnected is queued.
    client.received.clear();
    ASSERT_TRUE(client.Send(ClientFrame(WsOpcode::Close, std::string("\x03\xe8", 2)), pump));
    ASSERT_TRUE(client.ReadToClose(pump));
    EXPECT_EQ(client.received, std::string("\x88\x02\x03\xe8", 4));
    EXPECT_EQ(events, (std::vector<Seen>{{WsGatewayEventKind::Disconnected, 1, ""}}));
    EXPECT_EQ(gateway->ClientCount(), 0u);
}

TEST_F(WebSocketGatewayTest, RefusedUpgradesGetExactlyThe400AndNoEvent)
{
    Open();
    const std::string evil = "Origin: http://evil.example\r\n";
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"short key", UpgradeRequest("short")},
        {"foreign origin", UpgradeRequest(wstest::kSampleKey, evil)},
        {"opaque origin", UpgradeRequest(wstest::kSampleKey, "Origin: null\r\n")},
        {"loopback-looking host", UpgradeRequest(wstest::kSampleKey, "Origin: http://127.0.0.1.evil.example\r\n")},
        {"localhost with a path", UpgradeRequest(wstest::kSampleKey, "Origin: http://localhost/x\r\n")},
        {"https page", UpgradeRequest(wstest::kSampleKey, "Origin: https://127.0.0.1\r\n")},
        {"port of six digits", UpgradeRequest(wstest::kSampleKey, "Origin: http://localhost:123456\r\n")},
        {"a body", UpgradeRequest(wstest::kSampleKey, "Content-Length: 2\r\n") + "xx"},
        {"version 8", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
        {"not HTTP", "\x16\x03\x01 hello\r\n\r\n"},
    };
    for (const auto& [name, request] : refused)
    {
        SCOPED_TRACE(name);
        RawClient client;
        ASSERT_TRUE(client.Connect(gateway->BoundPort(), pump));
        ASSERT_TRUE(client.Send(request, pump));
        ASSERT_TRUE(client.ReadToClose(pump));
        EXPECT_EQ(client.received, wstest::kReject);
    }
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            return gateway->ClientCount() == 0;
        },
        kLimitSeconds, "the refused clients to go"));
    EXPECT_TRUE(events.empty());

    // Accepted: no Origin (native clients), this machine's pages on any port, an origin the game
    // allows; offered subprotocols and extensions are never echoed.
    const core::StringView allowed[] = {u8"https://game.example"};
    gateway->SetAllowedOrigins(core::Span<const core::StringView>(allowed, 1));
    const std::vector<std::string> accepted = {
        "",
        "Origin: http://127.0.0.1:8080\r\n",
        "Origin: http://localhost\r\n",
        "Origin: HTTP://LOCALHOST:1\r\n",
        "Origin: https://game.example\r\n",
        "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n",
    };
    std::vector<RawClient> clients(accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i)
        EXPECT_TRUE(Upgrade(clients[i], accepted[i])) << accepted[i];
    std::vector<Seen> expected;
    for (uint32_t i = 0; i < accepted.size(); ++i)
        expected.push_back({WsGatewayEventKind::Connected, uint32_t(refused.size()) + 1 + i, ""});
    EXPECT_EQ(events, expected);
}

TEST_F(WebSocketGatewayTest, SixtyFifthConnectionIsClosedAtOnceWhenEveryClientIsOpen)
{
    // Open clients have finished their handshake, so none is closed to make room: the 65th
    // connection is closed unanswered.
    WebSocketGatewayConfig config;
    config.maxClientsPerSource = WebSocketServerGateway::kMaxClients;
    Open(config);
    std::vector<RawClient> open(WebSocketServerGateway::kMaxClients);
    for (RawClient& client : open)
        ASSERT_TRUE(Upgrade(client));
    EXPECT_EQ(gateway->ClientCount(), WebSocketServerGateway::kMaxClients);
    RawClient extra;
    ASSERT_TRUE(extra.Connect(gateway->BoundPort(), pump));
    ASSERT_TRUE(extra.ReadToClose(pump));
    EXPECT_EQ(extra.received, "");
    EXPECT_EQ(gateway->ClientCount(), WebSocketServerGateway::kMaxClients);
    // The 64 are still served.
    events.clear();
    ASSERT_TRUE(open.back().Send(ClientFrame(WsOpcode::Binary, "still"), pump));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            return !events.empty();
        },
        kLimitSeconds, "the last client's message"));
    EXPECT_EQ(events, (std::vector<Seen>{{WsGatewayEventKind::Data, 64, "still"}}));
}

TEST_F(WebSocketGatewayTest, IdleConnectionsDoNotKeepAnHonestUpgradeWaiting)
{
    // Seventy connections that never send a byte, from one address or from seventy; the
    // handshake time-out is far away, yet an honest upgrade is answered at once.
    for (const bool oneSource : {true, false})
    {
        SCOPED_TRACE(oneSource ? "one source" : "seventy sources");
        WebSocketGatewayConfig config;
        config.handshakeTimeoutMs = 600000;
        Open(config);
        events.clear();
        const std::vector<net::TcpSocket> idle = wstest::HoldIdleConnections(70, oneSource, gateway->BoundPort(), pump);
        ASSERT_EQ(idle.size(), 70u);
        const auto start = std::chrono::steady_clock::now();
        RawClient honest;
        ASSERT_TRUE(Upgrade(honest));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, WsGatewayEventKind::Connected);
        EXPECT_LE(gateway->ClientCount(), oneSource ? 9u : WebSocketServerGateway::kMaxClients);
    }
}

TEST_F(WebSocketGatewayTest, EachRefusedFrameGetsItsCloseCode)
{
    Open();
    const std::string tooBig = "\x82\xff" + std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8); // 65536 bytes
    const struct
    {
        const char* name;
        std::string frames;
        std::string close; // the gateway's whole answer
    } cases[] = {
        {"text", ClientFrame(WsOpcode::Text, "hi"), std::string("\x88\x02\x03\xeb", 4)},
        {"unmasked", std::string("\x82\x01\x41", 3), std::string("\x88\x02\x03\xea", 4)},
        {"reserved bit", std::string("\xc2\x80\x00\x00\x00\x00", 6), std::string("\x88\x02\x03\xea", 4)},
        {"reserved opcode", std::string("\x83\x80\x00\x00\x00\x00", 6), std::string("\x88\x02\x03\xea", 4)},
        {"continuation without a message", std::string("\x80\x80\x00\x00\x00\x00", 6),
         std::string("\x88\x02\x03\xea", 4)},
        {"ping over 125 bytes", ClientFrame(WsOpcode::Ping, std::string(126, 'p')), std::string("\x88\x02\x03\xea", 4)},
        {"fragmented ping", std::string("\x09\x80\x00\x00\x00\x00", 6), std::string("\x88\x02\x03\xea", 4)},
        {"first fragment", std::string("\x02\x80\x00\x00\x00\x00", 6), std::string("\x88\x02\x03\xf0", 4)},
        {"message over the cap", tooBig, std::string("\x88\x02\x03\xf1", 4)},
        {"close of one byte", ClientFrame(WsOpcode::Close, "x"), std::string("\x88\x02\x03\xea", 4)},
        {"close with 1005", ClientFrame(WsOpcode::Close, std::string("\x03\xed", 2)), std::string("\x88\x02\x03\xea", 4)},
        {"close with 4000 and a reason", ClientFrame(WsOpcode::Close, std::string("\x0f\xa0", 2) + "done"),
         std::string("\x88\x02\x0f\xa0", 4)},
        {"close without a code", ClientFrame(WsOpcode::Close, ""), std::string("\x88\x00", 2)},
    };
    uint32_t id = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(Upgrade(client));
        ++id;
        events.clear();
        ASSERT_TRUE(client.Send(c.frames, pump));
        ASSERT_TRUE(client.ReadToClose(pump)); // the gateway ends the connection after its Close
        EXPECT_EQ(client.received, c.close);
        EXPECT_EQ(events, (std::vector<Seen>{{WsGatewayEventKind::Disconnected, id, ""}}));
    }
}

TEST_F(WebSocketGatewayTest, IdleHandshakesTimeOutSoABrowserIsServedAfterThem)
{
    WebSocketGatewayConfig config;
    config.handshakeTimeoutMs = 200;
    config.idleTimeoutMs = 200;
    config.maxClientsPerSource = WebSocketServerGateway::kMaxClients;
    Open(config);
    const auto start = std::chrono::steady_clock::now();
    std::vector<RawClient> idle(WebSocketServerGateway::kMaxClients);
    for (RawClient& client : idle)
        ASSERT_TRUE(client.Connect(gateway->BoundPort(), pump));
    // Every idle connection is closed, unanswered and without an event, no sooner than the time-out.
    for (RawClient& client : idle)
    {
        ASSERT_TRUE(client.ReadToClose(pump));
        EXPECT_EQ(client.received, "");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            return gateway->ClientCount() == 0;
        },
        kLimitSeconds, "the idle clients to be pruned"));
    EXPECT_TRUE(events.empty());

    // Now a browser gets in and is served; once it falls silent past the idle time-out it is
    // dropped with Disconnected and no close frame.
    RawClient browser;
    const auto upgraded = std::chrono::steady_clock::now();
    ASSERT_TRUE(Upgrade(browser));
    ASSERT_TRUE(browser.Send(ClientFrame(WsOpcode::Binary, "in"), pump));
    ASSERT_TRUE(browser.ReadToClose(pump));
    EXPECT_GE(std::chrono::steady_clock::now() - upgraded, std::chrono::milliseconds(200));
    EXPECT_EQ(browser.received, "");
    const uint32_t id = WebSocketServerGateway::kMaxClients + 1;
    EXPECT_EQ(events, (std::vector<Seen>{{WsGatewayEventKind::Connected, id, ""},
                                         {WsGatewayEventKind::Data, id, "in"},
                                         {WsGatewayEventKind::Disconnected, id, ""}}));
}

TEST_F(WebSocketGatewayTest, ANonReadingClientIsDroppedAtTheOutputBound)
{
    Open();
    RawClient reader;
    ASSERT_TRUE(Upgrade(reader));
    events.clear();
    // The client never reads: once the kernel's buffers are full the gateway's own queue grows,
    // and passing 256 KiB ends the client.
    const std::string block(16384, 'b');
    uint64_t sent = 0;
    const uint64_t cap = uint64_t(256) << 20;
    while (events.empty() && sent < cap)
    {
        gateway->SendBinary(1, wstest::Bytes(block));
        sent += block.size();
        for (Seen& seen : Drain(*gateway))
            events.push_back(std::move(seen));
    }
    EXPECT_EQ(events, (std::vector<Seen>{{WsGatewayEventKind::Disconnected, 1, ""}}));
    EXPECT_GT(sent, WebSocketServerGateway::kMaxOutputBytes);
    gateway->Pump();
    EXPECT_EQ(gateway->ClientCount(), 0u);
    // Nothing more goes to the closed client.
    gateway->SendBinary(1, wstest::Bytes(block));
    EXPECT_TRUE(Drain(*gateway).empty());
}

TEST_F(WebSocketGatewayTest, LifecycleEventsIdsAndSendsToClientsThatCannotTakeThem)
{
    Open();
    // Closing while handshaking: no event.
    {
        RawClient quitter;
        ASSERT_TRUE(quitter.Connect(gateway->BoundPort(), pump));
        ASSERT_TRUE(quitter.Send("GET / HTTP/1.1\r\n", pump));
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                pump();
                return gateway->ClientCount() == 1;
            },
            kLimitSeconds, "the client"));
        // Sending to it (handshaking) or to an id nobody has sends nothing.
        gateway->SendBinary(1, wstest::Bytes("early"));
        gateway->SendBinary(77, wstest::Bytes("nobody"));
        quitter.Poll();
        EXPECT_EQ(quitter.received, "");
    }
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            return gateway->ClientCount() == 0;
        },
        kLimitSeconds, "the quitter to be pruned"));
    EXPECT_TRUE(events.empty());

    // An open client that hangs up: Disconnected. A reconnecting one gets the next id.
    {
        RawClient first;
        ASSERT_TRUE(Upgrade(first));
    }
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            pump();
            return gateway->ClientCount() == 0;
        },
        kLimitSeconds, "the client to be pruned"));
    RawClient second;
    ASSERT_TRUE(Upgrade(second));
    EXPECT_EQ(events, (std::vector<Seen>{{WsGatewayEventKind::Connected, 2, ""},
                                         {WsGatewayEventKind::Disconnected, 2, ""},
                                         {WsGatewayEventKind::Connected, 3, ""}}));
    events.clear();

    // The owner's disconnect: an empty Close, the connection goes, no event.
    gateway->DisconnectClient(3);
    ASSERT_TRUE(second.ReadToClose(pump));
    EXPECT_EQ(second.received, std::string("\x88\x00", 2));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(gateway->ClientCount(), 0u);
}

TEST(WebSocketHybridSocket, UdpFirstThenBrowserMessagesWithGatewayEventsConsumed)
{
    net::WebSocketHybridSocket hybrid(core::DefaultAllocator(), 0, 0);
    ASSERT_TRUE(hybrid.IsOpen());
    EXPECT_NE(hybrid.BoundPort(), 0);
    EXPECT_NE(hybrid.WebSocketBoundPort(), 0);
    EXPECT_EQ(hybrid.LocalEndpoint(), net::DatagramEndpoint::Udp(net::kLoopbackAddress, hybrid.BoundPort()));
    EXPECT_EQ(hybrid.Gateway().Scope(), net::BindScope::Loopback);

    // A browser's request and message wait in the kernel, a UDP datagram arrives after them.
    RawClient browser;
    ASSERT_TRUE(browser.Connect(hybrid.WebSocketBoundPort(), [] {}));
    const std::string bytes = UpgradeRequest() + ClientFrame(WsOpcode::Binary, "ws1");
    ASSERT_EQ(browser.socket.Send(wstest::Bytes(bytes)), int64_t(bytes.size()));
    net::UdpSocket native(0, net::BindScope::Loopback);
    ASSERT_TRUE(native.IsOpen());
    native.Send(net::DatagramEndpoint::Udp(net::kLoopbackAddress, hybrid.BoundPort()), wstest::Bytes("udp1"));

    net::DatagramEndpoint from;
    core::Array<uint8_t> buffer;
    std::vector<std::pair<uint64_t, std::string>> received;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            while (hybrid.Receive(from, buffer))
                received.emplace_back(from.value, wstest::Str(buffer));
            return received.size() >= 2;
        },
        kLimitSeconds, "both datagrams"));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], (std::pair<uint64_t, std::string>{native.LocalEndpoint().value, "udp1"}));
    EXPECT_EQ(received[1], (std::pair<uint64_t, std::string>{0x8000000000000001ull, "ws1"}));

    // Back to the browser as one binary frame, to the native peer as a datagram.
    hybrid.Send(net::BrowserEndpoint(1), wstest::Bytes("back"));
    hybrid.Send(native.LocalEndpoint(), wstest::Bytes("udp2"));
    ASSERT_TRUE(browser.ReadUntil(UpgradeAnswer().size() + 6, [] {}));
    EXPECT_EQ(browser.received, UpgradeAnswer() + ServerFrame(WsOpcode::Binary, "back"));
    ASSERT_TRUE(test::WaitUntil([&] { return native.Receive(from, buffer); }, kLimitSeconds, "the UDP answer"));
    EXPECT_EQ(wstest::Str(buffer), "udp2");

    // The browser goes: its Disconnected is consumed, and sending to it does nothing.
    browser.socket.Close();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            EXPECT_FALSE(hybrid.Receive(from, buffer));
            return hybrid.Gateway().ClientCount() == 0;
        },
        kLimitSeconds, "the browser to be pruned"));
    hybrid.Send(net::BrowserEndpoint(1), wstest::Bytes("gone"));
    EXPECT_FALSE(hybrid.Receive(from, buffer));
    net::WsGatewayEvent event;
    EXPECT_FALSE(hybrid.Gateway().Poll(event));
}

} // namespace
