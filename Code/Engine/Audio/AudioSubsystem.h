#pragma once

// AudioSubsystem: the audio engine's owner in the runtime context (update order -100). The engine
// exists from OnInit to OnShutdown; Engine() is null outside that span. It connects every scene's
// audio system to the engine and to its game run's group, keeps one run group per run key (muting
// the runs that are not heard), and feeds the engine's listeners from the audible scenes' listener
// poses each frame. Scripts reach the subsystem through the service "audio.runtime". Main thread only.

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

// The record behind "audio.runtime".
struct AudioScriptRuntime
{
    AudioSubsystem* audio = nullptr;
    foundation::resource::ResourceManager* resources = nullptr;
};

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

    // Publishes the runtime record on the context; the latest resource manager given is the one
    // every context reads.
    void ExposeToScript(foundation::script::IScriptContext& context, foundation::resource::ResourceManager* resources);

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
    };
    struct EndingRun
    {
        uint64_t group = 0;
        float remaining = 0.0f;
    };
    bool RunMuted(const void* run) const noexcept { return run && !IsRunAudible(run); }
    void UpdateListeners();
    void Unwatch();
    static uint64_t ResolveRunGroup(void* self, const void* run);

    AudioEngineSettings m_settings;
    foundation::core::UniquePtr<AudioEngine> m_engine;
    foundation::core::Array<SceneEntry> m_scenes;
    foundation::core::Random m_random{0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull};
    foundation::core::HashMap<const SoundCue*, CueOneShotState> m_cueStates;
    AudioScriptRuntime m_runtime;
    foundation::core::Array<RunEntry> m_runs;
    foundation::core::Array<EndingRun> m_endingRuns;
    const void* m_focusedRun = nullptr;
    bool m_hearAllRuns = false;
    engine::scene::SceneLifecycleWatch m_sceneWatch;
};

} // namespace engine::audio
