// The first UI frame against its golden: drawn by the CPU reference rasteriser, and on the
// machine's Vulkan device (lavapipe in CI) with validation and synchronization checks on.
#include "FirstFrame.h"
#include "FirstFrameStyled.h"

#include "Support/GoldenImage.h"
#include "Support/VgReferenceRaster.h"
#include "VgVulkanReadBack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace {

constexpr const char* kFirstFrameGolden = "first-frame.png";

TEST(UiFirstFrame, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    uitest::FirstFrame frame(fonts);
    vg::VGContext vgc;
    frame.Draw(vgc);
    const vg::VGBatch& batch = vgc.GetBatch();
    ASSERT_GT(batch.commands.Size(), 3u);
    bool text = false, image = false;
    for (const vg::VGCommand& c : batch.commands)
    {
        const image::ImageData* texture = c.textureIndex > 0 ? batch.textures[uint64_t(c.textureIndex)] : nullptr;
        text = text || texture == fonts.image;
        image = image || texture == &frame.frame.image;
    }
    EXPECT_TRUE(text) << "the labels draw from the Roboto atlas";
    EXPECT_TRUE(image) << "the nine-slice draws its image";

    vgtest::VgReferenceRaster raster(uitest::kFrameWidth, uitest::kFrameHeight);
    raster.Clear(uitest::kFrameClear);
    raster.Draw(batch);
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    // The panel's 24-unit margin is 36 device pixels at DPI 1.5.
    EXPECT_NE(raster.At(40, 600)[0], raster.At(30, 600)[0]);
    EXPECT_NE(raster.At(1239, 600)[0], raster.At(1248, 600)[0]);
    const std::string problem = uitest::CompareExactly(kFirstFrameGolden, raster);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiFirstFrameVulkan : public uitest::VgVulkanReadBack
{
protected:
    // Draws one of the frames on the device and holds the read-back against Golden/<name>.
    template <typename Frame>
    void ExpectFrameMatches(const char* name)
    {
        vgtest::VgTextFonts fonts;
        ASSERT_TRUE(fonts.loaded);
        Frame frame(fonts);
        const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, uitest::kFrameWidth,
                                                      uitest::kFrameHeight, uitest::kFrameClear, name);
        EXPECT_TRUE(problem.empty()) << problem;
    }
};

TEST_F(UiFirstFrameVulkan, MatchesTheGolden)
{
    if (device)
        ExpectFrameMatches<uitest::FirstFrame>(kFirstFrameGolden);
}

constexpr const char* kStyledGolden = "first-frame-styled.png";

TEST(UiFirstFrameStyled, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    uitest::FirstFrameStyled frame(fonts);
    vg::VGContext vgc;
    frame.Draw(vgc);
    const DrawBlend blend = frame.hovered->CurrentDrawBlend();
    EXPECT_TRUE(blend.stateBlendActive);
    EXPECT_EQ(blend.toState, ControlState::Hover);
    EXPECT_NE(blend.fromDrawable, nullptr);
    EXPECT_FLOAT_EQ(blend.drawableBlend, 0.75f) << "half-way through ease-out";

    vgtest::VgReferenceRaster raster(uitest::kFrameWidth, uitest::kFrameHeight);
    raster.Clear(uitest::kFrameClear);
    raster.Draw(vgc.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    // The panel's shadow darkens the clear colour just below its bottom edge.
    EXPECT_LT(raster.At(600, 690)[0], raster.At(600, 715)[0]);
    const std::string problem = uitest::CompareExactly(kStyledGolden, raster);
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST_F(UiFirstFrameVulkan, StyledMatchesTheGolden)
{
    if (device)
        ExpectFrameMatches<uitest::FirstFrameStyled>(kStyledGolden);
}

} // namespace
} // namespace foundation::ui
