// ResourceManager: turns assets of one IContentDatabase, named by Guid, into shared run-time
// products through the registered factories, and caches them: each Guid has exactly one
// ResourceHandle, built once and reused. While a product is built, every asset its factory binds
// is recorded as a dependency, so that reloading an asset rebuilds what was made from it. Products
// a rebuild replaces stay alive in graves for eight CollectGarbage calls.
//
// Two roads: Bind builds at once (the factory's Create); BindAsync, with a JobSystem and a factory
// that supports it, runs DecodeStage as a job and finishes the build on the main thread in Pump
// (FinalizeStage), a little every frame. A synchronous Bind of a Pending asset completes it at once.
//
// Not here: eviction (handles live as long as the manager), rescanning the database.
//
// Ownership: the manager owns its handles' cache references, graves, pending loads and queued
// decode results; it does not own the factories (the host's ResourceFactorySet does, and is cleared
// after the manager is gone), the database or the job system, which must outlive it. Handles held
// elsewhere survive the manager with their products.
//
// Threads: not synchronised. Every operation runs on the thread that constructed the manager
// (Pump and WaitAll assert it). Job workers touch only the completed-decode queue, under its
// mutex. Factories' Create and FinalizeStage may call back into the manager (Bind, BindAsync,
// RecordDependency) on that thread.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Core/Threading/Thread.h"
#include "Foundation/Core/Time/Time.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/Resource/ResourceHandle.h"

#include <cstdint>

namespace foundation::resource {

using core::Counter;
using core::JobSystem;
using core::Thread;

class ResourceManager
{
public:
    // A product a rebuild replaced, kept for `collectionsLeft` more CollectGarbage calls.
    struct Grave
    {
        RefPtr<Object> product;
        uint32_t collectionsLeft = 8;
    };

    // One product type's handles, by what they hold. `type` is null for an unregistered id.
    struct LiveProductRow
    {
        TypeInfo const* type = nullptr;
        uint64_t ready = 0;
        uint64_t pending = 0;
        uint64_t failed = 0;
        uint64_t cacheOnly = 0; // ready handles only the cache holds
    };

    // One asynchronous build in flight, or finished and not yet removed. The counter reaches 0 when
    // the decode job has returned; the entry is destroyed only after waiting on it.
    struct PendingLoad
    {
        RefPtr<ResourceHandle> handle;
        Guid guid;
        Counter counter{1};
        bool finalized = false; // the build's result was finalized (main thread)
    };

    // What a decode job hands to the main thread.
    struct CompletedDecode
    {
        Guid guid;
        RefPtr<ResourceHandle> handle;
        IResourceFactory* factory = nullptr;
        RefPtr<Object> decoded;
        bool ok = false; // decoded is not null
    };

    // `jobs` may be null: every build is then synchronous.
    ResourceManager(IAllocator& allocator, content::IContentDatabase& database, JobSystem* jobs);
    // Waits for every decode job, then releases graves, queued results (unfinalized: their handles
    // stay Pending) and the cache's references.
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    content::IContentDatabase& Database() const noexcept { return m_database; }

    // Factory table, keyed by ProductType()'s id; the later registration of a product type wins.
    // Null factories and factories without a product type are ignored. Not owned.
    void AddFactory(IResourceFactory* factory);
    bool HasFactory(uint64_t productTypeId) const { return m_factories.Contains(productTypeId); }
    uint64_t FactoryCount() const noexcept { return m_factories.Size(); }

    // Builds nested inside each other (a factory binding an asset whose factory binds the next,
    // and so on) at most this deep: the chain comes from content and each level is a stack frame.
    static constexpr uint64_t kMaxBuildDepth = 256;

    // The Guid's handle (never null), built at once when it has no product. A ready handle is
    // returned as it is, whatever productType is passed. Inside a build, records the dependency;
    // binding an asset whose build is running (a dependency cycle) fails that inner bind with a
    // Warning and returns the handle under construction, without product. A bind that would need
    // a build deeper than kMaxBuildDepth fails with a Warning: the handle is returned unbuilt
    // (Failed when new) and a later bind from a shallower place builds it.
    RefPtr<ResourceHandle> Bind(const TypeInfo& productType, const Guid& guid);
    // As Bind, but starts an asynchronous build when the handle has no product and none is in
    // flight; falls back to Bind's road without a job system, asset, factory or async support.
    RefPtr<ResourceHandle> BindAsync(const TypeInfo& productType, const Guid& guid);
    // Asynchronous builds in flight or finished but not yet removed.
    uint64_t PendingCount() const noexcept { return m_pending.Size(); }
    bool IsPending(const Guid& guid) const noexcept { return m_pending.Contains(guid); }
    // Finalizes queued decode results on the main thread until `budgetSeconds` is spent (tested
    // after each one, so a non-empty queue always yields one). Without workers it runs the decode
    // jobs itself while budget remains.
    void Pump(double budgetSeconds);
    // Waits for and finalizes builds until none is in flight, at most 4096 rounds (finalizing can
    // start new builds). Returns the number of builds still in flight: 0 unless it gave up, which
    // it also logs.
    uint64_t WaitAll();

    bool AsyncBindsEnabled() const noexcept { return m_asyncBinds; }
    // Whether Ref binding takes BindAsync.
    void SetAsyncBinds(bool enabled) noexcept { m_asyncBinds = enabled; }

    // `from` depends on `to`; nothing when they are equal.
    void RecordDependency(const Guid& from, const Guid& to);
    // The assets whose build bound `guid`; valid until the next change of the graph.
    Span<const Guid> Dependents(const Guid& guid) const;

    // Rebuilds the asset, then its dependents, each once; false when the Guid was never bound.
    // Returns whether the handle then has a product.
    bool Reload(const Guid& guid);
    void ReloadRecursive(const Guid& guid, Array<Guid>& visited);
    // Releases the product (state kept); the next Bind builds it again. False without a handle.
    bool Flush(const Guid& guid);
    // Ages the graves; a buried product is released by the eighth call.
    void CollectGarbage();
    uint64_t GraveCount() const noexcept { return m_graves.Size(); }

    // Appends the Guid of every cached handle without a product (pending ones included).
    void CollectUnresolved(Array<Guid>& out) const;
    // Clears `rows`, then counts the cached handles per product type.
    void ReportLiveProducts(Array<LiveProductRow>& rows) const;

    void SetReportsMissingFactories(bool report) noexcept { m_reportMissingFactories = report; }
    bool ReportsMissingFactories() const noexcept { return m_reportMissingFactories; }

    // False, after reporting the contract violation, off the constructing thread.
    bool AssertMainThread() const;

private:
    RefPtr<ResourceHandle> NewHandle();
    RefPtr<ResourceHandle> FindHandle(const Guid& guid) const;
    IResourceFactory* FindFactory(uint64_t productTypeId) const;

    // Dependency graph.
    static void AddEdgeUnique(core::HashMap<Guid, Array<Guid>, content::GuidHash>& map, const Guid& key,
                              const Guid& value);
    void RecordBuildEdge(const Guid& bound);
    void ClearForwardDeps(const Guid& guid);
    // The start of Bind and BindAsync: records the dependency edge, then gives the answer of a
    // cycle (the handle under construction; null when a new handle cannot be allocated) or of a
    // build too deep (the cached handle as it is, or a new Failed one put in the cache), the cached
    // handle, or a new Unloaded one not yet in the cache.
    enum class BindStart : uint8_t
    {
        Answered,
        Existing,
        Created,
    };
    BindStart BeginBind(uint64_t productTypeId, const Guid& guid, RefPtr<ResourceHandle>& handle);
    // The handle under construction for `guid` when its build is running (the Warning names the
    // cycle); null otherwise.
    ResourceHandle* BreakCycle(const Guid& guid);
    // Where `guid` stands on the build stack; the stack's size when its build is not running.
    uint64_t BuildIndexOf(const Guid& guid) const;

    // Synchronous building.
    void PushBuild(const Guid& guid, ResourceHandle& handle);
    void PopBuild();
    void Bury(ResourceHandle& handle);
    void BuildInto(ResourceHandle& handle, uint64_t productTypeId, const Guid& guid);
    static void SettleSyncState(ResourceHandle& handle);
    void WarnMissingAsset(const Guid& guid);

    // Asynchronous building.
    void StartAsyncBuild(const RefPtr<ResourceHandle>& handle, uint64_t productTypeId, const Guid& guid);
    void DropQueuedResults(const Guid& guid);
    // Waits for the entry's decode job and drops its queued result: the build it stands for is
    // being replaced. The entry itself is left in place.
    void RetirePendingJob(PendingLoad& load);
    // A synchronous rebuild of `guid` replaces its asynchronous build still in flight: the job is
    // retired and the entry marked finalized (reaped later). True when there was such a build.
    bool SupersedePending(const Guid& guid);
    void FinalizeCompleted(CompletedDecode& entry);
    void CompletePending(const Guid& guid);
    void ReapPending();
    bool DriveOneInlineDecode();
    void NoteBurstGrowth();
    void ReportSettledBurst();

    IAllocator& m_allocator;
    content::IContentDatabase& m_database;
    core::HashMap<uint64_t, IResourceFactory*> m_factories;
    core::HashMap<Guid, RefPtr<ResourceHandle>, content::GuidHash> m_handles;
    core::HashMap<Guid, Array<Guid>, content::GuidHash> m_dependencies;
    core::HashMap<Guid, Array<Guid>, content::GuidHash> m_dependents;
    Array<Guid> m_buildStack;
    Array<ResourceHandle*> m_buildHandles; // beside m_buildStack: the handle each running build fills
    JobSystem* m_jobs;
    uint64_t m_mainThreadId;
    bool m_asyncBinds = false;
    bool m_reportMissingFactories = true;
    core::HashMap<Guid, UniquePtr<PendingLoad>, content::GuidHash> m_pending;
    uint64_t m_finalizedCount = 0; // entries of m_pending marked finalized: ReapPending skips its scan at 0
    bool m_burstActive = false;
    uint64_t m_burstPeak = 0;
    core::Stopwatch m_burstClock;
    core::Mutex m_completedMutex;
    Array<CompletedDecode> m_completed; // guarded by m_completedMutex
    Array<Grave> m_graves;
    core::HashSet<Guid, content::GuidHash> m_warnedMissing; // assets already reported absent
};

// Switches Ref binding to BindAsync for its lifetime and restores the previous setting; nests.
class AsyncBindScope
{
public:
    explicit AsyncBindScope(ResourceManager& manager) : m_manager(manager), m_previous(manager.AsyncBindsEnabled())
    {
        m_manager.SetAsyncBinds(true);
    }
    ~AsyncBindScope() { m_manager.SetAsyncBinds(m_previous); }
    AsyncBindScope(const AsyncBindScope&) = delete;
    AsyncBindScope& operator=(const AsyncBindScope&) = delete;

private:
    ResourceManager& m_manager;
    bool m_previous;
};

// Load progress measured by the number of builds in flight against a snapshot.
class AsyncLoadBatch
{
public:
    explicit AsyncLoadBatch(ResourceManager& manager) : m_manager(manager) {}

    // Takes the pending count as the total and returns it.
    uint64_t Snapshot();
    uint64_t Total() const noexcept { return m_total; }
    uint64_t Remaining() const noexcept { return m_manager.PendingCount(); }
    bool IsComplete() const noexcept { return m_manager.PendingCount() == 0; }
    // 1 with no total or nothing remaining, else the finished share of the total.
    float Progress() const noexcept;
    // Pump with the budget (seconds); whether the batch is complete.
    bool Step(double budgetSeconds);
    uint64_t WaitComplete() { return m_manager.WaitAll(); }

private:
    ResourceManager& m_manager;
    uint64_t m_total = 0;
};

} // namespace foundation::resource
