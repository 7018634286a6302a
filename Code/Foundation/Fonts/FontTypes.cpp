/*
 * Does the arithmetic behind the font records: metrics work out their line height and decoration
 * when constructed, and the cache key compares and hashes a family with its size.
 */
#include "Foundation/Fonts/FontTypes.h"

#include <cmath>

namespace foundation::fonts {

int32_t NextCodepoint(core::StringView text, uint64_t& position) noexcept
{
    return static_cast<int32_t>(core::DecodeUtf8(text, position));
}

TextDecorationMetrics TextDecorationMetrics::FromFontMetrics(float ascent, float pixelHeight) noexcept
{
    TextDecorationMetrics d;
    // The floor keeps the lines at least one pixel thick: height 16 gives 0.8 and so 1, height 32
    // gives 1.6.
    const float thickness = std::fmax(0.05f * pixelHeight, 1.0f);
    d.underlineOffset = 0.12f * pixelHeight;
    d.underlineThickness = thickness;
    d.strikethroughOffset = -0.35f * ascent;
    d.strikethroughThickness = thickness;
    return d;
}

FontMetrics::FontMetrics(float ascent_, float descent_, float lineGap_, float pixelHeight_, float scale_) noexcept
    : FontMetrics(ascent_, descent_, lineGap_, pixelHeight_, scale_,
                  TextDecorationMetrics::FromFontMetrics(ascent_, pixelHeight_))
{
}

// Descent is subtracted because it is normally negative: ascent 24, descent -6 and gap 2 give a
// line height of 32.
FontMetrics::FontMetrics(float ascent_, float descent_, float lineGap_, float pixelHeight_, float scale_,
                         const TextDecorationMetrics& decoration_) noexcept
    : ascent(ascent_), descent(descent_), lineGap(lineGap_), lineHeight(ascent_ - descent_ + lineGap_),
      pixelHeight(pixelHeight_), scale(scale_), decoration(decoration_)
{
}

bool FontCacheKey::Equals(const FontCacheKey& other) const noexcept
{
    return family.GetView() == other.family.GetView() && std::fabs(size - other.size) < 0.001f;
}

uint64_t FontCacheKey::Hash() const noexcept
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (char8_t c : family)
    {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ull;
    }
    // Truncation toward zero, taken through a signed integer so that negative sizes wrap as the
    // arithmetic says; sizes beyond the range of the integer are no font sizes.
    const float scaled = size * 100.0f;
    int64_t sizePart = 0;
    // Converting a NaN, an infinity or a value outside int64_t is undefined behaviour, so such a
    // size adds 0 to the hash; 12.5 adds 1250.
    if (std::isfinite(scaled) && std::fabs(scaled) < 9.2e18f)
        sizePart = static_cast<int64_t>(scaled);
    return h * 31u + static_cast<uint64_t>(sizePart);
}

} // namespace foundation::fonts
