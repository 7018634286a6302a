/*
 * Checks that a FontResource survives being written and read in both the binary and the XML
 * encoding. FullRecord builds a record with distinctive values, the asset world or the fuzz
 * round-trip helpers store and reload it, and ExpectSameEntry compares the sizes field by field.
 * Further tests pin the order of the XML keys and show that reading into a used record leaves none
 * of its old content behind.
 */
#include "FontAssetSupport.h"

#include "../Fuzz/Support/RecordRoundTrip.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace font_test;
using fonts::FontResource;
using fonts::FontResourceEntry;

// A record with every field away from its default.
FontResource FullRecord()
{
    FontResource record;
    // The accented letter takes two bytes in UTF-8, so the name also tests text beyond ASCII in
    // both encodings.
    record.family = core::String(u8"Caf\u00e9");
    record.pixels = 1;
    FontResourceEntry entry;
    entry.pixelHeight = 24.0f;
    entry.ascent = 18.5f;
    entry.descent = -5.25f;
    entry.lineGap = 1.5f;
    entry.scale = 0.0125f;
    fonts::GlyphInfo info;
    info.codepoint = 999; // not stored: reading takes the record's
    info.glyphIndex = 7;
    info.advanceWidth = 11.0f;
    info.leftSideBearing = 0.5f;
    info.boundsX = 1.0f;
    info.boundsY = -17.0f;
    info.boundsWidth = 9.0f;
    info.boundsHeight = 17.0f;
    info.hasBitmap = true;
    entry.glyphs.PushBack(fonts::FontResourceGlyph{'A', info});
    // A negative code point with an otherwise default glyph: the sign has to survive, and the
    // second element must not pick up values from the first.
    entry.glyphs.PushBack(fonts::FontResourceGlyph{-3, fonts::GlyphInfo{}});
    entry.kerning.PushBack(fonts::FontResourceKerning{'A', 'V', -1.25f});
    fonts::AtlasRegion region;
    // The largest value that sixteen bits can hold, so a narrower or signed 16-bit encoding would
    // not return it.
    region.x = 65535;
    region.y = 3;
    region.width = 20;
    region.height = 10;
    region.offsetX = 1.0f;
    region.offsetY = -8.0f;
    region.advanceX = 12.0f;
    entry.regions.PushBack(fonts::FontResourceRegion{'A', region});
    entry.atlasWidth = 256;
    entry.atlasHeight = 128;
    entry.whitePixelU = 0.25f;
    entry.whitePixelV = 0.75f;
    entry.distanceFieldPixelRange = 6.0f;
    entry.oversampleX = 2.0f;
    entry.oversampleY = 3.0f;
    // Needs more than 32 bits, so a cut to 32 would read back as 0. No texels have to exist there,
    // since these tests read only the record.
    entry.pixelOffset = uint64_t(1) << 40;
    // Matches the atlas at four bytes a texel: 256 x 128 x 4 = 131072.
    entry.pixelBytes = 131072;
    record.entries.PushBack(entry);
    // A second size with nothing set shows that defaults are restored as defaults and that nothing
    // leaks over from the full size before it.
    record.entries.PushBack(FontResourceEntry{});
    return record;
}

// Floats are compared exactly, because a round trip must return the same value even through text.
// A failed ASSERT leaves only this function, and the calling test goes on.
void ExpectSameEntry(const FontResourceEntry& a, const FontResourceEntry& b)
{
    EXPECT_EQ(a.pixelHeight, b.pixelHeight);
    EXPECT_EQ(a.ascent, b.ascent);
    EXPECT_EQ(a.descent, b.descent);
    EXPECT_EQ(a.lineGap, b.lineGap);
    EXPECT_EQ(a.scale, b.scale);
    // The sizes must agree before the loop, which indexes both arrays by the length of the first.
    ASSERT_EQ(a.glyphs.Size(), b.glyphs.Size());
    for (uint64_t i = 0; i < a.glyphs.Size(); ++i)
    {
        const fonts::GlyphInfo& x = a.glyphs[i].glyph;
        const fonts::GlyphInfo& y = b.glyphs[i].glyph;
        // The code point compared is the one beside the glyph. The copy inside GlyphInfo is left
        // out on purpose: it is 999 in the written record but 'A' in the one read back.
        EXPECT_EQ(a.glyphs[i].codepoint, b.glyphs[i].codepoint);
        EXPECT_EQ(x.glyphIndex, y.glyphIndex);
        EXPECT_EQ(x.advanceWidth, y.advanceWidth);
        EXPECT_EQ(x.leftSideBearing, y.leftSideBearing);
        EXPECT_EQ(x.boundsX, y.boundsX);
        EXPECT_EQ(x.boundsY, y.boundsY);
        EXPECT_EQ(x.boundsWidth, y.boundsWidth);
        EXPECT_EQ(x.boundsHeight, y.boundsHeight);
        EXPECT_EQ(x.hasBitmap, y.hasBitmap);
    }
    ASSERT_EQ(a.kerning.Size(), b.kerning.Size());
    for (uint64_t i = 0; i < a.kerning.Size(); ++i)
    {
        EXPECT_EQ(a.kerning[i].first, b.kerning[i].first);
        EXPECT_EQ(a.kerning[i].second, b.kerning[i].second);
        EXPECT_EQ(a.kerning[i].amount, b.kerning[i].amount);
    }
    ASSERT_EQ(a.regions.Size(), b.regions.Size());
    for (uint64_t i = 0; i < a.regions.Size(); ++i)
    {
        const fonts::AtlasRegion& x = a.regions[i].region;
        const fonts::AtlasRegion& y = b.regions[i].region;
        EXPECT_EQ(a.regions[i].codepoint, b.regions[i].codepoint);
        EXPECT_EQ(x.x, y.x);
        EXPECT_EQ(x.y, y.y);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.height, y.height);
        EXPECT_EQ(x.offsetX, y.offsetX);
        EXPECT_EQ(x.offsetY, y.offsetY);
        EXPECT_EQ(x.advanceX, y.advanceX);
    }
    EXPECT_EQ(a.atlasWidth, b.atlasWidth);
    EXPECT_EQ(a.atlasHeight, b.atlasHeight);
    EXPECT_EQ(a.whitePixelU, b.whitePixelU);
    EXPECT_EQ(a.whitePixelV, b.whitePixelV);
    EXPECT_EQ(a.distanceFieldPixelRange, b.distanceFieldPixelRange);
    EXPECT_EQ(a.oversampleX, b.oversampleX);
    EXPECT_EQ(a.oversampleY, b.oversampleY);
    EXPECT_EQ(a.pixelOffset, b.pixelOffset);
    EXPECT_EQ(a.pixelBytes, b.pixelBytes);
}

TEST(FontResource, EveryFieldReadsBackInBothEncodings)
{
    for (bool binary : {true, false})
    {
        FontWorld world(binary);
        FontResource record = FullRecord();
        content::Instance* asset = world.Add("full", record);
        ASSERT_NE(asset, nullptr);
        // This reference keeps the object alive; read below is only a plain pointer into it.
        core::RefPtr<core::ISerializable> object = asset->ReadObject();
        const auto* read = object ? core::Cast<FontResource>(object.Get()) : nullptr;
        ASSERT_NE(read, nullptr) << binary;
        EXPECT_EQ(read->family.GetView(), record.family.GetView());
        EXPECT_EQ(read->pixels, 1u);
        ASSERT_EQ(read->entries.Size(), 2u);
        ExpectSameEntry(read->entries[0], record.entries[0]);
        // Read records carry their defaults and the record's code point in the glyph.
        ExpectSameEntry(read->entries[1], FontResourceEntry{});
        // The comparison above would still pass if a default changed on both sides, so these two
        // lines fix the actual values.
        EXPECT_FLOAT_EQ(read->entries[1].distanceFieldPixelRange, 4.0f);
        EXPECT_FLOAT_EQ(read->entries[1].scale, 1.0f);
        // The 999 set in FullRecord was never stored; reading fills the field from the code point
        // beside the glyph.
        EXPECT_EQ(read->entries[0].glyphs[0].glyph.codepoint, 'A');
        EXPECT_EQ(read->entries[0].glyphs[1].glyph.codepoint, -3);
    }
}

TEST(FontResource, TheXmlFormKeepsTheKeysInTheirOrderAndTheCodePointOnce)
{
    FontWorld world(false);
    FontResource record = FullRecord();
    content::Instance* asset = world.Add("full", record);
    ASSERT_NE(asset, nullptr);
    const std::vector<uint8_t> bytes = world.Envelope(*asset);
    const std::string text(bytes.begin(), bytes.end());
    // Each search starts where the previous key was found, so a key counts only if it comes after
    // the one listed before it. This is why codepoint can stand in the list twice, once for glyphs
    // and once for regions.
    size_t at = 0;
    for (const char* key : {"family", "pixels", "entries", "pixelHeight", "ascent", "descent", "lineGap", "scale",
                            "glyphs", "codepoint", "glyphIndex", "advanceWidth", "leftSideBearing", "boundsX",
                            "boundsY", "boundsWidth", "boundsHeight", "hasBitmap", "kerning", "first", "second",
                            "amount", "regions", "codepoint", "x", "y", "width", "height", "offsetX", "offsetY",
                            "advanceX", "atlasWidth", "atlasHeight", "whitePixelU", "whitePixelV",
                            "distanceFieldPixelRange", "oversampleX", "oversampleY", "pixelOffset", "pixelBytes"})
    {
        // The quotes are part of the search, so "x" cannot match inside boundsX, nor "width"
        // inside another key.
        const size_t found = text.find("\"" + std::string(key) + "\"", at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in\n" << text;
        at = found;
    }
    // Two glyphs and one region: three code points, none stored twice.
    size_t count = 0;
    // Counts over the whole text, stepping one character past each hit. The second size has no
    // glyphs or regions and adds nothing; had GlyphInfo stored its own code point as well, the two
    // glyphs would bring the total to 5.
    for (size_t p = text.find("\"codepoint\""); p != std::string::npos; p = text.find("\"codepoint\"", p + 1))
        ++count;
    EXPECT_EQ(count, 3u);
}

TEST(FontResource, ReadingReplacesWhatTheRecordHeld)
{
    // One function serves both directions: the serializer passed in decides whether Serialize
    // writes or reads.
    const auto visit = [](core::ISerializer& s, FontResource& record) { record.Serialize(s); };
    for (bool binary : {true, false})
    {
        // Only the family and one default size are set; pixels stays 0 and has to overwrite the 1
        // in the target.
        FontResource stored;
        stored.family = core::String(u8"UI");
        stored.entries.PushBack(FontResourceEntry{});
        const core::Array<uint8_t> bytes = fuzz::WriteRecord(stored, binary, visit);
        // The target starts with two sizes and filled glyph, kerning and region arrays. If reading
        // appended instead of replacing, it would end with three sizes.
        FontResource target = FullRecord();
        ASSERT_TRUE(fuzz::ReadRecord(bytes.Data(), bytes.Size(), binary, target, visit)) << binary;
        EXPECT_EQ(target.family.GetView(), core::StringView(u8"UI"));
        EXPECT_EQ(target.pixels, 0u);
        ASSERT_EQ(target.entries.Size(), 1u);
        // The first size of the target was the full one, so this also shows that its inner arrays
        // were emptied and its numbers reset.
        ExpectSameEntry(target.entries[0], FontResourceEntry{});
    }
}

} // namespace
