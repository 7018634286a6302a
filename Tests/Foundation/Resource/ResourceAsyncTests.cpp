/*
 * Drives the asynchronous road of ResourceManager: BindAsync hands a decode to a job pool, its
 * result waits in a queue, and Pump, WaitAll or a synchronous Bind finalizes it on the main
 * thread. The counters and order lists of TestFactory (decodes, finalizes, creates) show which
 * road a build took. With a pool of no workers a decode runs only when the test's own thread
 * enters the pool, which makes the order of events fixed; tests with workers wait for a condition
 * or for WaitAll instead. A handle keeps its identity across rebuilds, so a test can follow one
 * asset through its states on the handle it got first.
 */
#include "Foundation/Core/ContainersTestSupport.h"
#include "Foundation/Core/Threading/Thread.h"
#include "Foundation/Resource/ResourceTestSupport.h"
#include "Support/AssertCapture.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <thread>

using namespace resource_test;
using resource::AsyncBindScope;
using resource::AsyncLoadBatch;
using resource::Ref;

namespace {

// A pool of exactly `workers` workers (0 really means none: the pool of a single-core machine).
std::unique_ptr<core::JobSystem> MakePool(uint32_t workers, core::IAllocator& allocator = core::DefaultAllocator())
{
    // A non-zero count goes straight to the pool; only 0 needs the override below.
    if (workers != 0)
        return std::make_unique<core::JobSystem>(allocator, workers);
    // The core count has to read 1 while the pool is constructed, so that asking for 0 workers
    // really gives none. The override is global, so it is set back right after the construction
    // and before anything else builds a pool.
    core::detail::OverrideLogicalCoreCount(1);
    auto pool = std::make_unique<core::JobSystem>(allocator, 0);
    core::detail::OverrideLogicalCoreCount(0);
    return pool;
}

// A manager over a test world with an async-capable test factory and a pool of `workers`.
struct Async
{
    explicit Async(uint32_t workers)
        : pool(MakePool(workers)), jobs(*pool),
          manager(std::make_unique<ResourceManager>(core::DefaultAllocator(), *world.db, pool.get()))
    {
        // The manager gets a plain pointer: the factory stays owned by this struct.
        manager->AddFactory(&factory);
    }

    RefPtr<ResourceHandle> BindAsync(const Guid& guid) { return manager->BindAsync(TestProduct::StaticType(), guid); }
    RefPtr<ResourceHandle> Bind(const Guid& guid) { return manager->Bind(TestProduct::StaticType(), guid); }

    // The declaration order matters. Members are built from the top down, so pool is set before
    // jobs binds to *pool and before the manager takes both world.db and the pool; they are
    // destroyed from the bottom up, so the manager goes first, while the pool, factory and world
    // it uses still exist.
    World world;
    // true makes the factory offer the split into decode and finalize. A default-constructed
    // TestFactory does not, and its assets are built by Create even through BindAsync.
    TestFactory factory{true};
    std::unique_ptr<core::JobSystem> pool;
    core::JobSystem& jobs;
    // Held by pointer so that a test can destroy the manager early and still look at the factory's
    // counters.
    std::unique_ptr<ResourceManager> manager;
};

} // namespace

TEST(ResourceAsync, WithoutWorkersABindStaysPendingUntilPumpDecodesAndFinalizesIt)
{
    Async a(0);
    ASSERT_EQ(a.jobs.WorkerCount(), 0u);
    const Guid lamp = a.world.Add("Lamp", true);
    a.factory.readSideData = true;
    RefPtr<ResourceHandle> handle = a.BindAsync(lamp);
    EXPECT_EQ(handle->State(), ResourceState::Pending);
    EXPECT_EQ(a.manager->PendingCount(), 1u);
    EXPECT_EQ(a.factory.decodes.load(), 0);
    // A second async bind starts nothing.
    EXPECT_EQ(a.BindAsync(lamp).Get(), handle.Get());
    EXPECT_EQ(a.manager->PendingCount(), 1u);

    int fired = 0;
    // Registered while the handle is still pending; the count at the end shows that becoming Ready
    // fires it exactly once.
    handle->SetOnReady([&fired] { ++fired; });
    a.manager->Pump(0); // no budget: the decode is not run
    EXPECT_EQ(handle->State(), ResourceState::Pending);
    // With a budget, one call both runs the decode on this thread and finalizes its result,
    // because there is no worker to do the first half.
    a.manager->Pump(1.0);
    EXPECT_EQ(handle->State(), ResourceState::Ready);
    EXPECT_EQ(ProductOf(handle)->name, "Lamp");
    EXPECT_EQ(a.factory.decodes.load(), 1);
    EXPECT_EQ(a.factory.finalizes.load(), 1);
    // Create belongs to the synchronous road; 0 proves that the product came from decode and
    // finalize.
    EXPECT_EQ(a.factory.creates.load(), 0);
    EXPECT_EQ(a.manager->PendingCount(), 0u);
    EXPECT_EQ(fired, 1);
}

// A null job system makes BindAsync synchronous: the handle comes back already settled, as Ready
// or as Failed, and is never counted as pending.
TEST(ResourceAsync, WithoutAJobSystemBindAsyncBuildsAtOnce)
{
    World world;
    TestFactory factory(true);
    ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    manager.AddFactory(&factory);
    RefPtr<ResourceHandle> ready = manager.BindAsync(TestProduct::StaticType(), world.Add("Lamp"));
    // The failure has to be arranged before the bind, since the build runs inside the call. The
    // failed attempt counts as well, hence two creates below.
    factory.failCreate.insert("Desk");
    RefPtr<ResourceHandle> failed = manager.BindAsync(TestProduct::StaticType(), world.Add("Desk"));
    EXPECT_EQ(ready->State(), ResourceState::Ready);
    EXPECT_EQ(failed->State(), ResourceState::Failed);
    EXPECT_EQ(manager.PendingCount(), 0u);
    EXPECT_EQ(factory.creates.load(), 2);
    EXPECT_EQ(factory.decodes.load(), 0);
    EXPECT_EQ(manager.WaitAll(), 0u);
}

TEST(ResourceAsync, PumpWithoutBudgetFinalizesOneQueuedResult)
{
    Async a(0);
    std::vector<RefPtr<ResourceHandle>> handles;
    for (const char* name : {"A", "B", "C"})
        handles.push_back(a.BindAsync(a.world.Add(name)));
    a.jobs.WaitForAll(); // runs the three decodes here: three results queued
    EXPECT_EQ(a.factory.decodes.load(), 3);
    // Even a budget of 0 finalizes one result that is already queued, so repeated calls make
    // progress: of three queued results one is finalized and two stay pending.
    a.manager->Pump(0);
    EXPECT_EQ(a.factory.finalizes.load(), 1);
    EXPECT_EQ(a.manager->PendingCount(), 2u);
    // Counts the ready handles instead of naming one, so the test does not depend on which result
    // is taken first.
    int ready = 0;
    for (const RefPtr<ResourceHandle>& handle : handles)
        ready += handle->State() == ResourceState::Ready ? 1 : 0;
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(a.manager->WaitAll(), 0u);
    EXPECT_EQ(a.factory.finalizes.load(), 3);
}

// Binding a pending asset synchronously finishes that asset's own decode and finalize on the spot,
// without a Create and without touching the other queued builds.
TEST(ResourceAsync, ASynchronousBindOfAPendingAssetCompletesItAndLeavesTheOthersQueued)
{
    Async a(0);
    const Guid first = a.world.Add("First");
    const Guid second = a.world.Add("Second");
    const Guid third = a.world.Add("Third");
    a.BindAsync(first);
    a.BindAsync(second);
    a.factory.failDecode.insert("Third");
    RefPtr<ResourceHandle> failing = a.BindAsync(third);

    // Second was queued between First and Third, yet it alone is finalized: three pending builds
    // become two.
    RefPtr<ResourceHandle> handle = a.Bind(second);
    EXPECT_EQ(handle->State(), ResourceState::Ready);
    EXPECT_EQ(a.factory.finalizeOrder, std::vector<std::string>{"Second"});
    EXPECT_EQ(a.factory.creates.load(), 0);
    EXPECT_EQ(a.manager->PendingCount(), 2u);

    // A failed decode: Failed, no finalize, no callback.
    int fired = 0;
    failing->SetOnReady([&fired] { ++fired; });
    EXPECT_EQ(a.Bind(third)->State(), ResourceState::Failed);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(a.factory.finalizeOrder, std::vector<std::string>{"Second"});
    // Only First is left by now, as Third's failure has settled it too. The finalize order
    // therefore ends as Second, First.
    a.manager->WaitAll();
    EXPECT_EQ(a.factory.finalizeOrder, (std::vector<std::string>{"Second", "First"}));
}

// C is built while B is still pending, so it becomes Ready without B's product. The manager
// records C as a dependent of B and rebuilds it once B is finalized.
TEST(ResourceAsync, AnAssetBuiltWhileItsDependencyWasPendingIsRebuiltWithAsyncBinds)
{
    Async a(0);
    const Guid b = a.world.Add("B");
    const Guid c = a.world.Add("C");
    a.factory.asyncBinds["C"] = {b};
    RefPtr<ResourceHandle> hc = a.Bind(c);
    EXPECT_EQ(hc->State(), ResourceState::Ready);
    EXPECT_EQ(a.manager->PendingCount(), 1u);
    EXPECT_EQ(a.manager->Dependents(b).Size(), 1u);

    // The second build of C binds B through a Ref instead, which lets the test see that B's
    // product exists by then. boundHandles then holds two entries: 0 from the first build and 1
    // from the rebuild.
    a.factory.asyncBinds.erase("C");
    a.factory.refBinds["C"] = {b};
    a.manager->Pump(1.0);
    EXPECT_EQ(a.factory.createOrder, (std::vector<std::string>{"C", "C"}));
    // The first build ran under a plain Bind with async binds off. The rebuild runs with them on,
    // and the manager puts the setting back afterwards.
    EXPECT_EQ(a.factory.asyncBindsDuringCreate, (std::vector<bool>{false, true}));
    EXPECT_FALSE(a.manager->AsyncBindsEnabled());
    EXPECT_EQ(ProductOf(hc)->build, 2);
    // The rebuild's Ref bind found B's product.
    ASSERT_EQ(a.factory.boundHandles.size(), 2u);
    EXPECT_EQ(ProductOf(a.factory.boundHandles[1])->name, "B");
}

TEST(ResourceAsync, BatchProgressFollowsThePendingCount)
{
    Async a(0);
    AsyncLoadBatch batch(*a.manager);
    // An empty batch counts as complete: progress is 1 although there is no total to divide by.
    EXPECT_EQ(batch.Progress(), 1.0f);
    {
        AsyncBindScope scope(*a.manager);
        {
            // Scopes nest: the end of the inner one restores the setting it found, which is still
            // on, and only the end of the outer one turns it off.
            AsyncBindScope inner(*a.manager);
        }
        EXPECT_TRUE(a.manager->AsyncBindsEnabled());
        for (const char* name : {"A", "B", "C", "D"})
        {
            Ref<TestProduct> ref(a.world.Add(name));
            // Ref::Bind takes the asynchronous road here only because the scope is active, so four
            // builds become pending.
            ref.Bind(*a.manager);
        }
    }
    EXPECT_FALSE(a.manager->AsyncBindsEnabled());
    EXPECT_EQ(batch.Snapshot(), 4u);
    EXPECT_EQ(batch.Progress(), 0.0f);
    for (int i = 0; i < 3; ++i)
        a.manager->Pump(1.0); // finalizes everything: the queue refills from the inline decodes
    EXPECT_TRUE(batch.IsComplete());
    EXPECT_EQ(batch.Progress(), 1.0f);

    // 4 in the snapshot, 1 remaining: 0.75.
    Async b(0);
    AsyncLoadBatch second(*b.manager);
    std::vector<Guid> queued;
    for (const char* name : {"A", "B", "C", "D"})
    {
        queued.push_back(b.world.Add(name));
        b.BindAsync(queued.back());
    }
    EXPECT_EQ(second.Snapshot(), 4u);
    // Each synchronous bind completes one of the four queued builds, which leaves one: (4 - 1) / 4
    // = 0.75.
    for (int i = 0; i < 3; ++i)
        b.Bind(queued[static_cast<size_t>(i)]);
    EXPECT_EQ(second.Remaining(), 1u);
    EXPECT_FLOAT_EQ(second.Progress(), 0.75f);
    EXPECT_FALSE(second.IsComplete());
    // Step pumps the manager and returns whether the batch is complete. The total stays at the
    // snapshot's 4 even when nothing remains.
    EXPECT_TRUE(second.Step(1.0));
    EXPECT_EQ(second.Total(), 4u);
}

// A burst runs from the first pending build until the pending count is back at 0. The line is
// written at that moment, with the highest number of builds in flight, and later pumps do not
// repeat it.
TEST(ResourceAsync, TheSettledLineIsLoggedOncePerBurst)
{
    Async a(0);
    ResourceLog log;
    const Guid first = a.world.Add("First");
    a.BindAsync(first);
    a.BindAsync(a.world.Add("Second"));
    a.manager->Pump(0); // nothing decoded yet: the burst goes on
    EXPECT_EQ(log.Count("async loads settled"), 0u);
    a.Bind(first); // completes one of two
    EXPECT_EQ(log.Count("async loads settled"), 0u);
    a.manager->Pump(1.0);
    a.manager->Pump(1.0);
    ASSERT_EQ(log.Count("async loads settled"), 1u);
    const std::string line = log.Find("async loads settled");
    // rfind with position 0 matches only at the start of the line. The elapsed time in the middle
    // varies, so just the beginning and the end are compared.
    EXPECT_EQ(line.rfind("[Info] Resource: async loads settled: 2 in flight at the peak, ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " ms");

    // A new burst, completed by a synchronous bind.
    const Guid third = a.world.Add("Third");
    a.BindAsync(third);
    a.Bind(third);
    // The peak starts afresh with each burst: this one reports 1 and not the 2 of the burst
    // before.
    EXPECT_EQ(log.Count("async loads settled: 1 in flight at the peak"), 1u);
    EXPECT_EQ(log.Count("async loads settled"), 2u);
}

TEST(ResourceAsync, AFinalizeOfFiftyMillisecondsOrMoreIsReported)
{
    Async a(0);
    ResourceLog log;
    const Guid quick = a.world.Add("Quick");
    a.BindAsync(quick);
    a.manager->WaitAll();
    EXPECT_EQ(log.Count("finalize of"), 0u);

    const Guid slow = a.world.Add("Slow");
    // 52000 microseconds are 52 ms, just above the limit of 50. A sleep can last longer than asked
    // but not end early, so the lower bound checked below holds on a slow machine too.
    a.factory.finalizeSleepMicros = 52000;
    a.BindAsync(slow);
    a.manager->WaitAll();
    ASSERT_EQ(log.Count("finalize of"), 1u);
    const std::string prefix = "[Info] Resource: finalize of TestProduct " + Text(slow) + " took ";
    const std::string line = log.Find("finalize of");
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // stoi reads the digits that follow the prefix and stops at the blank before "ms".
    EXPECT_GE(std::stoi(line.substr(prefix.size())), 50) << line;
    EXPECT_EQ(line.substr(line.size() - std::string(" ms on the main thread").size()), " ms on the main thread");
}

TEST(ResourceAsync, ReplacingAPendingEntryDropsTheStaleResultAndFinalizesOnce)
{
    Async a(1);
    const Guid lamp = a.world.Add("Lamp");
    RefPtr<ResourceHandle> handle = a.BindAsync(lamp);
    // The first decode has queued its result; a synchronous rebuild fails and a new async build
    // replaces the entry while that result is still queued.
    ASSERT_TRUE(test::WaitUntil([&] { return a.factory.decodes.load() >= 1; }, "the worker's first decode"));
    // failCreate affects only the synchronous Create that Reload uses, so the asynchronous build
    // started afterwards can still succeed.
    a.factory.failCreate.insert("Lamp");
    EXPECT_FALSE(a.manager->Reload(lamp));
    EXPECT_EQ(handle->State(), ResourceState::Failed);
    // The same handle goes from Failed back to Pending, now with a new entry behind it. The queued
    // result of the first decode belongs to the old entry.
    EXPECT_EQ(a.BindAsync(lamp).Get(), handle.Get());
    EXPECT_EQ(handle->State(), ResourceState::Pending);
    EXPECT_EQ(a.manager->PendingCount(), 1u);

    EXPECT_EQ(a.manager->WaitAll(), 0u);
    // Two decodes but one finalize: the stale result is dropped before it reaches the factory.
    EXPECT_EQ(a.factory.decodes.load(), 2);
    EXPECT_EQ(a.factory.finalizes.load(), 1);
    EXPECT_EQ(handle->State(), ResourceState::Ready);
    EXPECT_EQ(ProductOf(handle)->build, 1);
    EXPECT_EQ(a.manager->PendingCount(), 0u);
}

TEST(ResourceAsync, AFinalizeRebindingAnAssetFinalizedInTheSamePumpStartsOneFreshBuild)
{
    for (uint32_t workers : {0u, 2u})
    {
        Async a(workers);
        const Guid x = a.world.Add("X");
        const Guid y = a.world.Add("Y");
        a.factory.failFinalize = {"X"};
        a.factory.asyncBinds["Y"] = {x};
        RefPtr<ResourceHandle> hx = a.BindAsync(x);
        // X's decode has to be finished before Y is bound, otherwise two workers could queue the
        // results in either order.
        a.jobs.WaitForAll();
        a.BindAsync(y);
        a.jobs.WaitForAll(); // queued: X's result, then Y's
        // X fails and stays unreaped until the end of the Pump; Y's finalize binds X again, which
        // replaces X's finalized entry.
        a.manager->Pump(1.0);
        EXPECT_EQ(a.manager->WaitAll(), 0u);
        EXPECT_EQ(a.manager->PendingCount(), 0u) << workers;
        // The decodes are X, Y and X again. The second finalize of X fails like the first, but
        // nothing binds X after that, so the loads settle with an empty queue.
        EXPECT_EQ(a.factory.decodes.load(), 3) << workers;
        EXPECT_EQ(a.factory.finalizeOrder, (std::vector<std::string>{"X", "Y", "X"})) << workers;
        EXPECT_EQ(hx->State(), ResourceState::Failed) << workers;
    }
}

// WaitAll has to end even when every finalize starts another build. It then returns the number of
// builds still pending, which is also the number in its warning.
TEST(ResourceAsync, WaitAllGivesUpWhenFinalizingKeepsStartingBuildsAndReportsWhatRemains)
{
    // A and B fail their finalize and each binds the other again from it, so builds never settle.
    Async a(1);
    ResourceLog log;
    const Guid ga = a.world.Add("A");
    const Guid gb = a.world.Add("B");
    a.factory.asyncBinds["A"] = {gb};
    a.factory.asyncBinds["B"] = {ga};
    a.factory.failFinalize = {"A", "B"};
    a.factory.decodeSleepMicros = 100;
    a.BindAsync(ga);
    const uint64_t remaining = a.manager->WaitAll();
    EXPECT_GE(remaining, 1u);
    EXPECT_EQ(remaining, a.manager->PendingCount());
    EXPECT_EQ(log.Count("[Warning] Resource: WaitAll gave up with " + std::to_string(remaining) +
                        " asynchronous builds still in flight"),
              1u);
    // The bound shows that WaitAll gives up only after thousands of finalizes, so long chains of
    // dependent loads are not cut short.
    EXPECT_GT(a.factory.finalizes.load(), 4000);
    // Without the binds a failing finalize starts nothing new, so the builds left over can drain
    // and the count reaches 0.
    a.factory.asyncBinds.clear();
    EXPECT_EQ(a.manager->WaitAll(), 0u);
}

TEST(ResourceAsync, AsyncBindsInsideACycleReturnTheHandleUnderConstruction)
{
    Async a(0);
    ResourceLog log;
    const Guid ga = a.world.Add("A");
    // A binds itself from its own finalize. It gets the handle already under construction and a
    // logged cycle; starting another build instead would never end.
    a.factory.asyncBinds["A"] = {ga};
    RefPtr<ResourceHandle> handle = a.BindAsync(ga);
    a.manager->Pump(1.0);
    EXPECT_EQ(handle->State(), ResourceState::Ready);
    EXPECT_EQ(a.factory.boundHandles.at(0).Get(), handle.Get());
    EXPECT_EQ(log.Count("dependency cycle " + Text(ga) + " -> " + Text(ga)), 1u);
    EXPECT_EQ(a.manager->PendingCount(), 0u);

    // Through the synchronous fallback of an async bind (no async support on B's road).
    World world;
    TestFactory sync;
    ResourceManager manager(core::DefaultAllocator(), *world.db, &a.jobs);
    manager.AddFactory(&sync);
    const Guid x = world.Add("X");
    const Guid y = world.Add("Y");
    sync.asyncBinds["X"] = {y};
    sync.asyncBinds["Y"] = {x};
    EXPECT_EQ(manager.BindAsync(TestProduct::StaticType(), x)->State(), ResourceState::Ready);
    // X's Create runs first and binds Y, whose Create binds X in turn and gets the unfinished
    // handle. Each is therefore created once.
    EXPECT_EQ(sync.createOrder, (std::vector<std::string>{"X", "Y"}));
}

TEST(ResourceAsync, PumpAndWaitAllOffTheMainThreadReportTheContractAndDoNothing)
{
    Async a(0);
    a.BindAsync(a.world.Add("Lamp"));
    test::ScopedAssertCapture capture;
    // The manager was made on the test's thread, so both calls come from the wrong one. Each
    // reports one assertion and returns early: WaitAll gives the pending count of 1 instead of
    // waiting, and the decode is not run.
    std::thread other([&] {
        a.manager->Pump(1.0);
        EXPECT_EQ(a.manager->WaitAll(), 1u);
    });
    other.join();
    EXPECT_EQ(capture.Count(), 2);
    EXPECT_EQ(capture.Last().expression, "Thread::CurrentId() == m_mainThreadId");
    EXPECT_EQ(capture.Last().message, "ResourceManager async finalize/pump must run on the main thread");
    EXPECT_EQ(capture.Last().function, "AssertMainThread");
    EXPECT_EQ(a.manager->PendingCount(), 1u);
    EXPECT_EQ(a.factory.decodes.load(), 0);
}

TEST(ResourceAsync, ManyAssetsDecodeOnWorkersAndReadTheirFiles)
{
    Async a(4);
    a.factory.readSideData = true;
    std::vector<Guid> ids;
    for (int i = 0; i < 200; ++i)
        ids.push_back(a.world.Add("Asset" + std::to_string(i), true));
    std::vector<RefPtr<ResourceHandle>> handles;
    for (const Guid& id : ids)
        handles.push_back(a.BindAsync(id));
    // The snapshot is taken after the last bind. No build can have left the pending count before
    // it, because nothing has pumped yet, however many decodes the workers have finished.
    AsyncLoadBatch batch(*a.manager);
    batch.Snapshot();
    // The condition does the work itself: each Step finalizes what the workers have queued, on
    // this thread, and returns true once nothing remains.
    ASSERT_TRUE(test::WaitUntil([&] { return batch.Step(0.002); }, test::kEventSeconds,
                                "the workers to decode all 200 assets", std::chrono::microseconds(0)));
    for (size_t i = 0; i < handles.size(); ++i)
    {
        ASSERT_EQ(handles[i]->State(), ResourceState::Ready) << i;
        EXPECT_EQ(ProductOf(handles[i])->name, "Asset" + std::to_string(i));
    }
    EXPECT_EQ(a.factory.decodes.load(), 200);
    EXPECT_EQ(a.factory.creates.load(), 0);
}

TEST(ResourceAsync, DestroyingTheManagerWaitsForDecodesAndLeavesQueuedHandlesPending)
{
    Async a(2);
    a.factory.decodeSleepMicros = 2000;
    std::vector<RefPtr<ResourceHandle>> handles;
    for (int i = 0; i < 8; ++i)
        handles.push_back(a.BindAsync(a.world.Add("Asset" + std::to_string(i))));
    // Destroying the manager waits for all eight decodes, which still use the factory, but
    // finalizes none of their results.
    a.manager.reset();
    EXPECT_EQ(a.factory.decodes.load(), 8);
    for (const RefPtr<ResourceHandle>& handle : handles)
    {
        EXPECT_EQ(handle->State(), ResourceState::Pending);
        // The manager and its queue have let go of the handles; the one reference left is that of
        // the vector.
        EXPECT_EQ(handle->RefCount(), 1);
    }
}

TEST(ResourceAsync, AReloadOfAPendingAssetSupersedesItsDecode)
{
    // The reload is the later request: the decode already in flight must not overwrite its result
    // (or revive a handle whose reload failed) when it is finalized afterwards.
    struct Case
    {
        uint32_t workers;
        bool reloadFails;
    };
    // Without workers the decode has not begun when Reload runs; with one worker it may be
    // waiting, running or already queued. The outcome has to be the same.
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{1, true}})
    {
        Async a(c.workers);
        const Guid lamp = a.world.Add("Lamp");
        RefPtr<ResourceHandle> handle = a.BindAsync(lamp);
        int fired = 0;
        handle->SetOnReady([&fired] { ++fired; });
        if (c.reloadFails)
            a.factory.failCreate.insert("Lamp");
        EXPECT_EQ(a.manager->Reload(lamp), !c.reloadFails) << c.workers;
        EXPECT_EQ(a.manager->WaitAll(), 0u);
        // Reload builds through Create, so 0 finalizes means that the superseded decode was
        // discarded.
        EXPECT_EQ(a.factory.finalizes.load(), 0) << c.workers;
        EXPECT_EQ(handle->State(), c.reloadFails ? ResourceState::Failed : ResourceState::Ready) << c.workers;
        EXPECT_EQ(handle->Get() != nullptr, !c.reloadFails) << c.workers;
        // A successful reload also fires the callback that was registered while the asset was
        // pending; a failed one leaves it silent.
        EXPECT_EQ(fired, c.reloadFails ? 0 : 1) << c.workers;
        EXPECT_EQ(a.manager->PendingCount(), 0u);
    }
}

TEST(ResourceAsync, AnAssetWhoseBuildCompletesItsPendingDependenciesIsNotRebuiltInsideItself)
{
    // A's rebuild binds three pending assets synchronously; each completes on the spot and A,
    // already bound to it, would be rebuilt inside its own running build, once per dependency.
    Async a(0);
    const Guid ga = a.world.Add("A");
    a.Bind(ga);
    std::vector<Guid> deps;
    for (const char* name : {"X", "Y", "Z"})
    {
        deps.push_back(a.world.Add(name));
        a.BindAsync(deps.back());
    }
    a.factory.binds["A"] = deps;
    // Drops the entry of A's first build, so the list shows only what the reload creates.
    a.factory.createOrder.clear();
    EXPECT_TRUE(a.manager->Reload(ga));
    EXPECT_EQ(a.factory.createOrder, std::vector<std::string>{"A"});
    EXPECT_EQ(a.factory.finalizeOrder, (std::vector<std::string>{"X", "Y", "Z"}));
    // Build 1 was the first Bind and build 2 the Reload. One rebuild per completed dependency
    // would have made it 5.
    EXPECT_EQ(ProductOf(a.Bind(ga))->build, 2);
    // Skipping the nested rebuild does not lose the dependency: A is still recorded as a dependent
    // of Z.
    EXPECT_EQ(a.manager->Dependents(deps[2]).Size(), 1u);
}

TEST(ResourceAsync, ADecodeJobThePoolCannotTakeIsBuiltAtOnceInsteadOfStayingPending)
{
    World world;
    TestFactory factory(true);
    test::CountingAllocator poolMemory;
    std::unique_ptr<core::JobSystem> pool = MakePool(0, poolMemory);
    ResourceManager manager(core::DefaultAllocator(), *world.db, pool.get());
    manager.AddFactory(&factory);
    const Guid lamp = world.Add("Lamp");

    test::ScopedAssertCapture capture;
    // Only the pool allocates from poolMemory, and only during this bind, so the job is what fails
    // while the world, factory and manager work as usual.
    poolMemory.refuse = true;
    RefPtr<ResourceHandle> handle = manager.BindAsync(TestProduct::StaticType(), lamp);
    poolMemory.refuse = false;
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().message, "Job allocation failed");
    // The pool reports the failed allocation and BindAsync falls back to Create within the same
    // call. Otherwise the handle would wait for a decode that no one will run.
    EXPECT_EQ(handle->State(), ResourceState::Ready);
    EXPECT_EQ(factory.creates.load(), 1);
    EXPECT_EQ(manager.PendingCount(), 0u);
    EXPECT_EQ(manager.WaitAll(), 0u);
}
