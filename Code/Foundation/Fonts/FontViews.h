// What the services build on the contracts: the RGBA image of a coverage atlas (FontAtlasTexture),
// a font and an atlas presented at another pixel height (ScaledFontView, ScaledFontAtlasView) and
// TruncateToWidth. The views borrow their bases, which must outlive them. Main thread only.
#pragma once

#include "Foundation/Fonts/FontInterfaces.h"

namespace foundation::fonts {

class FontAtlasTexture
{
public:
    // White pixels with the coverage as alpha (PixelFormat RGBA8, colour space 0), created with
    // `allocator` and owned by the caller. Null for a null, empty or too short atlas, or when the image
    // cannot be allocated.
    static image::OwnedImageData* ExpandR8ToRGBA8(const IFontAtlas* atlas, core::IAllocator& allocator);
};

// `base` shown at `pixelHeight`: factor pixelHeight / base height, or 1 when the base's height is not
// above 0. Its BackendTypeId stays 0, so no back-end's baker takes it for its own.
class ScaledFontView final : public IFont
{
public:
    ScaledFontView(IFont& base, float pixelHeight) noexcept;

    float Scale() const noexcept { return m_scale; }

    core::StringView FamilyName() const override { return m_base.FamilyName(); }
    FontMetrics Metrics() const override;
    float PixelHeight() const override { return m_pixelHeight; }
    GlyphInfo GetGlyphInfo(int32_t codepoint) override;
    float GetKerning(int32_t first, int32_t second) override { return m_base.GetKerning(first, second) * m_scale; }
    bool HasGlyph(int32_t codepoint) override { return m_base.HasGlyph(codepoint); }
    float MeasureString(core::StringView text) override { return m_base.MeasureString(text) * m_scale; }
    float MeasureString(core::StringView text, core::Array<GlyphPosition>& positions) override;

private:
    IFont& m_base;
    float m_pixelHeight;
    float m_scale;
};

// The base atlas presented for a font scaled by `scale`: offsets and advances scale, the pixel
// rectangles and the texture do not.
class ScaledFontAtlasView final : public IFontAtlas
{
public:
    ScaledFontAtlasView(IFontAtlas& base, float scale) noexcept : m_base(base), m_scale(scale) {}

    uint32_t Width() const override { return m_base.Width(); }
    uint32_t Height() const override { return m_base.Height(); }
    core::Span<const uint8_t> PixelData() const override { return m_base.PixelData(); }
    bool TryGetRegion(int32_t codepoint, AtlasRegion& region) const override;
    bool GetGlyphQuad(int32_t codepoint, float& x, float y, GlyphQuad& quad) const override;
    bool GetGlyphQuadAt(int32_t codepoint, float x, float y, GlyphQuad& quad) const override;
    bool Contains(int32_t codepoint) const override { return m_base.Contains(codepoint); }
    core::Float2 WhitePixelUV() const override { return m_base.WhitePixelUV(); }
    AtlasMode Mode() const override { return m_base.Mode(); }
    float DistanceFieldRange() const override { return m_base.DistanceFieldRange(); }

    // The quad of an unscaled base region with the pen at (x, y).
    void BuildQuad(const AtlasRegion& region, float x, float y, GlyphQuad& quad) const;

private:
    IFontAtlas& m_base;
    float m_scale;
};

// `text`, or its longest prefix (at code-point boundaries) that fits maxWidth once `ellipsis` is
// appended, followed by `ellipsis`. A text at most one pixel too wide, or not wider than the ellipsis,
// comes back unchanged. On the default allocator.
core::String TruncateToWidth(IFont& font, core::StringView text, float maxWidth, core::StringView ellipsis);

} // namespace foundation::fonts
