// IPv4 datagram and stream sockets over the C library, every one non-blocking.
#include "Foundation/Core/Platform/System.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace foundation::core::sys {

namespace {

// Handles above INT32_MAX are refused so that Fd can narrow to int without changing the value.
bool IsValid(SocketHandle socket) { return socket != kInvalidSocket && socket <= SocketHandle(INT32_MAX); }

int Fd(SocketHandle socket) { return int(socket); }

sockaddr_in MakeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

// The reverse of MakeAddress; either output may be null.
void StorePeer(const sockaddr_in& peer, uint32_t* address, uint16_t* port)
{
    if (address != nullptr)
        *address = ntohl(peer.sin_addr.s_addr);
    if (port != nullptr)
        *port = ntohs(peer.sin_port);
}

// The polling convention shared by sends and receives: "would block" is 0, other failures -1.
int64_t MapTransferResult(ssize_t result)
{
    if (result >= 0)
        return int64_t(result);
    // Reads errno, so no other library call may come between the failed transfer and this
    // function.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

// A fresh non-blocking, close-on-exec IPv4 socket; -1 on failure.
int OpenSocket(int type) { return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Binds and reports the port actually bound (the requested one when the query fails).
bool Bind(int fd, uint32_t address, uint16_t port, uint16_t* boundPort, uint32_t* boundAddress)
{
    const sockaddr_in local = MakeAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
        return false;
    // With port 0 the kernel picks a free port, and getsockname is how the caller learns which.
    sockaddr_in actual{};
    socklen_t length = sizeof(actual);
    const bool known = ::getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &length) == 0;
    if (boundPort != nullptr)
        *boundPort = known ? ntohs(actual.sin_port) : port;
    if (boundAddress != nullptr)
        *boundAddress = known ? ntohl(actual.sin_addr.s_addr) : 0;
    return true;
}

} // namespace

// Linux sockets need no process-wide start-up, so there is nothing that could fail here.
bool InitializeNetworking() noexcept { return true; }

void ShutdownNetworking() noexcept {}

SocketHandle UdpOpen(uint16_t port, uint16_t* boundPort) noexcept { return UdpOpenOn(INADDR_ANY, port, boundPort); }

SocketHandle UdpOpenOn(uint32_t address, uint16_t port, uint16_t* boundPort) noexcept
{
    // No SO_REUSEADDR: on datagram sockets it would let another local process bind the same port
    // and receive the game's traffic.
    const int fd = OpenSocket(SOCK_DGRAM);
    if (fd < 0)
        return kInvalidSocket;
    if (!Bind(fd, address, port, boundPort, nullptr))
    {
        ::close(fd);
        return kInvalidSocket;
    }
    return SocketHandle(fd);
}

// Ignores an invalid handle. The caller must forget the handle afterwards: the kernel reuses
// descriptor numbers, so a second close could hit an unrelated file or socket.
void SocketClose(SocketHandle socket) noexcept
{
    if (IsValid(socket))
        ::close(Fd(socket));
}

// Accepts exactly four decimal parts of one to three digits, none above 255, with no other text
// around them. Leading zeros stay decimal, so 010 is 10. The output is written only on success.
bool ParseIPv4(const char* text, uint32_t* address) noexcept
{
    if (text == nullptr)
        return false;
    uint32_t value = 0;
    const char* cursor = text;
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0 && *cursor++ != '.')
            return false;
        uint32_t number = 0;
        int digits = 0;
        while (*cursor >= '0' && *cursor <= '9')
        {
            number = number * 10 + uint32_t(*cursor++ - '0');
            // Stopping at the fourth digit also keeps number at 9999 or less, so it cannot
            // overflow.
            if (++digits > 3)
                return false;
        }
        if (digits == 0 || number > 255)
            return false;
        value = (value << 8) | number;
    }
    if (*cursor != '\0')
        return false;
    if (address != nullptr)
        *address = value;
    return true;
}

// A dotted address is parsed directly and needs no lookup. Any other text goes to getaddrinfo,
// which can block the calling thread while a name server answers. The first IPv4 result wins.
bool ResolveHostIPv4(const char* text, uint32_t* address) noexcept
{
    if (text == nullptr || text[0] == '\0')
        return false;
    if (ParseIPv4(text, address))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(text, nullptr, &hints, &results) != 0)
        return false;
    bool found = false;
    for (const addrinfo* it = results; it != nullptr && !found; it = it->ai_next)
    {
        if (it->ai_family != AF_INET || it->ai_addr == nullptr)
            continue;
        const auto* resolved = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
        if (address != nullptr)
            *address = ntohl(resolved->sin_addr.s_addr);
        found = true;
    }
    ::freeaddrinfo(results);
    return found;
}

namespace {

// The message headers of one batched receive or send: slot i of `capacity` bytes at
// `slots + i * capacity`, its address in `addresses[i]`.
struct DatagramBatch
{
    // Bounds the stack space of a batch and the work of one call; a caller with more datagrams
    // must call again for the rest.
    static constexpr uint32_t kMax = 64;
    mmsghdr messages[kMax];
    iovec vectors[kMax];
    sockaddr_in addresses[kMax];

    // The count clamped to kMax; each entry points at its slot and address, `lengths` (null: the
    // whole slot) giving the bytes of each.
    uint32_t Prepare(const uint8_t* slots, size_t capacity, uint32_t count, const UdpDatagramInfo* lengths) noexcept
    {
        count = count < kMax ? count : kMax;
        // The kernel reads the control and flag fields too, so they must not hold stack leftovers.
        std::memset(messages, 0, sizeof(mmsghdr) * count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The cast is there because iovec has no const form: sends only read the slots, and
            // UdpRecvMany passes writable ones.
            vectors[i].iov_base = const_cast<uint8_t*>(slots + size_t(i) * capacity);
            // A length beyond the slot is cut to capacity, so a send cannot run into the next
            // slot.
            vectors[i].iov_len =
                lengths == nullptr || lengths[i].length >= capacity ? capacity : size_t(lengths[i].length);
            // The headers point into this object, so a prepared batch must stay where it is until
            // the call is done.
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &addresses[i];
            messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
        return count;
    }
};

} // namespace

int64_t UdpSendTo(SocketHandle socket, uint32_t address, uint16_t port, const void* data, size_t size) noexcept
{
    if (!IsValid(socket))
        return -1;
    const sockaddr_in target = MakeAddress(address, port);
    return MapTransferResult(::sendto(Fd(socket), data, size, MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&target), sizeof(target)));
}

// A result of 0 can mean an empty datagram or none waiting; `received` tells them apart. Both
// flags are cleared before the handle check and so are defined on every path, while address and
// port are written only when a datagram arrived.
int64_t UdpRecvFrom(SocketHandle socket, void* buffer, size_t capacity, uint32_t* address, uint16_t* port,
                    bool* received, bool* truncated) noexcept
{
    if (received != nullptr)
        *received = false;
    if (truncated != nullptr)
        *truncated = false;
    if (!IsValid(socket))
        return -1;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    // MSG_TRUNC makes the kernel return the datagram's real length, so a cut one can be told.
    const ssize_t length = ::recvfrom(Fd(socket), buffer, capacity, MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (length < 0)
        return MapTransferResult(length);
    StorePeer(peer, address, port);
    if (received != nullptr)
        *received = true;
    // A 1500-byte datagram read into 1200 bytes returns 1200 with `truncated` set; the other 300
    // bytes are lost.
    if (size_t(length) > capacity)
    {
        if (truncated != nullptr)
            *truncated = true;
        return int64_t(capacity);
    }
    return int64_t(length);
}

// Returns the number of datagrams, not bytes, and 0 when none is waiting. Only that many entries
// of `infos` are filled.
int64_t UdpRecvMany(SocketHandle socket, uint8_t* slots, size_t capacity, uint32_t count,
                    UdpDatagramInfo* infos) noexcept
{
    if (!IsValid(socket) || slots == nullptr || infos == nullptr)
        return -1;
    DatagramBatch batch;
    count = batch.Prepare(slots, capacity, count, nullptr);
    if (count == 0)
        return 0;
    const int taken = ::recvmmsg(Fd(socket), batch.messages, count, MSG_DONTWAIT, nullptr);
    if (taken < 0)
        return MapTransferResult(taken);
    for (int i = 0; i < taken; ++i)
    {
        UdpDatagramInfo& info = infos[i];
        // MSG_TRUNC was not requested here, so msg_len holds the copied length and a cut shows
        // only in the returned flags.
        info.truncated = (batch.messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        info.length = batch.messages[i].msg_len < capacity ? batch.messages[i].msg_len : capacity;
        StorePeer(batch.addresses[i], &info.address, &info.port);
    }
    return taken;
}

namespace {

// Sends messages [first, end) of a prepared batch; a message the kernel refuses is lost, as with
// single sends, and the rest still go. -1 only when the very first one fails for a reason other
// than would-block.
int64_t SendMessages(int fd, mmsghdr* messages, uint32_t first, uint32_t end) noexcept
{
    // An index into `messages`, not a count; the return takes `first` off again.
    uint32_t sent = first;
    while (sent < end)
    {
        const int taken = ::sendmmsg(fd, messages + sent, end - sent, MSG_NOSIGNAL);
        if (taken < 0)
        {
            // `sent` equals `first` only while nothing has been taken or skipped, so a later
            // refusal cannot turn the result into -1.
            if (errno != EAGAIN && errno != EWOULDBLOCK && sent == first)
                return -1;
            // The refused message is stepped over yet stays in the result: when the second of
            // three is refused, the function still returns 3.
            ++sent;
            continue;
        }
        if (taken == 0)
            break;
        sent += uint32_t(taken);
    }
    return int64_t(sent - first);
}

// A run of datagrams to one address, all of one length but a shorter last, goes to the kernel as
// one segmented send (UDP_SEGMENT): it passes the IP layer once and is cut into the same
// datagrams on the way, so the receiver sees exactly what separate sends give. Segments stay
// within an Ethernet frame, and a kernel or route that refuses segmentation turns it off for good.
constexpr size_t kSegmentMaxBytes = 1472;
constexpr uint32_t kSegmentsMax = 64;
// Stays below the 65507 bytes of payload that one IPv4 UDP datagram can carry.
constexpr size_t kSegmentedMaxBytes = 65000;
// Shared by all sockets and threads of the process. Relaxed order is enough because the flag
// guards no other data; a thread that sees it late merely tries segmentation again.
std::atomic<bool> g_segmentingRefused{false};

struct SegmentedBatch
{
    mmsghdr messages[DatagramBatch::kMax];
    // Group g covers datagrams first[g] up to, but not including, first[g + 1]; the extra entry
    // closes the last group.
    uint32_t first[DatagramBatch::kMax + 1];
    union Control
    {
        // Gives the byte buffer the alignment of cmsghdr, which a plain char array would not have.
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(uint16_t))];
    } controls[DatagramBatch::kMax];
};

} // namespace

// Builds one message per datagram, merges neighbours into segmented runs where it can, and falls
// back to the plain messages where it cannot. Only neighbours merge, so the order of the datagrams
// is kept. The result counts datagrams, not groups.
int64_t UdpSendMany(SocketHandle socket, const uint8_t* slots, size_t capacity, uint32_t count,
                    const UdpDatagramInfo* infos) noexcept
{
    if (!IsValid(socket) || slots == nullptr || infos == nullptr)
        return -1;
    DatagramBatch batch;
    count = batch.Prepare(slots, capacity, count, infos);
    // Prepare only pointed the headers at these entries; they must be filled before any send.
    for (uint32_t i = 0; i < count; ++i)
        batch.addresses[i] = MakeAddress(infos[i].address, infos[i].port);
    if (count < 2 || g_segmentingRefused.load(std::memory_order_relaxed))
        return SendMessages(Fd(socket), batch.messages, 0, count);

    SegmentedBatch runs;
    uint32_t groups = 0;
    bool anyRun = false;
    // Each run grows as far as it can: lengths 1200, 1200, 500, 1200 to one address give a run of
    // three, closed by the shorter 500, and then a group of one.
    for (uint32_t i = 0; i < count;)
    {
        const size_t size = batch.vectors[i].iov_len;
        uint32_t end = i + 1;
        if (size > 0 && size <= kSegmentMaxBytes)
        {
            size_t total = size;
            while (end < count && end - i < kSegmentsMax && infos[end].address == infos[i].address &&
                   infos[end].port == infos[i].port)
            {
                const size_t next = batch.vectors[end].iov_len;
                // A longer datagram cannot join, because the kernel cuts the run at the length of
                // its first.
                if (next == 0 || next > size || total + next > kSegmentedMaxBytes)
                    break;
                total += next;
                ++end;
                if (next < size)
                    break; // only the last segment may be shorter
            }
        }
        mmsghdr& m = runs.messages[groups];
        // Copies the header alone, which still points at the vectors and addresses in `batch`.
        m = batch.messages[i];
        if (end - i > 1)
        {
            anyRun = true;
            // The vectors of a run are adjacent even though the slots may have unused bytes
            // between them, so the kernel gathers the payload without a copy here.
            m.msg_hdr.msg_iov = &batch.vectors[i];
            m.msg_hdr.msg_iovlen = end - i;
            auto& control = runs.controls[groups];
            std::memset(&control, 0, sizeof(control));
            m.msg_hdr.msg_control = control.bytes;
            m.msg_hdr.msg_controllen = sizeof(control.bytes);
            cmsghdr* header = CMSG_FIRSTHDR(&m.msg_hdr);
            header->cmsg_level = SOL_UDP;
            header->cmsg_type = UDP_SEGMENT;
            header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            // The kernel takes the segment size as 16 bits; kSegmentMaxBytes keeps the cast exact.
            const uint16_t segment = uint16_t(size);
            std::memcpy(CMSG_DATA(header), &segment, sizeof(segment));
        }
        runs.first[groups++] = i;
        i = end;
    }
    runs.first[groups] = count;
    if (!anyRun)
        return SendMessages(Fd(socket), batch.messages, 0, count);

    int64_t sent = 0;
    for (uint32_t g = 0; g < groups;)
    {
        // sendmmsg gives an error only when its first message fails, so -1 is about group g and
        // the groups behind it are still untried.
        const int taken = ::sendmmsg(Fd(socket), runs.messages + g, groups - g, MSG_NOSIGNAL);
        if (taken > 0)
        {
            // Turns groups back into datagrams: with first = {0, 3, 4}, g = 0 and two groups
            // taken, this adds 4.
            sent += runs.first[g + uint32_t(taken)] - runs.first[g];
            g += uint32_t(taken);
            continue;
        }
        // Saved now, because SendMessages below makes calls that can change errno.
        const int error = taken < 0 ? errno : 0;
        const uint32_t begin = runs.first[g], end = runs.first[g + 1];
        if (end - begin > 1)
        {
            // The run goes again datagram by datagram; a refusal that is not about room means
            // this kernel or route does not segment.
            if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS)
                g_segmentingRefused.store(true, std::memory_order_relaxed);
            // Grouping left batch.messages untouched, so the same datagrams can go out singly. A
            // failure here adds nothing, and later groups still get their turn.
            const int64_t single = SendMessages(Fd(socket), batch.messages, begin, end);
            sent += single > 0 ? single : 0;
        }
        else if (taken == 0)
        {
            break;
        }
        else if (error != EAGAIN && error != EWOULDBLOCK && sent == 0 && g == 0)
        {
            // Reached only when the very first datagram stands alone and is refused, the same case
            // in which SendMessages gives -1.
            return -1;
        }
        ++g;
    }
    return sent;
}

SocketHandle TcpListen(uint16_t port, bool loopbackOnly, uint16_t* boundPort, uint32_t* boundAddress) noexcept
{
    const int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0)
        return kInvalidSocket;
    // Lets a restarted server bind while old connections linger in TIME_WAIT. On Linux this does
    // not let two listeners share a TCP port, unlike the datagram case above.
    const int enable = 1;
    const uint32_t address = loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY;
    // The option must be set before bind, and listen comes last. The bound outputs may already be
    // written when listen fails, so callers should go by the returned handle.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof(enable)) != 0 ||
        !Bind(fd, address, port, boundPort, boundAddress) || ::listen(fd, 16) != 0)
    {
        ::close(fd);
        return kInvalidSocket;
    }
    return SocketHandle(fd);
}

// An invalid handle covers both "nobody is waiting" and a real failure; the caller cannot tell
// them apart.
SocketHandle TcpAccept(SocketHandle listener, uint32_t* address, uint16_t* port) noexcept
{
    if (!IsValid(listener))
        return kInvalidSocket;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    // An accepted socket does not inherit the listener's non-blocking mode on Linux, so both flags
    // are asked for again.
    const int fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return kInvalidSocket;
    StorePeer(peer, address, port);
    return SocketHandle(fd);
}

// Usually returns before the handshake is done; poll TcpConnectStatus until it leaves 0.
SocketHandle TcpConnect(uint32_t address, uint16_t port) noexcept
{
    const int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0)
        return kInvalidSocket;
    const sockaddr_in target = MakeAddress(address, port);
    // EINPROGRESS is the normal answer of a non-blocking connect, not a failure.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0 && errno != EINPROGRESS)
    {
        ::close(fd);
        return kInvalidSocket;
    }
    return SocketHandle(fd);
}

// Gives 1 when connected, 0 while still trying and -1 on failure. The zero poll timeout means it
// does not wait.
int32_t TcpConnectStatus(SocketHandle socket) noexcept
{
    if (!IsValid(socket))
        return -1;
    pollfd entry{};
    entry.fd = Fd(socket);
    entry.events = POLLOUT;
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    // Tested before POLLOUT, because a failed connect can report itself writable as well.
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return -1;
    if ((entry.revents & POLLOUT) == 0)
        return 0;
    // Being writable only says the attempt has ended; SO_ERROR holds how it ended.
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0)
        return -1;
    return 1;
}

// May take fewer bytes than `size`, and the caller must send the rest. MSG_NOSIGNAL turns a send
// on a broken connection into -1 instead of a SIGPIPE, which by default ends the process.
int64_t TcpSend(SocketHandle socket, const void* data, size_t size) noexcept
{
    if (!IsValid(socket))
        return -1;
    return MapTransferResult(::send(Fd(socket), data, size, MSG_NOSIGNAL));
}

int64_t TcpRecv(SocketHandle socket, void* buffer, size_t capacity) noexcept
{
    if (!IsValid(socket))
        return -1;
    const ssize_t got = ::recv(Fd(socket), buffer, capacity, 0);
    // Reading 0 bytes means the peer has closed its side. That becomes -1, so that 0 can mean
    // "nothing yet"; a zero capacity also reads 0 and says nothing about the peer.
    if (got == 0)
        return capacity == 0 ? 0 : -1;
    return MapTransferResult(got);
}

} // namespace foundation::core::sys
