/*
 * Turns a coverage atlas into an RGBA image, shows a font and its atlas at another pixel height,
 * and lays out or shortens a single line of text. The scaled views keep no glyph data: each query
 * goes to the base and the result is multiplied by one factor, while texture coordinates stay
 * those of the base atlas. Layout and truncation walk the text with the same pen rule, kerning
 * against the previous code point first and the advance after it, so their widths agree.
 */
#include "Foundation/Fonts/FontViews.h"

#include <cstring>

namespace foundation::fonts {

image::OwnedImageData* FontAtlasTexture::ExpandR8ToRGBA8(const IFontAtlas* atlas, core::IAllocator& allocator)
{
    if (!atlas)
        return nullptr;
    // Widened to 64 bits so that the product of the two sizes cannot overflow before it is
    // compared with the buffer.
    const uint64_t width = atlas->Width();
    const uint64_t height = atlas->Height();
    if (width == 0 || height == 0)
        return nullptr;
    const core::Span<const uint8_t> coverage = atlas->PixelData();
    const uint64_t count = width * height;
    // A longer buffer is accepted and its tail ignored; a shorter one would be read past its end
    // below.
    if (coverage.Size() < count)
        return nullptr;

    core::Array<uint8_t> rgba;
    rgba.ResizeForOverwrite(count * 4);
    uint8_t* out = rgba.Data();
    for (uint64_t i = 0; i < count; ++i)
    {
        out[i * 4 + 0] = 255;
        out[i * 4 + 1] = 255;
        out[i * 4 + 2] = 255;
        out[i * 4 + 3] = coverage[i];
    }
    return allocator.New<image::OwnedImageData>(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                image::PixelFormat::RGBA8,
                                                core::Span<const uint8_t>(rgba.Data(), rgba.Size()),
                                                image::ImageColorSpace::Srgb);
}

// The factor is fixed here: a base of height 32 shown at 16 gives 0.5 for the life of the view.
ScaledFontView::ScaledFontView(IFont& base, float pixelHeight) noexcept
    : m_base(base), m_pixelHeight(pixelHeight),
      m_scale(base.PixelHeight() > 0.0f ? pixelHeight / base.PixelHeight() : 1.0f)
{
}

FontMetrics ScaledFontView::Metrics() const
{
    const FontMetrics base = m_base.Metrics();
    // This constructor derives the decoration anew from the scaled ascent and the requested
    // height, so the one-pixel minimum thickness holds at the new size too.
    return FontMetrics(base.ascent * m_scale, base.descent * m_scale, base.lineGap * m_scale, m_pixelHeight,
                       base.scale * m_scale);
}

GlyphInfo ScaledFontView::GetGlyphInfo(int32_t codepoint)
{
    GlyphInfo info = m_base.GetGlyphInfo(codepoint);
    info.advanceWidth *= m_scale;
    info.leftSideBearing *= m_scale;
    info.boundsX *= m_scale;
    info.boundsY *= m_scale;
    info.boundsWidth *= m_scale;
    info.boundsHeight *= m_scale;
    return info;
}

float ScaledFontView::MeasureString(core::StringView text, core::Array<GlyphPosition>& positions)
{
    // Passing the view itself makes the walk use the scaled advances and kerning; starting at 0
    // makes the returned pen the width.
    return LayOutLine(*this, text, 0.0f, 0.0f, positions);
}

// Returns the final pen, not the width. From x = 5, advances 10 and 8 with kerning -1 place the
// glyphs at 5 and 14 and return 22.
float LayOutLine(IFont& font, core::StringView text, float x, float y, core::Array<GlyphPosition>& positions)
{
    positions.Clear();
    float pen = x;
    int32_t previous = 0;
    int32_t ordinal = 0;
    for (uint64_t at = 0; at < text.Size(); ++ordinal)
    {
        const int32_t codepoint = NextCodepoint(text, at);
        const GlyphInfo info = font.GetGlyphInfo(codepoint);
        if (previous != 0)
            pen += font.GetKerning(previous, codepoint);
        positions.PushBack(GlyphPosition{ordinal, codepoint, pen, y, info.advanceWidth, info});
        pen += info.advanceWidth;
        previous = codepoint;
    }
    return pen;
}

// The rectangle stays in base pixels but the offsets come back scaled, so this region must not go
// to BuildQuad, which would scale them again.
bool ScaledFontAtlasView::TryGetRegion(int32_t codepoint, AtlasRegion& region) const
{
    if (!m_base.TryGetRegion(codepoint, region))
        return false;
    region.offsetX *= m_scale;
    region.offsetY *= m_scale;
    region.advanceX *= m_scale;
    return true;
}

void ScaledFontAtlasView::BuildQuad(const AtlasRegion& region, float x, float y, GlyphQuad& quad) const
{
    quad.x0 = x + region.offsetX * m_scale;
    quad.y0 = y + region.offsetY * m_scale;
    quad.x1 = quad.x0 + float(region.width) * m_scale;
    quad.y1 = quad.y0 + float(region.height) * m_scale;
    region.GetUVs(float(m_base.Width()), float(m_base.Height()), quad.s0, quad.t0, quad.s1, quad.t1);
}

bool ScaledFontAtlasView::GetGlyphQuad(int32_t codepoint, float& x, float y, GlyphQuad& quad) const
{
    quad = GlyphQuad{};
    AtlasRegion region;
    if (!m_base.TryGetRegion(codepoint, region))
    {
        // A base that draws something it holds no region for (its missing-glyph box) is shown
        // scaled about the pen; the pen then moves by the base's advance, scaled.
        GlyphQuad base;
        // The base is asked at the origin, so that only the glyph's own offsets are scaled and not
        // the caller's position.
        float pen = 0.0f;
        if (!m_base.GetGlyphQuad(codepoint, pen, 0.0f, base))
            return false;
        quad = GlyphQuad{x + base.x0 * m_scale, y + base.y0 * m_scale, x + base.x1 * m_scale, y + base.y1 * m_scale,
                         base.s0, base.t0, base.s1, base.t1};
        x += pen * m_scale;
        return true;
    }
    // A glyph without pixels returns false but still moves the pen, so callers must keep the new x
    // even then.
    if (region.IsEmpty())
    {
        x += region.advanceX * m_scale;
        return false;
    }
    BuildQuad(region, x, y, quad);
    x += region.advanceX * m_scale;
    return true;
}

bool ScaledFontAtlasView::GetGlyphQuadAt(int32_t codepoint, float x, float y, GlyphQuad& quad) const
{
    float pen = x;
    return GetGlyphQuad(codepoint, pen, y, quad);
}

core::String TruncateToWidth(IFont& font, core::StringView text, float maxWidth, core::StringView ellipsis)
{
    const float width = font.MeasureString(text);
    if (text.IsEmpty() || width <= maxWidth + 1.0f)
        return core::String(text);
    const float ellipsisWidth = font.MeasureString(ellipsis);
    // Putting such an ellipsis in place of the text could not make it narrower.
    if (ellipsisWidth >= width)
        return core::String(text);

    // With maxWidth 100 and an ellipsis of 12, the prefix may take 88. At 0 or below nothing is
    // kept and the result is the ellipsis alone.
    const float available = maxWidth - ellipsisWidth;
    uint64_t kept = 0;
    if (available > 0.0f)
    {
        // One pass: the width of each prefix is the previous one plus the pair's kerning and the
        // glyph's advance, the sum MeasureString makes.
        float pen = 0.0f;
        int32_t previous = 0;
        for (uint64_t at = 0; at < text.Size();)
        {
            const int32_t codepoint = NextCodepoint(text, at);
            if (previous != 0)
                pen += font.GetKerning(previous, codepoint);
            pen += font.GetGlyphInfo(codepoint).advanceWidth;
            previous = codepoint;
            if (pen > available)
                break;
            // The decoder has already moved past the code point, so this is a byte length that
            // never cuts a sequence in two.
            kept = at;
        }
    }
    core::String result(text.SubStr(0, kept));
    result.Append(ellipsis);
    return result;
}

} // namespace foundation::fonts
