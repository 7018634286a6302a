/*
 * Measures the animated feet, turns ground heights into smoothed plant factors and offsets, lowers
 * the pelvis, and then hands the planted legs to SolveTwoBone. The feet are measured before the
 * pelvis moves, because their targets must not sink with it. The state advances before the weight
 * is looked at, so it keeps following the ground while the effect is faded out. Legs, counts and
 * up are checked before anything is written.
 */
#include "Foundation/Animation/IkFoot.h"

#include "Foundation/Animation/IkMath.h"

#include <algorithm>

namespace foundation::animation {

using namespace core;

namespace {

bool FootLegValid(const Skeleton& skeleton, Span<const Transform> pose, const FootIkLeg& leg)
{
    if (!ik::IsValidBone(skeleton, pose, leg.thigh) || !ik::IsValidBone(skeleton, pose, leg.shin) ||
        !ik::IsValidBone(skeleton, pose, leg.foot))
        return false;
    if (!ik::IsBelow(skeleton, leg.shin, leg.thigh) || leg.foot == leg.shin || leg.foot == leg.thigh ||
        ik::IsBelow(skeleton, leg.thigh, leg.foot))
        return false;
    // A foot that hangs below the thigh but not below the shin is refused: turning the thigh would
    // carry it along, so it is neither part of the limb nor independent of it.
    return ik::IsBelow(skeleton, leg.foot, leg.shin) || !ik::IsBelow(skeleton, leg.foot, leg.thigh);
}

bool GroundUsable(const FootGround& g) { return ik::IsFinite(g.point) && ik::IsFinite(g.normal); }

// Exponential approach, independent of how time is cut into frames. At rate 20 and a step of 1/60
// second, 1 - exp(-0.333) closes about 28 percent of the gap; a rate or step of 0 freezes the
// value.
struct Smoother
{
    float step;
    float raiseRate;
    float lowerRate;

    float operator()(float current, float target) const
    {
        const float rate = target > current ? raiseRate : lowerRate;
        return current + (target - current) * (1.0f - std::exp(-rate * step));
    }
};

float NonNegative(float v) { return v > 0.0f ? v : 0.0f; }

} // namespace

FootIkResult SolveFootIk(const Skeleton& skeleton, Span<Transform> localPoses, ModelPoseCache& cache, int pelvis,
                         Span<const FootIkLeg> legs, Span<const FootGround> grounds, const FootIkSettings& settings,
                         FootIkState& state, float dt)
{
    const Span<const Transform> pose = localPoses;
    const uint64_t count = legs.Size();
    if (count < 1 || count > kMaxFootIkLegs || grounds.Size() != count)
        return {};
    if (!(LengthSquared(settings.up) >= 1e-12f))
        return {};
    for (const FootIkLeg& leg : legs)
    {
        if (!FootLegValid(skeleton, pose, leg))
            return {};
    }

    ik::EnsureModel(skeleton, pose, cache);
    FootIkResult result;
    result.solved = 1;
    const Float3 u = Normalized(settings.up);

    Float3 feet[kMaxFootIkLegs];
    Quaternion footRotations[kMaxFootIkLegs];
    Float3 detachedOffsets[kMaxFootIkLegs];
    bool detached[kMaxFootIkLegs] = {};
    bool usable[kMaxFootIkLegs] = {};
    for (uint64_t i = 0; i < count; ++i)
    {
        const FootIkLeg& leg = legs[i];
        feet[i] = ik::Position(cache.At(leg.foot));
        footRotations[i] = ik::Rotation(cache.At(leg.foot));
        detached[i] = !ik::IsBelow(skeleton, leg.foot, leg.shin);
        // Remembers where the ankle sits in the shin's space while both are still animated; the
        // pelvis drop may later move the shin without the foot.
        if (detached[i])
            detachedOffsets[i] = ik::TransformPoint(feet[i], Inverse(cache.At(leg.shin)));
        usable[i] = GroundUsable(grounds[i]);
    }

    const Smoother smooth{std::max(0.0f, dt), NonNegative(settings.raiseRate), NonNegative(settings.lowerRate)};
    float drop = 0.0f;
    for (uint64_t i = 0; i < count; ++i)
    {
        // Without usable ground both targets stay 0, so a planted foot is released gradually
        // through the smoothing.
        float plantTarget = 0.0f, offsetTarget = 0.0f;
        if (grounds[i].hit && usable[i])
        {
            const float height = Dot(u, feet[i]) - settings.groundHeight;
            // With liftHeight 0.15, a foot at 0.15 gives lift 0 and plant 1, at 0.225 plant 0.5,
            // and at 0.30 plant 0. The lower bound on the divisor keeps a zero liftHeight from
            // dividing by zero.
            const float lift = (height - settings.liftHeight) / std::max(1e-4f, settings.liftHeight);
            plantTarget = 1.0f - lift < 0.0f ? 0.0f : std::min(1.0f, 1.0f - lift);
            offsetTarget = Dot(u, grounds[i].point) - settings.groundHeight;
        }
        // The first solve takes the targets as they are, since there is no earlier value to ease
        // from.
        if (state.initialized)
        {
            state.footOffsets[i] = smooth(state.footOffsets[i], offsetTarget);
            state.plants[i] = smooth(state.plants[i], plantTarget);
        }
        else
        {
            state.footOffsets[i] = offsetTarget;
            state.plants[i] = plantTarget;
        }
        // Starts from 0, so raised ground never lifts the pelvis. Offsets of -0.2 fully planted
        // and -0.4 planted at 0.25 count as -0.2 and -0.1, giving a drop of -0.2.
        drop = std::min(drop, state.plants[i] * state.footOffsets[i]);
    }
    const float lowest = -NonNegative(settings.pelvisDropMax);
    const float pelvisTarget = std::max(lowest, drop);
    state.pelvisOffset = state.initialized ? smooth(state.pelvisOffset, pelvisTarget) : pelvisTarget;
    state.initialized = 1;
    result.pelvisOffset = state.pelvisOffset;

    const float w = settings.weight < 0.0f ? 0.0f : std::min(1.0f, settings.weight);
    if (w <= 0.0f)
        return result;

    if (state.pelvisOffset != 0.0f && ik::IsValidBone(skeleton, pose, pelvis))
    {
        const Float3 move = u * (state.pelvisOffset * w);
        const Float4x4& parent = *ik::ParentModelMatrix(skeleton, cache, pelvis);
        // The move is a displacement, so only the parent's axes are undone and its translation is
        // left out.
        localPoses[uint64_t(pelvis)].position = localPoses[uint64_t(pelvis)].position +
                                                ik::TransformDirection(move, Inverse(parent));
        // The legs below must see the lowered hips before they are solved.
        cache.RebuildFrom(skeleton, pose, pelvis);
    }

    for (uint64_t i = 0; i < count; ++i)
    {
        const float legWeight = state.plants[i] * w;
        // A leg whose ground could not be read stays as animated.
        if (!(legWeight > 0.0f) || !usable[i])
            continue;
        const Float3 normal = grounds[i].normal;
        // A normal too short to give a direction counts as flat ground.
        const Float3 n = LengthSquared(normal) > 1e-12f ? Normalized(normal) : u;
        const float slope = ik::ClampedAcos(Dot(u, n));
        const Float3 across = Cross(u, n);
        Quaternion tilt = Quaternion::Identity;
        // The turn from up to the normal is cut at maxTilt: on a 45 degree slope with a 30 degree
        // limit, the foot turns 30.
        if (slope > 1e-5f && LengthSquared(across) > 1e-12f)
            tilt = Quaternion::FromAxisAngle(Normalized(across), std::min(NonNegative(settings.maxTilt), slope));

        TwoBoneIkSettings limb;
        // Starts from the animated foot position, so the knee bends to make up for the pelvis
        // drop.
        limb.target = feet[i] + u * state.footOffsets[i];
        limb.matchRotation = 1;
        limb.targetRotation = tilt * footRotations[i];
        limb.hingeAxis = legs[i].hingeAxis;
        limb.weight = legWeight;
        // For a foot apart from the leg, this passes the ankle point saved before the drop; the
        // solver would otherwise derive it from the shin's moved position.
        limb.hasEndOffset = detached[i] ? 1 : 0;
        limb.endOffset = detached[i] ? detachedOffsets[i] : Float3::Zero;
        const FootIkLeg& leg = legs[i];
        result.legErrors[i] =
            SolveTwoBone(skeleton, localPoses, cache, TwoBoneIkChain{leg.thigh, leg.shin, leg.foot}, limb).error;
    }
    return result;
}

} // namespace foundation::animation
