// The "vegetation" module's registration and record, against their tables.
#include "Foundation/VegetationResource/VegetationResource.h"
#include "Support/ResourceRegistrationTable.h"

#include <gtest/gtest.h>

namespace {

using namespace foundation;
using vegetation::VegetationMask;
using vegetation::VegetationMaskSource;

TEST(VegetationMaskRegistration, EntersTwoTypesAndOneCreatorInOrderOnce)
{
    // The first table describes the two types: name, namespace, base and data version, 0 for the
    // mask and 1 for the stored record. The second fixes the order of calls: both types first,
    // then the creator of the record.
    test::ExpectRegistration(
        &vegetation::RegisterVegetationMaskResourceTypes,
        {
            {&VegetationMask::StaticType(), "VegetationMask", "rtti::vegetation", &core::Object::StaticType(), 0, false},
            {&VegetationMaskSource::StaticType(), "VegetationMaskSource", "rtti::vegetation",
             &core::ISerializable::StaticType(), 1, true},
        },
        {{false, &VegetationMask::StaticType()}, {false, &VegetationMaskSource::StaticType()},
         {true, &VegetationMaskSource::StaticType()}});
    // Passing recording registries shows what the function enters there, and the record is then
    // made from its type id alone, as a reader of stored assets needs it. A fresh record is all
    // zeros, so it describes no valid mask until it is read.
    test::RecordingRegistries registries;
    vegetation::RegisterVegetationMaskResourceTypes(registries.types, registries.serializables);
    const auto record = registries.serializables.Create(VegetationMaskSource::StaticType().id);
    const auto* made = core::Cast<VegetationMaskSource>(record.Get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->width, 0);
    EXPECT_EQ(made->height, 0);
    EXPECT_EQ(made->planeCount, 0u);
}

TEST(VegetationMaskRegistration, ModuleRecordNamesItsFactory)
{
    // The row ties the product type and the stored record type to the factory that turns one into
    // the other.
    test::ExpectModuleRecord(vegetation::kVegetationResourceModule, "vegetation",
                             &vegetation::RegisterVegetationMaskResourceTypes,
                             {{&VegetationMask::StaticType(), &VegetationMaskSource::StaticType(),
                               &test::IsFactoryClass<vegetation::VegetationMaskFactory>}});
}

} // namespace
