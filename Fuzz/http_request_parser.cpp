// Feeds untrusted bytes to a request parser in chunks, as a socket would hand them over. The first
// byte says how many of the following bytes are chunk sizes (1 to 8, each 1 to 256, used in turn);
// the rest is the stream. Whatever the bytes, the state never goes back (more data, then complete
// or refused, which stay), the body never passes the parser's limit, and a closed connection
// leaves a finished state; a refusal carries its answer's status.
#include "Foundation/Http/HttpMessage.h"
#include "Support/Check.h"

#include <cstdint>

using namespace foundation;
using fuzz::Check;
using http::HttpMessageParser;

namespace {

constexpr uint64_t kBodyLimit = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t sizeCount = size_t(data[0] % 8) + 1;
    if (size < 1 + sizeCount)
        return 0;
    const uint8_t* sizes = data + 1;
    const uint8_t* stream = data + 1 + sizeCount;
    const size_t streamSize = size - 1 - sizeCount;

    HttpMessageParser parser(HttpMessageParser::Mode::Request, kBodyLimit);
    uint8_t last = parser.State();
    Check(last == HttpMessageParser::kNeedMore);
    size_t offset = 0;
    for (size_t turn = 0; offset < streamSize; ++turn)
    {
        size_t chunk = size_t(sizes[turn % sizeCount]) + 1;
        if (chunk > streamSize - offset)
            chunk = streamSize - offset;
        const uint8_t state = parser.Push(core::Span<const uint8_t>(stream + offset, chunk));
        offset += chunk;
        Check(state <= HttpMessageParser::kError);
        Check(state == parser.State());
        Check(last == HttpMessageParser::kNeedMore || state == last);
        Check(parser.Body().Size() <= kBodyLimit + 1);
        // A refusal always names the status a server answers it with, and only a refusal does.
        const int status = parser.ErrorStatus();
        Check(state == HttpMessageParser::kError ? (status == 400 || status == 413 || status == 501 || status == 505)
                                                 : status == 0);
        if (state == HttpMessageParser::kComplete)
            Check(parser.Body().Size() <= kBodyLimit);
        last = state;
    }
    const uint8_t closed = parser.OnPeerClosed();
    Check(closed != HttpMessageParser::kNeedMore);
    Check(last == HttpMessageParser::kNeedMore || closed == last);
    if (closed == HttpMessageParser::kComplete)
    {
        Check(parser.Body().Size() <= kBodyLimit);
        Check(!parser.Method().IsEmpty() && !parser.Target().IsEmpty());
    }
    return 0;
}
