// Scene and run groups on rendered samples: which run a voice belongs to, the run gains of fixed and
// custom buses, the mute fade, pauses that freeze cursors and reverb tails, stopping and destroying
// groups, and the scenes' zone and send reverbs.
#include "AudioTestSupport.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <string>
#include <vector>

namespace {

using namespace test;
using audio::AudioBus;
using audio::AudioEngine;
using audio::VoiceHandle;

constexpr double kGroupToneLevel = 0.25; // a 0.5 mono tone panned centre, per channel

float Cursor(const AudioEngine& engine, VoiceHandle voice)
{
    audio::VoiceStatus status;
    engine.GetVoiceStatus(voice, status);
    return status.cursorSeconds;
}

// A voice's run is its scene's: muting a run's Music bus silences exactly the voices of that run.
TEST(AudioEngineGroups, AVoiceBelongsToItsScenesRunElseToTheRunItNames)
{
    auto tone = MakeToneClip(1, 48000, 1.0);
    struct Case
    {
        const char* name;
        bool sceneInFirstRun; // else the scene names a run that does not exist
        bool useScene;
        uint64_t explicitRun; // 1 or 2 (the ids of the two runs), 0 for none
        bool silencedByFirst;
        bool silencedBySecond;
    };
    const Case cases[] = {
        {"a scene's run wins over the explicit one", true, true, 2, true, false},
        {"a scene in a missing run plays on the engine buses", false, true, 2, false, false},
        {"without a scene the explicit run counts", true, false, 2, false, true},
        {"neither", true, false, 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const int mutedRun : {1, 2})
        {
            AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
            const uint64_t first = engine.CreateRunGroup();
            const uint64_t second = engine.CreateRunGroup();
            ASSERT_EQ(first, 1u);
            ASSERT_EQ(second, 2u);
            const uint64_t scene = engine.CreateSceneGroup(c.sceneInFirstRun ? first : 99);
            ASSERT_NE(scene, 0u);
            engine.Play(tone, LoopParams(AudioBus::Music, "", c.useScene ? scene : 0, c.explicitRun));
            ASSERT_NEAR(SettledLevel(engine), kGroupToneLevel, 0.01 * kGroupToneLevel);
            engine.SetRunBusMuted(uint64_t(mutedRun), AudioBus::Music, true);
            EXPECT_TRUE(engine.RunBusMuted(uint64_t(mutedRun), AudioBus::Music));
            const bool silent = mutedRun == 1 ? c.silencedByFirst : c.silencedBySecond;
            if (silent)
                EXPECT_EQ(SettledLevel(engine), 0.0) << "run " << mutedRun << " muted";
            else
                EXPECT_NEAR(SettledLevel(engine), kGroupToneLevel, 0.01 * kGroupToneLevel) << "run " << mutedRun << " muted";
        }
    }
}

TEST(AudioEngineGroups, RunGainsMultiplyDownFixedAndCustomBuses)
{
    auto tone = MakeToneClip(1, 48000, 1.0);
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const uint64_t run = engine.CreateRunGroup();
    engine.SetRunBusVolume(run, AudioBus::Master, 0.8f);
    engine.SetRunBusVolume(run, AudioBus::Music, 0.5f);
    EXPECT_FLOAT_EQ(engine.RunBusVolume(run, AudioBus::Music), 0.5f);
    EXPECT_FLOAT_EQ(engine.RunBusVolume(run, AudioBus(9)), 1.0f);
    EXPECT_FLOAT_EQ(engine.RunBusVolume(0, AudioBus::Music), 1.0f);
    const VoiceHandle music = engine.Play(tone, LoopParams(AudioBus::Music, "", 0, run));
    EXPECT_NEAR(SettledLevel(engine), 0.4 * kGroupToneLevel, 0.01 * 0.4 * kGroupToneLevel);
    engine.SetRunGroupVolume(run, 0.5f);
    EXPECT_NEAR(SettledLevel(engine), 0.2 * kGroupToneLevel, 0.01 * 0.2 * kGroupToneLevel);
    engine.SetRunGroupVolume(run, 1.0f);
    engine.Stop(music, 0.0f);
    RenderEngine(engine, 2);

    // A named gain set before its bus exists takes effect once a layout makes the bus; a parent's
    // named gain scales its children; a custom bus below Music takes the run's Music gain.
    engine.SetRunNamedBusVolume(run, Text("Foo"), 0.5f);
    EXPECT_FLOAT_EQ(engine.RunNamedBusVolume(run, Text("Foo")), 0.5f);
    EXPECT_FLOAT_EQ(engine.RunNamedBusVolume(run, Text("Bar")), 1.0f);
    audio::AudioBusLayout layout;
    audio::AudioNamedBus foo;
    foo.name = Text("Foo");
    foo.parent = Text("Music");
    audio::AudioNamedBus child;
    child.name = Text("Child");
    child.parent = Text("Foo");
    layout.customBuses.PushBack(child);
    layout.customBuses.PushBack(foo);
    engine.ApplyBusLayout(layout);
    const VoiceHandle onChild = engine.Play(tone, LoopParams(AudioBus::Effects, "Child", 0, run));
    EXPECT_NEAR(SettledLevel(engine), 0.5 * 0.4 * kGroupToneLevel, 0.01 * 0.2 * kGroupToneLevel);
    engine.SetRunNamedBusVolume(run, Text("Child"), 0.5f);
    EXPECT_NEAR(SettledLevel(engine), 0.25 * 0.4 * kGroupToneLevel, 0.01 * 0.1 * kGroupToneLevel);
    engine.SetRunNamedBusMuted(run, Text("Foo"), true);
    EXPECT_TRUE(engine.RunNamedBusMuted(run, Text("Foo")));
    EXPECT_EQ(SettledLevel(engine), 0.0);
    engine.SetRunNamedBusMuted(run, Text("Foo"), false);
    engine.Stop(onChild, 0.0f);

    // The engine's own bus volumes still apply below the run's.
    engine.SetNamedBusVolume(Text("Foo"), 0.5f);
    engine.Play(tone, LoopParams(AudioBus::Effects, "Child", 0, run));
    EXPECT_NEAR(SettledLevel(engine), 0.5 * 0.25 * 0.4 * kGroupToneLevel, 0.01 * 0.05 * kGroupToneLevel);
}

// Muting fades the run's gain linearly to 0 over 0.1 s of Update (one step per Update, heard from
// the next one, which ramps from the step before to it), reverb tails of its scenes included;
// unmuting fades it back.
TEST(AudioEngineGroups, MutingARunFadesItAndItsReverbTailsOverATenthOfASecond)
{
    auto tone = MakeToneClip(1, 48000, 1.0);
    auto blip = MakeToneClip(1, 48000, 0.05);
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const uint64_t run = engine.CreateRunGroup();
    const uint64_t scene = engine.CreateSceneGroup(run);
    const VoiceHandle steady = engine.Play(tone, LoopParams(AudioBus::UI, "", 0, run));
    ASSERT_NEAR(SettledLevel(engine), kGroupToneLevel, 0.01 * kGroupToneLevel);

    engine.SetRunGroupMuted(run, true);
    EXPECT_TRUE(engine.IsRunGroupMuted(run));
    EXPECT_FALSE(engine.IsRunGroupMuted(run + 1));
    const double step = (1.0 / 64.0) / 0.1;
    // The level of a block whose gain ramps linearly from a to b.
    const auto ramped = [](double a, double b) { return std::sqrt((a * a + a * b + b * b) / 3.0); };
    const auto gainAt = [&](int update, bool down) {
        const double moved = std::clamp(update * step, 0.0, 1.0);
        return down ? 1.0 - moved : moved;
    };
    for (int update = 0; update < 8; ++update)
        EXPECT_NEAR(LeftRms(RenderEngine(engine, 1)) / kGroupToneLevel,
                    ramped(gainAt(update > 0 ? update - 1 : 0, true), gainAt(update, true)), 0.01)
            << "update " << update;
    EXPECT_EQ(LeftRms(RenderEngine(engine, 4)), 0.0);

    engine.SetRunGroupMuted(run, false);
    EXPECT_FALSE(engine.IsRunGroupMuted(run));
    for (int update = 0; update < 8; ++update)
        EXPECT_NEAR(LeftRms(RenderEngine(engine, 1)) / kGroupToneLevel,
                    ramped(gainAt(update > 0 ? update - 1 : 0, false), gainAt(update, false)), 0.01)
            << "update " << update;
    EXPECT_NEAR(LeftRms(RenderEngine(engine, 4)), kGroupToneLevel, 0.01 * kGroupToneLevel);

    // A ringing send reverb of the run's scene falls silent with the run.
    engine.Stop(steady, 0.0f);
    audio::AudioPlayParams wet = LoopParams(AudioBus::Effects, "", scene, 0);
    wet.loop = false;
    wet.reverbSend = 1.0f;
    engine.Play(blip, wet);
    RenderEngine(engine, 8);
    ASSERT_GT(LeftRms(RenderEngine(engine, 1)), 1e-4) << "the tail rings";
    engine.SetRunGroupMuted(run, true);
    RenderEngine(engine, 8);
    EXPECT_EQ(LeftRms(RenderEngine(engine, 8)), 0.0);
}

// A paused scene or run stops pulling what lies below it: cursors and the send reverb's tail stand
// still, the output is exactly silent after the pause fade, and both go on where they stopped.
TEST(AudioEngineGroups, PausingFreezesCursorsAndReverbTails)
{
    auto blip = MakeToneClip(1, 48000, 0.05);
    auto tone = MakeToneClip(1, 48000, 4.0);
    for (const bool pauseRun : {false, true})
    {
        SCOPED_TRACE(pauseRun ? "run paused" : "scene paused");
        AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
        const uint64_t run = engine.CreateRunGroup();
        const uint64_t scene = engine.CreateSceneGroup(run);
        audio::AudioPlayParams wet = LoopParams(AudioBus::Effects, "", scene, 0);
        wet.loop = false;
        wet.reverbSend = 1.0f;
        engine.Play(blip, wet);
        const VoiceHandle music = engine.Play(tone, LoopParams(AudioBus::Music, "", scene, 0));
        RenderEngine(engine, 8);
        engine.SetVoiceVolume(music, 0.0f, 0.0f); // only the tail is heard from here
        RenderEngine(engine, 1);
        const double before = LeftRms(RenderEngine(engine, 1));
        ASSERT_GT(before, 1e-4) << "the tail rings";

        if (pauseRun)
            engine.SetRunGroupPaused(run, true);
        else
            engine.SetSceneGroupPaused(scene, true);
        EXPECT_EQ(engine.IsRunGroupPaused(run), pauseRun);
        EXPECT_EQ(engine.IsSceneGroupPaused(scene), !pauseRun);
        RenderEngine(engine, 1); // the pause fade
        const float cursor = Cursor(engine, music);
        const std::vector<float> paused = RenderEngine(engine, 64);
        EXPECT_EQ(LeftRms(paused), 0.0);
        EXPECT_FLOAT_EQ(Cursor(engine, music), cursor);
        EXPECT_TRUE(engine.IsPlaying(music)) << "a voice keeps its own state";

        if (pauseRun)
            engine.SetRunGroupPaused(run, false);
        else
            engine.SetSceneGroupPaused(scene, false);
        RenderEngine(engine, 1); // the resume fade
        EXPECT_GT(LeftRms(RenderEngine(engine, 1)), 0.3 * before) << "the tail goes on where it stopped";
        EXPECT_GT(Cursor(engine, music), cursor);
    }
}

TEST(AudioEngineGroups, GroupsMadeInAPausedRunStartStoppedAndStoppingAPausedRunEndsItsVoices)
{
    auto tone = MakeToneClip(1, 48000, 1.0);
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const uint64_t run = engine.CreateRunGroup();
    engine.SetRunGroupPaused(run, true);
    const uint64_t scene = engine.CreateSceneGroup(run);
    const VoiceHandle inScene = engine.Play(tone, LoopParams(AudioBus::Effects, "", scene, 0));
    const VoiceHandle inRun = engine.Play(tone, LoopParams(AudioBus::UI, "", 0, run));
    EXPECT_EQ(LeftRms(RenderEngine(engine, 8)), 0.0);
    EXPECT_EQ(Cursor(engine, inScene), 0.0f);
    EXPECT_EQ(Cursor(engine, inRun), 0.0f);

    engine.StopRunGroup(run, 0.05f);
    EXPECT_FALSE(engine.IsRunGroupPaused(run));
    const std::vector<float> fading = RenderEngine(engine, 2);
    EXPECT_GT(LeftRms(fading), 0.0) << "the fade-outs are heard";
    RenderEngine(engine, 4);
    EXPECT_FALSE(engine.IsValidHandle(inScene));
    EXPECT_FALSE(engine.IsValidHandle(inRun));
    EXPECT_EQ(engine.ActiveVoiceCount(), 0u);
}

TEST(AudioEngineGroups, DestroyingASceneOrRunReleasesItsVoicesAtOnce)
{
    auto tone = MakeToneClip(1, 48000, 1.0);
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const uint64_t run = engine.CreateRunGroup();
    const uint64_t scene = engine.CreateSceneGroup(run);
    const uint64_t other = engine.CreateSceneGroup(run);
    EXPECT_EQ(other, scene + 1);
    audio::AudioPlayParams wet = LoopParams(AudioBus::Effects, "", scene, 0);
    wet.reverbSend = 0.5f;
    const VoiceHandle a = engine.Play(tone, wet);
    const VoiceHandle b = engine.Play(tone, LoopParams(AudioBus::Music, "", other, 0));
    const VoiceHandle c = engine.Play(tone, LoopParams(AudioBus::UI, "", 0, run));
    audio::VoiceStatus status;
    ASSERT_TRUE(engine.GetVoiceStatus(a, status));
    EXPECT_FLOAT_EQ(status.reverbSend, 0.5f);
    RenderEngine(engine, 2);

    engine.DestroySceneGroup(scene);
    EXPECT_FALSE(engine.IsValidHandle(a));
    EXPECT_TRUE(engine.IsValidHandle(b));
    engine.DestroyRunGroup(run);
    EXPECT_FALSE(engine.IsValidHandle(b)) << "with its scenes";
    EXPECT_FALSE(engine.IsValidHandle(c));
    EXPECT_EQ(engine.ActiveVoiceCount(), 0u);
    EXPECT_FALSE(engine.IsSceneGroupPaused(other));
    EXPECT_EQ(LeftRms(RenderEngine(engine, 2)), 0.0);

    // Ids are never reused; operations on what no longer exists do nothing.
    EXPECT_EQ(engine.CreateRunGroup(), run + 1);
    EXPECT_EQ(engine.CreateSceneGroup(run), other + 1);
    engine.SetRunGroupPaused(run, true);
    EXPECT_FALSE(engine.IsRunGroupPaused(run));
    engine.StopRunGroup(run, 1.0f);
    engine.DestroySceneGroup(0);
}

// A stolen voice still fading goes with its scene or run: nothing would pull it to its fade's end.
TEST(AudioEngineGroups, StolenVoicesFadingInAGroupGoWithIt)
{
    auto tone = MakeToneClip(1, 48000, 1.0);
    audio::AudioEngineSettings settings = HeadlessEngine();
    settings.voiceCount = 1;
    settings.stealFadeSeconds = 1.0f;
    for (const bool destroyRun : {false, true})
    {
        SCOPED_TRACE(destroyRun ? "run destroyed" : "scene destroyed");
        AudioEngine engine(core::DefaultAllocator(), settings);
        const uint64_t run = engine.CreateRunGroup();
        const uint64_t scene = engine.CreateSceneGroup(run);
        audio::AudioPlayParams low = LoopParams(AudioBus::Effects, "", scene, 0);
        low.priority = 10;
        engine.Play(tone, low);
        RenderEngine(engine, 1);
        audio::AudioPlayParams high = LoopParams(AudioBus::UI);
        high.priority = 200;
        ASSERT_TRUE(engine.Play(tone, high).IsValid());
        ASSERT_EQ(engine.DyingVoiceCount(), 1u);
        if (destroyRun)
            engine.DestroyRunGroup(run);
        else
            engine.DestroySceneGroup(scene);
        EXPECT_EQ(engine.DyingVoiceCount(), 0u);
    }
}

TEST(AudioEngineGroups, TheZoneReverbIsMadeByTheFirstWetSettingAndClampsItsLevel)
{
    auto blip = MakeToneClip(1, 48000, 0.05);
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const uint64_t scene = engine.CreateSceneGroup(0);
    audio::AudioReverbParams params{0.8f, 0.2f, 0.0f, -1.0f};

    // Wet 0 before any zone: nothing is made, the scene's Effects voices stay dry (no tail).
    engine.SetSceneReverb(scene, params);
    EXPECT_EQ(engine.SceneReverbWet(scene), 0.0f);
    audio::AudioPlayParams once = LoopParams(AudioBus::Effects, "", scene, 0);
    once.loop = false;
    engine.Play(blip, once);
    RenderEngine(engine, 8);
    EXPECT_EQ(LeftRms(RenderEngine(engine, 4)), 0.0);

    params.wetLevel = 1.5f;
    engine.SetSceneReverb(scene, params);
    EXPECT_EQ(engine.SceneReverbWet(scene), 1.0f);
    EXPECT_EQ(engine.SceneReverbWet(scene + 1), 0.0f);
    engine.Play(blip, once);
    RenderEngine(engine, 8);
    EXPECT_GT(LeftRms(RenderEngine(engine, 4)), 1e-4) << "the zone's tail";
}

} // namespace

namespace {

// Until its scene's listener has a pose, a spatial voice of the scene plays silent (its slot and
// cursor run as usual); the pose's arrival brings it in over one block to the level the pose gives,
// without a step. Non-spatial voices of the scene and spatial ones of other scenes are not held.
TEST(AudioEngineGroups, SpatialVoicesOfASceneWaitForItsListenersPose)
{
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    auto tone = MakeToneClip(1, 48000, 1.0, 220.0);
    const uint64_t waiting = engine.CreateSceneGroup(0);
    const uint64_t other = engine.CreateSceneGroup(0);
    EXPECT_TRUE(engine.SceneListenerPosed(waiting)) << "a new scene is posed";
    engine.SetSceneListenerPosed(waiting, false);
    EXPECT_FALSE(engine.SceneListenerPosed(waiting));
    audio::AudioPlayParams spatial = LoopParams(AudioBus::Effects, "", waiting, 0);
    spatial.spatial = true;
    spatial.position = core::Float3{0.0f, 0.0f, -2.0f};
    spatial.distanceLowpassHz = 0.0f;
    spatial.dopplerFactor = 0.0f;
    const VoiceHandle held = engine.Play(tone, spatial);
    ASSERT_TRUE(engine.IsPlaying(held));
    EXPECT_EQ(LeftRms(RenderEngine(engine, 8)), 0.0);
    audio::AudioPlayParams flat = LoopParams(AudioBus::Effects, "", waiting, 0);
    const VoiceHandle heard = engine.Play(tone, flat);
    EXPECT_GT(LeftRms(RenderEngine(engine, 2)), 0.01);
    engine.Stop(heard, 0.0f);
    audio::AudioPlayParams elsewhere = spatial;
    elsewhere.sceneGroup = other;
    const VoiceHandle free = engine.Play(tone, elsewhere);
    EXPECT_GT(LeftRms(RenderEngine(engine, 2)), 0.01);
    engine.Stop(free, 0.0f);
    RenderEngine(engine, 4);

    // The listener moves next to the voice, then the scene has its pose.
    engine.SetListenerTransform({0.0f, 0.0f, -1.0f}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0});
    engine.SetSceneListenerPosed(waiting, true);
    const std::vector<float> out = RenderEngine(engine, 16);
    const double steady = LeftRms(std::vector<float>(out.begin() + out.size() / 2, out.end()));
    EXPECT_GT(steady, 0.01);
    double steadyStep = 0.0, largest = 0.0;
    for (size_t i = 2; i < out.size(); i += 2)
    {
        const double step = std::fabs(double(out[i]) - out[i - 2]);
        largest = std::max(largest, step);
        if (i >= out.size() / 2)
            steadyStep = std::max(steadyStep, step);
    }
    EXPECT_LE(largest, steadyStep * 1.1);
    EXPECT_TRUE(engine.IsPlaying(held));
}

} // namespace
