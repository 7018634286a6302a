/*
 * Checks that the distance-field atlas draws a region at one pixel per texel and reports its mode
 * and range through the shared atlas interface. It draws the same sample region as the coverage
 * suite, with four bytes per texel.
 */
#include "Foundation/FontsCoverage/AtlasTestSupport.h"
#include "Foundation/FontsDistanceField/DistanceFieldFontAtlas.h"

#include <gtest/gtest.h>

namespace {

using namespace foundation::fonts;
namespace core = foundation::core;

TEST(DistanceFieldFontAtlas, RegionsDrawAtTheirTexelSize)
{
    DistanceFieldFontAtlas atlas;
    atlas_test::FillSampleAtlas(atlas, 4);

    float x = 100.0f;
    GlyphQuad quad;
    ASSERT_TRUE(atlas.GetGlyphQuad('g', x, 50.0f, quad));
    // No oversampling divides the size here: 101 + 20 = 121 and 42 + 10 = 52.
    EXPECT_FLOAT_EQ(quad.x0, 101.0f);
    EXPECT_FLOAT_EQ(quad.y0, 42.0f);
    EXPECT_FLOAT_EQ(quad.x1, 121.0f);
    EXPECT_FLOAT_EQ(quad.y1, 52.0f);
    EXPECT_FLOAT_EQ(quad.s1, 0.140625f);
    EXPECT_FLOAT_EQ(quad.t1, 0.328125f);
    EXPECT_FLOAT_EQ(x, 112.0f);
    EXPECT_EQ(atlas.PixelData().Size(), 256u * 128u * 4u);
}

TEST(DistanceFieldFontAtlas, ModeAndRangeAreTheDistanceFields)
{
    DistanceFieldFontAtlas atlas;
    const IFontAtlas& contract = atlas;
    EXPECT_EQ(contract.Mode(), AtlasMode::DistanceField);
    EXPECT_FLOAT_EQ(contract.DistanceFieldRange(), 4.0f);
    // Stored unchanged, without a range check.
    atlas.SetPixelRange(-2.5f);
    EXPECT_FLOAT_EQ(contract.DistanceFieldRange(), -2.5f);
}

} // namespace
