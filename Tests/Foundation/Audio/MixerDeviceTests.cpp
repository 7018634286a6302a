// The mixer on a real device path: SDL's "disk" driver writes what the device callback renders to a
// file, which the test reads back.
#include "AudioTestSupport.h"
#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace test;

// The interleaved float samples the disk driver has written so far.
std::vector<float> ReadSamples(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST(MixerDevice, DiskDriverReceivesTheToneThenSilence)
{
    TempTree tree;
    const std::string path = tree.Path("mixer-disk.raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);

    uint32_t rate = 0;
    {
        audio::Mixer mixer;
        ASSERT_TRUE(mixer.Open(audio::MixerSettings{}).IsOk());
        ASSERT_FALSE(mixer.IsHeadless());
        ASSERT_EQ(mixer.Channels(), 2u);
        rate = mixer.SampleRate();
        auto tone = MakeSine(2, rate, 440.0, 2.0, 0.5);
        audio::MixerNode* voice = mixer.CreateVoice(tone);
        mixer.Attach(voice, 0, mixer.Endpoint());
        mixer.Start(voice);
        ASSERT_TRUE(WaitUntil([&] { return mixer.CursorSeconds(voice) >= 0.5; }, "half a second of the tone"));
        mixer.Stop(voice);
        ASSERT_TRUE(WaitUntil([&] { return !mixer.IsPlaying(voice); }, "the stop"));
        // The stop's fade is rendered after the voice stops playing, and the driver writes each
        // block after the mixer rendered it: wait until the file itself holds a quarter second of
        // silence after its last sound.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<float> written = ReadSamples(path);
                const uint64_t count = written.size() / 2;
                uint64_t end = 0;
                for (uint64_t f = 0; f < count; ++f)
                    if (written[f * 2] != 0.0f || written[f * 2 + 1] != 0.0f)
                        end = f + 1;
                return end != 0 && count - end >= uint64_t(rate) / 4 + rate / 100;
            },
            30.0, "a quarter second of silence after the stop in the file", std::chrono::milliseconds(20)));
    }

    ASSERT_TRUE(std::ifstream(path, std::ios::binary).good()) << path;
    const std::vector<float> samples = ReadSamples(path);
    const uint64_t frames = samples.size() / 2;

    uint64_t first = frames, last = 0;
    for (uint64_t f = 0; f < frames; ++f)
        if (samples[f * 2] != 0.0f || samples[f * 2 + 1] != 0.0f)
        {
            first = std::min(first, f);
            last = f + 1;
        }
    ASSERT_LT(first, last) << "the file holds no sound";
    const uint64_t toneFrames = last - first;
    EXPECT_GE(toneFrames, uint64_t(rate) / 2);
    // The tone as played: a stereo source at full pan, so each channel carries the sine itself.
    const double expectedRms = 0.5 / std::sqrt(2.0);
    for (uint32_t c = 0; c < 2; ++c)
    {
        EXPECT_NEAR(Rms(samples, 2, c, first, last), expectedRms, expectedRms * 0.02);
        EXPECT_NEAR(ZeroCrossingHz(samples, 2, c, first, last, rate), 440.0, 4.4);
    }
    EXPECT_GE(frames - last, uint64_t(rate) / 4) << "silence after the stop";
}

} // namespace
