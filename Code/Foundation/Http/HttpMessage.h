// The message layer of the small HTTP/1.1 stack: header, request and response records, the
// reason-phrase table and HttpMessageParser, an incremental parser fed bytes as they arrive on a
// non-blocking socket that reports when a whole request or response has been received.
//
// Bodies are sized by "Content-Length" or sent with "Transfer-Encoding: chunked" (which every
// HTTP/1.1 recipient must decode); a response may also end when the connection closes. Chunks are
// joined into one body, chunk extensions ignored and trailer fields read and dropped. The parser
// never reserves memory from a declared length or chunk size: the body grows only as bytes
// arrive, and never past the largest accepted body. The head is at most kMaxHeadBytes and
// kMaxHeaderLines header lines; the trailer section shares the head's byte limit, and a
// chunk-size line is at most kMaxChunkLineBytes.
//
// The head is read strictly, because two readers that disagree on a message's fields or end can
// be played against each other (request smuggling): lines end at CR LF, and a bare CR or LF or a
// NUL anywhere in the head refuses it as soon as it arrives; field names are tokens followed
// directly by the colon; values hold no control bytes but HTAB; folded lines are refused; a
// request line is a token method, a target without spaces or control bytes and "HTTP/d.d"; a
// request carries at most one Host. ErrorStatus tells the answer a refused request deserves.
// A response's interim 1xx heads are skipped, and a 204, a 304 or the answer to HEAD has no body.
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

// RFC 9110 token: one or more of the letters, digits and "!#$%&'*+-.^_`|~".
bool IsHttpTokenChar(char8_t c) noexcept;
bool IsHttpToken(core::StringView text) noexcept;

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
    // Gives back every buffer whose capacity is above `keepBytes` (a finished connection's large
    // body should not stay with a record kept for reuse); the parse state is untouched.
    void ReleaseMemoryAbove(uint64_t keepBytes) noexcept;
    // Response mode: the response answers a HEAD request, so it has no body whatever its head
    // says. Cleared by Reset.
    void SetAnswersHead(bool answersHead) noexcept { m_answersHead = answersHead; }

    // Takes the next bytes of the connection and returns the state; once it is complete or refused
    // further bytes change nothing.
    uint8_t Push(core::Span<const uint8_t> bytes);
    // The peer closed: a response whose body ends at close is complete, anything else unfinished
    // is refused; a finished state stays.
    uint8_t OnPeerClosed() noexcept;

    uint8_t State() const noexcept { return m_state; }
    // Once refused, the status a server answers a request with: 400 for a malformed message, 413
    // for a body over the limit, 501 for a transfer coding other than chunked, 505 for a version
    // other than HTTP/1.0 and HTTP/1.1. 0 while not refused.
    int ErrorStatus() const noexcept { return m_errorStatus; }
    // Whether the head has been parsed, and the length it declared (0 when none or chunked).
    bool HeadParsed() const noexcept { return m_headParsed; }
    bool IsChunked() const noexcept { return m_chunked; }
    uint64_t DeclaredLength() const noexcept { return m_declaredLength; }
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

    // How a head parse ended.
    enum class HeadResult : uint8_t
    {
        Refused,
        Interim, // a 1xx response head: skipped, the real one follows
        Accepted,
    };

    void Fail(int status) noexcept;
    HeadResult ParseHead(const uint8_t* head, uint64_t size);
    bool ParseRequestLine(core::StringView line);
    bool ParseFields(const uint8_t* head, uint64_t size, uint64_t position);
    void CheckBody() noexcept;
    void PushChunked(const uint8_t* data, uint64_t size);
    bool ParseChunkSize() noexcept;

    Mode m_mode;
    uint64_t m_maxBody;
    uint8_t m_state = kNeedMore;
    int m_errorStatus = 0;
    bool m_answersHead = false;
    bool m_headParsed = false;
    bool m_bodyEndsAtClose = false;
    uint8_t m_minor = 1; // the request's HTTP/1.x minor version; responses count as 1.1
    uint64_t m_declaredLength = 0;
    bool m_chunked = false;
    ChunkPhase m_chunkPhase = ChunkPhase::SizeLine;
    uint64_t m_chunkLeft = 0;       // bytes of the current chunk still to come
    uint64_t m_chunkLineBytes = 0;  // bytes of the current size or trailer line so far
    uint64_t m_trailerBytes = 0;    // bytes of the trailer section so far
    bool m_trailerCr = false;       // the last trailer byte was a CR
    core::Array<uint8_t> m_chunkLine; // the current chunk-size line
    core::Array<uint8_t> m_headBuffer;
    uint64_t m_scanFrom = 0; // head bytes before this were checked and hold no end of the head
    core::String m_method;
    core::String m_target;
    int m_status = 0;
    core::Array<HttpHeader> m_headers;
    core::Array<uint8_t> m_body;
};

} // namespace foundation::http
