// The pose modifier pipeline: ModelPoseCache holds the model-space matrix of every bone of the pose
// being edited and can refresh just the subtree below a changed bone; IPoseModifier is what edits
// a pose (inverse kinematics); PoseModifierStack is the ordered list an animator owns.
//
// A modifier is owned by whoever made it; the stack holds plain pointers, so a modifier must be
// removed before it is destroyed. Nothing logs: null, duplicate or absent modifiers and bad bone
// indices are ignored.
//
// Threads: main thread; modifiers run synchronously inside the animator's evaluation.
#pragma once

#include "Foundation/Animation/Skeleton.h"

namespace foundation::animation {

class ModelPoseCache
{
public:
    explicit ModelPoseCache(core::IAllocator& allocator = core::DefaultAllocator()) noexcept
        : m_model(allocator), m_affected(allocator), m_pending(allocator)
    {
    }

    // Room for `bones` matrices and marks, so later builds of up to that many bones allocate
    // nothing.
    void Reserve(uint64_t bones);
    // Every model-space matrix of `local` (the bind pose where it is short); one full build more.
    void Build(const Skeleton& skeleton, core::Span<const core::Transform> local);
    // The matrix of `bone` and of every bone below it, each after its parent. Nothing for a bone
    // out of range or a cache not built for this skeleton's bone count.
    void RebuildFrom(const Skeleton& skeleton, core::Span<const core::Transform> local, int bone);
    // The matrix of `top` and of each bone on the way down to `bone`, each after its parent; the
    // rest of top's subtree is left as it was, for a caller that rebuilds it later. Only `top`
    // when `bone` is not below it within kMaxPathBones steps. Nothing for a `top` out of range or
    // a cache not built for this skeleton's bone count.
    void RebuildPath(const Skeleton& skeleton, core::Span<const core::Transform> local, int top, int bone);
    static constexpr int kMaxPathBones = 64;

    core::Span<const core::Float4x4> Model() const noexcept { return m_model; }
    // `bone` must be below the cached count.
    const core::Float4x4& At(int bone) const { return m_model[uint64_t(bone)]; }
    uint32_t FullBuilds() const noexcept { return m_fullBuilds; }

private:
    core::Array<core::Float4x4> m_model;
    core::Array<uint8_t> m_affected;
    // Scratch stack of RebuildFrom's walk down the child lists.
    core::Array<int> m_pending;
    uint32_t m_fullBuilds = 0;
};

class IPoseModifier
{
public:
    virtual ~IPoseModifier() = default;
    // Edits `localPoses` in place. On entry `model` holds the model-space matrices of the poses as
    // they are; a modifier that changes poses refreshes the cache for what it changed (RebuildFrom
    // on the highest changed bone, or Build) before it returns, so the next one starts current.
    virtual void Apply(const Skeleton& skeleton, core::Span<core::Transform> localPoses, ModelPoseCache& model) = 0;
};

class PoseModifierStack
{
public:
    struct Entry
    {
        IPoseModifier* modifier = nullptr;
        int order = 0;
    };

    // Ascending order; equal orders run in the order they were added. Null, or a modifier already
    // present (whose order then stays), is ignored.
    void Add(IPoseModifier* modifier, int order);
    // The first entry of that modifier, keeping the others' order.
    void Remove(IPoseModifier* modifier);
    bool Contains(const IPoseModifier* modifier) const noexcept;
    bool IsEmpty() const noexcept { return m_entries.IsEmpty(); }
    uint64_t Count() const noexcept { return m_entries.Size(); }
    // Room in the cache for a skeleton of `bones` bones.
    void ReserveBones(uint64_t bones) { m_model.Reserve(bones); }
    // As the last Apply left it.
    const ModelPoseCache& Model() const noexcept { return m_model; }

    // Runs every modifier on the poses in place; an empty stack does no cache work at all.
    void Apply(const Skeleton& skeleton, core::Span<core::Transform> localPoses);

private:
    core::Array<Entry> m_entries;
    ModelPoseCache m_model;
};

} // namespace foundation::animation
