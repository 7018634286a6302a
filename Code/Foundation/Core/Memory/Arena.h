// ArenaAllocator: a bump allocator for many small blocks that die together, such as the nodes of a
// parsed tree. Blocks come from chunks taken from a backing IAllocator; Free only counts the block
// as returned. The arena is shared: its owner and every block still out keep it alive, so a block
// that outlives the owner (a node moved to another tree, say) stays valid until it is freed.
//
// Lifecycle: Create makes an arena; the owner calls Release once instead of deleting it. While the
// owner holds it, the arena rewinds to its first chunk whenever no block is out, so repeated use
// reuses the same memory. Once released, the last Free (or Release itself, when nothing is out)
// gives every chunk back to the backing allocator. The backing allocator must outlive the arena.
//
// Threads: none. An arena, like the tree it serves, belongs to one thread at a time.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>

namespace foundation::core {

class ArenaAllocator final : public IAllocator
{
public:
    // Chunks start at `firstChunkSize` bytes and double up to kMaxChunkSize. Null when the backing
    // allocator gives no memory.
    static ArenaAllocator* Create(IAllocator& backing, uint64_t firstChunkSize = 16 * 1024);

    // Gives up the owner's hold; the arena may be gone when this returns.
    void Release();

    // Inline for callers that hold the arena by its own type (a parser making one block per node):
    // a block that fits the current chunk costs a few instructions; the rest goes out of line.
    // GCC 12 cannot tell the default allocator's type (it lives in a union), so it guesses that a
    // container's calls through it reach this override, inlines it, and warns that the arena's
    // members lie outside the default allocator's 8-byte object: a false -Warray-bounds in a
    // never-taken branch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        CORE_ASSERT(IsPowerOfTwo(alignment));
        if (m_current && size != 0 && alignment <= 16)
        {
            char* base = reinterpret_cast<char*>(m_current) + kChunkHeader;
            // Chunk bases are 16-aligned (see FindRoom), so offsets align like addresses.
            const uint64_t start = (m_offset + alignment - 1) & ~(alignment - 1);
            if (start <= m_current->size && size <= m_current->size - start)
            {
                m_offset = start + size;
                ++m_liveBlocks;
                Prefetch(base, size);
                return base + start;
            }
        }
        return AllocateSlow(size, alignment);
    }
#pragma GCC diagnostic pop
    // Counts one block as returned; null does nothing. The memory is reused only after a rewind.
    void Free(void* ptr) override;
    // Counts `count` blocks as returned at once, as Free on each would: for an owner that knows a
    // whole set of blocks dies together and needs nothing but their memory back.
    void FreeBlocks(uint64_t count);

    // Blocks handed out and not yet freed.
    uint64_t LiveBlocks() const noexcept { return m_liveBlocks; }

    static constexpr uint64_t kMaxChunkSize = 1024 * 1024;

private:
    struct Chunk
    {
        Chunk* next;
        uint64_t size; // usable bytes after the header
    };

    ArenaAllocator(IAllocator& backing, uint64_t firstChunkSize) noexcept;
    ~ArenaAllocator() override;
    static constexpr uint64_t kChunkHeader = 16;
    static constexpr uint64_t kPrefetchDistance = 2048;

    void* AllocateSlow(uint64_t size, uint64_t alignment);
    // Arena memory is written once, front to back, and is usually cold (a rewound arena was last
    // written a whole tree ago): asking for the lines a few blocks ahead of the block just handed
    // out (`size` bytes ending at the cursor) hides most store misses.
    void Prefetch(char* base, uint64_t size) const noexcept
    {
        const uint64_t ahead = m_offset + kPrefetchDistance;
        for (uint64_t line = (ahead - size + 63) & ~uint64_t(63); line < ahead && line < m_current->size; line += 64)
            __builtin_prefetch(base + line, 1, 3);
    }
    // Moves the cursor to a chunk with room for `size` bytes at `alignment`, adding one if needed.
    bool FindRoom(uint64_t size, uint64_t alignment);
    void Rewind() noexcept;
    void DestroySelf();

    IAllocator& m_backing;
    Chunk* m_first = nullptr;
    Chunk* m_current = nullptr;
    uint64_t m_offset = 0;
    uint64_t m_nextChunkSize;
    uint64_t m_liveBlocks = 0;
    bool m_owned = true;
};

} // namespace foundation::core
