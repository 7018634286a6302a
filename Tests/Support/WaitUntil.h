// Test support: waiting for something another party does (a window system applying a change, a
// worker thread, a child process, a socket peer). A test waits for the event itself, never for a
// number of frames or attempts: how many of those an effect takes depends on how loaded the
// machine is. The limit is in seconds and generous; reaching it fails with what did not happen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace test {

// Long enough for a machine loaded by parallel builds and sanitizers; short enough that a lost
// event still fails well inside the test runner's own time limit.
inline constexpr double kEventSeconds = 30.0;

// Calls `done` until it returns true or `seconds` have passed, pausing `pause` between calls.
// `done` may do the work that lets the event arrive (pump window events, run a frame). Use as
// ASSERT_TRUE(test::WaitUntil(...)) so a timeout names `what` and how long was waited.
template <class Predicate>
::testing::AssertionResult WaitUntil(Predicate&& done, double seconds, const char* what,
                                     std::chrono::microseconds pause = std::chrono::milliseconds(2))
{
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(seconds);
    for (;;)
    {
        if (done())
            return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() - start >= limit)
            return ::testing::AssertionFailure() << "waited " << seconds << " s for " << what << ", in vain";
        std::this_thread::sleep_for(pause);
    }
}

template <class Predicate>
::testing::AssertionResult WaitUntil(Predicate&& done, const char* what)
{
    return WaitUntil(static_cast<Predicate&&>(done), kEventSeconds, what);
}

} // namespace test
