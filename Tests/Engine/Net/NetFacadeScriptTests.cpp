// The Net facade from Luau and AngelScript over a game instance's real NetworkController, with
// loopback endpoints: the neutral answers without a controller, the role after a start, the ports
// a script may not name, the bytes each remote-call form puts on the wire, and the script handlers
// with their caps.
#include "Engine/GameInstance/NetworkController.h"
#include "Engine/Net/NetDomain.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/NetManager/NetFacade.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Support/FileTestSupport.h"
#include "Support/ReflectionCall.h"
#include "Support/ScriptRunContext.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fn = foundation::net;
namespace fsc = foundation::script;
using engine::net::BindScope;
using engine::net::NetworkManager;
using engine::runtime::NetworkController;

// The Luau half of a pair of scripts: the tests call these functions by name through run.Call and
// compare the answers as text, so a function and its output format must match the one in kAngel.
// role joins five readers in a fixed order, and the tests cut its tail off where the tick and time
// would vary. Handlers report through the globals calls and last, which seen returns as "<calls>
// <last>", for example "1 jump 5" after one call from peer 5. countArg has no twin in kAngel.
constexpr const char* kLuau = R"(
calls = 0
last = ""
function role() return `{Net.isServer()} {Net.isClient()} {Net.peerCount()} {Net.networkTick()} {Net.networkTimeMs()}` end
function host(port) return Net.startServer(port) end
function hostDedicated(port) return Net.startDedicatedServer(port) end
function join(port) return Net.connect("127.0.0.1", port) end
function joinHost(host, port) return Net.connect(host, port) end
function leave() Net.disconnect() return "left" end
function send(name) Net.rpc(name) return "sent" end
function sendNumber(name, value) Net.rpcNumber(name, value) return "sent" end
function sendText(name, text) Net.rpcText(name, text) return "sent" end
function listen()
	Net.onRpc("Jumped", function(peer) calls += 1 last = `jump {peer}` end)
	Net.onRpcNumber("Score", function(peer, value) calls += 1 last = `score {peer} {value}` end)
	Net.onRpcText("Say", function(peer, text) calls += 1 last = `say {peer} {text}` end)
	return "ok"
end
function listenLeaving() Net.onRpc("Leave", function(peer) calls += 1 Net.disconnect() end) return "ok" end
function seen() return `{calls} {last}` end
function fill(n) for i = 1, n do Net.onRpc(`h{i}`, function() end) end return "ok" end
function countArg() return Net.peerCount(1) end
)";

// The AngelScript half, with the same function names and output as kLuau. Handlers are named
// functions passed as handles, where Luau uses closures. The signatures differ by form: a peer
// alone, a peer and a double, or a peer and a string.
constexpr const char* kAngel = R"(
int calls = 0;
string last = "";
string role() { return "" + Net::isServer() + " " + Net::isClient() + " " + Net::peerCount() + " " + Net::networkTick() + " " + Net::networkTimeMs(); }
bool host(int port) { return Net::startServer(port); }
bool hostDedicated(int port) { return Net::startDedicatedServer(port); }
bool join(int port) { return Net::connect("127.0.0.1", port); }
bool joinHost(const string &in host, int port) { return Net::connect(host, port); }
string leave() { Net::disconnect(); return "left"; }
string send(const string &in name) { Net::rpc(name); return "sent"; }
string sendNumber(const string &in name, double value) { Net::rpcNumber(name, value); return "sent"; }
string sendText(const string &in name, const string &in text) { Net::rpcText(name, text); return "sent"; }
void jumped(int peer) { calls++; last = "jump " + peer; }
void scored(int peer, double value) { calls++; last = "score " + peer + " " + value; }
void said(int peer, const string &in text) { calls++; last = "say " + peer + " " + text; }
void leaving(int peer) { calls++; Net::disconnect(); }
void nothing() {}
string listen() { Net::onRpc("Jumped", @jumped); Net::onRpcNumber("Score", @scored); Net::onRpcText("Say", @said); return "ok"; }
string listenLeaving() { Net::onRpc("Leave", @leaving); return "ok"; }
string seen() { return "" + calls + " " + last; }
string fill(int n) { for (int i = 1; i <= n; i++) Net::onRpc("h" + i, @nothing); return "ok"; }
)";

// Takes the length from strlen, so the text ends at its first zero byte and "" becomes an empty
// string.
core::Variant Text(const char* text)
{
    return core::Variant::From(core::String(core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text))));
}
// Ports go to the script as 32-bit values, which lets a test pass ones that do not fit 16 bits.
core::Variant Int(int32_t value) { return core::Variant::From(value); }

// What the controller asked its opener for; every endpoint is a real server or client on 127.0.0.1.
struct LoopbackOpener
{
    struct Request
    {
        uint16_t port;
        bool dedicated;
        uint16_t webSocketPort;
    };
    // Grows by one for each host attempt, before the server is opened. Joins are not recorded, so
    // its size counts server starts alone.
    std::vector<Request> requests;

    // The host callback captures this, so the LoopbackOpener must outlive every controller that
    // was given the result.
    NetworkController::EndpointOpener Make()
    {
        NetworkController::EndpointOpener opener;
        opener.host = [this](uint16_t port, bool dedicated, BindScope, const fn::ReliableConfig& config,
                             uint16_t webSocketPort) {
            requests.push_back({port, dedicated, webSocketPort});
            // The scope the controller picked is its own rule (tested with it); here nothing leaves
            // the machine.
            return NetworkManager::HostServer(core::DefaultAllocator(), port, dedicated, config, webSocketPort,
                                              BindScope::Loopback);
        };
        opener.join = [](core::StringView host, uint16_t port, const fn::ReliableConfig& config) {
            return NetworkManager::JoinServer(core::DefaultAllocator(), host, port, config);
        };
        return opener;
    }
};

// Runs each TEST_P once per backend: the parameter is false for Luau and true for AngelScript.
// SetUp leaves the controller unknown to the script; a test calls Publish to connect the two, then
// starts a server or a client from the script, and JoinPeer adds a second endpoint when real
// traffic is needed. Nothing runs in the background on the test's behalf: packets move when Pump
// or UpdateTransport is called.
class NetFacadeScripts : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        core::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        // The facade types are registered before the context is made and the script loaded,
        // because kAngel names Net in code that is compiled at load. SetUp repeats this for each
        // test, which relies on a second registration adding nothing.
        engine::net::RegisterNetworkScriptFacades();
        controller.SetEndpointOpener(opener.Make());
        ASSERT_TRUE(run.Make(GetParam()));
        ASSERT_TRUE(run.Load(GetParam() ? kAngel : kLuau, GetParam() ? "Net.as" : "Net"));
    }
    void TearDown() override
    {
        // The script context goes first, while the controller and the endpoint its handlers were
        // registered on still exist. Script errors are not checked here, so a test that expects
        // none has to assert it itself.
        run.Reset();
        controller.StopNetworking();
    }

    // Needs the context made in SetUp. Until it is called, the script's Net functions give their
    // neutral answers even if the controller has a server running.
    void Publish() { controller.InstallScriptBinding(run.context.Get()); }

    // A raw client joined to the controller's server: its session is polled here, so every
    // channel-254 payload is seen whole, hash included.
    void JoinPeer()
    {
        NetworkManager* server = controller.NetEndpoint();
        // A failed ASSERT returns from this helper, not from the test that called it.
        ASSERT_NE(server, nullptr);
        // The servers here are started on port 0, so the port to join is known only from
        // BoundPort.
        peer = NetworkManager::JoinServer(core::DefaultAllocator(), u8"127.0.0.1", server->BoundPort(),
                                          NetworkController::TransportSettings());
        ASSERT_TRUE(peer);
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                Pump();
                // Both sides are checked because one can count the other before its own half of
                // the join is done.
                return server->Session().PeerCount() == 1 && peer->Session().PeerCount() == 1;
            },
            8.0, "the peer to join"));
        // Drops whatever arrived during the join, so that the first entry afterwards belongs to
        // the test's own call.
        received.clear();
    }
    // One step for both ends, the server first and then the peer. It works without a peer, and
    // also without a server once the controller has closed its endpoint.
    void Pump()
    {
        if (NetworkManager* server = controller.NetEndpoint())
            server->UpdateTransport(1.0f);
        if (!peer)
            return;
        // The session is updated directly instead of through the peer's UpdateTransport, which
        // leaves its events for the loop below to take.
        peer->Session().Update(1.0f);
        fn::NetEvent event;
        // Empties the event queue on each pump. Payloads on the remote-call channel are copied
        // into received, since event is reused by the next poll; other events are discarded.
        while (peer->Session().PollEvent(event))
            if (event.kind == fn::NetEventKind::Data && event.channel == fn::NetSession::kRpcChannel)
                received.emplace_back(event.payload.Data(), event.payload.Data() + event.payload.Size());
    }
    // The payload of the first call the peer receives (waiting for it), or empty.
    std::vector<uint8_t> NextCall()
    {
        // The result of the wait is not needed: after a timeout received is still empty and the
        // caller gets an empty vector, which cannot be mistaken for a call because a call has at
        // least its 4 hash bytes. The payload stays in received, so a test clears the list before
        // it waits for another one.
        test::WaitUntil(
            [&] {
                Pump();
                return !received.empty();
            },
            8.0, "a remote call");
        return received.empty() ? std::vector<uint8_t>() : received.front();
    }
    // Builds the expected wire form: the 32-bit hash of the name, lowest byte first, then the
    // payload. A hash of 0x11223344 would start with 44 33 22 11.
    static std::vector<uint8_t> HashThen(const char* name, std::vector<uint8_t> rest)
    {
        const uint32_t h = fn::RpcTable::Hash(core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)));
        std::vector<uint8_t> bytes = {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)};
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        return bytes;
    }
    // The peer's call of `name` (with `write` packing the payload) run to the controller's server.
    void CallServer(const char* name, const fn::RpcTable::ArgumentWriter& write = {})
    {
        // Does not pump, so the handler has not run when this returns; the caller pumps until the
        // effect shows.
        peer->Rpc().Call(peer->Session(), peer->Session().ServerPeer(),
                         core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)), write,
                         fn::Reliability::Reliable);
    }

    // Declared before controller, and so destroyed after it, because the controller's callbacks
    // point into this object.
    LoopbackOpener opener;
    NetworkController controller;
    test::ScriptRunContext run;
    // Null until JoinPeer, and Pump then serves the server alone.
    core::UniquePtr<NetworkManager> peer;
    // Remote-call payloads in the order they arrived, hash included.
    std::vector<std::vector<uint8_t>> received;
};

} // namespace

TEST_P(NetFacadeScripts, WithoutAControllerEveryFunctionIsNeutralAndSendsNothing)
{
    // From native code (no current context), from a script without the service, and from one whose
    // binding names no controller.
    ASSERT_TRUE(controller.StartServer(0, false));
    // This server is started from native code so that there is something the script could wrongly
    // reach: the test ends by checking that it is the same endpoint with no handler added.
    NetworkManager* server = controller.NetEndpoint();
    for (const char* name : {"isServer", "isClient"})
        EXPECT_FALSE(test::As<bool>(test::CallStatic(fn::Net::StaticType(), name, {})));
    EXPECT_EQ(test::As<int32_t>(test::CallStatic(fn::Net::StaticType(), "peerCount", {})), 0);
    EXPECT_EQ(test::As<double>(test::CallStatic(fn::Net::StaticType(), "networkTimeMs", {})), 0.0);
    EXPECT_FALSE(test::As<bool>(test::CallStatic(fn::Net::StaticType(), "startServer", {Int(0)})));

    fn::NetScriptBinding empty;
    // The first pass has no service under "net.runtime", the second has a binding that was left
    // empty. Both must give the same answers.
    for (bool published : {false, true})
    {
        SCOPED_TRACE(published);
        if (published)
            run.context->SetService(u8"net.runtime", &empty);
        EXPECT_EQ(run.Call("role"), "false false 0 0 0");
        EXPECT_EQ(run.Call("host", {Int(0)}), "false");
        EXPECT_EQ(run.Call("hostDedicated", {Int(0)}), "false");
        EXPECT_EQ(run.Call("join", {Int(7777)}), "false");
        EXPECT_EQ(run.Call("leave"), "left");
        EXPECT_EQ(run.Call("send", {Text("Jumped")}), "sent");
        EXPECT_EQ(run.Call("listen"), "ok");
    }
    // The controller's endpoint was never reached: no request, same endpoint, no handler.
    EXPECT_TRUE(opener.requests.size() == 1);
    // The single request is the native StartServer above; none of the script's host calls got as
    // far as the opener.
    EXPECT_EQ(controller.NetEndpoint(), server);
    EXPECT_FALSE(server->Rpc().Has(u8"Jumped"));
    EXPECT_TRUE(run.errors.entries.empty());
}

TEST_P(NetFacadeScripts, StartsServersAndRefusesPortsOutsideSixteenBits)
{
    Publish();
    // A dedicated server is a server, as a plain one is.
    EXPECT_EQ(run.Call("hostDedicated", {Int(0)}), "true");
    // "true false 0" is 12 characters: the two roles and the peer count, without the tick and time
    // that follow.
    EXPECT_EQ(run.Call("role").substr(0, 12), "true false 0");
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_TRUE(opener.requests[0].dedicated);

    // Port 0: an ephemeral UDP port and, with no game port to add one to, no browser gateway.
    EXPECT_EQ(run.Call("host", {Int(0)}), "true");
    ASSERT_EQ(opener.requests.size(), 2u);
    EXPECT_FALSE(opener.requests[1].dedicated);
    EXPECT_EQ(opener.requests[1].port, 0);
    EXPECT_EQ(opener.requests[1].webSocketPort, 0);
    // Kept to compare by address: a refused start or join must leave this very endpoint in place,
    // not an equal new one.
    NetworkManager* server = controller.NetEndpoint();
    ASSERT_NE(server, nullptr);
    EXPECT_NE(server->BoundPort(), 0);
    EXPECT_EQ(server->WebSocketBoundPort(), 0);
    EXPECT_EQ(server->Gateway(), nullptr);

    // Cut to 16 bits these would open 65535 and 4464; they are refused and change nothing.
    for (int32_t port : {-1, 70000, 65536, INT32_MIN})
    {
        // The values 65536 and INT32_MIN have sixteen zero low bits, so cutting them would give
        // port 0, which a server start takes as a request for an ephemeral port.
        SCOPED_TRACE(port);
        EXPECT_EQ(run.Call("host", {Int(port)}), "false");
        EXPECT_EQ(run.Call("hostDedicated", {Int(port)}), "false");
        EXPECT_EQ(run.Call("join", {Int(port)}), "false");
        EXPECT_EQ(controller.NetEndpoint(), server);
        EXPECT_TRUE(server->IsServer());
    }
    // Still the two starts from above: the refused host calls were turned down before the opener
    // was asked.
    EXPECT_EQ(opener.requests.size(), 2u);

    EXPECT_EQ(run.Call("leave"), "left");
    EXPECT_EQ(controller.NetEndpoint(), nullptr);
    // The binding is still published, so these are the answers of a controller that has no
    // endpoint.
    EXPECT_EQ(run.Call("role"), "false false 0 0 0");
    EXPECT_TRUE(run.errors.entries.empty());
}

TEST_P(NetFacadeScripts, EachRemoteCallFormPutsTheHashThenItsPayloadOnTheWire)
{
    Publish();
    ASSERT_EQ(run.Call("host", {Int(0)}), "true");
    // No peers: nothing to send to, and nothing reported.
    EXPECT_EQ(run.Call("send", {Text("Jumped")}), "sent");
    // Joins after the send above, which therefore had nobody to go to.
    JoinPeer();
    EXPECT_EQ(run.Call("role").substr(0, 12), "true false 1");

    // One script call and what it must produce: name is hashed for the first 4 bytes and payload
    // is what follows them.
    struct Row
    {
        const char* function;
        std::vector<core::Variant> arguments;
        const char* name;
        std::vector<uint8_t> payload;
    };
    // A text travels as its length and then its bytes, so "" is the single byte 0 and "hi" is 2,
    // 'h', 'i'. A plain call has nothing after the hash.
    const Row rows[] = {
        {"send", {Text("Jumped")}, "Jumped", {}},
        // 1.5: sign 0, exponent 1023, the top fraction bit; low 32 bits first.
        {"sendNumber", {Text("Score"), core::Variant::From(1.5)}, "Score", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"sendText", {Text("Say"), Text("")}, "Say", {0}},
        {"sendText", {Text("Say"), Text("hi")}, "Say", {2, 'h', 'i'}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.function);
        received.clear();
        EXPECT_EQ(run.Call(row.function, row.arguments), "sent");
        EXPECT_EQ(NextCall(), HashThen(row.name, row.payload));
        // The pump that delivered the call also emptied the queue, so a second copy that came with
        // it would be counted here.
        EXPECT_EQ(received.size(), 1u);
    }

    // A text the receiver would refuse is the script's error and is not sent.
    received.clear();
    // One byte over the limit, the shortest text that must be refused.
    const std::string big(fn::kMaxRpcTextBytes + 1, 'x');
    EXPECT_NE(run.Call("sendText", {Text("Say"), Text(big.c_str())}).find(fn::kRpcTextTooLong), std::string::npos);
    run.errors.entries.clear();
    // That nothing was sent cannot be waited for, so a further call is sent behind it: if the long
    // text had gone out, it would be the first payload received instead of "After".
    EXPECT_EQ(run.Call("send", {Text("After")}), "sent");
    EXPECT_EQ(NextCall(), HashThen("After", {}));
}

TEST_P(NetFacadeScripts, AClientsCallGoesToItsServer)
{
    // A second controller plays the server, so that the fixture's own controller, the one the
    // script drives, can be the client.
    NetworkController host;
    host.SetEndpointOpener(opener.Make());
    ASSERT_TRUE(host.StartServer(0, false));
    Publish();
    ASSERT_EQ(run.Call("join", {Int(host.NetEndpoint()->BoundPort())}), "true");
    // The client role shows as soon as connect returns. The peer count is left out because the
    // join has not completed yet.
    EXPECT_EQ(run.Call("role").substr(0, 10), "false true");
    std::vector<std::string> heard;
    host.NetEndpoint()->Rpc().On(u8"Score", [&](uint32_t, fn::BitReader& arguments) {
        double value = 0;
        // std::to_string writes six decimals, which is why -2.25 is expected as "-2.250000". A
        // payload that does not decode is heard as "bad" and fails the comparison.
        heard.push_back(fn::ReadRpcNumber(arguments, value) ? std::to_string(value) : "bad");
    });
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            host.NetEndpoint()->UpdateTransport(1.0f);
            controller.NetEndpoint()->UpdateTransport(1.0f);
            // The call waits for the client to have its server as a peer, since a call made with
            // no peer goes nowhere.
            return controller.NetEndpoint()->Session().PeerCount() == 1;
        },
        8.0, "the client to join"));
    EXPECT_EQ(run.Call("sendNumber", {Text("Score"), core::Variant::From(-2.25)}), "sent");
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            controller.NetEndpoint()->UpdateTransport(1.0f);
            host.NetEndpoint()->UpdateTransport(1.0f);
            return !heard.empty();
        },
        8.0, "the server to hear the call"));
    EXPECT_EQ(heard, std::vector<std::string>{"-2.250000"});
    // The handler refers to heard, which is destroyed before host, so the endpoint that holds the
    // handler is closed first.
    host.StopNetworking();
}

// A name server that never answers until the test lets it, and how many lookups wait on it.
std::atomic<bool> g_nameServerAnswers{false};
// Atomic because the lookup runs on a thread of its own while the test thread reads the count.
std::atomic<int> g_lookupsWaiting{0};

// Stands in for the system resolver. It blocks until g_nameServerAnswers is set and then reports
// failure without writing an address, so a test that installs it must set the flag or the lookup
// never ends.
bool SilentNameServer(const char*, uint32_t*)
{
    ++g_lookupsWaiting;
    while (!g_nameServerAnswers.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --g_lookupsWaiting;
    return false;
}

TEST_P(NetFacadeScripts, ConnectRefusesAddressesNoPeerHasAndNeverWaitsForANameServer)
{
    Publish();
    for (const char* address : {"255.255.255.255", "0.0.0.0"})
    {
        SCOPED_TRACE(address);
        const std::string answer = run.Call("joinHost", {Text(address), Int(7777)});
        // A bad address is raised as a script error, whereas a port out of range just makes
        // connect return false.
        EXPECT_NE(answer.find("InvalidArgument"), std::string::npos) << answer;
        EXPECT_EQ(controller.NetEndpoint(), nullptr);
        run.errors.entries.clear();
    }

    // The script's connect comes back while the name server has not answered; frames go on and
    // the endpoint is a client without a peer until the lookup gives up.
    g_nameServerAnswers = false;
    // The previous resolver is returned and is put back right after the connect. The lookup must
    // have taken SilentNameServer by then, because the wait below expects to find it blocked
    // there.
    const NetworkManager::HostResolver system = NetworkManager::SetHostResolver(&SilentNameServer);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Call("joinHost", {Text("silent.example"), Int(7777)}), "true");
    // Printed for information and not asserted, so a slow machine cannot fail the test. The proof
    // that connect did not wait is the lookup still being blocked after the frames.
    const double callMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    NetworkManager::SetHostResolver(system);
    ASSERT_TRUE(test::WaitUntil([] { return g_lookupsWaiting.load() == 1; }, test::kEventSeconds,
                                "the lookup to reach the name server"));
    NetworkManager* endpoint = controller.NetEndpoint();
    ASSERT_NE(endpoint, nullptr);
    for (int frame = 0; frame < 10; ++frame)
        endpoint->UpdateTransport(16.0f);
    // The space after the 0 is part of the comparison, so the count must be exactly 0 and not a
    // number that starts with it.
    EXPECT_EQ(run.Call("role").substr(0, 13), "false true 0 ");
    EXPECT_GT(g_lookupsWaiting.load(), 0) << "the name server answered before the frames ran";
    std::printf("[ timing ] connect to a silent name server returned in %.3f ms\n", callMs);

    // Set up before the lookup is released, so that the message about the failed host is caught.
    test::LogRecorder log;
    g_nameServerAnswers = true;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            endpoint->UpdateTransport(16.0f);
            return !endpoint->IsResolving();
        },
        test::kEventSeconds, "the lookup to give up"));
    // Once the lookup has failed the endpoint is no longer a client either.
    EXPECT_EQ(run.Call("role").substr(0, 14), "false false 0 ");
    bool logged = false;
    for (const auto& entry : log.entries)
        logged = logged || entry.message == "host 'silent.example' does not resolve to an IPv4 address";
    EXPECT_TRUE(logged);
    // The lookup thread can still be running after the endpoint has its result. Waiting for its
    // end keeps it from overlapping the next backend's run of this test, which uses the same
    // globals.
    ASSERT_TRUE(test::WaitUntil([] { return NetworkManager::LookupsInFlight() == 0; }, test::kEventSeconds,
                                "the lookup thread to end"));
}

TEST_P(NetFacadeScripts, PeerCountWithAnArgumentIsInvalidArgument)
{
    const core::TypeInfo& type = fn::Net::StaticType();
    const core::MethodInfo* method = nullptr;
    for (uint32_t i = 0; i < type.methodCount; ++i)
        if (std::strcmp(type.methods[i].name, "peerCount") == 0)
            method = &type.methods[i];
    ASSERT_NE(method, nullptr);
    const core::Variant one = Int(1);
    // Called through reflection with an empty instance, as the method is static. This way the
    // method's own argument check is tested for both backends, with no script compiler in front of
    // it.
    const auto result = method->invoke(core::Instance(), core::Span<const core::Variant>(&one, 1));
    ASSERT_FALSE(result.HasValue());
    EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument);
    // In a script the refused call is the script's error (AngelScript refuses it as it compiles).
    if (!GetParam())
    {
        EXPECT_EQ(run.Call("countArg").rfind("error: ", 0), 0u);
    }
    run.errors.entries.clear();
}

TEST_P(NetFacadeScripts, ARegisteredHandlerRunsOncePerCallWithThePeerAndItsPayload)
{
    Publish();
    ASSERT_EQ(run.Call("host", {Int(0)}), "true");
    EXPECT_EQ(run.Call("listen"), "ok");
    JoinPeer();
    // The peer's id as the server knows it, which is the number a script handler must be given.
    const uint32_t from = controller.NetEndpoint()->Session().Peers()[0].id;

    struct Row
    {
        const char* name;
        fn::RpcTable::ArgumentWriter write;
        std::string seen;
    };
    // The payloads are packed by hand in the wire form: a number as the 64 bits of its double, a
    // text as a VarU32 length and its bytes.
    Row rows[] = {
        {"Jumped", {}, "jump " + std::to_string(from)},
        {"Score", [](fn::BitWriter& w) { w.WriteU64(std::bit_cast<uint64_t>(1.5)); }, "score " + std::to_string(from) + " 1.5"},
        {"Say", [](fn::BitWriter& w) { w.WriteVarU32(2); w.WriteBytes(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>("yo"), 2)); },
         "say " + std::to_string(from) + " yo"},
    };
    int calls = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CallServer(row.name, row.write);
        ++calls;
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                Pump();
                // Count and text are compared together, so a handler that ran twice would
                // overshoot the expected count and the wait would fail.
                return run.Call("seen") == std::to_string(calls) + " " + row.seen;
            },
            8.0, "the handler to run"));
    }
    // A few more pumps run nothing again.
    for (int i = 0; i < 5; ++i)
        Pump();
    EXPECT_EQ(run.Call("seen").substr(0, 2), "3 ");

    // Payloads that do not decode are dropped: a number of 4 bytes, a text longer than what follows
    // or than the cap.
    const fn::RpcTable::ArgumentWriter bad[] = {
        [](fn::BitWriter& w) { w.WriteU32(7); },
        [](fn::BitWriter& w) { w.WriteVarU32(9); w.WriteU8('a'); },
        [](fn::BitWriter& w) { w.WriteVarU32(fn::kMaxRpcTextBytes + 1); for (uint32_t i = 0; i <= fn::kMaxRpcTextBytes; ++i) w.WriteU8('a'); },
    };
    // The number needs 8 bytes and gets 4; the first text claims 9 bytes and brings 1. The second
    // text brings all the bytes it claims, so the cap alone can refuse it.
    CallServer("Score", bad[0]);
    CallServer("Say", bad[1]);
    CallServer("Say", bad[2]);
    // A good call sent behind the three bad ones. The count going from 3 to exactly 4 shows that
    // none of them reached a handler and that the connection still works.
    CallServer("Jumped");
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            Pump();
            return run.Call("seen") == "4 jump " + std::to_string(from);
        },
        8.0, "the call behind the bad ones"));
    // Undecodable payloads are dropped without being reported as script errors.
    EXPECT_TRUE(run.errors.entries.empty());
}

TEST_P(NetFacadeScripts, HandlerNamesAndRunsPerPumpAreCapped)
{
    Publish();
    ASSERT_EQ(run.Call("host", {Int(0)}), "true");
    NetworkManager* server = controller.NetEndpoint();
    EXPECT_EQ(run.Call("listen"), "ok");
    EXPECT_EQ(run.Call("fill", {Int(61)}), "ok");
    // The 3 names from listen and h1 to h61 make 64, which fills the table.
    EXPECT_EQ(server->ScriptRpc().handlers, 64u);
    // Registering a name again replaces its handler and takes no slot.
    EXPECT_EQ(run.Call("listen"), "ok");
    EXPECT_TRUE(run.errors.entries.empty());
    // h1 to h61 are registered again and take no slot; h62 would be the 65th name and is refused.
    const std::string refused = run.Call("fill", {Int(62)});
    EXPECT_NE(refused.find(fn::kTooManyRpcHandlers), std::string::npos) << refused;
    EXPECT_FALSE(server->Rpc().Has(u8"h62"));
    run.errors.entries.clear();

    // 300 calls in one pump: 256 run, the rest are dropped and counted; the next pump runs again.
    const uint32_t hash = fn::RpcTable::Hash(u8"Jumped");
    // The smallest complete call: the hash, lowest byte first, and no payload.
    const uint8_t call[] = {uint8_t(hash), uint8_t(hash >> 8), uint8_t(hash >> 16), uint8_t(hash >> 24)};
    // Starts a fresh pump, so the whole allowance of 256 runs is there for the loop below. The
    // calls are dispatched directly with 9 as the sender, so no peer has to join.
    server->UpdateTransport(0.0f);
    for (int i = 0; i < 300; ++i)
        server->Rpc().Dispatch(9, core::Span<const uint8_t>(call, 4));
    EXPECT_EQ(run.Call("seen"), "256 jump 9");
    // 300 calls less the 256 that ran.
    EXPECT_EQ(server->ScriptRpc().dropped, 44u);
    server->UpdateTransport(0.0f);
    server->Rpc().Dispatch(9, core::Span<const uint8_t>(call, 4));
    EXPECT_EQ(run.Call("seen"), "257 jump 9");
}

TEST_P(NetFacadeScripts, AHandlerCannotCloseTheEndpointItRunsOn)
{
    Publish();
    ASSERT_EQ(run.Call("host", {Int(0)}), "true");
    NetworkManager* server = controller.NetEndpoint();
    EXPECT_EQ(run.Call("listenLeaving"), "ok");
    const uint32_t hash = fn::RpcTable::Hash(u8"Leave");
    const uint8_t call[] = {uint8_t(hash), uint8_t(hash >> 8), uint8_t(hash >> 16), uint8_t(hash >> 24)};
    // The call is dispatched by hand, so the handler runs inside Dispatch and not inside run.Call.
    // Its failure therefore shows in run.errors and not in a returned text.
    server->UpdateTransport(0.0f);
    server->Rpc().Dispatch(3, core::Span<const uint8_t>(call, 4));
    EXPECT_EQ(controller.NetEndpoint(), server);
    // The handler counts before it calls disconnect, so a 1 shows that it did run and was stopped
    // at the disconnect.
    EXPECT_EQ(run.Call("seen").substr(0, 2), "1 ");
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(run.errors.entries.empty());
    EXPECT_NE(run.errors.entries.back().message.find(fn::kNetChangeInsideHandler), std::string::npos);
    run.errors.entries.clear();
    // Outside a handler the same call closes it.
    EXPECT_EQ(run.Call("leave"), "left");
    EXPECT_EQ(controller.NetEndpoint(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, NetFacadeScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

TEST(NetFacade, TheTypeListsItsMethodsInScriptOrder)
{
    const core::TypeInfo& type = fn::Net::StaticType();
    // Paired by index with params below. A method added to the facade needs an entry in both
    // arrays and a new count in the assertion and the loop.
    const char* expected[] = {"isServer", "isClient", "peerCount", "networkTick", "networkTimeMs",
                              "startServer", "startDedicatedServer", "connect", "disconnect", "rpc",
                              "rpcNumber", "rpcText", "onRpc", "onRpcNumber", "onRpcText"};
    const uint32_t params[] = {0, 0, 0, 0, 0, 1, 1, 2, 0, 1, 2, 2, 2, 2, 2};
    // Must hold before the loop, which indexes the type's methods up to 14.
    ASSERT_EQ(type.methodCount, 15u);
    for (uint32_t i = 0; i < 15; ++i)
    {
        EXPECT_STREQ(type.methods[i].name, expected[i]);
        EXPECT_EQ(type.methods[i].paramCount, params[i]) << expected[i];
    }
    EXPECT_STREQ(type.name, "Net");
}

// Other tests in the same process may have registered the facades already, so the checks count
// entries for Net instead of comparing the lists before and after.
TEST(NetFacade, RegisteringTheFacadesTwiceRegistersOnce)
{
    engine::net::RegisterNetworkScriptFacades();
    engine::net::RegisterNetworkScriptFacades();
    int named = 0;
    for (core::StringView name : fsc::ExtraFacadeNames())
        named += name == core::StringView(u8"Net") ? 1 : 0;
    EXPECT_EQ(named, 1);
    int registered = 0;
    // Compares addresses, so another type that happened to share the name would not be counted.
    for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
        registered += type == &fn::Net::StaticType() ? 1 : 0;
    EXPECT_EQ(registered, 1);
}

TEST(NetFacade, TextDecoderStaysInsideThePayloadAndTheCap)
{
    struct Row
    {
        std::vector<uint8_t> bytes;
        bool ok;
        std::string text;
    };
    // A VarU32 holds 7 bits per byte, lowest first, with the top bit set while more follow: 0x80,
    // 0x20 is 0 + 32 * 128 = 4096. These bytes are written out by hand, so they must be changed
    // together with kMaxRpcTextBytes.
    std::vector<uint8_t> atCap = {0x80, 0x20}; // VarU32 4096
    atCap.resize(2 + fn::kMaxRpcTextBytes, 'z');
    std::vector<uint8_t> pastCap = {0x81, 0x20}; // 4097
    pastCap.resize(2 + fn::kMaxRpcTextBytes + 1, 'z');
    // Besides the two sizes around the cap: an empty text, an exact fit, a text one byte short, no
    // length at all, and a length of 4294967295 with nothing behind it, which would wrap if it
    // were added to a 32-bit position.
    const Row rows[] = {
        {{0}, true, ""},
        {{3, 'a', 'b', 'c'}, true, "abc"},
        {{3, 'a', 'b'}, false, ""},
        {{}, false, ""},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false, ""},
        {atCap, true, std::string(fn::kMaxRpcTextBytes, 'z')},
        {pastCap, false, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.bytes.size());
        fn::BitReader reader(core::Span<const uint8_t>(row.bytes.data(), row.bytes.size()));
        core::String text;
        EXPECT_EQ(fn::ReadRpcText(reader, text), row.ok);
        // Checked for refused rows too: a failed read must leave the text empty, with no partial
        // bytes in it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Data()), text.Size()), row.text);
    }
    const uint8_t four[] = {1, 2, 3, 4};
    fn::BitReader shortNumber(core::Span<const uint8_t>(four, 4));
    double value = 7;
    EXPECT_FALSE(fn::ReadRpcNumber(shortNumber, value));
    // A failed read leaves the caller's value as it was.
    EXPECT_EQ(value, 7);
}
