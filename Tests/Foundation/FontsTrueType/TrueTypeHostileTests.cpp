// Font files are outside input: damaged and hostile files must be refused before the library reads
// out of bounds, loops or recurses without end.
#include "TrueTypeTestSupport.h"

#include "Foundation/Core/Log.h"
#include "Foundation/FontsTrueType/TrueTypeFontService.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace truetype_test;

// A directory entry is four 4-byte fields: tag, checksum, offset and length. The offset is
// therefore at 8, and the cases below that change a length write at 12.
size_t TableAt(const Bytes& file, const char* tag) { return GetU32(file, FindTableEntry(file, tag) + 8); }

// Turns glyph 0 into a composite of one component.
void MakeComposite(Bytes& file, uint16_t flags, uint16_t component)
{
    const size_t g = TableAt(file, "glyf");
    // A contour count of -1 marks a composite. The glyph header is 10 bytes long, so the
    // component's flags follow at 10 and its glyph index at 12. The bytes after that keep their
    // old values and are now read as the component's arguments.
    SetU16(file, g, 0xFFFF);
    SetU16(file, g + 10, flags);
    SetU16(file, g + 12, component);
}

// The baseline for the tests below: unless the undamaged fixture loads, a refusal of a damaged
// copy would prove nothing about the damage.
TEST(TrueTypeHostileInput, TheGeneratedFixtureParses)
{
    ParsedFace face(test_fonts::BuildTtf(test_fonts::SixGlyphSpec()), 100.0f);
    ASSERT_NE(face.font, nullptr);
    EXPECT_EQ(FamilyOf(*face.font), "Fixture");
    EXPECT_FLOAT_EQ(face.font->GetGlyphInfo('A').advanceWidth, 60.0f);
    EXPECT_FLOAT_EQ(face.font->GetKerning('A', 'V'), -8.0f);
    // The fixture has no Z, so the lookup falls back to glyph 0.
    EXPECT_EQ(face.font->GetGlyphInfo('Z').glyphIndex, 0);
    EXPECT_TRUE(face.font->GetGlyphInfo('H').hasBitmap); // the composite

    fonts::FontLoadOptions options = fonts::FontLoadOptions::Small();
    auto atlas = fonts::TrueTypeFontAtlasBaker().Bake(*face.font, options, core::DefaultAllocator());
    ASSERT_TRUE(atlas.HasValue());
    EXPECT_TRUE(atlas.Value()->Contains('H'));
    core::DefaultAllocator().Delete(atlas.Value());
}

// Where the composite H keeps its second component's x offset.
size_t CompositeOffsetAt(const Bytes& file)
{
    // The short form of loca stores half of each offset in two bytes, so entry 4 is at 2 * 4 and
    // its value is doubled. Then come the 10-byte glyph header, the 8 bytes of the first
    // component, and the flags and index of the second. An entry of 60 would give 120 + 22 = 142
    // bytes into glyf.
    const size_t loca = TableAt(file, "loca");
    return TableAt(file, "glyf") + 2 * GetU16(file, loca + 2 * 4) + 10 + 8 + 4;
}

TEST(TrueTypeHostileInput, DamagedTablesAreRefused)
{
    const struct
    {
        const char* what;
        // Each function breaks one thing in an otherwise valid file, at the field's fixed place in
        // its table: the glyph count at maxp + 4, the number of long metrics at hhea + 34,
        // ascender and descender at hhea + 4 and + 6. Making those last two equal leaves a height
        // of zero, which no scale can be divided by. Composite flags 0x0003 mean word-sized x and
        // y offsets; 0x0001 leaves out the offset bit, so the arguments are point numbers to be
        // matched.
        std::function<void(Bytes&)> damage;
        // Structural damage gives InvalidArgument. The last case is intact in structure but its
        // map is marked as a Macintosh one, and it is the one case that expects OutOfMemory.
        core::ErrorCode code;
    } cases[] = {
        {"unknown magic", [](Bytes& f) { f[0] = 'X'; }, core::ErrorCode::InvalidArgument},
        {"directory past the end", [](Bytes& f) { SetU16(f, 4, 0xFFFF); }, core::ErrorCode::InvalidArgument},
        {"table outside the file",
         [](Bytes& f) { SetU32(f, FindTableEntry(f, "glyf") + 8, uint32_t(f.size() + 4)); },
         core::ErrorCode::InvalidArgument},
        {"table longer than the file",
         [](Bytes& f) { SetU32(f, FindTableEntry(f, "cmap") + 12, uint32_t(f.size())); },
         core::ErrorCode::InvalidArgument},
        {"outlines in CFF, no glyf", [](Bytes& f) { std::memcpy(&f[FindTableEntry(f, "glyf")], "CFF ", 4); },
         core::ErrorCode::InvalidArgument},
        {"no glyphs", [](Bytes& f) { SetU16(f, TableAt(f, "maxp") + 4, 0); }, core::ErrorCode::InvalidArgument},
        {"numGlyphs beyond loca", [](Bytes& f) { SetU16(f, TableAt(f, "maxp") + 4, 100); },
         core::ErrorCode::InvalidArgument},
        {"no long metrics", [](Bytes& f) { SetU16(f, TableAt(f, "hhea") + 34, 0); }, core::ErrorCode::InvalidArgument},
        {"hmtx shorter than its metrics", [](Bytes& f) { SetU32(f, FindTableEntry(f, "hmtx") + 12, 20); },
         core::ErrorCode::InvalidArgument},
        {"zero line height",
         [](Bytes& f) { SetU16(f, TableAt(f, "hhea") + 4, GetU16(f, TableAt(f, "hhea") + 6)); },
         core::ErrorCode::InvalidArgument},
        {"loca past glyf", [](Bytes& f) { SetU16(f, TableAt(f, "loca") + 12, 0xFFFF); },
         core::ErrorCode::InvalidArgument},
        {"loca running backwards", [](Bytes& f) { SetU16(f, TableAt(f, "loca") + 2, 30); },
         core::ErrorCode::InvalidArgument},
        {"points past the outline", [](Bytes& f) { SetU16(f, TableAt(f, "glyf") + 10, 0xFFFF); },
         core::ErrorCode::InvalidArgument},
        {"instructions past the outline", [](Bytes& f) { SetU16(f, TableAt(f, "glyf") + 12, 0xFFFF); },
         core::ErrorCode::InvalidArgument},
        {"box turned inside out", [](Bytes& f) { SetU16(f, TableAt(f, "glyf") + 2, 1000); },
         core::ErrorCode::InvalidArgument},
        {"composite naming itself",
         [](Bytes& f) { MakeComposite(f, 0x0003, 0); },
         core::ErrorCode::InvalidArgument},
        {"composite naming a glyph the face lacks",
         [](Bytes& f) { MakeComposite(f, 0x0003, 50); },
         core::ErrorCode::InvalidArgument},
        {"composite matching points",
         [](Bytes& f) { MakeComposite(f, 0x0001, 2); },
         core::ErrorCode::InvalidArgument},
        {"composite moved past the coordinate range", [](Bytes& f) { SetU16(f, CompositeOffsetAt(f), 32000); },
         core::ErrorCode::InvalidArgument},
        {"cmap search fields wrong",
         [](Bytes& f) { SetU16(f, TableAt(f, "cmap") + 12 + 8, GetU16(f, TableAt(f, "cmap") + 12 + 8) + 2); },
         core::ErrorCode::InvalidArgument},
        {"cmap mapping past numGlyphs",
         [](Bytes& f) {
             // The subtable starts after the 4-byte cmap header and one 8-byte record. In format 4
             // the field at 6 holds twice the segment count, and the deltas start at 16 + 4 *
             // segments, so at 28 for three segments. A delta of 100 sends the first segment's
             // codes to glyphs the face does not have.
             const size_t sub = TableAt(f, "cmap") + 12;
             const size_t segments = GetU16(f, sub + 6) / 2;
             SetU16(f, sub + 16 + 4 * segments, 100);
         },
         core::ErrorCode::InvalidArgument},
        {"cmap glyph array outside",
         [](Bytes& f) {
             // The range offsets follow the deltas, at 16 + 6 * segments. Each counts from its own
             // position, so 0xFFF0 points 65520 bytes further on, outside the table.
             const size_t sub = TableAt(f, "cmap") + 12;
             const size_t segments = GetU16(f, sub + 6) / 2;
             SetU16(f, sub + 16 + 6 * segments, 0xFFF0);
         },
         core::ErrorCode::InvalidArgument},
        {"cmap subtable outside", [](Bytes& f) { SetU32(f, TableAt(f, "cmap") + 8, 0xFFFFFF); },
         core::ErrorCode::InvalidArgument},
        {"kern pairs past the table", [](Bytes& f) { SetU16(f, TableAt(f, "kern") + 10, 0xFFFF); },
         core::ErrorCode::InvalidArgument},
        {"name string past the table", [](Bytes& f) { SetU16(f, TableAt(f, "name") + 6 + 8, 0xFFFF); },
         core::ErrorCode::InvalidArgument},
        {"no Unicode cmap", [](Bytes& f) { SetU16(f, TableAt(f, "cmap") + 4, 1); }, core::ErrorCode::OutOfMemory},
    };
    for (const auto& c : cases)
    {
        // Built anew for each case, so damage never carries over from one case to the next.
        Bytes file = test_fonts::BuildTtf(test_fonts::SixGlyphSpec());
        c.damage(file);
        ParsedFace face(file);
        EXPECT_EQ(face.font, nullptr) << c.what;
        EXPECT_EQ(face.code, c.code) << c.what;
    }
}

// Collects the text of warnings for as long as it lives. It registers itself with the global
// logger and takes itself out again on destruction, so the logger is not left with a pointer to a
// dead object.
class FontWarnings final : public core::ILogSink
{
public:
    FontWarnings() { core::GlobalLogger().AddSink(this); }
    ~FontWarnings() override { core::GlobalLogger().RemoveSink(this); }
    // The logger knows the sink by its address, and a copy would never have been registered.
    FontWarnings(const FontWarnings&) = delete;
    FontWarnings& operator=(const FontWarnings&) = delete;
    void Write(core::LogLevel level, core::StringView, core::StringView message) override
    {
        // Other levels are ignored, so the count checked below is of warnings alone. The text is
        // copied by its length, which needs no terminating zero.
        if (level == core::LogLevel::Warning)
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

// A refused font says which font and which check: one Warning each.
TEST(TrueTypeHostileInput, RefusalsLogTheFontAndTheCheck)
{
    const struct
    {
        std::function<void(Bytes&)> damage;
        // Searched for as part of the logged line, so a change to the wording of a check's message
        // has to be made here as well.
        const char* reason;
    } cases[] = {
        {[](Bytes& f) { SetU32(f, TableAt(f, "cmap") + 8, 0xFFFFFF); }, "cmap subtable past the end of the file"},
        {[](Bytes& f) { SetU16(f, TableAt(f, "hhea") + 34, 0); }, "no long metrics in hhea"},
        {[](Bytes& f) { SetU16(f, TableAt(f, "kern") + 10, 0xFFFF); }, "kern table malformed"},
        {[](Bytes& f) { SetU16(f, 4, 0xFFFF); }, "table directory past the end of the file"},
        {[](Bytes& f) { f.resize(8); }, "file shorter than an offset table"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reason);
        Bytes file = test_fonts::BuildTtf(test_fonts::SixGlyphSpec());
        c.damage(file);
        fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
        // Created after the service, so it hears only what the load itself logs, and destroyed
        // before it.
        FontWarnings warnings;
        EXPECT_FALSE(service.LoadFontFromMemory(u8"Damaged", {file.data(), file.size()}, fonts::FontLoadOptions::Small())
                         .IsOk());
        // Stops the test on any other count, as the lines below index the first entry. A refusal
        // reported twice fails here too.
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_NE(warnings.lines[0].find("Damaged"), std::string::npos) << warnings.lines[0];
        EXPECT_NE(warnings.lines[0].find(c.reason), std::string::npos) << warnings.lines[0];
    }
}

TEST(TrueTypeHostileInput, PairKerningThroughGpos)
{
    test_fonts::TtfSpec spec = test_fonts::SixGlyphSpec();
    spec.kerningInGpos = true;
    Bytes file = test_fonts::BuildTtf(spec);
    {
        ParsedFace face(file, 100.0f);
        ASSERT_NE(face.font, nullptr);
        EXPECT_FLOAT_EQ(face.font->GetKerning('A', 'V'), -8.0f);
        // A pair is ordered: kerning for A before V says nothing about V before A.
        EXPECT_EQ(face.font->GetKerning('V', 'A'), 0.0f);
    }
    // The pair set's offset (subtable at 26, its first offset at 10) pointed past the table.
    SetU16(file, TableAt(file, "GPOS") + 26 + 10, 0xFFF0);
    EXPECT_EQ(ParsedFace(file).code, core::ErrorCode::InvalidArgument);
}

TEST(TrueTypeHostileInput, CompositesThatExpandTooFarAreRefused)
{
    // Glyph 1 is a box; each later glyph is `fanOut` copies of the one before it.
    auto chain = [](int levels, int fanOut) {
        // Glyph 0 is the missing-glyph box, so the box pushed first is glyph 1 and the glyph added
        // at a given level refers to the index equal to that level.
        test_fonts::TtfSpec spec = test_fonts::SixGlyphSpec();
        spec.glyphs = {{'a', 500, true, {}}};
        for (int level = 1; level <= levels; ++level)
            spec.glyphs.push_back({'a' + level, 500, true, std::vector<std::array<int, 3>>(size_t(fanOut), {level, 0, 0})});
        // The fixture's kerning belongs to the glyphs that were just replaced.
        spec.kerning.clear();
        return test_fonts::BuildTtf(spec);
    };
    // A glyph counts as one plus the count of each of its components. Seven copies give 8 at the
    // first level and 57 at the second; eight copies give 9 and then 73. The limit therefore lies
    // between these two results.
    EXPECT_NE(ParsedFace(chain(2, 7)).font, nullptr); // 1 + 7 x 8 = 57 expanded components
    EXPECT_EQ(ParsedFace(chain(2, 8)).code, core::ErrorCode::InvalidArgument); // 73
    // By the same count twelve levels of two reach 8191, although the file holds just 24 component
    // records. Cost has to be judged by the expansion and not by the file's size.
    EXPECT_EQ(ParsedFace(chain(12, 2)).code, core::ErrorCode::InvalidArgument); // doubling each level
}

TEST(TrueTypeHostileInput, EveryTruncationIsRefused)
{
    const Bytes whole = test_fonts::BuildTtf(test_fonts::SixGlyphSpec());
    // Offset plus length is where the name table ends. A file cut anywhere before that cannot hold
    // the table whole, so each shorter size, zero included, has to be refused.
    const size_t nameEnd = TableAt(whole, "name") + GetU32(whole, FindTableEntry(whole, "name") + 12);
    for (size_t size = 0; size < nameEnd; ++size)
    {
        ParsedFace face(Bytes(whole.begin(), whole.begin() + ptrdiff_t(size)));
        EXPECT_EQ(face.font, nullptr) << size;
        EXPECT_EQ(face.code, core::ErrorCode::InvalidArgument) << size;
    }
}

TEST(TrueTypeHostileInput, CollectionHeadersAreChecked)
{
    const Bytes face = test_fonts::BuildTtf(test_fonts::SixGlyphSpec());
    Bytes outside = test_fonts::BuildCollection({face, face});
    // A collection header keeps the number of faces at 8 and the first face's offset at 12. The
    // three files have a first face starting at the very end of the file, a count of zero, and a
    // cut at byte 14, halfway through that first offset.
    SetU32(outside, 12, uint32_t(outside.size()));
    Bytes empty = test_fonts::BuildCollection({face});
    SetU32(empty, 8, 0);
    Bytes cut = test_fonts::BuildCollection({face});
    cut.resize(14);
    for (const Bytes* file : {&outside, &empty, &cut})
        EXPECT_EQ(ParsedFace(*file).code, core::ErrorCode::InvalidArgument);
    // The same collection without damage loads, so the refusals above come from the changed
    // headers.
    EXPECT_NE(ParsedFace(test_fonts::BuildCollection({face, face})).font, nullptr);
}

TEST(TrueTypeHostileInput, RobotoWithDamagedKerningOrOutlines)
{
    const Bytes roboto = ReadWholeFile(kRobotoRegular);
    // The table lookups below index into these bytes, so a file that could not be read has to stop
    // the test here.
    ASSERT_FALSE(roboto.empty());
    Bytes lookups = roboto;
    const size_t gpos = TableAt(lookups, "GPOS");
    // The GPOS header keeps the offset of its lookup list at 8, and the list opens with its count.
    // A count of 65535 claims far more lookups than the table has room for.
    SetU16(lookups, gpos + GetU16(lookups, gpos + 8), 0xFFFF);
    EXPECT_EQ(ParsedFace(lookups).code, core::ErrorCode::InvalidArgument);

    // The directory at the front survives the cut and still describes the full file, so tables it
    // lists now reach past the end.
    Bytes half(roboto.begin(), roboto.begin() + ptrdiff_t(roboto.size() / 2));
    EXPECT_EQ(ParsedFace(half).code, core::ErrorCode::InvalidArgument);
}

} // namespace
