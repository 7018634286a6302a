// The reliable transport against raw UDP on 127.0.0.1: two sockets, both sides updated in one loop
// on the monotonic clock, the raw cases doing the same datagram count and sizes through the same
// socket calls. Throughput moves 4 MiB as 1,024-byte reliable messages; the round trips carry one
// 64-byte reliable message there and back, and an 80-byte datagram (the size of that message's
// packet) echoed. The raw cases call sendto and recvfrom themselves, one datagram a call, on plain
// non-blocking sockets. Counter "update_allocs": allocations per Update once the transport is steady.
// The ENet cases (when libenet-dev was found at configure time) do the same exchanges with that
// library's hosts over loopback in the same process, serviced with a zero time-out each pass.
// Transport/Idle runs two connected transports without traffic for 5 s of their clocks and counts
// the datagrams each side sends a second; Transport/Challenge answers plain connect requests from
// many sources and counts the allocations per request.
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"

#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/NetManager/NetworkManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef BENCH_HAVE_ENET
#include <enet/enet.h>
#endif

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

// Counts the datagrams sent through it.
class CountingSocket final : public net::IDatagramSocket
{
public:
    explicit CountingSocket(net::IDatagramSocket& inner) : m_inner(inner) {}
    void Send(const net::DatagramEndpoint& to, core::Span<const uint8_t> bytes) override
    {
        ++sent;
        m_inner.Send(to, bytes);
    }
    bool Receive(net::DatagramEndpoint& from, core::Array<uint8_t>& buffer) override { return m_inner.Receive(from, buffer); }
    net::DatagramEndpoint LocalEndpoint() const override { return m_inner.LocalEndpoint(); }
    void BeginBatch() override { m_inner.BeginBatch(); }
    void EndBatch() override { m_inner.EndBatch(); }
    uint64_t sent = 0;

private:
    net::IDatagramSocket& m_inner;
};

void TransportIdle(benchmark::State& state)
{
    net::UdpSocket aUdp{0, net::BindScope::Loopback}, bUdp{0, net::BindScope::Loopback};
    CountingSocket a(aUdp), b(bUdp);
    ReliableTransport client(a, net::ReliableConfig()), server(b, net::ReliableConfig());
    server.SetAccepting(true);
    client.Connect(Loopback(bUdp));
    net::NetEvent event;
    for (int i = 0; i < 100; ++i)
    {
        client.Update(10.0f);
        server.Update(10.0f);
        while (client.Poll(event) || server.Poll(event))
        {
        }
    }
    uint64_t updates = 0, allocs = 0;
    a.sent = b.sent = 0;
    for (auto _ : state)
    {
        const uint64_t before = bench::g_news.load(std::memory_order_relaxed);
        for (int i = 0; i < 500; ++i) // 5 s in 10 ms updates
        {
            client.Update(10.0f);
            server.Update(10.0f);
        }
        allocs += bench::g_news.load(std::memory_order_relaxed) - before;
        updates += 1000;
    }
    const double seconds = 5.0 * double(state.iterations());
    state.counters["client_packets_per_s"] = double(a.sent) / seconds;
    state.counters["server_packets_per_s"] = double(b.sent) / seconds;
    state.counters["update_allocs"] = double(allocs) / double(updates);
}

void TransportChallenge(benchmark::State& state)
{
    // Sources that never answer: every request gets its challenge, nothing is kept.
    net::UdpSocket hostUdp{0, net::BindScope::Loopback};
    net::UdpSocket probe{0, net::BindScope::Loopback};
    ReliableTransport host(hostUdp, net::ReliableConfig());
    host.SetAccepting(true);
    const uint8_t request[] = {0xE7, 0xDC, 0x00};
    core::Array<uint8_t> reply;
    net::DatagramEndpoint from;
    uint64_t requests = 0, allocs = 0, challenged = 0;
    // The buffers of the socket and the transport are made by the first request.
    probe.Send(Loopback(hostUdp), core::Span<const uint8_t>(request, 3));
    host.Update(1.0f);
    while (probe.Receive(from, reply))
    {
    }
    for (auto _ : state)
    {
        for (int i = 0; i < 16; ++i)
            probe.Send(Loopback(hostUdp), core::Span<const uint8_t>(request, 3));
        const uint64_t before = bench::g_news.load(std::memory_order_relaxed);
        host.Update(1.0f);
        allocs += bench::g_news.load(std::memory_order_relaxed) - before;
        requests += 16;
        while (probe.Receive(from, reply))
            ++challenged;
    }
    state.counters["allocs_per_request"] = double(allocs) / double(requests);
    state.counters["records"] = double(host.RecordCount());
    state.counters["challenged"] = double(challenged) / double(requests);
    state.SetItemsProcessed(int64_t(requests));
}

#ifdef BENCH_HAVE_ENET
// Two ENet hosts on 127.0.0.1, connected, serviced with a zero time-out in one loop.
struct EnetPair
{
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* serverPeer = nullptr; // the server as the client knows it
    ENetPeer* clientPeer = nullptr; // the client as the server knows it
    ENetEvent event{};

    bool Open()
    {
        if (enet_initialize() != 0)
            return false;
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        server = enet_host_create(&address, 4, 3, 0, 0);
        client = enet_host_create(nullptr, 1, 3, 0, 0);
        if (!server || !client)
            return false;
        ENetAddress to{};
        enet_address_set_host_ip(&to, "127.0.0.1");
        to.port = server->address.port;
        serverPeer = enet_host_connect(client, &to, 3, 0);
        bool up = false;
        const auto start = Clock::now();
        while ((!up || !clientPeer) && Clock::now() - start < std::chrono::seconds(5))
        {
            while (enet_host_service(client, &event, 0) > 0)
                up = up || event.type == ENET_EVENT_TYPE_CONNECT;
            while (enet_host_service(server, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_CONNECT)
                    clientPeer = event.peer;
        }
        return up && clientPeer;
    }
    ~EnetPair()
    {
        if (client)
            enet_host_destroy(client);
        if (server)
            enet_host_destroy(server);
        enet_deinitialize();
    }
};

void EnetRoundTrip64(benchmark::State& state)
{
    EnetPair pair;
    if (!pair.Open())
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<uint8_t> message(64, 0x33);
    for (auto _ : state)
    {
        enet_peer_send(pair.serverPeer, 0, enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
        bool back = false;
        while (!back)
        {
            while (enet_host_service(pair.client, &pair.event, 0) > 0)
                if (pair.event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    back = true;
                    enet_packet_destroy(pair.event.packet);
                }
            while (enet_host_service(pair.server, &pair.event, 0) > 0)
                if (pair.event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    ENetPacket* echo = enet_packet_create(pair.event.packet->data, pair.event.packet->dataLength,
                                                          ENET_PACKET_FLAG_RELIABLE);
                    enet_packet_destroy(pair.event.packet);
                    enet_peer_send(pair.event.peer, 0, echo);
                }
        }
    }
}

void EnetThroughput(benchmark::State& state)
{
    EnetPair pair;
    if (!pair.Open())
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<uint8_t> message(kMessageBytes, 0x5A);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kMessages; ++i)
            enet_peer_send(pair.serverPeer, uint8_t(i % 3),
                           enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
        uint32_t received = 0;
        // Until all arrived and every reliable command is acknowledged, as the transport's case.
        while (received < kMessages || !enet_list_empty(&pair.serverPeer->sentReliableCommands) ||
               !enet_list_empty(&pair.serverPeer->outgoingCommands))
        {
            while (enet_host_service(pair.client, &pair.event, 0) > 0)
            {
            }
            while (enet_host_service(pair.server, &pair.event, 0) > 0)
                if (pair.event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    ++received;
                    enet_packet_destroy(pair.event.packet);
                }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kTotalBytes));
}
#endif

} // namespace


// A name server that never answers: each lookup waits until the benchmark lets it go, as a
// resolver does while its server is silent, so the join's cost on the caller's thread shows apart
// from the lookup's.
struct SilentNameServer
{
    static inline std::mutex mutex;
    static inline std::condition_variable released;
    static inline bool open = false;

    static bool Lookup(const char*, uint32_t*)
    {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [] { return open; });
        return false;
    }
    static void Hold()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    // Lets every waiting lookup fail and waits until their threads have ended.
    static void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        released.notify_all();
        while (net::NetworkManager::LookupsInFlight() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
};

// A script's join by a name whose name server never answers: the call on the game's thread.
void NetConnectToASilentName(benchmark::State& state)
{
    const net::NetworkManager::HostResolver previous = net::NetworkManager::SetHostResolver(&SilentNameServer::Lookup);
    for (auto _ : state)
    {
        state.PauseTiming();
        SilentNameServer::Hold();
        core::UniquePtr<net::NetworkManager> client =
            net::NetworkManager::JoinServer(core::DefaultAllocator(), u8"127.0.0.1", 9, net::ReliableConfig());
        state.ResumeTiming();
        const bool started = client && client->ConnectToHost(u8"silent.example", 7777);
        benchmark::DoNotOptimize(started);
        state.PauseTiming();
        SilentNameServer::Release();
        client.Reset();
        state.ResumeTiming();
    }
    net::NetworkManager::SetHostResolver(previous);
}

// One frame of a client whose name lookup is still waiting on a silent name server.
void NetFrameWhileALookupWaits(benchmark::State& state)
{
    const net::NetworkManager::HostResolver previous = net::NetworkManager::SetHostResolver(&SilentNameServer::Lookup);
    SilentNameServer::Hold();
    core::UniquePtr<net::NetworkManager> client =
        net::NetworkManager::JoinServer(core::DefaultAllocator(), u8"silent.example", 7777, net::ReliableConfig());
    for (auto _ : state)
    {
        if (client)
            client->Update(16.0f);
    }
    state.counters["resolving"] = client && client->IsResolving() ? 1.0 : 0.0;
    SilentNameServer::Release();
    client.Reset();
    net::NetworkManager::SetHostResolver(previous);
}

BENCHMARK(TransportThroughput)->Name("Transport/Throughput")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawUdpThroughput)->Name("RawUdp/Throughput")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TransportRoundTrip64)->Name("Transport/RoundTrip64")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RawUdpRoundTrip64)->Name("RawUdp/RoundTrip64")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(TransportIdle)->Name("Transport/Idle")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(TransportChallenge)->Name("Transport/Challenge")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(NetConnectToASilentName)->Name("NetManager/ConnectToASilentName")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(NetFrameWhileALookupWaits)->Name("NetManager/FrameWhileALookupWaits")->Unit(benchmark::kMicrosecond)->UseRealTime();
#ifdef BENCH_HAVE_ENET
BENCHMARK(EnetThroughput)->Name("ENet/Throughput")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EnetRoundTrip64)->Name("ENet/RoundTrip64")->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
