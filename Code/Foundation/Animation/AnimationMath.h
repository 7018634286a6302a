// Small helpers shared by the animation partitions.
#pragma once

#include "Foundation/Core/Math/Vector.h"

namespace foundation::animation::detail {

// Root motion turns about +Y.
inline constexpr core::Float3 kUp{0.0f, 1.0f, 0.0f};

constexpr float Clamp01(float w) noexcept { return w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w); }

} // namespace foundation::animation::detail
