// RpcTable: named remote calls over a NetSession. A call is one message on channel 254: the 32-bit
// FNV-1a hash of the call's name (little-endian at byte 0), then the arguments a caller-supplied
// writer packs, then zero bits to the next byte. Names never travel, only their hashes, so both
// ends register the same names. The table routes a session's channel-254 events to the handler
// registered under the hash and hands every other event on to its owner.
//
// A call's payload is outside input. A handler sees it only through a BitReader bounded to the
// payload and positioned behind the hash: it reads its arguments, checks Ok() before acting, and
// compares any length it reads with RemainingBits() before allocating. Unknown hashes and messages
// shorter than the hash are dropped without a log line. Handlers are registered by code only.
//
// Threads: the owner's (the session's); no locks. On must not be called from inside a handler.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Net/NetSession.h"
#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/Net/WireStream.h"

#include <cstdint>

namespace foundation::net {

class RpcTable
{
public:
    // The sending peer and a reader at the call's arguments.
    using Handler = core::Function<void(uint32_t peer, BitReader& arguments)>;
    // Packs the arguments behind the hash.
    using ArgumentWriter = core::Function<void(BitWriter& message)>;
    // Receives each session event that is not a call.
    using EventHandler = core::Function<void(NetEvent& event)>;

    RpcTable() = default;
    explicit RpcTable(core::IAllocator& allocator) : m_handlers(allocator), m_writer(allocator) {}
    RpcTable(const RpcTable&) = delete;
    RpcTable& operator=(const RpcTable&) = delete;

    // FNV-1a 32 over the name's UTF-8 bytes; the empty name gives the offset basis 0x811C9DC5.
    static constexpr uint32_t Hash(core::StringView name) noexcept
    {
        uint32_t h = 0x811C9DC5u;
        for (uint64_t i = 0; i < name.Size(); ++i)
        {
            h ^= uint8_t(name.Data()[i]);
            h *= 16777619u;
        }
        return h;
    }
    static constexpr bool IsRpcChannel(uint8_t channel) noexcept { return channel == NetSession::kRpcChannel; }

    // Registers `handler` under Hash(name), replacing whatever was there (also a handler of another
    // name with the same hash).
    void On(core::StringView name, Handler handler);
    bool Has(core::StringView name) const noexcept { return m_handlers.Contains(Hash(name)); }

    // Sends the call to one peer on channel 254; `arguments` may be empty.
    void Call(NetSession& session, uint32_t peer, core::StringView name, const ArgumentWriter& arguments,
              Reliability reliability);
    // The same message to every peer of the session.
    void CallAll(NetSession& session, core::StringView name, const ArgumentWriter& arguments, Reliability reliability);

    // Runs the handler of the call in `payload`, if any.
    void Dispatch(uint32_t peer, core::Span<const uint8_t> payload);
    // Takes every pending session event in order: calls go to Dispatch, the rest to `other` (or are
    // dropped when it is empty).
    void Pump(NetSession& session, const EventHandler& other);

private:
    core::Span<const uint8_t> Build(core::StringView name, const ArgumentWriter& arguments);

    core::HashMap<uint32_t, Handler> m_handlers;
    BitWriter m_writer; // reused by every call
    NetEvent m_event;   // reused by every pump
};

} // namespace foundation::net
