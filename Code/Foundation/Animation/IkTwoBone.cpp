/*
 * Solves a limb in two moves: the mid bone opens or closes until the end point lies at the right
 * distance from the start, then the start bone swings it onto the target and twists the bend
 * toward the pole. An end bone outside the limb goes through SolveDetached, which places that bone
 * first and calls SolveTwoBone again with no end bone, so the detour happens once. BendSide picks
 * the bending plane when the limb is too straight to show one. The cache is rebuilt between steps
 * because later ones read the moved matrices.
 */
#include "Foundation/Animation/IkTwoBone.h"

#include "Foundation/Animation/IkMath.h"

#include <algorithm>

namespace foundation::animation {

using namespace core;

namespace {

// The pole and the end offset are checked only when in use, so leftover values in a disabled field
// do not refuse the request.
bool FiniteRequest(const TwoBoneIkSettings& s) noexcept
{
    return ik::IsFinite(s.target) && ik::IsFinite(s.weight) && (!s.hasPole || ik::IsFinite(s.pole)) &&
           (!s.hasEndOffset || ik::IsFinite(s.endOffset));
}

// The point the limb brings to the target: the end bone's origin, or the end offset carried by the
// mid bone when there is no end bone.
Float3 EndPoint(const ModelPoseCache& cache, int mid, int end, bool hasEnd, Float3 endOffset)
{
    return hasEnd ? ik::Position(cache.At(end)) : ik::TransformPoint(endOffset, cache.At(mid));
}

// FromAxisAngle(axis, atan2(y, x)). Without a pole the wanted bend is the current one, so y is
// a signed zero and x positive: atan2 then answers y itself and the half-angle's sine and cosine
// are y and 1, which are written here without the three library calls.
Quaternion TwistTurn(Float3 axis, float y, float x) noexcept
{
    if (y == 0.0f && x > 0.0f)
    {
        const float half = y * 0.5f;
        const Float3 n = Normalized(axis);
        return {n.x * half, n.y * half, n.z * half, 1.0f};
    }
    return Quaternion::FromAxisAngle(axis, std::atan2(y, x));
}

// Inverting the inverse bind matrix gives the bone's model matrix in the bind pose. The bone must
// exist, as the pointer is not checked.
Float4x4 BindModel(const Skeleton& skeleton, int bone) { return Inverse(skeleton.GetBone(bone)->inverseBindPose); }

} // namespace

IkResult SolveTwoBone(const Skeleton& skeleton, Span<Transform> localPoses, ModelPoseCache& cache,
                      const TwoBoneIkChain& chain, const TwoBoneIkSettings& settings)
{
    // The refusals are rare: GCC would otherwise guess every early return likely, call the
    // solve's body cold and leave its vector helpers (Cross, Normalized, Length) out of line.
    if (!FiniteRequest(settings)) [[unlikely]]
        return {};
    const Span<const Transform> pose = localPoses;
    const bool hasEnd = ik::IsValidBone(skeleton, pose, chain.end);
    const bool apart = hasEnd && !ik::IsBelow(skeleton, chain.end, chain.mid);
    if (!ik::IsValidBone(skeleton, pose, chain.start) || !ik::IsValidBone(skeleton, pose, chain.mid) ||
        !ik::IsBelow(skeleton, chain.mid, chain.start)) [[unlikely]]
        return {};
    if (!hasEnd && !settings.hasEndOffset) [[unlikely]]
        return {};
    if (apart) [[unlikely]]
    {
        // A separate end bone must be independent both ways: below the start bone the solve would
        // drag it along, and above it, placing the end would move the limb.
        if (chain.end == chain.start || chain.end == chain.mid || ik::IsBelow(skeleton, chain.end, chain.start) ||
            ik::IsBelow(skeleton, chain.start, chain.end))
            return {};
        ik::EnsureModel(skeleton, pose, cache);
        return ik::SolveDetached(skeleton, localPoses, cache, chain, settings);
    }

    ik::EnsureModel(skeleton, pose, cache);
    const Float3 a = ik::Position(cache.At(chain.start));
    const Float3 b = ik::Position(cache.At(chain.mid));
    const Float3 c = EndPoint(cache, chain.mid, chain.end, hasEnd, settings.endOffset);
    const Float3 t = settings.target;

    const float l1 = Length(b - a), l2 = Length(c - b), l = l1 + l2;
    // A segment without length has no direction to bend, and without weight nothing would change,
    // so only the present error is reported.
    if (l1 <= 1e-6f || l2 <= 1e-6f || settings.weight <= 0.0f) [[unlikely]]
    {
        const float error = Length(c - t);
        return {1, uint8_t(0.001f * l >= error), error};
    }

    const Transform keptStart = localPoses[uint64_t(chain.start)];
    const Transform keptMid = localPoses[uint64_t(chain.mid)];
    const Transform keptEnd = hasEnd ? localPoses[uint64_t(chain.end)] : Transform{};

    const float reach = Length(c - a);
    // A limb folded back onto its start has no start-to-end direction; the upper segment stands in
    // for it.
    const Float3 d = reach > 1e-6f * l ? Normalized(c - a) : Normalized(b - a);
    const Float3 bend = ik::BendSide(skeleton, cache, chain, settings, d, l1);
    // The knee's hinge: a positive angle about n, from the upper segment to the lower one, bends
    // toward the chosen side.
    const Float3 n = Normalized(Cross(d, bend));

    const float targetDistance = Length(t - a);
    // Unequal segments cannot bring the end closer than their difference; the small floor covers
    // equal ones.
    const float minReach = std::max(1e-4f * l, std::fabs(l1 - l2));
    // Stops at 99.5 percent of full length so the knee does not snap straight, unless the
    // animation is already straighter. With two 0.5 segments and a reach of 0.9, a target at 1.2
    // is solved for 0.995 and leaves an error of 0.205.
    const float maxReach = std::max(std::min(l, reach), 0.995f * l);
    const float wanted = targetDistance < minReach ? minReach : std::min(maxReach, targetDistance);

    // The law of cosines, (L1² + L2² − dc²) / (2·L1·L2), written as 1 − (dc − |L1 − L2|)(dc + |L1 − L2|) /
    // (2·L1·L2): equal in exact arithmetic, but a folded limb (dc = |L1 − L2|) then gives exactly 1
    // instead of a rounding error that acos turns into a visible knee swing.
    const float fold = std::fabs(l1 - l2);
    // With both segments 0.5 and a wanted distance of 0.7071, k is 1 - 0.5 / 0.5 = 0, a knee angle
    // of 90 degrees.
    float k = 1.0f - (wanted - fold) * (wanted + fold) / (2.0f * l1 * l2);
    k = std::min(1.0f, k);
    if (k < -1.0f)
        k = -1.0f;

    const Float3 u = Normalized(a - b);
    const Float3 v = LengthSquared(c - b) <= 1e-12f ? Float3::Zero : (c - b) / l2;
    // The signed knee angle now, measured about n. The mid bone turns by the difference only: from
    // 120 to 90 degrees is a turn of -30. A knee bent to the wrong side has a negative angle and
    // is carried across.
    const float current = std::atan2(Dot(n, Cross(u, v)), Dot(u, v));
    ik::TurnInModel(skeleton, localPoses, cache, chain.mid, Quaternion::FromAxisAngle(n, std::acos(k) - current));
    // Only the end point is read before the start bone's turn rebuilds the whole limb below it.
    cache.RebuildPath(skeleton, pose, chain.mid, hasEnd ? chain.end : chain.mid);

    const Float3 e = Normalized(EndPoint(cache, chain.mid, chain.end, hasEnd, settings.endOffset) - a);
    // Turning the mid bone does not move it, so the knee is still at b.
    const Float3 p = Normalized(ik::Across(b - a, e));
    // A target on the start bone gives no direction, so the limb keeps its own and does not swing.
    const Float3 toTarget = targetDistance > 1e-6f * l ? Normalized(t - a) : e;

    const Quaternion q1 = ik::FromTo(e, toTarget);
    // Where the knee points after the swing, flattened across the target line; this is the
    // reference the pole twist is measured from.
    const Float3 r = Normalized(ik::Across(RotateVector(q1, p), toTarget));
    Float3 wantedBend = r;
    if (settings.hasPole)
    {
        const Float3 w = ik::Across(settings.pole - a, toTarget);
        // A pole on the start-to-target line says nothing about the bend plane.
        if (Length(w) > 1e-4f * l)
            wantedBend = Normalized(w);
    }
    const Quaternion q2 = TwistTurn(toTarget, Dot(toTarget, Cross(r, wantedBend)), Dot(r, wantedBend));
    // The swing acts first and the twist second. The twist runs about the target line, so it moves
    // the knee around without taking the end off that line.
    ik::TurnInModel(skeleton, localPoses, cache, chain.start, q2 * q1);
    cache.RebuildFrom(skeleton, pose, chain.start);

    if (settings.matchRotation && hasEnd)
    {
        // Read after the start bone's rebuild, since the wanted model rotation has to be expressed
        // under the parent's new one.
        const Quaternion parent = ik::ParentModelRotation(skeleton, cache, chain.end);
        localPoses[uint64_t(chain.end)].rotation = Normalized(Inverse(parent) * settings.targetRotation);
        cache.RebuildFrom(skeleton, pose, chain.end);
    }

    if (settings.weight < 1.0f)
    {
        Quaternion& startRotation = localPoses[uint64_t(chain.start)].rotation;
        // Local rotations are blended, not positions, so at partial weight the end point generally
        // does not lie on a straight line to the target.
        startRotation = ik::BlendRotation(keptStart.rotation, startRotation, settings.weight);
        Quaternion& midRotation = localPoses[uint64_t(chain.mid)].rotation;
        midRotation = ik::BlendRotation(keptMid.rotation, midRotation, settings.weight);
        if (hasEnd)
        {
            Quaternion& endRotation = localPoses[uint64_t(chain.end)].rotation;
            endRotation = ik::BlendRotation(keptEnd.rotation, endRotation, settings.weight);
        }
        cache.RebuildFrom(skeleton, pose, chain.start);
    }

    // Taken after blending, so a partial weight shows up as error. The tolerance is a thousandth
    // of the limb's length.
    const float error = Length(EndPoint(cache, chain.mid, chain.end, hasEnd, settings.endOffset) - t);
    return {1, uint8_t(0.001f * l >= error), error};
}

namespace ik {

// Moves the separate end bone toward the target first, then makes the limb follow it. Expects a
// chain already checked by SolveTwoBone and a current cache.
IkResult SolveDetached(const Skeleton& skeleton, Span<Transform> localPoses, ModelPoseCache& cache,
                       const TwoBoneIkChain& chain, const TwoBoneIkSettings& settings)
{
    const Span<const Transform> pose = localPoses;
    const Float3 a = Position(cache.At(chain.start));
    const Float3 b = Position(cache.At(chain.mid));
    const Float3 e = Position(cache.At(chain.end));
    const Float3 t = settings.target;
    const float reach = Length(b - a) + Length(e - b);
    const float w = settings.weight < 0.0f ? 0.0f : std::min(1.0f, settings.weight);
    if (w <= 0.0f)
    {
        const float error = Length(e - t);
        return {1, uint8_t(0.001f * reach >= error), error};
    }

    // The point in the mid bone's space that has to meet the end bone. Without a given offset it
    // is the end bone's present place, which must be read before that bone is moved.
    const Float3 offset = settings.hasEndOffset ? settings.endOffset : TransformPoint(e, Inverse(cache.At(chain.mid)));
    Quaternion endRotation = Rotation(cache.At(chain.end));
    const Float4x4 parent = *ParentModelMatrix(skeleton, cache, chain.end);

    // The weight is spent here on the position: at 0.5 the end bone goes half of the way to the
    // target.
    const Float3 moved = e + (t - e) * w;
    if (settings.matchRotation)
        endRotation = BlendRotation(endRotation, settings.targetRotation, w);
    Transform& local = localPoses[uint64_t(chain.end)];
    local.position = TransformPoint(moved, Inverse(parent));
    local.rotation = Normalized(Inverse(Rotation(parent)) * endRotation);
    cache.RebuildFrom(skeleton, pose, chain.end);

    TwoBoneIkSettings follow = settings;
    // The limb aims at where the end bone now stands, not at the original target, so the two stay
    // joined at partial weight.
    follow.target = Position(cache.At(chain.end));
    follow.matchRotation = 0;
    // Full weight, because the end bone's move already contains it; applying it twice would leave
    // the limb behind.
    follow.weight = 1.0f;
    follow.hasEndOffset = 1;
    follow.endOffset = offset;
    const IkResult limb = SolveTwoBone(skeleton, localPoses, cache, TwoBoneIkChain{chain.start, chain.mid, -1}, follow);

    // Reports the worse of two gaps: the limb short of its end bone, or the end bone short of the
    // target.
    const float error = std::max(limb.error, Length(Position(cache.At(chain.end)) - t));
    return {1, uint8_t(0.001f * std::max(1e-6f, reach) >= error), error};
}

// Returns a direction across the start-to-end line, trying the current bend, then the bind pose,
// then the hinge axis, and finally an arbitrary but repeatable axis.
Float3 BendSide(const Skeleton& skeleton, const ModelPoseCache& cache, const TwoBoneIkChain& chain,
                const TwoBoneIkSettings& settings, Float3 direction, float upperLength)
{
    const Float3 d = direction;
    // A bend under one percent of the upper segment is too small to trust for a direction; for a
    // length of 0.5 that is 0.005.
    const float h = 0.01f * upperLength;
    const Float3 a = Position(cache.At(chain.start));
    const Float3 b = Position(cache.At(chain.mid));
    const Float3 current = Across(b - a, d);
    if (Length(current) > h)
        return Normalized(current);

    const Quaternion startRotation = Rotation(cache.At(chain.start));
    const bool bindEnd = settings.hasEndOffset || skeleton.GetBone(chain.end) != nullptr;
    if (bindEnd)
    {
        const Float4x4 bindStart = BindModel(skeleton, chain.start);
        const Float4x4 bindMid = BindModel(skeleton, chain.mid);
        const Float3 ab = Position(bindStart), bb = Position(bindMid);
        const Float3 cb = settings.hasEndOffset ? TransformPoint(settings.endOffset, bindMid)
                                                : Position(BindModel(skeleton, chain.end));
        const Float3 bindDirection = Normalized(cb - ab);
        // Normalized yields length 1 or 0, so this rejects a bind pose whose start and end
        // coincide.
        if (Length(bindDirection) > 0.5f)
        {
            const Float3 bindBend = Across(bb - ab, bindDirection);
            if (Length(bindBend) > h)
            {
                // Takes the bind bend back into the start bone's space and out again by its
                // current rotation, so it follows the limb.
                const Quaternion toNow = startRotation * Inverse(Rotation(bindStart));
                const Float3 v = Across(RotateVector(toNow, bindBend), d);
                const float length = Length(v);
                // The carried bend can end up along the limb's present direction, where it says
                // nothing about a side.
                if (length > h)
                    return LengthSquared(v) <= 1e-12f ? Float3::Zero : v / length;
            }
        }
    }

    if (LengthSquared(settings.hingeAxis) > 1e-12f)
    {
        const Float3 hinge = RotateVector(startRotation, settings.hingeAxis / Length(settings.hingeAxis));
        // Crossing in this order makes the solver's axis, direction times bend, come out along the
        // hinge, so the knee folds in the hinge's positive sense.
        const Float3 c = Cross(hinge, d);
        if (LengthSquared(c) > 1e-8f)
            return Normalized(Across(c, d));
    }
    return LeastAlignedAcross(d);
}

} // namespace ik

} // namespace foundation::animation
