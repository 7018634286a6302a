#include "Engine/Terrain/TerrainDomain.h"
#include "Engine/Terrain/TerrainSubsystem.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Support/DomainTestSupport.h"

TEST(TerrainDomain, CarriesItsFunctionsWithoutFacadesAndBothResourceModules)
{
    test::ExpectDomain(&engine::terrain::TerrainDomain,
                       {"terrain", true, true, false,
                        {{"terrain", {"TerrainResource", "SplatWeights"}}, {"heightfield", {"Heightfield"}}}});
    // The palette is a registered type without a factory of its own.
    const foundation::core::TypeInfo& palette = foundation::terrain::TerrainPaletteData::StaticType();
    EXPECT_EQ(foundation::core::GlobalTypeRegistry().FindByName("rtti::terrain", "TerrainPaletteData"), &palette);
}

TEST(TerrainSubsystem, UpdatesAtTheDefaultOrder)
{
    EXPECT_EQ(engine::terrain::TerrainSubsystem().UpdateOrder(), 0);
}
