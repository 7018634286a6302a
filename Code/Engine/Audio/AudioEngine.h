#pragma once

// AudioEngine: the engine's mixer state as the rest of the engine sees it: the four fixed buses with
// their volumes and mutes, the bus layout applied over them, and one voice group per game run, each
// fading out and then released when its run ends.
//
// This build's engine is headless: it mixes no voices and opens no sound device, so the bus state
// and the run groups are all there is. Main thread only.

#include "Foundation/Audio/BusLayout.h"
#include "Foundation/Core/Containers/Array.h"

#include <cstdint>

namespace engine::audio {

enum class AudioBus : uint8_t
{
    Master = 0,
    Effects = 1,
    Music = 2,
    UI = 3,
};
inline constexpr uint32_t kFixedBusCount = 4;

// Start-up settings, copied by the audio subsystem.
struct AudioEngineSettings
{
    bool headless = false;
    uint32_t maxVoices = 64;
    uint32_t reservedVoices = 8;
    uint32_t sampleRate = 48000; // used when there is no device
    uint32_t listenerCount = 1;
    float fadeSeconds = 0.01f;
    float stealFadeSeconds = 0.03f;
    uint32_t maxDyingVoices = 8;
    float retriggerWindowSeconds = 1.0f / 30.0f;
};

// The bus layout values of the audio module; this engine applies the fixed buses' volume and mute.
using AudioBusLayout = foundation::audio::AudioBusLayout;

class AudioEngine
{
public:
    explicit AudioEngine(const AudioEngineSettings& settings) : m_settings(settings) {}

    const AudioEngineSettings& Settings() const noexcept { return m_settings; }
    bool IsHeadless() const noexcept { return true; }

    void ApplyBusLayout(const AudioBusLayout& layout) noexcept;
    // Volumes below 0 (and NaN) are stored as 0. An unknown bus is ignored and reads 0 / false.
    void SetBusVolume(AudioBus bus, float volume) noexcept;
    float BusVolume(AudioBus bus) const noexcept;
    void SetBusMuted(AudioBus bus, bool muted) noexcept;
    bool BusMuted(AudioBus bus) const noexcept;

    // The group of a run, created on first use; null keys have none.
    void BeginRun(const void* runKey);
    bool HasRun(const void* runKey) const noexcept;
    // Stops the run's group: it fades over `fadeSeconds` (0 or less: at once) and is released by the
    // Advance that finishes the fade. Nothing for a run without a group.
    void EndRun(const void* runKey, float fadeSeconds);
    bool IsRunEnding(const void* runKey) const noexcept;
    uint64_t RunCount() const noexcept { return m_runs.Size(); }
    // Moves fades on by `dt` seconds and releases the groups whose fade is over.
    void Advance(float dt);

private:
    struct RunGroup
    {
        const void* key = nullptr;
        bool ending = false;
        float fadeLeft = 0.0f;
    };
    const RunGroup* FindRun(const void* runKey) const noexcept;

    AudioEngineSettings m_settings;
    // The volume and mute of each fixed bus, in bus order.
    struct BusState
    {
        float volume[kFixedBusCount] = {1.0f, 1.0f, 1.0f, 1.0f};
        bool muted[kFixedBusCount] = {false, false, false, false};
    };
    BusState m_buses;
    foundation::core::Array<RunGroup> m_runs;
};

} // namespace engine::audio
