// SimDatagramNetwork: an in-process stand-in for a UDP network. Its SimDatagramSockets implement
// IDatagramSocket, so a transport runs over it unchanged, and each datagram arrives after a
// simulated latency with jitter, loss, duplication and reordering drawn from one seeded generator:
// the same conditions, seed and calls give the same deliveries at the same times. Simulated time
// moves only in Advance.
//
// The network owns its sockets and everything in flight. Threads: the owner's; no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Net/DatagramSocket.h"

#include <cstdint>

namespace foundation::net {

// A value <= 0 switches its effect off without drawing a random number.
struct SimConditions
{
    float latencyMs = 0.0f;       // base one-way delay
    float jitterMs = 0.0f;        // the delay varies uniformly by up to +- this much
    float lossChance = 0.0f;      // probability that a datagram is dropped
    float duplicateChance = 0.0f; // probability that a second copy follows within 1 ms
    float reorderChance = 0.0f;   // probability of an extra delay of up to max(latency, 1 ms)
    uint64_t seed = 0;            // read only at construction
};

class SimDatagramNetwork;

class SimDatagramSocket final : public IDatagramSocket
{
public:
    struct Received
    {
        DatagramEndpoint from;
        core::Array<uint8_t> payload;
    };

    SimDatagramSocket(SimDatagramNetwork& network, DatagramEndpoint local) noexcept;

    void Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes) override;
    // The oldest delivered datagram; `buffer` takes over its bytes.
    bool Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer) override;
    // The socket number: 1, 2, 3 ...
    DatagramEndpoint LocalEndpoint() const override { return m_local; }

private:
    friend class SimDatagramNetwork;

    SimDatagramNetwork* m_network;
    DatagramEndpoint m_local;
    core::Array<Received> m_inbox;
    uint64_t m_nextInbox = 0;
};

class SimDatagramNetwork
{
public:
    struct InFlight
    {
        DatagramEndpoint from;
        DatagramEndpoint to;
        core::Array<uint8_t> payload;
        double deliveryTime = 0.0;
        uint64_t number = 0;
    };

    static constexpr uint64_t kStream = 0xDA3E39CB94B95BDBull;

    SimDatagramNetwork(core::IAllocator& allocator, const SimConditions& conditions);
    ~SimDatagramNetwork();
    SimDatagramNetwork(const SimDatagramNetwork&) = delete;
    SimDatagramNetwork& operator=(const SimDatagramNetwork&) = delete;

    // A new socket with the next number; valid for the network's lifetime.
    SimDatagramSocket* CreateSocket();
    // Moves time on and hands every datagram that is due to its receiver (in delivery order; those
    // due at one time in the order they were sent). A datagram for no socket is discarded.
    void Advance(float elapsedMs);
    SimDatagramSocket* Find(const DatagramEndpoint& endpoint) const;
    const SimConditions& Sim() const noexcept { return m_conditions; }
    // The generator keeps its state (the new seed is not read).
    void SetSim(const SimConditions& conditions) noexcept { m_conditions = conditions; }
    double Now() const noexcept { return m_now; }
    uint64_t InFlightCount() const noexcept { return m_inFlight.Size(); }
    // Routes a datagram that claims to come from `from`, as a forged source address does on a real
    // network: for tests of spoofed senders.
    void SendFrom(const DatagramEndpoint& from, const DatagramEndpoint& to, core::Span<const uint8_t> bytes)
    {
        Route(from, to, bytes);
    }

private:
    friend class SimDatagramSocket;

    // Draws in this order, each only when its effect is on: loss, jitter, reorder (and its delay),
    // duplicate (and the copy's delay).
    void Route(const DatagramEndpoint& from, const DatagramEndpoint& to, core::Span<const uint8_t> bytes);
    void Enqueue(const DatagramEndpoint& from, const DatagramEndpoint& to, core::Span<const uint8_t> bytes, double t);
    bool Chance(float p) noexcept;
    float Jitter() noexcept;

    core::IAllocator* m_allocator;
    SimConditions m_conditions;
    core::Random m_random;
    double m_now = 0.0;
    uint64_t m_nextSocket = 1;
    uint64_t m_nextInFlight = 0;
    core::Array<InFlight> m_inFlight; // by delivery time, then number
    core::Array<core::UniquePtr<SimDatagramSocket>> m_sockets;
};

} // namespace foundation::net
