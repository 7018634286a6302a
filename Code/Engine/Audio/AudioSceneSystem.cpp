/*
 * Turns a scene's audio source components into engine voices and feeds the engine listener poses
 * and reverb. A play request runs through PlayComponent, StartVoice and ChooseClip; one that can't
 * start yet stays on the component as playRequested or pendingPlay, and UpdateSources picks it up
 * later. An audible update handles sources, then listeners, then reverb, and reverb needs the
 * primary listener pose computed just before it. Voices share one scene group, which lives from
 * OnSceneStarted to OnSceneStopped.
 */
#include "Engine/Audio/AudioSceneSystem.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace engine::audio {

namespace fs = foundation::scene;
namespace fa = foundation::audio;
using core::Float3;
using foundation::resource::ResourceState;

namespace {

// World matrices keep their axes in rows 0 to 2 and the translation in row 3, so row 3 is an
// entity's position.
Float3 AudioRow(const core::Float4x4& m, int row) { return Float3(m.m[row][0], m.m[row][1], m.m[row][2]); }

Float3 AudioNormalisedOrZero(Float3 v)
{
    const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
    // The limit is on the squared length, so vectors up to about 1e-6 long become zero instead of
    // being divided by almost nothing.
    if (lengthSquared <= 1e-12f)
        return Float3(0.0f, 0.0f, 0.0f);
    const float inverse = 1.0f / std::sqrt(lengthSquared);
    return Float3(v.x * inverse, v.y * inverse, v.z * inverse);
}

// Whether a reference still waits for its asset: bound, and the asynchronous build in flight.
template <typename T>
bool AudioRefLoading(const foundation::resource::Ref<T>& ref)
{
    if (ref.Direct())
        return false;
    const foundation::resource::ResourceHandle* handle = ref.Handle().Get();
    // Unloaded counts as loading too, so the play is retried. Other states without an object make
    // ChooseClip answer Missing, which ends the retries.
    return handle && (handle->State() == ResourceState::Pending || handle->State() == ResourceState::Unloaded);
}

// Handle and position history go together, so a later velocity is never measured from where an
// earlier voice was left.
void ForgetVoice(AudioSourceComponent& source)
{
    source.voice = VoiceHandle{};
    source.hasLastPosition = false;
}

} // namespace

Float3 AudioSceneSystem::EntityPosition(fs::EntityHandle entity) const
{
    return m_scene ? AudioRow(m_scene->GetWorldMatrix(entity), 3) : Float3(0.0f, 0.0f, 0.0f);
}

void AudioSceneSystem::OnSceneStarted()
{
    // The flags must be set before the loop below, because PlayComponent refuses while m_stopped
    // is set and only queues while m_started is false. With m_audible true, a first update with dt
    // 0 counts as a change and pauses the new group.
    m_started = true;
    m_stopped = false;
    m_audible = true;
    if (!m_engine || !m_scene)
        return;
    uint64_t run = 0;
    if (m_resolver && m_scene->Run())
        run = m_resolver(m_resolverContext, m_scene->Run());
    m_sceneGroup = m_engine->CreateSceneGroup(run);
    // Its spatial voices are heard once the audio subsystem has given the engine this scene's
    // listener pose; against the default listener they would start at the wrong level and snap.
    m_engine->SetSceneListenerPosed(m_sceneGroup, false);
    if (AudioSourceManager* sources = m_scene->GetSystem<AudioSourceManager>())
    {
        const core::Span<const fs::EntityHandle> owners = sources->OwnerHandles();
        for (uint64_t i = 0; i < owners.Size(); ++i)
        {
            AudioSourceComponent& source = *sources->Get(owners[i]);
            if (!source.autoPlay && !source.playRequested)
                continue;
            // PlayComponent would drop the play of an inactive entity, so it is kept as
            // pendingPlay for UpdateSources to look at once the entity is active.
            if (m_scene->IsEffectivelyActive(owners[i]))
                PlayComponent(source, owners[i]);
            else
                source.pendingPlay = true;
        }
    }
}

void AudioSceneSystem::OnSceneStopped()
{
    m_started = false;
    m_stopped = true;
    if (m_scene)
        if (AudioSourceManager* sources = m_scene->GetSystem<AudioSourceManager>())
            for (AudioSourceComponent& source : sources->Components())
            {
                // Handles are dropped without stopping each voice, since the whole group is
                // destroyed below. Clearing both flags keeps old requests from leaking into a
                // later start.
                ForgetVoice(source);
                source.pendingPlay = false;
                source.playRequested = false;
            }
    if (m_engine && m_sceneGroup != 0)
        m_engine->DestroySceneGroup(m_sceneGroup);
    m_sceneGroup = 0;
    m_listenerValid = false;
}

// On Ready, clip is set, and pitch and volume hold the cue's factors, or 1 for a plain clip. The
// last index and sequence live on the source, so sources sharing a cue advance separately, though
// they draw from the same random generator.
AudioSceneSystem::ClipChoice AudioSceneSystem::ChooseClip(AudioSourceComponent& source,
                                                          core::RefPtr<fa::AudioClip>& clip, float& pitch,
                                                          float& volume)
{
    pitch = 1.0f;
    volume = 1.0f;
    if (source.sourceType == AudioSourceType::Cue)
    {
        const fa::SoundCue* cue = source.cue.Get();
        if (!cue)
            return AudioRefLoading(source.cue) ? ClipChoice::Loading : ClipChoice::Missing;
        const fa::SoundCuePick pick = fa::ResolveSoundCue(*cue, m_random, source.lastCueIndex, source.cueSequence);
        if (pick.index < 0)
            return ClipChoice::Missing;
        source.lastCueIndex = pick.index;
        clip = cue->variants[uint64_t(pick.index)].clip;
        pitch = pick.pitch;
        volume = pick.volume;
        return clip ? ClipChoice::Ready : ClipChoice::Missing;
    }
    fa::AudioClip* held = source.clip.Get();
    if (!held)
        return AudioRefLoading(source.clip) ? ClipChoice::Loading : ClipChoice::Missing;
    clip = core::RefPtr<fa::AudioClip>(held);
    return ClipChoice::Ready;
}

VoiceHandle AudioSceneSystem::PlayComponent(AudioSourceComponent& source, fs::EntityHandle entity)
{
    // Tested first because m_started is false after a stop as well; otherwise a late play would be
    // queued for the next start.
    if (m_stopped)
        return VoiceHandle{};
    if (!m_started)
    {
        source.playRequested = true;
        return VoiceHandle{};
    }
    return StartVoice(source, entity);
}

VoiceHandle AudioSceneSystem::StartVoice(AudioSourceComponent& source, fs::EntityHandle entity)
{
    if (!m_engine)
        return VoiceHandle{};
    // An inactive entity gets no voice, and its request flags stay as they were.
    if (m_scene && !m_scene->IsEffectivelyActive(entity))
        return VoiceHandle{};
    core::RefPtr<fa::AudioClip> clip;
    float cuePitch = 1.0f;
    float cueVolume = 1.0f;
    switch (ChooseClip(source, clip, cuePitch, cueVolume))
    {
    case ClipChoice::Loading:
        // UpdateSources sees the flag and tries again in each audible update until the clip
        // arrives.
        source.playRequested = true;
        return VoiceHandle{};
    case ClipChoice::Missing:
        // Clearing the request stops the retries, so the warning is logged once per play and not
        // every frame.
        source.playRequested = false;
        core::Logf(core::LogLevel::Warning, u8"Audio", u8"'{}': audio source has no clip or cue",
                   m_scene ? m_scene->GetEntityName(entity) : core::StringView());
        return VoiceHandle{};
    case ClipChoice::Ready:
        break;
    }
    source.playRequested = false;
    // The old voice is stopped only when its replacement is ready, so a play whose clip is loading
    // or missing leaves it sounding.
    if (m_engine->IsValidHandle(source.voice))
        m_engine->Stop(source.voice);

    fa::AudioPlayParams params;
    params.bus = source.bus;
    params.busName = source.busName;
    // Source and cue values multiply: a source volume of 0.5 with a cue volume of 0.8 plays at
    // 0.4.
    params.volume = source.volume * cueVolume;
    params.pitch = source.pitch * cuePitch;
    params.loop = source.loop;
    params.priority = source.priority;
    params.sceneGroup = m_sceneGroup;
    params.dedupe = false;
    params.reverbSend = source.reverbSend;
    params.spatial = source.spatial;
    if (source.spatial)
    {
        params.distanceLowpassHz = source.distanceLowpassHz;
        params.position = EntityPosition(entity);
        params.minDistance = source.minDistance;
        params.maxDistance = source.maxDistance;
        params.attenuationModel = source.attenuationModel;
        params.rolloff = source.rolloff;
        params.dopplerFactor = source.dopplerFactor;
        params.coneInnerAngleDegrees = source.coneInnerAngleDegrees;
        params.coneOuterAngleDegrees = source.coneOuterAngleDegrees;
        params.coneOuterGain = source.coneOuterGain;
    }
    source.voice = m_engine->Play(clip, params);
    // Seeding the history with the start position gives a voice started within UpdateSources zero
    // velocity in that same pass.
    source.lastPosition = params.position;
    source.hasLastPosition = source.spatial;
    return source.voice;
}

void AudioSceneSystem::OnUpdate(fs::ScenePhase phase, float dt)
{
    if (phase != fs::ScenePhase::PostTransform || !m_engine || !m_scene || !m_started)
        return;
    // Requiring dt above zero also protects the velocity divisions by dt in the updates below. The
    // engine is told only when the state changes, and while inaudible, queued plays wait and the
    // listener data keeps its last values.
    const bool audible = dt > 0.0f && m_scene->SimulationEnabled();
    if (audible != m_audible && m_sceneGroup != 0)
        m_engine->SetSceneGroupPaused(m_sceneGroup, !audible);
    m_audible = audible;
    if (!audible)
        return;
    UpdateSources(dt);
    UpdateListeners(dt);
    UpdateReverb();
}

void AudioSceneSystem::UpdateSources(float dt)
{
    AudioSourceManager* sources = m_scene->GetSystem<AudioSourceManager>();
    if (!sources)
        return;
    const core::Span<const fs::EntityHandle> owners = sources->OwnerHandles();
    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        const fs::EntityHandle entity = owners[i];
        AudioSourceComponent& source = *sources->Get(entity);
        if (!m_scene->IsEffectivelyActive(entity))
        {
            if (source.voice.IsValid())
            {
                m_engine->Stop(source.voice);
                ForgetVoice(source);
                // Once the entity is active again, an autoPlay source starts afresh; one without
                // autoPlay stays silent.
                source.pendingPlay = true;
            }
            continue;
        }
        if (source.pendingPlay)
        {
            // Cleared before StartVoice, which sets playRequested if the clip is still loading, so
            // the next update continues in the other branch.
            source.pendingPlay = false;
            if (source.autoPlay)
                StartVoice(source, entity);
        }
        else if (source.playRequested)
        {
            StartVoice(source, entity);
        }
        if (!source.voice.IsValid())
            continue;
        // The engine no longer knows this voice, for instance because it has ended, so the stale
        // handle is dropped.
        if (!m_engine->IsValidHandle(source.voice))
        {
            ForgetVoice(source);
            continue;
        }
        if (!source.spatial)
            continue;
        const Float3 p = EntityPosition(entity);
        // Moving 0.5 units in a dt of 0.02 gives a velocity of 25 units per second.
        const Float3 velocity = source.hasLastPosition ? (p - source.lastPosition) / dt : Float3(0.0f, 0.0f, 0.0f);
        m_engine->SetVoicePosition(source.voice, p, velocity);
        source.lastPosition = p;
        source.hasLastPosition = true;
    }
}

void AudioSceneSystem::UpdateListeners(float dt)
{
    m_listenerValid = false;
    m_listenerPoses.Clear();
    AudioListenerManager* listeners = m_scene->GetSystem<AudioListenerManager>();
    if (!listeners)
        return;
    const core::Span<const fs::EntityHandle> owners = listeners->OwnerHandles();
    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        AudioListenerComponent& listener = *listeners->Get(owners[i]);
        if (!listener.isActive)
            continue;
        const core::Float4x4 world = m_scene->GetWorldMatrix(owners[i]);
        AudioListenerPose pose;
        pose.position = AudioRow(world, 3);
        // Row 2 points backwards, so an unrotated listener faces (0, 0, -1). Normalising removes
        // any scale in the world matrix.
        const Float3 back = AudioRow(world, 2);
        pose.forward = AudioNormalisedOrZero(Float3(-back.x, -back.y, -back.z));
        pose.up = AudioNormalisedOrZero(AudioRow(world, 1));
        if (dt > 0.0f && listener.hasLastPosition)
            pose.velocity = (pose.position - listener.lastPosition) / dt;
        listener.lastPosition = pose.position;
        listener.hasLastPosition = true;
        // The first active listener in owner order becomes the primary one, which alone decides
        // the reverb; the others appear only in m_listenerPoses.
        if (!m_listenerValid)
        {
            m_primary = pose;
            m_listenerValid = true;
        }
        m_listenerPoses.PushBack(pose);
    }
}

// The zone with the greatest weight wins outright, without blending, and on a tie the earlier one
// stays. Parameters are sent even when no zone applies, so leaving a zone brings the wet level
// back to 0.
void AudioSceneSystem::UpdateReverb()
{
    if (m_sceneGroup == 0)
        return;
    fa::AudioReverbParams params{0.6f, 0.4f, 0.0f, -1.0f};
    float best = 0.0f;
    AudioReverbZoneManager* zones = m_scene->GetSystem<AudioReverbZoneManager>();
    if (zones && m_listenerValid)
    {
        const core::Span<const fs::EntityHandle> owners = zones->OwnerHandles();
        for (uint64_t i = 0; i < owners.Size(); ++i)
        {
            const AudioReverbZoneComponent& zone = *zones->Get(owners[i]);
            // Written as negated comparisons so that a NaN radius or wet level skips the zone as
            // well.
            if (!zone.enabled || !(zone.radius > 0.0f) || !(zone.wetLevel > 0.0f))
                continue;
            const Float3 d = EntityPosition(owners[i]) - m_primary.position;
            const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (!(distance < zone.radius))
                continue;
            // With radius 10, edgeFade 0.2 and wetLevel 0.5, the fade band is 2 wide: at distance
            // 9 the weight is 0.5 * 0.5 = 0.25, and from 8 inwards it is the full 0.5. The minimum
            // of 0.001 avoids dividing by zero when edgeFade is 0.
            const float fade = std::max(0.001f, zone.edgeFade * zone.radius);
            const float weight = std::clamp((zone.radius - distance) / fade, 0.0f, 1.0f) * zone.wetLevel;
            if (weight > best)
            {
                best = weight;
                params.roomSize = zone.roomSize;
                params.damping = zone.damping;
                params.wetLevel = weight;
            }
        }
    }
    m_reverb = params;
    m_engine->SetSceneReverb(m_sceneGroup, params);
}

void AudioSceneSystem::Stop(AudioSourceComponent& source)
{
    if (m_engine)
        m_engine->Stop(source.voice);
    ForgetVoice(source);
    // Also cancels a play still waiting for its clip or for the scene's start.
    source.playRequested = false;
}

void AudioSceneSystem::OnSourceDestroyed(AudioSourceComponent& source)
{
    if (m_engine && source.voice.IsValid())
        m_engine->Stop(source.voice);
    ForgetVoice(source);
}

void AudioSceneSystem::SetPaused(AudioSourceComponent& source, bool paused)
{
    if (m_engine)
        m_engine->SetPaused(source.voice, paused);
}

void AudioSceneSystem::SetVolume(AudioSourceComponent& source, float volume, float fadeSeconds)
{
    // The component takes the target at once, even with no voice running, so the next StartVoice
    // uses it; only the running voice fades.
    source.volume = volume;
    if (m_engine && m_engine->IsValidHandle(source.voice))
        m_engine->SetVoiceVolume(source.voice, volume, fadeSeconds);
}

void AudioSceneSystem::SetPitch(AudioSourceComponent& source, float pitch, float fadeSeconds)
{
    source.pitch = pitch;
    if (m_engine && m_engine->IsValidHandle(source.voice))
        m_engine->SetVoicePitch(source.voice, pitch, fadeSeconds);
}

bool AudioSceneSystem::IsPlaying(const AudioSourceComponent& source) const
{
    // Only the voice handle is asked, so a play still waiting for its clip or the scene's start
    // does not count.
    return m_engine && m_engine->IsPlaying(source.voice);
}

} // namespace engine::audio
