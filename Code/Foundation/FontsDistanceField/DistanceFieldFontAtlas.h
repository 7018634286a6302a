// DistanceFieldFontAtlas: the distance-field atlas of a baked font. Its texels are whatever the
// producer stored (cooked fonts: four bytes per texel with the distance in the first, 0.5 on the
// edge, over PixelRange texels either side); region quads are drawn at their texel size and scaled
// views present the glyphs at other sizes. Same threads and ownership as RegionFontAtlas.
#pragma once

#include "Foundation/FontsCoverage/RegionFontAtlas.h"

namespace foundation::fonts {

class DistanceFieldFontAtlas final : public RegionFontAtlas
{
public:
    AtlasMode Mode() const override;
    float DistanceFieldRange() const override;

    // Stored as given: the range is the producer's.
    void SetPixelRange(float range) noexcept { m_pixelRange = range; }

private:
    float m_pixelRange = 4.0f;
};

} // namespace foundation::fonts
