// The bus layout as values: volume, mute and effect chain of each of the four fixed buses (Master,
// Effects, Music, UI), and the named custom buses below them. A layout is only data: what of it
// takes effect is up to the engine it is applied to. Loaded as a resource by the audio resource
// module.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"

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
    core::String parent; // a fixed bus's name (any case) or a custom bus's; empty: Master
    AudioBusSettings settings;
};

struct AudioBusLayout
{
    AudioBusSettings buses[kFixedBusCount];
    core::Array<AudioNamedBus> customBuses;
};

} // namespace foundation::audio
