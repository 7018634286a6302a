// Every server here listens on 127.0.0.1 only; the clients are raw sockets and the real client
// programs curl and python3. Each test holds at most 64 connections and finishes within seconds.
#include "Foundation/Http/HttpServer.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace foundation;
using http::HttpRequest;
using http::HttpResponse;
using http::HttpServer;
using http::HttpServerConfig;
using http::SseStream;
using httptest::BodyOf;
using httptest::ChildProcess;
using httptest::kLimitSeconds;
using httptest::RawClient;
using httptest::Str;
using httptest::View;

namespace {

struct ServerFixture : ::testing::Test
{
    HttpServer server{core::DefaultAllocator()};

    void StartServer(HttpServerConfig config = {})
    {
        ASSERT_TRUE(server.Start(config));
        ASSERT_TRUE(server.IsRunning());
        ASSERT_EQ(server.BoundIp(), 0x7F000001u);
        ASSERT_NE(server.BoundPort(), 0);
    }

    void AnswerOk()
    {
        server.SetHandler([](const HttpRequest&) {
            return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"ok"));
        });
    }

    std::string Exchange(const std::string& request)
    {
        RawClient client;
        EXPECT_TRUE(client.Exchange(server, request));
        return client.received;
    }
};

using HttpServerTest = ServerFixture;

// Collects the stream a handler made, so the test can write to it.
struct StreamCatch
{
    std::mutex mutex;
    core::RefPtr<SseStream> stream;
    std::string target;

    core::RefPtr<SseStream> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stream;
    }
};

void StreamEverything(HttpServer& server, StreamCatch& caught)
{
    server.SetHandler([](const HttpRequest&) { return core::Optional<HttpResponse>(HttpResponse::EventStream()); });
    server.SetStreamHandler([&caught](const HttpRequest& request, core::RefPtr<SseStream> stream) {
        std::lock_guard<std::mutex> lock(caught.mutex);
        caught.stream = stream;
        caught.target = Str(request.target);
    });
}

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

} // namespace

TEST_F(HttpServerTest, WritesTheHeadAndBodyByteForByte)
{
    StartServer();
    AnswerOk();
    EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), Exchange("GET / HTTP/1.1\r\nHost: localhost:80\r\n\r\n"));
}

TEST_F(HttpServerTest, RefusedRequestsAre400AndTheHandlerNeverSeesThem)
{
    HttpServerConfig config;
    config.maxBodyBytes = 64;
    StartServer(config);
    int handled = 0;
    server.SetHandler([&](const HttpRequest&) {
        ++handled;
        return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"ok"));
    });
    const struct
    {
        const char* request;
        const char* body;
    } cases[] = {
        {"GET / HTTP/2.0\r\n\r\n", "malformed HTTP request"},
        {"POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", "malformed HTTP request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "malformed HTTP request"},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "malformed HTTP request"},
        {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "host not served"},
        {"GET / HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", "host not served"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n", "host not served"},
        {"GET / HTTP/1.1\r\nHost: localhost:\r\n\r\n", "host not served"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request);
        const std::string answer = Exchange(c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n", 0), 0u) << answer;
        EXPECT_EQ(BodyOf(answer), c.body);
    }
    EXPECT_EQ(handled, 0);
    for (const char* host : {"127.0.0.1:8080", "LOCALHOST", "[::1]", "[::1]:1"})
    {
        SCOPED_TRACE(host);
        EXPECT_EQ(BodyOf(Exchange(std::string("GET / HTTP/1.1\r\nHost: ") + host + "\r\n\r\n")), "ok");
    }
}

TEST_F(HttpServerTest, AHeaderThatWouldSplitTheResponseBecomes500)
{
    StartServer();
    std::string value;
    server.SetHandler([&](const HttpRequest&) {
        HttpResponse response = HttpResponse::Text(200, u8"text/plain", u8"secret");
        http::HttpHeader& header = response.headers.EmplaceBack();
        header.name = core::String(u8"X-Echo");
        header.value = core::String(View(value));
        return core::Optional<HttpResponse>(std::move(response));
    });
    for (const std::string& bad : {std::string("a\r\nSet-Cookie: x=1"), std::string("a\nb"), std::string("a\rb"),
                                  std::string("a\0b", 3)})
    {
        value = bad;
        const std::string answer = Exchange("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(answer, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 23\r\n"
                          "Connection: close\r\n\r\ninvalid response header");
    }
}

TEST_F(HttpServerTest, CurlWithoutAHandlerGets404)
{
    HTTP_REQUIRE_PROGRAM(curl, "curl");
    StartServer();
    ChildProcess client;
    ASSERT_TRUE(client.Start({curl, "-sS", "-i", "--max-time", "8", httptest::BaseUrl(server) + "/anything"}));
    ASSERT_TRUE(client.WaitForExit(server));
    EXPECT_EQ(client.ExitCode(), 0);
    const std::string& out = client.Output();
    EXPECT_EQ(out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Content-Type: text/plain\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Length: 21\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
    EXPECT_EQ(BodyOf(out), "no handler registered");
}

TEST_F(HttpServerTest, CurlIsRefusedOversizedChunkedAndForeignHostRequests)
{
    HTTP_REQUIRE_PROGRAM(curl, "curl");
    HttpServerConfig config;
    config.maxBodyBytes = 1u << 20;
    StartServer(config);
    AnswerOk();
    const std::string url = httptest::BaseUrl(server) + "/upload";
    const std::string big = "@" + std::string(::testing::TempDir()) + "http_big_body";
    {
        FILE* file = std::fopen(big.c_str() + 1, "wb");
        ASSERT_NE(file, nullptr);
        const std::string block(4096, 'z');
        for (size_t written = 0; written <= (1u << 20); written += block.size())
            std::fwrite(block.data(), 1, block.size(), file);
        std::fclose(file);
    }
    const std::vector<std::vector<std::string>> requests = {
        {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "8", "--data-binary", big, url},
        {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "8", "-H", "Transfer-Encoding: chunked",
         "--data-binary", "abc", url},
        {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "8", "-H", "Host: evil.example", url},
        {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "8", url},
    };
    const char* expected[] = {"400", "400", "400", "200"};
    for (size_t i = 0; i < requests.size(); ++i)
    {
        SCOPED_TRACE(i);
        ChildProcess client;
        ASSERT_TRUE(client.Start(requests[i]));
        ASSERT_TRUE(client.WaitForExit(server));
        EXPECT_EQ(client.Output(), expected[i]);
    }
    std::remove(big.c_str() + 1);
}

TEST_F(HttpServerTest, CurlFollowsAnEventStreamWrittenFromAnotherThread)
{
    HTTP_REQUIRE_PROGRAM(curl, "curl");
    StartServer();
    StreamCatch caught;
    StreamEverything(server, caught);
    ChildProcess client;
    ASSERT_TRUE(client.Start({curl, "-sS", "-N", "--max-time", "8", httptest::BaseUrl(server) + "/events"}));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            client.Poll();
            return caught.Get() != nullptr;
        },
        kLimitSeconds, "the stream to open"));
    EXPECT_EQ(caught.target, "/events");
    core::RefPtr<SseStream> stream = caught.Get();
    ASSERT_TRUE(stream->WriteEvent(u8"tick", u8"a\nb"));
    std::atomic<bool> written{false};
    std::thread writer([&] { written = stream->WriteComment(u8"ping"); });
    writer.join();
    EXPECT_TRUE(written);
    const std::string expected = "event: tick\ndata: a\ndata: b\n\n: ping\n\n";
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            client.Poll();
            return client.Output().size() >= expected.size();
        },
        kLimitSeconds, "curl to show the event and the comment"));
    EXPECT_EQ(client.Output(), expected);
    stream->Close();
    ASSERT_TRUE(client.WaitForExit(server));
    EXPECT_EQ(client.Output(), expected);
}

TEST_F(HttpServerTest, Python3ReadsAnAnswer)
{
    HTTP_REQUIRE_PROGRAM(python3, "python3");
    StartServer();
    server.SetHandler([](const HttpRequest& request) {
        return core::Optional<HttpResponse>(HttpResponse::Json(200, request.target));
    });
    ChildProcess client;
    const std::string script = "import sys, urllib.request\n"
                               "r = urllib.request.urlopen(sys.argv[1], timeout=8)\n"
                               "sys.stdout.write('%d %s %s' % (r.status, r.headers['Content-Type'], r.read().decode()))\n";
    ASSERT_TRUE(client.Start({python3, "-c", script, httptest::BaseUrl(server) + "/q?x=1"}));
    ASSERT_TRUE(client.WaitForExit(server));
    EXPECT_EQ(client.Output(), "200 application/json /q?x=1");
}

TEST_F(HttpServerTest, EventLinesSplitAtEveryLineBreakAndUnsafeNamesAreRefused)
{
    StartServer();
    StreamCatch caught;
    StreamEverything(server, caught);
    RawClient client;
    ASSERT_TRUE(client.Connect(server));
    ASSERT_TRUE(client.Send(server, "GET /s HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return caught.Get() != nullptr;
        },
        kLimitSeconds, "the stream to open"));
    core::RefPtr<SseStream> stream = caught.Get();
    EXPECT_FALSE(stream->WriteEvent(u8"a\nretry", u8"x"));
    EXPECT_FALSE(stream->WriteEvent(u8"a\rb", u8"x"));
    EXPECT_FALSE(stream->WriteComment(u8"c\ndata: forged"));
    EXPECT_FALSE(stream->WriteComment(u8"c\r"));
    EXPECT_TRUE(stream->WriteEvent(u8"", u8""));
    EXPECT_TRUE(stream->WriteEvent(u8"", u8"a\r\nb\rc\nd\n"));
    EXPECT_TRUE(stream->WriteComment(u8""));
    const std::string expected = kStreamHead + "data: \n\n" + "data: a\ndata: b\ndata: c\ndata: d\ndata: \n\n" + ": \n\n";
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            client.Poll();
            return client.received.size() >= expected.size();
        },
        kLimitSeconds, "the events to arrive"));
    EXPECT_EQ(client.received, expected);

    // The peer hanging up closes the stream for every holder, and the server lets it go.
    client.socket.Close();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return !stream->IsOpen();
        },
        kLimitSeconds, "the stream to see its peer gone"));
    EXPECT_FALSE(stream->WriteComment(u8"late"));
    EXPECT_FALSE(stream->PollLive());
}

TEST_F(HttpServerTest, AStreamWhosePeerDoesNotReadClosesPastItsQueueLimit)
{
    StartServer();
    StreamCatch caught;
    StreamEverything(server, caught);
    RawClient client;
    ASSERT_TRUE(client.Connect(server));
    ASSERT_TRUE(client.Send(server, "GET /s HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return caught.Get() != nullptr;
        },
        kLimitSeconds, "the stream to open"));
    core::RefPtr<SseStream> stream = caught.Get();
    const std::string chunk(65536, 'e');
    int writes = 0;
    // Loopback buffers take some megabytes; the queue then fills to its limit and the stream closes.
    while (stream->WriteEvent(u8"", View(chunk)) && writes < 4096)
        ++writes;
    EXPECT_LT(writes, 4096);
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(stream->WriteComment(u8"after"));
}

TEST_F(HttpServerTest, ADeferredRequestIsAskedAgainAtEachPumpAndAbandonedWhenItsClientLeaves)
{
    StartServer();
    int asked = 0;
    std::vector<std::string> abandoned;
    server.SetHandler([&](const HttpRequest&) {
        ++asked;
        return core::Optional<HttpResponse>();
    });
    server.SetAbandonHandler([&](const HttpRequest& request) { abandoned.push_back(Str(request.target)); });
    RawClient client;
    ASSERT_TRUE(client.Connect(server));
    ASSERT_TRUE(client.Send(server, "GET /later HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return server.PendingRequestCount() == 1;
        },
        kLimitSeconds, "the request to be pending"));
    const int before = asked;
    EXPECT_GE(before, 1);
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(server.Pump(), 0u);
        EXPECT_EQ(asked, before + i);
    }
    EXPECT_EQ(server.PendingRequestCount(), 1u);
    EXPECT_TRUE(abandoned.empty());

    client.socket.Close();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return !abandoned.empty();
        },
        kLimitSeconds, "the abandon handler"));
    EXPECT_EQ(abandoned, std::vector<std::string>{"/later"});
    EXPECT_EQ(server.PendingRequestCount(), 0u);
}

TEST_F(HttpServerTest, ADeferredAnswerGoesOutWhenTheHandlerHasIt)
{
    StartServer();
    bool ready = false;
    server.SetHandler([&](const HttpRequest&) {
        return ready ? core::Optional<HttpResponse>(HttpResponse::Text(202, u8"text/plain", u8"done"))
                     : core::Optional<HttpResponse>();
    });
    RawClient client;
    ASSERT_TRUE(client.Connect(server));
    ASSERT_TRUE(client.Send(server, "GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return server.PendingRequestCount() == 1;
        },
        kLimitSeconds, "the request to be pending"));
    ready = true;
    EXPECT_EQ(server.Pump(), 1u);
    EXPECT_EQ(server.PendingRequestCount(), 0u);
    ASSERT_TRUE(client.ReadToClose(server));
    EXPECT_EQ(client.received.rfind("HTTP/1.1 202 Accepted\r\n", 0), 0u);
    EXPECT_EQ(BodyOf(client.received), "done");
}

TEST_F(HttpServerTest, StopAbandonsPendingRequestsAndClosesStreams)
{
    StartServer();
    std::vector<std::string> abandoned;
    StreamCatch caught;
    server.SetHandler([](const HttpRequest& request) {
        if (Str(request.target) == "/stream")
            return core::Optional<HttpResponse>(HttpResponse::EventStream());
        return core::Optional<HttpResponse>();
    });
    server.SetStreamHandler([&](const HttpRequest&, core::RefPtr<SseStream> stream) {
        std::lock_guard<std::mutex> lock(caught.mutex);
        caught.stream = stream;
    });
    server.SetAbandonHandler([&](const HttpRequest& request) { abandoned.push_back(Str(request.target)); });
    RawClient pending, streaming;
    ASSERT_TRUE(pending.Connect(server));
    ASSERT_TRUE(streaming.Connect(server));
    ASSERT_TRUE(pending.Send(server, "GET /pending HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(streaming.Send(server, "GET /stream HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return server.PendingRequestCount() == 1 && caught.Get() != nullptr;
        },
        kLimitSeconds, "one pending request and one stream"));
    core::RefPtr<SseStream> stream = caught.Get();
    EXPECT_TRUE(stream->IsOpen());

    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.BoundPort(), 0);
    EXPECT_EQ(abandoned, std::vector<std::string>{"/pending"});
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(stream->WriteEvent(u8"x", u8"y"));
    EXPECT_EQ(server.Pump(), 0u);
    // Both clients see their connections closed.
    ASSERT_TRUE(test::WaitUntil([&] { return pending.Poll() && streaming.Poll(); }, kLimitSeconds,
                                "the clients to see the server gone"));
    EXPECT_EQ(streaming.received, kStreamHead);
    EXPECT_TRUE(pending.received.empty());
}

TEST_F(HttpServerTest, AClientThatDoesNotReadAHugeAnswerStallsNoOther)
{
    StartServer();
    const std::string big(4u << 20, 'B');
    bool bigAnswered = false;
    server.SetHandler([&](const HttpRequest& request) {
        if (Str(request.target) == "/big")
        {
            bigAnswered = true;
            return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"application/octet-stream", View(big)));
        }
        return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"small"));
    });
    RawClient hog;
    ASSERT_TRUE(hog.Connect(server));
    ASSERT_TRUE(hog.Send(server, "GET /big HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return bigAnswered;
        },
        kLimitSeconds, "the huge answer to be queued"));
    // The hog reads nothing while another client is served completely.
    RawClient other;
    ASSERT_TRUE(other.Exchange(server, "GET /small HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(BodyOf(other.received), "small");
    // The hog still gets its whole answer once it reads.
    ASSERT_TRUE(hog.ReadToClose(server));
    EXPECT_EQ(BodyOf(hog.received).size(), big.size());
}

TEST_F(HttpServerTest, TheConnectionPastTheLimitIsClosedAtOnce)
{
    StartServer();
    AnswerOk();
    std::vector<RawClient> held(32);
    for (RawClient& client : held)
        ASSERT_TRUE(client.Connect(server));
    RawClient extra;
    ASSERT_TRUE(extra.Connect(server));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return extra.Poll();
        },
        kLimitSeconds, "the connection past the limit to be closed"));
    EXPECT_TRUE(extra.received.empty());
    // The held ones are still served.
    ASSERT_TRUE(held[0].Send(server, "GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(held[0].ReadToClose(server));
    EXPECT_EQ(BodyOf(held[0].received), "ok");
    for (size_t i = 1; i < held.size(); ++i)
        EXPECT_FALSE(held[i].Poll()) << i;
}

TEST_F(HttpServerTest, SilentConnectionsAreDroppedAfterTheRequestTimeout)
{
    HttpServerConfig config;
    config.requestTimeoutMs = 200;
    StartServer(config);
    AnswerOk();
    std::vector<RawClient> silent(32);
    for (RawClient& client : silent)
        ASSERT_TRUE(client.Connect(server));
    // Half of them start a request and never finish it.
    for (size_t i = 0; i < silent.size(); i += 2)
        ASSERT_TRUE(silent[i].Send(server, "GET / HTTP/1.1\r\nHost: 127"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            bool all = true;
            for (RawClient& client : silent)
                all = client.Poll() && all;
            return all;
        },
        kLimitSeconds, "the silent connections to be dropped"));
    for (RawClient& client : silent)
        EXPECT_TRUE(client.received.empty());
    RawClient late;
    ASSERT_TRUE(late.Exchange(server, "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(BodyOf(late.received), "ok");
}

TEST_F(HttpServerTest, StartFailsOnAHeldPortAndRestartsCleanly)
{
    StartServer();
    HttpServer second(core::DefaultAllocator());
    HttpServerConfig config;
    config.port = server.BoundPort();
    EXPECT_FALSE(second.Start(config));
    EXPECT_FALSE(second.IsRunning());
    EXPECT_EQ(second.BoundPort(), 0);
    EXPECT_EQ(second.Pump(), 0u);

    AnswerOk();
    StartServer(); // restarts on a new port
    EXPECT_EQ(BodyOf(Exchange("GET / HTTP/1.1\r\n\r\n")), "ok");
}
