#include "Engine/Audio/AudioSubsystem.h"

#include "Foundation/Script/ScriptContext.h"

namespace engine::audio {

namespace core = foundation::core;

AudioSubsystem::~AudioSubsystem() = default;

void AudioSubsystem::OnInit()
{
    core::IAllocator& allocator = core::DefaultAllocator();
    m_engine = core::UniquePtr<AudioEngine>(allocator.New<AudioEngine>(allocator, m_settings), &allocator);
}

void AudioSubsystem::OnShutdown()
{
    m_engine = core::UniquePtr<AudioEngine>();
    m_runs.Clear();
}

void AudioSubsystem::Update(float dt)
{
    if (!m_engine)
        return;
    AdvanceRuns(dt);
    m_engine->Update(dt);
}

void AudioSubsystem::ExposeToScript(foundation::script::IScriptContext& context,
                                    foundation::resource::ResourceManager* resources)
{
    m_runtime.audio = this;
    m_runtime.resources = resources;
    context.SetService(u8"audio.runtime", &m_runtime);
}

const AudioSubsystem::RunGroup* AudioSubsystem::FindRun(const void* runKey) const noexcept
{
    for (const RunGroup& run : m_runs)
        if (run.key == runKey)
            return &run;
    return nullptr;
}

void AudioSubsystem::BeginRun(const void* runKey)
{
    if (!m_engine || !runKey || FindRun(runKey))
        return;
    m_runs.PushBack(RunGroup{runKey, false, 0.0f});
}

bool AudioSubsystem::HasRun(const void* runKey) const noexcept
{
    return FindRun(runKey) != nullptr;
}

void AudioSubsystem::EndRun(const void* runKey, float fadeSeconds)
{
    for (uint64_t i = 0; i < m_runs.Size(); ++i)
    {
        RunGroup& run = m_runs[i];
        if (run.key != runKey)
            continue;
        if (!(fadeSeconds > 0.0f))
        {
            m_runs.RemoveAt(i);
            return;
        }
        // A second end never lengthens a fade already under way.
        if (!run.ending || fadeSeconds < run.fadeLeft)
            run.fadeLeft = fadeSeconds;
        run.ending = true;
        return;
    }
}

bool AudioSubsystem::IsRunEnding(const void* runKey) const noexcept
{
    const RunGroup* run = FindRun(runKey);
    return run && run->ending;
}

void AudioSubsystem::AdvanceRuns(float dt)
{
    for (uint64_t i = 0; i < m_runs.Size();)
    {
        RunGroup& run = m_runs[i];
        if (run.ending)
        {
            run.fadeLeft -= dt;
            if (run.fadeLeft <= 0.0f)
            {
                m_runs.RemoveAt(i);
                continue;
            }
        }
        ++i;
    }
}

} // namespace engine::audio
