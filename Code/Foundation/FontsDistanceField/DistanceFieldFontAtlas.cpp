/*
 * Tells callers of IFontAtlas that the texels hold distances, and over what range.
 */
#include "Foundation/FontsDistanceField/DistanceFieldFontAtlas.h"

namespace foundation::fonts {

AtlasMode DistanceFieldFontAtlas::Mode() const
{
    return AtlasMode::DistanceField;
}

float DistanceFieldFontAtlas::DistanceFieldRange() const
{
    return m_pixelRange;
}

} // namespace foundation::fonts
