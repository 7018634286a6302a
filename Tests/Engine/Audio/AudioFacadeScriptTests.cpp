// The Audio and SceneAudio facades from Luau and AngelScript, bound the way a run binds them (every
// registered type), over a headless engine, audio assets in a content database and real scenes:
// plays by id and path, the run's own bus gains, bus names, the neutral answers without the
// service, voices that only their own run may touch, bounded gains, and scene values that outlive
// their scene or are handed another scene's entity.
#include "AudioContentFixture.h"

#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioDomain.h"
#include "Engine/Audio/AudioFacade.h"
#include "Engine/Audio/AudioSceneSystem.h"
#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Audio/SceneAudio.h"
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/ReflectionCall.h"
#include "Support/ScriptRunContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace audio = engine::audio;
namespace core = foundation::core;
namespace fa = foundation::audio;
namespace fs = foundation::scene;
namespace fsc = foundation::script;
namespace res = foundation::resource;
using audio::AudioBus;
using audio::AudioEngine;

using FacadeWarnings = audiotest::AudioWarningLines;

// These tests run short Luau and AngelScript functions against the audio facades and then read the
// headless engine directly to see what really changed. FacadeWorld holds the assets, the subsystem
// and its engine, while a RunContext ties one script context to a run address and a resource
// manager. A test creates the world first, then makes contexts, loads rows, sets globals and calls
// functions by name, comparing the text of each result. SoundScene adds real scenes that the
// subsystem is told about, for the facade that works on entities. Contexts and scenes refer to the
// world, so they are declared after it and are destroyed before it.
core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// One game run's script context of one language, with the run binding and the audio record.
struct RunContext : test::ScriptRunContext
{
    // A null run makes the context act on the engine's own buses, and a null subsystem leaves the
    // audio service out, so tests pick either case through the arguments alone.
    bool Make(bool angel, const void* run, audio::AudioSubsystem* subsystem, res::ResourceManager& resources)
    {
        // The base call has to succeed first, because the context it creates is dereferenced
        // further down.
        if (!ScriptRunContext::Make(angel))
            return false;
        // The run is identified by its address alone. The cast only fits the const pointer to the
        // field's type.
        binding.run = const_cast<void*>(run);
        // The lambda keeps a reference, so the resource manager must outlive this context.
        binding.resources = [&resources] { return &resources; };
        if (subsystem)
            subsystem->ExposeToScript(*context, &resources);
        return true;
    }
};

// The assets, the subsystem and its engine that every facade test uses.
struct FacadeWorld
{
    // Members are initialised in declaration order: the clips need the content, and the cue needs
    // the ids of both clips. Destruction runs the other way, so the subsystem goes before the
    // assets.
    audiotest::AudioContent content;
    foundation::content::Instance* tone = content.Clip("tone");
    // A quarter of a second is 12000 frames at 48000 Hz, against 24000 for the default half second
    // of the other clip.
    foundation::content::Instance* other = content.Clip("other", 0.25f);
    foundation::content::Instance* cue = content.Cue("tones", {tone->Id(), other->Id()}, 0);
    audio::AudioSubsystem subsystem{audiotest::HeadlessAudio()};
    // Only the addresses of these two integers matter. They stand for two distinct runs, and their
    // values are not used.
    int runA = 0;
    int runB = 0;

    // Types are registered here because a script context binds the registered types, so the world
    // must exist before any RunContext is made. Init comes before any use of Engine(), which
    // dereferences the subsystem's pointer.
    FacadeWorld()
    {
        core::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        audio::RegisterAudioScriptFacade();
        subsystem.Init();
    }
    // The destructor body runs before any member is destroyed, so the shutdown happens while the
    // clips and the resource manager still exist.
    ~FacadeWorld() { subsystem.Shutdown(); }
    AudioEngine& Engine() { return *subsystem.Engine(); }
    // Lets rows name the assets without taking them as parameters. It needs a context, so call it
    // only after Make has succeeded.
    void Globals(RunContext& run)
    {
        run.context->SetGlobal(u8"toneId", core::Variant::From(tone->Id()));
        run.context->SetGlobal(u8"cueId", core::Variant::From(cue->Id()));
    }
};

// The rows both languages run: each function returns what the comment beside its row expects.
constexpr const char* kLuauRows = R"(
function cueAsClip(id) return Audio.playOneShot(id):isValid() end
function nilClip() return Audio.playOneShot(Guid.new()):isValid() end
function clip(id) return Audio.playOneShot(id, AudioBus.Effects, 0.5, 1):isValid() end
function runMusic() Audio.setBusVolume(AudioBus.Music, 7) return Audio.busVolume(AudioBus.Music) end
function shouting() Audio.setNamedBusVolume("MUSIC", 0.5) return Audio.busVolume(2) end
function blank() Audio.setNamedBusVolume("MUSIC ", 0.25) return Audio.namedBusVolume("MUSIC ") end
function muted() Audio.setBusMuted("ui", true) return Audio.busMuted("UI") end
function cuePath() return Audio.playOneShotPath("tones") end
function missingPath() return Audio.playOneShotPath("nowhere") end
)";
// Function names and expected results match the Luau rows, so one test body serves both languages.
// A change to a row here needs its counterpart there.
constexpr const char* kAngelRows = R"(
bool cueAsClip(Guid id) { return Audio::playOneShot(id).isValid(); }
bool nilClip() { return Audio::playOneShot(Guid()).isValid(); }
bool clip(Guid id) { return Audio::playOneShot(id, AudioBus::Effects, 0.5f, 1.0f).isValid(); }
float runMusic() { Audio::setBusVolume(AudioBus::Music, 7); return Audio::busVolume(AudioBus::Music); }
float shouting() { Audio::setNamedBusVolume("MUSIC", 0.5f); return Audio::busVolume(AudioBus::Music); }
float blank() { Audio::setNamedBusVolume("MUSIC ", 0.25f); return Audio::namedBusVolume("MUSIC "); }
bool muted() { Audio::setBusMuted("ui", true); return Audio::busMuted("UI"); }
bool cuePath() { return Audio::playOneShotPath("tones"); }
bool missingPath() { return Audio::playOneShotPath("nowhere"); }
)";

// The parameter selects the language: true is AngelScript, false is Luau.
class AudioFacadeRows : public ::testing::TestWithParam<bool>
{
};

} // namespace

// Each step acts through a script row and then checks two places: the run's group, which must
// change, and the global bus, which must not. The steps build on one another, as bus gains and
// logged warnings carry over from one call to the next.
TEST_P(AudioFacadeRows, PlaysBusesAndPathsAreTheRunsOwn)
{
    FacadeWorld world;
    RunContext run;
    ASSERT_TRUE(run.Make(GetParam(), &world.runA, &world.subsystem, world.content.manager));
    ASSERT_TRUE(run.Load(GetParam() ? kAngelRows : kLuauRows, GetParam() ? "Rows.as" : "Rows"));
    FacadeWarnings log;

    // The text form of an id is 36 characters, 32 hex digits and 4 dashes, and the expected
    // warning is built from exactly that many.
    char8_t cueText[37];
    world.cue->Id().ToChars(cueText);
    EXPECT_EQ(run.Call("cueAsClip", {core::Variant::From(world.cue->Id())}), "false");
    EXPECT_EQ(run.Call("nilClip"), "false");
    // Two plays were refused but only one line was logged: the cue's id is reported as the wrong
    // type, while the nil id is refused silently. The assertion also guards the index below.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "script audio play '" + std::string(reinterpret_cast<const char*>(cueText), 36) +
                                "': not of the type this call plays - call ignored (warned once per path)");
    EXPECT_EQ(run.Call("clip", {core::Variant::From(world.tone->Id())}), "true");

    // The run's Music gain is clamped to 4; the global bus stays as it was.
    EXPECT_EQ(run.Call("runMusic"), "4");
    // The group is found by the same address that was given to Make. Zero means there is none, and
    // the checks below would then say nothing about this run.
    const uint64_t group = world.subsystem.FindRunGroup(&world.runA);
    ASSERT_NE(group, 0u);
    EXPECT_FLOAT_EQ(world.Engine().RunBusVolume(group, AudioBus::Music), 4.0f);
    EXPECT_FLOAT_EQ(world.Engine().BusVolume(AudioBus::Music), 1.0f);
    // Fixed bus names ignore ASCII case; a trailing blank names a custom bus.
    EXPECT_EQ(run.Call("shouting"), "0.5");
    EXPECT_EQ(run.Call("blank"), "0.25");
    // Still 0.5 from the "shouting" row, so the 0.25 set under the name with the trailing blank
    // did not reach Music.
    EXPECT_FLOAT_EQ(world.Engine().RunBusVolume(group, AudioBus::Music), 0.5f);
    // Muted as "ui" and read back as "UI", so both the setter and the getter must ignore case.
    EXPECT_EQ(run.Call("muted"), "true");
    EXPECT_TRUE(world.Engine().RunBusMuted(group, AudioBus::UI));
    EXPECT_FALSE(world.Engine().BusMuted(AudioBus::UI));

    // A cue's path plays one variant; a missing path warns once.
    const uint64_t before = world.Engine().ActiveVoiceCount();
    EXPECT_EQ(run.Call("cuePath"), "true");
    // Compared with a count taken just before, because the voice started by the "clip" row may
    // still be active. The cue has two variants, yet only one voice is added.
    EXPECT_EQ(world.Engine().ActiveVoiceCount(), before + 1);
    EXPECT_EQ(run.Call("missingPath"), "false");
    EXPECT_EQ(run.Call("missingPath"), "false");
    // One line remains from the cue id and one comes from the missing path. The second call with
    // the same path adds none.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "script audio play 'nowhere': no content at this path - call ignored (warned once per path)");
    // Refused plays answer false and log a warning; they do not raise script errors.
    EXPECT_TRUE(run.errors.entries.empty());
}

// The name generator makes a failing test show the language rather than a bare index.
INSTANTIATE_TEST_SUITE_P(Backends, AudioFacadeRows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

TEST(AudioFacade, WithoutTheServiceOrARunTheAnswersAreNeutralAndTheGlobalBusesAnswer)
{
    FacadeWorld world;
    RunContext bare;
    // This context has a run but no audio subsystem, so the facade is callable with nothing behind
    // it.
    ASSERT_TRUE(bare.Make(false, &world.runA, nullptr, world.content.manager));
    ASSERT_TRUE(bare.Load("function volume() return Audio.busVolume(AudioBus.Music) end\n"
                          "function muted() return Audio.busMuted(\"Music\") end\n"
                          "function play() return Audio.playOneShotPath(\"tone\") end\n",
                          "Bare"));
    // The neutral gain is 1, not 0, so a script that multiplies by it is left unchanged.
    EXPECT_EQ(bare.Call("volume"), "1");
    EXPECT_EQ(bare.Call("muted"), "false");
    EXPECT_EQ(bare.Call("play"), "false");

    // No run: the engine's own buses; a custom bus the layout lacks reads 1.
    RunContext global;
    // The opposite case: the service is there but the run is null, so the setters reach the
    // engine's global buses.
    ASSERT_TRUE(global.Make(false, nullptr, &world.subsystem, world.content.manager));
    ASSERT_TRUE(global.Load("function unknown() return Audio.namedBusVolume(\"Ambience\") end\n"
                            "function set() Audio.setBusVolume(AudioBus.Effects, -3) return Audio.busVolume(1) end\n"
                            "function music(fade) return Audio.playMusic(toneId, fade):isValid() end\n",
                            "Global"));
    world.Globals(global);
    EXPECT_EQ(global.Call("unknown"), "1");
    // Minus 3 is raised to the lower bound 0. The row writes through the enumerator and reads
    // through the number 1, so this also ties Effects to that number.
    EXPECT_EQ(global.Call("set"), "0");
    EXPECT_FLOAT_EQ(world.Engine().BusVolume(AudioBus::Effects), 0.0f);
    // A negative cross-fade is none: the music it replaces ends at once instead of fading out.
    EXPECT_EQ(global.Call("music", {core::Variant::From(1.0)}), "true");
    // The handle is taken before the second call, since MusicVoice(0) refers to the replacement
    // afterwards.
    const audio::VoiceHandle first = world.Engine().MusicVoice(0);
    EXPECT_EQ(global.Call("music", {core::Variant::From(-2.0)}), "true");
    // Ten milliseconds is far less than the half-second clip, so the first voice can be gone only
    // because it was replaced, not because its sound ran out.
    world.subsystem.Update(0.01f);
    EXPECT_FALSE(world.Engine().IsValidHandle(first));
    EXPECT_TRUE(world.Engine().IsPlaying(world.Engine().MusicVoice(0)));
    // Neither context counts as a run here: one has no subsystem and the other no run address.
    EXPECT_EQ(world.subsystem.RunCount(), 0u);
}

// The setter is invoked through reflection instead of a script, so that the exact type of the bus
// argument can be chosen for each case.
TEST(AudioFacade, ABusArgumentIsABusNumberOrAnEnumeratorButNotAFloat)
{
    FacadeWorld world;
    const core::TypeInfo& type = audio::Audio::StaticType();
    // Pins the size of the facade. Adding or removing a reflected method means updating this
    // number.
    ASSERT_EQ(type.methodCount, 31u);
    const core::MethodInfo* setter = nullptr;
    for (uint32_t i = 0; i < type.methodCount; ++i)
        if (std::strcmp(type.methods[i].name, "setBusVolume") == 0)
            setter = &type.methods[i];
    ASSERT_NE(setter, nullptr);
    // Being static, the method can be invoked below with an empty instance.
    EXPECT_TRUE(setter->isStatic);
    RunContext global;
    ASSERT_TRUE(global.Make(false, nullptr, &world.subsystem, world.content.manager));
    // No script call surrounds the direct invoke, so the scope supplies the context that the call
    // belongs to.
    fsc::ScriptCallScope scope(global.context.Get());
    struct Case
    {
        // Luau numbers are doubles, so 2.0 has to pass as a bus number alongside the integer and
        // the enumerator. The same value as a float is refused.
        core::Variant bus;
        bool accepted;
    } cases[] = {{core::Variant::From(int64_t(2)), true},
                 {core::Variant::From(2.0), true},
                 {core::Variant::From(AudioBus::Music), true},
                 {core::Variant::From(2.0f), false}};
    float volume = 0.125f;
    for (const Case& c : cases)
    {
        // Every case starts from 1, so a refused call shows as an unchanged 1 and an accepted one
        // as the new gain.
        world.Engine().SetBusVolume(AudioBus::Music, 1.0f);
        const core::Variant args[] = {c.bus, core::Variant::From(volume)};
        const auto result = setter->invoke(core::Instance(), core::Span<const core::Variant>(args, 2));
        EXPECT_EQ(result.HasValue(), c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument);
        }
        EXPECT_FLOAT_EQ(world.Engine().BusVolume(AudioBus::Music), c.accepted ? volume : 1.0f);
        // Gains run 0.125, 0.25, 0.375 and 0.5. All are exact in binary and differ from the reset
        // value 1.
        volume += 0.125f;
    }
}

// Two runs share one engine. Run A starts a voice, run B tries to use the same handle, and the
// engine's own voice status shows whether anything happened.
TEST(AudioFacade, VoicesAnswerOnlyToTheirOwnRunAndGainsAreBounded)
{
    FacadeWorld world;
    RunContext a;
    RunContext b;
    const char* const rows = "function play() return Audio.playOneShot(toneId) end\n"
                             "function stop(v) Audio.stopVoice(v, 0) end\n"
                             "function loud(v, x) Audio.setVoiceVolume(v, x) end\n"
                             "function pitch(v, x) Audio.setVoicePitch(v, x) end\n"
                             "function playing(v) return Audio.isVoicePlaying(v) end\n";
    ASSERT_TRUE(a.Make(false, &world.runA, &world.subsystem, world.content.manager));
    ASSERT_TRUE(b.Make(false, &world.runB, &world.subsystem, world.content.manager));
    for (RunContext* run : {&a, &b})
    {
        ASSERT_TRUE(run->Load(rows, "Voices"));
        world.Globals(*run);
    }
    // Called on the context itself, because the helper's Call gives text and the voice handle is
    // needed as a value to pass on to both runs.
    auto played = a.context->Call(u8"play", {});
    ASSERT_TRUE(played.HasValue());
    const core::Variant voice = played.Value();
    const audio::VoiceHandle handle = test::As<audio::VoiceHandle>(voice);
    ASSERT_TRUE(handle.IsValid());

    // Run B holds the handle but cannot stop, retune or even see the voice.
    EXPECT_EQ(b.Call("playing", {voice}), "false");
    // A Luau function that returns nothing answers nil, so the refused change raises no error and
    // only the engine status below can reveal it.
    EXPECT_EQ(b.Call("loud", {voice, core::Variant::From(0.0)}), "nil");
    EXPECT_EQ(b.Call("stop", {voice}), "nil");
    fa::VoiceStatus status;
    ASSERT_TRUE(world.Engine().GetVoiceStatus(handle, status));
    EXPECT_FALSE(status.stopping);
    EXPECT_FLOAT_EQ(status.volume, 1.0f);
    EXPECT_EQ(a.Call("playing", {voice}), "true");

    // Its own run may, within bounds; a value that is not finite changes nothing.
    const struct
    {
        const char* call;
        double value;
        // Expected state after the row, not only the field it sets. All rows act on the same
        // voice, so the volume 4 from the first row lasts until the final row brings it to 0,
        // while the pitch goes 1, 0.01, 4 and stays there.
        float volume;
        float pitch;
    } gains[] = {{"loud", 1e30, 4.0f, 1.0f}, {"loud", std::nan(""), 4.0f, 1.0f}, {"pitch", 0.0, 4.0f, 0.01f},
                 {"pitch", 9.0, 4.0f, 4.0f}, {"pitch", INFINITY, 4.0f, 4.0f},    {"loud", -1.0, 0.0f, 4.0f}};
    for (const auto& g : gains)
    {
        // Out of range values are clamped: 1e30 gives volume 4, pitch 0 gives 0.01 and pitch 9
        // gives 4. NaN and infinity leave the previous value.
        a.Call(g.call, {voice, core::Variant::From(g.value)});
        ASSERT_TRUE(world.Engine().GetVoiceStatus(handle, status));
        EXPECT_FLOAT_EQ(status.volume, g.volume) << g.call << " " << g.value;
        EXPECT_FLOAT_EQ(status.pitch, g.pitch) << g.call << " " << g.value;
    }
    a.Call("stop", {voice});
    ASSERT_TRUE(world.Engine().GetVoiceStatus(handle, status));
    // The voice may be on its way out or already ended; both count as stopped.
    EXPECT_TRUE(status.stopping || !status.valid);
}

namespace {

// A started scene of the audio domain with sources on its entities, connected to the subsystem.
struct SoundScene
{
    // Null once unloaded, which is how Unload knows that there is nothing left to do.
    std::unique_ptr<fs::Scene> scene;
    audio::AudioSubsystem& subsystem;
    // The run and the managers are in place before the subsystem hears of the scene. The scene is
    // not started here, so that tests can add sources and bind their assets first.
    SoundScene(audio::AudioSubsystem& subsystem_, const void* run, const char8_t* name) : subsystem(subsystem_)
    {
        scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), name);
        scene->SetRun(run);
        audio::AddAudioSceneManagers(*scene);
        subsystem.OnSystemsReady(*scene);
    }
    ~SoundScene() { Unload(); }
    // May be called early by a test and again by the destructor. The subsystem is told first,
    // while the scene and its components still exist; only then is the scene stopped and freed.
    void Unload()
    {
        if (!scene)
            return;
        subsystem.OnDestroying(*scene);
        scene->Stop();
        scene.reset();
    }
    // With cue set, the id passed as clip goes to the cue reference and the clip stays unset. Only
    // the id is stored here; the asset is bound later by ResolveResources.
    fs::EntityHandle Source(const char8_t* name, const core::Guid& clip, bool cue = false)
    {
        const fs::EntityHandle entity = scene->CreateEntity(name);
        audio::AudioSourceComponent& source = *scene->GetSystem<audio::AudioSourceManager>()->Add(entity);
        if (cue)
        {
            source.sourceType = audio::AudioSourceType::Cue;
            source.cue.SetAssetGuid(clip);
        }
        else
            source.clip.SetAssetGuid(clip);
        // Looping keeps a voice from ending by itself, so a false from isPlaying has to come from
        // the call under test.
        source.loop = true;
        return entity;
    }
    // Looks the component up afresh on each call. The entity must have a source, as the result is
    // dereferenced unchecked.
    audio::AudioSourceComponent& Of(fs::EntityHandle entity)
    {
        return *scene->GetSystem<audio::AudioSourceManager>()->Get(entity);
    }
};

// Entities are looked up by name inside the script. The keep row stores its facade and entity in
// globals, so that playKept can use them in a later call, after the scene is gone.
constexpr const char* kSceneRows = R"(
function play(s, name) SceneAudio.of(s):play(s:find(name)) end
function playing(s, name) return SceneAudio.of(s):isPlaying(s:find(name)) end
function stop(s, name) SceneAudio.of(s):stop(s:find(name)) end
function volume(s, name, v) SceneAudio.of(s):setVolume(s:find(name), v, 0) end
function clip(s, name, id) SceneAudio.of(s):setClip(s:find(name), id) end
function foreign(s, other, name) SceneAudio.of(s):play(other:find(name)) end
function keep(s) kept = SceneAudio.of(s) keptEntity = s:find("Lamp") end
function playKept() kept:play(keptEntity) return kept:isPlaying(keptEntity) end
)";

} // namespace

// One scene is driven through a fixed sequence while a second scene offers an entity with an equal
// handle. Sources keep their state between steps, so the order of the calls matters.
TEST(SceneAudioFacade, DrivesTheSourcesOfItsOwnLiveSceneOnly)
{
    FacadeWorld world;
    RunContext run;
    ASSERT_TRUE(run.Make(false, &world.runA, &world.subsystem, world.content.manager));
    ASSERT_TRUE(run.Load(kSceneRows, "SceneRows"));
    SoundScene main(world.subsystem, &world.runA, u8"main");
    SoundScene second(world.subsystem, &world.runA, u8"second");
    const fs::EntityHandle lamp = main.Source(u8"Lamp", world.tone->Id());
    const fs::EntityHandle bell = main.Source(u8"Bell", world.cue->Id(), true);
    const fs::EntityHandle idle = main.Source(u8"Idle", world.tone->Id());
    main.scene->CreateEntity(u8"Bare");
    // Idle has a playable clip, so its inactive state is the only thing that can keep it silent.
    main.scene->SetActive(idle, false);
    // The second scene's Lamp has the same handle as the first scene's.
    const fs::EntityHandle twin = second.Source(u8"Lamp", world.tone->Id());
    // Both scenes create Lamp as their first entity. Without equal handles, the later check with a
    // foreign entity would prove nothing.
    ASSERT_EQ(twin, lamp);
    // The sources hold only ids so far. Binding them to assets comes before Start and before the
    // first play.
    main.scene->GetSystem<audio::AudioSourceManager>()->ResolveResources(world.content.manager);
    second.scene->GetSystem<audio::AudioSourceManager>()->ResolveResources(world.content.manager);
    main.scene->Start();
    second.scene->Start();
    const core::Variant s = core::Variant::From(fsc::Scene(main.scene.get()));
    const core::Variant other = core::Variant::From(fsc::Scene(second.scene.get()));
    const auto name = [](const char* n) { return core::Variant::From(core::String(View(n))); };
    // Created after setup, so it collects only what the script calls below log.
    FacadeWarnings log;

    // A facade of no scene does nothing.
    const core::Variant none = core::Variant::From(fsc::Scene());
    run.Call("play", {none, name("Lamp")});
    EXPECT_EQ(run.Call("playing", {none, name("Lamp")}), "false");
    EXPECT_FALSE(main.Of(lamp).voice.IsValid());

    EXPECT_EQ(run.Call("playing", {s, name("Lamp")}), "false");
    run.Call("play", {s, name("Lamp")});
    EXPECT_EQ(run.Call("playing", {s, name("Lamp")}), "true");
    // Kept so that the voice of the next play can be told apart from this one.
    const audio::VoiceHandle first = main.Of(lamp).voice;
    // A second play restarts: the first voice fades out.
    run.Call("play", {s, name("Lamp")});
    EXPECT_FALSE(main.Of(lamp).voice == first);
    fa::VoiceStatus status;
    EXPECT_TRUE(!world.Engine().GetVoiceStatus(first, status) || status.stopping);
    run.Call("stop", {s, name("Lamp")});
    // The answer is false directly after the stop, with no engine update in between.
    EXPECT_EQ(run.Call("playing", {s, name("Lamp")}), "false");

    // No source, an inactive entity and a volume without a voice: nothing plays, nothing is logged,
    // and the volume waits for the next play.
    run.Call("play", {s, name("Bare")});
    run.Call("play", {s, name("Idle")});
    EXPECT_FALSE(main.Of(idle).voice.IsValid());
    run.Call("volume", {s, name("Lamp"), core::Variant::From(0.5)});
    // Lamp was stopped above and has no voice, so the gain can only be seen on the component.
    EXPECT_FLOAT_EQ(main.Of(lamp).volume, 0.5f);
    EXPECT_TRUE(log.lines.empty());

    // A cue source keeps playing its cue whatever clip it is given.
    run.Call("clip", {s, name("Bell"), core::Variant::From(world.other->Id())});
    // The id is stored even though the source goes on using its cue.
    EXPECT_EQ(main.Of(bell).clip.AssetGuid(), world.other->Id());
    run.Call("play", {s, name("Bell")});
    EXPECT_EQ(run.Call("playing", {s, name("Bell")}), "true");

    // An entity of the second scene is not this scene's entity of the same handle.
    run.Call("foreign", {s, other, name("Lamp")});
    // A lookup by handle alone would have found the first scene's own Lamp and started it. Neither
    // scene may have a voice.
    EXPECT_FALSE(main.Of(lamp).voice.IsValid());
    EXPECT_FALSE(second.Of(twin).voice.IsValid());

    // A new clip is bound through the script's resources and plays next; the nil id leaves none.
    run.Call("clip", {s, name("Lamp"), core::Variant::From(world.other->Id())});
    ASSERT_NE(main.Of(lamp).clip.Get(), nullptr);
    // The resource handle and the component's direct pointer must name the same clip after the
    // rebinding.
    EXPECT_EQ(main.Of(lamp).clip.Handle()->Get(), main.Of(lamp).clip.Get());
    // What a save writes is what plays: the scene read back binds the same clip.
    {
        fs::Scene read{core::DefaultAllocator(), u8"read"};
        audio::AddAudioSceneManagers(read);
        ASSERT_EQ(test::ReadScene(test::SceneBytes(*main.scene, fs::detail::SceneStreamEncoding::Xml), read),
                  core::ErrorCode::Ok);
        auto* sources = read.GetSystem<audio::AudioSourceManager>();
        // Reading a scene restores ids only, so the new scene needs its own binding. It goes
        // through the same manager, which is why the clip pointers can be compared below.
        sources->ResolveResources(world.content.manager);
        ASSERT_NE(sources->Get(lamp), nullptr);
        EXPECT_EQ(sources->Get(lamp)->clip.Get(), main.Of(lamp).clip.Get());
    }
    run.Call("clip", {s, name("Lamp"), core::Variant::From(core::Guid())});
    EXPECT_EQ(main.Of(lamp).clip.Get(), nullptr);
    EXPECT_TRUE(main.Of(lamp).clip.AssetGuid().IsNil());
    run.Call("play", {s, name("Lamp")});
    // The first line since the log was opened: a play with neither clip nor cue is reported,
    // unlike the silent cases before it.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "'Lamp': audio source has no clip or cue");

    // A value kept past its scene answers as a missing scene.
    run.Call("keep", {s});
    // The scene is destroyed here while the script globals still hold its facade and entity.
    main.Unload();
    EXPECT_EQ(run.Call("playKept"), "false");
    // GoogleTest evaluates the streamed message only when the check fails, so entries[0] is not
    // touched while the list is empty.
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
}
