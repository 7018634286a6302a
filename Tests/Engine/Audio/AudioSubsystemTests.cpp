// The audio subsystem over a headless engine and real scenes: listener choice with the camera
// fallback, plays by asset id and content path with their once-per-key warnings, cue state that
// goes with its cue, and one script record per context.
#include "Engine/Audio/AudioDomain.h"
#include "Engine/Audio/AudioSceneSystem.h"
#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Render/RenderComponents.h"
#include "AudioContentFixture.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Scene.h"
#include "Support/FakeScriptContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace audio = engine::audio;
namespace core = foundation::core;
namespace fa = foundation::audio;
namespace fs = foundation::scene;
namespace res = foundation::resource;

audio::AudioSubsystem& Started(audio::AudioSubsystem& subsystem)
{
    subsystem.Init();
    return subsystem;
}

// A scene of the audio domain with a camera manager, ready and started in `subsystem`.
struct ListenedScene
{
    fs::Scene scene;
    explicit ListenedScene(audio::AudioSubsystem& subsystem, const void* run, const char8_t* name)
        : scene(core::DefaultAllocator(), name)
    {
        scene.SetRun(run);
        audio::AddAudioSceneManagers(scene);
        scene.AddSystem<engine::render::CameraComponentManager>();
        subsystem.OnSystemsReady(scene);
        scene.Start();
    }
    ~ListenedScene() { scene.Stop(); }
    void Ear(core::Float3 position)
    {
        const fs::EntityHandle entity = scene.CreateEntity();
        scene.SetLocalPosition(entity, position);
        scene.GetSystem<audio::AudioListenerManager>()->Add(entity);
    }
    void Camera(const core::Transform& transform)
    {
        const fs::EntityHandle entity = scene.CreateEntity();
        scene.SetLocalTransform(entity, transform);
        scene.GetSystem<engine::render::CameraComponentManager>()->Add(entity);
    }
};

void Frame(audio::AudioSubsystem& subsystem, std::initializer_list<ListenedScene*> scenes)
{
    for (ListenedScene* s : scenes)
        s->scene.Update(1.0f / 60.0f);
    subsystem.Update(1.0f / 60.0f);
}

using audiotest::AudioContent;
using audiotest::AudioWarningLines;

} // namespace

TEST(AudioSubsystemListeners, ScenePosesFillListenersInOrderAndMutedRunsGiveNone)
{
    audio::AudioSubsystem subsystem(audiotest::HeadlessAudio(2));
    Started(subsystem);
    int runA = 0;
    int runB = 0;
    ListenedScene first(subsystem, &runA, u8"first");
    ListenedScene second(subsystem, &runB, u8"second");
    first.Ear({1, 0, 0});
    first.Ear({2, 0, 0});
    first.Ear({3, 0, 0});
    second.Ear({7, 0, 0});
    Frame(subsystem, {&first, &second});
    // Three poses for two listeners: the third is dropped and the later scene is not asked.
    EXPECT_EQ(subsystem.ListenerApplied(0).pose.position, (core::Float3{1, 0, 0}));
    EXPECT_EQ(subsystem.ListenerApplied(1).pose.position, (core::Float3{2, 0, 0}));
    EXPECT_TRUE(subsystem.ListenerApplied(1).enabled);

    // Focus on the second run: the first run is silenced and no longer feeds a listener.
    subsystem.SetFocusedRun(&runB);
    Frame(subsystem, {&first, &second});
    EXPECT_EQ(subsystem.ListenerApplied(0).pose.position, (core::Float3{7, 0, 0}));
    EXPECT_FALSE(subsystem.ListenerApplied(1).enabled);

    // A focused run whose scenes have no listener and no camera: the muted run's camera does not
    // stand in either, and listener 0 keeps its last pose.
    int runC = 0;
    first.Camera(core::Transform{});
    subsystem.SetFocusedRun(&runC);
    Frame(subsystem, {&first, &second});
    EXPECT_EQ(subsystem.ListenerApplied(0).pose.position, (core::Float3{7, 0, 0}));
    EXPECT_TRUE(subsystem.ListenerApplied(0).enabled);
    EXPECT_FALSE(subsystem.ListenerApplied(1).enabled);
    subsystem.Shutdown();
}

TEST(AudioSubsystemListeners, TheFirstCameraStandsInWhenNoSceneHasAListener)
{
    audio::AudioSubsystem subsystem(audiotest::HeadlessAudio(3));
    Started(subsystem);
    int run = 0;
    ListenedScene silent(subsystem, &run, u8"silent");
    Frame(subsystem, {&silent});
    // No pose and no camera anywhere: listener 0 was never posed, the others are off.
    EXPECT_FALSE(subsystem.ListenerApplied(0).posed);
    EXPECT_FALSE(subsystem.ListenerApplied(1).enabled);
    EXPECT_FALSE(subsystem.ListenerApplied(2).enabled);

    core::Transform placed;
    placed.position = {4, 5, 6};
    placed.scale = {2, 2, 2}; // scaled rows still give unit directions
    silent.Camera(placed);
    Frame(subsystem, {&silent});
    const audio::AudioListenerPose& pose = subsystem.ListenerApplied(0).pose;
    EXPECT_EQ(pose.position, (core::Float3{4, 5, 6}));
    EXPECT_NEAR(pose.forward.z, -1.0f, 1e-6f);
    EXPECT_NEAR(pose.up.y, 1.0f, 1e-6f);
    EXPECT_EQ(pose.velocity, (core::Float3{0, 0, 0}));
    EXPECT_TRUE(subsystem.ListenerApplied(0).enabled);

    // A camera whose third row is zero looks nowhere.
    core::Transform flat;
    flat.scale = {1, 1, 0};
    ListenedScene flattened(subsystem, &run, u8"flattened");
    silent.scene.Stop();
    flattened.Camera(flat);
    Frame(subsystem, {&flattened});
    EXPECT_EQ(subsystem.ListenerApplied(0).pose.forward, (core::Float3{0, 0, 0}));
    EXPECT_NEAR(subsystem.ListenerApplied(0).pose.up.y, 1.0f, 1e-6f);
    silent.scene.Start();
    subsystem.Shutdown();
}

TEST(AudioSubsystemContent, PlaysByIdAndPathWithOneWarningPerKey)
{
    AudioContent content;
    foundation::content::Instance* tone = content.Clip("tone");
    foundation::audio::AudioBusLayoutSource layout;
    foundation::content::Instance* other = content.world.Add("layout", layout);
    foundation::content::Instance* cue = content.Cue("tones", {tone->Id()}, 0);
    fa::AudioClipSource empty; // a clip record without its data: nothing to bind
    content.world.Add("silence", empty);
    foundation::content::Instance* broken = content.Cue("broken", {tone->Id()}, 0);
    content.world.EnvelopeOf(*broken).resize(8);
    audio::AudioSubsystem subsystem(audiotest::HeadlessAudio());
    Started(subsystem);
    AudioWarningLines log;

    EXPECT_TRUE(subsystem.ClipById(content.manager, tone->Id()));
    EXPECT_TRUE(subsystem.CueById(content.manager, cue->Id()));
    EXPECT_FALSE(subsystem.ClipById(content.manager, core::Guid()));
    EXPECT_TRUE(log.lines.empty());

    // An id of another asset type, twice: one warning naming the id in its 36-character form.
    char8_t idText[37];
    other->Id().ToChars(idText);
    const std::string id(reinterpret_cast<const char*>(idText), 36);
    EXPECT_FALSE(subsystem.ClipById(content.manager, other->Id()));
    EXPECT_FALSE(subsystem.ClipById(content.manager, other->Id()));
    EXPECT_FALSE(subsystem.CueById(content.manager, tone->Id()));

    struct PathCase
    {
        const char8_t* path;
        const char* reason; // null: plays
    } cases[] = {
        {u8"tone", nullptr},
        {u8"/tones", nullptr},
        {u8"missing", "no content at this path"},
        {u8"missing", nullptr}, // already warned: silent, and nothing plays
        {u8"tone/", "no content at this path"},
        {u8"layout", "not an audio clip or sound cue"},
        {u8"bad\nline", "no content at this path"},
        {u8"silence", "audio clip failed to load (uncooked?)"},
        {u8"broken", "sound cue failed to load (uncooked?)"},
    };
    for (const PathCase& c : cases)
    {
        const audio::VoiceHandle voice =
            subsystem.PlayOneShotByPath(content.manager, c.path, audio::AudioBus::Effects, 0);
        const std::string path(reinterpret_cast<const char*>(c.path));
        EXPECT_EQ(voice.IsValid(), c.reason == nullptr && path != "missing") << path;
    }
    const core::Guid missingId(0x1234, 0x5678);
    EXPECT_FALSE(subsystem.CueById(content.manager, missingId));
    char8_t missingText[37];
    missingId.ToChars(missingText);
    const std::string nowhere(reinterpret_cast<const char*>(missingText), 36);
    char8_t toneText[37];
    tone->Id().ToChars(toneText);
    const auto line = [](const std::string& key, const std::string& reason) {
        return "script audio play '" + key + "': " + reason + " - call ignored (warned once per path)";
    };
    const std::vector<std::string> want = {
        line(id, "not of the type this call plays"),
        line(std::string(reinterpret_cast<const char*>(toneText), 36), "not of the type this call plays"),
        line("missing", "no content at this path"),
        line("tone/", "no content at this path"),
        line("layout", "not an audio clip or sound cue"),
        line("bad\\nline", "no content at this path"),
        // The factory's own line names the refused asset before the play reports it.
        "audio clip 'silence' refused: it has no \"data\" side file",
        line("silence", "audio clip failed to load (uncooked?)"),
        "sound cue 'broken' refused: its record is not a SoundCueSource",
        line("broken", "sound cue failed to load (uncooked?)"),
        line(nowhere, "no content with this id"),
    };
    EXPECT_EQ(log.lines, want);

    // The 3D and music roads resolve the same way.
    foundation::audio::VoiceStatus status;
    const audio::VoiceHandle placed = subsystem.PlayOneShot3DByPath(content.manager, u8"tones", {1, 2, 3}, 0);
    ASSERT_TRUE(subsystem.Engine()->GetVoiceStatus(placed, status));
    EXPECT_TRUE(status.spatial);
    EXPECT_EQ(status.position, (core::Float3{1, 2, 3}));
    EXPECT_TRUE(subsystem.PlayMusicByPath(content.manager, u8"tone", 0.0f, 0).IsValid());
    EXPECT_FALSE(subsystem.PlayMusicByPath(content.manager, u8"missing", 0.0f, 0).IsValid());
    subsystem.Shutdown();
}

TEST(AudioSubsystemContent, WarnedKeysAreCappedAndEscaped)
{
    audio::AudioSubsystem subsystem(audiotest::HeadlessAudio());
    AudioWarningLines log;
    for (int i = 0; i < 5000; ++i)
    {
        const std::string key = "missing/" + std::to_string(i);
        subsystem.WarnPathOnce(core::StringView(reinterpret_cast<const char8_t*>(key.data()), key.size()),
                               u8"no content at this path");
    }
    ASSERT_EQ(log.lines.size(), 1025u);
    EXPECT_EQ(log.lines[1024], "script audio play: 1024 paths warned about - further path warnings are suppressed");
    subsystem.WarnPathOnce(u8"missing/0", u8"no content at this path");
    EXPECT_EQ(log.lines.size(), 1025u);
}

TEST(AudioSubsystemContent, SequentialCuesShareOneCounterAndStatesGoWithTheirCue)
{
    AudioContent content;
    foundation::content::Instance* a = content.Clip("a");
    foundation::content::Instance* b = content.Clip("b", 0.25f);
    foundation::content::Instance* sequence =
        content.Cue("sequence", {a->Id(), b->Id()}, uint8_t(fa::SoundCueMode::Sequential));
    foundation::content::Instance* alternate =
        content.Cue("alternate", {a->Id(), b->Id()}, uint8_t(fa::SoundCueMode::RandomNoRepeat));
    audio::AudioSubsystem subsystem(audiotest::HeadlessAudio());
    Started(subsystem);
    // One-shots of a sequential cue and music by path advance one counter: a, b, a.
    core::RefPtr<fa::SoundCue> cue = subsystem.CueById(content.manager, sequence->Id());
    ASSERT_TRUE(cue);
    const audio::VoiceHandle first = subsystem.PlayCueOneShot(cue, audio::AudioBus::Effects, 0);
    const audio::VoiceHandle second = subsystem.PlayCueOneShot(cue, audio::AudioBus::Effects, 0);
    EXPECT_TRUE(first.IsValid());
    EXPECT_TRUE(second.IsValid());
    EXPECT_FALSE(first.slot == second.slot && first.generation == second.generation); // a cue never dedupes
    EXPECT_TRUE(subsystem.PlayMusicByPath(content.manager, u8"sequence", 0.0f, 0).IsValid());
    // The third pick was variant 0 again: the next one-shot is variant 1, the shorter clip.
    const audio::VoiceHandle fourth = subsystem.PlayCueOneShot(cue, audio::AudioBus::Effects, 0);
    for (int i = 0; i < 30; ++i)
        subsystem.Update(0.01f); // 0.3 s: every 0.25 s clip is done, every 0.5 s one still plays
    EXPECT_TRUE(subsystem.IsPlaying(first));
    EXPECT_FALSE(subsystem.IsPlaying(second));
    EXPECT_FALSE(subsystem.IsPlaying(fourth));

    // A no-repeat cue of two variants alternates.
    core::RefPtr<fa::SoundCue> alternating = subsystem.CueById(content.manager, alternate->Id());
    std::vector<bool> shortOnes;
    for (int i = 0; i < 4; ++i)
    {
        const audio::VoiceHandle voice = subsystem.PlayCueOneShot(alternating, audio::AudioBus::Effects, 0);
        for (int t = 0; t < 30; ++t)
            subsystem.Update(0.01f);
        shortOnes.push_back(!subsystem.IsPlaying(voice));
        subsystem.Stop(voice);
    }
    EXPECT_NE(shortOnes[0], shortOnes[1]);
    EXPECT_EQ(shortOnes[0], shortOnes[2]);
    EXPECT_EQ(shortOnes[1], shortOnes[3]);

    // Released cues take their remembered picks with them.
    EXPECT_EQ(subsystem.CueStateCount(), 2u);
    cue = nullptr;
    alternating = nullptr;
    content.manager.Flush(sequence->Id());
    content.manager.Flush(alternate->Id());
    subsystem.Update(0.01f);
    EXPECT_EQ(subsystem.CueStateCount(), 0u);
    subsystem.Shutdown();
}

TEST(AudioSubsystemScripts, EachContextResolvesThroughItsOwnManagerAndLetsGoAtShutdown)
{
    AudioContent left;
    AudioContent right;
    left.Clip("left");
    right.Clip("right");
    audio::AudioSubsystem subsystem(audiotest::HeadlessAudio());
    Started(subsystem);
    auto first = core::MakeRef<test::FakeScriptContext>(core::DefaultAllocator());
    auto second = core::MakeRef<test::FakeScriptContext>(core::DefaultAllocator());
    subsystem.ExposeToScript(*first, &left.manager);
    subsystem.ExposeToScript(*second, &right.manager);
    const auto recordOf = [](test::FakeScriptContext& context) {
        return static_cast<audio::AudioScriptRuntime*>(context.GetService(u8"audio.runtime"));
    };
    audio::AudioScriptRuntime* a = recordOf(*first);
    audio::AudioScriptRuntime* b = recordOf(*second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->audio->ResolveContentPath(*a->resources, u8"left").clip);
    EXPECT_TRUE(b->audio->ResolveContentPath(*b->resources, u8"right").clip);

    // A context that goes takes its record with it at the next update.
    EXPECT_EQ(subsystem.ScriptRecordCount(), 2u);
    second = nullptr;
    subsystem.Update(0.01f);
    EXPECT_EQ(subsystem.ScriptRecordCount(), 1u);

    // After shutdown the record names nothing; when the subsystem goes, the service goes too.
    subsystem.Shutdown();
    EXPECT_EQ(a->audio, nullptr);
    EXPECT_EQ(a->resources, nullptr);
}

TEST(AudioSubsystemScripts, AContextOutlivingTheSubsystemLosesTheService)
{
    AudioContent content;
    auto context = core::MakeRef<test::FakeScriptContext>(core::DefaultAllocator());
    {
        audio::AudioSubsystem subsystem(audiotest::HeadlessAudio());
        Started(subsystem);
        subsystem.ExposeToScript(*context, &content.manager);
        EXPECT_NE(context->GetService(u8"audio.runtime"), nullptr);
        subsystem.Shutdown();
    }
    EXPECT_EQ(context->GetService(u8"audio.runtime"), nullptr);
}
