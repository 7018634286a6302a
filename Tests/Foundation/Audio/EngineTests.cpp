// The audio engine without a device: slots, handles, stealing, the per-voice operations, ramps,
// listeners, the distance low-pass and play requests, all advanced by Update on the test's thread.
#include "EngineTestSupport.h"

#include "Foundation/Core/ContainersTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace test;
using audio::AudioEngine;
using audio::AudioPlayParams;
using audio::VoiceHandle;
using audio::VoiceStatus;

// Dedupe is off because these tests play one clip many times in quick succession; with it on, a
// repeat inside the window would return the live voice instead of taking a slot.
AudioPlayParams OneShot(uint8_t priority = 128)
{
    AudioPlayParams params;
    params.dedupe = false;
    params.priority = priority;
    return params;
}

// The voice sits on the x axis. The tests that use it leave the listener at the origin unless they
// move it, so the distance is the absolute value of `x`.
AudioPlayParams SpatialAt(float x, uint8_t priority = 128)
{
    AudioPlayParams params = OneShot(priority);
    params.spatial = true;
    params.position = core::Float3{x, 0.0f, 0.0f};
    return params;
}

// The states a handle can be found in. Free means that the handle no longer names a voice,
// whatever its slot holds now.
enum class Expect
{
    Playing,
    Paused,
    Stopping,
    Free,
};

Expect StateOf(const AudioEngine& engine, VoiceHandle handle)
{
    VoiceStatus status;
    if (!engine.GetVoiceStatus(handle, status))
        return Expect::Free;
    // A live voice that is neither playing nor paused is fading out after a stop.
    return status.playing ? Expect::Playing : status.paused ? Expect::Paused : Expect::Stopping;
}

TEST(AudioEngineSlots, GenerationsStartAtOneAndMoveOnWhenASlotIsReused)
{
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    auto clip = MakeToneClip(1, 48000, 0.05);
    // Generation 0 is never handed out, so a handle that carries it matches no voice. The handle's
    // own IsValid checks less than the engine does: it accepts {0, 0}, and just the default handle
    // fails it.
    EXPECT_FALSE(engine.IsValidHandle(VoiceHandle{0, 0}));
    EXPECT_FALSE(VoiceHandle{}.IsValid());
    EXPECT_TRUE((VoiceHandle{0, 0}).IsValid());

    const VoiceHandle first = engine.Play(clip, OneShot());
    ASSERT_EQ(first, (VoiceHandle{0, 1}));
    EXPECT_FALSE(engine.IsValidHandle(VoiceHandle{0, 0}));
    EXPECT_TRUE(engine.IsPlaying(first));

    // Each way a voice leaves its slot: it ends, it is stopped, it is stolen.
    engine.Update(0.1f);
    // The step of 0.1 s runs past the end of the 0.05 s clip, so the voice has finished by itself.
    EXPECT_FALSE(engine.IsValidHandle(first)) << "ended";
    const VoiceHandle second = engine.Play(clip, OneShot());
    EXPECT_EQ(second, (VoiceHandle{0, 2}));
    // Paused first because stopping a paused voice frees its slot at once. A playing one would
    // fade and keep slot 0, and the next play would land in slot 1 instead of reusing it.
    engine.SetPaused(second, true);
    engine.Stop(second);
    EXPECT_FALSE(engine.IsValidHandle(second)) << "stopped while paused";
    const VoiceHandle third = engine.Play(clip, OneShot());
    EXPECT_EQ(third, (VoiceHandle{0, 3}));
    EXPECT_EQ(engine.ActiveVoiceCount(), 1u);

    VoiceStatus status;
    // A value that is not the default, so the check below proves that a failed call resets the
    // caller's struct and does not merely leave it alone.
    status.volume = 7.0f;
    EXPECT_FALSE(engine.GetVoiceStatus(first, status));
    EXPECT_FALSE(status.valid);
    EXPECT_FLOAT_EQ(status.volume, 1.0f) << "a stale handle reads the default status";
}

TEST(AudioEngineSlots, AnEngineThatCannotStartDoesNothing)
{
    // The sink has to exist before the engine, because the error is logged during construction.
    AudioLogCapture log;
    audio::AudioEngineSettings settings = HeadlessEngine();
    settings.sampleRate = 10; // no mixer runs at 10 Hz
    AudioEngine engine(core::DefaultAllocator(), settings);
    EXPECT_EQ(log.Count(core::LogLevel::Error, "audio engine failed to initialize - audio disabled"), 1);
    EXPECT_FALSE(engine.IsInitialized());
    EXPECT_EQ(engine.ListenerCount(), 0u);
    const VoiceHandle h = engine.Play(MakeToneClip(1, 48000, 0.1), OneShot());
    EXPECT_FALSE(h.IsValid());
    // This is the handle the first play would have returned had the engine started.
    EXPECT_FALSE(engine.IsValidHandle(VoiceHandle{0, 1}));
    engine.Update(0.1f);
    EXPECT_DOUBLE_EQ(engine.Clock(), 0.0);
    engine.StopAll();
    engine.SetMasterVolume(0.5f);
    // The master volume is stored and read back even though there is no mixer to apply it to.
    EXPECT_FLOAT_EQ(engine.MasterVolume(), 0.5f);
}

TEST(AudioEngineSlots, RegularAndReservedCountsBoundTheirClips)
{
    struct Case
    {
        uint32_t voiceCount;
        uint32_t reservedVoiceCount;
        bool regularPlays;
        bool streamedPlays;
    };
    // The two counts do not lend to each other. With 0 + 8 a regular clip fails although eight
    // reserved slots are free, and with 64 + 0 a streamed clip fails although 64 regular ones are.
    for (const Case& c : {Case{0, 8, false, true}, Case{64, 0, true, false}, Case{0, 0, false, false}})
    {
        SCOPED_TRACE(testing::Message() << c.voiceCount << " + " << c.reservedVoiceCount);
        audio::AudioEngineSettings settings = HeadlessEngine();
        settings.voiceCount = c.voiceCount;
        settings.reservedVoiceCount = c.reservedVoiceCount;
        AudioEngine engine(core::DefaultAllocator(), settings);
        EXPECT_EQ(engine.Play(MakeToneClip(1, 48000, 0.2), OneShot()).IsValid(), c.regularPlays);
        EXPECT_EQ(engine.Play(MakeStreamedToneClip(1, 48000, 0.2), OneShot()).IsValid(), c.streamedPlays);
    }
}

TEST(AudioEngineSlots, StealingTakesTheLowestPriorityThenTheFarthestThenTheLowestIndex)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> priorities;
        std::vector<float> x; // NaN: not spatial
        uint8_t newPriority;
        int stolen; // -1: the play fails
    };
    const float flat = std::nanf("");
    // A victim's priority may equal the new play's but not exceed it. Take priorities 50, 90, 50
    // at distances 1, 1, 8 and a new play of 128: the two voices at 50 tie as lowest, 8 is farther
    // than 1, so slot 2 goes. Distance is compared without its sign, so 4 and -4 tie and the lower
    // index decides.
    const std::vector<Case> cases = {
        {"lower than every voice", {200, 200, 200}, {flat, flat, flat}, 100, -1},
        {"equal, all flat: lowest index", {128, 128, 128}, {flat, flat, flat}, 128, 0},
        {"equal: the farthest spatial", {128, 128, 128}, {1.0f, 5.0f, 3.0f}, 128, 1},
        {"equal distances: lowest index", {128, 128, 128}, {4.0f, 4.0f, -4.0f}, 128, 0},
        {"the lowest below the new one", {100, 50, 60}, {9.0f, 1.0f, 9.0f}, 128, 1},
        {"lowest ties: the farthest", {50, 90, 50}, {1.0f, 1.0f, 8.0f}, 128, 2},
        {"higher ones are never taken", {200, 128, 200}, {9.0f, 1.0f, 9.0f}, 128, 1},
    };
    auto clip = MakeToneClip(1, 48000, 1.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        audio::AudioEngineSettings settings = HeadlessEngine();
        // Three voices fill the regular slots, so the fourth play must steal or fail.
        settings.voiceCount = 3;
        AudioEngine engine(core::DefaultAllocator(), settings);
        std::vector<VoiceHandle> voices;
        // No Update runs between the plays, so voice i sits in slot i and the expected victim can
        // be given as an index.
        for (size_t i = 0; i < c.priorities.size(); ++i)
            voices.push_back(engine.Play(clip, std::isnan(c.x[i]) ? OneShot(c.priorities[i])
                                                                  : SpatialAt(c.x[i], c.priorities[i])));
        const VoiceHandle fresh = engine.Play(clip, OneShot(c.newPriority));
        EXPECT_EQ(fresh.IsValid(), c.stolen >= 0);
        // Just the victim may have stopped playing. With -1 no index matches, so this requires all
        // three to play on.
        for (size_t i = 0; i < voices.size(); ++i)
            EXPECT_EQ(engine.IsPlaying(voices[i]), int(i) != c.stolen) << "voice " << i;
        if (c.stolen >= 0)
        {
            EXPECT_EQ(fresh.slot, uint32_t(c.stolen));
        }
    }
}

TEST(AudioEngineSlots, StolenVoicesFadeOnTheDyingListWithinItsCap)
{
    struct Case
    {
        const char* name;
        uint32_t maxDyingVoices;
        bool pauseVictims;
        int steals;
        uint64_t dyingAfter;
    };
    // No Update runs between steals, so no fade moves on and the counts are exact. With a cap of 2
    // and five steals, the third, fourth and fifth victims each push out the oldest entry, which
    // leaves 2.
    for (const Case& c : {Case{"one steal fades", 8, false, 1, 1}, Case{"a full list cuts the oldest", 2, false, 5, 2},
                          Case{"no dying voices: cut at once", 0, false, 3, 0},
                          Case{"paused victims are cut at once", 8, true, 3, 0}})
    {
        SCOPED_TRACE(c.name);
        audio::AudioEngineSettings settings = HeadlessEngine();
        // With a single slot, every play after the first must steal the voice before it.
        settings.voiceCount = 1;
        settings.maxDyingVoices = c.maxDyingVoices;
        AudioEngine engine(core::DefaultAllocator(), settings);
        auto clip = MakeToneClip(1, 48000, 1.0);
        VoiceHandle voice = engine.Play(clip, OneShot());
        for (int i = 0; i < c.steals; ++i)
        {
            // A paused voice is silent, so it has nothing to fade and skips the dying list even
            // when there is room.
            if (c.pauseVictims)
                engine.SetPaused(voice, true);
            const VoiceHandle next = engine.Play(clip, OneShot());
            ASSERT_TRUE(next.IsValid());
            // The handle goes stale at the steal itself, although the victim may still be heard
            // while it fades.
            EXPECT_FALSE(engine.IsValidHandle(voice));
            voice = next;
        }
        EXPECT_EQ(engine.DyingVoiceCount(), c.dyingAfter);
        EXPECT_EQ(engine.ActiveVoiceCount(), 1u);
        // The steal fade is 30 ms: the list is empty once that much has been rendered.
        engine.Update(0.05f);
        EXPECT_EQ(engine.DyingVoiceCount(), 0u);
        EXPECT_TRUE(engine.IsPlaying(voice));
    }
}

// The new voice has to be made successfully before the old one is given up. Were the steal done
// first, a clip that cannot be opened would silence the victim and put nothing in its place.
TEST(AudioEngineSlots, AFailingPlayLeavesTheVoiceItWouldHaveStolen)
{
    audio::AudioEngineSettings settings = HeadlessEngine();
    settings.voiceCount = 1;
    AudioLogCapture log;
    AudioEngine engine(core::DefaultAllocator(), settings);
    const VoiceHandle victim = engine.Play(MakeToneClip(1, 48000, 1.0), OneShot());
    ASSERT_TRUE(victim.IsValid());

    // Kept compressed, its bytes are only opened when a voice is made, and they do not open.
    std::vector<uint8_t> garbage(256, 0x5a);
    // The record's scalars look playable; the fault lies in the bytes alone.
    auto broken = ClipFromBytes(garbage, 1, 48000, 64);
    broken->keepCompressed = true;
    EXPECT_FALSE(engine.Play(broken, OneShot()).IsValid());
    EXPECT_EQ(log.Count(core::LogLevel::Warning, "voice init failed for clip"), 1);
    // The victim still plays and the dying list is empty, so the failed attempt left no trace on
    // it.
    EXPECT_TRUE(engine.IsPlaying(victim));
    EXPECT_EQ(engine.DyingVoiceCount(), 0u);

    // Many steals in a row recycle the voice objects of the pool: none runs out.
    settings.maxDyingVoices = 1;
    // A second engine with one slot and room for one dying voice. Six plays without an Update make
    // five steals, and from the second steal on each has to cut the voice already dying, whose
    // object must then be usable again.
    AudioEngine small(core::DefaultAllocator(), settings);
    auto clip = MakeToneClip(1, 48000, 1.0);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(small.Play(clip, OneShot()).IsValid()) << i;
}

TEST(AudioEngineSlots, PlaysTakeTheirVoiceObjectsFromThePoolMadeAtStart)
{
    // The counter serves the engine alone. The clip is made with the default allocator, so its
    // memory does not enter the count.
    test::CountingAllocator counting;
    audio::AudioEngineSettings settings = HeadlessEngine();
    settings.voiceCount = 16;
    settings.maxDyingVoices = 4;
    auto clip = MakeToneClip(1, 48000, 0.2);
    {
        AudioEngine engine(counting, settings);
        // The first play registers the clip and makes the Effects path; none after allocates, whether
        // a slot is free, a voice ended or is stolen, and whatever the renderer has not let go yet.
        ASSERT_TRUE(engine.Play(clip, OneShot()).IsValid());
        engine.Update(0.01f);
        const uint64_t before = counting.allocations;
        // Equal priorities without positions steal the lowest index, so slot 0 keeps changing
        // hands while the voices in the other slots run to their end at 0.2 s. The 400 plays span
        // 50 Updates, or 0.5 s, so plays meet both full and freed slots.
        for (int i = 0; i < 400; ++i)
        {
            ASSERT_TRUE(engine.Play(clip, OneShot()).IsValid()) << i;
            // Eight plays between Updates exceed the dying list's cap of 4, so once the slots are
            // full, steals that fade and steals that cut are both exercised.
            if (i % 8 == 7)
                engine.Update(0.01f);
        }
        EXPECT_EQ(counting.allocations - before, 0);
        EXPECT_EQ(engine.ActiveVoiceCount(), 16u);
    }
}

// Applies each operation to a voice in each state it can start from, then checks how long the
// shortest fade lasts and what StopAll does to a mix of states.
TEST(AudioEngineVoices, StopAndPauseMatrix)
{
    enum class Op
    {
        Stop,
        StopZero,
        Pause,
        Resume,
    };
    struct Case
    {
        Expect from;
        Op op;
        Expect to;
    };
    // Two rules stand out. Stopping a paused voice frees it at once, since there is no sound to
    // fade. A stopping voice ignores both pause and resume, so a stop cannot be taken back.
    const Case cases[] = {
        {Expect::Playing, Op::Stop, Expect::Stopping},   {Expect::Paused, Op::Stop, Expect::Free},
        {Expect::Stopping, Op::Stop, Expect::Stopping},  {Expect::Playing, Op::StopZero, Expect::Stopping},
        {Expect::Paused, Op::StopZero, Expect::Free},    {Expect::Playing, Op::Pause, Expect::Paused},
        {Expect::Paused, Op::Pause, Expect::Paused},     {Expect::Stopping, Op::Pause, Expect::Stopping},
        {Expect::Playing, Op::Resume, Expect::Playing},  {Expect::Paused, Op::Resume, Expect::Playing},
        {Expect::Stopping, Op::Resume, Expect::Stopping},
    };
    auto clip = MakeToneClip(1, 48000, 1.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "from " << int(c.from) << " op " << int(c.op));
        AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
        AudioPlayParams params = OneShot();
        params.startPaused = c.from == Expect::Paused;
        const VoiceHandle h = engine.Play(clip, params);
        ASSERT_EQ(StateOf(engine, h), params.startPaused ? Expect::Paused : Expect::Playing);
        // No Update runs in this loop, so the fade does not advance and the voice is sure to be
        // Stopping when the operation comes.
        if (c.from == Expect::Stopping)
            engine.Stop(h, 1.0f);
        switch (c.op)
        {
        case Op::Stop: engine.Stop(h); break;
        case Op::StopZero: engine.Stop(h, 0.0f); break;
        case Op::Pause: engine.SetPaused(h, true); break;
        case Op::Resume: engine.SetPaused(h, false); break;
        }
        EXPECT_EQ(StateOf(engine, h), c.to);
    }

    // Stop(h, 0) still fades over the settings' 10 ms: the voice is there after 5 ms, gone after 20.
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const VoiceHandle h = engine.Play(clip, OneShot());
    engine.Stop(h, 0.0f);
    engine.Update(0.005f);
    EXPECT_EQ(StateOf(engine, h), Expect::Stopping);
    // Together with the step before, 20 ms have been rendered, twice the fade's length.
    engine.Update(0.015f);
    EXPECT_EQ(StateOf(engine, h), Expect::Free);

    // StopAll: the paused voice goes at once, the playing one fades.
    const VoiceHandle playing = engine.Play(clip, OneShot());
    AudioPlayParams paused = OneShot();
    paused.startPaused = true;
    const VoiceHandle held = engine.Play(clip, paused);
    engine.StopAll();
    EXPECT_EQ(StateOf(engine, playing), Expect::Stopping);
    EXPECT_EQ(StateOf(engine, held), Expect::Free);
}

// The expected values come from the smoothstep 3t² - 2t³, where t is the elapsed part of the ramp.
// At t = 0.25 that is 0.1875 - 0.03125 = 0.15625, at 0.5 it is 0.5, and at 0.75 it is 0.84375.
TEST(AudioEngineVoices, UpdateClampsItsStepAndRampsFollowASmoothstep)
{
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    AudioPlayParams params = OneShot();
    // Looping keeps the 0.1 s clip alive through the seconds of Updates that follow.
    params.loop = true;
    const VoiceHandle h = engine.Play(MakeToneClip(1, 48000, 0.1), params);
    auto volume = [&] {
        VoiceStatus status;
        engine.GetVoiceStatus(h, status);
        return status.volume;
    };

    engine.SetVoiceVolume(h, 0.0f, 1.0f);
    engine.Update(1.0f); // counts as 0.25 s
    EXPECT_DOUBLE_EQ(engine.Clock(), 0.25);
    // A quarter of the one-second fade from 1 to 0 has passed, so the volume is 0.84375. An
    // unclamped step would have finished the fade.
    EXPECT_NEAR(volume(), 1.0f - 0.15625f, 1e-6f);
    // A negative step counts as zero: neither the clock nor the ramp runs backwards.
    engine.Update(-1.0f);
    EXPECT_DOUBLE_EQ(engine.Clock(), 0.25);
    EXPECT_NEAR(volume(), 1.0f - 0.15625f, 1e-6f);
    engine.Update(0.25f);
    EXPECT_NEAR(volume(), 0.5f, 1e-6f);

    // A new fade starts from where the running one got to.
    engine.SetVoiceVolume(h, 1.0f, 1.0f);
    // The fade now covers 0.5 to 1, so the curve is scaled by 0.5 and added to 0.5: 0.578125,
    // 0.75, 0.921875 and 1 after the four quarters.
    for (float expected : {0.5f + 0.5f * 0.15625f, 0.75f, 0.5f + 0.5f * 0.84375f, 1.0f})
    {
        engine.Update(0.25f);
        EXPECT_NEAR(volume(), expected, 1e-6f);
    }

    // Pitch glides the same way; a paused voice keeps its ramps frozen.
    engine.SetVoicePitch(h, 2.0f, 0.5f);
    engine.Update(0.25f);
    engine.SetPaused(h, true);
    // Half of the 0.5 s glide from 1 to 2 passed before the pause, which gives 1.5. Had the ramp
    // gone on while paused, this step would have brought it to 2.
    engine.Update(0.25f);
    VoiceStatus status;
    ASSERT_TRUE(engine.GetVoiceStatus(h, status));
    EXPECT_NEAR(status.pitch, 1.5f, 1e-6f);
    // A duration of zero takes effect without an Update, even on a paused voice, and replaces the
    // glide that was under way. Out-of-range targets are clamped: pitch to 0.01, volume to 0.
    engine.SetVoicePitch(h, -3.0f, 0.0f);
    engine.SetVoiceVolume(h, -2.0f, 0.0f);
    ASSERT_TRUE(engine.GetVoiceStatus(h, status));
    EXPECT_FLOAT_EQ(status.pitch, 0.01f);
    EXPECT_FLOAT_EQ(status.volume, 0.0f);
}

TEST(AudioEngineVoices, ANonLoopingVoiceIsFreedByTheUpdateThatSeesItsEnd)
{
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    auto clip = MakeToneClip(1, 48000, 0.1);
    const VoiceHandle once = engine.Play(clip, OneShot());
    AudioPlayParams looping = OneShot();
    looping.loop = true;
    const VoiceHandle loop = engine.Play(clip, looping);
    engine.Update(0.05f);
    EXPECT_TRUE(engine.IsPlaying(once));
    // The clock now stands at 0.15 s, past the end of the 0.1 s clip. The looping voice is halfway
    // through its second pass.
    engine.Update(0.1f);
    EXPECT_FALSE(engine.IsValidHandle(once));
    EXPECT_TRUE(engine.IsPlaying(loop));
    // Clearing the loop flag does not end the voice at once; it plays out the pass it is in. About
    // 0.05 s remain, which the next Update covers.
    engine.SetVoiceLooping(loop, false);
    engine.Update(0.15f);
    EXPECT_FALSE(engine.IsValidHandle(loop));
}

TEST(AudioEngineListeners, CountsAreClampedAndTheLowpassFollowsThePrimaryListener)
{
    // The count is held between 1 and 4, so asking for none still yields the primary listener.
    for (auto [asked, got] : {std::pair{7u, 4u}, std::pair{0u, 1u}, std::pair{2u, 2u}})
    {
        audio::AudioEngineSettings settings = HeadlessEngine();
        settings.listenerCount = asked;
        EXPECT_EQ(AudioEngine(core::DefaultAllocator(), settings).ListenerCount(), got) << asked;
    }

    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    // With the listener at the origin the voice is 60 away. On the range from 10 to 110 that is
    // (60 - 10) / 100 = 0.5 of the way from the open cutoff to its own.
    AudioPlayParams params = SpatialAt(60.0f);
    params.loop = true;
    params.minDistance = 10.0f;
    params.maxDistance = 110.0f;
    params.distanceLowpassHz = 1000.0f;
    const VoiceHandle h = engine.Play(MakeToneClip(1, 48000, 0.1), params);
    auto cutoff = [&] {
        VoiceStatus status;
        engine.GetVoiceStatus(h, status);
        return status.lowpassHz;
    };
    EXPECT_FLOAT_EQ(cutoff(), 0.0f) << "none applied before the first Update";
    // A step of zero moves no time but still brings the distance low-pass up to date, so the test
    // can look at positions alone.
    engine.Update(0.0f);
    const float open = 20000.0f; // min(0.45 × 48000, 20000)
    // The cutoff is interpolated linearly in hertz: 20000 + (1000 - 20000) × 0.5 = 10500.
    EXPECT_NEAR(cutoff(), open + (1000.0f - open) * 0.5f, 0.5f);

    const core::Float3 forward{0, 0, -1}, up{0, 1, 0}, still{0, 0, 0};
    // The engine has one listener by default, so index 1 is out of range and the call is ignored.
    // The position given is the voice's own, so had it counted, the cutoff would have opened
    // fully.
    engine.SetListenerTransformIndexed(1, core::Float3{60, 0, 0}, forward, up, still); // no listener 1
    engine.Update(0.0f);
    EXPECT_NEAR(cutoff(), open + (1000.0f - open) * 0.5f, 0.5f);
    engine.SetListenerTransform(core::Float3{60, 0, 0}, forward, up, still);
    engine.Update(0.0f);
    EXPECT_NEAR(cutoff(), open, 0.5f) << "within minDistance: open";
    // Index 0 is the same primary listener that the call without an index moves. The voice is now
    // 160 away.
    engine.SetListenerTransformIndexed(0, core::Float3{-100, 0, 0}, forward, up, still);
    engine.Update(0.0f);
    EXPECT_NEAR(cutoff(), 1000.0f, 0.5f) << "beyond maxDistance: the voice's cutoff";
    // A move of under 1 % of the cutoff is not applied.
    engine.SetVoicePosition(h, core::Float3{59.5f, 0, 0}, still);
    engine.Update(0.0f);
    EXPECT_NEAR(cutoff(), 1000.0f, 0.5f);
    engine.SetVoicePosition(h, core::Float3{-30.0f, 0, 0}, still);
    engine.Update(0.0f);
    // From -100 to -30 the distance is 70, so (70 - 10) / 100 = 0.6, and the cutoff is 20000 -
    // 19000 × 0.6 = 8600.
    EXPECT_NEAR(cutoff(), open + (1000.0f - open) * 0.6f, 0.5f);
}

// A play with dedupe returns the handle of a live voice of the same clip if that one started a
// short time ago. The cases place the edge of the window between 0.02 s and 0.05 s.
TEST(AudioEnginePlay, DedupeReturnsTheLiveVoiceInsideItsWindowOnly)
{
    struct Case
    {
        const char* name;
        bool dedupe;
        float between; // seconds of Update between the plays
        bool endFirst;
        bool same;
    };
    for (const Case& c : {Case{"inside the window", true, 0.0f, false, true},
                          Case{"inside, later in it", true, 0.02f, false, true},
                          Case{"not asked", false, 0.0f, false, false},
                          Case{"outside the window", true, 0.05f, false, false},
                          Case{"the first ended", true, 0.0f, true, false}})
    {
        SCOPED_TRACE(c.name);
        AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
        auto clip = MakeToneClip(1, 48000, 1.0);
        AudioPlayParams params;
        params.dedupe = c.dedupe;
        // A first voice that is to end starts paused, because Stop then frees it at once. A
        // playing one would still be fading when the second play comes.
        params.startPaused = c.endFirst;
        const VoiceHandle first = engine.Play(clip, params);
        if (c.endFirst)
            engine.Stop(first);
        engine.Update(c.between);
        AudioPlayParams again = params;
        again.volume = 0.25f; // a dedupe ignores the new parameters
        again.startPaused = false;
        const VoiceHandle second = engine.Play(clip, again);
        ASSERT_TRUE(second.IsValid());
        EXPECT_EQ(second == first, c.same);
        // One voice remains when the second play returned the first, and also when the first had
        // already gone; otherwise both are live.
        EXPECT_EQ(engine.ActiveVoiceCount(), c.same || c.endFirst ? 1u : 2u);
    }
}

TEST(AudioEnginePlay, FailuresAndOnceOnlyWarningsHaveTheirMessages)
{
    AudioLogCapture log;
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());

    std::vector<uint8_t> garbage(200, 0x11);
    // Unlike a clip kept compressed, this one is decoded when it is registered, so it fails there
    // with a different message. The failure is reported for each play, hence the count of 2.
    auto broken = ClipFromBytes(garbage, 1, 48000, 50);
    EXPECT_FALSE(engine.Play(broken, OneShot()).IsValid());
    EXPECT_FALSE(engine.Play(broken, OneShot()).IsValid());
    EXPECT_EQ(log.Count(core::LogLevel::Warning, "clip failed to decode/register - not playable"), 2);
    // A null clip and a clip without data both give an invalid handle.
    EXPECT_FALSE(engine.Play(core::RefPtr<audio::AudioClip>(), OneShot()).IsValid());
    EXPECT_FALSE(engine.Play(core::MakeRef<audio::AudioClip>(core::DefaultAllocator()), OneShot()).IsValid());

    auto clip = MakeToneClip(1, 48000, 1.0);
    AudioPlayParams named = OneShot();
    named.bus = audio::AudioBus::Music;
    named.busName = core::String(u8"nowhere");
    // An unknown bus name does not fail the play. Both voices sound on the fixed bus, and the
    // second adds no warning.
    const VoiceHandle a = engine.Play(clip, named);
    const VoiceHandle b = engine.Play(clip, named);
    EXPECT_TRUE(engine.IsPlaying(a));
    EXPECT_TRUE(engine.IsPlaying(b));
    EXPECT_EQ(log.Count(core::LogLevel::Warning,
                        "play addressed unknown custom bus 'nowhere' - using the fixed bus (warned once)"),
              1);
    VoiceStatus status;
    ASSERT_TRUE(engine.GetVoiceStatus(a, status));
    // The status reports the route actually taken: the fixed bus, with the unknown name dropped.
    EXPECT_EQ(status.bus, audio::AudioBus::Music);
    EXPECT_TRUE(status.busName.IsEmpty());

    // A send asks for a scene's reverb; with no scene there is no send route to set.
    AudioPlayParams send = OneShot();
    send.reverbSend = 0.5f;
    const VoiceHandle dry = engine.Play(clip, send);
    // Without a scene, neither the send given at play nor this later change is kept, so the status
    // reads 0.
    engine.SetVoiceReverbSend(dry, 0.8f);
    ASSERT_TRUE(engine.GetVoiceStatus(dry, status));
    EXPECT_FLOAT_EQ(status.reverbSend, 0.0f);

    // Spatial stereo plays: each kind warns once for the engine.
    auto stereo = MakeToneClip(2, 48000, 1.0);
    auto streamed = MakeStreamedToneClip(2, 48000, 1.0);
    // Two rounds make four spatial plays. The decoded and the streamed clip have separate
    // once-only warnings, so each message is expected once.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(engine.Play(stereo, SpatialAt(2.0f)).IsValid());
        EXPECT_TRUE(engine.Play(streamed, SpatialAt(2.0f)).IsValid());
    }
    EXPECT_EQ(log.Count(core::LogLevel::Warning,
                        "spatializing a multi-channel clip - downmixing to mono at play; reimport with force-mono "
                        "to avoid the runtime cost (warned once)"),
              1);
    EXPECT_EQ(log.Count(core::LogLevel::Warning,
                        "spatializing a STREAMED multi-channel clip - reimport with force-mono for correct 3D "
                        "imaging (warned once)"),
              1);
}

TEST(AudioEnginePlay, StreamedClipsPlayOnlyInTheReservedSlots)
{
    audio::AudioEngineSettings settings = HeadlessEngine();
    settings.reservedVoiceCount = 1;
    AudioEngine engine(core::DefaultAllocator(), settings);
    const VoiceHandle high = engine.Play(MakeStreamedToneClip(1, 48000, 1.0), OneShot(200));
    ASSERT_TRUE(high.IsValid());
    // Reserved slots are numbered after the regular ones, so the first of them has the index
    // voiceCount.
    EXPECT_EQ(high.slot, settings.voiceCount);
    // The single reserved slot is held at priority 200, which a play at 100 cannot take. The
    // regular slots are all free, yet the streamed clip does not move into one.
    EXPECT_FALSE(engine.Play(MakeStreamedToneClip(1, 48000, 1.0), OneShot(100)).IsValid());
    EXPECT_TRUE(engine.IsPlaying(high));
    EXPECT_EQ(engine.Play(MakeToneClip(1, 48000, 1.0), OneShot(100)).slot, 0u);
}

TEST(AudioEnginePlay, LoopPointsBoundTheRenderedCursor)
{
    struct Case
    {
        uint64_t loopStart;
        uint64_t loopEnd;
        uint64_t cursorFrame; // after 4800 frames of a 2000-frame clip
    };
    // A loopEnd of 0 stands for the clip's end. For [500, 1500), 4800 - 1500 = 3300 frames are
    // played after the first pass reaches the end; modulo the loop's 1000 that is 300, so the
    // cursor is at 800. The first case has 2800 frames left over and ends at 1800.
    for (const Case& c : {Case{1000, 0, 1000 + (4800 - 2000) % 1000}, Case{0, 0, 4800 % 2000},
                          Case{500, 1500, 500 + (4800 - 1500) % 1000}})
    {
        SCOPED_TRACE(testing::Message() << "[" << c.loopStart << ", " << c.loopEnd << ")");
        AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
        auto clip = MakeToneClip(1, 48000, 2000.0 / 48000.0);
        // The length in seconds is cut down to whole frames when the clip is made, so this makes
        // sure that the arithmetic above starts from 2000.
        ASSERT_EQ(clip->frameCount, 2000u);
        // The loop flag is set on the clip and not in the play parameters, which is enough to make
        // the voice loop.
        clip->loop = true;
        clip->loopStartFrame = c.loopStart;
        clip->loopEndFrame = c.loopEnd;
        const VoiceHandle h = engine.Play(clip, OneShot());
        // At 48000 Hz this step is 4800 frames, and it lies under the 0.25 s at which Update
        // clamps.
        engine.Update(0.1f);
        VoiceStatus status;
        ASSERT_TRUE(engine.GetVoiceStatus(h, status));
        EXPECT_NEAR(status.cursorSeconds * 48000.0, double(c.cursorFrame), 1.0);
    }
}

// The engine keeps a clip's data while a voice or a caller holds the clip and lets it go in an
// Update after that. The allocator's live count shows that nothing is left behind from one clip to
// the next.
TEST(AudioEnginePlay, ClipDataIsDroppedOnceNothingHoldsTheClip)
{
    CountingAllocator counting;
    {
        AudioEngine engine(counting, HeadlessEngine());
        auto cycle = [&](double seconds, bool spatialStereo) {
            auto clip = MakeToneClip(spatialStereo ? 2 : 1, 48000, seconds);
            const VoiceHandle h = engine.Play(clip, spatialStereo ? SpatialAt(3.0f) : OneShot());
            ASSERT_TRUE(h.IsValid());
            EXPECT_EQ(engine.HeldClipCount(), 1u);
            // One Update of the longest step it accepts, which runs past the end of both the 0.1 s
            // and the 0.2 s clips.
            engine.Update(0.25f);
            ASSERT_FALSE(engine.IsValidHandle(h)) << "ended";
            // This gives the engine a chance to drop the clip too early: its voice has ended, but
            // the local reference is still there.
            engine.Update(0.0f);
            EXPECT_EQ(engine.HeldClipCount(), 1u) << "the caller still holds the clip";
            // Lets go of the last reference outside the engine. The clip stays held until the
            // Update that follows.
            clip = core::RefPtr<audio::AudioClip>();
            engine.Update(0.01f); // a render hands the released voice objects back
            EXPECT_EQ(engine.HeldClipCount(), 0u);
        };
        cycle(0.1, false); // the tables reach their size
        // Taken after a full cycle, so that storage the engine keeps for reuse is already counted.
        // A longer clip, and then a stereo one that is downmixed, must both come back to the same
        // number.
        const int baseline = counting.Live();
        cycle(0.2, false);
        EXPECT_EQ(counting.Live(), baseline);
        cycle(0.1, true);
        EXPECT_EQ(counting.Live(), baseline);
    }
    // The inner scope has destroyed the engine, so whatever it kept for reuse must have been
    // returned as well.
    EXPECT_EQ(counting.Live(), 0);
}

} // namespace

namespace {

TEST(AudioEnginePlay, AClipsStoredRateGivesWayToItsDatas)
{
    AudioLogCapture log;
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    // A record claiming 2^31 Hz over 24 kHz data: played at the data's rate, at its own pitch.
    auto clip = MakeToneClip(1, 24000, 1.0);
    // Just the record is changed. The encoded bytes still carry 24000, and that is the rate that
    // must win.
    clip->sampleRate = 2147483648u;
    AudioPlayParams params = OneShot();
    params.loop = true;
    const VoiceHandle voice = engine.Play(clip, params);
    ASSERT_TRUE(voice.IsValid());
    EXPECT_EQ(log.Count(core::LogLevel::Warning, "a clip's sampleRate 2147483648 does not match its data's 24000; the data's is used"), 1);
    const std::vector<float> out = RenderEngine(engine, 16);
    // Pitch shows which rate was used: the 24 kHz data taken as 48 kHz would sound at 880 Hz
    // instead of 440. The tolerance is one percent.
    EXPECT_NEAR(ZeroCrossingHz(out, 2, 0, 480, 12000, 48000), 440.0, 4.4);
}

} // namespace
