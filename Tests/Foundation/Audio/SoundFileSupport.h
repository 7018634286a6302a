// Test support: sound files written at test time by libsndfile into memory (16-bit WAV, FLAC, Ogg
// Vorbis, MP3), and streams that record which threads call them.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Threading/Thread.h"

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace test {

enum class SoundContainer
{
    Wav,
    WavFloat,
    Flac,
    Ogg,
    Mp3,
};

inline const char* ContainerName(SoundContainer container)
{
    switch (container)
    {
    case SoundContainer::Wav: return "WAV";
    case SoundContainer::WavFloat: return "WAV (float)";
    case SoundContainer::Flac: return "FLAC";
    case SoundContainer::Ogg: return "Ogg Vorbis";
    case SoundContainer::Mp3: return "MP3";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

namespace detail {

// The growable buffer that libsndfile works on through its virtual I/O callbacks. They are static
// because the library takes plain function pointers and hands the object back as `user`. Reads,
// writes and seeks share one position, as with a file handle.
struct MemoryFile
{
    std::vector<uint8_t> bytes;
    sf_count_t position = 0;

    static sf_count_t Length(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size()); }
    static sf_count_t Seek(sf_count_t offset, int whence, void* user)
    {
        auto* f = static_cast<MemoryFile*>(user);
        // Anything but SEEK_SET and SEEK_CUR counts from the end: with 100 bytes, offset -10 gives
        // 90. A result below 0 fails and leaves the position alone; one past the end is accepted,
        // and a later write fills the gap with zeros.
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : sf_count_t(f->bytes.size());
        if (base + offset < 0)
            return -1;
        f->position = base + offset;
        return f->position;
    }
    static sf_count_t Read(void* out, sf_count_t count, void* user)
    {
        auto* f = static_cast<MemoryFile*>(user);
        const sf_count_t left = sf_count_t(f->bytes.size()) - f->position;
        // Near the end a read is cut short: 4 bytes asked at position 98 of 100 give 2, and at the
        // end 0.
        const sf_count_t n = count < left ? count : (left > 0 ? left : 0);
        std::memcpy(out, f->bytes.data() + f->position, size_t(n));
        f->position += n;
        return n;
    }
    static sf_count_t Write(const void* in, sf_count_t count, void* user)
    {
        auto* f = static_cast<MemoryFile*>(user);
        // Grows only when the write runs past the end, so going back to rewrite a header keeps
        // what follows: 44 bytes at position 0 of a 1000-byte file leave it 1000 bytes long.
        if (f->bytes.size() < size_t(f->position + count))
            f->bytes.resize(size_t(f->position + count));
        std::memcpy(f->bytes.data() + f->position, in, size_t(count));
        f->position += count;
        return count;
    }
    static sf_count_t Tell(void* user) { return static_cast<MemoryFile*>(user)->position; }
};

} // namespace detail

// A sound file of `frames` frames, sample (frame, channel) from `value` in [-1, 1].
template <typename F>
std::vector<uint8_t> WriteSoundFile(SoundContainer container, uint32_t channels, uint32_t rate, uint64_t frames,
                                    F&& value)
{
    SF_INFO info{};
    info.channels = int(channels);
    info.samplerate = int(rate);
    switch (container)
    {
    case SoundContainer::Wav: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case SoundContainer::WavFloat: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
    case SoundContainer::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case SoundContainer::Ogg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case SoundContainer::Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
    }
    detail::MemoryFile file;
    // The callbacks must stand in the order of SF_VIRTUAL_IO's fields. `file` is passed as `user`,
    // so it has to live until sf_close.
    SF_VIRTUAL_IO io = {&detail::MemoryFile::Length, &detail::MemoryFile::Seek, &detail::MemoryFile::Read,
                        &detail::MemoryFile::Write, &detail::MemoryFile::Tell};
    SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    // A failed open, for example when the library lacks the encoder, gives an empty vector.
    if (!sf)
        return {};
    std::vector<float> block(4096 * channels);
    for (uint64_t at = 0; at < frames;)
    {
        // Full blocks, then the rest: 10000 frames go out as 4096, 4096 and 1808. `value` gets the
        // frame number within the whole file, so a signal runs on unbroken across blocks.
        const uint64_t n = frames - at < 4096 ? frames - at : 4096;
        for (uint64_t f = 0; f < n; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                block[f * channels + c] = float(value(at + f, c));
        sf_writef_float(sf, block.data(), sf_count_t(n));
        at += n;
    }
    // Closing flushes the encoder and completes the header, so the bytes are whole only after it.
    sf_close(sf);
    return file.bytes;
}

inline std::vector<uint8_t> WriteTone(SoundContainer container, uint32_t channels, uint32_t rate, double seconds,
                                      double hz = 440.0, double amplitude = 0.5)
{
    // All channels carry the same sine, starting at phase 0. The frame count is cut to a whole
    // number: 0.1 s at 11025 Hz is 1102 frames.
    return WriteSoundFile(container, channels, rate, uint64_t(seconds * rate), [&](uint64_t f, uint32_t) {
        return amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * double(f) / rate);
    });
}

// A read-only stream over bytes that records the id of every thread that calls it.
class RecordingStream final : public foundation::core::IStream
{
public:
    RecordingStream(const std::vector<uint8_t>& bytes, std::mutex& mutex, std::set<uint64_t>& threads)
        : m_bytes(bytes), m_mutex(mutex), m_threads(threads)
    {
        // The thread that makes the stream is recorded too. The bytes, mutex and set are held by
        // reference and must outlive the stream.
        Note();
    }
    int64_t Read(void* destination, int64_t size) override
    {
        Note();
        if (size <= 0)
            return 0;
        const int64_t left = int64_t(m_bytes.size()) - m_position;
        const int64_t n = size < left ? size : (left > 0 ? left : 0);
        std::memcpy(destination, m_bytes.data() + m_position, size_t(n));
        m_position += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, foundation::core::sys::SeekOrigin origin) override
    {
        Note();
        const int64_t base = origin == foundation::core::sys::SeekOrigin::Begin     ? 0
                             : origin == foundation::core::sys::SeekOrigin::Current ? m_position
                                                                                    : int64_t(m_bytes.size());
        // Unlike MemoryFile, this refuses a place past the end, though the end itself is allowed.
        // The position thus stays within 0..size, and a refused seek does not move it.
        if (base + offset < 0 || base + offset > int64_t(m_bytes.size()))
            return -1;
        m_position = base + offset;
        return m_position;
    }
    int64_t Tell() const override
    {
        Note();
        return m_position;
    }
    int64_t Size() const override
    {
        Note();
        return int64_t(m_bytes.size());
    }
    bool IsValid() const override { return true; }

private:
    // Const so that Tell and Size can record as well; the set is reached through a reference,
    // which const does not cover. The lock guards the set but not m_position, so calls that use
    // the position must not overlap.
    void Note() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.insert(foundation::core::Thread::CurrentId());
    }

    const std::vector<uint8_t>& m_bytes;
    int64_t m_position = 0;
    std::mutex& m_mutex;
    std::set<uint64_t>& m_threads;
};

} // namespace test
