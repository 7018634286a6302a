/*
 * Splits playback in two: Update moves the clip time, gathers root motion and fires events, and
 * Evaluate samples the pose at that time and turns it into skinning matrices. A dirty flag links
 * them: playback, seeks, blends and bone edits set it, and an evaluation or a matrix override
 * clears it. Update also saves the current matrices as the previous ones, so in each frame it
 * belongs before Evaluate. Modifiers edit a copy of the local pose, which therefore stays free of
 * their changes.
 */
#include "Foundation/Animation/Player.h"

#include <cmath>

namespace foundation::animation {

using namespace core;

namespace {

Float4x4 ZeroMatrix() noexcept
{
    Float4x4 m;
    for (auto& row : m.m)
        for (float& v : row)
            v = 0.0f;
    return m;
}

void CopyMatrices(Span<const Float4x4> from, Span<Float4x4> to) noexcept
{
    const uint64_t n = from.Size() < to.Size() ? from.Size() : to.Size();
    for (uint64_t i = 0; i < n; ++i)
        to[i] = from[i];
}

} // namespace

AnimationPlayer::AnimationPlayer(Skeleton& skeleton) : m_skeleton(&skeleton)
{
    const uint64_t n = uint64_t(skeleton.BoneCount());
    m_localPoses.Resize(n);
    m_modifiedPoses.Resize(n);
    m_blendPoses.Resize(n);
    m_skinning.Resize(n, ZeroMatrix());
    m_previousSkinning.Resize(n, ZeroMatrix());
    m_modifiers.ReserveBones(n);
    // Must follow the resizes: PoseCount is limited by the size of m_localPoses, so called earlier
    // it would copy no bones.
    ResetToBind();
}

uint64_t AnimationPlayer::PoseCount() const noexcept
{
    // Arrays made for 60 bones give 60 when the skeleton grows to 70, and 50 when it shrinks to
    // 50.
    const uint64_t bones = uint64_t(m_skeleton->BoneCount());
    return bones < m_localPoses.Size() ? bones : m_localPoses.Size();
}

void AnimationPlayer::Play(AnimationClip* clip, bool fromStart)
{
    m_clip = clip;
    m_heldClip = clip && clip->Control() ? core::RefPtr<AnimationClip>(clip) : core::RefPtr<AnimationClip>();
    // Without fromStart the new clip takes over at the old clip's time, which the next advance
    // wraps or clamps to the new duration.
    if (fromStart)
        m_time = m_previousTime = 0.0f;
    m_state = PlaybackState::Playing;
    m_dirty = true;
}

void AnimationPlayer::Stop()
{
    m_clip = nullptr;
    m_heldClip = nullptr;
    m_time = m_previousTime = 0.0f;
    m_state = PlaybackState::Stopped;
    ResetToBind();
}

void AnimationPlayer::Pause() noexcept
{
    if (m_state == PlaybackState::Playing)
        m_state = PlaybackState::Paused;
}

void AnimationPlayer::Resume() noexcept
{
    if (m_state == PlaybackState::Paused)
        m_state = PlaybackState::Playing;
}

void AnimationPlayer::SetCurrentTime(float time) noexcept
{
    if (time == m_time)
        return;
    m_time = m_previousTime = time;
    m_dirty = true;
}

void AnimationPlayer::SetEventHandler(ClipEventHandler handler)
{
    m_eventHandler = std::move(handler);
}

void AnimationPlayer::Update(float dt)
{
    // Comes before the state check, so a paused player's previous matrices catch up with its
    // current ones instead of repeating the last movement.
    if (m_evaluated)
        CopyMatrices(m_skinning, m_previousSkinning);
    if (m_state != PlaybackState::Playing || !m_clip)
        return;
    const float step = dt * speed;
    // A step or time that is not finite would poison the time, the root motion and the pose.
    if (!std::isfinite(step) || !std::isfinite(m_time))
        return;
    AdvanceTime(step);
    m_dirty = true;
}

void AnimationPlayer::AdvanceTime(float step)
{
    const AnimationClip& clip = *m_clip;
    const float from = m_time;
    const float to = from + step;
    m_time = to;

    // Root motion and events get the end time before wrapping, so a loop crossing stays visible:
    // with duration 1, a step from 0.9 to 1.1 is passed on as such, and only then does the time
    // become 0.1.
    const RootMotionDelta delta = ClipRootMotion(clip, from, to, clip.looping);
    AccumulateRootMotion(m_rootMotion, delta);

    if (m_eventHandler)
        clip.FireEvents(m_previousTime, to, m_eventHandler);

    // From here on m_time is read again instead of `to`, so a seek made by the event handler is
    // kept.
    const float d = clip.duration;
    if (clip.looping)
    {
        if (d > 0.0f)
            m_time = WrapIntoPeriod(m_time, d);
    }
    else if (m_time >= d)
    {
        // Stopping here keeps m_clip, so Evaluate still samples the last pose. With duration 2, a
        // step from 1.9 to 2.2 ends at 2.
        m_time = d;
        m_state = PlaybackState::Stopped;
    }
    else if (m_time < 0.0f)
    {
        m_time = 0.0f;
        m_state = PlaybackState::Stopped;
    }
    m_previousTime = m_time;
}

void AnimationPlayer::Evaluate()
{
    const bool modifiers = !m_modifiers.IsEmpty();
    // Modifiers can depend on inputs that never set the dirty flag, such as a moving target, so a
    // clean pose skips the work only when there are none.
    if (!modifiers && !m_dirty)
        return;
    const uint64_t n = PoseCount();
    if (m_dirty && m_clip)
        SampleClip(*m_clip, *m_skeleton, m_time, Span<Transform>(m_localPoses.Data(), n));
    Span<const Transform> source(m_localPoses.Data(), n);
    if (modifiers)
    {
        // Copied afresh on every evaluation; otherwise a half-weight modifier would add to its own
        // last result and drift.
        for (uint64_t i = 0; i < n; ++i)
            m_modifiedPoses[i] = m_localPoses[i];
        m_modifiers.Apply(*m_skeleton, Span<Transform>(m_modifiedPoses.Data(), n));
        source = Span<const Transform>(m_modifiedPoses.Data(), n);
    }
    m_skeleton->ComputeSkinningMatrices(source, m_skinning);
    m_dirty = false;
    if (!m_evaluated)
    {
        CopyMatrices(m_skinning, m_previousSkinning);
        m_evaluated = true;
    }
}

Span<Float4x4> AnimationPlayer::GetSkinningMatrices()
{
    Evaluate();
    return m_skinning;
}

Span<Float4x4> AnimationPlayer::GetPrevSkinningMatrices() noexcept
{
    return m_evaluated ? Span<Float4x4>(m_previousSkinning) : Span<Float4x4>(m_skinning);
}

void AnimationPlayer::OverrideSkinningMatrices(Span<const Float4x4> current, Span<const Float4x4> previous)
{
    CopyMatrices(current, m_skinning);
    CopyMatrices(previous, m_previousSkinning);
    // Without modifiers the given matrices now last until something sets the flag again; with
    // modifiers the next Evaluate replaces them.
    m_dirty = false;
    m_evaluated = true;
}

Span<Transform> AnimationPlayer::GetFinalPoses() noexcept
{
    return m_modifiers.IsEmpty() ? Span<Transform>(m_localPoses) : Span<Transform>(m_modifiedPoses);
}

void AnimationPlayer::SetBonePose(int bone, const Transform& pose)
{
    if (bone < 0 || uint64_t(bone) >= m_localPoses.Size())
        return;
    m_localPoses[uint64_t(bone)] = pose;
    m_dirty = true;
}

void AnimationPlayer::ResetToBind()
{
    const uint64_t n = PoseCount();
    for (uint64_t i = 0; i < n; ++i)
        m_localPoses[i] = m_skeleton->Bones()[i].bindPose;
    m_dirty = true;
}

RootMotionDelta AnimationPlayer::ConsumeRootMotion() noexcept
{
    const RootMotionDelta delta = m_rootMotion;
    m_rootMotion = {};
    return delta;
}

void AnimationPlayer::BlendAnimation(AnimationClip* clip, float time, float weight)
{
    // Written as a negated comparison so that a NaN weight is turned away too.
    if (!clip || !(weight > 0.0f))
        return;
    const uint64_t n = PoseCount();
    Span<Transform> sampled(m_blendPoses.Data(), n);
    for (Transform& t : sampled)
        t = Transform{};
    SampleClip(*clip, *m_skeleton, time, sampled);
    for (uint64_t i = 0; i < n; ++i)
        m_localPoses[i] = Transform::Lerp(m_localPoses[i], sampled[i], weight);
    m_dirty = true;
}

} // namespace foundation::animation
