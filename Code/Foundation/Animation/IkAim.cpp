/*
 * Checks the whole request first, then walks the chain from root to tip. A bone with a share turns
 * the last bone's aim part of the way toward the clamped target direction, and the cache is
 * rebuilt from that bone, so the next one measures what is still missing. The up twist comes after
 * the aim because it must not disturb it, and the weight comes last, blending with rotations saved
 * before the first turn. Matrices are read from the cache, so a rewritten rotation counts only
 * after RebuildFrom.
 */
#include "Foundation/Animation/IkAim.h"

#include "Foundation/Animation/IkMath.h"

#include <algorithm>

namespace foundation::animation {

using namespace core;

namespace {

bool AimRequestValid(const Skeleton& skeleton, Span<const Transform> pose, Span<const int> bones,
                     Span<const float> shares, const AimIkSettings& settings)
{
    if (bones.Size() < 1 || bones.Size() > kMaxAimBones)
        return false;
    if (!shares.IsEmpty() && shares.Size() != bones.Size())
        return false;
    if (!ik::IsFinite(settings.target) || (settings.hasUp && !ik::IsFinite(settings.up)))
        return false;
    // Written as a negated comparison so that a NaN axis is refused too; anything shorter than
    // 1e-6 would normalise to zero.
    if (!(LengthSquared(settings.aimAxis) >= 1e-12f))
        return false;
    for (uint64_t i = 0; i < bones.Size(); ++i)
    {
        if (!ik::IsValidBone(skeleton, pose, bones[i]))
            return false;
        // Bones between two chain entries may be skipped, but a repeated bone fails, since a bone
        // is not below itself. This order also lets one rebuild from bones[0] refresh the whole
        // chain.
        if (i > 0 && !ik::IsBelow(skeleton, bones[i], bones[i - 1]))
            return false;
    }
    return true;
}

// Captured before any bone turns, so the cone is measured from the animation and not from a
// half-solved pose.
struct AimFrame
{
    Float3 target;
    Float3 axis;     // the normalised aim axis in the last bone's space
    Float3 animDir;  // the animated aim direction
    float maxAngle;  // never negative
};

Float3 CurrentAim(const ModelPoseCache& cache, int last, Float3 axis)
{
    return Normalized(RotateVector(ik::Rotation(cache.At(last)), axis));
}

// Toward the target from `from`, held within maxAngle of the animated direction.
Float3 ClampedAim(const AimFrame& f, Float3 from)
{
    const Float3 v = f.target - from;
    // A target sitting on the bone gives no direction, so the animated aim is kept.
    if (Length(v) <= 1e-6f)
        return f.animDir;
    const Float3 t = Normalized(v);
    const float angle = ik::ClampedAcos(Dot(t, f.animDir));
    if (f.maxAngle >= angle)
        return t;
    const Float3 c = Cross(f.animDir, t);
    // The cross product vanishes when the target lies directly behind the aim; any axis across the
    // aim then serves. With a limit of 60 degrees and a target 90 degrees away, the aim turns 60
    // and the remaining 30 show up as error.
    const Float3 axis = LengthSquared(c) > 1e-12f ? Normalized(c) : ik::LeastAlignedAcross(f.animDir);
    return RotateVector(Quaternion::FromAxisAngle(axis, f.maxAngle), f.animDir);
}

} // namespace

IkResult SolveAim(const Skeleton& skeleton, Span<Transform> localPoses, ModelPoseCache& cache, Span<const int> bones,
                  Span<const float> shares, const AimIkSettings& settings)
{
    // A read-only view of the same transforms, so the rebuilds below see the rotations written
    // through localPoses.
    const Span<const Transform> pose = localPoses;
    if (!AimRequestValid(skeleton, pose, bones, shares, settings))
        return {};
    ik::EnsureModel(skeleton, pose, cache);
    const uint64_t count = bones.Size();
    const int last = bones[count - 1];
    const Float3 axis = Normalized(settings.aimAxis);

    // A zero, negative or NaN weight leaves the pose alone and only measures the error.
    if (settings.weight > 0.0f)
    {
        const Quaternion animated = ik::Rotation(cache.At(last));
        // A negative limit would turn the aim away from the target.
        const AimFrame frame{settings.target, axis, Normalized(RotateVector(animated, axis)),
                             settings.maxAngle > 0.0f ? settings.maxAngle : 0.0f};
        const Float3 animUp = RotateVector(animated, settings.upAxis);

        Quaternion kept[kMaxAimBones];
        for (uint64_t i = 0; i < count; ++i)
            kept[i] = localPoses[uint64_t(bones[i])].rotation;

        for (uint64_t i = 0; i < count; ++i)
        {
            float share = 1.0f;
            if (shares.IsEmpty())
            {
                if (i + 1 < count)
                    continue;
            }
            else
            {
                share = shares[i];
                if (!(share > 0.0f))
                    continue;
                share = std::min(1.0f, share);
            }
            // Turning a bone higher up also moves the last bone, so the wanted direction is worked
            // out again from its new position.
            const Float3 want = ClampedAim(frame, ik::Position(cache.At(last)));
            const Quaternion q = ik::FromTo(CurrentAim(cache, last, axis), want);
            // The share applies to the turn still left: shares 0.5, 0.5 and 1 split a 40 degree
            // turn into about 20, 10 and 10.
            ik::TurnInModel(skeleton, localPoses, cache, bones[i], ik::BlendRotation(Quaternion::Identity, q, share));
            cache.RebuildFrom(skeleton, pose, bones[i]);
        }

        const Float3 aimNow = CurrentAim(cache, last, axis);
        // Both up directions are flattened across the aim, so the angle between them is pure
        // twist. An up that runs along the aim leaves nothing to measure and the twist is skipped.
        const Float3 wantedUp = ik::Across(settings.hasUp ? settings.up : animUp, aimNow);
        if (LengthSquared(wantedUp) > 1e-10f)
        {
            const Float3 upNow = ik::Across(RotateVector(ik::Rotation(cache.At(last)), settings.upAxis), aimNow);
            if (LengthSquared(upNow) > 1e-10f)
            {
                const Float3 u1 = Normalized(upNow), u2 = Normalized(wantedUp);
                const float twist = std::atan2(Dot(aimNow, Cross(u1, u2)), Dot(u1, u2));
                ik::TurnInModel(skeleton, localPoses, cache, last, Quaternion::FromAxisAngle(aimNow, twist));
                cache.RebuildFrom(skeleton, pose, last);
            }
        }

        if (settings.weight < 1.0f)
        {
            for (uint64_t i = 0; i < count; ++i)
            {
                Quaternion& rotation = localPoses[uint64_t(bones[i])].rotation;
                rotation = ik::BlendRotation(kept[i], rotation, settings.weight);
            }
            cache.RebuildFrom(skeleton, pose, bones[0]);
        }
    }

    // Measured on the final pose, so the cone limit, shares and a partial weight all count toward
    // the error.
    const Float3 v = settings.target - ik::Position(cache.At(last));
    const float error = Length(v) <= 1e-6f ? 0.0f : ik::ClampedAcos(Dot(CurrentAim(cache, last, axis), Normalized(v)));
    return {1, uint8_t(0.001f >= error), error};
}

} // namespace foundation::animation
