/*
 * Reads a peer's address, half-closes a socket, and picks the slot to give up in two passes: one
 * counts the source's slots, the next finds the least progress.
 */
#include "Foundation/Http/ConnectionSlots.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace foundation::http {

uint32_t PeerAddress(const net::TcpSocket& socket) noexcept
{
    if (!socket.IsOpen())
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Peers without a readable IPv4 address all get 0, so the slot policy counts them as one
    // source.
    if (::getpeername(int(socket.Handle()), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return 0;
    return ntohl(address.sin_addr.s_addr);
}

void ShutdownSending(const net::TcpSocket& socket) noexcept
{
    if (socket.IsOpen())
        ::shutdown(int(socket.Handle()), SHUT_WR);
}

uint64_t ChooseSlotToFree(core::Span<const ConnectionSlot> slots, uint32_t source, uint64_t perSource,
                          uint64_t maxSlots, bool& refuse) noexcept
{
    refuse = false;
    uint64_t fromSource = 0;
    for (const ConnectionSlot& slot : slots)
        fromSource += slot.source == source ? 1 : 0;
    const bool sourceFull = fromSource >= perSource;
    if (!sourceFull && slots.Size() < maxSlots)
        return kNoSlot;
    uint64_t chosen = kNoSlot;
    for (uint64_t i = 0; i < slots.Size(); ++i)
    {
        const ConnectionSlot& slot = slots[i];
        if (!slot.evictable || (sourceFull && slot.source != source))
            continue;
        // The strict comparison keeps the earlier index on a tie: progress 5, 3, 3 picks index 1.
        if (chosen == kNoSlot || slot.progress < slots[chosen].progress)
            chosen = i;
    }
    // kNoSlot is also the free-slot answer above; only `refuse` tells the two apart.
    refuse = chosen == kNoSlot;
    return chosen;
}

} // namespace foundation::http
