/*
 * Pins down the small value types and the UTF-8 decoder that font code builds on, by comparing
 * results with tables and hand-computed numbers. The decoder test walks a byte string step by
 * step, carrying one position through successive calls. The other tests build a record, then check
 * what it derives from its inputs: ordered ranges, preset values, line height, hashes and texture
 * coordinates. No state is shared between the tests.
 */
#include "Foundation/Fonts/FontTypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace fonts = foundation::fonts;
namespace core = foundation::core;

// A case lists both the decoded value and the position reached, because for malformed input the
// number of bytes consumed matters as much as the replacement character.
struct DecodeCase
{
    const char* name;
    std::vector<uint8_t> bytes;
    // (code point, position after it) for each step until the end.
    std::vector<std::pair<int32_t, uint64_t>> steps;
};

TEST(NextCodepoint, DecodesAndReplacesMalformedSequencesByTheTable)
{
    // One U+FFFD stands for the longest prefix that could still have begun a valid sequence. E2 82
    // at the end is such a prefix, so both bytes yield one replacement. In ED A0 80 the second
    // byte is already illegal after ED, so each of the three bytes is replaced on its own. A byte
    // that breaks a sequence is not swallowed: in E2 41 the 41 still decodes as 'A'.
    const DecodeCase cases[] = {
        {"ascii", {0x41}, {{0x41, 1}}},
        {"two bytes", {0xC3, 0xA9}, {{0xE9, 2}}},
        {"lone continuation", {0x80}, {{0xFFFD, 1}}},
        {"broken by ascii", {0xE2, 0x41}, {{0xFFFD, 1}, {0x41, 2}}},
        {"cut off by the end", {0xE2, 0x82}, {{0xFFFD, 2}}},
        {"four bytes broken", {0xF0, 0x9F, 0x98, 0x41}, {{0xFFFD, 3}, {0x41, 4}}},
        {"overlong zero", {0xC0, 0x80}, {{0xFFFD, 1}, {0xFFFD, 2}}},
        {"surrogate", {0xED, 0xA0, 0x80}, {{0xFFFD, 1}, {0xFFFD, 2}, {0xFFFD, 3}}},
        {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {{0xFFFD, 1}, {0xFFFD, 2}, {0xFFFD, 3}, {0xFFFD, 4}}},
        {"euro", {0xE2, 0x82, 0xAC}, {{0x20AC, 3}}},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {{0x1F600, 4}}},
        {"invalid lead F8", {0xF8, 0x41}, {{0xFFFD, 1}, {0x41, 2}}},
    };
    for (const DecodeCase& c : cases)
    {
        // The length is passed explicitly because the vector holds no terminating zero, and a
        // truncated sequence must stop at the end of the view.
        const core::StringView text(reinterpret_cast<const char8_t*>(c.bytes.data()), c.bytes.size());
        uint64_t at = 0;
        for (const auto& [codepoint, after] : c.steps)
        {
            EXPECT_EQ(fonts::NextCodepoint(text, at), codepoint) << c.name;
            EXPECT_EQ(at, after) << c.name;
        }
        // After the listed steps the position must sit exactly at the end, so a case cannot pass
        // with bytes left undecoded.
        EXPECT_EQ(at, text.Size()) << c.name;
    }
}

TEST(FontRecords, SelectionRangesAreOrdered)
{
    // The constructor swaps reversed ends. The range is half-open: 2 to 5 has length 3, contains 2
    // and excludes 5, and equal ends make it empty.
    const fonts::SelectionRange r(5, 2);
    EXPECT_EQ(r.start, 2);
    EXPECT_EQ(r.end, 5);
    EXPECT_EQ(r.Length(), 3);
    EXPECT_FALSE(r.Contains(5));
    EXPECT_TRUE(r.Contains(2));
    EXPECT_FALSE(r.IsEmpty());
    EXPECT_TRUE(fonts::SelectionRange(4, 4).IsEmpty());
    // The direction of the selection is lost here: anchor 9 and active 1 give the same range as 1
    // to 9.
    const fonts::SelectionRange back = fonts::SelectionRange::FromAnchorActive(9, 1);
    EXPECT_EQ(back.start, 1);
    EXPECT_EQ(back.end, 9);
}

TEST(FontRecords, HitTestInsertionIndexCountsTheTrailingHalf)
{
    // A hit on the trailing half of character 3 puts the caret after it, at 3 + 1 = 4; otherwise
    // the caret stays before it, at 3.
    EXPECT_EQ((fonts::HitTestResult{3, true, true, 0}.InsertionIndex()), 4);
    EXPECT_EQ((fonts::HitTestResult{3, false, true, 0}.InsertionIndex()), 3);
}

TEST(FontRecords, LoadOptionPresets)
{
    struct Preset
    {
        fonts::FontLoadOptions options;
        float pixelHeight;
        int32_t last, atlas;
        uint8_t oversample, padding;
        bool distanceField;
        int32_t count;
    };
    // The count includes both ends of the range: 0x7E - 0x20 + 1 = 95 and 0xFF - 0x20 + 1 = 224.
    // The distance field preset alone drops oversampling to 1 and widens the padding to 4.
    const Preset presets[] = {
        {fonts::FontLoadOptions::Default(), 32, 0x7E, 512, 2, 2, false, 95},
        {fonts::FontLoadOptions::ExtendedLatin(), 32, 0xFF, 1024, 2, 2, false, 224},
        {fonts::FontLoadOptions::Small(), 16, 0x7E, 256, 2, 2, false, 95},
        {fonts::FontLoadOptions::Large(), 64, 0x7E, 1024, 2, 2, false, 95},
        {fonts::FontLoadOptions::DistanceField(), 32, 0x7E, 512, 1, 4, true, 95},
    };
    for (const Preset& p : presets)
    {
        EXPECT_EQ(p.options.pixelHeight, p.pixelHeight);
        EXPECT_EQ(p.options.firstCodepoint, 0x20);
        EXPECT_EQ(p.options.lastCodepoint, p.last);
        EXPECT_EQ(p.options.atlasWidth, p.atlas);
        EXPECT_EQ(p.options.atlasHeight, p.atlas);
        EXPECT_EQ(p.options.oversampleX, p.oversample);
        EXPECT_EQ(p.options.oversampleY, p.oversample);
        EXPECT_EQ(p.options.glyphPadding, p.padding);
        EXPECT_EQ(p.options.distanceField, p.distanceField);
        EXPECT_EQ(p.options.CharacterCount(), p.count);
    }
}

TEST(FontRecords, MetricsDeriveLineHeightAndDecoration)
{
    const fonts::FontMetrics m(10, -3, 1, 16, 0.5f);
    // Descent is negative below the baseline, so it is subtracted: 10 - (-3) + 1 = 14. The
    // underline offset follows the pixel height, 0.12 * 16 = 1.92.
    EXPECT_FLOAT_EQ(m.lineHeight, 14.0f);
    EXPECT_FLOAT_EQ(m.decoration.underlineOffset, 1.92f);
    EXPECT_FLOAT_EQ(m.decoration.underlineThickness, 1.0f);
    EXPECT_FLOAT_EQ(m.decoration.strikethroughOffset, -3.5f);
    EXPECT_FLOAT_EQ(m.decoration.strikethroughThickness, 1.0f);

    // Thickness has a floor of one pixel. In proportion to the 2 pixels at height 40, height 16
    // would give 0.8, yet the check above expects 1.
    const fonts::FontMetrics big(10, -3, 1, 40, 0.5f);
    EXPECT_FLOAT_EQ(big.decoration.underlineThickness, 2.0f);
    EXPECT_FLOAT_EQ(big.decoration.strikethroughThickness, 2.0f);

    const fonts::TextDecorationMetrics explicitDecoration{1, 2, 3, 4};
    const fonts::FontMetrics given(10, -3, 1, 40, 0.5f, explicitDecoration);
    // Decoration passed in replaces the derived values: 4 here, where the same inputs gave 2
    // above.
    EXPECT_FLOAT_EQ(given.decoration.strikethroughThickness, 4.0f);

    const fonts::FontMetrics none = fonts::FontMetrics::Default();
    EXPECT_EQ(none.lineHeight, 0.0f);
    EXPECT_EQ(none.scale, 1.0f);
    EXPECT_EQ(none.decoration.underlineThickness, 1.0f);
}

TEST(FontRecords, CacheKeyHashAndEquality)
{
    // The name's hash is multiplied by 31 and the pixel height in hundredths is added, so 16.0
    // contributes 1600. The arithmetic is unsigned and wraps modulo 2^64, on both sides of the
    // comparison.
    constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
    EXPECT_EQ(fonts::FontCacheKey(u8"", 12.5f).Hash(), kFnvOffsetBasis * 31u + 1250u);
    // FNV-1a 64 of "a" is 0xaf63dc4c8601ec8c.
    EXPECT_EQ(fonts::FontCacheKey(u8"a", 16.0f).Hash(), 0xaf63dc4c8601ec8cull * 31u + 1600u);
    // Names compare by case, while heights compare with a tolerance: a difference of 0.0005 still
    // matches and 0.01 does not.
    EXPECT_FALSE(fonts::FontCacheKey(u8"Roboto", 12).Equals(fonts::FontCacheKey(u8"roboto", 12)));
    EXPECT_TRUE(fonts::FontCacheKey(u8"Roboto", 12).Equals(fonts::FontCacheKey(u8"Roboto", 12.0005f)));
    EXPECT_FALSE(fonts::FontCacheKey(u8"Roboto", 12).Equals(fonts::FontCacheKey(u8"Roboto", 12.01f)));
}

TEST(FontRecords, RegionTextureCoordinates)
{
    const fonts::AtlasRegion region{10, 20, 5, 8, 0, 0, 0};
    float s0, t0, s1, t1;
    // Pixel edges are divided by the texture size passed in, here 100 by 200: the right edge is
    // (10 + 5) / 100 = 0.15 and the bottom edge (20 + 8) / 200 = 0.14.
    region.GetUVs(100, 200, s0, t0, s1, t1);
    EXPECT_FLOAT_EQ(s0, 0.1f);
    EXPECT_FLOAT_EQ(t0, 0.1f);
    EXPECT_FLOAT_EQ(s1, 0.15f);
    EXPECT_FLOAT_EQ(t1, 0.14f);
    EXPECT_FALSE(region.IsEmpty());
    // One zero dimension is enough to make a region empty.
    EXPECT_TRUE((fonts::AtlasRegion{1, 1, 0, 4, 0, 0, 0}.IsEmpty()));
    EXPECT_TRUE((fonts::AtlasRegion{1, 1, 4, 0, 0, 0, 0}.IsEmpty()));
}

} // namespace
