/*
 * Replaces the program's C allocation functions with ones that keep tallies and forward to the C
 * library. Request sizes go to per-thread counters and a process-wide count, while the sizes of
 * live blocks go to one shared total and its peak, because a block may be freed on a different
 * thread from the one that made it. A block joins that total after it is allocated and leaves it
 * before it is released.
 */
#include "AllocationCount.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>

namespace {
thread_local uint64_t t_allocations = 0;
thread_local uint64_t t_largest = 0;
thread_local uint64_t t_bytes = 0;

std::atomic<uint64_t> g_processAllocations{0};

// Called only by the replacement functions, which are compiled out when
// ENGINE_TEST_COUNTS_ALLOCATIONS is 0.
[[maybe_unused]] void Count(uint64_t bytes) noexcept
{
    g_processAllocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    t_bytes += bytes;
    if (bytes > t_largest)
        t_largest = bytes;
}

std::atomic<int64_t> g_heapLive{0};
std::atomic<int64_t> g_heapPeak{0};

[[maybe_unused]] void Live(void* block) noexcept
{
    if (!block)
        return;
    // Adds the usable size rather than the requested one, because Dead has only the pointer from
    // which to work out the amount to subtract.
    const int64_t now = g_heapLive += int64_t(malloc_usable_size(block));
    int64_t seen = g_heapPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so a higher peak from another thread is kept: with now =
    // 150 and seen = 120, a concurrent 200 fails the exchange and ends the loop.
    while (now > seen && !g_heapPeak.compare_exchange_weak(seen, now, std::memory_order_relaxed))
    {
    }
}

[[maybe_unused]] void Dead(void* block) noexcept
{
    if (block)
        g_heapLive -= int64_t(malloc_usable_size(block));
}
} // namespace

namespace test {
uint64_t ThreadAllocations() noexcept { return t_allocations; }
uint64_t LargestThreadAllocation() noexcept { return t_largest; }
uint64_t ThreadAllocatedBytes() noexcept { return t_bytes; }
uint64_t ProcessAllocations() noexcept { return g_processAllocations.load(std::memory_order_relaxed); }
void ResetLargestThreadAllocation() noexcept { t_largest = 0; }
int64_t HeapLiveBytes() noexcept { return g_heapLive.load(); }
int64_t HeapPeakBytes() noexcept { return g_heapPeak.load(); }
void ResetHeapPeak() noexcept { g_heapPeak = g_heapLive.load(); }
} // namespace test

#if ENGINE_TEST_COUNTS_ALLOCATIONS
// The program's own definitions take the place of the C library's and forward to its internal
// entry points, so every allocation, whoever makes it, passes through here.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(size_t size) noexcept
{
    Count(size);
    void* block = __libc_malloc(size);
    Live(block);
    return block;
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    Count(size);
    void* block = __libc_memalign(alignment, size);
    Live(block);
    return block;
}
extern "C" void* calloc(size_t count, size_t size) noexcept
{
    Count(uint64_t(count) * size);
    void* block = __libc_calloc(count, size);
    Live(block);
    return block;
}
extern "C" void* realloc(void* block, size_t size) noexcept
{
    Count(size);
    // The old size has to be read first, since a successful realloc may already have released the
    // block.
    Dead(block);
    void* moved = __libc_realloc(block, size);
    // A failed realloc leaves the old block alive; a zero size frees it.
    Live(moved ? moved : (size != 0 ? block : nullptr));
    return moved;
}
// These two only keep the live bytes exact: the allocation count has never included them.
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    Live(block);
    *out = block;
    return 0;
}
extern "C" void* memalign(size_t alignment, size_t size) noexcept
{
    void* block = __libc_memalign(alignment, size);
    Live(block);
    return block;
}
extern "C" void free(void* block) noexcept
{
    // The size can only be read while the block is still allocated.
    Dead(block);
    __libc_free(block);
}
#endif
