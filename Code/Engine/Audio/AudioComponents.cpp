/*
 * Stores the three audio components, builds their reflection data and gives each component kind
 * its scene manager. The Serialize overloads go through small keyed helpers that serve reading and
 * writing alike, so one list of keys is the whole stored format. Constructing a manager calls
 * RegisterAudioComponentReflection, which runs the guarded registrations at the end, so the types
 * are described before that manager holds a component. ResolveResources binds a source's
 * references, and the end of a source is passed on to the scene's AudioSceneSystem.
 */
#include "Engine/Audio/AudioComponents.h"

#include "Engine/Audio/AudioDomain.h"
#include "Engine/Audio/AudioSceneSystem.h"
#include "Foundation/Audio/AudioReflection.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <mutex>

namespace engine::audio {

namespace {

constexpr char kAudioComponentNs[] = "rtti::engine::audio";

using core::ScalarKind;

// Names the key, then hands over the value by address, so the same call can fill the field or
// store it. `kind` must match the type behind `value`, because the void pointer leaves the
// compiler nothing to check: a float goes with F32, a uint8_t with U8.
void AudioKeyedScalar(core::ISerializer& s, const char* key, void* value, ScalarKind kind)
{
    s.Key(key);
    s.Scalar(value, kind);
}

// An enumeration stored as one byte, the value kept as read.
template <typename E>
void AudioKeyedByte(core::ISerializer& s, const char* key, E& field)
{
    // The serializer works on a local byte and the result is cast back without a range check: a
    // stored 7 for sourceType leaves the field at 7, which equals no named value.
    uint8_t byte = static_cast<uint8_t>(field);
    AudioKeyedScalar(s, key, &byte, ScalarKind::U8);
    field = static_cast<E>(byte);
}

// The static "of": the entity's source as a reference found anew at each use, empty without a
// scene or a source manager; any other result than a source reference is the empty value too.
core::Variant AudioSourceOf(foundation::script::Entity entity)
{
    core::Variant found = foundation::script::ComponentOf<AudioSourceComponent>(entity);
    const core::TypeInfo* type = found.Type();
    // The type pointer is null-tested before its id is read, and ids are compared rather than
    // TypeInfo addresses.
    if (!type || type->id != core::TypeOf<AudioSourceComponent>().id)
        return core::Variant();
    return found;
}

// Starts the builder with what the three components share, so a registration adds only its own
// properties. The null argument stands where the Audio facade passes its base type: components
// have none.
template <typename T>
core::TypeBuilder<T> AudioComponentBuilder(const char* name, const char8_t* displayName, uint32_t dataVersion)
{
    core::TypeBuilder<T> builder(name, kAudioComponentNs, nullptr, dataVersion);
    builder.Attribute("displayName", core::String(displayName)).Attribute("category", core::String(u8"Audio"));
    return builder;
}

} // namespace

// The strings, not the member names, are what is stored, so a member can be renamed as long as its
// key stays. The keys cover the same 21 fields as the reflected properties, though in another
// order; a new stored setting has to be added in both places.
void Serialize(core::ISerializer& s, AudioSourceComponent& c)
{
    foundation::resource::KeyedRef(s, "clip", c.clip);
    AudioKeyedByte(s, "bus", c.bus);
    AudioKeyedScalar(s, "volume", &c.volume, ScalarKind::F32);
    AudioKeyedScalar(s, "pitch", &c.pitch, ScalarKind::F32);
    AudioKeyedScalar(s, "loop", &c.loop, ScalarKind::Bool);
    AudioKeyedScalar(s, "spatial", &c.spatial, ScalarKind::Bool);
    AudioKeyedScalar(s, "autoPlay", &c.autoPlay, ScalarKind::Bool);
    AudioKeyedScalar(s, "distanceLowpassHz", &c.distanceLowpassHz, ScalarKind::F32);
    foundation::resource::KeyedRef(s, "cue", c.cue);
    AudioKeyedScalar(s, "priority", &c.priority, ScalarKind::U8);
    AudioKeyedScalar(s, "minDistance", &c.minDistance, ScalarKind::F32);
    AudioKeyedScalar(s, "maxDistance", &c.maxDistance, ScalarKind::F32);
    AudioKeyedByte(s, "attenuationModel", c.attenuationModel);
    AudioKeyedScalar(s, "rolloff", &c.rolloff, ScalarKind::F32);
    AudioKeyedScalar(s, "dopplerFactor", &c.dopplerFactor, ScalarKind::F32);
    AudioKeyedScalar(s, "coneInnerAngleDegrees", &c.coneInnerAngleDegrees, ScalarKind::F32);
    AudioKeyedScalar(s, "coneOuterAngleDegrees", &c.coneOuterAngleDegrees, ScalarKind::F32);
    AudioKeyedScalar(s, "coneOuterGain", &c.coneOuterGain, ScalarKind::F32);
    // Text is not a scalar, so the helper cannot be used and the key is named by hand, directly
    // before the value.
    s.Key("busName");
    s.Text(c.busName);
    AudioKeyedScalar(s, "reverbSend", &c.reverbSend, ScalarKind::F32);
    AudioKeyedByte(s, "sourceType", c.sourceType);
}

// lastPosition and hasLastPosition are run-time state and get no key; a new component starts them
// from their defaults.
void Serialize(core::ISerializer& s, AudioListenerComponent& c)
{
    AudioKeyedScalar(s, "isActive", &c.isActive, ScalarKind::Bool);
}

void Serialize(core::ISerializer& s, AudioReverbZoneComponent& c)
{
    AudioKeyedScalar(s, "radius", &c.radius, ScalarKind::F32);
    AudioKeyedScalar(s, "edgeFade", &c.edgeFade, ScalarKind::F32);
    AudioKeyedScalar(s, "roomSize", &c.roomSize, ScalarKind::F32);
    AudioKeyedScalar(s, "damping", &c.damping, ScalarKind::F32);
    AudioKeyedScalar(s, "wetLevel", &c.wetLevel, ScalarKind::F32);
    AudioKeyedScalar(s, "enabled", &c.enabled, ScalarKind::Bool);
}

// Both references are bound whatever sourceType says, so switching a source from clip to cue later
// needs no second bind.
void ResolveResources(foundation::resource::ResourceManager& resources, AudioSourceComponent& source)
{
    source.clip.Bind(resources);
    source.cue.Bind(resources);
}

// Registering here makes the reflection independent of whether a domain hook ran first. The
// component types are still built once, however many scenes create a manager.
AudioSourceManager::AudioSourceManager() : SerializableComponentManager(u8"audio.Source")
{
    RegisterAudioComponentReflection();
}

void AudioSourceManager::OnComponentDestroyed(AudioSourceComponent& component, foundation::scene::EntityHandle entity)
{
    (void)entity;
    // m_scene stays null until OnSceneCreate. The system can be missing too, for instance while
    // AddAudioSceneManagers has added this manager but not yet AudioSceneSystem; then there is
    // nobody to notify.
    if (m_scene)
        if (AudioSceneSystem* system = m_scene->GetSystem<AudioSceneSystem>())
            system->OnSourceDestroyed(component);
}

// Listeners and reverb zones hold no voice, so their managers need no destruction hook like the
// source's.
AudioListenerManager::AudioListenerManager() : SerializableComponentManager(u8"audio.Listener")
{
    RegisterAudioComponentReflection();
}

AudioReverbZoneManager::AudioReverbZoneManager() : SerializableComponentManager(u8"audio.ReverbZone")
{
    RegisterAudioComponentReflection();
}

void RttiRegisterEnum_AudioSourceType()
{
    // The local static runs the builder on the first call only. The values 0 and 1 given here are
    // the ones the `visibleWhen` texts of the source component compare with.
    static const bool s_once = core::EnumBuilder<AudioSourceType>("AudioSourceType", kAudioComponentNs)
                                   .Value("Clip", AudioSourceType::Clip)
                                   .Value("Cue", AudioSourceType::Cue)
                                   .Build();
    (void)s_once;
}

void RttiRegisterValue_AudioSourceComponent()
{
    // With call_once, a second thread that arrives during the first call waits until the type is
    // complete.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = AudioSourceComponent;
        // Each PropAttribute belongs to the Property just before it, so the two must move
        // together. The conditions are plain text: "sourceType=0" goes with Clip and
        // "sourceType=1" with Cue, so changing the enum's numbers means changing them here as
        // well. `Returns` names the component type because AudioSourceOf itself returns only a
        // Variant. The static keeps the type data until the program ends.
        static const core::TypeData s_type =
            AudioComponentBuilder<C>("AudioSourceComponent", u8"Audio Source", 4)
                .Method<&AudioSourceOf>("of")
                .Returns<AudioSourceComponent>()
                .Property<&C::sourceType>("sourceType")
                .Property<&C::clip>("clip")
                .PropAttribute("visibleWhen", core::String(u8"sourceType=0"))
                .Property<&C::cue>("cue")
                .PropAttribute("visibleWhen", core::String(u8"sourceType=1"))
                .Property<&C::bus>("bus")
                .Property<&C::busName>("busName")
                .Property<&C::volume>("volume")
                .Property<&C::pitch>("pitch")
                .Property<&C::loop>("loop")
                .Property<&C::autoPlay>("autoPlay")
                .Property<&C::priority>("priority")
                .Property<&C::reverbSend>("reverbSend")
                .Property<&C::spatial>("spatial")
                .Property<&C::distanceLowpassHz>("distanceLowpassHz")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .Property<&C::minDistance>("minDistance")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .Property<&C::maxDistance>("maxDistance")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .Property<&C::attenuationModel>("attenuationModel")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .Property<&C::rolloff>("rolloff")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .Property<&C::dopplerFactor>("dopplerFactor")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .Property<&C::coneInnerAngleDegrees>("coneInnerAngleDegrees")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .Property<&C::coneOuterAngleDegrees>("coneOuterAngleDegrees")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .Property<&C::coneOuterGain>("coneOuterGain")
                .PropAttribute("visibleWhen", core::String(u8"spatial"))
                .BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_AudioListenerComponent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // Only the stored setting is a property; the position fields are left out here as they are
        // in Serialize.
        static const core::TypeData s_type =
            AudioComponentBuilder<AudioListenerComponent>("AudioListenerComponent", u8"Audio Listener", 1)
                .Property<&AudioListenerComponent::isActive>("isActive")
                .BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_AudioReverbZoneComponent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using Z = AudioReverbZoneComponent;
        // The properties match the keys of the zone's Serialize one for one, in the same order.
        static const core::TypeData s_type = AudioComponentBuilder<Z>("AudioReverbZoneComponent", u8"Reverb Zone", 1)
                                                 .Property<&Z::radius>("radius")
                                                 .Property<&Z::edgeFade>("edgeFade")
                                                 .Property<&Z::roomSize>("roomSize")
                                                 .Property<&Z::damping>("damping")
                                                 .Property<&Z::wetLevel>("wetLevel")
                                                 .Property<&Z::enabled>("enabled")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

} // namespace engine::audio
