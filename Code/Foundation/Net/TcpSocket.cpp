/*
 * Opens, accepts and closes TCP handles while keeping networking start-ups and shutdowns balanced.
 * Connect and Accept hand the reference they take to the socket they return, and its Close gives
 * it back. A listener keeps its own from construction to destruction, even when listening failed.
 */
#include "Foundation/Net/TcpSocket.h"

namespace foundation::net {

namespace sys = core::sys;

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : m_handle(other.m_handle), m_holdsNetworking(other.m_holdsNetworking)
{
    // Emptied so that the source's destructor neither closes the moved handle nor gives back the
    // reference.
    other.m_handle = sys::kInvalidSocket;
    other.m_holdsNetworking = false;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    // Without this check, Close would drop the very handle about to be taken over.
    if (this == &other)
        return *this;
    Close();
    m_handle = other.m_handle;
    m_holdsNetworking = other.m_holdsNetworking;
    other.m_handle = sys::kInvalidSocket;
    other.m_holdsNetworking = false;
    return *this;
}

void TcpSocket::Close() noexcept
{
    if (IsOpen())
        sys::SocketClose(m_handle);
    // Resetting both members makes a repeated Close, such as the destructor's, do nothing.
    m_handle = sys::kInvalidSocket;
    if (m_holdsNetworking)
    {
        sys::ShutdownNetworking();
        m_holdsNetworking = false;
    }
}

TcpSocket TcpSocket::Connect(core::StringView host, uint16_t port)
{
    // The resolver reads a C string: a NUL inside the text would make it look up only the part
    // before it, so such text (and text no host name can be) is refused without a lookup.
    if (host.IsEmpty() || host.Size() > kMaxHostBytes)
        return TcpSocket();
    char name[kMaxHostBytes + 1];
    for (uint64_t i = 0; i < host.Size(); ++i)
    {
        if (host.Data()[i] == 0)
            return TcpSocket();
        name[i] = char(host.Data()[i]);
    }
    name[host.Size()] = 0;

    sys::InitializeNetworking();
    uint32_t address = 0;
    if (!sys::ResolveHostIPv4(name, &address))
    {
        sys::ShutdownNetworking();
        return TcpSocket();
    }
    // If the connect fails at once, the returned socket is closed but still holds the reference;
    // Close tests the two separately and returns it.
    return TcpSocket(sys::TcpConnect(address, port), true);
}

TcpListener::TcpListener(uint16_t port, bool loopbackOnly) noexcept
{
    sys::InitializeNetworking();
    m_handle = sys::TcpListen(port, loopbackOnly, &m_boundPort, &m_boundIp);
    if (m_handle == sys::kInvalidSocket)
    {
        m_boundPort = 0;
        m_boundIp = 0;
    }
}

TcpListener::~TcpListener()
{
    if (IsOpen())
        sys::SocketClose(m_handle);
    sys::ShutdownNetworking();
}

TcpSocket TcpListener::Accept() noexcept
{
    const sys::SocketHandle accepted = sys::TcpAccept(m_handle, nullptr, nullptr);
    if (accepted == sys::kInvalidSocket)
        return TcpSocket();
    // A reference of its own lets the accepted socket outlive the listener.
    sys::InitializeNetworking();
    return TcpSocket(accepted, true);
}

} // namespace foundation::net
