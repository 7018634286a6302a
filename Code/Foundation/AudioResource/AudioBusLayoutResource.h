// Bus layouts as a resource: AudioBusLayoutSource (the cooked record of a bus layout asset: volume,
// mute and effect chain of the four fixed buses, and the named custom buses below them),
// AudioBusLayoutResource (the run-time product, a copy of the record), the factory that makes one from
// the other, and their registration.
//
// The bus value types are the audio module's (BusLayout.h).
//
// Threads: registration and Create on the main thread; a product is immutable once made.
#pragma once

#include "Foundation/Audio/BusLayout.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::audio {

class AudioBusLayoutSource final : public core::ISerializable, public AudioBusLayout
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

class AudioBusLayoutResource final : public core::Object, public AudioBusLayout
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

// The audio resource types in the type registry (AudioClipSource, AudioClip, AudioBusLayoutSource,
// AudioBusLayoutResource, SoundCueSource, SoundCue) and the three records in the serializable
// registry; once per process (AudioClipResource.cpp).
void RegisterAudioResource();

inline constexpr resource::ResourceFactoryDesc kAudioBusLayoutFactory =
    resource::FactoryWithAllocator<AudioBusLayoutResource, AudioBusLayoutSource, AudioBusLayoutFactory>();

} // namespace foundation::audio
