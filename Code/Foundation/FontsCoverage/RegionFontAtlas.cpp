/*
 * Turns code points and pen positions into textured quads. Both quad queries look up a region and
 * go through BuildQuad; without a region they go through MissingQuad, which shifts a box prepared
 * earlier by one of the two missing-glyph setters. That box is a snapshot, so texel size, white
 * pixel and scaling have to be set before it.
 */
#include "Foundation/FontsCoverage/BakedFontAtlas.h"

namespace foundation::fonts {

bool RegionFontAtlas::TryGetRegion(int32_t codepoint, AtlasRegion& region) const
{
    const AtlasRegion* found = m_regions.Find(codepoint);
    if (!found)
        return false;
    region = *found;
    return true;
}

bool RegionFontAtlas::BuildQuad(const AtlasRegion& region, float x, float y, bool advance, float& penX,
                                GlyphQuad& quad) const
{
    if (region.IsEmpty())
    {
        if (advance)
            penX = x + region.advanceX;
        return false;
    }
    const core::Float2 texelsPerPixel = TexelsPerPixel();
    quad.x0 = x + region.offsetX;
    quad.y0 = y + region.offsetY;
    // Texels become pixels here: a region 24 texels wide in an atlas oversampled by 2 draws 12
    // pixels wide. The offsets are added unscaled.
    quad.x1 = quad.x0 + float(region.width) / texelsPerPixel.x;
    quad.y1 = quad.y0 + float(region.height) / texelsPerPixel.y;
    region.GetUVs(float(m_width), float(m_height), quad.s0, quad.t0, quad.s1, quad.t1);
    if (advance)
        penX = x + region.advanceX;
    return true;
}

void RegionFontAtlas::SetMissingGlyph(const AtlasRegion& region)
{
    m_missingQuad = GlyphQuad{};
    float pen = 0.0f;
    // With the pen at 0, the position that comes back is the advance itself, even when the region
    // is empty.
    m_missingDraws = BuildQuad(region, 0.0f, 0.0f, true, pen, m_missingQuad);
    m_missingAdvance = pen;
    m_hasMissing = true;
}

void RegionFontAtlas::SetSolidMissingGlyph(float x0, float y0, float x1, float y1, float advance) noexcept
{
    m_missingQuad = GlyphQuad{x0, y0, x1, y1, m_whitePixel.x, m_whitePixel.y, m_whitePixel.x, m_whitePixel.y};
    m_missingAdvance = advance;
    m_missingDraws = true;
    m_hasMissing = true;
}

bool RegionFontAtlas::MissingQuad(int32_t codepoint, float x, float y, GlyphQuad& quad, bool& advance) const noexcept
{
    advance = m_hasMissing && !IsControlCodepoint(codepoint);
    // `advance` is settled before this return, so a box that draws nothing still moves the pen in
    // GetGlyphQuad.
    if (!advance || !m_missingDraws)
        return false;
    quad = m_missingQuad;
    quad.x0 += x;
    quad.x1 += x;
    quad.y0 += y;
    quad.y1 += y;
    return true;
}

bool RegionFontAtlas::GetGlyphQuad(int32_t codepoint, float& x, float y, GlyphQuad& quad) const
{
    quad = GlyphQuad{};
    const AtlasRegion* region = m_regions.Find(codepoint);
    if (!region)
    {
        bool advance = false;
        const bool drawn = MissingQuad(codepoint, x, y, quad, advance);
        if (advance)
            x += m_missingAdvance;
        return drawn;
    }
    // x is both the pen read and the pen written; BuildQuad takes the first by value, so the
    // update cannot disturb the quad.
    return BuildQuad(*region, x, y, true, x, quad);
}

bool RegionFontAtlas::GetGlyphQuadAt(int32_t codepoint, float x, float y, GlyphQuad& quad) const
{
    quad = GlyphQuad{};
    const AtlasRegion* region = m_regions.Find(codepoint);
    if (!region)
    {
        bool advance = false;
        return MissingQuad(codepoint, x, y, quad, advance);
    }
    float unused = x;
    return BuildQuad(*region, x, y, false, unused, quad);
}

void RegionFontAtlas::SetPixels(uint32_t width, uint32_t height, core::Array<uint8_t>&& pixels)
{
    m_width = width;
    m_height = height;
    m_pixels = static_cast<core::Array<uint8_t>&&>(pixels);
}

void RegionFontAtlas::ClearTables() noexcept
{
    m_regions.Clear();
    m_pixels.Clear();
    m_width = 0;
    m_height = 0;
    m_whitePixel = core::Float2{0.0f, 0.0f};
    m_missingQuad = GlyphQuad{};
    m_missingAdvance = 0.0f;
    m_hasMissing = false;
    m_missingDraws = false;
}

void BakedFontAtlas::SetOversample(float x, float y) noexcept
{
    // NaN fails the comparison as well, so BuildQuad never divides by zero or NaN.
    m_oversampleX = x > 0.0f ? x : 1.0f;
    m_oversampleY = y > 0.0f ? y : 1.0f;
}

} // namespace foundation::fonts
