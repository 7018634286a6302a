// Foot inverse kinematics: plants up to kMaxFootIkLegs feet on the ground found under them. Per
// leg it decides how firmly the foot is planted (a foot the animation lifts swings free), how far
// the foot moves along up to stand on its ground, and how far the pelvis drops so that the lowest
// foot can reach; those values are smoothed from frame to frame in the caller's FootIkState, and
// each planted leg is then bent by SolveTwoBone with its foot turned toward the ground's slope.
//
// The grounds come from the caller (ray casts belong to the scene, not to this module). Besides
// the caller's state nothing is kept; nothing is allocated or logged; the pose's ModelPoseCache is
// current on return.
//
// Threads: any thread, one pose and one state per thread.
#pragma once

#include "Foundation/Animation/IkTwoBone.h"

namespace foundation::animation {

inline constexpr uint64_t kMaxFootIkLegs = 4;

struct FootIkLeg
{
    int thigh = -1;
    // The knee; below `thigh`.
    int shin = -1;
    // Below `shin`, or apart from the leg.
    int foot = -1;
    // The knee's axis in the thigh's space.
    core::Float3 hingeAxis;
};

// Model space. A point or normal that is not finite counts as no ground, and that leg stays as
// animated this frame.
struct FootGround
{
    uint8_t hit = 0;
    core::Float3 point;
    core::Float3 normal{0.0f, 1.0f, 0.0f};
};

struct FootIkSettings
{
    // The model's up; must not be zero.
    core::Float3 up{0.0f, 1.0f, 0.0f};
    // Where the animation's ground lies along up.
    float groundHeight = 0.0f;
    float pelvisDropMax = 0.3f;
    // Radians a foot may turn toward its ground's slope.
    float maxTilt = 0.5235988f;
    // A foot animated higher than this above the animation's ground starts to swing free; from
    // twice this height it is not planted at all.
    float liftHeight = 0.15f;
    // Smoothing rates per second for values that rise, and for values that fall or stay.
    float raiseRate = 20.0f;
    float lowerRate = 8.0f;
    // Clamped to [0, 1].
    float weight = 1.0f;
};

// Carried from frame to frame; clear it (a default value) whenever the legs change.
struct FootIkState
{
    uint8_t initialized = 0;
    // Along up, zero or negative.
    float pelvisOffset = 0.0f;
    float footOffsets[kMaxFootIkLegs] = {};
    // Plant factors in [0, 1].
    float plants[kMaxFootIkLegs] = {};
};

struct FootIkResult
{
    uint8_t solved = 0;
    // Before the weight.
    float pelvisOffset = 0.0f;
    // The error of each leg's two-bone solve; 0 for a leg that was not solved.
    float legErrors[kMaxFootIkLegs] = {};
};

// An invalid `pelvis` is no failure: the legs are solved without a drop. Invalid legs, counts or up
// give the all-zero result and change neither the pose nor the state. `dt` in seconds; a negative
// one makes no smoothing progress.
FootIkResult SolveFootIk(const Skeleton& skeleton, core::Span<core::Transform> localPoses, ModelPoseCache& cache,
                         int pelvis, core::Span<const FootIkLeg> legs, core::Span<const FootGround> grounds,
                         const FootIkSettings& settings, FootIkState& state, float dt);

} // namespace foundation::animation
