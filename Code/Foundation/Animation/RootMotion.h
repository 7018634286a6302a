// Root motion: the movement and turning of a character's root, read from the sampled curve stored
// with its clip (RootMotionCurve) instead of being played in place. Players accumulate the deltas,
// state nodes ask for them, and the game side applies them to entities or characters.
//
// Pure functions of the clip and two times; nothing is cached, nothing logs. Times that are not
// finite give a zero delta. A looping step over many whole passes counts fewer than
// kMaxRootMotionPasses of them, so a huge step costs a bounded number of rotations.
//
// Threads: read-only on the clip; the main thread in the systems.
#pragma once

#include "Foundation/Animation/Clip.h"

namespace foundation::animation {

struct RootMotionDelta
{
    core::Float3 translation{0.0f, 0.0f, 0.0f};
    // Heading change in radians about +Y.
    float yaw = 0.0f;
};

// What the clip resource records about the extraction; the root bone's name is not needed at run
// time.
struct RootMotionSettings
{
    core::String rootBone;
    bool horizontal = false;
    bool vertical = false;
    bool yaw = false;

    bool Any() const noexcept { return horizontal || vertical || yaw; }
};

// A looping step that crosses more pass boundaries than this counts as crossing this many: the
// first partial pass, kMaxRootMotionPasses - 1 whole passes, then the last partial pass.
inline constexpr int64_t kMaxRootMotionPasses = 1000;

namespace root_motion_detail {

// The root position (in `translation`) and heading (in `yaw`) at `time`: a plain linear blend of
// the stored samples, with no wrap of the angles to the shorter turn. Zero for an empty curve.
RootMotionDelta At(const RootMotionCurve& curve, float time) noexcept;

} // namespace root_motion_detail

// The root motion between two unwrapped clip times, the wrap rule taken from `loop` (not from the
// clip). Each later pass is turned by the heading accumulated before it, so a looping
// walk-and-turn clip walks a polygon.
RootMotionDelta ClipRootMotion(const AnimationClip& clip, float from, float to, bool loop) noexcept;

// Adds `step` to `total`, its translation turned by the heading `total` has reached, so the sum
// stays in the frame of the heading the sum started from.
void AccumulateRootMotion(RootMotionDelta& total, const RootMotionDelta& step) noexcept;

// Shifts each yaw by whole turns to lie within pi of the one before, so a curve that crosses +-pi
// blends along the turn the root made. Writers of curves call it before storing them.
void UnwrapYaws(core::Array<float>& yaws) noexcept;

} // namespace foundation::animation
