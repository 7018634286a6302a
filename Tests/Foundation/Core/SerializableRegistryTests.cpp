/*
 * Exercises making serializable objects from a type id, the version header written ahead of a
 * payload, and insertion into an array of polymorphic references. A small class family supplies
 * the cases: a versioned base, two classes derived from it and one unrelated class, told apart by
 * the address and id of their static type records. The first test works on a registry of its own,
 * whereas the array test uses the process-wide one and has to remove what it registers. A version
 * scope opened for a payload is popped by the caller once the fields are through.
 */
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace foundation::core;

namespace serializable_tests {

// Versioned chain: Shape (version 1) <- Circle (version 2, accepts 1), on an unversioned base.
class Shape : public ISerializable
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(ISerializer& s) override { s.Scalar(&layer, ScalarKind::U8); }
    static TypeInfo const& StaticType() noexcept
    {
        // The record is built on the first call and stays at one address for the rest of the run,
        // so the tests can compare types by pointer. Building it asks for the base's record first,
        // which links the chain.
        static const TypeInfo s_record = MakeTypeInfo<Shape>("Shape", "tests", &ISerializable::StaticType(), 1);
        return s_record;
    }
    uint8_t layer = 0;
};

class Circle final : public Shape
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(ISerializer& s) override
    {
        Shape::Serialize(s);
        s.Scalar(&radius, ScalarKind::F32);
    }
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record = [] {
            // The lambda works on a mutable copy, because the record is const once it is stored
            // and the minimum version could not be set afterwards.
            TypeInfo info = MakeTypeInfo<Circle>("Circle", "tests", &Shape::StaticType(), 2);
            info.minDataVersion = 1;
            return info;
        }();
        return s_record;
    }
    float radius = 0.0f;
};

// Inherits Shape's field function, so a Square stores just the layer byte. Its own version is 0
// although its base has version 1.
class Square final : public Shape
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record = MakeTypeInfo<Square>("Square", "tests", &Shape::StaticType(), 0);
        return s_record;
    }
};

// Serializable, but no Shape.
class Loose final : public ISerializable
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(ISerializer&) override {}
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record = MakeTypeInfo<Loose>("Loose", "tests", &ISerializable::StaticType(), 0);
        return s_record;
    }
};

struct ObserverLog
{
    std::vector<uint64_t> ids;
    // Static, so it can be passed as a plain function pointer; `self` must be the ObserverLog
    // given along with it, or the cast back is wrong.
    static void Record(void* self, uint64_t id) { static_cast<ObserverLog*>(self)->ids.push_back(id); }
};

TEST(SerializableRegistry, CreatesByIdReplacesQuietlyAndForgets)
{
    SerializableRegistry registry;
    ObserverLog log;
    registry.SetRegistrationObserver(&ObserverLog::Record, &log);
    const uint64_t id = Circle::StaticType().id;
    EXPECT_FALSE(registry.Contains(id));
    EXPECT_FALSE(registry.Create(id));

    RegisterSerializable<Square>(registry);
    // Circle's id is first tied to a factory for Squares, so the type check on the created object
    // shows which of the two factories is in force.
    registry.Register(id, [] { return RefPtr<ISerializable>(MakeRef<Square>(DefaultAllocator())); });
    RegisterSerializable<Circle>(registry); // replaces: no second observer call
    EXPECT_EQ(log.ids, (std::vector<uint64_t>{Square::StaticType().id, id}));

    RefPtr<ISerializable> made = registry.Create(id);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), &Circle::StaticType());
    // One reference: the caller is the sole owner, and the registry holds on to nothing it made.
    EXPECT_EQ(made->RefCount(), 1);

    registry.SetRegistrationObserver(nullptr, &log);
    registry.Unregister(id);
    registry.Unregister(id);
    EXPECT_FALSE(registry.Contains(id));
    EXPECT_FALSE(registry.Create(id));
    EXPECT_TRUE(registry.Contains(Square::StaticType().id));
    EXPECT_EQ(log.ids.size(), 2u);
}

TEST(SerializableRegistry, GlobalRegistryIsOneObject)
{
    EXPECT_EQ(&GlobalSerializableRegistry(), &GlobalSerializableRegistry());
    EXPECT_STREQ(ISerializable::StaticType().name, "ISerializable");
    EXPECT_STREQ(ISerializable::StaticType().ns, "rtti::core");
    EXPECT_EQ(ISerializable::StaticType().base, &Object::StaticType());
    EXPECT_EQ(ISerializable::StaticType().id, ComputeTypeId("rtti::core", "ISerializable"));
}

TEST(BeginVersionedPayload, RecordsTheTypeAndItsVersionedBases)
{
    MemoryStream stream(DefaultAllocator());
    Circle circle;
    circle.layer = 4;
    circle.radius = 1.0f;
    {
        BinarySerializer writer(stream, SerializeMode::Write);
        BeginVersionedPayload(writer, *circle.GetType());
        circle.Serialize(writer);
        writer.PopVersionScope();
        ASSERT_TRUE(writer.IsOk());
    }
    // Count 2: Circle at 2, Shape at 1; the unversioned ISerializable and Object leave no entry.
    ASSERT_EQ(stream.Size(), 4 + 2 * 12 + 5);
    uint32_t count = 0;
    std::memcpy(&count, stream.Bytes().Data(), 4);
    EXPECT_EQ(count, 2u);
    uint64_t firstId = 0;
    // The most derived type comes first. An entry takes 12 bytes, eight of id and four of version,
    // so the entries start at bytes 4 and 16 and the fields at byte 28.
    std::memcpy(&firstId, stream.Bytes().Data() + 4, 8);
    EXPECT_EQ(firstId, Circle::StaticType().id);

    stream.Seek(0, sys::SeekOrigin::Begin);
    Circle back;
    BinarySerializer reader(stream, SerializeMode::Read);
    BeginVersionedPayload(reader, Circle::StaticType());
    EXPECT_EQ(reader.Version(), 2u);
    EXPECT_EQ(reader.Version(Shape::StaticType().id), 1u);
    back.Serialize(reader);
    reader.PopVersionScope();
    EXPECT_TRUE(reader.IsOk());
    EXPECT_EQ(back.layer, 4);
    EXPECT_EQ(back.radius, 1.0f);

    // A payload of another type (whose own version is 0) is refused by Circle's reader.
    MemoryStream other(DefaultAllocator());
    {
        BinarySerializer writer(other, SerializeMode::Write);
        BeginVersionedPayload(writer, Square::StaticType());
        writer.PopVersionScope();
    }
    other.Seek(0, sys::SeekOrigin::Begin);
    BinarySerializer refused(other, SerializeMode::Read);
    BeginVersionedPayload(refused, Circle::StaticType());
    // The scope is opened even for a refused header, so it still has to be popped.
    refused.PopVersionScope();
    EXPECT_EQ(refused.GetStatus(), ErrorCode::NotSupported);
}

// The engine's element functions behind a polymorphic array: elements come from the global
// registry, and only objects of the array's base class go in.
TEST(SerializableElement, PolymorphicArrayCreatesRegisteredSubclassesOnly)
{
    SerializableRegistry& registry = GlobalSerializableRegistry();
    RegisterSerializable<Circle>(registry);
    RegisterSerializable<Loose>(registry);
    registry.Unregister(Square::StaticType().id);
    RegisterPolymorphicArrayType<Shape>(&CreateSerializableElement<Shape>, &CanCreateSerializableElement<Shape>);
    ContainerInfo const* info = TypeOf<Array<RefPtr<Shape>>>().container;
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->insertNew, nullptr);

    struct Case
    {
        TypeInfo const& type;
        bool canCreate;  // the registry has a factory
        // The flags differ for Loose alone, so a true canCreate does not promise an insertion;
        // callers still have to look at the returned element.
        bool inserted;   // and it made a Shape
    };
    const Case cases[] = {
        {Circle::StaticType(), true, true},
        {Loose::StaticType(), true, false},   // registered, but not on Shape's chain
        {Square::StaticType(), false, false}, // a Shape without a factory
        {Shape::StaticType(), false, false},
    };
    Array<RefPtr<Shape>> shapes;
    const Instance container(&shapes, &TypeOf<Array<RefPtr<Shape>>>());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type.name);
        EXPECT_EQ(info->canCreate(c.type), c.canCreate);
        const uint64_t before = shapes.Size();
        // Insertion at index 0 pushes earlier elements back, which is why the new object is looked
        // for in shapes[0].
        Instance element = info->insertNew(container, 0, c.type);
        EXPECT_EQ(!element.IsEmpty(), c.inserted);
        EXPECT_EQ(shapes.Size(), before + (c.inserted ? 1 : 0));
        if (c.inserted)
        {
            EXPECT_EQ(element.Type(), &c.type);
            EXPECT_EQ(element.Pointer(), static_cast<void*>(shapes[0].Get()));
            EXPECT_EQ(shapes[0]->GetType(), &c.type);
        }
        EXPECT_EQ(static_cast<bool>(CreateSerializableElement<Shape>(c.type)), c.inserted);
    }
    ASSERT_EQ(shapes.Size(), 1u);
    static_cast<Circle&>(*shapes[0]).radius = 2.5f; // a whole Circle, not a slice of one
    EXPECT_EQ(info->size(container), 1u);

    // The global registry outlives this test, so its entries are taken out again. The array
    // functions must notice at once, which shows that they ask the registry rather than remember
    // an earlier answer.
    registry.Unregister(Circle::StaticType().id);
    registry.Unregister(Loose::StaticType().id);
    EXPECT_FALSE(info->canCreate(Circle::StaticType()));
    EXPECT_TRUE(info->insertNew(container, 0, Circle::StaticType()).IsEmpty());
}

} // namespace serializable_tests
