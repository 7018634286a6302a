// AudioDecoder: sound files decoded from encoded bytes in memory or from an IStream. The container
// is found from the content (WAV, FLAC, Ogg Vorbis, MP3); anything else does not open. Output is
// f32 or s16 at the file's own rate, in its own channels or downmixed to 1 (the mean).
//
// Decoded audio is outside input: a file opens only with 1 to 8 channels at 1,000 to 384,000 Hz, and
// whoever stores decoded samples bounds them with kMaxDecodedSamples before allocating.
//
// A decoder belongs to one thread at a time; the bytes or stream it reads must outlive it. Opening
// allocates (from the given allocator and inside the codec); reading allocates nothing of ours.
#pragma once

#include "Foundation/Audio/AudioFormat.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>
#include <cstring>

namespace foundation::audio {

namespace core = foundation::core;

// The most samples a decoded clip may hold: 512 MiB of f32.
inline constexpr uint64_t kMaxDecodedSamples = (512ull << 20) / sizeof(float);
// A length the file does not tell.
inline constexpr uint64_t kUnknownLength = ~0ull;

class AudioDecoder
{
public:
    explicit AudioDecoder(core::IAllocator& allocator = core::DefaultAllocator());
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // `channels` 0 (or the file's own count) keeps the file's channels, 1 downmixes; any other
    // count does not open. False
    // (and closed) for bytes that are not a sound file of the four containers within the bounds.
    bool OpenMemory(core::Span<const uint8_t> bytes, uint32_t channels);
    bool OpenStream(core::IStream& stream, uint32_t channels);
    // Why the last open failed ("not a sound file the decoder reads", ...), for a caller's log
    // line naming the file; null after a successful open.
    const char* FailureReason() const noexcept { return m_refusal; }
    void Close();
    bool IsOpen() const noexcept { return m_file != nullptr; }

    uint32_t Channels() const noexcept { return m_outChannels; }
    uint32_t SourceChannels() const noexcept { return m_sourceChannels; }
    uint32_t SampleRate() const noexcept { return m_sampleRate; }
    // Frames the file says it holds, or kUnknownLength.
    uint64_t LengthFrames() const noexcept { return m_length; }

    // Up to `frames` frames of Channels() channels; the frames read, 0 at the end or on error.
    uint64_t ReadF32(float* output, uint64_t frames);
    uint64_t ReadS16(int16_t* output, uint64_t frames);
    // False when the file cannot seek there.
    bool SeekToFrame(uint64_t frame);

private:
    struct Source;
    bool Open(uint32_t channels);
    bool Refuse(const char* reason) noexcept;
    template <typename T>
    uint64_t Read(T* output, uint64_t frames);

    core::IAllocator& m_allocator;
    Source* m_source = nullptr;
    void* m_file = nullptr;
    const char* m_refusal = nullptr;
    uint32_t m_outChannels = 0;
    uint32_t m_sourceChannels = 0;
    uint32_t m_sampleRate = 0;
    uint64_t m_length = kUnknownLength;
    // Native-channel frames read for a downmix, allocated at open.
    float* m_scratch = nullptr;
    int16_t* m_scratch16 = nullptr;
};

// Appends `count` samples to `array` unless that would pass `limit` samples (then false, nothing
// appended); the array never grows beyond the limit.
template <typename T>
bool AppendBounded(core::Array<T>& array, const T* samples, uint64_t count, uint64_t limit)
{
    const uint64_t size = array.Size();
    if (count > limit || size > limit - count)
        return false;
    if (size + count > array.Capacity())
    {
        uint64_t grown = array.Capacity() * 2;
        if (grown < size + count)
            grown = size + count;
        if (grown > limit)
            grown = limit;
        array.Reserve(grown);
    }
    array.Resize(size + count);
    if (count != 0)
        std::memcpy(array.Data() + size, samples, count * sizeof(T));
    return true;
}

} // namespace foundation::audio
