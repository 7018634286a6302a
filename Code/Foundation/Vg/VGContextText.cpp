#include "Foundation/Fonts/FontTypes.h"
#include "Foundation/Vg/VGContext.h"

namespace foundation::vg {

namespace {

// Measuring fills the face's glyph cache, which is no visible change of the face.
float MeasureLine(const fonts::IFont& font, core::StringView text)
{
    return const_cast<fonts::IFont&>(font).MeasureString(text);
}

float AlignedX(const core::Rectangle& rect, float width, fonts::TextAlignment align) noexcept
{
    if (align == fonts::TextAlignment::Right)
        return rect.x + rect.width - width;
    if (align == fonts::TextAlignment::Center)
        return rect.x + (rect.width - width) / 2.0f;
    return rect.x;
}

} // namespace

void VGContext::EmitGlyphQuad(const fonts::GlyphQuad& quad, core::Color color)
{
    // Room for the whole quad first, then plain stores: a text is many of them.
    const uint64_t v = m_batch.vertices.Size();
    const uint64_t i = m_batch.indices.Size();
    m_batch.vertices.ReserveForGrowth(v + 4);
    m_batch.indices.ReserveForGrowth(i + 6);
    m_batch.vertices.ResizeForOverwrite(v + 4);
    m_batch.indices.ResizeForOverwrite(i + 6);
    VGVertex* out = m_batch.vertices.Data() + v;
    out[0] = VGVertex{{quad.x0, quad.y0}, {quad.s0, quad.t0}, color, 1.0f};
    out[1] = VGVertex{{quad.x1, quad.y0}, {quad.s1, quad.t0}, color, 1.0f};
    out[2] = VGVertex{{quad.x1, quad.y1}, {quad.s1, quad.t1}, color, 1.0f};
    out[3] = VGVertex{{quad.x0, quad.y1}, {quad.s0, quad.t1}, color, 1.0f};
    const auto first = static_cast<uint32_t>(v);
    uint32_t* idx = m_batch.indices.Data() + i;
    idx[0] = first;
    idx[1] = first + 1;
    idx[2] = first + 2;
    idx[3] = first;
    idx[4] = first + 2;
    idx[5] = first + 3;
}

core::Color VGContext::BeginGlyphs(const fonts::IFontAtlas& atlas, const image::ImageData* atlasImage,
                                   core::Color color)
{
    const int32_t texture = GetOrAddTexture(atlasImage);
    if (atlas.Mode() == fonts::AtlasMode::DistanceField)
    {
        // Its values are the batch's, not the commands'.
        TaintRecording();
        SetDrawMode(VGDrawMode::DistanceField);
        m_batch.distanceFieldRange = atlas.DistanceFieldRange();
        m_batch.distanceFieldAtlasWidth = float(atlas.Width());
        m_batch.distanceFieldAtlasHeight = float(atlas.Height());
    }
    SetupForTextureDraw(texture);
    return ApplyOpacity(color);
}

void VGContext::EndGlyphs(const fonts::IFontAtlas& atlas, uint64_t firstVertex)
{
    TransformVertices(firstVertex);
    if (atlas.Mode() == fonts::AtlasMode::DistanceField)
        SetDrawMode(VGDrawMode::Standard);
}

void VGContext::DrawText(core::StringView text, const fonts::IFontAtlas* atlas, const image::ImageData* atlasImage,
                         core::Float2 position, core::Color color)
{
    DrawLine(text, nullptr, atlas, atlasImage, position, color);
}

void VGContext::DrawLine(core::StringView text, const fonts::IFont* font, const fonts::IFontAtlas* atlas,
                         const image::ImageData* atlasImage, core::Float2 position, core::Color color)
{
    if (text.IsEmpty() || !atlas || !atlasImage)
        return;
    const core::Color c = BeginGlyphs(*atlas, atlasImage, color);
    const uint64_t first = m_batch.vertices.Size();
    const uint64_t firstIndex = m_batch.indices.Size();
    // Room for a quad per byte up front (no code point is shorter), trimmed to what was drawn: a
    // line's glyphs are then plain stores.
    const uint64_t most = text.Size();
    m_batch.vertices.ReserveForGrowth(first + 4 * most);
    m_batch.indices.ReserveForGrowth(firstIndex + 6 * most);
    m_batch.vertices.ResizeForOverwrite(first + 4 * most);
    m_batch.indices.ResizeForOverwrite(firstIndex + 6 * most);
    if (m_batch.vertices.Size() != first + 4 * most || m_batch.indices.Size() != firstIndex + 6 * most)
    {
        m_batch.vertices.Resize(first);
        m_batch.indices.Resize(firstIndex);
        return;
    }
    VGVertex* out = m_batch.vertices.Data() + first;
    uint32_t* idx = m_batch.indices.Data() + firstIndex;
    auto emit = [&](const fonts::GlyphQuad& quad) {
        out[0] = VGVertex{{quad.x0, quad.y0}, {quad.s0, quad.t0}, c, 1.0f};
        out[1] = VGVertex{{quad.x1, quad.y0}, {quad.s1, quad.t0}, c, 1.0f};
        out[2] = VGVertex{{quad.x1, quad.y1}, {quad.s1, quad.t1}, c, 1.0f};
        out[3] = VGVertex{{quad.x0, quad.y1}, {quad.s0, quad.t1}, c, 1.0f};
        const auto base = static_cast<uint32_t>(out - m_batch.vertices.Data());
        idx[0] = base;
        idx[1] = base + 1;
        idx[2] = base + 2;
        idx[3] = base;
        idx[4] = base + 2;
        idx[5] = base + 3;
        out += 4;
        idx += 6;
    };
    // Asking a face fills its glyph cache, which is no visible change of the face.
    auto* face = const_cast<fonts::IFont*>(font);
    float x = position.x;
    int32_t previous = 0;
    for (uint64_t at = 0; at < text.Size();)
    {
        const int32_t codepoint = fonts::NextCodepoint(text, at);
        fonts::GlyphQuad quad;
        if (!face)
        {
            if (atlas->GetGlyphQuad(codepoint, x, position.y, quad))
                emit(quad);
            continue;
        }
        if (previous != 0)
            x += face->GetKerning(previous, codepoint);
        if (atlas->GetGlyphQuadAt(codepoint, x, position.y, quad))
            emit(quad);
        x += face->GetGlyphInfo(codepoint).advanceWidth;
        previous = codepoint;
    }
    m_batch.vertices.Resize(uint64_t(out - m_batch.vertices.Data()));
    m_batch.indices.Resize(uint64_t(idx - m_batch.indices.Data()));
    EndGlyphs(*atlas, first);
}

float VGContext::BaselineInRect(const fonts::FontMetrics& metrics, const core::Rectangle& rect,
                                fonts::VerticalAlignment valign) noexcept
{
    switch (valign)
    {
    case fonts::VerticalAlignment::Top:
        return rect.y + metrics.ascent;
    case fonts::VerticalAlignment::Middle:
        return rect.y + (rect.height - metrics.lineHeight) / 2.0f + metrics.ascent;
    case fonts::VerticalAlignment::Bottom:
        // The descent is negative: the baseline sits that far above the bottom, so descenders
        // stay inside the rectangle.
        return rect.y + rect.height + metrics.descent;
    }
    return rect.y;
}

void VGContext::DrawText(core::StringView text, const fonts::IFont* font, const fonts::IFontAtlas* atlas,
                         const image::ImageData* atlasImage, const core::Rectangle& rect, fonts::TextAlignment align,
                         core::Color color)
{
    DrawText(text, font, atlas, atlasImage, rect, align, fonts::VerticalAlignment::Middle, color);
}

void VGContext::DrawText(core::StringView text, const fonts::IFont* font, const fonts::IFontAtlas* atlas,
                         const image::ImageData* atlasImage, const core::Rectangle& rect, fonts::TextAlignment align,
                         fonts::VerticalAlignment valign, core::Color color)
{
    if (text.IsEmpty() || !font)
        return;
    const float x = AlignedX(rect, MeasureLine(*font, text), align);
    DrawLine(text, font, atlas, atlasImage, core::Float2{x, BaselineInRect(font->Metrics(), rect, valign)}, color);
}

void VGContext::DrawText(core::StringView text, fonts::CachedFont* font, core::Float2 position, core::Color color)
{
    if (!font || !m_fontService)
        return;
    if (const image::ImageData* image = m_fontService->GetAtlasTexture(font))
        DrawLine(text, font->font, font->atlas, image, position, color);
}

void VGContext::DrawText(core::StringView text, fonts::CachedFont* font, const core::Rectangle& rect,
                         fonts::TextAlignment align, fonts::VerticalAlignment valign, core::Color color)
{
    if (!font || !m_fontService)
        return;
    const image::ImageData* image = m_fontService->GetAtlasTexture(font);
    if (!image || !font->font || text.IsEmpty())
        return;
    DrawText(text, font->font, font->atlas, image, rect, align, valign, color);
}

void VGContext::DrawText(core::StringView text, float size, core::Float2 position, core::Color color)
{
    if (text.IsEmpty() || !m_fontService)
        return;
    fonts::CachedFont* font = m_fontService->GetFont(size);
    const image::ImageData* image = font ? m_fontService->GetAtlasTexture(font) : nullptr;
    if (font && image)
        DrawLine(text, font->font, font->atlas, image, position, color);
}

void VGContext::DrawPositionedGlyphs(core::Span<const fonts::GlyphPosition> glyphs, fonts::CachedFont* font, float x,
                                     float y, core::Color color)
{
    if (!font || glyphs.IsEmpty() || !m_fontService)
        return;
    const image::ImageData* image = m_fontService->GetAtlasTexture(font);
    if (!image || !font->atlas)
        return;
    const core::Color c = BeginGlyphs(*font->atlas, image, color);
    const uint64_t first = m_batch.vertices.Size();
    for (const fonts::GlyphPosition& glyph : glyphs)
    {
        float penX = glyph.x + x;
        fonts::GlyphQuad quad;
        if (font->atlas->GetGlyphQuad(glyph.codepoint, penX, glyph.y + y, quad))
            EmitGlyphQuad(quad, c);
    }
    EndGlyphs(*font->atlas, first);
}

void VGContext::DrawTextWrapped(core::StringView text, fonts::CachedFont* font, core::Float2 position, float maxWidth,
                                core::Color color, fonts::TextAlignment align)
{
    if (text.IsEmpty() || !font || !font->shaper || !font->font || !m_fontService ||
        !m_fontService->GetAtlasTexture(font))
        return;
    core::Array<fonts::GlyphPosition> glyphs;
    float height = 0.0f;
    if (!font->shaper->ShapeTextWrapped(*font->font, text, maxWidth, glyphs, height))
        return;
    if (align != fonts::TextAlignment::Left)
        ApplyLineAlignment(glyphs, maxWidth, align);
    // Only the lines the clip lets through become quads: a long text in a scrolled or clipped
    // box costs vertices for what shows. A line's box is widened by a line on every side, since
    // accents, descenders and overhangs reach past it.
    const float lineHeight = font->font->Metrics().lineHeight;
    uint64_t kept = 0;
    for (uint64_t start = 0; start < glyphs.Size();)
    {
        uint64_t end = start + 1;
        while (end < glyphs.Size() && glyphs[end].y == glyphs[start].y)
            ++end;
        const core::Rectangle box{position.x - lineHeight, position.y + glyphs[start].y - lineHeight,
                                  maxWidth + 2.0f * lineHeight, 3.0f * lineHeight};
        if (IsRectVisible(box))
            for (uint64_t i = start; i < end; ++i)
                glyphs[kept++] = glyphs[i];
        start = end;
    }
    DrawPositionedGlyphs({glyphs.Data(), kept}, font, position.x, position.y + font->font->Metrics().ascent, color);
}

void VGContext::DrawTextWrapped(core::StringView text, fonts::CachedFont* font, const core::Rectangle& rect,
                                core::Color color, fonts::TextAlignment align)
{
    DrawTextWrapped(text, font, core::Float2{rect.x, rect.y}, rect.width, color, align);
}

void VGContext::ApplyLineAlignment(core::Array<fonts::GlyphPosition>& glyphs, float maxWidth,
                                   fonts::TextAlignment align)
{
    if (align != fonts::TextAlignment::Right && align != fonts::TextAlignment::Center)
        return;
    for (uint64_t start = 0; start < glyphs.Size();)
    {
        uint64_t end = start + 1;
        while (end < glyphs.Size() && glyphs[end].y == glyphs[start].y)
            ++end;
        const float slack = maxWidth - (glyphs[end - 1].x + glyphs[end - 1].advance);
        const float shift = align == fonts::TextAlignment::Right ? slack : slack / 2.0f;
        if (shift != 0.0f)
            for (uint64_t i = start; i < end; ++i)
                glyphs[i].x += shift;
        start = end;
    }
}

float VGContext::MeasureTextWrapped(core::StringView text, fonts::CachedFont* font, float maxWidth)
{
    if (text.IsEmpty() || !font || !font->shaper || !font->font)
        return 0.0f;
    core::Array<fonts::GlyphPosition> glyphs;
    float height = 0.0f;
    if (!font->shaper->ShapeTextWrapped(*font->font, text, maxWidth, glyphs, height))
        return 0.0f;
    return height;
}

core::Float2 VGContext::MeasureText(core::StringView text, const fonts::IFont* font)
{
    if (!font)
        return core::Float2{0.0f, 0.0f};
    return core::Float2{MeasureLine(*font, text), font->Metrics().lineHeight};
}

float VGContext::MeasureTextWidth(core::StringView text, const fonts::IFont* font)
{
    return font ? MeasureLine(*font, text) : 0.0f;
}

} // namespace foundation::vg
