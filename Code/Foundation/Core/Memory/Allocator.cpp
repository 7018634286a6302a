/*
 * Serves aligned blocks from the C heap and counts the memory handed out per tag. A tagged
 * allocation asks its inner allocator for a larger block, hides a 16-byte header in front of the
 * caller's pointer and adds to the tag's counters; freeing reads that header to find the inner
 * block and undo the live counts. The counters sit in one process-wide registry of atomics, so
 * threads update them without a lock.
 */
#include "Foundation/Core/Memory/Allocator.h"

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Memory/MemoryTag.h"

#include <cstdlib>
#include <cstring>

namespace foundation::core {
namespace detail {

constinit ImmortalSystemAllocator g_systemAllocator;

} // namespace detail

void* SystemAllocator::Allocate(uint64_t size, uint64_t alignment)
{
    if (size == 0)
        return nullptr;
    CORE_ASSERT(IsPowerOfTwo(alignment));
    if (!IsPowerOfTwo(alignment))
        return nullptr;
    uint64_t align = alignment < 8 ? 8 : alignment;
    if (size > UINT64_MAX - (align - 1))
        return nullptr;
    // aligned_alloc wants a multiple of the alignment: size 20 at alignment 16 becomes 32.
    uint64_t rounded = (size + align - 1) & ~(align - 1);
    return std::aligned_alloc(static_cast<size_t>(align), static_cast<size_t>(rounded));
}

void SystemAllocator::Free(void* ptr) { std::free(ptr); }

namespace detail {

MemoryTagRegistry& MemoryTags() noexcept
{
    // Function-local static: thread-safe creation on first use; never destroyed, so blocks freed
    // from exit handlers still find it.
    static MemoryTagRegistry* registry = [] {
        auto* r = new MemoryTagRegistry();
        for (uint32_t i = 0; i < kMaxMemoryTags; ++i)
        {
            r->names[i].store(nullptr);
            r->currentBytes[i].store(0);
            r->peakBytes[i].store(0);
            r->liveBlocks[i].store(0);
            r->totalBlocks[i].store(0);
        }
        // Slot 0 is taken from the start, so it can serve as the fallback for a full registry or
        // an out-of-range tag.
        r->names[0].store("Default");
        r->count.store(1);
        return r;
    }();
    return *registry;
}

} // namespace detail

// Returns the existing index for a known name. A failed exchange rescans, so names added meanwhile
// are seen.
MemoryTag RegisterMemoryTag(const char* name)
{
    auto& tags = detail::MemoryTags();
    for (;;)
    {
        uint32_t count = tags.count.load();
        uint32_t scan = count < kMaxMemoryTags ? count : kMaxMemoryTags;
        for (uint32_t i = 0; i < scan; ++i)
        {
            const char* existing = tags.names[i].load();
            if (existing && std::strcmp(existing, name) == 0)
                return i;
        }
        if (count >= kMaxMemoryTags)
        {
            CORE_ASSERT_MSG(false, "Memory tag registry full");
            return 0;
        }
        // Claim the next slot only if nobody else did meanwhile; the count never passes the table.
        if (tags.count.compare_exchange_weak(count, count + 1))
        {
            // Keeps the pointer, not a copy, so the text must stay alive. Until this store the
            // claimed slot reads null, which the scan skips.
            tags.names[count].store(name);
            return count;
        }
    }
}

// An out-of-range tag gives default stats. Each counter is loaded separately, so the values may
// not belong to one instant.
MemoryTagStats GetMemoryTagStats(MemoryTag tag) noexcept
{
    MemoryTagStats stats;
    if (tag >= kMaxMemoryTags)
        return stats;
    auto& tags = detail::MemoryTags();
    stats.name = tags.names[tag].load();
    stats.currentBytes = tags.currentBytes[tag].load();
    stats.peakBytes = tags.peakBytes[tag].load();
    stats.liveBlocks = tags.liveBlocks[tag].load();
    stats.totalBlocks = tags.totalBlocks[tag].load();
    return stats;
}

void* TaggedAllocator::Allocate(uint64_t size, uint64_t alignment)
{
    uint64_t a = alignment < 8 ? 8 : alignment;
    // The header space is 16 rounded up to the alignment, which keeps the result aligned: 16 for
    // alignment 8, 64 for 64.
    uint64_t h = (16 + a - 1) & ~(a - 1);
    if (size > UINT64_MAX - h)
        return nullptr;
    auto* inner = static_cast<unsigned char*>(m_inner.Allocate(h + size, a));
    if (!inner)
        return nullptr;
    unsigned char* result = inner + h;
    uint64_t requested = size;
    std::memcpy(result - 16, &requested, sizeof(requested));
    std::memcpy(result - 8, &inner, sizeof(inner));

    MemoryTag tag = m_tag < kMaxMemoryTags ? m_tag : 0;
    auto& tags = detail::MemoryTags();
    // Counts the requested size only, without header or padding; Free subtracts the same stored
    // number.
    uint64_t previous = tags.currentBytes[tag].fetch_add(size);
    tags.liveBlocks[tag].fetch_add(1);
    tags.totalBlocks[tag].fetch_add(1);
    uint64_t now = previous + size;
    uint64_t peak = tags.peakBytes[tag].load();
    // A failed exchange reloads peak, so the loop ends once the stored peak reaches now. From 100
    // bytes, adding 50 lifts a peak of 120 to 150 but leaves 200 alone.
    while (peak < now && !tags.peakBytes[tag].compare_exchange_weak(peak, now))
    {
    }
    return result;
}

void TaggedAllocator::Free(void* ptr)
{
    if (!ptr)
        return;
    auto* block = static_cast<unsigned char*>(ptr);
    uint64_t size;
    void* inner;
    // Both header fields must be read before the inner Free releases the memory they lie in.
    std::memcpy(&size, block - 16, sizeof(size));
    std::memcpy(&inner, block - 8, sizeof(inner));
    m_inner.Free(inner);

    MemoryTag tag = m_tag < kMaxMemoryTags ? m_tag : 0;
    auto& tags = detail::MemoryTags();
    tags.currentBytes[tag].fetch_sub(size);
    tags.liveBlocks[tag].fetch_sub(1);
}

} // namespace foundation::core
