// The protocol half of the browser gateway: checking an HTTP upgrade request, the two answers to
// it (101 and 400), the accept key with its own SHA-1 and Base64, encoding frames, and
// WebSocketFrameParser, the incremental parser of the frames a browser sends.
//
// What is supported is refused otherwise: only whole (FIN set) frames without extensions, client
// frames masked, control frames of at most 125 bytes, and payloads up to the parser's limit (1 MiB
// unless the owner asks for less). Nothing here has threads or sockets; the gateway
// (WebSocketGateway.h) is the user. Threads: a parser belongs to the thread that feeds it.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::http {
class HttpMessageParser;
}

namespace foundation::net {

// RFC 6455 opcodes. Parsed frames may carry the reserved values 3 to 7 and 11 to 15 as well.
enum class WsOpcode : uint8_t
{
    Continuation = 0,
    Text = 1,
    Binary = 2,
    Close = 8,
    Ping = 9,
    Pong = 10,
};

struct WsFrame
{
    uint8_t opcode = 0;            // the low four bits of the frame's first byte
    core::Array<uint8_t> payload;  // unmasked
};

// The key must be what RFC 6455 section 4.1 says a client sends: 24 Base64 characters that decode
// to 16 bytes. Anything else is refused, so the accept is never computed from junk.
bool IsWebSocketKey(core::StringView key) noexcept;

// True when `request` holds a complete, acceptable upgrade request: method "GET", an Upgrade value
// of at least 9 bytes containing "websocket", a Connection value containing "upgrade" (both
// without regard to ASCII case), "Sec-WebSocket-Version" exactly "13", a well-formed key (see
// IsWebSocketKey) and no body. `key` then holds the key; on false it is left untouched.
// Origin is the gateway's to judge; subprotocols and extensions are never consulted.
bool ValidateWebSocketUpgrade(const http::HttpMessageParser& request, core::String& key);

// "HTTP/1.1 101 Switching Protocols" with Upgrade, Connection and Sec-WebSocket-Accept; nothing
// else (no subprotocol or extension is ever agreed to).
core::Array<uint8_t> BuildWebSocketUpgradeResponse(core::StringView key);
// The 66 bytes "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n".
core::Array<uint8_t> BuildWebSocketRejectResponse();

// RFC 6455 Close codes the gateway sends.
inline constexpr uint16_t kWsCloseProtocolError = 1002;
inline constexpr uint16_t kWsCloseUnsupportedData = 1003;
inline constexpr uint16_t kWsClosePolicy = 1008;
inline constexpr uint16_t kWsCloseTooBig = 1009;

// Whether a peer may send `code` in a Close frame (RFC 6455 section 7.4): 1000 to 1003, 1007 to
// 1014, and 3000 to 4999; 1004 to 1006 and 1015 are never sent, the rest are unassigned.
bool IsValidWsCloseCode(uint16_t code) noexcept;

// Base64 of the SHA-1 of the key (used exactly as received) and the RFC 6455 GUID.
core::String ComputeWebSocketAccept(core::StringView key);

// FIPS 180-4 SHA-1: writes 20 bytes to `digest`.
void Sha1(core::Span<const uint8_t> data, uint8_t* digest) noexcept;
// RFC 4648 Base64, standard alphabet, "=" padding.
core::String Base64Encode(core::Span<const uint8_t> data);

// Appends one frame with FIN set: the shortest length form, then (when masked) the four bytes of
// `maskKey`, most significant first, and the payload XORed with them.
void EncodeWebSocketFrame(WsOpcode opcode, core::Span<const uint8_t> payload, bool masked, uint32_t maskKey,
                          core::Array<uint8_t>& out);

class WebSocketFrameParser
{
public:
    static constexpr uint64_t kDefaultMaxPayload = 0x100000; // 1 MiB
    static constexpr uint64_t kMaxControlPayload = 125;

    // Frames declaring more than `maxPayload` bytes fail as soon as their length is read.
    explicit WebSocketFrameParser(uint64_t maxPayload = kDefaultMaxPayload) noexcept : m_maxPayload(maxPayload) {}

    // Ignored once failed; otherwise takes the bytes and parses every whole frame they complete.
    void Push(core::Span<const uint8_t> bytes);
    // Parses as many whole frames as the buffer holds.
    void Parse();
    // Moves the next parsed frame into `frame`; false when none is left.
    bool Next(WsFrame& frame);
    // Set on the first protocol error and never cleared; frames parsed before it can still be taken.
    bool Failed() const noexcept { return m_failed; }
    // Once failed, the Close code that tells the peer why (RFC 6455 section 7.4.1): 1009 for a
    // frame longer than the limit, 1008 for a fragment (this parser takes whole messages only),
    // 1002 for anything else (unmasked, reserved bits, an over-long control frame). 0 before.
    uint16_t FailureCode() const noexcept { return m_failureCode; }
    uint64_t MaxPayload() const noexcept { return m_maxPayload; }
    // Bytes held that are not parsed yet.
    uint64_t Buffered() const noexcept { return m_buffer.Size() - m_read; }

private:
    // Parses frames from `data`; the bytes consumed, stopping at an incomplete frame or an error.
    uint64_t ParseFrom(const uint8_t* data, uint64_t size);

    core::Array<uint8_t> m_buffer; // unparsed bytes, after the parsed ones before m_read
    uint64_t m_read = 0;
    core::Array<WsFrame> m_frames;
    uint64_t m_next = 0;
    bool m_failed = false;
    uint16_t m_failureCode = 0;
    uint64_t m_maxPayload;
};

} // namespace foundation::net
