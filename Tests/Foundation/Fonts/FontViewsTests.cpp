/*
 * Tests the helpers layered over a font or an atlas: text truncation, expansion of coverage to
 * RGBA, and views that rescale a base object. The fakes supply round metrics, so each expected
 * number is a base value times the scale. Truncation is checked for its result and, through the
 * fake's query counters, for its cost.
 */
#include "FakeFont.h"

#include "Foundation/Fonts/FontViews.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fonts = foundation::fonts;
namespace core = foundation::core;
using fonts_test::FakeAtlas;
using fonts_test::FakeFont;

// The cut is found in one pass over the advances: the face is asked a fixed number of times per
// code point, however long the line (every prefix measured again would be quadratic).
TEST(TruncateToWidth, CostsAFixedNumberOfQueriesPerCodePoint)
{
    // Two lengths a factor of ten apart share one per-character bound, so growth faster than
    // linear would fail the longer run. A new font in each round starts its counters at zero.
    for (int length : {2000, 20000})
    {
        FakeFont font;
        std::u8string text;
        for (int i = 0; i < length; ++i)
            text += i % 7 == 6 ? u8'V' : u8'A';
        // Seven letters hold one kerned pair and take 68 pixels. For 2000 letters the limit is
        // 10000; less 30 for the ellipsis that leaves 9970, room for 1026 letters, so the result
        // is about 1029 bytes long.
        const core::String cut = fonts::TruncateToWidth(font, core::StringView(text.data(), text.size()),
                                                        float(length) * 5.0f, u8"...");
        // Half of the line fits: 10 per glyph, 2 off for each kerned pair A V.
        EXPECT_GT(cut.Size(), uint64_t(length / 2));
        EXPECT_LT(cut.Size(), uint64_t(length / 2 + length / 10));
        const int queries = font.glyphQueries + font.kerningQueries;
        EXPECT_LE(queries, 5 * length) << length;
    }
}

TEST(TruncateToWidth, KeepsFittingTextAndCutsAtCodePointBoundaries)
{
    FakeFont font;
    // Limits are pixels at 10 per letter, with 30 for the ellipsis. The accented case has 55 - 30
    // = 25, room for two letters of two bytes each, so a cut counted in bytes would show up. When
    // the limit is below 30 the ellipsis is still returned whole, so a result can be wider than
    // the limit.
    const struct
    {
        const char8_t* text;
        float maxWidth;
        const char8_t* expected;
    } cases[] = {
        {u8"", 5, u8""},
        {u8"abcd", 40, u8"abcd"},
        {u8"abcd", 39, u8"abcd"},      // one pixel over is tolerated
        {u8"abcd", 38, u8"..."},       // two over is not: 38 - 30 leaves room for no letter
        {u8"abcdef", 45, u8"a..."},    // 45 - 30 leaves 15
        {u8"abcdef", 10, u8"..."},     // narrower than the ellipsis
        {u8"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 55, u8"\u00e9\u00e9..."},
        {u8"ab", 5, u8"ab"},           // not wider than the ellipsis itself
    };
    for (const auto& c : cases)
        EXPECT_TRUE(fonts::TruncateToWidth(font, c.text, c.maxWidth, u8"...") == c.expected)
            << reinterpret_cast<const char*>(c.text) << " at " << c.maxWidth;
}

TEST(FontAtlasTexture, ExpandsCoverageToWhiteWithAlpha)
{
    FakeAtlas atlas;
    foundation::image::OwnedImageData* image = fonts::FontAtlasTexture::ExpandR8ToRGBA8(&atlas, core::DefaultAllocator());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 4u);
    EXPECT_EQ(image->Height(), 2u);
    EXPECT_EQ(image->Format(), foundation::image::PixelFormat::RGBA8);
    EXPECT_EQ(image->ColorSpace(), foundation::image::ImageColorSpace::Srgb);
    // Eight coverage bytes become 8 * 4 = 32. The loop below reads the second pixel, at offset 4:
    // its coverage 0x80 moves to alpha while the colour stays white.
    ASSERT_EQ(image->PixelData().Size(), 32u);
    const uint8_t expected[4] = {0xFF, 0xFF, 0xFF, 0x80};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(image->PixelData()[4 + i], expected[i]);
    core::DefaultAllocator().Delete(image);

    // Seven bytes cannot fill a 4 by 2 atlas, so the result is null and there is nothing to
    // delete.
    atlas.pixelCount = 7;
    EXPECT_EQ(fonts::FontAtlasTexture::ExpandR8ToRGBA8(&atlas, core::DefaultAllocator()), nullptr);
    EXPECT_EQ(fonts::FontAtlasTexture::ExpandR8ToRGBA8(nullptr, core::DefaultAllocator()), nullptr);
}

TEST(ScaledFontView, ScalesMetricsAdvancesAndKerning)
{
    FakeFont base(32.0f);
    // The scale is the wanted height over the base height, 48 / 32 = 1.5, and multiplies lengths
    // such as the ascent, 15 * 1.5 = 22.5.
    fonts::ScaledFontView view(base, 48.0f);
    EXPECT_FLOAT_EQ(view.Scale(), 1.5f);
    EXPECT_EQ(view.BackendTypeId(), 0u);
    EXPECT_FLOAT_EQ(view.PixelHeight(), 48.0f);
    EXPECT_TRUE(view.FamilyName() == u8"Fake");
    const fonts::FontMetrics m = view.Metrics();
    EXPECT_FLOAT_EQ(m.ascent, 22.5f);
    EXPECT_FLOAT_EQ(m.lineHeight, 30.0f);
    EXPECT_FLOAT_EQ(m.pixelHeight, 48.0f);
    EXPECT_FLOAT_EQ(m.decoration.underlineOffset, 0.12f * 48.0f);
    const fonts::GlyphInfo info = view.GetGlyphInfo('A');
    EXPECT_FLOAT_EQ(info.advanceWidth, 15.0f);
    EXPECT_FLOAT_EQ(info.boundsY, -18.0f);
    EXPECT_FLOAT_EQ(view.GetKerning('A', 'V'), -3.0f);
    EXPECT_FLOAT_EQ(view.MeasureString(u8"AV"), 27.0f);

    core::Array<fonts::GlyphPosition> positions;
    // Only A V is kerned, not V A, so the width is (30 - 2) * 1.5 = 42. Kerning moves the second
    // glyph itself: (10 - 2) * 1.5 = 12.
    EXPECT_FLOAT_EQ(view.MeasureString(u8"AVA", positions), 42.0f);
    ASSERT_EQ(positions.Size(), 3u);
    EXPECT_FLOAT_EQ(positions[1].x, 12.0f);
    EXPECT_EQ(positions[2].index, 2);

    // A base height of zero would mean dividing by zero, so the scale falls back to 1.
    FakeFont flat(0.0f);
    EXPECT_FLOAT_EQ(fonts::ScaledFontView(flat, 20.0f).Scale(), 1.0f);
}

TEST(ScaledFontAtlasView, ScalesOffsetsAndAdvancesButNotPixels)
{
    FakeAtlas base;
    const fonts::ScaledFontAtlasView view(base, 2.0f);
    fonts::AtlasRegion region;
    ASSERT_TRUE(view.TryGetRegion('A', region));
    // The region's size stays in atlas pixels because texture coordinates are computed from it;
    // only the offsets and the advance are doubled.
    EXPECT_EQ(region.width, 2);
    EXPECT_FLOAT_EQ(region.offsetY, -4.0f);
    EXPECT_FLOAT_EQ(region.advanceX, 8.0f);

    fonts::GlyphQuad quad;
    float x = 10.0f;
    // The pen is passed by reference and moves by the scaled advance, 10 + 4 * 2 = 18. The quad
    // starts at 10 + 1 * 2 = 12 and spans 2 * 2 pixels to 16. Its left texture coordinate is 1 /
    // 4, from unscaled pixels.
    ASSERT_TRUE(view.GetGlyphQuad('A', x, 20.0f, quad));
    EXPECT_FLOAT_EQ(quad.x0, 12.0f);
    EXPECT_FLOAT_EQ(quad.y0, 16.0f);
    EXPECT_FLOAT_EQ(quad.x1, 16.0f);
    EXPECT_FLOAT_EQ(quad.y1, 20.0f);
    EXPECT_FLOAT_EQ(quad.s0, 0.25f);
    EXPECT_FLOAT_EQ(quad.t1, 1.0f);
    EXPECT_FLOAT_EQ(x, 18.0f);

    // An empty image advances the pen but makes no quad; a missing one does neither.
    EXPECT_FALSE(view.GetGlyphQuad(' ', x, 20.0f, quad));
    EXPECT_FLOAT_EQ(x, 24.0f);
    EXPECT_FALSE(view.GetGlyphQuad('Z', x, 20.0f, quad));
    EXPECT_FLOAT_EQ(x, 24.0f);
    // A failed call also clears the quad: x1 was 16 after the successful one.
    EXPECT_EQ(quad.x1, 0.0f);
    // This variant takes a fixed position and moves no pen, yet it still refuses an empty image.
    EXPECT_FALSE(view.GetGlyphQuadAt(' ', 0.0f, 0.0f, quad));
    EXPECT_TRUE(view.GetGlyphQuadAt('A', 0.0f, 0.0f, quad));
    EXPECT_FLOAT_EQ(quad.x0, 2.0f);
    EXPECT_TRUE(view.Contains('A'));
    EXPECT_FLOAT_EQ(view.WhitePixelUV().y, 0.25f);
}

} // namespace
