// JobSystem: the engine's work-stealing thread pool.
//
// A fixed set of worker threads, one job queue per worker plus a main queue, and Counters that
// callers wait on. Any thread may schedule jobs. A thread that waits runs queued jobs itself while
// it waits, so waiting never wastes a core, and a pool without workers still works (everything then
// runs on the waiting thread). Idle workers sleep on a condition variable; waiters spin with yields.
//
// Ownership: the pool owns its queues, threads and every job context (all on the allocator given
// at construction). A Counter belongs to its caller; it must outlive the jobs that decrement it,
// which Wait guarantees: once Wait(counter) returns, no job touches the counter any more.
// Every job scheduled on a pool runs exactly once, also when the pool is destroyed first: the
// destructor runs what is still queued, so contexts are freed and counters reach zero.
//
// Threads: Schedule, Wait, WaitForAll, RunOneJob, ParallelFor, AddContinuation and the queries may
// be called from any thread, including from inside jobs. Construction and destruction belong to
// the owner; nothing may schedule into a pool while it is being destroyed from another thread.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Threading/ConditionVariable.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Core/Threading/Thread.h"

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace foundation::core {

class Counter;
class JobSystem;

namespace detail {

// A job as it sits in a queue; copied by value.
struct JobItem
{
    void (*run)(void* context) = nullptr;                            // does the work
    void (*cleanup)(void* context, IAllocator& allocator) = nullptr; // destroys and frees the context
    void* context = nullptr;                                         // the job's captured state
    Counter* counter = nullptr;                                      // decremented after the job; may be null
};

// The core count the worker-count rule sees: the machine's when `cores` is 0, otherwise `cores`.
// Lets tests build the single-core pool (no workers) on any machine; call it while no pool is
// being constructed.
void OverrideLogicalCoreCount(uint32_t cores) noexcept;

} // namespace detail

// The number of jobs still to finish, and the jobs to schedule once it reaches zero.
class Counter
{
public:
    explicit Counter(int32_t initial = 0) : m_value(initial) {}
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    int32_t Value() const noexcept { return m_value.load(); }

private:
    friend class JobSystem;

    std::atomic<int32_t> m_value;
    Mutex m_mutex; // held around the last decrement (1 -> 0) and the move of the continuations
    Array<detail::JobItem> m_continuations;
};

class JobSystem
{
public:
    // The thread's worker identity: which pool it works for and its index there. One per thread;
    // a thread is a worker of at most one pool, and only that pool treats it as one.
    struct WorkerSlotInfo
    {
        const JobSystem* pool = nullptr;
        int32_t index = -1;
    };

    // `workerCount` 0 means one worker per logical core minus one (none on a single core).
    JobSystem(IAllocator& allocator, uint32_t workerCount);
    // Stops and joins the workers, runs whatever is still queued, frees everything.
    ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;

    // Queues a copy of the job.
    void Schedule(const detail::JobItem& job);
    // Schedules `job` once `counter` reaches zero; at once when it already is zero.
    void AddContinuation(Counter& counter, const detail::JobItem& job);
    // Returns when the counter is 0, running jobs meanwhile. The counter may be destroyed after.
    void Wait(Counter& counter);
    // Returns when no scheduled job is left unfinished, running jobs meanwhile.
    void WaitForAll();
    // Takes and runs one job; false when there was none.
    bool RunOneJob();
    void YieldThread();
    // True when any queue holds a job (each looked at under its own lock).
    bool HasAnyWork();

    uint32_t WorkerCount() const noexcept { return m_workerCount; }
    // Worker queues plus one slot for every thread that is not a worker of this pool.
    uint32_t SlotCount() const noexcept { return m_workerCount + 1; }
    // The calling thread's worker index in this pool, or WorkerCount() for any other thread.
    uint32_t CurrentSlot() const noexcept;
    static WorkerSlotInfo& WorkerSlot() noexcept;

    // A job running `callable` (moved into a block from the pool's allocator), decrementing
    // `counter` when done. When the block cannot be allocated the job does nothing but still counts.
    template <typename F>
    detail::JobItem MakeJob(F&& callable, Counter* counter);

    // Calls body(i) for every i in [0, count) on the pool and returns when all calls finished.
    // `grain` items per job; 0 picks about four jobs per worker. The body is shared across jobs
    // and must be safe to call concurrently.
    template <typename Body>
    void ParallelFor(uint32_t count, Body&& body, uint32_t grain);

    // The steps the operations above are made of.
    bool TryGetJob(detail::JobItem& out);
    void RunJob(const detail::JobItem& job);
    void WorkerLoop(uint32_t index);

private:
    // A job queue under its own lock. The owner pushes and pops at the back, thieves take the
    // oldest job at the front; taking from the front advances `head` rather than shifting the rest,
    // and the dead prefix is reclaimed when the queue empties or its storage is full.
    struct Deque
    {
        Deque() = default;
        explicit Deque(IAllocator& allocator) : jobs(allocator) {}

        enum class End : uint8_t
        {
            Back,  // the newest job, for the owner
            Front, // the oldest job, for thieves
        };

        void Push(const detail::JobItem& job);
        bool Take(End end, detail::JobItem& out);
        bool IsEmpty();

        void Lock();
        void Unlock() { locked.store(0, std::memory_order_release); }

        // The queue itself, on a cache line of its own: a push or a take moves this one line (plus
        // the job's slot) between the producer and the taker. The lock is held for a few
        // instructions (and an occasional growth of the array), so waiters spin, then yield.
        alignas(64) std::atomic<uint32_t> locked{0};
        uint64_t head = 0;
        Array<detail::JobItem> jobs; // live jobs are [head, Size())
        // Queued jobs no taker has claimed yet. Takers poll and claim it without touching the lock,
        // on a line apart from it, so that a crowd of idle thieves never stalls the producer's push.
        // Only IsEmpty (the sleep decision) must be exact, and it looks at the jobs under the lock.
        alignas(64) std::atomic<uint64_t> unclaimed{0};
    };

    bool IsOwnWorker(const WorkerSlotInfo& slot) const noexcept
    {
        return slot.pool == this && slot.index >= 0 && static_cast<uint32_t>(slot.index) < m_workerCount;
    }
    static void RunNothing(void*) {}
    static void CleanNothing(void*, IAllocator&) {}

    IAllocator& m_allocator;
    uint32_t m_workerCount = 0;
    Array<UniquePtr<Deque>> m_deques;
    Deque m_mainQueue; // on the pool's allocator
    Array<Thread> m_threads;
    Mutex m_wakeMutex;
    ConditionVariable m_wake;
    // The pending count (scheduled, not yet finished) is kept as two ever-growing totals on lines
    // of their own: the scheduling thread then keeps its total in its cache instead of fetching a
    // line that every finishing worker has just written. Pending is m_scheduled - m_finished; see
    // WaitForAll for why reading them in turn still gives an exact "nothing pending".
    alignas(64) std::atomic<uint64_t> m_scheduled{0};
    alignas(64) std::atomic<uint64_t> m_finished{0};
    alignas(64) std::atomic<uint32_t> m_cursor{0};
    alignas(64) std::atomic<uint32_t> m_sleepers{0}; // workers inside the wake wait; changed under the wake mutex
    bool m_stop = false;                 // written under the wake mutex
};

template <typename F>
detail::JobItem JobSystem::MakeJob(F&& callable, Counter* counter)
{
    using Callable = std::decay_t<F>;
    detail::JobItem job;
    job.counter = counter;
    void* block = m_allocator.Allocate(sizeof(Callable), alignof(Callable));
    CORE_ASSERT_MSG(block != nullptr, "Job allocation failed");
    if (!block)
    {
        job.run = &RunNothing;
        job.cleanup = &CleanNothing;
        return job;
    }
    job.context = ::new (block) Callable(std::forward<F>(callable));
    job.run = [](void* context) { (*static_cast<Callable*>(context))(); };
    job.cleanup = [](void* context, IAllocator& allocator) {
        if (!context)
            return;
        static_cast<Callable*>(context)->~Callable();
        allocator.Free(context);
    };
    return job;
}

template <typename Body>
void JobSystem::ParallelFor(uint32_t count, Body&& body, uint32_t grain)
{
    if (count == 0)
        return;
    uint64_t batch = grain;
    if (batch == 0)
    {
        uint64_t target = m_workerCount != 0 ? 4ull * m_workerCount : 4ull;
        batch = (count + target - 1) / target;
        if (batch == 0)
            batch = 1;
    }
    uint64_t jobCount = (count + batch - 1) / batch;
    Counter counter(static_cast<int32_t>(jobCount));
    auto* shared = &body;
    for (uint64_t j = 0; j < jobCount; ++j)
    {
        uint32_t begin = static_cast<uint32_t>(j * batch);
        uint32_t end = static_cast<uint32_t>(begin + batch < count ? begin + batch : count);
        Schedule(MakeJob(
            [shared, begin, end] {
                for (uint32_t i = begin; i < end; ++i)
                    (*shared)(i);
            },
            &counter));
    }
    Wait(counter);
}

// The process-wide pool. Init creates it on DefaultAllocator() unless it exists (a second call does
// nothing); Shutdown destroys it (nothing when there is none). Both run on the host's main thread,
// at start-up and at shutdown; the queries may run anywhere in between.
void InitGlobalJobSystem(uint32_t workerCount);
void ShutdownGlobalJobSystem();
bool HasGlobalJobSystem();
JobSystem* GlobalJobs();

} // namespace foundation::core
