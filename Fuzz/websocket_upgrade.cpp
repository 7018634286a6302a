// Feeds untrusted request bytes to an upgrade check, as the gateway does: the bytes go to a
// request parser (the gateway's body limit), and a complete request is judged by
// ValidateWebSocketUpgrade and answered with the builders. An accepted request always carries a
// well-formed key, its answer is the fixed 101 head with a 28-character accept and nothing else,
// a refusal leaves the key alone, and the accept of any text is 28 Base64 characters.
#include "Foundation/Http/HttpMessage.h"
#include "Foundation/NetWebSocket/WebSocketProtocol.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstring>

using namespace foundation;
using fuzz::Check;

namespace {

constexpr char kHead[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: ";

bool IsBase64Text(core::StringView text)
{
    if (text.Size() != 28 || text.Data()[27] != u8'=')
        return false;
    for (uint64_t i = 0; i < 27; ++i)
    {
        const char8_t c = text.Data()[i];
        const bool ok = (c >= u8'A' && c <= u8'Z') || (c >= u8'a' && c <= u8'z') || (c >= u8'0' && c <= u8'9') ||
                        c == u8'+' || c == u8'/';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    http::HttpMessageParser parser(http::HttpMessageParser::Mode::Request, 4096);
    parser.Push(core::Span<const uint8_t>(data, size));
    core::String key(u8"untouched");
    const bool valid = net::ValidateWebSocketUpgrade(parser, key);
    if (valid)
    {
        Check(parser.State() == http::HttpMessageParser::kComplete);
        Check(net::IsWebSocketKey(key.GetView()));
        const core::Array<uint8_t> answer = net::BuildWebSocketUpgradeResponse(key.GetView());
        const uint64_t head = sizeof kHead - 1;
        Check(answer.Size() == head + 28 + 4);
        Check(std::memcmp(answer.Data(), kHead, head) == 0);
        Check(std::memcmp(answer.Data() + head + 28, "\r\n\r\n", 4) == 0);
        Check(IsBase64Text(core::StringView(reinterpret_cast<const char8_t*>(answer.Data() + head), 28)));
    }
    else
    {
        Check(key == core::StringView(u8"untouched"));
        Check(net::BuildWebSocketRejectResponse().Size() == 66);
    }
    // The accept is computed from whatever text it is given (the gateway only gives checked keys).
    const core::String accept =
        net::ComputeWebSocketAccept(core::StringView(reinterpret_cast<const char8_t*>(data), size));
    Check(IsBase64Text(accept.GetView()));
    return 0;
}
