/*
 * Checks where a Variant keeps its value, what copying and moving do to it, and how the object,
 * borrow and resolving forms turn into an Instance. Values up to 24 bytes with ordinary alignment
 * are held inline in these cases, larger ones in a heap block that a move hands over. The copy,
 * move and destruction counters are static and shared by the tests, so a test sets them to zero
 * before relying on them. The mutation generation is shared too, and raising it ends every borrow
 * made earlier.
 */
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Text/String.h"

#include <gtest/gtest.h>

using namespace foundation::core;

namespace {

struct Bytes24
{
    uint64_t a, b, c;
};
// One byte more than the largest inline case.
struct Bytes25
{
    char bytes[25];
};
// The alignment pads the size to 32 bytes although the float needs 4.
struct alignas(32) Aligned32
{
    float value;
};
// The 40-byte payload forces a heap block. The copy and move constructors only count and leave the
// new payload zeroed.
struct VariantCounted
{
    static inline int copies = 0;
    static inline int moves = 0;
    char payload[40] = {};
    VariantCounted() = default;
    VariantCounted(VariantCounted const&) { ++copies; }
    VariantCounted(VariantCounted&&) noexcept { ++moves; }
};

// Counts destructions, so a test can tell when the last reference is gone, and offers array
// elements to borrow from inside the object.
class Holder : public Object
{
public:
    static inline int destroyed = 0;
    ~Holder() override { ++destroyed; }
    int values[4] = {1, 2, 3, 4};
};

// Needs no enumerators: with a fixed underlying type every value from 0 to 255 is valid, including
// the 0xFF used below.
enum class Byte : uint8_t
{
};

} // namespace

TEST(ReflectionVariant, InlineAndHeapThresholds)
{
    struct Case
    {
        const char* what;
        Variant value;
        bool onHeap;
    };
    const Case cases[] = {
        {"24 bytes, alignment 8", Variant::From(Bytes24{1, 2, 3}), false},
        {"25 bytes", Variant::From(Bytes25{}), true},
        {"alignment 32", Variant::From(Aligned32{1.0f}), true},
        {"text", Variant::From(String()), true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.value.OnHeap(), c.onHeap) << c.what;
        // The required alignment comes from the operations table of the held type and must hold
        // for inline and heap storage alike.
        auto address = reinterpret_cast<uintptr_t>(c.value.Data());
        EXPECT_EQ(address % c.value.Ops()->alignment, 0u) << c.what;
    }
    EXPECT_EQ(static_cast<Bytes24 const*>(cases[0].value.Data())->c, 3u);
}

TEST(ReflectionVariant, MovingAHeapValueTransfersItsBlock)
{
    Variant source = Variant::From(VariantCounted());
    ASSERT_TRUE(source.OnHeap());
    void const* block = source.Data();
    // Cleared only now, because building the source may itself have copied or moved the value.
    VariantCounted::copies = 0;
    VariantCounted::moves = 0;
    Variant target(std::move(source));
    // The same address with no constructor run shows that the block changed owner instead of being
    // rebuilt.
    EXPECT_EQ(target.Data(), block);
    EXPECT_EQ(VariantCounted::copies + VariantCounted::moves, 0);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(source.Type(), nullptr);

    Variant copy = target;
    EXPECT_EQ(VariantCounted::copies, 1);
    EXPECT_NE(copy.Data(), target.Data());
    // The assigned variant already owns a block of its own, which is replaced by the one that came
    // from the original source.
    copy = std::move(target);
    EXPECT_EQ(copy.Data(), block);
    EXPECT_TRUE(target.IsEmpty());
}

TEST(ReflectionVariant, MovingAnInlineValueLeavesTheSourceEmpty)
{
    Variant source = Variant::From(7);
    Variant target = std::move(source);
    // An inline value has no block to hand over, yet the source must still end up empty.
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_FALSE(source);
    EXPECT_TRUE(target.Is<int>());
    EXPECT_EQ(*static_cast<int const*>(target.Data()), 7);
}

// Assigning a Variant from one that lives inside its own held value must not read the value after
// destroying it (an element of a held Array of Variants, by copy and by move).
TEST(ReflectionVariant, AssignmentFromInsideItsOwnValue)
{
    String text(reinterpret_cast<const char8_t*>("a text long enough to live on the heap"), DefaultAllocator());
    for (bool byMove : {false, true})
    {
        Array<Variant> items;
        items.PushBack(Variant::From(text));
        Variant outer = Variant::From(std::move(items));
        // Refers to an element owned by outer, so it dangles once the assignment is done; after
        // that only outer and text are read.
        Variant& inner = static_cast<Array<Variant>*>(outer.Data())->operator[](0);
        if (byMove)
            outer = std::move(inner);
        else
            outer = inner;
        ASSERT_TRUE(outer.Is<String>()) << byMove;
        EXPECT_TRUE(*static_cast<String const*>(outer.Data()) == text) << byMove;
    }
}

TEST(ReflectionVariant, IsComparesTablesThenTypeIds)
{
    Variant number = Variant::From(3);
    EXPECT_TRUE(number.Is<int>());
    EXPECT_FALSE(number.Is<float>());
    // An empty variant has no type and answers false.
    EXPECT_FALSE(Variant().Is<float>());
    EXPECT_EQ(number.Type(), &TypeOf<int>());
}

TEST(ReflectionVariant, AsEnumIntSignExtendsByRecordSize)
{
    // The sign bit is taken at the width of the record, even for an unsigned enum: the single byte
    // 0xFF becomes -1. In the same way the two bytes 0xFED4 become -300.
    EXPECT_EQ(Variant::From(static_cast<Byte>(0xFF)).AsEnumInt(), -1);
    EXPECT_EQ(Variant::From(int16_t(-300)).AsEnumInt(), -300);
    EXPECT_EQ(Variant::From(int64_t(1) << 40).AsEnumInt(), int64_t(1) << 40);
    // 24 bytes is no integer width, so the result is 0, the same as for an empty variant.
    EXPECT_EQ(Variant::From(Bytes24{}).AsEnumInt(), 0);
    EXPECT_EQ(Variant().AsEnumInt(), 0);
}

TEST(ReflectionVariant, ObjectVariants)
{
    // A null reference still makes an object variant with type Object, which is different from an
    // empty one.
    Variant none = Variant::FromObject(RefPtr<Object>());
    EXPECT_TRUE(none.IsObject());
    EXPECT_EQ(none.Type(), &Object::StaticType());
    EXPECT_EQ(none.AsObject(), nullptr);

    RefPtr<Holder> holder = MakeRef<Holder>(DefaultAllocator());
    {
        Variant object = Variant::From(holder);
        EXPECT_TRUE(object.IsObject());
        EXPECT_EQ(object.AsObject(), holder.Get());
        // One count for holder and one for the variant; the copy adds a third. Leaving the block
        // releases both variants and brings the count back to 1.
        EXPECT_EQ(holder->RefCount(), 2);
        Variant copy = object;
        EXPECT_EQ(holder->RefCount(), 3);
        Instance instance = ToInstance(copy);
        EXPECT_EQ(instance.Pointer(), static_cast<Object*>(holder.Get()));
    }
    EXPECT_EQ(holder->RefCount(), 1);
}

TEST(ReflectionVariant, BorrowsKeepTheirRootAndDieWithTheGeneration)
{
    // Earlier tests may have destroyed a Holder already.
    Holder::destroyed = 0;
    Variant borrow;
    {
        RefPtr<Holder> holder = MakeRef<Holder>(DefaultAllocator());
        Variant root = Variant::From(holder);
        // The borrow points at the third element, value 3. It shares ownership of the root, so the
        // Holder outlives both holder and root when the block ends.
        borrow = Variant::Borrow(&holder->values[2], &TypeOf<int>(), root);
    }
    EXPECT_EQ(Holder::destroyed, 0);
    ASSERT_TRUE(borrow.IsBorrow());
    EXPECT_TRUE(borrow.BorrowValid());
    Instance live = ToInstance(borrow);
    ASSERT_FALSE(live.IsEmpty());
    EXPECT_EQ(*static_cast<int*>(live.Pointer()), 3);
    EXPECT_EQ(live.Type(), &TypeOf<int>());

    // Borrowing from a borrow keeps the first root.
    Variant inner = Variant::Borrow(&static_cast<int*>(live.Pointer())[1], &TypeOf<int>(), borrow);
    EXPECT_EQ(inner.BorrowRoot(), borrow.BorrowRoot());

    // A structural change through reflection invalidates every outstanding borrow at once.
    ++ReflectionMutationGenerationRef();
    EXPECT_FALSE(borrow.BorrowValid());
    EXPECT_FALSE(inner.BorrowValid());
    // A stale borrow gives an empty instance, so the old address is not handed out.
    EXPECT_TRUE(ToInstance(borrow).IsEmpty());
    // Invalid borrows still own their root. The Holder is destroyed only when the second of the
    // two has been reset.
    EXPECT_NE(borrow.BorrowRoot(), nullptr);
    EXPECT_EQ(Holder::destroyed, 0);
    borrow.Reset();
    EXPECT_EQ(Holder::destroyed, 0);
    inner.Reset();
    EXPECT_EQ(Holder::destroyed, 1);
}

TEST(ReflectionVariant, BorrowRefusals)
{
    int value = 0;
    Variant object = Variant::FromObject(RefPtr<Object>());
    // A null address, a null type or an empty root each give an empty variant instead of a borrow.
    EXPECT_TRUE(Variant::Borrow(nullptr, &TypeOf<int>(), object).IsEmpty());
    EXPECT_TRUE(Variant::Borrow(&value, nullptr, object).IsEmpty());
    EXPECT_TRUE(Variant::Borrow(&value, &TypeOf<int>(), Variant()).IsEmpty());
    // A root holding a null object is accepted, but then nothing keeps the target alive, so value
    // has to outlive the borrow.
    Variant fromNull = Variant::Borrow(&value, &TypeOf<int>(), object);
    EXPECT_TRUE(fromNull.IsBorrow());
    EXPECT_EQ(ToInstance(fromNull).Pointer(), &value);
}

TEST(ReflectionVariant, ResolvingVariants)
{
    static int target = 5;
    struct Context
    {
        int* address;
    };
    auto resolver = [](Variant const& self) -> void* {
        Context context;
        // Reads a whole Context out of the stored bytes, so the size given to Resolving must be
        // that of the same trivially copyable struct.
        std::memcpy(&context, self.ResolveContext().Data(), sizeof(context));
        return context.address;
    };
    Context found{&target};
    Variant resolving = Variant::Resolving(&TypeOf<int>(), resolver, &found, sizeof(found));
    Variant copy = resolving;
    EXPECT_TRUE(copy.IsResolving());
    EXPECT_FALSE(copy.IsObject());
    // The address is obtained by running the resolver, and the copied variant must still carry its
    // context for that.
    Instance instance = ToInstance(copy);
    EXPECT_EQ(instance.Pointer(), &target);
    EXPECT_EQ(instance.Type(), &TypeOf<int>());

    Context missing{nullptr};
    Variant gone = Variant::Resolving(&TypeOf<int>(), resolver, &missing, sizeof(missing));
    // A resolver that returns null leads to an empty instance rather than a typed null pointer.
    EXPECT_TRUE(ToInstance(gone).IsEmpty());

    // A borrow from a resolving root keeps no root object.
    Variant borrow = Variant::Borrow(&target, &TypeOf<int>(), resolving);
    EXPECT_TRUE(borrow.IsBorrow());
    EXPECT_EQ(borrow.BorrowRoot(), nullptr);
    EXPECT_FALSE(borrow.IsResolving());
}

TEST(ReflectionVariant, PlainValueInstance)
{
    Variant value = Variant::From(2.5f);
    Instance instance = ToInstance(value);
    // The instance points into the variant's own storage, so it is usable only while the variant
    // keeps that value.
    EXPECT_EQ(instance.Pointer(), value.Data());
    EXPECT_EQ(instance.Type(), &TypeOf<float>());
    Variant empty;
    EXPECT_EQ(ToInstance(empty).Type(), nullptr);
}
