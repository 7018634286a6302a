// The state nodes an animation graph's states play: ClipStateNode plays one clip; BlendTree1D
// blends the clips placed at thresholds along one graph parameter; BlendTree2D blends clips placed
// at points of a plane spanned by two parameters, by inverse distance. A node turns a normalized
// time (0 at the state's start, 1 at its end) into a local pose, and answers the state's duration,
// the events crossed and the root motion between two normalized times. Every clip of a tree is
// sampled at the same normalized time scaled by its own duration, so they run in phase.
//
// Nodes never own their clips (the resource manager keeps them cached). Missing clips are not
// errors: they contribute nothing. A blend position that is not finite counts as 0.
//
// Scratch poses: each tree keeps the scratch it samples into, grown to the largest bone count it
// has evaluated and never shrunk, so a steady frame allocates nothing. A tree belongs to one shared
// graph, and players evaluate it one at a time, so one scratch per tree is enough.
//
// Threads: main thread only; two players of one graph must never evaluate it at the same time.
#pragma once

#include "Foundation/Animation/Clip.h"
#include "Foundation/Animation/RootMotion.h"

namespace foundation::animation {

class IAnimationStateNode
{
public:
    virtual ~IAnimationStateNode() = default;
    // 0 clip node, 1 one-dimensional tree, 2 two-dimensional tree (also the file's "kind").
    virtual int32_t Type() const = 0;
    // Writes the node's local pose into `pose`; may leave it untouched.
    virtual void Evaluate(const Skeleton& skeleton, float normalizedTime, core::Span<core::Transform> pose) const = 0;
    // Seconds the player divides by to advance the normalized time; 0: the state does not advance.
    virtual float Duration() const = 0;
    virtual void FireEvents(float from, float to, bool loop, const ClipEventHandler& handler) const = 0;
    virtual RootMotionDelta RootMotion(float from, float to, bool loop) const;
};

class ClipStateNode final : public IAnimationStateNode
{
public:
    explicit ClipStateNode(AnimationClip* clip) noexcept : m_clip(clip) {}
    AnimationClip* Clip() const noexcept { return m_clip; }

    int32_t Type() const override { return 0; }
    void Evaluate(const Skeleton& skeleton, float normalizedTime, core::Span<core::Transform> pose) const override;
    float Duration() const override;
    void FireEvents(float from, float to, bool loop, const ClipEventHandler& handler) const override;
    RootMotionDelta RootMotion(float from, float to, bool loop) const override;

private:
    AnimationClip* m_clip;
};

struct BlendTree1DEntry
{
    float threshold = 0.0f;
    AnimationClip* clip = nullptr;
};

class BlendTree1D final : public IAnimationStateNode
{
public:
    // Keeps the entries sorted by threshold; equal thresholds stay in the order added.
    void AddEntry(float threshold, AnimationClip* clip);
    const core::Array<BlendTree1DEntry>& Entries() const noexcept { return m_entries; }
    // `entry` must be below the entry count.
    void SampleEntry(uint64_t entry, const Skeleton& skeleton, float normalizedTime, core::Span<core::Transform> pose) const;
    // The clip of the entry nearest to the blend position (the first of equally near ones), null
    // when no entry has a clip.
    AnimationClip* DominantClip() const noexcept;

    int32_t Type() const override { return 1; }
    void Evaluate(const Skeleton& skeleton, float normalizedTime, core::Span<core::Transform> pose) const override;
    float Duration() const override;
    void FireEvents(float from, float to, bool loop, const ClipEventHandler& handler) const override;
    RootMotionDelta RootMotion(float from, float to, bool loop) const override;

    // The graph parameter that drives the tree, -1 for none.
    int32_t paramIndex = -1;
    // The blend position, written by the graph player before each update.
    float value = 0.0f;

private:
    struct Pair
    {
        const BlendTree1DEntry* lower = nullptr;
        const BlendTree1DEntry* upper = nullptr; // null: `lower` plays alone
        float weight = 0.0f;
    };
    // The entry or pair the blend position selects; lower is null when nothing plays.
    Pair Select() const noexcept;

    core::Array<BlendTree1DEntry> m_entries;
    mutable core::Array<core::Transform> m_scratchA;
    mutable core::Array<core::Transform> m_scratchB;
};

struct BlendTree2DEntry
{
    core::Float2 position{0.0f, 0.0f};
    AnimationClip* clip = nullptr;
};

class BlendTree2D final : public IAnimationStateNode
{
public:
    void AddEntry(core::Float2 position, AnimationClip* clip);
    void AddEntry(float px, float py, AnimationClip* clip) { AddEntry(core::Float2{px, py}, clip); }
    const core::Array<BlendTree2DEntry>& Entries() const noexcept { return m_entries; }
    void SampleEntry(uint64_t entry, const Skeleton& skeleton, float normalizedTime, core::Span<core::Transform> pose) const;

    int32_t Type() const override { return 2; }
    void Evaluate(const Skeleton& skeleton, float normalizedTime, core::Span<core::Transform> pose) const override;
    float Duration() const override;
    void FireEvents(float from, float to, bool loop, const ClipEventHandler& handler) const override;
    RootMotionDelta RootMotion(float from, float to, bool loop) const override;

    int32_t paramIndexX = -1;
    int32_t paramIndexY = -1;
    float x = 0.0f;
    float y = 0.0f;

private:
    float DistanceTo(const BlendTree2DEntry& entry) const noexcept;

    core::Array<BlendTree2DEntry> m_entries;
    mutable core::Array<float> m_weights;
    mutable core::Array<core::Transform> m_scratch;
};

} // namespace foundation::animation
