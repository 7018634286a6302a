#include "Engine/Audio/AudioSubsystem.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Script/ScriptContext.h"

namespace engine::audio {

namespace core = foundation::core;

AudioSubsystem::~AudioSubsystem() = default;

void AudioSubsystem::OnInit()
{
    core::IAllocator& allocator = core::DefaultAllocator();
    m_engine = core::UniquePtr<AudioEngine>(allocator.New<AudioEngine>(m_settings), &allocator);
    core::Logf(core::LogLevel::Info, u8"Audio", u8"audio engine started headless ({} voices, {} Hz): no sound device is opened",
               m_settings.maxVoices, m_settings.sampleRate);
}

void AudioSubsystem::OnShutdown()
{
    m_engine = core::UniquePtr<AudioEngine>();
}

void AudioSubsystem::Update(float dt)
{
    if (m_engine)
        m_engine->Advance(dt);
}

void AudioSubsystem::ExposeToScript(foundation::script::IScriptContext& context,
                                    foundation::resource::ResourceManager* resources)
{
    m_runtime.audio = this;
    m_runtime.resources = resources;
    context.SetService(u8"audio.runtime", &m_runtime);
}

void AudioSubsystem::EndRun(const void* runKey, float fadeSeconds)
{
    if (m_engine)
        m_engine->EndRun(runKey, fadeSeconds);
}

} // namespace engine::audio
