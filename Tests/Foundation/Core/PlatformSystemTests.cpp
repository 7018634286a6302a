/*
 * Checks the process-level sys services on Linux: clock, sleep, processor counts, pages, entropy,
 * environment and paths, several of them against what libc itself reports. Some tests change state
 * shared by the process or thread, namely environment variables, a signal handler and the affinity
 * mask, and put it back before they end. The string getters mostly share one convention: they
 * return the full length of the value and write as much as fits, with a terminator, so a result
 * not smaller than the capacity means the text was cut.
 */
#include "Foundation/Core/Platform/System.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

using namespace foundation::core;

namespace {

// Sets or unsets one environment variable for the scope of a test and restores it afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied before anything changes, because the pointer from getenv may
        // become invalid once setenv or unsetenv runs.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // An unset variable and one set to the empty string are different states, so the
        // destructor goes by whether a value was stored, not by whether it is empty.
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace

TEST(PlatformClock, TicksAreNanosecondsAndSleepWaitsTheWholeTime)
{
    EXPECT_EQ(sys::GetTickFrequency(), 1000000000u);
    const uint64_t before = sys::GetTicks();
    sys::SleepMilliseconds(20);
    const uint64_t after = sys::GetTicks();
    // 20 ms is 20,000,000 ticks of one nanosecond, and sleeping even slightly less is a failure.
    // The upper limit of two seconds is loose enough for a busy machine yet still catches a wrong
    // unit.
    EXPECT_GE(after - before, 20000000u);
    EXPECT_LT(after - before, 2000000000u);
}

TEST(PlatformClock, SleepResumesAfterASignalInterruptsIt)
{
    // Without SA_RESTART the signal really interrupts the sleep.
    struct sigaction action{};
    struct sigaction previous{};
    // The empty handler is needed because the default action of SIGUSR1 ends the process.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    const pthread_t sleeper = ::pthread_self();
    // The signals go out after roughly 10, 20 and 30 ms, well inside the 80 ms sleep. A sleep that
    // gave up on the first one would last only about 10 ms.
    std::thread interrupter([sleeper] {
        for (int i = 0; i < 3; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::pthread_kill(sleeper, SIGUSR1);
        }
    });
    const uint64_t before = sys::GetTicks();
    sys::SleepMilliseconds(80);
    const uint64_t elapsed = sys::GetTicks() - before;
    // The thread must be finished before the earlier handler is restored; a signal arriving after
    // that could end the test process.
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(elapsed, 80000000u);
}

// Quotas of the cgroup files, rounded up to whole processors; none for "no quota" values.
TEST(PlatformCores, QuotaCoresRoundUpAndNoQuotaIsZero)
{
    // 150000 of 100000 is one and a half processors and becomes 2, and a quota of 1 still gives 1.
    // A quota of -1 or 0, or a period of 0, gives 0. The last row exceeds 32 bits and must stop at
    // UINT32_MAX instead of wrapping.
    const struct
    {
        int64_t quota, period;
        uint32_t cores;
    } kCases[] = {
        {100000, 100000, 1}, {150000, 100000, 2}, {200000, 100000, 2}, {1, 100000, 1},
        {-1, 100000, 0},     {0, 100000, 0},      {100000, 0, 0},      {INT64_MAX / 2, 1, UINT32_MAX},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(sys::QuotaCores(c.quota, c.period), c.cores) << c.quota << "/" << c.period;
}

// The usable count follows the thread's affinity mask, as taskset sets it: pinned to one of its
// processors, the process may use one.
TEST(PlatformCores, UsableCoresFollowTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(original), &original), 0);
    const uint32_t usable = sys::UsableCoreCount();
    EXPECT_GE(usable, 1u);
    // At most, not equal: a cgroup quota can make the usable count smaller than the mask.
    EXPECT_LE(usable, uint32_t(CPU_COUNT(&original)));
    EXPECT_LE(usable, sys::LogicalCoreCount());
    // Finds the lowest processor in the current mask. Processor 0 cannot be assumed, since the
    // tests may themselves run under a mask that excludes it.
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &original))
        ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(sys::UsableCoreCount(), 1u);
    // Restores the mask before the last check, which also shows that the count is worked out
    // afresh and not remembered from the pinned state.
    ASSERT_EQ(::sched_setaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(sys::UsableCoreCount(), usable);
}

TEST(PlatformMemory, PagesAndProcessFacts)
{
    EXPECT_GE(sys::LogicalCoreCount(), 1u);
    EXPECT_EQ(sys::PageSize(), size_t(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(sys::ProcessId(), int64_t(::getpid()));

    EXPECT_EQ(sys::PageAllocate(0), nullptr);
    const size_t size = 3 * sys::PageSize();
    auto* pages = static_cast<unsigned char*>(sys::PageAllocate(size));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages[0], 0);
    // Writing the very last byte shows that the whole three-page range is writable, not just its
    // first page.
    pages[size - 1] = 0xAB;
    sys::PageFree(pages, size);
    sys::PageFree(nullptr, size);
}

TEST(PlatformEntropy, FillsBuffersLongerThanOneChunk)
{
    EXPECT_TRUE(sys::FillEntropy(nullptr, 0));
    unsigned char a[600] = {};
    unsigned char b[600] = {};
    ASSERT_TRUE(sys::FillEntropy(a, sizeof(a)));
    ASSERT_TRUE(sys::FillEntropy(b, sizeof(b)));
    // Two independent fills of 600 random bytes are practically never equal, so a match means the
    // buffers were not really filled.
    EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
    // The last chunk (88 bytes) must be filled too, not just the first two full ones.
    int zeros = 0;
    // 600 bytes are two chunks of 256 and one of 88. Random data has about 88/256 zeros in that
    // tail, less than one on average, while an unfilled tail would have 88, so the limit of 20
    // separates the two clearly.
    for (size_t i = 512; i < 600; ++i)
        zeros += a[i] == 0;
    EXPECT_LT(zeros, 20);
}

TEST(PlatformEnvironment, ValueFollowsTheOutputConvention)
{
    ScopedEnv value("ENGINE_TEST_VALUE", "abcdefgh");
    ScopedEnv empty("ENGINE_TEST_EMPTY", "");
    ScopedEnv unset("ENGINE_TEST_UNSET", nullptr);

    char small[4] = {'x', 'x', 'x', 'x'};
    // The result is the full length, 8, although only three characters and the terminator fit. A
    // null buffer with capacity 0 can therefore be used to measure.
    EXPECT_EQ(sys::GetEnvironmentVariable("ENGINE_TEST_VALUE", small, sizeof(small)), 8u);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(sys::GetEnvironmentVariable("ENGINE_TEST_VALUE", nullptr, 0), 8u);

    char big[16];
    EXPECT_EQ(sys::GetEnvironmentVariable("ENGINE_TEST_VALUE", big, sizeof(big)), 8u);
    EXPECT_STREQ(big, "abcdefgh");
    // An empty and an unset variable both give 0, so a caller cannot tell them apart by the
    // result.
    EXPECT_EQ(sys::GetEnvironmentVariable("ENGINE_TEST_EMPTY", big, sizeof(big)), 0u);
    EXPECT_EQ(sys::GetEnvironmentVariable("ENGINE_TEST_UNSET", big, sizeof(big)), 0u);
}

TEST(PlatformEnvironment, UserDataDirectoryPrefersXdgThenHome)
{
    struct Case
    {
        const char* xdg;
        const char* home;
        const char* expected; // null: nothing found
    };
    // An empty XDG_DATA_HOME counts as unset and falls through to HOME. An empty HOME counts as
    // nothing found, and the buffer is then left alone.
    const Case cases[] = {
        {"/data/xdg", "/home/u", "/data/xdg"},
        {"", "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {nullptr, "", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        char buffer[64] = "untouched";
        const size_t length = sys::GetUserDataDirectory(buffer, sizeof(buffer));
        if (c.expected == nullptr)
        {
            EXPECT_EQ(length, 0u);
            EXPECT_STREQ(buffer, "untouched");
        }
        else
        {
            EXPECT_EQ(length, std::strlen(c.expected));
            EXPECT_STREQ(buffer, c.expected);
        }
    }

    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    // Seven characters and the terminator fill these 8 bytes, so the 20-character path is cut to
    // "/home/u" while its full length is still returned.
    char small[8];
    EXPECT_EQ(sys::GetUserDataDirectory(small, sizeof(small)), std::strlen("/home/u/.local/share"));
    EXPECT_STREQ(small, "/home/u");
}

TEST(PlatformPaths, ExecutableAndWorkingDirectory)
{
    EXPECT_STREQ(sys::GetHostPlatformName(), "Linux64");
    EXPECT_STREQ(sys::ExecutableExtension(), "");

    char path[4096];
    const size_t length = sys::GetExecutablePath(path, sizeof(path));
    ASSERT_GT(length, 0u);
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(std::string(path).find("foundation_core_tests"), std::string::npos);

    // The checked form reports the full length when cut; the direct form cannot.
    char small[5];
    EXPECT_EQ(sys::GetExecutablePath(small, sizeof(small)), length);
    EXPECT_EQ(std::string(small), std::string(path, 4));
    // ExecutablePath returns the number of characters it copied, here 4, so its result alone does
    // not reveal that the path was cut.
    EXPECT_EQ(sys::ExecutablePath(small, sizeof(small)), 4u);
    EXPECT_EQ(std::string(small), std::string(path, 4));
    EXPECT_EQ(sys::ExecutablePath(path, sizeof(path)), length);
    EXPECT_EQ(sys::ExecutablePath(small, 0), 0u);

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    char got[4096];
    EXPECT_EQ(sys::GetCurrentDirectory(got, sizeof(got)), std::strlen(cwd));
    EXPECT_STREQ(got, cwd);
}

TEST(PlatformPaths, NormalizePathSeparators)
{
    struct Case
    {
        const char* source;
        size_t capacity;
        const char* expected; // null: refused, buffer untouched
    };
    // The converted text has 5 characters and needs 6 bytes with its terminator: capacity 6 is
    // just enough and 5 is refused outright, with no partial copy. Capacities here must not exceed
    // the 16-byte buffer below.
    const Case cases[] = {
        {"a\\b\\c", 16, "a/b/c"},
        {"a\\b\\c", 6, "a/b/c"},
        {"a\\b\\c", 5, nullptr},
        {"", 16, nullptr},
        {nullptr, 16, nullptr},
        {"abc", 0, nullptr},
    };
    for (const Case& c : cases)
    {
        char buffer[16] = "untouched";
        const bool ok = sys::NormalizePathSeparators(c.source, buffer, c.capacity);
        EXPECT_EQ(ok, c.expected != nullptr) << (c.source ? c.source : "(null)") << " " << c.capacity;
        EXPECT_STREQ(buffer, c.expected ? c.expected : "untouched");
    }
    EXPECT_FALSE(sys::NormalizePathSeparators("a", nullptr, 4));
}

TEST(PlatformPaths, FileManagerOpenerRefusesWhatCouldReadAsAnOption)
{
    // None of these starts with a slash, which is what they have in common. The cast gives the
    // null entry the same type as the literals; a bare nullptr would keep the list from having one
    // element type.
    for (const char* path : {static_cast<const char*>(nullptr), "", "relative/dir", "-h", "--help", "./x"})
        EXPECT_FALSE(sys::OpenPathInFileManager(path)) << (path ? path : "(null)");
}
