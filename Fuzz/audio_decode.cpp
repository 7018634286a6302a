// Arbitrary bytes read as a sound file: probed, decoded to 16-bit samples (native channels and a
// mono downmix), reduced to waveform peaks and played through the per-voice decoder. Sound files
// ship with games, so every path must end in a result, never a crash, a hang or an allocation past
// the decoded-clip bound; what decodes must agree with what the probe said.
#include "Foundation/Audio/AudioDecoder.h"
#include "Foundation/Audio/Clip.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

namespace audio = foundation::audio;
namespace core = foundation::core;

using fuzz::Check;

// libsndfile's Ogg reader leaves the Vorbis stream header it had begun behind when a file ends
// inside its headers (a library fault, a few kilobytes per such file); the leak checker looks past
// that library only.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbis.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const core::Span<const uint8_t> bytes(data, size);

    audio::AudioClipMetadata meta;
    const bool probed = audio::ProbeAudioClipMetadata(bytes, meta);
    Check(probed == (meta.channels != 0));
    Check(!probed || (meta.channels <= audio::kMaxChannels && meta.sampleRate >= audio::kMinSampleRate &&
                      meta.sampleRate <= audio::kMaxSampleRate));

    for (uint32_t channels : {0u, 1u})
    {
        core::Array<int16_t> pcm;
        audio::AudioClipMetadata decoded;
        if (audio::DecodeAudioClipToPcm16(bytes, channels, pcm, decoded))
        {
            Check(decoded.channels == (channels == 0 ? meta.channels : 1u));
            Check(pcm.Size() == decoded.frameCount * decoded.channels);
        }
        Check(pcm.Size() <= audio::kMaxDecodedSamples);
    }

    core::Array<float> peaks;
    if (audio::BuildWaveformPeaks(bytes, 100, peaks))
    {
        Check(peaks.Size() == 100);
        for (uint64_t i = 0; i < peaks.Size(); ++i)
            Check(peaks[i] >= 0.0f && peaks[i] <= 1.0f);
    }
    else
        Check(peaks.IsEmpty());

    // What a voice does: read in blocks until the end, as the streaming worker would.
    audio::AudioDecoder decoder;
    if (decoder.OpenMemory(bytes, 0))
    {
        Check(decoder.Channels() >= 1 && decoder.Channels() <= audio::kMaxChannels);
        float block[512 * audio::kMaxChannels];
        uint64_t total = 0;
        for (uint64_t got; (got = decoder.ReadF32(block, 512)) != 0 && total <= audio::kMaxDecodedSamples;)
        {
            Check(got <= 512);
            total += got * decoder.Channels();
        }
        decoder.SeekToFrame(0);
        decoder.ReadF32(block, 16);
    }
    return 0;
}
