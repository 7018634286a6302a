#include "Foundation/NetManager/NetworkManager.h"
#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace foundation;
using net::BindScope;
using net::NetworkManager;

TEST(UdpSocket, ReportsItsPortAndCutsLongDatagrams)
{
    net::UdpSocket a(0, BindScope::Loopback), b(0, BindScope::Loopback);
    ASSERT_TRUE(a.IsOpen());
    EXPECT_NE(a.BoundPort(), 0);
    EXPECT_EQ(a.LocalEndpoint(), net::DatagramEndpoint::Udp(net::kLoopbackAddress, a.BoundPort()));
    EXPECT_FALSE(net::DatagramEndpoint().IsValid());
    core::Array<uint8_t> buffer;
    net::DatagramEndpoint from;
    EXPECT_FALSE(b.Receive(from, buffer));
    EXPECT_EQ(buffer.Size(), 0u);
    std::vector<uint8_t> big(3000, 7);
    a.Send(b.LocalEndpoint(), core::Span<const uint8_t>(big.data(), big.size()));
    ASSERT_TRUE(test::WaitUntil([&] { return b.Receive(from, buffer); }, "the datagram to arrive over loopback"));
    EXPECT_EQ(buffer.Size(), net::UdpSocket::kReceiveCapacity);
    EXPECT_EQ(from, a.LocalEndpoint());
}

TEST(NetworkManager, HostsOnLoopbackByDefaultAndFailsOnAHeldPort)
{
    core::UniquePtr<NetworkManager> server =
        NetworkManager::HostServer(core::DefaultAllocator(), 0, false, net::ReliableConfig(), 0);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->Role(), net::NetRole::Server);
    EXPECT_EQ(server->WebSocketBoundPort(), 0);
    EXPECT_EQ(static_cast<net::UdpSocket&>(server->Socket()).Scope(), BindScope::Loopback);
    EXPECT_FALSE(NetworkManager::HostServer(core::DefaultAllocator(), server->BoundPort(), true, net::ReliableConfig(),
                                            0, BindScope::AllInterfaces));
    net::UdpSocket borrowed(0);
    NetworkManager over(borrowed, net::ReliableConfig());
    EXPECT_EQ(over.BoundPort(), 0);
    EXPECT_EQ(over.Role(), net::NetRole::None);
}

TEST(NetworkManager, JoinsOnlyAHostThatResolves)
{
    core::UniquePtr<NetworkManager> client =
        NetworkManager::JoinServer(core::DefaultAllocator(), u8"127.0.0.1", 4000, net::ReliableConfig());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->IsClient());
    EXPECT_EQ(client->ServerEndpoint(), net::DatagramEndpoint::Udp(net::kLoopbackAddress, 4000));
    test::LogRecorder log;
    const char8_t withNul[] = {u8'1', u8'2', u8'7', 0, u8'x'};
    EXPECT_FALSE(NetworkManager::JoinServer(core::DefaultAllocator(), core::StringView(withNul, 5), 1,
                                            net::ReliableConfig()));
    EXPECT_FALSE(NetworkManager::JoinServer(core::DefaultAllocator(), u8"no-such-host.invalid", 1,
                                            net::ReliableConfig()));
    EXPECT_EQ(log.entries.size(), 2u);
}
