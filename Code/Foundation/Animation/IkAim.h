// Aim inverse kinematics: turns a chain of one to kMaxAimBones bones (root first) so that an axis of
// the last bone points at a target, as a head looks at something or a spine and arm aim a gun.
// Each bone takes its share of the turn still missing, the aim never leaves a cone of maxAngle
// around the animated aim direction, the last bone is then twisted about its aim so that its up
// axis leans toward a wanted up direction, and a weight blends the result with the animated pose.
//
// Stateless: reads the pose and its ModelPoseCache as they stand, rewrites only the chain's local
// rotations and leaves the cache current. Allocates nothing, logs nothing; a request it cannot
// honour comes back as the all-zero IkResult with the pose untouched.
//
// Threads: any thread, one pose per thread.
#pragma once

#include "Foundation/Animation/IkTwoBone.h"

namespace foundation::animation {

inline constexpr uint64_t kMaxAimBones = 16;

// Points and directions in model space; the axes in the last bone's space.
struct AimIkSettings
{
    core::Float3 target;
    // Any non-zero length.
    core::Float3 aimAxis{0.0f, 0.0f, 1.0f};
    // Used as given, not normalised.
    core::Float3 upAxis{0.0f, 1.0f, 0.0f};
    uint8_t hasUp = 0;
    // Without it the last bone's animated up direction is kept.
    core::Float3 up;
    // Radians between the animated aim direction and the solved one; a negative limit counts as 0.
    float maxAngle = 1.0471976f;
    float weight = 1.0f;
};

// `bones` root first, each below the one before it; `shares` empty or one per bone (a share at or
// below 0 leaves its bone alone, above 1 counts as 1; with none only the last bone turns). The
// result's error is the angle in radians between the final aim and the target. A target, or an up
// in use, that is not finite is refused.
IkResult SolveAim(const Skeleton& skeleton, core::Span<core::Transform> localPoses, ModelPoseCache& cache,
                  core::Span<const int> bones, core::Span<const float> shares, const AimIkSettings& settings);

} // namespace foundation::animation
