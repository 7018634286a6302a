// AudioSceneSystem: plays a scene's audio sources through the audio engine, follows their entities
// every frame (with a velocity for Doppler), stops the voices of entities that go inactive or
// away, collects the listener poses and weighs the reverb zones at the primary listener. All
// voices of a scene play in one scene group of the engine, created at the scene's start, paused
// while the scene's time stands still, destroyed at its stop.
//
// A source whose clip or cue reference is still loading waits (pendingPlay) and starts in the first
// update where it has arrived; a play before the scene starts waits for the start; a play after the
// stop is refused.
//
// Threads: main thread.
#pragma once

#include "Engine/Audio/AudioComponents.h"
#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Scene/System.h"

#include <cstdint>

namespace engine::audio {

using foundation::audio::AudioEngine;

struct AudioListenerPose
{
    core::Float3 position{0.0f, 0.0f, 0.0f};
    core::Float3 forward{0.0f, 0.0f, 0.0f};
    core::Float3 up{0.0f, 0.0f, 0.0f};
    core::Float3 velocity{0.0f, 0.0f, 0.0f};
};

class AudioSceneSystem final : public foundation::scene::SceneSystem
{
public:
    // The run group of a scene's run key (Scene::Run).
    using RunGroupResolver = uint64_t (*)(void* context, const void* runKey);

    void SetEngine(AudioEngine* engine) noexcept { m_engine = engine; }
    AudioEngine* Engine() const noexcept { return m_engine; }
    void SetRunGroupResolver(RunGroupResolver resolver, void* context) noexcept
    {
        m_resolver = resolver;
        m_resolverContext = context;
    }

    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }
    void OnSceneStarted() override;
    void OnSceneStopped() override;
    void OnUpdate(foundation::scene::ScenePhase phase, float dt) override;

    // Starts the source's voice (a running one is stopped first). Before the scene's start it marks
    // the source to start with the scene; after the stop it is refused. The invalid handle when
    // nothing started.
    VoiceHandle PlayComponent(AudioSourceComponent& source, foundation::scene::EntityHandle entity);
    void Stop(AudioSourceComponent& source);
    void SetPaused(AudioSourceComponent& source, bool paused);
    void SetVolume(AudioSourceComponent& source, float volume, float fadeSeconds);
    void SetPitch(AudioSourceComponent& source, float pitch, float fadeSeconds);
    bool IsPlaying(const AudioSourceComponent& source) const;
    // The voice of a source that goes away ends with the default fade.
    void OnSourceDestroyed(AudioSourceComponent& source);

    bool Started() const noexcept { return m_started; }
    uint64_t SceneGroup() const noexcept { return m_sceneGroup; }
    bool ListenerValid() const noexcept { return m_listenerValid; }
    core::Float3 ListenerPosition() const noexcept { return m_primary.position; }
    core::Float3 ListenerForward() const noexcept { return m_primary.forward; }
    core::Float3 ListenerUp() const noexcept { return m_primary.up; }
    core::Float3 ListenerVelocity() const noexcept { return m_primary.velocity; }
    core::Span<const AudioListenerPose> ListenerPoses() const noexcept
    {
        return core::Span<const AudioListenerPose>(m_listenerPoses.Data(), m_listenerPoses.Size());
    }
    // The reverb parameters of the last audible update.
    const foundation::audio::AudioReverbParams& LastReverb() const noexcept { return m_reverb; }
    core::Float3 EntityPosition(foundation::scene::EntityHandle entity) const;

private:
    enum class ClipChoice : uint8_t
    {
        Ready,
        Loading,
        Missing,
    };
    ClipChoice ChooseClip(AudioSourceComponent& source, core::RefPtr<foundation::audio::AudioClip>& clip, float& pitch,
                          float& volume);
    VoiceHandle StartVoice(AudioSourceComponent& source, foundation::scene::EntityHandle entity);
    void UpdateSources(float dt);
    void UpdateListeners(float dt);
    void UpdateReverb();

    foundation::scene::Scene* m_scene = nullptr;
    AudioEngine* m_engine = nullptr;
    RunGroupResolver m_resolver = nullptr;
    void* m_resolverContext = nullptr;
    core::Random m_random;
    bool m_started = false;
    bool m_stopped = false;
    bool m_audible = false;
    uint64_t m_sceneGroup = 0;
    bool m_listenerValid = false;
    AudioListenerPose m_primary;
    core::Array<AudioListenerPose> m_listenerPoses;
    foundation::audio::AudioReverbParams m_reverb{0.6f, 0.4f, 0.0f, -1.0f};
};

} // namespace engine::audio
