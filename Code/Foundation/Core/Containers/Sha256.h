// SHA-256 (FIPS 180-4) over byte blocks, for telling whether bytes are exactly ones seen before when
// a forger may choose them; FNV-1a (Hash.h) is only a checksum against damage.
//
// Threads: a Sha256 object belongs to one thread; the free function may be called from any.
#pragma once

#include "Foundation/Core/Containers/Span.h"

#include <cstdint>

namespace foundation::core {

struct Sha256Digest
{
    uint8_t bytes[32] = {};

    bool operator==(const Sha256Digest& other) const noexcept;
    bool operator!=(const Sha256Digest& other) const noexcept { return !(*this == other); }
};

// Incremental form: Update any number of times, then Finish once.
class Sha256
{
public:
    Sha256() noexcept;
    void Update(const void* data, uint64_t size) noexcept;
    Sha256Digest Finish() noexcept;

private:
    void Compress(const uint8_t* block) noexcept;

    uint32_t m_state[8];
    uint8_t m_block[64];
    uint64_t m_blockUsed = 0;
    uint64_t m_totalBytes = 0;
};

Sha256Digest Sha256Of(Span<const uint8_t> bytes) noexcept;

} // namespace foundation::core
