#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainDomain.h"
#include "Engine/Terrain/TerrainSubsystem.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Support/DomainTestSupport.h"

#include <fstream>
#include <iterator>
#include <string>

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

// The domain's installer gives a scene the terrain scene system before its file is read, so the
// file's terrain records land in it (the seeds of the terrain record fuzz target are scene files
// as the writer wrote them), and the system offers itself as the scene's static-geometry source.
TEST(TerrainDomain, TheInstallerGivesEveryScenesTerrainRecordsTheirManager)
{
    namespace core = foundation::core;
    namespace et = engine::terrain;
    et::TerrainDomain().registerReflection();
    for (const char* file : {"terrains.xml", "terrains.bin"})
    {
        SCOPED_TRACE(file);
        foundation::scene::Scene scene{core::DefaultAllocator(), u8"from a file"};
        et::TerrainDomain().installScene(scene);
        et::TerrainComponentManager* manager = scene.GetSystem<et::TerrainComponentManager>();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->OwningScene(), &scene);
        EXPECT_EQ(manager->AsStaticGeometrySource(), static_cast<foundation::scene::IStaticGeometrySource*>(manager));

        std::ifstream in(std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/terrain_component_records/" + file,
                         std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(test::ReadScene(bytes, scene), core::ErrorCode::Ok);
        ASSERT_EQ(manager->ComponentCount(), 2u);
        const et::TerrainComponent* hills = manager->Get(scene.FindEntity(core::Guid(0x7e2, 0x1)));
        ASSERT_NE(hills, nullptr);
        EXPECT_EQ(hills->terrain.AssetGuid(), core::Guid(0x7e2, 0x10));
        EXPECT_EQ(hills->lodBias, 0.5f);
        EXPECT_TRUE(scene.UnresolvedComponents().IsEmpty());
    }
}
