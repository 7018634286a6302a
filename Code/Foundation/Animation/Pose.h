// Small pose operations between sampling and skinning: AnimationPose, a non-owning view of a local
// pose (and morph weights), and BlendPoses, a per-bone blend of two poses.
//
// Threads: pure functions over the caller's spans; any thread.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Transform.h"

namespace foundation::animation {

struct AnimationPose
{
    AnimationPose() = default;
    AnimationPose(core::Span<core::Transform> poses_, core::Span<float> morphWeights_) noexcept
        : poses(poses_), morphWeights(morphWeights_)
    {
    }

    uint64_t BoneCount() const noexcept { return poses.Size(); }
    bool HasMorphWeights() const noexcept { return !morphWeights.IsEmpty(); }

    // Local poses by bone index.
    core::Span<core::Transform> poses;
    core::Span<float> morphWeights;
};

// out[i] = Transform::Lerp(a[i], b[i], t) for i below the smallest of the three sizes; nothing
// else is written.
void BlendPoses(core::Span<const core::Transform> a, core::Span<const core::Transform> b, float t,
                core::Span<core::Transform> out) noexcept;

} // namespace foundation::animation
