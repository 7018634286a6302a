// The cue variant picker.
#include "Foundation/Audio/Cue.h"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace audio = foundation::audio;
namespace core = foundation::core;

// Drives ResolveSoundCue with small cues built in memory and checks which variant it picks, with
// what pitch and volume. The cue itself holds only settings; what changes between calls is the
// generator, the sequence counter and the last index, all kept by the caller and passed in.
// FixedRandom starts a new generator from the same constants each time, so every run draws the
// same numbers and two generators can be compared.
core::Random FixedRandom() { return core::Random(0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull); }

// A cue of `weights.size()` variants; a negative weight stands for a variant without a clip.
core::RefPtr<audio::SoundCue> MakeCue(std::initializer_list<float> weights, audio::SoundCueMode mode)
{
    auto cue = core::MakeRef<audio::SoundCue>(core::DefaultAllocator());
    core::RefPtr<audio::AudioClip> clip = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
    for (float weight : weights)
    {
        audio::SoundCueVariant variant;
        // A variant without a clip still gets weight 1, so only the missing clip can rule it out.
        // A weight of 0 keeps its clip below and is ruled out by the weight alone.
        variant.weight = weight < 0.0f ? 1.0f : weight;
        if (weight >= 0.0f)
            variant.clip = clip;
        cue->variants.PushBack(variant);
    }
    cue->mode = static_cast<uint8_t>(mode);
    return cue;
}

TEST(ResolveSoundCue, NothingPlayableDrawsNothing)
{
    for (auto weights : {std::initializer_list<float>{0.0f}, {-1.0f, -1.0f}, {}, {NAN}})
    {
        auto cue = MakeCue(weights, audio::SoundCueMode::Random);
        core::Random rng = FixedRandom();
        uint32_t sequence = 0;
        const audio::SoundCuePick pick = audio::ResolveSoundCue(*cue, rng, -1, sequence);
        // An index of -1 means there is nothing to play; pitch and volume stay at the neutral 1.
        EXPECT_EQ(pick.index, -1);
        EXPECT_EQ(pick.pitch, 1.0f);
        EXPECT_EQ(pick.volume, 1.0f);
        // A second generator from the same seed gives the number an unused one would give next. If
        // a pick that finds nothing consumed a draw, all later picks from that generator would
        // shift.
        core::Random untouched = FixedRandom();
        EXPECT_EQ(rng.NextU32(), untouched.NextU32()) << "the generator moved";
    }
}

TEST(ResolveSoundCue, OnlyTheFirst64VariantsArePicked)
{
    auto cue = core::MakeRef<audio::SoundCue>(core::DefaultAllocator());
    core::RefPtr<audio::AudioClip> clip = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
    // Six variants more than can be picked, all of equal weight.
    for (int i = 0; i < 70; ++i)
        cue->variants.PushBack(audio::SoundCueVariant{clip, 1.0f});
    cue->mode = static_cast<uint8_t>(audio::SoundCueMode::Random);
    core::Random rng = FixedRandom();
    uint32_t sequence = 0;
    std::set<int> seen;
    // Each of the 64 is expected about 156 times, so one that never appears points to the picker
    // and not to chance.
    for (int i = 0; i < 10000; ++i)
    {
        const int index = audio::ResolveSoundCue(*cue, rng, -1, sequence).index;
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 64);
        seen.insert(index);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ResolveSoundCue, NoRepeatLeavesOutTheLastPick)
{
    core::Random rng = FixedRandom();
    uint32_t sequence = 0;
    // Variants 0 and 2 are playable. With the last pick left out a single candidate remains, so
    // the picks alternate 2, 0, 2, 0 whatever the weights are.
    auto two = MakeCue({1.0f, -1.0f, 3.0f}, audio::SoundCueMode::RandomNoRepeat);
    int last = 0;
    for (int i = 0; i < 20; ++i)
    {
        const int index = audio::ResolveSoundCue(*two, rng, last, sequence).index;
        EXPECT_EQ(index, last == 0 ? 2 : 0);
        last = index;
    }
    // With one playable variant the repeat is allowed, since leaving it out would leave nothing.
    auto one = MakeCue({-1.0f, 2.0f}, audio::SoundCueMode::RandomNoRepeat);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(audio::ResolveSoundCue(*one, rng, 1, sequence).index, 1);

    // A last index that is no longer a candidate leaves nothing out.
    auto stale = MakeCue({1.0f, 0.0f, 1.0f}, audio::SoundCueMode::RandomNoRepeat);
    // Variant 1 has weight 0, so naming it as the last pick must not remove 0 or 2; both turn up.
    std::set<int> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(audio::ResolveSoundCue(*stale, rng, 1, sequence).index);
    EXPECT_EQ(seen, (std::set<int>{0, 2}));
}

TEST(ResolveSoundCue, SequentialStepsThroughThePlayableVariants)
{
    auto cue = MakeCue({1.0f, -1.0f, 1.0f, 0.0f, -1.0f, 1.0f}, audio::SoundCueMode::Sequential);
    core::Random rng = FixedRandom();
    uint32_t sequence = 0;
    // The playable variants are 0, 2 and 5, and the fourth pick wraps around to 0.
    const int expected[] = {0, 2, 5, 0, 2};
    for (int index : expected)
        EXPECT_EQ(audio::ResolveSoundCue(*cue, rng, -1, sequence).index, index);
    // The counter holds the number of picks made, not a variant index.
    EXPECT_EQ(sequence, 5u);
}

TEST(ResolveSoundCue, RangesAndTheGoldenSequence)
{
    auto cue = MakeCue({1.0f, 2.0f, 0.5f, 1.5f}, audio::SoundCueMode::RandomNoRepeat);
    // The limits are given in reverse order, and the pitch must still lie between 0.8 and 1.2.
    cue->pitchMin = 1.2f;
    cue->pitchMax = 0.8f;
    cue->volumeMin = 0.5f;
    cue->volumeMax = 1.0f;
    core::Random rng = FixedRandom();
    uint32_t sequence = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const audio::SoundCuePick pick = audio::ResolveSoundCue(*cue, rng, -1, sequence);
        ASSERT_GE(pick.pitch, 0.8f);
        ASSERT_LE(pick.pitch, 1.2f);
        ASSERT_GE(pick.volume, 0.5f);
        ASSERT_LE(pick.volume, 1.0f);
    }

    // Pick, pitch, volume from the fixed seed, each caller keeping its last index.
    struct Golden
    {
        int index;
        float pitch, volume;
    };
    // Computed apart from the engine, by a few lines of PCG32 and single-precision arithmetic.
    const Golden golden[] = {
        {0, 1.1627841f, 0.703346133f}, {3, 1.07793975f, 0.871750057f}, {0, 1.04860473f, 0.610839009f},
        {3, 0.960431218f, 0.698303044f}, {1, 1.06159139f, 0.895222545f}, {3, 1.04640746f, 0.506289363f},
        {1, 0.824319899f, 0.61997515f}, {0, 0.931223392f, 0.639073133f},
    };
    // A new generator, because the loop above has already moved the other one on.
    core::Random fixed = FixedRandom();
    int last = -1;
    for (const Golden& g : golden)
    {
        // The pick, pitch and volume come from one generator, so an added, dropped or reordered
        // draw changes the later rows too. Handing back the last index also matters: the second
        // row cannot be 0 again.
        const audio::SoundCuePick pick = audio::ResolveSoundCue(*cue, fixed, last, sequence);
        EXPECT_EQ(pick.index, g.index);
        EXPECT_FLOAT_EQ(pick.pitch, g.pitch);
        EXPECT_FLOAT_EQ(pick.volume, g.volume);
        last = pick.index;
    }
}

} // namespace
