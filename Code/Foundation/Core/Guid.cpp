/*
 * Converts ids between their two 64-bit halves and the hyphenated text, and makes new version-4
 * ids. Formatting walks the text positions and takes one nibble at a time, first from `high`, then
 * from `low`; parsing collects the same digits through a table built at compile time. Both
 * generators gather 128 bits, from a Random or from the system, and end in one shared helper that
 * stamps the version and variant bits.
 */
#include "Foundation/Core/Guid.h"

#include "Foundation/Core/Platform/System.h"

#include <cstring>

namespace foundation::core {

namespace {

constexpr bool IsHyphenPosition(uint64_t i) noexcept { return i == 8 || i == 13 || i == 18 || i == 23; }

// Digit values by byte, 0xFF for anything that is no hex digit: a lookup instead of branches on
// the class of each digit, which random ids mispredict about every other digit.
struct HexTable
{
    uint8_t value[256];
};

constexpr HexTable MakeHexTable() noexcept
{
    HexTable table{};
    for (int c = 0; c < 256; ++c)
    {
        const int v = HexDigitValue(char8_t(c));
        table.value[c] = v < 0 ? 0xFF : uint8_t(v);
    }
    return table;
}

constexpr HexTable kHex = MakeHexTable();

// Overwrites six of the 128 bits and keeps the other 122. For example, low 16 bits of `high` equal
// to 0xFFFF become 0x4FFF, and a top byte of 0xFF in `low` becomes 0xBF.
Guid WithVersion4(uint64_t high, uint64_t low) noexcept
{
    high = (high & ~0xF000ull) | 0x4000ull;
    low = (low & ~(3ull << 62)) | (2ull << 62);
    return Guid(high, low);
}

} // namespace

void Guid::ToChars(char8_t* out) const noexcept
{
    int nibble = 0;
    for (uint64_t i = 0; i < kTextLength; ++i)
    {
        if (IsHyphenPosition(i))
        {
            out[i] = '-';
            continue;
        }
        const uint64_t half = nibble < 16 ? high : low;
        // The most significant nibble comes first: nibble 0 shifts by 60, nibble 15 by 0, and
        // nibble 16 starts again at 60 in `low`.
        const int shift = 60 - 4 * (nibble % 16);
        out[i] = u8"0123456789abcdef"[(half >> shift) & 0xF];
        ++nibble;
    }
    out[kTextLength] = 0;
}

bool Guid::TryParse(StringView text, Guid& out) noexcept
{
    // Must come before the fixed indexes below, which reach up to p[35].
    if (text.Size() != kTextLength)
        return false;
    const char8_t* p = text.Data();
    if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-')
        return false;
    // The 32 digit positions in order; both halves are built in registers.
    static constexpr uint8_t kDigits[32] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17,
                                            19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    uint64_t halves[2] = {0, 0};
    uint8_t invalid = 0;
    for (int half = 0; half < 2; ++half)
    {
        uint64_t value = 0;
        for (int i = 0; i < 16; ++i)
        {
            const uint8_t digit = kHex.value[uint8_t(p[kDigits[half * 16 + i]])];
            // Digits 0 to 15 leave the top bit clear and 0xFF sets it, so one test after both
            // loops covers all 32 digits.
            invalid |= digit;
            value = (value << 4) | static_cast<uint64_t>(digit & 0xF);
        }
        halves[half] = value;
    }
    // Only a non-digit sets the top bit.
    if (invalid & 0x80)
        return false;
    out = Guid(halves[0], halves[1]);
    return true;
}

Guid Guid::Generate(Random& random) noexcept
{
    // Two separate statements fix the order of the draws; as arguments of one call their order
    // would be unspecified, and a seeded sequence could give different ids.
    const uint64_t high = random.NextU64();
    const uint64_t low = random.NextU64();
    return WithVersion4(high, low);
}

bool Guid::TryGenerateFromSystemEntropy(Guid& out) noexcept
{
    unsigned char bytes[16];
    if (!sys::FillEntropy(bytes, sizeof bytes))
        return false;
    uint64_t high = 0;
    uint64_t low = 0;
    // Byte 7 enters first and ends up on top, so bytes[0] is the lowest byte of `high` whatever
    // the host's byte order.
    for (int i = 7; i >= 0; --i)
    {
        high = (high << 8) | bytes[i];
        low = (low << 8) | bytes[8 + i];
    }
    out = WithVersion4(high, low);
    return true;
}

} // namespace foundation::core
