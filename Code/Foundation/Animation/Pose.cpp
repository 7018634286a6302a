/*
 * Mixes two poses bone by bone; each result depends on its own index alone, so `out` may be the
 * same span as either input.
 */
#include "Foundation/Animation/Pose.h"

namespace foundation::animation {

void BlendPoses(core::Span<const core::Transform> a, core::Span<const core::Transform> b, float t,
                core::Span<core::Transform> out) noexcept
{
    uint64_t n = a.Size() < b.Size() ? a.Size() : b.Size();
    if (out.Size() < n)
        n = out.Size();
    for (uint64_t i = 0; i < n; ++i)
        out[i] = core::Transform::Lerp(a[i], b[i], t);
}

} // namespace foundation::animation
