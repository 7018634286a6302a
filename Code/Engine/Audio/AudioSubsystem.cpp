#include "Engine/Audio/AudioSubsystem.h"

#include "Engine/Audio/AudioSceneSystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Script/ScriptContext.h"

namespace engine::audio {

namespace core = foundation::core;
namespace fs = foundation::scene;

AudioSubsystem::~AudioSubsystem() = default;

void AudioSubsystem::OnInit()
{
    core::IAllocator& allocator = core::DefaultAllocator();
    m_engine = core::UniquePtr<AudioEngine>(allocator.New<AudioEngine>(allocator, m_settings), &allocator);
}

void AudioSubsystem::OnReady()
{
    m_sceneWatch.Start(GetContext(), this);
}

void AudioSubsystem::Unwatch()
{
    m_sceneWatch.Stop();
}

void AudioSubsystem::OnShutdown()
{
    Unwatch();
    // Scenes may outlive the context's shutdown (the application clears them later); their systems
    // must not keep the address of the engine that goes away here.
    for (const SceneEntry& entry : m_scenes)
    {
        entry.system->SetEngine(nullptr);
        entry.system->SetRunGroupResolver(nullptr, nullptr);
    }
    m_scenes.Clear();
    m_runtime.audio = nullptr;
    m_runtime.resources = nullptr;
    m_runs.Clear();
    m_endingRuns.Clear();
    m_cueStates.Clear();
    m_focusedRun = nullptr;
    m_engine = core::UniquePtr<AudioEngine>();
}

void AudioSubsystem::OnSystemsReady(fs::Scene& scene)
{
    AudioSceneSystem* system = scene.GetSystem<AudioSceneSystem>();
    if (!system)
        return;
    system->SetEngine(m_engine.Get());
    system->SetRunGroupResolver(&AudioSubsystem::ResolveRunGroup, this);
    m_scenes.PushBack(SceneEntry{&scene, system});
}

void AudioSubsystem::OnDestroying(fs::Scene& scene)
{
    for (uint64_t i = 0; i < m_scenes.Size(); ++i)
    {
        if (m_scenes[i].scene != &scene)
            continue;
        m_scenes.RemoveAt(i);
        return;
    }
}

uint64_t AudioSubsystem::ResolveRunGroup(void* self, const void* run)
{
    return static_cast<AudioSubsystem*>(self)->RunGroupFor(run);
}

void AudioSubsystem::Update(float dt)
{
    if (!m_engine)
        return;
    ReapEndedRuns(dt);
    UpdateListeners();
    m_engine->Update(dt);
}

void AudioSubsystem::UpdateListeners()
{
    const uint32_t count = m_engine->ListenerCount();
    uint32_t next = 0;
    for (const SceneEntry& entry : m_scenes)
    {
        if (!entry.system->Started() || next >= count || !IsRunAudible(entry.scene->Run()))
            continue;
        for (const AudioListenerPose& pose : entry.system->ListenerPoses())
        {
            if (next >= count)
                break;
            m_engine->SetListenerTransformIndexed(next, pose.position, pose.forward, pose.up, pose.velocity);
            m_engine->SetListenerEnabled(next, true);
            ++next;
        }
    }
    // Without any pose listener 0 keeps its last pose; only the extra listeners fall silent.
    if (next == 0)
        next = 1;
    for (uint32_t i = next; i < count; ++i)
        m_engine->SetListenerEnabled(i, false);
}

void AudioSubsystem::ExposeToScript(foundation::script::IScriptContext& context,
                                    foundation::resource::ResourceManager* resources)
{
    m_runtime.audio = this;
    m_runtime.resources = resources;
    context.SetService(u8"audio.runtime", &m_runtime);
}

uint64_t AudioSubsystem::FindRunGroup(const void* run) const noexcept
{
    for (const RunEntry& entry : m_runs)
        if (entry.run == run)
            return entry.group;
    return 0;
}

uint64_t AudioSubsystem::RunGroupFor(const void* run)
{
    if (!run || !m_engine)
        return 0;
    for (const RunEntry& entry : m_runs)
        if (entry.run == run)
            return entry.group;
    const uint64_t group = m_engine->CreateRunGroup();
    m_runs.PushBack(RunEntry{run, group});
    m_engine->SetRunGroupMuted(group, RunMuted(run));
    return group;
}

bool AudioSubsystem::IsRunAudible(const void* run) const noexcept
{
    return !run || m_hearAllRuns || !m_focusedRun || run == m_focusedRun;
}

void AudioSubsystem::ApplyRunAudibility()
{
    if (!m_engine)
        return;
    for (const RunEntry& entry : m_runs)
        m_engine->SetRunGroupMuted(entry.group, RunMuted(entry.run));
}

void AudioSubsystem::SetFocusedRun(const void* run)
{
    m_focusedRun = run;
    ApplyRunAudibility();
}

void AudioSubsystem::SetHearAllRuns(bool hearAll)
{
    m_hearAllRuns = hearAll;
    ApplyRunAudibility();
}

void AudioSubsystem::SetRunPaused(const void* run, bool paused)
{
    const uint64_t group = FindRunGroup(run);
    if (group != 0 && m_engine)
        m_engine->SetRunGroupPaused(group, paused);
}

void AudioSubsystem::EndRun(const void* run, float fadeSeconds)
{
    for (uint64_t i = 0; i < m_runs.Size(); ++i)
    {
        if (m_runs[i].run != run)
            continue;
        if (m_engine)
        {
            m_engine->StopRunGroup(m_runs[i].group, fadeSeconds);
            m_endingRuns.PushBack(EndingRun{m_runs[i].group, fadeSeconds + 0.05f});
        }
        m_runs.RemoveAt(i);
        break;
    }
    if (run && run == m_focusedRun)
    {
        m_focusedRun = nullptr;
        ApplyRunAudibility();
    }
}

void AudioSubsystem::ReapEndedRuns(float dt)
{
    for (uint64_t i = m_endingRuns.Size(); i-- > 0;)
    {
        m_endingRuns[i].remaining -= dt;
        if (m_endingRuns[i].remaining > 0.0f)
            continue;
        if (m_engine)
            m_engine->DestroyRunGroup(m_endingRuns[i].group);
        m_endingRuns.RemoveAt(i);
    }
}

VoiceHandle AudioSubsystem::PlayOneShot(const core::RefPtr<AudioClip>& clip, AudioBus bus, float volume, float pitch,
                                        uint64_t runGroup)
{
    if (!m_engine)
        return VoiceHandle{};
    AudioPlayParams params;
    params.bus = bus;
    params.volume = volume;
    params.pitch = pitch;
    params.runGroup = runGroup;
    return m_engine->Play(clip, params);
}

VoiceHandle AudioSubsystem::PlayOneShot3D(const core::RefPtr<AudioClip>& clip, core::Float3 position,
                                          const AudioPlayParams& params)
{
    if (!m_engine)
        return VoiceHandle{};
    AudioPlayParams placed = params;
    placed.spatial = true;
    placed.position = position;
    return m_engine->Play(clip, placed);
}

VoiceHandle AudioSubsystem::PlayCueOneShot(const core::RefPtr<SoundCue>& cue, AudioBus bus, uint64_t runGroup)
{
    AudioPlayParams params;
    params.bus = bus;
    params.runGroup = runGroup;
    return PlayCueResolved(cue, std::move(params));
}

VoiceHandle AudioSubsystem::PlayCueOneShot3D(const core::RefPtr<SoundCue>& cue, core::Float3 position,
                                             const AudioPlayParams& params)
{
    AudioPlayParams placed = params;
    placed.spatial = true;
    placed.position = position;
    return PlayCueResolved(cue, std::move(placed));
}

VoiceHandle AudioSubsystem::PlayCueResolved(const core::RefPtr<SoundCue>& cue, AudioPlayParams params)
{
    if (!m_engine || !cue)
        return VoiceHandle{};
    CueOneShotState* state = m_cueStates.Find(cue.Get());
    if (!state)
        state = &m_cueStates.InsertOrAssign(cue.Get(), CueOneShotState{});
    const foundation::audio::SoundCuePick pick =
        foundation::audio::ResolveSoundCue(*cue, m_random, state->lastIndex, state->sequence);
    if (pick.index < 0)
        return VoiceHandle{};
    state->lastIndex = pick.index;
    params.volume *= pick.volume;
    params.pitch *= pick.pitch;
    params.dedupe = false;
    return m_engine->Play(cue->variants[uint64_t(pick.index)].clip, params);
}

VoiceHandle AudioSubsystem::PlayMusic(const core::RefPtr<AudioClip>& clip, float crossFadeSeconds, float volume,
                                      uint64_t runGroup)
{
    return m_engine ? m_engine->PlayMusic(clip, crossFadeSeconds, volume, runGroup) : VoiceHandle{};
}

void AudioSubsystem::StopMusic(float fadeSeconds, uint64_t runGroup)
{
    if (m_engine)
        m_engine->StopMusic(fadeSeconds, runGroup);
}

void AudioSubsystem::Stop(VoiceHandle voice)
{
    if (m_engine)
        m_engine->Stop(voice);
}

bool AudioSubsystem::IsPlaying(VoiceHandle voice) const noexcept
{
    return m_engine && m_engine->IsPlaying(voice);
}

void AudioSubsystem::SetBusVolume(AudioBus bus, float volume)
{
    if (m_engine)
        m_engine->SetBusVolume(bus, volume);
}

float AudioSubsystem::BusVolume(AudioBus bus) const noexcept
{
    return m_engine ? m_engine->BusVolume(bus) : 0.0f;
}

} // namespace engine::audio
