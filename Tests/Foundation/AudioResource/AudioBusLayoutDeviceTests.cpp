// A bus layout read from its cooked record and applied to an engine on a real device (SDL's "disk"
// driver): the Music bus's low-pass is heard in what the device writes.
#include "Foundation/Audio/AudioTestSupport.h"
#include "Foundation/Audio/DiskRecordingSupport.h"
#include "Foundation/AudioResource/AudioBusLayoutResource.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace test;

// The record as the cooker writes it and the resource reads it back.
bool CookThroughBinary(audio::AudioBusLayoutSource& authored, audio::AudioBusLayoutSource& cooked)
{
    core::MemoryStream stream(core::DefaultAllocator());
    {
        // The writer has its own scope, so it is gone before the same stream is rewound and handed
        // to the reader.
        core::UniquePtr<core::SerializerContext> writer = core::BinarySerializerFactory()(stream, core::SerializeMode::Write);
        authored.Serialize(*writer->GetSerializer());
        // Both the serializer's status and the flush must be good; if either fails, the caller
        // gets false and an untouched `cooked`.
        if (!writer->GetSerializer()->IsOk() || !writer->Flush(stream).IsOk())
            return false;
    }
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> reader = core::BinarySerializerFactory()(stream, core::SerializeMode::Read);
    cooked.Serialize(*reader->GetSerializer());
    return reader->GetSerializer()->IsOk();
}

// The loudest 10 ms of the left channel.
double LoudestWindowRms(const DiskRecording& r)
{
    // At 48000 Hz a window is 480 frames. Windows do not overlap, a tail shorter than one is not
    // measured, and a recording shorter than one gives 0. The rate must be at least 100, or the
    // step would be zero.
    const uint64_t window = r.rate / 100;
    double loudest = 0.0;
    for (uint64_t first = 0; first + window <= r.Frames(); first += window)
        loudest = std::max(loudest, Rms(r.samples, 2, 0, first, first + window));
    return loudest;
}

TEST(AudioBusLayoutDevice, ACookedLowPassOnMusicTakesAFiveKilohertzToneFarDown)
{
    audio::AudioBusLayoutSource authored;
    audio::AudioBusEffectDesc lowPass;
    lowPass.kind = 1;
    lowPass.frequencyHz = 500.0f;
    // Index 2 is the Music bus, as the effect count checked after applying the layout shows.
    authored.buses[2].effects.PushBack(lowPass);
    audio::AudioBusLayoutSource cooked;
    ASSERT_TRUE(CookThroughBinary(authored, cooked));

    // The tone lies at ten times the filter's 500 Hz, well into the range a low-pass removes.
    auto tone = MakeToneClip(1, 48000, 1.0, 5000.0, 0.5);
    const auto record = [&](bool withLayout) {
        return RecordOnDisk(withLayout ? "music-lowpass.raw" : "music-dry.raw", [&](audio::AudioEngine& engine) {
            if (withLayout)
                engine.ApplyBusLayout(cooked);
            EXPECT_EQ(engine.BusEffectCount(audio::AudioBus::Music), withLayout ? 1u : 0u);
            audio::AudioPlayParams params;
            params.bus = audio::AudioBus::Music;
            params.dedupe = false;
            const audio::VoiceHandle voice = engine.Play(tone, params);
            // A failed ASSERT here leaves only this inner lambda; the level checks at the end of
            // the test still run.
            ASSERT_TRUE(WaitForCursor(engine, voice, 0.3));
        });
    };
    const double dry = LoudestWindowRms(record(false));
    const double filtered = LoudestWindowRms(record(true));
    ASSERT_GT(dry, 0.2) << "the tone reached the file";
    // A level under -20 dB means less than a tenth of the dry one: with 0.35 dry, under 0.035
    // filtered. The 1e-9 floor keeps log10 away from zero when the filtered recording is silent.
    EXPECT_LT(20.0 * std::log10(std::max(filtered, 1e-9) / dry), -20.0) << "dry " << dry << ", filtered " << filtered;
}

} // namespace
