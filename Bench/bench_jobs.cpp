// The job pool against oneTBB and a serial loop: a parallel loop over many cheap items, one over few
// expensive items, and the cost of a job that does nothing. The same <Case> name means the same work.
#include "Foundation/Core/Threading/JobSystem.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <cmath>
#include <cstdint>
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

// One job (one task) per item, each doing nothing: the per-job cost of scheduling and running.
void JobSystemEmptyJobs(benchmark::State& state)
{
    for (auto _ : state)
        Pool().ParallelFor(kEmptyJobs, [](uint32_t i) { benchmark::DoNotOptimize(i); }, 1);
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
BENCHMARK(TbbEmptyJobs)->Name("Tbb/EmptyJobs")->UseRealTime();
BENCHMARK(SerialEmptyJobs)->Name("Serial/EmptyJobs")->UseRealTime();

BENCHMARK_MAIN();
