// Runs the decoders behind the Net facade's remote-call handlers over untrusted call messages: the
// input is one message (the 32-bit name hash, then the payload) dispatched through a call table
// whose three handlers decode a number, a text, or nothing, as the script handlers do. Whatever the
// bytes, no decoder reads past the payload (the message is copied to a block of its exact size), a
// text that decodes is at most kMaxRpcTextBytes long and took exactly its length prefix and bytes,
// and a payload that does not decode leaves the caller's value as it was.
#include "Foundation/Net/Rpc.h"
#include "Foundation/NetManager/NetFacade.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace foundation;
using fuzz::Check;

namespace {

// The name whose hash the message carries, picked by the input's first byte so every handler is
// reached without the fuzzer having to find a 32-bit hash.
constexpr const char8_t* kNames[] = {u8"Jumped", u8"Score", u8"Say"};

// How many bytes the length prefix at `bytes` takes, read as the decoder reads it: seven bits a
// byte while the top bit is set, the fifth byte ending it whatever it holds. A prefix may be longer
// than the shortest form of its value (0x80 0x00 is a zero), and the decoder takes it as it is.
uint32_t PrefixBytes(const uint8_t* bytes, size_t size)
{
    uint32_t count = 0;
    while (count < size && count < 5)
    {
        if ((bytes[count++] & 0x80) == 0)
            break;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const core::StringView name(kNames[data[0] % 3]);
    std::vector<uint8_t> message;
    const uint32_t hash = net::RpcTable::Hash(name);
    // A set top bit of the first byte sends the input's own next four bytes as the hash instead.
    const bool ownHash = (data[0] & 0x80) != 0;
    if (!ownHash)
        message = {uint8_t(hash), uint8_t(hash >> 8), uint8_t(hash >> 16), uint8_t(hash >> 24)};
    message.insert(message.end(), data + 1, data + size);
    std::vector<uint8_t> exact(message);

    net::RpcTable table;
    uint32_t runs = 0;
    table.On(u8"Jumped", [&](uint32_t, net::BitReader&) { ++runs; });
    table.On(u8"Score", [&](uint32_t, net::BitReader& arguments) {
        const uint64_t before = arguments.RemainingBits();
        double value = 42.0;
        const bool ok = net::ReadRpcNumber(arguments, value);
        Check(ok == (before >= 64));
        if (!ok)
            Check(std::memcmp(&value, "\0\0\0\0\0\0\x45\x40", 8) == 0); // still 42.0
        ++runs;
    });
    table.On(u8"Say", [&](uint32_t, net::BitReader& arguments) {
        const uint64_t before = arguments.RemainingBits();
        core::String text(u8"kept");
        if (net::ReadRpcText(arguments, text))
        {
            Check(text.Size() <= net::kMaxRpcTextBytes);
            // The payload starts after the four bytes of the name hash.
            const uint32_t prefix = PrefixBytes(exact.data() + 4, exact.size() - 4);
            Check(before - arguments.RemainingBits() == 8 * (prefix + text.Size()));
        }
        else
        {
            Check(text == core::StringView(u8"kept"));
        }
        ++runs;
    });
    table.Dispatch(1, core::Span<const uint8_t>(exact.data(), exact.size()));
    Check(runs <= 1);
    if (!ownHash)
        Check(runs == 1);
    return 0;
}
