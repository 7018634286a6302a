// The audio components of scene entities: a source (a clip or a sound cue played as a 2D or 3D
// voice), a listener (a point the scene is heard from) and a reverb zone (a sphere in which the
// scene reverb takes effect). They carry data only; the audio scene system plays, places and weighs
// them.
//
// Reflected in "rtti::engine::audio" (data versions 4, 1 and 1) and stored in scene records
// "audio.Source", "audio.Listener" and "audio.ReverbZone". A source's run-time fields (from
// `voice` on) are neither reflected nor stored.
//
// Threads: main thread.
#pragma once

#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Audio/Clip.h"
#include "Foundation/Audio/Cue.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"

#include <cstdint>

namespace engine::audio {

namespace core = foundation::core;
using foundation::audio::AudioAttenuationModel;
using foundation::audio::AudioBus;
using foundation::audio::VoiceHandle;

enum class AudioSourceType : uint8_t
{
    Clip = 0,
    Cue = 1,
};

struct AudioSourceComponent
{
    // A stored value other than Cue plays the clip.
    AudioSourceType sourceType = AudioSourceType::Clip;
    foundation::resource::Ref<foundation::audio::AudioClip> clip;
    foundation::resource::Ref<foundation::audio::SoundCue> cue;
    AudioBus bus = AudioBus::Effects;
    // A custom bus of the layout; empty, or a name the layout lacks, plays into `bus`.
    core::String busName;
    float volume = 1.0f;
    float pitch = 1.0f;
    bool loop = false;
    bool spatial = true;
    bool autoPlay = false;
    float distanceLowpassHz = 4000.0f;
    float reverbSend = 0.0f;
    uint8_t priority = 128;
    float minDistance = 1.0f;
    float maxDistance = 100.0f;
    AudioAttenuationModel attenuationModel = AudioAttenuationModel::Inverse;
    float rolloff = 1.0f;
    float dopplerFactor = 1.0f;
    float coneInnerAngleDegrees = 360.0f;
    float coneOuterAngleDegrees = 360.0f;
    float coneOuterGain = 0.0f;

    // Run time.
    VoiceHandle voice;
    bool pendingPlay = false;
    int32_t lastCueIndex = -1;
    uint32_t cueSequence = 0;
    core::Float3 lastPosition{0.0f, 0.0f, 0.0f};
    bool hasLastPosition = false;
    // A play was asked for while the scene had not started or the clip was still loading; it
    // starts with the scene, or in the first update where the clip has arrived.
    bool playRequested = false;
};

struct AudioListenerComponent
{
    bool isActive = true;

    // Run time.
    core::Float3 lastPosition{0.0f, 0.0f, 0.0f};
    bool hasLastPosition = false;
};

struct AudioReverbZoneComponent
{
    float radius = 8.0f;
    // Fraction of `radius` over which the zone fades in at its surface (at least 0.001 units).
    float edgeFade = 0.25f;
    float roomSize = 0.6f;
    float damping = 0.4f;
    float wetLevel = 0.5f;
    bool enabled = true;
};

// The source's stored keys, the same code reading and writing. A read "clip" or "cue" Guid that
// differs from the reference's drops its bindings; an equal one keeps them.
void Serialize(core::ISerializer& s, AudioSourceComponent& source);
void Serialize(core::ISerializer& s, AudioListenerComponent& listener);
void Serialize(core::ISerializer& s, AudioReverbZoneComponent& zone);

// Binds the clip, then the cue reference.
void ResolveResources(foundation::resource::ResourceManager& resources, AudioSourceComponent& source);
inline void ResolveResources(foundation::resource::ResourceManager&, AudioListenerComponent&) {}
inline void ResolveResources(foundation::resource::ResourceManager&, AudioReverbZoneComponent&) {}

class AudioSourceManager final : public foundation::scene::SerializableComponentManager<AudioSourceComponent>
{
public:
    AudioSourceManager();
    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }

protected:
    // The voice of a removed source (or of a destroyed entity) ends with the default fade.
    void OnComponentDestroyed(AudioSourceComponent& component, foundation::scene::EntityHandle entity) override;

private:
    foundation::scene::Scene* m_scene = nullptr;
};

class AudioListenerManager final : public foundation::scene::SerializableComponentManager<AudioListenerComponent>
{
public:
    AudioListenerManager();
};

class AudioReverbZoneManager final : public foundation::scene::SerializableComponentManager<AudioReverbZoneComponent>
{
public:
    AudioReverbZoneManager();
};

void RttiRegisterEnum_AudioSourceType();
void RttiRegisterValue_AudioSourceComponent();
void RttiRegisterValue_AudioListenerComponent();
void RttiRegisterValue_AudioReverbZoneComponent();

} // namespace engine::audio
