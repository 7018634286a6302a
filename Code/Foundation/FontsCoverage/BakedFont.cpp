/*
 * Answers glyph, kerning and width queries from the baked tables. Lone glyphs and measured strings
 * share one fallback rule, so a code point without a record advances by the same amount in both.
 * The array form of MeasureString leaves the pen walk to LayOutLine and passes it this font.
 */
#include "Foundation/FontsCoverage/BakedFont.h"

namespace foundation::fonts {

GlyphInfo BakedFont::GetGlyphInfo(int32_t codepoint)
{
    if (const GlyphInfo* info = m_glyphs.Find(codepoint))
        return *info;
    const GlyphInfo* missing = Fallback(codepoint);
    if (!missing)
        return GlyphInfo();
    GlyphInfo info = *missing;
    // The fallback record serves many code points, so the copy is stamped with the one asked for.
    info.codepoint = codepoint;
    return info;
}

void BakedFont::SetMissingGlyph(const GlyphInfo& info) noexcept
{
    m_missing = info;
    m_missing.glyphIndex = 0;
    m_hasMissing = true;
}

float BakedFont::GetKerning(int32_t first, int32_t second)
{
    const float* amount = m_kerning.Find(PackKey(first, second));
    return amount ? *amount : 0.0f;
}

float BakedFont::MeasureString(core::StringView text)
{
    float width = 0.0f;
    int32_t previous = 0;
    uint64_t position = 0;
    while (position < text.Size())
    {
        const int32_t codepoint = NextCodepoint(text, position);
        // Zero marks the start of the text, where no pair exists yet. Advances 10 and 8 with
        // kerning -1 measure 17.
        if (previous != 0)
            width += GetKerning(previous, codepoint);
        if (const GlyphInfo* info = m_glyphs.Find(codepoint))
            width += info->advanceWidth;
        else if (const GlyphInfo* missing = Fallback(codepoint))
            width += missing->advanceWidth;
        previous = codepoint;
    }
    return width;
}

float BakedFont::MeasureString(core::StringView text, core::Array<GlyphPosition>& positions)
{
    return LayOutLine(*this, text, 0.0f, 0.0f, positions);
}

void BakedFont::ClearForReload() noexcept
{
    m_glyphs.Clear();
    m_kerning.Clear();
    m_familyName.Clear();
    m_pixelHeight = 0.0f;
    m_metrics = FontMetrics::Default();
    m_missing = GlyphInfo();
    m_hasMissing = false;
}

} // namespace foundation::fonts
