/*
 * Serves HTTP/1.1 by polling: Pump takes in new connections, carries each one from reading its
 * request through waiting for the handler to sending the answer, and then polls the open event
 * streams. Each connection serves one request and is closed after the answer, unless the handler
 * asks for an event stream, in which case the socket moves into an SseStream. Start has to succeed
 * before Pump does anything, and Stop drops every connection and stream. Connections share a
 * budget for body bytes, which ReserveBody books and Release gives back. A stream's socket and
 * queue are guarded by its own mutex; functions ending in "Locked" expect the caller to hold it.
 */
#include "Foundation/Http/HttpServer.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Http/ConnectionSlots.h"

#include <cstring>
#include <utility>

namespace foundation::http {

namespace {

// Unlocks on every way out of the scope, so the early returns in the locked functions need no
// unlock of their own.
class ScopedLock
{
public:
    explicit ScopedLock(core::Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~ScopedLock() { m_mutex.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    core::Mutex& m_mutex;
};

// Gives no Content-Length, so the stream lasts until one side closes the connection.
constexpr char kStreamHead[] = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                               "Connection: close\r\n\r\n";

uint64_t NowMs() noexcept
{
    return core::sys::GetTicks() / 1000000u;
}

// `text` must not point into `out`: the resize may move the bytes it refers to before they are
// copied.
void AppendText(core::Array<uint8_t>& out, core::StringView text)
{
    const uint64_t old = out.Size();
    out.ResizeForOverwrite(old + text.Size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.IsEmpty())
        std::memcpy(out.Data() + old, text.Data(), text.Size());
}

void AppendText(core::Array<uint8_t>& out, const char* text)
{
    AppendText(out, core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text)));
}

// Digits come out lowest first and are then written back to front: 503 is stored as 3, 0, 5 and
// appended as "503". The do-while makes 0 give "0", and 24 places hold the 20 digits of the
// largest uint64_t.
void AppendDecimal(core::Array<uint8_t>& out, uint64_t value)
{
    char digits[24];
    int count = 0;
    do
    {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (count)
        out.PushBack(uint8_t(digits[--count]));
}

bool HoldsLineBreak(core::StringView text) noexcept
{
    for (char8_t c : text)
        if (c == u8'\r' || c == u8'\n')
            return true;
    return false;
}

// Stricter than HoldsLineBreak: a NUL is refused as well, because this text goes into a response
// head.
bool SafeInHead(core::StringView text) noexcept
{
    for (char8_t c : text)
        if (c == u8'\r' || c == u8'\n' || c == 0)
            return false;
    return true;
}

// Only `a` is folded to lower case, so `b` must be given in lower case or it can never match.
bool EqualsIgnoringCase(core::StringView a, const char* b) noexcept
{
    const uint64_t size = std::strlen(b);
    if (a.Size() != size)
        return false;
    for (uint64_t i = 0; i < size; ++i)
    {
        char8_t c = a.Data()[i];
        if (c >= u8'A' && c <= u8'Z')
            c = char8_t(c - u8'A' + u8'a');
        if (c != char8_t(b[i]))
            return false;
    }
    return true;
}

} // namespace

// ---- OutputQueue ----

void OutputQueue::Append(const void* data, uint64_t size)
{
    // Once everything queued has been sent, the buffer starts again from its front. While some
    // bytes are still unsent, the sent ones before them stay in place and m_sent marks the border.
    if (m_sent == m_bytes.Size())
        Clear();
    const uint64_t old = m_bytes.Size();
    m_bytes.ResizeForOverwrite(old + size);
    if (size)
        std::memcpy(m_bytes.Data() + old, data, size);
}

// Returns the bytes sent by this call, 0 when the socket takes nothing now, or -1 on failure, even
// if an earlier round of the loop sent something. With 1000 bytes pending and a socket that takes
// 600 and then 0, it returns 600 and leaves 400 for the next call. After -1 the queue is left as
// it is, so the caller has to clear it or drop the connection.
int64_t OutputQueue::Flush(net::TcpSocket& socket)
{
    int64_t total = 0;
    while (m_sent < m_bytes.Size())
    {
        const int64_t sent =
            socket.Send(core::Span<const uint8_t>(m_bytes.Data() + m_sent, m_bytes.Size() - m_sent));
        if (sent < 0)
            return -1;
        if (sent == 0)
            break;
        m_sent += uint64_t(sent);
        total += sent;
    }
    if (m_sent == m_bytes.Size())
        Clear();
    return total;
}

// ---- SseStream ----

SseStream::~SseStream()
{
    m_socket.Close();
}

// The caller holds m_mutex. The text is queued whole or the stream is closed: a reader too slow to
// keep the queue within kMaxQueuedBytes loses its connection and the unsent bytes, so the queue
// cannot grow without end. False therefore means that the stream is closed.
bool SseStream::QueueLocked(const core::Array<uint8_t>& text)
{
    if (!m_socket.IsOpen())
        return false;
    if (m_queue.Pending() + text.Size() > kMaxQueuedBytes)
    {
        core::Logf(core::LogLevel::Warning, u8"Net", u8"event stream holds {} unsent bytes - closed",
                   m_queue.Pending());
        m_socket.Close();
        m_queue.Clear();
        return false;
    }
    m_queue.Append(text.Data(), text.Size());
    // What the socket does not take now stays queued for the next write or for the poll made by
    // Pump.
    if (m_queue.Flush(m_socket) < 0)
    {
        m_socket.Close();
        m_queue.Clear();
        return false;
    }
    return true;
}

// Builds the whole event before taking the lock, so the mutex is held only for queueing and
// sending. A line break in the name returns false but leaves the stream open, unlike a failure in
// QueueLocked.
bool SseStream::WriteEvent(core::StringView event, core::StringView data)
{
    // A line break in the name would start fields of the writer's choosing.
    if (HoldsLineBreak(event))
        return false;
    core::Array<uint8_t> text;
    // The 16 covers "event: " and its line end (8), one "data: " and its line end (7) and the
    // closing empty line (1). Data of several lines may make the array grow.
    text.Reserve(event.Size() + data.Size() + 16);
    if (!event.IsEmpty())
    {
        AppendText(text, "event: ");
        AppendText(text, event);
        text.PushBack('\n');
    }
    // Readers end a line at CR LF, CR or LF alike, so all three split the data.
    uint64_t start = 0;
    // Runs one step past the last byte so that the final line is written too; empty data still
    // gives one "data: " line. For "a\r\nb" the CR at 1 ends "a", the LF at 2 is skipped and start
    // becomes 3, then i = 4 writes "b".
    for (uint64_t i = 0; i <= data.Size(); ++i)
    {
        const bool atEnd = i == data.Size();
        if (!atEnd && data.Data()[i] != u8'\r' && data.Data()[i] != u8'\n')
            continue;
        AppendText(text, "data: ");
        AppendText(text, data.SubStr(start, i - start));
        text.PushBack('\n');
        // CR LF is one line break; without the skip its LF would add an empty data line.
        if (!atEnd && data.Data()[i] == u8'\r' && i + 1 < data.Size() && data.Data()[i + 1] == u8'\n')
            ++i;
        start = i + 1;
    }
    // The empty line ends the event; a reader delivers nothing before it arrives.
    text.PushBack('\n');
    ScopedLock lock(m_mutex);
    return QueueLocked(text);
}

// Event-stream readers ignore a line that starts with a colon, so this puts bytes on the
// connection without raising an event. A line break is refused because the text after it would be
// read as a field.
bool SseStream::WriteComment(core::StringView comment)
{
    if (HoldsLineBreak(comment))
        return false;
    core::Array<uint8_t> text;
    AppendText(text, ": ");
    AppendText(text, comment);
    AppendText(text, "\n\n");
    ScopedLock lock(m_mutex);
    return QueueLocked(text);
}

// The answer can be out of date once the lock is released, so a write that follows must still
// check its own result.
bool SseStream::IsOpen()
{
    ScopedLock lock(m_mutex);
    return m_socket.IsOpen();
}

// The caller holds m_mutex. Sends what is queued, then reads and throws away what the peer sends,
// since reading is how a closed connection shows itself: 0 means nothing is waiting and the stream
// lives on, a negative result closes it.
bool SseStream::PollLocked()
{
    if (!m_socket.IsOpen())
        return false;
    if (m_queue.Flush(m_socket) < 0)
    {
        m_socket.Close();
        m_queue.Clear();
        return false;
    }
    uint8_t scratch[256];
    for (;;)
    {
        const int64_t got = m_socket.Receive(core::Span<uint8_t>(scratch, sizeof scratch));
        if (got == 0)
            return true;
        if (got < 0)
        {
            m_socket.Close();
            m_queue.Clear();
            return false;
        }
    }
}

bool SseStream::PollLive()
{
    ScopedLock lock(m_mutex);
    return PollLocked();
}

// Events still queued are dropped, not sent. The server's own reference goes at the next Pump,
// when PollLocked finds the socket closed.
void SseStream::Close()
{
    ScopedLock lock(m_mutex);
    m_socket.Close();
    m_queue.Clear();
}

// ---- HttpServer ----

struct HttpServer::Connection
{
    // Phases only move forward within one connection. A request refused before it reaches the
    // handler goes from Reading straight to Draining.
    enum class Phase : uint8_t
    {
        Reading,  // the request is arriving
        Awaiting, // complete, its handler has not answered yet
        Draining, // answered; the queue is being sent
    };

    explicit Connection(uint64_t maxBodyBytes) noexcept : parser(HttpMessageParser::Mode::Request, maxBodyBytes) {}

    net::TcpSocket socket;
    HttpMessageParser parser;
    HttpRequest request;
    // True while the handler owes an answer; it decides whether the abandon handler is told and
    // what PendingRequestCount counts.
    bool awaiting = false;
    Phase phase = Phase::Reading;
    OutputQueue output;
    uint64_t acceptedMs = 0;
    uint64_t progressMs = 0; // the last time bytes of the answer left
    // The value of m_pumps at the accept; it keeps the connection from being evicted within that
    // same Pump.
    uint64_t acceptedPump = 0;
    uint32_t source = 0;       // the peer's IPv4 address
    uint64_t received = 0;     // request bytes read so far
    // Part of m_bodyBytesHeld, so a change to one needs the same change to the other.
    uint64_t reservedBody = 0; // bytes of the body budget this connection holds
    bool answersHead = false;  // the request is HEAD: the answer goes without its body
};

HttpServer::HttpServer(core::IAllocator& allocator)
    : m_allocator(&allocator), m_connections(allocator), m_streams(allocator), m_spare(allocator), m_slots(allocator)
{
}

HttpServer::~HttpServer()
{
    // Has to come before the handlers are cleared, because Stop may still call m_abandonHandler.
    Stop();
    m_handler = RequestHandler();
    m_streamHandler = StreamHandler();
    m_abandonHandler = AbandonHandler();
    m_streams.Destroy();
    m_spare.Destroy();
    m_slots.Destroy();
}

// Drops whatever an earlier Start left running, even if the new port then cannot be opened. After
// a false return there is no listener and Pump does nothing.
bool HttpServer::Start(const HttpServerConfig& config)
{
    Stop();
    m_config = config;
    net::TcpListener* listener = m_allocator->New<net::TcpListener>(config.port, config.loopbackOnly);
    if (!listener)
        return false;
    m_listener = core::UniquePtr<net::TcpListener>(listener, m_allocator);
    if (!m_listener->IsOpen())
    {
        core::Logf(core::LogLevel::Warning, u8"Net", u8"HTTP server cannot listen on port {}", config.port);
        m_listener.Reset();
        return false;
    }
    return true;
}

// Abandoned requests are reported before the connections are cleared, because the handler is given
// a reference into the connection.
void HttpServer::Stop()
{
    for (core::UniquePtr<Connection>& connection : m_connections)
        NotifyAbandoned(*connection);
    m_connections.Clear();
    m_spare.Clear();
    // The cleared connections did not pass through Release, so their share of the budget is given
    // back here.
    m_bodyBytesHeld = 0;
    // The stream handler may have kept a reference; dropping only the server's own would leave
    // that stream's socket open.
    for (core::RefPtr<SseStream>& stream : m_streams)
        stream->Close();
    m_streams.Clear();
    m_listener.Reset();
}

uint64_t HttpServer::PendingRequestCount() const noexcept
{
    uint64_t count = 0;
    for (const core::UniquePtr<Connection>& connection : m_connections)
        count += connection->awaiting ? 1 : 0;
    return count;
}

// Reports a request at most once, since the flag is cleared afterwards. During the call the
// request still counts as pending.
void HttpServer::NotifyAbandoned(Connection& connection)
{
    if (connection.awaiting && m_abandonHandler)
        m_abandonHandler(connection.request);
    connection.awaiting = false;
}

// Queues head and body, moves the connection to Draining and sends what the socket takes at once;
// Service sends the rest. Content-Length and Connection are written here, after the response's own
// headers.
void HttpServer::WriteResponse(Connection& connection, const HttpResponse& response)
{
    bool headersSafe = true;
    for (const HttpHeader& header : response.headers)
        headersSafe = headersSafe && SafeInHead(header.name) && SafeInHead(header.value);
    if (!headersSafe)
    {
        // A line break in a header would let the handler's data write a head of its own.
        core::Logf(core::LogLevel::Warning, u8"Net", u8"HTTP response header holds CR, LF or NUL - answered 500");
        // The replacement is made of fixed text that passes the check, so this call goes only one
        // level deep.
        WriteResponse(connection, HttpResponse::Text(500, u8"text/plain", u8"invalid response header"));
        return;
    }
    core::Array<uint8_t> head;
    head.Reserve(128);
    AppendText(head, "HTTP/1.1 ");
    // Without the test, a negative status would be cast to a huge unsigned number.
    AppendDecimal(head, uint64_t(response.status < 0 ? 0 : response.status));
    head.PushBack(' ');
    AppendText(head, HttpStatusText(response.status));
    AppendText(head, "\r\n");
    for (const HttpHeader& header : response.headers)
    {
        AppendText(head, header.name);
        AppendText(head, ": ");
        AppendText(head, header.value);
        AppendText(head, "\r\n");
    }
    AppendText(head, "Content-Length: ");
    AppendDecimal(head, response.body.Size());
    AppendText(head, "\r\nConnection: close\r\n\r\n");
    connection.output.Append(head.Data(), head.Size());
    // The answer to HEAD keeps the Content-Length of the body it leaves out.
    if (!connection.answersHead)
        connection.output.Append(response.body.Data(), response.body.Size());
    connection.phase = Connection::Phase::Draining;
    // The drain time starts with the answer. Counted from the accept, a slow handler could use it
    // all up before the first byte was sent.
    connection.progressMs = NowMs();
    if (connection.output.Flush(connection.socket) < 0)
        connection.output.Clear(); // the peer is gone: the connection is dropped without more
}

bool HttpServer::HostServed(const HttpRequest& request) const noexcept
{
    if (!m_config.loopbackOnly)
        return true;
    core::StringView host = request.Header(u8"Host");
    if (host.IsEmpty())
        return true;
    // Strip a port: the digits after the last colon, outside the brackets of an IPv6 literal.
    uint64_t end = host.Size();
    for (uint64_t i = host.Size(); i > 0; --i)
    {
        const char8_t c = host.Data()[i - 1];
        if (c == u8':')
        {
            if (i == host.Size())
                return false;
            end = i - 1;
            break;
        }
        if (c < u8'0' || c > u8'9')
            break;
    }
    const core::StringView name = host.SubStr(0, end);
    return EqualsIgnoringCase(name, "127.0.0.1") || EqualsIgnoringCase(name, "localhost") ||
           EqualsIgnoringCase(name, "[::1]");
}

// False means the handler has no answer yet; Service then calls again with the same request on
// each later Pump, so a handler must expect repeated calls for one request. True ends the waiting.
bool HttpServer::Dispatch(Connection& connection)
{
    core::Optional<HttpResponse> answer;
    if (m_handler)
    {
        answer = m_handler(connection.request);
        if (!answer)
            return false;
    }
    else
    {
        answer = HttpResponse::Text(404, u8"text/plain", u8"no handler registered");
    }
    connection.awaiting = false;
    if (answer->eventStream)
    {
        core::RefPtr<SseStream> stream = core::MakeRef<SseStream>(*m_allocator, std::move(connection.socket));
        if (!stream)
            return true;
        {
            // The head is queued before anyone else gets the stream, so no event can go out ahead
            // of it. The lock ends before the stream handler runs, because WriteEvent takes the
            // same mutex.
            ScopedLock lock(stream->m_mutex);
            // The -1 leaves out the literal's closing NUL.
            stream->m_queue.Append(kStreamHead, sizeof kStreamHead - 1);
            stream->PollLocked();
        }
        m_streams.PushBack(stream);
        if (m_streamHandler)
            m_streamHandler(connection.request, stream);
        connection.phase = Connection::Phase::Draining; // nothing left to send: dropped at once
        return true;
    }
    WriteResponse(connection, *answer);
    return true;
}

// Takes one connection as far as it can go now, possibly from reading to a fully sent answer in
// one call. False tells the caller to Release it. `answered` counts the answers that come through
// Dispatch, not the refusals written here.
bool HttpServer::Service(Connection& connection, uint64_t now, uint64_t& answered)
{
    using Phase = Connection::Phase;
    uint8_t scratch[kReadChunk];
    if (connection.phase == Phase::Awaiting)
    {
        // Reads only to notice that the peer has left. Bytes that arrive after the request are
        // discarded, as the connection serves just one.
        const int64_t got = connection.socket.Receive(core::Span<uint8_t>(scratch, sizeof scratch));
        if (got < 0)
        {
            NotifyAbandoned(connection);
            return false;
        }
        if (!Dispatch(connection))
            return true;
        ++answered;
    }
    else if (connection.phase == Phase::Reading)
    {
        uint64_t taken = 0;
        uint8_t state = connection.parser.State();
        // The limit keeps one fast sender from holding up the whole Pump; the rest is read next
        // time.
        while (state == HttpMessageParser::kNeedMore && taken < kMaxReadPerPump)
        {
            const int64_t got = connection.socket.Receive(core::Span<uint8_t>(scratch, sizeof scratch));
            if (got < 0)
                return false; // the peer left before its request was complete
            if (got == 0)
                break;
            taken += uint64_t(got);
            connection.received += uint64_t(got);
            state = connection.parser.Push(core::Span<const uint8_t>(scratch, uint64_t(got)));
            // A body that will not fit the budget stops being read at once.
            if (state == HttpMessageParser::kNeedMore && connection.parser.HeadParsed() && !ReserveBody(connection))
                break;
        }
        if (state == HttpMessageParser::kError)
        {
            const int status = connection.parser.ErrorStatus();
            const char8_t* text = status == 413   ? u8"request body too large"
                                  : status == 501 ? u8"transfer coding not supported"
                                  : status == 505 ? u8"HTTP version not supported"
                                                  : u8"malformed HTTP request";
            core::Logf(core::LogLevel::Warning, u8"Net", u8"refused HTTP request ({}) - answered {}",
                       core::StringView(text), status == 0 ? 400 : status);
            WriteResponse(connection, HttpResponse::Text(status == 0 ? 400 : status, u8"text/plain", text));
        }
        else if (!ReserveBody(connection))
        {
            // The check above also covers a request completed by the last read, which the loop
            // does not test. After the loop broke off over the budget, it fails again and leads
            // here.
            core::Logf(core::LogLevel::Warning, u8"Net",
                       u8"HTTP request bodies held reach the budget of {} bytes - answered 503",
                       m_config.bodyBudgetBytes);
            WriteResponse(connection, HttpResponse::Text(503, u8"text/plain", u8"server busy"));
        }
        else if (state == HttpMessageParser::kComplete)
        {
            HttpMessageParser& parser = connection.parser;
            HttpRequest& request = connection.request;
            request.method = parser.Method();
            request.target = parser.Target();
            // Must be set before any answer to this request is written, because WriteResponse
            // reads it.
            connection.answersHead = request.method.GetView() == core::StringView(u8"HEAD");
            // Swapped, not copied, so the arrays' memory goes round for the next request.
            request.headers.Clear();
            std::swap(request.headers, parser.Headers());
            request.body.Clear();
            std::swap(request.body, parser.Body());
            if (!HostServed(request))
            {
                core::Logf(core::LogLevel::Warning, u8"Net", u8"HTTP request for a host not served - answered 400");
                WriteResponse(connection, HttpResponse::Text(400, u8"text/plain", u8"host not served"));
            }
            else
            {
                // Set before the first Dispatch, so that when the handler has no answer yet the
                // next Pump carries on in the Awaiting branch.
                connection.awaiting = true;
                connection.phase = Phase::Awaiting;
                if (!Dispatch(connection))
                    return true;
                ++answered;
            }
        }
        else if (now - connection.acceptedMs >= m_config.requestTimeoutMs)
        {
            // Too slow to send a request: its place goes to others.
            core::Logf(core::LogLevel::Warning, u8"Net", u8"HTTP request not complete within {} ms - closed",
                       m_config.requestTimeoutMs);
            // The time runs from the accept, not from the last byte, so a trickle of bytes does
            // not extend it.
            return false;
        }
    }

    if (connection.phase != Phase::Draining)
        return true;
    // Answered: send the rest, discard what the peer still sends (closing on unread bytes would
    // reset the connection and could lose the answer), and go once everything has left.
    const int64_t sent = connection.output.Flush(connection.socket);
    if (sent < 0)
        return false;
    // Any bytes that leave restart the drain time, so a slow reader is kept as long as it goes on
    // taking data.
    if (sent > 0)
        connection.progressMs = now;
    for (uint64_t taken = 0; taken < kMaxReadPerPump;)
    {
        const int64_t got = connection.socket.Receive(core::Span<uint8_t>(scratch, sizeof scratch));
        if (got <= 0)
            break;
        taken += uint64_t(got);
    }
    // An empty queue is the normal end of a connection. The test below compares before it
    // subtracts: with `now` 1000 and progressMs 1005 the unsigned difference would wrap and drop
    // the connection.
    if (connection.output.IsEmpty())
        return false;
    // progressMs may be later than `now`, taken at the start of this Pump.
    return now < connection.progressMs || now - connection.progressMs < kDrainTimeoutMs;
}

// May be called repeatedly, since it books only the growth. A chunked body that held 4000 bytes
// and now has 10000 books 6000 more, while a declared length is booked once. On failure nothing
// changes, and what was already booked stays until Release.
bool HttpServer::ReserveBody(Connection& connection) noexcept
{
    const HttpMessageParser& parser = connection.parser;
    if (!parser.HeadParsed())
        return true;
    // A declared length is held whole at once, so a body the budget cannot take is refused before
    // its bytes are read; a chunked body holds what it has so far.
    const uint64_t need = parser.IsChunked() ? parser.Body().Size() : parser.DeclaredLength();
    if (need <= connection.reservedBody)
        return true;
    const uint64_t more = need - connection.reservedBody;
    if (m_bodyBytesHeld + more > m_config.bodyBudgetBytes)
        return false;
    m_bodyBytesHeld += more;
    connection.reservedBody = need;
    return true;
}

// Ends a connection and leaves the caller's pointer empty; the caller still has to take the slot
// out of m_connections. The abandon handler is not called here, so Service does that first.
void HttpServer::Release(core::UniquePtr<Connection>& connection)
{
    connection->socket.Close();
    connection->awaiting = false;
    m_bodyBytesHeld -= connection->reservedBody;
    connection->reservedBody = 0;
    // A kept record must not keep a large body or answer alive for as long as the server runs.
    connection->output.ClearReleasingAbove(kKeptBufferBytes);
    connection->parser.ReleaseMemoryAbove(kKeptBufferBytes);
    connection->request.body.Clear();
    if (connection->request.body.Capacity() > kKeptBufferBytes)
        connection->request.body.Destroy();
    // Up to maxConnections records are kept for reuse. Beyond that the Reset below frees the
    // record; after a move it finds the pointer already empty.
    if (m_spare.Size() < m_config.maxConnections)
        m_spare.PushBack(std::move(connection));
    connection.Reset();
}

// False only when no connection is waiting, which ends the accept loop in Pump. A refused or
// failed one returns true, so the next in line still gets its turn.
bool HttpServer::AcceptOne(uint64_t now, uint64_t& answered)
{
    net::TcpSocket socket = m_listener->Accept();
    if (!socket.IsOpen())
        return false;
    const uint32_t source = PeerAddress(socket);
    // Slots are built in the order of m_connections, so the victim's index is valid for both.
    m_slots.Clear();
    for (const core::UniquePtr<Connection>& held : m_connections)
    {
        ConnectionSlot& slot = m_slots.EmplaceBack();
        slot.source = held->source;
        slot.progress = held->received;
        // Requests already with the handler and answers being sent are never evicted. Connections
        // accepted in this Pump are spared too, so a burst of new ones cannot push each other out.
        slot.evictable = held->phase == Connection::Phase::Reading && held->acceptedPump != m_pumps;
    }
    bool refuse = false;
    const uint64_t victim = ChooseSlotToFree(core::Span<const ConnectionSlot>(m_slots), source,
                                             m_config.maxConnectionsPerSource, m_config.maxConnections, refuse);
    if (refuse)
        return true; // closed at once, unanswered
    if (victim != kNoSlot)
    {
        ++m_evicted;
        // Releasing first lets the victim's record become a spare that this accept can use again.
        Release(m_connections[victim]);
        m_connections.RemoveAt(victim);
    }
    core::UniquePtr<Connection> connection;
    if (!m_spare.IsEmpty())
    {
        connection = std::move(m_spare.Back());
        m_spare.PopBack();
        connection->parser.Reset(m_config.maxBodyBytes);
    }
    else
    {
        Connection* made = m_allocator->New<Connection>(m_config.maxBodyBytes);
        if (!made)
            return true;
        connection = core::UniquePtr<Connection>(made, m_allocator);
    }
    connection->socket = std::move(socket);
    // A reused record still carries values from its last connection. A field added to Connection
    // has to be set here or in Release, as awaiting and reservedBody are.
    connection->phase = Connection::Phase::Reading;
    connection->acceptedMs = now;
    connection->progressMs = now;
    connection->acceptedPump = m_pumps;
    connection->source = source;
    connection->received = 0;
    connection->answersHead = false;
    // Read it at once: what it has already sent counts as progress before the next accept looks.
    if (Service(*connection, now, answered))
        m_connections.PushBack(std::move(connection));
    else
        Release(connection);
    return true;
}

uint64_t HttpServer::Pump()
{
    if (!m_listener)
        return 0;
    const uint64_t now = NowMs();
    // Raised before the accepts, so connections from earlier Pumps become evictable while those
    // taken now do not.
    ++m_pumps;
    m_evicted = 0;
    uint64_t answered = 0;
    for (uint64_t accepted = 0; accepted < kMaxAcceptsPerPump; ++accepted)
        if (!AcceptOne(now, answered))
            break;
    if (m_evicted)
        core::Logf(core::LogLevel::Warning, u8"Net",
                   u8"HTTP server full - closed {} unfinished requests that made the least progress", m_evicted);

    uint64_t kept = 0;
    // Closes gaps in place and keeps the order. If B of A, B, C is finished, C moves from 2 to 1,
    // kept ends at 2 and the emptied last slot is popped.
    for (uint64_t i = 0; i < m_connections.Size(); ++i)
    {
        if (Service(*m_connections[i], now, answered))
        {
            if (kept != i)
                m_connections[kept] = std::move(m_connections[i]);
            ++kept;
        }
        else
        {
            Release(m_connections[i]);
        }
    }
    while (m_connections.Size() > kept)
        m_connections.PopBack();

    for (uint64_t i = 0; i < m_streams.Size();)
    {
        SseStream& stream = *m_streams[i];
        bool open;
        {
            // The lock must end before RemoveAt, which may drop the last reference and destroy the
            // stream together with its mutex.
            ScopedLock lock(stream.m_mutex);
            open = stream.PollLocked();
        }
        if (open)
            ++i;
        else
            m_streams.RemoveAt(i);
    }
    return answered;
}

} // namespace foundation::http
