// Test support for the browser gateway: raw clients over 127.0.0.1 that speak exact bytes, masked
// client frames, and real client programs (curl, node with the ws package, headless chromium) run
// as child processes while the test pumps the gateway. Every wait is for the event itself, bounded.
#pragma once

#include "Foundation/Http/HttpTestSupport.h"
#include "Foundation/Net/TcpSocket.h"
#include "Foundation/NetWebSocket/WebSocketProtocol.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wstest {

using namespace foundation;

inline constexpr double kLimitSeconds = 8.0;
inline constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr const char* kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

inline core::Span<const uint8_t> Bytes(const std::string& text)
{
    return core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
inline std::string Str(const core::Array<uint8_t>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

inline std::string UpgradeRequest(const std::string& key = kSampleKey, const std::string& extra = "")
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
           key + "\r\n" + extra + "\r\n";
}

inline std::string UpgradeAnswer(const std::string& accept = kSampleAccept)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

inline const std::string kReject = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// A masked frame as a browser sends it.
inline std::string ClientFrame(net::WsOpcode opcode, const std::string& payload, uint32_t key = 0x1234ABCD)
{
    core::Array<uint8_t> out;
    net::EncodeWebSocketFrame(opcode, Bytes(payload), true, key, out);
    return Str(out);
}
// An unmasked frame as the gateway sends it.
inline std::string ServerFrame(net::WsOpcode opcode, const std::string& payload)
{
    core::Array<uint8_t> out;
    net::EncodeWebSocketFrame(opcode, Bytes(payload), false, 0, out);
    return Str(out);
}

// A client speaking raw bytes, so a test controls exactly what is sent and when it reads.
struct RawClient
{
    net::TcpSocket socket;
    std::string received;
    bool closed = false;

    template <class Pump>
    ::testing::AssertionResult Connect(uint16_t port, Pump&& pump)
    {
        socket = net::TcpSocket::Connect(u8"127.0.0.1", port);
        if (!socket.IsOpen())
            return ::testing::AssertionFailure() << "the connect did not start";
        return test::WaitUntil(
            [&] {
                pump();
                return socket.ConnectStatus() != 0;
            },
            kLimitSeconds, "the connect to complete");
    }

    template <class Pump>
    ::testing::AssertionResult Send(const std::string& bytes, Pump&& pump)
    {
        size_t sent = 0;
        return test::WaitUntil(
            [&] {
                const int64_t n = socket.Send(core::Span<const uint8_t>(
                    reinterpret_cast<const uint8_t*>(bytes.data()) + sent, bytes.size() - sent));
                if (n > 0)
                    sent += size_t(n);
                pump();
                return n < 0 || sent == bytes.size();
            },
            kLimitSeconds, "the bytes to be sent");
    }

    // Reads what is waiting; true once the gateway has closed the connection.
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

    template <class Pump>
    ::testing::AssertionResult ReadUntil(size_t bytes, Pump&& pump)
    {
        return test::WaitUntil(
            [&] {
                pump();
                Poll();
                return received.size() >= bytes || closed;
            },
            kLimitSeconds, "the gateway's bytes");
    }

    template <class Pump>
    ::testing::AssertionResult ReadToClose(Pump&& pump)
    {
        return test::WaitUntil(
            [&] {
                pump();
                return Poll();
            },
            kLimitSeconds, "the gateway to close the connection");
    }
};

// `count` connections that never send a byte, from 127.0.0.2 or (not oneSource) each from an
// address of its own, each connected before the next starts; empty when one fails.
template <class Pump>
std::vector<net::TcpSocket> HoldIdleConnections(size_t count, bool oneSource, uint16_t port, Pump&& pump)
{
    std::vector<net::TcpSocket> idle;
    for (size_t i = 0; i < count; ++i)
    {
        net::TcpSocket socket = httptest::ConnectFrom(0x7F000000u | (oneSource ? 2u : uint32_t(10 + i)), port);
        if (!socket.IsOpen() || !test::WaitUntil(
                                    [&] {
                                        pump();
                                        return socket.ConnectStatus() != 0;
                                    },
                                    kLimitSeconds, "an idle connection"))
            return {};
        idle.push_back(std::move(socket));
    }
    pump();
    return idle;
}

// The unpacked ws package Scripts/setup.sh fetches; ENGINE_WS_PACKAGE overrides where it is.
inline std::string FindWsPackage()
{
    std::string dir;
    if (const char* overridden = std::getenv("ENGINE_WS_PACKAGE"))
        dir = overridden;
    else if (const char* home = std::getenv("HOME"))
        dir = std::string(home) + "/.cache/engine-deps/ws-8.23.0/package";
    if (dir.empty() || access((dir + "/wrapper.mjs").c_str(), R_OK) != 0)
        return std::string();
    return dir;
}

#define WS_REQUIRE_PACKAGE(pathVariable)                                                                \
    const std::string pathVariable = ::wstest::FindWsPackage();                                        \
    if (pathVariable.empty())                                                                           \
    {                                                                                                   \
        if (std::getenv("CI"))                                                                          \
            FAIL() << "the ws package is not installed (Scripts/setup.sh fetches it)";                   \
        GTEST_SKIP() << "the ws package is not installed; run Scripts/setup.sh";                        \
    }

inline std::string TestFile(const char* name)
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/NetWebSocket/" + name;
}

// A client program whose standard output is collected while the caller pumps. Standard error
// goes with standard output (node's messages explain a failure) or nowhere (a browser's noise).
// It is ended by its pid: asked with SIGTERM first, so a browser takes its helpers down with it.
class Program
{
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { End(); }

    bool Start(const std::vector<std::string>& arguments, bool keepStderr)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (keepStderr)
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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
            const ssize_t n = m_out >= 0 ? read(m_out, buffer, sizeof buffer) : 0;
            if (n > 0)
            {
                m_output.append(buffer, size_t(n));
                continue;
            }
            if (n == 0)
                m_eof = true;
            break;
        }
        Reap(WNOHANG);
        return m_pid < 0 && m_eof;
    }

    // SIGTERM, up to five seconds for the program to go, then SIGKILL.
    void End()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (m_pid > 0 && std::chrono::steady_clock::now() < deadline)
            {
                Reap(WNOHANG);
                if (m_pid > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (m_pid > 0)
            {
                kill(m_pid, SIGKILL);
                Reap(0);
            }
        }
        if (m_out >= 0)
        {
            close(m_out);
            m_out = -1;
        }
    }

    template <class Pump>
    ::testing::AssertionResult WaitForExit(Pump&& pump, double seconds = kLimitSeconds)
    {
        return test::WaitUntil(
            [&] {
                pump();
                return Poll();
            },
            seconds, "the client program to finish", std::chrono::microseconds(500));
    }

    // Waits until the output holds `text`.
    template <class Pump>
    ::testing::AssertionResult WaitForOutput(const std::string& text, Pump&& pump, double seconds = kLimitSeconds)
    {
        return test::WaitUntil(
            [&] {
                pump();
                Poll();
                return m_output.find(text) != std::string::npos || (m_pid < 0 && m_eof);
            },
            seconds, "the client program's output", std::chrono::microseconds(500));
    }

    const std::string& Output() const { return m_output; }
    int ExitCode() const { return m_exitCode; }
    pid_t Pid() const { return m_pid; }

private:
    void Reap(int flags)
    {
        if (m_pid <= 0)
            return;
        int status = 0;
        if (waitpid(m_pid, &status, flags) == m_pid)
        {
            m_pid = -1;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_eof = false;
    int m_exitCode = -1;
    std::string m_output;
};

} // namespace wstest
