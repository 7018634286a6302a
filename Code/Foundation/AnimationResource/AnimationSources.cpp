/*
 * Converts skeletons and clips between their live objects and flat records of parallel arrays, and
 * gives each record the one Serialize that both reads and writes it. FromSkeleton and FromClip
 * flatten an object into a record; FillSkeleton and FillClip rebuild it. A clip's tracks share one
 * pool of keys, each track naming its part by start and count. FillClip indexes that pool
 * directly, so it depends on Refusal having checked those ranges first. The optional arrays are
 * instead read with a fallback for each missing entry.
 */
#include "Foundation/AnimationResource/AnimationSources.h"

#include "Foundation/AnimationResource/RecordArrays.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Format.h"

#include <cmath>

namespace foundation::animation {

using namespace core;

namespace {

using namespace detail;

// A matrix as a nested array of exactly 16 floats in storage order. Any other stored count would
// leave the stream between two values, so it fails the payload.
void MatrixArray(ISerializer& s, Float4x4& m)
{
    // BeginArray takes the count by reference: writing passes 16 out, while reading gets the
    // stored count back, which is why it is tested only afterwards and only in read mode.
    uint32_t count = 16;
    s.BeginArray(count);
    if (s.Mode() == SerializeMode::Read && count != 16)
    {
        s.FailPayload(ErrorCode::InvalidArgument);
        // The array scope is closed on the failure path too, so every BeginArray keeps its
        // matching EndArray.
        s.EndArray();
        return;
    }
    float* data = m.Data();
    for (int i = 0; i < 16; ++i)
        s.Scalar(&data[i], ScalarKind::F32);
    s.EndArray();
}

// The starting value for matrices that are about to be read. Each float is set by hand, so the
// result does not depend on what the default constructor of Float4x4 leaves behind.
Float4x4 ZeroMatrix() noexcept
{
    Float4x4 m;
    float* data = m.Data();
    for (int i = 0; i < 16; ++i)
        data[i] = 0.0f;
    return m;
}

void Float3ArrayKey(ISerializer& s, const char* key, Array<Float3>& array)
{
    StructArrayKey(s, key, array, 3 * sizeof(float), Float3{}, [](ISerializer& ser, Float3& v) {
        FloatsObject<Float3, 3>(ser, v);
    });
}

// Shared by rotations and clip key values, which both hold four floats but differ in type and in
// starting element: the identity quaternion for one, a value-initialized Float4 for the other.
template <typename T>
void Float4ArrayKey(ISerializer& s, const char* key, Array<T>& array, const T& initial)
{
    StructArrayKey(s, key, array, 4 * sizeof(float), initial, [](ISerializer& ser, T& v) {
        FloatsObject<T, 4>(ser, v);
    });
}

// Reads the key only where the encoding has it; writing always writes it.
template <typename Body>
void OptionalKey(ISerializer& s, const char* key, Body&& body)
{
    // Returning here leaves the member as it was, so a freshly made record keeps its declared
    // default, while a reused one keeps its earlier value.
    if (s.Mode() == SerializeMode::Read && !s.HasKey(key))
        return;
    body();
}

template <typename T>
void AppendKeys(AnimationClipSource& record, const AnimationTrack<T>& track, AnimationClipSource::TrackKind kind)
{
    record.trackBone.PushBack(track.bone);
    record.trackKind.PushBack(uint8_t(kind));
    // The interpolation is cut to its low byte to fit the array; FillClip widens it back, so
    // values from 0 to 255 survive the round trip.
    record.trackInterp.PushBack(uint8_t(int32_t(track.interpolation) & 0xff));
    // The start must be taken before this track's keys are pushed. Two tracks of 3 and 2 keys
    // appended to an empty record get starts 0 and 3, counts 3 and 2, and leave 5 entries in
    // keyTimes.
    record.trackStart.PushBack(uint32_t(record.keyTimes.Size()));
    record.trackCount.PushBack(uint32_t(track.keys.Size()));
    for (const Keyframe<T>& key : track.keys)
    {
        record.keyTimes.PushBack(key.time);
        // Every key adds exactly one time and one value, whatever its kind, so one index serves
        // both arrays; Float3 values are padded with w = 0 for that. The compile-time branch keeps
        // key.value.w out of the Float3 instantiation.
        if constexpr (std::is_same_v<T, Quaternion>)
            record.keyValues.PushBack({key.value.x, key.value.y, key.value.z, key.value.w});
        else
            record.keyValues.PushBack({key.value.x, key.value.y, key.value.z, 0.0f});
    }
}

} // namespace

// The type data is built on the first call and lives until the program ends, so the returned
// reference stays valid.
TypeInfo const& SkeletonSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<SkeletonSource>("SkeletonSource", "rtti::animation", ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

void SkeletonSource::Serialize(ISerializer& s)
{
    KeyedText(s, "name", name);
    KeyedArray(s, "boneNames", boneNames);
    KeyedArray(s, "parentIndices", parentIndices);
    Float3ArrayKey(s, "translations", translations);
    Float4ArrayKey(s, "rotations", rotations, Quaternion::Identity);
    Float3ArrayKey(s, "scales", scales);
    // One stored matrix takes 68 bytes, a 4-byte count and 16 floats of 4 bytes, because
    // MatrixArray writes it as a nested array with its own count.
    StructArrayKey(s, "inverseBindPoses", inverseBindPoses, sizeof(uint32_t) + 16 * sizeof(float), ZeroMatrix(),
                   [](ISerializer& ser, Float4x4& m) { MatrixArray(ser, m); });
}

// Each bone pushes one entry to all six arrays, so they end with equal lengths and index i means
// the same bone in each. Clearing them first lets a record be reused.
void SkeletonSource::FromSkeleton(const Skeleton& skeleton, SkeletonSource& record)
{
    record.name = skeleton.Name();
    record.boneNames.Clear();
    record.parentIndices.Clear();
    record.translations.Clear();
    record.rotations.Clear();
    record.scales.Clear();
    record.inverseBindPoses.Clear();
    for (const Bone& bone : skeleton.Bones())
    {
        record.boneNames.PushBack(bone.name);
        record.parentIndices.PushBack(bone.parent);
        record.translations.PushBack(bone.bindPose.position);
        record.rotations.PushBack(bone.bindPose.rotation);
        record.scales.PushBack(bone.bindPose.scale);
        record.inverseBindPoses.PushBack(bone.inverseBindPose);
    }
}

void SkeletonSource::FillSkeleton(Skeleton& skeleton) const
{
    const uint64_t n = parentIndices.Size();
    // The loop below writes Bones()[i] for every i under n, so it relies on this call leaving n
    // bones in place.
    skeleton.ClearForReload(int(n));
    skeleton.Name() = name;
    const Float3 origin{0.0f, 0.0f, 0.0f};
    const Float3 unit{1.0f, 1.0f, 1.0f};
    for (uint64_t i = 0; i < n; ++i)
    {
        Bone& bone = skeleton.Bones()[i];
        bone.index = int(i);
        bone.parent = parentIndices[i];
        if (i < boneNames.Size())
            bone.name = boneNames[i];
        // A short array affects only the bones past its end: with three parents and one stored
        // scale, bone 0 takes that scale and bones 1 and 2 take (1, 1, 1).
        bone.bindPose.position = At(translations, i, origin);
        bone.bindPose.rotation = At(rotations, i, Quaternion::Identity);
        bone.bindPose.scale = At(scales, i, unit);
        if (i < inverseBindPoses.Size())
            bone.inverseBindPose = inverseBindPoses[i];
    }
    // These lookups are derived from the names and parents, so they are built only after the loop
    // has set them for all bones.
    skeleton.BuildNameMap();
    skeleton.FindRootBones();
    skeleton.BuildChildIndices();
}

TypeInfo const& AnimationClipSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<AnimationClipSource>("AnimationClipSource", "rtti::animation", ISerializable::StaticType(), 0)
            .Build();
    return s_type.info;
}

void AnimationClipSource::Serialize(ISerializer& s)
{
    KeyedText(s, "name", name);
    KeyedScalar(s, "duration", duration);
    KeyedScalar(s, "isLooping", isLooping);
    KeyedArray(s, "trackBone", trackBone);
    KeyedArray(s, "trackKind", trackKind);
    KeyedArray(s, "trackInterp", trackInterp);
    KeyedArray(s, "trackStart", trackStart);
    KeyedArray(s, "trackCount", trackCount);
    KeyedArray(s, "keyTimes", keyTimes);
    Float4ArrayKey(s, "keyValues", keyValues, Float4{});
    KeyedArray(s, "eventTimes", eventTimes);
    KeyedArray(s, "eventNames", eventNames);
    // The key is spelled twice because OptionalKey only tests for it, while the body does the
    // actual reading or writing; the two strings must match.
    OptionalKey(s, "rootBone", [&] { KeyedText(s, "rootBone", rootBone); });
    OptionalKey(s, "rootHorizontal", [&] { KeyedScalar(s, "rootHorizontal", rootHorizontal); });
    OptionalKey(s, "rootVertical", [&] { KeyedScalar(s, "rootVertical", rootVertical); });
    OptionalKey(s, "rootYaw", [&] { KeyedScalar(s, "rootYaw", rootYaw); });
    OptionalKey(s, "rootTimes", [&] { KeyedArray(s, "rootTimes", rootTimes); });
    OptionalKey(s, "rootPositions", [&] { Float3ArrayKey(s, "rootPositions", rootPositions); });
    OptionalKey(s, "rootYaws", [&] { KeyedArray(s, "rootYaws", rootYaws); });
}

void AnimationClipSource::CopyFrom(const AnimationClipSource& other)
{
    *this = other;
}

// The caller gives the kind because position and scale tracks share the Float3 type. Nothing is
// cleared here, so the track is added after those already in the record.
void AnimationClipSource::AppendVec3Track(AnimationClipSource& record, const AnimationTrack<Float3>& track,
                                          TrackKind kind)
{
    AppendKeys(record, track, kind);
}

void AnimationClipSource::AppendQuatTrack(AnimationClipSource& record, const AnimationTrack<Quaternion>& track)
{
    AppendKeys(record, track, TrackKind::Rotation);
}

void AnimationClipSource::FromClip(const AnimationClip& clip, AnimationClipSource& record)
{
    record.name = clip.Name();
    record.duration = clip.duration;
    record.isLooping = clip.looping;
    // The append helpers add to whatever the record holds, so the track, key and event arrays are
    // emptied first. The root motion arrays need no clearing, as they are assigned whole below.
    record.trackBone.Clear();
    record.trackKind.Clear();
    record.trackInterp.Clear();
    record.trackStart.Clear();
    record.trackCount.Clear();
    record.keyTimes.Clear();
    record.keyValues.Clear();
    record.eventTimes.Clear();
    record.eventNames.Clear();
    for (const auto& track : clip.PositionTracks())
        AppendVec3Track(record, *track, TrackKind::Position);
    for (const auto& track : clip.RotationTracks())
        AppendQuatTrack(record, *track);
    for (const auto& track : clip.ScaleTracks())
        AppendVec3Track(record, *track, TrackKind::Scale);
    for (const AnimationEvent& event : clip.Events())
    {
        record.eventTimes.PushBack(event.time);
        record.eventNames.PushBack(event.name);
    }
    const RootMotionCurve& root = clip.rootMotion;
    record.rootHorizontal = root.extractHorizontal;
    record.rootVertical = root.extractVertical;
    record.rootYaw = root.extractYaw;
    record.rootTimes = root.times;
    record.rootPositions = root.positions;
    record.rootYaws = root.yaws;
}

String AnimationClipSource::Refusal() const
{
    const uint64_t tracks = trackBone.Size();
    // A key needs both a time and a value, so only the shorter length counts: 10 times and 8
    // values give 8 usable keys.
    const uint64_t keys = keyTimes.Size() < keyValues.Size() ? keyTimes.Size() : keyValues.Size();
    // Only the starts and counts must cover every track. Short kind or interpolation arrays pass,
    // since FillClip has defaults for them.
    if (trackStart.Size() < tracks || trackCount.Size() < tracks)
        return Format(u8"the track table is short ({} tracks, {} starts, {} counts)", tracks, trackStart.Size(),
                      trackCount.Size());
    for (uint64_t t = 0; t < tracks; ++t)
    {
        // The start is tested first so that the subtraction cannot wrap, and no 32-bit sum of
        // start and count is formed. With 10 keys, start 8 and count 3 is refused because 3
        // exceeds 2, while start 10 with count 0 passes as an empty range.
        if (trackStart[t] > keys || trackCount[t] > keys - trackStart[t])
            return Format(u8"track {} (bone {}) claims keys {} to {} of {}", t, trackBone[t], trackStart[t],
                          uint64_t(trackStart[t]) + trackCount[t], keys);
        // The w component is tested for rotations only, because FillClip drops it for the other
        // kinds.
        const bool rotation = At(trackKind, t, uint8_t(0)) == uint8_t(TrackKind::Rotation);
        for (uint64_t j = trackStart[t]; j < uint64_t(trackStart[t]) + trackCount[t]; ++j)
        {
            const Float4& v = keyValues[j];
            if (!std::isfinite(keyTimes[j]) || !std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) ||
                (rotation && !std::isfinite(v.w)))
                return Format(u8"track {} (bone {}) key {} is not finite", t, trackBone[t], j - trackStart[t]);
        }
    }
    return String();
}

bool AnimationClipSource::FillClip(AnimationClip& clip) const
{
    // Validate the whole record first: a refused record leaves the clip as it was.
    if (!Refusal().IsEmpty())
        return false;
    const uint64_t tracks = trackBone.Size();

    clip.ClearForReload();
    clip.Name() = name;
    clip.duration = duration;
    clip.looping = isLooping;
    for (uint64_t t = 0; t < tracks; ++t)
    {
        const int bone = trackBone[t];
        if (bone < 0)
            continue;
        // A missing kind reads as position, and so does any value other than rotation or scale: a
        // stored 7 fills a position track. A missing interpolation reads as 1.
        const uint8_t kind = At(trackKind, t, uint8_t(0));
        const auto interpolation = KeyInterpolation(int32_t(At(trackInterp, t, uint8_t(1))));
        const uint64_t first = trackStart[t];
        const uint64_t end = first + trackCount[t];
        if (kind == uint8_t(TrackKind::Rotation))
        {
            AnimationTrack<Quaternion>* track = clip.GetOrCreateRotationTrack(bone);
            if (!track)
                continue;
            // When two entries share a bone and kind they reach the same track: the keys of the
            // later one follow the earlier ones, and its interpolation replaces theirs.
            track->interpolation = interpolation;
            for (uint64_t j = first; j < end; ++j)
            {
                const Float4& v = keyValues[j];
                // The record holds no tangents, so the two fields after the value get identity
                // quaternions here and value-initialized vectors in the Float3 case below.
                track->keys.PushBack({keyTimes[j], {v.x, v.y, v.z, v.w}, Quaternion::Identity, Quaternion::Identity});
            }
            continue;
        }
        AnimationTrack<Float3>* track = kind == uint8_t(TrackKind::Scale) ? clip.GetOrCreateScaleTrack(bone)
                                                                          : clip.GetOrCreatePositionTrack(bone);
        if (!track)
            continue;
        track->interpolation = interpolation;
        for (uint64_t j = first; j < end; ++j)
        {
            const Float4& v = keyValues[j];
            track->keys.PushBack({keyTimes[j], {v.x, v.y, v.z}, {}, {}});
        }
    }
    const String unnamed;
    // The times decide how many events there are: a time without a name gets an empty one, and
    // surplus names are ignored.
    for (uint64_t e = 0; e < eventTimes.Size(); ++e)
        clip.AddEvent(eventTimes[e], At(eventNames, e, unnamed));

    // A root sample needs a time, a position and a yaw, so the shortest array sets the count: 5
    // times, 5 positions and 4 yaws give 4 samples.
    uint64_t samples = rootTimes.Size();
    if (rootPositions.Size() < samples)
        samples = rootPositions.Size();
    if (rootYaws.Size() < samples)
        samples = rootYaws.Size();
    RootMotionCurve& curve = clip.rootMotion;
    for (uint64_t i = 0; i < samples; ++i)
    {
        curve.times.PushBack(rootTimes[i]);
        curve.positions.PushBack(rootPositions[i]);
        curve.yaws.PushBack(rootYaws[i]);
    }
    // A stored flag takes effect only when there is at least one sample, so extraction is not
    // switched on for a record without a curve.
    curve.extractHorizontal = samples > 0 && rootHorizontal;
    curve.extractVertical = samples > 0 && rootVertical;
    curve.extractYaw = samples > 0 && rootYaw;
    return true;
}

} // namespace foundation::animation
