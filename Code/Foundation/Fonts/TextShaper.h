// TrueTypeTextShaper: the system's ITextShaper. Lays UTF-8 text out as GlyphPosition records through
// IFont alone (glyph metrics and pair kerning; one code point, one glyph: no bidirectional text, no
// ligatures, no tab stops), on one line or wrapped at a width, and answers the text controls' editing
// questions from the records alone: hits, carets and selection rectangles. Indices in and out
// (HitTestResult::index, GetCursorPosition's index, SelectionRange) are code-point ordinals, the same
// numbers as GlyphPosition::index; the text's code-point count stands for its end. Holds no state.
#pragma once

#include "Foundation/Fonts/FontInterfaces.h"

namespace foundation::fonts {

class TrueTypeTextShaper final : public ITextShaper
{
public:
    core::Result<float> ShapeText(IFont& font, core::StringView text, core::Array<GlyphPosition>& positions) override;
    // One line from (x, y): every code point, control characters included, is a glyph. Returns the
    // width (end pen minus x).
    core::Result<float> ShapeText(IFont& font, core::StringView text, float x, float y,
                                  core::Array<GlyphPosition>& positions) override;
    // Wrapped at maxWidth from (0, 0): line feeds break lines and, like carriage returns, make no
    // glyph; words wrap at the last space of the line; y is the top of each glyph's line.
    core::Status ShapeTextWrapped(IFont& font, core::StringView text, float maxWidth,
                                  core::Array<GlyphPosition>& positions, float& height) override;
    HitTestResult HitTest(IFont& font, core::Span<const GlyphPosition> glyphs, float x, float y) override;
    HitTestResult HitTestWrapped(IFont& font, core::Span<const GlyphPosition> glyphs, float x, float y,
                                 float lineHeight) override;
    float GetCursorPosition(IFont& font, core::Span<const GlyphPosition> glyphs, int32_t index) override;
    void GetSelectionRects(IFont& font, core::Span<const GlyphPosition> glyphs, SelectionRange range,
                           float lineHeight, core::Array<Rectangle>& rects) override;
};

} // namespace foundation::fonts
