/*
 * Sending packs a call into one shared writer and passes the bytes to the session; receiving polls
 * the session's events, reads the leading hash and finds the handler by it. The span Build returns
 * views that writer, so it has to be used before the next Build resets it.
 */
#include "Foundation/Net/Rpc.h"

#include <utility>

namespace foundation::net {

void RpcTable::On(core::StringView name, Handler handler)
{
    m_handlers.InsertOrAssign(Hash(name), std::move(handler));
}

core::Span<const uint8_t> RpcTable::Build(core::StringView name, const ArgumentWriter& arguments)
{
    m_writer.Reset();
    m_writer.WriteU32(Hash(name));
    if (arguments)
        arguments(m_writer);
    return m_writer.Data();
}

void RpcTable::Call(NetSession& session, uint32_t peer, core::StringView name, const ArgumentWriter& arguments,
                    Reliability reliability)
{
    session.Send(peer, NetSession::kRpcChannel, Build(name, arguments), reliability);
}

void RpcTable::CallAll(NetSession& session, core::StringView name, const ArgumentWriter& arguments,
                       Reliability reliability)
{
    session.Broadcast(NetSession::kRpcChannel, Build(name, arguments), reliability);
}

void RpcTable::Dispatch(uint32_t peer, core::Span<const uint8_t> payload)
{
    BitReader reader(payload);
    const uint32_t hash = reader.ReadU32();
    if (!reader.Ok())
        return;
    // This pointer leads into the map itself, which is why a handler must not register another one
    // while it runs.
    const Handler* handler = m_handlers.Find(hash);
    // An empty handler counts as none: a remote peer must not be able to trip a contract check.
    if (!handler || handler->IsEmpty())
        return;
    (*handler)(peer, reader);
}

void RpcTable::Pump(NetSession& session, const EventHandler& other)
{
    // A handler must not pump this table again: the nested poll would reuse m_event while the
    // handler's reader is still on its payload.
    while (session.PollEvent(m_event))
    {
        if (m_event.kind == NetEventKind::Data && IsRpcChannel(m_event.channel))
            Dispatch(m_event.peer, core::Span<const uint8_t>(m_event.payload.Data(), m_event.payload.Size()));
        else if (other)
            other(m_event);
    }
}

} // namespace foundation::net
