/*
 * Turns a clip's root curve into the movement between two times. ClipRootMotion maps the times
 * into the clip and cuts the step at pass boundaries, Segment subtracts two curve samples, and
 * AccumulateRootMotion chains the pieces, turning each by the yaw gathered so far. Yaws are
 * blended linearly, so they must have been unwrapped beforehand.
 */
#include "Foundation/Animation/RootMotion.h"

#include "Foundation/Animation/AnimationMath.h"
#include <cmath>
#include <numbers>

namespace foundation::animation {

using namespace core;

namespace root_motion_detail {

RootMotionDelta At(const RootMotionCurve& c, float time) noexcept
{
    // The shortest array sets the sample count, so a curve with one of them empty reads as zero.
    uint64_t n = c.times.Size();
    if (c.positions.Size() < n)
        n = c.positions.Size();
    if (c.yaws.Size() < n)
        n = c.yaws.Size();
    if (n == 0)
        return {};
    if (time <= c.times[0])
        return {c.positions[0], c.yaws[0]};
    if (time >= c.times[n - 1])
        return {c.positions[n - 1], c.yaws[n - 1]};
    // The search keeps times[lo] <= time < times[hi], which the two checks above establish, and
    // needs ascending times. For times 0, 1, 2, 4 and time 3 it ends on 2 and 4, halfway between
    // them.
    uint64_t lo = 0, hi = n - 1;
    while (hi - lo > 1)
    {
        const uint64_t mid = (lo + hi) / 2;
        if (time >= c.times[mid])
            lo = mid;
        else
            hi = mid;
    }
    const float gap = c.times[hi] - c.times[lo];
    const float a = gap > 0.0f ? (time - c.times[lo]) / gap : 0.0f;
    return {c.positions[lo] + (c.positions[hi] - c.positions[lo]) * a, c.yaws[lo] + (c.yaws[hi] - c.yaws[lo]) * a};
}

} // namespace root_motion_detail

namespace {

// The motion between two times inside one pass, relative to the heading at `a` when the yaw is
// extracted.
RootMotionDelta Segment(const RootMotionCurve& c, float a, float b) noexcept
{
    const RootMotionDelta A = root_motion_detail::At(c, a);
    const RootMotionDelta B = root_motion_detail::At(c, b);
    Float3 d = B.translation - A.translation;
    if (!c.extractHorizontal)
        d.x = d.z = 0.0f;
    if (!c.extractVertical)
        d.y = 0.0f;
    if (!c.extractYaw)
        return {d, 0.0f};
    const float yaw0 = c.yaws.IsEmpty() ? 0.0f : c.yaws[0];
    // Positions are stored in the curve's own axes, so the heading gained since the first sample
    // is turned back out; the caller adds its own heading when accumulating.
    return {RotateVector(Quaternion::FromAxisAngle(detail::kUp, -(A.yaw - yaw0)), d), B.yaw - A.yaw};
}

} // namespace

RootMotionDelta ClipRootMotion(const AnimationClip& clip, float from, float to, bool loop) noexcept
{
    const float d = clip.duration;
    const RootMotionCurve& c = clip.rootMotion;
    if (from == to || c.times.IsEmpty() || !(d > 0.0f) || !std::isfinite(from) || !std::isfinite(to))
        return {};
    if (!loop)
    {
        const auto clamp = [d](float t) { return t < 0.0f ? 0.0f : (t > d ? d : t); };
        return Segment(c, clamp(from), clamp(to));
    }
    // Floor, unlike truncation, also places negative times: with duration 1, -0.25 is in pass -1
    // at 0.75.
    const float kFrom = std::floor(from / d);
    const float kTo = std::floor(to / d);
    const float fromW = from - kFrom * d;
    const float toW = to - kTo * d;
    if (kFrom == kTo)
        return Segment(c, fromW, toW);

    const bool forward = to > from;
    const float passEnd = forward ? d : 0.0f;
    const float passStart = forward ? 0.0f : d;
    // The pass count in 64 bits: a float's floors can lie far beyond the int range.
    double passes = std::fabs(double(kTo) - double(kFrom));
    if (passes > double(kMaxRootMotionPasses))
        passes = double(kMaxRootMotionPasses);
    const int64_t n = int64_t(passes);

    RootMotionDelta total = Segment(c, fromW, passEnd);
    const RootMotionDelta full = Segment(c, passStart, passEnd);
    // Starts at 1 because the partial pass above already accounts for one crossing. With duration
    // 2, going from 1.5 to 4.5 crosses two boundaries: 0.5 to the end, one whole pass, then 0.5
    // more.
    for (int64_t i = 1; i < n; ++i)
        AccumulateRootMotion(total, full);
    AccumulateRootMotion(total, Segment(c, passStart, toW));
    return total;
}

void AccumulateRootMotion(RootMotionDelta& total, const RootMotionDelta& step) noexcept
{
    // Uses the yaw before step.yaw is added, since a step's translation is relative to the heading
    // at its start.
    total.translation = total.translation + RotateVector(Quaternion::FromAxisAngle(detail::kUp, total.yaw), step.translation);
    total.yaw += step.yaw;
}

void UnwrapYaws(Array<float>& yaws) noexcept
{
    constexpr float kTurn = 2.0f * std::numbers::pi_v<float>;
    constexpr float kHalf = std::numbers::pi_v<float>;
    for (uint64_t i = 1; i < yaws.Size(); ++i)
    {
        const float previous = yaws[i - 1];
        float& yaw = yaws[i];
        if (!std::isfinite(yaw) || !std::isfinite(previous))
            continue;
        // Compares with the already shifted neighbour, so corrections carry along the curve. After
        // 3.0, a yaw of -3.0 differs by about -0.95 turns, rounds to -1 and becomes about 3.28.
        const float turns = std::round((yaw - previous) / kTurn);
        yaw -= turns * kTurn;
        // Rounding can leave the difference a hair past a half turn.
        if (yaw - previous > kHalf)
            yaw -= kTurn;
        else if (yaw - previous < -kHalf)
            yaw += kTurn;
    }
}

} // namespace foundation::animation
