#include "Foundation/Net/DatagramSocket.h"

#include <cstring>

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
    if (!IsOpen())
        return;
    if (m_batching && bytes.Size() <= kReceiveCapacity)
    {
        if (m_held == kReceiveBatch)
            FlushSends();
        if (m_sendSlots.IsEmpty())
            m_sendSlots.Resize(kReceiveCapacity * kReceiveBatch);
        std::memcpy(m_sendSlots.Data() + uint64_t(m_held) * kReceiveCapacity, bytes.Data(), bytes.Size());
        sys::UdpDatagramInfo& info = m_sendInfos[m_held++];
        info.length = bytes.Size();
        info.address = to.Address();
        info.port = to.Port();
        return;
    }
    // Held datagrams leave first, so the peer sees them in the order they were sent.
    FlushSends();
    (void)sys::UdpSendTo(m_handle, to.Address(), to.Port(), bytes.Data(), bytes.Size());
}

void UdpSocket::FlushSends()
{
    if (m_held == 0)
        return;
    // A lone datagram goes by the plain call, which costs the kernel less than a vector of one.
    if (m_held == 1)
    {
        const sys::UdpDatagramInfo& info = m_sendInfos[0];
        (void)sys::UdpSendTo(m_handle, info.address, info.port, m_sendSlots.Data(), info.length);
        m_held = 0;
        return;
    }
    (void)sys::UdpSendMany(m_handle, m_sendSlots.Data(), kReceiveCapacity, m_held, m_sendInfos);
    m_held = 0;
}

void UdpSocket::EndBatch()
{
    FlushSends();
    m_batching = false;
}

bool UdpSocket::Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer)
{
    if (!IsOpen())
        return false;
    // An empty datagram carries nothing a peer can use and is skipped, as a single receive would.
    while (m_next < m_taken && m_infos[m_next].length == 0)
        ++m_next;
    if (m_next == m_taken)
    {
        m_next = m_taken = 0;
        // A batch the kernel could not fill showed the queue empty when it was taken: the caller
        // draining until false is told so now, without a system call that would find nothing. The
        // next Receive asks the kernel again.
        if (m_sawEmpty)
        {
            m_sawEmpty = false;
            buffer.Resize(0);
            return false;
        }
        if (m_slots.IsEmpty())
            m_slots.Resize(kReceiveCapacity * kReceiveBatch);
        const int64_t taken =
            sys::UdpRecvMany(m_handle, m_slots.Data(), kReceiveCapacity, kReceiveBatch, m_infos);
        if (taken < 1)
        {
            buffer.Resize(0);
            return false;
        }
        m_taken = uint32_t(taken);
        m_sawEmpty = m_taken < kReceiveBatch;
        while (m_next < m_taken && m_infos[m_next].length == 0)
            ++m_next;
        if (m_next == m_taken)
        {
            // Only empty datagrams: this false already reports the short batch.
            m_next = m_taken = 0;
            m_sawEmpty = false;
            buffer.Resize(0);
            return false;
        }
    }
    const sys::UdpDatagramInfo& info = m_infos[m_next];
    const uint8_t* slot = m_slots.Data() + uint64_t(m_next) * kReceiveCapacity;
    ++m_next;
    // Room for the longest datagram once, so a reused buffer never grows again; the bytes are
    // overwritten at once, so nothing is zeroed first.
    if (buffer.Capacity() < kReceiveCapacity)
        buffer.Reserve(kReceiveCapacity);
    buffer.ResizeForOverwrite(info.length);
    std::memcpy(buffer.Data(), slot, info.length);
    from = DatagramEndpoint::Udp(info.address, info.port);
    return true;
}

} // namespace foundation::net
