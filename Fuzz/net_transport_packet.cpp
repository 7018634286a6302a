// Feeds untrusted datagrams into an accepting transport. The input is a list of records, each a
// u16 (little-endian) whose top bit names the sending endpoint (one of two simulated peers) and
// whose low 15 bits give the length of the datagram that follows; the transport updates after
// each. Connected peers are sent a fragmented reliable message and an unreliable one, so hostile
// acknowledgements meet a real send queue. The handshake's keys are fixed, so seeds can carry the
// cookies of the two peers (endpoints 2 and 3, first time slot) and the tokens of their
// connections. Whatever the bytes: no event is larger than a message may be, data comes only from
// connected peers, the reliable queue stays within its cap, one update answers with a bounded
// number of datagrams, and a peer that never connected got back at most what it sent plus one
// cookie a datagram.
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/Net/SimNetwork.h"
#include "Support/Check.h"

#include <cstdint>
#include <set>
#include <vector>

using namespace foundation;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions());
    net::SimDatagramSocket* server = network.CreateSocket();
    net::SimDatagramSocket* peers[2] = {network.CreateSocket(), network.CreateSocket()};
    const net::ReliableConfig config;
    net::ReliableTransport transport(*server, config);
    transport.SetSecretKeys(0x6B6F6F63, 0x65696B6F, 0x6E656B6F, 0x74);
    transport.SetAccepting(true);

    std::vector<uint8_t> big(3000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i);
    std::set<uint32_t> live;
    net::NetEvent event;
    core::Array<uint8_t> reply;
    bool everConnected[2] = {false, false};
    uint64_t bytesIn[2] = {0, 0}, datagramsIn[2] = {0, 0}, bytesOut[2] = {0, 0};
    size_t at = 0;
    while (data && at + 2 <= size)
    {
        const uint16_t header = uint16_t(data[at] | (data[at + 1] << 8));
        at += 2;
        size_t length = header & 0x7FFF;
        if (length > size - at)
            length = size - at;
        peers[header >> 15]->Send(server->LocalEndpoint(), core::Span<const uint8_t>(data + at, length));
        bytesIn[header >> 15] += length;
        ++datagramsIn[header >> 15];
        at += length;

        network.Advance(16.0f);
        transport.Update(16.0f);
        while (transport.Poll(event))
        {
            switch (event.kind)
            {
            case net::NetEventKind::Connected:
                Check(event.payload.IsEmpty());
                live.insert(event.peer);
                for (int p = 0; p < 2; ++p)
                    everConnected[p] = everConnected[p] || transport.RemoteOf(event.peer) == peers[p]->LocalEndpoint();
                transport.Send(event.peer, 1, core::Span<const uint8_t>(big.data(), big.size()), net::Reliability::Reliable);
                transport.Send(event.peer, 2, core::Span<const uint8_t>(big.data(), 100), net::Reliability::Unreliable);
                break;
            case net::NetEventKind::Disconnected:
                Check(event.payload.IsEmpty());
                Check(live.erase(event.peer) == 1);
                break;
            case net::NetEventKind::Data:
                Check(live.count(event.peer) == 1);
                Check(event.payload.Size() <= config.maxMessageBytes);
                break;
            default:
                Check(false);
            }
        }
        Check(live.size() <= 2);
        for (uint32_t peer : live)
            Check(transport.QueuedReliableBytes(peer) <= net::ReliableTransport::kMaxQueuedReliableBytes);
        network.Advance(0.0f);
        for (int p = 0; p < 2; ++p)
        {
            uint32_t replies = 0;
            net::DatagramEndpoint from;
            while (peers[p]->Receive(from, reply))
            {
                Check(from == server->LocalEndpoint());
                Check(reply.Size() >= 3);
                bytesOut[p] += reply.Size();
                ++replies;
            }
            Check(replies <= net::ReliableTransport::kMaxPacketsPerUpdate + 2);
            if (!everConnected[p])
                Check(bytesOut[p] <= bytesIn[p] + net::ReliableTransport::kCookieBytes * datagramsIn[p]);
        }
    }
    return 0;
}
