#pragma once

// AudioUserSettings: the volume and mute of the four fixed buses that the user chose, kept as one
// typed section of the per-user settings document; ApplyAudioUserSettings puts them into the engine.

#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Core/Serialization/Serializable.h"

namespace engine::audio {

using foundation::audio::AudioBus;
using foundation::audio::AudioEngine;
using foundation::audio::kFixedBusCount;

class AudioUserSettings final : public foundation::core::ISerializable
{
public:
    float volume[kFixedBusCount] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool muted[kFixedBusCount] = {false, false, false, false};

    // "busCount" (written as 4), then per bus "volume" and "muted". A reader takes at most four
    // blocks; buses past the stored count keep their values.
    void Serialize(foundation::core::ISerializer& s) override;
    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AudioUserSettings" in "rtti::engine::audio", base ISerializable, data version 0.
    static foundation::core::TypeInfo const& StaticType() noexcept;
};

// Sets each fixed bus's volume, then its mute, bus 0 to 3.
void ApplyAudioUserSettings(AudioEngine& engine, const AudioUserSettings& settings);

// The section's type in the run-time domain of the global type registry and its serializable factory.
void RegisterAudioUserSettings();

} // namespace engine::audio
