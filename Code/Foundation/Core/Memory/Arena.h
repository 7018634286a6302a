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

    void* Allocate(uint64_t size, uint64_t alignment) override;
    // Counts one block as returned; null does nothing. The memory is reused only after a rewind.
    void Free(void* ptr) override;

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
