// Goldens of what the SVG drawables and the debug overlay put on screen, from the CPU reference
// rasteriser: a row of icons drawn every way a view can draw them (also read back from the
// Vulkan device), and the first frame with every overlay mark switched on.
#include "FirstFrame.h"
#include "Foundation/UiCore/UIDebugOverlay.h"
#include "Support/GoldenImage.h"
#include "Support/VgReferenceRaster.h"
#include "SvgIconRow.h"
#include "VgVulkanReadBack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace {

using uitest::CompareExactly;

TEST(UiSvgIcons, GoldenFromTheReferenceRasteriser)
{
    uitest::SvgIconRow row;
    vg::VGContext vgc;
    row.Draw(vgc);
    const vg::VGBatch& batch = vgc.GetBatch();
    uint64_t quads = 0;
    for (const vg::VGCommand& c : batch.commands)
        quads += c.textureIndex > 0 ? 1 : 0;
    EXPECT_EQ(quads, 6u) << "each baked icon is one textured draw";

    vgtest::VgReferenceRaster raster(uitest::kIconRowWidth, uitest::kIconRowHeight);
    raster.Clear(uitest::kIconRowClear);
    raster.Draw(batch);
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    const std::string problem = CompareExactly("svg-icons.png", raster);
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST(UiFirstFrame, GoldenWithEveryOverlayFlag)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    uitest::FirstFrame frame(fonts);
    frame.panelBox->SetFocusable(true);
    frame.context.GetFocusManager()->SetFocus(frame.panelBox.Get(), FocusSource::Keyboard);
    frame.context.BeginFrame(1.0f / 60.0f);
    frame.context.UpdateRootView(frame.root.Get());

    // As DrawRootView draws, with a host's settings in place of its all-off ones.
    vg::VGContext vgc;
    vgc.SetFontService(&fonts.service);
    const float dpi = frame.root->DpiScale();
    UIDrawContext context(vgc, dpi, &fonts.service, UIDebugDrawSettings{true, true, true, true, true, true, true});
    vgc.Scale(dpi, dpi);
    frame.root->OnDraw(context);

    vgtest::VgReferenceRaster raster(uitest::kFrameWidth, uitest::kFrameHeight);
    raster.Clear(uitest::kFrameClear);
    raster.Draw(vgc.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    const std::string problem = CompareExactly("first-frame-overlay.png", raster);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiSvgIconsVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiSvgIconsVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    uitest::SvgIconRow row;
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { row.Draw(vgc); }, uitest::kIconRowWidth,
                                                  uitest::kIconRowHeight, uitest::kIconRowClear, "svg-icons.png");
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace
} // namespace foundation::ui
