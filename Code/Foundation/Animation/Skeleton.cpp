/*
 * Derives lookup lists from each bone's parent index and name, then uses them to turn
 * parent-relative transforms into model-space and skinning matrices. FindRootBones has to run
 * before BuildChildIndices, because the breadth-first walk that ends it starts at the root list
 * and follows the child lists. Once a parent index changes, both must run again. The matrix
 * functions share ComputeBoneWorldPose, which reads the parent's result from the same array it
 * writes to, so the order of the bones matters.
 */
#include "Foundation/Animation/Skeleton.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <cstring>

namespace foundation::animation {

using namespace core;

namespace {

// Expects an empty array: EmplaceBack appends, so an index equals its position only when numbering
// starts at slot 0. A negative count becomes 0 before the cast to uint64_t would turn it into a
// huge reservation.
void MakeBones(Array<Bone>& bones, int boneCount)
{
    const int count = boneCount > 0 ? boneCount : 0;
    bones.Reserve(uint64_t(count));
    for (int i = 0; i < count; ++i)
        bones.EmplaceBack().index = i;
}

// pose.ToMatrix() * parent, written out: the local rows are formed in registers and each output
// row is summed as four-wide rows of the parent, in the same order and with the same zero and one
// terms as the general product, so the result is bit for bit the product's. Every pose refresh
// and every limb solve goes through here once per bone. The parent is read whole before `out` is
// written, so the two may be the same matrix.
using Row = float __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Row Splat(float v) noexcept { return Row{v, v, v, v}; }

[[gnu::always_inline]] inline Row LoadRow(const float* p) noexcept
{
    Row r;
    // memcpy lets `p` have any alignment, which reading through a Row pointer would not.
    std::memcpy(&r, p, sizeof r);
    return r;
}

// The rotation formulas assume a unit quaternion. Scale multiplies whole rows, so it acts before
// the rotation. For a quarter turn about z (z = w = 0.7071) with scale.x = 2, the first local row
// is (0, 2, 0).
void StoreLocalTimesParent(const Transform& pose, const Float4x4& parent, Float4x4& out) noexcept
{
    const float x = pose.rotation.x, y = pose.rotation.y, z = pose.rotation.z, w = pose.rotation.w;
    const Float3 s = pose.scale;
    const Row p0 = LoadRow(parent.m[0]), p1 = LoadRow(parent.m[1]), p2 = LoadRow(parent.m[2]),
              p3 = LoadRow(parent.m[3]);
    // Adding to +0 turns a sum of negative zeros into +0; dropping this term could flip the sign
    // bit of a zero result.
    const Row zero = Splat(0.0f);
    const auto row = [&](float a0, float a1, float a2, float a3) {
        return zero + Splat(a0) * p0 + Splat(a1) * p1 + Splat(a2) * p2 + Splat(a3) * p3;
    };
    const Row r0 = row((1.0f - 2.0f * (y * y + z * z)) * s.x, 2.0f * (x * y + w * z) * s.x,
                       2.0f * (x * z - w * y) * s.x, 0.0f);
    const Row r1 = row(2.0f * (x * y - w * z) * s.y, (1.0f - 2.0f * (x * x + z * z)) * s.y,
                       2.0f * (y * z + w * x) * s.y, 0.0f);
    const Row r2 = row(2.0f * (x * z + w * y) * s.z, 2.0f * (y * z - w * x) * s.z,
                       (1.0f - 2.0f * (x * x + y * y)) * s.z, 0.0f);
    // The factor 1 brings in the parent's translation row. The three rows above pass 0 there, so
    // axes are rotated and scaled but never moved.
    const Row r3 = row(pose.position.x, pose.position.y, pose.position.z, 1.0f);
    std::memcpy(out.m[0], &r0, sizeof r0);
    std::memcpy(out.m[1], &r1, sizeof r1);
    std::memcpy(out.m[2], &r2, sizeof r2);
    std::memcpy(out.m[3], &r3, sizeof r3);
}

} // namespace

Skeleton::Skeleton(int boneCount) { MakeBones(m_bones, boneCount); }

void Skeleton::ClearForReload(int boneCount)
{
    // The bones go first because MakeBones appends. The lists below hold indices into the old
    // bones and stay empty until the Build and Find methods run again.
    m_bones.Clear();
    m_rootBones.Clear();
    m_hierarchicalOrder.Clear();
    m_nameToIndex.Clear();
    m_name.Clear();
    MakeBones(m_bones, boneCount);
}

// Answers from the map as BuildNameMap last left it, so a bone renamed since then is still found
// under its old name only.
int Skeleton::FindBone(StringView name) const
{
    if (name.Size() == 0 || m_nameToIndex.IsEmpty())
        return -1;
    const int* index = m_nameToIndex.Find(String(name));
    return index ? *index : -1;
}

void Skeleton::BuildNameMap()
{
    m_nameToIndex.Clear();
    for (const Bone& bone : m_bones)
    {
        // Unnamed bones stay out of the map. A repeated name overwrites the earlier entry: if
        // bones 2 and 5 share one, the lookup gives 5.
        if (bone.name.Size() != 0)
            m_nameToIndex.InsertOrAssign(bone.name, bone.index);
    }
}

void Skeleton::FindRootBones()
{
    m_rootBones.Clear();
    for (const Bone& bone : m_bones)
    {
        // Only negative parents count here. In a 10-bone skeleton a parent of 99 makes no root;
        // BuildHierarchicalOrder adds such a bone after the walk.
        if (bone.parent < 0)
            m_rootBones.PushBack(bone.index);
    }
}

// Works in two passes, counting first so that each child list is reserved once at its final size.
// Parents {-1, 0, 0} give counts {2, 0, 0} and bone 0 the children {1, 2}.
void Skeleton::BuildChildIndices()
{
    const int count = BoneCount();
    Array<int> childCounts;
    childCounts.Resize(uint64_t(count), 0);
    for (const Bone& bone : m_bones)
    {
        if (bone.parent >= 0 && bone.parent < count)
            ++childCounts[uint64_t(bone.parent)];
    }
    for (int i = 0; i < count; ++i)
    {
        Array<int>& children = m_bones[uint64_t(i)].children;
        // Emptied before refilling, so calling this again does not list children twice.
        children.Clear();
        children.Reserve(uint64_t(childCounts[uint64_t(i)]));
    }
    for (int i = 0; i < count; ++i)
    {
        const int parent = m_bones[uint64_t(i)].parent;
        if (parent >= 0 && parent < count)
            m_bones[uint64_t(parent)].children.PushBack(m_bones[uint64_t(i)].index);
    }
    BuildHierarchicalOrder();
}

// The walk ends even if parents form a cycle: a bone has one parent and so sits in at most one
// child list, and a cycle has no root leading into it. Parents {-1, 0, 1, 4, 3} give 0, 1, 2 from
// the walk, then 3 and 4 from the last loop.
void Skeleton::BuildHierarchicalOrder()
{
    const int count = BoneCount();
    m_hierarchicalOrder.Clear();
    m_hierarchicalOrder.Reserve(uint64_t(count));

    // The order itself is the queue: entries are appended at the back and read from the front.
    for (int root : m_rootBones)
        m_hierarchicalOrder.PushBack(root);
    for (uint64_t front = 0; front < m_hierarchicalOrder.Size(); ++front)
    {
        const int entry = m_hierarchicalOrder[front];
        if (!InBounds(entry))
            continue;
        for (int child : m_bones[uint64_t(entry)].children)
            m_hierarchicalOrder.PushBack(child);
    }

    // A shorter list means the walk missed some bones; marking the placed ones lets the loop below
    // append just the rest.
    if (m_hierarchicalOrder.Size() < uint64_t(count))
    {
        Array<bool> placed;
        placed.Resize(uint64_t(count), false);
        for (int entry : m_hierarchicalOrder)
        {
            if (InBounds(entry))
                placed[uint64_t(entry)] = true;
        }
        for (int i = 0; i < count; ++i)
        {
            if (!placed[uint64_t(i)])
                m_hierarchicalOrder.PushBack(i);
        }
    }
}

// The parent's slot in `model` must already hold this pass's matrix, since it is read as it
// stands.
void Skeleton::ComputeBoneWorldPose(int bone, Span<const Transform> local, Span<Float4x4> model) const
{
    if (!InBounds(bone) || uint64_t(bone) >= model.Size())
        return;
    const Bone& b = m_bones[uint64_t(bone)];
    // The fallback is chosen per bone: with 4 local transforms for 10 bones, bones 4 to 9 keep
    // their bind pose.
    const Transform& pose = uint64_t(bone) < local.Size() ? local[uint64_t(bone)] : b.bindPose;
    const bool parentUsable = InBounds(b.parent) && uint64_t(b.parent) < model.Size();
    const Float4x4& parent = parentUsable ? model[uint64_t(b.parent)] : b.rootParentMatrix;
    StoreLocalTimesParent(pose, parent, model[uint64_t(bone)]);
}

void Skeleton::ComputeWorldPoses(Span<const Transform> local, Span<Float4x4> model) const
{
    if (m_hierarchicalOrder.IsEmpty())
    {
        // Index order gives correct matrices when every parent has a lower index than its
        // children.
        for (int i = 0; i < BoneCount(); ++i)
            ComputeBoneWorldPose(i, local, model);
        return;
    }
    for (int bone : m_hierarchicalOrder)
        ComputeBoneWorldPose(bone, local, model);
}

void Skeleton::ComputeModelScratch(Span<const Transform> local)
{
    m_modelScratch.Resize(m_bones.Size());
    ComputeWorldPoses(local, m_modelScratch);
}

void Skeleton::ComputeInverseBindPoses()
{
    // An empty span makes every bone fall back to its bind pose. Bind poses, parents and the
    // hierarchical order must therefore be set before this call.
    ComputeModelScratch({});
    for (uint64_t i = 0; i < m_bones.Size(); ++i)
        m_bones[i].inverseBindPose = Inverse(m_modelScratch[i]);
}

void Skeleton::ComputeSkinningMatrices(Span<const Transform> local, Span<Float4x4> skinning)
{
    m_modelScratch.Resize(m_bones.Size());
    const uint64_t count = m_bones.Size() < skinning.Size() ? m_bones.Size() : skinning.Size();
    if (m_hierarchicalOrder.IsEmpty())
    {
        ComputeWorldPoses(local, m_modelScratch);
        for (uint64_t i = 0; i < count; ++i)
            skinning[i] = m_bones[i].inverseBindPose * m_modelScratch[i];
        return;
    }
    // One pass: each bone's skinning matrix right after its model-space matrix, while both are
    // still at hand (every frame of every character comes through here).
    for (int bone : m_hierarchicalOrder)
    {
        // Runs for bones beyond `count` too, because a bone that does get a skinning matrix may
        // have one of them as its parent.
        ComputeBoneWorldPose(bone, local, m_modelScratch);
        if (bone >= 0 && uint64_t(bone) < count)
            skinning[uint64_t(bone)] = m_bones[uint64_t(bone)].inverseBindPose * m_modelScratch[uint64_t(bone)];
    }
}

TypeInfo const& Skeleton::StaticType() noexcept
{
    // Built on the first call and shared by all later ones, so the returned reference stays valid
    // and its address is the same each time.
    static const TypeInfo s_type = MakeTypeInfo<Skeleton>("Skeleton", "rtti::animation", &Object::StaticType(), 0);
    return s_type;
}

} // namespace foundation::animation
