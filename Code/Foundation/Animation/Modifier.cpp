#include "Foundation/Animation/Modifier.h"

#include <cstring>

namespace foundation::animation {

using namespace core;

void ModelPoseCache::Reserve(uint64_t bones)
{
    m_model.Reserve(bones);
    m_affected.Reserve(bones);
}

void ModelPoseCache::Build(const Skeleton& skeleton, Span<const Transform> local)
{
    m_model.Resize(uint64_t(skeleton.BoneCount()));
    skeleton.ComputeWorldPoses(local, m_model);
    ++m_fullBuilds;
}

void ModelPoseCache::RebuildFrom(const Skeleton& skeleton, Span<const Transform> local, int bone)
{
    const int count = skeleton.BoneCount();
    if (bone < 0 || bone >= count || m_model.Size() != uint64_t(count))
        return;
    m_affected.Resize(uint64_t(count));
    // Solvers call this a few times per limb on every frame: the walk reads through raw pointers,
    // every index checked against the bone count once.
    uint8_t* affected = m_affected.Data();
    std::memset(affected, 0, uint64_t(count));
    affected[bone] = 1;
    const Bone* bones = skeleton.Bones().Data();
    const Span<const int> order = skeleton.HierarchicalOrder();
    const Span<Float4x4> model = m_model;
    for (const int e : order)
    {
        if (uint32_t(e) >= uint32_t(count))
            continue;
        const int parent = bones[e].parent;
        if (e != bone && !(uint32_t(parent) < uint32_t(count) && affected[parent]))
            continue;
        affected[e] = 1;
        skeleton.ComputeBoneWorldPose(e, local, model);
    }
}

void ModelPoseCache::RebuildPath(const Skeleton& skeleton, Span<const Transform> local, int top, int bone)
{
    const int count = skeleton.BoneCount();
    if (top < 0 || top >= count || m_model.Size() != uint64_t(count))
        return;
    // The way up from `bone`, then down again: a bone not below `top` gives `top` alone.
    int path[kMaxPathBones];
    int length = 0;
    const Bone* bones = skeleton.Bones().Data();
    for (int b = bone; b != top; b = bones[b].parent)
    {
        if (uint32_t(b) >= uint32_t(count) || length == kMaxPathBones)
        {
            length = 0;
            break;
        }
        path[length++] = b;
    }
    const Span<Float4x4> model = m_model;
    skeleton.ComputeBoneWorldPose(top, local, model);
    while (length > 0)
        skeleton.ComputeBoneWorldPose(path[--length], local, model);
}

void PoseModifierStack::Add(IPoseModifier* modifier, int order)
{
    if (!modifier || Contains(modifier))
        return;
    uint64_t at = 0;
    while (at < m_entries.Size() && m_entries[at].order <= order)
        ++at;
    m_entries.Insert(at, Entry{modifier, order});
}

void PoseModifierStack::Remove(IPoseModifier* modifier)
{
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
    {
        if (m_entries[i].modifier == modifier)
        {
            m_entries.RemoveAt(i);
            return;
        }
    }
}

bool PoseModifierStack::Contains(const IPoseModifier* modifier) const noexcept
{
    for (const Entry& entry : m_entries)
    {
        if (entry.modifier == modifier)
            return true;
    }
    return false;
}

void PoseModifierStack::Apply(const Skeleton& skeleton, Span<Transform> localPoses)
{
    if (m_entries.IsEmpty())
        return;
    m_model.Build(skeleton, localPoses);
    for (const Entry& entry : m_entries)
        entry.modifier->Apply(skeleton, localPoses, m_model);
}

} // namespace foundation::animation
