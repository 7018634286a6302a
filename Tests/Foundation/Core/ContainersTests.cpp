/*
 * Checks the object lifetimes that Optional and UniquePtr manage. The Optional test follows
 * Tracked::live through copies, moves and assignments, while the UniquePtr test uses a destructor
 * counter and CountingAllocator to show when an object is destroyed and its block returned.
 */
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Containers/UniquePtr.h"

#include "ContainersTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace foundation::core;
using test::CountingAllocator;
using test::Tracked;

TEST(OptionalTest, PresenceCopyAndMove)
{
    {
        Optional<Tracked> empty;
        EXPECT_FALSE(empty.HasValue());
        Optional<Tracked> a(Tracked(5));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->value, 5);
        EXPECT_EQ(Tracked::live, 1);

        Optional<Tracked> b = a;
        EXPECT_EQ(b.Value().value, 5);
        b = empty; // destroys b's value and copies the flag
        EXPECT_FALSE(b.HasValue());
        EXPECT_EQ(Tracked::live, 1);

        Optional<Tracked> c = std::move(a);
        EXPECT_EQ(c->value, 5);
        EXPECT_TRUE(a.HasValue()); // moved-from, still present
        EXPECT_EQ(a->value, -1);

        Optional<Tracked>& self = c; // through a reference: the compiler would flag a plain x = x
        c = self;
        EXPECT_EQ(c->value, 5);
        a = std::move(c);
        EXPECT_EQ(a->value, 5);
        // Assigning from c leaves it holding a moved-from value, so a and c both count, while b is
        // empty.
        EXPECT_EQ(Tracked::live, 2);
    }
    EXPECT_EQ(Tracked::live, 0);
}

namespace {

// The virtual destructor is required, because UniquePtr<Base> destroys Derived objects through a
// Base pointer.
struct Base
{
    virtual ~Base() = default;
};
// The counter lives outside the object, so it can still be read after destruction.
struct Derived final : Base
{
    explicit Derived(int* counter) : destroyed(counter) {}
    ~Derived() override { ++*destroyed; }
    std::string payload = std::string(64, 'x');
    int* destroyed;
};

} // namespace

TEST(UniquePtrTest, OwnsOnlyWithAnAllocator)
{
    CountingAllocator heap;
    int destroyed = 0;
    {
        UniquePtr<Base> owner(heap.New<Derived>(&destroyed), &heap);
        UniquePtr<Base> moved(std::move(owner));
        EXPECT_EQ(owner.Get(), nullptr);
        EXPECT_EQ(owner.Allocator(), &heap);
        EXPECT_NE(moved.Get(), nullptr);
        moved.Reset();
        EXPECT_EQ(destroyed, 1); // the derived destructor ran
        EXPECT_EQ(heap.Live(), 0);
        EXPECT_EQ(moved.Allocator(), &heap);

        UniquePtr<Base> assigned(heap.New<Derived>(&destroyed), &heap);
        assigned = UniquePtr<Base>(heap.New<Derived>(&destroyed), &heap);
        // Assignment destroyed the object held before. The temporary's object was taken over, and
        // dies at the end of the scope as the third.
        EXPECT_EQ(destroyed, 2);
    }
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(heap.Live(), 0);

    // With a null allocator it is a plain pointer: Reset clears it and destroys nothing.
    Derived local(&destroyed);
    UniquePtr<Derived> view(&local, nullptr);
    view.Reset();
    EXPECT_EQ(view.Get(), nullptr);
    EXPECT_EQ(destroyed, 3);
}
