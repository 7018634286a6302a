// Test support for the container, callable and shared-object tests: an allocator that counts and
// records what it hands out (and can be told to refuse), and an element type that counts its
// constructions and destructions.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>

namespace test {

class CountingAllocator final : public foundation::core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        if (refuse)
            return nullptr;
        ++allocations;
        lastSize = size;
        lastAlignment = alignment;
        return foundation::core::DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override
    {
        if (ptr)
            ++frees;
        foundation::core::DefaultAllocator().Free(ptr);
    }
    int Live() const { return allocations - frees; }

    int allocations = 0;
    int frees = 0;
    uint64_t lastSize = 0;
    uint64_t lastAlignment = 0;
    bool refuse = false;
};

// Not bytewise relocatable as far as the containers can tell: exercises the element-wise paths.
struct Tracked
{
    static inline int live = 0;
    int value = 0;
    Tracked(int v = 0) : value(v) { ++live; }
    Tracked(const Tracked& other) : value(other.value) { ++live; }
    Tracked(Tracked&& other) noexcept : value(other.value)
    {
        other.value = -1;
        ++live;
    }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&& other) noexcept
    {
        value = other.value;
        other.value = -1;
        return *this;
    }
    ~Tracked() { --live; }
    bool operator==(const Tracked& other) const { return value == other.value; }
};

} // namespace test
