/*
 * Checks reference counting where one allocation holds a RefControl followed by the object.
 * MakeRef leaves the new control block in a pending slot, the RefCounted base of the object being
 * made takes it during construction, and RefPtr then raises and lowers the count until the last
 * drop destroys the object and frees the block through its allocator. The tests observe this
 * through CountingAllocator and the static counters of CountedObject. Objects built without
 * MakeRef have no control block, and counting them is reported as a failed assertion.
 */
#include "Foundation/Core/RefCounted.h"

#include "ContainersTestSupport.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace foundation::core;
using test::CountingAllocator;

namespace {

struct CountedObject : RefCounted
{
    static inline int constructed = 0;
    static inline int destroyed = 0;
    // The implicit copy constructor does not pass through here, so a copy raises destroyed at its
    // end without having raised constructed.
    explicit CountedObject(int v = 0) : value(v) { ++constructed; }
    ~CountedObject() override { ++destroyed; }
    int value;
};

// The 64-byte alignment is stricter than the control block needs, which forces padding between
// block and object.
struct alignas(64) Wide : RefCounted
{
    char bytes[64] = {};
};

class RefCountedTest : public ::testing::Test
{
protected:
    // The counters are static and outlive each test, so they must be cleared here for the exact
    // counts below to hold.
    void SetUp() override { CountedObject::constructed = CountedObject::destroyed = 0; }
    // Belongs to the fixture and so outlives the references local to a test body, which give their
    // memory back to it.
    CountingAllocator heap;
};

} // namespace

TEST_F(RefCountedTest, CountsDestroysOnceAndFreesThroughItsAllocator)
{
    {
        RefPtr<CountedObject> a = MakeRef<CountedObject>(heap, 7);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->RefCount(), 1);
        EXPECT_EQ(&a->MemoryAllocator(), &heap);
        // The control block sits at the start of the allocation, so the address to free is its
        // own. The object's address is kept separately because padding may lie between them.
        EXPECT_EQ(a->Control()->memory, static_cast<void*>(a->Control()));
        EXPECT_EQ(a->Control()->object, static_cast<void*>(a.Get()));
        EXPECT_EQ(heap.allocations, 1);

        RefPtr<CountedObject> b = a;
        EXPECT_EQ(a->RefCount(), 2);
        RefPtr<CountedObject>& self = b; // through a reference: the compiler would flag a plain x = x
        // Assigning a pointer to itself, and then one that already refers to the same object, must
        // leave the count at 2.
        b = self;
        a = b;
        EXPECT_EQ(a->RefCount(), 2);
        // Moving into a pointer to the base hands the reference over: b becomes null and the count
        // stays 2. Clearing base then brings it down to 1.
        RefPtr<RefCounted> base = std::move(b);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(a->RefCount(), 2);
        base = nullptr;
        EXPECT_EQ(a->RefCount(), 1);
        EXPECT_EQ(CountedObject::destroyed, 0);
    }
    EXPECT_EQ(CountedObject::constructed, 1);
    EXPECT_EQ(CountedObject::destroyed, 1);
    EXPECT_EQ(heap.frees, 1);
}

TEST_F(RefCountedTest, ObjectFollowsTheControlBlockAtItsAlignment)
{
    RefPtr<Wide> wide = MakeRef<Wide>(heap);
    EXPECT_EQ(heap.lastAlignment, 64u);
    // The object has to start at a multiple of 64, so the control block and its padding take up
    // the first 64 bytes.
    EXPECT_EQ(heap.lastSize, 64u + sizeof(Wide));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.Get()) - reinterpret_cast<uintptr_t>(wide->Control()), 64u);

    RefPtr<CountedObject> plain = MakeRef<CountedObject>(heap);
    EXPECT_EQ(heap.lastSize, sizeof(RefControl) + sizeof(CountedObject));
    EXPECT_EQ(heap.lastAlignment, alignof(RefControl));
}

TEST_F(RefCountedTest, ExhaustedAllocatorGivesNullAndConstructsNothing)
{
    heap.refuse = true;
    RefPtr<CountedObject> none = MakeRef<CountedObject>(heap, 1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CountedObject::constructed, 0);
    // A failed attempt must leave nothing pending, or a later object could take a control block
    // that has no memory behind it.
    EXPECT_EQ(detail::PendingRefControl(), nullptr);
}

namespace {

// Makes a child in its own constructor: both must end with their own control blocks.
struct Parent : RefCounted
{
    // The child is made after Parent's RefCounted base has run, so Parent already has its block by
    // then. Members are initialised in declaration order, so controlInBody records the block after
    // the child has come and gone through the slot.
    explicit Parent(IAllocator& allocator) : child(MakeRef<CountedObject>(allocator, 2)), controlInBody(Control()) {}
    RefPtr<CountedObject> child;
    RefControl* controlInBody;
};

// A RefCounted built before the object's own RefCounted base, by an earlier base.
struct BuildsATemporary
{
    // When this is a base of LaterBase, the temporary is constructed while the block for the outer
    // object is still pending. It must not take that block, so its own control is null.
    BuildsATemporary() { temporaryControl = CountedObject().Control(); }
    RefControl* temporaryControl = nullptr;
};
// The base order matters: bases are constructed in the order listed, which puts the temporary
// ahead of this object's own RefCounted.
struct LaterBase : BuildsATemporary, RefCounted
{
    RefControl* controlInBody = Control();
};

// A base that itself makes a counted object before the derived object's RefCounted base runs.
struct MakesBeforeBase
{
    explicit MakesBeforeBase(IAllocator& allocator) : early(MakeRef<CountedObject>(allocator, 3)) {}
    RefPtr<CountedObject> early;
};
// Here a complete nested MakeRef runs while the outer block is waiting. The outer block must be
// pending again afterwards, or this object's RefCounted base would find none.
struct AfterNested : MakesBeforeBase, RefCounted
{
    explicit AfterNested(IAllocator& allocator) : MakesBeforeBase(allocator), controlInBody(Control()) {}
    RefControl* controlInBody;
};

} // namespace

TEST_F(RefCountedTest, OnlyTheObjectBeingMadeTakesTheHandOverSlot)
{
    RefPtr<Parent> parent = MakeRef<Parent>(heap, heap);
    ASSERT_TRUE(parent && parent->child);
    EXPECT_NE(parent->Control(), parent->child->Control());
    EXPECT_EQ(parent->controlInBody, parent->Control());
    EXPECT_EQ(parent->child->RefCount(), 1);
    EXPECT_EQ(parent->child->Control()->object, static_cast<void*>(parent->child.Get()));

    RefPtr<LaterBase> later = MakeRef<LaterBase>(heap);
    EXPECT_EQ(later->temporaryControl, nullptr);
    EXPECT_EQ(later->controlInBody, later->Control());
    EXPECT_NE(later->Control(), nullptr);

    RefPtr<AfterNested> nested = MakeRef<AfterNested>(heap, heap);
    EXPECT_EQ(nested->controlInBody, nested->Control());
    EXPECT_NE(nested->early->Control(), nested->Control());

    EXPECT_EQ(detail::PendingRefControl(), nullptr);
    EXPECT_EQ(detail::PendingRefObject(), nullptr);
    // Copying a counted object makes an uncounted one; it never shares the source's block.
    CountedObject copy(*parent->child);
    EXPECT_EQ(copy.Control(), nullptr);
}

TEST_F(RefCountedTest, CountingAnObjectWithoutControlBlockIsReported)
{
    struct Holder
    {
        // A plain member, not made through MakeRef, and therefore without a control block.
        CountedObject member;
    } holder;
    test::ScopedAssertCapture capture;
    struct Case
    {
        void (*op)(const CountedObject&);
        const char* expression;
        const char* function;
    };
    const Case cases[] = {
        {[](const CountedObject& c) { c.AddRef(); }, "m_control != nullptr", "AddRef"},
        {[](const CountedObject& c) { c.Release(); }, "m_control != nullptr", "Release"},
        {[](const CountedObject& c) { (void)c.RefCount(); }, "m_control != nullptr", "RefCount"},
        {[](const CountedObject& c) { (void)c.MemoryAllocator(); }, "m_control != nullptr && m_control->allocator != nullptr",
         "MemoryAllocator"},
    };
    int expected = 0;
    for (const Case& c : cases)
    {
        c.op(holder.member);
        // Each operation must report exactly once and then carry on, so the count rises by one per
        // row.
        ASSERT_EQ(capture.Count(), ++expected) << c.function;
        EXPECT_EQ(capture.Last().expression, c.expression);
        EXPECT_EQ(capture.Last().function, c.function);
    }
    EXPECT_EQ(CountedObject::destroyed, 0);
}

TEST_F(RefCountedTest, ConcurrentCopiesKeepTheCountExact)
{
    RefPtr<CountedObject> shared = MakeRef<CountedObject>(heap, 1);
    // Holds the threads back until they have been started, so that their loops overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 20000; ++i)
            {
                // Each round adds one reference for copy, none for the move and one for another,
                // and drops both at the end of the scope. Any lost update would show as a final
                // count other than 1.
                RefPtr<CountedObject> copy = shared;
                RefPtr<CountedObject> moved = std::move(copy);
                RefPtr<CountedObject> another(moved);
                if (another->value != 1)
                    std::abort();
            }
        });
    }
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared->RefCount(), 1);

    // The last reference dropped on another thread destroys and frees exactly once.
    std::vector<RefPtr<CountedObject>> holders(8, shared);
    // Nine references exist at this point, eight in the vector and this one. Dropping it leaves
    // one per thread, so the final release happens on whichever thread comes last.
    shared = nullptr;
    threads.clear();
    // Each thread clears its own element. The count is shared between them, but no RefPtr is
    // written by two threads.
    for (RefPtr<CountedObject>& holder : holders)
        threads.emplace_back([&holder] { holder = nullptr; });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(CountedObject::destroyed, 1);
    EXPECT_EQ(heap.frees, 1);
}
