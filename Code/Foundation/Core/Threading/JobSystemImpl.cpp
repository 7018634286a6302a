#include "Foundation/Core/Threading/JobSystem.h"

#include "Foundation/Core/Platform/System.h"

namespace foundation::core {
namespace {

JobSystem* g_globalJobs = nullptr;

thread_local JobSystem::WorkerSlotInfo t_workerSlot;

std::atomic<uint32_t> g_coreCountOverride{0};

uint32_t OnlineCoreCount()
{
    uint32_t cores = g_coreCountOverride.load();
    return cores != 0 ? cores : sys::LogicalCoreCount();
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
    m_pending.fetch_add(1);
    if (m_workerCount == 0)
    {
        m_mainMutex.Lock();
        m_mainQueue.PushBack(job);
        m_mainMutex.Unlock();
        return;
    }
    const WorkerSlotInfo& slot = t_workerSlot;
    uint32_t index = IsOwnWorker(slot) ? static_cast<uint32_t>(slot.index) : m_cursor.fetch_add(1) % m_workerCount;
    Deque& deque = *m_deques[index];
    deque.mutex.Lock();
    deque.jobs.PushBack(job);
    deque.mutex.Unlock();
    // A worker counts itself a sleeper under the wake mutex before it looks for work a last time.
    // Either that look comes after the push above (and finds the job), or the count was raised
    // before this load (and passing through the wake mutex lets the notification reach it).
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

bool JobSystem::TakeFront(Mutex& mutex, Array<detail::JobItem>& queue, detail::JobItem& out)
{
    mutex.Lock();
    bool found = queue.Size() != 0;
    if (found)
    {
        out = queue[0];
        queue.RemoveAt(0);
    }
    mutex.Unlock();
    return found;
}

bool JobSystem::TryGetJob(detail::JobItem& out)
{
    const WorkerSlotInfo& slot = t_workerSlot;
    int64_t own = IsOwnWorker(slot) ? slot.index : -1;
    if (own >= 0)
    {
        Deque& deque = *m_deques[static_cast<uint64_t>(own)];
        deque.mutex.Lock();
        bool found = deque.jobs.Size() != 0;
        if (found)
        {
            out = deque.jobs.Back();
            deque.jobs.PopBack();
        }
        deque.mutex.Unlock();
        if (found)
            return true;
    }
    for (uint32_t i = 0; i < m_deques.Size(); ++i)
    {
        if (static_cast<int64_t>(i) == own)
            continue;
        Deque& deque = *m_deques[i];
        if (TakeFront(deque.mutex, deque.jobs, out))
            return true;
    }
    return TakeFront(m_mainMutex, m_mainQueue, out);
}

void JobSystem::RunJob(const detail::JobItem& job)
{
    job.run(job.context);
    job.cleanup(job.context, m_allocator);
    if (Counter* counter = job.counter)
    {
        counter->m_mutex.Lock();
        if (counter->m_value.fetch_sub(1) == 1)
        {
            Array<detail::JobItem> continuations(std::move(counter->m_continuations));
            counter->m_mutex.Unlock();
            // From here on the counter may already be gone: its waiter passes its mutex next.
            for (const detail::JobItem& next : continuations)
                Schedule(next);
        }
        else
        {
            counter->m_mutex.Unlock();
        }
    }
    // Continuations were counted in before this job counts out, so WaitForAll never sees a false 0.
    m_pending.fetch_sub(1);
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
        Deque& deque = *m_deques[i];
        deque.mutex.Lock();
        bool any = deque.jobs.Size() != 0;
        deque.mutex.Unlock();
        if (any)
            return true;
    }
    m_mainMutex.Lock();
    bool any = m_mainQueue.Size() != 0;
    m_mainMutex.Unlock();
    return any;
}

void JobSystem::WorkerLoop(uint32_t index)
{
    t_workerSlot = WorkerSlotInfo{this, static_cast<int32_t>(index)};
    for (;;)
    {
        while (RunOneJob())
        {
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
    while (m_pending.load() != 0)
    {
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
