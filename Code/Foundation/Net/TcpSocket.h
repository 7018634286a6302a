// Non-blocking TCP: TcpSocket (one connection, a movable value) and TcpListener (accepts them),
// for the HTTP server and client and the WebSocket gateway. Everything is polled; no thread is
// started and no call waits, except the host name lookup inside TcpSocket::Connect.
//
// Each object owns its handle for its whole life and pairs one InitializeNetworking with one
// ShutdownNetworking: a listener always, a socket when it holds that reference (made by Connect or
// Accept). Addresses are IPv4 in host order (127.0.0.1 is 0x7F000001).
//
// Threads: a socket belongs to the thread that polls it.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::net {

class TcpSocket
{
public:
    // Longest host text Connect hands to the resolver (a DNS name is at most 253 bytes).
    static constexpr uint64_t kMaxHostBytes = 255;

    TcpSocket() noexcept = default;
    // Takes over `handle`; `holdsNetworking` says whether this object gives back a networking reference.
    TcpSocket(core::sys::SocketHandle handle, bool holdsNetworking) noexcept
        : m_handle(handle), m_holdsNetworking(holdsNetworking)
    {
    }
    ~TcpSocket() { Close(); }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    // The source is left closed, holding nothing.
    TcpSocket(TcpSocket&& other) noexcept;
    // Closes what this socket held first; self-assignment does nothing.
    TcpSocket& operator=(TcpSocket&& other) noexcept;

    // Starts a connection to host (dotted IPv4 text, else the first IPv4 address of a blocking
    // name lookup). The result is usually still connecting: poll ConnectStatus. Host text that is
    // empty, longer than kMaxHostBytes or holds a NUL, and a host that does not resolve, give a
    // closed socket (text that fails those checks is never looked up).
    static TcpSocket Connect(core::StringView host, uint16_t port);

    // Closes the handle when open and gives back the networking reference when held.
    void Close() noexcept;

    bool IsOpen() const noexcept { return m_handle != core::sys::kInvalidSocket; }
    core::sys::SocketHandle Handle() const noexcept { return m_handle; }
    // 1 connected, 0 still connecting, -1 failed or closed.
    int32_t ConnectStatus() const noexcept { return core::sys::TcpConnectStatus(m_handle); }
    // Bytes accepted; 0 when the send would block; -1 on error. Never raises a broken-pipe signal.
    int64_t Send(core::Span<const uint8_t> bytes) noexcept
    {
        return core::sys::TcpSend(m_handle, bytes.Data(), bytes.Size());
    }
    // Bytes read; 0 when nothing is waiting; -1 once the peer has closed, or on error.
    int64_t Receive(core::Span<uint8_t> bytes) noexcept
    {
        return core::sys::TcpRecv(m_handle, bytes.Data(), bytes.Size());
    }

private:
    core::sys::SocketHandle m_handle = core::sys::kInvalidSocket;
    bool m_holdsNetworking = false;
};

class TcpListener
{
public:
    // Listens (backlog 16) on 127.0.0.1 when loopbackOnly, else on every interface; port 0 picks a
    // free port. Check IsOpen: a listener that did not open accepts nothing.
    TcpListener(uint16_t port, bool loopbackOnly) noexcept;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool IsOpen() const noexcept { return m_handle != core::sys::kInvalidSocket; }
    uint16_t BoundPort() const noexcept { return m_boundPort; }
    // 0 for all interfaces.
    uint32_t BoundIp() const noexcept { return m_boundIp; }

    // The next pending connection, non-blocking; a closed socket at once when none is pending.
    TcpSocket Accept() noexcept;

private:
    core::sys::SocketHandle m_handle = core::sys::kInvalidSocket;
    uint16_t m_boundPort = 0;
    uint32_t m_boundIp = 0;
};

} // namespace foundation::net
