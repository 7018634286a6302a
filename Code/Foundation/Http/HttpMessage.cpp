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

// Optional white space around a field value (RFC 9110 OWS).
bool IsFieldSpace(uint8_t c) noexcept
{
    return c == ' ' || c == '\t';
}

// A byte a field value may hold: visible ASCII, obs-text, space and HTAB; no other control byte.
bool IsFieldValueByte(uint8_t c) noexcept
{
    return c == '\t' || (c >= 0x20 && c != 0x7F);
}

// The last element of a comma-separated list, without its surrounding white space.
core::StringView LastListElement(core::StringView list) noexcept
{
    uint64_t begin = list.Size();
    while (begin > 0 && list.Data()[begin - 1] != u8',')
        --begin;
    uint64_t end = list.Size();
    while (begin < end && IsFieldSpace(uint8_t(list.Data()[begin])))
        ++begin;
    while (end > begin && IsFieldSpace(uint8_t(list.Data()[end - 1])))
        --end;
    return list.SubStr(begin, end - begin);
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

} // namespace

bool IsHttpTokenChar(char8_t c) noexcept
{
    if ((c >= u8'a' && c <= u8'z') || (c >= u8'A' && c <= u8'Z') || (c >= u8'0' && c <= u8'9'))
        return true;
    switch (c)
    {
    case u8'!': case u8'#': case u8'$': case u8'%': case u8'&': case u8'\'': case u8'*': case u8'+':
    case u8'-': case u8'.': case u8'^': case u8'_': case u8'`': case u8'|': case u8'~':
        return true;
    default:
        return false;
    }
}

bool IsHttpToken(core::StringView text) noexcept
{
    if (text.IsEmpty())
        return false;
    for (char8_t c : text)
        if (!IsHttpTokenChar(c))
            return false;
    return true;
}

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
    m_errorStatus = 0;
    m_answersHead = false;
    m_headParsed = false;
    m_bodyEndsAtClose = false;
    m_minor = 1;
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

void HttpMessageParser::ReleaseMemoryAbove(uint64_t keepBytes) noexcept
{
    if (m_chunkLine.Capacity() > keepBytes)
        m_chunkLine.Destroy();
    if (m_headBuffer.Capacity() > keepBytes)
        m_headBuffer.Destroy();
    if (m_body.Capacity() > keepBytes)
        m_body.Destroy();
}

void HttpMessageParser::Fail(int status) noexcept
{
    m_state = kError;
    m_errorStatus = status;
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

    for (;;)
    {
        // Every byte is checked once: a bare CR or LF or a NUL refuses the head at once, so a
        // head ended by bare LFs is answered instead of waiting out its time-out.
        const uint64_t size = m_headBuffer.Size();
        const uint8_t* data = m_headBuffer.Data();
        uint64_t end = 0; // one past the terminator, 0 while none was found
        uint64_t i = m_scanFrom;
        for (; i < size; ++i)
        {
            const uint8_t c = data[i];
            const bool afterCr = i > 0 && data[i - 1] == '\r';
            if (c == '\n')
            {
                if (!afterCr)
                {
                    Fail(400);
                    return m_state;
                }
                if (i >= 3 && data[i - 2] == '\n' && data[i - 3] == '\r')
                {
                    end = i + 1;
                    break;
                }
            }
            else if (afterCr || c == 0)
            {
                Fail(400);
                return m_state;
            }
        }
        if (end == 0)
        {
            // Only the head counts against the limit: body bytes that arrived in the same read do not.
            if (size > kMaxHeadBytes)
                Fail(400);
            else
                m_scanFrom = size;
            return m_state;
        }
        if (end > kMaxHeadBytes)
        {
            Fail(400);
            return m_state;
        }
        const HeadResult result = ParseHead(data, end);
        if (result == HeadResult::Refused)
        {
            if (m_errorStatus == 0)
                Fail(400);
            m_state = kError;
            return m_state;
        }
        if (result == HeadResult::Interim)
        {
            // The real response follows the interim one: search again from the bytes after it.
            const uint64_t rest = size - end;
            std::memmove(m_headBuffer.Data(), data + end, rest);
            m_headBuffer.ResizeForOverwrite(rest);
            m_scanFrom = 0;
            m_headers.Clear();
            m_status = 0;
            continue;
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
}

void HttpMessageParser::CheckBody() noexcept
{
    if (m_body.Size() > m_maxBody)
    {
        Fail(413);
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
                Fail(400);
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
                if (m_state != kError)
                    Fail(400);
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
                Fail(400);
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
                Fail(400);
                return;
            }
            if (c == '\n')
            {
                if (!m_trailerCr)
                {
                    Fail(400);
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
                Fail(400);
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
    {
        Fail(413);
        return false;
    }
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
    if (m_headParsed && m_bodyEndsAtClose)
        m_state = kComplete;
    else
        Fail(400);
    return m_state;
}

HttpMessageParser::HeadResult HttpMessageParser::ParseHead(const uint8_t* head, uint64_t size)
{
    // Push has checked that every line ends at CR LF and no NUL occurs; `size` includes the final
    // empty line.
    uint64_t lineEnd = 0;
    while (head[lineEnd] != '\r')
        ++lineEnd;
    const core::StringView first = ViewOf(head, lineEnd);
    if (m_mode == Mode::Request)
    {
        if (!ParseRequestLine(first))
            return HeadResult::Refused;
    }
    else
    {
        const char8_t* text = first.Data();
        const uint64_t length = first.Size();
        uint64_t space = 0;
        while (space < length && text[space] != u8' ')
            ++space;
        if (space == length || length < 7 || std::memcmp(text, "HTTP/1.", 7) != 0)
            return HeadResult::Refused;
        uint64_t i = space + 1;
        int status = 0;
        uint64_t digits = 0;
        for (; i < length && text[i] != u8' '; ++i, ++digits)
        {
            if (text[i] < u8'0' || text[i] > u8'9')
                return HeadResult::Refused;
            status = status * 10 + int(text[i] - u8'0');
            if (status > kMaxStatus)
                return HeadResult::Refused;
        }
        if (digits == 0)
            return HeadResult::Refused;
        m_status = status;
    }
    if (!ParseFields(head, size, lineEnd + 2))
        return HeadResult::Refused;

    if (m_mode == Mode::Response)
    {
        // 101 would switch protocols, which this client never asks for.
        if (m_status == 101)
            return HeadResult::Refused;
        if (m_status >= 100 && m_status < 200)
            return HeadResult::Interim;
        if (m_answersHead || m_status == 204 || m_status == 304)
        {
            // No body, whatever the fields say about the one a GET would have had.
            m_declaredLength = 0;
            return HeadResult::Accepted;
        }
    }

    bool haveLength = false;
    uint64_t hosts = 0;
    for (const HttpHeader& header : m_headers)
    {
        if (m_mode == Mode::Request && EqualsIgnoringCase(header.name, u8"host") && ++hosts > 1)
            return HeadResult::Refused; // two hosts let two readers route one request differently
        if (header.value.IsEmpty())
            continue;
        if (EqualsIgnoringCase(header.name, u8"transfer-encoding"))
        {
            // Only the plain chunked coding is decoded; a second coding header, or any other
            // coding, would leave the body unreadable. A request whose last coding is chunked
            // names one this server lacks (501); one whose last coding is not chunked has no
            // knowable end (400). HTTP/1.0 has no transfer codings at all.
            if (!m_chunked && EqualsIgnoringCase(header.value, u8"chunked") && m_minor != 0)
            {
                m_chunked = true;
                continue;
            }
            if (m_mode == Mode::Request && !m_chunked && m_minor != 0 &&
                EqualsIgnoringCase(LastListElement(header.value), u8"chunked"))
                m_errorStatus = 501;
            return HeadResult::Refused;
        }
        if (EqualsIgnoringCase(header.name, u8"content-length"))
        {
            uint64_t value = 0;
            if (!ParseLength(header.value, value))
                return HeadResult::Refused;
            // Two lengths that disagree leave the message's end ambiguous between two readers.
            if (haveLength && value != m_declaredLength)
                return HeadResult::Refused;
            haveLength = true;
            m_declaredLength = value;
        }
    }
    // A length beside chunked coding lets two readers disagree on where the message ends.
    if (m_chunked && haveLength)
        return HeadResult::Refused;
    if (haveLength && m_declaredLength > m_maxBody)
    {
        m_errorStatus = 413;
        return HeadResult::Refused;
    }
    m_bodyEndsAtClose = !haveLength && !m_chunked && m_mode == Mode::Response;
    return HeadResult::Accepted;
}

bool HttpMessageParser::ParseRequestLine(core::StringView line)
{
    // method SP request-target SP HTTP-version (RFC 9112 section 3), nothing else.
    const char8_t* text = line.Data();
    const uint64_t length = line.Size();
    uint64_t i = 0;
    while (i < length && IsHttpTokenChar(text[i]))
        ++i;
    if (i == 0 || i == length || text[i] != u8' ')
        return false;
    const uint64_t targetBegin = i + 1;
    i = targetBegin;
    while (i < length && uint8_t(text[i]) > 0x20 && uint8_t(text[i]) != 0x7F)
        ++i;
    if (i == targetBegin || i == length || text[i] != u8' ')
        return false;
    const core::StringView version = line.SubStr(i + 1, length - i - 1);
    const char8_t* v = version.Data();
    if (version.Size() != 8 || std::memcmp(v, "HTTP/", 5) != 0 || v[5] < u8'0' || v[5] > u8'9' || v[6] != u8'.' ||
        v[7] < u8'0' || v[7] > u8'9')
        return false;
    if (v[5] != u8'1' || (v[7] != u8'0' && v[7] != u8'1'))
    {
        m_errorStatus = 505;
        return false;
    }
    m_minor = uint8_t(v[7] - u8'0');
    m_method = core::String(core::StringView(text, targetBegin - 1));
    m_target = core::String(core::StringView(text + targetBegin, i - targetBegin));
    return true;
}

bool HttpMessageParser::ParseFields(const uint8_t* head, uint64_t size, uint64_t position)
{
    // field-name ":" OWS field-value OWS (RFC 9112 section 5). A line starting with white space
    // (obs-fold) fails the token check, and so does white space before the colon.
    uint64_t lines = 0;
    while (position + 2 < size)
    {
        uint64_t end = position;
        while (head[end] != '\r')
            ++end;
        const core::StringView line = ViewOf(head + position, end - position);
        position = end + 2;
        if (++lines > kMaxHeaderLines)
            return false;
        uint64_t colon = 0;
        while (colon < line.Size() && IsHttpTokenChar(line.Data()[colon]))
            ++colon;
        if (colon == 0 || colon == line.Size() || line.Data()[colon] != u8':')
            return false;
        uint64_t begin = colon + 1, valueEnd = line.Size();
        for (uint64_t k = begin; k < valueEnd; ++k)
            if (!IsFieldValueByte(uint8_t(line.Data()[k])))
                return false;
        while (begin < valueEnd && IsFieldSpace(uint8_t(line.Data()[begin])))
            ++begin;
        while (valueEnd > begin && IsFieldSpace(uint8_t(line.Data()[valueEnd - 1])))
            --valueEnd;
        HttpHeader& header = m_headers.EmplaceBack();
        header.name = core::String(core::StringView(line.Data(), colon));
        header.value = core::String(core::StringView(line.Data() + begin, valueEnd - begin));
    }
    return true;
}

} // namespace foundation::http
