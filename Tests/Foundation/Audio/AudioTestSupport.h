// Test support for the audio suites: sources made from a formula, headless rendering and
// measurements on rendered samples (RMS, frequency by zero crossings).
#pragma once

#include "Foundation/Audio/Mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace test {

namespace audio = foundation::audio;
namespace core = foundation::core;

inline constexpr double kTestPi = 3.14159265358979323846;

// `frames` frames of `channels` channels at `rate`, sample (frame, channel) given by `value`.
template <typename F>
core::RefPtr<audio::PcmBuffer> MakePcm(uint32_t channels, uint32_t rate, uint64_t frames, F&& value)
{
    core::RefPtr<audio::PcmBuffer> pcm = core::MakeRef<audio::PcmBuffer>(core::DefaultAllocator(), core::DefaultAllocator());
    pcm->channels = channels;
    pcm->sampleRate = rate;
    pcm->samples.Resize(frames * channels);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            pcm->samples[f * channels + c] = static_cast<float>(value(f, c));
    return pcm;
}

inline core::RefPtr<audio::PcmBuffer> MakeSine(uint32_t channels, uint32_t rate, double hz, double seconds,
                                               double amplitude = 0.5)
{
    return MakePcm(channels, rate, static_cast<uint64_t>(seconds * rate),
                   [&](uint64_t f, uint32_t) { return amplitude * std::sin(2.0 * kTestPi * hz * double(f) / rate); });
}

inline std::vector<float> Render(audio::Mixer& mixer, uint32_t frames)
{
    std::vector<float> out(uint64_t(frames) * mixer.Channels(), 123.0f);
    mixer.Read(out.data(), frames);
    return out;
}

// RMS of one channel of interleaved samples, frames [first, last).
inline double Rms(const std::vector<float>& samples, uint32_t channels, uint32_t channel, uint64_t first,
                  uint64_t last)
{
    double sum = 0.0;
    for (uint64_t f = first; f < last; ++f)
    {
        const double v = samples[f * channels + channel];
        sum += v * v;
    }
    return last > first ? std::sqrt(sum / double(last - first)) : 0.0;
}

// Frequency from the rising zero crossings of one channel over frames [first, last).
inline double ZeroCrossingHz(const std::vector<float>& samples, uint32_t channels, uint32_t channel,
                             uint64_t first, uint64_t last, uint32_t rate)
{
    double firstCrossing = -1.0, lastCrossing = -1.0;
    int crossings = 0;
    for (uint64_t f = first + 1; f < last; ++f)
    {
        const float a = samples[(f - 1) * channels + channel];
        const float b = samples[f * channels + channel];
        if (a < 0.0f && b >= 0.0f)
        {
            const double at = double(f - 1) + double(a) / double(a - b);
            if (firstCrossing < 0.0)
                firstCrossing = at;
            lastCrossing = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return double(crossings - 1) * rate / (lastCrossing - firstCrossing);
}

inline audio::MixerSettings Headless(uint32_t channels = 2, uint32_t rate = 48000)
{
    audio::MixerSettings settings;
    settings.headless = true;
    settings.channels = channels;
    settings.sampleRate = rate;
    return settings;
}

} // namespace test
