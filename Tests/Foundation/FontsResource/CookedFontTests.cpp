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

const std::vector<uint8_t>& Roboto()
{
    static const std::vector<uint8_t> bytes = ReadWholeFile(kRobotoRegular);
    return bytes;
}

void ExpectSameFont(const Font& a, const Font& b)
{
    EXPECT_EQ(a.Family(), b.Family());
    ASSERT_EQ(a.EntryCount(), b.EntryCount());
    for (uint64_t i = 0; i < a.EntryCount(); ++i)
    {
        const Font::Entry& x = a.EntryAt(i);
        const Font::Entry& y = b.EntryAt(i);
        EXPECT_EQ(x.pixelHeight, y.pixelHeight);
        EXPECT_EQ(x.font->Glyphs().Size(), y.font->Glyphs().Size());
        EXPECT_EQ(x.font->Kerning().Size(), y.font->Kerning().Size());
        EXPECT_EQ(x.font->MeasureString(u8"Courtyard AV"), y.font->MeasureString(u8"Courtyard AV"));
        EXPECT_EQ(x.atlas->Mode(), y.atlas->Mode());
        EXPECT_EQ(Bytes(x.atlas->PixelData()), Bytes(y.atlas->PixelData()));
        EXPECT_EQ(Bytes(x.image->PixelData()), Bytes(y.image->PixelData()));
    }
}

// Roboto at 16 and 24 px (coverage), and at 32 px as a distance field.
struct CookedRoboto
{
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
        LiveAllocator allocator;
        {
            fonts::FontFactory factory(allocator);
            core::JobSystem jobs(core::DefaultAllocator(), 2);
            resource::ResourceManager async(core::DefaultAllocator(), *world.db, &jobs);
            resource::ResourceManager sync(core::DefaultAllocator(), *world.db, nullptr);
            async.AddFactory(&factory);
            sync.AddFactory(&factory);
            std::vector<core::RefPtr<resource::ResourceHandle>> pending;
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
            const Font* roboto = core::Cast<Font>(pending[0]->Get());
            EXPECT_EQ(roboto->Family(), core::StringView(u8"Roboto"));
            EXPECT_EQ(roboto->EntryAt(1).pixelHeight, 24.0f);
            EXPECT_TRUE(roboto->EntryAt(0).font->HasGlyph('Q'));
            EXPECT_NE(roboto->EntryAt(0).font->GetKerning('A', 'V'), 0.0f);
            EXPECT_EQ(core::Cast<Font>(pending[1]->Get())->EntryAt(0).atlas->Mode(), fonts::AtlasMode::DistanceField);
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
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    return raster;
}

TEST(CookedFont, ACookedCoverageFontDrawsLikeTheFaceItWasCookedFrom)
{
    ASSERT_FALSE(Roboto().empty()) << kRobotoRegular;
    const font_cook::Cooked cooked = font_cook::CookCoverage(Roboto(), u8"Roboto", {16.0f, 32.0f}, 512);
    core::RefPtr<Font> font = Build(cooked);
    ASSERT_TRUE(font);
    fonts::ResourceFontService resources(core::DefaultAllocator());
    resources.AddFont(font.Get());

    fonts::TrueTypeFontService faces(core::DefaultAllocator(), nullptr);
    for (float size : {16.0f, 32.0f})
    {
        fonts::FontLoadOptions options;
        options.pixelHeight = size;
        options.atlasWidth = options.atlasHeight = 512;
        ASSERT_TRUE(faces.BakeFromMemory(u8"Roboto", {Roboto().data(), Roboto().size()}, options).IsOk());
    }
    const vgtest::VgReferenceRaster expected = DrawSheet(faces, u8"Roboto");
    const vgtest::VgReferenceRaster got = DrawSheet(resources, u8"Roboto");
    EXPECT_EQ(got.Pixels(), expected.Pixels());
}

// The ink of a raster: how far its pixels are from the background, summed.
double Ink(const vgtest::VgReferenceRaster& raster)
{
    double ink = 0.0;
    const uint8_t* background = raster.At(0, 0);
    for (size_t i = 0; i < raster.Pixels().size(); i += 4)
        ink += std::abs(int(raster.Pixels()[i]) - int(background[0]));
    return ink;
}

TEST(CookedFont, ADistanceFieldFontInksLikeCoverageAtItsOwnAndSynthesizedSizes)
{
    ASSERT_FALSE(Roboto().empty()) << kRobotoRegular;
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
        ASSERT_GT(coverage, 0.0);
        EXPECT_NEAR(distance / coverage, 1.0, 0.1) << size;
    }
    // The 20 px text came from a synthesized size over the cooked image.
    EXPECT_EQ(resources.Entries().Size(), 2u);
}

} // namespace
