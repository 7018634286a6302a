/*
 * Checks how FontFactory turns a cooked record and its texel bytes into a Font. Some tests hand
 * record and bytes straight to the factory through Build, others store them in an in-memory asset
 * world and let the factory read them back from the asset. Either way a usable size becomes an
 * entry with metrics, an atlas and an RGBA8 image, while a font left with no usable size comes
 * back as null. The remaining tests cover the choice of a size by pixel height, the two-stage
 * build and the type registration.
 */
#include "FontAssetSupport.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/FontsCoverage/BakedFontAtlas.h"
#include "Foundation/FontsDistanceField/DistanceFieldFontAtlas.h"
#include "Foundation/Resource/ResourceManager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace font_test;
using fonts::Font;
using fonts::FontFactory;
using fonts::FontResource;
using fonts::FontResourceEntry;

// A record of two glyphs, a kerning pair and two regions in one 4 x 4 coverage size.
font_cook::Cooked SmallCoverageFont()
{
    // An empty size list yields just the family and the pixel kind, so the one size and its texels
    // are added by hand below.
    font_cook::Cooked cooked = PlainFont("UI", {}, false);
    FontResourceEntry entry = PlainEntry(16.0f, 4, 0, false);
    // These three give the line height the first test expects: 12 - (-4) + 1 = 17.
    entry.ascent = 12.0f;
    entry.descent = -4.0f;
    entry.lineGap = 1.0f;
    entry.scale = 0.25f;
    fonts::GlyphInfo a;
    a.glyphIndex = 36;
    a.advanceWidth = 10.0f;
    a.boundsY = -11.5f;
    a.hasBitmap = true;
    entry.glyphs.PushBack(fonts::FontResourceGlyph{'A', a});
    // V starts as a copy of A, so it shares the boundsY of -11.5 and hasBitmap; only its index and
    // advance differ.
    fonts::GlyphInfo v = a;
    v.glyphIndex = 57;
    v.advanceWidth = 9.0f;
    entry.glyphs.PushBack(fonts::FontResourceGlyph{'V', v});
    // The pair is ordered: "AV" measures 10 + 9 - 1 = 18, while "VA" has no pair and stays at 19.
    entry.kerning.PushBack(fonts::FontResourceKerning{'A', 'V', -1.0f});
    fonts::AtlasRegion region;
    region.x = 1;
    region.width = 2;
    region.height = 3;
    region.offsetY = -3.0f;
    region.advanceX = 10.0f;
    entry.regions.PushBack(fonts::FontResourceRegion{'A', region});
    // A region without width or height carries only an advance, yet the atlas must still report
    // that it contains the space.
    fonts::AtlasRegion space;
    space.advanceX = 4.0f;
    entry.regions.PushBack(fonts::FontResourceRegion{' ', space});
    entry.oversampleX = 2.0f;
    entry.whitePixelU = 0.875f;
    cooked.record.entries.PushBack(static_cast<FontResourceEntry&&>(entry));
    // Sixteen different values, 3, 19, 35 up to 243, fill the 4 x 4 atlas exactly, so a shifted or
    // swapped texel shows up in the comparisons.
    for (int i = 0; i < 16; ++i)
        cooked.data.push_back(uint8_t(i * 16 + 3));
    return cooked;
}

TEST(FontFactory, ACoverageSizeBecomesAFontAtlasAndWhiteImage)
{
    // The same font is stored once in the binary and once in the XML encoding; the built result
    // must not depend on which.
    for (bool binary : {true, false})
    {
        FontWorld world(binary);
        font_cook::Cooked cooked = SmallCoverageFont();
        content::Instance* asset = world.AddFont("ui", cooked);
        ASSERT_NE(asset, nullptr);
        FontFactory factory(core::DefaultAllocator());
        core::RefPtr<Font> font = factory.BuildFont(*asset);
        ASSERT_TRUE(font) << binary;
        EXPECT_EQ(font->Family(), core::StringView(u8"UI"));
        ASSERT_EQ(font->EntryCount(), 1u);
        const Font::Entry& entry = font->EntryAt(0);
        EXPECT_FLOAT_EQ(entry.pixelHeight, 16.0f);

        fonts::BakedFont& baked = *entry.font;
        EXPECT_EQ(baked.FamilyName(), core::StringView(u8"UI"));
        EXPECT_FLOAT_EQ(baked.PixelHeight(), 16.0f);
        EXPECT_FLOAT_EQ(baked.Metrics().lineHeight, 17.0f);
        EXPECT_FLOAT_EQ(baked.Metrics().scale, 0.25f);
        EXPECT_FLOAT_EQ(baked.MeasureString(u8"AV"), 18.0f);
        EXPECT_FLOAT_EQ(baked.MeasureString(u8"VA"), 19.0f);
        // The record's code point reaches the glyph record.
        EXPECT_EQ(baked.GetGlyphInfo('V').codepoint, 'V');
        EXPECT_FLOAT_EQ(baked.GetGlyphInfo('V').boundsY, -11.5f);

        // The cast proves the concrete atlas type, and OversampleX is read through that type.
        const auto* atlas = dynamic_cast<const fonts::BakedFontAtlas*>(entry.atlas.Get());
        ASSERT_NE(atlas, nullptr);
        EXPECT_FLOAT_EQ(atlas->OversampleX(), 2.0f);
        EXPECT_FLOAT_EQ(atlas->OversampleY(), 1.0f);
        EXPECT_FLOAT_EQ(atlas->WhitePixelUV().x, 0.875f);
        EXPECT_EQ(Bytes(atlas->PixelData()), cooked.data);
        EXPECT_TRUE(atlas->Contains(' '));
        fonts::GlyphQuad quad;
        ASSERT_TRUE(atlas->GetGlyphQuadAt('A', 0.0f, 10.0f, quad));
        // The region is 2 texels wide at an oversampling of 2, so the quad is 2 / 2 = 1 unit wide
        // from x = 0. Vertically the oversampling is 1, and the baseline 10 plus the offset -3
        // gives 7.
        EXPECT_FLOAT_EQ(quad.x1, 1.0f);
        EXPECT_FLOAT_EQ(quad.y0, 7.0f);

        const image::OwnedImageData& image = *entry.image;
        EXPECT_EQ(image.Width(), 4u);
        EXPECT_EQ(image.Height(), 4u);
        EXPECT_EQ(image.Format(), image::PixelFormat::RGBA8);
        EXPECT_EQ(image.ColorSpace(), image::ImageColorSpace::Srgb);
        // The atlas keeps one byte per texel, but the image expands it to four: 4 x 4 x 4 = 64.
        ASSERT_EQ(image.PixelData().Size(), 64u);
        for (size_t i = 0; i < 16; ++i)
        {
            // Coverage moves into the alpha byte beside white colour. Texel 1, with coverage 19,
            // has 255 in bytes 4 and 6 and 19 in byte 7.
            EXPECT_EQ(image.PixelData()[i * 4 + 0], 255);
            EXPECT_EQ(image.PixelData()[i * 4 + 2], 255);
            EXPECT_EQ(image.PixelData()[i * 4 + 3], cooked.data[i]);
        }
    }
}

TEST(FontFactory, ADistanceFieldSizeKeepsItsTexelsAsALinearImage)
{
    font_cook::Cooked cooked = PlainFont("Field", {}, true);
    FontResourceEntry entry = PlainEntry(32.0f, 2, 0, true);
    // Set away from the record's default range of 4, so the check below shows that the stored
    // value reaches the atlas.
    entry.distanceFieldPixelRange = 6.0f;
    entry.oversampleX = 3.0f; // not a coverage atlas: ignored
    fonts::AtlasRegion region;
    region.width = region.height = 2;
    entry.regions.PushBack(fonts::FontResourceRegion{'x', region});
    cooked.record.entries.PushBack(static_cast<FontResourceEntry&&>(entry));
    // Four bytes for each of the 2 x 2 texels, 255 down to 240. Both the atlas and the image must
    // hold them unchanged, with no expansion to white.
    for (int i = 0; i < 16; ++i)
        cooked.data.push_back(uint8_t(255 - i));
    core::RefPtr<Font> font = Build(cooked);
    ASSERT_TRUE(font);
    ASSERT_EQ(font->EntryCount(), 1u);
    const Font::Entry& built = font->EntryAt(0);
    ASSERT_NE(dynamic_cast<const fonts::DistanceFieldFontAtlas*>(built.atlas.Get()), nullptr);
    EXPECT_EQ(built.atlas->Mode(), fonts::AtlasMode::DistanceField);
    EXPECT_FLOAT_EQ(built.atlas->DistanceFieldRange(), 6.0f);
    EXPECT_EQ(Bytes(built.atlas->PixelData()), cooked.data);
    fonts::GlyphQuad quad;
    ASSERT_TRUE(built.atlas->GetGlyphQuadAt('x', 0.0f, 0.0f, quad));
    // The full region width of 2: had the oversampling of 3 been applied, this would be 2 / 3.
    EXPECT_FLOAT_EQ(quad.x1, 2.0f);
    EXPECT_EQ(built.image->Format(), image::PixelFormat::RGBA8);
    // Distance values are not colours, so the image is marked linear; an sRGB decode on sampling
    // would bend the distances.
    EXPECT_EQ(built.image->ColorSpace(), image::ImageColorSpace::Linear);
    EXPECT_EQ(built.image->Width(), 2u);
    EXPECT_EQ(Bytes(built.image->PixelData()), cooked.data);
}

// Texel ranges and atlas sizes that leave a size out, with a good size beside them which stays.
TEST(FontFactory, SizesWithoutTheirWholeTexelsAreLeftOut)
{
    // The data is 64 bytes long in each case. An end past it is plain for 60 + 16 = 76 and 49 + 16
    // = 65. The wrapping offset is 2^64 - 8, so adding 16 in 64 bits gives 8, which a bare check
    // of offset plus size against 64 would accept. With width 0 the byte count of 0 does match the
    // area, so the side itself has to be refused.
    struct Case
    {
        const char* name;
        bool distanceField;
        uint32_t width, height;
        uint64_t offset, bytes;
    } cases[] = {
        {"coverage 4 x 4 with 15 bytes", false, 4, 4, 0, 15},
        {"coverage 4 x 4 with 17 bytes", false, 4, 4, 0, 17},
        {"coverage past the end", false, 4, 4, 60, 16},
        {"distance field 2 x 2 with 15 bytes", true, 2, 2, 0, 15},
        {"distance field one byte past the end", true, 2, 2, 49, 16},
        {"offset that wraps", false, 4, 4, ~uint64_t(0) - 7, 16},
        {"distance-field offset that wraps", true, 2, 2, ~uint64_t(0) - 7, 16},
        {"bytes that wrap", false, 4, 4, 16, ~uint64_t(0) - 7},
        {"width 0", false, 0, 4, 0, 0},
        {"height 0 with bytes", false, 4, 0, 0, 16},
        {"side past the limit", false, 16385, 1, 0, 16385},
    };
    for (const Case& c : cases)
    {
        font_cook::Cooked cooked = PlainFont("UI", {}, c.distanceField);
        cooked.data.assign(64, 9);
        // The 1 x 1 size is only a starting point; its sides, offset and byte count are all
        // overwritten from the case.
        FontResourceEntry bad = PlainEntry(12.0f, 1, 0, c.distanceField);
        bad.atlasWidth = c.width;
        bad.atlasHeight = c.height;
        bad.pixelOffset = c.offset;
        bad.pixelBytes = c.bytes;
        cooked.record.entries.PushBack(bad);
        // Alone, the size makes no font at all.
        EXPECT_FALSE(Build(cooked)) << c.name;
        // The good size sits at offset 8 and takes 4 bytes as coverage or 16 as a distance field,
        // so it ends at 12 or 24, well inside the 64 bytes. It comes after the bad one, which
        // shows that a rejected size does not stop the loop over the rest.
        cooked.record.entries.PushBack(PlainEntry(24.0f, 2, 8, c.distanceField));
        core::RefPtr<Font> font = Build(cooked);
        ASSERT_TRUE(font) << c.name;
        ASSERT_EQ(font->EntryCount(), 1u) << c.name;
        EXPECT_FLOAT_EQ(font->EntryAt(0).pixelHeight, 24.0f) << c.name;
    }
    // The largest side is still a size.
    font_cook::Cooked wide = PlainFont("UI", {}, false);
    wide.record.entries.PushBack(PlainEntry(12.0f, 1, 0, false));
    // One row of kMaxAtlasSide coverage texels: the byte count and the data length are raised with
    // the width, so the limit is reached with a range that is otherwise valid.
    wide.record.entries[0].atlasWidth = FontFactory::kMaxAtlasSide;
    wide.record.entries[0].pixelBytes = FontFactory::kMaxAtlasSide;
    wide.data.assign(FontFactory::kMaxAtlasSide, 1);
    core::RefPtr<Font> font = Build(wide);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->EntryAt(0).image->Width(), FontFactory::kMaxAtlasSide);
}

TEST(FontFactory, AShortOrMissingDataStreamLeavesEveryTexelMissing)
{
    for (bool distanceField : {false, true})
    {
        FontWorld world(true);
        font_cook::Cooked cooked = PlainFont("UI", {12.0f, 18.0f}, distanceField);
        content::Instance* asset = world.AddFont("short", cooked);
        ASSERT_NE(asset, nullptr);
        FontFactory factory(core::DefaultAllocator());
        // The intact asset builds first, so the failures below can only come from the changes made
        // to the stream.
        ASSERT_TRUE(factory.BuildFont(*asset));
        // The stream claims its whole size but delivers half of it: nothing of it counts.
        const std::string dataPath =
            texture_fixture::MemoryFileSystem::Key(asset->DataPath(u8"data", content::StreamEncoding::Data).GetView());
        // With coverage the two sizes take one byte each, so half the stream would still hold the
        // first size whole. The factory must drop it all the same.
        world.fs.shortReads[dataPath] = true;
        EXPECT_FALSE(factory.BuildFont(*asset)) << distanceField;
        world.fs.shortReads.clear();
        // The short-read mark is cleared first, so this step tests a data file that is absent
        // rather than one cut short.
        world.fs.files.erase(dataPath);
        EXPECT_FALSE(factory.BuildFont(*asset)) << distanceField;
    }
}

TEST(FontFactory, AMissingOrForeignRecordMakesNoFont)
{
    FontWorld world(true);
    // A valid stored record of another type: the factory has to check the type of what it reads
    // before using it as a font.
    texture::TextureResource other = texture_fixture::Record(4, 4, 1);
    content::Instance* foreign = world.Add("texture", other);
    ASSERT_NE(foreign, nullptr);
    FontFactory factory(core::DefaultAllocator());
    EXPECT_FALSE(factory.BuildFont(*foreign));
    // The instance has the right type, but no record is written to it, so there is nothing to
    // read.
    content::Instance* empty =
        world.db->RootGroup().CreateInstanceWithId(core::Guid(0x7e7f, 1), u8"nothing", FontResource::StaticType());
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(factory.BuildFont(*empty));
    // A record without sizes is no font either.
    font_cook::Cooked none = PlainFont("UI", {}, false);
    content::Instance* sizeless = world.AddFont("sizeless", none);
    ASSERT_NE(sizeless, nullptr);
    EXPECT_FALSE(factory.BuildFont(*sizeless));
}

TEST(FontFactory, RecordsAreAppliedInOrderSoALaterDuplicateWins)
{
    font_cook::Cooked cooked = SmallCoverageFont();
    // The reference stays valid because the pushes below grow the arrays inside this entry, not
    // the entries array that holds it.
    FontResourceEntry& entry = cooked.record.entries[0];
    entry.kerning.PushBack(fonts::FontResourceKerning{'A', 'V', -2.5f});
    // Every other field keeps its default, so the later record stands in for the whole first glyph
    // of A, whose advance was 10.
    fonts::GlyphInfo wide;
    wide.advanceWidth = 20.0f;
    entry.glyphs.PushBack(fonts::FontResourceGlyph{'A', wide});
    fonts::AtlasRegion moved;
    // A 1 x 1 region at x = 3 still lies inside the 4 texel wide atlas; the first region of A
    // started at x = 1.
    moved.x = 3;
    moved.width = moved.height = 1;
    entry.regions.PushBack(fonts::FontResourceRegion{'A', moved});
    core::RefPtr<Font> font = Build(cooked);
    ASSERT_TRUE(font);
    fonts::BakedFont& baked = *font->EntryAt(0).font;
    EXPECT_FLOAT_EQ(baked.GetKerning('A', 'V'), -2.5f);
    EXPECT_FLOAT_EQ(baked.GetGlyphInfo('A').advanceWidth, 20.0f);
    fonts::AtlasRegion region;
    ASSERT_TRUE(font->EntryAt(0).atlas->TryGetRegion('A', region));
    EXPECT_EQ(region.x, 3);
}

TEST(Font, ClosestEntryPrefersTheFirstOfEqualDistances)
{
    core::RefPtr<Font> font = Build(PlainFont("UI", {12.0f, 18.0f, 30.0f}, false));
    ASSERT_TRUE(font);
    // 15 is 3 away from both 12 and 18, and 24 is 6 away from both 18 and 30; the earlier entry
    // wins each tie. Requests beyond either end, 1 and 100, get the nearest end.
    struct Case
    {
        float asked, got;
    } cases[] = {{15.0f, 12.0f}, {16.0f, 18.0f}, {1.0f, 12.0f}, {24.0f, 18.0f}, {100.0f, 30.0f}};
    for (const Case& c : cases)
    {
        const Font::Entry* entry = font->ClosestEntry(c.asked);
        ASSERT_NE(entry, nullptr) << c.asked;
        EXPECT_FLOAT_EQ(entry->pixelHeight, c.got) << c.asked;
    }
    // A font without entries has nothing to point at, so callers must be ready for null.
    EXPECT_EQ(Font().ClosestEntry(15.0f), nullptr);
    EXPECT_EQ(Font().EntryCount(), 0u);
}

TEST(FontFactory, TwoStagesAndCreateGiveTheSameFont)
{
    FontWorld world(false);
    font_cook::Cooked cooked = SmallCoverageFont();
    content::Instance* asset = world.AddFont("ui", cooked);
    ASSERT_NE(asset, nullptr);
    FontFactory factory(core::DefaultAllocator());
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    EXPECT_EQ(factory.ProductType(), &Font::StaticType());
    EXPECT_EQ(factory.CookedType(), &FontResource::StaticType());
    EXPECT_TRUE(factory.SupportsAsync());
    core::RefPtr<core::Object> decoded = factory.DecodeStage(*asset);
    // The raw pointer is taken before the reference is moved into FinalizeStage; afterwards
    // decoded can no longer be relied on to identify the object.
    core::Object* raw = decoded.Get();
    core::RefPtr<core::Object> staged = factory.FinalizeStage(manager, static_cast<core::RefPtr<core::Object>&&>(decoded));
    EXPECT_EQ(staged.Get(), raw); // handed on unchanged
    // Create covers the same work in one call, so its font is a separate object that must match in
    // content, not in address.
    core::RefPtr<core::Object> direct = factory.Create(manager, *asset);
    const Font* a = core::Cast<Font>(staged.Get());
    const Font* b = core::Cast<Font>(direct.Get());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->EntryCount(), b->EntryCount());
    EXPECT_EQ(Bytes(a->EntryAt(0).image->PixelData()), Bytes(b->EntryAt(0).image->PixelData()));
}

TEST(FontResource, RegistrationMakesTheRecordReadableByType)
{
    // Each FontWorld calls this too, so it runs many times in one process and must tolerate
    // repetition. Calling it here lets the test pass when run alone.
    fonts::RegisterFontResource();
    EXPECT_EQ(core::GlobalTypeRegistry().FindByName("rtti::fonts", "FontResource"), &FontResource::StaticType());
    EXPECT_EQ(core::GlobalTypeRegistry().FindByName("rtti::fonts", "Font"), &Font::StaticType());
    EXPECT_EQ(FontResource::StaticType().dataVersion, 2u);
    EXPECT_EQ(FontResource::StaticType().base, &core::ISerializable::StaticType());
    // Creation by type id is how a reader that knows only the stored id gets an empty record to
    // fill.
    core::RefPtr<core::ISerializable> made = core::GlobalSerializableRegistry().Create(FontResource::StaticType().id);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), &FontResource::StaticType());
}

} // namespace
