// The pieces every inverse kinematics solver shares: reading positions and rotations out of
// model-space matrices, the shortest turn between two directions, the rotation blend that fades a
// solve in, the bounded ancestor walk, and turning one bone in model space by rewriting its local
// rotation.
//
// Everything is single precision in the animator's model space, row-vector matrices (Float4x4.h).
// Safe normalisation (core::Normalized) gives zero for a vector of squared length at most 1e-12 and
// the identity for such a quaternion, so degenerate geometry turns into "no turn", never NaN.
//
// The pose helpers read a skeleton, a local pose and its ModelPoseCache; none of them keeps the
// cache current by itself: whoever rewrites a local transform calls RebuildFrom for that bone
// before reading any matrix at or below it.
//
// Threads: pure functions over the caller's data; any thread, one pose per thread.
#pragma once

#include "Foundation/Animation/Modifier.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Quaternion.h"

#include <cmath>

namespace foundation::animation::ik {

inline core::Float3 Position(const core::Float4x4& m) noexcept { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }

// The rotation Decompose extracts, identity for a matrix with a zero basis row.
inline core::Quaternion Rotation(const core::Float4x4& m) noexcept
{
    core::Float3 translation, scale;
    core::Quaternion rotation;
    core::Decompose(m, translation, rotation, scale);
    return rotation;
}

inline core::Float3 TransformPoint(core::Float3 p, const core::Float4x4& m) noexcept
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

inline core::Float3 TransformDirection(core::Float3 d, const core::Float4x4& m) noexcept
{
    return {d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0], d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
            d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
}

// v without its component along the unit direction d.
constexpr core::Float3 Across(core::Float3 v, core::Float3 d) noexcept { return v - d * core::Dot(d, v); }

// The world axis least aligned with d (X, then Y, then Z on ties), made perpendicular to d and
// normalised: the fallback across-direction whenever geometry gives none.
inline core::Float3 LeastAlignedAcross(core::Float3 d) noexcept
{
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    core::Float3 e = core::Float3::UnitZ;
    if (ax <= ay && ax <= az)
        e = core::Float3::UnitX;
    else if (ay <= az)
        e = core::Float3::UnitY;
    return core::Normalized(Across(e, d));
}

// The rotation blend of o toward n by s: the shorter arc, lerped and renormalised when nearly
// parallel, spherical (and not renormalised) otherwise.
inline core::Quaternion BlendRotation(core::Quaternion o, core::Quaternion n, float s) noexcept
{
    return core::Slerp(o, n, s);
}

// The angle of a cosine clamped to [-1, 1], so rounding never yields NaN.
inline float ClampedAcos(float c) noexcept { return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c)); }

// The shortest rotation taking unit vector `from` onto unit vector `to`; for opposite vectors a half
// turn about the least-aligned axis across `from`.
core::Quaternion FromTo(core::Float3 from, core::Float3 to) noexcept;

inline bool IsFinite(float v) noexcept { return std::isfinite(v); }
inline bool IsFinite(core::Float3 v) noexcept { return IsFinite(v.x) && IsFinite(v.y) && IsFinite(v.z); }

// Non-negative, below the skeleton's bone count and below the pose's size.
inline bool IsValidBone(const Skeleton& skeleton, core::Span<const core::Transform> localPoses, int bone) noexcept
{
    return bone >= 0 && bone < skeleton.BoneCount() && uint64_t(bone) < localPoses.Size();
}

// Builds the cache when it does not hold exactly one matrix per bone.
void EnsureModel(const Skeleton& skeleton, core::Span<const core::Transform> localPoses, ModelPoseCache& cache);

// True when `ancestor` lies above `bone`. The walk compares at most BoneCount() + 1 parents, so a
// cyclic hierarchy answers false instead of looping; a bone is not its own ancestor.
bool IsBelow(const Skeleton& skeleton, int bone, int ancestor) noexcept;

// The model matrix a bone's local transform is applied to: its parent's cached matrix, or its
// rootParentMatrix when the parent is negative or out of range. Null for a bone that does not exist.
const core::Float4x4* ParentModelMatrix(const Skeleton& skeleton, const ModelPoseCache& cache, int bone) noexcept;

// The rotation of ParentModelMatrix; the identity for a bone that does not exist.
core::Quaternion ParentModelRotation(const Skeleton& skeleton, const ModelPoseCache& cache, int bone) noexcept;

// Turns `bone` by `turn` in model space by rewriting its local rotation. The cache is left as it
// was; the caller rebuilds from the bone. `bone` must index `localPoses`.
void TurnInModel(const Skeleton& skeleton, core::Span<core::Transform> localPoses, const ModelPoseCache& cache, int bone,
                 core::Quaternion turn);

} // namespace foundation::animation::ik
