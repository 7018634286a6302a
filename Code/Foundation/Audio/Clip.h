// AudioClip, the run-time clip product: the scalars of its record and either the whole encoded
// file or, for a streamed clip, the source its voices open streams from. Immutable once built;
// voices share it through RefPtr.
//
// Clip inspection for tools that import and display sounds: a sound's format without decoding it,
// decoding to 16-bit samples, writing 16-bit samples as a WAV file, a waveform overview, and the
// f32 decode that voices play. All work on encoded bytes in memory (WAV, FLAC, Ogg Vorbis, MP3,
// found from the content), keep no state and may be called from any thread.
//
// Decoded output is bounded: a clip whose samples would pass kMaxDecodedSamples (512 MiB of f32)
// is refused, never allocated.
#pragma once

#include "Foundation/Audio/Mixer.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"

#include <cstdint>

namespace foundation::audio {

namespace core = foundation::core;

// The ten scalars a clip's record and the clip share.
struct AudioClipProperties
{
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t frameCount = 0;
    float durationSeconds = 0.0f;
    float gain = 1.0f;
    // Every voice of the clip loops, whatever its play request asks.
    bool loop = false;
    uint64_t loopStartFrame = 0;
    uint64_t loopEndFrame = 0;
    // Decoded from its side data while it plays; no bytes held.
    bool stream = false;
    // The encoded bytes go to the decoder at play time instead of being decoded once.
    bool keepCompressed = false;
};

class AudioClip final : public core::Object, public AudioClipProperties
{
public:
    // The whole encoded file; empty for a streamed clip.
    core::Array<uint8_t> data;
    // Present only for a streamed clip.
    core::UniquePtr<IAudioStreamSource> streamSource;

    core::Span<const uint8_t> EncodedBytes() const noexcept { return core::Span<const uint8_t>(data.Data(), data.Size()); }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AudioClip" in "rtti::audio", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

struct AudioClipMetadata
{
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t frameCount = 0;
    float durationSeconds = 0.0f;
};

// True when channels and sample rate are both known; frameCount and durationSeconds stay 0 when
// the file does not tell its length.
// `refusal`, when given, receives why data that does not open was refused.
bool ProbeAudioClipMetadata(core::Span<const uint8_t> bytes, AudioClipMetadata& meta,
                            const char** refusal = nullptr);
// `channels` 0 keeps the source's, 1 downmixes to the mean. True when at least one frame decoded.
bool DecodeAudioClipToPcm16(core::Span<const uint8_t> bytes, uint32_t channels, core::Array<int16_t>& pcm,
                            AudioClipMetadata& meta);
// A RIFF/WAVE file of 16-bit integer PCM. False, with `out` unchanged, for 0 channels or rate, a
// sample count that is not a multiple of the channels, or sizes the 32-bit header fields cannot hold.
bool EncodeWavFromPcm16(core::Span<const int16_t> samples, uint32_t channels, uint32_t sampleRate,
                        core::Array<uint8_t>& out);
// The largest absolute sample of each of `bucketCount` equal stretches of the sound, at most 1.0.
bool BuildWaveformPeaks(core::Span<const uint8_t> bytes, uint32_t bucketCount, core::Array<float>& peaks);
// Interleaved f32 at the native rate; `channels` as for DecodeAudioClipToPcm16. True when at least
// one frame decoded.
bool DecodeAudioClipToF32(core::Span<const uint8_t> bytes, uint32_t channels, core::Array<float>& pcm,
                          uint32_t& outChannels, uint64_t& outFrames, uint32_t* outSampleRate = nullptr);

} // namespace foundation::audio
