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
    quad.x1 = quad.x0 + float(region.width) / texelsPerPixel.x;
    quad.y1 = quad.y0 + float(region.height) / texelsPerPixel.y;
    region.GetUVs(float(m_width), float(m_height), quad.s0, quad.t0, quad.s1, quad.t1);
    if (advance)
        penX = x + region.advanceX;
    return true;
}

bool RegionFontAtlas::GetGlyphQuad(int32_t codepoint, float& x, float y, GlyphQuad& quad) const
{
    quad = GlyphQuad{};
    const AtlasRegion* region = m_regions.Find(codepoint);
    if (!region)
        return false;
    return BuildQuad(*region, x, y, true, x, quad);
}

bool RegionFontAtlas::GetGlyphQuadAt(int32_t codepoint, float x, float y, GlyphQuad& quad) const
{
    quad = GlyphQuad{};
    const AtlasRegion* region = m_regions.Find(codepoint);
    if (!region)
        return false;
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
}

void BakedFontAtlas::SetOversample(float x, float y) noexcept
{
    m_oversampleX = x > 0.0f ? x : 1.0f;
    m_oversampleY = y > 0.0f ? y : 1.0f;
}

} // namespace foundation::fonts
