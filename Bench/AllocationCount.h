// What a benchmark counts allocations with: an allocator that counts the blocks it hands out, and
// (in the one file of a benchmark program that defines BENCH_COUNT_GLOBAL_NEW before including
// this) a global operator new that counts every call in `g_news`; with BENCH_COUNT_ALIGNED_ALLOC as
// well, aligned_alloc (what the default allocator draws from) counts there too.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

class CountingAllocator final : public foundation::core::IAllocator
{
public:
    // GCC 12 cannot tell the default allocator's type (it lives in a union), so it guesses that
    // calls through it reach this override, inlines it, and warns that `allocations` lies outside
    // the default allocator's 8-byte object: a false -Warray-bounds in a never-taken branch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        ++allocations;
        return foundation::core::DefaultAllocator().Allocate(size, alignment);
    }
#pragma GCC diagnostic pop
    void Free(void* ptr) override { foundation::core::DefaultAllocator().Free(ptr); }
    uint64_t allocations = 0;
};

inline std::atomic<uint64_t> g_news{0};

} // namespace bench

#ifdef BENCH_COUNT_GLOBAL_NEW
void* operator new(std::size_t size)
{
    bench::g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

#ifdef BENCH_COUNT_ALIGNED_ALLOC
// The default allocator draws from aligned_alloc: count it with operator new.
extern "C" void* __libc_memalign(size_t alignment, size_t size);
extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    bench::g_news.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
#endif
