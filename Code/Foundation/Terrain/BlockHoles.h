// Internal to the terrain module: whether every sample of an inclusive block is a hole, the
// counterpart of Heightfield::BlockHasHole that the heightfield does not offer.
#pragma once

#include "Foundation/Heightfield/Heightfield.h"

#include <cstdint>

namespace foundation::terrain::detail {

// The block is clamped into the grid first (the same samples as clamping every index, without
// walking coordinates outside it); an empty heightfield has no hole. Stops at the first solid
// sample.
inline bool BlockAllHoles(const heightfield::Heightfield& heightfield, int32_t x0, int32_t z0, int32_t x1,
                          int32_t z1) noexcept
{
    if (!heightfield.HasHoles())
        return false;
    const int32_t last = heightfield.Size() - 1;
    x0 = heightfield::Heightfield::Clamp(x0, 0, last);
    z0 = heightfield::Heightfield::Clamp(z0, 0, last);
    x1 = heightfield::Heightfield::Clamp(x1, 0, last);
    z1 = heightfield::Heightfield::Clamp(z1, 0, last);
    for (int32_t z = z0; z <= z1; ++z)
        for (int32_t x = x0; x <= x1; ++x)
            if (!heightfield.IsHole(x, z))
                return false;
    return true;
}

} // namespace foundation::terrain::detail
