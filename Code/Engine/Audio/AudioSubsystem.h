#pragma once

// AudioSubsystem: the audio engine's owner in the runtime context (update order -100). The engine
// exists from OnInit to OnShutdown; Engine() is null outside that span. It connects every scene's
// audio system to the engine and to its game run's group, keeps one run group per run key (muting
// the runs that are not heard), and feeds the engine's listeners from the audible scenes' listener
// poses each frame (a scene's first camera when no audible scene has a listener). It plays one-shots,
// cues and music for engine code and scripts, by loaded resource, asset id or content path; what a
// script names wrongly is warned about once per key. Scripts reach the subsystem through the
// service "audio.runtime": one record per script context, so each context resolves paths through
// its own run's resource manager. Main thread only.

#include "Engine/Audio/AudioSceneSystem.h"
#include "Engine/Audio/ObjectWatch.h"
#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Audio/Cue.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"

namespace foundation::script {
class IScriptContext;
}
namespace foundation::resource {
class ResourceManager;
}

namespace engine::audio {

using foundation::audio::AudioBus;
using foundation::audio::AudioBusLayout;
using foundation::audio::AudioEngine;
using foundation::audio::AudioClip;
using foundation::audio::AudioEngineSettings;
using foundation::audio::AudioPlayParams;
using foundation::audio::SoundCue;
using foundation::audio::VoiceHandle;
using foundation::audio::kFixedBusCount;

class AudioSubsystem;
class AudioSceneSystem;

// The record behind "audio.runtime" of one script context; both fields become null when the
// subsystem shuts down, and the service is taken off a living context when the subsystem goes.
struct AudioScriptRuntime
{
    AudioSubsystem* audio = nullptr;
    foundation::resource::ResourceManager* resources = nullptr;
};

// The name the record is published under on every script context.
inline constexpr const char8_t* kAudioRuntimeService = u8"audio.runtime";

// What a content path resolved to: at most one of the two is set.
struct ResolvedAudioContent
{
    foundation::core::RefPtr<AudioClip> clip;
    foundation::core::RefPtr<SoundCue> cue;
};

// Keys (paths or id texts) warned about before further warnings are suppressed: scripts choose the
// keys, and the set must not grow without bound.
inline constexpr uint64_t kMaxWarnedAudioPaths = 1024;

class AudioSubsystem final : public foundation::runtime::Subsystem, public foundation::scene::ISceneObserver
{
public:
    explicit AudioSubsystem(const AudioEngineSettings& settings) : m_settings(settings) {}
    ~AudioSubsystem() override;

    int32_t UpdateOrder() const override { return foundation::runtime::update_order::kAudio; }
    // Builds the engine on the sound device, or without one when none opens (the engine warns).
    void OnInit() override;
    // Starts watching the scenes (systems ready and destroying).
    void OnReady() override;
    // Detaches every watched scene system and the script record from the engine before it goes.
    void OnShutdown() override;
    void Update(float dt) override;

    void OnSystemsReady(foundation::scene::Scene& scene) override;
    void OnDestroying(foundation::scene::Scene& scene) override;

    struct SceneEntry
    {
        foundation::scene::Scene* scene = nullptr;
        AudioSceneSystem* system = nullptr;
    };
    foundation::core::Span<const SceneEntry> Systems() const noexcept
    {
        return foundation::core::Span<const SceneEntry>(m_scenes.Data(), m_scenes.Size());
    }

    AudioEngine* Engine() const noexcept { return m_engine.Get(); }
    const AudioEngineSettings& Settings() const noexcept { return m_settings; }

    // Publishes this context's own runtime record (made on its first call, updated by later ones);
    // records of contexts that have gone are released.
    void ExposeToScript(foundation::script::IScriptContext& context, foundation::resource::ResourceManager* resources);
    uint64_t ScriptRecordCount() const noexcept { return m_scriptRecords.Size(); }

    // The run's group, made on first request; 0 for a null run or without an engine.
    uint64_t RunGroupFor(const void* run);
    // Never creates: 0 for a run without a group.
    uint64_t FindRunGroup(const void* run) const noexcept;
    // Null runs are always heard; with a focus and hear-all off only the focused run is.
    bool IsRunAudible(const void* run) const noexcept;
    void SetFocusedRun(const void* run);
    const void* FocusedRun() const noexcept { return m_focusedRun; }
    void SetHearAllRuns(bool hearAll);
    bool HearAllRuns() const noexcept { return m_hearAllRuns; }
    void ApplyRunAudibility();
    void SetRunPaused(const void* run, bool paused);
    // Fades the run's voices out over `fadeSeconds` (negative counts as 0) and releases its group
    // 0.05 s after the fade; ending the focused run lifts the focus.
    void EndRun(const void* run, float fadeSeconds);
    void ReapEndedRuns(float dt);
    uint64_t RunCount() const noexcept { return m_runs.Size(); }

    // One-shots of loaded resources; the invalid handle when nothing plays. A clip started again
    // while its recent voice lives returns that voice; every cue play starts its own voice, and one
    // cue's picks (no-repeat, sequence) are shared by every caller of this subsystem.
    VoiceHandle PlayOneShot(const foundation::core::RefPtr<AudioClip>& clip, AudioBus bus, float volume, float pitch,
                            uint64_t runGroup);
    VoiceHandle PlayOneShot3D(const foundation::core::RefPtr<AudioClip>& clip, foundation::core::Float3 position,
                              const AudioPlayParams& params);
    VoiceHandle PlayCueOneShot(const foundation::core::RefPtr<SoundCue>& cue, AudioBus bus, uint64_t runGroup);
    VoiceHandle PlayCueOneShot3D(const foundation::core::RefPtr<SoundCue>& cue, foundation::core::Float3 position,
                                 const AudioPlayParams& params);
    VoiceHandle PlayCueResolved(const foundation::core::RefPtr<SoundCue>& cue, AudioPlayParams params);
    VoiceHandle PlayMusic(const foundation::core::RefPtr<AudioClip>& clip, float crossFadeSeconds, float volume,
                          uint64_t runGroup);
    void StopMusic(float fadeSeconds, uint64_t runGroup);
    void Stop(VoiceHandle voice);
    bool IsPlaying(VoiceHandle voice) const noexcept;
    void SetBusVolume(AudioBus bus, float volume);
    float BusVolume(AudioBus bus) const noexcept;
    uint64_t EndingRunCount() const noexcept { return m_endingRuns.Size(); }
    // Cues with remembered picks; an entry goes at the first update after its cue is released.
    uint64_t CueStateCount() const noexcept { return m_cueStates.Size(); }

    // What this subsystem last gave engine listener `index` (below 4): its pose and enabled flag.
    struct AppliedListener
    {
        AudioListenerPose pose;
        bool enabled = true;
        bool posed = false; // a pose was ever given
    };
    const AppliedListener& ListenerApplied(uint32_t index) const noexcept { return m_applied[index & 3u]; }

    // By asset id: null unless the id names an instance of the asset type that this call plays and
    // its product binds to that run-time type. The nil id is null without a warning.
    foundation::core::RefPtr<AudioClip> ClipById(foundation::resource::ResourceManager& resources,
                                                 const foundation::core::Guid& id);
    foundation::core::RefPtr<SoundCue> CueById(foundation::resource::ResourceManager& resources,
                                               const foundation::core::Guid& id);
    bool IsAudioOfType(foundation::resource::ResourceManager& resources, const foundation::core::Guid& id,
                       foundation::core::StringView typeName);
    // By content path ("group/.../name"); a path ending in "/" names nothing.
    ResolvedAudioContent ResolveContentPath(foundation::resource::ResourceManager& resources,
                                            foundation::core::StringView path);
    VoiceHandle PlayOneShotByPath(foundation::resource::ResourceManager& resources, foundation::core::StringView path,
                                  AudioBus bus, uint64_t runGroup);
    VoiceHandle PlayOneShot3DByPath(foundation::resource::ResourceManager& resources,
                                    foundation::core::StringView path, foundation::core::Float3 position,
                                    uint64_t runGroup);
    VoiceHandle PlayCueByPath(foundation::resource::ResourceManager& resources, foundation::core::StringView path,
                              AudioBus bus, uint64_t runGroup);
    VoiceHandle PlayMusicByPath(foundation::resource::ResourceManager& resources, foundation::core::StringView path,
                                float crossFadeSeconds, uint64_t runGroup);
    // One Warning per key for the life of the subsystem, the key quoted escaped; past
    // kMaxWarnedAudioPaths keys one last Warning says the rest are suppressed.
    void WarnPathOnce(foundation::core::StringView key, foundation::core::StringView reason);

private:
    struct RunEntry
    {
        const void* run = nullptr;
        uint64_t group = 0;
    };
    struct CueOneShotState
    {
        int lastIndex = -1;
        uint32_t sequence = 0;
        ObjectWatch cue; // keeps the key's address from naming a newer cue
    };
    struct ScriptRecord
    {
        foundation::script::IScriptContext* context = nullptr;
        ObjectWatch watch;
        AudioScriptRuntime runtime;
    };
    struct EndingRun
    {
        uint64_t group = 0;
        float remaining = 0.0f;
    };
    bool RunMuted(const void* run) const noexcept { return run && !IsRunAudible(run); }
    void UpdateListeners();
    // The scene whose camera stood in for listener 0, or null when none did.
    const SceneEntry* ApplyCameraListener();
    void ApplyListener(uint32_t index, const AudioListenerPose& pose);
    void EnableListener(uint32_t index, bool enabled);
    // The cue's variant for the next one-shot or music play, lastIndex updated; -1 for none.
    int PickCueVariant(const foundation::core::RefPtr<SoundCue>& cue, foundation::audio::SoundCuePick& pick);
    VoiceHandle PlayResolvedPath(foundation::resource::ResourceManager& resources, foundation::core::StringView path,
                                 AudioPlayParams params);
    void ReleaseGoneCueStates();
    void ReleaseGoneScriptRecords();
    void Unwatch();
    static uint64_t ResolveRunGroup(void* self, const void* run);

    AudioEngineSettings m_settings;
    foundation::core::UniquePtr<AudioEngine> m_engine;
    foundation::core::Array<SceneEntry> m_scenes;
    foundation::core::Random m_random{0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull};
    foundation::core::HashMap<const SoundCue*, CueOneShotState> m_cueStates;
    foundation::core::Array<foundation::core::UniquePtr<ScriptRecord>> m_scriptRecords;
    foundation::core::Array<RunEntry> m_runs;
    foundation::core::Array<EndingRun> m_endingRuns;
    const void* m_focusedRun = nullptr;
    bool m_hearAllRuns = false;
    foundation::core::HashMap<foundation::core::String, bool> m_warnedPaths;
    bool m_warnedPathsFull = false;
    AppliedListener m_applied[4];
    engine::scene::SceneLifecycleWatch m_sceneWatch;
};

} // namespace engine::audio
