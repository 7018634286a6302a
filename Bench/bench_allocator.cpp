// Allocation cost of the engine's allocators against the C heap they sit on.
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Memory/MemoryTag.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace foundation::core;

// Each iteration pairs one 64-byte allocation with its free, so the block never outlives the
// iteration. The same size goes through malloc, the default allocator and a tagged allocator over
// it, so row differences show each layer's cost.
static void Malloc_AllocFree(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* p = std::malloc(64);
        // Without this the compiler may drop the unused malloc/free pair.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(Malloc_AllocFree);

static void SystemAllocator_AllocFree(benchmark::State& state)
{
    IAllocator& heap = DefaultAllocator();
    for (auto _ : state)
    {
        void* p = heap.Allocate(64, 8);
        benchmark::DoNotOptimize(p);
        heap.Free(p);
    }
}
BENCHMARK(SystemAllocator_AllocFree);

static void TaggedAllocator_AllocFree(benchmark::State& state)
{
    // Built before the loop, so registering the tag is not timed.
    TaggedAllocator tagged(DefaultAllocator(), RegisterMemoryTag("Bench"));
    for (auto _ : state)
    {
        void* p = tagged.Allocate(64, 8);
        benchmark::DoNotOptimize(p);
        tagged.Free(p);
    }
}
// Runs with 1, 2, 4 and 8 threads, each constructing its own wrapper over the shared default
// allocator.
BENCHMARK(TaggedAllocator_AllocFree)->ThreadRange(1, 8);

BENCHMARK_MAIN();
