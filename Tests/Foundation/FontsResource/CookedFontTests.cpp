/*
 * Checks that fonts cooked into assets load, measure and draw like the face they came from. Roboto
 * is cooked in memory, stored as a content asset in a binary or XML encoding, and built back into
 * a font whose entries pair a baked font with an atlas for one pixel size. The drawing tests put
 * that font in one service and bake the same face at run time into another. Both then draw the
 * same text through a vector graphics context, and a reference rasteriser turns the batches into
 * pixels to compare.
 */
#include "FontAssetSupport.h"

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/FontsResource/ResourceFontService.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Support/VgReferenceRaster.h"
#include "Support/VgTextSheet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace font_test;
using fonts::Font;

// The bytes are read once, on the first call, and live until the program ends, so spans into them
// stay valid. Tests assert that they are not empty before cooking from them.
const std::vector<uint8_t>& Roboto()
{
    static const std::vector<uint8_t> bytes = ReadWholeFile(kRobotoRegular);
    return bytes;
}

void ExpectSameFont(const Font& a, const Font& b)
{
    EXPECT_EQ(a.Family(), b.Family());
    // Fatal, because the loop indexes both fonts by the first one's count.
    ASSERT_EQ(a.EntryCount(), b.EntryCount());
    for (uint64_t i = 0; i < a.EntryCount(); ++i)
    {
        const Font::Entry& x = a.EntryAt(i);
        const Font::Entry& y = b.EntryAt(i);
        EXPECT_EQ(x.pixelHeight, y.pixelHeight);
        EXPECT_EQ(x.font->Glyphs().Size(), y.font->Glyphs().Size());
        EXPECT_EQ(x.font->Kerning().Size(), y.font->Kerning().Size());
        // Exact equality is right here, as both fonts are built from the same stored record. The
        // text includes the pair AV, so kerning takes part in the width.
        EXPECT_EQ(x.font->MeasureString(u8"Courtyard AV"), y.font->MeasureString(u8"Courtyard AV"));
        EXPECT_EQ(x.atlas->Mode(), y.atlas->Mode());
        EXPECT_EQ(Bytes(x.atlas->PixelData()), Bytes(y.atlas->PixelData()));
        EXPECT_EQ(Bytes(x.image->PixelData()), Bytes(y.image->PixelData()));
    }
}

// Roboto at 16 and 24 px (coverage), and at 32 px as a distance field.
struct CookedRoboto
{
    // Cooking happens on construction, so create this only after checking that the face was read.
    CookedRoboto()
        : coverage(font_cook::CookCoverage(Roboto(), u8"Roboto", {16.0f, 24.0f})),
          field(font_cook::CookDistanceField(Roboto(), u8"Roboto Field", 32.0f))
    {
    }
    font_cook::Cooked coverage;
    font_cook::Cooked field;
};

TEST(CookedFont, RobotoLoadsAtOnceAndOnJobWorkersIntoTheSameFont)
{
    ASSERT_FALSE(Roboto().empty()) << kRobotoRegular;
    CookedRoboto cooked;
    ASSERT_EQ(cooked.coverage.record.entries.Size(), 2u);
    ASSERT_EQ(cooked.field.record.entries.Size(), 1u);
    for (bool binary : {true, false})
    {
        FontWorld world(binary);
        const content::Instance* coverage = world.AddFont("roboto", cooked.coverage);
        const content::Instance* field = world.AddFont("roboto field", cooked.field);
        ASSERT_TRUE(coverage && field);
        const core::Guid ids[] = {coverage->Id(), field->Id()};
        // Declared outside the block below, so that the factory, managers and handles are gone
        // when the final count is read.
        LiveAllocator allocator;
        {
            fonts::FontFactory factory(allocator);
            // The order of declarations matters, because destruction runs in reverse: the handles
            // go first, then the managers, then the job system and the factory they point to.
            core::JobSystem jobs(core::DefaultAllocator(), 2);
            resource::ResourceManager async(core::DefaultAllocator(), *world.db, &jobs);
            resource::ResourceManager sync(core::DefaultAllocator(), *world.db, nullptr);
            async.AddFactory(&factory);
            sync.AddFactory(&factory);
            std::vector<core::RefPtr<resource::ResourceHandle>> pending;
            // Both loads are requested before the wait, so they can be under way at the same time.
            for (const core::Guid& id : ids)
                pending.push_back(async.BindAsync(Font::StaticType(), id));
            EXPECT_EQ(async.WaitAll(), 0u);
            for (size_t i = 0; i < 2; ++i)
            {
                core::RefPtr<resource::ResourceHandle> direct = sync.Bind(Font::StaticType(), ids[i]);
                ASSERT_EQ(pending[i]->State(), resource::ResourceState::Ready) << i;
                ASSERT_EQ(direct->State(), resource::ResourceState::Ready) << i;
                const Font* a = core::Cast<Font>(pending[i]->Get());
                const Font* b = core::Cast<Font>(direct->Get());
                ASSERT_TRUE(a && b);
                ExpectSameFont(*a, *b);
            }
            // The entries follow the order of the cooked sizes, so entry 0 is 16 px and entry 1 is
            // 24 px.
            const Font* roboto = core::Cast<Font>(pending[0]->Get());
            EXPECT_EQ(roboto->Family(), core::StringView(u8"Roboto"));
            EXPECT_EQ(roboto->EntryAt(1).pixelHeight, 24.0f);
            EXPECT_TRUE(roboto->EntryAt(0).font->HasGlyph('Q'));
            EXPECT_NE(roboto->EntryAt(0).font->GetKerning('A', 'V'), 0.0f);
            EXPECT_EQ(core::Cast<Font>(pending[1]->Get())->EntryAt(0).atlas->Mode(), fonts::AtlasMode::DistanceField);
            // Shows that the fonts really take memory from this allocator. Without it, the zero
            // after the block would prove nothing.
            EXPECT_GT(allocator.Live(), 0);
        }
        EXPECT_EQ(allocator.Live(), 0) << binary;
    }
}

// The sheet of the text goldens from Roboto at 16 and 32 px, by the reference rasteriser.
vgtest::VgReferenceRaster DrawSheet(fonts::IFontService& service, core::StringView family)
{
    vg::VGContext ctx(&service);
    vgtest::DrawTextSheet(ctx, service.GetFont(family, 16.0f), service.GetFont(family, 32.0f));
    vgtest::VgReferenceRaster raster(320, 160);
    raster.Clear(vgtest::kTextSheetBackground);
    raster.Draw(ctx.GetBatch());
    // A command skipped for both services would leave equal pictures, so equal pixels mean little
    // unless nothing was skipped.
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    return raster;
}

// Roboto at 16 and 32 px twice: cooked into a service of cooked fonts, and baked at run time with
// `options` (its pixel height set per size) into a TrueType service.
struct CookedBesideFace
{
    // The services and the flag have default initialisers, so they are ready when this body runs.
    // The options come by value because each size overwrites the pixel height. A font that failed
    // to build stays null and is not added.
    CookedBesideFace(const font_cook::Cooked& cooked, fonts::FontLoadOptions options) : font(Build(cooked))
    {
        if (font)
            resources.AddFont(font.Get());
        for (float size : {16.0f, 32.0f})
        {
            options.pixelHeight = size;
            // After one failure the flag stays false and the next size is not baked, so a later
            // success cannot hide it.
            baked = baked && faces.BakeFromMemory(u8"Roboto", {Roboto().data(), Roboto().size()}, options).IsOk();
        }
    }
    // Check this before drawing: the constructor only records a failure and does not stop the
    // test.
    bool Ready() const { return font && baked; }

    // Declared before the services, so it is destroyed after them. The service is handed a plain
    // pointer, and this reference keeps the font alive meanwhile.
    core::RefPtr<Font> font;
    fonts::ResourceFontService resources{core::DefaultAllocator()};
    fonts::TrueTypeFontService faces{core::DefaultAllocator(), nullptr};
    bool baked = true;
};

TEST(CookedFont, ACookedCoverageFontDrawsLikeTheFaceItWasCookedFrom)
{
    ASSERT_FALSE(Roboto().empty()) << kRobotoRegular;
    // The run-time atlas gets the same 512 size as the cooked one, because the pixels are compared
    // with no tolerance.
    fonts::FontLoadOptions options;
    options.atlasWidth = options.atlasHeight = 512;
    CookedBesideFace both(font_cook::CookCoverage(Roboto(), u8"Roboto", {16.0f, 32.0f}, 512), options);
    ASSERT_TRUE(both.Ready());
    const vgtest::VgReferenceRaster expected = DrawSheet(both.faces, u8"Roboto");
    const vgtest::VgReferenceRaster got = DrawSheet(both.resources, u8"Roboto");
    EXPECT_EQ(got.Pixels(), expected.Pixels());
}

// The ink of a raster: how far its pixels are from the background, summed.
double Ink(const vgtest::VgReferenceRaster& raster)
{
    // The corner pixel serves as the background, so nothing may be drawn there. Only the first of
    // each pixel's four bytes is counted, which is enough for white on black: a fully covered
    // pixel adds 255.
    double ink = 0.0;
    const uint8_t* background = raster.At(0, 0);
    for (size_t i = 0; i < raster.Pixels().size(); i += 4)
        ink += std::abs(int(raster.Pixels()[i]) - int(background[0]));
    return ink;
}

// Text beyond ASCII with the built-in face's coverage, cooked and run-time alike: "€", "–" and
// "Łódź" have glyphs of their own; the ideograph and the private-use character have none in any
// face and show the missing-glyph box. Both fonts lay the line out and draw it to the same pixels,
// wrapped text included.
TEST(CookedFont, TextBeyondAsciiAndTheMissingGlyphBoxDrawLikeTheFace)
{
    ASSERT_FALSE(Roboto().empty()) << kRobotoRegular;
    // Both sides take the user-interface coverage, one when cooking and the other through its load
    // options. With different sets, a character could have a glyph on one side and a box on the
    // other.
    CookedBesideFace both(
        font_cook::CookCoverage(Roboto(), u8"Roboto", {16.0f, 32.0f}, 1024, 2, font_cook::Coverage::UserInterface()),
        fonts::FontLoadOptions::UserInterface());
    ASSERT_TRUE(both.Ready());
    fonts::ResourceFontService& resources = both.resources;
    fonts::TrueTypeFontService& faces = both.faces;
    const core::StringView line = vgtest::TextUtf8("5 \u20AC \u2013 \u0141\u00F3d\u017A \u4E00\uE000!");
    const auto draw = [&](fonts::IFontService& service) {
        vg::VGContext ctx(&service);
        ctx.DrawText(line, service.GetFont(u8"Roboto", 32.0f), core::Rectangle{4, 4, 312, 40},
                     fonts::TextAlignment::Center, fonts::VerticalAlignment::Middle, core::Color{1, 1, 1, 1});
        ctx.DrawTextWrapped(line, service.GetFont(u8"Roboto", 16.0f), core::Float2{4, 60}, 90.0f,
                            core::Color{1, 0.8f, 0.5f, 1}, fonts::TextAlignment::Left);
        vgtest::VgReferenceRaster raster(320, 120);
        raster.Clear(core::Color{0, 0, 0, 1});
        raster.Draw(ctx.GetBatch());
        EXPECT_EQ(raster.SkippedCommands(), 0u);
        return raster;
    };
    const vgtest::VgReferenceRaster expected = draw(faces);
    const vgtest::VgReferenceRaster got = draw(resources);
    EXPECT_EQ(got.Pixels(), expected.Pixels());
    // Both show the box rather than nothing: it measures and draws for the cooked font as well.
    for (float size : {16.0f, 32.0f})
    {
        fonts::CachedFont* cooked = resources.GetFont(u8"Roboto", size);
        fonts::CachedFont* face = faces.GetFont(u8"Roboto", size);
        ASSERT_TRUE(cooked && face);
        // The cooked font denies having the glyph and still measures it, which shows that the
        // width below comes from the box.
        EXPECT_FALSE(cooked->font->HasGlyph(0x4E00));
        const float advance = cooked->font->MeasureString(vgtest::TextUtf8("\u4E00"));
        // Equal widths alone would also hold if both were zero. At 32 px the box has to advance
        // more than 8 px.
        EXPECT_GT(advance, 0.25f * size);
        EXPECT_NEAR(advance, face->font->MeasureString(vgtest::TextUtf8("\u4E00")), 1e-3f);
        fonts::GlyphQuad quad;
        float x = 0.0f;
        EXPECT_TRUE(cooked->atlas->GetGlyphQuad(0xE000, x, 0.0f, quad));
        EXPECT_GT(quad.x1 - quad.x0, 0.2f * size);
        // The pen started at 0, so it now equals the box's advance. Measuring one missing
        // character and drawing another must agree, as they share the box.
        EXPECT_NEAR(x, advance, 1e-4f);
    }
}

// What a code point without records of its own draws, by what the size carries, read back from both
// encodings: the face's box as cooked (with its run-time advance); from a cook that predates the box,
// or a box record without its region, a solid box sampled at the white texel that measures as it
// moves the pen; nothing when that texel is not solid. Control characters draw and measure nothing
// whatever the size carries, and letters keep their own glyphs.
TEST(CookedFont, ACodePointWithoutGlyphsTakesTheBoxTheSizeCarries)
{
    ASSERT_FALSE(Roboto().empty()) << kRobotoRegular;
    enum class Box { Cooked, Solid, None };
    // Only A to Z are cooked, so the ideograph and the private-use character used below have no
    // records.
    const font_cook::Range letters{0x41, 0x5A};
    const font_cook::Coverage withBox{letters, {}, true}, withoutBox{letters, {}, false};
    const auto coverage = [&](const font_cook::Coverage& what) {
        return font_cook::CookCoverage(Roboto(), u8"R", {16.0f}, 128, 1, what);
    };
    const auto field = [&](const font_cook::Coverage& what) {
        return font_cook::CookDistanceField(Roboto(), u8"R", 16.0f, 3.0f, 256, what);
    };
    // Works on its own copy and removes only the atlas region. The glyph record stays, so the font
    // still has a box for which the atlas has no image.
    const auto dropBoxRegion = [](font_cook::Cooked cooked) {
        core::Array<fonts::FontResourceRegion>& regions = cooked.record.entries[0].regions;
        for (uint64_t i = 0; i < regions.Size(); ++i)
            if (regions[i].codepoint == fonts::kMissingGlyphCodepoint)
                regions.RemoveAt(i);
        return cooked;
    };
    // Points the white texel at the corner of the image and zeroes the first byte of the entry's
    // pixels. With no solid texel left to sample, a solid box cannot be drawn.
    const auto dullWhite = [](font_cook::Cooked cooked) {
        cooked.record.entries[0].whitePixelU = cooked.record.entries[0].whitePixelV = 0.0f;
        cooked.data[cooked.record.entries[0].pixelOffset] = 0;
        return cooked;
    };
    struct Case
    {
        const char* name;
        font_cook::Cooked cooked;
        Box box;
    };
    Case cases[] = {{"coverage", coverage(withBox), Box::Cooked},
                    {"older coverage cook", coverage(withoutBox), Box::Solid},
                    {"box record without its region", dropBoxRegion(coverage(withBox)), Box::Solid},
                    {"older cook, white texel not solid", dullWhite(coverage(withoutBox)), Box::None},
                    {"distance field", field(withBox), Box::Cooked},
                    {"older distance-field cook", field(withoutBox), Box::Solid}};
    // The parsed face belongs to the caller and has to be deleted through the same allocator. Its
    // advance is read first and later serves as the reference for the cooked box.
    fonts::TrueTypeFont* face = font_cook::ParseFace(Roboto(), 16.0f);
    ASSERT_NE(face, nullptr);
    const float faceBox = face->GetGlyphInfo(0x4E00).advanceWidth;
    core::DefaultAllocator().Delete(face);
    ASSERT_GT(faceBox, 4.0f);
    for (Case& c : cases)
        for (bool binary : {true, false})
        {
            // The same assertions run for six cases in two encodings, so a failure needs the case
            // and encoding named.
            SCOPED_TRACE(testing::Message() << c.name << (binary ? ", binary" : ", XML"));
            FontWorld world(binary);
            content::Instance* asset = world.AddFont("font", c.cooked);
            ASSERT_NE(asset, nullptr);
            fonts::FontFactory factory(core::DefaultAllocator());
            core::RefPtr<Font> font = factory.BuildFont(*asset);
            ASSERT_TRUE(font);
            // Both references point into the font, which the reference-counted pointer above keeps
            // alive for the rest of the loop body.
            fonts::IFont& baked = *font->EntryAt(0).font;
            const fonts::IFontAtlas& atlas = *font->EntryAt(0).atlas;
            EXPECT_TRUE(baked.HasGlyph('A') && atlas.Contains('A'));
            EXPECT_FALSE(baked.HasGlyph(0x4E00) || atlas.Contains(0x4E00));

            const fonts::GlyphInfo info = baked.GetGlyphInfo(0x4E00);
            EXPECT_EQ(info.glyphIndex, 0);
            // Two different code points without glyphs measure as two equal boxes, with no kerning
            // between them.
            EXPECT_EQ(baked.MeasureString(vgtest::TextUtf8("\u4E00\uE000")), 2.0f * info.advanceWidth);
            fonts::GlyphQuad quad;
            float x = 10.0f;
            EXPECT_EQ(atlas.GetGlyphQuad(0xE000, x, 20.0f, quad), c.box != Box::None);
            // The pen must move by exactly the measured advance, or laid-out text and drawn text
            // would drift apart. When there is no box, both are zero.
            EXPECT_EQ(x, 10.0f + info.advanceWidth);
            if (c.box == Box::None)
                EXPECT_EQ(info.advanceWidth, 0.0f);
            else
            {
                // A box has to be visible: more than 3 px wide, with its top more than 5 px above
                // the baseline at 20, so y0 lies below 15.
                EXPECT_GT(quad.x1 - quad.x0, 3.0f);
                EXPECT_LT(quad.y0, 20.0f - 5.0f);
            }
            const core::Float2 white = atlas.WhitePixelUV();
            if (c.box == Box::Cooked)
            {
                EXPECT_NEAR(info.advanceWidth, faceBox, 1e-3f);
                // The cooked box has an area of its own in the atlas, so its texture coordinates
                // span a width.
                EXPECT_GT(quad.s1, quad.s0);
            }
            if (c.box == Box::Solid)
            {
                // All four coordinates collapse to one point, so the whole quad samples the white
                // texel and comes out filled.
                EXPECT_TRUE(quad.s0 == white.x && quad.s1 == white.x && quad.t0 == white.y && quad.t1 == white.y);
            }

            // The pen is set back because the earlier call may have moved it. 1F and 85 are
            // control characters from the two ranges, and neither may take the box.
            x = 10.0f;
            EXPECT_FALSE(atlas.GetGlyphQuad(0x1F, x, 20.0f, quad));
            EXPECT_EQ(x, 10.0f);
            EXPECT_EQ(baked.GetGlyphInfo(0x85).advanceWidth, 0.0f);
        }
}

TEST(CookedFont, ADistanceFieldFontInksLikeCoverageAtItsOwnAndSynthesizedSizes)
{
    ASSERT_FALSE(Roboto().empty()) << kRobotoRegular;
    // Cooked at 32 px only, so the 20 px request below has no entry of its own to use.
    core::RefPtr<Font> field = Build(font_cook::CookDistanceField(Roboto(), u8"Roboto", 32.0f));
    ASSERT_TRUE(field);
    fonts::ResourceFontService resources(core::DefaultAllocator());
    resources.AddFont(field.Get());
    fonts::TrueTypeFontService faces(core::DefaultAllocator(), nullptr);
    const core::Color ink{1, 1, 1, 1};
    for (float size : {32.0f, 20.0f})
    {
        fonts::FontLoadOptions options;
        options.pixelHeight = size;
        ASSERT_TRUE(faces.BakeFromMemory(u8"Roboto", {Roboto().data(), Roboto().size()}, options).IsOk());
        const auto draw = [&](fonts::IFontService& service) {
            vg::VGContext ctx(&service);
            // The text area begins at (4, 4), which leaves the corner pixel free for Ink to read
            // as the background.
            ctx.DrawText(vgtest::TextUtf8("Hello, Courtyard"), service.GetFont(u8"Roboto", size),
                         core::Rectangle{4, 4, 312, 40}, fonts::TextAlignment::Left, fonts::VerticalAlignment::Middle,
                         ink);
            vgtest::VgReferenceRaster raster(320, 48);
            raster.Clear(core::Color{0, 0, 0, 1});
            raster.Draw(ctx.GetBatch());
            EXPECT_EQ(raster.SkippedCommands(), 0u);
            return raster;
        };
        const double coverage = Ink(draw(faces));
        const double distance = Ink(draw(resources));
        // Guards the division below and rules out two blank pictures passing as equal.
        ASSERT_GT(coverage, 0.0);
        // A distance field does not reproduce coverage pixel for pixel, so the total ink is
        // compared instead, within a tenth.
        EXPECT_NEAR(distance / coverage, 1.0, 0.1) << size;
    }
    // The 20 px text came from a synthesized size over the cooked image.
    EXPECT_EQ(resources.Entries().Size(), 2u);
}

} // namespace
