/*
 * Resolves one play of a cue into a variant index, a pitch and a volume. Variants with a clip and
 * a positive weight are gathered into a fixed list of positions, the mode picks one of them, and
 * the two factors are drawn last. What must be remembered between plays comes in through
 * `lastIndex` and `sequence`.
 */
#include "Foundation/Audio/Cue.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

namespace foundation::audio {

core::TypeInfo const& SoundCue::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<SoundCue>("SoundCue", "rtti::audio", core::Object::StaticType()).Build();
    return s_type.info;
}

SoundCuePick ResolveSoundCue(const SoundCue& cue, core::Random& rng, int lastIndex, uint32_t& sequence)
{
    SoundCuePick pick;
    if (cue.variants.IsEmpty())
        return pick;
    uint32_t candidates[kMaxCueCandidates];
    uint32_t count = 0;
    float total = 0.0f;
    const uint64_t considered = cue.variants.Size() < kMaxCueCandidates ? cue.variants.Size() : kMaxCueCandidates;
    for (uint32_t i = 0; i < considered; ++i)
    {
        const SoundCueVariant& variant = cue.variants[i];
        // NaN fails the comparison, so it never qualifies.
        if (variant.clip && variant.weight > 0.0f)
        {
            candidates[count++] = i;
            total += variant.weight;
        }
    }
    if (count == 0)
        return pick;

    const auto weightOf = [&](uint32_t candidate) { return cue.variants[candidates[candidate]].weight; };
    if (cue.mode == static_cast<uint8_t>(SoundCueMode::Sequential))
    {
        // The counter runs over the playable variants, not the whole list: with three playable,
        // `sequence` 4 gives the second (4 % 3 = 1).
        pick.index = static_cast<int>(candidates[sequence % count]);
        ++sequence;
    }
    else if (cue.mode == static_cast<uint8_t>(SoundCueMode::RandomNoRepeat) && lastIndex >= 0 && count >= 2)
    {
        // Taking the last variant's weight out of the total keeps the draw within what is left.
        // With weights 1, 2, 3 and `lastIndex` 1 the total is 4; r = 2.5 passes the first, leaving
        // 1.5, and stops at index 2.
        for (uint32_t c = 0; c < count; ++c)
            if (static_cast<int>(candidates[c]) == lastIndex)
                total -= weightOf(c);
        float r = rng.NextFloat(0.0f, total);
        for (uint32_t c = 0; c < count; ++c)
        {
            if (static_cast<int>(candidates[c]) == lastIndex)
                continue;
            pick.index = static_cast<int>(candidates[c]);
            if (weightOf(c) > r)
                break;
            r -= weightOf(c);
        }
    }
    else
    {
        float r = rng.NextFloat(0.0f, total);
        for (uint32_t c = 0; c < count; ++c)
        {
            // Set before the test, so rounding that leaves `r` too large still ends on the last
            // candidate.
            pick.index = static_cast<int>(candidates[c]);
            if (weightOf(c) > r)
                break;
            r -= weightOf(c);
        }
    }
    const float pitchLo = cue.pitchMin < cue.pitchMax ? cue.pitchMin : cue.pitchMax;
    const float pitchHi = cue.pitchMin < cue.pitchMax ? cue.pitchMax : cue.pitchMin;
    pick.pitch = rng.NextFloat(pitchLo, pitchHi);
    const float volumeLo = cue.volumeMin < cue.volumeMax ? cue.volumeMin : cue.volumeMax;
    const float volumeHi = cue.volumeMin < cue.volumeMax ? cue.volumeMax : cue.volumeMin;
    pick.volume = rng.NextFloat(volumeLo, volumeHi);
    return pick;
}

} // namespace foundation::audio
