// What field-level users of reflection (replication among them) rely on: named property
// attributes, one distinct record per scalar and vector type, the read-only flag's bit, and
// values that travel through Variants in both directions.
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/Reflection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace foundation::core;

namespace reflection_field_test {

struct Sampled
{
    float speed = 1.0f;
    uint32_t serial = 5;
    Quaternion turn;
};

} // namespace reflection_field_test

using reflection_field_test::Sampled;

TEST(ReflectionFieldServices, AttributesAreNamedAndReadOnlyIsBitZero)
{
    static const TypeData data = TypeBuilder<Sampled>("Sampled", "rtti::test")
                                     .Property<&Sampled::speed>("speed")
                                     .PropAttribute("net.replicated", true)
                                     .PropAttribute(nullptr, 1)
                                     .Property<&Sampled::serial>("serial", PropertyFlags::ReadOnly)
                                     .Build();
    const TypeInfo& info = data.info;
    ASSERT_EQ(info.propertyCount, 2u);
    // PropAttribute applies to the property added just before it, so both attributes belong to
    // speed.
    ASSERT_EQ(info.properties[0].attributeCount, 2u);
    EXPECT_STREQ(info.properties[0].attributes[0].name, "net.replicated");
    // A null attribute name is kept as null, so code that searches attributes by name must check
    // before comparing.
    EXPECT_EQ(info.properties[0].attributes[1].name, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(info.properties[0].flags) & 1u, 0u);
    // The numeric value is pinned because field-level users test the bit itself: it is 0 for speed
    // and 1 for serial.
    EXPECT_EQ(static_cast<uint32_t>(PropertyFlags::ReadOnly), 1u);
    EXPECT_EQ(static_cast<uint32_t>(info.properties[1].flags) & 1u, 1u);
}

TEST(ReflectionFieldServices, EveryFieldTypeHasItsOwnRecord)
{
    const TypeInfo* records[] = {&TypeOf<bool>(),     &TypeOf<float>(),   &TypeOf<double>(),     &TypeOf<int8_t>(),
                                 &TypeOf<uint8_t>(),  &TypeOf<int16_t>(), &TypeOf<uint16_t>(),   &TypeOf<int32_t>(),
                                 &TypeOf<uint32_t>(), &TypeOf<int64_t>(), &TypeOf<uint64_t>(),   &TypeOf<Float2>(),
                                 &TypeOf<Float3>(),   &TypeOf<Float4>(),  &TypeOf<Quaternion>()};
    // The set drops repeated addresses, so two types sharing a record would bring the count below
    // 15.
    std::set<const TypeInfo*> distinct(std::begin(records), std::end(records));
    EXPECT_EQ(distinct.size(), 15u);
    // A const qualifier does not make a new record.
    EXPECT_EQ(&TypeOf<const float>(), &TypeOf<float>());
    // In C++ char is a type of its own, distinct from signed char, so it must not share the record
    // of int8_t.
    EXPECT_NE(&TypeOf<char>(), &TypeOf<int8_t>());
    EXPECT_EQ(TypeOf<Quaternion>().size, 16u);
}

TEST(ReflectionFieldServices, GettersAndSettersTakeVariantsOfExactlyTheirType)
{
    static const TypeData data = TypeBuilder<Sampled>("SampledAccess", "rtti::test")
                                     .Property<&Sampled::speed>("speed")
                                     .Property<&Sampled::turn>("turn")
                                     .Build();
    Sampled object;
    // The type is passed explicitly, so the Instance carries the record built in this test.
    const Instance instance(&object, &data.info);
    const PropertyInfo& speed = data.info.properties[0];
    const PropertyInfo& turn = data.info.properties[1];
    EXPECT_EQ(speed.type, &TypeOf<float>());
    EXPECT_EQ(turn.type, &TypeOf<Quaternion>());

    Variant read = speed.get(instance);
    ASSERT_TRUE(read.Is<float>());
    EXPECT_EQ(*static_cast<const float*>(read.Data()), 1.0f);
    EXPECT_TRUE(speed.set(instance, Variant::From(2.5f)).IsOk());
    EXPECT_EQ(object.speed, 2.5f);
    // The literal 3.0 is a double. It is refused without conversion, as is the empty Variant, and
    // the field keeps 2.5.
    EXPECT_EQ(speed.set(instance, Variant::From(3.0)).Code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(speed.set(instance, Variant()).Code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(object.speed, 2.5f);

    const Quaternion q(0.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(turn.set(instance, Variant::From(q)).IsOk());
    // A Float4 also holds four floats, but types are told apart by record and not by layout, so it
    // cannot stand in for a Quaternion.
    EXPECT_EQ(turn.set(instance, Variant::From(Float4(1.0f, 2.0f, 3.0f, 4.0f))).Code(), ErrorCode::InvalidArgument);
    Variant back = turn.get(instance);
    ASSERT_TRUE(back.Is<Quaternion>());
    EXPECT_FALSE(back.Is<Float4>());
    // Compares bytes, so the value must come back bit for bit and not just nearly equal.
    EXPECT_EQ(std::memcmp(back.Data(), &q, sizeof q), 0);
}
