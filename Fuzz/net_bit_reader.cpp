// Runs the bit reader over untrusted bytes: the first half of the input is a script of
// (operation, width) byte pairs, the second half the stream they read. Whatever the bytes, no read
// leaves the view (ASan sees the reader's own fetches and the exact-size spans of ReadBytes), the
// error flag never clears once set, the reader is at its end exactly when every bit has been taken
// and errs exactly when more were asked for, and a variable-length integer takes at most 5 groups.
#include "Foundation/Net/WireStream.h"
#include "Support/Check.h"

#include <cstdint>
#include <vector>

using namespace foundation;
using fuzz::Check;

namespace {

constexpr uint32_t kOperations = 11;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t split = size / 2;
    const uint8_t* script = data;
    const size_t pairs = split / 2;
    // The stream is copied to a block of its exact size, so a fetch past its end is an overrun.
    std::vector<uint8_t> stream(data ? data + split : nullptr, data ? data + size : nullptr);
    net::BitReader reader(core::Span<const uint8_t>(stream.data(), stream.size()));

    const uint64_t total = uint64_t(stream.size()) * 8;
    uint64_t taken = 0; // bits asked for so far; past `total` once a read ran out
    bool wasOk = true;
    Check(reader.RemainingBits() == total);
    for (size_t i = 0; i < pairs; ++i)
    {
        const uint32_t operation = script[2 * i] % kOperations;
        const uint32_t width = script[2 * i + 1];
        const uint64_t before = reader.RemainingBits();
        switch (operation)
        {
        case 0:
            (void)reader.ReadBits(width % 33);
            taken += width % 33;
            break;
        case 1:
            (void)reader.ReadBool();
            taken += 1;
            break;
        case 2:
            (void)reader.ReadU8();
            taken += 8;
            break;
        case 3:
            (void)reader.ReadU16();
            taken += 16;
            break;
        case 4:
            (void)reader.ReadU32();
            taken += 32;
            break;
        case 5:
            (void)reader.ReadU64();
            taken += 64;
            break;
        case 6:
            (void)reader.ReadI32();
            taken += 32;
            break;
        case 7:
            (void)reader.ReadFloat();
            taken += 32;
            break;
        case 8:
        {
            (void)reader.ReadVarU32();
            const uint64_t used = before - reader.RemainingBits();
            Check(used <= 40);
            // A complete read takes whole groups; one that ran out took all that was left.
            if (reader.Ok())
                Check(used >= 8 && used % 8 == 0);
            else
                Check(reader.RemainingBits() == 0);
            taken = reader.Ok() ? taken + used : (taken > total ? taken : total + 1);
            break;
        }
        case 9:
        {
            const uint32_t bits = 1 + width % 32;
            const float value = reader.ReadFloatRanged(-10.0f, 10.0f, bits);
            taken += bits;
            Check(value >= -10.0f && value <= 10.0f);
            break;
        }
        default:
        {
            // A bounded span of exactly `width` bytes: filled whole, never grown.
            std::vector<uint8_t> out(width, 0xEE);
            reader.ReadBytes(core::Span<uint8_t>(out.data(), out.size()));
            taken += uint64_t(width) * 8;
            // Past the input's last bit every byte is zero.
            for (uint64_t k = (before + 7) / 8; k < out.size(); ++k)
                Check(out[k] == 0);
            break;
        }
        }
        // The error is sticky, and it is set exactly when more bits were asked for than there were.
        Check(wasOk || !reader.Ok());
        wasOk = reader.Ok();
        Check(reader.Ok() == (taken <= total));
        Check(reader.AtEnd() == (taken >= total));
        Check(reader.RemainingBits() == (taken >= total ? 0 : total - taken));
    }
    return 0;
}
