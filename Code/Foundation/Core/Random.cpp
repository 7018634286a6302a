#include "Foundation/Core/Random.h"

namespace foundation::core {

int32_t Random::NextInt(int32_t min, int32_t max) noexcept
{
    const uint32_t draw = NextU32();
    if (max < min)
        return min;
    const uint32_t range = static_cast<uint32_t>(max) - static_cast<uint32_t>(min) + 1u;
    if (range == 0) // every 32-bit value is in range; the modulo would divide by zero
        return static_cast<int32_t>(draw);
    return static_cast<int32_t>(static_cast<uint32_t>(min) + draw % range);
}

} // namespace foundation::core
