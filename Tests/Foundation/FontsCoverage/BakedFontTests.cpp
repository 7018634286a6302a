/*
 * Checks the baked font, which measures text from stored glyph and kerning records, and the baked
 * atlas, which turns stored regions into quads. The two hold separate records under the same code
 * points: the font gives advances and positions, while the atlas gives quads and moves the pen.
 * Both need the same treatment for a missing-glyph box, and both can be emptied for a reload. The
 * tests fill them by hand, so widths, corners and texture coordinates follow from small numbers.
 */
#include "Foundation/FontsCoverage/BakedFont.h"
#include "Foundation/FontsCoverage/AtlasTestSupport.h"
#include "Foundation/FontsCoverage/BakedFontAtlas.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace foundation::fonts;
namespace core = foundation::core;

// The view borrows the caller's characters, so the text must outlive it. The length stops at the
// first zero byte, which means a string with an embedded null cannot be tested through this
// helper.
core::StringView Utf8(const char* text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
}

// Sets the bitmap flag so that a real record can be told from the default one returned for an
// unknown code point.
GlyphInfo Glyph(int32_t index, float advance)
{
    GlyphInfo info;
    info.glyphIndex = index;
    info.advanceWidth = advance;
    info.hasBitmap = true;
    return info;
}

// 'A' advance 10, 'V' advance 9, kerning (A, V) = -1.
BakedFont AvFont()
{
    BakedFont font;
    font.SetGlyph('A', Glyph(36, 10.0f));
    font.SetGlyph('V', Glyph(57, 9.0f));
    font.SetKerning('A', 'V', -1.0f);
    return font;
}

TEST(BakedFont, MeasuresAdvancesWithPairKerning)
{
    BakedFont font = AvFont();
    // Kerning depends on order and adjacency. "AV" is 10 - 1 + 9 = 18, but "VA" has no pair and
    // stays 19. In "A?V" the unknown '?' adds nothing, yet it separates the letters, so their
    // kerning is not applied either.
    struct Case
    {
        const char* text;
        float width;
    } cases[] = {{"", 0.0f}, {"AV", 18.0f}, {"VA", 19.0f}, {"AVA", 28.0f}, {"A?V", 19.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(font.MeasureString(Utf8(c.text)), c.width) << c.text;

    core::Array<GlyphPosition> positions;
    EXPECT_FLOAT_EQ(font.MeasureString(Utf8("AV"), positions), 18.0f);
    ASSERT_EQ(positions.Size(), 2u);
    EXPECT_FLOAT_EQ(positions[0].x, 0.0f);
    // Kerning shifts the second glyph's position (10 - 1 = 9) and leaves its advance at 9.
    EXPECT_FLOAT_EQ(positions[1].x, 9.0f);
    EXPECT_EQ(positions[1].index, 1);
    EXPECT_EQ(positions[1].codepoint, 'V');
    EXPECT_FLOAT_EQ(positions[1].advance, 9.0f);
    EXPECT_EQ(positions[1].glyph.glyphIndex, 57);
}

TEST(BakedFont, UnknownCodePointsAddNothingButStillGetAPosition)
{
    BakedFont font = AvFont();
    core::Array<GlyphPosition> positions;
    positions.PushBack(GlyphPosition{}); // cleared first
    // The two bytes C3 A9 decode to the single code point E9, hence three positions. It has no
    // width but still parts A from V, so V lands at 10 rather than the kerned 9.
    EXPECT_FLOAT_EQ(font.MeasureString(Utf8("A\xC3\xA9V"), positions), 19.0f);
    ASSERT_EQ(positions.Size(), 3u);
    EXPECT_EQ(positions[1].codepoint, 0xE9);
    EXPECT_FLOAT_EQ(positions[1].x, 10.0f);
    EXPECT_FLOAT_EQ(positions[1].advance, 0.0f);
    EXPECT_EQ(positions[1].glyph.glyphIndex, 0);
    EXPECT_FALSE(positions[1].glyph.hasBitmap);
    EXPECT_FLOAT_EQ(positions[2].x, 10.0f);
    EXPECT_FALSE(font.HasGlyph(0xE9));
    EXPECT_EQ(font.GetGlyphInfo(0xE9).glyphIndex, 0);
    EXPECT_FLOAT_EQ(font.GetGlyphInfo(0xE9).advanceWidth, 0.0f);
}

// The first code point fills the high 32 bits and the second the low 32. If the second were
// sign-extended, -1 would overwrite the high half, and the pairs (1, -1) and (-1, -1) would share
// a key.
TEST(BakedFont, KerningPairsPackTheSecondCodePointUnsigned)
{
    EXPECT_EQ(BakedFont::PackKey(1, -1), int64_t(0x00000001FFFFFFFFll));
    EXPECT_EQ(BakedFont::PackKey(-1, 1), int64_t(0xFFFFFFFF00000001ull));
    BakedFont font;
    font.SetKerning(1, -1, 2.0f);
    font.SetKerning(-1, 1, 3.0f);
    font.SetKerning(1, -1, 4.0f); // replaces
    EXPECT_FLOAT_EQ(font.GetKerning(1, -1), 4.0f);
    EXPECT_FLOAT_EQ(font.GetKerning(-1, 1), 3.0f);
    EXPECT_FLOAT_EQ(font.GetKerning(1, 1), 0.0f);
    // Three calls leave two pairs, since setting a pair again replaces its value instead of adding
    // a record.
    EXPECT_EQ(font.Kerning().Size(), 2u);
}

TEST(BakedFont, AGlyphRecordCountsWhateverItsIndexAndReloadEmptiesEverything)
{
    BakedFont font = AvFont();
    // Glyph index 0 is also what an unknown code point reports, so presence has to be decided by
    // the record and not by the index.
    font.SetGlyph(' ', Glyph(0, 4.0f));
    EXPECT_TRUE(font.HasGlyph(' '));
    font.SetFamilyName(u8"UI");
    font.SetPixelHeight(16.0f);
    font.SetMetrics(FontMetrics(12.0f, -4.0f, 1.0f, 16.0f, 0.5f));
    EXPECT_EQ(font.FamilyName(), core::StringView(u8"UI"));
    // 17 is none of the values passed in: the metrics derive the line height themselves.
    EXPECT_FLOAT_EQ(font.Metrics().lineHeight, 17.0f);
    EXPECT_EQ(font.BackendTypeId(), 0u);

    font.ClearForReload();
    EXPECT_TRUE(font.FamilyName().IsEmpty());
    EXPECT_FLOAT_EQ(font.PixelHeight(), 0.0f);
    // The scale goes back to 1, not 0, while the other metrics are zeroed.
    EXPECT_FLOAT_EQ(font.Metrics().scale, 1.0f);
    EXPECT_FLOAT_EQ(font.Metrics().ascent, 0.0f);
    EXPECT_EQ(font.Glyphs().Size(), 0u);
    EXPECT_EQ(font.Kerning().Size(), 0u);
    EXPECT_FLOAT_EQ(font.MeasureString(Utf8("AV")), 0.0f);
}

using atlas_test::SampleRegion;

// Oversampling divides the drawn size but not the offsets, advance or texture coordinates. The 20
// x 10 texels become 10 x 5 pixels, from 100 + 1 = 101 to 111 and from 50 - 8 = 42 to 47. The
// coordinates still span all the texels: 16 / 256 = 0.0625 to 36 / 256 = 0.140625, and 32 / 128 =
// 0.25 to 42 / 128 = 0.328125.
TEST(BakedFontAtlas, OversampledRegionsDrawAtTheirPixelSize)
{
    BakedFontAtlas atlas;
    atlas.SetOversample(2.0f, 2.0f);
    atlas_test::FillSampleAtlas(atlas, 1);

    float x = 100.0f;
    GlyphQuad quad;
    ASSERT_TRUE(atlas.GetGlyphQuad('g', x, 50.0f, quad));
    EXPECT_FLOAT_EQ(quad.x0, 101.0f);
    EXPECT_FLOAT_EQ(quad.y0, 42.0f);
    EXPECT_FLOAT_EQ(quad.x1, 111.0f);
    EXPECT_FLOAT_EQ(quad.y1, 47.0f);
    EXPECT_FLOAT_EQ(quad.s0, 0.0625f);
    EXPECT_FLOAT_EQ(quad.t0, 0.25f);
    EXPECT_FLOAT_EQ(quad.s1, 0.140625f);
    EXPECT_FLOAT_EQ(quad.t1, 0.328125f);
    EXPECT_FLOAT_EQ(x, 112.0f);

    // This variant takes the pen by value, so it must produce the same quad without moving
    // anything.
    GlyphQuad at;
    ASSERT_TRUE(atlas.GetGlyphQuadAt('g', 100.0f, 50.0f, at));
    EXPECT_EQ(std::memcmp(&at, &quad, sizeof quad), 0);
    EXPECT_EQ(atlas.Width(), 256u);
    EXPECT_EQ(atlas.PixelData().Size(), 256u * 128u);
    EXPECT_EQ(atlas.Mode(), AtlasMode::Coverage);
    EXPECT_FLOAT_EQ(atlas.DistanceFieldRange(), 0.0f);
}

TEST(BakedFontAtlas, MissingAndEmptyRegions)
{
    BakedFontAtlas atlas;
    // A region with an advance but no size, the form a space takes.
    AtlasRegion space;
    space.advanceX = 4.0f;
    atlas.SetRegion(' ', space);

    // A missing code point: false, the caller's region and pen untouched, the quad zeroed.
    AtlasRegion untouched = SampleRegion();
    EXPECT_FALSE(atlas.TryGetRegion('q', untouched));
    EXPECT_EQ(untouched.x, 16);
    EXPECT_FLOAT_EQ(untouched.advanceX, 12.0f);
    float x = 5.0f;
    GlyphQuad quad;
    // Set beforehand so that the zero below can only come from the failed call.
    quad.x0 = 9.0f;
    EXPECT_FALSE(atlas.GetGlyphQuad('q', x, 0.0f, quad));
    EXPECT_FLOAT_EQ(x, 5.0f);
    EXPECT_FLOAT_EQ(quad.x0, 0.0f);
    EXPECT_FALSE(atlas.Contains('q'));

    // A space: false with a zero quad, but the pen moves and the atlas contains it.
    quad.x1 = 3.0f;
    EXPECT_FALSE(atlas.GetGlyphQuad(' ', x, 0.0f, quad));
    // The pen moves from 5 to 9 despite the false result, so callers must not take false to mean
    // that the pen stayed put.
    EXPECT_FLOAT_EQ(x, 9.0f);
    EXPECT_FLOAT_EQ(quad.x1, 0.0f);
    EXPECT_TRUE(atlas.Contains(' '));
    AtlasRegion found;
    EXPECT_TRUE(atlas.TryGetRegion(' ', found));
    EXPECT_FLOAT_EQ(found.advanceX, 4.0f);
    EXPECT_FALSE(atlas.GetGlyphQuadAt(' ', 0.0f, 0.0f, quad));
}

// With the face's missing-glyph box set, every code point without records of its own measures and
// draws as the box (the oversampled region at its pixel size, the pen moved by its advance), while
// its own records, control characters and what the atlas claims to contain stay as they were;
// reloading forgets the box.
TEST(BakedFontAtlas, TheMissingGlyphBoxStandsInForCodePointsWithoutRecords)
{
    BakedFont font = AvFont();
    GlyphInfo box = Glyph(7, 12.0f);
    box.boundsWidth = 10.0f;
    font.SetMissingGlyph(box);
    BakedFontAtlas atlas;
    atlas.SetOversample(2.0f, 2.0f);
    atlas_test::FillSampleAtlas(atlas, 1);
    atlas.SetMissingGlyph(SampleRegion());

    core::Array<GlyphPosition> positions;
    // 10 for A, 12 for the box, 9 for V and 0 for the control character give 31. The box parts A
    // from V, so the kerning of -1 does not apply.
    EXPECT_FLOAT_EQ(font.MeasureString(Utf8("A\xE4\xB8\x80V\x01")), 31.0f);
    EXPECT_FLOAT_EQ(font.MeasureString(Utf8("A\xE4\xB8\x80V\x01"), positions), 31.0f);
    ASSERT_EQ(positions.Size(), 4u);
    // The returned record carries the code point that was asked for and glyph index 0, not the 7
    // the box was stored with. Its bounds and advance are the box's own.
    EXPECT_EQ(positions[1].glyph.codepoint, 0x4E00);
    EXPECT_EQ(positions[1].glyph.glyphIndex, 0);
    EXPECT_FLOAT_EQ(positions[1].glyph.boundsWidth, 10.0f);
    EXPECT_FLOAT_EQ(positions[3].advance, 0.0f);
    EXPECT_FALSE(font.HasGlyph(0x4E00));
    EXPECT_FLOAT_EQ(font.GetGlyphInfo('A').advanceWidth, 10.0f);

    for (int32_t codepoint : {0x4E00, 0xE9, 0x10FFFF})
    {
        float x = 100.0f;
        GlyphQuad quad, at;
        ASSERT_TRUE(atlas.GetGlyphQuad(codepoint, x, 50.0f, quad)) << codepoint;
        EXPECT_FLOAT_EQ(quad.x0, 101.0f);
        EXPECT_FLOAT_EQ(quad.y1, 47.0f);
        EXPECT_FLOAT_EQ(quad.x1, 111.0f);
        EXPECT_FLOAT_EQ(quad.s1, 0.140625f);
        EXPECT_FLOAT_EQ(x, 112.0f);
        ASSERT_TRUE(atlas.GetGlyphQuadAt(codepoint, 100.0f, 50.0f, at));
        EXPECT_EQ(std::memcmp(&at, &quad, sizeof quad), 0);
        // Contains and TryGetRegion report only a code point's own records, so a false answer does
        // not mean that nothing would be drawn.
        EXPECT_FALSE(atlas.Contains(codepoint));
        AtlasRegion untouched;
        EXPECT_FALSE(atlas.TryGetRegion(codepoint, untouched));
    }
    // The ends of the two control ranges, 0 to 1F and 7F to 9F. The box is held back here,
    // otherwise line breaks and other controls would show as boxes.
    for (int32_t control : {0x0, 0x1F, 0x7F, 0x9F})
    {
        float x = 3.0f;
        GlyphQuad quad;
        EXPECT_FALSE(atlas.GetGlyphQuad(control, x, 0.0f, quad)) << control;
        EXPECT_FLOAT_EQ(x, 3.0f);
        EXPECT_FLOAT_EQ(font.GetGlyphInfo(control).advanceWidth, 0.0f);
    }

    // Font and atlas each keep their own box, so both have to be cleared. With only one cleared,
    // measuring and drawing would disagree.
    font.ClearForReload();
    atlas.ClearForReload();
    EXPECT_FALSE(font.HasMissingGlyph() || atlas.HasMissingGlyph());
    float x = 3.0f;
    GlyphQuad quad;
    EXPECT_FALSE(atlas.GetGlyphQuad(0x4E00, x, 0.0f, quad));
    EXPECT_FLOAT_EQ(x, 3.0f);
    EXPECT_FLOAT_EQ(font.MeasureString(Utf8("\xE4\xB8\x80")), 0.0f);
}

TEST(BakedFontAtlas, OversamplingNotAboveZeroBecomesOneAndSurvivesReload)
{
    struct Case
    {
        // Each axis is corrected on its own. Fractions above zero are kept, so 0.5 stays 0.5,
        // while 0 and negative values become 1, which keeps the division of region sizes
        // meaningful.
        float x, y, storedX, storedY;
    } cases[] = {{0.0f, -3.0f, 1.0f, 1.0f}, {3.0f, 0.5f, 3.0f, 0.5f}, {-1.0f, 2.0f, 1.0f, 2.0f}};
    for (const Case& c : cases)
    {
        BakedFontAtlas atlas;
        atlas.SetOversample(c.x, c.y);
        EXPECT_FLOAT_EQ(atlas.OversampleX(), c.storedX);
        EXPECT_FLOAT_EQ(atlas.OversampleY(), c.storedY);
    }

    BakedFontAtlas atlas;
    atlas.SetOversample(2.0f, 3.0f);
    atlas.SetWhitePixelUV(0.5f, 0.25f);
    atlas.SetRegion('g', SampleRegion());
    core::Array<uint8_t> texels;
    texels.Resize(16, 1);
    atlas.SetPixels(4, 4, static_cast<core::Array<uint8_t>&&>(texels));
    // Clears the pixels, size, regions and white texel but keeps the oversampling, so a reload
    // that needs other factors has to set them again.
    atlas.ClearForReload();
    EXPECT_EQ(atlas.Width(), 0u);
    EXPECT_EQ(atlas.Height(), 0u);
    EXPECT_EQ(atlas.PixelData().Size(), 0u);
    EXPECT_EQ(atlas.Regions().Size(), 0u);
    EXPECT_FLOAT_EQ(atlas.WhitePixelUV().x, 0.0f);
    EXPECT_FLOAT_EQ(atlas.OversampleX(), 2.0f);
    EXPECT_FLOAT_EQ(atlas.OversampleY(), 3.0f);
}

} // namespace
