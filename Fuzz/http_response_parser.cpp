// Feeds untrusted bytes to a response parser with the HTTP client's body limit, in chunks, as a
// socket would hand them over; chunked answers are decoded. The first byte says how many of the
// following bytes are chunk sizes (1 to 8, each 1 to 256, used in turn; bits 0 to 2) and whether
// the answer is to a HEAD request (bit 3); the rest is the stream.
// Whatever the bytes, the state never goes back (more data, then complete or refused, which stay),
// the body grows only with the input and never past the limit, and a closed connection leaves a
// finished state.
#include "Foundation/Http/HttpClient.h"
#include "Foundation/Http/HttpMessage.h"
#include "Support/Check.h"

#include <cstdint>

using namespace foundation;
using fuzz::Check;
using http::HttpMessageParser;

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
    const uint64_t limit = http::kMaxResponseBody;

    HttpMessageParser parser(HttpMessageParser::Mode::Response, limit);
    const bool answersHead = (data[0] & 8) != 0;
    parser.SetAnswersHead(answersHead);
    uint8_t last = parser.State();
    Check(last == HttpMessageParser::kNeedMore);
    size_t offset = 0;
    for (size_t turn = 0; offset < streamSize; ++turn)
    {
        size_t chunk = size_t(sizes[turn % sizeCount]) + 1;
        if (chunk > streamSize - offset)
            chunk = streamSize - offset;
        const uint64_t before = parser.Body().Size();
        const uint8_t state = parser.Push(core::Span<const uint8_t>(stream + offset, chunk));
        offset += chunk;
        Check(state <= HttpMessageParser::kError);
        Check(state == parser.State());
        Check(last == HttpMessageParser::kNeedMore || state == last);
        // Never reserved from a declared length or chunk size: the body holds only received bytes.
        Check(parser.Body().Size() <= offset);
        Check(parser.Body().Size() <= before + chunk);
        Check(parser.Body().Size() <= limit + 1);
        if (state == HttpMessageParser::kComplete)
            Check(parser.Body().Size() <= limit);
        last = state;
    }
    const uint8_t closed = parser.OnPeerClosed();
    Check(closed != HttpMessageParser::kNeedMore);
    Check(last == HttpMessageParser::kNeedMore || closed == last);
    if (closed == HttpMessageParser::kComplete)
    {
        Check(parser.Body().Size() <= limit);
        Check(parser.Status() >= 0 && parser.Status() <= HttpMessageParser::kMaxStatus);
        // Interim heads are skipped, and these answers never have a body.
        Check(parser.Status() < 100 || parser.Status() >= 200);
        if (answersHead || parser.Status() == 204 || parser.Status() == 304)
            Check(parser.Body().IsEmpty());
    }
    return 0;
}
