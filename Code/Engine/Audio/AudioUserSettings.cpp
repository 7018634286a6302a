/*
 * Loads and saves the user's volume and mute choice for each bus and pushes them onto an engine.
 * One Serialize routine serves both directions and cleans volumes as they are read, so applying
 * them later needs no checks. RegisterAudioUserSettings adds the type record and a factory,
 * through which the registry can create the object.
 */
#include "Engine/Audio/AudioUserSettings.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"

#include <cmath>
#include <mutex>

namespace engine::audio {

namespace core = foundation::core;

namespace {

// The file is the user's to edit: a value the mixer cannot use reads as the default, and gains
// stay within what a bus can sensibly amplify.
float SanitizedUserVolume(float volume) noexcept
{
    // This has to precede the clamp: comparisons with NaN are false, so NaN would pass through it
    // unchanged.
    if (!std::isfinite(volume))
        return 1.0f;
    return volume < 0.0f ? 0.0f : (volume > 4.0f ? 4.0f : volume);
}

} // namespace

void AudioUserSettings::Serialize(core::ISerializer& s)
{
    uint32_t count = kFixedBusCount;
    s.Key("busCount");
    s.Scalar(&count, core::ScalarKind::U32);
    // A larger stored count would index past the arrays; with a smaller one the remaining buses
    // keep their current values.
    if (count > kFixedBusCount)
        count = kFixedBusCount;
    for (uint32_t bus = 0; bus < count; ++bus)
    {
        s.Key("volume");
        s.Scalar(&volume[bus], core::ScalarKind::F32);
        if (s.Mode() == core::SerializeMode::Read)
            volume[bus] = SanitizedUserVolume(volume[bus]);
        s.Key("muted");
        s.Scalar(&muted[bus], core::ScalarKind::Bool);
    }
}

core::TypeInfo const& AudioUserSettings::StaticType() noexcept
{
    static const core::TypeInfo s_record = core::MakeTypeInfo<AudioUserSettings>(
        "AudioUserSettings", "rtti::engine::audio", &core::ISerializable::StaticType(), 0);
    return s_record;
}

void ApplyAudioUserSettings(AudioEngine& engine, const AudioUserSettings& settings)
{
    for (uint32_t bus = 0; bus < kFixedBusCount; ++bus)
    {
        engine.SetBusVolume(AudioBus(bus), settings.volume[bus]);
        engine.SetBusMuted(AudioBus(bus), settings.muted[bus]);
    }
}

void RegisterAudioUserSettings()
{
    static std::once_flag s_once;
    // Repeated or concurrent calls register the type and its factory just once.
    std::call_once(s_once, [] {
        core::GlobalTypeRegistry().Register(AudioUserSettings::StaticType(), core::kRuntimeTypeDomain);
        core::GlobalSerializableRegistry().Register(AudioUserSettings::StaticType().id, [] {
            return core::RefPtr<core::ISerializable>(core::MakeRef<AudioUserSettings>(core::DefaultAllocator()));
        });
    });
}

} // namespace engine::audio
