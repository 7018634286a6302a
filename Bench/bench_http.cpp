// Sequential HTTP requests over 127.0.0.1: the benchmark's own thread is the client (blocking
// sockets: connect, "GET / HTTP/1.1", read to close), each server runs on a thread of its own.
// - Http/EngineServer: HttpServer pumped in a loop, its handler answering "ok".
// - Http/HandWrittenFloor: the least a server can do on the same TcpListener and TcpSocket:
//   accept, read to the end of the head, send the same head and body, close.
// - Http/Python3HttpServer: python3's http.server serving a 2-byte index file, started here.
// Counter "allocs_per_request": every allocation of the process during the timed requests, per
// request (the client makes none, so these are the server's).
// Fetches of the same local answers (100 bytes and 1 MiB, from one blocking server thread that
// answers each connection and closes it), each a fresh connection:
// - HttpFetch/Fetch100B, HttpFetch/Fetch1MiB: the engine's HttpFetch.
// - Curl/Fetch100B, Curl/Fetch1MiB: libcurl's easy interface (when built with it), one handle
//   reused, connection reuse forbidden as the answers close anyway, the body kept in a fresh
//   string each time as HttpFetch keeps it in its result.
// - HttpFetch/SilentServer2000ms: one fetch with a 2,000 ms budget from a listener that never
//   accepts nor answers; its wall time is how long the budget really lasts.
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"

#include "Foundation/Http/HttpClient.h"
#include "Foundation/Http/HttpServer.h"
#include "Foundation/Net/TcpSocket.h"

#include <benchmark/benchmark.h>

#if defined(BENCH_HAVE_CURL)
#include <curl/curl.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>

extern char** environ;

using namespace foundation;

namespace {

constexpr char kRequest[] = "GET / HTTP/1.1\r\n\r\n";
constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// One request: connect, send, read to close. False when any step fails.
bool Request(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1);
    size_t total = 0;
    char buffer[4096];
    while (ok)
    {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        total += size_t(n);
    }
    ::close(fd);
    return ok && total > 0;
}

void RunRequests(benchmark::State& state, uint16_t port)
{
    const uint64_t newsBefore = bench::g_news.load();
    int64_t failures = 0;
    for (auto _ : state)
        failures += Request(port) ? 0 : 1;
    const uint64_t news = bench::g_news.load() - newsBefore;
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_request"] = double(news) / double(state.iterations());
    if (failures)
        state.SkipWithError("requests failed");
}

void EngineServer(benchmark::State& state)
{
    http::HttpServer server(core::DefaultAllocator());
    if (!server.Start(http::HttpServerConfig()))
    {
        state.SkipWithError("the server did not start");
        return;
    }
    server.SetHandler([](const http::HttpRequest&) {
        return core::Optional<http::HttpResponse>(http::HttpResponse::Text(200, u8"text/plain", u8"ok"));
    });
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop.load(std::memory_order_relaxed))
            server.Pump();
    });
    // Warm the connection pool and the buffers before the timed requests.
    for (int i = 0; i < 8; ++i)
        Request(server.BoundPort());
    RunRequests(state, server.BoundPort());
    stop = true;
    pump.join();
}

void HandWrittenFloor(benchmark::State& state)
{
    net::TcpListener listener(0, true);
    if (!listener.IsOpen())
    {
        state.SkipWithError("the listener did not open");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread serve([&] {
        uint8_t buffer[4096];
        while (!stop.load(std::memory_order_relaxed))
        {
            net::TcpSocket socket = listener.Accept();
            if (!socket.IsOpen())
                continue;
            // Read to CR LF CR LF (the request may arrive in pieces).
            uint32_t match = 0;
            bool headEnded = false;
            while (!headEnded && !stop.load(std::memory_order_relaxed))
            {
                const int64_t n = socket.Receive(core::Span<uint8_t>(buffer, sizeof buffer));
                if (n < 0)
                    break;
                for (int64_t i = 0; i < n && !headEnded; ++i)
                {
                    const uint8_t want = (match % 2 == 0) ? '\r' : '\n';
                    match = buffer[i] == want ? match + 1 : (buffer[i] == '\r' ? 1 : 0);
                    headEnded = match == 4;
                }
            }
            size_t sent = 0;
            while (headEnded && sent < sizeof kAnswer - 1)
            {
                const int64_t n = socket.Send(
                    core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(kAnswer) + sent, sizeof kAnswer - 1 - sent));
                if (n < 0)
                    break;
                sent += size_t(n);
            }
        }
    });
    RunRequests(state, listener.BoundPort());
    stop = true;
    serve.join();
}

void Python3HttpServer(benchmark::State& state)
{
    char dir[] = "/tmp/bench_http_XXXXXX";
    if (!mkdtemp(dir))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string index = std::string(dir) + "/index.html";
    if (FILE* file = std::fopen(index.c_str(), "wb"))
    {
        std::fputs("ok", file);
        std::fclose(file);
    }
    uint16_t port = 0;
    {
        net::TcpListener probe(0, true); // a free port, given back for the child to take
        port = probe.BoundPort();
    }
    const std::string portText = std::to_string(port);
    const char* argv[] = {"/usr/bin/python3", "-m", "http.server", portText.c_str(), "--bind", "127.0.0.1",
                          "--directory", dir, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        state.SkipWithError("python3 did not start (Scripts/setup.sh installs it)");
        return;
    }
    // Wait for it to listen, bounded.
    const auto start = std::chrono::steady_clock::now();
    bool up = false;
    while (!up && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    {
        up = Request(port);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (up)
        RunRequests(state, port);
    else
        state.SkipWithError("python3's server did not answer");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::remove(index.c_str());
    rmdir(dir);
}

// Answers every connection on 127.0.0.1 with a fixed answer picked by the request's target
// ("/100" or "/1m"), blocking in poll between connections so it takes no core while idle.
class AnswerServer
{
public:
    AnswerServer()
    {
        m_small = MakeAnswer(100);
        m_large = MakeAnswer(1u << 20);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~AnswerServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    static std::string MakeAnswer(size_t bytes)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(bytes) +
               "\r\nConnection: close\r\n\r\n" + std::string(bytes, 'a');
    }

    void Run()
    {
        char buffer[4096];
        while (!m_stop.load(std::memory_order_relaxed))
        {
            pollfd entry{m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            const std::string& answer = request.rfind("GET /1m ", 0) == 0 ? m_large : m_small;
            for (size_t sent = 0; sent < answer.size();)
            {
                const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            // Read to the client's close, so closing here never resets an answer still in flight.
            while (::recv(fd, buffer, sizeof buffer, 0) > 0)
            {
            }
            ::close(fd);
        }
    }

    std::string m_small, m_large;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void EngineFetch(benchmark::State& state, const char* target, size_t expected)
{
    AnswerServer server;
    if (server.Port() == 0)
    {
        state.SkipWithError("the answer server did not start");
        return;
    }
    http::HttpRequest request;
    request.target = core::String(core::StringView(reinterpret_cast<const char8_t*>(target), std::strlen(target)));
    int64_t failures = 0;
    for (auto _ : state)
    {
        const auto result = http::HttpFetch(u8"127.0.0.1", server.Port(), request, 5000);
        failures += (result && result.Value().body.Size() == expected) ? 0 : 1;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(expected));
    if (failures)
        state.SkipWithError("fetches failed");
}

void FetchSmall(benchmark::State& state) { EngineFetch(state, "/100", 100); }
void FetchLarge(benchmark::State& state) { EngineFetch(state, "/1m", 1u << 20); }

void SilentServer(benchmark::State& state)
{
    net::TcpListener silent(0, true); // never accepts: the connect completes, nothing answers
    http::HttpRequest request;
    int64_t wrong = 0;
    for (auto _ : state)
    {
        const auto result = http::HttpFetch(u8"127.0.0.1", silent.BoundPort(), request, 2000);
        wrong += result ? 1 : 0;
    }
    if (wrong)
        state.SkipWithError("a silent server answered");
}

#if defined(BENCH_HAVE_CURL)
// Keeps the body, as HttpFetch does for its caller.
size_t KeepBytes(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

void CurlFetch(benchmark::State& state, const char* target, size_t expected)
{
    AnswerServer server;
    CURL* curl = curl_easy_init();
    if (server.Port() == 0 || !curl)
    {
        state.SkipWithError("the answer server or libcurl did not start");
        if (curl)
            curl_easy_cleanup(curl);
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + target;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    int64_t failures = 0;
    for (auto _ : state)
    {
        body = std::string(); // a fresh body each time, as each HttpFetch result has
        const CURLcode code = curl_easy_perform(curl);
        failures += (code == CURLE_OK && body.size() == expected) ? 0 : 1;
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(expected));
    if (failures)
        state.SkipWithError("fetches failed");
}

void CurlSmall(benchmark::State& state) { CurlFetch(state, "/100", 100); }
void CurlLarge(benchmark::State& state) { CurlFetch(state, "/1m", 1u << 20); }
#endif

} // namespace

BENCHMARK(EngineServer)->Name("Http/EngineServer")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(HandWrittenFloor)->Name("Http/HandWrittenFloor")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Python3HttpServer)->Name("Http/Python3HttpServer")->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(FetchSmall)->Name("HttpFetch/Fetch100B")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FetchLarge)->Name("HttpFetch/Fetch1MiB")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SilentServer)->Name("HttpFetch/SilentServer2000ms")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#if defined(BENCH_HAVE_CURL)
BENCHMARK(CurlSmall)->Name("Curl/Fetch100B")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CurlLarge)->Name("Curl/Fetch1MiB")->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
