// Whole frames of the lit cube with 4x multisampling on the machine's Vulkan device (lavapipe in
// CI) with the validation layer and its synchronization checks on: the HDR chain resolves the
// lit colour, depth and surface targets, matches its golden, and its silhouette has more blended
// pixels than the single-sampled image.
#include "Foundation/Render/MsaaResolvePass.h"
#include "Foundation/Render/RenderFrame.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace foundation::render {
namespace {

constexpr uint32_t kMsaaWidth = 256;
constexpr uint32_t kMsaaHeight = 144;

class MsaaFrameVulkanTest : public lit_cube::TonemappedVulkanTest
{
protected:
    void SetUp() override
    {
        TonemappedVulkanTest::SetUp();
        if (!device || HasFatalFailure())
            return;
        resolve = std::make_unique<MsaaResolvePass>(*device, *rig->host->System(), 2);
        ASSERT_EQ(resolve->Initialize(), 0);
        lit_cube::FillLitCube(cube, rig->renderer->RendererId(), assets);
    }
    void TearDown() override
    {
        if (device)
            device->WaitIdle();
        resolve.reset();
        TonemappedVulkanTest::TearDown();
    }

    std::vector<uint8_t> RenderCube(uint8_t samples, bool withResolve = true)
    {
        std::vector<uint8_t> pixels;
        lit_cube::ReadBackTarget target(*device, kMsaaWidth, kMsaaHeight);
        EXPECT_TRUE(target.ready);
        if (target.ready)
        {
            RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
            frame.SetMsaaResolve(withResolve ? resolve.get() : nullptr);
            ViewSettings settings;
            settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
            settings.tonemapAgx = 1;
            settings.msaaSamples = samples;
            EXPECT_TRUE(target.Draw(frame, cube,
                                    lit_cube::CameraAt({2.2f, 1.8f, 3.0f}, {0, 0, 0}, kMsaaWidth, kMsaaHeight),
                                    settings, 0, 1, true, pixels));
            EXPECT_TRUE(target.recorded);
            viewSamples = frame.ViewSamples(0);
        }
        return pixels;
    }

    // Pixels with a horizontal neighbour that differs strongly but themselves lying between the
    // two: the blended steps along an edge.
    static uint32_t BlendedEdgePixels(const std::vector<uint8_t>& pixels)
    {
        uint32_t blended = 0;
        for (uint32_t y = 0; y < kMsaaHeight; ++y)
            for (uint32_t x = 1; x + 1 < kMsaaWidth; ++x)
            {
                const uint8_t* l = &pixels[(size_t(y) * kMsaaWidth + x - 1) * 4];
                const uint8_t* c = l + 4;
                const uint8_t* r = c + 4;
                const int lo = std::min(int(l[1]), int(r[1]));
                const int hi = std::max(int(l[1]), int(r[1]));
                blended += hi - lo > 40 && c[1] > lo + 8 && c[1] < hi - 8;
            }
        return blended;
    }

    std::unique_ptr<MsaaResolvePass> resolve;
    lit_cube::LitCubeAssets assets;
    ExtractedScene cube{core::DefaultAllocator()};
    uint8_t viewSamples = 0;
};

TEST_F(MsaaFrameVulkanTest, TheLitCubeWithFourSamplesMatchesItsGoldenAndHasSmootherEdges)
{
    if (!device)
        return;
    const std::vector<uint8_t> single = RenderCube(1);
    EXPECT_EQ(viewSamples, 1u);
    const std::vector<uint8_t> multi = RenderCube(4);
    EXPECT_EQ(viewSamples, 4u);
    ASSERT_EQ(multi.size(), size_t(kMsaaWidth) * kMsaaHeight * 4);
    ASSERT_EQ(single.size(), multi.size());
    EXPECT_EQ(golden::CompareWithGolden("cube-msaa4", multi, kMsaaWidth, kMsaaHeight), "");
    EXPECT_GT(BlendedEdgePixels(multi), BlendedEdgePixels(single) + 20)
        << "4x: " << BlendedEdgePixels(multi) << ", 1x: " << BlendedEdgePixels(single);

    // Without the resolve pass the view falls back to one sample and draws the 1x image.
    const std::vector<uint8_t> fallback = RenderCube(4, false);
    EXPECT_EQ(viewSamples, 1u);
    EXPECT_TRUE(fallback == single);
}

} // namespace
} // namespace foundation::render
