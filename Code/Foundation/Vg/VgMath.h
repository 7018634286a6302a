// Constants the vector geometry shares, at the single precision the outlines are specified in,
// and the index pattern of the quads its writers emit straight into the batch.
#pragma once

#include <cstdint>

namespace foundation::vg::detail {

inline constexpr float kPi = 3.14159265f;
inline constexpr float kTwoPi = 6.2831855f;

// Two triangles over the quad whose four vertices start at `first`, corners in drawing order.
inline void WriteQuadIndices(uint32_t* idx, uint32_t first)
{
    idx[0] = first;
    idx[1] = first + 1;
    idx[2] = first + 2;
    idx[3] = first;
    idx[4] = first + 2;
    idx[5] = first + 3;
}

} // namespace foundation::vg::detail
