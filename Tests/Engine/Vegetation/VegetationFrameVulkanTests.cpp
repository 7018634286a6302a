// Vegetation's frame on the machine's Vulkan device (lavapipe in CI) through the validating
// wrapper, with the validation layer and its synchronization checks on (a message fails the test):
// grass thinning with distance and shadow-casting rocks on a 257-sample terrain, the terrain drawn
// by the terrain renderer and the vegetation by the mesh renderer, both from what their scene
// systems extract, against a golden written only by update-goldens.sh beside this file.
#include "Foundation/RhiValidation/ValidatedDevice.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "../../Foundation/Render/LitCubeScene.h"

#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainRenderer.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Render/ShadowSystem.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fr = foundation::render;
namespace fs = foundation::scene;
namespace rhi = foundation::rhi;
namespace ev = engine::vegetation;
namespace et = engine::terrain;
using foundation::geometry::StaticMesh;
using foundation::heightfield::Heightfield;
using foundation::terrain::TerrainResource;
using foundation::vegetation::VegetationPlacement;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr const char* kGoldenSwitch = "ENGINE_WRITE_VEGETATION_GOLDENS";
constexpr const char* kUpdateScript = "Tests/Engine/Vegetation/update-goldens.sh";
// 257 samples over 64 m leave 256 cells of 0.25 m a side. With the terrain centred on the origin,
// x and z run from -32 to 32 m.
constexpr float kWorld = 64.0f;
// What lit_cube::RenderScene clears to (0.1, 0.1, 0.15), as the target's bytes.
constexpr uint8_t kClear[3] = {26, 26, 38};

// Gentle hills over 257 x 257 samples of 64 m: a long swell and a bump, 0 to 6 m.
core::RefPtr<Heightfield> Hills()
{
    constexpr int32_t size = 257;
    auto field = core::MakeRef<Heightfield>(core::DefaultAllocator(), size, core::Float2{kWorld, kWorld}, 0.0f, 6.0f);
    for (int32_t z = 0; z < size; ++z)
        for (int32_t x = 0; x < size; ++x)
        {
            // u and v run from -0.5 to 0.5 across the terrain, so the bump, centred at u = -0.1
            // and v = -0.25, peaks at x = -6.4 m and z = -16 m, in front of the camera.
            const float u = float(x) / float(size - 1) - 0.5f, v = float(z) / float(size - 1) - 0.5f;
            const float swell = 0.5f + 0.5f * std::sin(u * 5.0f + 0.6f) * std::cos(v * 4.0f);
            const float bump = std::exp(-((u + 0.1f) * (u + 0.1f) + (v + 0.25f) * (v + 0.25f)) * 30.0f);
            // Swell and bump both stay within 0 to 1, so the sum lies between 0.15 and 0.95, or
            // 0.9 to 5.7 m of the 6 m range. The min keeps the conversion to 16 bits in range if
            // the weights are ever raised.
            field->SetSample(x, z, uint16_t(std::min(1.0f, 0.15f + 0.35f * swell + 0.45f * bump) * 65535.0f));
        }
    return field;
}

// Two upright quads crossing at the root, 0.5 m wide and 0.4 m tall, narrowing to the top.
void BuildGrass(StaticMesh& mesh)
{
    // The base corners lie 0.25 m either side of the root and the top corners 0.08 m, at a height
    // of 0.4 m. The same corners are used along x and then along z, which gives the cross.
    const core::Float3 up{0.0f, 1.0f, 0.0f};
    for (const core::Float3 across : {core::Float3{1.0f, 0.0f, 0.0f}, core::Float3{0.0f, 0.0f, 1.0f}})
        fr::lit_cube::AddQuad(mesh, across * -0.25f, across * 0.25f, across * 0.08f + up * 0.4f,
                              across * -0.08f + up * 0.4f, up);
    mesh.CalculateBounds();
}

// Holds a mesh rig, a terrain renderer and a scene whose terrain entity carries both the terrain
// and the vegetation component. SetUp builds them, Extract turns the scene into render items for a
// camera, and TearDown takes the GPU side apart while the device still exists.
class VegetationFrameVulkanTest : public rhi::vulkan::testing_support::VulkanTest
{
protected:
    // Puts the validating wrapper around the real backend, so the rig and both renderers run
    // through it without knowing.
    rhi::Backend* WrapBackend(rhi::Backend* real) override
    {
        return rhi::validation::CreateValidatedBackend(real, core::DefaultAllocator());
    }

    void SetUp() override
    {
        VulkanTest::SetUp();
        // Without a device the base class leaves rhi null. Everything below needs it, so SetUp
        // stops here, and the test body and TearDown make the same check.
        if (!rhi)
            return;
        rig = std::make_unique<fr::lit_cube::MeshRig>(*rhi);
        ASSERT_TRUE(rig->Initialize());
        terrainRenderer = std::make_unique<et::TerrainRenderer>(*rhi, *rig->host->System(), 2);
        terrainRenderer->SetRetireQueue(&rig->retire);
        ASSERT_EQ(terrainRenderer->Initialize(), 0);
        rig->registry.Register(terrainRenderer.get());
        // Extract tells terrain items from vegetation items by renderer id alone, so equal ids
        // would send the terrain to the mesh renderer.
        ASSERT_NE(terrainRenderer->RendererId(), rig->renderer->RendererId());

        terrains = scene.AddSystem<et::TerrainComponentManager>();
        terrains->SetRenderContext(rhi, terrainRenderer->RendererId(), &rig->retire);
        ev::AddVegetationSceneManagers(scene);
        vegetation = scene.GetSystem<ev::TerrainVegetationComponentManager>();
        field = Hills();
        resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
        resource->heightfield.SetDirect(field);
        const fs::EntityHandle terrain = scene.CreateEntity(u8"terrain");
        terrains->Add(terrain)->terrain.SetDirect(resource);

        BuildGrass(*grass);
        fr::lit_cube::BuildSphere(*rock);
        grassMaterial = foundation::materials::CreatePBR(u8"grass", core::Float4(0.45f, 0.8f, 0.25f, 1.0f), 0.0f,
                                                         0.8f, u8"forward");
        // The grass quads are flat and seen from both sides, so culling back faces would lose
        // blades depending on the view. The pipeline settings are copied, changed and set back as
        // a whole.
        foundation::materials::PipelineConfig twoSided = grassMaterial->Pipeline();
        twoSided.cullMode = foundation::materials::CullModeConfig::None;
        grassMaterial->SetPipeline(twoSided);
        rockMaterial = foundation::materials::CreatePBR(u8"rock", core::Float4(0.75f, 0.72f, 0.68f, 1.0f), 0.0f, 0.9f,
                                                        u8"forward");

        ev::TerrainVegetationComponent& plants = *vegetation->Add(terrain);
        ev::ProceduralVegetationLayer& meadow = plants.proceduralLayers.EmplaceBack();
        meadow.name = u8"grass";
        meadow.mesh.SetDirect(grass);
        meadow.materials.EmplaceBack().SetDirect(grassMaterial);
        meadow.placement = VegetationPlacement::Uniform;
        // Six plants per square metre: a chunk of 64 cells is 16 m wide here, so it asks for 16 x
        // 16 x 6 = 1536 plants before slopes steeper than 40 degrees are left out.
        meadow.density = 6.0f;
        meadow.maxSlopeDegrees = 40.0f;
        meadow.fadeStart = 20.0f;
        meadow.fadeEnd = 40.0f;
        ev::PropVegetationLayer& rocks = plants.propLayers.EmplaceBack();
        rocks.name = u8"rocks";
        rocks.mesh.SetDirect(rock);
        rocks.materials.EmplaceBack().SetDirect(rockMaterial);
        rocks.scaleRange = {1.0f, 1.0f};
        // The fade starts far beyond the 64 m terrain, so the rocks are never thinned and their
        // shadows stay put, while the grass above fades between 20 and 40 m.
        rocks.fadeStart = 1000.0f;
        rocks.fadeEnd = 2000.0f;
        rocks.castShadows = true;
        for (const core::Float3 at : {core::Float3{-3.0f, 0.0f, -4.0f}, core::Float3{2.5f, 0.0f, -7.0f},
                                      core::Float3{-1.0f, 0.0f, -12.0f}})
        {
            // Translation sits in row 3 of the matrix and the scale of 1.4 on the diagonal. The
            // height is sampled from the field, because a prop's transform carries its own y, and
            // 0.2 m is added to it.
            core::Float4x4 m = core::Float4x4::Identity();
            for (int axis = 0; axis < 3; ++axis)
                m.m[axis][axis] = 1.4f;
            m.m[3][0] = at.x;
            m.m[3][1] = field->GetHeightAt(at.x, at.z) + 0.2f;
            m.m[3][2] = at.z;
            rocks.instances.PushBack(m);
        }
    }
    void TearDown() override
    {
        if (rhi)
        {
            // The order matters: the device finishes its work, then the terrain's GPU data goes,
            // then the terrain renderer, which was built on the rig's system and retires through
            // the rig's queue. The rig goes last of these, before the base class tears down.
            rhi->WaitIdle();
            terrains->ClearGpu();
            if (terrainRenderer)
                terrainRenderer->Shutdown();
            terrainRenderer.reset();
            rig.reset();
        }
        VulkanTest::TearDown();
    }

    // What both scene systems extract for a camera at `eye`, every set built, with a low sun that
    // casts the cascades' shadows.
    void Extract(fr::ExtractedScene& extracted, core::Float3 eye)
    {
        extracted.Reset();
        // The view origin has to be set before the systems extract, since the distance fades are
        // worked out from it during extraction.
        extracted.SetViewOrigin(eye);
        // The 257 samples make 4 x 4 chunks, so the one grass layer has 16 sets. A budget of 64
        // lets a single extraction build them all, and the image does not depend on how many
        // frames ran before.
        vegetation->SetBuildBudget(64);
        terrains->ExtractRenderData(extracted);
        vegetation->ExtractRenderData(extracted);
        // What did not come from the terrain is vegetation, and it is pointed at the rig's mesh
        // renderer, the one that will draw it in this test.
        for (fr::RenderData* item : extracted.Items())
            if (item->rendererId != terrainRenderer->RendererId())
                item->rendererId = rig->renderer->RendererId();
        fr::GpuLight sun;
        sun.type = 0.0f;
        sun.direction = core::Normalized(core::Float3{0.5f, -0.6f, -0.6f});
        sun.color = {1.0f, 0.96f, 0.88f};
        sun.intensity = 5.0f;
        sun.shadowIndex = 0.0f;
        extracted.AddLight(sun);
        extracted.SetAmbient({0.3f, 0.32f, 0.36f});
    }

    // Declared before terrainRenderer, so that member destruction, which runs in reverse, also
    // drops the renderer before the rig it refers to.
    std::unique_ptr<fr::lit_cube::MeshRig> rig;
    std::unique_ptr<et::TerrainRenderer> terrainRenderer;
    fs::Scene scene{core::DefaultAllocator(), u8"vegetation"};
    et::TerrainComponentManager* terrains = nullptr;
    ev::TerrainVegetationComponentManager* vegetation = nullptr;
    core::RefPtr<Heightfield> field;
    core::RefPtr<TerrainResource> resource;
    core::RefPtr<StaticMesh> grass = core::MakeRef<StaticMesh>(core::DefaultAllocator());
    core::RefPtr<StaticMesh> rock = core::MakeRef<StaticMesh>(core::DefaultAllocator());
    core::RefPtr<foundation::materials::Material> grassMaterial;
    core::RefPtr<foundation::materials::Material> rockMaterial;
};

TEST_F(VegetationFrameVulkanTest, GrassAndRocksOnTheHillsMatchTheirGolden)
{
    if (!rhi)
        return;
    // The eye stands 4 m above the ground at z = 8, with the height read from the field, so a
    // change to Hills cannot bury the camera. It looks at a point 18 m ahead and 5 m lower.
    const core::Float3 eye{0.0f, field->GetHeightAt(0.0f, 8.0f) + 4.0f, 8.0f};
    fr::ExtractedScene extracted(core::DefaultAllocator());
    Extract(extracted, eye);
    uint64_t sets = 0, instances = 0;
    for (const fr::RenderData* item : extracted.Items())
        if (item->rendererId == rig->renderer->RendererId())
        {
            ++sets;
            // The cast holds because Extract gave the rig's renderer id to vegetation items alone,
            // and those are multi-mesh records. Counting here shows an empty extraction as such,
            // before it appears as an image difference.
            instances += static_cast<const fr::MultiMeshRenderData*>(item)->instanceCount;
        }
    // The grass of the nearer chunks and the rocks' set; the far grass thins out of the frame.
    EXPECT_GT(sets, 2u);
    EXPECT_GT(instances, 1000u);

    fr::ShadowSystem shadows(*rhi, 2);
    shadows.SetRetireQueue(&rig->retire);
    fr::ViewCamera camera = fr::lit_cube::CameraAt(eye, {0.0f, eye.y - 5.0f, -10.0f}, kWidth, kHeight);
    fr::ViewSettings settings;
    const std::vector<uint8_t> pixels =
        fr::lit_cube::RenderScene(*rig, extracted, camera, kWidth, kHeight, settings, &shadows);
    // An assertion rather than an expectation, because the scan below indexes the buffer: 320 x
    // 180 x 4 = 230,400 bytes.
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    // Below the skyline of each column the hills cover everything: a pixel of the clear colour
    // there is a hole where a dropped blade left its depth and drew no colour.
    uint64_t holes = 0;
    for (uint32_t x = 0; x < kWidth; ++x)
    {
        // Goes down one column from the top and latches at the first pixel that is not the clear
        // colour. A column of clear, clear, hill, clear, hill counts one hole; the two sky pixels
        // count none.
        bool ground = false;
        for (uint32_t y = 0; y < kHeight; ++y)
        {
            const uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
            const bool clear = p[0] == kClear[0] && p[1] == kClear[1] && p[2] == kClear[2];
            // Counted before the latch is updated, so the pixel is judged by the rows above it.
            holes += ground && clear ? 1 : 0;
            ground = ground || !clear;
        }
    }
    EXPECT_EQ(holes, 0u);

    const std::string golden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Vegetation/Golden/vegetation.png";
    const std::string problem = test::CompareWithGolden(golden, pixels.data(), pixels.size(), kWidth, kHeight,
                                                        kGoldenSwitch, kUpdateScript, test::GoldenTolerance{2, 32, 10});
    if (!problem.empty())
    {
        // An empty problem means the images match. On a mismatch the rendered image is written out
        // for comparison when ENGINE_TEST_TMP is set, and the test fails either way.
        if (const char* tmp = std::getenv("ENGINE_TEST_TMP"))
            test::WritePng(std::string(tmp) + "/vegetation.actual.png", kWidth, kHeight, pixels.data());
        ADD_FAILURE() << problem;
    }
}

} // namespace
