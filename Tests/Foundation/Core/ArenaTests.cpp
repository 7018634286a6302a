#include "Foundation/Core/Memory/Arena.h"
#include "ContainersTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using foundation::core::ArenaAllocator;

namespace {

bool Aligned(const void* p, uint64_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

} // namespace

TEST(Arena, BlocksAreAlignedDistinctAndWritable)
{
    test::CountingAllocator backing;
    ArenaAllocator* arena = ArenaAllocator::Create(backing, 256);
    ASSERT_NE(arena, nullptr);
    struct Case
    {
        uint64_t size;
        uint64_t alignment;
    };
    // Small blocks, odd sizes, wide alignments and blocks larger than any chunk.
    const Case cases[] = {{1, 1}, {3, 2}, {24, 8}, {7, 64}, {100, 16}, {5000, 8}, {1536 * 1024, 4096}, {8, 8}};
    std::vector<std::pair<unsigned char*, uint64_t>> blocks;
    for (int round = 0; round < 20; ++round)
        for (const Case& c : cases)
        {
            auto* p = static_cast<unsigned char*>(arena->Allocate(c.size, c.alignment));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(Aligned(p, c.alignment)) << c.size << " at " << c.alignment;
            std::memset(p, blocks.size() & 0xFF, c.size);
            blocks.emplace_back(p, c.size);
        }
    EXPECT_EQ(arena->LiveBlocks(), blocks.size());
    // No block overlapped another: each still holds its own fill byte.
    for (size_t i = 0; i < blocks.size(); ++i)
        for (uint64_t j = 0; j < blocks[i].second; j += 97)
            ASSERT_EQ(blocks[i].first[j], i & 0xFF);
    for (auto& block : blocks)
        arena->Free(block.first);
    arena->Release();
    EXPECT_EQ(backing.Live(), 0);
}

TEST(Arena, RewindsWhileOwnedAndOutlivesItsOwnerWhileBlocksAreOut)
{
    test::CountingAllocator backing;
    ArenaAllocator* arena = ArenaAllocator::Create(backing, 1024);
    ASSERT_NE(arena, nullptr);
    void* first = arena->Allocate(64, 8);
    std::vector<void*> more;
    for (int i = 0; i < 100; ++i)
        more.push_back(arena->Allocate(64, 8));
    const int chunks = backing.allocations;
    arena->Free(first);
    for (void* p : more)
        arena->Free(p);
    // Nothing out while owned: the memory is reused from the front, with no new chunk.
    EXPECT_EQ(arena->Allocate(64, 8), first);
    for (int i = 0; i < 100; ++i)
        arena->Allocate(64, 8);
    EXPECT_EQ(backing.allocations, chunks);

    arena->Free(first); // 100 blocks still out
    arena->Release();
    EXPECT_GT(backing.Live(), 0);
    void* late = arena->Allocate(32, 8);
    ASSERT_NE(late, nullptr);
    std::memset(late, 1, 32);
    for (int i = 0; i < 100; ++i)
        arena->Free(late); // the arena counts blocks, not addresses
    EXPECT_GT(backing.Live(), 0);
    arena->Free(late);
    EXPECT_EQ(backing.Live(), 0);
}

// Blocks counted back together end as their Frees one by one would: a rewind while owned, the
// arena gone once released.
TEST(Arena, BlocksFreedTogetherRewindOrReleaseLikeSingleFrees)
{
    test::CountingAllocator backing;
    ArenaAllocator* arena = ArenaAllocator::Create(backing, 1024);
    ASSERT_NE(arena, nullptr);
    void* first = arena->Allocate(64, 8);
    for (int i = 0; i < 50; ++i)
        arena->Allocate(64, 8);
    arena->FreeBlocks(0);
    arena->FreeBlocks(50);
    EXPECT_EQ(arena->LiveBlocks(), 1u);
    EXPECT_NE(arena->Allocate(64, 8), first); // one block still out: no rewind yet
    arena->FreeBlocks(2);
    EXPECT_EQ(arena->LiveBlocks(), 0u);
    EXPECT_EQ(arena->Allocate(64, 8), first);
    for (int i = 0; i < 9; ++i)
        arena->Allocate(64, 8);
    arena->Release();
    EXPECT_GT(backing.Live(), 0);
    arena->FreeBlocks(10);
    EXPECT_EQ(backing.Live(), 0);
}

TEST(Arena, RefusalOfTheBackingAllocatorGivesNull)
{
    test::CountingAllocator backing;
    backing.refuse = true;
    EXPECT_EQ(ArenaAllocator::Create(backing), nullptr);
    backing.refuse = false;
    ArenaAllocator* arena = ArenaAllocator::Create(backing, 256);
    ASSERT_NE(arena, nullptr);
    backing.refuse = true;
    EXPECT_EQ(arena->Allocate(64, 8), nullptr);
    EXPECT_EQ(arena->Allocate(uint64_t(-1) - 8, 8), nullptr);
    EXPECT_EQ(arena->LiveBlocks(), 0u);
    arena->Release();
    EXPECT_EQ(backing.Live(), 0);
}
