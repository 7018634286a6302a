/*
 * Turns encoded audio bytes into metadata, PCM samples or waveform peaks, and writes 16-bit PCM
 * out as a WAV file. Each reading function opens its own decoder over the caller's bytes, so calls
 * share no decoding state. Both PCM decoders go through DecodeAll, which caps the output size and
 * reports an oversized clip as kUnknownLength; the callers turn that into a failure with nothing
 * decoded left behind.
 */
#include "Foundation/Audio/Clip.h"

#include "Foundation/Audio/AudioDecoder.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <cmath>
#include <cstring>

namespace foundation::audio {

namespace {

// Samples per decoder read.
constexpr uint64_t kChunkSamples = 4096;

// Reads the whole decoder in chunks of kChunkSamples / channels frames into `pcm`, within the bound;
// the frames read, or kUnknownLength when the clip passes the bound.
template <typename T>
uint64_t DecodeAll(AudioDecoder& decoder, core::Array<T>& pcm)
{
    const uint32_t channels = decoder.Channels();
    const uint64_t length = decoder.LengthFrames();
    // Refuses a clip that announces too much before anything is decoded. Dividing the bound,
    // rather than multiplying the length, keeps a huge announced length from wrapping past the
    // test.
    if (length != kUnknownLength && length > kMaxDecodedSamples / channels)
        return kUnknownLength;
    // Rounds down to whole frames so a read always fits the buffer: 2 channels give 2048 frames, 6
    // give 682 frames or 4092 samples.
    const uint64_t chunkFrames = kChunkSamples / channels;
    T buffer[kChunkSamples];
    uint64_t frames = 0;
    for (;;)
    {
        uint64_t got;
        if constexpr (sizeof(T) == sizeof(float))
            got = decoder.ReadF32(buffer, chunkFrames);
        else
            got = decoder.ReadS16(buffer, chunkFrames);
        if (got == 0)
            break;
        // The bound is tested again here because the length may be unknown, or the decoder may
        // deliver more than it announced.
        if (!AppendBounded(pcm, buffer, got * channels, kMaxDecodedSamples))
            return kUnknownLength;
        frames += got;
        // A short read counts as the end of the sound, which saves one more call.
        if (got < chunkFrames)
            break;
    }
    return frames;
}

void PutU32(uint8_t* at, uint32_t value)
{
    // Shifting writes the low byte first whatever the host's byte order: 44100, or 0xAC44, becomes
    // 44 AC 00 00.
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

core::TypeInfo const& AudioClip::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<AudioClip>("AudioClip", "rtti::audio", core::Object::StaticType()).Build();
    return s_type.info;
}

bool ProbeAudioClipMetadata(core::Span<const uint8_t> bytes, AudioClipMetadata& meta, const char** refusal)
{
    meta = AudioClipMetadata{};
    AudioDecoder decoder;
    if (!decoder.OpenMemory(bytes, 0))
    {
        if (refusal)
            *refusal = decoder.FailureReason();
        return false;
    }
    meta.channels = decoder.Channels();
    meta.sampleRate = decoder.SampleRate();
    // An unknown length is no failure: frame count and duration keep their defaults and the probe
    // can still succeed.
    if (decoder.LengthFrames() != kUnknownLength)
    {
        meta.frameCount = decoder.LengthFrames();
        if (meta.sampleRate != 0)
            meta.durationSeconds = static_cast<float>(double(meta.frameCount) / double(meta.sampleRate));
    }
    return meta.channels != 0 && meta.sampleRate != 0;
}

bool DecodeAudioClipToPcm16(core::Span<const uint8_t> bytes, uint32_t channels, core::Array<int16_t>& pcm,
                            AudioClipMetadata& meta)
{
    meta = AudioClipMetadata{};
    pcm.Clear();
    AudioDecoder decoder;
    if (!decoder.OpenMemory(bytes, channels))
        return false;
    meta.channels = decoder.Channels();
    meta.sampleRate = decoder.SampleRate();
    const uint64_t frames = DecodeAll(decoder, pcm);
    if (frames == kUnknownLength)
    {
        // Past the bound, the samples gathered so far and the metadata are dropped together, so no
        // truncated clip reaches the caller.
        pcm.Destroy();
        meta = AudioClipMetadata{};
        return false;
    }
    meta.frameCount = frames;
    if (meta.sampleRate != 0)
        meta.durationSeconds = static_cast<float>(double(frames) / double(meta.sampleRate));
    // A source that opens but yields no frames fails too, though its channel count and sample rate
    // stay in the metadata.
    return frames != 0;
}

bool DecodeAudioClipToF32(core::Span<const uint8_t> bytes, uint32_t channels, core::Array<float>& pcm,
                          uint32_t& outChannels, uint64_t& outFrames, uint32_t* outSampleRate)
{
    pcm.Clear();
    outChannels = 0;
    outFrames = 0;
    AudioDecoder decoder;
    if (!decoder.OpenMemory(bytes, channels))
        return false;
    outChannels = decoder.Channels();
    if (outSampleRate)
        *outSampleRate = decoder.SampleRate();
    // By now the channel count and rate are already set and stay so on failure, while the frame
    // count stays 0; the return value decides whether they count.
    const uint64_t frames = DecodeAll(decoder, pcm);
    if (frames == kUnknownLength)
    {
        pcm.Destroy();
        return false;
    }
    outFrames = frames;
    return frames != 0;
}

bool EncodeWavFromPcm16(core::Span<const int16_t> samples, uint32_t channels, uint32_t sampleRate,
                        core::Array<uint8_t>& out)
{
    // Only whole frames are accepted. An empty span passes and gives a file of just the 44 header
    // bytes.
    if (channels == 0 || sampleRate == 0 || samples.Size() % channels != 0)
        return false;
    // Every size field is 32 bits (16 for the frame size): a file that does not fit is refused
    // rather than written with wrapped sizes.
    const uint64_t dataSize = uint64_t(samples.Size()) * 2;
    const uint64_t bytesPerSecond = uint64_t(sampleRate) * channels * 2;
    if (dataSize + 36 > 0xFFFFFFFFull || channels * 2ull > 0xFFFFull || bytesPerSecond > 0xFFFFFFFFull)
        return false;
    // The output is first touched here, after every check, so a refusal leaves the caller's array
    // as it was.
    out.Clear();
    out.Reserve(44 + dataSize);
    out.Resize(44 + dataSize);
    uint8_t* p = out.Data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of tag and size: 44 header bytes less 8 are the 36
    // added to the data.
    PutU32(p + 4, static_cast<uint32_t>(dataSize + 36));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    PutU32(p + 16, 16);
    PutU16(p + 20, 1);
    PutU16(p + 22, static_cast<uint16_t>(channels));
    PutU32(p + 24, sampleRate);
    PutU32(p + 28, static_cast<uint32_t>(bytesPerSecond));
    PutU16(p + 32, static_cast<uint16_t>(channels * 2));
    PutU16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    PutU32(p + 40, static_cast<uint32_t>(dataSize));
    uint8_t* data = p + 44;
    // The cast keeps the bit pattern, so -2 becomes 0xFFFE and is stored as FE FF.
    for (uint64_t i = 0; i < samples.Size(); ++i)
        PutU16(data + 2 * i, static_cast<uint16_t>(samples[i]));
    return true;
}

bool BuildWaveformPeaks(core::Span<const uint8_t> bytes, uint32_t bucketCount, core::Array<float>& peaks)
{
    peaks.Clear();
    if (bucketCount == 0 || bytes.Size() == 0)
        return false;
    AudioDecoder decoder;
    if (!decoder.OpenMemory(bytes, 0))
        return false;
    const uint32_t channels = decoder.Channels();
    // From here on 0 stands for an unknown length and selects the second way of filling the
    // buckets, after the loop.
    const uint64_t total = decoder.LengthFrames() == kUnknownLength ? 0 : decoder.LengthFrames();
    peaks.Resize(bucketCount);
    for (uint32_t i = 0; i < bucketCount; ++i)
        peaks[i] = 0.0f;
    // Frame peaks in order, for a sound that does not tell its length.
    core::Array<float> collected;
    const uint64_t chunkFrames = kChunkSamples / (channels ? channels : 1);
    float buffer[kChunkSamples];
    uint64_t index = 0;
    for (;;)
    {
        const uint64_t got = decoder.ReadF32(buffer, chunkFrames);
        if (got == 0)
            break;
        for (uint64_t f = 0; f < got; ++f, ++index)
        {
            float peak = 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
            {
                // A frame counts by its loudest channel, sign ignored: -0.8 and 0.5 give 0.8. A
                // NaN sample fails the comparison and is passed over.
                const float v = std::fabs(buffer[f * channels + c]);
                if (v > peak)
                    peak = v;
            }
            if (total != 0)
            {
                // i × buckets / total in 128 bits: a file's frame count times the buckets may pass 64.
                uint64_t bucket = static_cast<uint64_t>((unsigned __int128)index * bucketCount / total);
                // Catches frames beyond the announced length: with 1000 frames and 10 buckets,
                // frame 999 lands in bucket 9, and frame 1000 would land in 10.
                if (bucket > bucketCount - 1)
                    bucket = bucketCount - 1;
                if (peak > peaks[bucket])
                    peaks[bucket] = peak;
            }
            else if (!AppendBounded(collected, &peak, 1, kMaxDecodedSamples))
            {
                peaks.Destroy();
                return false;
            }
        }
        if (got < chunkFrames)
            break;
    }
    // A sound that opened but gave no frame fails; this also keeps the division by the collected
    // count below from meeting zero.
    if (index == 0)
    {
        peaks.Destroy();
        return false;
    }
    if (total == 0)
    {
        const uint64_t n = collected.Size();
        for (uint64_t i = 0; i < n; ++i)
        {
            // With fewer frames than buckets some stay 0: 3 frames over 6 buckets fill 0, 2 and 4.
            uint64_t bucket = static_cast<uint64_t>((unsigned __int128)i * bucketCount / n);
            if (bucket > bucketCount - 1)
                bucket = bucketCount - 1;
            if (collected[i] > peaks[bucket])
                peaks[bucket] = collected[i];
        }
    }
    // Float samples can exceed full scale, so peaks are capped at 1 to keep the result within 0 to
    // 1.
    for (uint32_t i = 0; i < bucketCount; ++i)
        if (peaks[i] > 1.0f)
            peaks[i] = 1.0f;
    return true;
}

} // namespace foundation::audio
