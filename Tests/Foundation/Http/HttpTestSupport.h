// Test support for the HTTP server: raw clients over 127.0.0.1 and real client programs (curl,
// python3) started as child processes, both waited on while the server is pumped. Every wait is
// for the event itself, bounded by kLimitSeconds so each test stays well inside ten seconds.
#pragma once

#include "Foundation/Http/HttpServer.h"
#include "Foundation/Net/TcpSocket.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace httptest {

using namespace foundation;

inline constexpr double kLimitSeconds = 8.0;

inline core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

inline std::string Str(core::StringView text)
{
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// A non-blocking connect to 127.0.0.1:port from the local address `source` (any 127.x.y.z is
// this machine), so one test can play clients of many source addresses. Closed on failure.
inline net::TcpSocket ConnectFrom(uint32_t source, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return net::TcpSocket();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS))
    {
        ::close(fd);
        return net::TcpSocket();
    }
    return net::TcpSocket(core::sys::SocketHandle(fd), false);
}

// A client speaking raw bytes, so a test controls exactly what is sent and when it reads.
struct RawClient
{
    net::TcpSocket socket;
    std::string received;
    bool closed = false;

    ::testing::AssertionResult Connect(http::HttpServer& server)
    {
        socket = net::TcpSocket::Connect(u8"127.0.0.1", server.BoundPort());
        return WaitConnected(server);
    }

    // Connect from the local address `source` (see ConnectFrom).
    ::testing::AssertionResult ConnectFrom(http::HttpServer& server, uint32_t source)
    {
        socket = httptest::ConnectFrom(source, server.BoundPort());
        return WaitConnected(server);
    }

    ::testing::AssertionResult WaitConnected(http::HttpServer& server)
    {
        if (!socket.IsOpen())
            return ::testing::AssertionFailure() << "the connect did not start";
        return test::WaitUntil(
            [&] {
                server.Pump();
                return socket.ConnectStatus() != 0;
            },
            kLimitSeconds, "the connect to complete");
    }

    ::testing::AssertionResult Send(http::HttpServer& server, const std::string& bytes)
    {
        size_t sent = 0;
        return test::WaitUntil(
            [&] {
                const int64_t n = socket.Send(
                    core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + sent, bytes.size() - sent));
                if (n > 0)
                    sent += size_t(n);
                server.Pump();
                return n < 0 || sent == bytes.size();
            },
            kLimitSeconds, "the request to be sent");
    }

    // Reads what is waiting; true once the server has closed the connection.
    bool Poll()
    {
        uint8_t buffer[8192];
        for (;;)
        {
            const int64_t n = socket.Receive(core::Span<uint8_t>(buffer, sizeof buffer));
            if (n < 0)
            {
                closed = true;
                return true;
            }
            if (n == 0)
                return closed;
            received.append(reinterpret_cast<const char*>(buffer), size_t(n));
        }
    }

    ::testing::AssertionResult ReadToClose(http::HttpServer& server)
    {
        return test::WaitUntil(
            [&] {
                server.Pump();
                return Poll();
            },
            kLimitSeconds, "the server to answer and close");
    }

    // Connect, send, read to close.
    ::testing::AssertionResult Exchange(http::HttpServer& server, const std::string& request)
    {
        ::testing::AssertionResult step = Connect(server);
        if (step)
            step = Send(server, request);
        if (step)
            step = ReadToClose(server);
        return step;
    }
};

// The body of a full answer (after the empty line of the head).
inline std::string BodyOf(const std::string& answer)
{
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Where a client program lives; empty when it is not installed.
inline std::string FindProgram(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    {
        const std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

// A test that lacks a client program may skip only outside continuous integration.
#define HTTP_REQUIRE_PROGRAM(pathVariable, name)                                                        \
    const std::string pathVariable = ::httptest::FindProgram(name);                                    \
    if (pathVariable.empty())                                                                           \
    {                                                                                                   \
        if (std::getenv("CI"))                                                                          \
            FAIL() << name << " is not installed (Scripts/setup.sh installs it)";                        \
        GTEST_SKIP() << name << " is not installed; run Scripts/setup.sh";                              \
    }

// A client program whose standard output is collected while the caller pumps the server.
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }

    bool Start(const std::vector<std::string>& arguments)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int result = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (result != 0)
        {
            close(fds[0]);
            m_pid = -1;
            return false;
        }
        m_out = fds[0];
        fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Collects output; true once the program has exited and its output is read to the end.
    bool Poll()
    {
        char buffer[8192];
        for (;;)
        {
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n > 0)
            {
                m_output.append(buffer, size_t(n));
                continue;
            }
            if (n == 0)
                m_eof = true;
            break;
        }
        if (m_pid > 0)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_pid = -1;
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return m_pid < 0 && m_eof;
    }

    ::testing::AssertionResult WaitForExit(http::HttpServer& server)
    {
        return test::WaitUntil(
            [&] {
                server.Pump();
                return Poll();
            },
            kLimitSeconds, "the client program to finish", std::chrono::microseconds(500));
    }

    const std::string& Output() const { return m_output; }
    int ExitCode() const { return m_exitCode; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_eof = false;
    int m_exitCode = -1;
    std::string m_output;
};

inline std::string BaseUrl(const http::HttpServer& server)
{
    return "http://127.0.0.1:" + std::to_string(server.BoundPort());
}

} // namespace httptest
