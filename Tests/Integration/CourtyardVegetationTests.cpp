// The sample's vegetation in the running player: the grass the tool's mask grows on the "Hills"
// beyond the paving (none under it), thinned with distance from the camera, and the three rocks,
// drawn and solid: a ray across the hills meets a rock's trunk.
#include "FixedStepPlayer.h"
#include "SampleToolTerrain.h"
#include "SampleToolVegetation.h"

#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Render/Data.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/VegetationResource/VegetationResource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

namespace core = foundation::core;
namespace fr = foundation::render;
using Manager = engine::vegetation::TerrainVegetationComponentManager;

TEST(CourtyardVegetation, GrassGrowsBeyondThePavingThinsWithDistanceAndTheRocksAreSolid)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    integration::FixedStepPlayer player(SAMPLES_DIR "/Courtyard");
    if (!player.Ready())
        GTEST_SKIP() << "no window or Vulkan device here";
    for (uint32_t i = 0; i < 6000 && (!player.App().RunningScene() || player.SceneFrames() < 10); ++i)
        ASSERT_TRUE(player.Frame());
    foundation::scene::Scene* scene = player.App().RunningScene();
    ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);

    const foundation::scene::EntityHandle hills = scene->FindEntityByName(u8"Hills");
    ASSERT_FALSE(hills.IsNull());
    Manager* vegetation = scene->GetSystem<Manager>();
    ASSERT_NE(vegetation, nullptr);
    const engine::vegetation::TerrainVegetationComponent* component = vegetation->Get(hills);
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(component->proceduralLayers.Size(), 1u);
    ASSERT_EQ(component->propLayers.Size(), 1u);
    const foundation::vegetation::VegetationMask* mask = component->mask.Get();
    ASSERT_NE(mask, nullptr) << "the mask asset loaded";
    EXPECT_EQ(mask->Width(), sample_terrain::kHillsSize);
    EXPECT_EQ(mask->PlaneCount(), 1u);
    EXPECT_EQ(mask->ShareAt(0, 0.5f, 0.5f), 0.0f) << "nothing grows under the paving";
    EXPECT_EQ(mask->ShareAt(0, 0.1f, 0.5f), 1.0f);

    // The grass the frames drew: every set the camera is near is built and holds no blade on the
    // paved square (its edge at 10 m, a blade reaching a quarter metre from its root).
    const Manager::LayerCache* grass = vegetation->FindCache(hills, 0);
    ASSERT_NE(grass, nullptr);
    uint64_t blades = 0;
    for (const Manager::ChunkSet& set : grass->sets)
        for (const core::Float4x4& m : set.worldInstances)
        {
            ++blades;
            ASSERT_FALSE(std::fabs(m.m[3][0]) < 10.3f && std::fabs(m.m[3][2]) < 10.3f)
                << m.m[3][0] << ", " << m.m[3][2];
        }
    EXPECT_GT(blades, 10000u);

    // From the middle of the courtyard the near grass is drawn in full, the far thinned or gone.
    fr::ExtractedScene extracted(core::DefaultAllocator());
    extracted.SetViewOrigin({0.0f, 2.0f, 0.0f});
    vegetation->ExtractRenderData(extracted);
    uint64_t drawnGrass = 0, heldGrass = 0, rocks = 0;
    for (const fr::RenderData* item : extracted.Items())
    {
        const auto* set = static_cast<const fr::MultiMeshRenderData*>(item);
        if (set->castShadows != 0)
            rocks += set->instanceCount;
        else
            drawnGrass += set->instanceCount, heldGrass += set->reserveCount;
    }
    EXPECT_EQ(rocks, 3u);
    EXPECT_GT(drawnGrass, 0u);
    EXPECT_LT(drawnGrass, heldGrass) << "thinned with distance";

    // A rock's trunk stops a ray from above at its top, 0.8 m over the ground it stands on, short
    // of the hills' own body below (the first rock, by the paving's north-west corner).
    auto* physics = scene->GetSystem<engine::physics::PhysicsSceneSystem>();
    ASSERT_NE(physics, nullptr);
    const engine::terrain::TerrainComponent* terrain =
        scene->GetSystem<engine::terrain::TerrainComponentManager>()->Get(hills);
    ASSERT_TRUE(terrain != nullptr && terrain->terrain.Get() != nullptr && terrain->terrain.Get()->heightfield.Get());
    const float ground = terrain->terrain.Get()->heightfield.Get()->GetHeightAt(-12.0f, -13.0f);
    foundation::scene::SceneRayHit hit;
    ASSERT_TRUE(physics->CastRay({-12.0f, ground + 5.0f, -13.0f}, {0.0f, -1.0f, 0.0f}, 10.0f, ~0u, hit));
    EXPECT_NEAR(hit.point.y, ground + 0.8f, 0.08f);

    for (const std::string& line : player.log.lines)
    {
        EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;
        EXPECT_EQ(line.find("[Warning] Vegetation"), std::string::npos) << line;
    }
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
}

} // namespace
