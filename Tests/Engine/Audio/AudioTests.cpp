/*
 * Checks the audio layer from saved user settings up to the subsystem that owns the engine. The
 * settings tests pass values through XML text in memory, sometimes editing that text before
 * reading it back, to pin down which stored values are accepted. Most engine and subsystem tests
 * run headless and read back bus, run group and voice state instead of listening to sound. The
 * subsystem has its engine only between Init and Shutdown, so those tests call Init first, advance
 * time with explicit Update steps and finish with Shutdown.
 */
#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioDomain.h"
#include "Engine/Audio/AudioSceneSystem.h"
#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Audio/AudioUserSettings.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace audio = engine::audio;
namespace core = foundation::core;

namespace {

// The serializer works against a context, and Flush is what moves the result into the stream.
// Writing leaves the stream position at the end, so it is rewound before the text is copied out.
std::string Write(audio::AudioUserSettings& settings)
{
    core::MemoryStream out(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context = foundation::xml::XmlSerializerFactory()(out, core::SerializeMode::Write);
    settings.Serialize(*context->GetSerializer());
    EXPECT_TRUE(context->Flush(out).IsOk());
    out.Seek(0, core::sys::SeekOrigin::Begin);
    std::string text(static_cast<size_t>(out.Size()), '\0');
    out.Read(text.data(), text.size());
    return text;
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper: the
// calling test goes on with the settings as they were.
void Read(const std::string& text, audio::AudioUserSettings& settings)
{
    core::MemoryStream in(core::DefaultAllocator());
    in.Write(text.data(), text.size());
    in.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context = foundation::xml::XmlSerializerFactory()(in, core::SerializeMode::Read);
    ASSERT_TRUE(context);
    settings.Serialize(*context->GetSerializer());
}

// The search resumes one character after the last match, so overlapping matches count too. Callers
// put the quotes in the word, so only a whole quoted name matches.
size_t Count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// A half-second mono tone as a 16-bit WAV clip, long enough to outlive a few updates.
core::RefPtr<foundation::audio::AudioClip> SubsystemToneClip()
{
    constexpr uint32_t rate = 48000;
    // Half a second at 48000 samples per second is 24000 samples. The peak of 12000 stays well
    // inside the 16-bit limit of 32767.
    std::vector<int16_t> pcm(rate / 2);
    for (uint32_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(12000.0 * std::sin(2.0 * 3.14159265358979 * 330.0 * i / rate));
    auto clip = core::MakeRef<foundation::audio::AudioClip>(core::DefaultAllocator());
    EXPECT_TRUE(foundation::audio::EncodeWavFromPcm16(core::Span<const int16_t>(pcm.data(), pcm.size()), 1, rate,
                                                      clip->data));
    // The encoder is handed only the clip's data, so the description is filled in by hand. With
    // one channel, frames and samples are the same number.
    clip->channels = 1;
    clip->sampleRate = rate;
    clip->frameCount = uint32_t(pcm.size());
    clip->durationSeconds = 0.5f;
    return clip;
}

} // namespace

TEST(AudioUserSettings, WritesFourBusBlocksAndReadsAtMostFour)
{
    audio::AudioUserSettings written;
    // Two entries differ from the defaults, at different indices, so a block read into the wrong
    // slot shows up.
    written.volume[2] = 0.25f;
    written.muted[3] = true;
    const std::string text = Write(written);
    EXPECT_EQ(Count(text, "\"volume\""), 4u) << text;
    EXPECT_EQ(Count(text, "\"muted\""), 4u);

    audio::AudioUserSettings read;
    Read(text, read);
    EXPECT_FLOAT_EQ(read.volume[2], 0.25f);
    EXPECT_TRUE(read.muted[3]);

    // A stored count of 2 sets Master and Effects only.
    std::string two = text;
    // The stored count is found as element text. The assertion matters because replace on a
    // position of npos would throw.
    const size_t at = two.find(">4<");
    ASSERT_NE(at, std::string::npos) << text;
    two.replace(at, 3, ">2<");
    audio::AudioUserSettings partial;
    // The text holds 0.25 for this entry, so a surviving 0.75 shows that entries past the stored
    // count keep the value they had before the read.
    partial.volume[2] = 0.75f;
    Read(two, partial);
    EXPECT_FLOAT_EQ(partial.volume[2], 0.75f);
    EXPECT_FALSE(partial.muted[3]);

    // A count of 6 with six blocks reads the first four.
    std::string six = text;
    six.replace(six.find(">4<"), 3, ">6<");
    // Cuts the fourth block out of the text, from the start of the line with the last "volume" to
    // the end of the line with the last "muted". Both searches run from the back, because the
    // earlier blocks use the same names.
    const size_t last = six.rfind("\"muted\"");
    const size_t close = six.find('\n', last);
    ASSERT_NE(close, std::string::npos) << six;
    const size_t blockStart = six.rfind("\"volume\"");
    const size_t lineStart = six.rfind('\n', blockStart) + 1;
    // The extra blocks differ from the fourth: reading them would unmute UI.
    std::string block = six.substr(lineStart, close + 1 - lineStart);
    const size_t flag = block.find("true");
    ASSERT_NE(flag, std::string::npos) << block;
    block.replace(flag, 4, "false");
    // Four blocks plus two copies make the six that the edited count announces.
    six.insert(close + 1, block + block);
    audio::AudioUserSettings wide;
    Read(six, wide);
    EXPECT_FLOAT_EQ(wide.volume[2], 0.25f) << six;
    EXPECT_TRUE(wide.muted[3]);
    EXPECT_FLOAT_EQ(wide.volume[0], 1.0f);
}

TEST(AudioUserSettings, ReadVolumesAreClampedAndNonFiniteOnesReadAsOne)
{
    // Traces one value per rule through a round trip: 1e30 comes back as the upper limit 4, NaN as
    // 1, -2 as the lower limit 0, and 0.5 unchanged.
    audio::AudioUserSettings written;
    written.volume[0] = 1e30f;
    written.volume[1] = std::nanf("");
    written.volume[2] = -2.0f;
    written.volume[3] = 0.5f;
    audio::AudioUserSettings read;
    Read(Write(written), read);
    EXPECT_FLOAT_EQ(read.volume[0], 4.0f);
    EXPECT_FLOAT_EQ(read.volume[1], 1.0f);
    EXPECT_FLOAT_EQ(read.volume[2], 0.0f);
    EXPECT_FLOAT_EQ(read.volume[3], 0.5f);
}

TEST(AudioEngine, UserSettingsOverrideTheLayout)
{
    audio::AudioEngineSettings settings;
    settings.headless = true;
    audio::AudioEngine engine{core::DefaultAllocator(), settings};
    audio::AudioBusLayout layout;
    layout.buses[2].muted = true;
    // A negative layout volume is accepted and read back from the engine as 0.
    layout.buses[1].volume = -3.0f;
    engine.ApplyBusLayout(layout);
    EXPECT_TRUE(engine.BusMuted(audio::AudioBus::Music));
    EXPECT_FLOAT_EQ(engine.BusVolume(audio::AudioBus::Effects), 0.0f);
    audio::AudioUserSettings user;
    // Default settings replace the layout's values instead of combining with them: a product of 0
    // and 1 would leave Effects at 0, but 1 is expected.
    audio::ApplyAudioUserSettings(engine, user);
    EXPECT_FALSE(engine.BusMuted(audio::AudioBus::Music));
    EXPECT_FLOAT_EQ(engine.BusVolume(audio::AudioBus::Effects), 1.0f);
}

TEST(AudioSubsystem, RunGroupsFollowFocusAndHearAll)
{
    audio::AudioEngineSettings settings;
    settings.headless = true;
    audio::AudioSubsystem subsystem(settings);
    // Group 0 stands for no group. It is the answer before Init, and after it for a null run.
    EXPECT_EQ(subsystem.RunGroupFor(nullptr), 0u);
    subsystem.Init();
    audio::AudioEngine& engine = *subsystem.Engine();
    EXPECT_EQ(subsystem.RunGroupFor(nullptr), 0u);
    EXPECT_TRUE(subsystem.IsRunAudible(nullptr));
    // Runs are told apart by address alone, so the address of a local int serves as one.
    int first = 0;
    int second = 0;
    // FindRunGroup only looks up, while RunGroupFor creates the group at the first request and
    // returns the same id afterwards.
    EXPECT_EQ(subsystem.FindRunGroup(&first), 0u);
    const uint64_t a = subsystem.RunGroupFor(&first);
    const uint64_t b = subsystem.RunGroupFor(&second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(subsystem.RunGroupFor(&first), a);
    EXPECT_EQ(subsystem.FindRunGroup(&second), b);
    EXPECT_FALSE(engine.IsRunGroupMuted(a));

    subsystem.SetFocusedRun(&first);
    EXPECT_FALSE(engine.IsRunGroupMuted(a));
    EXPECT_TRUE(engine.IsRunGroupMuted(b));
    EXPECT_FALSE(subsystem.IsRunAudible(&second));
    // A null run belongs to no group and stays audible whatever has the focus.
    EXPECT_TRUE(subsystem.IsRunAudible(nullptr));

    // Hearing all runs suspends the focus without clearing it: once switched off, the second run
    // is muted again with no new SetFocusedRun call.
    subsystem.SetHearAllRuns(true);
    EXPECT_FALSE(engine.IsRunGroupMuted(b));
    EXPECT_TRUE(subsystem.IsRunAudible(&second));
    subsystem.SetHearAllRuns(false);
    EXPECT_TRUE(engine.IsRunGroupMuted(b));

    // A focus on a run with no group yet mutes every existing run; its own group starts heard.
    int third = 0;
    subsystem.SetFocusedRun(&third);
    EXPECT_TRUE(engine.IsRunGroupMuted(a));
    const uint64_t c = subsystem.RunGroupFor(&third);
    EXPECT_FALSE(engine.IsRunGroupMuted(c));

    // Ending the focused run lifts the focus: the others are heard again.
    subsystem.EndRun(&third, 0.1f);
    EXPECT_EQ(subsystem.FocusedRun(), nullptr);
    EXPECT_FALSE(engine.IsRunGroupMuted(a));
    EXPECT_FALSE(engine.IsRunGroupMuted(b));
    EXPECT_EQ(subsystem.FindRunGroup(&third), 0u);
    subsystem.Shutdown();
}

TEST(AudioSubsystem, EndedRunsAreReapedAfterTheFade)
{
    audio::AudioEngineSettings settings;
    settings.headless = true;
    audio::AudioSubsystem subsystem(settings);
    subsystem.Init();
    int run = 0;
    int other = 0;
    ASSERT_NE(subsystem.RunGroupFor(&run), 0u);
    ASSERT_NE(subsystem.RunGroupFor(&other), 0u);
    subsystem.EndRun(&run, 0.1f);
    // An ended run leaves RunCount at once and is counted as ending until its group is removed, so
    // only the other run remains here.
    EXPECT_EQ(subsystem.RunCount(), 1u);
    EXPECT_EQ(subsystem.EndingRunCount(), 1u);
    subsystem.EndRun(&run, 0.1f); // twice: the second finds no run
    int unknown = 0;
    subsystem.EndRun(&unknown, 0.1f);
    EXPECT_EQ(subsystem.EndingRunCount(), 1u);
    // The group goes at the first update after fade + 0.05 s of frame time.
    subsystem.Update(0.1f);
    EXPECT_EQ(subsystem.EndingRunCount(), 1u);
    subsystem.Update(0.04f);
    EXPECT_EQ(subsystem.EndingRunCount(), 1u);
    subsystem.Update(0.02f);
    EXPECT_EQ(subsystem.EndingRunCount(), 0u);

    // A negative fade counts as none: the group goes at the next update.
    subsystem.EndRun(&other, -1.0f);
    EXPECT_EQ(subsystem.EndingRunCount(), 1u);
    // A step of 0.001 s is enough, far less than the 0.05 s that follows a real fade.
    subsystem.Update(0.001f);
    EXPECT_EQ(subsystem.EndingRunCount(), 0u);
    EXPECT_EQ(subsystem.RunCount(), 0u);
    subsystem.Shutdown();
}

TEST(AudioSubsystem, ScenesGetTheEngineAndTheirRunGroupAndLetGoAtShutdown)
{
    audio::AudioEngineSettings settings;
    settings.headless = true;
    audio::AudioSubsystem subsystem(settings);
    subsystem.Init();
    int run = 0;
    foundation::scene::Scene sounding{foundation::core::DefaultAllocator(), u8"sounding"};
    // The run is set before the subsystem sees the scene, so the scene's sounds can be tied to
    // that run's group.
    sounding.SetRun(&run);
    audio::AddAudioSceneManagers(sounding);
    foundation::scene::Scene silent{foundation::core::DefaultAllocator(), u8"silent"};
    subsystem.OnSystemsReady(silent); // composed without the audio domain: skipped
    subsystem.OnSystemsReady(sounding);
    ASSERT_EQ(subsystem.Systems().Size(), 1u);
    audio::AudioSceneSystem* system = sounding.GetSystem<audio::AudioSceneSystem>();
    EXPECT_EQ(system->Engine(), subsystem.Engine());
    sounding.Start();
    // FindRunGroup never creates a group, so a nonzero id proves that hooking up and starting the
    // scene made it.
    const uint64_t group = subsystem.FindRunGroup(&run);
    EXPECT_NE(group, 0u);
    EXPECT_NE(system->SceneGroup(), 0u);
    sounding.Update(1.0f / 60.0f);
    subsystem.Update(1.0f / 60.0f);

    // The context goes first; the application clears its scenes afterwards.
    subsystem.Shutdown();
    EXPECT_EQ(system->Engine(), nullptr);
    EXPECT_EQ(subsystem.Systems().Size(), 0u);
    sounding.Update(1.0f / 60.0f);
    sounding.Stop();
}

TEST(AudioSubsystem, OneShotsDedupeAndCuePicksFollowTheFixedGenerator)
{
    audio::AudioEngineSettings settings;
    settings.headless = true;
    audio::AudioSubsystem subsystem(settings);
    const core::RefPtr<foundation::audio::AudioClip> clip = SubsystemToneClip();
    // Before Init there is no engine to play on, and the call answers with an invalid handle
    // instead of failing.
    EXPECT_FALSE(subsystem.PlayOneShot(clip, audio::AudioBus::Effects, 1.0f, 1.0f, 0).IsValid());
    subsystem.Init();
    const audio::VoiceHandle first = subsystem.PlayOneShot(clip, audio::AudioBus::Effects, 1.0f, 1.0f, 0);
    ASSERT_TRUE(first.IsValid());
    // Repeating the same request with no Update in between yields the voice already playing. Slot
    // and generation are both compared, since together they identify a voice.
    const audio::VoiceHandle again = subsystem.PlayOneShot(clip, audio::AudioBus::Effects, 1.0f, 1.0f, 0);
    EXPECT_EQ(again.slot, first.slot);
    EXPECT_EQ(again.generation, first.generation);

    // The cue and picks of the resolver's own golden sequence: the subsystem's generator is seeded alike.
    auto cue = core::MakeRef<foundation::audio::SoundCue>(core::DefaultAllocator());
    for (float weight : {1.0f, 2.0f, 0.5f, 1.5f})
    {
        foundation::audio::SoundCueVariant variant;
        variant.weight = weight;
        variant.clip = clip;
        cue->variants.PushBack(variant);
    }
    cue->mode = static_cast<uint8_t>(foundation::audio::SoundCueMode::RandomNoRepeat);
    // The pitch range is given in reverse on purpose; the expected pitches still lie between 0.8
    // and 1.2.
    cue->pitchMin = 1.2f;
    cue->pitchMax = 0.8f;
    cue->volumeMin = 0.5f;
    cue->volumeMax = 1.0f;
    // Rows hold pitch, then volume. Their order matters, because the picks come from one running
    // generator sequence.
    const float golden[3][2] = {{1.1627841f, 0.703346133f}, {1.07793975f, 0.871750057f}, {1.04860473f, 0.610839009f}};
    std::vector<audio::VoiceHandle> voices;
    for (const auto& g : golden)
    {
        const audio::VoiceHandle voice = subsystem.PlayCueOneShot(cue, audio::AudioBus::Effects, 0);
        foundation::audio::VoiceStatus status;
        ASSERT_TRUE(subsystem.Engine()->GetVoiceStatus(voice, status));
        EXPECT_FLOAT_EQ(status.pitch, g[0]);
        EXPECT_FLOAT_EQ(status.volume, g[1]);
        // All variants share one clip, yet each cue play must get a voice of its own: the merging
        // seen above for plain one-shots does not apply.
        for (const audio::VoiceHandle& earlier : voices)
            EXPECT_FALSE(earlier.slot == voice.slot && earlier.generation == voice.generation);
        voices.push_back(voice);
    }
    subsystem.Shutdown();
}

TEST(AudioSubsystem, EngineLivesFromInitToShutdownAndTheDomainNamesOneModule)
{
    audio::AudioEngineSettings settings;
    EXPECT_EQ(settings.voiceCount, 64u);
    EXPECT_EQ(settings.reservedVoiceCount, 8u);
    EXPECT_EQ(settings.sampleRate, 48000u);
    audio::AudioSubsystem subsystem(settings);
    EXPECT_EQ(subsystem.UpdateOrder(), -100);
    EXPECT_EQ(subsystem.Engine(), nullptr);
    subsystem.Init();
    ASSERT_NE(subsystem.Engine(), nullptr);
    subsystem.Shutdown();
    EXPECT_EQ(subsystem.Engine(), nullptr);

    const auto& domain = audio::AudioDomain();
    // Comparing function addresses ties the domain record to these exact functions, so a record
    // pointing at another installer or registration fails.
    EXPECT_EQ(domain.installScene, &audio::AddAudioSceneManagers);
    EXPECT_EQ(domain.registerReflection, &audio::RegisterAudioComponentReflection);
    EXPECT_EQ(domain.registerScriptFacades, &audio::RegisterAudioScriptFacade);
    EXPECT_TRUE(domain.HasScene());
    ASSERT_EQ(domain.resources.Size(), 1u);
    EXPECT_EQ(domain.resources[0]->factoryCount, 3u);
}
