// Feeds untrusted session control messages and remote calls into a client session and a table of
// remote calls. The input is a list of records, each a header byte whose top bit picks the channel
// (0: 255, session control; 1: 254, remote calls) and whose low 7 bits give the length of the
// message that follows. A bare transport standing in for the client's server sends each record
// reliably over a lossless simulated network, so it arrives as a Data event of the server peer.
// The table has handlers that read a u8 ("a"), a u64 number ("n") and a VarU32-prefixed text
// ("t"). Whatever the bytes: the clock offset stays finite, no control or call event reaches the
// owner, and no handler reads outside its payload (the reader is bounded; ASan sees the rest).
#include "Foundation/Net/NetSession.h"
#include "Foundation/Net/Rpc.h"
#include "Foundation/Net/SimNetwork.h"
#include "Support/Check.h"

#include <cmath>
#include <cstdint>

using namespace foundation;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions());
    net::SimDatagramSocket* serverSocket = network.CreateSocket();
    net::SimDatagramSocket* clientSocket = network.CreateSocket();
    const net::ReliableConfig config;
    net::ReliableTransport server(*serverSocket, config);
    server.SetAccepting(true);
    net::NetSession client(*clientSocket, config);
    client.Connect(serverSocket->LocalEndpoint());

    net::RpcTable table;
    uint64_t sink = 0;
    table.On(u8"a", [&](uint32_t, net::BitReader& r) {
        const uint8_t v = r.ReadU8();
        if (r.Ok())
            sink += v;
    });
    table.On(u8"n", [&](uint32_t, net::BitReader& r) {
        const uint64_t v = r.ReadU64();
        if (r.Ok())
            sink ^= v;
    });
    table.On(u8"t", [&](uint32_t, net::BitReader& r) {
        const uint32_t length = r.ReadVarU32();
        if (!r.Ok() || uint64_t(length) * 8 > r.RemainingBits())
            return;
        core::Array<uint8_t> text;
        text.Resize(length);
        r.ReadBytes(core::Span<uint8_t>(text.Data(), text.Size()));
        Check(r.Ok());
        sink += text.Size();
    });

    uint32_t clientPeer = 0;
    net::NetEvent event;
    auto step = [&] {
        network.Advance(16.0f);
        server.Update(16.0f);
        network.Advance(0.0f);
        client.Update(16.0f);
        while (server.Poll(event))
            if (event.kind == net::NetEventKind::Connected)
                clientPeer = event.peer;
        table.Pump(client, [&](net::NetEvent& e) {
            Check(e.kind != net::NetEventKind::Data || (e.channel != 255 && e.channel != 254));
        });
        Check(std::isfinite(client.ClockOffsetMs()));
        (void)client.NetworkTick();
    };
    for (int i = 0; i < 4 && clientPeer == 0; ++i)
        step();
    Check(clientPeer != 0);

    size_t at = 0;
    while (data && at < size)
    {
        const uint8_t header = data[at++];
        size_t length = header & 0x7F;
        if (length > size - at)
            length = size - at;
        const uint8_t channel = (header & 0x80) ? 254 : 255;
        server.Send(clientPeer, channel, core::Span<const uint8_t>(data + at, length), net::Reliability::Reliable);
        at += length;
        step();
    }
    step();
    (void)sink;
    return 0;
}
