/*
 * Drives the static parser and baker registries with small fakes that record how they were called,
 * then compares counters, pointers and error codes. The registries outlive a single test, and the
 * counts checked assume an empty start, so each registry test has to leave them empty again. Fakes
 * on the stack are unregistered before they go out of scope, while heap fakes are handed over to
 * Shutdown. Two further tests cover the extraction of file extensions and the ownership held by a
 * cached font bundle.
 */
#include "FakeFont.h"

#include "Foundation/Fonts/FontRegistry.h"

#include <gtest/gtest.h>

namespace {

namespace fonts = foundation::fonts;
namespace core = foundation::core;
using fonts_test::FakeAtlas;
using fonts_test::FakeFont;

TEST(FontFileExtension, TakesTheLastDotOfTheFinalComponent)
{
    // The extension keeps its dot and its case. Both slash kinds end a directory, so the dot in
    // "dir.d/name" does not count. A dot that opens the final component starts a hidden name
    // rather than an extension, hence "" for "dir/.ttf", while a trailing dot yields just ".".
    const struct
    {
        const char8_t* path;
        const char8_t* extension;
    } cases[] = {
        {u8"UI.Bold.ttf", u8".ttf"}, {u8"fonts/UI.Bold.ttf", u8".ttf"}, {u8"a.dir\\face.OTF", u8".OTF"},
        {u8".ttf", u8""},            {u8"dir/.ttf", u8""},              {u8"dir.d/name", u8""},
        {u8"name", u8""},            {u8"", u8""},                      {u8"x.", u8"."},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(fonts::FontFileExtension(c.path) == c.extension) << reinterpret_cast<const char*>(c.path);
}

// Answers one extension and records what it was asked.
class RecordingParser final : public fonts::IFontParser
{
public:
    explicit RecordingParser(const char8_t* extension) : m_extension(extension) {}
    // The span points at the member itself, so it is valid only as long as the parser lives.
    core::Span<const core::StringView> SupportedExtensions() const override { return {&m_extension, 1}; }
    bool SupportsExtension(core::StringView extension) const override { return extension == m_extension; }
    core::Result<fonts::IFont*> ParseFromStream(core::IStream&, const fonts::FontLoadOptions&, core::IAllocator&) override
    {
        ++streamCalls;
        // Each of the three parse methods fails with its own error code. A test can therefore tell
        // from the code alone which method the factory forwarded to, and can tell that apart from
        // the factory's own OutOfRange.
        return core::ErrorCode::NotSupported;
    }
    core::Result<fonts::IFont*> ParseFromMemory(core::Span<const uint8_t> bytes, const fonts::FontLoadOptions&,
                                                core::IAllocator&) override
    {
        lastSize = bytes.Size();
        return core::ErrorCode::NotFound;
    }
    core::Result<fonts::IFont*> ParseFromFile(core::StringView, const fonts::FontLoadOptions&, core::IAllocator&) override
    {
        ++fileCalls;
        return core::ErrorCode::Unknown;
    }

    int streamCalls = 0;
    int fileCalls = 0;
    uint64_t lastSize = 0;

private:
    core::StringView m_extension;
};

// Both parsers claim the same extension, so the lookup result depends purely on registration
// order.
TEST(FontParserFactory, RegistersOnceLooksUpInOrderAndRefusesUnknownExtensions)
{
    RecordingParser first(u8".abc");
    RecordingParser second(u8".abc");
    fonts::FontParserFactory::RegisterParser(&first);
    // A repeated pointer and a null pointer are both ignored without an error: four calls leave a
    // count of 2.
    fonts::FontParserFactory::RegisterParser(&first);
    fonts::FontParserFactory::RegisterParser(nullptr);
    fonts::FontParserFactory::RegisterParser(&second);
    EXPECT_EQ(fonts::FontParserFactory::ParserCount(), 2u);
    EXPECT_TRUE(fonts::FontParserFactory::HasParsers());
    EXPECT_EQ(fonts::FontParserFactory::GetParserForExtension(u8".abc"), &first);

    const fonts::FontLoadOptions options;
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(fonts::FontParserFactory::ParseFromMemory({bytes, 3}, u8".abc", options, core::DefaultAllocator()).Error(),
              core::ErrorCode::NotFound);
    // The size seen by the parser shows that the caller's span arrived whole, and that the first
    // of the two matching parsers was the one asked.
    EXPECT_EQ(first.lastSize, 3u);
    EXPECT_EQ(fonts::FontParserFactory::ParseFromFile(u8"dir/face.abc", options, core::DefaultAllocator()).Error(),
              core::ErrorCode::Unknown);
    EXPECT_EQ(first.fileCalls, 1);
    // A path without an extension matches no parser, so the error is the factory's OutOfRange and
    // not the Unknown that the fake's file method would give.
    EXPECT_EQ(fonts::FontParserFactory::ParseFromFile(u8"dir/face", options, core::DefaultAllocator()).Error(),
              core::ErrorCode::OutOfRange);
    core::MemoryStream stream(core::DefaultAllocator());
    EXPECT_EQ(fonts::FontParserFactory::ParseFromStream(stream, u8".xyz", options, core::DefaultAllocator()).Error(),
              core::ErrorCode::OutOfRange);

    // Removing the first parser exposes the second for the same extension. Both must be gone
    // before the function returns, since the registry holds pointers to these locals.
    fonts::FontParserFactory::UnregisterParser(&first);
    EXPECT_EQ(fonts::FontParserFactory::GetParserForExtension(u8".abc"), &second);
    fonts::FontParserFactory::UnregisterParser(&second);
    EXPECT_FALSE(fonts::FontParserFactory::HasParsers());
}

// Bakes FakeAtlas objects for fonts of one family; counts its bakes.
class FakeBaker final : public fonts::IFontAtlasBaker
{
public:
    explicit FakeBaker(const char8_t* family, bool distanceField = false) : m_family(family), m_distanceField(distanceField)
    {
    }
    core::Span<const core::StringView> SupportedExtensions() const override { return {&m_extension, 1}; }
    bool SupportsExtension(core::StringView extension) const override { return extension == m_extension; }
    bool CanBake(const fonts::IFont& font) const override { return font.FamilyName() == m_family; }
    bool CanBake(const fonts::IFont& font, const fonts::FontLoadOptions& options) const override
    {
        // The options narrow the choice made by family alone, so two bakers for one family can
        // split coverage and distance field work between them.
        return CanBake(font) && options.distanceField == m_distanceField;
    }
    core::Result<fonts::IFontAtlas*> Bake(fonts::IFont&, const fonts::FontLoadOptions&, core::IAllocator& allocator) override
    {
        ++bakes;
        // The atlas comes from the caller's allocator and belongs to the caller, who has to delete
        // it through that same allocator.
        return static_cast<fonts::IFontAtlas*>(allocator.New<FakeAtlas>());
    }

    int bakes = 0;

private:
    core::StringView m_family;
    core::StringView m_extension = u8".fake";
    bool m_distanceField;
};

// A hit hands out a new atlas on each lookup, owned by the caller like a baked one. Store keeps
// just the pointer without owning it, so the pointer may be compared only while the baked atlas is
// alive.
class FakeCache final : public fonts::IFontAtlasCache
{
public:
    fonts::IFontAtlas* Lookup(fonts::IFont&, const fonts::FontLoadOptions&, core::IAllocator& allocator) override
    {
        ++lookups;
        return hit ? allocator.New<FakeAtlas>() : nullptr;
    }
    void Store(fonts::IFont&, const fonts::FontLoadOptions&, fonts::IFontAtlas* atlas) override { stored = atlas; }

    bool hit = false;
    int lookups = 0;
    fonts::IFontAtlas* stored = nullptr;
};

TEST(FontAtlasBakerFactory, BakesWithTheFirstCapableBakerAndConsultsTheCacheOnlyThen)
{
    FakeFont font;
    FakeBaker other(u8"Other");
    FakeBaker distance(u8"Fake", true);
    FakeBaker coverage(u8"Fake");
    // The order matters to the three lookups below. By family alone the distance field baker wins
    // because it comes before the coverage baker; the default options rule it out and select the
    // coverage baker; by extension the first one wins, since all three answer ".fake".
    fonts::FontAtlasBakerFactory::RegisterBaker(&other);
    fonts::FontAtlasBakerFactory::RegisterBaker(&distance);
    fonts::FontAtlasBakerFactory::RegisterBaker(&coverage);
    EXPECT_EQ(fonts::FontAtlasBakerFactory::BakerCount(), 3u);
    EXPECT_EQ(fonts::FontAtlasBakerFactory::GetBakerForFont(font), &distance);
    EXPECT_EQ(fonts::FontAtlasBakerFactory::GetBakerForFont(font, fonts::FontLoadOptions::Default()), &coverage);
    EXPECT_EQ(fonts::FontAtlasBakerFactory::GetBakerForExtension(u8".fake"), &other);

    FakeCache cache;
    fonts::FontAtlasBakerFactory::SetAtlasCache(&cache);
    EXPECT_EQ(fonts::FontAtlasBakerFactory::AtlasCache(), &cache);

    // The cache misses here, so the call goes through lookup, bake and store. The stored pointer
    // equals the returned one, which shows that no copy is made for the cache.
    auto baked = fonts::FontAtlasBakerFactory::Bake(font, fonts::FontLoadOptions::Default(), core::DefaultAllocator());
    ASSERT_TRUE(baked.HasValue());
    EXPECT_EQ(coverage.bakes, 1);
    EXPECT_EQ(cache.lookups, 1);
    EXPECT_EQ(cache.stored, baked.Value());
    core::DefaultAllocator().Delete(baked.Value());

    // On a hit the bake count stays at 1 while the lookup count rises to 2, the value the later
    // checks rely on.
    cache.hit = true;
    auto cached = fonts::FontAtlasBakerFactory::Bake(font, fonts::FontLoadOptions::Default(), core::DefaultAllocator());
    ASSERT_TRUE(cached.HasValue());
    EXPECT_EQ(coverage.bakes, 1);
    core::DefaultAllocator().Delete(cached.Value());

    // No capable baker: the cache is not asked, whatever it holds.
    FakeFont stranger;
    fonts::FontLoadOptions odd = fonts::FontLoadOptions::Default();
    odd.distanceField = true;
    // With the distance field baker gone, the request has no taker: one remaining baker wants
    // another family, the other wants plain coverage. The cache would still report a hit, so an
    // error with the lookup count unchanged proves that a capable baker is sought first.
    fonts::FontAtlasBakerFactory::UnregisterBaker(&distance);
    EXPECT_EQ(fonts::FontAtlasBakerFactory::Bake(stranger, odd, core::DefaultAllocator()).Error(),
              core::ErrorCode::OutOfRange);
    EXPECT_EQ(cache.lookups, 2);

    // By extension: that baker, without CanBake and without the cache.
    auto byExtension = fonts::FontAtlasBakerFactory::BakeFromExtension(u8".fake", font, odd, core::DefaultAllocator());
    ASSERT_TRUE(byExtension.HasValue());
    EXPECT_EQ(other.bakes, 1);
    EXPECT_EQ(cache.lookups, 2);
    core::DefaultAllocator().Delete(byExtension.Value());
    EXPECT_EQ(fonts::FontAtlasBakerFactory::BakeFromExtension(u8".none", font, odd, core::DefaultAllocator()).Error(),
              core::ErrorCode::OutOfRange);

    // The factory still points at the local cache and bakers, so they are detached before the
    // stack frame ends.
    fonts::FontAtlasBakerFactory::SetAtlasCache(nullptr);
    fonts::FontAtlasBakerFactory::UnregisterBaker(&other);
    fonts::FontAtlasBakerFactory::UnregisterBaker(&coverage);
    EXPECT_FALSE(fonts::FontAtlasBakerFactory::HasBakers());
}

TEST(FontAtlasBakerFactory, ShutdownDestroysTheRegisteredBakers)
{
    // These objects have no matching Delete, because registration followed by Shutdown passes the
    // duty to destroy them to the factory. Calling Shutdown with stack objects still registered
    // would destroy memory that the allocator does not own.
    fonts::FontAtlasBakerFactory::RegisterBaker(core::DefaultAllocator().New<FakeBaker>(u8"Fake"));
    fonts::FontParserFactory::RegisterParser(core::DefaultAllocator().New<RecordingParser>(u8".abc"));
    fonts::FontAtlasBakerFactory::Shutdown();
    fonts::FontParserFactory::Shutdown();
    EXPECT_EQ(fonts::FontAtlasBakerFactory::BakerCount(), 0u);
    EXPECT_EQ(fonts::FontParserFactory::ParserCount(), 0u);
}

TEST(CachedFont, DestroysWhatItHoldsThroughItsAllocator)
{
    // The bundle takes ownership of the font and the atlas, so deleting them separately would free
    // them twice. Its last argument is null, which its destruction has to tolerate.
    auto* bundle = core::DefaultAllocator().New<fonts::CachedFont>(core::DefaultAllocator(),
                                                                   core::DefaultAllocator().New<FakeFont>(),
                                                                   core::DefaultAllocator().New<FakeAtlas>(), nullptr);
    EXPECT_EQ(&bundle->MemoryAllocator(), &core::DefaultAllocator());
    core::DefaultAllocator().Delete(bundle); // the leak checker sees anything left
}

} // namespace
