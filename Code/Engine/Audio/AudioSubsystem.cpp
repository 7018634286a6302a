/*
 * Ties scenes, game runs and play requests to one audio engine and cleans up after whichever of
 * them goes first. Scene notifications fill m_scenes, which the per-frame update walks to place
 * the engine's listeners; runs are opaque addresses mapped to engine groups. A play request
 * narrows in steps: a path or id is checked against the content database, bound to a clip or cue,
 * a cue is reduced to one variant, and the resulting clip goes to the engine. The engine lives
 * only from OnInit to OnShutdown, so the play calls test for it and give back an invalid handle
 * without it.
 */
#include "Engine/Audio/AudioSubsystem.h"

#include "Engine/Audio/AudioSceneSystem.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptContext.h"

#include <cmath>

namespace engine::audio {

namespace core = foundation::core;
namespace fs = foundation::scene;

namespace {

// A matrix row as a unit vector; a row too short to have a direction gives zero.
core::Float3 UnitRow(const core::Float4x4& m, int row, float sign)
{
    const float x = m.m[row][0];
    const float y = m.m[row][1];
    const float z = m.m[row][2];
    const float squared = x * x + y * y + z * z;
    // The limit applies to the squared length, so rows shorter than about 1e-6 count as having no
    // direction; this also keeps the division below away from zero.
    if (squared <= 1e-12f)
        return core::Float3{0.0f, 0.0f, 0.0f};
    // Folding the sign into the scale normalises and flips in one step: row (0, 0, 2) with sign -1
    // gives scale -0.5 and the result (0, 0, -1).
    const float scale = sign / std::sqrt(squared);
    return core::Float3{x * scale, y * scale, z * scale};
}

} // namespace

AudioSubsystem::~AudioSubsystem()
{
    // A context may outlive the subsystem: it must not keep the address of a record freed here. Only
    // a context known to live is touched; one made without MakeRef is its owner's to keep in order.
    for (const core::UniquePtr<ScriptRecord>& record : m_scriptRecords)
        if (record->watch.Watched() && record->watch.Alive())
            record->context->SetService(kAudioRuntimeService, nullptr);
}

void AudioSubsystem::OnInit()
{
    core::IAllocator& allocator = core::DefaultAllocator();
    m_engine = core::UniquePtr<AudioEngine>(allocator.New<AudioEngine>(allocator, m_settings), &allocator);
}

void AudioSubsystem::OnReady()
{
    // The engine must exist before watching starts, because OnSystemsReady hands its address to
    // each scene's audio system.
    m_sceneWatch.Start(GetContext(), this);
}

void AudioSubsystem::Unwatch()
{
    m_sceneWatch.Stop();
}

void AudioSubsystem::OnShutdown()
{
    // Watching ends first, so that no scene is added to m_scenes while the list is being taken
    // apart.
    Unwatch();
    // Scenes may outlive the context's shutdown (the application clears them later); their systems
    // must not keep the address of the engine that goes away here.
    for (const SceneEntry& entry : m_scenes)
    {
        entry.system->SetEngine(nullptr);
        // The resolver was registered with this subsystem's address, so it has to go along with
        // the engine pointer.
        entry.system->SetRunGroupResolver(nullptr, nullptr);
    }
    m_scenes.Clear();
    ReleaseGoneScriptRecords();
    // Surviving records are emptied, not removed: their contexts still hold the address of this
    // runtime field as a service, and scripts must find nulls there instead of freed memory.
    for (const core::UniquePtr<ScriptRecord>& record : m_scriptRecords)
        record->runtime = AudioScriptRuntime{};
    m_runs.Clear();
    m_endingRuns.Clear();
    m_cueStates.Clear();
    m_focusedRun = nullptr;
    // The engine goes last, after the scene systems and script records have let go of it; from
    // here on the null test in the play calls turns them into no-ops.
    m_engine = core::UniquePtr<AudioEngine>();
}

void AudioSubsystem::OnSystemsReady(fs::Scene& scene)
{
    // A scene without an audio system gets no entry, and OnDestroying then simply finds nothing to
    // remove for it.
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
        // Removal shifts the indices, so the loop ends here instead of going on with a stale one.
        m_scenes.RemoveAt(i);
        return;
    }
}

uint64_t AudioSubsystem::ResolveRunGroup(void* self, const void* run)
{
    // The callback is a plain function pointer, so the subsystem travels as the untyped first
    // argument. Asking through it creates the run's group if there is none yet.
    return static_cast<AudioSubsystem*>(self)->RunGroupFor(run);
}

void AudioSubsystem::Update(float dt)
{
    if (!m_engine)
        return;
    // Order matters in this sequence: finished groups go first, and listeners are placed before
    // the engine update so that it works with this frame's poses and not the previous ones.
    ReapEndedRuns(dt);
    UpdateListeners();
    ReleaseGoneCueStates();
    ReleaseGoneScriptRecords();
    m_engine->Update(dt);
}

void AudioSubsystem::ApplyListener(uint32_t index, const AudioListenerPose& pose)
{
    m_engine->SetListenerTransformIndexed(index, pose.position, pose.forward, pose.up, pose.velocity);
    // The mirror read by ListenerApplied has four slots. A higher index still reaches the engine
    // but is not recorded.
    if (index < 4)
    {
        m_applied[index].pose = pose;
        m_applied[index].posed = true;
    }
    // Enabling follows the pose, so a listener that was switched off in an earlier frame comes
    // back at its new place.
    EnableListener(index, true);
}

void AudioSubsystem::EnableListener(uint32_t index, bool enabled)
{
    m_engine->SetListenerEnabled(index, enabled);
    if (index < 4)
        m_applied[index].enabled = enabled;
}

void AudioSubsystem::UpdateListeners()
{
    const uint32_t count = m_engine->ListenerCount();
    // The next free engine listener. Scenes fill the slots in the order of m_scenes: with four
    // listeners, a scene with three poses takes 0 to 2, and a following scene with two poses gets
    // slot 3 while its second pose is dropped.
    uint32_t next = 0;
    bool anyScenePose = false;
    for (const SceneEntry& entry : m_scenes)
    {
        if (!entry.system->Started() || next >= count || !IsRunAudible(entry.scene->Run()))
            continue;
        for (const AudioListenerPose& pose : entry.system->ListenerPoses())
        {
            if (next >= count)
                break;
            ApplyListener(next, pose);
            ++next;
        }
        if (!entry.system->ListenerPoses().IsEmpty())
        {
            // A scene gets this far only if a slot was free, so at least one of its poses has been
            // applied when it is marked.
            m_engine->SetSceneListenerPosed(entry.system->SceneGroup(), true);
            anyScenePose = true;
        }
    }
    // Without any pose the first camera stands in; without one either, listener 0 keeps its last
    // pose and only the extra listeners fall silent.
    const SceneEntry* cameraScene = nullptr;
    if (next == 0)
    {
        // Slot 0 is counted as used whether or not a camera is found, which makes the disabling
        // loop below start at 1.
        next = 1;
        if (count > 0)
            cameraScene = ApplyCameraListener();
    }
    for (uint32_t i = next; i < count; ++i)
        EnableListener(i, false);
    // The pointer refers to an element of m_scenes, which stays valid because nothing in this
    // method changes the list.
    if (cameraScene)
        m_engine->SetSceneListenerPosed(cameraScene->system->SceneGroup(), true);
    // A scene without an active listener of its own is heard against the scenes' listeners once
    // there are any, or against its own camera; one with neither has nothing to wait for. One with
    // an active listener waits for that listener's pose (its first update gives it).
    for (const SceneEntry& entry : m_scenes)
    {
        // Audibility is not tested here, so scenes of muted runs are marked as well. Scenes
        // already marked are skipped, and this method only sets the flag, never clears it.
        if (!entry.system->Started() || m_engine->SceneListenerPosed(entry.system->SceneGroup()))
            continue;
        bool ownListener = false;
        if (auto* listeners = entry.scene->GetSystem<AudioListenerManager>())
            for (const AudioListenerComponent& listener : listeners->Components())
                ownListener = ownListener || listener.isActive;
        if (ownListener)
            continue;
        const auto* cameras = entry.scene->GetSystem<engine::render::CameraComponentManager>();
        // With no scene pose this frame, a scene that has a camera stays unmarked until its own
        // camera is the one standing in; a scene with no camera is marked at once.
        if (anyScenePose || !cameras || cameras->ComponentCount() == 0)
            m_engine->SetSceneListenerPosed(entry.system->SceneGroup(), true);
    }
}

const AudioSubsystem::SceneEntry* AudioSubsystem::ApplyCameraListener()
{
    for (const SceneEntry& entry : m_scenes)
    {
        if (!entry.system->Started() || !IsRunAudible(entry.scene->Run()))
            continue;
        const auto* cameras = entry.scene->GetSystem<engine::render::CameraComponentManager>();
        if (!cameras || cameras->ComponentCount() == 0)
            continue;
        // The first started, audible scene with a camera wins, and within it the first camera the
        // manager lists; later ones are not compared.
        const core::Float4x4 m = entry.scene->GetWorldMatrix(cameras->OwnerHandles()[0]);
        AudioListenerPose pose;
        // Translation sits in row 3 and the axes in the rows above it. The camera looks along its
        // negative Z axis, so an identity matrix gives forward (0, 0, -1) and up (0, 1, 0).
        // Velocity keeps its default.
        pose.position = core::Float3{m.m[3][0], m.m[3][1], m.m[3][2]};
        pose.forward = UnitRow(m, 2, -1.0f);
        pose.up = UnitRow(m, 1, 1.0f);
        ApplyListener(0, pose);
        return &entry;
    }
    return nullptr;
}

void AudioSubsystem::ExposeToScript(foundation::script::IScriptContext& context,
                                    foundation::resource::ResourceManager* resources)
{
    // Records of dead contexts must go before the search, because a new context may be allocated
    // at an old one's address and would otherwise match a record whose watch is dead.
    ReleaseGoneScriptRecords();
    ScriptRecord* record = nullptr;
    for (const core::UniquePtr<ScriptRecord>& existing : m_scriptRecords)
        if (existing->context == &context)
            record = existing.Get();
    if (!record)
    {
        core::IAllocator& allocator = core::DefaultAllocator();
        // Each record is a separate heap allocation, so the address given to SetService below
        // stays put when the array grows or elements shift.
        m_scriptRecords.PushBack(core::UniquePtr<ScriptRecord>(allocator.New<ScriptRecord>(), &allocator));
        record = m_scriptRecords.Back().Get();
        record->context = &context;
        record->watch = ObjectWatch(context);
    }
    // Both fields are written on repeated calls too, so a known context can be moved to another
    // resource manager through the same record.
    record->runtime.audio = this;
    record->runtime.resources = resources;
    context.SetService(kAudioRuntimeService, &record->runtime);
}

void AudioSubsystem::ReleaseGoneScriptRecords()
{
    // Walking backwards keeps the unvisited indices valid after a removal, and testing before the
    // decrement ends the unsigned count cleanly, also for an empty array.
    for (uint64_t i = m_scriptRecords.Size(); i-- > 0;)
        if (!m_scriptRecords[i]->watch.Alive())
            m_scriptRecords.RemoveAt(i);
}

void AudioSubsystem::ReleaseGoneCueStates()
{
    for (auto it = m_cueStates.begin(); it != m_cueStates.end();)
    {
        // The key is copied and the iterator advanced before the removal, since the slot is gone
        // afterwards. The key serves only as a lookup value; the cue behind it may already be
        // freed and must not be read.
        const SoundCue* key = it->key;
        const bool gone = !it->value.cue.Alive();
        ++it;
        if (gone)
            m_cueStates.Remove(key); // a removal leaves the other slots where they are
    }
}

uint64_t AudioSubsystem::FindRunGroup(const void* run) const noexcept
{
    for (const RunEntry& entry : m_runs)
        if (entry.run == run)
            return entry.group;
    // Zero stands for no group. A null run ends up here as well, because RunGroupFor never stores
    // one.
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
    // The mute state is set at creation, so a run that first asks for a group while another run
    // has the focus starts out silent without waiting for the next focus change.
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
    // Only runs in m_runs are visited. A run that is fading out has left that list and keeps the
    // mute state it had.
    for (const RunEntry& entry : m_runs)
        m_engine->SetRunGroupMuted(entry.group, RunMuted(entry.run));
}

void AudioSubsystem::SetFocusedRun(const void* run)
{
    // The focused run need not have a group yet; RunGroupFor consults the focus when it makes one.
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
    // A lookup that never creates: pausing a run that has no group does nothing and is not
    // remembered for a group made later.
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
            // The group outlives the fade by a small margin, so its voices can finish: a 0.5 s
            // fade keeps it for 0.55 s of update time.
            m_endingRuns.PushBack(EndingRun{m_runs[i].group, fadeSeconds + 0.05f});
        }
        // The key is freed at once, so a later request for the same run gets a new group while the
        // old one is still fading.
        m_runs.RemoveAt(i);
        break;
    }
    // This sits outside the loop so that the focus is lifted even from a run that never had a
    // group. A focus left on an ended run would keep the other runs muted while hear-all is off.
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
        // Time is taken off before the test: 0.55 s with updates of 0.25 s goes to 0.30, 0.05 and
        // -0.20, so the group is destroyed in the third update.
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
    // The caller's parameters are copied because they are const; spatial and position are
    // overwritten whatever the caller had set there.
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

// The cue must not be null, since it is dereferenced below; both callers test it first.
int AudioSubsystem::PickCueVariant(const core::RefPtr<SoundCue>& cue, foundation::audio::SoundCuePick& pick)
{
    CueOneShotState* state = m_cueStates.Find(cue.Get());
    if (!state)
    {
        CueOneShotState fresh;
        // States are keyed by address, so the watch is what lets ReleaseGoneCueStates drop the
        // entry once the cue has died.
        fresh.cue = ObjectWatch(*cue);
        state = &m_cueStates.InsertOrAssign(cue.Get(), std::move(fresh));
    }
    pick = foundation::audio::ResolveSoundCue(*cue, m_random, state->lastIndex, state->sequence);
    // A pick that yields no variant leaves the remembered index alone, so the next valid pick
    // still sees the last variant chosen.
    if (pick.index >= 0)
        state->lastIndex = pick.index;
    return pick.index;
}

VoiceHandle AudioSubsystem::PlayCueResolved(const core::RefPtr<SoundCue>& cue, AudioPlayParams params)
{
    // Testing the engine before the pick means that a call which cannot play uses up no random
    // draw and leaves the cue's state as it was.
    if (!m_engine || !cue)
        return VoiceHandle{};
    foundation::audio::SoundCuePick pick;
    if (PickCueVariant(cue, pick) < 0)
        return VoiceHandle{};
    // The pick scales the caller's values and does not replace them: volume 0.5 with a picked 0.8
    // plays at 0.4.
    params.volume *= pick.volume;
    params.pitch *= pick.pitch;
    // With dedupe on, picking the same variant twice in quick succession could return the earlier
    // voice instead of starting a new one.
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

void AudioSubsystem::WarnPathOnce(core::StringView key, core::StringView reason)
{
    // The flag is tested first, so once the limit is hit no string is built for the lookup. Only
    // the key counts: a path that later fails for a different reason is not logged again.
    if (m_warnedPathsFull || m_warnedPaths.Contains(core::String(key)))
        return;
    // The first 1024 distinct keys are stored and logged one by one; the next new key triggers the
    // closing message and sets the flag.
    if (m_warnedPaths.Size() >= kMaxWarnedAudioPaths)
    {
        m_warnedPathsFull = true;
        core::Logf(core::LogLevel::Warning, u8"Audio",
                   u8"script audio play: {} paths warned about - further path warnings are suppressed",
                   kMaxWarnedAudioPaths);
        return;
    }
    m_warnedPaths.InsertOrAssign(core::String(key), true);
    core::Logf(core::LogLevel::Warning, u8"Audio", u8"script audio play '{}': {} - call ignored (warned once per path)",
               core::EscapeForLog(key), reason);
}

bool AudioSubsystem::IsAudioOfType(foundation::resource::ResourceManager& resources, const core::Guid& id,
                                   core::StringView typeName)
{
    if (id.IsNil())
        return false;
    const foundation::content::Instance* instance = resources.Database().GetInstance(id);
    if (instance && instance->TypeName() == typeName)
        return true;
    char8_t text[37];
    id.ToChars(text);
    // The text form of an id is 36 characters, 32 hex digits and 4 hyphens, so the view gets its
    // length explicitly and needs no terminator.
    WarnPathOnce(core::StringView(text, 36),
                 instance ? core::StringView(u8"not of the type this call plays") : core::StringView(u8"no content with this id"));
    return false;
}

namespace {

template <typename Product>
core::RefPtr<Product> BindProduct(foundation::resource::ResourceManager& resources, const core::Guid& id)
{
    const core::RefPtr<foundation::resource::ResourceHandle> handle = resources.Bind(Product::StaticType(), id);
    // The cast turns a product of another type into null. The handle stays in scope until the
    // returned reference has been built from the raw pointer.
    Product* product = handle ? core::Cast<Product>(handle->Get()) : nullptr;
    return core::RefPtr<Product>(product);
}

} // namespace

core::RefPtr<AudioClip> AudioSubsystem::ClipById(foundation::resource::ResourceManager& resources, const core::Guid& id)
{
    // The stored asset type is checked before binding, so an id of the wrong kind is never bound.
    // A failed bind gives null without a warning here, unlike in ResolveContentPath.
    if (!IsAudioOfType(resources, id, u8"AudioClipSource"))
        return {};
    return BindProduct<AudioClip>(resources, id);
}

core::RefPtr<SoundCue> AudioSubsystem::CueById(foundation::resource::ResourceManager& resources, const core::Guid& id)
{
    if (!IsAudioOfType(resources, id, u8"SoundCueSource"))
        return {};
    return BindProduct<SoundCue>(resources, id);
}

ResolvedAudioContent AudioSubsystem::ResolveContentPath(foundation::resource::ResourceManager& resources,
                                                        core::StringView path)
{
    ResolvedAudioContent resolved;
    const foundation::content::Instance* instance = resources.Database().GetInstance(path);
    if (!instance)
    {
        WarnPathOnce(path, u8"no content at this path");
        return resolved;
    }
    // The asset type decides which field is filled, but a failed bind leaves both null, so callers
    // test the pointers.
    if (instance->TypeName() == core::StringView(u8"SoundCueSource"))
    {
        resolved.cue = BindProduct<SoundCue>(resources, instance->Id());
        if (!resolved.cue)
            WarnPathOnce(path, u8"sound cue failed to load (uncooked?)");
    }
    else if (instance->TypeName() == core::StringView(u8"AudioClipSource"))
    {
        resolved.clip = BindProduct<AudioClip>(resources, instance->Id());
        if (!resolved.clip)
            WarnPathOnce(path, u8"audio clip failed to load (uncooked?)");
    }
    else
        WarnPathOnce(path, u8"not an audio clip or sound cue");
    return resolved;
}

VoiceHandle AudioSubsystem::PlayResolvedPath(foundation::resource::ResourceManager& resources, core::StringView path,
                                             AudioPlayParams params)
{
    // A clip keeps the one-shot's dedupe; a cue play switches it off.
    const ResolvedAudioContent content = ResolveContentPath(resources, path);
    if (content.cue)
        return PlayCueResolved(content.cue, std::move(params));
    // The engine is tested only on the clip branch because PlayCueResolved does its own test.
    if (content.clip && m_engine)
        return m_engine->Play(content.clip, params);
    return VoiceHandle{};
}

VoiceHandle AudioSubsystem::PlayOneShotByPath(foundation::resource::ResourceManager& resources, core::StringView path,
                                              AudioBus bus, uint64_t runGroup)
{
    AudioPlayParams params;
    params.bus = bus;
    params.runGroup = runGroup;
    return PlayResolvedPath(resources, path, std::move(params));
}

VoiceHandle AudioSubsystem::PlayOneShot3DByPath(foundation::resource::ResourceManager& resources,
                                                core::StringView path, core::Float3 position, uint64_t runGroup)
{
    AudioPlayParams params;
    params.bus = AudioBus::Effects;
    params.runGroup = runGroup;
    params.spatial = true;
    params.position = position;
    return PlayResolvedPath(resources, path, std::move(params));
}

VoiceHandle AudioSubsystem::PlayCueByPath(foundation::resource::ResourceManager& resources, core::StringView path,
                                          AudioBus bus, uint64_t runGroup)
{
    // Delegating means that a path naming a plain clip is accepted here too and plays as a
    // one-shot.
    return PlayOneShotByPath(resources, path, bus, runGroup);
}

VoiceHandle AudioSubsystem::PlayMusicByPath(foundation::resource::ResourceManager& resources, core::StringView path,
                                            float crossFadeSeconds, uint64_t runGroup)
{
    const ResolvedAudioContent content = ResolveContentPath(resources, path);
    core::RefPtr<AudioClip> clip = content.clip;
    if (content.cue)
    {
        // The cue's pitch and volume draws are taken, as a one-shot would, but music plays as is.
        foundation::audio::SoundCuePick pick;
        // The pick advances the same state as one-shots of this cue. If it yields nothing, the
        // clip stays null and the invalid handle is returned below.
        if (PickCueVariant(content.cue, pick) >= 0)
            clip = content.cue->variants[uint64_t(pick.index)].clip;
    }
    if (!clip || !m_engine)
        return VoiceHandle{};
    return m_engine->PlayMusic(clip, crossFadeSeconds, 1.0f, runGroup);
}

} // namespace engine::audio
