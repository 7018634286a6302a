// The built-in UI font drawn through the vector context into the reference rasteriser, glyph by
// glyph, against FreeType's own renderer with the same font bytes and pen positions, and the end of
// each kerned line against HarfBuzz's shaping of it (FreeType reads no GPOS pairs). Both are
// test-only references; the engine never links them (without FreeType this file compiles to
// nothing).
#if defined(ENGINE_FREETYPE_REFERENCE)
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/FontsTrueType/TrueTypeTestSupport.h"
#include "Foundation/Vg/VGContext.h"

#include "Support/VgReferenceRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#if defined(ENGINE_HARFBUZZ_REFERENCE)
#include <hb.h>
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace foundation;
using namespace foundation::vg;

namespace {

constexpr uint32_t kCell = 80;      // the square each glyph is drawn into
constexpr float kPenX = 20.0f;      // whole-pixel part of the pen in the cell
constexpr int kBaseline = 56;       // baseline row in the cell

core::StringView Utf8(const char* text) { return {reinterpret_cast<const char8_t*>(text), std::strlen(text)}; }

// One glyph's coverage, kCell x kCell, one byte per pixel.
using Coverage = std::vector<uint8_t>;

struct Figures
{
    double worstInk = 0;   // largest |ink difference| / reference ink, over the glyphs
    double worstMean = 0;  // largest mean absolute pixel difference (0..255) over a glyph's box
    double penError = 0;   // |end pen - FreeType's advance sum with kerning|
};

class FreeTypeFace
{
public:
    explicit FreeTypeFace(const std::vector<uint8_t>& bytes)
    {
        ok = FT_Init_FreeType(&m_library) == 0 &&
             FT_New_Memory_Face(m_library, bytes.data(), FT_Long(bytes.size()), 0, &m_face) == 0;
    }
    ~FreeTypeFace()
    {
        if (m_face)
            FT_Done_Face(m_face);
        if (m_library)
            FT_Done_FreeType(m_library);
    }

    // The size the engine's face uses: its scale maps the ascender-to-descender span to the pixel
    // height, so the em is scale x units-per-em pixels.
    bool SetScale(float scale)
    {
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        request.width = 0;
        request.height = FT_Long(std::lround(double(scale) * m_face->units_per_EM * 64.0));
        return FT_Request_Size(m_face, &request) == 0;
    }

    // The glyph's coverage with the pen at kPenX + fraction on the baseline, unhinted.
    bool Render(int32_t codepoint, float fraction, Coverage& out, double& advance)
    {
        out.assign(size_t(kCell) * kCell, 0);
        if (FT_Load_Char(m_face, FT_ULong(codepoint), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
            return false;
        advance = double(m_face->glyph->linearHoriAdvance) / 65536.0;
        if (m_face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return false;
        FT_Outline_Translate(&m_face->glyph->outline, FT_Pos(std::lround(fraction * 64.0f)), 0);
        if (FT_Render_Glyph(m_face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        const FT_Bitmap& bitmap = m_face->glyph->bitmap;
        const int left = int(kPenX) + m_face->glyph->bitmap_left;
        const int top = kBaseline - m_face->glyph->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned column = 0; column < bitmap.width; ++column)
            {
                const int x = left + int(column), y = top + int(row);
                if (x >= 0 && y >= 0 && x < int(kCell) && y < int(kCell))
                    out[size_t(y) * kCell + size_t(x)] = bitmap.buffer[int(row) * bitmap.pitch + int(column)];
            }
        return true;
    }

    // FreeType's kerning of the pair, in pixels (none for faces that keep it only in GPOS).
    double Kerning(int32_t first, int32_t second)
    {
        if (!FT_HAS_KERNING(m_face))
            return 0.0;
        FT_Vector kern{};
        FT_Get_Kerning(m_face, FT_Get_Char_Index(m_face, FT_ULong(first)), FT_Get_Char_Index(m_face, FT_ULong(second)),
                       FT_KERNING_UNFITTED, &kern);
        return double(kern.x) / 64.0;
    }
    bool HasKerning() const { return FT_HAS_KERNING(m_face); }

    bool ok = false;

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

#if defined(ENGINE_HARFBUZZ_REFERENCE)
// The face shaped by HarfBuzz with kerning and without ligatures or contextual forms, so each
// character stays one glyph as in the engine's line: the advance sum in font units.
class HarfBuzzFace
{
public:
    explicit HarfBuzzFace(const std::vector<uint8_t>& bytes)
    {
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        m_face = hb_face_create(blob, 0);
        hb_blob_destroy(blob);
        m_font = hb_font_create(m_face);
        const int upem = int(hb_face_get_upem(m_face));
        hb_font_set_scale(m_font, upem, upem);
    }
    ~HarfBuzzFace()
    {
        hb_font_destroy(m_font);
        hb_face_destroy(m_face);
    }
    double AdvanceUnits(const char* text) const
    {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, text, -1, 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_feature_t features[4];
        const char* names[] = {"kern", "-liga", "-clig", "-calt"};
        for (int i = 0; i < 4; ++i)
            hb_feature_from_string(names[i], -1, &features[i]);
        hb_shape(m_font, buffer, features, 4);
        unsigned count = 0;
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        double sum = 0.0;
        for (unsigned i = 0; i < count; ++i)
            sum += double(positions[i].x_advance);
        hb_buffer_destroy(buffer);
        return sum;
    }

private:
    hb_face_t* m_face = nullptr;
    hb_font_t* m_font = nullptr;
};
#endif

// The engine's drawing of one shaped glyph with the pen at kPenX + fraction on the baseline.
Coverage DrawEngineGlyph(fonts::TrueTypeFontService& service, fonts::CachedFont* font, const fonts::GlyphPosition& glyph,
                         float fraction)
{
    VGContext ctx(&service);
    fonts::GlyphPosition alone = glyph;
    alone.x = 0.0f;
    alone.y = 0.0f;
    ctx.DrawPositionedGlyphs({&alone, 1}, font, kPenX + fraction, float(kBaseline), core::Color::White);
    vgtest::VgReferenceRaster raster(kCell, kCell);
    raster.Clear(core::Color{0, 0, 0, 1});
    raster.Draw(ctx.GetBatch());
    Coverage out(size_t(kCell) * kCell);
    for (uint32_t y = 0; y < kCell; ++y)
        for (uint32_t x = 0; x < kCell; ++x)
            out[size_t(y) * kCell + x] = raster.At(x, y)[0];
    return out;
}

TEST(VgFreeTypeReference, BuiltInFontGlyphsAndPenPositions)
{
    const std::vector<uint8_t> bytes = truetype_test::ReadWholeFile(truetype_test::kRobotoRegular);
    ASSERT_FALSE(bytes.empty());
    FreeTypeFace reference(bytes);
#if defined(ENGINE_HARFBUZZ_REFERENCE)
    const HarfBuzzFace shaper(bytes);
#endif
    ASSERT_TRUE(reference.ok);

    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    ASSERT_TRUE(service.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()},
                                           fonts::FontLoadOptions::UserInterface())
                    .IsOk());

    const char* strings[] = {"Hamburgefonstiv 0123", "AVAVAVAV To Ty",
                             ("5 \xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x9C\xC5\x81\xC3\xB3" "d\xC5\xBA\xE2\x80\x9D")};
    for (float size : {16.0f, 24.0f, 32.0f})
    {
        fonts::CachedFont* font = service.GetFont(u8"Roboto", size);
        ASSERT_NE(font, nullptr);
        ASSERT_FLOAT_EQ(font->font->PixelHeight(), size);
        const auto* face = static_cast<const fonts::TrueTypeFont*>(font->font);
        std::printf("[ figures  ] %2.0f px atlas %u x %u\n", double(size), font->atlas->Width(), font->atlas->Height());
        ASSERT_TRUE(reference.SetScale(face->Scale()));
        for (const char* text : strings)
        {
            // The pen positions the engine draws with: the shaped (kerned) line, which its one-line
            // drawing follows too.
            core::Array<fonts::GlyphPosition> glyphs;
            const float width = font->shaper->ShapeText(*font->font, Utf8(text), glyphs).Value();
            ASSERT_FLOAT_EQ(VGContext::MeasureTextWidth(Utf8(text), font->font), width);

            Figures figures;
            [[maybe_unused]] double advances = 0.0; // read where FreeType is the kerning reference
            double engineKerning = 0.0;
            for (uint64_t i = 0; i < glyphs.Size(); ++i)
            {
                const fonts::GlyphPosition& g = glyphs[i];
                const float fraction = g.x - std::floor(g.x);
                Coverage want;
                double advance = 0.0;
                ASSERT_TRUE(reference.Render(g.codepoint, fraction, want, advance)) << text << " glyph " << i;
                advances += advance;
                if (i > 0)
                {
                    advances += reference.Kerning(glyphs[i - 1].codepoint, g.codepoint);
                    engineKerning += double(g.x) - (double(glyphs[i - 1].x) + double(glyphs[i - 1].advance));
                }
                EXPECT_NEAR(double(g.advance), advance, 0.02) << text << " glyph " << i << " at " << size;

                const Coverage got = DrawEngineGlyph(service, font, g, fraction);
                double inkWant = 0, inkGot = 0, difference = 0;
                uint32_t x0 = kCell, y0 = kCell, x1 = 0, y1 = 0;
                for (uint32_t y = 0; y < kCell; ++y)
                    for (uint32_t x = 0; x < kCell; ++x)
                    {
                        const size_t at = size_t(y) * kCell + x;
                        inkWant += want[at];
                        inkGot += got[at];
                        if (want[at] || got[at])
                        {
                            x0 = std::min(x0, x), y0 = std::min(y0, y);
                            x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
                        }
                    }
                if (inkWant == 0.0)
                {
                    EXPECT_EQ(inkGot, 0.0) << text << " glyph " << i;
                    continue;
                }
                for (uint32_t y = y0; y < y1; ++y)
                    for (uint32_t x = x0; x < x1; ++x)
                        difference += std::abs(int(want[size_t(y) * kCell + x]) - int(got[size_t(y) * kCell + x]));
                const double ink = std::abs(inkGot - inkWant) / inkWant;
                const double mean = difference / double((x1 - x0) * (y1 - y0));
                figures.worstInk = std::max(figures.worstInk, ink);
                figures.worstMean = std::max(figures.worstMean, mean);
                EXPECT_LE(ink, 0.05) << text << " U+" << std::hex << g.codepoint << std::dec << " at " << size;
                EXPECT_LE(mean, 12.0) << text << " U+" << std::hex << g.codepoint << std::dec << " at " << size;
            }
#if defined(ENGINE_HARFBUZZ_REFERENCE)
            // HarfBuzz reads the pairs wherever the face keeps them, GPOS included.
            const double expectedEnd = shaper.AdvanceUnits(text) * double(face->Scale());
            const char* kerningSource = ", against HarfBuzz";
#else
            // FreeType reads kerning from a 'kern' table only; for a face that keeps its pairs in
            // GPOS alone (the built-in one does) its advance sum takes the engine's pair values,
            // and the comparison pins the advances and the pen walk.
            const double expectedEnd = reference.HasKerning() ? advances : advances + engineKerning;
            const char* kerningSource = reference.HasKerning() ? "" : ", GPOS only";
#endif
            figures.penError = std::fabs(double(width) - expectedEnd);
            EXPECT_LE(figures.penError, 0.5) << text << " at " << size;
            std::printf("[ figures  ] %2.0f px  %-26s ink %5.2f %%  mean %5.2f/255  pen %.3f px  (kerning %.2f px%s)\n",
                        double(size), text, figures.worstInk * 100.0, figures.worstMean, figures.penError,
                        engineKerning, kerningSource);
        }
    }
}

} // namespace

#endif // ENGINE_FREETYPE_REFERENCE
