/*
 * Fills and samples keyframed clips and fires their events. SampleClip writes the bind poses,
 * brings the time into the clip, then passes each channel to SampleTracks, where a sampler asks
 * Bracket for the surrounding keys and blends them. Event calls end in FireWhere, which tests
 * every event against a time window. Bracket and ComputeDuration take the keys as ascending, so
 * clips built in code need SortAllKeyframes before either. Events may be unsorted, but they fire
 * in stored order.
 */
#include "Foundation/Animation/Clip.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <cmath>

namespace foundation::animation {

using namespace core;

namespace {

// Insertion sort that moves an element left only past strictly greater times, so equal times
// keep their order (the lists are short and usually sorted already).
template <typename T>
void StableSortByTime(Array<T>& items)
{
    // Everything before i is already sorted. For times 1, 3, 2 the pass at i = 2 swaps 3 and 2,
    // then stops because 1 is not greater than 2. Starting at 1 lets empty and one-element lists
    // fall straight through.
    for (uint64_t i = 1; i < items.Size(); ++i)
    {
        uint64_t j = i;
        while (j > 0 && items[j - 1].time > items[j].time)
        {
            T moved = std::move(items[j]);
            items[j] = std::move(items[j - 1]);
            items[j - 1] = std::move(moved);
            --j;
        }
    }
}

template <typename T>
AnimationTrack<T>* GetOrCreate(Array<UniquePtr<AnimationTrack<T>>>& tracks, int bone)
{
    for (UniquePtr<AnimationTrack<T>>& track : tracks)
    {
        if (track->bone == bone)
            return track.Get();
    }
    // The UniquePtr is given the allocator that made the track, so both must be the same one. The
    // array holds pointers, so its growth moves those and leaves the tracks in place.
    IAllocator& allocator = DefaultAllocator();
    AnimationTrack<T>* track = allocator.New<AnimationTrack<T>>();
    if (!track)
        return nullptr;
    track->bone = bone;
    tracks.EmplaceBack(track, &allocator);
    return track;
}

// Looks at the last key alone, which is the latest only in a sorted track. `longest` comes in as
// the maximum so far, which lets ComputeDuration chain the three channels.
template <typename T>
float LastKeyTime(const Array<UniquePtr<AnimationTrack<T>>>& tracks, float longest)
{
    for (const UniquePtr<AnimationTrack<T>>& track : tracks)
    {
        if (!track->keys.IsEmpty() && track->keys.Back().time > longest)
            longest = track->keys.Back().time;
    }
    return longest;
}

// The Hermite ease 3a^2 - 2a^3, which cubic tracks with the loader's zero tangents reduce to.
float Ease(float a) noexcept { return a * a * (3.0f - 2.0f * a); }

template <typename T, typename Sample>
void SampleTracks(const Array<UniquePtr<AnimationTrack<T>>>& tracks, float t, Span<Transform> out, T Transform::*field,
                  Sample sample)
{
    Transform* poses = out.Data();
    const uint64_t count = out.Size();
    for (const UniquePtr<AnimationTrack<T>>& track : tracks)
    {
        const int bone = track->bone;
        // The samplers index the keys unchecked, and an empty track would give them bracket index
        // -1, so it is dropped here. A skipped track leaves the field as it was.
        if (bone < 0 || uint64_t(bone) >= count || track->keys.IsEmpty())
            continue;
        poses[bone].*field = sample(*track, t);
    }
}

// The bisection of FindKeyframes over raw keys: sampling runs it for every track of every clip
// each frame, so it reads the keys through a plain pointer and stays inlinable.
template <typename T>
inline KeyframeBracket Bracket(const Keyframe<T>* keys, uint64_t n, float time) noexcept
{
    if (n == 0)
        return {-1, -1, 0.0f};
    const int last = int(n - 1);
    if (n == 1 || time <= keys[0].time)
        return {0, 0, 0.0f};
    if (time >= keys[n - 1].time)
        return {last, last, 0.0f};
    // From here on keys[lo].time <= time < keys[hi].time, and each halving keeps that true until
    // the two are neighbours. With keys at 0, 1 and 3 and time 2, mid = 1 moves lo to 1, and alpha
    // is (2 - 1) / 2 = 0.5. Among inner keys of equal time, lo ends on the last.
    int lo = 0, hi = last;
    while (lo < hi - 1)
    {
        const int mid = (lo + hi) / 2;
        if (time >= keys[mid].time)
            lo = mid;
        else
            hi = mid;
    }
    const float gap = keys[hi].time - keys[lo].time;
    const float alpha = gap > 0.0f ? (time - keys[lo].time) / gap : 0.0f;
    return {lo, hi, alpha};
}

// The samplers of a track that has keys; forced inline so SampleClip's channel loops carry no call
// per track.
[[gnu::always_inline]] inline Float3 SampleVec3Keys(const AnimationTrack<Float3>& track, float time) noexcept
{
    const Keyframe<Float3>* keys = track.keys.Data();
    const KeyframeBracket b = Bracket(keys, track.keys.Size(), time);
    const Keyframe<Float3>& k0 = keys[b.from];
    const Keyframe<Float3>& k1 = keys[b.to];
    const float a = b.alpha;
    switch (track.interpolation)
    {
    case KeyInterpolation::Linear:
        return k0.value + (k1.value - k0.value) * a;
    case KeyInterpolation::Cubic: {
        const float a2 = a * a, a3 = a2 * a;
        const float h00 = 2.0f * a3 - 3.0f * a2 + 1.0f;
        const float h10 = a3 - 2.0f * a2 + a;
        const float h01 = 3.0f * a2 - 2.0f * a3;
        const float h11 = a3 - a2;
        // Tangents are per second while a runs from 0 to 1, so they are scaled by the gap in
        // seconds. At a = 0.5 the weights are h00 = h01 = 0.5, h10 = 0.125 and h11 = -0.125, so
        // zero tangents give the plain midpoint.
        const float g = k1.time - k0.time;
        return k0.value * h00 + k0.outTangent * (h10 * g) + k1.value * h01 + k1.inTangent * (h11 * g);
    }
    default:
        return k0.value;
    }
}

[[gnu::always_inline]] inline Quaternion SampleQuatKeys(const AnimationTrack<Quaternion>& track, float time) noexcept
{
    const Keyframe<Quaternion>* keys = track.keys.Data();
    const KeyframeBracket b = Bracket(keys, track.keys.Size(), time);
    const Quaternion q0 = keys[b.from].value;
    const Quaternion q1 = keys[b.to].value;
    switch (track.interpolation)
    {
    case KeyInterpolation::Linear:
        return Slerp(q0, q1, b.alpha);
    // An alpha of 0.25 eases to 0.0625 * 2.5 = 0.15625, so the turn starts slower than a linear
    // one; at 0.5 the two agree.
    case KeyInterpolation::Cubic:
        // The same ease as the Float3 tracks (h01 / (h00 + h01), and h00 + h01 is 1); the
        // spherical result is renormalised here.
        return Normalized(Slerp(q0, q1, Ease(b.alpha)));
    default:
        return q0;
    }
}

// Calls the handler for every event, in stored order, whose time the predicate accepts.
template <typename Predicate>
void FireWhere(const Array<AnimationEvent>& events, const ClipEventHandler& handler, Predicate&& accept)
{
    // This walks the clip's own array, so a handler must not add, sort or clear that clip's
    // events.
    for (const AnimationEvent& e : events)
    {
        if (accept(e.time))
            handler(e.name, e.time);
    }
}

} // namespace

template <typename T>
KeyframeBracket AnimationTrack<T>::FindKeyframes(float time) const noexcept
{
    return Bracket(keys.Data(), keys.Size(), time);
}

template <typename T>
void AnimationTrack<T>::SortKeyframes()
{
    StableSortByTime(keys);
}

// The member templates are defined in this source file, so other files can link only against the
// types instantiated here; another T needs its own line.
template struct AnimationTrack<Float3>;
template struct AnimationTrack<Quaternion>;

void RootMotionCurve::Clear() noexcept
{
    times.Clear();
    positions.Clear();
    yaws.Clear();
    extractHorizontal = extractVertical = extractYaw = false;
}

AnimationClip::AnimationClip(StringView name, float duration_, bool looping_)
    : duration(duration_), looping(looping_), m_name(name)
{
}

AnimationClip::PositionTrack* AnimationClip::GetOrCreatePositionTrack(int bone)
{
    return GetOrCreate(m_positionTracks, bone);
}

AnimationClip::RotationTrack* AnimationClip::GetOrCreateRotationTrack(int bone)
{
    return GetOrCreate(m_rotationTracks, bone);
}

AnimationClip::ScaleTrack* AnimationClip::GetOrCreateScaleTrack(int bone) { return GetOrCreate(m_scaleTracks, bone); }

void AnimationClip::AddEvent(float time, StringView name) { m_events.EmplaceBack(time, name); }

void AnimationClip::SortEvents() { StableSortByTime(m_events); }

void AnimationClip::SortAllKeyframes()
{
    for (auto& track : m_positionTracks)
        track->SortKeyframes();
    for (auto& track : m_rotationTracks)
        track->SortKeyframes();
    for (auto& track : m_scaleTracks)
        track->SortKeyframes();
}

void AnimationClip::ComputeDuration()
{
    float longest = 0.0f;
    longest = LastKeyTime(m_positionTracks, longest);
    longest = LastKeyTime(m_rotationTracks, longest);
    longest = LastKeyTime(m_scaleTracks, longest);
    duration = longest;
}

// The tracks are destroyed, so pointers obtained from the GetOrCreate calls must be fetched again
// for the new fill.
void AnimationClip::ClearForReload()
{
    m_positionTracks.Clear();
    m_rotationTracks.Clear();
    m_scaleTracks.Clear();
    m_events.Clear();
    duration = 0.0f;
    looping = false;
    rootMotion.Clear();
    m_name.Clear();
}

void AnimationClip::FireEvents(float from, float to, const ClipEventHandler& handler) const
{
    const float d = duration;
    // Written as !(d > 0), the test also turns away a NaN duration, which d <= 0 would let
    // through.
    if (m_events.IsEmpty() || !(d > 0.0f) || !std::isfinite(from) || !std::isfinite(to))
        return;
    if (from < to && to <= d)
    {
        // The window leaves out `from` and includes `to`, so an event on the edge shared by two
        // consecutive steps fires once.
        FireWhere(m_events, handler, [&](float t) { return from < t && t <= to; });
        return;
    }
    // A target within the clip gets this far only when `from` is not before it, so nothing was
    // crossed.
    if (!(to > d))
        return;
    // With duration 2, a step from 1.5 to 2.5 fires the events in (1.5, 2] here. If the clip
    // loops, w is then 0.5 and events from the start up to 0.5 follow, those at 0 included.
    FireWhere(m_events, handler, [&](float t) { return from < t && t <= d; });
    if (!looping)
        return;
    // The remainder in closed form: subtracting d until below it never ends for a huge time or
    // a tiny duration. fmod is exact, so the result lies in [0, d).
    const float w = std::fmod(to, d);
    FireWhere(m_events, handler, [&](float t) { return t <= w; });
}

TypeInfo const& AnimationClip::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<AnimationClip>("AnimationClip", "rtti::animation", &Object::StaticType(), 0);
    return s_type;
}

float WrapIntoPeriod(float t, float period) noexcept
{
    float r = std::fmod(t, period);
    // fmod keeps the sign of t: -0.25 with period 1 stays -0.25 and is lifted to 0.75. A tiny
    // negative remainder can round up to the period itself, which the last line turns into 0, as
    // it does a NaN.
    if (r < 0.0f)
        r += period;
    return r < period ? r : 0.0f;
}

Float3 SampleVec3(const AnimationTrack<Float3>* track, float time, Float3 fallback) noexcept
{
    return track && !track->keys.IsEmpty() ? SampleVec3Keys(*track, time) : fallback;
}

Quaternion SampleQuat(const AnimationTrack<Quaternion>* track, float time, Quaternion fallback) noexcept
{
    return track && !track->keys.IsEmpty() ? SampleQuatKeys(*track, time) : fallback;
}

void SampleClip(const AnimationClip& clip, const Skeleton& skeleton, float time, Span<Transform> out) noexcept
{
    const Array<Bone>& bones = skeleton.Bones();
    // Bind poses go in first, so a bone without a usable track on some channel keeps its bind
    // value there.
    for (uint64_t i = 0; i < bones.Size() && i < out.Size(); ++i)
        out[i] = bones[i].bindPose;

    // A time that is not finite would give NaN brackets and a NaN pose.
    if (!std::isfinite(time))
        time = 0.0f;
    const float d = clip.duration;
    float t;
    if (clip.looping && d > 0.0f)
    {
        // floor rounds down for negative times too: with d = 2, time -0.5 gives -0.5 + 2 = 1.5,
        // and time 5 gives 5 - 4 = 1. Rounding can leave t just below 0, hence the correction
        // after it.
        t = time - std::floor(time / d) * d;
        if (t < 0.0f)
            t += d;
    }
    else
        t = time < 0.0f ? 0.0f : (time > d ? d : time);

    // Lambdas rather than function pointers, so each channel's sampling inlines into its loop.
    const auto vec3 = [](const AnimationTrack<Float3>& track, float at) { return SampleVec3Keys(track, at); };
    const auto quat = [](const AnimationTrack<Quaternion>& track, float at) { return SampleQuatKeys(track, at); };
    SampleTracks(clip.PositionTracks(), t, out, &Transform::position, vec3);
    SampleTracks(clip.RotationTracks(), t, out, &Transform::rotation, quat);
    SampleTracks(clip.ScaleTracks(), t, out, &Transform::scale, vec3);
}

void FireClipEvents(const AnimationClip& clip, float fromPhase, float toPhase, bool loop, const ClipEventHandler& handler)
{
    const float d = clip.duration;
    if (!handler || clip.Events().IsEmpty() || !(d > 0.0f))
        return;
    const float from = fromPhase * d;
    const float to = toPhase * d;
    // FireEvents expects unwrapped times and would see this step as going backwards, so the wrap
    // is handled here. Phases 0.9 to 0.1 of a 2 second clip fire (1.8, 2] and then everything up
    // to 0.2.
    if (loop && fromPhase > toPhase)
    {
        FireWhere(clip.Events(), handler, [&](float t) { return from < t && t <= d; });
        FireWhere(clip.Events(), handler, [&](float t) { return t <= to; });
        return;
    }
    clip.FireEvents(from, to, handler);
}

} // namespace foundation::animation
