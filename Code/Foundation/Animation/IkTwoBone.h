// Two-bone inverse kinematics: bends a limb (thigh and shin, upper arm and forearm) so that its end
// reaches a target. The joint angle comes from the law of cosines; the plane the limb bends in
// comes from the current bend, the bind pose, a hinge axis or a pole point; a weight blends the
// solved local rotations with the animated ones. An end bone in another branch of the hierarchy
// (a hand parented to the root) is moved toward the target itself and the chain follows it.
//
// The solver reads and writes only the local rotations (and, for a detached end, the end's local
// transform) in the caller's pose, and leaves the pose's ModelPoseCache current for everything it
// changed. It keeps no state, allocates nothing and logs nothing: a request it cannot honour comes
// back as the all-zero IkResult with the pose untouched.
//
// Threads: any thread, one pose per thread.
#pragma once

#include "Foundation/Animation/Modifier.h"

namespace foundation::animation {

struct TwoBoneIkChain
{
    int start = -1;
    // Must lie below `start`.
    int mid = -1;
    // Normally below `mid`; may lie in another branch (a detached end); -1 when the settings' end
    // offset stands in for it.
    int end = -1;
};

// Points and directions in model space.
struct TwoBoneIkSettings
{
    core::Float3 target;
    uint8_t matchRotation = 0;
    // Model rotation the end bone takes when matchRotation is set.
    core::Quaternion targetRotation;
    uint8_t hasPole = 0;
    // Point the joint bends toward.
    core::Float3 pole;
    // The joint's axis in the start bone's space, any length; zero when unset.
    core::Float3 hingeAxis;
    // At or below 0 nothing moves, at or above 1 the full solve applies.
    float weight = 1.0f;
    // The end point in the mid bone's space when the chain has no end bone, the end's offset for a
    // detached end, and the bind-pose end point of the bend side.
    uint8_t hasEndOffset = 0;
    core::Float3 endOffset;
};

struct IkResult
{
    // The request passed the checks (also when the weight or degenerate bones left the pose alone).
    uint8_t solved = 0;
    // Of a limb: the error is at most 0.001 of the chain length.
    uint8_t reached = 0;
    // Of a limb: distance from the end point to the target in model units.
    float error = 0.0f;
};

// A target, weight, pole (when given) or end offset (when given) that is not finite is refused like
// an invalid chain.
IkResult SolveTwoBone(const Skeleton& skeleton, core::Span<core::Transform> localPoses, ModelPoseCache& cache,
                      const TwoBoneIkChain& chain, const TwoBoneIkSettings& settings);

namespace ik {

// The solve for an end bone apart from the chain; SolveTwoBone calls it once its checks passed.
IkResult SolveDetached(const Skeleton& skeleton, core::Span<core::Transform> localPoses, ModelPoseCache& cache,
                       const TwoBoneIkChain& chain, const TwoBoneIkSettings& settings);

// The unit vector across the start-to-end direction `direction` toward which the joint bends: the
// current bend, else the bind-pose bend, else the hinge axis, else the least-aligned axis. Zero
// only for degenerate input.
core::Float3 BendSide(const Skeleton& skeleton, const ModelPoseCache& cache, const TwoBoneIkChain& chain,
                      const TwoBoneIkSettings& settings, core::Float3 direction, float upperLength);

} // namespace ik

} // namespace foundation::animation
