#include "Foundation/Net/DatagramSocket.h"

namespace foundation::net {

namespace sys = core::sys;

UdpSocket::UdpSocket(uint16_t port, BindScope scope) noexcept : m_scope(scope)
{
    sys::InitializeNetworking();
    m_handle = scope == BindScope::Loopback ? sys::UdpOpenOn(kLoopbackAddress, port, &m_boundPort)
                                            : sys::UdpOpen(port, &m_boundPort);
    if (m_handle == sys::kInvalidSocket)
        m_boundPort = 0;
}

UdpSocket::~UdpSocket()
{
    if (IsOpen())
        sys::SocketClose(m_handle);
    sys::ShutdownNetworking();
}

void UdpSocket::Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes)
{
    if (IsOpen())
        (void)sys::UdpSendTo(m_handle, to.Address(), to.Port(), bytes.Data(), bytes.Size());
}

bool UdpSocket::Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer)
{
    if (!IsOpen())
        return false;
    if (buffer.Size() < kReceiveCapacity)
        buffer.Resize(kReceiveCapacity);
    uint32_t address = 0;
    uint16_t port = 0;
    const int64_t received = sys::UdpRecvFrom(m_handle, buffer.Data(), kReceiveCapacity, &address, &port);
    if (received < 1)
    {
        buffer.Resize(0);
        return false;
    }
    buffer.Resize(uint64_t(received));
    from = DatagramEndpoint::Udp(address, port);
    return true;
}

} // namespace foundation::net
