/*
 * Serves WebSocket clients over TCP by polling, and pairs that server with a UDP socket so both
 * look like one datagram source. Pump takes the time once, accepts connections, then sends, reads
 * and checks time-outs for each client; what happened waits in a queue that Poll empties in order.
 * A client moves from handshaking to open, and ends either by `closed`, or by `closing` first so
 * that its last bytes can still leave. Records marked closed stay in the array until Pump prunes
 * them, so code that looks a client up has to check both flags. The hybrid socket routes by the
 * endpoint's top bit and pumps the gateway from Receive.
 */
#include "Foundation/NetWebSocket/WebSocketGateway.h"

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Http/ConnectionSlots.h"
#include "Foundation/Http/HttpMessage.h"
#include "Foundation/Net/TcpSocket.h"
#include "Foundation/NetWebSocket/WebSocketProtocol.h"

#include <cstring>

namespace foundation::net {

namespace {

// Nanoseconds: whole milliseconds would let a time-out end up to a millisecond early.
uint64_t NowNs() noexcept
{
    // Ticks are used as nanoseconds throughout: the differences taken from this value are compared
    // directly with TimeoutNs.
    return core::sys::GetTicks();
}

constexpr uint64_t kNsPerMs = 1000000;

// A time-out in nanoseconds; one too long to count in them never ends.
constexpr uint64_t TimeoutNs(uint64_t ms) noexcept
{
    // The division tests for overflow before multiplying: 5000 ms gives 5,000,000,000 ns, while
    // anything above 18,446,744,073,709 ms would wrap to a short time-out and becomes UINT64_MAX
    // instead.
    return ms > UINT64_MAX / kNsPerMs ? UINT64_MAX : ms * kNsPerMs;
}

constexpr char8_t OriginLower(char8_t c) noexcept { return (c >= u8'A' && c <= u8'Z') ? char8_t(c + 32) : c; }

// Folds ASCII letters only, so bytes of multi-byte UTF-8 characters have to match exactly.
bool EqualNoCase(core::StringView a, core::StringView b) noexcept
{
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
        if (OriginLower(a.Data()[i]) != OriginLower(b.Data()[i]))
            return false;
    return true;
}

// "http://127.0.0.1" or "http://localhost", with an optional port: a page this machine serves.
bool IsLocalPageOrigin(core::StringView origin) noexcept
{
    const core::StringView scheme(u8"http://");
    if (origin.Size() < scheme.Size() || !EqualNoCase(origin.SubStr(0, scheme.Size()), scheme))
        return false;
    core::StringView rest = origin.SubStr(scheme.Size(), origin.Size() - scheme.Size());
    uint64_t colon = 0;
    while (colon < rest.Size() && rest.Data()[colon] != u8':')
        ++colon;
    // The host is compared whole, up to the colon, so "localhost.example" or "localhost/path" does
    // not match by its beginning.
    const core::StringView host = rest.SubStr(0, colon);
    if (!EqualNoCase(host, u8"127.0.0.1") && !EqualNoCase(host, u8"localhost"))
        return false;
    if (colon == rest.Size())
        return true;
    const uint64_t digits = rest.Size() - colon - 1;
    // A colon with nothing after it is refused. Five digits are enough for 65535; the number
    // itself is not range-checked, only its length and characters.
    if (digits == 0 || digits > 5)
        return false;
    for (uint64_t i = colon + 1; i < rest.Size(); ++i)
        if (rest.Data()[i] < u8'0' || rest.Data()[i] > u8'9')
            return false;
    return true;
}

} // namespace

struct WebSocketServerGateway::Impl
{
    static constexpr uint8_t kHandshaking = 0;
    static constexpr uint8_t kOpen = 1;

    // One connection's record. `state` tells whether bytes go to `request` or to `frames`, while
    // `closing` and `closed` apply in either state. The parser pointer is set for as long as the
    // state is kHandshaking and released on the change to kOpen.
    struct Client
    {
        uint32_t id = 0;
        TcpSocket connection;
        uint8_t state = kHandshaking;
        core::UniquePtr<http::HttpMessageParser> request; // while handshaking
        WebSocketFrameParser frames{kMaxMessageBytes};
        core::Array<uint8_t> output; // bytes from outputSent on are not yet accepted by the socket
        uint64_t outputSent = 0;
        // Finished: the record gets no more I/O and waits to be removed from the array.
        bool closed = false;
        bool closing = false; // a Close or refusal went out; waiting for the peer to hang up
        bool finSent = false;
        uint64_t acceptedNs = 0;
        uint64_t lastHeardNs = 0;
        uint64_t closingNs = 0;
        // The value of `pumps` at accept, which tells AcceptOne whether the client arrived in the
        // pump now running.
        uint64_t acceptedPump = 0;
        uint32_t source = 0;   // the peer's IPv4 address
        uint64_t received = 0; // bytes read, toward the handshake first

        Client() = default;
        Client(Client&&) noexcept = default;
        Client& operator=(Client&&) noexcept = default;
        // Cannot wrap, because outputSent grows only by what the socket took from the pending
        // bytes, and goes back to 0 whenever the array is cleared or compacted.
        uint64_t Pending() const noexcept { return output.Size() - outputSent; }
    };

    Impl(core::IAllocator& allocator, const WebSocketGatewayConfig& config)
        : allocator(allocator), config(config), listener(config.port, config.scope == BindScope::Loopback)
    {
    }

    core::IAllocator& allocator;
    WebSocketGatewayConfig config;
    TcpListener listener;
    core::Array<Client> clients;
    core::Array<WsGatewayEvent> events;
    // Index of the oldest unread event. Those before it have had their payload moved out, and the
    // array is cleared once the index reaches its end.
    uint64_t nextEvent = 0;
    uint32_t nextClientId = 1;
    core::Array<core::String> allowedOrigins;
    uint64_t now = 0; // ns, taken once per Pump
    uint64_t pumps = 0;
    core::Array<http::ConnectionSlot> slots; // scratch of the slot policy, reused

    void PushEvent(WsGatewayEventKind kind, uint32_t clientId, core::Array<uint8_t>&& payload)
    {
        WsGatewayEvent& event = events.EmplaceBack();
        event.kind = kind;
        event.clientId = clientId;
        event.payload = static_cast<core::Array<uint8_t>&&>(payload);
    }

    // Marks the client closed; an open one that the owner did not drop itself is reported gone.
    void MarkClosed(Client& client, bool report)
    {
        // The first call wins, so several failures met on the way out give at most one
        // Disconnected.
        if (client.closed)
            return;
        client.closed = true;
        if (report && client.state == kOpen && !client.closing) // a closing one was reported already
            PushEvent(WsGatewayEventKind::Disconnected, client.id, core::Array<uint8_t>());
    }

    // The pointer goes into the `clients` array, so it must not be kept across a Pump, which may
    // grow or shrink it. Closed and closing records are found too.
    Client* Find(uint32_t id) noexcept
    {
        for (Client& client : clients)
            if (client.id == id)
                return &client;
        return nullptr;
    }

    bool OriginAllowed(core::StringView origin) const noexcept
    {
        // A request without an Origin does not come from a page in a browser, which is how native
        // programs get in.
        if (origin.IsEmpty() || IsLocalPageOrigin(origin))
            return true;
        for (const core::String& allowed : allowedOrigins)
            if (EqualNoCase(origin, allowed.GetView()))
                return true;
        return false;
    }

    // Sends as much as the socket takes now. Zero means it is full: the rest stays queued and the
    // next Pump tries again. A negative result ends the client, so callers must look at `closed`
    // afterwards.
    void FlushSend(Client& client)
    {
        while (client.Pending() > 0)
        {
            const int64_t sent = client.connection.Send(
                core::Span<const uint8_t>(client.output.Data() + client.outputSent, client.Pending()));
            if (sent < 0)
            {
                MarkClosed(client, true);
                return;
            }
            if (sent == 0)
                break;
            client.outputSent += uint64_t(sent);
        }
        if (client.Pending() == 0)
        {
            // Starting again from an empty array keeps outputSent from growing for as long as the
            // peer keeps up.
            client.output.Clear();
            client.outputSent = 0;
        }
    }

    void SendRaw(Client& client, core::Span<const uint8_t> bytes)
    {
        if (client.closed)
            return;
        // Drop the sent front before it outweighs what waits, so a slow reader costs only its queue.
        if (client.outputSent > 0 && client.outputSent >= client.Pending())
        {
            // With 100 bytes queued and 60 sent, the 40 pending ones move to the front and the
            // array shrinks to 40 before the new bytes are appended.
            const uint64_t pending = client.Pending();
            std::memmove(client.output.Data(), client.output.Data() + client.outputSent, pending);
            client.output.ResizeForOverwrite(pending);
            client.outputSent = 0;
        }
        const uint64_t old = client.output.Size();
        client.output.ResizeForOverwrite(old + bytes.Size());
        if (bytes.Size())
            std::memcpy(client.output.Data() + old, bytes.Data(), bytes.Size());
        FlushSend(client);
        // The limit is tested after the flush, so it counts only what the socket would not take.
        // The client is dropped without a Close frame, since that frame would have to wait behind
        // the same queue.
        if (!client.closed && client.Pending() > kMaxOutputBytes)
            MarkClosed(client, true);
    }

    void SendFrame(Client& client, WsOpcode opcode, core::Span<const uint8_t> payload)
    {
        core::Array<uint8_t> frame;
        // Frames from a server go out unmasked, as RFC 6455 requires, so the key argument is
        // unused here.
        EncodeWebSocketFrame(opcode, payload, false, 0, frame);
        SendRaw(client, core::Span<const uint8_t>(frame));
    }

    // Done with the client, but its last bytes are still to reach the peer: reported gone (when
    // `report` and open), then FIN once the queue is sent, and dropped when the peer hangs up or
    // kCloseLingerMs have passed.
    void BeginClosing(Client& client, bool report)
    {
        if (client.closed || client.closing)
            return;
        // The event must be queued before `closing` is set: from then on MarkClosed takes the
        // client as already reported and stays silent.
        if (report && client.state == kOpen)
            PushEvent(WsGatewayEventKind::Disconnected, client.id, core::Array<uint8_t>());
        client.closing = true;
        // Between pumps, as in a call from DisconnectClient, `now` still holds the time of the
        // latest Pump.
        client.closingNs = now;
        FinishSending(client);
    }

    void FinishSending(Client& client)
    {
        // FIN has to wait for an empty queue because nothing can be sent after it. BeginClosing
        // tries at once and PumpClosing again on each pump, so `finSent` keeps the shutdown from
        // being repeated.
        if (!client.finSent && client.Pending() == 0)
        {
            http::ShutdownSending(client.connection);
            client.finSent = true;
        }
    }

    // A Close frame carrying `code` (none when 0), then the closing above.
    void CloseWith(Client& client, uint16_t code, bool report)
    {
        // The code travels high byte first: 1002 is 0x03EA and goes out as 03 EA. With code 0 the
        // span has length 0 and the frame is empty.
        const uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
        // If this send fails, SendRaw has already marked the client closed and reported it, and
        // BeginClosing then returns without a second event.
        SendFrame(client, WsOpcode::Close, core::Span<const uint8_t>(payload, code ? 2 : 0));
        BeginClosing(client, report);
    }

    // While closing: send the rest, read and drop what comes, end at the peer's close or the linger.
    void PumpClosing(Client& client)
    {
        FlushSend(client);
        if (client.closed)
            return;
        FinishSending(client);
        uint8_t buffer[kReadChunk];
        // Incoming bytes are read even though they are dropped, because closing a socket that
        // still holds unread data can make TCP send a reset, which may destroy the Close frame
        // before the peer reads it. The cap keeps a peer that goes on sending from holding up the
        // pump.
        for (uint64_t taken = 0; taken < kMaxReadPerPump;)
        {
            const int64_t got = client.connection.Receive(core::Span<uint8_t>(buffer, kReadChunk));
            if (got < 0)
            {
                client.closed = true;
                return;
            }
            if (got == 0)
                break;
            taken += uint64_t(got);
        }
        // A peer that never hangs up is cut off here: closing begun at 10 s ends in the first pump
        // at or after 12 s.
        if (now - client.closingNs >= TimeoutNs(kCloseLingerMs))
            client.closed = true;
    }

    void Reject(Client& client)
    {
        const core::Array<uint8_t> answer = BuildWebSocketRejectResponse();
        SendRaw(client, core::Span<const uint8_t>(answer));
        // Nothing is reported, since the owner was never told of a Connected for this client.
        BeginClosing(client, false);
    }

    // Takes the request bytes one at a time, so the bytes after a complete request stay for the
    // frame parser. Returns how many were used; the client is closed or open when it finishes.
    uint64_t Handshake(Client& client, const uint8_t* bytes, uint64_t size)
    {
        for (uint64_t i = 0; i < size; ++i)
        {
            const uint8_t state = client.request->Push(core::Span<const uint8_t>(bytes + i, 1));
            if (state == http::HttpMessageParser::kError)
            {
                Reject(client);
                // After a refusal the whole chunk counts as used, so none of it reaches the frame
                // parser.
                return size;
            }
            if (state != http::HttpMessageParser::kComplete)
                continue;
            core::String key;
            if (!ValidateWebSocketUpgrade(*client.request, key) ||
                !OriginAllowed(http::FindHeader(client.request->Headers(), u8"Origin")))
            {
                Reject(client);
                return size;
            }
            const core::Array<uint8_t> answer = BuildWebSocketUpgradeResponse(key.GetView());
            // The answer goes out while the state is still kHandshaking. If the send fails,
            // MarkClosed therefore queues no Disconnected for a client that had no Connected.
            SendRaw(client, core::Span<const uint8_t>(answer));
            if (client.closed)
                return size;
            client.state = kOpen;
            client.request.Reset();
            PushEvent(WsGatewayEventKind::Connected, client.id, core::Array<uint8_t>());
            // If a 300-byte chunk completes the request at its 280th byte, 280 is returned and the
            // caller passes the last 20 to the frame parser.
            return i + 1;
        }
        return size;
    }

    // Reads until the socket has nothing more or the cap is reached, feeding the handshake first
    // and then the frames. Called once straight after accept and then on each Pump; the client may
    // come back closed or closing.
    void PumpClient(Client& client)
    {
        uint8_t buffer[kReadChunk];
        uint64_t readThisPump = 0;
        WsFrame frame;
        // The cap is tested before each read, so the last one may pass it by less than one chunk.
        // What is left stays in the socket for the next Pump.
        while (readThisPump < kMaxReadPerPump)
        {
            const int64_t got = client.connection.Receive(core::Span<uint8_t>(buffer, kReadChunk));
            if (got < 0)
            {
                MarkClosed(client, true);
                return;
            }
            if (got == 0)
                return;
            readThisPump += uint64_t(got);
            client.received += uint64_t(got);
            // Bytes of whatever kind count as a sign of life, so a Pong or part of a frame also
            // restarts the idle time.
            client.lastHeardNs = now;
            uint64_t used = 0;
            if (client.state == kHandshaking)
            {
                used = Handshake(client, buffer, uint64_t(got));
                if (client.closed || client.closing)
                    return;
                if (client.state == kHandshaking)
                    continue;
            }
            // When the handshake used the whole chunk this pushes an empty span, which the parser
            // ignores.
            client.frames.Push(core::Span<const uint8_t>(buffer + used, uint64_t(got) - used));
            // Frames parsed before a failure are still served; the Close goes after them.
            while (client.frames.Next(frame))
            {
                switch (frame.opcode)
                {
                case uint8_t(WsOpcode::Binary):
                    // The payload is moved into the event, and Next gives the reused `frame` a new
                    // one.
                    PushEvent(WsGatewayEventKind::Data, client.id, static_cast<core::Array<uint8_t>&&>(frame.payload));
                    break;
                case uint8_t(WsOpcode::Pong):
                    break;
                case uint8_t(WsOpcode::Ping):
                    // The Pong carries the Ping's payload back, as the protocol demands. Sending
                    // can fail or pass the output limit, hence the test that follows.
                    SendFrame(client, WsOpcode::Pong, core::Span<const uint8_t>(frame.payload));
                    if (client.closed)
                        return;
                    break;
                case uint8_t(WsOpcode::Close):
                    CloseWith(client, CloseAnswer(frame.payload), true);
                    return;
                case uint8_t(WsOpcode::Text):
                    // The game protocol is binary only.
                    CloseWith(client, kWsCloseUnsupportedData, true);
                    return;
                default:
                    // A continuation without a started message, or a reserved opcode.
                    CloseWith(client, kWsCloseProtocolError, true);
                    return;
                }
                if (client.closed)
                    return;
            }
            if (client.frames.Failed())
            {
                CloseWith(client, client.frames.FailureCode(), true);
                return;
            }
        }
    }

    // The code a client's Close is answered with: its own, none for none, 1002 for one that
    // RFC 6455 does not let a peer send (or a one-byte payload).
    static uint16_t CloseAnswer(const core::Array<uint8_t>& payload) noexcept
    {
        if (payload.IsEmpty())
            return 0;
        if (payload.Size() < 2)
            return kWsCloseProtocolError;
        // High byte first: 03 E8 is 3 * 256 + 232 = 1000. Bytes after the first two are the peer's
        // reason text and are not used.
        const uint16_t code = uint16_t(payload[0] << 8 | payload[1]);
        return IsValidWsCloseCode(code) ? code : kWsCloseProtocolError;
    }

    void CheckTimeouts(Client& client)
    {
        if (client.state == kHandshaking)
        {
            // Counted from accept and not from the last byte, so a peer that sends its request a
            // byte at a time gains no extra time.
            if (now - client.acceptedNs >= TimeoutNs(config.handshakeTimeoutMs))
                MarkClosed(client, false);
        }
        else if (now - client.lastHeardNs >= TimeoutNs(config.idleTimeoutMs))
            MarkClosed(client, true);
    }

    // Accepts one connection, making room by the slot policy; false when none was pending.
    bool AcceptOne()
    {
        TcpSocket accepted = listener.Accept();
        // False ends the accept loop in Pump. The refusals below return true instead, because
        // further connections may still be waiting.
        if (!accepted.IsOpen())
            return false;
        const uint32_t source = http::PeerAddress(accepted);
        slots.Clear();
        // One slot per record in the same order, closed ones included, so the index the policy
        // returns is also an index into `clients`.
        for (const Client& held : clients)
        {
            http::ConnectionSlot& slot = slots.EmplaceBack();
            slot.source = held.source;
            // A closing record is done: it goes first. A handshake gets its first pump to be read.
            const bool done = held.closed || held.closing;
            slot.progress = done ? 0 : held.received;
            // A client accepted in this same pump is not evictable yet, so a burst of connections
            // cannot push out one that had no turn. Open clients are not evictable at all.
            slot.evictable = done || (held.state == kHandshaking && held.acceptedPump != pumps);
        }
        bool refuse = false;
        const uint64_t victim = http::ChooseSlotToFree(core::Span<const http::ConnectionSlot>(slots), source,
                                                       config.maxClientsPerSource, kMaxClients, refuse);
        if (refuse)
            return true; // closed as it goes out of scope
        if (victim != http::kNoSlot)
        {
            ++evicted;
            // No event is owed for an evictable record: a handshaking client was never announced,
            // and a finished one has been dealt with when it was closed.
            clients.RemoveAt(victim);
        }
        http::HttpMessageParser* parser =
            allocator.New<http::HttpMessageParser>(http::HttpMessageParser::Mode::Request, kMaxRequestBodyBytes);
        if (!parser)
            return true;
        // The reference stays good to the end of the method because PumpClient does not add or
        // remove records.
        Client& client = clients.EmplaceBack();
        client.id = nextClientId++;
        // After 4294967295 the counter wraps to 0, which is skipped so that no client gets the id
        // 0 that a blank event carries.
        if (nextClientId == 0)
            nextClientId = 1;
        client.connection = static_cast<TcpSocket&&>(accepted);
        client.request = core::UniquePtr<http::HttpMessageParser>(parser, &allocator);
        client.acceptedNs = now;
        client.lastHeardNs = now;
        client.acceptedPump = pumps;
        client.source = source;
        // Read it at once: what it has already sent counts as progress before the next accept looks.
        PumpClient(client);
        return true;
    }

    void Pump()
    {
        // The time and the pump number must be set before the first accept, which stamps both into
        // the new record.
        now = NowNs();
        ++pumps;
        evicted = 0;
        for (uint64_t accepts = 0; accepts < kMaxAcceptsPerPump; ++accepts)
            if (!AcceptOne())
                break;
        if (evicted)
            core::Logf(core::LogLevel::Warning, u8"Net",
                       u8"WebSocket gateway full - closed {} handshakes that made the least progress", evicted);
        // Records are only marked in this loop; removing one here would upset the iteration.
        for (Client& client : clients)
        {
            if (client.closed)
                continue;
            if (client.closing)
            {
                PumpClosing(client);
                continue;
            }
            FlushSend(client);
            if (!client.closed)
                PumpClient(client);
            // Time-outs come after reading, so bytes that were already waiting in the socket count
            // before silence is judged.
            if (!client.closed && !client.closing)
                CheckTimeouts(client);
        }
        // Going backwards, a removal does not shift the records still to be looked at.
        for (uint64_t i = clients.Size(); i-- > 0;)
            if (clients[i].closed)
                clients.RemoveAt(i);
    }

    uint64_t evicted = 0; // handshakes closed to make room in this pump
};

WebSocketServerGateway::WebSocketServerGateway(core::IAllocator& allocator, uint16_t port, BindScope scope)
    : WebSocketServerGateway(allocator, WebSocketGatewayConfig{port, scope})
{
}

// m_impl is null when the allocator gives no memory; the public methods test for that and then do
// nothing or return an empty answer.
WebSocketServerGateway::WebSocketServerGateway(core::IAllocator& allocator, const WebSocketGatewayConfig& config)
    : m_impl(allocator.New<Impl>(allocator, config)), m_allocator(&allocator)
{
}

WebSocketServerGateway::~WebSocketServerGateway()
{
    // The Impl came from this allocator, which therefore has to outlive the gateway.
    m_allocator->Delete(m_impl);
}

bool WebSocketServerGateway::IsOpen() const noexcept { return m_impl && m_impl->listener.IsOpen(); }
uint16_t WebSocketServerGateway::BoundPort() const noexcept { return m_impl ? m_impl->listener.BoundPort() : 0; }
BindScope WebSocketServerGateway::Scope() const noexcept { return m_impl ? m_impl->config.scope : BindScope::Loopback; }
uint64_t WebSocketServerGateway::ClientCount() const noexcept
{
    if (!m_impl)
        return 0;
    uint64_t count = 0;
    for (const Impl::Client& client : m_impl->clients)
        count += client.closing ? 0 : 1;
    return count;
}

// The list is consulted when an upgrade request completes, so a change does not affect clients
// that are already open.
void WebSocketServerGateway::SetAllowedOrigins(core::Span<const core::StringView> origins)
{
    if (!m_impl)
        return;
    m_impl->allowedOrigins.Clear();
    for (const core::StringView& origin : origins)
        m_impl->allowedOrigins.EmplaceBack(origin);
}

void WebSocketServerGateway::Pump()
{
    if (m_impl)
        m_impl->Pump();
}

bool WebSocketServerGateway::Poll(WsGatewayEvent& event)
{
    if (!m_impl || m_impl->nextEvent >= m_impl->events.Size())
        return false;
    // A reference into the array: its fields have to be taken before the Clear below.
    WsGatewayEvent& next = m_impl->events[m_impl->nextEvent++];
    event.kind = next.kind;
    event.clientId = next.clientId;
    event.payload = static_cast<core::Array<uint8_t>&&>(next.payload);
    if (m_impl->nextEvent == m_impl->events.Size())
    {
        m_impl->events.Clear();
        m_impl->nextEvent = 0;
    }
    return true;
}

void WebSocketServerGateway::SendBinary(uint32_t clientId, core::Span<const uint8_t> bytes)
{
    if (!m_impl)
        return;
    Impl::Client* client = m_impl->Find(clientId);
    if (!client || client->closed || client->closing || client->state != Impl::kOpen)
        return;
    // The frame is offered to the socket at once, not at the next Pump, and what does not fit is
    // queued behind earlier output.
    m_impl->SendFrame(*client, WsOpcode::Binary, bytes);
}

void WebSocketServerGateway::DisconnectClient(uint32_t clientId)
{
    if (!m_impl)
        return;
    Impl::Client* client = m_impl->Find(clientId);
    if (!client || client->closed || client->closing)
        return;
    // A handshaking client has not been told it speaks WebSocket: it gets no frame.
    if (client->state == Impl::kOpen)
        m_impl->CloseWith(*client, 0, false);
    else
        m_impl->MarkClosed(*client, false);
}

// ---- WebSocketHybridSocket ----

WebSocketHybridSocket::WebSocketHybridSocket(core::IAllocator& allocator, uint16_t udpPort, uint16_t webSocketPort,
                                             BindScope scope)
    : m_udp(udpPort, scope), m_gateway(allocator, webSocketPort, scope)
{
}

WebSocketHybridSocket::WebSocketHybridSocket(core::IAllocator& allocator, uint16_t udpPort,
                                             const WebSocketGatewayConfig& gatewayConfig)
    : m_udp(udpPort, gatewayConfig.scope), m_gateway(allocator, gatewayConfig)
{
}

WebSocketHybridSocket::~WebSocketHybridSocket() = default;

void WebSocketHybridSocket::Send(const DatagramEndpoint& to, core::Span<const uint8_t> bytes)
{
    // The cast keeps the low 32 bits and so drops the marker: 0x8000000000000007 goes to client 7.
    if (IsBrowserEndpoint(to))
        m_gateway.SendBinary(uint32_t(to.value), bytes);
    else
        m_udp.Send(to, bytes);
}

// Gives one datagram per call, so the caller repeats it until it returns false. The gateway is
// pumped only in calls that find UDP empty, which makes that last call necessary for browsers to
// be accepted and served.
bool WebSocketHybridSocket::Receive(DatagramEndpoint& from, core::Array<uint8_t>& buffer)
{
    if (m_udp.Receive(from, buffer))
        return true;
    m_gateway.Pump();
    // Stops at the first message; later events stay queued in the gateway for the next call.
    while (m_gateway.Poll(m_event))
    {
        if (m_event.kind != WsGatewayEventKind::Data)
            continue;
        from = BrowserEndpoint(m_event.clientId);
        buffer = static_cast<core::Array<uint8_t>&&>(m_event.payload);
        return true;
    }
    return false;
}

} // namespace foundation::net
