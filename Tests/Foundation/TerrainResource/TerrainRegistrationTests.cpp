// The "terrain" module's registration and record, against their tables.
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Support/ResourceRegistrationTable.h"

#include <gtest/gtest.h>

namespace {

using namespace foundation;
using terrain::SplatWeights;
using terrain::SplatWeightsSource;
using terrain::TerrainPaletteData;
using terrain::TerrainResource;
using terrain::TerrainSource;

// The first table pins each type's address, name, namespace, base and data version, with the last
// flag true for the two source records alone. The second pins the order of entries: a false row
// for a type, and a true row for a creator directly after its own type. Changing a record's
// version or moving a registration call means changing this table too.
TEST(TerrainRegistration, EntersFiveTypesAndTwoCreatorsInOrderOnce)
{
    const core::TypeInfo* object = &core::Object::StaticType();
    const core::TypeInfo* serializable = &core::ISerializable::StaticType();
    test::ExpectRegistration(&terrain::RegisterTerrainResourceModuleTypes,
                             {
                                 {&TerrainResource::StaticType(), "TerrainResource", "rtti::terrain", object, 0, false},
                                 {&TerrainPaletteData::StaticType(), "TerrainPaletteData", "rtti::terrain", object, 0, false},
                                 {&TerrainSource::StaticType(), "TerrainSource", "rtti::terrain", serializable, 5, true},
                                 {&SplatWeights::StaticType(), "SplatWeights", "rtti::terrain", object, 0, false},
                                 {&SplatWeightsSource::StaticType(), "SplatWeightsSource", "rtti::terrain", serializable, 1, true},
                             },
                             {
                                 {false, &TerrainResource::StaticType()},
                                 {false, &TerrainPaletteData::StaticType()},
                                 {false, &TerrainSource::StaticType()},
                                 {true, &TerrainSource::StaticType()},
                                 {false, &SplatWeights::StaticType()},
                                 {false, &SplatWeightsSource::StaticType()},
                                 {true, &SplatWeightsSource::StaticType()},
                             });
}

TEST(TerrainRegistration, CreatorsMakeDefaultRecords)
{
    test::RecordingRegistries registries;
    // The registration function fills whatever registries it is given, so this test reads the
    // creators from its own pair and needs nothing in the global ones.
    terrain::RegisterTerrainResourceModuleTypes(registries.types, registries.serializables);
    const auto terrainRecord = registries.serializables.Create(TerrainSource::StaticType().id);
    // The cast pointer only borrows the record; terrainRecord holds the reference and has to stay
    // in scope through the checks below.
    const auto* made = core::Cast<TerrainSource>(terrainRecord.Get());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->heightfieldId.IsNil());
    EXPECT_TRUE(made->paletteAlbedoIds.IsEmpty());
    // The non-zero defaults are the ones a fresh record must have before a field is read: scale 1,
    // contrast 0.25 and shadows on.
    EXPECT_EQ(made->baseTileScale, 1.0f);
    EXPECT_EQ(made->heightBlendContrast, 0.25f);
    EXPECT_TRUE(made->castShadows);
    const auto splatRecord = registries.serializables.Create(SplatWeightsSource::StaticType().id);
    const auto* splat = core::Cast<SplatWeightsSource>(splatRecord.Get());
    ASSERT_NE(splat, nullptr);
    // A default splat record describes a 0 x 0 map.
    EXPECT_EQ(splat->width, 0);
    EXPECT_EQ(splat->height, 0);
}

// Each row pairs a product type with the stored record it is made from and the factory class
// between them. The terrain row has to stay ahead of the splat weights row.
TEST(TerrainRegistration, ModuleRecordNamesBothFactoriesInOrder)
{
    test::ExpectModuleRecord(
        terrain::kTerrainResourceModule, "terrain", &terrain::RegisterTerrainResourceModuleTypes,
        {{&TerrainResource::StaticType(), &TerrainSource::StaticType(), &test::IsFactoryClass<terrain::TerrainFactory>},
         {&SplatWeights::StaticType(), &SplatWeightsSource::StaticType(),
          &test::IsFactoryClass<terrain::SplatWeightsFactory>}});
}

} // namespace
