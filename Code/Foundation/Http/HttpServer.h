// HttpServer: a small polled HTTP/1.1 server. One listening socket, a bounded number of
// connections, one request per connection, every answer written with "Connection: close".
// Handlers answer at once or later (a request stays pending while its handler returns nothing),
// or turn a request into a server-sent-event stream, SseStream, that other code writes to, from
// any thread.
//
// Nothing here waits: every connection and stream has an output queue; a write sends what the
// socket takes at once and Pump flushes the rest, so a client that does not read costs its own
// queue, never the caller's frame. An answered connection is dropped once its queue is empty or
// after kDrainTimeoutMs without progress; a request not complete within requestTimeoutMs is
// closed unanswered.
//
// Hostile clients are bounded (ConnectionSlots.h): one source address holds at most
// maxConnectionsPerSource connections, and when no slot is free the connection that has received
// the fewest bytes of an unfinished request is closed to make room. Request bodies held at once
// share one budget, bodyBudgetBytes: a request whose body does not fit is answered 503. A
// finished connection gives back its large buffers. Refused requests are answered and closed:
// 400 for a malformed message (see HttpMessage.h), 413 for a body over maxBodyBytes, 501 for a
// transfer coding other than chunked, 505 for a version other than HTTP/1.0 and HTTP/1.1. The
// answer to HEAD carries the head of the handler's answer and no body.
//
// A loopback server answers only requests whose Host names this machine (127.0.0.1, localhost or
// [::1], with or without a port), so a web page whose name was rebound to 127.0.0.1 cannot reach it.
//
// Threads: HttpServer is used from one thread, and its handlers run on it inside Pump (they must
// not call Stop or Start). SseStream locks its own mutex and may be used from any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Http/ConnectionSlots.h"
#include "Foundation/Http/HttpMessage.h"
#include "Foundation/Net/TcpSocket.h"

#include <cstdint>

namespace foundation::http {

struct HttpServerConfig
{
    uint16_t port = 0;                 // 0: any free port
    uint64_t maxBodyBytes = 16777216;  // largest request body accepted
    uint64_t maxConnections = 32;      // held at once (see the slot policy above)
    uint64_t maxConnectionsPerSource = 8; // held at once from one IPv4 address
    uint64_t bodyBudgetBytes = 67108864;  // request bodies held at once by all connections together
    bool loopbackOnly = true;          // listen on 127.0.0.1 only
    uint64_t requestTimeoutMs = 10000; // a request not complete by then is closed unanswered
};

// Bytes waiting for a non-blocking socket, sent front first.
class OutputQueue
{
public:
    void Append(const void* data, uint64_t size);
    // Sends what the socket takes now: bytes sent, or -1 on a send error.
    int64_t Flush(net::TcpSocket& socket);
    uint64_t Pending() const noexcept { return m_bytes.Size() - m_sent; }
    bool IsEmpty() const noexcept { return Pending() == 0; }
    void Clear() noexcept
    {
        m_bytes.Clear();
        m_sent = 0;
    }
    // Clears, and gives the storage back when it is above `keepBytes`.
    void ClearReleasingAbove(uint64_t keepBytes) noexcept
    {
        Clear();
        if (m_bytes.Capacity() > keepBytes)
            m_bytes.Destroy();
    }

private:
    core::Array<uint8_t> m_bytes;
    uint64_t m_sent = 0;
};

// A server-sent-event stream over a connection a handler turned into one. Reference counted: the
// server holds it while it lives, and so may any other holder, who sees it closed once the peer
// hangs up, a write fails, the queue overflows, it is closed, or the server stops.
class SseStream : public core::RefCounted
{
public:
    // Unsent bytes a stream may hold; a write past this closes the stream (the peer is not reading).
    static constexpr uint64_t kMaxQueuedBytes = 1u << 20;

    explicit SseStream(net::TcpSocket&& socket) noexcept : m_socket(static_cast<net::TcpSocket&&>(socket)) {}
    ~SseStream() override;

    // "event: <name>" (when not empty), one "data: " line per line of `data` (split at CR LF, CR
    // and LF), then an empty line. False, nothing sent, when closed or when the name holds CR or LF;
    // false and closed when the send fails or the queue would overflow.
    bool WriteEvent(core::StringView event, core::StringView data);
    // ": <text>" and an empty line; refused like an event name when the text holds CR or LF.
    bool WriteComment(core::StringView text);
    bool IsOpen();
    // Flushes queued bytes and discards what the peer sent; false (and closed) once the peer has gone.
    bool PollLive();
    void Close();

private:
    friend class HttpServer;
    // Under the mutex.
    bool QueueLocked(const core::Array<uint8_t>& text);
    bool PollLocked();

    core::Mutex m_mutex;
    net::TcpSocket m_socket;
    OutputQueue m_queue;
};

class HttpServer
{
public:
    using RequestHandler = core::Function<core::Optional<HttpResponse>(const HttpRequest&)>;
    using StreamHandler = core::Function<void(const HttpRequest&, core::RefPtr<SseStream>)>;
    using AbandonHandler = core::Function<void(const HttpRequest&)>;

    static constexpr uint64_t kMaxAcceptsPerPump = 64;
    static constexpr uint64_t kMaxReadPerPump = 65536; // per connection
    static constexpr uint64_t kReadChunk = 4096;
    static constexpr uint64_t kDrainTimeoutMs = 5000;
    // Buffers a finished connection may keep for its next request; larger ones are given back.
    static constexpr uint64_t kKeptBufferBytes = 65536;

    struct Connection;

    explicit HttpServer(core::IAllocator& allocator);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Stops first; false (and stopped) when the port cannot be listened on.
    bool Start(const HttpServerConfig& config);
    // Abandons pending requests, drops every connection, closes every stream and the listener.
    void Stop();
    bool IsRunning() const noexcept { return static_cast<bool>(m_listener); }
    uint16_t BoundPort() const noexcept { return m_listener ? m_listener->BoundPort() : 0; }
    uint32_t BoundIp() const noexcept { return m_listener ? m_listener->BoundIp() : 0; }
    const HttpServerConfig& Config() const noexcept { return m_config; }

    // An empty function removes the handler.
    void SetHandler(RequestHandler handler) { m_handler = static_cast<RequestHandler&&>(handler); }
    void SetStreamHandler(StreamHandler handler) { m_streamHandler = static_cast<StreamHandler&&>(handler); }
    void SetAbandonHandler(AbandonHandler handler) { m_abandonHandler = static_cast<AbandonHandler&&>(handler); }

    // Accepts, reads, answers, flushes and polls streams; the number of requests answered.
    uint64_t Pump();
    // Connections whose request waits for its handler's answer.
    uint64_t PendingRequestCount() const noexcept;
    // Request body bytes held against bodyBudgetBytes.
    uint64_t BodyBytesHeld() const noexcept { return m_bodyBytesHeld; }

private:
    void NotifyAbandoned(Connection& connection);
    bool Dispatch(Connection& connection);
    // Queues the response on the connection and sends what the socket takes at once.
    static void WriteResponse(Connection& connection, const HttpResponse& response);
    // False when the request's Host names another machine on a loopback server.
    bool HostServed(const HttpRequest& request) const noexcept;
    // One step of one connection; false once it is to be dropped.
    bool Service(Connection& connection, uint64_t now, uint64_t& answered);
    // Takes what the body held so far needs from the budget; false when it does not fit.
    bool ReserveBody(Connection& connection) noexcept;
    // Accepts one connection, making room by the slot policy; false when none was pending.
    bool AcceptOne(uint64_t now, uint64_t& answered);
    void Release(core::UniquePtr<Connection>& connection);

    HttpServerConfig m_config;
    core::IAllocator* m_allocator;
    core::UniquePtr<net::TcpListener> m_listener;
    core::Array<core::UniquePtr<Connection>> m_connections;
    core::Array<core::RefPtr<SseStream>> m_streams;
    RequestHandler m_handler;
    StreamHandler m_streamHandler;
    AbandonHandler m_abandonHandler;
    // Finished connections kept for reuse, so a steady stream of requests allocates little.
    core::Array<core::UniquePtr<Connection>> m_spare;
    core::Array<ConnectionSlot> m_slots; // scratch of the slot policy, reused
    uint64_t m_bodyBytesHeld = 0;
    uint64_t m_pumps = 0; // counts Pump calls, so a connection knows the pump it was accepted in
    uint64_t m_evicted = 0; // connections closed to make room in this pump
};

} // namespace foundation::http
