// The cooked records of skeletons and clips: SkeletonSource and AnimationClipSource, flat records
// whose per-bone and per-key values live in parallel arrays, read and written through the one
// serializer contract (the keys are the file keys, their order the binary format), and the
// conversions between records and products both ways.
//
// Records are outside input: every stored count is checked against the bytes the input still
// holds before anything is reserved, a nested matrix must hold exactly 16 floats, and a clip
// record is validated whole before the clip it fills is touched. Short optional arrays are not
// errors: their entries take defaults. Nothing here logs: the factories name the asset.
//
// Threads: a record is read and used by one thread at a time.
#pragma once

#include "Foundation/Animation/Clip.h"
#include "Foundation/Animation/Skeleton.h"
#include "Foundation/Core/Serialization/Serializable.h"

#include <cstdint>

namespace foundation::animation {

// Keys in order: "name", "boneNames", "parentIndices", "translations", "rotations", "scales",
// "inverseBindPoses". The bone count is the length of "parentIndices".
class SkeletonSource : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SkeletonSource" in "rtti::animation", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
    void Serialize(core::ISerializer& s) override;

    static void FromSkeleton(const Skeleton& skeleton, SkeletonSource& record);
    // Bones from "parentIndices"; missing names, bind values and inverse bind poses take the new
    // bone's defaults. Inverse bind poses are taken as stored, never recomputed.
    void FillSkeleton(Skeleton& skeleton) const;

    core::String name;
    core::Array<core::String> boneNames;
    core::Array<int32_t> parentIndices;
    core::Array<core::Float3> translations;
    core::Array<core::Quaternion> rotations;
    core::Array<core::Float3> scales;
    core::Array<core::Float4x4> inverseBindPoses;
};

// Keys in order: "name", "duration", "isLooping", "trackBone", "trackKind", "trackInterp",
// "trackStart", "trackCount", "keyTimes", "keyValues", "eventTimes", "eventNames", then the root
// keys "rootBone", "rootHorizontal", "rootVertical", "rootYaw", "rootTimes", "rootPositions",
// "rootYaws" (always written; read only when present). Tracks run position, rotation, scale; each
// owns the key range trackStart to trackStart + trackCount of "keyTimes" and "keyValues".
class AnimationClipSource : public core::ISerializable
{
public:
    enum class TrackKind : uint8_t
    {
        Position = 0,
        Rotation = 1,
        Scale = 2,
    };

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AnimationClipSource" in "rtti::animation", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
    void Serialize(core::ISerializer& s) override;

    // Every member, the root bone name and flags included.
    void CopyFrom(const AnimationClipSource& other);
    // The tracks, events and root motion of `clip`; "rootBone" is left as it was. Tangents are not
    // stored.
    static void FromClip(const AnimationClip& clip, AnimationClipSource& record);
    static void AppendVec3Track(AnimationClipSource& record, const AnimationTrack<core::Float3>& track, TrackKind kind);
    static void AppendQuatTrack(AnimationClipSource& record, const AnimationTrack<core::Quaternion>& track);
    // False, leaving the clip as it was, when Refusal() is not empty. Otherwise clears and fills
    // the clip; tracks of one kind and bone merge; keys and events are taken in stored order (the
    // file is trusted for ascending times).
    bool FillClip(AnimationClip& clip) const;
    // Why FillClip refuses the record, naming the track; empty when it accepts it. A short track
    // table, a key range leaving the key arrays, or a key of any track whose time or used value is
    // not finite (one NaN key would poison every pose sampled near it) refuse the whole clip.
    core::String Refusal() const;

    core::String name;
    float duration = 0.0f;
    bool isLooping = false;
    // A negative bone marks a track to skip (its key range is still checked).
    core::Array<int32_t> trackBone;
    core::Array<uint8_t> trackKind;
    core::Array<uint8_t> trackInterp;
    core::Array<uint32_t> trackStart;
    core::Array<uint32_t> trackCount;
    core::Array<float> keyTimes;
    // (x, y, z, 0) for position and scale keys, the quaternion for rotation keys.
    core::Array<core::Float4> keyValues;
    core::Array<float> eventTimes;
    core::Array<core::String> eventNames;
    // Where the root motion was taken from; kept with the record, never read into a clip.
    core::String rootBone;
    bool rootHorizontal = false;
    bool rootVertical = false;
    bool rootYaw = false;
    core::Array<float> rootTimes;
    core::Array<core::Float3> rootPositions;
    core::Array<float> rootYaws;
};

} // namespace foundation::animation
