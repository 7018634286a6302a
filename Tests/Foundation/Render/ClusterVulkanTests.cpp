// Clustered lighting on the machine's Vulkan device (lavapipe in CI) with the validation layer and
// its synchronization checks on: 64 coloured point lights over a plane, drawn by the mesh
// renderer's forward shader through the frame renderer, once with the cluster system building the
// grid and once walking every light. Both must match the golden image; a light the grid drops, a
// tile or slice computed differently on the two sides, or a hazard between the compute pass and
// the forward pass shows up here.
#include <stb_image.h>
#include <stb_image_write.h>

#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/ClusterSystem.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/GoldenImage.h"

#include "ClusterTestScene.h"
#include "FrameReadBackTest.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

constexpr uint32_t kClusterImageSize = 128;
const char* const kClusterGolden = ENGINE_TEST_DATA_DIR "/Foundation/Render/Golden/clustered-64.png";

class ClusterVulkanTest : public test::FrameReadBackTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
        clusters = std::make_unique<ClusterSystem>(*device, *rig->host->System(), 2);
        clusters->SetRetireQueue(&rig->retire);
        ASSERT_EQ(clusters->Initialize(), 0);

        MakeClusterPlane(plane);

        MakeReadBackTarget(kClusterImageSize, kClusterImageSize);
    }

    void TearDown() override
    {
        if (device)
        {
            DestroyReadBackTarget();
            if (clusters)
                clusters->Shutdown();
            clusters.reset();
            rig.reset();
        }
        VulkanTest::TearDown();
    }

    // One frame of the lit plane, with or without the cluster system; the target's pixels.
    std::vector<uint8_t> Render(bool clustered, std::vector<rhi::BindGroup*>* groups = nullptr)
    {
        PlaneRenderer renderer(*rig->renderer, rig->materialSystem, *rig->pipelineCache, plane);
        RendererRegistry registry;
        registry.Register(&renderer);
        ExtractedScene scene(core::DefaultAllocator());
        auto* data = scene.Arena().New<RenderData>();
        data->category = category::kOpaque;
        data->rendererId = renderer.RendererId();
        scene.AddExternal(data);
        AddClusterGridLights(scene, 8, false);
        const ViewCamera camera = ClusterPlaneCamera(1.0f);
        std::vector<uint8_t> pixels;
        {
            RenderFrame frame(core::DefaultAllocator(), *device, registry, 2, clustered ? clusters.get() : nullptr);
            NextEncoder();
            frame.Begin(*encoder, frameIndex);
            ViewSettings settings;
            settings.clearColor = core::Color(0.0f, 0.0f, 0.0f, 1.0f);
            AddTargetView(frame, scene, camera, settings);
            frame.End();
            SubmitAndReadBack(pixels);
            readBack->Unmap();
            device->WaitIdle();
        }
        ++frameIndex;
        rig->retire.Tick();
        if (groups)
            *groups = renderer.clusterGroups;
        planeFailures += renderer.failures;
        return pixels;
    }

    // Within 2/255 per channel, except up to 0.2 % of the pixels (edges) within 16/255.
    static void ExpectMatches(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& golden, const char* what)
    {
        ASSERT_EQ(pixels.size(), golden.size()) << what;
        EXPECT_EQ(::test::CompareWithTolerance(pixels.data(), golden.data(), pixels.size() / 4), "") << what;
    }

    std::unique_ptr<lit_cube::MeshRig> rig;
    std::unique_ptr<ClusterSystem> clusters;
    geometry::StaticMesh plane;
    uint32_t frameIndex = 0;
    int planeFailures = 0;
};

TEST_F(ClusterVulkanTest, SixtyFourPointLightsMatchTheGoldenWithAndWithoutClusters)
{
    if (!device)
        return;
    const std::vector<uint8_t> walked = Render(false);
    std::vector<rhi::BindGroup*> groups;
    const std::vector<uint8_t> clustered = Render(true, &groups);
    ASSERT_EQ(walked.size(), size_t(kClusterImageSize) * kClusterImageSize * 4);
    ASSERT_EQ(clustered.size(), walked.size());
    // The clustered frame bound a real cluster group, not the dummy.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(planeFailures, 0);
    EXPECT_NE(groups[0], rig->renderer->DummyClusterBindGroup());

    // The scene is lit at all: many pixels are not black.
    int lit = 0;
    for (size_t p = 0; p < walked.size(); p += 4)
        lit += walked[p] + walked[p + 1] + walked[p + 2] > 30 ? 1 : 0;
    EXPECT_GT(lit, int(kClusterImageSize * kClusterImageSize / 10));

    const std::vector<uint8_t> golden = ::test::ReadGolden(kClusterGolden, kClusterImageSize, kClusterImageSize,
                                                           walked.data(), "ENGINE_WRITE_RENDER_GOLDENS");
    ExpectMatches(clustered, golden, "clustered");
    ExpectMatches(walked, golden, "all lights");
}

} // namespace
} // namespace foundation::render
