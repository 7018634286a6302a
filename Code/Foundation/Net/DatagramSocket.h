// The datagram layer of networking: DatagramEndpoint (a peer's address as one value), the
// IDatagramSocket interface the transport sends and receives through, and UdpSocket, its UDP form.
// Everything is non-blocking and polled; no thread is started. Addresses are IPv4, host order.
//
// Threads: a socket belongs to the thread that polls it (the main thread).
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Platform/System.h"

#include <cstdint>

namespace foundation::net {

// A UDP peer is (IPv4 address << 16) | port; a value with the top bit set names a browser peer of
// the WebSocket gateway. 0 names nobody.
struct DatagramEndpoint
{
    uint64_t value = 0;

    static constexpr DatagramEndpoint Udp(uint32_t address, uint16_t port) noexcept
    {
        return DatagramEndpoint{(uint64_t(address) << 16) | port};
    }
    constexpr uint32_t Address() const noexcept { return uint32_t(value >> 16); }
    constexpr uint16_t Port() const noexcept { return uint16_t(value & 0xFFFF); }
    constexpr bool IsValid() const noexcept { return value != 0; }
    // A peer of a stream socket (the WebSocket gateway): its address was proven by the stream's
    // own handshake. A UDP endpoint never has the top bit set.
    constexpr bool IsStreamPeer() const noexcept { return (value >> 63) != 0; }
    constexpr bool operator==(const DatagramEndpoint&) const noexcept = default;
};

inline constexpr uint32_t kLoopbackAddress = 0x7F000001; // 127.0.0.1

class IDatagramSocket
{
public:
    virtual ~IDatagramSocket() = default;
    // Queues one datagram; a datagram that cannot leave at once is lost, silently.
    virtual void Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes) = 0;
    // Takes one waiting datagram: true with `buffer` holding exactly its bytes and `from` its sender.
    virtual bool Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer) = 0;
    virtual DatagramEndpoint LocalEndpoint() const = 0;
    // Between the two, sends may be held and handed to the system together at EndBatch; a socket
    // that cannot batch sends each at once. Every BeginBatch is followed by an EndBatch.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
};

// Which local addresses a socket accepts datagrams on.
enum class BindScope : uint8_t
{
    Loopback = 0,      // 127.0.0.1 only: nothing outside this machine reaches it
    AllInterfaces = 1, // every interface: LAN and beyond
};

// The local address a socket of `scope` is bound to, with its port: 127.0.0.1 for Loopback, 0 (any
// address) for AllInterfaces, where the address a datagram arrives on depends on the interface.
constexpr DatagramEndpoint BoundEndpoint(BindScope scope, uint16_t port) noexcept
{
    return DatagramEndpoint::Udp(scope == BindScope::Loopback ? kLoopbackAddress : 0u, port);
}

class UdpSocket final : public IDatagramSocket
{
public:
    // Longer datagrams are cut to this many bytes.
    static constexpr uint64_t kReceiveCapacity = 2048;

    // Port 0 picks an ephemeral port. Check IsOpen: a socket that did not open does nothing. Only
    // this machine reaches a socket unless all interfaces are asked for.
    explicit UdpSocket(uint16_t port, BindScope scope = BindScope::Loopback) noexcept;
    ~UdpSocket() override;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool IsOpen() const noexcept { return m_handle != core::sys::kInvalidSocket; }
    uint16_t BoundPort() const noexcept { return m_boundPort; }
    BindScope Scope() const noexcept { return m_scope; }

    void Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes) override;
    bool Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer) override;
    void BeginBatch() override { m_batching = true; }
    void EndBatch() override;
    // The bound address and port (see BoundEndpoint).
    DatagramEndpoint LocalEndpoint() const override { return BoundEndpoint(m_scope, m_boundPort); }

    // Datagrams taken from the kernel in one call: a transport drains its socket every update, and
    // one system call a datagram dominated its time.
    static constexpr uint32_t kReceiveBatch = 16;

private:
    core::sys::SocketHandle m_handle = core::sys::kInvalidSocket;
    uint16_t m_boundPort = 0;
    BindScope m_scope = BindScope::Loopback;
    // Made by the first Receive: kReceiveBatch slots of kReceiveCapacity bytes.
    core::Array<uint8_t> m_slots;
    core::sys::UdpDatagramInfo m_infos[kReceiveBatch];
    uint32_t m_taken = 0;
    uint32_t m_next = 0;
    // The last batch was short: once it is handed out, one Receive reports nothing waiting.
    bool m_sawEmpty = false;
    // Sends held inside a batch: up to kReceiveBatch datagrams of at most kReceiveCapacity bytes;
    // a longer one, or one more, flushes what is held and goes on its own.
    void FlushSends();
    core::Array<uint8_t> m_sendSlots;
    core::sys::UdpDatagramInfo m_sendInfos[kReceiveBatch];
    uint32_t m_held = 0;
    bool m_batching = false;
};

} // namespace foundation::net
