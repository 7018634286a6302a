// The message layer of the small HTTP/1.1 stack: header, request and response records, the
// reason-phrase table and HttpMessageParser, an incremental parser fed bytes as they arrive on a
// non-blocking socket that reports when a whole request or response has been received.
//
// Request bodies are sized by "Content-Length" only; any transfer coding of a request is refused.
// Responses may also end when the connection closes, or use "Transfer-Encoding: chunked" (which
// every HTTP/1.1 server may send): the chunks are joined into one body, chunk extensions ignored
// and trailer fields read and dropped. The parser never reserves memory from a declared length or
// chunk size: the body grows only as bytes arrive, and never past the largest accepted body.
// The head is at most kMaxHeadBytes and kMaxHeaderLines header lines; the trailer section shares
// the head's byte limit, and a chunk-size line is at most kMaxChunkLineBytes.
//
// Threads: a parser belongs to the thread that feeds it.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::http {

struct HttpHeader
{
    core::String name;
    core::String value;
};

// The value of the first header named `name`, ASCII letters compared without case; empty when none.
core::StringView FindHeader(const core::Array<HttpHeader>& headers, core::StringView name) noexcept;

struct HttpRequest
{
    core::String method;
    core::String target;
    core::Array<HttpHeader> headers; // in received order, duplicates included
    core::Array<uint8_t> body;

    core::StringView Header(core::StringView name) const noexcept { return FindHeader(headers, name); }
    core::StringView BodyText() const noexcept
    {
        return core::StringView(reinterpret_cast<const char8_t*>(body.Data()), body.Size());
    }
};

struct HttpResponse
{
    int status = 200;
    core::Array<HttpHeader> headers;
    core::Array<uint8_t> body;
    bool eventStream = false; // true only for responses made by EventStream()

    core::StringView Header(core::StringView name) const noexcept { return FindHeader(headers, name); }
    core::StringView BodyText() const noexcept
    {
        return core::StringView(reinterpret_cast<const char8_t*>(body.Data()), body.Size());
    }

    static HttpResponse Text(int status, core::StringView contentType, core::StringView text);
    static HttpResponse Json(int status, core::StringView text) { return Text(status, u8"application/json", text); }
    // Turns the request into a server-sent-event stream (see HttpServer).
    static HttpResponse EventStream();
};

// The reason phrase of `status`; "Status" for any status the table does not name.
core::StringView HttpStatusText(int status) noexcept;

class HttpMessageParser
{
public:
    enum class Mode : uint8_t
    {
        Request = 0,
        Response = 1,
    };

    // States: more data needed, a whole message received, refused.
    static constexpr uint8_t kNeedMore = 0;
    static constexpr uint8_t kComplete = 1;
    static constexpr uint8_t kError = 2;

    // Everything up to and including the empty line ending the head.
    static constexpr uint64_t kMaxHeadBytes = 16384;
    static constexpr uint64_t kMaxHeaderLines = 100;
    static constexpr int kMaxStatus = 999;
    // A chunk-size line with its extensions and CR LF.
    static constexpr uint64_t kMaxChunkLineBytes = 1024;

    HttpMessageParser(Mode mode, uint64_t maxBodyBytes) noexcept : m_mode(mode), m_maxBody(maxBodyBytes) {}

    // Back to the state of a new parser, keeping the memory it holds for the next message.
    void Reset(uint64_t maxBodyBytes) noexcept;

    // Takes the next bytes of the connection and returns the state; once it is complete or refused
    // further bytes change nothing.
    uint8_t Push(core::Span<const uint8_t> bytes);
    // The peer closed: a response whose body ends at close is complete, anything else unfinished
    // is refused; a finished state stays.
    uint8_t OnPeerClosed() noexcept;

    uint8_t State() const noexcept { return m_state; }
    Mode GetMode() const noexcept { return m_mode; }
    const core::String& Method() const noexcept { return m_method; }
    core::String& Method() noexcept { return m_method; }
    const core::String& Target() const noexcept { return m_target; }
    core::String& Target() noexcept { return m_target; }
    int Status() const noexcept { return m_status; }
    const core::Array<HttpHeader>& Headers() const noexcept { return m_headers; }
    core::Array<HttpHeader>& Headers() noexcept { return m_headers; }
    const core::Array<uint8_t>& Body() const noexcept { return m_body; }
    core::Array<uint8_t>& Body() noexcept { return m_body; }

private:
    // Where a chunked body stands between pushes.
    enum class ChunkPhase : uint8_t
    {
        SizeLine, // reading a chunk-size line
        Data,     // copying the bytes of a chunk
        DataEnd,  // expecting the CR LF after a chunk's bytes
        Trailer,  // reading trailer lines up to the empty one
    };

    bool ParseHead(const uint8_t* head, uint64_t size);
    void CheckBody() noexcept;
    void PushChunked(const uint8_t* data, uint64_t size);
    bool ParseChunkSize() noexcept;

    Mode m_mode;
    uint64_t m_maxBody;
    uint8_t m_state = kNeedMore;
    bool m_headParsed = false;
    bool m_bodyEndsAtClose = false;
    uint64_t m_declaredLength = 0;
    bool m_chunked = false;
    ChunkPhase m_chunkPhase = ChunkPhase::SizeLine;
    uint64_t m_chunkLeft = 0;       // bytes of the current chunk still to come
    uint64_t m_chunkLineBytes = 0;  // bytes of the current size or trailer line so far
    uint64_t m_trailerBytes = 0;    // bytes of the trailer section so far
    bool m_trailerCr = false;       // the last trailer byte was a CR
    core::Array<uint8_t> m_chunkLine; // the current chunk-size line
    core::Array<uint8_t> m_headBuffer;
    uint64_t m_scanFrom = 0; // where the search for the end of the head resumes
    core::String m_method;
    core::String m_target;
    int m_status = 0;
    core::Array<HttpHeader> m_headers;
    core::Array<uint8_t> m_body;
};

} // namespace foundation::http
