/*
 * Checks the atlases that TrueTypeFontAtlasBaker makes from a Roboto face: which sizes hold the
 * glyphs, where the solid white block lies, and what regions and quads a code point gets.
 * ParsedFace supplies the font, BakedAtlas bakes it and keeps either the atlas or the error, and
 * the tests then read regions and pixels from that atlas. The placement check is shared by tests
 * with different presets and sizes, among them the tightest atlas that a search can find. The last
 * test covers the faces and options the baker turns down.
 */
#include "TrueTypeTestSupport.h"

#include "Foundation/Fonts/FontViews.h"

#include <gtest/gtest.h>

namespace {

using namespace truetype_test;

// Owns the baked atlas, so pointers taken from it end with this object. After a success atlas is
// set and code stays Ok; after a failure atlas stays null and code holds the reason.
struct BakedAtlas
{
    BakedAtlas(fonts::TrueTypeFont& font, const fonts::FontLoadOptions& options)
    {
        fonts::TrueTypeFontAtlasBaker baker;
        auto result = baker.Bake(font, options, core::DefaultAllocator());
        // Bake returns the interface type. The cast relies on this baker making TrueTypeFontAtlas
        // objects.
        if (result.HasValue())
            atlas = static_cast<fonts::TrueTypeFontAtlas*>(result.Value());
        else
            code = result.Error();
    }
    ~BakedAtlas() { core::DefaultAllocator().Delete(atlas); }

    fonts::TrueTypeFontAtlas* atlas = nullptr;
    core::ErrorCode code = core::ErrorCode::Ok;
};

fonts::FontLoadOptions ExtendedLatinAt(int size)
{
    fonts::FontLoadOptions options = fonts::FontLoadOptions::ExtendedLatin();
    options.atlasWidth = options.atlasHeight = size;
    return options;
}

// The solid 2 x 2 block is 255 and no glyph's image, grown by the padding, reaches it.
void ExpectWhiteBlockClear(const fonts::TrueTypeFontAtlas& atlas, const fonts::FontLoadOptions& options)
{
    const uint32_t w = atlas.Width(), h = atlas.Height();
    const core::Span<const uint8_t> pixels = atlas.PixelData();
    for (uint32_t y = h - 2; y < h; ++y)
        for (uint32_t x = w - 2; x < w; ++x)
            EXPECT_EQ(pixels[uint64_t(y) * w + x], 255) << x << "," << y << " in " << w;
    const int pad = options.glyphPadding;
    int regions = 0;
    for (int32_t c = options.firstCodepoint; c <= options.lastCodepoint; ++c)
    {
        fonts::AtlasRegion r;
        if (!atlas.TryGetRegion(c, r))
            continue;
        ++regions;
        // A region leaves out the padding, so it is added here. Both values are exclusive ends: in
        // an atlas 1024 wide, right = 1022 still leaves the last two columns free.
        const int right = r.x + r.width + pad, bottom = r.y + r.height + pad;
        // The block sits in the bottom right corner, so a glyph touches it only if it passes both
        // limits. Reaching the last two columns higher up is allowed.
        const bool overlaps = right > int(w) - 2 && bottom > int(h) - 2;
        EXPECT_FALSE(overlaps) << "U+" << std::hex << c << " at " << std::dec << r.x << "," << r.y << " in " << w;
    }
    // Without this, an atlas that found no regions at all would pass the loop above.
    EXPECT_GT(regions, 150);
}

TEST(TrueTypeFontAtlas, ExtendedLatinFitsThePresetButNot256)
{
    ParsedFace face(ReadWholeFile(kRobotoRegular));
    ASSERT_NE(face.font, nullptr);
    // AlreadyExists is the code the baker gives when the glyphs do not fit.
    EXPECT_EQ(BakedAtlas(*face.font, ExtendedLatinAt(256)).code, core::ErrorCode::AlreadyExists);

    const fonts::FontLoadOptions options = fonts::FontLoadOptions::ExtendedLatin();
    BakedAtlas baked(*face.font, options);
    ASSERT_NE(baked.atlas, nullptr);
    EXPECT_EQ(baked.atlas->Width(), 1024u);
    // Coverage takes one byte per texel.
    EXPECT_EQ(baked.atlas->PixelData().Size(), 1024u * 1024u);
    ExpectWhiteBlockClear(*baked.atlas, options);
}

// The built-in UI font's preset: Latin-1, Latin Extended-A, General Punctuation and the euro sign
// in the 1024 x 1024 atlas at 32 px; each of them has a glyph image whose advance is the face's,
// and a code point in none of the ranges draws the face's missing-glyph box with its advance.
TEST(TrueTypeFontAtlas, UserInterfaceRangesAndTheMissingGlyphBox)
{
    ParsedFace face(ReadWholeFile(kRobotoRegular), 32.0f);
    ASSERT_NE(face.font, nullptr);
    const fonts::FontLoadOptions options = fonts::FontLoadOptions::UserInterface();
    // U+0020 to U+00FF are 224 code points, U+0100 to U+017F are 128, U+2000 to U+206F are 112,
    // and the euro sign is one more: 465 in all.
    EXPECT_EQ(options.TotalCharacterCount(), 224 + 128 + 112 + 1);
    BakedAtlas baked(*face.font, options);
    ASSERT_NE(baked.atlas, nullptr);
    EXPECT_EQ(baked.atlas->Width(), 1024u);
    ExpectWhiteBlockClear(*baked.atlas, options);
    // The list includes U+0100 and U+017F, the two ends of Latin Extended-A, where a range that is
    // off by one would show.
    for (int32_t c : {0x20AC, 0x141, 0x142, 0x17A, 0x2013, 0x2014, 0x201C, 0x201D, 0x2026, 0xF3, 0x100, 0x17F})
    {
        fonts::AtlasRegion region;
        ASSERT_TRUE(baked.atlas->TryGetRegion(c, region)) << std::hex << c;
        EXPECT_GT(region.advanceX, 1.0f) << std::hex << c;
        EXPECT_NEAR(region.advanceX, face.font->GetGlyphInfo(c).advanceWidth, 0.01f) << std::hex << c;
    }
    const fonts::GlyphInfo missing = face.font->GetGlyphInfo(0x4E00);
    EXPECT_EQ(missing.glyphIndex, 0);
    ASSERT_GT(missing.advanceWidth, 4.0f);
    // An ideograph, a Cyrillic letter and an emoji above U+FFFF. None lies in the preset's ranges,
    // so the atlas draws the box for them whether or not the face has a glyph.
    for (int32_t c : {0x4E00, 0x0416, 0x1F600})
    {
        fonts::GlyphQuad quad;
        float x = 10.0f;
        ASSERT_TRUE(baked.atlas->GetGlyphQuad(c, x, 40.0f, quad)) << std::hex << c;
        EXPECT_GT(quad.x1 - quad.x0, 4.0f);
        EXPECT_GT(quad.y1 - quad.y0, 10.0f);
        EXPECT_NEAR(x, 10.0f + missing.advanceWidth, 0.01f) << std::hex << c;
        // The box is inked: its texels are not all empty.
        int inked = 0;
        // Texture coordinates times the atlas side give texel positions again.
        const uint32_t x0 = uint32_t(quad.s0 * 1024.0f), x1 = uint32_t(quad.s1 * 1024.0f);
        const uint32_t y0 = uint32_t(quad.t0 * 1024.0f), y1 = uint32_t(quad.t1 * 1024.0f);
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t px = x0; px < x1; ++px)
                inked += baked.atlas->PixelData()[uint64_t(y) * 1024 + px] > 128;
        EXPECT_GT(inked, 10) << std::hex << c;
    }
    // Measuring has to agree with drawing, or text with missing glyphs would be laid out at the
    // wrong width.
    EXPECT_FLOAT_EQ(face.font->MeasureString(core::StringView(u8"\u4E00")), missing.advanceWidth);

    // A view at another size shows the same box, scaled about the pen, with the scaled advance.
    const fonts::ScaledFontAtlasView scaled(*baked.atlas, 1.5f);
    fonts::GlyphQuad base, quad;
    // baseX starts at 0, so after the call it is the plain advance; x starts at 4 and must grow by
    // 1.5 times that advance, without the start itself being scaled.
    float baseX = 0.0f, x = 4.0f;
    ASSERT_TRUE(baked.atlas->GetGlyphQuad(0x4E00, baseX, 0.0f, base));
    ASSERT_TRUE(scaled.GetGlyphQuad(0x4E00, x, 10.0f, quad));
    EXPECT_NEAR(x, 4.0f + 1.5f * baseX, 1e-4f);
    EXPECT_NEAR(quad.x1 - quad.x0, 1.5f * (base.x1 - base.x0), 1e-4f);
    EXPECT_NEAR(quad.y0, 10.0f + 1.5f * base.y0, 1e-4f);
    // The view scales positions only. It samples the same atlas, so the texture coordinates stay
    // as they were.
    EXPECT_EQ(quad.s0, base.s0);
}

TEST(TrueTypeFontAtlas, WhiteBlockStaysClearInTheSmallestAtlasThatHoldsTheGlyphs)
{
    ParsedFace face(ReadWholeFile(kRobotoRegular));
    ASSERT_NE(face.font, nullptr);
    // The search keeps one size known to fail and one known to fit. The first test of the atlas
    // shows that 256 and 1024 are such a pair.
    int fails = 256, fits = 1024; // sizes in steps of 4 pixels
    while (fits - fails > 4)
    {
        // Rounding down to a multiple of 4 keeps both bounds on the grid: 256 and 1024 give 640.
        // While they are at least 8 apart, middle lies strictly between them, so the loop ends.
        // The result then replaces whichever bound it confirms.
        const int middle = (fails + fits) / 2 / 4 * 4;
        (BakedAtlas(*face.font, ExtendedLatinAt(middle)).atlas ? fits : fails) = middle;
    }
    BakedAtlas tight(*face.font, ExtendedLatinAt(fits));
    ASSERT_NE(tight.atlas, nullptr) << fits;
    ExpectWhiteBlockClear(*tight.atlas, ExtendedLatinAt(fits));
}

TEST(TrueTypeFontAtlas, RegionsQuadsAndTheWhiteTexel)
{
    ParsedFace face(ReadWholeFile(kRobotoRegular), 32.0f);
    ASSERT_NE(face.font, nullptr);
    BakedAtlas baked(*face.font, fonts::FontLoadOptions::Default());
    ASSERT_NE(baked.atlas, nullptr);
    const fonts::TrueTypeFontAtlas& atlas = *baked.atlas;
    // The block covers texels 510 and 511 of 512 in both directions, and 510.5 is the centre of
    // its first texel.
    EXPECT_FLOAT_EQ(atlas.WhitePixelUV().x, 510.5f / 512.0f);
    EXPECT_FLOAT_EQ(atlas.WhitePixelUV().y, 510.5f / 512.0f);
    EXPECT_EQ(atlas.Mode(), fonts::AtlasMode::Coverage);
    EXPECT_EQ(atlas.DistanceFieldRange(), 0.0f);

    fonts::AtlasRegion region;
    ASSERT_TRUE(atlas.TryGetRegion('A', region));
    EXPECT_TRUE(atlas.Contains('A'));
    // Offsets are measured from the pen on the baseline with y downwards, so the top of A is
    // negative.
    EXPECT_LT(region.offsetY, 0.0f);
    EXPECT_NEAR(region.advanceX, face.font->GetGlyphInfo('A').advanceWidth, 0.01f);
    int covered = 0;
    for (uint32_t y = region.y; y < uint32_t(region.y + region.height); ++y)
        for (uint32_t x = region.x; x < uint32_t(region.x + region.width); ++x)
            covered += atlas.PixelData()[uint64_t(y) * 512 + x] > 128;
    EXPECT_GT(covered, 20);

    fonts::GlyphQuad quad;
    float x = 100.0f;
    ASSERT_TRUE(atlas.GetGlyphQuad('A', x, 50.0f, quad));
    EXPECT_FLOAT_EQ(quad.x0, 100.0f + region.offsetX);
    EXPECT_FLOAT_EQ(quad.y0, 50.0f + region.offsetY);
    EXPECT_FLOAT_EQ(quad.s0, region.x / 512.0f);
    EXPECT_FLOAT_EQ(quad.t1, (region.y + region.height) / 512.0f);
    EXPECT_FLOAT_EQ(x, 100.0f + region.advanceX);

    // The space has no bitmap, yet makes a quad and moves the pen.
    EXPECT_FALSE(face.font->GetGlyphInfo(' ').hasBitmap);
    x = 0.0f;
    EXPECT_TRUE(atlas.GetGlyphQuad(' ', x, 0.0f, quad));
    EXPECT_NEAR(x, face.font->GetGlyphInfo(' ').advanceWidth, 0.01f);

    // Outside the range: the face's missing-glyph box with its advance, though the atlas holds no
    // region for it; a control character draws nothing and keeps the pen.
    x = 7.0f;
    EXPECT_TRUE(atlas.GetGlyphQuad(0xE9, x, 0.0f, quad));
    // U+10FFFD is a private-use code point without a glyph in the face, so its advance is that of
    // the missing glyph.
    EXPECT_NEAR(x, 7.0f + face.font->GetGlyphInfo(0x10FFFD).advanceWidth, 0.01f);
    EXPECT_GT(quad.x1, quad.x0);
    EXPECT_FALSE(atlas.Contains(0xE9));
    EXPECT_FALSE(atlas.TryGetRegion(0xE9, region));
    x = 7.0f;
    // quad still holds the box drawn for U+00E9. The refusal has to clear it, as the check of x1
    // shows.
    EXPECT_FALSE(atlas.GetGlyphQuad(0x1F, x, 0.0f, quad));
    EXPECT_EQ(x, 7.0f);
    EXPECT_EQ(quad.x1, 0.0f);
    EXPECT_FALSE(atlas.TryGetRegion(0x1F, region));
    EXPECT_TRUE(atlas.GetGlyphQuadAt('B', 3.0f, 4.0f, quad));

    foundation::image::OwnedImageData* image = fonts::FontAtlasTexture::ExpandR8ToRGBA8(&atlas, core::DefaultAllocator());
    ASSERT_NE(image, nullptr);
    // Texel (511, 511) belongs to the white block. With four bytes per texel, + 3 is its alpha,
    // which must carry the full coverage.
    EXPECT_EQ(image->PixelData()[(uint64_t(511) * 512 + 511) * 4 + 3], 255);
    core::DefaultAllocator().Delete(image);
}

TEST(TrueTypeFontAtlasBaker, BakesOnlyTrueTypeCoverageFaces)
{
    ParsedFace face(ReadWholeFile(kRobotoRegular), 32.0f);
    ASSERT_NE(face.font, nullptr);
    fonts::TrueTypeFontAtlasBaker baker;
    EXPECT_TRUE(baker.CanBake(*face.font));
    EXPECT_TRUE(baker.CanBake(*face.font, fonts::FontLoadOptions::Default()));
    EXPECT_FALSE(baker.CanBake(*face.font, fonts::FontLoadOptions::DistanceField()));

    // The view wraps the TrueType face but reports the type id 0, so the baker can tell it from a
    // face of its own.
    fonts::ScaledFontView scaled(*face.font, 48.0f);
    EXPECT_EQ(scaled.BackendTypeId(), 0u);
    EXPECT_FALSE(baker.CanBake(scaled));
    // Bake makes the same check itself, so a caller that skips CanBake gets an error and no atlas.
    EXPECT_EQ(baker.Bake(scaled, fonts::FontLoadOptions::Default(), core::DefaultAllocator()).Error(),
              core::ErrorCode::OutOfRange);
}

} // namespace
