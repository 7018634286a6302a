// The region both atlas suites draw: {x 16, y 32, 20 x 10 texels, offset (1, -8), advance 12}, in a
// 256 x 128 atlas whose texels are `bytesPerTexel` wide.
#pragma once

#include "Foundation/FontsCoverage/RegionFontAtlas.h"

namespace atlas_test {

inline foundation::fonts::AtlasRegion SampleRegion()
{
    foundation::fonts::AtlasRegion region;
    region.x = 16;
    region.y = 32;
    region.width = 20;
    region.height = 10;
    region.offsetX = 1.0f;
    region.offsetY = -8.0f;
    region.advanceX = 12.0f;
    return region;
}

inline void FillSampleAtlas(foundation::fonts::RegionFontAtlas& atlas, uint32_t bytesPerTexel)
{
    foundation::core::Array<uint8_t> texels;
    texels.Resize(uint64_t(256) * 128 * bytesPerTexel, 7);
    atlas.SetPixels(256, 128, static_cast<foundation::core::Array<uint8_t>&&>(texels));
    atlas.SetRegion('g', SampleRegion());
}

} // namespace atlas_test
