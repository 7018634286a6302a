// The spatial stage: its formulas, and the same on rendered samples.
#include "AudioTestSupport.h"

#include "Foundation/Audio/Spatial.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace test;
using audio::AttenuationModel;
using core::Float3;

constexpr Float3 kForward{0.0f, 0.0f, -1.0f};
constexpr Float3 kUp{0.0f, 1.0f, 0.0f};
constexpr Float3 kStill{0.0f, 0.0f, 0.0f};

struct AttenuationCase
{
    AttenuationModel model;
    float rolloff;
    float distance;
    float gain;
};

const AttenuationCase kAttenuation[] = {
    {AttenuationModel::Inverse, 1, 0.5f, 1},        {AttenuationModel::Linear, 1, 0.5f, 1},
    {AttenuationModel::Exponential, 1, 0.5f, 1},    {AttenuationModel::Inverse, 1, 2, 0.5f},
    {AttenuationModel::Linear, 1, 2, 0.98990f},     {AttenuationModel::Exponential, 1, 2, 0.5f},
    {AttenuationModel::Inverse, 1, 10, 0.1f},       {AttenuationModel::Linear, 1, 10, 0.90909f},
    {AttenuationModel::Exponential, 1, 10, 0.1f},   {AttenuationModel::Inverse, 1, 250, 0.01f},
    {AttenuationModel::Linear, 1, 250, 0},          {AttenuationModel::Exponential, 1, 250, 0.01f},
    {AttenuationModel::Inverse, 2, 2, 0.33333f},    {AttenuationModel::Linear, 2, 2, 0.97980f},
    {AttenuationModel::Exponential, 2, 2, 0.25f},   {AttenuationModel::None, 1, 50, 1},
};

TEST(Spatial, AttenuationTableHoldsOnRenderedRms)
{
    audio::Mixer mixer;
    ASSERT_TRUE(mixer.Open(Headless()).IsOk());
    auto dc = MakePcm(1, 48000, 48000, [](uint64_t, uint32_t) { return 0.5; });
    for (const AttenuationCase& c : kAttenuation)
    {
        SCOPED_TRACE(testing::Message() << "model " << int(c.model) << ", rolloff " << c.rolloff << ", d " << c.distance);
        EXPECT_NEAR(audio::DistanceAttenuation(c.model, c.distance, 1.0f, 100.0f, c.rolloff), c.gain, 1e-5);

        // Straight ahead of the listener: pan 0, so each channel carries 0.70711 of the source.
        audio::MixerNode* voice = mixer.CreateVoice(dc);
        audio::VoiceSpatialParams params;
        params.position = {0.0f, 0.0f, -c.distance};
        params.model = c.model;
        params.rolloff = c.rolloff;
        mixer.SetSpatial(voice, true, params);
        mixer.Attach(voice, 0, mixer.Endpoint());
        mixer.Start(voice);
        auto out = Render(mixer, 480);
        const double expected = 0.5 * 0.70710678 * c.gain;
        for (uint32_t channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(Rms(out, 2, channel, 0, 480), expected, expected * 0.005 + 1e-9);
        mixer.DestroyNode(voice);
    }
}

TEST(Spatial, PanFollowsTheListenersRight)
{
    EXPECT_FLOAT_EQ(audio::SpatialPan({5, 0, 0}, {0, 0, 0}, kForward, kUp), 1.0f);
    EXPECT_FLOAT_EQ(audio::SpatialPan({-5, 0, 0}, {0, 0, 0}, kForward, kUp), -1.0f);
    EXPECT_NEAR(audio::SpatialPan({1, 0, -1}, {0, 0, 0}, kForward, kUp), 0.70711f, 1e-5);
    EXPECT_EQ(audio::SpatialPan({0.00005f, 0, 0}, {0, 0, 0}, kForward, kUp), 0.0f);
    // Turned around, +x is on the left.
    EXPECT_FLOAT_EQ(audio::SpatialPan({5, 0, 0}, {0, 0, 0}, {0, 0, 1}, kUp), -1.0f);
    float left, right;
    audio::MonoPanGains(0.5f, left, right);
    EXPECT_NEAR(left, 0.38268f, 1e-5);
    EXPECT_NEAR(right, 0.92388f, 1e-5);

    audio::Mixer mixer;
    ASSERT_TRUE(mixer.Open(Headless()).IsOk());
    auto dc = MakePcm(1, 48000, 48000, [](uint64_t, uint32_t) { return 0.5; });
    audio::MixerNode* voice = mixer.CreateVoice(dc);
    audio::VoiceSpatialParams params;
    params.position = {3.0f, 0.0f, -1.0f};
    mixer.SetSpatial(voice, true, params);
    mixer.Attach(voice, 0, mixer.Endpoint());
    mixer.Start(voice);
    auto out = Render(mixer, 64);
    EXPECT_GT(out[1], out[0] * 2.0f) << "a source on +x is louder on the right";
}

TEST(Spatial, ClosestEnabledListenerIsChosen)
{
    audio::MixerSettings settings = Headless();
    settings.listenerCount = 3;
    audio::Mixer mixer;
    ASSERT_TRUE(mixer.Open(settings).IsOk());
    EXPECT_EQ(mixer.ListenerCount(), 3u);
    auto dc = MakePcm(1, 48000, 48000, [](uint64_t, uint32_t) { return 0.5; });
    audio::MixerNode* voice = mixer.CreateVoice(dc);
    audio::VoiceSpatialParams params;
    params.position = {9.0f, 0.0f, -1.0f};
    params.model = AttenuationModel::None;
    mixer.SetSpatial(voice, true, params);
    mixer.Attach(voice, 0, mixer.Endpoint());
    mixer.Start(voice);
    // Listener 0 at the origin hears the source on its right; listener 1 at x = 10 on its left;
    // listener 2 shares listener 1's place (a tie goes to the lower index).
    mixer.SetListener(0, {0, 0, 0}, kForward, kUp, kStill);
    mixer.SetListener(1, {10, 0, 0}, kForward, kUp, kStill);
    mixer.SetListener(2, {10, 0, 0}, {0, 0, 1}, kUp, kStill);
    struct Case
    {
        bool enabled[3];
        bool louderRight;
    };
    const Case cases[] = {
        {{true, true, true}, false},   // listener 1, closest, lower index of the tie
        {{true, false, true}, true},   // listener 2, facing +z: the source is on its right
        {{true, false, false}, true},  // listener 0
        {{false, false, false}, true}, // none enabled: listener 0
    };
    for (const Case& c : cases)
    {
        for (uint32_t i = 0; i < 3; ++i)
            mixer.SetListenerEnabled(i, c.enabled[i]);
        // The block after a change ramps to the new listener's gains; its last frame has them.
        auto out = Render(mixer, 16);
        EXPECT_EQ(out[31] > out[30], c.louderRight)
            << c.enabled[0] << c.enabled[1] << c.enabled[2] << ": " << out[30] << " / " << out[31];
    }
    // Out of range: nothing.
    mixer.SetListener(3, {0, 0, 0}, kForward, kUp, kStill);
    mixer.SetListenerEnabled(7, true);
}

TEST(Spatial, ConeAndDoppler)
{
    const float pi = 3.14159265f;
    struct ConeCase
    {
        Float3 listener;
        float gain;
    };
    // Inner 90°, outer 180°, outer gain 0.2; the voice faces -z from the origin.
    const ConeCase cones[] = {
        {{0, 0, -5}, 1.0f},           // on the axis
        {{5, 0, -5}, 1.0f},           // 45°: the inner edge
        {{5, 0, 0}, 0.2f},            // 90°: the outer edge
        {{0, 0, 5}, 0.2f},            // behind
        {{5 * 0.9238795f, 0, -5 * 0.3826834f}, 0.6f}, // 67.5°: halfway
    };
    for (const ConeCase& c : cones)
        EXPECT_NEAR(audio::ConeGain({0, 0, 0}, c.listener, pi / 2, pi, 0.2f), c.gain, 1e-4)
            << c.listener.x << ", " << c.listener.z;
    EXPECT_EQ(audio::ConeGain({0, 0, 0}, {0, 0, 5}, 2 * pi, 2 * pi, 0.0f), 1.0f);

    // A source approaching at a tenth of the speed of sound.
    EXPECT_NEAR(audio::DopplerFactor({0, 0, -10}, {0, 0, 34.33f}, {0, 0, 0}, kStill, 1.0f), 1.11111f, 1e-4);
    EXPECT_NEAR(audio::DopplerFactor({0, 0, -10}, {0, 0, -34.33f}, {0, 0, 0}, kStill, 1.0f), 343.3f / 377.63f, 1e-4);
    // Faster than sound is held at 0.99 of it.
    EXPECT_NEAR(audio::DopplerFactor({0, 0, -10}, {0, 0, 1e6f}, {0, 0, 0}, kStill, 1.0f), 100.0f, 0.01f);
    EXPECT_EQ(audio::DopplerFactor({0, 0, -10}, {0, 0, 34.33f}, {0, 0, 0}, kStill, 0.0f), 1.0f);

    // Rendered: the approaching voice plays faster by the factor.
    audio::Mixer mixer;
    ASSERT_TRUE(mixer.Open(Headless()).IsOk());
    auto tone = MakeSine(1, 48000, 440.0, 2.0);
    audio::MixerNode* voice = mixer.CreateVoice(tone);
    audio::VoiceSpatialParams params;
    params.position = {0, 0, -10};
    params.velocity = {0, 0, 34.33f};
    mixer.SetSpatial(voice, true, params);
    mixer.Attach(voice, 0, mixer.Endpoint());
    mixer.Start(voice);
    Render(mixer, 4800);
    EXPECT_NEAR(mixer.CursorSeconds(voice), 0.1 * 1.11111, 1e-4);
}

TEST(Spatial, MultiChannelVoiceKeepsItsChannels)
{
    audio::Mixer mixer;
    ASSERT_TRUE(mixer.Open(Headless()).IsOk());
    auto stereo = MakePcm(2, 48000, 4800, [](uint64_t, uint32_t c) { return c == 0 ? 0.5 : -0.25; });
    audio::MixerNode* voice = mixer.CreateVoice(stereo);
    audio::VoiceSpatialParams params;
    params.position = {2.0f, 0.0f, 0.0f}; // on the right at distance 2: inverse gain 0.5, no pan
    mixer.SetSpatial(voice, true, params);
    mixer.Attach(voice, 0, mixer.Endpoint());
    mixer.Start(voice);
    auto out = Render(mixer, 4);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    EXPECT_FLOAT_EQ(out[1], -0.125f);
}

} // namespace
