// Skeleton: the bone hierarchy every animated character of one kind shares. It owns the bind pose,
// the inverse bind poses, a name lookup, the root list and a hierarchical order (parents before
// children) in which one pass turns local transforms into model-space and skinning matrices.
// It knows nothing of clips, players or scenes.
//
// Math: row vectors, so a bone's model-space matrix is its local matrix times its parent's
// model-space matrix, and its skinning matrix is its inverse bind pose times its model-space
// matrix.
//
// Nothing here logs or fails: out-of-range bones are ignored, answered with null or -1, or a
// parent index out of range counts as no parent.
//
// Threads: main thread. ComputeInverseBindPoses and ComputeSkinningMatrices share one scratch
// array, so two of them must never overlap on one skeleton; the rest only reads once loaded.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"

namespace foundation::animation {

namespace core = foundation::core;

struct Bone
{
    core::String name;
    // The bone's own position in the bone array, the value written into root and child lists.
    int index = 0;
    // Any negative value marks a root.
    int parent = -1;
    // Local (parent-relative) transform in the bind pose.
    core::Transform bindPose;
    // Inverse of the bone's model-space matrix in the bind pose.
    core::Float4x4 inverseBindPose;
    // Stands in for the parent's model-space matrix when the bone has no usable parent; nothing
    // changes it, so roots are placed relative to the model origin.
    core::Float4x4 rootParentMatrix;
    // Indices of the bones whose parent is this bone, ascending.
    core::Array<int> children;
};

class Skeleton : public core::Object
{
public:
    explicit Skeleton(int boneCount = 0);

    // Destroys every bone and list (the name map keeps its table), empties the name, then makes
    // max(boneCount, 0) new bones numbered by position. The scratch array stays.
    void ClearForReload(int boneCount);

    int BoneCount() const noexcept { return static_cast<int>(m_bones.Size()); }
    core::Array<Bone>& Bones() noexcept { return m_bones; }
    const core::Array<Bone>& Bones() const noexcept { return m_bones; }
    // Null unless 0 <= i < BoneCount().
    Bone* GetBone(int i) noexcept { return InBounds(i) ? &m_bones[uint64_t(i)] : nullptr; }
    const Bone* GetBone(int i) const noexcept { return InBounds(i) ? &m_bones[uint64_t(i)] : nullptr; }
    bool InBounds(int i) const noexcept { return i >= 0 && i < BoneCount(); }

    core::String& Name() noexcept { return m_name; }
    const core::String& Name() const noexcept { return m_name; }
    core::Span<const int> RootBones() const noexcept { return m_rootBones; }
    core::Span<const int> HierarchicalOrder() const noexcept { return m_hierarchicalOrder; }

    // The last bone of that name, -1 when absent; the empty name is never found.
    int FindBone(core::StringView name) const;

    // Loader order: ClearForReload, set the name and each bone's fields, then BuildNameMap,
    // FindRootBones, BuildChildIndices (which also builds the hierarchical order).
    void BuildNameMap();
    void FindRootBones();
    void BuildChildIndices();
    // Breadth-first from the roots; bones no root reaches (a parent out of range or a cycle)
    // follow in ascending index order, so every bone appears exactly once.
    void BuildHierarchicalOrder();

    // model[bone] = local matrix (the bind pose where `local` is too short) times the parent's
    // slot of `model` (the root parent matrix when the parent is out of range or beyond `model`).
    void ComputeBoneWorldPose(int bone, core::Span<const core::Transform> local, core::Span<core::Float4x4> model) const;
    // Every bone in hierarchical order (index order when the order is empty).
    void ComputeWorldPoses(core::Span<const core::Transform> local, core::Span<core::Float4x4> model) const;
    // Every inverse bind pose from the bind pose, for skeletons that do not store them.
    void ComputeInverseBindPoses();
    // skinning[i] = inverse bind pose of i times the model-space matrix of `local`, for
    // i < min(BoneCount(), skinning size); later entries are left untouched.
    void ComputeSkinningMatrices(core::Span<const core::Transform> local, core::Span<core::Float4x4> skinning);

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Skeleton" in "rtti::animation", base Object.
    static core::TypeInfo const& StaticType() noexcept;

private:
    void ComputeModelScratch(core::Span<const core::Transform> local);

    core::String m_name;
    core::Array<Bone> m_bones;
    core::Array<int> m_rootBones;
    core::Array<int> m_hierarchicalOrder;
    core::HashMap<core::String, int> m_nameToIndex;
    core::Array<core::Float4x4> m_modelScratch;
};

} // namespace foundation::animation
