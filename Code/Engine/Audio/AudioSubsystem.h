#pragma once

// AudioSubsystem: the audio engine's owner in the runtime context (update order -100). The engine
// exists from OnInit to OnShutdown; Engine() is null outside that span. Each frame the engine is
// updated by the frame time and the run groups' fades move on. Scripts reach the subsystem through
// the service "audio.runtime". Main thread only.

#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Runtime/Subsystem.h"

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
using foundation::audio::AudioEngineSettings;
using foundation::audio::kFixedBusCount;

class AudioSubsystem;

// The record behind "audio.runtime".
struct AudioScriptRuntime
{
    AudioSubsystem* audio = nullptr;
    foundation::resource::ResourceManager* resources = nullptr;
};

class AudioSubsystem final : public foundation::runtime::Subsystem
{
public:
    explicit AudioSubsystem(const AudioEngineSettings& settings) : m_settings(settings) {}
    ~AudioSubsystem() override;

    int32_t UpdateOrder() const override { return foundation::runtime::update_order::kAudio; }
    // Builds the engine on the sound device, or without one when none opens (the engine warns).
    void OnInit() override;
    void OnShutdown() override;
    void Update(float dt) override;

    AudioEngine* Engine() const noexcept { return m_engine.Get(); }
    const AudioEngineSettings& Settings() const noexcept { return m_settings; }

    // Publishes the runtime record on the context; the latest resource manager given is the one
    // every context reads.
    void ExposeToScript(foundation::script::IScriptContext& context, foundation::resource::ResourceManager* resources);

    // One group record per game run, named by its run key, created on first use; null keys have none.
    void BeginRun(const void* runKey);
    bool HasRun(const void* runKey) const noexcept;
    // Stops a run's group: it fades over `fadeSeconds` (0 or less: at once) and is released by the
    // Update that finishes the fade. Nothing for a run without a group.
    void EndRun(const void* runKey, float fadeSeconds);
    bool IsRunEnding(const void* runKey) const noexcept;
    uint64_t RunCount() const noexcept { return m_runs.Size(); }

private:
    struct RunGroup
    {
        const void* key = nullptr;
        bool ending = false;
        float fadeLeft = 0.0f;
    };
    const RunGroup* FindRun(const void* runKey) const noexcept;
    void AdvanceRuns(float dt);

    AudioEngineSettings m_settings;
    foundation::core::UniquePtr<AudioEngine> m_engine;
    AudioScriptRuntime m_runtime;
    foundation::core::Array<RunGroup> m_runs;
};

} // namespace engine::audio
