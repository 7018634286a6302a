// Counts the C heap's allocations made on the calling thread and the largest one asked for, so a
// test can show that a hot path makes none or that a reader never sizes a block from a claimed
// count. A suite that uses it adds AllocationCount.cpp to its sources (it replaces the C
// library's allocation functions for the whole program). Builds with a sanitizer keep the sanitizer's own allocator: there the count does
// not move and ENGINE_TEST_COUNTS_ALLOCATIONS is 0.
#pragma once

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ENGINE_TEST_COUNTS_ALLOCATIONS 0
#else
#define ENGINE_TEST_COUNTS_ALLOCATIONS 1
#endif

namespace test {

uint64_t ThreadAllocations() noexcept;
// The same over every thread of the process, the graphics driver's and the job workers' included.
uint64_t ProcessAllocations() noexcept;
// The bytes those allocations asked for.
uint64_t ThreadAllocatedBytes() noexcept;
// The largest block asked for on this thread since the last reset.
uint64_t LargestThreadAllocation() noexcept;
void ResetLargestThreadAllocation() noexcept;

// The C heap's live bytes across every thread (as the heap rounds each block), and their highest
// value since the last reset, so a test can bound what a load costs at its peak, not only what
// it keeps. A block freed on another thread than the one that made it still counts once.
int64_t HeapLiveBytes() noexcept;
int64_t HeapPeakBytes() noexcept;
void ResetHeapPeak() noexcept; // the peak becomes the live bytes now

} // namespace test
