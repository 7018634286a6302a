/*
 * Feeds literal HTTP/1.x messages to HttpMessageParser and checks the state it returns, the parts
 * it has read and the limits it keeps, without any socket. Bytes go in through Push, whole, in
 * pieces or one at a time, and OnPeerClosed stands for the end of the connection. Table rows pair
 * the bytes with the expected state, or with the status a server would answer a refused request
 * with, and each row gets a fresh parser so that nothing carries over. One test leaves the parser
 * aside and checks reason phrases and ready-made responses.
 */
#include "Foundation/Http/HttpMessage.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace foundation;
using http::HttpMessageParser;
using httptest::Str;
using httptest::View;

namespace {

// Short names for the parser's states. A new or reset parser is at kMore and stays there while
// further bytes could still complete the message; the other two are final until Reset.
constexpr uint8_t kMore = HttpMessageParser::kNeedMore;
constexpr uint8_t kDone = HttpMessageParser::kComplete;
constexpr uint8_t kError = HttpMessageParser::kError;

// Hands everything over in a single Push. A plain literal passed here becomes a std::string that
// ends at its first NUL, so texts with a NUL inside go through Literal.
uint8_t PushAll(HttpMessageParser& parser, const std::string& bytes)
{
    return parser.Push(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string BodyString(const HttpMessageParser& parser)
{
    return std::string(reinterpret_cast<const char*>(parser.Body().Data()), parser.Body().Size());
}

// A literal's bytes, NULs inside it included.
template <size_t N>
std::string Literal(const char (&text)[N])
{
    // N counts the literal's closing NUL, which is left out: "a\0b" has N = 4 and gives 3 bytes.
    return std::string(text, N - 1);
}

// Gives the lines "X-0: v", "X-1: v" and so on, without the empty line that ends a head; the
// caller adds that.
std::string ManyHeaders(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": v\r\n";
    return lines;
}

// A request head of exactly `size` bytes, padded in one header's value.
std::string HeadOfSize(size_t size)
{
    // The start takes 23 bytes and the end 4, so a size of 16384 gets 16357 bytes of padding. A
    // size below 27 would wrap the unsigned subtraction.
    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'p') + end;
}

struct RequestCase
{
    const char* name;
    std::string bytes;
    uint8_t state;
    // Null where the body is not compared: in rows that do not complete, and in those with a long
    // filler body where only the state matters.
    const char* body; // when complete
};

} // namespace

// Request mode with a body limit of 1024. Unlike a response, a request without a length has no
// body, so it is complete with its head and needs no close.
TEST(HttpMessageParser, RequestsCompleteOrAreRefusedAsTheirHeadSays)
{
    // 18446744073709551616 is 2^64, which must be refused and not wrap round to 0. Lengths given
    // twice are compared as numbers, so 3 and 003 agree. An empty length counts as none, and the
    // "xyz" after it stays out of the body. The head may have 100 header lines and 16384 bytes,
    // its closing empty line included; a head that has passed the limit without ending is refused,
    // not waited for.
    const RequestCase cases[] = {
        {"plain GET", "GET / HTTP/1.1\r\n\r\n", kDone, ""},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", kError, nullptr},
        {"two spaces in a row", "GET  / HTTP/1.1\r\n\r\n", kError, nullptr},
        {"no second space", "GET /\r\n\r\n", kError, nullptr},
        {"empty method", " / HTTP/1.1\r\n\r\n", kError, nullptr},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", kError, nullptr},
        {"header with empty name", "GET / HTTP/1.1\r\n: v\r\n\r\n", kError, nullptr},
        {"length 5, 7 bytes sent", "POST /p HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcdefg", kDone, "abcde"},
        {"length not yet reached", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", kMore, nullptr},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", kDone, "abc"},
        {"transfer coding empty", "POST / HTTP/1.1\r\nTransfer-Encoding:  \r\n\r\n", kDone, ""},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde", kError, nullptr},
        {"length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", kError, nullptr},
        {"length above the limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", kError, nullptr},
        {"length at the limit", "POST / HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'b'), kDone,
         nullptr},
        {"empty length is none", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\nxyz", kDone, ""},
        {"equal lengths twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 003\r\n\r\nxyz", kDone, "xyz"},
        {"disagreeing lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nxyzw", kError,
         nullptr},
        {"100 header lines", "GET / HTTP/1.1\r\n" + ManyHeaders(100) + "\r\n", kDone, ""},
        {"101 header lines", "GET / HTTP/1.1\r\n" + ManyHeaders(101) + "\r\n", kError, nullptr},
        {"16384-byte head", HeadOfSize(16384), kDone, ""},
        {"16385-byte head", HeadOfSize(16385), kError, nullptr},
        {"no end of head past the limit", "GET / HTTP/1.1\r\nX: " + std::string(16400, 'a'), kError, nullptr},
        // A small head and a large body arriving in one read: only the head counts against its limit.
        {"body in the head's read", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'q'), kDone,
         nullptr},
    };
    for (const RequestCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        HttpMessageParser parser(HttpMessageParser::Mode::Request, 1024);
        EXPECT_EQ(PushAll(parser, c.bytes), c.state);
        if (c.state == kDone && c.body)
        {
            EXPECT_EQ(BodyString(parser), c.body);
        }
        // A finished parser takes nothing more.
        if (c.state != kMore)
        {
            // Neither further bytes nor a close may change a message that is complete or refused,
            // nor add to its body.
            const uint64_t size = parser.Body().Size();
            EXPECT_EQ(PushAll(parser, "more"), c.state);
            EXPECT_EQ(parser.Body().Size(), size);
            EXPECT_EQ(parser.OnPeerClosed(), c.state);
        }
    }
}

TEST(HttpMessageParser, ReadsTheRequestLineAndHeadersInOrder)
{
    HttpMessageParser parser(HttpMessageParser::Mode::Request, 1024);
    ASSERT_EQ(PushAll(parser, "GET / HTTP/1.1\r\n\r\n"), kDone);
    EXPECT_EQ(Str(parser.Method()), "GET");
    EXPECT_EQ(Str(parser.Target()), "/");
    EXPECT_TRUE(parser.Headers().IsEmpty());
    EXPECT_TRUE(parser.Body().IsEmpty());

    HttpMessageParser second(HttpMessageParser::Mode::Request, 1024);
    // Spaces and tabs around a value are removed, names keep their spelling, and X-A and x-a stay
    // two separate entries, which makes four headers. Lookup ignores case.
    ASSERT_EQ(PushAll(second, "PUT /a?b=c HTTP/1.0\r\nContent-Type: \t text/plain \t\r\nX-A: 1\r\nx-a: 2\r\n"
                              "Content-Length: 2\r\n\r\nhi"),
              kDone);
    EXPECT_EQ(Str(second.Method()), "PUT");
    EXPECT_EQ(Str(second.Target()), "/a?b=c");
    ASSERT_EQ(second.Headers().Size(), 4u);
    EXPECT_EQ(Str(second.Headers()[0].name), "Content-Type");
    EXPECT_EQ(Str(second.Headers()[0].value), "text/plain");
    EXPECT_EQ(Str(http::FindHeader(second.Headers(), u8"CONTENT-TYPE")), "text/plain");
    EXPECT_EQ(Str(http::FindHeader(second.Headers(), u8"x-A")), "1"); // the first of duplicates
    EXPECT_TRUE(http::FindHeader(second.Headers(), u8"Missing").IsEmpty());
    EXPECT_EQ(BodyString(second), "hi");
}

TEST(HttpMessageParser, ARequestFedByteByByteCompletesWithItsLastBodyByte)
{
    const std::string request = "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
    HttpMessageParser parser(HttpMessageParser::Mode::Request, 1024);
    for (size_t i = 0; i < request.size(); ++i)
    {
        // One byte for each Push puts a break at every position, also inside CR LF and inside the
        // length. Completion must come with the last byte, neither earlier nor later.
        const uint8_t state = parser.Push(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(&request[i]), 1));
        ASSERT_EQ(state, i + 1 == request.size() ? kDone : kMore) << "after byte " << i;
    }
    EXPECT_EQ(BodyString(parser), "body");
}

TEST(HttpMessageParser, ARequestClosedEarlyIsAnError)
{
    // Closed before the first byte, within the request line, and after two of three body bytes.
    // For the parser even a connection without any bytes is an error.
    for (const char* bytes : {"", "GET / HT", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab"})
    {
        SCOPED_TRACE(bytes);
        HttpMessageParser parser(HttpMessageParser::Mode::Request, 1024);
        PushAll(parser, bytes);
        EXPECT_EQ(parser.OnPeerClosed(), kError);
    }
}

// Without a length only the close marks the end, so the state stays at kMore however much has
// arrived, and OnPeerClosed turns it into kDone. Compare the requests above, where an early close
// is an error.
TEST(HttpMessageParser, AResponseWithoutLengthEndsAtClose)
{
    HttpMessageParser parser(HttpMessageParser::Mode::Response, 1024);
    EXPECT_EQ(PushAll(parser, "HTTP/1.1 200 OK\r\nServer: x\r\n\r\npart one, "), kMore);
    EXPECT_EQ(PushAll(parser, "part two"), kMore);
    EXPECT_EQ(parser.OnPeerClosed(), kDone);
    EXPECT_EQ(parser.Status(), 200);
    EXPECT_EQ(BodyString(parser), "part one, part two");

    // Still bounded by the largest accepted body.
    HttpMessageParser bounded(HttpMessageParser::Mode::Response, 8);
    // The body fills the limit of 8 exactly and is still accepted; the ninth byte is refused.
    EXPECT_EQ(PushAll(bounded, "HTTP/1.1 200 OK\r\n\r\n12345678"), kMore);
    EXPECT_EQ(PushAll(bounded, "9"), kError);
    // Leaves open whether the refused ninth byte was stored before the limit was checked.
    EXPECT_LE(bounded.Body().Size(), 9u);
}

// A status is exactly three digits after a single space, and the version needs its minor number.
// The reason phrase may be missing, and a number without a known meaning, such as 999, is
// accepted.
TEST(HttpMessageParser, StatusLinesAreCheckedInResponseMode)
{
    const struct
    {
        const char* line;
        uint8_t state;
        int status;
    } cases[] = {
        {"HTTP/1.1 204 No Content\r\n", kDone, 204}, {"HTTP/1.0 999\r\n", kDone, 999},
        {"HTTP/1.1 1000 Big\r\n", kError, 0},       {"HTTP/1.1 2x0 OK\r\n", kError, 0},
        {"HTTP/1.1  200 OK\r\n", kError, 0},         {"HTTP/2 200 OK\r\n", kError, 0},
        {"HTTP/1.1\r\n", kError, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        HttpMessageParser parser(HttpMessageParser::Mode::Response, 1024);
        // The added length of 0 lets a good status line complete at once; without it the parser
        // would wait for the close.
        EXPECT_EQ(PushAll(parser, std::string(c.line) + "Content-Length: 0\r\n\r\n"), c.state);
        if (c.state == kDone)
        {
            EXPECT_EQ(parser.Status(), c.status);
        }
    }
}

TEST(HttpMessageParser, ResetStartsANewMessage)
{
    HttpMessageParser parser(HttpMessageParser::Mode::Request, 1024);
    ASSERT_EQ(PushAll(parser, "GET /one HTTP/1.1\r\nA: b\r\n\r\n"), kDone);
    // Takes the body limit again, as the constructor does. The target and the header of the first
    // message must not show up in the second.
    parser.Reset(1024);
    EXPECT_EQ(parser.State(), kMore);
    ASSERT_EQ(PushAll(parser, "GET /two HTTP/1.1\r\n\r\n"), kDone);
    EXPECT_EQ(Str(parser.Target()), "/two");
    EXPECT_TRUE(parser.Headers().IsEmpty());
}

TEST(HttpMessage, ReasonPhrasesAndResponseMakers)
{
    // 418 and 0 stand for codes without a phrase of their own, which get the text "Status".
    const struct
    {
        int status;
        const char* phrase;
    } phrases[] = {{200, "OK"},
                   {202, "Accepted"},
                   {204, "No Content"},
                   {400, "Bad Request"},
                   {401, "Unauthorized"},
                   {404, "Not Found"},
                   {405, "Method Not Allowed"},
                   {413, "Content Too Large"},
                   {500, "Internal Server Error"},
                   {501, "Not Implemented"},
                   {503, "Service Unavailable"},
                   {418, "Status"},
                   {0, "Status"}};
    for (const auto& p : phrases)
        EXPECT_EQ(Str(http::HttpStatusText(p.status)), p.phrase) << p.status;

    // The maker sets the content type and no other field; in particular it adds no length.
    const http::HttpResponse json = http::HttpResponse::Json(202, u8"{}");
    EXPECT_EQ(json.status, 202);
    ASSERT_EQ(json.headers.Size(), 1u);
    EXPECT_EQ(Str(json.Header(u8"content-type")), "application/json");
    EXPECT_EQ(Str(json.BodyText()), "{}");
    EXPECT_FALSE(json.eventStream);

    // An event stream is marked by its flag alone: it has no headers and no body.
    const http::HttpResponse stream = http::HttpResponse::EventStream();
    EXPECT_EQ(stream.status, 200);
    EXPECT_TRUE(stream.headers.IsEmpty());
    EXPECT_TRUE(stream.body.IsEmpty());
    EXPECT_TRUE(stream.eventStream);
}

namespace {

// Has to stay above kThreeChunks, which is built from it: within one source file such strings are
// initialized in the order of their definitions.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// The sizes are 4, 5 and hex E = 14, together 23 bytes. The third chunk has line breaks in its
// data, so the end must be found by counting and not by looking for CR LF. A quoted extension and
// a space after a size are accepted and ignored.
const std::string kThreeChunks = kChunkedHead + "4\r\nWiki\r\n5;name=\"v\"\r\npedia\r\nE \r\n in\r\n\r\nchunks.\r\n"
                                                "0\r\nExpires: never\r\nX-Count: 3\r\n\r\n";

} // namespace

TEST(HttpMessageParser, ThreeChunksAndATrailerBecomeOneBody)
{
    // Whole, and byte by byte: the message completes exactly with the trailer's empty line.
    HttpMessageParser whole(HttpMessageParser::Mode::Response, 1024);
    // The bytes after the trailer's empty line belong to no message and must not reach the body.
    ASSERT_EQ(PushAll(whole, kThreeChunks + "surplus"), kDone);
    EXPECT_EQ(BodyString(whole), "Wikipedia in\r\n\r\nchunks.");
    EXPECT_EQ(whole.Status(), 200);
    ASSERT_EQ(whole.Headers().Size(), 1u); // trailer fields are dropped
    EXPECT_EQ(whole.OnPeerClosed(), kDone);

    // The same message one byte at a time, so that sizes, data, line ends and trailer are all
    // interrupted at each place.
    HttpMessageParser bytewise(HttpMessageParser::Mode::Response, 1024);
    for (size_t i = 0; i < kThreeChunks.size(); ++i)
    {
        const uint8_t state = PushAll(bytewise, kThreeChunks.substr(i, 1));
        ASSERT_EQ(state, i + 1 == kThreeChunks.size() ? kDone : kMore) << "at byte " << i;
        ASSERT_LE(bytewise.Body().Size(), i + 1);
    }
    EXPECT_EQ(BodyString(bytewise), "Wikipedia in\r\n\r\nchunks.");
}

// The body limit holds for the sum of the chunks, while the size lines and the trailer have limits
// of their own, since they could otherwise grow without adding to the body.
TEST(HttpMessageParser, ChunkedResponsesAreBounded)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        uint8_t state;
        // A close turns kMore into kError here: a chunked message ends only with its last chunk
        // and trailer, unlike a response without a length.
        uint8_t closed; // after OnPeerClosed
    };
    // 16393 bytes with its line ends, just above the 16384 allowed for a head. The trailer is
    // bounded although its fields are dropped.
    const std::string longTrailer = "X-T: " + std::string(16384, 't') + "\r\n\r\n";
    // Hex 400 is 1024, the limit, and 401 is one more. 300 and 101 are 768 + 257 = 1025, refused
    // at the second size line before its data. Hex 10000000000000000 is 2^64. A size line may have
    // 1024 bytes with its CR LF: "1;", 1020 letters and the line end just fit, and one letter more
    // does not.
    const Case cases[] = {
        {"chunk at the limit", kChunkedHead + "400\r\n" + std::string(1024, 'a') + "\r\n0\r\n\r\n", kDone, kDone},
        {"chunk above the limit", kChunkedHead + "401\r\n", kError, kError},
        {"chunks together above the limit", kChunkedHead + "300\r\n" + std::string(768, 'a') + "\r\n101\r\n", kError,
         kError},
        {"size beyond 64 bits", kChunkedHead + "10000000000000000\r\n", kError, kError},
        {"size line of 1 KiB", kChunkedHead + "1;" + std::string(1020, 'e') + "\r\nx\r\n0\r\n\r\n", kDone, kDone},
        {"size line above 1 KiB", kChunkedHead + "1;" + std::string(1021, 'e') + "\r\n", kError, kError},
        {"size line without end", kChunkedHead + std::string(1025, '1'), kError, kError},
        {"no hex digit", kChunkedHead + ";x\r\n", kError, kError},
        {"sign before the size", kChunkedHead + "+5\r\nhello\r\n", kError, kError},
        {"bare LF after the size", kChunkedHead + "5\nhello\r\n", kError, kError},
        {"data longer than its size", kChunkedHead + "3\r\nabcd\r\n", kError, kError},
        {"trailer past the head limit", kChunkedHead + "0\r\n" + longTrailer, kError, kError},
        {"bare LF in the trailer", kChunkedHead + "0\r\nX: 1\n\r\n", kError, kError},
        {"close before the last chunk", kChunkedHead + "3\r\nabc\r\n", kMore, kError},
        {"close inside the trailer", kChunkedHead + "0\r\nX: 1\r\n", kMore, kError},
        {"length beside chunked", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", kError,
         kError},
        {"chunked named twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         kError, kError},
        {"another coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", kError, kError},
        {"coding name in capitals", "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n0\r\n\r\n", kDone, kDone},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HttpMessageParser parser(HttpMessageParser::Mode::Response, 1024);
        EXPECT_EQ(PushAll(parser, c.bytes), c.state);
        // Holds for refused rows too: the limit is checked before the data is stored.
        EXPECT_LE(parser.Body().Size(), 1024u);
        EXPECT_EQ(parser.OnPeerClosed(), c.closed);
    }
}

// Each shape a lenient reader takes differently from a strict one (a proxy in front may read the
// other way), refused as soon as it can be told and with the status a server answers it with.
TEST(HttpMessageParser, StrictRequestSyntaxIsRefusedWithItsStatus)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        // 400 is for broken syntax or unclear framing, 413 for a body above the limit, 501 for a
        // coding that is not supported and 505 for a version that is well formed but not spoken.
        int status;
    };
    // "HTTP/1.9garbage" is no version at all and gives 400, while 1.2 is a proper one and gives
    // 505. With "gzip, chunked" the end of the body can be found and only the coding is unknown,
    // hence 501; with "chunked, gzip" the end cannot be told, hence 400. The rows with a NUL need
    // Literal, or they would end at it.
    const Case cases[] = {
        {"space before the colon beside a length",
         "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc", 400},
        {"NUL in a header value", Literal("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"), 400},
        {"NUL in the target", Literal("GET /a\0b HTTP/1.1\r\n\r\n"), 400},
        {"bare LF inside a header value", "GET / HTTP/1.1\r\nX: a\nb\r\n\r\n", 400},
        {"bare CR inside a header value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
        {"obs-fold line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
        {"space inside a field name", "GET / HTTP/1.1\r\nX Y: a\r\n\r\n", 400},
        {"control byte in a value", "GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n", 400},
        {"control byte in the method", "G\x01T / HTTP/1.1\r\n\r\n", 400},
        {"version with trailing garbage", "GET / HTTP/1.9garbage\r\n\r\n", 400},
        {"lower-case version name", "GET / http/1.1\r\n\r\n", 400},
        {"version 2.0", "GET / HTTP/2.0\r\n\r\n", 505},
        {"version 1.2", "GET / HTTP/1.2\r\n\r\n", 505},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
        {"length above the limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", 413},
        {"chunked body above the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n401\r\n", 413},
        {"chunks together above the limit",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n300\r\n" + std::string(768, 'a') + "\r\n101\r\n", 413},
        {"a coding before chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"chunked not the last coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
        {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"length beside chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HttpMessageParser parser(HttpMessageParser::Mode::Request, 1024);
        // A single Push without a close has to be enough for the refusal.
        EXPECT_EQ(PushAll(parser, c.bytes), kError);
        EXPECT_EQ(parser.ErrorStatus(), c.status);
    }

    // A head ended by bare LFs is refused at its first LF, not left waiting for a CR LF CR LF.
    HttpMessageParser bare(HttpMessageParser::Mode::Request, 1024);
    EXPECT_EQ(PushAll(bare, "GET / HTTP/1.1\n"), kError);
    EXPECT_EQ(bare.ErrorStatus(), 400);
    // What stays accepted: HTTP/1.0, white space around a value, a tab inside it, one Host.
    for (const char* ok : {"GET / HTTP/1.0\r\n\r\n", "GET /x?a=b HTTP/1.1\r\nHost: 127.0.0.1\r\nX: \t a\tb \t\r\n\r\n"})
    {
        HttpMessageParser parser(HttpMessageParser::Mode::Request, 1024);
        EXPECT_EQ(PushAll(parser, ok), kDone) << ok;
        // 0 means that there is no error to answer.
        EXPECT_EQ(parser.ErrorStatus(), 0);
    }
}

TEST(HttpMessageParser, ChunkedRequestBodiesAreDecodedWithinTheLimit)
{
    // The chunks hold 4 + 5 = 9 bytes, exactly the limit given to the parser below. The extension
    // and the trailer do not count towards it.
    const std::string request = "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\n";
    // Whole and byte by byte alike.
    for (size_t step : {request.size(), size_t(1)})
    {
        HttpMessageParser parser(HttpMessageParser::Mode::Request, 9);
        // Only the state after the last piece is checked. That is enough to catch an earlier
        // refusal, because a refused parser stays refused.
        uint8_t state = kMore;
        for (size_t i = 0; i < request.size(); i += step)
            state = PushAll(parser, request.substr(i, step));
        ASSERT_EQ(state, kDone) << step;
        EXPECT_EQ(BodyString(parser), "Wikipedia");
        EXPECT_EQ(Str(parser.Target()), "/up");
        EXPECT_EQ(parser.Headers().Size(), 1u); // the trailer field is dropped
    }
    // One byte less of room is refused before the second chunk's data arrives.
    HttpMessageParser tight(HttpMessageParser::Mode::Request, 8);
    // 4 bytes are taken and the size line announces 5 more, which makes 9 against a limit of 8.
    EXPECT_EQ(PushAll(tight, request), kError);
    EXPECT_EQ(tight.ErrorStatus(), 413);
    EXPECT_LE(tight.Body().Size(), 8u);
}

TEST(HttpMessageParser, ResponsesSkipInterimHeadsAndSomeHaveNoBody)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        // The parser sees only the response and cannot know that the request was a HEAD, so it has
        // to be told.
        bool answersHead;
        uint8_t state;
        // Compared, like the body, only in rows that complete; the others hold 0 as a filler.
        int status;
        const char* body;
    };
    // 100 and 103 announce a later answer and are skipped, so 100 alone leaves the parser waiting.
    // 101 would end HTTP on the connection and is refused. 204, 304 and answers to HEAD are
    // complete with their head whatever length or coding it names, and also without one, where
    // another response would run to the close.
    const Case cases[] = {
        {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, kDone,
         200, "ok"},
        {"two interim heads", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                              "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx",
         false, kDone, 404, "x"},
        {"100 alone waits", "HTTP/1.1 100 Continue\r\n\r\n", false, kMore, 0, ""},
        {"101 was never asked for", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false, kError, 0, ""},
        {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, kDone, 204, ""},
        {"304 without a length", "HTTP/1.1 304 Not Modified\r\n\r\n", false, kDone, 304, ""},
        {"HEAD with a length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true, kDone, 200, ""},
        {"HEAD chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, kDone, 200, ""},
        {"HEAD without a length", "HTTP/1.1 200 OK\r\n\r\n", true, kDone, 200, ""},
        {"bare LF head", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", false, kError, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HttpMessageParser parser(HttpMessageParser::Mode::Response, 1024);
        // Has to come before the bytes, because whether a body follows is decided as soon as the
        // head ends.
        parser.SetAnswersHead(c.answersHead);
        EXPECT_EQ(PushAll(parser, c.bytes), c.state);
        if (c.state == kDone)
        {
            EXPECT_EQ(parser.Status(), c.status);
            EXPECT_EQ(BodyString(parser), c.body);
        }
    }
}
