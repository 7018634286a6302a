/*
 * Checks the reverb at two levels. The first three tests drive FreeverbState directly: the delay
 * line lengths for a sample rate, the mapping from user parameters to filter values, and the decay
 * of one impulse to exact silence. The last test puts a reverb node between a voice and the
 * mixer's endpoint and compares the result with the same tone attached straight to the endpoint.
 */
#include "AudioTestSupport.h"

#include "Foundation/Audio/Reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace test;
using audio::AudioReverbParams;
using audio::FreeverbState;

TEST(Freeverb, DelayLinesScaleWithTheRate)
{
    FreeverbState at48;
    at48.Initialize(48000);
    EXPECT_TRUE(at48.IsInitialized());
    // Freeverb's first comb of 1116 samples becomes 1116 * 48000 / 44100 = 1214.69, cut to 1214.
    // The second channel's 23 extra samples are scaled too, so its line is 25 longer here, not 23.
    EXPECT_EQ(at48.combs[0][0].buffer.Size(), 1214u);
    EXPECT_EQ(at48.combs[1][0].buffer.Size(), 1239u);

    FreeverbState at44;
    at44.Initialize(44100);
    for (uint32_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(at44.combs[0][i].buffer.Size(), audio::kCombTunings[i]);
        EXPECT_EQ(at44.combs[1][i].buffer.Size(), audio::kCombTunings[i] + 23);
    }
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(at44.allpasses[0][i].buffer.Size(), audio::kAllpassTunings[i]);
        EXPECT_EQ(at44.allpasses[1][i].buffer.Size(), audio::kAllpassTunings[i] + 23);
    }

    // A tiny rate still keeps the least lengths.
    FreeverbState tiny;
    tiny.Initialize(10);
    EXPECT_EQ(tiny.combs[0][0].buffer.Size(), 4u);
    EXPECT_EQ(tiny.allpasses[0][3].buffer.Size(), 2u);
}

TEST(Freeverb, SetParamsMapsToTheFilterParameters)
{
    struct Case
    {
        AudioReverbParams params;
        float feedback, damp, wet, dry;
    };
    // Inputs are first limited to 0..1; then feedback is 0.7 + 0.28 * the first value and damp is
    // 0.4 * the second, so 0.5 gives 0.84 and 0.2. A negative dry level asks for 1 - wet: wet 0.3
    // gives dry 0.7. NaN acts as 0 in the first three and as a negative level in the last, hence
    // dry 1.
    const Case cases[] = {
        {{-1.0f, 0.5f, 0.3f, -1.0f}, 0.7f, 0.2f, 0.3f, 0.7f},
        {{2.0f, 2.0f, 2.0f, 2.0f}, 0.98f, 0.4f, 1.0f, 1.0f},
        {{0.5f, -1.0f, -1.0f, 0.0f}, 0.84f, 0.0f, 0.0f, 0.0f},
        {{0.0f, 0.25f, 0.6f, 0.25f}, 0.7f, 0.1f, 0.6f, 0.25f},
        {{NAN, NAN, NAN, NAN}, 0.7f, 0.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "roomSize " << c.params.roomSize << ", dryLevel " << c.params.dryLevel);
        FreeverbState state;
        state.SetParams(c.params);
        EXPECT_FLOAT_EQ(state.Feedback(), c.feedback);
        EXPECT_FLOAT_EQ(state.Damp(), c.damp);
        EXPECT_FLOAT_EQ(state.Wet(), c.wet);
        EXPECT_FLOAT_EQ(state.Dry(), c.dry);
    }
}

TEST(Freeverb, DryZeroIsFullyWetAndTheTailEndsInExactZeros)
{
    FreeverbState state;
    state.Initialize(48000);
    state.SetParams({0.8f, 0.3f, 1.0f, 0.0f});
    // 20 s: the tail falls below the flush threshold well within it.
    const uint32_t frames = 48000 * 20;
    std::vector<float> io(uint64_t(frames) * 2, 0.0f);
    io[0] = io[1] = 1.0f;
    // Input and output share one buffer, so the impulse is overwritten and the checks below see
    // output alone.
    state.ProcessStereo(io.data(), io.data(), frames);
    EXPECT_EQ(io[0], 0.0f); // no dry part, and the combs' first output is their empty line
    bool rang = false;
    for (float v : io)
    {
        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
        rang |= std::fabs(v) > 1e-4f;
    }
    // Without this, an output of nothing but zeros would pass.
    EXPECT_TRUE(rang);
    for (uint64_t i = io.size() - 48000 * 2; i < io.size(); ++i)
        ASSERT_EQ(io[i], 0.0f) << "sample " << i;
    // Silent output could still hide tiny values going round, so the filter stores and the lines
    // themselves must be zero as well.
    for (const auto& channel : state.combs)
        for (const FreeverbState::Comb& comb : channel)
        {
            EXPECT_EQ(comb.filterStore, 0.0f);
            for (uint64_t i = 0; i < comb.buffer.Size(); ++i)
                ASSERT_EQ(comb.buffer[i], 0.0f);
        }
}

TEST(Freeverb, NodeProcessesStereoAndPassesOtherChannelCountsThrough)
{
    for (uint32_t channels : {1u, 2u, 6u})
    {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        audio::Mixer mixer;
        ASSERT_TRUE(mixer.Open(Headless(channels)).IsOk());
        auto tone = MakePcm(channels, 48000, 4800,
                            [](uint64_t f, uint32_t c) { return 0.4 * std::sin(0.05 * double(f) + c); });
        audio::MixerNode* direct = mixer.CreateVoice(tone);
        mixer.Attach(direct, 0, mixer.Endpoint());
        mixer.Start(direct);
        // The tone has 4800 frames and only 2400 are rendered, so neither voice ends within the
        // comparison.
        auto expected = Render(mixer, 2400);
        mixer.DestroyNode(direct);

        audio::ReverbNode* reverb =
            audio::CreateReverbNode(core::DefaultAllocator(), mixer, AudioReverbParams{0.5f, 0.5f, 0.5f, -1.0f});
        ASSERT_NE(reverb, nullptr);
        EXPECT_EQ(reverb->channels, channels);
        mixer.Attach(reverb->node, 0, mixer.Endpoint());
        audio::MixerNode* voice = mixer.CreateVoice(tone);
        mixer.Attach(voice, 0, reverb->node);
        mixer.Start(voice);
        auto out = Render(mixer, 2400);
        // Dry level -1 with wet 0.5 gives dry 0.5, so processing would change the samples; exact
        // equality shows that 1 and 6 channels pass untouched.
        if (channels == 2)
            EXPECT_NE(out, expected);
        else
            EXPECT_EQ(out, expected);

        // Continuous processing: with its input gone the stereo tail keeps ringing.
        mixer.DestroyNode(voice);
        auto tail = Render(mixer, 480);
        EXPECT_EQ(Rms(tail, channels, 0, 0, 480) > 0.0, channels == 2);
        audio::DestroyReverbNode(mixer, reverb);
    }
}

} // namespace
