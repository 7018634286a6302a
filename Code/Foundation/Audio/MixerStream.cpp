/*
 * A background thread decodes sounds ahead of playback into one float ring per source, so the
 * renderer never has to decode. The thread walks a mutex-guarded list, and its fill step opens a
 * source on first sight, answers a pending seek, then decodes until the ring is full or the sound
 * ends. Worker and renderer meet through atomics: `written` and `consumed` are running frame
 * counts, reduced modulo the capacity only to index the ring. Sources must be removed from the
 * list before they are freed.
 */
#include "Foundation/Audio/MixerStream.h"

#include "Foundation/Core/Log.h"

#include <chrono>
#include <thread>

namespace foundation::audio::detail {

namespace {

// How often the worker looks at its rings: a fraction of a ring's length, so none runs dry.
constexpr auto kFillPause = std::chrono::milliseconds(2);
constexpr auto kIdlePause = std::chrono::milliseconds(10);

} // namespace

// The decoder is closed before the members are destroyed, because it may have been opened on
// `stream` by reference.
RingSource::~RingSource()
{
    decoder.Close();
    allocator.Free(ring);
}

// The thread starts with the first source, and clearing `m_stop` lets it start again after Stop.
// On false the source is still linked.
bool StreamWorker::Add(RingSource* source)
{
    m_mutex.Lock();
    source->next = m_sources;
    m_sources = source;
    m_mutex.Unlock();
    if (!m_thread.IsJoinable())
    {
        m_stop.store(false);
        m_thread = core::Thread([this] { Run(); });
    }
    return m_thread.IsJoinable();
}

// Run holds the mutex for a whole pass, so this waits out a Fill in progress; once it returns, the
// worker no longer touches the source. A source not in the list is ignored.
void StreamWorker::Remove(RingSource* source)
{
    m_mutex.Lock();
    for (RingSource** at = &m_sources; *at; at = &(*at)->next)
        if (*at == source)
        {
            *at = source->next;
            break;
        }
    m_mutex.Unlock();
}

void StreamWorker::Stop()
{
    m_stop.store(true);
    if (m_thread.IsJoinable())
        m_thread.Join();
}

void StreamWorker::Run()
{
    while (!m_stop.load())
    {
        m_mutex.Lock();
        const bool any = m_sources != nullptr;
        for (RingSource* source = m_sources; source; source = source->next)
            Fill(*source);
        m_mutex.Unlock();
        // Sleeping outside the lock gives Add and Remove their chance to take it.
        std::this_thread::sleep_for(any ? kFillPause : kIdlePause);
    }
}

void StreamWorker::ApplySeek(RingSource& source)
{
    source.seekMutex.Lock();
    // Frame and serial are copied under one lock so that they belong to the same request. If a
    // newer request replaces one already acknowledged, the serials differ and a later pass tries
    // again.
    uint64_t frame = source.seekFrame;
    const uint64_t serial = source.seekSerialLocked;
    source.seekMutex.Unlock();
    // Only once the renderer has stopped reading the ring for this request.
    if (source.seekAcked.load(std::memory_order_acquire) != serial)
        return;
    if (source.length != kUnknownLength && frame > source.length)
        frame = source.length;
    const bool sought = source.opened && source.ready.load(std::memory_order_relaxed) && source.decoder.SeekToFrame(frame);
    if (sought)
        source.decodedPosition = frame;
    source.end.store(sought ? EndState::Running : EndState::Final, std::memory_order_release);
    if (!sought)
        core::Logf(core::LogLevel::Warning, u8"Audio", u8"A streamed voice could not seek to frame {}; it plays silence", frame);
    // Everything written so far predates the seek, so the first frame decoded from the new
    // position lands at `written`.
    source.discardUntil.store(source.written.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Stored last with release: a renderer that acquires this serial also sees the new `end` and
    // `discardUntil`.
    source.seekApplied.store(serial, std::memory_order_release);
}

void StreamWorker::Fill(RingSource& source)
{
    if (!source.opened)
    {
        // Set before the attempt, so a source that fails to open is not tried again on every pass.
        source.opened = true;
        bool open = false;
        if (source.encoded)
            open = source.decoder.OpenMemory(
                core::Span<const uint8_t>(source.encoded->bytes.Data(), source.encoded->bytes.Size()), 0);
        else if (source.streamSource)
        {
            source.stream = source.streamSource->OpenStream();
            open = source.stream && source.decoder.OpenStream(*source.stream, 0);
        }
        if (open)
        {
            source.channels = source.decoder.Channels();
            source.sampleRate = source.decoder.SampleRate();
            source.length = source.decoder.LengthFrames();
            source.capacity = static_cast<uint64_t>(kRingSeconds * source.sampleRate);
            source.ring = static_cast<float*>(
                source.allocator.Allocate(source.capacity * source.channels * sizeof(float), 64));
            open = source.ring != nullptr;
        }
        if (!open)
        {
            core::Logf(core::LogLevel::Warning, u8"Audio", u8"A streamed voice's sound could not be opened; it plays silence");
            source.end.store(EndState::Final, std::memory_order_release);
            // Seeks asked for meanwhile are answered, so the renderer stops waiting for them.
            source.seekApplied.store(source.seekRequested.load(std::memory_order_acquire), std::memory_order_release);
            return;
        }
        // Publishes the format, capacity and ring pointer set above; a reader must acquire `ready`
        // before using them.
        source.ready.store(true, std::memory_order_release);
    }
    const uint64_t requested = source.seekRequested.load(std::memory_order_acquire);
    if (requested != source.seekApplied.load(std::memory_order_relaxed) && source.end.load(std::memory_order_relaxed) != EndState::Final)
        ApplySeek(source);
    else if (requested != source.seekApplied.load(std::memory_order_relaxed))
        source.seekApplied.store(requested, std::memory_order_release);
    const EndState state = source.end.load(std::memory_order_relaxed);
    if (state == EndState::Final)
        return;
    // Looping may be switched on after the sound ran out, so this state can resume, while Final
    // cannot.
    if (state == EndState::AtSoundEnd)
    {
        if (!source.looping.load(std::memory_order_relaxed))
            return;
        const uint64_t loopStart = source.loopStart.load(std::memory_order_relaxed);
        if (!source.decoder.SeekToFrame(loopStart))
        {
            source.end.store(EndState::Final, std::memory_order_release);
            return;
        }
        source.decodedPosition = loopStart;
        source.end.store(EndState::Running, std::memory_order_release);
    }

    uint64_t written = source.written.load(std::memory_order_relaxed);
    // A pass that reads nothing after a loop's rewind means the loop is empty: it ends there.
    bool rewound = false;
    for (;;)
    {
        // Frames before `discardUntil` are stale: the renderer skips them, so their room is free.
        uint64_t consumed = source.consumed.load(std::memory_order_acquire);
        const uint64_t stale = source.discardUntil.load(std::memory_order_relaxed);
        if (consumed < stale)
            consumed = stale;
        const uint64_t free = source.capacity - (written - consumed);
        if (free == 0)
            break;
        const uint64_t at = written % source.capacity;
        // A read stops at the ring's physical end. With capacity 48000, `written` 47000 and
        // `consumed` 5000, 6000 frames are free but only 1000 are read; the next turn continues at
        // index 0.
        uint64_t want = source.capacity - at < free ? source.capacity - at : free;
        const bool looping = source.looping.load(std::memory_order_relaxed);
        uint64_t loopEnd = source.loopEnd.load(std::memory_order_relaxed);
        // Trims the read to finish exactly on the loop end: from position 900 with `loopEnd` 1000,
        // at most 100 frames. A `loopEnd` of 0 loops at the sound's own end.
        if (looping && loopEnd != 0 && source.decodedPosition < loopEnd && loopEnd - source.decodedPosition < want)
            want = loopEnd - source.decodedPosition;
        uint64_t got = 0;
        if (!(looping && loopEnd != 0 && source.decodedPosition >= loopEnd))
            got = source.decoder.ReadF32(source.ring + at * source.channels, want);
        // Zero frames means the decoder ran out or the position is at or past the loop end; both
        // rewind when looping.
        if (got == 0)
        {
            if (!looping)
            {
                source.end.store(EndState::AtSoundEnd, std::memory_order_release);
                break;
            }
            if (rewound || !source.decoder.SeekToFrame(source.loopStart.load(std::memory_order_relaxed)))
            {
                source.end.store(EndState::Final, std::memory_order_release);
                break;
            }
            source.decodedPosition = source.loopStart.load(std::memory_order_relaxed);
            rewound = true;
            continue;
        }
        rewound = false;
        source.decodedPosition += got;
        written += got;
        // Released after the samples are in place, and after each piece, so the renderer can start
        // before the ring is full.
        source.written.store(written, std::memory_order_release);
    }
}

} // namespace foundation::audio::detail
