// Decoding, clip inspection and WAV export over sound files libsndfile writes at test time.
#include "AudioTestSupport.h"
#include "SoundFileSupport.h"

#include "Foundation/Audio/AudioDecoder.h"
#include "Foundation/Audio/Clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace test;
using audio::AudioClipMetadata;

// Encodes short sounds in memory and runs them through the clip decoder, the metadata probe, the
// waveform peak builder and the WAV encoder, then checks counts, rates and sample values. Most
// inputs come from WriteTone or WriteSoundFile as a byte vector, which SpanOf passes on as a view
// without copying, so the vector has to outlive every use of the span. Other inputs are damaged or
// made by hand to reach the refusals. The tests share no state, and each can run alone.
core::Span<const uint8_t> SpanOf(const std::vector<uint8_t>& bytes)
{
    return core::Span<const uint8_t>(bytes.data(), bytes.size());
}

TEST(AudioDecode, EachContainerDecodesToItsLengthAndPitch)
{
    constexpr uint32_t kRate = 44100;
    constexpr uint64_t kFrames = kRate; // one second
    for (SoundContainer container : {SoundContainer::Wav, SoundContainer::Flac, SoundContainer::Ogg, SoundContainer::Mp3})
    {
        SCOPED_TRACE(ContainerName(container));
        const std::vector<uint8_t> file = WriteTone(container, 1, kRate, 1.0);
        ASSERT_FALSE(file.empty());
        core::Array<float> pcm;
        uint32_t channels = 0, rate = 0;
        uint64_t frames = 0;
        // The 0 asks for the file's own channel count; a nonzero value asks for that many
        // channels, as the mean test below does with 1.
        ASSERT_TRUE(audio::DecodeAudioClipToF32(SpanOf(file), 0, pcm, channels, frames, &rate));
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(rate, kRate);
        // Only the MP3 may differ in length, by up to 2304 frames either way; the other three
        // containers must return exactly 44100 frames.
        const uint64_t slack = container == SoundContainer::Mp3 ? 2304 : 0;
        // The counts are unsigned, so the smaller is taken from the larger: 44000 decoded frames
        // give 100, where 44000 - 44100 would wrap to a huge number.
        EXPECT_LE(frames > kFrames ? frames - kFrames : kFrames - frames, slack) << frames << " frames";
        std::vector<float> samples(pcm.Data(), pcm.Data() + pcm.Size());
        // The tolerance of 4.4 Hz is 1 percent of the 440 Hz tone.
        EXPECT_NEAR(ZeroCrossingHz(samples, 1, 0, 0, frames, kRate), 440.0, 4.4);

        AudioClipMetadata meta;
        ASSERT_TRUE(audio::ProbeAudioClipMetadata(SpanOf(file), meta));
        EXPECT_EQ(meta.channels, 1u);
        EXPECT_EQ(meta.sampleRate, kRate);
    }
}

TEST(AudioDecode, StereoToOneChannelIsTheMean)
{
    // The left channel is constant and the right one changes sign on every frame. The means
    // therefore differ between frames 0 and 1, and a decoder that kept just one channel would
    // fail.
    const std::vector<uint8_t> file = WriteSoundFile(SoundContainer::Wav, 2, 48000, 1000, [](uint64_t f, uint32_t c) {
        return c == 0 ? 0.5 : (f % 2 ? -0.25 : 0.25);
    });
    core::Array<int16_t> pcm16;
    AudioClipMetadata meta;
    ASSERT_TRUE(audio::DecodeAudioClipToPcm16(SpanOf(file), 1, pcm16, meta));
    EXPECT_EQ(meta.channels, 1u);
    EXPECT_EQ(meta.frameCount, 1000u);
    // An assertion rather than an expectation, because the lines below index into the array.
    ASSERT_EQ(pcm16.Size(), 1000u);
    // 0.5 and ±0.25 as 16-bit: 16384 and ±8192, their means 12288 and 4096.
    EXPECT_EQ(pcm16[0], 12288);
    EXPECT_EQ(pcm16[1], 4096);

    core::Array<float> pcm;
    uint32_t channels = 0;
    uint64_t frames = 0;
    ASSERT_TRUE(audio::DecodeAudioClipToF32(SpanOf(file), 1, pcm, channels, frames));
    EXPECT_EQ(channels, 1u);
    // (0.5 + 0.25) / 2 is 0.375 and, on frame 1, (0.5 - 0.25) / 2 is 0.125. With one channel the
    // array index is the frame number.
    EXPECT_FLOAT_EQ(pcm[0], 0.375f);
    EXPECT_FLOAT_EQ(pcm[1], 0.125f);
}

TEST(AudioDecode, FormatsOutsideTheBoundsAreRefusedBeforeAllocation)
{
    // A FLAC whose stream header claims 2^35 frames: its decoded f32 would pass 512 MiB.
    std::vector<uint8_t> flac = WriteTone(SoundContainer::Flac, 1, 44100, 0.1);
    // The marker (4 bytes), the block header (4) and STREAMINFO (34) make 42 bytes, so the edit of
    // bytes 18 to 25 stays inside the vector.
    ASSERT_GE(flac.size(), 42u);
    ASSERT_EQ(std::memcmp(flac.data(), "fLaC", 4), 0);
    // STREAMINFO: the 36-bit total-samples field ends the 8 bytes at offset 18.
    uint64_t field = 0;
    // FLAC stores its header fields most significant byte first, so each step shifts the earlier
    // bytes up.
    for (int i = 0; i < 8; ++i)
        field = (field << 8) | flac[18 + i];
    // Clears the low 36 bits and sets bit 35. The upper 28 bits hold the rate, channel count and
    // sample depth and must survive, or the file would be refused for another reason.
    field = (field & ~((1ull << 36) - 1)) | (1ull << 35);
    // Writes the bytes back from the last to the first, taking the lowest 8 bits each time.
    for (int i = 7; i >= 0; --i, field >>= 8)
        flac[18 + i] = uint8_t(field);
    AudioClipMetadata meta;
    // The probe reports the frame count the header claims, which shows that the edit took effect
    // before the refusals are tested.
    ASSERT_TRUE(audio::ProbeAudioClipMetadata(SpanOf(flac), meta));
    EXPECT_EQ(meta.frameCount, 1ull << 35);
    core::Array<float> pcm;
    uint32_t channels = 0;
    uint64_t frames = 0;
    EXPECT_FALSE(audio::DecodeAudioClipToF32(SpanOf(flac), 0, pcm, channels, frames));
    // Capacity, not size, is checked: an array that was grown and then cleared would also have
    // size 0.
    EXPECT_EQ(pcm.Capacity(), 0u);
    core::Array<int16_t> pcm16;
    EXPECT_FALSE(audio::DecodeAudioClipToPcm16(SpanOf(flac), 0, pcm16, meta));
    EXPECT_EQ(pcm16.Capacity(), 0u);

    // A rate outside 1,000 to 384,000 Hz does not open, and a file without frames decodes nothing.
    for (const std::vector<uint8_t>& file : {WriteTone(SoundContainer::Wav, 1, 800, 0.1, 100.0),
                                             WriteSoundFile(SoundContainer::Wav, 1, 48000, 0, [](uint64_t, uint32_t) { return 0.0; })})
        EXPECT_FALSE(audio::DecodeAudioClipToF32(SpanOf(file), 0, pcm, channels, frames));

    // The bound itself: nothing is appended past it and the storage never grows beyond it.
    core::Array<float> bounded;
    const float chunk[4] = {1, 2, 3, 4};
    // With a limit of 6 the first 4 samples fit and the next 4 would make 8, so they are refused
    // as a whole. The last 2 then reach exactly 6, which also proves that the refused call added
    // no part of its chunk.
    EXPECT_TRUE(audio::AppendBounded(bounded, chunk, 4, 6));
    EXPECT_FALSE(audio::AppendBounded(bounded, chunk, 4, 6));
    EXPECT_TRUE(audio::AppendBounded(bounded, chunk, 2, 6));
    EXPECT_EQ(bounded.Size(), 6u);
    EXPECT_LE(bounded.Capacity(), 6u);
}

// Each refusal says which check failed, for the caller's line naming the file.
TEST(AudioDecode, RefusalsNameTheCheckThatFailed)
{
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '!', '!', '!'};
    const std::vector<uint8_t> stereo = WriteTone(SoundContainer::Wav, 2, 44100, 0.01);
    const std::vector<uint8_t> slow = WriteTone(SoundContainer::Wav, 1, 500, 0.1);
    // The reasons are compared as whole strings, so a change of wording in the decoder has to be
    // repeated here.
    const struct
    {
        const std::vector<uint8_t>* bytes;
        uint32_t channels;
        const char* reason;
    } cases[] = {
        {&text, 0, "not a sound file the decoder reads"},
        {&stereo, 3, "a channel count other than the one asked for"},
        {&slow, 0, "a sample rate outside 1,000 to 384,000 Hz"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reason);
        audio::AudioDecoder decoder;
        EXPECT_FALSE(decoder.OpenMemory(SpanOf(*c.bytes), c.channels));
        ASSERT_NE(decoder.FailureReason(), nullptr);
        EXPECT_STREQ(decoder.FailureReason(), c.reason);
        AudioClipMetadata meta;
        const char* refusal = nullptr;
        // The probe takes no channel count, so the refusal of 3 channels can be reached only
        // through the decoder.
        if (c.channels == 0)
        {
            EXPECT_FALSE(audio::ProbeAudioClipMetadata(SpanOf(*c.bytes), meta, &refusal));
            EXPECT_STREQ(refusal, c.reason);
        }
    }
    audio::AudioDecoder decoder;
    EXPECT_FALSE(decoder.OpenMemory({}, 0));
    EXPECT_STREQ(decoder.FailureReason(), "the data is empty");
    // The same decoder is opened again after a refusal: it must work, and the old reason must be
    // gone.
    EXPECT_TRUE(decoder.OpenMemory(SpanOf(stereo), 0));
    EXPECT_EQ(decoder.FailureReason(), nullptr);
}

TEST(ClipTools, EdgeCases)
{
    // Probing bytes that are not audio.
    {
        const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '!', '!', '!'};
        // Starts from nonzero values, so the zeros below show that a failed probe clears the
        // metadata.
        AudioClipMetadata meta{9, 9, 9, 9.0f};
        EXPECT_FALSE(audio::ProbeAudioClipMetadata(SpanOf(text), meta));
        EXPECT_EQ(meta.channels, 0u);
        EXPECT_EQ(meta.sampleRate, 0u);
        EXPECT_EQ(meta.frameCount, 0u);
        EXPECT_EQ(meta.durationSeconds, 0.0f);
    }
    // WAV fields are little-endian. Reading byte by byte works on any host and at any offset: 80
    // BB 00 00 gives 0xBB80, or 48000.
    auto u32At = [](const core::Array<uint8_t>& b, uint64_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    auto u16At = [](const core::Array<uint8_t>& b, uint64_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    // 3 samples in 2 channels; 0 channels; rate 0: refused, the output untouched.
    {
        const int16_t samples[3] = {1, 2, 3};
        core::Array<uint8_t> out;
        // One marker byte, so that a refused call that clears or extends the output is noticed.
        out.PushBack(7);
        EXPECT_FALSE(audio::EncodeWavFromPcm16(core::Span<const int16_t>(samples, 3), 2, 48000, out));
        EXPECT_FALSE(audio::EncodeWavFromPcm16(core::Span<const int16_t>(samples, 3), 0, 48000, out));
        EXPECT_FALSE(audio::EncodeWavFromPcm16(core::Span<const int16_t>(samples, 3), 1, 0, out));
        ASSERT_EQ(out.Size(), 1u);
        EXPECT_EQ(out[0], 7);
    }
    // The 44-byte empty file.
    {
        core::Array<uint8_t> out;
        ASSERT_TRUE(audio::EncodeWavFromPcm16(core::Span<const int16_t>(), 1, 44100, out));
        ASSERT_EQ(out.Size(), 44u);
        EXPECT_EQ(std::memcmp(out.Data(), "RIFF", 4), 0);
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
        EXPECT_EQ(u32At(out, 4), 36u);
        EXPECT_EQ(std::memcmp(out.Data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(u32At(out, 16), 16u);
        // Format tag 1 is uncompressed PCM.
        EXPECT_EQ(u16At(out, 20), 1u);
        EXPECT_EQ(std::memcmp(out.Data() + 36, "data", 4), 0);
        EXPECT_EQ(u32At(out, 40), 0u);
    }
    // Stereo at 48000 Hz: 192000 bytes per second, 4 per frame; the samples read back.
    {
        const int16_t samples[4] = {-32768, 32767, 1, -1};
        core::Array<uint8_t> out;
        ASSERT_TRUE(audio::EncodeWavFromPcm16(core::Span<const int16_t>(samples, 4), 2, 48000, out));
        EXPECT_EQ(u16At(out, 22), 2u);
        EXPECT_EQ(u32At(out, 24), 48000u);
        EXPECT_EQ(u32At(out, 28), 192000u);
        EXPECT_EQ(u16At(out, 32), 4u);
        EXPECT_EQ(u16At(out, 34), 16u);
        // 4 samples of 2 bytes each.
        EXPECT_EQ(u32At(out, 40), 8u);
        core::Array<int16_t> back;
        AudioClipMetadata meta;
        ASSERT_TRUE(audio::DecodeAudioClipToPcm16(core::Span<const uint8_t>(out.Data(), out.Size()), 0, back, meta));
        EXPECT_EQ(meta.channels, 2u);
        EXPECT_EQ(meta.sampleRate, 48000u);
        EXPECT_EQ(meta.frameCount, 2u);
        ASSERT_EQ(back.Size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(back[i], samples[i]);
    }
    // A span whose size passes the 32-bit data field: refused without reading a sample.
    {
        const int16_t one = 0;
        core::Array<uint8_t> out;
        // The count is 2147483630 samples, or 4294967260 bytes. With the 36 header bytes that is
        // 2^32, one more than the RIFF size can hold. The span points at a single sample, so the
        // size has to be checked before any data is touched.
        EXPECT_FALSE(audio::EncodeWavFromPcm16(core::Span<const int16_t>(&one, (0xFFFFFFFFull - 36) / 2 + 1), 1,
                                               48000, out));
        EXPECT_TRUE(out.IsEmpty());
    }
    // 100 buckets over 50 frames: every other bucket stays 0.
    {
        const std::vector<uint8_t> file =
            WriteSoundFile(SoundContainer::Wav, 1, 48000, 50, [](uint64_t, uint32_t) { return 0.5; });
        core::Array<float> peaks;
        ASSERT_TRUE(audio::BuildWaveformPeaks(SpanOf(file), 100, peaks));
        ASSERT_EQ(peaks.Size(), 100u);
        // Frame f falls in bucket f * 100 / 50 = 2f, so the even buckets hold 0.5 and the odd ones
        // receive no frame.
        for (uint32_t i = 0; i < 100; ++i)
            EXPECT_EQ(peaks[i] == 0.0f, i % 2 == 1) << "bucket " << i;
    }
    // A full-scale sound peaks at exactly 1.0, never more: 16-bit samples at -32768, and float
    // samples past full scale.
    {
        // 2000 samples are 1000 stereo frames, with 32767 on the left and -32768 on the right. The
        // peak has to take in both channels and the negative side.
        std::vector<int16_t> fullScale(2000);
        for (size_t i = 0; i < fullScale.size(); ++i)
            fullScale[i] = i % 2 ? -32768 : 32767;
        core::Array<uint8_t> wav;
        ASSERT_TRUE(audio::EncodeWavFromPcm16(core::Span<const int16_t>(fullScale.data(), fullScale.size()), 2, 48000, wav));
        // Each of the 10 buckets covers 100 frames and so holds both 1.5 and -2.0; either must be
        // limited to 1.0.
        const std::vector<uint8_t> loud = WriteSoundFile(SoundContainer::WavFloat, 1, 48000, 1000, [](uint64_t f, uint32_t) {
            return f % 3 ? 1.5 : -2.0;
        });
        for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>(wav.Data(), wav.Data() + wav.Size()), loud})
        {
            core::Array<float> peaks;
            ASSERT_TRUE(audio::BuildWaveformPeaks(SpanOf(bytes), 10, peaks));
            for (uint32_t i = 0; i < 10; ++i)
                EXPECT_EQ(peaks[i], 1.0f);
        }
        core::Array<float> peaks;
        const std::vector<uint8_t>& file = loud;
        // Zero buckets is refused even for a file that decodes.
        EXPECT_FALSE(audio::BuildWaveformPeaks(SpanOf(file), 0, peaks));
        EXPECT_TRUE(peaks.IsEmpty());
    }
}

} // namespace
