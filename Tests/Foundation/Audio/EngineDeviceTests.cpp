// The audio engine on a real device: SDL's "disk" driver writes what the device renders to a file,
// which the tests read back and measure. Each wait is for an event (the voice's cursor, the file
// growing), bounded in seconds.
#include "AudioTestSupport.h"
#include "DiskRecordingSupport.h"
#include "EngineTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace test;
using audio::AudioEngine;
using audio::AudioPlayParams;
using audio::VoiceHandle;

// The frames from the first to the last that is not silent.
std::pair<uint64_t, uint64_t> SoundSpan(const DiskRecording& r, float floor = 0.0f)
{
    uint64_t first = r.Frames(), last = 0;
    for (uint64_t f = 0; f < r.Frames(); ++f)
        if (std::fabs(r.samples[f * 2]) > floor || std::fabs(r.samples[f * 2 + 1]) > floor)
        {
            first = std::min(first, f);
            last = f + 1;
        }
    return {first, last};
}

// sqrt of the summed power of both channels over the sound, 10 ms trimmed at each end.
double StereoLevel(const DiskRecording& r)
{
    auto [first, last] = SoundSpan(r);
    const uint64_t trim = r.rate / 100;
    if (last <= first + 2 * trim)
        return 0.0;
    const double left = Rms(r.samples, 2, 0, first + trim, last - trim);
    const double right = Rms(r.samples, 2, 1, first + trim, last - trim);
    return std::sqrt(left * left + right * right);
}

TEST(AudioEngineDevice, APitchedToneIsWrittenAtItsPitchAndFallsSilentAfterStop)
{
    auto clip = MakeToneClip(2, 48000, 2.0, 440.0, 0.5);
    const DiskRecording r = RecordOnDisk("engine-pitch.raw", [&](AudioEngine& engine) {
        AudioPlayParams params;
        params.pitch = 1.5f;
        const VoiceHandle voice = engine.Play(clip, params);
        ASSERT_TRUE(engine.IsPlaying(voice));
        ASSERT_TRUE(WaitForCursor(engine, voice, 0.5));
        engine.Stop(voice);
        ASSERT_TRUE(WaitUntil(
            [&] {
                engine.Update(0.0f);
                return !engine.IsValidHandle(voice);
            },
            "the stopped voice freed"));
    });

    auto [first, last] = SoundSpan(r);
    ASSERT_LT(first, last) << "the file holds no sound";
    // The tone runs until the stop, at full level: the decay from the last full-level frame to
    // silence is the stop fade, well inside 20 ms.
    uint64_t lastLoud = first;
    for (uint64_t f = first; f < last; ++f)
        if (std::fabs(r.samples[f * 2]) > 0.45f)
            lastLoud = f;
    EXPECT_LE(last - lastLoud, uint64_t(r.rate) / 50) << "silent 20 ms after the stop";
    EXPECT_GE(r.Frames() - last, uint64_t(r.rate) / 50) << "the silence after it was written";
    // Each channel carries the clip's own channel: RMS of a 0.5 sine, at 1.5 × 440 Hz.
    const double expectedRms = 0.5 / std::sqrt(2.0);
    const uint64_t steadyEnd = lastLoud > first + r.rate / 100 ? lastLoud - r.rate / 100 : lastLoud;
    for (uint32_t c = 0; c < 2; ++c)
    {
        EXPECT_NEAR(Rms(r.samples, 2, c, first, steadyEnd), expectedRms, expectedRms * 0.02);
        EXPECT_NEAR(ZeroCrossingHz(r.samples, 2, c, first, steadyEnd, r.rate), 660.0, 6.6);
    }
}

TEST(AudioEngineDevice, SpatialStereoPlaysItsMonoDownmixUnlessStreamed)
{
    // Left and right in antiphase: their mono downmix is silence, the stereo data is not.
    auto record = [](core::RefPtr<audio::AudioClip> clip, const char* name) {
        return RecordOnDisk(name, [&](AudioEngine& engine) {
            AudioPlayParams params;
            params.spatial = true;
            params.position = core::Float3{0.0f, 0.0f, -2.0f};
            params.minDistance = 5.0f;
            const VoiceHandle voice = engine.Play(clip, params);
            ASSERT_TRUE(voice.IsValid());
            ASSERT_TRUE(WaitForCursor(engine, voice, 0.2));
        });
    };
    const DiskRecording mono = record(MakeToneClip(2, 48000, 1.0, 440.0, 0.5, true), "engine-downmix.raw");
    const DiskRecording streamed = record(MakeStreamedToneClip(2, 48000, 1.0, 440.0, true), "engine-stream.raw");
    auto [first, last] = SoundSpan(mono, 1e-4f);
    EXPECT_GE(first, last) << "the downmix of antiphase channels is silent";
    EXPECT_NEAR(StereoLevel(streamed), 0.5, 0.01) << "both channels at full level";
}

TEST(AudioEngineDevice, AConeGivenInDegreesShapesTheGainInRadians)
{
    // The listener 60° off the voice's axis: inside a 180° outer cone, outside a 90° inner one, so
    // the gain is a third of the way from 1 to the outer gain 0.
    auto record = [](float inner, float outer, const char* name) {
        auto clip = MakeToneClip(1, 48000, 1.0, 440.0, 0.5);
        return RecordOnDisk(name, [&](AudioEngine& engine) {
            const float angle = 60.0f * 3.14159265f / 180.0f;
            engine.SetListenerTransform(core::Float3{5.0f * std::sin(angle), 0.0f, -5.0f * std::cos(angle)},
                                        core::Float3{0, 0, -1}, core::Float3{0, 1, 0}, core::Float3{0, 0, 0});
            AudioPlayParams params;
            params.spatial = true;
            params.minDistance = 10.0f;
            params.distanceLowpassHz = 0.0f;
            params.coneInnerAngleDegrees = inner;
            params.coneOuterAngleDegrees = outer;
            params.coneOuterGain = 0.0f;
            const VoiceHandle voice = engine.Play(clip, params);
            ASSERT_TRUE(voice.IsValid());
            ASSERT_TRUE(WaitForCursor(engine, voice, 0.2));
        });
    };
    const double open = StereoLevel(record(360.0f, 360.0f, "engine-cone-open.raw"));
    const double coned = StereoLevel(record(90.0f, 180.0f, "engine-cone.raw"));
    ASSERT_GT(open, 0.1);
    EXPECT_NEAR(coned / open, 2.0 / 3.0, 0.02);
}

TEST(AudioEngineDevice, NoDeviceFallsBackToRunningHeadless)
{
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioLogCapture log;
    AudioEngine engine(core::DefaultAllocator(), audio::AudioEngineSettings{});
    EXPECT_EQ(log.Count(core::LogLevel::Warning, "no playback device available - running headless (Null mode: voices "
                                                 "advance silently, handles stay valid)"),
              1);
    EXPECT_TRUE(engine.IsHeadless());
    EXPECT_TRUE(engine.IsInitialized());
    EXPECT_EQ(engine.SampleRate(), 48000u);
    const VoiceHandle voice = engine.Play(MakeToneClip(1, 48000, 0.1), AudioPlayParams{});
    EXPECT_TRUE(engine.IsPlaying(voice));
    engine.Update(0.2f);
    EXPECT_FALSE(engine.IsValidHandle(voice)) << "voices advance without a device";
}

} // namespace
