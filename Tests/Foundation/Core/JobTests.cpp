#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Core/Platform/System.h"
#include "Support/AssertCapture.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace foundation::core;

namespace {

// Counts the blocks the pool takes and returns, so tests can see job contexts made and freed.
class JobCountingAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        allocations.fetch_add(1);
        live.fetch_add(1);
        return DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override
    {
        if (ptr)
            live.fetch_sub(1);
        DefaultAllocator().Free(ptr);
    }
    std::atomic<int64_t> allocations{0};
    std::atomic<int64_t> live{0};
};

// Hands out blocks for the pool's own structures, refuses job contexts once armed.
class RefusingAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        return refuse ? nullptr : DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override { DefaultAllocator().Free(ptr); }
    bool refuse = false;
};

// Makes the worker-count rule see a single-core machine, so `JobSystem(allocator, 0)` has no workers.
struct SingleCore
{
    SingleCore() { detail::OverrideLogicalCoreCount(1); }
    ~SingleCore() { detail::OverrideLogicalCoreCount(0); }
};

void SpinUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        sys::ThreadYield();
}

} // namespace

TEST(JobSystemTest, WorkerCountRule)
{
    struct Case
    {
        uint32_t cores, requested, expected;
    };
    const Case cases[] = {{1, 0, 0}, {8, 0, 7}, {2, 0, 1}, {8, 3, 3}, {1, 2, 2}};
    for (const Case& c : cases)
    {
        detail::OverrideLogicalCoreCount(c.cores);
        JobSystem pool(DefaultAllocator(), c.requested);
        detail::OverrideLogicalCoreCount(0);
        EXPECT_EQ(pool.WorkerCount(), c.expected) << c.cores << " cores, " << c.requested << " asked";
        EXPECT_EQ(pool.SlotCount(), c.expected + 1);
        EXPECT_EQ(pool.CurrentSlot(), c.expected); // the constructing thread is no worker
    }
}

// The default count follows the processors the process may run on, as taskset restricts them:
// under a mask of two processors the pool starts one worker (the waiting thread is the other),
// whatever the machine has.
TEST(JobSystemTest, DefaultWorkerCountFollowsTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(original), &original), 0);
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "one processor only";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &original))
        {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof(two), &two), 0);
    const uint32_t usable = sys::UsableCoreCount(); // 1 under a cgroup quota of one processor
    uint32_t workers = 0;
    {
        JobSystem pool(DefaultAllocator(), 0);
        workers = pool.WorkerCount();
        std::atomic<int> ran{0};
        pool.ParallelFor(64, [&](uint32_t) { ran.fetch_add(1); }, 1);
        EXPECT_EQ(ran.load(), 64);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof(original), &original), 0);
    EXPECT_LE(usable, 2u);
    EXPECT_EQ(workers, usable - 1);
    if (usable == 2)
    {
        EXPECT_EQ(workers, 1u);
    }
}

TEST(JobSystemTest, PoolWithoutWorkersRunsEverythingOnTheWaiterOldestFirst)
{
    SingleCore single;
    JobCountingAllocator allocator;
    {
        JobSystem pool(allocator, 0);
        ASSERT_EQ(pool.WorkerCount(), 0u);
        uint64_t caller = Thread::CurrentId();
        std::vector<int> order;
        bool allOnCaller = true;
        Counter counter(5);
        for (int i = 0; i < 5; ++i)
            pool.Schedule(pool.MakeJob(
                [&, i] {
                    order.push_back(i);
                    allOnCaller = allOnCaller && Thread::CurrentId() == caller;
                },
                &counter));
        EXPECT_TRUE(pool.HasAnyWork());
        EXPECT_TRUE(order.empty()); // nothing runs until someone waits
        pool.Wait(counter);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_TRUE(allOnCaller);
        EXPECT_FALSE(pool.HasAnyWork());
        EXPECT_FALSE(pool.RunOneJob());
    }
    EXPECT_EQ(allocator.live.load(), 0);
}

TEST(JobSystemTest, WaitOnAFinishedCounterReturnsAtOnce)
{
    JobSystem pool(DefaultAllocator(), 2);
    Counter counter(0);
    pool.Wait(counter);
    EXPECT_EQ(counter.Value(), 0);
}

TEST(JobSystemTest, ParallelForBatchesAndCallsEveryIndexOnce)
{
    struct Case
    {
        uint32_t workers, count, grain;
        int64_t expectedJobs;
    };
    const Case cases[] = {
        {3, 1000, 0, 12},   // batches of ceil(1000 / 12) = 84, the last [924, 1000)
        {3, 1000, 1, 1000}, // grain 1: one job per index
        {3, 0, 0, 0},       // nothing to do, nothing scheduled
        {2, 10, 4, 3},
        {5, 7, 0, 7},       // fewer items than the target of 20 jobs: batches of 1
        {0, 10, 0, 4},      // no workers: target 4 jobs, batches of 3
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, count " << c.count << ", grain " << c.grain);
        SingleCore single; // so that 0 workers means none
        JobCountingAllocator allocator;
        JobSystem pool(allocator, c.workers);
        Counter primed(1); // lets the main queue (on the pool's allocator) take its first storage
        pool.Schedule(pool.MakeJob([] {}, &primed));
        pool.Wait(primed);
        int64_t before = allocator.allocations.load();
        std::vector<std::atomic<int>> calls(c.count);
        pool.ParallelFor(c.count, [&](uint32_t i) { calls[i].fetch_add(1); }, c.grain);
        EXPECT_EQ(allocator.allocations.load() - before, c.expectedJobs); // one context per job
        for (uint32_t i = 0; i < c.count; ++i)
            ASSERT_EQ(calls[i].load(), 1) << "index " << i;
    }
}

TEST(JobSystemTest, ParallelForBatchBoundaries)
{
    // One pool, 3 workers, grain 0: the body sees each batch as one ascending run on one thread.
    JobSystem pool(DefaultAllocator(), 3);
    std::mutex mutex;
    std::vector<uint32_t> firsts;
    thread_local uint32_t t_expectedNext = UINT32_MAX;
    pool.ParallelFor(
        1000,
        [&](uint32_t i) {
            if (i % 84 == 0)
            {
                std::lock_guard<std::mutex> lock(mutex);
                firsts.push_back(i);
            }
            else
            {
                EXPECT_EQ(i, t_expectedNext); // inside a batch, indexes ascend on one thread
            }
            t_expectedNext = i + 1;
        },
        0);
    std::sort(firsts.begin(), firsts.end());
    ASSERT_EQ(firsts.size(), 12u);
    EXPECT_EQ(firsts.back(), 924u);
}

TEST(JobSystemTest, SlotsIdentifyWorkersOfThisPoolOnly)
{
    test::ScopedAssertCapture capture;
    JobSystem pool(DefaultAllocator(), 3);
    JobSystem other(DefaultAllocator(), 1);
    std::atomic<int> checked{0};
    std::atomic<int> otherRan{0};
    std::atomic<bool> mismatch{false};
    Counter counter(64);
    for (int i = 0; i < 64; ++i)
        pool.Schedule(pool.MakeJob(
            [&] {
                const JobSystem::WorkerSlotInfo& slot = JobSystem::WorkerSlot();
                if (slot.pool != &pool)
                    return; // run by a waiter, not a worker
                if (pool.CurrentSlot() != static_cast<uint32_t>(slot.index) || slot.index >= 3)
                    mismatch = true;
                // Worker 2 of this pool is not worker 2 of a one-worker pool: it schedules there
                // as an outsider, and no queue index out of range is ever formed.
                if (other.CurrentSlot() != other.WorkerCount())
                    mismatch = true;
                other.Schedule(other.MakeJob([&] { otherRan.fetch_add(1); }, nullptr));
                checked.fetch_add(1);
            },
            &counter));
    // Spin instead of Wait so that the jobs run on workers rather than here.
    while (counter.Value() != 0)
        sys::ThreadYield();
    pool.Wait(counter);
    other.WaitForAll();
    EXPECT_FALSE(mismatch.load());
    EXPECT_EQ(checked.load(), 64);
    EXPECT_EQ(otherRan.load(), 64);
    EXPECT_EQ(pool.CurrentSlot(), 3u);
    EXPECT_EQ(capture.Count(), 0);
}

TEST(JobSystemTest, ContinuationsRunAfterTheLastJobOfTheirCounter)
{
    for (uint32_t workers : {0u, 4u})
    {
        SCOPED_TRACE(workers);
        SingleCore single;
        JobSystem pool(DefaultAllocator(), workers);
        constexpr int kJobs = 50;
        std::atomic<int> done{0};
        std::atomic<int> seenByContinuation{-1};
        Counter counter(kJobs);
        Counter continuationDone(1);
        // Added before any job runs: held on the counter.
        pool.AddContinuation(counter, pool.MakeJob([&] { seenByContinuation = done.load(); }, &continuationDone));
        for (int i = 0; i < kJobs; ++i)
            pool.Schedule(pool.MakeJob([&] { done.fetch_add(1); }, &counter));
        pool.Wait(counter);
        pool.Wait(continuationDone);
        EXPECT_EQ(seenByContinuation.load(), kJobs);

        // Added to a counter that is already 0: scheduled at once.
        Counter late(1);
        pool.AddContinuation(counter, pool.MakeJob([] {}, &late));
        pool.Wait(late);
        EXPECT_EQ(late.Value(), 0);
    }
}

TEST(JobSystemTest, WaitForAllCoversJobsScheduledByJobs)
{
    JobSystem pool(DefaultAllocator(), 3);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i)
        pool.Schedule(pool.MakeJob(
            [&] {
                for (int k = 0; k < 10; ++k)
                    pool.Schedule(pool.MakeJob([&] { ran.fetch_add(1); }, nullptr));
                ran.fetch_add(1);
            },
            nullptr));
    pool.WaitForAll();
    EXPECT_EQ(ran.load(), 220);
    EXPECT_FALSE(pool.HasAnyWork());

    // A continuation is scheduled by the job that finishes its counter, just before that job counts
    // out: WaitForAll alone (no Wait on the counter) must already cover it, every time.
    for (int round = 0; round < 200; ++round)
    {
        auto counter = std::make_unique<Counter>(4);
        std::atomic<bool> continued{false};
        pool.AddContinuation(*counter, pool.MakeJob([&] { continued = true; }, nullptr));
        for (int i = 0; i < 4; ++i)
            pool.Schedule(pool.MakeJob([] {}, counter.get()));
        pool.WaitForAll();
        ASSERT_TRUE(continued.load()) << "round " << round;
        pool.Wait(*counter); // the last job may still hold the counter's mutex
    }
}

TEST(JobSystemTest, DestroyingThePoolRunsQueuedJobsAndFreesTheirContexts)
{
    for (uint32_t workers : {0u, 2u})
    {
        SCOPED_TRACE(workers);
        SingleCore single;
        JobCountingAllocator allocator;
        std::atomic<int> ran{0};
        Counter counter(30);
        Counter after(1);
        {
            std::atomic<bool> release{false}; // outlives the pool: its destruction runs the spinners
            JobSystem pool(allocator, workers);
            // With workers, keep them busy so that jobs are still queued at destruction.
            for (uint32_t w = 0; w < workers; ++w)
                pool.Schedule(pool.MakeJob([&] { SpinUntil(release); }, nullptr));
            for (int i = 0; i < 30; ++i)
                pool.Schedule(pool.MakeJob([&] { ran.fetch_add(1); }, &counter));
            pool.AddContinuation(counter, pool.MakeJob([&] { ran.fetch_add(100); }, &after));
            release = true;
        } // never waited for
        EXPECT_EQ(ran.load(), 130);
        EXPECT_EQ(counter.Value(), 0); // a waiter on either counter would not hang
        EXPECT_EQ(after.Value(), 0);
        EXPECT_EQ(allocator.live.load(), 0);
    }
}

TEST(JobSystemTest, JobWhoseContextCannotBeAllocatedStillCountsDown)
{
    test::ScopedAssertCapture capture;
    RefusingAllocator allocator;
    JobSystem pool(allocator, 1);
    allocator.refuse = true;
    bool ran = false;
    Counter counter(1);
    detail::JobItem job = pool.MakeJob([&ran] { ran = true; }, &counter);
    EXPECT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "block != nullptr");
    EXPECT_EQ(capture.Last().message, "Job allocation failed");
    pool.Schedule(job);
    pool.Wait(counter);
    EXPECT_FALSE(ran);
    allocator.refuse = false;
}

TEST(JobSystemTest, MakeJobCleanupIgnoresANullContext)
{
    JobCountingAllocator allocator;
    JobSystem pool(allocator, 1);
    detail::JobItem job = pool.MakeJob([] {}, nullptr);
    EXPECT_NE(job.context, nullptr);
    int64_t live = allocator.live.load();
    job.cleanup(nullptr, allocator);
    EXPECT_EQ(allocator.live.load(), live);
    job.cleanup(job.context, allocator);
    EXPECT_EQ(allocator.live.load(), live - 1);
}

TEST(JobSystemTest, GlobalInstanceLifecycle)
{
    ASSERT_FALSE(HasGlobalJobSystem());
    EXPECT_EQ(GlobalJobs(), nullptr);
    ShutdownGlobalJobSystem(); // nothing to shut down
    InitGlobalJobSystem(2);
    JobSystem* first = GlobalJobs();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->WorkerCount(), 2u);
    InitGlobalJobSystem(4); // a second call keeps the first pool
    EXPECT_EQ(GlobalJobs(), first);
    EXPECT_EQ(GlobalJobs()->WorkerCount(), 2u);
    EXPECT_TRUE(HasGlobalJobSystem());
    ShutdownGlobalJobSystem();
    EXPECT_FALSE(HasGlobalJobSystem());
    EXPECT_EQ(GlobalJobs(), nullptr);
}

// A tree of nested jobs: every inner job schedules children on its own counter and waits for them
// from inside the pool (so workers wait while running other jobs), and hangs a continuation on that
// counter that must see all children finished. Several outside threads drive trees at once.
namespace {

struct Tree
{
    explicit Tree(JobSystem& p) : pool(p) {}
    JobSystem& pool;
    std::atomic<int64_t> leaves{0};
    std::atomic<int64_t> continuations{0};
    std::atomic<bool> earlyContinuation{false};
};

void Grow(Tree& tree, int depth)
{
    constexpr int kFanOut = 4;
    if (depth == 0)
    {
        tree.leaves.fetch_add(1);
        return;
    }
    Counter children(kFanOut);
    Counter continuation(1);
    auto* finished = new std::atomic<int>(0);
    tree.pool.AddContinuation(children, tree.pool.MakeJob(
                                            [&tree, finished] {
                                                if (finished->load() != kFanOut)
                                                    tree.earlyContinuation = true;
                                                tree.continuations.fetch_add(1);
                                            },
                                            &continuation));
    for (int i = 0; i < kFanOut; ++i)
        tree.pool.Schedule(tree.pool.MakeJob(
            [&tree, depth, finished] {
                Grow(tree, depth - 1);
                finished->fetch_add(1);
            },
            &children));
    tree.pool.Wait(children);
    tree.pool.Wait(continuation);
    delete finished;
}

} // namespace

TEST(JobSystemStressTest, NestedJobsWithContinuationsAndManyWaiters)
{
    JobSystem pool(DefaultAllocator(), 6);
    constexpr int kDepth = 5; // 4^5 = 1024 leaves, 341 inner jobs per tree
    constexpr int kDrivers = 3;
    std::vector<std::unique_ptr<Tree>> trees;
    for (int d = 0; d < kDrivers + 1; ++d)
        trees.push_back(std::make_unique<Tree>(pool));
    std::vector<Thread> drivers;
    for (int d = 0; d < kDrivers; ++d)
        drivers.emplace_back([&tree = *trees[d]] { Grow(tree, kDepth); });
    Grow(*trees[kDrivers], kDepth);
    for (Thread& driver : drivers)
        driver.Join();
    pool.WaitForAll();
    for (const auto& tree : trees)
    {
        EXPECT_EQ(tree->leaves.load(), 1024);
        EXPECT_EQ(tree->continuations.load(), 341);
        EXPECT_FALSE(tree->earlyContinuation.load());
    }
    EXPECT_FALSE(pool.HasAnyWork());
}

TEST(JobSystemStressTest, SleepingWorkersWakeForEveryBurst)
{
    // Workers fall asleep between bursts; a lost wake-up would leave jobs to the waiter alone, which
    // the waiter would still finish, so check that workers took part as well.
    JobSystem pool(DefaultAllocator(), 4);
    std::atomic<int64_t> onWorkers{0};
    for (int burst = 0; burst < 200; ++burst)
    {
        Counter counter(8);
        for (int i = 0; i < 8; ++i)
            pool.Schedule(pool.MakeJob(
                [&] {
                    if (JobSystem::WorkerSlot().pool == &pool)
                        onWorkers.fetch_add(1);
                },
                &counter));
        while (counter.Value() != 0) // no Wait: only workers may run these
            sys::ThreadYield();
        pool.Wait(counter);
        if (burst % 10 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // let every worker fall asleep
    }
    EXPECT_EQ(onWorkers.load(), 200 * 8);
}
