// Faces with CFF outlines: the library follows the CFF structures through a window far larger than
// the table and runs charstrings whose work grows with the nesting of subroutine calls, so every
// structure is checked against the table and every charstring is run once, bounded, before it
// reads them.
#include "TrueTypeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace truetype_test;

// A table directory entry holds the tag, a checksum, the offset at + 8 and the length at + 12. The
// positions in a CffLayout are relative to the offset returned here.
size_t CffTableAt(const Bytes& file) { return GetU32(file, FindTableEntry(file, "CFF ") + 8); }

// When layout is given it receives the positions of the CFF structures, which lets a test
// overwrite one field of an otherwise valid font.
Bytes CffFixture(bool cid, test_fonts::CffLayout* layout = nullptr)
{
    test_fonts::OtfOptions options;
    options.cid = cid;
    return test_fonts::BuildOtf(test_fonts::SixGlyphSpec(), options, layout);
}

// Encodes the numbers as operands and appends the operator bytes unchanged, so the operands always
// come before the operators. CharstringOf({500}, {0x0A, 0x0E}) pushes 500, calls a local subr and
// ends the glyph.
Bytes CharstringOf(std::initializer_list<int> numbers, std::initializer_list<uint8_t> tail)
{
    Bytes c;
    for (int v : numbers)
        test_fonts::PutCharstringInt(c, v);
    c.insert(c.end(), tail.begin(), tail.end());
    return c;
}

// Replacement charstrings are keyed by glyph index, not by code point.
constexpr size_t kGlyphOfA = 2; // .notdef, space, A, ...

TEST(OpenTypeCff, PlainAndCidKeyedFacesParseAndBake)
{
    for (bool cid : {false, true})
    {
        ParsedFace face(CffFixture(cid), 100.0f);
        ASSERT_NE(face.font, nullptr) << cid;
        EXPECT_EQ(FamilyOf(*face.font), "Fixture");
        const fonts::GlyphInfo a = face.font->GetGlyphInfo('A');
        EXPECT_FLOAT_EQ(a.advanceWidth, 60.0f);
        EXPECT_TRUE(a.hasBitmap);
        // The box from (50, 0) to (550, 700) font units at 0.1 pixels per unit, y downwards.
        EXPECT_EQ(a.boundsX, 5.0f);
        // The box is 550 - 50 = 500 units wide, which gives 50 pixels. Its top edge at 700 units
        // lies above the baseline and so becomes -70.
        EXPECT_EQ(a.boundsWidth, 50.0f);
        EXPECT_EQ(a.boundsY, -70.0f);
        EXPECT_EQ(a.boundsHeight, 70.0f);
        EXPECT_FALSE(face.font->GetGlyphInfo(' ').hasBitmap);
        EXPECT_FLOAT_EQ(face.font->GetKerning('A', 'V'), -8.0f);

        // The atlas is made with the allocator passed here, and the caller has to delete it
        // through the same one.
        auto atlas = fonts::TrueTypeFontAtlasBaker().Bake(*face.font, fonts::FontLoadOptions::Small(),
                                                          core::DefaultAllocator());
        ASSERT_TRUE(atlas.HasValue());
        fonts::AtlasRegion region;
        ASSERT_TRUE(atlas.Value()->TryGetRegion('A', region));
        // The middle of the box is fully covered.
        const uint32_t x = region.x + region.width / 2, y = region.y + region.height / 2;
        EXPECT_EQ(atlas.Value()->PixelData()[y * atlas.Value()->Width() + x], 255);
        core::DefaultAllocator().Delete(atlas.Value());
    }
}

// The CharStrings INDEX begins with a 2-byte count and a 1-byte offset size, so its offsets start
// at + 3. Finding the last one at + 3 + count works only while the fixture writes one-byte
// offsets. DICT operands are five bytes, a prefix and a 32-bit value, so the first value is at + 1
// and not at the start of the DICT. In FDSelect, + 5 is the font dict of the first range and + 6
// the glyph at which the ranges end: 2 leaves glyph 2 and those after it without a font dict.
TEST(OpenTypeCff, DamagedStructuresAreRefused)
{
    using Layout = test_fonts::CffLayout;
    const struct
    {
        const char* what;
        // Chooses the CID-keyed fixture, because FDArray and FDSelect exist only in such fonts.
        bool cid;
        // Receives the file, the offset of its CFF table and the layout relative to that offset.
        std::function<void(Bytes&, size_t, const Layout&)> damage;
    } cases[] = {
        {"CFF table outside the file", false,
         [](Bytes& f, size_t, const Layout&) { SetU32(f, FindTableEntry(f, "CFF ") + 8, uint32_t(f.size())); }},
        {"CFF table longer than the file", false,
         [](Bytes& f, size_t, const Layout&) { SetU32(f, FindTableEntry(f, "CFF ") + 12, uint32_t(f.size())); }},
        {"major version 2", false, [](Bytes& f, size_t c, const Layout&) { f[c] = 2; }},
        {"header past the table", false, [](Bytes& f, size_t c, const Layout&) { f[c + 2] = 0xFF; }},
        {"Name INDEX count past the table", false, [](Bytes& f, size_t c, const Layout&) { SetU16(f, c + 4, 0xFFFF); }},
        {"Global Subr INDEX count past the table", false,
         [](Bytes& f, size_t c, const Layout& l) { SetU16(f, c + l.globalSubrs, 0x7FFF); }},
        {"offset size 0", false, [](Bytes& f, size_t c, const Layout& l) { f[c + l.charStrings + 2] = 0; }},
        {"offset size 5", false, [](Bytes& f, size_t c, const Layout& l) { f[c + l.charStrings + 2] = 5; }},
        {"first offset not 1", false, [](Bytes& f, size_t c, const Layout& l) { f[c + l.charStrings + 3] = 2; }},
        {"offsets running backwards", false,
         [](Bytes& f, size_t c, const Layout& l) { f[c + l.charStrings + 5] = 2; }},
        {"last offset past the table", false,
         [](Bytes& f, size_t c, const Layout& l) { f[c + l.charStrings + 3 + GetU16(f, c + l.charStrings)] = 0xFF; }},
        {"fewer charstrings than glyphs", false,
         [](Bytes& f, size_t c, const Layout& l) { SetU16(f, c + l.charStrings, 3); }},
        {"CharStrings past the table", false,
         [](Bytes& f, size_t c, const Layout& l) { SetU32(f, c + l.topDict + 1, 0xFFFFFF); }},
        {"Private DICT past the table", false,
         [](Bytes& f, size_t c, const Layout& l) { SetU32(f, c + l.topDict + 12, 0xFFFF); }},
        {"Private DICT longer than the table", false,
         [](Bytes& f, size_t c, const Layout& l) { SetU32(f, c + l.topDict + 7, 0xFFFF); }},
        {"Subrs past the table", false,
         [](Bytes& f, size_t c, const Layout& l) { SetU32(f, c + l.privateDict + 1, 0xFFFF); }},
        {"FDArray past the table", true,
         [](Bytes& f, size_t c, const Layout& l) { SetU32(f, c + l.topDict + 7, 0xFFFF); }},
        {"FDSelect past the table", true,
         [](Bytes& f, size_t c, const Layout& l) { SetU32(f, c + l.topDict + 14, 0xFFFF); }},
        {"FDSelect of an unknown format", true, [](Bytes& f, size_t c, const Layout& l) { f[c + l.fdSelect] = 1; }},
        {"FDSelect naming a missing font dict", true,
         [](Bytes& f, size_t c, const Layout& l) { f[c + l.fdSelect + 5] = 1; }},
        {"FDSelect leaving glyphs uncovered", true,
         [](Bytes& f, size_t c, const Layout& l) { SetU16(f, c + l.fdSelect + 6, 2); }},
        {"font dict's Subrs past the table", true,
         [](Bytes& f, size_t c, const Layout& l) { SetU32(f, c + l.privateDict + 1, 0xFFFF); }},
    };
    for (const auto& c : cases)
    {
        Layout layout;
        // Built anew for each case, since damage writes into the file and the cases must not add
        // up.
        Bytes file = CffFixture(c.cid, &layout);
        c.damage(file, CffTableAt(file), layout);
        ParsedFace face(file);
        EXPECT_EQ(face.font, nullptr) << c.what;
        EXPECT_EQ(face.code, core::ErrorCode::InvalidArgument) << c.what;
    }
}

// CharstringOf puts its numbers before its operators, so a charstring that moves first and then
// draws needs two pieces. The first is taken by value and the caller's copy stays as it was.
Bytes Joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OpenTypeCff, HostileCharstrings)
{
    // Local subr 0 stays the one the other glyphs draw with; the hostile ones follow it.
    const Bytes boxSubr = {0x05, 0x0B};
    // Subr numbers are stored with a bias, which is 107 for a font with few subrs: -106 + 107
    // calls local subr 1.
    const Bytes callSecondLocal = CharstringOf({-106}, {0x0A, 0x0E});
    // Nine more local subrs, each calling the next eight times: 8^8 calls, all within the call
    // depth the library allows (a deeper call ends the whole glyph).
    std::vector<Bytes> fanOut = {boxSubr};
    for (int k = 1; k <= 9; ++k)
    {
        // Subrs 1 to 8 call their successor and subr 9 only returns. A small number v is stored as
        // the byte v + 139, so for k = 1 the byte is 139 + 2 - 107 = 34, which means -105 and
        // calls subr 2.
        Bytes subr;
        for (int n = 0; n < 8 && k < 9; ++n)
            subr.insert(subr.end(), {uint8_t(139 + (k + 1) - 107), 0x0A});
        subr.push_back(0x0B);
        fanOut.push_back(subr);
    }
    // The format allows 48 operands on the stack, and this pushes one more before drawing.
    Bytes overflow;
    for (int n = 0; n < 49; ++n)
        test_fonts::PutCharstringInt(overflow, 1);
    overflow.insert(overflow.end(), {0x05, 0x0E});
    // parses separates two outcomes. Work that multiplies and a pen that leaves the range refuse
    // the whole face; the pen case draws 30000 to the right twice, to 60000, more than a signed
    // 16-bit coordinate holds. In the other cases the face loads and loses the image of A.
    const struct
    {
        const char* what;
        test_fonts::OtfOptions options;
        bool parses;
    } cases[] = {
        {"subroutine calls that multiply", {false, {{kGlyphOfA, callSecondLocal}}, fanOut, {}}, false},
        {"pen past the coordinate range",
         {false, {{kGlyphOfA, Joined(CharstringOf({0, 0}, {0x15}), CharstringOf({30000, 0, 30000, 0}, {0x05, 0x0E}))}},
          {},
          {}},
         false},
        {"a subroutine calling itself",
         {false, {{kGlyphOfA, callSecondLocal}}, {boxSubr, CharstringOf({-106}, {0x0A, 0x0B})}, {}},
         true},
        {"no endchar", {false, {{kGlyphOfA, CharstringOf({0, 0}, {0x15})}}, {}, {}}, true},
        {"stack overflow", {false, {{kGlyphOfA, overflow}}, {}, {}}, true},
        {"subroutine number out of range", {true, {{kGlyphOfA, CharstringOf({500}, {0x0A, 0x0E})}}, {}, {}}, true},
        {"hint mask running off the end", {false, {{kGlyphOfA, CharstringOf({1, 2, 3, 4}, {0x01, 0x13})}}, {}, {}},
         true},
    };
    for (const auto& c : cases)
    {
        ParsedFace face(test_fonts::BuildOtf(test_fonts::SixGlyphSpec(), c.options), 100.0f);
        ASSERT_EQ(face.font != nullptr, c.parses) << c.what;
        if (!face.font)
        {
            EXPECT_EQ(face.code, core::ErrorCode::InvalidArgument) << c.what;
            continue;
        }
        // The library gives up on the glyph; the others are untouched.
        EXPECT_FALSE(face.font->GetGlyphInfo('A').hasBitmap) << c.what;
        // V shows that a failing charstring does not spoil its neighbours.
        EXPECT_TRUE(face.font->GetGlyphInfo('V').hasBitmap) << c.what;
    }
}

TEST(OpenTypeCff, CharstringWorkIsBoundedPerFace)
{
    // Each glyph calls a chain of seven subrs that call the next four times each: about 16,000
    // steps, well inside one glyph's bound; enough such glyphs exceed the face's.
    auto face = [](int glyphs) {
        test_fonts::TtfSpec spec;
        test_fonts::OtfOptions options;
        options.localSubrs = {{0x05, 0x0B}};
        for (int k = 1; k <= 7; ++k)
        {
            // Subr 7 is reached 4^6 = 4096 times, and the seven subrs run 1 + 4 + ... + 4096 =
            // 5461 times in total. With a number and a call for each entry and a return at its
            // end, that makes about 16,000 steps.
            Bytes subr;
            for (int n = 0; n < 4 && k < 7; ++n)
                subr.insert(subr.end(), {uint8_t(139 + (k + 1) - 107), 0x0A});
            subr.push_back(0x0B);
            options.localSubrs.push_back(subr);
        }
        for (int g = 0; g < glyphs; ++g)
        {
            spec.glyphs.push_back({0x100 + g, 500, true, {}});
            // Glyph 0 is .notdef, so the glyph added as number g has index g + 1.
            options.charStrings.push_back({size_t(g) + 1, CharstringOf({-106}, {0x0A, 0x0E})});
        }
        return test_fonts::BuildOtf(spec, options);
    };
    // 200 glyphs make about 3.3 million steps and 300 about 4.9 million, so the bound for a face
    // has to lie between the two. Changing that bound means changing these counts.
    EXPECT_NE(ParsedFace(face(200)).font, nullptr);
    EXPECT_EQ(ParsedFace(face(300)).code, core::ErrorCode::InvalidArgument);
}

TEST(OpenTypeCff, EveryTruncationIsRefused)
{
    for (bool cid : {false, true})
    {
        const Bytes whole = CffFixture(cid);
        // Offset plus length gives the end of the CFF table. Files cut anywhere before it, down to
        // no bytes at all, lack a part of the table.
        const size_t cffEnd = CffTableAt(whole) + GetU32(whole, FindTableEntry(whole, "CFF ") + 12);
        for (size_t size = 0; size < cffEnd; ++size)
            EXPECT_EQ(ParsedFace(Bytes(whole.begin(), whole.begin() + ptrdiff_t(size))).code,
                      core::ErrorCode::InvalidArgument)
                << cid << " " << size;
    }
}

} // namespace
