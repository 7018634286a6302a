// The protocol half of the browser gateway against published vectors: SHA-1 (FIPS 180-4), Base64
// (RFC 4648), the accept key of RFC 6455, the upgrade checks, and the frame bytes both ways.
#include "Foundation/Http/HttpMessage.h"
#include "Foundation/NetWebSocket/WebSocketProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace foundation;
using net::WebSocketFrameParser;
using net::WsFrame;
using net::WsOpcode;

// The length is passed along with the pointer, so a zero byte inside the text doesn't cut the copy
// short. The result is a std::string, which gtest can compare with a literal and print when a
// check fails.
std::string Str(core::StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }
std::string Str(const core::Array<uint8_t>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}
// The span points into the caller's storage and owns nothing. Passing a temporary, as in
// Bytes(MaskedFrame(...)), works because the temporary lives until the end of the full expression,
// but a span kept in a variable must not outlive its source.
core::Span<const uint8_t> Bytes(const std::string& text)
{
    return core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
core::Span<const uint8_t> Bytes(const std::vector<uint8_t>& bytes)
{
    return core::Span<const uint8_t>(bytes.data(), bytes.size());
}

// Writes the high four bits of each byte first, so 0xA9 becomes "a9" and a 20-byte digest becomes
// the 40 characters the test vectors are written in.
std::string Hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i)
    {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::vector<uint8_t> Vec(const core::Array<uint8_t>& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// A masked client frame as a browser sends it.
std::vector<uint8_t> MaskedFrame(WsOpcode opcode, const std::vector<uint8_t>& payload, uint32_t key = 0x37FA213D)
{
    core::Array<uint8_t> out;
    // With masking on, the key goes into the frame header and the payload is XORed with it. A
    // fixed default key keeps the bytes the same from run to run.
    net::EncodeWebSocketFrame(opcode, Bytes(payload), true, key, out);
    return Vec(out);
}

TEST(WebSocketHashes, Sha1MatchesTheFipsVectorsAndEveryPaddingBoundary)
{
    struct Case
    {
        std::string input;
        const char* digest;
    };
    // SHA-1 appends one marker byte and an 8-byte length, then fills up to a multiple of 64. So 55
    // bytes make exactly one block (55 + 9 = 64), while the 56-letter vector already needs two (56
    // + 9 = 65), and 119 bytes fill exactly two (119 + 9 = 128).
    const std::vector<Case> cases = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // The length field fits the last block (55), just does not (63), a whole block (64), and
        // a second block's worth (119).
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    };
    for (const Case& c : cases)
    {
        uint8_t digest[20];
        net::Sha1(Bytes(c.input), digest);
        // A failure prints the input's size and not its text, since one input is a million
        // characters long.
        EXPECT_EQ(Hex(digest, 20), c.digest) << c.input.size() << " bytes";
    }
}

TEST(WebSocketHashes, Base64MatchesRfc4648AndTheAcceptKeyRfc6455)
{
    // Input lengths of one to six bytes cover each remainder modulo three twice, and so the
    // endings "==", "=" and none. The bytes FF FE FD split into the six-bit values 63, 63, 59 and
    // 61, which reach the '/' end of the alphabet.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Str(net::Base64Encode(Bytes(in)).GetView()), out) << in;

    // The client's key is hashed as the text it arrived in, not as the 16 bytes it decodes to. The
    // 20-byte digest then gives 28 Base64 characters ending in a single '='.
    EXPECT_EQ(Str(net::ComputeWebSocketAccept(u8"dGhlIHNhbXBsZSBub25jZQ==").GetView()), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketAnswers, UpgradeAndRejectBytes)
{
    EXPECT_EQ(Str(net::BuildWebSocketUpgradeResponse(u8"dGhlIHNhbXBsZSBub25jZQ==")),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    const std::string reject = Str(net::BuildWebSocketRejectResponse());
    EXPECT_EQ(reject, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    // The four pieces, with their line ends, are 26 + 19 + 19 + 2 bytes, which makes 66.
    EXPECT_EQ(reject.size(), 66u);
}

TEST(WebSocketUpgrade, ValidationTable)
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // An empty upgrade, connection or clientKey leaves that header out altogether, which is how
    // the "no ..." cases are made. The default tail is the blank line that ends the headers; the
    // "body" case replaces it with one more header, the blank line and three body bytes.
    auto request = [&](const std::string& method, const std::string& upgrade, const std::string& connection,
                       const std::string& version, const std::string& clientKey, const std::string& tail = "\r\n") {
        std::string text = method + " / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!upgrade.empty())
            text += "Upgrade: " + upgrade + "\r\n";
        if (!connection.empty())
            text += "Connection: " + connection + "\r\n";
        text += "Sec-WebSocket-Version: " + version + "\r\n";
        if (!clientKey.empty())
            text += "Sec-WebSocket-Key: " + clientKey + "\r\n";
        return text + tail;
    };
    struct Case
    {
        const char* name;
        std::string text;
        bool valid;
    };
    // The valid cases show that the Upgrade value is matched without regard to case and may
    // contain more than the word, and that Connection may be a list. Sixteen bytes need 22 Base64
    // characters and "==", so 24 characters with no '=' hold 18 bytes and with one '=' hold 17;
    // both are refused despite the right length.
    const std::vector<Case> cases = {
        {"plain", request("GET", "websocket", "Upgrade", "13", key), true},
        {"mixed case, keep-alive first", request("GET", "WebSocket", "keep-alive, Upgrade", "13", key), true},
        {"websockets (substring)", request("GET", "websockets", "upgrade", "13", key), true},
        {"version 8", request("GET", "websocket", "Upgrade", "8", key), false},
        {"POST", request("POST", "websocket", "Upgrade", "13", key), false},
        {"lower-case get", request("get", "websocket", "Upgrade", "13", key), false},
        {"8 letters", request("GET", "websocke", "Upgrade", "13", key), false},
        {"no Upgrade", request("GET", "", "Upgrade", "13", key), false},
        {"no Connection", request("GET", "websocket", "", "13", key), false},
        {"Connection without upgrade", request("GET", "websocket", "keep-alive", "13", key), false},
        {"no key", request("GET", "websocket", "Upgrade", "13", ""), false},
        // The key's form (RFC 6455 section 4.1): 24 Base64 characters for 16 bytes.
        {"short key", request("GET", "websocket", "Upgrade", "13", "short"), false},
        {"key without padding", request("GET", "websocket", "Upgrade", "13", "dGhlIHNhbXBsZSBub25jZQAA"), false},
        {"key of 17 bytes", request("GET", "websocket", "Upgrade", "13", "dGhlIHNhbXBsZSBub25jZQA="), false},
        {"key with a space", request("GET", "websocket", "Upgrade", "13", "dGhlIHNhbXBsZSBub25j Q=="), false},
        {"body", request("GET", "websocket", "Upgrade", "13", key, "Content-Length: 3\r\n\r\nabc"), false},
    };
    for (const Case& c : cases)
    {
        http::HttpMessageParser parser(http::HttpMessageParser::Mode::Request, 4096);
        // Even the requests to be refused must parse completely, so that a refusal comes from the
        // upgrade check and not from the HTTP parser.
        ASSERT_EQ(parser.Push(Bytes(c.text)), http::HttpMessageParser::kComplete) << c.name;
        // A recognizable starting value shows that the output is written only on success: a
        // refused request must leave it as it was.
        core::String got(u8"untouched");
        EXPECT_EQ(net::ValidateWebSocketUpgrade(parser, got), c.valid) << c.name;
        EXPECT_EQ(Str(got.GetView()), c.valid ? key : "untouched") << c.name;
    }
    // An unfinished request is not judged.
    http::HttpMessageParser partial(http::HttpMessageParser::Mode::Request, 4096);
    const std::string head = request("GET", "websocket", "Upgrade", "13", key);
    // Dropping the last two characters removes only the closing blank line. All the headers are
    // there and would pass, so the missing end of the request is the sole ground for refusal.
    partial.Push(Bytes(head.substr(0, head.size() - 2)));
    core::String got(u8"untouched");
    EXPECT_FALSE(net::ValidateWebSocketUpgrade(partial, got));
    EXPECT_EQ(Str(got.GetView()), "untouched");
}

TEST(WebSocketFrames, EncoderLengthForms)
{
    struct Case
    {
        size_t size;
        std::vector<uint8_t> head;
    };
    // 0x82 is the final-frame bit plus opcode 2. The second byte holds lengths up to 125 itself;
    // 126 announces a 16-bit length and 127 a 64-bit one, both most significant byte first. So
    // 70000, which is 0x11170, ends its eight length bytes with 01 11 70.
    const std::vector<Case> cases = {
        {3, {0x82, 0x03}},
        {125, {0x82, 0x7D}},
        {126, {0x82, 0x7E, 0x00, 0x7E}},
        {65535, {0x82, 0x7E, 0xFF, 0xFF}},
        {70000, {0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x70}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> payload(c.size);
        for (size_t i = 0; i < c.size; ++i)
            payload[i] = uint8_t(i * 7 + 1);
        core::Array<uint8_t> out;
        // The key must be ignored when masking is off. With all bits set it would invert the whole
        // payload if it were applied, so a mix-up can't go unnoticed.
        net::EncodeWebSocketFrame(WsOpcode::Binary, Bytes(payload), false, 0xFFFFFFFF, out);
        std::vector<uint8_t> expected = c.head;
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(Vec(out), expected) << c.size;
    }
    // Masked: the key most significant byte first, the payload XORed with it; appended after
    // what the array already holds.
    core::Array<uint8_t> out;
    // A byte already in the array shows whether the encoder overwrites or clears what it was
    // given.
    out.PushBack(0xAA);
    const std::vector<uint8_t> payload = {0x00, 0x01, 0x02, 0x03, 0xFF};
    net::EncodeWebSocketFrame(WsOpcode::Ping, Bytes(payload), true, 0x11223344, out);
    // After the kept 0xAA, 0x89 is the final-frame bit with opcode 9 and 0x85 is the mask bit with
    // length 5. The fifth payload byte starts the key over: FF ^ 11 = EE.
    EXPECT_EQ(Vec(out), (std::vector<uint8_t>{0xAA, 0x89, 0x85, 0x11, 0x22, 0x33, 0x44, 0x11, 0x23, 0x31, 0x47, 0xEE}));
}

TEST(WebSocketFrames, ParserTakesWholeFramesInOrderAcrossPushes)
{
    // The empty payload checks that a frame with nothing after its key is still delivered, and 300
    // bytes need the 16-bit length. Masked, the frames take 9, 6 and 308 bytes, so the stream is
    // 323 bytes long.
    const std::vector<uint8_t> a = {1, 2, 3}, b = {}, c(300, 0x5A);
    std::vector<uint8_t> stream;
    for (const auto& [op, payload] : std::vector<std::pair<WsOpcode, std::vector<uint8_t>>>{
             {WsOpcode::Binary, a}, {WsOpcode::Ping, b}, {WsOpcode::Binary, c}})
    {
        const std::vector<uint8_t> frame = MaskedFrame(op, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Three frames in one push.
    WebSocketFrameParser parser;
    parser.Push(Bytes(stream));
    WsFrame frame;
    ASSERT_TRUE(parser.Next(frame));
    EXPECT_EQ(frame.opcode, 2);
    EXPECT_EQ(Vec(frame.payload), a);
    ASSERT_TRUE(parser.Next(frame));
    EXPECT_EQ(frame.opcode, 9);
    EXPECT_TRUE(frame.payload.IsEmpty());
    ASSERT_TRUE(parser.Next(frame));
    EXPECT_EQ(Vec(frame.payload), c);
    EXPECT_FALSE(parser.Next(frame));
    // Taking the last frame must also release its bytes; a leftover count would mean that a header
    // or payload was measured wrongly.
    EXPECT_EQ(parser.Buffered(), 0u);

    // The same stream split at every point: nothing before a frame is whole, each after.
    for (size_t split = 1; split < stream.size(); ++split)
    {
        WebSocketFrameParser halves;
        halves.Push(core::Span<const uint8_t>(stream.data(), split));
        halves.Push(core::Span<const uint8_t>(stream.data() + split, stream.size() - split));
        size_t count = 0;
        while (halves.Next(frame))
            ++count;
        EXPECT_EQ(count, 3u) << split;
        EXPECT_FALSE(halves.Failed());
        EXPECT_EQ(halves.Buffered(), 0u);
    }

    // One frame split over two pushes comes out after the second.
    const std::vector<uint8_t> one = MaskedFrame(WsOpcode::Binary, a);
    WebSocketFrameParser split;
    // Four bytes are the two header bytes and half of the masking key. Next must report no frame
    // yet without failing, so that the remaining five bytes can complete it.
    split.Push(core::Span<const uint8_t>(one.data(), 4));
    EXPECT_FALSE(split.Next(frame));
    split.Push(core::Span<const uint8_t>(one.data() + 4, one.size() - 4));
    ASSERT_TRUE(split.Next(frame));
    EXPECT_EQ(Vec(frame.payload), a);
}

TEST(WebSocketFrames, ParserLimitsAndRefusals)
{
    // Builds only the first ten bytes of a masked binary frame: 0xFF is the mask bit plus 127,
    // which announces the 64-bit length, written from the top byte down. The masking key and
    // payload are left to the caller.
    auto header64 = [](uint64_t length) {
        std::vector<uint8_t> h = {0x82, 0xFF};
        for (int i = 7; i >= 0; --i)
            h.push_back(uint8_t(length >> (8 * i)));
        return h;
    };
    WsFrame frame;
    {
        // One byte over 1 MiB fails on its length alone.
        WebSocketFrameParser parser;
        // Neither a key nor a payload follows, and Next is not called, so Push itself must judge
        // the length as soon as the header is readable.
        parser.Push(Bytes(header64(1048577)));
        EXPECT_TRUE(parser.Failed());
    }
    {
        // Exactly 1 MiB waits for its payload.
        WebSocketFrameParser parser;
        std::vector<uint8_t> bytes = header64(1048576);
        // The four key bytes and two payload bytes leave the frame far from complete. The limit is
        // inclusive, so the parser has to wait here rather than fail.
        bytes.insert(bytes.end(), {1, 2, 3, 4, 9, 9});
        parser.Push(Bytes(bytes));
        EXPECT_FALSE(parser.Failed());
        EXPECT_FALSE(parser.Next(frame));
    }
    {
        // Five bytes in the 64-bit form (not minimal) are accepted.
        WebSocketFrameParser parser;
        std::vector<uint8_t> bytes = header64(5);
        bytes.insert(bytes.end(), {0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'});
        parser.Push(Bytes(bytes));
        ASSERT_TRUE(parser.Next(frame));
        EXPECT_EQ(Str(frame.payload), "hello");
    }
    struct Refusal
    {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t limit;
    };
    std::vector<uint8_t> unmasked = {0x82, 0x01, 0x41};
    std::vector<uint8_t> bigPing = MaskedFrame(WsOpcode::Ping, std::vector<uint8_t>(126));
    // A payload of 2049 is 0x0801, so the first four bytes are 82 FE 08 01. Just those go into the
    // table, because the length alone has to be enough to refuse the frame against a limit of
    // 2048.
    std::vector<uint8_t> overGateway = MaskedFrame(WsOpcode::Binary, std::vector<uint8_t>(2049));
    const std::vector<Refusal> refusals = {
        {"FIN clear (0x02)", {0x02, 0x81, 0, 0, 0, 0, 0}, WebSocketFrameParser::kDefaultMaxPayload},
        {"RSV1 set (0xC2)", {0xC2, 0x81, 0, 0, 0, 0, 0}, WebSocketFrameParser::kDefaultMaxPayload},
        {"unmasked", unmasked, WebSocketFrameParser::kDefaultMaxPayload},
        {"control frame over 125 bytes", bigPing, WebSocketFrameParser::kDefaultMaxPayload},
        {"16-bit length over the owner's limit", std::vector<uint8_t>(overGateway.begin(), overGateway.begin() + 4), 2048},
    };
    const std::vector<uint8_t> good = MaskedFrame(WsOpcode::Binary, {7});
    for (const Refusal& r : refusals)
    {
        // A good frame before the bad one is kept; nothing after it is parsed, and later pushes
        // are ignored.
        WebSocketFrameParser parser(r.limit);
        std::vector<uint8_t> bytes = good;
        bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
        bytes.insert(bytes.end(), good.begin(), good.end());
        parser.Push(Bytes(bytes));
        // Failed is already true while the good frame is still waiting to be taken. A caller
        // therefore has to drain Next even after a failure, or it loses frames that arrived
        // intact.
        EXPECT_TRUE(parser.Failed()) << r.name;
        // If this push were parsed, or the good frame behind the bad one were, the second Next
        // below would return another frame.
        parser.Push(Bytes(good));
        ASSERT_TRUE(parser.Next(frame)) << r.name;
        EXPECT_EQ(Vec(frame.payload), std::vector<uint8_t>{7}) << r.name;
        EXPECT_FALSE(parser.Next(frame)) << r.name;
    }
    // The gateway's limit itself passes.
    WebSocketFrameParser gateway(2048);
    gateway.Push(Bytes(MaskedFrame(WsOpcode::Binary, std::vector<uint8_t>(2048, 3))));
    ASSERT_TRUE(gateway.Next(frame));
    EXPECT_EQ(frame.payload.Size(), 2048u);
}

TEST(WebSocketFrames, MaskedRoundTripAtEveryLengthForm)
{
    // The sizes on either side of 125 and of 65535 are where the length form changes. Those around
    // 8 end just before, on and just after a whole number of 4-byte key repeats.
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 125u, 126u, 1000u, 65535u, 65536u, 70000u})
    {
        std::vector<uint8_t> payload(size);
        // Since 31 is odd, the pattern runs through all 256 byte values before repeating, so a
        // lost, doubled or shifted byte changes the comparison.
        for (size_t i = 0; i < size; ++i)
            payload[i] = uint8_t(i * 31 + 5);
        WebSocketFrameParser parser;
        // A round trip can't reveal a mistake that the encoder and parser share, such as a swapped
        // key order; the literal bytes in EncoderLengthForms pin that down. The key's four bytes
        // all differ, so unmasking from the wrong offset shows.
        parser.Push(Bytes(MaskedFrame(WsOpcode::Binary, payload, 0xA1B2C3D4)));
        WsFrame frame;
        ASSERT_TRUE(parser.Next(frame)) << size;
        EXPECT_EQ(Vec(frame.payload), payload) << size;
        EXPECT_EQ(parser.Buffered(), 0u);
    }
}

} // namespace
