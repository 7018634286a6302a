// HttpFetch against real peers on 127.0.0.1: Debian's python3 http.server, the project's own
// HttpServer, and a scripted server of this file's own (a thread on a TcpListener) that captures
// the request and answers exactly the bytes a case needs. HttpFetch blocks, so the peer always runs
// on another thread or process; every wait is for the event, bounded in seconds.
#include "Foundation/Http/HttpClient.h"
#include "Foundation/Http/HttpServer.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace foundation;
using http::HttpFetch;
using http::HttpHeader;
using http::HttpRequest;
using http::HttpResponse;
using httptest::ChildProcess;
using httptest::kLimitSeconds;
using httptest::Str;
using httptest::View;

namespace {

// Milliseconds for fetches where running out of time is not the subject. The tests about time-outs
// pass their own budgets of 0, 50 or 300.
constexpr uint32_t kBudgetMs = 5000;

// Built from pointer and size, so zero bytes in a body survive; the binary file fetched from
// Python depends on that.
std::string BodyString(const HttpResponse& response)
{
    return std::string(reinterpret_cast<const char*>(response.body.Data()), response.body.Size());
}

// Text for assertion messages. It looks at the outcome first, so Error() is asked only of a result
// that failed.
std::string Fail(const core::Result<HttpResponse, core::String>& result)
{
    return result ? std::string("(success)") : Str(result.Error());
}

// One connection at a time on a thread: reads the request (head and declared body) unless told
// not to, sends `answer`, then closes or holds the connection until the test is done with it.
class ScriptedServer
{
public:
    // Tests fill this by position, so the order of the fields matters: {"", false, false} means an
    // empty answer, no reading and no closing. Fields left out keep their defaults.
    struct Script
    {
        // Sent byte for byte, with nothing added. A broken or cut-off answer is therefore as easy
        // to script as a valid one.
        std::string answer;
        // When false, Receive is not called at all: the client's bytes pile up in the socket
        // buffers, and the answer does not wait for the request.
        bool readRequest = true;
        // When false, Serve keeps the connection after the answer until Stop, the time limit or,
        // if it is reading, the client's own close.
        bool closeAfter = true;
        bool repeat = false;      // keep accepting until stopped
        bool answerAtOnce = false; // send the answer before the request has arrived
    };

    // Port 0 asks the system for a free port. The listener is open before the thread starts, so
    // Port() is valid at once and an early connection waits in the listen queue.
    explicit ScriptedServer(Script script) : m_script(std::move(script)), m_listener(0, true)
    {
        // Started in the body, not in the initializer list: m_captured is declared after m_thread
        // and would not yet be constructed when Run began to use it.
        m_thread = std::thread([this] { Run(); });
    }
    // Covers tests that leave early through a failed ASSERT; destroying a std::thread that is
    // still joinable would end the process.
    ~ScriptedServer() { Stop(); }

    bool IsOpen() const { return m_listener.IsOpen(); }
    // The listener lives as long as this object, so the port can still be asked for after Stop, as
    // the check of the Host field does.
    uint16_t Port() const { return m_listener.BoundPort(); }
    // May be called again: after the first join the thread is no longer joinable. Tests call it to
    // read the capture, and the destructor calls it once more.
    void Stop()
    {
        // Set before the join. Both loops test this flag, and a held connection would otherwise
        // keep the thread until its time limit.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The first request as received; read it after Stop.
    const std::string& Captured() const { return m_captured; }

private:
    // Accepts connections and serves them one after another. The socket is local to one pass of
    // the loop, so a connection ends when Serve has returned and the pass is over.
    void Run()
    {
        // One deadline for the whole life of the thread, handed on to Serve, so neither a client
        // that never comes nor one that never leaves can hang the test run.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(kLimitSeconds * 1000));
        bool first = true;
        while (!m_stop && std::chrono::steady_clock::now() < limit)
        {
            net::TcpSocket socket = m_listener.Accept();
            // Accept does not wait. A socket that is not open means that nobody has connected yet,
            // and the short sleep keeps the loop from spinning.
            if (!socket.IsOpen())
            {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            Serve(socket, first, limit);
            first = false;
            if (!m_script.repeat)
                break;
        }
    }

    // Sends and receives in turns on one thread, each pass doing whatever is possible now. Neither
    // direction blocks the other, so a client still sending a large body can already be answered.
    void Serve(net::TcpSocket& socket, bool capture, std::chrono::steady_clock::time_point limit)
    {
        std::string request;
        bool sent = false;
        size_t offset = 0;
        const std::string& answer = m_script.answer;
        while (!m_stop && std::chrono::steady_clock::now() < limit)
        {
            // Asked again on each pass until the answer is out. By default it waits for the whole
            // request; the two flags let the answer go out earlier.
            if (!sent && (m_script.answerAtOnce || !m_script.readRequest || RequestComplete(request)))
            {
                // A Send may take only part of the answer. The offset remembers how much has gone,
                // and the next pass goes on from there.
                const int64_t n = socket.Send(core::Span<const uint8_t>(
                    reinterpret_cast<const uint8_t*>(answer.data()) + offset, answer.size() - offset));
                if (n < 0)
                    break;
                offset += size_t(n);
                if (offset == answer.size())
                {
                    sent = true;
                    if (m_script.closeAfter)
                        break;
                }
            }
            if (m_script.readRequest)
            {
                uint8_t buffer[4096];
                // Above 0 is data, and the loop goes round at once for more; 0 means nothing has
                // arrived yet and leads to the sleep; below 0 ends the connection.
                const int64_t n = socket.Receive(core::Span<uint8_t>(buffer, sizeof buffer));
                if (n > 0)
                {
                    request.append(reinterpret_cast<const char*>(buffer), size_t(n));
                    continue;
                }
                // The client is done. Closing earlier, with its request unread, would reset the
                // connection and could discard the answer before the client reads it.
                if (n < 0)
                    break;
            }
            // With reading off and the answer sent, this sleep is all that is left of the loop: it
            // holds the connection open in silence until Stop or the limit.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Stored once, when the connection is over. Later connections of a repeating server leave
        // the first request in place.
        if (capture)
            m_captured = request;
    }

    // Looks for the length in the exact spelling that HttpFetch writes, not in any letter case.
    // With the blank line found at offset 100 and a length of 3, the request is complete at 107
    // bytes.
    static bool RequestComplete(const std::string& request)
    {
        const size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        const size_t field = request.find("Content-Length: ");
        // A missing field gives npos, which is not below `end`, so the length is 0; the same test
        // ignores a match inside the body. 16 is the length of "Content-Length: ", and strtoull
        // stops at the CR.
        const size_t length = field < end ? std::strtoull(request.c_str() + field + 16, nullptr, 10) : 0;
        return request.size() >= end + 4 + length;
    }

    Script m_script;
    net::TcpListener m_listener;
    // Written by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // A plain string without a lock: the server thread writes it, and the join in Stop is what
    // makes reading it afterwards sound.
    std::string m_captured;
};

// Leaves headers and body empty. Tests that need another method overwrite it on the returned
// request.
HttpRequest Get(const char* target)
{
    HttpRequest request;
    request.method = core::String(u8"GET");
    request.target = core::String(View(target));
    return request;
}

std::string Port(uint16_t port)
{
    return std::to_string(port);
}

} // namespace

// Compares the request as a whole, so order counts too: Host comes first, the caller's fields
// follow in their own order, then Content-Length, Connection and the body. An empty method and
// target go out as GET and /.
TEST(HttpClient, SendsTheRequestBytesWithThePortInHost)
{
    struct Case
    {
        const char* name;
        HttpRequest request;
        std::string expected; // {port} stands for the server's port
    };
    HttpRequest post;
    post.method = core::String(u8"POST");
    post.target = core::String(u8"/api/v1?x=1");
    post.headers.PushBack(HttpHeader{core::String(u8"X-Token"), core::String(u8"a b")});
    post.headers.PushBack(HttpHeader{core::String(u8"Accept"), core::String(u8"*/*")});
    post.body.Resize(3, uint8_t('z'));
    std::vector<Case> cases;
    cases.push_back({"empty method and target", HttpRequest(),
                     "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
    cases.push_back({"fields and body", post,
                     "POST /api/v1?x=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Token: a b\r\nAccept: */*\r\n"
                     "Content-Length: 3\r\nConnection: close\r\n\r\nzzz"});
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the answer is given, so the defaults apply: read the request, answer, close.
        ScriptedServer server({"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"});
        ASSERT_TRUE(server.IsOpen());
        const auto result = HttpFetch(u8"127.0.0.1", server.Port(), c.request, kBudgetMs);
        // The capture is complete only once the server thread has been joined.
        server.Stop();
        ASSERT_TRUE(result) << Fail(result);
        EXPECT_EQ(result.Value().status, 204);
        std::string expected = c.expected;
        // The port is chosen anew for each server and so cannot stand in the table. 6 is the
        // length of "{port}".
        expected.replace(expected.find("{port}"), 6, Port(server.Port()));
        EXPECT_EQ(server.Captured(), expected);
    }
}

// Covers the three ways a body can end, by chunks, by length and by the close of the connection,
// and the error text for answers that break them.
TEST(HttpClient, AnswersFromTheScriptedServer)
{
    struct Case
    {
        const char* name;
        std::string answer;
        int status;        // 0: the fetch fails with `error`
        std::string body;
        // Null in rows that succeed, where it is not looked at; in rows that fail, `body` is the
        // unused one.
        const char* error;
    };
    // The sizes 5, 2 and 6 add up to the 13 bytes of "Hello, world!". The extension after the
    // second size and the two trailer fields must not show up in the body.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n"
                                "5\r\nHello\r\n"
                                "2;note=x\r\n, \r\n"
                                "6\r\nworld!\r\n"
                                "0\r\nExpires: never\r\nX-Sum: 13\r\n\r\n";
    // Hex 1100000 is 17 MiB, and 16777217 is one byte above 16 MiB. Both must be refused on the
    // size alone: the server closes after "abc", so a client that read on would report a closed
    // connection instead of a malformed response.
    const std::vector<Case> cases = {
        {"a chunked answer arrives joined", chunked, 200, "Hello, world!", nullptr},
        {"a length answer", "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\nabcd", 201, "abcd", nullptr},
        {"an answer without a length runs to the close", "HTTP/1.0 200 OK\r\n\r\nto the end", 200, "to the end",
         nullptr},
        {"a chunk of 17 MiB", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1100000\r\nabc", 0, "",
         "malformed HTTP response"},
        {"a length of 16777217", "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\nabc", 0, "",
         "malformed HTTP response"},
        {"a close halfway through a declared body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" +
                                                        std::string(50, 'x'),
         0, "", "connection closed mid-response"},
        {"a close inside a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHel", 0, "",
         "connection closed mid-response"},
        {"a foreign transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", 0, "",
         "malformed HTTP response"},
        {"not HTTP", "SSH-2.0-x\r\n\r\n", 0, "", "malformed HTTP response"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.answer});
        ASSERT_TRUE(server.IsOpen());
        const auto result = HttpFetch(u8"127.0.0.1", server.Port(), Get("/x"), kBudgetMs);
        server.Stop();
        if (c.status == 0)
        {
            ASSERT_FALSE(result);
            EXPECT_EQ(Str(result.Error()), c.error);
            continue;
        }
        ASSERT_TRUE(result) << Fail(result);
        EXPECT_EQ(result.Value().status, c.status);
        EXPECT_EQ(BodyString(result.Value()), c.body);
    }
}

// The two expected fields are Transfer-Encoding and X-A. Looking up a field that is absent gives
// an empty string, which is how the dropped trailer shows.
TEST(HttpClient, ChunkedAnswerKeepsHeadFieldsAndDropsTrailers)
{
    ScriptedServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
                           "3\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n"});
    const auto result = HttpFetch(u8"127.0.0.1", server.Port(), Get("/"), kBudgetMs);
    server.Stop();
    ASSERT_TRUE(result) << Fail(result);
    const HttpResponse& response = result.Value();
    ASSERT_EQ(response.headers.Size(), 2u);
    EXPECT_EQ(Str(response.Header(u8"x-a")), "1");
    EXPECT_TRUE(response.Header(u8"X-Trailer").IsEmpty());
    EXPECT_EQ(BodyString(response), "abc");
}

TEST(HttpClient, BudgetZeroNeverWaits)
{
    // A server that holds the connection without answering: the first read finds nothing and,
    // with nothing left to spend, fails at once.
    {
        // Reads nothing, sends nothing and holds the connection.
        ScriptedServer server({"", false, false});
        const auto result = HttpFetch(u8"127.0.0.1", server.Port(), Get("/"), 0);
        server.Stop();
        ASSERT_FALSE(result);
        EXPECT_EQ(Str(result.Error()), "response read timed out");
    }
    // An answer already waiting at the first read succeeds. Whether the server thread has written
    // it before the client reads is up to the scheduler, so the fetch is repeated until one finds
    // it waiting; each miss must be a time-out, nothing else.
    {
        // Reads, stays open, accepts again and answers at once. Each miss uses up a connection, so
        // the server must repeat; it reads until the client closes, so the unread body cannot
        // reset a connection whose answer is waiting.
        ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, false, true, true});
        HttpRequest request = Get("/");
        request.body.Resize(64 << 10, uint8_t('b')); // sending it gives the server time to answer
        // Kept apart from the wait's own result: the wait also ends on an unexpected error, which
        // is no success but makes further tries pointless.
        bool succeeded = false;
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                const auto result = HttpFetch(u8"127.0.0.1", server.Port(), request, 0);
                if (result)
                {
                    succeeded = BodyString(result.Value()) == "ok";
                    return true;
                }
                // Under load even the loopback connect may not be done at once, which a budget
                // of 0 does not wait for either.
                const std::string error = Str(result.Error());
                // The text between start and end holds the host and port, so only the two ends are
                // compared.
                const bool connectMissed = error.starts_with("connect to ") && error.ends_with(" timed out");
                if (error != "response read timed out" && error != "request send timed out" && !connectMissed)
                {
                    ADD_FAILURE() << error;
                    return true;
                }
                return false;
            },
            kLimitSeconds, "a fetch with budget 0 to find its answer waiting"));
        EXPECT_TRUE(succeeded);
    }
}

TEST(HttpClient, ConnectAndSendFailures)
{
    // A port with no listener: a listener is opened for a free port, then closed.
    uint16_t freePort = 0;
    {
        net::TcpListener listener(0, true);
        ASSERT_TRUE(listener.IsOpen());
        // Leaving the block closes the listener; on loopback a connect to that port is then
        // refused at once, without using up the budget.
        freePort = listener.BoundPort();
    }
    const auto refused = HttpFetch(u8"127.0.0.1", freePort, Get("/"), kBudgetMs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(Str(refused.Error()), "connect to 127.0.0.1:" + Port(freePort) + " failed");

    // A server that never reads an 8 MiB body: the socket buffers fill and the budget runs out.
    ScriptedServer server({"", false, false});
    HttpRequest big = Get("/upload");
    big.method = core::String(u8"PUT");
    // 8388608 bytes. The body has to be larger than what the socket buffers of both ends take in;
    // if it fitted, the send would finish and the failure would be a read time-out.
    big.body.Resize(8u << 20, uint8_t('u'));
    const auto stalled = HttpFetch(u8"127.0.0.1", server.Port(), big, 50);
    server.Stop();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(Str(stalled.Error()), "request send timed out");

    // Names under .invalid are reserved so that they never resolve. The failure comes before any
    // connect and has its own text.
    const auto unknown = HttpFetch(u8"no-such-host.invalid", 80, Get("/"), kBudgetMs);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(Str(unknown.Error()), "could not open a socket to no-such-host.invalid:80");
}

// The listener is real and open although nothing serves it, so a connection made by mistake would
// be completed by the system and found in the queue.
TEST(HttpClient, InvalidRequestsOpenNoConnection)
{
    net::TcpListener listener(0, true);
    ASSERT_TRUE(listener.IsOpen());
    struct Case
    {
        const char* name;
        const char* host;
        const char* method;
        const char* target;
        const char* headerName;
        const char* headerValue;
    };
    // Each row would change the meaning of the bytes if written as it is. The value with CR LF,
    // for example, would come out as two header lines.
    const Case cases[] = {
        {"method with a space", "127.0.0.1", "GE T", "/", nullptr, nullptr},
        {"target with a space", "127.0.0.1", "GET", "/a b", nullptr, nullptr},
        {"target with DEL", "127.0.0.1", "GET", "/a\x7F", nullptr, nullptr},
        {"host with a space", "a b", "GET", "/", nullptr, nullptr},
        {"host with a colon", "127.0.0.1:80", "GET", "/", nullptr, nullptr},
        {"empty host", "", "GET", "/", nullptr, nullptr},
        {"header value with CR LF", "127.0.0.1", "GET", "/", "X-A", "1\r\nX-Injected: 2"},
        {"header name with a colon", "127.0.0.1", "GET", "/", "X:A", "1"},
        {"empty header name", "127.0.0.1", "GET", "/", "", "1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.method = core::String(View(c.method));
        request.target = core::String(View(c.target));
        // Null means no header at all, while "" is a header with an empty name and must reach
        // HttpFetch, so the pointer is tested and not the text.
        if (c.headerName)
            request.headers.PushBack(HttpHeader{core::String(View(c.headerName)), core::String(View(c.headerValue))});
        const auto result = HttpFetch(View(c.host), listener.BoundPort(), request, kBudgetMs);
        ASSERT_FALSE(result);
        EXPECT_EQ(Str(result.Error()), "invalid request");
        // Accept does not wait, and HttpFetch has already returned, so one look at the queue is
        // enough.
        EXPECT_FALSE(listener.Accept().IsOpen()) << "a connection was made";
    }
    // A host of 254 bytes is no DNS name.
    const std::string longest = std::string(249, 'a') + ".inv";
    // 249 letters and ".inv" make 253 bytes, the longest textual DNS name; the added x makes 254.
    // The temporary string lives until the call has returned.
    const auto tooLong = HttpFetch(View(longest + "x"), listener.BoundPort(), Get("/"), kBudgetMs);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(Str(tooLong.Error()), "invalid request");
}

TEST(HttpClient, FetchesFromPythonHttpServer)
{
    HTTP_REQUIRE_PROGRAM(python3, "python3");
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char folder[] = "/tmp/http_client_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // 100 KiB that takes many reads to fetch. i * 131 alone would repeat every 256 bytes; i / 977
    // shifts the pattern as it goes, so a lost or doubled block does not go unnoticed. Byte 2, for
    // example, is 262 & 0xFF = 6.
    std::string content(100 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char((i * 131 + i / 977) & 0xFF);
    const std::string file = std::string(folder) + "/data.bin";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the server can be asked for the file.
    std::ofstream(file, std::ios::binary).write(content.data(), std::streamsize(content.size()));

    ChildProcess child;
    // -u turns off Python's output buffering; without it the line with the port could stay in the
    // child's buffer. The last argument, 0, lets the system choose the port.
    ASSERT_TRUE(child.Start({python3, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"}));
    // The first line names the port: "Serving HTTP on 127.0.0.1 port N (...".
    uint16_t port = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            child.Poll();
            const std::string& out = child.Output();
            // The line break after the number is required as well, because output may arrive in
            // pieces and a port cut in half would still look like a number.
            const size_t at = out.find(" port ");
            if (at == std::string::npos || out.find('\n', at) == std::string::npos)
                return false;
            // 6 is the length of " port "; atoi stops at the space after the digits and gives 0 if
            // there are none.
            port = uint16_t(std::atoi(out.c_str() + at + 6));
            return true;
        },
        kLimitSeconds, "the server to name its port"));
    ASSERT_NE(port, 0);

    const auto found = HttpFetch(u8"127.0.0.1", port, Get("/data.bin"), kBudgetMs);
    ASSERT_TRUE(found) << Fail(found);
    EXPECT_EQ(found.Value().status, 200);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print 100 KiB of binary data twice.
    EXPECT_TRUE(BodyString(found.Value()) == content) << "the body differs from the file";

    // An error status is still a successful fetch. Only a request, connection or parsing that goes
    // wrong gives an error result.
    const auto missing = HttpFetch(u8"127.0.0.1", port, Get("/missing.bin"), kBudgetMs);
    ASSERT_TRUE(missing) << Fail(missing);
    EXPECT_EQ(missing.Value().status, 404);

    // The file goes first, since rmdir removes only an empty folder.
    unlink(file.c_str());
    rmdir(folder);
}

// The project's server makes progress only while Pump is called, and HttpFetch blocks, so the
// fetch runs on a second thread while this one pumps.
TEST(HttpClient, FetchesFromTheProjectsServer)
{
    http::HttpServer server{core::DefaultAllocator()};
    ASSERT_TRUE(server.Start(http::HttpServerConfig{}));
    std::string seenHost;
    std::string seenBody;
    server.SetHandler([&](const HttpRequest& request) {
        seenHost = Str(request.Header(u8"Host"));
        seenBody = Str(request.BodyText());
        return core::Optional<HttpResponse>(HttpResponse::Json(200, u8"{\"ok\":true}"));
    });
    HttpRequest request = Get("/status");
    request.method = core::String(u8"POST");
    request.body.Resize(5, uint8_t('p'));
    std::atomic<bool> done{false};
    // Starts as a failure with a text of its own, so a fetch that never stored its result cannot
    // pass for a success.
    core::Result<HttpResponse, core::String> result(core::String(u8"not run"));
    std::thread fetcher([&] {
        result = HttpFetch(u8"127.0.0.1", server.BoundPort(), request, kBudgetMs);
        // Set after the result is stored. The result itself is read only after the join.
        done = true;
    });
    // The outcome is kept and asserted after the join: an ASSERT here would return with the thread
    // still joinable, which ends the process. The join cannot hang, as the fetch is bounded by its
    // budget.
    const auto waited = test::WaitUntil(
        [&] {
            server.Pump();
            return done.load();
        },
        kLimitSeconds, "the fetch to finish");
    fetcher.join();
    ASSERT_TRUE(waited);
    ASSERT_TRUE(result) << Fail(result);
    EXPECT_EQ(result.Value().status, 200);
    EXPECT_EQ(Str(result.Value().Header(u8"Content-Type")), "application/json");
    EXPECT_EQ(BodyString(result.Value()), "{\"ok\":true}");
    EXPECT_EQ(seenHost, "127.0.0.1:" + Port(server.BoundPort()));
    EXPECT_EQ(seenBody, "ppppp");
}

TEST(HttpClient, InterimAnswersAreSkippedAndSomeAnswersHaveNoBody)
{
    // The scripted server keeps the connection open after answering, so a client that waits for
    // a body these answers do not have runs into its time-out instead of finishing.
    struct Case
    {
        const char* name;
        const char* method;
        std::string answer;
        int status;
        std::string body;
    };
    // The expected status is that of the final answer, not of the interim ones before it. For HEAD
    // and 304 the length describes a body that is not sent, so the fetch must succeed with an
    // empty one.
    const std::vector<Case> cases = {
        {"100 Continue, then the answer", "POST",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nreal", 200, "real"},
        {"two interim answers", "GET",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
         "HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nc",
         201, "c"},
        {"HEAD with a length", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 200, ""},
        {"HEAD chunked", "HEAD", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200, ""},
        {"204", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        {"304 with a length", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 20\r\n\r\n", 304, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reads the request, answers and does not close.
        ScriptedServer server({c.answer, true, false});
        ASSERT_TRUE(server.IsOpen());
        HttpRequest request = Get("/");
        request.method = core::String(View(c.method));
        const auto result = HttpFetch(u8"127.0.0.1", server.Port(), request, kBudgetMs);
        server.Stop();
        ASSERT_TRUE(result) << Fail(result);
        EXPECT_EQ(result.Value().status, c.status);
        EXPECT_EQ(BodyString(result.Value()), c.body);
    }
}

TEST(HttpClient, TheBudgetIsWallTimeAgainstAServerThatNeverAnswers)
{
    // The server holds the connection and sends nothing: the fetch fails with the read time-out,
    // and not before its budget has passed on the clock.
    ScriptedServer server({"", false, false});
    // Taken before the call, from a clock that cannot be set back, so the measured time covers the
    // whole budget.
    const auto start = std::chrono::steady_clock::now();
    const auto result = HttpFetch(u8"127.0.0.1", server.Port(), Get("/"), 300);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    server.Stop();
    ASSERT_FALSE(result);
    EXPECT_EQ(Str(result.Error()), "response read timed out");
    // Only a lower bound is checked, since a busy machine can make the fetch take longer.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}
