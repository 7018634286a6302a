#include "AllocationCount.h"

#include <cstddef>
#include <cstdlib>

namespace {
thread_local uint64_t t_allocations = 0;
thread_local uint64_t t_largest = 0;
thread_local uint64_t t_bytes = 0;

[[maybe_unused]] void Count(uint64_t bytes) noexcept
{
    ++t_allocations;
    t_bytes += bytes;
    if (bytes > t_largest)
        t_largest = bytes;
}
} // namespace

namespace test {
uint64_t ThreadAllocations() noexcept { return t_allocations; }
uint64_t LargestThreadAllocation() noexcept { return t_largest; }
uint64_t ThreadAllocatedBytes() noexcept { return t_bytes; }
void ResetLargestThreadAllocation() noexcept { t_largest = 0; }
} // namespace test

#if ENGINE_TEST_COUNTS_ALLOCATIONS
// The program's own definitions take the place of the C library's and forward to its internal
// entry points, so every allocation, whoever makes it, passes through here.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

extern "C" void* malloc(size_t size) noexcept
{
    Count(size);
    return __libc_malloc(size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    Count(size);
    return __libc_memalign(alignment, size);
}
extern "C" void* calloc(size_t count, size_t size) noexcept
{
    Count(uint64_t(count) * size);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) noexcept
{
    Count(size);
    return __libc_realloc(block, size);
}
#endif
