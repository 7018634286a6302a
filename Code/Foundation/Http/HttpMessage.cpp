#include "Foundation/Http/HttpMessage.h"

#include <cstring>

namespace foundation::http {

namespace {

char8_t FoldAscii(char8_t c) noexcept
{
    return (c >= u8'A' && c <= u8'Z') ? char8_t(c - u8'A' + u8'a') : c;
}

bool EqualsIgnoringCase(core::StringView a, core::StringView b) noexcept
{
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
        if (FoldAscii(a.Data()[i]) != FoldAscii(b.Data()[i]))
            return false;
    return true;
}

bool IsHeaderSpace(uint8_t c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

core::StringView ViewOf(const uint8_t* data, uint64_t size) noexcept
{
    return core::StringView(reinterpret_cast<const char8_t*>(data), size);
}

// All decimal digits, no sign or space, and within 64 bits.
bool ParseLength(core::StringView text, uint64_t& value) noexcept
{
    if (text.IsEmpty())
        return false;
    uint64_t result = 0;
    for (char8_t c : text)
    {
        if (c < u8'0' || c > u8'9')
            return false;
        const uint64_t digit = uint64_t(c - u8'0');
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

constexpr uint8_t kHeadEnd[4] = {'\r', '\n', '\r', '\n'};

} // namespace

core::StringView FindHeader(const core::Array<HttpHeader>& headers, core::StringView name) noexcept
{
    for (const HttpHeader& header : headers)
        if (EqualsIgnoringCase(header.name, name))
            return header.value.GetView();
    return core::StringView();
}

HttpResponse HttpResponse::Text(int status, core::StringView contentType, core::StringView text)
{
    HttpResponse response;
    response.status = status;
    HttpHeader& header = response.headers.EmplaceBack();
    header.name = core::String(u8"Content-Type");
    header.value = core::String(contentType);
    response.body.ResizeForOverwrite(text.Size());
    if (!text.IsEmpty())
        std::memcpy(response.body.Data(), text.Data(), text.Size());
    return response;
}

HttpResponse HttpResponse::EventStream()
{
    HttpResponse response;
    response.status = 200;
    response.eventStream = true;
    return response;
}

core::StringView HttpStatusText(int status) noexcept
{
    switch (status)
    {
    case 200: return u8"OK";
    case 202: return u8"Accepted";
    case 204: return u8"No Content";
    case 400: return u8"Bad Request";
    case 401: return u8"Unauthorized";
    case 404: return u8"Not Found";
    case 405: return u8"Method Not Allowed";
    case 413: return u8"Content Too Large";
    case 500: return u8"Internal Server Error";
    case 501: return u8"Not Implemented";
    case 503: return u8"Service Unavailable";
    default: return u8"Status";
    }
}

void HttpMessageParser::Reset(uint64_t maxBodyBytes) noexcept
{
    m_maxBody = maxBodyBytes;
    m_state = kNeedMore;
    m_headParsed = false;
    m_bodyEndsAtClose = false;
    m_declaredLength = 0;
    m_chunked = false;
    m_chunkPhase = ChunkPhase::SizeLine;
    m_chunkLeft = 0;
    m_chunkLineBytes = 0;
    m_trailerBytes = 0;
    m_trailerCr = false;
    m_chunkLine.Clear();
    m_headBuffer.Clear();
    m_scanFrom = 0;
    m_method.Clear();
    m_target.Clear();
    m_status = 0;
    m_headers.Clear();
    m_body.Clear();
}

uint8_t HttpMessageParser::Push(core::Span<const uint8_t> bytes)
{
    if (m_state != kNeedMore)
        return m_state;
    if (m_headParsed && m_chunked)
    {
        PushChunked(bytes.Data(), bytes.Size());
        return m_state;
    }
    if (m_headParsed)
    {
        // Never take more than one byte past the limit: that byte already decides the refusal.
        const uint64_t room = m_maxBody == UINT64_MAX ? UINT64_MAX : m_maxBody - m_body.Size() + 1;
        const uint64_t take = bytes.Size() < room ? bytes.Size() : room;
        const uint64_t old = m_body.Size();
        m_body.ResizeForOverwrite(old + take);
        if (take)
            std::memcpy(m_body.Data() + old, bytes.Data(), take);
        CheckBody();
        return m_state;
    }

    const uint64_t old = m_headBuffer.Size();
    m_headBuffer.ResizeForOverwrite(old + bytes.Size());
    if (!bytes.IsEmpty())
        std::memcpy(m_headBuffer.Data() + old, bytes.Data(), bytes.Size());

    // Resume the search where the last one stopped, three bytes back for a split terminator.
    const uint64_t size = m_headBuffer.Size();
    const uint8_t* data = m_headBuffer.Data();
    uint64_t end = 0; // one past the terminator, 0 while none was found
    for (uint64_t i = m_scanFrom; i + 4 <= size; ++i)
    {
        if (data[i] == '\r' && std::memcmp(data + i, kHeadEnd, 4) == 0)
        {
            end = i + 4;
            break;
        }
    }
    if (end == 0)
    {
        // Only the head counts against the limit: body bytes that arrived in the same read do not.
        if (size > kMaxHeadBytes)
            m_state = kError;
        else
            m_scanFrom = size >= 3 ? size - 3 : 0;
        return m_state;
    }
    if (end > kMaxHeadBytes || !ParseHead(data, end))
    {
        m_state = kError;
        return m_state;
    }
    m_headParsed = true;
    const uint64_t rest = size - end;
    if (m_chunked)
    {
        PushChunked(data + end, rest);
        m_headBuffer.Clear();
        m_scanFrom = 0;
        return m_state;
    }
    // The body never starts longer than one byte past the limit (see above).
    const uint64_t take = (m_maxBody == UINT64_MAX || rest <= m_maxBody) ? rest : m_maxBody + 1;
    m_body.ResizeForOverwrite(take);
    if (take)
        std::memcpy(m_body.Data(), data + end, take);
    m_headBuffer.Clear();
    m_scanFrom = 0;
    CheckBody();
    return m_state;
}

void HttpMessageParser::CheckBody() noexcept
{
    if (m_body.Size() > m_maxBody)
    {
        m_state = kError;
        return;
    }
    if (m_bodyEndsAtClose || m_body.Size() < m_declaredLength)
        return;
    m_body.Resize(m_declaredLength); // surplus bytes are not part of this message
    m_state = kComplete;
}

void HttpMessageParser::PushChunked(const uint8_t* data, uint64_t size)
{
    uint64_t i = 0;
    while (i < size && m_state == kNeedMore)
    {
        switch (m_chunkPhase)
        {
        case ChunkPhase::SizeLine:
        {
            const void* lf = std::memchr(data + i, '\n', size - i);
            const uint64_t upto = lf ? uint64_t(static_cast<const uint8_t*>(lf) - data) + 1 : size;
            const uint64_t count = upto - i;
            if (m_chunkLine.Size() + count > kMaxChunkLineBytes)
            {
                m_state = kError;
                return;
            }
            const uint64_t old = m_chunkLine.Size();
            m_chunkLine.ResizeForOverwrite(old + count);
            std::memcpy(m_chunkLine.Data() + old, data + i, count);
            i = upto;
            if (!lf)
                return;
            if (!ParseChunkSize())
            {
                m_state = kError;
                return;
            }
            m_chunkLine.Clear();
            break;
        }
        case ChunkPhase::Data:
        {
            // ParseChunkSize already held the chunk within the limit, so the body stays within it.
            const uint64_t take = m_chunkLeft < size - i ? m_chunkLeft : size - i;
            const uint64_t old = m_body.Size();
            m_body.ResizeForOverwrite(old + take);
            std::memcpy(m_body.Data() + old, data + i, take);
            i += take;
            m_chunkLeft -= take;
            if (m_chunkLeft == 0)
            {
                m_chunkPhase = ChunkPhase::DataEnd;
                m_chunkLineBytes = 0;
            }
            break;
        }
        case ChunkPhase::DataEnd:
        {
            // Exactly CR LF: anything else means the sizes do not describe the stream.
            const uint8_t expected = m_chunkLineBytes == 0 ? '\r' : '\n';
            if (data[i++] != expected)
            {
                m_state = kError;
                return;
            }
            if (++m_chunkLineBytes == 2)
                m_chunkPhase = ChunkPhase::SizeLine;
            break;
        }
        case ChunkPhase::Trailer:
        {
            const uint8_t c = data[i++];
            if (++m_trailerBytes > kMaxHeadBytes)
            {
                m_state = kError;
                return;
            }
            if (c == '\n')
            {
                if (!m_trailerCr)
                {
                    m_state = kError;
                    return;
                }
                if (m_chunkLineBytes == 1) // the empty line: only its CR came before
                {
                    m_state = kComplete; // surplus bytes are not part of this message
                    return;
                }
                m_chunkLineBytes = 0;
                m_trailerCr = false;
                break;
            }
            if (m_trailerCr) // a CR not followed by LF
            {
                m_state = kError;
                return;
            }
            m_trailerCr = c == '\r';
            ++m_chunkLineBytes;
            break;
        }
        }
    }
}

bool HttpMessageParser::ParseChunkSize() noexcept
{
    // The line ends with LF; it must end with CR LF.
    const uint64_t size = m_chunkLine.Size();
    const uint8_t* line = m_chunkLine.Data();
    if (size < 2 || line[size - 2] != '\r')
        return false;
    const uint64_t end = size - 2;
    uint64_t value = 0;
    uint64_t i = 0;
    for (; i < end; ++i)
    {
        const uint8_t c = line[i];
        uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint64_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint64_t(c - 'A' + 10);
        else
            break;
        if (value > (UINT64_MAX >> 4))
            return false;
        value = value << 4 | digit;
    }
    if (i == 0)
        return false;
    // Extensions (after ";", optionally behind white space) are ignored; nothing else may follow.
    if (i < end && line[i] != ';' && line[i] != ' ' && line[i] != '\t')
        return false;
    // Refused before any byte of the chunk is taken, so no chunk size ever causes an allocation.
    if (value > m_maxBody - m_body.Size())
        return false;
    if (value == 0)
    {
        m_chunkPhase = ChunkPhase::Trailer;
        m_chunkLineBytes = 0;
        m_trailerCr = false;
        return true;
    }
    m_chunkPhase = ChunkPhase::Data;
    m_chunkLeft = value;
    return true;
}

uint8_t HttpMessageParser::OnPeerClosed() noexcept
{
    if (m_state != kNeedMore)
        return m_state;
    m_state = (m_headParsed && m_bodyEndsAtClose) ? kComplete : kError;
    return m_state;
}

bool HttpMessageParser::ParseHead(const uint8_t* head, uint64_t size)
{
    // Lines end at CR LF; `size` includes the final empty line.
    uint64_t position = 0;
    auto nextLine = [&](core::StringView& line) {
        for (uint64_t i = position; i + 1 < size; ++i)
        {
            if (head[i] == '\r' && head[i + 1] == '\n')
            {
                line = ViewOf(head + position, i - position);
                position = i + 2;
                return true;
            }
        }
        return false;
    };

    core::StringView first;
    if (!nextLine(first))
        return false;
    const char8_t* text = first.Data();
    const uint64_t length = first.Size();
    uint64_t space = 0;
    while (space < length && text[space] != u8' ')
        ++space;
    if (space == length)
        return false;
    if (m_mode == Mode::Request)
    {
        if (space == 0)
            return false;
        uint64_t second = space + 1;
        while (second < length && text[second] != u8' ')
            ++second;
        if (second == length || second == space + 1)
            return false;
        if (length - (second + 1) < 7 || std::memcmp(text + second + 1, "HTTP/1.", 7) != 0)
            return false;
        m_method = core::String(core::StringView(text, space));
        m_target = core::String(core::StringView(text + space + 1, second - space - 1));
    }
    else
    {
        if (length < 7 || std::memcmp(text, "HTTP/1.", 7) != 0)
            return false;
        uint64_t i = space + 1;
        int status = 0;
        uint64_t digits = 0;
        for (; i < length && text[i] != u8' '; ++i, ++digits)
        {
            if (text[i] < u8'0' || text[i] > u8'9')
                return false;
            status = status * 10 + int(text[i] - u8'0');
            if (status > kMaxStatus)
                return false;
        }
        if (digits == 0)
            return false;
        m_status = status;
    }

    core::StringView line;
    uint64_t lines = 0;
    while (nextLine(line) && !line.IsEmpty())
    {
        if (++lines > kMaxHeaderLines)
            return false;
        uint64_t colon = 0;
        while (colon < line.Size() && line.Data()[colon] != u8':')
            ++colon;
        if (colon == 0 || colon == line.Size())
            return false;
        uint64_t begin = colon + 1, end = line.Size();
        while (begin < end && IsHeaderSpace(uint8_t(line.Data()[begin])))
            ++begin;
        while (end > begin && IsHeaderSpace(uint8_t(line.Data()[end - 1])))
            --end;
        HttpHeader& header = m_headers.EmplaceBack();
        header.name = core::String(core::StringView(line.Data(), colon));
        header.value = core::String(core::StringView(line.Data() + begin, end - begin));
    }

    bool haveLength = false;
    for (const HttpHeader& header : m_headers)
    {
        if (header.value.IsEmpty())
            continue;
        if (EqualsIgnoringCase(header.name, u8"transfer-encoding"))
        {
            // Only a response's plain chunked coding is decoded; a second coding header, or any
            // other coding, would leave the body unreadable.
            if (m_mode != Mode::Response || m_chunked || !EqualsIgnoringCase(header.value, u8"chunked"))
                return false;
            m_chunked = true;
            continue;
        }
        if (EqualsIgnoringCase(header.name, u8"content-length"))
        {
            uint64_t value = 0;
            if (!ParseLength(header.value, value))
                return false;
            // Two lengths that disagree leave the message's end ambiguous between two readers.
            if (haveLength && value != m_declaredLength)
                return false;
            haveLength = true;
            m_declaredLength = value;
        }
    }
    if (haveLength && m_declaredLength > m_maxBody)
        return false;
    // A length beside chunked coding lets two readers disagree on where the message ends.
    if (m_chunked && haveLength)
        return false;
    m_bodyEndsAtClose = !haveLength && !m_chunked && m_mode == Mode::Response;
    return true;
}

} // namespace foundation::http
