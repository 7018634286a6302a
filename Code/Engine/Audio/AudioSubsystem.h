#pragma once

// AudioSubsystem: the audio engine's owner in the runtime context (update order -100). The engine
// exists from OnInit to OnShutdown; Engine() is null outside that span. Each frame the engine's fades
// move on by the frame time. Scripts reach the subsystem through the service "audio.runtime".
// Main thread only.

#include "Engine/Audio/AudioEngine.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Runtime/Subsystem.h"

namespace foundation::script {
class IScriptContext;
}
namespace foundation::resource {
class ResourceManager;
}

namespace engine::audio {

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
    void OnInit() override;
    void OnShutdown() override;
    void Update(float dt) override;

    AudioEngine* Engine() const noexcept { return m_engine.Get(); }
    const AudioEngineSettings& Settings() const noexcept { return m_settings; }

    // Publishes the runtime record on the context; the latest resource manager given is the one
    // every context reads.
    void ExposeToScript(foundation::script::IScriptContext& context, foundation::resource::ResourceManager* resources);
    // Stops a game run's audio group and releases it after the fade; nothing without an engine.
    void EndRun(const void* runKey, float fadeSeconds);

private:
    AudioEngineSettings m_settings;
    foundation::core::UniquePtr<AudioEngine> m_engine;
    AudioScriptRuntime m_runtime;
};

} // namespace engine::audio
