// Property animation: clips of keyframed tracks that move reflected properties of an object over
// time (a float, Float3, Quaternion or Color property of any reflected type), the sampling of a
// track at a time, and the binding that reaches a track's property by its dotted path.
//
// Nothing here knows about scenes or entities: the animator that finds a track's component and
// applies the samples lives in the game layer. A binding holds type records only, so it is
// resolved once per start type and serves every object of it. Nothing here logs; failures are
// return values (an unresolved binding, an empty Variant, a Status).
//
// Threads: no shared state. Sampling and resolving are pure; WriteBinding changes only the object
// it is given. The animator calls them on the main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Curve.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::propertyanimation {

namespace core = foundation::core;

// What a track drives; the property must hold exactly the sampled type. One byte in records.
enum class TrackValueKind : uint8_t
{
    Float = 0,      // channel 0
    Float3 = 1,     // channels 0, 1, 2 as x, y, z
    Quaternion = 2, // the track's quaternion keys, no channels
    Color = 3,      // channels 0, 1, 2, 3 as r, g, b, a
};

struct QuatKey
{
    float time = 0.0f; // seconds
    core::Quaternion value;
};

inline constexpr int kTrackChannels = 4;

// The channels `kind` uses: 1, 3, 4, or 0 for a Quaternion track and a kind outside the enumeration.
int ChannelCount(TrackValueKind kind) noexcept;

struct PropertyTrack
{
    // The component type the track targets, by name ("Transform" names the entity's transform).
    core::String component;
    // Property names inside that component, separated by ".".
    core::String path;
    TrackValueKind kind = TrackValueKind::Float;
    core::Curve channels[kTrackChannels];
    // Ascending time; always interpolated along the shorter arc (SampleQuat).
    core::Array<QuatKey> quatKeys;

    // The time of the track's last key, never below 0.
    float Duration() const noexcept;
    // Every channel the kind uses, evaluated (an empty channel gives 0); empty for another kind.
    core::Variant Sample(float time) const;
    // The quaternion keys at `time`: the identity without keys, the end keys outside their times,
    // keys closer than 1e-6 s resolving to the later one.
    core::Quaternion SampleQuat(float time) const noexcept;
    // As Sample, but channels without keys keep the component `current` holds (when it is of the
    // track's type; else 0, and 1 for a colour's alpha); a keyless Float or Quaternion track and a
    // kind outside the enumeration give `current` back.
    core::Variant SampleMerged(float time, const core::Variant& current) const;
};

// Owned by value by its resource; no name and no looping flag (looping is the animator's).
struct PropertyAnimationClip
{
    float duration = 0.0f; // as the record stores it
    core::Array<PropertyTrack> tracks;

    // The largest track Duration(), 0 without tracks; `duration` is left as it is.
    float ComputeDuration() const noexcept;
};

// The properties from the start type's down to the leaf; empty when the path did not resolve.
struct PropertyBinding
{
    core::Array<core::PropertyInfo const*> chain;

    bool IsResolved() const noexcept { return !chain.IsEmpty(); }
};

// Each "."-separated name is looked up on the current type, its own properties first and then up
// its bases, byte for byte; every name but the last must be a nested property with a record.
// Anything else (an empty path or name, an unknown name, a plain intermediate) gives an unresolved
// binding, never a partial chain.
PropertyBinding ResolveBinding(const core::TypeInfo& type, core::StringView path);

// The leaf's value on `object`; empty for an unresolved binding, an empty object or a nested
// level without an address.
core::Variant ReadBinding(const PropertyBinding& binding, const core::Instance& object);

// Writes the leaf in place through the nested levels' addresses. InvalidArgument for an
// unresolved binding, an empty object or a value of another type; NotFound for a nested level
// without an address; NotSupported, writing nothing, when any property of the chain is read-only.
core::Status WriteBinding(const PropertyBinding& binding, const core::Instance& object, const core::Variant& value);

} // namespace foundation::propertyanimation
