// BakedFont: an IFont whose metrics, glyph records and kerning pairs are plain tables filled by
// setters, so that fonts baked ahead of time behave like faces read at run time without any font
// file. Filled once (on the thread that decodes the cooked font), then only read, on the main thread.
// Lookups are one hash probe per code point or pair; measuring allocates nothing.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Fonts/FontInterfaces.h"

namespace foundation::fonts {

class BakedFont final : public IFont
{
public:
    // The kerning key of a pair: `first` in the upper 32 bits, `second` as an unsigned 32-bit value
    // in the lower ones, so (1, -1) and (-1, 1) stay different pairs.
    static constexpr int64_t PackKey(int32_t first, int32_t second) noexcept
    {
        return int64_t((uint64_t(uint32_t(first)) << 32) | uint64_t(uint32_t(second)));
    }

    core::StringView FamilyName() const override { return m_familyName.GetView(); }
    FontMetrics Metrics() const override { return m_metrics; }
    float PixelHeight() const override { return m_pixelHeight; }
    // A code point without a glyph record takes the missing-glyph record (glyph index 0, under the
    // code point asked for) when one is set and the code point is no control character; otherwise
    // an all-zero record.
    GlyphInfo GetGlyphInfo(int32_t codepoint) override;
    float GetKerning(int32_t first, int32_t second) override;
    // Whatever the record's glyph index; false for what only the missing-glyph record answers.
    bool HasGlyph(int32_t codepoint) override { return m_glyphs.Contains(codepoint); }
    float MeasureString(core::StringView text) override;
    float MeasureString(core::StringView text, core::Array<GlyphPosition>& positions) override;

    void SetFamilyName(core::StringView name) { m_familyName = core::String(name); }
    void SetPixelHeight(float pixelHeight) noexcept { m_pixelHeight = pixelHeight; }
    void SetMetrics(const FontMetrics& metrics) noexcept { m_metrics = metrics; }
    // Insert or replace.
    void SetGlyph(int32_t codepoint, const GlyphInfo& info) { m_glyphs.InsertOrAssign(codepoint, info); }
    void SetKerning(int32_t first, int32_t second, float amount) { m_kerning.InsertOrAssign(PackKey(first, second), amount); }
    // The face's missing-glyph box, measured for every code point without a record of its own, as
    // its atlas draws it for them (RegionFontAtlas::SetMissingGlyph).
    void SetMissingGlyph(const GlyphInfo& info) noexcept;
    bool HasMissingGlyph() const noexcept { return m_hasMissing; }

    const core::HashMap<int32_t, GlyphInfo>& Glyphs() const noexcept { return m_glyphs; }
    const core::HashMap<int64_t, float>& Kerning() const noexcept { return m_kerning; }

    // Empties both tables (keeping their storage), the family name and the missing-glyph record; pixel
    // height 0, default metrics.
    void ClearForReload() noexcept;

private:
    core::String m_familyName;
    float m_pixelHeight = 0.0f;
    FontMetrics m_metrics = FontMetrics::Default();
    core::HashMap<int32_t, GlyphInfo> m_glyphs;
    core::HashMap<int64_t, float> m_kerning;
    GlyphInfo m_missing;
    bool m_hasMissing = false;

    // The record measured for a code point without one of its own; null when there is none.
    const GlyphInfo* Fallback(int32_t codepoint) const noexcept
    {
        return m_hasMissing && !IsControlCodepoint(codepoint) ? &m_missing : nullptr;
    }
};

} // namespace foundation::fonts
