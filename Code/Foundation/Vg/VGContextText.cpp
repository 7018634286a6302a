/*
 * Turns text into textured quads, four vertices and six indices a glyph, appended to the context's
 * shared batch. The DrawText overloads check their input, find the font's atlas image and work out
 * a baseline start, then hand a single line to DrawLine, which decodes it and walks a pen along
 * it. Wrapped text is shaped first, aligned and cut down to its visible lines, then drawn by
 * DrawPositionedGlyphs. Both routes call BeginGlyphs before the first vertex, since it sets
 * texture, draw mode and final colour, and EndGlyphs after the last. The measuring functions ask
 * the font or its shaper and add nothing to the batch.
 */
#include "Foundation/Fonts/FontTypes.h"
#include "Foundation/Vg/VGContext.h"
#include "Foundation/Vg/VgMath.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace foundation::vg {

namespace {

// Measuring fills the face's glyph cache, which is no visible change of the face.
float MeasureLine(const fonts::IFont& font, core::StringView text)
{
    return const_cast<fonts::IFont&>(font).MeasureString(text);
}

// Writes a glyph's four vertices and six indices. The four vertices are 144 bytes, nine 16-byte
// stores; the colour and the coverage of 1 are the same for every glyph of a line, so they are
// packed once and only the corners and texture coordinates are shuffled in per glyph.
class GlyphWriter
{
public:
    // `transform` is the context's, applied to each corner as TransformPoint does (the same
    // products and sums, in the same order), or null for the identity.
    GlyphWriter(core::Color c, const float (*transform)[4]) noexcept : m_color{c.r, c.g, c.b, c.a}
    {
        if (transform)
        {
            m_transformed = true;
            // A point is a row vector here: x' = x * m00 + y * m10 + m30 and y' = x * m01 + y *
            // m11 + m31, so the translation comes from row 3.
            m_m00 = transform[0][0];
            m_m01 = transform[0][1];
            m_m10 = transform[1][0];
            m_m11 = transform[1][1];
            m_m30 = transform[3][0];
            m_m31 = transform[3][1];
        }
    }

    // The caller provides room for four vertices at `out` and six indices at `idx`; nothing is
    // checked here. `first` is the number of out[0] counted from the start of the batch, not of
    // the line.
    void Write(VGVertex* out, uint32_t* idx, uint32_t first, const fonts::GlyphQuad& q) const noexcept
    {
        // 36 bytes are nine floats: position, texture coordinate, four of colour, coverage. The
        // packed stores below also rely on that order, so a change to VGVertex has to be carried
        // into them.
        static_assert(sizeof(VGVertex) == 36, "four vertices are nine 16-byte blocks");
        // Corners in the order top-left, top-right, bottom-right, bottom-left.
        float x[4] = {q.x0, q.x1, q.x1, q.x0};
        float y[4] = {q.y0, q.y0, q.y1, q.y1};
        if (m_transformed)
        {
            // Each edge value is shared by two corners, so eight products serve all four. With x0
            // = 10, x1 = 20, m00 = 2, m10 = 0 and m30 = 5 the corners get x = 25, 45, 45, 25.
            // Under a rotation all four differ, which is why each corner has its own sum.
            const float ax0 = q.x0 * m_m00, ax1 = q.x1 * m_m00, by0 = q.y0 * m_m10, by1 = q.y1 * m_m10;
            const float ay0 = q.x0 * m_m01, ay1 = q.x1 * m_m01, cy0 = q.y0 * m_m11, cy1 = q.y1 * m_m11;
            x[0] = ax0 + by0 + m_m30;
            x[1] = ax1 + by0 + m_m30;
            x[2] = ax1 + by1 + m_m30;
            x[3] = ax0 + by1 + m_m30;
            y[0] = ay0 + cy0 + m_m31;
            y[1] = ay1 + cy0 + m_m31;
            y[2] = ay1 + cy1 + m_m31;
            y[3] = ay0 + cy1 + m_m31;
        }
#if defined(__SSE2__)
        const float r = m_color[0], g = m_color[1], b = m_color[2], a = m_color[3];
        float* f = reinterpret_cast<float*>(out);
        // Nine floats a vertex do not line up with stores of four, so vertex n begins at float 9n:
        // 0, 9, 18 and 27. The second vertex therefore starts in the second lane of the store at f
        // + 8, right after the first one's coverage.
        _mm_storeu_ps(f + 0, _mm_setr_ps(x[0], y[0], q.s0, q.t0));
        _mm_storeu_ps(f + 4, _mm_setr_ps(r, g, b, a));
        _mm_storeu_ps(f + 8, _mm_setr_ps(1.0f, x[1], y[1], q.s1));
        _mm_storeu_ps(f + 12, _mm_setr_ps(q.t0, r, g, b));
        _mm_storeu_ps(f + 16, _mm_setr_ps(a, 1.0f, x[2], y[2]));
        _mm_storeu_ps(f + 20, _mm_setr_ps(q.s1, q.t1, r, g));
        _mm_storeu_ps(f + 24, _mm_setr_ps(b, a, 1.0f, x[3]));
        _mm_storeu_ps(f + 28, _mm_setr_ps(y[3], q.s0, q.t1, r));
        _mm_storeu_ps(f + 32, _mm_setr_ps(g, b, a, 1.0f));
        // The triangles are 0, 1, 2 and 0, 2, 3 counted from `first`: for first = 8 the indices
        // are 8, 9, 10, 8, 10, 11. This store writes the first four.
        const __m128i i = _mm_add_epi32(_mm_set1_epi32(int(first)), _mm_setr_epi32(0, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(idx), i);
        // The last two indices go out as one 8-byte value, its low half landing in idx[4] because
        // x86 is little-endian. A second 16-byte store would run past the six indices the caller
        // made room for.
        const uint64_t tail = uint64_t(first + 2) | (uint64_t(first + 3) << 32);
        std::memcpy(idx + 4, &tail, sizeof tail);
#else
        const core::Color c{m_color[0], m_color[1], m_color[2], m_color[3]};
        out[0] = VGVertex{{x[0], y[0]}, {q.s0, q.t0}, c, 1.0f};
        out[1] = VGVertex{{x[1], y[1]}, {q.s1, q.t0}, c, 1.0f};
        out[2] = VGVertex{{x[2], y[2]}, {q.s1, q.t1}, c, 1.0f};
        out[3] = VGVertex{{x[3], y[3]}, {q.s0, q.t1}, c, 1.0f};
        detail::WriteQuadIndices(idx, first);
#endif
    }

private:
    float m_color[4];
    bool m_transformed = false;
    float m_m00 = 1.0f, m_m01 = 0.0f, m_m10 = 0.0f, m_m11 = 1.0f, m_m30 = 0.0f, m_m31 = 0.0f;
};

// Left edge of a line `width` wide. For a rectangle at x = 10 of width 100 and a line of 40, Left
// gives 10, Center 40 and Right 70. A line wider than the rectangle is not clamped: at 120, Center
// gives 0 and Right -10.
float AlignedX(const core::Rectangle& rect, float width, fonts::TextAlignment align) noexcept
{
    if (align == fonts::TextAlignment::Right)
        return rect.x + rect.width - width;
    if (align == fonts::TextAlignment::Center)
        return rect.x + (rect.width - width) / 2.0f;
    return rect.x;
}

} // namespace

// Appends one quad with its corners as given, untransformed. The caller passes a colour that
// already has the opacity in it and lets EndGlyphs transform the vertices afterwards.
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
    // Indices count from the start of the batch's vertices, so the old size is the number of the
    // quad's first vertex.
    const auto first = static_cast<uint32_t>(v);
    uint32_t* idx = m_batch.indices.Data() + i;
    detail::WriteQuadIndices(idx, first);
}

// Prepares the batch for glyphs of one atlas and returns the colour to write, with the opacity
// applied once for the whole run. An EndGlyphs with the same atlas belongs after the glyphs.
core::Color VGContext::BeginGlyphs(const fonts::IFontAtlas& atlas, const image::ImageData* atlasImage,
                                   core::Color color)
{
    const int32_t texture = GetOrAddTexture(atlasImage);
    if (atlas.Mode() == fonts::AtlasMode::DistanceField)
    {
        // Its values are the batch's, not the commands'.
        TaintRecording();
        SetDrawMode(VGDrawMode::DistanceField);
        // Replay brings back vertices, indices, commands and the open draw state, but not these
        // three fields. That is why the recording is tainted above: EndRecording leaves a tainted
        // one invalid.
        m_batch.distanceFieldRange = atlas.DistanceFieldRange();
        m_batch.distanceFieldAtlasWidth = float(atlas.Width());
        m_batch.distanceFieldAtlasHeight = float(atlas.Height());
    }
    SetupForTextureDraw(texture);
    return ApplyOpacity(color);
}

// `placed` says that the vertices from `firstVertex` on already carry the context's transform, as
// those from GlyphWriter do; transforming them again would apply it twice.
void VGContext::EndGlyphs(const fonts::IFontAtlas& atlas, uint64_t firstVertex, bool placed)
{
    if (!placed)
        TransformVertices(firstVertex);
    // BeginGlyphs switched the mode for a distance-field atlas only, so only then is it put back,
    // and the draws that follow are not taken for distance-field glyphs.
    if (atlas.Mode() == fonts::AtlasMode::DistanceField)
        SetDrawMode(VGDrawMode::Standard);
}

// Without a face there is no kerning, and spacing is left to the atlas. `position` is the pen's
// start, with y on the baseline.
void VGContext::DrawText(core::StringView text, const fonts::IFontAtlas* atlas, const image::ImageData* atlasImage,
                         core::Float2 position, core::Color color)
{
    DrawLine(text, nullptr, atlas, atlasImage, position, color);
}

// The single-line worker: it makes room for the longest possible result, writes quads through raw
// pointers and cuts the batch to what was written. `font` may be null, which leaves spacing to the
// atlas; a missing atlas or image draws nothing.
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
    // A text of 5 bytes gets room for 20 vertices and 30 indices; if 4 glyphs yield quads, the
    // batch is trimmed to 16 and 24 more than before.
    m_batch.vertices.ReserveForGrowth(first + 4 * most);
    m_batch.indices.ReserveForGrowth(firstIndex + 6 * most);
    m_batch.vertices.ResizeForOverwrite(first + 4 * most);
    m_batch.indices.ResizeForOverwrite(firstIndex + 6 * most);
    // Either array may have failed to reach its size. Both are then cut back together, so that no
    // unwritten vertex or index stays in the batch.
    if (m_batch.vertices.Size() != first + 4 * most || m_batch.indices.Size() != firstIndex + 6 * most)
    {
        m_batch.vertices.Resize(first);
        m_batch.indices.Resize(firstIndex);
        return;
    }
    // Taken only after the resizing, which may move the storage. Nothing in the loop below may
    // append to the batch, or these pointers would dangle.
    VGVertex* const base = m_batch.vertices.Data();
    VGVertex* out = base + first;
    uint32_t* idx = m_batch.indices.Data() + firstIndex;
    // The lines the glyphs go to are asked for, for writing, before the first glyph is looked up:
    // a short line's stores otherwise wait on each line in turn.
    {
        // 16 steps of 64 bytes cover 1024 bytes, about 7 glyphs of 144 bytes. The indices get 4
        // steps, 256 bytes, about 10 glyphs of 24 bytes. Longer lines are left to the processor
        // from there.
        constexpr uint64_t kMostLines = 16;
        const char* v = reinterpret_cast<const char*>(out);
        const char* vEnd = reinterpret_cast<const char*>(out + 4 * most);
        for (uint64_t n = 0; v < vEnd && n < kMostLines; v += 64, ++n)
            __builtin_prefetch(v, 1);
        const char* i = reinterpret_cast<const char*>(idx);
        const char* iEnd = reinterpret_cast<const char*>(idx + 6 * most);
        for (uint64_t n = 0; i < iEnd && n < kMostLines / 4; i += 64, ++n)
            __builtin_prefetch(i, 1);
    }
    // The line's corners are placed as they are written: no second pass over its vertices.
    const GlyphWriter writer(c, IsIdentity() ? nullptr : m_state.transform.m);
    // Asking a face fills its glyph cache, which is no visible change of the face.
    auto* face = const_cast<fonts::IFont*>(font);
    float x = position.x;
    // 0 stands for no previous glyph, so the first one is not kerned.
    int32_t previous = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.Data());
    // The header has no step: reading a code point moves `at`, by one byte for ASCII and through
    // NextCodepoint otherwise. Each round has to use up at least one byte, both for the loop to
    // end and for the quads to fit the room reserved.
    for (uint64_t at = 0; at < text.Size();)
    {
        // Most of a UI's text is ASCII: one byte is one code point, without the decoder.
        const int32_t codepoint = bytes[at] < 0x80 ? int32_t(bytes[at++]) : fonts::NextCodepoint(text, at);
        fonts::GlyphQuad quad;
        if (!face)
        {
            // No statement of this branch moves x itself; the pen is the atlas call's to advance.
            // A code point without a quad leaves `out` and `idx` where they are, so there is no
            // gap in the batch.
            if (atlas->GetGlyphQuad(codepoint, x, position.y, quad))
            {
                writer.Write(out, idx, static_cast<uint32_t>(out - base), quad);
                out += 4;
                idx += 6;
            }
            continue;
        }
        // Kerning goes in before the glyph is placed, the advance after it. With an advance of 10
        // and a kerning of -1 the second glyph sits 9 to the right of the first.
        if (previous != 0)
            x += face->GetKerning(previous, codepoint);
        if (atlas->GetGlyphQuadAt(codepoint, x, position.y, quad))
        {
            writer.Write(out, idx, static_cast<uint32_t>(out - base), quad);
            out += 4;
            idx += 6;
        }
        // Outside the check on purpose: a code point that yields no quad still takes its width and
        // still counts for the next kerning.
        x += face->GetGlyphInfo(codepoint).advanceWidth;
        previous = codepoint;
    }
    // Both pointers stand one past the last element written, so their distance from the start is
    // the final size. This drops the unused, unwritten tail.
    m_batch.vertices.Resize(uint64_t(out - m_batch.vertices.Data()));
    m_batch.indices.Resize(uint64_t(idx - m_batch.indices.Data()));
    EndGlyphs(*atlas, first, true);
}

// Baseline y for one line in the rectangle. With y = 100, height 40, ascent 16, descent -4 and
// line height 20, Top gives 116, Middle 100 + 10 + 16 = 126 and Bottom 136.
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
    // The face is needed here for the width and the metrics; the atlas and its image are checked
    // in DrawLine.
    if (text.IsEmpty() || !font)
        return;
    const float x = AlignedX(rect, MeasureLine(*font, text), align);
    DrawLine(text, font, atlas, atlasImage, core::Float2{x, BaselineInRect(font->Metrics(), rect, valign)}, color);
}

void VGContext::DrawText(core::StringView text, fonts::CachedFont* font, core::Float2 position, core::Color color)
{
    if (!font || !m_fontService)
        return;
    // A null font->font is let through, since DrawLine can work from the atlas alone. The overload
    // taking a rectangle cannot, because it has to measure.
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

// Draws glyphs already laid out, each offset by (x, y), with y the baseline for a glyph whose own
// y is 0. No kerning or advance is added.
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
        // A fresh pen for each glyph: its place comes from the layout alone, so whatever the atlas
        // call does to the pen is dropped.
        float penX = glyph.x + x;
        fonts::GlyphQuad quad;
        if (font->atlas->GetGlyphQuad(glyph.codepoint, penX, glyph.y + y, quad))
            EmitGlyphQuad(quad, c);
    }
    // EmitGlyphQuad wrote plain corners, so the transform is still to be applied from `first` on.
    EndGlyphs(*font->atlas, first, false);
}

// `position` is the top left of the text box, not a baseline. The order matters: alignment needs
// complete lines, and the visibility test comes last, before any vertex is made.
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
    // Visible lines are moved to the front of the same array. `kept` never passes the glyph being
    // read, so nothing is overwritten before it is used.
    uint64_t kept = 0;
    for (uint64_t start = 0; start < glyphs.Size();)
    {
        uint64_t end = start + 1;
        // A line is a run of neighbouring glyphs with exactly equal y; the comparison has no
        // tolerance.
        while (end < glyphs.Size() && glyphs[end].y == glyphs[start].y)
            ++end;
        // For position (10, 50), width 200, line height 20 and a line at y = 40, the box starts at
        // (-10, 70) and measures 240 by 60.
        const core::Rectangle box{position.x - lineHeight, position.y + glyphs[start].y - lineHeight,
                                  maxWidth + 2.0f * lineHeight, 3.0f * lineHeight};
        if (IsRectVisible(box))
            for (uint64_t i = start; i < end; ++i)
                glyphs[kept++] = glyphs[i];
        start = end;
    }
    // The layout's y counts from the top of the box, so the ascent is added to reach the first
    // baseline. With no line kept the span is empty and nothing is drawn.
    DrawPositionedGlyphs({glyphs.Data(), kept}, font, position.x, position.y + font->font->Metrics().ascent, color);
}

void VGContext::DrawTextWrapped(core::StringView text, fonts::CachedFont* font, const core::Rectangle& rect,
                                core::Color color, fonts::TextAlignment align)
{
    // Only the rectangle's corner and width are used: its height neither limits nor clips the
    // text.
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
        // Free space after the line's last glyph, which is taken to be the rightmost. With
        // maxWidth 200 and a last glyph at 150 with advance 10 it is 40: Right shifts by 40,
        // Center by 20. An overlong line gives a negative value and moves left.
        const float slack = maxWidth - (glyphs[end - 1].x + glyphs[end - 1].advance);
        const float shift = align == fonts::TextAlignment::Right ? slack : slack / 2.0f;
        if (shift != 0.0f)
            for (uint64_t i = start; i < end; ++i)
                glyphs[i].x += shift;
        start = end;
    }
}

// Runs the same shaping as DrawTextWrapped, so equal text, font and width give the height of what
// is drawn. Missing input or failed shaping gives 0.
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
    // The height is one line whatever the text holds, so an empty text with a font still reports
    // the line height.
    return core::Float2{MeasureLine(*font, text), font->Metrics().lineHeight};
}

float VGContext::MeasureTextWidth(core::StringView text, const fonts::IFont* font)
{
    return font ? MeasureLine(*font, text) : 0.0f;
}

} // namespace foundation::vg
