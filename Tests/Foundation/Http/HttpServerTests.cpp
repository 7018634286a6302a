// Every server here listens on 127.0.0.1 only; the clients are raw sockets and the real client
// programs curl and python3. Each test holds at most 64 connections and finishes within seconds.
#include "Foundation/Http/HttpServer.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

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

// GoogleTest builds a new fixture for each test, so every test has its own server, and it stays
// stopped until the test calls StartServer. Handlers often capture a test's locals by reference.
// Those locals die at the end of the test body, before this member does, so a handler must not
// need them after that.
struct ServerFixture : ::testing::Test
{
    HttpServer server{core::DefaultAllocator()};

    // The ASSERT macros return from this helper and not from the calling test, so a test carries
    // on after a failed start. They also need a function returning void. The port is read back
    // from BoundPort, so tests build their addresses from the server and not from a fixed number.
    void StartServer(HttpServerConfig config = {})
    {
        ASSERT_TRUE(server.Start(config));
        ASSERT_TRUE(server.IsRunning());
        // The address is a number with its first octet in the highest byte: 0x7F, 0, 0, 1 is
        // 127.0.0.1.
        ASSERT_EQ(server.BoundIp(), 0x7F000001u);
        ASSERT_NE(server.BoundPort(), 0);
    }

    void AnswerOk()
    {
        server.SetHandler([](const HttpRequest&) {
            return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"ok"));
        });
    }

    // Returns the raw bytes of one request's whole answer, head included, on a connection of its
    // own. The check is EXPECT because ASSERT cannot be used in a function that returns a value;
    // after a failure the caller gets whatever had arrived.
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
    // Guards stream and target. The stream handler sets both under one lock, so a test that has
    // seen a stream through Get can also rely on target.
    std::mutex mutex;
    core::RefPtr<SseStream> stream;
    std::string target;

    // Returns a counted reference copied under the lock. The caller's copy keeps the stream object
    // alive after the server has let go of it, which lets tests query a closed stream.
    core::RefPtr<SseStream> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stream;
    }
};

// Opening a stream takes two steps: the request handler answers with EventStream, then the stream
// handler receives the object to write to. The second lambda keeps a reference to caught, so
// caught must outlive the requests served with it.
void StreamEverything(HttpServer& server, StreamCatch& caught)
{
    server.SetHandler([](const HttpRequest&) { return core::Optional<HttpResponse>(HttpResponse::EventStream()); });
    server.SetStreamHandler([&caught](const HttpRequest& request, core::RefPtr<SseStream> stream) {
        std::lock_guard<std::mutex> lock(caught.mutex);
        caught.stream = stream;
        caught.target = Str(request.target);
    });
}

// There is no Content-Length, because the length of a stream is not known when its head is
// written; the closing connection marks the end. Tests with raw sockets put this text in front of
// the events they expect.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

} // namespace

TEST_F(HttpServerTest, WritesTheHeadAndBodyByteForByte)
{
    StartServer();
    AnswerOk();
    // The whole answer is compared, so the order of the headers is fixed too, and any added header
    // breaks this line. The length 2 counts the bytes of "ok".
    EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    // A request without a Host field is served exactly like one that names localhost with a port.
    EXPECT_EQ(Exchange("GET / HTTP/1.1\r\n\r\n"), Exchange("GET / HTTP/1.1\r\nHost: localhost:80\r\n\r\n"));
}

TEST_F(HttpServerTest, RefusedRequestsAre400AndTheHandlerNeverSeesThem)
{
    HttpServerConfig config;
    // The 413 case below declares 65 bytes, one past this limit, and sends none of them: the
    // declared length alone must bring the refusal.
    config.maxBodyBytes = 64;
    StartServer(config);
    int handled = 0;
    server.SetHandler([&](const HttpRequest&) {
        ++handled;
        return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"ok"));
    });
    // The Host cases fix how the name is matched: 127.0.0.1.evil.example shows that a served name
    // as a mere prefix is not enough, and "localhost:" that a colon needs a port after it. The two
    // lengths 1 and 2 contradict each other, so the request is refused rather than read by either.
    const struct
    {
        const char* request;
        const char* status;
        const char* body;
    } cases[] = {
        {"GET / HTTP/2.0\r\n\r\n", "505 Status", "HTTP version not supported"},
        {"POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", "413 Content Too Large", "request body too large"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "400 Bad Request", "malformed HTTP request"},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400 Bad Request",
         "malformed HTTP request"},
        {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "400 Bad Request", "host not served"},
        {"GET / HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", "400 Bad Request", "host not served"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n\r\n", "400 Bad Request", "host not served"},
        {"GET / HTTP/1.1\r\nHost: localhost:\r\n\r\n", "400 Bad Request", "host not served"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.request);
        const std::string answer = Exchange(c.request);
        // rfind with position 0 can match at the very start and nowhere else, so this is a test
        // for a prefix. The same idiom is used for status lines throughout.
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + "\r\nContent-Type: text/plain\r\n", 0), 0u)
            << answer;
        EXPECT_EQ(BodyOf(answer), c.body);
    }
    // Checked before the loop below, whose requests do reach the handler and raise the count.
    EXPECT_EQ(handled, 0);
    // The names match without regard to case. The port is not compared with the bound one: 8080
    // and 1 are both accepted by the same server.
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
    // The lambda reads value through its reference at each call, so assigning value in the loop
    // changes the header of the next answer without setting a new handler.
    server.SetHandler([&](const HttpRequest&) {
        HttpResponse response = HttpResponse::Text(200, u8"text/plain", u8"secret");
        http::HttpHeader& header = response.headers.EmplaceBack();
        header.name = core::String(u8"X-Echo");
        header.value = core::String(View(value));
        return core::Optional<HttpResponse>(std::move(response));
    });
    // The four values cover CRLF, a lone LF, a lone CR and NUL. The last needs its explicit length
    // 3, since a string built from the bare literal would end at the NUL and hold just "a".
    for (const std::string& bad : {std::string("a\r\nSet-Cookie: x=1"), std::string("a\nb"), std::string("a\rb"),
                                  std::string("a\0b", 3)})
    {
        value = bad;
        const std::string answer = Exchange("GET / HTTP/1.1\r\n\r\n");
        // Comparing the full text shows that the handler's answer is replaced as a whole: neither
        // X-Echo nor the body "secret" goes out. "invalid response header" has 23 bytes.
        EXPECT_EQ(answer, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 23\r\n"
                          "Connection: close\r\n\r\ninvalid response header");
    }
}

TEST_F(HttpServerTest, CurlWithoutAHandlerGets404)
{
    HTTP_REQUIRE_PROGRAM(curl, "curl");
    StartServer();
    ChildProcess client;
    // With -i curl prints the response head before the body, so the checks below can look at both.
    // The --max-time limit ends curl by itself if no answer comes.
    ASSERT_TRUE(client.Start({curl, "-sS", "-i", "--max-time", "8", httptest::BaseUrl(server) + "/anything"}));
    // The server is passed in because it must keep being pumped while curl waits; nothing else in
    // this test pumps it.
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
    // 1 MiB, which the file written below exceeds by one block.
    config.maxBodyBytes = 1u << 20;
    StartServer(config);
    AnswerOk();
    const std::string url = httptest::BaseUrl(server) + "/upload";
    // For curl's --data-binary a leading @ means "read the body from this file". The file calls
    // below skip that character with c_str() + 1 to get the plain path.
    const std::string big = "@" + std::string(::testing::TempDir()) + "http_big_body";
    {
        FILE* file = std::fopen(big.c_str() + 1, "wb");
        ASSERT_NE(file, nullptr);
        const std::string block(4096, 'z');
        // The <= makes the loop run once more after 1 MiB has been written: 257 blocks of 4096
        // bytes, 1052672 in all, which is 4096 over the limit.
        for (size_t written = 0; written <= (1u << 20); written += block.size())
            std::fwrite(block.data(), 1, block.size(), file);
        std::fclose(file);
    }
    // The body goes to /dev/null and -w prints the status code, so each client's whole output is
    // three digits. The last request is a plain GET that shows the server still answers after the
    // refusals.
    const std::vector<std::vector<std::string>> requests = {
        {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "8", "--data-binary", big, url},
        {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "8", "-H", "Transfer-Encoding: chunked",
         "--data-binary", "abc", url},
        {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "8", "-H", "Host: evil.example", url},
        {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "8", url},
    };
    // The chunked upload is decoded like any other body.
    const char* expected[] = {"413", "200", "400", "200"};
    // Requests and expected codes are paired by index, so a new request needs its code at the same
    // position.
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
    // Without -N curl may hold output back in its buffer, and the events would not show while the
    // stream is still open.
    ASSERT_TRUE(client.Start({curl, "-sS", "-N", "--max-time", "8", httptest::BaseUrl(server) + "/events"}));
    // Both sides need turns: Pump moves the server on, and Poll on the child collects what curl
    // has printed so far.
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
    // The thread is joined before the next Pump, so WriteComment must return true without waiting
    // for the server to be pumped; a write that waited for Pump would hang here.
    std::thread writer([&] { written = stream->WriteComment(u8"ping"); });
    writer.join();
    EXPECT_TRUE(written);
    // The data "a\nb" becomes two data lines, and the blank line after them ends the event. The
    // comment is a line starting with a colon, closed by a blank line as well.
    const std::string expected = "event: tick\ndata: a\ndata: b\n\n: ping\n\n";
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            client.Poll();
            return client.Output().size() >= expected.size();
        },
        kLimitSeconds, "curl to show the event and the comment"));
    EXPECT_EQ(client.Output(), expected);
    // The stream has no declared length, so curl keeps reading until the connection closes;
    // without this call it would run into its own time limit.
    stream->Close();
    ASSERT_TRUE(client.WaitForExit(server));
    // Compared a second time because closing must not add any bytes to the stream.
    EXPECT_EQ(client.Output(), expected);
}

TEST_F(HttpServerTest, Python3ReadsAnAnswer)
{
    HTTP_REQUIRE_PROGRAM(python3, "python3");
    StartServer();
    // The request target comes back as the body exactly as received, query included. It is not
    // valid JSON, so this also shows that Json sends its text unchanged.
    server.SetHandler([](const HttpRequest& request) {
        return core::Optional<HttpResponse>(HttpResponse::Json(200, request.target));
    });
    ChildProcess client;
    // Prints status, content type and body on one line, so a single comparison covers all three.
    // urlopen raises an exception for an error status, and the output would then not match.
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
    // A line break in an event name or a comment would start a new field line, here "retry" or
    // "data: forged". The four refused calls return false, add no bytes to the output and leave
    // the stream open, as the accepted writes after them show.
    EXPECT_FALSE(stream->WriteEvent(u8"a\nretry", u8"x"));
    EXPECT_FALSE(stream->WriteEvent(u8"a\rb", u8"x"));
    EXPECT_FALSE(stream->WriteComment(u8"c\ndata: forged"));
    EXPECT_FALSE(stream->WriteComment(u8"c\r"));
    // An empty name leaves out the event line, while empty data still gives one "data: " line.
    EXPECT_TRUE(stream->WriteEvent(u8"", u8""));
    // CRLF counts as one break, and a lone CR or LF as one each. The LF at the end opens a last,
    // empty line, so the text gives five data lines: a, b, c, d and an empty one.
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
    // The server has to be pumped to notice that the peer has gone; the test's own reference then
    // reports the stream as closed.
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
    // Each event carries 64 KiB, so the bound of 4096 writes below stands for 256 MiB, far beyond
    // what the socket buffers and the queue should take.
    const std::string chunk(65536, 'e');
    int writes = 0;
    // Loopback buffers take some megabytes; the queue then fills to its limit and the stream closes.
    while (stream->WriteEvent(u8"", View(chunk)) && writes < 4096)
        ++writes;
    // Tells the two ways out of the loop apart: fewer than 4096 writes means that WriteEvent
    // returned false. No Pump runs during the loop, so the write itself must close the stream at
    // its limit.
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
        // An empty Optional means "no answer yet": the request stays pending and the handler is
        // asked again at a later Pump.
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
    // How many pumps it takes to see the request pending can vary, so the count so far is the base
    // and later calls are measured against it.
    const int before = asked;
    EXPECT_GE(before, 1);
    for (int i = 1; i <= 3; ++i)
    {
        // Pump returns 0 while it only asks the handler again. Each call must ask exactly once, so
        // asked is before + 1, then + 2, then + 3.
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
    // Comparing the whole list also catches an abandon handler called twice for one request.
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
    // One Pump is enough to ask the handler, take its answer and end the pending state. Its result
    // counts the request just answered, where the unanswered ones in the test above gave 0.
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
    // A single handler serves both cases: /stream opens an event stream, and any other target
    // stays pending.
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
    // This reference is taken before Stop so that the stream can still be queried after the server
    // has dropped its own.
    core::RefPtr<SseStream> stream = caught.Get();
    EXPECT_TRUE(stream->IsOpen());

    // By the time Stop returns, the abandon handler has run and the stream is closed; the checks
    // below do not pump in between.
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.BoundPort(), 0);
    EXPECT_EQ(abandoned, std::vector<std::string>{"/pending"});
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(stream->WriteEvent(u8"x", u8"y"));
    // Pumping a stopped server is allowed and does nothing.
    EXPECT_EQ(server.Pump(), 0u);
    // Both clients see their connections closed.
    ASSERT_TRUE(test::WaitUntil([&] { return pending.Poll() && streaming.Poll(); }, kLimitSeconds,
                                "the clients to see the server gone"));
    // Stopping sends no farewell: the stream ends after its head, and the pending client gets no
    // error answer, just a closed connection.
    EXPECT_EQ(streaming.received, kStreamHead);
    EXPECT_TRUE(pending.received.empty());
}

TEST_F(HttpServerTest, AClientThatDoesNotReadAHugeAnswerStallsNoOther)
{
    StartServer();
    // 4 MiB is meant to be more than the sockets take at once, so part of the answer has to wait
    // in the server until the client reads.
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
    // The flag is set inside the handler, so the wait ends once the answer exists, without
    // anything being read on the hog's side.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return bigAnswered;
        },
        kLimitSeconds, "the huge answer to be queued"));
    // The hog reads nothing while another client is served completely.
    RawClient other;
    // Exchange returns after the server has closed this connection, so the small answer is
    // complete while the large one is still unread.
    ASSERT_TRUE(other.Exchange(server, "GET /small HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(BodyOf(other.received), "small");
    // The hog still gets its whole answer once it reads.
    ASSERT_TRUE(hog.ReadToClose(server));
    EXPECT_EQ(BodyOf(hog.received).size(), big.size());
}

TEST_F(HttpServerTest, TheConnectionPastTheLimitIsClosedAtOnceWhenEverySlotHasItsRequest)
{
    // Every slot holds a complete request its handler has not answered yet: none of them can be
    // closed to make room, so the one past the limit is closed unanswered.
    HttpServerConfig config;
    // All these clients share one address, so the cap per source is raised above 32. Otherwise it
    // would close connections before the total limit was reached, and the test would show the
    // wrong rule.
    config.maxConnectionsPerSource = 64;
    StartServer(config);
    bool answer = false;
    server.SetHandler([&](const HttpRequest&) {
        return answer ? core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"ok"))
                      : core::Optional<HttpResponse>();
    });
    std::vector<RawClient> held(32);
    for (RawClient& client : held)
    {
        ASSERT_TRUE(client.Connect(server));
        ASSERT_TRUE(client.Send(server, "GET / HTTP/1.1\r\n\r\n"));
    }
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return server.PendingRequestCount() == 32;
        },
        kLimitSeconds, "32 pending requests"));
    RawClient extra;
    ASSERT_TRUE(extra.Connect(server));
    // Poll returns true once the server has closed the connection.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return extra.Poll();
        },
        kLimitSeconds, "the connection past the limit to be closed"));
    // The extra connection is closed without a status line, and the 32 pending requests are
    // untouched.
    EXPECT_TRUE(extra.received.empty());
    EXPECT_EQ(server.PendingRequestCount(), 32u);
    // The held ones are still served.
    answer = true;
    // ReadToClose pumps the server, so each held request is asked about again and now gets its
    // answer.
    for (RawClient& client : held)
    {
        ASSERT_TRUE(client.ReadToClose(server));
        EXPECT_EQ(BodyOf(client.received), "ok");
    }
}

TEST_F(HttpServerTest, SilentConnectionsAreDroppedAfterTheRequestTimeout)
{
    HttpServerConfig config;
    config.requestTimeoutMs = 200;
    // Lets all 32 connections from the one address stay, so that the time-out closes them and not
    // the cap per source.
    config.maxConnectionsPerSource = 32;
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
            // Poll stands before "&& all" in the loop, so every client is polled in each round.
            // The other order would skip the rest after the first one still open.
            bool all = true;
            for (RawClient& client : silent)
                all = client.Poll() && all;
            return all;
        },
        kLimitSeconds, "the silent connections to be dropped"));
    // A connection that runs out of time is closed without an error answer, including those that
    // had sent half a request.
    for (RawClient& client : silent)
        EXPECT_TRUE(client.received.empty());
    // All 32 connections are gone, so a new client must find room and be served as usual.
    RawClient late;
    ASSERT_TRUE(late.Exchange(server, "GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(BodyOf(late.received), "ok");
}

TEST_F(HttpServerTest, StartFailsOnAHeldPortAndRestartsCleanly)
{
    StartServer();
    HttpServer second(core::DefaultAllocator());
    HttpServerConfig config;
    // The first server still listens on this port, so the second cannot bind it. After the failure
    // it must look like a server never started: not running, port 0, and Pump returning 0.
    config.port = server.BoundPort();
    EXPECT_FALSE(second.Start(config));
    EXPECT_FALSE(second.IsRunning());
    EXPECT_EQ(second.BoundPort(), 0);
    EXPECT_EQ(second.Pump(), 0u);

    // Set before the restart on purpose: the handler must survive StartServer being called on a
    // running server.
    AnswerOk();
    StartServer(); // restarts on a new port
    EXPECT_EQ(BodyOf(Exchange("GET / HTTP/1.1\r\n\r\n")), "ok");
}

// Whether a sanitizer's allocator, which holds freed memory back, serves this build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HTTP_TEST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature. The inner #if is separate because a compiler
// without that name could not parse the call, even behind a defined() check in the same condition.
#define HTTP_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef HTTP_TEST_SANITIZER_ALLOCATOR
// Defined as 0 rather than left out, so the macro has a value in every build and can be tested
// with a plain #if.
#define HTTP_TEST_SANITIZER_ALLOCATOR 0
#endif

namespace {

constexpr uint32_t Loopback(uint32_t last) { return 0x7F000000u | last; }

// The resident size of this process, from /proc/self/statm.
uint64_t ResidentBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    // The first field of statm is the total size and the second the resident size, both in pages.
    // The first is read just to reach the second.
    unsigned long long pages = 0, resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &pages, &resident);
    std::fclose(file);
    // Pages become bytes here: 5000 resident pages of 4096 bytes are 20480000. A failed read gives
    // 0, which the calling test rejects before it relies on the number.
    return read == 2 ? uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

} // namespace

TEST_F(HttpServerTest, MalformedRequestsGetTheirStatusAndAClosedConnection)
{
    StartServer();
    int handled = 0;
    server.SetHandler([&](const HttpRequest&) {
        ++handled;
        return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"ok"));
    });
    // One body is declared as 16777217 bytes, one over the default limit of 16 MiB. The list "br,
    // chunked" gets 501, since it ends in chunked but holds an unsupported coding, while gzip
    // alone gets 400 in the earlier refusal test.
    const struct
    {
        const char* name;
        // A std::string and not a char pointer, because two requests contain a NUL. Their lengths,
        // 26 and 19, are given by hand and must change together with the text.
        std::string request;
        const char* statusLine;
    } cases[] = {
        {"space before the colon beside a length",
         "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n", "400 Bad Request"},
        {"NUL in a header value", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), "400 Bad Request"},
        {"NUL in the target", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), "400 Bad Request"},
        {"bare LF inside a header value", "GET / HTTP/1.1\r\nX: a\nb\r\n\r\n", "400 Bad Request"},
        {"obs-fold line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", "400 Bad Request"},
        {"space inside a field name", "GET / HTTP/1.1\r\nX Y: a\r\n\r\n", "400 Bad Request"},
        {"control byte in the method", "G\x7fT / HTTP/1.1\r\n\r\n", "400 Bad Request"},
        {"version with garbage", "GET / HTTP/1.9garbage\r\n\r\n", "400 Bad Request"},
        {"two Host fields, the second foreign", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
         "400 Bad Request"},
        // Answered at once rather than after the request time-out.
        {"a head ended by bare LFs", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", "400 Bad Request"},
        {"version 3.0", "GET / HTTP/3.0\r\n\r\n", "505 Status"},
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", "413 Content Too Large"},
        {"a coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: br, chunked\r\n\r\n",
         "501 Not Implemented"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(client.Exchange(server, c.request)); // read until the server closed
        EXPECT_EQ(client.received.rfind(std::string("HTTP/1.1 ") + c.statusLine + "\r\n", 0), 0u) << client.received;
        EXPECT_NE(client.received.find("Connection: close\r\n"), std::string::npos);
    }
    EXPECT_EQ(handled, 0);
}

TEST_F(HttpServerTest, HeadGetsTheHeadOfTheAnswerWithoutItsBody)
{
    StartServer();
    std::string method;
    server.SetHandler([&](const HttpRequest& request) {
        method = Str(request.method);
        return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"twelve bytes"));
    });
    // Content-Length stays 12, the size of the body a GET would get, although no body follows. The
    // handler is still told the method is HEAD and need not leave out the body itself.
    EXPECT_EQ(Exchange("HEAD /x HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(method, "HEAD");
    EXPECT_EQ(BodyOf(Exchange("GET /x HTTP/1.1\r\n\r\n")), "twelve bytes");
}

TEST_F(HttpServerTest, ChunkedRequestBodiesReachTheHandlerWithinTheCap)
{
    HttpServerConfig config;
    // The first upload fills this limit exactly: chunks of 5 and of hex b, which is 11, make 16
    // bytes.
    config.maxBodyBytes = 16;
    StartServer(config);
    std::string body;
    server.SetHandler([&](const HttpRequest& request) {
        body = Str(request.BodyText());
        return core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"ok"));
    });
    const std::string head = "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk extension ";x=y" is skipped and does not end up in the body.
    EXPECT_EQ(BodyOf(Exchange(head + "5\r\nhello\r\nb;x=y\r\n, chunked!!\r\n0\r\n\r\n")), "ok");
    EXPECT_EQ(body, "hello, chunked!!");
    // Cleared so that an empty body after the next request proves that the handler was not called.
    body.clear();
    // Chunk sizes are hexadecimal: 10 means 16 bytes, which just fits, and the single byte after
    // it makes 17. No total is declared beforehand, so the limit has to be checked while decoding.
    const std::string over = Exchange(head + "10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n");
    EXPECT_EQ(over.rfind("HTTP/1.1 413 Content Too Large\r\n", 0), 0u) << over;
    EXPECT_EQ(body, "");
}

TEST_F(HttpServerTest, BodiesPastTheServersBudgetAre503UntilItIsFreed)
{
    HttpServerConfig config;
    // The budget is shared by the bodies of all connections, unlike maxBodyBytes, which limits one
    // request. Either 60-byte upload fits alone, but the two together need 120.
    config.bodyBudgetBytes = 100;
    StartServer(config);
    bool answer = false;
    server.SetHandler([&](const HttpRequest&) {
        return answer ? core::Optional<HttpResponse>(HttpResponse::Text(200, u8"text/plain", u8"ok"))
                      : core::Optional<HttpResponse>();
    });
    const std::string upload = "POST / HTTP/1.1\r\nContent-Length: 60\r\n\r\n" + std::string(60, 'u');
    RawClient first;
    ASSERT_TRUE(first.Connect(server));
    ASSERT_TRUE(first.Send(server, upload));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return server.PendingRequestCount() == 1;
        },
        kLimitSeconds, "the first upload to wait for its answer"));
    // A body counts against the budget for as long as its request waits for an answer.
    EXPECT_EQ(server.BodyBytesHeld(), 60u);
    // 60 more bytes do not fit beside it; a body-less request does.
    const std::string busy = Exchange(upload);
    EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy;
    // From here on the handler answers, so pumping for the GET below can also answer the first
    // upload.
    answer = true;
    EXPECT_EQ(BodyOf(Exchange("GET / HTTP/1.1\r\n\r\n")), "ok");
    ASSERT_TRUE(first.ReadToClose(server));
    EXPECT_EQ(BodyOf(first.received), "ok");
    // Freed once the first upload's connection ended.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return server.BodyBytesHeld() == 0;
        },
        kLimitSeconds, "the budget to be given back"));
    // The same upload that got 503 now succeeds, so the held bytes have really been returned to
    // the budget.
    EXPECT_EQ(BodyOf(Exchange(upload)), "ok");
}

TEST_F(HttpServerTest, OneByteConnectionsDoNotKeepAnHonestGetWaiting)
{
    // Forty connections that send one byte and go silent, from one source address or from forty;
    // an honest GET from yet another address is answered well before the request time-out.
    for (const bool oneSource : {true, false})
    {
        SCOPED_TRACE(oneSource ? "one source" : "forty sources");
        // In the first round the server has not been started yet, so Stop must accept that as
        // well. In the second it clears the connections left from the first.
        server.Stop();
        StartServer();
        AnswerOk();
        std::vector<RawClient> idle(40);
        for (size_t i = 0; i < idle.size(); ++i)
        {
            ASSERT_TRUE(idle[i].ConnectFrom(server, Loopback(oneSource ? 2 : uint32_t(10 + i))));
            ASSERT_TRUE(idle[i].Send(server, "G"));
        }
        server.Pump();
        const auto start = std::chrono::steady_clock::now();
        RawClient honest;
        ASSERT_TRUE(honest.Connect(server));
        ASSERT_TRUE(honest.Send(server, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // The limit here is one second instead of the usual one, so a server that made the GET
        // wait for the idle connections to time out would fail.
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                server.Pump();
                return honest.Poll();
            },
            1.0, "the honest GET to be answered"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(BodyOf(honest.received), "ok");
        // The per-source cap leaves one address at most eight; forty addresses fill the 32 slots.
        const size_t keptAtMost = oneSource ? 8 : 32;
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                server.Pump();
                // Counts the connections the server has not closed yet; Poll is called on each of
                // them in every round.
                size_t open = 0;
                for (RawClient& client : idle)
                    open += client.Poll() ? 0 : 1;
                return open <= keptAtMost;
            },
            kLimitSeconds, "the idle connections past the caps to be closed"));
        for (RawClient& client : idle)
            EXPECT_TRUE(client.received.empty());
    }
}

TEST_F(HttpServerTest, ResidentMemoryReturnsAfterLargeUploadsClose)
{
    // 32 clients at once, each uploading 15 MiB (under the 16 MiB cap); the server's one body
    // budget takes some, refuses the rest with 503, and once every client has gone the process
    // holds no more than it did before. malloc_trim hands freed heap back first, so what is left
    // is what the server still holds.
#if HTTP_TEST_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory back, so the resident size says nothing here";
#endif
    StartServer();
    AnswerOk();
    const std::string body(15u << 20, 'm');
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // A first exchange lets the server make its first-use allocations before the measurement, so
    // they are not mistaken for memory kept after the uploads.
    EXPECT_EQ(BodyOf(Exchange("GET / HTTP/1.1\r\n\r\n")), "ok");
    malloc_trim(0);
    const uint64_t before = ResidentBytes();
    ASSERT_GT(before, 0u);

    // One client's progress. The field sent is a position in the head and body taken as one
    // sequence, and done is set once the connection has ended.
    struct Upload
    {
        net::TcpSocket socket;
        size_t sent = 0;
        std::string received;
        bool done = false;
    };
    std::vector<Upload> uploads(32);
    for (size_t i = 0; i < uploads.size(); ++i)
        uploads[i].socket = httptest::ConnectFrom(Loopback(20 + uint32_t(i)), server.BoundPort());
    const std::string whole = head; // the head goes first, the body from the shared buffer
    // One thread plays all 32 clients and the server, in rounds. A client that waited for its own
    // completion would stop the Pump it depends on. Together the uploads are up to 480 MiB, hence
    // the longer limit of 30 seconds.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            bool all = true;
            for (Upload& upload : uploads)
            {
                if (upload.done)
                    continue;
                const size_t total = whole.size() + body.size();
                while (upload.sent < total && upload.socket.ConnectStatus() == 1)
                {
                    const bool inHead = upload.sent < whole.size();
                    // All clients send from the same body string, so the test holds 15 MiB once
                    // and not 32 times, and that memory is already part of the first measurement.
                    const char* from = inHead ? whole.data() + upload.sent : body.data() + (upload.sent - whole.size());
                    const size_t left = inHead ? whole.size() - upload.sent : total - upload.sent;
                    const int64_t n = upload.socket.Send(
                        core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(from), left < 65536 ? left : 65536));
                    // Zero means the socket takes nothing more for now, so the client's turn to
                    // send ends and resumes next round. A negative result means the connection has
                    // failed; sending stops for good, but the loop below still reads any answer
                    // that arrived.
                    if (n <= 0)
                    {
                        if (n < 0)
                            upload.sent = total; // refused and closed by the server
                        break;
                    }
                    upload.sent += size_t(n);
                }
                uint8_t buffer[4096];
                for (;;)
                {
                    const int64_t n = upload.socket.Receive(core::Span<uint8_t>(buffer, sizeof buffer));
                    if (n > 0)
                    {
                        upload.received.append(reinterpret_cast<const char*>(buffer), size_t(n));
                        continue;
                    }
                    // A receive of 0 bytes is no end by itself: the client is finished once the
                    // receive fails or the socket reports a broken connection. Otherwise it tries
                    // again next round.
                    if (n < 0 || upload.socket.ConnectStatus() < 0)
                        upload.done = true;
                    break;
                }
                all = all && upload.done;
            }
            return all;
        },
        30.0, "every upload to be answered and closed"));
    int accepted = 0;
    for (Upload& upload : uploads)
    {
        upload.socket.Close();
        // A refused upload may lose its 503 to the reset of the bytes it was still sending.
        const bool ok = BodyOf(upload.received) == "ok";
        EXPECT_TRUE(ok || upload.received.empty() || upload.received.rfind("HTTP/1.1 503 ", 0) == 0)
            << upload.received.substr(0, 64);
        accepted += ok ? 1 : 0;
    }
    // The check above also accepts empty answers and 503, so without this line the test would pass
    // even if no upload had been taken.
    EXPECT_GE(accepted, 1);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            server.Pump();
            return server.BodyBytesHeld() == 0;
        },
        kLimitSeconds, "every body to be given back"));
    malloc_trim(0);
    const uint64_t after = ResidentBytes();
    // The allowance of 8 MiB covers ordinary noise and is smaller than one 15 MiB body, so a
    // single upload still held in memory would exceed it.
    EXPECT_LE(after, before + (8u << 20)) << "before " << before << ", after " << after;
}
