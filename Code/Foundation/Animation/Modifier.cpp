#include "Foundation/Animation/Modifier.h"

#include <cstring>

namespace foundation::animation {

using namespace core;

void ModelPoseCache::Reserve(uint64_t bones)
{
    m_model.Reserve(bones);
    m_affected.Reserve(bones);
    m_pending.Reserve(bones);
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
    const Span<const int> order = skeleton.HierarchicalOrder();
    if (order.IsEmpty())
        return;
    m_affected.Resize(uint64_t(count));
    m_pending.Resize(uint64_t(count));
    // Solvers call this a few times per limb on every frame, for a subtree of a handful of bones:
    // the walk goes down the child lists from `bone` (each bone after its parent, as in the
    // hierarchical order the lists were built with) instead of over the whole order. The marks
    // keep a parent cycle from being walked twice; every bone enters the pending stack at most
    // once, from its one parent, so the stack never holds more than the bone count.
    uint8_t* affected = m_affected.Data();
    std::memset(affected, 0, uint64_t(count));
    int* pending = m_pending.Data();
    const Bone* bones = skeleton.Bones().Data();
    const Span<Float4x4> model = m_model;
    int top = 0;
    pending[top++] = bone;
    while (top > 0)
    {
        const int e = pending[--top];
        if (affected[e])
            continue;
        affected[e] = 1;
        skeleton.ComputeBoneWorldPose(e, local, model);
        const Bone& b = bones[e];
        const int* children = b.children.Data();
        // Pushed in reverse, so siblings are rebuilt in ascending order.
        for (uint64_t i = b.children.Size(); i-- > 0;)
        {
            const int child = children[i];
            if (uint32_t(child) < uint32_t(count) && !affected[child] && bones[child].parent == e && top < count)
                pending[top++] = child;
        }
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
