// An allocator that counts the bytes it has handed out and not got back, for tests that show an
// object gives back everything it took.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>
#include <cstring>

namespace test {

class LiveBytesAllocator final : public foundation::core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        void* block = foundation::core::DefaultAllocator().Allocate(size + 16, alignment < 16 ? 16 : alignment);
        if (block == nullptr)
            return nullptr;
        std::memcpy(block, &size, sizeof size);
        live += size;
        return static_cast<char*>(block) + 16;
    }
    void Free(void* ptr) override
    {
        if (ptr == nullptr)
            return;
        char* block = static_cast<char*>(ptr) - 16;
        uint64_t size = 0;
        std::memcpy(&size, block, sizeof size);
        live -= size;
        foundation::core::DefaultAllocator().Free(block);
    }
    uint64_t live = 0;
};

} // namespace test
