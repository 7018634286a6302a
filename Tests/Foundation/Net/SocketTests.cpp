// Every socket here is bound to 127.0.0.1: nothing outside this machine can reach a test.
#include "Foundation/Net/DatagramSocket.h"
#include "Foundation/Net/TcpSocket.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace foundation;
using net::BindScope;
using net::DatagramEndpoint;
using net::TcpListener;
using net::TcpSocket;
using net::UdpSocket;

namespace {

// Counts the entries of Linux's per-process descriptor directory. Reading the directory itself
// opens a descriptor, which is counted too, so just the difference between two calls means
// anything.
int OpenDescriptors()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        (void)entry;
        ++count;
    }
    return count;
}

// Repeats every 251 bytes, which does not line up with power-of-two buffer sizes, so data shifted
// by a whole buffer fails to match. With seed 3 it begins 3, 134, 14. Seeds that differ by a
// multiple of 251 give the same bytes.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t((i * 131 + seed) % 251);
    return bytes;
}

// A connected pair over a loopback listener: the client's connect has completed and the server
// side is accepted.
struct LoopbackPair
{
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // Connect reads the chosen one back through BoundPort.
    TcpListener listener{0, true};
    TcpSocket client;
    TcpSocket server;

    ::testing::AssertionResult Connect()
    {
        if (!listener.IsOpen())
            return ::testing::AssertionFailure() << "the listener did not open";
        // An open socket here means just that the connect has started. ConnectStatus is 0 while it
        // is under way, 1 once connected and -1 for a socket that is not open.
        client = TcpSocket::Connect(u8"127.0.0.1", listener.BoundPort());
        if (!client.IsOpen())
            return ::testing::AssertionFailure() << "the connect did not start";
        ::testing::AssertionResult accepted = test::WaitUntil(
            [&] {
                // Accept does not wait: it returns a closed socket when nothing is pending, so it
                // is polled. Once a connection is held it is not asked again, which would
                // overwrite the accepted socket.
                if (!server.IsOpen())
                    server = listener.Accept();
                return server.IsOpen();
            },
            "the listener to accept the connection");
        if (!accepted)
            return accepted;
        // A status other than 0 ends the wait, a failed connect included, so success here does not
        // by itself mean connected. A test that depends on that checks for status 1.
        return test::WaitUntil([&] { return client.ConnectStatus() != 0; }, "the connect to complete");
    }
};

} // namespace

TEST(DatagramEndpoint, ComparesTheWholeValueAndZeroNamesNobody)
{
    EXPECT_EQ(DatagramEndpoint::Udp(net::kLoopbackAddress, 7), DatagramEndpoint::Udp(0x7F000001, 7));
    EXPECT_NE(DatagramEndpoint::Udp(net::kLoopbackAddress, 7), DatagramEndpoint::Udp(net::kLoopbackAddress, 8));
    // The address sits above the 16-bit port: 0x7F000001 shifted left by 16, plus 0x1234.
    EXPECT_EQ(DatagramEndpoint::Udp(0x7F000001, 0x1234).value, 0x7F0000011234ull);
    EXPECT_FALSE(DatagramEndpoint().IsValid());
    EXPECT_TRUE(DatagramEndpoint{1}.IsValid());
}

TEST(UdpSocket, ReportsTheAddressItIsBoundTo)
{
    UdpSocket socket(0, BindScope::Loopback);
    ASSERT_TRUE(socket.IsOpen());
    EXPECT_NE(socket.BoundPort(), 0);
    EXPECT_EQ(socket.LocalEndpoint(), DatagramEndpoint::Udp(net::kLoopbackAddress, socket.BoundPort()));
    // A socket on every interface is bound to the any-address, not to loopback.
    const DatagramEndpoint any = net::BoundEndpoint(BindScope::AllInterfaces, 4321);
    EXPECT_EQ(any.Address(), 0u);
    EXPECT_EQ(any.Port(), 4321);
}

TEST(UdpSocket, ASecondSocketCannotTakeAHeldPort)
{
    UdpSocket first(0, BindScope::Loopback);
    ASSERT_TRUE(first.IsOpen());
    // Asks for the very port the first socket was given, unlike 0, which would pick another.
    UdpSocket second(first.BoundPort(), BindScope::Loopback);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.BoundPort(), 0);
    // A socket that did not open does nothing.
    const uint8_t byte = 1;
    second.Send(first.LocalEndpoint(), core::Span<const uint8_t>(&byte, 1));
    core::Array<uint8_t> buffer;
    DatagramEndpoint from;
    EXPECT_FALSE(second.Receive(from, buffer));
}

TEST(UdpSocket, ReceivesOneDatagramCutTo2048BytesAndNothingWhenNoneWaits)
{
    UdpSocket sender(0, BindScope::Loopback), receiver(0, BindScope::Loopback);
    ASSERT_TRUE(sender.IsOpen() && receiver.IsOpen());
    core::Array<uint8_t> buffer;
    // Filled beforehand, so that the size check below shows a receive with nothing waiting also
    // empties the buffer.
    buffer.Resize(5, uint8_t(9));
    DatagramEndpoint from;
    EXPECT_FALSE(receiver.Receive(from, buffer));
    EXPECT_EQ(buffer.Size(), 0u);

    const std::vector<uint8_t> big = Pattern(3000, 3);
    sender.Send(receiver.LocalEndpoint(), core::Span<const uint8_t>(big.data(), big.size()));
    // Polled because Receive returns at once, whether or not the datagram has arrived yet.
    ASSERT_TRUE(test::WaitUntil([&] { return receiver.Receive(from, buffer); }, "the datagram to arrive"));
    ASSERT_EQ(buffer.Size(), 2048u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), std::vector<uint8_t>(big.begin(), big.begin() + 2048));
    EXPECT_EQ(from, sender.LocalEndpoint());
    // The 952 bytes beyond 2048 are dropped; they must not come out as a second datagram.
    EXPECT_FALSE(receiver.Receive(from, buffer));
}

TEST(UdpSocket, ABatchHoldsItsSendsUntilItEndsAndEverythingArrivesInOrder)
{
    // Sends and receives go to the system in groups; what a peer sees must be what single calls
    // would have given it: every datagram, whole (up to the receive size), in the order sent.
    UdpSocket sender(0, BindScope::Loopback), receiver(0, BindScope::Loopback);
    ASSERT_TRUE(sender.IsOpen() && receiver.IsOpen());
    core::Array<uint8_t> buffer;
    DatagramEndpoint from;
    std::vector<std::vector<uint8_t>> expected;

    sender.BeginBatch();
    for (uint32_t i = 0; i < 5; ++i)
    {
        // Sizes 1 to 5 with different seeds, so a lost, merged or swapped datagram shows up in the
        // length as well as the bytes.
        expected.push_back(Pattern(i + 1, uint8_t(i)));
        sender.Send(receiver.LocalEndpoint(), core::Span<const uint8_t>(expected.back().data(), expected.back().size()));
    }
    EXPECT_FALSE(receiver.Receive(from, buffer)) << "a held send left before the batch ended";
    sender.EndBatch();

    // More than a batch holds, with a datagram too long to hold in the middle: it goes on its own,
    // after the ones held before it.
    sender.BeginBatch();
    for (uint32_t i = 5; i < 45; ++i)
    {
        // Forty sends of 105 to 144 bytes, except number 25 with 3000. That one must not overtake
        // those held before it.
        expected.push_back(Pattern(i == 25 ? 3000 : 100 + i, uint8_t(i)));
        sender.Send(receiver.LocalEndpoint(), core::Span<const uint8_t>(expected.back().data(), expected.back().size()));
    }
    sender.EndBatch();

    // Reads back both batches, 45 datagrams in all, so order is also checked across the boundary
    // between them.
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ASSERT_TRUE(test::WaitUntil([&] { return receiver.Receive(from, buffer); }, "the next datagram")) << i;
        // The 3000-byte datagram is cut to the receive capacity; the others arrive whole.
        const size_t kept = std::min<size_t>(expected[i].size(), UdpSocket::kReceiveCapacity);
        ASSERT_EQ(buffer.Size(), kept) << i;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected[i].begin())) << i;
        EXPECT_EQ(from, sender.LocalEndpoint());
    }
    EXPECT_FALSE(receiver.Receive(from, buffer));
}

TEST(UdpSocket, RunsOfEqualDatagramsInABatchArriveAsTheSameSeparateDatagrams)
{
    // Equal lengths to one address leave together; each receiver must still see every datagram on
    // its own, with its own bytes, in the order sent: runs broken by another address, by a longer
    // datagram, after a shorter one, and by one too long to share a frame.
    UdpSocket sender(0, BindScope::Loopback), first(0, BindScope::Loopback), second(0, BindScope::Loopback);
    ASSERT_TRUE(sender.IsOpen() && first.IsOpen() && second.IsOpen());
    struct Planned
    {
        UdpSocket* to;
        size_t size;
    };
    // In order: three equal lengths closed by a shorter one, a fresh start after it, a change of
    // address and back, a longer datagram after a shorter, two of one byte, two of 1600 that
    // exceed a usual 1500-byte Ethernet frame, and a last short run to the other address. The
    // first receiver gets 11 and the second 5.
    const Planned plan[] = {{&first, 1000}, {&first, 1000}, {&first, 1000}, {&first, 400},  {&first, 1000},
                            {&second, 1000}, {&second, 1000}, {&first, 1000}, {&first, 1200}, {&first, 1},
                            {&first, 1},     {&first, 1600}, {&first, 1600}, {&second, 7},   {&second, 7},
                            {&second, 7}};
    std::vector<std::vector<uint8_t>> toFirst, toSecond;
    sender.BeginBatch();
    uint32_t seed = 0;
    for (const Planned& p : plan)
    {
        // The seed changes with every datagram, so two of equal length still differ and a swap
        // inside a run is caught.
        std::vector<uint8_t>& bytes = (p.to == &first ? toFirst : toSecond).emplace_back(Pattern(p.size, ++seed));
        sender.Send(p.to->LocalEndpoint(), core::Span<const uint8_t>(bytes.data(), bytes.size()));
    }
    sender.EndBatch();

    // The receivers are drained one after the other: order is promised per receiver, and nothing
    // is checked between the two.
    for (const auto& each : {std::pair{&first, &toFirst}, std::pair{&second, &toSecond}})
    {
        UdpSocket* socket = each.first;
        const std::vector<std::vector<uint8_t>>* expected = each.second;
        core::Array<uint8_t> buffer;
        DatagramEndpoint from;
        for (size_t i = 0; i < expected->size(); ++i)
        {
            ASSERT_TRUE(test::WaitUntil([&] { return socket->Receive(from, buffer); }, "the next datagram")) << i;
            ASSERT_EQ(buffer.Size(), (*expected)[i].size()) << i;
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), (*expected)[i].begin())) << i;
            EXPECT_EQ(from, sender.LocalEndpoint());
        }
        EXPECT_FALSE(socket->Receive(from, buffer));
        EXPECT_FALSE(socket->Receive(from, buffer));
    }
}

TEST(TcpListener, BindsToLoopbackAndAcceptsNothingWhenNothingIsPending)
{
    TcpListener listener(0, true);
    ASSERT_TRUE(listener.IsOpen());
    EXPECT_NE(listener.BoundPort(), 0);
    EXPECT_EQ(listener.BoundIp(), 0x7F000001u);
    // Returns at once with a closed socket instead of waiting for a client.
    const TcpSocket none = listener.Accept();
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.ConnectStatus(), -1);
}

TEST(TcpSocket, CarriesDataBothWaysUntilThePeerCloses)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.Connect());
    EXPECT_EQ(pair.client.ConnectStatus(), 1);

    // 64 KiB each way, pumped together so neither side waits on a full buffer the other must drain.
    struct Direction
    {
        // References to the pair's sockets, so the two directions drive the same two sockets from
        // opposite ends and must not outlive the pair.
        TcpSocket& from;
        TcpSocket& to;
        std::vector<uint8_t> data;
        size_t sent = 0;
        std::vector<uint8_t> received;
        bool failed = false;

        // One send attempt and one receive per call. It returns true on failure as well, so a
        // broken connection ends the wait early; `failed` has to be checked afterwards.
        bool Step()
        {
            if (sent < data.size())
            {
                const int64_t n = from.Send(core::Span<const uint8_t>(data.data() + sent, data.size() - sent));
                failed = failed || n < 0;
                // A send may take part of the data or none. If 20000 of 65536 bytes are taken, the
                // next call continues at offset 20000; 0 just means try again.
                sent += n > 0 ? size_t(n) : 0;
            }
            uint8_t chunk[4096];
            const int64_t n = to.Receive(core::Span<uint8_t>(chunk, sizeof chunk));
            failed = failed || n < 0;
            if (n > 0)
                received.insert(received.end(), chunk, chunk + n);
            return failed || received.size() >= data.size();
        }
    };
    Direction up{pair.client, pair.server, Pattern(65536, 1)};
    Direction down{pair.server, pair.client, Pattern(65536, 2)};
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // Both directions are stepped before their results are combined. Writing the calls
            // inside the && would skip the second while the first is unfinished, and the bytes
            // going the other way would not be drained.
            const bool upDone = up.Step();
            const bool downDone = down.Step();
            return upDone && downDone;
        },
        "64 KiB to cross each way"));
    EXPECT_FALSE(up.failed);
    EXPECT_FALSE(down.failed);
    EXPECT_EQ(up.received, up.data);
    EXPECT_EQ(down.received, down.data);

    pair.server.Close();
    EXPECT_FALSE(pair.server.IsOpen());
    uint8_t byte = 0;
    int64_t last = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // Receive gives 0 while nothing has come and -1 once the peer has closed. All the data
            // was read above, so the first result other than 0 must be the close.
            last = pair.client.Receive(core::Span<uint8_t>(&byte, 1));
            return last != 0;
        },
        "the close to reach the client"));
    EXPECT_EQ(last, -1);
}

TEST(TcpSocket, HostTextThatCannotBeReachedGivesAClosedSocketHoldingNothing)
{
    TcpListener listener(0, true);
    ASSERT_TRUE(listener.IsOpen());
    // Taken after the listener is open, so its descriptor is part of the baseline.
    const int before = OpenDescriptors();
    // One byte over the limit, the shortest host text that is too long.
    const std::string tooLong(TcpSocket::kMaxHostBytes + 1, 'a');
    // The part before the NUL names the listener: it must not be the part looked up.
    const char8_t withNul[] = {u8'1', u8'2', u8'7', u8'.', u8'0', u8'.', u8'0', u8'.', u8'1', 0, u8'x'};
    // The last entry is given its full length of 11 bytes, NUL and `x` included; a view that
    // stopped at the NUL would be the listener's own valid address.
    const core::StringView hosts[] = {
        u8"no-such-host.invalid",
        core::StringView(),
        core::StringView(reinterpret_cast<const char8_t*>(tooLong.data()), tooLong.size()),
        core::StringView(withNul, sizeof withNul),
    };
    for (const core::StringView host : hosts)
    {
        {
            TcpSocket socket = TcpSocket::Connect(host, host.IsEmpty() ? 80 : listener.BoundPort());
            EXPECT_FALSE(socket.IsOpen()) << host.Size() << "-byte host";
            EXPECT_EQ(socket.ConnectStatus(), -1);
        }
        // The socket's scope has ended, so the count must be back at the baseline whether a failed
        // connect opened a descriptor or not.
        EXPECT_EQ(OpenDescriptors(), before);
    }
    // No attempt may have reached the listener, in particular not the host with the NUL in it.
    EXPECT_FALSE(listener.Accept().IsOpen());
}

TEST(TcpSocket, MovingHandsTheHandleOverAndTheMovedFromClosesNothing)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.Connect());
    const core::sys::SocketHandle handle = pair.client.Handle();

    // Kept on the heap so that the moved-from socket can be destroyed at a chosen point, with the
    // descriptors counted on either side.
    auto source = std::make_unique<TcpSocket>(static_cast<TcpSocket&&>(pair.client));
    EXPECT_FALSE(pair.client.IsOpen());
    TcpSocket target(static_cast<TcpSocket&&>(*source));
    EXPECT_FALSE(source->IsOpen());
    EXPECT_EQ(target.Handle(), handle);
    const int before = OpenDescriptors();
    source.reset();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(target.ConnectStatus(), 1);

    // Self-assignment keeps the handle; assigning over an open socket closes what it held.
    TcpSocket& alias = target;
    target = static_cast<TcpSocket&&>(alias);
    EXPECT_EQ(target.Handle(), handle);
    EXPECT_EQ(OpenDescriptors(), before);
    // The client's handle, held by `target` until now, is closed here, while the server's changes
    // owner: one descriptor fewer.
    target = static_cast<TcpSocket&&>(pair.server);
    EXPECT_FALSE(pair.server.IsOpen());
    EXPECT_EQ(OpenDescriptors(), before - 1);
    target.Close();
    EXPECT_EQ(OpenDescriptors(), before - 2);
    // A second Close must do nothing. Closing the old number again could hit an unrelated
    // descriptor that has since been given the same number.
    target.Close();
    EXPECT_EQ(OpenDescriptors(), before - 2);
}
