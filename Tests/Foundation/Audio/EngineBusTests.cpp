// The engine's buses on rendered samples: fixed-bus effect chains against the same nodes wired by
// hand on a bare mixer, the custom buses of a layout with their warnings, parents and cycle cut, and
// what a second layout keeps and drops.
#include "AudioTestSupport.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace test;
using audio::AudioBus;
using audio::AudioBusEffectDesc;
using audio::AudioBusLayout;
using audio::AudioEngine;
using audio::AudioNamedBus;

// Applies bus layouts to headless engines and judges the result by rendered samples, bus queries
// and captured warnings. Bus descriptions from the small helpers go into an AudioBusLayout,
// ApplyBusLayout builds the buses, and a voice is then played through them. Routing is tested by
// muting: a voice falls to exactly 0 when a bus above it is muted and keeps its level otherwise.
// Effects are compared sample by sample with a bare mixer whose nodes are attached by hand.
AudioNamedBus NamedBusOf(const char* name, const char* parent = "")
{
    AudioNamedBus bus;
    bus.name = Text(name);
    bus.parent = Text(parent);
    return bus;
}

// Sets the kind and leaves the other parameters at their defaults. In these tests 1 is a low-pass,
// 2 a high-pass, 3 a delay and 4 a reverb, while 0 and 7 add no node.
AudioBusEffectDesc EffectOf(uint8_t kind)
{
    AudioBusEffectDesc effect;
    effect.kind = kind;
    return effect;
}

// A mono tone of 440 Hz at 0.5 panned centre: 0.25 RMS per channel at unity gain.
constexpr double kToneLevel = 0.25;

// What the engine renders for a clip on the Music bus with `effects` equals the same clip rendered
// by a bare mixer through nodes wired by hand with the clamped parameters.
TEST(AudioEngineBuses, EffectChainsRenderAsTheirNodesWiredByHand)
{
    const uint32_t rate = 48000;
    // A small level keeps the delay's build-up below the output clip.
    const auto signal = [&](uint64_t f) { return 0.004 + 0.004 * std::sin(2.0 * kTestPi * 440.0 * double(f) / rate); };
    const uint64_t frames = rate / 4;
    // A float WAV avoids rounding to 16 bits, so the engine's clip and the mixer's buffer start
    // from the same formula at nearly the same precision. The comparison below allows a difference
    // of less than 1e-6.
    auto bytes = WriteSoundFile(SoundContainer::WavFloat, 1, rate, frames, [&](uint64_t f, uint32_t) { return signal(f); });
    auto clip = ClipFromBytes(bytes, 1, rate, frames);
    auto pcm = MakePcm(1, rate, frames, [&](uint64_t f, uint32_t) { return signal(f); });

    AudioBusEffectDesc highPass = EffectOf(2);
    // Below the lowest cutoff the engine uses; the reference chain has 10 Hz in its place.
    highPass.frequencyHz = 5.0f;
    AudioBusEffectDesc delay = EffectOf(3);
    // Both delay values are out of range on purpose. The reference shows what they become: 48
    // frames, which is 1 ms at 48000 Hz, and a decay of 0.99.
    delay.delaySeconds = 0.0f;
    delay.delayDecay = 1.5f;
    AudioBusEffectDesc lowPass = EffectOf(1);
    lowPass.frequencyHz = 5.0f;
    AudioBusEffectDesc reverb = EffectOf(4);
    reverb.roomSize = 0.5f;
    reverb.damping = 0.3f;
    reverb.wetLevel = 0.3f;

    struct Case
    {
        const char* name;
        std::vector<AudioBusEffectDesc> effects;
        // The number of effects that become nodes. The first case lists three, but kind 7 is
        // skipped, which leaves 2.
        uint32_t nodes;
        // Wires the reference chain after `voice` and returns its last node.
        std::function<audio::MixerNode*(audio::Mixer&, audio::MixerNode*)> wire;
    };
    const Case cases[] = {
        {"kind 7 between a high-pass at 5 Hz and a delay of 0 s with decay 1.5", {highPass, EffectOf(7), delay}, 2,
         [](audio::Mixer& m, audio::MixerNode* voice) {
             audio::MixerNode* hp = m.CreateHighPass(10.0f);
             audio::MixerNode* echo = m.CreateDelay(48, 0.99f);
             // The nodes follow the order of the effect list. The last one is returned unattached,
             // and the caller connects it to the endpoint.
             m.Attach(voice, 0, hp);
             m.Attach(hp, 0, echo);
             return echo;
         }},
        {"a low-pass at 5 Hz after a kind 0", {EffectOf(0), lowPass}, 1,
         [](audio::Mixer& m, audio::MixerNode* voice) {
             audio::MixerNode* lp = m.CreateLowPass(10.0f);
             m.Attach(voice, 0, lp);
             return lp;
         }},
        {"a reverb, its dry level 1 - wet", {reverb}, 1,
         [](audio::Mixer& m, audio::MixerNode* voice) {
             // The effect description sets no dry level, so with a wet level of 0.3 it comes out
             // as 1 - 0.3 = 0.7.
             audio::ReverbNode* node = audio::CreateReverbNode(core::DefaultAllocator(), m, {0.5f, 0.3f, 0.3f, -1.0f});
             m.Attach(voice, 0, node->node);
             return node->node;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
        AudioBusLayout layout;
        // Index 2 is the Music bus, the one the voice is played on below.
        for (const AudioBusEffectDesc& effect : c.effects)
            layout.buses[2].effects.PushBack(effect);
        engine.ApplyBusLayout(layout);
        EXPECT_EQ(engine.BusEffectCount(AudioBus::Music), c.nodes);
        audio::AudioPlayParams params = LoopParams(AudioBus::Music);
        // The mixer's voice plays its buffer once, so the engine's voice must not loop either, or
        // the two would differ after the clip's 12000 frames.
        params.loop = false;
        ASSERT_TRUE(engine.Play(clip, params).IsValid());
        const std::vector<float> rendered = RenderEngine(engine, 16);

        audio::Mixer mixer;
        // Two channels at 48000 Hz, the defaults of Headless, to match the engine's output frame
        // for frame.
        ASSERT_TRUE(mixer.Open(Headless()).IsOk());
        audio::MixerNode* voice = mixer.CreateVoice(pcm);
        // The whole chain is attached before the voice starts, so the first rendered frame already
        // passes through it.
        mixer.Attach(c.wire(mixer, voice), 0, mixer.Endpoint());
        mixer.Start(voice);
        const std::vector<float> expected = Render(mixer, uint32_t(rendered.size() / 2));

        // The loop below indexes both vectors with one counter, so unequal sizes must stop the
        // test.
        ASSERT_EQ(rendered.size(), expected.size());
        double worst = 0.0;
        for (uint64_t i = 0; i < rendered.size(); ++i)
            worst = std::max(worst, double(std::fabs(rendered[i] - expected[i])));
        EXPECT_LT(worst, 1e-6);
        // Two silent outputs would also be equal; this rules that out.
        EXPECT_GT(LeftRms(rendered), 1e-3) << "the chain passes sound";
    }
}

TEST(AudioEngineBuses, LayoutsWarnOnceForEachRefusedOrReparentedBus)
{
    struct Case
    {
        const char* name;
        std::vector<AudioNamedBus> buses;
        std::vector<std::string> present;
        // The full list for the case. Any other text from allWarnings must not appear in its log.
        std::vector<std::string> warnings;
    };
    // In the first case the earlier Foo wins, and the bus with an empty name is dropped without a
    // warning. In the cycle cases the bus that is cut is the first member in list order. Lead only
    // leads into the cycle and is left alone, and B is cut because it is listed before A, although
    // Lead's parent is A.
    const Case cases[] = {
        {"a repeated name", {NamedBusOf("Foo"), NamedBusOf("Foo", "Music"), NamedBusOf("")}, {"Foo"},
         {"bus layout: duplicate custom bus 'Foo' ignored"}},
        {"a fixed bus's name in any case", {NamedBusOf("MUSIC"), NamedBusOf("Songs", "Music")}, {"Songs"},
         {"bus layout: custom bus 'MUSIC' shadows a fixed bus - ignored"}},
        {"its own parent", {NamedBusOf("Self", "Self")}, {"Self"},
         {"bus layout: custom bus 'Self' has unknown parent 'Self' - parented to Master"}},
        {"an unknown parent", {NamedBusOf("Lost", "Nowhere")}, {"Lost"},
         {"bus layout: custom bus 'Lost' has unknown parent 'Nowhere' - parented to Master"}},
        {"a parent named later", {NamedBusOf("Child", "Later"), NamedBusOf("Later")}, {"Child", "Later"}, {}},
        {"a cycle", {NamedBusOf("A", "B"), NamedBusOf("B", "A")}, {"A", "B"},
         {"bus layout: custom bus 'A' is part of a parent CYCLE - parented to Master"}},
        {"a chain into a cycle of later buses", {NamedBusOf("Lead", "A"), NamedBusOf("B", "A"), NamedBusOf("A", "B")},
         {"Lead", "A", "B"}, {"bus layout: custom bus 'B' is part of a parent CYCLE - parented to Master"}},
    };
    // Each case is checked against all of these, so a warning that belongs to another case fails
    // the test just as a missing or repeated one does.
    const std::vector<std::string> allWarnings = {
        "bus layout: duplicate custom bus 'Foo' ignored",
        "bus layout: custom bus 'MUSIC' shadows a fixed bus - ignored",
        "bus layout: custom bus 'Self' has unknown parent 'Self' - parented to Master",
        "bus layout: custom bus 'Lost' has unknown parent 'Nowhere' - parented to Master",
        "bus layout: custom bus 'A' is part of a parent CYCLE - parented to Master",
        "bus layout: custom bus 'B' is part of a parent CYCLE - parented to Master",
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Created before the engine, so it is already listening when the layout is applied.
        AudioLogCapture log;
        AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
        AudioBusLayout layout;
        for (const AudioNamedBus& bus : c.buses)
            layout.customBuses.PushBack(bus);
        engine.ApplyBusLayout(layout);
        EXPECT_EQ(engine.NamedBusCount(), c.present.size());
        for (const std::string& name : c.present)
            EXPECT_TRUE(engine.HasNamedBus(Text(name.c_str()))) << name;
        // The refused name must not exist as a custom bus in any of the cases.
        EXPECT_FALSE(engine.HasNamedBus(Text("MUSIC")));
        for (const std::string& warning : allWarnings)
        {
            const bool expected = std::find(c.warnings.begin(), c.warnings.end(), warning) != c.warnings.end();
            EXPECT_EQ(log.Count(core::LogLevel::Warning, warning), expected ? 1 : 0) << warning;
        }
    }
}

// A long ring of parents is one cycle: only its first member is cut, once.
TEST(AudioEngineBuses, ALongRingOfParentsIsCutOnceAtItsFirstMember)
{
    AudioLogCapture log;
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    const int count = 1000;
    AudioBusLayout layout;
    // Bus i names bus i + 1 as its parent, and Ring999 names Ring0, which closes the ring. All but
    // the last name a parent that comes later in the list.
    for (int i = 0; i < count; ++i)
        layout.customBuses.PushBack(
            NamedBusOf(("Ring" + std::to_string(i)).c_str(), ("Ring" + std::to_string((i + 1) % count)).c_str()));
    engine.ApplyBusLayout(layout);
    EXPECT_EQ(engine.NamedBusCount(), uint32_t(count));
    EXPECT_EQ(log.Count(core::LogLevel::Warning, "bus layout: custom bus 'Ring0' is part of a parent CYCLE - parented to Master"), 1);
    EXPECT_EQ(log.Count(core::LogLevel::Warning, "bus layout: custom bus 'Ring1' is part of a parent CYCLE - parented to Master"), 0);

    // Ring1 hangs below Ring0 through every other bus of the ring: muting Ring0 silences it.
    const audio::VoiceHandle voice = engine.Play(MakeToneClip(1, 48000, 1.0), LoopParams(AudioBus::Effects, "Ring1"));
    // Heard first at full level, so the silence after the mute can only come from the mute. It
    // also shows that passing through the 999 buses above Ring1 costs no more than 1 percent.
    EXPECT_NEAR(SettledLevel(engine), kToneLevel, 0.01 * kToneLevel);
    engine.SetNamedBusMuted(Text("Ring0"), true);
    EXPECT_EQ(SettledLevel(engine), 0.0);
    // Muting silences the voice but does not end it.
    EXPECT_TRUE(engine.IsPlaying(voice));
}

// Where a bus hangs is heard: muting its parent silences its voices, muting anything else does not.
TEST(AudioEngineBuses, CustomBusesFeedTheirResolvedParents)
{
    auto tone = MakeToneClip(1, 48000, 1.0);
    struct Case
    {
        const char* voiceBus;
        const char* muted; // a fixed bus's name or a custom bus's
        bool silent;
    };
    const Case cases[] = {
        {"Songs", "Music", true},  // parent "Music" selects the fixed bus
        {"Songs", "UI", false},
        {"Child", "Later", true},  // a parent named later in the list
        {"B", "A", true},          // B keeps A as its parent
        {"A", "B", false},         // A, cut from the cycle, hangs under Master
        {"A", "Master", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.voiceBus) + " with " + c.muted + " muted");
        AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
        AudioBusLayout layout;
        // A and B name each other. A comes first and is cut, so A hangs under Master and B stays
        // under A. That is why muting A silences B while muting B leaves A audible.
        for (const AudioNamedBus& bus : {NamedBusOf("Songs", "Music"), NamedBusOf("Child", "Later"), NamedBusOf("Later"),
                                         NamedBusOf("A", "B"), NamedBusOf("B", "A")})
            layout.customBuses.PushBack(bus);
        engine.ApplyBusLayout(layout);
        // The voice names both a fixed bus, Effects, and a custom one. The custom bus takes it, as
        // the status confirms.
        const audio::VoiceHandle voice = engine.Play(tone, LoopParams(AudioBus::Effects, c.voiceBus));
        audio::VoiceStatus status;
        ASSERT_TRUE(engine.GetVoiceStatus(voice, status));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(status.busName.Data())), c.voiceBus);
        // The level before the mute; without it a voice that never sounded would pass the silent
        // cases.
        EXPECT_NEAR(SettledLevel(engine), kToneLevel, 0.01 * kToneLevel);
        const std::string muted = c.muted;
        // Turns a fixed bus's name into its AudioBus number. With -1 the name is taken as a custom
        // bus and muted by name instead.
        const int fixed = muted == "Master" ? 0 : muted == "Music" ? 2 : muted == "UI" ? 3 : -1;
        if (fixed >= 0)
            engine.SetBusMuted(AudioBus(fixed), true);
        else
            engine.SetNamedBusMuted(Text(c.muted), true);
        if (c.silent)
            EXPECT_EQ(SettledLevel(engine), 0.0);
        else
            EXPECT_NEAR(SettledLevel(engine), kToneLevel, 0.01 * kToneLevel);
    }
}

TEST(AudioEngineBuses, ASecondLayoutKeepsTheBusesItNamesAndMovesTheVoicesOfDroppedOnes)
{
    auto tone = MakeToneClip(1, 48000, 1.0);
    AudioEngine engine(core::DefaultAllocator(), HeadlessEngine());
    AudioBusLayout first;
    first.customBuses.PushBack(NamedBusOf("Foo", "Music"));
    engine.ApplyBusLayout(first);
    // The fixed bus is UI while Foo hangs under Music. The two differ so that the mutes at the end
    // can tell which way the voice is routed.
    const audio::VoiceHandle voice = engine.Play(tone, LoopParams(AudioBus::UI, "Foo"));
    EXPECT_NEAR(SettledLevel(engine), kToneLevel, 0.01 * kToneLevel);

    // The same bus again with new settings: its group, and so the voice below it, go on.
    AudioBusLayout again = first;
    again.customBuses[0].settings.volume = 0.5f;
    AudioBusEffectDesc lowPass = EffectOf(1);
    // 16000 Hz and 20 Hz lie far from the 440 Hz tone, so the two filters hardly change its level.
    // The check below still allows twice the usual tolerance: 0.125, give or take 0.005.
    lowPass.frequencyHz = 16000.0f;
    AudioBusEffectDesc highPass = EffectOf(2);
    highPass.frequencyHz = 20.0f;
    again.customBuses[0].settings.effects.PushBack(lowPass);
    again.customBuses[0].settings.effects.PushBack(highPass);
    engine.ApplyBusLayout(again);
    // Applied a second time to show that settings are replaced and not added: there is still one
    // bus, with 2 effects instead of 4.
    engine.ApplyBusLayout(again);
    EXPECT_EQ(engine.NamedBusCount(), 1u);
    EXPECT_EQ(engine.NamedBusEffectCount(Text("Foo")), 2u);
    EXPECT_FLOAT_EQ(engine.NamedBusVolume(Text("Foo")), 0.5f);
    // The voice has to survive both layouts without being started again.
    EXPECT_TRUE(engine.IsPlaying(voice));
    EXPECT_NEAR(SettledLevel(engine), 0.5 * kToneLevel, 0.02 * kToneLevel);

    // A layout without the bus: the voice goes on on its fixed bus, UI.
    engine.ApplyBusLayout(AudioBusLayout{});
    EXPECT_FALSE(engine.HasNamedBus(Text("Foo")));
    audio::VoiceStatus status;
    ASSERT_TRUE(engine.GetVoiceStatus(voice, status));
    // An empty name means the voice is on no custom bus any more.
    EXPECT_TRUE(status.busName.IsEmpty());
    EXPECT_NEAR(SettledLevel(engine), kToneLevel, 0.01 * kToneLevel);
    // Music was above the voice through Foo. Muting it now changes nothing, so nothing of the old
    // route remains, and the UI mute that follows shows where the voice went.
    engine.SetBusMuted(AudioBus::Music, true);
    EXPECT_NEAR(SettledLevel(engine), kToneLevel, 0.01 * kToneLevel);
    engine.SetBusMuted(AudioBus::UI, true);
    EXPECT_EQ(SettledLevel(engine), 0.0);
}

} // namespace
