// Remote calls: the name hash, the call message on the wire, what Dispatch ignores, and calls
// between sessions over the simulated network.
#include "Foundation/Net/Rpc.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace foundation;
using namespace nettest;
using net::NetEventKind;
using net::NetSession;
using net::Reliability;
using net::RpcTable;

namespace {

// What one handler run saw. `ok` is the reader's state after `number` was read, so `number` means
// something only when `ok` is true.
struct RpcCallRecord
{
    int handler;
    uint32_t peer;
    uint64_t number;
    bool ok;
};

// The result is a view of `b`. With a braced list the vector is a temporary that lives until the
// end of the full expression, so pass the span straight to a call and never store it.
core::Span<const uint8_t> Bytes(const ByteVec& b) { return AsSpan(b); }

} // namespace

TEST(RpcTable, HashIsFnv1a32OverTheUtf8Bytes)
{
    // Compiles only while Hash can run in a constant expression.
    static_assert(RpcTable::Hash(u8"") == 0x811C9DC5u);
    // The rows hold two different names with one hash, 0xA1BC9A4F; the Dispatch test uses that
    // pair for its collision. For "a", (0x811C9DC5 ^ 0x61) * 0x01000193 keeps the low 32 bits,
    // 0xE40C292C.
    const struct
    {
        const char8_t* name;
        uint32_t hash;
    } rows[] = {
        {u8"", 0x811C9DC5u},
        {u8"a", 0xE40C292Cu},
        {u8"glbvs", 0xA1BC9A4Fu},
        {u8"yacxa", 0xA1BC9A4Fu},
        {u8"\u00e9", 0x1E9DE8C1u}, // two UTF-8 bytes C3 A9
    };
    // The cast is needed because C++20 streams refuse to print char8_t strings.
    for (const auto& row : rows)
        EXPECT_EQ(RpcTable::Hash(row.name), row.hash) << reinterpret_cast<const char*>(row.name);
    EXPECT_TRUE(RpcTable::IsRpcChannel(254));
    for (int c : {0, 253, 255})
        EXPECT_FALSE(RpcTable::IsRpcChannel(uint8_t(c))) << c;
}

TEST(RpcTable, DispatchIgnoresShortAndUnknownCallsAndOnReplacesByHash)
{
    RpcTable table;
    std::vector<RpcCallRecord> calls;
    // `which` is captured by value because it is gone once this factory returns; `calls` is shared
    // by reference, so all handlers append to one list in call order.
    auto handler = [&](int which) {
        return RpcTable::Handler([&calls, which](uint32_t peer, net::BitReader& r) {
            // Read in its own statement, so that r.Ok() below reports on this read.
            const uint64_t n = r.ReadU64();
            calls.push_back({which, peer, n, r.Ok()});
        });
    };
    table.On(u8"a", handler(1));
    // These are the first three bytes of the registered hash, so only the length can keep handler
    // 1 from running.
    table.Dispatch(5, Bytes({0x2C, 0x29, 0x0C}));       // shorter than the hash
    table.Dispatch(5, Bytes({}));                       // nothing at all
    // Spells 0xE40C292D, one more than the hash of "a".
    table.Dispatch(5, Bytes({0x2D, 0x29, 0x0C, 0xE4})); // no handler
    EXPECT_TRUE(calls.empty());

    // The hash travels low byte first, so 2C 29 0C E4 is 0xE40C292C. The eight bytes after it are
    // the number 7 in the same order.
    table.Dispatch(5, Bytes({0x2C, 0x29, 0x0C, 0xE4, 7, 0, 0, 0, 0, 0, 0, 0}));
    table.Dispatch(6, Bytes({0x2C, 0x29, 0x0C, 0xE4, 7})); // arguments cut short: the handler sees !Ok
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handler, 1);
    EXPECT_EQ(calls[0].peer, 5u);
    EXPECT_EQ(calls[0].number, 7u);
    EXPECT_TRUE(calls[0].ok);
    EXPECT_EQ(calls[1].peer, 6u);
    // The number of a cut-short call is deliberately left unchecked; a handler has to ask Ok()
    // before using what it read.
    EXPECT_FALSE(calls[1].ok);

    // The same name, then another name with the same hash: the last registration answers.
    calls.clear();
    table.On(u8"a", handler(2));
    table.Dispatch(1, Bytes({0x2C, 0x29, 0x0C, 0xE4}));
    table.On(u8"glbvs", handler(3));
    // Equals the hash of "glbvs", so the call below could match either registration. It goes out
    // as 4F 9A BC A1.
    const uint32_t h = RpcTable::Hash(u8"yacxa");
    table.On(u8"yacxa", handler(4));
    table.Dispatch(1, Bytes({uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handler, 2);
    EXPECT_EQ(calls[1].handler, 4);
    // The name still counts as registered although its own handler no longer answers, since
    // "yacxa" has the same hash.
    EXPECT_TRUE(table.Has(u8"glbvs"));

    // An empty handler is as good as none: a peer calling it trips nothing.
    table.On(u8"a", RpcTable::Handler());
    table.Dispatch(1, Bytes({0x2C, 0x29, 0x0C, 0xE4}));
    // Still the two calls from above, as the list was not cleared.
    EXPECT_EQ(calls.size(), 2u);
}

namespace {

// A server session and three client sessions over the simulated network, all connected.
struct RpcWorld
{
    // Gives up after 2000 ms of simulated time without reporting it, since a constructor cannot
    // use ASSERT macros. A test must check Ready() first.
    RpcWorld() : world(30.0f)
    {
        server = &world.AddSession();
        server->StartServer(false);
        for (auto& c : clients)
        {
            // The server joined first and is therefore party 0. Clients connect in array order,
            // which the peer lookup in the last test relies on.
            c = &world.AddSession();
            c->Connect(world.EndpointOf(0));
        }
        while (!Ready() && world.now < 2000.0)
            world.Step(10.0f);
    }
    // Asks both ends, because one side may count the connection before the other does.
    bool Ready() const
    {
        for (auto* c : clients)
            if (c->PeerCount() != 1)
                return false;
        return server->PeerCount() == 3;
    }

    SessionWorld world;
    // These pointers are borrowed: `world` owns the sessions on the heap, so adding more does not
    // move them.
    NetSession* server = nullptr;
    NetSession* clients[3] = {};
};

} // namespace

TEST(RpcTable, CallWithoutArgumentsIsTheFourHashBytes)
{
    SessionWorld world(30.0f);
    // A bare transport receives here so that the payload can be compared byte for byte.
    net::ReliableTransport& server = world.AddTransport(true);
    NetSession& client = world.AddSession();
    client.Connect(world.EndpointOf(0));
    while (client.PeerCount() == 0)
    {
        ASSERT_LT(world.now, 1000.0);
        world.Step(10.0f);
    }
    RpcTable table;
    table.Call(client, client.ServerPeer(), u8"a", RpcTable::ArgumentWriter(), Reliability::Reliable);
    // Three bits holding 5 are 101; five zero bits above them fill the byte, giving 0x05.
    table.Call(client, client.ServerPeer(), u8"a", [](net::BitWriter& w) { w.WriteBits(5, 3); }, Reliability::Unreliable);
    world.StepUntil(world.now + 200.0);
    std::vector<ByteVec> calls;
    // Skips everything but data on the call channel, such as connection events.
    for (const SessionEvent& e : DrainTransport(server))
        if (e.kind == NetEventKind::Data && e.channel == 254)
            calls.push_back(e.payload);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (ByteVec{0x2C, 0x29, 0x0C, 0xE4}));
    EXPECT_EQ(calls[1], (ByteVec{0x2C, 0x29, 0x0C, 0xE4, 0x05})) << "arguments end with zero bits to the byte";
}

TEST(RpcTable, PumpDispatchesCallsAndHandsOnOrDropsTheRest)
{
    SessionWorld world(30.0f);
    NetSession& server = world.AddSession();
    // A bare transport can send a truncated hash.
    net::ReliableTransport& client = world.AddTransport(false);
    server.StartServer(false);
    const uint32_t serverAtClient = client.Connect(world.EndpointOf(0));
    while (server.PeerCount() == 0)
    {
        ASSERT_LT(world.now, 1000.0);
        world.Step(10.0f);
    }
    RpcTable table;
    int called = 0;
    table.On(u8"a", [&](uint32_t, net::BitReader&) { ++called; });
    auto sendAll = [&] {
        client.Send(serverAtClient, 254, Bytes({0x2C, 0x29, 0x0C}), Reliability::Reliable); // 3 bytes: ignored
        client.Send(serverAtClient, 254, Bytes({0x2C, 0x29, 0x0C, 0xE4}), Reliability::Reliable);
        client.Send(serverAtClient, 3, Bytes({9}), Reliability::Reliable);
        // Lets the messages arrive before the caller pumps.
        world.StepUntil(world.now + 200.0);
    };
    sendAll();
    std::vector<SessionEvent> others;
    table.Pump(server, [&](net::NetEvent& e) { others.push_back(Copy(e)); });
    EXPECT_EQ(called, 1);
    // The Connected event had been waiting since the handshake. The 3-byte message is not handed
    // on, though no handler ran for it.
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].kind, NetEventKind::Connected);
    EXPECT_EQ(others[1].channel, 3);
    EXPECT_EQ(others[1].payload, ByteVec{9});

    sendAll();
    // With an empty event handler the channel 3 message is dropped, while the call still reaches
    // its handler.
    table.Pump(server, RpcTable::EventHandler());
    EXPECT_EQ(called, 2);
    net::NetEvent left;
    EXPECT_FALSE(server.PollEvent(left)) << "the session's queue is empty after a pump";
}

TEST(RpcTable, ClientCallReachesTheServerWithItsPeerIdAndCallAllEveryClientOnce)
{
    RpcWorld w;
    ASSERT_TRUE(w.Ready());
    RpcTable serverTable;
    std::vector<std::pair<uint32_t, uint64_t>> atServer;
    serverTable.On(u8"score", [&](uint32_t peer, net::BitReader& r) {
        const uint64_t n = r.ReadU64();
        // A failed read leaves no record, so it would show up as a missing call.
        if (r.Ok())
            atServer.push_back({peer, n});
    });
    RpcTable clientTables[3];
    int heard[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        clientTables[i].On(u8"round", [&heard, i](uint32_t, net::BitReader& r) {
            // The read stands left of &&, so it happens before Ok() is asked.
            if (r.ReadU8() == 42 && r.Ok())
                ++heard[i];
        });

    // The calling table has no handler for "score"; only the receiving table needs one.
    clientTables[1].Call(*w.clients[1], w.clients[1]->ServerPeer(), u8"score",
                         [](net::BitWriter& b) { b.WriteU64(0x0123456789ABCDEFull); }, Reliability::Reliable);
    serverTable.CallAll(*w.server, u8"round", [](net::BitWriter& b) { b.WriteU8(42); }, Reliability::Reliable);
    w.world.StepUntil(w.world.now + 300.0);
    serverTable.Pump(*w.server, RpcTable::EventHandler());
    for (int i = 0; i < 3; ++i)
        clientTables[i].Pump(*w.clients[i], RpcTable::EventHandler());

    // The server's peer for client 1 is the one that connected second.
    ASSERT_EQ(atServer.size(), 1u);
    EXPECT_EQ(atServer[0].first, w.server->Peers()[1].id);
    // All eight bytes differ, so a lost or swapped byte would change the value.
    EXPECT_EQ(atServer[0].second, 0x0123456789ABCDEFull);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(heard[i], 1) << "client " << i;
}
