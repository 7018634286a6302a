/*
 * Serves blocks by moving a cursor through a linked list of chunks, and counts the blocks still
 * out instead of tracking them one by one. AllocateSlow takes the requests that the inline path in
 * the header turns away, and FindRoom picks or adds a chunk for them. When the count returns to
 * zero, an owned arena rewinds to its first chunk and a released one destroys itself.
 */
#include "Foundation/Core/Memory/Arena.h"

#include "Foundation/Core/Base/Assert.h"

namespace foundation::core {

namespace {
// Needs a power of two, because the mask clears the low bits: 20 at alignment 16 gives (20 + 15) &
// ~15 = 32.
uint64_t AlignUp(uint64_t value, uint64_t alignment) noexcept { return (value + alignment - 1) & ~(alignment - 1); }
} // namespace

ArenaAllocator* ArenaAllocator::Create(IAllocator& backing, uint64_t firstChunkSize)
{
    if (firstChunkSize < 256)
        firstChunkSize = 256;
    void* memory = backing.Allocate(sizeof(ArenaAllocator), alignof(ArenaAllocator));
    return memory ? ::new (memory) ArenaAllocator(backing, firstChunkSize) : nullptr;
}

ArenaAllocator::ArenaAllocator(IAllocator& backing, uint64_t firstChunkSize) noexcept
    : m_backing(backing), m_nextChunkSize(firstChunkSize)
{
}

ArenaAllocator::~ArenaAllocator()
{
    for (Chunk* chunk = m_first; chunk;)
    {
        // The link lives inside the chunk, so it is read before the chunk is freed.
        Chunk* next = chunk->next;
        m_backing.Free(chunk);
        chunk = next;
    }
}

void ArenaAllocator::Release()
{
    CORE_ASSERT_MSG(m_owned, "Arena released twice");
    m_owned = false;
    if (m_liveBlocks == 0)
        DestroySelf();
}

void* ArenaAllocator::AllocateSlow(uint64_t size, uint64_t alignment)
{
    CORE_ASSERT(IsPowerOfTwo(alignment));
    if (size == 0)
        size = 1;
    if (!FindRoom(size, alignment))
        return nullptr;
    char* base = reinterpret_cast<char*>(m_current) + kChunkHeader;
    // Aligns the real address rather than the offset, since a chunk base is only 16-aligned: base
    // 4112, offset 0 and alignment 64 give 4160 - 4112 = 48.
    const uint64_t start = AlignUp(uint64_t(reinterpret_cast<uintptr_t>(base)) + m_offset, alignment) -
                           uint64_t(reinterpret_cast<uintptr_t>(base));
    m_offset = start + size;
    ++m_liveBlocks;
    Prefetch(base, size);
    return base + start;
}

bool ArenaAllocator::FindRoom(uint64_t size, uint64_t alignment)
{
    const auto fits = [&](const Chunk* chunk, uint64_t offset) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(chunk) + kChunkHeader;
        const uint64_t start = AlignUp(uint64_t(base) + offset, alignment) - uint64_t(base);
        // Subtracting avoids start + size, which could wrap for a huge size.
        return start <= chunk->size && size <= chunk->size - start;
    };
    if (m_current && fits(m_current, m_offset))
        return true;
    // Chunks kept from before a rewind are reused in order before new ones are taken.
    if (m_current && m_current->next && fits(m_current->next, 0))
    {
        m_current = m_current->next;
        m_offset = 0;
        return true;
    }
    if (size > UINT64_MAX / 2 || alignment > UINT64_MAX / 4)
        return false;
    uint64_t chunkSize = m_nextChunkSize;
    // Padding is at most alignment - 1, so this fits wherever the chunk lands.
    const uint64_t needed = size + alignment;
    if (chunkSize < needed)
        chunkSize = needed;
    void* memory = m_backing.Allocate(kChunkHeader + chunkSize, 16);
    if (!memory)
        return false;
    Chunk* chunk = static_cast<Chunk*>(memory);
    chunk->size = chunkSize;
    if (m_current)
    {
        // Linking in after the current chunk keeps the later chunks reachable.
        chunk->next = m_current->next;
        m_current->next = chunk;
    }
    else
    {
        chunk->next = m_first;
        m_first = chunk;
    }
    m_current = chunk;
    m_offset = 0;
    if (m_nextChunkSize < kMaxChunkSize)
        m_nextChunkSize *= 2;
    return true;
}

void ArenaAllocator::Free(void* ptr)
{
    if (ptr)
        FreeBlocks(1);
}

void ArenaAllocator::FreeBlocks(uint64_t count)
{
    if (count == 0)
        return;
    CORE_ASSERT_MSG(m_liveBlocks >= count, "Block freed into an arena that has none out");
    m_liveBlocks -= count;
    if (m_liveBlocks != 0)
        return;
    if (m_owned)
        Rewind();
    else
        DestroySelf();
}

void ArenaAllocator::DestroySelf()
{
    // Taken out first, because the destructor ends the life of the members.
    IAllocator& backing = m_backing;
    this->~ArenaAllocator();
    backing.Free(this);
}

void ArenaAllocator::Rewind() noexcept
{
    m_current = m_first;
    m_offset = 0;
}

} // namespace foundation::core
