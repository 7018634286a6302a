// Bus layouts as a resource: AudioBusLayoutSource (the cooked record of a bus layout asset: volume,
// mute and effect chain of the four fixed buses, and the named custom buses below them),
// AudioBusLayoutResource (the run-time product, a copy of the record), the factory that makes one from
// the other, and their registration.
//
// Not built yet: the clip and sound cue records of the audio resource module, and the bus value
// types' home in the audio engine module; the value types live here until that module exists. A
// layout is only data: what of it takes effect is up to the engine it is applied to.
//
// Threads: registration and Create on the main thread; a product is immutable once made.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::audio {

inline constexpr uint32_t kFixedBusCount = 4; // Master, Effects, Music, UI

struct AudioBusEffectDesc
{
    uint8_t kind = 0;
    float frequencyHz = 1000.0f;
    float delaySeconds = 0.25f;
    float delayDecay = 0.3f;
    float roomSize = 0.6f;
    float damping = 0.4f;
    float wetLevel = 0.4f;
};

struct AudioBusSettings
{
    float volume = 1.0f;
    bool muted = false;
    core::Array<AudioBusEffectDesc> effects;
};

struct AudioNamedBus
{
    core::String name;
    core::String parent; // the parent custom bus's name; empty below a fixed bus
    AudioBusSettings settings;
};

// The fields shared by the record and the product.
struct AudioBusLayoutFields
{
    AudioBusSettings buses[kFixedBusCount];
    core::Array<AudioNamedBus> customBuses;
};

class AudioBusLayoutSource final : public core::ISerializable, public AudioBusLayoutFields
{
public:
    // "busCount" (4), a bus block per fixed bus, "customBusCount", then per custom bus "name",
    // "parent" and a bus block. A bus block: "volume", "muted", "effectCount", then per effect
    // "kind", "frequencyHz", "delaySeconds", "delayDecay", "roomSize", "damping", "wetLevel".
    // Reading takes the first min(busCount, 4) fixed buses (the others keep their defaults) and
    // grows the lists only with what is actually there, never by a stored count up front.
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AudioBusLayoutSource" in "rtti::audio", base ISerializable, data version 2.
    static core::TypeInfo const& StaticType() noexcept;
};

class AudioBusLayoutResource final : public core::Object, public AudioBusLayoutFields
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AudioBusLayoutResource" in "rtti::audio", base Object.
    static core::TypeInfo const& StaticType() noexcept;
};

class AudioBusLayoutFactory final : public resource::IResourceFactory
{
public:
    explicit AudioBusLayoutFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &AudioBusLayoutResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &AudioBusLayoutSource::StaticType(); }
    // A copy of the record; null without a payload or with one of another type.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

// AudioBusLayoutSource in the type and serializable registries, then AudioBusLayoutResource; once per
// process.
void RegisterAudioResource();

inline constexpr resource::ResourceFactoryDesc kAudioBusLayoutFactory =
    resource::FactoryWithAllocator<AudioBusLayoutResource, AudioBusLayoutSource, AudioBusLayoutFactory>();

} // namespace foundation::audio
