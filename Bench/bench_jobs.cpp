// The job pool against oneTBB and a serial loop: a parallel loop over many cheap items, one over few
// expensive items, and the cost of a job that does nothing. The same <Case> name means the same work.
#include "Foundation/Core/Threading/JobSystem.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

using namespace foundation::core;

namespace {

constexpr uint32_t kCheapCount = 1u << 20;
constexpr uint32_t kExpensiveCount = 1000;
constexpr uint32_t kEmptyJobs = 10000;

JobSystem& Pool()
{
    static JobSystem* pool = new JobSystem(DefaultAllocator(), 0); // one worker per core minus one
    return *pool;
}

std::vector<float>& Input()
{
    static std::vector<float> data = [] {
        std::vector<float> values(kCheapCount);
        for (uint32_t i = 0; i < kCheapCount; ++i)
            values[i] = static_cast<float>(i % 1024) * 0.5f;
        return values;
    }();
    return data;
}

inline void Cheap(const std::vector<float>& in, std::vector<float>& out, uint32_t i) { out[i] = in[i] * 1.5f + 2.0f; }

// About 20 microseconds of dependent floating-point work.
inline double Expensive(uint32_t i)
{
    double x = 1.0 + i * 1e-6;
    for (int k = 0; k < 4000; ++k)
        x = std::sqrt(x * 1.0000001 + 0.5);
    return x;
}

void JobSystemCheap(benchmark::State& state)
{
    const std::vector<float>& in = Input();
    std::vector<float> out(kCheapCount);
    for (auto _ : state)
    {
        Pool().ParallelFor(kCheapCount, [&](uint32_t i) { Cheap(in, out, i); }, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCheapCount);
}

void TbbCheap(benchmark::State& state)
{
    const std::vector<float>& in = Input();
    std::vector<float> out(kCheapCount);
    for (auto _ : state)
    {
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, kCheapCount), [&](const tbb::blocked_range<uint32_t>& r) {
            for (uint32_t i = r.begin(); i != r.end(); ++i)
                Cheap(in, out, i);
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCheapCount);
}

void SerialCheap(benchmark::State& state)
{
    const std::vector<float>& in = Input();
    std::vector<float> out(kCheapCount);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kCheapCount; ++i)
            Cheap(in, out, i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCheapCount);
}

void JobSystemExpensive(benchmark::State& state)
{
    std::vector<double> out(kExpensiveCount);
    for (auto _ : state)
    {
        Pool().ParallelFor(kExpensiveCount, [&](uint32_t i) { out[i] = Expensive(i); }, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kExpensiveCount);
}

void TbbExpensive(benchmark::State& state)
{
    std::vector<double> out(kExpensiveCount);
    for (auto _ : state)
    {
        tbb::parallel_for(tbb::blocked_range<uint32_t>(0, kExpensiveCount, 1),
                          [&](const tbb::blocked_range<uint32_t>& r) {
                              for (uint32_t i = r.begin(); i != r.end(); ++i)
                                  out[i] = Expensive(i);
                          });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kExpensiveCount);
}

void SerialExpensive(benchmark::State& state)
{
    std::vector<double> out(kExpensiveCount);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kExpensiveCount; ++i)
            out[i] = Expensive(i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kExpensiveCount);
}

// Runs `work` as a job on one of the pool's workers and returns when it is done. The calling thread
// only watches: with Wait it would take the job itself and `work` would schedule as an outsider.
template <typename Work>
void RunOnWorker(JobSystem& pool, Work&& work)
{
    Counter done(1);
    pool.Schedule(pool.MakeJob(std::forward<Work>(work), &done));
    while (done.Value() != 0)
        pool.YieldThread();
    pool.Wait(done);
}

void EmptyParallelFor(JobSystem& pool)
{
    pool.ParallelFor(kEmptyJobs, [](uint32_t i) { benchmark::DoNotOptimize(i); }, 1);
}

// One job (one task) per item, each doing nothing: the per-job cost of scheduling and running.
void JobSystemEmptyJobs(benchmark::State& state)
{
    for (auto _ : state)
        EmptyParallelFor(Pool());
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
}

// The EmptyJobs work scheduled by a worker: every job goes to that worker's own queue, and the
// other workers and the watching thread steal them one by one from its front.
void JobSystemEmptyJobsFromWorker(benchmark::State& state)
{
    JobSystem& pool = Pool();
    for (auto _ : state)
        RunOnWorker(pool, [&pool] { EmptyParallelFor(pool); });
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
}

// The same on a pool of one worker, which schedules and then runs every job itself: the cost of a
// job with no hand-over between cores (context allocation, queue, counter), for comparison.
void JobSystemEmptyJobsOneWorker(benchmark::State& state)
{
    static JobSystem* single = new JobSystem(DefaultAllocator(), 1);
    for (auto _ : state)
        RunOnWorker(*single, [] { EmptyParallelFor(*single); });
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
}

void TbbEmptyJobs(benchmark::State& state)
{
    for (auto _ : state)
        tbb::parallel_for(
            tbb::blocked_range<uint32_t>(0, kEmptyJobs, 1),
            [](const tbb::blocked_range<uint32_t>& r) {
                for (uint32_t i = r.begin(); i != r.end(); ++i)
                    benchmark::DoNotOptimize(i);
            },
            tbb::simple_partitioner());
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
}

void SerialEmptyJobs(benchmark::State& state)
{
    for (auto _ : state)
        for (uint32_t i = 0; i < kEmptyJobs; ++i)
            benchmark::DoNotOptimize(i);
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
}

} // namespace

BENCHMARK(JobSystemCheap)->Name("JobSystem/ParallelForCheap")->UseRealTime();
BENCHMARK(TbbCheap)->Name("Tbb/ParallelForCheap")->UseRealTime();
BENCHMARK(SerialCheap)->Name("Serial/ParallelForCheap")->UseRealTime();
BENCHMARK(JobSystemExpensive)->Name("JobSystem/ParallelForExpensive")->UseRealTime();
BENCHMARK(TbbExpensive)->Name("Tbb/ParallelForExpensive")->UseRealTime();
BENCHMARK(SerialExpensive)->Name("Serial/ParallelForExpensive")->UseRealTime();
BENCHMARK(JobSystemEmptyJobs)->Name("JobSystem/EmptyJobs")->UseRealTime();
BENCHMARK(JobSystemEmptyJobsFromWorker)->Name("JobSystem/EmptyJobsFromWorker")->UseRealTime();
BENCHMARK(JobSystemEmptyJobsOneWorker)->Name("JobSystem/EmptyJobsOneWorker")->UseRealTime();
BENCHMARK(TbbEmptyJobs)->Name("Tbb/EmptyJobs")->UseRealTime();
BENCHMARK(SerialEmptyJobs)->Name("Serial/EmptyJobs")->UseRealTime();

BENCHMARK_MAIN();
