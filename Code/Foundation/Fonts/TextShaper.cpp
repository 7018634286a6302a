/*
 * Places glyphs on one line or on wrapped lines, then answers questions about them: which glyph a
 * point hits, where a caret stands, which rectangles cover a selection. Shaping fills the
 * positions array, and the queries read that array alone, never the font. Lines are not stored;
 * the wrapped hit test and the selection tell them apart by jumps in y of more than half a line,
 * so they need the line height used for shaping.
 */
#include "Foundation/Fonts/TextShaper.h"

#include <cmath>

namespace foundation::fonts {

core::Result<float> TrueTypeTextShaper::ShapeText(IFont& font, core::StringView text,
                                                  core::Array<GlyphPosition>& positions)
{
    return ShapeText(font, text, 0.0f, 0.0f, positions);
}

core::Result<float> TrueTypeTextShaper::ShapeText(IFont& font, core::StringView text, float x, float y,
                                                  core::Array<GlyphPosition>& positions)
{
    // The layout returns the end of the pen, so the start is taken off to leave the width.
    return LayOutLine(font, text, x, y, positions) - x;
}

core::Status TrueTypeTextShaper::ShapeTextWrapped(IFont& font, core::StringView text, float maxWidth,
                                                  core::Array<GlyphPosition>& positions, float& height)
{
    constexpr int64_t kNoBreak = -1;
    positions.Clear();
    const float lineHeight = font.Metrics().lineHeight;
    float pen = 0.0f;
    float lineY = 0.0f;
    int32_t previous = 0;
    // Index in `positions` of the latest space on the current line, not an ordinal: the two drift
    // apart once a line break has been skipped. Index 0 is a valid break, hence -1 for none.
    int64_t breakAt = kNoBreak;
    int32_t ordinal = 0;
    // A wrap consumes the spaces at the break: those ending the broken line keep their place with
    // no width, and a space that overflows stays there too, so the next line opens with the next
    // word and right-aligned lines end at their last glyph. Spaces after a line feed are kept.
    bool wrapPending = false;
    for (uint64_t at = 0; at < text.Size(); ++ordinal)
    {
        const int32_t c = NextCodepoint(text, at);
        // Only the ordinal moves on, so a carriage return and line feed pair makes one line break.
        if (c == 13)
            continue;
        if (c == 10)
        {
            // Forgetting the break keeps a later wrap from reaching back over the line feed, and
            // clearing the pending wrap makes a line feed after an overflowing space open one
            // line, not two.
            lineY += lineHeight;
            pen = 0.0f;
            previous = 0;
            breakAt = kNoBreak;
            wrapPending = false;
            continue;
        }
        const GlyphInfo info = font.GetGlyphInfo(c);
        const uint64_t placed = positions.Size();
        if (c == 32 && wrapPending)
        {
            positions.PushBack(GlyphPosition{ordinal, c, pen, lineY, 0.0f, info});
            continue;
        }
        if (wrapPending)
        {
            lineY += lineHeight;
            pen = 0.0f;
            previous = 0;
            wrapPending = false;
        }
        float kern = previous != 0 ? font.GetKerning(previous, c) : 0.0f;
        // Recorded before the overflow test, so a space that itself overflows becomes the break.
        if (c == 32)
            breakAt = static_cast<int64_t>(placed);
        // The pen test leaves a glyph wider than maxWidth on a line it opens, instead of adding an
        // empty line before it.
        if (pen + kern + info.advanceWidth > maxWidth && pen > 0.0f)
        {
            // With no space to break at, the word is split just before this glyph.
            if (breakAt == kNoBreak)
            {
                lineY += lineHeight;
                kern = 0.0f;
                pen = 0.0f;
            }
            else
            {
                // With advances of 10, no kerning and maxWidth 45, "ab cd" overflows at d: the
                // space at index 2 shrinks to no width at x = 20, c moves to 0 on the next line
                // and d follows at 10. The cap covers an overflowing space, which is not in the
                // array yet.
                const uint64_t lineStart = static_cast<uint64_t>(breakAt) + 1;
                const uint64_t spacesEnd = lineStart < placed ? lineStart : placed;
                uint64_t spaces = spacesEnd;
                // Comparing y stops the walk at spaces that belong to an earlier line.
                while (spaces > 0 && positions[spaces - 1].codepoint == 32 && positions[spaces - 1].y == lineY)
                    --spaces;
                const float lineEnd = spaces < spacesEnd ? positions[spaces].x : pen;
                for (uint64_t i = spaces; i < spacesEnd; ++i)
                {
                    positions[i].x = lineEnd;
                    positions[i].advance = 0.0f;
                }
                breakAt = kNoBreak;
                if (c == 32)
                {
                    // The overflowing space ends the line too; the line opens at the next glyph.
                    positions.PushBack(GlyphPosition{ordinal, c, lineEnd, lineY, 0.0f, info});
                    pen = lineEnd;
                    wrapPending = true;
                    continue;
                }
                lineY += lineHeight;
                kern = 0.0f;
                pen = 0.0f;
                if (lineStart < placed)
                {
                    // The word after the last space moves down whole; kerning among its glyphs is
                    // not kept.
                    float run = 0.0f;
                    for (uint64_t i = lineStart; i < placed; ++i)
                    {
                        positions[i].x = run;
                        positions[i].y = lineY;
                        run += positions[i].advance;
                    }
                    pen = run;
                    // The moved word still ends right before this glyph, so their kerning applies
                    // again.
                    const int32_t last = positions[placed - 1].codepoint;
                    if (last != 0)
                        kern = font.GetKerning(last, c);
                }
            }
            breakAt = kNoBreak;
        }
        positions.PushBack(GlyphPosition{ordinal, c, pen + kern, lineY, info.advanceWidth, info});
        pen = pen + kern + info.advanceWidth;
        previous = c;
    }
    // The last line counts even when empty: with lines of 20, a lone glyph and a line feed give
    // 40, and an empty text gives 20.
    height = lineY + lineHeight;
    return core::Status();
}

namespace {

// The right edge is excluded, so adjoining boxes never both match and a space collapsed by a wrap
// is never hit.
bool ShaperHitsBox(const GlyphPosition& g, float x) noexcept { return g.x <= x && x < g.x + g.advance; }

HitTestResult ShaperHitOn(const GlyphPosition& g, float x, int32_t line) noexcept
{
    // A box at 10 with advance 8 turns trailing at x = 14.
    return HitTestResult{g.index, x >= g.x + 0.5f * g.advance, true, line};
}

} // namespace

HitTestResult TrueTypeTextShaper::HitTest(IFont&, core::Span<const GlyphPosition> glyphs, float x, float)
{
    if (glyphs.IsEmpty() || x < glyphs[0].x)
        return HitTestResult{glyphs.IsEmpty() ? 0 : glyphs[0].index, false, false, 0};
    for (const GlyphPosition& g : glyphs)
        if (ShaperHitsBox(g, x))
            return ShaperHitOn(g, x, 0);
    return HitTestResult{glyphs[glyphs.Size() - 1].index, true, false, 0};
}

HitTestResult TrueTypeTextShaper::HitTestWrapped(IFont&, core::Span<const GlyphPosition> glyphs, float x, float y,
                                                 float lineHeight)
{
    if (glyphs.IsEmpty())
        return HitTestResult{};
    int32_t line = 0;
    if (lineHeight != 0.0f)
    {
        const float ratio = std::trunc(y / lineHeight);
        if (ratio > 0.0f)
            line = ratio < 2147483520.0f ? static_cast<int32_t>(ratio) : 2147483520;
    }

    // Lines open where a glyph's y passes the line opener's y by more than half a line.
    int32_t current = 0;
    float openerY = glyphs[0].y;
    uint64_t first = 0;
    uint64_t last = 0;
    bool found = current == line;
    for (uint64_t i = 1; i < glyphs.Size(); ++i)
    {
        if (glyphs[i].y - openerY > 0.5f * lineHeight)
        {
            // Stopping at the next line's opener leaves `last` on the wanted line.
            if (found)
                break;
            ++current;
            openerY = glyphs[i].y;
            if (current == line)
            {
                found = true;
                first = i;
            }
        }
        if (found)
            last = i;
    }
    if (!found)
        return HitTestResult{glyphs[glyphs.Size() - 1].index, true, false, line};
    if (line == 0)
        first = 0;
    for (uint64_t i = first; i <= last; ++i)
        if (ShaperHitsBox(glyphs[i], x))
            return ShaperHitOn(glyphs[i], x, line);
    if (x < glyphs[first].x)
        return HitTestResult{glyphs[first].index, false, false, line};
    return HitTestResult{glyphs[last].index, true, false, line};
}

// `index` is a code-point ordinal, and the scan relies on ordinals rising through the array. For
// "a", line feed, "b" the glyphs have ordinals 0 and 2, so index 1 gives the right edge of a; an
// index past the end gives that of the last glyph.
float TrueTypeTextShaper::GetCursorPosition(IFont&, core::Span<const GlyphPosition> glyphs, int32_t index)
{
    if (glyphs.IsEmpty())
        return 0.0f;
    if (index <= 0 || index <= glyphs[0].index)
        return glyphs[0].x;
    // An ordinal without a glyph of its own (a line break) has its caret after the glyph before it.
    float caret = glyphs[0].x;
    for (const GlyphPosition& g : glyphs)
    {
        if (g.index == index)
            return g.x;
        if (g.index > index)
            return caret;
        caret = g.x + g.advance;
    }
    return caret;
}

void TrueTypeTextShaper::GetSelectionRects(IFont&, core::Span<const GlyphPosition> glyphs, SelectionRange range,
                                           float lineHeight, core::Array<Rectangle>& rects)
{
    rects.Clear();
    if (glyphs.IsEmpty() || range.IsEmpty())
        return;
    const int32_t first = range.start > 0 ? range.start : 0;
    const int32_t end = range.end;
    bool open = false;
    float left = 0.0f;
    float right = 0.0f;
    float lineY = 0.0f;
    for (const GlyphPosition& g : glyphs)
    {
        // The end is exclusive, and a selected line break adds nothing because it has no glyph.
        if (g.index < first || g.index >= end)
            continue;
        if (!open)
        {
            open = true;
            left = right = g.x;
            lineY = g.y;
        }
        else if (std::fabs(g.y - lineY) > 0.5f * lineHeight)
        {
            // A line whose selected glyphs are all collapsed spaces has no width and gets no
            // rectangle.
            if (right > left)
                rects.PushBack(Rectangle{left, lineY, right - left, lineHeight});
            left = g.x;
            lineY = g.y;
        }
        right = g.x + g.advance;
    }
    // A rectangle is otherwise written only when the next line starts, so the last one is written
    // here.
    if (open && right > left)
        rects.PushBack(Rectangle{left, lineY, right - left, lineHeight});
}

} // namespace foundation::fonts
