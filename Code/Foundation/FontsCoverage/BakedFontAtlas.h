// BakedFontAtlas: the 8-bit coverage atlas of a baked font, one byte per texel, row-major. Its
// glyph images may be oversampled: the screen quad of a region is its texel size divided by the
// oversampling, so an atlas baked at 2 x 2 draws glyphs at their pixel size. Same threads and
// ownership as RegionFontAtlas.
#pragma once

#include "Foundation/FontsCoverage/RegionFontAtlas.h"

namespace foundation::fonts {

class BakedFontAtlas final : public RegionFontAtlas
{
public:
    // A factor that is not above 0 (or is not a number) becomes 1.
    void SetOversample(float x, float y) noexcept;
    float OversampleX() const noexcept { return m_oversampleX; }
    float OversampleY() const noexcept { return m_oversampleY; }

    // Regions and texels emptied (storage kept), size 0 x 0, white pixel (0, 0); the oversampling stays.
    void ClearForReload() noexcept { ClearTables(); }

protected:
    core::Float2 TexelsPerPixel() const noexcept override { return core::Float2{m_oversampleX, m_oversampleY}; }

private:
    float m_oversampleX = 1.0f;
    float m_oversampleY = 1.0f;
};

} // namespace foundation::fonts
