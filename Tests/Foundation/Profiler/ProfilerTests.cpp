#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Core/Threading/Thread.h"
#include "Foundation/Profiler/Profiler.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace foundation;
using profiler::ProfileSample;
using profiler::Profiler;

namespace {

std::vector<std::string> Lines(const core::String& text)
{
    std::vector<std::string> lines;
    std::string current;
    for (char8_t ch : text)
    {
        if (ch == u8'\n')
        {
            lines.push_back(current);
            current.clear();
        }
        else
        {
            current.push_back(static_cast<char>(ch));
        }
    }
    EXPECT_TRUE(current.empty()) << "report does not end with a line feed";
    return lines;
}

// Matches `line` against literal pieces with one decimal number between each pair of neighbours
// (as the formatter prints doubles: digits, '.', exponent), and returns the numbers; empty and a
// test failure when the line does not match.
std::vector<double> MatchNumbers(const std::string& line, const std::vector<std::string>& pieces)
{
    std::vector<double> numbers;
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        if (line.compare(at, pieces[i].size(), pieces[i]) != 0)
        {
            ADD_FAILURE() << "line '" << line << "' lacks '" << pieces[i] << "' at " << at;
            return {};
        }
        at += pieces[i].size();
        if (i + 1 == pieces.size())
            break;
        const size_t end = line.find_first_not_of("0123456789.e+-", at);
        const std::string number = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        char* parsedEnd = nullptr;
        numbers.push_back(std::strtod(number.c_str(), &parsedEnd));
        if (number.empty() || *parsedEnd != 0)
        {
            ADD_FAILURE() << "line '" << line << "' has no number at " << at;
            return {};
        }
        at += number.size();
    }
    EXPECT_EQ(at, line.size()) << "line '" << line << "' goes on";
    return numbers;
}

// Checks one sample line and returns its milliseconds (-1 when it does not match).
double SampleLineMs(const std::string& line, const std::string& indent, const std::string& name, int thread)
{
    const std::vector<double> numbers = MatchNumbers(line, {indent + name + ": ", " ms [t" + std::to_string(thread) + "]"});
    return numbers.empty() ? -1.0 : numbers[0];
}

std::string SampleName(const ProfileSample& sample) { return sample.name ? sample.name : ""; }

// Waits without running jobs itself, so that every job of `pool` runs on one of its workers.
void AwaitOnWorkers(const core::Counter& counter)
{
    ASSERT_TRUE(test::WaitUntil([&] { return counter.Value() == 0; }, "the workers to finish their jobs"));
}

} // namespace

TEST(ProfilerTest, ReportBeforeAnyFrameShowsFrameZeroAndNoSamples)
{
    Profiler profiler;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(profiler.BuildReport().CStr())),
              "=== Profile: frame 0  0 ms (avg 0 ms)  0 samples ===\n");
    EXPECT_EQ(profiler.AverageFrameMs(), 0.0);
}

// Two frames of nested scopes on the frame thread and on a job worker; the report shows the last
// frame only, ordered by start, indented by depth, with the recording thread's id.
TEST(ProfilerTest, ReportOrdersNestedScopesOfAllThreadsByStart)
{
    Profiler profiler;
    core::JobSystem pool(core::DefaultAllocator(), 1);
    profiler.BeginFrame();
    profiler.BeginScope("earlier");
    profiler.EndScope();
    profiler.EndFrame();

    profiler.BeginFrame();
    profiler.BeginScope("update");
    core::Counter done(1);
    bool onWorker = false;
    pool.Schedule(pool.MakeJob(
        [&] {
            onWorker = core::JobSystem::WorkerSlot().pool == &pool;
            profiler.BeginScope("job");
            profiler.BeginScope("step");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            profiler.EndScope();
            profiler.EndScope();
        },
        &done));
    AwaitOnWorkers(done);
    pool.WaitForAll();
    EXPECT_TRUE(onWorker);
    profiler.BeginScope("render");
    profiler.EndScope();
    profiler.EndScope();
    profiler.EndFrame();

    const std::vector<std::string> lines = Lines(profiler.BuildReport());
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<double> header = MatchNumbers(lines[0], {"=== Profile: frame 1  ", " ms (avg ", " ms)  4 samples ==="});
    ASSERT_EQ(header.size(), 2u);
    const double frameMs = header[0];
    const double averageMs = header[1];

    const double update = SampleLineMs(lines[1], "  ", "update", 0);
    const double job = SampleLineMs(lines[2], "  ", "job", 1);
    const double step = SampleLineMs(lines[3], "    ", "step", 1);
    const double render = SampleLineMs(lines[4], "    ", "render", 0);

    // Milliseconds, not ticks or seconds: the worker slept 20 ms inside "step".
    EXPECT_GE(step, 20.0);
    EXPECT_LT(step, 10000.0);
    EXPECT_GE(job, step);
    EXPECT_GE(update, job + render);
    EXPECT_GE(frameMs, update);
    // The average covers both frames, the first of which was much shorter.
    EXPECT_LT(averageMs, frameMs);
    EXPECT_GT(averageMs, frameMs / 2.0 - 1.0);
    EXPECT_EQ(profiler.CompletedFrame().index, 1u);
}

TEST(ProfilerTest, EmptyStackRecordsNothingAndNullNamePrintsEmpty)
{
    Profiler profiler;
    profiler.EndScope();
    profiler.BeginScope(nullptr);
    profiler.EndScope();
    profiler.EndScope();
    profiler.EndFrame();
    const std::vector<std::string> lines = Lines(profiler.BuildReport());
    ASSERT_EQ(lines.size(), 2u);
    SampleLineMs(lines[1], "  ", "", 0);
}

// A scope still open at the frame end is dropped; its EndScope then closes nothing.
TEST(ProfilerTest, ScopeOpenAtFrameEndIsDropped)
{
    Profiler profiler;
    profiler.BeginScope("spans frames");
    profiler.EndFrame();
    profiler.EndScope();
    profiler.EndFrame();
    EXPECT_EQ(profiler.CompletedFrame().samples.Size(), 0u);
    EXPECT_EQ(profiler.CompletedFrame().index, 1u);
}

TEST(ProfilerTest, DisabledProfilerLeavesEveryRecordUnchanged)
{
    Profiler profiler;
    profiler.BeginScope("open before");
    profiler.SetEnabled(false);
    EXPECT_FALSE(profiler.Enabled());
    profiler.EndScope();            // would close "open before"
    profiler.BeginScope("ignored"); // would open a second scope
    profiler.BeginFrame();
    profiler.EndFrame();
    EXPECT_EQ(profiler.CompletedFrame().index, 0u);
    EXPECT_EQ(profiler.AverageFrameMs(), 0.0);

    profiler.SetEnabled(true);
    profiler.EndScope();
    profiler.EndFrame();
    ASSERT_EQ(profiler.CompletedFrame().samples.Size(), 1u);
    EXPECT_EQ(SampleName(profiler.CompletedFrame().samples[0]), "open before");
    EXPECT_EQ(profiler.CompletedFrame().index, 0u);
}

TEST(ProfilerTest, HistoryAveragesTheLastSixtyFourFrameTimes)
{
    struct Case
    {
        int pushes;
        double expected; // values 1, 2, ... pushes
    };
    for (const Case& c : {Case{3, 2.0}, Case{64, 32.5}, Case{70, 38.5}})
    {
        Profiler profiler;
        for (int i = 1; i <= c.pushes; ++i)
            profiler.PushHistory(static_cast<double>(i));
        EXPECT_DOUBLE_EQ(profiler.AverageFrameMs(), c.expected) << c.pushes << " pushes";
    }

    Profiler profiler;
    profiler.BeginFrame();
    profiler.EndFrame();
    EXPECT_DOUBLE_EQ(profiler.AverageFrameMs(), profiler.CompletedFrame().FrameMs());
}

// Every scope a worker closed before the frame ended is handed over exactly once.
TEST(ProfilerTest, WorkerScopesAreCollectedAtTheFrameEnd)
{
    constexpr int kWorkers = 4;
    constexpr int kScopes = 50;
    Profiler profiler;
    profiler.BeginScope("main");
    profiler.EndScope();
    std::vector<core::Thread> workers;
    for (int w = 0; w < kWorkers; ++w)
    {
        workers.emplace_back([&profiler] {
            for (int i = 0; i < kScopes; ++i)
            {
                profiler.BeginScope("work");
                profiler.EndScope();
            }
        });
    }
    for (core::Thread& worker : workers)
        worker.Join();
    profiler.EndFrame();

    const auto& samples = profiler.CompletedFrame().samples;
    ASSERT_EQ(samples.Size(), static_cast<uint64_t>(1 + kWorkers * kScopes));
    EXPECT_EQ(samples[0].threadId, 0u);
    std::vector<int> perThread(kWorkers + 1, 0);
    for (const ProfileSample& sample : samples)
    {
        ASSERT_LE(sample.threadId, static_cast<uint32_t>(kWorkers));
        ++perThread[sample.threadId];
    }
    for (int t = 1; t <= kWorkers; ++t)
        EXPECT_EQ(perThread[t], kScopes) << "thread " << t;

    profiler.EndFrame();
    EXPECT_EQ(profiler.CompletedFrame().samples.Size(), 0u);
}

// Workers (job workers, and plain threads) keep recording while the frame thread ends frame after
// frame: nothing is torn, nothing is counted twice, and the thread sanitizer sees no race.
TEST(ProfilerTest, WorkersRecordAcrossFrameBoundaries)
{
    constexpr int kWorkers = 4;
    constexpr int kIterations = 3000;
    for (const bool useJobs : {true, false})
    {
        Profiler profiler;
        std::atomic<int> running{kWorkers};
        auto record = [&profiler, &running] {
            for (int i = 0; i < kIterations; ++i)
            {
                profiler.BeginScope("outer");
                profiler.BeginScope("inner");
                profiler.EndScope();
                profiler.EndScope();
            }
            running.fetch_sub(1);
        };
        core::JobSystem pool(core::DefaultAllocator(), kWorkers);
        std::vector<core::Thread> threads;
        for (int w = 0; w < kWorkers; ++w)
        {
            if (useJobs)
                pool.Schedule(pool.MakeJob(record, nullptr));
            else
                threads.emplace_back(record);
        }

        uint64_t collected = 0;
        uint64_t frames = 0;
        auto collect = [&] {
            profiler.BeginFrame();
            profiler.EndFrame();
            ++frames;
            for (const ProfileSample& sample : profiler.CompletedFrame().samples)
            {
                const std::string name = SampleName(sample);
                ASSERT_TRUE(name == "outer" || name == "inner") << name;
                ASSERT_LE(sample.depth, name == "inner" ? 1u : 0u);
                ASSERT_LT(sample.threadId, static_cast<uint32_t>(kWorkers));
            }
            collected += profiler.CompletedFrame().samples.Size();
            ASSERT_FALSE(profiler.BuildReport().IsEmpty());
        };
        while (running.load() > 0)
            collect();
        for (core::Thread& thread : threads)
            thread.Join();
        pool.WaitForAll();
        collect();

        EXPECT_GT(collected, 0u) << (useJobs ? "jobs" : "threads");
        EXPECT_LE(collected, static_cast<uint64_t>(2 * kWorkers * kIterations));
        EXPECT_EQ(profiler.CompletedFrame().index + 1, frames);
    }
}

// A thread that records into two profilers in turn keeps one record (and one id) in each.
TEST(ProfilerTest, ThreadKeepsItsRecordWhenSwitchingProfilers)
{
    Profiler first;
    Profiler second;
    core::Thread other([&first] {
        first.BeginScope("other");
        first.EndScope();
    });
    other.Join();
    first.BeginScope("outer");
    second.BeginScope("elsewhere");
    first.EndScope();
    second.EndScope();
    first.EndFrame();
    second.EndFrame();

    ASSERT_EQ(first.CompletedFrame().samples.Size(), 2u);
    EXPECT_EQ(SampleName(first.CompletedFrame().samples[1]), "outer");
    EXPECT_EQ(first.CompletedFrame().samples[1].threadId, 1u);
    ASSERT_EQ(second.CompletedFrame().samples.Size(), 1u);
    EXPECT_EQ(second.CompletedFrame().samples[0].threadId, 0u);
}

// ScopedProfile records into the process profiler, and closes only the scope it opened itself.
TEST(ProfilerTest, ScopedProfileClosesOnlyItsOwnScope)
{
    Profiler& global = Profiler::Get();
    EXPECT_EQ(&global, &Profiler::Get());
    global.EndFrame();
    {
        profiler::ScopedProfile scope("scoped");
    }
    global.EndFrame();
    ASSERT_EQ(global.CompletedFrame().samples.Size(), 1u);
    EXPECT_EQ(SampleName(global.CompletedFrame().samples[0]), "scoped");

    global.SetEnabled(false);
    {
        profiler::ScopedProfile scope("not opened");
        global.SetEnabled(true);
        global.BeginScope("outer");
    }
    global.BeginScope("inner");
    global.EndScope();
    global.EndScope();
    global.EndFrame();
    const auto& samples = global.CompletedFrame().samples;
    ASSERT_EQ(samples.Size(), 2u);
    EXPECT_EQ(SampleName(samples[0]), "inner");
    EXPECT_EQ(samples[0].depth, 1u); // "outer" was still open
    EXPECT_EQ(SampleName(samples[1]), "outer");
}
