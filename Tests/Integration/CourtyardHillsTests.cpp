// The sample's "Hills" terrain in the running player: what the tool authored reaches the player
// (a 257 x 257 heightfield over 160 m, flat just below the paving and rising beyond it, grass and
// dirt painted from its splat weights over a 64 x 64 palette of 7 levels), the hills stand on a
// static heightfield body, and the terrain renderer draws their chunks in the courtyard's frames.
#include "FixedStepPlayer.h"
#include "SampleToolTerrain.h"

#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainRenderer.h"
#include "Engine/Terrain/TerrainSubsystem.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// The weight of layer 1 (dirt) at the splat texel over terrain-local (x, z).
int DirtAt(const foundation::terrain::SplatWeights& weights, float x, float z)
{
    const float world = sample_terrain::kHillsWorld;
    const int32_t tx = int32_t(std::lround((x / world + 0.5f) * float(weights.Width() - 1)));
    const int32_t tz = int32_t(std::lround((z / world + 0.5f) * float(weights.Height() - 1)));
    const uint64_t at = weights.TexelOffset(tx, tz);
    return weights.Indices()[at + 1] == 1 ? weights.Weights()[at + 1] : 0;
}

TEST(CourtyardHills, TheHillsRiseBeyondThePavingStandOnTheirBodyAndAreDrawn)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    integration::FixedStepPlayer player(SAMPLES_DIR "/Courtyard");
    if (!player.Ready())
        GTEST_SKIP() << "no window or Vulkan device here";
    for (uint32_t i = 0; i < 6000 && (!player.App().RunningScene() || player.SceneFrames() < 5); ++i)
        ASSERT_TRUE(player.Frame());
    foundation::scene::Scene* scene = player.App().RunningScene();
    ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);

    const foundation::scene::EntityHandle hills = scene->FindEntityByName(u8"Hills");
    ASSERT_FALSE(hills.IsNull());
    auto* terrains = scene->GetSystem<engine::terrain::TerrainComponentManager>();
    ASSERT_NE(terrains, nullptr);
    const engine::terrain::TerrainComponent* component = terrains->Get(hills);
    ASSERT_NE(component, nullptr);
    const foundation::terrain::TerrainResource* terrain = component->terrain.Get();
    ASSERT_NE(terrain, nullptr);
    const foundation::heightfield::Heightfield* field = terrain->heightfield.Get();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->Size(), 257);
    EXPECT_EQ(field->WorldSize().x, 160.0f);
    EXPECT_EQ(field->WorldSize().y, 160.0f);
    // Flat 5 cm below the paving out to 14 m (to within a cell, which blends with the next
    // samples out), hills beyond; under the paving's corners still below the paving.
    for (const float r : {0.0f, 6.0f, 10.0f, 13.1f})
        EXPECT_NEAR(field->GetHeightAt(r * 0.8f, r * 0.6f), -0.05f, 0.0005f) << r;
    EXPECT_LT(field->GetHeightAt(10.0f, 10.0f), 0.0f);
    float highest = -1.0f;
    for (float a = 0.0f; a < 6.28f; a += 0.1f)
        highest = std::max(highest, field->GetHeightAt(60.0f * std::cos(a), 60.0f * std::sin(a)));
    EXPECT_GT(highest, 2.5f);

    // Grass on the flat, dirt on the ring path at 20 m and on the steepest slope.
    const foundation::terrain::SplatWeights* weights = terrain->weights.Get();
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(DirtAt(*weights, 5.0f, 9.0f), 0);
    EXPECT_GT(DirtAt(*weights, 20.0f, 0.0f), 200);
    EXPECT_GT(DirtAt(*weights, 0.0f, -20.0f), 200);
    float steepest = 0.0f, sx = 0.0f, sz = 0.0f;
    for (float x = -70.0f; x <= 70.0f; x += 2.5f)
        for (float z = -70.0f; z <= 70.0f; z += 2.5f)
        {
            const float slope = std::hypot(field->GetHeightAt(x + 0.7f, z) - field->GetHeightAt(x - 0.7f, z),
                                           field->GetHeightAt(x, z + 0.7f) - field->GetHeightAt(x, z - 0.7f)) /
                                1.4f;
            if (slope > steepest)
                steepest = slope, sx = x, sz = z;
        }
    EXPECT_GT(steepest, 0.25f);
    EXPECT_GT(DirtAt(*weights, sx, sz), 200) << sx << ", " << sz;
    ASSERT_TRUE(terrain->palette);
    EXPECT_TRUE(terrain->palette->IsValid());
    EXPECT_EQ(terrain->palette->size, 64u);
    EXPECT_EQ(terrain->palette->mipCount, 7u);
    EXPECT_EQ(terrain->palette->layerCount, 2u);
    EXPECT_EQ(terrain->PaletteCount(), 2u);

    auto* bodies = scene->GetSystem<engine::physics::RigidBodyComponentManager>();
    ASSERT_NE(bodies, nullptr);
    const engine::physics::RigidBodyComponent* body = bodies->Get(hills);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->motion, engine::physics::MotionKind::Static);
    EXPECT_EQ(body->shape, engine::physics::ShapeKind::Heightfield);
    EXPECT_EQ(body->heightfield.Get(), field);
    EXPECT_TRUE(body->body.IsValid()) << "the body was made";

    auto* subsystem = player.Ctx().GetSubsystem<engine::terrain::TerrainSubsystem>();
    ASSERT_NE(subsystem, nullptr);
    ASSERT_NE(subsystem->Renderer(), nullptr);
    EXPECT_GT(subsystem->Renderer()->MaxChunksDrawn(), 0u);
    std::lock_guard<std::mutex> lock(player.validation.mutex);
    for (const std::string& message : player.validation.messages)
        ADD_FAILURE() << message;
}

} // namespace
