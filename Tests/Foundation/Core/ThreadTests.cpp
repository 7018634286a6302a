/*
 * These tests check thread ownership, the two lock types and the condition variable by running
 * real threads. Results written by a thread are read only after Join or through atomics, so the
 * tests add no races of their own. Ownership mistakes show up in an assert capture, which must
 * stay empty in the tests of legal use. Most test locals are captured by reference, so each test
 * has to wait for its threads to finish before it returns.
 */
#include "Foundation/Core/Threading/ConditionVariable.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/Core/Threading/SpinLock.h"
#include "Foundation/Core/Threading/Thread.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace foundation::core;

namespace {

// Spins (yielding) until `flag` is set; the threads under test always set it promptly.
void AwaitFlag(const std::atomic<bool>& flag)
{
    while (!flag.load())
        sys::ThreadYield();
}

} // namespace

TEST(ThreadTest, RunsMoveOnlyCallableAndDestroysItAfterTheCall)
{
    // Static because the destructor of a local class cannot reach the function's automatic
    // variables. For the same reason it is reset below, in case the test runs repeatedly in one
    // process.
    static std::atomic<int> destroyed{0};
    struct Tracker
    {
        ~Tracker() { destroyed.fetch_add(1); }
    };
    destroyed = 0;
    int result = 0;
    auto payload = std::make_unique<int>(41);
    auto tracker = std::make_unique<Tracker>();
    // The captured unique_ptrs make the lambda move-only. Moving leaves the outer tracker empty,
    // so exactly one destructor call can be counted.
    Thread thread([&result, payload = std::move(payload), tracker = std::move(tracker)] { result = *payload + 1; });
    ASSERT_TRUE(thread.IsJoinable());
    thread.Join();
    EXPECT_FALSE(thread.IsJoinable());
    EXPECT_EQ(result, 42);
    EXPECT_EQ(destroyed.load(), 1); // the callable (and what it owns) is gone once the thread ended
}

TEST(ThreadTest, JoinAndDetachOnNonJoinableThreadDoNothing)
{
    test::ScopedAssertCapture capture;
    Thread empty;
    EXPECT_FALSE(empty.IsJoinable());
    empty.Join();
    empty.Detach();
    EXPECT_FALSE(empty.IsJoinable());

    Thread finished([] {});
    // The first Join makes the thread non-joinable, so the second Join and the Detach have nothing
    // to act on and report nothing.
    finished.Join();
    finished.Join();
    finished.Detach();
    EXPECT_FALSE(finished.IsJoinable());
    EXPECT_EQ(capture.Count(), 0);
}

TEST(ThreadTest, MovesTransferOwnership)
{
    test::ScopedAssertCapture capture;
    std::atomic<bool> ran{false};
    Thread source([&ran] { ran = true; });
    Thread moved(std::move(source));
    EXPECT_FALSE(source.IsJoinable());
    EXPECT_TRUE(moved.IsJoinable());

    Thread& alias = moved;
    moved = std::move(alias); // self-assignment changes nothing and reports nothing
    EXPECT_TRUE(moved.IsJoinable());

    Thread target;
    // The target holds no thread, so this assignment overwrites nothing and must not report.
    target = std::move(moved);
    EXPECT_FALSE(moved.IsJoinable());
    EXPECT_TRUE(target.IsJoinable());
    target.Join();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(capture.Count(), 0);
}

TEST(ThreadTest, DestroyingOrOverwritingAJoinableThreadReportsAndDetaches)
{
    test::ScopedAssertCapture capture;
    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    // Waiting for the release flag keeps each thread alive while its Thread object is destroyed or
    // overwritten.
    auto body = [&] {
        AwaitFlag(release);
        finished.fetch_add(1);
    };

    {
        Thread doomed(body);
    }
    EXPECT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "false");
    EXPECT_EQ(capture.Last().message, "Thread destroyed while still joinable; call Join or Detach");
    EXPECT_EQ(capture.Last().function, "~Thread");

    Thread overwritten(body);
    // Reports once for the thread being replaced. The temporary gives up its thread in the move,
    // so its own destructor adds no second report.
    overwritten = Thread(body);
    EXPECT_EQ(capture.Count(), 2);
    EXPECT_EQ(capture.Last().expression, "!m_joinable");
    EXPECT_EQ(capture.Last().message, "Thread overwritten while still joinable");
    EXPECT_EQ(capture.Last().function, "operator=");
    EXPECT_TRUE(overwritten.IsJoinable());

    // The detached threads keep running to completion.
    release = true;
    // Joins only the replacement; the two detached threads have no handle left and can be followed
    // only through the counter.
    overwritten.Join();
    // Three bodies were started: doomed, the first overwritten one and its replacement. Leaving
    // earlier would destroy the locals that the detached threads still use.
    while (finished.load() < 3)
        sys::ThreadYield();
    EXPECT_EQ(capture.Count(), 2);
}

TEST(ThreadTest, CurrentIdDistinguishesThreads)
{
    uint64_t mainId = Thread::CurrentId();
    EXPECT_EQ(mainId, Thread::CurrentId());
    // Starts at 0, so the later check against 0 also shows that the thread stored its id.
    uint64_t otherId = 0;
    Thread thread([&otherId] { otherId = Thread::CurrentId(); });
    thread.Join();
    EXPECT_NE(otherId, 0u);
    EXPECT_NE(otherId, mainId);
}

TEST(LockTest, TryLockReportsWhetherTheLockWasTaken)
{
    SpinLock spin;
    EXPECT_TRUE(spin.TryLock());
    EXPECT_FALSE(spin.TryLock()); // held: stays held
    EXPECT_FALSE(spin.TryLock());
    spin.Unlock();
    EXPECT_TRUE(spin.TryLock());
    spin.Unlock();

    Mutex mutex;
    mutex.Lock();
    // Starts as true, so the false below can come only from TryLock. A second thread makes the
    // attempt because a mutex should not be tried by the thread that already holds it.
    bool taken = true;
    Thread other([&] { taken = mutex.TryLock(); }); // must return at once, not wait for the holder
    other.Join();
    EXPECT_FALSE(taken);
    mutex.Unlock();
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
}

TEST(LockTest, SpinLockWithStaticStorageStartsFree)
{
    static SpinLock lock; // zero-initialised, no constructor needed
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

// Unprotected increments of a shared counter: the locks are what keeps the total exact (and what
// the thread sanitizer checks).
template <typename Lock>
void HammerCounter(Lock& lock)
{
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    long counter = 0;
    std::vector<Thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i)
            {
                lock.Lock();
                ++counter;
                lock.Unlock();
            }
        });
    // All threads must be joined before the plain counter is read. With 4 threads of 20000
    // increments the total is 80000, and an update lost to a race would leave it lower.
    for (Thread& thread : threads)
        thread.Join();
    EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

TEST(LockTest, LocksMakeIncrementsExclusive)
{
    SpinLock spin;
    HammerCounter(spin);
    Mutex mutex;
    HammerCounter(mutex);
}

TEST(ConditionVariableTest, HandsValuesBackAndForthWithoutLosingWakeUps)
{
    Mutex mutex;
    ConditionVariable changed;
    int value = 0; // even: the main thread's turn, odd: the helper's
    constexpr int kRounds = 2000;

    // The two threads take turns by parity: the main thread turns 0 into 1 and waits, then the
    // helper turns 1 into 2 and wakes it. Each changes the value under the mutex, so a waiter
    // either sees the new value or is already waiting when the notification comes.
    Thread helper([&] {
        for (int round = 0; round < kRounds; ++round)
        {
            mutex.Lock();
            // A loop, not an if, because a wait may end without the value having changed. Wait
            // gives up the mutex while sleeping, which lets the other side take its turn.
            while (value % 2 == 0)
                changed.Wait(mutex);
            ++value;
            changed.NotifyOne();
            mutex.Unlock();
        }
    });
    for (int round = 0; round < kRounds; ++round)
    {
        mutex.Lock();
        ++value;
        changed.NotifyAll();
        while (value % 2 == 1)
            changed.Wait(mutex);
        mutex.Unlock();
    }
    helper.Join();
    // Each round adds one from each side, so 2000 rounds end at 4000.
    EXPECT_EQ(value, 2 * kRounds);
}
