/*
 * Checks the reflection records of the particle ranges, curve keys, curves and emission shape,
 * then edits real objects through those records and reads the result back from their plain fields.
 * Each test registers the records first, since its lookups by type and property name rest on them.
 * A lookup yields either a property, set through a Variant, or a bounded array, whose operation
 * table works on storage inside the curve. A curve's arrays take their size from its keyCount, so
 * array edits and sets of the count act on the same state.
 */
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Particles/Shapes.h"
#include "Foundation/Particles/Types.h"

#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace foundation;
using core::Float2;
using core::Float4;
using core::Instance;
using core::PropertyInfo;
using core::TypeInfo;
using core::Variant;
using particles::CurveKeyColor;
using particles::CurveKeyFloat;
using particles::EmissionShape;
using particles::EmissionShapeType;
using particles::ParticleCurveColor;
using particles::ParticleCurveFloat;
using particles::ParticleCurveFloat2;

namespace {

// Each test here calls this itself, so it can run alone or in any order. That relies on repeated
// registration being harmless, which the first test checks by calling it twice in a row.
void RegisterParticleReflection()
{
    particles::RttiRegisterValue_RangeFloat();
    particles::RttiRegisterValue_RangeFloat2();
    particles::RttiRegisterValue_RangeColor();
    particles::RttiRegisterValue_CurveKeyFloat();
    particles::RttiRegisterValue_CurveKeyColor();
    particles::RttiRegisterValue_ParticleCurveFloat();
    particles::RttiRegisterValue_ParticleCurveColor();
    particles::RttiRegisterValue_ParticleCurveFloat2();
    particles::RttiRegisterEnum_EmissionShapeType();
    particles::RttiRegisterValue_EmissionShape();
}

// Copies the names in record order, so comparing the result with a list checks the order of the
// properties as well as their presence. A type without properties, such as the enum, gives an
// empty list.
std::vector<std::string> PropertyNames(const TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        names.emplace_back(type.properties[i].name);
    return names;
}

// The container of bounded-array property `name` of `object` (a curve of record `type`).
struct BoundedArray
{
    const core::ContainerInfo* ops;
    Instance container;
};

// Finds the property, then pairs its type's operation table with an Instance made from the
// property's address within `object`. The result owns nothing: edits through it land in `object`,
// which must outlive it. The checks are EXPECT because gtest's fatal ASSERT forms cannot be used
// in a function that returns a value.
template <typename C>
BoundedArray ArrayOf(C& object, const char* name)
{
    const PropertyInfo& property = test::PropertyNamed(core::TypeOf<C>(), name);
    EXPECT_EQ(uint32_t(property.flags), 2u) << name;
    EXPECT_NE(property.type, nullptr);
    EXPECT_NE(property.type->container, nullptr);
    const Instance owner(&object, &core::TypeOf<C>());
    return {property.type->container, Instance(property.address(owner), property.type)};
}

// Hands the property's own status back unchanged, so a caller can tell a stored value from a
// refused one. Nothing is converted here: the Variant must already hold a type the property takes.
template <typename C>
core::Status SetProperty(C& object, const char* name, const Variant& value)
{
    const PropertyInfo& property = test::PropertyNamed(core::TypeOf<C>(), name);
    return property.set(Instance(&object, &core::TypeOf<C>()), value);
}

} // namespace

TEST(ParticleReflection, RecordsNamesAndProperties)
{
    RegisterParticleReflection();
    RegisterParticleReflection(); // later calls change nothing
    struct Case
    {
        // A reference, not a copy, because the registry check below compares addresses.
        const TypeInfo& type;
        const char* name;
        std::vector<std::string> properties;
    };
    const Case cases[] = {
        {core::TypeOf<particles::RangeFloat>(), "RangeFloat", {"min", "max"}},
        {core::TypeOf<particles::RangeFloat2>(), "RangeFloat2", {"min", "max"}},
        {core::TypeOf<particles::RangeColor>(), "RangeColor", {"min", "max"}},
        {core::TypeOf<CurveKeyFloat>(), "CurveKeyFloat", {"time", "value", "tangentIn", "tangentOut"}},
        {core::TypeOf<CurveKeyColor>(), "CurveKeyColor", {"time", "color"}},
        {core::TypeOf<ParticleCurveFloat>(), "ParticleCurveFloat", {"keys", "keyCount"}},
        {core::TypeOf<ParticleCurveColor>(), "ParticleCurveColor", {"keys", "keyCount"}},
        {core::TypeOf<ParticleCurveFloat2>(),
         "ParticleCurveFloat2",
         {"times", "values", "tangentsIn", "tangentsOut", "keyCount"}},
        {core::TypeOf<EmissionShape>(),
         "EmissionShape",
         {"type", "radius", "extents", "angle", "arc", "emitFromShell"}},
        {core::TypeOf<EmissionShapeType>(), "EmissionShapeType", {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.type.name, c.name);
        EXPECT_STREQ(c.type.ns, "rtti::particles") << c.name;
        EXPECT_EQ(c.type.id, core::ComputeTypeId("rtti::particles", c.name)) << c.name;
        EXPECT_EQ(PropertyNames(c.type), c.properties) << c.name;
        // The lookup must return the very record TypeOf gives, not an equal copy.
        EXPECT_EQ(core::GlobalTypeRegistry().FindById(c.type.id), &c.type) << c.name;
        for (uint32_t i = 0; i < c.type.propertyCount; ++i)
        {
            const PropertyInfo& p = c.type.properties[i];
            // Only the arrays of the three curve records are bounded. The prefix test compares the
            // 13 characters of "ParticleCurve", so the times of ParticleCurveFloat2 expect flags
            // 2, while its keyCount and the min of RangeFloat expect 0.
            const bool bounded = std::strcmp(p.name, "keyCount") != 0 && c.type.propertyCount >= 2 &&
                                 std::strncmp(c.name, "ParticleCurve", 13) == 0;
            EXPECT_EQ(uint32_t(p.flags), bounded ? 2u : 0u) << c.name << "." << p.name;
            const bool labelled = c.type.id == core::TypeOf<EmissionShape>().id && std::strcmp(p.name, "type") == 0;
            EXPECT_EQ(p.attributeCount, labelled ? 1u : 0u) << c.name << "." << p.name;
        }
    }
    const TypeInfo& enumType = core::TypeOf<EmissionShapeType>();
    // Fatal, since the lines below index enumerators 2 and 7.
    ASSERT_EQ(enumType.enumeratorCount, 8u);
    EXPECT_STREQ(enumType.enumerators[2].name, "Hemisphere");
    EXPECT_EQ(enumType.enumerators[7].value, 7);
    const PropertyInfo& shapeType = test::PropertyNamed(core::TypeOf<EmissionShape>(), "type");
    ASSERT_EQ(shapeType.attributeCount, 1u);
    EXPECT_STREQ(shapeType.attributes[0].name, "displayName");
}

TEST(ParticleReflection, BoundedArrayInsertRemoveAndMove)
{
    RegisterParticleReflection();
    ParticleCurveFloat curve;
    // One handle serves the whole test: its size and bounds follow curve.keyCount as the edits
    // change it.
    const BoundedArray keys = ArrayOf(curve, "keys");
    EXPECT_EQ(keys.ops->elementType, &core::TypeOf<CurveKeyFloat>());
    EXPECT_EQ(keys.ops->size(keys.container), 0u);
    EXPECT_TRUE(keys.ops->emplaceDefault(keys.container, 1).IsEmpty()); // past the size

    // Insert at every index from 0 to the size; each new element is the default, marked here.
    const uint64_t at[] = {0, 1, 0, 3, 2, 5, 6, 7};
    for (int i = 0; i < 8; ++i)
    {
        const Instance element = keys.ops->emplaceDefault(keys.container, at[i]);
        ASSERT_FALSE(element.IsEmpty()) << i;
        EXPECT_EQ(element.Type(), &core::TypeOf<CurveKeyFloat>());
        auto* key = static_cast<CurveKeyFloat*>(element.Pointer());
        EXPECT_EQ(key->value, 0.0f);
        // Tagging each element with the number of its insert lets the final order show how later
        // inserts shifted it. The first five leave {0}, {0,1}, {2,0,1}, {2,0,1,3} and {2,0,4,1,3};
        // the last three append.
        key->value = float(i);
        EXPECT_EQ(curve.keyCount, i + 1);
    }
    // The order the inserts above leave.
    const float order[] = {2, 0, 4, 1, 3, 5, 6, 7};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(curve.keys[k].value, order[k]) << k;
    // All eight places are taken, so even index 0 is refused and the count stays at 8.
    EXPECT_TRUE(keys.ops->emplaceDefault(keys.container, 0).IsEmpty());
    EXPECT_EQ(curve.keyCount, 8);

    // Get and set through Variants.
    EXPECT_EQ(test::As<CurveKeyFloat>(keys.ops->getAt(keys.container, 2)).value, 4.0f);
    // Index 2 held the key marked 4. The set replaces that key whole and shifts nothing, leaving
    // the values {2,0,40,1,3,5,6,7}.
    EXPECT_TRUE(keys.ops->setAt(keys.container, 2, Variant::From(CurveKeyFloat{0.5f, 40.0f, 0.0f, 0.0f})).IsOk());
    EXPECT_EQ(curve.keys[2].value, 40.0f);
    EXPECT_EQ(keys.ops->setAt(keys.container, 2, Variant::From(1.0f)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(keys.ops->setAt(keys.container, 8, Variant::From(CurveKeyFloat{})).Code(),
              core::ErrorCode::InvalidArgument);

    // Remove key 0, then move key 3 to 1: the others keep their order.
    EXPECT_TRUE(keys.ops->removeAt(keys.container, 0).IsOk());
    EXPECT_EQ(curve.keyCount, 7);
    // Seven keys are left, so the last valid index is 6.
    EXPECT_EQ(keys.ops->removeAt(keys.container, 7).Code(), core::ErrorCode::InvalidArgument);
    // The removal left {0,40,1,3,5,6,7}. The move takes out the 3 and puts it back at index 1,
    // which pushes 40 and 1 up one place.
    EXPECT_TRUE(keys.ops->move(keys.container, 3, 1).IsOk());
    const float moved[] = {0, 3, 40, 1, 5, 6, 7};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(curve.keys[k].value, moved[k]) << k;
    // Source and target must both name an existing element, so 7, the size, fails on either side.
    EXPECT_EQ(keys.ops->move(keys.container, 7, 0).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(keys.ops->move(keys.container, 0, 7).Code(), core::ErrorCode::InvalidArgument);

    // A colour key inserted by reflection is white at time 0.
    ParticleCurveColor color;
    const BoundedArray colorKeys = ArrayOf(color, "keys");
    const Instance white = colorKeys.ops->emplaceDefault(colorKeys.container, 0);
    ASSERT_FALSE(white.IsEmpty());
    EXPECT_EQ(static_cast<CurveKeyColor*>(white.Pointer())->color, Float4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(color.keyCount, 1);
}

TEST(ParticleReflection, Float2CurveArraysShareTheirCount)
{
    RegisterParticleReflection();
    ParticleCurveFloat2 curve = ParticleCurveFloat2::Linear(Float2(1.0f, 1.0f), Float2(2.0f, 2.0f));
    // The new key is sorted in by time: 0.5 sits at index 1 and the end key's time, 1, at index 2.
    curve.AddKey(0.5f, Float2(9.0f, 9.0f), Float2(), Float2());
    const BoundedArray times = ArrayOf(curve, "times");
    const BoundedArray values = ArrayOf(curve, "values");
    const BoundedArray tangentsIn = ArrayOf(curve, "tangentsIn");
    const BoundedArray tangentsOut = ArrayOf(curve, "tangentsOut");
    EXPECT_EQ(times.ops->elementType, &core::TypeOf<float>());
    EXPECT_EQ(values.ops->elementType, &core::TypeOf<Float2>());
    for (const BoundedArray* a : {&times, &values, &tangentsIn, &tangentsOut})
        EXPECT_EQ(a->ops->size(a->container), 3u);

    // An insert through one array shifts that array alone and grows the shared count.
    ASSERT_FALSE(values.ops->emplaceDefault(values.container, 0).IsEmpty());
    EXPECT_EQ(curve.keyCount, 4);
    for (const BoundedArray* a : {&times, &values, &tangentsIn, &tangentsOut})
        EXPECT_EQ(a->ops->size(a->container), 4u);
    // The new value is a zero Float2 and the old ones move up one place. The value (1,1) now
    // shares index 1 with the time 0.5, so an edit through one array changes which value goes with
    // which time.
    EXPECT_EQ(curve.values[0], Float2(0.0f, 0.0f));
    EXPECT_EQ(curve.values[1], Float2(1.0f, 1.0f));
    EXPECT_EQ(curve.times[1], 0.5f); // the times did not move
    EXPECT_EQ(test::As<float>(times.ops->getAt(times.container, 2)), 1.0f);

    // Removal is just as local: the times shift down and the shared count drops to 3, but
    // values[0] is still the zero inserted above.
    EXPECT_TRUE(times.ops->removeAt(times.container, 0).IsOk());
    EXPECT_EQ(curve.keyCount, 3);
    EXPECT_EQ(curve.times[0], 0.5f);
    EXPECT_EQ(curve.values[0], Float2(0.0f, 0.0f));
    EXPECT_EQ(tangentsOut.ops->size(tangentsOut.container), 3u);
}

TEST(ParticleReflection, PropertySetsCheckTheirValue)
{
    RegisterParticleReflection();
    particles::RangeFloat range;
    EXPECT_TRUE(SetProperty(range, "max", Variant::From(3.0f)).IsOk());
    EXPECT_EQ(range.max, 3.0f);
    // The type must match exactly. A double or an int32_t is refused for a float even though 2
    // would convert without loss, and min keeps its default of 0.
    EXPECT_EQ(SetProperty(range, "min", Variant::From(2.0)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(SetProperty(range, "min", Variant::From(int32_t(2))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(range.min, 0.0f);

    particles::RangeColor color;
    EXPECT_EQ(SetProperty(color, "min", Variant::From(Float2(1.0f, 1.0f))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(SetProperty(color, "min", Variant::From(Float4(1.0f, 0.0f, 0.0f, 1.0f))).IsOk());
    EXPECT_EQ(color.min, Float4(1.0f, 0.0f, 0.0f, 1.0f));

    ParticleCurveFloat curve = ParticleCurveFloat::Linear(0.0f, 1.0f);
    // Refused for its type although 1 is within range, so both keys stay.
    EXPECT_EQ(SetProperty(curve, "keyCount", Variant::From(1.0f)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(curve.keyCount, 2);

    EmissionShape shape;
    struct Case
    {
        Variant value;
        core::ErrorCode code;
        uint8_t stored;
    };
    // The enum property also takes a double or an int64_t and narrows it to the stored byte. 2.9
    // loses its fraction and gives 2, 0x105 keeps its low byte 5, and -1.5 becomes -1, stored as
    // 0xff. A float or an int32_t is refused.
    const Case cases[] = {
        {Variant::From(EmissionShapeType::Box), core::ErrorCode::Ok, 3},
        {Variant::From(2.9), core::ErrorCode::Ok, 2},
        {Variant::From(int64_t(0x105)), core::ErrorCode::Ok, 5},
        {Variant::From(-1.5), core::ErrorCode::Ok, 0xff},
        {Variant::From(1.0f), core::ErrorCode::InvalidArgument, 0xff},
        {Variant::From(int32_t(4)), core::ErrorCode::InvalidArgument, 0xff},
    };
    // The cases act on one shape in turn, so the two refused sets expect 0xff, the byte left by
    // the case before them. Reordering the table would change what they find.
    for (const Case& c : cases)
    {
        EXPECT_EQ(SetProperty(shape, "type", c.value).Code(), c.code);
        EXPECT_EQ(uint8_t(shape.type), c.stored);
    }
    // A type above 7 samples as a Point.
    core::Random rng(1, 1);
    // The shape still holds 0xff here. An equal state before and after the call shows that
    // sampling drew no random number.
    const uint64_t state = rng.State();
    core::Float3 p, d;
    shape.Sample(rng, p, d);
    EXPECT_EQ(rng.State(), state);
    EXPECT_EQ(d, core::Float3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(SetProperty(shape, "radius", Variant::From(int32_t(1))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(SetProperty(shape, "emitFromShell", Variant::From(true)).IsOk());
    EXPECT_TRUE(shape.emitFromShell);
}

// Both ways to write keyCount, the Variant setter and setNumber, hold it within 0 to 8, the number
// of places in a curve's arrays.
TEST(ParticleReflection, ReflectedKeyCountIsStoredClamped)
{
    RegisterParticleReflection();
    ParticleCurveFloat eight;
    for (int k = 0; k < 8; ++k)
        eight.AddKey(float(k), float(k * 3), 1.0f, -1.0f);

    struct Case
    {
        int32_t set;
        int32_t stored;
    };
    const Case cases[] = {{100, 8}, {9, 8}, {8, 8}, {3, 3}, {0, 0}, {-5, 0}, {INT32_MIN, 0}};
    for (const Case& c : cases)
    {
        // A fresh copy for each case, because a set lowers the count for good and the next case
        // must start from eight keys again.
        ParticleCurveFloat curve = eight;
        EXPECT_TRUE(SetProperty(curve, "keyCount", Variant::From(c.set)).IsOk()) << c.set;
        EXPECT_EQ(curve.keyCount, c.stored) << c.set;
        EXPECT_EQ(test::As<int32_t>(test::PropertyNamed(core::TypeOf<ParticleCurveFloat>(), "keyCount")
                                        .get(Instance(&curve, &core::TypeOf<ParticleCurveFloat>()))),
                  c.stored);
        if (c.stored == 8)
        {
            // These times fall on the first key, between keys and past the last key at 7. Equal
            // results show that clamping to 8 left the keys as they were.
            for (float t : {0.0f, 2.5f, 6.75f, 10.0f})
                EXPECT_EQ(curve.Evaluate(t), eight.Evaluate(t));
            EXPECT_FALSE(curve.AddKey(1.0f, 1.0f, 0.0f, 0.0f));
        }
        if (c.stored == 0)
        {
            EXPECT_EQ(curve.Evaluate(0.5f), 0.0f);
        }
    }

    // The script-number path clamps too, also past the 32-bit range.
    const PropertyInfo& count = test::PropertyNamed(core::TypeOf<ParticleCurveFloat2>(), "keyCount");
    ASSERT_NE(count.setNumber, nullptr);
    ParticleCurveFloat2 f2;
    // 4294967299 is 2^32 + 3 and would turn into 3 if it were cut to 32 bits first, so a stored 8
    // shows that the clamp comes before the narrowing. 1e300 lies beyond the range of the built-in
    // integer types.
    for (double n : {100.0, 4294967299.0, 1e300})
    {
        count.setNumber(&f2, n);
        EXPECT_EQ(f2.keyCount, 8) << n;
    }
    count.setNumber(&f2, -5.0);
    EXPECT_EQ(f2.keyCount, 0);
    // The fraction is dropped, not rounded, so 2.7 stores 2.
    count.setNumber(&f2, 2.7);
    EXPECT_EQ(f2.keyCount, 2);

    ParticleCurveColor color;
    const PropertyInfo& colorCount = test::PropertyNamed(core::TypeOf<ParticleCurveColor>(), "keyCount");
    EXPECT_TRUE(colorCount.set(Instance(&color, &core::TypeOf<ParticleCurveColor>()), Variant::From(100)).IsOk());
    EXPECT_EQ(color.keyCount, 8);
    // The array reports the clamped 8, not the 100 that was asked for.
    EXPECT_EQ(ArrayOf(color, "keys").ops->size(ArrayOf(color, "keys").container), 8u);
}
