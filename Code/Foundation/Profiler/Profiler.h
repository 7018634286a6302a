// Frame profiler: named CPU scopes recorded on any thread, gathered into one completed frame at each
// frame boundary, with the frame times of the last 64 frames and a text report of the last frame.
//
// It measures wall-clock time on the monotonic tick clock; it does not sample, does not know about
// the GPU, and keeps only the last completed frame (older frames survive only as history times).
// Scope names are not copied: the caller keeps them alive for as long as reports may be built
// (normally they are literals).
//
// Ownership and threads: there is one profiler per process (Get()); every thread that records gets
// its own ThreadData, owned by the profiler and kept until the profiler is destroyed. BeginScope,
// EndScope and ScopedProfile may be called on any thread. BeginFrame, EndFrame, BuildReport and
// CompletedFrame belong to the thread that owns the frame loop. Each thread's record carries a lock
// of its own, taken by that thread around each scope operation and by EndFrame while it collects
// the record, so workers may keep recording across a frame boundary: a scope that is still open
// when the frame ends is dropped (its EndScope then finds nothing, or closes an outer scope opened
// after the boundary).
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Core/Threading/Mutex.h"

#include <atomic>
#include <cstdint>

namespace foundation::profiler {

// One closed scope. Ticks are of sys::GetTicks.
struct ProfileSample
{
    const char* name = nullptr; // not owned; null prints as an empty name
    uint64_t startTicks = 0;
    uint64_t durationTicks = 0;
    uint32_t depth = 0;    // scopes already open on the thread when this one began
    uint32_t threadId = 0; // the recording thread's ThreadData id (registration order from 0)
};

// One ended frame and the scopes closed during it, grouped by thread in registration order and,
// within a thread, in closing order.
struct ProfileFrame
{
    uint64_t index = 0; // frames ended before this one
    uint64_t startTicks = 0;
    uint64_t durationTicks = 0;
    core::Array<ProfileSample> samples;

    double FrameMs() const;
};

class Profiler
{
public:
    static constexpr uint32_t kHistorySize = 64;

    struct ActiveScope
    {
        const char* name = nullptr;
        uint64_t startTicks = 0;
        uint32_t depth = 0;
    };

    // One thread's record. Only the owning thread and EndFrame touch it, both under `lock`.
    struct ThreadData
    {
        uint32_t id = 0;
        core::Array<ProfileSample> samples; // closed since the last EndFrame
        core::Array<ActiveScope> stack;     // open scopes, innermost last
        core::Mutex lock;
        uint64_t ownerThread = 0; // process-unique serial of the thread that registered it
    };

    // The process-wide profiler, built on first use (thread-safe) and destroyed at process exit.
    static Profiler& Get();

    // A profiler of its own (enabled, no frames, no threads). Code records into Get(); separate
    // instances serve tools and tests. Must outlive every scope opened on it.
    Profiler();
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // While disabled, frames and scopes change nothing. May be switched from any thread; a scope
    // opened before disabling and closed after it stays open until the next frame boundary.
    void SetEnabled(bool enabled) noexcept { m_enabled.store(enabled, std::memory_order_relaxed); }
    bool Enabled() const noexcept { return m_enabled.load(std::memory_order_relaxed); }

    // `name` must stay alive (a literal). EndScope without an open scope does nothing.
    void BeginScope(const char* name);
    void EndScope();

    // Frame-loop thread only. Without BeginFrame, a frame is measured from the last BeginFrame
    // (tick 0 before the first).
    void BeginFrame();
    void EndFrame();

    // Writes one frame time (milliseconds) into the 64-entry ring, as EndFrame does.
    void PushHistory(double ms) noexcept;
    // Mean of the filled history entries; 0 when none.
    double AverageFrameMs() const noexcept;

    // The last ended frame. Frame-loop thread, or while EndFrame cannot run.
    const ProfileFrame& CompletedFrame() const noexcept { return m_completed; }

    // The completed frame as text: a header line, then one line per sample ordered by start tick,
    // indented two spaces plus two per depth level. Same thread rule as CompletedFrame.
    core::String BuildReport() const;

    // The calling thread's record, registered on first use.
    ThreadData& Local();

private:
    std::atomic<bool> m_enabled{true};
    uint64_t m_frameIndex = 0;
    uint64_t m_frameStart = 0;
    ProfileFrame m_completed;
    core::Mutex m_mutex; // guards m_threads, m_nextThreadId and the collection in EndFrame
    core::Array<ThreadData*> m_threads;
    uint32_t m_nextThreadId = 0;
    double m_history[kHistorySize] = {};
    uint32_t m_historyNext = 0;
    uint32_t m_historyCount = 0;
    uint64_t m_serial; // never reused, so a thread's cached record cannot outlive its profiler
};

// Opens a scope on Profiler::Get() for its lifetime. It closes a scope only when it opened one, so
// toggling the profiler inside its lifetime cannot close somebody else's scope.
class ScopedProfile
{
public:
    explicit ScopedProfile(const char* name);
    ~ScopedProfile();
    ScopedProfile(const ScopedProfile&) = delete;
    ScopedProfile& operator=(const ScopedProfile&) = delete;

private:
    bool m_opened;
};

} // namespace foundation::profiler
