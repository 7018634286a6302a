/*
 * Checks how Array grows, copies, moves, adopts storage, inserts, removes and reports misuse, then
 * does the same more briefly for FixedArray and Span. Three helpers make the results visible:
 * CountingAllocator shows which allocator holds blocks, Tracked counts living elements, and
 * ScopedAssertCapture records a failed assertion so that the test can go on after it.
 * Tracked::live is one static counter shared by the tests, so elements left alive by one test
 * would upset the absolute counts in the next.
 */
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/FixedArray.h"
#include "Foundation/Core/Containers/Span.h"

#include "ContainersTestSupport.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation::core;
using test::CountingAllocator;
using test::Tracked;

namespace {

// Reads a value member from each element, so it suits Tracked but not Array<int>. The result is a
// plain vector, which can be compared with a literal list in one check.
template <typename T>
std::vector<int> Values(const Array<T>& array)
{
    std::vector<int> out;
    for (const T& v : array)
        out.push_back(static_cast<int>(v.value));
    return out;
}

// Three elements sit in a capacity of 8, so one Insert on the result shifts elements in place
// without reallocating.
Array<Tracked> Abc()
{
    Array<Tracked> a;
    for (int v : {1, 2, 3})
        a.PushBack(Tracked(v));
    return a;
}

} // namespace

TEST(ArrayTest, AppendCapacitySequence)
{
    // Capacity after each PushBack: 8 from empty, then twice the size when full.
    Array<int> a;
    EXPECT_EQ(a.Capacity(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
    std::vector<uint64_t> seen;
    for (int i = 0; i < 33; ++i)
    {
        a.PushBack(i);
        // Records a capacity only when it changes. The steps fall on the 1st, 9th, 17th and 33rd
        // PushBack, so 33 is the smallest count that reaches 64.
        if (seen.empty() || seen.back() != a.Capacity())
            seen.push_back(a.Capacity());
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{8, 16, 32, 64}));
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(a[i], i);

    Array<int> b;
    b.EnsureCapacityForOne();
    EXPECT_EQ(b.Capacity(), 8u);
    // Nothing was added since the first call, so there is still room for one and the capacity must
    // stay at 8.
    b.EnsureCapacityForOne();
    EXPECT_EQ(b.Capacity(), 8u);
}

TEST(ArrayTest, ReserveAndResizeGrowthRules)
{
    // One growth step: start is reserved first on an empty array, then op runs with n, and
    // capacity is what must result.
    struct Case
    {
        uint64_t start;
        int op; // 0 Reserve, 1 ReserveForGrowth, 2 Resize
        uint64_t n;
        uint64_t capacity;
    };
    // Reserve is exact: 4 to 5 gives 5. ReserveForGrowth and a growing Resize take the larger of
    // the request and one and a half times the old capacity: 4 to 5 gives 6, 10 to 11 gives 15,
    // but 10 to 20 gives 20. A request below the current capacity changes nothing, so 3 leaves 4.
    const Case cases[] = {
        {4, 1, 5, 6},   {4, 0, 5, 5},   {4, 0, 3, 4},    {4, 1, 3, 4},
        {0, 2, 10, 10}, {10, 2, 11, 15}, {10, 2, 20, 20}, {10, 1, 11, 15},
    };
    for (const Case& c : cases)
    {
        Array<float> a;
        a.Reserve(c.start);
        if (c.op == 0)
            a.Reserve(c.n);
        else if (c.op == 1)
            a.ReserveForGrowth(c.n);
        else
            a.Resize(c.n);
        EXPECT_EQ(a.Capacity(), c.capacity) << "start " << c.start << " op " << c.op << " n " << c.n;
    }

    Array<float> f;
    f.Resize(10);
    f[3] = 5.0f;
    // Size and capacity are both 10 here, so this step reallocates. Element 3 has to survive the
    // move and the new element 10 has to be zero.
    f.Resize(11);
    EXPECT_EQ(f.Capacity(), 15u);
    for (uint64_t i = 0; i < f.Size(); ++i)
        EXPECT_EQ(f[i], i == 3 ? 5.0f : 0.0f);
    Array<int*> p;
    p.Resize(3);
    EXPECT_EQ(p[2], nullptr);

    Array<Tracked> t;
    // The fill argument is a temporary that is gone after this statement, so live counts array
    // elements only. Shrinking from 3 to 1 must destroy two of them.
    t.Resize(3, Tracked(7));
    t.Resize(1);
    EXPECT_EQ(Values(t), std::vector<int>{7});
    EXPECT_EQ(Tracked::live, 1);
}

// Growing for overwrite follows Resize's growth and keeps the elements already there; shrinking
// drops the tail.
TEST(ArrayTest, ResizeForOverwriteGrowsAsResizeAndKeepsTheContents)
{
    // Covers first growth, growth beyond and within one and a half times (3 to 10, 10 to 11),
    // shrinking to 4 and to 0, and growing again inside storage that is already there.
    const uint64_t steps[] = {3, 10, 11, 20, 4, 0, 9};
    Array<uint8_t> overwritten;
    Array<uint8_t> resized;
    for (const uint64_t n : steps)
    {
        // Only the elements present both before and after the call have known values: 11 for the
        // step from 11 to 20, 4 for 20 to 4, none for 0 to 9. The contents of newly exposed
        // elements are deliberately not checked.
        const uint64_t kept = overwritten.Size() < n ? overwritten.Size() : n;
        overwritten.ResizeForOverwrite(n);
        resized.Resize(n);
        EXPECT_EQ(overwritten.Size(), n);
        EXPECT_EQ(overwritten.Capacity(), resized.Capacity()) << n;
        for (uint64_t i = 0; i < kept; ++i)
            EXPECT_EQ(overwritten[i], uint8_t(i + 1)) << n << " " << i;
        // Rewrites every element so that the next step starts from known contents. Counting from 1
        // keeps the expected bytes distinct from zeroed memory.
        for (uint64_t i = 0; i < n; ++i)
            overwritten[i] = uint8_t(i + 1);
    }
}

TEST(ArrayTest, CopyAndMoveCarryTheRightAllocator)
{
    // The allocators are declared outside the inner scope because the arrays free through them on
    // destruction. The balance can be checked only after that scope has closed.
    CountingAllocator source;
    CountingAllocator target;
    {
        Array<Tracked> a(source);
        for (int v : {1, 2, 3})
            a.PushBack(Tracked(v));
        ASSERT_EQ(a.Capacity(), 8u);

        // A copy reserves just its size, 3, not the source's 8, and shares the source's allocator.
        Array<Tracked> copy(a);
        EXPECT_EQ(copy.Capacity(), 3u);
        EXPECT_EQ(&copy.Allocator(), &source);
        EXPECT_EQ(Values(copy), (std::vector<int>{1, 2, 3}));

        Array<Tracked> assigned(target);
        assigned.PushBack(Tracked(9));
        // Unlike copy construction, copy assignment keeps the destination's own allocator and
        // brings over only the elements.
        assigned = copy;
        EXPECT_EQ(&assigned.Allocator(), &target);
        EXPECT_EQ(Values(assigned), (std::vector<int>{1, 2, 3}));
        Array<Tracked>& self = assigned; // through a reference: the compiler would flag a plain x = x
        // Assigning an array to itself must not destroy the elements before they have been read.
        assigned = self;
        EXPECT_EQ(Values(assigned), (std::vector<int>{1, 2, 3}));

        Array<Tracked> empty(source);
        Array<Tracked> emptyCopy(empty);
        EXPECT_EQ(emptyCopy.Data(), nullptr);

        // The move hands over the block itself, so the source drops to size 0 and capacity 0 but
        // still remembers its allocator.
        Array<Tracked> moved(std::move(a));
        EXPECT_EQ(a.Size(), 0u);
        EXPECT_EQ(a.Capacity(), 0u);
        EXPECT_EQ(a.Data(), nullptr);
        EXPECT_EQ(Values(moved), (std::vector<int>{1, 2, 3}));
        a.PushBack(Tracked(4)); // a moved-from array stays usable on its allocator
        EXPECT_EQ(&a.Allocator(), &source);

        // Move assignment releases the destination's storage to its own allocator and takes the
        // source's allocator with the source's storage.
        assigned = std::move(moved);
        EXPECT_EQ(&assigned.Allocator(), &source);
        EXPECT_EQ(target.Live(), 0);
        EXPECT_EQ(Values(assigned), (std::vector<int>{1, 2, 3}));
    }
    EXPECT_EQ(source.Live(), 0);
    EXPECT_EQ(target.Live(), 0);
    EXPECT_EQ(Tracked::live, 0);
}

TEST(ArrayTest, AdoptedStorageIsUsedGrownAndFreedThroughTheGivenAllocator)
{
    CountingAllocator heap;
    {
        // Raw room for four elements, of which only the first two are constructed. That must agree
        // with the size 2 and capacity 4 given to Adopt, because the array will destroy exactly
        // the elements it counts and free the block itself.
        auto* block = static_cast<Tracked*>(heap.Allocate(4 * sizeof(Tracked), alignof(Tracked)));
        ::new (static_cast<void*>(block)) Tracked(1);
        ::new (static_cast<void*>(block + 1)) Tracked(2);
        Array<Tracked> a = Array<Tracked>::Adopt(heap, block, 2, 4);
        EXPECT_EQ(a.Data(), block);
        EXPECT_EQ(&a.Allocator(), &heap);
        a.PushBack(Tracked(3));
        a.PushBack(Tracked(4));
        EXPECT_EQ(a.Data(), block); // the adopted capacity is used before growing
        EXPECT_EQ(heap.allocations, 1);
        // The fifth element exceeds the adopted capacity of 4. Growth doubles it to 8 with a
        // second allocation and frees the first block.
        a.PushBack(Tracked(5));
        EXPECT_EQ(a.Capacity(), 8u);
        EXPECT_EQ(heap.allocations, 2);
        EXPECT_EQ(heap.frees, 1); // the adopted block went back to its allocator on growth
        EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3, 4, 5}));

        Array<Tracked> empty = Array<Tracked>::Adopt(heap, nullptr, 0, 0);
        EXPECT_TRUE(empty.IsEmpty());
        EXPECT_EQ(&empty.Allocator(), &heap);
        Array<Tracked> copy(empty);
        EXPECT_EQ(copy.Data(), nullptr);
    }
    EXPECT_EQ(heap.Live(), 0);
    // One free came from the growth, the other from the array's destructor.
    EXPECT_EQ(heap.frees, 2); // the empty adoptee freed nothing
    EXPECT_EQ(Tracked::live, 0);
}

TEST(ArrayTest, EmplaceBackBuildsFromArgumentsAndMayNameOwnElements)
{
    // Has no constructor of its own, so EmplaceBack must be able to build an aggregate from its
    // arguments.
    struct Record
    {
        int id;
        Tracked tracked;
        Array<int> values;
    };
    Array<Record> records;
    Array<int> values;
    values.PushBack(7);
    // Taken before the move, so that the address can show the same block arriving inside the
    // record.
    const int* storage = values.Data();
    const Record& record = records.EmplaceBack(3, Tracked(4), std::move(values));
    EXPECT_EQ(record.id, 3);
    EXPECT_EQ(record.tracked.value, 4);
    EXPECT_EQ(record.values.Data(), storage); // moved in, not copied
    records.Clear();
    EXPECT_EQ(Tracked::live, 0);

    // An argument read from an element of the full array is read before the old storage goes.
    Array<std::string> s;
    for (int i = 0; i < 8; ++i)
        s.PushBack(std::string(40, char('a' + i)));
    // Without a full array the next call would not reallocate, and the case under test would not
    // occur.
    ASSERT_EQ(s.Size(), s.Capacity());
    // Selects the substring constructor: s[2] is forty times 'c', and three characters from
    // position 1 give "ccc".
    s.EmplaceBack(s[2], 1, 3);
    EXPECT_EQ(s.Back(), std::string(3, 'c'));
    EXPECT_EQ(s.Capacity(), 16u);
}

TEST(ArrayTest, InsertAndRemoveKeepTheDocumentedOrder)
{
    // Each operation is a lambda without captures, so it converts to a plain function pointer and
    // runs on a fresh {1, 2, 3}.
    struct Case
    {
        const char* what;
        void (*op)(Array<Tracked>&);
        std::vector<int> expected;
    };
    // RemoveAt closes the gap and keeps the order, while RemoveAtSwap fills it with the last
    // element, turning {1, 2, 3} into {3, 2}. Inserting at 3, the size, appends. In the last case
    // a[2] refers to an element that the insertion itself shifts, so its value must be taken
    // first; a moved-from Tracked would show up as -1.
    const Case cases[] = {
        {"RemoveAt(0)", [](Array<Tracked>& a) { a.RemoveAt(0); }, {2, 3}},
        {"RemoveAt(1)", [](Array<Tracked>& a) { a.RemoveAt(1); }, {1, 3}},
        {"RemoveAtSwap(0)", [](Array<Tracked>& a) { a.RemoveAtSwap(0); }, {3, 2}},
        {"RemoveAtSwap(2)", [](Array<Tracked>& a) { a.RemoveAtSwap(2); }, {1, 2}},
        {"PopBack", [](Array<Tracked>& a) { a.PopBack(); }, {1, 2}},
        {"Insert(0)", [](Array<Tracked>& a) { a.Insert(0, Tracked(9)); }, {9, 1, 2, 3}},
        {"Insert(1)", [](Array<Tracked>& a) { a.Insert(1, Tracked(9)); }, {1, 9, 2, 3}},
        {"Insert(3)", [](Array<Tracked>& a) { a.Insert(3, Tracked(9)); }, {1, 2, 3, 9}},
        {"Insert own element", [](Array<Tracked>& a) { a.Insert(0, a[2]); }, {3, 1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        Array<Tracked> a = Abc();
        c.op(a);
        EXPECT_EQ(Values(a), c.expected) << c.what;
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(ArrayTest, AppendingOwnElementWhenFullCopiesBeforeRelease)
{
    // Both the bytewise and the element-wise relocation paths.
    Array<std::string> s;
    for (int i = 0; i < 8; ++i)
        s.PushBack(std::string(40, char('a' + i)));
    ASSERT_EQ(s.Size(), s.Capacity());
    // The argument refers into the storage that this call replaces, so it must be copied before
    // that storage is released.
    s.PushBack(s[0]);
    EXPECT_EQ(s.Back(), std::string(40, 'a'));
    EXPECT_EQ(s.Capacity(), 16u);

    Array<int> n;
    for (int i = 0; i < 8; ++i)
        n.PushBack(i + 100);
    n.PushBack(n[0]);
    EXPECT_EQ(n.Back(), 100);

    Array<std::string> i;
    for (int k = 0; k < 8; ++k)
        i.PushBack(std::string(40, char('a' + k)));
    // Growth and shifting both happen here. The source moves from index 7 to 8, and its copy lands
    // at 1, so both places must hold 'h'.
    i.Insert(1, i[7]);
    EXPECT_EQ(i[1], std::string(40, 'h'));
    EXPECT_EQ(i[8], std::string(40, 'h'));
}

TEST(ArrayTest, ClearKeepsStorageDestroyReleasesIt)
{
    CountingAllocator heap;
    Array<Tracked> a(heap);
    for (int v = 0; v < 5; ++v)
        a.PushBack(Tracked(v));
    // Destroys all five elements but keeps the one block, whereas Destroy below also gives the
    // block back.
    a.Clear();
    EXPECT_EQ(a.Size(), 0u);
    EXPECT_EQ(a.Capacity(), 8u);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(heap.Live(), 1);
    a.Destroy();
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Capacity(), 0u);
    EXPECT_EQ(heap.Live(), 0);
}

TEST(ArrayTest, ContractViolationsReportAndTouchNothing)
{
    // The expected expression and function are compared as text, so renaming m_size, an index
    // parameter or a checked method means changing this table too.
    struct Case
    {
        const char* what;
        void (*op)(Array<int>&);
        const char* expression;
        const char* function;
    };
    const Case cases[] = {
        {"index at size", [](Array<int>& a) { (void)a[3]; }, "index < m_size", "operator[]"},
        {"const index", [](Array<int>& a) { (void)static_cast<const Array<int>&>(a)[7]; }, "index < m_size", "operator[]"},
        {"Insert past end", [](Array<int>& a) { a.Insert(4, 9); }, "index <= m_size", "Insert"},
        {"RemoveAt", [](Array<int>& a) { a.RemoveAt(3); }, "index < m_size", "RemoveAt"},
        {"RemoveAtSwap", [](Array<int>& a) { a.RemoveAtSwap(3); }, "index < m_size", "RemoveAtSwap"},
    };
    for (const Case& c : cases)
    {
        // Created anew for each case, so the count starts at zero and exactly one report is
        // expected per operation.
        test::ScopedAssertCapture capture;
        Array<int> a;
        for (int v : {1, 2, 3})
            a.PushBack(v);
        c.op(a);
        ASSERT_EQ(capture.Count(), 1) << c.what;
        EXPECT_EQ(capture.Last().expression, c.expression) << c.what;
        EXPECT_EQ(capture.Last().function, c.function) << c.what;
        EXPECT_EQ(a.Size(), 3u) << c.what;
    }

    test::ScopedAssertCapture capture;
    Array<int> empty;
    empty.PopBack();
    EXPECT_EQ(capture.Last().expression, "m_size > 0");
    EXPECT_EQ(capture.Last().function, "PopBack");
    (void)empty.Back();
    EXPECT_EQ(capture.Last().function, "Back");
    EXPECT_EQ(capture.Count(), 2);
}

TEST(ArrayTest, AllocationFailureIsReportedFromReserve)
{
    test::ScopedAssertCapture capture;
    CountingAllocator heap;
    heap.refuse = true;
    Array<Tracked> a(heap);
    // PushBack on an empty array needs storage first, so the failure is reported from Reserve. No
    // element may be added, because there is nowhere to put it.
    a.PushBack(Tracked(1));
    EXPECT_EQ(capture.Last().expression, "newData != nullptr");
    EXPECT_EQ(capture.Last().message, "Array allocation failed");
    EXPECT_EQ(capture.Last().function, "Reserve");
    EXPECT_EQ(a.Size(), 0u);
    a.Resize(4);
    EXPECT_EQ(a.Size(), 0u);
    EXPECT_EQ(capture.Count(), 2);
    // A count whose byte size wraps never reaches the allocator.
    heap.refuse = false;
    a.Reserve(UINT64_MAX / 2);
    EXPECT_EQ(capture.Count(), 3);
    // The allocator no longer refuses, so a count of zero shows that Array itself stopped the
    // request. With 4-byte elements, (2^63 - 1) * 4 would wrap to 2^64 - 4.
    EXPECT_EQ(heap.allocations, 0);
}

TEST(FixedArrayTest, AddsUpToCapacityThenReports)
{
    test::ScopedAssertCapture capture;
    FixedArray<Tracked, 2> f;
    f.Add(Tracked(1));
    f.Add(Tracked(2));
    EXPECT_EQ(capture.Count(), 0);
    // The third Add is reported and dropped: the size stays 2 and the sum below stays 1 + 2 = 3.
    f.Add(Tracked(3));
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "count < Capacity");
    EXPECT_EQ(capture.Last().function, "Add");
    ASSERT_EQ(f.Size(), 2u);
    int sum = 0;
    for (const Tracked& t : f)
        sum += t.value;
    EXPECT_EQ(sum, 3);
    FixedArray<Tracked, 2> copy(f);
    EXPECT_EQ(copy[1].value, 2);
    f.Clear();
    copy = f;
    EXPECT_TRUE(copy.IsEmpty());
    // Both arrays are still in scope here, so the elements must have been destroyed by Clear and
    // by assigning the empty array, not by the destructors.
    EXPECT_EQ(Tracked::live, 0);
}

TEST(SpanTest, ViewsAnArrayAndChecksIndexes)
{
    Array<int> a;
    for (int v : {4, 5, 6})
        a.PushBack(v);
    // Converts implicitly and adds const. The span views the array's own storage, hence the equal
    // data pointers.
    Span<const int> view = a;
    EXPECT_EQ(view.Size(), 3u);
    EXPECT_EQ(view.Data(), a.Data());
    int sum = 0;
    for (int v : view)
        sum += v;
    EXPECT_EQ(sum, 15);

    test::ScopedAssertCapture capture;
    (void)view[3];
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "index < m_size");
    EXPECT_EQ(capture.Last().function, "operator[]");
}
