// The HDR chain's own rules on the machine's Vulkan device (lavapipe in CI) with the validation
// layer and its synchronization checks on: the forward pass clears to the view's clear colour,
// alpha included, so uncovered pixels go through the exposure and the curve like any other; the
// unnamed debug view shows the scene colour as it was right after the MSAA resolve, not the
// colour the later passes left; the tonemap's Y flip follows the view's own TAA setting.
#include "Foundation/Render/AoPass.h"
#include "Foundation/Render/DebugBlitPass.h"
#include "Foundation/RenderGraph/Pass.h"

#include "LitCubeScene.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace foundation::render {
namespace {

constexpr uint32_t kChainSize = 32;

class HdrChainVulkanTest : public lit_cube::TonemappedCubeVulkanTest
{
protected:
    ViewCamera Camera() const { return lit_cube::CameraAt({2.2f, 1.8f, 3.0f}, {0, 0, 0}, kChainSize, kChainSize); }
};

TEST_F(HdrChainVulkanTest, UncoveredPixelsTakeTheExposureAndTheCurve)
{
    if (!device)
        return;
    ExtractedScene empty(core::DefaultAllocator());
    ViewSettings settings;
    settings.clearColor = core::Color(0.2f, 0.2f, 0.2f, 1.0f);
    settings.tonemapAgx = 0;
    settings.bloomEnabled = 0;
    RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
    frame.SetExposure(2.0f);
    const std::vector<uint8_t> pixels =
        lit_cube::RenderSceneThrough(*rig, frame, empty, Camera(), kChainSize, kChainSize, settings);
    ASSERT_EQ(pixels.size(), size_t(kChainSize) * kChainSize * 4);
    // 0.2 x 2 through the Clamp curve and the sRGB encoding; the raw clear colour would be 124.
    const double shown = 1.055 * std::pow(0.4, 1.0 / 2.4) - 0.055;
    EXPECT_NEAR(int(pixels[0]), int(std::lround(shown * 255.0)), 2);
    EXPECT_NEAR(int(pixels[(kChainSize * kChainSize / 2) * 4 + 1]), int(std::lround(shown * 255.0)), 2);
}

TEST_F(HdrChainVulkanTest, TheUnnamedDebugViewShowsTheSceneColourBeforeThePostPasses)
{
    if (!device)
        return;
    AoPass ao(*device, *rig->host->System());
    ASSERT_EQ(ao.Initialize(), 0);
    DebugBlitPass blit(*device, *rig->host->System(), 2);
    ASSERT_EQ(blit.Initialize(), 0);
    ViewSettings settings;
    settings.aoMode = AoMode::Gtao; // the AO apply gives the chain a later scene colour
    settings.debugView.enabled = 1;
    RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get(), nullptr, nullptr,
                      nullptr, nullptr, nullptr, &ao, nullptr, nullptr, &blit);
    const std::vector<uint8_t> pixels =
        lit_cube::RenderSceneThrough(*rig, frame, cube, Camera(), kChainSize, kChainSize, settings);
    ASSERT_FALSE(pixels.empty());
    std::vector<std::string> shown;
    for (const rendergraph::RenderGraphPass* pass : frame.Graph().Passes())
    {
        if (pass == nullptr || std::string(reinterpret_cast<const char*>(pass->name.Data()), pass->name.Size()) != "debug.blit")
            continue;
        core::Array<rendergraph::RGResourceAccess> inputs;
        pass->GetInputs(inputs);
        for (const rendergraph::RGResourceAccess& input : inputs)
            if (const rendergraph::RenderGraphResource* resource = frame.Graph().Resolve(input.handle))
            {
                std::string name(reinterpret_cast<const char*>(resource->name.Data()), resource->name.Size());
                if (name != "forward.color") // the view's own target, drawn over
                    shown.push_back(name);
            }
    }
    EXPECT_EQ(shown, std::vector<std::string>{"forward.hdr"});
}

TEST_F(HdrChainVulkanTest, TheTonemapFlipFollowsTheViewsOwnTaaSetting)
{
    if (!device)
        return;
    RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, tonemap.get());
    for (const bool frameTaa : {false, true})
        for (const bool viewTaa : {false, true})
        {
            frame.SetTaa(frameTaa, 0.9f, 1.0f, 1.0f);
            ViewSettings settings;
            settings.taaEnabled = viewTaa ? 1 : 0;
            (void)lit_cube::RenderSceneThrough(*rig, frame, cube, Camera(), kChainSize, kChainSize, settings);
            EXPECT_EQ(tonemap->LastFlipY(), !viewTaa) << "frame TAA " << frameTaa << ", view TAA " << viewTaa;
        }
}

} // namespace
} // namespace foundation::render
