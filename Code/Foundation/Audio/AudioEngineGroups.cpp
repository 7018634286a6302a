// The engine's scene and run groups (made lazily per fixed bus and per custom bus), their gains,
// pauses and mute fades, the scenes' zone and send reverbs, and music.
#include "Foundation/Audio/AudioEngineImpl.h"

namespace foundation::audio {

namespace {

// Builds the tree of groups that voices play into and keeps its gains and pauses current. Sound
// runs from a voice through its scene's group and its run's group to the bus, and each level that
// doesn't apply is skipped. Group nodes are made on first use and take their gain and pause state
// from the scene or run data, while setters update the data and the nodes that already exist. Id 0
// stands for no scene or no run. Teardown goes the other way round: voices first, then scene
// nodes, then run nodes.
constexpr float kMuteFadeSeconds = 0.1f;

} // namespace

SceneGroupData* AudioEngine::Impl::FindScene(uint64_t id) noexcept
{
    // Id 0 is turned away before the lookup. The map holds pointers, so a find gives a pointer to
    // a pointer.
    SceneGroupData** scene = id == 0 ? nullptr : sceneGroups.Find(id);
    return scene ? *scene : nullptr;
}

RunGroupData* AudioEngine::Impl::FindRun(uint64_t id) noexcept
{
    RunGroupData** run = id == 0 ? nullptr : runGroups.Find(id);
    return run ? *run : nullptr;
}

// Passes a missing parent on as a missing child, so callers test one result for both failures.
MixerNode* AudioEngine::Impl::MakeChildGroup(MixerNode* parent)
{
    return parent ? mixer.CreateGroup(parent) : nullptr;
}

// Does nothing if the id has no child here, which is common because children are made only when a
// voice needs them.
void AudioEngine::Impl::FreeChildGroup(core::HashMap<uint64_t, MixerNode*>& children, uint64_t id)
{
    if (MixerNode** child = children.Find(id))
    {
        mixer.DestroyNode(*child);
        children.Remove(id);
    }
}

// Pauses or resumes a whole subtree by its top node, with a fade. A null group is accepted, so
// callers can pass nodes that were never made.
void AudioEngine::Impl::SetGroupPaused(MixerNode* group, bool paused)
{
    if (!group)
        return;
    const uint32_t fade = Milliseconds32(settings.fadeSeconds);
    if (paused)
    {
        mixer.StopWithFade(group, fade);
        return;
    }
    // The stop and fade left by pausing are cleared first. Then the group ramps up from silence,
    // so it doesn't come back at full level at once.
    mixer.ResetStopAndFade(group);
    mixer.SetFade(group, 0.0f, 1.0f, fade);
    mixer.Start(group);
}

float AudioEngine::Impl::RunGroupGain(const RunGroupData& run, uint32_t bus) const noexcept
{
    // Bus 0 is Master and its gain counts once, even when `bus` is 0 itself. Example: Master 0.5,
    // Music 0.8, run volume 1 and mute gain 0.5 give 0.2 for Music.
    return run.BusGain(0) * (bus != 0 ? run.BusGain(bus) : 1.0f) * run.volume * run.muteGain;
}

// Custom buses don't pass through the run's groups for the fixed buses. The run's gains for the
// bus, for its custom ancestors and for the fixed bus at the top are therefore multiplied into the
// one run child. Example: 0.5 on the bus, 0.8 on its parent and 0.5 on Effects give 0.2 before
// Master, run volume and mute gain.
float AudioEngine::Impl::RunCustomGain(RunGroupData& run, uint32_t index) const noexcept
{
    float gain = 1.0f;
    // No chain without a cycle has more steps than there are buses, so this bound ends the walk
    // whatever the parent indices hold.
    const uint64_t limit = customBuses.Size() + 1;
    int32_t at = static_cast<int32_t>(index);
    for (uint64_t step = 0; step < limit && at >= 0 && uint64_t(at) < customBuses.Size(); ++step)
    {
        const CustomBusData& bus = *customBuses[uint64_t(at)];
        // A bus the run has no entry for counts as gain 1.
        if (const RunGroupData::NamedGain* named = run.FindNamed(bus.name))
            gain *= named->muted ? 0.0f : named->volume;
        if (bus.parentIndex < 0)
        {
            // Master is skipped here because the return line multiplies it in; otherwise it would
            // count twice.
            if (bus.fixedParent != AudioBus::Master)
                gain *= run.BusGain(static_cast<uint32_t>(bus.fixedParent));
            break;
        }
        at = bus.parentIndex;
    }
    return gain * run.BusGain(0) * run.volume * run.muteGain;
}

// Returns the run's group on a fixed bus and makes it if needed. With no such run, or if the group
// can't be made, the bus's own group is returned, which may be null.
MixerNode* AudioEngine::Impl::RunParentFor(uint64_t id, uint32_t bus)
{
    RunGroupData* run = FindRun(id);
    if (run && busGroups[bus])
    {
        if (!run->groupReady[bus])
        {
            run->groups[bus] = MakeChildGroup(busGroups[bus]);
            // After a failure the flag stays false, so the next call tries again.
            run->groupReady[bus] = run->groups[bus] != nullptr;
            if (run->groupReady[bus])
            {
                // Gain and pause are set at creation, since SetRunGroupPaused and ApplyRunGains
                // reach only groups that exist when they run.
                mixer.SetVolume(run->groups[bus], RunGroupGain(*run, bus));
                if (run->paused)
                    mixer.Stop(run->groups[bus]);
            }
        }
        if (run->groupReady[bus])
            return run->groups[bus];
    }
    return busGroups[bus];
}

// Finds where a voice on a fixed bus attaches. If the scene exists, its own run decides the parent
// and the argument `run` is not used; `run` counts only when there is no scene group to return.
MixerNode* AudioEngine::Impl::GroupFor(uint64_t sceneId, uint64_t run, AudioBus busValue)
{
    const uint32_t bus = BusIndex(busValue);
    if (SceneGroupData* scene = FindScene(sceneId))
    {
        if (!scene->groupReady[bus])
        {
            scene->groups[bus] = MakeChildGroup(RunParentFor(scene->run, bus));
            scene->groupReady[bus] = scene->groups[bus] != nullptr;
            // Stopped without a fade, as nothing has played through the new group yet.
            if (scene->groupReady[bus] && scene->paused)
                mixer.Stop(scene->groups[bus]);
        }
        if (scene->groupReady[bus])
            return scene->groups[bus];
    }
    return RunParentFor(run, bus);
}

// Does for a custom bus what RunParentFor does for a fixed one, with the node kept in the bus's
// map. The fallback is the bus's own group, null if the bus has none.
MixerNode* AudioEngine::Impl::CustomRunChild(uint64_t id, uint32_t index)
{
    CustomBusData& bus = *customBuses[index];
    RunGroupData* run = FindRun(id);
    if (!run)
        return bus.group;
    // An existing child is returned as it is. ApplyRunGains keeps its volume current.
    if (MixerNode** child = bus.runChildren.Find(id))
        return *child;
    MixerNode* child = MakeChildGroup(bus.group);
    if (!child)
        return bus.group;
    // Must use RunCustomGain and not RunGroupGain, because this node alone carries the run's gains
    // for all the bus's ancestors.
    mixer.SetVolume(child, RunCustomGain(*run, index));
    if (run->paused)
        mixer.Stop(child);
    bus.runChildren.InsertOrAssign(id, child);
    return child;
}

// Unlike GroupFor, this uses the run it is given, not the one stored in the scene. The scene child
// is kept by scene id alone, so the run passed when it is first made decides where it hangs.
MixerNode* AudioEngine::Impl::CustomGroupFor(uint64_t sceneId, uint64_t run, uint32_t index)
{
    MixerNode* runChild = CustomRunChild(run, index);
    SceneGroupData* scene = FindScene(sceneId);
    if (!scene)
        return runChild;
    CustomBusData& bus = *customBuses[index];
    if (MixerNode** child = bus.sceneChildren.Find(sceneId))
        return *child;
    MixerNode* child = MakeChildGroup(runChild);
    if (!child)
        return runChild;
    if (scene->paused)
        mixer.Stop(child);
    bus.sceneChildren.InsertOrAssign(sceneId, child);
    return child;
}

// Both of the scene's reverbs feed this one node, so pausing the scene silences their tails
// through it.
MixerNode* AudioEngine::Impl::EnsureReverbReturn(SceneGroupData& scene)
{
    if (!scene.reverbReturn)
    {
        // Index 1 is the Effects bus. The return hangs beneath the run's group there, so the run's
        // volume, mute and pause apply to the reverb too.
        scene.reverbReturn = MakeChildGroup(RunParentFor(scene.run, 1));
        if (scene.reverbReturn && scene.paused)
            mixer.Stop(scene.reverbReturn);
    }
    return scene.reverbReturn;
}

ReverbNode* AudioEngine::Impl::EnsureSceneSendReverb(uint64_t id)
{
    SceneGroupData* scene = FindScene(id);
    if (!scene)
        return nullptr;
    if (scene->sendReverb)
        return scene->sendReverb;
    // Fully wet with no dry part: this reverb adds only reflections. SetSceneReverb later changes
    // its room size and damping but keeps these two levels.
    ReverbNode* reverb = CreateReverbNode(allocator, mixer, AudioReverbParams{0.6f, 0.4f, 1.0f, 0.0f});
    if (!reverb)
        return nullptr;
    if (MixerNode* destination = EnsureReverbReturn(*scene))
        mixer.Attach(reverb->node, 0, destination);
    scene->sendReverb = reverb;
    return reverb;
}

// Pushes the run's gains to the nodes that exist and makes none.
void AudioEngine::Impl::ApplyRunGains(uint64_t id, RunGroupData& run)
{
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
        if (run.groupReady[bus])
            mixer.SetVolume(run.groups[bus], RunGroupGain(run, bus));
    for (uint64_t i = 0; i < customBuses.Size(); ++i)
        if (MixerNode** child = customBuses[i]->runChildren.Find(id))
            mixer.SetVolume(*child, RunCustomGain(run, static_cast<uint32_t>(i)));
}

void AudioEngine::Impl::ApplyAllRunGains()
{
    for (auto& entry : runGroups)
        ApplyRunGains(entry.key, *entry.value);
}

// Moves each run's mute gain towards its target in a straight line. With dt 0.02 s the step is
// 0.2, so a full mute takes about five calls.
void AudioEngine::Impl::AdvanceMuteFades(float dt)
{
    const float step = dt / kMuteFadeSeconds;
    for (auto& entry : runGroups)
    {
        RunGroupData& run = *entry.value;
        const float target = run.muted ? 0.0f : 1.0f;
        // The exact comparison works because the code below sets the gain to the target itself
        // once a step would reach or pass it. Runs that have arrived cost no mixer calls.
        if (run.muteGain == target)
            continue;
        if (run.muteGain < target)
            run.muteGain = run.muteGain + step < target ? run.muteGain + step : target;
        else
            run.muteGain = run.muteGain - step > target ? run.muteGain - step : target;
        ApplyRunGains(entry.key, run);
    }
}

// Voices and dying voices are released before the nodes they play into. The entry leaves the map
// last, so the scene can still be found by id until its nodes are gone.
void AudioEngine::Impl::DestroyScene(uint64_t id)
{
    SceneGroupData* scene = FindScene(id);
    if (!scene)
        return;
    for (uint32_t i = 0; i < SlotCount(); ++i)
        if (slots[i].state != VoiceState::Free && slots[i].sceneGroup == id)
            ReleaseSlot(i);
    ReapDyingVoicesWhere([&](const DyingVoice& voice) { return voice.sceneGroup == id; });
    for (CustomBusData* bus : customBuses)
        FreeChildGroup(bus->sceneChildren, id);
    // The reverbs go before the return node they feed.
    DestroyReverbNode(mixer, scene->zoneReverb);
    DestroyReverbNode(mixer, scene->sendReverb);
    mixer.DestroyNode(scene->reverbReturn);
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
        if (scene->groupReady[bus])
            mixer.DestroyNode(scene->groups[bus]);
    allocator.Delete(scene);
    sceneGroups.Remove(id);
}

void AudioEngine::Impl::DestroyRun(uint64_t id)
{
    RunGroupData* run = FindRun(id);
    if (!run)
        return;
    // Collected first, because DestroyScene removes entries from `sceneGroups`.
    core::Array<uint64_t> scenes(allocator);
    for (const auto& entry : sceneGroups)
        if (entry.value->run == id)
            scenes.PushBack(entry.key);
    // The run's scenes go with it, and go first, because their groups hang beneath the run's
    // groups.
    for (uint64_t scene : scenes)
        DestroyScene(scene);
    for (uint32_t i = 0; i < SlotCount(); ++i)
        if (slots[i].state != VoiceState::Free && slots[i].runGroup == id)
            ReleaseSlot(i);
    // What is left now are voices that belong to the run but to none of its scenes.
    ReapDyingVoicesWhere([&](const DyingVoice& voice) { return voice.runGroup == id; });
    for (CustomBusData* bus : customBuses)
        FreeChildGroup(bus->runChildren, id);
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
        if (run->groupReady[bus])
            mixer.DestroyNode(run->groups[bus]);
    allocator.Delete(run);
    runGroups.Remove(id);
}

void AudioEngine::Impl::DestroyAllGroups()
{
    core::Array<uint64_t> ids(allocator);
    for (const auto& entry : sceneGroups)
        ids.PushBack(entry.key);
    // With the scenes gone first, the DestroyRun calls below find none left to collect.
    for (uint64_t id : ids)
        DestroyScene(id);
    ids.Clear();
    for (const auto& entry : runGroups)
        ids.PushBack(entry.key);
    for (uint64_t id : ids)
        DestroyRun(id);
}

// An unknown run, or 0, selects the engine-wide music slot. The reference points into the run's
// data, so it must not be kept past the run's destruction.
VoiceHandle& AudioEngine::Impl::MusicSlot(uint64_t id) noexcept
{
    RunGroupData* run = FindRun(id);
    return run ? run->musicVoice : musicVoice;
}

void AudioEngine::Impl::FadeOutExactly(VoiceHandle handle, uint64_t fadeMs)
{
    VoiceSlot* slot = Resolve(handle);
    // A voice that is already stopping keeps its first fade; a second call neither restarts nor
    // lengthens it.
    if (!slot || slot->state == VoiceState::Stopping)
        return;
    // The mixer takes 32 bits of milliseconds, so a longer fade is held at that maximum and
    // doesn't wrap round to a short one.
    mixer.StopWithFade(Voice(*slot), fadeMs > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(fadeMs));
    slot->state = VoiceState::Stopping;
}

uint64_t AudioEngine::CreateSceneGroup(uint64_t run)
{
    Impl& impl = *m_impl;
    if (!impl.initialized)
        return 0;
    SceneGroupData* scene = impl.allocator.New<SceneGroupData>();
    if (!scene)
        return 0;
    // An unknown run is stored as 0, so the scene attaches straight to the buses.
    scene->run = impl.FindRun(run) ? run : 0;
    const uint64_t id = impl.nextSceneId++;
    // No node is made here. GroupFor makes one for each bus the scene comes to use.
    impl.sceneGroups.InsertOrAssign(id, scene);
    return id;
}

void AudioEngine::DestroySceneGroup(uint64_t scene)
{
    m_impl->DestroyScene(scene);
}

void AudioEngine::SetSceneGroupPaused(uint64_t id, bool paused)
{
    Impl& impl = *m_impl;
    SceneGroupData* scene = impl.FindScene(id);
    // Returning on no change keeps a repeated call from restarting the fade.
    if (!scene || scene->paused == paused)
        return;
    // The flag is stored as well as applied, because groups made while the scene is paused read it
    // to start out stopped.
    scene->paused = paused;
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
        if (scene->groupReady[bus])
            impl.SetGroupPaused(scene->groups[bus], paused);
    impl.SetGroupPaused(scene->reverbReturn, paused);
    for (CustomBusData* bus : impl.customBuses)
        if (MixerNode** child = bus->sceneChildren.Find(id))
            impl.SetGroupPaused(*child, paused);
}

bool AudioEngine::IsSceneGroupPaused(uint64_t id) const noexcept
{
    const SceneGroupData* scene = m_impl->FindScene(id);
    return scene && scene->paused;
}

void AudioEngine::StopSceneGroup(uint64_t id)
{
    // Voices outside any scene carry scene id 0, so without this check the call would stop all of
    // them.
    if (id == 0)
        return;
    const uint64_t fade = FadeMilliseconds(m_impl->settings.fadeSeconds);
    for (uint32_t i = 0; i < m_impl->SlotCount(); ++i)
        if (m_impl->slots[i].state != VoiceState::Free && m_impl->slots[i].sceneGroup == id)
            m_impl->StopSlot(i, fade);
}

// The first call with some wet level puts a reverb between the scene's Effects group and the
// reverb return. Later calls only change its settings, even down to wet 0, so the wiring stays in
// place.
void AudioEngine::SetSceneReverb(uint64_t id, const AudioReverbParams& params)
{
    Impl& impl = *m_impl;
    SceneGroupData* scene = impl.FindScene(id);
    if (!scene)
        return;
    if (!scene->zoneReverb)
    {
        // The negated test also catches NaN. A scene that has never been wet gets no reverb node.
        if (!(params.wetLevel > 0.0f))
        {
            scene->wet = 0.0f;
            return;
        }
        // Run 0 is passed on purpose. If the scene has no group of its own, GroupFor then falls
        // back to the shared Effects bus and not to a run's group, which the next check relies on.
        MixerNode* effects = impl.GroupFor(id, 0, AudioBus::Effects);
        // Attaching the shared Effects bus to this reverb would send every scene's effects through
        // it.
        if (!effects || effects == impl.busGroups[1])
            return;
        MixerNode* destination = impl.EnsureReverbReturn(*scene);
        if (!destination)
            return;
        ReverbNode* reverb = CreateReverbNode(impl.allocator, impl.mixer, params);
        if (!reverb)
            return;
        // The reverb's output is connected before the group is moved onto it, so the scene's
        // effects don't feed a reverb that leads nowhere.
        impl.mixer.Attach(reverb->node, 0, destination);
        impl.mixer.Attach(effects, 0, reverb->node);
        scene->zoneReverb = reverb;
    }
    scene->wet = params.wetLevel > 0.0f ? (params.wetLevel < 1.0f ? params.wetLevel : 1.0f) : 0.0f;
    scene->zoneReverb->state->SetParams(AudioReverbParams{params.roomSize, params.damping, scene->wet, params.dryLevel});
    // The send reverb follows the room but stays fully wet and never dry.
    if (scene->sendReverb)
        scene->sendReverb->state->SetParams(AudioReverbParams{params.roomSize, params.damping, 1.0f, 0.0f});
}

void AudioEngine::SetSceneListenerPosed(uint64_t id, bool posed)
{
    Impl& impl = *m_impl;
    SceneGroupData* scene = impl.FindScene(id);
    if (!scene || scene->listenerPosed == posed)
        return;
    scene->listenerPosed = posed;
    // Withdrawing the pose only changes the flag; voices already playing are left alone.
    if (!posed)
        return;
    // The waiting voices come in over the mixer's block ramp, against the pose the listener was just
    // given (posted before this).
    for (uint32_t i = 0; i < impl.SlotCount(); ++i)
    {
        VoiceSlot& slot = impl.slots[i];
        if (slot.state == VoiceState::Free || slot.sceneGroup != id || !slot.awaitsListener)
            continue;
        // Cleared so that the voice is brought in once and a later pose doesn't touch it again.
        slot.awaitsListener = false;
        impl.mixer.SetVolume(impl.Voice(slot), Impl::VoiceGain(slot));
    }
}

bool AudioEngine::SceneListenerPosed(uint64_t id) const noexcept
{
    const SceneGroupData* scene = m_impl->FindScene(id);
    // An unknown scene counts as posed, so a sound without a scene has no listener to wait for.
    return !scene || scene->listenerPosed;
}

float AudioEngine::SceneReverbWet(uint64_t id) const noexcept
{
    const SceneGroupData* scene = m_impl->FindScene(id);
    return scene ? scene->wet : 0.0f;
}

uint64_t AudioEngine::CreateRunGroup()
{
    Impl& impl = *m_impl;
    if (!impl.initialized)
        return 0;
    RunGroupData* run = impl.allocator.New<RunGroupData>(impl.allocator);
    if (!run)
        return 0;
    const uint64_t id = impl.nextRunId++;
    impl.runGroups.InsertOrAssign(id, run);
    return id;
}

void AudioEngine::DestroyRunGroup(uint64_t run)
{
    m_impl->DestroyRun(run);
}

// Fades out the run's voices but keeps the run, its groups and its gains, so new sounds can be
// played in it.
void AudioEngine::StopRunGroup(uint64_t id, float fadeSeconds)
{
    Impl& impl = *m_impl;
    RunGroupData* run = impl.FindRun(id);
    if (!run)
        return;
    const uint64_t fade = FadeMilliseconds(fadeSeconds);
    for (uint32_t i = 0; i < impl.SlotCount(); ++i)
    {
        VoiceSlot& slot = impl.slots[i];
        if (slot.state == VoiceState::Free || slot.runGroup != id || slot.state == VoiceState::Stopping)
            continue;
        // A paused voice isn't playing and so has nothing to fade; it is released at once.
        if (slot.state == VoiceState::Paused)
            impl.ReleaseSlot(i);
        else
            impl.FadeOutExactly(impl.HandleFor(i), fade);
    }
    run->musicVoice = VoiceHandle{};
    // The groups of a paused run are stopped, which would hold back the fades just started. The
    // run is resumed so that they can finish.
    if (run->paused)
        SetRunGroupPaused(id, false);
}

// Only the run's own nodes are touched. The scenes within it fall silent because their groups lie
// beneath, and they keep their own pause flags, so a scene paused by itself stays paused when the
// run resumes.
void AudioEngine::SetRunGroupPaused(uint64_t id, bool paused)
{
    Impl& impl = *m_impl;
    RunGroupData* run = impl.FindRun(id);
    if (!run || run->paused == paused)
        return;
    run->paused = paused;
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
        if (run->groupReady[bus])
            impl.SetGroupPaused(run->groups[bus], paused);
    for (CustomBusData* bus : impl.customBuses)
        if (MixerNode** child = bus->runChildren.Find(id))
            impl.SetGroupPaused(*child, paused);
}

bool AudioEngine::IsRunGroupPaused(uint64_t id) const noexcept
{
    const RunGroupData* run = m_impl->FindRun(id);
    return run && run->paused;
}

void AudioEngine::SetRunGroupMuted(uint64_t id, bool muted)
{
    if (RunGroupData* run = m_impl->FindRun(id))
        run->muted = muted;
}

bool AudioEngine::IsRunGroupMuted(uint64_t id) const noexcept
{
    const RunGroupData* run = m_impl->FindRun(id);
    return run && run->muted;
}

void AudioEngine::SetRunGroupVolume(uint64_t id, float volume)
{
    if (RunGroupData* run = m_impl->FindRun(id))
    {
        run->volume = NonNegative(volume);
        // Takes effect at once, without the ramp that muting has.
        m_impl->ApplyRunGains(id, *run);
    }
}

void AudioEngine::SetRunBusVolume(uint64_t id, AudioBus bus, float volume)
{
    RunGroupData* run = m_impl->FindRun(id);
    if (!run || static_cast<uint32_t>(bus) >= kFixedBusCount)
        return;
    run->busVolume[static_cast<uint32_t>(bus)] = NonNegative(volume);
    // All of the run's nodes are updated, not just this bus's: Master counts in every gain, and a
    // fixed bus counts in the custom buses beneath it.
    m_impl->ApplyRunGains(id, *run);
}

float AudioEngine::RunBusVolume(uint64_t id, AudioBus bus) const noexcept
{
    const RunGroupData* run = m_impl->FindRun(id);
    // An unknown run or bus gives 1, the gain that changes nothing.
    return run && static_cast<uint32_t>(bus) < kFixedBusCount ? run->busVolume[static_cast<uint32_t>(bus)] : 1.0f;
}

void AudioEngine::SetRunBusMuted(uint64_t id, AudioBus bus, bool muted)
{
    RunGroupData* run = m_impl->FindRun(id);
    if (!run || static_cast<uint32_t>(bus) >= kFixedBusCount)
        return;
    run->busMuted[static_cast<uint32_t>(bus)] = muted;
    m_impl->ApplyRunGains(id, *run);
}

bool AudioEngine::RunBusMuted(uint64_t id, AudioBus bus) const noexcept
{
    const RunGroupData* run = m_impl->FindRun(id);
    return run && static_cast<uint32_t>(bus) < kFixedBusCount && run->busMuted[static_cast<uint32_t>(bus)];
}

void AudioEngine::SetRunNamedBusVolume(uint64_t id, core::StringView name, float volume)
{
    if (RunGroupData* run = m_impl->FindRun(id))
    {
        // The entry is kept by name and not by bus index. RunCustomGain looks it up by the bus's
        // name, so it still applies after a new layout has moved the buses.
        run->EnsureNamed(name).volume = NonNegative(volume);
        m_impl->ApplyRunGains(id, *run);
    }
}

float AudioEngine::RunNamedBusVolume(uint64_t id, core::StringView name) const noexcept
{
    RunGroupData* run = m_impl->FindRun(id);
    const RunGroupData::NamedGain* entry = run ? run->FindNamed(name) : nullptr;
    // A name the run has no entry for reads as 1, matching how RunCustomGain treats it.
    return entry ? entry->volume : 1.0f;
}

void AudioEngine::SetRunNamedBusMuted(uint64_t id, core::StringView name, bool muted)
{
    if (RunGroupData* run = m_impl->FindRun(id))
    {
        run->EnsureNamed(name).muted = muted;
        m_impl->ApplyRunGains(id, *run);
    }
}

bool AudioEngine::RunNamedBusMuted(uint64_t id, core::StringView name) const noexcept
{
    RunGroupData* run = m_impl->FindRun(id);
    const RunGroupData::NamedGain* entry = run ? run->FindNamed(name) : nullptr;
    return entry && entry->muted;
}

// Fades the slot's current music out while the new clip fades in over the same time. Each run has
// its own slot, so music in one run doesn't replace that of another.
VoiceHandle AudioEngine::PlayMusic(const core::RefPtr<AudioClip>& clip, float crossFadeSeconds, float volume,
                                   uint64_t run)
{
    Impl& impl = *m_impl;
    const uint64_t fade = FadeMilliseconds(crossFadeSeconds);
    const bool runExists = impl.FindRun(run) != nullptr;
    impl.FadeOutExactly(impl.MusicSlot(run), fade);
    impl.MusicSlot(run) = VoiceHandle{};

    AudioPlayParams params;
    params.bus = AudioBus::Music;
    params.volume = volume;
    params.loop = true;
    params.priority = 128;
    // An unknown run becomes 0 here, in step with MusicSlot, which picks the engine-wide slot for
    // it.
    params.runGroup = runExists ? run : 0;
    params.dedupe = false;
    const VoiceHandle handle = Play(clip, params);
    if (fade > 0)
        if (VoiceSlot* slot = impl.Resolve(handle))
            impl.mixer.SetFade(impl.Voice(*slot), 0.0f, 1.0f, fade > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(fade));
    impl.MusicSlot(run) = handle;
    return handle;
}

void AudioEngine::StopMusic(float fadeSeconds, uint64_t run)
{
    VoiceHandle& music = m_impl->MusicSlot(run);
    m_impl->FadeOutExactly(music, FadeMilliseconds(fadeSeconds));
    // The slot is emptied at once, so MusicVoice no longer names the voice while it is still
    // fading out.
    music = VoiceHandle{};
}

VoiceHandle AudioEngine::MusicVoice(uint64_t run) const noexcept
{
    return m_impl->MusicSlot(run);
}

} // namespace foundation::audio
