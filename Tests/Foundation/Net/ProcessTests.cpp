// Two processes over real UDP on 127.0.0.1: this test program starts itself as the peer. Nothing
// leaves the machine.
#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/ReliableTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs one test program as two processes that exchange reliable messages over loopback. The parent
// binds a socket, passes its port to the child in an environment variable and echoes what arrives;
// the child sends the messages and checks the echoes. Each side computes the expected bytes itself
// with PeerMessage and pumps its transport with Drive. The parent's verdict joins its own checks
// with the child's exit status.
extern char** environ;

using namespace foundation;
using net::NetEventKind;
using net::ReliableConfig;
using net::ReliableTransport;
using net::Reliability;

namespace {

constexpr const char* kPortVariable = "ENGINE_NET_TEST_PEER_PORT";
constexpr int kMessages = 100;
constexpr double kLimitSeconds = 10.0;

// Size and content both depend on i, so a lost or swapped message shows. Sizes run from 20 to 3683
// bytes; from i = 31 (1167 bytes) they exceed the 1136 that fit one datagram and travel in
// fragments.
std::vector<uint8_t> PeerMessage(int i)
{
    std::vector<uint8_t> bytes(size_t(20 + i * 37));
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = uint8_t(i + k);
    return bytes;
}

// Drives `t` on the monotonic clock until `done` or the limit.
template <class Done>
bool Drive(ReliableTransport& t, Done done)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    // `done` also polls the events, so it runs before each update; what its last call queues is
    // not sent by this loop.
    while (!done())
    {
        const auto now = Clock::now();
        if (std::chrono::duration<double>(now - start).count() > kLimitSeconds)
            return false;
        t.Update(std::chrono::duration<float, std::milli>(now - last).count());
        last = now;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

} // namespace

// The peer: connects, sends kMessages, and succeeds once it has every echo back in order.
TEST(TransportProcesses, DISABLED_Peer)
{
    const char* port = std::getenv(kPortVariable);
    if (!port)
        GTEST_SKIP() << "runs only as the child of TwoProcessesExchangeReliableMessages";
    net::UdpSocket socket(0, net::BindScope::Loopback);
    ASSERT_TRUE(socket.IsOpen());
    ReliableTransport t(socket, ReliableConfig());
    const uint32_t server = t.Connect(net::DatagramEndpoint::Udp(net::kLoopbackAddress, uint16_t(std::atoi(port))));
    // Queued before the first update, so before the connection is up. The three channels share one
    // order, which both sides check.
    for (int i = 0; i < kMessages; ++i)
        t.Send(server, uint8_t(i % 3), core::Span<const uint8_t>(PeerMessage(i).data(), PeerMessage(i).size()), Reliability::Reliable);
    int echoed = 0;
    bool inOrder = true;
    net::NetEvent e;
    ASSERT_TRUE(Drive(t, [&] {
        while (t.Poll(e))
            if (e.kind == NetEventKind::Data)
            {
                const std::vector<uint8_t> expected = PeerMessage(echoed);
                inOrder = inOrder && std::vector<uint8_t>(e.payload.begin(), e.payload.end()) == expected;
                ++echoed;
            }
        // Waiting for the queue to empty keeps the child from leaving while a message of its own
        // is unacknowledged.
        return echoed == kMessages && t.QueuedReliableBytes(server) == 0;
    }));
    EXPECT_TRUE(inOrder);
    t.Disconnect(server);
}

TEST(TransportProcesses, TwoProcessesExchangeReliableMessages)
{
    net::UdpSocket socket(0, net::BindScope::Loopback);
    ASSERT_TRUE(socket.IsOpen());
    ReliableTransport t(socket, ReliableConfig());
    t.SetAccepting(true);

    std::vector<std::string> env;
    for (char** v = environ; *v; ++v)
        env.emplace_back(*v);
    env.push_back(std::string(kPortVariable) + "=" + std::to_string(socket.BoundPort()));
    // Filled only once `env` is complete, since growing it could move the strings these pointers
    // refer to.
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=TransportProcesses.DISABLED_Peer";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);

    int received = 0;
    bool inOrder = true;
    bool exited = false;
    int status = 0;
    net::NetEvent e;
    const bool done = Drive(t, [&] {
        while (t.Poll(e))
            if (e.kind == NetEventKind::Data)
            {
                const std::vector<uint8_t> expected = PeerMessage(received);
                inOrder = inOrder && e.channel == received % 3 &&
                          std::vector<uint8_t>(e.payload.begin(), e.payload.end()) == expected;
                ++received;
                t.Send(e.peer, e.channel, core::Span<const uint8_t>(e.payload.Data(), e.payload.Size()),
                       Reliability::Reliable);
            }
        // waitpid reports the child only once, so it must not be asked again after that. Until
        // then the parent keeps pumping, which lets the last echoes go out.
        if (!exited && waitpid(child, &status, WNOHANG) == child)
            exited = true;
        return exited;
    });
    if (!exited)
    {
        // After a time-out the child is killed and then reaped, so no process outlives the test.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(done) << "the peer did not finish within " << kLimitSeconds << " s";
    // A child that skipped its test would also exit with 0; this count catches that.
    EXPECT_EQ(received, kMessages);
    EXPECT_TRUE(inOrder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
