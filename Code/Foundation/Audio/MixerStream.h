// The mixer's decoded-while-playing sources: a ring of 0.5 s of frames per voice, refilled by one
// streaming worker thread, read by the renderer. The worker opens streams and decodes (allocation
// and file I/O happen there and on the main thread, never in the renderer); the renderer only reads
// the ring, and plays silence when it runs dry.
//
// Ring protocol: `written` and `consumed` count frames since the start; the worker writes frames
// [written, consumed + capacity) and publishes `written` with release; the renderer reads frames
// [consumed, written) and publishes `consumed` with release. Everything else the worker sets up
// before it publishes `ready`.
//
// Seeking: the main thread hands the frame to the worker under `seekMutex` and publishes the
// request's serial. The renderer, told the serial by its Seek command, acknowledges it and plays
// silence until the worker has carried it out. Once acknowledged, the worker restarts its decoder
// there, marks every frame already in the ring stale (`discardUntil`, the `written` count at that
// moment), refills the whole ring and publishes the serial it carried out; the renderer then skips
// the stale frames.
#pragma once

#include "Foundation/Audio/AudioDecoder.h"
#include "Foundation/Audio/Mixer.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Core/Threading/Thread.h"

#include <atomic>
#include <cstdint>

namespace foundation::audio::detail {

enum class EndState : uint8_t
{
    Running,
    AtSoundEnd,
    Final,
};

struct RingSource
{
    explicit RingSource(core::IAllocator& ringAllocator) : allocator(ringAllocator), decoder(ringAllocator) {}
    ~RingSource();

    core::IAllocator& allocator;
    // Exactly one of these names what is decoded.
    core::RefPtr<EncodedAudio> encoded;
    IAudioStreamSource* streamSource = nullptr;
    core::RefPtr<core::RefCounted> streamOwner;
    core::UniquePtr<core::IStream> stream;

    // Worker.
    AudioDecoder decoder;
    bool opened = false;
    uint64_t decodedPosition = 0;

    // Set up by the worker before `ready`.
    float* ring = nullptr;
    uint64_t capacity = 0; // frames
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t length = kUnknownLength;

    std::atomic<bool> ready{false};
    // A non-looping read that reached the sound's end may resume when looping is turned on before
    // the renderer drains the ring (it is set right after the voice is made, while the worker may
    // already have read a short clip whole); a failure is final.
    std::atomic<EndState> end{EndState::Running};
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> consumed{0};
    // Main thread to worker.
    std::atomic<bool> looping{false};
    std::atomic<uint64_t> loopStart{0};
    std::atomic<uint64_t> loopEnd{0};

    // Seeks, main thread to worker. `seekFrame` and `seekSerialLocked` only under `seekMutex`;
    // `seekSerialMain` is the main thread's own count of requests.
    core::Mutex seekMutex;
    uint64_t seekFrame = 0;
    uint64_t seekSerialLocked = 0;
    uint64_t seekSerialMain = 0;
    std::atomic<uint64_t> seekRequested{0};
    // Worker to renderer and main thread: the last request carried out, and the ring frames before
    // `discardUntil` that predate it.
    std::atomic<uint64_t> seekApplied{0};
    std::atomic<uint64_t> discardUntil{0};
    // Renderer to worker: the last request whose Seek command the renderer has taken; from then on
    // it reads nothing of the ring until the worker has carried it out, so the worker may refill all
    // of it.
    std::atomic<uint64_t> seekAcked{0};

    // Main thread: asks the worker to restart at `frame`; returns the request's serial.
    uint64_t RequestSeek(uint64_t frame)
    {
        seekMutex.Lock();
        seekFrame = frame;
        seekSerialLocked = ++seekSerialMain;
        seekMutex.Unlock();
        seekRequested.store(seekSerialMain, std::memory_order_release);
        return seekSerialMain;
    }

    // Whether the renderer may treat the sound as over once the ring is drained (and the main thread
    // may stop waiting for the ring to fill).
    bool Over() const noexcept
    {
        const EndState state = end.load(std::memory_order_acquire);
        return state == EndState::Final ||
               (state == EndState::AtSoundEnd && !looping.load(std::memory_order_relaxed));
    }
    // Worker list.
    RingSource* next = nullptr;
};

// Seconds of audio a ring holds.
inline constexpr double kRingSeconds = 0.5;

class StreamWorker
{
public:
    StreamWorker() = default;
    ~StreamWorker() { Stop(); }

    // Adds a source to refill; starts the thread on first use. False when no thread could start.
    bool Add(RingSource* source);
    // Takes a source out; when this returns the worker no longer touches it.
    void Remove(RingSource* source);
    void Stop();

private:
    void Run();
    void Fill(RingSource& source);
    void ApplySeek(RingSource& source);

    core::Mutex m_mutex;
    RingSource* m_sources = nullptr;
    core::Thread m_thread;
    std::atomic<bool> m_stop{false};
};

} // namespace foundation::audio::detail
