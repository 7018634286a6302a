// A client endpoint as its player lives it: told once how its connection ended and left with no
// role, a network clock that keeps up with the server's, names looked up without holding the
// caller, and the addresses no peer has refused.
#include "NetManagerTestSupport.h"
#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace foundation;
using namespace nmtest;
using net::NetworkManager;

namespace {

std::string AddressText(const net::DatagramEndpoint& e)
{
    const uint32_t a = e.Address();
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF) + ":" + std::to_string(e.Port());
}

std::vector<std::string> NetLines(const test::LogRecorder& log, core::LogLevel level)
{
    std::vector<std::string> lines;
    for (const auto& entry : log.entries)
        if (entry.category == "Net" && entry.level == level)
            lines.push_back(entry.message);
    return lines;
}

// A resolver that holds every lookup until the test answers it, so "the name server has not
// answered yet" lasts exactly as long as the test wants.
struct HeldResolver
{
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool answered = false;
    static inline uint32_t answer = 0; // 0: no address
    static inline int waiting = 0;

    static bool Lookup(const char*, uint32_t* address)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [] { return answered; });
        --waiting;
        changed.notify_all();
        *address = answer;
        return answer != 0;
    }
    static void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        answered = false;
        answer = 0;
    }
    static void Answer(uint32_t address)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answered = true;
        answer = address;
        changed.notify_all();
    }
    static int Waiting()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
};

// Installs the held resolver for one test and answers whatever still waits when it ends, so no
// lookup thread outlives the test.
struct HeldResolverScope
{
    NetworkManager::HostResolver previous;
    HeldResolverScope() : previous((HeldResolver::Reset(), NetworkManager::SetHostResolver(&HeldResolver::Lookup))) {}
    ~HeldResolverScope()
    {
        HeldResolver::Answer(0);
        EXPECT_TRUE(test::WaitUntil([] { return NetworkManager::LookupsInFlight() == 0; }, test::kEventSeconds,
                                    "every lookup thread to end"));
        NetworkManager::SetHostResolver(previous);
    }
};

// Pumps both until the client has heard Connected from its server.
::testing::AssertionResult Connects(NetworkManager& server, NetworkManager& client)
{
    std::vector<Seen> clientSeen;
    return test::WaitUntil(
        [&] {
            server.UpdateTransport(16.0f);
            client.UpdateTransport(16.0f, Recorder(clientSeen));
            return Has(clientSeen, net::NetEventKind::Connected);
        },
        test::kEventSeconds, "the client to connect");
}

} // namespace

TEST(NetworkManagerClient, SaysOnceHowItsConnectionEndedAndIsNoClientAfterwards)
{
    enum class Cut
    {
        NoServer,
        ServerSilent,
        ServerCloses,
    };
    const struct
    {
        const char* name;
        Cut cut;
        net::ClientEnding ending;
        std::string (*line)(const std::string& address);
    } rows[] = {
        {"nobody answers the connect", Cut::NoServer, net::ClientEnding::Unreachable,
         [](const std::string& a) { return "could not reach " + a + " (no answer for 5 s)"; }},
        {"the server goes quiet", Cut::ServerSilent, net::ClientEnding::TimedOut,
         [](const std::string& a) { return "lost the connection to " + a + " (no answer for 5 s)"; }},
        {"the server closes the connection", Cut::ServerCloses, net::ClientEnding::Closed,
         [](const std::string& a) { return "lost the connection to " + a + " (the host closed it)"; }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Without a connect, the server is never stepped: it hears the requests and never answers.
        SimPair pair;
        if (row.cut != Cut::NoServer)
        {
            const uint32_t peer = pair.Connect();
            ASSERT_NE(peer, 0u);
            ASSERT_EQ(pair.client.Session().PeerCount(), 1u);
            if (row.cut == Cut::ServerCloses)
                pair.server.Session().Disconnect(peer);
        }
        const std::string address = AddressText(pair.client.ServerEndpoint());
        test::LogRecorder log;
        // Past the time-out, and as long again: the line comes once.
        for (int i = 0; i < 700; ++i)
        {
            pair.network.Advance(16.0f);
            if (row.cut == Cut::ServerCloses)
                pair.server.Update(16.0f);
            pair.client.Update(16.0f, Recorder(pair.clientEvents));
        }
        EXPECT_EQ(pair.client.Role(), net::NetRole::None);
        EXPECT_FALSE(pair.client.IsClient());
        EXPECT_EQ(pair.client.Session().PeerCount(), 0u);
        EXPECT_EQ(pair.client.Session().Ending(), row.ending);
        EXPECT_EQ(NetLines(log, core::LogLevel::Warning), std::vector<std::string>{row.line(address)});

        // A new connect is a client again with nothing to report.
        pair.client.ConnectTo(pair.serverSocket->LocalEndpoint());
        EXPECT_TRUE(pair.client.IsClient());
        EXPECT_EQ(pair.client.Session().Ending(), net::ClientEnding::None);
    }
}

// Both ends run their frames on their own grids, as two players do: the server every `serverStep`,
// the client at 60 Hz a few milliseconds off the server's phase, 10 ms apart each way. The client's
// network time, read in its frame, is set against the server's clock at that moment.
TEST(NetworkManagerClient, TheNetworkClockAgreesWithTheServersAtThirtyAndSixtyHertz)
{
    for (const double serverHz : {30.0, 60.0})
    {
        SCOPED_TRACE(serverHz);
        net::SimConditions conditions;
        conditions.latencyMs = 10.0f;
        SimPair pair(conditions);
        const double clientStep = 1000.0 / 60.0;
        double serverAt = 0.0, clientAt = 0.0, serverNext = 1000.0 / serverHz, clientNext = 7.0;
        double sum = 0.0, worst = 0.0;
        int samples = 0;
        for (int ms = 1; ms <= 12000; ++ms)
        {
            pair.network.Advance(1.0f);
            const double now = double(ms);
            if (now >= serverNext)
            {
                pair.server.Update(float(now - serverAt));
                serverAt = now;
                serverNext += 1000.0 / serverHz;
            }
            if (now >= clientNext)
            {
                pair.client.Update(float(now - clientAt));
                clientAt = now;
                clientNext += clientStep;
                if (now > 4000.0 && pair.client.Session().HasClockSync())
                {
                    const double error = pair.client.Session().NetworkTimeMs() - now;
                    sum += error;
                    worst = std::fmax(worst, std::fabs(error));
                    ++samples;
                }
            }
        }
        ASSERT_GT(samples, 100);
        const double mean = sum / samples;
        std::printf("[ clock ] %.0f Hz server: mean %+.2f ms, worst %.2f ms over %d client frames\n", serverHz, mean,
                    worst, samples);
        EXPECT_LE(std::fabs(mean), 5.0);
    }
}

TEST(NetworkManagerClient, RefusesAddressesNoPeerHasAndQuotesAHostToItsCap)
{
    const std::string longName(10000, 'n');
    const struct
    {
        const char* name;
        std::string host;
        std::string line;
    } rows[] = {
        {"every address", "0.0.0.0", "host '0.0.0.0' is not an address a game peer can have (InvalidArgument)"},
        {"broadcast", "255.255.255.255",
         "host '255.255.255.255' is not an address a game peer can have (InvalidArgument)"},
        {"a 10 KB name", longName,
         "host '" + longName.substr(0, NetworkManager::kMaxHostBytes) + "...' does not resolve to an IPv4 address"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        test::LogRecorder log;
        EXPECT_FALSE(NetworkManager::JoinServer(
            core::DefaultAllocator(),
            core::StringView(reinterpret_cast<const char8_t*>(row.host.data()), row.host.size()), 7777,
            net::ReliableConfig()));
        EXPECT_EQ(NetLines(log, core::LogLevel::Error), std::vector<std::string>{row.line});
    }
    // A name that turns out to be one of them is refused when its answer comes.
    HeldResolverScope held;
    test::LogRecorder log;
    core::UniquePtr<NetworkManager> client =
        NetworkManager::JoinServer(core::DefaultAllocator(), u8"everyone.example", 7777, net::ReliableConfig());
    ASSERT_TRUE(client);
    HeldResolver::Answer(0xFFFFFFFFu);
    ASSERT_TRUE(WaitForLookup(*client));
    EXPECT_FALSE(client->IsClient());
    EXPECT_EQ(NetLines(log, core::LogLevel::Error),
              std::vector<std::string>{
                  "host 'everyone.example' is not an address a game peer can have (InvalidArgument)"});
}

TEST(NetworkManagerClient, ANameIsLookedUpWhileTheCallerGoesOnAndConnectsWhenItAnswers)
{
    core::UniquePtr<NetworkManager> server =
        NetworkManager::HostServer(core::DefaultAllocator(), 0, false, net::ReliableConfig(), 0);
    ASSERT_TRUE(server);
    HeldResolverScope held;
    core::UniquePtr<NetworkManager> client =
        NetworkManager::JoinServer(core::DefaultAllocator(), u8"courtyard.example", server->BoundPort(),
                                   net::ReliableConfig());
    // JoinServer came back while the name server has not answered; the client pumps on meanwhile.
    ASSERT_TRUE(client);
    ASSERT_TRUE(test::WaitUntil([] { return HeldResolver::Waiting() == 1; }, test::kEventSeconds,
                                "the lookup to reach the name server"));
    for (int i = 0; i < 10; ++i)
        client->UpdateTransport(16.0f);
    EXPECT_TRUE(client->IsResolving());
    EXPECT_TRUE(client->IsClient());
    EXPECT_EQ(client->Session().PeerCount(), 0u);
    EXPECT_FALSE(client->ServerEndpoint().IsValid());

    HeldResolver::Answer(net::kLoopbackAddress);
    ASSERT_TRUE(Connects(*server, *client));
    EXPECT_EQ(client->ServerEndpoint(), net::DatagramEndpoint::Udp(net::kLoopbackAddress, server->BoundPort()));
}

// One lookup an endpoint: a new name or an address given meanwhile replaces the one still running,
// whose late answer changes nothing.
TEST(NetworkManagerClient, AnAddressGivenWhileALookupRunsWinsOverItsLateAnswer)
{
    core::UniquePtr<NetworkManager> server =
        NetworkManager::HostServer(core::DefaultAllocator(), 0, false, net::ReliableConfig(), 0);
    ASSERT_TRUE(server);
    HeldResolverScope held;
    core::UniquePtr<NetworkManager> client =
        NetworkManager::JoinServer(core::DefaultAllocator(), u8"first.example", 9, net::ReliableConfig());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->ConnectToHost(u8"second.example", 9));
    ASSERT_TRUE(test::WaitUntil([] { return HeldResolver::Waiting() == 2; }, test::kEventSeconds,
                                "both lookups to reach the name server"));
    ASSERT_TRUE(client->ConnectToHost(u8"127.0.0.1", server->BoundPort()));
    EXPECT_FALSE(client->IsResolving());
    HeldResolver::Answer(0);
    ASSERT_TRUE(test::WaitUntil([] { return NetworkManager::LookupsInFlight() == 0; }, test::kEventSeconds,
                                "the lookups to end"));
    ASSERT_TRUE(Connects(*server, *client));
    EXPECT_TRUE(client->IsClient());
    EXPECT_EQ(client->Session().Ending(), net::ClientEnding::None);
}

TEST(NetworkManagerClient, LookupsWaitingOnASilentNameServerAreCappedAndOutliveTheirEndpoints)
{
    HeldResolverScope held;
    test::LogRecorder log;
    // Each join replaces the last, as a script joining again and again does; the closed
    // endpoints' lookups still wait.
    for (uint32_t i = 0; i < NetworkManager::kMaxLookupsInFlight; ++i)
    {
        core::UniquePtr<NetworkManager> client =
            NetworkManager::JoinServer(core::DefaultAllocator(), u8"silent.example", 7777, net::ReliableConfig());
        ASSERT_TRUE(client) << i;
    }
    ASSERT_TRUE(test::WaitUntil([] { return HeldResolver::Waiting() == int(NetworkManager::kMaxLookupsInFlight); },
                                test::kEventSeconds, "every lookup to reach the name server"));
    EXPECT_FALSE(NetworkManager::JoinServer(core::DefaultAllocator(), u8"silent.example", 7777, net::ReliableConfig()));
    const std::vector<std::string> errors = NetLines(log, core::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("still waiting"), std::string::npos) << errors[0];

    // Once they answer, joins look up again.
    HeldResolver::Answer(0);
    ASSERT_TRUE(test::WaitUntil([] { return NetworkManager::LookupsInFlight() == 0; }, test::kEventSeconds,
                                "the lookups to end"));
    EXPECT_TRUE(NetworkManager::JoinServer(core::DefaultAllocator(), u8"silent.example", 7777, net::ReliableConfig()));
}

// The host moved its entity before anyone joined; the joined player shows it there from the
// first step that applied the server's state, and never anything else before (no default x).
TEST(NetworkManagerClient, AJoinedPlayerShowsTheHostsStateFromItsFirstReplicatedStep)
{
    constexpr core::Guid kLantern{0x1A27, 0xE2};
    SimPair pair;
    World host, joined;
    const scene::EntityHandle hostLantern = host.Authored(kLantern);
    const scene::EntityHandle joinedLantern = joined.Authored(kLantern);
    host.MoveX(hostLantern, 2.0f);
    joined.MoveX(joinedLantern, 2.0f); // where the scene file has it, on both sides
    pair.server.SetReplicatedScene(host.scene.get());
    pair.client.SetReplicatedScene(joined.scene.get());
    for (int i = 0; i < 20; ++i)
        pair.server.Update(16.0f);
    host.MoveX(hostLantern, 3.5f);
    std::vector<float> shown;
    bool replicated = false;
    for (int i = 0; i < 120; ++i)
    {
        pair.network.Advance(16.0f);
        pair.server.Update(16.0f);
        pair.network.Advance(0.0f);
        pair.client.UpdateTransport(16.0f);
        replicated = replicated || joined.network->Get(joinedLantern) == nullptr ||
                     pair.client.Interpolation().FindTimeline(joined.network->Get(joinedLantern)->id,
                                                              net::ReplicationTypeHash(u8"net.Transform")) != nullptr;
        pair.client.UpdateReplication();
        shown.push_back(joined.X(joinedLantern));
        if (replicated)
            break;
    }
    ASSERT_TRUE(replicated);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_TRUE(shown[i] == 2.0f || shown[i] == 3.5f) << "step " << i << " showed x = " << shown[i];
    EXPECT_EQ(shown.back(), 3.5f);
}

// A joining peer's first state of a big scene is larger than one transport message may be: it
// arrives whole, in several messages, and nothing the transport would refuse is sent.
TEST(NetworkManagerClient, AStateLargerThanOneMessageReachesItsPeerWhole)
{
    constexpr int kEntities = 4600;
    World host, joined;
    std::vector<scene::EntityHandle> hostEntities, joinedEntities;
    for (int i = 0; i < kEntities; ++i)
    {
        const core::Guid id{0xB16, uint64_t(i + 1)};
        hostEntities.push_back(host.Authored(id));
        joinedEntities.push_back(joined.Authored(id));
        host.MoveX(hostEntities.back(), 1.0f + 0.001f * float(i));
    }
    {
        // What one capture for a fresh peer holds, without a byte limit.
        net::StateReplication replication;
        replication.AssignSceneNetworkIds(*host.scene);
        net::CaptureEntityTransforms(*host.scene);
        net::BitWriter whole;
        replication.CaptureDelta(*host.scene, 1, whole);
        ASSERT_GT(whole.Data().Size(), 300u * 1024u);
    }
    SimPair pair;
    pair.server.SetReplicatedScene(host.scene.get());
    pair.client.SetReplicatedScene(joined.scene.get());
    test::LogRecorder log;
    const auto allThere = [&] {
        for (int i = 0; i < kEntities; ++i)
            if (joined.X(joinedEntities[size_t(i)]) != 1.0f + 0.001f * float(i))
                return false;
        return true;
    };
    bool there = false;
    for (int i = 0; i < 400 && !there; ++i)
    {
        pair.Step();
        there = allThere();
    }
    EXPECT_TRUE(there);
    for (const auto& entry : log.entries)
        EXPECT_LT(entry.level, core::LogLevel::Warning) << entry.message;
}

// A client that joins a second host after the first went shows the second host's state, though
// that host's clock is far behind the first one's.
TEST(NetworkManagerClient, AClientJoiningAnotherHostShowsThatHostsState)
{
    constexpr core::Guid kLantern{0x1A27, 0xE3};
    net::SimDatagramNetwork network(core::DefaultAllocator(), net::SimConditions());
    net::SimDatagramSocket* firstSocket = network.CreateSocket();
    net::SimDatagramSocket* secondSocket = network.CreateSocket();
    NetworkManager first(*firstSocket, net::ReliableConfig()), second(*secondSocket, net::ReliableConfig());
    NetworkManager client(*network.CreateSocket(), net::ReliableConfig());
    World firstWorld, secondWorld, joined;
    firstWorld.MoveX(firstWorld.Authored(kLantern), 3.5f);
    secondWorld.MoveX(secondWorld.Authored(kLantern), -1.0f);
    const scene::EntityHandle lantern = joined.Authored(kLantern);
    first.SetReplicatedScene(firstWorld.scene.get());
    second.SetReplicatedScene(secondWorld.scene.get());
    client.SetReplicatedScene(joined.scene.get());
    first.StartServer(false);
    second.StartServer(false);
    const auto step = [&](NetworkManager& host, int steps) {
        for (int i = 0; i < steps; ++i)
        {
            network.Advance(16.0f);
            host.Update(16.0f);
            network.Advance(0.0f);
            client.Update(16.0f);
        }
    };
    for (int i = 0; i < 600; ++i) // the first host has run for a while
        first.Update(16.0f);
    client.ConnectTo(firstSocket->LocalEndpoint());
    step(first, 60);
    ASSERT_EQ(joined.X(lantern), 3.5f);

    client.ConnectTo(secondSocket->LocalEndpoint());
    step(second, 60);
    EXPECT_EQ(client.Session().PeerCount(), 1u);
    EXPECT_EQ(joined.X(lantern), -1.0f);
}
