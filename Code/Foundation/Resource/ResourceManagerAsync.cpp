// The asynchronous half of the manager: decode jobs on JobSystem workers, finalisation on the main
// thread in Pump, load bursts, and the batch and scope helpers.
#include "Foundation/Core/Log.h"
#include "Foundation/Resource/ResourceManager.h"

#include <utility>

namespace foundation::resource {

using core::LogLevel;
using core::Logf;
using core::Stopwatch;

namespace {

// A finalize that takes 50 ms or more is reported by Pump; it is not interrupted.
constexpr double kSlowFinalizeSeconds = 0.050;
constexpr uint32_t kWaitAllRounds = 4096;

// Drops the fraction, so 12.9 ms gives 12. Zero or a negative reading gives 0 before the unsigned
// cast.
uint64_t WholeMilliseconds(const Stopwatch& clock)
{
    const double ms = clock.Elapsed().Seconds() * 1000.0;
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

} // namespace

RefPtr<ResourceHandle> ResourceManager::BindAsync(const TypeInfo& productType, const Guid& guid)
{
    RefPtr<ResourceHandle> handle;
    const BindStart start = BeginBind(productType.id, guid, handle);
    if (start == BindStart::Answered)
        return handle;
    if (start == BindStart::Created)
    {
        // Cached before the build starts, so that a bind made while it is Pending finds this
        // handle and starts no second build.
        m_handles.InsertOrAssign(guid, handle);
        StartAsyncBuild(handle, productType.id, guid);
        return handle;
    }
    if (handle->Get() || handle->State() == ResourceState::Pending)
        return handle;
    StartAsyncBuild(handle, productType.id, guid);
    return handle;
}

// Until a job exists only the product type id is changed, so the fallback leaves the old product
// and edges for BuildInto to clear.
void ResourceManager::StartAsyncBuild(const RefPtr<ResourceHandle>& handle, uint64_t productTypeId, const Guid& guid)
{
    handle->SetProductTypeId(productTypeId);
    content::Instance* instance = m_database.GetInstance(guid);
    IResourceFactory* factory = FindFactory(productTypeId);
    UniquePtr<PendingLoad> entry;
    core::detail::JobItem job;
    if (factory && instance && m_jobs && factory->SupportsAsync())
    {
        entry = UniquePtr<PendingLoad>(m_allocator.New<PendingLoad>(), &m_allocator);
        CORE_ASSERT_MSG(entry != nullptr, "PendingLoad allocation failed");
    }
    if (entry)
    {
        RefPtr<ResourceHandle> jobHandle = handle;
        // The job holds its own reference to the handle but only passes it on; state and product
        // change on the main thread. It uses the manager through a raw pointer, which is why the
        // destructor waits for it.
        job = m_jobs->MakeJob(
            [this, guid, jobHandle, factory, instance]() mutable {
                RefPtr<Object> decoded = factory->DecodeStage(*instance);
                const bool ok = decoded != nullptr;
                m_completedMutex.Lock();
                // A null result is queued too, with ok false, so that the main thread can settle
                // the handle as Failed instead of leaving it Pending.
                m_completed.PushBack(CompletedDecode{guid, std::move(jobHandle), factory, std::move(decoded), ok});
                m_completedMutex.Unlock();
            },
            &entry->counter);
    }
    // A pool that could not take the job (it has reported why) would leave it doing nothing and
    // the handle Pending for good: such a build, too, is done here and now.
    if (!job.context)
    {
        BuildInto(*handle, productTypeId, guid);
        SettleSyncState(*handle);
        return;
    }

    Bury(*handle);
    handle->SetState(ResourceState::Pending);
    ClearForwardDeps(guid);

    // An earlier entry may remain, such as a finalized one not yet reaped. Its job must have
    // returned before the assignment below destroys its counter, and a finalized one leaves the
    // count because ReapPending will no longer meet it.
    if (UniquePtr<PendingLoad>* previous = m_pending.Find(guid))
    {
        RetirePendingJob(**previous);
        if ((*previous)->finalized)
            --m_finalizedCount;
    }
    entry->handle = handle;
    entry->guid = guid;
    m_pending.InsertOrAssign(guid, std::move(entry)); // the entry, and its counter, stay where they are
    NoteBurstGrowth();
    // Scheduled last: results are dropped by Guid, so a job running before RetirePendingJob could
    // lose its own result.
    m_jobs->Schedule(job);
}

void ResourceManager::DropQueuedResults(const Guid& guid)
{
    Array<CompletedDecode> dropped;
    m_completedMutex.Lock();
    for (uint64_t i = 0; i < m_completed.Size();)
    {
        // The index stays put after a removal, because another element may have moved into this
        // place.
        if (m_completed[i].guid == guid)
        {
            dropped.PushBack(std::move(m_completed[i]));
            m_completed.RemoveAt(i);
        }
        else
        {
            ++i;
        }
    }
    m_completedMutex.Unlock();
    // Decoded objects are released here, outside the lock.
}

void ResourceManager::RetirePendingJob(PendingLoad& load)
{
    // The job may still be between queueing its result and returning: its counter must outlive
    // that. Its result belongs to the build being replaced and must not be finalized.
    m_jobs->Wait(load.counter);
    DropQueuedResults(load.guid);
}

// An entry already finalized has settled its handle, so there is nothing to replace. The mark
// makes WaitAll and DriveOneInlineDecode pass over the entry and lets ReapPending remove it.
bool ResourceManager::SupersedePending(const Guid& guid)
{
    UniquePtr<PendingLoad>* entry = m_pending.Find(guid);
    if (!entry || (*entry)->finalized)
        return false;
    RetirePendingJob(**entry);
    (*entry)->finalized = true;
    ++m_finalizedCount;
    return true;
}

void ResourceManager::NoteBurstGrowth()
{
    if (!m_burstActive)
    {
        m_burstActive = true;
        m_burstClock.Restart();
        m_burstPeak = 0;
    }
    // The new entry is already in m_pending, so a burst's first build gives a peak of at least 1.
    // Finalized entries not yet reaped count as well.
    if (PendingCount() > m_burstPeak)
        m_burstPeak = PendingCount();
}

void ResourceManager::ReportSettledBurst()
{
    if (!m_pending.IsEmpty() || !m_burstActive)
        return;
    m_burstActive = false;
    Logf(LogLevel::Info, u8"Resource", u8"async loads settled: {} in flight at the peak, {} ms", m_burstPeak,
         WholeMilliseconds(m_burstClock));
}

void ResourceManager::FinalizeCompleted(CompletedDecode& entry)
{
    ResourceHandle& handle = *entry.handle;
    RefPtr<Object> product;
    if (entry.ok && entry.factory)
    {
        // StartAsyncBuild cleared the old edges; with the Guid on the build stack, what
        // FinalizeStage binds is recorded anew.
        PushBuild(entry.guid, handle);
        product = entry.factory->FinalizeStage(*this, std::move(entry.decoded));
        PopBuild();
    }
    entry.decoded = nullptr;
    handle.Replace(std::move(product));
    SettleSyncState(handle);
    if (UniquePtr<PendingLoad>* pending = m_pending.Find(entry.guid); pending && !(*pending)->finalized)
    {
        (*pending)->finalized = true;
        ++m_finalizedCount;
    }
    // A failed build neither fires the callback nor rebuilds dependents; the callback stays in the
    // handle.
    if (!handle.Get())
        return;

    handle.FireOnReady();

    const Array<Guid>* dependents = m_dependents.Find(entry.guid);
    if (!dependents || dependents->IsEmpty())
        return;
    // A copy, because rebuilding a dependent takes it off this very list and may add it again.
    Array<Guid> copy(*dependents);
    const bool previous = m_asyncBinds;
    m_asyncBinds = true;
    for (const Guid& dependent : copy)
    {
        // A dependent in its first synchronous Bind is not cached yet. It is still being built and
        // receives this product from its own bind.
        if (!m_handles.Contains(dependent))
            continue;
        Array<Guid> visited;
        ReloadRecursive(dependent, visited);
    }
    m_asyncBinds = previous;
}

void ResourceManager::Pump(double budgetSeconds)
{
    if (!AssertMainThread())
        return;
    const Stopwatch clock = Stopwatch::StartNew();
    for (;;)
    {
        m_completedMutex.Lock();
        if (!m_completed.IsEmpty())
        {
            // Moved out so that the lock is free during the finalize, which may bind assets and
            // take the same mutex again.
            CompletedDecode entry = std::move(m_completed[0]);
            m_completed.RemoveAt(0);
            m_completedMutex.Unlock();

            // The time includes the ready callback and the rebuilt dependents, so a slow report
            // may be due to them.
            const Stopwatch finalizeClock = Stopwatch::StartNew();
            IResourceFactory* factory = entry.factory;
            const Guid guid = entry.guid;
            FinalizeCompleted(entry);
            if (finalizeClock.Elapsed().Seconds() >= kSlowFinalizeSeconds)
            {
                TypeInfo const* type = factory ? factory->ProductType() : nullptr;
                const char* name = type && type->name ? type->name : "?";
                Logf(LogLevel::Info, u8"Resource", u8"finalize of {} {} took {} ms on the main thread", name, guid,
                     WholeMilliseconds(finalizeClock));
            }
            if (clock.Elapsed().Seconds() >= budgetSeconds)
                break;
            continue;
        }
        m_completedMutex.Unlock();

        // With workers, an empty queue ends the call rather than waiting for decodes still
        // running.
        if (!m_jobs || m_jobs->WorkerCount() != 0)
            break;
        if (clock.Elapsed().Seconds() >= budgetSeconds)
            break;
        if (!DriveOneInlineDecode())
            break;
    }
    // Entries go before the burst is judged, since it counts as settled only when m_pending is
    // empty.
    ReapPending();
    ReportSettledBurst();
}

// Waiting on the counter gets the job run when there are no workers; the caller then finds its
// result in the queue. A counter at 0 means the decode has already run.
bool ResourceManager::DriveOneInlineDecode()
{
    for (auto& entry : m_pending)
    {
        PendingLoad& load = *entry.value;
        if (!load.finalized && load.counter.Value() != 0)
        {
            m_jobs->Wait(load.counter);
            return true;
        }
    }
    return false;
}

void ResourceManager::ReapPending()
{
    if (m_finalizedCount == 0)
        return;
    // Gathered first, so that nothing is removed from the map while it is being walked.
    Array<Guid> finished;
    for (const auto& entry : m_pending)
    {
        if (entry.value->finalized)
            finished.PushBack(entry.key);
    }
    for (const Guid& guid : finished)
    {
        UniquePtr<PendingLoad>* entry = m_pending.Find(guid);
        if (!entry)
            continue;
        // A result can be finalized before its job has returned, so the wait keeps the counter
        // alive until the job is done with it.
        if (m_jobs)
            m_jobs->Wait((*entry)->counter);
        m_pending.Remove(guid);
        --m_finalizedCount;
    }
}

void ResourceManager::CompletePending(const Guid& guid)
{
    // The job queues its result before it returns, so after this wait the search below can find
    // it.
    if (UniquePtr<PendingLoad>* entry = m_pending.Find(guid); entry && m_jobs)
        m_jobs->Wait((*entry)->counter);

    m_completedMutex.Lock();
    for (uint64_t i = 0; i < m_completed.Size(); ++i)
    {
        if (!(m_completed[i].guid == guid))
            continue;
        CompletedDecode found = std::move(m_completed[i]);
        m_completed.RemoveAt(i);
        // Unlocked before finalizing, because FinalizeStage may bind another Pending asset and
        // come back to this mutex.
        m_completedMutex.Unlock();
        FinalizeCompleted(found);
        ReapPending();
        ReportSettledBurst();
        return;
    }
    m_completedMutex.Unlock();
    Pump(1e9);
}

// If finalizing A starts B, the first round may leave B in flight and the next one waits for it. A
// round with nothing to wait for is the last: its Pump has reaped what was finished.
uint64_t ResourceManager::WaitAll()
{
    if (!AssertMainThread())
        return PendingCount();
    for (uint32_t round = 0; round < kWaitAllRounds; ++round)
    {
        bool waited = false;
        if (m_jobs)
        {
            for (auto& entry : m_pending)
            {
                if (entry.value->finalized)
                    continue;
                m_jobs->Wait(entry.value->counter);
                waited = true;
            }
        }
        Pump(1e9);
        if (m_pending.IsEmpty() || !waited)
            break;
    }
    if (!m_pending.IsEmpty())
        Logf(LogLevel::Warning, u8"Resource", u8"WaitAll gave up with {} asynchronous builds still in flight",
             PendingCount());
    return PendingCount();
}

uint64_t AsyncLoadBatch::Snapshot()
{
    m_total = m_manager.PendingCount();
    return m_total;
}

// With a total of 10 and 4 remaining the result is 0.6. Builds started after the snapshot count as
// remaining, so progress can fall; at 12 remaining, done is held at 0 instead of wrapping around.
float AsyncLoadBatch::Progress() const noexcept
{
    const uint64_t remaining = Remaining();
    if (m_total == 0 || remaining == 0)
        return 1.0f;
    const uint64_t done = m_total > remaining ? m_total - remaining : 0;
    return static_cast<float>(done) / static_cast<float>(m_total);
}

// Pump also reaps, so the last finished build is already gone from the count tested here.
bool AsyncLoadBatch::Step(double budgetSeconds)
{
    m_manager.Pump(budgetSeconds);
    return IsComplete();
}

} // namespace foundation::resource
