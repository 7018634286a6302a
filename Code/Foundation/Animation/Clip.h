// AnimationClip: a keyframed motion for one skeleton: per-bone position, rotation and scale tracks
// addressed by bone index, named events at points in time, and the stored root-motion curve.
// Here too: keyframe search and interpolation, SampleClip (a clip at one time into a local pose)
// and event firing between two times.
//
// Clips are reference-counted resources filled by their loader and shared by everything that
// plays them; only a reload changes one (ClearForReload and a new fill on the same object, so
// holders keep a valid reference). Nothing here logs or fails: missing or empty tracks give the
// fallback value, out-of-range track bones are skipped, a clip of zero duration samples at 0 and
// fires nothing. Times that are not finite sample at 0 and fire nothing.
//
// Threads: main thread; sampling and firing only read the clip and allocate nothing.
#pragma once

#include "Foundation/Animation/Skeleton.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Function.h"

#include <cstdint>

namespace foundation::animation {

// Any other stored value behaves as Step.
enum class KeyInterpolation : int32_t
{
    Step = 0,
    Linear = 1,
    Cubic = 2,
};

// T is Float3 or Quaternion. Tangents are per second and read only by cubic Float3 tracks.
template <typename T>
struct Keyframe
{
    float time = 0.0f;
    T value{};
    T inTangent{};
    T outTangent{};
};

// The two keys around a time and the blend between them; from = to = -1 for a track without keys.
struct KeyframeBracket
{
    int from = -1;
    int to = -1;
    float alpha = 0.0f;
};

template <typename T>
struct AnimationTrack
{
    int bone = 0;
    KeyInterpolation interpolation = KeyInterpolation::Linear;
    // Ascending time (the loader relies on the file; SortKeyframes for tracks built in code).
    core::Array<Keyframe<T>> keys;

    // A bisection with constant-time answers before the first and after the last key.
    KeyframeBracket FindKeyframes(float time) const noexcept;
    // Stable: equal times keep their order.
    void SortKeyframes();
};

struct AnimationEvent
{
    AnimationEvent() = default;
    AnimationEvent(float time_, core::StringView name_) : time(time_), name(name_) {}

    float time = 0.0f;
    core::String name;
};

// The clip's root motion as stored samples; the shortest of the three arrays governs.
struct RootMotionCurve
{
    core::Array<float> times;
    core::Array<core::Float3> positions;
    // Radians about +Y.
    core::Array<float> yaws;
    bool extractHorizontal = false;
    bool extractVertical = false;
    bool extractYaw = false;

    // Empties the arrays (keeping their capacity) and clears the flags.
    void Clear() noexcept;
    bool IsEmpty() const noexcept { return times.IsEmpty(); }
};

// Handler of event firing: the event's name (a view valid only during the call) and its own time.
using ClipEventHandler = core::Function<void(core::StringView name, float time)>;

class AnimationClip : public core::Object
{
public:
    using PositionTrack = AnimationTrack<core::Float3>;
    using RotationTrack = AnimationTrack<core::Quaternion>;
    using ScaleTrack = AnimationTrack<core::Float3>;

    AnimationClip() = default;
    AnimationClip(core::StringView name, float duration, bool looping);

    core::String& Name() noexcept { return m_name; }
    const core::String& Name() const noexcept { return m_name; }
    core::Array<core::UniquePtr<PositionTrack>>& PositionTracks() noexcept { return m_positionTracks; }
    const core::Array<core::UniquePtr<PositionTrack>>& PositionTracks() const noexcept { return m_positionTracks; }
    core::Array<core::UniquePtr<RotationTrack>>& RotationTracks() noexcept { return m_rotationTracks; }
    const core::Array<core::UniquePtr<RotationTrack>>& RotationTracks() const noexcept { return m_rotationTracks; }
    core::Array<core::UniquePtr<ScaleTrack>>& ScaleTracks() noexcept { return m_scaleTracks; }
    const core::Array<core::UniquePtr<ScaleTrack>>& ScaleTracks() const noexcept { return m_scaleTracks; }
    core::Array<AnimationEvent>& Events() noexcept { return m_events; }
    const core::Array<AnimationEvent>& Events() const noexcept { return m_events; }

    // The first track of the channel for that bone, else a new empty Linear one appended. The
    // pointer stays valid while the clip holds the track; null only when allocation fails.
    PositionTrack* GetOrCreatePositionTrack(int bone);
    RotationTrack* GetOrCreateRotationTrack(int bone);
    ScaleTrack* GetOrCreateScaleTrack(int bone);

    void AddEvent(float time, core::StringView name);
    // Stable sorts by time, for clips built in code.
    void SortEvents();
    void SortAllKeyframes();
    // The largest last-key time of all tracks, 0 when none (or all negative). Events do not count.
    void ComputeDuration();
    // Tracks and events destroyed, duration 0, not looping, root motion and name cleared.
    void ClearForReload();

    // Calls the handler for the events crossed between two unwrapped times in seconds, honouring
    // one loop wrap (a step over more than a whole loop fires the first partial pass and the
    // last). Backwards steps fire nothing.
    void FireEvents(float from, float to, const ClipEventHandler& handler) const;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AnimationClip" in "rtti::animation", base Object.
    static core::TypeInfo const& StaticType() noexcept;

    float duration = 0.0f;
    bool looping = false;
    RootMotionCurve rootMotion;

private:
    core::String m_name;
    core::Array<core::UniquePtr<PositionTrack>> m_positionTracks;
    core::Array<core::UniquePtr<RotationTrack>> m_rotationTracks;
    core::Array<core::UniquePtr<ScaleTrack>> m_scaleTracks;
    core::Array<AnimationEvent> m_events;
};

// `t` wrapped into [0, period) for a period above 0, in closed form (fmod is exact), so a huge time
// or a tiny period wraps at once where subtracting the period until below it would run for ever.
float WrapIntoPeriod(float t, float period) noexcept;

// One channel value at `time`; `fallback` for a null track or one without keys.
core::Float3 SampleVec3(const AnimationTrack<core::Float3>* track, float time, core::Float3 fallback) noexcept;
// Along the shorter arc; cubic tracks ease like the Float3 ones (their tangents are ignored).
core::Quaternion SampleQuat(const AnimationTrack<core::Quaternion>* track, float time,
                            core::Quaternion fallback) noexcept;
// The bind pose into out[0, min(bones, out size)), then every track whose bone lies inside `out`
// on top, positions, then rotations, then scales; a later track of one bone and channel wins.
// Looping clips wrap the time into [0, duration), others clamp it.
void SampleClip(const AnimationClip& clip, const Skeleton& skeleton, float time, core::Span<core::Transform> out) noexcept;
// Event firing between two normalized phases (fractions of the duration). A looping step whose
// phase wrapped fires to the end and then from the start; otherwise as FireEvents.
void FireClipEvents(const AnimationClip& clip, float fromPhase, float toPhase, bool loop, const ClipEventHandler& handler);

} // namespace foundation::animation
