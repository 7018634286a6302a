// Test support for the audio engine suites: clips made from sound files written at test time,
// streamed clips over those bytes, and a log sink that records the "Audio" lines.
#pragma once

#include "SoundFileSupport.h"

#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Audio/Clip.h"
#include "Foundation/Core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace test {

namespace audio = foundation::audio;
namespace core = foundation::core;

// A clip over the encoded bytes, with the record's scalars taken from the file's format.
inline core::RefPtr<audio::AudioClip> ClipFromBytes(const std::vector<uint8_t>& bytes, uint32_t channels, uint32_t rate,
                                                    uint64_t frames)
{
    core::RefPtr<audio::AudioClip> clip = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
    clip->channels = channels;
    clip->sampleRate = rate;
    clip->frameCount = frames;
    clip->durationSeconds = float(double(frames) / rate);
    for (uint8_t b : bytes)
        clip->data.PushBack(b);
    return clip;
}

// A sine of `hz` in every channel (channel 1 of a stereo file inverted when `antiphase`), as a
// float WAV file.
inline std::vector<uint8_t> ToneBytes(uint32_t channels, uint32_t rate, uint64_t frames, double hz, double amplitude,
                                      bool antiphase)
{
    return WriteSoundFile(SoundContainer::WavFloat, channels, rate, frames, [&](uint64_t f, uint32_t c) {
        const double v = amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * double(f) / rate);
        return antiphase && c == 1 ? -v : v;
    });
}

inline core::RefPtr<audio::AudioClip> MakeToneClip(uint32_t channels, uint32_t rate, double seconds, double hz = 440.0,
                                                   double amplitude = 0.5, bool antiphase = false)
{
    const uint64_t frames = uint64_t(seconds * rate);
    return ClipFromBytes(ToneBytes(channels, rate, frames, hz, amplitude, antiphase), channels, rate, frames);
}

class EngineStreamSource final : public audio::IAudioStreamSource
{
public:
    explicit EngineStreamSource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    core::UniquePtr<core::IStream> OpenStream() override
    {
        auto* stream = core::DefaultAllocator().New<RecordingStream>(m_bytes, m_mutex, m_threads);
        return core::UniquePtr<core::IStream>(stream, &core::DefaultAllocator());
    }

private:
    std::vector<uint8_t> m_bytes;
    std::mutex m_mutex;
    std::set<uint64_t> m_threads;
};

inline core::RefPtr<audio::AudioClip> MakeStreamedToneClip(uint32_t channels, uint32_t rate, double seconds,
                                                           double hz = 440.0, bool antiphase = false)
{
    const uint64_t frames = uint64_t(seconds * rate);
    auto bytes = ToneBytes(channels, rate, frames, hz, 0.5, antiphase);
    core::RefPtr<audio::AudioClip> clip = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
    clip->channels = channels;
    clip->sampleRate = rate;
    clip->frameCount = frames;
    clip->stream = true;
    clip->streamSource = core::UniquePtr<audio::IAudioStreamSource>(
        core::DefaultAllocator().New<EngineStreamSource>(std::move(bytes)), &core::DefaultAllocator());
    return clip;
}

// Records the lines of category "Audio" while it lives.
class AudioLogCapture final : public core::ILogSink
{
public:
    AudioLogCapture() { core::GlobalLogger().AddSink(this); }
    ~AudioLogCapture() override { core::GlobalLogger().RemoveSink(this); }

    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        if (std::string(reinterpret_cast<const char*>(category.Data()), category.Size()) != "Audio")
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({level, std::string(reinterpret_cast<const char*>(message.Data()), message.Size())});
    }

    int Count(core::LogLevel level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            if (line.level == level && line.text == text)
                ++n;
        return n;
    }

private:
    struct Line
    {
        core::LogLevel level;
        std::string text;
    };
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Advances a headless engine by `steps` Updates of `step` seconds (1/64 s by default: a whole
// number of frames at 48000 Hz) and returns what they rendered, interleaved stereo.
inline std::vector<float> RenderEngine(audio::AudioEngine& engine, int steps, float step = 1.0f / 64.0f)
{
    core::Array<float> sink;
    engine.CaptureHeadlessOutput(&sink);
    for (int i = 0; i < steps; ++i)
        engine.Update(step);
    engine.CaptureHeadlessOutput(nullptr);
    return std::vector<float>(sink.Data(), sink.Data() + sink.Size());
}

// RMS of the left channel of interleaved stereo samples, over all of them.
inline double LeftRms(const std::vector<float>& stereo)
{
    double sum = 0.0;
    for (uint64_t i = 0; i < stereo.size(); i += 2)
        sum += double(stereo[i]) * stereo[i];
    return stereo.empty() ? 0.0 : std::sqrt(sum / double(stereo.size() / 2));
}

inline core::String Text(const char* text)
{
    return core::String(reinterpret_cast<const char8_t*>(text));
}

// A looping, never coalesced play on a fixed bus, a custom bus, a scene and a run.
inline audio::AudioPlayParams LoopParams(audio::AudioBus bus, const char* busName = "", uint64_t scene = 0,
                                         uint64_t run = 0)
{
    audio::AudioPlayParams params;
    params.bus = bus;
    params.busName = Text(busName);
    params.sceneGroup = scene;
    params.runGroup = run;
    params.loop = true;
    params.dedupe = false;
    return params;
}

// The level after a change has reached the renderer: one Update to settle, then eight measured.
inline double SettledLevel(audio::AudioEngine& engine)
{
    RenderEngine(engine, 1);
    return LeftRms(RenderEngine(engine, 8));
}

inline audio::AudioEngineSettings HeadlessEngine()
{
    audio::AudioEngineSettings settings;
    settings.headless = true;
    return settings;
}

} // namespace test
