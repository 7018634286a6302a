// The reliable transport against raw UDP on 127.0.0.1: two sockets, both sides updated in one loop
// on the monotonic clock, the raw cases doing the same datagram count and sizes through the same
// socket calls. Throughput moves 4 MiB as 1,024-byte reliable messages; the round trips carry one
// 64-byte reliable message there and back, and an 80-byte datagram (the size of that message's
// packet) echoed. The raw cases call sendto and recvfrom themselves, one datagram a call, on plain
// non-blocking sockets. Counter "update_allocs": allocations per Update once the transport is steady.
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"

#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/ReliableTransport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace foundation;
using net::ReliableTransport;
using net::Reliability;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kTotalBytes = 4u << 20;
constexpr uint32_t kMessageBytes = 1024;
constexpr uint32_t kMessages = uint32_t(kTotalBytes / kMessageBytes);
// The data packet of one 1,024-byte reliable message: 11 header bytes, a count byte, then 42 bits
// of message header and the payload, padded to a byte.
constexpr uint32_t kPacketBytes = 11 + 1 + (42 + kMessageBytes * 8 + 7) / 8;
constexpr uint32_t kEchoBytes = 80;

net::DatagramEndpoint Loopback(const net::UdpSocket& s)
{
    return net::DatagramEndpoint::Udp(net::kLoopbackAddress, s.BoundPort());
}

// A non-blocking UDP socket on 127.0.0.1 driven by sendto and recvfrom alone: the floor.
struct RawSocket
{
    int fd = -1;
    sockaddr_in bound{};

    RawSocket()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(net::kLoopbackAddress);
        bound.sin_port = 0;
        socklen_t length = sizeof(bound);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    ~RawSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool IsOpen() const { return fd >= 0; }
    void Send(const sockaddr_in& to, const uint8_t* data, size_t size)
    {
        (void)::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    // The datagram's size, or -1 when none waits.
    ssize_t Receive(uint8_t* buffer, size_t capacity, sockaddr_in& from)
    {
        socklen_t length = sizeof(from);
        return ::recvfrom(fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &length);
    }
};

// Two transports on loopback sockets, connected, updated together on the monotonic clock.
struct TransportPair
{
    net::UdpSocket clientSocket{0, net::BindScope::Loopback};
    net::UdpSocket serverSocket{0, net::BindScope::Loopback};
    ReliableTransport client{clientSocket, net::ReliableConfig()};
    ReliableTransport server{serverSocket, net::ReliableConfig()};
    uint32_t serverPeer = 0; // the server as the client knows it
    uint32_t clientPeer = 0; // the client as the server knows it
    Clock::time_point last = Clock::now();
    net::NetEvent event;
    uint64_t updates = 0;
    uint64_t updateAllocs = 0;

    bool Open()
    {
        if (!clientSocket.IsOpen() || !serverSocket.IsOpen())
            return false;
        server.SetAccepting(true);
        serverPeer = client.Connect(Loopback(serverSocket));
        const auto start = Clock::now();
        bool clientUp = false;
        while ((!clientUp || clientPeer == 0) && Clock::now() - start < std::chrono::seconds(5))
        {
            Step();
            while (client.Poll(event))
                clientUp = clientUp || event.kind == net::NetEventKind::Connected;
            while (server.Poll(event))
                if (event.kind == net::NetEventKind::Connected)
                    clientPeer = event.peer;
        }
        return clientUp && clientPeer != 0;
    }
    void Step()
    {
        const auto now = Clock::now();
        const float ms = std::chrono::duration<float, std::milli>(now - last).count();
        last = now;
        const uint64_t before = bench::g_news.load(std::memory_order_relaxed);
        client.Update(ms);
        server.Update(ms);
        updateAllocs += bench::g_news.load(std::memory_order_relaxed) - before;
        updates += 2;
    }
};

void TransportThroughput(benchmark::State& state)
{
    TransportPair pair;
    if (!pair.Open())
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<uint8_t> message(kMessageBytes, 0x5A);
    bool warm = false;
    uint64_t steadyUpdates = 0, steadyAllocs = 0;
    for (auto _ : state)
    {
        const uint64_t updates = pair.updates, allocs = pair.updateAllocs;
        for (uint32_t i = 0; i < kMessages; ++i)
            pair.client.Send(pair.serverPeer, uint8_t(i % 3), core::Span<const uint8_t>(message.data(), message.size()),
                             Reliability::Reliable);
        uint32_t received = 0;
        while (received < kMessages || pair.client.QueuedReliableBytes(pair.serverPeer) != 0)
        {
            pair.Step();
            while (pair.server.Poll(pair.event))
                received += pair.event.kind == net::NetEventKind::Data ? 1u : 0u;
        }
        if (warm)
        {
            steadyUpdates += pair.updates - updates;
            steadyAllocs += pair.updateAllocs - allocs;
        }
        warm = true;
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotalBytes));
    if (steadyUpdates > 0)
        state.counters["update_allocs"] = double(steadyAllocs) / double(steadyUpdates);
    state.counters["passes"] = double(pair.updates / 2) / double(state.iterations());
}

void RawUdpThroughput(benchmark::State& state)
{
    RawSocket a, b;
    if (!a.IsOpen() || !b.IsOpen())
    {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::vector<uint8_t> datagram(kPacketBytes, 0x5A);
    std::vector<uint8_t> buffer(net::UdpSocket::kReceiveCapacity);
    sockaddr_in from{};
    uint64_t lost = 0;
    for (auto _ : state)
    {
        uint32_t sent = 0, received = 0, idle = 0;
        // As the transport does: up to 8 datagrams a pass, both sides drained each pass.
        while (received < kMessages)
        {
            for (uint32_t k = 0; k < ReliableTransport::kMaxPacketsPerUpdate && sent < kMessages; ++k, ++sent)
                a.Send(b.bound, datagram.data(), datagram.size());
            (void)Clock::now();
            while (a.Receive(buffer.data(), buffer.size(), from) >= 0)
            {
            }
            bool any = false;
            while (b.Receive(buffer.data(), buffer.size(), from) >= 0)
            {
                ++received;
                any = true;
            }
            idle = any ? 0 : idle + 1;
            if (sent == kMessages && idle > 1000)
            {
                lost += kMessages - received;
                break;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotalBytes));
    state.counters["lost"] = double(lost);
}

void TransportRoundTrip64(benchmark::State& state)
{
    TransportPair pair;
    if (!pair.Open())
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<uint8_t> message(64, 0x33);
    const uint64_t warmAfter = 100;
    uint64_t done = 0, steadyUpdates = 0, steadyAllocs = 0;
    for (auto _ : state)
    {
        const uint64_t updates = pair.updates, allocs = pair.updateAllocs;
        pair.client.Send(pair.serverPeer, 0, core::Span<const uint8_t>(message.data(), message.size()), Reliability::Reliable);
        bool back = false;
        while (!back)
        {
            pair.Step();
            while (pair.server.Poll(pair.event))
                if (pair.event.kind == net::NetEventKind::Data)
                    pair.server.Send(pair.event.peer, 0,
                                     core::Span<const uint8_t>(pair.event.payload.Data(), pair.event.payload.Size()),
                                     Reliability::Reliable);
            while (pair.client.Poll(pair.event))
                back = back || pair.event.kind == net::NetEventKind::Data;
        }
        if (++done > warmAfter)
        {
            steadyUpdates += pair.updates - updates;
            steadyAllocs += pair.updateAllocs - allocs;
        }
    }
    if (steadyUpdates > 0)
        state.counters["update_allocs"] = double(steadyAllocs) / double(steadyUpdates);
    state.counters["passes"] = double(pair.updates / 2) / double(state.iterations());
}

void RawUdpRoundTrip64(benchmark::State& state)
{
    RawSocket a, b;
    if (!a.IsOpen() || !b.IsOpen())
    {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::vector<uint8_t> datagram(kEchoBytes, 0x33);
    std::vector<uint8_t> buffer(net::UdpSocket::kReceiveCapacity);
    sockaddr_in from{};
    for (auto _ : state)
    {
        a.Send(b.bound, datagram.data(), datagram.size());
        bool back = false;
        while (!back)
        {
            (void)Clock::now();
            back = a.Receive(buffer.data(), buffer.size(), from) >= 0;
            ssize_t size = 0;
            while ((size = b.Receive(buffer.data(), buffer.size(), from)) >= 0)
                b.Send(from, buffer.data(), size_t(size));
        }
    }
}

} // namespace

BENCHMARK(TransportThroughput)->Name("Transport/Throughput")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawUdpThroughput)->Name("RawUdp/Throughput")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TransportRoundTrip64)->Name("Transport/RoundTrip64")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RawUdpRoundTrip64)->Name("RawUdp/RoundTrip64")->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
