// Music on rendered samples: the cross-fade measured per voice (two tones told apart by their
// frequencies), cuts, the engine's and the runs' music slots, steals and failed plays.
#include "AudioTestSupport.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace test;
using audio::AudioEngine;
using audio::VoiceHandle;

// Clips are made at this rate, and the phases and window lengths assume the engine renders at it
// too.
constexpr uint32_t kMusicRate = 48000;
constexpr uint64_t kWindowFrames = kMusicRate / 64; // one Update of 1/64 s

// Amplitude of the `hz` component of the left channel in each window of kWindowFrames; exact for
// tones with a whole number of cycles per window.
std::vector<double> ToneAmplitudes(const std::vector<float>& stereo, double hz)
{
    // Correlates each window with a sine and a cosine of the frequency. The root of the two
    // squared sums does not depend on the tone's phase, so a voice may start anywhere. Two tones
    // that both fit whole cycles into the window do not leak into each other's result.
    std::vector<double> amplitudes;
    // Frames are counted as half the samples because the data is interleaved stereo; an incomplete
    // window at the end is dropped.
    for (uint64_t first = 0; first + kWindowFrames <= stereo.size() / 2; first += kWindowFrames)
    {
        double s = 0.0, c = 0.0;
        for (uint64_t f = 0; f < kWindowFrames; ++f)
        {
            const double phase = 2.0 * kTestPi * hz * double(first + f) / kMusicRate;
            s += stereo[(first + f) * 2] * std::sin(phase);
            c += stereo[(first + f) * 2] * std::cos(phase);
        }
        // A sine of amplitude A sums to A * kWindowFrames / 2 against its own reference, hence the
        // factor 2 over the window length.
        amplitudes.push_back(2.0 * std::sqrt(s * s + c * c) / double(kWindowFrames));
    }
    return amplitudes;
}

// 448 Hz and 960 Hz: 7 and 15 cycles per window, and whole cycles in the looping second.
constexpr double kOldHz = 448.0;
constexpr double kNewHz = 960.0;
// A 0.5 tone panned centre, on the left channel.
const double kFullAmplitude = 0.5 * std::cos(kTestPi / 4.0);

TEST(AudioEngineMusic, ACrossFadeLowersTheOldMusicAndRaisesTheNewLinearly)
{
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const VoiceHandle old = engine.PlayMusic(MakeToneClip(1, kMusicRate, 1.0, kOldHz), 0.0f, 1.0f, 0);
    ASSERT_TRUE(old.IsValid());
    // Brings the old tone to a steady full level, so the falling line measured below starts at 1.
    RenderEngine(engine, 4);
    const VoiceHandle next = engine.PlayMusic(MakeToneClip(1, kMusicRate, 1.0, kNewHz), 2.0f, 1.0f, 0);
    ASSERT_TRUE(next.IsValid());
    EXPECT_EQ(engine.MusicVoice(0), next);
    audio::VoiceStatus status;
    // The old voice leaves the slot at once but keeps its handle while it fades, marked as
    // stopping.
    ASSERT_TRUE(engine.GetVoiceStatus(old, status));
    EXPECT_TRUE(status.stopping);

    const std::vector<float> fade = RenderEngine(engine, 128); // 2 s
    const std::vector<double> falling = ToneAmplitudes(fade, kOldHz);
    const std::vector<double> rising = ToneAmplitudes(fade, kNewHz);
    ASSERT_EQ(falling.size(), 128u);
    double crossing = -1.0;
    for (size_t w = 0; w < falling.size(); ++w)
    {
        // A linear gain averaged over a window is about its value at the centre. Window 64 is
        // centred at 64.5 / 64 = 1.008 s, where the old tone should be at 0.496 and the new one at
        // 0.504.
        const double middle = (double(w) + 0.5) / 64.0; // seconds since the fades began
        EXPECT_NEAR(falling[w] / kFullAmplitude, 1.0 - middle / 2.0, 0.01) << "window " << w;
        EXPECT_NEAR(rising[w] / kFullAmplitude, middle / 2.0, 0.01) << "window " << w;
        // Takes only the first meeting; w > 0 because the interpolation reads the window before.
        if (crossing < 0.0 && w > 0 && rising[w] >= falling[w])
        {
            // Between the centres of windows w - 1 and w, where the two lines meet.
            const double before = falling[w - 1] - rising[w - 1], after = falling[w] - rising[w];
            // On ideal lines, windows 63 and 64 differ by +0.0078 and -0.0078, so the fraction is
            // 0.5 and the result (64 - 0.5 + 0.5) / 64 = 1 s. If the lines never meet, crossing
            // stays -1 and the check below fails.
            crossing = (double(w) - 0.5 + before / (before - after)) / 64.0;
        }
    }
    EXPECT_NEAR(crossing, 1.0, 0.02);

    EXPECT_TRUE(engine.IsValidHandle(old)) << "freed by the Update after the fade";
    RenderEngine(engine, 1);
    EXPECT_FALSE(engine.IsValidHandle(old));
    EXPECT_EQ(engine.ActiveVoiceCount(), 1u);
    const std::vector<double> full = ToneAmplitudes(RenderEngine(engine, 2), kNewHz);
    EXPECT_NEAR(full.back() / kFullAmplitude, 1.0, 0.01);
}

TEST(AudioEngineMusic, ACrossFadeOfZeroCutsTheOldMusic)
{
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const VoiceHandle old = engine.PlayMusic(MakeToneClip(1, kMusicRate, 1.0, kOldHz), 0.0f, 1.0f, 0);
    RenderEngine(engine, 2);
    // A negative fade must act like zero: no overlap, and the old handle is gone after one Update.
    const VoiceHandle next = engine.PlayMusic(MakeToneClip(1, kMusicRate, 1.0, kNewHz), -1.0f, 0.5f, 0);
    const std::vector<float> after = RenderEngine(engine, 1);
    EXPECT_LT(ToneAmplitudes(after, kOldHz)[0], 1e-6);
    EXPECT_NEAR(ToneAmplitudes(after, kNewHz)[0] / kFullAmplitude, 0.5, 0.005) << "at its volume from the start";
    EXPECT_FALSE(engine.IsValidHandle(old));
    EXPECT_TRUE(engine.IsPlaying(next));
}

TEST(AudioEngineMusic, EachRunHasItsSlotAndAMissingRunUsesTheEngines)
{
    auto clip = MakeToneClip(1, kMusicRate, 1.0, kOldHz);
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const uint64_t run = engine.CreateRunGroup();
    // No run has the id 77, so both this play and the lookup below land in the engine's slot 0.
    const VoiceHandle engineMusic = engine.PlayMusic(clip, 0.0f, 1.0f, 77);
    EXPECT_EQ(engine.MusicVoice(0), engineMusic);
    EXPECT_EQ(engine.MusicVoice(77), engineMusic);
    const VoiceHandle runMusic = engine.PlayMusic(clip, 0.0f, 1.0f, run);
    EXPECT_EQ(engine.MusicVoice(run), runMusic);
    EXPECT_EQ(engine.MusicVoice(0), engineMusic);
    EXPECT_TRUE(engine.IsPlaying(engineMusic)) << "another slot's music plays on";

    // The run's music is the run's: muting its Music bus silences it, not the engine's.
    engine.SetRunBusMuted(run, audio::AudioBus::Music, true);
    // One block passes before measuring, so a ramp of the mute is not in the window. Both voices
    // play the same tone from the same block on, so an audible run voice would push the ratio
    // towards 2.
    RenderEngine(engine, 1);
    const std::vector<double> level = ToneAmplitudes(RenderEngine(engine, 1), kOldHz);
    EXPECT_NEAR(level[0] / kFullAmplitude, 1.0, 0.01);

    engine.StopMusic(0.0f, run);
    EXPECT_FALSE(engine.MusicVoice(run).IsValid());
    // Stopping empties the slot immediately, even though the voice itself still has half a second
    // to fade.
    engine.StopMusic(0.5f, 0);
    EXPECT_FALSE(engine.MusicVoice(0).IsValid());
    audio::VoiceStatus status;
    ASSERT_TRUE(engine.GetVoiceStatus(engineMusic, status));
    EXPECT_TRUE(status.stopping);

    // StopRunGroup forgets the run's music.
    engine.PlayMusic(clip, 0.0f, 1.0f, run);
    engine.StopRunGroup(run, 0.1f);
    EXPECT_FALSE(engine.MusicVoice(run).IsValid());
}

TEST(AudioEngineMusic, AStolenOrFailedPlayLeavesNoLiveMusic)
{
    auto clip = MakeToneClip(1, kMusicRate, 1.0, kOldHz);
    audio::AudioEngineSettings settings = HeadlessEngine();
    // With a single voice, the second play can only succeed by stealing the music's.
    settings.voiceCount = 1;
    AudioEngine engine(core::DefaultAllocator(), settings);
    const VoiceHandle music = engine.PlayMusic(clip, 0.0f, 1.0f, 0);
    audio::AudioPlayParams loud;
    loud.priority = 200;
    loud.dedupe = false;
    ASSERT_TRUE(engine.Play(clip, loud).IsValid());
    // A steal does not clear the slot: it still returns the old handle, so callers must ask
    // IsValidHandle whether the music is alive.
    EXPECT_EQ(engine.MusicVoice(0), music);
    EXPECT_FALSE(engine.IsValidHandle(engine.MusicVoice(0))) << "stolen";

    AudioEngine second(core::DefaultAllocator(), HeadlessEngine());
    const VoiceHandle before = second.PlayMusic(clip, 0.0f, 1.0f, 0);
    auto broken = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
    broken->data.PushBack(7);
    // A failed play still ends the old music and leaves the slot empty; the former voice is not
    // put back.
    EXPECT_FALSE(second.PlayMusic(broken, 1.0f, 1.0f, 0).IsValid());
    EXPECT_FALSE(second.MusicVoice(0).IsValid());
    audio::VoiceStatus status;
    ASSERT_TRUE(second.GetVoiceStatus(before, status));
    EXPECT_TRUE(status.stopping) << "the old music still fades out";
    // The 1 s fade takes 64 Updates and the next one frees the voice, so 66 leaves one to spare.
    RenderEngine(second, 66);
    EXPECT_FALSE(second.IsValidHandle(before));
}

} // namespace
