// A scene file holding terrain components, through both encodings of the scene stream. The terrain
// record fuzz target's seeds "terrains.xml" and "terrains.bin" are this scene as written
// (rewritten when ENGINE_WRITE_TERRAIN_SEEDS is set).
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainDomain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace core = foundation::core;
namespace fs = foundation::scene;

namespace {

namespace et = engine::terrain;
using fs::detail::SceneStreamEncoding;

// Builds a scene with two terrain entities, writes it, reads the bytes into a second scene and
// compares the two, once per encoding. BuildTerrainScene fills the original, SeedFile fetches the
// stored bytes that the written ones must equal, and the test then checks the components it reads
// back. The fixed guids let it find the entities again after reading. Reflection is registered
// before the first scene is made.
constexpr core::Guid kHillsId{0x7e2ull, 0x1ull};
constexpr core::Guid kPlainId{0x7e2ull, 0x2ull};

void BuildTerrainScene(fs::Scene& scene)
{
    auto* manager = scene.AddSystem<et::TerrainComponentManager>();
    et::TerrainComponent& hills = *manager->Add(scene.CreateEntity(kHillsId, u8"hills"));
    // Each value set on the hills differs from the one an untouched component has, as the checks
    // on the plain show, so a field lost in the stream cannot go unnoticed.
    hills.terrain.SetAssetGuid(core::Guid(0x7e2, 0x10));
    hills.castShadows = false;
    hills.visible = false;
    hills.lodBias = 0.5f;
    manager->Add(scene.CreateEntity(kPlainId, u8"plain"));
}

std::string SeedFile(const char* name, const std::string& written)
{
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/terrain_component_records/" + name;
    // With the variable set the file is rewritten first, so the comparison meets the bytes just
    // written; the temporary stream closes at the end of the statement, before the file is opened
    // for reading. A file that cannot be opened gives an empty string.
    if (std::getenv("ENGINE_WRITE_TERRAIN_SEEDS"))
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(written.data(), std::streamsize(written.size()));
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(TerrainSceneFile, ComponentsRoundTripThroughBothEncodings)
{
    et::RegisterTerrainComponentReflection();
    fs::Scene original{core::DefaultAllocator(), u8"original"};
    BuildTerrainScene(original);
    for (const SceneStreamEncoding encoding : {SceneStreamEncoding::Binary, SceneStreamEncoding::Xml})
    {
        const bool binary = encoding == SceneStreamEncoding::Binary;
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string written = test::SceneBytes(original, encoding);
        EXPECT_EQ(SeedFile(binary ? "terrains.bin" : "terrains.xml", written), written);

        fs::Scene read{core::DefaultAllocator(), u8"read"};
        auto* manager = read.AddSystem<et::TerrainComponentManager>();
        ASSERT_EQ(test::ReadScene(written, read), core::ErrorCode::Ok);
        // Writing the read scene again covers whatever the field checks below do not look at.
        EXPECT_EQ(test::SceneBytes(read, encoding), written);
        ASSERT_EQ(manager->ComponentCount(), 2u);
        const et::TerrainComponent& hills = *manager->Get(read.FindEntity(kHillsId));
        EXPECT_EQ(hills.terrain.AssetGuid(), core::Guid(0x7e2, 0x10));
        EXPECT_FALSE(hills.castShadows);
        EXPECT_FALSE(hills.visible);
        EXPECT_EQ(hills.lodBias, 0.5f);
        const et::TerrainComponent& plain = *manager->Get(read.FindEntity(kPlainId));
        EXPECT_TRUE(plain.terrain.AssetGuid().IsNil());
        EXPECT_TRUE(plain.castShadows && plain.visible && plain.lodBias == 0.0f);
    }
}
