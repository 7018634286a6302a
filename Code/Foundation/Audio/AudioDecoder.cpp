// The decoder over libsndfile's virtual I/O: the only file of the module that includes libsndfile.
#include "Foundation/Audio/AudioDecoder.h"

#include "Foundation/Audio/Mixer.h"

#include <sndfile.h>

#include <cstring>

namespace foundation::audio {

namespace {

// Frames per read of a downmix's native-channel scratch.
constexpr uint64_t kScratchFrames = 1024;

} // namespace

// Where the bytes come from: a span in memory or a stream.
struct AudioDecoder::Source
{
    // Read only while `stream` is null. The span is borrowed, not copied, and `position` is the
    // read offset into it; a stream keeps its own position, so `position` then stays 0.
    core::Span<const uint8_t> bytes;
    int64_t position = 0;
    core::IStream* stream = nullptr;

    static sf_count_t Length(void* user)
    {
        auto* s = static_cast<Source*>(user);
        return s->stream ? s->stream->Size() : static_cast<sf_count_t>(s->bytes.Size());
    }
    static sf_count_t Seek(sf_count_t offset, int whence, void* user)
    {
        auto* s = static_cast<Source*>(user);
        if (s->stream)
        {
            const core::sys::SeekOrigin origin = whence == SEEK_SET   ? core::sys::SeekOrigin::Begin
                                                 : whence == SEEK_CUR ? core::sys::SeekOrigin::Current
                                                                      : core::sys::SeekOrigin::End;
            return s->stream->Seek(offset, origin);
        }
        const int64_t size = static_cast<int64_t>(s->bytes.Size());
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : size;
        // The first test keeps base + offset from overflowing; only a positive offset can, since
        // base is never negative. Landing exactly on the end is allowed. With 100 bytes and
        // position 90, an offset of 20 from the current position gives 110, so the call returns -1
        // and the position stays 90.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0 || base + offset > size)
            return -1;
        s->position = base + offset;
        return s->position;
    }
    static sf_count_t Read(void* destination, sf_count_t count, void* user)
    {
        auto* s = static_cast<Source*>(user);
        if (count <= 0)
            return 0;
        if (s->stream)
            return s->stream->Read(destination, count);
        const int64_t left = static_cast<int64_t>(s->bytes.Size()) - s->position;
        // A read near the end is cut short: with 10 bytes left, a request for 64 copies 10, and
        // the next one returns 0.
        const int64_t n = count < left ? count : left;
        if (n <= 0)
            return 0;
        std::memcpy(destination, s->bytes.Data() + s->position, static_cast<size_t>(n));
        s->position += n;
        return n;
    }
    // The file is opened with SFM_READ; this entry fills the callback table and accepts no bytes.
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* user)
    {
        auto* s = static_cast<Source*>(user);
        return s->stream ? s->stream->Tell() : s->position;
    }
};

AudioDecoder::AudioDecoder(core::IAllocator& allocator) : m_allocator(allocator) {}

AudioDecoder::~AudioDecoder() { Close(); }

// Returns false so a caller can record the reason and fail in one statement. Only the pointer is
// kept, so `reason` must outlive the decoder's use of it, as a string literal does.
bool AudioDecoder::Refuse(const char* reason) noexcept
{
    m_refusal = reason;
    return false;
}

bool AudioDecoder::OpenMemory(core::Span<const uint8_t> bytes, uint32_t channels)
{
    Close();
    if (bytes.Size() == 0)
        return Refuse("the data is empty");
    m_source = m_allocator.New<Source>();
    if (!m_source)
        return Refuse("out of memory");
    m_source->bytes = bytes;
    return Open(channels);
}

bool AudioDecoder::OpenStream(core::IStream& stream, uint32_t channels)
{
    Close();
    if (!stream.IsValid())
        return Refuse("the stream cannot be read");
    m_source = m_allocator.New<Source>();
    if (!m_source)
        return Refuse("out of memory");
    m_source->stream = &stream;
    return Open(channels);
}

// The shared second half of both opens; m_source must already be set. Each failure path goes
// through Close, which releases the source and whatever else was acquired so far.
bool AudioDecoder::Open(uint32_t channels)
{
    // One table serves every decoder because the callbacks hold no state: each gets its own Source
    // through the user pointer.
    static SF_VIRTUAL_IO io = {&Source::Length, &Source::Seek, &Source::Read, &Source::Write, &Source::Tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, m_source);
    if (!file)
    {
        Close();
        return Refuse("not a sound file the decoder reads");
    }
    // Stored before the checks below, so that Close on a refusal also closes the codec's handle.
    m_file = file;
    // The format field packs container and sample encoding together; the mask leaves the
    // container.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool known = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_FLAC ||
                       major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    const char* refusal = nullptr;
    if (!known)
        refusal = "a container other than WAV, FLAC, Ogg or MP3";
    else if (info.channels < 1 || info.channels > int(kMaxChannels))
        refusal = "a channel count outside 1 to 8";
    else if (info.samplerate < int(kMinSampleRate) || info.samplerate > int(kMaxSampleRate))
        refusal = "a sample rate outside 1,000 to 384,000 Hz";
    else if (channels > 1 && channels != uint32_t(info.channels))
        refusal = "a channel count other than the one asked for";
    if (refusal)
    {
        Close();
        return Refuse(refusal);
    }
    m_sourceChannels = static_cast<uint32_t>(info.channels);
    // A stereo file opened with 1 gives one output channel from two source channels, while 0 or 2
    // gives two. A mono file opened with 1 has equal counts and so needs no downmix.
    m_outChannels = channels == 1 ? 1 : m_sourceChannels;
    m_sampleRate = static_cast<uint32_t>(info.samplerate);
    m_length = info.frames >= 0 && info.frames != SF_COUNT_MAX ? static_cast<uint64_t>(info.frames) : kUnknownLength;
    // Integer samples read back at full scale, not past it.
    sf_command(file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    if (m_outChannels != m_sourceChannels)
    {
        // Both buffers are made here because either read call may follow, and reading must not
        // allocate. For stereo the float one takes 1024 × 2 × 4 = 8192 bytes.
        m_scratch = static_cast<float*>(m_allocator.Allocate(kScratchFrames * m_sourceChannels * sizeof(float), 16));
        m_scratch16 = static_cast<int16_t*>(m_allocator.Allocate(kScratchFrames * m_sourceChannels * sizeof(int16_t), 16));
        if (!m_scratch || !m_scratch16)
        {
            Close();
            return Refuse("out of memory");
        }
    }
    m_refusal = nullptr;
    return true;
}

// May run with nothing open, as it does at the start of each open. m_refusal is left alone, so the
// reason for a failed open survives a later Close.
void AudioDecoder::Close()
{
    // The codec goes first: it holds the pointer to m_source and may call back into it until it is
    // closed.
    if (m_file)
        sf_close(static_cast<SNDFILE*>(m_file));
    m_file = nullptr;
    m_allocator.Delete(m_source);
    m_source = nullptr;
    m_allocator.Free(m_scratch);
    m_allocator.Free(m_scratch16);
    m_scratch = nullptr;
    m_scratch16 = nullptr;
    m_outChannels = m_sourceChannels = m_sampleRate = 0;
    m_length = kUnknownLength;
}

namespace {

sf_count_t ReadFrames(SNDFILE* file, float* output, sf_count_t frames) { return sf_readf_float(file, output, frames); }
sf_count_t ReadFrames(SNDFILE* file, int16_t* output, sf_count_t frames) { return sf_readf_short(file, output, frames); }

} // namespace

template <typename T>
uint64_t AudioDecoder::Read(T* output, uint64_t frames)
{
    auto* file = static_cast<SNDFILE*>(m_file);
    if (!file || !output || frames == 0)
        return 0;
    // Without a downmix the codec writes straight into the caller's buffer.
    if (m_outChannels == m_sourceChannels)
    {
        const sf_count_t got = ReadFrames(file, output, static_cast<sf_count_t>(frames));
        return got > 0 ? static_cast<uint64_t>(got) : 0;
    }
    T* scratch;
    // Chosen at compile time, since assigning the other buffer's pointer type would not compile.
    if constexpr (sizeof(T) == sizeof(float))
        scratch = m_scratch;
    else
        scratch = m_scratch16;
    const uint32_t channels = m_sourceChannels;
    uint64_t done = 0;
    while (done < frames)
    {
        // A request for 2500 frames is read as 1024, 1024 and 452.
        const uint64_t want = frames - done < kScratchFrames ? frames - done : kScratchFrames;
        const sf_count_t got = ReadFrames(file, scratch, static_cast<sf_count_t>(want));
        if (got <= 0)
            break;
        for (sf_count_t f = 0; f < got; ++f)
        {
            // Summed as float because two s16 samples of 30000 add up to 60000, beyond int16_t,
            // though their mean fits. For s16 the cast drops the fraction: 3 and 4 give 3.
            float sum = 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
                sum += static_cast<float>(scratch[f * channels + c]);
            output[done + static_cast<uint64_t>(f)] = static_cast<T>(sum / static_cast<float>(channels));
        }
        done += static_cast<uint64_t>(got);
        // A short block is taken as the end of the data, which saves another call into the codec.
        if (static_cast<uint64_t>(got) < want)
            break;
    }
    return done;
}

uint64_t AudioDecoder::ReadF32(float* output, uint64_t frames) { return Read(output, frames); }

uint64_t AudioDecoder::ReadS16(int16_t* output, uint64_t frames) { return Read(output, frames); }

// Counts frames, not samples. Nothing needs flushing, since Read keeps no leftover frames in the
// scratch between calls.
bool AudioDecoder::SeekToFrame(uint64_t frame)
{
    auto* file = static_cast<SNDFILE*>(m_file);
    return file && sf_seek(file, static_cast<sf_count_t>(frame), SEEK_SET) >= 0;
}

} // namespace foundation::audio
