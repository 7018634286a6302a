/*
 * Checks where Function keeps its callable, how a move hands it over, and what is reported when a
 * call or an allocation fails. Storage is watched from outside: CountingAllocator counts the
 * blocks taken and freed, while the use count of a captured shared_ptr shows how many captures are
 * alive. The last test opens its ScopedAssertCapture before it provokes a failure, so that the
 * reports can be read back.
 */
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/Text/String.h"

#include "ContainersTestSupport.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

using namespace foundation::core;
using test::CountingAllocator;

// The array test below depends on this: element storage must start on a multiple of 16.
static_assert(alignof(Function<void()>) == 16);
static_assert(!std::is_copy_constructible_v<Function<void()>>);

namespace {

int Twice(int v) { return v * 2; }

} // namespace

TEST(FunctionTest, InlineUpToTwentyFourBytesHeapAbove)
{
    CountingAllocator heap;
    uint64_t a = 1, b = 2, c = 3;
    // Three 8-byte captures make a 24-byte closure, the largest that stays inline.
    Function<uint64_t()> three([a, b, c] { return a + b + c; }, heap);
    EXPECT_FALSE(three.IsOnHeap());
    EXPECT_EQ(three(), 6u);
    EXPECT_EQ(heap.allocations, 0);

    uint64_t d = 4;
    // A fourth value makes 32 bytes, and the block requested is exactly the closure's size.
    Function<uint64_t()> four([a, b, c, d] { return a + b + c + d; }, heap);
    EXPECT_TRUE(four.IsOnHeap());
    EXPECT_EQ(four(), 10u);
    EXPECT_EQ(heap.allocations, 1);
    EXPECT_EQ(heap.lastSize, 32u);

    Function<int(int)> pointer(&Twice);
    EXPECT_FALSE(pointer.IsOnHeap());
    EXPECT_EQ(pointer(21), 42);
}

TEST(FunctionTest, StringCaptureTakesOneBlockOfItsSizeAndFreesIt)
{
    CountingAllocator heap;
    {
        String text(u8"captured");
        Function<uint64_t()> f([text] { return text.Size(); }, heap);
        EXPECT_EQ(heap.allocations, 1);
        EXPECT_EQ(heap.lastSize, sizeof(String));
        EXPECT_EQ(f(), 8u);
        Function<uint64_t()> moved(std::move(f)); // takes the block over, no new allocation
        EXPECT_TRUE(f.IsEmpty());
        EXPECT_EQ(moved(), 8u);
        EXPECT_EQ(heap.allocations, 1);
    }
    // Both f and moved have been destroyed by now; the emptied f must not free the block a second
    // time.
    EXPECT_EQ(heap.frees, 1);
}

TEST(FunctionTest, MovingAndDestroyingRunTheCallableLifetimeOnce)
{
    // The shared_ptr's use count shows copies and destructions of the capture.
    auto token = std::make_shared<int>(5);
    CountingAllocator heap;
    {
        Function<int()> small([token] { return *token; });
        ASSERT_FALSE(small.IsOnHeap());
        EXPECT_EQ(token.use_count(), 2);
        Function<int()> moved(std::move(small));
        // Still token plus one capture: an inline move must not leave a second owner behind in
        // small.
        EXPECT_EQ(token.use_count(), 2);
        EXPECT_TRUE(small.IsEmpty());
        EXPECT_EQ(moved(), 5);

        char pad[32] = {};
        // The 32-byte pad alone exceeds the inline limit, so this callable needs a block from
        // heap.
        Function<int()> big([token, pad] { return *token + pad[0]; }, heap);
        ASSERT_TRUE(big.IsOnHeap());
        EXPECT_EQ(token.use_count(), 3);
        moved = std::move(big); // destroys the inline callable, takes the heap one over
        EXPECT_EQ(token.use_count(), 2);
        EXPECT_EQ(moved(), 5);
        Function<int()>& self = moved; // through a reference: the compiler would flag a plain x = std::move(x)
        // Self-move must neither destroy the callable nor free its block, or the next call would
        // have nothing to run.
        moved = std::move(self);
        EXPECT_EQ(moved(), 5);
    }
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(heap.allocations, 1);
    EXPECT_EQ(heap.frees, 1);
}

TEST(FunctionTest, ReferenceParametersBindToTheCallersObjects)
{
    Function<void(int&, uint64_t)> add([](int& target, uint64_t amount) { target += static_cast<int>(amount); });
    int value = 1;
    add(value, 4);
    EXPECT_EQ(value, 5);
}

TEST(FunctionTest, GrowingAnArrayRelocatesInlineCallables)
{
    Array<Function<int()>> handlers;
    // Twenty insertions into an empty array force it to grow, so callables already stored have to
    // survive being moved to new storage.
    for (int i = 0; i < 20; ++i)
        handlers.PushBack(Function<int()>([i, token = std::make_shared<int>(i)] { return i + *token; }));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handlers.Data()) % 16, 0u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(handlers[i](), 2 * i);
}

TEST(FunctionTest, ContractViolationsReportAndLeaveItEmpty)
{
    test::ScopedAssertCapture capture;
    Function<int()> empty;
    EXPECT_EQ(empty(), 0);
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "m_invoke != nullptr");
    EXPECT_EQ(capture.Last().message, "Called an empty Function");
    EXPECT_EQ(capture.Last().function, "operator()");

    CountingAllocator heap;
    heap.refuse = true;
    char pad[40] = {};
    // 40 bytes cannot go inline, so the constructor has to ask heap, which refuses.
    Function<int()> failed([pad] { return int(pad[0]); }, heap);
    ASSERT_EQ(capture.Count(), 2);
    EXPECT_EQ(capture.Last().expression, "memory != nullptr");
    EXPECT_EQ(capture.Last().message, "Function allocation failed");
    EXPECT_EQ(capture.Last().function, "Function");
    EXPECT_TRUE(failed.IsEmpty());
}
