// Fixed-width little-endian fields of the backends' blob envelopes, the same on every host.
#pragma once

#include "Foundation/Core/Containers/Array.h"

#include <cstdint>

namespace foundation::script {

// Appends the low `size` bytes of `value`, least significant first.
inline void AppendLittleEndian(core::Array<uint8_t>& out, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.PushBack(static_cast<uint8_t>(value >> (8 * i)));
}

// The `size`-byte field at `at`; the caller has checked that it is there.
inline uint64_t ReadLittleEndian(const uint8_t* at, int size) noexcept
{
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

} // namespace foundation::script
