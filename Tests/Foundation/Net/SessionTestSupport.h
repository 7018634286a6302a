// Test support for sessions: a simulated network whose parties (sessions and bare transports) all
// advance by the same steps, so every arrival time is exact. A step advances the network first,
// then updates each party in the order it joined.
#pragma once

#include "Foundation/Net/NetSession.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/Net/SimNetwork.h"
#include "TransportTestSupport.h"

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace nettest {

struct SessionEvent
{
    foundation::net::NetEventKind kind;
    uint32_t peer;
    uint8_t channel;
    ByteVec payload;
};

inline SessionEvent Copy(const foundation::net::NetEvent& e)
{
    return {e.kind, e.peer, e.channel, ByteVec(e.payload.begin(), e.payload.end())};
}

inline std::vector<SessionEvent> DrainSession(foundation::net::NetSession& s)
{
    std::vector<SessionEvent> out;
    foundation::net::NetEvent e;
    while (s.PollEvent(e))
        out.push_back(Copy(e));
    return out;
}

inline std::vector<SessionEvent> DrainTransport(foundation::net::ReliableTransport& t)
{
    std::vector<SessionEvent> out;
    foundation::net::NetEvent e;
    while (t.Poll(e))
        out.push_back(Copy(e));
    return out;
}

// The control message of type `type` carrying `time`, as a server writes it.
inline ByteVec TimeMessage(double time, uint8_t type = 0)
{
    ByteVec b(9);
    b[0] = type;
    const uint64_t bits = std::bit_cast<uint64_t>(time);
    for (int i = 0; i < 8; ++i)
        b[1 + i] = uint8_t(bits >> (8 * i));
    return b;
}

class SessionWorld
{
public:
    explicit SessionWorld(float latencyMs)
        : network(foundation::core::DefaultAllocator(), foundation::net::SimConditions{latencyMs, 0, 0, 0, 0, 1})
    {
    }

    // A session on a new socket; updated by Step from now on.
    foundation::net::NetSession& AddSession()
    {
        foundation::net::SimDatagramSocket* socket = network.CreateSocket();
        sessions.push_back(std::make_unique<foundation::net::NetSession>(*socket, foundation::net::ReliableConfig()));
        order.push_back({sessions.back().get(), nullptr});
        return *sessions.back();
    }
    // A bare transport on a new socket (accepting when asked); updated by Step from now on.
    foundation::net::ReliableTransport& AddTransport(bool accepting)
    {
        foundation::net::SimDatagramSocket* socket = network.CreateSocket();
        transports.push_back(
            std::make_unique<foundation::net::ReliableTransport>(*socket, foundation::net::ReliableConfig()));
        transports.back()->SetAccepting(accepting);
        order.push_back({nullptr, transports.back().get()});
        return *transports.back();
    }
    // The endpoint of the n-th party (0 first), sessions and transports counted together.
    DatagramEndpoint EndpointOf(uint64_t party) const { return DatagramEndpoint{party + 1}; }

    void Step(float ms)
    {
        network.Advance(ms);
        now += ms;
        for (const Party& p : order)
        {
            if (p.session)
                p.session->Update(ms);
            else
                p.transport->Update(ms);
        }
    }
    // Steps of `ms` until the world time is `time` (which must be on the grid).
    void StepUntil(double time, float ms = 10.0f)
    {
        while (now < time)
            Step(ms);
    }

    foundation::net::SimDatagramNetwork network;
    double now = 0.0;

private:
    struct Party
    {
        foundation::net::NetSession* session;
        foundation::net::ReliableTransport* transport;
    };
    std::vector<std::unique_ptr<foundation::net::NetSession>> sessions;
    std::vector<std::unique_ptr<foundation::net::ReliableTransport>> transports;
    std::vector<Party> order;
};

} // namespace nettest
