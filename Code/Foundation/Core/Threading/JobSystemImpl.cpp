#include "Foundation/Core/Threading/JobSystem.h"

#include "Foundation/Core/Platform/System.h"

namespace foundation::core {
namespace {

JobSystem* g_globalJobs = nullptr;

thread_local JobSystem::WorkerSlotInfo t_workerSlot;

std::atomic<uint32_t> g_coreCountOverride{0};

// How long an idle worker keeps looking before it sleeps. First a short busy spin, which catches
// a producer scheduling job after job without any system call; then rounds that give the core
// away between looks. On a machine with more runnable threads than cores, a worker that only
// spins takes the time slice the producer needs to schedule the very jobs it waits for.
constexpr uint32_t kSpinAttempts = 64;
constexpr uint32_t kYieldAttempts = 256;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    sys::ThreadYield();
#endif
}

uint32_t OnlineCoreCount()
{
    uint32_t cores = g_coreCountOverride.load();
    // The processors this process may run on, not the machine's: under taskset or a container's
    // quota more workers than that only take turns and slow every parallel loop down.
    return cores != 0 ? cores : sys::UsableCoreCount();
}

} // namespace

void detail::OverrideLogicalCoreCount(uint32_t cores) noexcept { g_coreCountOverride.store(cores); }

JobSystem::WorkerSlotInfo& JobSystem::WorkerSlot() noexcept { return t_workerSlot; }

JobSystem::JobSystem(IAllocator& allocator, uint32_t workerCount)
    : m_allocator(allocator), m_deques(allocator), m_mainQueue(allocator), m_threads(allocator)
{
    m_workerCount = workerCount != 0 ? workerCount : OnlineCoreCount() - 1;
    if (m_workerCount == 0)
        return;
    m_deques.Reserve(m_workerCount);
    for (uint32_t i = 0; i < m_workerCount; ++i)
    {
        Deque* deque = allocator.New<Deque>();
        CORE_ASSERT_MSG(deque != nullptr, "Job queue allocation failed");
        m_deques.PushBack(UniquePtr<Deque>(deque, &allocator));
    }
    // All deques exist before the first worker starts: workers steal from every index.
    for (uint32_t i = 0; i < m_workerCount; ++i)
        m_threads.PushBack(Thread([this, i] { WorkerLoop(i); }));
}

JobSystem::~JobSystem()
{
    m_wakeMutex.Lock();
    m_stop = true;
    m_wakeMutex.Unlock();
    m_wake.NotifyAll();
    for (Thread& thread : m_threads)
        thread.Join();
    // Jobs scheduled during shutdown, or never waited for, still run once: their contexts are
    // freed and their counters reach zero, so nobody waits forever on a job that was dropped.
    detail::JobItem job;
    while (TryGetJob(job))
        RunJob(job);
}

uint32_t JobSystem::CurrentSlot() const noexcept
{
    const WorkerSlotInfo& slot = t_workerSlot;
    return IsOwnWorker(slot) ? static_cast<uint32_t>(slot.index) : m_workerCount;
}

void JobSystem::Schedule(const detail::JobItem& job)
{
    m_scheduled.fetch_add(1);
    if (m_workerCount == 0)
    {
        m_mainQueue.Push(job);
        return;
    }
    const WorkerSlotInfo& slot = t_workerSlot;
    uint32_t index = IsOwnWorker(slot) ? static_cast<uint32_t>(slot.index) : m_cursor.fetch_add(1) % m_workerCount;
    m_deques[index]->Push(job);
    // No wake-up is lost by skipping the notification when nobody sleeps. A worker counts itself a
    // sleeper under the wake mutex and only then takes its last look, which locks every queue in
    // turn (HasAnyWork). If that look locks this job's queue after the push released it, it sees
    // the job and does not sleep. Otherwise its lock came before the push's, so the count was
    // raised before the push and therefore before this load, which sees it; passing through the
    // wake mutex then waits until that worker is inside the wait, where the notification reaches it.
    if (m_sleepers.load() != 0)
    {
        m_wakeMutex.Lock();
        m_wakeMutex.Unlock();
        m_wake.NotifyOne();
    }
}

void JobSystem::AddContinuation(Counter& counter, const detail::JobItem& job)
{
    counter.m_mutex.Lock();
    if (counter.m_value.load() != 0)
    {
        counter.m_continuations.PushBack(job);
        counter.m_mutex.Unlock();
        return;
    }
    counter.m_mutex.Unlock();
    Schedule(job);
}

void JobSystem::Deque::Lock()
{
    // Exchange only when the lock reads free, so that waiters share its line instead of taking it
    // from the holder; after a short spin give the core away, in case the holder was preempted.
    uint32_t spins = 0;
    while (locked.exchange(1, std::memory_order_acquire) != 0)
    {
        while (locked.load(std::memory_order_relaxed) != 0)
        {
            if (++spins < 128)
                CpuRelax();
            else
                sys::ThreadYield();
        }
    }
}

void JobSystem::Deque::Push(const detail::JobItem& job)
{
    Lock();
    if (head != 0 && jobs.Size() == jobs.Capacity())
    {
        uint64_t live = jobs.Size() - head;
        for (uint64_t i = 0; i < live; ++i)
            jobs[i] = jobs[head + i];
        jobs.Resize(live);
        head = 0;
    }
    jobs.PushBack(job);
    Unlock();
    // Offered only once it is in the queue and the lock is free again: a taker that claims it finds
    // it there, and takers never line up behind a push.
    unclaimed.fetch_add(1);
}

bool JobSystem::Deque::Take(End end, detail::JobItem& out)
{
    // Claim one job before locking. Claims never outnumber the queued jobs (a push offers its job
    // after storing it, a claim comes before the removal), so the claimant surely finds one, and a
    // queue is locked only by its producer and by takers that will leave with a job.
    uint64_t offered = unclaimed.load(std::memory_order_relaxed);
    do
    {
        if (offered == 0)
            return false;
    } while (!unclaimed.compare_exchange_weak(offered, offered - 1, std::memory_order_relaxed));
    Lock();
    bool found = jobs.Size() > head;
    CORE_ASSERT_MSG(found, "Claimed job missing from its queue");
    if (found)
    {
        if (end == End::Back)
        {
            out = jobs.Back();
            jobs.PopBack();
        }
        else
        {
            out = jobs[head++];
        }
        if (jobs.Size() == head)
        {
            jobs.Clear();
            head = 0;
        }
    }
    Unlock();
    return found;
}

bool JobSystem::Deque::IsEmpty()
{
    Lock();
    bool empty = jobs.Size() == head;
    Unlock();
    return empty;
}

bool JobSystem::TryGetJob(detail::JobItem& out)
{
    const WorkerSlotInfo& slot = t_workerSlot;
    int64_t own = IsOwnWorker(slot) ? slot.index : -1;
    if (own >= 0 && m_deques[static_cast<uint64_t>(own)]->Take(Deque::End::Back, out))
        return true;
    // Thieves start at the queue after their own, so they do not all fall on queue 0 together.
    uint32_t queues = m_deques.Size();
    uint32_t start = own >= 0 ? static_cast<uint32_t>(own) + 1 : 0;
    for (uint32_t k = 0; k < queues; ++k)
    {
        uint32_t i = (start + k) % queues;
        if (static_cast<int64_t>(i) != own && m_deques[i]->Take(Deque::End::Front, out))
            return true;
    }
    return m_mainQueue.Take(Deque::End::Front, out);
}

void JobSystem::RunJob(const detail::JobItem& job)
{
    job.run(job.context);
    job.cleanup(job.context, m_allocator);
    if (Counter* counter = job.counter)
    {
        // Decrements that leave the counter above zero need no lock. The last one (1 -> 0) happens
        // under the counter's mutex, so a waiter that sees 0 and passes through the mutex knows the
        // continuations are out and the counter is no longer touched.
        int32_t value = counter->m_value.load();
        while (value > 1 && !counter->m_value.compare_exchange_weak(value, value - 1))
        {
        }
        if (value <= 1)
        {
            counter->m_mutex.Lock();
            if (counter->m_value.fetch_sub(1) == 1)
            {
                Array<detail::JobItem> continuations(std::move(counter->m_continuations));
                counter->m_mutex.Unlock();
                // From here on the counter may already be gone.
                for (const detail::JobItem& next : continuations)
                    Schedule(next);
            }
            else
            {
                counter->m_mutex.Unlock();
            }
        }
    }
    // Continuations were counted in before this job counts out, so WaitForAll never sees a false 0.
    m_finished.fetch_add(1);
}

bool JobSystem::RunOneJob()
{
    detail::JobItem job;
    if (!TryGetJob(job))
        return false;
    RunJob(job);
    return true;
}

void JobSystem::YieldThread() { sys::ThreadYield(); }

bool JobSystem::HasAnyWork()
{
    for (uint32_t i = 0; i < m_deques.Size(); ++i)
    {
        if (!m_deques[i]->IsEmpty())
            return true;
    }
    return !m_mainQueue.IsEmpty();
}

void JobSystem::WorkerLoop(uint32_t index)
{
    t_workerSlot = WorkerSlotInfo{this, static_cast<int32_t>(index)};
    for (;;)
    {
        // Before sleeping, look again for a short while: a producer scheduling job after job is
        // slower than the workers emptying the queues, and sleeping between its jobs would turn
        // every Schedule into a wake-up system call.
        for (uint32_t attempt = 0; attempt < kSpinAttempts + kYieldAttempts; ++attempt)
        {
            if (RunOneJob())
            {
                while (RunOneJob())
                {
                }
                attempt = 0;
            }
            if (attempt < kSpinAttempts)
            {
                for (int k = 0; k < 32; ++k)
                    CpuRelax();
            }
            else
            {
                sys::ThreadYield();
            }
        }
        m_wakeMutex.Lock();
        if (m_stop)
        {
            m_wakeMutex.Unlock();
            return;
        }
        m_sleepers.fetch_add(1);
        if (!HasAnyWork())
        {
            m_wake.Wait(m_wakeMutex);
            if (m_stop && !HasAnyWork())
            {
                m_sleepers.fetch_sub(1);
                m_wakeMutex.Unlock();
                return;
            }
        }
        m_sleepers.fetch_sub(1);
        m_wakeMutex.Unlock();
    }
}

void JobSystem::Wait(Counter& counter)
{
    while (counter.m_value.load() != 0)
    {
        if (!RunOneJob())
            YieldThread();
    }
    // The job that brought the value to 0 holds this mutex until it has moved the continuations
    // out; passing through it means no job touches the counter after we return.
    counter.m_mutex.Lock();
    counter.m_mutex.Unlock();
}

void JobSystem::WaitForAll()
{
    // Finished is read before scheduled. Both only grow and a job is counted as scheduled before
    // it is counted as finished (a continuation before the job that schedules it), so finished
    // never exceeds scheduled; equal totals read in this order mean that, at the moment finished
    // was read, every job scheduled until then had finished: pending was 0 at that moment.
    for (;;)
    {
        uint64_t finished = m_finished.load();
        if (m_scheduled.load() == finished)
            return;
        if (!RunOneJob())
            YieldThread();
    }
}

void InitGlobalJobSystem(uint32_t workerCount)
{
    if (g_globalJobs)
        return;
    g_globalJobs = DefaultAllocator().New<JobSystem>(DefaultAllocator(), workerCount);
}

void ShutdownGlobalJobSystem()
{
    if (!g_globalJobs)
        return;
    DefaultAllocator().Delete(g_globalJobs);
    g_globalJobs = nullptr;
}

bool HasGlobalJobSystem() { return g_globalJobs != nullptr; }

JobSystem* GlobalJobs() { return g_globalJobs; }

} // namespace foundation::core
