/*
 * Runs the audio scene system against a real scene and a real engine, mostly headless, and checks
 * what reaches the voices. The world fixture joins the two: a scene update lets components start,
 * stop and move voices, then an engine update advances those voices. Components keep the handle of
 * their current voice, so the checks read component state on one side and ask the engine about the
 * same handle on the other. Engine updates without scene updates are used where a voice has to
 * fade out while the components stay as they are. The last two cases measure the sound itself,
 * first from captured headless output and then from a file written by the sound device.
 */
#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioDomain.h"
#include "Engine/Audio/AudioSceneSystem.h"
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"

#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace audio = engine::audio;
namespace core = foundation::core;
namespace fa = foundation::audio;
namespace fs = foundation::scene;
namespace res = foundation::resource;

namespace {

// Default frame length in seconds; cases that need standing time or round numbers pass their own
// dt to Frame.
constexpr float kSceneStep = 1.0f / 60.0f;

// A one-second mono 440 Hz tone as a 16-bit WAV clip.
core::RefPtr<fa::AudioClip> SceneToneClip(uint32_t rate = 48000)
{
    // One second holds 440 whole periods, so a looping source wraps without a jump in the
    // waveform. The amplitude of 16000 is a little under half of the int16_t range, which leaves
    // headroom.
    std::vector<int16_t> pcm(rate);
    for (uint32_t i = 0; i < rate; ++i)
        pcm[i] = int16_t(16000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate));
    core::RefPtr<fa::AudioClip> clip = core::MakeRef<fa::AudioClip>(core::DefaultAllocator());
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
    // The encoder fills the clip's data, while the format fields below are set by hand and have to
    // agree with the mono PCM passed here.
    EXPECT_TRUE(fa::EncodeWavFromPcm16(core::Span<const int16_t>(pcm.data(), pcm.size()), 1, rate, clip->data));
    clip->channels = 1;
    clip->sampleRate = rate;
    clip->frameCount = rate;
    clip->durationSeconds = 1.0f;
    return clip;
}

// Collects warnings of the "Audio" category for as long as the object lives. It registers itself
// with the global logger by address, so it must stay in place until its destructor removes it.
// Declared before a world, it also outlives that world and still hears warnings logged while the
// world is torn down.
class SceneWarnings final : public core::ILogSink
{
public:
    SceneWarnings() { core::GlobalLogger().AddSink(this); }
    ~SceneWarnings() override { core::GlobalLogger().RemoveSink(this); }
    // The views do not own their text, so a matching message is copied. Other levels and
    // categories are dropped, which lets a case compare the whole list without unrelated log lines
    // getting in.
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        if (level == core::LogLevel::Warning &&
            std::string(reinterpret_cast<const char*>(category.Data()), category.Size()) == "Audio")
            lines.push_back(std::string(reinterpret_cast<const char*>(message.Data()), message.Size()));
    }
    std::vector<std::string> lines;
};

fa::AudioEngineSettings HeadlessSettings()
{
    fa::AudioEngineSettings settings;
    settings.headless = true;
    return settings;
}

// The engine is declared before the scene, so it is built first and destroyed last: the scene's
// audio system holds a pointer to it and must not outlive it. The scene is not started here, which
// lets a case prepare entities and components before Start.
struct AudioSceneWorld
{
    fa::AudioEngine engine;
    fs::Scene scene{core::DefaultAllocator(), u8"sounds"};
    // Borrowed from the scene, which owns its systems.
    audio::AudioSceneSystem* system = nullptr;

    explicit AudioSceneWorld(const fa::AudioEngineSettings& settings = HeadlessSettings())
        : engine(core::DefaultAllocator(), settings)
    {
        // The managers have to be added before GetSystem can find the audio system, and the engine
        // is handed over before a case can start the scene.
        audio::AddAudioSceneManagers(scene);
        system = scene.GetSystem<audio::AudioSceneSystem>();
        system->SetEngine(&engine);
    }
    audio::AudioSourceManager& sources() { return *scene.GetSystem<audio::AudioSourceManager>(); }
    audio::AudioListenerManager& listeners() { return *scene.GetSystem<audio::AudioListenerManager>(); }
    audio::AudioReverbZoneManager& zones() { return *scene.GetSystem<audio::AudioReverbZoneManager>(); }
    fs::EntityHandle Entity(core::Float3 position = {0, 0, 0})
    {
        const fs::EntityHandle entity = scene.CreateEntity();
        scene.SetLocalPosition(entity, position);
        return entity;
    }
    // Sets the component up but plays nothing itself. With autoPlay the voice comes from the
    // scene's Start or a later update; without it the caller has to call PlayComponent.
    audio::AudioSourceComponent& LoopingSource(fs::EntityHandle entity, bool autoPlay = true)
    {
        audio::AudioSourceComponent& source = *sources().Add(entity);
        source.clip.SetDirect(SceneToneClip());
        source.loop = true;
        source.autoPlay = autoPlay;
        return source;
    }
    // The scene goes first, so that the changes it makes to voices are in place when the engine
    // advances by the same dt.
    void Frame(float dt = kSceneStep)
    {
        scene.Update(dt);
        engine.Update(dt);
    }
    // Engine updates until the voice is gone, bounded at ten seconds of engine time.
    bool WaitUntilGone(fa::VoiceHandle voice)
    {
        for (int i = 0; i < 1000 && engine.IsValidHandle(voice); ++i)
            engine.Update(0.01f);
        return !engine.IsValidHandle(voice);
    }
};

} // namespace

TEST(AudioSceneSystem, AutoPlayWaitsForActivationAndARestartFadesTheOldVoice)
{
    AudioSceneWorld world;
    const fs::EntityHandle entity = world.Entity({1, 0, 0});
    // Made inactive before Start, so the automatic play is held back as pendingPlay instead of
    // being dropped; the first frame after activation uses it up.
    world.scene.SetActive(entity, false);
    audio::AudioSourceComponent& source = world.LoopingSource(entity);
    world.scene.Start();
    EXPECT_NE(world.system->SceneGroup(), 0u);
    EXPECT_FALSE(source.voice.IsValid());
    EXPECT_TRUE(source.pendingPlay);
    world.Frame();
    EXPECT_FALSE(source.voice.IsValid());
    world.scene.SetActive(entity, true);
    world.Frame();
    const fa::VoiceHandle first = source.voice;
    ASSERT_TRUE(world.engine.IsValidHandle(first));
    EXPECT_FALSE(source.pendingPlay);

    // Playing a source that already has a voice gives it a new one at once. The old handle stays
    // valid with its stopping flag set until engine updates finish the fade, so for a while both
    // voices exist.
    const fa::VoiceHandle second = world.system->PlayComponent(source, entity);
    ASSERT_TRUE(world.engine.IsValidHandle(second));
    EXPECT_NE(first, second);
    fa::VoiceStatus status;
    ASSERT_TRUE(world.engine.GetVoiceStatus(first, status));
    EXPECT_TRUE(status.stopping);
    EXPECT_TRUE(world.WaitUntilGone(first));
    EXPECT_TRUE(world.engine.IsValidHandle(second));

    // Going inactive stops the voice and marks the source to start again.
    world.scene.SetActive(entity, false);
    world.Frame();
    EXPECT_FALSE(source.voice.IsValid());
    EXPECT_TRUE(source.pendingPlay);
    world.scene.Stop();
    // Group 0 stands for no group, which is why Start had to give a nonzero one. Stop also clears
    // the pending mark left by the deactivation.
    EXPECT_EQ(world.system->SceneGroup(), 0u);
    EXPECT_FALSE(source.pendingPlay);
}

TEST(AudioSceneSystem, DestroyingASourceStopsItsVoice)
{
    AudioSceneWorld world;
    const fs::EntityHandle entity = world.Entity();
    const fs::EntityHandle other = world.Entity();
    audio::AudioSourceComponent& source = world.LoopingSource(entity);
    world.LoopingSource(other);
    world.scene.Start();
    // Handles are copied out because the components that hold them are about to go, and the engine
    // is asked about them afterwards.
    const fa::VoiceHandle voice = source.voice;
    const fa::VoiceHandle otherVoice = world.sources().Get(other)->voice;
    ASSERT_TRUE(world.engine.IsValidHandle(voice));
    world.scene.DestroyEntity(entity);
    world.Frame();
    EXPECT_TRUE(world.WaitUntilGone(voice));
    // No scene update follows this removal, so removing the component must itself stop the looping
    // voice; the wait advances the engine alone.
    world.sources().RemoveComponent(other);
    EXPECT_TRUE(world.WaitUntilGone(otherVoice));
    world.scene.Stop();
}

TEST(AudioSceneSystem, PlaysBeforeTheStartWaitAndPlaysAfterTheStopAreRefused)
{
    AudioSceneWorld world;
    const fs::EntityHandle entity = world.Entity();
    // autoPlay is off, so the voice found after Start can only come from the PlayComponent call
    // made before it. That early call returns an invalid handle but is remembered.
    audio::AudioSourceComponent& source = world.LoopingSource(entity, false);
    EXPECT_FALSE(world.system->PlayComponent(source, entity).IsValid());
    world.scene.Start();
    const fa::VoiceHandle started = source.voice;
    ASSERT_TRUE(world.engine.IsValidHandle(started));
    world.scene.Stop();
    // Checked without an engine update in between: stopping the scene ends its voices at once,
    // with no fade to wait for. A play after that is refused, and the voice count shows that
    // nothing was started.
    EXPECT_FALSE(world.engine.IsValidHandle(started));
    EXPECT_FALSE(world.system->PlayComponent(source, entity).IsValid());
    EXPECT_FALSE(source.voice.IsValid());
    EXPECT_EQ(world.engine.ActiveVoiceCount(), 0u);
}

TEST(AudioSceneSystem, AClipStillLoadingPlaysWhenItArrivesWithoutAWarning)
{
    SceneWarnings warnings;
    AudioSceneWorld world;
    const fs::EntityHandle entity = world.Entity();
    world.scene.SetEntityName(entity, u8"speaker");
    audio::AudioSourceComponent& source = *world.sources().Add(entity);
    source.autoPlay = true;
    core::RefPtr<res::ResourceHandle> handle = core::MakeRef<res::ResourceHandle>(core::DefaultAllocator());
    // A pending resource is not a failure: the source keeps waiting over the three frames below,
    // without a voice and without a warning.
    handle->SetState(res::ResourceState::Pending);
    source.clip.Assign(res::Proxy<fa::AudioClip>(handle));
    world.scene.Start();
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_FALSE(source.voice.IsValid());
        world.Frame();
    }
    // The clip is put in place before the state turns Ready, so nothing can see a ready handle
    // that has no clip. One frame is then enough to start the voice.
    handle->Replace(SceneToneClip());
    handle->SetState(res::ResourceState::Ready);
    world.Frame();
    EXPECT_TRUE(world.engine.IsValidHandle(source.voice));
    EXPECT_TRUE(warnings.lines.empty());

    // A failed reference warns, once per attempt.
    const fs::EntityHandle broken = world.Entity();
    world.scene.SetEntityName(broken, u8"broken");
    audio::AudioSourceComponent& failed = *world.sources().Add(broken);
    core::RefPtr<res::ResourceHandle> failedHandle = core::MakeRef<res::ResourceHandle>(core::DefaultAllocator());
    failedHandle->SetState(res::ResourceState::Failed);
    failed.clip.Assign(res::Proxy<fa::AudioClip>(failedHandle));
    EXPECT_FALSE(world.system->PlayComponent(failed, broken).IsValid());
    // Compares the whole list, so it also proves that the waiting source logged nothing. The
    // entity's name is part of the message, which is why the entity was named.
    EXPECT_EQ(warnings.lines, (std::vector<std::string>{"'broken': audio source has no clip or cue"}));
    world.scene.Stop();
}

TEST(AudioSceneSystem, ListenersGivePosesAndZonesWeighTheReverb)
{
    AudioSceneWorld world;
    world.scene.Start();
    world.Frame();
    EXPECT_FALSE(world.system->ListenerValid());
    // Without a listener there is no point to weigh zones from, and the reverb stays dry.
    EXPECT_EQ(world.system->LastReverb().wetLevel, 0.0f);

    // Poses come in the order the listeners were added, and the first one is the primary that
    // ListenerPosition and its siblings report.
    const fs::EntityHandle ears[3] = {world.Entity({0, 0, 0}), world.Entity({5, 0, 0}), world.Entity({9, 0, 0})};
    for (const fs::EntityHandle ear : ears)
        world.listeners().Add(ear);
    core::Transform flat;
    flat.position = {5, 0, 0};
    // Zero scale on y and z leaves the up and forward rows with no length. The pose must then
    // carry zero vectors, not the result of a division by zero, and the listeners around it keep
    // their own values.
    flat.scale = {1, 0, 0};
    world.scene.SetLocalTransform(ears[1], flat);
    world.Frame();
    ASSERT_EQ(world.system->ListenerPoses().Size(), 3u);
    EXPECT_TRUE(world.system->ListenerValid());
    EXPECT_EQ(world.system->ListenerPosition(), (core::Float3{0, 0, 0}));
    EXPECT_EQ(world.system->ListenerForward(), (core::Float3{0, 0, -1}));
    EXPECT_EQ(world.system->ListenerUp(), (core::Float3{0, 1, 0}));
    EXPECT_EQ(world.system->ListenerPoses()[1].forward, (core::Float3{0, 0, 0}));
    EXPECT_EQ(world.system->ListenerPoses()[1].up, (core::Float3{0, 0, 0}));
    EXPECT_EQ(world.system->ListenerPoses()[2].position, (core::Float3{9, 0, 0}));
    EXPECT_EQ(world.system->ListenerVelocity(), (core::Float3{0, 0, 0}));

    // Zones around the primary listener at the origin: (centre distance, radius, edgeFade) -> wet.
    const fs::EntityHandle zoneEntity = world.Entity();
    audio::AudioReverbZoneComponent& zone = *world.zones().Add(zoneEntity);
    struct Case
    {
        float distance;
        float edgeFade;
        float wet;
    } cases[] = {{0.0f, 0.25f, 0.5f}, {8.0f, 0.25f, 0.0f}, {7.0f, 0.25f, 0.25f}, {7.9995f, 0.0f, 0.25f},
                 {8.0f, 0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        world.scene.SetLocalPosition(zoneEntity, {c.distance, 0, 0});
        zone.edgeFade = c.edgeFade;
        world.Frame();
        EXPECT_NEAR(world.system->LastReverb().wetLevel, c.wet, 1e-3f) << c.distance << " " << c.edgeFade;
    }
    // Overlapping zones: the larger weight wins; on equal weights the earlier one.
    world.scene.SetLocalPosition(zoneEntity, {0, 0, 0});
    zone.edgeFade = 0.25f;
    zone.roomSize = 0.1f;
    const fs::EntityHandle secondEntity = world.Entity();
    // Sits at the origin like the first zone and keeps the default wet level, so the two tie;
    // roomSize differs just to tell which zone was taken.
    audio::AudioReverbZoneComponent& second = *world.zones().Add(secondEntity);
    second.roomSize = 0.9f;
    world.Frame();
    EXPECT_EQ(world.system->LastReverb().roomSize, 0.1f);
    // Distance does not separate the zones, so this shows that the wet level counts in the weight:
    // 0.8 beats 0.5. The winner's settings are taken whole, not blended, hence a room size of
    // exactly 0.9.
    second.wetLevel = 0.8f;
    world.Frame();
    EXPECT_EQ(world.system->LastReverb().roomSize, 0.9f);
    EXPECT_NEAR(world.system->LastReverb().wetLevel, 0.8f, 1e-6f);
    EXPECT_EQ(world.system->LastReverb().dryLevel, -1.0f);
    world.scene.Stop();
}

TEST(AudioSceneSystem, StandingTimePausesTheSceneGroup)
{
    AudioSceneWorld world;
    const fs::EntityHandle entity = world.Entity();
    audio::AudioSourceComponent& source = world.LoopingSource(entity);
    world.scene.Start();
    world.Frame();
    EXPECT_FALSE(world.engine.IsSceneGroupPaused(world.system->SceneGroup()));
    // A scene step of zero length is what pauses the group, and the next step with a positive dt
    // resumes it.
    world.Frame(0.0f);
    EXPECT_TRUE(world.engine.IsSceneGroupPaused(world.system->SceneGroup()));
    world.Frame();
    EXPECT_FALSE(world.engine.IsSceneGroupPaused(world.system->SceneGroup()));

    // Volume replaces the voice's, Stop of an ended voice only forgets it.
    world.system->SetVolume(source, 0.25f, 0.0f);
    fa::VoiceStatus status;
    ASSERT_TRUE(world.engine.GetVoiceStatus(source.voice, status));
    EXPECT_EQ(source.volume, 0.25f);
    const fa::VoiceHandle voice = source.voice;
    // Stopped through the engine, behind the component's back, so the source still holds a handle
    // to a voice that no longer exists when the system's Stop is called.
    world.engine.Stop(voice, 0.0f);
    EXPECT_TRUE(world.WaitUntilGone(voice));
    world.system->Stop(source);
    EXPECT_FALSE(source.voice.IsValid());
    EXPECT_FALSE(source.hasLastPosition);
    world.scene.Stop();
}

TEST(AudioSceneSystem, TheFirstVelocityIsZeroThenFollowsTheEntity)
{
    AudioSceneWorld world;
    const fs::EntityHandle entity = world.Entity({2, 0, 0});
    audio::AudioSourceComponent& source = world.LoopingSource(entity);
    world.scene.Start();
    // Start already records the position along with the voice. The first frame therefore compares
    // (2,0,0) with itself and finds no movement, instead of a jump from the origin.
    EXPECT_TRUE(source.hasLastPosition);
    EXPECT_EQ(source.lastPosition, (core::Float3{2, 0, 0}));
    world.Frame(0.5f);
    EXPECT_EQ(source.lastPosition, (core::Float3{2, 0, 0}));
    world.scene.SetLocalPosition(entity, {3, 0, 0});
    // The velocity is not read here; lastPosition is the point the next movement is measured from,
    // so it has to follow the entity after each frame.
    world.Frame(0.5f);
    EXPECT_EQ(source.lastPosition, (core::Float3{3, 0, 0}));
    world.scene.Stop();
    EXPECT_FALSE(source.hasLastPosition);
}

namespace {

// The volume range of 0.5 to 0.6 stays clear of 1, so a voice's volume tells whether the cue's
// random factor is applied.
core::RefPtr<fa::SoundCue> TwoVariantCue(fa::SoundCueMode mode)
{
    core::RefPtr<fa::SoundCue> cue = core::MakeRef<fa::SoundCue>(core::DefaultAllocator());
    for (int i = 0; i < 2; ++i)
        cue->variants.EmplaceBack().clip = SceneToneClip();
    cue->mode = uint8_t(mode);
    cue->volumeMin = 0.5f;
    cue->volumeMax = 0.6f;
    return cue;
}

// Root mean square of the last channel of interleaved samples; in stereo that is index 1, 3, 5 and
// so on, the right side. The channel count must be at least 1. No samples give 0 rather than a
// division by zero.
float RightChannelRms(const core::Array<float>& samples, uint32_t channels)
{
    double sum = 0.0;
    uint64_t count = 0;
    for (uint64_t i = channels - 1; i < samples.Size(); i += channels, ++count)
        sum += double(samples[i]) * samples[i];
    return count ? float(std::sqrt(sum / double(count))) : 0.0f;
}

} // namespace

TEST(AudioSceneSystem, CueSourcesKeepTheirOwnPicks)
{
    AudioSceneWorld world;
    const fs::EntityHandle entity = world.Entity();
    audio::AudioSourceComponent& noRepeat = *world.sources().Add(entity);
    noRepeat.sourceType = audio::AudioSourceType::Cue;
    noRepeat.cue.SetDirect(TwoVariantCue(fa::SoundCueMode::RandomNoRepeat));
    const fs::EntityHandle other = world.Entity();
    audio::AudioSourceComponent& sequential = *world.sources().Add(other);
    sequential.sourceType = audio::AudioSourceType::Cue;
    sequential.cue.SetDirect(TwoVariantCue(fa::SoundCueMode::Sequential));
    world.scene.Start();
    // No variant has index -1, so the first round just checks that a pick was recorded. From then
    // on, two variants without repeats have to alternate.
    int previous = -1;
    for (int play = 0; play < 4; ++play)
    {
        ASSERT_TRUE(world.system->PlayComponent(noRepeat, entity).IsValid());
        EXPECT_NE(noRepeat.lastCueIndex, previous);
        previous = noRepeat.lastCueIndex;
    }
    world.system->PlayComponent(sequential, other);
    EXPECT_EQ(sequential.lastCueIndex, 0);
    // The sequence position belongs to the component and survives a restart of the scene: the next
    // play goes on with variant 1 instead of beginning at 0.
    world.scene.Stop();
    world.scene.Start();
    world.system->PlayComponent(sequential, other);
    EXPECT_EQ(sequential.lastCueIndex, 1);

    // The cue's random volume factor is dropped by SetVolume.
    fa::VoiceStatus status;
    ASSERT_TRUE(world.engine.GetVoiceStatus(sequential.voice, status));
    EXPECT_GE(status.volume, 0.5f);
    EXPECT_LE(status.volume, 0.6f);
    // Were the factor still applied, the volume would stay at 0.6 or below; exactly 1 shows that
    // the new value replaced it. The engine runs one update before the status is read again.
    world.system->SetVolume(sequential, 1.0f, 0.0f);
    world.engine.Update(0.01f);
    ASSERT_TRUE(world.engine.GetVoiceStatus(sequential.voice, status));
    EXPECT_EQ(status.volume, 1.0f);
    world.scene.Stop();
}

namespace {

// Reads into the world's scene a scene file holding one spatial looping source 2 units along +x, and
// gives its entity (null when the file does not read).
fs::EntityHandle ReadSpeakerScene(AudioSceneWorld& world)
{
    fs::Scene authored{core::DefaultAllocator(), u8"authored"};
    audio::AddAudioSceneManagers(authored);
    const core::Guid speakerId{0x5eull, 0x1ull};
    const fs::EntityHandle speaker = authored.CreateEntity(speakerId, u8"speaker");
    authored.SetLocalPosition(speaker, {2, 0, 0});
    audio::AudioSourceComponent& source = *authored.GetSystem<audio::AudioSourceManager>()->Add(speaker);
    source.loop = true;
    source.autoPlay = true;
    // With the distance low-pass and the Doppler factor at zero, moving the source changes neither
    // tone nor pitch, and the measured level depends on distance alone.
    source.distanceLowpassHz = 0.0f;
    source.dopplerFactor = 0.0f;
    const std::string file = test::SceneBytes(authored, fs::detail::SceneStreamEncoding::Xml);
    const core::ErrorCode read = test::ReadScene(file, world.scene);
    EXPECT_EQ(read, core::ErrorCode::Ok);
    const fs::EntityHandle entity = world.scene.FindEntity(speakerId);
    audio::AudioSourceComponent* loaded = world.sources().Get(entity);
    if (read != core::ErrorCode::Ok || loaded == nullptr)
        return {};
    loaded->clip.SetDirect(SceneToneClip());
    // The scene has no listener component, so the pose is set on the engine directly. Facing -z
    // with +y up puts +x on the right, which is why the right channel is the one measured.
    world.engine.SetListenerTransform({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0});
    return entity;
}

uint64_t BytesOnDisk(const std::string& path)
{
    std::error_code error;
    // The overload with an error code does not throw. A file the device has not created yet counts
    // as 0 bytes, so polling can begin early.
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

} // namespace

TEST(AudioSceneSystem, ASpatialSourceFromASceneFileFollowsTheInverseModel)
{
    AudioSceneWorld world;
    const fs::EntityHandle entity = ReadSpeakerScene(world);
    ASSERT_TRUE(world.scene.IsValid(entity));
    world.scene.Start();
    // The audio subsystem's part: the listener set above is this scene's.
    world.engine.SetSceneListenerPosed(world.system->SceneGroup(), true);
    core::Array<float> captured;
    auto measure = [&] {
        for (int i = 0; i < 5; ++i)
            world.Frame(0.02f); // past every gain ramp
        captured.Clear();
        // The engine writes into this local array until the capture is switched off with null
        // below, which must happen before the array goes away. The ten frames make 0.2 s, or 88
        // whole periods of the tone, so the level does not depend on the phase at which the window
        // starts.
        world.engine.CaptureHeadlessOutput(&captured);
        for (int i = 0; i < 10; ++i)
            world.Frame(0.02f);
        world.engine.CaptureHeadlessOutput(nullptr);
        return RightChannelRms(captured, world.engine.Channels());
    };
    const float near = measure();
    world.scene.SetLocalPosition(entity, {10, 0, 0});
    const float far = measure();
    // Guards the division below: a silent near measurement would make the ratio meaningless.
    ASSERT_GT(near, 0.01f) << far;
    // The source moves straight out along +x, so its direction stays the same and only the
    // distance changes: 2 / 10 = 0.2. The tolerance is 2 percent of that, or 0.196 to 0.204.
    EXPECT_NEAR(far / near, 0.2f, 0.2f * 0.02f) << near << " " << far;
    world.scene.Stop();
}

// The same scene on the sound device, through SDL's disk driver: what the device wrote while the
// source stood 2 units away and after it moved to 10 compares as the inverse model says.
TEST(AudioSceneSystem, ASpatialSourceFromASceneFileFollowsTheInverseModelOnTheSoundDevice)
{
    test::TempTree tree;
    const std::string path = tree.Path("device.raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    // Byte ranges in the device's file, near position first. They and the channel count live
    // outside the block because the file is read after the world is gone.
    uint64_t windows[2][2] = {};
    uint32_t channels = 0;
    {
        // Default settings open a real device, so the SDL variables above have to be set before
        // this construction.
        AudioSceneWorld world{fa::AudioEngineSettings{}};
        ASSERT_FALSE(world.engine.IsHeadless());
        channels = world.engine.Channels();
        // Turns durations into file offsets. At 48000 Hz in stereo it is 48000 * 2 * 4 = 384000
        // bytes, so settling takes 57600 bytes (0.15 s) and a window 76800 bytes (0.2 s).
        const uint64_t bytesPerSecond = uint64_t(world.engine.SampleRate()) * channels * sizeof(float);
        const fs::EntityHandle entity = ReadSpeakerScene(world);
        ASSERT_TRUE(world.scene.IsValid(entity));
        world.scene.Start();
        world.engine.SetSceneListenerPosed(world.system->SceneGroup(), true);
        // Past every gain ramp and the device's queue, then a fifth of a second of output.
        auto record = [&](uint64_t window[2]) {
            const uint64_t settled = BytesOnDisk(path) + bytesPerSecond * 3 / 20;
            // The polled condition also runs a frame, so the scene and the engine keep advancing
            // while the file grows.
            EXPECT_TRUE(test::WaitUntil([&] { world.Frame(0.01f); return BytesOnDisk(path) >= settled; },
                                        "the source to settle on the device"));
            // Read again because the file may have grown past the settling mark. The window ends
            // at the computed target, not at the current size, so both windows have the same
            // length.
            window[0] = BytesOnDisk(path);
            const uint64_t end = window[0] + bytesPerSecond / 5;
            EXPECT_TRUE(test::WaitUntil([&] { world.Frame(0.01f); return BytesOnDisk(path) >= end; },
                                        "a fifth of a second written"));
            window[1] = end;
        };
        record(windows[0]);
        world.scene.SetLocalPosition(entity, {10, 0, 0});
        record(windows[1]);
        world.scene.Stop();
    }
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    // Opened after the block has destroyed the world and its engine, so the device is no longer
    // adding to the file.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto rightRms = [&](const uint64_t window[2]) {
        const uint64_t frameBytes = uint64_t(channels) * sizeof(float);
        double sum = 0.0;
        uint64_t count = 0;
        // The start is rounded down to a whole frame, or the channels would be mixed up: with
        // 8-byte frames, offset 1003 becomes 1000. A frame counts only if it fits both the window
        // and the bytes actually read.
        for (uint64_t at = window[0] / frameBytes * frameBytes; at + frameBytes <= window[1] && at + frameBytes <= bytes.size();
             at += frameBytes, ++count)
        {
            float right = 0.0f;
            // Copied bytewise because a char buffer must not be read through a float pointer; the
            // offset picks the frame's last channel, as in RightChannelRms.
            std::memcpy(&right, bytes.data() + at + (channels - 1) * sizeof(float), sizeof(float));
            sum += double(right) * right;
        }
        return count ? std::sqrt(sum / double(count)) : 0.0;
    };
    const double near = rightRms(windows[0]);
    const double far = rightRms(windows[1]);
    ASSERT_GT(near, 0.01) << far;
    EXPECT_NEAR(far / near, 0.2, 0.2 * 0.02) << near << " " << far;
}
