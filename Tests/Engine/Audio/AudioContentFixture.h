// Audio assets for the audio module's tests: clips (tones as WAV data) and sound cues in an
// in-memory content database, bound through a resource manager with the audio factories.
#pragma once

#include "Foundation/AudioResource/AudioAssetWorld.h"
#include "Foundation/Audio/AudioEngine.h"
#include "Foundation/Audio/Clip.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Resource/ResourceManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace audiotest {

namespace core = foundation::core;
namespace fa = foundation::audio;
namespace res = foundation::resource;

// An engine that renders on the caller's thread, without a device.
inline fa::AudioEngineSettings HeadlessAudio(uint32_t listeners = 1)
{
    fa::AudioEngineSettings settings;
    settings.headless = true;
    settings.listenerCount = listeners;
    return settings;
}

// The Warning lines of category "Audio" logged while it lives.
class AudioWarningLines final : public core::ILogSink
{
public:
    AudioWarningLines() { core::GlobalLogger().AddSink(this); }
    ~AudioWarningLines() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        if (level == core::LogLevel::Warning && category == core::StringView(u8"Audio"))
            lines.push_back(std::string(reinterpret_cast<const char*>(message.Data()), message.Size()));
    }
    std::vector<std::string> lines;
};

// A tone as a 16-bit mono WAV file.
inline std::vector<uint8_t> ToneWav(float seconds, double hertz = 330.0)
{
    constexpr uint32_t rate = 48000;
    std::vector<int16_t> pcm(uint32_t(seconds * rate));
    for (uint32_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(12000.0 * std::sin(2.0 * 3.14159265358979 * hertz * i / rate));
    core::Array<uint8_t> bytes;
    EXPECT_TRUE(fa::EncodeWavFromPcm16(core::Span<const int16_t>(pcm.data(), pcm.size()), 1, rate, bytes));
    return std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
}

// Audio assets in a content database, bound through a resource manager with the audio factories.
struct AudioContent
{
    audioworld::AudioWorld world{false};
    fa::AudioClipFactory clips{core::DefaultAllocator()};
    fa::SoundCueFactory cues{core::DefaultAllocator()};
    res::ResourceManager manager{core::DefaultAllocator(), *world.db, nullptr};

    AudioContent()
    {
        manager.AddFactory(&clips);
        manager.AddFactory(&cues);
    }
    foundation::content::Instance* Clip(const std::string& name, float seconds = 0.5f)
    {
        fa::AudioClipSource source;
        source.channels = 1;
        source.sampleRate = 48000;
        source.frameCount = uint32_t(seconds * 48000);
        source.durationSeconds = seconds;
        foundation::content::Instance* instance = world.Add(name, source);
        world.SetData(*instance, ToneWav(seconds));
        return instance;
    }
    foundation::content::Instance* Cue(const std::string& name, std::initializer_list<core::Guid> variants, uint8_t mode)
    {
        fa::SoundCueSource source;
        for (const core::Guid& id : variants)
            source.variants.PushBack({id, 1.0f});
        source.mode = mode;
        return world.Add(name, source);
    }
};


} // namespace audiotest
