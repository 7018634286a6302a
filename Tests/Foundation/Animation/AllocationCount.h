// Counts the C heap's allocations made on the calling thread, so a test can show that a hot path
// makes none. Builds with a sanitizer keep the sanitizer's own allocator: there the count does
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

} // namespace test
