/*
 * Checks the TrueType parser, the loaded font, the text shaper and the process-wide registry,
 * using Roboto files from disk for real metrics and generated fonts where the naming data must be
 * exact. Fonts come in through a file, a memory block or a stream, and the results are compared
 * with each other, since every route should give the same face. Results taken straight from a
 * parser or baker are raw pointers that the test hands back to the default allocator, while
 * ParsedFace wraps the in-memory cases. The registry test changes global state, so it records the
 * state first and restores it at the end.
 */
#include "TrueTypeTestSupport.h"

#include "Foundation/Fonts/FontRegistry.h"
#include "Foundation/Fonts/FontViews.h"
#include "Foundation/Fonts/TextShaper.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace truetype_test;

TEST(TrueTypeFontParser, ExtensionsInAnyLetterCase)
{
    const fonts::TrueTypeFontParser parser;
    const core::Span<const core::StringView> extensions = parser.SupportedExtensions();
    ASSERT_EQ(extensions.Size(), 3u);
    EXPECT_TRUE(extensions[0] == u8".ttf");
    EXPECT_TRUE(extensions[1] == u8".ttc");
    EXPECT_TRUE(extensions[2] == u8".otf");
    for (const char8_t* yes : {u8".ttf", u8".TTF", u8".Otf", u8".ttc"})
        EXPECT_TRUE(parser.SupportsExtension(yes)) << reinterpret_cast<const char*>(yes);
    // The whole extension has to match, dot included: a missing dot, one letter too many, one too
    // few and an empty string are all turned down.
    for (const char8_t* no : {u8"ttf", u8".ttff", u8".tt", u8"", u8".png"})
        EXPECT_FALSE(parser.SupportsExtension(no)) << reinterpret_cast<const char*>(no);
    EXPECT_TRUE(fonts::TrueTypeFontAtlasBaker().SupportsExtension(u8".OTF"));
}

TEST(TrueTypeFont, RobotoFaceFromFileMemoryAndStream)
{
    fonts::TrueTypeFontParser parser;
    fonts::FontLoadOptions options;
    options.pixelHeight = 16.0f;
    auto fromFile = parser.ParseFromFile(core::StringView(reinterpret_cast<const char8_t*>(kRobotoRegular)), options,
                                         core::DefaultAllocator());
    ASSERT_TRUE(fromFile.HasValue()) << kRobotoRegular;
    fonts::IFont& font = *fromFile.Value();
    EXPECT_EQ(font.BackendTypeId(), 0x54544646u);
    EXPECT_EQ(FamilyOf(font), "Roboto");
    EXPECT_FLOAT_EQ(font.PixelHeight(), 16.0f);
    const fonts::FontMetrics m = font.Metrics();
    EXPECT_GT(m.ascent, 0.0f);
    EXPECT_LT(m.descent, 0.0f);
    EXPECT_FLOAT_EQ(m.ascent - m.descent, 16.0f); // the scale maps ascender to descender onto the height
    // The descent is negative, so subtracting it adds its depth: at this size the line height is
    // 16 pixels plus the gap.
    EXPECT_FLOAT_EQ(m.lineHeight, m.ascent - m.descent + m.lineGap);
    EXPECT_FLOAT_EQ(m.decoration.underlineOffset, 0.12f * 16.0f);

    const test_fonts::Bytes bytes = ReadWholeFile(kRobotoRegular);
    ParsedFace fromMemory(bytes);
    ASSERT_NE(fromMemory.font, nullptr);
    // The font reports the size of the whole input, not just of the tables it uses.
    EXPECT_EQ(fromMemory.font->RawDataSize(), bytes.size());
    EXPECT_FLOAT_EQ(fromMemory.font->Metrics().ascent, m.ascent);

    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end of the stream. Without this rewind the parse would
    // find nothing to read, which is the failure checked further down.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    auto fromStream = parser.ParseFromStream(stream, options, core::DefaultAllocator());
    ASSERT_TRUE(fromStream.HasValue());
    EXPECT_FLOAT_EQ(fromStream.Value()->MeasureString(u8"Hello"), font.MeasureString(u8"Hello"));
    // Nothing left to read.
    EXPECT_EQ(parser.ParseFromStream(stream, options, core::DefaultAllocator()).Error(), core::ErrorCode::OutOfMemory);
    // A file that cannot be opened gives a different code from a stream that has run dry, so
    // callers can tell the two apart.
    EXPECT_EQ(parser.ParseFromFile(u8"/nonexistent/face.ttf", options, core::DefaultAllocator()).Error(),
              core::ErrorCode::Unknown);

    // The parser hands over ownership, and each font goes back to the allocator it was parsed
    // with. The reference taken from fromFile ends here too.
    core::DefaultAllocator().Delete(fromStream.Value());
    core::DefaultAllocator().Delete(fromFile.Value());
}

// Claims more bytes than it delivers.
class ShortStream final : public core::IStream
{
public:
    // One call gives at most 10 zeroed bytes while Size promises 100, so a single read of the
    // whole stream comes back 90 bytes short.
    int64_t Read(void* destination, int64_t size) override
    {
        std::memset(destination, 0, size_t(size < 10 ? size : 10));
        return size < 10 ? size : 10;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, core::sys::SeekOrigin) override { return 0; }
    int64_t Tell() const override { return 0; }
    int64_t Size() const override { return 100; }
    bool IsValid() const override { return true; }
};

TEST(TrueTypeFontParser, ShortReadsAndShortInputs)
{
    fonts::TrueTypeFontParser parser;
    ShortStream stream;
    EXPECT_EQ(parser.ParseFromStream(stream, {}, core::DefaultAllocator()).Error(), core::ErrorCode::OutOfMemory);
    // The first four bytes are a valid TrueType version and the rest are zero. The offset table
    // takes 12 bytes, so 11 is the longest input that is still too short for it.
    const uint8_t header[11] = {0, 1, 0, 0};
    EXPECT_EQ(parser.ParseFromMemory({header, 11}, {}, core::DefaultAllocator()).Error(),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(parser.ParseFromMemory({}, {}, core::DefaultAllocator()).Error(), core::ErrorCode::InvalidArgument);
}

TEST(TrueTypeFont, GlyphRecordsKerningAndMeasuring)
{
    ParsedFace face(ReadWholeFile(kRobotoRegular), 32.0f);
    ASSERT_NE(face.font, nullptr);
    fonts::TrueTypeFont& font = *face.font;

    // This first lookup has to come before the repeated one below, which then meets a miss that is
    // already recorded.
    const fonts::GlyphInfo missing = font.GetGlyphInfo(0x10FFFD);
    EXPECT_EQ(missing.codepoint, 0x10FFFD);
    EXPECT_EQ(missing.glyphIndex, 0);
    // A code point the face lacks takes the missing-glyph box with its advance; controls stay empty.
    EXPECT_GT(missing.advanceWidth, 4.0f);
    EXPECT_TRUE(missing.hasBitmap);
    EXPECT_EQ(font.GetGlyphInfo(0x0A).advanceWidth, 0.0f);
    EXPECT_FALSE(font.GetGlyphInfo(0x85).hasBitmap);
    EXPECT_FALSE(font.HasGlyph(0x10FFFD));
    EXPECT_EQ(font.GetGlyphInfo(0x10FFFD).glyphIndex, 0); // the cached miss

    // A space is a real glyph with an advance but no outline, so a zero bitmap flag must not be
    // read as a missing glyph.
    const fonts::GlyphInfo space = font.GetGlyphInfo(' ');
    EXPECT_GT(space.glyphIndex, 0);
    EXPECT_GT(space.advanceWidth, 0.0f);
    EXPECT_FALSE(space.hasBitmap);

    const fonts::GlyphInfo a = font.GetGlyphInfo('A');
    EXPECT_TRUE(a.hasBitmap);
    EXPECT_LT(a.boundsY, 0.0f); // above the baseline
    EXPECT_GT(a.boundsWidth, 0.0f);
    EXPECT_TRUE(font.HasGlyph(0xE9));

    const float kern = font.GetKerning('A', 'V');
    EXPECT_LT(kern, 0.0f);
    // Kerning is added once between the two glyphs, and nothing is added after the last one. It is
    // negative here, so the pair is narrower than the sum of its advances.
    EXPECT_FLOAT_EQ(font.MeasureString(u8"AV"), a.advanceWidth + kern + font.GetGlyphInfo('V').advanceWidth);
    EXPECT_EQ(font.MeasureString(u8""), 0.0f);

    core::Array<fonts::GlyphPosition> positions;
    EXPECT_FLOAT_EQ(font.MeasureString(u8"AV", positions), font.MeasureString(u8"AV"));
    ASSERT_EQ(positions.Size(), 2u);
    EXPECT_FLOAT_EQ(positions[1].x, a.advanceWidth + kern);

    // The shaper places V at A's advance plus the pair's kerning.
    fonts::TrueTypeTextShaper shaper;
    auto width = shaper.ShapeText(font, u8"AV", positions);
    EXPECT_FLOAT_EQ(width.Value(), font.MeasureString(u8"AV"));
    EXPECT_FLOAT_EQ(positions[1].x, a.advanceWidth + kern);
}

TEST(TrueTypeFont, CollectionLoadsItsFirstFace)
{
    const test_fonts::Bytes regular = ReadWholeFile(kRobotoRegular);
    const test_fonts::Bytes bold = ReadWholeFile(kRobotoBold);
    ParsedFace regularFace(regular), boldFace(bold);
    ASSERT_NE(regularFace.font, nullptr);
    ASSERT_NE(boldFace.font, nullptr);
    const float regularWidth = regularFace.font->MeasureString(u8"Hamburgefonstiv");
    // The two weights must differ in width for this word, or the comparisons below could not tell
    // which face was loaded.
    ASSERT_NE(regularWidth, boldFace.font->MeasureString(u8"Hamburgefonstiv"));

    ParsedFace first(test_fonts::BuildCollection({regular, bold}));
    ASSERT_NE(first.font, nullptr);
    EXPECT_FLOAT_EQ(first.font->MeasureString(u8"Hamburgefonstiv"), regularWidth);
    // The same two faces in reverse order must give the bold width, which shows that position in
    // the collection decides and not the face's weight.
    ParsedFace swapped(test_fonts::BuildCollection({bold, regular}));
    ASSERT_NE(swapped.font, nullptr);
    EXPECT_FLOAT_EQ(swapped.font->MeasureString(u8"Hamburgefonstiv"), boldFace.font->MeasureString(u8"Hamburgefonstiv"));
}

TEST(TrueTypeFont, FamilyNameSearchOrder)
{
    using test_fonts::Latin1;
    using test_fonts::TtfName;
    using test_fonts::Utf16Be;
    const struct
    {
        const char* what;
        // Each entry holds platform, encoding, language, name id and raw bytes; id 1 is the family
        // and id 2 the style. Priority goes by language and not by place in the table: Australian
        // (0xC09) wins although the neutral and Canadian entries stand before it. A Windows name
        // made of a single zero unit counts as empty, so the Macintosh entry is used instead.
        std::vector<TtfName> names;
        // The expected name is UTF-8. In the last case 00 E9 becomes C3 A9, 20 AC becomes E2 82
        // AC, and the lone 41 is half a unit and is dropped.
        std::string family;
    } cases[] = {
        {"Macintosh Roman only", {{1, 0, 0, 1, {0xE9}}}, "\xC3\xA9"},
        {"no family entry", {{3, 1, 0x409, 2, Utf16Be("Regular")}}, "TrueType Font"},
        {"no name table entries", {}, "TrueType Font"},
        {"US English first",
         {{1, 0, 0, 1, Latin1("Mac")}, {3, 1, 0x809, 1, Utf16Be("British")}, {3, 1, 0x409, 1, Utf16Be("American")}},
         "American"},
        {"then the other English languages in order",
         {{3, 1, 0, 1, Utf16Be("Neutral")}, {3, 1, 0x1009, 1, Utf16Be("Canadian")}, {3, 1, 0xC09, 1, Utf16Be("Australian")}},
         "Australian"},
        {"then language 0", {{1, 0, 0, 1, Latin1("Mac")}, {3, 1, 0, 1, Utf16Be("Neutral")}}, "Neutral"},
        {"an empty Windows name falls through", {{3, 1, 0x409, 1, {0, 0}}, {1, 0, 0, 1, Latin1("Mac")}}, "Mac"},
        {"UTF-16 beyond ASCII, odd byte ignored", {{3, 1, 0x409, 1, {0x00, 0xE9, 0x20, 0xAC, 0x41}}}, "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
    {
        test_fonts::TtfSpec spec = test_fonts::SixGlyphSpec();
        spec.names = c.names;
        ParsedFace face(test_fonts::BuildTtf(spec));
        ASSERT_NE(face.font, nullptr) << c.what;
        EXPECT_EQ(FamilyOf(*face.font), c.family) << c.what;
    }
}

TEST(TrueTypeFonts, InitializeRegistersOneParserAndOneBaker)
{
    // A font service initialises the TrueType support for the whole process and leaves it so, and
    // other tests of this program make services: start without it, and leave it as it was found.
    const bool initializedBefore = fonts::TrueTypeFonts::IsInitialized();
    fonts::TrueTypeFonts::Shutdown();
    // Counted after the shutdown, so the baselines leave out the TrueType entries but keep
    // whatever else is registered.
    const uint64_t parsers = fonts::FontParserFactory::ParserCount();
    const uint64_t bakers = fonts::FontAtlasBakerFactory::BakerCount();
    fonts::TrueTypeFonts::Initialize();
    // The second call must add nothing: the counts below rise by one, not two.
    fonts::TrueTypeFonts::Initialize();
    EXPECT_TRUE(fonts::TrueTypeFonts::IsInitialized());
    EXPECT_EQ(fonts::FontParserFactory::ParserCount(), parsers + 1);
    EXPECT_EQ(fonts::FontAtlasBakerFactory::BakerCount(), bakers + 1);

    auto parsed = fonts::FontParserFactory::ParseFromFile(core::StringView(reinterpret_cast<const char8_t*>(kRobotoRegular)),
                                                          fonts::FontLoadOptions::Small(), core::DefaultAllocator());
    ASSERT_TRUE(parsed.HasValue());
    auto baked = fonts::FontAtlasBakerFactory::Bake(*parsed.Value(), fonts::FontLoadOptions::Small(), core::DefaultAllocator());
    ASSERT_TRUE(baked.HasValue());
    EXPECT_EQ(baked.Value()->Width(), 256u);
    core::DefaultAllocator().Delete(baked.Value());
    core::DefaultAllocator().Delete(parsed.Value());

    // One shutdown undoes both calls to Initialize, so the calls are not counted in pairs.
    fonts::TrueTypeFonts::Shutdown();
    EXPECT_FALSE(fonts::TrueTypeFonts::IsInitialized());
    EXPECT_EQ(fonts::FontParserFactory::ParserCount(), parsers);
    EXPECT_EQ(fonts::FontAtlasBakerFactory::BakerCount(), bakers);
    if (initializedBefore)
        fonts::TrueTypeFonts::Initialize();
}

} // namespace
