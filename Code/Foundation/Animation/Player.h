// AnimationPlayer: plays one clip on one skeleton. It advances the clip time (wrapping looping
// clips, clamping and stopping others), fires the clip's events, accumulates the clip's root
// motion, samples the pose only when something changed, runs its pose modifier stack and keeps
// this frame's and the previous frame's skinning matrices.
//
// The player holds a reference to the counted clip it plays until it stops playing it, so an
// owner that lets go of the clip (a component given another one without a Play) never leaves it
// sampling a released clip. The skeleton is its owner's, who keeps it alive and makes a new
// player when given another skeleton object. Every array is sized at construction (a reload that
// changes the bone count of the same skeleton works on the smaller count), so updates,
// evaluations and blends allocate nothing.
//
// Steps and times that are not finite are zero steps (nothing moves, nothing fires), and a huge
// time or a tiny duration wraps in closed form. Until the first evaluation the previous matrices
// answer the current ones, and every Update keeps the matrices it replaces as the previous ones
// in every state, so motion vectors never see a false velocity on spawn or while paused.
//
// Threads: main thread. The event handler runs inside Update and must not destroy the player or
// its clip.
#pragma once

#include "Foundation/Animation/Clip.h"
#include "Foundation/Animation/Modifier.h"
#include "Foundation/Animation/Pose.h"
#include "Foundation/Animation/RootMotion.h"

namespace foundation::animation {

enum class PlaybackState : int32_t
{
    Stopped = 0,
    Playing = 1,
    Paused = 2,
};

class AnimationPlayer
{
public:
    explicit AnimationPlayer(Skeleton& skeleton);

    Skeleton& GetSkeleton() noexcept { return *m_skeleton; }
    AnimationClip* CurrentClip() const noexcept { return m_clip; }
    float CurrentTime() const noexcept { return m_time; }
    PlaybackState State() const noexcept { return m_state; }

    // Playing; from the start when asked. A null clip plays nothing and keeps the pose.
    void Play(AnimationClip* clip, bool fromStart);
    // No clip, time 0, Stopped, bind pose.
    void Stop();
    void Pause() noexcept;
    void Resume() noexcept;
    // A seek: sets the current and the previous time, so the next Update fires only the events
    // after it.
    void SetCurrentTime(float time) noexcept;
    void SetEventHandler(ClipEventHandler handler);

    void Update(float dt);
    // Brings the skinning matrices up to date: resamples when dirty (in every state), runs the
    // modifiers on every evaluation while there are any.
    void Evaluate();
    core::Span<core::Float4x4> GetSkinningMatrices();
    // The previous frame's matrices, without evaluating.
    core::Span<core::Float4x4> GetPrevSkinningMatrices() noexcept;
    // Copies the first min(given, bone count) matrices of each span and clears the dirty flag.
    void OverrideSkinningMatrices(core::Span<const core::Float4x4> current, core::Span<const core::Float4x4> previous);

    core::Span<core::Transform> GetLocalPoses() noexcept { return m_localPoses; }
    // The modified pose while modifiers are attached, else the local pose; without evaluating.
    core::Span<core::Transform> GetFinalPoses() noexcept;
    AnimationPose GetPose() noexcept { return {m_localPoses, {}}; }
    // Ignored for a bone outside the pose.
    void SetBonePose(int bone, const core::Transform& pose);
    void ResetToBind();
    PoseModifierStack& Modifiers() noexcept { return m_modifiers; }
    // The motion since the last consume, in the heading frame of that consume; resets it.
    RootMotionDelta ConsumeRootMotion() noexcept;
    // Blends `clip` sampled at `time` into the local pose by `weight` (nothing at or below 0).
    void BlendAnimation(AnimationClip* clip, float time, float weight);

    // Factor on Update's time step, set by the owner each frame.
    float speed = 1.0f;

private:
    uint64_t PoseCount() const noexcept;
    void AdvanceTime(float step);

    Skeleton* m_skeleton;
    AnimationClip* m_clip = nullptr;
    // A reference to m_clip while it is a counted object (made by MakeRef, as every loaded clip
    // is); a clip that is not counted is its owner's to keep alive.
    core::RefPtr<AnimationClip> m_heldClip;
    float m_time = 0.0f;
    float m_previousTime = 0.0f;
    PlaybackState m_state = PlaybackState::Stopped;
    bool m_dirty = true;
    // False until the first evaluation: the previous matrices then answer the current ones.
    bool m_evaluated = false;
    core::Array<core::Transform> m_localPoses;
    core::Array<core::Transform> m_modifiedPoses;
    // BlendAnimation's sampled pose, kept so a blend allocates nothing.
    core::Array<core::Transform> m_blendPoses;
    PoseModifierStack m_modifiers;
    RootMotionDelta m_rootMotion;
    core::Array<core::Float4x4> m_skinning;
    core::Array<core::Float4x4> m_previousSkinning;
    ClipEventHandler m_eventHandler;
};

} // namespace foundation::animation
