// Feeds untrusted bytes to the WebSocket frame parser split at points the input chooses, as a
// socket would hand them over. The first byte picks the payload limit (bit 0: the gateway's 2048
// bytes, else the default 1 MiB) and, in bits 1 to 3, how many chunk sizes follow (1 to 8, each
// 1 to 256, used in turn); the rest is the stream. Whatever the split, the frames and the failed
// flag (with its Close code) equal those of one push of the whole stream; no frame passes the limit, control frames stay
// within 125 bytes, failure is sticky, and every frame survives encoding and parsing again.
#include "Foundation/NetWebSocket/WebSocketProtocol.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace foundation;
using fuzz::Check;
using net::WebSocketFrameParser;
using net::WsFrame;

namespace {

struct Taken
{
    uint8_t opcode;
    std::vector<uint8_t> payload;
    bool operator==(const Taken&) const = default;
};

void TakeAll(WebSocketFrameParser& parser, std::vector<Taken>& out)
{
    WsFrame frame;
    while (parser.Next(frame))
        out.push_back({frame.opcode, std::vector<uint8_t>(frame.payload.begin(), frame.payload.end())});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint64_t limit = (data[0] & 1) ? 2048 : WebSocketFrameParser::kDefaultMaxPayload;
    const size_t sizeCount = size_t((data[0] >> 1) & 7) + 1;
    if (size < 1 + sizeCount)
        return 0;
    const uint8_t* sizes = data + 1;
    const uint8_t* stream = data + 1 + sizeCount;
    const size_t streamSize = size - 1 - sizeCount;

    WebSocketFrameParser whole(limit);
    whole.Push(core::Span<const uint8_t>(stream, streamSize));
    std::vector<Taken> expected;
    TakeAll(whole, expected);

    // Split, taking frames between pushes (as the gateway does) or only at the end.
    for (int takeBetween = 0; takeBetween < 2; ++takeBetween)
    {
        WebSocketFrameParser parser(limit);
        std::vector<Taken> got;
        size_t offset = 0;
        bool failed = false;
        for (size_t turn = 0; offset < streamSize; ++turn)
        {
            size_t chunk = size_t(sizes[turn % sizeCount]) + 1;
            if (chunk > streamSize - offset)
                chunk = streamSize - offset;
            parser.Push(core::Span<const uint8_t>(stream + offset, chunk));
            offset += chunk;
            Check(!failed || parser.Failed());
            failed = parser.Failed();
            Check(parser.Buffered() <= streamSize);
            if (takeBetween)
                TakeAll(parser, got);
        }
        TakeAll(parser, got);
        Check(parser.Failed() == whole.Failed());
        // The Close code of a failure does not depend on the split either, and names a known reason.
        Check(parser.FailureCode() == whole.FailureCode());
        const uint16_t code = parser.FailureCode();
        Check(parser.Failed() ? (code == 1002 || code == 1008 || code == 1009) : code == 0);
        Check(got == expected);
    }

    for (const Taken& frame : expected)
    {
        Check(frame.opcode < 16);
        Check(frame.payload.size() <= limit);
        Check(frame.opcode < 8 || frame.payload.size() <= WebSocketFrameParser::kMaxControlPayload);
        core::Array<uint8_t> encoded;
        net::EncodeWebSocketFrame(net::WsOpcode(frame.opcode),
                                  core::Span<const uint8_t>(frame.payload.data(), frame.payload.size()), true,
                                  0x9E3779B9u, encoded);
        WebSocketFrameParser again(limit);
        again.Push(core::Span<const uint8_t>(encoded));
        std::vector<Taken> back;
        TakeAll(again, back);
        Check(!again.Failed() && back.size() == 1 && back[0] == frame);
    }
    return 0;
}
