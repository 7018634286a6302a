// The "heightfield" module's registration and record, against their tables.
#include "Foundation/HeightfieldResource/HeightfieldResource.h"
#include "Support/ResourceRegistrationTable.h"

#include <gtest/gtest.h>

namespace {

using namespace foundation;
using heightfield::Heightfield;
using heightfield::HeightfieldSource;

// Holds the module's registration to fixed tables: one call enters its types and creators in a set
// order, and the module record names that same function, both types and the factory class.
TEST(HeightfieldRegistration, EntersTwoTypesAndOneCreatorInOrderOnce)
{
    // Heightfield has a type row but no creator row, because it is built from a record and not
    // read as one. HeightfieldSource has both, its type entered before its creator.
    test::ExpectRegistration(
        &heightfield::RegisterHeightfieldResourceTypes,
        {
            {&Heightfield::StaticType(), "Heightfield", "rtti::heightfield", &core::Object::StaticType(), 0, false},
            {&HeightfieldSource::StaticType(), "HeightfieldSource", "rtti::heightfield",
             &core::ISerializable::StaticType(), 2, true},
        },
        {{false, &Heightfield::StaticType()}, {false, &HeightfieldSource::StaticType()},
         {true, &HeightfieldSource::StaticType()}});
    // The registries are passed in, so the record made below comes from this call and not from the
    // global registries.
    test::RecordingRegistries registries;
    heightfield::RegisterHeightfieldResourceTypes(registries.types, registries.serializables);
    const auto record = registries.serializables.Create(HeightfieldSource::StaticType().id);
    const auto* made = core::Cast<HeightfieldSource>(record.Get());
    ASSERT_NE(made, nullptr);
    // A new record starts at size 0, which is not a size the grid takes.
    EXPECT_EQ(made->size, 0);
    EXPECT_EQ(made->worldSize.x, 0.0f);
    EXPECT_EQ(made->maxY, 0.0f);
}

TEST(HeightfieldRegistration, ModuleRecordNamesItsFactory)
{
    test::ExpectModuleRecord(heightfield::kHeightfieldResourceModule, "heightfield",
                             &heightfield::RegisterHeightfieldResourceTypes,
                             {{&Heightfield::StaticType(), &HeightfieldSource::StaticType(),
                               &test::IsFactoryClass<heightfield::HeightfieldFactory>}});
}

} // namespace
