// RegionFontAtlas: what the atlases of baked fonts share, an IFontAtlas over texels and a table of
// glyph rectangles filled by setters (BakedFontAtlas for coverage, DistanceFieldFontAtlas for
// distance fields). The texels are stored, never interpreted: how many bytes a texel takes is the
// producer's business. Filled once on the thread that decodes the cooked font, then read only, on
// the main thread. Lookups are one hash probe per code point.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Fonts/FontInterfaces.h"

namespace foundation::fonts {

class RegionFontAtlas : public IFontAtlas
{
public:
    uint32_t Width() const override { return m_width; }
    uint32_t Height() const override { return m_height; }
    core::Span<const uint8_t> PixelData() const override { return {m_pixels.Data(), m_pixels.Size()}; }
    // `region` is left as it was when the code point has none.
    bool TryGetRegion(int32_t codepoint, AtlasRegion& region) const override;
    // Zeroes the quad; an empty region (a space) still moves the pen and answers false. A code point
    // without a region draws the missing-glyph box when one is set and it is no control character.
    bool GetGlyphQuad(int32_t codepoint, float& x, float y, GlyphQuad& quad) const override;
    bool GetGlyphQuadAt(int32_t codepoint, float x, float y, GlyphQuad& quad) const override;
    // Also for an empty region; false for what only the missing-glyph box draws.
    bool Contains(int32_t codepoint) const override { return m_regions.Contains(codepoint); }
    core::Float2 WhitePixelUV() const override { return m_whitePixel; }

    // Stores the size and takes the texels over, releasing the previous ones.
    void SetPixels(uint32_t width, uint32_t height, core::Array<uint8_t>&& pixels);
    // Insert or replace.
    void SetRegion(int32_t codepoint, const AtlasRegion& region) { m_regions.InsertOrAssign(codepoint, region); }
    void SetWhitePixelUV(float u, float v) noexcept { m_whitePixel = core::Float2{u, v}; }
    const core::HashMap<int32_t, AtlasRegion>& Regions() const noexcept { return m_regions; }
    // The face's missing-glyph box, drawn for every code point without a region of its own. Its
    // quad is made here from the size and scaling set so far: set the texels (and the oversampling)
    // first. An empty region draws nothing but still moves the pen.
    void SetMissingGlyph(const AtlasRegion& region);
    // A solid box for a face that brought none: the rectangle (x0, y0)-(x1, y1) about the pen, all of
    // it sampled at the white pixel, then the pen moves by `advance`.
    void SetSolidMissingGlyph(float x0, float y0, float x1, float y1, float advance) noexcept;
    bool HasMissingGlyph() const noexcept { return m_hasMissing; }

    // The quad of `region` with the pen at x on the baseline y; with `advance`, `penX` becomes
    // x + advanceX. False, with the quad untouched, for an empty region. The screen quad is the
    // region's texel size divided by the atlas's texels per pixel (see TexelsPerPixel).
    bool BuildQuad(const AtlasRegion& region, float x, float y, bool advance, float& penX, GlyphQuad& quad) const;

protected:
    RegionFontAtlas() = default;
    // Atlas texels per screen pixel along x and y: the oversampling of a coverage atlas, 1 otherwise.
    virtual core::Float2 TexelsPerPixel() const noexcept { return core::Float2{1.0f, 1.0f}; }
    // Regions, texels and the missing-glyph box emptied (storage kept), size 0 x 0, white pixel (0, 0).
    void ClearTables() noexcept;

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    core::Array<uint8_t> m_pixels;
    core::HashMap<int32_t, AtlasRegion> m_regions;
    core::Float2 m_whitePixel{0.0f, 0.0f};
    // The missing-glyph box as a quad with the pen at (0, 0), and the pen's move after it.
    GlyphQuad m_missingQuad;
    float m_missingAdvance = 0.0f;
    bool m_hasMissing = false;
    bool m_missingDraws = false;

    // The missing-glyph box with the pen at (x, y); false when there is none for the code point or it
    // draws nothing (`advance` is then whether the pen moves).
    bool MissingQuad(int32_t codepoint, float x, float y, GlyphQuad& quad, bool& advance) const noexcept;
};

} // namespace foundation::fonts
