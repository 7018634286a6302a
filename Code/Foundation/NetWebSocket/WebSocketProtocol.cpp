/*
 * Implements the wire side of WebSocket: checking and answering the HTTP upgrade, and encoding and
 * parsing frames. The upgrade answer is built by joining the client's key with a fixed text, then
 * running it through Sha1 and Base64Encode. The frame parser takes bytes in pieces of whatever
 * size, keeps an unfinished frame between calls to Push, and queues whole ones for Next. The first
 * violation stops it for good with a close code, but frames queued before that can still be taken.
 */
#include "Foundation/NetWebSocket/WebSocketProtocol.h"

#include "Foundation/Http/HttpMessage.h"

#include <cstring>

namespace foundation::net {

namespace {

// Fixed by RFC 6455. The client computes the same hash, so a single changed character makes it
// refuse the connection.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The position of a character is the 6-bit value it stands for, so the order matters.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kReject[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
// Stops in the middle of the last header line: the accept value and the blank line that ends the
// head are appended after it.
constexpr char kUpgradeHead[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: ";

constexpr char8_t Lower(char8_t c) noexcept { return (c >= u8'A' && c <= u8'Z') ? char8_t(c + 32) : c; }

// Whether `needle` (lower case) occurs in `text`, ASCII letters compared without case.
bool ContainsNoCase(core::StringView text, const char* needle) noexcept
{
    const uint64_t n = std::strlen(needle);
    if (text.Size() < n)
        return false;
    // A substring search, so a list such as "keep-alive, Upgrade" is found to contain "upgrade".
    for (uint64_t at = 0; at + n <= text.Size(); ++at)
    {
        uint64_t i = 0;
        while (i < n && Lower(text.Data()[at + i]) == char8_t(needle[i]))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

bool IsBase64Char(char8_t c) noexcept
{
    return (c >= u8'A' && c <= u8'Z') || (c >= u8'a' && c <= u8'z') || (c >= u8'0' && c <= u8'9') || c == u8'+' ||
           c == u8'/';
}

// `data` must not point into `out`, since the resize may move its storage. An empty append skips
// memcpy, which may not be given a null pointer even for zero bytes.
void AppendBytes(core::Array<uint8_t>& out, const void* data, uint64_t size)
{
    const uint64_t old = out.Size();
    out.ResizeForOverwrite(old + size);
    if (size)
        std::memcpy(out.Data() + old, data, size);
}

// Valid for n from 1 to 31, as a shift by 32 is undefined; the callers use 1, 5 and 30.
constexpr uint32_t Rotl(uint32_t v, int n) noexcept { return (v << n) | (v >> (32 - n)); }

// Mixes one 64-byte block into the five words of `h`, which carry the hash from block to block, so
// blocks must be given in order.
void Sha1Block(uint32_t* h, const uint8_t* block) noexcept
{
    uint32_t w[80];
    // Words are read high byte first whatever the machine's own order: 61 62 63 80 becomes
    // 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
               uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i)
    {
        uint32_t f, k;
        if (i < 20)
        {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        }
        else if (i < 40)
        {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        }
        else if (i < 60)
        {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        }
        else
        {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    // The round result is added to the previous words, not stored over them, which is what chains
    // the blocks.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// Copies `size` bytes XORed with the four key bytes, sixteen at a time where it can (SSE2 is in
// every x86-64), then the tail one by one.
void Unmask(uint8_t* to, const uint8_t* from, uint64_t size, const uint8_t* key) noexcept
{
    typedef uint8_t Lanes __attribute__((vector_size(16)));
    Lanes pattern;
    // Sixteen is a multiple of four, so each block starts again at key[0] and the tail goes on in
    // step: for 21 bytes, one block is followed by bytes 16 to 20 using key 0, 1, 2, 3, 0.
    for (int i = 0; i < 16; ++i)
        pattern[i] = key[i & 3];
    uint64_t i = 0;
    for (; i + 16 <= size; i += 16)
    {
        Lanes v;
        // memcpy is used because neither buffer has to be aligned to 16 bytes, which a direct
        // vector access would expect.
        std::memcpy(&v, from + i, 16);
        v ^= pattern;
        std::memcpy(to + i, &v, 16);
    }
    for (; i < size; ++i)
        to[i] = from[i] ^ key[i & 3];
}

} // namespace

bool IsValidWsCloseCode(uint16_t code) noexcept
{
    // The gap leaves out 1005 and 1006, which stand for "no code" and "connection lost" and may
    // not be sent, as well as 1004; 1015 is excluded likewise. 3000 to 4999 belong to libraries
    // and applications.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

bool IsWebSocketKey(core::StringView key) noexcept
{
    // 16 bytes are 22 Base64 characters and two of padding.
    if (key.Size() != 24 || key.Data()[22] != u8'=' || key.Data()[23] != u8'=')
        return false;
    for (uint64_t i = 0; i < 22; ++i)
        if (!IsBase64Char(key.Data()[i]))
            return false;
    return true;
}

// Returns true only if each condition holds, and `key` is written only then. The request must be
// complete, because the headers and body are judged as a whole.
bool ValidateWebSocketUpgrade(const http::HttpMessageParser& request, core::String& key)
{
    if (request.State() != http::HttpMessageParser::kComplete)
        return false;
    if (request.Method().GetView() != core::StringView(u8"GET"))
        return false;
    const auto& headers = request.Headers();
    const core::StringView upgrade = http::FindHeader(headers, u8"Upgrade");
    const core::StringView connection = http::FindHeader(headers, u8"Connection");
    const core::StringView version = http::FindHeader(headers, u8"Sec-WebSocket-Version");
    const core::StringView clientKey = http::FindHeader(headers, u8"Sec-WebSocket-Key");
    if (upgrade.Size() < 9 || !ContainsNoCase(upgrade, "websocket"))
        return false;
    if (!ContainsNoCase(connection, "upgrade"))
        return false;
    if (version != core::StringView(u8"13"))
        return false;
    if (!IsWebSocketKey(clientKey))
        return false;
    // An upgrade carries no body: bytes after the head would otherwise be taken for frames or lost.
    if (!request.Body().IsEmpty())
        return false;
    key = core::String(clientKey);
    return true;
}

core::Array<uint8_t> BuildWebSocketUpgradeResponse(core::StringView key)
{
    core::Array<uint8_t> out;
    const core::String accept = ComputeWebSocketAccept(key);
    // `sizeof` counts the terminating zero of the literal, which must not go out, hence the - 1.
    // The 4 is the closing "\r\n\r\n".
    out.Reserve(sizeof kUpgradeHead - 1 + accept.Size() + 4);
    AppendBytes(out, kUpgradeHead, sizeof kUpgradeHead - 1);
    AppendBytes(out, accept.Data(), accept.Size());
    AppendBytes(out, "\r\n\r\n", 4);
    return out;
}

core::Array<uint8_t> BuildWebSocketRejectResponse()
{
    core::Array<uint8_t> out;
    AppendBytes(out, kReject, sizeof kReject - 1);
    return out;
}

// The key is hashed as the text the client sent, without decoding its Base64. The 20-byte digest
// gives 28 characters.
core::String ComputeWebSocketAccept(core::StringView key)
{
    core::Array<uint8_t> input;
    input.Reserve(key.Size() + sizeof kGuid - 1);
    AppendBytes(input, key.Data(), key.Size());
    AppendBytes(input, kGuid, sizeof kGuid - 1);
    uint8_t digest[20];
    Sha1(core::Span<const uint8_t>(input), digest);
    return Base64Encode(core::Span<const uint8_t>(digest, 20));
}

// `digest` must have room for 20 bytes. Whole blocks are hashed straight from the input, and only
// the tail is copied for padding.
void Sha1(core::Span<const uint8_t> data, uint8_t* digest) noexcept
{
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint64_t size = data.Size();
    uint64_t at = 0;
    for (; at + 64 <= size; at += 64)
        Sha1Block(h, data.Data() + at);
    // The tail, the 0x80 marker, zeros and the bit length fill one or two last blocks.
    uint8_t last[128] = {};
    const uint64_t rest = size - at;
    if (rest)
        std::memcpy(last, data.Data() + at, rest);
    // `rest` is at most 63, so the marker fits, and the bytes after it are already zero.
    last[rest] = 0x80;
    // The marker and the length need nine bytes: a tail of 55 just fits one block (55 + 1 + 8 =
    // 64), while 56 takes two.
    const uint64_t blocks = rest + 1 + 8 <= 64 ? 1 : 2;
    const uint64_t bits = size * 8;
    for (int i = 0; i < 8; ++i)
        last[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    for (uint64_t b = 0; b < blocks; ++b)
        Sha1Block(h, last + 64 * b);
    for (int i = 0; i < 5; ++i)
    {
        digest[4 * i] = uint8_t(h[i] >> 24);
        digest[4 * i + 1] = uint8_t(h[i] >> 16);
        digest[4 * i + 2] = uint8_t(h[i] >> 8);
        digest[4 * i + 3] = uint8_t(h[i]);
    }
}

core::String Base64Encode(core::Span<const uint8_t> data)
{
    core::String out;
    const uint8_t* p = data.Data();
    const uint64_t size = data.Size();
    uint64_t i = 0;
    char8_t quad[4];
    for (; i + 3 <= size; i += 3)
    {
        // Three bytes form 24 bits that are cut into four groups of six from the top: 4D 61 6E
        // gives 19, 22, 5, 46, which is "TWFu".
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        for (int k = 0; k < 4; ++k)
            quad[k] = char8_t(kBase64Alphabet[(v >> (18 - 6 * k)) & 63]);
        out.Append(quad, 4);
    }
    if (i < size)
    {
        // One byte left gives two characters and "==", two bytes give three and "=". A single FF
        // becomes "/w==".
        const bool two = size - i == 2;
        const uint32_t v = (uint32_t(p[i]) << 16) | (two ? uint32_t(p[i + 1]) << 8 : 0u);
        quad[0] = char8_t(kBase64Alphabet[(v >> 18) & 63]);
        quad[1] = char8_t(kBase64Alphabet[(v >> 12) & 63]);
        quad[2] = two ? char8_t(kBase64Alphabet[(v >> 6) & 63]) : u8'=';
        quad[3] = u8'=';
        out.Append(quad, 4);
    }
    return out;
}

// Appends one whole frame to `out` and keeps what is there. `maskKey` matters only when `masked`
// is set.
void EncodeWebSocketFrame(WsOpcode opcode, core::Span<const uint8_t> payload, bool masked, uint32_t maskKey,
                          core::Array<uint8_t>& out)
{
    const uint64_t size = payload.Size();
    // The longest header is 2 bytes, 8 of extended length and 4 of key.
    uint8_t head[14];
    uint64_t n = 0;
    // The top bit is FIN: each message goes out as a single frame.
    head[n++] = uint8_t(0x80 | (uint8_t(opcode) & 0x0F));
    const uint8_t maskBit = masked ? 0x80 : 0x00;
    if (size <= 125)
        head[n++] = uint8_t(maskBit | size);
    else if (size <= 0xFFFF)
    {
        // The protocol wants the shortest length form that fits. Here 126 announces two bytes,
        // high one first: 300 is sent as 126, 01, 2C.
        head[n++] = uint8_t(maskBit | 126);
        head[n++] = uint8_t(size >> 8);
        head[n++] = uint8_t(size);
    }
    else
    {
        head[n++] = uint8_t(maskBit | 127);
        for (int i = 7; i >= 0; --i)
            head[n++] = uint8_t(size >> (8 * i));
    }
    // The same byte order serves the header and the masking, so the receiver can undo it with the
    // key as it arrives.
    uint8_t key[4] = {uint8_t(maskKey >> 24), uint8_t(maskKey >> 16), uint8_t(maskKey >> 8), uint8_t(maskKey)};
    if (masked)
    {
        std::memcpy(head + n, key, 4);
        n += 4;
    }
    const uint64_t old = out.Size();
    out.ResizeForOverwrite(old + n + size);
    std::memcpy(out.Data() + old, head, n);
    // An empty payload may have a null pointer, which must not reach the copies below.
    if (size == 0)
        return;
    if (masked)
        Unmask(out.Data() + old + n, payload.Data(), size, key);
    else
        std::memcpy(out.Data() + old + n, payload.Data(), size);
}

// ---- WebSocketFrameParser ----

void WebSocketFrameParser::Push(core::Span<const uint8_t> bytes)
{
    // After a failure the position of the next frame is unknown, so later bytes are dropped.
    if (m_failed || bytes.Size() == 0)
        return;
    if (m_read == m_buffer.Size())
    {
        // Nothing held: parse straight from the caller's bytes and keep only an unfinished tail,
        // which saves copying every whole frame through the buffer.
        m_buffer.Clear();
        m_read = 0;
        const uint64_t used = ParseFrom(bytes.Data(), bytes.Size());
        if (!m_failed && used < bytes.Size())
            AppendBytes(m_buffer, bytes.Data() + used, bytes.Size() - used);
        return;
    }
    // Bytes are already held, so the new ones must go behind them: a frame may begin in the old
    // part and end in the new.
    AppendBytes(m_buffer, bytes.Data(), bytes.Size());
    Parse();
}

void WebSocketFrameParser::Parse()
{
    if (m_failed)
        return;
    // m_read moves past whole frames only, so an unfinished one is read again from its first byte
    // when more arrives.
    m_read += ParseFrom(m_buffer.Data() + m_read, m_buffer.Size() - m_read);
    if (m_read == m_buffer.Size())
    {
        m_buffer.Clear();
        m_read = 0;
    }
    else if (m_read > 0 && m_read >= m_buffer.Size() - m_read)
    {
        // Drop the parsed front once it outweighs the unfinished tail, so the buffer stays bounded
        // by about twice the largest frame.
        const uint64_t rest = m_buffer.Size() - m_read;
        std::memmove(m_buffer.Data(), m_buffer.Data() + m_read, rest);
        m_buffer.ResizeForOverwrite(rest);
        m_read = 0;
    }
}

// Queues the whole frames found in `data` and returns how many bytes they took. The rest is an
// unfinished frame, or, after a failure, begins with the offending one.
uint64_t WebSocketFrameParser::ParseFrom(const uint8_t* data, uint64_t size)
{
    uint64_t at = 0;
    // `at` does not pass `size`, so the subtraction cannot wrap. Two bytes are the least that hold
    // the flags and the short length.
    while (size - at >= 2)
    {
        const uint8_t* p = data + at;
        const uint64_t left = size - at;
        // FIN set, RSV bits clear: no fragments, no extensions; client frames are masked.
        if ((p[0] & 0x70) != 0 || (p[1] & 0x80) == 0)
        {
            m_failed = true;
            m_failureCode = kWsCloseProtocolError;
            return at;
        }
        if ((p[0] & 0x80) == 0)
        {
            // A fragment of a data message is well-formed but not taken; a fragmented control
            // frame is a protocol error.
            m_failed = true;
            m_failureCode = (p[0] & 0x08) ? kWsCloseProtocolError : kWsClosePolicy;
            return at;
        }
        // The low seven bits are the length up to 125; 126 and 127 mean that it follows in two or
        // eight bytes.
        const uint8_t code = p[1] & 0x7F;
        uint64_t length = code;
        uint64_t head = 2;
        if (code == 126)
        {
            if (left < 4)
                return at;
            length = (uint64_t(p[2]) << 8) | p[3];
            head = 4;
        }
        else if (code == 127)
        {
            if (left < 10)
                return at;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | p[2 + i];
            head = 10;
        }
        const uint8_t opcode = p[0] & 0x0F;
        // Tested before the general limit, so an oversized control frame is answered as a protocol
        // error and not as a message too big.
        if (opcode >= 8 && length > kMaxControlPayload)
        {
            m_failed = true;
            m_failureCode = kWsCloseProtocolError;
            return at;
        }
        // Refused from the header alone, before the payload is waited for or memory is taken for
        // it.
        if (length > m_maxPayload)
        {
            m_failed = true;
            m_failureCode = kWsCloseTooBig;
            return at;
        }
        // Subtracting step by step avoids a sum that a huge length could wrap. With a 2-byte
        // header and length 5, 11 bytes are needed: for 8 held, 6 covers the key but the remaining
        // 2 are less than 5, so it waits.
        if (left - head < 4 || left - head - 4 < length)
            return at;
        WsFrame& frame = m_frames.EmplaceBack();
        frame.opcode = opcode;
        if (length)
        {
            frame.payload.ResizeForOverwrite(length);
            // The key is the four bytes right after the header, and the payload follows it.
            Unmask(frame.payload.Data(), p + head + 4, length, p + head);
        }
        at += head + 4 + length;
    }
    return at;
}

// Hands out frames in arrival order, also after a failure. The payload is moved, and the queue is
// cleared when the last one is taken, so `taken` must not be used after that.
bool WebSocketFrameParser::Next(WsFrame& frame)
{
    if (m_next >= m_frames.Size())
        return false;
    WsFrame& taken = m_frames[m_next++];
    frame.opcode = taken.opcode;
    frame.payload = static_cast<core::Array<uint8_t>&&>(taken.payload);
    if (m_next == m_frames.Size())
    {
        m_frames.Clear();
        m_next = 0;
    }
    return true;
}

} // namespace foundation::net
