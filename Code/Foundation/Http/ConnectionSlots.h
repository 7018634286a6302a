// The slot policy shared by the stream servers (the HTTP server and the WebSocket gateway): who
// a new connection's place is taken from when its source or the whole server is full.
//
// A client holding slots without finishing what it sends (one byte and then silence, many times
// over) must not lock honest clients out: each source address holds at most a few slots, and
// when there is no free slot the connection that has made the least progress is closed to make
// room. Connections that have finished their head (or handshake) are never taken; neither are
// ones accepted in the current pump, which have not yet had their turn to be read.
//
// Threads: plain functions, no state.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Net/TcpSocket.h"

#include <cstdint>

namespace foundation::http {

// The IPv4 address (host order) of the socket's peer; 0 when it cannot be told.
uint32_t PeerAddress(const net::TcpSocket& socket) noexcept;

// Sends FIN after what was queued, so the peer reads everything and then sees the end, while
// what it still sends can be read and dropped (closing on unread bytes would reset the
// connection and could lose the last answer).
void ShutdownSending(const net::TcpSocket& socket) noexcept;

// What the policy needs to know of one held connection, in accept order (oldest first).
struct ConnectionSlot
{
    uint32_t source = 0;     // the peer's IPv4 address
    uint64_t progress = 0;   // bytes received toward a complete head or handshake
    bool evictable = false;  // still reading its head (or handshake) and not new in this pump
};

inline constexpr uint64_t kNoSlot = ~uint64_t(0);

// Where a new connection from `source` goes when `slots` are held: kNoSlot when it simply takes a
// free slot; else the index of the connection to close for it (from the same source when that
// source holds `perSource` slots, else from all), the least progress first and the oldest among
// equals; `refuse` is set when none may be closed and the new connection is to be closed instead.
uint64_t ChooseSlotToFree(core::Span<const ConnectionSlot> slots, uint32_t source, uint64_t perSource,
                          uint64_t maxSlots, bool& refuse) noexcept;

} // namespace foundation::http
