/*
 * Times named scopes per thread and folds them into one finished frame. A scope operation finds
 * the calling thread's record through a thread-local cache, then changes that record's stack and
 * samples under the record's own lock. EndFrame holds the profiler mutex while it visits the
 * records in registration order, moves their samples into the completed frame and pushes the frame
 * time into a ring. The report and the average read only that collected state, so they show
 * nothing of a frame still running.
 */
#include "Foundation/Profiler/Profiler.h"

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Format.h"

#include <algorithm>

namespace foundation::profiler {

namespace {

// Both serials start at 1, which leaves 0 free to mean "none": an unused LocalSlot matches no
// profiler, and a zero thread serial means none was drawn yet.
std::atomic<uint64_t> g_nextProfilerSerial{1};
std::atomic<uint64_t> g_nextThreadSerial{1};

// The calling thread's record in the profiler it used last. Keyed by the profiler's serial rather
// than its address, since a destroyed profiler's address can come back for a new one.
struct LocalSlot
{
    uint64_t profilerSerial = 0;
    Profiler::ThreadData* data = nullptr;
};
thread_local LocalSlot t_localSlot;
thread_local uint64_t t_threadSerial = 0;

uint64_t CurrentThreadSerial()
{
    if (t_threadSerial == 0)
        t_threadSerial = g_nextThreadSerial.fetch_add(1, std::memory_order_relaxed);
    return t_threadSerial;
}

double TicksToMs(uint64_t ticks)
{
    // Converting before dividing keeps the fraction: 5000 ticks at 1000000 ticks per second give
    // 0.005 s, so 5 ms.
    return static_cast<double>(ticks) / static_cast<double>(core::sys::GetTickFrequency()) * 1000.0;
}

// Ticks are unsigned, so a start later than now would wrap to a huge duration; it yields 0
// instead.
uint64_t Elapsed(uint64_t start, uint64_t now) { return now >= start ? now - start : 0; }

class LockGuard
{
public:
    explicit LockGuard(core::Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~LockGuard() { m_mutex.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    core::Mutex& m_mutex;
};

} // namespace

double ProfileFrame::FrameMs() const { return TicksToMs(durationTicks); }

Profiler& Profiler::Get()
{
    static Profiler instance;
    return instance;
}

Profiler::Profiler() : m_serial(g_nextProfilerSerial.fetch_add(1, std::memory_order_relaxed)) {}

Profiler::~Profiler()
{
    for (ThreadData* data : m_threads)
        core::DefaultAllocator().Delete(data);
}

Profiler::ThreadData& Profiler::Local()
{
    // The usual path takes no profiler lock, because the slot is thread-local and its record stays
    // in place until the profiler dies.
    if (t_localSlot.profilerSerial == m_serial)
        return *t_localSlot.data;

    // A thread that went back and forth between profilers keeps its one record in each.
    const uint64_t thread = CurrentThreadSerial();
    ThreadData* found = nullptr;
    {
        // This guard ends before the caller takes the record's lock. EndFrame nests the two as
        // profiler mutex, then record lock, so taking the mutex while holding a record lock could
        // deadlock.
        LockGuard guard(m_mutex);
        for (ThreadData* data : m_threads)
        {
            if (data->ownerThread == thread)
            {
                found = data;
                break;
            }
        }
        if (!found)
        {
            found = core::DefaultAllocator().New<ThreadData>();
            // Without a record the thread could not record at all; like a container's failed
            // growth this is not a state callers are expected to handle.
            if (!found)
                CORE_FATAL("Profiler thread record allocation failed");
            found->id = m_nextThreadId++;
            found->ownerThread = thread;
            m_threads.PushBack(found);
        }
    }
    t_localSlot.profilerSerial = m_serial;
    t_localSlot.data = found;
    return *found;
}

void Profiler::BeginScope(const char* name)
{
    if (!Enabled())
        return;
    ThreadData& local = Local();
    // Read before locking, so a wait for EndFrame to finish collecting counts towards this scope.
    const uint64_t now = core::sys::GetTicks();
    LockGuard guard(local.lock);
    // The stack size before the push is the depth: the outermost scope gets 0, one opened inside
    // it gets 1.
    local.stack.PushBack(ActiveScope{name, now, static_cast<uint32_t>(local.stack.Size())});
}

void Profiler::EndScope()
{
    if (!Enabled())
        return;
    ThreadData& local = Local();
    // Read before locking, so a wait for the lock is not added to the scope being closed.
    const uint64_t now = core::sys::GetTicks();
    LockGuard guard(local.lock);
    if (local.stack.IsEmpty())
        return;
    const ActiveScope scope = local.stack.Back();
    local.stack.PopBack();
    local.samples.PushBack(ProfileSample{scope.name, scope.startTicks, Elapsed(scope.startTicks, now), scope.depth, local.id});
}

void Profiler::BeginFrame()
{
    if (!Enabled())
        return;
    m_frameStart = core::sys::GetTicks();
}

void Profiler::EndFrame()
{
    if (!Enabled())
        return;
    const uint64_t now = core::sys::GetTicks();
    LockGuard guard(m_mutex);
    m_completed.samples.Clear();
    // The index is taken before the increment below, so the first ended frame is number 0.
    m_completed.index = m_frameIndex;
    m_completed.startTicks = m_frameStart;
    m_completed.durationTicks = Elapsed(m_frameStart, now);
    for (ThreadData* data : m_threads)
    {
        LockGuard threadGuard(data->lock);
        for (const ProfileSample& sample : data->samples)
            m_completed.samples.PushBack(sample);
        data->samples.Clear();
        // Open scopes are dropped along with the samples, so depths in the next frame start again
        // from 0.
        data->stack.Clear();
    }
    PushHistory(m_completed.FrameMs());
    ++m_frameIndex;
}

void Profiler::PushHistory(double ms) noexcept
{
    m_history[m_historyNext] = ms;
    // Wraps after the last slot (63 + 1 becomes 0), so a full ring overwrites its oldest entry.
    m_historyNext = (m_historyNext + 1) % kHistorySize;
    if (m_historyCount < kHistorySize)
        ++m_historyCount;
}

double Profiler::AverageFrameMs() const noexcept
{
    if (m_historyCount == 0)
        return 0.0;
    double sum = 0.0;
    // Until the ring is full the filled entries are exactly the first m_historyCount slots, and
    // afterwards all are filled, so counting from 0 is right in both cases. The order does not
    // matter for a mean.
    for (uint32_t i = 0; i < m_historyCount; ++i)
        sum += m_history[i];
    return sum / static_cast<double>(m_historyCount);
}

core::String Profiler::BuildReport() const
{
    core::String report = core::Format(u8"=== Profile: frame {}  {} ms (avg {} ms)  {} samples ===\n", m_completed.index,
                                       m_completed.FrameMs(), AverageFrameMs(), m_completed.samples.Size());
    if (m_completed.samples.IsEmpty())
        return report;

    // Sorts a copy, so the completed frame keeps its grouping by thread. Samples are stored in
    // closing order, inner scopes first; ordering by start tick puts an outer scope ahead of those
    // begun later inside it.
    core::Array<ProfileSample> ordered(m_completed.samples);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ProfileSample& a, const ProfileSample& b) { return a.startTicks < b.startTicks; });
    for (const ProfileSample& sample : ordered)
    {
        // Runs depth + 1 times, so depth 0 is indented two spaces and depth 2 six.
        for (uint32_t level = 0; level <= sample.depth; ++level)
            report.Append(u8"  ");
        if (sample.name)
            report.Append(core::StringView(reinterpret_cast<const char8_t*>(sample.name)));
        core::FormatToV(report, u8": {} ms [t{}]\n", TicksToMs(sample.durationTicks), sample.threadId);
    }
    return report;
}

ScopedProfile::ScopedProfile(const char* name) : m_opened(Profiler::Get().Enabled())
{
    if (m_opened)
        Profiler::Get().BeginScope(name);
}

ScopedProfile::~ScopedProfile()
{
    if (m_opened)
        Profiler::Get().EndScope();
}

} // namespace foundation::profiler
