// Voices decoded while they play: encoded bytes decoded per voice and streams opened through a
// stream source, both refilled by the mixer's streaming worker into a ring per voice.
#include "AudioTestSupport.h"
#include "SoundFileSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

using namespace test;

// Counts live bytes and their peak, from any thread.
class PeakAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        const uint64_t header = alignment > 16 ? alignment : 16;
        auto* block = static_cast<uint8_t*>(core::DefaultAllocator().Allocate(size + header, header));
        if (!block)
            return nullptr;
        std::memcpy(block + header - 16, &size, sizeof(size));
        std::memcpy(block + header - 8, &header, sizeof(header));
        const uint64_t live = m_live.fetch_add(size) + size;
        uint64_t peak = m_peak.load();
        while (live > peak && !m_peak.compare_exchange_weak(peak, live))
        {
        }
        return block + header;
    }
    void Free(void* ptr) override
    {
        if (!ptr)
            return;
        auto* at = static_cast<uint8_t*>(ptr);
        uint64_t size, header;
        std::memcpy(&size, at - 16, sizeof(size));
        std::memcpy(&header, at - 8, sizeof(header));
        m_live.fetch_sub(size);
        core::DefaultAllocator().Free(at - header);
    }
    uint64_t Live() const { return m_live.load(); }
    uint64_t Peak() const { return m_peak.load(); }
    void ResetPeak() { m_peak.store(m_live.load()); }

private:
    std::atomic<uint64_t> m_live{0};
    std::atomic<uint64_t> m_peak{0};
};

class RecordingSource final : public audio::IAudioStreamSource
{
public:
    explicit RecordingSource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    core::UniquePtr<core::IStream> OpenStream() override
    {
        ++opens;
        auto* stream = core::DefaultAllocator().New<RecordingStream>(m_bytes, mutex, threads);
        return core::UniquePtr<core::IStream>(stream, &core::DefaultAllocator());
    }
    std::atomic<int> opens{0};
    std::mutex mutex;
    std::set<uint64_t> threads;

private:
    std::vector<uint8_t> m_bytes;
};

// Holds the worker inside OpenStream until Release, so the renderer runs while the worker is still
// setting the voice's ring up.
class GatedSource final : public audio::IAudioStreamSource
{
public:
    explicit GatedSource(std::vector<uint8_t> bytes) : m_inner(std::move(bytes)) {}
    core::UniquePtr<core::IStream> OpenStream() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        return m_inner.OpenStream();
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    RecordingSource m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

// Renders `frames` in blocks of 480, each after the voice's ring is full or its sound has ended.
std::vector<float> RenderStreamed(audio::Mixer& mixer, audio::MixerNode* voice, uint32_t frames)
{
    std::vector<float> out(uint64_t(frames) * 2);
    for (uint32_t at = 0; at < frames; at += 480)
    {
        EXPECT_TRUE(WaitUntil([&] { return mixer.IsStreamReady(voice); }, "the voice's ring to fill"));
        mixer.Read(out.data() + uint64_t(at) * 2, frames - at < 480 ? frames - at : 480);
    }
    return out;
}

TEST(MixerStream, EncodedVoiceDecodesWhilePlaying)
{
    audio::Mixer mixer;
    ASSERT_TRUE(mixer.Open(Headless()).IsOk());
    auto encoded = core::MakeRef<audio::EncodedAudio>(core::DefaultAllocator(), core::DefaultAllocator());
    const std::vector<uint8_t> file = WriteTone(SoundContainer::Ogg, 1, 44100, 1.0);
    for (uint8_t b : file)
        encoded->bytes.PushBack(b);
    audio::MixerNode* voice = mixer.CreateEncodedVoice(encoded);
    ASSERT_NE(voice, nullptr);
    mixer.Attach(voice, 0, mixer.Endpoint());
    mixer.Start(voice);
    auto out = RenderStreamed(mixer, voice, 24000);
    EXPECT_NEAR(ZeroCrossingHz(out, 2, 0, 2400, 24000, 48000), 440.0, 4.4);
    EXPECT_NEAR(Rms(out, 2, 0, 2400, 24000), 0.5 * 0.70711 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(mixer.CursorSeconds(voice), 0.5, 0.001);

    auto garbage = core::MakeRef<audio::EncodedAudio>(core::DefaultAllocator(), core::DefaultAllocator());
    garbage->bytes.Resize(100);
    std::memset(garbage->bytes.Data(), 0x5A, 100);
    EXPECT_EQ(mixer.CreateEncodedVoice(garbage), nullptr);
}

TEST(MixerStream, StreamedClipUsesTwoRingsOfMemoryAndNoFileInTheRenderer)
{
    PeakAllocator allocator;
    RecordingSource source(WriteTone(SoundContainer::Wav, 1, 44100, 10.0));
    uint64_t ringBytes = 0;
    {
        audio::Mixer mixer(allocator);
        ASSERT_TRUE(mixer.Open(Headless()).IsOk());
        const uint64_t before = allocator.Live();
        allocator.ResetPeak();
        audio::MixerNode* voice = mixer.CreateStreamVoice(source, nullptr);
        ASSERT_NE(voice, nullptr);
        mixer.Attach(voice, 0, mixer.Endpoint());
        mixer.Start(voice);
        auto out = RenderStreamed(mixer, voice, 48000 * 10 + 4800);
        ringBytes = mixer.StreamRingBytes(voice);
        EXPECT_EQ(ringBytes, 22050u * sizeof(float));
        EXPECT_LE(allocator.Peak() - before, 2 * ringBytes);

        EXPECT_NEAR(ZeroCrossingHz(out, 2, 0, 0, 48000 * 10 - 480, 48000), 440.0, 4.4);
        EXPECT_NEAR(Rms(out, 2, 0, 4800, 48000 * 9), 0.5 * 0.70711 / std::sqrt(2.0), 0.01);
        // The clip's end: silence, and the voice has stopped.
        EXPECT_EQ(Rms(out, 2, 0, 48000 * 10 + 480, 48000 * 10 + 4800), 0.0);
        EXPECT_TRUE(mixer.AtEnd(voice));
        EXPECT_FALSE(mixer.IsPlaying(voice));
    }
    EXPECT_EQ(source.opens.load(), 1);
    std::lock_guard<std::mutex> lock(source.mutex);
    EXPECT_FALSE(source.threads.empty());
    EXPECT_EQ(source.threads.count(core::Thread::CurrentId()), 0u) << "the renderer touched the stream";
    EXPECT_EQ(allocator.Live(), 0u);
}

TEST(MixerStream, LoopingStreamWrapsAndAFailedOpenPlaysSilence)
{
    // 0.1 s of rising samples, looped: the cursor folds back into the clip. The sources outlive the
    // mixer, whose worker reads them until the voices are freed.
    RecordingSource ramp(WriteSoundFile(SoundContainer::Wav, 1, 48000, 4800,
                                        [](uint64_t f, uint32_t) { return double(f) / 8192.0; }));
    RecordingSource broken(std::vector<uint8_t>(64, 0x33));
    audio::Mixer mixer;
    ASSERT_TRUE(mixer.Open(Headless()).IsOk());
    // Looping is set right after the voice is made; the worker may by then have read the short
    // clip whole. The second pass waits until it has, so that order is tested every time.
    for (const bool afterWholeRead : {false, true})
    {
        SCOPED_TRACE(afterWholeRead ? "looping set after the whole clip was read" : "looping set at once");
        audio::MixerNode* looped = mixer.CreateStreamVoice(ramp, nullptr);
        if (afterWholeRead)
        {
            ASSERT_TRUE(WaitUntil([&] { return mixer.IsStreamReady(looped); }, "the worker to read the clip"));
        }
        mixer.SetLooping(looped, true);
        mixer.Attach(looped, 0, mixer.Endpoint());
        mixer.Start(looped);
        auto out = RenderStreamed(mixer, looped, 12000);
        EXPECT_NEAR(out[4799 * 2], 4799.0 / 8192.0 * 0.70711, 1e-3);
        EXPECT_NEAR(out[4800 * 2], 0.0, 1e-3);
        EXPECT_NEAR(out[9700 * 2], 100.0 / 8192.0 * 0.70711, 1e-3);
        EXPECT_NEAR(mixer.CursorSeconds(looped), 2400.0 / 48000.0, 1e-6);
        EXPECT_TRUE(mixer.IsPlaying(looped));
        mixer.DestroyNode(looped);
    }

    {
        // Rendered, looping, while the worker is still opening the stream: silence with the cursor at
        // 0 (the renderer reads nothing the worker is still writing), then the clip from its start.
        GatedSource gated(WriteSoundFile(SoundContainer::Wav, 1, 48000, 4800,
                                         [](uint64_t f, uint32_t) { return double(f) / 8192.0; }));
        audio::MixerNode* early = mixer.CreateStreamVoice(gated, nullptr);
        mixer.SetLooping(early, true);
        mixer.Attach(early, 0, mixer.Endpoint());
        mixer.Start(early);
        ASSERT_TRUE(gated.WaitEntered());
        std::vector<float> before(480 * 2, 1.0f);
        mixer.Read(before.data(), 480);
        EXPECT_EQ(Rms(before, 2, 0, 0, 480), 0.0);
        EXPECT_EQ(mixer.CursorSeconds(early), 0.0);
        gated.Release();
        // Rendering goes on while the worker sets the ring up.
        for (int i = 0; i < 20 && !mixer.StreamRingBytes(early); ++i)
            mixer.Read(before.data(), 48);
        auto out = RenderStreamed(mixer, early, 4800);
        // Whole loops later the cursor is back at the frames played before the wait.
        const uint64_t early0 = uint64_t(mixer.CursorSeconds(early) * 48000.0 + 0.5);
        ASSERT_LT(early0, 960u);
        EXPECT_NEAR(out[100 * 2], double(early0 + 100) / 8192.0 * 0.70711, 1e-3);
        mixer.DestroyNode(early);
        // The worker may hold the source until the voice is freed.
        mixer.Read(before.data(), 48);
        mixer.CollectReleased();
    }

    audio::MixerNode* silent = mixer.CreateStreamVoice(broken, nullptr);
    mixer.Attach(silent, 0, mixer.Endpoint());
    mixer.Start(silent);
    auto quiet = RenderStreamed(mixer, silent, 960);
    EXPECT_EQ(Rms(quiet, 2, 0, 0, 960), 0.0);
    EXPECT_TRUE(mixer.AtEnd(silent));
}

// A streamed voice sought while it plays, and started again after its end, restarts its decoder at
// the frame asked: 3 s whose every sample names its frame, sought to 1.5 s, first sounds frame
// 72,000; after its end a start plays it from frame 0.
TEST(MixerStream, SeekAndReplayRestartTheDecoderAtTheFrameAsked)
{
    const auto value = [](uint64_t f) { return double(f) / 262144.0; };
    RecordingSource source(WriteSoundFile(SoundContainer::WavFloat, 1, 48000, 144000,
                                          [&](uint64_t f, uint32_t) { return value(f); }));
    audio::Mixer mixer;
    ASSERT_TRUE(mixer.Open(Headless()).IsOk());
    audio::MixerNode* voice = mixer.CreateStreamVoice(source, nullptr);
    ASSERT_NE(voice, nullptr);
    mixer.Attach(voice, 0, mixer.Endpoint());
    mixer.Start(voice);
    auto first = RenderStreamed(mixer, voice, 4800);
    EXPECT_NEAR(first[1000 * 2], value(1000) * 0.70711, 1e-6);

    // The renderer takes the seek at its next block (silence while the worker restarts).
    mixer.SeekToFrame(voice, 72000);
    EXPECT_FALSE(mixer.IsStreamReady(voice));
    std::vector<float> gap(480 * 2, 1.0f);
    mixer.Read(gap.data(), 480);
    EXPECT_EQ(Rms(gap, 2, 0, 0, 480), 0.0);
    EXPECT_NEAR(mixer.CursorSeconds(voice), 1.5, 1e-9);
    auto sought = RenderStreamed(mixer, voice, 4800);
    EXPECT_NEAR(sought[0], value(72000) * 0.70711, 1e-6);
    EXPECT_NEAR(sought[4799 * 2], value(76799) * 0.70711, 1e-6);
    EXPECT_NEAR(mixer.CursorSeconds(voice), 76800.0 / 48000.0, 1e-9);

    // Past the end: the voice stops; a start plays it again from its first frame.
    mixer.SeekToFrame(voice, 143000);
    mixer.Read(gap.data(), 480);
    RenderStreamed(mixer, voice, 4800);
    EXPECT_TRUE(mixer.AtEnd(voice));
    EXPECT_FALSE(mixer.IsPlaying(voice));
    mixer.Start(voice);
    mixer.Read(gap.data(), 480);
    auto again = RenderStreamed(mixer, voice, 4800);
    EXPECT_NEAR(again[0], value(0), 1e-6);
    EXPECT_NEAR(again[2000 * 2], value(2000) * 0.70711, 1e-6);
    EXPECT_TRUE(mixer.IsPlaying(voice));
    EXPECT_EQ(source.opens.load(), 1) << "one stream, rewound";
}

} // namespace
