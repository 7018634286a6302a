// Guid: the 128-bit identifier of assets, entities and every other persistent object, as two 64-bit
// halves with one 36-character text form ("01234567-89ab-cdef-0000-000000000001": lowercase
// hexadecimal grouped 8-4-4-4-12, `high` first). New ids are random version-4 ids.
//
// Parsing never reports: TryParse returns false and Guid(text) gives the nil id. Text conversion
// works in caller buffers and allocates nothing. Plain values: any thread, no shared state.
#pragma once

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::core {

struct Guid
{
    static constexpr uint64_t kTextLength = 36;

    constexpr Guid() noexcept = default;
    constexpr Guid(uint64_t high_, uint64_t low_) noexcept : high(high_), low(low_) {}
    // The parsed value, or nil when TryParse rejects the text.
    explicit Guid(StringView text) noexcept { TryParse(text, *this); }

    constexpr bool IsNil() const noexcept { return high == 0 && low == 0; }
    constexpr bool operator==(const Guid&) const noexcept = default;

    // Writes the 36 characters and a terminating zero; `out` holds at least 37.
    void ToChars(char8_t* out) const noexcept;

    // Exactly 36 bytes, '-' at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere. On
    // failure `out` is untouched.
    static bool TryParse(StringView text, Guid& out) noexcept;

    // Version 4 (bits 12-15 of `high` are 0100) and the RFC 4122 variant (top bits of `low` 10),
    // from two NextU64 draws.
    static Guid Generate(Random& random) noexcept;
    // The same from 16 bytes of the kernel's entropy (little-endian halves); false and `out`
    // untouched when the entropy source fails.
    static bool TryGenerateFromSystemEntropy(Guid& out) noexcept;

    uint64_t high = 0;
    uint64_t low = 0;
};

// FNV-1a 64 over the 16 bytes as stored: `high` from its least significant byte up, then `low`.
template <>
struct Hash<Guid>
{
    constexpr uint64_t operator()(const Guid& id) const noexcept
    {
        const uint64_t halves[2] = {id.high, id.low};
        uint64_t h = kFnv1a64OffsetBasis;
        for (const uint64_t half : halves)
        {
            for (int shift = 0; shift < 64; shift += 8)
            {
                h ^= (half >> shift) & 0xff;
                h *= kFnv1a64Prime;
            }
        }
        return h;
    }
};

// "{}" prints the text form.
template <typename Out>
void AppendValue(Out& out, const Guid& guid)
{
    char8_t text[Guid::kTextLength + 1];
    guid.ToChars(text);
    out.Append(text, Guid::kTextLength);
}

} // namespace foundation::core
