/*
 * Computes shortest turns, walks the bone hierarchy and rewrites local rotations for model-space
 * turns. The functions that take a cache trust its matrices to match the local pose.
 */
#include "Foundation/Animation/IkMath.h"

namespace foundation::animation::ik {

using namespace core;

Quaternion FromTo(Float3 from, Float3 to) noexcept
{
    const float d = Dot(from, to);
    if (d >= 0.9999999f)
        return Quaternion::Identity;
    if (d <= -0.9999999f)
        return Quaternion::FromAxisAngle(LeastAlignedAcross(from), 3.1415927f);
    const Float3 c = Cross(from, to);
    // The cross product and 1 + cosine are the half-angle quaternion scaled by 2 cos(angle / 2),
    // so normalising is enough and no trigonometry is needed. Near a half turn both parts vanish,
    // hence the separate case above.
    return Normalized(Quaternion{c.x, c.y, c.z, 1.0f + d});
}

void EnsureModel(const Skeleton& skeleton, Span<const Transform> localPoses, ModelPoseCache& cache)
{
    // Only the size is compared; a cache of the right size with outdated matrices is not rebuilt.
    if (cache.Model().Size() != uint64_t(skeleton.BoneCount()))
        cache.Build(skeleton, localPoses);
}

bool IsBelow(const Skeleton& skeleton, int bone, int ancestor) noexcept
{
    const Bone* b = skeleton.GetBone(bone);
    int steps = 0;
    while (b && b->parent >= 0)
    {
        if (++steps > skeleton.BoneCount())
            return false;
        if (b->parent == ancestor)
            return true;
        b = skeleton.GetBone(b->parent);
    }
    return false;
}

const Float4x4* ParentModelMatrix(const Skeleton& skeleton, const ModelPoseCache& cache, int bone) noexcept
{
    const Bone* b = skeleton.GetBone(bone);
    if (!b)
        return nullptr;
    // An out-of-range parent counts as none, as it does when the cache is built.
    if (b->parent < 0 || uint64_t(b->parent) >= cache.Model().Size())
        return &b->rootParentMatrix;
    return &cache.At(b->parent);
}

Quaternion ParentModelRotation(const Skeleton& skeleton, const ModelPoseCache& cache, int bone) noexcept
{
    const Float4x4* parent = ParentModelMatrix(skeleton, cache, bone);
    return parent ? Rotation(*parent) : Quaternion::Identity;
}

void TurnInModel(const Skeleton& skeleton, Span<Transform> localPoses, const ModelPoseCache& cache, int bone,
                 Quaternion turn)
{
    Transform& local = localPoses[uint64_t(bone)];
    const Quaternion p = ParentModelRotation(skeleton, cache, bone);
    // The model rotation is p * local, and turn * p * local is wanted, so the turn is carried into
    // the parent's space. Renormalising stops drift over repeated turns.
    local.rotation = Normalized(Inverse(p) * turn * p * local.rotation);
}

} // namespace foundation::animation::ik
