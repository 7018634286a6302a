/*
 * Exercises the allocator interface from the system heap up to tagged allocators that count bytes
 * and blocks. Small allocators defined here either refuse every request or record what reaches the
 * layer below, which makes construction on failure, header sizes and freed addresses observable.
 * Tag counters live in a process-wide registry, so the tests that read counters use tag names of
 * their own. The last test fills that registry and therefore runs its body in a child process.
 */
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Memory/MemoryTag.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace foundation::core;

namespace {

// Hands out nothing: lets a test see that New constructs nothing on failure.
class NullAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t, uint64_t) override { return nullptr; }
    void Free(void*) override {}
};

// Records the inner requests a TaggedAllocator makes.
class RecordingAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        lastSize = size;
        lastAlignment = alignment;
        lastBlock = DefaultAllocator().Allocate(size, alignment);
        return lastBlock;
    }
    void Free(void* ptr) override
    {
        lastFreed = ptr;
        DefaultAllocator().Free(ptr);
    }
    uint64_t lastSize = 0;
    uint64_t lastAlignment = 0;
    void* lastBlock = nullptr;
    void* lastFreed = nullptr;
};

// Two polymorphic bases: the second one sits at an offset inside the object.
struct FirstBase
{
    virtual ~FirstBase() = default;
    int64_t first = 1;
};
struct SecondBase
{
    virtual ~SecondBase() = default;
    int64_t second = 2;
};
// The counter is static and outlives single tests; a test that reads it has to reset it first.
struct BothBases final : FirstBase, SecondBase
{
    static inline int destroyed = 0;
    ~BothBases() override { ++destroyed; }
};

// Counts constructor and destructor runs, so a test can tell a released block from a destroyed
// object.
struct Probe
{
    static inline int constructed = 0;
    static inline int destroyed = 0;
    int a;
    explicit Probe(int value) : a(value) { ++constructed; }
    ~Probe() { ++destroyed; }
};

} // namespace

TEST(SystemAllocatorTest, SizesAndAlignments)
{
    IAllocator& heap = DefaultAllocator();
    // A request for zero bytes returns null, so a null result does not always mean that memory ran
    // out.
    EXPECT_EQ(heap.Allocate(0, 8), nullptr);

    // An alignment of 4 is raised to 8, and 10 bytes round up to 16.
    void* small = heap.Allocate(10, 4);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 8, 0u);
    std::memset(small, 0xab, 16); // the size is rounded up to the effective alignment
    heap.Free(small);

    void* wide = heap.Allocate(100, 64);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
    heap.Free(wide);
    heap.Free(nullptr);

    test::ScopedAssertCapture capture;
    // 3 is not a power of two: the call reports one assertion and then returns null instead of a
    // block.
    EXPECT_EQ(heap.Allocate(10, 3), nullptr);
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "IsPowerOfTwo(alignment)");
    EXPECT_EQ(capture.Last().function, "Allocate");
}

TEST(AllocatorTest, NewAndDelete)
{
    Probe::constructed = Probe::destroyed = 0;
    NullAllocator none;
    // New has to test the pointer before constructing; running the constructor on null would crash
    // and raise the counter.
    EXPECT_EQ(none.New<Probe>(1), nullptr);
    EXPECT_EQ(Probe::constructed, 0);

    Probe* probe = DefaultAllocator().New<Probe>(42);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->a, 42);
    DefaultAllocator().Delete(probe);
    EXPECT_EQ(Probe::destroyed, 1);
    // The type is spelled out because it cannot be deduced from nullptr. Nothing is destroyed, so
    // the count stays at 1.
    DefaultAllocator().Delete<Probe>(nullptr);
    EXPECT_EQ(Probe::destroyed, 1);

    // The buffer belongs to the stack frame. Construct and Destruct only begin and end the
    // object's life in it, and no allocator is involved.
    alignas(Probe) unsigned char buffer[sizeof(Probe)];
    Probe* placed = Construct<Probe>(buffer, 5);
    EXPECT_EQ(placed->a, 5);
    Destruct(placed);
    EXPECT_EQ(Probe::destroyed, 2);
}

TEST(AllocatorTest, DeleteThroughALaterBaseFreesTheWholeBlock)
{
    RecordingAllocator heap;
    BothBases::destroyed = 0;
    SecondBase* viaSecond = heap.New<BothBases>();
    ASSERT_NE(viaSecond, nullptr);
    // If both addresses were equal, the check on the freed pointer would pass even without any
    // adjustment.
    ASSERT_NE(static_cast<void*>(viaSecond), heap.lastBlock); // the case that matters
    // The pointer refers to the middle of the block. Delete has to pass the start of the complete
    // object to Free, as the heap knows only that address.
    heap.Delete(viaSecond);
    EXPECT_EQ(BothBases::destroyed, 1);
    EXPECT_EQ(heap.lastFreed, heap.lastBlock);

    // The owning pointer converts to the later base and still frees the block it was given.
    {
        UniquePtr<BothBases> owned(heap.New<BothBases>(), &heap);
        // Ownership moves, so owned is empty when the scope ends and the object is destroyed once,
        // bringing the count to 2.
        UniquePtr<SecondBase> converted(std::move(owned));
    }
    EXPECT_EQ(BothBases::destroyed, 2);
    EXPECT_EQ(heap.lastFreed, heap.lastBlock);
}

TEST(TaggedAllocatorTest, HeaderLayout)
{
    RecordingAllocator inner;
    TaggedAllocator tagged(inner, RegisterMemoryTag("Test.Header"));

    void* block = tagged.Allocate(40, 8);
    ASSERT_NE(block, nullptr);
    // The header takes 16 bytes for small alignments: 40 + 16 = 56. The user size is stored 16
    // bytes before the block.
    EXPECT_EQ(inner.lastSize, 56u);
    EXPECT_EQ(inner.lastAlignment, 8u);
    uint64_t size;
    std::memcpy(&size, static_cast<char*>(block) - 16, 8);
    EXPECT_EQ(size, 40u);
    tagged.Free(block);

    void* aligned = tagged.Allocate(10, 32);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 32, 0u);
    EXPECT_EQ(inner.lastSize, 42u); // header of one alignment (32) + 10
    void* start;
    std::memcpy(&size, static_cast<char*>(aligned) - 16, 8);
    // The last 8 bytes before the block hold the address that the inner allocator returned. It is
    // needed because the header grows with the alignment, so the distance back to the start is not
    // fixed.
    std::memcpy(&start, static_cast<char*>(aligned) - 8, 8);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(static_cast<char*>(aligned) - static_cast<char*>(start), 32);
    tagged.Free(aligned);
}

TEST(TaggedAllocatorTest, CountersFollowTheTable)
{
    MemoryTag tag = RegisterMemoryTag("Test.Counters");
    TaggedAllocator tagged(DefaultAllocator(), tag);
    // Live bytes go 100, 150, 50, 70, so the peak stays at 150 after the first block is freed. Two
    // blocks remain out of three made, and freeing null changes nothing.
    void* a = tagged.Allocate(100, 8);
    void* b = tagged.Allocate(50, 8);
    tagged.Free(a);
    void* c = tagged.Allocate(20, 8);
    tagged.Free(nullptr);
    MemoryTagStats stats = GetMemoryTagStats(tag);
    EXPECT_STREQ(stats.name, "Test.Counters");
    EXPECT_EQ(stats.currentBytes, 70u);
    EXPECT_EQ(stats.peakBytes, 150u);
    EXPECT_EQ(stats.liveBlocks, 2u);
    EXPECT_EQ(stats.totalBlocks, 3u);
    tagged.Free(b);
    tagged.Free(c);

    NullAllocator none;
    // Shares the tag, and so the counters, with the allocator above. A refused request must not be
    // counted as a block.
    TaggedAllocator failing(none, tag);
    EXPECT_EQ(failing.Allocate(8, 8), nullptr);
    EXPECT_EQ(GetMemoryTagStats(tag).totalBlocks, 3u);
}

TEST(TaggedAllocatorTest, ConcurrentCountersStayExact)
{
    MemoryTag tag = RegisterMemoryTag("Test.Concurrent");
    TaggedAllocator tagged(DefaultAllocator(), tag);
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each thread holds at most one block of 1 to 64 bytes, so the peak cannot exceed 8 *
            // 64 = 512 bytes. The total is 8 * 2000 = 16000 blocks.
            for (int i = 0; i < kRounds; ++i)
                tagged.Free(tagged.Allocate(static_cast<uint64_t>(1 + i % 64), 16));
        });
    // All threads must have finished before the counters are read, and before the allocator they
    // use by reference goes away.
    for (auto& thread : threads)
        thread.join();
    MemoryTagStats stats = GetMemoryTagStats(tag);
    EXPECT_EQ(stats.currentBytes, 0u);
    EXPECT_EQ(stats.liveBlocks, 0u);
    EXPECT_EQ(stats.totalBlocks, uint64_t(kThreads) * kRounds);
    EXPECT_LE(stats.peakBytes, uint64_t(kThreads) * 64);
}

// The registry is process-wide and never shrinks, so this test fills it; the death-test style
// fork keeps the other tests' registry intact.
TEST(MemoryTagDeathTest, RegistryStopsAtSixtyFour)
{
    // Failed expectations inside the child would not reach the parent, so the checks are collected
    // in one flag and reported through the exit code.
    EXPECT_EXIT(
        {
            test::ScopedAssertCapture capture;
            bool ok = RegisterMemoryTag("Navigation") == RegisterMemoryTag("Navigation");
            static char names[80][16];
            uint32_t existing = detail::MemoryTags().count.load();
            for (uint32_t i = existing; i < kMaxMemoryTags; ++i)
            {
                // Tags are handed out in order, so each fresh name must get the index equal to the
                // count so far. Names already registered, including the one just above, are
                // covered by starting at the current count.
                std::snprintf(names[i], sizeof(names[i]), "Fill%u", i);
                ok = ok && RegisterMemoryTag(names[i]) == i;
            }
            ok = ok && capture.Count() == 0;
            ok = ok && RegisterMemoryTag("OneTooMany") == 0 && RegisterMemoryTag("Another") == 0;
            ok = ok && capture.Count() == 2 && capture.Last().message == "Memory tag registry full" &&
                 capture.Last().function == "RegisterMemoryTag";
            // The table is never overrun and lookups of existing names still work.
            ok = ok && detail::MemoryTags().count.load() == kMaxMemoryTags;
            ok = ok && RegisterMemoryTag("Navigation") != 0 && RegisterMemoryTag("Default") == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
