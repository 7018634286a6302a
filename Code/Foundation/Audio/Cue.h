// SoundCue, the run-time cue product: a list of clip variants with weights, a selection mode and
// random pitch and volume ranges; and ResolveSoundCue, which picks a variant and its factors each
// time the cue plays. Immutable once built; the cue keeps its clips alive.
//
// ResolveSoundCue has no state of its own and allocates nothing: the generator and the counters
// are the caller's (main thread).
#pragma once

#include "Foundation/Audio/Clip.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/RefCounted.h"

#include <cstdint>

namespace foundation::audio {

enum class SoundCueMode : uint8_t
{
    // Weighted random, leaving out the variant picked last time when another can play.
    RandomNoRepeat = 0,
    // Weighted random; repeats allowed. Values above 2 behave the same.
    Random = 1,
    // The playable variants in list order, one step per play.
    Sequential = 2,
};

struct SoundCueVariant
{
    // Null when the record's clip was nil or did not resolve to an audio clip: never picked.
    core::RefPtr<AudioClip> clip;
    float weight = 1.0f;
};

class SoundCue final : public core::Object
{
public:
    core::Array<SoundCueVariant> variants;
    uint8_t mode = 0;
    float pitchMin = 1.0f;
    float pitchMax = 1.0f;
    float volumeMin = 1.0f;
    float volumeMax = 1.0f;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SoundCue" in "rtti::audio", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

// Only the first this many variants of a cue are ever picked.
inline constexpr uint32_t kMaxCueCandidates = 64;

struct SoundCuePick
{
    int index = -1; // position in the cue's variants, -1 when nothing can play
    float pitch = 1.0f;
    float volume = 1.0f;
};

// One draw for the pick (none when sequential or nothing can play), then one for pitch and one for
// volume, in that order. `lastIndex` is the caller's previous index (-1 for none); `sequence` is
// its counter for the sequential mode, advanced by each sequential pick.
SoundCuePick ResolveSoundCue(const SoundCue& cue, core::Random& rng, int lastIndex, uint32_t& sequence);

} // namespace foundation::audio
