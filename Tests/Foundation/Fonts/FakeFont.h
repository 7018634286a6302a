// A face with made-up metrics for the tests of the font contracts and the shaper: every code point
// advances 10 pixels (the space 5), the pair A V kerns by -2, line height 20 (ascent 15, descent -5).
#pragma once

#include "Foundation/Fonts/FontInterfaces.h"

namespace fonts_test {

namespace fonts = foundation::fonts;
namespace core = foundation::core;

// Glyph and kerning calls bump public counters, so a test can bound how often the code under test
// asks the face. The constructor argument changes only the reported pixel height and the
// decoration sizes derived from it: FakeFont(32) still has an ascent of 15 and 10 pixel advances,
// which keeps scaled results easy to work out by hand.
class FakeFont final : public fonts::IFont
{
public:
    explicit FakeFont(float pixelHeight = 20.0f) : m_pixelHeight(pixelHeight) {}

    core::StringView FamilyName() const override { return u8"Fake"; }
    fonts::FontMetrics Metrics() const override { return fonts::FontMetrics(15.0f, -5.0f, 0.0f, m_pixelHeight, 0.02f); }
    float PixelHeight() const override { return m_pixelHeight; }
    fonts::GlyphInfo GetGlyphInfo(int32_t codepoint) override
    {
        ++glyphQueries;
        fonts::GlyphInfo info;
        info.codepoint = codepoint;
        // Index 0 marks a missing glyph, so real indices are shifted by one: 'A' (65) becomes 66.
        // U+2603 is the code point that HasGlyph denies, and the two methods must agree on it. A
        // missing glyph returns early with its metrics at their defaults.
        info.glyphIndex = codepoint == 0x2603 ? 0 : codepoint + 1;
        if (info.glyphIndex == 0)
            return info;
        info.advanceWidth = codepoint == ' ' ? 5.0f : 10.0f;
        info.leftSideBearing = 1.0f;
        info.boundsX = 1.0f;
        info.boundsY = -12.0f;
        info.boundsWidth = 8.0f;
        info.boundsHeight = 12.0f;
        info.hasBitmap = codepoint != ' ';
        return info;
    }
    float GetKerning(int32_t first, int32_t second) override
    {
        ++kerningQueries;
        return first == 'A' && second == 'V' ? -2.0f : 0.0f;
    }
    bool HasGlyph(int32_t codepoint) override { return codepoint != 0x2603; }
    float MeasureString(core::StringView text) override
    {
        core::Array<fonts::GlyphPosition> positions;
        return MeasureString(text, positions);
    }
    float MeasureString(core::StringView text, core::Array<fonts::GlyphPosition>& positions) override
    {
        // Layout runs against this very object, so whatever glyph and kerning queries LayOutLine
        // makes land in the counters.
        return fonts::LayOutLine(*this, text, 0.0f, 0.0f, positions);
    }

    int glyphQueries = 0;
    int kerningQueries = 0;

private:
    float m_pixelHeight;
};

// A 4 x 2 atlas holding A (a 2 x 2 image) and an empty space region.
class FakeAtlas final : public fonts::IFontAtlas
{
public:
    uint32_t Width() const override { return 4; }
    uint32_t Height() const override { return 2; }
    // The length comes from pixelCount, not from the array, so a test can present fewer bytes than
    // Width times Height. A count above 8 would reach past the array.
    core::Span<const uint8_t> PixelData() const override { return {pixels, pixelCount}; }
    bool TryGetRegion(int32_t codepoint, fonts::AtlasRegion& region) const override
    {
        if (codepoint == 'A')
        {
            region = fonts::AtlasRegion{1, 0, 2, 2, 1.0f, -2.0f, 4.0f};
            return true;
        }
        if (codepoint == ' ')
        {
            // The space has an advance but no image, so TryGetRegion succeeds for it while
            // Contains reports false.
            region = fonts::AtlasRegion{0, 0, 0, 0, 0.0f, 0.0f, 3.0f};
            return true;
        }
        return false;
    }
    // Both quad methods refuse, so a wrapper that yields a quad over this atlas has to build it
    // from TryGetRegion.
    bool GetGlyphQuad(int32_t, float&, float, fonts::GlyphQuad&) const override { return false; }
    bool GetGlyphQuadAt(int32_t, float, float, fonts::GlyphQuad&) const override { return false; }
    bool Contains(int32_t codepoint) const override { return codepoint == 'A'; }
    core::Float2 WhitePixelUV() const override { return {0.5f, 0.25f}; }

    uint8_t pixels[8] = {0, 0x80, 0xFF, 1, 2, 3, 4, 5};
    uint64_t pixelCount = 8;
};

} // namespace fonts_test
