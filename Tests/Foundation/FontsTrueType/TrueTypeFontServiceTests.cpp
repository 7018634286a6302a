// The font service: families from memory and through the file system, sizes baked on demand into
// atlases that grow with the size, fallbacks, remembered failures and the atlas budget.
#include "TrueTypeTestSupport.h"

#include "Support/FileTestSupport.h"

#include "Foundation/Fonts/FontRegistry.h"
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace truetype_test;
namespace image = foundation::image;
namespace vfs = foundation::vfs;

// Lets plain char literals serve as UTF-8 text. The view points into text, which has to outlive
// it.
core::StringView Sv(const char* text) { return core::StringView(reinterpret_cast<const char8_t*>(text)); }

// The span refers to the vector's bytes. A temporary vector lasts until the end of the call it is
// passed to.
core::Span<const uint8_t> SpanOf(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// The file is read once, at the first call, and the bytes then stay in place until the program
// ends, so spans into them remain valid for the services in these tests.
const Bytes& RobotoBytes()
{
    static const Bytes bytes = ReadWholeFile(kRobotoRegular);
    return bytes;
}

// Counts how often the bakers are asked to pack (the factory consults its cache before each).
struct CountingAtlasCache final : fonts::IFontAtlasCache
{
    // The factory has one cache slot. Registering for the lifetime of this object counts the packs
    // made within its scope, and the destructor empties the slot again.
    CountingAtlasCache() { fonts::FontAtlasBakerFactory::SetAtlasCache(this); }
    ~CountingAtlasCache() override { fonts::FontAtlasBakerFactory::SetAtlasCache(nullptr); }
    fonts::IFontAtlas* Lookup(fonts::IFont&, const fonts::FontLoadOptions&, core::IAllocator&) override
    {
        ++lookups;
        // Null means nothing is cached, so the factory goes on to bake. Store keeps nothing
        // either, and a repeated pack is counted again.
        return nullptr;
    }
    void Store(fonts::IFont&, const fonts::FontLoadOptions&, fonts::IFontAtlas*) override {}
    int lookups = 0;
};

// A null font gives 0, which makes a comparison fail with a readable number where a dereference
// would crash.
uint32_t AtlasSideOf(const fonts::CachedFont* font) { return font ? font->atlas->Width() : 0; }

// Copies by length, since a view need not end with a null character.
std::string Text(core::StringView view) { return std::string(reinterpret_cast<const char*>(view.Data()), view.Size()); }

TEST(TrueTypeFontService, FreshServiceHasNoFonts)
{
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    EXPECT_EQ(service.GetFont(16.0f), nullptr);
    EXPECT_EQ(service.GetFont(Sv("Any"), 16.0f), nullptr);
    EXPECT_EQ(service.GetAtlasTexture(Sv("Any"), 16.0f), nullptr);
    // A name is reported before anything is loaded, though no font answers to it. The first family
    // loaded takes its place.
    EXPECT_EQ(Text(service.DefaultFontFamily()), "Default");
    EXPECT_TRUE(fonts::FamilyEquals(Sv("Roboto"), Sv("rOBOTO")));
    EXPECT_FALSE(fonts::FamilyEquals(Sv("Roboto"), Sv("Robot")));
    // The second bytes, 0x89 and 0xA9, differ by 0x20 just as upper and lower case ASCII letters
    // do, so folding bytes without a check for letters would wrongly make these equal.
    EXPECT_FALSE(fonts::FamilyEquals(Sv("R\xC3\x89"), Sv("R\xC3\xA9"))); // only ASCII letters fold
}

TEST(TrueTypeFontService, SizesAreBakedOnDemandIntoGrowingAtlases)
{
    ASSERT_FALSE(RobotoBytes().empty());
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    ASSERT_EQ(service.LoadFontFromMemory(Sv("Roboto"), SpanOf(RobotoBytes()), fonts::FontLoadOptions::ExtendedLatin()),
              core::ErrorCode::Ok);
    EXPECT_EQ(Text(service.DefaultFontFamily()), "Roboto");
    // Loading has already baked the preset's 32 px, so this call and the four after it find that
    // entry: by a name in any case, within the tolerance for equal sizes, and through the default
    // family.
    fonts::CachedFont* base = service.GetFont(Sv("roboto"), 32.0f);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(service.GetFont(Sv("ROBOTO"), 32.0005f), base);
    EXPECT_EQ(service.GetFont(Sv("Other"), 20.0f), base); // the default font
    EXPECT_EQ(service.GetFont(32.0f), base);
    EXPECT_EQ(service.Entries().Size(), 1u);

    // 17.6 rounds to 18, and 2 is raised to the smallest size, 4. The preset's 1024 texels at 32
    // px correspond to 3200 at 100 px, for which 4096 is the next power of two.
    const struct
    {
        float asked;
        float baked;
        uint32_t side;
    } sizes[] = {{17.6f, 18.0f, 1024}, {2.0f, 4.0f, 1024}, {100.0f, 100.0f, 4096}};
    for (const auto& size : sizes)
    {
        const uint64_t before = service.Entries().Size();
        fonts::CachedFont* font = service.GetFont(Sv("Roboto"), size.asked);
        ASSERT_NE(font, nullptr) << size.asked;
        EXPECT_EQ(service.Entries().Size(), before + 1) << size.asked;
        EXPECT_FLOAT_EQ(font->font->PixelHeight(), size.baked) << size.asked;
        EXPECT_EQ(AtlasSideOf(font), size.side) << size.asked;
        EXPECT_EQ(service.GetFont(Sv("Roboto"), size.baked), font);
        // The size asked for and the size baked must both lead to the one new entry. Otherwise
        // asking for 17.6 again and again would add an atlas with every call.
        EXPECT_EQ(service.GetFont(Sv("Roboto"), size.asked), font);
        EXPECT_EQ(service.Entries().Size(), before + 1) << size.asked;
        // The texture has the side of the atlas but four channels, expanded from its single byte
        // of coverage.
        image::ImageData* texture = service.GetAtlasTexture(font);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->Width(), size.side);
        EXPECT_EQ(texture->Format(), image::PixelFormat::RGBA8);
    }

    // 1000 is baked at 256, into 4096 x 4096 at most (8192 would be needed); ten digits keep the
    // bake short.
    fonts::FontLoadOptions digits = fonts::FontLoadOptions::ExtendedLatin();
    // The narrower range goes into a family of its own, so that sizes of Roboto baked above cannot
    // answer for it.
    digits.firstCodepoint = '0';
    digits.lastCodepoint = '9';
    ASSERT_EQ(service.LoadFontFromMemory(Sv("Digits"), SpanOf(RobotoBytes()), digits), core::ErrorCode::Ok);
    fonts::CachedFont* huge = service.GetFont(Sv("Digits"), 1000.0f);
    ASSERT_NE(huge, nullptr);
    EXPECT_FLOAT_EQ(huge->font->PixelHeight(), 256.0f);
    EXPECT_EQ(AtlasSideOf(huge), 4096u);
}

TEST(TrueTypeFontService, ASizeThatCannotBeBakedIsPackedOnce)
{
    // A W ten times wider than its height fits 1024 x 1024 at 16 px but no atlas at 256.
    fonts::FontLoadOptions options = fonts::FontLoadOptions::Small();
    options.firstCodepoint = 'A';
    options.lastCodepoint = 'Z';
    options.atlasWidth = options.atlasHeight = 1024;
    test_fonts::TtfSpec spec = test_fonts::SixGlyphSpec();
    spec.glyphs.push_back({'W', 10000, true, {}});
    const Bytes fixture = test_fonts::BuildTtf(spec);
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    ASSERT_EQ(service.LoadFontFromMemory(Sv("Boxes"), SpanOf(fixture), options), core::ErrorCode::Ok);
    fonts::CachedFont* base = service.GetFont(Sv("Boxes"), 16.0f);

    // Installed after the load, so the pack for 16 px is not counted.
    CountingAtlasCache packs;
    EXPECT_EQ(service.GetFont(Sv("Boxes"), 1000.0f), base); // the closest size
    // The one attempt at 256 fails, and the service falls back to the 16 px entry.
    EXPECT_EQ(packs.lookups, 1);
    EXPECT_EQ(service.GetFont(Sv("Boxes"), 1000.0f), base);
    EXPECT_EQ(service.GetFont(Sv("Boxes"), 300.0f), base); // also rounds to 256
    // The failure is remembered under the size that was tried, 256, so neither the second 1000 nor
    // the 300 starts another pack.
    EXPECT_EQ(packs.lookups, 1);
    // The failed size left no entry behind.
    EXPECT_EQ(service.Entries().Size(), 1u);
}

TEST(TrueTypeFontService, SourcesAndFallbacks)
{
    const Bytes bold = ReadWholeFile(kRobotoBold);
    const Bytes fixture = test_fonts::BuildTtf(test_fonts::SixGlyphSpec());
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    const fonts::FontLoadOptions small = fonts::FontLoadOptions::Small();
    ASSERT_EQ(service.LoadFontFromMemory(Sv("Roboto"), SpanOf(RobotoBytes()), small), core::ErrorCode::Ok);
    fonts::CachedFont* first = service.GetFont(Sv("Roboto"), 16.0f);

    // Loading the family again adds an entry but keeps the first source and the first entry.
    ASSERT_EQ(service.LoadFontFromMemory(Sv("Roboto"), SpanOf(bold), small), core::ErrorCode::Ok);
    EXPECT_EQ(service.Entries().Size(), 2u);
    EXPECT_EQ(service.GetFont(Sv("Roboto"), 16.0f), first);
    // 20 px was not baked by either load, so it has to come from the family's source. Comparing
    // the advance of W with a service that knows only the regular face shows that the first file
    // is still used, not the bold one.
    fonts::CachedFont* larger = service.GetFont(Sv("Roboto"), 20.0f);
    fonts::TrueTypeFontService regularOnly(core::DefaultAllocator(), nullptr);
    ASSERT_EQ(regularOnly.LoadFontFromMemory(Sv("Roboto"), SpanOf(RobotoBytes()), small), core::ErrorCode::Ok);
    EXPECT_EQ(larger->font->GetGlyphInfo('W').advanceWidth,
              regularOnly.GetFont(Sv("Roboto"), 20.0f)->font->GetGlyphInfo('W').advanceWidth);

    // A family without a source never gets new sizes.
    ASSERT_EQ(service.BakeFromMemory(Sv("Fixture"), SpanOf(fixture), small), core::ErrorCode::Ok);
    fonts::CachedFont* fixed = service.GetFont(Sv("Fixture"), 16.0f);
    const uint64_t entries = service.Entries().Size();
    // 40 px cannot be made, so the entry at 16 px answers and the number of entries stays the
    // same.
    EXPECT_EQ(service.GetFont(Sv("Fixture"), 40.0f), fixed);
    EXPECT_EQ(service.Entries().Size(), entries);

    // Another service's font has no image here; a failed load leaves nothing behind.
    EXPECT_EQ(service.GetAtlasTexture(regularOnly.GetFont(16.0f)), nullptr);
    // Forty zero bytes are not a font, and the parser refuses them.
    EXPECT_EQ(service.LoadFontFromMemory(Sv("Broken"), SpanOf(Bytes(40, 0)), small), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(service.Entries().Size(), entries);
    // Broken never became a family, so the default family Roboto answers with its first entry.
    EXPECT_EQ(service.GetFont(Sv("Broken"), 16.0f), first);
    fonts::FontLoadOptions distance = small;
    distance.distanceField = true; // no baker makes distance fields
    // The face parses well here. OutOfRange comes from finding no baker for the options, in
    // contrast to the InvalidArgument for broken data above.
    EXPECT_EQ(service.LoadFontFromMemory(Sv("Far"), SpanOf(fixture), distance), core::ErrorCode::OutOfRange);
}

TEST(TrueTypeFontService, AtlasBudgetAnswersFurtherSizesWithTheClosest)
{
    // A coverage texel takes one byte and its RGBA copy four, so an atlas of this side costs
    // 5,242,880 bytes. The budget below holds two of them: the 32 px one from the load and one
    // more size.
    const uint64_t atlas1024 = uint64_t(1024) * 1024 * 5; // coverage and RGBA
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr, 2 * atlas1024);
    ASSERT_EQ(service.LoadFontFromMemory(Sv("Roboto"), SpanOf(RobotoBytes()), fonts::FontLoadOptions::ExtendedLatin()),
              core::ErrorCode::Ok);
    fonts::CachedFont* eighteen = service.GetFont(Sv("Roboto"), 18.0f);
    ASSERT_NE(eighteen, nullptr);
    EXPECT_FLOAT_EQ(eighteen->font->PixelHeight(), 18.0f);
    CountingAtlasCache packs;
    // 24 px would need a third atlas. Of the sizes present, 18 is 6 away and 32 is 8 away, so 18
    // answers.
    EXPECT_EQ(service.GetFont(Sv("Roboto"), 24.0f), eighteen);
    // The budget is checked before packing, so a refused size costs no bake.
    EXPECT_EQ(packs.lookups, 0);
    EXPECT_EQ(service.Entries().Size(), 2u);
    EXPECT_LE(service.AtlasBytes(), 2 * atlas1024);
}

TEST(TrueTypeFontService, PathsOpenOnlyThroughTheFileSystem)
{
    test::TempTree tree;
    tree.Write("fonts/Roboto-Regular.ttf", std::string(RobotoBytes().begin(), RobotoBytes().end()));
    tree.Write("fonts/web.woff", "wOFF");
    const fonts::FontLoadOptions small = fonts::FontLoadOptions::Small();
    // An absolute path to a file that does exist, so its refusal below is due to the kind of path
    // and not to a missing file.
    const std::string outside = tree.Root() + "/fonts/Roboto-Regular.ttf";

    // Without a file system no path can be opened, not even one that would be valid below the
    // root.
    fonts::TrueTypeFontService noFiles(core::DefaultAllocator(), nullptr);
    for (const char* path : {outside.c_str(), "../x.ttf", "fonts/Roboto-Regular.ttf"})
        EXPECT_EQ(noFiles.LoadFont(Sv("Roboto"), Sv(path), small), core::ErrorCode::InvalidArgument) << path;

    vfs::NativeFileSystem files(test::View(tree.Root()), core::DefaultAllocator());
    fonts::TrueTypeFontService service(core::DefaultAllocator(), &files);
    // Unknown stands for a path the file system does not open, whether missing, absolute or
    // leading out of the root. The woff file does open, and OutOfRange reports that its format is
    // not supported. The valid path comes last, so the count after the loop also shows that the
    // failures added no entries.
    const struct
    {
        const char* path;
        core::ErrorCode code;
    } cases[] = {
        {"fonts/missing.ttf", core::ErrorCode::Unknown},
        {"fonts/web.woff", core::ErrorCode::OutOfRange},
        {outside.c_str(), core::ErrorCode::Unknown},
        {"../x.ttf", core::ErrorCode::Unknown},
        {"fonts/Roboto-Regular.ttf", core::ErrorCode::Ok},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service.LoadFont(Sv("Roboto"), Sv(c.path), small), c.code) << c.path;
    ASSERT_EQ(service.Entries().Size(), 1u);
    fonts::CachedFont* twenty = service.GetFont(Sv("Roboto"), 20.0f); // baked again from the file
    ASSERT_NE(twenty, nullptr);
    EXPECT_FLOAT_EQ(twenty->font->PixelHeight(), 20.0f);
    EXPECT_EQ(service.Entries().Size(), 2u);
}

} // namespace

namespace {

TEST(TrueTypeFontService, TheBuiltInFontFromTheDataRoot)
{
    // The build copies the UI font into the engine's data root, where the game UI reads it.
    vfs::NativeFileSystem data(core::StringView(u8"" ENGINE_TEST_DATA_DIR "/../Data"),
                               core::DefaultAllocator());
    fonts::TrueTypeFontService service(core::DefaultAllocator(), &data);
    // The path is relative to the root given to the file system above.
    ASSERT_EQ(service.LoadFont(Sv("Roboto"), Sv("Assets/fonts/roboto/Roboto-Regular.ttf"),
                               fonts::FontLoadOptions::ExtendedLatin()),
              core::ErrorCode::Ok);
    fonts::CachedFont* font = service.GetFont(32.0f);
    ASSERT_NE(font, nullptr);
    // This is the name stored in the font file itself, not the one passed to LoadFont.
    EXPECT_EQ(FamilyOf(*font->font), "Roboto");
    // U+00E9 lies outside ASCII, so it shows that the preset's extended range was baked.
    EXPECT_TRUE(font->atlas->Contains(0xE9));
}

} // namespace

namespace {

// A distance-field atlas of 8 x 8 RGBA texels (or fewer bytes, when told), holding no glyphs.
class ServiceTestDistanceAtlas final : public fonts::IFontAtlas
{
public:
    // The byte count is independent of the 8 x 8 size reported below, so a test can offer too
    // little data: 8 * 8 * 4 = 256 bytes make a full RGBA image.
    explicit ServiceTestDistanceAtlas(uint64_t bytes) : m_pixels(bytes, 0x40) {}
    uint32_t Width() const override { return 8; }
    uint32_t Height() const override { return 8; }
    core::Span<const uint8_t> PixelData() const override { return {m_pixels.data(), m_pixels.size()}; }
    bool TryGetRegion(int32_t, fonts::AtlasRegion&) const override { return false; }
    bool GetGlyphQuad(int32_t, float&, float, fonts::GlyphQuad&) const override { return false; }
    bool GetGlyphQuadAt(int32_t, float, float, fonts::GlyphQuad&) const override { return false; }
    bool Contains(int32_t) const override { return false; }
    core::Float2 WhitePixelUV() const override { return {0.5f, 0.5f}; }
    fonts::AtlasMode Mode() const override { return fonts::AtlasMode::DistanceField; }
    float DistanceFieldRange() const override { return 4.0f; }

private:
    std::vector<uint8_t> m_pixels;
};

// Bakes distance fields, which the TrueType baker refuses; registered for one test.
class ServiceTestDistanceBaker final : public fonts::IFontAtlasBaker
{
public:
    // The factory is shared by the whole program and keeps this pointer. The destructor takes it
    // out again, so that later tests do not meet a baker that is gone.
    explicit ServiceTestDistanceBaker(uint64_t bytes) : m_bytes(bytes) { fonts::FontAtlasBakerFactory::RegisterBaker(this); }
    ~ServiceTestDistanceBaker() override { fonts::FontAtlasBakerFactory::UnregisterBaker(this); }
    core::Span<const core::StringView> SupportedExtensions() const override { return {}; }
    bool SupportsExtension(core::StringView) const override { return false; }
    bool CanBake(const fonts::IFont&) const override { return true; }
    // Accepts distance-field options only, so coverage requests still go to the TrueType baker.
    bool CanBake(const fonts::IFont&, const fonts::FontLoadOptions& options) const override
    {
        return options.distanceField;
    }
    core::Result<fonts::IFontAtlas*> Bake(fonts::IFont&, const fonts::FontLoadOptions&,
                                          core::IAllocator& allocator) override
    {
        // The atlas is made with the caller's allocator and belongs to the caller from then on.
        return static_cast<fonts::IFontAtlas*>(allocator.New<ServiceTestDistanceAtlas>(m_bytes));
    }

private:
    uint64_t m_bytes;
};

TEST(TrueTypeFontService, DistanceFieldFamiliesAreScaledNotBaked)
{
    const Bytes fixture = test_fonts::BuildTtf(test_fonts::SixGlyphSpec());
    const fonts::FontLoadOptions options = fonts::FontLoadOptions::DistanceField();
    {
        // Declared before the service, and therefore destroyed after it.
        ServiceTestDistanceBaker baker(8 * 8 * 4);
        fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
        ASSERT_EQ(service.LoadFontFromMemory(Sv("Far"), SpanOf(fixture), options), core::ErrorCode::Ok);
        fonts::CachedFont* base = service.GetFont(Sv("Far"), 32.0f);
        image::ImageData* image = service.GetAtlasTexture(base);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Format(), image::PixelFormat::RGBA8);
        // The texels are distances and not colours, so a conversion from sRGB while sampling would
        // distort them.
        EXPECT_EQ(image->ColorSpace(), image::ImageColorSpace::Linear);

        // 64 px is twice the baked size. The family is a distance field, so the service adds a
        // scaled view of the 32 px entry and bakes nothing.
        fonts::CachedFont* scaled = service.GetFont(Sv("Far"), 64.0f);
        ASSERT_NE(scaled, base);
        EXPECT_FLOAT_EQ(scaled->font->PixelHeight(), 64.0f);
        EXPECT_EQ(service.GetAtlasTexture(scaled), image); // the scaled entry shows the base's image
        EXPECT_EQ(service.GetFont(Sv("Far"), 64.0f), scaled);
        EXPECT_EQ(service.Entries().Size(), 2u);
        // Marks the second entry as showing an image that another entry made.
        EXPECT_TRUE(service.Entries()[1]->sharedImage);
    }
    {
        // Fewer bytes than an RGBA image of the atlas: no image is made from them.
        ServiceTestDistanceBaker baker(8 * 8);
        fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
        // The bake itself succeeds, but 64 bytes cannot fill the 256 of an 8 x 8 RGBA image, so
        // the load fails and its entry is not kept.
        EXPECT_EQ(service.LoadFontFromMemory(Sv("Far"), SpanOf(fixture), options), core::ErrorCode::NotFound);
        EXPECT_EQ(service.Entries().Size(), 0u);
    }
}

} // namespace
