/*
 * Checks how ResourceFontService answers requests for a family and a size from fonts whose sizes
 * were baked beforehand. The tests build Font objects in memory, hand them over with AddFont and
 * compare what GetFont and GetAtlasTexture return, mostly by pointer, with the font's own entries.
 * Coverage fonts answer with an exact or the nearest size, while distance-field fonts gain scaled
 * entries on request, up to a cap per family. Live allocations are counted to see what Clear and
 * destruction give back.
 */
#include "FontAssetSupport.h"

#include "Foundation/Fonts/FontViews.h"
#include "Foundation/FontsResource/ResourceFontService.h"

#include <gtest/gtest.h>

namespace {

using namespace font_test;
using fonts::CachedFont;
using fonts::Font;
using fonts::ResourceFontService;

// The allocator is declared before the service: members are constructed in this order and
// destroyed in reverse, so the service gives its memory back while the allocator still exists.
struct Service
{
    Service() : service(allocator) {}
    LiveAllocator allocator;
    ResourceFontService service;
};

TEST(ResourceFontService, CoverageSizesAnswerExactlyOrWithTheNearest)
{
    core::RefPtr<Font> ui = Build(PlainFont("UI", {12.0f, 24.0f}, false));
    ASSERT_TRUE(ui);
    ResourceFontService service(core::DefaultAllocator());
    service.AddFont(ui.Get());
    EXPECT_EQ(service.DefaultFontFamily(), core::StringView(u8"UI"));
    CachedFont* small = service.GetFont(u8"UI", 12.0f);
    CachedFont* large = service.GetFont(u8"UI", 24.0f);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->font, ui->EntryAt(0).font.Get());
    EXPECT_EQ(small->atlas, ui->EntryAt(0).atlas.Get());
    EXPECT_NE(small->shaper, nullptr);
    struct Case
    {
        const char* family;
        float size;
        CachedFont* expected;
    } cases[] = {
        {"UI", 16.0f, small},     // 4 against 8
        {"UI", 18.0f, small},     // equal distances: the first added
        {"UI", 24.0005f, large},  // the exact pass
        {"UI", 100.0f, large},
        {"Other", 14.0f, small},  // the default family
        {"ui", 23.0f, large},     // letter case counts: the default family answers
    };
    for (const Case& c : cases)
        EXPECT_EQ(service.GetFont(core::StringView(reinterpret_cast<const char8_t*>(c.family)), c.size), c.expected)
            << c.family << " " << c.size;
    // With no family named, the default family UI is searched: 20 is 8 away from 12 but 4 away
    // from 24.
    EXPECT_EQ(service.GetFont(20.0f), large);
    EXPECT_EQ(service.GetAtlasTexture(small), ui->EntryAt(0).image.Get());
    // Asking by family and size picks the entry as GetFont does: 30 is nearest to 24, which is
    // entry 1. In the next line Other falls back to UI, where 1 is nearest to 12, entry 0.
    EXPECT_EQ(service.GetAtlasTexture(u8"UI", 30.0f), ui->EntryAt(1).image.Get());
    EXPECT_EQ(service.GetAtlasTexture(u8"Other", 1.0f), ui->EntryAt(0).image.Get());
    // A CachedFont that did not come from this service has no image in it, so the answer is null
    // and not some family's image.
    CachedFont stranger(core::DefaultAllocator(), nullptr, nullptr, nullptr);
    EXPECT_EQ(service.GetAtlasTexture(&stranger), nullptr);
    EXPECT_EQ(service.Entries().Size(), 2u);
    service.ReleaseFont(small); // frees nothing
    EXPECT_EQ(service.GetFont(u8"UI", 12.0f), small);
}

TEST(ResourceFontService, WithoutTheFamilyOrADefaultThereIsNoFont)
{
    ResourceFontService empty(core::DefaultAllocator());
    EXPECT_EQ(empty.GetFont(u8"UI", 12.0f), nullptr);
    EXPECT_EQ(empty.GetAtlasTexture(u8"UI", 12.0f), nullptr);

    core::RefPtr<Font> ui = Build(PlainFont("UI", {12.0f}, false));
    ResourceFontService service(core::DefaultAllocator());
    service.AddFont(ui.Get());
    // From here an unknown family gets no font, while UI is still found by its name and answers 14
    // with its 12 px entry.
    service.SetDefaultFamily(u8"");
    EXPECT_EQ(service.GetFont(u8"Other", 14.0f), nullptr);
    EXPECT_EQ(service.GetAtlasTexture(u8"Other", 14.0f), nullptr);
    EXPECT_NE(service.GetFont(u8"UI", 14.0f), nullptr);
    // An empty name matches only unnamed entries.
    core::RefPtr<Font> unnamed = Build(PlainFont("", {30.0f}, false));
    service.AddFont(unnamed.Get());
    EXPECT_EQ(service.DefaultFontFamily(), core::StringView(u8""));
    CachedFont* fallback = service.GetFont(u8"Other", 14.0f);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->font, unnamed->EntryAt(0).font.Get());
}

TEST(ResourceFontService, AFontWithoutEntriesIsKeptButAddsNothing)
{
    // A raw pointer, so that no reference of the test's own holds the object once font is reset
    // below.
    Font* bare = nullptr;
    {
        core::RefPtr<Font> font = core::MakeRef<Font>(core::DefaultAllocator());
        font->SetFamily(u8"Bare");
        bare = font.Get();
        ResourceFontService service(core::DefaultAllocator());
        // Neither a font without entries nor a null pointer adds an entry or sets the default
        // family.
        service.AddFont(font.Get());
        service.AddFont(nullptr);
        EXPECT_TRUE(service.Entries().IsEmpty());
        EXPECT_TRUE(service.DefaultFontFamily().IsEmpty());
        EXPECT_EQ(service.GetFont(u8"Bare", 12.0f), nullptr);
        font = core::RefPtr<Font>();
        // The service's reference keeps it alive.
        EXPECT_EQ(bare->Family(), core::StringView(u8"Bare"));
    }
}

TEST(ResourceFontService, TheFirstFontAddedWinsBetweenEqualSizes)
{
    core::RefPtr<Font> first = Build(PlainFont("UI", {16.0f}, false));
    core::RefPtr<Font> second = Build(PlainFont("UI", {16.0f, 40.0f}, false));
    ResourceFontService service(core::DefaultAllocator());
    service.AddFont(first.Get());
    service.AddFont(second.Get());
    EXPECT_EQ(service.GetFont(u8"UI", 16.0f)->font, first->EntryAt(0).font.Get());
    // 17 is 1 away from both 16 px entries and 23 away from 40, so the order of adding decides
    // here as well.
    EXPECT_EQ(service.GetFont(u8"UI", 17.0f)->font, first->EntryAt(0).font.Get());
    // Both fonts are searched as one family: 39 is 1 away from 40, which the second font alone
    // holds.
    EXPECT_EQ(service.GetFont(u8"UI", 39.0f)->font, second->EntryAt(1).font.Get());
}

TEST(ResourceFontService, DistanceFieldSizesAreSynthesizedOnceOverTheCookedImage)
{
    core::RefPtr<Font> field = Build(PlainFont("Field", {32.0f}, true));
    ASSERT_TRUE(field);
    Service s;
    s.service.AddFont(field.Get());
    // The cooked size is answered with the font's own object and adds no entry.
    CachedFont* cooked = s.service.GetFont(u8"Field", 32.0f);
    ASSERT_NE(cooked, nullptr);
    EXPECT_EQ(cooked->font, field->EntryAt(0).font.Get());
    EXPECT_EQ(s.service.Entries().Size(), 1u);

    // 20 is not a cooked size. A distance field can be scaled, so the service appends an entry at
    // index 1 that keeps the atlas mode and shows the cooked image, where a coverage font would
    // have answered with its nearest size.
    CachedFont* scaled = s.service.GetFont(u8"Field", 20.0f);
    ASSERT_NE(scaled, nullptr);
    EXPECT_NE(scaled, cooked);
    EXPECT_EQ(s.service.Entries().Size(), 2u);
    EXPECT_TRUE(s.service.Entries()[1].synthesized);
    EXPECT_FLOAT_EQ(scaled->font->PixelHeight(), 20.0f);
    EXPECT_EQ(scaled->atlas->Mode(), fonts::AtlasMode::DistanceField);
    EXPECT_EQ(s.service.GetFont(u8"Field", 20.0f), scaled);
    EXPECT_EQ(s.service.Entries().Size(), 2u);
    EXPECT_EQ(s.service.GetAtlasTexture(scaled), field->EntryAt(0).image.Get());
    EXPECT_EQ(s.service.GetAtlasTexture(u8"Field", 20.0f), field->EntryAt(0).image.Get());
    // The nearest pass skips synthesized entries; sizes within 1/16 px share one synthesized size.
    EXPECT_EQ(s.service.FindClosest(u8"Field", 20.0f)->cachedFont, cooked);
    // 20.03 is 0.03 from the synthesized 20 and 32.01 is 0.01 from the cooked 32. Both are below
    // 1/16 = 0.0625, so neither call adds an entry.
    EXPECT_EQ(s.service.GetFont(u8"Field", 20.03f), scaled);
    EXPECT_EQ(s.service.GetFont(u8"Field", 32.01f), cooked);
    EXPECT_EQ(s.service.Entries().Size(), 2u);

    // The fonts handed out above must not be used after this call, since the service frees what it
    // allocated for them.
    s.service.Clear();
    EXPECT_TRUE(s.service.Entries().IsEmpty());
    EXPECT_TRUE(s.service.DefaultFontFamily().IsEmpty());
    // Only the list of kept fonts remains until destruction.
    EXPECT_EQ(s.allocator.Live(), 1);
}

TEST(ResourceFontService, AnAnimatedSizeKeepsAtMostTheCapOfSynthesizedSizes)
{
    core::RefPtr<Font> field = Build(PlainFont("Field", {32.0f}, true));
    Service s;
    s.service.AddFont(field.Get());
    std::vector<CachedFont*> early;
    for (int i = 0; i < 10000; ++i)
    {
        // The sizes run evenly from 10 at i = 0 to 60 at i = 9999, about 0.005 px apart. Even when
        // shared within 1/16 px they span some 800 sizes, and the exact count below holds only if
        // that reaches the cap.
        const float size = 10.0f + 50.0f * float(i) / 9999.0f;
        CachedFont* font = s.service.GetFont(u8"Field", size);
        ASSERT_NE(font, nullptr) << size;
        // The first hundred requests cover 10 to about 10.5 px, so many of these pointers repeat.
        // They are kept to see that later requests do not evict them.
        if (i < 100)
            early.push_back(font);
    }
    // The 1 is the cooked entry. The two bounds together demand that the cap is reached exactly.
    EXPECT_LE(s.service.Entries().Size(), 1u + ResourceFontService::kMaxSynthesizedPerFamily);
    EXPECT_GE(s.service.Entries().Size(), 1u + ResourceFontService::kMaxSynthesizedPerFamily);
    // Fonts handed out earlier are still the service's and still answer their sizes.
    for (CachedFont* font : early)
        EXPECT_NE(s.service.GetAtlasTexture(font), nullptr);
    // Past the cap, the nearest synthesized size answers.
    CachedFont* late = s.service.GetFont(u8"Field", 59.3f);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(s.service.Entries().Size(), 1u + ResourceFontService::kMaxSynthesizedPerFamily);
}

TEST(ResourceFontService, DestructionLetsGoOfEverythingItMade)
{
    core::RefPtr<Font> field = Build(PlainFont("Field", {32.0f}, true));
    core::RefPtr<Font> ui = Build(PlainFont("UI", {12.0f}, false));
    // Declared outside the block so that the count can be read after the service is gone.
    LiveAllocator allocator;
    {
        ResourceFontService service(allocator);
        service.AddFont(ui.Get());
        service.AddFont(field.Get());
        // 13 and 50 are not cooked sizes, so the service also has synthesized entries to free.
        ASSERT_NE(service.GetFont(u8"Field", 13.0f), nullptr);
        ASSERT_NE(service.GetFont(u8"Field", 50.0f), nullptr);
        EXPECT_GT(allocator.Live(), 0);
    }
    EXPECT_EQ(allocator.Live(), 0);
    // The fonts' own objects are untouched.
    EXPECT_EQ(ui->EntryAt(0).font->PixelHeight(), 12.0f);
}

} // namespace
