// The mixer rendered headless on the test's thread, measured on the rendered samples.
#include "AudioTestSupport.h"

#include "Foundation/Audio/Reverb.h"
#include "Foundation/Core/ContainersTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace test;
using audio::Mixer;
using audio::MixerNode;

// Each test gets its own fixture object, so its own mixer, and nodes left alive by one test can't
// sound in another. Nothing is heard until the test calls Render, which pulls blocks on the test's
// thread, so setters called between two renders take effect at a known frame.
class MixerTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a mixer that did not
    // open.
    void SetUp() override { ASSERT_TRUE(mixer.Open(Headless()).IsOk()); }

    // A null parent means the endpoint. The voice starts from its first frame with the next
    // Render, so callers can still set pan, pitch or volume after this returns and have them hold
    // from frame 0.
    MixerNode* PlayOn(core::RefPtr<audio::PcmBuffer> pcm, MixerNode* parent)
    {
        MixerNode* voice = mixer.CreateVoice(pcm);
        mixer.Attach(voice, 0, parent ? parent : mixer.Endpoint());
        mixer.Start(voice);
        return voice;
    }

    Mixer mixer;
};

// One voice is measured under both groups. Attach moves it rather than adding a second path, and
// the seek back to frame 0 makes both renders cover the same 100 periods (4800 frames of 1000 Hz),
// so the RMS ratio is the group volume alone.
TEST_F(MixerTest, GroupVolumeHalvesTheRms)
{
    auto sine = MakeSine(1, 48000, 1000.0, 1.0);
    MixerNode* full = mixer.CreateGroup(nullptr);
    MixerNode* half = mixer.CreateGroup(nullptr);
    mixer.SetVolume(half, 0.5f);
    MixerNode* a = PlayOn(sine, full);
    auto reference = Render(mixer, 4800);
    mixer.Attach(a, 0, half);
    mixer.SeekToFrame(a, 0);
    auto halved = Render(mixer, 4800);
    const double ratio = Rms(halved, 2, 0, 0, 4800) / Rms(reference, 2, 0, 0, 4800);
    EXPECT_NEAR(ratio, 0.5, 0.005);
}

// A voice's gain, pan or spatial placement changed while it plays ramps across the next block: no
// step of the signal exceeds the steady signal's own largest, and the block after has the new gains.
TEST_F(MixerTest, GainPanAndPlacementChangesRampAcrossOneBlock)
{
    const core::Float3 forward{0, 0, -1}, up{0, 1, 0}, still{0, 0, 0};
    struct Case
    {
        const char* name;
        bool spatial;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // mixer and the voice as arguments.
        void (*change)(Mixer&, MixerNode*);
    };
    const Case cases[] = {
        {"volume 1 to 0.1", false, [](Mixer& m, MixerNode* v) { m.SetVolume(v, 0.1f); }},
        {"pan left to right", false, [](Mixer& m, MixerNode* v) { m.SetPan(v, 1.0f); }},
        {"listener jumps", true,
         [](Mixer& m, MixerNode*) { m.SetListener(0, {3.0f, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0}); }},
        {"voice jumps", true, [](Mixer& m, MixerNode* v) { m.SetVoicePosition(v, {-0.5f, 0, 0}, {0, 0, 0}); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The listener is state of the mixer, so a case that moves it would disturb the next one
        // if they shared a mixer.
        Mixer local;
        ASSERT_TRUE(local.Open(Headless()).IsOk());
        // Facing -z with +y up puts +x on the right, so the voice at x = 1.5 starts on the right.
        // The listener's jump to x = 3 leaves it at the same distance but on the left; the voice's
        // jump to x = -0.5 changes both side and distance.
        local.SetListener(0, {0, 0, 0}, forward, up, still);
        MixerNode* voice = local.CreateVoice(MakeSine(1, 48000, 220.0, 1.0));
        audio::VoiceSpatialParams place;
        place.position = {1.5f, 0, 0};
        local.SetSpatial(voice, c.spatial, place);
        if (!c.spatial)
            local.SetPan(voice, -1.0f);
        local.Attach(voice, 0, local.Endpoint());
        local.Start(voice);
        // The change comes near a crest of the 220 Hz sine, where a step would be largest.
        constexpr size_t kBefore = 4855;
        // 4855 frames are 4855 * 220 / 48000 = 22.25 periods, a quarter period past a zero
        // crossing.
        const std::vector<float> before = Render(local, kBefore);
        c.change(local, voice);
        const std::vector<float> after = Render(local, 9600);
        // steady is the largest step between neighbouring frames at settled gains, largest the
        // largest step from the change onward. The sine's own steepest step is 2 * pi * 220 /
        // 48000, about 0.029 of its amplitude, while an unramped drop from 1 to 0.1 at the crest
        // would step by about 0.9 of it.
        double steady = 0.0, largest = 0.0;
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            for (size_t f = 1; f < kBefore; ++f)
                steady = std::max(steady, double(std::fabs(before[f * 2 + ch] - before[(f - 1) * 2 + ch])));
            // The step across the seam between the two renders, where an unramped change would
            // show.
            largest = std::max(largest, double(std::fabs(after[ch] - before[(kBefore - 1) * 2 + ch])));
            for (size_t f = 1; f < 9600; ++f)
            {
                // Frames from 4800 on are well past the ramp and count as steady too, because the
                // new gains may be larger than the old: panning right makes a silent right channel
                // loud.
                steady = std::max(steady, f >= 4800 ? double(std::fabs(after[f * 2 + ch] - after[(f - 1) * 2 + ch])) : 0.0);
                largest = std::max(largest, double(std::fabs(after[f * 2 + ch] - after[(f - 1) * 2 + ch])));
            }
        }
        // Without this, an all-silent output would pass the next check with 0 <= 0.
        ASSERT_GT(steady, 0.0);
        // The tenth on top leaves room for the slope of the ramp itself, which adds to the sine's
        // steps.
        EXPECT_LE(largest, steady * 1.1);
    }
}

TEST_F(MixerTest, FiltersAttenuateBeyondTheirCutoff)
{
    struct Case
    {
        bool lowPass;
        float cutoff;
        double toneHz;
    };
    // Each tone lies a factor of 25 beyond the cutoff, on the side that the filter should remove.
    for (const Case& c : {Case{true, 200.0f, 5000.0}, Case{false, 5000.0f, 200.0}})
    {
        SCOPED_TRACE(c.lowPass ? "low-pass" : "high-pass");
        auto tone = MakeSine(1, 48000, c.toneHz, 1.0);
        MixerNode* direct = PlayOn(tone, nullptr);
        auto reference = Render(mixer, 9600);
        // The direct voice has to go before the second render, or its unfiltered tone would mask
        // the attenuation.
        mixer.DestroyNode(direct);
        MixerNode* filter = c.lowPass ? mixer.CreateLowPass(c.cutoff) : mixer.CreateHighPass(c.cutoff);
        mixer.Attach(filter, 0, mixer.Endpoint());
        MixerNode* filtered = PlayOn(tone, filter);
        auto out = Render(mixer, 9600);
        // The first 20 ms let the filter settle.
        const double db = 20.0 * std::log10(Rms(out, 2, 0, 960, 9600) / Rms(reference, 2, 0, 960, 9600));
        // -20 dB is a tenth of the reference RMS.
        EXPECT_LT(db, -20.0);
        mixer.DestroyNode(filtered);
        mixer.DestroyNode(filter);
    }
}

TEST_F(MixerTest, FilterCutoffChangesKeepItsState)
{
    auto tone = MakeSine(1, 48000, 200.0, 1.0);
    MixerNode* filter = mixer.CreateLowPass(5000.0f);
    mixer.Attach(filter, 0, mixer.Endpoint());
    PlayOn(tone, filter);
    // 2.25 periods: the tone is near its peak where the cutoff changes.
    auto before = Render(mixer, 540);
    // A change of 1 Hz hardly alters the response to a 200 Hz tone, so a jump in the output can
    // come only from lost filter state.
    mixer.SetCutoff(filter, 4999.0f);
    // One frame is enough. It is predicted by repeating the last step, from frame 538 to 539; near
    // the peak the curve bends by less than 0.001 of the amplitude per frame, well inside the 0.01
    // allowed.
    auto after = Render(mixer, 1);
    // A cleared filter would restart from silence; a kept one continues the tone.
    EXPECT_NEAR(after[0], before[539 * 2] + (before[539 * 2] - before[538 * 2]), 0.01);
    // Rules out silence on both sides of the change, which would also satisfy the prediction.
    EXPECT_GT(std::fabs(after[0]), 0.05f);
}

TEST_F(MixerTest, StopFadeRampsLinearlyToExactSilence)
{
    auto dc = MakePcm(2, 48000, 48000, [](uint64_t, uint32_t) { return 1.0; });
    MixerNode* voice = PlayOn(dc, nullptr);
    // 100 ms are 4800 frames at 48 kHz, so with a constant input of 1 the output is the gain
    // itself: 1 at frame 0, 0.5 at frame 2400, 1/4800 at frame 4799 and 0 from frame 4800.
    mixer.StopWithFade(voice, 100);
    auto out = Render(mixer, 6000);
    for (uint32_t f = 0; f < 4800; f += 97)
        ASSERT_NEAR(out[f * 2], 1.0 - f / 4800.0, 1e-5) << "frame " << f;
    // The last frame of the fade still sounds; the voice must not be cut a frame early.
    EXPECT_GT(out[4799 * 2], 0.0f);
    for (uint32_t f = 4800; f < 6000; ++f)
        ASSERT_EQ(out[f * 2], 0.0f) << "frame " << f;
    EXPECT_FALSE(mixer.IsPlaying(voice));

    // A fade in from silence, then the stop forgotten: the gain is the volume again.
    mixer.Start(voice);
    mixer.SetFade(voice, 0.0f, 1.0f, 10);
    // Both a fade-in and a stop are now pending, and the reset has to drop both. A surviving
    // fade-in would make the first frame 0; a surviving stop would have the gain at about 0.98 by
    // frame 959.
    mixer.StopWithFade(voice, 1000);
    mixer.ResetStopAndFade(voice);
    auto resumed = Render(mixer, 960);
    EXPECT_EQ(resumed[0], 1.0f);
    EXPECT_EQ(resumed[959 * 2], 1.0f);
    EXPECT_TRUE(mixer.IsPlaying(voice));
}

TEST_F(MixerTest, FadeInRisesFromSilence)
{
    auto dc = MakePcm(2, 48000, 48000, [](uint64_t, uint32_t) { return 1.0; });
    MixerNode* group = mixer.CreateGroup(nullptr);
    PlayOn(dc, group);
    // 10 ms are 480 frames, so the gain is 0.25 at frame 240 and reaches 0.5 at frame 480, where
    // it stays. The fade sits on the group and scales what its child plays.
    mixer.SetFade(group, 0.0f, 0.5f, 10);
    auto out = Render(mixer, 960);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[240 * 2], 0.25f, 1e-5);
    EXPECT_EQ(out[480 * 2], 0.5f);
    EXPECT_EQ(out[959 * 2], 0.5f);
}

TEST_F(MixerTest, StoppedGroupFreezesItsChildCursor)
{
    auto sine = MakeSine(1, 48000, 440.0, 2.0);
    MixerNode* group = mixer.CreateGroup(nullptr);
    MixerNode* voice = PlayOn(sine, group);
    Render(mixer, 4800);
    EXPECT_DOUBLE_EQ(mixer.CursorSeconds(voice), 0.1);
    // A stopped group doesn't pull its inputs, so the voice pauses without being stopped itself:
    // the cursor ends at 0.2 s after three renders of 0.1 s, not at 0.3.
    mixer.Stop(group);
    auto silent = Render(mixer, 4800);
    EXPECT_DOUBLE_EQ(mixer.CursorSeconds(voice), 0.1);
    EXPECT_EQ(Rms(silent, 2, 0, 0, 4800), 0.0);
    mixer.Start(group);
    Render(mixer, 4800);
    EXPECT_DOUBLE_EQ(mixer.CursorSeconds(voice), 0.2);
}

// Both groups read the splitter in the same block. Were the voice rendered once for each reader,
// 480 frames would advance the cursor by 0.02 s instead of 0.01.
TEST_F(MixerTest, NodeReadByTwoParentsRendersOncePerBlock)
{
    auto sine = MakeSine(1, 48000, 440.0, 2.0);
    MixerNode* splitter = mixer.CreateSplitter();
    mixer.Attach(splitter, 0, mixer.CreateGroup(nullptr));
    mixer.Attach(splitter, 1, mixer.CreateGroup(nullptr));
    MixerNode* voice = PlayOn(sine, splitter);
    Render(mixer, 480);
    EXPECT_DOUBLE_EQ(mixer.CursorSeconds(voice), 0.01);
}

TEST_F(MixerTest, SplitterOutputAtZeroLeavesOnlyTheDrySignal)
{
    auto sine = MakeSine(1, 48000, 440.0, 1.0);
    MixerNode* direct = PlayOn(sine, nullptr);
    auto dry = Render(mixer, 2400);
    mixer.DestroyNode(direct);

    // The splitter's first output is the dry path, its second feeds a delay.
    auto throughSplitter = [&](float wetVolume) {
        // The chain is built anew on each call so that the delay starts with no history and the
        // voice at frame 0, which makes the result comparable with the dry render sample by
        // sample.
        MixerNode* splitter = mixer.CreateSplitter();
        MixerNode* delay = mixer.CreateDelay(100, 0.5f);
        mixer.Attach(splitter, 0, mixer.Endpoint());
        mixer.Attach(splitter, 1, delay);
        mixer.Attach(delay, 0, mixer.Endpoint());
        mixer.SetOutputVolume(splitter, 1, wetVolume);
        MixerNode* voice = PlayOn(sine, splitter);
        auto out = Render(mixer, 2400);
        for (MixerNode* node : {voice, delay, splitter})
            mixer.DestroyNode(node);
        return out;
    };
    // Shows that the second output is audible at volume 1; otherwise the exact match at volume 0
    // would prove nothing.
    EXPECT_NE(throughSplitter(1.0f), dry);
    EXPECT_EQ(throughSplitter(0.0f), dry);
}

TEST_F(MixerTest, DelayEchoesAnImpulse)
{
    auto impulse = MakePcm(2, 48000, 2000, [](uint64_t f, uint32_t) { return f == 0 ? 1.0 : 0.0; });
    MixerNode* delay = mixer.CreateDelay(480, 0.5f);
    mixer.Attach(delay, 0, mixer.Endpoint());
    PlayOn(impulse, delay);
    auto out = Render(mixer, 2000);
    for (uint32_t f = 0; f < 2000; ++f)
    {
        // The dry impulse, then echoes at 480 and 960 frames, each fed back at half the last.
        const float expected = f == 0 ? 1.0f : f % 480 == 0 ? std::ldexp(1.0f, 1 - int(f / 480)) : 0.0f;
        // The first echo repeats the impulse at full level: 1 at frame 480, then 0.5 at 960, 0.25
        // at 1440 and 0.125 at 1920. Powers of two are exact in float, so equality can be
        // demanded.
        ASSERT_EQ(out[f * 2], expected) << "frame " << f;
    }
}

TEST_F(MixerTest, PanLaws)
{
    struct Case
    {
        uint32_t sourceChannels;
        float pan;
        float left, right;
    };
    // A mono source is panned at constant power, with gains cos and sin of (pan + 1) * 45 degrees:
    // pan 0.5 gives 67.5 degrees, so 0.38268 and 0.92388. A stereo source is balanced instead: the
    // side panned away from is scaled by 1 - |pan| and the other stays at 1.
    const Case cases[] = {
        {1, 0.0f, 0.70711f, 0.70711f}, {1, 1.0f, 0.0f, 1.0f},   {1, 0.5f, 0.38268f, 0.92388f},
        {1, -1.0f, 1.0f, 0.0f},        {2, 0.5f, 0.5f, 1.0f},   {2, -0.25f, 1.0f, 0.75f},
        {2, 0.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sourceChannels << " channels, pan " << c.pan);
        auto dc = MakePcm(c.sourceChannels, 48000, 100, [](uint64_t, uint32_t) { return 1.0; });
        MixerNode* voice = PlayOn(dc, nullptr);
        mixer.SetPan(voice, c.pan);
        auto out = Render(mixer, 10);
        EXPECT_NEAR(out[0], c.left, 1e-5);
        EXPECT_NEAR(out[1], c.right, 1e-5);
        mixer.DestroyNode(voice);
    }
}

TEST_F(MixerTest, PitchAndSourceRateResample)
{
    struct Case
    {
        uint32_t rate;
        float pitch;
        double hz;
    };
    // The source rate alone must not shift the tone; the pitch factor does, so the expected
    // frequency is 440 times the pitch.
    for (const Case& c : {Case{48000, 1.0f, 440.0}, Case{44100, 1.0f, 440.0}, Case{48000, 1.5f, 660.0},
                          Case{22050, 0.5f, 220.0}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz at pitch " << c.pitch);
        auto tone = MakeSine(2, c.rate, 440.0, 2.0);
        MixerNode* voice = PlayOn(tone, nullptr);
        mixer.SetPitch(voice, c.pitch);
        auto out = Render(mixer, 24000);
        EXPECT_NEAR(ZeroCrossingHz(out, 2, 0, 0, 24000, 48000), c.hz, c.hz * 0.002);
        // The cursor counts seconds of source, not of output. At 22050 Hz and pitch 0.5, the half
        // second rendered consumes 5512.5 source frames, or 0.25 s; the half frame is about 2.3e-5
        // s, beyond the tolerance, so the fraction must be kept.
        EXPECT_NEAR(mixer.CursorSeconds(voice), 0.5 * c.pitch, 1e-6);
        mixer.DestroyNode(voice);
    }
}

TEST_F(MixerTest, LoopRegionRepeatsAndTheEndStops)
{
    // Each sample holds its own frame index over 100, so the output tells which source frame was
    // played.
    auto ramp = MakePcm(2, 48000, 30, [](uint64_t f, uint32_t) { return f / 100.0; });
    MixerNode* looped = PlayOn(ramp, nullptr);
    mixer.SetLooping(looped, true);
    // The end is exclusive and playback enters from frame 0: frames 0 to 19 play once, then 10 to
    // 19 repeat, so output frame 25 carries source frame 15.
    mixer.SetLoopRegion(looped, 10, 20);
    auto out = Render(mixer, 40);
    for (uint32_t f = 0; f < 40; ++f)
    {
        const uint32_t expected = f < 20 ? f : 10 + (f - 20) % 10;
        ASSERT_FLOAT_EQ(out[f * 2], expected / 100.0f) << "frame " << f;
    }
    EXPECT_TRUE(mixer.IsPlaying(looped));
    mixer.DestroyNode(looped);

    MixerNode* once = PlayOn(ramp, nullptr);
    auto tail = Render(mixer, 40);
    EXPECT_FLOAT_EQ(tail[29 * 2], 0.29f);
    EXPECT_EQ(tail[30 * 2], 0.0f);
    EXPECT_TRUE(mixer.AtEnd(once));
    EXPECT_FALSE(mixer.IsPlaying(once));
    // Starting a voice that ran to its end rewinds it and clears AtEnd; index 2 is the left sample
    // of frame 1, hence 0.01.
    mixer.Start(once);
    auto again = Render(mixer, 2);
    EXPECT_FALSE(mixer.AtEnd(once));
    EXPECT_FLOAT_EQ(again[2], 0.01f);
}

TEST_F(MixerTest, CustomNodeRunsWithoutInputOnlyWhenContinuous)
{
    // The callback adds 0.25 to its input, so a run on silence is visible in the output as well as
    // in the call count.
    struct Counter
    {
        int calls = 0;
        static void Process(void* user, const float* const* inputs, uint32_t* inFrames, float** outputs,
                            uint32_t* outFrames)
        {
            ++static_cast<Counter*>(user)->calls;
            for (uint32_t i = 0; i < *outFrames * 2; ++i)
                outputs[0][i] = inputs[0][i] + 0.25f;
            *inFrames = *outFrames;
        }
    };
    for (bool continuous : {false, true})
    {
        Counter counter;
        audio::CustomNodeDesc desc;
        desc.process = &Counter::Process;
        desc.user = &counter;
        desc.continuousProcessing = continuous;
        MixerNode* node = mixer.CreateCustomNode(desc);
        mixer.Attach(node, 0, mixer.Endpoint());
        auto out = Render(mixer, 64);
        // With nothing attached to its input, the node is skipped unless it is continuous; then it
        // runs once for the 64-frame block and is handed a silent input buffer to read.
        EXPECT_EQ(counter.calls, continuous ? 1 : 0);
        EXPECT_EQ(out[0], continuous ? 0.25f : 0.0f);
        // The node holds a pointer to counter, which dies with this iteration, so the node is
        // destroyed, a block rendered and the released nodes collected before that.
        mixer.DestroyNode(node);
        Render(mixer, 1);
        mixer.CollectReleased();
    }
}

TEST_F(MixerTest, EndpointClipsHugeGainsAndSilencesNaN)
{
    struct Case
    {
        const char* name;
        float volume;
        double sample;
    };
    // The infinite volume also tests NaN made inside the mixer, since infinity times a zero sample
    // is NaN.
    const Case cases[] = {
        {"volume 1e6", 1e6f, 0.5},
        {"infinite volume", INFINITY, 0.5},
        {"NaN input", 1.0f, NAN},
        {"NaN volume", NAN, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto pcm = std::isnan(c.sample) ? MakePcm(1, 48000, 4800, [](uint64_t, uint32_t) { return NAN; })
                                        : MakeSine(1, 48000, 440.0, 0.1, c.sample);
        MixerNode* voice = PlayOn(pcm, nullptr);
        mixer.SetVolume(voice, c.volume);
        auto out = Render(mixer, 4800);
        bool reachedFullScale = false;
        for (float v : out)
        {
            ASSERT_FALSE(std::isnan(v));
            ASSERT_GE(v, -1.0f);
            ASSERT_LE(v, 1.0f);
            reachedFullScale |= std::fabs(v) == 1.0f;
        }
        // The huge and infinite gains must actually hit the limit, while the NaN cases must stay
        // below full scale.
        EXPECT_EQ(reachedFullScale, !std::isnan(c.sample) && !std::isnan(c.volume));
        mixer.DestroyNode(voice);
    }
}

TEST(MixerOpen, RefusesAFormatOutOfBounds)
{
    // Each setting breaks one bound: too few or too many channels, then too low or too high a
    // rate. A mixer that refused to open creates no nodes.
    for (audio::MixerSettings settings : {Headless(0), Headless(9), Headless(2, 999), Headless(2, 400000)})
    {
        Mixer mixer;
        EXPECT_EQ(mixer.Open(settings), core::ErrorCode::InvalidArgument);
        EXPECT_FALSE(mixer.IsOpen());
        EXPECT_EQ(mixer.CreateGroup(nullptr), nullptr);
    }
}

TEST(MixerMemory, RenderingAllocatesNothingAfterTheFirstBlock)
{
    // Declared outside the inner scope because it must outlive the mixer that allocates from it,
    // and Live is checked after the mixer is gone.
    CountingAllocator counting;
    {
        Mixer mixer(counting);
        ASSERT_TRUE(mixer.Open(Headless()).IsOk());
        auto sine = MakeSine(1, 44100, 440.0, 1.0);
        MixerNode* group = mixer.CreateGroup(nullptr);
        MixerNode* filter = mixer.CreateLowPass(2000.0f);
        MixerNode* splitter = mixer.CreateSplitter();
        MixerNode* delay = mixer.CreateDelay(4800, 0.3f);
        audio::ReverbNode* reverb = audio::CreateReverbNode(counting, mixer, audio::AudioReverbParams{0.5f, 0.5f, 0.3f, 0.0f});
        ASSERT_NE(reverb, nullptr);
        mixer.Attach(filter, 0, group);
        mixer.Attach(splitter, 0, filter);
        mixer.Attach(splitter, 1, delay);
        mixer.Attach(delay, 0, reverb->node);
        mixer.Attach(reverb->node, 0, mixer.Endpoint());
        for (int i = 0; i < 8; ++i)
        {
            MixerNode* voice = mixer.CreateVoice(sine);
            mixer.Attach(voice, 0, splitter);
            // The render lasts 10 s and the source 1 s, so without looping the voices would end
            // early and most blocks would be idle.
            mixer.SetLooping(voice, true);
            // Pitches from 0.9 to 1.075 on a 44.1 kHz source keep every voice resampling.
            mixer.SetPitch(voice, 0.9f + 0.025f * i);
            mixer.Start(voice);
        }
        std::vector<float> block(480 * 2);
        mixer.Read(block.data(), 480);
        // The first block may still allocate, so the baseline is taken after it; the 999 blocks
        // that follow must add nothing.
        const int afterFirstBlock = counting.allocations;
        for (int i = 1; i < 1000; ++i)
            mixer.Read(block.data(), 480);
        EXPECT_EQ(counting.allocations, afterFirstBlock);
        EXPECT_EQ(mixer.RenderedFrames(), 480000u);
        // The reverb is torn down through the mixer, so the mixer has to be alive; the block and
        // the collection after it let the released nodes be freed.
        audio::DestroyReverbNode(mixer, reverb);
        mixer.Read(block.data(), 480);
        mixer.CollectReleased();
    }
    EXPECT_EQ(counting.Live(), 0);
}

// The renderer runs on its own thread while the main thread moves a voice between two groups; every
// block must carry the voice exactly once, so the output equals the voice rendered alone.
TEST(MixerThreads, ReattachingWhileRenderingLosesNoBlock)
{
    auto sine = MakeSine(2, 48000, 441.0, 2.0);
    constexpr uint32_t kFrames = 48000;
    // 48000 is exactly 375 blocks of 128, so the last Read ends at the end of the buffer.
    constexpr uint32_t kBlock = 128;

    Mixer reference;
    ASSERT_TRUE(reference.Open(Headless()).IsOk());
    MixerNode* alone = reference.CreateVoice(sine);
    reference.Attach(alone, 0, reference.Endpoint());
    reference.Start(alone);
    auto expected = Render(reference, kFrames);

    Mixer mixer;
    ASSERT_TRUE(mixer.Open(Headless()).IsOk());
    // Both groups keep the same default gain, so a move between them must not change the output.
    MixerNode* groups[2] = {mixer.CreateGroup(nullptr), mixer.CreateGroup(nullptr)};
    MixerNode* voice = mixer.CreateVoice(sine);
    mixer.Attach(voice, 0, groups[0]);
    mixer.Start(voice);
    std::vector<float> out(uint64_t(kFrames) * 2);
    std::atomic<bool> done{false};
    std::atomic<int> moves{0};
    std::thread renderer([&] {
        for (uint32_t at = 0, block = 0; at < kFrames; at += kBlock, ++block)
        {
            mixer.Read(out.data() + uint64_t(at) * 2, kBlock);
            // Every fourth block waits for the main thread to have moved the voice again, so the
            // moves keep landing between blocks however the two threads are scheduled.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Block 7 waits for one move, block 11 for two, up to block 371 for 92. The time limit
            // keeps a stalled main thread from hanging the test; the count of moves then fails
            // instead.
            while (block % 4 == 3 && moves.load() < int(block / 4) && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
        }
        done.store(true);
    });
    // The main thread moves the voice once each time it sees the rendered frame count change, and
    // yields otherwise.
    uint64_t seen = 0;
    while (!done.load())
    {
        const uint64_t rendered = mixer.RenderedFrames();
        if (rendered == seen)
        {
            std::this_thread::yield();
            continue;
        }
        seen = rendered;
        // The voice starts in group 0, so the first move, with moves at 1, goes to group 1, and
        // each later one really changes the parent.
        mixer.Attach(voice, 0, groups[++moves % 2]);
    }
    // The renderer writes to out, so it may be compared only after the join.
    renderer.join();
    // 375 / 4 - 1 = 92 in whole numbers, the count that the renderer's last wait demands.
    EXPECT_GE(moves.load(), int(kFrames / kBlock / 4) - 1);
    // A block missing the voice would hold zeros and one carrying it twice would be doubled, so
    // exact equality catches both.
    EXPECT_EQ(out, expected);
}

} // namespace
