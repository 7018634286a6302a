/*
 * Exercises the reflected view of containers: arrays of values, of reference-counted objects and
 * of unique pointers, a fixed array with a separate count, a matrix read as a flat list, and a
 * reference type made of a Guid and a binding. InventoryType registers the array operations and
 * then builds the Inventory record. Reach turns a property index into that container's operations
 * plus an Instance addressing it, and the tests call those operations and check the real fields
 * afterwards. The indexes follow the order of the builder calls, so reordering the properties
 * means changing the tests too.
 */
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Reflection/Reflection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace foundation::core;

namespace {

class Node : public Object
{
public:
    static TypeInfo const& StaticType()
    {
        // Built once, on first use. Evaluating Object::StaticType() as an argument makes the
        // parent's record exist before this one.
        static const TypeData s_type = TypeBuilder<Node>("Node", "rtti::test", Object::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};
class SpecialNode : public Node
{
public:
    static TypeInfo const& StaticType()
    {
        static const TypeData s_type = TypeBuilder<SpecialNode>("SpecialNode", "rtti::test", Node::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};

// Factory given to the polymorphic array. It makes SpecialNode alone and answers null for the
// rest, Node included, which gives the tests a type that insertion must refuse.
RefPtr<Node> CreateNode(TypeInfo const& type)
{
    if (type.id == SpecialNode::StaticType().id)
        return MakeRef<SpecialNode>(DefaultAllocator());
    return RefPtr<Node>();
}
// Has to accept the same types as CreateNode; otherwise the array would announce a type that its
// factory then answers with null.
bool CanCreateNode(TypeInfo const& type) { return type.id == SpecialNode::StaticType().id; }

struct Inventory
{
    Array<int> values;
    Array<RefPtr<Node>> nodes;
    Array<UniquePtr<int>> owned;
    int slots[4] = {};
    // Live length of slots. It is a plain signed field, so it can hold values outside 0..4, and
    // the reflected size has to clamp them.
    int32_t count = 0;
};

TypeInfo const& InventoryType()
{
    // The array types are registered in the same initializer as the record, so whoever gets the
    // record from InventoryType finds the container operations of its properties in place.
    static const TypeData s_type = [] {
        RegisterArrayType<int>();
        RegisterPolymorphicArrayType<Node>(&CreateNode, &CanCreateNode);
        RegisterUniquePtrArrayType<int>();
        return TypeBuilder<Inventory>("Inventory", "rtti::test")
            .Property<&Inventory::values>("values")
            .Property<&Inventory::nodes>("nodes")
            .Property<&Inventory::owned>("owned")
            .BoundedArray<&Inventory::slots, &Inventory::count>("slots")
            .PropAttribute("displayName", 1)
            .BuildInPlace();
    }();
    // BuildInPlace fills the record that TypeOf hands out, so that one is returned and not a
    // member of s_type.
    return TypeOf<Inventory>();
}

// The container of property `index` and its description.
struct Reached
{
    ContainerInfo const& info;
    Instance container;
};
// Both results borrow: the Instance points into `inventory`, which must outlive it. The index must
// name a container property, because the container pointer is dereferenced unchecked.
Reached Reach(Inventory& inventory, uint32_t index)
{
    PropertyInfo const& property = InventoryType().properties[index];
    void* address = property.address(Instance::From(&inventory));
    return {*property.type->container, Instance(address, property.type)};
}

std::vector<int> Values(Array<int> const& array) { return std::vector<int>(array.begin(), array.end()); }

// The Variant from getAt is a temporary that lives to the end of the return expression, so the int
// is copied out in time. The index must be in range.
int IntAt(ContainerInfo const& info, Instance container, uint64_t index)
{
    return *static_cast<int const*>(info.getAt(container, index).Data());
}

} // namespace

TEST(ReflectionContainers, ArrayTypesStayAnonymousWithAccess)
{
    // Called for its side effect: the registrations inside it attach the container operations
    // checked below.
    InventoryType();
    TypeInfo const& record = TypeOf<Array<int>>();
    // Registering element access does not name the array type; it keeps the placeholder name.
    EXPECT_STREQ(record.name, "<value>");
    ASSERT_NE(record.container, nullptr);
    EXPECT_EQ(record.container->elementType, &TypeOf<int>());
    // Kind 0 is the array of plain values and kind 1 the array of RefPtr. A value array has no
    // insertNew, since its elements have one fixed type.
    EXPECT_EQ(record.container->kind, 0u);
    EXPECT_EQ(record.container->insertNew, nullptr);
    EXPECT_EQ(TypeOf<Array<RefPtr<Node>>>().container->kind, 1u);
    EXPECT_EQ(TypeOf<Array<RefPtr<Node>>>().container->elementType, &Node::StaticType());
}

TEST(ReflectionContainers, ValueArray)
{
    Inventory inventory;
    // The Instance addresses the Array object and not its elements, so it stays usable when the
    // pushes below move the storage.
    auto [info, array] = Reach(inventory, 0);
    for (int v : {1, 2, 3})
        inventory.values.PushBack(v);

    // An insertion index may equal the size, which appends: with three elements, index 3 adds a
    // zero. Index 5 with four elements is past the end and leaves the size at 4.
    ASSERT_FALSE(info.emplaceDefault(array, 3).IsEmpty());
    EXPECT_EQ(Values(inventory.values), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_TRUE(info.emplaceDefault(array, 5).IsEmpty());
    EXPECT_EQ(info.size(array), 4u);

    EXPECT_EQ(info.setAt(array, 3, Variant::From(4)), ErrorCode::Ok);
    // The value must have exactly the element type; a float is not converted to int.
    EXPECT_EQ(info.setAt(array, 3, Variant::From(4.0f)), ErrorCode::InvalidArgument);
    EXPECT_EQ(IntAt(info, array, 3), 4);
    // elementAt gives the element's own address inside the array, where getAt gives a value.
    Instance element = info.elementAt(array, 1);
    EXPECT_EQ(element.Pointer(), &inventory.values[1]);
    EXPECT_TRUE(info.elementAt(array, 4).IsEmpty());

    // The second index is the element's final position: moving 0 to 3 in {1, 2, 3, 4} gives {2, 3,
    // 4, 1}. With four elements 3 is therefore the last valid target, and 4 is refused.
    EXPECT_EQ(info.move(array, 0, 3), ErrorCode::Ok);
    EXPECT_EQ(Values(inventory.values), (std::vector<int>{2, 3, 4, 1}));
    EXPECT_EQ(info.move(array, 3, 0), ErrorCode::Ok);
    EXPECT_EQ(Values(inventory.values), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(info.move(array, 0, 4), ErrorCode::InvalidArgument);

    // Removal accepts 0 to size - 1, one less than insertion does.
    EXPECT_EQ(info.removeAt(array, 4), ErrorCode::InvalidArgument);
    EXPECT_EQ(info.removeAt(array, 0), ErrorCode::Ok);
    EXPECT_EQ(Values(inventory.values), (std::vector<int>{2, 3, 4}));
}

TEST(ReflectionContainers, PolymorphicArray)
{
    Inventory inventory;
    auto [info, array] = Reach(inventory, 1);
    EXPECT_TRUE(info.canCreate(SpecialNode::StaticType()));
    EXPECT_FALSE(info.canCreate(Node::StaticType()));
    // A type the factory refuses yields an empty Instance and must not leave a null element
    // behind.
    EXPECT_TRUE(info.insertNew(array, 0, Node::StaticType()).IsEmpty());
    EXPECT_EQ(inventory.nodes.Size(), 0u);
    // The type is accepted here, but index 1 is past the end of an empty array.
    EXPECT_TRUE(info.insertNew(array, 1, SpecialNode::StaticType()).IsEmpty());

    Instance made = info.insertNew(array, 0, SpecialNode::StaticType());
    ASSERT_FALSE(made.IsEmpty());
    // The Instance carries the type of the object made, not the array's element type Node.
    EXPECT_EQ(made.Type(), &SpecialNode::StaticType());
    // A null element is legal in the array. It takes up index 1, yet both getAt and elementAt
    // report it as empty.
    inventory.nodes.PushBack(RefPtr<Node>());
    Variant first = info.getAt(array, 0);
    EXPECT_TRUE(first.IsObject());
    EXPECT_EQ(first.Type(), &SpecialNode::StaticType());
    EXPECT_TRUE(info.getAt(array, 1).IsEmpty());
    EXPECT_TRUE(info.elementAt(array, 1).IsEmpty());
    // Replacing an object in place is not supported, even with a Variant read from the same slot.
    EXPECT_EQ(info.setAt(array, 0, first), ErrorCode::NotSupported);
    EXPECT_EQ(info.emplaceDefault, nullptr);
    EXPECT_EQ(info.removeAt(array, 0), ErrorCode::Ok);
    EXPECT_EQ(inventory.nodes.Size(), 1u);
}

TEST(ReflectionContainers, UniquePtrArray)
{
    Inventory inventory;
    auto [info, array] = Reach(inventory, 2);
    // Allocated from the allocator that the UniquePtr is given, so it is released where it came
    // from. The raw pointer is kept to compare addresses and must not be followed after removeAt.
    int* raw = DefaultAllocator().New<int>(5);
    inventory.owned.PushBack(UniquePtr<int>(raw, &DefaultAllocator()));
    // A uniquely owned element cannot be copied out or overwritten through a Variant; elementAt is
    // the way to reach it.
    EXPECT_TRUE(info.getAt(array, 0).IsEmpty());
    EXPECT_EQ(info.setAt(array, 0, Variant::From(1)), ErrorCode::NotSupported);
    // The operation exists here but inserts nothing, unlike in the polymorphic array, where its
    // pointer is null.
    EXPECT_TRUE(info.emplaceDefault(array, 0).IsEmpty());
    EXPECT_EQ(info.elementAt(array, 0).Pointer(), raw);
    EXPECT_EQ(info.removeAt(array, 0), ErrorCode::Ok);
    EXPECT_EQ(inventory.owned.Size(), 0u);
}

TEST(ReflectionContainers, BoundedArray)
{
    Inventory inventory;
    PropertyInfo const& property = InventoryType().properties[3];
    EXPECT_STREQ(property.type->name, "BoundedArray");
    // Pinned to a literal, so a change in how the id comes out fails here.
    EXPECT_EQ(property.type->id, 0xe9f66aa715ea0679ull);
    // Four ints of 4 bytes: the size covers the slots and leaves out the count.
    EXPECT_EQ(property.type->size, 16u);
    EXPECT_EQ(property.attributeCount, 1u);
    EXPECT_TRUE(HasFlag(property.flags, PropertyFlags::Nested));
    // The array cannot be assigned as a whole; changes go through the container operations.
    EXPECT_EQ(property.set(Instance::From(&inventory), Variant::From(1)), ErrorCode::NotSupported);
    auto [info, owner] = Reach(inventory, 3);
    // The container Instance is the owning Inventory and not the slots, because the operations
    // need both slots and count.
    EXPECT_EQ(owner.Pointer(), &inventory);

    struct Clamp
    {
        int32_t stored;
        uint64_t size;
    };
    // The reported size is the stored count clamped to the capacity: -1 gives 0, 7 gives 4 and 2
    // stays 2.
    for (Clamp c : {Clamp{-1, 0}, Clamp{7, 4}, Clamp{2, 2}})
    {
        inventory.count = c.stored;
        EXPECT_EQ(info.size(owner), c.size) << c.stored;
    }

    inventory.count = 0;
    for (int v : {10, 30})
        *static_cast<int*>(info.emplaceDefault(owner, info.size(owner)).Pointer()) = v;
    // Inserting at 1 shifts 30 up to slot 2; setting the new slot to 20 then gives {10, 20, 30}.
    ASSERT_FALSE(info.emplaceDefault(owner, 1).IsEmpty());
    EXPECT_EQ(info.setAt(owner, 1, Variant::From(20)), ErrorCode::Ok);
    EXPECT_TRUE(info.emplaceDefault(owner, 4).IsEmpty());
    EXPECT_EQ(inventory.count, 3);
    EXPECT_EQ((std::vector<int>(inventory.slots, inventory.slots + 3)), (std::vector<int>{10, 20, 30}));
    // A fourth element at the front fills the array as {0, 10, 20, 30}. The next insertion has a
    // valid index and fails on capacity alone.
    ASSERT_FALSE(info.emplaceDefault(owner, 0).IsEmpty());
    EXPECT_TRUE(info.emplaceDefault(owner, 0).IsEmpty()) << "full at capacity 4";
    EXPECT_EQ(info.move(owner, 0, 3), ErrorCode::Ok);
    EXPECT_EQ((std::vector<int>(inventory.slots, inventory.slots + 4)), (std::vector<int>{10, 20, 30, 0}));
    EXPECT_EQ(info.removeAt(owner, 3), ErrorCode::Ok);
    EXPECT_EQ(info.removeAt(owner, 3), ErrorCode::InvalidArgument);
    EXPECT_EQ(inventory.count, 3);
    EXPECT_EQ(IntAt(info, owner, 2), 30);

    // Indexes past the count (and past the element array) read empty and write nothing.
    inventory.count = 2;
    int before[4];
    std::copy(inventory.slots, inventory.slots + 4, before);
    int32_t const countBefore = inventory.count;
    // Indexes 2 and 3 still lie inside slots, so the count alone rules them out; the larger ones
    // lie outside the array as well.
    for (uint64_t index : {2ull, 3ull, 4ull, 1000000ull})
    {
        EXPECT_TRUE(info.getAt(owner, index).IsEmpty()) << index;
        EXPECT_EQ(info.setAt(owner, index, Variant::From(99)), ErrorCode::InvalidArgument) << index;
    }
    EXPECT_TRUE(std::equal(inventory.slots, inventory.slots + 4, before));
    EXPECT_EQ(inventory.count, countBefore);
}

TEST(ReflectionContainers, BorrowsDieWhenAContainerChanges)
{
    RefPtr<Node> root = MakeRef<Node>(DefaultAllocator());
    Inventory inventory;
    inventory.values.PushBack(1);
    auto [info, array] = Reach(inventory, 0);
    // The third argument is the owner that the borrow keeps alive; the address points into the
    // array's storage.
    Variant borrow = Variant::Borrow(&inventory.values[0], &TypeOf<int>(), Variant::From(root));
    EXPECT_FALSE(ToInstance(borrow).IsEmpty());
    info.emplaceDefault(array, 0);
    // Validity hangs on this global generation, not on the address. Advancing it ends borrows
    // taken earlier, so code that changes a container has to advance it.
    ++ReflectionMutationGenerationRef();
    EXPECT_FALSE(borrow.BorrowValid());
    EXPECT_TRUE(ToInstance(borrow).IsEmpty());
    // One reference is root and the other is held by the borrow: going stale does not release the
    // owner.
    EXPECT_EQ(root->RefCount(), 2);
}

TEST(ReflectionContainers, MatrixElements)
{
    struct Mat2
    {
        float m[2][2];
    };
    // Elements are numbered row by row, so index 2 is m[1][0], which holds 3, and index 1 is
    // m[0][1].
    RegisterMatrixElements<Mat2, 2>();
    Mat2 matrix = {{{1, 2}, {3, 4}}};
    ContainerInfo const& info = *TypeOf<Mat2>().container;
    Instance self = Instance::From(&matrix);
    EXPECT_EQ(info.size(self), 4u);
    EXPECT_EQ(*static_cast<float const*>(info.getAt(self, 2).Data()), 3.0f);
    EXPECT_EQ(info.setAt(self, 1, Variant::From(9.0f)), ErrorCode::Ok);
    EXPECT_EQ(info.setAt(self, 1, Variant::From(9.0)), ErrorCode::InvalidArgument);
    EXPECT_EQ(matrix.m[0][1], 9.0f);
    for (uint64_t index : {4ull, 5ull, 1000000ull})
    {
        EXPECT_TRUE(info.getAt(self, index).IsEmpty()) << index;
        EXPECT_EQ(info.setAt(self, index, Variant::From(1.0f)), ErrorCode::InvalidArgument) << index;
    }
}

namespace {

// A stand-in resource reference: a Guid first, then the binding.
struct AssetRef
{
    Guid id;
    RefPtr<Node> bound;
};

} // namespace

// This specialization must be declared before the first use of TypeOf<AssetRef> that needs it, so
// it stands above the test. The functions take void pointers and cast them unchecked, so they must
// be given an AssetRef.
template <>
struct foundation::core::ReferenceTraits<AssetRef>
{
    static Guid const* GuidOf(void const* reference) { return &static_cast<AssetRef const*>(reference)->id; }
    static void SetGuid(void* reference, Guid const& id) { static_cast<AssetRef*>(reference)->id = id; }
    static void Unbind(void* reference) { static_cast<AssetRef*>(reference)->bound = RefPtr<Node>(); }
    static TypeInfo const* Product() { return &Node::StaticType(); }
    static ReferenceOps const* Ops()
    {
        // One static table, so its address is stable and the test can compare pointers.
        static const ReferenceOps s_ops = {&GuidOf, &SetGuid, &Unbind, &Product};
        return &s_ops;
    }
};

TEST(ReflectionReferences, OperationsArriveWithThePlaceholderAndSurviveRegistration)
{
    TypeInfo const& record = TypeOf<AssetRef>();
    // The operations are there before the type is registered, while the record is still a
    // placeholder.
    ASSERT_EQ(record.referenceOps, ReferenceTraits<AssetRef>::Ops());
    // Registration fills the same record in place: the reference taken above now shows the name
    // and must not have lost its operations.
    static const TypeData s_type = TypeBuilder<AssetRef>("AssetRef", "rtti::test").BuildInPlace();
    EXPECT_STREQ(record.name, "AssetRef");
    ASSERT_EQ(record.referenceOps, ReferenceTraits<AssetRef>::Ops());

    AssetRef reference{Guid(1, 2), MakeRef<Node>(DefaultAllocator())};
    // Setting the Guid leaves the old binding in place. A caller that wants it dropped must call
    // unbind too, which in turn keeps the Guid.
    record.referenceOps->setGuid(&reference, Guid(3, 4));
    EXPECT_EQ(record.referenceOps->guid(&reference)->low, 4u);
    EXPECT_NE(reference.bound, nullptr);
    record.referenceOps->unbind(&reference);
    EXPECT_EQ(reference.bound, nullptr);
    EXPECT_EQ(reference.id.high, 3u);
    EXPECT_EQ(record.referenceOps->productType(), &Node::StaticType());
}
