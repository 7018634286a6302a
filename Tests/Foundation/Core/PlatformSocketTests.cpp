/*
 * Exercises the sys socket calls and shared library loading against the real kernel and loader,
 * with the socket traffic kept on loopback. Socket calls return at once instead of waiting, so a
 * step that depends on the peer is repeated through PollUntil until it reports data, a connection
 * or an error. Ports are obtained by opening on port 0 and reading back the number the kernel
 * chose, then passed to the other side. The library tests load the object named by
 * PLATFORM_TEST_LIBRARY_PATH, first through raw handles and then through DynamicLibrary, whose
 * ownership they follow across failed loads, moves, unloading and detaching.
 */
#include "Foundation/Core/Platform/DynamicLibrary.h"
#include "Foundation/Core/Platform/System.h"

#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <dlfcn.h>

using namespace foundation::core;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Polls until the step reports done; the peer is the kernel's loopback, which a loaded machine
// may keep waiting.
::testing::AssertionResult PollUntil(const std::function<bool()>& step)
{
    // The step runs again on each poll, so a step that receives or accepts must report done as
    // soon as it got something. Otherwise the next run would overwrite the result it had captured.
    return test::WaitUntil(step, test::kEventSeconds, "the socket step to complete",
                           std::chrono::milliseconds(5));
}

} // namespace

TEST(PlatformSocket, ParseIPv4AcceptsOnlyDottedQuads)
{
    struct Case
    {
        const char* text;
        bool ok;
        uint32_t address;
    };
    // The accepted rows pin the byte order: 10, 20, 30 and 40 are 0x0A, 0x14, 0x1E and 0x28. The
    // refused ones cover an octet above 255, too few and too many parts, an empty part, a trailing
    // space, a four-digit part, a sign, a name and empty text.
    const Case cases[] = {
        {"127.0.0.1", true, kLoopback},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"10.20.30.40", true, 0x0A141E28},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..2.3", false, 0},
        {"1.2.3.4 ", false, 0},
        {"0001.2.3.4", false, 0},
        {"-1.2.3.4", false, 0},
        {"localhost", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases)
    {
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(sys::ParseIPv4(c.text, &address), c.ok) << c.text;
        EXPECT_EQ(address, c.ok ? c.address : 0xDEADBEEF) << c.text;
    }
    EXPECT_FALSE(sys::ParseIPv4(nullptr, nullptr));
    // The output is optional: with a null pointer the call still gives its verdict on the text.
    EXPECT_TRUE(sys::ParseIPv4("1.2.3.4", nullptr));

    uint32_t address = 0;
    EXPECT_TRUE(sys::ResolveHostIPv4("10.1.2.3", &address));
    EXPECT_EQ(address, 0x0A010203u);
    EXPECT_FALSE(sys::ResolveHostIPv4("", &address));
    EXPECT_FALSE(sys::ResolveHostIPv4(nullptr, &address));
    // The .invalid top-level domain is reserved and never registered, so this lookup has no
    // address to find.
    EXPECT_FALSE(sys::ResolveHostIPv4("no-such-host.invalid", &address));
}

TEST(PlatformSocket, InvalidHandlesFailWithoutASystemCall)
{
    const sys::SocketHandle none = sys::kInvalidSocket;
    char buffer[4] = {};
    // Starts true so that the check after the call proves the flag is cleared on failure too.
    bool received = true;
    EXPECT_EQ(sys::UdpSendTo(none, kLoopback, 1, buffer, 1), -1);
    EXPECT_EQ(sys::UdpRecvFrom(none, buffer, sizeof(buffer), nullptr, nullptr, &received), -1);
    EXPECT_FALSE(received);
    EXPECT_EQ(sys::TcpAccept(none, nullptr, nullptr), none);
    EXPECT_EQ(sys::TcpConnectStatus(none), -1);
    EXPECT_EQ(sys::TcpSend(none, buffer, 1), -1);
    EXPECT_EQ(sys::TcpRecv(none, buffer, sizeof(buffer)), -1);
    // Closing the invalid handle has no result to check; it must simply do nothing harmful, so
    // callers may close without testing first.
    sys::SocketClose(none);
    EXPECT_TRUE(sys::InitializeNetworking());
    sys::ShutdownNetworking();
}

TEST(PlatformSocket, UdpRoundTripOnLoopback)
{
    uint16_t portA = 0;
    uint16_t portB = 0;
    // Port 0 asks the kernel for a free port, and the number it chose comes back through the
    // pointer.
    const sys::SocketHandle a = sys::UdpOpen(0, &portA);
    const sys::SocketHandle b = sys::UdpOpen(0, &portB);
    ASSERT_NE(a, sys::kInvalidSocket);
    ASSERT_NE(b, sys::kInvalidSocket);
    EXPECT_NE(portA, 0);
    EXPECT_NE(portB, portA);

    char buffer[64];
    bool received = true;
    // A return of 0 has two meanings, and the flag tells them apart: false means nothing was
    // waiting, true means an empty datagram arrived.
    EXPECT_EQ(sys::UdpRecvFrom(b, buffer, sizeof(buffer), nullptr, nullptr, &received), 0);
    EXPECT_FALSE(received);

    EXPECT_EQ(sys::UdpSendTo(a, kLoopback, portB, "ping", 4), 4);
    uint32_t from = 0;
    uint16_t fromPort = 0;
    int64_t got = 0;
    // An error also ends the polling, since -1 is not 0. It then shows up in the size check below
    // instead of as a timeout.
    ASSERT_TRUE(PollUntil([&] {
        got = sys::UdpRecvFrom(b, buffer, sizeof(buffer), &from, &fromPort, &received);
        return got != 0 || received;
    }));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from, kLoopback);
    EXPECT_EQ(fromPort, portA);

    sys::SocketClose(a);
    sys::SocketClose(b);
}

TEST(PlatformSocket, UdpReportsEmptyAndTruncatedDatagrams)
{
    uint16_t port = 0;
    const sys::SocketHandle receiver = sys::UdpOpen(0, &port);
    const sys::SocketHandle sender = sys::UdpOpen(0, nullptr);
    ASSERT_NE(receiver, sys::kInvalidSocket);
    ASSERT_NE(sender, sys::kInvalidSocket);

    // Sent in order: an empty datagram, one longer than the buffer, then a normal one.
    char big[100];
    // A datagram is read whole or cut, never continued. Of these 100 bytes the 10-byte buffer
    // takes ten and the other 90 are dropped, so the following receive must give "tail" and not
    // more of the b's.
    std::memset(big, 'b', sizeof(big));
    EXPECT_EQ(sys::UdpSendTo(sender, kLoopback, port, "", 0), 0);
    EXPECT_EQ(sys::UdpSendTo(sender, kLoopback, port, big, sizeof(big)), 100);
    EXPECT_EQ(sys::UdpSendTo(sender, kLoopback, port, "tail", 4), 4);

    struct Expected
    {
        int64_t size;
        bool truncated;
        const char* text;
    };
    const Expected expected[] = {{0, false, ""}, {10, true, "bbbbbbbbbb"}, {4, false, "tail"}};
    for (const Expected& e : expected)
    {
        char buffer[10];
        bool received = false;
        // Starts true, so the empty first datagram must actively clear it.
        bool truncated = true;
        int64_t got = -2;
        ASSERT_TRUE(PollUntil([&] {
            got = sys::UdpRecvFrom(receiver, buffer, sizeof(buffer), nullptr, nullptr, &received, &truncated);
            return received || got != 0;
        }));
        EXPECT_EQ(got, e.size);
        EXPECT_EQ(truncated, e.truncated);
        EXPECT_EQ(std::string(buffer, size_t(got)), e.text);
    }
    sys::SocketClose(sender);
    sys::SocketClose(receiver);
}

TEST(PlatformSocket, UdpPortCannotBeShared)
{
    uint16_t port = 0;
    const sys::SocketHandle first = sys::UdpOpen(0, &port);
    ASSERT_NE(first, sys::kInvalidSocket);
    // On Linux two UDP sockets can bind one port if both set SO_REUSEADDR, so this fails if
    // UdpOpen ever turns that option on.
    EXPECT_EQ(sys::UdpOpen(port, nullptr), sys::kInvalidSocket);
    sys::SocketClose(first);
    const sys::SocketHandle again = sys::UdpOpen(port, nullptr);
    EXPECT_NE(again, sys::kInvalidSocket);
    sys::SocketClose(again);
}

// Walks one connection through its life: listen, connect, accept, data both ways, close by the
// client. The last send is polled because the first one after the peer's close may still be taken
// by the local kernel; the error appears once the peer's reset has arrived.
TEST(PlatformSocket, TcpRoundTripAndPeerClose)
{
    uint16_t port = 0;
    uint32_t boundAddress = 0;
    const sys::SocketHandle listener = sys::TcpListen(0, true, &port, &boundAddress);
    ASSERT_NE(listener, sys::kInvalidSocket);
    EXPECT_NE(port, 0);
    EXPECT_EQ(boundAddress, kLoopback);
    EXPECT_EQ(sys::TcpAccept(listener, nullptr, nullptr), sys::kInvalidSocket); // none pending

    const sys::SocketHandle client = sys::TcpConnect(kLoopback, port);
    ASSERT_NE(client, sys::kInvalidSocket);
    // Connecting does not wait for the handshake. The status becomes 1 once connected and -1 on
    // failure.
    ASSERT_TRUE(PollUntil([&] { return sys::TcpConnectStatus(client) == 1; }));

    sys::SocketHandle server = sys::kInvalidSocket;
    uint32_t peer = 0;
    uint16_t peerPort = 0;
    ASSERT_TRUE(PollUntil([&] {
        server = sys::TcpAccept(listener, &peer, &peerPort);
        return server != sys::kInvalidSocket;
    }));
    EXPECT_EQ(peer, kLoopback);
    EXPECT_NE(peerPort, 0);

    char buffer[16];
    // Zero means no data yet, and the peer's close is reported as -1. This differs from the
    // system's recv, where 0 marks the end of the stream.
    EXPECT_EQ(sys::TcpRecv(server, buffer, sizeof(buffer)), 0); // nothing yet
    EXPECT_EQ(sys::TcpSend(client, "hello", 5), 5);
    int64_t got = 0;
    ASSERT_TRUE(PollUntil([&] { return (got = sys::TcpRecv(server, buffer, sizeof(buffer))) != 0; }));
    EXPECT_EQ(std::string(buffer, size_t(got)), "hello");
    EXPECT_EQ(sys::TcpSend(server, "back", 4), 4);
    ASSERT_TRUE(PollUntil([&] { return (got = sys::TcpRecv(client, buffer, sizeof(buffer))) != 0; }));
    EXPECT_EQ(std::string(buffer, size_t(got)), "back");

    sys::SocketClose(client);
    ASSERT_TRUE(PollUntil([&] { return sys::TcpRecv(server, buffer, sizeof(buffer)) == -1; }));
    // Sending into the closed connection fails without a SIGPIPE ending the test.
    EXPECT_TRUE(PollUntil([&] { return sys::TcpSend(server, "x", 1) == -1; }));

    sys::SocketClose(server);
    sys::SocketClose(listener);
    // Listeners keep address reuse: the port can be listened on again at once.
    const sys::SocketHandle relisten = sys::TcpListen(port, true, nullptr, nullptr);
    EXPECT_NE(relisten, sys::kInvalidSocket);
    sys::SocketClose(relisten);
}

TEST(PlatformSocket, TcpConnectToClosedPortFails)
{
    uint16_t port = 0;
    // Listening and closing again yields a port number that was free a moment ago and has no
    // listener now.
    const sys::SocketHandle listener = sys::TcpListen(0, true, &port, nullptr);
    ASSERT_NE(listener, sys::kInvalidSocket);
    sys::SocketClose(listener);

    const sys::SocketHandle client = sys::TcpConnect(kLoopback, port);
    // The refusal may surface in either of two places: at once as an invalid handle, or later
    // through the status. Both count as the expected failure.
    if (client != sys::kInvalidSocket)
    {
        EXPECT_TRUE(PollUntil([&] { return sys::TcpConnectStatus(client) == -1; }));
        sys::SocketClose(client);
    }
}

TEST(PlatformLibrary, OpensATestLibraryAndFindsItsSymbol)
{
    sys::LibraryHandle library = sys::LibraryOpen(PLATFORM_TEST_LIBRARY_PATH);
    ASSERT_NE(library, nullptr);
    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(sys::LibrarySymbol(library, "PlatformTestLibraryAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(sys::LibrarySymbol(library, "NoSuchSymbol"), nullptr);
    sys::LibraryClose(library);

    EXPECT_EQ(sys::LibraryOpen("/no/such/library.so"), nullptr);
    EXPECT_EQ(sys::LibraryOpen(nullptr), nullptr);
    EXPECT_EQ(sys::LibrarySymbol(nullptr, "PlatformTestLibraryAnswer"), nullptr);
    sys::LibraryClose(nullptr);
}

TEST(PlatformLibrary, DynamicLibraryOwnsOneHandle)
{
    const StringView path(reinterpret_cast<const char8_t*>(PLATFORM_TEST_LIBRARY_PATH));
    const StringView missing(u8"/no/such/library.so");

    DynamicLibrary library(path);
    ASSERT_TRUE(library.IsLoaded());
    EXPECT_NE(sys::LibrarySymbol(library.Handle(), "PlatformTestLibraryAnswer"), nullptr);

    // A failed load leaves nothing held, also when something was held before.
    EXPECT_EQ(library.Load(missing).Code(), ErrorCode::NotFound);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_TRUE(library.Load(path).IsOk());

    DynamicLibrary moved(std::move(library));
    // Reading the moved-from object is intended: it must have given up its handle, or two objects
    // would close the same one.
    EXPECT_FALSE(library.IsLoaded());
    ASSERT_TRUE(moved.IsLoaded());
    // The alias hides the self-move from the compiler, which could warn about it. Assigning an
    // object to itself must not unload the library it holds.
    DynamicLibrary& alias = moved;
    moved = std::move(alias);
    EXPECT_TRUE(moved.IsLoaded());
    DynamicLibrary other(missing);
    EXPECT_FALSE(other.IsLoaded());
    other = std::move(moved);
    EXPECT_TRUE(other.IsLoaded());
    EXPECT_FALSE(moved.IsLoaded());
    other.Unload();
    EXPECT_FALSE(other.IsLoaded());
}

TEST(PlatformLibrary, DetachKeepsTheLibraryLoaded)
{
    const StringView path(reinterpret_cast<const char8_t*>(PLATFORM_TEST_LIBRARY_PATH));
    sys::LibraryHandle handle = nullptr;
    {
        DynamicLibrary library(path);
        ASSERT_TRUE(library.IsLoaded());
        // The handle has to be taken before Detach, because afterwards the object no longer holds
        // it and the test could not release the library.
        handle = library.Handle();
        library.Detach();
        EXPECT_FALSE(library.IsLoaded());
    }
    // Still mapped: asking the loader for it without loading finds it.
    sys::LibraryHandle again = ::dlopen(PLATFORM_TEST_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(again, handle);
    // The loader counts references per library. The RTLD_NOLOAD call added one to the one left by
    // the detached load, so two closes are needed to balance them.
    if (again != nullptr)
    {
        ::dlclose(again);
        ::dlclose(handle);
    }
}
