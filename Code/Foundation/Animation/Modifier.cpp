#include "Foundation/Animation/Modifier.h"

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
    for (uint8_t& mark : m_affected)
        mark = 0;
    m_affected[uint64_t(bone)] = 1;
    const Array<Bone>& bones = skeleton.Bones();
    for (int e : skeleton.HierarchicalOrder())
    {
        if (e < 0 || e >= count)
            continue;
        const int parent = bones[uint64_t(e)].parent;
        if (e != bone && !(parent >= 0 && parent < count && m_affected[uint64_t(parent)]))
            continue;
        m_affected[uint64_t(e)] = 1;
        skeleton.ComputeBoneWorldPose(e, local, m_model);
    }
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
